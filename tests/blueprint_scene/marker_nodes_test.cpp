// Text, shape and character markers and the order plots.
#include <cmath>
#include <functional>
#include <numbers>

#include "blueprint_core/services/chart_outputs/chart_outputs_internal.h"
#include "blueprint_scene/scene_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Adds nothing to RuntimeTest beyond a suite name of its own. The states the tests draw on are
// built inside each test, so nothing drawn in one test stacks under the markers of the next.
class MarkerNodes : public RuntimeTest
{
};

} // namespace

// Checks the composed text, the bar a label is anchored to, and how labels of several nodes share
// one bar. The text output is filled in even where no marker is drawn.
TEST_F(MarkerNodes, TextLabelsComposeAndReplaceTheirOwnMarker)
{
    // The first row passes its value without connected(), and that alone keeps the marker from
    // being drawn: the same 1.5 wrapped in connected() draws "RSI 1.5" in the second row.
    struct Case
    {
        const char* name;
        const char* params;
        JsonObject inputs;
        // Expected text output, with blanks trimmed: " RSI " gives "RSI". A number is cut to six
        // decimals, so 0.1234567 reads 0.123457.
        const char* label;
        // Either 0 or 1. A blank value counts as no value: the output text is still "x", but no
        // marker is written.
        std::size_t items;
        // Bar the marker is anchored to, looked at only in rows that draw one. With barsAgo at -2
        // a label drawn at bar 9 stands at bar 7.
        qint64 bar;
    } cases[] = {
        {"no value connected", R"({"textFallback":" RSI "})", JsonObject{{"value", 1.5}}, "RSI", 0, 9},
        {"label and number", R"({"textFallback":"RSI"})", connected({{"value", 1.5}}), "RSI 1.5", 1, 9},
        {"number alone", R"({})", connected({{"value", 0.1234567}}), "0.123457", 1, 9},
        {"blank value", R"({"textFallback":"x"})", connected({{"value", " "}}), "x", 0, 9},
        {"bars ago", R"({"barsAgo":-2})", connected({{"value", -1.25}}), "-1.25", 1, 7},
    };
    for (const auto& c : cases) {
        // A new state for each row, as every row writes to the same node "t" and an earlier label
        // would be counted in a row that expects none.
        BlueprintRuntimeState s = tenBars(9);
        const JsonObject out = co::evaluateChartText(c.inputs, chartNode("t", "chart.text", c.params), barTime(9), s);
        EXPECT_EQ(str(out, "text"), QString::fromLatin1(c.label)) << c.name;
        const JsonArray items = listOf(s, "texts", "t", "items");
        // Stops the test on a wrong count, because items[0] is read below.
        ASSERT_EQ(items.size(), c.items) << c.name;
        if (c.items) {
            EXPECT_EQ(out.at("_visualUpdated"), true) << c.name;
            EXPECT_EQ(str(items[0], "shape"), "text");
            EXPECT_EQ(str(items[0], "text"), QString::fromLatin1(c.label));
            EXPECT_EQ(str(items[0], "color"), "#FFFFFFFF");
            EXPECT_EQ(anchorTime(items[0]), barTime(int(c.bar))) << c.name;
            EXPECT_EQ(layerOf(s, "texts")->at("label"), "Text");
        }
    }

    // Two nodes at one bar stack; the same node written again replaces its marker.
    BlueprintRuntimeState s = tenBars(9);
    const JsonObject in = connected({{"value", 2.0}});
    // From the second pass on, "a" is drawn again while the marker of "b" already stands at the
    // bar, so the passes also show that redrawing does not push a node past its neighbour.
    for (int pass = 0; pass < 3; ++pass) {
        co::evaluateChartText(in, chartNode("a", "chart.text"), barTime(9), s);
        co::evaluateChartText(in, chartNode("b", "chart.text"), barTime(9), s);
    }
    ASSERT_EQ(listOf(s, "texts", "a", "items").size(), 1u);
    ASSERT_EQ(listOf(s, "texts", "b", "items").size(), 1u);
    // After three passes "a" is still at 0 and "b" at 19, the offsets of a single pass. If a node
    // stacked over its own earlier marker, both would move further out with each pass.
    EXPECT_EQ(num(listOf(s, "texts", "a", "items")[0], "yOffsetPx"), 0);
    EXPECT_EQ(num(listOf(s, "texts", "b", "items")[0], "yOffsetPx"), 19);
}

