/*
 * Runs the real service program against the rack simulator and drives the monitor's window,
 * attached over the service's socket, with mouse and keys. One simulator is started for the whole
 * run and prints the device that the services open. Around each test function, and each data row,
 * init() starts a service and builds an attached window, and cleanup() takes both down again. The
 * socket path and the readings log stay the same throughout, so the log grows from one service run
 * to the next. Tests that need another party on the socket open a second AttachedRack on it.
 */
#include "attach/AttachedRack.h"
#include "gui/widgets/UpDownStepper.h"
#include "history/HistoryForm.h"
#include "history/LogLoading.h"
#include "history/MonitorHistory.h"
#include "monitor/AttachedThresholdBox.h"
#include "monitor/Solvek.h"
#include "support/ScriptedDialogs.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

// The window attached to a real rack-monitord on rack-sim, through the service's socket.
class TestAttached : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void followsTheServiceAndItsReturn();
    void thresholdFromTheBox_data();
    void thresholdFromTheBox();
    void thresholdSetElsewhereIsShownUnlessTyping();
    void closingDetachesAndTheServiceKeepsTheRack();
    void historyNamesTheRackAndReadsTheServicesLog();

private:
    void startService();
    void stopService();
    // Usable only while form exists, that is between init() and cleanup(). The cast succeeds
    // because init() gives the form an AttachedRack as its model.
    attach::AttachedRack &rack() { return *qobject_cast<attach::AttachedRack *>(&form->rack()); }

    // Declared first, so destroyed last: the folder with the socket and the log outlives the
    // processes below.
    QTemporaryDir folder;
    QString socket;
    QString readings;
    QProcess sim;
    QString device;
    // One process per start; null once stopService() has ended it, which lets that method be
    // called twice.
    std::unique_ptr<QProcess> service;
    std::unique_ptr<ScriptedDialogs> boxes;
    // Refers to *boxes, so it has to go before boxes does. The order of declaration ensures that
    // too, should cleanup() not have run.
    std::unique_ptr<platform::ScopedDialogs> scriptedBoxes;
    std::unique_ptr<TForm1> form;
    QStringList said; // the model's lines for standard error
};

// Runs once, before the first init(). What it finds out, above all the device, is used by every
// startService().
void TestAttached::initTestCase()
{
    QVERIFY(folder.isValid());
    socket = folder.filePath(QStringLiteral("rack.socket"));
    readings = folder.filePath(QStringLiteral("readings.csv"));
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(RACK_SIM_BIN),
              {QStringLiteral("--interval"), QStringLiteral("100"), QStringLiteral("--start-temp"),
               QStringLiteral("45"), QStringLiteral("--linger"), QStringLiteral("600000")});
    QVERIFY(sim.waitForStarted());
    // The simulator's first line is taken as the path of its device. Checking that the path exists
    // stops the run here if something else, such as an error message, was printed first.
    QTRY_VERIFY(sim.canReadLine());
    device = QString::fromLocal8Bit(sim.readLine().trimmed());
    QVERIFY(QFile::exists(device));
}

// Leaves every test with a shown window that is attached to a fresh service and already reports
// the controller as connected. The service has to be serving before Button4 is clicked.
void TestAttached::init()
{
    startService();
    boxes = std::make_unique<ScriptedDialogs>();
    // In place before the window is built, so that a message box is recorded by the script instead
    // of waiting for a user.
    scriptedBoxes = std::make_unique<platform::ScopedDialogs>(*boxes);
    // One test object serves all tests, and lines left from an earlier one would spoil the counts
    // of said.
    said.clear();
    // The window takes ownership of the model below, so its log has to be set first; later access
    // goes through rack().
    auto model = std::make_unique<attach::AttachedRack>(socket);
    model->setLog([this](const QString &line) { said << line; });
    form = std::make_unique<TForm1>(std::move(model));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(!form->ownsLine());
    // The title carries no rack name until the click has attached the window. The name r1 is known
    // to the service alone, from its --rack argument, so seeing it in the title proves that it
    // came over the socket.
    QCOMPARE(form->windowTitle(), QStringLiteral("Brontal rack"));
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    QTRY_COMPARE(form->windowTitle(), QStringLiteral("Brontal rack - r1"));
    QTRY_COMPARE(form->Label2->text(), TForm1::connectedText);
}

// Ends things in the reverse order of init(): the window before the dialogs it may use, and the
// service last, so that the window is gone before its service stops.
void TestAttached::cleanup()
{
    form.reset();
    scriptedBoxes.reset();
    boxes.reset();
    stopService();
}

