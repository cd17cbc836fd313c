/*
 * Wraps the kernel's local stream sockets for both the listening and the connecting side. A path
 * goes through addressFor before any bind or connect, and a new descriptor is held in a UniqueFd,
 * so an early return closes it. The calls on connected sockets take plain descriptors and leave
 * closing to the caller. Nothing is remembered between calls.
 */
#include "UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

bool PeerCredentials::inGroup(gid_t group) const
{
    // The primary group is tested apart because the supplementary list need not contain it.
    return gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
}

namespace unix_socket {
namespace {

// The caller passes errno by value, so building the text cannot change the error being reported.
QString systemError(const char *what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(error)));
}

bool addressFor(const QByteArray &path, sockaddr_un &address, QString &error)
{
    // A path of 107 bytes plus its closing NUL fills the 108 bytes of sun_path; a longer one would
    // overrun it in the copy below.
    if (path.isEmpty() || path.size() > longestPath || path.contains('\0')) {
        error = QStringLiteral("a socket's path is 1 to %1 bytes, without NUL").arg(longestPath);
        return false;
    }
    // Zeroing also supplies the NUL that ends the path, which the copy leaves out.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return true;
}

UniqueFd newSocket(int flags)
{
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
}

} // namespace

SocketProbe probe(const QByteArray &path)
{
    struct stat status;
    // lstat does not follow a symbolic link, so a link to a socket counts as NoSocket.
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT ? SocketProbe::Absent : SocketProbe::NoSocket;
    if (!S_ISSOCK(status.st_mode))
        return SocketProbe::NoSocket;
    QString error;
    sockaddr_un address;
    // Non-blocking: a listener whose queue is full answers EAGAIN at once instead of making
    // the probe wait.
    const UniqueFd socket = newSocket(SOCK_NONBLOCK);
    if (!socket.isValid() || !addressFor(path, address, error))
        return SocketProbe::NoSocket;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return SocketProbe::Answering;
    // A full backlog (EAGAIN) is a running listener too.
    return errno == ECONNREFUSED ? SocketProbe::Refusing : SocketProbe::Answering;
}

UniqueFd listenAt(const QByteArray &path, QString &error)
{
    sockaddr_un address;
    if (!addressFor(path, address, error))
        return {};
    UniqueFd socket = newSocket(SOCK_NONBLOCK);
    if (!socket.isValid()) {
        error = systemError("socket", errno);
        return {};
    }
    // Made with the umask's mode, then opened to everyone: never more open than asked. (The
    // umask is left alone: it is the whole process's, other threads' files too.)
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // A failed bind has made no file, so what stands at the path is left alone.
        error = systemError("bind", errno);
        return {};
    }
    // Until listen succeeds connections are refused, so none is taken before the mode is set.
    if (::chmod(path.constData(), 0666) != 0 || ::listen(socket.get(), 16) != 0) {
        // The reason is taken before unlink, which may change errno. From here the file is this
        // call's own and is removed.
        error = systemError("listen", errno);
        ::unlink(path.constData());
        return {};
    }
    return socket;
}

UniqueFd accept(int listening)
{
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are given again.
    return UniqueFd(::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

UniqueFd connectTo(const QByteArray &path, int timeoutMs, QString &error)
{
    sockaddr_un address;
    if (!addressFor(path, address, error))
        return {};
    // Blocking, since the send timeout below only bounds a connect that blocks: 2500 ms becomes 2
    // s and 500000 µs, while 0 would mean no limit.
    UniqueFd socket = newSocket(0);
    if (!socket.isValid()) {
        error = systemError("socket", errno);
        return {};
    }
    // A listener that takes no connections (stopped, or its queue full) makes connect wait;
    // the send timeout bounds that wait.
    const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) !=
        0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    return socket;
}

bool peerCredentials(int socket, PeerCredentials &credentials)
{
    ucred peer;
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    credentials.pid = peer.pid;
    credentials.uid = peer.uid;
    credentials.gid = peer.gid;
    // Room for 16 groups at first. With 20, the kernel answers ERANGE and a length of 80 bytes,
    // and the second try has 20 entries.
    credentials.groups.assign(16, 0);
    for (;;) {
        length = socklen_t(credentials.groups.size() * sizeof(gid_t));
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, credentials.groups.data(), &length) ==
            0) {
            // The kernel sets length to the bytes it wrote: 12 bytes leave 3 groups.
            credentials.groups.resize(length / sizeof(gid_t));
            return true;
        }
        // ERANGE gives the length needed.
        if (errno != ERANGE || length / sizeof(gid_t) <= credentials.groups.size()) {
            // Trying again only when the list must grow keeps the loop from repeating the same
            // call. The ids filled in above stay set although the result is false.
            credentials.groups.clear();
            return false;
        }
        credentials.groups.assign(length / sizeof(gid_t), 0);
    }
}

void setSendBuffer(int socket, int bytes)
{
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

int queuedToSend(int socket)
{
    int queued = 0;
    return ::ioctl(socket, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

bool sendAll(int socket, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part: after 4096 of 10000 bytes, the next starts at offset 4096
        // with 5904 left.
        const ssize_t wrote = ::send(socket, bytes.constData() + sent,
                                     std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A full buffer on a non-blocking socket, or a send timeout, ends here too; what was
        // already sent stays sent.
        if (wrote <= 0)
            return false;
        sent += wrote;
    }
    return true;
}

Received receiveInto(int socket, QByteArray &buffer)
{
    char chunk[8192];
    for (;;) {
        // MSG_DONTWAIT keeps this from waiting on a blocking descriptor too, such as one from
        // connectTo.
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            buffer.append(chunk, got);
            return Received::Some;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Received::Nothing;
        return Received::Ended;
    }
}

} // namespace unix_socket
} // namespace platform
