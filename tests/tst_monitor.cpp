/*
 * Drives the rack monitor's main form against a controller at the far end of a pseudo-terminal,
 * and checks three things together: what the widgets show, what the core's state says, and which
 * bytes reach the controller. A fresh controller, dialog script and form surround each test. Most
 * tests feed replies through the poll() helper, which runs one poll by hand; those that press
 * Button4 write to the line directly and let the core's own timers work. The last test runs and
 * ends the application's event loop, so it has to stay last.
 */
#include "about/about_u.h"
#include "gui/Application.h"
#include "monitor/Solvek.h"
#include "platform/Dispatch.h"
#include "support/CapturedStderr.h"
#include "support/Controller.h"
#include "support/ScriptedDialogs.h"

#include <QMessageBox>
#include <QtTest>
#include <cerrno>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Background of both bar columns; pixels() finds a bar's top edge by where this colour stops.
const QColor columnColour(248, 221, 203);

// Everything the controller has received, gathered until count bytes are there or a second
// has passed without more.
QByteArray receiveAtLeast(Controller &controller, int count)
{
    QByteArray received;
    while (received.size() < count) {
        const QByteArray more = controller.pty.readFor(1000);
        // A short burst ends here with fewer bytes than asked for, and the last read may also
        // bring more than count. Callers have to check the content themselves.
        if (more.isEmpty())
            break;
        received += more;
    }
    return received;
}

// Looks through the top-level widgets, since a box opened deep inside the form's code can't be
// reached by pointer. The visibility check leaves out boxes that are closed but not yet destroyed.
QList<QMessageBox *> visibleBoxes()
{
    QList<QMessageBox *> boxes;
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

} // namespace

// Qt Test runs the private slots in the order declared, and takes a slot ending in _data as the
// source of rows for the test of that name. init() and cleanup() run around each row, so no row
// sees the state left by the one before.
class TestMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void designTimeState();
    void startSendsTheStartCommandEachPress();
    void readings_data();
    void readings();
    void severalReportsInOnePollUpdateTheWidgetsOnce_data();
    void severalReportsInOnePollUpdateTheWidgetsOnce();
    void fanCommandsRepeatWhileTheStateLasts();
    void figuresKeepTheirReadingEdge();
    void pixels();
    void watchdogClosesAfterThreeSilentSeconds();
    void nonReadingsDoNotRestartTheWatchdog();
    void invalidThresholdIsReportedWhilePollingGoesOn();
    void thresholdFromOutsideTakesTheBoxUnlessTyped();
    void closeBeforeStartSendsTheCloseBurst();
    void closeWithTheDeviceMissingShowsOneBox();
    void heldDeviceLineNamesTheServiceBoxStaysAsItIs_data();
    void heldDeviceLineNamesTheServiceBoxStaysAsItIs();
    void commandsToALineNobodyReadsGiveUpInTime();
    void aboutWindowOpensOnF1AndOnlyHides();
    void programEndsWithTheMainWindow(); // last: it runs and ends the application's loop

private:
    // Writes a reply as the controller and runs one poll once the bytes are queued.
    void poll(const QByteArray &reply);
    QString fanState() const;

    // Declared in the order they are built: the scoped dialogs are made from *boxes, and the form
    // talks to the controller and the dialogs, so each has to be gone before what it rests on.
    std::unique_ptr<Controller> controller;
    std::unique_ptr<ScriptedDialogs> boxes;
    std::unique_ptr<platform::ScopedDialogs> scriptedBoxes;
    std::unique_ptr<TForm1> form;
};

