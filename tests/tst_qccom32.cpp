/*
 * Runs TQCCom32 against pseudo-terminals, with the test playing the device at the far end. A
 * Controller supplies the terminal that a COM port leads to, and the component's bytes, line
 * settings and errors are then checked from the controller's side. Scripted dialogs and clocks are
 * installed through scoped objects, so boxes are answered without a user and time-outs can be
 * counted in ticks. Port lookup goes through environment variables such as COM1_DEVICE, which
 * belong to the whole process: a test has to set them before OpenPort, and the last value set is
 * the one in force.
 */
#include "platform/LineSpeed.h"
#include "serial/EndOfResponse.h"
#include "serial/QCCom32.h"
#include "sim/PseudoTerminal.h"
#include "support/CapturedStderr.h"
#include "support/Controller.h"
#include "support/ScriptedClock.h"
#include "support/ScriptedDialogs.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using platform::ModalResult;
using sim::PseudoTerminal;

// Both types travel through QVariant in the data tables. THandshake is a column by itself, while
// ModalResult is declared so that QList<ModalResult> can be one; without these lines addColumn and
// QFETCH would not compile for them.
Q_DECLARE_METATYPE(platform::ModalResult)
Q_DECLARE_METATYPE(TQCCom32::THandshake)

namespace {

// The speed code of a rate the classic table lacks: Linux's BOTHER, which <termios.h>
// declares only for GNU builds.
constexpr speed_t otherSpeed = 0010000;

// With ShowErrors off, a failed open or a time-out returns to the test at once instead of asking
// in a box. Tests that examine the boxes, or what replaces them, create a plain TQCCom32 instead.
std::unique_ptr<TQCCom32> quietComponent()
{
    auto com = std::make_unique<TQCCom32>();
    com->setShowErrors(false);
    return com;
}

// Waits until the component sees count bytes queued.
bool waitForQueued(const TQCCom32 &com, int count)
{
    // qWaitFor keeps the event loop running between checks and gives up after 2000 ms. The
    // comparison is >= because bytes may arrive in one go and pass the wanted count between two
    // looks.
    return QTest::qWaitFor([&] { return com.inCount() >= count; }, 2000);
}

// The lines written to standard error while caught.
QStringList linesOf(CapturedStderr &caught)
{
    // Each line ends in a newline, so a plain split would leave an empty last piece. Skipping
    // empty parts makes the list's size the number of lines written: "a\nb\n" gives two entries,
    // not three.
    return QString::fromLocal8Bit(caught.text()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The range takes in the bytes a terminal in cooked mode would act on or translate, such as 3
// (interrupt), 13 (carriage return) and 17 and 19 (flow control), besides NUL and the values above
// 127.
QByteArray allByteValues()
{
    QByteArray bytes;
    // The counter is an int because a char cannot reach 256 and the loop would never end.
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

} // namespace

// Qt Test runs the slots in the order declared here. A slot ending in _data fills the table for
// the slot of the same name, which then runs once a row, so the two names must stay paired and the
// column names must match those given to QFETCH.
class TestQCCom32 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void valuesAfterCreate();
    void versionCannotBeChanged();
    void settersReopenOnlyOnRealChange();
    void portChangeMovesToTheNewDevice();
    void lineSettingsApplied_data();
    void lineSettingsApplied();
    void allByteValuesPassUnchanged();
    void readWithoutMarker();
    void markerSplitAcrossArrivals();
    void bytesAfterMarkerAreKept();
    void timeoutWithoutBoxes();
    void retryAfterTimeoutKeepsPartialReply();
    void zeroResponseTimeEndsOnceTheTickMoves();
    void waitAcrossTheTickWrap();
    void nestedReadIsTurnedAway();
    void openFailsQuietly_data();
    void openFailsQuietly();
    void openErrorBoxAnswers_data();
    void openErrorBoxAnswers();
    void noSecondOpenWhileTheErrorBoxShows();
    void retrySucceedsOnceTheDeviceIsThere();
    void secondComponentCannotOpenAHeldDevice();
    void endOfResponseNotation_data();
    void endOfResponseNotation();
    void deviceVanishingUnderAnOpenPort();
    void writeToALineNobodyReadsEndsInTime();
    void destroyClosesThePort();
    void closeGivesTheLineBackAsFound();
    void devicePathPassesByteForByte();
    void openFailureIsExplainedOnce_data();
    void openFailureIsExplainedOnce();
    void openErrorNobodyCanAnswerSaysWhy();
    void timeoutNobodyCanAnswerIsALine();
    void refusedLineSettingIsNamed_data();
    void refusedLineSettingIsNamed();
    void refusedLineSettingIsSaidOnce_data();
    void refusedLineSettingIsSaidOnce();
    void vanishedDeviceIsSaidOnce();
    void systemConsoleIsRefused_data();
    void systemConsoleIsRefused();
};

// Most values are read by property name rather than by getter, which also pins the names and their
// spelling. An unknown name would yield an invalid QVariant, so Baud would read as 0 and not 9600.
void TestQCCom32::valuesAfterCreate()
{
    TQCCom32 com;
    QCOMPARE(com.property("AllowEvents").toBool(), false);
    QCOMPARE(com.property("Baud").toInt(), 9600);
    QCOMPARE(com.property("EndOfResponse").toByteArray(), QByteArray());
    QCOMPARE(com.handshaking(), TQCCom32::hsNone);
    QCOMPARE(com.property("InCount").toInt(), 0);
    QCOMPARE(com.property("InUse").toBool(), false);
    QCOMPARE(com.property("ResponseTime").toUInt(), 1000u);
    QCOMPARE(com.property("Opened").toBool(), false);
    QCOMPARE(com.property("Port").toInt(), 1);
    QCOMPARE(com.property("ShowErrors").toBool(), true);
    QCOMPARE(com.property("TimedOut").toBool(), false);
    QCOMPARE(com.property("Version").toString(), QStringLiteral("1.4.0"));
    QVERIFY(!com.OnTimeout);
}

// Both ways in are tried, the property system and the setter itself, and neither may alter the
// version or fail loudly.
void TestQCCom32::versionCannotBeChanged()
{
    TQCCom32 com;
    com.setProperty("Version", QStringLiteral("2.0"));
    com.setVersion(QString());
    QCOMPARE(com.version(), QStringLiteral("1.4.0"));
}

// Tells a reopened port from an untouched one by changing the speed from the controller's side.
// The component does not know of that change, so the forced speed survives exactly as long as the
// settings are not applied again.
void TestQCCom32::settersReopenOnlyOnRealChange()
{
    Controller controller;
    auto com = quietComponent();

    com->setPort(2);
    QVERIFY2(!com->opened(), "a closed component only stores the port");
    com->setPort(1);
    com->setBaud(19200);
    QVERIFY(!com->opened());

    QVERIFY(com->OpenPort());
    QCOMPARE(controller.speed(), speed_t(B19200));

    // Equal values leave the open port alone: the speed forced behind its back stays.
    controller.forceSpeed(B4800);
    com->setBaud(19200);
    com->setPort(1);
    com->setHandshaking(TQCCom32::hsNone);
    QCOMPARE(controller.speed(), speed_t(B4800));

    // A real change reopens the port, which applies every setting again.
    com->setHandshaking(TQCCom32::hsHardware);
    QVERIFY(com->opened());
    QCOMPARE(controller.speed(), speed_t(B19200));
    // The speed is forced a second time so that the next check proves setBaud reopened the port by
    // itself, and does not merely see what the handshaking change left there.
    controller.forceSpeed(B4800);
    com->setBaud(9600);
    QCOMPARE(controller.speed(), speed_t(B9600));
}

// Changing the port while open has to close the old device and open the new one without a further
// OpenPort. Reading both ends shows that the byte reached the second device and that nothing
// leaked to the first.
void TestQCCom32::portChangeMovesToTheNewDevice()
{
    Controller first(1);
    Controller second(2);
    auto com = quietComponent();
    QVERIFY(com->OpenPort());

    com->setPort(2);
    QVERIFY(com->opened());
    QVERIFY(com->SendString("x"));
    QCOMPARE(second.pty.readFor(1000), QByteArray("x"));
    QCOMPARE(first.pty.readAvailable(), QByteArray());
}

// The speed column holds the termios code, not the rate. Rates in the classic table have a code of
// their own, while the others share otherSpeed, so for these the code alone cannot tell 14400 from
// 31250.
void TestQCCom32::lineSettingsApplied_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<TQCCom32::THandshake>("handshaking");
    QTest::addColumn<speed_t>("speed");

    QTest::newRow("9600 no handshake") << 9600 << TQCCom32::hsNone << speed_t(B9600);
    QTest::newRow("115200 hardware") << 115200 << TQCCom32::hsHardware << speed_t(B115200);
    QTest::newRow("1200 no handshake") << 1200 << TQCCom32::hsNone << speed_t(B1200);
    // Speeds the classic table lacks.
    for (const int other : {14400, 28800, 56000, 128000, 256000, 31250})
        QTest::addRow("%d no handshake", other) << other << TQCCom32::hsNone << otherSpeed;
}

void TestQCCom32::lineSettingsApplied()
{
    QFETCH(int, baud);
    QFETCH(TQCCom32::THandshake, handshaking);
    QFETCH(speed_t, speed);

    Controller controller;
    auto com = quietComponent();
    com->setBaud(baud);
    com->setHandshaking(handshaking);
    QVERIFY(com->OpenPort());

    const termios settings = controller.lineSettings();
    QCOMPARE(cfgetospeed(&settings), speed);
    QCOMPARE(cfgetispeed(&settings), speed);
    // Compares the actual number of bits per second, which the speed code cannot give for the
    // rates that share one code.
    QCOMPARE(platform::anyLineSpeed(controller.pty.masterFd()), std::uint32_t(baud));
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
    // These flags clear mean no parity, one stop bit, and no dropping of the modem lines at the
    // last close. CLOCAL and CREAD, checked next, make the line ignore carrier detect and enable
    // the receiver.
    QCOMPARE(settings.c_cflag & (PARENB | CSTOPB | HUPCL), tcflag_t(0));
    QCOMPARE(settings.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    QCOMPARE(bool(settings.c_cflag & CRTSCTS), handshaking == TQCCom32::hsHardware);
    // With these off the driver passes input on without waiting for a line end, echoing it, or
    // turning control bytes into signals. The input and output checks below cover translation of
    // CR and LF, XON/XOFF and the stripping of the eighth bit.
    QCOMPARE(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(settings.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), tcflag_t(0));
    QCOMPARE(settings.c_oflag & OPOST, tcflag_t(0));
    // VMIN and VTIME both 0 make a read return at once with whatever is queued, even nothing.
    // Waiting for a reply is then left to the component's own response time.
    QCOMPARE(int(settings.c_cc[VMIN]), 0);
    QCOMPARE(int(settings.c_cc[VTIME]), 0);
}

void TestQCCom32::allByteValuesPassUnchanged()
{
    Controller controller;
    auto com = quietComponent();
    const QByteArray bytes = allByteValues();

    // No OpenPort comes first: SendString opens the port itself when it is closed.
    QVERIFY(com->SendString(bytes));
    QByteArray received;
    // The terminal may hand over the 256 bytes in several pieces, so they are gathered until
    // enough have come or 2000 ms are over.
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += controller.pty.readAvailable();
            return received.size() >= bytes.size();
        },
        2000));
    QCOMPARE(received, bytes);

    QCOMPARE(controller.pty.write(bytes), bytes.size());
    // No marker is set, so ReadResponse takes what is queued and does not wait. Reading before all
    // 256 bytes had arrived would return a part of them.
    QVERIFY(waitForQueued(*com, bytes.size()));
    QCOMPARE(com->ReadResponse(), bytes);
}

