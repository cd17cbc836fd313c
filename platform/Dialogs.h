#pragma once

#include <QString>

namespace platform {

// Which button closed a modal box. mrNone: the box closed with no answer, because the
// application is ending (or there is nobody to answer it).
enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4 };

// The program's modal message boxes. Each runs its own event loop until answered. The
// window layer installs the real boxes; tests install scripted ones.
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

// The boxes in use. Until boxes are installed, a box's text goes to standard error and
// it answers mrNone, as a box nobody can answer would.
Dialogs &dialogs();
// The boxes of a program that cannot show any: text to standard error, answer mrNone.
Dialogs &unansweredDialogs();

// Puts boxes in place for its own lifetime, then restores the ones it found.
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
