#include "MessageBoxes.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace gui {
namespace {

// A box that shows its text as it is (a threshold typed as "<b>1</b>" is no markup), centred
// on the screen as the windows are: Qt's own placement allows for a frame it guesses, and
// leaves a box without a window manager 40 pixels above the centre.
class Box : public QMessageBox
{
public:
    Box(Icon icon, const QString &title, const QString &text, StandardButtons buttons = NoButton)
        : QMessageBox(icon, title, text, buttons)
    {
        setTextFormat(Qt::PlainText);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        if (const QScreen *desktop = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(desktop->availableGeometry().center());
            move(frame.topLeft());
        }
    }
};

// QMessageBox ignores the title-bar close when it has no escape button, and lets Escape
// close it all the same; this box does the opposite and remembers a title-bar close.
class AbortRetryBox : public Box
{
public:
    using Box::Box;
    bool closedByTitleBar() const { return m_closedByTitleBar; }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        m_closedByTitleBar = true;
        QDialog::closeEvent(event);
    }

    // With no Cancel button, Escape has nothing to answer.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Cancel))
            return;
        Box::keyPressEvent(event);
    }

private:
    bool m_closedByTitleBar = false;
};

} // namespace

platform::ModalResult MessageBoxes::warningAbortRetry(const QString &text)
{
    AbortRetryBox box(QMessageBox::Warning, QStringLiteral("Warning"), text);
    // Action-role buttons keep the order they are added in, whatever the desktop's
    // button layout, and leave the box without an escape button.
    QPushButton *abort = box.addButton(QStringLiteral("&Abort"), QMessageBox::ActionRole);
    QPushButton *retry = box.addButton(QStringLiteral("&Retry"), QMessageBox::ActionRole);
    box.setDefaultButton(retry);
    box.exec();

    const auto *clicked = box.clickedButton();
    if (clicked == abort)
        return platform::mrAbort;
    if (clicked == retry)
        return platform::mrRetry;
    return box.closedByTitleBar() ? platform::mrCancel : platform::mrNone;
}

void MessageBoxes::showMessage(const QString &text)
{
    Box box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    box.exec();
}

void MessageBoxes::showError(const QString &caption, const QString &text)
{
    Box box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

} // namespace gui
