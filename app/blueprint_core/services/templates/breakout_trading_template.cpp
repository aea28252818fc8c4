// Built-in template "tpl_breakout_trading".
#include "blueprint_core/services/templates/template_support.h"

namespace morvi::blueprint_templates {

// Builds the same graph on every call; nowMs goes only to finishTemplate, for the document's id
// and time. Nodes come first, then connections, then the description. The id strings tie the three
// parts together, so renaming a node means changing its connections and its group entry as well.
BlueprintDocument buildBreakoutTradingTemplate(qint64 nowMs)
{
    TemplateGraphBuilder g;
    // The timeframe equals the "15m" interval that finishTemplate writes into the metadata, so the
    // two should be changed together.
    g.addNode("n_break_onbar",
              "Runs the breakout strategy once on every 15m bar close.",
              80, 300, "event.on_bar_close", R"json({"timeframe": "15m"})json");
    g.addNode("n_break_symbol",
              "Outputs the active runtime symbol from the mount, backtest, or debug window.",
              320, 300, "market.symbol_selector");
    // The limit of 260 candles covers the longest indicator period, 55, and the longest chart
    // range below, 160 bars. "runtime" is one of the words that resolveOhlcvTimeframe replaces
    // with its base timeframe.
    g.addNode("n_break_ohlcv",
              "Loads recent candles for Donchian Channel, EMA, ATR, ADX, and chart layers.",
              560, 120, "market.get_ohlcv", R"json({"limit": 260, "timeframe": "runtime"})json");
    // Three of its outputs steer the strategy: isFlat permits entries, the sign of qty selects the
    // exit side, and entryPrice anchors the stops and targets.
    g.addNode("n_break_position",
              "Reads the current position so the demo holds only one breakout lane.",
              560, 420, "market.position_state");
    // The period of 20 sets both edges of the channel, which serve as entry levels, as part of the
    // trend filter and as the source of most chart layers.
    g.addNode("n_break_donchian",
              "Donchian Channel defines the breakout boundary.",
              820, 80, "indicator.donchian", R"json({"period": 20})json");
    g.addNode("n_break_ema",
              "EMA55 acts as a simple directional filter.",
              820, 240, "indicator.ema", R"json({"period": 55})json");
    g.addNode("n_break_atr",
              "ATR builds the stop and target levels after a breakout entry.",
              820, 400, "indicator.atr", R"json({"period": 14})json");
    g.addNode("n_break_adx",
              "ADX filters for trend expansion.",
              820, 560, "indicator.adx", R"json({"period": 14})json");
    // With an entry at 100 and an ATR of 2 the stop is 100 - 3.6 = 96.4. The ATR comes straight
    // from its node and is not held from the entry bar, so the level moves as the ATR changes.
    g.addNode("n_break_long_stop",
              "Long stop = average entry - 1.8 ATR.",
              1080, 180, "math.expression", R"json({"expression": "a - b * 1.8", "variableCount": 2, "aliasA": "entryPrice", "aliasB": "atr"})json");
    // The same entry at 100 with an ATR of 2 gives 105.2. The distance is 2.6 ATR against 1.8 for
    // the stop, so the target lies about 1.44 times as far away.
    g.addNode("n_break_long_target",
              "Long target = average entry + 2.6 ATR.",
              1080, 320, "math.expression", R"json({"expression": "a + b * 2.6", "variableCount": 2, "aliasA": "entryPrice", "aliasB": "atr"})json");
    // Mirrors the long stop above the entry: 100 + 3.6 = 103.6.
    g.addNode("n_break_short_stop",
              "Short stop = average entry + 1.8 ATR.",
              1080, 460, "math.expression", R"json({"expression": "a + b * 1.8", "variableCount": 2, "aliasA": "entryPrice", "aliasB": "atr"})json");
    // Mirrors the long target below the entry: 100 - 5.2 = 94.8.
    g.addNode("n_break_short_target",
              "Short target = average entry - 2.6 ATR.",
              1080, 600, "math.expression", R"json({"expression": "a - b * 2.6", "variableCount": 2, "aliasA": "entryPrice", "aliasB": "atr"})json");
    // With upper 105, lower 95 and middle 100 the result is 10 / 100 * 10000 = 1000. It feeds only
    // the table, so changing it does not affect any order.
    g.addNode("n_break_channel_width_bps",
              "Channel width in basis points for table output.",
              1080, 760, "math.expression", R"json({"expression": "((a - b) / c) * 10000", "variableCount": 3, "aliasA": "upper", "aliasB": "lower", "aliasC": "middle"})json");
    // Needs an ADX of at least 12 and a channel with upper above lower and lower above zero. An
    // ADX of 11.9 blocks both entry sides, and so does a flat channel whose edges are equal.
    g.addNode("n_break_trend_filter",
              "Trend expansion filter: ADX is positive and the channel is valid.",
              1340, 80, "bool.expression", R"json({"expression": "a >= 12 and b > c and c > 0", "variableCount": 3, "aliasA": "adx", "aliasB": "upper", "aliasC": "lower"})json");
    // Touching the upper edge is enough, but the close must be strictly above the EMA. With upper
    // 105 and EMA 100, a close of 105 passes when the position is flat and the trend filter holds.
    g.addNode("n_break_long_entry_cond",
              "Long breakout entry: flat, trend filter, close breaks the upper channel, and price is above EMA.",
              1340, 240, "bool.expression", R"json({"expression": "a and b and c >= d and c > e", "variableCount": 5, "aliasA": "flat", "aliasB": "trend", "aliasC": "close", "aliasD": "upper", "aliasE": "ema"})json");
    // The comparisons are turned round: the close must be at or under the lower edge and strictly
    // under the EMA. With lower 95 and EMA 100, a close of 95 passes.
    g.addNode("n_break_short_entry_cond",
              "Short breakout entry: flat, trend filter, close breaks the lower channel, and price is below EMA.",
              1340, 400, "bool.expression", R"json({"expression": "a and b and c <= d and c < e", "variableCount": 5, "aliasA": "flat", "aliasB": "trend", "aliasC": "close", "aliasD": "lower", "aliasE": "ema"})json");
    // The quantity test guards the whole bracket, so nothing fires without a long position. With
    // target 105.2, stop 96.4 and EMA 100, a close of 99 already exits through the EMA test,
    // before the stop is reached.
    g.addNode("n_break_long_exit_cond",
              "Long exit: ATR target, ATR stop, or close back below EMA.",
              1340, 560, "bool.expression", R"json({"expression": "a > 0 and (b >= c or b <= d or b < e)", "variableCount": 5, "aliasA": "qty", "aliasB": "close", "aliasC": "target", "aliasD": "stop", "aliasE": "ema"})json");
    // Relies on a short position having a negative quantity. With target 94.8, stop 103.6 and EMA
    // 100, a close of 94 exits at the target and one of 101 exits through the EMA test.
    g.addNode("n_break_short_exit_cond",
              "Short exit: ATR target, ATR stop, or close back above EMA.",
              1340, 720, "bool.expression", R"json({"expression": "a < 0 and (b <= c or b >= d or b > e)", "variableCount": 5, "aliasA": "qty", "aliasB": "close", "aliasC": "target", "aliasD": "stop", "aliasE": "ema"})json");
    // Each of the four conditions has its own trigger, so a change in one of them is followed
    // apart from the others.
    g.addNode("n_break_edge_long_entry",
              "Triggers only when the long breakout condition first turns true.",
              1600, 240, "logic.edge_trigger");
    g.addNode("n_break_edge_short_entry",
              "Triggers only when the short breakout condition first turns true.",
              1600, 400, "logic.edge_trigger");
    g.addNode("n_break_edge_long_exit",
              "Triggers only when the long exit condition first turns true.",
              1600, 560, "logic.edge_trigger");
    g.addNode("n_break_edge_short_exit",
              "Triggers only when the short exit condition first turns true.",
              1600, 720, "logic.edge_trigger");
    // This node places no marker of its own accord: its plotRef goes into the "plot" port of the
    // long entry order.
    g.addNode("n_break_long_entry_plot",
              "Order marker style used after a long breakout fill.",
              1840, 80, "chart.entry_plot", R"json({"shape": "north_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 74})json");
    g.addNode("n_break_short_entry_plot",
              "Order marker style used after a short breakout fill.",
              1840, 240, "chart.entry_plot", R"json({"shape": "south_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 74})json");
    // One style serves both close orders, so a change here alters the long and the short exit
    // markers together.
    g.addNode("n_break_exit_plot",
              "Order marker style used after a breakout exit fill.",
              1840, 620, "chart.exit_plot", R"json({"shape": "circle_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 74})json");
    // Shared by both entry orders through their "riskInputs" port, so the minimum quantity of 1e-7
    // is set once for the two sides.
    g.addNode("n_break_entry_risk",
              "Minimum order validation for both breakout entry paths.",
              2080, 80, "risk.order_validation", R"json({"minQty": 1e-7})json");
    // A separate node from the entry check, so the limit for exits can be changed without touching
    // entries.
    g.addNode("n_break_close_risk",
              "Minimum order validation for both breakout exit paths.",
              2080, 760, "risk.order_validation", R"json({"minQty": 1e-7})json");
    // The entryId text is repeated in the node that closes the long side, and the two have to stay
    // identical. The quantity is a fixed 200.
    g.addNode("n_break_long_entry",
              "Opens a small long position after an upper-channel breakout.",
              2080, 240, "strategy.entry", R"json({"enabled": true, "entryId": "Breakout Long", "direction": "long", "orderType": "market", "qtyMode": "fixed", "qty": 200.0, "limitOffsetPct": 0.0, "comment": "Breakout Long"})json");
    // Differs from the long entry in direction and entryId; the quantity of 200 is written in both
    // nodes and has to be changed in both to keep the sides equal.
    g.addNode("n_break_short_entry",
              "Opens a small short position after a lower-channel breakout.",
              2080, 400, "strategy.entry", R"json({"enabled": true, "entryId": "Breakout Short", "direction": "short", "orderType": "market", "qtyMode": "fixed", "qty": 200.0, "limitOffsetPct": 0.0, "comment": "Breakout Short"})json");
    // Uses quantity mode "all" where the entries use "fixed", and carries the entryId of the long
    // entry.
    g.addNode("n_break_close_long",
              "Closes the long breakout lane on target, stop, or EMA failure.",
              2080, 560, "strategy.close", R"json({"enabled": true, "entryId": "Breakout Long", "orderType": "market", "qtyMode": "all", "qty": 100.0, "limitOffsetPct": 0.0, "comment": "Breakout Exit"})json");
    // Carries the entryId of the short entry, so each close node names one side only.
    g.addNode("n_break_close_short",
              "Closes the short breakout lane on target, stop, or EMA failure.",
              2080, 700, "strategy.close", R"json({"enabled": true, "entryId": "Breakout Short", "orderType": "market", "qtyMode": "all", "qty": 100.0, "limitOffsetPct": 0.0, "comment": "Breakout Exit"})json");
    // Besides drawing the line, this node hands its plotRef to the channel fill, so removing it
    // would take away one edge of the fill.
    g.addNode("n_break_plot_upper",
              "Plots the Donchian upper breakout boundary.",
              1080, 940, "chart.plots", R"json({"style": "line", "color": "#FFEF4444", "lineWidth": 1.2, "trackPrice": false, "pane": "main", "layer": "overlay", "zIndex": 28})json");
    // Drawn one step under the edges, at zIndex 27 against 28, and not used by the fill.
    g.addNode("n_break_plot_middle",
              "Plots the Donchian middle reference.",
              1080, 1080, "chart.plots", R"json({"style": "line", "color": "#FF94A3B8", "lineWidth": 1.0, "trackPrice": false, "pane": "main", "layer": "overlay", "zIndex": 27})json");
    g.addNode("n_break_plot_lower",
              "Plots the Donchian lower breakout boundary.",
              1080, 1220, "chart.plots", R"json({"style": "line", "color": "#FF22C55E", "lineWidth": 1.2, "trackPrice": false, "pane": "main", "layer": "overlay", "zIndex": 28})json");
    g.addNode("n_break_plot_ema",
              "Plots EMA55 as the directional filter.",
              1080, 1360, "chart.plots", R"json({"style": "line", "color": "#FFF59E0B", "lineWidth": 1.3, "trackPrice": false, "pane": "main", "layer": "overlay", "zIndex": 29})json");
    // Hidden by its "visible" parameter alone; its value stays connected below, so no new
    // connection is needed to show it.
    g.addNode("n_break_plot_adx",
              "Optional ADX line for the first indicator pane; hidden by default so the main candle pane keeps full height.",
              1080, 1520, "chart.plots", R"json({"style": "line", "color": "#FF38BDF8", "lineWidth": 1.1, "histBase": 0.0, "pane": "indicator:0", "layer": "overlay", "zIndex": 24, "visible": false})json");
    // Uses a pane of its own, "indicator:1", so that it does not share a scale with the ADX line
    // in "indicator:0".
    g.addNode("n_break_plot_atr",
              "Optional ATR line for the second indicator pane; hidden by default so the main candle pane keeps full height.",
              1080, 1660, "chart.plots", R"json({"style": "line", "color": "#FFA78BFA", "lineWidth": 1.1, "histBase": 0.0, "pane": "indicator:1", "layer": "overlay", "zIndex": 24, "visible": false})json");
    // Takes its two edges from the upper and lower plot nodes and not from the Donchian node. At
    // zIndex 18 on the underlay layer it has a lower index than the lines it joins.
    g.addNode("n_break_fill_channel",
              "Fills the breakout channel between Donchian upper and lower bands.",
              1340, 980, "chart.fill", R"json({"color": "#1238BDF8", "showLast": 0, "fillGaps": true, "pane": "main", "layer": "underlay", "zIndex": 18})json");
    // Spans 160 bars and has the lowest zIndex of the chart nodes, 1.
    g.addNode("n_break_background",
              "Highlights the recent breakout evaluation window.",
              1340, 1140, "chart.background", R"json({"color": "#0A38BDF8", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "background", "zIndex": 1})json");
    // Uses the same colour as the upper Donchian plot, so the dashed guide and the line read as
    // one level.
    g.addNode("n_break_level_upper",
              "Upper breakout guide line.",
              1340, 1300, "chart.levels", R"json({"color": "#FFEF4444", "lineWidth": 1.0, "strokeStyle": "dashed", "label": "Break High", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 34})json");
    g.addNode("n_break_level_lower",
              "Lower breakout guide line.",
              1340, 1440, "chart.levels", R"json({"color": "#FF22C55E", "lineWidth": 1.0, "strokeStyle": "dashed", "label": "Break Low", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 34})json");
    // The stop and target guides cover 120 bars, against 160 for the channel guides, and are
    // dotted so that the two kinds can be told apart.
    g.addNode("n_break_level_long_stop",
              "Long ATR stop guide line.",
              1340, 1580, "chart.levels", R"json({"color": "#FFFB7185", "lineWidth": 0.9, "strokeStyle": "dotted", "label": "Long Stop", "rangeMode": "bars", "startBarsAgo": 120, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 31})json");
    g.addNode("n_break_level_long_target",
              "Long ATR target guide line.",
              1340, 1720, "chart.levels", R"json({"color": "#FF22C55E", "lineWidth": 0.9, "strokeStyle": "dotted", "label": "Long Target", "rangeMode": "bars", "startBarsAgo": 120, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 32})json");
    g.addNode("n_break_level_short_stop",
              "Short ATR stop guide line.",
              1600, 980, "chart.levels", R"json({"color": "#FFF97316", "lineWidth": 0.9, "strokeStyle": "dotted", "label": "Short Stop", "rangeMode": "bars", "startBarsAgo": 120, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 31})json");
    g.addNode("n_break_level_short_target",
              "Short ATR target guide line.",
              1600, 1120, "chart.levels", R"json({"color": "#FF38BDF8", "lineWidth": 0.9, "strokeStyle": "dotted", "label": "Short Target", "rangeMode": "bars", "startBarsAgo": 120, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 32})json");
    // Covers 96 bars, and its top and bottom come from the current channel edges.
    g.addNode("n_break_channel_box",
              "Shows the current breakout channel as a translucent box.",
              1600, 1280, "chart.box", R"json({"fillColor": "#0F38BDF8", "borderColor": "#6638BDF8", "textColor": "#FFFFFFFF", "borderWidth": 1.0, "strokeStyle": "dashed", "leftBarsAgo": 96, "rightBarsAgo": 0, "pane": "main", "layer": "underlay", "zIndex": 16})json");
    // The offset of 20 here and -20 on the short marker move the two markers away from their
    // channel edges in opposite directions.
    g.addNode("n_break_long_marker",
              "Raw upper-channel breakout marker.",
              1600, 1440, "chart.plotchar", R"json({"title": "Long Breakout", "location": "absolute", "color": "#FF22C55E", "yOffset": 20.0, "pane": "main", "layer": "annotation", "zIndex": 58})json");
    g.addNode("n_break_short_marker",
              "Raw lower-channel breakout marker.",
              1600, 1580, "chart.plotchar", R"json({"title": "Short Breakout", "location": "absolute", "color": "#FFEF4444", "yOffset": -20.0, "pane": "main", "layer": "annotation", "zIndex": 58})json");
    g.addNode("n_break_exit_marker",
              "Raw breakout exit marker.",
              1600, 1720, "chart.plotchar", R"json({"title": "Breakout Exit", "location": "absolute", "color": "#FF38BDF8", "yOffset": 0.0, "pane": "main", "layer": "annotation", "zIndex": 59})json");
    // Reads the same condition and the same price as the long marker; only the look, the size and
    // the higher zIndex differ.
    g.addNode("n_break_long_shape",
              "Larger upper-breakout visual marker.",
              1840, 1000, "chart.shapes", R"json({"shape": "upload_sharp", "title": "Break High", "location": "absolute", "color": "#FF22C55E", "size": 12.0, "textColor": "#FFFFFFFF", "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 62})json");
    g.addNode("n_break_short_shape",
              "Larger lower-breakout visual marker.",
              1840, 1160, "chart.shapes", R"json({"shape": "download_sharp", "title": "Break Low", "location": "absolute", "color": "#FFEF4444", "size": 12.0, "textColor": "#FFFFFFFF", "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 62})json");
    // Unlike the markers, the bar colours are started by an event from the edge trigger, so they
    // follow the first bar of a signal and not every bar on which the condition holds.
    g.addNode("n_break_long_bar_color",
              "Colors the breakout bar for long entries.",
              1840, 1320, "chart.bar_color", R"json({"colorMode": "single", "bodyColor": "#FF16A34A", "wickColor": "#FF16A34A", "borderColor": "#FF16A34A", "pane": "main", "zIndex": 45})json");
    g.addNode("n_break_short_bar_color",
              "Colors the breakout bar for short entries.",
              1840, 1460, "chart.bar_color", R"json({"colorMode": "single", "bodyColor": "#FFDC2626", "wickColor": "#FFDC2626", "borderColor": "#FFDC2626", "pane": "main", "zIndex": 46})json");
    g.addNode("n_break_level_text",
              "Optional channel reference label; disconnected by default to avoid repeated Channel text on every bar.",
              1840, 1600, "chart.text", R"json({"color": "#FFE2E8F0", "textFallback": "Channel", "size": 11.0, "barsAgo": 0, "pane": "main", "layer": "annotation", "zIndex": 54, "visible": false})json");
    // The labels and the connected values are paired by number: label4 "ADX" belongs to value4. A
    // new row needs a label, a value connection and a higher itemCount.
    g.addNode("n_break_table",
              "Shows breakout channel and filter values in the chart corner.",
              1840, 1740, "chart.tables", R"json({"title": "Breakout", "placement": "topRight", "itemCount": 5, "columnCount": 1, "labelPosition": "left", "labelAlign": "start", "valueAlign": "end", "backgroundColor": "#D91F2937", "borderColor": "#FF475569", "textColor": "#FFFFFFFF", "label1": "Upper", "label2": "Middle", "label3": "Lower", "label4": "ADX", "label5": "Width", "pane": "chart", "zIndex": 74})json");
    // Events run from the bar close to the symbol node and fan out from there to the triggers, the
    // background and the table. Candles, indicators and expressions have no event connection; they
    // are joined by data connections only.
    g.connectEvent("n_break_onbar", "out", "n_break_symbol");
    g.connectData("n_break_symbol", "symbol", "n_break_ohlcv", "symbol");
    g.connectData("n_break_symbol", "symbol", "n_break_position", "symbol");
    // The channel and the EMA receive closes only, so a wick beyond earlier closes does not reach
    // either of them. ATR and ADX below also get highs and lows.
    g.connectData("n_break_ohlcv", "close", "n_break_donchian", "series");
    g.connectData("n_break_ohlcv", "close", "n_break_ema", "series");
    g.connectData("n_break_ohlcv", "series", "n_break_atr", "series");
    g.connectData("n_break_ohlcv", "high", "n_break_atr", "high");
    g.connectData("n_break_ohlcv", "low", "n_break_atr", "low");
    g.connectData("n_break_ohlcv", "close", "n_break_atr", "close");
    g.connectData("n_break_ohlcv", "series", "n_break_adx", "series");
    g.connectData("n_break_ohlcv", "high", "n_break_adx", "high");
    g.connectData("n_break_ohlcv", "low", "n_break_adx", "low");
    g.connectData("n_break_ohlcv", "close", "n_break_adx", "close");
    // The four level expressions share this pattern, the entry price on port "a" and the ATR on
    // port "b". Swapping the two would turn 100 - 2 * 1.8 into 2 - 100 * 1.8.
    g.connectData("n_break_position", "entryPrice", "n_break_long_stop", "a");
    g.connectData("n_break_atr", "value", "n_break_long_stop", "b");
    g.connectData("n_break_position", "entryPrice", "n_break_long_target", "a");
    g.connectData("n_break_atr", "value", "n_break_long_target", "b");
    g.connectData("n_break_position", "entryPrice", "n_break_short_stop", "a");
    g.connectData("n_break_atr", "value", "n_break_short_stop", "b");
    g.connectData("n_break_position", "entryPrice", "n_break_short_target", "a");
    g.connectData("n_break_atr", "value", "n_break_short_target", "b");
    // The ports follow the aliases of the expression: a is upper, b is lower and c, the divisor,
    // is middle.
    g.connectData("n_break_donchian", "upper", "n_break_channel_width_bps", "a");
    g.connectData("n_break_donchian", "lower", "n_break_channel_width_bps", "b");
    g.connectData("n_break_donchian", "middle", "n_break_channel_width_bps", "c");
    g.connectData("n_break_adx", "value", "n_break_trend_filter", "a");
    g.connectData("n_break_donchian", "upper", "n_break_trend_filter", "b");
    g.connectData("n_break_donchian", "lower", "n_break_trend_filter", "c");
    // The letters of the expression are the port names, so the order a to e here must match flat,
    // trend, close, upper and EMA.
    g.connectData("n_break_position", "isFlat", "n_break_long_entry_cond", "a");
    g.connectData("n_break_trend_filter", "result", "n_break_long_entry_cond", "b");
    g.connectData("n_break_ohlcv", "close", "n_break_long_entry_cond", "c");
    g.connectData("n_break_donchian", "upper", "n_break_long_entry_cond", "d");
    g.connectData("n_break_ema", "value", "n_break_long_entry_cond", "e");
    g.connectData("n_break_position", "isFlat", "n_break_short_entry_cond", "a");
    g.connectData("n_break_trend_filter", "result", "n_break_short_entry_cond", "b");
    g.connectData("n_break_ohlcv", "close", "n_break_short_entry_cond", "c");
    // The one input that differs from the long entry: port "d" gets the lower edge instead of the
    // upper.
    g.connectData("n_break_donchian", "lower", "n_break_short_entry_cond", "d");
    g.connectData("n_break_ema", "value", "n_break_short_entry_cond", "e");
    g.connectData("n_break_position", "qty", "n_break_long_exit_cond", "a");
    g.connectData("n_break_ohlcv", "close", "n_break_long_exit_cond", "b");
    // Target goes to "c" and stop to "d". Exchanged, the long exit would be true for nearly every
    // price between the two levels.
    g.connectData("n_break_long_target", "value", "n_break_long_exit_cond", "c");
    g.connectData("n_break_long_stop", "value", "n_break_long_exit_cond", "d");
    g.connectData("n_break_ema", "value", "n_break_long_exit_cond", "e");
    g.connectData("n_break_position", "qty", "n_break_short_exit_cond", "a");
    g.connectData("n_break_ohlcv", "close", "n_break_short_exit_cond", "b");
    g.connectData("n_break_short_target", "value", "n_break_short_exit_cond", "c");
    g.connectData("n_break_short_stop", "value", "n_break_short_exit_cond", "d");
    g.connectData("n_break_ema", "value", "n_break_short_exit_cond", "e");
    // The triggers need both an event and a condition: the event from the symbol node says when to
    // look, the data connection below says what to look at.
    g.connectEvent("n_break_symbol", "eventOut", "n_break_edge_long_entry");
    g.connectEvent("n_break_symbol", "eventOut", "n_break_edge_short_entry");
    g.connectEvent("n_break_symbol", "eventOut", "n_break_edge_long_exit");
    g.connectEvent("n_break_symbol", "eventOut", "n_break_edge_short_exit");
    g.connectData("n_break_long_entry_cond", "result", "n_break_edge_long_entry", "condition");
    g.connectData("n_break_short_entry_cond", "result", "n_break_edge_short_entry", "condition");
    g.connectData("n_break_long_exit_cond", "result", "n_break_edge_long_exit", "condition");
    g.connectData("n_break_short_exit_cond", "result", "n_break_edge_short_exit", "condition");
    // Each order is reached only through its own trigger, which keeps a condition that stays true
    // from sending an order on every bar.
    g.connectEvent("n_break_edge_long_entry", "eventOut", "n_break_long_entry");
    g.connectEvent("n_break_edge_short_entry", "eventOut", "n_break_short_entry");
    g.connectEvent("n_break_edge_long_exit", "eventOut", "n_break_close_long");
    g.connectEvent("n_break_edge_short_exit", "eventOut", "n_break_close_short");
    // The condition is also given to the order itself, so it acts as a second gate next to the
    // trigger. Both connections must come from the same condition node.
    g.connectData("n_break_long_entry_cond", "result", "n_break_long_entry", "when");
    g.connectData("n_break_short_entry_cond", "result", "n_break_short_entry", "when");
    g.connectData("n_break_long_exit_cond", "result", "n_break_close_long", "when");
    g.connectData("n_break_short_exit_cond", "result", "n_break_close_short", "when");
    g.connectData("n_break_symbol", "symbol", "n_break_long_entry", "symbol");
    g.connectData("n_break_symbol", "symbol", "n_break_short_entry", "symbol");
    g.connectData("n_break_symbol", "symbol", "n_break_close_long", "symbol");
    g.connectData("n_break_symbol", "symbol", "n_break_close_short", "symbol");
    // The entry orders share one risk node and the close orders the other.
    g.connectData("n_break_entry_risk", "intent", "n_break_long_entry", "riskInputs");
    g.connectData("n_break_entry_risk", "intent", "n_break_short_entry", "riskInputs");
    g.connectData("n_break_close_risk", "intent", "n_break_close_long", "riskInputs");
    g.connectData("n_break_close_risk", "intent", "n_break_close_short", "riskInputs");
    g.connectData("n_break_long_entry_plot", "plotRef", "n_break_long_entry", "plot");
    g.connectData("n_break_short_entry_plot", "plotRef", "n_break_short_entry", "plot");
    g.connectData("n_break_exit_plot", "plotRef", "n_break_close_long", "plot");
    g.connectData("n_break_exit_plot", "plotRef", "n_break_close_short", "plot");
    g.connectData("n_break_donchian", "upper", "n_break_plot_upper", "value");
    g.connectData("n_break_donchian", "middle", "n_break_plot_middle", "value");
    g.connectData("n_break_donchian", "lower", "n_break_plot_lower", "value");
    g.connectData("n_break_ema", "value", "n_break_plot_ema", "value");
    g.connectData("n_break_adx", "value", "n_break_plot_adx", "value");
    g.connectData("n_break_atr", "value", "n_break_plot_atr", "value");
    // The fill refers to the plots by plotRef, so these connections depend on the plot nodes and
    // not on the prices.
    g.connectData("n_break_plot_upper", "plotRef", "n_break_fill_channel", "plot1");
    g.connectData("n_break_plot_lower", "plotRef", "n_break_fill_channel", "plot2");
    g.connectEvent("n_break_symbol", "eventOut", "n_break_background");
    // The two channel edges bound the background in price, while its parameters bound it in bars.
    g.connectData("n_break_donchian", "lower", "n_break_background", "startValue");
    g.connectData("n_break_donchian", "upper", "n_break_background", "endValue");
    g.connectData("n_break_donchian", "upper", "n_break_level_upper", "value");
    g.connectData("n_break_donchian", "lower", "n_break_level_lower", "value");
    g.connectData("n_break_long_stop", "value", "n_break_level_long_stop", "value");
    g.connectData("n_break_long_target", "value", "n_break_level_long_target", "value");
    g.connectData("n_break_short_stop", "value", "n_break_level_short_stop", "value");
    g.connectData("n_break_short_target", "value", "n_break_level_short_target", "value");
    g.connectData("n_break_donchian", "upper", "n_break_channel_box", "top");
    g.connectData("n_break_donchian", "lower", "n_break_channel_box", "bottom");
    // The markers take the raw condition and not the trigger output. An entry condition includes
    // the flat test, so it turns false once a position is open.
    g.connectData("n_break_long_entry_cond", "result", "n_break_long_marker", "series");
    g.connectData("n_break_donchian", "upper", "n_break_long_marker", "value");
    g.connectData("n_break_short_entry_cond", "result", "n_break_short_marker", "series");
    g.connectData("n_break_donchian", "lower", "n_break_short_marker", "value");
    g.connectData("n_break_long_exit_cond", "result", "n_break_exit_marker", "series");
    // An exit has no channel edge of its own, so its marker is placed at the middle line.
    g.connectData("n_break_donchian", "middle", "n_break_exit_marker", "value");
    g.connectData("n_break_long_entry_cond", "result", "n_break_long_shape", "series");
    g.connectData("n_break_donchian", "upper", "n_break_long_shape", "value");
    g.connectData("n_break_short_entry_cond", "result", "n_break_short_shape", "series");
    g.connectData("n_break_donchian", "lower", "n_break_short_shape", "value");
    g.connectEvent("n_break_edge_long_entry", "eventOut", "n_break_long_bar_color");
    g.connectEvent("n_break_edge_short_entry", "eventOut", "n_break_short_bar_color");
    g.connectEvent("n_break_symbol", "eventOut", "n_break_table");
    // The numbers must follow the labels of the table node: Upper, Middle, Lower, ADX and Width.
    g.connectData("n_break_donchian", "upper", "n_break_table", "value1");
    g.connectData("n_break_donchian", "middle", "n_break_table", "value2");
    g.connectData("n_break_donchian", "lower", "n_break_table", "value3");
    g.connectData("n_break_adx", "value", "n_break_table", "value4");
    g.connectData("n_break_channel_width_bps", "value", "n_break_table", "value5");

    TemplateSpec spec;
    // Must equal the id in the table of built-ins. finishTemplate passes it to defaultMetadata for
    // the version and derives the source name "built_in_breakout_trading" from it.
    spec.id = "tpl_breakout_trading";
    // Read as UTF-8 by finishTemplate, so the source must be stored in that encoding. Unlike the
    // name in the template list, it is not looked up by language.
    spec.documentName = "突破策略";
    spec.description = "A demo breakout blueprint using Donchian Channel, EMA55, ATR, and ADX for channel-break entries, ATR stop/target exits, and rich chart visualization.";
    // Makes finishTemplate write the "symbol" entry. No parameters are set on this spec, so the
    // custom parameter lists stay out of the metadata.
    spec.hasSymbol = true;
    spec.unsupportedFeatures = {
        "This breakout blueprint is for chart and node-structure demonstration, not optimized live trading.",
        "It uses a simple Donchian/EMA/ADX filter and does not include false-breakout handling, partial exits, trailing stops, or portfolio exposure guards.",
        "Breakout systems can underperform in sideways markets; add regime and risk controls before any live use.",
    };
    // Every node belongs to exactly one of the three groups, including the unconnected label node.
    // A new node has to be listed here as well, or it lies outside the groups on the canvas.
    spec.groups = {
        {"group_break_market", "Market Inputs", "#56CCF2",
         {"n_break_onbar", "n_break_symbol", "n_break_ohlcv", "n_break_position", "n_break_donchian", "n_break_ema", "n_break_atr", "n_break_adx"}},
        {"group_break_logic", "Breakout Logic", "#F2994A",
         {"n_break_long_stop", "n_break_long_target", "n_break_short_stop", "n_break_short_target", "n_break_channel_width_bps", "n_break_trend_filter", "n_break_long_entry_cond", "n_break_short_entry_cond", "n_break_long_exit_cond", "n_break_short_exit_cond", "n_break_edge_long_entry", "n_break_edge_short_entry", "n_break_edge_long_exit", "n_break_edge_short_exit", "n_break_long_entry_plot", "n_break_short_entry_plot", "n_break_exit_plot", "n_break_entry_risk", "n_break_close_risk", "n_break_long_entry", "n_break_short_entry", "n_break_close_long", "n_break_close_short"}},
        {"group_break_chart", "Chart Layers", "#2F80ED",
         {"n_break_plot_upper", "n_break_plot_middle", "n_break_plot_lower", "n_break_plot_ema", "n_break_plot_adx", "n_break_plot_atr", "n_break_fill_channel", "n_break_background", "n_break_level_upper", "n_break_level_lower", "n_break_level_long_stop", "n_break_level_long_target", "n_break_level_short_stop", "n_break_level_short_target", "n_break_channel_box", "n_break_long_marker", "n_break_short_marker", "n_break_exit_marker", "n_break_long_shape", "n_break_short_shape", "n_break_long_bar_color", "n_break_short_bar_color", "n_break_level_text", "n_break_table"}},
    };
    // The spec and the graph are joined only here, so all nodes and connections must be added
    // before this call.
    return finishTemplate(spec, g, nowMs);
}

} // namespace morvi::blueprint_templates
