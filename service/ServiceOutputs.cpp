/*
 * Opens the output files the options name and passes what the monitor core signals on to them.
 * open comes first and attach second; from then on the monitor's signals drive both outputs
 * through the four observer methods. Each of those tests the pointers, because either output may
 * be absent, and the log can also vanish in mid-run when a reopen fails.
 */
#include "ServiceOutputs.h"

#include "monitor/RackMonitor.h"
#include "site/Options.h"

namespace service {

bool ServiceOutputs::open(const ServiceOptions &options, const QByteArray &devicePath,
                          QString &error)
{
    if (!options.metricsFile.isEmpty()) {
        m_metrics =
            std::make_unique<site::MetricsFile>(options.metricsFile, devicePath, site::version());
        if (!m_metrics->create(error)) {
            error = QStringLiteral("cannot create the metrics file %1").arg(error);
            return false;
        }
    }
    m_logPath = options.readingsLog;
    // An empty path means no log was asked for, so m_log stays null and readings are skipped.
    if (!m_logPath.isEmpty() && !reopenReadingsLog(error))
        return false;
    return true;
}

bool ServiceOutputs::reopenReadingsLog(QString &error)
{
    // The old file is closed first, with every row written: the new one takes its lock.
    m_log.reset();
    auto log = std::make_unique<site::ReadingsLog>(m_logPath);
    if (!log->open(error)) {
        error = QStringLiteral("cannot open the readings log %1").arg(error);
        return false;
    }
    // The log is kept only once it is open, so a non-null m_log can take rows at once.
    m_log = std::move(log);
    return true;
}

// The monitor is the context object of these connections, so they end with it and not with this
// object: this object must outlive the monitor's last signal.
void ServiceOutputs::attach(monitor::RackMonitor &monitor)
{
    using monitor::RackMonitor;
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

void ServiceOutputs::reportDecoded(const protocol::Reading &reading)
{
    if (m_metrics)
        m_metrics->reportDecoded(reading);
}

void ServiceOutputs::readingApplied(const protocol::Reading &reading, const MonitorSnapshot &state)
{
    if (m_metrics)
        m_metrics->readingApplied(reading, state);
    if (m_log)
        m_log->readingApplied(reading, state);
}

void ServiceOutputs::stateSettled(const MonitorSnapshot &state)
{
    if (m_metrics)
        m_metrics->stateSettled(state);
}

void ServiceOutputs::ended()
{
    if (m_metrics)
        m_metrics->ended();
    if (m_log)
        m_log->ended();
}

} // namespace service
