#include "about/about_u.h"
#include "gui/Application.h"
#include "history/MonitorHistory.h"
#include "monitor/Ending.h"
#include "monitor/Solvek.h"
#include "platform/EndingSignals.h"
#include "site/Session.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    platform::ignoreBrokenPipes();
    site::Session session;
    if (const int status = session.readCommandLine(argc, argv); status >= 0)
        return status;
    if (!gui::Application::displayAvailable(argc, argv)) {
        std::fprintf(stderr, "Solvek_p: needs a display, and neither DISPLAY nor "
                             "WAYLAND_DISPLAY is set\n");
        return 2;
    }
    if (const int status = session.createOutputs(); status >= 0)
        return status;
    gui::Application application(argc, argv);
    application.createForm(Form1);
    application.createForm(Form2);

    monitor::RackMonitor &core = Form1->core();
    monitor::Ending ending(core);
    // The history follows the monitor from the start; its title names a rack given by name.
    history::MonitorHistory history(*Form1, session.options().readingsLog, session.rack(),
                                    session.options().rack);
    session.setThresholdCommand([](int value) { return Form1->takeThreshold(value); });
    session.attach(core);
    return application.run();
}
