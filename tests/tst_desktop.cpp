/*
 * Checks the desktop notifications and the tray icon by changing a scripted rack and looking at
 * what comes out. The notifier's calls travel over a private D-Bus daemon, started once for the
 * suite, to a recorder on a second thread; the tray's state, tool tip and menu are read directly.
 * Before each data row a new recorder and client connection are made, the recorder first, and
 * afterwards they go in the reverse order. A test typically builds the rack, window and service
 * before the notifier or tray that refers to them, then drives the rack and compares.
 */
#include "desktop/NotificationService.h"
#include "desktop/RackNotifier.h"
#include "desktop/RackTray.h"
#include "desktop/TrayPicture.h"
#include "support/CapturedStderr.h"
#include "support/NotificationRecorder.h"

#include <QCloseEvent>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <QtTest>
#include <memory>

using monitor::Fan;
using monitor::RackModel;
using Source = RackModel::Source;
using testsupport::NotificationRecorder;

namespace {

// A rack driven by the test, standing in for the monitor core or the service.
class ScriptedRack : public RackModel
{
public:
    using RackModel::RackModel;

    void start() override {}
    void end() override { ++ended; }
    bool connected() const override { return m_connected; }
    std::optional<int> temperature() const override { return m_temperature; }
    std::optional<int> humidity() const override { return m_humidity; }
    Fan fan() const override { return m_fan; }
    QString thresholdText() const override
    {
        return m_threshold ? QString::number(*m_threshold) : QString();
    }
    std::optional<int> threshold() const override { return m_threshold; }
    Source source() const override { return m_source; }
    void setThresholdText(const QString &) override {}

    // Here as in the other setters the value is stored before the signal goes out, so a slot that
    // reads the getter back sees the new state. The signal is sent even when the value has not
    // changed.
    void connect(bool connected)
    {
        m_connected = connected;
        Q_EMIT connectedChanged(connected);
    }
    // Differs from connect(false) by the second signal. The link is already reported down when
    // controllerLost arrives, so a listener to that signal finds connected() false.
    void loseController()
    {
        m_connected = false;
        Q_EMIT connectedChanged(false);
        Q_EMIT controllerLost();
    }
    // Both values are stored before either signal, so a slot on temperatureChanged that also reads
    // humidity() gets the pair that belongs together.
    void report(int celsius, int percent)
    {
        m_temperature = celsius;
        m_humidity = percent;
        Q_EMIT temperatureChanged(celsius);
        Q_EMIT humidityChanged(percent);
    }
    void switchFan(Fan fan)
    {
        m_fan = fan;
        Q_EMIT fanChanged(fan);
    }
    void setSource(Source source)
    {
        m_source = source;
        Q_EMIT sourceChanged(source);
    }
    // The signal carries the text and threshold() the number, and thresholdText() is made from the
    // same value: 30 gives "30" in both places. With no threshold set the text is a null string.
    void setThreshold(int value)
    {
        m_threshold = value;
        Q_EMIT thresholdChanged(QString::number(value));
    }

    int ended = 0;

private:
    // A new rack is disconnected and has no readings, no fan decision and no threshold. The tool
    // tip test relies on this for its first checks.
    bool m_connected = false;
    std::optional<int> m_temperature;
    std::optional<int> m_humidity;
    Fan m_fan = Fan::None;
    std::optional<int> m_threshold;
    Source m_source = Source::OwnLine;
};

// The recording notification service on a thread of its own, so that a call the monitor
// blocks on is answered.
class RecorderThread : public QThread
{
public:
    explicit RecorderThread(QString address)
        : m_address(std::move(address))
    {}
    // Ends exec() and waits for run() to finish its clean-up. The wait must come before the
    // members are destroyed, because run() still uses the address on its way out.
    ~RecorderThread() override
    {
        quit();
        wait();
    }

