#include "Daemon.h"
#include "ServiceOptions.h"
#include "platform/EndingSignals.h"
#include "platform/JournalLog.h"
#include "site/MqttForget.h"
#include "site/Options.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char *argv[])
{
    platform::ignoreBrokenPipes();
    // Qt's own UNIX event dispatcher: the service waits on a few descriptors and its timers,
    // and GLib's main loop costs it more at each of its twenty wake-ups a second. A value the
    // user set, even an empty one (GLib's loop), is kept.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rack-monitord"));
    site::setProgramName("rack-monitord");

    const platform::JournalLog log("rack-monitord");
    service::ServiceOptions options;
    QString error;
    if (const int status =
            service::parseServiceOptions(QCoreApplication::arguments(), options, error);
        status >= 0) {
        if (status != 0)
            log.error(error);
        return status;
    }
    if (options.forget) {
        // The socket the rack's service would answer on, had it been started so.
        return site::forgetOnBroker(options.mqtt, options.socket.isEmpty()
                                                      ? site::defaultServiceSocket(options.instance)
                                                      : QFile::encodeName(options.socket));
    }
    service::Daemon daemon(options);
    if (!daemon.begin(error)) {
        log.error(error);
        return 2;
    }
    return QCoreApplication::exec();
}
