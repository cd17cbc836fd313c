#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace mqtt {

// Who the rack is to Home Assistant.
struct DiscoveryIdentity
{
    QString prefix;    // the discovery prefix, "homeassistant" by default
    QString topicRoot; // where the rack's topics are
    QString rack;      // the rack's name: its identity in every unique id
    QString version;   // the program's version, shown with the device
};

struct DiscoveryConfig
{
    QString topic;      // <prefix>/<component>/<node>/<object>/config
    QByteArray payload; // the entity's configuration, JSON
};

// The topic of an entity's configuration.
inline QString discoveryTopic(const QString &prefix, const QString &component, const QString &rack,
                              const QString &object)
{
    return QStringLiteral("%1/%2/%3/%4/config").arg(prefix, component, rack, object);
}

// How long Home Assistant keeps a value it has not heard again: well above the republish.
constexpr int expireAfterSeconds = 150;

// The retained configurations that make the rack one device with five entities: temperature,
// humidity, the fan (running or not), the threshold and the controller (connected or not).
QList<DiscoveryConfig> discoveryConfigs(const DiscoveryIdentity &identity);

} // namespace mqtt
