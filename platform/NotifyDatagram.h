#pragma once

#include <QByteArray>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform {

// A datagram socket to the address NOTIFY_SOCKET names, a path or (after '@') an abstract
// name, whose sends never wait: a manager that stops reading must not stop the caller.
class NotifyDatagram
{
public:
    enum class Sent { Yes, WouldBlock, Failed };

    // The address in the environment; without one (or with one of another kind) it sends
    // nothing and every send says Yes.
    NotifyDatagram();
    explicit NotifyDatagram(const QByteArray &address);
    ~NotifyDatagram();
    NotifyDatagram(const NotifyDatagram &) = delete;
    NotifyDatagram &operator=(const NotifyDatagram &) = delete;

    bool enabled() const { return m_fd >= 0; }
    // One message, now or not at all: WouldBlock when the receiver's queue is full.
    Sent send(const QByteArray &message) const;

private:
    int m_fd = -1;
    sockaddr_un m_address = {};
    socklen_t m_addressLength = 0;
};

} // namespace platform
