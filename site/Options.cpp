/*
 * Turns the window's command line into an Options object, or into an exit status when the program
 * is to end. parseCommandLine() declares the options to Qt's parser and answers usage errors,
 * --help and --version. It then goes one of two ways: attached to a running service, it settles on
 * a socket and refuses the options about the line and the outputs; otherwise it fills in the
 * device, the files and the MQTT settings. rawValue() goes back to argv where the exact bytes
 * matter.
 */
#include "Options.h"

#include "MetricNames.h"
#include "RackName.h"
#include "platform/RackFolders.h"
#include "platform/SerialDevice.h"
#include "platform/UnixSocket.h"
#include "platform/Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace site {
namespace {

// The options Qt's GUI application object takes itself, with and without a value: accepted
// here so that they reach it.
const char *const qtOptionsWithValue[] = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "geometry",
    "qwindowtitle",
    "title",
    "qwindowicon",
    "icon",
    "session",
    "style",
    "stylesheet",
    "display",
    "name",
    "qmljsdebugger",
};
const char *const qtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The last value of a long option as it stands in argv, byte for byte: a device path need not
// be text.
QByteArray rawValue(int argc, char *argv[], const QByteArray &name)
{
    // A later occurrence replaces an earlier one, as with the parser's value(). For the name
    // "device", "--device=/dev/ttyS1" gives "/dev/ttyS1" through mid(7), and a bare "--device"
    // takes the argument after it. The result is empty when the option is absent.
    QByteArray value;
    for (int i = 1; i < argc; ++i) {
        QByteArray argument(argv[i]);
        // One dash counts as two, to match the parser's ParseAsLongOptions mode; a word without a
        // dash is passed over.
        if (argument.startsWith("--"))
            argument.remove(0, 2);
        else if (argument.startsWith('-'))
            argument.remove(0, 1);
        else
            continue;
        // Stepping over the value keeps a path that starts with a dash from being read as an
        // option.
        if (argument == name && i + 1 < argc)
            value = argv[++i];
        else if (argument.startsWith(name + '='))
            value = argument.mid(name.size() + 1);
    }
    return value;
}

// Set once at start, before any writer thread exists; read from those threads.
const char *currentProgramName = "Solvek_p";

} // namespace

const char *programName()
{
    return currentProgramName;
}

void setProgramName(const char *name)
{
    // The pointer is kept, not a copy, so the string must live as long as anything can call
    // programName(); a literal does.
    currentProgramName = name;
}

QString version()
{
    // The macro has to expand to a string literal, since QStringLiteral builds its data at compile
    // time.
    return QStringLiteral(RACK_VERSION);
}

