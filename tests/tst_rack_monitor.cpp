/*
 * Drives the rack monitor core against a pseudo-terminal controller: the tests write report lines
 * such as "25\r\n" to the controller end and check the core's state, signals, outgoing bytes and
 * recorded message boxes. Each test, and each data row, gets a fresh core and controller from
 * init(). Most tests feed reports through poll(), which runs one reading round by hand, while
 * those about timing call start() and let the core's own timers work in the event loop. The last
 * test puts a LocalRack on top of the same core and checks that its signals and properties mirror
 * the core.
 */
#include "monitor/LocalRack.h"
#include "monitor/RackMonitor.h"
#include "support/Controller.h"
#include "support/ScriptedDialogs.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

using monitor::Fan;
using monitor::LocalRack;
using monitor::RackModel;
using monitor::RackMonitor;
using protocol::ReadingKind;

// The monitor core on its own: a real line, the real event loop, and no widget anywhere.
class TestRackMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startOpensTheLineAndStartsTheTimers();
    void readings_data();
    void readings();
    void thresholdIsParsedWhenItChanges_data();
    void thresholdIsParsedWhenItChanges();
    void invalidThresholdIsReportedAtTheNextTemperature();
    void watchdogLosesTheControllerAndCallsItsRole();
    void forgettingTheFanDecisionStopsItsCommands();
    void pollAndFanCommandsShareTheLoopsWakeUps();
    void endSendsTheBurstOnceAndThenNothing();
    void modelFollowsTheCore_data();
    void modelFollowsTheCore();

private:
    void poll(const QByteArray &reply);
    QByteArray receiveFor(int milliseconds);

    // These depend on one another in declaration order: the dialogs scope is handed the object in
    // boxes, and the core is built last, with the controller and the scripted dialogs already in
    // place.
    std::unique_ptr<Controller> controller;
    std::unique_ptr<ScriptedDialogs> boxes;
    std::unique_ptr<platform::ScopedDialogs> scriptedBoxes;
    std::unique_ptr<RackMonitor> core;
};

// Qt Test runs this before each test function and again before each data row, so no counter, fan
// decision or threshold carries over from one row to the next.
void TestRackMonitor::init()
{
    controller = std::make_unique<Controller>();
    boxes = std::make_unique<ScriptedDialogs>();
    scriptedBoxes = std::make_unique<platform::ScopedDialogs>(*boxes);
    core = std::make_unique<RackMonitor>();
}

// Teardown runs in the reverse order of init(). The core goes first, while its line and dialogs
// still exist, and the dialogs scope goes before the object it was given.
void TestRackMonitor::cleanup()
{
    core.reset();
    scriptedBoxes.reset();
    boxes.reset();
    controller.reset();
}

// Delivers one reply and has the core read it at once. The line is opened only on first use, so a
// test may call this repeatedly, or after start().
void TestRackMonitor::poll(const QByteArray &reply)
{
    if (!core->port().opened())
        QVERIFY(core->open());
    QCOMPARE(controller->pty.write(reply), reply.size());
    // The bytes take time to cross the line. Waiting until the whole reply is counted as received
    // keeps core->poll() from seeing only part of a report, and lets two reports in one reply
    // reach the same poll.
    QTRY_COMPARE(core->port().inCount(), int(reply.size()));
    core->poll();
}

// Keeps the event loop turning so that the core's timers can fire, then returns whatever has
// arrived. That includes bytes which were already waiting before the call, so a test for silence
// has to drain the line first.
QByteArray TestRackMonitor::receiveFor(int milliseconds)
{
    QTest::qWait(milliseconds);
    return controller->pty.readAvailable();
}