void TestMonitor::init()
{
    controller = std::make_unique<Controller>();
    boxes = std::make_unique<ScriptedDialogs>();
    scriptedBoxes = std::make_unique<platform::ScopedDialogs>(*boxes);
    form = std::make_unique<TForm1>();
    form->show();
    // Clicks, focus and resize events need a window that is really on screen. If this fails, Qt
    // Test skips the test function.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void TestMonitor::cleanup()
{
    // The reverse of init(), so that the form can still reach its dialogs and its line while it is
    // destroyed. A test may already have reset a member; resetting it again does nothing.
    form.reset();
    scriptedBoxes.reset();
    boxes.reset();
    controller.reset();
}

void TestMonitor::poll(const QByteArray &reply)
{
    // Opens the line without the start command, so tests that count bytes see no 'a'. A failed
    // check here leaves just this helper: the calling test is marked failed but runs on.
    if (!form->core().port().opened())
        QVERIFY(form->core().open());
    QCOMPARE(controller->pty.write(reply), reply.size());
    // Waits for exactly this reply, so the queue has to be empty beforehand and no poll timer may
    // take the bytes first; after a press of Button4, tests therefore write to the pty directly.
    // Half a report from an earlier poll doesn't disturb the count, as that poll has already taken
    // it out of the queue.
    QTRY_COMPARE(form->core().port().inCount(), int(reply.size()));
    platform::dispatchEvent([this] { form->core().poll(); });
}

// Joins two separate sources, the command the core repeats and the colour of the lamp, into one
// word. "off" and "none" share the white lamp and differ just in the core's state. "inconsistent"
// is in no test's expected values, so a lamp that disagrees with the core fails the comparison.
QString TestMonitor::fanState() const
{
    const bool on = (form->core().fanCommands() == monitor::Fan::On);
    const bool off = (form->core().fanCommands() == monitor::Fan::Off);
    const QColor lamp = form->Shape1->brushColor();
    if (on && !off && lamp == Qt::red)
        return QStringLiteral("on");
    if (off && !on && lamp == Qt::white)
        return QStringLiteral("off");
    if (!on && !off && lamp == Qt::white)
        return QStringLiteral("none");
    return QStringLiteral("inconsistent");
}

void TestMonitor::designTimeState()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Brontal rack"));
    QCOMPARE(form->size(), QSize(406, 395));
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form->Label2->text(), QStringLiteral("-----------"));
    QCOMPARE(form->Label4->text(), QStringLiteral("TEMPERATURE"));
    QCOMPARE(form->Label6->text(), QStringLiteral("HUMIDITY"));
    QCOMPARE(form->Edit1->text(), QStringLiteral("60"));
    QCOMPARE(form->UpDown1->position(), 60);
    QCOMPARE(form->Panel3->height(), 80);
    QCOMPARE(form->Panel4->height(), 84);
    QCOMPARE(fanState(), QStringLiteral("none"));
    // Qt lets Enter press a default or auto-default button in a dialog, and a press of this one
    // sends the start command.
    QVERIFY(!form->Button4->isDefault() && !form->Button4->autoDefault());
    const monitor::RackMonitor &core = form->core();
    QVERIFY(!core.polling() && !core.watching());
    QCOMPARE(core.fanCommands(), monitor::Fan::None);
    // Other tests rest on these figures: 600 ms of fan commands at 50 ms is about 12 bytes, and
    // the window is expected to close about 3000 ms after the last sign of life.
    QCOMPARE(core.intervals().fanCommandMs, 50);
    QCOMPARE(core.intervals().pollMs, 200);
    QCOMPARE(core.intervals().watchdogMs, 3000);
    QVERIFY(!form->core().port().opened());
    QVERIFY(form->core().port().allowEvents());
    QCOMPARE(form->core().port().endOfResponse(), QByteArray());
    // U+064A is the Arabic yeh. The Persian yeh, U+06CC, looks much the same and would leave the
    // length at 34, so the size check alone wouldn't notice a swap.
    QCOMPARE(TForm1::connectedText.size(), 34);
    QCOMPARE(TForm1::notConnectedText.size(), 34);
    QVERIFY(TForm1::connectedText.contains(QChar(0x064A)));
    QVERIFY(TForm1::notConnectedText.contains(QChar(0x064A)));

    // Stepping writes the position into the edit and stops at the ends; typing is free.
    form->UpDown1->stepBy(1);
    QCOMPARE(form->Edit1->text(), QStringLiteral("61"));
    form->Edit1->setText(QStringLiteral("100"));
    // The step starts from the typed text, not from the last position: after 61, a step that
    // ignored the typing would write 62. From 100 it stays at 100, the upper end.
    form->UpDown1->stepBy(1);
    QCOMPARE(form->Edit1->text(), QStringLiteral("100"));
    form->Edit1->setText(QStringLiteral("abc"));
    QCOMPARE(form->Edit1->text(), QStringLiteral("abc"));
}

void TestMonitor::startSendsTheStartCommandEachPress()
{
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    QCOMPARE(controller->pty.readFor(1000), QByteArray("a"));
    QVERIFY(form->core().polling());
    QVERIFY(form->core().watching());
    QVERIFY(form->core().port().opened());

    QTest::mouseClick(form->Button4, Qt::LeftButton);
    // The port is already open at the second press, which must send its command again without an
    // error box. No temperature has arrived, so no fan command mixes with the 'a'.
    QCOMPARE(controller->pty.readFor(1000), QByteArray("a"));
    QVERIFY(form->core().polling());
    QVERIFY(boxes->shown.isEmpty());
}

