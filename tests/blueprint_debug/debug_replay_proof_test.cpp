/*
 * Replays a grid template through the engine, hands the recorded state and frames to a window
 * controller over a fake host, and checks that what the window shows at chosen bars agrees with
 * the engine's results. Helpers make scenes comparable: one walks the items of a JSON scene, one
 * reads where an item starts, one prints a built scene as text. The replay tests depend on order:
 * fill the host, sync, seek, then read. The other tests need no controller and pin the playback
 * filter, its limits, the timeline ticks and the lenient value readers to worked numbers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "blueprint_app/debug_replay/debug_playback_filter.h"
#include "blueprint_app/debug_replay/debug_replay_values.h"
#include "common/i18n/translation.h"
#include "debug_test_support.h"
#include "pages/window/backtest/backtest_chart_visual_scene_builder.h"
#include "visuals/qix_visual_controller.h"

namespace morvi::test {
namespace {

using Traces = std::vector<const BlueprintRuntimeNodeTrace*>;

// A controller with its lifecycle started, over a fake host that the test fills through the public
// member. The lifecycle lasts as long as the object, so a failed ASSERT that leaves the test early
// still closes it.
struct Window
{
    // Declaration order matters: members are destroyed in reverse, so the controller goes before
    // the host it holds a raw pointer to, and the clock scope outlasts both.
    ManualClockScope clockScope;
    FakeDebugReplayHost host;
    std::unique_ptr<BluePrintsDebugController> c;
    Window()
    {
        Translation::ensureRegistered();
        c = std::make_unique<BluePrintsDebugController>(debugSeeds(), &host);
        c->startLifecycle();
    }
    // The body runs before any member is destroyed, so the lifecycle is closed while controller
    // and host both still exist.
    ~Window() { c->closeLifecycle(); }
};

// Every item of every list in the scene, with the node kind and list key.
void forEachItem(const JsonObject& scene, const std::function<void(const QString&, std::string_view, const JsonObject&)>& f)
{
    // Layers, nodes or lists that are absent or of another type are skipped rather than failed on,
    // so the walk also takes a scene with stray elements in it.
    const Json* layers = scene.if_contains("layers");
    if (!layers || !layers->is_array())
        return;
    for (const Json& l : layers->get_array()) {
        const Json* nodes = l.is_object() ? l.get_object().if_contains("nodes") : nullptr;
        if (!nodes || !nodes->is_array())
            continue;
        for (const Json& n : nodes->get_array()) {
            if (!n.is_object())
                continue;
            const QString kind = JsonRead::str(n, "kind");
            // A node may carry several of these lists; each one present is walked. A list under a
            // key not named here is never visited, so a new list kind has to be added for the
            // tests to see its items.
            for (std::string_view key : {"spans", "points", "levels", "lines", "boxes", "bars", "rows", "items"}) {
                const Json* list = n.get_object().if_contains(key);
                if (!list || !list->is_array())
                    continue;
                for (const Json& item : list->get_array())
                    if (item.is_object())
                        f(kind, key, item.get_object());
            }
        }
    }
}

// The anchor an item is drawn from: "anchor", else "left", else "start".
std::optional<std::pair<bool, qint64>> startAnchor(const JsonObject& item)
{
    // Presence decides, not content: an "anchor" key holding null does not fall back to "left" or
    // "start" but ends in nullopt below.
    const Json* a = item.contains("anchor") ? item.if_contains("anchor")
                                             : (item.contains("left") ? item.if_contains("left") : item.if_contains("start"));
    if (!a || !a->is_object())
        return std::nullopt;
    // The first half of the pair tells the unit of the second: true for a bar index, false for a
    // time. An index of 90 and a time of 90 must not be held against the same bound.
    const bool index = JsonRead::str(*a, "type").trimmed().toLower() == u"index";
    // A value that cannot be read as a number becomes -1, which callers can tell from a real bar
    // or time.
    return std::make_pair(index, DebugReplayValues::toInt(a->at("value"), -1));
}

// What a chart draws of the growing lists of a scene: every node with its items' anchors and values.
std::string describe(const qix::QixVisualScene& scene)
{
    using namespace qix;
    std::ostringstream out;
    // Unset index or timestamp prints as -1, so an anchor by index and one by time give different
    // text even when their numbers agree.
    auto anchor = [&out](const QixVisualAnchor& a) {
        out << " " << a.index.value_or(-1) << "/" << a.timestamp.value_or(-1) << "/" << int(a.snap);
    };
    for (const QixVisualLayer& layer : scene.layers) {
        out << "L " << layer.id.toStdString() << "\n";
        for (const QixVisualNodePtr& node : layer.nodes) {
            out << " N " << int(node->kind()) << " " << node->id.toStdString() << ":";
            switch (node->kind()) {
            case QixVisualNodeKind::textShape:
                for (const QixVisualTextShapeItem& m : *static_cast<const QixVisualTextShapeNode&>(*node).items) {
                    anchor(m.anchor);
                    out << "=" << m.value << "," << m.yOffsetPx << "," << m.text.toStdString();
                }
                break;
            case QixVisualNodeKind::plot:
                for (const QixVisualValuePoint& p : *static_cast<const QixVisualPlotNode&>(*node).points) {
                    anchor(p.anchor);
                    out << "=" << p.value << "," << p.color.value_or(0);
                }
                break;
            case QixVisualNodeKind::fill:
                for (const QixVisualFillPoint& p : *static_cast<const QixVisualFillNode&>(*node).points) {
                    anchor(p.anchor);
                    out << "=" << p.upper << "," << p.lower;
                }
                break;
            // Only the anchors of bar colours enter the text, not the colours themselves.
            case QixVisualNodeKind::barColor:
                for (const QixVisualBarColorPoint& p : *static_cast<const QixVisualBarColorNode&>(*node).points)
                    anchor(p.anchor);
                break;
            case QixVisualNodeKind::background:
                for (const QixVisualBackgroundSpan& b : static_cast<const QixVisualBackgroundNode&>(*node).spans) {
                    anchor(b.start);
                    anchor(b.end);
                    out << "," << b.color << "," << b.fillPane;
                }
                break;
            // Any other kind adds just its kind and id, so two scenes that differ only inside such
            // a node compare as equal.
            default:
                break;
            }
            out << "\n";
        }
    }
    return out.str();
}

// The grid template over fixed candles, with the frames the editor records: at every bar chosen, the window's
// node flow and conditions are the engine's own trace of that bar, and its orders are the engine's intents.
TEST(DebugReplayProof, NodeFlowConditionsAndOrdersAtChosenBarsAreTheEnginesTrace)
{
    const TracedReplay replay = runTracedTemplate("tpl_demo_grid_trading", 240);
    ASSERT_FALSE(replay.frames.empty());
    Window w;
    w.host.setState(replay.finalState);
    w.host.setFrames(replay.frames);
    w.c->syncDebugFrames(true);
    // The first and last of the 240 bars and two between. The loop below adds the first bar with
    // order intents, so that the order check also meets a list that is not empty.
    std::vector<qint64> chosen{0, 37, 120, 239};
    for (const auto& r : replay.results)
        if (!r.orderIntents.empty()) {
            chosen.push_back(r.barIndex);
            break;
        }
    int withConditions = 0;
    for (const qint64 bar : chosen) {
        const auto& engine = replay.results[std::size_t(bar)];
        // Results are looked up by position, which is right only while position and bar index
        // agree.
        ASSERT_EQ(engine.barIndex, bar);
        w.c->seekToPlaybackOffset(bar);
        const auto* frame = w.c->currentPlaybackFrame();
        ASSERT_NE(frame, nullptr) << "bar " << bar;
        EXPECT_EQ(frame->timeMs, engine.timeMs);

        // The active tab selects what filteredNodeTraces returns, so it is set before each read.
        w.c->setActiveTab(BluePrintsDebugPanelTab::nodeFlow);
        std::vector<BlueprintRuntimeNodeTrace> expectFlow, expectCond;
        for (const auto& t : engine.nodeTraces) {
            if (BluePrintsDebugController::isVisibleInNodeFlow(t))
                expectFlow.push_back(t);
            if (t.conditionMatched.has_value())
                expectCond.push_back(t);
        }
        // The traces are copied by value, because the first list is compared only after the tab
        // has changed and the filter has run again.
        std::vector<BlueprintRuntimeNodeTrace> shownFlow, shownCond;
        for (const auto* t : w.c->filteredNodeTraces())
            shownFlow.push_back(*t);
        w.c->setActiveTab(BluePrintsDebugPanelTab::condition);
        for (const auto* t : w.c->filteredNodeTraces())
            shownCond.push_back(*t);
        EXPECT_EQ(shownFlow, expectFlow) << "node flow at bar " << bar;
        EXPECT_EQ(shownCond, expectCond) << "conditions at bar " << bar;
        EXPECT_FALSE(expectFlow.empty()) << "the template runs nodes at bar " << bar;
        withConditions += expectCond.empty() ? 0 : 1;
        EXPECT_EQ(w.c->frameOrders(), engine.orderIntents) << "orders at bar " << bar;
    }
    // Without this the condition check could pass on empty lists at every chosen bar.
    EXPECT_GT(withConditions, 0);
    // Four bars were listed by hand, so a fifth proves that a bar with orders was found.
    EXPECT_GT(chosen.size(), 4u) << "the grid orders somewhere in 240 bars";
}

// The scene at the end of the run holds shapes of every bar. Shown at an early bar, the chart holds none drawn
// later, whatever the kind of the output, and what it holds at bar k is what the strategy had drawn by then.
TEST(DebugReplayProof, TheChartNeverShowsAShapeDrawnAfterTheCursorsBar)
{
    const TracedReplay replay = runTracedTemplate("tpl_demo_grid_trading", 300, true);
    Window w;
    w.host.setState(replay.finalState);
    w.host.setFrames(replay.frames);
    w.c->syncDebugFrames(true);
    int futureInFull = 0;
    for (const qint64 bar : {20, 75, 150}) {
        w.c->seekToPlaybackOffset(bar);
        const JsonObject& shown = w.c->appliedFilteredScene();
        ASSERT_FALSE(shown.empty()) << "bar " << bar;
        const qint64 barTime = kDebugT0 + bar * kDebugBarMs;
        int items = 0;
        forEachItem(shown, [&](const QString& kind, std::string_view key, const JsonObject& item) {
            // Items that fill the pane are exempt from the bound, as the filter lets them through
            // whatever their anchor: its own test keeps one at index 500 with the display ending
            // at 100.
            if (DebugReplayValues::isTruthy(item.contains("fillPane") ? item.at("fillPane") : Json()))
                return;
            if (kind == u"table" && key == "rows")
                return;
            // Counted before the anchor is looked at, so an item without a readable anchor still
            // counts as drawn.
            ++items;
            const auto a = startAnchor(item);
            if (!a || a->second < 0)
                return;
            if (a->first)
                EXPECT_LE(a->second, bar) << qPrintable(kind) << "." << key;
            else
                EXPECT_LE(a->second, barTime) << qPrintable(kind) << "." << key;
        });
        EXPECT_GT(items, 0) << "something is drawn by bar " << bar;
        // The chart draws the cut scene as a build of it would, whether or not the window copies its lists.
        EXPECT_EQ(describe(w.c->visualController()->scene()),
                  describe(BackTestChartVisualSceneBuilder::build(Json(shown), w.c->chartCandles(), nullptr, true)))
            << "bar " << bar;
        // The same bounds applied to the uncut final scene. The count runs over all three bars and
        // shows that there was something to cut.
        forEachItem(replay.finalState.at("chart.visual.scene").get_object(),
                    [&](const QString&, std::string_view, const JsonObject& item) {
                        const auto a = startAnchor(item);
                        if (a && (a->first ? a->second > bar : a->second > barTime))
                            ++futureInFull;
                    });
        // Each kind's item count equals what the strategy's own scene at that bar holds (up to the limit).
        const Json& then = replay.states[std::size_t(bar)].at("chart.visual.scene");
        std::map<QString, int> thenCount, shownCount;
        forEachItem(then.get_object(), [&](const QString& kind, std::string_view key, const JsonObject&) {
            ++thenCount[kind + u'.' + QString::fromLatin1(key.data(), qsizetype(key.size()))];
        });
        forEachItem(shown, [&](const QString& kind, std::string_view key, const JsonObject&) {
            ++shownCount[kind + u'.' + QString::fromLatin1(key.data(), qsizetype(key.size()))];
        });
        // The check is an upper bound, since history and item limits may leave fewer. A kind
        // missing from the strategy's scene reads as 0 from the map, so showing even one such item
        // fails.
        for (const auto& [name, count] : shownCount)
            EXPECT_LE(count, thenCount[name]) << qPrintable(name) << " at bar " << bar;
    }
    EXPECT_GT(futureInFull, 0) << "the full scene did hold later shapes";
}

JsonObject anchor(const char* type, qint64 value)
{
    return JsonObject{{"type", type}, {"value", value}};
}

// The string beside the real layer is deliberate: every scene built here also tests that a layer
// which is no map is dropped.
JsonObject sceneOf(JsonArray nodes)
{
    return JsonObject{{"version", 3}, {"layers", JsonArray{JsonObject{{"id", "main"}, {"nodes", std::move(nodes)}}, "junk"}}};
}

// With the window set to bars 40 to 100 and times 1000 to 5000, text at index 120, index 2000 and
// time 6000 is too late and text at index 10 too early. Index 90 and 95 stay, as does text without
// an anchor.
TEST(DebugPlaybackFilter, ItemsAreKeptByAnchorHistoryAndKind)
{
    DebugPlaybackWindow w;
    w.displayEndIndex = 100;
    w.displayTimeMs = 5000;
    w.windowStartBar = 40;
    w.windowStartTimeMs = 1000;
    w.historyBars = 600;
    JsonArray levels;
    // Times run from 1000 to 1990, all inside the window, so only the item limit can remove
    // levels.
    for (int i = 0; i < 100; ++i)
        levels.push_back(JsonObject{{"anchor", anchor("time", 1000 + i * 10)}, {"price", i}});
    const JsonObject scene = sceneOf(JsonArray{
        JsonObject{{"kind", "textShape"},
                   {"items", JsonArray{JsonObject{{"anchor", anchor("index", 120)}, {"text", "later"}},
                                       JsonObject{{"anchor", anchor("index", 90)}, {"text", "now"}},
                                       // The type is read in any case with blanks around it.
                                       JsonObject{{"anchor", anchor("Index\t", 95)}, {"text", "now, mixed case"}},
                                       JsonObject{{"anchor", anchor(" INDEX ", 2000)}, {"text", "later, upper case"}},
                                       JsonObject{{"anchor", anchor("time", 6000)}, {"text", "later by time"}},
                                       JsonObject{{"anchor", anchor("index", 10)}, {"text", "too old"}},
                                       JsonObject{{"fillPane", "TRUE"}, {"anchor", anchor("index", 500)}},
                                       JsonObject{{"text", "no anchor"}}, "not a map"}}},
        JsonObject{{"kind", "box"},
                   {"boxes", JsonArray{JsonObject{{"left", anchor("index", 30)}, {"right", anchor("index", 50)}},
                                       JsonObject{{"start", anchor("time", 200)}, {"end", anchor("time", 900)}}}}},
        JsonObject{{"kind", "table"}, {"rows", JsonArray{JsonObject{{"anchor", anchor("index", 900)}}}}},
        JsonObject{{"kind", "level"}, {"levels", levels}, {"color", "#FF00FF00"}},
        JsonObject{{"kind", "plot"}, {"points", nullptr}},
    });
    const JsonObject out = filterDebugPlaybackScene(scene, w);
    EXPECT_EQ(out.at("version"), 3);
    const JsonArray& layers = out.at("layers").get_array();
    ASSERT_EQ(layers.size(), 1u) << "elements that are no map are dropped";
    const JsonArray& nodes = layers[0].at("nodes").get_array();
    QStringList texts;
    for (const Json& i : nodes[0].at("items").get_array())
        texts << JsonRead::str(i, "text");
    // The empty string is the pane-filling item, which has no text of its own.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("now"), QStringLiteral("now, mixed case"), QString(),
                                  QStringLiteral("no anchor")}));
    // A box is judged by its end as well: 30 to 50 overlaps the window, while the one from time
    // 200 to 900 is over before 1000 and goes.
    EXPECT_EQ(nodes[1].at("boxes").get_array().size(), 1u) << "the box ending at bar 50 still reaches bar 40";
    EXPECT_EQ(nodes[2].at("rows").get_array().size(), 1u) << "table rows pass whole";
    const JsonArray& keptLevels = nodes[3].at("levels").get_array();
    ASSERT_EQ(keptLevels.size(), 64u);
    // Of 100 levels the first 100 - 64 = 36 are dropped, so the front one has price 36 and order
    // is kept.
    EXPECT_EQ(keptLevels.front().at("price"), 36) << "the newest 64";
    EXPECT_EQ(nodes[3].at("color"), "#FF00FF00");
    EXPECT_TRUE(nodes[4].at("points").as_array().empty()) << "a null list counts as empty";
}

TEST(DebugPlaybackFilter, LimitsAndHistoryFollowTheTable)
{
    struct Case
    {
        const char* kind;
        const char* key;
        int h;
        int limit;
    };
    // In these cases plot points and the unlisted kind get the history plus two (600 gives 602,
    // 1200 gives 1202), while the drawn shapes get tighter limits. Levels stay at 64 here with
    // 3600 bars, as in the filter test with 600.
    for (const Case& k : {Case{"plot", "points", 600, 602}, Case{"textShape", "items", 600, 200},
                          Case{"textShape", "items", 3600, 640}, Case{"line", "lines", 600, 300},
                          Case{"box", "boxes", 100, 80}, Case{"background", "spans", 3600, 480},
                          Case{"level", "levels", 3600, 64}, Case{"other", "bars", 1200, 1202}})
        EXPECT_EQ(debugPlaybackItemLimit(QString::fromLatin1(k.kind), k.key, k.h), k.limit) << k.kind << "." << k.key;
    EXPECT_EQ(debugPlaybackHistoryBars(0, 8), 1200) << "width unknown: 120 visible bars";
    // 800 / 8 is 100 visible bars, and ten times that is 1000. The next two cases hit the ends of
    // the range: 100 / 8 would give about 125 and is raised to 600, 8000 / 1 would give 80000 and
    // is cut to 3600.
    EXPECT_EQ(debugPlaybackHistoryBars(800, 8), 1000);
    EXPECT_EQ(debugPlaybackHistoryBars(100, 8), 600);
    EXPECT_EQ(debugPlaybackHistoryBars(8000, 1), 3600);
}

TEST(DebugTimeline, TickIndexesSpreadAtMostTenLabels)
{
    EXPECT_EQ(debugTimelineTickIndexes(0), std::vector<int>{});
    EXPECT_EQ(debugTimelineTickIndexes(1), std::vector<int>{0});
    EXPECT_EQ(debugTimelineTickIndexes(2), (std::vector<int>{0, 1}));
    EXPECT_EQ(debugTimelineTickIndexes(11), (std::vector<int>{0, 2, 4, 6, 8, 10}));
    // The step of 2 ends at 10, so the last index, 11, is added to keep the end labelled. With 11
    // entries the steps land on the end and nothing is added.
    EXPECT_EQ(debugTimelineTickIndexes(12), (std::vector<int>{0, 2, 4, 6, 8, 10, 11}));
    // Ten labels leave nine gaps, and 99 / 9 gives the step of 11.
    EXPECT_EQ(debugTimelineTickIndexes(100), (std::vector<int>{0, 11, 22, 33, 44, 55, 66, 77, 88, 99}));
}

TEST(DebugReplayValues, LenientReadersDropWhatTheyCannotRead)
{
    using namespace DebugReplayValues;
    EXPECT_EQ(toInt(Json(" 42 "), -1), 42);
    EXPECT_EQ(toInt(Json(7.9), -1), 7);
    EXPECT_EQ(toInt(Json("x"), -1), -1);
    EXPECT_EQ(toInt(Json(nullptr), 3), 3);
    // Negative and unreadable entries vanish instead of becoming a fallback, and 3.5 is cut to 3,
    // so the result can be shorter than the input.
    EXPECT_EQ(toIntList(Json(JsonArray{1, "2", -5, "no", 3.5})), (std::vector<qint64>{1, 2, 3}));
    // Unlike the integer list, negatives stay. Text that reads as nan or infinity is dropped, as
    // are null and booleans. The largest unsigned value survives as the nearest double instead of
    // wrapping to a negative.
    const auto d = toDoubleList(Json(JsonArray{1.5, "2.5", "nan", "inf", nullptr, std::int64_t(-3),
                                               std::uint64_t(18446744073709551615ull), Json(true)}));
    EXPECT_EQ(d, (std::vector<double>{1.5, 2.5, -3.0, 18446744073709551615.0}));
    // Text counts as true only by the word itself, in any case and with blanks around it; "yes"
    // does not, while a number such as 2 does.
    EXPECT_TRUE(isTruthy(Json(" True ")));
    EXPECT_TRUE(isTruthy(Json(2)));
    EXPECT_FALSE(isTruthy(Json("yes")));
}

} // namespace
} // namespace morvi::test
