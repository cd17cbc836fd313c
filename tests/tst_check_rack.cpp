/*
 * Tests the check program that turns a metrics file into one status line and an exit code, 0 for
 * OK, 1 for warning, 2 for critical and 3 for unknown. Most tests start the built program and
 * compare its standard output and exit code. The range parser is called directly, and so is
 * checkFile() where a file written by the monitor's own MetricsFile is read back. Most metrics
 * files here are cut or altered from one sample text, fresh, and the data rows rely on its exact
 * wording and line numbers.
 */
#include "check/CheckRack.h"
#include "sim/PseudoTerminal.h"
#include "site/MetricsFile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <sys/stat.h>

namespace {

const QByteArray fresh =
    "# HELP rackmon_controller_up Whether the rack controller answers.\n"
    "# TYPE rackmon_controller_up gauge\n"
    "rackmon_controller_up{rack=\"r1\"} 1\n"
    "rackmon_temperature_celsius{rack=\"r1\"} 24\n"
    "rackmon_humidity_ratio{rack=\"r1\"} 0.41\n"
    "rackmon_fan_on{rack=\"r1\"} 0\n"
    "rackmon_fan_threshold_celsius{rack=\"r1\"} 30\n"
    "rackmon_reports_total{rack=\"r1\",kind=\"temperature\"} 12\n"
    "rackmon_info{rack=\"r1\",version=\"1.1.0\",device=\"/dev/ttyUSB0 {\\\"x\\\"}\"} 1\n";

// Works on its own copy, so fresh stays as it is. All occurrences of `from` are changed, and one
// that is not found leaves the text unchanged without a word. Callers therefore include the old
// value: "celsius{rack=\"r1\"} 24" matches the temperature, while the same text without 24 would
// match the fan threshold as well.
QByteArray replaced(QByteArray text, const QByteArray &from, const QByteArray &to)
{
    return text.replace(from, to);
}

} // namespace

class TestCheckRack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ranges_data();
    void ranges();
    void metricsFiles_data();
    void metricsFiles();
    void writtenByTheMonitor_data();
    void writtenByTheMonitor();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
    void badArguments_data();
    void badArguments();
    void outputIsAscii();
};

// Each valid range comes with values that must alert and values that must not, chosen at or near
// its ends. Invalid ranges have two empty lists, which ranges() relies on.
void TestCheckRack::ranges_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<double>>("alerting");
    QTest::addColumn<QList<double>>("quiet");

    // A lone number is the end of a range that starts at 0: -1 alerts as 30.5 does, while 0 and 30
    // themselves are still inside.
    QTest::newRow("end only") << "30" << true << QList<double>{30.5, -1} << QList<double>{0, 30};
    QTest::newRow("start only") << "10:" << true << QList<double>{9.9} << QList<double>{10, 1e9};
    // The tilde takes away the lower end, so -50 is quiet here although it would alert with "30"
    // alone.
    QTest::newRow("no start") << "~:30" << true << QList<double>{31} << QList<double>{-50, 30};
    QTest::newRow("both") << "10:30" << true << QList<double>{9, 31} << QList<double>{10, 20, 30};
    // The at sign turns the range round: values inside alert, and the ends 10 and 30 count as
    // inside.
    QTest::newRow("inside") << "@10:30" << true << QList<double>{10, 20, 30}
                            << QList<double>{9, 31};
    QTest::newRow("fractions") << "-1.5:2.5" << true << QList<double>{-2, 3}
                               << QList<double>{-1.5, 2.5};
    QTest::newRow("start above end") << "30:10" << false << QList<double>{} << QList<double>{};
    QTest::newRow("empty") << "" << false << QList<double>{} << QList<double>{};
    QTest::newRow("word") << "hot" << false << QList<double>{} << QList<double>{};
    QTest::newRow("decimal comma") << "30,5" << false << QList<double>{} << QList<double>{};
    QTest::newRow("exponent") << "1e3" << false << QList<double>{} << QList<double>{};
    QTest::newRow("two colons") << "1:2:3" << false << QList<double>{} << QList<double>{};
    QTest::newRow("at alone") << "@" << false << QList<double>{} << QList<double>{};
}

