/*
 * Drives the real main window with a history attached to it and checks what a user gets from the
 * pair: the context menu, the shortcuts, the recorded samples, the loaded log and the window
 * title. Qt Test runs init and cleanup around each test and each data row, so every case starts
 * with a fresh controller, form and history. Input goes in as replies written to the controller's
 * pty and polled by the form's core, or as mouse and key events. Results are read back from the
 * history's menu, window and store.
 */
#include "about/about_u.h"
#include "gui/Application.h"
#include "history/HistoryForm.h"
#include "history/LogLoading.h"
#include "history/MonitorHistory.h"
#include "monitor/Solvek.h"
#include "platform/Dispatch.h"
#include "support/Controller.h"

#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using history::Kind;

class TestHistoryMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void contextMenuOpensTheHistory_data();
    void contextMenuOpensTheHistory();
    void thresholdEditKeepsItsOwnMenu();
    void ctrlHOpensTheHistoryWhereverTheFocusIs();
    void aboutIsInTheMenuAndF1StillOpensIt();
    void theStoreFollowsTheMonitor();
    void theReadingsLogIsLoadedAtStart();
    void theTitleNamesAGivenRack_data();
    void theTitleNamesAGivenRack();

private:
    // Writes a reply as the controller and runs one poll once the bytes are queued.
    void poll(const QByteArray &reply);
    void rightClick(QWidget *widget);

    // Declared in the order they depend on each other: the history is built on the form, so
    // members destroyed in reverse order take the history down first.
    std::unique_ptr<Controller> controller;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<history::MonitorHistory> history;
};

