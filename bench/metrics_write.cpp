// What a rewrite of the metrics file costs, many times over: what the poll pays (building the
// text and handing it to the writer thread), and what the writer pays (a temporary file and a
// rename). Prints, in microseconds, the median, 99th percentile and worst of the poll's share,
// then the median and worst of a write.
#include "site/MetricsFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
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

    const monitor::State state{true, monitor::State::Fan::On, QStringLiteral("60"), 60, {}, {}};
    std::vector<qint64> poll, write;
    QElapsedTimer clock;
    for (int rewrite = 0; rewrite < 2000; ++rewrite) {
        const protocol::Reading reading{protocol::ReadingKind::Temperature, 40 + rewrite % 20,
                                        40 + rewrite % 20};
        clock.start();
        metrics.reportDecoded(reading);
        metrics.readingApplied(reading, state);
        metrics.stateSettled(state);
        poll.push_back(clock.nsecsElapsed() / 1000);
        metrics.flush();
        write.push_back(clock.nsecsElapsed() / 1000 - poll.back());
    }
    QFile::remove(path);
    std::sort(poll.begin(), poll.end());
    std::sort(write.begin(), write.end());
    std::printf(
        "%lld %lld %lld %lld %lld\n", static_cast<long long>(poll[poll.size() / 2]),
        static_cast<long long>(poll[poll.size() * 99 / 100]), static_cast<long long>(poll.back()),
        static_cast<long long>(write[write.size() / 2]), static_cast<long long>(write.back()));
    return 0;
}