void TestMonitor::readings_data()
{
    // Each row polls its replies one after another and lists what the form shows afterwards. With
    // threshold T the fan goes on at T or above and off below T - 1, while T - 1 itself keeps the
    // present state: for 60 that is on at 60, off at 58, unchanged at 59. A bar is two pixels a
    // unit; 80 and 84 are the design-time heights, kept until a reading of that kind arrives.
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<int>("temperatureBar");
    QTest::addColumn<QString>("humidity");
    QTest::addColumn<int>("humidityBar");
    QTest::addColumn<QString>("fan");

    const QString connected = TForm1::connectedText;
    const QString idle = QStringLiteral("-----------");
    QTest::newRow("25 turns the fan off")
        << QByteArrayList{"25\r\n"} << "60" << connected << "25" << 50 << "HUMIDITY" << 84 << "off";
    QTest::newRow("60 turns it on")
        << QByteArrayList{"60\r\n"} << "60" << connected << "60" << 120 << "HUMIDITY" << 84 << "on";
    QTest::newRow("59 keeps on") << QByteArrayList{"60\r\n", "59\r\n"} << "60" << connected << "59"
                                 << 118 << "HUMIDITY" << 84 << "on";
    QTest::newRow("59 keeps off") << QByteArrayList{"25\r\n", "59\r\n"} << "60" << connected << "59"
                                  << 118 << "HUMIDITY" << 84 << "off";
    QTest::newRow("58 turns it off") << QByteArrayList{"60\r\n", "58\r\n"} << "60" << connected
                                     << "58" << 116 << "HUMIDITY" << 84 << "off";
    QTest::newRow("first 59 decides nothing") << QByteArrayList{"59\r\n"} << "60" << connected
                                              << "59" << 118 << "HUMIDITY" << 84 << "none";
    // 1 is the lowest temperature, since 0 is a bare sign of life. 99 is the highest, as 100 to
    // 199 carry humidity plus 100.
    QTest::newRow("threshold 0: 1 is on")
        << QByteArrayList{"1\r\n"} << "0" << connected << "1" << 2 << "HUMIDITY" << 84 << "on";
    QTest::newRow("threshold 100: 98 is off") << QByteArrayList{"98\r\n"} << "100" << connected
                                              << "98" << 196 << "HUMIDITY" << 84 << "off";
    QTest::newRow("threshold 100: 99 never on") << QByteArrayList{"99\r\n"} << "100" << connected
                                                << "99" << 198 << "HUMIDITY" << 84 << "none";
    // The smallest 32-bit int. Here T - 1 doesn't fit in an int, and 5 still has to count as above
    // the threshold.
    QTest::newRow("lowest threshold") << QByteArrayList{"5\r\n"} << "-2147483648" << connected
                                      << "5" << 10 << "HUMIDITY" << 84 << "on";
    // The dollar sign marks hexadecimal: $28 is 2 * 16 + 8 = 40, which the reading 40 just
    // reaches.
    QTest::newRow("hex threshold")
        << QByteArrayList{"40\r\n"} << "$28" << connected << "40" << 80 << "HUMIDITY" << 84 << "on";
    QTest::newRow("humidity 0") << QByteArrayList{"100\r\n"} << "60" << connected << "TEMPERATURE"
                                << 80 << "0" << 0 << "none";
    QTest::newRow("humidity 99") << QByteArrayList{"199\r\n"} << "60" << connected << "TEMPERATURE"
                                 << 80 << "99" << 198 << "none";
    // Changes the status and starts the watchdog, but touches no figure, bar or fan state.
    QTest::newRow("presence only") << QByteArrayList{"0\r\n"} << "60" << connected << "TEMPERATURE"
                                   << 80 << "HUMIDITY" << 84 << "none";
    QTest::newRow("250 is ignored") << QByteArrayList{"250\r\n"} << "60" << idle << "TEMPERATURE"
                                    << 80 << "HUMIDITY" << 84 << "none";
    QTest::newRow("noise is ignored") << QByteArrayList{"x5\r\n", "-7\r\n", "1234\r\n"} << "60"
                                      << idle << "TEMPERATURE" << 80 << "HUMIDITY" << 84 << "none";
    QTest::newRow("two reports at one poll") << QByteArrayList{"25\r\n130\r\n"} << "60" << connected
                                             << "25" << 50 << "30" << 60 << "off";
    // "1" and "25" in two polls make 125, humidity 25. Taken apart, the second piece would show as
    // temperature 25 and turn the fan off.
    QTest::newRow("split humidity is joined") << QByteArrayList{"1", "25\r\n"} << "60" << connected
                                              << "TEMPERATURE" << 80 << "25" << 50 << "none";
    // Humidity 42 gives 84 pixels, the same as the design-time height, so in this row the text
    // alone proves that the reading arrived.
    QTest::newRow("both kinds") << QByteArrayList{"61\r\n", "142\r\n"} << "60" << connected << "61"
                                << 122 << "42" << 84 << "on";
}

