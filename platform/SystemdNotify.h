#pragma once

#include "NotifyDatagram.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

namespace platform {

// Tells systemd how a service stands over the notify socket: ready, a status in a few words,
// the watchdog's keep-alive, stopping. No call ever waits on the manager: a message that cannot
// go at once is dropped, except READY, STOPPING and the latest STATUS, which are held and tried
// again from the event loop, always in that order. Outside systemd (no NOTIFY_SOCKET) every
// call does nothing.
class SystemdNotify : public QObject
{
    Q_OBJECT

public:
    static constexpr int statusIntervalMs = 1000; // between two STATUS messages, at least
    static constexpr int retryMs = 200;           // between tries of what is held

    explicit SystemdNotify(QObject *parent = nullptr);
    // One last try of what is still held, without waiting.
    ~SystemdNotify() override;

    // READY=1: the configuration is valid and the event loop runs.
    void ready();
    // STATUS=text, when it differs from the last one asked for. At most one a second goes
    // out; the latest text always does, when the second is over.
    void status(const QString &text);
    // STATUS=text at once, then STOPPING=1: the service has begun to stop.
    void stopping(const QString &text);
    // When systemd asks for keep-alives (WATCHDOG_USEC for this process), WATCHDOG=1 from the
    // event loop at half the interval asked, so that a loop that hangs is restarted.
    void startWatchdog();

    // Whether a manager listens: outside systemd a status need not even be worded.
    bool enabled() const { return m_socket.enabled(); }

    // The keep-alive interval systemd asks of this process, if it asks for one.
    static std::optional<qint64> watchdogIntervalUsec();

private:
    enum class Limit { Kept, Ignored };

    void holdStatus(const QString &text);
    // Sends what is held, in order, until one cannot go; false when something is still held.
    bool sendHeld(Limit limit);
    void flush();
    // Whether the message is done with: sent, or refused for good (no manager there).
    bool deliver(const QByteArray &message) const;

    NotifyDatagram m_socket;
    bool m_readyHeld = false;
    std::optional<QByteArray> m_statusHeld;
    bool m_stoppingHeld = false;
    std::optional<QString> m_lastStatus;
    QElapsedTimer m_sinceStatus;
    QTimer m_statusDue;
    QTimer m_retry;
    QTimer m_watchdog;
};

} // namespace platform
