/*
 * Creates the desktop extras the operator chose and passes a new rack name on to those that exist.
 * An extra that was not chosen, or a tray the desktop cannot show, stays a null pointer.
 */
#include "Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <cstdio>

namespace desktop {

Desktop::Desktop(monitor::RackModel &rack, QWidget &window, const QString &rackName, Choice choice,
                 RackTray::Actions trayActions)
{
    if (choice.notify) {
        m_service = std::make_unique<NotificationService>(QDBusConnection::sessionBus());
        // The notifier keeps a reference to the service, so the service is made first; declared
        // after it, the notifier is also destroyed before it.
        m_notifier =
            std::make_unique<RackNotifier>(rack, window, *m_service, rackName, alertInterval());
    }
    if (choice.tray) {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            m_tray = std::make_unique<RackTray>(rack, window, rackName, std::move(trayActions));
        else
            std::fprintf(stderr,
                         "%s: --tray: this desktop has no system tray; going on without "
                         "the tray icon\n",
                         qPrintable(QCoreApplication::applicationName()));
    }
}

Desktop::~Desktop() = default;

void Desktop::setRackName(const QString &name)
{
    if (m_notifier)
        m_notifier->setRackName(name);
    if (m_tray)
        m_tray->setRackName(name);
}

std::chrono::milliseconds Desktop::alertInterval()
{
    bool valid = false;
    const int ms = qEnvironmentVariableIntValue("RACK_ALERT_INTERVAL_MS", &valid);
    // Unset, "abc", "0" and "-5" all end at the default; "250" gives 250 ms.
    if (valid && ms > 0)
        return std::chrono::milliseconds(ms);
    return RackNotifier::defaultAlertInterval;
}

} // namespace desktop
