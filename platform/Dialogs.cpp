#include "Dialogs.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace platform {
namespace {

// QMessageBox ignores the title-bar close when it has no escape button, and lets Escape
// close it all the same; this box does the opposite and remembers a title-bar close.
class AbortRetryBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;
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
        QMessageBox::keyPressEvent(event);
    }

private:
    bool m_closedByTitleBar = false;
};

class QtDialogs : public Dialogs
{
public:
    ModalResult warningAbortRetry(const QString &text) override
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
            return mrAbort;
        if (clicked == retry)
            return mrRetry;
        return box.closedByTitleBar() ? mrCancel : mrNone;
    }

    void showMessage(const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                        QMessageBox::Ok);
        box.exec();
    }

    void showError(const QString &caption, const QString &text) override
    {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
        box.exec();
    }
};

QtDialogs qtDialogs;
Dialogs *currentDialogs = &qtDialogs;

} // namespace

Dialogs &dialogs()
{
    return *currentDialogs;
}

ScopedDialogs::ScopedDialogs(Dialogs &replacement)
    : m_previous(currentDialogs)
{
    currentDialogs = &replacement;
}

ScopedDialogs::~ScopedDialogs()
{
    currentDialogs = m_previous;
}

} // namespace platform
