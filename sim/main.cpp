/*
 * Turns the command line into one settings object, builds the simulator from it and hands control
 * to run(), whose result becomes the exit status. Options are judged before the device is opened:
 * bad usage ends with 2, as does a link that cannot be made, and a pseudo-terminal that does not
 * open with 1. The signal handlers only set two flags, which run() is given, so that main() can
 * return normally and its destructors run. The order at the end matters: handlers, device, link,
 * and only then the printed path, which tells a reader that the rest is in place.
 */
#include "Simulator.h"
#include "platform/Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Set by a handler that may interrupt any statement, hence the type: a volatile sig_atomic_t is
// what the language lets a handler write for the code it interrupts.
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t silenceRequested = 0;

extern "C" void onStopSignal(int)
{
    stopRequested = 1;
}

extern "C" void onSilenceSignal(int)
{
    silenceRequested = 1;
}

// The symbolic link made at a path, known by its own inode: only while that very link stands
// there is it ours to remove. Whatever replaced it (a file, someone's link to the same device)
// stays.
class OwnLink
{
public:
    // Makes the link; returns 0 or the errno of the failure.
    int make(const QString &target, const QString &path)
    {
        const QByteArray name = path.toLocal8Bit();
        struct stat made;
        // symlink() fails with EEXIST when anything stands at the path, so there is no separate
        // check that could be outdated by the time the link is made. lstat() looks at the link
        // itself; stat() would follow it and give the inode of the device.
        if (::symlink(target.toLocal8Bit().constData(), name.constData()) != 0 ||
            ::lstat(name.constData(), &made) != 0)
            return errno;
        // Stored only once both calls have succeeded: an empty m_path tells the destructor that
        // there is nothing to remove.
        m_path = name;
        m_device = made.st_dev;
        m_inode = made.st_ino;
        return 0;
    }

