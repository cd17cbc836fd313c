/*
 * Turns a rack model's signals into desktop notices and limits how often alerts go out. follow()
 * picks an event for a change, post() shows, holds or drops it, and sendAlert() sends an alert
 * that may go now. Each kind has its own state and timer, and its number is also its slot in the
 * notification service. A held alert goes out from its timer with the text it had when it was
 * posted.
 */
#include "RackNotifier.h"

#include <QWidget>

namespace desktop {
namespace {

using monitor::RackModel;
using Urgency = NotificationService::Urgency;
using Delivery = NotificationService::Delivery;

QString degrees(const std::optional<int> &value)
{
    return value ? QStringLiteral("%1 °C").arg(*value) : QStringLiteral("unknown");
}

} // namespace

// Kinds index m_kinds and the service's slots alike. Service is the last kind, so checking it
// covers the others; a kind added after it has to take its place here.
static_assert(RackNotifier::Service < NotificationService::slotCount, "a slot for each kind");

RackNotifier::RackNotifier(monitor::RackModel &rack, QWidget &window, NotificationService &service,
                           const QString &rackName, std::chrono::milliseconds alertInterval,
                           QObject *parent)
    : QObject(parent)
    , m_rack(rack)
    , m_window(&window)
    , m_service(service)
    , m_rackName(rackName)
    , m_alertInterval(alertInterval)
{
    for (std::size_t kind = 0; kind < m_kinds.size(); ++kind) {
        KindState &state = m_kinds[kind];
        state.release.setSingleShot(true);
        // The lambda captures the kind's number and looks the state up when the timer fires. An
        // all-clear stops the timer and empties held, so an alert that is over is not sent from
        // here.
        connect(&state.release, &QTimer::timeout, this, [this, kind] {
            KindState &due = m_kinds[kind];
            if (!due.held)
                return;
            // Copied out, because reset() destroys the held event before it is sent.
            const Event event = *due.held;
            due.held.reset();
            sendAlert(Kind(kind), event, Delivery::Queued);
        });
    }
    connect(&m_service, &NotificationService::activated, this, &RackNotifier::bringUpWindow);
    follow();
}

// Connects the model's signals to events. Only changes post anything: the state the rack is in at
// the start is not announced.
void RackNotifier::follow()
{
    connect(&m_rack, &RackModel::fanChanged, this, [this](monitor::Fan fan) {
        // No fan decision (the controller gone, the line closed) is neither alert nor all-clear.
        if (fan == monitor::Fan::On)
            post(Fan, fanOn());
        else if (fan == monitor::Fan::Off)
            post(Fan, cooled());
    });
    connect(&m_rack, &RackModel::controllerLost, this, [this] {
        // With the service gone, its own notification says why nothing comes.
        if (m_rack.source() == RackModel::Source::ServiceGone)
            return;
        // On a line of its own the window closes now: the notification must be out first.
        post(Controller, controllerSilent(),
             m_rack.source() == RackModel::Source::OwnLine ? Delivery::BeforeReturning
                                                           : Delivery::Queued);
    });
    // Losing the connection is not posted here; controllerLost above announces it.
    connect(&m_rack, &RackModel::connectedChanged, this, [this](bool connected) {
        if (connected)
            post(Controller, controllerBack());
    });
    connect(&m_rack, &RackModel::sourceChanged, this, [this](RackModel::Source source) {
        if (source == RackModel::Source::ServiceGone)
            post(Service, serviceGone());
        else if (source == RackModel::Source::Attached)
            post(Service, serviceBack());
    });
}

// Decides what becomes of an event. With an interval of 60 s, take an alert at 0 s, its all-clear
// at 10 s and a new alert at 20 s: the new one is held with 40 s on the timer. An all-clear at 30
// s drops it without a word, because the desktop already shows the first all-clear; otherwise it
// goes out at 60 s.
void RackNotifier::post(Kind kind, const Event &event, Delivery delivery)
{
    KindState &state = m_kinds[kind];
    if (!event.alert) {
        state.held.reset();
        state.release.stop();
        // An all-clear is shown only in place of an alert, so a fan first reported as off stays
        // quiet.
        if (state.alertShown) {
            state.alertShown = false;
            m_service.show(kind, event.notice, delivery);
        }
        return;
    }
    // The alert is already on the desktop; a repeat would neither update it nor restart the
    // interval.
    if (state.alertShown)
        return;
    // Invalid until the kind's first alert, which therefore goes out at once.
    if (state.sinceAlert.isValid()) {
        const auto since = std::chrono::milliseconds(state.sinceAlert.elapsed());
        if (since < m_alertInterval) {
            // A later alert replaces the held one, but the running timer keeps its end, so repeats
            // cannot push the alert back.
            state.held = event;
            if (!state.release.isActive())
                state.release.start(m_alertInterval - since);
            return;
        }
    }
    sendAlert(kind, event, delivery);
}

// Sends an alert from post() or from the release timer. Both must record it here, since the next
// post() relies on alertShown and on the time counted from this moment.
void RackNotifier::sendAlert(Kind kind, const Event &event, Delivery delivery)
{
    KindState &state = m_kinds[kind];
    state.alertShown = true;
    state.sinceAlert.start();
    m_service.show(kind, event.notice, delivery);
}

void RackNotifier::bringUpWindow()
{
    // The pointer is a QPointer and turns null when the window is destroyed.
    if (!m_window)
        return;
    m_window->show();
    // Only the minimized flag is taken away, so a maximized window comes back maximized.
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->raise();
    m_window->activateWindow();
}

QString RackNotifier::title(const QString &what) const
{
    // Both values go in with one arg() call, so a rack name that contains "%2" is left as it is.
    return QStringLiteral("Rack %1: %2").arg(m_rackName, what);
}

// Reads the model at the moment of the signal. With 31 and a threshold of 30 the body is "The
// temperature reached 31 °C, the threshold is 30 °C."; without a threshold that clause is left
// out.
RackNotifier::Event RackNotifier::fanOn() const
{
    QString body = QStringLiteral("The temperature reached %1").arg(degrees(m_rack.temperature()));
    if (const auto threshold = m_rack.threshold())
        body += QStringLiteral(", the threshold is %1 °C").arg(*threshold);
    return {true,
            {title(QStringLiteral("the fan is on")), body + QLatin1Char('.'), Urgency::Normal}};
}

RackNotifier::Event RackNotifier::cooled() const
{
    return {false,
            {title(QStringLiteral("cooled down")),
             QStringLiteral("The temperature is %1; the fan is off.")
                 .arg(degrees(m_rack.temperature())),
             Urgency::Normal}};
}

RackNotifier::Event RackNotifier::controllerSilent() const
{
    // On its own line the monitor closes, so the operator has to start it again; attached, the
    // service keeps waiting and nothing needs doing here.
    const QString body =
        m_rack.source() == RackModel::Source::OwnLine
            ? QStringLiteral("No report for three seconds: the monitor has closed. Start it "
                             "again once the controller is back.")
            : QStringLiteral("No report from the controller; the service goes on waiting for "
                             "it.");
    return {true,
            {title(QStringLiteral("the controller stopped answering")), body, Urgency::Critical}};
}

RackNotifier::Event RackNotifier::controllerBack() const
{
    return {false,
            {title(QStringLiteral("the controller answers again")),
             QStringLiteral("Reports come in again."), Urgency::Normal}};
}

RackNotifier::Event RackNotifier::serviceGone() const
{
    return {true,
            {title(QStringLiteral("the service has gone")),
             QStringLiteral("rack-monitord no longer answers: the window shows no new "
                            "readings until it is back."),
             Urgency::Critical}};
}

RackNotifier::Event RackNotifier::serviceBack() const
{
    return {false,
            {title(QStringLiteral("the service is back")),
             QStringLiteral("rack-monitord answers again."), Urgency::Normal}};
}

} // namespace desktop
