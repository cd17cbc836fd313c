#include "monitor/RackMonitor.h"
#include "sim/PseudoTerminal.h"
#include "site/BackgroundWriter.h"
#include "site/MetricsFile.h"
#include "site/ReadingsLog.h"
#include "site/Session.h"
#include "support/Arguments.h"
#include "support/CapturedStderr.h"
#include "support/Controller.h"

#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using protocol::Reading;
using protocol::ReadingKind;

namespace {

// Connected, the fan off, the threshold 60.
const monitor::State fanOff = [] {
    monitor::State state;
    state.connected = true;
    state.fan = monitor::State::Fan::Off;
    state.thresholdText = QStringLiteral("60");
    state.threshold = 60;
    return state;
}();

struct stat linkStatus(const QString &path)
{
    struct stat status = {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0)
        status.st_mode = 0;
    return status;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

bool symlinkTo(const QString &target, const QString &link)
{
    return symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// Runs the session's start over the arguments after the program's name; the status, and what
// it said on standard error.
struct Begun
{
    int status;
    QByteArray said;
};

Begun begin(site::Session &session, const QStringList &arguments)
{
    Arguments command(QStringList{QStringLiteral("Solvek_p")} + arguments);
    CapturedStderr caught;
    const int status = session.begin(command.argc(), command.argv());
    return {status, caught.text()};
}

// A temperature report of the given value.
Reading temperature(int celsius)
{
    return {ReadingKind::Temperature, celsius, celsius};
}

// The rows of a log after its header, as the values they carry.
QList<int> loggedValues(const QByteArray &text)
{
    QList<int> values;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            values.append(lines[i].split(',').value(2).toInt());
    }
    return values;
}

// A hold on a log's writer: writes wait while it is closed. Shared, since a writer let go at
// the end may still wait on it afterwards.
struct Hold
{
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = false;
        }
        changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !closed; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

// The monitor core started on a controller of its own, followed by a readings log as the
// session has it follow.
struct RunningMonitor
{
    explicit RunningMonitor(site::ReadingsLog &log)
    {
        log.follow(core);
        core.start();
    }
    // The log hears no more.
    void detach() { QObject::disconnect(&core, nullptr, nullptr, nullptr); }

    // Lets the event loop run for ms while the controller reports value every 250 ms (none: no
    // reports); returns the longest time between two fan commands the controller received.
    qint64 runFor(int ms, std::optional<int> value, int &reportsSent)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 lastReport = -1000;
        qint64 lastFanCommand = -1;
        qint64 longestGap = 0;
        while (clock.elapsed() < ms) {
            // The last reports come early enough to be polled before the end.
            if (value && clock.elapsed() < ms - 400 && clock.elapsed() - lastReport >= 250) {
                controller.pty.write(QByteArray::number(*value) + "\r\n");
                lastReport = clock.elapsed();
                ++reportsSent;
            }
            QTest::qWait(10);
            const QByteArray received = controller.pty.readAvailable();
            if (received.contains('f') || received.contains('o')) {
                if (lastFanCommand >= 0)
                    longestGap = qMax(longestGap, clock.elapsed() - lastFanCommand);
                lastFanCommand = clock.elapsed();
            }
        }
        return lastFanCommand < 0 ? ms : longestGap;
    }

    Controller controller;
    Arguments command{{QStringLiteral("Solvek_p")}};
    QCoreApplication application{command.argc(), command.argv()};
    monitor::RackMonitor core;
};

} // namespace

class TestOutputFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void targets_data();
    void targets();
    void oneFileForBothIsRefused_data();
    void oneFileForBothIsRefused();
    void metricsFileKeepsItsMode_data();
    void metricsFileKeepsItsMode();
    void metricsFileHalfWrittenIsNeverRenamedIntoPlace();
    void metricsFileIsKeptByOneMonitorAtATime();
    void metricsFileReplacesOnlyAMetricsFile_data();
    void metricsFileReplacesOnlyAMetricsFile();
    void metricsFileThatCannotBeReadIsRefused();
    void failedMetricsFileTakesTheNewLogWithIt();
    void metricsFileIsKeptAliveByTheMainLoop();
    void keepAliveWaitsForAQuietSpell();
    void hungMetricsWriteDoesNotHoldTheEnd();
    void heldLogWriterDoesNotHoldTheMonitor();
    void endWaitsForTheLogBoundedly();
    void rowsReachTheFileTogetherAfterARest();
    void logFollowsItsPath_data();
    void logFollowsItsPath();
    void shortWriteIsCutBack();
    void logIsHeldByOneRunAtATime();
    void tornLastRowIsCutBeforeAppending_data();
    void tornLastRowIsCutBeforeAppending();
    void foreignHeaderIsRefused_data();
    void foreignHeaderIsRefused();
};

