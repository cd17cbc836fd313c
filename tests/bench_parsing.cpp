/*
 * Times reply decoding and integer parsing with Qt Test, which runs each benchmark once per row of
 * its _data function.
 */
#include "monitor/Protocol.h"
#include "platform/StrToInt.h"

#include <QtTest>

// The costs of the text a poll turns into a reading, so that a regression in them shows.
class BenchParsing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeReply_data();
    void decodeReply();
    void strToInt_data();
    void strToInt();
};

void BenchParsing::decodeReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("temperature") << QByteArray("25\r\n");
    QTest::newRow("humidity") << QByteArray("142\r\n");
    // 192 digits without a line end, far more than an int can hold.
    QTest::newRow("noise") << QByteArray(192, '7');
}

void BenchParsing::decodeReply()
{
    QFETCH(QByteArray, reply);
    int sum = 0;
    QBENCHMARK
    {
        sum += protocol::decodeReply(reply).code;
    }
    // Using the sum here keeps the decoding from counting as dead work.
    QVERIFY(sum != 0);
}

void BenchParsing::strToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("threshold") << QStringLiteral("60");
    QTest::newRow("hex") << QStringLiteral("$7FFFFFFF");
    QTest::newRow("rejected") << QStringLiteral("abc");
}

void BenchParsing::strToInt()
{
    QFETCH(QString, text);
    int accepted = 0;
    QBENCHMARK
    {
        try {
            accepted += platform::strToInt(text) != 0;
        } catch (const platform::EConvertError &) {
            // A throw counts down and a nonzero result counts up, so a row that behaves alike on
            // every pass cannot end at zero.
            --accepted;
        }
    }
    QVERIFY(accepted != 0);
}

QTEST_APPLESS_MAIN(BenchParsing)
#include "bench_parsing.moc"
