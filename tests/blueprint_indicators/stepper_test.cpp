#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "blueprint_core/services/indicators/indicator_stepper.h"
#include "blueprint_indicators/indicator_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Candles swinging around 100 with a flat stretch (ties, zero ranges), a repeated close every few
// bars and a gap down, so the highs, lows, trends and ratios all turn over many times.
std::vector<IndicatorBar> longCandles(std::size_t n)
{
    std::vector<IndicatorBar> bars;
    double prev = 100;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i);
        double close = 100 + 7 * std::sin(t / 23.0) + 2 * std::sin(t * 1.3) + 0.01 * t;
        if (i >= 300 && i < 340)
            close = 104.5;  // flat
        else if (i % 7 == 3)
            close = prev;  // unchanged close
        if (i >= 700)
            close -= 15;  // gap down
        const double high = std::max(prev, close) + (i >= 300 && i < 340 ? 0 : 0.25 + 0.2 * std::abs(std::sin(t)));
        const double low = std::min(prev, close) - (i >= 300 && i < 340 ? 0 : 0.25 + 0.2 * std::abs(std::cos(t)));
        bars.push_back({prev, high, low, close, 100 + 60 * std::sin(t / 5.0) + (i % 11 == 0 ? 400 : 0)});
        prev = close;
    }
    return bars;
}

bool readsCandles(const std::string& id)
{
    for (const char* c : {"indicator.atr_median", "indicator.bar_quality", "indicator.candle_streak", "indicator.adx",
                          "indicator.chop", "indicator.price_action_structure"})
        if (id == c)
            return true;
    return false;
}

struct Case
{
    const char* schemaId;
    const char* params;
    std::size_t window;  // 0: every bar so far
    std::size_t bars;
    std::size_t noNumberAt = 0;  // a bar whose close is no number (0: none)
};

// Steps one indicator over the candles and compares every output with the registry's evaluator
// fed as a backtest feeds it: the window's closes (volumes for the volume node) or candles, the
// runtime state carried from bar to bar.
void expectStepsMatchEvaluator(const Case& c, const std::vector<IndicatorBar>& bars)
{
    SCOPED_TRACE(std::string(c.schemaId) + " " + c.params + " window " + std::to_string(c.window));
    const std::string id = c.schemaId;
    const JsonObject params = objectOf(c.params);
    const auto stepper = BlueprintIndicatorStepper::create(QString::fromLatin1(c.schemaId), params, c.window);
    ASSERT_TRUE(stepper);
    BlueprintRuntimeState state;
    JsonArray open, high, low, close, volume;
    for (std::size_t bar = 0; bar < bars.size(); ++bar) {
        const IndicatorBar& b = bars[bar];
        for (auto [list, v] : {std::pair{&open, b.open}, {&high, b.high}, {&low, b.low}, {&close, b.close}, {&volume, b.volume}}) {
            list->emplace_back(v);
            if (c.window && list->size() > c.window)
                list->erase(list->begin());
        }
        JsonObject inputs;
        if (id == "indicator.volume") {
            inputs["series"] = volume;
            stepper->step(b.volume);
        } else if (!readsCandles(id)) {
            inputs["series"] = close;
            stepper->step(b.close);
        } else {
            JsonObject map{{"open", open}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume}};
            inputs = map;
            inputs["series"] = map;
            stepper->step(b);
        }
        state.set(QStringLiteral("backtest.index"), std::int64_t(bar));
        const JsonObject want = evaluate(c.schemaId, inputs, c.params, &state);
        ASSERT_FALSE(stepper->outputNames().empty());
        for (std::size_t k = 0; k < stepper->outputNames().size(); ++k) {
            const std::string& name = stepper->outputNames()[k];
            const Json* port = want.if_contains(name);
            ASSERT_TRUE(port) << name;
            const double expected = numberAt(want, port->is_object() ? name + ".value" : name);
            const double actual = stepper->values()[k];
            if (std::isnan(expected)) {
                ASSERT_TRUE(std::isnan(actual)) << name << " at bar " << bar;
                continue;
            }
            ASSERT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::abs(expected))) << name << " at bar " << bar;
        }
        // Every number or bool the evaluator gives is stepped too.
        for (const auto& [key, v] : want) {
            if (v.is_number() || v.is_bool() || (v.is_object() && v.get_object().contains("value"))) {
                ASSERT_GE(stepper->indexOf(std::string(key)), 0) << std::string(key);
            }
        }
    }
}

void expectStepsMatchEvaluator(const Case& c)
{
    std::vector<IndicatorBar> bars = longCandles(c.bars);
    if (c.noNumberAt)
        bars[c.noNumberAt].close = std::nan("");
    expectStepsMatchEvaluator(c, bars);
}