void TestOutputFiles::targets_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("reason");

    const struct
    {
        const char *place;
        bool accepted;
        const char *reason;
    } places[] = {
        {"new", true, ""},
        {"regular", true, ""},
        {"symlink to regular", true, ""},
        {"own symlink in sticky folder", true, ""},
        {"own symlink in foreign sticky folder", true, ""},
        {"foreign symlink in sticky folder", false, "belongs neither to you"},
        {"symlinked folder", true, ""},
        {"foreign symlinked folder in sticky folder", false, "belongs neither to you"},
        {"dangling symlink", true, ""},
        // As many links as the kernel follows, and one more.
        {"chain of 40 symlinks", true, ""},
        {"chain of 41 symlinks", false, "Too many levels of symbolic links"},
        {"symlink to FIFO", false, "it is a FIFO"},
        {"device node", false, "it is a device node"},
        {"FIFO", false, "it is a FIFO"},
        {"socket", false, "it is a socket"},
        {"folder", false, "it is a folder"},
        {"folder with slash", false, "it is a folder"},
        {"missing folder", false, "No such file or directory"},
    };
    for (const char *option : {"--metrics-file", "--readings-log"}) {
        for (const auto &place : places) {
            QTest::addRow("%s %s", option + 2, place.place)
                << QString::fromLatin1(option) << QString::fromLatin1(place.place) << place.accepted
                << QString::fromLatin1(place.reason);
        }
    }
}

