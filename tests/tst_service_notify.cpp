#include "support/NotifySocket.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the first message matching the pattern is, or -1.
int indexOf(const QByteArrayList &messages, const QRegularExpression &pattern)
{
    for (int i = 0; i < messages.size(); ++i) {
        if (pattern.match(QString::fromUtf8(messages[i])).hasMatch())
            return i;
    }
    return -1;
}

// rack-sim with its options; the device it prints, or nothing when it did not start.
QString startSim(QProcess &sim, const QStringList &options)
{
    sim.start(QStringLiteral(RACK_SIM_BIN), options);
    if (!sim.waitForReadyRead(5000))
        return {};
    return QString::fromLocal8Bit(sim.readLine()).trimmed();
}

// rack-monitord on the device with the threshold 45, asked for keep-alives every usec.
bool startService(QProcess &service, const QString &device, const QByteArray &usec)
{
    qputenv("WATCHDOG_USEC", usec);
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(
        QStringLiteral(RACK_MONITORD_BIN),
        {QStringLiteral("--device"), device, QStringLiteral("--threshold"), QStringLiteral("45")});
    qunsetenv("WATCHDOG_USEC");
    return service.waitForStarted(5000);
}

} // namespace

// rack-monitord under a systemd of the test's own, the notify socket: READY once the loop
// runs, STATUS as the state changes, WATCHDOG at half the interval asked, then STOPPING before
// the close burst, in that order; and the status while the line is kept: a device missing,
// then refused, then the controller up and down.
class TestServiceNotify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notifyProtocolInOrder();
    void stalledManagerStopsNothing();
    void statusWhileTheLineIsKept();
};

