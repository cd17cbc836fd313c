#pragma once

namespace monitor {
class RackMonitor;
}

namespace history {

class HistoryStore;

// Has the store record what the monitor reports from now on: its signs of life and values,
// the fan, the threshold, and the controller counted as gone. The state the monitor is in
// now is recorded first.
void follow(HistoryStore &store, monitor::RackMonitor &monitor);

} // namespace history