    // Returns only after run() has made the recorder and settled m_serving, so recorder() may be
    // used from here on. The semaphore also orders the two threads' access to those plain members.
    // False means that the bus could not be reached or the recorder could not serve.
    bool begin()
    {
        start();
        m_ready.acquire();
        return m_serving;
    }
    // Valid only after begin() has returned; before that the pointer is still null.
    NotificationRecorder &recorder() { return *m_recorder; }

protected:
    // The connection and the recorder are made here and not in the constructor, so that they
    // belong to this thread and its event loop answers while the test thread is blocked.
    void run() override
    {
        const QString name = QStringLiteral("recorder");
        {
            QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
            m_recorder = std::make_unique<NotificationRecorder>(bus);
            // serve() is tried only on a live connection. The result must be written before the
            // release below, since begin() reads it straight after.
            m_serving = bus.isConnected() && m_recorder->serve();
            // Released on failure too, or begin() would wait for ever.
            m_ready.release();
            exec();
            // Gives the name up before the thread ends, so that the next recorder can claim it,
            // and so that a test which drops the recorder really has a bus with no notification
            // service.
            bus.unregisterService(NotificationRecorder::serviceName);
            bus.unregisterObject(NotificationRecorder::objectPath);
        }
        QDBusConnection::disconnectFromBus(name);
    }

private:
    const QString m_address;
    std::unique_ptr<NotificationRecorder> m_recorder;
    QSemaphore m_ready;
    bool m_serving = false;
};

// A window that counts the closes that reached it.
class CountingWindow : public QWidget
{
public:
    int closes = 0;

protected:
    // A close that an event filter takes away never gets here and is not counted. That is how the
    // tests tell a window hidden to the tray from one that was closed.
    void closeEvent(QCloseEvent *event) override
    {
        ++closes;
        event->accept();
    }
};

// Pixels of the picture that are mostly red, mid grey, and near white.
struct Colours
{
    int red = 0;
    int grey = 0;
    int white = 0;
};

// Puts a pixel in one group at most. For example (220, 40, 40) is red, (150, 150, 150) grey and
// (240, 240, 240) white, while (200, 200, 200) lies between the last two and counts for neither.
Colours coloursOf(const QImage &image)
{
    Colours colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Leaves out the half-transparent pixels of smoothed edges, whose colour says little
            // about the fill.
            if (pixel.alpha() < 250)
                continue;
            if (pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80)
                ++colours.red;
            else if (qAbs(pixel.red() - pixel.green()) < 8 &&
                     qAbs(pixel.green() - pixel.blue()) < 8 && pixel.red() > 120 &&
                     pixel.red() < 190)
                ++colours.grey;
            else if (pixel.red() > 235 && pixel.green() > 235 && pixel.blue() > 235)
                ++colours.white;
        }
    }
    return colours;
}

} // namespace

// Qt Test runs the private slots in the order of declaration, with init() and cleanup() around
// every data row, not just around every test. A slot ending in _data supplies the rows for the
// test of the same name.
class TestDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void fanAlertAndItsAllClearShareOneNotification();
    void alertsOfAKindComeAtMostOncePerInterval_data();
    void alertsOfAKindComeAtMostOncePerInterval();
    void controllerSilenceOnOwnLineIsOutBeforeTheWindowCloses();
    void attachedEventsReplaceTheirAlerts_data();
    void attachedEventsReplaceTheirAlerts();
    void clickBringsUpTheWindow();
    void missingServiceIsOneLineAndTheMonitorGoesOn();

    void iconColourFollowsTheRack_data();
    void iconColourFollowsTheRack();
    void iconIsDrawnAtEverySizeItServes();
    void toolTipNamesTheRackAndItsFigures();
    void menuActions();
    void closeHidesToTrayOnlyWhenAttached_data();
    void closeHidesToTrayOnlyWhenAttached();
    void trayThatGoesGivesTheWindowBack();