// Also called in the middle of a test to bring the service back, with the same device, socket and
// log. The threshold of 50 is the value the tests expect in Edit1 at the start.
void TestAttached::startService()
{
    service = std::make_unique<QProcess>();
    service->setProcessChannelMode(QProcess::MergedChannels);
    service->start(QStringLiteral(RACK_SERVICE_BIN),
                   {QStringLiteral("--device"), device, QStringLiteral("--rack"),
                    QStringLiteral("r1"), QStringLiteral("--socket"), socket,
                    QStringLiteral("--threshold"), QStringLiteral("50"),
                    QStringLiteral("--readings-log"), readings});
    QVERIFY(service->waitForStarted());
    QByteArray output;
    // The expression is evaluated again at each try, so += gathers the output piece by piece and
    // the phrase is found even if it arrives split over two reads. Returning earlier could let a
    // window try the socket too soon.
    QTRY_VERIFY((output += service->readAll()).contains("serving the socket"));
}

void TestAttached::stopService()
{
    // A test may have stopped the service itself, and cleanup() calls this again.
    if (!service)
        return;
    service->terminate();
    QVERIFY(service->waitForFinished(5000));
    service.reset();
}

void TestAttached::followsTheServiceAndItsReturn()
{
    // The figures and the bars follow the service's state; the lamp follows the fan.
    QTRY_VERIFY(!form->Label4->text().isEmpty() && form->Label4->text() != QLatin1String("0"));
    const int celsius = form->Label4->text().toInt();
    // Two pixels a degree: 45 degrees make a bar 90 high. The temperature is read again at each
    // try, because it may change after celsius was taken.
    QTRY_COMPARE(form->Panel3->height(), 2 * rack().temperature().value_or(celsius));
    QCOMPARE(form->Edit1->text(), QStringLiteral("50"));
    QVERIFY(!form->Edit1->isReadOnly()); // this user runs the service: may set it
    QCOMPARE(rack().source(), monitor::RackModel::Source::Attached);

    // The service stops: the rack shows as not connected, one line says so, the window stays.
    stopService();
    QTRY_COMPARE(form->Label2->text(), TForm1::notConnectedText);
    QCOMPARE(rack().source(), monitor::RackModel::Source::ServiceGone);
    QVERIFY(form->isVisible());
    // Long enough for two failed tries, so the single line counted next shows that the retries add
    // none.
    QTest::qWait(2 * attach::AttachedRack::reconnectMs + 500); // two tries more, in silence
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QLatin1String("stopped")), qPrintable(said.first()));
    QVERIFY(form->Edit1->isReadOnly());

    // Back: followed again within a try's interval.
    startService();
    // Started after startService() has seen the service serving, so its start-up time is not
    // counted. The timeout of 6000 below merely ends the wait; the bound that matters is the check
    // on the elapsed time.
    QElapsedTimer back;
    back.start();
    QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), TForm1::connectedText, 6000);
    QVERIFY2(back.elapsed() < attach::AttachedRack::reconnectMs + 3500,
             qPrintable(QString::number(back.elapsed())));
    QCOMPARE(rack().source(), monitor::RackModel::Source::Attached);
    QVERIFY(!form->Edit1->isReadOnly());
    QCOMPARE(said.size(), 1);
}

void TestAttached::thresholdFromTheBox_data()
{
    QTest::addColumn<QString>("typed");  // empty: the up arrow instead
    QTest::addColumn<QString>("ending"); // "pause" or "enter"
    QTest::addColumn<int>("threshold");  // the service's threshold after it
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("box"); // empty: none

    QTest::newRow("decimal, at the pause") << "55"
                                           << "pause" << 55 << "55"
                                           << "";
    // $3C is 3 * 16 + 12 = 60; the box ends up showing the decimal number, not the typed text.
    QTest::newRow("hexadecimal, on Enter: the integer is sent") << "$3C"
                                                                << "enter" << 60 << "60"
                                                                << "";
    QTest::newRow("the arrow sends at once") << ""
                                             << "" << 51 << "51"
                                             << "";
    QTest::newRow("refused by range: the service's reason, and its value back")
        << "200"
        << "enter" << 50 << "50"
        << "the threshold 200 is not within 0 to 100.";
    // Unlike a refused number, this text stays in the box, while the service keeps its 50.
    QTest::newRow("no integer: reported once, nothing sent")
        << "hot"
        << "pause" << 50 << "hot"
        << "'hot' is not a valid integer value.";
}