void TestCheckRack::ranges()
{
    QFETCH(QString, range);
    QFETCH(bool, valid);
    QFETCH(QList<double>, alerting);
    QFETCH(QList<double>, quiet);

    const auto parsed = check::parseRange(range);
    // Has to come before the loops, which look into parsed without asking. A mismatch ends the
    // test here, and an invalid range has no values to loop over.
    QCOMPARE(parsed.has_value(), valid);
    for (const double value : alerting)
        QVERIFY2(parsed->alerts(value), qPrintable(QString::number(value)));
    for (const double value : quiet)
        QVERIFY2(!parsed->alerts(value), qPrintable(QString::number(value)));
}

// The rows go from usable files, through stale ones and those without a temperature, to files that
// must be refused. A file that cannot be trusted to be whole gives unknown, not a status worked
// out from what is left of it.
void TestCheckRack::metricsFiles_data()
{
    QTest::addColumn<QByteArray>("contents"); // empty: no file at all
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    // FILE stands for the file's path, AGE for its age in seconds, which the check's run adds to.
    QTest::addColumn<QString>("line");

    // Both are plain ends, so 30 itself is still OK and 31 is a warning; above 35 is critical.
    const QStringList levels{QStringLiteral("-w"), QStringLiteral("30"), QStringLiteral("-c"),
                             QStringLiteral("35")};
    // After the bar come value, warning and critical level, then least and greatest value,
    // separated by semicolons. Humidity is stored as the ratio 0.41, shown as 41 %, and has no
    // levels, hence the three semicolons before 0 and 100.
    QTest::newRow("fresh") << fresh << 2 << levels << 0
                           << "RACK OK - 24 C, 41 %, fan off | temperature=24;30;35 "
                              "humidity=41%;;;0;100";
    QTest::newRow("no levels") << fresh << 0 << QStringList{} << 0
                               << "RACK OK - 24 C, 41 %, fan off | temperature=24 "
                                  "humidity=41%;;;0;100";
    QTest::newRow("warm") << replaced(fresh, "celsius{rack=\"r1\"} 24", "celsius{rack=\"r1\"} 31")
                          << 0 << levels << 1
                          << "RACK WARNING - 31 C, 41 %, fan off | temperature=31;30;35 "
                             "humidity=41%;;;0;100";
    // 36 is beyond both levels, and the worse one decides the status.
    QTest::newRow("too hot")
        << replaced(replaced(fresh, "celsius{rack=\"r1\"} 24", "celsius{rack=\"r1\"} 36"),
                    "fan_on{rack=\"r1\"} 0", "fan_on{rack=\"r1\"} 1")
        << 0 << levels << 2
        << "RACK CRITICAL - 36 C, 41 %, fan on | temperature=36;30;35 humidity=41%;;;0;100";
    // With no warning level its place stays empty, so two semicolons precede the critical range.
    // 24 lies within 20 to 25, which the at sign makes an alert.
    QTest::newRow("inside a range")
        << fresh << 0 << QStringList{QStringLiteral("-c"), QStringLiteral("@20:25")} << 2
        << "RACK CRITICAL - 24 C, 41 %, fan off | temperature=24;;@20:25 humidity=41%;;;0;100";
    // Values that are absent are left out of both the text and the figures, not shown as zero.
    // Samples without labels are accepted too.
    QTest::newRow("without labels, no humidity, no fan decision")
        << QByteArray("rackmon_controller_up 1\nrackmon_temperature_celsius 20\n") << 0 << levels
        << 0 << "RACK OK - 20 C, no fan decision yet | temperature=20;30;35";
    // One second past the limit of 60 that holds when no --max-age is given. The figures
    // themselves are good, yet they must not be shown as current.
    QTest::newRow("stale") << fresh << 61 << levels << 2
                           << "RACK CRITICAL - FILE not rewritten for AGE s (at most 60): the "
                              "monitor is not running";
    QTest::newRow("stale by --max-age")
        << fresh << 11 << (levels + QStringList{QStringLiteral("--max-age"), QStringLiteral("10")})
        << 2
        << "RACK CRITICAL - FILE not rewritten for AGE s (at most 10): the monitor is not "
           "running";
    // The fan sample does not matter once the controller is down: no readings and no figures
    // follow.
    QTest::newRow("down") << QByteArray("rackmon_controller_up 0\nrackmon_fan_on 1\n") << 0
                          << levels << 2 << "RACK CRITICAL - controller down";
    QTest::newRow("up, no temperature yet")
        << QByteArray("rackmon_controller_up 1\nrackmon_humidity_ratio 0.4\n") << 0 << levels << 3
        << "RACK UNKNOWN - controller up, no temperature reported yet";
    // Empty contents make metricsFiles() write no file, so this is the case of a path that does
    // not exist.
    QTest::newRow("missing") << QByteArray() << 0 << levels << 3
                             << "RACK UNKNOWN - cannot read FILE: No such file or directory";
    QTest::newRow("malformed value")
        << QByteArray("rackmon_controller_up 1\nrackmon_temperature_celsius hot\n") << 0 << levels
        << 3 << "RACK UNKNOWN - FILE is no metrics file: line 2 is no sample";
    // The quote is never closed, so the brace after r1 belongs to the label's value and the labels
    // have no end.
    QTest::newRow("unclosed labels")
        << QByteArray("rackmon_controller_up{rack=\"r1} 1\n") << 0 << levels << 3
        << "RACK UNKNOWN - FILE is no metrics file: line 1 is no sample";
    QTest::newRow("no up") << QByteArray("rackmon_temperature_celsius 20\n") << 0 << levels << 3
                           << "RACK UNKNOWN - FILE is no metrics file: no rackmon_controller_up";
    // Cut just before the first sample. The HELP line names the metric as well, but without a
    // brace, so the search passes over it. The two comment lines left are whole, and the complaint
    // is therefore the absent sample and not a cut line.
    QTest::newRow("half a file") << fresh.left(fresh.indexOf("rackmon_controller_up{")) << 0
                                 << levels << 3
                                 << "RACK UNKNOWN - FILE is no metrics file: no "
                                    "rackmon_controller_up";
    // Another writer's file, or a copy, cut short: a value may be only its first digits.
    QTest::newRow("cut within a value")
        << fresh.left(fresh.indexOf("rackmon_temperature_celsius{") +
                      qsizetype(std::strlen("rackmon_temperature_celsius{rack=\"r1\"} 2")))
        << 0 << levels << 3
        << "RACK UNKNOWN - FILE is no metrics file: line 4 ends without a line feed, the file "
           "is cut short";
    QTest::newRow("no final line feed")
        << fresh.chopped(1) << 0 << levels << 3
        << "RACK UNKNOWN - FILE is no metrics file: line 9 ends without a line feed, the file "
           "is cut short";
    // The second field after the name is a word here; the next row has a number in that place,
    // which passes as a timestamp.
    QTest::newRow("a line torn by the next one")
        << replaced(fresh, "celsius{rack=\"r1\"} 24\n", "celsius{rack=\"r1\"} 24 rackmon_fan_on\n")
        << 0 << levels << 3 << "RACK UNKNOWN - FILE is no metrics file: line 4 is no sample";
    QTest::newRow("a sample with its timestamp")
        << replaced(fresh, "celsius{rack=\"r1\"} 24\n", "celsius{rack=\"r1\"} 24 1766750000000\n")
        << 0 << levels << 0
        << "RACK OK - 24 C, 41 %, fan off | temperature=24;30;35 humidity=41%;;;0;100";
    // The padding is 10 bytes times 122880, which is 1228800 bytes and more than the 1048576 of 1
    // MiB. It consists of comment lines, so the size alone is the reason for the refusal.
    QTest::newRow("larger than a metrics file can be")
        << fresh + QByteArray("# padding\n").repeated(120 * 1024) << 0 << levels << 3
        << "RACK UNKNOWN - cannot read FILE: it is larger than 1 MiB";
    // Dated ahead (the clock stepped back): a little is a clock's drift, more than --max-age
    // tells nothing of whether the monitor runs.
    QTest::newRow("a little ahead of the clock")
        << fresh << -5 << levels << 0
        << "RACK OK - 24 C, 41 %, fan off | temperature=24;30;35 humidity=41%;;;0;100";
    // 3600 seconds ahead is far beyond the 60 allowed, so the age cannot be used either way: the
    // answer is unknown, not critical.
    QTest::newRow("an hour ahead of the clock")
        << fresh << -3600 << levels << 3
        << "RACK UNKNOWN - FILE is dated AGE s ahead of this host's clock: its age tells nothing";
    // Not older than --max-age: still fresh (the run's own time stays below a second).
    QTest::newRow("exactly --max-age old")
        << fresh << 10 << (levels + QStringList{QStringLiteral("--max-age"), QStringLiteral("10")})
        << 0 << "RACK OK - 24 C, 41 %, fan off | temperature=24;30;35 humidity=41%;;;0;100";
}

