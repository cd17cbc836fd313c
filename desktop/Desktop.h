#pragma once

#include "NotificationService.h"
#include "RackNotifier.h"
#include "RackTray.h"

#include <chrono>
#include <memory>

namespace desktop {

// What the window adds on the operator's desktop when asked: notifications (--notify) and the
// tray icon (--tray). Without either it does nothing at all, and opens no bus connection.
class Desktop
{
public:
    struct Choice
    {
        bool notify = false;
        bool tray = false;
    };

    Desktop(monitor::RackModel &rack, QWidget &window, const QString &rackName, Choice choice,
            RackTray::Actions trayActions);
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    void setRackName(const QString &name);

    RackTray *tray() const { return m_tray.get(); }

    // The shortest time between two alerts of a kind: a minute, or RACK_ALERT_INTERVAL_MS
    // milliseconds where that is set to a positive whole number (tests shorten it).
    static std::chrono::milliseconds alertInterval();

private:
    std::unique_ptr<NotificationService> m_service;
    std::unique_ptr<RackNotifier> m_notifier;
    std::unique_ptr<RackTray> m_tray;
};

} // namespace desktop
