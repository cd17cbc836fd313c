#pragma once

namespace platform {

// Whether the open device fd is one of the system's consoles: /dev/console, or a device the
// kernel lists in /proc/consoles (or in the file the environment variable RACK_CONSOLE_LIST
// names, for tests). Devices are compared by their device numbers, so a link or another
// name of the console is one too. False when the list cannot be read.
bool isSystemConsole(int fd);

} // namespace platform
