#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <mutex>
#include <vector>

namespace testsupport {

// A notification service that shows nothing and records every Notify call, for tests on a
// bus of their own: ids are given as a real service gives them (a new one, or the one to be
// replaced), and a click on a notification can be played back as the service's signal. It may
// serve from a thread of its own: calls() can be read from any thread.
class NotificationRecorder : public QDBusVirtualObject
{
public:
    struct Call
    {
        uint id = 0;
        uint replaces = 0;
        int urgency = -1;
        QString application;
        QString summary;
        QString body;
        QStringList actions;
    };

    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

    explicit NotificationRecorder(const QDBusConnection &bus)
        : m_bus(bus)
    {}

    // Takes the service's name on the bus; false if it cannot.
    bool serve()
    {
        return m_bus.registerVirtualObject(objectPath, this) && m_bus.registerService(serviceName);
    }

    std::vector<Call> calls() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::function<void(const Call &)> onCall;

    // The operator clicks the notification with that id.
    void click(uint id)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(objectPath, serviceName, QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        m_bus.send(signal);
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        if (member == QLatin1String("Notify"))
            return notify(message, connection);
        if (member == QLatin1String("GetServerInformation")) {
            connection.send(
                message.createReply({QStringLiteral("recorder"), QStringLiteral("tests"),
                                     QStringLiteral("1"), QStringLiteral("1.2")}));
            return true;
        }
        if (member == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(
                QVariant(QStringList{QStringLiteral("body"), QStringLiteral("actions")})));
            return true;
        }
        if (member == QLatin1String("CloseNotification")) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    bool notify(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 8) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                     QStringLiteral("Notify takes 8 arguments")));
            return true;
        }
        Call call;
        call.application = arguments.at(0).toString();
        call.replaces = arguments.at(1).toUInt();
        call.summary = arguments.at(3).toString();
        call.body = arguments.at(4).toString();
        call.actions = arguments.at(5).toStringList();
        const QVariantMap hints = qdbus_cast<QVariantMap>(arguments.at(6));
        if (hints.contains(QStringLiteral("urgency")))
            call.urgency = hints.value(QStringLiteral("urgency")).toInt();
        call.id = call.replaces != 0 && call.replaces <= m_lastId ? call.replaces : ++m_lastId;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(call);
        }
        connection.send(message.createReply(QVariant::fromValue(call.id)));
        if (onCall)
            onCall(call);
        return true;
    }

    QDBusConnection m_bus;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    uint m_lastId = 0;
};

} // namespace testsupport
