/*
 * Turns the command line into one call of check::checkFile and exits with the status it returns.
 * Every argument it refuses leaves through unknown, so a usage error has the same form as a
 * check's outcome: one line on stdout and exit status 3. Help and version are answered first, with
 * 0, so they work without a metrics file.
 */
#include "CheckRack.h"
#include "platform/Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>

namespace {

// Prints to stdout, where plugin hosts look for the text, and hands back the exit status so that
// callers can return it directly.
int unknown(const QString &text)
{
    std::printf("%s\n", check::statusLine(check::Status::Unknown, text.toUtf8()).constData());
    return int(check::Status::Unknown);
}

} // namespace

int main(int argc, char *argv[])
{
    // With the signal ignored, writing to a pipe whose reader has gone fails as an ordinary error
    // instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("check_rack"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RACK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks a rack monitor's metrics file for Nagios, Icinga and their kin. OK, WARNING or "
        "CRITICAL by the temperature's levels; CRITICAL when the controller is down or the file "
        "is older than --max-age; UNKNOWN when it cannot be read. Levels are ranges in the "
        "plugins' syntax: 30 alerts above 30 (or below 0), 10: below 10, ~:30 above 30, "
        "10:30 outside 10 to 30, @10:30 inside."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption showVersion(
        QStringList{QStringLiteral("V"), QStringLiteral("version")},
        QStringLiteral("Shows the version."));
    const QCommandLineOption file(QStringList{QStringLiteral("f"), QStringLiteral("file")},
                                  QStringLiteral("The monitor's metrics file."),
                                  QStringLiteral("path"));
    const QCommandLineOption warning(QStringList{QStringLiteral("w"), QStringLiteral("warning")},
                                     QStringLiteral("Temperature range for WARNING."),
                                     QStringLiteral("range"));
    const QCommandLineOption critical(QStringList{QStringLiteral("c"), QStringLiteral("critical")},
                                      QStringLiteral("Temperature range for CRITICAL."),
                                      QStringLiteral("range"));
    const QCommandLineOption maxAge(QStringLiteral("max-age"),
                                    QStringLiteral("Seconds the file may go without being "
                                                   "rewritten (default 60)."),
                                    QStringLiteral("seconds"), QStringLiteral("60"));
    parser.addOptions({help, showVersion, file, warning, critical, maxAge});

    // parse, not process: the latter would print a bad option to stderr and exit with 1, which a
    // plugin host reads as WARNING.
    if (!parser.parse(QCoreApplication::arguments())) {
        QString error = parser.errorText();
        // The message goes on with "; see --help", so its full stop is dropped.
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        return unknown(error + QStringLiteral("; see --help"));
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(showVersion)) {
        std::printf("check_rack %s\n", RACK_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return unknown(QStringLiteral("unexpected argument '%1'; see --help")
                           .arg(parser.positionalArguments().first()));
    // Catches both a missing -f and one given an empty path.
    if (parser.value(file).isEmpty())
        return unknown(QStringLiteral("no metrics file given (-f PATH); see --help"));

    check::Levels levels;
    const std::pair<const QCommandLineOption *, QString *> texts[] = {
        {&warning, &levels.warningText}, {&critical, &levels.criticalText}};
    for (const auto &[option, text] : texts) {
        if (parser.isSet(*option))
            *text = parser.value(*option);
    }
    // The assignment inside the condition stores the range and tests it at once. It runs only when
    // the option was given, so an absent level stays nullopt, while an empty one (-w "") is
    // refused.
    if (parser.isSet(warning) && !(levels.warning = check::parseRange(levels.warningText)))
        return unknown(QStringLiteral("'%1' is no range for -w").arg(levels.warningText));
    if (parser.isSet(critical) && !(levels.critical = check::parseRange(levels.criticalText)))
        return unknown(QStringLiteral("'%1' is no range for -c").arg(levels.criticalText));

    bool ok = false;
    // The default "60" takes this path too. Texts such as "60s" or "1.5" leave ok false. Zero is
    // refused because a file one second old would already be too old.
    const qint64 maxAgeSeconds = parser.value(maxAge).toLongLong(&ok);
    if (!ok || maxAgeSeconds <= 0)
        return unknown(
            QStringLiteral("'%1' is no number of seconds for --max-age").arg(parser.value(maxAge)));

    const check::Result result = check::checkFile(parser.value(file), levels, maxAgeSeconds,
                                                  QDateTime::currentDateTimeUtc());
    std::printf("%s\n", result.line.constData());
    // The enumerators carry the plugin exit codes, 0 to 3, so renumbering them would change what
    // the host sees.
    return int(result.status);
}
