#pragma once

#include "NotificationService.h"
#include "monitor/RackModel.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <chrono>
#include <optional>

class QWidget;

namespace desktop {

// Tells the desktop when the rack needs attention, following a rack model: the fan switching
// on, the controller falling silent and, attached to the service, the service going away are
// alerts; the rack cooling and the controller or the service coming back are their all-clear,
// which replaces the alert. One notification per kind, always updated in place. An alert of a
// kind comes at most once per alert interval: one that comes sooner is held until the interval
// is over, and dropped if its all-clear comes first, so that a rack hovering at its threshold
// does not flood the desktop. Clicking a notification brings the window up.
class RackNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultAlertInterval = std::chrono::minutes(1);

    RackNotifier(monitor::RackModel &rack, QWidget &window, NotificationService &service,
                 const QString &rackName,
                 std::chrono::milliseconds alertInterval = defaultAlertInterval,
                 QObject *parent = nullptr);

    // The rack's name in the texts, once it is known (attached: from the service).
    void setRackName(const QString &name) { m_rackName = name; }

    enum Kind { Fan, Controller, Service };

private:
    struct Event
    {
        bool alert = false;
        NotificationService::Notice notice;
    };
    struct KindState
    {
        bool alertShown = false;   // what the desktop shows now is an alert
        QElapsedTimer sinceAlert;  // since the last alert went out
        std::optional<Event> held; // an alert that came too soon
        QTimer release;            // when the held alert may go
    };

    void follow();
    void post(Kind kind, const Event &event,
              NotificationService::Delivery delivery = NotificationService::Delivery::Queued);
    void sendAlert(Kind kind, const Event &event, NotificationService::Delivery delivery);
    void bringUpWindow();

    Event fanOn() const;
    Event cooled() const;
    Event controllerSilent() const;
    Event controllerBack() const;
    Event serviceGone() const;
    Event serviceBack() const;
    QString title(const QString &what) const;

    monitor::RackModel &m_rack;
    QPointer<QWidget> m_window;
    NotificationService &m_service;
    QString m_rackName;
    const std::chrono::milliseconds m_alertInterval;
    std::array<KindState, NotificationService::slotCount> m_kinds;
};

} // namespace desktop
