// Built-in template "tpl_demo_martingale".
#include "blueprint_core/services/templates/template_support.h"

namespace morvi::blueprint_templates {

// Builds the node graph for a long-only ladder that buys on a pullback, adds as price falls below
// the average entry, and closes everything once price recovers slightly above it. A bar event
// passes through the symbol node and fans out to four order paths. Candles, indicators and
// position feed price levels, levels feed conditions, and conditions decide which events reach the
// orders. Nodes are added first and wired second, both by string id. The spec then adds texts and
// groups over the same ids, and finishTemplate combines spec, builder and nowMs into the returned
// document.
BlueprintDocument buildDemoMartingaleTemplate(qint64 nowMs)
{
    // Node ids are plain strings repeated in addNode, in the connect calls and in spec.groups, so
    // the compiler cannot catch a mismatch. Rename a node in all three places together. The same
    // holds for pin names and for the JSON settings, which are raw string literals.
    TemplateGraphBuilder g;
    // The trigger is fixed at 15m while the candle node asks for the "runtime" timeframe. The two
    // settings are independent, so changing how often the graph runs does not change the candles
    // the indicators are built on.
    g.addNode("n_martin_onbar",
              "Runs the martingale demo once on every 15m bar close.",
              80, 260, "event.on_bar_close", R"json({"timeframe": "15m"})json");
    g.addNode("n_martin_symbol",
              "Outputs the active runtime symbol from the mount, backtest, or debug window.",
              320, 260, "market.symbol_selector");
    // The 260-candle limit exceeds both the indicator periods (20 and 14) and the 160 bars that
    // the guide lines below reach back. Keep it above those figures when changing any of them.
    g.addNode("n_martin_ohlcv",
              "Loads OHLCV for Bollinger Bands, ATR, price checks, and chart nodes.",
              560, 120, "market.get_ohlcv", R"json({"limit": 260, "timeframe": "runtime"})json");
    // The position outputs play different roles: entryPrice anchors the add and exit levels, qty
    // proves that a long is open, absQty caps the adds, and isFlat guards the base entry.
    g.addNode("n_martin_position",
              "Reads net position, average entry price, and size for add-on gates.",
              560, 360, "market.position_state");
    g.addNode("n_martin_bb",
              "Bollinger Bands provide the mean-reversion envelope.",
              820, 120, "indicator.bb", R"json({"period": 20})json");
    g.addNode("n_martin_atr",
              "ATR defines the add-on spacing and recovery target.",
              820, 340, "indicator.atr", R"json({"period": 14})json");
    // With a middle band of 100 and an ATR of 2, the level is 100 + 0.2 = 100.2, so a close
    // slightly above the middle band already qualifies. This is the one trading level that does
    // not depend on the position.
    g.addNode("n_martin_base_level",
              "Initial entry level = BB middle + 0.1 ATR, keeping the demo active through normal pullbacks.",
              1080, 120, "math.expression", R"json({"expression": "a + b * 0.1", "variableCount": 2, "aliasA": "middle", "aliasB": "atr"})json");
    // With an average entry of 100 and an ATR of 2, the level is 98.4. It hangs from the average,
    // not from the first fill: a 300 add filled at 98.4 on top of 150 at 100 moves the average to
    // about 98.93 and this level to about 97.33.
    g.addNode("n_martin_add1_level",
              "First martingale add level = average entry - 0.8 ATR.",
              1080, 260, "math.expression", R"json({"expression": "a - b * 0.8", "variableCount": 2, "aliasA": "entryPrice", "aliasB": "atr"})json");
    // For the same 100 and 2 this gives 97.1. The factor must stay larger than the 0.8 of the
    // first add, otherwise the deep layer would become reachable before the shallow one.
    g.addNode("n_martin_add2_level",
              "Second martingale add level = average entry - 1.45 ATR.",
              1080, 400, "math.expression", R"json({"expression": "a - b * 1.45", "variableCount": 2, "aliasA": "entryPrice", "aliasB": "atr"})json");
    // Gives 100.24 for an average of 100 and an ATR of 2. Since each lower add pulls the average
    // down, the target falls too: at an average of 98.93 a rebound to about 99.17 is enough, which
    // is what makes the ladder recover early.
    g.addNode("n_martin_exit_level",
              "Recovery target = average entry + 0.12 ATR.",
              1080, 540, "math.expression", R"json({"expression": "a + b * 0.12", "variableCount": 2, "aliasA": "entryPrice", "aliasB": "atr"})json");
    // This condition ignores the position, so it can be true while a long is open. The flat check
    // is applied later, at the base entry's "when" pin. The b > 0 test rejects a zero or negative
    // level.
    g.addNode("n_martin_base_cond",
              "Tracks the base pullback zone. A gate later throttles repeated base entries.",
              1340, 120, "bool.expression", R"json({"expression": "a <= b and b > 0", "variableCount": 2, "aliasA": "close", "aliasB": "baseLevel"})json");
    // The a > 0 test requires an open long, and d < 0.006 stops this layer once the held size
    // reaches that cap. The c > 0 test matters when the entry price is 0: the level is then at or
    // below zero and cannot trigger an add.
    g.addNode("n_martin_add1_cond",
              "Adds once after price moves another ATR step against the position.",
              1340, 260, "bool.expression", R"json({"expression": "a > 0 and b <= c and d < 0.006 and c > 0", "variableCount": 4, "aliasA": "qty", "aliasB": "close", "aliasC": "add1Level", "aliasD": "absQty"})json");
    // The cap is 0.08 here against 0.006 for the first add, so between those sizes only this layer
    // can still add. The size is tested before the order, which means the last permitted add can
    // carry the position past the cap.
    g.addNode("n_martin_add2_cond",
              "Repeats the deep recovery add while drawdown persists, capped by demo exposure.",
              1340, 400, "bool.expression", R"json({"expression": "a > 0 and b <= c and d < 0.08 and c > 0", "variableCount": 4, "aliasA": "qty", "aliasB": "close", "aliasC": "add2Level", "aliasD": "absQty"})json");
    // The a > 0 test is essential. With an entry price of 0 and an ATR of 2 the target would be
    // 0.24, which is positive and below an ordinary close, so the other two tests alone would not
    // hold the exit back.
    g.addNode("n_martin_exit_cond",
              "Closes the whole lane when price recovers above the ATR target.",
              1340, 540, "bool.expression", R"json({"expression": "a > 0 and b >= c and c > 0", "variableCount": 3, "aliasA": "qty", "aliasB": "close", "aliasC": "exitLevel"})json");
    // A route passes the event on every bar where its condition holds, unlike the edge triggers
    // used for the first add and the exit. That is why the base and deep-add paths each need a
    // gate behind their route.
    g.addNode("n_martin_base_route",
              "Routes only bars where the base pullback zone is active.",
              1600, 120, "logic.if_else");
    // 3600 seconds span four 15m bars, so a pass at 10:00 holds back the events of 10:15, 10:30
    // and 10:45. The gate comes before the flat check, so it works on pullback bars whether or not
    // a position is open.
    g.addNode("n_martin_base_gate",
              "Throttles base entries while price stays inside the pullback zone.",
              1840, 120, "logic.gate", R"json({"cooldownSec": 3600})json");
    // The condition has to turn false before this can fire again. A fill can cause that by
    // lowering the average and with it the level, or by lifting the size to the cap.
    g.addNode("n_martin_edge_add1",
              "Emits the first bar where add layer 1 becomes true.",
              1600, 260, "logic.edge_trigger");
    g.addNode("n_martin_add2_route",
              "Routes only bars where the deep add condition is active.",
              1600, 400, "logic.if_else");
    // This gate is a node of its own, separate from the base gate, so the base path and the
    // deep-add path are throttled independently even though both use 3600 seconds.
    g.addNode("n_martin_add2_gate",
              "Throttles repeated deep adds to avoid one add on every bar.",
              1840, 400, "logic.gate", R"json({"cooldownSec": 3600})json");
    // The exit needs no cooldown: once the position is closed, qty > 0 fails, the condition drops
    // to false, and the trigger is ready for the next ladder.
    g.addNode("n_martin_edge_exit",
              "Emits the first bar where recovery exit becomes true.",
              1600, 540, "logic.edge_trigger");
    // The three plot nodes have no inputs in this graph. They hand a marker style to the order
    // nodes through plotRef, and both add layers share one style.
    g.addNode("n_martin_base_plot",
              "Order marker for the base entry.",
              1840, 20, "chart.entry_plot", R"json({"shape": "arrow_right_sharp", "size": 12.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 74})json");
    g.addNode("n_martin_add_plot",
              "Order marker for martingale add layers.",
              1840, 160, "chart.entry_plot", R"json({"shape": "circle_sharp", "size": 10.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 75})json");
    g.addNode("n_martin_exit_plot",
              "Order marker for the recovery close.",
              1840, 700, "chart.exit_plot", R"json({"shape": "arrow_left_sharp", "size": 12.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 76})json");
    // One validation node serves all three entries, so a change to minQty here affects the base
    // and both add layers at once. The close has its own node and can be tuned separately.
    g.addNode("n_martin_entry_risk",
              "Minimum order validation for all entry layers.",
              2080, 20, "risk.order_validation", R"json({"minQty": 1e-7})json");
    g.addNode("n_martin_close_risk",
              "Minimum order validation for the recovery close.",
              2080, 700, "risk.order_validation", R"json({"minQty": 1e-7})json");
    // The three entries and the close share the entryId "Martin Long". That shared id is what ties
    // the layers into one lane, so it must stay identical in all four nodes.
    g.addNode("n_martin_entry_base",
              "Base long entry. This is intentionally small.",
              2080, 140, "strategy.entry", R"json({"enabled": true, "entryId": "Martin Long", "direction": "long", "orderType": "market", "qtyMode": "fixed", "qty": 150.0, "limitOffsetPct": 0.0, "comment": "Martin Base"})json");
    // At 300 against the base of 150, this brings the configured total to 450, with two thirds of
    // it bought at the lower price. That weighting is what pulls the average down quickly.
    g.addNode("n_martin_entry_add1",
              "First add layer, doubles the base notional.",
              2080, 300, "strategy.entry", R"json({"enabled": true, "entryId": "Martin Long", "direction": "long", "orderType": "market", "qtyMode": "fixed", "qty": 300.0, "limitOffsetPct": 0.0, "comment": "Martin Add 1"})json");
    // The size is a fixed 250 for each repeat, so successive deep adds do not grow. Base, first
    // add and one deep add come to 150 + 300 + 250 = 700.
    g.addNode("n_martin_entry_add2",
              "Repeated deep add layer for this demo template.",
              2080, 460, "strategy.entry", R"json({"enabled": true, "entryId": "Martin Long", "direction": "long", "orderType": "market", "qtyMode": "fixed", "qty": 250.0, "limitOffsetPct": 0.0, "comment": "Martin Add 2"})json");
    // The mode is "all", in contrast to the "fixed" mode of the entries, because one recovery
    // signal has to end every layer of the lane.
    g.addNode("n_martin_close",
              "Closes the entire martingale lane on recovery.",
              2080, 600, "strategy.close", R"json({"enabled": true, "entryId": "Martin Long", "orderType": "market", "qtyMode": "all", "qty": 100.0, "limitOffsetPct": 0.0, "comment": "Martin Recovery Exit"})json");
    // The outer bands use a thinner, more transparent line than the middle band: read in Qt's
    // #AARRGGBB order, alpha 0x66 is 102/255, or 40 percent. Their zIndex of 22 also sits one
    // below the middle band's 23.
    g.addNode("n_martin_plot_upper",
              "Bollinger upper band.",
              1080, 820, "chart.plots", R"json({"style": "line", "color": "#668BA4B0", "lineWidth": 0.9, "pane": "main", "layer": "overlay", "zIndex": 22})json");
    g.addNode("n_martin_plot_middle",
              "Bollinger middle band.",
              1080, 960, "chart.plots", R"json({"style": "line", "color": "#FF64748B", "lineWidth": 1.15, "pane": "main", "layer": "overlay", "zIndex": 23})json");
    g.addNode("n_martin_plot_lower",
              "Bollinger lower band.",
              1080, 1100, "chart.plots", R"json({"style": "line", "color": "#668BA4B0", "lineWidth": 0.9, "pane": "main", "layer": "overlay", "zIndex": 22})json");
    // The four guide lines use the same 160-bar range and differ in colour, dash and zIndex. Solid
    // lines mark the base entry and the target, dashed lines the two adds.
    g.addNode("n_martin_level_base",
              "Base entry guide line.",
              1340, 1060, "chart.levels", R"json({"color": "#FF2DD4BF", "lineWidth": 1.25, "strokeStyle": "solid", "label": "Base Entry", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 34})json");
    g.addNode("n_martin_level_add1",
              "First martingale add line.",
              1340, 1200, "chart.levels", R"json({"color": "#FFF59E0B", "lineWidth": 1.15, "strokeStyle": "dashed", "label": "Add L1", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 35})json");
    g.addNode("n_martin_level_add2",
              "Second martingale add line.",
              1340, 1340, "chart.levels", R"json({"color": "#FFEF4444", "lineWidth": 1.15, "strokeStyle": "dashed", "label": "Add L2", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 36})json");
    g.addNode("n_martin_level_exit",
              "Recovery close line.",
              1340, 1480, "chart.levels", R"json({"color": "#FF38BDF8", "lineWidth": 1.35, "strokeStyle": "solid", "label": "Recovery Target", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 37})json");
    g.addNode("n_martin_hline_avg_entry",
              "Average entry reference while the recovery ladder is active.",
              1340, 1620, "chart.hline", R"json({"title": "Average Entry", "color": "#FFE5E7EB", "linestyle": "dotted", "linewidth": 1.0, "editable": false, "display": "all", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 33})json");
    // The line starts 48 bars back at the second add level and ends at the current bar on the exit
    // level. With an average of 100 and an ATR of 2 it climbs from 97.1 to 100.24.
    g.addNode("n_martin_recovery_line",
              "Diagonal guide from the deepest add layer to the recovery target.",
              1340, 1760, "chart.line", R"json({"lineColor": "#CC38BDF8", "lineWidth": 1.35, "strokeStyle": "dashed", "leftBarsAgo": 48, "rightBarsAgo": 0, "pane": "main", "layer": "annotation", "zIndex": 42})json");
    // The box height is 1.45 + 0.12 = 1.57 ATR, so it widens and narrows with volatility. It lies
    // in the underlay at zIndex 15, beneath the bands and guide lines.
    g.addNode("n_martin_recovery_box",
              "Shows the active recovery zone between Add 2 and target.",
              1600, 1040, "chart.box", R"json({"fillColor": "#12F59E0B", "borderColor": "#66F59E0B", "textColor": "#FFE2E8F0", "borderWidth": 1.0, "strokeStyle": "dashed", "leftBarsAgo": 96, "rightBarsAgo": 0, "pane": "main", "layer": "underlay", "zIndex": 15})json");
    // The bar colours are driven by events, not by condition values, so each one follows the gate
    // or edge that also feeds the matching order node. Their zIndex rises from 45 to 48.
    g.addNode("n_martin_bar_base",
              "Highlights the actual base-entry bar.",
              1600, 1120, "chart.bar_color", R"json({"colorMode": "single", "bodyColor": "#FF2DD4BF", "wickColor": "#FF2DD4BF", "borderColor": "#FF2DD4BF", "zIndex": 45})json");
    g.addNode("n_martin_bar_add1",
              "Highlights the first add-layer bar.",
              1600, 1260, "chart.bar_color", R"json({"colorMode": "single", "bodyColor": "#FFF59E0B", "wickColor": "#FFF59E0B", "borderColor": "#FFF59E0B", "zIndex": 46})json");
    g.addNode("n_martin_bar_add2",
              "Highlights the second and deepest add-layer bar.",
              1600, 1400, "chart.bar_color", R"json({"colorMode": "single", "bodyColor": "#FFEF4444", "wickColor": "#FFEF4444", "borderColor": "#FFEF4444", "zIndex": 47})json");
    g.addNode("n_martin_bar_exit",
              "Highlights the recovery exit bar.",
              1600, 1540, "chart.bar_color", R"json({"colorMode": "single", "bodyColor": "#FF38BDF8", "wickColor": "#FF38BDF8", "borderColor": "#FF38BDF8", "zIndex": 48})json");
    // The four signal markers are configured as not visible. They read the raw conditions, before
    // any gate or edge, so switching them on shows each bar where a condition holds. The growing
    // yOffset of 12, 18 and 24 keeps simultaneous entry signals apart.
    g.addNode("n_martin_marker_base",
              "Raw base entry signal marker.",
              1840, 1360, "chart.plotchar", R"json({"title": "Base Signal", "location": "belowbar", "color": "#992DD4BF", "yOffset": 12.0, "pane": "main", "layer": "annotation", "zIndex": 58, "visible": false})json");
    g.addNode("n_martin_marker_add1",
              "Raw Add 1 signal marker.",
              1840, 1500, "chart.plotchar", R"json({"title": "Add L1 Signal", "location": "belowbar", "color": "#99F59E0B", "yOffset": 18.0, "pane": "main", "layer": "annotation", "zIndex": 59, "visible": false})json");
    g.addNode("n_martin_marker_add2",
              "Raw Add 2 signal marker.",
              1840, 1640, "chart.plotchar", R"json({"title": "Add L2 Signal", "location": "belowbar", "color": "#99EF4444", "yOffset": 24.0, "pane": "main", "layer": "annotation", "zIndex": 60, "visible": false})json");
    g.addNode("n_martin_marker_exit",
              "Raw recovery exit signal marker.",
              1840, 1780, "chart.plotchar", R"json({"title": "Recovery Signal", "location": "abovebar", "color": "#9938BDF8", "yOffset": -16.0, "pane": "main", "layer": "annotation", "zIndex": 61, "visible": false})json");
    // Rows are matched by number: label1 belongs to value1, and so on up to itemCount. Adding a
    // row needs a new label, a higher itemCount and another value wire.
    g.addNode("n_martin_table",
              "Shows the four key martingale prices in the chart corner.",
              1840, 1180, "chart.tables", R"json({"title": "Martingale Ladder", "placement": "bottomRight", "itemCount": 4, "columnCount": 1, "labelPosition": "left", "labelAlign": "start", "valueAlign": "end", "backgroundColor": "#CC0B1220", "borderColor": "#33475569", "textColor": "#FFE5E7EB", "label1": "Base Entry", "label2": "Add Layer 1", "label3": "Add Layer 2", "label4": "Recovery Target", "pane": "chart", "zIndex": 73})json");
    // This is the sole event leaving the bar node. Everything event-driven below hangs off the
    // symbol node's eventOut, so removing this wire stops all four order paths.
    g.connectEvent("n_martin_onbar", "out", "n_martin_symbol");
    g.connectData("n_martin_symbol", "symbol", "n_martin_ohlcv", "symbol");
    g.connectData("n_martin_symbol", "symbol", "n_martin_position", "symbol");
    g.connectData("n_martin_ohlcv", "series", "n_martin_bb", "series");
    g.connectData("n_martin_ohlcv", "series", "n_martin_atr", "series");
    g.connectData("n_martin_ohlcv", "high", "n_martin_atr", "high");
    g.connectData("n_martin_ohlcv", "low", "n_martin_atr", "low");
    g.connectData("n_martin_ohlcv", "close", "n_martin_atr", "close");
    // Wires address expression inputs by letter, and the expression text uses the same letters.
    // Swapping a and b here would compute ATR plus a tenth of the middle band: 12 instead of 100.2
    // for the values 100 and 2.
    g.connectData("n_martin_bb", "middle", "n_martin_base_level", "a");
    g.connectData("n_martin_atr", "value", "n_martin_base_level", "b");
    g.connectData("n_martin_position", "entryPrice", "n_martin_add1_level", "a");
    g.connectData("n_martin_atr", "value", "n_martin_add1_level", "b");
    g.connectData("n_martin_position", "entryPrice", "n_martin_add2_level", "a");
    g.connectData("n_martin_atr", "value", "n_martin_add2_level", "b");
    g.connectData("n_martin_position", "entryPrice", "n_martin_exit_level", "a");
    g.connectData("n_martin_atr", "value", "n_martin_exit_level", "b");
    g.connectData("n_martin_ohlcv", "close", "n_martin_base_cond", "a");
    g.connectData("n_martin_base_level", "value", "n_martin_base_cond", "b");
    // Inputs a to d must follow the order assumed by the expression: qty, close, level, absQty.
    // The deep-add condition below uses the same order and differs only in its level and cap.
    g.connectData("n_martin_position", "qty", "n_martin_add1_cond", "a");
    g.connectData("n_martin_ohlcv", "close", "n_martin_add1_cond", "b");
    g.connectData("n_martin_add1_level", "value", "n_martin_add1_cond", "c");
    g.connectData("n_martin_position", "absQty", "n_martin_add1_cond", "d");
    g.connectData("n_martin_position", "qty", "n_martin_add2_cond", "a");
    g.connectData("n_martin_ohlcv", "close", "n_martin_add2_cond", "b");
    g.connectData("n_martin_add2_level", "value", "n_martin_add2_cond", "c");
    g.connectData("n_martin_position", "absQty", "n_martin_add2_cond", "d");
    g.connectData("n_martin_position", "qty", "n_martin_exit_cond", "a");
    g.connectData("n_martin_ohlcv", "close", "n_martin_exit_cond", "b");
    g.connectData("n_martin_exit_level", "value", "n_martin_exit_cond", "c");
    // The bar event fans out to all four paths, and the conditions sort them out. With a positive
    // ATR the add levels lie below the average entry and the exit level above it, so one close
    // cannot satisfy an add and the exit together.
    g.connectEvent("n_martin_symbol", "eventOut", "n_martin_base_route");
    g.connectEvent("n_martin_symbol", "eventOut", "n_martin_edge_add1");
    g.connectEvent("n_martin_symbol", "eventOut", "n_martin_add2_route");
    g.connectEvent("n_martin_symbol", "eventOut", "n_martin_edge_exit");
    g.connectData("n_martin_base_cond", "result", "n_martin_base_route", "condition");
    g.connectData("n_martin_add1_cond", "result", "n_martin_edge_add1", "condition");
    g.connectData("n_martin_add2_cond", "result", "n_martin_add2_route", "condition");
    g.connectData("n_martin_exit_cond", "result", "n_martin_edge_exit", "condition");
    g.connectEvent("n_martin_base_route", "trueOut", "n_martin_base_gate");
    g.connectEvent("n_martin_base_gate", "eventOut", "n_martin_entry_base");
    g.connectEvent("n_martin_edge_add1", "eventOut", "n_martin_entry_add1");
    g.connectEvent("n_martin_add2_route", "trueOut", "n_martin_add2_gate");
    g.connectEvent("n_martin_add2_gate", "eventOut", "n_martin_entry_add2");
    g.connectEvent("n_martin_edge_exit", "eventOut", "n_martin_close");
    // The base entry tests isFlat here, while the other three orders test again the condition that
    // already steered their event. Without this wire the gate would let base buys through on top
    // of an open ladder.
    g.connectData("n_martin_position", "isFlat", "n_martin_entry_base", "when");
    g.connectData("n_martin_add1_cond", "result", "n_martin_entry_add1", "when");
    g.connectData("n_martin_add2_cond", "result", "n_martin_entry_add2", "when");
    g.connectData("n_martin_exit_cond", "result", "n_martin_close", "when");
    g.connectData("n_martin_symbol", "symbol", "n_martin_entry_base", "symbol");
    g.connectData("n_martin_symbol", "symbol", "n_martin_entry_add1", "symbol");
    g.connectData("n_martin_symbol", "symbol", "n_martin_entry_add2", "symbol");
    g.connectData("n_martin_symbol", "symbol", "n_martin_close", "symbol");
    g.connectData("n_martin_entry_risk", "intent", "n_martin_entry_base", "riskInputs");
    g.connectData("n_martin_entry_risk", "intent", "n_martin_entry_add1", "riskInputs");
    g.connectData("n_martin_entry_risk", "intent", "n_martin_entry_add2", "riskInputs");
    g.connectData("n_martin_close_risk", "intent", "n_martin_close", "riskInputs");
    g.connectData("n_martin_base_plot", "plotRef", "n_martin_entry_base", "plot");
    g.connectData("n_martin_add_plot", "plotRef", "n_martin_entry_add1", "plot");
    g.connectData("n_martin_add_plot", "plotRef", "n_martin_entry_add2", "plot");
    g.connectData("n_martin_exit_plot", "plotRef", "n_martin_close", "plot");
    g.connectData("n_martin_bb", "upper", "n_martin_plot_upper", "value");
    g.connectData("n_martin_bb", "middle", "n_martin_plot_middle", "value");
    g.connectData("n_martin_bb", "lower", "n_martin_plot_lower", "value");
    g.connectData("n_martin_base_level", "value", "n_martin_level_base", "value");
    g.connectData("n_martin_add1_level", "value", "n_martin_level_add1", "value");
    g.connectData("n_martin_add2_level", "value", "n_martin_level_add2", "value");
    g.connectData("n_martin_exit_level", "value", "n_martin_level_exit", "value");
    g.connectData("n_martin_position", "entryPrice", "n_martin_hline_avg_entry", "price");
    // The recovery line and the recovery box take the same two levels, so both follow every change
    // in average entry or ATR.
    g.connectData("n_martin_add2_level", "value", "n_martin_recovery_line", "startValue");
    g.connectData("n_martin_exit_level", "value", "n_martin_recovery_line", "endValue");
    g.connectData("n_martin_exit_level", "value", "n_martin_recovery_box", "top");
    g.connectData("n_martin_add2_level", "value", "n_martin_recovery_box", "bottom");
    g.connectData("n_martin_base_cond", "result", "n_martin_marker_base", "series");
    g.connectData("n_martin_base_level", "value", "n_martin_marker_base", "value");
    g.connectData("n_martin_add1_cond", "result", "n_martin_marker_add1", "series");
    g.connectData("n_martin_add1_level", "value", "n_martin_marker_add1", "value");
    g.connectData("n_martin_add2_cond", "result", "n_martin_marker_add2", "series");
    g.connectData("n_martin_add2_level", "value", "n_martin_marker_add2", "value");
    g.connectData("n_martin_exit_cond", "result", "n_martin_marker_exit", "series");
    g.connectData("n_martin_exit_level", "value", "n_martin_marker_exit", "value");
    g.connectEvent("n_martin_base_gate", "eventOut", "n_martin_bar_base");
    g.connectEvent("n_martin_edge_add1", "eventOut", "n_martin_bar_add1");
    g.connectEvent("n_martin_add2_gate", "eventOut", "n_martin_bar_add2");
    g.connectEvent("n_martin_edge_exit", "eventOut", "n_martin_bar_exit");
    // The table hangs directly on the bar event, not behind a condition, so its refresh does not
    // depend on a trade signal.
    g.connectEvent("n_martin_symbol", "eventOut", "n_martin_table");
    g.connectData("n_martin_base_level", "value", "n_martin_table", "value1");
    g.connectData("n_martin_add1_level", "value", "n_martin_table", "value2");
    g.connectData("n_martin_add2_level", "value", "n_martin_table", "value3");
    g.connectData("n_martin_exit_level", "value", "n_martin_table", "value4");

    TemplateSpec spec;
    spec.id = "tpl_demo_martingale";
    spec.documentName = "马丁策略";
    spec.description = "A demo martingale blueprint with cooldown-gated base entries, two wider ATR-spaced add layers, a quicker recovery close, and rich chart visualization for levels, bands, zones, signals, and table output.";
    spec.hasSymbol = true;
    // These texts describe the graph in concrete terms, such as one long lane and two add layers.
    // Update them whenever layers or risk controls are added above.
    spec.unsupportedFeatures = {
        "This martingale blueprint is for chart and node-structure demonstration, not optimized live trading.",
        "It uses only one long lane, two add layers, and no liquidation, funding, kill-switch, max drawdown, or account-level exposure guard.",
        "Real martingale systems can concentrate risk quickly; add hard risk controls before any live use.",
    };
    // Each node id appears in exactly one group: inputs, trading logic or chart output. A new node
    // needs an entry here as well, and a removed node must be taken out.
    spec.groups = {
        {"group_martin_market", "Market Inputs", "#56CCF2",
         {"n_martin_onbar", "n_martin_symbol", "n_martin_ohlcv", "n_martin_position", "n_martin_bb", "n_martin_atr"}},
        {"group_martin_logic", "Martingale Logic", "#F2994A",
         {"n_martin_base_level", "n_martin_add1_level", "n_martin_add2_level", "n_martin_exit_level", "n_martin_base_cond", "n_martin_add1_cond", "n_martin_add2_cond", "n_martin_exit_cond", "n_martin_base_route", "n_martin_base_gate", "n_martin_edge_add1", "n_martin_add2_route", "n_martin_add2_gate", "n_martin_edge_exit", "n_martin_base_plot", "n_martin_add_plot", "n_martin_exit_plot", "n_martin_entry_risk", "n_martin_close_risk", "n_martin_entry_base", "n_martin_entry_add1", "n_martin_entry_add2", "n_martin_close"}},
        {"group_martin_chart", "Chart Layers", "#2F80ED",
         {"n_martin_plot_upper", "n_martin_plot_middle", "n_martin_plot_lower", "n_martin_level_base", "n_martin_level_add1", "n_martin_level_add2", "n_martin_level_exit", "n_martin_hline_avg_entry", "n_martin_recovery_line", "n_martin_recovery_box", "n_martin_bar_base", "n_martin_bar_add1", "n_martin_bar_add2", "n_martin_bar_exit", "n_martin_marker_base", "n_martin_marker_add1", "n_martin_marker_add2", "n_martin_marker_exit", "n_martin_table"}},
    };
    // The builder and spec are complete at this point. Any node, wire or group has to be added
    // before this call, which is also the one place where nowMs is used.
    return finishTemplate(spec, g, nowMs);
}

} // namespace morvi::blueprint_templates
