/*
 * Checks how the program talks to systemd: messages on the notify socket and lines for the
 * journal. NotifySocket plays the manager and records what arrives and when, so the tests can
 * check order, spacing and what is dropped. The environment decides whether keep-alives are sent
 * and which form the log lines take, so each test sets its variables before it makes the object
 * under test. Sending goes on after the calls return, so the tests let the event loop run before
 * they look.
 */
#include "platform/JournalLog.h"
#include "platform/SystemdNotify.h"
#include "support/CapturedStderr.h"
#include "support/NotifySocket.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QtTest>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The device and inode of an open file as JOURNAL_STREAM gives them.
QByteArray streamId(int fd)
{
    // A journal stream is named as device, colon, inode, both in decimal, for example 8:1234.
    struct stat status = {};
    fstat(fd, &status);
    return QByteArray::number(qulonglong(status.st_dev)) + ':' +
           QByteArray::number(qulonglong(status.st_ino));
}

} // namespace

class TestSystemd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void notifyProtocolInOrder();
    void statusAtMostOnceASecond();
    void stalledManagerHoldsWhatMatters();
    void noKeepAliveUnlessAskedOfThisProcess_data();
    void noKeepAliveUnlessAskedOfThisProcess();
    void journalPriorities_data();
    void journalPriorities();
};

// Qt Test runs this after every test and data row. A variable left behind would switch on
// keep-alives or journal prefixes in the next one.
void TestSystemd::cleanup()
{
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
    qunsetenv("JOURNAL_STREAM");
}

