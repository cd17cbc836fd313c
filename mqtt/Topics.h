#pragma once

#include <QString>

namespace mqtt {

// The rack's topics under its root.
struct Topics
{
    explicit Topics(const QString &root)
        : temperature(root + QStringLiteral("/temperature"))
        , humidity(root + QStringLiteral("/humidity"))
        , fan(root + QStringLiteral("/fan"))
        , threshold(root + QStringLiteral("/threshold"))
        , thresholdSet(root + QStringLiteral("/threshold/set"))
        , state(root + QStringLiteral("/state"))
        , controller(root + QStringLiteral("/controller"))
        , availability(root + QStringLiteral("/availability"))
    {}
    QString temperature;
    QString humidity;
    QString fan;          // ON or OFF
    QString threshold;    // "None" while no threshold is in force (no number, or not 0 to 100)
    QString thresholdSet; // where Home Assistant sets the threshold, when that is allowed
    QString state;        // all of them in one JSON object, with the time
    QString controller;   // ON while the controller answers
    QString availability; // online, or offline (also the broker's last will)
};

// Where Home Assistant announces itself ("online") under its discovery prefix.
inline QString homeAssistantStatus(const QString &discoveryPrefix)
{
    return discoveryPrefix + QStringLiteral("/status");
}

} // namespace mqtt
