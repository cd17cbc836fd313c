// How long one rewrite of the metrics file takes, as the poll pays it: a changed file written
// through a temporary file and a rename, many times over. Prints the median, the 99th
// percentile and the worst, in microseconds.
#include "site/MetricsFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir scratch;
    const QString path =
        (folder.isEmpty() ? scratch.path() : folder) + QStringLiteral("/bench-rack.prom");
    site::MetricsFile metrics(path, "/dev/ttyS0", QStringLiteral("bench"), 0);
    QString error;
    if (!metrics.create(error)) {
        std::fprintf(stderr, "metrics-write: %s\n", qPrintable(error));
        return 1;
    }

    const MonitorSnapshot state{true, MonitorSnapshot::Fan::On, QStringLiteral("60")};
    std::vector<qint64> micros;
    QElapsedTimer clock;
    for (int write = 0; write < 2000; ++write) {
        const protocol::Reading reading{protocol::ReadingKind::Temperature, 40 + write % 20,
                                        40 + write % 20};
        clock.start();
        metrics.reportDecoded(reading);
        metrics.readingApplied(reading, state);
        metrics.stateSettled(state);
        micros.push_back(clock.nsecsElapsed() / 1000);
    }
    QFile::remove(path);
    std::sort(micros.begin(), micros.end());
    std::printf("%lld %lld %lld\n", static_cast<long long>(micros[micros.size() / 2]),
                static_cast<long long>(micros[micros.size() * 99 / 100]),
                static_cast<long long>(micros.back()));
    return 0;
}
