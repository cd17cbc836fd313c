#include "about/about_u.h"
#include "attach/AttachedRack.h"
#include "desktop/Desktop.h"
#include "gui/Application.h"
#include "gui/PlatformStart.h"
#include "history/MonitorHistory.h"
#include "monitor/Ending.h"
#include "monitor/Solvek.h"
#include "platform/Dispatch.h"
#include "platform/EndingSignals.h"
#include "site/MqttForget.h"
#include "site/Session.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace {

// The window on a rack a running service keeps. The service owns the line: closing the window
// detaches it, and an ending signal ends it at once with no close burst.
int runAttached(const site::Options &options, int &argc, char *argv[])
{
    gui::PlatformStart platformStart(argv[0]);
    gui::Application application(argc, argv);
    platformStart.started();
    auto model = std::make_unique<attach::AttachedRack>(options.attachSocket);
    attach::AttachedRack &rack = *model;
    application.createForm(Form1, std::move(model));
    application.createForm(Form2);

    platform::EndingSignals endingSignals;
    QObject::connect(&endingSignals, &platform::EndingSignals::arrived, &application, [&] {
        endingSignals.ignoreFromNowOn();
        rack.end();
        platform::endEvents();
        application.exit(0);
    });

    // The history names the rack and reads its log as the service's hello gives them.
    history::MonitorHistory history(*Form1, QString(), QString());
    history.followService(rack);
    // The desktop's notifications and tray, when asked for; the rack's name comes with the hello.
    desktop::Desktop desktop(rack, *Form1, QString(), {options.notify, options.tray},
                             {[&history] { history.openWindow(); }, [] { Form2->show(); }});
    QObject::connect(&rack, &attach::AttachedRack::helloReceived, &application,
                     [&desktop, &rack] { desktop.setRackName(rack.rackName()); });
    if (options.start) {
        QTimer::singleShot(
            0, &rack, [] { platform::dispatchEvent([] { Form1->Button4Click(Form1->Button4); }); });
    }
    return application.run();
}

} // namespace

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
    if (session.options().attached())
        return runAttached(session.options(), argc, argv);
    // The display first: one out of reach ends the program before any output is touched.
    gui::PlatformStart platformStart(argv[0]);
    gui::Application application(argc, argv);
    platformStart.started();
    if (const int status = session.createOutputs(); status >= 0)
        return status;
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
