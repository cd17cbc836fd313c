#pragma once

#include "mqtt/Output.h"

#include <QObject>
#include <memory>

namespace monitor {
class RackMonitor;
struct State;
} // namespace monitor

namespace site {

// The monitor's state on an MQTT broker: the MQTT module's output, following the monitor
// core. At the core's end (after its close burst) "offline" is published and acknowledged
// within a second, or left to the broker's last will.
class MqttOutput
{
public:
    // The output of `module` (mqtt::loadModule()) for `settings`.
    MqttOutput(const mqtt::ModuleInterface &module, const mqtt::Settings &settings,
               const QString &version);

    void attach(monitor::RackMonitor &monitor);
    // Where the lines about the connection go (default: standard error).
    void setLog(mqtt::Output::Log log) { m_output->setLog(std::move(log)); }

    static mqtt::RackState rackState(const monitor::State &state);

private:
    std::unique_ptr<mqtt::Output> m_output;
    // The connections to the monitor's signals, gone before the output is.
    QObject m_following;
};

} // namespace site
