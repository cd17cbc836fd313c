#include "monitor/Protocol.h"
#include "monitor/ReportStream.h"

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
    void streamJoinsReports_data();
    void streamJoinsReports();
};

namespace {

// A reading in short: C connected, T25 temperature, H25 humidity, I250 ignored, - nothing.
QString brief(const protocol::Reading &reading)
{
    switch (reading.kind) {
    case ReadingKind::Connected:
        return QStringLiteral("C");
    case ReadingKind::Temperature:
        return QStringLiteral("T%1").arg(reading.value);
    case ReadingKind::Humidity:
        return QStringLiteral("H%1").arg(reading.value);
    case ReadingKind::Ignored:
        return QStringLiteral("I%1").arg(reading.code);
    case ReadingKind::NoReading:
        break;
    }
    return QStringLiteral("-");
}

} // namespace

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

void TestProtocol::streamJoinsReports_data()
{
    QTest::addColumn<QByteArrayList>("polls");
    QTest::addColumn<QString>("readings"); // everything the polls give, in order

    for (const QByteArray &report : {QByteArray("125\r\n"), QByteArray("58\r\n")}) {
        const QString whole = report == "58\r\n" ? QStringLiteral("T58") : QStringLiteral("H25");
        for (int at = 1; at < report.size(); ++at) {
            QTest::addRow("%s split after %d", report.first(report.size() - 2).constData(), at)
                << QByteArrayList{report.first(at), report.sliced(at)} << whole;
        }
    }
    QTest::newRow("byte by byte") << QByteArrayList{"1", "2", "5", "\r", "\n"} << "H25";
    QTest::newRow("whole report") << QByteArrayList{"25\r\n"} << "T25";
    QTest::newRow("two at one poll") << QByteArrayList{"25\r\n130\r\n"} << "T25 H30";
    QTest::newRow("three at one poll") << QByteArrayList{"0\r\n25\r\n130\r\n"} << "C T25 H30";
    QTest::newRow("two and a half") << QByteArrayList{"25\r\n130\r\n6", "1\r\n"} << "T25 H30 T61";
    QTest::newRow("noise before") << QByteArrayList{"x\x01\xff\r\n25\r\n"} << "- T25";
    QTest::newRow("noise after") << QByteArrayList{"25\r\n@#!", "30\r\n"} << "T25 - T30";
    QTest::newRow("noise is not kept") << QByteArrayList{"abc", "25\r\n"} << "- T25";
    QTest::newRow("other trailing characters") << QByteArrayList{"25xy"} << "T25";
    QTest::newRow("humidity, other trailing") << QByteArrayList{"125ab", "7\r\n"} << "H25 T7";
    QTest::newRow("line end only") << QByteArrayList{"\n"} << "-";
    QTest::newRow("overlong run, ended") << QByteArrayList{"12345\r\n"} << "-";
    QTest::newRow("overlong run, not ended") << QByteArrayList{"777777"} << "-";
    QTest::newRow("four digits wait: three and one more") << QByteArrayList{"1234", "\r\n"} << "-";
    QTest::newRow("four digits, then silence") << QByteArrayList{"1234", ""} << "T12";
    QTest::newRow("kept, then silence: one trailing") << QByteArrayList{"5\r", ""} << "-";
    QTest::newRow("kept, then silence: digits") << QByteArrayList{"12", ""} << "-";
    QTest::newRow("kept, then silence: three digits") << QByteArrayList{"125", ""} << "T1";
    QTest::newRow("silence with nothing kept") << QByteArrayList{"", ""} << "";
    QTest::newRow("ignored code") << QByteArrayList{"25", "0\r\n"} << "I250";
}

void TestProtocol::streamJoinsReports()
{
    QFETCH(QByteArrayList, polls);
    QFETCH(QString, readings);

    protocol::ReportStream stream;
    QStringList seen;
    for (const auto &poll : polls) {
        for (const auto &reading : stream.take(poll))
            seen.append(brief(reading));
        QVERIFY(stream.pending().size() <= 4);
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), readings);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