void TestSystemd::notifyProtocolInOrder()
{
    NotifySocket systemd;
    QVERIFY(systemd.bound());
    qputenv("WATCHDOG_USEC", "400000");
    qputenv("WATCHDOG_PID", QByteArray::number(getpid()));

    platform::SystemdNotify notify;
    notify.ready();
    notify.status(QStringLiteral("controller up, 24 \u00b0C,\nfan off"));
    // The same status again is not sent, so just one STATUS line is expected. The line feed in it
    // becomes a space, since a line feed would end the field.
    notify.status(QStringLiteral("controller up, 24 \u00b0C,\nfan off"));
    notify.startWatchdog();
    QTest::qWait(2100);
    notify.stopping(QStringLiteral("stopping"));
    // Longer than the 200 ms between keep-alives, so one sent after the stop would show up as the
    // last message.
    QTest::qWait(300);

    const QByteArrayList messages = systemd.messages();
    QVERIFY2(messages.size() >= 2 + 6 + 2, messages.join(' ').constData());
    QCOMPARE(messages[0], QByteArray("READY=1"));
    QCOMPARE(messages[1], QByteArray("STATUS=controller up, 24 \u00b0C, fan off"));
    QCOMPARE(messages[messages.size() - 2], QByteArray("STATUS=stopping"));
    QCOMPARE(messages.last(), QByteArray("STOPPING=1"));
    // Leaves out the two messages at the start and the two at the end; what lies between must be
    // keep-alives.
    const QByteArrayList keepAlives = messages.mid(2, messages.size() - 4);
    QCOMPARE(keepAlives.count("WATCHDOG=1"), keepAlives.size());
    // Every 200 ms, half the interval asked: about ten in two seconds.
    QVERIFY2(keepAlives.size() >= 7 && keepAlives.size() <= 11,
             qPrintable(QString::number(keepAlives.size())));
    QList<qint64> gaps;
    const QList<qint64> arrivals = systemd.arrivals().mid(2, keepAlives.size());
    for (int i = 1; i < arrivals.size(); ++i)
        gaps.append(arrivals[i] - arrivals[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    // The median is used because a busy machine may delay a few of them without the pace being
    // wrong.
    const qint64 median = gaps[gaps.size() / 2];
    QVERIFY2(median >= 150 && median <= 260, qPrintable(QString::number(median)));
}

void TestSystemd::statusAtMostOnceASecond()
{
    NotifySocket systemd(NotifySocket::Address::Abstract);
    QVERIFY(systemd.bound());
    platform::SystemdNotify notify;
    notify.ready();
    // The first status uses up the second. The next two wait, and 42 replaces 41 before the wait
    // is over.
    notify.status(QStringLiteral("controller up, 40 \u00b0C"));
    notify.status(QStringLiteral("controller up, 41 \u00b0C"));
    notify.status(QStringLiteral("controller up, 42 \u00b0C"));
    // READY=1 and two statuses make three; the stop must not come sooner, or it would cut the wait
    // short.
    QTRY_COMPARE_WITH_TIMEOUT(systemd.messages().size(), 3, 3000);
    notify.stopping(QStringLiteral("stopping"));
    QTRY_COMPARE_WITH_TIMEOUT(systemd.messages().size(), 5, 1000);

    // The first at once, the latest when the second is over, the one between never; the
    // stopping status at once after it, whatever the limit.
    const QByteArrayList messages = systemd.messages();
    const QList<qint64> at = systemd.arrivals();
    QCOMPARE(messages,
             (QByteArrayList{"READY=1", "STATUS=controller up, 40 \u00b0C",
                             "STATUS=controller up, 42 \u00b0C", "STATUS=stopping", "STOPPING=1"}));
    QVERIFY2(at[2] - at[1] >= 950 && at[2] - at[1] <= 1500, qPrintable(QString::number(at[2])));
    QVERIFY2(at[3] - at[2] <= 200, qPrintable(QString::number(at[3] - at[2])));
}

// A manager that has stopped reading must not hold up the program. The start and the latest status
// are kept until it reads again, while keep-alives are simply lost.
void TestSystemd::stalledManagerHoldsWhatMatters()
{
    NotifySocket systemd(NotifySocket::Address::Path, NotifySocket::Manager::Stalled);
    QVERIFY(systemd.bound());
    QVERIFY2(systemd.stuffed() > 0, "the manager's queue is not full");
    qputenv("WATCHDOG_USEC", "100000");
    qputenv("WATCHDOG_PID", QByteArray::number(getpid()));

    platform::SystemdNotify notify;
    QElapsedTimer calls;
    // Times the calls together; one that blocked on the full queue would go over the 100 ms
    // allowed.
    calls.start();
    notify.ready();
    notify.status(QStringLiteral("waiting for the controller"));
    notify.status(QStringLiteral("controller up, 40 \u00b0C"));
    notify.startWatchdog();
    const qint64 callsTook = calls.elapsed();
    // Keep-alives that find the queue full are dropped, never waited on.
    QTest::qWait(500);
    QVERIFY2(callsTook < 100, qPrintable(QString::number(callsTook)));

    systemd.resume();
    QTRY_VERIFY_WITH_TIMEOUT(systemd.messages().contains("WATCHDOG=1"), 2000);
    QByteArrayList messages = systemd.messages();
    // The first status was overtaken while the queue was full, so it is never sent, and what was
    // held goes out before any keep-alive.
    QCOMPARE(messages.mid(0, 2), (QByteArrayList{"READY=1", "STATUS=controller up, 40 \u00b0C"}));

    notify.stopping(QStringLiteral("stopping"));
    QTRY_COMPARE_WITH_TIMEOUT(systemd.messages().last(), QByteArray("STOPPING=1"), 2000);
    messages = systemd.messages();
    QCOMPARE(messages[messages.size() - 2], QByteArray("STATUS=stopping"));
    // Holding the message back must not lead to sending it twice.
    QCOMPARE(messages.count("READY=1"), 1);
    for (const QByteArray &message : messages.mid(2, messages.size() - 4))
        QCOMPARE(message, QByteArray("WATCHDOG=1"));
}

void TestSystemd::noKeepAliveUnlessAskedOfThisProcess_data()
{
    QTest::addColumn<QByteArray>("usec");
    QTest::addColumn<bool>("ownPid");

    // An empty interval here means that the variable is not set at all.
    QTest::newRow("no interval") << QByteArray() << true;
    QTest::newRow("another process's") << QByteArray("100000") << false;
    QTest::newRow("zero") << QByteArray("0") << true;
}

void TestSystemd::noKeepAliveUnlessAskedOfThisProcess()
{
    QFETCH(QByteArray, usec);
    QFETCH(bool, ownPid);

    NotifySocket systemd;
    if (!usec.isEmpty())
        qputenv("WATCHDOG_USEC", usec);
    // The parent's number stands for another process: the interval is then meant for that one and
    // not for this.
    qputenv("WATCHDOG_PID", QByteArray::number(ownPid ? getpid() : getppid()));
    platform::SystemdNotify notify;
    notify.ready();
    notify.startWatchdog();
    // At 100000 microseconds a keep-alive would be due every 50 ms, so 400 ms would show several.
    QTest::qWait(400);
    QCOMPARE(systemd.messages(), QByteArrayList{"READY=1"});
}

void TestSystemd::journalPriorities_data()
{
    QTest::addColumn<QString>("stream"); // "own": standard error's, "other": another file's
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("the journal's stream")
        << "own" << QByteArray("<3>broken\n<4>odd\n<6>controller up\n");
    QTest::newRow("another stream, inherited")
        << "other" << QByteArray("rackd: broken\nrackd: odd\nrackd: controller up\n");
    QTest::newRow("no journal") << ""
                                << QByteArray("rackd: broken\nrackd: odd\nrackd: controller up\n");
}

// The journal reads a priority from <3>, <4> or <6> at the start of a line, the syslog levels for
// error, warning and information. The prefix is right only if standard error really is the
// journal's stream; otherwise the program's name goes there.
void TestSystemd::journalPriorities()
{
    QFETCH(QString, stream);
    QFETCH(QByteArray, expected);

    QTemporaryFile other;
    QVERIFY(other.open());
    // Must come before streamId(), because it changes which file standard error is.
    CapturedStderr captured;
    if (stream == QLatin1String("own"))
        qputenv("JOURNAL_STREAM", streamId(STDERR_FILENO));
    else if (stream == QLatin1String("other"))
        qputenv("JOURNAL_STREAM", streamId(other.handle()));
    const platform::JournalLog log("rackd");
    log.error(QStringLiteral("broken"));
    log.warning(QStringLiteral("odd"));
    log.info(QStringLiteral("controller up"));
    QCOMPARE(captured.text(), expected);
}

// Makes a QCoreApplication, whose event loop the timers in these tests need.
QTEST_GUILESS_MAIN(TestSystemd)
#include "tst_systemd.moc"
