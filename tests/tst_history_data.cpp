/*
 * Follows rack readings from a CSV log into memory and back out to CSV. Samples condenses them to
 * one entry per kind and second over 24 hours, beside the runs, fan steps and threshold steps; the
 * log reader fills a Samples from a file, a store takes that in front of what it recorded live,
 * and the export writes rows the reader accepts again. Tests that pass their own times count from
 * the fixed instant noon, so expected values can be worked out by hand. Those that use the
 * monitor's writer or the store go by the real clock, since these two are given no time.
 */
#include "history/HistoryStore.h"
#include "history/LogLoading.h"
#include "history/ReadingsCsv.h"
#include "history/ReadingsLogReader.h"
#include "site/Options.h"
#include "site/ReadingsLog.h"
#include "support/CapturedStderr.h"

#include <QTemporaryDir>
#include <QtTest>

using history::Fan;
using history::Kind;
using history::Samples;

namespace {

// 2026-12-22T12:00:00Z: the "now" of these tests.
const qint64 noon = QDateTime(QDate(2026, 12, 22), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
// In milliseconds, the unit of every time passed to Samples and to the reader.
const qint64 hour = 3600 * 1000;

// Gives UTC with milliseconds and a closing Z, such as 2026-12-22T12:00:00.000Z, which is 24
// characters long.
QByteArray isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

// A readings-log row in the plain columns.
QByteArray row(qint64 ms, const char *kind, const char *value, const char *fan = "off",
               const char *threshold = "60")
{
    // Nothing is quoted here, so a field that contains a comma has to come with its quotes, as
    // "6,0" does below. The row has no rack field.
    return isoTime(ms) + ',' + kind + ',' + value + ',' + fan + ',' + threshold + '\n';
}

// The header of logs written before the rack column.
const QByteArray header = "time,kind,value,fan,threshold\n";

} // namespace

// The tests share no samples or files, as each builds its own, so they can run alone or be
// reordered. What they do share is the process-wide program name, which the test that changes it
// puts back.
class TestHistoryData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSecondKeepsFirstLowestHighestAndLast();
    void aDayIsBoundedWhateverTheRate();
    void silencesAreGapsLongerThanTheWatchdog();
    void changesAreKeptOncePerSecond();
    void olderSamplesGoInFront();
    void loader_data();
    void loader();
    void loaderReadsRowsAcrossBlocksAndOnlyTheTail();
    void loaderReadsWhatTheMonitorWrote();
    void loadingRunsOffTheThreadAndReportsWhatItSkipped();
    void loadingIsJoinedWhenDestroyed();
    void csvHasTheLogsColumns();
};

void TestHistoryData::aSecondKeepsFirstLowestHighestAndLast()
{
    Samples samples;
    // The value is also part of the time, so the readings come at 140, 135, 148 and 141 ms past
    // noon, not quite in order. They all fall into one second, whose first (40) and last (41)
    // follow the order of the calls, not the times.
    for (int value : {40, 35, 48, 41})
        samples.addValue(Kind::Temperature, noon + 100 + value, value);
    samples.addValue(Kind::Temperature, noon + 1000, 42);
    const auto &seconds = samples.seconds(Kind::Temperature);
    QCOMPARE(seconds.size(), std::size_t(2));
    // An entry is named by whole seconds since the epoch; the milliseconds of its readings are not
    // kept.
    QCOMPARE(seconds[0].second, quint32(noon / 1000));
    QCOMPARE(int(seconds[0].first), 40);
    QCOMPARE(int(seconds[0].min), 35);
    QCOMPARE(int(seconds[0].max), 48);
    QCOMPARE(int(seconds[0].last), 41);
    QCOMPARE(samples.latestValue(Kind::Temperature), std::optional<int>(42));
    QVERIFY(samples.seconds(Kind::Humidity).empty());
}

