/*
 * Checks what is written beside the rack monitor: a metrics textfile, a CSV log of readings, the
 * command line that asks for them and the session that ties them to a monitor. The tests of the
 * two files play the monitor's part by hand: they count a decoded report, apply a reading, then
 * settle the state, which is when the metrics may be written out. A writer thread does the file
 * work, so a test calls flush() or retries before it reads a file back. The last two tests run the
 * real path instead, from bytes on a pseudo-terminal through poll() to the files.
 */
#include "monitor/RackMonitor.h"
#include "site/MetricsFile.h"
#include "site/Options.h"
#include "site/ReadingsLog.h"
#include "site/Session.h"
#include "support/Arguments.h"
#include "support/CapturedStderr.h"
#include "support/Controller.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using protocol::Reading;
using protocol::ReadingKind;

namespace {

// The fields are the kind, the number as sent and the value it stands for. A temperature is its
// own value, so both numbers are 25.
const Reading temperature25{ReadingKind::Temperature, 25, 25};
// Humidity is sent with 100 added: 143 on the line means 43 percent.
const Reading humidity43{ReadingKind::Humidity, 143, 43};
// A value of -1 goes with the kinds that carry no value; the log leaves the value field empty for
// this one.
const Reading presence{ReadingKind::Connected, 0, -1};
const Reading ignored{ReadingKind::Ignored, 250, -1};
// An empty Reading counts as noise, which the kind="noise" counter confirms below.
const Reading noise{};

// Builds the snapshot a monitor would hand over. The threshold text is kept as typed, but the
// number is set only when the whole text is an integer: "60" gives 60, while "abc" and "6,0" leave
// the default in place. The temperature is not filled in, so a temperature in the metrics must
// come from an applied reading.
monitor::State state(bool connected, monitor::State::Fan fan, const QString &threshold)
{
    monitor::State snapshot;
    snapshot.connected = connected;
    snapshot.fan = fan;
    snapshot.thresholdText = threshold;
    bool valid = false;
    if (const int value = threshold.toInt(&valid); valid)
        snapshot.threshold = value;
    return snapshot;
}

// The samples of a textfile, without its HELP and TYPE lines.
QStringList samples(const QByteArray &text)
{
    QStringList lines;
    // The text ends in a line feed, so split() gives an empty last piece, which must not pass for
    // a sample.
    for (const auto &line : text.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

// Identifies the file now at this path, so that a replaced file can be told from one left alone,
// even when the contents are equal. Gives 0 when there is no such file.
ino_t inode(const QString &path)
{
    struct stat status = {};
    return stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// Runs the command-line reader over the arguments after the program's name.
int parse(const QStringList &arguments, site::Options &options)
{
    Arguments command(QStringList{QStringLiteral("Solvek_p")} + arguments);
    return site::parseCommandLine(command.argc(), command.argv(), options);
}

} // namespace

class TestSite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void metricsFollowTheMonitor();
    void metricsFileIsReplacedWholeAndOnlyOnChange();
    void movingValuesWaitChangesOfStateDoNot();
    void aFanSwitchingAgainSoonWaits();
    void metricsWriteFailureIsReportedAndMonitoringGoesOn();
    void labelValuesAreEscaped();
    void readingsLogAppendsLines();
    void logTimes_data();
    void logTimes();
    void logRowsInTurn();
    void csvFields_data();
    void csvFields();
    void commandLine_data();
    void mqttTopicBytesNotUtf8_data();
    void mqttTopicBytesNotUtf8();
    void commandLine();
    void monitorTellsTheOutputs();
    void outputsGoneBeforeTheMonitor();
};

// Takes one metrics file through its life: created, fed, disconnected, connected again and ended.
// text() is what would be written now, so a few steps are checked on it without waiting for the
// file.
void TestSite::metricsFollowTheMonitor()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    site::MetricsFile metrics(path, "/dev/ttyUSB0", QStringLiteral("1.2.3"));
    QString error;
    QVERIFY2(metrics.create(error), qPrintable(error));

    // Before the first sign of life: not up, no readings, counters at zero.
    QStringList before = samples(metrics.text());
    // The controller's up gauge must be the first sample; the other checks here do not depend on
    // order.
    QCOMPARE(before.first(), QStringLiteral("rackmon_controller_up 0"));
    // A gauge with nothing to tell is left out altogether, as a zero would look like a real
    // reading. Counters are the opposite and start at 0.
    QVERIFY(!metrics.text().contains("rackmon_temperature_celsius"));
    QVERIFY(!metrics.text().contains("rackmon_fan_on"));
    QVERIFY(!metrics.text().contains("rackmon_last_report_timestamp_seconds"));
    QVERIFY(before.contains(QStringLiteral("rackmon_reports_total{kind=\"noise\"} 0")));
    QVERIFY(before.contains(
        QStringLiteral("rackmon_info{version=\"1.2.3\",device=\"/dev/ttyUSB0\"} 1")));

    // reportDecoded() does the counting and readingApplied() sets the values, so both are called.
    // Noise is in the list twice, hence the 2 expected for it.
    for (const auto &reading : {temperature25, humidity43, presence, ignored, noise, noise})
        metrics.reportDecoded(reading);
    const auto fanOff = state(true, monitor::State::Fan::Off, QStringLiteral("60"));
    metrics.readingApplied(temperature25, fanOff);
    metrics.readingApplied(humidity43, fanOff);
    metrics.readingApplied(presence, fanOff);
    // Settling the state hands the text to the writer, and flush() waits until the writer is done;
    // without it the read below could find the older file.
    metrics.stateSettled(fanOff);
    metrics.flush();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The file must match the text in memory byte for byte, so the checks on either one hold for
    // the other.
    QCOMPARE(written, metrics.text());
    const QStringList up = samples(written);
    for (const char *expected :
         {"rackmon_controller_up 1", "rackmon_temperature_celsius 25",
          "rackmon_humidity_ratio 0.43", "rackmon_fan_on 0", "rackmon_fan_threshold_celsius 60",
          "rackmon_reports_total{kind=\"connected\"} 1",
          "rackmon_reports_total{kind=\"temperature\"} 1",
          "rackmon_reports_total{kind=\"humidity\"} 1", "rackmon_reports_total{kind=\"ignored\"} 1",
          "rackmon_reports_total{kind=\"noise\"} 2"})
        QVERIFY2(up.contains(QLatin1String(expected)), expected);
    // Every family has its HELP and TYPE lines, and no sample carries a time stamp.
    QVERIFY(written.contains("# TYPE rackmon_reports_total counter\n"));
    QVERIFY(written.contains("# TYPE rackmon_temperature_celsius gauge\n"));
    QCOMPARE(written.count("# HELP "), written.count("# TYPE "));
    // One space parts the name and labels from the value; a time stamp would bring a second one.
    // This works because the labels used here have no spaces in them.
    for (const auto &sample : up)
        QCOMPARE(sample.count(QLatin1Char(' ')), 1);
    // Takes the number after the space. A missing sample gives 0, which is decades away from now
    // and so fails the check below.
    const auto stamp = [&up] {
        for (const auto &sample : up) {
            if (sample.startsWith(QLatin1String("rackmon_last_report_timestamp_seconds ")))
                return sample.section(QLatin1Char(' '), 1).toDouble();
        }
        return 0.0;
    }();
    // The metric is in seconds and the clock in milliseconds, hence the division; five seconds
    // leave room for a slow machine.
    QVERIFY(qAbs(stamp - QDateTime::currentMSecsSinceEpoch() / 1000.0) < 5);

    // An invalid threshold has no value; the watchdog takes the readings away.
    metrics.stateSettled(state(false, monitor::State::Fan::On, QStringLiteral("abc")));
    QVERIFY(!metrics.text().contains("rackmon_fan_threshold_celsius"));
    QVERIFY(!metrics.text().contains("rackmon_temperature_celsius"));
    // The fan's state is still told while the controller is down, unlike the temperature.
    QVERIFY(samples(metrics.text()).contains(QStringLiteral("rackmon_fan_on 1")));

    // At the end: down, and no reading left to look current.
    metrics.stateSettled(fanOff);
    // The 25 comes back without a new reading: the metrics keep the last value while disconnected
    // and merely leave it out of the text.
    QVERIFY(metrics.text().contains("rackmon_temperature_celsius 25"));
    // There is no flush() after this call, so ended() must not return before the final text is on
    // disk.
    metrics.ended();
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    const QByteArray last = after.readAll();
    QVERIFY(last.contains("rackmon_controller_up 0\n"));
    for (const char *gone :
         {"rackmon_temperature_celsius", "rackmon_humidity_ratio", "rackmon_fan_on"})
        QVERIFY2(!last.contains(gone), gone);
}

// Two things are proved by the inode: settling an unchanged state writes nothing, and a change
// brings a new file instead of rewriting the old one in place. A reader that has the old file open
// thus never sees half of a new one.
void TestSite::metricsFileIsReplacedWholeAndOnlyOnChange()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    // The closing 0 is the wait, in milliseconds, between writes that only move values. With no
    // wait, a file left alone shows that nothing had changed, not that a write was being held
    // back.
    site::MetricsFile metrics(path, "/dev/ttyS0", QStringLiteral("1"), 0);
    QString error;
    QVERIFY(metrics.create(error));
    // The mask leaves just the read bits for group and others, which a collector running under
    // another account needs.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup),
             QFile::ReadOther | QFile::ReadGroup);

    const auto settled = state(true, monitor::State::Fan::On, QStringLiteral("60"));
    metrics.stateSettled(settled);
    metrics.flush();
    const ino_t first = inode(path);
    metrics.stateSettled(settled);
    metrics.flush();
    QCOMPARE(inode(path), first); // nothing changed, nothing written
    // One more noise report moves a counter, which is enough to make the text differ.
    metrics.reportDecoded(noise);
    metrics.stateSettled(settled);
    metrics.flush();
    QVERIFY(inode(path) != first); // a new file took the old one's place
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"rack.prom"});
}