// Writes the row's file with the wanted age, runs the program on it and compares the line. Where
// the line holds an age, a pattern takes the place of the exact comparison, because the clock goes
// on between writing and reading.
void TestCheckRack::metricsFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, ageSeconds);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, line);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    if (!contents.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        // The bytes must be written before the time is set; if they were still buffered, writing
        // them at the close would set the file's time to now.
        QVERIFY(file.flush());
        // A negative age gives a time in the future: -3600 dates the file one hour ahead.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                 QFileDevice::FileModificationTime));
    }

    QProcess process;
    process.start(QStringLiteral(CHECK_RACK_BIN),
                  QStringList{QStringLiteral("-f"), path} + arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const QString expected = QString(line).replace(QStringLiteral("FILE"), path) + '\n';
    if (expected.contains(QStringLiteral("AGE"))) {
        // The line is escaped first and AGE replaced afterwards; the other way round, the group of
        // digits would be escaped as well and match nothing.
        const QRegularExpression pattern(
            '^' + QRegularExpression::escape(expected).replace(QStringLiteral("AGE"), "([0-9]+)") +
            '$');
        const auto match = pattern.match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        // Time passes while the check runs: a file's age grows, its lead shrinks.
        const int age = match.captured(1).toInt();
        // Ten seconds of room, as long as the program may run. An age of 61 allows 61 to 71; a
        // lead of 3600 allows 3590 to 3600, since a lead shrinks as time passes.
        const int least = ageSeconds >= 0 ? ageSeconds : -ageSeconds - 10;
        QVERIFY2(age >= least && age <= least + 10, qPrintable(output));
    } else {
        QCOMPARE(output, expected);
    }
    QCOMPARE(process.exitCode(), status);
}