void TestHistoryData::aDayIsBoundedWhateverTheRate()
{
    // Ten readings of each kind a second for 25 hours: one Second per kind and second, for
    // the last 24 hours only; the clock set back an hour at the end changes nothing.
    Samples samples;
    const qint64 start = noon - 25 * hour;
    for (qint64 ms = start; ms < noon; ms += 100) {
        // Runs through 1 to 90, a new value with each reading, while the humidity below changes
        // once a second.
        samples.addValue(Kind::Temperature, ms, int(ms / 100 % 90) + 1);
        samples.addValue(Kind::Humidity, ms, int(ms / 1000 % 100));
    }
    // Nearly an hour older than the reading before it. The checks below expect it in the newest
    // second, so that the entries still rise by one second each and back().last is 5, and they
    // expect no new run from the jump.
    samples.addValue(Kind::Temperature, noon - hour, 5);
    for (Kind kind : {Kind::Temperature, Kind::Humidity}) {
        const auto &seconds = samples.seconds(kind);
        // The last reading came 100 ms before noon, so the day kept goes from noon minus 24 hours
        // up to the second before noon: 86400 entries with none missing.
        QCOMPARE(seconds.size(), std::size_t(24 * 3600));
        QCOMPARE(qint64(seconds.front().second) * 1000, noon - 24 * hour);
        for (std::size_t i = 1; i < seconds.size(); ++i)
            QVERIFY(seconds[i].second == seconds[i - 1].second + 1);
    }
    QCOMPARE(int(samples.seconds(Kind::Temperature).back().last), 5);
    QCOMPARE(samples.runs().size(), std::size_t(1));

    // A reading exactly a day older than the latest is still of the day; a second more is not.
    Samples edge;
    edge.addValue(Kind::Temperature, noon - 24 * hour, 1);
    edge.addValue(Kind::Temperature, noon, 2);
    QCOMPARE(edge.seconds(Kind::Temperature).size(), std::size_t(2));
    QCOMPARE(int(edge.seconds(Kind::Temperature).front().last), 1);
    // Moves the start of the kept day on by one second, so the entry with 1 drops out as this one
    // comes in. The size stays 2 and the front is now the entry with 2.
    edge.addValue(Kind::Temperature, noon + 1000, 3);
    QCOMPARE(edge.seconds(Kind::Temperature).size(), std::size_t(2));
    QCOMPARE(int(edge.seconds(Kind::Temperature).front().last), 2);
}

void TestHistoryData::silencesAreGapsLongerThanTheWatchdog()
{
    Samples samples;
    samples.addLife(noon);
    samples.addValue(Kind::Temperature, noon + 3000, 30); // exactly the watchdog: no silence
    // 3001 ms after the last sign of life, one more than the watchdog's 3000. The first run
    // therefore ends at noon + 3000, its last sign of life, and a second begins here.
    samples.addValue(Kind::Humidity, noon + 6001, 40);    // longer: a silence
    samples.addLife(noon + 7000);
    // Closes the second run at noon + 7000. The next sign of life comes only 1000 ms later, which
    // would otherwise have continued it, so there are three runs.
    samples.endRun(); // the watchdog ran out
    samples.addLife(noon + 8000);

    QCOMPARE(samples.runs().size(), std::size_t(3));
    QCOMPARE(samples.runs()[0].startMs, noon);
    QCOMPARE(samples.runs()[0].endMs, noon + 3000);
    QCOMPARE(samples.runs()[1].startMs, noon + 6001);
    QVERIFY(!samples.silentAt(noon + 1500));
    QVERIFY(samples.silentAt(noon + 4500));
    // Silent although both neighbouring signs of life are within the watchdog's time, because
    // endRun closed the run between them.
    QVERIFY(samples.silentAt(noon + 7500));
    QVERIFY(!samples.silentAt(noon + 8000));
    // After the last sign of life: silent once the watchdog's time has passed.
    QVERIFY(!samples.silentAt(noon + 11000));
    // The last run began at noon + 8000 and has had no further sign of life, so its time is up
    // after noon + 11000.
    QVERIFY(samples.silentAt(noon + 11001));
    // Before the first run the monitor was not running: silent too, as before any run at all.
    QVERIFY(samples.silentAt(noon - 1));
    QVERIFY(Samples().silentAt(noon));
}

