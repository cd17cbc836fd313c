#include "Ending.h"

#include "RackMonitor.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace monitor {
namespace {

// Plain data, constant-initialised: valid whenever exit() runs its handlers.
Ending *current = nullptr;
bool exitHookRegistered = false;

} // namespace

Ending::Ending(RackMonitor &monitor, QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_programName(QCoreApplication::applicationName().toLocal8Bit())
{
    connect(&m_signals, &platform::EndingSignals::arrived, this, &Ending::onSignal);
    connect(&m_monitor, &RackMonitor::finished, this, &Ending::onFinished);
    current = this;
    if (!exitHookRegistered)
        exitHookRegistered = std::atexit(atExit) == 0;
}

Ending::~Ending()
{
    if (current == this)
        current = nullptr;
}

void Ending::say(const char *what, int signalNumber) const
{
    if (signalNumber != 0)
        std::fprintf(stderr, "%s: %s: %s\n", m_programName.constData(),
                     platform::signalName(signalNumber), what);
    else
        std::fprintf(stderr, "%s: %s\n", m_programName.constData(), what);
}

void Ending::request()
{
    if (m_requested || m_monitor.isFinished())
        return;
    m_requested = true;
    // Nobody is asked anything once a signal has ended the program.
    m_noBoxes.emplace(platform::unansweredDialogs());
    const auto &endFromOutside = m_monitor.roles().endFromOutside;
    if (endFromOutside)
        endFromOutside();
    else
        m_monitor.end();
}

void Ending::onSignal(int signalNumber)
{
    if (m_done)
        return;
    const RackMonitor::Roles &roles = m_monitor.roles();
    if (signalNumber == SIGHUP && roles.hangUp && !m_requested && !m_monitor.isFinished()) {
        roles.hangUp();
        return;
    }
    if (m_requested || m_monitor.isFinished()) {
        // The ending is held up behind a box: it closes unanswered, and the burst stops.
        say("ending now", signalNumber);
        m_noBoxes.emplace(platform::unansweredDialogs());
        platform::endEvents();
        QCoreApplication::exit(0);
        return;
    }
    say(roles.closingWords.constData(), signalNumber);
    request();
}

void Ending::onFinished()
{
    m_done = true;
    // A signal that comes from now on, while the process winds down, is no reason to die.
    m_signals.ignoreFromNowOn();
    platform::endEvents();
    if (QCoreApplication::instance())
        QCoreApplication::exit(0);
}

void Ending::atExit()
{
    Ending *self = current;
    if (!self || self->m_done || self->m_monitor.isFinished())
        return;
    self->m_done = true;
    // The toolkit is ending the process (its display has gone): only the port that is open
    // gets its close burst. No handler, box or reopen runs now.
    const int sent = self->m_monitor.closeBurstOnOpenHandle();
    if (sent < 0) {
        self->say("the display has gone; no port is open, so no close commands were sent");
        return;
    }
    std::fprintf(stderr, "%s: the display has gone; %d close commands sent\n",
                 self->m_programName.constData(), sent);
}

} // namespace monitor
