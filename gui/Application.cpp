#include "Application.h"

#include "platform/Dispatch.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFont>
#include <cstring>

namespace gui {
namespace {

Application *runningApplication = nullptr;

} // namespace

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The program ends with its main window, not with whichever window happens to be last.
    setQuitOnLastWindowClosed(false);
    // The application's title, which boxes show as their caption. It is deliberately not set as
    // the display name too: the platform would append that to every window's title, and the
    // windows carry their own captions as they stand.
    setApplicationName(titleFromExecutable(applicationFilePath()));
    installFontSubstitutes();
    runningApplication = this;
}

Application::~Application()
{
    runningApplication = nullptr;
    // Windows go first, while the application they need is still there; the last form
    // created is freed first.
    while (!m_forms.empty())
        m_forms.pop_back();
}

Application *application()
{
    return runningApplication;
}

void Application::adopt(std::unique_ptr<Form> form)
{
    if (!m_mainForm)
        m_mainForm = form.get();
    m_forms.push_back(std::move(form));
}

int Application::run()
{
    if (!m_mainForm || platform::eventsEnded())
        return 0;
    m_mainForm->show();
    return exec();
}

bool Application::terminated() const
{
    return platform::eventsEnded();
}

QString Application::titleFromExecutable(const QString &path)
{
    const QString name = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

bool Application::displayAvailable(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0 ||
            std::strncmp(argv[i], "-platform=", 10) == 0 ||
            std::strncmp(argv[i], "--platform=", 11) == 0)
            return true;
    }
    for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return false;
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    const bool mainFormCloses = receiver == m_mainForm && event->type() == QEvent::Close;
    if (mainFormCloses && platform::eventsEnded())
        return true;
    try {
        const bool handled = QApplication::notify(receiver, event);
        // A close the main window accepted ends the program.
        if (mainFormCloses && event->isAccepted()) {
            platform::endEvents();
            exit(0);
        }
        return handled;
    } catch (const std::exception &error) {
        platform::reportException(error);
        return false;
    }
}

void installFontSubstitutes()
{
    const QString arabicCapable = QStringLiteral("DejaVu Sans");
    QFont::insertSubstitution(QStringLiteral("Tahoma"), arabicCapable);
    // The narrow bitmap face's stand-in must fit two bold 21-pixel digits in a 28-pixel edit.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans Condensed"), arabicCapable});
}

} // namespace gui
