#pragma once

#include "ServiceOptions.h"
#include "site/MetricsFile.h"
#include "site/ReadingsLog.h"

#include <memory>
#include <vector>

namespace monitor {
class RackMonitor;
}

namespace service {

// The service's outputs, as the window's session keeps them: the metrics file and the
// readings log, following the monitor core.
class ServiceOutputs : public MonitorObserver
{
public:
    // Creates the files the options name. False, with the reason, when one cannot be.
    bool open(const ServiceOptions &options, const QByteArray &devicePath, QString &error);
    void attach(monitor::RackMonitor &monitor);
    // Opens the readings log anew at its path (after logrotate has moved it), once every row
    // is in the old one. False, with the reason, when it cannot be: readings then go unlogged
    // until a reopen succeeds.
    bool reopenReadingsLog(QString &error);

    void reportDecoded(const protocol::Reading &reading) override;
    void readingApplied(const protocol::Reading &reading, const MonitorSnapshot &state) override;
    void stateSettled(const MonitorSnapshot &state) override;
    void ended() override;

private:
    QString m_logPath;
    std::unique_ptr<site::MetricsFile> m_metrics;
    std::unique_ptr<site::ReadingsLog> m_log;
};

} // namespace service
