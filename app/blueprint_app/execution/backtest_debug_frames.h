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

// The frames after one batch of pass results: traced, ordering or diagnosing passes become frames, all sharing
// one snapshot of `state`, the state after the batch.
// A pass at the bar and time of the last frame replaces it; the newest 1200 are kept.
// The frames of `frames` are shared, not copied; the traces, intents and diagnostics of `results` move in.
BlueprintBacktestDebugFrameList appendFrames(const BlueprintBacktestDebugFrameList& frames,
                                             std::vector<BlueprintRuntimeExecuteResult> results, const JsonObject& state,
                                             const replay_progress::SceneListColumns* columns = nullptr);

} // namespace morvi::backtest_debug_frames
