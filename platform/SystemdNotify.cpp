#include "SystemdNotify.h"

#include <climits>
#include <systemd/sd-daemon.h>

namespace platform {

SystemdNotify::SystemdNotify(QObject *parent)
    : QObject(parent)
{
    m_watchdog.setTimerType(Qt::PreciseTimer);
    // What is held goes first. A keep-alive that cannot go is not held: the next one says
    // the same.
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        flush();
        m_socket.send("WATCHDOG=1");
    });
    m_statusDue.setSingleShot(true);
    connect(&m_statusDue, &QTimer::timeout, this, &SystemdNotify::flush);
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMs);
    connect(&m_retry, &QTimer::timeout, this, &SystemdNotify::flush);
}

SystemdNotify::~SystemdNotify()
{
    sendHeld(Limit::Ignored);
}

void SystemdNotify::ready()
{
    m_readyHeld = true;
    flush();
}

void SystemdNotify::status(const QString &text)
{
    // Outside systemd nothing is held: a status that goes nowhere wakes no timer.
    if (m_lastStatus == text || !m_socket.enabled())
        return;
    holdStatus(text);
    flush();
}

void SystemdNotify::stopping(const QString &text)
{
    m_watchdog.stop();
    holdStatus(text);
    m_stoppingHeld = true;
    if (!sendHeld(Limit::Ignored))
        m_retry.start();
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

void SystemdNotify::holdStatus(const QString &text)
{
    m_lastStatus = text;
    // One line: a line feed would start another assignment of the protocol.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_statusHeld = "STATUS=" + line.toUtf8();
}

bool SystemdNotify::sendHeld(Limit limit)
{
    if (m_readyHeld) {
        if (!deliver("READY=1"))
            return false;
        m_readyHeld = false;
    }
    if (m_statusHeld) {
        const qint64 wait = limit == Limit::Ignored || m_stoppingHeld || !m_sinceStatus.isValid()
                                ? 0
                                : statusIntervalMs - m_sinceStatus.elapsed();
        if (wait > 0) {
            // Nothing is ever held behind a status but STOPPING, which lifts the limit.
            m_statusDue.start(int(wait));
            return true;
        }
        if (!deliver(*m_statusHeld))
            return false;
        m_statusHeld.reset();
        m_sinceStatus.start();
    }
    if (m_stoppingHeld) {
        if (!deliver("STOPPING=1"))
            return false;
        m_stoppingHeld = false;
    }
    return true;
}

void SystemdNotify::flush()
{
    if (!sendHeld(Limit::Kept))
        m_retry.start();
}

bool SystemdNotify::deliver(const QByteArray &message) const
{
    return m_socket.send(message) != NotifyDatagram::Sent::WouldBlock;
}

} // namespace platform
