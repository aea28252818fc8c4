// Stochastics, parabolic SAR, supertrend and OBV over one series (close-only approximations). The
// stochastics, SAR and OBV advance once per bar: evaluating the same bar again redoes its step from
// the state before it, so a live strategy polled every few seconds matches its replay.
#include <algorithm>
#include <cmath>
#include <limits>

#include "blueprint_core/services/indicators/indicator_evaluators.h"

namespace morvi {

using namespace indicator_utils;

namespace {

// Places the value in the window's range as a percentage: 18 in a window from 10 to 20 gives 80. A
// flat window, or a NaN range, gives the neutral 50 instead of dividing by zero.
double rawStochastic(const Series& window, double value)
{
    const double hi = highestValue(window, std::int64_t(window.size()));
    const double lo = lowestValue(window, std::int64_t(window.size()));
    if (!(std::abs(hi - lo) > kEpsilon))
        return 50;
    return std::clamp((value - lo) / (hi - lo) * 100, 0.0, 100.0);
}

// %K and %D smoothed over the raw values of earlier bars.
JsonObject smoothed(const BlueprintIndicatorContext& c, const QString& prefix, double raw, bool sameBar)
{
    const int smoothK = c.intParam("smoothK", 3, 1, 100);
    const int smoothD = c.intParam("smoothD", 3, 1, 100);
    // %D averages the already smoothed %K, so k has to be computed first. The prefix and node id
    // give each history its own key, which keeps nodes and the two stochastic kinds apart.
    const double k = std::clamp(sma(c.appendStateValue(prefix + QStringLiteral("k.") + c.nodeId, raw, sameBar), smoothK), 0.0, 100.0);
    const double d = std::clamp(sma(c.appendStateValue(prefix + QStringLiteral("d.") + c.nodeId, k, sameBar), smoothD), 0.0, 100.0);
    JsonObject o;
    o.emplace("k", k);
    o.emplace("d", d);
    return o;
}

// The stored values a step starts from: the current ones on a new bar (kept under `before` for a
// repeat of that bar), the kept ones when the bar is evaluated again.
JsonObject stepStart(const BlueprintIndicatorContext& c, const QString& before, const QStringList& keys,
                     const QStringList& names, bool sameBar)
{
    // When a repeated bar has no kept object, the code falls through and starts from the current
    // values.
    if (sameBar)
        if (const Json* kept = c.runtimeState.find(before); kept && kept->is_object())
            return kept->get_object();
    JsonObject start;
    for (qsizetype i = 0; i < keys.size(); ++i)
        start.emplace(toStd(names[i]), c.runtimeState.value(keys[i]));
    // Callers write their new values after this call; the copy has to be taken first, or a repeat
    // would start from the already advanced state.
    c.runtimeState.set(before, start);
    return start;
}

} // namespace

JsonObject evaluateStochIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const double raw = rawStochastic(tailWindow(x, c.intParam("period", 14, 2, 300)), lastValue(x));
    const bool sameBar = c.repeatsBar(QStringLiteral("indicator.stoch.bar.") + c.nodeId);
    return smoothed(c, QStringLiteral("indicator.stoch."), raw, sameBar);
}

// Runs the stochastic formula over past RSI values instead of prices. The current RSI joins the
// history before the window is cut, and while that history holds a single value the range is zero
// and raw is 50.
JsonObject evaluateStochRsiIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const int period = c.intParam("period", 14, 2, 300);
    const double r = rsi(x, period);
    const bool sameBar = c.repeatsBar(QStringLiteral("indicator.stochrsi.bar.") + c.nodeId);
    const Series history = c.appendStateValue(QStringLiteral("indicator.stochrsi.source.") + c.nodeId, r, sameBar);
    const double raw = rawStochastic(tailWindow(history, period), r);
    return smoothed(c, QStringLiteral("indicator.stochrsi."), raw, sameBar);
}

