#pragma once

#include <QString>

namespace platform {

// Which button closed a modal box. mrNone: the box closed with no answer, because the
// application is ending.
enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4 };

// The program's modal message boxes. Each runs its own event loop until answered.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Warning box, buttons "&Abort" then "&Retry", Retry the default, Escape answering
    // nothing, the title-bar close answering mrCancel.
    virtual ModalResult warningAbortRetry(const QString &text) = 0;
    // Plain box: the text, an OK button, no icon, the application title as caption.
    virtual void showMessage(const QString &text) = 0;
    // Error box with an OK button, for the application's exception report.
    virtual void showError(const QString &caption, const QString &text) = 0;
};

// The boxes in use: Qt message boxes, unless a test has put a script in place.
Dialogs &dialogs();

// Puts other boxes in place for its own lifetime.
class ScopedDialogs
{
public:
    explicit ScopedDialogs(Dialogs &replacement);
    ~ScopedDialogs();
    ScopedDialogs(const ScopedDialogs &) = delete;
    ScopedDialogs &operator=(const ScopedDialogs &) = delete;

private:
    Dialogs *m_previous;
};

} // namespace platform