void TestHistoryData::changesAreKeptOncePerSecond()
{
    Samples samples;
    samples.setThreshold(noon, QStringLiteral("60"));
    samples.setFan(noon, Fan::Off);
    // A fan flapping at 20 Hz for a minute: at most one step a second, the last state of it.
    for (int i = 0; i < 1200; ++i)
        samples.setFan(noon + 1000 + i * 50, i % 2 ? Fan::Off : Fan::On);
    // The loop covers 1200 * 50 ms = 60 s, which allows 60 steps at most, plus the one at noon;
    // the bound leaves one to spare. Each second holds 20 changes and ends on an odd i, so the
    // state that remains is Off.
    QVERIFY(samples.fanSteps().size() <= 62);
    QCOMPARE(samples.fanAt(noon + 500), Fan::Off);
    QCOMPARE(samples.fanAt(noon + 62000), Fan::Off);

    samples.setThreshold(noon + 70000, QStringLiteral("abc"));
    // The text is kept as typed and the number is worked out from it: "$28" is hexadecimal, 2 * 16
    // + 8 = 40. A text that is no number, such as "abc", still makes a step, with an empty value.
    samples.setThreshold(noon + 80000, QStringLiteral("$28"));
    QCOMPARE(samples.thresholdAt(noon + 1000)->value, std::optional<qint64>(60));
    QCOMPARE(samples.thresholdAt(noon + 75000)->text, QStringLiteral("abc"));
    QVERIFY(!samples.thresholdAt(noon + 75000)->value);
    QCOMPARE(samples.thresholdAt(noon + 90000)->value, std::optional<qint64>(40));
    // A lookup takes the latest step at or before the given time. Before the first step there is
    // none, and the result is empty.
    QVERIFY(!samples.thresholdAt(noon - 1));
}

void TestHistoryData::olderSamplesGoInFront()
{
    Samples live;
    live.setFan(noon, Fan::None);
    live.setThreshold(noon, QStringLiteral("60"));
    live.addValue(Kind::Temperature, noon + 500, 25);

    Samples older;
    older.setThreshold(noon - 20000, QStringLiteral("45"));
    older.setFan(noon - 20000, Fan::On);
    older.addValue(Kind::Temperature, noon - 20000, 50);
    older.addValue(Kind::Temperature, noon - 10000, 48);
    older.addValue(Kind::Temperature, noon + 200, 99); // after the live start: not taken
    // Closes the older samples' run, as the writer of those rows is no longer running; what was
    // recorded live must not continue it.
    older.endRun();

    live.prependOlder(older);
    const auto &seconds = live.seconds(Kind::Temperature);
    QCOMPARE(seconds.size(), std::size_t(3));
    QCOMPARE(int(seconds[0].last), 50);
    QCOMPARE(int(seconds[2].last), 25);
    QCOMPARE(live.fanAt(noon - 15000), Fan::On);
    // The live step at noon takes over from the older On, which holds only up to there.
    QCOMPARE(live.fanAt(noon + 100), Fan::None);
    QCOMPARE(live.thresholdAt(noon - 15000)->text, QStringLiteral("45"));
    QVERIFY(live.silentAt(noon - 5000));
    // Two older runs, since the readings at 20 s and 10 s before noon lie further apart than the
    // watchdog's 3 s, and the live one. The reading at noon + 200 leaves no run behind.
    QCOMPARE(live.runs().size(), std::size_t(3));
    QCOMPARE(live.latestMs(), std::optional<qint64>(noon + 500));
}

