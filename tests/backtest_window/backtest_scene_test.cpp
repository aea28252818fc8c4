// The overlay of the backtest window: the scene map read into the chart's model, markers stacked apart, and
// the scene cut to a playback bar.
#include <map>

#include <gtest/gtest.h>

#include "pages/window/backtest/backtest_chart_visual_scene_builder.h"
#include "pages/window/backtest/backtest_scene_playback.h"
#include "pages/window/backtest/backtest_scene_timeline.h"

namespace morvi::test {
namespace {

using namespace qix;
using B = BackTestChartVisualSceneBuilder;

// Throws on text that does not parse, so a typo in a fixture ends the test with an error instead
// of feeding it an empty value. The Json is returned by value and does not depend on the buffer
// behind `text`.
Json parse(const char* text)
{
    auto v = parseJson(std::string_view(text));
    if (!v)
        throw std::runtime_error("bad fixture");
    return *v;
}

// Flat candles at 1000, 2000 and 3000, which are bars 0, 1 and 2. The prices are all 1 because the
// tests that use them look at times and bar numbers only.
KLineList candles3()
{
    return {KLineEntity{.open = 1, .high = 1, .low = 1, .close = 1, .timestamp = 1000},
            KLineEntity{.open = 1, .high = 1, .low = 1, .close = 1, .timestamp = 2000},
            KLineEntity{.open = 1, .high = 1, .low = 1, .close = 1, .timestamp = 3000}};
}

// Puts one node's JSON into a scene with the single layer "L". That layer id matters to the cache
// test, which builds a list key from it.
Json sceneWithNode(const std::string& node)
{
    return parse(("{\"layers\":[{\"id\":\"L\",\"nodes\":[" + node + "]}]}").c_str());
}

// The pointer is borrowed from the scene, so a caller that keeps it must keep the scene in a
// variable as well. Null means the builder left the node out, which some tests expect.
const QixVisualNode* onlyNode(const QixVisualScene& s)
{
    if (s.layers.empty() || s.layers[0].nodes.empty())
        return nullptr;
    return s.layers[0].nodes[0].get();
}

TEST(BacktestSceneBuilder, ColoursAreReadByOneRule)
{
    // Six digits get full alpha, so 00ff00 becomes 0xFF00FF00, while eight digits carry alpha
    // first. The prefix may be #, 0x or absent, and spaces around the text are dropped. A wrong
    // length, a colour name, a non-hex digit, empty text and JSON null give no colour rather than
    // a default one.
    struct Case
    {
        const char* text;
        std::optional<QRgb> color;
    } cases[] = {
        {"\"#ff0000\"", 0xFFFF0000}, {"\" #80FF0000 \"", 0x80FF0000}, {"\"0x1234abcd\"", 0x1234ABCD},
        {"\"00ff00\"", 0xFF00FF00},  {"\"#12345\"", std::nullopt},    {"\"red\"", std::nullopt},
        {"\"\"", std::nullopt},      {"null", std::nullopt},         {"\"#GG0000\"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(B::parseColor(parse(c.text)), c.color) << c.text;
}

TEST(BacktestSceneBuilder, TimeAnchorsSnapToBarsLikeTheChart)
{
    // With bars at 1000, 2000 and 3000, 1500 lies exactly halfway and "nearest" takes the earlier
    // bar, while 1600 goes to bar 1. Times outside the list are held to its ends: 500 gives bar 0
    // even for "left", and 3500 gives bar 2. "exact" gives an index only when a bar has that very
    // time.
    struct Case
    {
        qint64 time;
        const char* snap;
        std::optional<qint64> index;
    } cases[] = {
        {1500, "nearest", 0}, {1500, "left", 0},  {1500, "right", 1}, {1600, "nearest", 1},
        {500, "nearest", 0},  {500, "left", 0},   {500, "right", 0},  {3500, "left", 2},
        {3500, "nearest", 2}, {1500, "exact", std::nullopt},           {2000, "exact", 1},
    };
    for (const Case& c : cases) {
        const std::string node = "{\"kind\":\"plot\",\"id\":\"p\",\"points\":[{\"anchor\":{\"type\":\"time\",\"value\":"
                               + std::to_string(c.time) + ",\"snap\":\"" + c.snap + "\"},\"value\":1}]}";
        const QixVisualScene s = B::build(sceneWithNode(node), candles3(), nullptr, true);
        const auto* plot = static_cast<const QixVisualPlotNode*>(onlyNode(s));
        // The cast above checks nothing by itself; a node the builder dropped would come through
        // as null, and the next line would read through it.
        ASSERT_TRUE(plot);
        const QixVisualAnchor& a = (*plot->points)[0].anchor;
        EXPECT_EQ(a.index, c.index) << c.time << " " << c.snap;
        // An anchor that found no bar must still hold its time, here 1500 for "exact", or the
        // point would lose its place altogether.
        if (!c.index) {
            EXPECT_EQ(a.timestamp, c.time);
        }
    }
    // Without the index preference every time anchor stays a timestamp.
    const QixVisualScene s = B::build(
        sceneWithNode("{\"kind\":\"plot\",\"id\":\"p\",\"points\":[{\"anchor\":{\"value\":2000}}]}"), candles3(), nullptr, false);
    EXPECT_EQ((*static_cast<const QixVisualPlotNode*>(onlyNode(s))->points)[0].anchor.timestamp, 2000);
}

TEST(BacktestSceneBuilder, NodeKindsAreComparedExactlyAndSomeFixTheirLayer)
{
    // Neither a capital letter nor a leading space is forgiven in a kind, unlike the spaces around
    // a colour. Such a node disappears from the layer and is not turned into some default kind.
    EXPECT_EQ(onlyNode(B::build(sceneWithNode("{\"kind\":\"Plot\",\"id\":\"a\"}"), {})), nullptr);
    EXPECT_EQ(onlyNode(B::build(sceneWithNode("{\"kind\":\" plot\",\"id\":\"a\"}"), {})), nullptr);
    // Two spellings lead to the same node type. The kind is asserted before the cast to the level
    // node, since casting a node of another type would be undefined behaviour.
    for (const char* kind : {"level", "hline"}) {
        const auto s = B::build(sceneWithNode(std::string("{\"kind\":\"") + kind + "\",\"id\":\"a\",\"levels\":[{\"value\":3}]}"), {});
        const auto* n = onlyNode(s);
        ASSERT_TRUE(n && n->kind() == QixVisualNodeKind::level) << kind;
        EXPECT_EQ(static_cast<const QixVisualLevelNode*>(n)->levels.at(0).value, 3);
    }
    // The layer written in the JSON loses here: barColor asks for underlay and gets overlay, and
    // the table below asks for background and gets annotation.
    const auto bar = B::build(sceneWithNode("{\"kind\":\"barColor\",\"id\":\"a\",\"layer\":\"underlay\"}"), {});
    EXPECT_EQ(onlyNode(bar)->layer, QixVisualRenderLayer::overlay);
    const auto table = B::build(sceneWithNode("{\"kind\":\"table\",\"id\":\"a\",\"layer\":\"background\"}"), {});
    EXPECT_EQ(onlyNode(table)->layer, QixVisualRenderLayer::annotation);
    const auto pane = B::build(sceneWithNode("{\"kind\":\"plot\",\"id\":\"a\",\"pane\":\"Indicator:x:3\"}"), {});
    EXPECT_EQ(onlyNode(pane)->pane.kind, QixVisualPaneKind::indicator);
    EXPECT_EQ(onlyNode(pane)->pane.index, 3);
    // A limit must be a JSON number. The string "50" gives no limit at all, and a fraction is cut
    // and not rounded, so 50.7 gives 50.
    struct ShowLast
    {
        const char* value;
        std::optional<int> limit;
    } shows[] = {{"\"50\"", std::nullopt}, {"50", 50}, {"50.7", 50}};
    for (const ShowLast& c : shows) {
        const auto s = B::build(sceneWithNode(std::string("{\"kind\":\"plot\",\"id\":\"a\",\"showLast\":") + c.value + "}"), {});
        EXPECT_EQ(static_cast<const QixVisualPlotNode*>(onlyNode(s))->showLast, c.limit) << c.value;
    }
}

TEST(BacktestSceneBuilder, TheCacheConvertsOnlyWhatAGrowingListAdds)
{
    BackTestChartVisualSceneBuildCache cache;
    Json scene = sceneWithNode("{\"kind\":\"plot\",\"id\":\"p\",\"points\":[{\"anchor\":{\"type\":\"index\",\"value\":0},\"value\":1}]}");
    // Returns the smart pointer to the list and not a copy of the list, so the test can compare
    // identity, and the list outlives the temporary scene it came from.
    auto points = [](const QixVisualScene& s) { return static_cast<const QixVisualPlotNode*>(onlyNode(s))->points; };
    const auto first = points(B::build(scene, {}, &cache, true));
    // A reference into `scene`, so the edits below change the very JSON that the next build reads.
    JsonArray& raw = scene.at("layers").at(0).at("nodes").at(0).at("points").as_array();
    raw.push_back(parse("{\"anchor\":{\"type\":\"index\",\"value\":1},\"value\":2}"));
    const auto grown = points(B::build(scene, {}, &cache, true));
    EXPECT_EQ(grown.get(), first.get()) << "an appended entry extends the cached list";
    ASSERT_EQ(grown->size(), 2u);
    EXPECT_EQ((*grown)[1].value, 2);
    // The length stays 2 and only the last entry differs, so a check of the length alone would go
    // on serving the old value 2. Since `first` still holds the old list, a new one cannot get the
    // same address by chance, and comparing the pointers is meaningful.
    raw.back() = parse("{\"anchor\":{\"type\":\"index\",\"value\":1},\"value\":9}");
    const auto replaced = points(B::build(scene, {}, &cache, true));
    EXPECT_NE(replaced.get(), first.get()) << "a changed last entry converts the list again";
    EXPECT_EQ((*replaced)[1].value, 9);
    // A cap cuts the cached list; lifting it extends it again.
    const QHash<QString, std::size_t> caps{{backtestSceneListKey("L", "p", "points"), 1}};
    // The cap is found by layer id, node id and list name together. With a cap of 1 the build
    // shows one of the two points; the next build passes no caps and must show both again, so a
    // cut may not stick in the cache.
    BackTestSceneBuildInput input;
    input.caps = &caps;
    EXPECT_EQ(points(B::build(scene, {}, &cache, true, input))->size(), 1u);
    EXPECT_EQ(points(B::build(scene, {}, &cache, true))->size(), 2u);
}

// Takes several nodes joined by commas and builds them without candles. Stacking happens inside
// the build, so the offsets in the result are the final ones.
QixVisualScene markers(const std::string& nodes)
{
    return B::build(parse(("{\"layers\":[{\"id\":\"L\",\"nodes\":[" + nodes + "]}]}").c_str()), {});
}

// All markers made here sit on index 5, so only value, offset, shape and `extra` can set them
// apart. std::to_string writes six digits after the point, which is the finest difference in value
// that reaches the builder. `extra` is pasted in as raw JSON and must start with a comma.
std::string marker(const char* id, double yOffset, const char* shape = "circle", double value = 1, const char* extra = "")
{
    return std::string("{\"kind\":\"textShape\",\"id\":\"") + id + "\",\"items\":[{\"shape\":\"" + shape
         + "\",\"anchor\":{\"type\":\"index\",\"value\":5},\"value\":" + std::to_string(value)
         + ",\"yOffsetPx\":" + std::to_string(yOffset) + ",\"size\":10" + extra + "}]}";
}

// Reads the first item of the node only, which is enough for nodes made by `marker`. The node must
// be a textShape, as the cast does not check it.
double offsetOf(const QixVisualScene& s, int node)
{
    return (*static_cast<const QixVisualTextShapeNode&>(*s.layers[0].nodes[std::size_t(node)]).items)[0].yOffsetPx;
}

// Markers of one node on a few shared slots: index anchors 0..3 and time anchors 1000..5000.
QixVisualNodePtr randomMarker(int id, unsigned& seed)
{
    // A small generator with fixed constants: unsigned arithmetic wraps, and the result is taken
    // from the bits above the lowest 16. The seed belongs to the caller, so the nodes and the
    // steps of the test draw from one sequence, and a failing step can be repeated. `n` must not
    // be 0.
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::string items;
    const unsigned count = 1 + next(3);
    for (unsigned i = 0; i < count; ++i) {
        const bool byTime = next(2) == 0;
        const std::string anchor = byTime ? "{\"type\":\"time\",\"value\":" + std::to_string(1000 * (1 + next(5))) + "}"
                                          : "{\"type\":\"index\",\"value\":" + std::to_string(next(4)) + "}";
        // Gives a distance of 4 to 15 pixels on either side of the slot. With sizes of 6 to 13,
        // two values and few anchors, collisions between nodes are common.
        const double offset = (next(2) ? 1.0 : -1.0) * double(4 + next(12));
        items += std::string(i ? "," : "") + "{\"shape\":\"circle\",\"anchor\":" + anchor + ",\"value\":" + std::to_string(next(2))
               + ",\"yOffsetPx\":" + std::to_string(offset) + ",\"size\":" + std::to_string(6 + next(8)) + "}";
    }
    // Built with no candles, because the stacker is handed the candle list itself and that list
    // changes from step to step.
    const auto scene = B::build(sceneWithNode("{\"kind\":\"textShape\",\"id\":\"m" + std::to_string(id) + "\",\"items\":[" + items + "]}"), {});
    return scene.layers.at(0).nodes.at(0);
}

// Flattens the offsets in node order and then item order, so two results can be compared directly
// only if their nodes come in the same order.
std::vector<double> offsetsOf(const std::vector<QixVisualNodePtr>& nodes)
{
    std::vector<double> out;
    for (const auto& n : nodes)
        for (const auto& item : *static_cast<const QixVisualTextShapeNode&>(*n).items)
            out.push_back(item.yOffsetPx);
    return out;
}

// Runs three stackers over the same 200 random edits. The one made anew at each step gives the
// expected offsets; the one kept between steps and the one told only the differences must both
// match it exactly. What they remember from earlier steps may therefore never show in the result.
TEST(BacktestSceneBuilder, StackingKeptBetweenCallsEqualsStackingAfresh)
{
    KLineList allCandles;
    for (int i = 1; i <= 5; ++i)
        allCandles.push_back(KLineEntity{.open = 1, .high = 1, .low = 1, .close = 1, .timestamp = 1000 * i});
    unsigned seed = 7;
    auto pick = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // The id stays with a node when it is rebuilt and is not given out again after a node is gone,
    // so it can serve as the tag by which changes are told.
    std::vector<std::pair<int, QixVisualNodePtr>> nodes;
    int nextId = 0;
    for (int i = 0; i < 6; ++i)
        nodes.emplace_back(nextId, randomMarker(nextId, seed)), ++nextId;
    KLineList candles = allCandles.mid(0, 3);
    BackTestTextShapeStacker kept;
    // A third one told only what changed, its markers known by their ids.
    BackTestTextShapeStacker changed;
    // `changedIn` holds the nodes as they were at the previous step, to work out the differences;
    // `changedOut` holds the latest laid-out node for each id, as gathered from the reports.
    std::map<int, QixVisualNodePtr> changedIn;
    std::map<int, QixVisualNodePtr> changedOut;
    int wholeLists = 0;
    int moved = 0;
    for (int step = 0; step < 200; ++step) {
        switch (pick(5)) {
        case 0: // a node rebuilt
            if (!nodes.empty()) {
                // Id and place in the list stay, but the node is a new object. The comparison of
                // pointers further down relies on that to notice the rebuild.
                auto& n = nodes[pick(unsigned(nodes.size()))];
                n.second = randomMarker(n.first, seed);
            }
            break;
        case 1: // a node gone
            // The check is needed because `pick(0)` would divide by zero.
            if (!nodes.empty())
                nodes.erase(nodes.begin() + pick(unsigned(nodes.size())));
            break;
        case 2: // a node added somewhere in the scene
            // The extra 1 lets the new node land behind the last one as well. New ids keep growing
            // while the place is random, so id order and scene order drift apart.
            nodes.insert(nodes.begin() + pick(unsigned(nodes.size() + 1)), {nextId, randomMarker(nextId, seed)});
            ++nextId;
            break;
        case 3: // candles added or cut at the end
            // Leaves 1 to 5 bars, so markers at later times can lose their bar and get it back,
            // and the list is never empty.
            candles = allCandles.mid(0, 1 + pick(5));
            break;
        default: // nothing changed
            break;
        }
        std::vector<QixVisualNodePtr> in;
        for (const auto& n : nodes)
            in.push_back(n.second);
        // Made inside the loop so that it has no memory of the steps before.
        BackTestTextShapeStacker fresh;
        const auto want = offsetsOf(fresh.stack(in, candles));
        const auto got = offsetsOf(kept.stack(in, candles));
        ASSERT_EQ(got, want) << "step " << step;

        // A change is an id with the node before and the node after: a null "after" means gone, a
        // null "before" means added, and two nodes mean rebuilt. Nodes whose pointer stayed the
        // same are not mentioned.
        std::vector<BackTestTextShapeStacker::Change> changes;
        std::map<int, QixVisualNodePtr> now;
        for (const auto& [id, n] : nodes)
            now[id] = n;
        for (const auto& [id, n] : changedIn)
            if (!now.count(id))
                changes.push_back({id, n, nullptr});
        for (const auto& [id, n] : now)
            if (!changedIn.count(id) || changedIn[id] != n)
                changes.push_back({id, changedIn.count(id) ? changedIn[id] : nullptr, n});
        changedIn = now;
        // The test drops removed ids by itself, whatever the stacker reports about them.
        for (const auto& c : changes)
            if (!c.to)
                changedOut.erase(c.tag);
        // A result holds just the nodes to be replaced, and ids it does not name keep their
        // earlier layout. An empty result means the changes alone did not suffice, and the whole
        // list must be stacked with its tags.
        if (auto reported = changed.update(changes, candles)) {
            for (const auto& [id, n] : *reported)
                changedOut[id] = n;
        } else {
            ++wholeLists;
            std::vector<int> tags;
            for (const auto& n : nodes)
                tags.push_back(n.first);
            // Tags and nodes run in parallel: entry i of the result belongs to `tags[i]`. The old
            // layouts are cleared because this list replaces all of them.
            const auto all = changed.stack(in, candles, &tags);
            changedOut.clear();
            for (std::size_t i = 0; i < all.size(); ++i)
                changedOut[tags[i]] = all[i];
        }
        // `changedOut` is sorted by id, so the nodes are put back into scene order before
        // comparing. An id with no layout means the stacker failed to report a node it was told
        // about.
        std::vector<QixVisualNodePtr> changedList;
        for (const auto& n : nodes) {
            ASSERT_TRUE(changedOut.count(n.first)) << "step " << step << ": marker " << n.first << " never reported";
            changedList.push_back(changedOut[n.first]);
        }
        ASSERT_EQ(offsetsOf(changedList), want) << "step " << step << " (told the changes)";
        // Adds 1 when stacking shifted at least one marker. The input nodes still hold the offsets
        // they asked for, so they show what no stacking would give.
        moved += want != offsetsOf(in);
    }
    // Guards against an empty success: if markers hardly ever met, the comparisons would hold
    // without any stacking, and if `update` kept giving up, the path by changes would go untested.
    EXPECT_GT(moved, 50) << "the fixture stacks markers on most steps";
    EXPECT_LT(wholeLists, 100) << "most changes are laid out without the whole list";
}

TEST(BacktestSceneBuilder, MarkersOfDifferentNodesOnOneBarAreStackedApart)
{
    const auto two = markers(marker("a", 12) + "," + marker("b", 12));
    EXPECT_EQ(offsetOf(two, 0), 12);
    // Both ask for 12, the first keeps it and the second moves out by 17. In the next case the
    // third asks for 40, only 11 beyond 29, and so goes to 29 + 17 = 46.
    EXPECT_EQ(offsetOf(two, 1), 29);
    const auto three = markers(marker("a", 12) + "," + marker("b", 12) + "," + marker("c", 40));
    EXPECT_EQ(offsetOf(three, 2), 46);
    const auto opposite = markers(marker("a", -12) + "," + marker("b", 12));
    EXPECT_EQ(offsetOf(opposite, 0), -12);
    EXPECT_EQ(offsetOf(opposite, 1), 12);
    const auto extrema = markers(marker("a", 12) + "," + marker("b", 12, "circle", 1, ",\"barExtremaPlacement\":\"high\""));
    EXPECT_EQ(offsetOf(extrema, 1), 12) << "extrema and value slots are different groups";
    const auto close = markers(marker("a", 12, "circle", 1.0000001) + "," + marker("b", 12, "circle", 1.0000002));
    EXPECT_EQ(offsetOf(close, 1), 29);
    // A difference of one millionth is enough to make two slots, so both markers keep their 12.
    const auto apart = markers(marker("a", 12, "circle", 1.000001) + "," + marker("b", 12, "circle", 1.000002));
    EXPECT_EQ(offsetOf(apart, 1), 12);

    QixVisualTextShapeItem icon;
    icon.shape = QixVisualTextShape::icon;
    icon.size = 10;
    EXPECT_EQ(B::estimateTextShapeHalfExtentPx(icon), 9);
    QixVisualTextShapeItem text;
    text.shape = QixVisualTextShape::text;
    text.size = 4;
    EXPECT_EQ(B::estimateTextShapeHalfExtentPx(text), 4);
    // A negative size does not lead to a negative extent; the estimate falls back to 5, more than
    // the 4 that a size of 4 gives.
    text.size = -1;
    EXPECT_EQ(B::estimateTextShapeHalfExtentPx(text), 5);
}

// ---- playback filter ----

TEST(BacktestScenePlayback, ItemsShowOnceTheirStartingAnchorIsReached)
{
    using namespace BacktestScenePlayback;
    // Playback stands at bar 10 and time 5000, and an anchor exactly there already counts as
    // reached. An anchor without a type is read as a time, which hides 5001. With left and right,
    // the left one decides. Items that fill the pane, have a negative index, lack an anchor value
    // or have no anchor are shown.
    struct Case
    {
        const char* item;
        bool visible;
    } cases[] = {
        {"{\"anchor\":{\"type\":\"index\",\"value\":10}}", true},
        {"{\"anchor\":{\"type\":\"index\",\"value\":11}}", false},
        {"{\"anchor\":{\"type\":\"time\",\"value\":5000}}", true},
        {"{\"anchor\":{\"value\":5001}}", false},
        {"{\"start\":{\"type\":\"index\",\"value\":11},\"fillPane\":true}", true},
        {"{\"anchor\":{\"type\":\"index\",\"value\":-1}}", true},
        {"{\"anchor\":{\"type\":\"index\"}}", true},
        {"{\"left\":{\"type\":\"index\",\"value\":9},\"right\":{\"type\":\"index\",\"value\":30}}", true},
        {"{\"value\":3}", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isVisualItemVisibleAtPlayback(parse(c.item), 10, 5000), c.visible) << c.item;
}

TEST(BacktestScenePlayback, TheFilterKeepsTheLeadingVisibleRunAndNeverCutsTables)
{
    using namespace BacktestScenePlayback;
    const Json scene = parse(R"({"version":1,"layers":[{"id":"L","nodes":[
        {"kind":"textShape","id":"m","items":[{"anchor":{"type":"index","value":5}},{"anchor":{"type":"index","value":12}},
                                              {"anchor":{"type":"index","value":8}}]},
        {"kind":"table","id":"t","rows":[{"cells":[]},{"cells":[]}]},
        {"kind":"line","id":"l","lines":[{"start":{"type":"index","value":3}},{"start":{"type":"index","value":30}}]}]}]})");
    // At bar 10 the items at 5, 12 and 8 leave one: the run ends at 12, and 8 is dropped although
    // it is reached. Of the lines at 3 and 30 one remains, while the table keeps both rows. Fields
    // such as the version pass through.
    const JsonObject out = filterRawSceneForPlayback(scene.as_object(), 10, 0);
    const JsonArray& nodes = out.at("layers").at(0).at("nodes").as_array();
    EXPECT_EQ(nodes[0].at("items").as_array().size(), 1u);
    EXPECT_EQ(nodes[1].at("rows").as_array().size(), 2u);
    EXPECT_EQ(nodes[2].at("lines").as_array().size(), 1u);
    EXPECT_EQ(out.at("version"), Json(1));
}

TEST(BacktestScenePlayback, AGrowingListIsSignedByItsLengthAndLastEntry)
{
    using namespace BacktestScenePlayback;
    const Json a = parse(R"({"points":[{"v":1},{"v":2}],"levels":[{"v":1},{"v":2}]})");
    // A copy with its own values, so `a` remains the unchanged side of each comparison.
    Json b = a;
    b.at("points").at(0).at("v") = 7;
    EXPECT_EQ(visualSceneSignature(a), visualSceneSignature(b)) << "an earlier point does not count";
    b.at("points").at(1).at("v") = 7;
    EXPECT_NE(visualSceneSignature(a), visualSceneSignature(b));
    Json c = a;
    c.at("levels").at(0).at("v") = 7;
    EXPECT_NE(visualSceneSignature(a), visualSceneSignature(c)) << "levels are signed whole";
}

TEST(BacktestScenePlayback, APrefixFoundFromAHintEqualsAScanFromTheStart)
{
    using namespace BacktestScenePlayback;
    JsonArray items;
    // Two items share each bar from 0 to 99, so a prefix must take in both of a bar: at bar 40 it
    // is 82 items long.
    for (int i = 0; i < 200; ++i)
        items.push_back(JsonObject{{"anchor", JsonObject{{"type", "index"}, {"value", i / 2}}}});
    std::size_t hint = 0;
    qint64 last = -1;
    // The bars go forward, past the last item at 120, back again and down to -1, so the hint is at
    // times too short and at times too long.
    for (qint64 bar : {0, 3, 40, 41, 99, 120, 60, 2, 70, -1, 10}) {
        const std::size_t expected = visiblePrefix(items, bar, 0);
        // The last argument says that playback has not gone back since the hint was found. It is
        // false on the first call and after bar -1, where `last` is negative.
        const std::size_t found = visiblePrefix(items, bar, 0, hint, last >= 0 && bar >= last);
        EXPECT_EQ(found, expected) << bar;
        hint = found;
        last = bar;
    }
    // Out of time order (a marker placed bars back): going back from bar 20, where all five showed, bar 10 ends
    // the run at the marker of bar 12 although the later ones are reached.
    JsonArray unordered;
    for (int at : {5, 12, 6, 7, 8})
        unordered.push_back(JsonObject{{"anchor", JsonObject{{"type", "index"}, {"value", at}}}});
    ASSERT_EQ(visiblePrefix(unordered, 20, 0), 5u);
    // The item at the end of the hinted run, 8, is reached at bar 10, so looking only there would
    // wrongly keep all five.
    EXPECT_EQ(visiblePrefix(unordered, 10, 0, 5, false), 1u);
    EXPECT_EQ(visiblePrefix(unordered, 10, 0), 1u);
}


// A capture sees a node changed where it stands (a value set in place, a list put in place of another of the same
// length) and one added; one that stood still for long is read again at the next whole capture.
TEST(BacktestSceneTimeline, ACaptureSeesNodesChangedInPlaceAndAStillOneAtTheNextWholeCapture)
{
    Json live = parse(R"({"layers":[{"id":"L","nodes":[
        {"id":"a","kind":"textShape","zIndex":1,"visible":true,"items":[{"anchor":{"type":"index","value":0},"value":1,"shape":"text","text":"x"}]},
        {"id":"b","kind":"textShape","zIndex":1,"visible":true,"items":[{"anchor":{"type":"index","value":0},"value":2,"shape":"text","text":"p"}]}]}]})");
    // Looks the node up anew on each call, so no reference is held across the later push_back,
    // which may move the nodes.
    auto node = [&](const char* id) -> JsonObject& {
        for (Json& n : live.at("layers").get_array()[0].at("nodes").get_array())
            if (n.at("id") == id)
                return n.get_object();
        throw std::runtime_error("no node");
    };
    BacktestSceneTimeline timeline;
    // Drops what the timeline has built and uses a new cache, so the answer comes from the capture
    // asked for and not from an earlier build. The text joins zIndex, visibility and the first
    // item's text, as in "5 hidden x"; "none" means the node is absent.
    auto shown = [&](int serial, const char* id) -> std::string {
        timeline.dropBuilt();
        BackTestChartVisualSceneBuildCache cache;
        const auto out = timeline.build(serial, live.get_object(), 2, 3000, candles3(), cache);
        for (const QixVisualNodePtr& n : out.scene.layers.at(0).nodes)
            if (n->id == QLatin1String(id)) {
                const auto& items = *static_cast<const QixVisualTextShapeNode&>(*n).items;
                return std::to_string(n->zIndex) + (n->visible ? " shown " : " hidden ")
                       + (items.empty() ? std::string("-") : items.front().text.toStdString());
            }
        return "none";
    };
    int serial = timeline.capture(live.get_object());
    ASSERT_EQ(shown(serial, "a"), "1 shown x");
    // The changes add up, since each one edits the same live scene: zIndex 5 from the first case
    // is still expected in the third.
    struct Case
    {
        const char* what;
        std::function<void()> change;
        const char* want;
        bool own; // a value of the node's own, kept per capture (growing lists are read from the live scene)
    } cases[] = {
        {"a number set in place", [&] { node("a")["zIndex"] = 5; }, "5 shown x", true},
        {"a flag set in place", [&] { node("a")["visible"] = false; }, "5 hidden x", true},
        {"a list of the same length put in its place",
         [&] { node("a")["items"] = parse(R"([{"anchor":{"type":"index","value":0},"value":1,"shape":"text","text":"y"}])"); },
         "5 hidden y", false},
    };
    for (const Case& c : cases) {
        c.change();
        // Kept so that the capture taken before the change can be built again after it, to show
        // that the node's own values were stored and not read from the live scene.
        const int before = serial;
        serial = timeline.capture(live.get_object());
        EXPECT_EQ(shown(serial, "a"), c.want) << c.what;
        if (c.own) {
            EXPECT_NE(shown(before, "a"), c.want) << c.what << ": the earlier capture keeps what it saw";
        }
    }
    // "b" has stood still past the captures that read every node that changed lately.
    for (int i = 0; i <= BacktestSceneTimeline::kHotCaptures; ++i)
        serial = timeline.capture(live.get_object(), false);
    node("b")["zIndex"] = 9;
    // The new node names neither zIndex nor visible, so the "0 shown" expected below also fixes
    // their defaults. Its anchor at bar 1 lies before playback bar 2, so its item is shown.
    live.at("layers").get_array()[0].at("nodes").get_array().push_back(
        parse(R"({"id":"c","kind":"textShape","items":[{"anchor":{"type":"index","value":1},"value":3,"shape":"text","text":"n"}]})"));
    serial = timeline.capture(live.get_object(), false);
    EXPECT_EQ(shown(serial, "c"), "0 shown n") << "a node added is read at once";
    EXPECT_EQ(shown(serial, "b"), "1 shown p") << "a still node is left to the whole capture";
    serial = timeline.capture(live.get_object());
    EXPECT_EQ(shown(serial, "b"), "9 shown p");
}

} // namespace
} // namespace morvi::test
