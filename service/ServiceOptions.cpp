/*
 * Builds the ServiceOptions from the command line and an optional configuration file. Both feed
 * one table of texts by key, in which the command line overwrites the file, and each value is then
 * checked and converted from that table. ConfigLines remembers which values still come from the
 * file, so that placed() can name the file and line in an error. The rack's name and the instance
 * are settled before the MQTT settings, which need the name. The result is -1 to go on and start,
 * 0 when help or the version was printed, and 2 with a reason in error.
 */
#include "ServiceOptions.h"

#include "platform/SerialDevice.h"
#include "platform/SmallFile.h"
#include "platform/StrToInt.h"
#include "platform/UnixSocket.h"
#include "platform/Version.h"
#include "site/RackName.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cstdio>

namespace service {
namespace {

// The keys a file may hold besides the MQTT ones. A new option that is to work in the file must be
// added here and to both option lists in parseServiceOptions(); state-dir is not here and is read
// from the command line only.
const QStringList serviceKeys = {QStringLiteral("device"),       QStringLiteral("threshold"),
                                 QStringLiteral("rack"),         QStringLiteral("metrics-file"),
                                 QStringLiteral("readings-log"), QStringLiteral("socket")};

// The MQTT options' names, which are keys of the configuration file too.
QStringList mqttKeys()
{
    // Taken from the options themselves, so a new MQTT option becomes a key of the file without a
    // change here.
    QStringList keys;
    for (const auto &option : mqtt::commandLineOptions())
        keys.append(option.names().first());
    return keys;
}

bool isConfigKey(const QString &key)
{
    return serviceKeys.contains(key) || mqttKeys().contains(key);
}

// A configuration is a few lines; anything larger is not one.
constexpr qint64 largestConfig = 64 * 1024;

// Where the configuration file's values stand: the line of each key.
struct ConfigLines
{
    // A key is listed only while its value comes from the file: when the command line overrides
    // it, its entry is removed.
    QString path;
    QHash<QString, int> lines;
};

// A value that holds what would start a comment on a line of its own: a comment after the
// value, which the file does not have.
bool holdsComment(const QString &value)
{
    if (value.startsWith(QLatin1Char('#')) || value.startsWith(QLatin1Char(';')))
        return true;
    // Starts at 1 because each step looks at the character before; the first one was checked
    // above. "a#b" is a plain value, "a #b" is taken for a value with a comment.
    for (qsizetype i = 1; i < value.size(); ++i) {
        if ((value[i] == QLatin1Char('#') || value[i] == QLatin1Char(';')) &&
            value[i - 1].isSpace())
            return true;
    }
    return false;
}

// The "key = value" lines of a configuration file; false, with the reason, when it has
// anything else, a key twice or a comment after a value.
bool readConfig(const QString &path, QHash<QString, QString> &values, ConfigLines &where,
                QString &error)
{
    const auto text = platform::readSmallFile(path, largestConfig, error);
    if (!text) {
        // The reader's reason is wrapped in a message that names the file; the new text is
        // complete before it replaces the old one.
        error = QStringLiteral("cannot read the configuration %1: %2").arg(path, error);
        return false;
    }
    where.path = path;
    // Counts blank and comment lines too, so the number matches what an editor shows.
    int number = 0;
    for (const QByteArray &rawLine : text->split('\n')) {
        ++number;
        // Trimming also takes the carriage return of a file with CRLF line ends.
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        // The first equals sign divides the line, so a value may hold more of them. Without one
        // the index is -1, and left() and mid() both give the whole line, which does no harm
        // before the check below.
        const int equals = line.indexOf(QLatin1Char('='));
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        const QString at = QStringLiteral("%1:%2: ").arg(path).arg(number);
        if (equals < 0) {
            error = at + QStringLiteral("not a \"key = value\" line");
            return false;
        }
        if (!isConfigKey(key)) {
            error = at + QStringLiteral("unknown key '%1'").arg(key);
            return false;
        }
        if (values.contains(key)) {
            error = at + QStringLiteral("'%1' given twice").arg(key);
            return false;
        }
        // Only the outer pair of quotes is taken off; there are no escapes, and spaces inside are
        // kept. The size check stops a single quote from counting as both ends. A line such as
        // threshold = "60" # note does not end in a quote and so falls to the comment check.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
            value.endsWith(QLatin1Char('"'))) {
            value = value.mid(1, value.size() - 2);
        } else if (holdsComment(value)) {
            error = at + QStringLiteral("%1: comments go on a line of their own (a value holding "
                                        "\" #\" or \" ;\" goes in quotes)")
                             .arg(key);
            return false;
        }
        values.insert(key, value);
        where.lines.insert(key, number);
    }
    return true;
}

// An error about a value names it as the command line does ("--threshold ..."); one about a
// value from the configuration file names the file, the line and the key in its place.
QString placed(const QString &error, const ConfigLines &where)
{
    for (auto line = where.lines.cbegin(); line != where.lines.cend(); ++line) {
        const QString option = QStringLiteral("--") + line.key();
        if (!error.startsWith(option))
            continue;
        const QString rest = error.mid(option.size());
        // The hash has no fixed order, so "mqtt" may be tried on an error about a longer option
        // such as --mqtt-forget. The character after the match tells them apart.
        if (!rest.isEmpty() && (rest[0].isLetterOrNumber() || rest[0] == QLatin1Char('-')))
            continue; // another option that starts alike
        return QStringLiteral("%1:%2: %3").arg(where.path).arg(line.value()).arg(line.key()) + rest;
    }
    return error;
}

bool parseThreshold(const QString &text, int &threshold, QString &error)
{
    // strToInt() reports bad text by throwing, which is turned into an error here so that no
    // exception leaves the parser. On failure threshold keeps the value it had.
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

// Fills options step by step, so after a result of 2 they may be half filled and must not be used.
int parseServiceOptions(const QStringList &arguments, ServiceOptions &options, QString &error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The rack monitor as a service: watches the rack through its controller on a serial "
        "line, drives the fan against the threshold, keeps the metrics file and the readings "
        "log, and keeps trying when the controller falls silent or the device goes away. "
        "Ends on SIGTERM or SIGINT with the close command; SIGHUP reopens the readings log."));
    const QCommandLineOption help = site::shared_option::help();
    const QCommandLineOption showVersion = site::shared_option::version();
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Reads options from the INI file <file>, "
                                                   "keys named as the long options."),
                                    QStringLiteral("file"));
    const QCommandLineOption device =
        site::shared_option::device(QStringLiteral("The controller's serial device."));
    const QCommandLineOption threshold(QStringLiteral("threshold"),
                                       QStringLiteral("The fan threshold, 0 to 100 (default "
                                                      "60)."),
                                       QStringLiteral("n"));
    const QCommandLineOption rack = site::shared_option::rack(
        QStringLiteral("The rack's name: letters, digits, _ and - (default: the "
                       "configuration's or the device's base name)."));
    const QCommandLineOption metrics =
        site::shared_option::metricsFile(QStringLiteral("Keeps a Prometheus textfile at <path>."));
    const QCommandLineOption log = site::shared_option::readingsLog(
        QStringLiteral("Appends every reading to the CSV file <path>."));
    const QCommandLineOption socket(QStringLiteral("socket"),
                                    QStringLiteral("Serves the rack to local clients on the Unix "
                                                   "socket <path> (default under systemd: "
                                                   "$RUNTIME_DIRECTORY/socket)."),
                                    QStringLiteral("path"));
    const QCommandLineOption stateDir(QStringLiteral("state-dir"),
                                      QStringLiteral("Keeps a threshold set while running in "
                                                     "<dir>/<instance>.state (default under "
                                                     "systemd: $STATE_DIRECTORY)."),
                                      QStringLiteral("dir"));
    parser.addOptions(
        {help, showVersion, config, device, threshold, rack, metrics, log, socket, stateDir});
    parser.addOptions(mqtt::commandLineOptions());
    const QCommandLineOption forget = mqtt::forgetOption();
    parser.addOption(forget);

    // parse() only reports a failure, where process() would end the program itself. The final full
    // stop is cut so that the hint can follow in the same sentence.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        error += QStringLiteral("; see --help");
        return 2;
    }
    // Help and version come before the configuration is read, so they work even when that file is
    // missing or wrong. If both are given, help wins.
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
    ConfigLines where;
    if (parser.isSet(config)) {
        options.config = parser.value(config);
        if (!readConfig(options.config, values, where, error))
            return 2;
    }
    // Holds where by reference, so an error is placed by the entries left after the command line
    // has removed its own. Errors that already name their file, or concern only the command line,
    // are set directly instead.
    const auto fail = [&error, &where](const QString &why) {
        error = placed(why, where);
        return 2;
    };
    // The command line wins, and its values are named by their options.
    QStringList keys = mqttKeys();
    // The same options are checked for empty values below; keep the two lists alike.
    for (const QCommandLineOption &option : {device, threshold, rack, metrics, log, socket})
        keys.append(option.names().first());
    for (const QString &key : keys) {
        if (parser.isSet(key)) {
            values.insert(key, parser.value(key));
            where.lines.remove(key);
        }
    }
    // The service's own values may not be empty; an empty discovery prefix turns discovery
    // off, and the MQTT options check their own values.
    for (const QCommandLineOption &option : {device, threshold, rack, metrics, log, socket}) {
        const QString key = option.names().first();
        if (values.contains(key) && values.value(key).isEmpty())
            return fail(QStringLiteral("--%1 needs a value").arg(key));
    }

    // A key given nowhere yields an empty text. For the device that means the one COM1 already
    // leads to.
    options.device = values.value(QStringLiteral("device"));
    QString why;
    // Without a threshold in either place, options.threshold keeps the default it came with.
    if (values.contains(QStringLiteral("threshold")) &&
        !parseThreshold(values.value(QStringLiteral("threshold")), options.threshold, why))
        return fail(why);
    // The parser is asked first, because by now values holds the threshold from either source and
    // can no longer tell them apart. Daemon::begin() passes the origin on to ThresholdControl.
    options.thresholdOrigin = parser.isSet(threshold) ? ThresholdOrigin::CommandLine
                              : values.contains(QStringLiteral("threshold"))
                                  ? ThresholdOrigin::Configuration
                                  : ThresholdOrigin::Default;
    options.socket = values.value(QStringLiteral("socket"));
    // The limit is in bytes of the encoded name, not in characters: in UTF-8 an "ü" counts as two.
    if (QFile::encodeName(options.socket).size() > platform::unix_socket::longestPath)
        return fail(QStringLiteral("--socket %1 is longer than a socket's path may be (%2 bytes)")
                        .arg(options.socket)
                        .arg(platform::unix_socket::longestPath));
    // Read straight from the parser, as it is no key of the file; it therefore needs its own check
    // for an empty value.
    if (parser.isSet(stateDir)) {
        options.stateDir = parser.value(stateDir);
        if (options.stateDir.isEmpty())
            return fail(QStringLiteral("--state-dir needs a value"));
    }
    options.metricsFile = values.value(QStringLiteral("metrics-file"));
    options.readingsLog = values.value(QStringLiteral("readings-log"));
    if (values.contains(QStringLiteral("rack"))) {
        options.rack = values.value(QStringLiteral("rack"));
        if (!site::isRackName(options.rack))
            return fail(site::rackNameError(options.rack));
    } else {
        // The device is needed here only to derive a name, so when none is given the path behind
        // COM1 stands in and options.device stays empty.
        const QString device =
            options.device.isEmpty()
                ? QFile::decodeName(platform::devicePathForPort(QStringLiteral("COM1")))
                : options.device;
        options.rack = site::defaultRackName(options.config, device);
        // Two files whose names differ only where a character was replaced ("a b", "a+b")
        // would publish as one rack.
        const QString base = QFileInfo(options.config).completeBaseName();
        // This matters only with MQTT, where the name must tell racks apart. A file named
        // rack.1.conf has the base name "rack.1", whose dot is not allowed, so it is refused
        // unless a rack name is given.
        if (!options.config.isEmpty() && values.contains(QStringLiteral("mqtt")) &&
            !site::isRackName(base)) {
            error = QStringLiteral("%1: the file's name '%2' is no rack name for MQTT (only "
                                   "letters, digits, _ and -, at most 64): give the rack's name "
                                   "with a line 'rack = NAME' in it")
                        .arg(options.config, base);
            return 2;
        }
    }
    // For /etc/rack1.conf the instance is "rack1", even when the rack is named otherwise. Daemon
    // names the state file after it and uses it to find the socket's folder, so renaming the
    // configuration leaves a kept threshold behind under the old name.
    options.instance =
        options.config.isEmpty() ? options.rack : QFileInfo(options.config).completeBaseName();
    // Keeps "not given" apart from "given but empty", which values.value() alone would not, as it
    // returns an empty text for both.
    const auto given = [&values](const QString &name) -> std::optional<QString> {
        if (!values.contains(name))
            return std::nullopt;
        return values.value(name);
    };
    // A name from the configuration file's name (the instance's) stays the same from run to
    // run, as discovery needs; one from the device may not.
    const bool lastingRack = values.contains(QStringLiteral("rack")) || !options.config.isEmpty();
    // Must come after options.rack is settled. Its errors go through fail(), so those that begin
    // with an option's name are placed in the file as well.
    if (!mqtt::readSettings(given, options.rack, lastingRack, options.mqtt, why))
        return fail(why);
    options.forget = parser.isSet(forget);
    // Can be checked only now, since enabled() depends on the settings just read.
    if (options.forget && !options.mqtt.enabled()) {
        error = QStringLiteral("--mqtt-forget needs mqtt, on the command line or in the "
                               "configuration");
        return 2;
    }
    // Not an exit code: it tells the caller that the options are complete and the service may
    // start.
    return -1;
}

} // namespace service
