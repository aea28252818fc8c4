#pragma once

#include <vector>

#include <QCoro/QCoroTask>

#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

namespace morvi::blueprint_runtime {

class PassOrders;
class RuntimePass;
struct EngineDeps;
struct ExecutionConfig;
struct MatchResult;

// The matching of one pass's order intents: simulated fills on the state map (a backtest's protective exits first),
// or the live gateway's orders.
class PassMatching
{
public:
    PassMatching(RuntimePass& pass, PassOrders& orders);
    PassMatching(const PassMatching&) = delete;
    PassMatching& operator=(const PassMatching&) = delete;

    // exitsPossible false: the caller found that no protective exit of a backtest is hit on this bar.
    MatchResult matchOrderIntents(const ExecutionConfig& config, std::vector<BlueprintRuntimeOrderIntent> intents,
                                  const std::vector<JsonObject>& exitPlotTemplates, bool exitsPossible = true);
    std::vector<BlueprintRuntimeOrderIntent> buildBacktestProtectiveExitIntents(
        const std::vector<JsonObject>& exitPlotTemplates);
    QCoro::Task<MatchResult> matchOrderIntentsLive(std::vector<BlueprintRuntimeOrderIntent> intents);

private:
    RuntimePass& pass;
    PassOrders& orders;
    const EngineDeps& deps;
    BlueprintRuntimeState& state;
    const qint64 nowMs;
    const bool isBacktest;
    BlueprintRuntimeMarketSnapshot& snapshot;
    BlueprintRuntimeGatewayContext& context;
};

} // namespace morvi::blueprint_runtime