void TestMonitor::readings()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(QString, threshold);
    QFETCH(QString, status);
    QFETCH(QString, temperature);
    QFETCH(int, temperatureBar);
    QFETCH(QString, humidity);
    QFETCH(int, humidityBar);
    QFETCH(QString, fan);

    // Set before the first poll, because each temperature is judged against the text that stands
    // in the box at that moment.
    form->Edit1->setText(threshold);
    for (const auto &reply : replies)
        poll(reply);

    QCOMPARE(form->Label2->text(), status);
    QCOMPARE(form->Label4->text(), temperature);
    QCOMPARE(form->Panel3->height(), temperatureBar);
    QCOMPARE(form->Label6->text(), humidity);
    // A shown figure gives the height by itself, two pixels a unit. The caption has no number in
    // it, so there the row's own height is used.
    if (humidity != QLatin1String("HUMIDITY"))
        QCOMPARE(form->Panel4->height(), humidity.toInt() * 2);
    else
        QCOMPARE(form->Panel4->height(), humidityBar);
    QCOMPARE(fanState(), fan);
    // A sign of life restarts the watchdog, anything else leaves it as it was.
    QCOMPARE(form->core().watching(), status == TForm1::connectedText);
    // Bars grow from the bottom of their column.
    QCOMPARE(form->Panel3->geometry().bottom(), 198);
    // bottom() is top plus height minus one, so a 50-pixel bar has its top at 149 and an empty one
    // at 199. A bar that grew downwards would move this edge.
    QCOMPARE(form->Panel4->geometry().bottom(), 198);
    QVERIFY(boxes->shown.isEmpty());
}

// The resizes a widget goes through, counted as they happen.
class ResizeCount : public QObject
{
public:
    // Qt drops the filter when this object is destroyed, so a counter can live on the stack of one
    // test.
    explicit ResizeCount(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Resize;
        // Lets the event go on to the widget; true would swallow the resize being counted.
        return false;
    }
};

void TestMonitor::severalReportsInOnePollUpdateTheWidgetsOnce_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<QString>("humidity");
    QTest::addColumn<QString>("fan");
    QTest::addColumn<int>("temperatures");
    // The fan decisions the reports make, each of them, in order.
    QTest::addColumn<QStringList>("decisions");
    // With the threshold at 60, 25 decides off, 61 on and 30 off again. The lamp goes straight
    // from none to off, one change for three decisions.
    QTest::newRow("three temperatures, the fan off, on, off")
        << QByteArray("25\r\n61\r\n30\r\n") << "30"
        << "HUMIDITY"
        << "off" << 3 << QStringList{"Off", "On", "Off"};
    // 140 and 155 are humidities 40 and 55, and 0 is a sign of life, so just two of the five
    // reports count as temperatures.
    QTest::newRow("temperatures, humidities, presence")
        << QByteArray("25\r\n140\r\n61\r\n155\r\n0\r\n") << "61"
        << "55"
        << "on" << 2 << QStringList{"Off", "On"};
}

