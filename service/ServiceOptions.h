#pragma once

#include "site/OutputOptions.h"

#include <QString>

namespace service {

// Who named the threshold to start with.
enum class ThresholdOrigin { Default, Configuration, CommandLine };

// What rack-monitord is to do: the command line over the configuration file it names. Its
// outputs are the window's (the rack's name is always set here: in labels, file names and
// topics).
struct ServiceOptions : site::OutputOptions
{
    QString device;     // the device behind COM1; empty: COM1_DEVICE or /dev/ttyS0
    int threshold = 60; // the fan threshold, 0 to 100
    QString config;     // the configuration file read, if any

    // Where the threshold came from; the command line's wins over the state file.
    ThresholdOrigin thresholdOrigin = ThresholdOrigin::Default;
    // The configuration's base name; the rack's name without one.
    QString instance;
    // The local socket to serve; empty: the instance's folder under systemd, if any.
    QString socket;
    // Where the instance's state file goes; empty: $STATE_DIRECTORY, if any.
    QString stateDir;
    // --mqtt-forget: clear the rack off the broker instead of running.
    bool forget = false;
};

// Reads the command line and the configuration file it names (INI: "key = value" lines whose
// keys are the long options' names, comments on lines of their own, a regular file of at most
// 64 KiB; the command line wins). An error about a value names its option, or the file, line
// and key it came from. Returns the exit status when the
// program is to end here (0 after --help or --version; 2 after bad options or a bad file,
// with the reason in error), or -1 to go on.
int parseServiceOptions(const QStringList &arguments, ServiceOptions &options, QString &error);

} // namespace service
