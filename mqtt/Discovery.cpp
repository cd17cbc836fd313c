#include "Discovery.h"

#include "Topics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace mqtt {
namespace {

struct Entity
{
    const char *component;
    const char *object;
    const char *name;
    const char *deviceClass;
    const char *unit;       // nullptr: none
    bool followsController; // unavailable while the controller is down
    bool expires;
};

const Entity entities[] = {
    {"sensor", "temperature", "Temperature", "temperature", "°C", true, true},
    {"sensor", "humidity", "Humidity", "humidity", "%", true, true},
    {"binary_sensor", "fan", "Fan", "running", nullptr, true, true},
    {"sensor", "threshold", "Fan threshold", "temperature", "°C", true, true},
    {"binary_sensor", "controller", "Controller", "connectivity", nullptr, false, false},
};

} // namespace

QList<DiscoveryConfig> discoveryConfigs(const DiscoveryIdentity &identity)
{
    const QString deviceId = QStringLiteral("rack_monitor_") + identity.rack;
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{deviceId}},
        {QStringLiteral("name"), QStringLiteral("Rack ") + identity.rack},
        {QStringLiteral("model"), QStringLiteral("Rack Monitor")},
        {QStringLiteral("manufacturer"), QStringLiteral("Rack Monitor project")},
        {QStringLiteral("sw_version"), identity.version},
    };
    const Topics topics(identity.topicRoot);
    const QJsonObject programAvailable{{QStringLiteral("topic"), topics.availability}};
    const QJsonObject controllerAvailable{
        {QStringLiteral("topic"), topics.controller},
        {QStringLiteral("payload_available"), QStringLiteral("ON")},
        {QStringLiteral("payload_not_available"), QStringLiteral("OFF")},
    };

    QList<DiscoveryConfig> configs;
    for (const auto &entity : entities) {
        const QString object = QString::fromLatin1(entity.object);
        QJsonObject config{
            {QStringLiteral("name"), QString::fromUtf8(entity.name)},
            {QStringLiteral("unique_id"), deviceId + QLatin1Char('_') + object},
            {QStringLiteral("state_topic"), identity.topicRoot + QLatin1Char('/') + object},
            {QStringLiteral("device_class"), QString::fromLatin1(entity.deviceClass)},
            {QStringLiteral("device"), device},
        };
        if (entity.unit) {
            config.insert(QStringLiteral("unit_of_measurement"), QString::fromUtf8(entity.unit));
            config.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
        }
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

} // namespace mqtt
