#include "ThresholdCommands.h"

#include "Client.h"
#include "Publisher.h"

#include <algorithm>

namespace mqtt {
namespace {

// "100.000000" and a little more; anything longer is no threshold, and is not quoted in the log.
constexpr qsizetype longestPayload = 16;

// The payload as the log shows it: quoted when short and printable, else by its size.
QString shown(const QByteArray &payload)
{
    const bool printable =
        std::all_of(payload.cbegin(), payload.cend(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (payload.size() <= longestPayload && printable)
        return QLatin1Char('"') + QString::fromLatin1(payload) + QLatin1Char('"');
    return QStringLiteral("a payload of %1 bytes").arg(payload.size());
}

bool allDigits(const QByteArray &text)
{
    return !text.isEmpty() &&
           std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

ThresholdCommands::ThresholdCommands(Client &client, Publisher &publisher, QString topic,
                                     QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_publisher(publisher)
    , m_topic(std::move(topic))
{
    m_client.subscribe(m_topic, true);
    connect(&m_client, &Client::messageReceived, this, &ThresholdCommands::received);
}

std::optional<int> ThresholdCommands::parse(const QByteArray &payload, QString &why)
{
    if (payload.isEmpty()) {
        why = QStringLiteral("empty");
        return std::nullopt;
    }
    if (payload.size() > longestPayload) {
        why = QStringLiteral("too long for a threshold");
        return std::nullopt;
    }
    QByteArray whole = payload;
    const bool negative = whole.startsWith('-');
    if (negative)
        whole.remove(0, 1);
    if (const qsizetype point = whole.indexOf('.'); point >= 0) {
        const QByteArray fraction = whole.mid(point + 1);
        if (!std::all_of(fraction.cbegin(), fraction.cend(), [](char c) { return c == '0'; })) {
            why = QStringLiteral("not a whole number of degrees");
            return std::nullopt;
        }
        whole.truncate(point);
    }
    if (!allDigits(whole)) {
        why = QStringLiteral("not a number");
        return std::nullopt;
    }
    // At most 16 digits: no overflow.
    const qint64 value = whole.toLongLong() * (negative ? -1 : 1);
    if (value < 0 || value > 100) {
        why = QStringLiteral("not within 0 to 100");
        return std::nullopt;
    }
    return int(value);
}

void ThresholdCommands::received(const QString &topic, const QByteArray &payload, bool retained)
{
    if (topic != m_topic)
        return;
    // An empty retained message clears one the broker held: no command, nothing to say.
    if (retained && payload.isEmpty())
        return;
    if (retained) {
        // Nothing is published back: the retained message is not the user's latest wish.
        m_client.log(true, QStringLiteral("MQTT: ignored a retained message on %1: a threshold "
                                          "is set with a message that is not retained")
                               .arg(m_topic));
        return;
    }
    QString why;
    const std::optional<int> threshold = parse(payload, why);
    if (!threshold) {
        m_client.log(true, QStringLiteral("MQTT: ignored the threshold %1 on %2: %3")
                               .arg(shown(payload), m_topic, why));
        m_publisher.republishThreshold();
        return;
    }
    if (!m_command || !m_command(*threshold))
        m_publisher.republishThreshold();
}

} // namespace mqtt
