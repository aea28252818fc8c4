// Scores the last bar of an OHLC series as a trend bar or a rejection bar. Stateless.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "blueprint_core/services/indicators/indicator_evaluators.h"

namespace morvi {

using namespace indicator_utils;

namespace {

// Names the reading selectQuality chose. Together with the sign of the direction it picks one of
// the four high quality state names.
enum class BarQualityKind { trend, rejection };

// The value is expected in [0, 1]. Weights are relative and need not add up to 100, because
// weightedScore divides by their sum.
struct ScoreComponent
{
    double value = 0;
    double weight = 0;
};

// When available is false the volume component is left out of both scores, so a bar without volume
// data is not marked down for it.
struct RelativeVolumeResult
{
    double value = 0;
    bool available = false;
};

// Carries a score even when matched is false, so a bar that passes no gate still reports how near
// it came.
struct SelectedBarQuality
{
    BarQualityKind kind = BarQualityKind::trend;
    double score = 0;
    int direction = 0;
    bool matched = false;
};

// Keeps the newest n values. Lists of different lengths are thereby lined up at their last bar,
// not at their first.
Series tail(const Series& s, std::size_t n)
{
    return s.size() <= n ? s : Series(s.end() - std::ptrdiff_t(n), s.end());
}

// One bad bar anywhere rejects the whole series, even one older than the lookbacks. The loop runs
// over the length of open, so the other three lists must be at least as long.
bool hasValidOhlc(const Series& close, const Series& high, const Series& low, const Series& open)
{
    for (std::size_t i = 0; i < open.size(); ++i) {
        const double o = open[i], h = high[i], l = low[i], c = close[i];
        if (!std::isfinite(o) || !std::isfinite(h) || !std::isfinite(l) || !std::isfinite(c))
            return false;
        if (h < l || h < std::max(o, c) || l > std::min(o, c))
            return false;
    }
    return true;
}

// NaN and both infinities give 0, so positive infinity does not count as a full score.
double clamp01(double x)
{
    return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0;
}

// Linear from 0 at lo to 1 at hi: 0.7 between 0.5 and 0.9 gives 0.5. Equal or reversed bounds give
// 0 instead of a division by zero, which can occur when dojiBody is set at or above minTrendBody.
double normalize(double x, double lo, double hi)
{
    return std::isfinite(x) && hi > lo ? clamp01((x - lo) / (hi - lo)) : 0.0;
}

// The first bar has no previous close, so only its own high and low count. Mind the argument
// order, where the index stands between high and low.
double trueRangeAt(const Series& close, const Series& high, std::size_t i, const Series& low)
{
    if (i == 0)
        return std::abs(high[i] - low[i]);
    return qix::series::trueRangeOfAbsRange(high[i], low[i], close[i - 1]);
}

double latestWilderAtr(const Series& close, const Series& high, const Series& low, std::size_t period)
{
    const std::size_t n = close.size();
    if (n == 0)
        return 0;
    // With fewer bars than the period there is no full seed, so the plain mean of the true ranges
    // stands in for the smoothed value.
    if (n < period) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += trueRangeAt(close, high, i, low);
        return sum / double(n);
    }
    double atr = 0;
    // The second callback overwrites atr on each call, so what remains is the value of the last
    // call.
    qix::series::wilderSeeded(n, period, [&](std::size_t i) { return trueRangeAt(close, high, i, low); },
                              [&](std::size_t, double a) { atr = a; });
    return atr;
}

// The median of the positive ranges of the lookback bars before the last (0 when none is).
double rangeMedian(const Series& high, std::size_t lookback, const Series& low)
{
    const std::size_t n = high.size();
    std::vector<double> ranges;
    // The comparison comes before the subtraction because the sizes are unsigned and would wrap
    // around. With 25 bars and a lookback of 20, from is 4 and the loop reads bars 4 to 23,
    // leaving out bar 24, the one being scored.
    const std::size_t from = n > lookback + 1 ? n - lookback - 1 : 0;
    for (std::size_t i = from; i + 1 < n; ++i)
        if (const double r = high[i] - low[i]; std::isfinite(r) && r > 0)
            ranges.push_back(r);
    if (ranges.empty())
        return 0;
    std::sort(ranges.begin(), ranges.end());
    const std::size_t m = ranges.size();
    // An even count takes the mean of the two middle values: with four ranges, those at 1 and 2.
    return m % 2 ? ranges[m / 2] : (ranges[m / 2 - 1] + ranges[m / 2]) / 2;
}

double activityScore(double x)
{
    if (!std::isfinite(x) || x <= 0.35)
        return 0;
    if (x < 1)
        return normalize(x, 0.35, 1);
    if (x <= 2)
        return 1;
    if (x < 3.5)
        return 1 - 0.7 * normalize(x, 2, 3.5);
    if (x < 5)
        return 0.3 * (1 - normalize(x, 3.5, 5));
    return 0;
}

// The mean of the finite, non-negative volumes of the lookback bars before the last (0 when none is).
double volumeMean(const Series& volume, std::size_t lookback)
{
    const std::size_t len = volume.size();
    double sum = 0;
    std::size_t count = 0;
    // The window matches the one in rangeMedian and also leaves out the last bar, so the bar's own
    // volume does not dilute what it is compared with. Zero volumes count towards the mean.
    for (std::size_t i = len > lookback + 1 ? len - lookback - 1 : 0; i + 1 < len; ++i)
        if (std::isfinite(volume[i]) && volume[i] >= 0)
            sum += volume[i], ++count;
    return count ? sum / double(count) : 0;
}

// 100 times the weighted mean of the components, each a number in [0, 1], added in their order.
template<typename... Components>
double weightedScore(const Components&... components)
{
    // Dividing by the weights actually passed rescales the rest when a component is left out. The
    // trend weights without volume add up to 90, so losing the whole wick part of 15 gives 100 *
    // 75 / 90, about 83.3. At least one weight must be positive.
    double sum = 0, weights = 0;
    ((sum += components.value * components.weight, weights += components.weight), ...);
    return 100 * sum / weights;
}

// A fixed mode reports its own side whatever the other scored. In the remaining mode an open gate
// counts before the score: a rejection at 40 with its gate open beats a trend at 60 whose gate is
// closed.
SelectedBarQuality selectQuality(int trendDirection, BarQualityParams::Mode mode, int rejectionDirection,
                                 bool rejectionGate, bool trendGate, double rejectionScore, double trendScore)
{
    if (mode == BarQualityParams::Mode::trend)
        return {BarQualityKind::trend, trendScore, trendDirection, trendGate};
    if (mode == BarQualityParams::Mode::rejection)
        return {BarQualityKind::rejection, rejectionScore, rejectionDirection, rejectionGate};
    // The comparison is strict, so when both gates are open and the scores are equal the trend
    // reading wins.
    if (rejectionGate && (!trendGate || rejectionScore > trendScore))
        return {BarQualityKind::rejection, rejectionScore, rejectionDirection, true};
    if (trendGate)
        return {BarQualityKind::trend, trendScore, trendDirection, true};
    // With both gates closed the higher score is still reported, but matched is false and the bar
    // cannot become high quality.
    if (rejectionScore > trendScore)
        return {BarQualityKind::rejection, rejectionScore, rejectionDirection, false};
    return {BarQualityKind::trend, trendScore, trendDirection, false};
}

// To the hundredth, halves away from 0 (std::round's, worked out on the whole part of x * 100 in [0, 10000]).
double roundScore(double x)
{
    if (!std::isfinite(x))
        return 0;
    // Clamping first keeps the product small enough for the integer cast. For 72.125 the product
    // is 7212.5, the whole part 7212 and the remainder 0.5, so the result is 72.13.
    const double hundredths = std::clamp(x, 0.0, 100.0) * 100, whole = double(std::int64_t(hundredths));
    return (whole + (hundredths - whole >= 0.5 ? 1 : 0)) / 100;
}

// Holds the same keys as a ready result in evaluateBarQualityIndicator, so readers find each field
// in both cases. A key added there has to be added here too.
JsonObject invalidResult()
{
    JsonObject o;
    for (const char* k : {"qualityScore", "trendScore", "rejectionScore"})
        o.emplace(k, 0.0);
    o.emplace("direction", 0);
    for (const char* k : {"bodyRatio", "upperWickRatio", "lowerWickRatio", "closeLocation", "rangeAtr", "relativeVolume",
                          "overlapRatio"})
        o.emplace(k, 0.0);
    for (const char* k : {"highQuality", "bullishQuality", "bearishQuality", "trendBar", "rejectionBar", "indecision"})
        o.emplace(k, false);
    o.emplace("state", "invalid");
    o.emplace("ready", false);
    return o;
}

} // namespace