void TestRackMonitor::startOpensTheLineAndStartsTheTimers()
{
    // Construction alone must have no effect on the line: it is still closed, no timer runs and no
    // fan command is chosen, yet the default threshold is already parsed.
    QVERIFY(!core->port().opened());
    QVERIFY(!core->polling() && !core->watching());
    QCOMPARE(core->fanCommands(), Fan::None);
    QCOMPARE(core->state().thresholdText, QStringLiteral("60"));
    QCOMPARE(core->state().threshold, std::optional<int>(60));

    core->start();
    QVERIFY(core->port().opened());
    QVERIFY(core->polling());
    QVERIFY(core->watching());
    // The comparison is exact: starting sends a single 'a', and no fan command may accompany it
    // because nothing has been decided yet.
    QCOMPARE(controller->pty.readFor(1000), QByteArray("a"));

    // Polling on its own timer: a report written now is applied within a poll or two.
    QSignalSpy temperatures(core.get(), &RackMonitor::temperatureChanged);
    controller->pty.write("25\r\n");
    QTRY_COMPARE(temperatures.count(), 1);
    QCOMPARE(temperatures.first().first().toInt(), 25);
    QVERIFY(core->connected());
    QCOMPARE(core->fan(), Fan::Off);
    QVERIFY(boxes->shown.isEmpty());
}

// The rows fix how a number is read and what it does to the fan. Below 100 it is a temperature (0
// only signals presence), 130 and 199 are humidities 30 and 99, 250 is ignored and "x5" is noise.
// With threshold 60, a 60 switches the fan on, 58 switches it off and 59 leaves it as it was.
void TestRackMonitor::readings_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("temperature"); // -1: none reported
    QTest::addColumn<int>("humidity");
    QTest::addColumn<Fan>("fan");
    // Counts changes, not reports: 60 then 58 goes None, On, Off and gives 2, while 60, 59, 59
    // gives 1.
    QTest::addColumn<int>("fanChanges");
    QTest::addColumn<QList<quint64>>("counts"); // noise, connected, temperature, humidity, ignored

    using Counts = QList<quint64>;
    QTest::newRow("58 after 60: on, then off")
        << QByteArrayList{"60\r\n", "58\r\n"} << "60" << true << 58 << -1 << Fan::Off << 2
        << Counts{0, 0, 2, 0, 0};
    QTest::newRow("59 keeps the fan as it was")
        << QByteArrayList{"60\r\n", "59\r\n", "59\r\n"} << "60" << true << 59 << -1 << Fan::On << 1
        << Counts{0, 0, 3, 0, 0};
    QTest::newRow("a first 59 decides nothing") << QByteArrayList{"59\r\n"} << "60" << true << 59
                                                << -1 << Fan::None << 0 << Counts{0, 0, 1, 0, 0};
    // The threshold is the smallest 32-bit integer, so subtracting even 1 from it in int
    // arithmetic to find the switch-off point would overflow. A reading of 5 lies above it and
    // must turn the fan on.
    QTest::newRow("lowest threshold does not overflow")
        << QByteArrayList{"5\r\n"} << "-2147483648" << true << 5 << -1 << Fan::On << 1
        << Counts{0, 0, 1, 0, 0};
    QTest::newRow("humidity and presence") << QByteArrayList{"0\r\n", "199\r\n"} << "60" << true
                                           << -1 << 99 << Fan::None << 0 << Counts{0, 1, 0, 1, 0};
    QTest::newRow("ignored and noise are no sign of life")
        << QByteArrayList{"250\r\n", "x5\r\n"} << "60" << false << -1 << -1 << Fan::None << 0
        << Counts{1, 0, 0, 0, 1};
    // 25 sets the temperature and switches the fan off, then 130 sets humidity 30. The single fan
    // change shows that a humidity does not touch the fan.
    QTest::newRow("two reports at one poll") << QByteArrayList{"25\r\n130\r\n"} << "60" << true
                                             << 25 << 30 << Fan::Off << 1 << Counts{0, 0, 1, 1, 0};
}

