#include "gui/Application.h"
#include "monitor/Solvek.h"
#include "support/Controller.h"

#include <QThread>
#include <QTimer>
#include <QtTest>
#include <csignal>

// How the program ends. Each test runs in a process of its own: the application ends once.
class TestEnding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingRunsAfterTheCloseBurst();
    void signalDuringTheCloseAsksToEndNow();
};

void TestEnding::nothingRunsAfterTheCloseBurst()
{
    Controller controller;
    auto &application = *gui::application();
    TForm1 *main = nullptr;
    application.createForm(main);

    // The watchdog falls due, then a fan command just after it, and both are overdue when the
    // event loop gets back to them: the fan command comes in the same pass as the close.
    QTimer::singleShot(0, main, [main] {
        main->Button4Click(main->Button4);
        main->Timer7->setEnabled(false);
        main->Timer1->setEnabled(false);
        main->Timer1->setInterval(100);
        main->Timer1->setEnabled(true);
        QThread::msleep(60);
        main->Timer2->setEnabled(true);
        QThread::msleep(200);
    });
    QCOMPARE(application.run(), 0);

    QByteArray received;
    for (QByteArray more = controller.pty.readFor(500); !more.isEmpty();
         more = controller.pty.readFor(500))
        received += more;
    QCOMPARE(received.count('z'), 1000);
    QVERIFY2(received.endsWith(QByteArray(1000, 'z')), received.right(1010).constData());
}

void TestEnding::signalDuringTheCloseAsksToEndNow()
{
    Controller controller;
    auto &application = *gui::application();
    TForm1 *main = nullptr;
    application.createForm(main);

    bool before = true;
    bool during = false;
    main->OnClose = [&](QObject *) {
        before = application.endRequested();
        std::raise(SIGTERM);
        during = application.endRequested();
    };
    QVERIFY(!application.endRequested());
    main->close();
    QVERIFY(!before);
    QVERIFY(during);
    QVERIFY(application.terminated());
}

int main(int argc, char *argv[])
{
    gui::Application application(argc, argv);
    TestEnding test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ending.moc"
