#include "DeviceIdentity.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {
namespace {

// The majors of the pseudo-terminals' slave sides (/dev/pts/N): 136 and the seven after it.
constexpr unsigned firstPtySlaveMajor = 136;
constexpr unsigned ptySlaveMajors = 8;

qint64 changedNs(const struct stat &status)
{
    return qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
}

} // namespace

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

bool hungUp(int fd)
{
    pollfd line{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLNVAL));
}

LineOrigin lineOrigin(const QByteArray &path, int fd)
{
    LineOrigin origin;
    struct stat open = {};
    if (fstat(fd, &open) == 0 && S_ISCHR(open.st_mode)) {
        const unsigned deviceMajor = major(open.st_rdev);
        origin.pseudoTerminal =
            deviceMajor >= firstPtySlaveMajor && deviceMajor < firstPtySlaveMajor + ptySlaveMajors;
    }
    struct stat link = {};
    if (lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        origin.viaLink = true;
        origin.linkDevice = link.st_dev;
        origin.linkInode = link.st_ino;
        origin.linkChangedNs = changedNs(link);
    }
    return origin;
}

bool mayReopen(const LineOrigin &origin, const QByteArray &path)
{
    if (!origin.pseudoTerminal)
        return true;
    // Named directly (/dev/pts/N), whatever stands there later is another terminal.
    if (!origin.viaLink)
        return false;
    // Through a link: anything but that same link, untouched, is a new place to try.
    struct stat link = {};
    if (lstat(path.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return true;
    return link.st_dev != origin.linkDevice || link.st_ino != origin.linkInode ||
           changedNs(link) != origin.linkChangedNs;
}

} // namespace platform
