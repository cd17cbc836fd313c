#include "SocketClient.h"

#include <algorithm>
#include <cerrno>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace service {

SocketClient::SocketClient(platform::UniqueFd socket, const platform::PeerCredentials &peer,
                           bool mayControl, QObject *parent)
    : QObject(parent)
    , m_socket(std::move(socket))
    , m_peer(peer)
    , m_mayControl(mayControl)
    , m_readNotifier(m_socket.get(), QSocketNotifier::Read)
    , m_writeNotifier(m_socket.get(), QSocketNotifier::Write)
{
    platform::unix_socket::setSendBuffer(m_socket.get(), sendBuffer);
    m_writeNotifier.setEnabled(false);
    connect(&m_readNotifier, &QSocketNotifier::activated, this, &SocketClient::readable);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &SocketClient::flush);
    m_allowanceTime.start();
}

SocketClient::~SocketClient()
{
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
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
    // With nothing left in our buffer, the kernel's queue alone (bounded by the send buffer)
    // is far below the limit: no need to ask it.
    if (isClosed() || m_out.isEmpty())
        return;
    if (m_out.size() + platform::unix_socket::queuedToSend(m_socket.get()) > mostWaiting)
        close(QStringLiteral("it does not read what is sent"));
}

void SocketClient::sendAndClose(const QByteArray &line)
{
    send(line);
    close(QString());
}

void SocketClient::flush()
{
    while (!m_out.isEmpty() && !isClosed()) {
        const ssize_t sent = ::send(m_socket.get(), m_out.constData(), std::size_t(m_out.size()),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            m_out.remove(0, sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            close(QString());
            return;
        }
    }
    if (!isClosed())
        m_writeNotifier.setEnabled(!m_out.isEmpty());
}

void SocketClient::readable()
{
    // A bounded share per wake-up: a client that floods is read on the loop's next turns, with
    // the timers' work between.
    char chunk[8192];
    for (int chunks = 0; chunks < 8; ++chunks) {
        const ssize_t got = ::recv(m_socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got <= 0) {
            close(QString());
            return;
        }
        m_in.append(chunk, got);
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
        if (m_in.size() > longestLine) {
            stopReading();
            return;
        }
    }
}

void SocketClient::stopReading()
{
    m_in.clear();
    m_readNotifier.setEnabled(false);
    Q_EMIT lineTooLong();
}

void SocketClient::close(const QString &why)
{
    if (isClosed())
        return;
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    m_socket.reset();
    m_out.clear();
    Q_EMIT closed(why);
}

} // namespace service
