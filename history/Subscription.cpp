#include "Subscription.h"

#include "HistoryStore.h"
#include "monitor/RackMonitor.h"

namespace history {
namespace {

Fan fanOf(monitor::Fan fan)
{
    switch (fan) {
    case monitor::Fan::On:
        return Fan::On;
    case monitor::Fan::Off:
        return Fan::Off;
    case monitor::Fan::None:
        break;
    }
    return Fan::None;
}

} // namespace

void follow(HistoryStore &store, monitor::RackMonitor &monitor)
{
    using monitor::RackMonitor;
    store.recordFan(fanOf(monitor.fan()));
    store.recordThreshold(monitor.thresholdText());
    QObject::connect(&monitor, &RackMonitor::readingApplied, &store,
                     [&store](const protocol::Reading &reading) {
                         switch (reading.kind) {
                         case protocol::ReadingKind::Temperature:
                             store.recordValue(Kind::Temperature, reading.value);
                             break;
                         case protocol::ReadingKind::Humidity:
                             store.recordValue(Kind::Humidity, reading.value);
                             break;
                         default:
                             store.recordLife();
                             break;
                         }
                     });
    QObject::connect(&monitor, &RackMonitor::fanChanged, &store,
                     [&store](monitor::Fan fan) { store.recordFan(fanOf(fan)); });
    QObject::connect(&monitor, &RackMonitor::thresholdChanged, &store,
                     [&store](const QString &text) { store.recordThreshold(text); });
    QObject::connect(&monitor, &RackMonitor::connectedChanged, &store, [&store](bool connected) {
        if (!connected)
            store.recordSilence();
    });
}

} // namespace history
