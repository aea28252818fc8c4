/*
 * Classifies how open interest and price moved together over the latest derivative points, and
 * grades the latest known funding rate. The analysis rejects unsuitable input first, sorts its own
 * copies by time, then measures both changes over one shared time window. Each change is compared
 * with a threshold that grows with the noise of its own series, and the result yields a state, a
 * confidence, metrics, labels and chart series.
 */
#include <algorithm>
#include <cmath>

#include "common/market_intelligence/engines/market_insight_engine.h"
#include "common/market_intelligence/engines/market_insight_math.h"

namespace morvi {

namespace {

// Both changes and both thresholds are percentages, so 0.15 means 0.15%. A priceChange of 0 can
// also mean that the candles gave no usable span.
struct DerivativeComparison
{
    double oiChange = 0;
    double priceChange = 0;
    double oiThreshold = 0;
    double priceThreshold = 0;
};

double changePercent(double first, double last)
{
    // A zero starting value has no percentage change and reports 0; 200 to 210 gives 5.
    return first != 0 ? (last - first) / first * 100 : 0;
}

// Index of the last candle at or before `ts`, -1 when none.
int lastAtOrBefore(const std::vector<MarketInsightCandle>& candles, qint64 ts)
{
    // Needs candles in ascending time order. With timestamps 10, 20 and 30, a ts of 25 stops at
    // index 2 and returns 1, while a ts of 5 stops at index 0 and returns -1.
    auto it = std::upper_bound(candles.begin(), candles.end(), ts,
                               [](qint64 v, const MarketInsightCandle& c) { return v < c.timestamp; });
    return int(it - candles.begin()) - 1;
}

// Expects both lists sorted by time and at least one derivative point, since it reads the front
// and back of the window; analyze ensures this before calling.
DerivativeComparison buildComparison(const std::vector<MarketInsightCandle>& candles, int comparisonPoints,
                                     const std::vector<MarketInsightDerivativePoint>& points, double minimumOi,
                                     double minimumPrice)
{
    const std::size_t n = std::size_t(std::clamp(comparisonPoints, 2, 160));
    // A minimum that is not finite falls back to the built-in one, and a negative one is raised to
    // 0.
    const double oiMin = std::isfinite(minimumOi) ? std::max(minimumOi, 0.0) : 0.15;
    const double priceMin = std::isfinite(minimumPrice) ? std::max(minimumPrice, 0.0) : 0.1;
    // Only the last n points are compared: 200 points with n = 24 start at index 176. A shorter
    // list is used whole.
    const std::size_t from = points.size() > n ? points.size() - n : 0;
    std::vector<double> oi;
    for (std::size_t i = from; i < points.size(); ++i)
        oi.push_back(points[i].openInterest);
    DerivativeComparison c;
    c.oiChange = changePercent(oi.front(), oi.back());
    c.oiThreshold = DerivativesEngine::adaptiveChangeThreshold(oi, oiMin);
    c.priceThreshold = priceMin;
    if (candles.size() >= 2) {
        // The price window is taken from the times of the first and last compared points, so both
        // changes describe the same period. If the candles start too late or both ends land on the
        // same candle, the price change stays 0 and the threshold stays at its minimum.
        const int s = lastAtOrBefore(candles, points[from].timestamp);
        const int e = lastAtOrBefore(candles, points.back().timestamp);
        if (s >= 0 && e >= 0 && s < e) {
            std::vector<double> closes;
            for (int i = s; i <= e; ++i)
                closes.push_back(candles[std::size_t(i)].close);
            c.priceChange = changePercent(closes.front(), closes.back());
            c.priceThreshold = DerivativesEngine::adaptiveChangeThreshold(closes, priceMin);
        }
    }
    return c;
}

// One bad point rejects the whole list. The funding rate is checked even on points whose
// hasFundingRateData is false.
bool pointsAreSound(const std::vector<MarketInsightDerivativePoint>& points)
{
    for (const auto& p : points)
        // No contract's open interest comes near 1e30, nor a funding rate near 100% a period.
        if (!std::isfinite(p.openInterest) || p.openInterest < 0 || p.openInterest > 1e30 || !std::isfinite(p.fundingRate)
            || std::fabs(p.fundingRate) > 1)
            return false;
    return true;
}

} // namespace

// Scales the median step by the square root of the number of steps, so a longer or noisier series
// needs a larger net change to count. Five values that each differ by 1% from the one before give
// 1 * 1.4826 * 2, about 2.97, which replaces a minimum of 0.15.
double DerivativesEngine::adaptiveChangeThreshold(const std::vector<double>& values, double minimum)
{
    // Up to three values give at most two steps, too few for a noise estimate, so just the minimum
    // applies.
    if (values.size() <= 3)
        return std::max(minimum, 1e-9);
    std::vector<double> steps;
    steps.reserve(values.size() - 1);
    for (std::size_t i = 1; i < values.size(); ++i)
        steps.push_back(values[i - 1] != 0 ? std::fabs(values[i] - values[i - 1]) / values[i - 1] * 100 : 0);
    std::sort(steps.begin(), steps.end());
    const std::size_t m = steps.size();
    // At least three steps exist here. An even count averages the two middle ones, which is why
    // the steps are sorted first.
    const double median = m % 2 ? steps[m / 2] : (steps[m / 2 - 1] + steps[m / 2]) / 2;
    const double noise = median * 1.4826 * std::sqrt(double(values.size() - 1));
    return std::max({minimum, noise, 1e-9});
}

MarketInsightModuleResult DerivativesEngine::analyze(const MarketInsightRequest& request,
                                                     const MarketInsightModuleResults&) const
{
    const qint64 t = request.effectiveTimestamp();
    if (request.marketMode != MarketInsightMarketMode::futures)
        return MarketInsightModuleResult::unsupported(t);
    const QString tooFew = QStringLiteral("当前数据源暂无足够的 OI 与资金费率数据");
    // Checked before the comparison, which needs a first and a last point.
    if (request.derivatives.size() < 2)
        return MarketInsightModuleResult::insufficient(MarketInsightModule::derivatives, tooFew, t);
    if (!pointsAreSound(request.derivatives) || !candlesAreSound(request.candles))
        return MarketInsightModuleResult::insufficient(MarketInsightModule::derivatives, unusableDataMessage(), t);
    // The request is const and its order is not relied on, so copies are sorted. The window, the
    // candle search and the use of points.back() as the latest point all depend on this order.
    std::vector<MarketInsightDerivativePoint> points = request.derivatives;
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    std::vector<MarketInsightCandle> candles = request.candles;
    std::stable_sort(candles.begin(), candles.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    const MarketInsightConfig& cfg = request.config;
    const DerivativeComparison c = buildComparison(candles, cfg.derivativeComparisonPoints, points,
                                                   cfg.minimumOiChangePercent, cfg.minimumDerivativePriceChangePercent);
    const bool oiSignificant = std::fabs(c.oiChange) >= c.oiThreshold;
    const bool priceSignificant = std::fabs(c.priceChange) >= c.priceThreshold;
    QString state = QStringLiteral("neutral");
    // Both changes must reach their thresholds, otherwise the state stays neutral. Their signs
    // then pick the state: open interest up 3% with price down 2% gives newShorts.
    if (oiSignificant && priceSignificant) {
        if (c.oiChange > 0 && c.priceChange > 0)
            state = QStringLiteral("newLongs");
        else if (c.oiChange > 0 && c.priceChange < 0)
            state = QStringLiteral("newShorts");
        else if (c.oiChange < 0 && c.priceChange > 0)
            state = QStringLiteral("shortCovering");
        else
            state = QStringLiteral("longUnwinding");
    }
    // The weaker of the two signals sets the confidence. Open interest at 2 times its threshold
    // and price at 1.25 times give 50 + 15 * 1.25 = 68.75, and ratios above 3 add nothing beyond
    // 95. A neutral ratio of 0.5 gives 30.
    const double ratio = std::min(std::fabs(c.oiChange) / c.oiThreshold, std::fabs(c.priceChange) / c.priceThreshold);
    const double confidence = state == u"neutral" ? clampScore(20 + 20 * ratio)
                                                  : clampScore(50 + 15 * std::clamp(ratio, 0.0, 3.0));
    // Holds pointers into points, so that vector must not be changed or re-sorted from here on.
    std::vector<const MarketInsightDerivativePoint*> funding;
    for (const auto& p : points)
        if (p.hasFundingRateData)
            funding.push_back(&p);
    QString fundingState = QStringLiteral("notAvailable");
    if (!funding.empty()) {
        // The latest point that carries a rate, which may be older than the last point. Rates are
        // fractions: 0.0001 is still normal, 0.0003 is positive, and longCrowded starts just above
        // 0.0005.
        const double rate = funding.back()->fundingRate;
        if (rate == 0 || std::fabs(rate) <= 0.0001)
            fundingState = QStringLiteral("normal");
        else if (rate > 0.0005)
            fundingState = QStringLiteral("longCrowded");
        else if (rate < -0.0005)
            fundingState = QStringLiteral("shortCrowded");
        else
            fundingState = rate > 0 ? QStringLiteral("positive") : QStringLiteral("negative");
    }

    MarketInsightModuleResult r = MarketInsightModuleResult::ready(MarketInsightModule::derivatives, state, confidence, t);
    r.metrics.set(QStringLiteral("openInterest"), points.back().openInterest);
    r.metrics.set(QStringLiteral("openInterestChangePercent"), c.oiChange);
    r.metrics.set(QStringLiteral("openInterestChangeThresholdPercent"), c.oiThreshold);
    r.metrics.set(QStringLiteral("derivativePriceChangePercent"), c.priceChange);
    r.metrics.set(QStringLiteral("derivativePriceChangeThresholdPercent"), c.priceThreshold);
    // Left unset without funding data, so a missing rate can't be mistaken for a rate of 0.
    if (!funding.empty())
        r.metrics.set(QStringLiteral("fundingRate"), funding.back()->fundingRate);
    r.labels.set(QStringLiteral("openInterestState"), state);
    r.labels.set(QStringLiteral("fundingState"), fundingState);
    // The series cover every point received, whereas the change metrics cover just the comparison
    // window.
    std::vector<double> oi;
    for (const auto& p : points)
        oi.push_back(p.openInterest);
    // Points without funding data are skipped, so this series can be shorter than the open
    // interest one and their indexes need not line up.
    std::vector<double> rates;
    for (const auto* p : funding)
        rates.push_back(p->fundingRate);
    r.series.set(QStringLiteral("openInterest"), downsample(oi, cfg.maxSeriesPoints));
    r.series.set(QStringLiteral("fundingRate"), downsample(rates, cfg.maxSeriesPoints));
    return r;
}

} // namespace morvi
