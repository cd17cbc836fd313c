/*
 * Wraps the epoll calls: add() and change() build their event in eventFor(), and ready() hands the
 * caller's keys back in data.u64.
 */
#include "EpollSet.h"

#include <cerrno>

namespace platform {
namespace {

epoll_event eventFor(std::uint64_t key, bool readable, bool writable)
{
    epoll_event event{};
    // With both false the descriptor stays in the set, and epoll still reports errors and hang-ups
    // on it.
    event.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    event.data.u64 = key;
    return event;
}

} // namespace

EpollSet::EpollSet()
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{}

bool EpollSet::add(int fd, std::uint64_t key, bool readable, bool writable)
{
    epoll_event event = eventFor(key, readable, writable);
    return ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EpollSet::change(int fd, std::uint64_t key, bool readable, bool writable)
{
    // Replaces the whole mask and the key, so the caller passes both wishes again.
    epoll_event event = eventFor(key, readable, writable);
    return ::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

void EpollSet::remove(int fd)
{
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

int EpollSet::ready(epoll_event *events, int most)
{
    for (;;) {
        // Timeout 0 returns at once; only an interrupted call is repeated.
        const int count = ::epoll_wait(m_epoll.get(), events, most, 0);
        if (count >= 0)
            return count;
        if (errno != EINTR)
            return 0;
    }
}

} // namespace platform
