/*
 * Carries lines over one non-blocking socket, with a buffer for each direction. Input goes from
 * ready through readable, which cuts it at LF and emits each line; output is offered to the kernel
 * at once, and what it does not take waits in m_out until EPOLLOUT brings ready back to flush.
 * Once connected, the client ends through close, which emits closed once and turns later sends
 * into no-ops. A slot may close the client while it is still at work here, so the code asks
 * isClosed again after emitting or sending.
 */
#include "SocketClient.h"

#include <algorithm>
#include <cerrno>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace service {

SocketClient::SocketClient(platform::UniqueFd socket, const platform::PeerCredentials &peer,
                           bool mayControl, platform::EpollSet &watched, std::uint64_t key,
                           QObject *parent)
    : QObject(parent)
    , m_socket(std::move(socket))
    , m_peer(peer)
    , m_mayControl(mayControl)
    , m_watched(watched)
    , m_key(key)
{
    platform::unix_socket::setSendBuffer(m_socket.get(), sendBuffer);
    // The socket is dropped without the closed signal, since nobody can be connected yet: the
    // creator has to ask isClosed.
    if (!m_watched.add(m_socket.get(), m_key, true, false))
        m_socket.reset();
    m_allowanceTime.start();
}

SocketClient::~SocketClient()
{
    if (!isClosed())
        m_watched.remove(m_socket.get());
}

void SocketClient::ready(std::uint32_t events)
{
    if (isClosed())
        return;
    // epoll reports EPOLLHUP and EPOLLERR even when they were not asked for, so they arrive for a
    // client that is no longer read too.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        // A client no longer read that hangs up or fails is done with.
        if (!m_reading) {
            close(QString());
            return;
        }
        readable();
    }
    if (!isClosed() && (events & EPOLLOUT))
        flush();
}

QString SocketClient::who() const
{
    QString name;
    // The name is the system's for the kernel's uid, never one the client sent.
    if (const passwd *entry = ::getpwuid(m_peer.uid))
        name = QString::fromLocal8Bit(entry->pw_name);
    return name.isEmpty() ? QStringLiteral("uid %1").arg(m_peer.uid)
                          : QStringLiteral("uid %1 (%2)").arg(m_peer.uid).arg(name);
}

bool SocketClient::takeCommand()
{
    // The allowance refills with the time since the last call, up to the burst. After 500 ms an
    // empty one holds 500 * 10 / 1000 = 5 commands; fractions add up, so calls 50 ms apart gain
    // half a command each.
    m_allowance = std::min<double>(commandBurst, m_allowance + m_allowanceTime.restart() *
                                                                   commandsPerSecond / 1000.0);
    if (m_allowance < 1)
        return false;
    m_allowance -= 1;
    return true;
}

void SocketClient::send(const QByteArray &line)
{
    if (isClosed())
        return;
    m_out += line;
    m_out += '\n';
    flush();
    afterSending();
}

void SocketClient::sendLines(const QByteArray &lines)
{
    if (isClosed())
        return;
    // Earlier output must leave first, so new lines join the queue behind it; sending them
    // directly would put them in the middle of a line.
    if (!m_out.isEmpty()) {
        m_out += lines;
        flush();
    } else {
        const qsizetype sent = write(lines.constData(), lines.size());
        if (sent < 0)
            return;
        if (sent < lines.size())
            m_out.append(lines.constData() + sent, lines.size() - sent);
        watch();
    }
    afterSending();
}

void SocketClient::afterSending()
{
    // With nothing left in our buffer, the kernel's queue alone (bounded by the send buffer)
    // is far below the limit: no need to ask it.
    if (isClosed() || m_out.isEmpty())
        return;
    // With 60 KiB here and 5 KiB in the kernel, the sum of 65 KiB passes the 64 KiB limit and the
    // client goes.
    if (m_out.size() + platform::unix_socket::queuedToSend(m_socket.get()) > mostWaiting)
        close(QStringLiteral("it does not read what is sent"));
}

void SocketClient::sendAndClose(const QByteArray &line)
{
    send(line);
    // Whatever the kernel has not taken is discarded here. If send already closed the client, this
    // does nothing and the first reason stands.
    close(QString());
}

qsizetype SocketClient::write(const char *data, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE would by
        // default end the whole service.
        const ssize_t sent = ::send(m_socket.get(), data + done, std::size_t(size - done),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            done += sent;
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            close(QString());
            return -1;
        }
    }
    return done;
}

void SocketClient::flush()
{
    if (m_out.isEmpty() || isClosed())
        return;
    const qsizetype sent = write(m_out.constData(), m_out.size());
    if (sent < 0)
        return;
    m_out.remove(0, sent);
    watch();
}

void SocketClient::watch()
{
    const bool output = !m_out.isEmpty();
    if (isClosed() || output == m_watchingOutput)
        return;
    // The flag follows only a change that succeeded, so the next call tries a failed one again.
    if (m_watched.change(m_socket.get(), m_key, m_reading, output))
        m_watchingOutput = output;
}

void SocketClient::readable()
{
    // A bounded share per wake-up: a client that floods is read on the loop's next turns, with
    // the timers' work between.
    using platform::unix_socket::Received;
    for (int chunks = 0; chunks < 8; ++chunks) {
        const Received got = platform::unix_socket::receiveInto(m_socket.get(), m_in);
        if (got == Received::Nothing)
            break;
        if (got == Received::Ended) {
            close(QString());
            return;
        }
        // Whole lines are emitted and the rest stays for the next chunk: "ab\ncd" emits "ab",
        // leaves start at 3 and keeps "cd".
        qsizetype start = 0;
        for (qsizetype end; (end = m_in.indexOf('\n', start)) >= 0 && !isClosed();
             start = end + 1) {
            if (end - start > longestLine) {
                stopReading();
                return;
            }
            Q_EMIT lineReceived(m_in.mid(start, end - start));
        }
        if (isClosed())
            return;
        m_in.remove(0, start);
        // A tail this long can no longer become a permitted line, so reading stops without waiting
        // for its LF; this also bounds m_in.
        if (m_in.size() > longestLine) {
            stopReading();
            return;
        }
    }
}

void SocketClient::stopReading()
{
    m_in.clear();
    m_reading = false;
    m_watched.change(m_socket.get(), m_key, false, m_watchingOutput);
    Q_EMIT lineTooLong();
}

void SocketClient::close(const QString &why)
{
    if (isClosed())
        return;
    // The descriptor leaves the set while it is still valid. The signal comes last, so that its
    // slots find the client already closed.
    m_watched.remove(m_socket.get());
    m_socket.reset();
    m_out.clear();
    Q_EMIT closed(why);
}

} // namespace service
