/*
 * Builds the Home Assistant discovery messages for a rack from a fixed table of entities, and
 * works out which discovery topics no longer apply. One pass over the table turns each row into a
 * topic and a JSON payload, swapping the threshold sensor for a settable number when control is
 * on. The clearing step then subtracts those topics from the announceable ones, so both steps need
 * the same identity. Nothing here talks to a broker or keeps state between calls.
 */
#include "Discovery.h"

#include "Topics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace mqtt {
namespace {

// Every entity the program can announce. A measurement gets Home Assistant's long-term
// statistics; the threshold is a setting and gets none.
struct Entity
{
    const char *component;
    // Ends both the state topic and the unique id, so two rows announced together must not share
    // it.
    const char *object;
    const char *name;
    const char *deviceClass; // nullptr: none
    const char *unit;        // nullptr: none
    bool measurement;        // a state_class "measurement"
    const char *category;    // the entity_category; nullptr: a primary entity of the device
    bool followsController;  // unavailable while the controller is down
    // Sets expire_after; without it a value stays valid however long ago it was sent.
    bool expires;
};

const Entity entities[] = {
    {"sensor", "temperature", "Temperature", "temperature", "°C", true, nullptr, true, true},
    {"sensor", "humidity", "Humidity", "humidity", "%", true, nullptr, true, true},
    {"binary_sensor", "fan", "Fan", "running", nullptr, false, nullptr, true, true},
    {"sensor", "threshold", "Fan threshold", "temperature", "°C", false, nullptr, true, true},
    {"binary_sensor", "controller", "Controller", "connectivity", nullptr, false, "diagnostic",
     false, false},
};

// The threshold as a setting Home Assistant can change. No device class: Home Assistant would
// convert a temperature to a user's unit and send the converted figure back.
const Entity thresholdNumber = {
    "number", "threshold", "Fan threshold", nullptr, "°C", false, "config", true, false};

// Compares text, not pointers. Both fields count: other rows are sensors too, and the settable
// number has the same object. Renaming either in the table would stop the swap in
// discoveryConfigs().
bool isThresholdSensor(const Entity &entity)
{
    return qstrcmp(entity.component, "sensor") == 0 && qstrcmp(entity.object, "threshold") == 0;
}

} // namespace

QList<DiscoveryConfig> discoveryConfigs(const DiscoveryIdentity &identity)
{
    // Rack "r1" gives "rack_monitor_r1", and its fan the unique id "rack_monitor_r1_fan". A
    // renamed rack is therefore a new device to Home Assistant.
    const QString deviceId = QStringLiteral("rack_monitor_") + identity.rack;
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{deviceId}},
        {QStringLiteral("name"), QStringLiteral("Rack ") + identity.rack},
        {QStringLiteral("model"), QStringLiteral("Rack Monitor")},
        {QStringLiteral("manufacturer"), QStringLiteral("Rack Monitor project")},
        {QStringLiteral("sw_version"), identity.version},
    };
    // Where the configuration comes from, as Home Assistant logs it.
    const QJsonObject origin{
        {QStringLiteral("name"), QStringLiteral("Rack Monitor")},
        {QStringLiteral("sw_version"), identity.version},
        {QStringLiteral("support_url"), QStringLiteral(RACK_HOMEPAGE_URL)},
    };
    const Topics topics(identity.topicRoot);
    // No payloads are named, so Home Assistant expects its defaults, "online" and "offline", on
    // this topic.
    const QJsonObject programAvailable{{QStringLiteral("topic"), topics.availability}};
    const QJsonObject controllerAvailable{
        {QStringLiteral("topic"), topics.controller},
        {QStringLiteral("payload_available"), QStringLiteral("ON")},
        {QStringLiteral("payload_not_available"), QStringLiteral("OFF")},
    };

    QList<DiscoveryConfig> configs;
    for (const auto &listed : entities) {
        // The number replaces the sensor in its row rather than joining it: both would have the
        // same unique id and state topic.
        const bool settable = identity.control && isThresholdSensor(listed);
        const Entity &entity = settable ? thresholdNumber : listed;
        const QString object = QString::fromLatin1(entity.object);
        QJsonObject config{
            {QStringLiteral("name"), QString::fromUtf8(entity.name)},
            {QStringLiteral("unique_id"), deviceId + QLatin1Char('_') + object},
            {QStringLiteral("state_topic"), identity.topicRoot + QLatin1Char('/') + object},
            {QStringLiteral("device"), device},
            {QStringLiteral("origin"), origin},
        };
        if (entity.deviceClass)
            config.insert(QStringLiteral("device_class"), QString::fromLatin1(entity.deviceClass));
        if (settable) {
            config.insert(QStringLiteral("command_topic"), topics.thresholdSet);
            config.insert(QStringLiteral("min"), 0);
            config.insert(QStringLiteral("max"), 100);
            config.insert(QStringLiteral("step"), 1);
            config.insert(QStringLiteral("mode"), QStringLiteral("box"));
        }
        // UTF-8, since the degree sign takes more than one byte there; read as Latin-1 it would
        // come out as two characters.
        if (entity.unit)
            config.insert(QStringLiteral("unit_of_measurement"), QString::fromUtf8(entity.unit));
        if (entity.measurement)
            config.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
        if (entity.category)
            config.insert(QStringLiteral("entity_category"), QString::fromLatin1(entity.category));
        // With mode "all", both topics must report available. The controller entity depends on the
        // program alone: tied to its own state topic, it would turn unavailable instead of showing
        // "OFF".
        if (entity.followsController) {
            config.insert(QStringLiteral("availability"),
                          QJsonArray{programAvailable, controllerAvailable});
            config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
        } else {
            config.insert(QStringLiteral("availability"), QJsonArray{programAvailable});
        }
        if (entity.expires)
            config.insert(QStringLiteral("expire_after"), expireAfterSeconds);
        configs.append({discoveryTopic(identity.prefix, QString::fromLatin1(entity.component),
                                       identity.rack, object),
                        QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    return configs;
}

QList<EntityKey> announceableEntities()
{
    QList<EntityKey> keys;
    for (const auto &entity : entities)
        keys.append({QString::fromLatin1(entity.component), QString::fromLatin1(entity.object)});
    // The number has no row in the table, so it is added by hand; left out, its old configuration
    // would never be cleared once control is turned off.
    keys.append({QString::fromLatin1(thresholdNumber.component),
                 QString::fromLatin1(thresholdNumber.object)});
    return keys;
}

QStringList discoveryTopicsToClear(const DiscoveryIdentity &identity,
                                   const QList<DiscoveryConfig> &announced,
                                   const QList<EntityKey> &announceable)
{
    QSet<QString> held;
    for (const auto &config : announced)
        held.insert(config.topic);
    QStringList topics;
    for (const auto &key : announceable) {
        const QString topic =
            discoveryTopic(identity.prefix, key.component, identity.rack, key.object);
        // With control on, number/threshold is announced, so sensor/threshold is what remains to
        // clear; with control off it is the reverse. A key listed twice yields one topic, and the
        // order of `announceable` is kept.
        if (!held.contains(topic) && !topics.contains(topic))
            topics.append(topic);
    }
    return topics;
}

} // namespace mqtt