// Without an end marker a read is a poll: it returns the queued bytes, possibly none, and an empty
// result is no time-out. ShowErrors keeps its default here, so a box raised by mistake would be
// recorded in boxes.shown.
void TestQCCom32::readWithoutMarker()
{
    Controller controller;
    ScriptedDialogs boxes;
    platform::ScopedDialogs scripted(boxes);
    TQCCom32 com;
    QVERIFY(com.OpenPort());

    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(com.ReadResponse(), QByteArray());
    // Far below the default response time of 1000 ms, so a read that waited for a reply would fail
    // here.
    QVERIFY(elapsed.elapsed() < 100);

    controller.pty.write("25\r\n");
    QVERIFY(waitForQueued(com, 4));
    QCOMPARE(com.inCount(), 4);
    QCOMPARE(com.ReadResponse(), QByteArray("25\r\n"));
    QCOMPARE(com.inCount(), 0);
    QCOMPARE(com.ReadResponse(), QByteArray());
    QVERIFY(boxes.shown.isEmpty());
    QVERIFY(!com.inUse());
}

// The marker has to be searched for in all that has been gathered, not in each arrival alone: "\r"
// comes first and "\n" about 50 ms later, and neither piece holds the whole marker.
void TestQCCom32::markerSplitAcrossArrivals()
{
    Controller controller;
    auto com = quietComponent();
    com->setEndOfResponse("#13#10");
    // The timer below can fire only if ReadResponse processes events while it waits. Without this
    // the second piece would never be written during the read, and the wait would run into its
    // time-out.
    com->setAllowEvents(true);
    QVERIFY(com->OpenPort());

    controller.pty.write("OK\r");
    QTimer::singleShot(50, [&] { controller.pty.write("\n"); });
    QCOMPARE(com->ReadResponse(), QByteArray("OK\r\n"));
    QVERIFY(!com->timedOut());
    QVERIFY(!com->inUse());
}