// `heard` says whether readings are fed to the writer at all, `connected` what the state is at the
// end. The two differ for a controller that answered once and then fell silent.
void TestCheckRack::writtenByTheMonitor_data()
{
    using Fan = monitor::State::Fan;
    QTest::addColumn<QString>("rack");    // empty: the series carry no rack label
    QTest::addColumn<bool>("heard");      // a sign of life came
    QTest::addColumn<int>("temperature"); // -1: none reported
    QTest::addColumn<int>("humidity");    // -1: none reported
    QTest::addColumn<Fan>("fan");
    QTest::addColumn<bool>("connected"); // the state the poll settled on
    QTest::addColumn<bool>("ended");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("before the first report")
        << "r1" << false << -1 << -1 << Fan::None << false << false << 2
        << QByteArray("RACK CRITICAL - controller down");
    QTest::newRow("up, no temperature yet")
        << "r1" << true << -1 << -1 << Fan::None << true << false << 3
        << QByteArray("RACK UNKNOWN - controller up, no temperature reported yet");
    QTest::newRow("readings, fan off")
        << "r1" << true << 24 << 41 << Fan::Off << true << false << 0
        << QByteArray("RACK OK - 24 C, 41 %, fan off | temperature=24;30;35 "
                      "humidity=41%;;;0;100");
    QTest::newRow("warm, highest humidity, no rack label")
        << "" << true << 31 << 99 << Fan::On << true << false << 1
        << QByteArray("RACK WARNING - 31 C, 99 %, fan on | temperature=31;30;35 "
                      "humidity=99%;;;0;100");
    // Humidity 0 is a real reading and must be shown, unlike -1, which stands for none.
    QTest::newRow("too hot, dry") << "r1" << true << 36 << 0 << Fan::On << true << false << 2
                                  << QByteArray(
                                         "RACK CRITICAL - 36 C, 0 %, fan on | temperature=36;30;35 "
                                         "humidity=0%;;;0;100");
    QTest::newRow("no humidity, no fan decision")
        << "r1" << true << 20 << -1 << Fan::None << true << false << 0
        << QByteArray("RACK OK - 20 C, no fan decision yet | temperature=20;30;35");
    // 24 and 41 were reported before the silence, but neither may appear once the controller is
    // down.
    QTest::newRow("gone silent") << "r1" << true << 24 << 41 << Fan::Off << false << false << 2
                                 << QByteArray("RACK CRITICAL - controller down");
    // The state still says connected; it is ended() alone that must make the file read as down.
    QTest::newRow("ended") << "r1" << true << 24 << 41 << Fan::Off << true << true << 2
                           << QByteArray("RACK CRITICAL - controller down");
}

