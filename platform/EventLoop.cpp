/*
 * Runs Qt's pending events once, if an application exists.
 */
#include "EventLoop.h"

#include <QCoreApplication>

namespace platform {

void processMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

} // namespace platform
