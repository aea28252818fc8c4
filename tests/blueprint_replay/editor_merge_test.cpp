// The editor's merge of a real replay's progress: each shipped template on a short swinging run, its messages
// merged as the run session merges them (with the run's scene index, the state then held in memory of its own)
// and as a plain merge without one. Both states must read alike, down to their text, and a copy of the held
// state must outlive the state and its index.

#include <optional>

#include <gtest/gtest.h>

#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "blueprint_app/services/backtest_isolate/blueprint_backtest_replay_models.h"
#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "replay_test_support.h"

using namespace morvi;
using namespace morvi::test;

TEST(EditorReplayMerge, TheIndexedMergeOfEachTemplatesRunReadsAsThePlainMerge)
{
    const char* templates[] = {"tpl_demo_grid_trading", "tpl_simple_trend_trading", "tpl_breakout_trading",
                               "tpl_demo_martingale", "tpl_range_oscillation_trading"};
    constexpr int kBars = 400;
    for (const char* id : templates) {
        SCOPED_TRACE(id);
        BlueprintBacktestReplayRequest r;
        r.compiled = compiledTemplate(id);
        r.runtimeSeed = swingSeed(kBars);
        r.timeline = quarterTimeline(kBars);
        r.replayBars = kBars;
        r.progressChunkBars = 9;
        r.emitProgress = true;
        JsonObject plain = r.runtimeSeed;
        std::optional<JsonObject> copy;
        {
            JsonObject held = r.runtimeSeed;
            auto index = std::make_unique<replay_progress::SceneMergeIndex>();
            int messages = 0;
            BlueprintReplayControl control;
            const auto answer = runBacktestReplayWorker(
                r.toJson(), control,
                [&](JsonObject message) {
                    Json* payload = message.if_contains("payload");
                    if (!payload || !payload->is_object())
                        return;
                    const JsonObject delta = BlueprintBacktestReplayProgress::fromJson(payload->get_object()).runtimeStateDelta;
                    backtest_figures::mergeRuntimeState(plain, delta);
                    backtest_figures::mergeRuntimeState(held, delta, index.get());
                    ++messages;
                    ASSERT_EQ(writeJson(Json(held)), writeJson(Json(plain))) << "after message " << messages;
                },
                [] {
                    BlueprintRuntimeService::Options o;
                    o.indicators = std::make_shared<BlueprintIndicatorRegistry>();
                    o.chart = std::make_shared<BlueprintChartOutputs>();
                    return o;
                });
            ASSERT_TRUE(answer.has_value());
            EXPECT_GT(messages, 1);
            const Json* scene = held.if_contains("chart.visual.scene");
            ASSERT_TRUE(scene && scene->is_object()) << "the run drew no scene";
            EXPECT_NE(held.storage().get(), boost::json::storage_ptr().get());
            copy = held;
            index.reset();
        }
        EXPECT_EQ(writeJson(Json(*copy)), writeJson(Json(plain)));
    }
}
