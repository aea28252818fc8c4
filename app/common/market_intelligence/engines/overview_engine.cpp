/*
 * Condenses the results of the other modules into one summary with a market bias. It computes
 * nothing from candles or trades: labels are looked up in the regime, liquidity, order flow and
 * derivatives results, with a fallback where one is absent. Regime, order flow and derivatives
 * then vote on the bias. The engine therefore has to run after the modules whose results it reads.
 */
#include "common/market_intelligence/engines/market_insight_engine.h"
#include "common/market_intelligence/engines/market_insight_math.h"

namespace morvi {

namespace {

// Copes with both an absent module and an absent label, so the callers need no null checks.
QString label(const MarketInsightModuleResult* r, const QString& key, const QString& fallback)
{
    if (!r)
        return fallback;
    const QString* v = r->labels.find(key);
    return v ? *v : fallback;
}

// A divergence outranks the delta: a bullish one gives long even while the latest delta is
// negative. The delta decides when neither divergence applies.
QString resolveOrderBias(const MarketInsightModuleResult* orderFlow)
{
    const QString divergence = label(orderFlow, QStringLiteral("divergence"), QStringLiteral("none"));
    if (divergence == u"bullish")
        return QStringLiteral("long");
    if (divergence == u"bearish")
        return QStringLiteral("short");
    const QString delta = label(orderFlow, QStringLiteral("deltaState"), QStringLiteral("neutral"));
    if (delta == u"positive")
        return QStringLiteral("long");
    if (delta == u"negative")
        return QStringLiteral("short");
    return QStringLiteral("neutral");
}

// Short covering is buying and long unwinding is selling, so they count the same way as new
// positions on that side.
QString resolveDerivativeBias(const MarketInsightModuleResult* derivatives)
{
    const QString state = label(derivatives, QStringLiteral("openInterestState"), QString());
    if (state == u"newLongs" || state == u"shortCovering")
        return QStringLiteral("long");
    if (state == u"newShorts" || state == u"longUnwinding")
        return QStringLiteral("short");
    return QStringLiteral("neutral");
}

// The trend has two votes, the others one each, and a side needs two. An uptrend alone gives long,
// an uptrend against one short vote drops to 1 and neutral, and without a trend both others must
// agree. An uptrend against two short votes is 0, so they can cancel a trend but not reverse it.
QString mergeBias(const QString& derivativeBias, const QString& orderBias, const QString& state)
{
    int score = state == u"trendingUp" ? 2 : state == u"trendingDown" ? -2 : 0;
    score += orderBias == u"long" ? 1 : orderBias == u"short" ? -1 : 0;
    score += derivativeBias == u"long" ? 1 : derivativeBias == u"short" ? -1 : 0;
    return score >= 2 ? QStringLiteral("long") : score <= -2 ? QStringLiteral("short") : QStringLiteral("neutral");
}

} // namespace

MarketInsightModuleResult OverviewEngine::analyze(const MarketInsightRequest& request,
                                                  const MarketInsightModuleResults& results) const
{
    const qint64 t = request.effectiveTimestamp();
    std::vector<double> confidences;
    // Results that are not ready are left out, so they do not pull the average down.
    for (const auto& [module, result] : results)
        if (result.isReady())
            confidences.push_back(result.confidence);
    if (confidences.empty())
        return MarketInsightModuleResult::insufficient(MarketInsightModule::overview,
                                                       QStringLiteral("暂无可聚合的市场洞察结果"), t);
    const auto* regime = findResult(results, MarketInsightModule::marketRegime);
    const auto* liquidity = findResult(results, MarketInsightModule::liquidity);
    const auto* orderFlow = findResult(results, MarketInsightModule::orderFlow);
    const auto* derivatives = findResult(results, MarketInsightModule::derivatives);
    const QString state = label(regime, QStringLiteral("state"), QStringLiteral("unknown"));
    const QString bias = mergeBias(resolveDerivativeBias(derivatives), resolveOrderBias(orderFlow), state);

    MarketInsightModuleResult r =
        MarketInsightModuleResult::ready(MarketInsightModule::overview, state, clampScore(average(confidences)), t);
    // Either pointer may be null. Derivatives come second, so for a key found in both their figure
    // is the one set last.
    for (const auto* source : {regime, derivatives})
        if (source)
            for (const auto& [k, v] : source->metrics)
                r.metrics.set(k, v);
    r.labels.set(QStringLiteral("state"), state);
    r.labels.set(QStringLiteral("volatilityState"), label(regime, QStringLiteral("volatilityState"), QStringLiteral("unknown")));
    r.labels.set(QStringLiteral("trendStrength"), label(regime, QStringLiteral("trendStrength"), QStringLiteral("unknown")));
    r.labels.set(QStringLiteral("sweepType"), label(liquidity, QStringLiteral("sweepType"), QStringLiteral("none")));
    r.labels.set(QStringLiteral("fundingState"), label(derivatives, QStringLiteral("fundingState"), QStringLiteral("notAvailable")));
    // The live coordinator reads this label and may hold back a change of it, so the key must stay
    // the same in both places.
    r.labels.set(QStringLiteral("marketBias"), bias);
    return r;
}

} // namespace morvi
