#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace platform {

// Whether path (following links) still names the device open on fd: false once a USB
// adapter is unplugged or a /dev/serial/by-id link is removed or made to point elsewhere.
bool pathNamesOpenDevice(const QByteArray &path, int fd);

// Whether the other side of the terminal open on fd has hung up (a pseudo-terminal's master
// closed, a USB adapter unplugged).
bool hungUp(int fd);

// What an open line is and how its path led to it, to judge a later reopen of the path.
struct LineOrigin
{
    bool pseudoTerminal = false; // a pseudo-terminal's slave side
    bool viaLink = false;        // the path itself is a symbolic link; as it was then:
    quint64 linkDevice = 0, linkInode = 0;
    qint64 linkChangedNs = 0;
};
LineOrigin lineOrigin(const QByteArray &path, int fd);

// Whether the path may be opened again once the line from there has ended (hung up, or the
// path no longer leads to it). A device that comes back (a USB adapter plugged in again) is
// the controller it was. A pseudo-terminal never comes back: its number goes to the next one
// opened, most likely another program's terminal. So its path is opened again only when it
// is no longer the link it was (the simulated controller started again and made its link
// anew).
bool mayReopen(const LineOrigin &origin, const QByteArray &path);

} // namespace platform
