#include "ReportStream.h"

#include "platform/TickCount.h"

#include <algorithm>

namespace protocol {
namespace {

constexpr qsizetype maxDigits = 3;
// The longest report: its digits and the two characters after them.
constexpr qsizetype maxReportBytes = maxDigits + 2;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// What may follow a line feed within a report's ending. Nothing else is taken as the rest of
// noise's ending: a sign or a letter may be what makes the digits after it no report.
bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// One to three digits, then at most one more character (of any kind, a digit too): the start
// of a report whose end is yet to come.
bool canBeStartOfReport(QByteArrayView tail)
{
    qsizetype digits = 0;
    while (digits < tail.size() && digits < maxDigits && isDigit(tail[digits]))
        ++digits;
    return digits >= 1 && tail.size() <= digits + 1;
}

// The index of the last character of the report that starts at start, or -1 when its end has
// not come yet. A line feed straight after the digits is the first of the two characters, unless
// a digit follows it: that begins the next report, and this one lost a character.
qsizetype reportEnd(QByteArrayView stream, qsizetype start)
{
    qsizetype after = start;
    while (after < stream.size() && after - start < maxDigits && isDigit(stream[after]))
        ++after;
    if (after > start && after < stream.size() && stream[after] == '\n') {
        if (after + 1 == stream.size())
            return -1;
        return isDigit(stream[after + 1]) ? after : after + 1;
    }
    return stream.indexOf('\n', start);
}

} // namespace

std::vector<Reading> ReportStream::take(QByteArrayView bytes)
{
    return take(bytes, platform::tickCount());
}

std::vector<Reading> ReportStream::take(QByteArrayView bytes, std::uint32_t nowMs)
{
    std::vector<Reading> readings;
    // Unsigned difference: right across the wrap of the tick count.
    if (!m_pending.isEmpty() && nowMs - m_lastByteAt > fragmentLifetimeMs) {
        readings.push_back(Reading{});
        // The rest of the lost report goes with it: all that may follow a line feed already
        // kept is a CR or LF; otherwise up to its line feed, and never more than a report's
        // length, since reports that end with two other characters (CR CR) have none.
        if (m_pending.endsWith('\n'))
            m_afterNoiseLineFeed = true;
        else
            m_skipBytes = maxReportBytes - m_pending.size();
        m_pending.clear();
    }
    if (bytes.isEmpty())
        return readings;

    // The rest of a report given up for lost is not a report of its own.
    if (m_skipBytes > 0) {
        const qsizetype lineFeed = bytes.first(std::min(bytes.size(), m_skipBytes)).indexOf('\n');
        const qsizetype dropped =
            lineFeed >= 0 ? lineFeed + 1 : std::min(bytes.size(), m_skipBytes);
        bytes = bytes.sliced(dropped);
        m_skipBytes = lineFeed >= 0 ? 0 : m_skipBytes - dropped;
        m_afterNoiseLineFeed = lineFeed >= 0;
        if (bytes.isEmpty())
            return readings;
    }
    if (m_afterNoiseLineFeed && !bytes.isEmpty()) {
        if (isLineEnd(bytes.front()))
            bytes = bytes.sliced(1);
        m_afterNoiseLineFeed = false;
    }

    const QByteArray stream = m_pending + bytes.toByteArray();
    m_pending.clear();
    qsizetype start = 0;
    for (qsizetype end = reportEnd(stream, start); end >= 0; end = reportEnd(stream, start)) {
        const Reading reading = decodeReply(QByteArrayView(stream).sliced(start, end + 1 - start));
        readings.push_back(reading);
        start = end + 1;
        if (reading.kind != ReadingKind::NoReading)
            continue;
        if (start == stream.size())
            m_afterNoiseLineFeed = true;
        else if (isLineEnd(stream[start]))
            ++start;
    }

    const QByteArrayView tail = QByteArrayView(stream).sliced(start);
    if (canBeStartOfReport(tail)) {
        m_pending = tail.toByteArray();
        m_lastByteAt = nowMs;
    } else if (!tail.isEmpty()) {
        readings.push_back(decodeReply(tail));
    }
    return readings;
}

} // namespace protocol
