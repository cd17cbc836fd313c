#include "BrokerOutput.h"

namespace mqtt {

BrokerOutput::BrokerOutput(const Settings &settings, const QString &version)
    : m_client(settings.broker,
               {settings.topicRoot + QStringLiteral("/availability"), QByteArrayLiteral("offline")})
    , m_publisher(m_client, {settings.discoveryPrefix, settings.topicRoot, settings.rack, version})
{
    m_client.setReadOnDemand(true);
}

} // namespace mqtt
