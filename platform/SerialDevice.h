#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

struct termios;

namespace platform {

// The line settings of a serial device, in the shape the serial component edits them.
struct Dcb
{
    std::uint32_t BaudRate = 0;
    std::uint32_t Flags = 0;   // see the dcbFlags constants
    std::uint8_t ByteSize = 8; // 5 to 8
    std::uint8_t Parity = 0;   // 0 none, 1 odd, 2 even
    std::uint8_t StopBits = 0; // 0 one, 2 two
};

namespace dcbFlags {
inline constexpr std::uint32_t fBinary = 0x0001;
inline constexpr std::uint32_t fOutxCtsFlow = 0x0004;
inline constexpr std::uint32_t fDtrControlMask = 0x0030;
inline constexpr std::uint32_t fRtsControlMask = 0x3000;
inline constexpr int fDtrControlShift = 4;
inline constexpr int fRtsControlShift = 12;
inline constexpr std::uint32_t controlDisable = 0;
inline constexpr std::uint32_t controlEnable = 1;
inline constexpr std::uint32_t rtsControlHandshake = 2;
inline constexpr std::uint32_t rtsControlToggle = 3;
} // namespace dcbFlags

// The device path behind a port name: "COMn" is the device the program chose for it
// (setDeviceForPort), else the one the environment variable COMn_DEVICE names (a USB adapter,
// a pseudo-terminal), byte for byte, else /dev/ttyS<n-1>. Empty when the name is not of that
// form, or when the variable is set but empty.
QByteArray devicePathForPort(const QString &portName);
// The program's own choice of the device behind a port name (its --device), which wins over
// the environment. Made at start, before any port opens.
void setDeviceForPort(const QString &portName, const QByteArray &path);

// Why an open failed, for a person to act on: the device path and the reason.
struct OpenFailure
{
    QByteArray path;
    QString reason; // empty after a successful open
};

// One open serial device: a non-blocking terminal in raw mode, held exclusively. The handle
// is -1 while closed; closing gives the device back with the settings it had when it was
// opened, and the destructor closes it.
class SerialHandle
{
public:
    static constexpr int invalid = -1;

    SerialHandle();
    ~SerialHandle();
    SerialHandle(const SerialHandle &) = delete;
    SerialHandle &operator=(const SerialHandle &) = delete;

    // Opens the device behind portName. Fails, leaving the handle closed, when the device is
    // missing, not accessible, not a terminal, one of the system's consoles, or already held
    // by someone else.
    bool open(const QString &portName);
    // Why the last open failed.
    const OpenFailure &lastFailure() const { return m_failure; }
    // What a refused open advises, after "permission denied". By default the advice is a
    // person's (join the device's group); a program that does not run as a person sets its own.
    void setPermissionAdvice(const QString &advice) { m_permissionAdvice = advice; }
    // What an open refused because another program holds the device advises, after "busy";
    // empty (the default): nothing more.
    void setHeldAdvice(const QString &advice) { m_heldAdvice = advice; }
    // The device path of the last open, whether it succeeded or not.
    const QByteArray &devicePath() const { return m_failure.path; }
    // Lets what was written reach the line (bounded in time), then releases the device.
    void close();

    bool isValid() const { return m_fd != invalid; }
    int fd() const { return m_fd; }

    bool getCommState(Dcb &dcb) const;
    // Fails, changing nothing, for a speed, size, parity or stop-bit setting the device
    // cannot take. Any positive speed is tried, the classic table's or not. Also fails when
    // the driver, reading the settings back, keeps a speed, byte size, parity, stop bits or
    // handshake other than asked.
    bool setCommState(const Dcb &dcb);
    // Why the last getCommState or setCommState failed, naming the setting; empty after one
    // that succeeded.
    const QString &lastSettingFailure() const { return m_settingFailure; }

    // Why the open device stopped answering (hung up, or an error that means it is gone, as
    // when a USB adapter is unplugged); empty while it answers.
    const QString &goneReason() const { return m_goneReason; }

    // Bytes waiting in the driver's input queue; 0 when the device cannot say (hung up).
    int queuedInput() const;
    // Reads up to count bytes that are already queued; never blocks.
    QByteArray read(int count);
    // Writes all of data unless the line refuses it for longer than the bytes need at the
    // current speed plus one second; returns how many bytes were written.
    qsizetype write(const QByteArray &data);
    // Waits up to timeoutMs for input to arrive.
    void waitForInput(int timeoutMs) const;

private:
    bool fail(const QByteArray &path, const QString &reason);
    bool settingFailed(const QString &reason) const;
    void noteGoneIf(int error) const;

    int m_fd = invalid;
    std::uint32_t m_baud = 9600;
    std::unique_ptr<termios> m_found;  // the settings at open, put back at close
    std::uint32_t m_foundAnySpeed = 0; // their speed, when the classic table lacks it
    OpenFailure m_failure;
    QString m_permissionAdvice =
        QStringLiteral("to use the port, be in the group that owns the device, usually dialout: "
                       "sudo adduser $USER dialout, then log in again");
    QString m_heldAdvice;
    mutable QString m_settingFailure;
    mutable QString m_goneReason;
};

// Milliseconds that count bytes need on a line at the given speed (ten bits a byte).
std::int64_t lineTimeMs(std::int64_t count, std::uint32_t baud);

} // namespace platform
