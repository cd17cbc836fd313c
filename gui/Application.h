#pragma once

#include "Form.h"
#include "MessageBoxes.h"
#include "platform/EndingSignals.h"

#include <QApplication>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace gui {

// The program's application object: owns the windows, ends the program when the main window
// closes, reports exceptions that escape an event handler, and puts the real message boxes
// in place for as long as it exists.
//
// The program ends through its main window's close whichever way it is asked to: the close
// box, SIGTERM, SIGINT or SIGHUP, or the display going away; once that close has run, no
// handler of the program runs again.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);
    ~Application() override;

    // Creates a window owned by the application; the first one created is the main window.
    template<class AnyForm>
    void createForm(AnyForm *&reference)
    {
        auto form = std::make_unique<AnyForm>();
        reference = form.get();
        adopt(std::move(form));
    }

    Form *mainForm() const { return m_mainForm; }

    // Shows the main window and runs the event loop until the main window has closed.
    int run();
    // Ends the event loop, and with it every modal box's loop.
    void terminate();
    bool terminated() const { return m_terminated; }
    // True when an ending signal has arrived while the main window is closing: work that
    // holds the event loop up (the close burst) stops at once.
    bool endRequested();

    // The executable's name without folder, cut at its first full stop, letters after the
    // first in lower case: the caption of the exception report.
    static QString titleFromExecutable(const QString &path);

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void adopt(std::unique_ptr<Form> form);
    void onEndingSignal(int signalNumber);
    static void closeAtExit();

    MessageBoxes m_messageBoxes;
    platform::ScopedDialogs m_installedBoxes{m_messageBoxes};
    platform::EndingSignals m_endingSignals;
    std::vector<std::unique_ptr<Form>> m_forms;
    Form *m_mainForm = nullptr;
    bool m_closing = false;
    bool m_terminated = false;
    bool m_endRequested = false;
};

// The running application object, if it is ours.
Application *application();

// Runs an event handler; an exception it raises is reported once the handler has unwound,
// like an exception the platform's event loop catches. Once the application has ended,
// handlers no longer run.
void dispatchEvent(const std::function<void()> &handler);

// The default exception report: the message with a full stop appended, an error icon and
// the application title. Shown from the event loop, never from the caller's stack, and one
// at a time: what is raised while a report is open goes to standard error instead, once per
// message.
void reportException(const std::exception &error);

// Maps the window fonts the program is designed with onto installed families that have
// the Arabic letters its texts need.
void installFontSubstitutes();

} // namespace gui
