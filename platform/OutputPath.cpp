#include "OutputPath.h"

#include "FileKind.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// As many links as the kernel follows before it gives up (ELOOP).
constexpr int maxLinks = 40;

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A path's components, the empty ones and "." left out. A path whose last component is
// empty, "." or ".." names a folder.
struct Components
{
    std::deque<QByteArray> names;
    bool namesFolder = false;
};

Components componentsOf(const QByteArray &path)
{
    Components components;
    const QList<QByteArray> parts = path.split('/');
    const QByteArray &last = parts.last();
    components.namesFolder = last.isEmpty() || last == "." || last == "..";
    for (const QByteArray &part : parts) {
        if (!part.isEmpty() && part != ".")
            components.names.push_back(part);
    }
    return components;
}

// The kernel's protected_symlinks rule: a link in a sticky world-writable folder is followed
// only when it belongs to the follower or to the folder's owner.
bool mayFollow(const struct stat &folder, const struct stat &link)
{
    const bool stickyAndOpen = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !stickyAndOpen || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// The folder at path, opened by one look-up of the kernel's that refuses every symbolic link on
// the way; -1 when there is one, or anything else fails (an older kernel, a system-call filter).
int openFolderWithoutLinks(const QByteArray &path)
{
    open_how how = {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return int(syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how));
}

// A file grown beyond RLIMIT_FSIZE is a failed write, reported as such, not the end of the
// program (SIGXFSZ's default action).
void ignoreFileSizeSignal()
{
    // Once is enough: nothing in the programs sets it back.
    [[maybe_unused]] static const auto previous = signal(SIGXFSZ, SIG_IGN);
}

} // namespace

OutputTarget::OutputTarget(QString path, int folder, QByteArray name)
    : m_path(std::move(path))
    , m_folder(folder)
    , m_name(std::move(name))
{}

OutputTarget::~OutputTarget()
{
    if (m_folder >= 0)
        ::close(m_folder);
}

