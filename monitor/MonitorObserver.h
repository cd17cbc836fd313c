#pragma once

#include "Protocol.h"

#include <QString>

// What the monitor window tells whoever watches it (the metrics file, the readings log): a
// narrow interface, so that the window knows nothing of what is done with it.
struct MonitorSnapshot
{
    enum class Fan { None, On, Off }; // None: no fan decision yet

    bool connected = false; // the status shows the connected text
    Fan fan = Fan::None;
    QString thresholdText; // the threshold edit's text as it stands
};

class MonitorObserver
{
public:
    virtual ~MonitorObserver() = default;

    // Every piece that a poll decoded, in order, a reading or not.
    virtual void reportDecoded(const protocol::Reading &reading) = 0;
    // A sign of life the window has applied (its figure, bar and fan decision).
    virtual void readingApplied(const protocol::Reading &reading, const MonitorSnapshot &state) = 0;
    // The end of each poll, and the watchdog running out.
    virtual void stateSettled(const MonitorSnapshot &state) = 0;
    // The window has closed and sent its close burst.
    virtual void ended() = 0;
};
