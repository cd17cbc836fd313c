/*
 * Defines the program's MQTT options and turns their texts into a checked Settings. readSettings()
 * looks each value up by name through a callback, so command line and configuration file go
 * through the same checks. It runs from cheap to costly: the URL, the credentials, the topics, and
 * last the module, which it loads and then asks about the CA file. The first failing check ends
 * the run with one line in `error`. Values collect in a local object that is copied to the caller
 * only when all of them have passed.
 */
#include "MqttOptions.h"

#include "Discovery.h"
#include "ModuleLoader.h"
#include "Topics.h"
#include "platform/SmallFile.h"

#include <QUrl>
#include <algorithm>

namespace mqtt {
namespace {

// Long names without the leading dashes. The parser's options and the lookups in readSettings()
// share them, so a name changed here changes for both; the messages put the "--" in front
// themselves.
const QString urlOption = QStringLiteral("mqtt");
const QString userOption = QStringLiteral("mqtt-user");
const QString passwordOption = QStringLiteral("mqtt-password-file");
const QString caOption = QStringLiteral("mqtt-ca");
const QString topicOption = QStringLiteral("mqtt-topic");
const QString prefixOption = QStringLiteral("mqtt-discovery-prefix");
const QString controlOption = QStringLiteral("mqtt-control");

// A switch: given alone on the command line (an empty value), or true/false in a file.
bool readSwitch(const QString &option, const QString &text, bool &on, QString &error)
{
    // Case and surrounding blanks do not matter: " Yes " is read as "yes". The message below
    // quotes the text as it was given, and `on` keeps its value when the text is refused.
    const QString value = text.trimmed().toLower();
    if (value.isEmpty() || value == QLatin1String("true") || value == QLatin1String("yes") ||
        value == QLatin1String("on") || value == QLatin1String("1")) {
        on = true;
        return true;
    }
    if (value == QLatin1String("false") || value == QLatin1String("no") ||
        value == QLatin1String("off") || value == QLatin1String("0")) {
        on = false;
        return true;
    }
    error = QStringLiteral("--%1 %2: expected true or false").arg(option, text);
    return false;
}

// A topic this program publishes under: no wildcards, no empty level at either end.
bool isPublishableRoot(const QString &topic)
{
    return !topic.isEmpty() && !topic.contains(QLatin1Char('+')) &&
           !topic.contains(QLatin1Char('#')) && !topic.contains(QChar(0)) &&
           !topic.startsWith(QLatin1Char('/')) && !topic.endsWith(QLatin1Char('/'));
}

// A credential is one short line; anything larger is not one.
constexpr qint64 largestPasswordFile = 64 * 1024;

// The protocol's bound on a topic's length, in bytes of UTF-8.
constexpr qsizetype longestTopicBytes = 65535;

// A topic that can go out as it is: not longer than the protocol allows, and text. A byte that is
// not UTF-8 has become U+FFFD on its way here (as it was read), and would be published as one.
bool checkTopic(const QString &option, const QString &value, const QString &longestBuilt,
                QString &error)
{
    // Returns false so that a check can set the message and leave in one statement.
    const auto bad = [&](const QString &why) {
        error = QStringLiteral("--%1: %2").arg(option, why);
        return false;
    };
    if (value.contains(QChar::ReplacementCharacter))
        return bad(QStringLiteral("not valid UTF-8"));
    // `longestBuilt` is a whole topic made from the value, since the value is only its beginning.
    // Bytes are counted, not characters: an "ä" is one QChar but two bytes in UTF-8.
    const qsizetype bytes = longestBuilt.toUtf8().size();
    if (bytes > longestTopicBytes)
        return bad(QStringLiteral("too long: it makes the topic %1 bytes long, and MQTT allows "
                                  "at most %2")
                       .arg(bytes)
                       .arg(longestTopicBytes));
    return true;
}

bool readPasswordFile(const QString &path, QByteArray &password, QString &error)
{
    const auto text = platform::readSmallFile(path, largestPasswordFile, error);
    if (!text) {
        // `error` holds the reader's reason here and is wrapped into the new line, which is
        // complete before it is assigned. The two-argument arg() fills both places in one pass, so
        // a "%2" within the path stays as it is.
        error = QStringLiteral("--mqtt-password-file: cannot read the MQTT password file %1: %2")
                    .arg(path, error);
        return false;
    }
    // The password is the file's first line (a credential file often ends with a line feed).
    password = *text;
    // "secret\r\nnote" becomes "secret\r" here and "secret" below. The carriage return can be
    // tested for only after this cut, when it stands at the end. Blanks are kept as part of the
    // password.
    if (const auto end = password.indexOf('\n'); end >= 0)
        password.truncate(end);
    if (password.endsWith('\r'))
        password.chop(1);
    // Also reached by a file whose first line is blank, whatever follows it.
    if (password.isEmpty()) {
        error =
            QStringLiteral("--mqtt-password-file: the MQTT password file %1 is empty").arg(path);
        return false;
    }
    return true;
}

} // namespace

QList<QCommandLineOption> commandLineOptions()
{
    // An option with a value name, such as "url", takes a value. The control option has none and
    // is a plain flag on the command line, which is why readSwitch() takes an empty text as true.
    return {
        QCommandLineOption(urlOption,
                           QStringLiteral("Publishes the readings to the MQTT broker at <url> "
                                          "(mqtt://host[:port] or mqtts://host[:port])."),
                           QStringLiteral("url")),
        QCommandLineOption(userOption, QStringLiteral("Logs in to the broker as <name>."),
                           QStringLiteral("name")),
        QCommandLineOption(passwordOption,
                           QStringLiteral("Reads the broker password from the first line of "
                                          "<file>."),
                           QStringLiteral("file")),
        QCommandLineOption(caOption,
                           QStringLiteral("Trusts the broker's certificate only from the CAs in "
                                          "<file> (default: the system's CAs)."),
                           QStringLiteral("file")),
        QCommandLineOption(topicOption,
                           QStringLiteral("Publishes under <root> (default rack-monitor/<rack>)."),
                           QStringLiteral("root")),
        QCommandLineOption(prefixOption,
                           QStringLiteral("Home Assistant's discovery prefix (default "
                                          "homeassistant; empty turns discovery off)."),
                           QStringLiteral("prefix")),
        QCommandLineOption(controlOption,
                           QStringLiteral("Lets Home Assistant set the threshold: a number "
                                          "entity, set on <root>/threshold/set (off by default: "
                                          "anyone who may publish there could set it).")),
    };
}

QCommandLineOption forgetOption()
{
    return QCommandLineOption(
        QStringLiteral("mqtt-forget"),
        QStringLiteral("Removes everything the rack holds retained on the broker (its values, "
                       "its availability and the configuration of every entity it can "
                       "announce), waits for the broker's acknowledgements and exits: for a "
                       "rack that is retired or renamed. Refused while the rack's service "
                       "answers on its socket."));
}

namespace {

// The URL as a message may show it: whatever stands between the scheme and the last @ (a user
// and a password written into it, or anything taken for them) is left out, since messages go
// to the journal.
QString shownUrl(const QString &text)
{
    // Only a scheme of letters is shown; anything else before "://" may be a user and password.
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    const bool letters =
        scheme > 0 && std::all_of(text.begin(), text.begin() + scheme, [](QChar c) {
            return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                   (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        });
    const qsizetype from = letters ? scheme + 3 : 0;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    // Without an @ the position is -1, which is below `from` in either case, and the text is shown
    // whole.
    if (at < from)
        return text;
    return text.left(from) + QStringLiteral("***") + text.mid(at);
}

} // namespace

bool parseBrokerUrl(const QString &text, BrokerSettings &broker, QString &error)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const auto bad = [&](const QString &why) {
        error = QStringLiteral("--mqtt %1: %2").arg(shownUrl(text), why);
        return false;
    };
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")))
        return bad(QStringLiteral("expected mqtt://host[:port] or mqtts://host[:port]"));
    if (url.host().isEmpty())
        return bad(QStringLiteral("no host"));
    if (!url.userInfo().isEmpty())
        return bad(QStringLiteral("give the user with --mqtt-user and the password with "
                                  "--mqtt-password-file, never in the URL"));
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment())
        return bad(QStringLiteral("expected nothing after the host and port"));
    broker.tls = scheme == QLatin1String("mqtts");
    // The default applies only when the URL names no port, and it depends on `tls`, which
    // therefore has to be set first. A port written as 0 comes back as 0 and is refused below.
    const int port = url.port(broker.tls ? 8883 : 1883);
    if (port <= 0)
        return bad(QStringLiteral("port 0"));
    // The value fits: QUrl treats a port above 65535 as an invalid URL, which was refused at the
    // top.
    broker.port = quint16(port);
    broker.host = url.host();
    return true;
}

