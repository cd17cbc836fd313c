#include "ServiceOptions.h"

#include "platform/SerialDevice.h"
#include "platform/StrToInt.h"
#include "site/RackName.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cstdio>

namespace service {
namespace {

const QStringList serviceKeys = {QStringLiteral("device"), QStringLiteral("threshold"),
                                 QStringLiteral("rack"), QStringLiteral("metrics-file"),
                                 QStringLiteral("readings-log")};

// The MQTT options' names, which are keys of the configuration file too.
QStringList mqttKeys()
{
    QStringList keys;
    for (const auto &option : mqtt::commandLineOptions())
        keys.append(option.names().first());
    return keys;
}

bool isConfigKey(const QString &key)
{
    return serviceKeys.contains(key) || mqttKeys().contains(key);
}

// The "key = value" lines of a configuration file; false, with the reason, when it has
// anything else or a key twice.
bool readConfig(const QString &path, QHash<QString, QString> &values, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error =
            QStringLiteral("cannot read the configuration %1: %2").arg(path, file.errorString());
        return false;
    }
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        const QString where = QStringLiteral("%1:%2: ").arg(path).arg(number);
        if (equals < 0) {
            error = where + QStringLiteral("not a \"key = value\" line");
            return false;
        }
        if (!isConfigKey(key)) {
            error = where + QStringLiteral("unknown key '%1'").arg(key);
            return false;
        }
        if (values.contains(key)) {
            error = where + QStringLiteral("'%1' given twice").arg(key);
            return false;
        }
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
            value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        values.insert(key, value);
    }
    return true;
}

bool parseThreshold(const QString &text, int &threshold, QString &error)
{
    try {
        const int value = platform::strToInt(text);
        if (value < 0 || value > 100) {
            error = QStringLiteral("--threshold %1 is not within 0 to 100").arg(text);
            return false;
        }
        threshold = value;
        return true;
    } catch (const platform::EConvertError &conversion) {
        error = QStringLiteral("--threshold: %1").arg(conversion.message());
        return false;
    }
}

} // namespace

int parseServiceOptions(const QStringList &arguments, ServiceOptions &options, QString &error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The rack monitor as a service: watches the rack through its controller on a serial "
        "line, drives the fan against the threshold, keeps the metrics file and the readings "
        "log, and keeps trying when the controller falls silent or the device goes away. "
        "Ends on SIGTERM or SIGINT with the close command; SIGHUP reopens the readings log."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption showVersion(QStringLiteral("version"),
                                         QStringLiteral("Shows the version."));
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Reads options from the INI file <file>, "
                                                   "keys named as the long options."),
                                    QStringLiteral("file"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("The controller's serial device."),
                                    QStringLiteral("path"));
    const QCommandLineOption threshold(QStringLiteral("threshold"),
                                       QStringLiteral("The fan threshold, 0 to 100 (default "
                                                      "60)."),
                                       QStringLiteral("n"));
    const QCommandLineOption rack(QStringLiteral("rack"),
                                  QStringLiteral("The rack's name: letters, digits, _ and - "
                                                 "(default: the configuration's or the "
                                                 "device's base name)."),
                                  QStringLiteral("name"));
    const QCommandLineOption metrics(QStringLiteral("metrics-file"),
                                     QStringLiteral("Keeps a Prometheus textfile at <path>."),
                                     QStringLiteral("path"));
    const QCommandLineOption log(QStringLiteral("readings-log"),
                                 QStringLiteral("Appends every reading to the CSV file <path>."),
                                 QStringLiteral("path"));
    parser.addOptions({help, showVersion, config, device, threshold, rack, metrics, log});
    parser.addOptions(mqtt::commandLineOptions());

    if (!parser.parse(arguments)) {
        error = parser.errorText();
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        error += QStringLiteral("; see --help");
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(showVersion)) {
        std::printf("rack-monitord %s\n", RACK_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument '%1'; see --help")
                    .arg(parser.positionalArguments().first());
        return 2;
    }

    QHash<QString, QString> values;
    if (parser.isSet(config)) {
        options.config = parser.value(config);
        if (!readConfig(options.config, values, error))
            return 2;
    }
    for (const QCommandLineOption &option : {device, threshold, rack, metrics, log}) {
        const QString key = option.names().first();
        if (parser.isSet(option))
            values.insert(key, parser.value(option));
        if (values.contains(key) && values.value(key).isEmpty()) {
            error = QStringLiteral("--%1 needs a value").arg(key);
            return 2;
        }
    }

    // An empty discovery prefix turns discovery off; the MQTT options check their own values.
    for (const QString &key : mqttKeys()) {
        if (parser.isSet(key))
            values.insert(key, parser.value(key));
    }

    options.device = values.value(QStringLiteral("device"));
    if (values.contains(QStringLiteral("threshold")) &&
        !parseThreshold(values.value(QStringLiteral("threshold")), options.threshold, error))
        return 2;
    options.metricsFile = values.value(QStringLiteral("metrics-file"));
    options.readingsLog = values.value(QStringLiteral("readings-log"));
    if (values.contains(QStringLiteral("rack"))) {
        options.rack = values.value(QStringLiteral("rack"));
        if (!site::isRackName(options.rack)) {
            error = site::rackNameError(options.rack);
            return 2;
        }
    } else {
        const QString device =
            options.device.isEmpty()
                ? QFile::decodeName(platform::devicePathForPort(QStringLiteral("COM1")))
                : options.device;
        options.rack = site::defaultRackName(options.config, device);
        // Two files whose names differ only where a character was replaced ("a b", "a+b")
        // would publish as one rack.
        const QString base = QFileInfo(options.config).completeBaseName();
        if (!options.config.isEmpty() && values.contains(QStringLiteral("mqtt")) &&
            !site::isRackName(base)) {
            error = QStringLiteral("%1: the file's name '%2' is no rack name for MQTT (only "
                                   "letters, digits, _ and -, at most 64): give the rack's name "
                                   "with a line 'rack = NAME' in it")
                        .arg(options.config, base);
            return 2;
        }
    }
    const auto given = [&values](const QString &name) -> std::optional<QString> {
        if (!values.contains(name))
            return std::nullopt;
        return values.value(name);
    };
    // A name from the configuration file's name (the instance's) stays the same from run to
    // run, as discovery needs; one from the device may not.
    const bool lastingRack = values.contains(QStringLiteral("rack")) || !options.config.isEmpty();
    if (!mqtt::readSettings(given, options.rack, lastingRack, options.mqtt, error))
        return 2;
    return -1;
}

} // namespace service
