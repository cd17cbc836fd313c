#include "Simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

volatile bool stopRequested = false;
volatile bool silenceRequested = false;

extern "C" void onStopSignal(int)
{
    stopRequested = true;
}

extern "C" void onSilenceSignal(int)
{
    silenceRequested = true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rack-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated rack controller on a pseudo-terminal. Prints the device path on its first "
        "line; point the monitor at it with COM1_DEVICE. Silent until \"a\"; then one report "
        "at a time (digits, CR, LF), taking turns between temperature (1 to 99) and humidity "
        "(100 + percent), with the presence code 0 now and then. \"o\" and \"f\" switch the "
        "fan: the temperature falls while it runs and rises while it does not. \"z\" makes it "
        "fall silent, and so does SIGUSR1. Ends on SIGINT or SIGTERM, or once the monitor has "
        "closed the line for good."));
    parser.addHelpOption();
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Also make a symbolic link to the device at <path>."),
        QStringLiteral("path"));
    const QCommandLineOption epoch(
        QStringLiteral("epoch"),
        QStringLiteral("Time stamps in seconds since the epoch, for measurements, "
                       "instead of seconds since the start."));

    // The numeric options: each sets one value of the settings, whose defaults they show.
    sim::SimulatorSettings settings;
    double interval = settings.reportIntervalMs;
    double presenceEvery = settings.rack.presenceEvery;
    double seed = settings.rack.seed;
    double linger = settings.lingerMs;
    const struct
    {
        const char *name;
        const char *valueName;
        const char *description;
        double *value;
    } numericOptions[] = {
        {"interval", "ms", "Milliseconds between reports", &interval},
        {"start-temp", "degrees", "Temperature at the start", &settings.rack.startTemperature},
        {"heat-rate", "rate", "Degrees a second the rack warms with the fan off",
         &settings.rack.heatRate},
        {"cool-rate", "rate", "Degrees a second the rack cools with the fan on",
         &settings.rack.coolRate},
        {"humidity", "percent", "Humidity at the start, percent", &settings.rack.startHumidity},
        {"presence-every", "n", "Every n-th report is the presence code 0; 0 for never",
         &presenceEvery},
        {"seed", "n", "Seed of the humidity drift", &seed},
        {"linger", "ms", "Milliseconds the line may stay closed before the monitor counts as gone",
         &linger},
        {"noise", "seconds",
         "Fault: after \"a\", noise at the full line rate for <seconds>, then reports",
         &settings.noiseSeconds},
        {"stop-reading-after", "seconds",
         "Fault: <seconds> after \"a\", stop reading and reporting", &settings.stopReadingAfter},
        {"vanish-after", "seconds",
         "Fault: <seconds> after \"a\", close the controller's side and exit",
         &settings.vanishAfter},
    };
    std::vector<QCommandLineOption> parsed;
    for (const auto &option : numericOptions) {
        const double current = *option.value;
        parsed.emplace_back(
            QString::fromLatin1(option.name),
            QStringLiteral("%1 (%2).").arg(QLatin1String(option.description)).arg(current),
            QString::fromLatin1(option.valueName), QString::number(current));
        parser.addOption(parsed.back());
    }
    parser.addOptions({link, epoch});
    parser.process(application);

    bool valid = true;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        bool ok = false;
        *numericOptions[i].value = parser.value(parsed[i]).toDouble(&ok);
        if (!ok) {
            std::fprintf(stderr, "rack-sim: --%s needs a number\n", numericOptions[i].name);
            valid = false;
        }
    }
    settings.reportIntervalMs = int(interval);
    settings.rack.presenceEvery = int(presenceEvery);
    settings.rack.seed = std::uint32_t(seed);
    settings.lingerMs = int(linger);
    settings.epochTimes = parser.isSet(epoch);
    if (!valid || settings.reportIntervalMs <= 0)
        return 2;

    sim::Simulator simulator(settings);
    if (!simulator.isOpen()) {
        std::fprintf(stderr, "rack-sim: cannot open a pseudo-terminal\n");
        return 1;
    }
    const QString linkPath = parser.value(link);
    if (!linkPath.isEmpty()) {
        QFile::remove(linkPath);
        if (!QFile::link(simulator.devicePath(), linkPath)) {
            std::fprintf(stderr, "rack-sim: cannot make the link %s\n", qPrintable(linkPath));
            return 1;
        }
    }

    std::printf("%s\n", qPrintable(simulator.devicePath()));
    std::fflush(stdout);

    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGUSR1, onSilenceSignal);
    const int code = simulator.run(stopRequested, silenceRequested);
    if (!linkPath.isEmpty())
        QFile::remove(linkPath);
    return code;
}
