/*
 * Looks for the newest candle that pushed past an earlier swing high or low, and scores how
 * forceful that push was. Recent trades and the order book are each reduced to one signed
 * imbalance, which can add to the score, and pivots found over the candles supply the levels to be
 * broken. The result also carries a price zone around the latest high and low and the trailing
 * candles as series. Candles and trades must arrive oldest first, as the scans take the end of
 * each list as the present.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

#include "common/market_intelligence/engines/market_insight_engine.h"
#include "common/market_intelligence/engines/market_insight_math.h"

namespace morvi {

namespace {

struct Pivot
{
    int index = 0;
    double price = 0;
};

struct LiquidityEvent
{
    LiquiditySweepType type = LiquiditySweepType::none;
    double level = 0;
    int index = 0;
    std::optional<int> reclaimIndex;
    double strength = 0;
};

using Candles = std::vector<MarketInsightCandle>;

// Highest high or lowest low of up to 20 candles before `end`, which is itself excluded: end = 50
// looks at 30 to 49. On equal prices the later candle wins. Needs at least one candle, or the
// bounds of the clamp would cross.
Pivot rangePivotBefore(const Candles& candles, int end, bool high)
{
    const int n = int(candles.size());
    const int e = std::clamp(end, 1, n);
    Pivot best{-1, 0};
    for (int i = std::max(e - 20, 0); i <= e - 1; ++i) {
        const double v = high ? candles[std::size_t(i)].high : candles[std::size_t(i)].low;
        if (best.index < 0 || (high ? v >= best.price : v <= best.price))
            best = {i, v};
    }
    return best;
}

// The share of one side, in percent from -100 to 100. Sums that overflow are taken again in units of the largest
// quantity, so that huge finite ones cannot give inf / inf.
template <typename Each>
double imbalance(Each each)
{
    // Each call walks the input again, so `each` must be able to replay the same quantities.
    auto sums = [&](double unit) {
        double up = 0;
        double down = 0;
        each([&](bool isUp, double q) { (isUp ? up : down) += q / unit; });
        return std::pair{up, down};
    };
    auto [up, down] = sums(1);
    if (!std::isfinite(up + down)) {
        // Measured against the largest quantity, a term is at most 1 in size, so the second sums
        // stay finite for finite input.
        double largest = 0;
        each([&](bool, double q) { largest = std::max(largest, std::fabs(q)); });
        std::tie(up, down) = sums(largest);
    }
    const double sum = up + down;
    // Quantities of 30 up and 10 down give (30 - 10) / 40 * 100 = 50. No input, or sums that are
    // still not finite, reads as balanced.
    return sum > 0 && std::isfinite(sum) ? (up - down) / sum * 100 : 0;
}

// Uses the last 500 trades at most. When the buyer was the maker the seller crossed the spread, so
// that trade counts as selling.
double tradeImbalance(const std::vector<MarketInsightTrade>& trades)
{
    const std::size_t from = trades.size() > 500 ? trades.size() - 500 : 0;
    return imbalance([&](auto add) {
        for (std::size_t i = from; i < trades.size(); ++i)
            add(!trades[i].isBuyerMaker, trades[i].quantity);
    });
}

// Positive when the bids hold more quantity than the asks. Levels with a non-finite quantity are
// left out, as one of them would turn the whole figure into 0.
double depthImbalance(const std::vector<MarketInsightDepthLevel>& asks, const std::vector<MarketInsightDepthLevel>& bids)
{
    return imbalance([&](auto add) {
        for (const auto& l : bids)
            if (std::isfinite(l.quantity))
                add(true, l.quantity);
        for (const auto& l : asks)
            if (std::isfinite(l.quantity))
                add(false, l.quantity);
    });
}

// Zone around `price`, with a strength that grows with the largest resting order near it.
MarketInsightPriceZone buildZone(const std::vector<MarketInsightDepthLevel>& levels, const QString& kind, double a,
                                 double price)
{
    // The fixed share of the price keeps the zone from collapsing when the ATR `a` is tiny. Price
    // 100 with ATR 1 gives max(0.05, 0.16), a zone from 99.84 to 100.16.
    const double half = std::max(0.0005 * std::fabs(price), 0.16 * a);
    double strength = 50;
    if (!levels.empty()) {
        double sum = 0;
        double near = 0;
        for (const auto& l : levels) {
            // An unusable quantity counts as 0 but its level still takes part in the average.
            const double q = std::isfinite(l.quantity) ? l.quantity : 0;
            sum += q;
            if (std::fabs(l.price - price) <= 2 * half)
                near = std::max(near, q);
        }
        const double avg = sum / double(levels.size());
        // A nearby order equal to the average adds 10, and from three times the average the bonus
        // stays at 30. An empty book leaves the neutral 50.
        const double d = avg > 0 ? std::min(near / avg * 10, 30.0) : 0;
        strength = clampScore(50 + d);
    }
    return {kind, price - half, price + half, strength};
}

// Price of the last pivot confirmed before candle k (its index + w below k), else the range extreme.
double referenceLevel(const Candles& candles, const std::vector<Pivot>& pivots, int k, int w, bool high)
{
    // Pivots are in index order: find the last with index < k - w.
    auto it = std::lower_bound(pivots.begin(), pivots.end(), k - w,
                               [](const Pivot& p, int bound) { return p.index < bound; });
    if (it != pivots.begin())
        return std::prev(it)->price;
    // Passing k as the end keeps candle k out of the range it is tested against.
    return rangePivotBefore(candles, k, high).price;
}

} // namespace

MarketInsightModuleResult LiquidityEngine::analyze(const MarketInsightRequest& request,
                                                   const MarketInsightModuleResults&) const
{
    const qint64 t = request.effectiveTimestamp();
    const Candles& candles = request.candles;
    const int n = int(candles.size());
    // Also bounds the pivot search below: with w = 8 at least 48 candles are required, so there
    // are always candidates with w neighbours on both sides.
    const int w = std::clamp(request.config.pivotWindow, 1, 8);
    if (n < std::max(30, 6 * w))
        return MarketInsightModuleResult::insufficient(MarketInsightModule::liquidity,
                                                       QStringLiteral("流动性分析至少需要 30 根K线"), t);
    if (!candlesAreSound(candles))
        return MarketInsightModuleResult::insufficient(MarketInsightModule::liquidity, unusableDataMessage(), t);
    const std::vector<double> atr = atrSeries(candles, request.config.atrPeriod);
    // Not empty, since the checks above guarantee at least 30 candles and the series has one value
    // per candle.
    const double a = atr.back();
    const double trades = tradesAreSound(request.trades) ? tradeImbalance(request.trades) : 0;
    const double depth = depthImbalance(request.asks, request.bids);

    std::vector<Pivot> highs;
    std::vector<Pivot> lows;
    // The newest w candles are skipped because their right-hand neighbours do not exist yet.
    for (int i = w; i <= n - w - 1; ++i) {
        bool isHigh = true;
        bool isLow = true;
        for (int j = i - w; j <= i + w && (isHigh || isLow); ++j) {
            if (j == i)
                continue;
            // Only a strictly higher neighbour disqualifies, so two equal tops within w candles
            // both become pivots.
            if (candles[std::size_t(i)].high < candles[std::size_t(j)].high)
                isHigh = false;
            if (candles[std::size_t(i)].low > candles[std::size_t(j)].low)
                isLow = false;
        }
        if (isHigh)
            highs.push_back({i, candles[std::size_t(i)].high});
        if (isLow)
            lows.push_back({i, candles[std::size_t(i)].low});
    }
    // The zones use the latest pivot of all, while the scan below may only use pivots already
    // confirmed at each candle.
    const Pivot lastHigh = highs.empty() ? rangePivotBefore(candles, n, true) : highs.back();
    const Pivot lastLow = lows.empty() ? rangePivotBefore(candles, n, false) : lows.back();

    std::optional<LiquidityEvent> event;
    const int lookback = std::max(request.config.maxSeriesPoints, 30);
    // Starting at 5 or later keeps candle k - 1 valid and gives the range fallback at least five
    // candles. With n = 200 and a lookback of 100 the scan ends at candle 100.
    const int first = std::max(n - std::min(n, lookback), 5);
    // The share of the last close keeps the tolerance above zero when the ATR is zero.
    const double tol = std::max(0.02 * a, 1e-8 * std::fabs(candles.back().close));
    // Runs from the newest candle back and stops at the first hit, so at most one event is
    // reported.
    for (int k = n - 1; k >= first; --k) {
        const MarketInsightCandle& c = candles[std::size_t(k)];
        const MarketInsightCandle& p = candles[std::size_t(k - 1)];
        const double h = referenceLevel(candles, highs, k, w, true);
        const double lo = referenceLevel(candles, lows, k, w, false);
        const double up = c.high - h;
        const double down = lo - c.low;
        // The previous candle must not have been beyond the level already; otherwise every candle
        // of a continuing breakout would count as a new sweep.
        const bool buySide = up > tol && p.high <= h + tol;
        const bool sellSide = down > tol && p.low >= lo - tol;
        if (!buySide && !sellSide)
            continue;
        LiquidityEvent e;
        e.index = k;
        // A candle that breaks both levels is assigned to the deeper side, and to the buy side on
        // a tie.
        const bool isBuy = buySide && (!sellSide || up >= down);
        e.type = isBuy ? LiquiditySweepType::buySide : LiquiditySweepType::sellSide;
        e.level = isBuy ? h : lo;
        const double penetration = isBuy ? up : down;
        // Begins at the sweeping candle itself, which may close back across the level. A close
        // exactly on the level counts, with a reclaim depth of 0.
        for (int i = k; i < n; ++i) {
            const double close = candles[std::size_t(i)].close;
            if (isBuy ? close <= e.level : close >= e.level) {
                e.reclaimIndex = i;
                break;
            }
        }
        double reclaimDepth = 0;
        if (e.reclaimIndex) {
            const double close = candles[std::size_t(*e.reclaimIndex)].close;
            reclaimDepth = std::max(isBuy ? e.level - close : close - e.level, 0.0);
        }
        double tradeFactor = 0;
        double depthFactor = 0;
        // Trades and depth describe the present, so they only support a sweep in the last four
        // candles. Only pressure against the sweep counts: net selling after a buy-side one, net
        // buying after a sell-side one.
        if (n - k - 1 <= 3) {
            tradeFactor = (isBuy ? std::max(-trades, 0.0) : std::max(trades, 0.0)) / 100;
            depthFactor = (isBuy ? std::max(-depth, 0.0) : std::max(depth, 0.0)) / 100;
        }
        const double penRatio = a > 0 ? penetration / a : 0;
        const double depthRatio = a > 0 ? reclaimDepth / a : 0;
        std::vector<double> volumes;
        // Up to 50 candles ending with the sweep, whose own volume is part of the ranking.
        for (int i = std::max(k - 49, 0); i <= k; ++i)
            volumes.push_back(candles[std::size_t(i)].volume);
        const double volumeRank = percentileRank(volumes, c.volume);
        // Penetration of 0.4 ATR, reclaim of 0.2 ATR, rank 0.9 and both factors 0.5 give 14 + 5 +
        // 36 + 5 + 3 = 63.
        e.strength = clampScore(35 * penRatio + 25 * depthRatio + 40 * volumeRank + 10 * tradeFactor + 6 * depthFactor);
        event = e;
        break;
    }

    // Finding no sweep is still a ready result, with type none and a confidence of 35.
    const LiquiditySweepType type = event ? event->type : LiquiditySweepType::none;
    MarketInsightModuleResult r = MarketInsightModuleResult::ready(MarketInsightModule::liquidity, nameOf(type),
                                                                   event ? event->strength : 35, t);
    r.metrics.set(QStringLiteral("close"), candles.back().close);
    r.metrics.set(QStringLiteral("sweepPrice"), event ? event->level : 0);
    r.metrics.set(QStringLiteral("sweepStrength"), event ? event->strength : 0);
    r.metrics.set(QStringLiteral("barsSinceSweep"), event ? n - event->index - 1 : 0);
    // 0 means either a reclaim on the newest candle or none at all; the `reclaimed` label tells
    // them apart.
    r.metrics.set(QStringLiteral("barsSinceReclaim"), event && event->reclaimIndex ? n - *event->reclaimIndex - 1 : 0);
    r.metrics.set(QStringLiteral("tradeImbalance"), trades);
    r.metrics.set(QStringLiteral("depthImbalance"), depth);
    // The signal aggregator looks up these labels and the sweep metrics by name, so renaming a key
    // silently drops its signals.
    r.labels.set(QStringLiteral("sweepType"), nameOf(type));
    r.labels.set(QStringLiteral("reclaimed"),
                 event && event->reclaimIndex ? QStringLiteral("true") : QStringLiteral("false"));
    r.zones.push_back(buildZone(request.asks, QStringLiteral("buySideLiquidity"), a, lastHigh.price));
    r.zones.push_back(buildZone(request.bids, QStringLiteral("sellSideLiquidity"), a, lastLow.price));
    // At least one candle is exported, even for a limit of zero or less. The sweep scan covers 30
    // or more, so a sweep can lie before the first exported candle.
    const int count = std::min(n, std::max(request.config.maxSeriesPoints, 1));
    std::vector<double> ts, o, h, l, c, v;
    for (int i = n - count; i < n; ++i) {
        const MarketInsightCandle& k = candles[std::size_t(i)];
        ts.push_back(double(k.timestamp));
        o.push_back(k.open);
        h.push_back(k.high);
        l.push_back(k.low);
        c.push_back(k.close);
        v.push_back(k.volume);
    }
    r.series.set(QStringLiteral("timestamp"), std::move(ts));
    r.series.set(QStringLiteral("candleOpen"), std::move(o));
    r.series.set(QStringLiteral("candleHigh"), std::move(h));
    r.series.set(QStringLiteral("candleLow"), std::move(l));
    r.series.set(QStringLiteral("candleClose"), std::move(c));
    r.series.set(QStringLiteral("candleVolume"), std::move(v));
    return r;
}

} // namespace morvi
