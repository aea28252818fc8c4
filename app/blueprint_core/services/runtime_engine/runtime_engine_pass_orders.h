#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/models/node_schema.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

namespace morvi::blueprint_runtime {

class RuntimePass;
struct EngineDeps;
struct OrderNodeSetup;
struct RiskOutcome;
struct StrategyOrderInputs;
struct StrategyOrderSetup;

// The order, strategy and risk nodes of one pass: the intents they make, the risk rules that check them, the
// intents collected at the end of the pass and the order plots drawn at their fills. Reads and writes the pass's
// state map and the outputs of its nodes.
class PassOrders
{
public:
    explicit PassOrders(RuntimePass& pass);
    PassOrders(const PassOrders&) = delete;
    PassOrders& operator=(const PassOrders&) = delete;

    // While set, the order nodes' intents carry in their extra maps only the keys that matching and the risk rules
    // read and that a replay's order views keep.
    bool readExtraKeysOnly = false;

    std::optional<JsonObject> evaluateRiskNode(const QString& id, const JsonObject& inputs,
                                               const BlueprintNodeInstance& node);
    std::optional<JsonObject> evaluateOrderNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                const BlueprintNodeInstance& node, const BlueprintNodeSchema& schema);

    JsonObject buildOrderIntent(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                const BlueprintNodeSchema& schema);
    JsonObject buildOrderIntent(const JsonObject& inputs, const OrderNodeSetup& setup);
    JsonObject buildStrategyOrderIntent(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                        const QString& orderType, const Json& priceOffsetPct, const Json& qty,
                                        const QString& qtyMode, const QString& schemaId, const QString& side);
    JsonObject applyAttachedRiskRules(const JsonObject& inputs, JsonObject intent);
    // The same on the intent itself: the outcome of the last rule run (the first that turns it down).
    RiskOutcome applyAttachedRiskRulesInPlace(const JsonObject& inputs, JsonObject& intent);
    RiskOutcome applyAttachedRiskRulesInPlace(const Json& riskInputs, JsonObject& intent);
    // A strategy entry or close that fires, as evaluateOrderNode gives it: its intent made from the symbol and price
    // inputs, marked by its plot inputs and checked by its risk inputs (the only inputs it reads).
    JsonObject evaluateStrategyOrder(const StrategyOrderSetup& setup, const JsonObject& inputs);
    // The same on those inputs given one by one (null: not given).
    JsonObject evaluateStrategyOrder(const StrategyOrderSetup& setup, const StrategyOrderInputs& inputs);
    JsonObject applyRiskRuleWithConfig(const JsonObject& riskInputs, const JsonObject& intent, const JsonObject& params,
                                       const QString& riskNodeId, const QString& schemaId);
    // The same rule on the intent itself: it is changed only where the rule writes into it.
    RiskOutcome applyRiskRule(const JsonObject& riskInputs, JsonObject& intent, const JsonObject& params,
                              const QString& riskNodeId, const QString& schemaId);
    // takeExtras: each intent's extra map moves out of the outputs (nothing reads them after).
    std::vector<BlueprintRuntimeOrderIntent> collectOrderIntents(bool takeExtras = false);
    std::vector<JsonObject> collectConnectedExitPlotTemplates() const;
    void renderAttachedOrderPlots(qint64 timeMs, const BlueprintRuntimeOrderIntent& intent, double prevQty,
                                  double fillPrice);

private:
    double resolveOrderAvailableCapital(bool percentMode);
    // qty: the symbol's position.
    QString resolveOrderSide(const QString& configuredSide, const JsonObject& inputs, const QString& orderKind,
                             const QString& symbol, double qty);
    QString resolveAutoSideByTrend(const QString& symbol);

    RuntimePass& pass;
    const EngineDeps& deps;
    BlueprintRuntimeState& state;
    const qint64 nowMs;
    const bool isBacktest;
    BlueprintRuntimeMarketSnapshot& snapshot;
    BlueprintRuntimeGatewayContext& context;
};

} // namespace morvi::blueprint_runtime