// Covers one node's group of items first, then a state without bars, then two nodes sharing a bar.
// Negative offsets lead away from the bar upwards, positive ones downwards.
TEST_F(MarkerNodes, ShapesPlaceShapeTextAndPriceLabelAsOneGroup)
{
    struct Case
    {
        const char* name;
        const char* params;
        JsonObject inputs;
        // Null in the rows that draw. A row with a message expects a refusal and no scene at all.
        const char* message;
        // Value shared by all items of the group. Above and below the bar it is bar 9's high of
        // 110 or low of 108, so the connected 1.0 of the first row does not move the group. With
        // no location given it is the value input, 99.5, or 0 when there is none.
        double price;
        // A part that is not drawn leaves no gap: shape with text and shape with price label both
        // give {0, 14}. The price label appears only in the rows with a connected value, the text
        // only where the params hold one.
        std::vector<double> offsets;  // shape, text, price label
    } cases[] = {
        {"above the bar", R"({"location":"abovebar","shape":"circle","size":10,"text":"Buy"})",
         connected({{"value", 1.0}}), nullptr, 110, {-10, -27, -44}},
        {"below, location written loosely", R"({"location":" BELOW ","shape":"circle","size":10})", JsonObject{},
         nullptr, 108, {10}},
        {"absolute at the value param", R"({"shape":"circle","text":"x"})", JsonObject{}, nullptr, 0, {0, 14}},
        {"absolute at the value input", R"({"shape":"circle"})", connected({{"value", 99.5}}), nullptr, 99.5, {0, 14}},
        {"condition false", R"({})", connected({{"series", false}}), "Shapes condition is false", 0, {}},
        {"condition port", R"({})", connected({{"condition", "0"}}), "Shapes condition is false", 0, {}},
    };
    for (const auto& c : cases) {
        BlueprintRuntimeState s = tenBars(9);
        const JsonObject out = co::evaluateChartShape(c.inputs, chartNode("s", "chart.shapes", c.params), barTime(9), s);
        // Looked at before the message, since the style output is handed on even when the
        // condition is false and nothing is drawn.
        EXPECT_EQ(out.at("shape").get_object().at("kind"), "chartShapeStyle") << c.name;
        if (c.message) {
            EXPECT_EQ(messageOf(out), QString::fromLatin1(c.message)) << c.name;
            EXPECT_FALSE(sceneOf(s)) << c.name;
            continue;
        }
        // Evaluated again at the same bar, the node keeps one shape, text and price label.
        co::evaluateChartShape(c.inputs, chartNode("s", "chart.shapes", c.params), barTime(9), s);
        const JsonArray items = listOf(s, "shapes", "s", "items");
        ASSERT_EQ(items.size(), c.offsets.size()) << c.name;
        // Offsets are compared in drawing order. In the first row the shape stands at -10 and each
        // further part 17 pixels beyond the one before: -27, then -44.
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_DOUBLE_EQ(num(items[i], "yOffsetPx"), c.offsets[i]) << c.name << " item " << i;
            EXPECT_DOUBLE_EQ(num(items[i], "value"), c.price) << c.name;
        }
        // Every row that gets here expects at least one offset, so there is a first item, and it
        // is the shape whichever other parts are drawn.
        EXPECT_EQ(str(items[0], "replaceSlot"), "shape");
    }

    // A state with no bars has no high to stand on, so a location tied to the bar is refused with
    // a message instead of drawn at some default price.
    BlueprintRuntimeState empty;
    EXPECT_EQ(messageOf(co::evaluateChartShape({}, chartNode("s", "chart.shapes", R"({"location":"abovebar"})"), 0, empty)),
              "Shapes is missing close series");

    // A second node on the same bar moves its whole group past the first one's.
    BlueprintRuntimeState s = tenBars(9);
    // The params of the table's first row, so the first node's group is known to fill -10, -27 and
    // -44.
    const char* params = R"({"location":"abovebar","shape":"circle","size":10,"text":"Buy"})";
    const JsonObject in = connected({{"value", 1.0}});
    co::evaluateChartShape(in, chartNode("s1", "chart.shapes", params), barTime(9), s);
    co::evaluateChartShape(in, chartNode("s2", "chart.shapes", params), barTime(9), s);
    // Drawn a second time to show that "s2" leaves its own earlier items out of the stack. Were
    // they counted, the group would start beyond -97.
    co::evaluateChartShape(in, chartNode("s2", "chart.shapes", params), barTime(9), s);
    const JsonArray second = listOf(s, "shapes", "s2", "items");
    ASSERT_EQ(second.size(), 3u);
    // The first group ends at -44 and the second starts 19 pixels past it, at -63. Its inner steps
    // of 17 are unchanged, which puts its third item at -97.
    EXPECT_DOUBLE_EQ(num(second[0], "yOffsetPx"), -63);
    EXPECT_DOUBLE_EQ(num(second[2], "yOffsetPx"), -97);
}