// Moves the stop a fraction af towards the extreme ep on each new bar and flips the trend when the
// value crosses it. In an uptrend with sar 100, ep 110 and af 0.02 the stop becomes 100.2; a value
// of 112 then makes ep 112 and af 0.04 with the default step, while 99 flips the trend with sar
// 110 and ep 99.
JsonObject evaluateParabolicSarIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const double afStart = c.doubleParam("afStart", 0.02, 0.001, 1);
    const double afStep = c.doubleParam("afStep", 0.02, 0.001, 1);
    const double afMax = c.doubleParam("afMax", 0.2, 0.01, 2);
    const double cur = lastValue(x);
    const double prev = x.size() >= 2 ? x[x.size() - 2] : cur;
    const QString id = c.nodeId;
    const QStringList keys{QStringLiteral("indicator.psar.sar.") + id, QStringLiteral("indicator.psar.ep.") + id,
                           QStringLiteral("indicator.psar.af.") + id, QStringLiteral("indicator.psar.trend.") + id};
    const bool sameBar = c.repeatsBar(QStringLiteral("indicator.psar.bar.") + id);
    const JsonObject start = stepStart(c, QStringLiteral("indicator.psar.before.") + id, keys,
                                       {QStringLiteral("sar"), QStringLiteral("ep"), QStringLiteral("af"), QStringLiteral("trend")},
                                       sameBar);
    // Returns a reference to a shared null for a missing name, so the parse calls below can apply
    // their fallbacks.
    auto stored = [&](const char* name) -> const Json& {
        static const Json none;
        const Json* v = start.if_contains(name);
        return v ? *v : none;
    };
    // Trends are stored as 1 or -1, so the smallest integer can't be mistaken for one.
    constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::min();
    std::int64_t t = parseInt(stored("trend"), kAbsent);
    if (t == kAbsent)
        t = cur >= prev ? 1 : -1;
    // With nothing stored, the stop starts at the previous value and the extreme at the further of
    // the two. Values 9 then 10 give t = 1, sar 9 and ep 10.
    double sar = parseDouble(stored("sar"), prev);
    double ep = parseDouble(stored("ep"), t < 0 ? std::min(cur, prev) : std::max(cur, prev));
    double af = parseDouble(stored("af"), afStart);
    double s = sar + (ep - sar) * af;
    if (t < 0) {
        // In a downtrend the stop may not drop below the previous value; the uptrend branch
        // mirrors this with min.
        s = std::max(s, prev);
        if (cur > s) {
            // The order matters: sar takes the old extreme before ep is replaced by the current
            // value.
            t = 1, sar = ep, ep = cur, af = afStart;
        } else {
            sar = s;
            // The factor grows just when a new extreme is reached, and stops at afMax.
            if (cur < ep)
                ep = cur, af = std::min(af + afStep, afMax);
        }
    } else {
        s = std::min(s, prev);
        if (cur < s) {
            t = -1, sar = ep, ep = cur, af = afStart;
        } else {
            sar = s;
            if (cur > ep)
                ep = cur, af = std::min(af + afStep, afMax);
        }
    }
    c.runtimeState.set(keys[0], sar);
    c.runtimeState.set(keys[1], ep);
    c.runtimeState.set(keys[2], af);
    c.runtimeState.set(keys[3], t);
    JsonObject o;
    o.emplace("value", sar);
    o.emplace("trend", double(t));
    return o;
}

// Recomputes both bands over the whole series. While the previous value stays within a band, that
// band can only tighten; once it was crossed, the band restarts from the current bar. With upper
// 105 and a new basic band of 107, a previous value of 103 keeps 105 and one of 106 gives 107.
void supertrendOf(const Series& x, std::int64_t period, double m, Series& line, Series& trends, double& upper,
                  double& lower)
{
    const Series atr = atrSeries(x, period);
    line.assign(x.size(), 0), trends.assign(x.size(), 0);
    upper = 0, lower = 0;
    double trend = 1;
    if (!x.empty()) {
        // Seeding with the first bar's own bands makes the carry-over at i = 0 leave them
        // unchanged.
        upper = x[0] + atr[0] * m;
        lower = x[0] - atr[0] * m;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double q = x[i == 0 ? 0 : i - 1];
        const double bu = x[i] + atr[i] * m, bl = x[i] - atr[i] * m;
        const double fu = q <= upper ? std::min(bu, upper) : bu;
        const double fl = q >= lower ? std::max(bl, lower) : bl;
        // A value between the bands keeps the trend of the bar before.
        if (x[i] > fu)
            trend = 1;
        else if (x[i] < fl)
            trend = -1;
        line[i] = trend == -1 ? fu : fl;
        trends[i] = trend;
        // Updated last, because the next bar compares against these final bands; after the loop
        // they are the last bar's bands handed to the caller.
        upper = fu, lower = fl;
    }
}

JsonObject evaluateSupertrendIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    Series line, trends;
    double upper = 0, lower = 0;
    supertrendOf(x, c.intParam("period", 10, 2, 300), c.doubleParam("multiplier", 3.0, 0.1, 20), line, trends, upper,
                 lower);
    const QString id = c.nodeId;
    // These values are written but not read back here: every evaluation replays the series, so
    // repeating a bar needs no saved start.
    c.runtimeState.set(QStringLiteral("indicator.supertrend.trend.") + id, lastValue(trends, 1.0));
    c.runtimeState.set(QStringLiteral("indicator.supertrend.upper.") + id, upper);
    c.runtimeState.set(QStringLiteral("indicator.supertrend.lower.") + id, lower);
    JsonObject o;
    o.emplace("value", indicatorSeriesValue(line, lastValue(x)));
    o.emplace("trend", indicatorSeriesValue(trends, 1.0));
    return o;
}

// Adds or subtracts the size of the last change in place of volume: from 10, a move from 100 to
// 102.5 gives 12.5. An unchanged value, or a series with one value, leaves the total as it was.
JsonObject evaluateObvIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const QString key = QStringLiteral("indicator.obv.value.") + c.nodeId;
    const bool sameBar = c.repeatsBar(QStringLiteral("indicator.obv.bar.") + c.nodeId);
    const JsonObject start =
        stepStart(c, QStringLiteral("indicator.obv.before.") + c.nodeId, {key}, {QStringLiteral("value")}, sameBar);
    const Json* stored = start.if_contains("value");
    double v = stored ? parseDouble(*stored, 0) : 0;
    if (x.size() > 1) {
        const double d = x.back() - x[x.size() - 2];
        // A change too small to pass kEpsilon still counts as a full step of 1 in its direction.
        const double step = std::abs(d) > kEpsilon ? std::abs(d) : 1;
        if (d > 0)
            v += step;
        else if (d < 0)
            v -= step;
    }
    c.runtimeState.set(key, v);
    JsonObject o;
    o.emplace("value", v);
    return o;
}

} // namespace morvi
