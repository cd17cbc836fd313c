#include "RackMonitor.h"

#include "platform/Dispatch.h"
#include "platform/StrToInt.h"

namespace monitor {

using protocol::ReadingKind;

RackMonitor::RackMonitor(QObject *parent)
    : QObject(parent)
    , Timer2(new platform::TTimer(this))
    , Timer3(new platform::TTimer(this))
    , Timer7(new platform::TTimer(this))
    , Timer1(new platform::TTimer(this))
    , QCCom321(new TQCCom32(this))
{
    const struct
    {
        platform::TTimer *timer;
        int interval;
        std::function<void()> handler;
    } timers[] = {
        {Timer2, 50, [this] { sendFanCommand(true); }},
        {Timer3, 50, [this] { sendFanCommand(false); }},
        {Timer7, 200, [this] { poll(); }},
        {Timer1, 3000, [this] { watchdogExpired(); }},
    };
    for (const auto &entry : timers) {
        entry.timer->setEnabled(false);
        entry.timer->setInterval(entry.interval);
        entry.timer->OnTimer = [handler = entry.handler](QObject *) { handler(); };
    }

    QCCom321->setAllowEvents(true);
    QCCom321->setBaud(9600);
    QCCom321->setHandshaking(TQCCom32::hsNone);
    QCCom321->setResponseTime(1000);
    QCCom321->setPort(1);
    QCCom321->setShowErrors(true);

    // The design-time threshold.
    setThresholdText(QStringLiteral("60"));
}

void RackMonitor::start()
{
    if (m_finished)
        return;
    QCCom321->setPort(1);
    QCCom321->OpenPort();
    // The open may have waited in a box while the program was asked to end.
    if (m_finished)
        return;
    QCCom321->SendString(QByteArray(1, protocol::startCommand));
    Timer7->setEnabled(true);
    Timer1->setEnabled(true);
}

void RackMonitor::poll()
{
    if (m_finished)
        return;
    // Each report is applied on its own: an invalid threshold reported for one reading does
    // not keep the next reading of the same poll from being shown.
    for (const auto &reading : m_stream.take(QCCom321->ReadResponse())) {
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
    Timer1->setEnabled(false);
    Timer1->setEnabled(true);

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
    platform::TTimer *const commands = on ? Timer2 : Timer3;
    const bool starting = !commands->enabled();
    (on ? Timer3 : Timer2)->setEnabled(false);
    commands->setEnabled(true);
    // The poll starts again with the new command timer, so that every fourth command and the
    // poll fall due together and share one wake-up of the loop, instead of two wake-ups a
    // fraction of a millisecond apart. The poll stays 200 ms apart.
    if (starting && Timer7->enabled()) {
        Timer7->setEnabled(false);
        Timer7->setEnabled(true);
    }
    const Fan fan = on ? Fan::On : Fan::Off;
    if (fan != m_state.fan) {
        m_state.fan = fan;
        Q_EMIT fanChanged(fan);
    }
}

void RackMonitor::forgetFanDecision()
{
    Timer2->setEnabled(false);
    Timer3->setEnabled(false);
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
    QCCom321->SendString(on ? fanOn : fanOff);
}

void RackMonitor::watchdogExpired()
{
    if (m_finished)
        return;
    Timer1->setEnabled(false);
    setConnected(false);
    Q_EMIT controllerLost();
    Q_EMIT pollDone();
    if (onControllerSilent)
        onControllerSilent();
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
    for (auto *timer : {Timer2, Timer3, Timer7, Timer1})
        timer->setEnabled(false);

    // One write per command. A write that fails means the port could not be opened or the
    // line takes nothing: the rest would fail the same way, each after its own box or wait.
    const QByteArray command(1, protocol::closeCommand);
    int sent = 0;
    while (sent < protocol::closeCommandRepeats && QCCom321->SendString(command))
        ++sent;
    setConnected(false);
    Q_EMIT finished(sent);
    return sent;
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
