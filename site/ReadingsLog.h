#pragma once

#include "WriterThread.h"
#include "monitor/RackMonitor.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>

namespace site {

// Every reading the window applies, as a line of CSV: UTC time with milliseconds, kind, value,
// the fan state after it, the threshold text as it stood, and the rack's name. The rows are
// formatted and written on a thread of their own, those waiting together with one write, so that a
// write that blocks (a hung network mount) never delays a poll, a fan command, the watchdog or an
// ending; they wait in a bounded queue, and rows that find it full are dropped, counted and
// reported. A row reaches the file within five seconds: after each write the writer rests that long
// and then writes what came meanwhile, so that it wakes every five seconds rather than at every
// report (each wake-up costs a thread switch and a journaled write); the end writes everything. The
// file is locked for as long as the program runs, so runs one after the other share it and two at
// once cannot; a path that comes to name another file (deleted, or renamed by logrotate) is noticed
// and opened anew, with one line on standard error.
class ReadingsLog
{
public:
    struct Settings
    {
        std::size_t queueCapacity = 4096; // rows waiting to be written, at most
        int pathCheckMs = 5000;           // how often the path is compared with the open file
        int endWaitMs = 2000;             // how long the end waits for rows still queued
        int batchMs = 5000; // after a write, how long new rows wait to be written together
        // Called on the writer's thread before each write: a test's hold on it.
        std::function<void()> beforeEachWrite;
    };

    explicit ReadingsLog(const QString &path);
    ReadingsLog(const QString &path, Settings settings);
    // Waits (at most endWaitMs, unless the end already waited in vain) for rows still queued.
    ~ReadingsLog();
    ReadingsLog(const ReadingsLog &) = delete;
    ReadingsLog &operator=(const ReadingsLog &) = delete;

    // The rack's name, the last column of every row; before open(), and empty without it.
    void setRack(const QString &rack) { m_rack = rack; }
    // Opens and locks the file, with a header line when it is new. False, with the reason, when
    // it cannot be, when another program holds it, or when its header is not this version's.
    bool open(QString &error);

    // Logs what the monitor applies, and ends with it, for as long as this log lives.
    void follow(const monitor::RackMonitor &monitor);

    // A sign of life the monitor has applied, with the state after it.
    void readingApplied(const protocol::Reading &reading, const monitor::State &state);
    // Writes the rows still queued, waiting at most endWaitMs for them.
    void ended();

    // Waits up to timeoutMs until every row handed over so far is written; false if not.
    bool flush(int timeoutMs);
    // Compares the path with the open file now rather than at the next check (logrotate has
    // just moved it): the same as that check, which keeps the old file while the new one will
    // not open and tries again at each check after.
    void checkPathNow();

    static const QByteArray header;

private:
    struct Writer;
    std::shared_ptr<Writer> m_writer; // shared with its thread, which may outlive a hung write
    WriterThread m_thread;
    bool m_endGaveUp = false; // the end waited for a write in vain
    QString m_rack;
    QObject m_following; // the context of the connections to the monitor
};

// The time in UTC as Qt's ISO 8601 with milliseconds has it ("2026-12-22T11:58:08.345Z"),
// formatted directly: Qt's own formatting was most of what a row cost.
QByteArray isoTime(const QDateTime &time);

// A CSV field: quoted, with quotes doubled, when it holds a comma, a quote or a line end.
QByteArray csvField(const QByteArray &text);

// Formats the log's rows, each with its line end, as the writer's thread does. What rows share
// is worked out once: the rack's field for good, the threshold's until it changes, a time's
// date, hour and minute until the minute does.
class RowFormatter
{
public:
    explicit RowFormatter(const QString &rack);

    void append(QByteArray &batch, const QDateTime &time, const protocol::Reading &reading,
                monitor::State::Fan fan, const QString &thresholdText);

private:
    // As isoTime(): the minute's part ("2026-12-22T11:58:") kept, the rest written on.
    void appendTime(QByteArray &batch, const QDateTime &time);

    const QByteArray m_rackField;
    QString m_thresholdText;
    QByteArray m_thresholdField;
    qint64 m_minute = -1;
    QByteArray m_minutePart;
};

} // namespace site
