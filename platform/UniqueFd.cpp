/*
 * Hands over or closes an owned descriptor: release gives it up unclosed, reset closes the old one
 * first.
 */
#include "UniqueFd.h"

#include <unistd.h>

namespace platform {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace platform
