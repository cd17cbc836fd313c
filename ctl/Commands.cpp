/*
 * Runs one rackctl command, from its arguments to its exit status, by exchanging JSON lines with a
 * service over a local socket. run checks the words, lets socketFor settle the path and calls
 * status, watch or threshold; list only probes the sockets. Those three start with open, which
 * takes the hello and the snapshot off the connection, so that whatever is read later is a change
 * or a reply. Helpers return Done, which is zero, or a failure status that has already been
 * explained on stderr and is passed up unchanged.
 */
#include "Commands.h"

#include "LineConnection.h"
#include "platform/RackFolders.h"
#include "platform/Version.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <cstdio>

namespace ctl {
namespace {

// How long a service has to say hello, or to answer a command.
constexpr int answerMs = 5000;

// Flushed line by line: stdout into a pipe is buffered in blocks, and a change shown by watch
// would otherwise sit there unseen.
void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Returns the status it is given, so a caller can explain and return in one statement. stderr
// keeps these words out of the JSON on stdout.
int complain(int status, const QString &line)
{
    std::fputs(qPrintable(QStringLiteral("rackctl: ") + line + QLatin1Char('\n')), stderr);
    return status;
}

// The racks whose socket answers now.
QStringList answeringRacks()
{
    QStringList racks;
    const QDir folder(platform::racksFolder());
    // A folder alone does not prove that a service runs, so each one's socket is probed. Sorting
    // by name keeps the output order steady.
    for (const QString &rack : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (platform::unix_socket::probe(QFile::encodeName(platform::rackSocket(rack))) ==
            platform::SocketProbe::Answering)
            racks << rack;
    }
    return racks;
}

// A key that is missing, null or not a number reads as "unknown".
QString valueText(const QJsonValue &value, const QString &unit)
{
    return value.isDouble() ? QString::number(value.toInt()) + unit : QStringLiteral("unknown");
}

// Serves both the snapshot's device object and a "device" change line, so the two must keep the
// same keys. The reason appears only if the key is there.
QString deviceText(const QJsonObject &device)
{
    const QString state = device.value(QStringLiteral("state")).toString();
    QString text = device.value(QStringLiteral("path")).toString() + QLatin1Char(' ') +
                   (state == QLatin1String("waiting") ? QStringLiteral("waited for") : state);
    if (device.contains(QStringLiteral("reason")))
        text += QStringLiteral(" (%1)").arg(device.value(QStringLiteral("reason")).toString());
    return text + QStringLiteral(" since ") + device.value(QStringLiteral("since")).toString();
}

// Takes the snapshot's controller object or a "controller" change line. A missing "up" reads as
// down, the default of toBool.
QString controllerText(const QJsonObject &controller)
{
    return (controller.value(QStringLiteral("up")).toBool() ? QStringLiteral("up")
                                                            : QStringLiteral("down")) +
           QStringLiteral(" since ") + controller.value(QStringLiteral("since")).toString();
}

// Takes the snapshot's threshold object or a "threshold" change line; both carry value and source.
QString thresholdText(const QJsonObject &threshold)
{
    return QStringLiteral("%1 \u00b0C (set by %2)")
        .arg(threshold.value(QStringLiteral("value")).toInt())
        .arg(threshold.value(QStringLiteral("source")).toString());
}

// A change line in words; empty for one rackctl does not know.
QString changeText(const QJsonObject &line)
{
    const QString type = line.value(QStringLiteral("type")).toString();
    const QJsonValue value = line.value(QStringLiteral("value"));
    if (type == QLatin1String("temperature"))
        return QStringLiteral("temperature ") + valueText(value, QStringLiteral(" \u00b0C"));
    if (type == QLatin1String("humidity"))
        return QStringLiteral("humidity ") + valueText(value, QStringLiteral(" %"));
    if (type == QLatin1String("fan"))
        return QStringLiteral("fan ") + value.toString();
    if (type == QLatin1String("threshold"))
        return QStringLiteral("threshold ") + thresholdText(line);
    if (type == QLatin1String("controller"))
        return QStringLiteral("controller ") + controllerText(line);
    if (type == QLatin1String("device"))
        return QStringLiteral("device ") + deviceText(line);
    if (type == QLatin1String("stopping"))
        return QStringLiteral("the service is stopping");
    return QString();
}

// What open leaves for a command: the live connection, and the first two lines both parsed, for
// the text output, and as received, for --json. The connection closes no earlier than the command
// is through with it, since both share one scope.
struct Session
{
    LineConnection connection;
    QJsonObject hello;
    QJsonObject snapshot;
    QByteArray rawHello;
    QByteArray rawSnapshot;
};

// Connects and reads the hello and the snapshot; the exit status when it cannot.
int open(const QByteArray &path, Session &session)
{
    QString error;
    if (!session.connection.connectTo(path, error))
        return complain(
            NoService,
            QStringLiteral("no service answers at %1: %2").arg(QFile::decodeName(path), error));
    const auto hello = session.connection.next(answerMs, &session.rawHello);
    // Without a hello there is no second wait, which could cost another five seconds before the
    // failure is reported.
    const auto snapshot =
        hello ? session.connection.next(answerMs, &session.rawSnapshot) : std::nullopt;
    // The first line is known by its type, the second by its place alone: it is taken as the
    // snapshot.
    if (!hello || !snapshot ||
        hello->value(QStringLiteral("type")).toString() != QLatin1String("hello")) {
        // A service over its limits says why in one line, then closes.
        if (hello && hello->value(QStringLiteral("type")).toString() == QLatin1String("error"))
            return complain(Refused, QStringLiteral("%1: %2").arg(
                                         hello->value(QStringLiteral("error")).toString(),
                                         hello->value(QStringLiteral("message")).toString()));
        if (session.connection.overlong())
            return complain(
                NoService,
                QStringLiteral("what answers at %1 sends no lines").arg(QFile::decodeName(path)));
        return complain(
            NoService,
            QStringLiteral("the service at %1 said no hello").arg(QFile::decodeName(path)));
    }
    // Filled only once both lines are in, so a failed open leaves hello and snapshot empty.
    session.hello = *hello;
    session.snapshot = *snapshot;
    return Done;
}

void printStatus(const Session &session)
{
    const QJsonObject &s = session.snapshot;
    say(QStringLiteral("rack:        %1")
            .arg(session.hello.value(QStringLiteral("rack")).toString()));
    say(QStringLiteral("device:      ") + deviceText(s.value(QStringLiteral("device")).toObject()));
    say(QStringLiteral("controller:  ") +
        controllerText(s.value(QStringLiteral("controller")).toObject()));
    // The service keeps the last figures while the controller is down; they are said to be
    // old, so that nobody takes them for the rack as it is now.
    const bool up =
        s.value(QStringLiteral("controller")).toObject().value(QStringLiteral("up")).toBool();
    // An unknown figure gets no note about its age, since there is no last report to speak of.
    const auto figure = [&s, up](const char *name, const char *unit) {
        const QJsonValue value = s.value(QLatin1String(name));
        QString text = valueText(value, QString::fromUtf8(unit));
        if (!up && value.isDouble())
            text += QStringLiteral(" (the last report; the controller is down)");
        return text;
    };
    say(QStringLiteral("temperature: ") + figure("temperature", " \u00b0C"));
    say(QStringLiteral("humidity:    ") + figure("humidity", " %"));
    say(QStringLiteral("fan:         ") + s.value(QStringLiteral("fan")).toString());
    say(QStringLiteral("threshold:   ") +
        thresholdText(s.value(QStringLiteral("threshold")).toObject()));
}

int status(const QByteArray &path, bool json)
{
    Session session;
    if (const int failed = open(path, session))
        return failed;
    // With --json the snapshot alone is printed, without the hello, so a script gets a single
    // object.
    if (json)
        say(QString::fromUtf8(session.rawSnapshot));
    else
        printStatus(session);
    return Done;
}

int watch(const QByteArray &path, bool json)
{
    Session session;
    if (const int failed = open(path, session))
        return failed;
    if (json) {
        say(QString::fromUtf8(session.rawHello));
        say(QString::fromUtf8(session.rawSnapshot));
    } else {
        printStatus(session);
    }
    QByteArray raw;
    // No answer is due at any given time here, so -1 is passed in place of answerMs. The loop ends
    // when next has no further line to give.
    while (const auto line = session.connection.next(-1, &raw)) {
        if (json) {
            // JSON output passes every line on as it came, including types that changeText does
            // not know; the text output leaves those out.
            say(QString::fromUtf8(raw));
        } else if (const QString text = changeText(*line); !text.isEmpty()) {
            // The time is this host's clock on receipt, not one sent by the service.
            say(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + text);
        }
        // An announced stop is a success, and its line has been printed by now. A connection that
        // ends without one falls out of the loop and is reported as NoService.
        if (line->value(QStringLiteral("type")).toString() == QLatin1String("stopping"))
            return Done;
    }
    return complain(NoService, QStringLiteral("the service has gone"));
}

int threshold(const QByteArray &path, const QString &value, bool json)
{
    Session session;
    if (const int failed = open(path, session))
        return failed;
    // The text as given: the service converts it as every threshold is.
    if (!session.connection.send({{QStringLiteral("id"), 1},
                                  {QStringLiteral("command"), QStringLiteral("threshold")},
                                  {QStringLiteral("value"), value}}))
        return complain(NoService, QStringLiteral("the service has gone"));
    QByteArray raw;
    while (const auto line = session.connection.next(answerMs, &raw)) {
        // Change lines may arrive between the command and its reply, so anything but the reply is
        // skipped. A fixed id of 1 is enough because a connection sends one command.
        if (line->value(QStringLiteral("type")).toString() != QLatin1String("reply") ||
            line->value(QStringLiteral("id")).toInt() != 1)
            continue;
        // Printed before ok is looked at, so a script gets the refusal as JSON too, besides the
        // words on stderr.
        if (json)
            say(QString::fromUtf8(raw));
        if (line->value(QStringLiteral("ok")).toBool()) {
            // In force all the same: said, and still a success.
            if (line->value(QStringLiteral("kept")) == QJsonValue(false))
                complain(Done, QStringLiteral("the threshold is in force, but the service cannot "
                                              "keep it over a restart: %1")
                                   .arg(line->value(QStringLiteral("message")).toString()));
            return Done;
        }
        return complain(Refused, QStringLiteral("%1: %2").arg(
                                     line->value(QStringLiteral("error")).toString(),
                                     line->value(QStringLiteral("message")).toString()));
    }
    // The loop ends without a reply either because the wait ran out or because the connection
    // closed; timedOut tells the two apart.
    return complain(NoService, session.connection.timedOut()
                                   ? QStringLiteral("the service did not answer")
                                   : QStringLiteral("the service has gone"));
}

// Finding no rack is no failure: the text output is then empty, the JSON is [], and the status is
// Done.
int list(bool json)
{
    const QStringList racks = answeringRacks();
    if (json) {
        say(QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(racks)).toJson(QJsonDocument::Compact)));
    } else {
        for (const QString &rack : racks)
            say(rack);
    }
    return Done;
}

