#include "ReadingsLogReader.h"

#include "monitor/Protocol.h"
#include "site/ReadingsLogFormat.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <optional>
#include <vector>

namespace history {
namespace {

namespace logformat = site::logformat;

constexpr qint64 blockSize = 256 * 1024;
// Longer than any row the log holds: such a line is skipped, never gathered whole.
constexpr qsizetype maxLineLength = 64 * 1024;
// The log is in time order, save for runs that overlapped or a clock set back a little:
// reading goes on this far past the first row that is too old.
constexpr qint64 orderSlackMs = 60 * 1000;
// Rows dated before this (2020-01-01) were written by a clock not yet set at boot, before the
// network time came (1970, mostly): they are passed over, and what came before them is read.
constexpr qint64 clockSetMs = 1577836800000;

enum class RowKind { Connected, Temperature, Humidity };

struct Row
{
    qint64 ms;
    RowKind kind;
    int value;
    Fan fan;
    QString threshold;
};

// Where each column stands in a row.
struct Columns
{
    int time = 0;
    int kind = 1;
    int value = 2;
    int fan = 3;
    int threshold = 4;
    int rack = -1;
    int count = 5;
};

// Splits one CSV line into fields; false when a quote is left open.
bool splitCsv(QByteArrayView line, std::vector<QByteArray> &fields)
{
    fields.clear();
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return !quoted;
}

std::optional<Columns> columnsOfHeader(const std::vector<QByteArray> &names)
{
    Columns columns;
    columns.count = int(names.size());
    int found = 0;
    for (int i = 0; i < columns.count; ++i) {
        const QByteArray &name = names[i];
        int *column = name == logformat::timeColumn        ? &columns.time
                      : name == logformat::kindColumn      ? &columns.kind
                      : name == logformat::valueColumn     ? &columns.value
                      : name == logformat::fanColumn       ? &columns.fan
                      : name == logformat::thresholdColumn ? &columns.threshold
                      : name == logformat::rackColumn      ? &columns.rack
                                                           : nullptr;
        if (column) {
            *column = i;
            found += name == logformat::rackColumn ? 0 : 1;
        }
    }
    if (found != 5)
        return std::nullopt;
    return columns;
}

int digits(const char *text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
qint64 daysFromCivil(int year, int month, int day)
{
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = int(year - era * 400);
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The log's own form, 2026-12-22T09:30:00.123Z, read directly (it is most of the work of a
// large log); any other ISO 8601 form through QDateTime.
std::optional<qint64> parseTime(const QByteArray &text)
{
    const char *t = text.constData();
    if (text.size() == 24 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' &&
        t[16] == ':' && t[19] == '.' && t[23] == 'Z') {
        const int year = digits(t, 4), month = digits(t + 5, 2), day = digits(t + 8, 2);
        const int hour = digits(t + 11, 2), minute = digits(t + 14, 2);
        const int second = digits(t + 17, 2), ms = digits(t + 20, 3);
        if (year >= 0 && month >= 1 && month <= 12 && day >= 1 &&
            day <= QDate(year, month, 1).daysInMonth() && hour >= 0 && hour < 24 && minute >= 0 &&
            minute < 60 && second >= 0 && second < 60 && ms >= 0) {
            const qint64 days = daysFromCivil(year, month, day);
            return ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + ms;
        }
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toMSecsSinceEpoch();
}

std::optional<int> parseValue(const QByteArray &text, int lowest, int highest)
{
    if (text.isEmpty() || text.size() > 3)
        return std::nullopt;
    const int value = digits(text.constData(), int(text.size()));
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// A row in the given columns, and its rack (empty when it has none).
std::optional<Row> parseRow(const std::vector<QByteArray> &fields, const Columns &columns,
                            const QString &previousThreshold, QByteArray &rack)
{
    Row row;
    const auto ms = parseTime(fields[columns.time]);
    if (!ms)
        return std::nullopt;
    row.ms = *ms;

    const QByteArray &kind = fields[columns.kind];
    const QByteArray &value = fields[columns.value];
    std::optional<int> parsed;
    if (kind == protocol::kindName(protocol::ReadingKind::Connected)) {
        row.kind = RowKind::Connected;
        parsed = value.isEmpty() ? std::optional<int>(-1) : std::nullopt;
    } else if (kind == protocol::kindName(protocol::ReadingKind::Temperature)) {
        row.kind = RowKind::Temperature;
        parsed = parseValue(value, 1, 99);
    } else if (kind == protocol::kindName(protocol::ReadingKind::Humidity)) {
        row.kind = RowKind::Humidity;
        parsed = parseValue(value, 0, 99);
    }
    if (!parsed)
        return std::nullopt;
    row.value = *parsed;

    const QByteArray &fan = fields[columns.fan];
    if (fan == logformat::fanOn)
        row.fan = Fan::On;
    else if (fan == logformat::fanOff)
        row.fan = Fan::Off;
    else if (fan == logformat::fanNone)
        row.fan = Fan::None;
    else
        return std::nullopt;

    // Neighbouring rows nearly always share the threshold text: share its string too.
    const QByteArray &threshold = fields[columns.threshold];
    row.threshold =
        previousThreshold.toUtf8() == threshold ? previousThreshold : QString::fromUtf8(threshold);
    rack = columns.rack >= 0 ? fields[columns.rack] : QByteArray();
    return row;
}

class RowReader
{
public:
    RowReader(const LogRequest &request, const std::optional<Columns> &header)
        : m_request(request)
        , m_rack(request.rack.toUtf8())
        , m_header(header)
    {}

    enum class Verdict { Taken, Skipped, TooOld };

    // One line of the log, read back from the end.
    Verdict take(QByteArrayView line, LoadedLog &loaded)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            return Verdict::Skipped;
        if (!splitCsv(line, m_fields)) {
            ++loaded.unreadable;
            return Verdict::Skipped;
        }
        if (m_fields.front() == logformat::timeColumn)
            return Verdict::Skipped; // a header line

        QByteArray rack;
        const std::optional<Row> row = parse(rack);
        if (!row) {
            ++loaded.unreadable;
            return Verdict::Skipped;
        }
        if (row->ms < clockSetMs)
            return Verdict::Skipped;
        if (row->ms < m_request.fromMs)
            return row->ms < m_request.fromMs - orderSlackMs ? Verdict::TooOld : Verdict::Skipped;
        if (row->ms >= m_request.untilMs)
            return Verdict::Skipped;
        if (!rack.isNull() && rack != m_rack) {
            ++loaded.otherRacks;
            return Verdict::Skipped;
        }
        m_rows.push_back(*row);
        return Verdict::Taken;
    }

    // The rows taken, oldest first, into samples.
    void fill(LoadedLog &loaded)
    {
        std::reverse(m_rows.begin(), m_rows.end());
        Samples &samples = loaded.samples;
        std::optional<Fan> fan;
        std::optional<QString> threshold;
        for (const Row &row : m_rows) {
            if (!threshold || *threshold != row.threshold) {
                samples.setThreshold(row.ms, row.threshold);
                threshold = row.threshold;
            }
            switch (row.kind) {
            case RowKind::Connected:
                samples.addLife(row.ms);
                break;
            case RowKind::Temperature:
                samples.addValue(Kind::Temperature, row.ms, row.value);
                break;
            case RowKind::Humidity:
                samples.addValue(Kind::Humidity, row.ms, row.value);
                break;
            }
            if (fan != row.fan) {
                samples.setFan(row.ms, row.fan);
                fan = row.fan;
            }
        }
        // Whoever wrote these rows has stopped: what comes next is a run of its own.
        samples.endRun();
        loaded.rows = qsizetype(m_rows.size());
    }

private:
    std::optional<Row> parse(QByteArray &rack) const
    {
        const QString previous = m_rows.empty() ? QString() : m_rows.back().threshold;
        const int count = int(m_fields.size());
        if (m_header && count == m_header->count)
            return parseRow(m_fields, *m_header, previous, rack);
        const Columns plain;
        if (count == plain.count)
            return parseRow(m_fields, plain, previous, rack);
        if (count == plain.count + 1 && !(m_header && m_header->rack >= 0)) {
            // A rack column where no header names one (rows of a newer writer in an older
            // file): it is the one field without which the rest is a plain row. The end and
            // the second place are tried first, where a writer would add it.
            for (int rackAt : {5, 1, 0, 2, 3, 4}) {
                std::vector<QByteArray> rest = m_fields;
                rest.erase(rest.begin() + rackAt);
                QByteArray unused;
                if (auto row = parseRow(rest, plain, previous, unused)) {
                    rack = m_fields[rackAt];
                    return row;
                }
            }
        }
        return std::nullopt;
    }

    const LogRequest &m_request;
    const QByteArray m_rack;
    const std::optional<Columns> m_header;
    std::vector<QByteArray> m_fields;
    std::vector<Row> m_rows; // newest first while reading
};

} // namespace

LoadedLog readReadingsLog(const LogRequest &request, const std::atomic_bool *cancel)
{
    LoadedLog loaded;
    QFile file(request.path);
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.error = file.errorString();
        return loaded;
    }

    std::optional<Columns> header;
    {
        const QByteArray first = file.readLine(64 * 1024);
        std::vector<QByteArray> names;
        if (splitCsv(first.trimmed(), names) && names.front() == logformat::timeColumn)
            header = columnsOfHeader(names);
    }

    RowReader reader(request, header);
    qint64 position = file.size();
    QByteArray carry;      // the end of a line whose start is in the block before
    bool lastBlock = true; // the first block read is the file's last
    bool skipping = false; // within a line too long to be a row, looking for its start
    while (true) {
        if (cancel && cancel->load()) {
            loaded.cancelled = true;
            return loaded;
        }
        const qint64 start = std::max<qint64>(0, position - blockSize);
        if (!file.seek(start)) {
            loaded.error = file.errorString();
            return loaded;
        }
        QByteArray block = file.read(position - start);
        if (block.size() != position - start) {
            loaded.error = file.errorString();
            return loaded;
        }
        position = start;

        qsizetype end = block.size();
        if (skipping) {
            const qsizetype lineEnd = block.lastIndexOf('\n');
            skipping = lineEnd < 0;
            end = lineEnd + 1;
        }
        block.truncate(end);
        block += carry;
        end = block.size();
        if (lastBlock) {
            // A last line without its line end is one being written, or torn by a crash.
            lastBlock = false;
            const qsizetype lineEnd = block.lastIndexOf('\n');
            const QByteArray headerStart = QByteArray(logformat::timeColumn) + ',';
            if (lineEnd + 1 < end && !(lineEnd < 0 && block.startsWith(headerStart))) {
                ++loaded.unreadable;
                end = lineEnd + 1;
            }
        }
        // Whole lines from the end of the block back; the piece before the block's first
        // line end waits for the block before it, unless the file starts here.
        bool tooOld = false;
        while (end > 0 && !tooOld) {
            const qsizetype lineStart = (end >= 2 ? block.lastIndexOf('\n', end - 2) : -1) + 1;
            if (lineStart == 0 && position > 0)
                break;
            // Every line here ends with its line end, which is left out.
            const QByteArrayView line(block.constData() + lineStart, end - 1 - lineStart);
            tooOld = reader.take(line, loaded) == RowReader::Verdict::TooOld;
            end = lineStart;
        }
        if (tooOld || position == 0)
            break;
        carry = block.left(end);
        if (carry.size() > maxLineLength) {
            ++loaded.unreadable;
            carry.clear();
            skipping = true;
        }
    }
    reader.fill(loaded);
    return loaded;
}

QString skippedSummary(const QString &path, const LoadedLog &loaded)
{
    if (loaded.otherRacks == 0 && loaded.unreadable == 0)
        return QString();
    return QStringLiteral("readings log %1: %2 rows of other racks and %3 rows that "
                          "do not parse skipped, %4 rows of the last 24 hours loaded")
        .arg(path)
        .arg(loaded.otherRacks)
        .arg(loaded.unreadable)
        .arg(loaded.rows);
}

} // namespace history
