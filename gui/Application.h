#pragma once

#include "MessageBoxes.h"

#include <QApplication>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace gui {

// The program's application object: owns the windows, ends the program when the main window
// closes, reports exceptions that escape an event handler, and puts the real message boxes
// in place for as long as it exists.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);
    ~Application() override;

    // Creates a window owned by the application; the first one created is the main window.
    template<class Form>
    void createForm(Form *&reference)
    {
        auto form = std::make_unique<Form>();
        reference = form.get();
        adopt(std::move(form));
    }

    QWidget *mainForm() const { return m_mainForm; }

    // Shows the main window and runs the event loop until the main window has closed.
    int run();
    // Ends the event loop, and with it every modal box's loop.
    void terminate();
    bool terminated() const { return m_terminated; }

    // The executable's name without folder, cut at its first full stop, letters after the
    // first in lower case: the caption of the exception report.
    static QString titleFromExecutable(const QString &path);

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void adopt(std::unique_ptr<QWidget> form);

    MessageBoxes m_messageBoxes;
    platform::ScopedDialogs m_installedBoxes{m_messageBoxes};
    std::vector<std::unique_ptr<QWidget>> m_forms;
    QWidget *m_mainForm = nullptr;
    bool m_terminated = false;
};

// Runs an event handler; an exception it raises is reported once the handler has unwound,
// like an exception the platform's event loop catches.
void dispatchEvent(const std::function<void()> &handler);

// The default exception report: the message with a full stop appended, an error icon and
// the application title. Shown from the event loop, never from the caller's stack.
void reportException(const std::exception &error);

// Maps the window fonts the program is designed with onto installed families that have
// the Arabic letters its texts need.
void installFontSubstitutes();

} // namespace gui
