#pragma once

#include <vector>

#include "blueprint_app/editor/blueprint_execution_models.h"
#include "global/json.h"

namespace morvi::backtest_debug_frames {

inline constexpr std::size_t kMaxFrames = 1200;

bool isDebugVariableKey(std::string_view key);
Json compactDebugValue(const Json& value);
JsonObject buildChartDebugSummary(const JsonObject& state);
JsonObject buildRuntimeSnapshot(const JsonObject& state);
// The frames after one batch of pass results: traced, ordering or diagnosing passes become frames sharing one
// snapshot of `state`; a pass at the bar and time of the last frame replaces it; the newest 1200 are kept.
// The frames of `frames` are shared, not copied; the traces, intents and diagnostics of `results` move in.
BlueprintBacktestDebugFrameList appendFrames(const BlueprintBacktestDebugFrameList& frames,
                                             std::vector<BlueprintRuntimeExecuteResult> results, const JsonObject& state);

} // namespace morvi::backtest_debug_frames
