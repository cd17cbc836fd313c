#include "QCCom32.h"

#include "EndOfResponse.h"
#include "platform/Dialogs.h"
#include "platform/ErrorLine.h"
#include "platform/EventLoop.h"
#include "platform/TickCount.h"

#include <QScopeGuard>

using platform::dialogs;

namespace {

constexpr std::uint32_t flagsNone = platform::dcbFlags::fBinary;
constexpr std::uint32_t flagsHardware =
    platform::dcbFlags::fBinary | platform::dcbFlags::fOutxCtsFlow |
    (platform::dcbFlags::rtsControlToggle << platform::dcbFlags::fRtsControlShift);

// How long one pass of a wait for the marker may sleep for input to arrive.
constexpr int waitPassMs = 1;

} // namespace

TQCCom32::TQCCom32(QObject *owner)
    : QObject(owner)
{}

TQCCom32::~TQCCom32()
{
    ClosePort();
}

bool TQCCom32::OpenPort()
{
    // While this component's open-error box is showing, events dispatched by the box must
    // not stack another box on it: such an attempt fails at once and quietly.
    if (FOpenErrorShowing)
        return false;
    if (FHandle.isValid())
        ClosePort();

    bool stop = true;
    do {
        FHandle.open(QStringLiteral("COM%1").arg(FPort));
        if (FHandle.isValid())
            break;
        if (FShowErrors && &dialogs() == &platform::unansweredDialogs()) {
            // Nobody can answer a box (the program is ending): the line that says which device
            // and why takes its place, as often as the box would be shown; the box's own text
            // names no reason.
            platform::writeErrorLine(openFailureLine());
            break;
        }
        reportOpenFailure();
        if (FShowErrors) {
            FOpenErrorShowing = true;
            const auto answer =
                dialogs().warningAbortRetry(QStringLiteral("Error opening COM%1: ").arg(FPort));
            FOpenErrorShowing = false;
            // No answer at all means the application is ending: stop trying.
            stop = answer == platform::mrAbort || answer == platform::mrNone;
        }
    } while (!stop);

    if (!FHandle.isValid())
        return false;
    FGoneReported = false;
    // The port is open whatever the driver makes of the settings; a refusal is only said.
    platform::Dcb dcb;
    if (!FHandle.getCommState(dcb)) {
        reportSettingFailure();
        return true;
    }
    dcb.BaudRate = std::uint32_t(FBaud);
    dcb.ByteSize = 8;
    dcb.Parity = 0;
    dcb.StopBits = 0;
    dcb.Flags = FHandshaking == hsHardware ? flagsHardware : flagsNone;
    if (!FHandle.setCommState(dcb))
        reportSettingFailure();
    return true;
}

// Writes one line to standard error, unless a line with the same key was written before.
void TQCCom32::reportOnce(const QString &key, const QByteArray &line)
{
    if (FReportedReasons.contains(key))
        return;
    FReportedReasons.insert(key);
    platform::writeErrorLine(line);
}

void TQCCom32::reportSettingFailure()
{
    // Without its settings the line carries only noise: say which one the driver refused.
    const QByteArray &path = FHandle.devicePath();
    const QString reason = FHandle.lastSettingFailure();
    reportOnce(QStringLiteral("settings\n") + QString::fromLocal8Bit(path) + QLatin1Char('\n') +
                   reason,
               QStringLiteral("COM%1 (%2): line settings not applied: %3")
                   .arg(FPort)
                   .arg(QString::fromLocal8Bit(path), reason)
                   .toLocal8Bit());
}

void TQCCom32::reportIfGone()
{
    if (FGoneReported || !FHandle.isValid() || FHandle.goneReason().isEmpty())
        return;
    FGoneReported = true;
    platform::writeErrorLine("COM" + QByteArray::number(FPort) + " (" + FHandle.devicePath() +
                             ") has gone away: " + FHandle.goneReason().toLocal8Bit());
}

void TQCCom32::reportOpenFailure()
{
    // The box says only which port; the line on standard error says which device and why,
    // once for each reason rather than once per attempt.
    const auto &failure = FHandle.lastFailure();
    reportOnce(QString::fromLocal8Bit(failure.path) + QLatin1Char('\n') + failure.reason,
               openFailureLine());
}

QByteArray TQCCom32::openFailureLine() const
{
    const auto &failure = FHandle.lastFailure();
    return QByteArray("cannot open COM") + QByteArray::number(FPort) + " (" +
           (failure.path.isEmpty() ? QByteArray("no device") : failure.path) +
           "): " + failure.reason.toLocal8Bit();
}

void TQCCom32::ClosePort()
{
    FHandle.close();
}

bool TQCCom32::SendString(const QByteArray &text)
{
    if (!FHandle.isValid())
        OpenPort();
    if (!FHandle.isValid())
        return false;
    const bool written = FHandle.write(text) == text.size();
    reportIfGone();
    return written;
}

QByteArray TQCCom32::ReadResponse()
{
    QByteArray reply;
    if (FInUse) {
        if (FShowErrors)
            dialogs().showMessage(QStringLiteral("Port is in use -- operation aborted"));
        return reply;
    }
    if (!FHandle.isValid())
        OpenPort();
    if (!FHandle.isValid())
        return reply;

    FInUse = true;
    const auto release = qScopeGuard([this] { FInUse = false; });

    if (FTerminator.isEmpty()) {
        const int queued = inCount();
        if (queued > 0)
            reply = FHandle.read(queued);
        reportIfGone();
        return reply;
    }

    while (!readUntilTerminator(reply)) {
        DoTimeout();
        if (!FShowErrors || dialogs().warningAbortRetry(QStringLiteral(
                                "Timeout waiting for response.")) != platform::mrRetry)
            break;
    }
    return reply;
}

// One wait for the marker, appending to reply what arrives. Returns false on a time-out.
bool TQCCom32::readUntilTerminator(QByteArray &reply)
{
    FTimedOut = false;
    const std::uint32_t start = platform::tickCount();
    for (;;) {
        const int queued = inCount();
        if (queued > 0)
            reply += FHandle.read(queued);
        reportIfGone();
        if (reply.contains(FTerminator))
            return true;

        // Unsigned difference: elapsed time stays right across the wrap of the tick count.
        if (platform::tickCount() - start > FResponseTime)
            FTimedOut = true;
        if (FAllowEvents)
            platform::processMessages();
        if (FTimedOut)
            return false;
        FHandle.waitForInput(waitPassMs);
    }
}

void TQCCom32::DoTimeout()
{
    if (OnTimeout)
        OnTimeout(this);
}

void TQCCom32::reopenIfOpened()
{
    if (opened()) {
        ClosePort();
        OpenPort();
    }
}

void TQCCom32::setBaud(int baud)
{
    if (baud == FBaud)
        return;
    FBaud = baud;
    reopenIfOpened();
}

void TQCCom32::setHandshaking(THandshake handshaking)
{
    if (handshaking == FHandshaking)
        return;
    FHandshaking = handshaking;
    reopenIfOpened();
}

void TQCCom32::setPort(int port)
{
    if (port == FPort)
        return;
    FPort = port;
    reopenIfOpened();
}

void TQCCom32::setEndOfResponse(const QByteArray &text)
{
    FEndOfResponse = text;
    FTerminator = serial::decodeEndOfResponse(text);
}

int TQCCom32::inCount() const
{
    return FHandle.isValid() ? FHandle.queuedInput() : 0;
}