void TestOutputFiles::targets()
{
    QFETCH(QString, option);
    QFETCH(QString, place);
    QFETCH(bool, accepted);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    sim::PseudoTerminal terminal;
    const QString real = dir.filePath(QStringLiteral("real"));
    QString path = dir.filePath(QStringLiteral("out"));
    QString written = path; // where the file's text is to land
    // What an existing file holds: what each output would find there from an earlier run.
    const QByteArray before = option == QLatin1String("--metrics-file")
                                  ? QByteArray("# HELP rackmon_controller_up an earlier run's\n")
                                  : site::ReadingsLog::header + '\n';
    if (place == QLatin1String("regular")) {
        writeFile(path, before);
    } else if (place == QLatin1String("symlink to regular")) {
        writeFile(real, before);
        QVERIFY(symlinkTo(real, path));
        written = real;
    } else if (place.endsWith(QLatin1String("symlinked folder in sticky folder")) ||
               place == QLatin1String("symlinked folder")) {
        // The link is on the way to the file, not the file's own name.
        const bool foreign = place.startsWith(QLatin1String("foreign"));
        if (foreign && geteuid() != 0)
            QSKIP("giving a link to another user needs root");
        const QString sticky = dir.filePath(QStringLiteral("sticky"));
        QVERIFY(QDir().mkdir(sticky));
        QVERIFY(chmod(QFile::encodeName(sticky).constData(), 01777) == 0);
        const QString realFolder = dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(realFolder));
        const QString linkedFolder = sticky + QStringLiteral("/linked");
        QVERIFY(symlinkTo(realFolder, linkedFolder));
        if (foreign)
            QVERIFY(lchown(QFile::encodeName(linkedFolder).constData(), 65534, 65534) == 0);
        path = linkedFolder + QStringLiteral("/out");
        written = realFolder + QStringLiteral("/out");
    } else if (place.endsWith(QLatin1String("sticky folder"))) {
        // A link owned by another user, or a folder that is.
        const bool foreignLink = place.startsWith(QLatin1String("foreign"));
        const bool foreignFolder = place.endsWith(QLatin1String("foreign sticky folder"));
        if ((foreignLink || foreignFolder) && geteuid() != 0)
            QSKIP("giving a link or a folder to another user needs root");
        const QString sticky = dir.filePath(QStringLiteral("sticky"));
        QVERIFY(QDir().mkdir(sticky));
        QVERIFY(chmod(QFile::encodeName(sticky).constData(), 01777) == 0);
        writeFile(real, before);
        path = sticky + QStringLiteral("/out");
        QVERIFY(symlinkTo(real, path));
        if (foreignLink)
            QVERIFY(lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        if (foreignFolder)
            QVERIFY(chown(QFile::encodeName(sticky).constData(), 65534, 65534) == 0);
        written = real;
    } else if (place == QLatin1String("dangling symlink")) {
        QVERIFY(symlinkTo(QStringLiteral("real"), path));
        written = real;
    } else if (place == QLatin1String("symlink to FIFO")) {
        QVERIFY(mkfifo(QFile::encodeName(real).constData(), 0644) == 0);
        QVERIFY(symlinkTo(real, path));
    } else if (place.startsWith(QLatin1String("chain of"))) {
        const int links = place.split(QLatin1Char(' '))[2].toInt();
        writeFile(real, before);
        QString next = QStringLiteral("real");
        for (int i = links - 1; i > 0; --i) {
            const QString name = QStringLiteral("link%1").arg(i);
            QVERIFY(symlinkTo(next, dir.filePath(name)));
            next = name;
        }
        QVERIFY(symlinkTo(next, path));
        written = real;
    } else if (place == QLatin1String("device node")) {
        // A device of the test's own, whose loss would cost nothing.
        QVERIFY(terminal.isOpen());
        path = terminal.devicePath();
    } else if (place == QLatin1String("FIFO")) {
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
    } else if (place == QLatin1String("socket")) {
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
        const bool bound =
            bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(listener);
        QVERIFY(bound);
    } else if (place.startsWith(QLatin1String("folder"))) {
        QVERIFY(QDir().mkdir(path));
        if (place.endsWith(QLatin1String("slash")))
            path += QLatin1Char('/');
    } else if (place == QLatin1String("missing folder")) {
        path = dir.filePath(QStringLiteral("missing/out"));
    }
    const struct stat kindBefore = linkStatus(path);
    const QStringList entriesBefore =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    site::Session session;
    const Begun begun = begin(session, {option, path});
    if (!accepted) {
        QCOMPARE(begun.status, 2);
        QCOMPARE(begun.said.count('\n'), 1);
        QVERIFY2(begun.said.contains(reason.toUtf8()), begun.said.constData());
        QVERIFY2(begun.said.contains(QFile::encodeName(path)), begun.said.constData());
        // Nothing was replaced or added.
        QCOMPARE(linkStatus(path).st_mode, kindBefore.st_mode);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 entriesBefore);
        return;
    }
    QCOMPARE(begun.status, -1);
    QVERIFY2(begun.said.isEmpty(), begun.said.constData());
    QVERIFY(S_ISREG(linkStatus(written).st_mode));
    // A link stays a link: what it points to took the text.
    const bool linkAtPath = place.contains(QLatin1String("symlink")) &&
                            !place.contains(QLatin1String("symlinked folder"));
    QCOMPARE(S_ISLNK(linkStatus(path).st_mode), linkAtPath);
    const QByteArray text = contents(written);
    if (option == QLatin1String("--metrics-file"))
        QVERIFY2(
            QRegularExpression(QStringLiteral("\nrackmon_controller_up\\{rack=\"[^\"]+\"\\} 0\n"))
                .match(QString::fromUtf8(text))
                .hasMatch(),
            text.constData());
    else
        QCOMPARE(text, before);
}

void TestOutputFiles::oneFileForBothIsRefused_data()
{
    QTest::addColumn<QString>("link"); // "": both options name one path
    QTest::addColumn<bool>("exists");
    QTest::newRow("one new path") << QString() << false;
    QTest::newRow("one existing path") << QString() << true;
    QTest::newRow("a symlink to the other") << QStringLiteral("symlink") << true;
    QTest::newRow("a dangling symlink to the other") << QStringLiteral("symlink") << false;
    QTest::newRow("a hard link to the other") << QStringLiteral("hard link") << true;
}

void TestOutputFiles::oneFileForBothIsRefused()
{
    QFETCH(QString, link);
    QFETCH(bool, exists);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out"));
    QString other = path;
    if (exists)
        writeFile(path, site::ReadingsLog::header + '\n');
    if (!link.isEmpty()) {
        other = dir.filePath(QStringLiteral("other"));
        if (link == QLatin1String("symlink"))
            QVERIFY(symlinkTo(path, other));
        else
            QVERIFY(::link(QFile::encodeName(path).constData(),
                           QFile::encodeName(other).constData()) == 0);
    }
    const QByteArray text = contents(path);

    site::Session session;
    const Begun begun = begin(
        session, {QStringLiteral("--metrics-file"), path, QStringLiteral("--readings-log"), other});
    QCOMPARE(begun.status, 2);
    QCOMPARE(begun.said.count('\n'), 1);
    QVERIFY2(begun.said.contains("name the same file"), begun.said.constData());
    QCOMPARE(QFile::exists(path), exists);
    QCOMPARE(contents(path), text);
}

