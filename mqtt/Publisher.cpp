/*
 * Turns the rack's state into MQTT messages and decides when each goes out. update() stores the
 * new state and either publishes at once or marks it as held back, to be sent by a later update()
 * or by flush(). Every new connection forgets what was sent before and publishes everything, and a
 * timer repeats the values each minute. Value topics pass through publishValue(), which compares
 * them with what was last sent on this connection; the JSON state object goes out with each round.
 * Nothing is queued while disconnected, since m_state keeps the latest state for the next
 * connection.
 */
#include "Publisher.h"

#include "Client.h"
#include "Topics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace mqtt {
namespace {

constexpr int republishMilliseconds = 60000;
constexpr int rediscoverFromMilliseconds = 1000;
constexpr int rediscoverToMilliseconds = 3000;

QByteArray onOff(bool on)
{
    return on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF");
}

// No value stays no value, and publishValue() turns that into an empty message; 23 becomes "23".
template<typename T>
std::optional<QByteArray> number(const std::optional<T> &value)
{
    if (!value)
        return std::nullopt;
    return QByteArray::number(*value);
}

// The threshold in force: none while its text is no number, or is one outside 0 to 100
// (which the window's box takes as it is typed).
std::optional<qint64> thresholdInForce(const RackState &state)
{
    // A threshold of 150 counts as none: its topic then says "None" and the state object null.
    if (state.threshold && *state.threshold >= 0 && *state.threshold <= 100)
        return state.threshold;
    return std::nullopt;
}

// "None" while there is no threshold: Home Assistant shows it as unknown, where it would keep
// showing the old value after an empty message.
QByteArray thresholdPayload(const RackState &state)
{
    const std::optional<qint64> threshold = thresholdInForce(state);
    return threshold ? QByteArray::number(*threshold) : QByteArrayLiteral("None");
}

} // namespace

