#pragma once

#include <QByteArray>

namespace platform {

// Writes one line to standard error, after the program's name (the application's, once one
// exists), so that a line in a journal or a terminal shared with other programs says whose
// it is.
void writeErrorLine(const QByteArray &line);

} // namespace platform
