// Plots, trend lines and fills.
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "blueprint_scene/scene_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class SeriesNodes : public RuntimeTest
{
};

// A live state for BTCUSDT with n one-minute candles ending at barTime(n - 1).
BlueprintRuntimeState liveCandles(int n)
{
    // The two lists run in parallel: entry i of both belongs to candle i, whose close is 100 + i.
    JsonArray t, c;
    for (int i = 0; i < n; ++i) {
        t.emplace_back(barTime(i));
        c.emplace_back(100.0 + i);
    }
    BlueprintRuntimeState s;
    s.set("context.symbol", "BTCUSDT");
    s.set("context.interval", "1m");
    s.set("context.runtimeMode", "live");
    // The key repeats the symbol and interval set above, so the three are to be changed together.
    s.set("market.ohlcv.BTCUSDT.1m", JsonObject{{"time", t}, {"close", c}});
    return s;
}

// Gives the times in the order they are stored, without sorting, so comparisons also check order
// and repeated bars. A plot missing from the scene gives an empty list.
std::vector<qint64> pointTimes(const BlueprintRuntimeState& s, const char* id)
{
    std::vector<qint64> out;
    for (const Json& p : listOf(s, "plots", id, "points"))
        out.push_back(anchorTime(p));
    return out;
}

} // namespace

// Replays bars one at a time, moving both the backtest index and the pass time. The first part
// checks appending, replacing on the same bar and the complete node; the second checks how an
// offset moves points and what happens at the end of the timeline.
TEST_F(SeriesNodes, PlotsBuildUpBarByBarInAReplay)
{
    BlueprintRuntimeState s = tenBars(0);
    const auto node = chartNode("p", "chart.plots");
    const double values[] = {10, 11, 12};
    for (int i = 0; i < 3; ++i) {
        s.set("backtest.index", std::int64_t(i));
        const JsonObject out = *co::evaluateChartPlot(connected({{"value", values[i]}}), node, barTime(i), s);
        EXPECT_EQ(writeJson(out), R"({"_visualUpdated":true,"plotRef":{"kind":"plot","nodeId":"p"}})");
    }
    // The bar already has the value 12. Drawing it again must replace that point, so there are
    // still three points and the last one reads 12.5.
    co::evaluateChartPlot(connected({{"value", 12.5}}), node, barTime(2), s);  // the same bar again
    const JsonArray points = listOf(s, "plots", "p", "points");
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(pointTimes(s, "p"), (std::vector<qint64>{barTime(0), barTime(1), barTime(2)}));
    EXPECT_DOUBLE_EQ(num(points[2], "value"), 12.5);
    EXPECT_EQ(str(points[2], "color"), "#FF67E8F9");
    // The whole node is compared, defaults included, so a field added to plot nodes or a changed
    // default has to be entered here too.
    const JsonObject* n = sceneNodeOf(s, "plots", "p");
    EXPECT_EQ(writeJson(*n),
              writeJson(JsonObject{{"id", "p"}, {"kind", "plot"}, {"pane", "main"}, {"visible", true}, {"zIndex", 0},
                                   {"layer", "overlay"}, {"style", "line"}, {"color", "#FF67E8F9"}, {"lineWidth", 1.0},
                                   {"histBase", 0.0}, {"showLast", nullptr}, {"trackPrice", false}, {"points", points}}));
    EXPECT_EQ(s.value("chart.plot.cursor.p"), barTime(2));

    // Offset 2: bar i lands on bar i + 2; the last bars all land on the last one and replace it.
    BlueprintRuntimeState t = tenBars(0);
    // Bar 0 draws on bar 2 and bar 7 on bar 9, while bars 8 and 9 have no bar two further on and
    // stay on bar 9. Ten passes therefore leave eight points, from bar 2 to bar 9, and the last
    // holds 9, the value of the latest pass.
    for (int i = 0; i < 10; ++i) {
        t.set("backtest.index", std::int64_t(i));
        co::evaluateChartPlot(connected({{"value", double(i)}}), chartNode("q", "chart.plots", R"({"offset":2,"showLast":50})"),
                              barTime(i), t);
    }
    const std::vector<qint64> times = pointTimes(t, "q");
    ASSERT_EQ(times.size(), 8u);
    EXPECT_EQ(times.front(), barTime(2));
    EXPECT_EQ(times.back(), barTime(9));
    EXPECT_DOUBLE_EQ(num(listOf(t, "plots", "q", "points").back(), "value"), 9);
    // The setting is stored as given although it is larger than the number of points.
    EXPECT_EQ(sceneNodeOf(t, "plots", "q")->at("showLast"), 50);
}

