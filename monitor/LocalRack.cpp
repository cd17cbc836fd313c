/*
 * Holds back what the monitor core signals during a poll and publishes it when the poll ends. A
 * decoded report sets m_polling, changes after it only queue events, and pollDone clears the flag
 * and calls show(), which compares the core's state with the copies kept here and then replays the
 * queue. Temperature, humidity and fan are answered from those copies, while connection and
 * threshold are read straight from the core.
 */
#include "LocalRack.h"

#include "RackMonitor.h"

#include <utility>

namespace monitor {

LocalRack::LocalRack(RackMonitor &core, QObject *parent)
    : RackModel(parent)
    , m_core(core)
    , m_temperature(core.state().temperature)
    , m_humidity(core.state().humidity)
    , m_fan(core.fan())
{
    // show() emits fanDecided from the queue; with the base's link left in place, a shown change
    // would be announced twice.
    decideFanApart();
    // Passed on as they come, so that the model's followers see the core's order.
    connect(&core, &RackMonitor::connectedChanged, this, &RackModel::connectedChanged);
    connect(&core, &RackMonitor::controllerLost, this, &RackModel::controllerLost);
    connect(&core, &RackMonitor::thresholdChanged, this, &RackModel::thresholdChanged);
    // Within a poll the changes wait for its end; outside one (the line suspended) they are
    // shown at once.
    connect(&core, &RackMonitor::reportDecoded, this, [this] { m_polling = true; });
    connect(&core, &RackMonitor::pollDone, this, [this] {
        m_polling = false;
        show();
    });
    const auto changed = [this] {
        if (!m_polling)
            show();
    };
    connect(&core, &RackMonitor::temperatureChanged, this, changed);
    connect(&core, &RackMonitor::humidityChanged, this, changed);
    // The sign is a filler, as show() reads only the value of a fan decision. The core emits this
    // before readingApplied, so a decision stands ahead of the reading that caused it.
    connect(&core, &RackMonitor::fanChanged, this, [this, changed](Fan fan) {
        m_events.append({true, Sign::Presence, int(fan)});
        changed();
    });
    connect(&core, &RackMonitor::readingApplied, this, [this](const protocol::Reading &reading) {
        switch (reading.kind) {
        case protocol::ReadingKind::Temperature:
            m_events.append({false, Sign::Temperature, reading.value});
            break;
        case protocol::ReadingKind::Humidity:
            m_events.append({false, Sign::Humidity, reading.value});
            break;
        default:
            m_events.append({false, Sign::Presence, 0});
            break;
        }
    });
}

// With threshold 60, 59 degrees shown and the fan Off, a poll of 59, 61, 58 gives one
// temperatureChanged(58) and no fanChanged, yet fanDecided goes out for On and then Off.
void LocalRack::show()
{
    const State &state = m_core.state();
    // The copy is updated before the signal, so a slot that reads temperature() gets the new
    // figure.
    if (state.temperature != m_temperature) {
        m_temperature = state.temperature;
        if (m_temperature)
            Q_EMIT temperatureChanged(*m_temperature);
    }
    if (state.humidity != m_humidity) {
        m_humidity = state.humidity;
        if (m_humidity)
            Q_EMIT humidityChanged(*m_humidity);
    }
    if (state.fan != m_fan) {
        m_fan = state.fan;
        Q_EMIT fanChanged(m_fan);
    }
    // Taken first: a follower may start another poll.
    const QList<Event> events = std::exchange(m_events, {});
    for (const Event &event : events) {
        if (event.fanDecision)
            Q_EMIT fanDecided(Fan(event.value));
        else
            Q_EMIT signOfLife(event.sign, event.value);
    }
}

void LocalRack::start()
{
    m_core.start();
}

void LocalRack::end()
{
    m_core.end();
}

bool LocalRack::connected() const
{
    return m_core.connected();
}

std::optional<int> LocalRack::temperature() const
{
    return m_temperature;
}

std::optional<int> LocalRack::humidity() const
{
    return m_humidity;
}

Fan LocalRack::fan() const
{
    return m_fan;
}

QString LocalRack::thresholdText() const
{
    return m_core.thresholdText();
}

std::optional<int> LocalRack::threshold() const
{
    return m_core.state().threshold;
}

void LocalRack::setThresholdText(const QString &text)
{
    m_core.setThresholdText(text);
}

} // namespace monitor
