#include "Application.h"

#include "platform/Dialogs.h"

#include <QFileInfo>
#include <QFont>
#include <QTimer>

namespace gui {

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The program ends with its main window, not with whichever window happens to be last.
    setQuitOnLastWindowClosed(false);
    setApplicationDisplayName(titleFromExecutable(applicationFilePath()));
    installFontSubstitutes();
}

Application::~Application()
{
    // Windows go first, while the application they need is still there; the last form
    // created is freed first.
    while (!m_forms.empty())
        m_forms.pop_back();
}

void Application::adopt(std::unique_ptr<QWidget> form)
{
    if (!m_mainForm)
        m_mainForm = form.get();
    m_forms.push_back(std::move(form));
}

int Application::run()
{
    if (!m_mainForm || m_terminated)
        return 0;
    m_mainForm->show();
    return exec();
}

void Application::terminate()
{
    m_terminated = true;
    exit(0);
}

QString Application::titleFromExecutable(const QString &path)
{
    const QString name = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        const bool handled = QApplication::notify(receiver, event);
        // A close the main window accepted ends the program.
        if (receiver == m_mainForm && event->type() == QEvent::Close && event->isAccepted() &&
            !m_terminated)
            terminate();
        return handled;
    } catch (const std::exception &error) {
        reportException(error);
        return false;
    }
}

void dispatchEvent(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        reportException(error);
    }
}

void reportException(const std::exception &error)
{
    QString message = QString::fromStdString(error.what());
    if (!message.isEmpty() && !message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    // Posted, so that the box's own event loop does not run inside the handler that raised:
    // a timer whose handler is still on the stack would not fire while the box is showing.
    QTimer::singleShot(0, [message] {
        platform::dialogs().showError(QGuiApplication::applicationDisplayName(), message);
    });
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