void TestOutputFiles::metricsFileKeepsItsMode_data()
{
    QTest::addColumn<int>("existing"); // -1: a new file
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    QTest::newRow("new") << -1 << 022 << 0644;
    QTest::newRow("new under umask 027") << -1 << 027 << 0640;
    QTest::newRow("0600 kept") << 0600 << 022 << 0600;
    QTest::newRow("0664 kept") << 0664 << 022 << 0664;
}

void TestOutputFiles::metricsFileKeepsItsMode()
{
    QFETCH(int, existing);
    QFETCH(int, mask);
    QFETCH(int, mode);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    if (existing >= 0) {
        writeFile(path, "# HELP rackmon_controller_up old\n");
        QVERIFY(chmod(QFile::encodeName(path).constData(), mode_t(existing)) == 0);
    }
    const mode_t saved = umask(mode_t(mask));
    site::MetricsFile metrics(path, "/dev/ttyS0", QStringLiteral("1"), 0);
    QString error;
    const bool created = metrics.create(error);
    // A reader of the file as it was goes on reading it whole.
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    // A rewrite keeps it too.
    metrics.reportDecoded(Reading{});
    metrics.stateSettled(fanOff);
    metrics.flush();
    umask(saved);
    QVERIFY2(created, qPrintable(error));
    QVERIFY(contents(path).contains("rackmon_reports_total{kind=\"noise\"} 1\n"));
    QCOMPARE(int(linkStatus(path).st_mode & 07777), mode);
    const QByteArray before = reader.readAll();
    QVERIFY(before.contains("rackmon_reports_total{kind=\"noise\"} 0\n"));
    QVERIFY(before.endsWith("} 1\n"));
    // Nothing is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"rack.prom"});
}

void TestOutputFiles::metricsFileHalfWrittenIsNeverRenamedIntoPlace()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    writeFile(path, "# HELP rackmon_controller_up the last whole file\n");
    site::MetricsFile metrics(path, "/dev/ttyS0", QStringLiteral("1"));
    QVERIFY(metrics.text().size() > 200);

    // Files may not grow beyond 100 bytes: the text does not fit.
    rlimit saved = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 100;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool created = metrics.create(error);
    setrlimit(RLIMIT_FSIZE, &saved);

    QVERIFY(!created);
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
    QCOMPARE(contents(path), QByteArray("# HELP rackmon_controller_up the last whole file\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"rack.prom"});
}

void TestOutputFiles::metricsFileIsKeptByOneMonitorAtATime()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    // What a monitor that ended (or crashed) left is taken over.
    writeFile(path, "# HELP rackmon_controller_up left behind\n");
    auto first = std::make_unique<site::MetricsFile>(path, "/dev/ttyS0", QStringLiteral("1"), 0);
    QString error;
    QVERIFY2(first->create(error), qPrintable(error));

    // A second monitor is refused, however often the first has replaced the file since, and
    // leaves the file as it is; its readings log is not begun.
    const QString secondLog = dir.filePath(QStringLiteral("second.csv"));
    const auto secondIsRefused = [&path, &secondLog] {
        const QByteArray before = contents(path);
        site::Session second;
        const Begun refused = begin(second, {QStringLiteral("--readings-log"), secondLog,
                                             QStringLiteral("--metrics-file"), path});
        return refused.status == 2 && refused.said.contains(": another program is writing it\n") &&
               contents(path) == before && !QFile::exists(secondLog);
    };
    const auto rewrite = [&first, &path] {
        const ino_t before = linkStatus(path).st_ino;
        first->reportDecoded(Reading{});
        first->stateSettled(fanOff);
        first->flush();
        return linkStatus(path).st_ino != before;
    };
    QVERIFY(secondIsRefused());
    for (int i = 0; i < 3; ++i) {
        QVERIFY(rewrite());
        QVERIFY(secondIsRefused());
    }

    // A file put there by hand is the first's again at its next rewrite.
    const QString byHand = dir.filePath(QStringLiteral("by-hand"));
    writeFile(byHand, "by hand\n");
    QCOMPARE(::rename(QFile::encodeName(byHand).constData(), QFile::encodeName(path).constData()),
             0);
    QVERIFY(rewrite());
    QVERIFY(contents(path).contains("rackmon_reports_total{kind=\"noise\"}"));
    QVERIFY(secondIsRefused());

    // Once the first has gone, the next monitor takes the file.
    first.reset();
    site::MetricsFile next(path, "/dev/ttyS1", QStringLiteral("1"), 0);
    QVERIFY2(next.create(error), qPrintable(error));
    QVERIFY(contents(path).contains("/dev/ttyS1"));
}

