#include "PlatformStart.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace gui {
namespace {

struct Holding
{
    QtMessageHandler previous = nullptr;
    QByteArray program;
    QStringList messages; // as the default handler writes them
};

// Qt may speak from any of its threads (the X connection's reader starts with the
// application object): the holding is taken and let go under this lock.
std::mutex holdingLock;
std::unique_ptr<Holding> holding;

// What names the window system: the variables that are set.
QByteArray namedDisplay()
{
    QByteArray named;
    for (const char *variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        if (qEnvironmentVariableIsEmpty(variable))
            continue;
        if (!named.isEmpty())
            named += ' ';
        named += variable;
        named += '=';
        named += qgetenv(variable);
    }
    return named;
}

void holdOrEnd(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString formatted = qFormatLogMessage(type, context, message);
    const std::lock_guard<std::mutex> lock(holdingLock);
    if (!holding) {
        // Let go meanwhile: said as the default handler says it (Qt ends on a fatal one).
        std::fprintf(stderr, "%s\n", qPrintable(formatted));
        return;
    }
    if (type != QtFatalMsg) {
        holding->messages.append(formatted);
        return;
    }
    // Qt's last word suggests reinstalling; the first thing it said names the cause.
    const QString cause = holding->messages.isEmpty() ? message : holding->messages.first();
    std::fprintf(stderr, "%s: cannot open the display %s (%s)\n", holding->program.constData(),
                 namedDisplay().constData(), qPrintable(cause.simplified()));
    std::fflush(nullptr);
    // Nothing is left half made: no window, no output is open yet.
    std::_Exit(2);
}

} // namespace

PlatformStart::PlatformStart(const char *program)
{
    auto made = std::make_unique<Holding>();
    made->program = QFileInfo(QString::fromLocal8Bit(program)).fileName().toLocal8Bit();
    {
        const std::lock_guard<std::mutex> lock(holdingLock);
        holding = std::move(made);
    }
    const QtMessageHandler previous = qInstallMessageHandler(holdOrEnd);
    const std::lock_guard<std::mutex> lock(holdingLock);
    holding->previous = previous;
}

PlatformStart::~PlatformStart()
{
    started();
}

void PlatformStart::started()
{
    std::unique_ptr<Holding> held;
    {
        const std::lock_guard<std::mutex> lock(holdingLock);
        if (!holding)
            return;
        qInstallMessageHandler(holding->previous);
        held = std::move(holding);
    }
    for (const QString &message : std::as_const(held->messages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace gui