// On a false condition the output the chart keeps for a node follows its params as they change.
TEST_F(MarkerNodes, AShapeKeptOutputOnAFalseConditionFollowsItsParams)
{
    // One object for the whole loop, because the output under test is the one it keeps from call
    // to call; a new one for each color would have nothing kept.
    BlueprintChartOutputs chart;
    BlueprintRuntimeState s = tenBars(9);
    const JsonObject in = connected({{"series", false}});
    // The first color comes back at the end, so an output kept from either earlier round and
    // returned unchanged would show up in the second or third round.
    for (const char* color : {"#FF112233", "#FF445566", "#FF112233"}) {
        const auto node = chartNode("s", "chart.shapes", QStringLiteral(R"({"color":"%1"})").arg(color).toStdString().c_str());
        const auto out = chart.evaluateChartNodeShared(QStringLiteral("chart.shapes"), false, in, node, barTime(9), s);
        ASSERT_TRUE(out);
        // The free function called with the same inputs serves as the reference, so the whole
        // output is compared and not just the color.
        EXPECT_EQ(*out, co::evaluateChartShape(in, node, barTime(9), s)) << color;
        EXPECT_EQ(out->at("shape").at("color"), color);
    }
    // Neither the chart's evaluations nor the reference ones may write anything while the
    // condition is false.
    EXPECT_FALSE(sceneOf(s));
}

// Runs each drawing row twice at the same bar and counts the items after the second run, so a
// marker that was added instead of replaced shows as a wrong count.
TEST_F(MarkerNodes, CharacterMarkersFollowLocationOffsetAndText)
{
    // The smallest input that draws: a true condition and a shape. The rows that refuse each break
    // one of the two.
    const JsonObject circle = connected({{"series", true}, {"shape", "circle"}});
    struct Case
    {
        const char* name;
        const char* params;
        JsonObject inputs;
        const char* message;
        // For an absolute location the y offset is added to the price: 50 with an offset of 5
        // gives 55, and the pixel offset stays 0. At the bar it counts in pixels instead, as with
        // 12 below the low of 108.
        double price;
        // The y offset param is not simply copied: given as 0 above the bar it yields -20, while
        // the row that leaves it out has its shape at -10 and the text at -30.2. An empty list
        // means nothing is drawn, yet without a message.
        std::vector<double> offsets;
    } cases[] = {
        {"condition false", "{}", connected({{"series", false}, {"shape", "circle"}}), "PlotChar condition is false", 0, {}},
        {"no shape", "{}", connected({{"series", true}}), "PlotChar is missing shape input", 0, {}},
        {"y offset 0 above the bar", R"({"yOffset":0})", circle, nullptr, 110, {-20}},
        {"below the bar", R"({"location":"belowbar","yOffset":12})", circle, nullptr, 108, {12}},
        {"absolute raised by the y offset", R"({"location":"absolute","yOffset":5,"value":50})", circle, nullptr, 55, {0}},
        {"shape and text", R"({"char":"B"})", circle, nullptr, 110, {-10, -30.2}},
        {"only text styles and no text", "{}", connected({{"series", true}, {"shape", *parseJson(R"([{"shape":"text"}])")}}),
         nullptr, 0, {}},
    };
    for (const auto& c : cases) {
        BlueprintRuntimeState s = tenBars(9);
        const auto node = chartNode("c", "chart.plotchar", c.params);
        JsonObject out = co::evaluateChartPlotChar(c.inputs, node, barTime(9), s);
        if (c.message) {
            EXPECT_EQ(messageOf(out), QString::fromLatin1(c.message)) << c.name;
            continue;
        }
        // Holds for the last row too, where the only style is a text style without text: the node
        // reports an update although no item results.
        EXPECT_EQ(out.at("_visualUpdated"), true) << c.name;
        out = co::evaluateChartPlotChar(c.inputs, node, barTime(9), s);  // the same bar again replaces
        const JsonArray items = listOf(s, "plots", "c", "items");
        ASSERT_EQ(items.size(), c.offsets.size()) << c.name;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Compared within a tolerance because offsets such as -30.2 are sums of fractions that
            // have no exact binary form.
            EXPECT_NEAR(num(items[i], "yOffsetPx"), c.offsets[i], 1e-9) << c.name << " item " << i;
            EXPECT_DOUBLE_EQ(num(items[i], "value"), c.price) << c.name;
            EXPECT_EQ(str(items[i], "color"), "#FF67E8F9") << c.name;
        }
        // The row without items is left out, as it gives no assurance that there is a layer to
        // read the label from.
        if (!items.empty()) {
            EXPECT_EQ(layerOf(s, "plots")->at("label"), "PlotChar");
        }
    }
    BlueprintRuntimeState empty;
    // Condition and shape are both in order here, so the lack of bars is the only thing left to
    // refuse.
    EXPECT_EQ(messageOf(co::evaluateChartPlotChar(circle, chartNode("c", "chart.plotchar"), 0, empty)),
              "PlotChar is missing close series");
    // A known word for a location is mapped whatever the fallback in the second argument says.
    EXPECT_EQ(co::normalizeChartMarkerLocation(Json("price"), "x"), "absolute");
    // A blank location takes the fallback, and the fallback is normalized as well: "UP" becomes
    // "abovebar".
    EXPECT_EQ(co::normalizeChartMarkerLocation(Json(" "), "UP"), "abovebar");
    // An unknown word comes back as it is, not replaced by the fallback.
    EXPECT_EQ(co::normalizeChartMarkerLocation(Json("side"), "x"), "side");
}