void TestMonitor::severalReportsInOnePollUpdateTheWidgetsOnce()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, temperature);
    QFETCH(QString, humidity);
    QFETCH(QString, fan);
    QFETCH(int, temperatures);
    QFETCH(QStringList, decisions);

    const ResizeCount temperatureBar(form->Panel3);
    const ResizeCount humidityBar(form->Panel4);
    monitor::RackModel &rack = form->rack();
    // The spies and the connection below have to be in place before the poll, as signals sent
    // earlier are lost to them.
    QSignalSpy figures(&rack, &monitor::RackModel::temperatureChanged);
    QSignalSpy humidities(&rack, &monitor::RackModel::humidityChanged);
    QSignalSpy lamp(&rack, &monitor::RackModel::fanChanged);
    QStringList decided;
    connect(&rack, &monitor::RackModel::fanDecided, this, [&decided](monitor::Fan value) {
        // Turns the value into its enumerator's name, so that a failed comparison prints words and
        // not numbers.
        decided << QString::fromLatin1(QMetaEnum::fromType<monitor::Fan>().valueToKey(int(value)));
    });
    const quint64 temperaturesBefore = form->core().reports(protocol::ReadingKind::Temperature);

    poll(reply);

    QCOMPARE(form->Label4->text(), temperature);
    QCOMPARE(form->Panel3->height(), 2 * temperature.toInt());
    QCOMPARE(form->Label6->text(), humidity);
    QCOMPARE(fanState(), fan);
    // One update each, for the poll's last report.
    QCOMPARE(temperatureBar.count, 1);
    // Qt sends no resize event when the size stays the same, so a row has to end on a height other
    // than the design-time one. Here 80 becomes 60 or 122, and 84 becomes 110; a last humidity of
    // 42 would count 0.
    QCOMPARE(humidityBar.count, humidity == QLatin1String("HUMIDITY") ? 0 : 1);
    QCOMPARE(figures.count(), 1);
    QCOMPARE(humidities.count(), humidity == QLatin1String("HUMIDITY") ? 0 : 1);
    QCOMPARE(lamp.count(), 1);
    // Every report reached the core, and every fan decision the followers that keep them.
    QCOMPARE(form->core().reports(protocol::ReadingKind::Temperature) - temperaturesBefore,
             quint64(temperatures));
    QCOMPARE(decided, decisions);
}

void TestMonitor::fanCommandsRepeatWhileTheStateLasts()
{
    poll("59\r\n");
    // A first 59 decides nothing, so about six command intervals have to pass in silence.
    QCOMPARE(controller->pty.readFor(300), QByteArray());

    poll("25\r\n");
    QTest::qWait(600);
    const QByteArray offCommands = controller->pty.readAvailable();
    QCOMPARE(offCommands.count('o'), 0);
    // 600 ms at one command in 50 ms makes 12. The range allows for late timer ticks and for one
    // more at the edge.
    QVERIFY2(offCommands.count('f') >= 8 && offCommands.count('f') <= 13, offCommands.constData());

    poll("60\r\n");
    // Throws away the 'f' commands sent before the new reading was polled. From here on a single
    // 'f' would mean that the old state is still being repeated.
    controller->pty.readAvailable();
    QTest::qWait(600);
    const QByteArray onCommands = controller->pty.readAvailable();
    QCOMPARE(onCommands.count('f'), 0);
    QVERIFY2(onCommands.count('o') >= 8 && onCommands.count('o') <= 13, onCommands.constData());
}

void TestMonitor::figuresKeepTheirReadingEdge()
{
    const int statusRight = form->Label2->geometry().right();
    const int temperatureRight = form->Label4->geometry().right();
    const int fanCaptionLeft = form->Label1->geometry().left();
    // right() is left plus width minus one, so these are 316 and 355 at design time.
    QCOMPARE(statusRight, 262 + 55 - 1);
    QCOMPARE(temperatureRight, 212 + 144 - 1);

    poll("25\r\n");
    QCOMPARE(form->Label4->geometry().right(), temperatureRight);
    // The figure is narrower than the caption it replaces, and the status text below is wider than
    // the dashes. With the right edge fixed, both changes have to happen on the left.
    QVERIFY(form->Label4->width() < 144);
    QCOMPARE(form->Label2->geometry().right(), statusRight);
    QVERIFY(form->Label2->width() > 55);
    // Without AlignAbsolute, Qt swaps left and right in a right-to-left layout, and the text would
    // leave its edge.
    QCOMPARE(form->Label2->alignment() & Qt::AlignHorizontal_Mask,
             Qt::AlignRight | Qt::AlignAbsolute);
    QCOMPARE(form->Label1->geometry().left(), fanCaptionLeft);
}

void TestMonitor::pixels()
{
    poll("25\r\n");
    poll("140\r\n");
    QImage image = form->grab().toImage();
    QCOMPARE(image.size(), QSize(406, 395));
    QCOMPARE(image.pixelColor(5, 200), QColor(109, 109, 109));

    // Temperature 25: a 50-pixel red bar at the bottom of the column's 198 pixels.
    QCOMPARE(image.pixelColor(283, 150), columnColour);
    // A bar's top lies at 199 minus its height within the column, and the column lies 95 further
    // down in the image. 50 pixels give 199 - 50 + 95 = 244, so 243 is the last row of background.
    QCOMPARE(image.pixelColor(283, 243), columnColour);
    QVERIFY(image.pixelColor(283, 244) != columnColour);
    QCOMPARE(image.pixelColor(283, 270), QColor(Qt::red));
    // Humidity 40: 80 blue pixels.
    QCOMPARE(image.pixelColor(139, 213), columnColour);
    // 80 pixels give 199 - 80 + 95 = 214. The edge row just has to differ from the background; the
    // colour itself is checked further inside.
    QVERIFY(image.pixelColor(139, 214) != columnColour);
    QCOMPARE(image.pixelColor(139, 250), QColor(Qt::blue));
    // Fan off: white lamp.
    QCOMPARE(image.pixelColor(247, 356), QColor(Qt::white));

    poll("60\r\n");
    image = form->grab().toImage();
    QCOMPARE(image.pixelColor(247, 356), QColor(Qt::red));
    QCOMPARE(image.pixelColor(283, 180), QColor(Qt::red));
    // 60 makes 120 pixels, with the top at 199 - 120 + 95 = 174.
    QCOMPARE(image.pixelColor(283, 173), columnColour);
}

