#pragma once

#include "mqtt/Settings.h"

#include <QByteArray>
#include <QString>

namespace site {

// The socket a service of `instance` answers on when its configuration names none.
QByteArray defaultServiceSocket(const QString &instance);

// --mqtt-forget: removes everything the rack holds retained on the broker of `settings` (see
// mqtt::forget), once it is sure that no service of the rack answers on `serviceSocket`, which
// would publish it all again. An application object must exist. One line on standard output
// when done, one on standard error when not. Returns the exit status: 0 when the broker has
// acknowledged every removal, 1 when it cannot be reached or does not acknowledge them, 2 when
// a service answers on the socket or the MQTT module cannot be loaded.
int forgetOnBroker(const mqtt::Settings &settings, const QByteArray &serviceSocket);

} // namespace site
