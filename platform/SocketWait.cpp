/*
 * Stateless wrappers over poll, getsockopt and getpeername; the descriptor stays the caller's to
 * close.
 */
#include "SocketWait.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace platform {

SocketReady waitForSocket(int socket, bool forWriting, int milliseconds)
{
    pollfd watched{socket, short(POLLIN | (forWriting ? POLLOUT : 0)), 0};
    int ready;
    do {
        // A negative wait becomes 0, because poll would take it as no time limit; an interrupted
        // poll starts over with the full wait.
        ready = ::poll(&watched, 1, milliseconds < 0 ? 0 : milliseconds);
    } while (ready < 0 && errno == EINTR);
    SocketReady result;
    if (ready > 0) {
        // poll reports hangups and errors unasked.
        result.readable = (watched.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        result.writable = (watched.revents & POLLOUT) != 0;
    }
    return result;
}

int pendingSocketError(int socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so a second call normally returns 0.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

bool hasPeer(int socket)
{
    sockaddr_storage peer = {};
    socklen_t size = sizeof peer;
    return ::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &size) == 0;
}

} // namespace platform