void TestMonitor::watchdogClosesAfterThreeSilentSeconds()
{
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    controller->pty.write("25\r\n");
    // The core's own poll timer has to bring the reading in here. The clock below starts once the
    // figure has been noticed, a little after the watchdog did, so the lower limit is 2800 and not
    // 3000.
    QTRY_COMPARE(form->Label4->text(), QStringLiteral("25"));
    QElapsedTimer silence;
    silence.start();

    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 6000);
    QVERIFY2(silence.elapsed() >= 2800 && silence.elapsed() <= 3600,
             qPrintable(QString::number(silence.elapsed())));
    QCOMPARE(form->Label2->text(), TForm1::notConnectedText);
    QVERIFY(!form->core().watching());

    const QByteArray received = receiveAtLeast(*controller, 1 + 1000);
    // Fan-off commands went out all through the silence, between the 'a' and the burst, so the
    // letters are counted and the whole string isn't compared.
    QCOMPARE(received.count('z'), 1000);
    // In one burst; the hidden test window's fan timer may go on after it.
    QVERIFY(received.contains(QByteArray(1000, 'z')));
    QVERIFY(received.startsWith('a'));
    QVERIFY(received.count('f') > 0);
}

void TestMonitor::nonReadingsDoNotRestartTheWatchdog()
{
    QTimer noise;
    connect(&noise, &QTimer::timeout, this, [this] { controller->pty.write("250\r\n"); });
    // Ten times within the watchdog's 3000 ms. If such a reply counted as a sign of life, the
    // window would stay open and the wait below would run out.
    noise.start(300);
    QElapsedTimer sinceStart;
    sinceStart.start();
    QTest::mouseClick(form->Button4, Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 6000);
    QVERIFY2(sinceStart.elapsed() >= 2800 && sinceStart.elapsed() <= 3600,
             qPrintable(QString::number(sinceStart.elapsed())));
    QCOMPARE(form->Label4->text(), QStringLiteral("TEMPERATURE"));
}

void TestMonitor::invalidThresholdIsReportedWhilePollingGoesOn()
{
    // cleanup() resets this pointer again, which is harmless. It has to go before the first
    // reading, or the script would answer the error and no box would appear.
    scriptedBoxes.reset(); // real message boxes, with their own event loops
    form->Edit1->setText(QStringLiteral("abc"));
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    QCOMPARE(controller->pty.readFor(1000), QByteArray("a"));

    struct Seen
    {
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    // Gathers the boxes showing once the readings so far have been polled, and closes them.
    const auto answerBoxes = [this](QList<Seen> &seen) {
        bool done = false;
        // The box runs an event loop of its own inside the poll, so code after the wait can't run
        // while it is open; a timer still fires there. done and seen stay valid because the
        // function waits for done before it returns.
        QTimer::singleShot(700, this, [&] {
            for (auto *box : visibleBoxes())
                seen.append({box->windowTitle(), box->text(), box->icon()});
            // A second pass, as a click closes its box; all texts are gathered before the first
            // one goes.
            for (auto *box : visibleBoxes())
                box->button(QMessageBox::Ok)->click();
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    };

    // While the first report's box is open, the poll goes on and applies further readings,
    // but no second box opens on top of it.
    QList<Seen> seen;
    controller->pty.write("25\r\n");
    QTimer::singleShot(300, this, [this] { controller->pty.write("30\r\n"); });
    // Both later readings are written before the box is answered at 700 ms, so they reach the line
    // while it is still open.
    QTimer::singleShot(550, this, [this] { controller->pty.write("35\r\n"); });
    answerBoxes(seen);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].caption, QCoreApplication::applicationName());
    QCOMPARE(seen[0].icon, QMessageBox::Critical);
    QCOMPARE(seen[0].text, QStringLiteral("'abc' is not a valid integer value."));
    // Figure, bar, status and watchdog were applied before the error; the fan was not.
    QCOMPARE(form->Label4->text(), QStringLiteral("35"));
    QCOMPARE(form->Panel3->height(), 70);
    QCOMPARE(form->Label2->text(), TForm1::connectedText);
    QVERIFY(form->core().watching());
    QVERIFY(form->core().polling());
    QCOMPARE(fanState(), QStringLiteral("none"));

    // Once it is closed, the next reading with the text still invalid reports again.
    seen.clear();
    controller->pty.write("40\r\n");
    answerBoxes(seen);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, QStringLiteral("'abc' is not a valid integer value."));

    // A valid threshold takes effect at the next reading.
    form->Edit1->setText(QStringLiteral("20"));
    controller->pty.write("25\r\n");
    // 25 is at or above 20. No further press is needed, since polling went on through both errors.
    QTRY_COMPARE(fanState(), QStringLiteral("on"));
    QVERIFY(visibleBoxes().isEmpty());
}

