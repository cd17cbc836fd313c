#pragma once

#include "platform/DeviceIdentity.h"
#include "platform/JournalLog.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

namespace monitor {
class RackMonitor;
}

namespace service {

// The monitor's role for a service that nobody watches: it never gives up on the line. After
// the controller's silence (the watchdog) it sends the start command again every 3 seconds
// while the device is open; when the device has gone (unplugged, its link removed), it closes
// it and tries to open the path again every 2 seconds, then starts afresh with no fan
// decision. A device that cannot be opened at start is waited for the same way. A
// pseudo-terminal that has gone is not looked for again at the same place (see
// platform::mayReopen): the next one to get its number is another program's.
class LineKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr int reopenMs = 2000;

    LineKeeper(monitor::RackMonitor &monitor, const platform::JournalLog &log,
               const QByteArray &devicePath, QObject *parent = nullptr);

    // Opens the device and starts monitoring, or begins waiting for it.
    void start();
    // No more attempts: the monitor is ending.
    void stop();
    // The monitor's role when the controller has been silent: ask again, or, when the device
    // has gone, wait for it.
    void controllerSilent();

    // Whether the device is open (else it is being waited for), and why the last open failed.
    bool deviceOpen() const { return !m_waiting; }
    bool everOpened() const { return m_everOpened; }
    QString waitReason() const { return m_waitReason; }
    QByteArray devicePath() const { return m_devicePath; }

Q_SIGNALS:
    void deviceChanged();

private:
    // ended: the line has ended for good (hung up, or its path leads elsewhere), not merely
    // stopped taking bytes.
    void deviceGone(bool ended);
    void tryOpen();
    // Says once for each new reason that the device is waited for.
    void waitFor(const QString &reason);

    monitor::RackMonitor &m_monitor;
    const platform::JournalLog &m_log;
    QByteArray m_devicePath;
    QTimer m_reopen;
    bool m_waiting = false;
    bool m_stopped = false;
    bool m_everOpened = false;
    platform::LineOrigin m_origin; // of the line last opened
    bool m_lineEnded = false;      // the line last opened has ended for good
    QString m_waitReason;
};

} // namespace service