private:
    std::vector<NotificationRecorder::Call> waitForCalls(std::size_t count);
    void expectNoMoreCalls(std::size_t count, int ms);

    // Holds the bus socket. It is declared before m_bus so that it is destroyed after it.
    QTemporaryDir m_folder;
    QProcess m_bus;
    QString m_address;
    std::unique_ptr<RecorderThread> m_server;
    std::unique_ptr<QDBusConnection> m_client;
    // Numbers the client connections. Qt hands back the existing connection when a name is already
    // in use, so each row needs a name of its own.
    int m_clients = 0;
};

void TestDesktop::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // A session bus of the suite's own, with none of the machine's services.
    m_bus.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=" RACK_SESSION_BUS_CONF), QStringLiteral("--nofork"),
         QStringLiteral("--print-address=1"),
         QStringLiteral("--address=unix:path=") + m_folder.filePath(QStringLiteral("bus"))});
    QVERIFY2(m_bus.waitForStarted(), "dbus-daemon did not start");
    // The daemon prints its address on standard output, descriptor 1. Waiting for a whole line
    // keeps a half-written address from being read.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 5000);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TestDesktop::cleanupTestCase()
{
    m_bus.terminate();
    // Waits for the daemon to exit, as destroying a QProcess that still runs would kill it with a
    // warning.
    m_bus.waitForFinished();
}

void TestDesktop::init()
{
    // A fresh service and client for each test, so that no id or held alert carries over.
    m_server = std::make_unique<RecorderThread>(m_address);
    QVERIFY(m_server->begin());
    const QString name = QStringLiteral("client%1").arg(++m_clients);
    m_client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, name));
    QVERIFY(m_client->isConnected());
}

// The name is copied first because it is needed after the handle is gone. The client leaves before
// the server, so the recorder is still there while the client's connection closes.
void TestDesktop::cleanup()
{
    const QString name = m_client->name();
    m_client.reset();
    QDBusConnection::disconnectFromBus(name);
    m_server.reset();
}

// Waits up to five seconds while running the test thread's event loop, so timers and replies on
// the notifier's side are handled. On a time-out it returns what there is, and the caller must
// check the size. WAIT_FOR_CALLS does that as a macro, because QVERIFY2 has to return from the
// test itself.
std::vector<NotificationRecorder::Call> TestDesktop::waitForCalls(std::size_t count)
{
    (void)QTest::qWaitFor([&] { return m_server->recorder().calls().size() >= count; }, 5000);
    return m_server->recorder().calls();
}

// calls = the Notify calls so far, once there are at least count of them.
#define WAIT_FOR_CALLS(calls, count)                                                               \
    calls = waitForCalls(count);                                                                   \
    QVERIFY2(calls.size() >= std::size_t(count), "too few Notify calls")

// Always waits the full time, since the absence of a call cannot be polled for. A mismatch marks
// the test as failed but returns only from this helper, so the caller goes on.
void TestDesktop::expectNoMoreCalls(std::size_t count, int ms)
{
    QTest::qWait(ms);
    QCOMPARE(m_server->recorder().calls().size(), count);
}

void TestDesktop::fanAlertAndItsAllClearShareOneNotification()
{
    ScriptedRack rack;
    QWidget window;
    desktop::NotificationService service(*m_client);
    desktop::RackNotifier notifier(rack, window, service, QStringLiteral("desk1"));
    rack.connect(true);
    rack.setThreshold(30);
    rack.report(29, 40);
    rack.switchFan(Fan::Off);
    // An all-clear with no alert before it says nothing.
    expectNoMoreCalls(0, 200);

    // The reading is set before the fan, so that the alert made on the switch can quote 31 against
    // the threshold of 30.
    rack.report(31, 40);
    rack.switchFan(Fan::On);
    std::vector<NotificationRecorder::Call> calls;
    WAIT_FOR_CALLS(calls, 1);
    // Zero stands for a new notification; any other value is the id of the one to be replaced.
    QCOMPARE(calls[0].replaces, 0u);
    QCOMPARE(calls[0].urgency, 1);
    QCOMPARE(calls[0].summary, QStringLiteral("Rack desk1: the fan is on"));
    QVERIFY2(calls[0].body.contains(QStringLiteral("31 °C")) &&
                 calls[0].body.contains(QStringLiteral("30 °C")),
             qPrintable(calls[0].body));
    QVERIFY(calls[0].actions.contains(QStringLiteral("default")));

    // The controller's silence takes the fan's decision away: that is no all-clear.
    rack.switchFan(Fan::None);
    rack.report(29, 40);
    rack.switchFan(Fan::Off);
    WAIT_FOR_CALLS(calls, 2);
    // On, None, Off gave just one further call. It takes over the first alert's id, so the desktop
    // shows one notification that changes and not two.
    QCOMPARE(calls[1].replaces, calls[0].id);
    QCOMPARE(calls[1].id, calls[0].id);
    QVERIFY2(calls[1].summary.contains(QStringLiteral("desk1")) &&
                 calls[1].body.contains(QStringLiteral("29 °C")),
             qPrintable(calls[1].summary + calls[1].body));
    // Confirms that the passage through Fan::None produced no call of its own.
    expectNoMoreCalls(2, 100);
}

