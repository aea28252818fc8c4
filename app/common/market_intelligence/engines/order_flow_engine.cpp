/*
 * Measures whether buyers or sellers were the aggressors in a list of trades. The trades are
 * sorted by time, grouped into buckets, and each bucket yields a last price, a signed volume and a
 * running total. The latest buckets give the delta state, while price and running total moving in
 * opposite directions give a divergence, which takes precedence in the summary. The overview
 * engine reads the resulting labels to form its bias.
 */
#include <algorithm>
#include <cmath>

#include "common/market_intelligence/engines/market_insight_engine.h"
#include "common/market_intelligence/engines/market_insight_math.h"

namespace morvi {

MarketInsightModuleResult OrderFlowEngine::analyze(const MarketInsightRequest& request,
                                                   const MarketInsightModuleResults&) const
{
    const qint64 t = request.effectiveTimestamp();
    const std::size_t m = request.trades.size();
    // From two trades on there is at least one bucket, which the back() and front() calls below
    // depend on.
    if (m < 2)
        return MarketInsightModuleResult::insufficient(MarketInsightModule::orderFlow,
                                                       QStringLiteral("订单流分析需要逐笔成交数据"), t);
    if (!tradesAreSound(request.trades))
        return MarketInsightModuleResult::insufficient(MarketInsightModule::orderFlow, unusableDataMessage(), t);
    std::vector<MarketInsightTrade> trades = request.trades;
    // The request is const, so a copy is sorted. The stable sort keeps trades with equal times in
    // their given order, which decides the last price of a bucket.
    std::stable_sort(trades.begin(), trades.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    const std::size_t maxPoints = std::size_t(std::max(1, request.config.maxSeriesPoints));
    // Rounds up, so the number of buckets stays within maxPoints: 1000 trades and 300 points give
    // 1299 / 300 = 4 trades each, hence 250 buckets. The delta metric depends on this size as
    // well, not just the chart.
    const std::size_t g = std::max<std::size_t>(1, (m + maxPoints - 1) / maxPoints);
    std::vector<double> prices, deltas, cumulative;
    double running = 0;
    double total = 0;
    for (std::size_t start = 0; start < m; start += g) {
        const std::size_t end = std::min(m, start + g);
        double delta = 0;
        for (std::size_t i = start; i < end; ++i) {
            // When the buyer is the maker, the seller crossed the spread, so the quantity counts
            // as selling.
            delta += trades[i].isBuyerMaker ? -trades[i].quantity : trades[i].quantity;
            total += std::fabs(trades[i].quantity);
        }
        running += delta;
        prices.push_back(trades[end - 1].price);
        deltas.push_back(delta);
        cumulative.push_back(running);
    }
    // Weights the last buckets 1 to 5, newest heaviest. Deltas 10, -5 and 20 give (10 - 10 + 60) /
    // 6 = 10.
    const std::size_t k = std::min<std::size_t>(5, deltas.size());
    double weighted = 0;
    double weights = 0;
    for (std::size_t i = 0; i < k; ++i) {
        const double weight = double(i + 1);
        weighted += deltas[deltas.size() - k + i] * weight;
        weights += weight;
    }
    const double smoothed = weights > 0 ? weighted / weights : 0;
    const double priceChange = trades.back().price - trades.front().price;
    // Measured from the end of the first bucket. With a single bucket the change is 0 and no
    // divergence is found.
    const double cvdChange = cumulative.back() - cumulative.front();
    const QString divergence = priceChange > 0 && cvdChange < 0   ? QStringLiteral("bearish")
                               : priceChange < 0 && cvdChange > 0 ? QStringLiteral("bullish")
                                                                  : QStringLiteral("none");
    const QString deltaState = smoothed > 0   ? QStringLiteral("positive")
                               : smoothed < 0 ? QStringLiteral("negative")
                                              : QStringLiteral("neutral");
    // The share of volume left after buys and sells cancel out: 60 bought and 40 sold give 20.
    // Zero volume gives 0.
    const double intensity = total > 0 ? clampScore(std::fabs(cumulative.back()) / total * 100) : 0;
    const bool diverges = divergence != u"none";
    const QString summary = diverges ? divergence + QStringLiteral("Divergence") : deltaState;
    // An intensity of 20 gives 64 with a divergence, and the floor of 35 without one.
    const double confidence = diverges ? clampScore(0.45 * intensity + 55) : std::max(intensity, 35.0);

    MarketInsightModuleResult r = MarketInsightModuleResult::ready(MarketInsightModule::orderFlow, summary, confidence, t);
    r.metrics.set(QStringLiteral("delta"), smoothed);
    r.metrics.set(QStringLiteral("cumulativeDelta"), cumulative.back());
    r.metrics.set(QStringLiteral("orderFlowIntensity"), intensity);
    r.labels.set(QStringLiteral("divergence"), divergence);
    r.labels.set(QStringLiteral("deltaState"), deltaState);
    // The vectors are moved out last, because cumulative.back() is still read above.
    r.series.set(QStringLiteral("price"), std::move(prices));
    r.series.set(QStringLiteral("delta"), std::move(deltas));
    r.series.set(QStringLiteral("cumulativeDelta"), std::move(cumulative));
    return r;
}

} // namespace morvi