// Each case gives the file's bytes and what should come of them. A row is counted as loaded, as
// another rack's or as unreadable; one outside the requested period is counted nowhere. The
// temperatures show which rows were taken, and the rows count also includes the other kinds.
void TestHistoryData::loader_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("rack");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("otherRacks");
    QTest::addColumn<int>("unreadable");
    QTest::addColumn<QList<int>>("temperatures"); // the last value of each second, in order

    const qint64 t = noon - hour;
    const QString rack = QStringLiteral("rack1");
    // Four rows count though only two are temperatures. The quoted threshold "6,0" must stay one
    // field, or its row would have a field too many.
    QTest::newRow("good rows") << header + row(t, "connected", "", "none") +
                                      row(t + 1000, "temperature", "25") +
                                      row(t + 2000, "humidity", "43") +
                                      row(t + 3000, "temperature", "27", "off", "\"6,0\"")
                               << rack << 4 << 0 << 0 << QList<int>{25, 27};
    // The replacement applies to the row alone, so the header still ends in a plain line feed and
    // the file mixes both line ends.
    QTest::newRow("CRLF line ends") << header + row(t, "temperature", "31").replace("\n", "\r\n")
                                    << rack << 1 << 0 << 0 << QList<int>{31};
    // Twenty characters end inside the time, at "2026-12-22T11:00:01.", with no line end after it.
    // The piece counts as one unreadable row and does not disturb the row before.
    QTest::newRow("a torn last row")
        << header + row(t, "temperature", "25") + row(t + 1000, "temperature", "26").left(20)
        << rack << 1 << 0 << 1 << QList<int>{25};
    // The seven are a line without fields, a temperature of 100, a humidity of -1, an unknown
    // kind, an unknown fan state, a date with month 13, and a quote that is never closed. That
    // last one must not swallow the line after it: the final row, with 26, is still read.
    QTest::newRow("rows that do not parse")
        << header + row(t, "temperature", "25") + "garbage\n" + row(t + 1, "temperature", "100") +
               row(t + 2, "humidity", "-1") + row(t + 3, "noise", "") +
               row(t + 4, "temperature", "30", "sideways") + "2026-13-40T00:00:00.000Z," +
               "temperature,30,off,60\n" + "\"open,quote\n" + row(t + 5000, "temperature", "26")
        << rack << 2 << 0 << 7 << QList<int>{25, 26};
    // Here the rack is the second column, so the fields have to be found by the header's names and
    // not by fixed places.
    QTest::newRow("rows of other racks")
        << "time,rack,kind,value,fan,threshold\n" + isoTime(t) + ",rack1,temperature,25,off,60\n" +
               isoTime(t + 1000) + ",rack2,temperature,70,on,60\n" + isoTime(t + 2000) +
               ",rack1,temperature,26,off,60\n"
        << rack << 2 << 1 << 0 << QList<int>{25, 26};
    // The last row lacks the rack field the header announces. It is taken as the requested rack's,
    // which makes three rows.
    QTest::newRow("the rack column last, as the monitor writes it")
        << "time,kind,value,fan,threshold,rack\n" + isoTime(t) + ",temperature,25,off,60,rack1\n" +
               isoTime(t + 1000) + ",temperature,70,on,60,rack2\n" + isoTime(t + 2000) +
               ",humidity,40,off,\"6,0\",rack1\n" + row(t + 3000, "temperature", "27")
        << rack << 3 << 1 << 0 << QList<int>{25, 27};
    // The other way round: the header knows no rack, yet a sixth field in a row is read as one.
    // This is a log begun without the column and continued with it.
    QTest::newRow("rack column last, older rows without one")
        << header + row(t, "temperature", "24") + isoTime(t + 1000) +
               ",temperature,25,off,60,rack1\n" + isoTime(t + 2000) +
               ",temperature,70,on,60,rack2\n"
        << rack << 2 << 1 << 0 << QList<int>{24, 25};
    // Without a header the plain columns are assumed, and the first line is already data.
    QTest::newRow("no header") << row(t, "temperature", "33") << rack << 1 << 0 << 0
                               << QList<int>{33};
    // Old rows are neither loaded nor skipped as faulty, so all three counts stay at zero.
    QTest::newRow("a file older than 24 hours")
        << header + row(noon - 30 * hour, "temperature", "25") +
               row(noon - 25 * hour, "temperature", "26")
        << rack << 0 << 0 << 0 << QList<int>{};
    QTest::newRow("only the last 24 hours") << header + row(noon - 25 * hour, "temperature", "25") +
                                                   row(noon - 23 * hour, "temperature", "26")
                                            << rack << 1 << 0 << 0 << QList<int>{26};
    // The end of the requested period, noon, is itself outside it. A row stamped exactly then is
    // left out, so it cannot be taken twice.
    QTest::newRow("rows of this run are left to the live store")
        << header + row(t, "temperature", "25") + row(noon, "temperature", "26") << rack << 1 << 0
        << 0 << QList<int>{25};
    // Reading back from the end goes past rows a clock not yet set wrote, to the rows before.
    QTest::newRow("rows from before the clock was set, amid the day's")
        << header + row(t, "temperature", "25") + row(5000, "temperature", "90") +
               row(6000, "humidity", "40") + row(t + 1000, "temperature", "26")
        << rack << 2 << 0 << 0 << QList<int>{25, 26};
    QTest::newRow("an empty file") << QByteArray() << rack << 0 << 0 << 0 << QList<int>{};
    QTest::newRow("only the header") << header << rack << 0 << 0 << 0 << QList<int>{};
}

