// The scene document, its resolvers, time anchors, range bounds and the text-shape writer.
#include <cmath>

#include <QDateTime>
#include <QTimeZone>

#include "blueprint_scene/scene_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// State key under which the scene document is stored. The tests use it to check that no scene
// exists, to plant a broken one, and to compare the address of the stored value before and after a
// write.
const QString kScene = QString::fromLatin1(co::kSceneKey);

// The returned reference points into the scene held by the state, so callers add payload such as
// "points" straight onto it. Use it at once: a later write can split a shared scene and leave an
// older reference pointing at the wrong copy.
JsonObject& upsert(BlueprintRuntimeState& s, const char* kind, const char* layer, const char* label, int z,
                   const char* id)
{
    return co::upsertChartNode(QString::fromLatin1(kind), QString::fromLatin1(layer), QString::fromLatin1(label), z,
                               QString::fromLatin1(id), QStringLiteral("main"), QStringLiteral("overlay"), s, true, 0);
}

} // namespace

TEST(ChartScene, UpsertAndRemovalFollowTheDocumentRules)
{
    BlueprintRuntimeState s;
    // Removal must be a plain no-op here. If it created an empty scene, a state that never drew
    // anything would start to carry a document.
    co::removeChartNode("plots", "p", s);
    EXPECT_FALSE(s.contains(kScene)) << "removal on a state without a scene creates none";

    upsert(s, "plot", "plots", "Plots", 20, "p")["points"] = JsonArray{1, 2};
    // A second node in the same layer brings its own label and z-index, and the latest write wins:
    // the layer goes from "Plots"/20 to "PlotChar"/50, then back with the next upsert of "p".
    upsert(s, "textShape", "plots", "PlotChar", 50, "c");
    const JsonObject* layer = layerOf(s, "plots");
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->at("label"), "PlotChar");
    EXPECT_EQ(layer->at("zIndex"), 50);
    upsert(s, "plot", "plots", "Plots", 20, "p");
    // The layer is looked up again because a pointer taken before a write need not survive it.
    layer = layerOf(s, "plots");
    EXPECT_EQ(layer->at("label"), "Plots");
    EXPECT_EQ(layer->at("zIndex"), 20);
    EXPECT_EQ(sceneNodeOf(s, "plots", "p")->at("points").get_array().size(), 2u) << "same kind keeps its payload";

    // Another kind under the same id replaces the node in place with the six common keys only.
    upsert(s, "textShape", "plots", "PlotChar", 50, "p");
    // A size of six shows that the old "points" list went with the old kind, so a text shape
    // cannot inherit plot data.
    const JsonObject* replaced = sceneNodeOf(s, "plots", "p");
    EXPECT_EQ(replaced->size(), 6u);
    // "c" was added after "p", so finding "p" still in front shows that its position, and with it
    // the order in the list, survives the change of kind.
    EXPECT_EQ(layerOf(s, "plots")->at("nodes").get_array().front().get_object().at("id"), "p");

    upsert(s, "level", "levels", "Levels", 30, "l");
    // An unknown id leaves the layer alone, since "l" is still in it. The layer goes with its last
    // node, not with any removal call.
    co::removeChartNode("levels", "missing", s);
    EXPECT_TRUE(layerOf(s, "levels"));
    co::removeChartNode("levels", "l", s);
    EXPECT_FALSE(layerOf(s, "levels")) << "the last node's removal removes its layer";
    EXPECT_EQ(sceneOf(s)->at("layers").get_array().size(), 1u);
}

