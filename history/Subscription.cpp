/*
 * Wires a rack's signals to a history store: follow records the present fan and threshold, then
 * connects handlers that pass later events on as values, signs of life, fan and threshold changes
 * and silences.
 */
#include "Subscription.h"

#include "HistoryStore.h"
#include "monitor/RackModel.h"

namespace history {
namespace {

// A value outside the enumerators also gives None.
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

void follow(HistoryStore &store, monitor::RackModel &rack)
{
    using monitor::RackModel;
    store.recordFan(fanOf(rack.fan()));
    store.recordThreshold(rack.thresholdText());
    // The store is the context object, so Qt drops the connection when either object is destroyed
    // and the captured reference is not used after that. A second call of follow for the same pair
    // would record everything twice.
    QObject::connect(&rack, &RackModel::signOfLife, &store,
                     [&store](RackModel::Sign sign, int value) {
                         switch (sign) {
                         case RackModel::Sign::Temperature:
                             store.recordValue(Kind::Temperature, value);
                             break;
                         case RackModel::Sign::Humidity:
                             store.recordValue(Kind::Humidity, value);
                             break;
                         case RackModel::Sign::Presence:
                             store.recordLife();
                             break;
                         }
                     });
    QObject::connect(&rack, &RackModel::fanDecided, &store,
                     [&store](monitor::Fan fan) { store.recordFan(fanOf(fan)); });
    QObject::connect(&rack, &RackModel::thresholdChanged, &store,
                     [&store](const QString &text) { store.recordThreshold(text); });
    QObject::connect(&rack, &RackModel::connectedChanged, &store, [&store](bool connected) {
        // Gaining the connection records nothing; the loss is what counts.
        if (!connected)
            store.recordSilence();
    });
}

} // namespace history