void TestHistoryData::loader()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, rack);
    QFETCH(int, rows);
    QFETCH(int, otherRacks);
    QFETCH(int, unreadable);
    QFETCH(QList<int>, temperatures);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing writes out what is still buffered; the reader opens the file by its path and would
    // miss it otherwise.
    file.close();

    history::LogRequest request{path, rack, noon - 24 * hour, noon};
    const history::LoadedLog loaded = history::readReadingsLog(request);
    QCOMPARE(loaded.error, QString());
    QCOMPARE(int(loaded.rows), rows);
    QCOMPARE(int(loaded.otherRacks), otherRacks);
    QCOMPARE(int(loaded.unreadable), unreadable);
    QList<int> seen;
    for (const auto &second : loaded.samples.seconds(Kind::Temperature))
        seen.append(second.last);
    QCOMPARE(seen, temperatures);
    // The writer of the rows has gone: the live run is a run of its own.
    QVERIFY(!loaded.samples.runOpen());
    // The summary is for skipped rows only: it stays empty when every row was loaded or merely too
    // old, and has text as soon as one belongs to another rack or does not parse.
    const QString summary = history::skippedSummary(path, loaded);
    QCOMPARE(summary.isEmpty(), otherRacks == 0 && unreadable == 0);
}

void TestHistoryData::loaderReadsRowsAcrossBlocksAndOnlyTheTail()
{
    // 30 hours at a row a second (about 5 MB): the first six hours are too old.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(header);
    const qint64 start = noon - 30 * hour;
    QByteArray chunk;
    for (qint64 ms = start; ms < noon; ms += 1000) {
        // The value follows from the time, second % 99 + 1, so the check below can work out what
        // each second must hold. A row lost, doubled or cut where two blocks meet would show up
        // there.
        chunk += row(ms, "temperature", QByteArray::number(int(ms / 1000 % 99) + 1).constData(),
                     ms / 1000 % 600 < 300 ? "on" : "off");
        if (chunk.size() > 100000) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    file.close();

    history::LogRequest request{path, QStringLiteral("rack1"), noon - 24 * hour, noon};
    const history::LoadedLog loaded = history::readReadingsLog(request);
    QCOMPARE(int(loaded.rows), 24 * 3600);
    QCOMPARE(int(loaded.unreadable), 0);
    const auto &seconds = loaded.samples.seconds(Kind::Temperature);
    QCOMPARE(seconds.size(), std::size_t(24 * 3600));
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        if (seconds[i].last != int(seconds[i].second % 99) + 1)
            QFAIL(qPrintable(QStringLiteral("second %1 reads %2").arg(i).arg(seconds[i].last)));
    }
    // The fan changes every 300 s, and noon falls on such a change, so the 24 hours start with one
    // too: 86400 / 300 = 288 steps, the first row's included.
    QCOMPARE(loaded.samples.fanSteps().size(), std::size_t(24 * 3600 / 300));
}

