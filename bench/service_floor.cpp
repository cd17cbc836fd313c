// The service's floor: the least a Qt Core program can do for the service's work, to measure
// rack-monitord against. A bare QCoreApplication with the monitor's four precise timers (two
// 50 ms command timers, one of them running and switched at the threshold as the monitor
// switches them, the 200 ms poll, the 3000 ms watchdog), reading
// and writing COM1 through the same serial layer and telling systemd it is ready through the
// same library, so that it loads what the service loads, on the service's event dispatcher
// (Qt's own UNIX one). Sends "a" at the start and ends
// when the watchdog runs out, or on SIGTERM.
#include "FloorTimers.h"
#include "platform/SystemdNotify.h"

#include <QCoreApplication>
#include <csignal>

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    // The service's event dispatcher, chosen as the service chooses it.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    platform::SystemdNotify notify;

    platform::SerialHandle line;
    if (!line.open(QStringLiteral("COM1")))
        return 1;
    line.write("a");

    FloorTimers timers(line);
    QByteArray pending;
    int last = -1;
    QObject::connect(&timers.poll, &QTimer::timeout, [&] {
        pending += line.read(line.queuedInput());
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            last = pending.left(end).trimmed().toInt();
            pending.remove(0, end + 1);
            timers.watchdog.start();
            timers.follow(last);
        }
    });
    timers.start();
    notify.ready();
    const int status = application.exec();
    return last >= 0 ? status : 1;
}
