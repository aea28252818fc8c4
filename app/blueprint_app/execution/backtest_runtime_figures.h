#pragma once

#include "blueprint_app/editor/blueprint_execution_models.h"
#include "global/json.h"

namespace morvi::replay_progress {
class SceneMergeIndex;
}

namespace morvi::backtest_figures {

// Lenient readers of the replay's runtime state.
double toDouble(const Json* value, double fallback = 0);
bool toBool(const Json* value);

// Merges one progress delta of the replay worker into the stored state: values replace, a full scene is
// copied, a scene patch is applied to the scene held, and position keys the delta no longer carries are
// dropped (the worker sends every position it holds). The index, kept by the caller for this state from message
// to message, finds the patched nodes without a search of their layers; with it the state is held in memory made
// for a growing scene (see replay_progress::holdInSceneStorage).
void mergeRuntimeState(JsonObject& state, JsonObject delta, replay_progress::SceneMergeIndex* index = nullptr);

// The capital the summary's profit is counted from: the initial capital, 10000 without one.
double pnlBase(const JsonObject& state);
double balance(const JsonObject& state);
double realtimeEquity(const JsonObject& state);
double aggregateUnrealizedPnl(const JsonObject& state);
double symbolUnrealizedPnl(const JsonObject& state, const QString& symbol);
int closedTradeCount(const JsonObject& state);
double currentPriceForSymbol(const JsonObject& state, const QString& symbol);
qint64 timeMsForSymbol(const JsonObject& state, const QString& symbol, qint64 index);
BlueprintBacktestSummary summaryFromRuntimeState(const JsonObject& state);

} // namespace morvi::backtest_figures
