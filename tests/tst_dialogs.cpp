/*
 * Opens real message boxes and checks what they show and which answer the caller gets. A call that
 * opens a box blocks until the box is answered, so a test first queues an action with onceShowing
 * and then makes the call. The action runs inside the box's own event loop, copies out what the
 * test wants to know and answers the box; the comparisons follow once the call has returned. The
 * order of the tests matters, because one of them ends the application's event loops.
 */
#include "gui/MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <functional>

using platform::ModalResult;

// Lets a ModalResult be a column of a test data table, which addColumn and QFETCH need. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(platform::ModalResult)

namespace {

gui::MessageBoxes messageBoxes;

// Runs action on the box once it is showing. A box that never comes ends the test at once:
// whatever waits for its answer would otherwise wait until the test runner gives up.
void onceShowing(std::function<void(QMessageBox *)> action)
{
    // The timer cannot fire before an event loop runs, and that is the one of the blocking call
    // the test makes next. The action is copied into the lambda because the parameter is gone by
    // then; what the action itself captures by reference lives on in the waiting test function.
    QTimer::singleShot(0, [action] {
        const auto showing = [] {
            return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        };
        if (!QTest::qWaitFor([&] { return showing() != nullptr; }, 5000))
            qFatal("no message box came within 5 s");
        action(showing());
    });
}

QList<QAbstractButton *> buttonsLeftToRight(QMessageBox *box)
{
    auto buttons = box->buttons();
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton *a, QAbstractButton *b) {
        // Global positions can be compared whatever widget each button sits in. Sorting is needed
        // since the order of buttons() need not be the one on screen, which depends on the
        // platform's style.
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    return buttons;
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void abortRetryBoxLooksAsItShould();
    void abortRetryAnswers_data();
    void abortRetryAnswers();
    void escapeAnswersNothing();
    void plainMessageBox();
    void errorBox();
    void boxesShowTheirTextAsItIs_data();
    void boxesShowTheirTextAsItIs();
    void applicationEndingAnswersNothing(); // last: once the application ends, boxes return at once
};

void TestDialogs::abortRetryBoxLooksAsItShould()
{
    QString title, text;
    QStringList captions;
    bool retryIsDefault = false;
    // Starts as something other than the expected Warning, so the comparison fails if the action
    // never filled it in.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    onceShowing([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (auto *button : buttonsLeftToRight(box))
            captions.append(button->text());
        retryIsDefault = box->defaultButton() && box->defaultButton()->text() == "&Retry";
        box->buttons().first()->click();
    });
    messageBoxes.warningAbortRetry(QStringLiteral("Error opening COM1: "));

    QCOMPARE(title, QStringLiteral("Warning"));
    QCOMPARE(text, QStringLiteral("Error opening COM1: "));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(captions, (QStringList{QStringLiteral("&Abort"), QStringLiteral("&Retry")}));
    QVERIFY(retryIsDefault);
}

void TestDialogs::abortRetryAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<ModalResult>("answer");

    QTest::newRow("abort button") << "&Abort" << platform::mrAbort;
    QTest::newRow("retry button") << "&Retry" << platform::mrRetry;
    QTest::newRow("enter") << "enter" << platform::mrRetry;
    // Closing the box has an answer of its own, mrCancel, unlike a box cut short by the
    // application's end, which gives mrNone.
    QTest::newRow("title-bar close") << "close" << platform::mrCancel;
}

void TestDialogs::abortRetryAnswers()
{
    QFETCH(QString, how);
    QFETCH(ModalResult, answer);

    onceShowing([how](QMessageBox *box) {
        if (how == QLatin1String("enter")) {
            QTest::keyClick(box, Qt::Key_Return);
        } else if (how == QLatin1String("close")) {
            box->close();
        } else {
            // The remaining rows name a button by its full text, mnemonic ampersand included. With
            // a text no button has, nothing is clicked and the call goes on blocking.
            for (auto *button : box->buttons()) {
                if (button->text() == how)
                    button->click();
            }
        }
    });
    QCOMPARE(messageBoxes.warningAbortRetry(QStringLiteral("Timeout waiting for response.")),
             answer);
}

void TestDialogs::escapeAnswersNothing()
{
    bool stillShowing = false;
    onceShowing([&](QMessageBox *box) {
        QTest::keyClick(box, Qt::Key_Escape);
        // Gives a close put off to a later event time to happen before the box is looked at.
        QTest::qWait(50);
        stillShowing = box->isVisible();
        box->buttons().first()->click();
    });
    messageBoxes.warningAbortRetry(QStringLiteral("x"));
    QVERIFY(stillShowing);
}

void TestDialogs::plainMessageBox()
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::Warning;
    int buttons = 0;
    onceShowing([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
        box->button(QMessageBox::Ok)->click();
    });
    messageBoxes.showMessage(QStringLiteral("Port is in use -- operation aborted"));

    QCOMPARE(title, QCoreApplication::applicationName());
    QCOMPARE(text, QStringLiteral("Port is in use -- operation aborted"));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons, 1);
}

void TestDialogs::errorBox()
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    onceShowing([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    messageBoxes.showError(QStringLiteral("Solvek_p"),
                           QStringLiteral("'abc' is not a valid integer value."));

    QCOMPARE(title, QStringLiteral("Solvek_p"));
    QCOMPARE(text, QStringLiteral("'abc' is not a valid integer value."));
    QCOMPARE(icon, QMessageBox::Critical);
}

void TestDialogs::boxesShowTheirTextAsItIs_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("abort and retry") << 0;
    QTest::newRow("message") << 1;
    QTest::newRow("error") << 2;
}

void TestDialogs::boxesShowTheirTextAsItIs()
{
    QFETCH(int, kind);
    // What the operator typed, which Qt would take for markup.
    const QString text = QStringLiteral("'<b>1</b><img src=x>' is not a valid integer value.");
    // Qt's automatic text format renders as markup only what passes this test, so a sample that
    // failed it would prove nothing.
    QVERIFY(Qt::mightBeRichText(text));
    // Starts as the wrong format, so the final check also fails when no label holds the text.
    Qt::TextFormat format = Qt::RichText;
    onceShowing([&](QMessageBox *box) {
        for (const auto *label : box->findChildren<QLabel *>()) {
            if (label->text() == text)
                format = label->textFormat();
        }
        box->buttons().first()->click();
    });
    if (kind == 0)
        messageBoxes.warningAbortRetry(text);
    else if (kind == 1)
        messageBoxes.showMessage(text);
    else
        messageBoxes.showError(QStringLiteral("Solvek_p"), text);

    QCOMPARE(format, Qt::PlainText);
}

void TestDialogs::applicationEndingAnswersNothing()
{
    // exit() ends the box's event loop along with the application's, so the call returns with no
    // button clicked.
    onceShowing([](QMessageBox *) { QCoreApplication::exit(0); });
    QCOMPARE(messageBoxes.warningAbortRetry(QStringLiteral("Error opening COM1: ")),
             platform::mrNone);

    // A box asked for after that closes at once with no answer; nothing blocks.
    QCOMPARE(messageBoxes.warningAbortRetry(QStringLiteral("Error opening COM1: ")),
             platform::mrNone);
}

// Widgets need a QApplication, which this main creates before the tests run.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