bool readSettings(const OptionValue &value, const QString &rack, bool rackGiven, Settings &settings,
                  QString &error)
{
    // Cleared before the first check, so that after a failure the caller holds settings without a
    // broker host, for which enabled() is false, and not those of an earlier call.
    settings = Settings();
    const auto url = value(urlOption);
    if (!url) {
        // Without a URL the result is success with MQTT off, but a companion option given alone is
        // refused: it would otherwise have no effect and nobody would be told.
        for (const auto &option :
             {userOption, passwordOption, caOption, topicOption, prefixOption, controlOption}) {
            if (value(option)) {
                error = QStringLiteral("--%1 needs --mqtt").arg(option);
                return false;
            }
        }
        return true;
    }
    Settings read;
    if (!parseBrokerUrl(*url, read.broker, error))
        return false;

    read.broker.user = value(userOption).value_or(QString());
    if (const auto passwordFile = value(passwordOption)) {
        // An empty user means no login, so a password would have nobody to belong to. Checked
        // before the file is read.
        if (read.broker.user.isEmpty()) {
            error = QStringLiteral("--mqtt-password-file needs --mqtt-user");
            return false;
        }
        if (!readPasswordFile(*passwordFile, read.broker.password, error))
            return false;
    }
    if (const auto ca = value(caOption)) {
        // Only a TLS connection has a certificate to check against the CAs. This relies on
        // parseBrokerUrl() having set `tls` already.
        if (!read.broker.tls) {
            error = QStringLiteral("--mqtt-ca needs an mqtts:// URL");
            return false;
        }
        read.broker.caFile = *ca;
    }

    read.rack = rack;
    // The rack's name is part of the default root: "r1" gives "rack-monitor/r1". The checks below
    // thus cover the name too: one with a "+" in it, or an empty one, which leaves a "/" at the
    // end, is refused with a message naming --mqtt-topic.
    read.topicRoot = value(topicOption).value_or(QStringLiteral("rack-monitor/") + rack);
    if (!isPublishableRoot(read.topicRoot)) {
        error = QStringLiteral("--mqtt-topic %1: a topic without wildcards (+, #) and without "
                               "a / at either end")
                    .arg(read.topicRoot);
        return false;
    }
    if (!checkTopic(topicOption, read.topicRoot, Topics(read.topicRoot).availability, error))
        return false;
    if (const auto control = value(controlOption);
        control && !readSwitch(controlOption, *control, read.control, error))
        return false;
    // Not given and given empty are different here: the first yields "homeassistant", the second
    // stays empty, turns discovery off and skips the checks below, the one for the rack's name
    // included.
    read.discoveryPrefix = value(prefixOption).value_or(QStringLiteral("homeassistant"));
    if (!read.discoveryPrefix.isEmpty()) {
        if (!isPublishableRoot(read.discoveryPrefix)) {
            error = QStringLiteral("--mqtt-discovery-prefix %1: a topic without wildcards (+, "
                                   "#) and without a / at either end")
                        .arg(read.discoveryPrefix);
            return false;
        }
        // The longest of the configurations' topics.
        if (!checkTopic(prefixOption, read.discoveryPrefix,
                        discoveryTopic(read.discoveryPrefix, QStringLiteral("binary_sensor"),
                                       read.rack, QStringLiteral("controller")),
                        error))
            return false;
        if (!rackGiven) {
            error = QStringLiteral("Home Assistant discovery needs the rack's name: give --rack "
                                   "NAME, or --mqtt-discovery-prefix '' to turn discovery off");
            return false;
        }
    }
    // Reached only with MQTT asked for and the texts checked, so a program without --mqtt never
    // loads the module from here. The CA check below is a function of the module and has to come
    // after it.
    const ModuleInterface *module = loadModule(error);
    if (!module)
        return false;
    if (!read.broker.caFile.isEmpty() && !module->checkCaFile(read.broker.caFile, error)) {
        error = QStringLiteral("--mqtt-ca: ") + error; // the option named, as for every value
        return false;
    }
    // The only place where the caller's settings receive values.
    settings = read;
    return true;
}

} // namespace mqtt
