#pragma once

#include <cstdint>
#include <random>

namespace sim {

struct RackSettings
{
    double startTemperature = 50.0; // degrees
    double heatRate = 1.0;          // degrees a second while the fan is off
    double coolRate = 1.5;          // degrees a second while the fan is on
    double startHumidity = 45.0;    // percent
    int presenceEvery = 8;          // every n-th report is the presence code 0; 0 never
    bool temperatureOnly = false;   // no humidity reports
    // Above 2: each temperature is drawn at random instead of following the fan, alternately
    // at or above this value and more than one degree below it, so that every temperature
    // report switches the fan of a monitor with this threshold, whatever the fan did.
    int switchAt = 0;
    std::uint32_t seed = 1;
};

// The rack as the controller sees it: the temperature rises while the fan is off and falls
// while it runs; the humidity drifts. Reports take turns: temperature, humidity, and now and
// then the bare presence code.
class RackModel
{
public:
    explicit RackModel(const RackSettings &settings);

    void setFan(bool on) { m_fanOn = on; }
    bool fanOn() const { return m_fanOn; }

    // Lets seconds of time pass.
    void advance(double seconds);

    int temperature() const; // 1 to 99
    int humidity() const;    // 0 to 99

    // The code of the next report: 0, the temperature (1 to 99) or 100 + the humidity.
    int nextReportCode();

private:
    RackSettings m_settings;
    double m_temperature;
    double m_humidity;
    bool m_fanOn = false;
    bool m_temperatureNext = true;
    bool m_switchHighNext = true;
    int m_reports = 0;
    std::mt19937 m_random;
};

} // namespace sim