void TestOutputFiles::metricsFileReplacesOnlyAMetricsFile_data()
{
    QTest::addColumn<QByteArray>("found");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("an earlier run's") << QByteArray("# HELP rackmon_controller_up x\n") << true;
    QTest::newRow("a configuration") << QByteArray("device = /dev/ttyUSB0\n") << false;
    QTest::newRow("a password") << QByteArray("s3cret\n") << false;
    QTest::newRow("a readings log") << site::ReadingsLog::header + '\n' << false;
    QTest::newRow("another program's metrics") << QByteArray("# HELP node_load1 x\n") << false;
}

void TestOutputFiles::metricsFileReplacesOnlyAMetricsFile()
{
    QFETCH(QByteArray, found);
    QFETCH(bool, replaced);

    // A path mistyped for another file is refused, and the file stays as it was.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    writeFile(path, found);
    site::Session session;
    const Begun begun = begin(session, {QStringLiteral("--metrics-file"), path});
    if (replaced) {
        QCOMPARE(begun.status, -1);
        QVERIFY(contents(path).startsWith("# HELP rackmon_controller_up Whether"));
        return;
    }
    QCOMPARE(begun.status, 2);
    QVERIFY2(begun.said.contains(": it holds something else than a metrics file"),
             begun.said.constData());
    QVERIFY2(!begun.said.contains(found.trimmed()), begun.said.constData());
    QCOMPARE(contents(path), found);
}

void TestOutputFiles::metricsFileThatCannotBeReadIsRefused()
{
    if (geteuid() != 0)
        QSKIP("a file that its reader may not read, in a folder it may write, needs root");
    // Another user's file of mode 0600 in a folder open to all: what it holds cannot be told.
    QTemporaryDir dir;
    QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    writeFile(path, "s3cret\n");
    QVERIFY(chmod(QFile::encodeName(path).constData(), 0600) == 0);
    // Files are reached as uid 65534 by this thread alone, which makes the first write.
    const int previous = setfsuid(65534);
    site::Session session;
    const Begun begun = begin(session, {QStringLiteral("--metrics-file"), path});
    setfsuid(previous);
    QCOMPARE(begun.status, 2);
    QVERIFY2(begun.said.contains(": cannot read it to tell that it is a metrics file ("),
             begun.said.constData());
    QCOMPARE(contents(path), QByteArray("s3cret\n"));
}

