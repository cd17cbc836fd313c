#include "LineKeeper.h"

#include "monitor/RackMonitor.h"

namespace service {

LineKeeper::LineKeeper(monitor::RackMonitor &monitor, const platform::JournalLog &log,
                       const QByteArray &devicePath, QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_log(log)
    , m_devicePath(devicePath)
{
    m_reopen.setInterval(reopenMs);
    m_reopen.setTimerType(Qt::PreciseTimer);
    connect(&m_reopen, &QTimer::timeout, this, &LineKeeper::tryOpen);
}

void LineKeeper::start()
{
    tryOpen();
    if (m_waiting)
        m_reopen.start();
}

void LineKeeper::stop()
{
    m_stopped = true;
    m_reopen.stop();
}

void LineKeeper::controllerSilent()
{
    if (m_stopped || m_monitor.isFinished())
        return;
    const TQCCom32 &port = m_monitor.port();
    if (!port.opened() || !platform::pathNamesOpenDevice(m_devicePath, port.handle().fd())) {
        deviceGone(true);
        return;
    }
    // The controller may only have missed the start command: ask again, and give it the
    // watchdog's time once more. The fan commands go on with the last decision.
    if (!m_monitor.askAgain())
        deviceGone(platform::hungUp(port.handle().fd()));
}

void LineKeeper::deviceGone(bool ended)
{
    m_lineEnded = ended;
    m_log.warning(QStringLiteral("%1 has gone; trying to open it again every %2 s")
                      .arg(QString::fromLocal8Bit(m_devicePath))
                      .arg(reopenMs / 1000));
    // Nothing uses the port while it is closed: every use would try to open it.
    m_monitor.suspendLine();
    m_waiting = true;
    m_waitReason = QStringLiteral("no such device");
    m_reopen.start();
    Q_EMIT deviceChanged();
}

void LineKeeper::tryOpen()
{
    if (m_stopped || m_monitor.isFinished())
        return;
    if (m_everOpened && m_lineEnded && !platform::mayReopen(m_origin, m_devicePath)) {
        waitFor(m_origin.viaLink
                    ? QStringLiteral("the pseudo-terminal it led to has gone; waiting for the "
                                     "link to be made anew")
                    : QStringLiteral("a pseudo-terminal that has gone does not come back; its "
                                     "number goes to another program's terminal"));
        return;
    }
    if (!m_monitor.open()) {
        waitFor(m_monitor.port().handle().lastFailure().reason);
        return;
    }
    m_reopen.stop();
    m_origin = platform::lineOrigin(m_devicePath, m_monitor.port().handle().fd());
    const bool reopened = m_everOpened;
    m_everOpened = true;
    m_waiting = false;
    m_waitReason.clear();
    m_log.info(QStringLiteral("%1 open%2")
                   .arg(QString::fromLocal8Bit(m_devicePath),
                        reopened ? QStringLiteral(" again") : QString()));
    // A fresh start on the line just opened: the start command, the poll and the watchdog; no
    // fan command until a temperature decides one.
    m_monitor.restartOnOpenLine();
    Q_EMIT deviceChanged();
}

void LineKeeper::waitFor(const QString &reason)
{
    if (m_waiting && reason == m_waitReason)
        return;
    m_log.warning(
        QStringLiteral("waiting for %1: %2").arg(QString::fromLocal8Bit(m_devicePath), reason));
    m_waiting = true;
    m_waitReason = reason;
    Q_EMIT deviceChanged();
}

} // namespace service
