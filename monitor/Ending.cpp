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

Ending::Ending(RackMonitor &monitor, Roles roles, QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_roles(std::move(roles))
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

void Ending::request(Reason reason)
{
    if (m_requested || m_monitor.isFinished())
        return;
    m_requested = true;
    // Nobody is asked anything once a signal has ended the program.
    if (reason == Reason::Signal)
        m_noBoxes.emplace(platform::unansweredDialogs());
    if (m_roles.closeFrontEnd)
        m_roles.closeFrontEnd();
    else
        m_monitor.end();
}

void Ending::onSignal(int signalNumber)
{
    if (m_done)
        return;
    if (signalNumber == SIGHUP && m_roles.hangUp && !m_requested && !m_monitor.isFinished()) {
        m_roles.hangUp();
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
    say(m_roles.closingWords.constData(), signalNumber);
    request(Reason::Signal);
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
    platform::SerialHandle &port = self->m_monitor.QCCom321->handle();
    if (!port.isValid()) {
        self->say("the display has gone; no port is open, so no close commands were sent");
        return;
    }
    const QByteArray command(1, protocol::closeCommand);
    int sent = 0;
    while (sent < protocol::closeCommandRepeats && port.write(command) == command.size())
        ++sent;
    std::fprintf(stderr, "%s: the display has gone; %d close commands sent\n",
                 self->m_programName.constData(), sent);
}

} // namespace monitor
