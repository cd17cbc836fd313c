#include "BrokerOutput.h"

#include "Topics.h"

namespace mqtt {

BrokerOutput::BrokerOutput(const Settings &settings, const QString &version)
    : m_client(settings.broker,
               {Topics(settings.topicRoot).availability, QByteArrayLiteral("offline")})
    , m_publisher(m_client, {settings.discoveryPrefix, settings.topicRoot, settings.rack, version,
                             settings.control})
{
    // What the broker sends is read at the updates, a threshold set on it at the next poll:
    // a socket the event loop watched would be polled at each of its wake-ups, twenty a
    // second, for a message that comes once in a while.
    m_client.setReadOnDemand(true);
    if (settings.control)
        m_commands = std::make_unique<ThresholdCommands>(m_client, m_publisher,
                                                         Topics(settings.topicRoot).thresholdSet);
}

} // namespace mqtt
