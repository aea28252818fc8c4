// Bands, channels, ranges and levels. All but CHOP and ADX read one series (normally the closes),
// so their highs and lows are the highest and lowest closes. Stateless.
#include <algorithm>
#include <cmath>

#include "blueprint_core/services/indicators/indicator_evaluators.h"

namespace morvi {

using namespace indicator_utils;

namespace {

JsonObject channel(const Series& upper, const Series& middle, const Series& lower)
{
    JsonObject o;
    o.emplace("upper", indicatorSeriesValue(upper));
    o.emplace("middle", indicatorSeriesValue(middle));
    o.emplace("lower", indicatorSeriesValue(lower));
    return o;
}

// middle +/- band over their common length.
void around(const Series& middle, const Series& band, double times, Series& upper, Series& lower)
{
    const std::size_t n = std::min(middle.size(), band.size());
    upper.resize(n), lower.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        upper[i] = middle[i] + times * band[i];
        lower[i] = middle[i] - times * band[i];
    }
}

struct Hlc
{
    Series close, high, low;
};

Hlc hlcInputs(const BlueprintIndicatorContext& c)
{
    Hlc s;
    s.close = c.ohlcInput("close", defaultSeries());
    s.high = c.ohlcInput("high", s.close);
    s.low = c.ohlcInput("low", s.close);
    return s;
}

JsonObject single(const char* key, double value)
{
    JsonObject o;
    o.emplace(key, value);
    return o;
}

} // namespace

JsonObject evaluateBbIndicator(const BlueprintIndicatorContext& c)
{
    static const Series fallback = defaultSeries();
    Series scratch;
    const std::span<const double> x = c.seriesInputView(fallback, scratch);
    const std::size_t n = x.size(), period = std::size_t(c.intParam("period", 20, 2, 300));
    if (n < period)
        return bollingerOutputs(x.data(), n, std::int64_t(period), nullptr, nullptr);
    // The mean and deviation of every full period, worked out side by side.
    constexpr std::size_t kOnStack = 512;
    double onStack[2 * kOnStack];
    std::vector<double> onHeap;
    double* tails = onStack;
    if (n > kOnStack) {
        onHeap.resize(2 * n);
        tails = onHeap.data();
    }
    double *mean = tails, *deviation = tails + n;
    stddevWindowsOf(x.data(), period, n - period + 1, mean + period - 1, deviation + period - 1);
    return bollingerOutputs(x.data(), n, std::int64_t(period), mean, deviation);
}

JsonObject bollingerOutputs(const double* x, std::size_t n, std::int64_t period, const double* tailMean,
                            const double* tailDeviation)
{
    JsonObject out;
    bollingerOutputsInto(out, x, n, period, tailMean, tailDeviation);
    return out;
}

namespace {

// The series of a channel map's output (upper, middle, lower: value and series), null when out has another shape.
JsonArray* channelSeries(JsonObject& out, std::size_t at, std::string_view key)
{
    if (out.size() != 3)
        return nullptr;
    auto& e = out.begin()[std::ptrdiff_t(at)];
    if (e.key() != key || !e.value().is_object())
        return nullptr;
    JsonObject& o = e.value().get_object();
    if (o.size() != 2 || o.begin()[0].key() != "value" || o.begin()[1].key() != "series"
        || !o.begin()[1].value().is_array())
        return nullptr;
    return &o.begin()[1].value().get_array();
}

// A channel map of n nulls in each list.
JsonObject emptyChannel(std::size_t n)
{
    const auto band = [n] {
        JsonObject o;
        o.reserve(2);
        o.emplace("value", 0.0);
        o.emplace("series", JsonArray(n));
        return o;
    };
    JsonObject o;
    o.reserve(3);
    o.emplace("upper", band());
    o.emplace("middle", band());
    o.emplace("lower", band());
    return o;
}

} // namespace