BarQualityParams BarQualityParams::of(const BlueprintIndicatorContext& c)
{
    BarQualityParams p;
    const QString mode = c.textParam("barQualityMode", QStringLiteral("auto")).toLower();
    // Text other than the two names, including a misspelt one, selects either. The comparison
    // ignores case because the text was lowered first.
    p.mode = mode == u"trend" ? Mode::trend : mode == u"rejection" ? Mode::rejection : Mode::either;
    // The lower bound of 2 keeps the number positive before it is cast to an unsigned type; the
    // two lookbacks rely on the same.
    p.atrPeriod = std::size_t(c.intParam("atrPeriod", 14, 2, 300));
    p.rangeLookback = std::size_t(c.intParam("rangeLookback", 20, 2, 500));
    p.volumeLookback = std::size_t(c.intParam("volumeLookback", 20, 2, 500));
    p.threshold = c.doubleParam("qualityThreshold", 70, 0, 100);
    p.minTrendBody = c.doubleParam("minTrendBodyRatio", 0.55, 0.1, 0.95);
    p.minWick = c.doubleParam("minRejectionWickRatio", 0.55, 0.1, 0.95);
    p.dojiBody = c.doubleParam("dojiBodyRatio", 0.1, 0, 0.4);
    p.maxRangeAtr = c.doubleParam("maxRangeAtr", 3, 1, 20);
    // An absent parameter reads as true, so volume takes part unless it is switched off.
    p.useVolume = c.boolParam("useVolume");
    return p;
}

