#pragma once

#include <exception>
#include <functional>

namespace platform {

// Runs an event handler; an exception it raises is reported once the handler has unwound,
// as an event loop that catches it would. Once events have ended, handlers no longer run.
void dispatchEvent(const std::function<void()> &handler);

// The program has ended: no event handler runs from now on, and no box can be answered.
void endEvents();
bool eventsEnded();

// The default exception report: the message with a full stop appended, shown in the error box
// of the installed dialogs with the application's name as caption. Shown from the event loop,
// never from the caller's stack, and one at a time: what is raised while a report is open goes
// to standard error instead, once per message.
void reportException(const std::exception &error);

} // namespace platform