Publisher::Publisher(Client &client, DiscoveryIdentity discovery, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_discovery(std::move(discovery))
    , m_topics(m_discovery.topicRoot)
{
    // Only the interval is set; publishEverything() starts the timer at the first connection.
    m_republish.setInterval(republishMilliseconds);
    connect(&m_republish, &QTimer::timeout, this, &Publisher::publishEverything);
    m_rediscover.setSingleShot(true);
    connect(&m_rediscover, &QTimer::timeout, this, &Publisher::publishDiscovery);
    // The order matters. A pending republish of the configurations is dropped because they go out
    // right here. m_published has to be emptied before anything is published, or values sent on
    // the last connection would pass for known. Configurations no longer wanted are cleared first,
    // then the current ones are sent, and the values follow.
    connect(&m_client, &Client::connected, this, [this] {
        m_rediscover.stop();
        m_published.clear();
        clearUnannounced();
        publishDiscovery();
        publishEverything();
    });
    if (!m_discovery.prefix.isEmpty()) {
        m_client.subscribe(homeAssistantStatus(m_discovery.prefix));
        connect(&m_client, &Client::messageReceived, this, &Publisher::statusReceived);
    }
}

QByteArray Publisher::stateJson(const RackState &state, const QDateTime &time)
{
    // Absent figures become null, so the object has the same six keys in every message, unlike the
    // value topics, which are cleared.
    const auto orNull = [](const auto &value) {
        return value ? QJsonValue(qint64(*value)) : QJsonValue(QJsonValue::Null);
    };
    const QJsonObject object{
        {QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("controller"), QString::fromLatin1(onOff(state.controller))},
        {QStringLiteral("temperature"), orNull(state.temperature)},
        {QStringLiteral("humidity"), orNull(state.humidity)},
        {QStringLiteral("fan"), state.fanOn ? QJsonValue(QString::fromLatin1(onOff(*state.fanOn)))
                                            : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("threshold"), orNull(thresholdInForce(state))},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void Publisher::update(const RackState &state)
{
    // A timer that was never started counts as due, so the first change is not held back.
    const auto due = [this](const QElapsedTimer &since) {
        return !since.isValid() || since.elapsed() >= m_refreshMs;
    };
    if (state != m_state) {
        // Compares with the old state, so this and the fan's flag below must come before m_state
        // is overwritten. A temperature going from 21 to 22 is not in the list, but one appearing
        // or vanishing is.
        const bool atOnce = state.controller != m_state.controller ||
                            state.threshold != m_state.threshold ||
                            state.temperature.has_value() != m_state.temperature.has_value() ||
                            state.humidity.has_value() != m_state.humidity.has_value() ||
                            (state.fanOn != m_state.fanOn && due(m_sinceFanPublished));
        m_fanHeld = m_fanHeld || state.fanOn != m_state.fanOn;
        m_state = state;
        m_heldBack = true;
        if (atOnce) {
            publishChanges();
            return;
        }
    }
    // Reached with an unchanged state too, which is how held changes get out. With the 10 s
    // interval: the fan changed on the broker at 0 s, a new threshold went out at 6 s and the fan
    // switches at 7 s. It is sent by the first call from 10 s on, while a moved temperature alone
    // would wait until 16 s.
    if (m_heldBack && (due(m_sincePublished) || (m_fanHeld && due(m_sinceFanPublished))))
        publishChanges();
}

void Publisher::flush()
{
    if (m_heldBack)
        publishChanges();
}

void Publisher::republishThreshold()
{
    if (!m_client.isConnected())
        return;
    // Sent though unchanged; the payload is a number or "None", never empty, so publishValue()
    // does not drop it. The flags and timers of held changes are left alone.
    publishValue(m_topics.threshold, thresholdPayload(m_state), true);
    m_client.publish(m_topics.state, stateJson(m_state, QDateTime::currentDateTimeUtc()));
}

void Publisher::publishChanges()
{
    // Cleared even when disconnected: the change is not lost, as the next connection publishes all
    // of m_state.
    m_heldBack = false;
    m_fanHeld = false;
    m_sincePublished.start();
    if (!m_client.isConnected())
        return;
    publishValue(m_topics.temperature, number(m_state.temperature), false);
    publishValue(m_topics.humidity, number(m_state.humidity), false);
    publishValue(m_topics.fan, m_state.fanOn ? std::optional(onOff(*m_state.fanOn)) : std::nullopt,
                 false);
    publishValue(m_topics.threshold, thresholdPayload(m_state), false);
    publishValue(m_topics.controller, onOff(m_state.controller), false);
    m_client.publish(m_topics.state, stateJson(m_state, QDateTime::currentDateTimeUtc()));
}

void Publisher::publishValue(const QString &topic, const std::optional<QByteArray> &payload,
                             bool whenUnchanged)
{
    // A value that went away is cleared: an empty retained message removes the retained one.
    const QByteArray message = payload.value_or(QByteArray());
    const auto published = m_published.constFind(topic);
    // A topic not yet sent on this connection counts as changed even when there is no value. The
    // empty message then removes what an earlier run may have left retained.
    const bool known = published != m_published.cend();
    const bool changed = !known || *published != message;
    // An unchanged "23" is sent again only when asked for, and an unchanged empty value not at
    // all, since its topic is cleared already.
    if (!changed && !(whenUnchanged && !message.isEmpty()))
        return;
    m_published.insert(topic, message);
    m_client.publish(topic, message);
    // Only a real change restarts the fan's timer. If the repeat each minute did so too, it would
    // delay the next switch of the fan.
    if (changed && topic == m_topics.fan)
        m_sinceFanPublished.start();
}

void Publisher::publishEverything()
{
    if (!m_client.isConnected())
        return;
    // Restarts the minute, so the next repeat is counted from this round, also when a new
    // connection caused it.
    m_republish.start();
    m_heldBack = false;
    m_fanHeld = false;
    m_sincePublished.start();
    // Sent without publishValue(), so it goes out every time and m_published does not know it.
    m_client.publish(m_topics.availability, QByteArrayLiteral("online"));
    publishValue(m_topics.temperature, number(m_state.temperature), true);
    publishValue(m_topics.humidity, number(m_state.humidity), true);
    publishValue(m_topics.fan, m_state.fanOn ? std::optional(onOff(*m_state.fanOn)) : std::nullopt,
                 true);
    publishValue(m_topics.threshold, thresholdPayload(m_state), true);
    publishValue(m_topics.controller, onOff(m_state.controller), true);
    m_client.publish(m_topics.state, stateJson(m_state, QDateTime::currentDateTimeUtc()));
}

void Publisher::publishDiscovery()
{
    if (m_discovery.prefix.isEmpty())
        return;
    for (const auto &config : discoveryConfigs(m_discovery))
        m_client.publish(config.topic, config.payload);
}

// Called on a new connection only; the answer to Home Assistant's return sends the configurations
// without clearing any.
void Publisher::clearUnannounced()
{
    if (m_discovery.prefix.isEmpty())
        return;
    // An empty retained message removes the retained configuration, and the entity with it.
    for (const QString &topic :
         discoveryTopicsToClear(m_discovery, discoveryConfigs(m_discovery), m_announceable))
        m_client.publish(topic, QByteArray());
}

void Publisher::statusReceived(const QString &topic, const QByteArray &payload)
{
    // The client reports messages of its other subscriptions here too, hence the test of the
    // topic. While the timer runs, further "online" messages are ignored and do not push it back.
    if (topic != homeAssistantStatus(m_discovery.prefix) || payload != "online" ||
        m_rediscover.isActive())
        return;
    // bounded() leaves out its upper limit, so the + 1 makes 3000 ms possible: the delay is 1000
    // to 3000 ms.
    m_rediscover.start(int(QRandomGenerator::global()->bounded(rediscoverFromMilliseconds,
                                                               rediscoverToMilliseconds + 1)));
}

} // namespace mqtt
