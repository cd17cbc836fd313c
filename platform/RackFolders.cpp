/*
 * Builds each path on the one before, reading the environment at every call; an empty variable
 * counts as unset, and instance "a" then gives /run/rack-monitor/a/socket.
 */
#include "RackFolders.h"

namespace platform {

QString racksFolder()
{
    const QString set = qEnvironmentVariable("RACK_MONITOR_RUN_DIR");
    return set.isEmpty() ? QStringLiteral("/run/rack-monitor") : set;
}

QString rackFolder(const QString &instance)
{
    return racksFolder() + QLatin1Char('/') + instance;
}

QString rackSocket(const QString &instance)
{
    return rackFolder(instance) + QStringLiteral("/socket");
}

} // namespace platform
