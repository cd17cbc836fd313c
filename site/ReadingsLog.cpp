#include "ReadingsLog.h"

#include "Options.h"
#include "ReadingsLogFormat.h"

#include "platform/AppendFile.h"

#include <QDateTime>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <utility>

namespace site {
namespace {

using Clock = std::chrono::steady_clock;

const char *fanName(monitor::State::Fan fan)
{
    switch (fan) {
    case monitor::State::Fan::On:
        return logformat::fanOn;
    case monitor::State::Fan::Off:
        return logformat::fanOff;
    case monitor::State::Fan::None:
        break;
    }
    return logformat::fanNone;
}

// A header line as a person can read it on a terminal: control characters written out.
QString printable(const QByteArray &line)
{
    QByteArray shown;
    for (const char c : line) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            shown += "\\x" +
                     QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        else
            shown += c;
    }
    return QString::fromUtf8(shown);
}

// Opens and locks the log at path: a new (empty) file gets the header, an old one must have
// it, so that rows never go under another program's or another version's columns.
std::unique_ptr<platform::AppendFile> openLog(const QString &path, QString &error)
{
    auto file = platform::AppendFile::open(path, error);
    if (!file)
        return nullptr;
    if (file->size() != 0) {
        const QByteArray found = file->firstLine(1024);
        if (found != ReadingsLog::header) {
            error =
                QStringLiteral("%1: its header is \"%2\", not \"%3\" as this version writes")
                    .arg(path, printable(found.left(200)), QString::fromUtf8(ReadingsLog::header));
            return nullptr;
        }
        // A row torn by a crash or a full disk would join the next one.
        const qint64 torn = file->dropTornLastLine(error);
        if (torn < 0)
            return nullptr;
        if (torn > 0)
            std::fprintf(stderr, "%s: the readings log %s ended in a torn row of %lld bytes; cut\n",
                         programName(), qPrintable(path), static_cast<long long>(torn));
    }
    if (file->size() == 0 && !file->append(ReadingsLog::header + '\n', error))
        return nullptr;
    return file;
}

} // namespace

// What a row needs, as the poll hands it over: the writer formats it, so that the poll pays
// only for taking the time and queueing.
struct QueuedRow
{
    QDateTime time;
    protocol::Reading reading;
    monitor::State::Fan fan;
    QString thresholdText;
};

struct ReadingsLog::Writer : WriterShared
{
    Writer(const QString &path, Settings settings)
        : path(path)
        , settings(std::move(settings))
    {}

    void run();
    void writeQueued(std::unique_lock<std::mutex> &lock);
    void write(const QByteArray &lines);
    void checkPath();
    void reportDropped(quint64 count) const;

    const QString path;
    const Settings settings;

    std::deque<QueuedRow> rows;
    bool idle = false;       // waiting for rows: a new one wakes it
    std::size_t writing = 0; // rows taken from the queue and not yet written
    bool checkNow = false;   // the path is to be checked at once
    int flushes = 0;         // waiting for the queue to be written
    quint64 dropped = 0;     // since they were last reported

    // The writer thread's own, once it runs.
    std::unique_ptr<platform::AppendFile> file;
    std::unique_ptr<RowFormatter> formatter; // made, with the rack's name, before it runs
    bool failing = false;
    QString reopenProblem; // said once, until the path opens again
};

void ReadingsLog::Writer::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    auto nextCheck = Clock::now() + std::chrono::milliseconds(settings.pathCheckMs);
    for (;;) {
        idle = true;
        changed.wait_until(lock, nextCheck,
                           [this] { return !rows.empty() || stopping || checkNow; });
        idle = false;
        if (!rows.empty()) {
            writeQueued(lock);
            // Rows that come meanwhile wait without waking the writer: at most one wake-up
            // per batchMs, whatever the rate of reports. A flush, the end or a check asked
            // for cuts it short.
            changed.wait_for(lock, std::chrono::milliseconds(settings.batchMs),
                             [this] { return stopping || flushes > 0 || checkNow; });
        } else if (stopping) {
            return;
        }
        if (Clock::now() >= nextCheck || std::exchange(checkNow, false)) {
            lock.unlock();
            checkPath();
            lock.lock();
            nextCheck = Clock::now() + std::chrono::milliseconds(settings.pathCheckMs);
        }
    }
}

