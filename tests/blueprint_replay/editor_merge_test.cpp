// The editor's merge of a real replay's progress: each shipped template on a short swinging run, its messages
// merged as the run session merges them (with the run's scene index, the state then held in memory of its own)
// and as a plain merge without one, and with an index holding the scene's long lists typed. All must read alike,
// down to their text (the typed one with its lists written back), and a copy of the held state must outlive the
// state and its index.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "blueprint_app/services/backtest_isolate/blueprint_backtest_replay_models.h"
#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "replay_test_support.h"

using namespace morvi;
using namespace morvi::test;

TEST(EditorReplayMerge, TheIndexedMergeOfEachTemplatesRunReadsAsThePlainMerge)
{
    struct Case
    {
        const char* id;
        int bars;
        qint64 chunk;
        bool typedNodes;  // its order plots come to enough nodes to be held typed
    };
    const Case cases[] = {{"tpl_demo_grid_trading", 400, 9, false},
                          {"tpl_simple_trend_trading", 400, 9, false},
                          {"tpl_breakout_trading", 400, 9, false},
                          {"tpl_demo_martingale", 400, 9, false},
                          {"tpl_range_oscillation_trading", 400, 9, false},
                          {"tpl_breakout_trading", 4000, 97, true},
                          {"tpl_demo_martingale", 4000, 97, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " over " + std::to_string(c.bars) + " bars");
        const BlueprintBacktestReplayRequest r = templateRequest(c.id, c.bars, c.chunk);
        JsonObject plain = r.runtimeSeed;
        JsonObject typed = r.runtimeSeed;
        replay_progress::SceneMergeIndex typedIndex;
        typedIndex.holdListsTyped();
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
                    backtest_figures::mergeRuntimeState(typed, delta, &typedIndex);
                    ++messages;
                    const std::string plainText = writeJson(Json(plain));
                    ASSERT_EQ(writeJson(Json(held)), plainText) << "after message " << messages;
                    ASSERT_EQ(writeJson(Json(replay_progress::stateWithLists(typed, &typedIndex))), plainText)
                        << "typed, after message " << messages;
                },
                appEngine());
            ASSERT_TRUE(answer.has_value());
            EXPECT_GT(messages, 1);
            const Json* scene = held.if_contains("chart.visual.scene");
            ASSERT_TRUE(scene && scene->is_object()) << "the run drew no scene";
            EXPECT_NE(held.storage().get(), boost::json::storage_ptr().get());
            copy = held;
            index.reset();
            // The run's long lists are held typed (a real run's plots have a point a bar).
            ASSERT_NE(typedIndex.columns(), nullptr);
            EXPECT_GT(typedIndex.columns()->count(), 0u);
            bool nodesTyped = false;
            for (const Json& layer : typed.at("chart.visual.scene").at("layers").as_array())
                nodesTyped = nodesTyped || typedIndex.columns()->nodeIds(layer.at("nodes")) != nullptr;
            EXPECT_EQ(nodesTyped, c.typedNodes);
        }
        EXPECT_EQ(writeJson(Json(*copy)), writeJson(Json(plain)));
    }
}