// A metrics file in a folder of its own, with fan changes spaced fanGapMs apart, and its text
// once the writer has caught up.
struct SpacedMetrics
{
    // The 60000 holds back writes that only move values for a minute, far longer than a test runs.
    // Such a value seen in the file must therefore have come along with a change of state.
    explicit SpacedMetrics(int fanGapMs)
        : metrics(path, "/dev/ttyS0", QStringLiteral("1"), 60000,
                  site::MetricsFile::defaultKeepAliveMs, fanGapMs)
    {}
    QByteArray text()
    {
        // Waits for the writer first, so an old value in the file means that the write was held
        // back and not that it is still under way.
        metrics.flush();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The order of these members matters. The path is made from the folder and the metrics from
    // the path, so they must be declared in this order; they are destroyed in reverse, so the
    // metrics are gone before the folder is removed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    site::MetricsFile metrics;
};

// Separates the two sorts of change. New values wait for the minute set in SpacedMetrics, while a
// change of connection or fan is written at once. The fan gap of 0 keeps the fan's own limit out
// of this test.
void TestSite::movingValuesWaitChangesOfStateDoNot()
{
    SpacedMetrics spaced(0);
    auto &metrics = spaced.metrics;
    QString error;
    QVERIFY(metrics.create(error));
    const auto fileText = [&spaced] { return spaced.text(); };
    const auto off = state(true, monitor::State::Fan::Off, QStringLiteral("60"));
    const Reading temperature30{ReadingKind::Temperature, 30, 30};
    const Reading temperature31{ReadingKind::Temperature, 31, 31};

    metrics.readingApplied(temperature30, off);
    metrics.stateSettled(off); // up, a temperature, a fan state: at once
    QVERIFY(fileText().contains("rackmon_temperature_celsius 30\n"));
    // The new temperature and the noise count are held in memory, so the file goes on saying 30
    // until something more urgent is written.
    metrics.readingApplied(temperature31, off);
    metrics.reportDecoded(noise);
    metrics.stateSettled(off); // only values moved: later
    QVERIFY(fileText().contains("rackmon_temperature_celsius 30\n"));
    const auto on = state(true, monitor::State::Fan::On, QStringLiteral("60"));
    metrics.stateSettled(on); // the fan went on: at once, with the values as they are now
    QVERIFY(fileText().contains("rackmon_fan_on 1\n"));
    QVERIFY(fileText().contains("rackmon_temperature_celsius 31\n"));
    // The end is written at once too, although the minute has not passed.
    metrics.ended();
    QVERIFY(fileText().contains("rackmon_controller_up 0\n"));
}

// Follows a fan that switches too often. The first decision is written, a switch within the 1000
// ms gap is held back, and a later settle writes it once the gap is over. A lost connection goes
// out whatever the gap.
void TestSite::aFanSwitchingAgainSoonWaits()
{
    constexpr int gapMs = 1000;
    SpacedMetrics spaced(gapMs);
    auto &metrics = spaced.metrics;
    QString error;
    QVERIFY(metrics.create(error));
    const auto fileText = [&spaced] { return spaced.text(); };
    const auto up = [](monitor::State::Fan fan) { return state(true, fan, QStringLiteral("60")); };
    metrics.stateSettled(up(monitor::State::Fan::Off)); // the first fan decision: at once
    QVERIFY(fileText().contains("rackmon_fan_on 0\n"));
    metrics.stateSettled(up(monitor::State::Fan::On)); // switching again so soon: later
    QVERIFY(fileText().contains("rackmon_fan_on 0\n"));
    // Once the gap has passed, the next poll writes what waited.
    QThread::msleep(gapMs + 50);
    // The state is the same as the one held back; settling it again is what gets it written, as
    // the test relies on no timer.
    metrics.stateSettled(up(monitor::State::Fan::On));
    QVERIFY(fileText().contains("rackmon_fan_on 1\n"));

    // The fan write just made starts a new gap. The clock runs from here to show that what follows
    // falls inside it.
    QElapsedTimer clock;
    clock.start();
    metrics.stateSettled(up(monitor::State::Fan::Off));
    QVERIFY(fileText().contains("rackmon_fan_on 1\n"));
    // The controller going down does not wait, and takes the fan as it is along.
    metrics.stateSettled(state(false, monitor::State::Fan::Off, QStringLiteral("60")));
    const QByteArray down = fileText();
    // Within the gap, the fan's new state can only have reached the file with the lost connection.
    // Had the gap run out, the checks below would prove nothing.
    QVERIFY2(clock.elapsed() < gapMs, "the test itself was held up");
    QVERIFY(down.contains("rackmon_controller_up 0\n"));
    QVERIFY(down.contains("rackmon_fan_on 0\n"));
}

// A folder that disappears while running must cost one message and no more: the calls go on
// returning, and writing picks up when the folder is back.
void TestSite::metricsWriteFailureIsReportedAndMonitoringGoesOn()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("textfiles"));
    QVERIFY(QDir().mkdir(folder));
    site::MetricsFile metrics(folder + QStringLiteral("/rack.prom"), "/dev/ttyS0",
                              QStringLiteral("1"), 0);
    QString error;
    QVERIFY(metrics.create(error));
    // The file is created first and its folder taken away afterwards, so that create() succeeds
    // and the later writes are the ones that fail.
    QVERIFY(QDir(folder).removeRecursively());

    CapturedStderr caught;
    for (int poll = 0; poll < 5; ++poll) {
        // A new noise count in each round gives the writer something to write, so there are five
        // failures and not just one.
        metrics.reportDecoded(noise);
        metrics.stateSettled(state(true, monitor::State::Fan::Off, QStringLiteral("60")));
        metrics.flush();
    }
    const QByteArray said = caught.text();
    // Five failed polls give one line, so a lasting fault does not fill the journal.
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.contains("cannot write the metrics file"), said.constData());

    // Once the folder is back, writing resumes.
    QVERIFY(QDir().mkdir(folder));
    // The text has to change again here to be sure that a write is due.
    metrics.reportDecoded(noise);
    metrics.stateSettled(state(true, monitor::State::Fan::Off, QStringLiteral("60")));
    metrics.flush();
    QVERIFY(QFile::exists(folder + QStringLiteral("/rack.prom")));
}

