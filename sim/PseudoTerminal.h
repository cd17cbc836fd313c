#pragma once

#include <QByteArray>
#include <QString>

namespace sim {

// The controller's end of a pseudo-terminal pair: the program opens the other end (the
// slave device) as its serial port. The slave starts in raw mode, so nothing is echoed or
// translated even before the program has opened it.
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isOpen() const { return m_master >= 0; }
    QString devicePath() const { return m_devicePath; }
    int masterFd() const { return m_master; }

    // Reads what has arrived from the program; never blocks.
    QByteArray readAvailable();
    // Waits up to timeoutMs for bytes from the program and returns what has arrived.
    QByteArray readFor(int timeoutMs);
    qsizetype write(const QByteArray &bytes);

    // Keeps an own descriptor of the device open, so that the line does not read as hung up
    // while the program has not opened it yet (or between its reopens).
    void holdDevice(bool hold);
    // True while nobody holds the device open.
    bool peerGone() const;

    // Ends the controller's side: to the program the device vanishes.
    void close();

private:
    int m_master = -1;
    int m_heldDevice = -1;
    QString m_devicePath;
};

} // namespace sim
