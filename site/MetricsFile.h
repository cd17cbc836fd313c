#pragma once

#include "monitor/MonitorObserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <array>
#include <optional>

namespace site {

// The monitor's readings as a Prometheus textfile for node_exporter's textfile collector:
// rewritten whole, through a temporary file in the same folder and a rename, so a scrape never
// sees half a file; at most once a poll, and only when it has changed. A change of state (the
// controller up or down, the fan on or off, the threshold, a reading appearing or going) is
// written at once; values that only move (a temperature, the counters) at most every
// refreshMs, since every rewrite costs a file's creation and a rename.
class MetricsFile : public MonitorObserver
{
public:
    static constexpr int defaultRefreshMs = 5000;

    MetricsFile(const QString &path, const QByteArray &device, const QString &version,
                int refreshMs = defaultRefreshMs);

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
    void update(bool now);
    QByteArray state() const;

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
    QByteArray m_writtenState;
    QElapsedTimer m_sinceWrite;
    int m_refreshMs;
    bool m_failing = false;
};

// A label value in the text exposition format: backslash, double quote and line feed escaped.
QByteArray escapeLabelValue(const QByteArray &value);

} // namespace site