void TestSite::labelValuesAreEscaped()
{
    QCOMPARE(site::escapeLabelValue("/dev/tty\"x\\y\nz"), QByteArray("/dev/tty\\\"x\\\\y\\nz"));
}

// Opens the same log twice, as two runs of the program would. The second run must add to the file
// and must not write the header again.
void TestSite::readingsLogAppendsLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    // A comma in the threshold makes it no integer, but the log takes the text as typed and has to
    // quote it.
    const auto fanOn = state(true, monitor::State::Fan::On, QStringLiteral("6,0"));
    for (int run = 0; run < 2; ++run) {
        site::ReadingsLog log(path);
        // The rack's name is set before open() and ends up as the last column of each row.
        log.setRack(QStringLiteral("r-1"));
        QString error;
        QVERIFY2(log.open(error), qPrintable(error));
        log.readingApplied(temperature25, fanOn);
        log.readingApplied(presence, state(true, monitor::State::Fan::None, QStringLiteral("60")));
        // Each line is in the file as soon as the writer's thread has written it.
        QVERIFY(log.flush(5000));
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        // One header and two rows a run: 3 line ends after the first run, 5 after the second. A
        // repeated header would make it 6.
        QCOMPARE(reader.readAll().count('\n'), 1 + 2 * (run + 1));
    }

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 6); // header, two runs of two lines, and the last line end
    QCOMPARE(lines[0], QByteArray("time,kind,value,fan,threshold,rack"));
    // UTC with milliseconds, always 24 characters long, then the comma.
    const QRegularExpression time(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,)"));
    QVERIFY2(time.match(QString::fromLatin1(lines[1])).hasMatch(), lines[1].constData());
    QVERIFY(lines[1].endsWith(",temperature,25,on,\"6,0\",r-1"));
    // A connected report has no value, so two commas stand side by side.
    QVERIFY(lines[2].endsWith(",connected,,none,60,r-1"));
    // Skips the 24 characters of the time, which differ between the runs; the rest of the row must
    // be the same.
    QCOMPARE(lines[3].mid(24), lines[1].mid(24));

    QString error;
    // The log does not make missing folders: open() fails, and the error names the path so that
    // the user can find the mistake.
    site::ReadingsLog unwritable(dir.filePath(QStringLiteral("missing/readings.csv")));
    QVERIFY(!unwritable.open(error));
    QVERIFY(error.contains(QStringLiteral("missing/readings.csv")));
}

