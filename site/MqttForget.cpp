#include "MqttForget.h"

#include "Options.h"

#include "mqtt/ModuleLoader.h"
#include "platform/RackFolders.h"
#include "platform/UnixSocket.h"

#include <QFile>
#include <cstdio>

namespace site {
namespace {

// Long enough for a look-up, a connection and a TLS handshake on a slow link; short enough for
// a command typed at a prompt.
constexpr std::chrono::milliseconds acknowledgementWait{10000};

void complain(const QString &line)
{
    std::fprintf(stderr, "%s: --mqtt-forget: %s\n", programName(), qPrintable(line));
}

} // namespace

QByteArray defaultServiceSocket(const QString &instance)
{
    return QFile::encodeName(platform::rackSocket(instance));
}

int forgetOnBroker(const mqtt::Settings &settings, const QByteArray &serviceSocket)
{
    // Anything that listens there counts, also a socket this user may not connect to.
    if (platform::unix_socket::probe(serviceSocket) == platform::SocketProbe::Answering) {
        complain(QStringLiteral("the rack's service answers on %1 and would publish the rack "
                                "again; stop it first")
                     .arg(QFile::decodeName(serviceSocket)));
        return 2;
    }
    QString error;
    const mqtt::ModuleInterface *module = mqtt::loadModule(error);
    if (!module) {
        complain(error);
        return 2;
    }
    if (!module->forget(settings, acknowledgementWait, error)) {
        complain(error);
        return 1;
    }
    std::printf("%s: removed what rack %s held retained on %s under %s%s\n", programName(),
                qPrintable(settings.rack), qPrintable(settings.broker.displayUrl()),
                qPrintable(settings.topicRoot),
                settings.discoveryPrefix.isEmpty()
                    ? ""
                    : qPrintable(QStringLiteral(" and %1").arg(settings.discoveryPrefix)));
    return 0;
}

} // namespace site
