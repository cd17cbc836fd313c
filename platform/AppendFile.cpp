/*
 * Holds one locked descriptor from open() to the destructor and does all reading, cutting and
 * appending through it. open() has OutputTarget judge and open the path, then takes the lock.
 * dropTornLastLine() and append() both use size() to find where to cut, so a failed append leaves
 * whole lines where the cut succeeds. isStillAt() compares a path with the identity noted at
 * opening.
 */
#include "AppendFile.h"

#include "OutputPath.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

AppendFile::AppendFile(QString path, int descriptor)
    : m_path(std::move(path))
    , m_descriptor(descriptor)
{}

AppendFile::~AppendFile()
{
    ::close(m_descriptor);
}

std::unique_ptr<AppendFile> AppendFile::open(const QString &path, QString &error)
{
    const auto target = OutputTarget::find(path, error);
    if (!target)
        return nullptr;
    OutputTarget::Identity identity;
    const int descriptor = target->openForAppending(error, &identity);
    if (descriptor < 0)
        return nullptr;
    // Owned before the lock is tried, so that a refusal closes the descriptor.
    std::unique_ptr<AppendFile> file(new AppendFile(path, descriptor));
    file->m_identity = identity;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
    // program. Closing the descriptor releases the lock.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        error =
            errno == EWOULDBLOCK
                ? QStringLiteral("%1: another program is writing it").arg(path)
                : QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return file;
}

qint64 AppendFile::size() const
{
    struct stat status = {};
    return fstat(m_descriptor, &status) == 0 ? qint64(status.st_size) : -1;
}

QByteArray AppendFile::firstLine(int maxBytes) const
{
    QByteArray text(maxBytes, '\0');
    // Reads at offset 0 without moving the file position. An empty file or a failed read gives an
    // empty line, and a line longer than maxBytes comes back cut.
    const ssize_t count = pread(m_descriptor, text.data(), text.size(), 0);
    text.truncate(count > 0 ? count : 0);
    const qsizetype end = text.indexOf('\n');
    return end < 0 ? text : text.left(end);
}

qint64 AppendFile::dropTornLastLine(QString &error)
{
    const qint64 end = size();
    // A row is short; a last line longer than this is cut back to where this reaches.
    constexpr qint64 window = 64 * 1024;
    // Only the last 64 KiB are read: a file of 200000 bytes is read from 134464, a shorter one
    // from 0.
    const qint64 start = qMax<qint64>(0, end - window);
    QByteArray tail(int(end - start), '\0');
    if (end < 0 || pread(m_descriptor, tail.data(), tail.size(), start) != tail.size()) {
        error = QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    if (tail.isEmpty() || tail.endsWith('\n'))
        return 0;
    // With 100 bytes and the last line end at 79, keep is 80 and 20 bytes go. Without a line end
    // in the window lastIndexOf gives -1, so keep is start, which empties a file shorter than the
    // window.
    const qint64 keep = start + tail.lastIndexOf('\n') + 1;
    if (ftruncate(m_descriptor, keep) != 0) {
        error = QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    return end - keep;
}

bool AppendFile::append(const QByteArray &lines, QString &error, const QByteArray &whenEmpty)
{
    // Taken before writing, as it both decides on whenEmpty and is the length to cut back to. An
    // unknown size (-1) does not count as empty.
    const qint64 before = size();
    const QByteArray bytes = before == 0 && !whenEmpty.isEmpty() ? whenEmpty + lines : lines;
    qsizetype written = 0;
    int failure = 0;
    // One write normally carries it all. Only a short one is followed by another, which
    // either finishes the line or says why the first came up short.
    while (written < bytes.size()) {
        const ssize_t count =
            ::write(m_descriptor, bytes.constData() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in and the loop cannot spin.
            failure = count < 0 ? errno : EIO;
            break;
        }
        written += count;
    }
    if (!failure)
        return true;
    error = QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(failure)));
    if (written > 0 && (before < 0 || ftruncate(m_descriptor, before) != 0))
        error += QStringLiteral(" (the part written stays: %1)")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool AppendFile::isStillAt(const QString &path) const
{
    struct stat named = {};
    // Device and inode together identify a file, so a new file created under the old name does not
    // match. A missing path gives false.
    return stat(QFile::encodeName(path).constData(), &named) == 0 &&
           named.st_dev == m_identity.device && named.st_ino == m_identity.inode;
}

} // namespace platform
