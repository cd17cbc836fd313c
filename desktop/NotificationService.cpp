/*
 * Sends notices to the desktop over D-Bus and passes on clicks on them. show() hands a notice to
 * send(), and the reply gives takeReply() the id that the slot's next call names as the one to
 * replace. That is why a notice waits while the slot's previous call is unanswered. Without a
 * connected bus show() does nothing.
 */
#include "NotificationService.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>
#include <cstdio>

namespace desktop {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString clickAction = QStringLiteral("default");
const QString desktopEntry = QStringLiteral("org.example.RackMonitor");
// A service that has not answered by then will not answer a notification that matters now.
constexpr int callTimeoutMs = 2000;

} // namespace

NotificationService::NotificationService(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected()) {
        reportOnce(QStringLiteral("no session bus (%1)").arg(m_bus.lastError().message()));
        return;
    }
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    // Asked once at the start, so that a desktop without the service says so at once rather
    // than at the first event.
    const QDBusMessage hello = QDBusMessage::createMethodCall(
        service, path, interface, QStringLiteral("GetServerInformation"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(hello, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        if (watcher->isError())
            reportOnce(watcher->error().message());
        // Deleted later, not here, because this runs inside the watcher's own signal.
        watcher->deleteLater();
    });
}

void NotificationService::show(int slot, const Notice &notice, Delivery delivery)
{
    if (!m_bus.isConnected())
        return;
    // at() throws for a slot outside 0 to slotCount - 1.
    Slot &current = m_slots.at(slot);
    if (current.inFlight) {
        if (delivery == Delivery::Queued) {
            // Only the newest notice waits: with A under way, B and then C leave C here, and B is
            // never sent.
            current.waiting = notice;
            return;
        }
        // The id of what the slot shows is needed first, or the notice would be another one.
        current.waiting.reset();
        // The wait also delivers the watcher's finished signal, so the handler in send() has
        // stored the id and cleared inFlight when it returns. The waiting notice is dropped
        // beforehand, or that handler would send it and put a new call under way.
        current.inFlight->waitForFinished();
    }
    send(slot, notice, delivery);
}

// Builds the Notify call. The slot's id goes in as the one to replace, and 0 asks for a new
// notification. The argument types must match the D-Bus signature, hence the byte for the urgency
// and the explicit 32-bit -1, which leaves the display time to the desktop.
QDBusMessage NotificationService::notifyCall(const Slot &slot, const Notice &notice) const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.urgency)));
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    call << QCoreApplication::applicationName() << slot.id << desktopEntry << notice.summary
         << notice.body << QStringList{clickAction, QStringLiteral("Show window")} << hints
         << qint32(-1);
    return call;
}

void NotificationService::send(int slot, const Notice &notice, Delivery delivery)
{
    Slot &current = m_slots.at(slot);
    const QDBusMessage call = notifyCall(current, notice);
    if (delivery == Delivery::BeforeReturning) {
        // Blocks for at most callTimeoutMs and stores the id without a watcher.
        takeReply(slot, m_bus.call(call, QDBus::Block, callTimeoutMs));
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    current.inFlight = watcher;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, slot, watcher] {
        Slot &finished = m_slots.at(slot);
        // Cleared first, because the send() below may put a new call in its place.
        finished.inFlight = nullptr;
        watcher->deleteLater();
        // The id must be stored before the waiting notice goes out, so that it replaces this one.
        takeReply(slot, watcher->reply());
        if (finished.waiting) {
            // Copied, since reset() destroys the stored notice.
            const Notice next = *finished.waiting;
            finished.waiting.reset();
            send(slot, next, Delivery::Queued);
        }
    });
}

// Keeps the id the service gave. After an error the slot keeps its former id, so the next notice
// still asks to replace that notification.
void NotificationService::takeReply(int slot, const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        reportOnce(reply.errorMessage());
        return;
    }
    const QList<QVariant> arguments = reply.arguments();
    if (!arguments.isEmpty())
        m_slots.at(slot).id = arguments.first().toUInt();
}

void NotificationService::onActionInvoked(uint id, const QString &action)
{
    // Slots that have shown nothing hold id 0, so a 0 from the bus would match them.
    if (id == 0 || action != clickAction)
        return;
    // An id that is in no slot belongs to something else and is ignored.
    for (const Slot &slot : m_slots) {
        if (slot.id == id) {
            Q_EMIT activated();
            return;
        }
    }
}

void NotificationService::reportOnce(const QString &why)
{
    // Shared by the question at the start and every notice, so a service that stays away costs one
    // line in all.
    if (m_reported)
        return;
    m_reported = true;
    std::fprintf(stderr, "%s: no desktop notifications: %s\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(why));
}

} // namespace desktop
