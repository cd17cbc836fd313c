#pragma once

#include "MetricsFile.h"
#include "MqttOutput.h"
#include "Options.h"
#include "ReadingsLog.h"

#include <memory>

namespace monitor {
class RackMonitor;
}

namespace site {

// What the command line adds to a run of the monitor: the device, the start press, the
// metrics file, the readings log and the MQTT broker. Without options it does nothing at all.
class Session
{
public:
    // Reads the command line and creates the files it names, before any window exists.
    // Returns the exit status when the program is to end here, or -1 to go on.
    int begin(int argc, char *argv[]);
    // The two halves of begin(), for a program that checks more in between (the window
    // program, that there is a display): nothing is created before both are passed.
    int readCommandLine(int argc, char *argv[]);
    int createOutputs();
    // Creates the files the options name, for COM1's device, with the rack's name (the
    // device's base name unless the options name one), and loads the MQTT module when MQTT
    // is on. False, with the reason, when one cannot be.
    bool openOutputs(const OutputOptions &outputs, QString &error);
    // Has the readings log look at its path now (logrotate has moved it): it opens the file
    // the path names when that is another one, and keeps the open one until it can.
    void checkReadingsLogPath();
    // Where the MQTT connection's lines go (default: standard error); before attach().
    void setMqttLog(mqtt::Output::Log log) { m_mqttLog = std::move(log); }
    // Who takes a threshold set on the broker with --mqtt-control (default: nobody, and each
    // is refused); before attach().
    void setThresholdCommand(mqtt::Output::ThresholdCommand command)
    {
        m_thresholdCommand = std::move(command);
    }
    // Puts the session to work on the monitor: the outputs follow it, and "start" is pressed
    // once the event loop runs if the command line asks for it.
    void attach(monitor::RackMonitor &monitor);
    const Options &options() const { return m_options; }
    // The rack's name in the outputs.
    const QString &rack() const { return m_rack; }

private:
    bool openReadingsLog(QString &error);

    Options m_options;
    QString m_rack;
    std::unique_ptr<MetricsFile> m_metrics;
    std::unique_ptr<ReadingsLog> m_log;
    const mqtt::ModuleInterface *m_mqttModule = nullptr; // loaded when MQTT is on
    std::unique_ptr<MqttOutput> m_mqtt;
    mqtt::Output::Log m_mqttLog;
    mqtt::Output::ThresholdCommand m_thresholdCommand;
};

} // namespace site
