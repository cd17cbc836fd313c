#pragma once

#include "OutputOptions.h"

#include <QByteArray>
#include <QString>

namespace site {

// What the window's command line asked for, beside its outputs. Empty: the program as it always
// was.
struct Options : OutputOptions
{
    bool start = false;   // press "start" as soon as the window is shown
    bool notify = false;  // desktop notifications when the rack needs attention
    bool tray = false;    // the rack's temperature in the desktop's tray
    QByteArray device;    // the device behind COM1 for this run; empty: COM1_DEVICE or ttyS0
    bool forget = false;  // --mqtt-forget: clear the rack off the broker instead of running
    QString attachSocket; // the socket of a running service's rack to attach to; empty: none

    bool attached() const { return !attachSocket.isEmpty(); }
};

// Reads the command line into options. Qt's own options (-platform, -style, ...) are left
// for the application object. Returns the exit status when the program is to end here
// (0 after --help or --version, 2 after a usage error, with one line on standard error),
// or -1 to go on.
int parseCommandLine(int argc, char *argv[], Options &options);

// The project's version.
QString version();

// The name the outputs' messages on standard error start with ("Solvek_p" unless a program
// says otherwise, before any output exists).
const char *programName();
void setProgramName(const char *name);

} // namespace site