// The marker ends the waiting but does not cut the reply. Bytes that arrived behind it come back
// in the same result, so a caller that wants only the part up to "END" must split it.
void TestQCCom32::bytesAfterMarkerAreKept()
{
    Controller controller;
    auto com = quietComponent();
    com->setEndOfResponse("END");
    QVERIFY(com->OpenPort());

    controller.pty.write("dataENDmore");
    QCOMPARE(com->ReadResponse(), QByteArray("dataENDmore"));
}

// A time-out is not an empty result: what had arrived is returned, timedOut tells that the marker
// was missing, and OnTimeout is called once with the component as sender. The port is free for use
// again afterwards.
void TestQCCom32::timeoutWithoutBoxes()
{
    Controller controller;
    auto com = quietComponent();
    com->setEndOfResponse("#10");
    com->setResponseTime(50);
    QVERIFY(com->OpenPort());
    QList<QObject *> senders;
    com->OnTimeout = [&](QObject *sender) { senders.append(sender); };

    controller.pty.write("partial");
    QCOMPARE(com->ReadResponse(), QByteArray("partial"));
    QVERIFY(com->timedOut());
    QCOMPARE(senders, QList<QObject *>{com.get()});
    QVERIFY(!com->inUse());
}

// Retry goes on with the same reply. The read gathers "first ", runs out after 30 ms and shows the
// box, during which "rest\n" is written; the renewed wait finds the marker and returns both parts
// joined. OnTimeout has fired once by then, yet timedOut ends false because the read succeeded in
// the end.
void TestQCCom32::retryAfterTimeoutKeepsPartialReply()
{
    Controller controller;
    ScriptedDialogs boxes;
    boxes.answers = {platform::mrRetry};
    boxes.whileShowing = [&] { controller.pty.write("rest\n"); };
    platform::ScopedDialogs scripted(boxes);
    TQCCom32 com;
    com.setEndOfResponse("#10");
    com.setResponseTime(30);
    QVERIFY(com.OpenPort());
    int timeouts = 0;
    com.OnTimeout = [&](QObject *) { ++timeouts; };

    controller.pty.write("first ");
    QCOMPARE(com.ReadResponse(), QByteArray("first rest\n"));
    QCOMPARE(timeouts, 1);
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Timeout waiting for response.")});
    QVERIFY(!com.timedOut());
}

// The wait ends when the elapsed ticks exceed the response time, not when they equal it. With a
// response time of 0, passes that still read 5000 have 0 elapsed and go on; the first that reads
// 5001 has 1 elapsed and stops.
void TestQCCom32::zeroResponseTimeEndsOnceTheTickMoves()
{
    Controller controller;
    ScriptedClock clock(5000, 1, 3);
    platform::ScopedTickSource ticks(clock);
    auto com = quietComponent();
    com->setEndOfResponse("#10");
    com->setResponseTime(0);
    QVERIFY(com->OpenPort());

    QCOMPARE(com->ReadResponse(), QByteArray());
    QVERIFY(com->timedOut());
    // The start of the wait, three passes on the same tick, then the pass that sees it move.
    QCOMPARE(clock.reads, 5);
}