// The monitor's own writer and the history's reader agree: on every kind, fan state, a
// threshold that needs quoting, the rack column, and a row torn by a crash, which the reader
// skips and the next run cuts.
void TestHistoryData::loaderReadsWhatTheMonitorWrote()
{
    using protocol::Reading;
    using protocol::ReadingKind;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    // Each call stands for one run of the monitor: it opens the log anew, writes and lets it go.
    // The rack is set before opening. A failed QVERIFY leaves only this lambda, which therefore
    // has to return nothing.
    const auto writeRun = [&path](const QString &rack, const QList<Reading> &readings,
                                  const monitor::State &state) {
        site::ReadingsLog log(path);
        log.setRack(rack);
        QString error;
        QVERIFY2(log.open(error), qPrintable(error));
        for (const Reading &reading : readings)
            log.readingApplied(reading, state);
        // The rows must have reached the file before the log is destroyed and the reader looks.
        QVERIFY(log.flush(5000));
    };
    // The writer stamps the rows with the current time, so the period is an hour either side of
    // now. The rack's name has quotes and a comma and matches only if its quoting is undone
    // exactly.
    const auto read = [&path] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        return history::readReadingsLog(
            {path, QStringLiteral("rack \"A\", left"), now - hour, now + hour});
    };

    monitor::State state;
    state.connected = true;
    state.fan = monitor::State::Fan::None;
    state.thresholdText = QStringLiteral("3\"0,");
    // In the humidity readings the two numbers differ, 141 with 41 and later 100 with 0, to tell
    // which one is logged. The check below expects 0, so it is the second.
    writeRun(QStringLiteral("rack \"A\", left"),
             {Reading{ReadingKind::Connected, 0, -1}, Reading{ReadingKind::Humidity, 141, 41}},
             state);
    state.fan = monitor::State::Fan::On;
    writeRun(QStringLiteral("rack \"A\", left"),
             {Reading{ReadingKind::Temperature, 24, 24}, Reading{ReadingKind::Temperature, 99, 99},
              Reading{ReadingKind::Humidity, 100, 0}},
             state);
    // A crash in the middle of a row.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // Stops within the kind and has no line end, so the next writer to open the file finds a
        // last line that is not whole.
        file.write(site::isoTime(QDateTime::currentDateTimeUtc()) + ",tempera");
    }

    history::LoadedLog loaded = read();
    QCOMPARE(loaded.error, QString());
    // Two rows from the first run and three from the second; "connected" counts although it
    // carries no reading.
    QCOMPARE(int(loaded.rows), 5);
    QCOMPARE(int(loaded.unreadable), 1);
    QCOMPARE(int(loaded.otherRacks), 0);
    const Samples &samples = loaded.samples;
    QCOMPARE(samples.latestValue(Kind::Temperature), std::optional<int>(99));
    QCOMPARE(samples.latestValue(Kind::Humidity), std::optional<int>(0));
    // The readings 24 and 99 are written moments apart and may or may not share a second. Taking
    // the minimum over all seconds gives 24 either way.
    int lowest = 99;
    for (const auto &second : samples.seconds(Kind::Temperature))
        lowest = std::min<int>(lowest, second.min);
    QCOMPARE(lowest, 24);
    QCOMPARE(samples.fanAt(*samples.latestMs()), Fan::On);
    QVERIFY(samples.thresholdAt(*samples.latestMs()));
    QCOMPARE(samples.thresholdAt(*samples.latestMs())->text, QStringLiteral("3\"0,"));

    // The next run cuts the torn row, and its rows name another rack.
    {
        // Set up before the writer opens the log, so that it catches the report about the torn
        // row.
        CapturedStderr said;
        state.fan = monitor::State::Fan::Off;
        writeRun(QStringLiteral("B"), {Reading{ReadingKind::Temperature, 30, 30}}, state);
        QVERIFY2(said.text().contains("torn row"), "the torn row was not reported");
    }
    loaded = read();
    // Still the five rows from before. Had the torn piece stayed, the new row would have been
    // joined to it and not counted as another rack's.
    QCOMPARE(int(loaded.rows), 5);
    QCOMPARE(int(loaded.unreadable), 0);
    QCOMPARE(int(loaded.otherRacks), 1);
    QCOMPARE(loaded.samples.latestValue(Kind::Temperature), std::optional<int>(99));
}

void TestHistoryData::loadingRunsOffTheThreadAndReportsWhatItSkipped()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Four lines: two rows without a rack, which are taken, one that does not parse and one of
    // another rack. They give the numbers 1, 1 and 2 in the message below.
    file.write(header + row(now - 60000, "temperature", "25") + "torn,row\n" +
               isoTime(now - 59000) + ",temperature,70,on,60,elsewhere\n" +
               row(now - 58000, "humidity", "43"));
    file.close();

    history::HistoryStore store;
    store.recordFan(Fan::None);
    // Recorded before the loading starts, so the store already has live samples for the older ones
    // to go in front of.
    store.recordValue(Kind::Temperature, 30);
    // The lines name the program that runs the history.
    site::setProgramName("rack-history");
    // The name belongs to the whole process. The guard puts it back even when a failed check
    // leaves the test early.
    const auto restoreName = qScopeGuard([] { site::setProgramName("Solvek_p"); });
    CapturedStderr errors;
    history::LogLoading loading(store, path, QStringLiteral("rack1"));
    // Attached after the loading has begun, so a signal sent during its construction would be
    // missed. The test counts on the signals coming while wait() runs the event loop.
    QSignalSpy adopted(&store, &history::HistoryStore::olderAdopted);
    QSignalSpy finished(&loading, &history::LogLoading::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(adopted.size(), 1);
    QCOMPARE(
        QString::fromUtf8(errors.text()),
        QStringLiteral("rack-history: readings log %1: 1 rows of other racks and 1 rows that do "
                       "not parse skipped, 2 rows of the last 24 hours loaded\n")
            .arg(path));

    const auto &temperatures = store.samples().seconds(Kind::Temperature);
    QCOMPARE(temperatures.size(), std::size_t(2));
    QCOMPARE(int(temperatures.front().last), 25);
    QCOMPARE(int(temperatures.back().last), 30);
    QCOMPARE(store.samples().latestValue(Kind::Humidity), std::optional<int>(43));
    // The log's last row is 58 s old and the live samples begin about now, so 30 s ago lies in the
    // silence between the two runs.
    QVERIFY(store.samples().silentAt(now - 30000));
}

