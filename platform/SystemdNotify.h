#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

namespace platform {

// Tells systemd how a service stands, through sd_notify: ready, a status in a few words, the
// watchdog's keep-alive, stopping. Outside systemd (no NOTIFY_SOCKET) every call does nothing.
class SystemdNotify : public QObject
{
    Q_OBJECT

public:
    explicit SystemdNotify(QObject *parent = nullptr);

    // READY=1: the configuration is valid and the event loop runs.
    void ready();
    // STATUS=text, sent only when it differs from the last one.
    void status(const QString &text);
    // STOPPING=1: the service has begun to stop.
    void stopping();
    // When systemd asks for keep-alives (WATCHDOG_USEC for this process), WATCHDOG=1 from the
    // event loop at half the interval asked, so that a loop that hangs is restarted.
    void startWatchdog();

    // The keep-alive interval systemd asks of this process, if it asks for one.
    static std::optional<qint64> watchdogIntervalUsec();

private:
    void send(const QByteArray &state);

    QString m_status;
    bool m_statusSent = false;
    QTimer m_watchdog;
};

} // namespace platform
