#pragma once

#include <QByteArray>

namespace platform {

// Whether path (following links) still names the device open on fd: false once a USB
// adapter is unplugged or a /dev/serial/by-id link is removed or made to point elsewhere.
bool pathNamesOpenDevice(const QByteArray &path, int fd);

} // namespace platform
