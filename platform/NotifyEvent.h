#pragma once

#include <functional>

class QObject;

namespace platform {

// An event handler bound to an object, called with the sender; empty when unassigned.
using TNotifyEvent = std::function<void(QObject *sender)>;

} // namespace platform