void bollingerOutputsInto(JsonObject& out, const double* x, std::size_t n, std::int64_t period, const double* tailMean,
                          const double* tailDeviation)
{
    // A map of the same shape is written in place, its lists kept.
    JsonArray* lists[3] = {channelSeries(out, 0, "upper"), channelSeries(out, 1, "middle"), channelSeries(out, 2, "lower")};
    if (!lists[0] || !lists[1] || !lists[2]) {
        out = emptyChannel(n);
        for (std::size_t b = 0; b < 3; ++b)
            lists[b] = &out.begin()[b].value().get_object().begin()[1].value().get_array();
    }
    for (JsonArray* a : lists)
        a->resize(n);
    JsonArray &upper = *lists[0], &middle = *lists[1], &lower = *lists[2];
    // The mean (smaSeries' element) and deviation of each prefix; a prefix as long as the period or longer
    // depends on its last period values alone.
    for (std::size_t i = 0; i < n; ++i) {
        double mean, deviation;
        if (tailMean && std::int64_t(i) + 1 >= period) {
            mean = tailMean[i];
            deviation = tailDeviation[i];
        } else {
            deviation = stddevOf(x, i + 1, period, &mean);
        }
        upper[i] = mean + 2 * deviation;
        middle[i] = mean;
        lower[i] = mean - 2 * deviation;
    }
    for (std::size_t b = 0; b < 3; ++b)
        out.begin()[b].value().get_object().begin()[0].value() = n == 0 ? 0.0 : lists[b]->back().get_double();
}

namespace {

// highestSeries and lowestSeries of x[0, n) with no NaN in it, into h and l, by blocks of the window's length k
// from the first value: a window that is no block is the later part of one block and the earlier part of the next,
// so its extreme is the better of the running extreme from the next block's start and the one from the block's
// end. Of equal extremes the earlier is kept, as highestValue and lowestValue keep it (a zero's sign); a prefix
// shorter than k lies in the first block. fromEnd holds 2 k values.
void donchianBands(const double* x, std::size_t n, std::size_t k, double* h, double* l, double* fromEnd)
{
    double* hEnd = fromEnd;  // of the block before, by offset in it
    double* lEnd = fromEnd + k;
    for (std::size_t b = 0; b < n; b += k) {
        const std::size_t e = std::min(b + k, n);
        double hi = x[b], lo = x[b];
        for (std::size_t j = b; j < e; ++j) {
            hi = x[j] > hi ? x[j] : hi;
            lo = x[j] < lo ? x[j] : lo;
            // The window [j + 1 - k, j] starts at offset j - b + 1 of the block before (a block itself at k).
            const std::size_t t = j - b + 1;
            if (b == 0 || t == k) {
                h[j] = hi, l[j] = lo;
            } else {
                h[j] = hi > hEnd[t] ? hi : hEnd[t];
                l[j] = lo < lEnd[t] ? lo : lEnd[t];
            }
        }
        if (e == n)
            break;
        hi = x[e - 1], lo = x[e - 1];
        for (std::size_t j = e; j-- > b;) {
            hi = hi > x[j] ? hi : x[j];
            lo = lo < x[j] ? lo : x[j];
            hEnd[j - b] = hi, lEnd[j - b] = lo;
        }
    }
}

JsonObject channelOf(const double* upper, const double* lower, double* middle, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        middle[i] = (upper[i] + lower[i]) / 2;
    const auto band = [n](const double* v) {
        JsonObject o;
        o.reserve(2);
        o.emplace("value", n == 0 ? 0.0 : v[n - 1]);
        o.emplace("series", JsonArray(v, v + n));
        return o;
    };
    JsonObject o;
    o.reserve(3);
    o.emplace("upper", band(upper));
    o.emplace("middle", band(middle));
    o.emplace("lower", band(lower));
    return o;
}

} // namespace

JsonObject evaluateDonchianIndicator(const BlueprintIndicatorContext& c)
{
    static const Series fallback = defaultSeries();
    Series scratch;
    const std::span<const double> x = c.seriesInputView(fallback, scratch);
    const std::size_t n = x.size();
    constexpr int kLongest = 500;
    const std::size_t period = std::size_t(c.intParam("period", 20, 2, kLongest));
    bool nan = false;
    for (const double v : x)
        nan |= v != v;
    // The upper, lower and middle lists, then the blocks' extremes from their ends.
    constexpr std::size_t kOnStack = 512;
    double onStack[3 * kOnStack + 2 * kLongest];
    std::vector<double> onHeap;
    double* bands = onStack;
    if (n > kOnStack) {
        onHeap.resize(3 * n + 2 * period);
        bands = onHeap.data();
    }
    if (nan) {
        const Series all(x.begin(), x.end());
        const Series upper = highestSeries(all, std::int64_t(period)), lower = lowestSeries(all, std::int64_t(period));
        std::copy(upper.begin(), upper.end(), bands);
        std::copy(lower.begin(), lower.end(), bands + n);
    } else {
        donchianBands(x.data(), n, period, bands, bands + n, bands + 3 * n);
    }
    return channelOf(bands, bands + n, bands + 2 * n, n);
}