void TestOutputFiles::failedMetricsFileTakesTheNewLogWithIt()
{
    // Room for the log's header, not for the metrics file's text (as on a full disk).
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("readings.csv"));
    const QString metrics = dir.filePath(QStringLiteral("rack.prom"));
    rlimit saved = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 200;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    site::Session session;
    const Begun begun = begin(session, {QStringLiteral("--readings-log"), log,
                                        QStringLiteral("--metrics-file"), metrics});
    setrlimit(RLIMIT_FSIZE, &saved);
    QCOMPARE(begun.status, 2);
    QVERIFY2(begun.said.contains("cannot create the metrics file"), begun.said.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

namespace {

// A metrics file in a folder of its own, its keep-alive on an application's loop.
struct KeptAliveMetrics
{
    explicit KeptAliveMetrics(int keepAliveMs)
        : metrics(path, "/dev/ttyS0", QStringLiteral("1"), 60000, keepAliveMs, 0)
    {}
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rack.prom"));
    Arguments command{{QStringLiteral("tst")}};
    QCoreApplication application{command.argc(), command.argv()};
    site::MetricsFile metrics;
};

} // namespace

void TestOutputFiles::metricsFileIsKeptAliveByTheMainLoop()
{
    KeptAliveMetrics kept(200);
    auto &metrics = kept.metrics;
    const QString &path = kept.path;
    QString error;
    QVERIFY(metrics.create(error));
    metrics.startKeepAlive();

    // Nothing changes, and still the file is renewed.
    const ino_t first = linkStatus(path).st_ino;
    QTRY_VERIFY_WITH_TIMEOUT(linkStatus(path).st_ino != first, 5000);
    const ino_t second = linkStatus(path).st_ino;
    QTRY_VERIFY_WITH_TIMEOUT(linkStatus(path).st_ino != second, 5000);

    // A main loop that hangs renews nothing.
    metrics.flush();
    const ino_t held = linkStatus(path).st_ino;
    QThread::msleep(700);
    QCOMPARE(linkStatus(path).st_ino, held);

    // Nor does one whose monitor has ended.
    metrics.ended();
    const ino_t last = linkStatus(path).st_ino;
    QTest::qWait(700);
    metrics.flush();
    QCOMPARE(linkStatus(path).st_ino, last);
}

void TestOutputFiles::keepAliveWaitsForAQuietSpell()
{
    KeptAliveMetrics kept(1000);
    auto &metrics = kept.metrics;
    const QString &path = kept.path;
    QString error;
    QVERIFY(metrics.create(error));
    QElapsedTimer clock;
    clock.start();
    metrics.startKeepAlive();

    // A change rewrites the file at 600 ms: the keep-alive is then due at 1600, not at 1000.
    QTest::qWait(600);
    metrics.stateSettled(fanOff);
    metrics.flush();
    const ino_t changed = linkStatus(path).st_ino;
    QTest::qWait(600);
    metrics.flush();
    QVERIFY2(clock.elapsed() < 1500, "the test itself was held up");
    QCOMPARE(linkStatus(path).st_ino, changed);
    QTRY_VERIFY_WITH_TIMEOUT(linkStatus(path).st_ino != changed, 5000);
}

void TestOutputFiles::hungMetricsWriteDoesNotHoldTheEnd()
{
    // The metrics file's writer with a write that does not return until the test lets it.
    auto hold = std::make_shared<Hold>();
    auto written = std::make_shared<QByteArrayList>();
    hold->close();
    auto writer = std::make_unique<site::BackgroundWriter>(
        [hold, written](const QByteArray &text) {
            hold->pass();
            written->append(text);
        },
        300);
    writer->post("first");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!writer->flush(300));
    writer.reset();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));

    // Let go, the write finishes on its own; nothing it uses has gone.
    hold->open();
    QTRY_COMPARE(*written, QByteArrayList{"first"});
}

void TestOutputFiles::heldLogWriterDoesNotHoldTheMonitor()
{
    // A write that does not return (a hung network mount) while the monitor runs on a real
    // line: the fan commands go on, rows beyond the queue are dropped and counted.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    auto hold = std::make_shared<Hold>();
    hold->close();
    site::ReadingsLog::Settings settings;
    settings.queueCapacity = 4;
    settings.beforeEachWrite = [hold] { hold->pass(); };
    site::ReadingsLog log(path, settings);
    QString error;
    QVERIFY2(log.open(error), qPrintable(error));

    RunningMonitor monitor(log);
    int reports = 0;
    const qint64 longestGap = monitor.runFor(2500, 25, reports);
    QVERIFY2(longestGap < 500,
             qPrintable(QStringLiteral("%1 ms without a fan command").arg(longestGap)));
    QVERIFY(reports >= 8);

    CapturedStderr caught;
    hold->open();
    QVERIFY(log.flush(5000));
    log.ended();
    const QByteArray said = caught.text();
    // The row held and the four queued reached the file; the rest were told in one line.
    QCOMPARE(loggedValues(contents(path)), QList<int>(5, 25));
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.contains(QByteArray::number(reports - 5) + " rows dropped"), said.constData());
}

