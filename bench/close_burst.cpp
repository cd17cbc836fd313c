// How long the close burst takes the monitor: the window's close handler, 1000 close commands
// one write each, against a controller on a pseudo-terminal that reads them as they come.
// Runs on the offscreen platform and prints the median and the worst of 20 bursts, in ms.
#include "gui/Application.h"
#include "monitor/Solvek.h"
#include "sim/PseudoTerminal.h"

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    gui::Application application(argc, argv);
    sim::PseudoTerminal controller;
    qputenv("COM1_DEVICE", controller.devicePath().toLocal8Bit());

    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading)
            controller.readFor(10);
    });

    std::vector<double> bursts;
    for (int burst = 0; burst < 20; ++burst) {
        TForm1 form;
        if (!form.core().open()) {
            std::fprintf(stderr, "close-burst: cannot open the pseudo-terminal\n");
            return 1;
        }
        QElapsedTimer clock;
        clock.start();
        form.FormClose(&form);
        bursts.push_back(clock.nsecsElapsed() / 1e6);
    }
    reading = false;
    reader.join();
    std::sort(bursts.begin(), bursts.end());
    std::printf("%.2f %.2f\n", bursts[bursts.size() / 2], bursts.back());
    return 0;
}
