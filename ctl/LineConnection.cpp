/*
 * Exchanges JSON objects, one per line, over a Unix socket, with a time limit on reading. next()
 * answers from the bytes already buffered and polls the socket only when they hold no complete
 * line. Lines that came in before the peer closed are therefore still handed out after the socket
 * is gone.
 */
#include "LineConnection.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <cerrno>
#include <poll.h>

namespace ctl {
namespace {

constexpr int connectMs = 5000;

} // namespace

bool LineConnection::connectTo(const QByteArray &path, QString &error)
{
    m_socket = platform::unix_socket::connectTo(path, connectMs, error);
    return m_socket.isValid();
}

std::optional<QJsonObject> LineConnection::next(int milliseconds, QByteArray *raw)
{
    m_timedOut = false;
    // One deadline covers the whole call: skipped lines and interrupted polls use up the same time
    // instead of starting it again.
    QDeadlineTimer deadline(milliseconds < 0 ? QDeadlineTimer::Forever
                                             : QDeadlineTimer(milliseconds));
    for (;;) {
        const qsizetype end = m_in.indexOf('\n', m_searched);
        // Bytes searched in vain are not searched again; once a line is taken, what follows it is
        // unsearched, so the next search starts at 0.
        m_searched = end >= 0 ? 0 : m_in.size();
        if (end >= 0) {
            const QByteArray line = m_in.left(end);
            m_in.remove(0, end + 1);
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (!document.isObject())
                continue;
            if (raw)
                *raw = line;
            return document.object();
        }
        if (!m_socket.isValid())
            return std::nullopt;
        // No line end was found above, so the whole buffer is one unfinished line here.
        if (m_in.size() > longestLine) {
            m_socket.reset();
            m_in.clear();
            m_searched = 0;
            m_overlong = true;
            return std::nullopt;
        }
        pollfd wait{m_socket.get(), POLLIN, 0};
        const int remaining = deadline.isForever() ? -1 : int(deadline.remainingTime());
        const int ready = ::poll(&wait, 1, remaining);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            m_timedOut = true;
            return std::nullopt;
        }
        if (ready < 0 || platform::unix_socket::receiveInto(m_socket.get(), m_in) ==
                             platform::unix_socket::Received::Ended)
            m_socket.reset(); // what is left in the buffer, then the end
    }
}

bool LineConnection::send(const QJsonObject &line)
{
    // Compact JSON escapes line breaks inside strings, so the one added here is the only one.
    return platform::unix_socket::sendAll(
        m_socket.get(), QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace ctl