// The socket for the rack named, or the one rack that runs; the exit status when there is none.
int socketFor(const QString &socket, const QString &rack, QByteArray &path)
{
    // An explicit socket comes first, then a named rack, then the search. The first two are not
    // probed here; if nothing answers there, open says so.
    if (!socket.isEmpty()) {
        path = QFile::encodeName(socket);
        return Done;
    }
    if (!rack.isEmpty()) {
        // A slash or a leading dot, as in "../other", could lead the path out of the racks folder.
        if (rack.contains(QLatin1Char('/')) || rack.startsWith(QLatin1Char('.')))
            return complain(Usage, QStringLiteral("'%1' is no rack's name").arg(rack));
        path = QFile::encodeName(platform::rackSocket(rack));
        return Done;
    }
    const QStringList racks = answeringRacks();
    if (racks.isEmpty())
        return complain(NoService,
                        QStringLiteral("no rack answers under %1").arg(platform::racksFolder()));
    // Choosing one of several could set the threshold of the wrong rack, so the user has to name
    // it. This counts as a usage error, not as a missing service.
    if (racks.size() > 1)
        return complain(
            Usage,
            QStringLiteral("several racks run; name one: %1").arg(racks.join(QLatin1Char(' '))));
    path = QFile::encodeName(platform::rackSocket(racks.first()));
    return Done;
}

} // namespace

