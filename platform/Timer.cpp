#include "Timer.h"

#include "Dispatch.h"

namespace platform {

TTimer::TTimer(QObject *owner)
    : QObject(owner)
{
    // A coarse timer may fire several percent early or late; the watchdog's three seconds
    // and the 50 ms command rate must hold.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (OnTimer)
            dispatchEvent([this] { OnTimer(this); });
    });
    update();
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    update();
}

void TTimer::setInterval(int milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    update();
}

void TTimer::update()
{
    m_timer.stop();
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
}

} // namespace platform
