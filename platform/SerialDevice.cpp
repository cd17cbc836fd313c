#include "SerialDevice.h"

#include "LineSpeed.h"
#include "SystemConsole.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <cstring>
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

std::uint32_t lineSpeed(int fd, const termios &settings)
{
    const std::uint32_t baud = speedBaud(cfgetospeed(&settings));
    return baud != 0 ? baud : anyLineSpeed(fd);
}

QString reasonFor(int error, const QString &permissionAdvice, const QString &heldAdvice)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("no such device");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied (%1)").arg(permissionAdvice);
    case EBUSY:
    case EWOULDBLOCK:
        return heldAdvice.isEmpty()
                   ? QStringLiteral("busy: another program holds the device")
                   : QStringLiteral("busy: another program holds the device; %1").arg(heldAdvice);
    case ENOTTY:
        return QStringLiteral("not a terminal, so not a serial device");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Errors that mean the device itself has gone: hung up, unplugged, or its driver removed.
bool meansGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

const char *parityName(std::uint8_t parity)
{
    return parity == 0 ? "none" : parity == 1 ? "odd" : "even";
}

// What the driver keeps that differs from what was asked, setting by setting.
QString mismatches(const Dcb &asked, const Dcb &kept)
{
    QStringList differences;
    const std::uint32_t difference = kept.BaudRate > asked.BaudRate
                                         ? kept.BaudRate - asked.BaudRate
                                         : asked.BaudRate - kept.BaudRate;
    if (difference > asked.BaudRate / 50) {
        differences.append(
            QStringLiteral("speed %1 where %2 was asked").arg(kept.BaudRate).arg(asked.BaudRate));
    }
    if (kept.ByteSize != asked.ByteSize) {
        differences.append(QStringLiteral("byte size %1 where %2 was asked")
                               .arg(kept.ByteSize)
                               .arg(asked.ByteSize));
    }
    if (kept.Parity != asked.Parity) {
        differences.append(QStringLiteral("parity %1 where %2 was asked")
                               .arg(QLatin1String(parityName(kept.Parity)),
                                    QLatin1String(parityName(asked.Parity))));
    }
    if (kept.StopBits != asked.StopBits) {
        const auto stopBits = [](std::uint8_t bits) {
            return QLatin1String(bits == 2 ? "two stop bits" : "one stop bit");
        };
        differences.append(QStringLiteral("%1 where %2 was asked")
                               .arg(stopBits(kept.StopBits), stopBits(asked.StopBits)));
    }
    const auto handshake = [](const Dcb &dcb) {
        return QLatin1String((dcb.Flags & dcbFlags::fOutxCtsFlow) ? "hardware" : "none");
    };
    if (handshake(kept) != handshake(asked)) {
        differences.append(QStringLiteral("handshake %1 where %2 was asked")
                               .arg(handshake(kept), handshake(asked)));
    }
    return differences.isEmpty()
               ? QString()
               : QStringLiteral("the driver keeps ") + differences.join(QLatin1String(", "));
}

// Sets or clears one modem line. A device without modem lines (a pseudo-terminal) answers
// ENOTTY or EINVAL; that is not an error.
void setModemLine(int fd, int line, bool on)
{
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

// The devices the program chose for its ports, by name: its own, not the environment's, so
// that no child process inherits them.
QHash<QString, QByteArray> &chosenDevices()
{
    static QHash<QString, QByteArray> devices;
    return devices;
}

} // namespace

void setDeviceForPort(const QString &portName, const QByteArray &path)
{
    chosenDevices().insert(portName, path);
}

QByteArray devicePathForPort(const QString &portName)
{
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]{0,2})$"));
    const auto match = comName.match(portName);
    if (!match.hasMatch())
        return {};
    if (const auto chosen = chosenDevices().constFind(portName); chosen != chosenDevices().cend())
        return *chosen;
    // Set but empty names no device: never fall back to the port's own (on many virtual
    // machines /dev/ttyS0 is the kernel console).
    const QByteArray variable = QStringLiteral("%1_DEVICE").arg(portName).toLatin1();
    if (qEnvironmentVariableIsSet(variable.constData()))
        return qgetenv(variable.constData());
    return QStringLiteral("/dev/ttyS%1").arg(match.captured(1).toInt() - 1).toLatin1();
}

std::int64_t lineTimeMs(std::int64_t count, std::uint32_t baud)
{
    if (baud == 0)
        return 0;
    return (count * 10 * 1000 + baud - 1) / baud;
}

SerialHandle::SerialHandle() = default;

SerialHandle::~SerialHandle()
{
    close();
}

bool SerialHandle::fail(const QByteArray &path, const QString &reason)
{
    m_failure = {path, reason};
    return false;
}

