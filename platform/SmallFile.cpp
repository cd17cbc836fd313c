#include "SmallFile.h"

#include "FileKind.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString sizeText(qint64 bytes)
{
    if (bytes > 0 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes > 0 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit, QString &error)
{
    const QByteArray encoded = QFile::encodeName(path);
    const QString tooLarge = QStringLiteral("it is larger than %1").arg(sizeText(limit));
    // Judged before it is opened, so that no device is opened at all; judged again once open,
    // in case the path changed in between. Opened without waiting and without becoming a
    // controlling terminal either way.
    struct stat status = {};
    if (stat(encoded.constData(), &status) != 0) {
        error = reason(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = notRegularReason(status.st_mode);
        return std::nullopt;
    }
    const int file = open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
        error = reason(errno);
        return std::nullopt;
    }
    const auto fail = [file, &error](const QString &why) -> std::optional<QByteArray> {
        ::close(file);
        error = why;
        return std::nullopt;
    };
    if (fstat(file, &status) != 0)
        return fail(reason(errno));
    if (!S_ISREG(status.st_mode))
        return fail(notRegularReason(status.st_mode));
    if (status.st_size > limit)
        return fail(tooLarge);
    // One byte more than the file's size is asked for, so that a file grown since its size
    // was read is read on to the limit, and one grown beyond it noticed.
    QByteArray contents(qsizetype(status.st_size + 1), Qt::Uninitialized);
    qsizetype length = 0;
    for (;;) {
        if (length == contents.size()) {
            if (length > limit)
                break;
            contents.resize(qMin<qint64>(limit + 1, contents.size() * 2));
        }
        const ssize_t count = ::read(file, contents.data() + length, contents.size() - length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(reason(errno));
        if (count == 0)
            break;
        length += count;
    }
    ::close(file);
    if (length > limit) {
        error = tooLarge;
        return std::nullopt;
    }
    contents.truncate(length);
    return contents;
}

} // namespace platform
