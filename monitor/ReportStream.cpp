#include "ReportStream.h"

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
    std::vector<Reading> readings;
    if (bytes.isEmpty()) {
        if (!m_pending.isEmpty())
            readings.push_back(decodeReply(m_pending));
        m_pending.clear();
        return readings;
    }

    const QByteArray stream = m_pending + bytes.toByteArray();
    m_pending.clear();
    qsizetype start = 0;
    for (qsizetype end = stream.indexOf('\n'); end >= 0; end = stream.indexOf('\n', start)) {
        readings.push_back(decodeReply(QByteArrayView(stream).sliced(start, end + 1 - start)));
        start = end + 1;
    }

    const QByteArrayView tail = QByteArrayView(stream).sliced(start);
    if (canBeStartOfReport(tail))
        m_pending = tail.toByteArray();
    else if (!tail.isEmpty())
        readings.push_back(decodeReply(tail));
    return readings;
}

} // namespace protocol
