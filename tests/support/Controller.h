#pragma once

#include "sim/PseudoTerminal.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <termios.h>

// A controller on a pseudo-terminal that the program reaches as COMn, through the
// environment variable COMn_DEVICE for as long as the controller exists.
struct Controller
{
    explicit Controller(int port = 1)
        : variable(QStringLiteral("COM%1_DEVICE").arg(port).toLatin1())
    {
        qputenv(variable, pty.devicePath().toLocal8Bit());
    }
    ~Controller() { qunsetenv(variable); }
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    termios lineSettings() const
    {
        termios settings{};
        tcgetattr(pty.masterFd(), &settings);
        return settings;
    }

    speed_t speed() const
    {
        const termios settings = lineSettings();
        return cfgetospeed(&settings);
    }

    // Sets the device's speed behind the program's back, so that a reopen shows.
    void forceSpeed(speed_t newSpeed)
    {
        termios settings = lineSettings();
        cfsetospeed(&settings, newSpeed);
        cfsetispeed(&settings, newSpeed);
        tcsetattr(pty.masterFd(), TCSANOW, &settings);
    }

    sim::PseudoTerminal pty;
    QByteArray variable;
};
