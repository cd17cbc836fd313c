#pragma once

#include "MonitorState.h"
#include "Protocol.h"

// What an output beside the window (the metrics file, the readings log) is told by the
// monitor core: a narrow interface, so that an output needs nothing but Qt Core.
using MonitorSnapshot = monitor::State;

class MonitorObserver
{
public:
    virtual ~MonitorObserver() = default;

    // Every piece that a poll decoded, in order, a reading or not.
    virtual void reportDecoded(const protocol::Reading &reading) = 0;
    // A sign of life the monitor has applied (its figure, bar and fan decision).
    virtual void readingApplied(const protocol::Reading &reading, const MonitorSnapshot &state) = 0;
    // The end of each poll, and the watchdog running out.
    virtual void stateSettled(const MonitorSnapshot &state) = 0;
    // The monitor has sent its close burst.
    virtual void ended() = 0;
};
