#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace mqtt {

// Who the rack is to Home Assistant.
struct DiscoveryIdentity
{
    QString prefix;       // the discovery prefix, "homeassistant" by default
    QString topicRoot;    // where the rack's topics are
    QString rack;         // the rack's name: its identity in every unique id
    QString version;      // the program's version, shown with the device
    bool control = false; // the threshold can be set from the broker: a number, not a sensor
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
// humidity, the fan (running or not), the threshold and the controller (connected or not). The
// threshold is a sensor, or with `identity.control` a number Home Assistant can set.
QList<DiscoveryConfig> discoveryConfigs(const DiscoveryIdentity &identity);

// An entity as its discovery topic names it: <prefix>/<component>/<rack>/<object>/config.
struct EntityKey
{
    QString component;
    QString object;
};

// Every entity the program can ever announce, whether it announces it now or not. What is in
// this set and not among discoveryConfigs() is cleared on the broker at every connection, so
// that a rack whose set of entities changed leaves no ghost entity in Home Assistant.
QList<EntityKey> announceableEntities();

// The discovery topics of `announceable` that `announced` holds no configuration for.
QStringList discoveryTopicsToClear(const DiscoveryIdentity &identity,
                                   const QList<DiscoveryConfig> &announced,
                                   const QList<EntityKey> &announceable);

} // namespace mqtt
