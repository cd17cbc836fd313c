#include "SerialDevice.h"

#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct SpeedEntry
{
    std::uint32_t baud;
    speed_t constant;
};

constexpr SpeedEntry speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool speedConstant(std::uint32_t baud, speed_t &constant)
{
    for (const auto &entry : speeds) {
        if (entry.baud == baud) {
            constant = entry.constant;
            return true;
        }
    }
    return false;
}

std::uint32_t speedBaud(speed_t constant)
{
    for (const auto &entry : speeds) {
        if (entry.constant == constant)
            return entry.baud;
    }
    return 0;
}

// Sets or clears one modem line. A device without modem lines (a pseudo-terminal) answers
// ENOTTY or EINVAL; that is not an error.
void setModemLine(int fd, int line, bool on)
{
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

} // namespace

QString devicePathForPort(const QString &portName)
{
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]{0,2})$"));
    const auto match = comName.match(portName);
    if (!match.hasMatch())
        return {};
    const QByteArray override = qgetenv(QStringLiteral("%1_DEVICE").arg(portName).toLatin1());
    if (!override.isEmpty())
        return QString::fromLocal8Bit(override);
    return QStringLiteral("/dev/ttyS%1").arg(match.captured(1).toInt() - 1);
}

std::int64_t lineTimeMs(std::int64_t count, std::uint32_t baud)
{
    if (baud == 0)
        return 0;
    return (count * 10 * 1000 + baud - 1) / baud;
}

SerialHandle::~SerialHandle()
{
    close();
}

bool SerialHandle::open(const QString &portName)
{
    close();
    const QString path = devicePathForPort(portName);
    if (path.isEmpty())
        return false;

    const int fd =
        ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    // Only a terminal is a serial device: a mistyped path is never written into. The
    // advisory lock makes the open exclusive even for root, whom TIOCEXCL does not stop.
    termios settings{};
    const bool usable = isatty(fd) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                        (ioctl(fd, TIOCEXCL) == 0 || errno == ENOTTY || errno == EINVAL) &&
                        tcgetattr(fd, &settings) == 0;
    if (!usable) {
        ::close(fd);
        return false;
    }

    // Always raw: bytes pass unchanged, with no echo and no line-end translation; reads
    // never wait, and closing does not hang up the line.
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~HUPCL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return false;
    }
    setModemLine(fd, TIOCM_DTR, false);
    setModemLine(fd, TIOCM_RTS, false);

    m_fd = fd;
    m_baud = speedBaud(cfgetospeed(&settings));
    return true;
}

void SerialHandle::close()
{
    if (!isValid())
        return;

    // Let the bytes already written reach the line, within the time they need plus a second;
    // what cannot leave by then (a stopped handshake) is dropped rather than waited for.
    int queued = 0;
    if (ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        const auto deadline =
            Clock::now() + std::chrono::milliseconds(lineTimeMs(queued, m_baud) + 1000);
        while (ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
            if (Clock::now() >= deadline) {
                tcflush(m_fd, TCOFLUSH);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = invalid;
}

bool SerialHandle::getCommState(Dcb &dcb) const
{
    termios settings{};
    if (!isValid() || tcgetattr(m_fd, &settings) != 0)
        return false;

    dcb = Dcb{};
    dcb.BaudRate = speedBaud(cfgetospeed(&settings));
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    dcb.Parity = (settings.c_cflag & PARENB) ? ((settings.c_cflag & PARODD) ? 1 : 2) : 0;
    dcb.StopBits = (settings.c_cflag & CSTOPB) ? 2 : 0;

    dcb.Flags = dcbFlags::fBinary;
    if (settings.c_cflag & CRTSCTS)
        dcb.Flags |= dcbFlags::fOutxCtsFlow;
    int lines = 0;
    if (ioctl(m_fd, TIOCMGET, &lines) == 0) {
        if (lines & TIOCM_DTR)
            dcb.Flags |= dcbFlags::controlEnable << dcbFlags::fDtrControlShift;
        if (lines & TIOCM_RTS)
            dcb.Flags |= dcbFlags::controlEnable << dcbFlags::fRtsControlShift;
    }
    return true;
}

bool SerialHandle::setCommState(const Dcb &dcb)
{
    termios settings{};
    speed_t speed = 0;
    if (!isValid() || tcgetattr(m_fd, &settings) != 0 || !speedConstant(dcb.BaudRate, speed))
        return false;

    tcflag_t size = 0;
    switch (dcb.ByteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    if (dcb.Parity > 2 || (dcb.StopBits != 0 && dcb.StopBits != 2))
        return false;

    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= size;
    if (dcb.Parity != 0)
        settings.c_cflag |= PARENB | (dcb.Parity == 1 ? PARODD : 0);
    if (dcb.StopBits == 2)
        settings.c_cflag |= CSTOPB;
    if (dcb.Flags & dcbFlags::fOutxCtsFlow)
        settings.c_cflag |= CRTSCTS;
    if (tcsetattr(m_fd, TCSANOW, &settings) != 0)
        return false;
    m_baud = dcb.BaudRate;

    // DTR and RTS follow the record when it holds them on or off. RTS handshaking is
    // CRTSCTS's business, and RTS toggling (raised only while sending) has no termios
    // equivalent, so the line is left to the driver in both cases.
    const auto dtr = (dcb.Flags & dcbFlags::fDtrControlMask) >> dcbFlags::fDtrControlShift;
    if (dtr == dcbFlags::controlDisable || dtr == dcbFlags::controlEnable)
        setModemLine(m_fd, TIOCM_DTR, dtr == dcbFlags::controlEnable);
    const auto rts = (dcb.Flags & dcbFlags::fRtsControlMask) >> dcbFlags::fRtsControlShift;
    if (rts == dcbFlags::controlDisable || rts == dcbFlags::controlEnable)
        setModemLine(m_fd, TIOCM_RTS, rts == dcbFlags::controlEnable);
    return true;
}

int SerialHandle::queuedInput() const
{
    int count = 0;
    if (!isValid() || ioctl(m_fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}

QByteArray SerialHandle::read(int count)
{
    QByteArray bytes;
    if (!isValid() || count <= 0)
        return bytes;
    bytes.resize(count);
    qsizetype total = 0;
    while (total < count) {
        const ssize_t n = ::read(m_fd, bytes.data() + total, size_t(count - total));
        if (n > 0)
            total += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    bytes.truncate(total);
    return bytes;
}

qsizetype SerialHandle::write(const QByteArray &data)
{
    if (!isValid())
        return 0;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(lineTimeMs(data.size(), m_baud) + 1000);
    qsizetype total = 0;
    while (total < data.size()) {
        const ssize_t n = ::write(m_fd, data.constData() + total, size_t(data.size() - total));
        if (n > 0) {
            total += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;

        // The line is full: wait until it takes more, the device goes away, or time is up.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd ready{m_fd, POLLOUT, 0};
        const int polled = poll(&ready, 1, int(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0 || (ready.revents & (POLLHUP | POLLERR | POLLNVAL)))
            break;
    }
    return total;
}

void SerialHandle::waitForInput(int timeoutMs) const
{
    if (isValid()) {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) >= 0 && !(ready.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return;
    }
    // A closed or hung-up device answers poll at once; sleep instead of spinning on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
}

} // namespace platform
