#include "MqttOutput.h"

#include "monitor/RackMonitor.h"

namespace site {
namespace {

constexpr std::chrono::milliseconds offlineAcknowledgement{1000};

} // namespace

MqttOutput::MqttOutput(const mqtt::Settings &settings, const QString &version)
    : m_client(settings.broker,
               {settings.topicRoot + QStringLiteral("/availability"), QByteArrayLiteral("offline")})
    , m_publisher(m_client, {settings.discoveryPrefix, settings.topicRoot, settings.rack, version})
{}

mqtt::RackState MqttOutput::rackState(const monitor::State &state)
{
    mqtt::RackState rack;
    rack.controller = state.connected;
    if (state.fan != monitor::Fan::None)
        rack.fanOn = state.fan == monitor::Fan::On;
    if (state.threshold)
        rack.threshold = *state.threshold;
    rack.temperature = state.temperature;
    rack.humidity = state.humidity;
    return rack;
}

void MqttOutput::attach(monitor::RackMonitor &monitor)
{
    using monitor::RackMonitor;
    const auto follow = [this, &monitor] { m_publisher.update(rackState(monitor.state())); };
    // Everything a poll changes is settled at its end; a threshold is typed between polls.
    QObject::connect(&monitor, &RackMonitor::pollDone, &m_publisher, follow);
    QObject::connect(&monitor, &RackMonitor::thresholdChanged, &m_publisher, follow);
    // After the close burst: the last state (the controller no longer watched), then offline.
    QObject::connect(&monitor, &RackMonitor::finished, &m_publisher, [this, follow] {
        follow();
        m_publisher.flush();
        m_client.finish(offlineAcknowledgement);
    });
    follow();
    m_client.start();
}

} // namespace site
