/*
 * Replays a candle fixture one bar at a time through the indicator nodes and compares selected
 * outputs with precomputed values. A table links each expected entry to a schema, an input shape
 * and an output path. For each bar the test builds candle prefixes, sets the bar index in the
 * shared runtime state, evaluates each schema once and then checks its table rows. Bars must run
 * in ascending order because that state carries over from one to the next.
 */
#include <cmath>
#include <string>

#include <QFile>

#include <gtest/gtest.h>

#include "blueprint_indicators/indicator_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// A missing or malformed file is reported here without stopping the test; the null result is then
// caught by the caller's is_object assertion, before anything is looked up in it.
Json readFixture(const char* name)
{
    QFile f(QStringLiteral(MORVI_TEST_SOURCE_DIR "/blueprint_indicators/fixtures/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    auto v = parseJson(f.readAll());
    EXPECT_TRUE(v.has_value()) << name;
    return v ? *v : Json();
}

// Shape of the node's inputs: close and volume send one plain array as "series", candles nests the
// object of five arrays under "series", and ports passes those five arrays as separate top-level
// inputs.
enum class Feed { close, candles, ports, volume };

struct Expected
{
    const char* key;     // entry of the expected file
    const char* schemaId;
    Feed feed;
    const char* output;  // dotted output path; empty for the combined entries below
};

// bullStreak - bearStreak + the streak's move in ATR: one number that moves with each output.
double signedStreak(const JsonObject& o)
{
    return numberAt(o, "bullStreak") - numberAt(o, "bearStreak") + numberAt(o, "bullMoveAtr") + numberAt(o, "bearMoveAtr");
}

// Packs eight flags into one number, the first name having weight 1 and the last 128. A bar with
// higherHigh and bullishBos gives 1 + 16 = 17. The order of the names is part of the encoding used
// by the expected values, so reordering them changes the result.
double structureEvents(const JsonObject& o)
{
    double mask = 0;
    int bit = 0;
    for (const char* name : {"higherHigh", "lowerHigh", "higherLow", "lowerLow", "bullishBos", "bearishBos", "bullishChoch",
                             "bearishChoch"})
        mask += numberAt(o, name) * double(1 << bit++);
    return mask;
}

} // namespace

// Every indicator at its defaults, bar by bar over a 300-bar fixture (each bar sees the candles up to
// it, the stateful ones having stepped every earlier bar), against values an independent script
// (fixtures/make_expected.py) computed from the definitions, from each indicator's first full window.
TEST(IndicatorLongWindows, MatchTheIndependentValuesBarByBar)
{
    const Json candles = readFixture("candles_300.json");
    const Json expected = readFixture("expected_300.json");
    ASSERT_TRUE(candles.is_object() && expected.is_object());
    // Rows that share a schemaId must also share a feed, since the first of them builds the inputs
    // for the single evaluation they all read. Keys are unique entries in the expected file.
    const Expected table[] = {
        {"indicator.sma.value", "indicator.sma", Feed::close, "value.value"},
        {"indicator.ema.value", "indicator.ema", Feed::close, "value.value"},
        {"indicator.rsi.value", "indicator.rsi", Feed::close, "value.value"},
        {"indicator.vwap.value", "indicator.vwap", Feed::close, "value.value"},
        {"indicator.atr.value", "indicator.atr", Feed::close, "value"},
        {"indicator.highest.value", "indicator.highest", Feed::close, "value"},
        {"indicator.lowest.value", "indicator.lowest", Feed::close, "value"},
        {"indicator.bb.upper", "indicator.bb", Feed::close, "upper.value"},
        {"indicator.bb.lower", "indicator.bb", Feed::close, "lower.value"},
        {"indicator.donchian.middle", "indicator.donchian", Feed::close, "middle.value"},
        {"indicator.keltner.upper", "indicator.keltner", Feed::close, "upper.value"},
        {"indicator.macd.macd", "indicator.macd", Feed::close, "macd.value"},
        {"indicator.macd.signal", "indicator.macd", Feed::close, "signal.value"},
        {"indicator.macd.hist", "indicator.macd", Feed::close, "hist.value"},
        {"indicator.kama.value", "indicator.kama", Feed::close, "value.value"},
        {"indicator.kama.slope", "indicator.kama", Feed::close, "slope"},
        {"indicator.cci.value", "indicator.cci", Feed::close, "value"},
        {"indicator.williams_r.value", "indicator.williams_r", Feed::close, "value"},
        {"indicator.momentum.value", "indicator.momentum", Feed::close, "value"},
        {"indicator.roc.value", "indicator.roc", Feed::close, "value"},
        {"indicator.smoothed_momentum.value", "indicator.smoothed_momentum", Feed::close, "value"},
        {"indicator.aroon.oscillator", "indicator.aroon", Feed::close, "oscillator"},
        {"indicator.wavetrend.wt1", "indicator.wavetrend", Feed::close, "wt1"},
        {"indicator.wavetrend.wt2", "indicator.wavetrend", Feed::close, "wt2"},
        {"indicator.fibonacci.level618", "indicator.fibonacci", Feed::close, "level618"},
        {"indicator.pivot_points.r3", "indicator.pivot_points", Feed::close, "r3"},
        {"indicator.ichimoku.spanA", "indicator.ichimoku", Feed::close, "spanA"},
        {"indicator.ichimoku.lagging", "indicator.ichimoku", Feed::close, "lagging"},
        {"indicator.supertrend.value", "indicator.supertrend", Feed::close, "value.value"},
        {"indicator.stoch.k", "indicator.stoch", Feed::close, "k"},
        {"indicator.stoch.d", "indicator.stoch", Feed::close, "d"},
        {"indicator.stoch_rsi.k", "indicator.stoch_rsi", Feed::close, "k"},
        {"indicator.stoch_rsi.d", "indicator.stoch_rsi", Feed::close, "d"},
        {"indicator.parabolic_sar.value", "indicator.parabolic_sar", Feed::close, "value"},
        {"indicator.parabolic_sar.trend", "indicator.parabolic_sar", Feed::close, "trend"},
        {"indicator.obv.value", "indicator.obv", Feed::close, "value"},
        {"indicator.mfi.value", "indicator.mfi", Feed::close, "value"},
        {"indicator.cmf.value", "indicator.cmf", Feed::close, "value"},
        {"indicator.volume.relative", "indicator.volume", Feed::volume, "relative"},
        {"indicator.adx.value", "indicator.adx", Feed::candles, "value"},
        {"indicator.chop.value", "indicator.chop", Feed::candles, "value"},
        {"indicator.atr_median.atr", "indicator.atr_median", Feed::candles, "atr"},
        {"indicator.atr_median.median", "indicator.atr_median", Feed::candles, "median"},
        {"candle_streak.signed", "indicator.candle_streak", Feed::candles, ""},
        {"indicator.price_action_structure.swingHigh", "indicator.price_action_structure", Feed::candles, "swingHigh"},
        {"indicator.price_action_structure.swingLow", "indicator.price_action_structure", Feed::candles, "swingLow"},
        {"indicator.price_action_structure.trend", "indicator.price_action_structure", Feed::candles, "trend"},
        {"price_action_structure.events", "indicator.price_action_structure", Feed::candles, ""},
        {"indicator.bar_quality.qualityScore", "indicator.bar_quality", Feed::ports, "qualityScore"},
        {"indicator.bar_quality.trendScore", "indicator.bar_quality", Feed::ports, "trendScore"},
        {"indicator.bar_quality.rejectionScore", "indicator.bar_quality", Feed::ports, "rejectionScore"},
        {"indicator.bar_quality.direction", "indicator.bar_quality", Feed::ports, "direction"},
        {"indicator.bar_quality.rangeAtr", "indicator.bar_quality", Feed::ports, "rangeAtr"},
        {"indicator.bar_quality.highQuality", "indicator.bar_quality", Feed::ports, "highQuality"},
    };
    const JsonObject& all = candles.get_object();
    const std::size_t n = all.at("close").get_array().size();
    ASSERT_EQ(n, 300u);
    // Compares counts only, so an entry added to the expected file without a row here is reported.
    // The opposite case, a row whose key is absent, surfaces at the lookup in the loop.
    EXPECT_EQ(expected.get_object().size(), std::size(table)) << "every expected entry is compared";
    // Declared outside the bar loop so that stateful indicators keep their history. Each schema
    // passes its own id as the node id, which gives the nodes distinct identities within this one
    // state.
    BlueprintRuntimeState state;
    for (std::size_t bar = 0; bar < n; ++bar) {
        // Copies elements 0 through bar inclusive, so bar 0 yields one candle and bar 299 the full
        // fixture. Later candles are never in the inputs, so an indicator cannot look ahead.
        auto prefix = [&](const char* field) {
            const JsonArray& a = all.at(field).get_array();
            return JsonArray(a.begin(), a.begin() + std::ptrdiff_t(bar + 1));
        };
        JsonObject map{{"open", prefix("open")}, {"high", prefix("high")}, {"low", prefix("low")},
                       {"close", prefix("close")}, {"volume", prefix("volume")}};
        // Must be set before any evaluation of this bar, so that nodes reading the index from the
        // state see the current bar and not the previous one.
        state.set(QStringLiteral("backtest.index"), std::int64_t(bar));
        // Emptied for every bar. Without it, the three indicator.macd rows would evaluate the same
        // node three times on one bar, all against the shared state.
        QHash<QString, JsonObject> outputs;  // one evaluation per node and bar
        for (const Expected& e : table) {
            const QString node = QString::fromLatin1(e.schemaId);
            if (!outputs.contains(node)) {
                JsonObject inputs;
                if (e.feed == Feed::close)
                    inputs["series"] = map.at("close");
                else if (e.feed == Feed::volume)
                    inputs["series"] = map.at("volume");
                else if (e.feed == Feed::ports)
                    inputs = map;
                else
                    inputs["series"] = map;
                outputs.insert(node, evaluate(e.schemaId, inputs, {}, &state, e.schemaId));
            }
            const JsonObject& out = outputs[node];
            // The two combined entries have an empty output path and are recognised by key; every
            // other row reads its path directly. Boolean outputs such as highQuality arrive as 1
            // or 0.
            const double actual = std::string(e.key) == "candle_streak.signed"            ? signedStreak(out)
                                  : std::string(e.key) == "price_action_structure.events" ? structureEvents(out)
                                                                                          : numberAt(out, e.output);
            const JsonObject& entry = expected.get_object().at(e.key).get_object();
            // The skip comes after the evaluation on purpose: warm-up bars still have to step the
            // state, and only their comparison is left out.
            if (std::int64_t(bar) < entry.at("from").to_number<std::int64_t>())
                continue;
            // Indexed by absolute bar, not by distance from "from", so the values array needs an
            // element for the warm-up bars too.
            const double want = entry.at("values").get_array().at(bar).to_number<double>();
            // The tolerance is relative for large values and absolute below 1: an expected 2000
            // allows 2e-6, while 0.05 allows 1e-9. The first mismatch ends the test, as later bars
            // may depend on the same state.
            ASSERT_NEAR(actual, want, 1e-9 * std::max(1.0, std::abs(want))) << e.key << " at bar " << bar;
        }
    }
}