void TestRackMonitor::readings()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(QString, threshold);
    QFETCH(bool, connected);
    QFETCH(int, temperature);
    QFETCH(int, humidity);
    QFETCH(Fan, fan);
    QFETCH(int, fanChanges);
    QFETCH(QList<quint64>, counts);

    // The threshold goes in before any report, since each temperature is judged against the value
    // held when it is applied.
    core->setThresholdText(threshold);
    QSignalSpy fanSpy(core.get(), &RackMonitor::fanChanged);
    QSignalSpy connectedSpy(core.get(), &RackMonitor::connectedChanged);
    QSignalSpy applied(core.get(), &RackMonitor::readingApplied);
    QSignalSpy decoded(core.get(), &RackMonitor::reportDecoded);
    for (const auto &reply : replies)
        poll(reply);

    const auto &state = core->state();
    QCOMPARE(state.connected, connected);
    // However many reports arrive, the connection is announced once, at the first sign of life.
    QCOMPARE(connectedSpy.count(), connected ? 1 : 0);
    QCOMPARE(state.temperature.value_or(-1), temperature);
    QCOMPARE(state.humidity.value_or(-1), humidity);
    QCOMPARE(state.fan, fan);
    QCOMPARE(fanSpy.count(), fanChanges);
    // Two one-sided checks tie the repeated command to the decision. When the fan is None both
    // sides are false, so no On or Off command may be running.
    QCOMPARE((core->fanCommands() == Fan::On), fan == Fan::On);
    QCOMPARE((core->fanCommands() == Fan::Off), fan == Fan::Off);
    // A sign of life arms the watchdog. Noise and ignored numbers must leave it off, as there is
    // no connection to lose yet.
    QCOMPARE(core->watching(), connected);
    // The order must match the counts column. Indexes 1 to 3 are the kinds that prove the
    // controller alive, which the loop below relies on.
    const ReadingKind kinds[] = {ReadingKind::NoReading, ReadingKind::Connected,
                                 ReadingKind::Temperature, ReadingKind::Humidity,
                                 ReadingKind::Ignored};
    quint64 signsOfLife = 0, total = 0;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(core->reports(kinds[i]), counts[i]);
        total += counts[i];
        if (i >= 1 && i <= 3)
            signsOfLife += counts[i];
    }
    // Every report is announced as decoded, but only signs of life are announced as applied. For
    // "250" and "x5" that means 2 decoded and 0 applied.
    QCOMPARE(quint64(decoded.count()), total);
    QCOMPARE(quint64(applied.count()), signsOfLife);
    QVERIFY(boxes->shown.isEmpty());
}

// A leading '$' marks hexadecimal: $1E is 1 * 16 + 14 = 30. Blanks are accepted before the number
// but not after it. No row may use the default text "60", because setting it would count as no
// change.
void TestRackMonitor::thresholdIsParsedWhenItChanges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value"); // -1: invalid
    QTest::newRow("decimal") << "30" << 30;
    QTest::newRow("hex") << "$1E" << 30;
    QTest::newRow("leading blanks") << "  7" << 7;
    QTest::newRow("trailing blank") << "7 " << -1;
    QTest::newRow("letters") << "abc" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestRackMonitor::thresholdIsParsedWhenItChanges()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QSignalSpy changed(core.get(), &RackMonitor::thresholdChanged);
    core->setThresholdText(text);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(core->state().thresholdText, text);
    // An invalid text is kept as typed while the parsed value becomes empty, so the two can
    // differ. No box appears at this stage.
    QCOMPARE(core->state().threshold.value_or(-1), value);
    // The same text again is no change.
    core->setThresholdText(text);
    QCOMPARE(changed.count(), 1);
    QVERIFY(boxes->shown.isEmpty());
}

// Bad threshold text stays silent until a temperature needs it. The error then appears without
// undoing the reading or stopping the watchdog.
void TestRackMonitor::invalidThresholdIsReportedAtTheNextTemperature()
{
    poll("60\r\n");
    QCOMPARE(core->fan(), Fan::On);
    core->setThresholdText(QStringLiteral("abc"));
    // Nothing is reported while only the text changes, nor for a humidity.
    poll("140\r\n");
    // Gives a box that is raised from the event loop time to appear, so that the empty list below
    // means something.
    QTest::qWait(50);
    QVERIFY(boxes->shown.isEmpty());

    // With the threshold still at 60, a 25 would switch the fan off. That it stays On afterwards
    // shows the decision was skipped.
    poll("25\r\n");
    QTRY_COMPARE(boxes->shown.size(), 1);
    QCOMPARE(boxes->shown[0].kind, QStringLiteral("error"));
    QCOMPARE(boxes->shown[0].text, QStringLiteral("'abc' is not a valid integer value."));
    // The figure was applied before the error; the fan decision was not.
    QCOMPARE(core->state().temperature, std::optional<int>(25));
    QCOMPARE(core->fan(), Fan::On);
    QVERIFY(core->watching());
}