void TestOutputFiles::endWaitsForTheLogBoundedly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    auto hold = std::make_shared<Hold>();
    site::ReadingsLog::Settings settings;
    settings.endWaitMs = 300;
    settings.beforeEachWrite = [hold] { hold->pass(); };
    auto log = std::make_unique<site::ReadingsLog>(path, settings);
    QString error;
    QVERIFY(log->open(error));

    // Rows still queued at the end are written.
    for (int value = 20; value < 23; ++value)
        log->readingApplied(temperature(value), fanOff);
    log->ended();
    QCOMPARE(loggedValues(contents(path)), (QList<int>{20, 21, 22}));

    // A write that never returns holds the end only that long, and is named.
    hold->close();
    log->readingApplied(temperature(23), fanOff);
    log->readingApplied(temperature(24), fanOff);
    CapturedStderr caught;
    QElapsedTimer clock;
    clock.start();
    log->ended();
    log.reset();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    const QByteArray said = caught.text();
    QVERIFY2(said.contains("2 rows not written"), said.constData());
    hold->open();
}

void TestOutputFiles::rowsReachTheFileTogetherAfterARest()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    site::ReadingsLog log(path);
    QString error;
    QVERIFY(log.open(error));

    // A row after a quiet spell is written at once.
    log.readingApplied(temperature(20), fanOff);
    QTRY_COMPARE_WITH_TIMEOUT(loggedValues(contents(path)), QList<int>{20}, 500);
    // Then the writer rests: rows that come meanwhile wait for one another.
    log.readingApplied(temperature(21), fanOff);
    log.readingApplied(temperature(22), fanOff);
    QTest::qWait(100);
    QCOMPARE(loggedValues(contents(path)), QList<int>{20});
    QTRY_COMPARE_WITH_TIMEOUT(loggedValues(contents(path)), (QList<int>{20, 21, 22}), 10000);

    // A flush does not wait for the rest to end.
    log.readingApplied(temperature(23), fanOff);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(log.flush(5000));
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(loggedValues(contents(path)), (QList<int>{20, 21, 22, 23}));
}

void TestOutputFiles::logFollowsItsPath_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("renamed") << QStringLiteral("renamed");                  // logrotate's way
    QTest::newRow("renamed, a new one made") << QStringLiteral("replaced"); // with "create"
    QTest::newRow("deleted") << QStringLiteral("deleted");
    QTest::newRow("emptied") << QStringLiteral("emptied"); // logrotate's copytruncate
}

void TestOutputFiles::logFollowsItsPath()
{
    QFETCH(QString, how);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    site::ReadingsLog::Settings settings;
    settings.pathCheckMs = 100;
    site::ReadingsLog log(path, settings);
    QString error;
    QVERIFY(log.open(error));
    RunningMonitor monitor(log);
    int reports = 0;
    monitor.runFor(1000, 30, reports);
    QVERIFY(log.flush(5000));

    // What went to the old file is read from it, wherever it has gone.
    const QString copy = path + QStringLiteral(".1");
    QFile old(how == QLatin1String("emptied") ? copy : path);
    if (how == QLatin1String("emptied")) {
        QVERIFY(QFile::copy(path, copy));
        QVERIFY(QFile::resize(path, 0));
    }
    QVERIFY(old.open(QIODevice::ReadOnly));
    if (how == QLatin1String("deleted"))
        QVERIFY(QFile::remove(path));
    else if (how != QLatin1String("emptied"))
        QVERIFY(QFile::rename(path, copy));
    if (how == QLatin1String("replaced"))
        writeFile(path, QByteArray());
    const int beforeMove = reports;
    monitor.runFor(1500, 31, reports);
    QVERIFY(log.flush(5000));
    monitor.detach();

    const QByteArray oldText = old.readAll();
    const QByteArray newText = contents(path);
    QVERIFY2(newText.startsWith(site::ReadingsLog::header + '\n'), newText.constData());
    QVERIFY(oldText.startsWith(site::ReadingsLog::header + '\n'));
    // Every row is in one file or the other, in order, none twice.
    const QList<int> rows = loggedValues(oldText) + loggedValues(newText);
    QCOMPARE(rows, QList<int>(beforeMove, 30) + QList<int>(reports - beforeMove, 31));
    QVERIFY(!loggedValues(newText).isEmpty());
}

