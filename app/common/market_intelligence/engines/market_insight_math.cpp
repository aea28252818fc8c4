/*
 * Numeric helpers for the engines: scores and ranks, thinning of long series, and the smoothed
 * range and trend indicators. The indicators build on each other, from true range through an
 * exponential average to ATR and ADX. Each indicator series has one value per input element, so an
 * index means the same candle in all of them.
 */
#include "common/market_intelligence/engines/market_insight_math.h"

#include <algorithm>
#include <cmath>

#include "indicators/series_math.h"

namespace morvi {

double clampScore(double x)
{
    // std::clamp would hand a NaN back unchanged, as its comparisons are all false.
    if (std::isnan(x))
        return 0;
    return std::clamp(x, 0.0, 100.0);
}

double average(const std::vector<double>& values)
{
    if (values.empty())
        return 0;
    return qix::series::mean(values.data(), values.size());
}

// Gives a share from 0 to 1, not a percentage. For 1, 2, 2, 4 and x = 2, one value is below and
// two are equal: (1 + 0.5 * 2) / 4 = 0.5.
double percentileRank(const double* begin, const double* end, double x)
{
    if (begin == end)
        return 0;
    int below = 0;
    int equal = 0;
    for (const double* p = begin; p != end; ++p) {
        if (*p < x)
            ++below;
        if (std::fabs(*p - x) <= 1e-12)
            ++equal;
    }
    return (below + 0.5 * equal) / double(end - begin);
}

double percentileRank(const std::vector<double>& values, double x)
{
    return percentileRank(values.data(), values.data() + values.size(), x);
}

// Evenly spread indices that keep both ends: 10 values cut to 4 points give 0, 3, 6, 9. A limit
// below 1 means no limit.
std::vector<int> downsampleIndices(int count, int maxPoints)
{
    std::vector<int> out;
    if (count < 1)
        return out;
    if (maxPoints >= 1 && maxPoints < count) {
        // A single point is the newest one; the formula below would divide by zero.
        if (maxPoints == 1)
            return {count - 1};
        out.reserve(std::size_t(maxPoints));
        // The step is greater than 1 here, so rounding cannot produce the same index twice.
        for (int i = 0; i < maxPoints; ++i)
            out.push_back(int(std::round(double(count - 1) * i / double(maxPoints - 1))));
        return out;
    }
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        out.push_back(i);
    return out;
}

std::vector<double> downsample(const std::vector<double>& values, int maxPoints)
{
    std::vector<double> out;
    const std::vector<int> idx = downsampleIndices(int(values.size()), maxPoints);
    out.reserve(idx.size());
    for (int i : idx)
        out.push_back(values[std::size_t(i)]);
    return out;
}

namespace {

double trueRange(const MarketInsightCandle& c, const MarketInsightCandle* prev)
{
    if (!prev)
        return c.high - c.low;
    return qix::series::trueRange(c.high, c.low, prev->close);
}

// Turns a Wilder period into the EMA period with the same weight: 14 becomes 27, and 2 / (27 + 1)
// = 1 / 14. Periods below 2 are treated as 2.
int wilderPeriod(int period)
{
    return 2 * std::max(period, 2) - 1;
}

} // namespace

// The first candle has no previous close, so its plain high-low range is used.
std::vector<double> trueRangeSeries(const std::vector<MarketInsightCandle>& candles)
{
    std::vector<double> out;
    out.reserve(candles.size());
    for (std::size_t i = 0; i < candles.size(); ++i)
        out.push_back(trueRange(candles[i], i ? &candles[i - 1] : nullptr));
    return out;
}

// Seeded with the first value rather than an average of the first few, so there is no gap at the
// start but early values lean on that seed.
std::vector<double> emaSeries(const std::vector<double>& values, int period)
{
    std::vector<double> out;
    if (values.empty())
        return out;
    const double k = qix::series::emaAlpha(period);
    out.reserve(values.size());
    out.push_back(values.front());
    for (std::size_t i = 1; i < values.size(); ++i)
        out.push_back(qix::series::emaStep(out.back(), values[i], k));
    return out;
}

std::vector<double> atrSeries(const std::vector<MarketInsightCandle>& candles, int period)
{
    const std::vector<double> tr = trueRangeSeries(candles);
    if (tr.empty())
        return {};
    return emaSeries(tr, wilderPeriod(period));
}

std::vector<double> adxSeries(const std::vector<MarketInsightCandle>& candles, int period)
{
    const std::size_t n = candles.size();
    if (n == 0)
        return {};
    // Too little history gives zeros, not an empty list, so callers can still index by candle. The
    // wider type keeps period + 1 from overflowing.
    if (std::int64_t(n) <= std::int64_t(period) + 1)
        return std::vector<double>(n, 0.0);
    std::vector<double> tr, plus, minus;
    tr.reserve(n - 1);
    plus.reserve(n - 1);
    minus.reserve(n - 1);
    for (std::size_t i = 1; i < n; ++i) {
        const MarketInsightCandle& c = candles[i];
        const MarketInsightCandle& p = candles[i - 1];
        tr.push_back(trueRange(c, &p));
        const double up = c.high - p.high;
        const double down = p.low - c.low;
        // Only the larger of the two moves counts; equal moves, or none outward, leave both at 0.
        plus.push_back(up > down && up > 0 ? up : 0);
        minus.push_back(down > up && down > 0 ? down : 0);
    }
    const int wp = wilderPeriod(period);
    const std::vector<double> str = emaSeries(tr, wp);
    const std::vector<double> sp = emaSeries(plus, wp);
    const std::vector<double> sm = emaSeries(minus, wp);
    std::vector<double> dx;
    dx.reserve(n - 1);
    for (std::size_t i = 0; i < str.size(); ++i) {
        // Candles without any range would otherwise divide by zero.
        if (!(str[i] > 0)) {
            dx.push_back(0);
            continue;
        }
        const double pdi = 100 * sp[i] / str[i];
        const double mdi = 100 * sm[i] / str[i];
        const double sum = pdi + mdi;
        // Directional values of 30 and 10 give 100 * 20 / 40 = 50, whichever side leads.
        dx.push_back(sum > 0 ? 100 * std::fabs(pdi - mdi) / sum : 0);
    }
    std::vector<double> out;
    out.reserve(n);
    // The moves start at the second candle, so this leading 0 brings the result back to n entries.
    out.push_back(0);
    const std::vector<double> smoothed = emaSeries(dx, wp);
    out.insert(out.end(), smoothed.begin(), smoothed.end());
    return out;
}

} // namespace morvi