// Condenses the series to the few numbers the other overload needs, then hands over to it. The
// four price lists must have equal lengths, since all are indexed by the size of open. A caller
// that already knows whether the prices are valid passes validOhlc to spare the full scan; null
// means scan here.
BarQuality barQualityOf(const Series& open, const Series& high, const Series& low, const Series& close,
                        const Series& volume, const BarQualityParams& params, const bool* validOhlc)
{
    const std::size_t n = open.size();
    if (n < 2)
        return {};
    if (validOhlc ? !*validOhlc : !hasValidOhlc(close, high, low, open))
        return {};
    BarQualityBars b;
    b.open = open[n - 1], b.high = high[n - 1], b.low = low[n - 1], b.close = close[n - 1];
    b.previousHigh = high[n - 2], b.previousLow = low[n - 2], b.previousClose = close[n - 2];
    const double range = b.high - b.low;
    // Every ratio is divided by the range, so a flat bar has no meaningful shape and gets the
    // default result.
    if (!std::isfinite(range) || !(range > 1e-12))
        return {};
    b.atr = latestWilderAtr(close, high, low, params.atrPeriod);
    b.rangeMedian = rangeMedian(high, params.rangeLookback, low);
    // Two values are the least that give both a last volume and an earlier one to compare it with.
    if (params.useVolume && volume.size() >= 2) {
        b.volume = volume.back();
        b.volumeMean = volumeMean(volume, params.volumeLookback);
    }
    return barQualityOf(b, params);
}

