/*
 * Puts a line on standard error, led by the application's name unless that is empty, and adds the
 * line end.
 */
#include "ErrorLine.h"

#include <QCoreApplication>
#include <cstdio>

namespace platform {

void writeErrorLine(const QByteArray &line)
{
    const QByteArray program = QCoreApplication::applicationName().toLocal8Bit();
    if (program.isEmpty())
        std::fprintf(stderr, "%s\n", line.constData());
    else
        std::fprintf(stderr, "%s: %s\n", program.constData(), line.constData());
}

} // namespace platform
