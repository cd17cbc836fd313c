#pragma once

#include "BackgroundWriter.h"
#include "monitor/RackMonitor.h"
#include "platform/OutputPath.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <memory>
#include <optional>

class QTimer;

namespace site {

// The monitor's readings as a Prometheus textfile for node_exporter's textfile collector:
// rewritten whole, through a temporary file in the same folder and a rename, so a scrape never
// sees half a file; at most once a poll, and only when it has changed. A change of state (the
// controller up or down, the end, the threshold, a reading appearing or going) is written at
// once, and so is the fan going on or off, unless it last changed in the file less than
// fanGapMs ago: a fan that switches again within seconds is written when they are over, as it
// is then, which is still sooner than a scrape. Values that only move (a temperature, the
// counters) are written at most every refreshMs, since every rewrite costs a file's creation
// and a rename. The rewrites happen on a
// writer thread of their own: the poll only builds the text. Besides, the main loop has the
// file rewritten when keepAliveMs have passed without a rewrite, so that its age tells whether
// the monitor still runs: a monitor that ended or hangs stops renewing it. One monitor keeps
// the file at a time, by a lock that each version takes before its rename: another monitor
// pointed at it is refused, as it is by a readings log that one keeps.
class MetricsFile
{
public:
    static constexpr int defaultRefreshMs = 10000;
    static constexpr int defaultKeepAliveMs = 10000;
    static constexpr int defaultFanGapMs = 10000;

    MetricsFile(const QString &path, const QByteArray &device, const QString &version,
                int refreshMs = defaultRefreshMs, int keepAliveMs = defaultKeepAliveMs,
                int fanGapMs = defaultFanGapMs);
    ~MetricsFile();
    MetricsFile(const MetricsFile &) = delete;
    MetricsFile &operator=(const MetricsFile &) = delete;

    // The rack's name, a label of every series, so that monitors feeding one node_exporter
    // never collide. Before create(); without it the series carry no such label.
    void setRack(const QString &rack);
    // Makes sure, before anything is written, that this monitor may keep the file at target
    // (the place judged for it): false, with the reason, when another monitor keeps it or its
    // folder takes no new file.
    bool claim(const platform::OutputTarget &target, QString &error);
    // Writes the file for the first time. False, with the reason, when it cannot be written or
    // another monitor writes it.
    bool create(QString &error);
    // Starts the keep-alive rewrites on the main loop; needs the application object.
    void startKeepAlive();

    // Follows the monitor for as long as this file lives.
    void follow(const monitor::RackMonitor &monitor);

    // Every piece that a poll decoded, in order, a reading or not.
    void reportDecoded(const protocol::Reading &reading);
    // A sign of life the monitor has applied, with the state after it.
    void readingApplied(const protocol::Reading &reading, const monitor::State &state);
    // The end of each poll, and the watchdog running out.
    void stateSettled(const monitor::State &state);
    // The monitor has sent its close burst.
    void ended();

    // The text the file is to hold now.
    QByteArray text() const;
    // Waits until what has been handed to the writer is in the file.
    void flush() { m_writer.flush(); }

private:
    // What alerts and dashboards act on at once: up, the end, which samples there are, the
    // threshold. The fan is judged apart.
    struct KeyState
    {
        bool connected = false;
        bool ended = false;
        bool temperature = false;
        bool humidity = false;
        std::optional<int> threshold;

        bool operator!=(const KeyState &other) const;
    };

    void update(bool now);
    void post(const QByteArray &text);
    KeyState keyState() const;

    QString m_path;
    // The lock by which this monitor keeps the file, so that a second one is refused; taken by
    // the first write, then the writer's.
    std::shared_ptr<platform::OutputTarget::Hold> m_hold;
    QByteArray m_infoLabels;
    QByteArray m_seriesLabels; // the labels of every series: the rack's, once it is set
    bool m_connected = false;
    bool m_ended = false;
    monitor::State::Fan m_fan = monitor::State::Fan::None;
    std::optional<int> m_temperature;
    std::optional<int> m_humidity;
    std::optional<int> m_threshold;
    std::optional<qint64> m_lastReportMs;
    std::array<quint64, 5> m_reports{}; // by protocol::ReadingKind
    QByteArray m_posted;                // the text last handed to the writer
    KeyState m_postedState;
    monitor::State::Fan m_postedFan = monitor::State::Fan::None;
    QElapsedTimer m_sinceFanPosted; // since the fan last changed in the file
    QElapsedTimer m_sincePosted;
    int m_refreshMs;
    int m_keepAliveMs;
    int m_fanGapMs;
    QPointer<QTimer> m_keepAlive; // owned by the application object
    BackgroundWriter m_writer;
    QObject m_following; // the context of the connections to the monitor
};

// A label value in the text exposition format: backslash, double quote and line feed escaped.
QByteArray escapeLabelValue(const QByteArray &value);

} // namespace site
