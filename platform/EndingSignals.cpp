/*
 * Carries signals into the event loop through a pipe: the handler writes a byte, the notifier
 * wakes, and readSignal() feeds arrived(). The pipe and writeEnd are ready before the handlers are
 * installed, and the destructor puts the handlers back before it closes the pipe, so no handler
 * writes to a closed end.
 */
#include "EndingSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int endingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Same order as endingSignals: entry i is restored to signal i.
struct sigaction previousActions[3];
volatile std::sig_atomic_t writeEnd = -1;

extern "C" void onEndingSignal(int signalNumber)
{
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

EndingSignals::EndingSignals(QObject *parent)
    : QObject(parent)
{
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the draining loop
    // below stops at an empty one.
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        for (int signalNumber = readSignal(); signalNumber > 0; signalNumber = readSignal())
            Q_EMIT arrived(signalNumber);
    });

    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(endingSignals); ++i)
        sigaction(endingSignals[i], &action, &previousActions[i]);
}

EndingSignals::~EndingSignals()
{
    if (m_pipe[0] < 0)
        return;
    // After ignoreFromNowOn() the signals stay ignored, so the old handlers are not put back.
    if (!m_ignoring) {
        for (std::size_t i = 0; i < std::size(endingSignals); ++i)
            sigaction(endingSignals[i], &previousActions[i], nullptr);
    }
    writeEnd = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void EndingSignals::ignoreFromNowOn()
{
    m_ignoring = true;
    for (const int signalNumber : endingSignals)
        std::signal(signalNumber, SIG_IGN);
}

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

int EndingSignals::readSignal()
{
    char byte = 0;
    ssize_t n;
    do {
        n = m_pipe[0] >= 0 ? ::read(m_pipe[0], &byte, 1) : -1;
    } while (n < 0 && errno == EINTR);
    // 0 is no signal's number, so it can mean an empty pipe or a failed read.
    return n == 1 ? int(static_cast<unsigned char>(byte)) : 0;
}

const char *signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    }
    return "signal";
}

} // namespace platform
