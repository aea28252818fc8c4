#pragma once

#include <boost/json/storage_ptr.hpp>

namespace morvi {
class BlueprintRuntimeState;
}

namespace morvi::chart_outputs {

// Memory for a scene that only grows, as a backtest's does: its many small values are handed out of large blocks
// (what a value drops is handed out again to values of its size) and given back all at once when the last value made
// in it goes, so freeing the scene frees a few blocks instead of each of its values. The first thread to take memory
// from it owns the blocks; any other gets memory of its own under a lock, given back at the same end.
boost::json::storage_ptr makeGrowingSceneStorage();

// The scene the chart outputs first make in state, while it holds none, is made in `storage`.
void setGrowingSceneStorage(BlueprintRuntimeState& state, boost::json::storage_ptr storage);
// The storage set for the scene of state, taken out of it (the common memory without one).
boost::json::storage_ptr takeGrowingSceneStorage(BlueprintRuntimeState& state);

} // namespace morvi::chart_outputs