void TestDesktop::alertsOfAKindComeAtMostOncePerInterval_data()
{
    QTest::addColumn<bool>("coolsAgain");
    QTest::addColumn<int>("expected");
    // On, off, on within the interval: the second alert waits for the interval's end.
    QTest::newRow("still hot at the interval's end") << false << 3;
    // On, off, on, off: the held alert is dropped, and the all-clear already shown stays.
    QTest::newRow("cooled before it") << true << 2;
}

// The expected column counts the fan's calls alone; the controller alert adds one. Still hot:
// alert, all-clear, controller, held alert, so 3 + 1 = 4. Cooled: alert, all-clear, controller, so
// 2 + 1 = 3.
void TestDesktop::alertsOfAKindComeAtMostOncePerInterval()
{
    QFETCH(bool, coolsAgain);
    QFETCH(int, expected);
    const std::chrono::milliseconds interval(600);
    ScriptedRack rack;
    QWidget window;
    desktop::NotificationService service(*m_client);
    desktop::RackNotifier notifier(rack, window, service, QStringLiteral("desk1"), interval);
    rack.connect(true);
    rack.setThreshold(30);
    QElapsedTimer clock;
    // Started before the first alert, so the time measured at the held alert can only be longer
    // than the gap between the two.
    clock.start();
    rack.report(30, 40);
    rack.switchFan(Fan::On);
    rack.report(28, 40);
    rack.switchFan(Fan::Off);
    // Both calls of the first round must be in before the second starts, so that the controller's
    // alert can be picked out as calls[2].
    QVERIFY(waitForCalls(2).size() >= 2);
    rack.report(30, 40);
    rack.switchFan(Fan::On);
    if (coolsAgain) {
        rack.report(28, 40);
        rack.switchFan(Fan::Off);
    }
    // The fan's alerts do not hold back another kind's.
    rack.loseController();
    std::vector<NotificationRecorder::Call> calls;
    WAIT_FOR_CALLS(calls, 3);
    QCOMPARE(calls[2].urgency, 2);
    if (!coolsAgain) {
        WAIT_FOR_CALLS(calls, 4);
        // With 600 ms the held alert must not come before 580 ms; the 20 ms allow for a timer that
        // fires slightly early.
        QVERIFY2(clock.elapsed() >= interval.count() - 20,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(calls[3].summary, QStringLiteral("Rack desk1: the fan is on"));
        // The held alert reuses the id of the first, although an all-clear has been shown under it
        // in between.
        QCOMPARE(calls[3].replaces, calls[0].id);
    }
    // Waits 800 ms, longer than the interval, so that a held alert which was not dropped would
    // have time to appear.
    expectNoMoreCalls(std::size_t(expected) + 1, int(interval.count()) + 200);
}

void TestDesktop::controllerSilenceOnOwnLineIsOutBeforeTheWindowCloses()
{
    ScriptedRack rack;
    QWidget window;
    desktop::NotificationService service(*m_client);
    desktop::RackNotifier notifier(rack, window, service, QStringLiteral("desk1"));
    rack.connect(true);
    rack.report(29, 40);
    rack.switchFan(Fan::On);
    // The window closes right after the signal, and the program ends with no event loop
    // between: the service has the notification when the signal returns.
    rack.loseController();
    // Read at once and not through waitForCalls(), which would run the event loop and hide a
    // notification that was still only queued.
    const auto calls = m_server->recorder().calls();
    QVERIFY(!calls.empty());
    // The fan's alert was raised earlier, so the controller's is the last one recorded.
    const auto &silent = calls.back();
    QCOMPARE(silent.summary, QStringLiteral("Rack desk1: the controller stopped answering"));
    QCOMPARE(silent.urgency, 2);
    QVERIFY2(silent.body.contains(QStringLiteral("the monitor has closed")),
             qPrintable(silent.body));
    // Its own notification, not the fan's.
    QCOMPARE(silent.replaces, 0u);
}

void TestDesktop::attachedEventsReplaceTheirAlerts_data()
{
    QTest::addColumn<bool>("serviceGoes");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<QString>("allClear");
    QTest::newRow("service") << true << QStringLiteral("Rack desk1: the service has gone")
                             << QStringLiteral("Rack desk1: the service is back");
    QTest::newRow("controller") << false
                                << QStringLiteral("Rack desk1: the controller stopped answering")
                                << QStringLiteral("Rack desk1: the controller answers again");
}

void TestDesktop::attachedEventsReplaceTheirAlerts()
{
    QFETCH(bool, serviceGoes);
    QFETCH(QString, alert);
    QFETCH(QString, allClear);
    ScriptedRack rack;
    // Set before the notifier exists, so that it starts out attached and sees no change of source.
    rack.setSource(Source::Attached);
    QWidget window;
    desktop::NotificationService service(*m_client);
    desktop::RackNotifier notifier(rack, window, service, QStringLiteral("desk1"));
    rack.connect(true);
    if (serviceGoes) {
        rack.setSource(Source::ServiceGone);
        // The controller is out of sight with the service: no second alert for that.
        rack.loseController();
    } else {
        rack.loseController();
    }
    std::vector<NotificationRecorder::Call> calls;
    WAIT_FOR_CALLS(calls, 1);
    QCOMPARE(calls[0].summary, alert);
    QCOMPARE(calls[0].urgency, 2);
    // Only on the window's own line does silence close the monitor, so an attached alert must not
    // say that it has closed.
    QVERIFY2(!calls[0].body.contains(QStringLiteral("closed")), qPrintable(calls[0].body));
    // Undoes the event by the way it came. In the service row the rack stays disconnected, and the
    // return of the service alone has to bring the all-clear.
    if (serviceGoes)
        rack.setSource(Source::Attached);
    else
        rack.connect(true);
    WAIT_FOR_CALLS(calls, 2);
    QCOMPARE(calls[1].summary, allClear);
    QCOMPARE(calls[1].replaces, calls[0].id);
    expectNoMoreCalls(2, 150);
}

void TestDesktop::clickBringsUpTheWindow()
{
    ScriptedRack rack;
    rack.setSource(Source::Attached);
    QWidget window;
    window.resize(200, 100);
    // Shown once and then hidden, so that the later checks start from a window that has been on
    // screen and is known to be invisible.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.hide();
    desktop::NotificationService service(*m_client);
    desktop::RackNotifier notifier(rack, window, service, QStringLiteral("desk1"));
    rack.connect(true);
    rack.setSource(Source::ServiceGone);
    std::vector<NotificationRecorder::Call> calls;
    WAIT_FOR_CALLS(calls, 1);
    QVERIFY(!window.isVisible());
    // A click on an id that is not ours changes nothing.
    m_server->recorder().click(calls[0].id + 100);
    // A fixed wait, as nothing is expected to happen that could be waited for.
    QTest::qWait(150);
    QVERIFY(!window.isVisible());
    m_server->recorder().click(calls[0].id);
    // The click comes back over the bus from the recorder's thread, so the window appears only
    // after the event loop has run.
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 5000);
}

