#pragma once

#include "platform/EpollSet.h"
#include "platform/UnixSocket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>

namespace service {

// One connection to the service's socket: lines in, lines out, never blocking. What waits to
// be sent is bounded: a client that stops reading is dropped, so that it never holds up the
// rack or grows the service. The socket is watched in the server's set, under the client's
// key: for input while the client is read, and for room to write only while output waits.
class SocketClient : public QObject
{
    Q_OBJECT

public:
    // The longest line a client may send.
    static constexpr int longestLine = 4096;
    // What may wait for a client, in our buffer and the kernel's queue, before it is dropped.
    static constexpr int mostWaiting = 64 * 1024;
    // The kernel's send buffer asked for each client (it doubles it).
    static constexpr int sendBuffer = 8 * 1024;
    // Commands a client may send in a burst, and how many more each second.
    static constexpr int commandBurst = 20;
    static constexpr int commandsPerSecond = 10;

    // Closed at once (isClosed) when the set cannot watch the socket.
    SocketClient(platform::UniqueFd socket, const platform::PeerCredentials &peer, bool mayControl,
                 platform::EpollSet &watched, std::uint64_t key, QObject *parent = nullptr);
    ~SocketClient() override;

    std::uint64_t key() const { return m_key; }
    // What the set reported for the socket (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR).
    void ready(std::uint32_t events);

    const platform::PeerCredentials &peer() const { return m_peer; }
    bool mayControl() const { return m_mayControl; }
    // "uid 1000 (alice)"
    QString who() const;

    // Queues one line (its LF added) and sends what it can now.
    void send(const QByteArray &line);
    // Sends lines that end in LF each, the same for many clients: with nothing waiting for
    // this client, straight from them, and only what the kernel does not take now is copied.
    void sendLines(const QByteArray &lines);
    // Sends what it can of what is queued, then closes: for the last line to a client.
    void sendAndClose(const QByteArray &line);
    // Takes one command from the client's allowance; false when it has none left.
    bool takeCommand();
    bool isClosed() const { return !m_socket.isValid(); }

    // Refusals of this client not yet logged, for one warning per client.
    int refused = 0;

Q_SIGNALS:
    void lineReceived(const QByteArray &line);
    // A line longer than longestLine came; nothing more is read.
    void lineTooLong();
    // The connection has ended, with why when the service ended it ("not reading").
    void closed(const QString &why);

private:
    void readable();
    // Sends from data as much as the kernel takes now; what it took, or -1 once closed.
    qsizetype write(const char *data, qsizetype size);
    void flush();
    // Drops a client whose output outgrows mostWaiting; keeps the set's watch in step.
    void afterSending();
    void watch();
    void stopReading();
    void close(const QString &why);

    platform::UniqueFd m_socket;
    platform::PeerCredentials m_peer;
    bool m_mayControl;
    platform::EpollSet &m_watched;
    const std::uint64_t m_key;
    bool m_reading = true;
    bool m_watchingOutput = false;
    QByteArray m_in;
    QByteArray m_out;
    double m_allowance = commandBurst;
    QElapsedTimer m_allowanceTime;
};

} // namespace service
