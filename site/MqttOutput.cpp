/*
 * Turns the monitor's state into what the MQTT module's output publishes. attach() wires the
 * monitor's signals to follow(), hands over the current state and then starts the output. follow()
 * converts the state and passes it on when it differs from the last one given, when that one is
 * too old or when the caller insists. The end of the monitor sends a last state before the output
 * is finished.
 */
#include "MqttOutput.h"

#include "monitor/RackMonitor.h"

namespace site {
namespace {

constexpr std::chrono::milliseconds offlineAcknowledgement{1000};

} // namespace

MqttOutput::MqttOutput(const mqtt::ModuleInterface &module, const mqtt::Settings &settings,
                       const QString &version)
    : m_output(module.createOutput(settings, version))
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

void MqttOutput::follow(const monitor::State &state, bool always)
{
    const mqtt::RackState rack = rackState(state);
    // The timer is invalid until the first update, so the first state passes even when it equals a
    // default RackState.
    if (!always && rack == m_given && m_sinceGiven.isValid() &&
        m_sinceGiven.elapsed() < mqtt::Output::longestUpdateGapMs)
        return;
    m_given = rack;
    m_sinceGiven.start();
    m_output->update(rack);
}

void MqttOutput::attach(monitor::RackMonitor &monitor)
{
    using monitor::RackMonitor;
    // Everything a poll changes is settled at its end; a threshold is typed between polls.
    QObject::connect(&monitor, &RackMonitor::pollDone, &m_following,
                     [this, &monitor] { follow(monitor.state(), false); });
    QObject::connect(&monitor, &RackMonitor::thresholdChanged, &m_following,
                     [this, &monitor] { follow(monitor.state(), false); });
    // After the close burst: the last state (the controller no longer watched), then offline.
    QObject::connect(&monitor, &RackMonitor::finished, &m_following, [this, &monitor] {
        follow(monitor.state(), true);
        m_output->finish(offlineAcknowledgement);
    });
    follow(monitor.state(), true);
    m_output->start();
}

} // namespace site
