#pragma once

#include "Settings.h"

#include <QString>
#include <QStringList>
#include <chrono>

namespace mqtt {

// Every topic the rack can hold retained on the broker under its root (its values, the state
// object, its availability) and, with discovery on, the configuration of every entity it can
// ever announce. Not the command topic: the rack never publishes there.
QStringList retainedTopics(const Settings &settings);

// Removes all of retainedTopics() from the broker, with an empty retained message each, and
// waits for the broker's acknowledgement of every one. Connects without a last will, so that
// nothing is left behind whatever happens, and runs its own event loop (an application object
// must exist) for up to `wait`. Returns whether the broker acknowledged them all; when not,
// one line in `error` (the broker cannot be reached, refused a removal or did not answer).
bool forget(const Settings &settings, std::chrono::milliseconds wait, QString &error);

} // namespace mqtt