TEST(ChartScene, MalformedDocumentsAreRepairedOnWrite)
{
    BlueprintRuntimeState s;
    // The fixture mixes usable and unusable entries. "junk" is dropped, leaving layers "a" and "b"
    // although "b" has no node list. In "a" the number 3 is dropped, "x" stays and "y" is added,
    // which gives two nodes.
    s.set(kScene, *parseJson(R"({"extra":1,"layers":["junk",{"id":"a","visible":false,"nodes":[3,{"id":"x"}]},{"id":"b"}]})"));
    upsert(s, "plot", "a", "A", 5, "y");
    const JsonObject* scene = sceneOf(s);
    EXPECT_EQ(scene->at("extra"), 1) << "other top-level keys stay";
    ASSERT_EQ(scene->at("layers").get_array().size(), 2u);
    const JsonObject* a = layerOf(s, "a");
    EXPECT_EQ(a->at("visible"), true) << "an upsert shows its layer again";
    EXPECT_EQ(a->at("nodes").get_array().size(), 2u) << "non-map entries are dropped";

    BlueprintRuntimeState t;
    // Here the whole stored value is text instead of a map, so the write starts a fresh scene
    // holding just the new layer.
    t.set(kScene, "not a scene");
    upsert(t, "plot", "plots", "Plots", 20, "p");
    EXPECT_EQ(sceneOf(t)->at("layers").get_array().size(), 1u);
}

TEST(ChartScene, AWriteNeverReachesACopyOfTheStateThatSharesTheScene)
{
    BlueprintRuntimeState s;
    upsert(s, "plot", "plots", "Plots", 20, "p")["points"] = JsonArray{JsonObject{}};
    // This copy shares the scene with s, so the next write has to split the two first.
    const BlueprintRuntimeState before = s;
    // The write goes two levels deep, to the node and then to the list inside it. Splitting the
    // outer document alone would not be enough if the inner list were still shared: the old copy
    // must keep one point while s gets two.
    co::mutableMapList(upsert(s, "plot", "plots", "Plots", 20, "p"), "points").push_back(JsonObject{});
    EXPECT_EQ(sceneNodeOf(before, "plots", "p")->at("points").get_array().size(), 1u);
    EXPECT_EQ(sceneNodeOf(s, "plots", "p")->at("points").get_array().size(), 2u);
    // The state's own copy is written in place until another copy of the state shares it.
    const Json* own = &s.value(kScene);
    // After the split above s has the scene to itself, so adding a node must leave the value at
    // the same address. A needless copy on each write would show up here.
    upsert(s, "plot", "plots", "Plots", 20, "q");
    EXPECT_EQ(own, &s.value(kScene));
    const BlueprintRuntimeState again = s;
    // Now "again" shares the value, so the write must move s to a new one. Because "again" keeps
    // the old value alive, its address cannot be reused, which makes the pointer comparison
    // reliable.
    upsert(s, "plot", "plots", "Plots", 20, "r");
    EXPECT_NE(own, &s.value(kScene));
    EXPECT_FALSE(sceneNodeOf(again, "plots", "r"));
}

