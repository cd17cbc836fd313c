/*
 * The constructor turns the address into a socket address and opens the socket; send() then passes
 * that address with every datagram, as the socket is never connected. A negative descriptor marks
 * the disabled state, which an unusable address and a failed socket() both leave behind.
 */
#include "NotifyDatagram.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace platform {

NotifyDatagram::NotifyDatagram()
    : NotifyDatagram(qgetenv("NOTIFY_SOCKET"))
{}

NotifyDatagram::NotifyDatagram(const QByteArray &address)
{
    const bool path = address.startsWith('/');
    const bool abstract = address.startsWith('@') && address.size() > 1;
    // A size equal to sun_path is refused too, which leaves a path room for its terminating zero.
    if ((!path && !abstract) || std::size_t(address.size()) >= sizeof m_address.sun_path)
        return;
    m_address.sun_family = AF_UNIX;
    std::copy(address.begin(), address.end(), m_address.sun_path);
    // An abstract name starts with a zero byte and has no terminator: its length is its own.
    if (abstract)
        m_address.sun_path[0] = '\0';
    // "/run/n" counts 6 bytes plus its terminator, "@ab" just 3: a byte too many would name a
    // different abstract socket.
    m_addressLength =
        socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(address.size()) + (path ? 1 : 0));
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

NotifyDatagram::~NotifyDatagram()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

NotifyDatagram::Sent NotifyDatagram::send(const QByteArray &message) const
{
    if (m_fd < 0)
        return Sent::Yes;
    for (;;) {
        const ssize_t sent = ::sendto(
            m_fd, message.constData(), std::size_t(message.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
            reinterpret_cast<const sockaddr *>(&m_address), m_addressLength);
        if (sent >= 0)
            return Sent::Yes;
        // A signal came before anything was sent, so repeating cannot send the message twice.
        if (errno == EINTR)
            continue;
        // A full queue is told apart from lasting errors, such as a missing receiver, so the
        // caller can try again later.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? Sent::WouldBlock
                                                                           : Sent::Failed;
    }
}

} // namespace platform