// A plot drawn bar by bar whose params change, whose colour input connects and disconnects, and
// which shares the plots layer with a character marker: after every pass its node equals the node
// the same pass writes into the same scene with nothing remembered of earlier passes.
TEST_F(SeriesNodes, PlotNodesFollowChangedParamsAndColoursPassByPass)
{
    BlueprintRuntimeState s = tenBars(0);
    const auto plain = chartNode("p", "chart.plots");
    const auto styled = chartNode("p", "chart.plots", R"({"color":"#FF112233","lineWidth":3,"style":"histogram"})");
    const auto marker = chartNode("c", "chart.plotchar", R"({"char":"x"})");
    for (int i = 0; i < 10; ++i) {
        // The styled params hold for bars 3 to 7 and the colour input for bars 5 and 6. Each
        // change thus comes on a bar of its own: style on at 3, colour on at 5, colour off at 7,
        // style off at 8.
        const auto& node = i >= 3 && i < 8 ? styled : plain;
        JsonObject in = i == 5 || i == 6 ? connected({{"value", 100.0 + i}, {"color", "#FFABCDEF"}})
                                         : connected({{"value", 100.0 + i}});
        s.set("backtest.index", std::int64_t(i));
        BlueprintRuntimeState fresh = BlueprintRuntimeState::fromJson(s.toJson());  // no memo, no caches
        // Both states get exactly the same calls. Only the first carries over what earlier passes
        // remembered, so a difference between the two comes from that.
        for (BlueprintRuntimeState* state : {&s, &fresh}) {
            co::evaluateChartPlot(in, node, barTime(i), *state);
            // On bars 0, 3, 6 and 9 the marker writes into the layer between two drawings of the
            // plot, so the second drawing finds a layer changed since the first.
            if (i % 3 == 0)
                co::evaluateChartPlotChar(connected({{"value", 100.0 + i}}), marker, barTime(i), *state);
            co::evaluateChartPlot(in, node, barTime(i), *state);  // the same bar again
        }
        ASSERT_TRUE(sceneNodeOf(s, "plots", "p") && sceneNodeOf(fresh, "plots", "p"));
        EXPECT_EQ(writeJson(*sceneNodeOf(s, "plots", "p")), writeJson(*sceneNodeOf(fresh, "plots", "p"))) << "bar " << i;
        // The layer is compared as well as the node, which also covers the marker and the order of
        // the nodes.
        EXPECT_EQ(writeJson(*layerOf(s, "plots")), writeJson(*layerOf(fresh, "plots"))) << "bar " << i;
    }
    EXPECT_EQ(listOf(s, "plots", "p", "points").size(), 10u);
}

// Plots sharing their layer while one leaves it and another joins at its end in the same bar (the layer's list of
// the same length again): each plot keeps writing its own node, as the same bars drawn afresh show.
TEST_F(SeriesNodes, PlotsKeepTheirOwnNodesAsOthersLeaveAndJoinTheirLayer)
{
    BlueprintRuntimeState s = tenBars(0);
    const auto a = chartNode("a", "chart.plots"), b = chartNode("b", "chart.plots");
    const auto c = chartNode("c", "chart.plots"), d = chartNode("d", "chart.plots");
    for (int i = 0; i < 10; ++i) {
        s.set("backtest.index", std::int64_t(i));
        BlueprintRuntimeState fresh = BlueprintRuntimeState::fromJson(s.toJson());  // no memo, no caches
        // On bars 4 to 6, b is given a connected null, which takes its node out of the layer. The
        // same bar 4 is the first on which d is drawn.
        const bool bAway = i >= 4 && i < 7;
        for (BlueprintRuntimeState* state : {&s, &fresh}) {
            co::evaluateChartPlot(connected({{"value", 10.0 + i}}), a, barTime(i), *state);
            co::evaluateChartPlot(bAway ? connected({{"value", nullptr}}) : connected({{"value", 20.0 + i}}), b, barTime(i), *state);
            // The place of d in this order matters. At bar 4 the layer goes from a, b, c to a, c,
            // d before c is drawn, so the third place, which was c's, now holds d. Writing by a
            // remembered place alone would put c's value into d's node.
            if (i >= 4)
                co::evaluateChartPlot(connected({{"value", 40.0 + i}}), d, barTime(i), *state);
            co::evaluateChartPlot(connected({{"value", 30.0 + i}}), c, barTime(i), *state);
        }
        ASSERT_TRUE(layerOf(s, "plots") && layerOf(fresh, "plots"));
        EXPECT_EQ(writeJson(*layerOf(s, "plots")), writeJson(*layerOf(fresh, "plots"))) << "bar " << i;
    }
    // The counts follow from the bars drawn: a and c have all ten, d has bars 4 to 9, and b starts
    // afresh on its return and holds only bars 7 to 9. The bases are far enough apart that a value
    // in the wrong node shows: b must end at 29 and d at 49.
    const struct
    {
        const char* id;
        double base;
        std::size_t points;
    } plots[] = {{"a", 10, 10}, {"b", 20, 3}, {"c", 30, 10}, {"d", 40, 6}};
    for (const auto& p : plots) {
        const JsonArray points = listOf(s, "plots", p.id, "points");
        ASSERT_EQ(points.size(), p.points) << p.id;
        EXPECT_DOUBLE_EQ(num(points.back(), "value"), p.base + 9) << p.id << " holds its own newest value";
    }
}

// Draws whole series in one pass. Values without times of their own are laid against the newest
// candles, so with 100 candles five values take indexes 95 to 99. An offset moves them along the
// candles: at 1, the last two would be 99 and 100, and both end on 99, leaving four points.
TEST_F(SeriesNodes, LivePlotsRebuildFromTheirSeries)
{
    struct Case
    {
        const char* name;
        const char* params;
        Json value;
        // An empty list marks the cases whose series brings its own times; what they expect is set
        // in the loop below.
        std::vector<int> bars;  // candle indexes of the points
        bool synthetic = false;
    } cases[] = {
        {"newest candles", "{}", *parseJson("[1,2,3,4,5]"), {95, 96, 97, 98, 99}},
        {"one bar earlier", R"({"offset":-1})", *parseJson("[1,2,3,4,5]"), {94, 95, 96, 97, 98}},
        {"one bar later: the newest two share the last candle", R"({"offset":1})", *parseJson("[1,2,3,4,5]"),
         {96, 97, 98, 99}},
        {"own times that fall back", "{}", *parseJson(R"({"time":[180000,120000,180000],"close":[1,2,3]})"),
         {}},
        {"own times", "{}", *parseJson(R"({"time":[60000,120000,180000],"close":[1,2,3]})"), {}},
        {"a NaN has no point", "{}", *parseJson(R"([1,"x",3])"), {97, 99}},
        {"one value appends at the current bar", "{}", *parseJson("[7]"), {99}},
    };
    for (const auto& c : cases) {
        BlueprintRuntimeState s = liveCandles(100);
        // The pass runs 5 ms after the last candle's time, yet the points are expected at candle
        // times, so a point placed at the pass time itself would fail.
        co::evaluateChartPlot(connected({{"value", c.value}}), chartNode("p", "chart.plots", c.params), barTime(99) + 5, s);
        std::vector<qint64> expected;
        for (int b : c.bars)
            expected.push_back(barTime(b));
        // The case name chooses the expected times, so renaming "own times" changes what is
        // compared. In the other case the times 180000, 120000, 180000 give two points: the
        // repeated time adds none, and the order is kept as it came, not sorted.
        if (c.bars.empty())
            expected = std::string_view(c.name) == "own times" ? std::vector<qint64>{60000, 120000, 180000}
                                                               : std::vector<qint64>{180000, 120000};
        EXPECT_EQ(pointTimes(s, "p"), expected) << c.name;
    }

    // No timeline anywhere: an hourly timeline ending at the pass time floored to the hour.
    BlueprintRuntimeState s;
    s.set("context.interval", "1h");
    // This time lies 200000 ms past a full hour, so the division below brings it down to
    // 1700002800000. The three values then fall on that hour and the two before it.
    const qint64 now = 1700003000000;
    co::evaluateChartPlot(connected({{"value", *parseJson("[1,2,3]")}}), chartNode("p", "chart.plots"), now, s);
    const qint64 end = now / 3600000 * 3600000;
    EXPECT_EQ(pointTimes(s, "p"), (std::vector<qint64>{end - 7200000, end - 3600000, end}));
}

// A live plot drawn again is written over the points it drew last (longer, shorter, moved, another colour, a
// point of another form): after every pass its layer equals the layer a first drawing of the same pass writes.
TEST_F(SeriesNodes, LivePlotsDrawnAgainMatchAFirstDrawing)
{
    const auto node = chartNode("p", "chart.plots");
    struct Pass
    {
        const char* name;
        const char* value;
        const char* color = nullptr;  // a connected colour
        bool otherForm = false;       // the stored first point is not of the plots' own form
    } passes[] = {
        {"first", "[1,2,3,4,5]"},
        {"moved by a bar", "[2,3,4,5,6]"},
        {"shorter", "[7,8]"},
        {"longer", "[1,2,3,4,5,6]"},
        {"connected colour", "[1,2,3]", "#FFABCDEF"},
        {"own colour again", "[1,2,3]"},
        {"a gap", R"([1,"x",3])"},
        {"a point of another form", "[4,5,6]", nullptr, true},
    };
    BlueprintRuntimeState s = liveCandles(100);
    const qint64 now = barTime(99) + 5;
    for (const Pass& p : passes) {
        // Swaps the stored first point for one whose anchor has no time and which has no colour.
        // The state goes through JSON and back, so the next drawing meets this point as loaded
        // data and must still end with the same layer as a first drawing.
        if (p.otherForm) {
            JsonObject j = s.toJson();
            JsonObject& scene = j["chart.visual.scene"].as_object();
            for (Json& layer : scene["layers"].as_array())
                for (Json& n : layer.as_object()["nodes"].as_array())
                    if (n.as_object()["id"] == "p")
                        n.as_object()["points"].as_array()[0] = JsonObject{{"value", 1}, {"anchor", JsonObject{{"type", "bar"}}}};
            s = BlueprintRuntimeState::fromJson(j);
        }
        JsonObject in = p.color ? connected({{"value", *parseJson(p.value)}, {"color", p.color}})
                                : connected({{"value", *parseJson(p.value)}});
        BlueprintRuntimeState fresh = liveCandles(100);
        co::evaluateChartPlot(in, node, now, s);
        co::evaluateChartPlot(in, node, now, fresh);
        // The first drawing must have made a layer, or the comparison below would follow a null
        // pointer.
        ASSERT_NE(layerOf(fresh, "plots"), nullptr) << p.name;
        EXPECT_EQ(writeJson(*layerOf(s, "plots")), writeJson(*layerOf(fresh, "plots"))) << p.name;
    }
}

// The state has no candles, so each pass time makes a bar of its own, one minute after the last.
// Plot, bar colour and background each add one entry per pass.
TEST_F(SeriesNodes, LiveScenesKeepEveryBarOfTheRun)
{
    BlueprintRuntimeState s;
    s.set("context.runtimeMode", "paper");
    const auto plot = chartNode("p", "chart.plots");
    const auto bars = chartNode("b", "chart.bar_color", R"({"bodyColor":"#B"})");
    const auto shade = chartNode("g", "chart.background");
    // Ten passes more than the kept-bars constant: a scene cut to that length would come out ten
    // entries short.
    const int passes = co::kLiveBarsKept + 10;
    for (int i = 0; i < passes; ++i) {
        const qint64 now = kT0 + qint64(i) * kMinute;
        co::evaluateChartPlot(connected({{"value", double(i)}}), plot, now, s);
        co::evaluateChartBarColor(true, bars, now, s);
        co::evaluateChartBackground(true, {}, shade, now, s);
    }
    const JsonArray points = listOf(s, "plots", "p", "points");
    ASSERT_EQ(points.size(), std::size_t(passes));
    // The first point still has the first pass's time, so the oldest bars were not given up for
    // newer ones.
    EXPECT_EQ(anchorTime(points.front()), kT0);
    EXPECT_EQ(listOf(s, "barColor", "b", "points").size(), std::size_t(passes));
    EXPECT_EQ(listOf(s, "background", "g", "spans").size(), std::size_t(passes));
}

TEST_F(SeriesNodes, PlotsLeaveTheSceneWithoutAUsableValue)
{
    // The first case has a value but no list of connected ports, so it counts as not connected.
    // The other two are connected but carry a blank string or null, and get the other message.
    struct Case
    {
        JsonObject inputs;
        const char* message;
    } cases[] = {{JsonObject{{"value", 1.0}}, "Plot series is not connected"},
                 {connected({{"value", "  "}}), "Plot is missing value"},
                 {connected({{"value", nullptr}}), "Plot is missing value"}};
    for (const auto& c : cases) {
        BlueprintRuntimeState s = tenBars(9);
        // A good value is drawn first, so that the refused pass has a node to remove. It was the
        // only node of its layer, which is why the whole layer is expected to be gone.
        co::evaluateChartPlot(connected({{"value", 1.0}}), chartNode("p", "chart.plots"), barTime(9), s);
        const JsonObject out = *co::evaluateChartPlot(c.inputs, chartNode("p", "chart.plots"), barTime(9), s);
        EXPECT_EQ(messageOf(out), QString::fromLatin1(c.message));
        EXPECT_EQ(out.at("plotRef").at("nodeId"), "p");
        EXPECT_FALSE(layerOf(s, "plots")) << c.message;
        EXPECT_EQ(s.value("chart.plot.cursor.p"), barTime(9)) << "the cursor stays";
        // The same refusal for a node that was never drawn. The answer must carry this node's id
        // and not the one from the refusal just before.
        const JsonObject other = *co::evaluateChartPlot(c.inputs, chartNode("q", "chart.plots"), barTime(9), s);
        EXPECT_EQ(messageOf(other), QString::fromLatin1(c.message));
        EXPECT_EQ(other.at("plotRef").at("nodeId"), "q") << "another node refused alike names itself";
    }
}

// Covers the forms a trend can take: a word with spaces around it, a negative number, a word with
// no direction and a boolean. The colour is checked on the node and on its point, since both carry
// it.
TEST_F(SeriesNodes, TrendLinesColourEachPointByTheTrend)
{
    struct Case
    {
        Json trend;
        const char* params;
        // A blank colour param falls back to the default for a rising trend. In the list of the
        // last case the blank entry is passed over and the other one is used.
        const char* colour;
    } cases[] = {{Json(" long "), R"({"upColor":" "})", "#FF22C55E"},
                 {Json(-0.5), "{}", "#FFEF4444"},
                 {Json("sideways"), "{}", "#FF94A3B8"},
                 {Json(true), R"({"upColor":["#FF000001"," "]})", "#FF000001"}};
    for (const auto& c : cases) {
        BlueprintRuntimeState s = tenBars(9);
        const JsonObject out = co::evaluateStrategyPlotTrendLine(connected({{"value", 5.0}, {"trend", c.trend}}),
                                                                 chartNode("tl", "strategy.plot_trend_line", c.params),
                                                                 barTime(9), s);
        EXPECT_EQ(out.at("plotRef").at("nodeId"), "tl");
        const JsonObject* n = sceneNodeOf(s, "plots", "tl");
        ASSERT_TRUE(n);
        EXPECT_EQ(n->at("color"), c.colour) << writeJson(c.trend);
        EXPECT_EQ(str(n->at("points").at(0), "color"), c.colour);
        EXPECT_EQ(n->at("lineWidth"), 2.0);
        EXPECT_EQ(n->at("zIndex"), 20);
    }
    BlueprintRuntimeState s = tenBars(9);
    const JsonObject out = co::evaluateStrategyPlotTrendLine(JsonObject{{"value", 1.0}}, chartNode("tl", "strategy.plot_trend_line"),
                                                             barTime(9), s);
    EXPECT_EQ(messageOf(out), "Plot series is not connected");
    // A refused first drawing may leave no scene at all, or one without a plots layer; both are
    // accepted.
    EXPECT_FALSE(sceneOf(s) && layerOf(s, "plots"));
}

namespace {

// Writes a plot node with points on bars [from, to] and value base + bar.
void plotOn(BlueprintRuntimeState& s, const char* id, const char* pane, int from, int to, double base)
{
    // The node is written directly, without evaluating a plot, so a test can choose the pane and
    // the bars freely. The range includes both ends: 3 to 6 gives four points.
    JsonObject& n = co::upsertChartNode("plot", "plots", "Plots", 20, id, pane, "overlay", s, true, 0);
    JsonArray points;
    for (int i = from; i <= to; ++i)
        points.push_back(JsonObject{{"anchor", co::chartAnchorForTimestamp(barTime(i))}, {"value", base + i}, {"color", "#C"}});
    n["points"] = std::move(points);
}

// Has the same form as the plotRef a plot evaluation returns, but is made by hand, so a test can
// also name a node that does not exist.
JsonObject ref(const char* kind, const char* id)
{
    return JsonObject{{"kind", kind}, {"nodeId", id}};
}

// The pass time is always bar 9, so the bars-ago params count back from there: 6 means bar 3 and 0
// means bar 9.
void hline(BlueprintRuntimeState& s, const char* id, double price, const char* params = "{}")
{
    co::evaluateChartHLine(connected({{"price", price}}), chartNode(id, "chart.hline", params), barTime(9), s);
}

} // namespace

// Each case prepares a scene and evaluates one fill over it. A case with a message must be refused
// and leave no fill node; the others must give points on exactly the listed bars.
TEST_F(SeriesNodes, FillsPairTwoPlotsOrTwoHorizontalLines)
{
    struct Case
    {
        const char* name;
        std::function<void(BlueprintRuntimeState&)> scene;
        JsonObject inputs;
        const char* message;
        // For two plots these are all the bars they share. For two lines they are only the ends of
        // the common stretch, or a single bar when both lines are full width or the stretch is one
        // bar long.
        std::vector<int> bars;
        // Upper is the value of plot1 and lower that of plot2, whichever is greater. In the first
        // case the first common bar is 3, where a is 0 + 3 and b is 50 + 3, so upper is 3 and
        // lower is 53.
        double upper0 = 0, lower0 = 0;
        // Set only when both lines are full width. One ranged line is enough to give the fill a
        // start and an end.
        bool fullWidth = false;
    } cases[] = {
        {"partly overlapping plots",
         [](auto& s) { plotOn(s, "a", "main", 0, 6, 0); plotOn(s, "b", "main", 3, 9, 50); },
         connected({{"plot1", ref("plot", "a")}, {"plot2", ref("plot", "b")}}), nullptr, {3, 4, 5, 6}, 3, 53},
        {"a blank pane joins the other's",
         [](auto& s) { plotOn(s, "a", "", 0, 1, 0); plotOn(s, "b", "volume", 0, 1, 5); },
         connected({{"plot1", ref("plot", "a")}, {"plot2", ref("plot", "b")}}), nullptr, {0, 1}, 0, 5},
        {"not connected", [](auto&) {}, connected({{"plot1", ref("plot", "a")}}), "Fill is not connected to two plot refs", {}},
        {"missing plot", [](auto& s) { plotOn(s, "a", "main", 0, 1, 0); },
         connected({{"plot1", ref("plot", "a")}, {"plot2", ref("plot", "gone")}}), "Fill could not find the referenced plot", {}},
        {"not a reference", [](auto& s) { plotOn(s, "a", "main", 0, 1, 0); },
         connected({{"plot1", ref("plot", "a")}, {"plot2", "a"}}), "Fill could not find the referenced plot", {}},
        {"different panes",
         [](auto& s) { plotOn(s, "a", "main", 0, 1, 0); plotOn(s, "b", "indicator:0", 0, 1, 0); },
         connected({{"plot1", ref("plot", "a")}, {"plot2", ref("plot", "b")}}), "Fill references must be in the same pane", {}},
        {"mixed kinds", [](auto& s) { plotOn(s, "a", "main", 0, 1, 0); hline(s, "h", 90); },
         connected({{"plot1", ref("plot", "a")}, {"plot2", ref("hline", "h")}}),
         "Fill only supports Plot-Plot or HLine-HLine refs, mixed refs are not allowed", {}},
        {"no common bar", [](auto& s) { plotOn(s, "a", "main", 0, 1, 0); plotOn(s, "b", "main", 5, 6, 0); },
         connected({{"plot1", ref("plot", "a")}, {"plot2", ref("plot", "b")}}), "Fill referenced no valid segments/ranges", {}},
        {"two full-width lines", [](auto& s) { hline(s, "h1", 100); hline(s, "h2", 90); },
         connected({{"plot1", ref("hline", "h1")}, {"plot2", ref("hline", "h2")}}), nullptr, {9}, 100, 90, true},
        {"a full-width and a ranged line",
         [](auto& s) { hline(s, "h1", 100); hline(s, "h2", 90, R"({"startBarsAgo":6,"endBarsAgo":2})"); },
         connected({{"plot1", ref("hline", "h1")}, {"plot2", ref("hline", "h2")}}), nullptr, {3, 7}, 100, 90},
        {"two ranged lines fill where both are drawn",
         [](auto& s) {
             // This line runs from bar 1 to bar 5 and the next from bar 3 to bar 9, so the fill
             // covers bars 3 to 5.
             hline(s, "h1", 100, R"({"startBarsAgo":8,"endBarsAgo":4})");
             hline(s, "h2", 90, R"({"startBarsAgo":6,"endBarsAgo":0})");
         },
         connected({{"plot1", ref("hline", "h1")}, {"plot2", ref("hline", "h2")}}), nullptr, {3, 5}, 100, 90},
        {"two lines on one bar", [](auto& s) {
             // Both lines start and end five bars before bar 9, on bar 4, so the two ends of the
             // stretch become one point.
             hline(s, "h1", 100, R"({"startBarsAgo":5,"endBarsAgo":5})");
             hline(s, "h2", 90, R"({"startBarsAgo":5,"endBarsAgo":5})");
         },
         connected({{"plot1", ref("hline", "h1")}, {"plot2", ref("hline", "h2")}}), nullptr, {4}, 100, 90},
    };
    for (const auto& c : cases) {
        BlueprintRuntimeState s = tenBars(9);
        c.scene(s);
        const JsonObject out = co::evaluateChartFill(c.inputs, chartNode("f", "chart.fill"), barTime(9), s);
        if (c.message) {
            EXPECT_EQ(messageOf(out), QString::fromLatin1(c.message)) << c.name;
            EXPECT_FALSE(sceneNodeOf(s, "fill", "f")) << c.name;
            // A refused fill has no node, so the checks below, which read its points, must be
            // skipped.
            continue;
        }
        EXPECT_EQ(out.at("_visualUpdated"), true) << c.name;
        const JsonObject* n = sceneNodeOf(s, "fill", "f");
        ASSERT_TRUE(n) << c.name;
        std::vector<qint64> times, expected;
        for (const Json& p : n->at("points").get_array())
            times.push_back(anchorTime(p));
        for (int b : c.bars)
            expected.push_back(barTime(b));
        EXPECT_EQ(times, expected) << c.name;
        EXPECT_DOUBLE_EQ(num(n->at("points").at(0), "upper"), c.upper0) << c.name;
        EXPECT_DOUBLE_EQ(num(n->at("points").at(0), "lower"), c.lower0) << c.name;
        EXPECT_EQ(n->at("fullWidth"), c.fullWidth) << c.name;
        EXPECT_EQ(n->at("affectsBounds"), false);
        // The fill's node is expected in the main pane in every drawn case, also where one of the
        // plots was written with the volume pane.
        EXPECT_EQ(n->at("pane"), "main") << c.name;
    }

    // No timeline anywhere: two full-width lines meet at the pass time.
    BlueprintRuntimeState s;
    co::evaluateChartHLine(connected({{"price", 2.0}}), chartNode("h1", "chart.hline"), 5000, s);
    co::evaluateChartHLine(connected({{"price", 1.0}}), chartNode("h2", "chart.hline"), 5000, s);
    co::evaluateChartFill(connected({{"plot1", ref("hline", "h1")}, {"plot2", ref("hline", "h2")}}), chartNode("f", "chart.fill"),
                          5000, s);
    EXPECT_EQ(anchorTime(listOf(s, "fill", "f", "points").at(0)), 5000);
}

// Pass by pass the fill follows its plots, also when the state is copied between passes, a plot
// replaces its newest point, leaves the scene and comes back: its points always equal those of a
// fill evaluated afresh over the same scene.
TEST_F(SeriesNodes, FillsFollowTheirPlotsPassByPass)
{
    BlueprintRuntimeState s = tenBars(0);
    const auto a = chartNode("a", "chart.plots");
    // The offset puts b one bar ahead of a. After bar 2, a has bars 0 to 2 and b has bars 1 to 3,
    // so the fill has bars 1 and 2.
    const auto b = chartNode("b", "chart.plots", R"({"offset":1})");
    const auto fill = chartNode("f", "chart.fill");
    const JsonObject refs = connected({{"plot1", ref("plot", "a")}, {"plot2", ref("plot", "b")}});
    std::vector<BlueprintRuntimeState> kept;
    for (int i = 0; i < 10; ++i) {
        s.set("backtest.index", std::int64_t(i));
        // Every bar is drawn twice, and a gets i and then i + 1. The second round replaces a's
        // newest point without adding a bar, so the fill must take over a changed value while its
        // number of points stays the same.
        for (int again = 0; again < 2; ++again) {
            co::evaluateChartPlot(connected({{"value", double(i + again)}}), a, barTime(i), s);
            // Inputs without connected ports make the plot leave the scene. On bar 6 the fill then
            // lacks one plot, and on bar 7 the returned b has only bar 8, which a has not reached.
            // The two meet again on bar 8.
            if (i == 6)
                co::evaluateChartPlot(JsonObject{}, b, barTime(i), s);  // b leaves for one bar
            else
                co::evaluateChartPlot(connected({{"value", 50.0 + i}}), b, barTime(i), s);
            // The fill comes after both plots because it reads the points they have just written.
            co::evaluateChartFill(refs, fill, barTime(i), s);
        }
        // The copy shares its scene with the running state, so the next pass must write to a scene
        // of its own. The checks after the loop look at the copy from bar 2 to see that later bars
        // did not reach it.
        kept.push_back(s);  // an earlier state keeps its own scene

        BlueprintRuntimeState fresh = tenBars(i);
        // Only the scene is handed over, without anything the running state remembers for its
        // fill, so this evaluation has to work from the plots' points alone.
        fresh.set(QString::fromLatin1(co::kSceneKey), s.value(QString::fromLatin1(co::kSceneKey)));
        co::evaluateChartFill(refs, fill, barTime(i), fresh);
        EXPECT_EQ(writeJson(listOf(s, "fill", "f", "points")), writeJson(listOf(fresh, "fill", "f", "points"))) << "bar " << i;
    }
    EXPECT_EQ(listOf(kept[2], "plots", "a", "points").size(), 3u);
    EXPECT_EQ(listOf(kept[2], "fill", "f", "points").size(), 2u) << "bars 1 and 2";
    EXPECT_EQ(kept[2].value("chart.plot.cursor.a"), barTime(2)) << "a later pass moves its own cursor only";
    // The last round of bar 9 gave a the value 9 + 1. On that bar b has a point too, so the fill's
    // newest upper is 10.
    EXPECT_DOUBLE_EQ(num(listOf(s, "fill", "f", "points").back(), "upper"), 10) << "the newest value of a at bar 9";
}


// A live pass notes in the scene's write log the plots and fills whose points it changed, and only those: a reader
// of the log (the live runtime manager) takes every node it does not name as the one it published before.
TEST_F(SeriesNodes, LivePassesLogOnlyTheNodesTheyChange)
{
    const auto a = chartNode("a", "chart.plots");
    const auto b = chartNode("b", "chart.plots");
    const auto fill = chartNode("f", "chart.fill");
    const JsonObject refs = connected({{"plot1", ref("plot", "a")}, {"plot2", ref("plot", "b")}});
    struct Pass
    {
        const char* name;
        const char* a;
        const char* b;
        // The ids expected in the log for the pass. An empty set means that drawing the same
        // values again must not count as a write, even though every node is evaluated.
        std::set<std::string> written;
        // A colour change alters the plot's points but not their values or bars, which is all the
        // fill takes from them. Those passes therefore name a and not f.
        const char* aColor = nullptr;  // a connected colour of a
    } passes[] = {
        {"the same again", "[1,2,3]", "[0,1,2]", {}},
        {"one value of a", "[1,2,4]", "[0,1,2]", {"a", "f"}},
        {"the same again", "[1,2,4]", "[0,1,2]", {}},
        {"b moves by a bar", "[1,2,4]", "[1,2,5]", {"b", "f"}},
        {"a in another colour", "[1,2,4]", "[1,2,5]", {"a"}, "#FFABCDEF"},
        {"a in its own colour", "[1,2,4]", "[1,2,5]", {"a"}},
        {"the same again", "[1,2,4]", "[1,2,5]", {}},
        {"a shorter", "[2,4]", "[1,2,5]", {"a", "f"}},
    };
    BlueprintRuntimeState s = liveCandles(100);
    const qint64 now = barTime(99) + 5;
    // Holds how far the log has been read. The same mark goes into every call, so each answer
    // covers only what was written since the call before.
    co::SceneWriteMark mark;
    const auto draw = [&](const char* av, const char* bv, const char* aColor) {
        co::evaluateChartPlot(aColor ? connected({{"value", *parseJson(av)}, {"color", aColor}})
                                     : connected({{"value", *parseJson(av)}}),
                              a, now, s);
        co::evaluateChartPlot(connected({{"value", *parseJson(bv)}}), b, now, s);
        // The fill is drawn last so that a change in either plot reaches it within the same pass.
        // Drawn earlier, it would be logged one pass late.
        co::evaluateChartFill(refs, fill, now, s);
    };
    // Seated by the first two passes (the fill's layer goes in before the plots' one and moves it).
    draw("[1,2,3]", "[0,1,2]", nullptr);
    draw("[1,2,3]", "[0,1,2]", nullptr);
    // The answer is dropped: the call is made to move the mark past the first two drawings.
    // Without it, the first pass of the table would report their writes and not the empty set it
    // expects.
    co::sceneNodesWrittenSince(s, mark);
    for (const Pass& p : passes) {
        draw(p.a, p.b, p.aColor);
        const auto written = co::sceneNodesWrittenSince(s, mark);
        // An answer without a value is not the same as an empty one. Empty says that nothing
        // changed, while no value gives no list to rely on, so the pass fails here.
        ASSERT_TRUE(written) << p.name;
        // The log names nodes by position, as a layer index and a node index, so they are looked
        // up in the scene as it stands right after the pass, before another drawing can move them.
        const JsonArray& layers = s.value(QString::fromLatin1(co::kSceneKey)).get_object().at("layers").get_array();
        // A set, so a node logged more than once counts once and the order of writing does not
        // matter.
        std::set<std::string> ids;
        for (const auto& [layer, node] : *written)
            ids.insert(std::string(layers[std::size_t(layer)].at("nodes").get_array()[std::size_t(node)].at("id").get_string()));
        EXPECT_EQ(ids, p.written) << p.name;
    }
}