void TestDesktop::missingServiceIsOneLineAndTheMonitorGoesOn()
{
    m_server.reset(); // nobody serves notifications on the bus now
    ScriptedRack rack;
    QWidget window;
    CapturedStderr stderrText;
    {
        // The inner block destroys the notifier and the service before the text is read, so that
        // anything they print on the way out is counted as well.
        desktop::NotificationService service(*m_client);
        desktop::RackNotifier notifier(rack, window, service, QStringLiteral("desk1"));
        rack.connect(true);
        rack.switchFan(Fan::On);
        rack.switchFan(Fan::Off);
        rack.setSource(Source::Attached);
        rack.setSource(Source::ServiceGone);
        // Gives failed calls time to be answered. Several events above would each have notified,
        // yet the single newline below allows one message for them all.
        QTest::qWait(500);
    }
    const QByteArray text = stderrText.text();
    QCOMPARE(text.count('\n'), 1);
    QVERIFY2(text.contains("no desktop notifications"), text.constData());
    m_server = std::make_unique<RecorderThread>(m_address); // for cleanup()
    QVERIFY(m_server->begin());
}

void TestDesktop::iconColourFollowsTheRack_data()
{
    QTest::addColumn<int>("stateNumber");
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("scale");
    // Two sizes, two scales and three states make twelve rows, with tags such as "fan on, 16 px at
    // 2". The state travels as an int, which a test column takes without registering the enum.
    for (const int size : {16, 22}) {
        for (const qreal scale : {1.0, 2.0}) {
            const QByteArray at = QByteArray::number(size) + " px at " + QByteArray::number(scale);
            QTest::newRow("fan off, " + at) << int(desktop::TrayState::Normal) << size << scale;
            QTest::newRow("fan on, " + at) << int(desktop::TrayState::FanOn) << size << scale;
            QTest::newRow("silent, " + at) << int(desktop::TrayState::Silent) << size << scale;
        }
    }
}

