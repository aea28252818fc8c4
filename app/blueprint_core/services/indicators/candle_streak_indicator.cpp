// Candle streaks and the Wilder ATR with its recent median: two OHLC filters. Stateless.
#include <algorithm>
#include <cmath>

#include "blueprint_core/services/indicators/indicator_evaluators.h"

namespace morvi {

using namespace indicator_utils;

namespace {

// The first bar has no close before it, so its range is just high to low. The index must lie below
// the length of each of the three series.
double trueRange(const Series& close, const Series& high, const Series& low, std::size_t i)
{
    if (i == 0)
        return std::abs(high[i] - low[i]);
    return qix::series::trueRangeOfAbsRange(high[i], low[i], close[i - 1]);
}

// A plain mean of the newest true ranges, not the Wilder smoothing of buildAtrSeries, so the two
// differ on the same bars.
double latestAtr(const Series& closes, const Series& highs, const Series& lows, std::size_t period)
{
    const std::size_t e = std::min({highs.size(), lows.size(), closes.size()});
    if (e == 0)
        return 0;
    // With 20 bars and period 14 this starts at bar 6; with 5 bars it takes all five, and the
    // divisor below follows.
    const std::size_t from = e > period ? e - period : 0;
    double sum = 0;
    for (std::size_t i = from; i < e; ++i)
        sum += trueRange(closes, highs, lows, i);
    return sum / double(e - from);
}

Series buildAtrSeries(const Series& closes, const Series& highs, const Series& lows, std::size_t period)
{
    const std::size_t e = std::min({highs.size(), lows.size(), closes.size()});
    if (e == 0)
        return {};
    Series tr(e);
    for (std::size_t i = 0; i < e; ++i)
        tr[i] = trueRange(closes, highs, lows, i);
    // Too few bars for a seed: one plain mean stands in for the run. It also keeps the unsigned e
    // - period + 1 below from wrapping.
    if (e < period) {
        double sum = 0;
        for (double v : tr)
            sum += v;
        return {sum / double(e)};
    }
    Series out;
    // One value for each bar from the period-th on: 20 bars at period 14 give 7.
    out.reserve(e - period + 1);
    qix::series::wilderSeeded(e, period, [&](std::size_t i) { return tr[i]; },
                              [&](std::size_t, double a) { out.push_back(a); });
    return out;
}

// Takes a copy because sorting would destroy the time order. For 1, 2, 4, 9 the result is 3.
double median(Series values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size();
    return m % 2 ? values[m / 2] : (values[m / 2 - 1] + values[m / 2]) / 2;
}

} // namespace

// CandleStreakStepper repeats these steps bar by bar, so a change here must be made there too.
JsonObject evaluateCandleStreakIndicator(const BlueprintIndicatorContext& c)
{
    const Series closes = c.ohlcInput("close", {});
    // Without opens each body is 0, which never passes the strict threshold tests, so no streak is
    // counted.
    const Series opens = c.ohlcInput("open", closes);
    const Series highs = c.ohlcInput("high", closes);
    const Series lows = c.ohlcInput("low", closes);
    const std::size_t atrPeriod = std::size_t(c.intParam("atrPeriod", 14, 2, 300));
    const double minBody = c.doubleParam("minBodyPct", 0.00005, 0, 0.05);
    const std::size_t m = std::min(opens.size(), closes.size());
    int bull = 0, bear = 0;
    double bullMove = 0, bearMove = 0, bodyAtr = 0;
    double divisor = 1;
    if (m > 0) {
        const double atr = latestAtr(closes, highs, lows, atrPeriod);
        // A zero ATR leaves the moves in price units instead of dividing by zero.
        divisor = atr > 0 ? atr : 1;
        for (std::size_t i = m; i-- > 0;) {
            const double body = closes[i] - opens[i];
            // A fraction of the close, not a percentage: at 20000 the default asks for a body
            // above 1.
            const double threshold = std::abs(closes[i]) * minBody;
            // The newest bar fixes the side, so at most one count is nonzero. Bodies +3, -1, +2,
            // +4, oldest first, give bull 2 and bullMove 6.
            if (body > threshold && bear == 0) {
                ++bull;
                bullMove += body;
            } else if (body < -threshold && bull == 0) {
                ++bear;
                bearMove += std::abs(body);
            } else {
                break;
            }
        }
        bodyAtr = std::abs(closes[m - 1] - opens[m - 1]) / divisor;
    }
    JsonObject o;
    o.emplace("bullStreak", bull);
    o.emplace("bearStreak", bear);
    o.emplace("bullMoveAtr", bullMove / divisor);
    o.emplace("bearMoveAtr", bearMove / divisor);
    o.emplace("bodyAtr", bodyAtr);
    o.emplace("direction", bull >= 1 ? 1 : bear > 0 ? -1 : 0);
    return o;
}

JsonObject evaluateAtrMedianIndicator(const BlueprintIndicatorContext& c)
{
    const Series closes = c.ohlcInput("close", defaultSeries());
    const Series highs = c.ohlcInput("high", closes);
    const Series lows = c.ohlcInput("low", closes);
    const Series atr = buildAtrSeries(closes, highs, lows, std::size_t(c.intParam("atrPeriod", 14, 2, 300)));
    const std::size_t period = std::size_t(c.intParam("medianPeriod", 50, 5, 500));
    JsonObject o;
    o.emplace("atr", lastValue(atr, 0.0));
    // 60 bars at ATR period 14 give 47 values, fewer than the default 50, so all are used.
    o.emplace("median", median(atr.size() > period ? Series(atr.end() - std::ptrdiff_t(period), atr.end()) : atr));
    return o;
}

} // namespace morvi
