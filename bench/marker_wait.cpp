// CPU cost of waiting for an end-of-response marker that never comes: one ReadResponse with
// a one-second limit against a silent controller. Prints the process CPU time and the wall
// time of the wait.
#include "serial/QCCom32.h"
#include "sim/PseudoTerminal.h"

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    sim::PseudoTerminal controller;
    qputenv("COM1_DEVICE", controller.devicePath().toLocal8Bit());

    TQCCom32 com;
    com.setShowErrors(false);
    com.setAllowEvents(true);
    com.setEndOfResponse("#13#10");
    com.setResponseTime(1000);
    if (!com.OpenPort()) {
        std::fprintf(stderr, "marker-wait: cannot open the pseudo-terminal\n");
        return 1;
    }

    const std::clock_t cpuStart = std::clock();
    const auto wallStart = std::chrono::steady_clock::now();
    com.ReadResponse();
    const double cpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
            .count();
    std::printf("%.1f %.1f %s\n", cpuMs, wallMs, com.timedOut() ? "timed-out" : "answered");
    return 0;
}
