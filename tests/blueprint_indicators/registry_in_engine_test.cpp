#include <gtest/gtest.h>

#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_runner.h"
#include "blueprint_core/services/templates.h"
#include "blueprint_runtime/runtime_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class IndicatorEngineTest : public RuntimeTest
{
};

BlueprintRuntimeService::Options withRegistry()
{
    BlueprintRuntimeService::Options o;
    o.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    return o;
}

} // namespace

// The engine offers every node to the registry: an indicator node's outputs are the evaluator's.
TEST_F(IndicatorEngineTest, TheEngineTakesIndicatorOutputsFromTheRegistry)
{
    GraphBuilder g = handStrategyGraph();
    g.node("sma", "indicator.sma", R"({"period": 3})").data("ds", "k", "close", "sma", "series");
    const auto compiled = uncompiled(g.doc());
    BlueprintRuntimeService engine(withRegistry());
    BlueprintRuntimeState state = seedBacktest(handCandles());
    state.set("backtest.index", std::int64_t(2));
    const auto r = engine.executeBacktestPass(compiled, true, state, kT0 + 2 * kMinute);
    bool seen = false;
    for (const auto& t : r.nodeTraces)
        if (t.nodeId == u"sma") {
            seen = true;
            const Json* value = t.outputs.if_contains("value");
            ASSERT_TRUE(value && value->is_object());
            EXPECT_DOUBLE_EQ(value->get_object().at("value").to_number<double>(), (110.0 + 108 + 105) / 3);
        }
    EXPECT_TRUE(seen);
}

// The backtest runner keeps its typed path for graphs without indicator nodes or with the stateless ones
// it works out itself, and runs every bar of a graph with another one through the engine, saying why.
TEST_F(IndicatorEngineTest, TheBacktestRunnerRunsIndicatorNodesTyped)
{
    struct Case
    {
        const char* label;
        std::shared_ptr<const CompiledBlueprint> compiled;
    };
    const auto trend = BlueprintTemplateLibrary::buildTemplate(BlueprintTemplateLibrary::builtInIds().front(), 0);
    ASSERT_TRUE(trend.has_value());
    // The stochastic keeps its values in the state map.
    GraphBuilder stoch = handStrategyGraph();
    stoch.node("stoch", "indicator.stoch").data("ds", "k", "close", "stoch", "series");
    const Case cases[] = {
        {"hand strategy", uncompiled(handStrategyGraph().doc())},
        {"shipped template", compileOrFail(*trend)},
        {"stochastic", uncompiled(stoch.doc())},
    };
    for (const Case& c : cases) {
        BlueprintRuntimeService engine(withRegistry()), fast(withRegistry());
        BlueprintRuntimeState state = seedBacktest(handCandles());
        BlueprintBacktestRunner runner(fast, c.compiled, state);
        for (int i = 0; i < 40; ++i) {
            state.set("backtest.index", std::int64_t(i));
            const qint64 now = kT0 + qint64(i) * kMinute;
            const auto expected = engine.executeBacktestPass(c.compiled, false, state, now);
            state = expected.nextRuntimeState;
            ASSERT_EQ(writeJson(runner.step(i, now).toJson(false)), writeJson(expected.toJson(false))) << c.label << " bar " << i;
        }
        EXPECT_TRUE(runner.state() == state) << c.label;
        EXPECT_TRUE(runner.fastPathRefusal().isEmpty()) << c.label << ": " << runner.fastPathRefusal().toStdString();
        EXPECT_GT(runner.fastBars(), 0) << c.label;
    }
}

// Paper passes every few seconds over the same closed candles: the OBV and stochastic nodes step
// once per closed bar, as the replay of those bars does.
TEST_F(IndicatorEngineTest, PassesOnOneClosedBarStepOnce)
{
    GraphBuilder g;
    g.node("sel", "market.symbol_selector")
        .node("k", "market.get_ohlcv", R"({"limit": 20})")
        .node("obv", "indicator.obv")
        .node("stoch", "indicator.stoch", R"({"period": 3})");
    g.data("d1", "sel", "symbol", "k", "symbol").data("d2", "k", "close", "obv", "series").data("d3", "k", "close", "stoch", "series");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    const auto compiled = uncompiled(g.doc());
    BlueprintRuntimeService engine(withRegistry());
    const std::vector<double> closes{10, 12, 11, 15, 14};
    BlueprintRuntimeState state;
    std::vector<std::pair<double, double>> perBar;  // OBV and %K after each bar's passes
    for (std::size_t bars = 2; bars <= closes.size(); ++bars) {
        JsonArray c, t;
        for (std::size_t i = 0; i < bars; ++i) {
            c.emplace_back(closes[i]);
            t.emplace_back(kT0 + qint64(i) * kMinute);
        }
        for (int pass = 0; pass < 4; ++pass) {
            // The caller offers the closed candles of the pass, as the live manager does.
            state.set("market.ohlcv.BTCUSDT.1m", JsonObject{{"open", c}, {"high", c}, {"low", c}, {"close", c},
                                                            {"volume", c}, {"time", t}});
            const qint64 now = kT0 + qint64(bars) * kMinute + pass * 5000;
            auto r = QCoro::waitFor(engine.executeOnce(compiled, true, QStringLiteral("paper"), state, now));
            state = r.nextRuntimeState;
            double obv = 0, k = 0;
            for (const auto& trace : r.nodeTraces) {
                if (trace.nodeId == u"obv")
                    obv = trace.outputs.at("value").to_number<double>();
                if (trace.nodeId == u"stoch")
                    k = trace.outputs.at("k").to_number<double>();
            }
            if (pass == 0)
                perBar.push_back({obv, k});
            EXPECT_EQ(obv, perBar.back().first) << "bars " << bars << " pass " << pass;
            EXPECT_EQ(k, perBar.back().second) << "bars " << bars << " pass " << pass;
        }
    }
    // OBV: +2, -1, +4, -1; %K: the mean of the raw values of the last three bars.
    EXPECT_EQ(perBar.back().first, 4);
    EXPECT_EQ(state.value("indicator.stoch.k.stoch").get_array().size(), closes.size() - 1);
}
