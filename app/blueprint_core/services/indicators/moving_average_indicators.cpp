// Moving averages and momentum oscillators over one series (normally the closes). Stateless.
#include <algorithm>
#include <cmath>

#include "blueprint_core/services/indicators/indicator_evaluators.h"

namespace morvi {

using namespace indicator_utils;

namespace {

// The value is taken by value and moved in, so a whole nested series passed as a temporary isn't
// copied again here.
JsonObject single(const char* key, Json value)
{
    JsonObject o;
    o.emplace(key, std::move(value));
    return o;
}

} // namespace

JsonObject evaluateSmaIndicator(const BlueprintIndicatorContext& c)
{
    // The result nests twice: the outer "value" holds an object with its own "value" (the latest
    // average) and "series" (one element per input value).
    return single("value", indicatorSeriesValue(smaSeries(c.seriesInput(), c.intParam("period", 20, 2, 500))));
}

JsonObject evaluateEmaIndicator(const BlueprintIndicatorContext& c)
{
    return single("value", indicatorSeriesValue(emaSeries(c.seriesInput(), c.intParam("period", 21, 2, 500))));
}

JsonObject evaluateVwapIndicator(const BlueprintIndicatorContext& c)
{
    return single("value", indicatorSeriesValue(vwapApproxSeries(c.seriesInput(), c.intParam("period", 20, 2, 500))));
}

JsonObject evaluateRsiIndicator(const BlueprintIndicatorContext& c)
{
    // The 50 is used only when the series is empty, so that no data reads as neutral rather than
    // as the extreme 0.
    return single("value", indicatorSeriesValue(rsiSeries(c.seriesInput(), c.intParam("period", 14, 2, 300)), 50.0));
}

JsonObject evaluateKamaIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const Series k = kamaSeries(x, c.intParam("erPeriod", 10, 2, 200), c.intParam("fastPeriod", 2, 1, 50),
                                c.intParam("slowPeriod", 30, 2, 300));
    const int lookback = c.intParam("slopeLookback", 5, 1, 50);
    const double last = lastValue(k);
    // Index of the value lookback steps before the last one: with 10 values and a lookback of 5 it
    // is 4, against 9 for the last. The arithmetic is signed so that a short series gives a
    // negative index instead of wrapping round.
    const std::ptrdiff_t at = std::ptrdiff_t(k.size()) - lookback - 1;
    // Without enough history the last value stands in for the earlier one, which makes the slope 0
    // and the trend flat.
    const double previous = at >= 0 ? k[std::size_t(at)] : last;
    const double slope = last - previous;
    JsonObject o;
    o.emplace("value", indicatorSeriesValue(k));
    o.emplace("previous", previous);
    o.emplace("slope", slope);
    // The threshold is absolute, in the units of the input, so a slope within 1e-7 of zero counts
    // as flat whatever the price level.
    o.emplace("trend", slope > kEpsilon ? 1.0 : slope < -kEpsilon ? -1.0 : 0.0);
    return o;
}

JsonObject evaluateMacdIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const Series fast = emaSeries(x, c.intParam("fastPeriod", 12, 2, 300));
    const Series slow = emaSeries(x, c.intParam("slowPeriod", 26, 2, 300));
    Series macd(std::min(fast.size(), slow.size()));
    for (std::size_t i = 0; i < macd.size(); ++i)
        macd[i] = fast[i] - slow[i];
    // The signal line averages the MACD line, not the input, so the whole difference series has to
    // be filled first.
    const Series signal = emaSeries(macd, c.intParam("signalPeriod", 9, 2, 200));
    Series hist(std::min(macd.size(), signal.size()));
    for (std::size_t i = 0; i < hist.size(); ++i)
        hist[i] = macd[i] - signal[i];
    JsonObject o;
    o.emplace("macd", indicatorSeriesValue(macd));
    o.emplace("signal", indicatorSeriesValue(signal));
    o.emplace("hist", indicatorSeriesValue(hist));
    return o;
}

JsonObject evaluateCciIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const Series w = tailWindow(x, c.intParam("period", 20, 2, 300));
    // The mean is taken over the window's real length, which is below the period while history is
    // short.
    const double m = sma(w, std::int64_t(w.size()));
    const double d = 0.015 * meanAbsoluteDeviation(w, m);
    // For the window 1, 2, 3 the mean is 2, the mean deviation 2/3 and d 0.01, giving (3 - 2) /
    // 0.01 = 100. A flat window has no deviation and gives 0 instead of a division by zero.
    return single("value", d > kEpsilon ? (lastValue(x) - m) / d : 0.0);
}

JsonObject evaluateWilliamsRIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const int period = c.intParam("period", 14, 2, 300);
    const double hi = highestValue(x, period), lo = lowestValue(x, period);
    // The scale runs from -100 at the window's low to 0 at its high: a high of 110, a low of 100
    // and a last value of 107 give -100 * 3 / 10 = -30.
    return single("value", std::clamp(-100 * safeDivide(hi - lastValue(x), hi - lo), -100.0, 0.0));
}

JsonObject evaluateMomentumIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const std::size_t period = std::size_t(c.intParam("period", 10, 1, 500));
    // A difference over period steps needs period + 1 values. The size check also keeps the
    // unsigned subtraction from wrapping.
    return single("value", x.size() <= period ? 0.0 : x.back() - x[x.size() - period - 1]);
}

JsonObject evaluateRocIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const std::size_t period = std::size_t(c.intParam("period", 12, 1, 500));
    if (x.size() <= period)
        return single("value", 0.0);
    const double base = x[x.size() - period - 1];
    // Percentage change from the base: 50 rising to 55 gives 10.
    return single("value", 100 * safeDivide(x.back() - base, base));
}

JsonObject evaluateSmoothedMomentumIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const std::size_t period = std::size_t(c.intParam("period", 10, 1, 500));
    const int smooth = c.intParam("smooth", 3, 1, 200);
    JsonObject o;
    // Short history returns the same four keys as the full path, so readers of the result needn't
    // test for missing ones.
    if (x.size() <= period) {
        o.emplace("momentum", 0.0);
        o.emplace("value", 0.0);
        o.emplace("bull", false);
        o.emplace("bear", false);
        return o;
    }
    Series m;
    m.reserve(x.size() - period);
    for (std::size_t i = period; i < x.size(); ++i)
        m.push_back(x[i] - x[i - period]);
    // The differences hold at least one element here, thanks to the early return, so m.back()
    // below is valid. "bull" and "bear" follow the smoothed value, not the raw momentum, and are
    // both false when it is exactly 0.
    const double value = ema(m, smooth);
    o.emplace("momentum", m.back());
    o.emplace("value", value);
    o.emplace("bull", value > 0);
    o.emplace("bear", value < 0);
    return o;
}

JsonObject evaluateAroonIndicator(const BlueprintIndicatorContext& c)
{
    const Series w = tailWindow(c.seriesInput(), c.intParam("period", 25, 2, 500));
    const std::size_t k = w.size();
    std::size_t iHigh = 0, iLow = 0;
    for (std::size_t i = 1; i < k; ++i) {
        // Ties go to the newer bar, for the low as well. The two tests are independent because in
        // a flat window both indexes must advance; both lines then read 100 and the oscillator 0.
        if (w[i] >= w[iHigh])
            iHigh = i;
        if (w[i] <= w[iLow])
            iLow = i;
    }
    // The position counts from the oldest bar, so an extreme on the latest bar scores 100. For 5,
    // 7, 7, 4 the high is at index 2 and the low at 3: up is 75, down 100 and the oscillator -25.
    const double up = k ? std::clamp(100.0 * double(iHigh + 1) / double(k), 0.0, 100.0) : 0.0;
    const double down = k ? std::clamp(100.0 * double(iLow + 1) / double(k), 0.0, 100.0) : 0.0;
    JsonObject o;
    o.emplace("up", up);
    o.emplace("down", down);
    o.emplace("oscillator", up - down);
    return o;
}

// Measures each value's distance from its EMA in units of the smoothed absolute distance, then
// smooths that ratio into tci. wt1 is the latest tci and wt2 the plain mean of the last maLength
// of them; the same pair one bar earlier lets the caller detect crosses. maLength must be at least
// 1, or wt2 would divide by zero.
WaveTrendLast waveTrendOf(const double* x, std::size_t n, int channel, int average, std::size_t maLength)
{
    WaveTrendLast r;
    if (n == 0)
        return r;
    // One pass over the EMA chain, each value as emaSeries gives it.
    const double a1 = emaAlpha(channel), a2 = emaAlpha(average);
    Series tci(n);
    double esa = 0, de = 0, t = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Each EMA is seeded with its first input, so on bar 0 the distance is 0.
        esa = i == 0 ? x[0] : emaStep(esa, x[i], a1);
        const double d = std::abs(x[i] - esa);
        de = i == 0 ? d : emaStep(de, d, a1);
        const double scale = 0.015 * de;
        // Bar 0 and a flat series have no spread to scale by, and count as 0.
        const double ci = std::abs(scale) > kEpsilon ? (x[i] - esa) / scale : 0.0;
        t = i == 0 ? ci : emaStep(t, ci, a2);
        tci[i] = t;
    }
    auto wt2At = [&](std::size_t i) {
        // With maLength 3, bar 5 averages bars 3 to 5, while bar 1 has only bars 0 and 1 and
        // divides by 2.
        const std::size_t from = i + 1 > maLength ? i + 1 - maLength : 0;
        double sum = 0;
        for (std::size_t j = from; j <= i; ++j)
            sum += tci[j];
        return sum / double(i + 1 - from);
    };
    r.wt1 = tci[n - 1];
    r.wt2 = wt2At(n - 1);
    // With a single bar the previous pair repeats the current one.
    r.previousWt1 = n >= 2 ? tci[n - 2] : r.wt1;
    r.previousWt2 = n >= 2 ? wt2At(n - 2) : r.wt2;
    return r;
}

WaveTrendLast waveTrendOf(const Series& x, int channel, int average, std::size_t maLength)
{
    return waveTrendOf(x.data(), x.size(), channel, average, maLength);
}

JsonObject evaluateWaveTrendIndicator(const BlueprintIndicatorContext& c)
{
    const WaveTrendLast w = waveTrendOf(c.seriesInput(), c.intParam("channelLength", 9, 1, 300),
                                        c.intParam("averageLength", 12, 1, 300),
                                        std::size_t(c.intParam("maLength", 3, 1, 100)));
    JsonObject o;
    o.emplace("wt1", w.wt1);
    o.emplace("wt2", w.wt2);
    o.emplace("bull", w.wt1 > w.wt2);
    o.emplace("bear", w.wt1 < w.wt2);
    // A cross needs the lines to have been level or on the other side one bar before and strictly
    // apart now, so it doesn't repeat while wt1 stays on the same side.
    o.emplace("crossOver", w.previousWt1 <= w.previousWt2 && w.wt1 > w.wt2);
    o.emplace("crossUnder", w.previousWt1 >= w.previousWt2 && w.wt1 < w.wt2);
    return o;
}

} // namespace morvi
