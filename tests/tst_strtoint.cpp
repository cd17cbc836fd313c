/*
 * Pins down which texts strToInt() takes as an integer and how it refuses the rest. Two tables
 * drive two short tests, one comparing values and one checking the EConvertError that is thrown
 * and its message. The function keeps no state that the tests rely on, so the rows can be read in
 * any order.
 */
#include "platform/StrToInt.h"

#include <QtTest>

using platform::EConvertError;
using platform::strToInt;

class TestStrToInt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accepts_data();
    void accepts();
    void rejects_data();
    void rejects();
};

void TestStrToInt::accepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << "60" << 60;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("plus sign") << "+42" << 42;
    QTest::newRow("minus sign") << "-42" << -42;
    QTest::newRow("minus zero") << "-0" << 0;
    QTest::newRow("leading spaces") << "   13" << 13;
    QTest::newRow("spaces before sign") << "  -5" << -5;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so its negative cannot be
    // written directly.
    QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
    QTest::newRow("dollar") << "$0D" << 13;
    QTest::newRow("x lower") << "x1f" << 31;
    QTest::newRow("X upper") << "XAb" << 171;
    QTest::newRow("0x") << "0x10" << 16;
    QTest::newRow("0X") << "0XfF" << 255;
    QTest::newRow("spaces before hex") << " $0D" << 13;
    QTest::newRow("hex largest positive") << "$7FFFFFFF" << 2147483647;
    // Hex digits give the 32 bits as they are, so the top bit makes the number negative.
    QTest::newRow("hex above 7FFFFFFF is negative") << "$80000000" << int(-2147483647 - 1);
    QTest::newRow("hex all ones") << "$FFFFFFFF" << -1;
    // Nine digits pass because leading zeros do not count toward the width; $100000000 below is
    // refused.
    QTest::newRow("hex leading zeros") << "$000000001" << 1;
}

void TestStrToInt::accepts()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(strToInt(text), value);
}

void TestStrToInt::rejects_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << "";
    QTest::newRow("only spaces") << "   ";
    QTest::newRow("letters") << "abc";
    // Only spaces may lead, not other white space.
    QTest::newRow("leading tab") << "\t5";
    QTest::newRow("trailing space") << "5 ";
    QTest::newRow("space inside") << "1 2";
    QTest::newRow("sign alone") << "-";
    QTest::newRow("two signs") << "+-1";
    QTest::newRow("space after sign") << "- 1";
    QTest::newRow("just above largest") << "2147483648";
    QTest::newRow("just below smallest") << "-2147483649";
    QTest::newRow("far too large") << "99999999999999999999";
    QTest::newRow("hex too wide") << "$100000000";
    QTest::newRow("bare dollar") << "$";
    QTest::newRow("bare x") << "x";
    QTest::newRow("bare 0x") << "0x";
    // A sign goes with decimal digits only.
    QTest::newRow("sign before hex") << "-$10";
    QTest::newRow("bad hex digit") << "$1G";
    QTest::newRow("decimal with letter") << "12a";
    QTest::newRow("full stop") << "1.5";
    // The length is given because the text would otherwise end at the NUL.
    QTest::newRow("NUL inside") << QString::fromLatin1("5\0 9", 4);
    // Unicode counts these as digits, but only 0 to 9 are taken.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0666\u0660");
}

void TestStrToInt::rejects()
{
    QFETCH(QString, text);
    try {
        strToInt(text);
        // Reached only when nothing was thrown.
        QFAIL("no error raised");
    } catch (const EConvertError &error) {
        const QString expected = QString("'%1' is not a valid integer value").arg(text);
        QCOMPARE(error.message(), expected);
        // what() is a C string and stops at a NUL, so it cannot hold the full message for that
        // row.
        if (!text.contains(QChar(0)))
            QCOMPARE(QString::fromUtf8(error.what()), expected);
    }
}

QTEST_APPLESS_MAIN(TestStrToInt)
#include "tst_strtoint.moc"