// Elapsed time has to be a 32-bit unsigned difference to survive the wrap. From 0xFFFFFFF0 the
// last pass reads 0x55, and 0x55 - 0xFFFFFFF0 is 0x65, or 101, the first value above 100.
// Comparing with a deadline would fail: start plus 100 wraps to 0x54, which is already below the
// first reading.
void TestQCCom32::waitAcrossTheTickWrap()
{
    Controller controller;
    ScriptedClock clock(0xFFFFFFF0u);
    platform::ScopedTickSource ticks(clock);
    auto com = quietComponent();
    com->setEndOfResponse("#10");
    com->setResponseTime(100);
    QVERIFY(com->OpenPort());

    com->ReadResponse();
    QVERIFY(com->timedOut());
    // One tick a pass: the wait lasts its full 100 ticks although the count wrapped at 16.
    QCOMPARE(clock.reads, 102);
}

// Processing events during a read lets other code call back into the component. The timer does so
// here: its ReadResponse must return empty with a message and leave the outer read's gathered
// bytes and state alone.
void TestQCCom32::nestedReadIsTurnedAway()
{
    Controller controller;
    ScriptedDialogs boxes;
    platform::ScopedDialogs scripted(boxes);
    TQCCom32 com;
    com.setEndOfResponse("#10");
    com.setAllowEvents(true);
    com.setResponseTime(5000);
    QVERIFY(com.OpenPort());

    QByteArray nested = "untouched";
    // The nested read comes before the write, so the outer one is certain to be still waiting.
    // Once "done\n" is written the outer read can finish, well inside its 5000 ms.
    QTimer::singleShot(30, [&] {
        nested = com.ReadResponse();
        controller.pty.write("done\n");
    });
    QCOMPARE(com.ReadResponse(), QByteArray("done\n"));
    QCOMPARE(nested, QByteArray());
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Port is in use -- operation aborted")});
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("message"));
    QVERIFY(!com.inUse());
}

// The "bad port" row fails on the port number, 0, and not on the path; in the "empty" row the
// variable exists but holds no path, which must count as a failure too.
void TestQCCom32::openFailsQuietly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing device") << "missing";
    QTest::newRow("regular file") << "file";
    QTest::newRow("directory") << "directory";
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("not a COM name") << "bad port";
    QTest::newRow("variable set but empty") << "empty";
}

// A closed component tries to open on SendString and ReadResponse as well, so each of the three
// calls meets the bad device. All must fail with no box, and must do no harm to what the path
// really names.
void TestQCCom32::openFailsQuietly()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device"));
    if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    }
    // A reader on the FIFO, so that anything written into it would show.
    const int fifoReader = kind == QLatin1String("fifo")
                               ? ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK)
                               : -1;
    const auto closeReader = qScopeGuard([fifoReader] {
        if (fifoReader >= 0)
            ::close(fifoReader);
    });
    qputenv("COM1_DEVICE", kind == QLatin1String("empty") ? QByteArray() : path.toLocal8Bit());
    const auto restore = qScopeGuard([] { qunsetenv("COM1_DEVICE"); });

    ScriptedDialogs boxes;
    platform::ScopedDialogs scripted(boxes);
    auto com = quietComponent();
    if (kind == QLatin1String("bad port"))
        com->setPort(0);

    QVERIFY(!com->OpenPort());
    QVERIFY(!com->opened());
    QVERIFY(!com->SendString("zzz"));
    QCOMPARE(com->ReadResponse(), QByteArray());
    QVERIFY(!com->inUse());
    QVERIFY(boxes.shown.isEmpty());
    // The contents must survive: an open that truncated the file, or a write of "zzz" into it,
    // would show here.
    if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }
    if (kind == QLatin1String("fifo")) {
        QVERIFY(fifoReader >= 0);
        char byte;
        // A result of 0 means end of file: the FIFO is empty and no writer holds it. Bytes written
        // would give 1, and a write end left open would give -1 because the reader does not block.
        QCOMPARE(::read(fifoReader, &byte, 1), ssize_t(0));
    }
}

// Each answer belongs to one box, and each failed attempt shows one, so attempts is also the
// number of boxes. Cancel counts as another retry, which is why cancel, retry, abort makes three;
// mrNone ends the loop like abort.
void TestQCCom32::openErrorBoxAnswers_data()
{
    QTest::addColumn<QList<ModalResult>>("answers");
    QTest::addColumn<int>("attempts");

    QTest::newRow("abort") << QList<ModalResult>{platform::mrAbort} << 1;
    QTest::newRow("retry then abort")
        << QList<ModalResult>{platform::mrRetry, platform::mrAbort} << 2;
    QTest::newRow("title-bar close retries")
        << QList<ModalResult>{platform::mrCancel, platform::mrRetry, platform::mrAbort} << 3;
    QTest::newRow("application ending stops") << QList<ModalResult>{platform::mrNone} << 1;
}

