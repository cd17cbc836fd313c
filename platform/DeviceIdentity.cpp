#include "DeviceIdentity.h"

#include <sys/stat.h>

namespace platform {

bool pathNamesOpenDevice(const QByteArray &path, int fd)
{
    struct stat named = {};
    struct stat open = {};
    if (fd < 0 || stat(path.constData(), &named) != 0 || fstat(fd, &open) != 0)
        return false;
    // Device nodes compare by the device they stand for, so that two nodes of one device
    // (a link's target and the link) count as one.
    if (S_ISCHR(named.st_mode) && S_ISCHR(open.st_mode))
        return named.st_rdev == open.st_rdev;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

} // namespace platform
