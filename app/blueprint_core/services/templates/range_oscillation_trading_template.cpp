// Built-in template "tpl_range_oscillation_trading".
#include "blueprint_core/services/templates/template_support.h"

namespace morvi::blueprint_templates {

// Builds the node graph for a two-sided mean-reversion demo that buys near the lower Bollinger
// band, sells short near the upper one, and leaves at the middle band or on invalidation. Each bar
// event goes through the symbol node to four edge triggers, one per entry and exit. Candles and
// position feed the indicators and conditions, and each condition both arms its trigger and guards
// its order. Chart nodes read the same bands, filters and conditions. As with the other template,
// nodes are added, then wired by string id, then grouped in a spec that finishTemplate turns into
// the document.
BlueprintDocument buildRangeOscillationTradingTemplate(qint64 nowMs)
{
    // The builder is local to this call, so each call starts from an empty graph. Ids carry the
    // n_range_ prefix throughout and must match exactly between addNode, the wires and the groups.
    TemplateGraphBuilder g;
    // Entries and exits are evaluated once per 15m bar close. A price that crosses a stop level
    // inside a bar and returns before the close therefore triggers nothing.
    g.addNode("n_range_onbar",
              "Runs the range strategy once on every 15m bar close.",
              80, 300, "event.on_bar_close", R"json({"timeframe": "15m"})json");
    g.addNode("n_range_symbol",
              "Outputs the active runtime symbol from the mount, backtest, or debug window.",
              320, 300, "market.symbol_selector");
    // The "runtime" timeframe is set apart from the fixed 15m trigger. The limit of 260 candles
    // covers the 20 and 14 period indicators as well as the 160-bar reach of the chart levels.
    g.addNode("n_range_ohlcv",
              "Loads recent candles for Bollinger Bands, RSI, ADX, ATR, and chart layers.",
              560, 120, "market.get_ohlcv", R"json({"limit": 260, "timeframe": "runtime"})json");
    // isFlat opens the entry conditions, and the sign of qty selects the exit: positive for the
    // long side, negative for the short side.
    g.addNode("n_range_position",
              "Reads current position so the demo holds only one range lane at a time.",
              560, 420, "market.position_state");
    // The bands supply the entry limits, the exit target and the base of both stop levels.
    // Changing the period therefore shifts trading rules and chart layers together.
    g.addNode("n_range_bb",
              "Bollinger Bands define the active range envelope.",
              820, 80, "indicator.bb", R"json({"period": 20})json");
    g.addNode("n_range_rsi",
              "RSI confirms overbought and oversold range entries.",
              820, 240, "indicator.rsi", R"json({"period": 14})json");
    g.addNode("n_range_adx",
              "ADX filters out strong trend regimes.",
              820, 400, "indicator.adx", R"json({"period": 14})json");
    g.addNode("n_range_atr",
              "ATR creates simple invalidation levels outside the range.",
              820, 560, "indicator.atr", R"json({"period": 14})json");
    // With a lower band of 98 and an ATR of 1, the level is 97.2. It is recomputed on each run
    // from the current band and ATR, so it moves during a trade and is not frozen at the entry
    // price.
    g.addNode("n_range_long_stop",
              "Long invalidation level = lower band - 0.8 ATR.",
              1080, 220, "math.expression", R"json({"expression": "a - b * 0.8", "variableCount": 2, "aliasA": "lower", "aliasB": "atr"})json");
    // This mirrors the long side: an upper band of 102 and an ATR of 1 give 102.8. Adding instead
    // of subtracting keeps the level outside the envelope for a short.
    g.addNode("n_range_short_stop",
              "Short invalidation level = upper band + 0.8 ATR.",
              1080, 420, "math.expression", R"json({"expression": "a + b * 0.8", "variableCount": 2, "aliasA": "upper", "aliasB": "atr"})json");
    g.addNode("n_range_width_bps",
              "Band width in basis points, shown in the chart table.",
              1080, 620, "math.expression", R"json({"expression": "((a - b) / c) * 10000", "variableCount": 3, "aliasA": "upper", "aliasB": "lower", "aliasC": "middle"})json");
    // ADX must be below 60, and the bands must be positive with the upper strictly above the
    // lower. Bands that coincide, as on completely flat prices, fail b > c, which keeps one close
    // from touching both entry limits at once.
    g.addNode("n_range_regime_cond",
              "Range regime: ADX is not too strong and the Bollinger envelope is valid.",
              1340, 80, "bool.expression", R"json({"expression": "a < 60 and b > c and c > 0", "variableCount": 3, "aliasA": "adx", "aliasB": "upper", "aliasC": "lower"})json");
    // With a lower band of 98, a close of 97.9 and an RSI of 40 qualify if the position is flat
    // and the regime holds. At an RSI of 43 the same close is rejected. Both limits are inclusive,
    // so exactly 98 and 42 pass.
    g.addNode("n_range_long_entry_cond",
              "Long mean-reversion entry: flat, range regime, close at the lower band, RSI oversold.",
              1340, 240, "bool.expression", R"json({"expression": "a and b and c <= d and e <= 42", "variableCount": 5, "aliasA": "flat", "aliasB": "range", "aliasC": "close", "aliasD": "lower", "aliasE": "rsi"})json");
    // The RSI limit of 58 mirrors 42 around the neutral 50. Because the regime requires the upper
    // band above the lower one, this condition and the long entry cannot be true on the same bar.
    g.addNode("n_range_short_entry_cond",
              "Short mean-reversion entry: flat, range regime, close at the upper band, RSI overbought.",
              1340, 400, "bool.expression", R"json({"expression": "a and b and c >= d and e >= 58", "variableCount": 5, "aliasA": "flat", "aliasB": "range", "aliasC": "close", "aliasD": "upper", "aliasE": "rsi"})json");
    // The parentheses matter: qty > 0 must hold together with at least one of the four reasons.
    // For a middle band of 100 and a stop of 97.2, a close of 98.5 with RSI 45 and ADX 30 holds
    // the trade, while an RSI of 52 closes it below the target.
    g.addNode("n_range_long_exit_cond",
              "Long exit: return to the middle band, RSI normalizes, ADX spikes, or stop level breaks.",
              1340, 560, "bool.expression", R"json({"expression": "a > 0 and (b >= c or b <= d or e >= 52 or f >= 62)", "variableCount": 6, "aliasA": "qty", "aliasB": "close", "aliasC": "middle", "aliasD": "longStop", "aliasE": "rsi", "aliasF": "adx"})json");
    // The comparisons are reversed for a short: price at or below the middle band is the target,
    // and price at or above the stop is the invalidation. The ADX limit of 62 keeps its direction,
    // since a strong trend counts against either side.
    g.addNode("n_range_short_exit_cond",
              "Short exit: return to the middle band, RSI normalizes, ADX spikes, or stop level breaks.",
              1340, 720, "bool.expression", R"json({"expression": "a < 0 and (b <= c or b >= d or e <= 48 or f >= 62)", "variableCount": 6, "aliasA": "qty", "aliasB": "close", "aliasC": "middle", "aliasD": "shortStop", "aliasE": "rsi", "aliasF": "adx"})json");
    // The entry condition contains the flat check, so a fill turns it false and rearms this
    // trigger. After the exit, a close still at the lower band with a low RSI can make it true
    // again and start a new trade.
    g.addNode("n_range_edge_long_entry",
              "Triggers only when the long range-entry condition first turns true.",
              1600, 240, "logic.edge_trigger");
    g.addNode("n_range_edge_short_entry",
              "Triggers only when the short range-entry condition first turns true.",
              1600, 400, "logic.edge_trigger");
    // While the exit condition stays true, only its first bar produces an event. Closing the
    // position brings qty to zero, which makes the condition false and prepares the trigger for
    // the next trade.
    g.addNode("n_range_edge_long_exit",
              "Triggers only when the long exit condition first turns true.",
              1600, 560, "logic.edge_trigger");
    g.addNode("n_range_edge_short_exit",
              "Triggers only when the short exit condition first turns true.",
              1600, 720, "logic.edge_trigger");
    // The plot nodes hold only marker styling and have no inputs here. Each side has its own entry
    // arrow, whereas both closing orders share the circle style defined below.
    g.addNode("n_range_long_entry_plot",
              "Order marker style used after a long range entry fill.",
              1840, 80, "chart.entry_plot", R"json({"shape": "arrow_right_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 74})json");
    g.addNode("n_range_short_entry_plot",
              "Order marker style used after a short range entry fill.",
              1840, 240, "chart.entry_plot", R"json({"shape": "arrow_left_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 74})json");
    g.addNode("n_range_exit_plot",
              "Order marker style used after a range exit fill.",
              1840, 620, "chart.exit_plot", R"json({"shape": "circle_sharp", "size": 11.0, "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 74})json");
    // Both entries use this node, so raising minQty tightens long and short orders together. The
    // exits have a separate node, which allows a different minimum for closing.
    g.addNode("n_range_entry_risk",
              "Minimum order validation for both range entry paths.",
              2080, 80, "risk.order_validation", R"json({"minQty": 1e-7})json");
    g.addNode("n_range_close_risk",
              "Minimum order validation for both range exit paths.",
              2080, 760, "risk.order_validation", R"json({"minQty": 1e-7})json");
    // Long and short use different entryId values, "Range Long" and "Range Short". Each closing
    // node repeats the id of its own side, so a renamed entry must be renamed in its close as
    // well.
    g.addNode("n_range_long_entry",
              "Opens a small long when price fades into the lower range band.",
              2080, 240, "strategy.entry", R"json({"enabled": true, "entryId": "Range Long", "direction": "long", "orderType": "market", "qtyMode": "fixed", "qty": 200.0, "limitOffsetPct": 0.0, "comment": "Range Long"})json");
    // The size matches the long side at a fixed 200, so neither direction is favoured. It does not
    // scale with ATR or with the distance to the stop.
    g.addNode("n_range_short_entry",
              "Opens a small short when price fades into the upper range band.",
              2080, 400, "strategy.entry", R"json({"enabled": true, "entryId": "Range Short", "direction": "short", "orderType": "market", "qtyMode": "fixed", "qty": 200.0, "limitOffsetPct": 0.0, "comment": "Range Short"})json");
    // One market order with mode "all" serves every exit reason. Reaching the target, breaking the
    // stop, a normal RSI or a high ADX all lead to the same full close, with no partial exits.
    g.addNode("n_range_close_long",
              "Closes the long position when mean reversion or invalidation occurs.",
              2080, 560, "strategy.close", R"json({"enabled": true, "entryId": "Range Long", "orderType": "market", "qtyMode": "all", "qty": 100.0, "limitOffsetPct": 0.0, "comment": "Range Exit"})json");
    g.addNode("n_range_close_short",
              "Closes the short position when mean reversion or invalidation occurs.",
              2080, 700, "strategy.close", R"json({"enabled": true, "entryId": "Range Short", "orderType": "market", "qtyMode": "all", "qty": 100.0, "limitOffsetPct": 0.0, "comment": "Range Exit"})json");
    // This plot is more than a drawn line: its plotRef is one of the two edges of the band fill.
    // Removing it, or the lower band plot, would leave the fill without a boundary.
    g.addNode("n_range_plot_upper",
              "Plots the upper Bollinger range band.",
              1080, 920, "chart.plots", R"json({"style": "line", "color": "#FFEF4444", "lineWidth": 1.2, "trackPrice": false, "pane": "main", "layer": "overlay", "zIndex": 28})json");
    g.addNode("n_range_plot_middle",
              "Plots the Bollinger middle mean-reversion target.",
              1080, 1060, "chart.plots", R"json({"style": "line", "color": "#FF94A3B8", "lineWidth": 1.0, "trackPrice": false, "pane": "main", "layer": "overlay", "zIndex": 27})json");
    g.addNode("n_range_plot_lower",
              "Plots the lower Bollinger range band.",
              1080, 1200, "chart.plots", R"json({"style": "line", "color": "#FF22C55E", "lineWidth": 1.2, "trackPrice": false, "pane": "main", "layer": "overlay", "zIndex": 28})json");
    // RSI and ADX share the pane "indicator:0" and differ in histBase, 50 for RSI and 0 for ADX.
    // Both have to be made visible to compare them in that pane.
    g.addNode("n_range_plot_rsi",
              "Optional RSI line for an indicator pane; hidden by default so the main candle pane keeps full height.",
              1080, 1360, "chart.plots", R"json({"style": "line", "color": "#FFF59E0B", "lineWidth": 1.1, "histBase": 50.0, "pane": "indicator:0", "visible": false, "layer": "overlay", "zIndex": 24})json");
    g.addNode("n_range_plot_adx",
              "Optional ADX line for the same indicator pane as RSI; hidden by default to avoid compressing candles.",
              1080, 1500, "chart.plots", R"json({"style": "line", "color": "#FF38BDF8", "lineWidth": 1.1, "histBase": 0.0, "pane": "indicator:0", "visible": false, "layer": "overlay", "zIndex": 24})json");
    // The fill sits in the underlay at zIndex 18, below the band lines at 27 and 28, so the lines
    // stay readable on top of the tint.
    g.addNode("n_range_fill_band",
              "Fills the active range envelope between the upper and lower bands.",
              1340, 960, "chart.fill", R"json({"color": "#1438BDF8", "showLast": 0, "fillGaps": true, "pane": "main", "layer": "underlay", "zIndex": 18})json");
    // This has the lowest zIndex in the graph, 1, and its own "background" layer. It needs both an
    // event and two price values, wired further down.
    g.addNode("n_range_background",
              "Adds a subtle background region to emphasize sideways range mode.",
              1340, 1120, "chart.background", R"json({"color": "#0A38BDF8", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "background", "zIndex": 1})json");
    // The three band levels extend 160 bars back and repeat the band values as labelled guides.
    // The middle one is dotted and one zIndex lower, which sets the exit target apart from the two
    // entry limits.
    g.addNode("n_range_level_upper",
              "Upper fade level.",
              1340, 1280, "chart.levels", R"json({"color": "#FFEF4444", "lineWidth": 1.0, "strokeStyle": "dashed", "label": "Fade High", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 34})json");
    g.addNode("n_range_level_middle",
              "Mean-reversion target level.",
              1340, 1420, "chart.levels", R"json({"color": "#FFCBD5E1", "lineWidth": 1.0, "strokeStyle": "dotted", "label": "Mean", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 33})json");
    g.addNode("n_range_level_lower",
              "Lower fade level.",
              1340, 1560, "chart.levels", R"json({"color": "#FF22C55E", "lineWidth": 1.0, "strokeStyle": "dashed", "label": "Fade Low", "rangeMode": "bars", "startBarsAgo": 160, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 34})json");
    // The stop guides reach back 120 bars, not 160, and are drawn thinner than the band levels.
    // These lines only display the computed values; the stop test itself is in the exit
    // conditions.
    g.addNode("n_range_level_long_stop",
              "Long invalidation guide line.",
              1600, 980, "chart.levels", R"json({"color": "#FFFB7185", "lineWidth": 0.9, "strokeStyle": "dotted", "label": "Long Stop", "rangeMode": "bars", "startBarsAgo": 120, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 31})json");
    g.addNode("n_range_level_short_stop",
              "Short invalidation guide line.",
              1600, 1120, "chart.levels", R"json({"color": "#FFF97316", "lineWidth": 0.9, "strokeStyle": "dotted", "label": "Short Stop", "rangeMode": "bars", "startBarsAgo": 120, "endBarsAgo": 0, "pane": "main", "layer": "overlay", "zIndex": 31})json");
    // The box covers the latest 96 bars between the current lower and upper band. Both edges are
    // single current values, so it shows today's envelope as a rectangle while the plots trace the
    // bands through time.
    g.addNode("n_range_zone_box",
              "Shows the current range zone as a translucent box.",
              1600, 1280, "chart.box", R"json({"fillColor": "#0F38BDF8", "borderColor": "#6638BDF8", "textColor": "#FFFFFFFF", "borderWidth": 1.0, "strokeStyle": "dashed", "leftBarsAgo": 96, "rightBarsAgo": 0, "pane": "main", "layer": "underlay", "zIndex": 16})json");
    // The markers use an absolute location, so each needs a price value besides its signal. The
    // offsets of 18 and -18 push the long and short markers in opposite directions.
    g.addNode("n_range_long_marker",
              "Raw long range signal marker.",
              1600, 1440, "chart.plotchar", R"json({"title": "Range Long Signal", "location": "absolute", "color": "#FF22C55E", "yOffset": 18.0, "pane": "main", "layer": "annotation", "zIndex": 58})json");
    g.addNode("n_range_short_marker",
              "Raw short range signal marker.",
              1600, 1580, "chart.plotchar", R"json({"title": "Range Short Signal", "location": "absolute", "color": "#FFEF4444", "yOffset": -18.0, "pane": "main", "layer": "annotation", "zIndex": 58})json");
    g.addNode("n_range_exit_marker",
              "Raw range exit signal marker.",
              1600, 1720, "chart.plotchar", R"json({"title": "Range Exit Signal", "location": "absolute", "color": "#FF38BDF8", "yOffset": 0.0, "pane": "main", "layer": "annotation", "zIndex": 59})json");
    // The shapes read the same condition and the same band price as the plotchar markers. A larger
    // zIndex, 62 against 58, places them above those markers when both fall on one bar.
    g.addNode("n_range_long_shape",
              "A larger visual hint for lower-band fade setups.",
              1840, 1000, "chart.shapes", R"json({"shape": "vertical_align_bottom_sharp", "title": "Fade Low", "location": "absolute", "color": "#FF22C55E", "size": 12.0, "textColor": "#FFFFFFFF", "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 62})json");
    g.addNode("n_range_short_shape",
              "A larger visual hint for upper-band fade setups.",
              1840, 1160, "chart.shapes", R"json({"shape": "vertical_align_top_sharp", "title": "Fade High", "location": "absolute", "color": "#FFEF4444", "size": 12.0, "textColor": "#FFFFFFFF", "textSize": 11.0, "pane": "main", "layer": "annotation", "zIndex": 62})json");
    // The colours are triggered by events, while the markers and shapes read condition values. A
    // bar is therefore coloured on the first bar of a setup, even if the condition stays true on
    // the next.
    g.addNode("n_range_long_bar_color",
              "Colors the signal bar when the long fade setup triggers.",
              1840, 1320, "chart.bar_color", R"json({"colorMode": "single", "bodyColor": "#FF16A34A", "wickColor": "#FF16A34A", "borderColor": "#FF16A34A", "pane": "main", "zIndex": 45})json");
    g.addNode("n_range_short_bar_color",
              "Colors the signal bar when the short fade setup triggers.",
              1840, 1460, "chart.bar_color", R"json({"colorMode": "single", "bodyColor": "#FFDC2626", "wickColor": "#FFDC2626", "borderColor": "#FFDC2626", "pane": "main", "zIndex": 46})json");
    g.addNode("n_range_mean_text",
              "Optional mean target label; hidden by default because chart.text marks every bar.",
              1840, 1600, "chart.text", R"json({"color": "#FFE2E8F0", "textFallback": "Mean", "size": 11.0, "barsAgo": 0, "pane": "main", "visible": false, "layer": "annotation", "zIndex": 54})json");
    // The five labels are tied to value1 to value5 by number. Inserting a row in the middle means
    // renumbering the labels and the wires at the end of the graph together.
    g.addNode("n_range_table",
              "Shows range boundaries and filters in the chart corner.",
              1840, 1740, "chart.tables", R"json({"title": "Range", "placement": "topRight", "itemCount": 5, "columnCount": 1, "labelPosition": "left", "labelAlign": "start", "valueAlign": "end", "backgroundColor": "#D91F2937", "borderColor": "#FF475569", "textColor": "#FFFFFFFF", "label1": "Lower", "label2": "Middle", "label3": "Upper", "label4": "RSI", "label5": "ADX", "pane": "chart", "zIndex": 74})json");
    // The bar event has a single receiver, and the symbol node passes it on. Indicators, levels
    // and conditions have data wires only, so the event path stays short: bar, symbol, trigger,
    // order.
    g.connectEvent("n_range_onbar", "out", "n_range_symbol");
    g.connectData("n_range_symbol", "symbol", "n_range_ohlcv", "symbol");
    g.connectData("n_range_symbol", "symbol", "n_range_position", "symbol");
    g.connectData("n_range_ohlcv", "series", "n_range_bb", "series");
    // RSI takes the close output on its "series" pin, while the Bollinger node takes the full
    // series output on the pin of the same name. Keep this difference in mind when copying wires
    // between indicators.
    g.connectData("n_range_ohlcv", "close", "n_range_rsi", "series");
    g.connectData("n_range_ohlcv", "series", "n_range_adx", "series");
    // ADX and ATR measure range as well as closes, so high, low and close are wired separately
    // beside the series.
    g.connectData("n_range_ohlcv", "high", "n_range_adx", "high");
    g.connectData("n_range_ohlcv", "low", "n_range_adx", "low");
    g.connectData("n_range_ohlcv", "close", "n_range_adx", "close");
    g.connectData("n_range_ohlcv", "series", "n_range_atr", "series");
    g.connectData("n_range_ohlcv", "high", "n_range_atr", "high");
    g.connectData("n_range_ohlcv", "low", "n_range_atr", "low");
    g.connectData("n_range_ohlcv", "close", "n_range_atr", "close");
    // Each stop takes its own side's band as input a and the shared ATR as input b. Crossing the
    // bands here would give a long stop of 101.2 from an upper band of 102, above the long entry
    // limit of 98.
    g.connectData("n_range_bb", "lower", "n_range_long_stop", "a");
    g.connectData("n_range_atr", "value", "n_range_long_stop", "b");
    g.connectData("n_range_bb", "upper", "n_range_short_stop", "a");
    g.connectData("n_range_atr", "value", "n_range_short_stop", "b");
    g.connectData("n_range_bb", "upper", "n_range_width_bps", "a");
    g.connectData("n_range_bb", "lower", "n_range_width_bps", "b");
    g.connectData("n_range_bb", "middle", "n_range_width_bps", "c");
    // The regime result is one signal feeding both entry conditions, so the ADX and envelope tests
    // are maintained in a single place. The exits do not read it and carry their own ADX limit.
    g.connectData("n_range_adx", "value", "n_range_regime_cond", "a");
    g.connectData("n_range_bb", "upper", "n_range_regime_cond", "b");
    g.connectData("n_range_bb", "lower", "n_range_regime_cond", "c");
    // The wire order for a to e must match the expression: flat, regime, close, band, RSI. The
    // short side uses the same order and swaps only the band on input d.
    g.connectData("n_range_position", "isFlat", "n_range_long_entry_cond", "a");
    g.connectData("n_range_regime_cond", "result", "n_range_long_entry_cond", "b");
    g.connectData("n_range_ohlcv", "close", "n_range_long_entry_cond", "c");
    g.connectData("n_range_bb", "lower", "n_range_long_entry_cond", "d");
    g.connectData("n_range_rsi", "value", "n_range_long_entry_cond", "e");
    g.connectData("n_range_position", "isFlat", "n_range_short_entry_cond", "a");
    g.connectData("n_range_regime_cond", "result", "n_range_short_entry_cond", "b");
    g.connectData("n_range_ohlcv", "close", "n_range_short_entry_cond", "c");
    g.connectData("n_range_bb", "upper", "n_range_short_entry_cond", "d");
    g.connectData("n_range_rsi", "value", "n_range_short_entry_cond", "e");
    // ADX reaches the exits with a limit of 62, while entries stop at 60. The gap of two points
    // prevents a trade opened just under 60 from meeting the ADX exit at that same reading.
    g.connectData("n_range_position", "qty", "n_range_long_exit_cond", "a");
    g.connectData("n_range_ohlcv", "close", "n_range_long_exit_cond", "b");
    g.connectData("n_range_bb", "middle", "n_range_long_exit_cond", "c");
    g.connectData("n_range_long_stop", "value", "n_range_long_exit_cond", "d");
    g.connectData("n_range_rsi", "value", "n_range_long_exit_cond", "e");
    g.connectData("n_range_adx", "value", "n_range_long_exit_cond", "f");
    g.connectData("n_range_position", "qty", "n_range_short_exit_cond", "a");
    g.connectData("n_range_ohlcv", "close", "n_range_short_exit_cond", "b");
    g.connectData("n_range_bb", "middle", "n_range_short_exit_cond", "c");
    g.connectData("n_range_short_stop", "value", "n_range_short_exit_cond", "d");
    g.connectData("n_range_rsi", "value", "n_range_short_exit_cond", "e");
    g.connectData("n_range_adx", "value", "n_range_short_exit_cond", "f");
    // All four triggers receive the event on every bar, including bars where nothing qualifies.
    // They need this to notice when a condition has gone false and a later true value counts as
    // new.
    g.connectEvent("n_range_symbol", "eventOut", "n_range_edge_long_entry");
    g.connectEvent("n_range_symbol", "eventOut", "n_range_edge_short_entry");
    g.connectEvent("n_range_symbol", "eventOut", "n_range_edge_long_exit");
    g.connectEvent("n_range_symbol", "eventOut", "n_range_edge_short_exit");
    g.connectData("n_range_long_entry_cond", "result", "n_range_edge_long_entry", "condition");
    g.connectData("n_range_short_entry_cond", "result", "n_range_edge_short_entry", "condition");
    g.connectData("n_range_long_exit_cond", "result", "n_range_edge_long_exit", "condition");
    g.connectData("n_range_short_exit_cond", "result", "n_range_edge_short_exit", "condition");
    g.connectEvent("n_range_edge_long_entry", "eventOut", "n_range_long_entry");
    g.connectEvent("n_range_edge_short_entry", "eventOut", "n_range_short_entry");
    g.connectEvent("n_range_edge_long_exit", "eventOut", "n_range_close_long");
    g.connectEvent("n_range_edge_short_exit", "eventOut", "n_range_close_short");
    // Each order checks on its "when" pin the same condition that armed its trigger, so the event
    // supplies the moment and the condition supplies the permission. A change to one condition
    // covers both.
    g.connectData("n_range_long_entry_cond", "result", "n_range_long_entry", "when");
    g.connectData("n_range_short_entry_cond", "result", "n_range_short_entry", "when");
    g.connectData("n_range_long_exit_cond", "result", "n_range_close_long", "when");
    g.connectData("n_range_short_exit_cond", "result", "n_range_close_short", "when");
    g.connectData("n_range_symbol", "symbol", "n_range_long_entry", "symbol");
    g.connectData("n_range_symbol", "symbol", "n_range_short_entry", "symbol");
    g.connectData("n_range_symbol", "symbol", "n_range_close_long", "symbol");
    g.connectData("n_range_symbol", "symbol", "n_range_close_short", "symbol");
    // Validation is wired by purpose, not by direction: one node for the two entries, the other
    // for the two closes.
    g.connectData("n_range_entry_risk", "intent", "n_range_long_entry", "riskInputs");
    g.connectData("n_range_entry_risk", "intent", "n_range_short_entry", "riskInputs");
    g.connectData("n_range_close_risk", "intent", "n_range_close_long", "riskInputs");
    g.connectData("n_range_close_risk", "intent", "n_range_close_short", "riskInputs");
    g.connectData("n_range_long_entry_plot", "plotRef", "n_range_long_entry", "plot");
    g.connectData("n_range_short_entry_plot", "plotRef", "n_range_short_entry", "plot");
    g.connectData("n_range_exit_plot", "plotRef", "n_range_close_long", "plot");
    g.connectData("n_range_exit_plot", "plotRef", "n_range_close_short", "plot");
    g.connectData("n_range_bb", "upper", "n_range_plot_upper", "value");
    g.connectData("n_range_bb", "middle", "n_range_plot_middle", "value");
    g.connectData("n_range_bb", "lower", "n_range_plot_lower", "value");
    g.connectData("n_range_rsi", "value", "n_range_plot_rsi", "value");
    g.connectData("n_range_adx", "value", "n_range_plot_adx", "value");
    // The fill takes plot references and not price values, which is why these wires start at the
    // plot nodes and not at the Bollinger node.
    g.connectData("n_range_plot_upper", "plotRef", "n_range_fill_band", "plot1");
    g.connectData("n_range_plot_lower", "plotRef", "n_range_fill_band", "plot2");
    g.connectEvent("n_range_symbol", "eventOut", "n_range_background");
    // The lower band is the start and the upper band the end, so the background covers the same
    // price span as the zone box.
    g.connectData("n_range_bb", "lower", "n_range_background", "startValue");
    g.connectData("n_range_bb", "upper", "n_range_background", "endValue");
    g.connectData("n_range_bb", "upper", "n_range_level_upper", "value");
    g.connectData("n_range_bb", "middle", "n_range_level_middle", "value");
    g.connectData("n_range_bb", "lower", "n_range_level_lower", "value");
    g.connectData("n_range_long_stop", "value", "n_range_level_long_stop", "value");
    g.connectData("n_range_short_stop", "value", "n_range_level_short_stop", "value");
    g.connectData("n_range_bb", "upper", "n_range_zone_box", "top");
    g.connectData("n_range_bb", "lower", "n_range_zone_box", "bottom");
    // The signal comes from the entry condition before the edge trigger, and the price from the
    // band that was touched. The marker therefore sits relative to the band and not to the close.
    g.connectData("n_range_long_entry_cond", "result", "n_range_long_marker", "series");
    g.connectData("n_range_bb", "lower", "n_range_long_marker", "value");
    g.connectData("n_range_short_entry_cond", "result", "n_range_short_marker", "series");
    g.connectData("n_range_bb", "upper", "n_range_short_marker", "value");
    g.connectData("n_range_long_exit_cond", "result", "n_range_exit_marker", "series");
    g.connectData("n_range_bb", "middle", "n_range_exit_marker", "value");
    g.connectData("n_range_long_entry_cond", "result", "n_range_long_shape", "series");
    g.connectData("n_range_bb", "lower", "n_range_long_shape", "value");
    g.connectData("n_range_short_entry_cond", "result", "n_range_short_shape", "series");
    g.connectData("n_range_bb", "upper", "n_range_short_shape", "value");
    g.connectEvent("n_range_edge_long_entry", "eventOut", "n_range_long_bar_color");
    g.connectEvent("n_range_edge_short_entry", "eventOut", "n_range_short_bar_color");
    g.connectData("n_range_bb", "middle", "n_range_mean_text", "value");
    // The event comes straight from the symbol node, so the table does not wait for a trade
    // signal. Its values follow in label order: lower, middle, upper, RSI, ADX.
    g.connectEvent("n_range_symbol", "eventOut", "n_range_table");
    g.connectData("n_range_bb", "lower", "n_range_table", "value1");
    g.connectData("n_range_bb", "middle", "n_range_table", "value2");
    g.connectData("n_range_bb", "upper", "n_range_table", "value3");
    g.connectData("n_range_rsi", "value", "n_range_table", "value4");
    g.connectData("n_range_adx", "value", "n_range_table", "value5");

    TemplateSpec spec;
    spec.id = "tpl_range_oscillation_trading";
    spec.documentName = "震荡策略";
    spec.description = "A demo range-trading blueprint using Bollinger Bands, RSI, and ADX for mean-reversion entries, middle-band exits, invalidation levels, and rich chart visualization.";
    spec.hasSymbol = true;
    // The notes name what the graph leaves out, such as staged exits and exchange-native stops. If
    // one of these is added above, its mention here becomes false and has to go.
    spec.unsupportedFeatures = {
        "This range blueprint is for chart and node-structure demonstration, not optimized live trading.",
        "It uses simple Bollinger/RSI/ADX filters and does not include volatility regime switching, staged exits, exchange-native stops, or portfolio exposure guards.",
        "Mean-reversion systems can fail during trend expansion; add hard risk controls before any live use.",
    };
    // The three groups together list each node once. Order nodes and their marker styles belong to
    // the logic group, although the styles are chart types, because they are wired to the orders.
    spec.groups = {
        {"group_range_market", "Market Inputs", "#56CCF2",
         {"n_range_onbar", "n_range_symbol", "n_range_ohlcv", "n_range_position", "n_range_bb", "n_range_rsi", "n_range_adx", "n_range_atr"}},
        {"group_range_logic", "Range Logic", "#F2994A",
         {"n_range_long_stop", "n_range_short_stop", "n_range_width_bps", "n_range_regime_cond", "n_range_long_entry_cond", "n_range_short_entry_cond", "n_range_long_exit_cond", "n_range_short_exit_cond", "n_range_edge_long_entry", "n_range_edge_short_entry", "n_range_edge_long_exit", "n_range_edge_short_exit", "n_range_long_entry_plot", "n_range_short_entry_plot", "n_range_exit_plot", "n_range_entry_risk", "n_range_close_risk", "n_range_long_entry", "n_range_short_entry", "n_range_close_long", "n_range_close_short"}},
        {"group_range_chart", "Chart Layers", "#2F80ED",
         {"n_range_plot_upper", "n_range_plot_middle", "n_range_plot_lower", "n_range_plot_rsi", "n_range_plot_adx", "n_range_fill_band", "n_range_background", "n_range_level_upper", "n_range_level_middle", "n_range_level_lower", "n_range_level_long_stop", "n_range_level_short_stop", "n_range_zone_box", "n_range_long_marker", "n_range_short_marker", "n_range_exit_marker", "n_range_long_shape", "n_range_short_shape", "n_range_long_bar_color", "n_range_short_bar_color", "n_range_mean_text", "n_range_table"}},
    };
    // nowMs is passed through untouched and is not read anywhere else in this function, so the
    // graph itself is the same for every value.
    return finishTemplate(spec, g, nowMs);
}

} // namespace morvi::blueprint_templates
