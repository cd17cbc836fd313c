#include "Application.h"

#include "platform/Dialogs.h"
#include "platform/SerialDevice.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFont>
#include <QSet>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace gui {
namespace {

Application *runningApplication = nullptr;

// The exception report that is posted or showing, and what was raised meanwhile.
bool reportOpen = false;
QSet<QString> raisedWhileReportOpen;

} // namespace

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The program ends with its main window, not with whichever window happens to be last.
    setQuitOnLastWindowClosed(false);
    setApplicationDisplayName(titleFromExecutable(applicationFilePath()));
    installFontSubstitutes();
    connect(&m_endingSignals, &platform::EndingSignals::arrived, this,
            &Application::onEndingSignal);

    // The display's connection breaking makes Qt end the process through exit(); the
    // controller still gets its close burst then.
    runningApplication = this;
    static const bool registered = std::atexit(closeAtExit) == 0;
    Q_UNUSED(registered);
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

bool Application::endRequested()
{
    if (m_closing && m_endingSignals.takeArrived())
        m_endRequested = true;
    return m_endRequested;
}

void Application::onEndingSignal(int signalNumber)
{
    if (m_terminated)
        return;
    if (!m_mainForm || m_closing) {
        std::fprintf(stderr, "%s: %s: ending now\n", qPrintable(applicationDisplayName()),
                     platform::signalName(signalNumber));
        m_endRequested = true;
        terminate();
        return;
    }
    std::fprintf(stderr, "%s: %s: closing the window\n", qPrintable(applicationDisplayName()),
                 platform::signalName(signalNumber));
    m_mainForm->close();
}

void Application::closeAtExit()
{
    Application *self = runningApplication;
    if (!self || !self->m_mainForm || self->m_closing || self->m_terminated)
        return;
    self->m_closing = true;
    // Nobody can answer a box any more.
    platform::ScopedDialogs noBoxes(platform::unansweredDialogs());
    if (self->m_mainForm->OnClose)
        dispatchEvent([self] { self->m_mainForm->OnClose(self->m_mainForm); });
    self->m_terminated = true;
    platform::closeOpenDevices();
}

QString Application::titleFromExecutable(const QString &path)
{
    const QString name = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    const bool mainFormCloses = receiver == m_mainForm && event->type() == QEvent::Close;
    if (mainFormCloses && m_terminated)
        return true;
    try {
        if (mainFormCloses)
            m_closing = true;
        const bool handled = QApplication::notify(receiver, event);
        // A close the main window accepted ends the program.
        if (mainFormCloses && !m_terminated) {
            if (event->isAccepted())
                terminate();
            else
                m_closing = false;
        }
        return handled;
    } catch (const std::exception &error) {
        reportException(error);
        return false;
    }
}

void dispatchEvent(const std::function<void()> &handler)
{
    if (runningApplication && runningApplication->terminated())
        return;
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
    if (reportOpen) {
        if (!raisedWhileReportOpen.contains(message)) {
            raisedWhileReportOpen.insert(message);
            std::fprintf(stderr, "%s: %s\n", qPrintable(QGuiApplication::applicationDisplayName()),
                         qPrintable(message));
        }
        return;
    }
    reportOpen = true;
    // Posted, so that the box's own event loop does not run inside the handler that raised:
    // a timer whose handler is still on the stack would not fire while the box is showing.
    QTimer::singleShot(0, [message] {
        platform::dialogs().showError(QGuiApplication::applicationDisplayName(), message);
        reportOpen = false;
        raisedWhileReportOpen.clear();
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