// Times chosen where date arithmetic written by hand tends to go wrong: both ends of the
// four-digit years, leap years and the instants around zero.
void TestSite::logTimes_data()
{
    QTest::addColumn<qint64>("msecs");
    QTest::newRow("epoch") << qint64(0);
    QTest::newRow("a day in 2026") << qint64(1797940688345);
    // This is 2024-12-31T23:59:59.999Z, day 366 of its year; one millisecond more and the year
    // changes.
    QTest::newRow("last ms of a leap year") << qint64(1735689599999);
    // One millisecond into 2024-02-29.
    QTest::newRow("leap day") << qint64(1709164800001);
    // Must give 1969-12-31T23:59:59.999Z. Division that rounds toward zero would put it on the
    // wrong day.
    QTest::newRow("before the epoch") << qint64(-1);
    QTest::newRow("year 1") << qint64(-62135596800000);
    // The last millisecond whose year still has four digits, which the fixed width of the field
    // depends on.
    QTest::newRow("year 9999") << qint64(253402300799999);
}

void TestSite::logTimes()
{
    QFETCH(qint64, msecs);
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    // Qt's own ISO format is the reference, so isoTime() has to agree with it to the character.
    QCOMPARE(site::isoTime(time), time.toString(Qt::ISODateWithMs).toLatin1());
    // A local time is written as the same instant in UTC.
    QCOMPARE(site::isoTime(time.toLocalTime()), time.toString(Qt::ISODateWithMs).toLatin1());
}

