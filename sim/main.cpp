#include "Simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <csignal>
#include <cstdio>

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
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Milliseconds between reports (400)."),
                                      QStringLiteral("ms"), QStringLiteral("400"));
    const QCommandLineOption startTemperature(QStringLiteral("start-temp"),
                                              QStringLiteral("Temperature at the start (50)."),
                                              QStringLiteral("degrees"), QStringLiteral("50"));
    const QCommandLineOption heatRate(
        QStringLiteral("heat-rate"),
        QStringLiteral("Degrees a second the rack warms with the fan off (1.0)."),
        QStringLiteral("rate"), QStringLiteral("1.0"));
    const QCommandLineOption coolRate(
        QStringLiteral("cool-rate"),
        QStringLiteral("Degrees a second the rack cools with the fan on (1.5)."),
        QStringLiteral("rate"), QStringLiteral("1.5"));
    const QCommandLineOption humidity(QStringLiteral("humidity"),
                                      QStringLiteral("Humidity at the start, percent (45)."),
                                      QStringLiteral("percent"), QStringLiteral("45"));
    const QCommandLineOption presence(
        QStringLiteral("presence-every"),
        QStringLiteral("Every n-th report is the presence code 0; 0 for never (8)."),
        QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the humidity drift (1)."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption linger(
        QStringLiteral("linger"),
        QStringLiteral(
            "Milliseconds the line may stay closed before the monitor counts as gone (1500)."),
        QStringLiteral("ms"), QStringLiteral("1500"));
    const QCommandLineOption noise(
        QStringLiteral("noise"),
        QStringLiteral(
            "Fault: after \"a\", random bytes at full rate for <seconds>, then reports."),
        QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption stopReading(
        QStringLiteral("stop-reading-after"),
        QStringLiteral("Fault: <seconds> after \"a\", stop reading and reporting."),
        QStringLiteral("seconds"), QStringLiteral("-1"));
    const QCommandLineOption vanish(
        QStringLiteral("vanish-after"),
        QStringLiteral("Fault: <seconds> after \"a\", close the controller's side and exit."),
        QStringLiteral("seconds"), QStringLiteral("-1"));
    const QCommandLineOption epoch(
        QStringLiteral("epoch"),
        QStringLiteral("Time stamps in seconds since the epoch, for measurements, "
                       "instead of seconds since the start."));
    parser.addOptions({link, interval, startTemperature, heatRate, coolRate, humidity, presence,
                       seed, linger, noise, stopReading, vanish, epoch});
    parser.process(application);

    bool valid = true;
    const auto number = [&](const QCommandLineOption &option) {
        bool ok = false;
        const double value = parser.value(option).toDouble(&ok);
        if (!ok) {
            std::fprintf(stderr, "rack-sim: --%s needs a number\n",
                         qPrintable(option.names().first()));
            valid = false;
        }
        return value;
    };

    sim::SimulatorSettings settings;
    settings.reportIntervalMs = int(number(interval));
    settings.rack.startTemperature = number(startTemperature);
    settings.rack.heatRate = number(heatRate);
    settings.rack.coolRate = number(coolRate);
    settings.rack.startHumidity = number(humidity);
    settings.rack.presenceEvery = int(number(presence));
    settings.rack.seed = std::uint32_t(number(seed));
    settings.lingerMs = int(number(linger));
    settings.noiseSeconds = number(noise);
    settings.stopReadingAfter = number(stopReading);
    settings.vanishAfter = number(vanish);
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
