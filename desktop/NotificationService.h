#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <array>
#include <optional>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace desktop {

// The desktop's notification service (org.freedesktop.Notifications) as the monitor uses it:
// a few notifications, each in a slot of its own that is always updated in place, so that
// a slot never shows more than one notification. The first failure to reach the service is
// one line on standard error; the program goes on without notifications.
class NotificationService : public QObject
{
    Q_OBJECT

public:
    enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };
    // Whether show() returns only once the service has the notification (for one sent just
    // before the program ends), or at once.
    enum class Delivery { Queued, BeforeReturning };
    static constexpr int slotCount = 3;

    struct Notice
    {
        QString summary;
        QString body;
        Urgency urgency = Urgency::Normal;
    };

    explicit NotificationService(const QDBusConnection &bus, QObject *parent = nullptr);

    // Shows the notice in the slot, replacing what the slot showed.
    void show(int slot, const Notice &notice, Delivery delivery = Delivery::Queued);

    // The service's id of what the slot shows; 0 while it shows nothing.
    uint idOf(int slot) const { return m_slots.at(slot).id; }

Q_SIGNALS:
    // One of the notifications was clicked.
    void activated();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);

private:
    struct Slot
    {
        uint id = 0;
        QDBusPendingCallWatcher *inFlight = nullptr; // the call whose reply gives the id
        std::optional<Notice> waiting;               // shown once that reply is in
    };

    QDBusMessage notifyCall(const Slot &slot, const Notice &notice) const;
    void send(int slot, const Notice &notice, Delivery delivery);
    void takeReply(int slot, const QDBusMessage &reply);
    void reportOnce(const QString &why);

    QDBusConnection m_bus;
    std::array<Slot, slotCount> m_slots;
    bool m_reported = false;
};

} // namespace desktop
