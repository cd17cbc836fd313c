#include "ReportStream.h"

#include "platform/TickCount.h"

namespace protocol {
namespace {

constexpr qsizetype maxDigits = 3;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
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
    }
    if (bytes.isEmpty())
        return readings;

    // The rest of a report given up for lost is not a report of its own.
    if (m_skippingToLineFeed) {
        const qsizetype lineFeed = bytes.indexOf('\n');
        if (lineFeed < 0)
            return readings;
        bytes = bytes.sliced(lineFeed + 1);
        m_skippingToLineFeed = false;
    }

    const QByteArray stream = m_pending + bytes.toByteArray();
    m_pending.clear();
    qsizetype start = 0;
    for (qsizetype end = stream.indexOf('\n'); end >= 0; end = stream.indexOf('\n', start)) {
        readings.push_back(decodeReply(QByteArrayView(stream).sliced(start, end + 1 - start)));
        start = end + 1;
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
