#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace monitor {
Q_NAMESPACE

// The fan as the monitor drives it. None: no temperature has decided it yet.
enum class Fan { None, On, Off };
Q_ENUM_NS(Fan)

// What the monitor knows at one moment.
struct State
{
    using Fan = monitor::Fan;

    bool connected = false; // a sign of life came within the watchdog's time
    Fan fan = Fan::None;
    QString thresholdText;        // the threshold as typed
    std::optional<int> threshold; // its value; none while the text is no valid integer
    std::optional<int> temperature;
    std::optional<int> humidity;
};

} // namespace monitor
