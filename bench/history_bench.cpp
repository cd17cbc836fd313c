// What the history costs: the memory of a full day of samples, a repaint of the 24-hour view
// with that day in it beside a repaint of the same plot with nothing in it, and a day's
// readings log (about 10 MB) read back until the first plot of it. Prints one figure a line,
// its name and its value, for bench/run to hold against the targets. With --day-log PATH RACK
// it writes only that log, ending now.
#include "history/HistoryPlot.h"
#include "history/HistoryStore.h"
#include "history/LogLoading.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <vector>

using history::Fan;
using history::Kind;
using history::Samples;

namespace {

constexpr qint64 day = 24 * 3600 * 1000;

void figure(const char *name, double value)
{
    std::printf("%s %.3f\n", name, value);
}

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// A day at ten reports of each kind a second, far above any controller's rate, with the fan
// switching every 20 seconds.
void fillDay(Samples &samples, qint64 end)
{
    for (qint64 ms = end - day; ms < end; ms += 100) {
        const int phase = int(ms / 1000 % 40);
        samples.addValue(Kind::Temperature, ms, 50 + (phase < 20 ? phase : 40 - phase) / 2);
        samples.addValue(Kind::Humidity, ms + 50, 40 + int(ms / 60000 % 10));
        if (ms % 20000 == 0)
            samples.setFan(ms, phase < 20 ? Fan::Off : Fan::On);
    }
    samples.setThreshold(end - day, QStringLiteral("60"));
}

struct Timing
{
    double median, p99, worst;
};

Timing repaints(history::HistoryPlot &plot, int count)
{
    std::vector<double> times;
    QElapsedTimer clock;
    for (int i = 0; i < count + 20; ++i) {
        clock.start();
        plot.repaint();
        if (i >= 20)
            times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 99 / 100], times.back()};
}

// A day's readings log at the default stream: a report every 400 ms, temperature and humidity
// in turn, the presence code every eighth; with a rack, in the rack column as the monitor
// writes it.
qint64 writeDayLog(const QString &path, qint64 end, const QByteArray &rack = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write(rack.isEmpty() ? "time,kind,value,fan,threshold\n"
                              : "time,kind,value,fan,threshold,rack\n");
    const QByteArray rackColumn = rack.isEmpty() ? QByteArray() : ',' + rack;
    QByteArray rows;
    int report = 0;
    for (qint64 ms = end - day; ms < end; ms += 400, ++report) {
        rows += QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
        const QByteArray fan = (ms / 20000 % 2 ? ",on,60" : ",off,60") + rackColumn + '\n';
        if (report % 8 == 7)
            rows += QByteArray(",connected,") + fan;
        else if (report % 2)
            rows += ",humidity," + QByteArray::number(40 + report % 7) + fan;
        else
            rows += ",temperature," + QByteArray::number(50 + report % 11) + fan;
        if (rows.size() > 1 << 20) {
            file.write(rows);
            rows.clear();
        }
    }
    file.write(rows);
    return file.size();
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // history-bench --day-log PATH RACK: only the day's log of that rack up to now, for a
    // monitor to preload.
    if (argc == 4 && qstrcmp(argv[1], "--day-log") == 0)
        return writeDayLog(QString::fromLocal8Bit(argv[2]), now, argv[3]) < 0 ? 1 : 0;
    QApplication application(argc, argv);

    // Memory: the heap a full day takes.
    {
        const std::size_t before = heapInUse();
        auto samples = std::make_unique<Samples>();
        fillDay(*samples, now);
        figure("memory_mib", double(heapInUse() - before) / (1024 * 1024));
    }

    // Repaint of the 24-hour view, full and empty.
    {
        Samples full;
        fillDay(full, now);
        const Samples empty;
        history::HistoryPlot plot;
        plot.setSpan(day);
        plot.resize(740, 320);
        plot.show();
        QCoreApplication::processEvents();
        plot.setSource(&empty, [now] { return now; });
        const Timing bare = repaints(plot, 500);
        plot.setSource(&full, [now] { return now; });
        const Timing filled = repaints(plot, 500);
        figure("repaint_median_ms", filled.median);
        figure("repaint_p99_ms", filled.p99);
        figure("repaint_worst_ms", filled.worst);
        figure("empty_repaint_median_ms", bare.median);
        figure("empty_repaint_p99_ms", bare.p99);
    }

    // A day's log read back, to the first plot of it.
    {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("readings.csv"));
        const qint64 size = writeDayLog(path, now);
        if (size < 0) {
            std::fprintf(stderr, "history-bench: cannot write %s\n", qPrintable(path));
            return 1;
        }
        history::HistoryStore store;
        history::HistoryPlot plot;
        plot.setSpan(day);
        plot.resize(740, 320);
        plot.setSource(&store.samples(), [&store] { return store.now(); });
        plot.show();
        QCoreApplication::processEvents();

        QElapsedTimer clock;
        clock.start();
        history::LogLoading loading(store, path, QStringLiteral("rack1"));
        double toPlot = -1;
        QObject::connect(&loading, &history::LogLoading::finished, &plot, [&] {
            plot.repaint();
            toPlot = clock.nsecsElapsed() / 1e6;
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        if (loading.result().rows < day / 400 - 10) {
            std::fprintf(stderr, "history-bench: only %lld rows of the log were read back\n",
                         static_cast<long long>(loading.result().rows));
            return 1;
        }
        figure("log_megabytes", size / 1e6);
        figure("log_rows", double(loading.result().rows));
        figure("log_to_plot_ms", toPlot);
    }
    return 0;
}
