#include "PlatformStart.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace gui {
namespace {

struct Holding
{
    QtMessageHandler previous = nullptr;
    QByteArray program;
    QStringList messages; // as the default handler writes them
};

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
    if (type != QtFatalMsg) {
        holding->messages.append(qFormatLogMessage(type, context, message));
        return;
    }
    // Qt's last word suggests reinstalling; the first thing it said names the cause.
    const QString cause = holding->messages.isEmpty() ? message : holding->messages.first();
    std::fprintf(stderr, "%s: cannot open the display %s (%s)\n", holding->program.constData(),
                 namedDisplay().constData(), qPrintable(cause.simplified()));
    std::fflush(stderr);
    // Nothing is left half made: no window, no output is open yet.
    std::_Exit(2);
}

} // namespace

PlatformStart::PlatformStart(const char *program)
{
    holding = std::make_unique<Holding>();
    holding->program = QFileInfo(QString::fromLocal8Bit(program)).fileName().toLocal8Bit();
    holding->previous = qInstallMessageHandler(holdOrEnd);
}

PlatformStart::~PlatformStart()
{
    started();
}

void PlatformStart::started()
{
    if (!holding)
        return;
    const std::unique_ptr<Holding> held = std::move(holding);
    qInstallMessageHandler(held->previous);
    for (const QString &message : std::as_const(held->messages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace gui
