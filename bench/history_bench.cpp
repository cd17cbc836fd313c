// What the history costs: the memory of a full day of samples, a repaint of the 24-hour view
// with that day in it beside a repaint of the same plot with nothing in it, and a day's
// readings log (10 MB) read back until the first plot of it. Prints its rows in the
// benchmark's table format and exits 0 only when every target is met.
#include "history/HistoryPlot.h"
#include "history/HistoryStore.h"
#include "history/LogLoading.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

using history::Fan;
using history::Kind;
using history::Samples;

namespace {

constexpr qint64 day = 24 * 3600 * 1000;

bool allMet = true;

void row(const char *figure, const QString &value, const QString &target, bool met)
{
    allMet = allMet && met;
    std::printf("%-30s %9s %9s %9s %7s  %-28s %s\n", figure, qPrintable(value), "-", "-", "-",
                qPrintable(target), met ? "yes" : "NO");
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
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

// A day's readings log as the monitor writes it at the default stream: a report every 400 ms,
// temperature and humidity in turn, the presence code every eighth.
qint64 writeDayLog(const QString &path, qint64 end)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write("time,kind,value,fan,threshold\n");
    QByteArray rows;
    int report = 0;
    for (qint64 ms = end - day; ms < end; ms += 400, ++report) {
        rows += QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
        const char *fan = ms / 20000 % 2 ? ",on,60\n" : ",off,60\n";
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
    QApplication application(argc, argv);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    // Memory: the heap a full day takes.
    {
        const std::size_t before = heapInUse();
        auto samples = std::make_unique<Samples>();
        fillDay(*samples, now);
        const double mib = double(heapInUse() - before) / (1024 * 1024);
        row("history, a day's memory, MiB", number(mib, 2), QStringLiteral("<= 4 MiB"), mib <= 4);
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
        row("history repaint median, ms", number(filled.median, 2),
            QStringLiteral("(empty plot: %1)").arg(number(bare.median, 2)), true);
        row("history repaint p99, ms", number(filled.p99, 2),
            QStringLiteral("< 5 ms (empty %1; worst %2)")
                .arg(number(bare.p99, 2), number(filled.worst, 1)),
            filled.p99 < 5);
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
        const bool whole = loading.result().rows >= day / 400 - 10;
        row("history, a day's log to plot, ms", number(toPlot, 0),
            QStringLiteral("<= 1000 ms (%1 MB, %2 rows)")
                .arg(number(size / 1e6, 1))
                .arg(loading.result().rows),
            whole && toPlot <= 1000);
    }
    return allMet ? 0 : 1;
}