void TestQCCom32::openErrorBoxAnswers()
{
    QFETCH(QList<ModalResult>, answers);
    QFETCH(int, attempts);

    qputenv("COM7_DEVICE", "/nonexistent/tty");
    const auto restore = qScopeGuard([] { qunsetenv("COM7_DEVICE"); });
    ScriptedDialogs boxes;
    boxes.answers = answers;
    platform::ScopedDialogs scripted(boxes);
    TQCCom32 com;
    com.setPort(7);

    QVERIFY(!com.OpenPort());
    QCOMPARE(boxes.shown.size(), attempts);
    for (const auto &box : boxes.shown) {
        QCOMPARE(box.kind, QStringLiteral("warning"));
        QCOMPARE(box.text, QStringLiteral("Error opening COM7: "));
    }
}

// While a box is up, its event loop may run code that uses the same component. Those calls must
// fail at once: trying to open again would fail the same way and raise a box on top of the first,
// which would again run whileShowing.
void TestQCCom32::noSecondOpenWhileTheErrorBoxShows()
{
    qputenv("COM1_DEVICE", "/nonexistent/tty");
    const auto restore = qScopeGuard([] { qunsetenv("COM1_DEVICE"); });
    ScriptedDialogs boxes;
    TQCCom32 com;
    bool nestedSend = true;
    QByteArray nestedRead = "untouched";
    boxes.whileShowing = [&] {
        nestedSend = com.SendString("o");
        nestedRead = com.ReadResponse();
    };
    platform::ScopedDialogs scripted(boxes);

    QVERIFY(!com.OpenPort());
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY(!nestedSend);
    QCOMPARE(nestedRead, QByteArray());
}

// The retry has to look the port up afresh. The first attempt finds /nonexistent/tty; the
// controller created while the box shows brings the real terminal, and an attempt that reused the
// earlier path would fail again.
void TestQCCom32::retrySucceedsOnceTheDeviceIsThere()
{
    qputenv("COM1_DEVICE", "/nonexistent/tty");
    std::unique_ptr<Controller> controller;
    ScriptedDialogs boxes;
    boxes.answers = {platform::mrRetry};
    boxes.whileShowing = [&] { controller = std::make_unique<Controller>(); };
    platform::ScopedDialogs scripted(boxes);
    TQCCom32 com;

    QVERIFY(com.OpenPort());
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY(com.SendString("a"));
    QCOMPARE(controller->pty.readFor(1000), QByteArray("a"));
}

// An open port is held exclusively, even against another component in the same process. Closing
// the first must release the hold, or the last open would fail.
void TestQCCom32::secondComponentCannotOpenAHeldDevice()
{
    Controller controller;
    auto first = quietComponent();
    auto second = quietComponent();
    QVERIFY(first->OpenPort());
    QVERIFY(!second->OpenPort());
    QVERIFY(!second->SendString("x"));

    first->ClosePort();
    QVERIFY(!first->opened());
    QVERIFY(second->OpenPort());
}

// A # starts a character code, decimal or with $ in hex, and plain letters may stand only before
// the first one. If a code cannot be read, the whole text is taken literally, so "#13OK" stays
// five characters and not CR followed by OK. Codes keep their low 8 bits: 300 - 256 is 44, a
// comma.
void TestQCCom32::endOfResponseNotation_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("marker");

    QTest::newRow("CR LF") << QByteArray("#13#10") << QByteArray("\r\n");
    QTest::newRow("letters then code") << QByteArray("OK#13") << QByteArray("OK\r");
    QTest::newRow("letters after a code fall back") << QByteArray("#13OK") << QByteArray("#13OK");
    QTest::newRow("lone #") << QByteArray("#") << QByteArray();
    QTest::newRow("empty code falls back") << QByteArray("##10") << QByteArray("##10");
    QTest::newRow("hex code") << QByteArray("#$0D") << QByteArray("\r");
    QTest::newRow("leading blank in code") << QByteArray("# 13") << QByteArray("\r");
    QTest::newRow("trailing blank falls back") << QByteArray("#13 ") << QByteArray("#13 ");
    QTest::newRow("low 8 bits") << QByteArray("#300") << QByteArray(",");
    QTest::newRow("NUL byte") << QByteArray("#0") << QByteArray(1, '\0');
    QTest::newRow("plain text") << QByteArray("END") << QByteArray("END");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestQCCom32::endOfResponseNotation()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, marker);
    QCOMPARE(serial::decodeEndOfResponse(text), marker);

    TQCCom32 com;
    com.setEndOfResponse(text);
    // The getter gives back the notation as it was set, not the decoded marker.
    QCOMPARE(com.endOfResponse(), text);
}

// Once the far end is gone, calls must neither block nor bring back old data: the two bytes that
// were queued are lost, and inCount drops to 0. With a marker set, the read still waits its 50 ms
// and reports a time-out.
void TestQCCom32::deviceVanishingUnderAnOpenPort()
{
    auto controller = std::make_unique<Controller>();
    auto com = quietComponent();
    QVERIFY(com->OpenPort());
    controller->pty.write("12");
    QVERIFY(waitForQueued(*com, 2));
    controller.reset();

    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(com->inCount(), 0);
    QCOMPARE(com->ReadResponse(), QByteArray());
    QVERIFY(!com->SendString("o"));
    com->setEndOfResponse("#10");
    com->setResponseTime(50);
    QCOMPARE(com->ReadResponse(), QByteArray());
    QVERIFY(com->timedOut());
    QVERIFY(elapsed.elapsed() < 2000);
}

