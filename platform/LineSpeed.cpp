/*
 * Reads the driver's settings, changes only the speed fields, writes them back and reads again,
 * since a successful call does not prove the rate was kept.
 */
#include "LineSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform {

bool setAnyLineSpeed(int fd, std::uint32_t baud)
{
    termios2 settings{};
    if (baud == 0 || ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // Input speed has its own bits, IBSHIFT higher; both fields must say BOTHER for the two
    // numeric speeds to count.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &settings) != 0)
        return false;
    // A UART's divider may round the rate; what a line tolerates (2 %) counts as kept.
    const std::uint32_t kept = anyLineSpeed(fd);
    // Unsigned, so the smaller is subtracted from the larger. For 115200 the margin is 2304; below
    // 50 baud it is 0.
    const std::uint32_t difference = kept > baud ? kept - baud : baud - kept;
    return kept != 0 && difference <= baud / 50;
}

std::uint32_t anyLineSpeed(int fd)
{
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    return settings.c_ospeed;
}

} // namespace platform
