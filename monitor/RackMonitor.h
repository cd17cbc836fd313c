#pragma once

#include "MonitorState.h"
#include "Protocol.h"
#include "ReportStream.h"
#include "platform/Timer.h"
#include "serial/QCCom32.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>
#include <functional>

namespace monitor {

// What differs between the programs that run the monitor, given once when it is built.
struct Roles
{
    // What the controller's silence leads to once it is shown: the window closes itself,
    // a service keeps trying. Empty: nothing more.
    std::function<void()> controllerSilent;
    // Carries out an ending asked from outside (a signal): the window closes itself.
    // Empty: the monitor ends directly.
    std::function<void()> endFromOutside;
    // What SIGHUP does where it is no ending (a service has its log look at its path).
    // Empty: it ends the program.
    std::function<void()> hangUp;
    // What the line on standard error says the program does on an ending signal.
    QByteArray closingWords = "closing the window";
    // Whether the port's errors are shown in a box: not where nobody is there to answer.
    bool showErrors = true;
    // What a device refused for its permissions advises; empty: the desktop's advice.
    QString permissionAdvice;
    // What a device held by another program advises; empty: nothing more.
    QString heldAdvice;
};

// How often the timers fire; tests shorten them, nothing else changes them.
struct Intervals
{
    int fanCommandMs = 50;
    int pollMs = 200;
    int watchdogMs = 3000;
};

// The rack monitor without any window: it owns the line to the controller and the four
// timers, reads the reports, drives the fan against the threshold with a one-degree dead
// band, keeps the three-second watchdog and sends the close burst. Every change is published
// as a signal; a window, a service or a file writer follows what it needs, each connected with
// a context object of its own, so that a follower that goes first is simply disconnected.
class RackMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(monitor::Fan fan READ fan NOTIFY fanChanged)
    Q_PROPERTY(
        QString thresholdText READ thresholdText WRITE setThresholdText NOTIFY thresholdChanged)

public:
    using Roles = monitor::Roles;
    using Intervals = monitor::Intervals;

    explicit RackMonitor(Roles roles = {}, QObject *parent = nullptr);

    const Roles &roles() const { return m_roles; }

    // Opens the port, sends the start command and starts the poll and the watchdog.
    void start();
    // Reads what the controller has sent and applies every report it completes.
    void poll();
    // One fan command, as its timer sends it.
    void sendFanCommand(bool on);
    // The watchdog ran out: the controller counts as not connected.
    void watchdogExpired();
    // Back to no fan decision: no fan command until the next temperature decides one.
    void forgetFanDecision();
    // The end: timers stopped, the close burst, then finished(). Runs once; returns the
    // number of close commands that went out.
    int end();

    // The line keeping of a program that never gives up on its line:
    // opens the port (closing it first if open); false, with the port's reason, if it fails;
    bool open();
    // after a reopen on the port that is open, without opening it again: the start command,
    // the poll and the watchdog, and no fan command until a temperature decides one;
    void restartOnOpenLine();
    // the start command again, and the watchdog's time once more; false if it did not go out;
    bool askAgain();
    // nothing uses the line any more: the timers stop, the fan decision is forgotten and the
    // port is closed.
    void suspendLine();

    // The close burst written straight to the handle that is open, for a process that is being
    // ended by the toolkit: no box, no reopen, no signal. The number of commands written;
    // -1 when no port is open.
    int closeBurstOnOpenHandle();

    void setThresholdText(const QString &text);

    bool connected() const { return m_state.connected; }
    Fan fan() const { return m_state.fan; }
    QString thresholdText() const { return m_state.thresholdText; }
    const State &state() const { return m_state; }
    // Reports read so far of one kind; NoReading counts the noise.
    quint64 reports(protocol::ReadingKind kind) const { return m_reports[std::size_t(kind)]; }
    bool isFinished() const { return m_finished; }

    // What the timers and the line are doing, as a view or a test reads it.
    const TQCCom32 &port() const { return *m_port; }
    const platform::TTimer &fanOnTimer() const { return *m_fanOn; }
    const platform::TTimer &fanOffTimer() const { return *m_fanOff; }
    const platform::TTimer &pollTimer() const { return *m_poll; }
    const platform::TTimer &watchdogTimer() const { return *m_watchdog; }
    bool polling() const { return m_poll->enabled(); }
    bool watching() const { return m_watchdog->enabled(); }
    // The fan command that goes out every fanCommandMs, if one does.
    Fan fanCommands() const;
    Intervals intervals() const;
    void setIntervalsForTesting(const Intervals &intervals);

Q_SIGNALS:
    void connectedChanged(bool connected);
    // The watchdog ran out, each time it does.
    void controllerLost();
    void fanChanged(monitor::Fan fan);
    void thresholdChanged(const QString &text);
    void temperatureChanged(int celsius);
    void humidityChanged(int percent);
    // Every piece a poll decoded, in order, a reading or not.
    void reportDecoded(const protocol::Reading &reading);
    // A sign of life, once its figure, bar and fan decision have been applied.
    void readingApplied(const protocol::Reading &reading);
    // The end of each poll, and of the watchdog's expiry.
    void pollDone();
    // The close burst has gone out.
    void finished(int closeCommandsSent);

private:
    void apply(const protocol::Reading &reading);
    void decideFan(int temperature);
    void switchFan(bool on);
    void setConnected(bool connected);
    void stopTimers();
    // The start command, then the poll and the watchdog from now.
    void begin();
    // The close command written closeCommandRepeats times with write, until a write fails.
    static int closeBurst(const std::function<bool(const QByteArray &)> &write);

    const Roles m_roles;
    platform::TTimer *const m_fanOn;    // fan-on command
    platform::TTimer *const m_fanOff;   // fan-off command
    platform::TTimer *const m_poll;     // poll
    platform::TTimer *const m_watchdog; // connection watchdog
    TQCCom32 *const m_port;

    State m_state;
    QString m_thresholdError; // why the threshold text is no integer
    protocol::ReportStream m_stream;
    std::array<quint64, 5> m_reports{}; // by protocol::ReadingKind
    bool m_finished = false;
};

} // namespace monitor
