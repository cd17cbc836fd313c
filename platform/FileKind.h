#pragma once

#include <QString>
#include <sys/types.h>

namespace platform {

// Why a file of this mode is not taken where a regular file is wanted: "it is a FIFO",
// "it is a device node", "it is a folder", "it is a socket".
QString notRegularReason(mode_t mode);

} // namespace platform
