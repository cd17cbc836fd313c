#include "Session.h"

#include "RackName.h"

#include "monitor/RackMonitor.h"
#include "mqtt/ModuleLoader.h"
#include "platform/Dispatch.h"
#include "platform/OutputPath.h"
#include "platform/SerialDevice.h"

#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace site {

int Session::begin(int argc, char *argv[])
{
    if (const int status = readCommandLine(argc, argv); status >= 0)
        return status;
    return createOutputs();
}

int Session::readCommandLine(int argc, char *argv[])
{
    if (const int status = parseCommandLine(argc, argv, m_options); status >= 0)
        return status;
    if (!m_options.device.isEmpty())
        platform::setDeviceForPort(QStringLiteral("COM1"), m_options.device);
    return -1;
}

int Session::createOutputs()
{
    QString error;
    if (!openOutputs(m_options, error)) {
        std::fprintf(stderr, "%s: %s\n", programName(), qPrintable(error));
        return 2;
    }
    return -1;
}

bool Session::openOutputs(const OutputOptions &outputs, QString &error)
{
    static_cast<OutputOptions &>(m_options) = outputs;
    if (m_options.mqtt.enabled()) {
        m_mqttModule = mqtt::loadModule(error);
        if (!m_mqttModule)
            return false;
    }
    const QByteArray device = platform::devicePathForPort(QStringLiteral("COM1"));
    m_rack = m_options.rack.isEmpty() ? defaultRackName(QString(), QFile::decodeName(device))
                                      : m_options.rack;

    // Both places are judged before either is touched, so that refusing either place leaves
    // nothing behind.
    std::optional<platform::OutputTarget> metricsTarget;
    std::optional<platform::OutputTarget> logTarget;
    if (!m_options.metricsFile.isEmpty()) {
        metricsTarget = platform::OutputTarget::find(m_options.metricsFile, error);
        if (!metricsTarget) {
            error = QStringLiteral("cannot create the metrics file %1").arg(error);
            return false;
        }
    }
    if (!m_options.readingsLog.isEmpty()) {
        logTarget = platform::OutputTarget::find(m_options.readingsLog, error);
        if (!logTarget) {
            error = QStringLiteral("cannot open the readings log %1").arg(error);
            return false;
        }
    }
    if (metricsTarget && logTarget && metricsTarget->isSameFile(*logTarget)) {
        error = QStringLiteral("--metrics-file %1 and --readings-log %2 name the same file")
                    .arg(m_options.metricsFile, m_options.readingsLog);
        return false;
    }

    // Each file is claimed before any is written: a file that another monitor keeps, or a
    // place that takes no file, refuses the start with nothing touched.
    if (metricsTarget) {
        m_metrics = std::make_unique<MetricsFile>(m_options.metricsFile, device, version());
        m_metrics->setRack(m_rack);
        if (!m_metrics->claim(*metricsTarget, error)) {
            error = QStringLiteral("cannot create the metrics file %1").arg(error);
            return false;
        }
    }
    if (logTarget && !openReadingsLog(error))
        return false;
    if (m_metrics && !m_metrics->create(error)) {
        error = QStringLiteral("cannot create the metrics file %1").arg(error);
        // Another monitor that made the file meanwhile, or a full disk: a log this start has
        // just begun goes with it, while its lock is still held.
        if (m_log && !logTarget->exists()) {
            logTarget->remove();
            m_log.reset();
        }
        return false;
    }
    return true;
}

bool Session::openReadingsLog(QString &error)
{
    auto log = std::make_unique<ReadingsLog>(m_options.readingsLog);
    log->setRack(m_rack);
    if (!log->open(error)) {
        error = QStringLiteral("cannot open the readings log %1").arg(error);
        return false;
    }
    m_log = std::move(log);
    return true;
}

void Session::checkReadingsLogPath()
{
    if (m_log)
        m_log->checkPathNow();
}

void Session::attach(monitor::RackMonitor &monitor)
{
    // Each output follows the monitor itself, for as long as it lives.
    if (m_metrics) {
        m_metrics->follow(monitor);
        m_metrics->startKeepAlive();
    }
    if (m_log)
        m_log->follow(monitor);
    if (m_mqttModule) {
        m_mqtt = std::make_unique<MqttOutput>(*m_mqttModule, m_options.mqtt, version());
        if (m_mqttLog)
            m_mqtt->setLog(m_mqttLog);
        if (m_thresholdCommand)
            m_mqtt->setThresholdCommand(m_thresholdCommand);
        m_mqtt->attach(monitor);
    }
    if (m_options.start) {
        QTimer::singleShot(
            0, &monitor, [&monitor] { platform::dispatchEvent([&monitor] { monitor.start(); }); });
    }
}

} // namespace site
