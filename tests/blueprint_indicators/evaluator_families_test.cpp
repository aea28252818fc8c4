/*
 * Evaluates indicators by schema id on tiny JSON inputs and compares their outputs with values
 * worked out by hand. Most tests are tables of cases that run() feeds through evaluate() one by
 * one, each independent of the others. Tests of indicators that remember earlier bars pass a
 * BlueprintRuntimeState instead, and there the order of calls matters: each evaluation reads what
 * the one before it stored. What counts as a new bar is decided by keys in that state or by candle
 * times in the input, and the tests cover both.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blueprint_indicators/indicator_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// One table row. Only the paths listed in expected are checked, so a row can pin down a single
// output and stay silent about the rest.
struct Case
{
    const char* what;
    const char* schemaId;
    std::string inputs;  // JSON map; empty: nothing connected
    // JSON text of the indicator's options, handed on unparsed; an empty text leaves the defaults
    // in force.
    std::string params;
    std::vector<std::pair<std::string, double>> expected;  // dotted output path -> value (bools as 0/1)
};

// Evaluates each row without a state, so no row can influence the next and rows may be reordered
// freely. The tolerance is absolute: outputs that are rounded need an expected value rounded the
// same way.
void run(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const JsonObject out = evaluate(c.schemaId, objectOf(c.inputs), c.params);
        for (const auto& [path, value] : c.expected)
            EXPECT_NEAR(numberAt(out, path), value, 1e-9) << c.what << ": " << path;
    }
}

// Takes ready JSON array texts, close first and open second. The result starts with the brace
// directly followed by a key, which lets callers add another series with insert(1, ...).
std::string closeOpen(const char* close, const char* open)
{
    return std::string(R"({"close": )") + close + R"(, "open": )" + open + "}";
}

} // namespace

TEST(MovingAverageIndicators, WorkedValues)
{
    // The factor is 2 / (period + 1): 2 / 3 for period 2 and 2 / 4 for period 3.
    const double a2 = 2.0 / 3, a3 = 0.5;  // EMA factors of periods 2 and 3
    // Both averages start at 100, the first value. After 101 the fast one is 100.6667 and the slow
    // one 100.5.
    const double fast1 = 101 * a2 + 100 * (1 - a2), slow1 = 101 * a3 + 100 * (1 - a3);
    // MACD is 0 on the first bar, so the signal starts at 0 and its second value is just the new
    // MACD times the factor: 0.1667 x 2 / 3 = 0.1111, leaving a histogram of 0.0556.
    const double macd1 = fast1 - slow1, signal1 = macd1 * a2;
    // The square of the fast factor, (2 / 3)^2. From 10 the average goes to 10.4444 and then
    // covers 4 / 9 of the remaining 1.5556, ending at 11.1358 with a slope of 0.6914.
    const double s = 4.0 / 9;  // KAMA smoothing of a fully efficient step, fast period 2
    // With nothing connected the indicators fall back to the closes 100, 101, 102; the weighted
    // average counts them 1, 2 and 3 times. Williams %R of 2.5 in a range of 0 to 10 is -100 x 7.5
    // / 10 = -75. Smoothed momentum takes the steps 1, 2, 3 and averages them to 1, 1.6667 and
    // 2.5556. In the Aroon row the low is three bars old in a period of 4, so down is 100 x (4 -
    // 3) / 4 = 25.
    run({
        {"nothing connected: SMA over 100, 101, 102", "indicator.sma", "", "", {{"value.value", 101}}},
        {"nothing connected: RSI", "indicator.rsi", "", "", {{"value.value", 100}}},
        {"nothing connected: momentum", "indicator.momentum", "", "", {{"value", 0}}},
        {"nothing connected: weighted average", "indicator.vwap", "", "", {{"value.value", (100 + 202 + 306) / 6.0}}},
        {"a candle map gives its closes", "indicator.sma", R"({"series": {"close": [2, 4], "open": [9, 9]}})", "",
         {{"value.value", 3}}},
        {"RSI of a flat series", "indicator.rsi", R"({"series": [4, 4, 4]})", "", {{"value.value", 100}}},
        {"RSI of one value", "indicator.rsi", R"({"series": [4]})", "", {{"value.value", 50}}},
        {"EMA seeded with the first value", "indicator.ema", R"({"series": [10, 20]})", R"({"period": 3})",
         {{"value.value", 15}}},
        {"MACD over two values", "indicator.macd", R"({"series": [100, 101]})",
         R"({"fastPeriod": 2, "slowPeriod": 3, "signalPeriod": 2})",
         {{"macd.value", macd1}, {"signal.value", signal1}, {"hist.value", macd1 - signal1}}},
        {"KAMA rising", "indicator.kama", R"({"series": [10, 11, 12]})", R"({"slopeLookback": 1})",
         {{"value.value", 10 + s + s * (2 - s)}, {"previous", 10 + s}, {"slope", s * (2 - s)}, {"trend", 1}}},
        {"KAMA flat has no trend", "indicator.kama", R"({"series": [5, 5, 5]})", "", {{"slope", 0}, {"trend", 0}}},
        {"CCI of a flat window", "indicator.cci", R"({"series": [3, 3, 3]})", "", {{"value", 0}}},
        {"CCI", "indicator.cci", R"({"series": [1, 3]})", "", {{"value", (3 - 2) / (0.015 * 1)}}},
        {"Williams %R of a flat window", "indicator.williams_r", R"({"series": [3, 3]})", "", {{"value", 0}}},
        {"Williams %R", "indicator.williams_r", R"({"series": [0, 10, 2.5]})", "", {{"value", -75}}},
        {"momentum needs more than period values", "indicator.momentum", R"({"series": [1, 2]})", R"({"period": 2})",
         {{"value", 0}}},
        {"momentum", "indicator.momentum", R"({"series": [1, 2, 3, 4, 5]})", R"({"period": 2})", {{"value", 2}}},
        {"ROC", "indicator.roc", R"({"series": [1, 2, 3, 4, 5]})", R"({"period": 2})", {{"value", 100 * 2.0 / 3}}},
        {"ROC from a zero base", "indicator.roc", R"({"series": [0, 0, 5]})", R"({"period": 1})", {{"value", 0}}},
        {"smoothed momentum", "indicator.smoothed_momentum", R"({"series": [1, 2, 4, 7]})",
         R"({"period": 1, "smooth": 2})",
         {{"momentum", 3}, {"value", (3 * a2 + (2 * a2 + 1 * (1 - a2)) * (1 - a2))}, {"bull", 1}, {"bear", 0}}},
        {"smoothed momentum with too few values", "indicator.smoothed_momentum", R"({"series": [1, 2]})",
         R"({"period": 5})", {{"momentum", 0}, {"value", 0}, {"bull", 0}, {"bear", 0}}},
        {"Aroon: the later of two highs counts", "indicator.aroon", R"({"series": [1, 3, 2, 3]})", R"({"period": 4})",
         {{"up", 100}, {"down", 25}, {"oscillator", 75}}},
        {"WaveTrend of a flat series", "indicator.wavetrend", R"({"series": [5, 5, 5, 5]})", "",
         {{"wt1", 0}, {"wt2", 0}, {"bull", 0}, {"bear", 0}, {"crossOver", 0}, {"crossUnder", 0}}},
    });
    const JsonObject sma = evaluate("indicator.sma", {}, R"({"period": 2})");
    // The first entry is 100 because a window that is not yet full averages the values it has; the
    // output series is therefore as long as the input.
    EXPECT_EQ(seriesAt(sma, "value"), (std::vector<double>{100, 100.5, 101.5}));
}

TEST(MovingAverageIndicators, WaveTrendCrossesWhenTheFastLineOvertakes)
{
    // A rise, a fall (wt1 drops under its mean wt2), then a sharp rise: wt1 turns up through wt2.
    std::vector<double> x;
    // Climbs from 100 to 119; the loop after it falls by 3 a bar down to 89.
    for (int i = 0; i < 20; ++i)
        x.push_back(100 + i);
    for (int i = 0; i < 10; ++i)
        x.push_back(x.back() - 3);
    const JsonObject falling = evaluate("indicator.wavetrend", seriesInputs(x));
    EXPECT_EQ(numberAt(falling, "bear"), 1);
    EXPECT_EQ(numberAt(falling, "crossOver"), 0);
    // A single jump from 89 to 97 is enough to lift wt1 over wt2. No state is passed, so the cross
    // has to be found from the series itself, by comparing its last two bars.
    x.push_back(x.back() + 8);
    const JsonObject turn = evaluate("indicator.wavetrend", seriesInputs(x));
    EXPECT_EQ(numberAt(turn, "crossOver"), 1);
    EXPECT_EQ(numberAt(turn, "bull"), 1);
    EXPECT_GT(numberAt(turn, "wt1"), numberAt(turn, "wt2"));
    x.push_back(x.back() + 8);
    const JsonObject after = evaluate("indicator.wavetrend", seriesInputs(x));
    EXPECT_EQ(numberAt(after, "crossOver"), 0) << "the cross is one bar";
    EXPECT_EQ(numberAt(after, "bull"), 1) << "bull holds on every bar above";
}

TEST(BandIndicators, WorkedValues)
{
    // Bollinger of 1 and 3 has mean 2 and a population deviation of 1, so the bands are 2 +/- 2.
    // Pivot points use high 5, low 1 and close 3: pp is 9 / 3 = 3, r1 is 2 x 3 - 1 = 5 and r2 is 3
    // + 4 = 7. In the CHOP map both bars have a true range of 3, sum 6, over a total height of 13
    // - 9 = 4. The close-only ADX compares a rise of 2 with a fall of 1: (2 - 1) / (2 + 1).
    run({
        {"nothing connected: highest", "indicator.highest", "", "", {{"value", 102}}},
        {"nothing connected: Fibonacci middle", "indicator.fibonacci", "", "", {{"level500", 101}}},
        {"nothing connected: Bollinger middle", "indicator.bb", "", "", {{"middle.value", 101}}},
        {"Bollinger of a flat series", "indicator.bb", R"({"series": [5, 5, 5]})", "",
         {{"upper.value", 5}, {"middle.value", 5}, {"lower.value", 5}}},
        {"Bollinger width is two deviations", "indicator.bb", R"({"series": [1, 3]})", "",
         {{"upper.value", 4}, {"lower.value", 0}}},
        {"Donchian", "indicator.donchian", R"({"series": [3, 1, 2]})", R"({"period": 2})",
         {{"upper.value", 2}, {"middle.value", 1.5}, {"lower.value", 1}}},
        {"Keltner", "indicator.keltner", R"({"series": [10, 12]})", R"({"emaPeriod": 3, "atrPeriod": 2})",
         {{"upper.value", 15}, {"middle.value", 11}, {"lower.value", 7}}},
        {"lowest", "indicator.lowest", R"({"series": [1, 5, 3]})", R"({"period": 2})", {{"value", 3}}},
        {"Fibonacci levels from the low", "indicator.fibonacci", R"({"series": [0, 10]})", "",
         {{"level0", 0}, {"level236", 2.36}, {"level382", 3.82}, {"level618", 6.18}, {"level786", 7.86}, {"level100", 10}}},
        {"pivot points", "indicator.pivot_points", R"({"series": [1, 5, 3]})", "",
         {{"pp", 3}, {"r1", 5}, {"r2", 7}, {"r3", 9}, {"s1", 1}, {"s2", -1}, {"s3", -3}}},
        {"pivot points of one price", "indicator.pivot_points", R"({"series": [4, 4]})", "",
         {{"pp", 4}, {"r1", 4}, {"r2", 4}, {"r3", 4}, {"s1", 4}, {"s2", 4}, {"s3", 4}}},
        {"Ichimoku lagging at or past the length", "indicator.ichimoku", R"({"series": [7, 8, 9]})",
         R"({"displacement": 5})", {{"lagging", 7}, {"conversion", 8}, {"base", 8}, {"spanA", 8}, {"spanB", 8}}},
        {"Ichimoku lagging", "indicator.ichimoku", R"({"series": [7, 8, 9]})", R"({"displacement": 1})",
         {{"lagging", 8}}},
        {"ATR reads the series only", "indicator.atr", R"({"series": [10, 12, 11], "high": [50, 60, 70]})", "",
         {{"value", 1.5}}},
        {"CHOP of a range without height", "indicator.chop",
         R"({"close": [5, 5, 5], "high": [5, 5, 5], "low": [5, 5, 5]})", "", {{"value", 100}}},
        {"CHOP from a candle map on series", "indicator.chop",
         R"({"series": {"close": [10, 11], "high": [12, 13], "low": [9, 10]}})", "",
         {{"value", 100 * std::log10(6.0 / 4) / std::log10(2.0)}}},
        {"ADX of a steady rise", "indicator.adx",
         R"({"series": {"close": [1, 2, 3, 4, 5], "high": [1.5, 2.5, 3.5, 4.5, 5.5], "low": [0.5, 1.5, 2.5, 3.5, 4.5]}})",
         R"({"period": 2})", {{"value", 100}}},
        {"ADX with three bars uses the close-only form", "indicator.adx",
         R"({"close": [1, 3, 2], "high": [2, 4, 3], "low": [0, 2, 1]})", "", {{"value", 100.0 / 3}}},
    });
}

TEST(StatefulIndicators, WorkedValues)
{
    // These rows show the first evaluation, when nothing is stored yet. The stochastic window is
    // 2, 3, 4 with the close on top, hence 100, and a window without height gives 50 rather than a
    // division by zero. SAR starts at the first close and takes its trend from the first move. OBV
    // gets no volumes here: a flat step adds 0, a tiny rise a full 1, and a fall of 2 takes away
    // 2.
    run({
        {"first stochastic: k and d are the raw value", "indicator.stoch", R"({"series": [1, 2, 3, 4]})",
         R"({"period": 3})", {{"k", 100}, {"d", 100}}},
        {"flat stochastic window", "indicator.stoch", R"({"series": [2, 2, 2]})", "", {{"k", 50}, {"d", 50}}},
        {"first stochastic RSI: one RSI value is a flat window", "indicator.stoch_rsi", R"({"series": [1, 2, 3]})", "",
         {{"k", 50}, {"d", 50}}},
        {"SAR from nothing on a rising close", "indicator.parabolic_sar", R"({"series": [10, 11]})", "",
         {{"value", 10}, {"trend", 1}}},
        {"SAR from nothing on a falling close", "indicator.parabolic_sar", R"({"series": [11, 10]})", "",
         {{"value", 11}, {"trend", -1}}},
        {"supertrend of one value", "indicator.supertrend", R"({"series": [10]})", "",
         {{"value.value", 10}, {"trend.value", 1}}},
        {"supertrend turns down", "indicator.supertrend", R"({"series": [10, 12, 11, 7]})",
         R"({"period": 2, "multiplier": 1})", {{"value.value", 9.5}, {"trend.value", -1}}},
        {"OBV on a flat step", "indicator.obv", R"({"series": [3, 3]})", "", {{"value", 0}}},
        {"OBV on a tiny rise counts one", "indicator.obv", R"({"series": [3, 3.000000001]})", "", {{"value", 1}}},
        {"OBV on a fall counts its size", "indicator.obv", R"({"series": [3, 1]})", "", {{"value", -2}}},
    });
    BlueprintRuntimeState state;
    const JsonObject st = evaluate("indicator.supertrend", objectOf(R"({"series": [10, 12, 11, 7]})"),
                                   R"({"period": 2, "multiplier": 1})", &state);
    // The lower band is 12 - 2 = 10 on the second bar and does not drop to 11 - 1.5 = 9.5 on the
    // third. The close of 7 falls through it, the trend flips, and the value switches to the upper
    // band: the last two steps 1 and 4 average 2.5, and 7 + 2.5 is 9.5.
    EXPECT_EQ(seriesAt(st, "value"), (std::vector<double>{10, 10, 10, 9.5}));
    EXPECT_EQ(seriesAt(st, "trend"), (std::vector<double>{1, 1, 1, -1}));
    EXPECT_EQ(state.value(QStringLiteral("indicator.supertrend.trend.n1")).to_number<double>(), -1);
    EXPECT_EQ(state.value(QStringLiteral("indicator.supertrend.upper.n1")).to_number<double>(), 9.5);
    // The band that was broken is stored as it stood at 10, not as the 4.5 that 7 - 2.5 would
    // give.
    EXPECT_EQ(state.value(QStringLiteral("indicator.supertrend.lower.n1")).to_number<double>(), 10);
}

TEST(StatefulIndicators, StochasticAndSarStepFromTheirStoredState)
{
    BlueprintRuntimeState state;
    // The result is ignored; this call is here to leave the first raw value, 100, in the state for
    // the next one.
    evaluate("indicator.stoch", objectOf(R"({"series": [1, 2, 3, 4]})"), R"({"period": 3})", &state);
    // The window is now 3, 4, 2 with the close at its low, so the raw value is 0.
    const JsonObject second = evaluate("indicator.stoch", objectOf(R"({"series": [1, 2, 3, 4, 2]})"), R"({"period": 3})", &state);
    EXPECT_DOUBLE_EQ(numberAt(second, "k"), 50);  // mean of the raw values 100 and 0
    EXPECT_DOUBLE_EQ(numberAt(second, "d"), 75);  // mean of K 100 and 50

    // Each row gives the stored sar, extreme point, acceleration and trend, then the closes, then
    // the expected value, trend and acceleration. The SAR first moves by af x (ep - sar) and only
    // then meets the close. In the first row it moves to 10 + 0.02 x 2 = 10.04; 9.9 is below, so
    // the value jumps to the old extreme 12 and af returns to 0.02. In the third it reaches 1 +
    // 0.19 x 1 = 1.19, and the new high would make af 0.21, which the cap cuts to 0.2.
    const struct { const char* what; double sar, ep, af; int trend; const char* series; double value, newTrend, newAf; } sar[] = {
        {"a close below the SAR reverses", 10, 12, 0.02, 1, "[11, 9.9]", 12, -1, 0.02},
        {"a close at the SAR keeps the trend", 10, 10, 0.02, 1, "[11, 10]", 10, 1, 0.02},
        {"a new extreme raises af up to its cap", 1, 2, 0.19, 1, "[2, 3]", 1.19, 1, 0.2},
        {"a short reverses above the SAR", 12, 10, 0.1, -1, "[11, 12]", 10, 1, 0.02},
        {"an af above the cap is lowered at the next extreme", 12, 11, 0.5, -1, "[11.5, 10.9]", 11.5, -1, 0.2},
    };
    for (const auto& t : sar) {
        // A new state for each row, otherwise the step of one row would be the starting point of
        // the next.
        BlueprintRuntimeState s;
        // All four values must be in place before evaluate(), which then continues from them
        // instead of starting at the first close. The stored names begin with indicator.psar
        // although the schema id is indicator.parabolic_sar.
        s.set(QStringLiteral("indicator.psar.sar.n1"), t.sar);
        s.set(QStringLiteral("indicator.psar.ep.n1"), t.ep);
        s.set(QStringLiteral("indicator.psar.af.n1"), t.af);
        s.set(QStringLiteral("indicator.psar.trend.n1"), t.trend);
        const JsonObject out = evaluate("indicator.parabolic_sar", objectOf(std::string(R"({"series": )") + t.series + "}"),
                                        R"({"afMax": 0.2})", &s);
        EXPECT_NEAR(numberAt(out, "value"), t.value, 1e-12) << t.what;
        EXPECT_EQ(numberAt(out, "trend"), t.newTrend) << t.what;
        EXPECT_NEAR(s.value(QStringLiteral("indicator.psar.af.n1")).to_number<double>(), t.newAf, 1e-12) << t.what;
    }
}

// Live passes come every few seconds; a bar closes once. Each bar evaluated three times, keyed by
// the candles' time, must end where a replay evaluating each bar once ends.
TEST(StatefulIndicators, AdvanceOncePerClosedBar)
{
    const std::vector<double> closes{10, 11, 10.5, 12, 11.2, 11.9, 13, 12.1, 12.5, 11, 11.4, 12.8};
    for (const char* id : {"indicator.stoch", "indicator.stoch_rsi", "indicator.parabolic_sar", "indicator.obv"}) {
        // Three histories of the same bars: replay knows its bar from backtest.index, live from
        // the candle times, and unkeyed has neither.
        BlueprintRuntimeState replay, live, unkeyed;
        JsonObject once, polled, plain;
        for (std::size_t bar = 0; bar < closes.size(); ++bar) {
            JsonArray c, t;
            // Each round hands over all bars up to the current one, so the series grows by one
            // close at a time, as it would in a running market.
            for (std::size_t i = 0; i <= bar; ++i) {
                c.emplace_back(closes[i]);
                // One minute apart; the last time in the list is what tells the live state that a
                // new bar has come.
                t.emplace_back(std::int64_t(1'700'000'000'000 + 60'000 * std::int64_t(i)));
            }
            // Must change before the evaluation of each bar, since with plain closes this index is
            // the only sign of a new bar.
            replay.set(QStringLiteral("backtest.index"), std::int64_t(bar));
            once = evaluate(id, JsonObject{{"series", c}}, R"({"period": 5})", &replay);
            // The last candle time is the same in all three passes, so only the first may move the
            // stored state and the other two must repeat its result.
            for (int pass = 0; pass < 3; ++pass)
                polled = evaluate(id, JsonObject{{"series", JsonObject{{"close", c}, {"time", t}}}}, R"({"period": 5})", &live);
            for (int pass = 0; pass < 2; ++pass)
                plain = evaluate(id, JsonObject{{"series", c}}, R"({"period": 5})", &unkeyed);
        }
        // Only the outputs after the last bar are compared. An extra step taken on an earlier bar
        // would still show, because the stored values carry it forward.
        for (const auto& [key, value] : once)
            EXPECT_NEAR(numberAt(polled, std::string(key)), value.to_number<double>(), 1e-12) << id << " " << std::string(key);
        for (const char* list : {"indicator.stoch.k.n1", "indicator.stochrsi.source.n1", "indicator.stochrsi.d.n1"})
            if (replay.contains(QString::fromLatin1(list))) {
                // The stored lists must match exactly, not just the outputs, as a duplicated entry
                // could stay hidden in a mean. Lists that the indicator at hand does not keep are
                // skipped by the check above.
                EXPECT_EQ(live.value(QString::fromLatin1(list)), replay.value(QString::fromLatin1(list))) << list;
            }
        // Without a bar to key on, every evaluation is a step.
        bool differs = false;
        // One diverging output is enough. This also proves that the closes tell repeated steps
        // apart, without which the comparison of live and replay would mean little.
        for (const auto& [key, value] : once)
            differs = differs || std::abs(numberAt(plain, std::string(key)) - value.to_number<double>()) > 1e-9;
        EXPECT_TRUE(differs) << id;
    }

    // The candles of the pass's own symbol and interval key a plain close series too.
    BlueprintRuntimeState state;
    // Symbol and interval together name the candles to look up, here market.ohlcv.BTCUSDT.1m, so
    // they must agree with the key set in the loop.
    state.set(QStringLiteral("context.symbol"), "BTCUSDT");
    state.set(QStringLiteral("context.interval"), "1m");
    for (int bar = 0; bar < 2; ++bar) {
        // Only the last time differs between the two rounds, 120000 and then 120001; the closes
        // stay the same. That alone has to count as a new bar.
        state.set(QStringLiteral("market.ohlcv.BTCUSDT.1m"),
                  JsonObject{{"close", JsonArray{1.0, 2.0}}, {"time", JsonArray{std::int64_t(60'000), std::int64_t(120'000 + bar)}}});
        // The rise from 1 to 2 adds 1 per bar, so the value is 1 through all passes of the first
        // round and 2 through those of the second. Without the key it would climb to 6.
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_EQ(numberAt(evaluate("indicator.obv", seriesInputs({1, 2}), "", &state), "value"), bar + 1.0) << bar;
    }
}

TEST(BarQualityIndicator, ScoresTheLastBar)
{
    // Twenty bars of range 1, then a bull bar: open 9.6, high 10.6, low 9.5, close 10.5.
    auto bars = [](double o, double h, double l, double c, const std::string& volume) {
        std::string open = "[", high = "[", low = "[", close = "[";
        // The history bars all have open and close at 10, high 10.5 and low 9.5. Each entry ends
        // with a comma because the scored bar is appended last and closes the array.
        for (int i = 0; i < 20; ++i) {
            open += "10,", high += "10.5,", low += "9.5,", close += "10,";
        }
        // Seventeen significant digits bring a double back unchanged from its text, which keeps
        // the 1e-9 comparisons meaningful.
        auto num = [](double v) { return QString::number(v, 'g', 17).toStdString(); };
        open += num(o) + "]", high += num(h) + "]", low += num(l) + "]", close += num(c) + "]";
        // Without volume text the key is left out altogether instead of being sent as an empty
        // array.
        return R"({"open": )" + open + R"(, "high": )" + high + R"(, "low": )" + low + R"(, "close": )" + close
               + (volume.empty() ? std::string() : R"(, "volume": )" + volume) + "}";
    };
    std::string volume = "[";
    for (int i = 0; i < 20; ++i)
        volume += "100,";
    // The mean that relativeVolume divides by covers the twenty earlier bars only: 300 / 100 is 3,
    // whereas counting the last bar in would give about 2.74.
    volume += "300]";
    const double range = 10.6 - 9.5;
    // The upper wick takes 0.1 of the range of 1.1, about 0.091. The stretch shared with the bar
    // before, 9.5 to 10.5, takes about 0.909 of it.
    const double k = (10.6 - 10.5) / range, overlap = (10.5 - 9.5) / range;
    // The weights add up to 90 and this bar earns about 80.91 of them.
    const double parts = 30 + 25 + 15 * (1 - k / 0.3) + 15 + 5 * (1 - overlap);
    // Volume is worth another 10 points. When it is missing or switched off the score is scaled to
    // the remaining 90, giving 89.9; with full volume points it is 90.91 of 100.
    const double noVolume = 100 * parts / 90, withVolume = 100 * (parts + 10) / 100;
    // The scores come out with two decimals while the ratios keep full precision, so only the
    // expected scores go through this.
    auto round2 = [](double x) { return std::round(x * 100) / 100; };
    // The mode " Rejection " is accepted despite its spaces and capital letter: quality then
    // follows the rejection score, which is 0 for this bar, instead of the trend score. In the
    // invalid row the high of 10.4 lies under the close of 10.5.
    run({
        {"a bull trend bar", "indicator.bar_quality", bars(9.6, 10.6, 9.5, 10.5, ""), "",
         {{"trendScore", round2(noVolume)}, {"qualityScore", round2(noVolume)}, {"rejectionScore", 0},
          {"direction", 1}, {"bodyRatio", 0.9 / range}, {"closeLocation", 1.0 / range}, {"overlapRatio", overlap},
          {"relativeVolume", 0}, {"trendBar", 1}, {"rejectionBar", 0}, {"highQuality", 1}, {"bullishQuality", 1},
          {"ready", 1}}},
        {"with volume three times its mean", "indicator.bar_quality", bars(9.6, 10.6, 9.5, 10.5, volume), "",
         {{"trendScore", round2(withVolume)}, {"relativeVolume", 3}}},
        {"volume switched off", "indicator.bar_quality", bars(9.6, 10.6, 9.5, 10.5, volume), R"({"useVolume": false})",
         {{"trendScore", round2(noVolume)}, {"relativeVolume", 0}}},
        {"the rejection model on a bar without a dominant wick", "indicator.bar_quality",
         bars(9.6, 10.6, 9.5, 10.5, ""), R"({"barQualityMode": " Rejection "})",
         {{"qualityScore", 0}, {"direction", 0}, {"highQuality", 0}}},
        {"a doji with equal wicks", "indicator.bar_quality", bars(10, 10.5, 9.5, 10, ""), "",
         {{"trendScore", 0}, {"rejectionScore", 0}, {"indecision", 1}, {"direction", 0}}},
        {"a high below its close invalidates", "indicator.bar_quality", bars(9.6, 10.4, 9.5, 10.5, ""), "",
         {{"ready", 0}, {"qualityScore", 0}}},
        {"one bar is not enough", "indicator.bar_quality", R"({"open": [1], "high": [2], "low": [0], "close": [1.5]})", "",
         {{"ready", 0}}},
    });
    EXPECT_EQ(evaluate("indicator.bar_quality", objectOf(bars(9.6, 10.6, 9.5, 10.5, "")))["state"], "strongBullTrend");
    EXPECT_EQ(evaluate("indicator.bar_quality", objectOf(bars(10, 10.5, 9.5, 10, "")))["state"], "indecision");
    EXPECT_EQ(evaluate("indicator.bar_quality", {})["state"], "invalid");
    // A hammer: a long lower wick under the previous low and a close near the high.
    const JsonObject hammer = evaluate("indicator.bar_quality", objectOf(bars(10.25, 10.5, 9.0, 10.45, "")));
    // The lower wick runs from 10.25 to 9.0, 1.25 of a range of 1.5, and the low passes the
    // earlier 9.5. The body is only 0.2, which is why the same bar is no trend bar.
    EXPECT_EQ(hammer.at("state"), "bullRejection");
    EXPECT_EQ(numberAt(hammer, "rejectionBar"), 1);
    EXPECT_EQ(numberAt(hammer, "trendBar"), 0);
    EXPECT_EQ(numberAt(hammer, "direction"), 1);
}

TEST(PriceActionStructureIndicator, ReplaysSwingsAndBreaks)
{
    // The flags list the outputs that must be 1 on the last bar. With swingLength 1 a swing is
    // known one bar after it forms: in 1, 3, 2, 4 the high 3 is known at the third bar and the low
    // 2 at the fourth, where the close of 4 also breaks 3. One bar later the flags are empty
    // although trend and swings remain. A swing not yet found reads 0.
    const struct { const char* what; std::string inputs; const char* params; int trend; double high, low; std::vector<const char*> flags; } cases[] = {
        {"too few bars", R"({"series": [1, 3, 2]})", "", 0, 0, 0, {}},
        {"no bars", R"({"series": "none"})", "", 0, 0, 0, {}},
        {"first break from no trend is a BOS", R"({"series": [1, 3, 2, 4]})", R"({"swingLength": 1})", 1, 3, 2,
         {"higherLow", "bullishBos"}},
        {"a broken swing is broken once", R"({"series": [1, 3, 2, 4, 5]})", R"({"swingLength": 1})", 1, 3, 2, {}},
        {"a break against the trend is a CHOCH", R"({"series": [1, 3, 2, 4, 5, 1]})", R"({"swingLength": 1})", -1, 5, 2,
         {"higherHigh", "bearishChoch"}},
        {"the earlier of two equal highs is the swing", R"({"series": [1, 3, 3, 1]})", R"({"swingLength": 1})", 0, 3, 0, {}},
        {"a close at the swing high does not break it", R"({"series": [1, 3, 2, 3]})", R"({"swingLength": 1})", 0, 3, 2,
         {"higherLow"}},
        {"a high piercing the swing breaks it without close confirmation",
         closeOpen("[1, 3, 2, 2.5]", "[1, 3, 2, 2.5]").insert(1, R"("high": [1, 3, 2, 3.5], )"),
         R"({"swingLength": 1, "confirmByClose": false})", 1, 3, 2, {"higherLow", "bullishBos"}},
        {"the same bar with close confirmation", closeOpen("[1, 3, 2, 2.5]", "[1, 3, 2, 2.5]").insert(1, R"("high": [1, 3, 2, 3.5], )"),
         R"({"swingLength": 1})", 0, 3, 2, {"higherLow"}},
    };
    const char* names[] = {"higherHigh", "higherLow", "lowerHigh", "lowerLow", "bullishBos", "bearishBos", "bullishChoch", "bearishChoch"};
    for (const auto& t : cases) {
        const JsonObject out = evaluate("indicator.price_action_structure", objectOf(t.inputs), t.params);
        EXPECT_EQ(numberAt(out, "trend"), t.trend) << t.what;
        EXPECT_EQ(numberAt(out, "swingHigh"), t.high) << t.what;
        EXPECT_EQ(numberAt(out, "swingLow"), t.low) << t.what;
        for (const char* name : names) {
            // Compares the text, since two const char pointers to equal words need not be equal.
            // Names missing from the row's flags are checked too and must be 0.
            const bool expected = std::find_if(t.flags.begin(), t.flags.end(), [&](const char* f) { return std::string(f) == name; }) != t.flags.end();
            EXPECT_EQ(numberAt(out, name), expected ? 1 : 0) << t.what << ": " << name;
        }
    }
    // Swing high 3 and swing low 1 both broken by a bar with close equal to open: bullish only.
    const JsonObject both = evaluate("indicator.price_action_structure",
                                     objectOf(R"({"close": [2, 3, 2, 1, 2, 2], "open": [2, 3, 2, 1, 2, 2],
                                                  "high": [2, 3, 2, 1.5, 2, 4], "low": [2, 3, 2, 1, 2, 0.5]})"),
                                     R"({"swingLength": 1, "confirmByClose": false})");
    // The last bar's high of 4 passes 3 and its low of 0.5 passes 1; both count because
    // confirmByClose is off, and the close of 2 would break neither.
    EXPECT_EQ(numberAt(both, "bullishBos"), 1);
    EXPECT_EQ(numberAt(both, "bearishBos"), 0);
}

TEST(CandleStreakAndAtrMedianIndicators, WorkedValues)
{
    // The move is the sum of the bodies in the run: 1 + 1 + 1 = 3 over an ATR of 2 / 3 gives 4.5,
    // and two bodies of 1 give 2 where the ATR is 0. minBodyPct is a fraction, so 0.01 means 1 %
    // and a body of 0.5 near 100 stays neutral. Series of different lengths are paired from the
    // front. In the even window the ATR values are 0.5, 1.25, 2.125 and 3.0625, and the median
    // averages the middle two.
    run({
        {"three bull candles", "indicator.candle_streak", closeOpen("[10, 11, 12]", "[9, 10, 11]"), "",
         {{"bullStreak", 3}, {"bearStreak", 0}, {"direction", 1}, {"bullMoveAtr", 3 / (2.0 / 3)}, {"bodyAtr", 1.5}}},
        {"a flat last candle ends every streak", "indicator.candle_streak", closeOpen("[10, 11, 12]", "[9, 10, 12]"), "",
         {{"bullStreak", 0}, {"bearStreak", 0}, {"direction", 0}}},
        {"a bear run stops at a bull candle", "indicator.candle_streak", closeOpen("[10, 9, 8]", "[9, 10, 9]"), "",
         {{"bearStreak", 2}, {"bullStreak", 0}, {"direction", -1}}},
        {"a body under the threshold is neutral", "indicator.candle_streak", closeOpen("[100]", "[99.5]"),
         R"({"minBodyPct": 0.01})", {{"bullStreak", 0}, {"direction", 0}}},
        {"a zero ATR divides by one", "indicator.candle_streak", closeOpen("[10, 10]", "[9, 9]"), "",
         {{"bullStreak", 2}, {"bullMoveAtr", 2}, {"bodyAtr", 1}}},
        {"the streak ends at the shorter series", "indicator.candle_streak", closeOpen("[10, 11]", "[9, 10, 11, 12, 20]"), "",
         {{"bullStreak", 2}}},
        {"no candles", "indicator.candle_streak", "", "", {{"bullStreak", 0}, {"bodyAtr", 0}, {"direction", 0}}},
        {"ATR median with nothing connected", "indicator.atr_median", "", "", {{"atr", 2.0 / 3}, {"median", 2.0 / 3}}},
        {"ATR median of an even window", "indicator.atr_median", R"({"close": [1, 2, 4, 7, 11]})",
         R"({"atrPeriod": 2, "medianPeriod": 5})", {{"atr", 3.0625}, {"median", (1.25 + 2.125) / 2}}},
    });
}

TEST(VolumeIndicators, WorkedValues)
{
    // Twenty equal volumes, as many as the default period. The average leaves out the current bar,
    // so one more would be needed.
    std::string twenty = "[";
    for (int i = 0; i < 20; ++i)
        twenty += i ? ",5" : "5";
    twenty += "]";
    // In 1, 1, 2 the average is that of the two earlier volumes, and a ratio of exactly 2 already
    // counts as a spike. Compression compares 5, the mean of the last single bar, with the average
    // of 10. For MFI, rising to falling flow is 22 / 20 = 1.1, which gives 100 - 100 / 2.1, about
    // 52.38; without falling flow it is 100, even when the series is flat.
    run({
        {"exactly period volumes have no average", "indicator.volume", R"({"series": )" + twenty + "}", "",
         {{"value", 5}, {"average", 0}, {"relative", 0}, {"spike", 0}}},
        {"twice the average is a spike", "indicator.volume", R"({"series": [1, 1, 2]})", R"({"period": 2})",
         {{"average", 1}, {"relative", 2}, {"spike", 1}}},
        {"a negative volume counts as none", "indicator.volume", R"({"series": [1, 1, -5]})", R"({"period": 2})",
         {{"value", 0}, {"relative", 0}}},
        {"compression includes the current bar", "indicator.volume", R"({"series": [10, 10, 5]})",
         R"({"period": 2, "compressionPeriod": 1})", {{"compression", 1}}},
        {"no compression without history", "indicator.volume", R"({"series": [10, 5]})",
         R"({"period": 2, "compressionPeriod": 1})", {{"compression", 0}}},
        {"no volumes", "indicator.volume", R"({"series": []})", "", {{"value", 0}, {"average", 0}, {"spike", 0}}},
        {"MFI of a rising series", "indicator.mfi", R"({"series": [1, 2, 3]})", "", {{"value", 100}}},
        {"MFI of a flat series", "indicator.mfi", R"({"series": [2, 2]})", "", {{"value", 100}}},
        {"MFI of one value", "indicator.mfi", R"({"series": [2]})", "", {{"value", 50}}},
        {"MFI", "indicator.mfi", R"({"series": [10, 11, 10]})", "", {{"value", 100 - 100 / (22.0 / 20 + 1)}}},
        {"CMF of a flat window", "indicator.cmf", R"({"series": [3, 3, 3]})", "", {{"value", 0}}},
        {"CMF", "indicator.cmf", R"({"series": [1, 2, 3]})", "", {{"value", 0.5}}},
        {"CMF of one value", "indicator.cmf", R"({"series": [3]})", "", {{"value", 0}}},
    });
}