void TestQCCom32::writeToALineNobodyReadsEndsInTime()
{
    Controller controller;
    auto com = quietComponent();
    // The allowance follows from length and speed: 20000 bytes at 10 bits each take 1.7 s here,
    // but would take about 21 s at the default 9600.
    com->setBaud(115200);
    QVERIFY(com->OpenPort());

    // Far more than a pseudo-terminal buffers; at 115200 the bytes need about 1.7 s, so the
    // write gives up about a second after that.
    const QByteArray flood(20000, 'f');
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!com->SendString(flood));
    // The lower bound rules out a fixed limit of about a second, since the write must be given the
    // time its bytes need on the line. The upper bound is wide to allow for a busy machine.
    QVERIFY(elapsed.elapsed() >= 2000);
    QVERIFY(elapsed.elapsed() < 6000);
}

// The destructor has to close the device without discarding what was sent: "zz" is read only after
// the component is gone. The last open shows that no exclusive hold was left behind.
void TestQCCom32::destroyClosesThePort()
{
    Controller controller;
    {
        TQCCom32 com;
        QVERIFY(com.OpenPort());
        QVERIFY(com.SendString("zz"));
        QVERIFY(!controller.pty.peerGone());
    }
    QCOMPARE(controller.pty.readFor(1000), QByteArray("zz"));
    QVERIFY(controller.pty.peerGone());
    auto next = quietComponent();
    QVERIFY(next->OpenPort());
}

void TestQCCom32::closeGivesTheLineBackAsFound()
{
    Controller controller;
    termios cooked = controller.lineSettings();
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST;
    // Settings made through the controlling side apply to the terminal itself, so the component
    // finds a cooked line when it opens it.
    QCOMPARE(tcsetattr(controller.pty.masterFd(), TCSANOW, &cooked), 0);
    // The observer must open the device before the component does, because an exclusive hold turns
    // later opens away. O_NOCTTY keeps the terminal from becoming the test's controlling one.
    const int observer = ::open(controller.pty.devicePath().toLocal8Bit().constData(),
                                O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(observer >= 0);
    const auto closeObserver = qScopeGuard([observer] { ::close(observer); });
    // Gives 1 or 0 for held or free, and -1 when the query itself fails, so that a failing ioctl
    // cannot pass for a released line.
    const auto exclusive = [observer] {
        int held = -1;
        return ioctl(observer, TIOCGEXCL, &held) == 0 ? held : -1;
    };

    auto com = quietComponent();
    // A rate outside the classic table, so that the speed check after closing also covers coming
    // back from otherSpeed to an ordinary code.
    com->setBaud(14400);
    QVERIFY(com->OpenPort());
    QCOMPARE(controller.lineSettings().c_lflag & (ICANON | ECHO), tcflag_t(0));
    QCOMPARE(exclusive(), 1);

    com->ClosePort();
    const termios after = controller.lineSettings();
    QCOMPARE(after.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
    QCOMPARE(after.c_iflag & ICRNL, tcflag_t(ICRNL));
    QCOMPARE(after.c_oflag & OPOST, tcflag_t(OPOST));
    QCOMPARE(cfgetospeed(&after), cfgetospeed(&cooked));
    QCOMPARE(exclusive(), 0);
}

void TestQCCom32::devicePathPassesByteForByte()
{
    Controller controller;
    QTemporaryDir dir;
    // The bytes 0xFF and 0xFE are not valid UTF-8. A path that went through QString on its way to
    // open() would have them replaced and would no longer name the link.
    const QByteArray link = QFile::encodeName(dir.path()) + "/tty-\xff\xfe";
    QCOMPARE(symlink(controller.pty.devicePath().toLocal8Bit().constData(), link.constData()), 0);
    // Qt cannot name it to remove it with the folder.
    const auto removeLink = qScopeGuard([&link] { unlink(link.constData()); });
    // Set after the controller is built, so that the link is what COM1 leads to when the port is
    // opened.
    qputenv("COM1_DEVICE", link);

    auto com = quietComponent();
    QVERIFY(com->OpenPort());
    QVERIFY(com->SendString("a"));
    QCOMPARE(controller.pty.readFor(1000), QByteArray("a"));
}

void TestQCCom32::openFailureIsExplainedOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing"
                             << "no such device";
    QTest::newRow("not a terminal") << "file"
                                    << "not a terminal";
    QTest::newRow("held by another") << "held"
                                     << "busy";
    QTest::newRow("empty variable") << "empty"
                                    << "COM1_DEVICE is set but empty";
    QTest::newRow("permission") << "permission"
                                << "dialout";
}

// A quiet component explains a failure on standard error instead of in a box, and only once while
// the cause stays the same, since a program that polls would otherwise fill the log. Three
// attempts must therefore leave a single line with the port, the path and the reason.
void TestQCCom32::openFailureIsExplainedOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // The superuser passes permission checks, so a read-only file would not be refused for that
    // reason.
    if (kind == QLatin1String("permission") && geteuid() == 0)
        QSKIP("root opens any device");

    Controller controller;
    QTemporaryDir dir;
    QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("ttyUSB9")));
    std::unique_ptr<TQCCom32> holder;
    if (kind == QLatin1String("file") || kind == QLatin1String("permission")) {
        QFile file(QString::fromLocal8Bit(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("permission"))
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner));
    } else if (kind == QLatin1String("held")) {
        path = controller.pty.devicePath().toLocal8Bit();
        // The holder is opened before capturing starts and lives until the test ends, so the
        // device is busy during all three attempts.
        holder = quietComponent();
        QVERIFY(holder->OpenPort());
    } else if (kind == QLatin1String("empty")) {
        path.clear();
    }
    qputenv("COM1_DEVICE", path);

    // What the component writes to standard error.
    CapturedStderr caught;
    {
        auto com = quietComponent();
        for (int attempt = 0; attempt < 3; ++attempt)
            QVERIFY(!com->OpenPort());
    }
    const QStringList lines =
        QString::fromLocal8Bit(caught.text()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("tst_qccom32: cannot open COM1")),
             qPrintable(lines[0]));
    if (!path.isEmpty())
        QVERIFY2(lines[0].contains(QString::fromLocal8Bit(path)), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(reason), qPrintable(lines[0]));
}