int parseCommandLine(int argc, char *argv[], Options &options)
{
    // The parser's help and errors need an application object; the real one is made later,
    // once it is known that the program goes on.
    QCoreApplication parsing(argc, argv);
    QCoreApplication::setApplicationVersion(version());

    QCommandLineParser parser;
    // A word after one dash is one long option, so that "-platform xcb" names platform and is not
    // read as the letters p, l, a and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    namespace names = site::metrics;
    parser.setApplicationDescription(
        QStringLiteral(
            "Rack monitor: shows the rack's temperature and humidity, drives its fan against "
            "the threshold in the window, and closes itself when the controller on COM1 has "
            "been silent for three seconds. Without options it writes no file.\n"
            "\n"
            "The metrics file is for node_exporter's textfile collector (for example "
            "/var/lib/prometheus/node-exporter/rack.prom): %1, %2, %3, %4, %5, %6, %7 and %8, "
            "each labelled with the rack. The readings log is CSV: time (UTC), kind, value, "
            "fan, threshold, rack. Right-click the window or press Ctrl+H for the last 24 "
            "hours.")
            .arg(QLatin1String(names::temperature), QLatin1String(names::humidityRatio),
                 QLatin1String(names::fanOn), QLatin1String(names::fanThreshold),
                 QLatin1String(names::controllerUp), QLatin1String(names::lastReport),
                 QLatin1String(names::reportsTotal), QLatin1String(names::info)));
    const QCommandLineOption help = shared_option::help();
    const QCommandLineOption showVersion = shared_option::version();
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Presses \"start\" as soon as the window is "
                                                  "shown."));
    const QCommandLineOption notify(
        QStringLiteral("notify"),
        QStringLiteral("Sends a desktop notification when the fan switches on and when the "
                       "controller stops answering (at most one alert a minute of each)."));
    const QCommandLineOption tray(QStringLiteral("tray"),
                                  QStringLiteral("Shows the temperature in the desktop's tray, "
                                                 "red while the fan is on."));
    const QCommandLineOption device = shared_option::device(
        QStringLiteral("The device behind COM1 for this run (as COM1_DEVICE does)."));
    const QCommandLineOption metrics = shared_option::metricsFile(
        QStringLiteral("Keeps a Prometheus textfile of the readings at <path>."));
    const QCommandLineOption log = shared_option::readingsLog(
        QStringLiteral("Appends every reading shown to the CSV file <path>."));
    const QCommandLineOption rack = shared_option::rack(
        QStringLiteral("The rack's name in the metrics file, the readings log, MQTT topics and "
                       "Home Assistant: letters, digits, _ and - (default: the device's base "
                       "name)."));
    const QCommandLineOption attachOption(
        QStringLiteral("attach"),
        QStringLiteral("Watches the rack a running rack-monitord "
                       "keeps, by its instance name (its socket "
                       "/run/rack-monitor/<rack>/socket), instead "
                       "of opening a line: \"start\" attaches."),
        QStringLiteral("rack"));
    const QCommandLineOption socketOption(QStringLiteral("socket"),
                                          QStringLiteral("Watches the rack of the rack-monitord "
                                                         "serving the socket <path>, as --attach "
                                                         "does."),
                                          QStringLiteral("path"));
    parser.addOptions({help, showVersion, start, notify, tray, device, metrics, log, rack,
                       attachOption, socketOption});
    parser.addOptions(mqtt::commandLineOptions());
    const QCommandLineOption forget = mqtt::forgetOption();
    parser.addOption(forget);
    for (const char *name : qtOptionsWithValue) {
        // Without a value name the parser would take "xcb" in "-platform xcb" as a positional
        // argument, which is refused further down.
        QCommandLineOption qtOption(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    for (const char *name : qtFlags) {
        QCommandLineOption qtOption{QString::fromLatin1(name)};
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }

    // The messages below use this fixed name, so setProgramName() does not change them.
    const QString program = QStringLiteral("Solvek_p");
    // parse() reports a failure to its caller, where process() would print and exit on its own and
    // leave no status to return.
    if (!parser.parse(QCoreApplication::arguments())) {
        QString error = parser.errorText();
        // The line goes on with "; see --help", so the full stop of Qt's text has to go.
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        std::fprintf(stderr, "%s: %s; see --help\n", qPrintable(program), qPrintable(error));
        return 2;
    }
    // This comes before --help, so "--help extra" ends with status 2 and not with the help.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s: unexpected argument '%s'; see --help\n", qPrintable(program),
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(showVersion)) {
        std::printf("%s %s\n", qPrintable(program), qPrintable(version()));
        return 0;
    }
    // An empty device later means that none was given, so "--device=" would quietly fall back to
    // the usual device of COM1.
    if (parser.isSet(device) && parser.value(device).isEmpty()) {
        std::fprintf(stderr, "%s: --device needs a path\n", qPrintable(program));
        return 2;
    }

    // An empty "--rack=" fails here too, so an empty options.rack afterwards means that the option
    // was not given.
    if (parser.isSet(rack) && !isRackName(parser.value(rack))) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program),
                     qPrintable(rackNameError(parser.value(rack))));
        return 2;
    }

    // What the window does with either mode of its rack.
    options.start = parser.isSet(start);
    options.notify = parser.isSet(notify);
    options.tray = parser.isSet(tray);
    options.rack = parser.value(rack);

    // Attached, the function returns from within this block: device, files, MQTT settings and
    // forget keep the values they had on entry.
    if (parser.isSet(attachOption) || parser.isSet(socketOption)) {
        if (parser.isSet(attachOption) && parser.isSet(socketOption)) {
            std::fprintf(stderr, "%s: --attach and --socket both name a socket; give one\n",
                         qPrintable(program));
            return 2;
        }
        // What acts on the line or writes outputs is the service's when attached.
        QStringList lineOptions{device.names().first(), metrics.names().first(),
                                log.names().first()};
        // The names come from the same list the parser was given, so an MQTT option added there is
        // refused here as well.
        for (const QCommandLineOption &option : mqtt::commandLineOptions())
            lineOptions << option.names().first();
        lineOptions << forget.names().first();
        for (const QString &name : lineOptions) {
            if (parser.isSet(name)) {
                std::fprintf(stderr,
                             "%s: --%s is refused when attached: the service that keeps the "
                             "line does that\n",
                             qPrintable(program), qPrintable(name));
                return 2;
            }
        }
        // The name becomes part of a path, so "../other" must not get through: neither a dot nor a
        // slash is a rack character.
        if (parser.isSet(attachOption) && !isRackName(parser.value(attachOption))) {
            std::fprintf(stderr,
                         "%s: --attach '%s': a rack's name has only letters, digits, _ and -\n",
                         qPrintable(program), qPrintable(parser.value(attachOption)));
            return 2;
        }
        options.attachSocket = parser.isSet(attachOption)
                                   ? platform::rackSocket(parser.value(attachOption))
                                   : parser.value(socketOption);
        // attached() tells the mode by this string, so an empty one would start the program
        // unattached.
        if (options.attachSocket.isEmpty()) {
            std::fprintf(stderr, "%s: --socket needs a path\n", qPrintable(program));
            return 2;
        }
        // The length is counted in encoded bytes, not in characters: in UTF-8 an "ä" takes two.
        if (QFile::encodeName(options.attachSocket).size() > platform::unix_socket::longestPath) {
            std::fprintf(stderr, "%s: the socket %s is longer than a socket's path may be\n",
                         qPrintable(program), qPrintable(options.attachSocket));
            return 2;
        }
        return -1;
    }

    if (parser.isSet(device))
        options.device = rawValue(argc, argv, "device");
    options.metricsFile = parser.value(metrics);
    options.readingsLog = parser.value(log);

    // This path serves to derive a rack name; options.device stays empty when none was given. With
    // /dev/serial/by-id/usb-A.B and no --rack the name becomes usb-A_B.
    const QByteArray devicePath = options.device.isEmpty()
                                      ? platform::devicePathForPort(QStringLiteral("COM1"))
                                      : options.device;
    const QString rackName = options.rack.isEmpty()
                                 ? defaultRackName(QString(), QFile::decodeName(devicePath))
                                 : options.rack;
    // nullopt tells an option that is absent from one given with an empty value.
    const auto given = [&parser](const QString &name) -> std::optional<QString> {
        if (!parser.isSet(name))
            return std::nullopt;
        return parser.value(name);
    };
    // Topics are UTF-8 on the wire: bytes that are not would go out as replacement characters.
    for (const char *name : {"mqtt-topic", "mqtt-discovery-prefix"}) {
        const QString option = QString::fromLatin1(name);
        // The check needs the bytes from argv: in the parsed QString a bad byte may already be a
        // replacement character, which is itself valid.
        if (parser.isSet(option) && !QUtf8StringView(rawValue(argc, argv, name)).isValidUtf8()) {
            std::fprintf(stderr, "%s: --%s: not valid UTF-8\n", qPrintable(program), name);
            return 2;
        }
    }
    QString error;
    // rackName is the name in effect, and the flag beside it tells whether it was given or derived
    // from the device. options.rack is left empty in the second case.
    if (!mqtt::readSettings(given, rackName, parser.isSet(rack), options.mqtt, error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(error));
        return 2;
    }
    options.forget = parser.isSet(forget);
    // The removal works on the broker in these settings, so without one there is nothing to clear.
    if (options.forget && !options.mqtt.enabled()) {
        std::fprintf(stderr, "%s: --mqtt-forget needs --mqtt\n", qPrintable(program));
        return 2;
    }
    return -1;
}

} // namespace site
