/*
 * Maps schema ids to indicator evaluators and runs the one that belongs to a node. The mapping is
 * a single table built on first use and only read afterwards. evaluateNode looks the id up through
 * find, wraps its arguments in a context and returns what the evaluator gives.
 */
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"

#include <QHash>

#include "blueprint_core/services/indicators/indicator_evaluators.h"

namespace morvi {

namespace {

// The same pairs held twice: list keeps the order they are written in, and byId answers lookups
// without a scan.
struct Table
{
    std::vector<std::pair<QString, BlueprintIndicatorRegistry::Evaluator>> list;
    QHash<QString, BlueprintIndicatorRegistry::Evaluator> byId;
};

const Table& table()
{
    // A local static is initialised once, on the first call, even when several threads arrive
    // together. Later calls return the same object.
    static const Table t = [] {
        Table t;
        // One line here registers an indicator for listing and lookup alike. Ids must be unique:
        // with a repeated id the hash would keep the later evaluator while the list showed both.
        t.list = {
            {QStringLiteral("indicator.sma"), evaluateSmaIndicator},
            {QStringLiteral("indicator.ema"), evaluateEmaIndicator},
            {QStringLiteral("indicator.rsi"), evaluateRsiIndicator},
            {QStringLiteral("indicator.atr"), evaluateAtrIndicator},
            {QStringLiteral("indicator.atr_median"), evaluateAtrMedianIndicator},
            {QStringLiteral("indicator.bar_quality"), evaluateBarQualityIndicator},
            {QStringLiteral("indicator.bb"), evaluateBbIndicator},
            {QStringLiteral("indicator.candle_streak"), evaluateCandleStreakIndicator},
            {QStringLiteral("indicator.macd"), evaluateMacdIndicator},
            {QStringLiteral("indicator.donchian"), evaluateDonchianIndicator},
            {QStringLiteral("indicator.adx"), evaluateAdxIndicator},
            {QStringLiteral("indicator.vwap"), evaluateVwapIndicator},
            {QStringLiteral("indicator.stoch"), evaluateStochIndicator},
            {QStringLiteral("indicator.stoch_rsi"), evaluateStochRsiIndicator},
            {QStringLiteral("indicator.highest"), evaluateHighestIndicator},
            {QStringLiteral("indicator.lowest"), evaluateLowestIndicator},
            {QStringLiteral("indicator.ichimoku"), evaluateIchimokuIndicator},
            {QStringLiteral("indicator.supertrend"), evaluateSupertrendIndicator},
            {QStringLiteral("indicator.fibonacci"), evaluateFibonacciIndicator},
            {QStringLiteral("indicator.cci"), evaluateCciIndicator},
            {QStringLiteral("indicator.chop"), evaluateChopIndicator},
            {QStringLiteral("indicator.williams_r"), evaluateWilliamsRIndicator},
            {QStringLiteral("indicator.parabolic_sar"), evaluateParabolicSarIndicator},
            {QStringLiteral("indicator.obv"), evaluateObvIndicator},
            {QStringLiteral("indicator.mfi"), evaluateMfiIndicator},
            {QStringLiteral("indicator.volume"), evaluateVolumeIndicator},
            {QStringLiteral("indicator.keltner"), evaluateKeltnerIndicator},
            {QStringLiteral("indicator.kama"), evaluateKamaIndicator},
            {QStringLiteral("indicator.roc"), evaluateRocIndicator},
            {QStringLiteral("indicator.momentum"), evaluateMomentumIndicator},
            {QStringLiteral("indicator.smoothed_momentum"), evaluateSmoothedMomentumIndicator},
            {QStringLiteral("indicator.aroon"), evaluateAroonIndicator},
            {QStringLiteral("indicator.cmf"), evaluateCmfIndicator},
            {QStringLiteral("indicator.pivot_points"), evaluatePivotPointsIndicator},
            {QStringLiteral("indicator.price_action_structure"), evaluatePriceActionStructureIndicator},
            {QStringLiteral("indicator.wavetrend"), evaluateWaveTrendIndicator},
        };
        for (const auto& [id, f] : t.list)
            t.byId.insert(id, f);
        return t;
    }();
    return t;
}

} // namespace

// The reference stays valid for the life of the table, so callers need not copy the list.
const std::vector<std::pair<QString, BlueprintIndicatorRegistry::Evaluator>>& BlueprintIndicatorRegistry::evaluators()
{
    return table().list;
}

BlueprintIndicatorRegistry::Evaluator BlueprintIndicatorRegistry::find(const QString& schemaId)
{
    // An unknown id gives null and leaves the table unchanged. The match is exact, including case.
    return table().byId.value(schemaId, nullptr);
}

bool BlueprintIndicatorRegistry::handles(const QString& schemaId) const
{
    return find(schemaId) != nullptr;
}

// An empty optional means that no evaluator has this id. An evaluator that ran but lacked data
// still returns an object, such as the bar quality result with ready set to false.
std::optional<JsonObject> BlueprintIndicatorRegistry::evaluateNode(const JsonObject& inputs, const QString& nodeId,
                                                                   const JsonObject& params, BlueprintRuntimeState& state,
                                                                   const QString& schemaId)
{
    const Evaluator f = find(schemaId);
    if (!f)
        return std::nullopt;
    // The context refers to params, inputs and state without copying them, so it must not outlive
    // this call, and what the evaluator changes in state reaches the caller. typedSeries stays
    // empty here, so the series readers take their data from inputs.
    const BlueprintIndicatorContext context{nodeId, params, inputs, state};
    return f(context);
}

} // namespace morvi
