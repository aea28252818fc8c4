// Built-in template "tpl_simple_trend_trading".
#include "blueprint_core/services/templates/template_support.h"

namespace morvi::blueprint_templates {

// Builds a ready-made trend strategy as a node graph plus a descriptive spec, then hands both to
// finishTemplate along with nowMs. Nodes are added first, then wired by string id. Event links run
// from the bar close through the symbol node to the edge triggers and on to the orders, while data
// links carry candles, averages and position state into the boolean expressions. The groups and
// parameters in the spec refer to the same node ids, so renaming a node means changing its wires,
// its group entry and its parameter rows together.
BlueprintDocument buildSimpleTrendTradingTemplate(qint64 nowMs)
{
    TemplateGraphBuilder g;
    // This timeframe sets how often the graph runs, while the holding and cooldown limits further
    // down are in milliseconds. At 15m the four-hour cooldown spans 16 bars; at 1h it spans 4.
    g.addNode("n_trend_onbar",
              "Runs the strategy once on every 15m bar close.",
              80, 220, "event.on_bar_close", R"json({"timeframe": "15m"})json");
    g.addNode("n_trend_symbol",
              "Outputs the active runtime symbol from the mount, backtest, or debug window.",
              320, 220, "market.symbol_selector");
    // The timeframe here is the word runtime rather than a literal such as 15m, so this node does
    // not repeat the trigger's setting. The default of 240 candles is a little over four times the
    // slow average's period of 55.
    g.addNode("n_trend_ohlcv",
              "Loads recent candles for trend indicators and signal checks.",
              560, 120, "market.get_ohlcv", R"json({"limit": 240, "timeframe": "runtime"})json");
    // Supplies three separate facts: isFlat gates both entries, the sign of qty tells the exits
    // which side is open, and openTimeMs starts the minimum holding period.
    g.addNode("n_trend_position",
              "Reads current position state so the demo only holds one direction.",
              560, 340, "market.position_state");
    g.addNode("n_trend_ema_fast",
              "Fast trend line, default EMA21 for more responsive trend changes.",
              820, 80, "indicator.ema", R"json({"period": 21})json");
    g.addNode("n_trend_ema_slow",
              "Slow trend line, default EMA55 to keep the demo active.",
              820, 220, "indicator.ema", R"json({"period": 55})json");
    // Its value is wired only to the status table. No entry or exit condition reads it, so
    // changing the period alters the display and leaves the orders as they were.
    g.addNode("n_trend_adx",
              "ADX is displayed as a trend-strength reference.",
              820, 360, "indicator.adx", R"json({"period": 14})json");
    // The expression is written with the port letter a, not with the alias close. The same holds
    // for the boolean expressions below, so the wiring must target the letters, and reordering
    // letters in an expression means rewiring its inputs.
    g.addNode("n_trend_close_value",
              "Converts the close series into the latest close value for signal nodes.",
              820, 520, "tool.number_expr", R"json({"expression": "a", "variableCount": 1, "aliasA": "close"})json");
    g.addNode("n_trend_time_value",
              "Converts the candle time series into the latest bar timestamp for re-entry cooldown checks.",
              820, 660, "tool.number_expr", R"json({"expression": "a", "variableCount": 1, "aliasA": "time"})json");
    // The key must stay identical to the one in n_trend_set_last_exit_time. These two nodes share
    // the cooldown state through that name alone, and a mismatch would leave the entries testing a
    // value that the exits never update.
    g.addNode("n_trend_last_exit_time",
              "Reads the most recent exit timestamp so a fresh entry cannot happen right after a close.",
              820, 800, "state.var_get", R"json({"key": "trend_last_exit_time"})json");
    // Compares the close as input a with the fast average as input b. With the average at 100, a
    // close moving from 99 to 101 is a cross, but a following close of 102 is not, so staying
    // above the line gives no new signal.
    g.addNode("n_trend_long_reclaim",
              "Fresh long location: close reclaims EMA21 instead of reopening just because the position became flat.",
              1080, -20, "logic.cross_over");
    g.addNode("n_trend_short_reclaim",
              "Fresh short location: close breaks below EMA21 instead of reopening just because the position became flat.",
              1080, 760, "logic.cross_under");
    // All terms must hold on the same bar. The parentheses keep the cooldown as one term; without
    // them, under the usual precedence of and over or, an elapsed cooldown alone could satisfy the
    // whole expression. A last exit time of zero or less skips the wait. Otherwise 14400000 ms
    // must have passed: after an exit stamped 12:00, the 15:45 bar gives 13500000 and fails, while
    // the 16:00 bar passes.
    g.addNode("n_trend_long_entry_cond",
              "Long entry condition: flat, EMA21 above EMA55, price above EMA21, fresh reclaim signal, and at least 4 hours after the last exit.",
              1100, 120, "bool.expression", R"json({"expression": "a and b > c and d > b and e and (g <= 0 or f - g >= 14400000)", "variableCount": 7, "aliasA": "flat", "aliasB": "emaFast", "aliasC": "emaSlow", "aliasD": "close", "aliasE": "reclaim", "aliasF": "time", "aliasG": "lastExitTime"})json");
    // Mirrors the long entry with the comparisons reversed. Because one side needs the fast
    // average strictly above the slow one and the other strictly below, both entries cannot be
    // true on one bar, and equal averages allow neither.
    g.addNode("n_trend_short_entry_cond",
              "Short entry condition: flat, EMA21 below EMA55, price below EMA21, fresh breakdown signal, and at least 4 hours after the last exit.",
              1100, 280, "bool.expression", R"json({"expression": "a and b < c and d < b and e and (g <= 0 or f - g >= 14400000)", "variableCount": 7, "aliasA": "flat", "aliasB": "emaFast", "aliasC": "emaSlow", "aliasD": "close", "aliasE": "breakdown", "aliasF": "time", "aliasG": "lastExitTime"})json");
    // Input a is the position quantity, so the test a > 0 limits this exit to long positions and a
    // flat account never meets it. The hold limit is inclusive: 28800000 ms after opening passes,
    // 27900000 ms (7 h 45 min) does not. With the slow average at 101 and the fast one at 100, a
    // close of 100.5 exits, but a close of 102 keeps the position open.
    g.addNode("n_trend_long_exit_cond",
              "Long exit condition: hold at least 8 hours, then close only after EMA21 and price both break below EMA55.",
              1100, 460, "bool.expression", R"json({"expression": "a > 0 and d - e >= 28800000 and b < c and f < c", "variableCount": 6, "aliasA": "qty", "aliasB": "emaFast", "aliasC": "emaSlow", "aliasD": "time", "aliasE": "openTimeMs", "aliasF": "close"})json");
    // The negative quantity test makes this exclusive with the long exit, so at most one of the
    // two is true on a bar. It relies on short positions being reported with a quantity below
    // zero.
    g.addNode("n_trend_short_exit_cond",
              "Short exit condition: hold at least 8 hours, then close only after EMA21 and price both break above EMA55.",
              1100, 620, "bool.expression", R"json({"expression": "a < 0 and d - e >= 28800000 and b > c and f > c", "variableCount": 6, "aliasA": "qty", "aliasB": "emaFast", "aliasC": "emaSlow", "aliasD": "time", "aliasE": "openTimeMs", "aliasF": "close"})json");
    // Turns a condition that may stay true for several bars into a single order event. For the
    // sequence false, true, true, false, true it fires on the second and fifth bars, which keeps a
    // lasting condition from sending an order on each bar.
    g.addNode("n_trend_edge_long_entry",
              "Triggers only when the long entry condition first turns true.",
              1360, 120, "logic.edge_trigger");
    g.addNode("n_trend_edge_short_entry",
              "Triggers only when the short entry condition first turns true.",
              1360, 280, "logic.edge_trigger");
    g.addNode("n_trend_edge_long_exit",
              "Triggers only when the long exit condition first turns true.",
              1360, 460, "logic.edge_trigger");
    g.addNode("n_trend_edge_short_exit",
              "Triggers only when the short exit condition first turns true.",
              1360, 620, "logic.edge_trigger");
    // Takes the raw exit conditions rather than the edge triggers, so it stays true for as long as
    // either exit condition does.
    g.addNode("n_trend_exit_any",
              "Combines long and short exit conditions so the latest exit time can be stored once.",
              1360, 760, "logic.boolean_or");
    // Makes the store step harmless on ordinary bars by feeding back the value just read. With
    // 5000 stored and no exit, 5000 is written again; when an exit condition holds, the current
    // bar's time replaces it. The saved time is therefore that of the signal bar, not of an order
    // fill, and it moves forward if the condition remains true on later bars.
    g.addNode("n_trend_exit_time_select",
              "Keeps the previous exit timestamp unless a new exit condition appears on this bar.",
              1600, 720, "logic.select_value");
    g.addNode("n_trend_set_last_exit_time",
              "Stores the latest exit timestamp for the post-close re-entry cooldown.",
              1600, 840, "state.var_set", R"json({"key": "trend_last_exit_time"})json");
    g.addNode("n_trend_long_entry_plot",
              "Order marker style used after a long entry fill.",
              1600, 80, "chart.entry_plot", R"json({"shape": "arrow_right_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 70})json");
    g.addNode("n_trend_short_entry_plot",
              "Order marker style used after a short entry fill.",
              1600, 260, "chart.entry_plot", R"json({"shape": "arrow_right_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 70})json");
    // One style node serves both close orders, so a change here affects long and short exits
    // alike, whereas each entry side has its own style node.
    g.addNode("n_trend_exit_plot",
              "Order marker style used after a trend exit fill.",
              1600, 560, "chart.exit_plot", R"json({"shape": "arrow_left_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 70})json");
    // Shared by both entry orders through their riskInputs port, so the minimum quantity cannot
    // differ between long and short entries without adding another node.
    g.addNode("n_trend_entry_risk",
              "Keeps the demo entry order paths compile-ready.",
              1840, 80, "risk.order_validation", R"json({"minQty": 1e-7})json");
    g.addNode("n_trend_close_risk",
              "Applies the same validation to the close order paths.",
              1840, 700, "risk.order_validation", R"json({"minQty": 1e-7})json");
    // The entryId is repeated in n_trend_close_long, which names the position it closes. Change
    // both together, and keep the long and short ids different so that each close refers to its
    // own side.
    g.addNode("n_trend_long_entry",
              "Opens a small long position when the uptrend condition is confirmed.",
              1840, 220, "strategy.entry", R"json({"enabled": true, "entryId": "Trend Long", "direction": "long", "orderType": "market", "qtyMode": "fixed", "qty": 200.0, "limitOffsetPct": 0.0, "comment": "Trend Long"})json");
    g.addNode("n_trend_short_entry",
              "Opens a small short position when the downtrend condition is confirmed.",
              1840, 360, "strategy.entry", R"json({"enabled": true, "entryId": "Trend Short", "direction": "short", "orderType": "market", "qtyMode": "fixed", "qty": 200.0, "limitOffsetPct": 0.0, "comment": "Trend Short"})json");
    // With qtyMode set to all, the close is meant for the whole position, not for a set amount.
    g.addNode("n_trend_close_long",
              "Closes the long position only after a slower EMA trend reversal.",
              1840, 520, "strategy.close", R"json({"enabled": true, "entryId": "Trend Long", "orderType": "market", "qtyMode": "all", "qty": 100.0, "limitOffsetPct": 0.0, "comment": "Trend Exit"})json");
    g.addNode("n_trend_close_short",
              "Closes the short position only after a slower EMA trend reversal.",
              1840, 660, "strategy.close", R"json({"enabled": true, "entryId": "Trend Short", "orderType": "market", "qtyMode": "all", "qty": 100.0, "limitOffsetPct": 0.0, "comment": "Trend Exit"})json");
    g.addNode("n_trend_plot_fast",
              "Plots EMA21 on the main chart.",
              1100, 820, "chart.plots", R"json({"style": "line", "color": "#FF22C55E", "lineWidth": 1.4, "trackPrice": false, "pane": "main", "layer": "overlay", "zIndex": 28})json");
    g.addNode("n_trend_plot_slow",
              "Plots EMA55 on the main chart.",
              1100, 960, "chart.plots", R"json({"style": "line", "color": "#FFF59E0B", "lineWidth": 1.4, "trackPrice": false, "pane": "main", "layer": "overlay", "zIndex": 27})json");
    // Needs the plotRef outputs of both line plots, not the average values themselves, so removing
    // either plot also removes one boundary of the band. Its underlay layer and lower zIndex of 18
    // place it beneath the lines at 27 and 28.
    g.addNode("n_trend_ema_fill",
              "Fills the space between the fast and slow EMA lines.",
              1360, 880, "chart.fill", R"json({"color": "#1422C55E", "showLast": 0, "fillGaps": true, "pane": "main", "layer": "underlay", "zIndex": 18})json");
    // Driven by the entry condition itself rather than by its edge trigger or an order, so a
    // marker can appear even if no order is filled. The close supplies its price level, and the
    // positive yOffset goes with the belowbar location, as the negative one does with abovebar on
    // the short marker.
    g.addNode("n_trend_long_marker",
              "Shows raw long entry signals before order execution.",
              1360, 1040, "chart.plotchar", R"json({"title": "Trend Long Signal", "location": "belowbar", "color": "#FF22C55E", "yOffset": 18.0, "pane": "main", "layer": "annotation", "zIndex": 58})json");
    g.addNode("n_trend_short_marker",
              "Shows raw short entry signals before order execution.",
              1360, 1180, "chart.plotchar", R"json({"title": "Trend Short Signal", "location": "abovebar", "color": "#FFEF4444", "yOffset": -18.0, "pane": "main", "layer": "annotation", "zIndex": 58})json");
    // The labels are literal text, so changing the default average periods in this function also
    // calls for updating label1 and label2. itemCount has to agree with the three label and value
    // pairs, which are wired as value1 to value3.
    g.addNode("n_trend_table",
              "Shows the key trend values in the chart corner.",
              1600, 980, "chart.tables", R"json({"title": "Trend", "placement": "topRight", "itemCount": 3, "columnCount": 1, "labelPosition": "left", "labelAlign": "start", "valueAlign": "end", "backgroundColor": "#D91F2937", "borderColor": "#FF475569", "textColor": "#FFFFFFFF", "visible": true, "label1": "EMA21", "label2": "EMA55", "label3": "ADX", "pane": "chart", "zIndex": 72})json");
    // The only event leaving the bar trigger goes to the symbol node, which then passes control on
    // through its eventOut port. Cutting this link would leave the edge triggers and the table
    // without their event source.
    g.connectEvent("n_trend_onbar", "out", "n_trend_symbol");
    g.connectData("n_trend_symbol", "symbol", "n_trend_ohlcv", "symbol");
    g.connectData("n_trend_symbol", "symbol", "n_trend_position", "symbol");
    g.connectData("n_trend_ohlcv", "close", "n_trend_ema_fast", "series");
    g.connectData("n_trend_ohlcv", "close", "n_trend_ema_slow", "series");
    g.connectData("n_trend_ohlcv", "series", "n_trend_adx", "series");
    g.connectData("n_trend_ohlcv", "high", "n_trend_adx", "high");
    g.connectData("n_trend_ohlcv", "low", "n_trend_adx", "low");
    g.connectData("n_trend_ohlcv", "close", "n_trend_adx", "close");
    g.connectData("n_trend_ohlcv", "close", "n_trend_close_value", "a");
    g.connectData("n_trend_ohlcv", "time", "n_trend_time_value", "a");
    g.connectData("n_trend_close_value", "value", "n_trend_long_reclaim", "a");
    g.connectData("n_trend_ema_fast", "value", "n_trend_long_reclaim", "b");
    g.connectData("n_trend_close_value", "value", "n_trend_short_reclaim", "a");
    g.connectData("n_trend_ema_fast", "value", "n_trend_short_reclaim", "b");
    // Inputs a to g must follow the letter order of the expression. Swapping b and c, for example,
    // would raise no compile error, since ports are plain strings, yet it would make the long
    // entry look for a downtrend.
    g.connectData("n_trend_position", "isFlat", "n_trend_long_entry_cond", "a");
    g.connectData("n_trend_ema_fast", "value", "n_trend_long_entry_cond", "b");
    g.connectData("n_trend_ema_slow", "value", "n_trend_long_entry_cond", "c");
    g.connectData("n_trend_close_value", "value", "n_trend_long_entry_cond", "d");
    g.connectData("n_trend_long_reclaim", "result", "n_trend_long_entry_cond", "e");
    g.connectData("n_trend_time_value", "value", "n_trend_long_entry_cond", "f");
    g.connectData("n_trend_last_exit_time", "value", "n_trend_long_entry_cond", "g");
    g.connectData("n_trend_position", "isFlat", "n_trend_short_entry_cond", "a");
    g.connectData("n_trend_ema_fast", "value", "n_trend_short_entry_cond", "b");
    g.connectData("n_trend_ema_slow", "value", "n_trend_short_entry_cond", "c");
    g.connectData("n_trend_close_value", "value", "n_trend_short_entry_cond", "d");
    g.connectData("n_trend_short_reclaim", "result", "n_trend_short_entry_cond", "e");
    g.connectData("n_trend_time_value", "value", "n_trend_short_entry_cond", "f");
    g.connectData("n_trend_last_exit_time", "value", "n_trend_short_entry_cond", "g");
    g.connectData("n_trend_position", "qty", "n_trend_long_exit_cond", "a");
    g.connectData("n_trend_ema_fast", "value", "n_trend_long_exit_cond", "b");
    g.connectData("n_trend_ema_slow", "value", "n_trend_long_exit_cond", "c");
    g.connectData("n_trend_ohlcv", "time", "n_trend_long_exit_cond", "d");
    g.connectData("n_trend_position", "openTimeMs", "n_trend_long_exit_cond", "e");
    g.connectData("n_trend_ohlcv", "close", "n_trend_long_exit_cond", "f");
    g.connectData("n_trend_position", "qty", "n_trend_short_exit_cond", "a");
    g.connectData("n_trend_ema_fast", "value", "n_trend_short_exit_cond", "b");
    g.connectData("n_trend_ema_slow", "value", "n_trend_short_exit_cond", "c");
    g.connectData("n_trend_ohlcv", "time", "n_trend_short_exit_cond", "d");
    g.connectData("n_trend_position", "openTimeMs", "n_trend_short_exit_cond", "e");
    g.connectData("n_trend_ohlcv", "close", "n_trend_short_exit_cond", "f");
    // This chain closes the cooldown loop: an exit condition picks the time to keep, the setter
    // stores it, and the entry conditions read it back through n_trend_last_exit_time.
    g.connectData("n_trend_long_exit_cond", "result", "n_trend_exit_any", "a");
    g.connectData("n_trend_short_exit_cond", "result", "n_trend_exit_any", "b");
    g.connectData("n_trend_exit_any", "result", "n_trend_exit_time_select", "condition");
    g.connectData("n_trend_time_value", "value", "n_trend_exit_time_select", "trueValue");
    g.connectData("n_trend_last_exit_time", "value", "n_trend_exit_time_select", "falseValue");
    g.connectData("n_trend_exit_time_select", "result", "n_trend_set_last_exit_time", "value");
    // The symbol node's event fans out to all four edge triggers, so entries and exits are
    // evaluated from the same bar event. The conditions reach the triggers separately, as data.
    g.connectEvent("n_trend_symbol", "eventOut", "n_trend_edge_long_entry");
    g.connectEvent("n_trend_symbol", "eventOut", "n_trend_edge_short_entry");
    g.connectEvent("n_trend_symbol", "eventOut", "n_trend_edge_long_exit");
    g.connectEvent("n_trend_symbol", "eventOut", "n_trend_edge_short_exit");
    g.connectData("n_trend_long_entry_cond", "result", "n_trend_edge_long_entry", "condition");
    g.connectData("n_trend_short_entry_cond", "result", "n_trend_edge_short_entry", "condition");
    g.connectData("n_trend_long_exit_cond", "result", "n_trend_edge_long_exit", "condition");
    g.connectData("n_trend_short_exit_cond", "result", "n_trend_edge_short_exit", "condition");
    g.connectEvent("n_trend_edge_long_entry", "eventOut", "n_trend_long_entry");
    g.connectEvent("n_trend_edge_short_entry", "eventOut", "n_trend_short_entry");
    g.connectEvent("n_trend_edge_long_exit", "eventOut", "n_trend_close_long");
    g.connectEvent("n_trend_edge_short_exit", "eventOut", "n_trend_close_short");
    // Each order receives its condition twice: as an event through the edge trigger, which decides
    // the moment, and as the when value, which carries the current state. Both must come from the
    // same condition node.
    g.connectData("n_trend_long_entry_cond", "result", "n_trend_long_entry", "when");
    g.connectData("n_trend_short_entry_cond", "result", "n_trend_short_entry", "when");
    g.connectData("n_trend_long_exit_cond", "result", "n_trend_close_long", "when");
    g.connectData("n_trend_short_exit_cond", "result", "n_trend_close_short", "when");
    g.connectData("n_trend_symbol", "symbol", "n_trend_long_entry", "symbol");
    g.connectData("n_trend_symbol", "symbol", "n_trend_short_entry", "symbol");
    g.connectData("n_trend_symbol", "symbol", "n_trend_close_long", "symbol");
    g.connectData("n_trend_symbol", "symbol", "n_trend_close_short", "symbol");
    g.connectData("n_trend_entry_risk", "intent", "n_trend_long_entry", "riskInputs");
    g.connectData("n_trend_entry_risk", "intent", "n_trend_short_entry", "riskInputs");
    g.connectData("n_trend_close_risk", "intent", "n_trend_close_long", "riskInputs");
    g.connectData("n_trend_close_risk", "intent", "n_trend_close_short", "riskInputs");
    g.connectData("n_trend_long_entry_plot", "plotRef", "n_trend_long_entry", "plot");
    g.connectData("n_trend_short_entry_plot", "plotRef", "n_trend_short_entry", "plot");
    g.connectData("n_trend_exit_plot", "plotRef", "n_trend_close_long", "plot");
    g.connectData("n_trend_exit_plot", "plotRef", "n_trend_close_short", "plot");
    g.connectData("n_trend_ema_fast", "value", "n_trend_plot_fast", "value");
    g.connectData("n_trend_ema_slow", "value", "n_trend_plot_slow", "value");
    g.connectData("n_trend_plot_fast", "plotRef", "n_trend_ema_fill", "plot1");
    g.connectData("n_trend_plot_slow", "plotRef", "n_trend_ema_fill", "plot2");
    g.connectData("n_trend_long_entry_cond", "result", "n_trend_long_marker", "series");
    g.connectData("n_trend_ohlcv", "close", "n_trend_long_marker", "value");
    g.connectData("n_trend_short_entry_cond", "result", "n_trend_short_marker", "series");
    g.connectData("n_trend_ohlcv", "close", "n_trend_short_marker", "value");
    g.connectEvent("n_trend_symbol", "eventOut", "n_trend_table");
    g.connectData("n_trend_ema_fast", "value", "n_trend_table", "value1");
    g.connectData("n_trend_ema_slow", "value", "n_trend_table", "value2");
    g.connectData("n_trend_adx", "value", "n_trend_table", "value3");

    TemplateSpec spec;
    spec.id = "tpl_simple_trend_trading";
    spec.documentName = "趋势交易";
    spec.description = "A simple trend-following blueprint using EMA21/EMA55 direction, two-way trend entries, configurable order parameters, 8-hour minimum holding reversal exits, 4-hour post-exit re-entry cooldown, chart plots, trend-band fill, signal markers, and order markers.";
    spec.hasSymbol = true;
    // The graph's only close orders come from the two reversal exits, so nothing in it closes a
    // position during the first eight hours, however far the price moves.
    spec.unsupportedFeatures = {
        "This template is designed for demonstration and education, not optimized live trading.",
        "It demonstrates basic long/short trend switching and does not include pyramiding, stop loss, take profit, or advanced position sizing.",
    };
    // Each node belongs to exactly one group, and the three lists together cover all the nodes
    // added above. A new node needs an entry in one of them to keep that true.
    spec.groups = {
        {"group_trend_market", "Market Inputs", "#56CCF2",
         {"n_trend_onbar", "n_trend_symbol", "n_trend_ohlcv", "n_trend_position", "n_trend_ema_fast", "n_trend_ema_slow", "n_trend_adx", "n_trend_close_value", "n_trend_time_value", "n_trend_last_exit_time", "n_trend_long_reclaim", "n_trend_short_reclaim"}},
        {"group_trend_logic", "Trend Logic", "#27AE60",
         {"n_trend_long_entry_cond", "n_trend_short_entry_cond", "n_trend_long_exit_cond", "n_trend_short_exit_cond", "n_trend_edge_long_entry", "n_trend_edge_short_entry", "n_trend_edge_long_exit", "n_trend_edge_short_exit", "n_trend_exit_any", "n_trend_exit_time_select", "n_trend_set_last_exit_time", "n_trend_long_entry_plot", "n_trend_short_entry_plot", "n_trend_exit_plot", "n_trend_entry_risk", "n_trend_close_risk", "n_trend_long_entry", "n_trend_short_entry", "n_trend_close_long", "n_trend_close_short"}},
        {"group_trend_chart", "Chart Layers", "#2F80ED",
         {"n_trend_plot_fast", "n_trend_plot_slow", "n_trend_ema_fill", "n_trend_long_marker", "n_trend_short_marker", "n_trend_table"}},
    };
    // Each row ties a label to a node id and a property key, then repeats that property's default
    // as JSON text, which is why strings carry inner quotes, as in "\"15m\"", while numbers do
    // not. The default must match the value given in addNode, so change both together. Choices are
    // a JSON array, left as [] when there are none, and the last two fields are the lower and
    // upper bounds, with nullptr where a row sets no bound.
    spec.parameters = {
        {"Timeframe", "n_trend_onbar", "timeframe", "OnBarClose", "event.on_bar_close", "select", "\"15m\"",
         "Execution timeframe for the trend logic. Usually matches the chart or backtest timeframe.",
         "[\"1s\", \"1m\", \"5m\", \"15m\", \"1h\"]", nullptr, nullptr},
        {"OHLCV Bars", "n_trend_ohlcv", "limit", "Get OHLCV", "market.get_ohlcv", "integer", "240",
         "Historical bar count used for EMA, ADX, and signal calculations.",
         "[]", "60", "2000"},
        {"Fast EMA Period", "n_trend_ema_fast", "period", "EMA Fast", "indicator.ema", "integer", "21",
         "Fast EMA period used for trend direction and reclaim/breakdown signals.",
         "[]", "2", "300"},
        {"Slow EMA Period", "n_trend_ema_slow", "period", "EMA Slow", "indicator.ema", "integer", "55",
         "Slow EMA period used as the broader trend filter and reversal exit line.",
         "[]", "2", "600"},
        {"ADX Period", "n_trend_adx", "period", "ADX", "indicator.adx", "integer", "14",
         "ADX lookback period displayed in the status table.",
         "[]", "2", "300"},
        {"Long Entry Order Type", "n_trend_long_entry", "orderType", "Long Entry", "strategy.entry", "select", "\"market\"",
         "Order type used when the long trend entry signal triggers.",
         "[\"market\", \"limit\"]", nullptr, nullptr},
        {"Short Entry Order Type", "n_trend_short_entry", "orderType", "Short Entry", "strategy.entry", "select", "\"market\"",
         "Order type used when the short trend entry signal triggers.",
         "[\"market\", \"limit\"]", nullptr, nullptr},
        {"Long Entry Value Mode", "n_trend_long_entry", "qtyMode", "Long Entry", "strategy.entry", "select", "\"fixed\"",
         "How to interpret the long entry value: fixed amount, account percentage, or direct quantity.",
         "[\"fixed\", \"percent\", \"quantity\"]", nullptr, nullptr},
        {"Short Entry Value Mode", "n_trend_short_entry", "qtyMode", "Short Entry", "strategy.entry", "select", "\"fixed\"",
         "How to interpret the short entry value: fixed amount, account percentage, or direct quantity.",
         "[\"fixed\", \"percent\", \"quantity\"]", nullptr, nullptr},
        {"Long Entry Value", "n_trend_long_entry", "qty", "Long Entry", "strategy.entry", "number", "200.0",
         "Long entry value interpreted by Long Entry Value Mode.",
         "[]", "1e-7", nullptr},
        {"Short Entry Value", "n_trend_short_entry", "qty", "Short Entry", "strategy.entry", "number", "200.0",
         "Short entry value interpreted by Short Entry Value Mode.",
         "[]", "1e-7", nullptr},
        {"Long Exit Order Type", "n_trend_close_long", "orderType", "Close Long", "strategy.close", "select", "\"market\"",
         "Order type used when the long exit signal triggers.",
         "[\"market\", \"limit\"]", nullptr, nullptr},
        {"Short Exit Order Type", "n_trend_close_short", "orderType", "Close Short", "strategy.close", "select", "\"market\"",
         "Order type used when the short exit signal triggers.",
         "[\"market\", \"limit\"]", nullptr, nullptr},
        {"Show Table", "n_trend_table", "visible", "Tables", "chart.tables", "boolType", "true",
         "Show or hide the top-right trend status table.",
         "[]", nullptr, nullptr},
        {"Long Entry Marker Size", "n_trend_long_entry_plot", "size", "Long Entry Plot", "chart.entry_plot", "number", "11.0",
         "Marker size for filled long entry orders.",
         "[]", "4", "40"},
        {"Short Entry Marker Size", "n_trend_short_entry_plot", "size", "Short Entry Plot", "chart.entry_plot", "number", "11.0",
         "Marker size for filled short entry orders.",
         "[]", "4", "40"},
        {"Exit Marker Size", "n_trend_exit_plot", "size", "Exit Plot", "chart.exit_plot", "number", "11.0",
         "Marker size for filled trend exit orders.",
         "[]", "4", "40"},
        {"Minimum Entry Quantity", "n_trend_entry_risk", "minQty", "Order Validation", "risk.order_validation", "number", "1e-7",
         "Minimum order quantity validation for entry paths.",
         "[]", "0", nullptr},
        {"Minimum Exit Quantity", "n_trend_close_risk", "minQty", "Order Validation", "risk.order_validation", "number", "1e-7",
         "Minimum order quantity validation for exit paths.",
         "[]", "0", nullptr},
    };
    // Runs last because the spec's groups and parameters name nodes that must already be in the
    // builder.
    return finishTemplate(spec, g, nowMs);
}

} // namespace morvi::blueprint_templates
