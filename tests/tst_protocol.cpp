#include "monitor/Protocol.h"

#include <QtTest>

using protocol::decodeReply;
using protocol::ReadingKind;

Q_DECLARE_METATYPE(protocol::ReadingKind)

class TestProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesOneReply_data();
    void decodesOneReply();
    void splitReportIsJudgedInHalves();
};

void TestProtocol::decodesOneReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<ReadingKind>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");

    const auto none = ReadingKind::NoReading;
    QTest::newRow("temperature with CR LF")
        << QByteArray("25\r\n") << ReadingKind::Temperature << 25 << 25;
    QTest::newRow("humidity, any two trailing")
        << QByteArray("125xy") << ReadingKind::Humidity << 125 << 25;
    QTest::newRow("humidity 0") << QByteArray("100\r\n") << ReadingKind::Humidity << 100 << 0;
    QTest::newRow("humidity 99") << QByteArray("199\r\n") << ReadingKind::Humidity << 199 << 99;
    QTest::newRow("temperature 1") << QByteArray("1\r\n") << ReadingKind::Temperature << 1 << 1;
    QTest::newRow("temperature 99") << QByteArray("99\r\n") << ReadingKind::Temperature << 99 << 99;
    QTest::newRow("presence") << QByteArray("0\r\n") << ReadingKind::Connected << 0 << -1;
    QTest::newRow("leading zeros") << QByteArray("007\r\n") << ReadingKind::Temperature << 7 << 7;
    QTest::newRow("three zeros") << QByteArray("000\r\n") << ReadingKind::Connected << 0 << -1;
    QTest::newRow("200 ignored") << QByteArray("200\r\n") << ReadingKind::Ignored << 200 << -1;
    QTest::newRow("250 ignored") << QByteArray("250\r\n") << ReadingKind::Ignored << 250 << -1;
    QTest::newRow("999 ignored") << QByteArray("999\r\n") << ReadingKind::Ignored << 999 << -1;
    QTest::newRow("one trailing character") << QByteArray("5\r") << none << -1 << -1;
    QTest::newRow("two characters") << QByteArray("\r\n") << none << -1 << -1;
    QTest::newRow("empty") << QByteArray() << none << -1 << -1;
    QTest::newRow("six characters") << QByteArray("1234\r\n") << none << -1 << -1;
    QTest::newRow("sign") << QByteArray("-5\r\n") << none << -1 << -1;
    QTest::newRow("plus sign") << QByteArray("+5\r\n") << none << -1 << -1;
    QTest::newRow("space inside") << QByteArray("2 5\r\n") << none << -1 << -1;
    QTest::newRow("leading space") << QByteArray(" 5\r\n") << none << -1 << -1;
    QTest::newRow("letter") << QByteArray("2a\r\n") << none << -1 << -1;
    QTest::newRow("NUL byte") << QByteArray("2\0\r\n", 4) << none << -1 << -1;
    QTest::newRow("high byte") << QByteArray("2\xb5\r\n") << none << -1 << -1;
    QTest::newRow("two reports at one poll") << QByteArray("25\r\n130\r\n") << none << -1 << -1;
}

void TestProtocol::decodesOneReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(ReadingKind, kind);
    QFETCH(int, code);
    QFETCH(int, value);

    const auto reading = decodeReply(reply);
    QCOMPARE(reading.kind, kind);
    QCOMPARE(reading.code, code);
    QCOMPARE(reading.value, value);
    QCOMPARE(reading.isSignOfLife(), code >= 0 && code <= 199);
}

void TestProtocol::splitReportIsJudgedInHalves()
{
    // A humidity report 125 that arrives across two polls: the first half is nothing, the
    // second half reads as temperature 25.
    QCOMPARE(decodeReply("1").kind, ReadingKind::NoReading);
    const auto second = decodeReply("25\r\n");
    QCOMPARE(second.kind, ReadingKind::Temperature);
    QCOMPARE(second.value, 25);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
