#pragma once

#include "platform/SerialDevice.h"

#include <QCoreApplication>
#include <QTimer>

// The monitor's four precise timers as the floors keep them, started and restarted as the
// monitor starts and restarts its own, so that a floor wakes as often as the program it stands
// for: two 50 ms command timers writing "o" and "f" on the line, the 200 ms poll (its work is
// the floor's own) and the 3000 ms watchdog, which ends the application.
struct FloorTimers
{
    explicit FloorTimers(platform::SerialHandle &line)
    {
        const struct
        {
            QTimer *timer;
            int interval;
        } timers[] = {{&fanOn, 50}, {&fanOff, 50}, {&poll, 200}, {&watchdog, 3000}};
        for (const auto &entry : timers) {
            entry.timer->setTimerType(Qt::PreciseTimer);
            entry.timer->setInterval(entry.interval);
        }
        QObject::connect(&fanOff, &QTimer::timeout, [&line] { line.write("f"); });
        QObject::connect(&fanOn, &QTimer::timeout, [&line] { line.write("o"); });
        QObject::connect(&watchdog, &QTimer::timeout, QCoreApplication::instance(),
                         &QCoreApplication::quit);
    }

    // A report seen: a temperature switches the fan as the monitor does (on at 60 and above,
    // off below 59), by starting the other command timer, so that its first command goes out
    // 50 ms later. The poll starts again with the new command timer, as the monitor's does, so
    // that every fourth command and the poll share one wake-up.
    void follow(int code)
    {
        const bool temperature = code >= 1 && code <= 99;
        if (temperature && code >= 60 && !fanOn.isActive())
            switchTo(fanOn, fanOff);
        else if (temperature && code < 59 && !fanOff.isActive())
            switchTo(fanOff, fanOn);
    }

    // The poll and the watchdog; no fan command goes out until a temperature decides one.
    void start()
    {
        poll.start();
        watchdog.start();
    }

    QTimer fanOn, fanOff, poll, watchdog;

private:
    void switchTo(QTimer &commands, QTimer &other)
    {
        other.stop();
        commands.start();
        poll.start();
    }
};