// The monitor's own writer and the check's reader agree on every state the file can be in.
void TestCheckRack::writtenByTheMonitor()
{
    using protocol::Reading;
    using protocol::ReadingKind;
    // Plays a run of the monitor into MetricsFile: readings first, then the settled state, then
    // perhaps the end. Then it lets checkFile() judge the file that results.
    QFETCH(QString, rack);
    QFETCH(bool, heard);
    QFETCH(int, temperature);
    QFETCH(int, humidity);
    QFETCH(monitor::State::Fan, fan);
    QFETCH(bool, connected);
    QFETCH(bool, ended);
    QFETCH(int, status);
    QFETCH(QByteArray, line);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    // Every change written at once; a device name that needs escaping in its label.
    site::MetricsFile file(path, "/dev/tty {\"x\"}", QStringLiteral("1.1.0"), 0, 60000, 0);
    // Set before create(), so that the first file written already has the label. With an empty
    // name the call is left out and the series carry no rack label.
    if (!rack.isEmpty())
        file.setRack(rack);
    QString error;
    QVERIFY2(file.create(error), qPrintable(error));

    monitor::State state;
    state.thresholdText = QStringLiteral("30");
    state.threshold = 30;
    // Holds while the readings are applied; the row's own `connected` replaces it before the state
    // settles.
    state.connected = heard;
    // Gives one reading to the writer in two steps, first as decoded and then as applied, together
    // with the state at that moment.
    const auto apply = [&](const Reading &reading) {
        file.reportDecoded(reading);
        file.readingApplied(reading, state);
    };
    if (heard) {
        apply(Reading{ReadingKind::Connected, 0, -1});
        if (temperature >= 0)
            apply(Reading{ReadingKind::Temperature, temperature, temperature});
        // The second field of a humidity reading is the value plus 100: 41 goes in as 141, with 41
        // beside it. For a temperature both fields are the same.
        if (humidity >= 0)
            apply(Reading{ReadingKind::Humidity, 100 + humidity, humidity});
    }
    // A default-built reading is reported as decoded but not applied. It is sent in all rows, so
    // even the one before the first report has had such a report, and it must not count as a sign
    // of life there.
    file.reportDecoded(Reading{});
    state.fan = fan;
    state.connected = connected;
    // Comes after fan and connected have been set, as the writer is given the state through this
    // call.
    file.stateSettled(state);
    if (ended)
        file.ended();
    file.flush();

    const check::Levels levels{QStringLiteral("30"), QStringLiteral("35"),
                               check::parseRange(QStringLiteral("30")),
                               check::parseRange(QStringLiteral("35"))};
    // Called in this process, so the line is compared without the line feed that the program's
    // output has. The limit is 60 seconds and the file was written just now, so its age plays no
    // part.
    const check::Result result =
        check::checkFile(path, levels, 60, QDateTime::currentDateTimeUtc());
    QCOMPARE(result.line, line);
    QCOMPARE(int(result.status), status);
}

void TestCheckRack::onlyRegularFiles_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("reason");
    // Each would block a plain read for ever, or give endless bytes.
    QTest::newRow("FIFO") << "FIFO"
                          << "it is a FIFO";
    QTest::newRow("pseudo-terminal") << "pseudo-terminal"
                                     << "it is a device node";
    QTest::newRow("folder") << "folder"
                            << "it is a folder";
}

