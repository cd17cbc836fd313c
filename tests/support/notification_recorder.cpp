// A notification service for the end-to-end tests: takes org.freedesktop.Notifications on
// the session bus of DBUS_SESSION_BUS_ADDRESS, prints "ready" once it has, then one line per
// Notify call: milliseconds since the epoch, id, replaced id, urgency, summary and body,
// separated by tabs.
#include "NotificationRecorder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    testsupport::NotificationRecorder recorder(bus);
    if (!bus.isConnected() || !recorder.serve()) {
        std::fprintf(stderr, "notification-recorder: cannot serve on the session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    recorder.onCall = [](const testsupport::NotificationRecorder::Call &call) {
        std::printf("at=%lld\tid=%u\treplaces=%u\turgency=%d\tsummary=%s\tbody=%s\n",
                    QDateTime::currentMSecsSinceEpoch(), call.id, call.replaces, call.urgency,
                    qPrintable(call.summary), qPrintable(call.body));
        std::fflush(stdout);
    };
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
