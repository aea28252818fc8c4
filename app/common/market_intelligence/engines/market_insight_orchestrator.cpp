/*
 * Takes one request through a list of engines and packs their results and the signals drawn from
 * them into a snapshot. The input is sorted first, then each engine sees the results gathered so
 * far, and the aggregator runs last over all of them. An engine that throws yields a failed result
 * instead of ending the run.
 */
#include "common/market_intelligence/engines/market_insight_orchestrator.h"

#include <algorithm>

namespace morvi {

MarketInsightOrchestrator::MarketInsightOrchestrator()
    : MarketInsightOrchestrator({std::make_shared<MarketRegimeEngine>(), std::make_shared<LiquidityEngine>(),
                                 std::make_shared<OrderFlowEngine>(), std::make_shared<VolumeProfileEngine>(),
                                 std::make_shared<DerivativesEngine>(), std::make_shared<OverviewEngine>()})
{
}

// List order is run order, and the pointers must not be null.
MarketInsightOrchestrator::MarketInsightOrchestrator(std::vector<std::shared_ptr<const MarketInsightEngine>> engines)
    : m_engines(std::move(engines))
{
}

MarketInsightRequest MarketInsightOrchestrator::normalize(const MarketInsightRequest& request)
{
    MarketInsightRequest r = request;
    auto byTime = [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; };
    // A stable sort keeps entries with equal timestamps in the order they arrived.
    std::stable_sort(r.candles.begin(), r.candles.end(), byTime);
    std::stable_sort(r.trades.begin(), r.trades.end(), byTime);
    std::stable_sort(r.derivatives.begin(), r.derivatives.end(), byTime);
    return r;
}

MarketInsightSnapshot MarketInsightOrchestrator::analyze(const MarketInsightRequest& request,
                                                         const std::atomic<bool>* cancel) const
{
    const MarketInsightRequest r = normalize(request);
    const qint64 t = r.effectiveTimestamp();
    MarketInsightModuleResults results;
    results.reserve(m_engines.size());
    for (const auto& engine : m_engines) {
        // Thrown outside the try block, so a cancellation reaches the caller and is not stored as
        // a failure. Setting the flag during the last engine has no effect.
        if (cancel && cancel->load(std::memory_order_relaxed))
            throw MarketInsightCancelled("market insight analysis cancelled");
        MarketInsightModuleResult result;
        try {
            result = engine->analyze(r, results);
        } catch (const std::exception& e) {
            result = MarketInsightModuleResult::failed(engine->module(), QString::fromUtf8(e.what()), t);
        } catch (...) {
            result = MarketInsightModuleResult::failed(engine->module(), QStringLiteral("unknown error"), t);
        }
        bool replaced = false;
        // A second engine for the same module overwrites the earlier result in place.
        for (auto& [module, stored] : results)
            if (module == engine->module()) {
                stored = result;
                replaced = true;
            }
        if (!replaced)
            results.emplace_back(engine->module(), std::move(result));
    }
    MarketInsightSnapshot s;
    s.symbol = r.symbol;
    s.timeframe = r.timeframe;
    s.marketMode = r.marketMode;
    s.generatedAt = t;
    // Must come before the results are moved into the snapshot.
    s.signals_ = m_aggregator.aggregate(t, results, r);
    s.modules = std::move(results);
    return s;
}

} // namespace morvi