// Where no box can be shown (the program is ending), each attempt's line on standard error
// takes the box's place, and says which device and why, after the program's name.
void TestQCCom32::openErrorNobodyCanAnswerSaysWhy()
{
    qputenv("COM1_DEVICE", "/nonexistent/tty");
    const auto restore = qScopeGuard([] { qunsetenv("COM1_DEVICE"); });
    CapturedStderr caught;
    {
        TQCCom32 com;
        QVERIFY(com.showErrors());
        QVERIFY(!com.OpenPort());
        QVERIFY(!com.OpenPort());
    }
    const QString line =
        QStringLiteral("tst_qccom32: cannot open COM1 (/nonexistent/tty): no such device");
    QCOMPARE(linesOf(caught), (QStringList{line, line}));
}

// The time-out's box, where none can be shown, is a line after the program's name too.
void TestQCCom32::timeoutNobodyCanAnswerIsALine()
{
    Controller controller;
    CapturedStderr caught;
    {
        TQCCom32 com;
        com.setEndOfResponse("#10");
        com.setResponseTime(50);
        QVERIFY(com.OpenPort());
        QCOMPARE(com.ReadResponse(), QByteArray());
        QVERIFY(com.timedOut());
    }
    QCOMPARE(linesOf(caught),
             QStringList{QStringLiteral("tst_qccom32: Warning: Timeout waiting for response.")});
}

// Parity 0, 1 and 2 mean none, odd and even; stop bits 0 and 2 mean one and two, and 1 means one
// and a half. The expected failure is searched for within the message, so a row may give just a
// part of it.
void TestQCCom32::refusedLineSettingIsNamed_data()
{
    QTest::addColumn<int>("byteSize");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("failure"); // empty: taken as asked

    // A pseudo-terminal takes every speed and stop bits, and keeps 8 bits without parity
    // whatever it is asked: what it keeps is read back and named.
    QTest::newRow("8N1 at 9600") << 8 << 0 << 0 << 9600 << "";
    QTest::newRow("two stop bits") << 8 << 0 << 2 << 9600 << "";
    QTest::newRow("7 bits kept as 8") << 7 << 0 << 0 << 9600 << "byte size 8 where 7 was asked";
    QTest::newRow("even parity kept as none")
        << 8 << 2 << 0 << 9600 << "parity none where even was asked";
    QTest::newRow("both named") << 7 << 1 << 0 << 9600
                                << "byte size 8 where 7 was asked, parity none where odd";
    QTest::newRow("speed 0") << 8 << 0 << 0 << 0 << "speed 0";
    QTest::newRow("byte size 9") << 9 << 0 << 0 << 9600 << "byte size 9";
    QTest::newRow("parity 3") << 8 << 3 << 0 << 9600 << "parity 3";
    QTest::newRow("one and a half stop bits") << 8 << 0 << 1 << 9600 << "stop bits 1";
}

// Works on the handle below the component. Success of the driver call is not enough: a terminal
// may accept a request and keep something else, so setCommState must also return false when 7 bits
// were asked and 8 were kept.
void TestQCCom32::refusedLineSettingIsNamed()
{
    QFETCH(int, byteSize);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, baud);
    QFETCH(QString, failure);

    Controller controller;
    platform::SerialHandle handle;
    QVERIFY(handle.open(QStringLiteral("COM1")));
    platform::Dcb dcb;
    // Starting from the current state leaves the fields not set below at values the device already
    // has.
    QVERIFY(handle.getCommState(dcb));
    dcb.BaudRate = std::uint32_t(baud);
    dcb.ByteSize = std::uint8_t(byteSize);
    dcb.Parity = std::uint8_t(parity);
    dcb.StopBits = std::uint8_t(stopBits);
    QCOMPARE(handle.setCommState(dcb), failure.isEmpty());
    // The empty case needs its own branch, because every string contains the empty string.
    QVERIFY2(failure.isEmpty() ? handle.lastSettingFailure().isEmpty()
                               : handle.lastSettingFailure().contains(failure),
             qPrintable(handle.lastSettingFailure()));
}

void TestQCCom32::refusedLineSettingIsSaidOnce_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("line"); // empty: nothing is said

    QTest::newRow("settings taken") << 9600 << "";
    QTest::newRow("speed refused") << 0 << "line settings not applied: speed 0";
}

// Refused settings do not make the open fail: the port opens, sends its byte, and the refusal is
// reported on standard error. Repeating OpenPort with the same speed must not repeat the line.
void TestQCCom32::refusedLineSettingIsSaidOnce()
{
    QFETCH(int, baud);
    QFETCH(QString, line);

    Controller controller;
    CapturedStderr caught;
    {
        auto com = quietComponent();
        com->setBaud(baud);
        // The port is open whatever the driver made of the settings, each time.
        for (int attempt = 0; attempt < 3; ++attempt)
            QVERIFY(com->OpenPort());
        QVERIFY(com->SendString("a"));
    }
    QCOMPARE(controller.pty.readFor(1000), QByteArray("a"));
    const QStringList lines = linesOf(caught);
    if (line.isEmpty()) {
        QCOMPARE(lines, QStringList());
        return;
    }
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(
                 QStringLiteral("tst_qccom32: COM1 (%1)").arg(controller.pty.devicePath())),
             qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(line), qPrintable(lines[0]));
}

