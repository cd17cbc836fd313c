#pragma once

#include "mqtt/Client.h"
#include "mqtt/Publisher.h"

namespace monitor {
class RackMonitor;
struct State;
} // namespace monitor

namespace site {

// The monitor's state on an MQTT broker: the client and the publisher, following the monitor
// core. At the core's end (after its close burst) "offline" is published and acknowledged
// within a second, or left to the broker's last will.
class MqttOutput
{
public:
    MqttOutput(const mqtt::Settings &settings, const QString &version);

    void attach(monitor::RackMonitor &monitor);
    // Where the lines about the connection go (default: standard error).
    void setLog(mqtt::Client::Log log) { m_client.setLog(std::move(log)); }

    static mqtt::RackState rackState(const monitor::State &state);

private:
    mqtt::Client m_client;
    mqtt::Publisher m_publisher;
};

} // namespace site
