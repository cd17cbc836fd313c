#pragma once

#include "MetricsFile.h"
#include "Options.h"
#include "ReadingsLog.h"

#include <memory>

namespace monitor {
class RackMonitor;
}

namespace site {

// What the command line adds to a run of the monitor: the device, the start press, the
// metrics file and the readings log. Without options it does nothing at all.
class Session : public MonitorObserver
{
public:
    // Reads the command line and creates the files it names, before any window exists.
    // Returns the exit status when the program is to end here, or -1 to go on.
    int begin(int argc, char *argv[]);
    // Puts the session to work on the monitor: the outputs follow it, and "start" is pressed
    // once the event loop runs if the command line asks for it.
    void attach(monitor::RackMonitor &monitor);
    const Options &options() const { return m_options; }

    void reportDecoded(const protocol::Reading &reading) override;
    void readingApplied(const protocol::Reading &reading, const MonitorSnapshot &state) override;
    void stateSettled(const MonitorSnapshot &state) override;
    void ended() override;

private:
    Options m_options;
    std::unique_ptr<MetricsFile> m_metrics;
    std::unique_ptr<ReadingsLog> m_log;
    std::vector<MonitorObserver *> m_observers;
};

} // namespace site
