#include "monitor/Protocol.h"
#include "monitor/ReportStream.h"
#include "support/ScriptedClock.h"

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
    void pacedLinesReadWhole_data();
    void pacedLinesReadWhole();
    void pollsAreTimedByTheTickCount();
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

// The time of the first poll: just below the wrap of the tick count, which every row crosses.
constexpr std::uint32_t firstPollAt = 0xFFFFFC18u;
constexpr int pollIntervalMs = 200;

// What the polls read of bytes sent at the given times (milliseconds), polling every 200 ms
// from phase on until every byte has been read.
void pollSentBytes(const QByteArray &bytes, const QList<int> &sentAt, int phase,
                   QByteArrayList &polls, QList<int> &at)
{
    qsizetype next = 0;
    for (int poll = phase; next < bytes.size(); poll += pollIntervalMs) {
        QByteArray read;
        while (next < bytes.size() && sentAt[next] <= poll)
            read += bytes[next++];
        polls.append(read);
        at.append(poll);
    }
}

// The times of each byte of the reports: every byteGapMs, or (with byteGapMs 0) each report
// at once but its line feed lineFeedGapMs after the rest; a report every 1500 ms at least.
QList<int> sendingTimes(const QByteArray &bytes, int byteGapMs, int lineFeedGapMs)
{
    QList<int> times;
    int reportAt = 0;
    int t = 0;
    for (char byte : bytes) {
        if (byteGapMs > 0)
            t = times.isEmpty() ? 0 : t + byteGapMs;
        else
            t = byte == '\n' ? reportAt + lineFeedGapMs : reportAt;
        times.append(t);
        if (byte == '\n')
            reportAt = std::max(reportAt + 1500, t + 1);
    }
    return times;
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
    QTest::addColumn<QList<int>>("at");    // the time of each poll, ms; none: 200 ms apart
    QTest::addColumn<QString>("readings"); // everything the polls give, in order

    const QList<int> spaced;
    for (const QByteArray &report : {QByteArray("125\r\n"), QByteArray("58\r\n")}) {
        const QString whole = report == "58\r\n" ? QStringLiteral("T58") : QStringLiteral("H25");
        for (int at = 1; at < report.size(); ++at) {
            QTest::addRow("%s split after %d", report.first(report.size() - 2).constData(), at)
                << QByteArrayList{report.first(at), report.sliced(at)} << spaced << whole;
        }
    }
    QTest::newRow("byte by byte") << QByteArrayList{"1", "2", "5", "\r", "\n"} << spaced << "H25";
    QTest::newRow("whole report") << QByteArrayList{"25\r\n"} << spaced << "T25";
    QTest::newRow("two at one poll") << QByteArrayList{"25\r\n130\r\n"} << spaced << "T25 H30";
    QTest::newRow("three at one poll")
        << QByteArrayList{"0\r\n25\r\n130\r\n"} << spaced << "C T25 H30";
    QTest::newRow("two and a half")
        << QByteArrayList{"25\r\n130\r\n6", "1\r\n"} << spaced << "T25 H30 T61";
    QTest::newRow("noise before") << QByteArrayList{"x\x01\xff\r\n25\r\n"} << spaced << "- T25";
    QTest::newRow("noise after") << QByteArrayList{"25\r\n@#!", "30\r\n"} << spaced << "T25 - T30";
    QTest::newRow("noise is not kept") << QByteArrayList{"abc", "25\r\n"} << spaced << "- T25";
    QTest::newRow("other trailing characters") << QByteArrayList{"25xy"} << spaced << "T25";
    QTest::newRow("humidity, other trailing")
        << QByteArrayList{"125ab", "7\r\n"} << spaced << "H25 T7";
    QTest::newRow("line end only") << QByteArrayList{"\n"} << spaced << "-";
    QTest::newRow("line feed first, then a whole report")
        << QByteArrayList{"\n25\r\n"} << spaced << "- T25";
    QTest::newRow("overlong run, ended") << QByteArrayList{"12345\r\n"} << spaced << "-";
    QTest::newRow("overlong run, not ended") << QByteArrayList{"777777"} << spaced << "-";
    QTest::newRow("four digits wait: three and one more")
        << QByteArrayList{"1234", "\r\n"} << spaced << "-";
    QTest::newRow("ignored code") << QByteArrayList{"25", "0\r\n"} << spaced << "I250";
    // The two characters after the digits may be anything: a line feed first ends the report
    // one character later.
    QTest::newRow("LF CR") << QByteArrayList{"75\n\r145\n\r0\n\r"} << spaced << "T75 H45 C";
    QTest::newRow("LF LF") << QByteArrayList{"137\n\n25\n\n"} << spaced << "H37 T25";
    QTest::newRow("LF CR cut between LF and CR")
        << QByteArrayList{"75\n", "\r58\n\r"} << spaced << "T75 T58";
    QTest::newRow("LF CR cut after the digits") << QByteArrayList{"75", "\n\r"} << spaced << "T75";
    QTest::newRow("a fourth digit, then LF") << QByteArrayList{"1255\n"} << spaced << "H25";
    QTest::newRow("noise keeps LF CR in step")
        << QByteArrayList{"xyz\n\r75\n\r", "@\n", "\r58\n\r"} << spaced << "- T75 - T58";
    QTest::newRow("noise after CR LF takes no digit")
        << QByteArrayList{"abc\r\n25\r\n"} << spaced << "- T25";
    // A CR LF report that lost its CR: the digits after its line feed are the next report's.
    QTest::newRow("a lost CR takes no digit")
        << QByteArrayList{"4\n179\r\n", "1\n25\r\n"} << spaced << "- H79 - T25";
    QTest::newRow("noise takes no sign from the next noise")
        << QByteArrayList{"x5\r\n-7\r\n", "x\n", "-7\r\n"} << spaced << "- - - -";

    // What is kept is never decoded on its own: it waits across empty polls, for up to a
    // second after its last byte. "four digits" and "three digits" read T12 and T1 when the
    // first empty poll decoded what was kept.
    const QList<int> secondLater{0, 1200};
    QTest::newRow("four digits, then silence") << QByteArrayList{"1234", ""} << secondLater << "-";
    QTest::newRow("kept, then silence: one trailing")
        << QByteArrayList{"5\r", ""} << secondLater << "-";
    QTest::newRow("kept, then silence: digits") << QByteArrayList{"12", ""} << secondLater << "-";
    QTest::newRow("kept, then silence: three digits")
        << QByteArrayList{"125", ""} << secondLater << "-";
    QTest::newRow("silence with nothing kept") << QByteArrayList{"", ""} << spaced << "";
    QTest::newRow("empty poll, then more reports")
        << QByteArrayList{"25\r\n", "", "30\r\n"} << spaced << "T25 T30";
    QTest::newRow("kept across an empty poll")
        << QByteArrayList{"12", "", "5\r\n"} << spaced << "H25";
    QTest::newRow("kept across a second empty poll")
        << QByteArrayList{"12", "", "", "5\r\n"} << spaced << "H25";
    QTest::newRow("52 CR, then silence")
        << QByteArrayList{"52\r", "", "", "", "", "", ""} << spaced << "-";
    QTest::newRow("1 of 145 stalls across an empty poll")
        << QByteArrayList{"1", "", "45\r\n"} << spaced << "H45";
    QTest::newRow("each byte a second after the last")
        << QByteArrayList{"1", "2", "5", "\r\n"} << QList<int>{0, 1000, 2000, 3000} << "H25";
    QTest::newRow("the rest a millisecond too late")
        << QByteArrayList{"12", "5\r\n"} << QList<int>{0, 1001} << "-";
    QTest::newRow("lost: a second empty poll adds nothing")
        << QByteArrayList{"12", "", "", ""} << QList<int>{0, 1200, 1400, 2600} << "-";
    QTest::newRow("lost: the end of 146 is no report")
        << QByteArrayList{"1", "", "46\r\n", "58\r\n"} << QList<int>{0, 1200, 1400, 1600}
        << "- T58";
    QTest::newRow("lost: the end in the poll that gives it up")
        << QByteArrayList{"1", "46\r\n58\r\n"} << QList<int>{0, 1400} << "- T58";
    QTest::newRow("lost: the end across polls") << QByteArrayList{"14", "", "6\r", "\n25\r\n"}
                                                << QList<int>{0, 1200, 1400, 1600} << "- T25";
    // The rest of a lost report is at most a report's length: noise beyond it is noise.
    QTest::newRow("lost: its rest is no longer than a report")
        << QByteArrayList{"52\r", "abc\n58\r\n"} << QList<int>{0, 1400} << "- - T58";
    QTest::newRow("lost: its rest after a long silence")
        << QByteArrayList{"1", "", "46\r\n"} << QList<int>{0, 1200, 2300} << "-";
    QTest::newRow("lost: a line feed first, then a whole report")
        << QByteArrayList{"52\r", "", "\n25\r\n"} << QList<int>{0, 1200, 1400} << "- T25";
    QTest::newRow("lost: LF CR, its CR with it")
        << QByteArrayList{"1", "", "46\n\r58\n\r"} << QList<int>{0, 1200, 1400} << "- T58";
    // Reports that end with no line feed: the rest of the lost one ends with its length.
    QTest::newRow("lost: CR CR") << QByteArrayList{"14", "", "6\r\r", "75\r\r"}
                                 << QList<int>{0, 1200, 1400, 1600} << "- T75";
    // Digits and a line feed kept: only the character after it is the rest.
    QTest::newRow("lost: digits and a line feed, then a report")
        << QByteArrayList{"25\n", "", "30\r\n"} << QList<int>{0, 1100, 1200} << "- T30";
    QTest::newRow("lost: digits and LF, then its CR and a report")
        << QByteArrayList{"75\n", "\r58\n\r"} << QList<int>{0, 1100} << "- T58";
    QTest::newRow("lost: the next report kept again") << QByteArrayList{"1", "", "46\r\n5", "8\r\n"}
                                                      << QList<int>{0, 1200, 1400, 1600} << "- T58";
}

