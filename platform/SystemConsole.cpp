#include "SystemConsole.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {
namespace {

constexpr unsigned consoleMajor = 5; // /dev/console is 5:1
constexpr unsigned consoleMinor = 1;

QString consoleListPath()
{
    const QString path = qEnvironmentVariable("RACK_CONSOLE_LIST");
    return path.isEmpty() ? QStringLiteral("/proc/consoles") : path;
}

// The device number "major:minor" that ends a line of the list, when it has one.
bool parseDeviceNumber(const QByteArray &field, dev_t &device)
{
    const QList<QByteArray> parts = field.split(':');
    if (parts.size() != 2)
        return false;
    bool majorOk = false;
    bool minorOk = false;
    const uint major = parts[0].toUInt(&majorOk);
    const uint minor = parts[1].toUInt(&minorOk);
    if (!majorOk || !minorOk)
        return false;
    device = makedev(major, minor);
    return true;
}

} // namespace

bool isSystemConsole(int fd)
{
    struct stat opened
    {
    };
    if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode))
        return false;
    if (opened.st_rdev == makedev(consoleMajor, consoleMinor))
        return true;

    // Each line names a console as a device under /dev ("ttyS0", "tty0") and, when it has a
    // terminal device, ends with that device's number ("4:64").
    QFile list(consoleListPath());
    if (!list.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.first().isEmpty())
            continue;
        dev_t listed = 0;
        if (fields.size() > 1 && parseDeviceNumber(fields.last(), listed) &&
            listed == opened.st_rdev)
            return true;
        struct stat node
        {
        };
        const QByteArray path = "/dev/" + fields.first();
        if (stat(path.constData(), &node) == 0 && S_ISCHR(node.st_mode) &&
            node.st_rdev == opened.st_rdev)
            return true;
    }
    return false;
}

} // namespace platform