void TestDesktop::iconColourFollowsTheRack()
{
    QFETCH(int, stateNumber);
    QFETCH(int, size);
    QFETCH(qreal, scale);
    const auto state = desktop::TrayState(stateNumber);
    const QPixmap pixmap = desktop::trayPixmap(QStringLiteral("31"), state, size, scale);
    // The size is in logical pixels: 16 at scale 2 must give a pixmap 32 pixels wide that reports
    // a ratio of 2.
    QCOMPARE(pixmap.width(), qRound(size * scale));
    QCOMPARE(pixmap.devicePixelRatio(), scale);
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    const Colours colours = coloursOf(image);
    // The figure's fill covers a good part of the square; the outline keeps it apart from
    // any panel, and the corners stay clear.
    const int area = image.width() * image.height();
    // Picks the count of the one colour that belongs to the state: red for fan on, grey for
    // silent, white otherwise.
    const int fill = state == desktop::TrayState::FanOn    ? colours.red
                     : state == desktop::TrayState::Silent ? colours.grey
                                                           : colours.white;
    // More than a twelfth of the square must be filled. At 16 by 16 the area is 256, so 22 pixels
    // pass (264) and 21 do not (252).
    QVERIFY2(fill * 12 > area, qPrintable(QStringLiteral("%1 of %2").arg(fill).arg(area)));
    if (state != desktop::TrayState::FanOn)
        QCOMPARE(colours.red, 0);
    int dark = 0;
    // Each comparison adds 0 or 1. A pixel counts as outline when it is both dark and nearly
    // opaque, since a clear pixel may also read as black.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 60 && qAlpha(image.pixel(x, y)) > 200;
    // More than a twentieth of the square: of 256 pixels, 13 pass (260) and 12 do not (240).
    QVERIFY2(dark * 20 > area, qPrintable(QStringLiteral("outline %1 of %2").arg(dark).arg(area)));
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

void TestDesktop::iconIsDrawnAtEverySizeItServes()
{
    // Sharp at scale two: the icon holds each size's own pixels rather than scaling one.
    const QIcon icon = desktop::trayIcon(QStringLiteral("31"), desktop::TrayState::FanOn);
    const QList<QSize> sizes = icon.availableSizes();
    // The sizes 16 and 22, and their doubles for scale two.
    for (const int pixels : {16, 22, 32, 44})
        QVERIFY2(sizes.contains(QSize(pixels, pixels)), qPrintable(QString::number(pixels)));
    // Three figures, as a hot rack or a wrong reading has, still fit: the outline is not cut
    // at the edges (where it would be solid).
    const QImage wide =
        desktop::trayPixmap(QStringLiteral("105"), desktop::TrayState::FanOn, 16, 1).toImage();
    // Only the left and right columns are checked, as a third figure makes the text wider and not
    // taller.
    for (int y = 0; y < 16; ++y) {
        QVERIFY2(qAlpha(wide.pixel(0, y)) < 160, qPrintable(QString::number(y)));
        QVERIFY2(qAlpha(wide.pixel(15, y)) < 160, qPrintable(QString::number(y)));
    }
}

void TestDesktop::toolTipNamesTheRackAndItsFigures()
{
    ScriptedRack rack;
    QWidget window;
    desktop::RackTray tray(rack, window, QStringLiteral("desk1"), {});
    // Built on a disconnected rack without a reading, the tray starts silent and shows dashes in
    // place of a number.
    QCOMPARE(tray.state(), desktop::TrayState::Silent);
    QCOMPARE(tray.figure(), QStringLiteral("--"));
    rack.connect(true);
    rack.setThreshold(30);
    rack.report(31, 43);
    rack.switchFan(Fan::On);
    QCOMPARE(tray.state(), desktop::TrayState::FanOn);
    QCOMPARE(tray.figure(), QStringLiteral("31"));
    const QString tip = tray.icon().toolTip();
    for (const char *part : {"desk1", "31 °C", "43 %", "Fan on", "threshold 30 °C"})
        QVERIFY2(tip.contains(QString::fromUtf8(part)), qPrintable(tip));
    rack.switchFan(Fan::Off);
    QCOMPARE(tray.state(), desktop::TrayState::Normal);
    QVERIFY(tray.icon().toolTip().contains(QStringLiteral("Fan off")));
    rack.loseController();
    QCOMPARE(tray.state(), desktop::TrayState::Silent);
    QCOMPARE(tray.figure(), QStringLiteral("31")); // the last one, greyed
    QVERIFY(tray.icon().toolTip().contains(QStringLiteral("silent")));
    rack.connect(true);
    rack.setSource(Source::Attached);
    // The fan is still Off from before the silence, so reconnecting leads to Normal and not to
    // FanOn.
    QCOMPARE(tray.state(), desktop::TrayState::Normal);
    rack.setSource(Source::ServiceGone);
    // The rack still says it is connected here; the loss of the service outweighs that.
    QCOMPARE(tray.state(), desktop::TrayState::Silent);
    QVERIFY(tray.icon().toolTip().contains(QStringLiteral("service has gone")));
}

void TestDesktop::menuActions()
{
    ScriptedRack rack;
    CountingWindow window;
    int histories = 0;
    int abouts = 0;
    desktop::RackTray tray(rack, window, QStringLiteral("desk1"),
                           {[&histories] { ++histories; }, [&abouts] { ++abouts; }});
    QStringList texts;
    // Separators are actions too and are skipped, so the comparison fixes the entries and their
    // order but not the grouping.
    for (const QAction *action : tray.menu().actions())
        if (!action->isSeparator())
            texts << action->text();
    QCOMPARE(texts, (QStringList{QStringLiteral("Show window"), QStringLiteral("History…"),
                                 QStringLiteral("About…"), QStringLiteral("Quit")}));
    window.showMinimized();
    QTRY_VERIFY(window.isVisible());
    tray.showWindowAction()->trigger();
    // A minimized window still counts as visible in Qt, so isVisible() alone would not show that
    // the action restored it.
    QTRY_VERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
    tray.historyAction()->trigger();
    tray.aboutAction()->trigger();
    QCOMPARE(histories, 1);
    QCOMPARE(abouts, 1);
    // Showing the window, the history and the about entry must not have closed anything before
    // Quit is tried.
    QCOMPARE(window.closes, 0);
    // On the window's own line, Quit is the close that ends the program.
    tray.quitAction()->trigger();
    QCOMPARE(window.closes, 1);
    QVERIFY(!window.isVisible());
}

void TestDesktop::closeHidesToTrayOnlyWhenAttached_data()
{
    QTest::addColumn<int>("sourceNumber");
    QTest::addColumn<bool>("hides");
    QTest::newRow("own line") << int(Source::OwnLine) << false;
    QTest::newRow("attached") << int(Source::Attached) << true;
    QTest::newRow("service gone") << int(Source::ServiceGone) << true;
}

void TestDesktop::closeHidesToTrayOnlyWhenAttached()
{
    QFETCH(int, sourceNumber);
    QFETCH(bool, hides);
    ScriptedRack rack;
    rack.setSource(Source(sourceNumber));
    CountingWindow window;
    window.resize(200, 100);
    desktop::RackTray tray(rack, window, QStringLiteral("desk1"), {});
    // Offscreen there is no tray to show the icon in: one stands in for it.
    tray.setTrayAvailable([] { return true; });
    tray.icon().show();
    QVERIFY(tray.icon().isVisible());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The close box: the desktop closes the window's native window, which reaches the
    // widget as a close from outside (a spontaneous one).
    QCloseEvent closeBox;
    // windowHandle() is null until the native window exists, so the window has to be shown before
    // this.
    QCoreApplication::sendEvent(window.windowHandle(), &closeBox);
    // The window disappears in both cases; only the count tells hiding, which never reaches
    // closeEvent(), from a real close.
    QCOMPARE(window.closes, hides ? 0 : 1);
    QVERIFY(!window.isVisible());
    if (!hides)
        return;
    // Shown again, and hidden again; then Quit closes it for good, hidden as it is.
    tray.showWindowAction()->trigger();
    QTRY_VERIFY(window.isVisible());
    QCoreApplication::sendEvent(window.windowHandle(), &closeBox);
    QVERIFY(!window.isVisible());
    tray.quitAction()->trigger();
    // The single close is the one from Quit: neither use of the close box has added to the count.
    QCOMPARE(window.closes, 1);
}

void TestDesktop::trayThatGoesGivesTheWindowBack()
{
    ScriptedRack rack;
    rack.setSource(Source::Attached);
    CountingWindow window;
    window.resize(200, 100);
    desktop::RackTray tray(rack, window, QStringLiteral("desk1"), {});
    bool trayThere = false;
    // Captured by reference, so that the test can make the tray come and go by changing the
    // variable.
    tray.setTrayAvailable([&trayThere] { return trayThere; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCloseEvent closeBox;
    // With no tray to come back from, the close box closes.
    QCoreApplication::sendEvent(window.windowHandle(), &closeBox);
    QCOMPARE(window.closes, 1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Hidden in a tray that then goes: the window is back within the tray watch's interval.
    trayThere = true;
    QCoreApplication::sendEvent(window.windowHandle(), &closeBox);
    QVERIFY(!window.isVisible());
    trayThere = false;
    // The tray's absence is noticed by a periodic check, so a full interval may pass first; twice
    // that leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 2 * desktop::RackTray::trayWatchMs);
    // Still the one close from the start of the test: going into the tray and coming back did not
    // close the window.
    QCOMPARE(window.closes, 1);
}

// Supplies main() with the application object that the widgets, pixmaps and tray icon need.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
