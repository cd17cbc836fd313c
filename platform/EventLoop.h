#pragma once

namespace platform {

// Handles the events that are waiting, then returns; does nothing without an application.
void processMessages();

} // namespace platform
