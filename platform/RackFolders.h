#pragma once

#include <QString>

namespace platform {

// Where running racks are found: one folder per rack, by its instance name (the configuration
// file's base name), each with the service's socket. The folder of folders is
// $RACK_MONITOR_RUN_DIR when set, else /run/rack-monitor, where the unit's RuntimeDirectory
// puts them.
QString racksFolder();
QString rackFolder(const QString &instance);
QString rackSocket(const QString &instance);

} // namespace platform