    ~OwnLink()
    {
        struct stat now;
        // An inode number is unique only within its file system, so the device number is compared
        // along with it.
        if (!m_path.isEmpty() && ::lstat(m_path.constData(), &now) == 0 && S_ISLNK(now.st_mode) &&
            now.st_dev == m_device && now.st_ino == m_inode)
            ::unlink(m_path.constData());
    }

private:
    QByteArray m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// Gives 2 whatever the message, so that a caller can return the call itself. The text goes to
// stderr, as stdout is kept for the device path.
int usageError(const QString &message)
{
    std::fprintf(stderr, "rack-sim: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // A log reader that goes away makes writes fail; it never ends the simulator.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rack-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RACK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated rack controller on a pseudo-terminal. Prints the device path on its first "
        "line; point the monitor at it with COM1_DEVICE. Silent until \"a\"; then one report "
        "at a time (digits, CR, LF), taking turns between temperature (1 to 99) and humidity "
        "(100 + percent), with the presence code 0 now and then. \"o\" and \"f\" switch the "
        "fan: the temperature falls while it runs and rises while it does not. \"z\" makes it "
        "fall silent, and so does SIGUSR1. Ends on SIGINT, SIGTERM or SIGHUP, or once the "
        "monitor has closed the line for good."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Also make a symbolic link to the device at <path>."),
        QStringLiteral("path"));
    const QCommandLineOption epoch(
        QStringLiteral("epoch"),
        QStringLiteral("Time stamps in seconds since the epoch, for measurements, "
                       "instead of seconds since the start."));

    // The numeric options: each sets one value of the settings, whose defaults they show, and
    // takes a finite number in its range (a whole one where the value counts something).
    sim::SimulatorSettings settings;
    // The table below reaches each value through a pointer to double, so these settings are lent
    // to it as doubles and copied back after the checks. A double holds every whole number up to
    // 2^53 exactly, so even the largest seed, 4294967295, comes through unchanged.
    double interval = settings.reportIntervalMs;
    double presenceEvery = settings.rack.presenceEvery;
    double seed = settings.rack.seed;
    double linger = settings.lingerMs;
    double pace = settings.paceBaud;
    double gapMax = settings.reportGapMaxMs;
    double switchAt = settings.rack.switchAt;
    double lineFeedGap = settings.lineFeedGapMs;
    // Both bounds belong to the range. A row is matched with its parser option by position, so the
    // two must keep the same order.
    const struct
    {
        const char *name;
        const char *valueName;
        const char *description;
        double *value;
        double lowest, highest;
        bool whole;
    } numericOptions[] = {
        {"interval", "ms", "Milliseconds between reports", &interval, 1, 3600000, true},
        {"gap-max", "ms",
         "With a value above --interval, each gap between reports is drawn at random from "
         "--interval to <ms>, so that reports fall at every phase of the monitor's poll",
         &gapMax, 0, 3600000, true},
        {"start-temp", "degrees", "Temperature at the start", &settings.rack.startTemperature, 1,
         99, false},
        {"heat-rate", "rate", "Degrees a second the rack warms with the fan off",
         &settings.rack.heatRate, 0, 100, false},
        {"cool-rate", "rate", "Degrees a second the rack cools with the fan on",
         &settings.rack.coolRate, 0, 100, false},
        {"humidity", "percent", "Humidity at the start, percent", &settings.rack.startHumidity, 0,
         99, false},
        {"presence-every", "n", "Every n-th report is the presence code 0; 0 for never",
         &presenceEvery, 0, 1000000, true},
        {"seed", "n",
         "Seed of what is drawn at random: the humidity drift, the gaps of --gap-max and the "
         "temperatures of --switch-at",
         &seed, 0, 4294967295.0, true},
        {"switch-at", "degrees",
         "Above 2: temperatures drawn at random instead of following the fan, alternately at "
         "or above <degrees> and more than one degree below it, so that every temperature "
         "report switches the fan of a monitor with that threshold; 0 follows the fan",
         &switchAt, 0, 99, true},
        {"linger", "ms", "Milliseconds the line may stay closed before the monitor counts as gone",
         &linger, 0, 3600000, true},
        {"pace", "baud",
         "Write reports one byte at a time at the pace of a line of <baud> bits a second (ten "
         "bits a byte), as a slow UART or a USB adapter delivers them; 0 writes each at once",
         &pace, 0, 4000000, true},
        {"lf-gap", "ms",
         "Send each report's line feed <ms> after its carriage return, as a line that stalls "
         "between them; 0 sends it with the rest",
         &lineFeedGap, 0, 60000, true},
        {"noise", "seconds",
         "Fault: after \"a\", noise at the full line rate for <seconds>, then reports",
         &settings.noiseSeconds, 0, 86400, false},
        {"stop-reading-after", "seconds",
         "Fault: <seconds> after \"a\", stop reading and reporting", &settings.stopReadingAfter, 0,
         86400, false},
        {"vanish-after", "seconds",
         "Fault: <seconds> after \"a\", close the controller's side and exit",
         &settings.vanishAfter, 0, 86400, false},
    };
    std::vector<QCommandLineOption> parsed;
    for (const auto &option : numericOptions) {
        // The default, read through the same pointer before any argument is stored. One below the
        // lowest value a user may give is shown as off: with a lowest of 0, a default of -1 reads
        // "(off)." and one of 5 reads "(5)."
        const double current = *option.value;
        parsed.emplace_back(
            QString::fromLatin1(option.name),
            QStringLiteral("%1 (%2).")
                .arg(QLatin1String(option.description),
                     current < option.lowest ? QStringLiteral("off") : QString::number(current)),
            QString::fromLatin1(option.valueName), QString::number(current));
        parser.addOption(parsed.back());
    }
    const QCommandLineOption temperatureOnly(QStringLiteral("temperature-only"),
                                             QStringLiteral("Report no humidity."));
    const QCommandLineOption logCommands(
        QStringLiteral("log-commands"),
        QStringLiteral("Log every fan command received, not only those that switch the fan."));
    parser.addOptions({link, epoch, temperatureOnly, logCommands});
    // parse() only reports; process() would print the error and exit on its own, without the
    // prefix and the status used here.
    if (!parser.parse(QCoreApplication::arguments())) {
        QString error = parser.errorText();
        // Makes room for the hint: "Unknown option 'x'." becomes "Unknown option 'x'; see --help".
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        return usageError(error + QStringLiteral("; see --help"));
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'; see --help")
                              .arg(parser.positionalArguments().first()));
    // Asked before the values are checked, so "--interval 0 --help" still shows the help. help-all
    // is an option of its own that addHelpOption() adds; here it gives the same text.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("rack-sim %s\n", RACK_VERSION);
        return 0;
    }

