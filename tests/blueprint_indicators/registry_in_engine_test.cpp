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

// The backtest runner keeps its typed path for graphs without indicator nodes, and runs every bar of
// a graph with one through the engine, saying why.
TEST_F(IndicatorEngineTest, TheBacktestRunnerFallsBackOnlyForIndicatorNodes)
{
    struct Case
    {
        const char* label;
        std::shared_ptr<const CompiledBlueprint> compiled;
        bool fast;
    };
    const auto trend = BlueprintTemplateLibrary::buildTemplate(BlueprintTemplateLibrary::builtInIds().front(), 0);
    ASSERT_TRUE(trend.has_value());
    const Case cases[] = {
        {"hand strategy", uncompiled(handStrategyGraph().doc()), true},
        {"shipped template", compileOrFail(*trend), false},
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
        if (c.fast) {
            EXPECT_TRUE(runner.fastPathRefusal().isEmpty()) << c.label << ": " << runner.fastPathRefusal().toStdString();
            EXPECT_GT(runner.fastBars(), 0) << c.label;
        } else {
            EXPECT_TRUE(runner.fastPathRefusal().startsWith(u"an indicator registry evaluates node "))
                << runner.fastPathRefusal().toStdString();
            EXPECT_EQ(runner.fastBars(), 0) << c.label;
        }
    }
}
