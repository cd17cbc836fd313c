#pragma once

#include <QString>

namespace attach {

// The socket of a running service's rack, by the rack's instance name: under
// $RACK_MONITOR_RUN_DIR (default /run/rack-monitor), RACK/socket, as the service's unit
// makes it.
QString socketOfRack(const QString &rack);

} // namespace attach