// Rows one formatter writes in turn, each as its fields alone make it: a minute, a day or
// the clock set back between two rows, and a threshold that changes, must not leave the
// parts kept from the row before.
void TestSite::logRowsInTurn()
{
    // The value is 11:58:00.000 UTC. One millisecond less is still 11:57, 59999 more is the last
    // of the same minute, and 60000 more is 11:59.
    const qint64 noon = 1797940680000; // a minute's start in 2026
    // The order of the rows is the test: neighbours share a minute, cross into the next one, go
    // back an hour, or jump to 1969 and 9999 and return.
    const struct
    {
        qint64 msecs;
        const char *threshold;
    } rows[] = {
        {noon - 1, "60"},
        {noon, "60"},
        {noon + 1, "6,0"},
        {noon + 59999, "6,0"},
        {noon + 60000, ""},
        {noon - 3600000, "61"},
        {-1, "61"},
        {noon, "61"},
        {253402300799999, "\"x\""},
        {noon + 61001, "\"x\""},
    };
    // One formatter serves all the rows; a new one for each row would have nothing left over to
    // get wrong.
    site::RowFormatter formatter(QStringLiteral("rack 1"));
    for (const auto &row : rows) {
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(row.msecs, Qt::UTC);
        const protocol::Reading reading{protocol::ReadingKind::Temperature, 42, 42};
        QByteArray written;
        formatter.append(written, time, reading, monitor::State::Fan::On,
                         QString::fromLatin1(row.threshold));
        // The expected row is put together from isoTime() and csvField(), which remember nothing
        // between calls. The threshold 6,0 comes out in quotes, while the space in the rack's name
        // needs none.
        QCOMPARE(written, site::isoTime(time) + ",temperature,42,on," +
                              site::csvField(row.threshold) + ",rack 1\n");
    }
}

