#include "Dispatch.h"

#include "Dialogs.h"
#include "StrToInt.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <cstdio>

namespace platform {
namespace {

bool ended = false;

// The exception report that is posted or showing, and what was raised meanwhile.
bool reportOpen = false;
QSet<QString> raisedWhileReportOpen;

QString messageOf(const std::exception &error)
{
    if (const auto *conversion = dynamic_cast<const EConvertError *>(&error))
        return conversion->message();
    return QString::fromLocal8Bit(error.what());
}

QString caption()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
}

} // namespace

void dispatchEvent(const std::function<void()> &handler)
{
    if (ended)
        return;
    try {
        handler();
    } catch (const std::exception &error) {
        reportException(error);
    }
}

void endEvents()
{
    ended = true;
}

bool eventsEnded()
{
    return ended;
}

void reportException(const std::exception &error)
{
    QString message = messageOf(error);
    if (!message.isEmpty() && !message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    if (reportOpen) {
        if (!raisedWhileReportOpen.contains(message)) {
            raisedWhileReportOpen.insert(message);
            std::fprintf(stderr, "%s: %s\n", qPrintable(caption()), qPrintable(message));
        }
        return;
    }
    reportOpen = true;
    // Posted, so that the box's own event loop does not run inside the handler that raised:
    // a timer whose handler is still on the stack would not fire while the box is showing.
    QTimer::singleShot(0, [message] {
        if (!ended)
            dialogs().showError(caption(), message);
        reportOpen = false;
        raisedWhileReportOpen.clear();
    });
}

} // namespace platform