void TestAttached::thresholdFromTheBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, ending);
    QFETCH(int, threshold);
    QFETCH(QString, shown);
    QFETCH(QString, box);

    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTRY_COMPARE(form->Edit1->text(), QStringLiteral("50"));
    if (typed.isEmpty()) {
        // The upper of the two arrows.
        QToolButton *up = nullptr;
        // The arrows are told apart by position, the smaller y being the upper one, so the order
        // in which the children are found does not matter.
        for (QToolButton *button : form->UpDown1->findChildren<QToolButton *>()) {
            if (!up || button->y() < up->y())
                up = button;
        }
        QTest::mouseClick(up, Qt::LeftButton);
    } else {
        form->Edit1->setFocus();
        QTRY_VERIFY(form->Edit1->hasFocus());
        // With the old text selected, typing replaces the 50 instead of adding to it.
        form->Edit1->selectAll();
        QTest::keyClicks(form->Edit1, typed);
        if (ending == QLatin1String("enter"))
            QTest::keyClick(form->Edit1, Qt::Key_Return);
    }
    // Rows that expect 50 would pass here at once and prove nothing; the last line of the test
    // checks them after the waits.
    if (threshold != 50)
        QTRY_COMPARE(rack().threshold(), std::optional<int>(threshold));
    QTRY_COMPARE(form->Edit1->text(), shown);
    if (!box.isEmpty()) {
        QTRY_COMPARE(boxes->shown.size(), 1);
        QCOMPARE(boxes->shown.first().kind, QStringLiteral("error"));
        QCOMPARE(boxes->shown.first().text, box);
        // The same text again (the operator presses Enter on it): no second box, nothing sent.
        if (form->Edit1->hasFocus())
            QTest::keyClick(form->Edit1, Qt::Key_Return);
        // Outlasts one full typing pause, so a send or a box set off by the pause would have shown
        // by now.
        QTest::qWait(AttachedThresholdBox::pauseMs + 300);
        QCOMPARE(boxes->shown.size(), 1);
    } else {
        QTest::qWait(300);
        QVERIFY2(boxes->shown.isEmpty(), qPrintable(boxes->texts().join(QLatin1Char('|'))));
    }
    QCOMPARE(rack().threshold(), std::optional<int>(threshold));
}

void TestAttached::thresholdSetElsewhereIsShownUnlessTyping()
{
    // A second client of the same service, standing for another user's window. What it sets
    // reaches the form by way of the service.
    attach::AttachedRack elsewhere(socket);
    elsewhere.setLog([](const QString &) {});
    elsewhere.start();
    QTRY_VERIFY(elsewhere.attached());
    elsewhere.requestThreshold(42);
    QTRY_COMPARE(form->Edit1->text(), QStringLiteral("42"));
    QCOMPARE(form->UpDown1->position(), 42);

    // The operator types "7": the box is theirs until the pause sends it.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->Edit1->setFocus();
    QTRY_VERIFY(form->Edit1->hasFocus());
    form->Edit1->selectAll();
    QTest::keyClick(form->Edit1, Qt::Key_7);
    elsewhere.requestThreshold(43);
    // Shows that 43 has gone through the service while the typed 7 is still unsent, so the box
    // keeping its 7 is a real refusal to be overwritten. This part has to finish within the typing
    // pause.
    QTRY_COMPARE(elsewhere.threshold(), std::optional<int>(43));
    QCOMPARE(form->Edit1->text(), QStringLiteral("7"));
    QTRY_COMPARE(elsewhere.threshold(), std::optional<int>(7));
    QCOMPARE(form->Edit1->text(), QStringLiteral("7"));
    // Once sent, changes from elsewhere are shown again, focus or not.
    elsewhere.requestThreshold(44);
    QTRY_COMPARE(form->Edit1->text(), QStringLiteral("44"));
}

void TestAttached::closingDetachesAndTheServiceKeepsTheRack()
{
    attach::AttachedRack watcher(socket);
    watcher.setLog([](const QString &) {});
    watcher.start();
    QTRY_VERIFY(watcher.connected());
    form->close();
    // The connection is closed, nothing more is tried, and the service goes on.
    QTest::qWait(attach::AttachedRack::reconnectMs + 300);
    QVERIFY(said.isEmpty());
    QCOMPARE(service->state(), QProcess::Running);
    QVERIFY(watcher.connected());
    // A changed temperature proves that the service still reads the controller and does not merely
    // keep the socket open.
    const auto before = watcher.temperature();
    QTRY_VERIFY(watcher.temperature() != before);
}

void TestAttached::historyNamesTheRackAndReadsTheServicesLog()
{
    // Rows of this run and the ones before, once the service's writer has put them there.
    const auto rows = [this] {
        // The header is not a row: five line feeds make four rows. A log that cannot be opened yet
        // counts as none.
        QFile file(readings);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') - 1 : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rows() >= 4, 8000);

    auto model = std::make_unique<attach::AttachedRack>(socket);
    // Kept because the window takes the pointer; valid as long as second lives. history is
    // declared after second and so is destroyed before it.
    attach::AttachedRack &attached = *model;
    attached.setLog([](const QString &) {});
    TForm1 second(std::move(model));
    history::MonitorHistory history(second, QString(), QString());
    // Connected before start(), so that the hello which sets off the loading cannot be missed.
    history.followService(attached);
    QVERIFY(!history.loading()); // nothing known before the hello
    attached.start();
    // loading() is null until the loading begins, hence the test before isFinished().
    QTRY_VERIFY(history.loading() && history.loading()->isFinished());
    QVERIFY(history.loading()->result().error.isEmpty());
    QVERIFY2(history.loading()->result().rows >= 4,
             qPrintable(QString::number(history.loading()->result().rows)));
    // Every service run in this program is started as r1, so no row may count as another rack's.
    QCOMPARE(history.loading()->result().otherRacks, 0);
    history.openWindow();
    QCOMPARE(history.window()->windowTitle(), QStringLiteral("History - Brontal rack - r1"));
}

QTEST_MAIN(TestAttached)
#include "tst_attached.moc"
