#include "LocalRack.h"

#include "RackMonitor.h"

namespace monitor {

LocalRack::LocalRack(RackMonitor &core, QObject *parent)
    : RackModel(parent)
    , m_core(core)
{
    // Passed on as they come, so that the model's followers see the core's order.
    connect(&core, &RackMonitor::connectedChanged, this, &RackModel::connectedChanged);
    connect(&core, &RackMonitor::controllerLost, this, &RackModel::controllerLost);
    connect(&core, &RackMonitor::temperatureChanged, this, &RackModel::temperatureChanged);
    connect(&core, &RackMonitor::humidityChanged, this, &RackModel::humidityChanged);
    connect(&core, &RackMonitor::fanChanged, this, &RackModel::fanChanged);
    connect(&core, &RackMonitor::thresholdChanged, this, &RackModel::thresholdChanged);
    connect(&core, &RackMonitor::readingApplied, this, [this](const protocol::Reading &reading) {
        switch (reading.kind) {
        case protocol::ReadingKind::Temperature:
            Q_EMIT signOfLife(Sign::Temperature, reading.value);
            break;
        case protocol::ReadingKind::Humidity:
            Q_EMIT signOfLife(Sign::Humidity, reading.value);
            break;
        default:
            Q_EMIT signOfLife(Sign::Presence, 0);
            break;
        }
    });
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
    return m_core.state().temperature;
}

std::optional<int> LocalRack::humidity() const
{
    return m_core.state().humidity;
}

Fan LocalRack::fan() const
{
    return m_core.fan();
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
