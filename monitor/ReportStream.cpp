#include "ReportStream.h"

#include "platform/TickCount.h"

namespace protocol {
namespace {

constexpr qsizetype maxDigits = 3;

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
// not come yet.
qsizetype reportEnd(QByteArrayView stream, qsizetype start)
{
    qsizetype after = start;
    while (after < stream.size() && after - start < maxDigits && isDigit(stream[after]))
        ++after;
    if (after > start && after < stream.size() && stream[after] == '\n')
        return after + 1 < stream.size() ? after + 1 : -1;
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
        m_pending.clear();
        m_skippingToLineFeed = true;
        m_skippingSince = nowMs;
    }
    // A controller whose reports end with no line feed (CR CR) sends none to wait for.
    if (m_skippingToLineFeed && nowMs - m_skippingSince > fragmentLifetimeMs)
        m_skippingToLineFeed = false;
    if (bytes.isEmpty())
        return readings;

    // The rest of a report given up for lost is not a report of its own.
    if (m_skippingToLineFeed) {
        const qsizetype lineFeed = bytes.indexOf('\n');
        if (lineFeed < 0)
            return readings;
        bytes = bytes.sliced(lineFeed + 1);
        m_skippingToLineFeed = false;
        m_afterNoiseLineFeed = true;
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
