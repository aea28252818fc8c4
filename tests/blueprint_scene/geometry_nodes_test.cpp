// Horizontal lines, levels, lines, boxes, tables, bar colours, backgrounds and colour nodes.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QDateTime>

#include "blueprint_scene/scene_test_support.h"
#include "blueprint_core/services/chart_outputs/chart_typed_items.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Draws chart nodes into the scene held by a BlueprintRuntimeState and checks what stands there:
// anchors, colours, labels, rows and layers. A test builds a node from its params, feeds it inputs
// for a given bar and finds the drawn node again by layer and id. The later tests repeat drawings,
// since a second drawing may reuse the item, the layer's place or the bar's scene from the one
// before. They compare such a state with one drawn the plain way, and the two scenes must be
// equal. The bar index in the state has to be set before a bar is drawn.
class GeometryNodes : public RuntimeTest
{
};

// Reads the time of an anchor, or nothing when the anchor is null. The key itself must be there,
// as at() throws on a missing one, so an open range has to be written as an explicit null.
std::optional<qint64> anchorOrNull(const JsonObject& item, const char* key)
{
    const Json& a = item.at(key);
    if (a.is_null())
        return std::nullopt;
    return a.at("value").to_number<qint64>();
}

} // namespace

// A horizontal line or level without any range runs over the full width with null anchors. As soon
// as one end is given, the other falls to the current bar, and the two are put in order of time.
TEST_F(GeometryNodes, HorizontalLinesAndLevelsSpanTheirRange)
{
    // The date text is expected to mean midnight in local time, which is what QDateTime assumes
    // when no zone is given.
    const qint64 day = QDateTime(QDate(2023, 11, 14), QTime(0, 0)).toMSecsSinceEpoch();
    struct Case
    {
        const char* name;
        const char* schema;
        const char* params;
        // A connected port counts even when it carries 0: zero bars ago makes both ends the
        // current bar. A port also wins over its param, so startValue 1 gives bar 8 although
        // startBarsAgo says 3. A time port that cannot be read falls back to the text param.
        JsonObject inputs;
        // Bars ago count back from bar 9, so 3 is bar 6. The level case takes -20 as 20, which
        // reaches before the first bar and stops at bar 0. The time port case gives just an end,
        // bar 2; it becomes the start because the missing side is the later bar 9.
        std::optional<qint64> start, end;
        // A node with display "none" is still written, marked as not visible, so the checks on its
        // item run for it as well.
        bool visible = true;
    } cases[] = {
        {"no range", "chart.hline", R"({"price":3})", JsonObject{}, std::nullopt, std::nullopt},
        {"display none", "chart.hline", R"({"display":"none"})", JsonObject{}, std::nullopt, std::nullopt, false},
        {"a connected zero is a range", "chart.hline", "{}", connected({{"startValue", 0}}), barTime(9), barTime(9)},
        {"bars win over a time", "chart.hline", R"({"startBarsAgo":3,"startTimeText":"2023-11-14"})", JsonObject{},
         barTime(6), barTime(9)},
        {"time mode", "chart.hline", R"({"startBarsAgo":3,"startTimeText":"2023-11-14","rangeMode":"time"})", JsonObject{},
         day, barTime(9)},
        {"time port", "chart.hline", "{}", connected({{"endTime", barTime(2) / 1000}}), barTime(2), barTime(9)},
        {"a bars port wins over its param", "chart.hline", R"({"startBarsAgo":3})", connected({{"startValue", 1}}),
         barTime(8), barTime(9)},
        {"an unreadable time port reads its text", "chart.hline", R"({"startTimeText":"2023-11-14","rangeMode":"time"})",
         connected({{"startTime", "soon"}}), day, barTime(9)},
        {"level bars ago taken absolute", "chart.levels", R"({"startBarsAgo":-20,"endBarsAgo":5})", JsonObject{}, barTime(0),
         barTime(4)},
        {"level without range", "chart.levels", R"({"value":7})", JsonObject{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        BlueprintRuntimeState s = tenBars(9);
        const auto node = chartNode("h", c.schema, c.params);
        const bool isLine = std::string_view(c.schema) == "chart.hline";
        const JsonObject out = isLine ? co::evaluateChartHLine(c.inputs, node, barTime(9), s)
                                      : co::evaluateChartLevel(c.inputs, node, barTime(9), s);
        EXPECT_EQ(out.at("_visualUpdated"), true) << c.name;
        if (isLine) {
            EXPECT_EQ(writeJson(out.at("hlineRef")), R"({"kind":"hline","nodeId":"h"})");
        }
        const JsonObject* n = sceneNodeOf(s, isLine ? "hline" : "levels", "h");
        ASSERT_TRUE(n) << c.name;
        EXPECT_EQ(n->at("visible"), c.visible) << c.name;
        const JsonObject& item = n->at("levels").at(0).get_object();
        EXPECT_EQ(anchorOrNull(item, "start"), c.start) << c.name;
        EXPECT_EQ(anchorOrNull(item, "end"), c.end) << c.name;
        // Full width is tied to the missing start, so a reader of the scene can rely on either of
        // them.
        EXPECT_EQ(item.at("fullWidth"), !c.start.has_value()) << c.name;
        EXPECT_EQ(item.at("affectsBounds"), false);
        EXPECT_EQ(item.at("strokeStyle"), "solid") << "a missing style is drawn solid";
    }
    BlueprintRuntimeState s = tenBars(9);
    // The connected value 4.5 wins over the param 1, and the label loses its surrounding spaces.
    co::evaluateChartLevel(connected({{"value", 4.5}}), chartNode("l", "chart.levels", R"({"label":" Buy ","value":1})"),
                           barTime(9), s);
    // The whole node is compared as text, which fixes the order of the keys together with the
    // defaults. Adding or moving a key in the level's item shows up here.
    EXPECT_EQ(writeJson(*sceneNodeOf(s, "levels", "l")),
              R"({"id":"l","kind":"level","pane":"main","visible":true,"zIndex":0,"layer":"overlay","levels":[{"value":4.5,)"
              R"("start":null,"end":null,"color":"#FF38BDF8","lineWidth":1.0,"strokeStyle":"solid","label":"Buy",)"
              R"("fullWidth":true,"affectsBounds":false}]})");
}

// Each case first draws a valid item and then the inputs under test with the same node id. That
// covers the replacement of an item as well as its removal when a value is missing.
TEST_F(GeometryNodes, LinesAndBoxesNeedBothValues)
{
    struct Case
    {
        const char* name;
        const char* schema;
        const char* params;
        // A connected blank text counts as a missing value and gives a message, while a plain 0 on
        // an unconnected port is drawn at 0. Box text given as a number is stored as text, 12.5
        // becoming "12.5".
        JsonObject inputs;
        const char* message;
        // A line keeps its direction: left 0 and right 8 bars ago start at bar 9 and end at bar 1.
        // A box with the same params is put in order and runs from bar 1 to bar 9.
        int first, second;  // bars of start/end or left/right
        Json text = nullptr;
    } cases[] = {
        {"line not reordered", "chart.line", R"({"leftBarsAgo":0,"rightBarsAgo":8})",
         connected({{"startValue", 1.0}, {"endValue", 2.0}}), nullptr, 9, 1},
        {"line unconnected ports draw at 0", "chart.line", "{}", JsonObject{{"startValue", 0}, {"endValue", 0}}, nullptr, 9, 9},
        {"line missing end", "chart.line", "{}", connected({{"startValue", 1.0}, {"endValue", " "}}),
         "Line is missing start/end values", 0, 0},
        {"box ordered", "chart.box", R"({"leftBarsAgo":0,"rightBarsAgo":8})", connected({{"top", 5.0}, {"bottom", 1.0}}),
         nullptr, 1, 9},
        {"box with text", "chart.box", "{}", connected({{"top", 5.0}, {"bottom", 1.0}, {"text", 12.5}}), nullptr, 9, 9,
         Json("12.5")},
        {"box missing bottom", "chart.box", "{}", connected({{"top", 5.0}, {"bottom", ""}}), "Box is missing top/bottom bounds",
         0, 0},
    };
    for (const auto& c : cases) {
        BlueprintRuntimeState s = tenBars(9);
        const bool isLine = std::string_view(c.schema) == "chart.line";
        const char* layer = isLine ? "line" : "box";
        auto eval = [&](const JsonObject& in) {
            const auto node = chartNode("g", c.schema, c.params);
            return isLine ? co::evaluateChartLine(in, node, barTime(9), s) : co::evaluateChartBox(in, node, barTime(9), s);
        };
        // This drawing must succeed, otherwise the check for a removed layer below would pass
        // without anything having been removed.
        eval(isLine ? connected({{"startValue", 1.0}, {"endValue", 1.0}}) : connected({{"top", 1.0}, {"bottom", 1.0}}));
        const JsonObject out = eval(c.inputs);
        if (c.message) {
            EXPECT_EQ(messageOf(out), QString::fromLatin1(c.message)) << c.name;
            // The node was alone in its layer, so the layer goes with it and does not stay behind
            // empty.
            EXPECT_FALSE(layerOf(s, layer)) << c.name;
            continue;
        }
        const JsonObject* n = sceneNodeOf(s, layer, "g");
        ASSERT_TRUE(n) << c.name;
        EXPECT_EQ(n->at("affectsBounds"), false);
        const JsonArray& items = n->at(isLine ? "lines" : "boxes").get_array();
        // Two drawings of one node leave one item: the second takes the place of the first.
        ASSERT_EQ(items.size(), 1u) << c.name;
        EXPECT_EQ(anchorTime(items[0], isLine ? "start" : "left"), barTime(c.first)) << c.name;
        EXPECT_EQ(anchorTime(items[0], isLine ? "end" : "right"), barTime(c.second)) << c.name;
        if (!isLine) {
            EXPECT_EQ(items[0].at("text"), c.text) << c.name;
            EXPECT_EQ(items[0].at("fillColor"), "") << "a missing fill colour stays empty";
        }
    }
}

// Labels stand either beside the values, one row per item, or on top, with a header row followed
// by as many value rows as the column count says.
TEST_F(GeometryNodes, TablesLayOutRowsOrColumns)
{
    const Json list = *parseJson("[1,2,3,4]");
    struct Case
    {
        const char* name;
        const char* params;
        // Beside its label an item shows the last value of its list, or "--" when there is none.
        // With labels on top the list is spread downward from its first value, [1,2,3,4] with
        // three rows showing 1, 2 and 3. A single value fills the first row and leaves the others
        // empty.
        JsonObject inputs;
        // The column count is held between 1 and 6, and 3 is used when it cannot be read. Stored
        // item keys set the order of the rows, and VALUE3 and value3 count as one key. 0.0078125
        // lies exactly between two six-decimal numbers and becomes 0.007813; trailing zeros are
        // dropped, so -100.0 is shown as -100.
        std::vector<std::vector<const char*>> rows;
    } cases[] = {
        {"rows", R"({"itemCount":3,"label1":"A","label2":" "})",
         JsonObject{{"value1", *parseJson("[1,2,3]")}, {"value2", "up"}}, {{"A", "3"}, {"Metric 2", "up"}, {"Metric 3", "--"}}},
        {"columns", R"({"labelPosition":"top","itemCount":2,"columnCount":3})", JsonObject{{"value1", list}, {"value2", 42}},
         {{"Metric 1", "Metric 2"}, {"1", "42"}, {"2", ""}, {"3", ""}}},
        {"a column count of 0 gives one row", R"({"labelPosition":"top","columnCount":0})", JsonObject{{"value1", list}},
         {{"Metric 1"}, {"1"}}},
        {"a column count of 9 gives six", R"({"labelPosition":"top","columnCount":9})", JsonObject{{"value1", list}},
         {{"Metric 1"}, {"1"}, {"2"}, {"3"}, {"4"}, {""}, {""}}},
        {"an unreadable column count gives three", R"({"labelPosition":"top","columnCount":"many"})",
         JsonObject{{"value1", *parseJson(R"({"close":[5,6]})")}}, {{"Metric 1"}, {"5"}, {"6"}, {""}}},
        {"stored item keys", R"({"__tableItemKeys":["VALUE3","value1","value3"],"label3":"C","label1":"A"})",
         JsonObject{{"value3", 3}, {"value1", 1}}, {{"C", "3"}, {"A", "1"}}},
        {"the highest label sets the count", R"({"label2":"B"})", JsonObject{}, {{"Metric 1", "--"}, {"B", "--"}}},
        {"numbers with six decimals at most, half-way ones rounded up", R"({"itemCount":4})",
         JsonObject{{"value1", 0.0078125}, {"value2", 3.14159265}, {"value3", -100.0}, {"value4", std::int64_t(7)}},
         {{"Metric 1", "0.007813"}, {"Metric 2", "3.141593"}, {"Metric 3", "-100"}, {"Metric 4", "7"}}},
    };
    for (const auto& c : cases) {
        BlueprintRuntimeState s;
        const JsonObject out = co::evaluateChartTable(true, c.inputs, chartNode("t", "chart.tables", c.params), s);
        EXPECT_EQ(out.at("_visualUpdated"), true);
        const JsonObject* n = sceneNodeOf(s, "tables", "t");
        ASSERT_TRUE(n) << c.name;
        const JsonArray& rows = n->at("rows").get_array();
        ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const JsonArray& cells = rows[r].at("cells").get_array();
            // The width of each row is checked before its cells are read, because a missing column
            // would otherwise make the loop below compare fewer cells without failing.
            ASSERT_EQ(cells.size(), c.rows[r].size()) << c.name << " row " << r;
            for (std::size_t i = 0; i < cells.size(); ++i)
                EXPECT_EQ(str(cells[i], "text"), QString::fromUtf8(c.rows[r][i])) << c.name << " row " << r;
        }
    }

    BlueprintRuntimeState s;
    // A table draws on its trigger alone. Without it the result is empty, which tells the caller
    // that nothing was updated.
    EXPECT_TRUE(co::evaluateChartTable(false, {}, chartNode("t", "chart.tables"), s).empty());
    EXPECT_FALSE(sceneOf(s)) << "not triggered: the scene is untouched";
    co::evaluateChartTable(true, JsonObject{{"value1", 1}},
                           chartNode("t", "chart.tables", R"({"labelPosition":"top","borderColor":"#FF4B4C4E","title":" "})"), s);
    const JsonObject* n = sceneNodeOf(s, "tables", "t");
    EXPECT_EQ(n->at("pane"), "chart");
    EXPECT_EQ(n->at("layer"), "annotation");
    // A title of spaces is stored as null, not as an empty text.
    EXPECT_EQ(n->at("title"), nullptr);
    // The header cell takes its background from the border colour with the alpha changed, FF4B4C4E
    // becoming 474B4C4E. The value cell below has no background key at all, and the comparison as
    // text would notice one.
    EXPECT_EQ(writeJson(n->at("rows").at(0).at("cells").at(0)),
              R"({"text":"Metric 1","textColor":"#FFFFFFFF","align":"start","emphasize":true,"backgroundColor":"#474B4C4E"})");
    EXPECT_EQ(writeJson(n->at("rows").at(1).at("cells").at(0)),
              R"({"text":"1","textColor":"#FFFFFFFF","align":"end","emphasize":false})");

    // Six digits gain the alpha 47 in front, and eight digits, also with 0x, have theirs replaced.
    // A three-digit colour is just put in capitals, a colour name passes unchanged and a blank
    // stays empty.
    struct Tint
    {
        const char* in;
        const char* out;
    } tints[] = {{"#4B4C4E", "#474B4C4E"}, {"0xff4b4c4e", "#474B4C4E"}, {"#abc", "#ABC"}, {"teal", "teal"}, {" ", ""}};
    for (const auto& t : tints)
        EXPECT_EQ(co::applyChartTransparency(QString::fromLatin1(t.in)), QString::fromLatin1(t.out)) << t.in;
}

// Bar colours append a point for each triggered event, even for two events on one bar. The colour
// mode decides which colours go into the style, and a mode that needs colours but has none gives a
// message instead of a point.
TEST_F(GeometryNodes, BarColoursAddOnePointPerEvent)
{
    struct Case
    {
        const char* name;
        const char* params;
        const char* message;
        // Blank colours are left out of the style, and so are colours of another mode: trend
        // ignores the body colour, and theme stores no colour at all.
        const char* style;
    } cases[] = {
        {"single with a wick colour", R"({"colorMode":"single","bodyColor":"","wickColor":"#W"})", nullptr,
         R"({"colorMode":"single","wickColor":"#W"})"},
        {"single without colours", R"({"colorMode":"single","bodyColor":" "})", "Bar Color single color is not configured", nullptr},
        {"trend without colours", R"({"colorMode":"trend","bodyColor":"#B","upColor":"","downColor":""})",
         "Bar Color up/down colors are not configured", nullptr},
        {"trend", R"({"colorMode":"trend","upColor":"#U","downColor":"#D","bodyColor":"#B"})", nullptr,
         R"({"colorMode":"trend","upColor":"#U","downColor":"#D"})"},
        {"theme", R"({"colorMode":"theme","bodyColor":"#B"})", nullptr, R"({"colorMode":"theme"})"},
    };
    for (const auto& c : cases) {
        BlueprintRuntimeState s = tenBars(9);
        const auto node = chartNode("b", "chart.bar_color", c.params);
        EXPECT_TRUE(co::evaluateChartBarColor(false, node, barTime(9), s).empty()) << c.name;
        const JsonObject out = co::evaluateChartBarColor(true, node, barTime(9), s);
        if (c.message) {
            EXPECT_EQ(messageOf(out), QString::fromLatin1(c.message)) << c.name;
            // The failed drawing is the first one that was triggered on this state, so not even an
            // empty scene may have been created for it.
            EXPECT_FALSE(sceneOf(s)) << c.name;
            continue;
        }
        co::evaluateChartBarColor(true, node, barTime(9), s);  // a second event on the same bar
        const JsonArray points = listOf(s, "barColor", "b", "points");
        ASSERT_EQ(points.size(), 2u) << c.name << ": two points for that bar";
        EXPECT_EQ(writeJson(points[0].at("style")), c.style) << c.name;
        EXPECT_EQ(points[0], points[1]) << c.name;
        EXPECT_EQ(sceneNodeOf(s, "barColor", "b")->at("layer"), "overlay");
    }
    BlueprintRuntimeState s = tenBars(0);
    const auto node = chartNode("b", "chart.bar_color", R"({"bodyColor":"#B"})");
    // Bar 1 comes twice, so four events give four points over three bars.
    for (int i : {0, 1, 1, 2}) {
        // The index has to name the bar whose time is passed in the next call, since the state is
        // asked for the current bar.
        s.set("backtest.index", std::int64_t(i));
        co::evaluateChartBarColor(true, node, barTime(i), s);
    }
    EXPECT_EQ(listOf(s, "barColor", "b", "points").size(), 4u);
}

// Without a range a background shades the bars on which it was triggered. With a range it holds
// one span, which replaces whatever the node had before.
TEST_F(GeometryNodes, BackgroundsShadeBarsOrOneRange)
{
    BlueprintRuntimeState s = tenBars(0);
    const auto perBar = chartNode("bg", "chart.background");
    EXPECT_TRUE(co::evaluateChartBackground(false, {}, perBar, barTime(0), s).empty());
    // Bar 5 is triggered twice but must give one span, so three events leave two spans. Bar
    // colours, by contrast, keep both events.
    for (int i : {3, 5, 5}) {
        s.set("backtest.index", std::int64_t(i));
        co::evaluateChartBackground(true, connected({{"color", i == 5 ? "#5" : "#3"}}), perBar, barTime(i), s);
    }
    JsonArray spans = listOf(s, "background", "bg", "spans");
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(anchorTime(spans[0], "start"), barTime(3));
    EXPECT_EQ(anchorTime(spans[1], "end"), barTime(5));
    EXPECT_EQ(str(spans[1], "color"), "#5");

    s.set("backtest.index", std::int64_t(9));
    // 8 and 2 bars ago from bar 9 are bars 1 and 7. Of the colour list the last entry that is not
    // blank is used, here #B.
    co::evaluateChartBackground(true, connected({{"color", *parseJson(R"(["#A", "#B", ""])")}}),
                                chartNode("bg", "chart.background", R"({"startBarsAgo":8,"endBarsAgo":2})"), barTime(9), s);
    spans = listOf(s, "background", "bg", "spans");
    ASSERT_EQ(spans.size(), 1u) << "a range replaces the per-bar spans";
    EXPECT_EQ(anchorTime(spans[0], "start"), barTime(1));
    EXPECT_EQ(anchorTime(spans[0], "end"), barTime(7));
    EXPECT_EQ(str(spans[0], "color"), "#B");

    // No colour is connected and none is set in the params, so the default colour appears. An end
    // alone is enough to make a range, and the numeric text is accepted as a time.
    co::evaluateChartBackground(true, {}, chartNode("bg", "chart.background", R"({"endTimeText":"1699999980"})"), barTime(9), s);
    spans = listOf(s, "background", "bg", "spans");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(anchorTime(spans[0], "start"), barTime(0));
    EXPECT_EQ(anchorTime(spans[0], "end"), barTime(9));
    EXPECT_EQ(str(spans[0], "color"), "#1F22C55E");
    EXPECT_EQ(sceneNodeOf(s, "background", "bg")->at("layer"), "background");

    // A blank colour falls back to the default, and spaces around a given one are removed. The
    // function gets no state, so a colour node leaves nothing in the scene.
    EXPECT_EQ(writeJson(co::evaluateChartColor(chartNode("c", "chart.color", R"({"color":" "})"))), R"({"color":"#FF38BDF8"})");
    EXPECT_EQ(writeJson(co::evaluateChartColor(chartNode("c", "chart.color", R"({"color":" #FF000000 "})"))),
              R"({"color":"#FF000000"})");
}

// Sends each schema name through the one entry point of the extension, to catch a name that is no
// longer dispatched. A result that is not empty is the sign that some evaluator took the call.
TEST_F(GeometryNodes, TheExtensionDispatchesEveryChartNode)
{
    BlueprintChartOutputs chart;
    BlueprintRuntimeState s = tenBars(9);
    const char* schemas[] = {"chart.text",   "chart.shapes", "chart.plotchar", "chart.plots",      "strategy.plot_trend_line",
                             "chart.fill",   "chart.hline",  "chart.levels",   "chart.line",       "chart.box",
                             "chart.tables", "chart.bar_color", "chart.background", "chart.color", "chart.entry_plot",
                             "chart.exit_plot"};
    for (const char* schema : schemas) {
        // One set of inputs serves all the schemas and holds what each of them needs to draw: a
        // value, a series, a shape, box bounds and line ends. A schema that needs another input
        // has to have it added here.
        const JsonObject out = chart.evaluateChartNode(schema, true, connected({{"value", 1.0}, {"series", true},
                                                                              {"shape", "circle"}, {"top", 1.0},
                                                                              {"bottom", 0.5}, {"startValue", 1.0},
                                                                              {"endValue", 1.0}}),
                                                       chartNode("n", schema, R"({"bodyColor":"#B"})"), barTime(9), s);
        EXPECT_FALSE(out.empty()) << schema;
    }
    // The sixteen schemas leave ten layers. The same node id n is used for each of them, so an id
    // has to be unique just within its layer.
    EXPECT_EQ(sceneOf(s)->at("layers").get_array().size(), 10u);
}

// A level, a box or a table drawn again rewrites its item or rows where they stand: the node then reads as if
// drawn once with the second inputs, whatever the first drawing (or an item of another shape) left there.
TEST_F(GeometryNodes, ARedrawnSingleItemNodeReadsAsItsFirstDrawing)
{
    // The pairs are chosen so that the second drawing lacks something the first one had, or the
    // other way round: a label, a range, a text, a row or the table's layout. Anything the
    // rewriting forgets to clear or to add makes the two scenes differ.
    struct Case
    {
        const char* name;
        const char* schema;
        const char* firstParams;
        JsonObject first;
        const char* params;
        JsonObject second;
        // Such an item does not have the shape the drawing code expects, so rewriting its known
        // keys in place would leave the extra key standing.
        bool foreignItem = false;  // the first item gains a key no drawing writes
    } cases[] = {
        {"level loses its label and range", "chart.levels", R"({"label":"Buy","startBarsAgo":4})",
         connected({{"value", 1.5}}), "{}", connected({{"value", 2.5}})},
        {"level gains a range and a colour", "chart.levels", "{}", connected({{"value", 1.5}}),
         R"({"startBarsAgo":3,"endBarsAgo":1,"color":"#FF00FF00","strokeStyle":"dashed"})", connected({{"value", 1.5}})},
        {"level over a foreign item", "chart.levels", "{}", connected({{"value", 1.5}}), "{}", connected({{"value", 3.0}}),
         true},
        {"box loses its text", "chart.box", R"({"leftBarsAgo":2})", connected({{"top", 5.0}, {"bottom", 1.0}, {"text", 7}}),
         R"({"leftBarsAgo":5,"fillColor":"#11223344"})", connected({{"top", 6.0}, {"bottom", 2.0}})},
        {"box over a foreign item", "chart.box", "{}", connected({{"top", 5.0}, {"bottom", 1.0}}), "{}",
         connected({{"top", 4.0}, {"bottom", 3.0}, {"text", "x"}}), true},
        {"table values and colours change", "chart.tables", R"({"itemCount":2,"label1":"A"})",
         JsonObject{{"value1", 1.5}, {"value2", "up"}}, R"({"itemCount":2,"label1":"B","textColor":"#FF010203","valueAlign":"start"})",
         JsonObject{{"value1", 2.25}}},
        {"table gains a row", "chart.tables", R"({"itemCount":1})", JsonObject{{"value1", 1}}, R"({"itemCount":2})",
         JsonObject{{"value1", 1}, {"value2", 2}}},
        {"table over labels on top", "chart.tables", R"({"labelPosition":"top","itemCount":2,"columnCount":1})",
         JsonObject{{"value1", 1}, {"value2", 2}}, R"({"itemCount":2})", JsonObject{{"value1", 3}}},
        {"table over a foreign cell", "chart.tables", R"({"itemCount":1})", JsonObject{{"value1", 1}}, R"({"itemCount":1})",
         JsonObject{{"value1", 1}}, true},
        {"horizontal line gains a range and loses its title", "chart.hline", R"({"title":"Avg","price":2})", JsonObject{},
         R"({"startBarsAgo":3,"display":"none","linestyle":"dashed"})", connected({{"price", 4.0}})},
        {"horizontal line over a foreign item", "chart.hline", "{}", JsonObject{}, "{}", connected({{"price", 4.0}}), true},
        {"line moves and changes colour", "chart.line", R"({"leftBarsAgo":2})",
         connected({{"startValue", 1.0}, {"endValue", 2.0}}), R"({"leftBarsAgo":5,"lineColor":"#FF112233"})",
         connected({{"startValue", 3.0}, {"endValue", 4.0}})},
        {"line over a foreign item", "chart.line", "{}", connected({{"startValue", 1.0}, {"endValue", 2.0}}), "{}",
         connected({{"startValue", 1.0}, {"endValue", 5.0}}), true},
        {"background range moves and changes colour", "chart.background", R"({"startBarsAgo":4})", JsonObject{},
         R"({"startBarsAgo":6,"endBarsAgo":1,"color":"#FF0000FF","zIndex":2})", JsonObject{}},
        {"background over a foreign span", "chart.background", R"({"startBarsAgo":4})", JsonObject{},
         R"({"startBarsAgo":4})", JsonObject{}, true},
    };
    for (const auto& c : cases) {
        const std::string_view schema(c.schema);
        // The node's layer and item list by its schema.
        static const std::map<std::string_view, std::pair<const char*, const char*>> places{
            {"chart.levels", {"levels", "levels"}}, {"chart.box", {"box", "boxes"}},
            {"chart.tables", {"tables", "rows"}},   {"chart.hline", {"hline", "levels"}},
            {"chart.line", {"line", "lines"}},      {"chart.background", {"background", "spans"}}};
        const auto [layer, list] = places.at(schema);
        // Draws with the node id g on both occasions, so that the second call finds the item of
        // the first. Schemas not named in the branches are drawn as tables, so a new schema in the
        // cases needs its own branch.
        auto eval = [&](const JsonObject& in, const char* params, BlueprintRuntimeState& s) {
            const auto node = chartNode("g", c.schema, params);
            if (schema == "chart.levels")
                co::evaluateChartLevel(in, node, barTime(9), s);
            else if (schema == "chart.box")
                co::evaluateChartBox(in, node, barTime(9), s);
            else if (schema == "chart.hline")
                co::evaluateChartHLine(in, node, barTime(9), s);
            else if (schema == "chart.line")
                co::evaluateChartLine(in, node, barTime(9), s);
            else if (schema == "chart.background")
                co::evaluateChartBackground(true, in, node, barTime(9), s);
            else
                co::evaluateChartTable(true, in, node, s);
        };
        BlueprintRuntimeState again = tenBars(9);
        eval(c.first, c.firstParams, again);
        if (c.foreignItem) {
            // This is a copy of the scene: the key is added to the copy, which then has to be set
            // back into the state to take effect.
            JsonObject scene = again.value(QString::fromLatin1(co::kSceneKey)).get_object();
            for (Json& l : scene.at("layers").get_array())
                for (Json& n : l.at("nodes").get_array()) {
                    // For a table the key goes into the second cell of the first row, the value
                    // cell, and for the other schemas into the first item itself.
                    JsonObject& item = n.at(list).at(0).get_object();
                    (schema == "chart.tables" ? item.at("cells").at(1).get_object() : item)["extra"] = 1;
                }
            again.set(QString::fromLatin1(co::kSceneKey), scene);
        }
        eval(c.second, c.params, again);
        // The reference is a fresh state that has seen the second inputs alone.
        BlueprintRuntimeState once = tenBars(9);
        eval(c.second, c.params, once);
        ASSERT_TRUE(sceneNodeOf(again, layer, "g") && sceneNodeOf(once, layer, "g")) << c.name;
        // Comparing the texts also catches keys that are right in value but stand in another order
        // than a first drawing would write them.
        EXPECT_EQ(writeJson(*sceneNodeOf(again, layer, "g")), writeJson(*sceneNodeOf(once, layer, "g"))) << c.name;
    }
}

// Seated levels and remembered plots are found again at their layer's place; when a removal moves the layers,
// each writes into its own layer, as an unseated write would.
TEST_F(GeometryNodes, SeatedAndRememberedNodesFollowTheirLayersWhenTheLayersMove)
{
    // The box serves just to occupy the first layer, so that its removal shifts the places of the
    // other two.
    const BlueprintNodeInstance box = chartNode("b", "chart.box", R"({"leftBarsAgo":3})");
    const BlueprintNodeInstance plot = chartNode("p", "chart.plots");
    const BlueprintNodeInstance level = chartNode("l", "chart.levels", R"({"label":"Buy","startBarsAgo":2})");
    // The value encodes the bar, 100 plus its number, so a point that lands in the wrong place can
    // be recognised. The levels below use 50 plus the bar.
    const auto drawPlot = [&](BlueprintRuntimeState& s, int bar) {
        s.set("backtest.index", std::int64_t(bar));
        co::evaluateChartPlot(connected({{"value", 100.0 + bar}}), plot, barTime(bar), s);
    };
    const auto drawLevel = [&](BlueprintRuntimeState& s, int bar) {
        s.set("backtest.index", std::int64_t(bar));
        co::evaluateChartLevel(connected({{"value", 50.0 + bar}}), level, barTime(bar), s);
    };
    // Either writer's layer first, then the other's; the writer whose layer moves onto the other's place last.
    for (const bool plotFirst : {true, false}) {
        SCOPED_TRACE(plotFirst ? "plots before levels" : "levels before plots");
        // This state gets the box and later loses it, while the plain one never has it. After the
        // removal both must hold the same scene.
        BlueprintRuntimeState moved = tenBars(0);
        co::evaluateChartBox(connected({{"top", 2.0}, {"bottom", 1.0}}), box, barTime(0), moved);
        BlueprintRuntimeState plain = tenBars(0);
        // Three bars are drawn so that both writers have drawn repeatedly and hold on to a place
        // before the layers move.
        for (int bar = 0; bar < 3; ++bar)
            for (BlueprintRuntimeState* s : {&moved, &plain}) {
                // The writer that draws first on bar 0 gets the earlier layer, which is why both
                // orders are tried.
                if (plotFirst) {
                    drawPlot(*s, bar);
                    drawLevel(*s, bar);
                } else {
                    drawLevel(*s, bar);
                    drawPlot(*s, bar);
                }
            }
        co::removeChartNode("box", "b", moved);  // the other two layers move up by one
        ASSERT_EQ(sceneOf(moved)->at("layers").get_array().size(), 2u);
        // Just the writer whose layer moved is called. A place taken over unchecked would now lead
        // it into the other writer's layer.
        for (BlueprintRuntimeState* s : {&moved, &plain}) {
            if (plotFirst)
                drawLevel(*s, 3);  // seated at the plots layer's place now
            else
                drawPlot(*s, 3);  // remembered at the levels layer's place now
        }
        EXPECT_EQ(*sceneOf(moved), *sceneOf(plain));
        // The labels show that each layer still belongs to its own kind and was not overwritten by
        // the other writer.
        EXPECT_EQ(layerOf(moved, "plots")->at("label"), "Plots");
        EXPECT_EQ(layerOf(moved, "levels")->at("label"), "Levels");
        for (BlueprintRuntimeState* s : {&moved, &plain}) {
            // Another bar with both writers checks that each found its layer for good and not just
            // for one drawing.
            drawPlot(*s, 4);
            drawLevel(*s, 4);
        }
        EXPECT_EQ(*sceneOf(moved), *sceneOf(plain));
        // With plots first, bar 3 drew the level alone, so the plot has points for bars 0, 1, 2
        // and 4. In the other order it also drew bar 3 and has five.
        EXPECT_EQ(listOf(moved, "plots", "p", "points").size(), plotFirst ? 4u : 5u);
        // A level keeps its latest drawing alone: 50 + 4 = 54.
        EXPECT_DOUBLE_EQ(num(listOf(moved, "levels", "l", "levels").at(0), "value"), 54.0);
    }
}

// A pass notes in the scene's write log the levels, boxes and tables whose drawing it changed, and only those. Two
// states draw the same nodes: a drawing that repeats the other state's last one still changes its own scene.
TEST_F(GeometryNodes, PassesLogOnlyTheLevelsBoxesAndTablesTheyChange)
{
    // The same node objects draw into both states, so anything remembered with a node is shared
    // between the two scenes.
    const auto level = chartNode("l", "chart.levels", R"({"startBarsAgo":3})");
    const auto box = chartNode("b", "chart.box", R"({"leftBarsAgo":2})");
    const auto table = chartNode("t", "chart.tables", R"({"itemCount":2})");
    struct Pass
    {
        const char* name;
        int state;
        double level, top, value;
        // The ids expected in the log after this pass. An empty set means that drawing the same
        // values again must not count as a write.
        std::set<std::string> written;
    } passes[] = {
        {"the same again", 0, 1.5, 5, 7, {}},
        {"the level moves", 0, 2.5, 5, 7, {"l"}},
        {"the same again", 0, 2.5, 5, 7, {}},
        {"the box grows", 0, 2.5, 6, 7, {"b"}},
        {"a table value", 0, 2.5, 6, 7.25, {"t"}},
        {"the other state draws its own", 1, 9, 9, 9, {"l", "b", "t"}},
        {"the other state's drawing here", 0, 9, 9, 9, {"l", "b", "t"}},
        {"the same again", 0, 9, 9, 9, {}},
    };
    BlueprintRuntimeState states[2] = {tenBars(9), tenBars(9)};
    // Each state has its own mark, which remembers how far its log has been read.
    co::SceneWriteMark marks[2];
    const auto draw = [&](BlueprintRuntimeState& s, double l, double top, double value) {
        co::evaluateChartLevel(connected({{"value", l}}), level, barTime(9), s);
        co::evaluateChartBox(connected({{"top", top}, {"bottom", 1.0}}), box, barTime(9), s);
        co::evaluateChartTable(true, JsonObject{{"value1", value}, {"value2", "up"}}, table, s);
    };
    // Seated by the first two passes.
    for (int k = 0; k < 2; ++k) {
        draw(states[k], 1.5, 5, 7);
        draw(states[k], 1.5, 5, 7);
        co::sceneNodesWrittenSince(states[k], marks[k]);
    }
    for (const Pass& p : passes) {
        // The pass named "the other state's drawing here" draws 9, 9, 9, which the other state
        // drew just before. Comparing with the node's last drawing in any state would call it
        // unchanged, although this scene still holds 2.5, 6 and 7.25.
        BlueprintRuntimeState& s = states[p.state];
        draw(s, p.level, p.top, p.value);
        const auto written = co::sceneNodesWrittenSince(s, marks[p.state]);
        // The log may come back empty-handed, which is different from an empty list of writes, so
        // it is checked before it is read.
        ASSERT_TRUE(written) << p.name;
        const JsonArray& layers = s.value(QString::fromLatin1(co::kSceneKey)).get_object().at("layers").get_array();
        std::set<std::string> ids;
        // The log names nodes by the places of layer and node. They are turned into ids while the
        // scene is still as the pass left it, because a later removal could shift those places.
        for (const auto& [layer, node] : *written)
            ids.insert(std::string(layers[std::size_t(layer)].at("nodes").get_array()[std::size_t(node)].at("id").get_string()));
        EXPECT_EQ(ids, p.written) << p.name;
    }
}

// A table drawn again with other labels for the same params (its labels follow the language) writes them into
// the rows it wrote before.
TEST_F(GeometryNodes, ATableDrawnWithOtherLabelsRewritesThem)
{
    const auto table = chartNode("t", "chart.tables", R"({"itemCount":2})");
    // The two sets differ in the first label alone. The params stay the same, so a check for
    // changes that looks just at params and values would miss it.
    const co::ChartTableItems first{{"value1", "Buy", "Buy"}, {"value2", "Sell", "Sell"}};
    const co::ChartTableItems second{{"value1", "Kauf", "Kauf"}, {"value2", "Sell", "Sell"}};
    const JsonObject inputs{{"value1", 1.5}, {"value2", 2.5}};
    BlueprintRuntimeState s = tenBars(9);
    co::SceneWriteMark mark;
    // Repeated drawings get the table onto the path that rewrites existing rows before the labels
    // change.
    for (int k = 0; k < 3; ++k)
        co::evaluateChartTable(true, inputs, table, s, &first);
    co::sceneNodesWrittenSince(s, mark);
    co::evaluateChartTable(true, inputs, table, s, &second);
    const auto written = co::sceneNodesWrittenSince(s, mark);
    ASSERT_TRUE(written);
    // The log counts nodes, not cells: one changed label gives one entry for the table.
    EXPECT_EQ(written->size(), 1u);
    const JsonObject* node = sceneNodeOf(s, "tables", "t");
    ASSERT_TRUE(node);
    const JsonArray& rows = node->at("rows").get_array();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("cells").at(0).at("text").get_string(), "Kauf");
    // The second label and the value cells were not to change, and reading them shows that the
    // rewriting left them alone.
    EXPECT_EQ(rows[1].at("cells").at(0).at("text").get_string(), "Sell");
    EXPECT_EQ(rows[0].at("cells").at(1).at("text").get_string(), "1.5");
}

// The extension's tables take their default labels in the language of each drawing, and each node's labels from
// its own params, whichever table or language the drawing before used.
TEST_F(GeometryNodes, TheExtensionsTablesFollowTheLanguageAndParamsOfEachDrawing)
{
    // One extension object serves every case below, so labels it might hold from an earlier
    // drawing could leak into a later one.
    BlueprintChartOutputs chart;
    const auto plain = chartNode("t", "chart.tables", R"({"itemCount":1})");
    // This node has the same id as the plain one and differs just in its params. The id alone is
    // therefore not enough to recognise whose labels are at hand.
    const auto named = chartNode("t", "chart.tables", R"({"itemCount":1,"label1":"Own"})");
    // The order matters: the language changes between two drawings of one node, stays the same for
    // a repeat, and the node changes while the language stays. The param label "Own" must hold in
    // both languages.
    struct Case
    {
        const BlueprintNodeInstance* node;
        const char* language;
        const char* country;
        const char* label;
    } cases[] = {
        {&plain, "en", "US", "Metric 1"}, {&plain, "zh", "CN", "数据 1"},   {&plain, "zh", "CN", "数据 1"},
        {&named, "zh", "CN", "Own"},      {&plain, "en", "US", "Metric 1"}, {&named, "en", "US", "Own"},
    };
    for (const auto& c : cases) {
        TranslationHost::current().setLocale(AppLocale{QString::fromLatin1(c.language), QString::fromLatin1(c.country)});
        // Each case gets a new state, so a wrong label cannot come from a table drawn earlier in
        // the same scene.
        BlueprintRuntimeState s;
        chart.evaluateChartNode("chart.tables", true, JsonObject{{"value1", 2.5}}, *c.node, barTime(0), s);
        const JsonObject* n = sceneNodeOf(s, "tables", "t");
        ASSERT_TRUE(n) << c.label;
        EXPECT_EQ(str(n->at("rows").at(0).at("cells").at(0), "text"), QString::fromUtf8(c.label));
        EXPECT_EQ(str(n->at("rows").at(0).at("cells").at(1), "text"), u"2.5");
    }
}

// Bars drawn each in a scope of their own, or in one scope left and entered again between bars, write into the
// scene the state holds at that bar: one the last bar took while it is still the state's alone, else the one it
// holds now, never into a copy of the state nor a scene left; their times are those of the symbol it names then.
TEST_F(GeometryNodes, ScopedBarsWriteIntoTheSceneTheStateHoldsThen)
{
    const BlueprintNodeInstance plot = chartNode("p", "chart.plots");
    const BlueprintNodeInstance level = chartNode("l", "chart.levels", R"({"label":"Buy","startBarsAgo":2})");
    // The level starts two bars back, and that time is looked up in the state. It is what shows
    // which list of bar times the drawing used, as the time passed in is the same for all three
    // states.
    const auto draw = [&](BlueprintRuntimeState& s, int bar) {
        s.set("backtest.index", std::int64_t(bar));
        co::evaluateChartPlot(connected({{"value", 100.0 + bar}}), plot, barTime(bar), s);
        co::evaluateChartLevel(connected({{"value", 50.0 + bar}}), level, barTime(bar), s);
    };
    // Draws one bar, with a scope that lasts until this function returns or with none at all.
    const auto drawBar = [&](BlueprintRuntimeState& s, int bar, bool scoped) {
        std::optional<co::ChartBarScope> scope;
        if (scoped)
            scope.emplace(s);
        draw(s, bar);
    };
    const QString sceneKey = QString::fromLatin1(co::kSceneKey);
    struct Case
    {
        const char* name;
        // The steps replace, drop or leave alone what a scope could hold on to: the scene, the bar
        // times and the name of the primary symbol. Setting an equal scene anew matters too, since
        // the content is the same but the object is another.
        std::function<void(BlueprintRuntimeState&)> between;  // done after the second bar
    };
    const std::vector<Case> cases = {
        {"nothing", [](BlueprintRuntimeState&) {}},
        {"the scene set anew", [&](BlueprintRuntimeState& s) { s.set(sceneKey, Json(*sceneOf(s))); }},
        {"the scene dropped", [&](BlueprintRuntimeState& s) { s.remove(sceneKey); }},
        {"another key added", [](BlueprintRuntimeState& s) { s.set("other.key", 1); }},
        {"another primary symbol",
         [](BlueprintRuntimeState& s) {
             // The second symbol's times are shifted by 30 minutes, so a level anchored with the
             // old symbol's times is easy to tell apart.
             JsonArray times;
             for (int i = 0; i < 10; ++i)
                 times.emplace_back(barTime(i) + 30 * kMinute);
             s.set("backtest.time.ETHUSDT", times);
             s.set("backtest.primarySymbol", "ETHUSDT");
         }},
        {"the times set anew",
         [](BlueprintRuntimeState& s) {
             // Same symbol, new times, shifted by 5 minutes: remembering the symbol's name is not
             // enough to know that its times still hold.
             JsonArray times;
             for (int i = 0; i < 10; ++i)
                 times.emplace_back(barTime(i) + 5 * kMinute);
             s.set("backtest.time.BTCUSDT", times);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three states see the same bars: a new scope for each bar, no scope at all, and one
        // scope that is left and entered again. The one without a scope is the reference.
        BlueprintRuntimeState scoped = tenBars(0), plain = tenBars(0), kept = tenBars(0);
        // Declared after the states, so it is destroyed before the state it refers to.
        std::optional<co::ChartBarScope> keptScope;
        // The first bar creates the scope and the later ones enter it again. It is left after each
        // bar, so the step in between happens outside of it.
        const auto drawKept = [&](int bar) {
            if (keptScope)
                keptScope->enter();
            else
                keptScope.emplace(kept);
            draw(kept, bar);
            keptScope->leave();
        };
        for (int bar = 0; bar < 2; ++bar) {
            drawBar(scoped, bar, true);
            drawBar(plain, bar, false);
            drawKept(bar);
        }
        c.between(scoped);
        c.between(plain);
        c.between(kept);
        const BlueprintRuntimeState copy = scoped;  // shares the scene: the next bar's writes stay out of it
        // Taken before bars 2 and 3 are drawn, and compared afterwards to show that the copy kept
        // its scene.
        const Json before = copy.value(sceneKey);
        for (int bar = 2; bar < 4; ++bar) {
            drawBar(scoped, bar, true);
            drawBar(plain, bar, false);
            drawKept(bar);
        }
        EXPECT_EQ(copy.value(sceneKey), before);
        EXPECT_EQ(*sceneOf(scoped), *sceneOf(plain));
        EXPECT_EQ(*sceneOf(kept), *sceneOf(plain));
        EXPECT_DOUBLE_EQ(num(listOf(scoped, "levels", "l", "levels").at(0), "value"), 53.0);
    }
}

// A replay that keeps its items typed reads, once they are written, the scene of the same bars written at once:
// whatever moved or took off nodes in between, and for the latest drawing of each node only.
TEST_F(GeometryNodes, ItemsKeptTypedReadAsTheSceneWrittenAtOnce)
{
    // The same extension object draws both states in turn, so the typed items have to be kept
    // apart by state.
    BlueprintChartOutputs chart;
    const BlueprintNodeInstance first = chartNode("a", "chart.levels", R"({"label":"Buy","startBarsAgo":2})");
    const BlueprintNodeInstance level = chartNode("l", "chart.levels", R"({"color":"#FF22C55E"})");
    const BlueprintNodeInstance box = chartNode("b", "chart.box", R"({"leftBarsAgo":3})");
    const BlueprintNodeInstance table = chartNode("t", "chart.tables", R"({"itemCount":2,"label1":"Buy"})");
    // Bar 2 draws the box without its bounds (it is taken off); the case's step comes before bar 3.
    const auto drawBar = [&](BlueprintRuntimeState& s, int bar) {
        s.set("backtest.index", std::int64_t(bar));
        co::ChartBarScope scope(s);
        chart.evaluateChartNodeShared("chart.levels", false, connected({{"value", 10.0 + bar}}), first, barTime(bar), s);
        chart.evaluateChartNodeShared("chart.levels", false, connected({{"value", 50.0 + bar}}), level, barTime(bar), s);
        chart.evaluateChartNodeShared("chart.box", false,
                                      bar == 2 ? connected({{"top", 5.0}})
                                               : connected({{"top", 60.0 + bar}, {"bottom", 40.0}, {"text", bar}}),
                                      box, barTime(bar), s);
        chart.evaluateChartNodeShared("chart.tables", true,
                                      connected({{"value1", 1.5 * bar}, {"value2", bar % 2 ? Json("up") : Json()}}),
                                      table, barTime(bar), s);
    };
    struct Case
    {
        const char* name;
        std::function<void(BlueprintRuntimeState&)> step;
        // Whether the typed items are written out after each bar or once after the last one.
        // Writing in the middle must not disturb the bars that follow.
        bool readEachBar;
    };
    // Bars 3 and 4 are drawn after the step, so a level taken off comes back. Its typed item from
    // before the removal must not return with it, nor may the shifted place of its neighbour
    // mislead the writing.
    const std::vector<Case> cases = {
        {"read at the end", [](BlueprintRuntimeState&) {}, false},
        {"read after each bar", [](BlueprintRuntimeState&) {}, true},
        {"a level before them taken off", [](BlueprintRuntimeState& s) { co::removeChartNode(QStringLiteral("levels"), QStringLiteral("a"), s); }, false},
        {"a kept level taken off", [](BlueprintRuntimeState& s) { co::removeChartNode(QStringLiteral("levels"), QStringLiteral("l"), s); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlueprintRuntimeState typed = tenBars(0), plain = tenBars(0);
        // Has to be set before the first bar, so that the typed state never writes these items the
        // direct way. The plain state is left without it as the reference.
        co::keepChartPointsTyped(typed);
        for (int bar = 0; bar < 5; ++bar) {
            if (bar == 3) {
                c.step(typed);
                c.step(plain);
            }
            drawBar(typed, bar);
            drawBar(plain, bar);
            if (c.readEachBar || bar == 4) {
                // Until this call the scene may lack what is kept typed, so it has to come before
                // any reading of the typed state's scene.
                co::writeTypedChartItems(typed);
                ASSERT_EQ(*sceneOf(typed), *sceneOf(plain)) << "bar " << bar;
            }
        }
        // The latest bar is 4, which gives 50 + 4 = 54 for the level and 1.5 * 4 = 6 for the
        // table's first value, shown without decimals.
        EXPECT_DOUBLE_EQ(num(listOf(typed, "levels", "l", "levels").at(0), "value"), 54.0);
        EXPECT_EQ(str(listOf(typed, "tables", "t", "rows").at(0).at("cells").at(1), "text"), u"6");
    }
}
