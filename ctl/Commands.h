#pragma once

#include <QStringList>

namespace ctl {

// rackctl's exit statuses.
enum Status {
    Done = 0,
    Refused = 1,   // the service said no: denied, invalid, busy
    Usage = 2,     // bad arguments, or several racks and none named
    NoService = 3, // nothing answers
};

// Runs rackctl with its command line; the exit status.
int run(const QStringList &arguments);

} // namespace ctl