int run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Watches a running rack-monitord and sets its threshold, over its local socket.\n\n"
        "  status [RACK]          the device, controller, figures, fan and threshold\n"
        "  watch [RACK]           one line per change, until interrupted\n"
        "  threshold [RACK] N     sets the threshold (root and group rack-operator)\n"
        "  list                   the racks that answer\n\n"
        "RACK is the instance's name; it may be left out when one rack runs. Exit status: 0 "
        "done, 1 refused by the service, 2 usage or several racks, 3 no service answers."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows the version."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Prints the service's JSON lines, for scripts."));
    const QCommandLineOption socket(QStringLiteral("socket"),
                                    QStringLiteral("Talks to the socket <path>, not a rack's."),
                                    QStringLiteral("path"));
    parser.addOptions({help, version, json, socket});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("status, watch, threshold or list"));
    // The list must begin with the program's name, as QCoreApplication::arguments() gives it,
    // because parse skips the first entry.
    if (!parser.parse(arguments))
        return complain(Usage, parser.errorText() + QStringLiteral("; see --help"));
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return Done;
    }
    if (parser.isSet(version)) {
        say(QStringLiteral("rackctl " RACK_VERSION));
        return Done;
    }
    const QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return complain(Usage, QStringLiteral("no command; see --help"));
    const QString command = words.first();
    const QStringList rest = words.mid(1);
    const bool asJson = parser.isSet(json);
    const QString socketPath = parser.value(socket);

    // Dealt with ahead of the others because it needs no single socket: going through socketFor
    // would fail as soon as two racks run.
    if (command == QLatin1String("list")) {
        if (parser.isSet(socket))
            return complain(Usage, QStringLiteral("list finds the racks itself and takes no "
                                                  "--socket; see --help"));
        if (!rest.isEmpty())
            return complain(Usage, QStringLiteral("list takes no rack; see --help"));
        return list(asJson);
    }
    QByteArray path;
    if (command == QLatin1String("status") || command == QLatin1String("watch")) {
        if (rest.size() > 1)
            return complain(Usage,
                            QStringLiteral("%1 takes one rack at most; see --help").arg(command));
        // Both would name a target, so the pair is refused rather than one being silently ignored.
        if (parser.isSet(socket) && !rest.isEmpty())
            return complain(Usage, QStringLiteral("%1 takes no rack with --socket, which names "
                                                  "the rack's socket; see --help")
                                       .arg(command));
        // value(0) gives an empty string when no rack was named, which sends socketFor to look for
        // the one that runs.
        if (const int failed = socketFor(socketPath, rest.value(0), path))
            return failed;
        return command == QLatin1String("status") ? status(path, asJson) : watch(path, asJson);
    }
    if (command == QLatin1String("threshold")) {
        // The last word is the value, and what stands before it is the rack: "threshold 60" gives
        // 0, "threshold r1 60" gives 1, and a bare "threshold" gives -1 and is refused.
        const int racks = rest.size() - 1;
        if (racks < 0 || racks > 1)
            return complain(Usage, QStringLiteral("threshold [RACK] N; see --help"));
        if (parser.isSet(socket) && racks > 0)
            return complain(Usage, QStringLiteral("threshold N with --socket, which names the "
                                                  "rack's socket (no RACK); see --help"));
        if (const int failed = socketFor(socketPath, racks ? rest.first() : QString(), path))
            return failed;
        // The value goes on as text, unchecked here; a service that refuses it answers with an
        // error, which becomes the status Refused.
        return threshold(path, rest.last(), asJson);
    }
    return complain(Usage, QStringLiteral("unknown command '%1'; see --help").arg(command));
}

} // namespace ctl
