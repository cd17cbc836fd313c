#pragma once

#include <QString>

namespace site {

// A rack's name goes into metric labels, file names and topics: letters, digits, "_" and "-",
// at most 64 of them.
bool isRackName(const QString &name);

// The rack's name when none is given: the configuration file's base name (a service's
// instance, /etc/rack-monitor/<instance>.conf) if there is one, else the device's, with what a
// name may not hold replaced by "_". One longer than a name may be is cut, with a hash of the
// whole after the cut.
QString defaultRackName(const QString &config, const QString &device);

// The message for a name that is no rack name.
QString rackNameError(const QString &name);

} // namespace site
