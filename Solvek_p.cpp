#include "about/about_u.h"
#include "desktop/Desktop.h"
#include "gui/Application.h"
#include "history/MonitorHistory.h"
#include "monitor/Ending.h"
#include "monitor/Solvek.h"
#include "platform/EndingSignals.h"
#include "site/MqttForget.h"
#include "site/Session.h"

#include <QCoreApplication>
#include <cstdio>

TForm1 *Form1 = nullptr;

int main(int argc, char *argv[])
{
    platform::ignoreBrokenPipes();
    site::Session session;
    if (const int status = session.readCommandLine(argc, argv); status >= 0)
        return status;
    if (session.options().forget) {
        // No window and no display: a plain application object for the broker's connection.
        // A service of the rack (its instance named as the rack) would publish it all again.
        QCoreApplication application(argc, argv);
        const mqtt::Settings &mqtt = session.options().mqtt;
        return site::forgetOnBroker(mqtt, site::defaultServiceSocket(mqtt.rack));
    }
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
    // The desktop's notifications and tray, when asked for; nothing otherwise.
    desktop::Desktop desktop(Form1->rack(), *Form1, session.rack(),
                             {session.options().notify, session.options().tray},
                             {[&history] { history.openWindow(); }, [] { Form2->show(); }});
    session.setThresholdCommand([](int value) { return Form1->takeThreshold(value); });
    session.attach(core);
    return application.run();
}
