#include "BrokerOutput.h"

#include "Topics.h"

namespace mqtt {

BrokerOutput::BrokerOutput(const Settings &settings, const QString &version)
    : m_client(settings.broker,
               {Topics(settings.topicRoot).availability, QByteArrayLiteral("offline")})
    , m_publisher(m_client, {settings.discoveryPrefix, settings.topicRoot, settings.rack, version,
                             settings.control})
{
    // A threshold set on the broker is read as it arrives, not at the next update.
    m_client.setReadOnDemand(!settings.control);
    if (settings.control)
        m_commands = std::make_unique<ThresholdCommands>(m_client, m_publisher,
                                                         Topics(settings.topicRoot).thresholdSet);
}

} // namespace mqtt
