// Built-in template "tpl_demo_grid_trading".
#include "blueprint_core/services/templates/template_support.h"

namespace morvi::blueprint_templates {

// Builds the demo grid strategy as a node graph, then pairs it with a spec and hands both to
// finishTemplate. Each bar close passes through the symbol node to two edge triggers, which fire
// the entry and close orders. Prices flow separately: OHLCV feeds the Bollinger Bands, the bands
// feed two grid levels, and the levels are compared with the close. Chart nodes hang off the same
// band, level and condition outputs, so the drawing uses the values that drive the orders. Node
// ids are plain strings repeated in the links, groups and parameters, so renaming a node means
// changing every place.
BlueprintDocument buildDemoGridTradingTemplate(qint64 nowMs)
{
    TemplateGraphBuilder g;
    // Only this node fixes the bar size that starts a run. The OHLCV node below keeps its own
    // timeframe setting, "runtime", so changing one does not rewrite the other.
    g.addNode("n_grid_onbar",
              "Triggers on each 15m bar close. The logic uses one symbol and one directional lane.",
              80, 220, "event.on_bar_close", R"json({"timeframe": "15m"})json");
    g.addNode("n_grid_symbol",
              "Outputs the active runtime symbol from the mount, backtest, or debug window.",
              320, 220, "market.symbol_selector");
    // The limit must cover the Bollinger period, because a band value needs that many closes. With
    // the defaults, 240 bars give 240 - 20 + 1 = 221 complete 20-bar windows.
    g.addNode("n_grid_ohlcv",
              "Loads runtime OHLCV data for Bollinger Bands and signal checks.",
              560, 140, "market.get_ohlcv", R"json({"limit": 240, "timeframe": "runtime"})json");
    g.addNode("n_grid_position",
              "Reads the current net position to avoid duplicate grid entries.",
              560, 320, "market.position_state");
    g.addNode("n_grid_bb",
              "Builds a dynamic grid range from Bollinger Bands: upper, middle, and lower.",
              820, 140, "indicator.bb", R"json({"period": 20})json");
    // The formula uses the input names a and b, which match the pins wired below; "middle" and
    // "lower" are only the aliases. With middle 100 and lower 90 the level is 100 - (100 - 90) *
    // 0.5 = 95. Swapping the two links would give the same midpoint, but changing 0.5 would then
    // move the level the wrong way.
    g.addNode("n_grid_buy_level",
              "Buy grid level = halfway from the middle band to the lower band.",
              1060, 260, "math.expression", R"json({"expression": "a - (a - b) * 0.5", "variableCount": 2, "aliasA": "middle", "aliasB": "lower"})json");
    // Mirror of the buy level on the upper side: middle 100 and upper 110 give 100 + (110 - 100) *
    // 0.5 = 105. Since the bands are recomputed as bars arrive, this target moves with them and is
    // not tied to the price at which the position was opened.
    g.addNode("n_grid_sell_level",
              "Take-profit grid level = halfway from the middle band to the upper band.",
              1060, 400, "math.expression", R"json({"expression": "a + (b - a) * 0.5", "variableCount": 2, "aliasA": "middle", "aliasB": "upper"})json");
    // A close equal to the level counts as a hit: flat with close 95 and level 95 is true, close
    // 96 is false. The c > 0 test keeps a zero level from producing a signal. Requiring flat
    // limits the strategy to one open position at a time.
    g.addNode("n_grid_buy_cond",
              "When flat, triggers a buy if close falls below the buy grid level.",
              1320, 260, "bool.expression", R"json({"expression": "a and b <= c and c > 0", "variableCount": 3, "aliasA": "flat", "aliasB": "close", "aliasC": "buyLevel"})json");
    // Needs the opposite of flat, so this condition and the buy condition cannot both hold on the
    // same position reading. With level 105, an open position and a close of 105 or more give
    // true, and 104 gives false.
    g.addNode("n_grid_exit_cond",
              "When in position, triggers an exit if price returns to the take-profit grid level.",
              1320, 400, "bool.expression", R"json({"expression": "not a and b >= c and c > 0", "variableCount": 3, "aliasA": "flat", "aliasB": "close", "aliasC": "sellLevel"})json");
    // Turns a condition that may stay true for many bars into a single order event. While flat
    // with the level steady at 95, closes of 96, 95, 94 give false, true, true, and only the
    // second bar fires. The condition must turn false before it can fire again, which happens once
    // a fill makes the position no longer flat.
    g.addNode("n_grid_edge_buy",
              "Triggers only on the first bar where the buy condition turns true.",
              1580, 260, "logic.edge_trigger");
    g.addNode("n_grid_edge_exit",
              "Triggers only on the first bar where the exit condition turns true.",
              1580, 400, "logic.edge_trigger");
    g.addNode("n_grid_entry_plot",
              "Shows an entry marker on the chart after an entry fill.",
              1820, 120, "chart.entry_plot", R"json({"shape": "arrow_right_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 70})json");
    g.addNode("n_grid_exit_plot",
              "Shows an exit marker on the chart after a close fill.",
              1820, 520, "chart.exit_plot", R"json({"shape": "arrow_left_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 70})json");
    // The entryId "Grid Long" is repeated in the close node and has to stay identical there, since
    // it names the entry to be closed. The limitOffsetPct value matters only if orderType is
    // switched to limit.
    g.addNode("n_grid_entry",
              "Places a market long order so the grid trigger and chart markers can be observed.",
              2040, 260, "strategy.entry", R"json({"enabled": true, "entryId": "Grid Long", "direction": "long", "orderType": "market", "qtyMode": "percent", "qty": 30.0, "limitOffsetPct": 0.05, "comment": "Grid Buy"})json");
    g.addNode("n_grid_entry_risk",
              "Adds minimum quantity validation to keep the order path compile-ready.",
              2040, 120, "risk.order_validation", R"json({"minQty": 1e-7})json");
    // The qtyMode "all" closes the whole position, in keeping with the single entry made while
    // flat. No parameter below exposes this mode, so template users can change the exit order type
    // and offset but not its size.
    g.addNode("n_grid_close",
              "Places a market close order when price returns to the upper grid level.",
              2040, 400, "strategy.close", R"json({"enabled": true, "entryId": "Grid Long", "orderType": "market", "qtyMode": "all", "qty": 100.0, "limitOffsetPct": 0.05, "comment": "Grid Take Profit"})json");
    g.addNode("n_grid_close_risk",
              "Applies the same minimum quantity validation to the close path.",
              2040, 540, "risk.order_validation", R"json({"minQty": 1e-7})json");
    g.addNode("n_grid_plot_upper",
              "Upper grid line.",
              1060, 620, "chart.plots", R"json({"style": "line", "color": "#FFEF4444", "lineWidth": 1.2, "pane": "main", "layer": "overlay", "zIndex": 24})json");
    g.addNode("n_grid_plot_middle",
              "Middle grid line.",
              1060, 740, "chart.plots", R"json({"style": "line", "color": "#FF94A3B8", "lineWidth": 1.0, "pane": "main", "layer": "overlay", "zIndex": 24})json");
    g.addNode("n_grid_plot_lower",
              "Lower grid line.",
              1060, 860, "chart.plots", R"json({"style": "line", "color": "#FF22C55E", "lineWidth": 1.2, "pane": "main", "layer": "overlay", "zIndex": 24})json");
    // Takes its two edges as plot references from the upper and lower line nodes rather than as
    // prices, so removing either line node also takes away an edge of the fill.
    g.addNode("n_grid_fill_band",
              "Fills the trading range between the upper and lower grid lines.",
              1320, 620, "chart.fill", R"json({"color": "#1638BDF8", "showLast": 0, "fillGaps": true, "pane": "main", "layer": "underlay", "zIndex": 18})json");
    // Both level lines run from 160 bars ago to the current bar, which is 40 hours on 15m bars.
    g.addNode("n_grid_level_buy",
              "Dashed buy grid line.",
              1320, 780, "chart.levels", R"json({"color": "#FF22C55E", "lineWidth": 1.1, "strokeStyle": "dashed", "label": "Grid Buy", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 32})json");
    g.addNode("n_grid_level_sell",
              "Dashed take-profit grid line.",
              1320, 900, "chart.levels", R"json({"color": "#FFEF4444", "lineWidth": 1.1, "strokeStyle": "dashed", "label": "Grid Sell", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 32})json");
    // Reads the band prices directly, so unlike the fill it does not depend on the line nodes. It
    // spans the last 96 bars, or 24 hours on 15m bars. The zIndex values rise from this box (16)
    // through fill, lines, levels and signal markers to the table (72), so backgrounds stay
    // beneath the annotations.
    g.addNode("n_grid_zone_box",
              "Shows the current grid trading range with a translucent box.",
              1580, 620, "chart.box", R"json({"fillColor": "#0F38BDF8", "borderColor": "#6638BDF8", "textColor": "#FFFFFFFF", "borderWidth": 1.0, "strokeStyle": "dashed", "leftBarsAgo": 96, "rightBarsAgo": 0, "pane": "main", "layer": "underlay", "zIndex": 16})json");
    g.addNode("n_grid_buy_marker",
              "Draws a marker above the buy grid level when the buy condition is true.",
              1580, 780, "chart.plotchar", R"json({"title": "Grid Buy Signal", "location": "absolute", "color": "#FF22C55E", "yOffset": 18.0, "pane": "main", "layer": "annotation", "zIndex": 58})json");
    g.addNode("n_grid_exit_marker",
              "Draws a marker near the take-profit grid level when the exit condition is true.",
              1580, 900, "chart.plotchar", R"json({"title": "Grid Exit Signal", "location": "absolute", "color": "#FFEF4444", "yOffset": -18.0, "pane": "main", "layer": "annotation", "zIndex": 58})json");
    // Hidden by default; the Show Table parameter switches it on. Labels and values pair up by
    // number, so label1 "Buy" belongs with the value1 link, and itemCount must match the three
    // pairs.
    g.addNode("n_grid_table",
              "Shows the three core grid prices in the top-right table.",
              1820, 760, "chart.tables", R"json({"title": "Grid", "visible": false, "placement": "topRight", "itemCount": 3, "columnCount": 1, "labelPosition": "left", "labelAlign": "start", "valueAlign": "end", "backgroundColor": "#D91F2937", "borderColor": "#FF475569", "textColor": "#FFFFFFFF", "label1": "Buy", "label2": "Mid", "label3": "Sell", "pane": "chart", "zIndex": 72})json");
    // The event path starts here and continues from the symbol node's eventOut to both edge
    // triggers and the table. The other links into the calculation nodes carry data only.
    g.connectEvent("n_grid_onbar", "out", "n_grid_symbol");
    g.connectData("n_grid_symbol", "symbol", "n_grid_ohlcv", "symbol");
    g.connectData("n_grid_symbol", "symbol", "n_grid_position", "symbol");
    g.connectData("n_grid_ohlcv", "series", "n_grid_bb", "series");
    g.connectData("n_grid_bb", "middle", "n_grid_buy_level", "a");
    g.connectData("n_grid_bb", "lower", "n_grid_buy_level", "b");
    g.connectData("n_grid_bb", "middle", "n_grid_sell_level", "a");
    g.connectData("n_grid_bb", "upper", "n_grid_sell_level", "b");
    // The pin letters must follow the order used in the expression: a is the flat flag, b the
    // close and c the level. The exit condition uses the same order with the sell level on c.
    g.connectData("n_grid_position", "isFlat", "n_grid_buy_cond", "a");
    g.connectData("n_grid_ohlcv", "close", "n_grid_buy_cond", "b");
    g.connectData("n_grid_buy_level", "value", "n_grid_buy_cond", "c");
    g.connectData("n_grid_position", "isFlat", "n_grid_exit_cond", "a");
    g.connectData("n_grid_ohlcv", "close", "n_grid_exit_cond", "b");
    g.connectData("n_grid_sell_level", "value", "n_grid_exit_cond", "c");
    g.connectEvent("n_grid_symbol", "eventOut", "n_grid_edge_buy");
    g.connectEvent("n_grid_symbol", "eventOut", "n_grid_edge_exit");
    g.connectData("n_grid_buy_cond", "result", "n_grid_edge_buy", "condition");
    g.connectData("n_grid_exit_cond", "result", "n_grid_edge_exit", "condition");
    g.connectEvent("n_grid_edge_buy", "eventOut", "n_grid_entry");
    g.connectEvent("n_grid_edge_exit", "eventOut", "n_grid_close");
    // The order node receives the raw condition as well as the edge event: the event says when to
    // act, and the condition is wired to "when" as a second gate. The close node is wired the same
    // way.
    g.connectData("n_grid_buy_cond", "result", "n_grid_entry", "when");
    g.connectData("n_grid_exit_cond", "result", "n_grid_close", "when");
    g.connectData("n_grid_symbol", "symbol", "n_grid_entry", "symbol");
    g.connectData("n_grid_symbol", "symbol", "n_grid_close", "symbol");
    // Each order has its own validation node, so the entry and exit minimum quantities can be set
    // independently.
    g.connectData("n_grid_entry_risk", "intent", "n_grid_entry", "riskInputs");
    g.connectData("n_grid_close_risk", "intent", "n_grid_close", "riskInputs");
    g.connectData("n_grid_entry_plot", "plotRef", "n_grid_entry", "plot");
    g.connectData("n_grid_exit_plot", "plotRef", "n_grid_close", "plot");
    g.connectData("n_grid_bb", "upper", "n_grid_plot_upper", "value");
    g.connectData("n_grid_bb", "middle", "n_grid_plot_middle", "value");
    g.connectData("n_grid_bb", "lower", "n_grid_plot_lower", "value");
    g.connectData("n_grid_plot_upper", "plotRef", "n_grid_fill_band", "plot1");
    g.connectData("n_grid_plot_lower", "plotRef", "n_grid_fill_band", "plot2");
    g.connectData("n_grid_buy_level", "value", "n_grid_level_buy", "value");
    g.connectData("n_grid_sell_level", "value", "n_grid_level_sell", "value");
    g.connectData("n_grid_bb", "upper", "n_grid_zone_box", "top");
    g.connectData("n_grid_bb", "lower", "n_grid_zone_box", "bottom");
    // The marker follows the condition itself, not the edge trigger, so it can be true on several
    // bars in a row although only the first of them sends an order event.
    g.connectData("n_grid_buy_cond", "result", "n_grid_buy_marker", "series");
    g.connectData("n_grid_buy_level", "value", "n_grid_buy_marker", "value");
    g.connectData("n_grid_exit_cond", "result", "n_grid_exit_marker", "series");
    g.connectData("n_grid_sell_level", "value", "n_grid_exit_marker", "value");
    g.connectEvent("n_grid_symbol", "eventOut", "n_grid_table");
    g.connectData("n_grid_buy_level", "value", "n_grid_table", "value1");
    g.connectData("n_grid_bb", "middle", "n_grid_table", "value2");
    g.connectData("n_grid_sell_level", "value", "n_grid_table", "value3");

    TemplateSpec spec;
    spec.id = "tpl_demo_grid_trading";
    spec.documentName = "网格交易";
    spec.description = "A simplified grid trading blueprint that uses Bollinger Bands to build a dynamic grid range, then visualizes grid lines, area fill, signal markers, and order markers with chart nodes.";
    // No symbol is stored with the template; the symbol selector node supplies it at run time, and
    // none of the parameters below offers one.
    spec.hasSymbol = false;
    spec.unsupportedFeatures = {
        "This blueprint focuses on node wiring and chart visualization, and is not optimized for live trading.",
        "The current version uses one-direction buy-low / close-high logic and does not include layered orders, cancel-and-replace handling, capital tranching, or exchange-native grids.",
        "Grid boundaries are approximated with Bollinger Bands and do not represent a complete fixed-spread grid implementation.",
    };
    // Each of the 27 nodes appears in exactly one group: 5 inputs, 12 logic nodes and 10 chart
    // nodes. A node added to the graph needs an entry here too to keep that true.
    spec.groups = {
        {"group_grid_market", "Market Inputs", "#56CCF2",
         {"n_grid_onbar", "n_grid_symbol", "n_grid_ohlcv", "n_grid_position", "n_grid_bb"}},
        {"group_grid_logic", "Grid Trading Logic", "#27AE60",
         {"n_grid_buy_level", "n_grid_sell_level", "n_grid_buy_cond", "n_grid_exit_cond", "n_grid_edge_buy", "n_grid_edge_exit", "n_grid_entry_plot", "n_grid_exit_plot", "n_grid_entry", "n_grid_entry_risk", "n_grid_close", "n_grid_close_risk"}},
        {"group_grid_chart", "Chart Layers", "#2F80ED",
         {"n_grid_plot_upper", "n_grid_plot_middle", "n_grid_plot_lower", "n_grid_fill_band", "n_grid_level_buy", "n_grid_level_sell", "n_grid_zone_box", "n_grid_buy_marker", "n_grid_exit_marker", "n_grid_table"}},
    };
    // Each row ties a user-facing setting to a node id and one key of that node's JSON, so both
    // strings must match the addNode calls, and the default should equal the value set there.
    // Defaults and option lists are JSON text: a string keeps its inner quotes, as in "\"15m\"",
    // while a number is plain, as in "240". The last two fields are the minimum and maximum, with
    // nullptr where there is no bound. Offsets are percentages, so 0.05 on a trigger price of 100
    // is a distance of 0.05, not 5.
    spec.parameters = {
        {"Timeframe", "n_grid_onbar", "timeframe", "OnBarClose", "event.on_bar_close", "select", "\"15m\"",
         "Execution timeframe for the grid logic. Usually matches the chart or backtest timeframe.",
         "[\"1s\", \"1m\", \"5m\", \"15m\", \"1h\"]", nullptr, nullptr},
        {"OHLCV Bars", "n_grid_ohlcv", "limit", "Get OHLCV", "market.get_ohlcv", "integer", "240",
         "Historical bar count used for Bollinger Bands and signal calculations.",
         "[]", "20", "2000"},
        {"Bollinger Period", "n_grid_bb", "period", "Bollinger Bands", "indicator.bb", "integer", "20",
         "Bollinger Bands lookback period. Higher values make the grid range smoother.",
         "[]", "2", "300"},
        {"Entry Order Type", "n_grid_entry", "orderType", "strategy.entry", "strategy.entry", "select", "\"market\"",
         "Order type used when the grid entry signal triggers.",
         "[\"market\", \"limit\"]", nullptr, nullptr},
        {"Entry Value Mode", "n_grid_entry", "qtyMode", "strategy.entry", "strategy.entry", "select", "\"percent\"",
         "How to interpret the entry value: fixed amount, account percentage, or direct quantity.",
         "[\"fixed\", \"percent\", \"quantity\"]", nullptr, nullptr},
        {"Entry Value", "n_grid_entry", "qty", "strategy.entry", "strategy.entry", "number", "30.0",
         "Entry value interpreted by Entry Value Mode. With Percent mode, 30 means 30% of available capital.",
         "[]", "1e-7", nullptr},
        {"Entry Limit Offset (%)", "n_grid_entry", "limitOffsetPct", "strategy.entry", "strategy.entry", "number", "0.05",
         "Limit price offset from the trigger price. Only effective when Entry Order Type is Limit.",
         "[]", "0", "10"},
        {"Exit Order Type", "n_grid_close", "orderType", "strategy.close", "strategy.close", "select", "\"market\"",
         "Order type used when the grid take-profit signal triggers.",
         "[\"market\", \"limit\"]", nullptr, nullptr},
        {"Exit Limit Offset (%)", "n_grid_close", "limitOffsetPct", "strategy.close", "strategy.close", "number", "0.05",
         "Limit close offset from the trigger price. Only effective when Exit Order Type is Limit.",
         "[]", "0", "10"},
        {"Show Table", "n_grid_table", "visible", "Tables", "chart.tables", "boolType", "false",
         "Show or hide the top-right grid status table.",
         "[]", nullptr, nullptr},
        {"Minimum Entry Quantity", "n_grid_entry_risk", "minQty", "Order Validation", "risk.order_validation", "number", "1e-7",
         "Minimum order quantity validation for the entry path.",
         "[]", "0", nullptr},
        {"Minimum Exit Quantity", "n_grid_close_risk", "minQty", "Order Validation", "risk.order_validation", "number", "1e-7",
         "Minimum order quantity validation for the exit path.",
         "[]", "0", nullptr},
    };
    // The caller's nowMs is used only here and no clock is read in this function, so the time
    // stays under the caller's control.
    return finishTemplate(spec, g, nowMs);
}

} // namespace morvi::blueprint_templates