// A threshold set from Home Assistant becomes the box's text, and the fan follows it at the
// next report; while the operator types in the box it is refused and the box stays.
void TestMonitor::thresholdFromOutsideTakesTheBoxUnlessTyped()
{
    // Against the design-time threshold of 60, 45 is low enough to turn the fan off; against 40
    // below, the same reading turns it on.
    poll("45\r\n");
    QCOMPARE(fanState(), QStringLiteral("off"));
    QVERIFY(form->takeThreshold(40));
    QCOMPARE(form->Edit1->text(), QStringLiteral("40"));
    QCOMPARE(form->core().state().threshold, std::optional<int>(40));
    QCOMPARE(fanState(), QStringLiteral("off")); // until the next report
    poll("45\r\n");
    QCOMPARE(fanState(), QStringLiteral("on"));

    // The operator types "7" (of "70") into the focused box: the box is theirs.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->Edit1->setFocus();
    QTRY_VERIFY(form->Edit1->hasFocus());
    // With the old text selected, the key replaces it; otherwise the 7 would join the 40.
    form->Edit1->selectAll();
    QTest::keyClick(form->Edit1, Qt::Key_7);
    QVERIFY(!form->takeThreshold(30));
    QCOMPARE(form->Edit1->text(), QStringLiteral("7"));
    // Once the operator has left the box, a threshold from outside is taken again.
    form->Button4->setFocus();
    QTRY_VERIFY(!form->Edit1->hasFocus());
    QVERIFY(form->takeThreshold(50));
    QCOMPARE(form->Edit1->text(), QStringLiteral("50"));
    QVERIFY(boxes->shown.isEmpty());
}

void TestMonitor::closeBeforeStartSendsTheCloseBurst()
{
    form->close();
    QVERIFY(!form->isVisible());
    // The port hasn't been opened yet, so closing has to open the line itself. With no fan state
    // there are no other commands, and the bytes can be compared whole.
    QCOMPARE(receiveAtLeast(*controller, 1000), QByteArray(1000, 'z'));
}

void TestMonitor::closeWithTheDeviceMissingShowsOneBox()
{
    controller.reset();
    qputenv("COM1_DEVICE", "/nonexistent/tty");
    // Runs even when a check below returns early, so later tests don't inherit the bad device.
    const auto restore = qScopeGuard([] { qunsetenv("COM1_DEVICE"); });

    form->close();
    QVERIFY(!form->isVisible());
    // One box for the whole burst, not one for each of its commands.
    QCOMPARE(boxes->texts(), QStringList{QStringLiteral("Error opening COM1: ")});
}

void TestMonitor::heldDeviceLineNamesTheServiceBoxStaysAsItIs_data()
{
    QTest::addColumn<QString>("device"); // "held" or "missing"
    QTest::addColumn<QString>("reason");
    QTest::newRow("held by another program")
        << "held"
        << "busy: another program holds the device; if rack-monitord runs on it, watch its rack "
           "with Solvek_p --attach (rackctl status names it)";
    QTest::newRow("missing: no word of the service") << "missing"
                                                     << "no such device";
}