void ReadingsLog::Writer::writeQueued(std::unique_lock<std::mutex> &lock)
{
    while (!rows.empty()) {
        // Every row waiting goes out in one write.
        std::deque<QueuedRow> taken;
        taken.swap(rows);
        writing = taken.size();
        lock.unlock();
        QByteArray batch;
        batch.reserve(qsizetype(taken.size()) * 64);
        for (const QueuedRow &row : taken)
            formatter->append(batch, row.time, row.reading, row.fan, row.thresholdText);
        if (settings.beforeEachWrite)
            settings.beforeEachWrite();
        write(batch);
        lock.lock();
        // Dropped rows are told once the writer has caught up, in one line.
        if (const quint64 lost = rows.empty() ? std::exchange(dropped, 0) : 0) {
            lock.unlock();
            reportDropped(lost);
            lock.lock();
        }
        writing = 0;
        changed.notify_all();
    }
}

void ReadingsLog::Writer::write(const QByteArray &lines)
{
    // A file emptied under the log (logrotate's copytruncate) starts again with its header.
    static const QByteArray headerLine = header + '\n';
    QString error;
    if (file->append(lines, error, headerLine)) {
        failing = false;
        return;
    }
    if (!failing) {
        failing = true;
        std::fprintf(stderr, "%s: cannot write the readings log %s\n", programName(),
                     qPrintable(error));
    }
}

void ReadingsLog::Writer::checkPath()
{
    if (file->isStillAt(path))
        return;
    QString error;
    auto fresh = openLog(path, error);
    if (!fresh) {
        if (error != reopenProblem) {
            reopenProblem = error;
            std::fprintf(stderr,
                         "%s: the readings log was moved away and cannot be opened anew "
                         "%s; rows go on into the old file\n",
                         programName(), qPrintable(error));
        }
        return;
    }
    reopenProblem.clear();
    file = std::move(fresh);
    std::fprintf(stderr, "%s: the readings log %s was moved away; a new file opened\n",
                 programName(), qPrintable(path));
}

void ReadingsLog::Writer::reportDropped(quint64 count) const
{
    std::fprintf(stderr, "%s: the readings log %s fell behind: %llu rows dropped\n", programName(),
                 qPrintable(path), static_cast<unsigned long long>(count));
}

const QByteArray ReadingsLog::header = logformat::header();