// Works on prepared numbers alone, so it repeats the range check for callers that come here
// directly. Both readings are scored in full whatever the mode; the mode only decides which one is
// reported as the quality.
BarQuality barQualityOf(const BarQualityBars& b, const BarQualityParams& params)
{
    const double threshold = params.threshold;
    const double minTrendBody = params.minTrendBody;
    const double minWick = params.minWick;
    const double dojiBody = params.dojiBody;
    const double maxRangeAtr = params.maxRangeAtr;
    const BarQualityParams::Mode mode = params.mode;
    const double O = b.open, H = b.high, L = b.low, C = b.close;
    const double pH = b.previousHigh, pL = b.previousLow;
    const double range = H - L;
    if (!std::isfinite(range) || !(range > 1e-12))
        return {};

    // Body and wicks split the range, so the three ratios add up to 1 apart from rounding. Open
    // 100, high 110, low 98 and close 108 give a body of 0.667, wicks of 0.167 each and a close
    // location of 0.833.
    const double bodyRatio = clamp01(std::abs(C - O) / range);
    const double upperWick = clamp01((H - std::max(O, C)) / range);
    const double lowerWick = clamp01((std::min(O, C) - L) / range);
    const double closeLocation = clamp01((C - L) / range);
    // A body no larger than dojiBody has no direction, which leaves the trend score at 0 and its
    // gate closed.
    const int d = bodyRatio <= dojiBody ? 0 : C > O ? 1 : C < O ? -1 : 0;

    const double atr = b.atr;
    // The true range is divided by this below, so without a positive value there is no verdict.
    if (!std::isfinite(atr) || !(atr > 0))
        return {};
    const double trueRange = qix::series::trueRangeOfAbsRange(H, L, b.previousClose);
    const double rangeAtr = trueRange / atr;
    // The plain range is used here because the median is made of plain ranges, while rangeAtr
    // includes a gap from the previous close. Without a median the bar counts as normal, which
    // activityScore rates at 1.
    const double relativeRange = b.rangeMedian > 0 ? range / b.rangeMedian : 1;
    const double activity = (activityScore(rangeAtr) + activityScore(relativeRange)) / 2;
    // Shrinks both scores for oversized bars. With a limit of 3, a rangeAtr of 4.5 halves them and
    // 6 or more brings them to 0.
    const double penalty = rangeAtr <= maxRangeAtr ? 1 : clamp01(1 - (rangeAtr - maxRangeAtr) / maxRangeAtr);
    // The difference is negative when the two bars do not touch, hence the floor at 0.
    const double overlap = std::max(std::min(H, pH) - std::max(L, pL), 0.0);
    const double overlapRatio = clamp01(overlap / range);
    RelativeVolumeResult rv;
    if (params.useVolume && std::isfinite(b.volume) && b.volume >= 0 && b.volumeMean > 0)
        rv = {b.volume / b.volumeMean, true};
    const double volumeScore = normalize(rv.value, 0.5, 1.5);

    // Measured towards the bar's own direction: 1 means a close at the high of a rising bar or at
    // the low of a falling one.
    const double J = d == 1 ? closeLocation : d == -1 ? 1 - closeLocation : 0;
    // The wick beyond the close, which shows how much of the move was given back before the end.
    const double K = d == 1 ? upperWick : d == -1 ? lowerWick : 1;
    // Every component is a number in [0, 1].
    double trendScore = 0;
    if (d != 0) {
        // For the bar above, with a dojiBody of 0.1, a minTrendBody of 0.55, full activity, no
        // overlap and no volume, the parts are 30, 20.83, 6.67, 15 and 5. They add up to 77.5 of
        // 90, a score of about 86.1.
        const ScoreComponent body{normalize(bodyRatio, dojiBody, minTrendBody), 30}, close{normalize(J, 0.5, 0.9), 25},
            wick{1 - normalize(K, 0, 0.3), 15}, active{activity, 15}, volume{volumeScore, 10}, fresh{1 - overlapRatio, 5};
        const double score = rv.available ? weightedScore(body, close, wick, active, volume, fresh)
                                          : weightedScore(body, close, wick, active, fresh);
        trendScore = score * penalty;
    }
    // The gate looks at shape only. An oversized bar can pass it and still have its score pulled
    // down by the penalty.
    const bool trendBar = d != 0 && bodyRatio >= minTrendBody && J >= 0.65 && K <= 0.3;

    // The longer wick sets the direction: a longer lower wick points up. Equal wicks give no
    // rejection at all.
    const int r = lowerWick > upperWick ? 1 : upperWick > lowerWick ? -1 : 0;
    const double dominant = std::max(upperWick, lowerWick), opposite = std::min(upperWick, lowerWick);
    const double I = r == 1 ? closeLocation : r == -1 ? 1 - closeLocation : 0;
    // Full marks need the wick to reach the previous bar's low or high; otherwise the component is
    // worth half.
    const double W = r == 0 ? 0 : r == 1 ? (L <= pL ? 1 : 0.5) : (H >= pH ? 1 : 0.5);
    double rejectionScore = 0;
    if (r != 0) {
        // The wick part starts at half of minWick: with 0.55 it is 0 at 0.275 and full at 0.55.
        // The share part compares the two wicks, so 0.6 against 0.1 is 0.857 and counts in full.
        const ScoreComponent wick{normalize(dominant, 0.5 * minWick, minWick), 30},
            share{normalize(dominant / std::max(dominant + opposite, 1e-12), 0.55, 0.85), 20},
            close{normalize(I, 0.5, 0.85), 20}, body{1 - normalize(bodyRatio, 0.1, 0.5), 10}, active{activity, 10},
            volume{volumeScore, 5}, reach{W, 5};
        const double score = rv.available ? weightedScore(wick, share, close, body, active, volume, reach)
                                          : weightedScore(wick, share, close, body, active, reach);
        rejectionScore = score * penalty;
    }
    const bool rejectionBar = r != 0 && dominant >= minWick && dominant >= 1.5 * opposite && I >= 0.55;
    // A tiny body with one long wick can be a rejection, so that reading takes precedence over
    // indecision.
    const bool indecision = bodyRatio <= dojiBody && !rejectionBar;

    const SelectedBarQuality s = selectQuality(d, mode, r, rejectionBar, trendBar, rejectionScore, trendScore);
    // Compares the unrounded score: 69.996 is reported as 70 but does not meet a threshold of 70.
    const bool highQuality = s.matched && s.score >= threshold;
    // An undecided bar may still carry a wick direction from selectQuality, which is dropped here.
    // Other bars keep their direction even when they are not high quality.
    const int direction = indecision && !highQuality ? 0 : s.direction;
    const char* state = nullptr;
    if (highQuality) {
        // An open gate implies a direction of 1 or -1, so the test below 1 can only mean -1 here.
        if (s.kind == BarQualityKind::trend)
            state = direction < 1 ? "strongBearTrend" : "strongBullTrend";
        else
            state = direction < 1 ? "bearRejection" : "bullRejection";
    } else {
        state = indecision ? "indecision" : "neutral";
    }

    BarQuality q;
    q.ready = true;
    q.qualityScore = roundScore(s.score);
    q.trendScore = roundScore(trendScore);
    q.rejectionScore = roundScore(rejectionScore);
    q.direction = direction;
    q.bodyRatio = bodyRatio;
    q.upperWickRatio = upperWick;
    q.lowerWickRatio = lowerWick;
    q.closeLocation = closeLocation;
    q.rangeAtr = rangeAtr;
    q.relativeVolume = rv.available ? rv.value : 0.0;
    q.overlapRatio = overlapRatio;
    q.highQuality = highQuality;
    q.bullishQuality = highQuality && direction > 0;
    q.bearishQuality = highQuality && direction < 0;
    q.trendBar = trendBar;
    q.rejectionBar = rejectionBar;
    q.indecision = indecision;
    q.state = state;
    return q;
}

