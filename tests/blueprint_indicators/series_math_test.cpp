/*
 * Pins down the numeric layer under the indicator nodes, from the registry's table and the lenient
 * reading of JSON values up to the series functions. Simple functions are checked against
 * hand-worked numbers within 1e-12. Functions that produce many results in one call are checked
 * against the plain one-window function, called once for each prefix or window. Those comparisons
 * use the bit pattern of the doubles, because == takes -0.0 and 0.0 as equal and a NaN as unequal
 * to itself. The extreme cases are shared between the highest and lowest series and the Donchian
 * node built on the same values.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "blueprint_core/services/indicators/blueprint_indicator_context.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/indicators/indicator_utils.h"
#include "blueprint_indicators/indicator_test_support.h"

using namespace morvi;
using namespace morvi::indicator_utils;
using morvi::test::jsonOf;
using morvi::test::objectOf;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The size check comes first so that the loop stays inside actual. A failed ASSERT returns from
// this helper only, and the calling test goes on. EXPECT_NEAR fails on NaN, so this helper suits
// finite series only.
void expectSeries(const Series& actual, const Series& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << what << " [" << i << "]";
}

} // namespace

TEST(IndicatorRegistry, HoldsTheThirtySixIndicatorsInOrderAndNothingElse)
{
    // The table is compared position by position, so moving an entry fails just as removing one
    // does.
    const char* ids[] = {"sma", "ema", "rsi", "atr", "atr_median", "bar_quality", "bb", "candle_streak", "macd", "donchian",
                         "adx", "vwap", "stoch", "stoch_rsi", "highest", "lowest", "ichimoku", "supertrend", "fibonacci",
                         "cci", "chop", "williams_r", "parabolic_sar", "obv", "mfi", "volume", "keltner", "kama", "roc",
                         "momentum", "smoothed_momentum", "aroon", "cmf", "pivot_points", "price_action_structure",
                         "wavetrend"};
    const auto& table = BlueprintIndicatorRegistry::evaluators();
    ASSERT_EQ(table.size(), std::size(ids));
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i].first, QStringLiteral("indicator.") + QLatin1String(ids[i])) << i;

    BlueprintIndicatorRegistry registry;
    BlueprintRuntimeState state;
    // Ids must match exactly: another case or a trailing space is refused, and evaluateNode and
    // handles must agree on it.
    for (const char* other : {"market.price", "indicator.SMA", "indicator.sma ", "math.add", ""}) {
        EXPECT_FALSE(registry.evaluateNode({}, QStringLiteral("n"), {}, state, QString::fromLatin1(other))) << other;
        EXPECT_FALSE(registry.handles(QString::fromLatin1(other))) << other;
    }
    EXPECT_TRUE(registry.handles(QStringLiteral("indicator.wavetrend")));
}

TEST(IndicatorConversions, NumbersIntegersAndSeriesReadLeniently)
{
    // Text is trimmed and parsed, so " 1e2 " gives 100, and true counts as 1. Null, an array or
    // text that is no number gives the fallback.
    const struct { const char* json; double fallback; double expected; } doubles[] = {
        {"2.5", 0, 2.5}, {"7", 0, 7}, {"\" 1e2 \"", 0, 100}, {"\"x\"", -1, -1}, {"true", 0, 1}, {"null", 3, 3}, {"[1]", 4, 4},
    };
    for (const auto& t : doubles)
        EXPECT_EQ(parseDouble(jsonOf(t.json), t.fallback), t.expected) << t.json;

    // A JSON number is cut toward zero, so 12.9 gives 12 and -12.9 gives -12. Text must be a whole
    // number: "12.5" is not cut to 12 but gives the fallback 14.
    const struct { const char* json; std::int64_t expected; } ints[] = {
        {"12", 12}, {"12.9", 12}, {"-12.9", -12}, {"\"12.5\"", 14}, {"\" 15 \"", 15}, {"true", 1}, {"{}", 14},
    };
    for (const auto& t : ints)
        EXPECT_EQ(parseInt(jsonOf(t.json), 14), t.expected) << t.json;
    // NaN has no integer value, so the fallback is taken before any conversion.
    EXPECT_EQ(parseInt(Json(kNaN), 14), 14);

    // Elements that are no number are dropped rather than read as 0. If nothing is left, the
    // result is the default fallback 100, 101, 102, never an empty series.
    const struct { const char* json; Series expected; } series[] = {
        {"[1.5, 2.5]", {1.5, 2.5}},
        {"[1, 2.5]", {1, 2.5}},
        {"[1, \"2\", \"x\", null]", {1, 2}},
        {"[]", {100, 101, 102}},
        {"[\"x\"]", {100, 101, 102}},
        {"{\"close\": [5, 6], \"high\": [7]}", {5, 6}},
        {"{\"closes\": [8]}", {8}},
        {"{\"close\": [], \"series\": [9]}", {100, 101, 102}},  // only the first present key is read
        {"\"100\"", {100, 101, 102}},
    };
    for (const auto& t : series)
        expectSeries(parseSeries(jsonOf(t.json)), t.expected, t.json);
    // The requested key is trimmed and matched without regard to case, and it wins over close. The
    // empty second argument replaces the default fallback.
    expectSeries(parseSeries(jsonOf("{\"high\": [3, 4], \"close\": [1]}"), {}, " HIGH "), {3, 4}, "source key");
}

TEST(IndicatorContext, ReadersClampAndFallBack)
{
    const JsonObject params = objectOf(R"({"a": "12.5", "b": 12.9, "c": true, "d": 900, "e": "nan", "f": -3,
        "yes": "No", "no": " FALSE ", "zero": 0.0, "num": 2, "mode": "  trend  ", "blank": "  "})");
    const JsonObject inputs;
    BlueprintRuntimeState state;
    const BlueprintIndicatorContext c{QStringLiteral("n"), params, inputs, state};
    // The text "12.5" is no whole number, so the default 14 is used; the number 12.9 on the next
    // line is cut to 12.
    EXPECT_EQ(c.intParam("a", 14, 2, 300), 14);
    EXPECT_EQ(c.intParam("b", 14, 2, 300), 12);
    EXPECT_EQ(c.intParam("c", 14, 0, 300), 1);
    // The value is read first and clamped afterwards: true becomes 1, then the lower bound 2.
    EXPECT_EQ(c.intParam("c", 14, 2, 300), 2);
    EXPECT_EQ(c.intParam("d", 14, 2, 300), 300);
    EXPECT_EQ(c.doubleParam("f", 1, 0, 5), 0);
    EXPECT_EQ(c.doubleParam("d", 1, 0, 5), 5);
    // The text "nan" parses to a NaN, and the clamping to 0..5 lets it through, so a caller can
    // get a NaN despite the bounds.
    EXPECT_TRUE(std::isnan(c.doubleParam("e", 1, 0, 5)));
    // An absent flag reads as true. Of the texts here only "false", trimmed and in any case, turns
    // a flag off; "No" leaves it on.
    EXPECT_TRUE(c.boolParam("absent"));
    EXPECT_TRUE(c.boolParam("yes"));
    EXPECT_FALSE(c.boolParam("no"));
    EXPECT_FALSE(c.boolParam("zero"));
    EXPECT_TRUE(c.boolParam("num"));
    EXPECT_EQ(c.textParam("mode", QStringLiteral("auto")), QStringLiteral("trend"));
    // Text that is blank after trimming counts as not given.
    EXPECT_EQ(c.textParam("blank", QStringLiteral("auto")), QStringLiteral("auto"));
    expectSeries(c.seriesInput(), {100, 101, 102}, "no series input");
}

TEST(IndicatorContext, StateSeriesAreConvertedStoredBackAndCapped)
{
    const JsonObject params, inputs;
    BlueprintRuntimeState state;
    // Mixed state: "1" and "2.5" are converted, "x" is dropped and 3 is kept. Appending 4 then
    // gives 1, 2.5, 3, 4, and that cleaned list is what the state holds afterwards.
    state.set(QStringLiteral("s"), jsonOf(R"(["1", "2.5", "x", 3])"));
    const BlueprintIndicatorContext c{QStringLiteral("n"), params, inputs, state};
    expectSeries(c.appendStateValue(QStringLiteral("s"), 4), {1, 2.5, 3, 4}, "converted");
    expectSeries(parseSeries(state.value(QStringLiteral("s")), {}), {1, 2.5, 3, 4}, "stored back");
    // Reading a missing key gives an empty series, without the 100, 101, 102 fallback, and must
    // not create the key.
    EXPECT_TRUE(c.stateSeries(QStringLiteral("absent")).empty());
    EXPECT_FALSE(state.contains(QStringLiteral("absent")));
    Series last;
    // Appends 0 to 400, which is 401 values. The cap of 400 drops the oldest, so the list runs
    // from 1 to 400, both in the returned series and in the state.
    for (int i = 0; i < 401; ++i)
        last = c.appendStateValue(QStringLiteral("cap"), i);
    ASSERT_EQ(last.size(), 400u);
    EXPECT_EQ(last.front(), 1);
    EXPECT_EQ(last.back(), 400);
    EXPECT_EQ(state.value(QStringLiteral("cap")).get_array().size(), 400u);
}

TEST(IndicatorSeriesMath, WorkedValuesOnShortSeries)
{
    // Some rows worked out: RSI of 1, 3, 2 has a gain of 2 and a loss of 1, a ratio of 2 and so
    // 100 - 100 / 3, about 66.7. The "rsi window" row gives 100 because period 2 sees only the
    // last two rises, not the drop from 10 to 1. Chop has true ranges of 3 and 3 over a total
    // range of 13 - 9 = 4, about 58.5. A flat series gives an RSI of 100, since it has no losses,
    // but an ADX of 0.
    const struct { const char* what; double actual; double expected; } cases[] = {
        {"sma of fewer values than the period", sma({1, 2, 3, 4}, 10), 2.5},
        {"sma of nothing", sma({}, 5), 0},
        {"ema seeded with the first value", ema({10, 20}, 3), 15},
        {"ema period 1 follows the input", ema({3, 9, 4}, 1), 4},
        {"ema period 0 follows the input", ema({3, 9, 4}, 0), 4},
        {"rsi of one value", rsi({5}, 14), 50},
        {"rsi of a rising series", rsi({1, 2, 3}, 14), 100},
        {"rsi of a falling series", rsi({3, 2, 1}, 14), 0},
        {"rsi of a flat series", rsi({4, 4, 4}, 14), 100},
        {"rsi simple means", rsi({1, 3, 2}, 14), 100 - 100 / ((2.0 / 2) / (1.0 / 2) + 1)},
        {"rsi window", rsi({10, 1, 2, 3}, 2), 100},
        {"atr of one value", atr({7}, 14), 0},
        {"atr mean absolute change", atr({10, 12, 11}, 14), 1.5},
        {"stddev population form", stddev({2, 4, 4, 4, 5, 5, 7, 9}, 8), 2},
        {"stddev last values", stddev({100, 1, 3}, 2), 1},
        {"vwap weights newest most", vwapApprox({10, 20}, 5), (10.0 * 1 + 20.0 * 2) / 3},
        {"highest", highestValue({3, 9, 2}, 2), 9},
        {"lowest of last two", lowestValue({1, 9, 2}, 2), 2},
        {"highest of nothing", highestValue({}, 3), 0},
        {"mean absolute deviation", meanAbsoluteDeviation({1, 3}, 2), 1},
        {"safeDivide by a tiny divisor", safeDivide(1, 1e-8), 0},
        {"safeDivide", safeDivide(1, -2), -0.5},
        {"chop of a flat window", chop({5, 5, 5}, {5, 5, 5}, {5, 5, 5}, 14), 100},
        {"chop of one bar", chop({5}, {6}, {4}, 14), 50},
        {"chop", chop({10, 11}, {12, 13}, {9, 10}, 14), 100 * std::log10((3.0 + 3.0) / 4.0) / std::log10(2.0)},
        {"adx of two bars", adx({1, 2}, {1, 2}, {1, 2}, 14), 0},
        {"adx short history uses the close-only form", adx({1, 2, 4}, {2, 3, 5}, {0, 1, 3}, 14), adxApprox({1, 2, 4}, 14)},
        {"adxApprox of a rising series", adxApprox({1, 2, 4}, 14), 100},
        {"adxApprox of a mixed series", adxApprox({1, 3, 2}, 14), std::abs(200.0 / 3 - 100.0 / 3) * 100 / 100},
        {"adxApprox of a flat series", adxApprox({1, 1, 1}, 14), 0},
    };
    for (const auto& t : cases)
        EXPECT_NEAR(t.actual, t.expected, 1e-12) << t.what;

    // RSI from the means of the gains and losses, to the last bit (a threshold compares against it).
    {
        // Six values give five changes, exactly the period of 5. The gains sum to 16.9 and the
        // losses to 28.5, an RSI of about 37.2. The expected value divides each sum by the period
        // before taking the ratio; cancelling the two divisions could change the last bit.
        const Series x{101.8, 92.0, 96.3, 90.4, 103.0, 90.2};
        double g = 0, l = 0;
        for (std::size_t i = 1; i < x.size(); ++i)
            (x[i] >= x[i - 1] ? g : l) += std::abs(x[i] - x[i - 1]);
        EXPECT_EQ(rsi(x, 5), 100 - 100 / ((g / 5) / (l / 5) + 1));
        // The last element of the series must take the same arithmetic path as the single value.
        EXPECT_EQ(rsiSeries(x, 5).back(), rsi(x, 5));
    }
    // A comparison with NaN is false, so a NaN that starts the window is never replaced, and a
    // later NaN never replaces a number. The result therefore depends on where the NaN stands.
    EXPECT_TRUE(std::isnan(highestValue({kNaN, 1, 2}, 3))) << "a NaN first value stays";
    EXPECT_EQ(highestValue({1, kNaN, 2}, 3), 2) << "NaN never replaces";
    EXPECT_TRUE(std::isnan(safeDivide(1, kNaN)));
}

TEST(IndicatorSeriesMath, PrefixSeriesAndKama)
{
    // Each element is the value for the series up to that point, so the first ones use fewer
    // values than the period: 0 for one value, then 2, then (2 + 1) / 2 = 1.5.
    expectSeries(atrSeries({10, 12, 11}, 14), {0, 2, 1.5}, "atrSeries");
    expectSeries(rsiSeries({1, 2, 3}, 14), {50, 100, 100}, "rsiSeries");
    expectSeries(smaSeries({2, 4, 9}, 2), {2, 3, 6.5}, "smaSeries");
    expectSeries(highestSeries({3, 1, 2}, 2), {3, 3, 2}, "highestSeries");
    expectSeries(lowestSeries({3, 1, 2}, 2), {3, 1, 1}, "lowestSeries");
    expectSeries(rollingStddevSeries({1, 3, 3}, 2), {0, 1, 0}, "rollingStddevSeries");
    // Weights are 1 for the older and 2 for the newer value: (10 + 40) / 3, then (20 + 60) / 3
    // once 10 has left the window.
    expectSeries(vwapApproxSeries({10, 20, 30}, 2), {10, 50.0 / 3, 80.0 / 3}, "vwapApproxSeries");
    // Period 3 gives a weight of 2 / (3 + 1) = 0.5, so the average goes from 4 to 6 and then to 7.
    expectSeries(emaSeries({4, 8, 8}, 3), {4, 6, 7}, "emaSeries");
    EXPECT_TRUE(smaSeries({}, 3).empty());
    EXPECT_TRUE(emaSeries({}, 3).empty());
    // A steady trend is fully efficient: smoothing (2/3)^2 with fast period 2.
    const double s = 4.0 / 9;
    // The average starts at 10 and closes 4/9 of the gap at each step: to about 10.44 at 11, then
    // to about 11.14 at 12.
    expectSeries(kamaSeries({10, 11, 12}, 10, 2, 30), {10, 10 + s, 10 + s + s * (12 - 10 - s)}, "kamaSeries trend");
    // No volatility gives ratio 0 (the slow constant times a zero move), then one efficient step.
    expectSeries(kamaSeries({5, 5, 7}, 1, 2, 30), {5, 5, 5 + s * 2}, "kamaSeries flat then a step");
    EXPECT_TRUE(kamaSeries({}, 10, 2, 30).empty());
}

namespace {

struct ExtremeCase
{
    const char* what;
    Series x;
    // May be 0, or longer than x; both occur among the cases.
    std::int64_t period;
};

// Windows that pick the first of equal extremes (a zero's sign), windows shorter and longer than the series, NaNs
// first and later, infinities.
std::vector<ExtremeCase> extremeCases()
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Series longTies;  // longer than a candle window, a tie every few values
    // Index 3 gives -0.0, index 5 gives 0.0, and the rest are whole numbers from -5 to 5. Equal
    // values recur within a window of 40, so which of two equal zeros wins shows in the sign bit.
    for (int i = 0; i < 700; ++i)
        longTies.push_back(i % 7 == 3 ? -0.0 : i % 5 == 0 ? 0.0 : double((i * 37) % 11) - 5);
    return {
        {"a swinging series", {5, 3, 8, 8, 1, 9, 2, 2, 7, 4, 6, 0}, 3},
        {"zeros of both signs", {-0.0, 0.0, -0.0, -1, 0.0, -0.0, 1, -0.0, 0.0}, 2},
        {"zeros of both signs, longer window", {0.0, -0.0, 0.0, -0.0, 0.0}, 4},
        {"a period of one", {4, 2, 6}, 1},
        {"a period under one", {4, 2, 6}, 0},
        {"a period longer than the series", {2, 7, 1, 7, 3}, 50},
        {"falling then rising", {9, 8, 7, 6, 5, 6, 7, 8, 9}, 4},
        {"a NaN first", {kNaN, 1, 3, 2, 5}, 3},
        {"a NaN later", {1, 4, kNaN, 2, 0, 3}, 2},
        {"infinities", {1, kInf, 2, -kInf, 3, 4}, 3},
        {"nothing", {}, 3},
        {"a long series of ties", longTies, 3},
        {"a long series of ties, longer window", longTies, 40},
    };
}

} // namespace

// The highest and lowest series are each prefix's own highestValue and lowestValue to the bit.
TEST(IndicatorSeriesMath, ExtremeSeriesAreEachPrefixsOwn)
{
    for (const auto& t : extremeCases()) {
        const Series highest = highestSeries(t.x, t.period), lowest = lowestSeries(t.x, t.period);
        ASSERT_EQ(highest.size(), t.x.size()) << t.what;
        ASSERT_EQ(lowest.size(), t.x.size()) << t.what;
        for (std::size_t i = 0; i < t.x.size(); ++i) {
            // A fresh copy of the first i + 1 values, so highestValue and lowestValue cannot see
            // anything later than element i.
            const Series prefix(t.x.begin(), t.x.begin() + std::ptrdiff_t(i + 1));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(highest[i]), std::bit_cast<std::uint64_t>(highestValue(prefix, t.period)))
                << t.what << " highest [" << i << "]";
            EXPECT_EQ(std::bit_cast<std::uint64_t>(lowest[i]), std::bit_cast<std::uint64_t>(lowestValue(prefix, t.period)))
                << t.what << " lowest [" << i << "]";
        }
    }
}

// Donchian's lists are the highest and lowest series of its period and their mean to the bit, the series read as
// a list or handed over as numbers.
TEST(IndicatorSeriesMath, DonchianListsAreTheExtremeSeries)
{
    const auto donchian = BlueprintIndicatorRegistry::find(QStringLiteral("indicator.donchian"));
    ASSERT_NE(donchian, nullptr);
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (const auto& t : extremeCases()) {
        // parseSeries turns an empty list into its three-value fallback, which would not match t.x
        // in length, and back() below needs at least one element.
        if (t.x.empty())
            continue;
        // The node gets the raw period in params while the expected series use the clamped one.
        // The cases with periods 0 and 1 thus require the node to work with 2.
        const std::int64_t period = std::clamp<std::int64_t>(t.period, 2, 500);
        const Series highest = highestSeries(t.x, period), lowest = lowestSeries(t.x, period);
        const JsonObject params{{"period", t.period}};
        const JsonObject listed = test::seriesInputs(t.x), none;
        BlueprintRuntimeState state;
        // Holds a pointer to t.x's values and their count. The context built from it gets an empty
        // input object, so its numbers can come only from this view.
        const IndicatorSeriesView typed{"series", t.x.data(), t.x.size()};
        const BlueprintIndicatorContext asList{QStringLiteral("n1"), params, listed, state};
        const BlueprintIndicatorContext asNumbers{QStringLiteral("n1"), params, none, state, {&typed, 1}};
        for (const JsonObject& out : {donchian(asList), donchian(asNumbers)}) {
            // These pointers lead into out and are valid only within this pass of the loop.
            const Json* bands[] = {out.if_contains("upper"), out.if_contains("middle"), out.if_contains("lower")};
            ASSERT_TRUE(bands[0] && bands[1] && bands[2]) << t.what;
            const JsonArray* lists[3];
            for (std::size_t b = 0; b < 3; ++b) {
                lists[b] = &bands[b]->at("series").as_array();
                ASSERT_EQ(lists[b]->size(), t.x.size()) << t.what;
                // A band's single value must be the last element of its own list.
                EXPECT_EQ(bits(bands[b]->at("value").as_double()), bits(lists[b]->back().as_double())) << t.what;
            }
            for (std::size_t i = 0; i < t.x.size(); ++i) {
                EXPECT_EQ(bits((*lists[0])[i].as_double()), bits(highest[i])) << t.what << " upper [" << i << "]";
                EXPECT_EQ(bits((*lists[1])[i].as_double()), bits((highest[i] + lowest[i]) / 2))
                    << t.what << " middle [" << i << "]";
                EXPECT_EQ(bits((*lists[2])[i].as_double()), bits(lowest[i])) << t.what << " lower [" << i << "]";
            }
        }
    }
}

// The mean and deviation of consecutive windows worked out side by side are each window's own stddevOf to the bit:
// blocks with and without a tail past the side-by-side lanes, fewer windows than lanes, a window of one value, zeros
// of both signs, values that are no finite number in some windows only.
TEST(IndicatorSeriesMath, StddevOfConsecutiveWindowsIsEachWindowsOwn)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // A poisoned index of 0 means that no value is replaced. With length 10, the NaN at index 23
    // lies in windows 14 to 23 only, so the other windows must come out untouched by it.
    const struct { const char* what; std::size_t len, count; std::size_t poisoned; double poison; } cases[] = {
        {"a usual window", 20, 241, 0, 0},
        {"whole blocks", 20, 64, 0, 0},
        {"fewer windows than lanes", 5, 3, 0, 0},
        {"a window of one value", 1, 19, 0, 0},
        {"a negative zero", 4, 24, 7, -0.0},
        {"a NaN", 10, 40, 23, kNaN},
        {"an infinity", 10, 40, 31, kInf},
    };
    for (const auto& t : cases) {
        // Consecutive windows start one value apart: 241 windows of 20 values need 20 + 241 - 1 =
        // 260 values.
        const std::size_t values = t.len + t.count - 1;
        Series x(values);
        for (std::size_t i = 0; i < values; ++i)
            x[i] = i % 9 == 4 ? 0.0 : 100 + 7 * std::sin(double(i) / 5.0) + std::sin(double(i) * 2.3);
        if (t.poisoned)
            x[t.poisoned] = t.poison;
        Series mean(t.count), deviation(t.count);
        // Fills one mean and one deviation per window, so both outputs are sized to count
        // beforehand.
        stddevWindowsOf(x.data(), t.len, t.count, mean.data(), deviation.data());
        for (std::size_t w = 0; w < t.count; ++w) {
            double expectedMean = 0;
            // The period equals the length, so the reference covers the whole window that starts
            // at w.
            const double expected = stddevOf(x.data() + w, t.len, std::int64_t(t.len), &expectedMean);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(deviation[w]), std::bit_cast<std::uint64_t>(expected))
                << t.what << " window " << w << ": " << deviation[w] << " vs " << expected;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(mean[w]), std::bit_cast<std::uint64_t>(expectedMean))
                << t.what << " mean " << w;
        }
    }
}

// ADX of consecutive windows worked out side by side is each window's own ADX to the bit: on windows long and short
// for the period, blocks with and without a tail past the side-by-side lanes, DX counts that do and do not split
// into fours after the period's first ones, and moves that are no finite number in
// some windows only.
TEST(IndicatorSeriesMath, AdxOfConsecutiveWindowsIsEachWindowsOwn)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // A window of 15 bars has 14 moves, just enough for one DX at period 14, and 14 bars fall one
    // move short. A window of 243 bars has 229 DX values; after the first 14, the remaining 215
    // leave 3 over when split into fours, while 240 bars leave none.
    const struct { const char* what; std::size_t len, count; std::int64_t period; std::size_t poisoned; double poison; } cases[] = {
        {"a usual window", 240, 256, 14, 0, 0},
        {"a block with a tail", 200, 37, 14, 0, 0},
        {"DX values past the groups of four", 243, 24, 14, 0, 0},
        {"one DX a window", 15, 20, 14, 0, 0},
        {"too short for the sums", 14, 20, 14, 0, 0},
        {"three bars", 3, 16, 14, 0, 0},
        {"the shortest period", 60, 24, 1, 0, 0},
        {"the longest period", 420, 16, 500, 0, 0},
        {"a high that is no number", 100, 40, 14, 130, kNaN},
        {"an infinite high", 100, 40, 14, 110, kInf},
        {"a low of minus infinity", 100, 40, 14, 121, -kInf},
    };
    for (const auto& t : cases) {
        const std::size_t bars = t.len + t.count - 1;
        Series close(bars), high(bars), low(bars);
        for (std::size_t i = 0; i < bars; ++i) {
            close[i] = 100 + 7 * std::sin(double(i) / 5.0) + std::sin(double(i) * 2.3);
            // The high stays at least 0.1 above the close and the low at least 0.1 below it, so
            // the bars are well formed until one is poisoned.
            high[i] = close[i] + 0.5 + 0.4 * std::sin(double(i) * 0.7);
            low[i] = close[i] - 0.5 - 0.4 * std::cos(double(i) * 1.1);
        }
        if (t.poisoned) {
            // Only minus infinity goes into the lows. NaN < 0 is false, so NaN joins plus infinity
            // in the highs.
            Series& list = t.poison < 0 ? low : high;
            // The remainder keeps the index inside the list. With 139 bars, index 130 stays as it
            // is and lies only in windows 31 to 39.
            list[t.poisoned % bars] = t.poison;
        }
        Series out(t.count);
        adxWindowsOf(close.data(), high.data(), low.data(), t.len, t.count, t.period, out.data());
        for (std::size_t w = 0; w < t.count; ++w) {
            // Copies the bars of window w, so the reference adx has no access to the bars around
            // it.
            const auto window = [&](const Series& s) { return Series(s.begin() + std::ptrdiff_t(w), s.begin() + std::ptrdiff_t(w + t.len)); };
            const double expected = adx(window(close), window(high), window(low), t.period);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(out[w]), std::bit_cast<std::uint64_t>(expected))
                << t.what << " window " << w << ": " << out[w] << " vs " << expected;
        }
    }
}
