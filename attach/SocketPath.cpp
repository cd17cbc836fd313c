/*
 * Joins the run folder, the default one when the variable is unset or empty, with the rack's name.
 */
#include "SocketPath.h"

namespace attach {

QString socketOfRack(const QString &rack)
{
    const QString set = qEnvironmentVariable("RACK_MONITOR_RUN_DIR");
    const QString folder = set.isEmpty() ? QStringLiteral("/run/rack-monitor") : set;
    return folder + QLatin1Char('/') + rack + QStringLiteral("/socket");
}

} // namespace attach