// A random walk whose ranges, bodies and volumes vary widely, with a stretch of bars that do not move at all
// (true ranges and moves of exactly 0) and two gaps of a hundred millionfold, out and back.
std::vector<IndicatorBar> edgeCandles(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<IndicatorBar> bars;
    double prev = 50;
    for (std::size_t i = 0; i < n; ++i) {
        double close = prev * (1 + 0.03 * (u(rng) - 0.5));
        if (i == n / 3)
            close *= 1e8;
        if (i == n / 3 + 60)
            close /= 1e8;
        const bool flat = i >= n / 2 && i < n / 2 + 45;
        if (flat)
            close = prev;
        const double reach = flat ? 0 : prev * 0.01 * u(rng) * u(rng);
        bars.push_back({prev, std::max(prev, close) + reach, std::min(prev, close) - reach * u(rng), close,
                        flat ? 0 : 1000 * u(rng)});
        prev = close;
    }
    return bars;
}

} // namespace

// The candle readers whose state spans the window, over candles a sine does not give: random moves, gaps, bars
// that do not move, a high, a low or a close that is no number (or infinite) while in the window and after, a volume
// a trillion times the others just before the bars that do not move (and trade nothing), and windows around and below
// the periods.
TEST(IndicatorStepper, CandleReadersStepAlikeOverRandomAndEdgeCandles)
{
    struct Edge
    {
        const char* field;  // "" for none
        std::size_t at;
        double value;
    };
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const Edge edges[] = {{"", 0, 0}, {"high", 130, nan}, {"low", 210, nan}, {"close", 90, nan}, {"high", 160, inf},
                          {"low", 50, -inf}, {"volume", 205, 1e15}};
    struct Shape
    {
        const char* id;
        const char* params;
        std::size_t window;
    };
    const Shape shapes[] = {
        {"indicator.adx", "", 200}, {"indicator.adx", "", 0}, {"indicator.adx", "", 29}, {"indicator.adx", "", 28},
        {"indicator.adx", "", 15}, {"indicator.adx", "", 14}, {"indicator.adx", "", 3}, {"indicator.adx", "", 1},
        {"indicator.adx", R"({"period":2})", 60}, {"indicator.adx", R"({"period":2})", 3},
        {"indicator.adx", R"({"period":50})", 40}, {"indicator.adx", R"({"period":40})", 100},
        {"indicator.adx", R"({"period":300})", 120},
        {"indicator.bar_quality", "", 200}, {"indicator.bar_quality", "", 0}, {"indicator.bar_quality", "", 15},
        {"indicator.bar_quality", "", 14}, {"indicator.bar_quality", "", 2},
        {"indicator.bar_quality", R"({"atrPeriod":2,"rangeLookback":2,"useVolume":true,"volumeLookback":2})", 60},
        {"indicator.bar_quality", R"({"atrPeriod":50,"rangeLookback":5,"useVolume":true,"volumeLookback":7})", 40},
        {"indicator.bar_quality", R"({"rangeLookback":300,"useVolume":true,"volumeLookback":300})", 120},
    };
    for (const Edge& e : edges) {
        for (const Shape& shape : shapes) {
            std::vector<IndicatorBar> bars = edgeCandles(420, unsigned(e.at + shape.window));
            if (*e.field) {
                IndicatorBar& b = bars[e.at];
                const std::string_view f = e.field;
                (f == "high" ? b.high : f == "low" ? b.low : f == "volume" ? b.volume : b.close) = e.value;
            }
            SCOPED_TRACE(std::string(e.field) + " at " + std::to_string(e.at));
            expectStepsMatchEvaluator({shape.id, shape.params, shape.window, bars.size()}, bars);
        }
    }
}

TEST(IndicatorStepper, EveryIndicatorStepsToTheEvaluatorsValuesOverALongSlidingWindow)
{
    for (const auto& [id, evaluator] : BlueprintIndicatorRegistry::evaluators()) {
        const std::string schema = id.toStdString();
        expectStepsMatchEvaluator({schema.c_str(), "", 200, 1500});
        // A window shorter than several default periods (Fibonacci 100, Ichimoku 52, ...).
        expectStepsMatchEvaluator({schema.c_str(), "", 40, 400});
        // Every bar so far, as a replay that hands the whole history over.
        expectStepsMatchEvaluator({schema.c_str(), "", 0, 400});
    }
}

