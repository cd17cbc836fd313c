#pragma once

#include <QtGlobal>
#include <optional>

namespace mqtt {

// What the rack looks like, as the broker is told.
struct RackState
{
    bool controller = false;         // the controller answers
    std::optional<bool> fanOn;       // nothing before the first fan decision
    std::optional<qint64> threshold; // nothing while the threshold's text is no number
    std::optional<int> temperature;  // degrees C, once reported
    std::optional<int> humidity;     // percent, once reported

    bool operator==(const RackState &other) const
    {
        return controller == other.controller && fanOn == other.fanOn &&
               threshold == other.threshold && temperature == other.temperature &&
               humidity == other.humidity;
    }
    bool operator!=(const RackState &other) const { return !(*this == other); }
};

} // namespace mqtt
