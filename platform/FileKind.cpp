/*
 * Words the reason a file of this mode is refused; the caller rules out regular files first, as
 * they would get the last answer.
 */
#include "FileKind.h"

#include <sys/stat.h>

namespace platform {

QString notRegularReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device node");
    return QStringLiteral("it is not a regular file");
}

} // namespace platform