// A field is quoted only when it has to be: for a comma, a quote or either line end character. An
// empty field stays empty, without quotes.
void TestSite::csvFields_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << QByteArray("60") << QByteArray("60");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("comma") << QByteArray("1,2") << QByteArray("\"1,2\"");
    // A quote inside is doubled and the field is wrapped: 6"0 becomes "6""0".
    QTest::newRow("quote") << QByteArray("6\"0") << QByteArray("\"6\"\"0\"");
    // The line end is kept as it is inside the quotes, so one record may span two lines of the
    // file.
    QTest::newRow("line end") << QByteArray("6\n0") << QByteArray("\"6\n0\"");
    QTest::newRow("lone CR") << QByteArray("6\r0") << QByteArray("\"6\r0\"");
}

void TestSite::csvFields()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, field);
    QCOMPARE(site::csvField(text), field);
}

// The status tells the caller what to do: -1 means carry on, 0 means that the request has been
// answered, as for help, and 2 means that the command line is refused. The columns after it matter
// only for -1.
void TestSite::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("start");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("metrics");

    QTest::newRow("none") << QStringList{} << -1 << false << QByteArray() << QString();
    QTest::newRow("start and device") << QStringList{"--start", "--device", "/dev/ttyUSB0"} << -1
                                      << true << QByteArray("/dev/ttyUSB0") << QString();
    QTest::newRow("device with =") << QStringList{"--device=/dev/ttyACM1"} << -1 << false
                                   << QByteArray("/dev/ttyACM1") << QString();
    QTest::newRow("metrics file") << QStringList{"--metrics-file", "/tmp/r.prom"} << -1 << false
                                  << QByteArray() << "/tmp/r.prom";
    // Options meant for Qt must not be refused as unknown, and must not hide the program's own
    // option that comes after them.
    QTest::newRow("Qt's own options pass")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "--start"} << -1 << true
        << QByteArray() << QString();
    QTest::newRow("help") << QStringList{"--help"} << 0 << false << QByteArray() << QString();
    QTest::newRow("version") << QStringList{"--version"} << 0 << false << QByteArray() << QString();
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << false << QByteArray() << QString();
    QTest::newRow("missing value")
        << QStringList{"--readings-log"} << 2 << false << QByteArray() << QString();
    // An empty device is an error, not a way of asking for the default.
    QTest::newRow("empty device") << QStringList{"--device", ""} << 2 << false << QByteArray()
                                  << QString();
    QTest::newRow("stray argument")
        << QStringList{"COM1"} << 2 << false << QByteArray() << QString();
    QTest::newRow("rack") << QStringList{"--rack", "hall-2_a"} << -1 << false << QByteArray()
                          << QString();
    // The rack's name becomes a label value, where this quote and brace would close the label.
    QTest::newRow("rack that would break a label")
        << QStringList{"--rack", "a\"} 1"} << 2 << false << QByteArray() << QString();
    QTest::newRow("rack that would leave a folder")
        << QStringList{"--rack", "../b"} << 2 << false << QByteArray() << QString();
    QTest::newRow("mqtt with a rack") << QStringList{"--mqtt", "mqtt://127.0.0.1", "--rack", "r-1"}
                                      << -1 << false << QByteArray() << QString();
    // The same line with a rack is accepted in the row above, so the missing name is the reason
    // for the refusal.
    QTest::newRow("mqtt discovery without a rack")
        << QStringList{"--mqtt", "mqtt://127.0.0.1"} << 2 << false << QByteArray() << QString();
    // The rack is given, so that the scheme of the address is what gets refused.
    QTest::newRow("mqtt URL") << QStringList{"--mqtt", "tcp://b", "--rack", "r1"} << 2 << false
                              << QByteArray() << QString();
    QTest::newRow("mqtt-forget without mqtt")
        << QStringList{"--mqtt-forget", "--rack", "r1"} << 2 << false << QByteArray() << QString();
}

