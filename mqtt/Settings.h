#pragma once

#include <QByteArray>
#include <QString>

namespace mqtt {

// Where the broker is and how to log in to it.
struct BrokerSettings
{
    QString host;        // a name or an address, as the URL gave it
    quint16 port = 0;    // 1883, or 8883 with TLS, unless the URL names one
    bool tls = false;    // mqtts://
    QString caFile;      // the CAs the broker's certificate must come from; empty: the system's
    QString user;        // empty: no login
    QByteArray password; // from the password file; never shown
    QString displayUrl() const;
};

// What --mqtt and its companions asked for. No broker host: MQTT is off.
struct Settings
{
    BrokerSettings broker;
    QString topicRoot;       // every topic of this rack lies under it
    QString discoveryPrefix; // Home Assistant's discovery prefix; empty: no discovery
    QString rack;            // the rack's name, for the discovery's identities
    bool control = false;    // the threshold may be set on <topicRoot>/threshold/set

    bool enabled() const { return !broker.host.isEmpty(); }
};

} // namespace mqtt
