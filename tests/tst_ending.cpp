#include "gui/Application.h"
#include "monitor/Ending.h"
#include "monitor/Solvek.h"
#include "support/CapturedStderr.h"
#include "support/Controller.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <csignal>

namespace {

// Everything the controller has received until a second passes without more.
QByteArray receiveAll(Controller &controller)
{
    QByteArray received;
    for (QByteArray more = controller.pty.readFor(1000); !more.isEmpty();
         more = controller.pty.readFor(1000))
        received += more;
    return received;
}

int visibleBoxes()
{
    int count = 0;
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(widget) && widget->isVisible())
            ++count;
    }
    return count;
}

// Raises SIGTERM and SIGINT as the window begins to close: signals that follow the first
// while the burst goes out.
class MoreSignalsAtClose : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            std::raise(SIGTERM);
            std::raise(SIGINT);
        }
        return false;
    }
};

} // namespace

// How the program ends. Each test runs in a process of its own: the application ends once.
class TestEnding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingRunsAfterTheCloseBurst();
    void signalsDuringAFlowingBurstChangeNothing();
    void signalBehindTheBurstsBoxEndsNow();
    void signalBehindTheStartBoxEndsWithoutAnotherBox();
};

void TestEnding::nothingRunsAfterTheCloseBurst()
{
    Controller controller;
    auto &application = *gui::application();
    TForm1 *main = nullptr;
    application.createForm(main);

    // The watchdog falls due, then a fan command just after it, and both are overdue when the
    // event loop gets back to them: the fan command comes in the same pass as the close. The
    // poll waits a minute, so only the one below is made.
    monitor::RackMonitor &core = main->core();
    core.setIntervalsForTesting({150, 60000, 100});
    QTimer::singleShot(0, main, [main, &core, &controller] {
        main->Button4Click(main->Button4);
        // A temperature over the threshold: the watchdog 100 ms from now, the fan-on command
        // 150 ms from now.
        controller.pty.write("70\r\n");
        for (int waited = 0; waited < 100 && core.port().inCount() < 4; ++waited)
            QThread::msleep(10);
        core.poll();
        QThread::msleep(200);
    });
    QCOMPARE(application.run(), 0);

    const QByteArray received = receiveAll(controller);
    QCOMPARE(received.count('z'), 1000);
    QVERIFY2(received.endsWith(QByteArray(1000, 'z')), received.right(1010).constData());
}

void TestEnding::signalsDuringAFlowingBurstChangeNothing()
{
    // A logout sends SIGHUP and then SIGTERM; more may follow while the burst goes out.
    Controller controller;
    auto &application = *gui::application();
    TForm1 *main = nullptr;
    application.createForm(main);
    monitor::Ending ending(main->core());
    MoreSignalsAtClose moreSignals;
    main->installEventFilter(&moreSignals);
    // Once the burst is out, a signal is no reason to die either.
    connect(&main->core(), &monitor::RackMonitor::finished, this, [] { std::raise(SIGTERM); });

    CapturedStderr errors;
    QTimer::singleShot(0, main, [main] {
        main->Button4Click(main->Button4);
        std::raise(SIGHUP);
    });
    QCOMPARE(application.run(), 0);

    const QByteArray received = receiveAll(controller);
    QCOMPARE(received.count('z'), 1000);
    QVERIFY2(received.endsWith(QByteArray(1000, 'z')), received.right(1010).constData());
    // One line, for the first signal only.
    const QByteArray said = errors.text();
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.endsWith(": SIGHUP: closing the window\n"), said.constData());
}

void TestEnding::signalBehindTheBurstsBoxEndsNow()
{
    qputenv("COM1_DEVICE", "/nonexistent/tty");
    auto &application = *gui::application();
    TForm1 *main = nullptr;
    application.createForm(main);
    monitor::Ending ending(main->core());

    // Closed by its user, the window's burst waits behind the open error; a signal ends it.
    int boxesWhenSignalled = -1;
    QElapsedTimer sinceSignal;
    QTimer::singleShot(0, main, [main] { main->close(); });
    QTimer::singleShot(500, this, [&] {
        boxesWhenSignalled = visibleBoxes();
        sinceSignal.start();
        std::raise(SIGTERM);
    });
    CapturedStderr errors;
    QCOMPARE(application.run(), 0);
    QCOMPARE(boxesWhenSignalled, 1);
    QVERIFY2(sinceSignal.elapsed() < 3000, qPrintable(QString::number(sinceSignal.elapsed())));
    QVERIFY2(errors.text().contains("SIGTERM: ending now"), errors.text().constData());
}

void TestEnding::signalBehindTheStartBoxEndsWithoutAnotherBox()
{
    qputenv("COM1_DEVICE", "/nonexistent/tty");
    auto &application = *gui::application();
    TForm1 *main = nullptr;
    application.createForm(main);
    monitor::Ending ending(main->core());

    // "start" waits behind the open error; the signal's burst is tried once, with no box.
    int mostBoxes = 0;
    QTimer boxCounter;
    connect(&boxCounter, &QTimer::timeout, this,
            [&mostBoxes] { mostBoxes = std::max(mostBoxes, visibleBoxes()); });
    boxCounter.start(20);
    QElapsedTimer sinceSignal;
    QTimer::singleShot(0, main, [main] { main->Button4Click(main->Button4); });
    QTimer::singleShot(500, this, [&sinceSignal] {
        sinceSignal.start();
        std::raise(SIGTERM);
    });
    CapturedStderr errors;
    QCOMPARE(application.run(), 0);
    QCOMPARE(mostBoxes, 1);
    QVERIFY2(sinceSignal.elapsed() < 3000, qPrintable(QString::number(sinceSignal.elapsed())));
    QVERIFY(main->core().isFinished());
    QVERIFY2(errors.text().contains("SIGTERM: closing the window"), errors.text().constData());
}

int main(int argc, char *argv[])
{
    gui::Application application(argc, argv);
    TestEnding test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ending.moc"