    bool valid = true;
    // Goes on after a bad value, so that one run names all of them.
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const auto &option = numericOptions[i];
        // A default is not checked: one that is shown as off lies below the range.
        if (!parser.isSet(parsed[i]))
            continue;
        bool ok = false;
        const QString text = parser.value(parsed[i]);
        const double value = text.toDouble(&ok);
        if (!ok || !std::isfinite(value) || value < option.lowest || value > option.highest ||
            (option.whole && value != std::floor(value))) {
            // %.10g prints the ten digits of 4294967295 in full, where plain %g would turn them
            // into 4.29497e+09.
            std::fprintf(stderr, "rack-sim: --%s takes %s from %.10g to %.10g, not \"%s\"\n",
                         option.name, option.whole ? "a whole number" : "a number", option.lowest,
                         option.highest, qPrintable(text));
            valid = false;
            continue;
        }
        *option.value = value;
    }
    if (!valid)
        return 2;
    // The conversions lose nothing of what the user gave: it is whole and within its row's bounds,
    // the widest of which, 4000000, fits an int, while the seed's fits 32 unsigned bits.
    settings.reportIntervalMs = int(interval);
    settings.rack.presenceEvery = int(presenceEvery);
    settings.rack.seed = std::uint32_t(seed);
    settings.lingerMs = int(linger);
    settings.paceBaud = int(pace);
    settings.reportGapMaxMs = int(gapMax);
    settings.rack.switchAt = int(switchAt);
    settings.lineFeedGapMs = int(lineFeedGap);
    settings.rack.temperatureOnly = parser.isSet(temperatureOnly);
    settings.epochTimes = parser.isSet(epoch);
    settings.logEveryCommand = parser.isSet(logCommands);

    // Empty when --link is not given, which further down means that no link is wanted; so an empty
    // path given with the option is refused here.
    const QString linkPath = parser.value(link);
    if (parser.isSet(link) && linkPath.isEmpty())
        return usageError(QStringLiteral("--link needs a path"));
    // 1 and 2 pass the table's range but leave no room below: more than one degree under 2 is 0,
    // the presence code, while 3 still leaves 1.
    if (switchAt > 0 && switchAt < 3)
        return usageError(QStringLiteral("--switch-at takes 0 or 3 to 99, not %1").arg(switchAt));

    // In place before the device path is printed: whoever reads it may signal at once.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    // Its terminal closing ends it the same way: its link removed, not left to a reused pty.
    // Started under nohup, it keeps ignoring it.
    if (std::signal(SIGHUP, onStopSignal) == SIG_IGN)
        std::signal(SIGHUP, SIG_IGN);
    // Without a handler, SIGUSR1 would end the process.
    std::signal(SIGUSR1, onSilenceSignal);

    // Built before ownLink and so destroyed after it: the link goes before the simulator does.
    sim::Simulator simulator(settings);
    if (!simulator.isOpen()) {
        std::fprintf(stderr, "rack-sim: cannot open a pseudo-terminal\n");
        return 1;
    }
    // Never replaces what stands at the link's path: it may be anything of the user's.
    OwnLink ownLink;
    // 0 covers both a link that was made and none wanted. The variable stays in scope for the else
    // branch.
    if (const int error = linkPath.isEmpty() ? 0 : ownLink.make(simulator.devicePath(), linkPath);
        error == EEXIST) {
        return usageError(
            QStringLiteral("%1 already exists; remove it or choose another --link").arg(linkPath));
    } else if (error != 0) {
        return usageError(QStringLiteral("cannot make the link %1: %2")
                              .arg(linkPath, QString::fromLocal8Bit(std::strerror(error))));
    }

    std::printf("%s\n", qPrintable(simulator.devicePath()));
    // Into a pipe or a file stdout is buffered in full: without the flush the path could stay in
    // the buffer while run() goes on, with its reader waiting.
    std::fflush(stdout);

    // Returning, rather than calling exit(), is what runs ownLink's destructor.
    return simulator.run(stopRequested, silenceRequested);
}
