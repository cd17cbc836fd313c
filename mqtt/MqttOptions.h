#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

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

    bool enabled() const { return !broker.host.isEmpty(); }
};

// The options, for a command line parser.
QList<QCommandLineOption> commandLineOptions();

// The value of an option by its long name (as a command line or a config file gives it), or
// nothing when it is not given.
using OptionValue = std::function<std::optional<QString>(const QString &name)>;

// Reads and checks the options: the URL, the files they name (read here, so that a bad one
// stops the program before anything is sent), the topics. `rack` is the rack's name and
// `rackGiven` whether it was asked for (discovery needs a name that stays the same from run to
// run). On failure returns false with one line in `error`.
bool readSettings(const OptionValue &value, const QString &rack, bool rackGiven, Settings &settings,
                  QString &error);

// mqtt://host[:port] or mqtts://host[:port].
bool parseBrokerUrl(const QString &url, BrokerSettings &broker, QString &error);

} // namespace mqtt
