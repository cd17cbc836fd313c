#pragma once

#include "monitor/MonitorObserver.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace site {

// The monitor's readings as a Prometheus textfile for node_exporter's textfile collector:
// rewritten whole, through a temporary file in the same folder and a rename, so a scrape never
// sees half a file; at most once a poll, and only when it has changed.
class MetricsFile : public MonitorObserver
{
public:
    MetricsFile(const QString &path, const QByteArray &device, const QString &version);

    // Writes the file for the first time. False, with the reason, when it cannot be written.
    bool create(QString &error);

    void reportDecoded(const protocol::Reading &reading) override;
    void readingApplied(const protocol::Reading &reading, const MonitorSnapshot &state) override;
    void stateSettled(const MonitorSnapshot &state) override;
    void ended() override;

    // The text the file holds now.
    QByteArray text() const;

private:
    bool write(QString &error);
    void update();

    QString m_path;
    QByteArray m_infoLabels;
    bool m_connected = false;
    bool m_ended = false;
    MonitorSnapshot::Fan m_fan = MonitorSnapshot::Fan::None;
    std::optional<int> m_temperature;
    std::optional<int> m_humidity;
    std::optional<int> m_threshold;
    std::optional<qint64> m_lastReportMs;
    std::array<quint64, 5> m_reports{}; // connected, temperature, humidity, ignored, noise
    QByteArray m_written;
    bool m_failing = false;
};

// A label value in the text exposition format: backslash, double quote and line feed escaped.
QByteArray escapeLabelValue(const QByteArray &value);

} // namespace site