void TestRackMonitor::watchdogLosesTheControllerAndCallsItsRole()
{
    int silences = 0;
    RackMonitor::Roles roles;
    roles.controllerSilent = [&silences] { ++silences; };
    // Roles are passed at construction, so the core made by init() is replaced. That one was never
    // opened and does not hold the line.
    core = std::make_unique<RackMonitor>(roles);
    QSignalSpy lost(core.get(), &RackMonitor::controllerLost);
    core->start();
    controller->pty.write("25\r\n");
    QTRY_VERIFY(core->connected());
    QElapsedTimer silence;
    // The clock starts only once the connection has been noticed, slightly after the watchdog was
    // armed, so it reads a little short. The lower bound of 2800 ms leaves room for that.
    silence.start();

    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 6000);
    QVERIFY2(silence.elapsed() >= 2800, qPrintable(QString::number(silence.elapsed())));
    QVERIFY(!core->connected());
    QVERIFY(!core->watching());
    QCOMPARE(silences, 1);
    // Only the role decides what follows: the core keeps polling and its fan commands go on.
    QVERIFY(core->polling());
    // 25 is below the threshold of 60, so the decision is Off and its command byte is 'f'. The
    // byte is still sent after the controller is lost.
    QVERIFY(receiveFor(200).contains('f'));
}

void TestRackMonitor::forgettingTheFanDecisionStopsItsCommands()
{
    poll("25\r\n");
    QVERIFY(receiveFor(200).contains('f'));
    QSignalSpy fanSpy(core.get(), &RackMonitor::fanChanged);
    core->forgetFanDecision();
    QCOMPARE(core->fan(), Fan::None);
    QCOMPARE(fanSpy.count(), 1);
    // Discards commands sent before the decision was forgotten. Without this an old 'f' could fail
    // the silence check, which spans several command periods.
    controller->pty.readAvailable();
    QCOMPARE(receiveFor(300), QByteArray());
}

void TestRackMonitor::pollAndFanCommandsShareTheLoopsWakeUps()
{
    core->start();
    QVERIFY(controller->pty.readFor(1000).contains('a'));
    // A switch decided in a poll starts the command timer in the middle of it; each later
    // poll must fall due with a command, not a fraction of a millisecond after it.
    controller->pty.write("65\r\n");
    QTRY_COMPARE(core->fan(), Fan::On);
    int wakeUps = 0;
    // The dispatcher emits this each time the loop is about to sleep, so the count measures how
    // often the timers wake the thread.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     core.get(), [&wakeUps] { ++wakeUps; });
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop; // not qWait, which sleeps between its rounds instead of blocking
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    const qint64 elapsed = clock.elapsed();
    // One wake-up per command (every 50 ms), not one more per poll (every 200 ms); a loaded
    // machine only merges wake-ups.
    QVERIFY2(wakeUps <= int(elapsed / 50) + 2,
             qPrintable(QStringLiteral("%1 wake-ups in %2 ms").arg(wakeUps).arg(elapsed)));
    // About 20 commands fall due in the second. This lower bound keeps the test from passing
    // merely because the commands had stopped.
    QVERIFY(controller->pty.readAvailable().count('o') >= 15);
}

void TestRackMonitor::endSendsTheBurstOnceAndThenNothing()
{
    core->start();
    poll("60\r\n");
    QVERIFY(receiveFor(200).contains('o'));
    QSignalSpy finished(core.get(), &RackMonitor::finished);

    // The return value and the argument of finished() both give the number of bytes in the burst.
    QCOMPARE(core->end(), 1000);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 1000);
    QVERIFY(core->isFinished());
    QVERIFY(!core->polling() && !core->watching());
    QCOMPARE(core->fanCommands(), Fan::None);
    // Fan commands may still sit in front of the burst, so only the end is compared. The last 1000
    // bytes being 'z' also shows that nothing followed it.
    QVERIFY(receiveFor(300).endsWith(QByteArray(1000, 'z')));

    // Nothing goes out after the burst, whatever asks for it.
    core->start();
    core->sendFanCommand(true);
    core->watchdogExpired();
    // A second end() reports 0 bytes and emits no further finished().
    QCOMPARE(core->end(), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(receiveFor(300), QByteArray());
}