TEST(ChartScene, ResolversAndReaders)
{
    // Text that is not recognised counts as visible, so a typo does not hide a node. Recognised
    // text is matched without regard to case or outer spaces.
    EXPECT_TRUE(co::resolveChartVisible(Json("maybe")));
    EXPECT_FALSE(co::resolveChartVisible(Json(" FALSE ")));
    EXPECT_FALSE(co::resolveChartVisible(Json(0)));
    // A pane name is trimmed but keeps its case, while a render layer is also lower-cased. Blank
    // or null input falls back to "main" and "overlay".
    EXPECT_EQ(co::resolveChartPane(Json("  Indicator:1 ")), "Indicator:1");
    EXPECT_EQ(co::resolveChartPane(Json("  ")), "main");
    EXPECT_EQ(co::resolveChartRenderLayer(Json(" UnderLay ")), "underlay");
    EXPECT_EQ(co::resolveChartRenderLayer(Json()), "overlay");

    // Six digits get an opaque alpha, so 38BDF8 becomes FF38BDF8. Eight digits are read with alpha
    // first, so 1F22C55E has alpha 1F. The "#" or "0x" prefix is optional. Five digits or a
    // non-hex letter give no colour instead of a guess.
    struct ColourCase
    {
        const char* text;
        std::optional<std::uint32_t> argb;
    } colours[] = {{"38BDF8", 0xFF38BDF8u}, {"0xff38bdf8", 0xFF38BDF8u}, {" #1F22C55E ", 0x1F22C55Eu},
                   {"38BDF", std::nullopt}, {"#GG0000", std::nullopt}};
    for (const auto& c : colours)
        EXPECT_EQ(co::parseChartColor(QString::fromLatin1(c.text)), c.argb) << c.text;

    // Pane names match in any case. An indicator index that cannot be read becomes 0, and an
    // unknown name such as "left" resolves to the main pane.
    struct PaneCase
    {
        const char* pane;
        co::ChartPaneTarget::Kind kind;
        int index;
    } panes[] = {{"INDICATOR:1", co::ChartPaneTarget::indicator, 1}, {"indicator:x", co::ChartPaneTarget::indicator, 0},
                 {"Chart", co::ChartPaneTarget::chart, 0},          {"volume", co::ChartPaneTarget::volume, 0},
                 {"left", co::ChartPaneTarget::main, 0}};
    for (const auto& p : panes) {
        const auto t = co::resolveChartPaneTarget(QString::fromLatin1(p.pane));
        EXPECT_EQ(t.kind, p.kind) << p.pane;
        EXPECT_EQ(t.indicatorIndex, p.index) << p.pane;
    }
    // The node kind can override the requested layer: bar colours leave the background for the
    // overlay pass, and a table goes to annotation even when it asks for overlay. An unknown layer
    // name falls back to overlay.
    EXPECT_EQ(co::resolveChartRenderPass("barColor", "background"), "overlay");
    EXPECT_EQ(co::resolveChartRenderPass("table", "overlay"), "annotation");
    EXPECT_EQ(co::resolveChartRenderPass("plot", "sky"), "overlay");
    // A negative time is clamped to 0 before the anchor is built. The key joins type, value and
    // snap with "|".
    EXPECT_EQ(co::chartVisualAnchorKey(Json(co::chartAnchorForTimestamp(-5))), "time|0|nearest");
}

