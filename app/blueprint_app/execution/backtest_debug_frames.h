#pragma once

#include <vector>

#include "blueprint_app/editor/blueprint_execution_models.h"
#include "blueprint_app/execution/scene_list_columns.h"
#include "global/json.h"

namespace morvi::backtest_debug_frames {

inline constexpr std::size_t kMaxFrames = 1200;

bool isDebugVariableKey(std::string_view key);
Json compactDebugValue(const Json& value);
// The scene's lists may stand as marks of columns (columns: what holds them, null for a plain state).
JsonObject buildChartDebugSummary(const JsonObject& state, const replay_progress::SceneListColumns* columns = nullptr);
JsonObject buildRuntimeSnapshot(const JsonObject& state, const replay_progress::SceneListColumns* columns = nullptr);

// The key of a bar's state under which its scene's tables travel.
inline constexpr const char* kSceneTablesKey = "debug.sceneTables";
// What a debug frame keeps of the state after its bar: its index and symbol, the figures, positions and variables
// the snapshot shows, and the scene's table nodes ({"layer", "id", "rows"}), in a small state of their own.
BlueprintRuntimeState barStateForDebugFrame(const BlueprintRuntimeState& state);
// The snapshot of one bar from its own state; the bar's time and price, which its state does not carry, and the
// scene's size are read from the run's state.
JsonObject buildRuntimeSnapshotAtBar(const JsonObject& barState, const JsonObject& runState,
                                     const replay_progress::SceneListColumns* columns = nullptr);

// The frames after one batch of pass results: traced, ordering or diagnosing passes become frames. A pass that
// carries its bar's state gets the snapshot and tables of that bar; the others share one snapshot of `state`.
// A pass at the bar and time of the last frame replaces it; the newest 1200 are kept.
// The frames of `frames` are shared, not copied; the traces, intents and diagnostics of `results` move in.
BlueprintBacktestDebugFrameList appendFrames(const BlueprintBacktestDebugFrameList& frames,
                                             std::vector<BlueprintRuntimeExecuteResult> results, const JsonObject& state,
                                             const replay_progress::SceneListColumns* columns = nullptr);

} // namespace morvi::backtest_debug_frames
