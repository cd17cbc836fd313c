#include "SystemdNotify.h"

#include <climits>
#include <systemd/sd-daemon.h>

namespace platform {

SystemdNotify::SystemdNotify(QObject *parent)
    : QObject(parent)
{
    m_watchdog.setTimerType(Qt::PreciseTimer);
    connect(&m_watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
}

void SystemdNotify::ready()
{
    send("READY=1");
}

void SystemdNotify::status(const QString &text)
{
    if (m_statusSent && text == m_status)
        return;
    m_status = text;
    m_statusSent = true;
    // One line: a line feed would start another assignment of the protocol.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    send("STATUS=" + line.toUtf8());
}

void SystemdNotify::stopping()
{
    m_watchdog.stop();
    send("STOPPING=1");
}

void SystemdNotify::startWatchdog()
{
    const auto usec = watchdogIntervalUsec();
    if (!usec)
        return;
    m_watchdog.start(int(qMax<qint64>(1, *usec / 2000)));
}

std::optional<qint64> SystemdNotify::watchdogIntervalUsec()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::nullopt;
    return qint64(qMin<uint64_t>(usec, uint64_t(INT_MAX) * 1000));
}

void SystemdNotify::send(const QByteArray &state)
{
    sd_notify(0, state.constData());
}

} // namespace platform
