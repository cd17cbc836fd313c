#pragma once

#include "Output.h"

#include <QString>

namespace mqtt {

// The file this program loads the MQTT module from: the one built beside it when the program
// runs from its build tree, else the installed one.
QString modulePath();

// The module from modulePath(), loaded at the first call and kept loaded; later calls return
// the same. Null, with one line in `error`, when it cannot be loaded (a missing file, a
// library it needs missing, a file that is no such module).
const ModuleInterface *loadModule(QString &error);

// The module at `path`, loaded and kept loaded; as loadModule() otherwise.
const ModuleInterface *loadModuleFrom(const QString &path, QString &error);

} // namespace mqtt
