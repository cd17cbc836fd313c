#pragma once

#include "platform/Dialogs.h"
#include "platform/EndingSignals.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <optional>

namespace monitor {

class RackMonitor;

// How the program ends, in one place. Every way of ending arrives here with its reason, and
// they all end the same way: the monitor stops its timers and sends its close burst (its
// end()), then the event loop ends with status 0.
//
// - The front end's own close (the window's close box) calls the monitor's end() itself.
// - SIGTERM, SIGINT and SIGHUP, and the controller's silence where that ends the program,
//   come through request(): the front end is asked to close, which ends the monitor. After a
//   signal, no box opens any more: the burst is tried once, on the port as it is.
// - A signal while the monitor is held up behind a box (its port's open error during the
//   burst) ends the program at once: the box closes unanswered and the burst stops.
// - A burst that is flowing always completes; signals during or after it change nothing.
// - The display going away makes the toolkit end the process through exit(): then only the
//   burst is written, on the port that is already open, and nothing else runs.
class Ending : public QObject
{
    Q_OBJECT

public:
    enum class Reason { ControllerSilent, Signal };

    struct Roles
    {
        // Carries out an ending asked from outside: the window closes itself; a service ends
        // the monitor directly.
        std::function<void()> closeFrontEnd;
        // What SIGHUP does where it is no ending (a service reopens its log); empty: it ends.
        std::function<void()> hangUp;
        // What the line on standard error says the program does on an ending signal.
        QByteArray closingWords = "closing the window";
    };

    Ending(RackMonitor &monitor, Roles roles, QObject *parent = nullptr);
    ~Ending() override;
    Ending(const Ending &) = delete;
    Ending &operator=(const Ending &) = delete;

    void request(Reason reason);

private:
    void onSignal(int signalNumber);
    void onFinished();
    void say(const char *what, int signalNumber = 0) const;
    static void atExit();

    RackMonitor &m_monitor;
    Roles m_roles;
    QByteArray m_programName; // kept here: nothing built later is used after exit()
    platform::EndingSignals m_signals;
    std::optional<platform::ScopedDialogs> m_noBoxes;
    bool m_requested = false;
    bool m_done = false;
};

} // namespace monitor
