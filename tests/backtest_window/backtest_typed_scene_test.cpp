// A run's scene held typed (its long lists and a layer's many nodes as columns, marks in their places) is read by
// the window and the debug frames as its plain merge is: a shipped template's real run merged both ways, then the
// chart's scene built whole and through the timeline at playback bars, the playback cut, the signature, the
// debug window's filtered scene and a debug frame's chart summary compared.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "blueprint_app/debug_replay/debug_playback_filter.h"
#include "blueprint_app/execution/backtest_debug_frames.h"
#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "blueprint_app/services/backtest_isolate/blueprint_backtest_replay_models.h"
#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "blueprint_replay/replay_test_support.h"
#include "pages/window/backtest/backtest_chart_visual_scene_builder.h"
#include "pages/window/backtest/backtest_scene_playback.h"
#include "pages/window/backtest/backtest_scene_timeline.h"

namespace morvi::test {
namespace {

using namespace qix;
using B = BackTestChartVisualSceneBuilder;

// What the chart is given, written out: every layer, node and entry of its lists.
std::string describe(const QixVisualScene& scene)
{
    // Builds one string per scene, so a comparison is a plain string compare and a failure prints
    // both texts. Plots, markers, fills, bar colours and background spans are written entry by
    // entry; lines, boxes, levels and table rows go in as counts.
    std::ostringstream o;
    // A missing index or timestamp is written as -1, so both places of an anchor stay filled:
    // index 12 with no timestamp gives " 12@-1", which differs from an anchor holding only a
    // timestamp.
    auto anchor = [&](const QixVisualAnchor& a) { o << ' ' << a.index.value_or(-1) << '@' << a.timestamp.value_or(-1); };
    for (const QixVisualLayer& layer : scene.layers) {
        o << "layer " << layer.id.toStdString() << ' ' << layer.visible << ' ' << layer.zIndex << '\n';
        for (const QixVisualNodePtr& node : layer.nodes) {
            o << "  " << int(node->kind()) << ' ' << node->id.toStdString() << ' ' << node->visible << ':';
            // The casts pick the branch by the node's run-time type. A node matching none of them
            // still leaves its kind, id and visibility in the text, so a lost or added node shows
            // up.
            if (const auto* p = dynamic_cast<const QixVisualPlotNode*>(node.get()))
                for (const QixVisualValuePoint& e : *p->points) {
                    anchor(e.anchor);
                    o << '=' << e.value;
                }
            else if (const auto* t = dynamic_cast<const QixVisualTextShapeNode*>(node.get()))
                for (const QixVisualTextShapeItem& e : *t->items) {
                    anchor(e.anchor);
                    o << '=' << e.value << '/' << e.text.toStdString() << '/' << e.yOffsetPx;
                }
            else if (const auto* f = dynamic_cast<const QixVisualFillNode*>(node.get()))
                for (const QixVisualFillPoint& e : *f->points) {
                    anchor(e.anchor);
                    o << '=' << e.upper << '/' << e.lower;
                }
            else if (const auto* c = dynamic_cast<const QixVisualBarColorNode*>(node.get()))
                for (const QixVisualBarColorPoint& e : *c->points)
                    anchor(e.anchor);
            else if (const auto* g = dynamic_cast<const QixVisualBackgroundNode*>(node.get()))
                for (const QixVisualBackgroundSpan& e : g->spans) {
                    anchor(e.start);
                    anchor(e.end);
                }
            else if (const auto* l = dynamic_cast<const QixVisualLineNode*>(node.get()))
                o << " lines " << l->lines.size();
            else if (const auto* b = dynamic_cast<const QixVisualBoxNode*>(node.get()))
                o << " boxes " << b->boxes.size();
            else if (const auto* v = dynamic_cast<const QixVisualLevelNode*>(node.get()))
                o << " levels " << v->levels.size();
            else if (const auto* r = dynamic_cast<const QixVisualTableNode*>(node.get()))
                o << " rows " << r->rows.size();
            o << '\n';
        }
    }
    return o.str();
}

// Makes one flat candle per close: open, high and low repeat the close. Times are read at the same
// position, so that array must be at least as long as the closes. Candle i stands for bar i, which
// the test relies on when it takes a bar's time from this list.
KLineList candlesOf(const JsonObject& seed)
{
    KLineList out;
    const JsonArray& closes = seed.at("backtest.close.BTCUSDT").as_array();
    const JsonArray& times = seed.at("backtest.time.BTCUSDT").as_array();
    for (std::size_t i = 0; i < closes.size(); ++i) {
        const double c = closes[i].to_number<double>();
        out.push_back(KLineEntity{.open = c, .high = c, .low = c, .close = c, .timestamp = times[i].to_number<qint64>()});
    }
    return out;
}

// Each replay delta is merged into two copies of the same seed, one plain and one with a typed
// index. Every reader is then run on both copies and its output compared as text or JSON, the
// plain result being the expected one. Readers of the typed copy are also handed the index's
// columns, without which its lists can't be found.
TEST(BacktestTypedScene, TheWindowAndTheDebugFramesReadATypedSceneAsThePlainOne)
{
    struct Case
    {
        const char* id;
        int bars;
        qint64 chunk;
        bool typedNodes;  // its order plots come to enough nodes to be held typed
    };
    // The cases differ in length and in whether nodes are expected in columns, so typed lists are
    // covered both with ordinary nodes and with typed ones.
    const Case cases[] = {{"tpl_demo_grid_trading", 400, 9, false},
                          {"tpl_simple_trend_trading", 400, 9, false},
                          {"tpl_breakout_trading", 4000, 97, true},
                          {"tpl_demo_martingale", 4000, 97, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " over " + std::to_string(c.bars) + " bars");
        const BlueprintBacktestReplayRequest r = templateRequest(c.id, c.bars, c.chunk);
        JsonObject plain = r.runtimeSeed;
        JsonObject typed = r.runtimeSeed;
        replay_progress::SceneMergeIndex typedIndex;
        // Switched on before the first delta arrives, so the typed copy is merged in this mode
        // from the start of the run.
        typedIndex.holdListsTyped();
        // The window captures the scene after each message, as it does during a run.
        BacktestSceneTimeline plainTimeline, typedTimeline;
        // First is the plain timeline's serial, second the typed one's. Each timeline hands out
        // its own serials, so a later build must use the one from its own side.
        std::vector<std::pair<int, int>> serials;
        BlueprintReplayControl control;
        const auto answer = runBacktestReplayWorker(
            r.toJson(), control,
            [&](JsonObject message) {
                Json* payload = message.if_contains("payload");
                // A message without an object payload carries no delta and is passed over, leaving
                // both copies as they were.
                if (!payload || !payload->is_object())
                    return;
                const JsonObject delta = BlueprintBacktestReplayProgress::fromJson(payload->get_object()).runtimeStateDelta;
                // Both merges take the same delta within the same message, so the copies stand at
                // the same point of the run whenever they are captured.
                backtest_figures::mergeRuntimeState(plain, delta);
                backtest_figures::mergeRuntimeState(typed, delta, &typedIndex);
                const Json* ps = plain.if_contains("chart.visual.scene");
                const Json* ts = typed.if_contains("chart.visual.scene");
                // Nothing is captured until both copies hold a scene, so positions in serials
                // count captures, not messages.
                if (!ps || !ts || !ps->is_object() || !ts->is_object())
                    return;
                // True for captures 0, 4, 8 and so on. The size is read before the new pair is
                // added, and both timelines get the same value, so captures of either sort are
                // compared with their like.
                const bool whole = serials.size() % 4 == 0;
                // The columns are asked for after this message's merge, so they match the scene
                // captured with them.
                serials.emplace_back(plainTimeline.capture(ps->get_object(), whole),
                                     typedTimeline.capture(ts->get_object(), whole, typedIndex.columns()));
            },
            appEngine());
        ASSERT_TRUE(answer.has_value());
        // The playback checks below start at capture 1 and also use the middle and last ones; with
        // three captures the positions are 1, 1 and 2.
        ASSERT_GT(serials.size(), 2u);
        // The columns belong to typedIndex, which outlives every use below. No merge follows, so
        // the pointer and the typed scene stay in step.
        const replay_progress::SceneListColumns* columns = typedIndex.columns();
        ASSERT_NE(columns, nullptr);
        ASSERT_GT(columns->count(), 0u) << "the run's long lists are not held typed";
        const JsonObject& ps = plain.at("chart.visual.scene").as_object();
        const JsonObject& ts = typed.at("chart.visual.scene").as_object();
        bool nodesTyped = false;
        for (const Json& layer : ts.at("layers").as_array())
            nodesTyped = nodesTyped || typedIndex.columns()->nodeIds(layer.at("nodes")) != nullptr;
        // Checked both ways: the two short cases must have no layer with typed nodes, and the two
        // long ones at least one.
        EXPECT_EQ(nodesTyped, c.typedNodes);
        // Read without the columns, a typed scene would show no list: the cases show lists.
        ASSERT_NE(writeJson(Json(ps)), writeJson(Json(ts)));

        const KLineList candles = candlesOf(r.runtimeSeed);
        BackTestSceneBuildInput typedInput;
        typedInput.columns = columns;
        // The plain scene built whole over all candles is the reference text; the typed build
        // differs only in its scene and the columns in its input.
        const std::string whole = describe(B::build(Json(ps), candles, nullptr, true));
        EXPECT_EQ(describe(B::build(Json(ts), candles, nullptr, true, typedInput)), whole);
        EXPECT_EQ(BacktestScenePlayback::visualSceneSignature(Json(ts), {}, columns),
                  BacktestScenePlayback::visualSceneSignature(Json(ps)));

        // Each side has its own cache, kept across the three bars, so later builds also run with a
        // cache already used by earlier ones.
        BackTestChartVisualSceneBuildCache plainCache, typedCache;
        for (const std::size_t at : {std::size_t(1), serials.size() / 2, serials.size() - 1}) {
            // Spreads the captures evenly over the bars. With 400 bars and 40 captures, position 1
            // gives 400 * 2 / 40 - 1 = 19, position 20 gives 209 and position 39 gives 399. The
            // last capture lands on the last bar for any count.
            const qint64 bar = qint64(c.bars) * qint64(at + 1) / qint64(serials.size()) - 1;
            const qint64 time = candles[bar].timestamp;
            SCOPED_TRACE("at bar " + std::to_string(bar));
            // The scene passed in is the finished one while the serial names an earlier capture,
            // as in playback after a run.
            const auto shownPlain = plainTimeline.build(serials[at].first, ps, bar, time, candles, plainCache);
            const auto shownTyped = typedTimeline.build(serials[at].second, ts, bar, time, candles, typedCache, columns);
            EXPECT_EQ(describe(shownTyped.scene), describe(shownPlain.scene));
            EXPECT_EQ(shownTyped.signature, shownPlain.signature);
            EXPECT_EQ(writeJson(Json(BacktestScenePlayback::filterRawSceneForPlayback(ts, bar, time, columns))),
                      writeJson(Json(BacktestScenePlayback::filterRawSceneForPlayback(ps, bar, time))));

            DebugPlaybackWindow w;
            w.displayEndIndex = bar;
            w.displayTimeMs = time;
            w.historyBars = 600;
            // Starts 600 bars back but not before bar 0: bar 3999 gives 3399, while in the 400-bar
            // cases the start stays at 0.
            w.windowStartBar = std::max<qint64>(bar - 600, 0);
            w.windowStartTimeMs = candles[w.windowStartBar].timestamp;
            const std::string plainCut = writeJson(Json(filterDebugPlaybackScene(ps, w)));
            // A copy that differs from the plain window only by its columns, so a difference in
            // the cut can come only from how the scene is held.
            DebugPlaybackWindow typedWindow = w;
            typedWindow.columns = columns;
            EXPECT_EQ(writeJson(Json(filterDebugPlaybackScene(ts, typedWindow))), plainCut);
            // The debug window's picks: the same entries of the same lists, read where they stand.
            const DebugPlaybackPick growing = [](std::string_view, std::string_view key) {
                // The choice rests on the list's key alone; the first argument is ignored.
                return BacktestScenePlayback::isGrowingListKey(key);
            };
            std::vector<DebugPlaybackPickedList> plainPicked, typedPicked;
            // This form has two results, the returned scene and the picked lists, and both are
            // compared.
            const JsonObject plainRest = filterDebugPlaybackScene(ps, w, {}, growing, plainPicked);
            EXPECT_EQ(writeJson(Json(filterDebugPlaybackScene(ts, typedWindow, {}, growing, typedPicked))),
                      writeJson(Json(plainRest)));
            // Fatal on a mismatch, because the loop below uses one index for both vectors.
            ASSERT_EQ(typedPicked.size(), plainPicked.size());
            for (std::size_t i = 0; i < plainPicked.size(); ++i) {
                EXPECT_EQ(writeJson(typedPicked[i].node->at("id")), writeJson(plainPicked[i].node->at("id")));
                EXPECT_EQ(typedPicked[i].key, plainPicked[i].key);
                // The kept positions must agree first, since the plain side's positions are then
                // used to read entries from both lists.
                EXPECT_EQ(typedPicked[i].kept, plainPicked[i].kept);
                ASSERT_EQ(typedPicked[i].list.size(), plainPicked[i].list.size());
                // One Json for each side, so the two reads in a single comparison don't share
                // storage.
                Json a, b;
                for (const std::size_t k : plainPicked[i].kept)
                    EXPECT_EQ(typedPicked[i].list.at(k, a), plainPicked[i].list.at(k, b));
            }
        }
        // Takes the whole merged state at the end of the run, not just the scene, and so is
        // checked once per case, outside the loop over bars.
        EXPECT_EQ(writeJson(Json(backtest_debug_frames::buildRuntimeSnapshot(typed, columns))),
                  writeJson(Json(backtest_debug_frames::buildRuntimeSnapshot(plain))));
    }
}

} // namespace
} // namespace morvi::test