// A refusal's message is in the language of the drawing that gives it, whichever message and language the drawing
// before gave.
TEST_F(MarkerNodes, RefusalsSpeakTheLanguageOfEachDrawing)
{
    // Carries a shape as well, so that the condition is the only ground for refusal; noShape below
    // is the reverse, with a true condition and no shape.
    const JsonObject falseCondition = connected({{"series", false}, {"shape", "circle"}});
    const JsonObject noShape = connected({{"series", true}});
    // The order of the rows is the test, since each is judged against the one before: the second
    // changes only the language, the third repeats it, the fourth changes only the message, the
    // fifth changes both, and the sixth only the message again.
    struct Case
    {
        // Points at one of the two objects above, which the rows share.
        const JsonObject* inputs;
        const char* language;
        const char* country;
        const char* message;
    } cases[] = {
        {&falseCondition, "en", "US", "PlotChar condition is false"},
        {&falseCondition, "zh", "CN", "PlotChar 条件为 false"},
        {&falseCondition, "zh", "CN", "PlotChar 条件为 false"},
        {&noShape, "zh", "CN", "PlotChar 缺少形状输入"},
        {&falseCondition, "en", "US", "PlotChar condition is false"},
        {&noShape, "en", "US", "PlotChar is missing shape input"},
    };
    const auto node = chartNode("c", "chart.plotchar");
    for (const auto& c : cases) {
        // The evaluation takes no language argument; it reads the locale set here, so this has to
        // come before the call in each round. The last row leaves the locale at English.
        TranslationHost::current().setLocale(AppLocale{QString::fromLatin1(c.language), QString::fromLatin1(c.country)});
        BlueprintRuntimeState s = tenBars(9);
        // The expected texts hold Chinese characters, so they are read as UTF-8 and not as Latin-1
        // like elsewhere in these tests.
        EXPECT_EQ(messageOf(co::evaluateChartPlotChar(*c.inputs, node, barTime(9), s)), QString::fromUtf8(c.message))
            << c.language << " " << c.message;
    }
}

