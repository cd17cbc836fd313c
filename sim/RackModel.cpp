/*
 * Keeps a rack's temperature and humidity as fractions and turns them into report codes. advance
 * moves the temperature by the fan's state, while nextReportCode picks whose turn it is and lets
 * the humidity drift.
 */
#include "RackModel.h"

#include <algorithm>
#include <cmath>

namespace sim {

RackModel::RackModel(const RackSettings &settings)
    : m_settings(settings)
    , m_temperature(std::clamp(settings.startTemperature, 1.0, 99.0))
    , m_humidity(std::clamp(settings.startHumidity, 0.0, 99.0))
    , m_random(settings.seed)
{}

void RackModel::advance(double seconds)
{
    const double rate = m_fanOn ? -m_settings.coolRate : m_settings.heatRate;
    m_temperature = std::clamp(m_temperature + rate * seconds, 1.0, 99.0);
}

int RackModel::temperature() const
{
    return int(std::lround(m_temperature));
}

int RackModel::humidity() const
{
    return int(std::lround(m_humidity));
}

int RackModel::nextReportCode()
{
    ++m_reports;
    // With presenceEvery 8, reports 8 and 16 are 0; the turn they displace is not lost but comes
    // next.
    if (m_settings.presenceEvery > 0 && m_reports % m_settings.presenceEvery == 0)
        return 0;
    const bool temperatureTurn = m_temperatureNext || m_settings.temperatureOnly;
    m_temperatureNext = !m_temperatureNext;
    // With switchAt 60 the draws alternate between 60 to 99 and 1 to 58; m_temperature is left
    // alone.
    if (temperatureTurn && m_settings.switchAt > 2) {
        const bool high = m_switchHighNext;
        m_switchHighNext = !m_switchHighNext;
        std::uniform_int_distribution<int> draw(high ? m_settings.switchAt : 1,
                                                high ? 99 : m_settings.switchAt - 2);
        return draw(m_random);
    }
    if (temperatureTurn)
        return temperature();

    std::uniform_int_distribution<int> drift(-1, 1);
    m_humidity = std::clamp(m_humidity + drift(m_random), 0.0, 99.0);
    return 100 + humidity();
}

} // namespace sim