void TestSite::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(bool, start);
    QFETCH(QByteArray, device);
    QFETCH(QString, metrics);

    // The reader makes an application object of its own, as it does before the real one.
    site::Options options;
    QCOMPARE(parse(arguments, options), status);
    // After a refusal or an answered request the options are not looked at, as the caller will not
    // start with them.
    if (status < 0) {
        QCOMPARE(options.start, start);
        QCOMPARE(options.device, device);
        QCOMPARE(options.metricsFile, metrics);
        // Takes the last argument as the rack's name, so an accepted row that has --rack must put
        // the name at the end.
        QCOMPARE(options.rack,
                 arguments.contains(QStringLiteral("--rack")) ? arguments.last() : QString());
    }
}

void TestSite::mqttTopicBytesNotUtf8_data()
{
    QTest::addColumn<QByteArray>("option");
    QTest::newRow("topic") << QByteArray("--mqtt-topic");
    QTest::newRow("prefix") << QByteArray("--mqtt-discovery-prefix");
}

void TestSite::mqttTopicBytesNotUtf8()
{
    // Bytes that are no UTF-8 would be published as replacement characters: refused at start.
    QFETCH(QByteArray, option);
    // The arguments go in as raw bytes, because a QString could not carry these two through
    // unchanged. The rest of the line is valid, so the status 2 is owed to the topic alone.
    Arguments command(QByteArrayList{"Solvek_p", "--mqtt", "mqtt://127.0.0.1", "--rack", "r1",
                                     option, "racks/\xff\xfe"});
    site::Options options;
    CapturedStderr captured;
    QCOMPARE(site::parseCommandLine(command.argc(), command.argv(), options), 2);
    const QByteArray text = captured.text();
    // The message must name the option at fault, since both rows fail for the same reason.
    QVERIFY2(text.contains(option + ": not valid UTF-8"), text.constData());
}

