#pragma once

#include "MonitorState.h"
#include "Protocol.h"
#include "ReportStream.h"
#include "platform/Timer.h"
#include "serial/QCCom32.h"

#include <QObject>
#include <array>
#include <functional>

namespace monitor {

// The rack monitor without any window: it owns the line to the controller (QCCom321) and the
// four timers, reads the reports, drives the fan against the threshold with a one-degree dead
// band, keeps the three-second watchdog and sends the close burst. Every change is published
// as a signal; a window, a service or a file writer subscribes to what it needs.
class RackMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(monitor::Fan fan READ fan NOTIFY fanChanged)
    Q_PROPERTY(
        QString thresholdText READ thresholdText WRITE setThresholdText NOTIFY thresholdChanged)

public:
    explicit RackMonitor(QObject *parent = nullptr);

    platform::TTimer *const Timer2; // fan-on command, every 50 ms
    platform::TTimer *const Timer3; // fan-off command, every 50 ms
    platform::TTimer *const Timer7; // poll, every 200 ms
    platform::TTimer *const Timer1; // connection watchdog, 3000 ms
    TQCCom32 *const QCCom321;

    // What the controller's silence leads to once it is shown: the window closes itself, a
    // service keeps trying. Empty: nothing more.
    std::function<void()> onControllerSilent;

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

    void setThresholdText(const QString &text);

    bool connected() const { return m_state.connected; }
    Fan fan() const { return m_state.fan; }
    QString thresholdText() const { return m_state.thresholdText; }
    const State &state() const { return m_state; }
    // Reports read so far of one kind; NoReading counts the noise.
    quint64 reports(protocol::ReadingKind kind) const { return m_reports[std::size_t(kind)]; }
    bool isFinished() const { return m_finished; }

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

    State m_state;
    QString m_thresholdError; // why the threshold text is no integer
    protocol::ReportStream m_stream;
    std::array<quint64, 5> m_reports{}; // by protocol::ReadingKind
    bool m_finished = false;
};

} // namespace monitor
