// The service's floor: the least a Qt Core program can do for the service's work, to measure
// rack-monitord against. A bare QCoreApplication with the monitor's four precise timers (two
// 50 ms command timers, one of them running, the 200 ms poll, the 3000 ms watchdog), reading
// and writing COM1 through the same serial layer and telling systemd it is ready through the
// same library, so that it loads what the service loads. Sends "a" at the start and ends
// when the watchdog runs out, or on SIGTERM.
#include "platform/SerialDevice.h"
#include "platform/SystemdNotify.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    platform::SystemdNotify notify;

    platform::SerialHandle line;
    if (!line.open(QStringLiteral("COM1")))
        return 1;
    line.write("a");

    QTimer fanOn, fanOff, poll, watchdog;
    const struct
    {
        QTimer *timer;
        int interval;
    } timers[] = {{&fanOn, 50}, {&fanOff, 50}, {&poll, 200}, {&watchdog, 3000}};
    for (const auto &entry : timers) {
        entry.timer->setTimerType(Qt::PreciseTimer);
        entry.timer->setInterval(entry.interval);
    }
    QObject::connect(&fanOff, &QTimer::timeout, [&line] { line.write("f"); });
    QObject::connect(&fanOn, &QTimer::timeout, [&line] { line.write("o"); });
    QByteArray pending;
    int last = -1;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        pending += line.read(line.queuedInput());
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            last = pending.left(end).trimmed().toInt();
            pending.remove(0, end + 1);
            watchdog.start();
        }
    });
    QObject::connect(&watchdog, &QTimer::timeout, &application, &QCoreApplication::quit);
    fanOff.start();
    poll.start();
    watchdog.start();
    notify.ready();
    const int status = application.exec();
    return last >= 0 ? status : 1;
}
