#include "support/NotifySocket.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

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

} // namespace

// rack-monitord under a systemd of the test's own, the notify socket: READY once the loop
// runs, STATUS as the state changes, WATCHDOG at half the interval asked, then STOPPING before
// the close burst, in that order.
class TestServiceNotify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notifyProtocolInOrder();
};

void TestServiceNotify::notifyProtocolInOrder()
{
    QProcess sim;
    sim.start(QStringLiteral(RACK_SIM_BIN), {QStringLiteral("--interval"), QStringLiteral("200")});
    QVERIFY(sim.waitForReadyRead(5000));
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QVERIFY2(QFile::exists(device), qPrintable(device));

    NotifySocket systemd;
    QVERIFY(systemd.bound());
    qputenv("WATCHDOG_USEC", "600000");
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(
        QStringLiteral(RACK_MONITORD_BIN),
        {QStringLiteral("--device"), device, QStringLiteral("--threshold"), QStringLiteral("45")});
    qunsetenv("WATCHDOG_USEC");
    QVERIFY(service.waitForStarted(5000));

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

QTEST_GUILESS_MAIN(TestServiceNotify)
#include "tst_service_notify.moc"