// Checks the templates without drawing them, then the default label texts that a drawn order plot
// carries.
TEST_F(MarkerNodes, OrderPlotTemplatesAndTheirLabels)
{
    // The params give no color, pane or visibility, so those parts of the expected template are
    // the defaults.
    const JsonObject entry = co::evaluateChartOrderPlotTemplate(
        "abovebar", chartNode("ep", "chart.entry_plot", R"({"shape":"arrow_right_sharp","size":11,"textSize":11,"zIndex":70})"),
        "entry");
    // Comparing the written JSON also pins the order of the keys and the kind of each number:
    // sizes are written as 11.0, the z index as a plain 70.
    EXPECT_EQ(writeJson(entry.at("plotRef")), R"({"kind":"order_plot","nodeId":"ep","templateType":"entry"})");
    EXPECT_EQ(writeJson(entry.at("plotTemplate")),
              R"({"kind":"order_plot_template","nodeId":"ep","templateType":"entry","location":"abovebar","pane":"main",)"
              R"("visible":true,"zIndex":70,"layer":"annotation","shapeStyles":[{"kind":"chartShapeStyle",)"
              R"("shape":"arrow_right_sharp","color":"#FF38BDF8","size":11.0,"textColor":"#FFFFFFFF"}],"textSize":11.0})");
    // A size that is no number falls back to 12, as does a text size that is not given. The
    // default color differs from the entry's.
    const JsonObject exit =
        co::evaluateChartOrderPlotTemplate("belowbar", chartNode("xp", "chart.exit_plot", R"({"shape":"x","size":"bad"})"), "exit");
    const JsonObject& style = exit.at("plotTemplate").at("shapeStyles").at(0).get_object();
    EXPECT_EQ(style.at("color"), "#FFF10BED");
    EXPECT_EQ(style.at("size"), 12.0);
    EXPECT_EQ(exit.at("plotTemplate").at("textSize"), 12.0);

    struct Label
    {
        const char* type;
        const char* side;
        // Quantity held before the fill, positive for a long position. At 0 the side alone
        // decides: an exit that sells reads "Exit Long", one that buys "Exit Short". The side is
        // trimmed and its case ignored, as " sell " shows.
        double prevQty;
        const char* text;
    } labels[] = {{"exit", "SELL", 0.5, "Exit Long"}, {"exit", "BUY", -0.5, "Exit Short"}, {"exit", "SELL", 0, "Exit Long"},
                  {"exit", "BUY", 0, "Exit Short"},  {"entry", " sell ", 0, "Enter Short"}, {"entry", "BUY", 0, "Enter Long"}};
    for (const auto& l : labels)
        EXPECT_EQ(co::buildDefaultOrderPlotText(JsonObject{{"side", l.side}}, l.type, l.prevQty), l.text)
            << l.type << l.side << l.prevQty;
}

// Follows single fills through to their items: an entry above the bar, its repeat, a second intent
// on the same bar, an exit below the bar, a template without a shape and a hidden one.
TEST_F(MarkerNodes, OrderPlotsDrawShapeConnectorAndLabelAtTheFillBar)
{
    BlueprintChartOutputs chart;
    const auto tplOf = [](const char* schema, const char* loc, const char* type, const char* params) {
        // "entry" and "exit" share their first letter, so the second one picks the node id. That
        // id returns in the scene's node ids, such as order_plot_ep_i1_bar. The template is
        // returned by value and so outlives the output it is taken from.
        return co::evaluateChartOrderPlotTemplate(loc, chartNode(type[0] == 'e' && type[1] == 'n' ? "ep" : "xp", schema, params),
                                                  type)
            .at("plotTemplate")
            .get_object();
    };
    const JsonObject entryTpl = tplOf("chart.entry_plot", "abovebar", "entry", R"({"shape":"arrow_right_sharp","size":11,"textSize":11})");
    const JsonObject exitTpl = tplOf("chart.exit_plot", "belowbar", "exit", R"({"shape":"circle_sharp","size":11})");
    const JsonObject intent{{"intentId", "i1"}, {"sourceNodeId", "ord"}, {"side", "BUY"}};

    BlueprintRuntimeState s = tenBars(9);
    // The fill comes 10 after the bar's time, so that the checks can tell items kept at the fill
    // time from those moved to the bar. The last two arguments are the quantity held before and
    // the fill price.
    chart.renderOrderPlotTemplate(barTime(5) + 10, intent, s, entryTpl, 0, 104.5);
    JsonArray items = listOf(s, "orderPlots", "order_plot_ep_i1_bar", "items");
    // In drawing order: the shape at the fill price, the connector, then the label.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(layerOf(s, "orderPlots")->at("label"), "Order Plots");
    EXPECT_EQ(str(items[0], "shape"), "arrow_right_sharp");
    EXPECT_EQ(str(items[0], "color"), "#FF38BDF8");
    EXPECT_FALSE(items[0].get_object().contains("scaleWithBar"));
    EXPECT_EQ(str(items[0], "barBodyHorizontalPlacement"), "left");
    EXPECT_DOUBLE_EQ(num(items[0], "barBodyOutsideFraction"), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(num(items[0], "value"), 104.5);
    EXPECT_EQ(anchorTime(items[0]), barTime(5) + 10) << "the bar shapes stand at the fill time";
    EXPECT_EQ(str(items[1], "shape"), "straight_sharp");
    EXPECT_DOUBLE_EQ(num(items[1], "yOffsetPx"), -15);
    // The connector is turned by half a circle above the bar; the exit's connector below has no
    // rotation at all.
    EXPECT_DOUBLE_EQ(num(items[1], "rotationRadians"), std::numbers::pi);
    EXPECT_DOUBLE_EQ(num(items[1], "value"), 106) << "connector and label stand at the bar's high";
    EXPECT_EQ(anchorTime(items[1]), barTime(5));
    EXPECT_EQ(str(items[2], "text"), "Enter Long");
    // 20.4 pixels beyond the connector at -15. The exact sum is not representable, hence the
    // tolerance.
    EXPECT_NEAR(num(items[2], "yOffsetPx"), -35.4, 1e-9);
    EXPECT_DOUBLE_EQ(num(items[2], "size"), 11);

    // Rendering the same intent again replaces its items; another intent on the bar moves past it.
    chart.renderOrderPlotTemplate(barTime(5) + 10, intent, s, entryTpl, 0, 104.5);
    EXPECT_EQ(listOf(s, "orderPlots", "order_plot_ep_i1_bar", "items").size(), 3u);
    // This fill is at the bar's own time and the first was 10 later, yet both count as bar 5 and
    // stack.
    chart.renderOrderPlotTemplate(barTime(5), JsonObject{{"intentId", "i2"}, {"side", "BUY"}}, s, entryTpl, 0, 104.5);
    items = listOf(s, "orderPlots", "order_plot_ep_i2_bar", "items");
    ASSERT_EQ(items.size(), 3u);
    // The connector would stand at -15 on an empty bar; the first intent's group moves it out by
    // 42.8. That group was rendered twice but pushes only once.
    EXPECT_NEAR(num(items[1], "yOffsetPx"), -15 - 42.8, 1e-9);

    // The mirror image of the entry: placed on the right of the bar's body, offsets positive,
    // connector and label at the low. The 0.5 held before makes the label "Exit Long".
    chart.renderOrderPlotTemplate(barTime(6), JsonObject{{"intentId", "i3"}, {"side", "SELL"}}, s, exitTpl, 0.5, 105.5);
    items = listOf(s, "orderPlots", "order_plot_xp_i3_bar", "items");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(str(items[0], "color"), "#FFF10BED");
    EXPECT_EQ(items[0].get_object().at("scaleWithBar"), true);
    EXPECT_EQ(str(items[0], "barBodyHorizontalPlacement"), "right");
    EXPECT_FALSE(items[1].get_object().contains("rotationRadians"));
    EXPECT_DOUBLE_EQ(num(items[1], "yOffsetPx"), 15);
    EXPECT_DOUBLE_EQ(num(items[1], "value"), 105) << "the bar's low";
    EXPECT_EQ(str(items[2], "text"), "Exit Long");

    // Without a shape only the label is drawn, 12 pixels out and stacked; a small text size is raised to 10.
    BlueprintRuntimeState t = tenBars(9);
    const JsonObject bare = tplOf("chart.entry_plot", "abovebar", "entry", R"({"shape":" ","textSize":6})");
    chart.renderOrderPlotTemplate(barTime(3), intent, t, bare, 0, 100);
    items = listOf(t, "orderPlots", "order_plot_ep_i1_bar", "items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_DOUBLE_EQ(num(items[0], "yOffsetPx"), -12);
    EXPECT_DOUBLE_EQ(num(items[0], "size"), 10);
    EXPECT_EQ(str(items[0], "barExtremaPlacement"), "above");

    // A copy of the template that drew three items above, changed only in its visibility, so the
    // flag alone accounts for the scene staying absent.
    JsonObject hidden = entryTpl;
    hidden["visible"] = false;
    BlueprintRuntimeState u = tenBars(9);
    chart.renderOrderPlotTemplate(barTime(3), intent, u, hidden, 0, 100);
    EXPECT_FALSE(sceneOf(u));
}

// A replay keeps the fills' order plots typed until the scene is read: whatever reads it in between (the stack of a
// fill or a shape at the same bar, the same intent filled again, a node taken off), the scene read is the one the
// fills write at once.
TEST_F(MarkerNodes, OrderPlotsKeptTypedWriteTheSceneTheFillsWrite)
{
    // Serves the typed and the plain state of every case alike, so waiting plots have to belong to
    // the state they were drawn on.
    BlueprintChartOutputs chart;
    const JsonObject entryTpl =
        co::evaluateChartOrderPlotTemplate("abovebar", chartNode("ep", "chart.entry_plot", R"({"shape":"arrow_right_sharp"})"),
                                           "entry")
            .at("plotTemplate")
            .get_object();
    const JsonObject exitTpl =
        co::evaluateChartOrderPlotTemplate("belowbar", chartNode("xp", "chart.exit_plot", R"({"shape":"circle_sharp"})"), "exit")
            .at("plotTemplate")
            .get_object();
    // Fills 10 after the bar's time. An exit sells out of a held quantity of 1, an entry buys from
    // 0.
    const auto fill = [&](BlueprintRuntimeState& s, const char* id, int bar, bool exit = false) {
        chart.renderOrderPlotTemplate(barTime(bar) + 10, JsonObject{{"intentId", id}, {"side", exit ? "SELL" : "BUY"}}, s,
                                      exit ? exitTpl : entryTpl, exit ? 1 : 0, 104.5);
    };
    const JsonObject shapeIn = connected({{"series", true}});
    const BlueprintNodeInstance shape = chartNode("s", "chart.shapes", R"({"location":"abovebar","shape":"circle"})");
    using Step = std::function<void(BlueprintRuntimeState&)>;
    struct Case
    {
        const char* name;
        std::vector<Step> steps;  // after a first fill, which makes the layer
    };
    // Each step is run on both states, so it takes the state as its argument and captures only
    // what the two share.
    const std::vector<Case> cases = {
        {"fills at other bars", {[&](auto& s) { fill(s, "i2", 4); }, [&](auto& s) { fill(s, "i3", 5, true); }}},
        {"two fills at one bar stack", {[&](auto& s) { fill(s, "i2", 4); }, [&](auto& s) { fill(s, "i3", 4); }}},
        {"the same intent again", {[&](auto& s) { fill(s, "i2", 4); }, [&](auto& s) { fill(s, "i2", 4); }}},
        {"a shape at the bar stacks",
         {[&](auto& s) { fill(s, "i2", 6); }, [&](auto& s) { co::evaluateChartShape(shapeIn, shape, barTime(6), s); }}},
        // Read where they would stand: after their layer's nodes, before those of the shapes' layer drawn later.
        {"shapes at the bar stack over fills waiting there",
         {[&](auto& s) { co::evaluateChartShape(shapeIn, shape, barTime(6), s); }, [&](auto& s) { fill(s, "i2", 6); },
          [&](auto& s) { fill(s, "i3", 6); },
          [&](auto& s) {
              co::evaluateChartShape(shapeIn, chartNode("s2", "chart.shapes", R"({"location":"abovebar","shape":"circle"})"),
                                     barTime(6), s);
          }}},
        {"a label at the bar stacks over exits waiting there and a label drawn after their layer",
         {[&](auto& s) { co::evaluateChartText(connected({{"value", 105.0}}), chartNode("t1", "chart.text"), barTime(6), s); },
          [&](auto& s) { fill(s, "i2", 6, true); }, [&](auto& s) { fill(s, "i3", 6, true); },
          [&](auto& s) {
              co::evaluateChartText(connected({{"value", 105.0}}), chartNode("t2", "chart.text", R"({"size":30})"),
                                    barTime(6), s);
          }}},
        {"a node taken off",
         {[&](auto& s) { co::evaluateChartShape(shapeIn, shape, barTime(3), s); }, [&](auto& s) { fill(s, "i2", 4); },
          [&](auto& s) { co::removeChartNode(QStringLiteral("shapes"), QStringLiteral("s"), s); },
          [&](auto& s) { fill(s, "i3", 4); }}},
    };
    {
        BlueprintRuntimeState typed = tenBars(9);
        // Has to come before the fills, since it is what makes later ones wait. The first fill is
        // still written at once because it creates the layer, which leaves one node in the scene
        // after two fills.
        co::keepChartPointsTyped(typed);
        fill(typed, "i1", 2);
        fill(typed, "i2", 4);
        EXPECT_EQ(layerOf(typed, "orderPlots")->at("nodes").get_array().size(), 1u) << "the second waits";
        co::writeTypedChartItems(typed);
        EXPECT_EQ(layerOf(typed, "orderPlots")->at("nodes").get_array().size(), 2u);
    }
    // Reading only at the end lets fills pile up and be stacked over while they wait; reading
    // after each step makes later steps continue from a scene that was written in between.
    for (const bool readEachStep : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (readEachStep ? ", read after each step" : ""));
            BlueprintRuntimeState typed = tenBars(9), plain = tenBars(9);
            co::keepChartPointsTyped(typed);
            fill(typed, "i1", 2);
            fill(plain, "i1", 2);
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                c.steps[i](typed);
                c.steps[i](plain);
                // The last step is compared in both modes, so no case ends without a check.
                if (readEachStep || i + 1 == c.steps.size()) {
                    // Writes out the waiting fills. Without it the typed scene would lack them and
                    // differ from the plain one.
                    co::writeTypedChartItems(typed);
                    ASSERT_TRUE(sceneOf(typed));
                    // Compared as text, so the order of layers, nodes and keys has to agree too,
                    // not only the values.
                    ASSERT_EQ(writeJson(*sceneOf(typed)), writeJson(*sceneOf(plain))) << "step " << i;
                }
            }
        }
}

// The UTF-8 display text of a number is the one formatCompactNumber writes: near and at the half-way point of
// the sixth decimal, across carries, signs and magnitudes, and for values wrapped in lists and maps.
TEST_F(MarkerNodes, DisplayTextsInUtf8MatchTheirQtForm)
{
    // Picked for where two ways of rounding could part: 9.9999995 may carry into a new digit,
    // -0.0000004 may round to zero with a sign left over, and 0.0078125 is exactly 1/128, a true
    // tie at the sixth decimal.
    std::vector<Json> values = {
        Json(0.1234565),      Json(0.12345650000001), Json(0.1234564999999), Json(1.0000005),
        Json(-2.9999995),     Json(9.9999995),        Json(999999.9999996),  Json(-0.0000012),
        Json(0.0000005),      Json(-0.0000004),       Json(1e-6),            Json(0.0078125),
        Json(-3.0078125),     Json(1.5 / 128),        Json(999999999999.9999), Json(1e12), Json(4503599627370495.0),
        Json(1e21),           Json(-1e300),           Json(std::nan("")),    Json(std::int64_t(42)),
        Json(-0.0),           Json(100.25),           Json(JsonArray{1.0, 2.0000005}),
        Json(JsonObject{{"value", 17.0000015}}), Json(JsonObject{{"series", JsonArray{3.5, -7.1234565}}}),
    };
    // Bars of a swinging price and quarter steps near half-way points.
    for (int i = 0; i < 4000; ++i) {
        values.emplace_back(100 + 6 * std::sin(i / 4.0) + 1.5 * std::sin(i * 1.7));
        // Steps of 0.0000005 from about -0.001 to 0.001, so about every second value lies next to
        // a half-way point: i = 2000 gives 0.0000005 and i = 2002 gives 0.0000015.
        values.emplace_back((i - 2000) / 2000000.0 + 0.0000005);
        // An odd number over a power of two from 2^7 to 2^46, which a double holds exactly. Over
        // 2^7 these are true ties: i = 40 gives 81/128 = 0.6328125.
        values.emplace_back(std::ldexp(double(i * 2 + 1), -7 - i % 40));
    }
    // The Qt form is the reference, converted to UTF-8 for the comparison; the value itself is
    // printed on failure, as the texts alone would not show which input was near a tie.
    for (const Json& v : values)
        EXPECT_EQ(co::chartDisplayTextUtf8(v), co::chartDisplayText(v).toStdString()) << writeJson(v);
}
