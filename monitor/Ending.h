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
// - The controller's silence, where that ends the program, closes the front end the same way.
// - SIGTERM, SIGINT and SIGHUP come through request(): the front end is asked to close, which
//   ends the monitor. After a signal, no box opens any more: the burst is tried once, on the
//   port as it is.
// - A signal while the monitor is held up behind a box (its port's open error during the
//   burst) ends the program at once: the box closes unanswered and the burst stops.
// - A burst that is flowing always completes; signals during or after it change nothing.
// - The display going away makes the toolkit end the process through exit(): then only the
//   burst is written, on the port that is already open, and nothing else runs.
class Ending : public QObject
{
    Q_OBJECT

public:
    // Its roles are the monitor's own: how an ending asked from outside is carried out, what
    // SIGHUP does, and what the line on standard error says.
    explicit Ending(RackMonitor &monitor, QObject *parent = nullptr);
    ~Ending() override;
    Ending(const Ending &) = delete;
    Ending &operator=(const Ending &) = delete;

    // An ending asked from outside: no box opens any more, and the front end is asked to
    // close, which ends the monitor.
    void request();

private:
    void onSignal(int signalNumber);
    void onFinished();
    void say(const char *what, int signalNumber = 0) const;
    static void atExit();

    RackMonitor &m_monitor;
    QByteArray m_programName; // kept here: nothing built later is used after exit()
    platform::EndingSignals m_signals;
    std::optional<platform::ScopedDialogs> m_noBoxes;
    bool m_requested = false;
    bool m_done = false;
};

} // namespace monitor
