#include "Settings.h"

namespace mqtt {

QString BrokerSettings::displayUrl() const
{
    // A URL's host holds a colon only as an IPv6 address, which goes in brackets.
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), shownHost)
        .arg(port);
}

} // namespace mqtt