void TestRackMonitor::modelFollowsTheCore_data()
{
    // steps: a controller's report polled ("65"), a threshold typed into the model
    // ("threshold=abc"), the watchdog running out ("silence"), the line given up
    // ("suspend"), or the model ended ("end").
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QVariant>("temperature");
    QTest::addColumn<QVariant>("humidity");
    QTest::addColumn<Fan>("fan");
    QTest::addColumn<QString>("thresholdText");
    QTest::addColumn<QVariant>("threshold");
    QTest::addColumn<QStringList>("published"); // the model's signals, in order

    // An invalid QVariant is how the model publishes a value it does not have, so no number has to
    // be reserved for that.
    const QVariant none;
    QTest::newRow("nothing reported yet") << QStringList{} << false << none << none << Fan::None
                                          << "60" << QVariant(60) << QStringList{};
    // For one report the order is fixed: connection first, then the changed figure, then the fan,
    // and the sign of life last, when the other values are already up to date.
    QTest::newRow("a temperature at the threshold")
        << QStringList{"65"} << true << QVariant(65) << none << Fan::On << "60" << QVariant(60)
        << QStringList{"connected true", "temperature 65", "fan On", "life Temperature 65"};
    QTest::newRow("presence and humidity")
        << QStringList{"0", "140"} << true << none << QVariant(40) << Fan::None << "60"
        << QVariant(60)
        << QStringList{"connected true", "life Presence", "humidity 40", "life Humidity 40"};
    QTest::newRow("the same temperature twice is one change and two signs of life")
        << QStringList{"30", "30"} << true << QVariant(30) << none << Fan::Off << "60"
        << QVariant(60)
        << QStringList{"connected true", "temperature 30", "fan Off", "life Temperature 30",
                       "life Temperature 30"};
    // $1E is 30, so a reading of 30 switches the fan on. Under the default of 60 the same reading
    // would switch it off.
    QTest::newRow("a threshold typed into the model decides the fan")
        << QStringList{"threshold=$1E", "30"} << true << QVariant(30) << none << Fan::On << "$1E"
        << QVariant(30)
        << QStringList{"threshold $1E", "connected true", "temperature 30", "fan On",
                       "life Temperature 30"};
    QTest::newRow("a threshold that is no integer decides nothing")
        << QStringList{"threshold=abc", "65"} << true << QVariant(65) << none << Fan::None << "abc"
        << none
        << QStringList{"threshold abc", "connected true", "temperature 65", "life Temperature 65"};
    // Silence drops the connection before "lost" is signalled, and keeps the last temperature and
    // the fan decision.
    QTest::newRow("the controller silent")
        << QStringList{"25", "silence"} << false << QVariant(25) << none << Fan::Off << "60"
        << QVariant(60) << QStringList{"connected true",      "temperature 25",  "fan Off",
                                       "life Temperature 25", "connected false", "lost"};
    QTest::newRow("the line given up forgets the fan")
        << QStringList{"65", "suspend"} << true << QVariant(65) << none << Fan::None << "60"
        << QVariant(60)
        << QStringList{"connected true", "temperature 65", "fan On", "life Temperature 65",
                       "fan None"};
    // Unlike silence, ending gives no "lost", and unlike giving up the line it leaves the
    // published fan decision at On.
    QTest::newRow("ended through the model")
        << QStringList{"65", "end"} << false << QVariant(65) << none << Fan::On << "60"
        << QVariant(60)
        << QStringList{"connected true", "temperature 65", "fan On", "life Temperature 65",
                       "connected false"};
}