TEST(IndicatorStepper, ParamsBeyondTheWindowStepAlike)
{
    const Case cases[] = {
        {"indicator.ema", R"({"period":300})", 200, 900},
        {"indicator.ema", R"({"period":2})", 20, 300},
        {"indicator.macd", R"({"fastPeriod":5,"slowPeriod":40,"signalPeriod":15})", 60, 600},
        {"indicator.keltner", R"({"emaPeriod":100,"atrPeriod":50,"multiplier":1.5})", 70, 500},
        {"indicator.smoothed_momentum", R"({"period":60,"smooth":10})", 40, 200},
        {"indicator.smoothed_momentum", R"({"period":30,"smooth":25})", 80, 600},
        {"indicator.stoch_rsi", R"({"period":5,"smoothK":1,"smoothD":7})", 30, 500},
        {"indicator.ichimoku", R"({"conversionPeriod":3,"basePeriod":90,"spanBPeriod":120,"displacement":60})", 100, 500},
        {"indicator.fibonacci", R"({"period":5})", 0, 300},
        {"indicator.aroon", R"({"period":60})", 50, 400},
        {"indicator.highest", R"({"period":1})", 20, 100},
        {"indicator.volume", R"({"period":5,"compressionPeriod":8})", 10, 300},
        {"indicator.parabolic_sar", R"({"afStart":0.1,"afStep":0.05,"afMax":0.3})", 20, 400},
        {"indicator.supertrend", R"({"period":30,"multiplier":1.5})", 20, 300},
        {"indicator.supertrend", R"({"period":3,"multiplier":0.5})", 120, 600},
        // A window as long as the first bars, and one bar longer (the first to keep runs past them).
        {"indicator.supertrend", R"({"period":7,"multiplier":2})", 7, 300},
        {"indicator.supertrend", R"({"period":7,"multiplier":2})", 8, 300},
        {"indicator.wavetrend", R"({"channelLength":4,"averageLength":30,"maLength":6})", 150, 600},
        {"indicator.wavetrend", R"({"channelLength":20,"averageLength":3,"maLength":1})", 200, 600},
        {"indicator.kama", R"({"erPeriod":30,"slopeLookback":12})", 25, 300},
        // The previous value among the window's first er values, and the first window past them.
        {"indicator.kama", R"({"erPeriod":10,"slopeLookback":5})", 15, 300},
        {"indicator.kama", R"({"erPeriod":10,"slopeLookback":5})", 16, 300},
        // An even number of first-bar steps to compose in pairs (the defaults give an odd one).
        {"indicator.kama", R"({"erPeriod":7,"slopeLookback":3})", 60, 300},
        {"indicator.stoch_rsi", R"({"period":20,"smoothK":4,"smoothD":2})", 0, 300},
        // A median over more values than the run holds, a run of one value, and a window shorter than the period.
        {"indicator.atr_median", R"({"atrPeriod":30,"medianPeriod":400})", 200, 900},
        {"indicator.atr_median", R"({"atrPeriod":20,"medianPeriod":5})", 20, 300},
        {"indicator.atr_median", R"({"atrPeriod":50,"medianPeriod":6})", 30, 300},
        // Swings a bar apart, breaks confirmed by the close, and a window shorter than the bars before a first swing.
        {"indicator.price_action_structure", R"({"swingLength":1,"confirmByClose":true})", 30, 600},
        {"indicator.price_action_structure", R"({"swingLength":8})", 120, 900},
        {"indicator.price_action_structure", R"({"swingLength":6})", 10, 200},
    };
    for (const Case& c : cases)
        expectStepsMatchEvaluator(c);
}

// A close that is no number, while it is in the window and after it has left: the steppers that
// carry a run from bar to bar come back to the evaluator's values.
TEST(IndicatorStepper, AnUnnumberedCloseLeavesTheWindowAndTheValuesFollow)
{
    for (const auto& [qid, evaluator] : BlueprintIndicatorRegistry::evaluators()) {
        const std::string id = qid.toStdString();
        for (const std::size_t window : {std::size_t(200), std::size_t(40)})
            expectStepsMatchEvaluator({id.c_str(), "", window, 700, 250});
    }
}

TEST(IndicatorStepper, UnknownIdsHaveNoStepper)
{
    EXPECT_FALSE(BlueprintIndicatorStepper::create(QStringLiteral("indicator.nope"), {}, 200));
    EXPECT_FALSE(BlueprintIndicatorStepper::create(QStringLiteral("Indicator.sma"), {}, 200));
    const auto sma = BlueprintIndicatorStepper::create(QStringLiteral("indicator.sma"), {}, 200);
    ASSERT_TRUE(sma);
    EXPECT_TRUE(std::isnan(sma->value("nope")));
}
