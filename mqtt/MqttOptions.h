#pragma once

#include "Settings.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace mqtt {

// The options, for a command line parser.
QList<QCommandLineOption> commandLineOptions();

// --mqtt-forget: a command of the command line alone, never a setting of a configuration file.
QCommandLineOption forgetOption();

// The value of an option by its long name (as a command line or a config file gives it), or
// nothing when it is not given.
using OptionValue = std::function<std::optional<QString>(const QString &name)>;

// Reads and checks the options: the URL, the files they name (read here, so that a bad one
// stops the program before anything is sent), the topics. `rack` is the rack's name and
// `rackGiven` whether it was asked for (discovery needs a name that stays the same from run to
// run). With --mqtt the MQTT module is loaded here, so that a program that cannot publish
// stops before anything starts. On failure returns false with one line in `error`.
bool readSettings(const OptionValue &value, const QString &rack, bool rackGiven, Settings &settings,
                  QString &error);

// mqtt://host[:port] or mqtts://host[:port].
bool parseBrokerUrl(const QString &url, BrokerSettings &broker, QString &error);

} // namespace mqtt