// Puts something other than a regular file at the path given to the program, and expects a refusal
// that names what is there.
void TestCheckRack::onlyRegularFiles()
{
    QFETCH(QString, place);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    sim::PseudoTerminal terminal;
    QString path = dir.filePath(QStringLiteral("rack.prom"));
    if (place == QLatin1String("FIFO")) {
        // Nothing has the FIFO open for writing, so a program that simply opened it for reading
        // would wait for a writer.
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
    } else if (place == QLatin1String("pseudo-terminal")) {
        QVERIFY(terminal.isOpen());
        terminal.holdDevice(true);
        path = terminal.devicePath();
    } else {
        QVERIFY(QDir().mkdir(path));
    }

    QProcess process;
    process.start(QStringLiteral(CHECK_RACK_BIN), QStringList{QStringLiteral("-f"), path});
    // This limit is what catches a check that hangs: it would still be running after five seconds.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
             QStringLiteral("RACK UNKNOWN - cannot read %1: %2\n").arg(path, reason));
    QCOMPARE(process.exitCode(), 3);
}

// Mistakes in the arguments give unknown and a line that names the option at fault. The file x
// does not have to exist, since the expected lines complain of the argument and not of a file that
// cannot be read.
void TestCheckRack::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");

    QTest::newRow("no file") << QStringList{QStringLiteral("-w"), QStringLiteral("30")}
                             << "RACK UNKNOWN - no metrics file given (-f PATH); see --help";
    // Both numbers are fine by themselves, but the start lies above the end, which parseRange()
    // rejects.
    QTest::newRow("bad warning") << QStringList{QStringLiteral("-f"), QStringLiteral("x"),
                                                QStringLiteral("-w"), QStringLiteral("35:30")}
                                 << "RACK UNKNOWN - '35:30' is no range for -w";
    QTest::newRow("bad critical") << QStringList{QStringLiteral("-f"), QStringLiteral("x"),
                                                 QStringLiteral("-c"), QStringLiteral("hot")}
                                  << "RACK UNKNOWN - 'hot' is no range for -c";
    // Zero is refused although it is a number: the smallest value that can pass is above it.
    QTest::newRow("bad max age") << QStringList{QStringLiteral("-f"), QStringLiteral("x"),
                                                QStringLiteral("--max-age"), QStringLiteral("0")}
                                 << "RACK UNKNOWN - '0' is no number of seconds for --max-age";
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--hot")}
                                    << "RACK UNKNOWN - Unknown option 'hot'; see --help";
}

void TestCheckRack::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);

    QProcess process;
    process.start(QStringLiteral(CHECK_RACK_BIN), arguments);
    QVERIFY(process.waitForFinished(10000));
    // The message is expected on standard output, not standard error, as a monitoring system reads
    // a check's answer from there.
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), line + QLatin1Char('\n'));
    QCOMPARE(process.exitCode(), 3);
}

// The file does not exist, so its path comes back in the error message, and with it a letter
// outside ASCII.
void TestCheckRack::outputIsAscii()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r\u00e4ck.prom"));
    QProcess process;
    process.start(QStringLiteral(CHECK_RACK_BIN), {QStringLiteral("-f"), path});
    QVERIFY(process.waitForFinished(10000));
    const QByteArray output = process.readAllStandardOutput();
    QCOMPARE(process.exitCode(), 3);
    // The letter U+00E4 is the two bytes C3 A4 in UTF-8, and each is expected as four plain
    // characters: a backslash, an x and two hexadecimal digits.
    QVERIFY2(output.contains("/r\\xc3\\xa4ck.prom: "), output.constData());
    // Apart from the line feed, bytes from 0x20 to 0x7e pass. A byte of 0x80 or above fails
    // whether char is signed or not: it is either negative or too large.
    for (const char c : output)
        QVERIFY2(c == '\n' || (c >= 0x20 && c < 0x7f), output.constData());
}

// Needs an event loop for QProcess but no windows, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCheckRack)
#include "tst_check_rack.moc"
