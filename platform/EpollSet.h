#pragma once

#include "UnixSocket.h"

#include <cstdint>
#include <sys/epoll.h>

namespace platform {

// A set of descriptors watched together through one epoll descriptor, so that an event loop
// watches that one descriptor instead of each of them: with many idle connections, a wake-up
// of the loop for something else looks at none of them. Level-triggered: a descriptor not
// fully served stays ready. Each descriptor is known by a key of the caller's choice.
class EpollSet
{
public:
    EpollSet();

    bool isValid() const { return m_epoll.isValid(); }
    // The descriptor that is readable while any of the set is ready.
    int fd() const { return m_epoll.get(); }

    // Watches fd for input and, when writable is true, for room to write; false on error.
    bool add(int fd, std::uint64_t key, bool readable, bool writable);
    bool change(int fd, std::uint64_t key, bool readable, bool writable);
    // Forgets fd; done before it is closed.
    void remove(int fd);
    // The descriptors ready now, up to most of them, without waiting; their count (0 on error).
    int ready(epoll_event *events, int most);

private:
    UniqueFd m_epoll;
};

} // namespace platform
