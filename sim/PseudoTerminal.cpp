/*
 * Plays the controller's side of a serial line over a POSIX pseudo-terminal pair. The constructor
 * opens the master, unlocks the device and puts it in raw mode; if the master or the device's name
 * cannot be had, the object stays closed and isOpen says so. Reads, writes and the hang-up check
 * all go through the master, while a second descriptor on the device can be held to hide a
 * hang-up.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

PseudoTerminal::PseudoTerminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        return;
    const char *name = (grantpt(master) == 0 && unlockpt(master) == 0) ? ptsname(master) : nullptr;
    if (!name) {
        ::close(master);
        return;
    }
    m_master = master;
    // ptsname returns a static buffer that a later call may overwrite, so the name is copied here.
    m_devicePath = QString::fromLocal8Bit(name);

    holdDevice(true);
    termios settings{};
    if (m_heldDevice >= 0 && tcgetattr(m_heldDevice, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(m_heldDevice, TCSANOW, &settings);
    }
    holdDevice(false);
}

PseudoTerminal::~PseudoTerminal()
{
    close();
}

QByteArray PseudoTerminal::readAvailable()
{
    QByteArray bytes;
    if (!isOpen())
        return bytes;
    char buffer[4096];
    for (;;) {
        // The master does not block: once drained, read fails with EAGAIN and the loop ends.
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return bytes;
}

QByteArray PseudoTerminal::readFor(int timeoutMs)
{
    if (isOpen()) {
        pollfd ready{m_master, POLLIN, 0};
        poll(&ready, 1, timeoutMs);
    }
    return readAvailable();
}

qsizetype PseudoTerminal::write(const QByteArray &bytes)
{
    if (!isOpen())
        return -1;
    qsizetype total = 0;
    // A full buffer ends the loop early, so the result can be less than bytes.size().
    while (total < bytes.size()) {
        const ssize_t n =
            ::write(m_master, bytes.constData() + total, size_t(bytes.size() - total));
        if (n > 0)
            total += n;
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    return total;
}

void PseudoTerminal::holdDevice(bool hold)
{
    if (hold && m_heldDevice < 0 && isOpen()) {
        m_heldDevice = ::open(m_devicePath.toLocal8Bit().constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } else if (!hold && m_heldDevice >= 0) {
        ::close(m_heldDevice);
        m_heldDevice = -1;
    }
}

bool PseudoTerminal::peerGone() const
{
    if (!isOpen())
        return true;
    pollfd ready{m_master, POLLIN, 0};
    // Bytes sent before the program closed the device still show as POLLIN; the peer counts as
    // gone only once they are read.
    return poll(&ready, 1, 0) > 0 && (ready.revents & POLLHUP) && !(ready.revents & POLLIN);
}

void PseudoTerminal::close()
{
    holdDevice(false);
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

} // namespace sim
