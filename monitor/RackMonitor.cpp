#include "RackMonitor.h"

#include "platform/Dispatch.h"
#include "platform/StrToInt.h"

namespace monitor {

using protocol::ReadingKind;

RackMonitor::RackMonitor(Roles roles, QObject *parent)
    : QObject(parent)
    , m_roles(std::move(roles))
    , m_fanOn(new platform::TTimer(this))
    , m_fanOff(new platform::TTimer(this))
    , m_poll(new platform::TTimer(this))
    , m_watchdog(new platform::TTimer(this))
    , m_port(new TQCCom32(this))
{
    const struct
    {
        platform::TTimer *timer;
        std::function<void()> handler;
    } timers[] = {
        {m_fanOn, [this] { sendFanCommand(true); }},
        {m_fanOff, [this] { sendFanCommand(false); }},
        {m_poll, [this] { poll(); }},
        {m_watchdog, [this] { watchdogExpired(); }},
    };
    for (const auto &entry : timers) {
        entry.timer->setEnabled(false);
        entry.timer->OnTimer = [handler = entry.handler](QObject *) { handler(); };
    }
    setIntervalsForTesting(Intervals());

    m_port->setAllowEvents(true);
    m_port->setBaud(9600);
    m_port->setHandshaking(TQCCom32::hsNone);
    m_port->setResponseTime(1000);
    m_port->setPort(1);
    m_port->setShowErrors(m_roles.showErrors);
    if (!m_roles.permissionAdvice.isEmpty())
        m_port->handle().setPermissionAdvice(m_roles.permissionAdvice);
    m_port->handle().setHeldAdvice(m_roles.heldAdvice);

    // The design-time threshold.
    setThresholdText(QStringLiteral("60"));
}

void RackMonitor::start()
{
    if (m_finished)
        return;
    m_port->setPort(1);
    m_port->OpenPort();
    // The open may have waited in a box while the program was asked to end.
    if (m_finished)
        return;
    begin();
}

void RackMonitor::begin()
{
    m_port->SendString(QByteArray(1, protocol::startCommand));
    m_poll->setEnabled(true);
    m_watchdog->setEnabled(true);
}

bool RackMonitor::open()
{
    if (m_finished)
        return false;
    m_port->setPort(1);
    return m_port->OpenPort();
}

void RackMonitor::restartOnOpenLine()
{
    if (m_finished || !m_port->opened())
        return;
    forgetFanDecision();
    begin();
}

bool RackMonitor::askAgain()
{
    if (m_finished || !m_port->SendString(QByteArray(1, protocol::startCommand)))
        return false;
    m_watchdog->setEnabled(true);
    return true;
}

void RackMonitor::suspendLine()
{
    stopTimers();
    forgetFanDecision();
    m_port->ClosePort();
}

void RackMonitor::poll()
{
    if (m_finished)
        return;
    // Each report is applied on its own: an invalid threshold reported for one reading does
    // not keep the next reading of the same poll from being shown.
    for (const auto &reading : m_stream.take(m_port->ReadResponse())) {
        ++m_reports[std::size_t(reading.kind)];
        Q_EMIT reportDecoded(reading);
        platform::dispatchEvent([this, &reading] { apply(reading); });
        if (reading.isSignOfLife())
            Q_EMIT readingApplied(reading);
    }
    Q_EMIT pollDone();
}

void RackMonitor::apply(const protocol::Reading &reading)
{
    if (!reading.isSignOfLife())
        return;

    setConnected(true);
    m_watchdog->setEnabled(false);
    m_watchdog->setEnabled(true);

    if (reading.kind == ReadingKind::Temperature) {
        if (m_state.temperature != reading.value) {
            m_state.temperature = reading.value;
            Q_EMIT temperatureChanged(reading.value);
        }
        decideFan(reading.value);
    } else if (reading.kind == ReadingKind::Humidity && m_state.humidity != reading.value) {
        m_state.humidity = reading.value;
        Q_EMIT humidityChanged(reading.value);
    }
}

void RackMonitor::decideFan(int temperature)
{
    // An invalid threshold raises here, after the figure and bar: the fan stays as it is.
    if (!m_state.threshold)
        throw platform::EConvertError(m_thresholdError);
    // In 64 bits: the lowest threshold minus one does not overflow.
    const qint64 threshold = *m_state.threshold;
    if (temperature >= threshold)
        switchFan(true);
    else if (temperature < threshold - 1)
        switchFan(false);
}

void RackMonitor::switchFan(bool on)
{
    platform::TTimer *const commands = on ? m_fanOn : m_fanOff;
    const bool starting = !commands->enabled();
    (on ? m_fanOff : m_fanOn)->setEnabled(false);
    commands->setEnabled(true);
    // The poll starts again with the new command timer, so that every fourth command and the
    // poll fall due together and share one wake-up of the loop, instead of two wake-ups a
    // fraction of a millisecond apart. The poll stays 200 ms apart.
    if (starting && m_poll->enabled()) {
        m_poll->setEnabled(false);
        m_poll->setEnabled(true);
    }
    const Fan fan = on ? Fan::On : Fan::Off;
    if (fan != m_state.fan) {
        m_state.fan = fan;
        Q_EMIT fanChanged(fan);
    }
}

void RackMonitor::forgetFanDecision()
{
    m_fanOn->setEnabled(false);
    m_fanOff->setEnabled(false);
    if (m_state.fan != Fan::None) {
        m_state.fan = Fan::None;
        Q_EMIT fanChanged(Fan::None);
    }
}

void RackMonitor::sendFanCommand(bool on)
{
    if (m_finished)
        return;
    // Made once: the commands go out twenty times a second.
    static const QByteArray fanOn(1, protocol::fanOnCommand);
    static const QByteArray fanOff(1, protocol::fanOffCommand);
    m_port->SendString(on ? fanOn : fanOff);
}

void RackMonitor::watchdogExpired()
{
    if (m_finished)
        return;
    m_watchdog->setEnabled(false);
    setConnected(false);
    Q_EMIT controllerLost();
    Q_EMIT pollDone();
    if (m_roles.controllerSilent)
        m_roles.controllerSilent();
}

void RackMonitor::setConnected(bool connected)
{
    if (connected == m_state.connected)
        return;
    m_state.connected = connected;
    Q_EMIT connectedChanged(connected);
}

int RackMonitor::end()
{
    if (m_finished)
        return 0;
    m_finished = true;
    stopTimers();
    // A write that fails means the port could not be opened or the line takes nothing: the
    // rest would fail the same way, each after its own box or wait.
    const int sent =
        closeBurst([this](const QByteArray &command) { return m_port->SendString(command); });
    setConnected(false);
    Q_EMIT finished(sent);
    return sent;
}

int RackMonitor::closeBurstOnOpenHandle()
{
    platform::SerialHandle &handle = m_port->handle();
    if (m_finished || !handle.isValid())
        return -1;
    m_finished = true;
    return closeBurst(
        [&handle](const QByteArray &command) { return handle.write(command) == command.size(); });
}

int RackMonitor::closeBurst(const std::function<bool(const QByteArray &)> &write)
{
    // One write per command.
    const QByteArray command(1, protocol::closeCommand);
    int sent = 0;
    while (sent < protocol::closeCommandRepeats && write(command))
        ++sent;
    return sent;
}

void RackMonitor::stopTimers()
{
    for (auto *timer : {m_fanOn, m_fanOff, m_poll, m_watchdog})
        timer->setEnabled(false);
}

Fan RackMonitor::fanCommands() const
{
    if (m_fanOn->enabled())
        return Fan::On;
    return m_fanOff->enabled() ? Fan::Off : Fan::None;
}

RackMonitor::Intervals RackMonitor::intervals() const
{
    return {m_fanOn->interval(), m_poll->interval(), m_watchdog->interval()};
}

void RackMonitor::setIntervalsForTesting(const Intervals &intervals)
{
    m_fanOn->setInterval(intervals.fanCommandMs);
    m_fanOff->setInterval(intervals.fanCommandMs);
    m_poll->setInterval(intervals.pollMs);
    m_watchdog->setInterval(intervals.watchdogMs);
}

void RackMonitor::setThresholdText(const QString &text)
{
    if (text == m_state.thresholdText)
        return;
    m_state.thresholdText = text;
    try {
        m_state.threshold = platform::strToInt(text);
        m_thresholdError.clear();
    } catch (const platform::EConvertError &error) {
        m_state.threshold.reset();
        m_thresholdError = error.message();
    }
    Q_EMIT thresholdChanged(text);
}

} // namespace monitor