void TestSite::monitorTellsTheOutputs()
{
    // The monitor core, the session and a real line: the readings a poll brings reach the
    // files.
    Controller controller;
    QTemporaryDir dir;
    const QString metricsPath = dir.filePath(QStringLiteral("rack.prom"));
    const QString logPath = dir.filePath(QStringLiteral("readings.csv"));
    site::Session session;
    Arguments command({QStringLiteral("Solvek_p"), QStringLiteral("--metrics-file"), metricsPath,
                       QStringLiteral("--readings-log"), logPath, QStringLiteral("--rack"),
                       QStringLiteral("r1")});
    // Reads the command line and prepares both outputs; -1 lets the program go on.
    QCOMPARE(session.begin(command.argc(), command.argv()), -1);

    Arguments applicationCommand({QStringLiteral("Solvek_p")});
    // Made only after begin(), because reading the command line makes an application object of its
    // own and Qt allows just one at a time.
    QCoreApplication application(applicationCommand.argc(), applicationCommand.argv());
    monitor::RackMonitor monitor;
    // Attached before the port is opened, so that no report can come in before the outputs are
    // listening.
    session.attach(monitor);
    QVERIFY(monitor.open());
    // Noise and an ignored code between the readings: counted, never logged.
    controller.pty.write("25\r\n250\r\nxx\r\n143\r\n");
    // The four lines are 4 + 5 + 4 + 5 = 18 bytes with their line ends. Waiting for all of them
    // lets a single poll bring in everything.
    QTRY_COMPARE(monitor.port().inCount(), 18);
    monitor.poll();

    // The file is written on its own thread, soon after the poll.
    const auto written = [&metricsPath] {
        QFile metrics(metricsPath);
        return metrics.open(QIODevice::ReadOnly) ? samples(metrics.readAll()) : QStringList();
    };
    QTRY_VERIFY(written().contains(QStringLiteral("rackmon_temperature_celsius{rack=\"r1\"} 25")));
    // The file is replaced whole, so once the temperature is in it, the other values of the same
    // poll are there as well.
    const QStringList lines = written();
    QVERIFY(lines.contains(QStringLiteral("rackmon_humidity_ratio{rack=\"r1\"} 0.43")));
    QVERIFY(lines.contains(QStringLiteral("rackmon_fan_on{rack=\"r1\"} 0")));
    QVERIFY(
        lines.contains(QStringLiteral("rackmon_reports_total{rack=\"r1\",kind=\"ignored\"} 1")));
    QVERIFY(lines.contains(QStringLiteral("rackmon_reports_total{rack=\"r1\",kind=\"noise\"} 1")));
    // The rack's name is on every series, so that two monitors never collide.
    for (const QString &line : lines)
        QVERIFY2(line.contains(QLatin1String("{rack=\"r1\"")), qPrintable(line));
    // The log too is written on its own thread.
    const auto logged = [&logPath] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    };
    // Humidity came last on the line, so when its row is there the earlier rows are too. The fan
    // and the threshold of 60 are the monitor's own, as the test sets neither.
    QTRY_VERIFY(logged().contains(",humidity,43,off,60,r1\n"));
    const QByteArray csv = logged();
    // One header and two readings; a row for the noise or the ignored code would raise the count.
    QCOMPARE(csv.count('\n'), 3);
    QVERIFY(csv.contains(",temperature,25,off,60,r1\n"));
    QVERIFY(csv.contains(",humidity,43,off,60,r1\n"));
}

void TestSite::outputsGoneBeforeTheMonitor()
{
    // A service's order at its end: the session and its outputs go first, and the monitor may
    // still poll, lose its controller and send its burst. Nothing reaches what is gone (under
    // AddressSanitizer a follower left connected is a use after free).
    Controller controller;
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("readings.csv"));
    // Held by pointer so that the session can be destroyed in the middle of the test, before the
    // monitor.
    auto session = std::make_unique<site::Session>();
    Arguments command({QStringLiteral("Solvek_p"), QStringLiteral("--metrics-file"),
                       dir.filePath(QStringLiteral("rack.prom")), QStringLiteral("--readings-log"),
                       logPath});
    QCOMPARE(session->begin(command.argc(), command.argv()), -1);

    Arguments applicationCommand({QStringLiteral("Solvek_p")});
    QCoreApplication application(applicationCommand.argc(), applicationCommand.argv());
    monitor::RackMonitor monitor;
    session->attach(monitor);
    // Destroys the session while the monitor still exists; from here on its signals must find
    // nobody listening.
    session.reset();

    QVERIFY(monitor.open());
    controller.pty.write("25\r\n");
    QTRY_COMPARE(monitor.port().inCount(), 4);
    monitor.poll();
    // Called directly, so that the test need not wait for the controller to fall silent.
    monitor.watchdogExpired();
    QCOMPARE(monitor.end(), 1000);
    // The monitor did take the reading in, so an empty log below means that the tie was cut and
    // not that nothing arrived.
    QCOMPARE(monitor.state().temperature, std::optional<int>(25));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The header was written when the session began. Nothing may follow it, although a temperature
    // has been polled since.
    QCOMPARE(log.readAll(), site::ReadingsLog::header + '\n');
}

// The command-line reader makes and ends an application object of its own each time, so the
// one for the window comes into being only in the test that needs it.
QTEST_APPLESS_MAIN(TestSite)

#include "tst_site.moc"