JsonObject evaluateBarQualityIndicator(const BlueprintIndicatorContext& c)
{
    // The empty fallback makes a price list that cannot be read end in the invalid result instead
    // of being scored on substitute data.
    Series open = parseSeries(c.input("open"), {}, "open");
    Series high = parseSeries(c.input("high"), {}, "high");
    Series low = parseSeries(c.input("low"), {}, "low");
    Series close = parseSeries(c.input("close"), {}, "close");
    const Series volume = parseSeries(c.input("volume"), {}, "volume");
    // Volume stays out of the common length, so a short or absent volume list neither shortens nor
    // rejects the bars.
    const std::size_t n = std::min({open.size(), high.size(), low.size(), close.size()});
    if (n < 2)
        return invalidResult();
    open = tail(open, n), high = tail(high, n), low = tail(low, n), close = tail(close, n);
    const BarQuality q = barQualityOf(open, high, low, close, volume, BarQualityParams::of(c));
    if (!q.ready)
        return invalidResult();
    JsonObject o;
    o.emplace("qualityScore", q.qualityScore);
    o.emplace("trendScore", q.trendScore);
    o.emplace("rejectionScore", q.rejectionScore);
    o.emplace("direction", q.direction);
    o.emplace("bodyRatio", q.bodyRatio);
    o.emplace("upperWickRatio", q.upperWickRatio);
    o.emplace("lowerWickRatio", q.lowerWickRatio);
    o.emplace("closeLocation", q.closeLocation);
    o.emplace("rangeAtr", q.rangeAtr);
    o.emplace("relativeVolume", q.relativeVolume);
    o.emplace("overlapRatio", q.overlapRatio);
    o.emplace("highQuality", q.highQuality);
    o.emplace("bullishQuality", q.bullishQuality);
    o.emplace("bearishQuality", q.bearishQuality);
    o.emplace("trendBar", q.trendBar);
    o.emplace("rejectionBar", q.rejectionBar);
    o.emplace("indecision", q.indecision);
    o.emplace("state", q.state);
    o.emplace("ready", true);
    return o;
}

} // namespace morvi
