#include "Session.h"

#include "monitor/RackMonitor.h"
#include "platform/Dispatch.h"
#include "platform/OutputPath.h"
#include "platform/SerialDevice.h"

#include <QTimer>
#include <cstdio>
#include <optional>

namespace site {

int Session::begin(int argc, char *argv[])
{
    if (const int status = parseCommandLine(argc, argv, m_options); status >= 0)
        return status;
    if (!m_options.device.isEmpty())
        qputenv("COM1_DEVICE", m_options.device);

    // Both places are judged before either is touched, so a refusal leaves nothing behind.
    QString error;
    std::optional<platform::OutputTarget> metricsTarget;
    std::optional<platform::OutputTarget> logTarget;
    if (!m_options.metricsFile.isEmpty()) {
        metricsTarget = platform::OutputTarget::find(m_options.metricsFile, error);
        if (!metricsTarget) {
            std::fprintf(stderr, "Solvek_p: cannot create the metrics file %s\n",
                         qPrintable(error));
            return 2;
        }
    }
    if (!m_options.readingsLog.isEmpty()) {
        logTarget = platform::OutputTarget::find(m_options.readingsLog, error);
        if (!logTarget) {
            std::fprintf(stderr, "Solvek_p: cannot open the readings log %s\n", qPrintable(error));
            return 2;
        }
    }
    if (metricsTarget && logTarget && metricsTarget->isSameFile(*logTarget)) {
        std::fprintf(stderr,
                     "Solvek_p: --metrics-file %s and --readings-log %s name the same file\n",
                     qPrintable(m_options.metricsFile), qPrintable(m_options.readingsLog));
        return 2;
    }

    if (metricsTarget) {
        m_metrics = std::make_unique<MetricsFile>(
            m_options.metricsFile, platform::devicePathForPort(QStringLiteral("COM1")), version());
        if (!m_metrics->create(error)) {
            std::fprintf(stderr, "Solvek_p: cannot create the metrics file %s\n",
                         qPrintable(error));
            return 2;
        }
        m_observers.push_back(m_metrics.get());
    }
    if (logTarget) {
        m_log = std::make_unique<ReadingsLog>(m_options.readingsLog);
        if (!m_log->open(error)) {
            std::fprintf(stderr, "Solvek_p: cannot open the readings log %s\n", qPrintable(error));
            return 2;
        }
        m_observers.push_back(m_log.get());
    }
    return -1;
}

void Session::attach(monitor::RackMonitor &monitor)
{
    using monitor::RackMonitor;
    if (!m_observers.empty()) {
        QObject::connect(&monitor, &RackMonitor::reportDecoded, &monitor,
                         [this](const protocol::Reading &reading) { reportDecoded(reading); });
        QObject::connect(&monitor, &RackMonitor::readingApplied, &monitor,
                         [this, &monitor](const protocol::Reading &reading) {
                             readingApplied(reading, monitor.state());
                         });
        QObject::connect(&monitor, &RackMonitor::pollDone, &monitor,
                         [this, &monitor] { stateSettled(monitor.state()); });
        QObject::connect(&monitor, &RackMonitor::finished, &monitor, [this] { ended(); });
    }
    if (m_metrics)
        m_metrics->startKeepAlive();
    if (m_options.start) {
        QTimer::singleShot(
            0, &monitor, [&monitor] { platform::dispatchEvent([&monitor] { monitor.start(); }); });
    }
}

void Session::reportDecoded(const protocol::Reading &reading)
{
    for (auto *observer : m_observers)
        observer->reportDecoded(reading);
}

void Session::readingApplied(const protocol::Reading &reading, const MonitorSnapshot &state)
{
    for (auto *observer : m_observers)
        observer->readingApplied(reading, state);
}

void Session::stateSettled(const MonitorSnapshot &state)
{
    for (auto *observer : m_observers)
        observer->stateSettled(state);
}

void Session::ended()
{
    for (auto *observer : m_observers)
        observer->ended();
}

} // namespace site