void TestRackMonitor::modelFollowsTheCore()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, connected);
    QFETCH(QVariant, temperature);
    QFETCH(QVariant, humidity);
    QFETCH(Fan, fan);
    QFETCH(QString, thresholdText);
    QFETCH(QVariant, threshold);
    QFETCH(QStringList, published);

    // The model works on the fixture's core by reference. Being local, it is gone before cleanup()
    // destroys that core.
    LocalRack rack(*core);
    QCOMPARE(rack.source(), RackModel::Source::OwnLine);
    QStringList seen;
    // Turns the enum value into its key, such as "On", so that the recorded text matches the
    // published column.
    const auto fanName = [](Fan value) {
        return QString::fromLatin1(QMetaEnum::fromType<Fan>().valueToKey(int(value)));
    };
    connect(&rack, &RackModel::connectedChanged, this, [&seen](bool on) {
        seen << (on ? QStringLiteral("connected true") : QStringLiteral("connected false"));
    });
    connect(&rack, &RackModel::controllerLost, this, [&seen] { seen << QStringLiteral("lost"); });
    connect(&rack, &RackModel::temperatureChanged, this,
            [&seen](int value) { seen << QStringLiteral("temperature %1").arg(value); });
    connect(&rack, &RackModel::humidityChanged, this,
            [&seen](int value) { seen << QStringLiteral("humidity %1").arg(value); });
    connect(&rack, &RackModel::fanChanged, this,
            [&seen, fanName](Fan value) { seen << QStringLiteral("fan ") + fanName(value); });
    connect(&rack, &RackModel::thresholdChanged, this,
            [&seen](const QString &text) { seen << QStringLiteral("threshold ") + text; });
    // A presence carries no figure worth recording, so its value is left out of the text.
    connect(&rack, &RackModel::signOfLife, this, [&seen](RackModel::Sign sign, int value) {
        switch (sign) {
        case RackModel::Sign::Temperature:
            seen << QStringLiteral("life Temperature %1").arg(value);
            break;
        case RackModel::Sign::Humidity:
            seen << QStringLiteral("life Humidity %1").arg(value);
            break;
        case RackModel::Sign::Presence:
            seen << QStringLiteral("life Presence");
            break;
        }
    });

    // Threshold and end go through the model, to show that it passes them on, while silence and
    // suspend are applied to the core directly, which also avoids waiting for the watchdog. Any
    // other step is taken as a report, so a misspelt keyword would be sent down the line.
    for (const QString &step : std::as_const(steps)) {
        if (step.startsWith(QLatin1String("threshold=")))
            rack.setThresholdText(step.mid(int(qstrlen("threshold="))));
        else if (step == QLatin1String("silence"))
            core->watchdogExpired();
        else if (step == QLatin1String("suspend"))
            core->suspendLine();
        else if (step == QLatin1String("end"))
            rack.end();
        else
            poll(step.toLatin1() + "\r\n");
    }

    // Comparing the whole list checks the order and also catches any extra or repeated signal.
    QCOMPARE(seen, published);
    // The published values, read as properties, and the core's own.
    QCOMPARE(rack.property("connected").toBool(), connected);
    QCOMPARE(rack.property("temperature"), temperature);
    QCOMPARE(rack.property("humidity"), humidity);
    QCOMPARE(rack.property("fan").value<Fan>(), fan);
    QCOMPARE(rack.property("thresholdText").toString(), thresholdText);
    QCOMPARE(rack.property("threshold"), threshold);
    QCOMPARE(rack.property("source").value<RackModel::Source>(), RackModel::Source::OwnLine);
    QCOMPARE(rack.connected(), core->connected());
    QCOMPARE(rack.temperature(), core->state().temperature);
    QCOMPARE(rack.humidity(), core->state().humidity);
    QCOMPARE(rack.fan(), core->fan());
    QCOMPARE(rack.thresholdText(), core->thresholdText());
    QCOMPARE(rack.threshold(), core->state().threshold);
    // Ending the model must finish the core too, and no other step may do so.
    QCOMPARE(core->isFinished(), steps.contains(QStringLiteral("end")));
}

// Runs the tests under a QCoreApplication, which gives timers and an event loop without needing a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestRackMonitor)

#include "tst_rack_monitor.moc"
