#include "Daemon.h"
#include "ServiceOptions.h"
#include "platform/EndingSignals.h"
#include "platform/JournalLog.h"
#include "site/Options.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    platform::ignoreBrokenPipes();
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
    service::Daemon daemon(options);
    if (!daemon.begin(error)) {
        log.error(error);
        return 2;
    }
    return QCoreApplication::exec();
}