void TestHistoryData::loadingIsJoinedWhenDestroyed()
{
    // A large log; destroyed at once, the loading stops between blocks and delivers nothing.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray rows;
    // Two rows a second for 20 hours, nearly 144000 in all, to keep the loading busy for a while.
    // All are younger than 24 hours, so the full load below must count each of them.
    for (qint64 ms = now - 20 * hour; ms < now - 1000; ms += 500)
        rows += row(ms, "temperature", "25");
    file.write(header + rows);
    file.close();

    history::HistoryStore store;
    QSignalSpy adopted(&store, &history::HistoryStore::olderAdopted);
    {
        history::LogLoading loading(store, path, QStringLiteral("rack1"));
    }
    // Delivers anything still queued for this thread. Without it, a result sent despite the
    // destruction would go unnoticed and the count of 0 would mean little.
    QCoreApplication::processEvents();
    QCOMPARE(adopted.size(), 0);

    // Left to finish, the same file is loaded whole.
    history::LogLoading loading(store, path, QStringLiteral("rack1"));
    QTRY_VERIFY_WITH_TIMEOUT(loading.isFinished(), 20000);
    QCOMPARE(adopted.size(), 1);
    // Counts the line ends of the rows without the header. Rows are counted one by one, even
    // though two of them share each second.
    QCOMPARE(int(loading.result().rows), int(rows.count('\n')));
}

void TestHistoryData::csvHasTheLogsColumns()
{
    Samples samples;
    samples.setThreshold(noon, QStringLiteral("6,0"));
    samples.setFan(noon, Fan::On);
    samples.addValue(Kind::Temperature, noon + 100, 50);
    samples.addValue(Kind::Temperature, noon + 200, 48);
    samples.addValue(Kind::Temperature, noon + 300, 52);
    samples.addValue(Kind::Humidity, noon + 400, 40);
    samples.addValue(Kind::Temperature, noon + 5000, 47); // outside the period

    const QByteArray csv =
        history::readingsCsv(samples, noon, noon + 5000, QStringLiteral("rack1"));
    // The second's first, lowest and highest values, 50, 48 and 52, make three rows; the last is
    // also 52 and is not repeated. All carry the start of the second, as the milliseconds are
    // gone. The reading at noon + 5000 is missing because the period's end is not part of it.
    QCOMPARE(csv, "time,kind,value,fan,threshold,rack\n" + isoTime(noon) +
                      ",temperature,50,on,\"6,0\",rack1\n" + isoTime(noon) +
                      ",temperature,48,on,\"6,0\",rack1\n" + isoTime(noon) +
                      ",temperature,52,on,\"6,0\",rack1\n" + isoTime(noon) +
                      ",humidity,40,on,\"6,0\",rack1\n");

    // What is exported reads back as it was.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(csv);
    file.close();
    const auto loaded =
        history::readReadingsLog({path, QStringLiteral("rack1"), noon - hour, noon + hour});
    QCOMPARE(int(loaded.rows), 4);
    // The three temperature rows share one time and fold into one entry again, with the same
    // lowest and highest value.
    QCOMPARE(int(loaded.samples.seconds(Kind::Temperature).front().min), 48);
    QCOMPARE(int(loaded.samples.seconds(Kind::Temperature).front().max), 52);
}

// Creates a QCoreApplication only, so no display is needed; the loading tests still get the event
// loop they wait on.
QTEST_GUILESS_MAIN(TestHistoryData)

#include "tst_history_data.moc"
