#pragma once

#include "Output.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

namespace mqtt {

class Client;
class Publisher;

// The thresholds Home Assistant sets on <root>/threshold/set: each is checked and handed to the
// program, or refused with one warning line, and then the threshold in force is published
// again so that Home Assistant's box shows it. A retained message is refused too: it would
// come back at every connection and undo a later change made elsewhere.
class ThresholdCommands : public QObject
{
    Q_OBJECT

public:
    ThresholdCommands(Client &client, Publisher &publisher, QString topic,
                      QObject *parent = nullptr);

    void setCommand(Output::ThresholdCommand command) { m_command = std::move(command); }

    // The threshold a payload asks for: an integer 0 to 100, in digits, optionally followed by
    // a point and zeros ("60.0", as Home Assistant sends it). Nothing, with the reason, else.
    static std::optional<int> parse(const QByteArray &payload, QString &why);

private:
    void received(const QString &topic, const QByteArray &payload, bool retained);

    Client &m_client;
    Publisher &m_publisher;
    QString m_topic;
    Output::ThresholdCommand m_command;
};

} // namespace mqtt