TEST(ChartAnchors, BarsAgoResolvesOnTheReplayTheLiveCandlesOrTheClock)
{
    // The replay stands on bar 4, and the result is 4 minus barsAgo, held within bars 0 to 9. So 2
    // gives bar 2, 7 would give -3 and stops at 0, -3 looks ahead to bar 7, and -20 would give 24
    // and stops at 9.
    BlueprintRuntimeState bt = tenBars(4);
    struct Case
    {
        qint64 barsAgo;
        int bar;
    } cases[] = {{0, 4}, {2, 2}, {7, 0}, {-3, 7}, {-20, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(co::resolveChartTimestampForBarsAgo(c.barsAgo, 0, bt), barTime(c.bar)) << c.barsAgo;
    // Without a replay index the last bar serves as the current one.
    BlueprintRuntimeState noIndex = tenBars();
    noIndex.remove("backtest.index");
    EXPECT_EQ(co::resolveChartTimestampForBarsAgo(0, 0, noIndex), barTime(9));

    BlueprintRuntimeState live;
    // Symbol and interval are normalised before the candles are looked up: "btc-usdt" finds
    // BTCUSDT and " 1H " finds 1h. Negative and non-numeric times are dropped, so counting back
    // starts at 5000: one bar gives 3000, and five stop at the first entry, 1000.
    live.set("context.symbol", "btc-usdt");
    live.set("context.interval", " 1H ");
    live.set("market.ohlcv.BTCUSDT.1h", *parseJson(R"({"time":[1000,-5,"x",3000,5000]})"));
    EXPECT_EQ(co::resolveChartLiveTimeline("BTCUSDT", live), (std::vector<qint64>{1000, 3000, 5000}));
    EXPECT_EQ(co::resolveChartTimestampForBarsAgo(5, 0, live), 1000);
    EXPECT_EQ(co::resolveChartTimestampForBarsAgo(1, 0, live), 3000);

    BlueprintRuntimeState clock;
    // With neither replay bars nor candles, the given time is moved back by barsAgo intervals: 2 x
    // 15 x 60000 = 1800000 ms. An interval that cannot be read counts as one minute, hence 2 x
    // 60000 = 120000.
    const qint64 t = 1700000000000;
    clock.set("backtest.interval", "15m");
    EXPECT_EQ(co::resolveChartTimestampForBarsAgo(2, t, clock), t - 1800000);
    clock.set("backtest.interval", "soon");
    EXPECT_EQ(co::resolveChartTimestampForBarsAgo(2, t, clock), t - 120000);

    BlueprintRuntimeState month;
    month.set("context.symbol", "BTCUSDT");
    // Lower-casing this interval like the hourly one would turn a month into "1m", a minute, and
    // the lookup would miss the candles.
    month.set("context.interval", "1M");
    month.set("market.ohlcv.BTCUSDT.1M", *parseJson(R"({"time":[7]})"));
    EXPECT_EQ(co::resolveChartLiveTimeline("BTCUSDT", month), std::vector<qint64>{7}) << "months keep their capital M";

    // The nearest entry wins, and a tie goes to the earlier one: 250 lies midway between 200 and
    // 300 and gives index 1, while 260 gives 2. A time before the first entry gives 0, and -1 is
    // kept for an empty series.
    const std::vector<qint64> series{100, 200, 300};
    EXPECT_EQ(co::resolveChartSeriesIndexForTimestamp(250, series), 1);
    EXPECT_EQ(co::resolveChartSeriesIndexForTimestamp(260, series), 2);
    EXPECT_EQ(co::resolveChartSeriesIndexForTimestamp(300, series), 2);
    EXPECT_EQ(co::resolveChartSeriesIndexForTimestamp(0, series), 0);
    EXPECT_EQ(co::resolveChartSeriesIndexForTimestamp(0, {}), -1);
}

TEST(ChartAnchors, RangeTimestampsReadSecondsMillisecondsAndDates)
{
    // The expected values are computed in the machine's own time zone because date text without an
    // offset is read as local time. Fixed numbers would fail in other zones. Text with "Z" or an
    // offset is compared with UTC instead: 05:04:05+02:00 is 03:04:05Z.
    const qint64 localMidnight = QDateTime(QDate(2024, 1, 2), QTime(0, 0)).toMSecsSinceEpoch();
    const qint64 localTime = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)).toMSecsSinceEpoch();
    const qint64 utcTime = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc()).toMSecsSinceEpoch();
    // Size decides the unit for numbers and numeric text alike: 1.7e9 is taken as seconds and
    // multiplied by 1000, 1.7e12 is already milliseconds, and the eleven-digit 99999999999 still
    // counts as seconds. Zero, negative, NaN, blank and unreadable values give no time at all, so
    // they cannot pass for 1970.
    struct Case
    {
        Json value;
        std::optional<qint64> ms;
    } cases[] = {
        {Json(1.7e9), 1700000000000},
        {Json(1.7e12), 1700000000000},
        {Json("1700000000"), 1700000000000},
        {Json("1700000000000"), 1700000000000},
        {Json(99999999999), 99999999999000},
        {Json(0), std::nullopt},
        {Json(-5), std::nullopt},
        {Json("-5"), std::nullopt},
        {Json(std::nan("")), std::nullopt},
        {Json("2024-01-02"), localMidnight},
        {Json("2024-01-02 03:04:05"), localTime},
        {Json("2024-01-02T03:04:05"), localTime},
        {Json("2024-01-02T03:04:05Z"), utcTime},
        {Json("2024-01-02T05:04:05+02:00"), utcTime},
        {Json("   "), std::nullopt},
        {Json("tomorrow"), std::nullopt},
        {Json(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(co::resolveChartRangeTimestamp(c.value), c.ms) << writeJson(c.value);
}

TEST(ChartAnchors, RangeRuleOutputMapAndNodeColour)
{
    BlueprintRuntimeState s = tenBars(9);
    // In bars mode the range runs from bar 9 - 3 = 6 to bar 9 - 0 = 9 and the explicit start is
    // ignored. In time mode the missing end becomes the current bar. A lone end at bar 2 is paired
    // with the current bar, and the earlier time becomes the start, giving 2 to 9.
    struct Case
    {
        const char* name;
        co::ChartRangeInputs in;
        bool hasRange;
        qint64 start, end;
    } cases[] = {
        {"bars win by default", {barTime(1), std::nullopt, 3, 0, true, "bars"}, true, barTime(6), barTime(9)},
        {"time mode", {barTime(1), std::nullopt, 3, 0, true, "time"}, true, barTime(1), barTime(9)},
        {"only an earlier end", {std::nullopt, barTime(2), 0, 0, false, "bars"}, true, barTime(2), barTime(9)},
        {"nothing", {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        const co::ChartRange r = co::resolveChartRange(c.in, 0, s);
        EXPECT_EQ(r.hasRange, c.hasRange) << c.name;
        // Start and end are read just when there is a range, because looking up a missing "value"
        // would fail.
        if (r.hasRange) {
            EXPECT_EQ(r.start.at("value"), c.start) << c.name;
            EXPECT_EQ(r.end.at("value"), c.end) << c.name;
        }
    }
    EXPECT_TRUE(co::chartEventPassthrough(QStringLiteral("  "), false).empty());
    // The spaces around the message are kept. Trimming matters for deciding whether there is a
    // message, not for what is passed on.
    EXPECT_EQ(co::chartEventPassthrough(QStringLiteral(" m "), true).at("_message"), " m ");

    // The blank entry in the connected list is passed over in favour of the usable colour. When a
    // connected list is empty the configured "#G" applies, and when that is blank too the default
    // "#D" does.
    const JsonObject red = connected({{"color", *parseJson(R"(["#FFFF0000", " "])")}});
    EXPECT_EQ(co::evaluateChartNodeColor("#D", Json("#G"), red, "color"), "#FFFF0000");
    EXPECT_EQ(co::evaluateChartNodeColor("#D", Json("#G"), connected({{"color", JsonArray()}}), "color"), "#G");
    EXPECT_EQ(co::evaluateChartNodeColor("#D", Json(" "), JsonObject{{"color", "#X"}}, "color"), "#D")
        << "a value without the connected-port entry counts as not connected";
}

TEST(ChartTextShapes, HalfExtentsAndValueSlots)
{
    // Text takes half its size, 12 to 6, but has a floor: size 5 gives 4 instead of 2.5. The
    // factor depends on the shape, so at size 10 a square gives 6 and a diamond 8. The stacking
    // tests below rely on these numbers.
    struct Case
    {
        const char* shape;
        double size;
        double half;
    } cases[] = {{"close_sharp", 4, 4},  {"close_sharp", 20, 18}, {"circle", 2, 2.4}, {"square", 10, 6},
                 {"diamond", 10, 8},     {"flag", 3, 4},         {"text", 12, 6},    {"text", 5, 4},
                 {" triangleUp ", 9, 9}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(co::estimateChartShapeHalfExtentPx(QString::fromLatin1(c.shape), c.size), c.half) << c.shape;
    // NaN must come through as NaN and not be lifted to the minimum, which would make an unknown
    // size look like a small marker.
    EXPECT_TRUE(std::isnan(co::estimateChartShapeHalfExtentPx("text", std::nan(""))));
    // Prices become whole millionths, so tiny floating-point differences do not make two equal
    // prices differ. NaN has no integer form and gets the largest value as a slot of its own.
    EXPECT_EQ(co::chartTextShapeValueSlot(1.2345674), 1234567);
    EXPECT_EQ(co::chartTextShapeValueSlot(std::nan("")), std::numeric_limits<qint64>::max());
}

TEST(ChartTextShapes, SingleMarkersStackAgainstMatchingMarkersOnly)
{
    BlueprintRuntimeState s = tenBars(9);
    const JsonObject bar = co::chartAnchorForTimestamp(barTime(9));
    // Writes one circle of size 24 at price 100. Automatic stacking is switched off so that the
    // stored offset is exactly the one given, and the expected distances can be worked out by
    // hand.
    const auto put = [&](const char* id, double offset, const char* pane = "main", qint64 time = barTime(9),
                         const char* extrema = "") {
        co::TextShapeItemOptions o;
        o.anchorOverride = co::chartAnchorForTimestamp(time);
        o.yOffsetPx = offset;
        o.disableStackYOffset = true;
        o.barExtremaPlacement = QString::fromLatin1(extrema);
        const auto n = chartNode(id, "chart.text", (std::string(R"({"pane":")") + pane + "\"}").c_str());
        co::appendChartTextShapeItem("#C", "texts", "Text", n, 0, s, 24, 100, "circle", "", "#C", o);
    };
    put("a", -20);  // circle 24: half extent 14.4
    const double half = co::estimateChartShapeHalfExtentPx("text", 12);
    // The new marker has half extent 6, so it needs 6 + 14.4 + 7 = 27.4 px from the centre of the
    // stored one, 7 being the gap. It moves further out on its own side, from -20 to -47.4.
    EXPECT_DOUBLE_EQ(co::resolveTextShapeStackYOffset(bar, "", "main", s, -20, half, 100), -20 - (half + 14.4 + 7));
    // At 5 the marker is 25 px from the stored one, less than the 27.4 needed, yet it stays:
    // markers on opposite sides of the anchor do not push each other.
    EXPECT_DOUBLE_EQ(co::resolveTextShapeStackYOffset(bar, "", "main", s, 5, half, 100), 5) << "other side";
    EXPECT_DOUBLE_EQ(co::resolveTextShapeStackYOffset(bar, "", "volume", s, -20, half, 100), -20) << "other pane";
    EXPECT_DOUBLE_EQ(co::resolveTextShapeStackYOffset(bar, "", "main", s, -20, half, 101), -20) << "other price";
    EXPECT_DOUBLE_EQ(co::resolveTextShapeStackYOffset(co::chartAnchorForTimestamp(barTime(8)), "", "main", s, -20, half, 100),
                     -20)
        << "other bar";
    EXPECT_DOUBLE_EQ(co::resolveTextShapeStackYOffset(bar, "above", "main", s, -20, half, 100), -20)
        << "another placement key";
    // An anchor without a value matches no bar, so the offset comes back unchanged.
    EXPECT_DOUBLE_EQ(co::resolveTextShapeStackYOffset(JsonObject{{"type", "time"}}, "", "main", s, -20, half, 100), -20)
        << "no readable bar";

    // A crowded bar: every pass moves past one more marker, and the result clears them all.
    for (int i = 5; i > 0; --i)
        put("a", -20 - i * 35.8);
    // 35.8 is 14.4 + 14.4 + 7, so the stored circles sit at -20, -55.8 and on to -199 with gaps of
    // just 7, too small for another marker. They were stored farthest first, so one walk through
    // the list would not do. The result is -199 - 27.4 = -226.4.
    const double out = co::resolveTextShapeStackYOffset(bar, "", "main", s, -20, half, 100);
    EXPECT_DOUBLE_EQ(out, -20 - 5 * 35.8 - (half + 14.4 + 7));
}

TEST(ChartTextShapes, GroupsMoveTogetherPastOtherNodesOnly)
{
    BlueprintRuntimeState s = tenBars(9);
    const JsonObject bar = co::chartAnchorForTimestamp(barTime(9));
    // The result is one shift for the whole group, not an offset per marker, so the distances
    // inside the group stay as they are. Zero means that it can stay where it is.
    EXPECT_EQ(co::resolveTextShapeStackGroupDelta(bar, "below", 1, {{6, 10}}, "", "main", 100, s), 0) << "empty bar";
    co::TextShapeItemOptions o;
    o.anchorOverride = bar;
    o.yOffsetPx = 10;
    o.disableStackYOffset = true;
    o.barExtremaPlacement = "below";
    co::appendChartTextShapeItem("#C", "shapes", "Shapes", chartNode("x", "chart.shapes"), 0, s, 12, 100, "text", "t",
                                 "#C", o);  // interval 4 .. 16
    // Centre 30 with half extent 6 starts at 24, which is 8 past the stored end at 16 and so more
    // than the gap of 7.
    EXPECT_EQ(co::resolveTextShapeStackGroupDelta(bar, "below", 1, {{6, 30}}, "", "main", 100, s), 0)
        << "starts 8 beyond the interval's end";
    // Group 4 .. 16 (centre 10, half 6) overlaps: its start moves to 7 beyond 16.
    EXPECT_DOUBLE_EQ(co::resolveTextShapeStackGroupDelta(bar, "below", 1, {{6, 10}, {6, 22}}, "", "main", 100, s), 19);
    // Without this exception a node that is written again would be pushed away by its own earlier
    // items and drift further with each update.
    EXPECT_EQ(co::resolveTextShapeStackGroupDelta(bar, "below", 1, {{6, 10}}, "x", "main", 100, s), 0)
        << "the caller's own node is skipped";
    EXPECT_EQ(co::resolveTextShapeStackGroupDelta(JsonObject{}, "below", 1, {{6, 10}}, "", "main", 100, s), 0);
}

TEST(ChartTextShapes, ReplacementAndSuppression)
{
    BlueprintRuntimeState s = tenBars(9);
    const auto n = chartNode("n", "chart.shapes");
    // No anchor override is set here, so the item is placed by the bar time passed in the call.
    // The returned map tells whether anything was drawn.
    auto write = [&](double offset, const char* slot, const char* text) {
        co::TextShapeItemOptions o;
        o.yOffsetPx = offset;
        o.disableStackYOffset = true;
        o.replaceSlot = QString::fromLatin1(slot);
        return co::appendChartTextShapeItem("#C", "shapes", "Shapes", n, barTime(9), s, 12, 100, "circle",
                                            QString::fromLatin1(text), "#C", o);
    };
    EXPECT_EQ(write(0, "shape", "a").at("_visualUpdated"), true);
    write(30, "shape", "b");
    EXPECT_EQ(listOf(s, "shapes", "n", "items").size(), 1u) << "the slot replaces whatever else differs";
    write(50, "", "c");
    // The offsets differ by 0.00005, which counts as the same place, so the item is replaced. The
    // next write differs by 0.001 and becomes a third item. Without a tolerance, rounding noise
    // would pile up duplicates.
    write(50.00005, "", "c");
    EXPECT_EQ(listOf(s, "shapes", "n", "items").size(), 2u) << "the same visual item is replaced";
    write(50.001, "", "c");
    EXPECT_EQ(listOf(s, "shapes", "n", "items").size(), 3u);
    // The slot item is still in front with text "b": it was replaced where it stood, and the later
    // writes without a slot left it alone.
    const JsonObject item = listOf(s, "shapes", "n", "items").front().get_object();
    EXPECT_EQ(item.at("text"), "b");
    EXPECT_EQ(item.at("replaceSlot"), "shape");
    EXPECT_FALSE(item.contains("rotationRadians"));
    EXPECT_EQ(sceneNodeOf(s, "shapes", "n")->at("affectsBounds"), false);

    // While this flag is set a write returns an empty map and leaves the list as it is, even
    // though offset 80 would otherwise have added a fourth item.
    s.set("_chart.visual.suppressSideEffects", true);
    EXPECT_TRUE(write(80, "", "d").empty());
    EXPECT_EQ(listOf(s, "shapes", "n", "items").size(), 3u);
}

// Items are matched and removed at their anchor. A state that keeps its scene, and so what it learnt of a list's
// order, ends each step as one whose scene is copied before every write and read afresh, and holds the items
// each step expects: same visual items replaced, others at the same bar kept, removals of all items at a bar,
// bars written out of order, and anchors of other forms.
TEST(ChartTextShapes, ItemsAtAnAnchorAreFoundWhateverTheListsOrder)
{
    // The expected size is written out by hand, so an error shared by both states is still caught.
    struct Step
    {
        char op;  // 'p': put, 'r': remove at the anchor
        int bar;  // -1: an anchor of another form
        double offset;
        std::size_t items;  // the list's size after the step
    };
    // Repeated puts keep the size and new offsets raise it. The first removal at bar 3 takes both
    // of its items, 5 to 3, and the second finds none. Bar 2 written after bar 5 breaks the rising
    // order, and removing it later must still find its three scattered items, 8 to 5.
    const Step steps[] = {
        {'p', 1, 10, 1},  {'p', 2, 10, 2},  {'p', 3, 10, 3},  {'p', 3, 20, 4},  {'p', 4, 10, 5},
        {'p', 3, 20, 5},  // the second item at bar 3 again
        {'p', 3, 10, 5},  {'p', 4, 10, 5},  {'p', 1, 10, 5},
        {'r', 3, 0, 3},   {'r', 3, 0, 3},   {'p', 3, 30, 4},  {'p', 5, 10, 5},
        {'p', 2, 20, 6},  // an older bar: the list no longer rises
        {'p', 2, 20, 6},  {'p', 2, 10, 6},  {'p', 6, 10, 7},  {'p', 2, 30, 8},  {'r', 2, 0, 5},
        {'p', -1, 10, 6}, {'p', -1, 10, 6}, {'p', 7, 10, 7},  {'r', -1, 0, 6},  {'p', 7, 10, 6},
        {'r', 1, 0, 5},   {'r', 7, 0, 4},   {'p', 8, 10, 5},  {'p', 8, 10, 5},
    };
    // This type contains the "|" that also separates the parts of an anchor key, and its value is
    // a real bar time. It must be matched as an anchor in its own right, not as an ordinary time
    // anchor.
    const JsonObject other{{"type", "time|x"}, {"value", std::int64_t(barTime(9))}, {"snap", "nearest"}};
    auto anchorOf = [&](int bar) { return bar < 0 ? other : co::chartAnchorForTimestamp(barTime(bar)); };
    BlueprintRuntimeState kept = tenBars(9), copied = tenBars(9);
    const auto n = chartNode("t", "chart.text");
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& st = steps[i];
        for (BlueprintRuntimeState* s : {&kept, &copied}) {
            // For the copied state the holder shares the scene until the end of this pass, which
            // forces the write below to work on a fresh copy. For the kept state it is an empty
            // state that shares nothing. It has to stay alive across the write, so do not drop it
            // as an unused variable.
            const BlueprintRuntimeState holder = s == &copied ? *s : BlueprintRuntimeState();
            if (st.op == 'r') {
                co::removeChartTextShapeItemsAt("texts", "t", anchorOf(st.bar), *s);
                continue;
            }
            co::TextShapeItemOptions o;
            o.anchorOverride = anchorOf(st.bar);
            o.yOffsetPx = st.offset;
            o.disableStackYOffset = true;
            co::appendChartTextShapeItem("#C", "texts", "Text", n, 0, *s, 12, 100, "circle", "x", "#C", o);
        }
        // The size checks against the table, and the full comparison catches a wrong item behind a
        // right count. Both stop the test at once, because each step builds on the lists left by
        // the one before.
        ASSERT_EQ(listOf(kept, "texts", "t", "items").size(), st.items) << "step " << i;
        ASSERT_EQ(*sceneOf(kept), *sceneOf(copied)) << "step " << i;
    }
}

TEST(ChartScene, LiveScenesAreThoseOfNoReplay)
{
    BlueprintRuntimeState backtest = tenBars();
    BlueprintRuntimeState live;
    // The mode entry alone is enough to make a state live; it needs no candles and no scene.
    live.set("context.runtimeMode", "live");
    EXPECT_FALSE(co::isLiveChartScene(backtest));
    EXPECT_TRUE(co::isLiveChartScene(live));
}