JsonObject evaluateKeltnerIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const Series middle = emaSeries(x, c.intParam("emaPeriod", 20, 2, 300));
    const Series atr = atrSeries(x, c.intParam("atrPeriod", 10, 2, 300));
    Series upper, lower;
    around(middle, atr, c.doubleParam("multiplier", 2.0, 0.1, 20), upper, lower);
    return channel(upper, middle, lower);
}

JsonObject evaluateHighestIndicator(const BlueprintIndicatorContext& c)
{
    return single("value", highestValue(c.seriesInput(), c.intParam("period", 20, 1, 500)));
}

JsonObject evaluateLowestIndicator(const BlueprintIndicatorContext& c)
{
    return single("value", lowestValue(c.seriesInput(), c.intParam("period", 20, 1, 500)));
}

JsonObject evaluateFibonacciIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const int period = c.intParam("period", 100, 5, 1000);
    const double lo = lowestValue(x, period), hi = highestValue(x, period);
    const double r = hi - lo;
    JsonObject o;
    o.emplace("level0", lo);
    o.emplace("level236", lo + 0.236 * r);
    o.emplace("level382", lo + 0.382 * r);
    o.emplace("level500", lo + 0.5 * r);
    o.emplace("level618", lo + 0.618 * r);
    o.emplace("level786", lo + 0.786 * r);
    o.emplace("level100", hi);
    return o;
}

JsonObject evaluatePivotPointsIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const int period = c.intParam("period", 20, 2, 500);
    const double h = highestValue(x, period), l = lowestValue(x, period), close = lastValue(x);
    const double pp = (h + l + close) / 3;
    JsonObject o;
    o.emplace("pp", pp);
    o.emplace("r1", 2 * pp - l);
    o.emplace("r2", pp + (h - l));
    o.emplace("r3", 2 * (pp - l) + h);
    o.emplace("s1", 2 * pp - h);
    o.emplace("s2", pp - (h - l));
    o.emplace("s3", l - 2 * (h - pp));
    return o;
}

JsonObject evaluateIchimokuIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    auto mid = [&](int period) { return (highestValue(x, period) + lowestValue(x, period)) / 2; };
    const double conversion = mid(c.intParam("conversionPeriod", 9, 2, 300));
    const double base = mid(c.intParam("basePeriod", 26, 2, 500));
    const double spanB = mid(c.intParam("spanBPeriod", 52, 2, 500));
    const std::size_t displacement = std::size_t(c.intParam("displacement", 26, 1, 200));
    const double lagging = x.empty() ? 0.0 : displacement < x.size() ? x[x.size() - displacement - 1] : x[0];
    JsonObject o;
    o.emplace("conversion", conversion);
    o.emplace("base", base);
    o.emplace("spanA", (conversion + base) / 2);
    o.emplace("spanB", spanB);
    o.emplace("lagging", lagging);
    return o;
}

JsonObject evaluateAtrIndicator(const BlueprintIndicatorContext& c)
{
    return single("value", atr(c.seriesInput(), c.intParam("period", 14, 2, 300)));
}

JsonObject evaluateChopIndicator(const BlueprintIndicatorContext& c)
{
    const Hlc s = hlcInputs(c);
    return single("value", chop(s.close, s.high, s.low, c.intParam("period", 14, 2, 300)));
}

JsonObject evaluateAdxIndicator(const BlueprintIndicatorContext& c)
{
    // hlcInputs' lists, read in place where they are handed over as numbers.
    static const Series fallback = defaultSeries();
    Series scratch[3];
    const std::span<const double> close = c.ohlcInputView("close", fallback, scratch[0]);
    const std::span<const double> high = c.ohlcInputView("high", close, scratch[1]);
    const std::span<const double> low = c.ohlcInputView("low", close, scratch[2]);
    return single("value", adxOf(close.data(), close.size(), high.data(), low.data(),
                                 std::min({close.size(), high.size(), low.size()}), c.intParam("period", 14, 2, 300)));
}

} // namespace morvi