void TestMonitor::heldDeviceLineNamesTheServiceBoxStaysAsItIs()
{
    QFETCH(QString, device);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The folder is new and has no "missing" directory in it, so this path can't exist. The held
    // case replaces it below.
    QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("missing/tty")));
    int holder = -1;
    const auto release = qScopeGuard([&holder] {
        if (holder >= 0)
            ::close(holder);
    });
    if (device == QLatin1String("held")) {
        // Held as another program holds it: its own open of the device, locked.
        path = controller->pty.devicePath().toLocal8Bit();
        holder = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        // flock() locks belong to the open file, not to the process, so this second open conflicts
        // with the port's own even within one program. LOCK_NB makes a failure show at once
        // instead of blocking the test.
        QCOMPARE(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    qputenv("COM1_DEVICE", path);
    const auto restore = qScopeGuard([] { qunsetenv("COM1_DEVICE"); });

    CapturedStderr caught;
    form->Button4Click(form->Button4);
    // Dropping empty parts removes the one after the final newline, so the comparison also proves
    // that exactly one line was written.
    const QStringList lines =
        QString::fromLocal8Bit(caught.text()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines, QStringList{QStringLiteral("tst_monitor: cannot open COM1 (%1): %2")
                                    .arg(QString::fromLocal8Bit(path), reason)});
    QVERIFY(!boxes->shown.isEmpty());
    // The box keeps its bare text in both cases; the reason goes to stderr alone.
    for (const auto &box : std::as_const(boxes->shown))
        QCOMPARE(box.text, QStringLiteral("Error opening COM1: "));
    QVERIFY(!form->core().port().opened());
}

void TestMonitor::commandsToALineNobodyReadsGiveUpInTime()
{
    // Fill the line until it takes no more: nobody reads it.
    QVERIFY(form->core().open());
    const int fd = form->core().port().handle().fd();
    const QByteArray fill(4096, 'x');
    // Ends when write() returns -1, which needs a non-blocking descriptor; a blocking one would
    // hang here. errno is read straight afterwards, before another call can change it.
    while (::write(fd, fill.constData(), std::size_t(fill.size())) > 0) {
    }
    QCOMPARE(errno, EAGAIN);

    QElapsedTimer elapsed;
    elapsed.start();
    form->core().sendFanCommand(false);
    QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));

    // The close burst gives up with its first refused command instead of waiting 1000 times.
    elapsed.restart();
    form->close();
    QVERIFY(!form->isVisible());
    QVERIFY2(elapsed.elapsed() < 2500, qPrintable(QString::number(elapsed.elapsed())));
}

void TestMonitor::aboutWindowOpensOnF1AndOnlyHides()
{
    TForm2 about;
    Form2 = &about;
    // Declared after the window, so it runs before the window is destroyed and Form2 doesn't point
    // at a dead object.
    const auto forget = qScopeGuard([] { Form2 = nullptr; });
    QVERIFY(!about.isVisible());
    QCOMPARE(about.windowTitle(), QStringLiteral(u"درباره ما"));
    QCOMPARE(about.Label3->text(), QStringLiteral(u"طراحي"));
    QVERIFY(!about.Label3->rightToLeft());
    // Every text fits the window, the designer's name in its large face included.
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    for (auto *label : about.findChildren<QLabel *>()) {
        QVERIFY2(
            label->geometry().right() < about.width(),
            qPrintable(
                QStringLiteral("%1 ends at %2").arg(label->text()).arg(label->geometry().right())));
    }
    about.hide();

    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The key goes in while the edit has the focus, the usual state of the form, so F1 has to work
    // from there too.
    QCOMPARE(QApplication::focusWidget(), form->Edit1);
    QTest::keyClick(form.get(), Qt::Key_F1);
    QTRY_VERIFY(about.isVisible());

    about.close();
    QVERIFY(!about.isVisible());
    QVERIFY(form->isVisible());
}

void TestMonitor::programEndsWithTheMainWindow()
{
    auto &application = *static_cast<gui::Application *>(qApp);
    TForm1 *main = nullptr;
    TForm2 *about = nullptr;
    // The first form created becomes the main form, so the order of these two calls decides which
    // window ends the program.
    application.createForm(main);
    application.createForm(about);
    QCOMPARE(application.mainForm(), main);

    // The About window stays open; closing the main window still ends the program.
    QTimer::singleShot(100, about, [about] { about->show(); });
    // Later than the About window's 100 ms, so that window is already open when the main one
    // closes.
    QTimer::singleShot(300, main, [main] { main->close(); });
    QCOMPARE(application.run(), 0);
    QVERIFY(application.terminated());
    QCOMPARE(receiveAtLeast(*controller, 1000), QByteArray(1000, 'z'));
}

// Written out instead of using Qt's ready-made test main, because the last test casts qApp to
// gui::Application. The application has to exist before the first widget is built.
int main(int argc, char *argv[])
{
    gui::Application application(argc, argv);
    TestMonitor test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_monitor.moc"
