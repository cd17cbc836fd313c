#pragma once

namespace monitor {
class RackModel;
}

namespace history {

class HistoryStore;

// Has the store record what the rack reports from now on: its signs of life and values, the
// fan, the threshold, and the controller counted as gone. The state the rack is in now is
// recorded first.
void follow(HistoryStore &store, monitor::RackModel &rack);

} // namespace history