void TestProtocol::streamJoinsReports()
{
    QFETCH(QByteArrayList, polls);
    QFETCH(QList<int>, at);
    QFETCH(QString, readings);

    protocol::ReportStream stream;
    QStringList seen;
    for (qsizetype poll = 0; poll < polls.size(); ++poll) {
        const int ms = at.isEmpty() ? int(poll) * pollIntervalMs : at[poll];
        for (const auto &reading : stream.take(polls[poll], firstPollAt + std::uint32_t(ms)))
            seen.append(brief(reading));
        QVERIFY(stream.pending().size() <= 4);
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), readings);
}

void TestProtocol::pacedLinesReadWhole_data()
{
    QTest::addColumn<QByteArrayList>("polls");
    QTest::addColumn<QList<int>>("at");

    // Bytes far apart, or a line feed long after its carriage return, at every phase of the
    // poll: every report waits for its rest, and none is read in pieces.
    const QByteArray reports("52\r\n145\r\n55\r\n146\r\n0\r\n");
    const struct
    {
        const char *name;
        int byteGapMs;
        int lineFeedGapMs;
    } pacings[] = {
        {"bytes 190 ms apart", 190, 0},     {"bytes 250 ms apart", 250, 0},
        {"bytes 450 ms apart", 450, 0},     {"CR and LF 250 ms apart", 0, 250},
        {"CR and LF 450 ms apart", 0, 450}, {"CR and LF 750 ms apart", 0, 750},
    };
    for (const auto &pacing : pacings) {
        const QList<int> sentAt = sendingTimes(reports, pacing.byteGapMs, pacing.lineFeedGapMs);
        for (int phase = 0; phase < pollIntervalMs; phase += 40) {
            QByteArrayList polls;
            QList<int> at;
            pollSentBytes(reports, sentAt, phase, polls, at);
            QTest::addRow("%s, polled at +%d ms", pacing.name, phase) << polls << at;
        }
    }
    // The same reports ended LF CR, byte by byte.
    const QByteArray lineFeedFirst = QByteArray(reports).replace("\r\n", "\n\r");
    for (const int byteGapMs : {190, 450}) {
        const QList<int> sentAt = sendingTimes(lineFeedFirst, byteGapMs, 0);
        for (int phase = 0; phase < pollIntervalMs; phase += 40) {
            QByteArrayList polls;
            QList<int> at;
            pollSentBytes(lineFeedFirst, sentAt, phase, polls, at);
            QTest::addRow("LF CR, bytes %d ms apart, polled at +%d ms", byteGapMs, phase)
                << polls << at;
        }
    }
}

void TestProtocol::pacedLinesReadWhole()
{
    QFETCH(QByteArrayList, polls);
    QFETCH(QList<int>, at);

    protocol::ReportStream stream;
    QStringList seen;
    for (qsizetype poll = 0; poll < polls.size(); ++poll) {
        for (const auto &reading : stream.take(polls[poll], firstPollAt + std::uint32_t(at[poll])))
            seen.append(brief(reading));
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), QStringLiteral("T52 H45 T55 H46 C"));
}

void TestProtocol::pollsAreTimedByTheTickCount()
{
    // Without a time of its own, a poll is timed by the tick count: 600 ms a read here, from
    // just below the wrap, so the kept "12" outlives two empty polls only.
    ScriptedClock clock(0xFFFFFE00u, 600);
    platform::ScopedTickSource ticks(clock);
    protocol::ReportStream stream;
    QVERIFY(stream.take("12").empty());
    QVERIFY(stream.take("").empty());
    const auto lost = stream.take("");
    QCOMPARE(lost.size(), std::size_t(1));
    QCOMPARE(lost.front().kind, ReadingKind::NoReading);
    QVERIFY(stream.take("5\r\n").empty());
    QCOMPARE(clock.reads, 4);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