bool SerialHandle::open(const QString &portName)
{
    close();
    const QByteArray path = devicePathForPort(portName);
    if (path.isEmpty()) {
        return fail(path, qEnvironmentVariableIsSet(qPrintable(portName + QLatin1String("_DEVICE")))
                              ? QStringLiteral("%1_DEVICE is set but empty").arg(portName)
                              : QStringLiteral("no such port"));
    }

    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(path, reasonFor(errno, m_permissionAdvice, m_heldAdvice));

    // Only a terminal is a serial device: a mistyped path is never written into. The
    // advisory lock makes the open exclusive even for root, whom TIOCEXCL does not stop.
    auto found = std::make_unique<termios>();
    int error = 0;
    const bool terminal = isatty(fd);
    if (terminal && isSystemConsole(fd)) {
        // The kernel's messages and a login may live there: nothing is sent to it, and its
        // settings are left alone.
        ::close(fd);
        return fail(path, QStringLiteral("it is the system console"));
    }
    if (!terminal)
        error = ENOTTY;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, found.get()) != 0)
        error = errno;
    else if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL)
        error = errno;
    if (error != 0) {
        ::close(fd);
        return fail(path, reasonFor(error, m_permissionAdvice, m_heldAdvice));
    }

    // Always raw: bytes pass unchanged, with no echo and no line-end translation; reads
    // never wait, and closing does not hang up the line.
    termios settings = *found;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~HUPCL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = errno;
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return fail(path, reasonFor(error, m_permissionAdvice, m_heldAdvice));
    }
    setModemLine(fd, TIOCM_DTR, false);
    setModemLine(fd, TIOCM_RTS, false);

    m_fd = fd;
    m_foundAnySpeed = speedBaud(cfgetospeed(found.get())) == 0 ? anyLineSpeed(fd) : 0;
    m_found = std::move(found);
    m_baud = lineSpeed(fd, settings);
    m_failure = {path, QString()};
    m_settingFailure.clear();
    m_goneReason.clear();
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
    // The device goes back as it was found, so that the next user (a terminal, a getty) is
    // not left with a raw line.
    if (m_found) {
        tcsetattr(m_fd, TCSANOW, m_found.get());
        if (m_foundAnySpeed != 0)
            setAnyLineSpeed(m_fd, m_foundAnySpeed);
        m_found.reset();
    }
    ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = invalid;
    m_goneReason.clear();
}

bool SerialHandle::settingFailed(const QString &reason) const
{
    m_settingFailure = reason;
    return false;
}

void SerialHandle::noteGoneIf(int error) const
{
    if (m_goneReason.isEmpty() && meansGone(error))
        m_goneReason = QString::fromLocal8Bit(std::strerror(error));
}

bool SerialHandle::getCommState(Dcb &dcb) const
{
    termios settings{};
    if (!isValid())
        return settingFailed(QStringLiteral("the device is closed"));
    if (tcgetattr(m_fd, &settings) != 0) {
        const int error = errno;
        noteGoneIf(error);
        return settingFailed(QStringLiteral("reading the line settings: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    m_settingFailure.clear();

    dcb = Dcb{};
    dcb.BaudRate = lineSpeed(m_fd, settings);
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
    if (!isValid())
        return settingFailed(QStringLiteral("the device is closed"));
    if (dcb.BaudRate == 0)
        return settingFailed(QStringLiteral("speed 0 is no line speed"));
    if (tcgetattr(m_fd, &settings) != 0) {
        const int error = errno;
        noteGoneIf(error);
        return settingFailed(QStringLiteral("reading the line settings: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    const termios before = settings;
    // A speed the classic table lacks is set on its own once the rest is in place.
    const bool anySpeed = !speedConstant(dcb.BaudRate, speed);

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
        return settingFailed(QStringLiteral("byte size %1 is not 5 to 8").arg(dcb.ByteSize));
    }
    if (dcb.Parity > 2)
        return settingFailed(QStringLiteral("parity %1 is not none, odd or even").arg(dcb.Parity));
    if (dcb.StopBits != 0 && dcb.StopBits != 2)
        return settingFailed(QStringLiteral("stop bits %1 are not one or two").arg(dcb.StopBits));

    if (!anySpeed) {
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
    }
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= size;
    if (dcb.Parity != 0)
        settings.c_cflag |= PARENB | (dcb.Parity == 1 ? PARODD : 0);
    if (dcb.StopBits == 2)
        settings.c_cflag |= CSTOPB;
    if (dcb.Flags & dcbFlags::fOutxCtsFlow)
        settings.c_cflag |= CRTSCTS;
    if (tcsetattr(m_fd, TCSANOW, &settings) != 0) {
        const int error = errno;
        noteGoneIf(error);
        return settingFailed(QStringLiteral("writing speed %1 and the byte format: %2")
                                 .arg(dcb.BaudRate)
                                 .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (anySpeed && !setAnyLineSpeed(m_fd, dcb.BaudRate)) {
        tcsetattr(m_fd, TCSANOW, &before);
        return settingFailed(QStringLiteral("speed %1 is refused by the driver").arg(dcb.BaudRate));
    }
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

    // A driver may take the call and keep settings of its own: only what reads back counts.
    Dcb kept;
    if (!getCommState(kept))
        return false;
    if (kept.BaudRate != 0)
        m_baud = kept.BaudRate;
    const QString differences = mismatches(dcb, kept);
    if (!differences.isEmpty())
        return settingFailed(differences);
    return true;
}

int SerialHandle::queuedInput() const
{
    int count = 0;
    if (!isValid())
        return 0;
    if (ioctl(m_fd, FIONREAD, &count) != 0) {
        noteGoneIf(errno);
        return 0;
    }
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
        if (n > 0) {
            total += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            noteGoneIf(errno);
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
        if (n < 0 && errno != EAGAIN) {
            noteGoneIf(errno);
            break;
        }

        // The line is full: wait until it takes more, the device goes away, or time is up.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd ready{m_fd, POLLOUT, 0};
        const int polled = poll(&ready, 1, int(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled > 0 && (ready.revents & POLLHUP) && m_goneReason.isEmpty())
            m_goneReason = QStringLiteral("hung up");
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
        if ((ready.revents & POLLHUP) && m_goneReason.isEmpty())
            m_goneReason = QStringLiteral("hung up");
    }
    // A closed or hung-up device answers poll at once; sleep instead of spinning on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
}

} // namespace platform