OutputTarget::OutputTarget(OutputTarget &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_folder(std::exchange(other.m_folder, -1))
    , m_name(std::move(other.m_name))
    , m_exists(other.m_exists)
    , m_folderDevice(other.m_folderDevice)
    , m_folderInode(other.m_folderInode)
    , m_device(other.m_device)
    , m_inode(other.m_inode)
    , m_mode(other.m_mode)
{}

OutputTarget &OutputTarget::operator=(OutputTarget &&other) noexcept
{
    if (this != &other) {
        if (m_folder >= 0)
            ::close(m_folder);
        m_path = std::move(other.m_path);
        m_folder = std::exchange(other.m_folder, -1);
        m_name = std::move(other.m_name);
        m_exists = other.m_exists;
        m_folderDevice = other.m_folderDevice;
        m_folderInode = other.m_folderInode;
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_mode = other.m_mode;
    }
    return *this;
}

std::optional<OutputTarget> OutputTarget::find(const QString &path, QString &error)
{
    const auto fail = [&error, &path](const QString &why) {
        error = QStringLiteral("%1: %2").arg(path, why);
        return std::nullopt;
    };
    const QByteArray encoded = QFile::encodeName(path);
    Components components = componentsOf(encoded);
    if (components.namesFolder)
        return fail(QStringLiteral("it is a folder"));
    // Most paths hold no link: the walk below judges the others, and says why a path fails.
    if (auto target = findWithoutLinks(path, encoded, components.names.back()))
        return target;
    // The path is walked one component at a time without following links, so that every link
    // on the way (in the folders too) is judged before it is followed.
    int folder = open(encoded.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return fail(reason(errno));
    std::deque<QByteArray> &rest = components.names;
    // The folder's status, when the step that opened it has taken it already.
    std::optional<struct stat> known;
    for (int links = 0;;) {
        const QByteArray name = rest.front();
        rest.pop_front();
        const bool last = rest.empty();
        OutputTarget target(path, folder, name); // owns the folder from here
        struct stat folderStatus = {};
        if (known)
            folderStatus = *std::exchange(known, std::nullopt);
        else if (fstat(folder, &folderStatus) != 0)
            return fail(reason(errno));
        target.m_folderDevice = folderStatus.st_dev;
        target.m_folderInode = folderStatus.st_ino;

        // The entry held open, so that what is judged is what is read.
        const int entry = openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (entry < 0) {
            if (errno == ENOENT && last)
                return target; // new
            return fail(reason(errno));
        }
        struct stat status = {};
        if (fstat(entry, &status) != 0) {
            const int statusError = errno;
            ::close(entry);
            return fail(reason(statusError));
        }
        if (S_ISLNK(status.st_mode)) {
            QByteArray link(PATH_MAX, '\0');
            const ssize_t length = readlinkat(entry, "", link.data(), link.size());
            const int linkError = errno;
            ::close(entry);
            if (!mayFollow(folderStatus, status)) {
                return fail(QStringLiteral(
                    "it is a symbolic link in a sticky world-writable folder, and it belongs "
                    "neither to you nor to the folder's owner"));
            }
            if (length < 0)
                return fail(reason(linkError));
            if (++links > maxLinks)
                return fail(reason(ELOOP));
            link.truncate(length);
            Components inLink = componentsOf(link);
            if (last && inLink.namesFolder)
                return fail(QStringLiteral("it is a folder"));
            rest.insert(rest.begin(), inLink.names.begin(), inLink.names.end());
            if (link.startsWith('/')) {
                folder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (folder < 0)
                    return fail(reason(errno));
            } else {
                folder = std::exchange(target.m_folder, -1);
            }
            if (rest.empty()) // a link to "/"
                return fail(QStringLiteral("it is a folder"));
            continue;
        }
        if (!last) {
            if (!S_ISDIR(status.st_mode)) {
                ::close(entry);
                return fail(reason(ENOTDIR));
            }
            folder = entry; // the next folder; this one closes with the target
            known = status;
            continue;
        }
        ::close(entry);
        if (!S_ISREG(status.st_mode))
            return fail(notRegularReason(status.st_mode));
        target.m_exists = true;
        target.m_device = status.st_dev;
        target.m_inode = status.st_ino;
        target.m_mode = status.st_mode & 0777;
        return target;
    }
}

std::optional<OutputTarget> OutputTarget::findWithoutLinks(const QString &path,
                                                           const QByteArray &encoded,
                                                           const QByteArray &name)
{
    const qsizetype slash = encoded.lastIndexOf('/');
    const int folder = openFolderWithoutLinks(slash < 0    ? QByteArrayLiteral(".")
                                              : slash == 0 ? QByteArrayLiteral("/")
                                                           : encoded.left(slash));
    if (folder < 0)
        return std::nullopt;
    OutputTarget target(path, folder, name); // owns the folder from here
    struct stat folderStatus = {};
    if (fstat(folder, &folderStatus) != 0)
        return std::nullopt;
    target.m_folderDevice = folderStatus.st_dev;
    target.m_folderInode = folderStatus.st_ino;
    struct stat status = {};
    if (fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::optional(std::move(target)) : std::nullopt; // new
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    target.m_exists = true;
    target.m_device = status.st_dev;
    target.m_inode = status.st_ino;
    target.m_mode = status.st_mode & 0777;
    return target;
}

bool OutputTarget::isSameFile(const OutputTarget &other) const
{
    if (m_exists && other.m_exists)
        return m_device == other.m_device && m_inode == other.m_inode;
    return m_folderDevice == other.m_folderDevice && m_folderInode == other.m_folderInode &&
           m_name == other.m_name;
}

bool OutputTarget::replaceWith(const QByteArray &text, QString &error) const
{
    return replace(text, nullptr, error);
}

bool OutputTarget::replaceKept(const QByteArray &text, Hold &hold, QString &error) const
{
    if (m_exists && !(hold.file.isValid() && hold.identity == Identity{m_device, m_inode}) &&
        !claim(hold, error))
        return false;
    return replace(text, &hold, error);
}

void OutputTarget::remove() const
{
    unlinkat(m_folder, m_name.constData(), 0);
}

std::optional<QByteArray> OutputTarget::head(qsizetype count, QString &error) const
{
    const UniqueFd file(openat(m_folder, m_name.constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    QByteArray bytes(count, '\0');
    const ssize_t read = file.isValid() ? pread(file.get(), bytes.data(), bytes.size(), 0) : -1;
    if (read < 0) {
        error = QStringLiteral("%1: %2").arg(m_path, reason(errno));
        return std::nullopt;
    }
    bytes.truncate(read);
    return bytes;
}

bool OutputTarget::claim(Hold &hold, QString &error) const
{
    if (!m_exists) {
        if (faccessat(m_folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
            error = QStringLiteral("%1: %2").arg(m_path, reason(errno));
            return false;
        }
        return true;
    }
    const auto kept = [&error, this] {
        error = QStringLiteral("%1: another program is writing it").arg(m_path);
        return false;
    };
    UniqueFd file(openat(m_folder, m_name.constData(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A file this program may replace but not read (another user's, mode 0600) cannot be
    // locked, nor can a program that keeps it be seen: it is replaced, and the new version held.
    if (!file.isValid() && errno == EACCES)
        return true;
    struct stat opened = {};
    if (!file.isValid() || fstat(file.get(), &opened) != 0) {
        error = QStringLiteral("%1: %2").arg(m_path, reason(errno));
        return false;
    }
    // Another version may have taken the name since the file was judged, or may take it
    // between the opening and the lock: only the program that keeps the file replaces it, so
    // either way that program holds the file now at the path.
    if (!(Identity{quint64(opened.st_dev), quint64(opened.st_ino)} == Identity{m_device, m_inode}))
        return kept();
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return kept();
        error = QStringLiteral("%1: %2").arg(m_path, reason(errno));
        return false;
    }
    struct stat current = {};
    if (fstatat(m_folder, m_name.constData(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
        current.st_dev != opened.st_dev || current.st_ino != opened.st_ino)
        return kept();
    hold.file = std::move(file);
    hold.identity = {quint64(opened.st_dev), quint64(opened.st_ino)};
    return true;
}

bool OutputTarget::replace(const QByteArray &text, Hold *hold, QString &error) const
{
    const auto fail = [&error, this](int code) {
        error = QStringLiteral("%1: %2").arg(m_path, reason(code));
        return false;
    };
    ignoreFileSizeSignal();
    QByteArray temporary;
    int file = -1;
    for (int attempt = 0; file < 0 && attempt < 100; ++attempt) {
        temporary =
            '.' + m_name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        file = openat(m_folder, temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file < 0 && errno != EEXIST)
            return fail(errno);
    }
    if (file < 0)
        return fail(EEXIST);
    const auto discard = [&](int code) {
        if (file >= 0)
            ::close(file);
        unlinkat(m_folder, temporary.constData(), 0);
        return fail(code);
    };
    if (m_exists && fchmod(file, m_mode) != 0)
        return discard(errno);
    // The lock goes with the open file, which a second descriptor keeps past the close below.
    UniqueFd locked;
    if (hold) {
        locked.reset(fcntl(file, F_DUPFD_CLOEXEC, 0));
        if (!locked.isValid() || flock(file, LOCK_EX | LOCK_NB) != 0)
            return discard(errno);
    }
    for (qsizetype written = 0; written < text.size();) {
        const ssize_t count = ::write(file, text.constData() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return discard(count < 0 ? errno : EIO);
        written += count;
    }
    const int closed = ::close(file);
    file = -1;
    if (closed != 0)
        return discard(errno);
    struct stat written = {};
    if (hold && fstat(locked.get(), &written) != 0)
        return discard(errno);
    const auto kept = [&] {
        if (hold) {
            hold->file = std::move(locked);
            hold->identity = {quint64(written.st_dev), quint64(written.st_ino)};
        }
        return true;
    };
    // An existing file is swapped with the new one, which is then removed: renaming over it
    // would have ext4 start writing the new file out at once, in this thread (its guard for
    // programs that replace files without fsync), which is most of what a rewrite costs. The
    // file describes the present and needs no such guard. Where the file system cannot swap,
    // or the file has gone meanwhile, the plain rename does it.
    const bool exchanged = m_exists && renameat2(m_folder, temporary.constData(), m_folder,
                                                 m_name.constData(), RENAME_EXCHANGE) == 0;
    // The file was removed since it was judged: a place that is empty now.
    const bool goneMeanwhile = m_exists && !exchanged && errno == ENOENT;
    if (exchanged) {
        // The old file is removed only as long as it is one: anything else that came to stand
        // there since it was judged stays, under the temporary name.
        struct stat old = {};
        if (fstatat(m_folder, temporary.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(old.st_mode))
            unlinkat(m_folder, temporary.constData(), 0);
        return kept();
    }
    // A kept file that is new takes only an empty place: of two programs that start on it
    // together, the second finds the first's file there and leaves it.
    if (hold && (!m_exists || goneMeanwhile)) {
        if (renameat2(m_folder, temporary.constData(), m_folder, m_name.constData(),
                      RENAME_NOREPLACE) == 0)
            return kept();
        if (errno == EEXIST) {
            discard(errno);
            error = QStringLiteral("%1: another program is writing it").arg(m_path);
            return false;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return discard(errno);
    }
    if (renameat(m_folder, temporary.constData(), m_folder, m_name.constData()) != 0)
        return discard(errno);
    return kept();
}

int OutputTarget::openForAppending(QString &error, Identity *identity) const
{
    ignoreFileSizeSignal();
    // Non-blocking and no controlling terminal, in case the place changed since it was
    // judged; what was opened is judged again below.
    const int file =
        openat(m_folder, m_name.constData(),
               O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (file < 0) {
        error = QStringLiteral("%1: %2").arg(m_path, reason(errno));
        return -1;
    }
    struct stat status = {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = QStringLiteral("%1: %2").arg(m_path, notRegularReason(status.st_mode));
        ::close(file);
        return -1;
    }
    if (identity)
        *identity = {quint64(status.st_dev), quint64(status.st_ino)};
    return file;
}

} // namespace platform
