#include "MessageBoxes.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace gui {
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
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text,
                    QMessageBox::Ok);
    box.exec();
}

void MessageBoxes::showError(const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

} // namespace gui