void TestServiceNotify::notifyProtocolInOrder()
{
    QProcess sim;
    const QString device = startSim(sim, {QStringLiteral("--interval"), QStringLiteral("200")});
    QVERIFY2(QFile::exists(device), qPrintable(device));

    NotifySocket systemd;
    QVERIFY(systemd.bound());
    QProcess service;
    QVERIFY(startService(service, device, "600000"));

    const QRegularExpression up(
        QStringLiteral("^STATUS=controller up, [0-9]+ \u00b0C, .*threshold 45$"));
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(systemd.messages(), up) >= 0, 10000);
    QTest::qWait(2000);
    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QVERIFY(sim.waitForFinished(10000));

    const QByteArrayList messages = systemd.messages();
    const QByteArray all = messages.join('|');
    QCOMPARE(messages.first(), QByteArray("READY=1"));
    QVERIFY2(indexOf(messages, up) > 0, all.constData());
    QCOMPARE(messages.last(), QByteArray("STOPPING=1"));
    QCOMPARE(messages[messages.size() - 2], QByteArray("STATUS=stopping"));
    QCOMPARE(messages.count("READY=1"), 1);
    QCOMPARE(messages.count("STOPPING=1"), 1);

    // Keep-alives every 300 ms, from READY to STOPPING.
    QList<qint64> keepAlives;
    for (int i = 0; i < messages.size(); ++i) {
        if (messages[i] == "WATCHDOG=1")
            keepAlives.append(systemd.arrivals()[i]);
    }
    QVERIFY2(keepAlives.size() >= 6, all.constData());
    QList<qint64> gaps;
    for (int i = 1; i < keepAlives.size(); ++i)
        gaps.append(keepAlives[i] - keepAlives[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    const qint64 median = gaps[gaps.size() / 2];
    QVERIFY2(median >= 220 && median <= 420, qPrintable(QString::number(median)));
    // Every status is news: none repeats the one before it.
    QByteArray lastStatus;
    for (const QByteArray &message : messages) {
        if (!message.startsWith("STATUS="))
            continue;
        QVERIFY2(message != lastStatus, message.constData());
        lastStatus = message;
    }
}

// A manager that reads nothing, its queue full from the start, with keep-alives asked every
// 50 ms: the fan commands go on, and SIGTERM is acted on at once.
void TestServiceNotify::stalledManagerStopsNothing()
{
    QProcess sim;
    // Every temperature switches the fan of a monitor with the threshold 45.
    const QString device = startSim(sim, {QStringLiteral("--interval"), QStringLiteral("100"),
                                          QStringLiteral("--switch-at"), QStringLiteral("45")});
    QVERIFY2(QFile::exists(device), qPrintable(device));

    NotifySocket systemd(NotifySocket::Address::Path, NotifySocket::Manager::Stalled);
    QVERIFY(systemd.bound());
    QVERIFY(systemd.stuffed() > 0);
    QProcess service;
    QVERIFY(startService(service, device, "100000"));
    QTest::qWait(6000);
    QElapsedTimer ending;
    ending.start();
    service.terminate();
    QVERIFY2(service.waitForFinished(5000), "SIGTERM did not end the service");
    const qint64 endTook = ending.elapsed();
    QCOMPARE(service.exitCode(), 0);
    QVERIFY(sim.waitForFinished(10000));

    // rack-sim's log: "SECONDS rx o fan=on ...", one line for each fan switch.
    QList<double> switches;
    QByteArray last;
    for (const QByteArray &line : sim.readAllStandardOutput().split('\n')) {
        const QByteArrayList words = line.split(' ');
        if (words.size() >= 3 && words[1] == "rx")
            last = line;
        if (words.size() >= 3 && words[1] == "rx" && (words[2] == "o" || words[2] == "f"))
            switches.append(words[0].toDouble());
    }
    QVERIFY2(switches.size() >= 15, qPrintable(QString::number(switches.size())));
    double widest = 0;
    for (int i = 1; i < switches.size(); ++i)
        widest = std::max(widest, switches[i] - switches[i - 1]);
    QVERIFY2(widest <= 1.0, qPrintable(QStringLiteral("no fan switch for %1 s").arg(widest)));
    QVERIFY2(endTook <= 1000, qPrintable(QStringLiteral("SIGTERM took %1 ms").arg(endTook)));
    QVERIFY2(last.contains(" rx z count=1000"), last.constData());
}

void TestServiceNotify::statusWhileTheLineIsKept()
{
    QProcess sim;
    const QString device = startSim(sim, {QStringLiteral("--interval"), QStringLiteral("200")});
    QVERIFY2(QFile::exists(device), qPrintable(device));
    // Mode 000, as a device of another group looks to the service.
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0), 0);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyRACK"));

    NotifySocket systemd;
    QVERIFY(systemd.bound());
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments{QStringLiteral("--device"), link};
    if (geteuid() == 0) {
        // Root opens any device: the service runs without the right to override modes.
        service.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--bounding-set=-dac_override,-dac_read_search"),
                                  QStringLiteral("--"), QStringLiteral(RACK_MONITORD_BIN)} +
                          arguments);
    } else {
        service.start(QStringLiteral(RACK_MONITORD_BIN), arguments);
    }
    QVERIFY(service.waitForStarted(5000));

    const QByteArray waiting = "STATUS=waiting for " + QFile::encodeName(link) + ": ";
    const QByteArray missing = waiting + "no such device";
    const QByteArray refused =
        waiting + "permission denied (the service runs in group dialout: the device must belong "
                  "to group dialout, with read and write for the group)";
    const QRegularExpression up(QStringLiteral("^STATUS=controller up, .*threshold 60$"));
    const QByteArray down =
        "STATUS=controller down on " + QFile::encodeName(link) + ", asking again every 3 s";
    QTRY_VERIFY_WITH_TIMEOUT(systemd.messages().contains(missing), 10000);
    QVERIFY(QFile::link(device, link));
    QTRY_VERIFY_WITH_TIMEOUT(systemd.messages().contains(refused), 5000);
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0600), 0);
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(systemd.messages(), up) >= 0, 10000);
    QCOMPARE(::kill(pid_t(sim.processId()), SIGUSR1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(systemd.messages().contains(down), 6000);

    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    QCOMPARE(service.exitCode(), 0);
    QVERIFY(sim.waitForFinished(10000));
    const QByteArrayList messages = systemd.messages();
    const QByteArray all = messages.join('|');
    QVERIFY2(messages.indexOf(missing) < messages.indexOf(refused), all.constData());
    QVERIFY2(messages.indexOf(refused) < indexOf(messages, up), all.constData());
    QVERIFY2(indexOf(messages, up) < messages.indexOf(down), all.constData());
    // Down it stayed: the last status before stopping.
    QByteArrayList statuses;
    for (const QByteArray &message : messages) {
        if (message.startsWith("STATUS="))
            statuses.append(message);
    }
    QVERIFY2(statuses.size() >= 2 && statuses.last() == "STATUS=stopping", all.constData());
    QCOMPARE(statuses[statuses.size() - 2], down);
}

QTEST_GUILESS_MAIN(TestServiceNotify)
#include "tst_service_notify.moc"