// A caller that polls a lost device meets the same failure over and over; here ten calls fail and
// one line is written. The port still counts as open, since nobody closed it.
void TestQCCom32::vanishedDeviceIsSaidOnce()
{
    auto controller = std::make_unique<Controller>();
    // Taken now because the controller no longer exists when the message is compared.
    const QString device = controller->pty.devicePath();
    CapturedStderr caught;
    auto com = quietComponent();
    QVERIFY(com->OpenPort());
    QVERIFY(com->SendString("a"));
    // An empty read while the device is present is normal and must not be taken for a hang-up.
    QCOMPARE(com->ReadResponse(), QByteArray());
    // The controller's side closes: the device hangs up under the open port.
    controller.reset();

    for (int poll = 0; poll < 5; ++poll) {
        QCOMPARE(com->ReadResponse(), QByteArray());
        QVERIFY(!com->SendString("o"));
    }
    QVERIFY(com->opened());
    const QStringList lines = linesOf(caught);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines[0].startsWith(QStringLiteral("tst_qccom32: COM1 (%1) has gone away").arg(device)),
        qPrintable(lines[0]));
}

// A console may be recognised by its name or by its device number, and either is enough. The third
// row has a foreign name with the right number; the fourth matches in neither. In the last row "-"
// means that no list file is created, and an absent list refuses nothing.
void TestQCCom32::systemConsoleIsRefused_data()
{
    QTest::addColumn<QString>("list"); // the console list; %1 the device's name under /dev, %2
                                       // its device number, %3 another device's name
    QTest::addColumn<bool>("refused");

    QTest::newRow("named in the list") << "tty0                 -WU (E  p  )    4:7\n"
                                          "%1                -W- (EC p a)    %2\n"
                                       << true;
    QTest::newRow("named without a number") << "%1 -W- (EC p a)\n" << true;
    QTest::newRow("its number under another name") << "ttyS99 -W- (EC p a) %2\n" << true;
    QTest::newRow("another device") << "%3 -W- (EC p a) 4:64\n" << false;
    QTest::newRow("empty list") << "" << false;
    QTest::newRow("no list") << "-" << false;
}

// Builds a console list around the terminal just created and checks that the port is turned away
// before any byte or setting reaches it.
void TestQCCom32::systemConsoleIsRefused()
{
    QFETCH(QString, list);
    QFETCH(bool, refused);

    Controller controller;
    Controller other(2);
    const QString device = controller.pty.devicePath();
    struct stat node
    {
    };
    QCOMPARE(stat(device.toLocal8Bit().constData(), &node), 0);
    // Name and number take the forms used in the list: a terminal /dev/pts/5 with device number
    // 136:5 appears as "pts/5" and "136:5".
    const QString number =
        QStringLiteral("%1:%2").arg(major(node.st_rdev)).arg(minor(node.st_rdev));
    const QString underDev = device.mid(QStringLiteral("/dev/").size());
    const QString otherUnderDev = other.pty.devicePath().mid(QStringLiteral("/dev/").size());

    QTemporaryDir dir;
    const QString listPath = dir.filePath(QStringLiteral("consoles"));
    if (list != QLatin1String("-")) {
        QFile file(listPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QString text = list;
        text.replace(QLatin1String("%1"), underDev)
            .replace(QLatin1String("%2"), number)
            .replace(QLatin1String("%3"), otherUnderDev);
        file.write(text.toLocal8Bit());
    }
    qputenv("RACK_CONSOLE_LIST", listPath.toLocal8Bit());
    const auto restore = qScopeGuard([] { qunsetenv("RACK_CONSOLE_LIST"); });
    // Reached through a link, the console is still the console.
    const QString link = dir.filePath(QStringLiteral("ttyUSB0"));
    QVERIFY(QFile::link(device, link));
    qputenv("COM1_DEVICE", link.toLocal8Bit());

    // A console found is left as it was: raw mode would mangle what the kernel writes there.
    termios cooked = controller.lineSettings();
    cooked.c_lflag |= ICANON | ECHO;
    QCOMPARE(tcsetattr(controller.pty.masterFd(), TCSANOW, &cooked), 0);

    CapturedStderr caught;
    {
        auto com = quietComponent();
        QCOMPARE(com->OpenPort(), !refused);
        QCOMPARE(com->SendString("a"), !refused);
        // A refusal must hold when asked again; for an accepted device the condition is true
        // either way. With SendString's own try to open, this makes three refused attempts, which
        // may still leave only one line.
        QVERIFY(!com->OpenPort() || !refused);
    }
    const QStringList lines = linesOf(caught);
    // When nothing is expected, the 300 ms give a stray byte time to show up.
    QCOMPARE(controller.pty.readFor(300), refused ? QByteArray() : QByteArray("a"));
    if (!refused) {
        QCOMPARE(lines, QStringList());
        return;
    }
    QCOMPARE(controller.lineSettings().c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    QCOMPARE(lines.size(), 1);
    // The message names the link, as the path was configured, and not the terminal it leads to.
    QCOMPARE(
        lines[0],
        QStringLiteral("tst_qccom32: cannot open COM1 (%1): it is the system console").arg(link));
}

// Starts a QCoreApplication without a GUI, so the tests need no display and no real box can
// appear.
QTEST_GUILESS_MAIN(TestQCCom32)
#include "tst_qccom32.moc"
