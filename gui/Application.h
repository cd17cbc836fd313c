#pragma once

#include "Form.h"
#include "MessageBoxes.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <memory>
#include <vector>

namespace gui {

// The program's application object: owns the windows, ends the event loop when the main
// window closes, reports exceptions that escape an event handler, and puts the real message
// boxes in place for as long as it exists. How the program ends beyond that (signals, a lost
// display) is the monitor's Ending. Made within a PlatformStart, so that a display that
// cannot be reached ends the program with status 2.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);
    ~Application() override;

    // Creates a window owned by the application, built from the arguments given; the first
    // one created is the main window.
    template<class AnyForm, class... Arguments>
    void createForm(AnyForm *&reference, Arguments &&...arguments)
    {
        auto form = std::make_unique<AnyForm>(std::forward<Arguments>(arguments)...);
        reference = form.get();
        adopt(std::move(form));
    }

    Form *mainForm() const { return m_mainForm; }

    // Shows the main window and runs the event loop until the main window has closed.
    int run();
    // True once the main window has closed: the program has ended.
    bool terminated() const;

    // The executable's name without folder, cut at its first full stop, letters after the
    // first in lower case: the caption of the exception report.
    static QString titleFromExecutable(const QString &path);

    // Whether a display can be reached: a platform named on the command line or in
    // QT_QPA_PLATFORM, or an X or Wayland display in the environment.
    static bool displayAvailable(int argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void adopt(std::unique_ptr<Form> form);

    MessageBoxes m_messageBoxes;
    platform::ScopedDialogs m_installedBoxes{m_messageBoxes};
    std::vector<std::unique_ptr<Form>> m_forms;
    Form *m_mainForm = nullptr;
};

// The running application object, if it is ours.
Application *application();

// Maps the window fonts the program is designed with onto installed families that have
// the Arabic letters its texts need.
void installFontSubstitutes();

} // namespace gui