QByteArray csvField(const QByteArray &text)
{
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
        return text;
    QByteArray quoted = text;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

RowFormatter::RowFormatter(const QString &rack)
    : m_rackField(csvField(rack.toUtf8()))
{}

void RowFormatter::append(QByteArray &batch, const QDateTime &time,
                          const protocol::Reading &reading, monitor::State::Fan fan,
                          const QString &thresholdText)
{
    appendTime(batch, time);
    batch += ',';
    batch += protocol::kindName(reading.kind);
    batch += ',';
    if (reading.value >= 0)
        batch += QByteArray::number(reading.value);
    batch += ',';
    batch += fanName(fan);
    batch += ',';
    if (thresholdText != m_thresholdText) {
        m_thresholdText = thresholdText;
        m_thresholdField = csvField(thresholdText.toUtf8());
    }
    batch += m_thresholdField;
    batch += ',';
    batch += m_rackField;
    batch += '\n';
}

void RowFormatter::appendTime(QByteArray &batch, const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    if (ms < 0) {
        batch += isoTime(time);
        return;
    }
    const qint64 minute = ms / 60000;
    if (minute != m_minute) {
        const QByteArray full = isoTime(time);
        if (full.size() != 24) { // beyond year 9999
            batch += full;
            return;
        }
        m_minute = minute;
        m_minutePart = full.left(17);
    }
    const int withinMinute = int(ms - minute * 60000);
    const int seconds = withinMinute / 1000, millis = withinMinute % 1000;
    const char tail[] = {
        char('0' + seconds / 10),     char('0' + seconds % 10), '.', char('0' + millis / 100),
        char('0' + millis / 10 % 10), char('0' + millis % 10),  'Z'};
    batch += m_minutePart;
    batch.append(tail, sizeof tail);
}

ReadingsLog::ReadingsLog(const QString &path)
    : ReadingsLog(path, Settings())
{}

ReadingsLog::ReadingsLog(const QString &path, Settings settings)
    : m_writer(std::make_shared<Writer>(path, std::move(settings)))
{}

ReadingsLog::~ReadingsLog()
{
    // A write that never returns must not hold the program: its thread is let go, keeping
    // what it uses alive.
    m_thread.stop(m_endGaveUp ? 0 : m_writer->settings.endWaitMs);
}

bool ReadingsLog::open(QString &error)
{
    auto file = openLog(m_writer->path, error);
    if (!file)
        return false;
    m_writer->file = std::move(file);
    m_writer->formatter = std::make_unique<RowFormatter>(m_rack);
    m_thread.start(m_writer, [writer = m_writer] { writer->run(); });
    return true;
}

QByteArray isoTime(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm parts = {};
    if (!time.isValid() || !gmtime_r(&whole, &parts) || parts.tm_year < 0 - 1900 ||
        parts.tm_year > 9999 - 1900)
        return time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
    char text[32];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                      parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                      parts.tm_min, parts.tm_sec, int(ms - seconds * 1000));
    return QByteArray(text, length);
}

void ReadingsLog::follow(const monitor::RackMonitor &monitor)
{
    using monitor::RackMonitor;
    QObject::connect(&monitor, &RackMonitor::readingApplied, &m_following,
                     [this, &monitor](const protocol::Reading &reading) {
                         readingApplied(reading, monitor.state());
                     });
    QObject::connect(&monitor, &RackMonitor::finished, &m_following, [this] { ended(); });
}

void ReadingsLog::readingApplied(const protocol::Reading &reading, const monitor::State &state)
{
    if (!reading.isSignOfLife() || !m_thread.running())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::unique_lock<std::mutex> lock(m_writer->mutex);
    if (m_writer->rows.size() >= m_writer->settings.queueCapacity) {
        ++m_writer->dropped;
        return;
    }
    m_writer->rows.push_back({now, reading, state.fan, state.thresholdText});
    const bool wake = m_writer->idle;
    lock.unlock();
    if (wake)
        m_writer->changed.notify_all();
}

bool ReadingsLog::flush(int timeoutMs)
{
    if (!m_thread.running())
        return true;
    std::unique_lock<std::mutex> lock(m_writer->mutex);
    ++m_writer->flushes;
    m_writer->changed.notify_all();
    const bool written =
        m_writer->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
            return m_writer->rows.empty() && m_writer->writing == 0;
        });
    --m_writer->flushes;
    return written;
}

void ReadingsLog::checkPathNow()
{
    if (!m_thread.running())
        return;
    std::unique_lock<std::mutex> lock(m_writer->mutex);
    m_writer->checkNow = true;
    lock.unlock();
    m_writer->changed.notify_all();
}

void ReadingsLog::ended()
{
    if (!m_thread.running())
        return;
    const bool written = flush(m_writer->settings.endWaitMs);
    m_endGaveUp = !written;
    std::unique_lock<std::mutex> lock(m_writer->mutex);
    const std::size_t left = m_writer->rows.size() + m_writer->writing;
    const quint64 lost = std::exchange(m_writer->dropped, 0);
    lock.unlock();
    if (!written) {
        std::fprintf(stderr,
                     "%s: the readings log %s: %zu rows not written, its writes do not "
                     "finish\n",
                     programName(), qPrintable(m_writer->path), left);
    }
    if (lost)
        m_writer->reportDropped(lost);
}

} // namespace site
