#pragma once

#include "platform/UnixSocket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

namespace service {

// One connection to the service's socket: lines in, lines out, never blocking. What waits to
// be sent is bounded: a client that stops reading is dropped, so that it never holds up the
// rack or grows the service.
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

    SocketClient(platform::UniqueFd socket, const platform::PeerCredentials &peer, bool mayControl,
                 QObject *parent = nullptr);
    ~SocketClient() override;

    const platform::PeerCredentials &peer() const { return m_peer; }
    bool mayControl() const { return m_mayControl; }
    // "uid 1000 (alice)"
    QString who() const;

    // Queues one line (its LF added) and sends what it can now.
    void send(const QByteArray &line);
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
    void flush();
    void stopReading();
    void close(const QString &why);

    platform::UniqueFd m_socket;
    platform::PeerCredentials m_peer;
    bool m_mayControl;
    QSocketNotifier m_readNotifier;
    QSocketNotifier m_writeNotifier;
    QByteArray m_in;
    QByteArray m_out;
    double m_allowance = commandBurst;
    QElapsedTimer m_allowanceTime;
};

} // namespace service