void TestHistoryMenu::init()
{
    controller = std::make_unique<Controller>();
    form = std::make_unique<TForm1>();
    // The second argument is the path of a readings log. Left empty here, so tests start without
    // recorded values, except the one that builds its own history over a file.
    history = std::make_unique<history::MonitorHistory>(*form, QString(), QStringLiteral("rack1"));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void TestHistoryMenu::cleanup()
{
    // The history refers to the form, so it has to go before the form does.
    history.reset();
    form.reset();
    controller.reset();
}

void TestHistoryMenu::poll(const QByteArray &reply)
{
    // The port is opened by the first poll of a test and stays open for the later ones.
    if (!form->core().port().opened())
        QVERIFY(form->core().open());
    QCOMPARE(controller->pty.write(reply), reply.size());
    // The count must equal the length of this reply alone, so bytes left over from an earlier poll
    // would make the wait fail. For "25\r\n" it waits for 4 bytes.
    QTRY_COMPARE(form->core().port().inCount(), int(reply.size()));
    platform::dispatchEvent([this] { form->core().poll(); });
}

// A right click as the window system delivers it to the widget under the mouse: a context
// menu event, which goes on to the parents while nobody takes it.
void TestHistoryMenu::rightClick(QWidget *widget)
{
    const QPoint centre = widget->rect().center();
    // The event carries the point twice: in the widget's own coordinates and in those of the
    // screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &event);
}

void TestHistoryMenu::contextMenuOpensTheHistory_data()
{
    QTest::addColumn<QString>("widget");
    // Each name serves as the row's label and as the object name to look up, so a failure tells
    // which widget did not open the menu.
    for (const char *name : {"TForm1", "Label2", "Label4", "Label6", "Label9", "Panel2", "Panel3",
                             "Panel1", "Panel4", "Shape1"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestHistoryMenu::contextMenuOpensTheHistory()
{
    QFETCH(QString, widget);
    // findChild searches the descendants only, so the form itself has to be named as a special
    // case.
    QWidget *target =
        widget == QLatin1String("TForm1") ? form.get() : form->findChild<QWidget *>(widget);
    QVERIFY(target);
    rightClick(target);
    QMenu *menu = history->menu();
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("History…"));
    QCOMPARE(menu->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
    QCOMPARE(menu->actions()[1]->text(), QStringLiteral("About…"));
    QCOMPARE(menu->actions()[1]->shortcut(), QKeySequence(Qt::Key_F1));

    // The history window does not exist until it is first asked for; the action below creates it.
    QVERIFY(!history->window());
    // Triggering the action from code does not dismiss the popup as a click would, so the menu is
    // closed by hand.
    menu->actions()[0]->trigger();
    menu->close();
    QVERIFY(history->window());
    QTRY_VERIFY(history->window()->isVisible());
    // The main window is as it was: same size, nothing added to it.
    QCOMPARE(form->size(), QSize(406, 395));
}

void TestHistoryMenu::thresholdEditKeepsItsOwnMenu()
{
    rightClick(form->Edit1);
    // The edit's menu is not owned by the history, so it is found as the popup that is active now.
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    QMenu *shown = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(shown != history->menu());
    QVERIFY(!history->menu()->isVisible());
    shown->close();
}

void TestHistoryMenu::ctrlHOpensTheHistoryWhereverTheFocusIs()
{
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The edit comes first because it could take the key for itself; the form is the case where no
    // edit has the focus.
    for (QWidget *focus :
         {static_cast<QWidget *>(form->Edit1), static_cast<QWidget *>(form.get())}) {
        // Closing the window from the first round makes the second round prove that the shortcut
        // shows it again.
        if (history->window())
            history->window()->close();
        // An open history window may have taken the activation, and a window's shortcuts work only
        // while that window is active.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(history->window());
        QTRY_VERIFY(history->window()->isVisible());
    }
    // The edit did not take it as a key of its own.
    QCOMPARE(form->Edit1->text(), QStringLiteral("60"));
}

void TestHistoryMenu::aboutIsInTheMenuAndF1StillOpensIt()
{
    TForm2 about;
    Form2 = &about;
    // The global must not outlive the local form it points to. The guard also runs when a failed
    // check returns early, and it runs before about is destroyed, being declared after it.
    const auto forget = qScopeGuard([] { Form2 = nullptr; });

    rightClick(form->Label4);
    QTRY_VERIFY(history->menu()->isVisible());
    history->menu()->actions()[1]->trigger();
    history->menu()->close();
    QTRY_VERIFY(about.isVisible());
    // Hidden again, so that the later check can only pass if F1 shows it.
    about.hide();

    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_F1);
    QTRY_VERIFY(about.isVisible());
    about.hide();
}

void TestHistoryMenu::theStoreFollowsTheMonitor()
{
    // A reference into the store: the checks below see each new sample without fetching it again.
    const history::Samples &samples = history->store().samples();
    QCOMPARE(samples.thresholdAt(history->store().now())->text, QStringLiteral("60"));
    // The reply 25 is recorded as temperature 25, while 143 is recorded as humidity 43, 100 less
    // than what was sent.
    poll("25\r\n");
    poll("143\r\n");
    QCOMPARE(samples.latestValue(Kind::Temperature), std::optional<int>(25));
    QCOMPARE(samples.latestValue(Kind::Humidity), std::optional<int>(43));
    QCOMPARE(samples.fanAt(history->store().now()), history::Fan::Off);
    // With the threshold at 60 a temperature of 25 left the fan off; at 20 the same reading turns
    // it on, once the next poll has run.
    form->Edit1->setText(QStringLiteral("20"));
    poll("25\r\n");
    QCOMPARE(samples.fanAt(history->store().now()), history::Fan::On);
    QCOMPARE(samples.thresholdAt(history->store().now())->value, std::optional<qint64>(20));
    QVERIFY(!samples.silentAt(history->store().now()));

    // Called directly, so the test need not wait for the silence to last.
    form->core().watchdogExpired();
    QVERIFY(samples.silentAt(history->store().now()));
}

void TestHistoryMenu::theReadingsLogIsLoadedAtStart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Times are relative to now, in UTC with milliseconds. The two rows lie an hour back, one
    // second apart, oldest first.
    const auto time = [](qint64 agoMs) {
        return QDateTime::currentDateTimeUtc()
            .addMSecs(-agoMs)
            .toString(Qt::ISODateWithMs)
            .toLatin1();
    };
    file.write("time,kind,value,fan,threshold\n" + time(3600000) + ",temperature,33,off,60\n" +
               time(3599000) + ",humidity,44,off,60\n");
    file.close();

    // The new history is built on the form before the assignment destroys the one from init.
    history = std::make_unique<history::MonitorHistory>(*form, path, QStringLiteral("rack1"));
    QVERIFY(history->loading());
    // Loading goes on after the constructor returns, so the store is read only once it has
    // finished.
    QTRY_VERIFY(history->loading()->isFinished());
    const history::Samples &samples = history->store().samples();
    // Only the temperature row counts here; the humidity row is kept under its own kind.
    QCOMPARE(samples.seconds(Kind::Temperature).size(), std::size_t(1));
    QCOMPARE(int(samples.seconds(Kind::Temperature).front().last), 33);
    QCOMPARE(samples.latestValue(Kind::Humidity), std::optional<int>(44));
}

void TestHistoryMenu::theTitleNamesAGivenRack_data()
{
    QTest::addColumn<QString>("given"); // the rack's name as --rack gives it, empty for none
    QTest::addColumn<QString>("title");
    QTest::newRow("no rack given") << QString() << QStringLiteral("History - Brontal rack");
    QTest::newRow("desk1") << QStringLiteral("desk1")
                           << QStringLiteral("History - Brontal rack - desk1");
}

// Without a rack given, the rack's name in the log is one made up from the device: the title
// stays as the main window's.
void TestHistoryMenu::theTitleNamesAGivenRack()
{
    QFETCH(QString, given);
    QFETCH(QString, title);
    // The third argument names the rack in the log and the fourth is the name given by the user.
    // Only the fourth may show up in the title, so ttyS0 must not.
    history =
        std::make_unique<history::MonitorHistory>(*form, QString(), QStringLiteral("ttyS0"), given);
    history->openWindow();
    QTRY_VERIFY(history->window()->isVisible());
    QCOMPARE(history->window()->windowTitle(), title);
    QCOMPARE(form->windowTitle(), QStringLiteral("Brontal rack"));
}

int main(int argc, char *argv[])
{
    // Widgets need an application object, so it is built before the tests and outlives them.
    gui::Application application(argc, argv);
    TestHistoryMenu test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_menu.moc"
