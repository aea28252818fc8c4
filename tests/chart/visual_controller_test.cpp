/*
 * Exercises QixVisualController, which holds a scene of layers and nodes and derives from it the
 * draw order, tables, pane count, value bounds, bar styles and cached bar indexes. Small scenes
 * with known answers come first. A seeded random run then changes one controller by patches and
 * compares it after each step with a new controller given the whole scene. Scenes hold shared
 * pointers to nodes, so a test can add points to a list after setScene, and the index cache has to
 * notice that.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "chart_test_support.h"
#include "visuals/qix_visual_controller.h"

using namespace qix;
using Snap = QixVisualAnchorSnap;

namespace {

// Even gaps of 100 make the snapping cases easy to work out, including 150 as an exact midpoint.
KLineList spaced()
{
    // Candles at 0, 100, 200 and 300.
    KLineList out;
    for (int i = 0; i < 4; ++i)
        out.push_back({1, 2, 0.5, 1.5, 1, i * 100LL});
    return out;
}

// Builds a node with just the fields these tests sort and filter by; the rest keep their defaults,
// among them the overlay layer that the ordering test reads.
template <typename N>
std::shared_ptr<N> node(QixVisualPaneTarget pane = {}, int z = 0, QString id = {})
{
    auto n = std::make_shared<N>();
    n->pane = pane;
    n->zIndex = z;
    n->id = id;
    return n;
}

QixVisualScene sceneOf(std::vector<QixVisualNodePtr> nodes, bool visible = true, int z = 0)
{
    QixVisualScene s;
    s.layers.push_back({"layer", {}, visible, z, std::move(nodes)});
    return s;
}

// A time between two bars goes to the earlier, the later or the nearer one, and the tie at 150
// goes to the earlier, bar 1. Times outside the list are held to its ends: -5 gives bar 0 even for
// nearest, and 900 gives bar 3 even for right. Exact has no such fallback, so 140 finds nothing.
TEST(VisualScene, AnchorResolution)
{
    const KLineList c = spaced();
    struct Case
    {
        qint64 t;
        Snap snap;
        std::optional<qint64> expected;
    } cases[] = {{140, Snap::left, 1}, {140, Snap::right, 2}, {140, Snap::nearest, 1}, {160, Snap::nearest, 2},
        {150, Snap::nearest, 1}, {140, Snap::exact, std::nullopt}, {200, Snap::exact, 2}, {-5, Snap::left, 0},
        {-5, Snap::nearest, 0}, {900, Snap::right, 3}, {900, Snap::nearest, 3}, {900, Snap::left, 3}};
    for (const Case& k : cases)
        EXPECT_EQ(QixVisualAnchor::atTime(k.t, k.snap).resolveIndex(c), k.expected) << k.t << " " << int(k.snap);
    // A bar index is passed through as it is, even far past the four bars, so callers must check
    // the range themselves.
    EXPECT_EQ(QixVisualAnchor::atIndex(10'000).resolveIndex(c), 10'000);
    // With no candles a time can't be placed, and a default anchor carries neither time nor index;
    // both give an empty result, not bar 0.
    EXPECT_FALSE(QixVisualAnchor::atTime(5).resolveIndex({}));
    EXPECT_FALSE(QixVisualAnchor{}.resolveIndex(c));
}

TEST(VisualScene, OrderTablesAndPaneCount)
{
    QixVisualController v;
    auto a = node<QixVisualPlotNode>({}, 1, "a");
    auto b = node<QixVisualPlotNode>({}, 0, "b");
    auto c = node<QixVisualPlotNode>({}, 0, "c");
    // The table sits on indicator pane 7, yet it must not make the controller ask for eight panes.
    auto table = node<QixVisualTableNode>({QixVisualPaneKind::indicator, 7}, 0, "t");
    auto pane2 = node<QixVisualLineNode>({QixVisualPaneKind::indicator, 2}, 0, "p2");
    auto negative = node<QixVisualLineNode>({QixVisualPaneKind::indicator, -3}, 0, "neg");
    QixVisualScene s = sceneOf({a, b, c, table, pane2, negative});
    // This layer is not visible: its node must not show up in the order, although z -5 would put
    // it first, nor raise the pane count through pane 9.
    s.layers.push_back({"hidden", {}, false, -5, {node<QixVisualPlotNode>({QixVisualPaneKind::indicator, 9})}});
    v.setScene(s);
    QStringList ids;
    for (const auto& n : v.sortedVisibleNodes(QixVisualRenderLayer::overlay))
        ids << n->id;
    // Nodes sort by zIndex, and those with the same one keep the order they were added in. That is
    // why "a", added first but with zIndex 1, comes last.
    EXPECT_EQ(ids, QStringList({"b", "c", "t", "p2", "neg", "a"}));
    // The count is the highest pane index in use plus one, here 2 + 1. The table, the hidden node
    // and the negative index don't take part.
    EXPECT_EQ(v.requiredIndicatorPaneCount(), 3);
    EXPECT_EQ(v.tables().size(), 1);
    EXPECT_TRUE(v.hasCanvasContent());

    QixVisualController onlyTable;
    onlyTable.setScene(sceneOf({table}));
    // Tables are drawn apart from the canvas, so a scene with nothing else has no canvas content
    // and needs no indicator pane.
    EXPECT_FALSE(onlyTable.hasCanvasContent());
    EXPECT_EQ(onlyTable.requiredIndicatorPaneCount(), 0);
    EXPECT_TRUE(onlyTable.hasTables());
}

TEST(VisualScene, ClearAndRevision)
{
    QixVisualController v;
    QSignalSpy spy(&v, &QixVisualController::changed);
    // Clearing an empty scene is no change: the revision stays 0 and no signal goes out, which
    // spares listeners a needless repaint.
    v.clear();
    EXPECT_EQ(v.revision(), 0);
    EXPECT_EQ(spy.count(), 0);
    v.setScene(sceneOf({node<QixVisualPlotNode>()}));
    v.clear();
    EXPECT_EQ(v.revision(), 2);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(v.scene().layers.empty());
}

// Price bounds and auxiliary bounds split the nodes by affectsBounds. The price range takes the
// line and the levels; the auxiliary range takes plots that opted out, and adds a margin.
TEST(VisualScene, BoundsOfVisibleRange)
{
    const KLineList candles = test::makeCandles(200);
    QixVisualController v;
    auto line = node<QixVisualLineNode>();
    // Value equals bar index along this line, so cutting it at the first visible bar, 40, gives 40
    // as the minimum, not the 0 where the line starts.
    line->lines.push_back({QixVisualAnchor::atIndex(0), QixVisualAnchor::atIndex(100), 0, 100});
    auto level = node<QixVisualLevelNode>();
    level->levels.push_back({500, QixVisualAnchor::atIndex(150), QixVisualAnchor::atIndex(160), 0xFF000000, 1,
        QixVisualStrokeStyle::solid, {}, true});
    level->levels.push_back({-7, QixVisualAnchor::atIndex(150), QixVisualAnchor::atIndex(160)});
    auto marker = node<QixVisualTextShapeNode>();
    marker->affectsBounds = false;
    // This value must reach neither range: the node is kept out of the price bounds, and the
    // auxiliary range would otherwise go far above 3108.
    marker->items->push_back({QixVisualAnchor::atIndex(45), 9999});
    auto aux = node<QixVisualPlotNode>();
    aux->affectsBounds = false;
    aux->points->push_back({QixVisualAnchor::atIndex(50), 3000});
    aux->points->push_back({QixVisualAnchor::atIndex(51), 3100});
    v.setScene(sceneOf({line, level, marker, aux}));
    const auto b = v.priceBoundsForVisibleRange(candles, 40, 61);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->min, 40);
    EXPECT_DOUBLE_EQ(b->max, 500); // the full-width level counts, the one outside the bars does not
    const auto a = v.auxiliaryBoundsForPane(candles, 40, 61, {});
    ASSERT_TRUE(a);
    // The margin is 8% of the range: 3100 - 3000 = 100 gives 8 on both sides.
    EXPECT_NEAR(a->max, 3100 + 8, 1e-9);
    EXPECT_NEAR(a->min, 3000 - 8, 1e-9);
    EXPECT_FALSE(v.boundsForVisibleRange(candles, 40, 61, {QixVisualPaneKind::volume, std::nullopt}));

    QixVisualController flat;
    auto one = node<QixVisualPlotNode>();
    one->affectsBounds = false;
    one->points->push_back({QixVisualAnchor::atIndex(5), 50});
    flat.setScene(sceneOf({one}));
    const auto fa = flat.auxiliaryBoundsForPane(candles, 0, 10, {});
    // A single value has no range to take a share of, so the margin is 8% of the value itself: 50
    // gives 4. Without it the bounds would meet and nothing could be scaled.
    EXPECT_NEAR(fa->max, 54, 1e-9);
    EXPECT_NEAR(fa->min, 46, 1e-9);
}

// The argument of merge goes on top: fields it sets win, and fields it leaves unset keep the
// receiver's value. A trend style doesn't blend this way; it replaces a fixed colour whole, and is
// replaced whole by one.
TEST(VisualScene, BarStyleMerge)
{
    using M = QixVisualBarColorMode;
    QixVisualBarStyle trend{.colorMode = M::trend};
    QixVisualBarStyle red{.bodyColor = 0xFFFF0000};
    QixVisualBarStyle greenWhite{.bodyColor = 0xFF00FF00, .wickColor = 0xFFFFFFFF};
    EXPECT_EQ(red.merge(trend), trend);
    EXPECT_EQ(trend.merge(red), red);
    const auto merged = greenWhite.merge(red);
    EXPECT_EQ(merged.bodyColor, 0xFFFF0000u);
    EXPECT_EQ(merged.wickColor, 0xFFFFFFFFu);

    const KLineList candles = test::makeCandles(50);
    QixVisualController v;
    auto first = node<QixVisualBarColorNode>({}, 0);
    first->points->push_back({QixVisualAnchor::atIndex(3), greenWhite});
    auto second = node<QixVisualBarColorNode>({}, 1);
    second->points->push_back({QixVisualAnchor::atIndex(3), red});
    second->points->push_back({QixVisualAnchor::atIndex(99), red});
    // The nodes are handed over in reverse, so only their zIndex can put red on top of greenWhite
    // at bar 3. The white wick survives because red sets none.
    v.setScene(sceneOf({second, first}));
    const auto map = v.buildMainBarStyleMap(candles, 0, 50);
    // The point at bar 99 lies past the 50 candles and gets no entry.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(3).bodyColor, 0xFFFF0000u);
    EXPECT_EQ(map.at(3).wickColor, 0xFFFFFFFFu);
}

TEST(VisualScene, IndexCachesAppendAndPreserve)
{
    const KLineList candles = test::makeCandles(100);
    QixVisualController v;
    auto plot = node<QixVisualPlotNode>();
    for (int i = 0; i < 10; ++i)
        plot->points->push_back({QixVisualAnchor::atIndex(i * 2), double(i)});
    v.setScene(sceneOf({plot}));
    // The return type has to be written out: without it the lambda would return a copy, and the
    // reference handed on by std::function would refer to a temporary that is already gone.
    const std::function<const QixVisualAnchor&(const QixVisualValuePoint&)> anchor = [](const auto& p) -> const QixVisualAnchor& { return p.anchor; };
    // The end of the range is exclusive: of the points on even bars 0 to 18, the range 5 to 11
    // holds 6, 8 and 10.
    auto slice = v.visibleIndexedItems(plot->points, candles, anchor, 5, 11);
    EXPECT_EQ(slice.size(), 3u); // bars 6, 8, 10
    EXPECT_EQ(slice.at(0).barIndex, 6);
    // A live scene appends to the same list: the cache grows, also out of order.
    plot->points->push_back({QixVisualAnchor::atIndex(7), 99});
    // The list has grown behind the controller's back, with no setScene between. The new point was
    // added last, but bar 7 has to come second in the slice, between 6 and 8.
    slice = v.visibleIndexedItems(plot->points, candles, anchor, 5, 11);
    ASSERT_EQ(slice.size(), 4u);
    EXPECT_EQ(slice.at(1).barIndex, 7);
    EXPECT_DOUBLE_EQ(slice.item(1).value, 99);
    EXPECT_EQ(v.indexCacheCount(), 1);

    // Passing true keeps caches whose lists are still in the scene; the default drops them, even
    // for the same node.
    v.setScene(sceneOf({plot}), true);
    EXPECT_EQ(v.indexCacheCount(), 1);
    v.setScene(sceneOf({plot}));
    EXPECT_EQ(v.indexCacheCount(), 0);
    EXPECT_TRUE(v.visibleIndexedItems(plot->points, candles, anchor, 11, 11).isEmpty());
    EXPECT_TRUE(v.visibleIndexedItems(plot->points, candles, anchor, 500, 600).isEmpty());

    // Time anchors follow a changed candle list.
    auto timed = node<QixVisualPlotNode>();
    timed->points->push_back({QixVisualAnchor::atTime(candles[20].timestamp), 1});
    v.setScene(sceneOf({timed}));
    EXPECT_EQ(v.visibleIndexedItems(timed->points, candles, anchor, 0, 100).at(0).barIndex, 20);
    const KLineList shifted = candles.mid(10);
    // The points are the same but the candles differ, so the index stored by the call before must
    // not be used again: dropping the first ten bars moves the anchor from bar 20 to 10.
    EXPECT_EQ(v.visibleIndexedItems(timed->points, shifted, anchor, 0, 100).at(0).barIndex, 10);
}

} // namespace

namespace {

// What a controller derives from its scene, read back through its public calls.
std::string derivedOf(QixVisualController& v, const KLineList& candles)
{
    std::string out;
    for (auto layer : {QixVisualRenderLayer::background, QixVisualRenderLayer::underlay, QixVisualRenderLayer::overlay,
             QixVisualRenderLayer::annotation}) {
        out += "|";
        for (const auto& n : v.sortedVisibleNodes(layer))
            out += n->id.toStdString() + ",";
    }
    out += "|tables " + std::to_string(v.tables().size()) + " panes " + std::to_string(v.requiredIndicatorPaneCount())
        + " canvas " + std::to_string(v.hasCanvasContent());
    const auto b = v.priceBoundsForVisibleRange(candles, 0, candles.size());
    out += b ? " bounds " + std::to_string(b->min) + ".." + std::to_string(b->max) : " no bounds";
    return out;
}

} // namespace

// Keeps a local scene as the model, makes the same edits to it and to a patch, and demands that
// the patched controller match one that was given the model whole.
TEST(VisualScene, APatchedSceneDrawsAsTheSameSceneSetAfresh)
{
    const KLineList candles = test::makeCandles(40);
    unsigned seed = 11;
    // A small generator with a fixed seed, so that a failing step comes back on the next run. It
    // uses the upper bits, since the low bits of such a generator repeat after few steps. The
    // argument must not be 0.
    auto pick = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    int nextId = 0;
    // Nodes vary in what the derived state depends on: kind, pane, zIndex from -1 to 1, visibility
    // and layer. Each gets a new id, so a wrong order or a stale node shows up in the comparison.
    auto randomNode = [&]() -> QixVisualNodePtr {
        const QString id = QString::number(nextId++);
        const QixVisualPaneTarget pane = pick(4) == 0 ? QixVisualPaneTarget{QixVisualPaneKind::indicator, int(pick(3))}
                                                      : QixVisualPaneTarget{};
        switch (pick(3)) {
        case 0: {
            auto n = node<QixVisualPlotNode>(pane, int(pick(3)) - 1, id);
            n->points->push_back({QixVisualAnchor::atIndex(pick(40)), double(pick(1000))});
            n->visible = pick(5) != 0;
            n->layer = pick(2) ? QixVisualRenderLayer::overlay : QixVisualRenderLayer::underlay;
            return n;
        }
        case 1:
            return node<QixVisualTableNode>(pane, int(pick(3)) - 1, id);
        default: {
            auto n = node<QixVisualTextShapeNode>(pane, int(pick(3)) - 1, id);
            n->affectsBounds = true;
            n->items->push_back({QixVisualAnchor::atIndex(pick(40)), double(pick(1000))});
            return n;
        }
        }
    };
    QixVisualScene scene;
    // Layer "a" comes first in the list but has the higher z, so list order and draw order differ.
    // Edits to the hidden layer must leave what is drawn unchanged.
    scene.layers.push_back({"a", {}, true, 1, {}});
    scene.layers.push_back({"hidden", {}, false, 0, {}});
    scene.layers.push_back({"b", {}, true, 0, {}});
    for (auto& l : scene.layers)
        for (int i = 0; i < 3; ++i)
            l.nodes.push_back(randomNode());
    QixVisualController patched;
    patched.setScene(scene, true);
    // Created after setScene, so that it counts the patches alone.
    QSignalSpy spy(&patched, &QixVisualController::changed);
    for (int step = 0; step < 300; ++step) {
        QixVisualScenePatch patch;
        for (unsigned k = 1 + pick(3); k > 0; --k) {
            const int li = int(pick(3));
            auto& nodes = scene.layers[std::size_t(li)].nodes;
            using Kind = QixVisualSceneChange::Kind;
            // An empty layer can only take an insert; the other two need an existing position, and
            // pick(0) would divide by zero.
            const unsigned what = nodes.empty() ? 1 : pick(3);
            if (what == 1) {
                // One more than the size, so that a node may also go in at the end.
                const int at = int(pick(unsigned(nodes.size() + 1)));
                patch.push_back({Kind::insert, li, at, randomNode()});
                // The model changes at once, so later positions in the same patch refer to the
                // lists as the earlier changes left them. applyPatch has to work through the
                // changes in that order.
                nodes.insert(nodes.begin() + at, patch.back().node);
            } else if (what == 0) {
                const int at = int(pick(unsigned(nodes.size())));
                patch.push_back({Kind::replace, li, at, randomNode()});
                nodes[std::size_t(at)] = patch.back().node;
            } else {
                const int at = int(pick(unsigned(nodes.size())));
                patch.push_back({Kind::remove, li, at, nullptr});
                nodes.erase(nodes.begin() + at);
            }
        }
        patched.applyPatch(patch);
        QixVisualController fresh;
        fresh.setScene(scene);
        ASSERT_EQ(derivedOf(patched, candles), derivedOf(fresh, candles)) << "step " << step;
        ASSERT_EQ(patched.scene().layers.size(), scene.layers.size());
        for (std::size_t li = 0; li < scene.layers.size(); ++li)
            ASSERT_EQ(patched.scene().layers[li].nodes, scene.layers[li].nodes) << "step " << step;
    }
    // A patch holds one to three changes but sends one signal.
    EXPECT_EQ(spy.count(), 300);

    // Changes outside the scene are skipped; a patch of nothing but those changes nothing.
    const int revision = patched.revision();
    patched.applyPatch({{QixVisualSceneChange::Kind::insert, 7, 0, randomNode()},
        {QixVisualSceneChange::Kind::remove, 0, 999, nullptr},
        {QixVisualSceneChange::Kind::replace, -1, 0, randomNode()}});
    EXPECT_EQ(patched.revision(), revision);
}

TEST(VisualScene, APatchDropsTheIndexCachesOfListsNoLongerShown)
{
    const KLineList candles = test::makeCandles(20);
    const std::function<const QixVisualAnchor&(const QixVisualValuePoint&)> anchor = [](const auto& p) -> const QixVisualAnchor& { return p.anchor; };
    auto plot = node<QixVisualPlotNode>({}, 0, "p");
    plot->points->push_back({QixVisualAnchor::atIndex(2), 1});
    QixVisualController v;
    v.setScene(sceneOf({plot}), true);
    // Called only for its side effect of creating the cache.
    v.visibleIndexedItems(plot->points, candles, anchor, 0, 20);
    ASSERT_EQ(v.indexCacheCount(), 1);
    using Kind = QixVisualSceneChange::Kind;
    // The same list in a rebuilt node keeps its cache; another list drops it; a removed node drops its own.
    auto same = std::make_shared<QixVisualPlotNode>(*plot);
    v.applyPatch({{Kind::replace, 0, 0, same}});
    EXPECT_EQ(v.indexCacheCount(), 1);
    // It has the same id as the node it replaces, but a point list of its own; caches belong to
    // the list, not to the id.
    auto other = node<QixVisualPlotNode>({}, 0, "p");
    v.applyPatch({{Kind::replace, 0, 0, other}});
    EXPECT_EQ(v.indexCacheCount(), 0);
    other->points->push_back({QixVisualAnchor::atIndex(3), 1});
    v.visibleIndexedItems(other->points, candles, anchor, 0, 20);
    ASSERT_EQ(v.indexCacheCount(), 1);
    v.applyPatch({{Kind::remove, 0, 0, nullptr}});
    EXPECT_EQ(v.indexCacheCount(), 0);
}
