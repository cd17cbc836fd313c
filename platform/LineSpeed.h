#pragma once

#include <cstdint>

namespace platform {

// Any line speed, not only those of the classic table, through Linux's termios2 and BOTHER.
// Kept apart from <termios.h>, whose declarations clash with the kernel's.

// Sets the input and output speed of the open terminal fd to baud bits a second, changing
// nothing else. False when the driver refuses the rate or keeps one more than 2 % off.
bool setAnyLineSpeed(int fd, std::uint32_t baud);

// The output speed the driver holds for fd in bits a second; 0 when it cannot say.
std::uint32_t anyLineSpeed(int fd);

} // namespace platform
