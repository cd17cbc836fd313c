#pragma once

#include "mqtt/Output.h"

#include <QElapsedTimer>
#include <QObject>
#include <memory>

namespace monitor {
class RackMonitor;
struct State;
} // namespace monitor

namespace site {

// The monitor's state on an MQTT broker: the MQTT module's output, following the monitor
// core. The output hears of every change at the end of the poll that made it, and otherwise
// once a second, for what it holds back and for the broker's answers: a poll that changed
// nothing does not reach into the module. At the core's end (after its close burst) "offline"
// is published and acknowledged within a second, or left to the broker's last will.
class MqttOutput
{
public:
    // The output of `module` (mqtt::loadModule()) for `settings`.
    MqttOutput(const mqtt::ModuleInterface &module, const mqtt::Settings &settings,
               const QString &version);

    void attach(monitor::RackMonitor &monitor);
    // Where the lines about the connection go (default: standard error).
    void setLog(mqtt::Output::Log log) { m_output->setLog(std::move(log)); }
    // Who takes a threshold set on the broker (with --mqtt-control).
    void setThresholdCommand(mqtt::Output::ThresholdCommand command)
    {
        m_output->setThresholdCommand(std::move(command));
    }

    static mqtt::RackState rackState(const monitor::State &state);

private:
    void follow(const monitor::State &state, bool always);

    std::unique_ptr<mqtt::Output> m_output;
    mqtt::RackState m_given; // what the output was last told, and when
    QElapsedTimer m_sinceGiven;
    // The connections to the monitor's signals, gone before the output is.
    QObject m_following;
};

} // namespace site