void TestOutputFiles::shortWriteIsCutBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    site::ReadingsLog log(path);
    QString error;
    QVERIFY(log.open(error));
    for (int value = 40; value < 45; ++value)
        log.readingApplied(temperature(value), fanOff);
    QVERIFY(log.flush(5000));
    const QByteArray whole = contents(path);

    // The disk fills in the middle of the next row.
    rlimit saved = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = rlim_t(whole.size() + 10);
    CapturedStderr caught;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    log.readingApplied(temperature(45), fanOff);
    const bool flushed = log.flush(5000);
    setrlimit(RLIMIT_FSIZE, &saved);
    const QByteArray said = caught.text();
    QVERIFY(flushed);
    QCOMPARE(contents(path), whole);
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.contains(std::strerror(EFBIG)), said.constData());

    // Room again: the next row starts on a line of its own.
    log.readingApplied(temperature(46), fanOff);
    QVERIFY(log.flush(5000));
    const QByteArray text = contents(path);
    QVERIFY(text.startsWith(whole));
    QVERIFY(text.endsWith('\n'));
    QCOMPARE(loggedValues(text), (QList<int>{40, 41, 42, 43, 44, 46}));
}

void TestOutputFiles::logIsHeldByOneRunAtATime()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    const QString metrics = dir.filePath(QStringLiteral("rack.prom"));
    const auto inodeOf = [](const QString &file) {
        struct stat status = {};
        return ::stat(QFile::encodeName(file).constData(), &status) == 0 ? status.st_ino : 0;
    };
    {
        site::Session first;
        QCOMPARE(begin(first, {QStringLiteral("--readings-log"), path,
                               QStringLiteral("--metrics-file"), metrics})
                     .status,
                 -1);
        const auto firstMetrics = inodeOf(metrics);
        QVERIFY(firstMetrics != 0);
        // A second monitor on the same (new) file while the first runs, with the first's
        // metrics file too: refused, it leaves that file alone.
        site::Session second;
        const Begun refused = begin(second, {QStringLiteral("--readings-log"), path,
                                             QStringLiteral("--metrics-file"), metrics});
        QCOMPARE(refused.status, 2);
        QCOMPARE(refused.said.count('\n'), 1);
        QVERIFY2(refused.said.contains("another program is writing it"), refused.said.constData());
        QCOMPARE(inodeOf(metrics), firstMetrics);
    }
    // Once the first has ended, the next run appends; the header was written once.
    site::Session next;
    QCOMPARE(begin(next, {QStringLiteral("--readings-log"), path}).status, -1);
    QCOMPARE(contents(path), site::ReadingsLog::header + '\n');
}

void TestOutputFiles::tornLastRowIsCutBeforeAppending_data()
{
    const QByteArray header = site::ReadingsLog::header;
    const QByteArray row = "2026-12-22T10:00:00.000Z,temperature,41,off,60,rack1\n";
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("a torn row after whole ones")
        << QByteArray(header + '\n' + row + "2026-12-22T10:00:00.4")
        << QByteArray(header + '\n' + row);
    QTest::newRow("a torn header") << header << QByteArray(header + '\n');
}

void TestOutputFiles::tornLastRowIsCutBeforeAppending()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, kept);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    writeFile(path, text);
    site::Session session;
    const Begun begun = begin(session, {QStringLiteral("--readings-log"), path});
    QCOMPARE(begun.status, -1);
    QVERIFY2(begun.said.contains("torn row"), begun.said.constData());
    QCOMPARE(contents(path), kept);
}

void TestOutputFiles::foreignHeaderIsRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("another column") << QByteArray("time,kind,value,fan,threshold,rack,site\n1,2\n");
    QTest::newRow("the version before the rack's column")
        << QByteArray("time,kind,value,fan,threshold\n");
    QTest::newRow("another program's") << QByteArray("date;temp\n");
    QTest::newRow("CR LF line ends") << QByteArray("time,kind,value,fan,threshold,rack\r\n");
    QTest::newRow("no line end") << QByteArray("time,kind,value");
}

void TestOutputFiles::foreignHeaderIsRefused()
{
    QFETCH(QByteArray, text);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    writeFile(path, text);
    site::Session session;
    const Begun begun = begin(session, {QStringLiteral("--readings-log"), path});
    QCOMPARE(begun.status, 2);
    QCOMPARE(begun.said.count('\n'), 1);
    // The header found is shown with its control characters written out.
    const QByteArray found = text.split('\n').first().replace('\r', "\\r");
    QVERIFY2(begun.said.contains('"' + found + '"'), begun.said.constData());
    QVERIFY2(begun.said.contains('"' + site::ReadingsLog::header + '"'), begun.said.constData());
    QCOMPARE(contents(path), text);
}

// The session's start makes and ends an application object of its own each time, so the one
// for the monitor comes into being only in the tests that need it.
QTEST_APPLESS_MAIN(TestOutputFiles)

#include "tst_output_files.moc"
