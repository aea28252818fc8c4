// The node types of the catalogue, by run of the catalogue order.
#include "blueprint_core/services/node_catalog_tables.h"

#include "blueprint_core/models/json_text.h"
#include "common/i18n/translation.h"

namespace morvi::blueprint_tables {

namespace {

using Cat = BlueprintNodeCatalog;
using C = BlueprintNodeCategory;
using F = BlueprintFlowKind;
using V = BlueprintValueType;
using P = BlueprintParamType;
using Ports = std::vector<BlueprintPortSchema>;
using Params = std::vector<BlueprintParamSchema>;

// Flags for the last argument of node(), one bit each, so that the many types that are neither
// kind can leave that argument out. A further flag would need the value 4, since 3 already means
// both of these together.
constexpr int kEventSource = 1;
// Passed by the entries of appendRiskTypes. Those entries all give an orderIntent output, which
// the riskInputs ports of the function and order types take in.
constexpr int kRiskNode = 2;

// Gets the text of a key in the language that is current at the moment of the call and returns it
// as a plain string. The schema keeps that string and not the key, so nothing built here follows a
// later language change; the types have to be appended again to a new list. This is a free
// function, not the tr of QObject.
QString tr(const char* key) { return lookUpText(QString::fromUtf8(key)); }

// Builds one input or output of a node type. Direction is not part of the port: it follows from
// which of the two lists given to node() the port is put in. The multi argument is set here by the
// riskInputs ports, the color output of chart.color and the shape input of chart.plotchar, and
// left at false elsewhere in this table.
BlueprintPortSchema port(const char* key, QString label, F flow, V type, bool multi = false)
{
    // The braces fill the port by position, so the order here has to stay that of
    // BlueprintPortSchema. The key goes through fromLatin1, which turns each byte into one
    // character: keys must stay plain ASCII, as a UTF-8 letter of two bytes would become two wrong
    // characters. The label was taken by value, so moving it hands the string over without another
    // copy.
    return {QString::fromLatin1(key), std::move(label), flow, type, multi};
}

// Builds one setting of a node type. The bounds are Json so that nullptr can stand for no bound:
// text, select and bool parameters pass nullptr twice, and some numbers have a lower bound alone.
// The options list holds the choices of a select and is {} for the other types. Nothing here
// checks that the default lies within the bounds, so keep that true by hand when you edit an
// entry.
BlueprintParamSchema param(const char* key, QString label, P type, Json def, QString description, Json min, Json max,
                           QStringList options)
{
    // Filled by position, like a port. Label and description are both QString, and def, min and
    // max are all Json, so two of them swapped would still compile and show only as wrong text or
    // a wrong range.
    return {QString::fromLatin1(key), std::move(label), type, std::move(def), std::move(description), std::move(min),
            std::move(max), std::move(options)};
}

// Puts two parameter lists together, head first, and so fixes the order of the result. It is
// needed because a braced list cannot take in a ready-made vector: the expression types write
// their own parameters out and get the alias parameters as a vector from the catalogue.
Params join(Params head, Params tail)
{
    // The loop variable is a non-const reference so that std::move really moves; with const auto&
    // it would silently copy each entry. The entries of tail are left moved-from, which does no
    // harm because tail is this function's own copy. An empty tail gives head back as it was.
    for (auto& p : tail)
        head.push_back(std::move(p));
    // Returning a by-value parameter moves it, so the joined list is not copied here.
    return head;
}

// The marker icon names with an empty entry in front, for a select in which no icon at all is a
// valid choice. chart.shapes uses it; chart.entry_plot and chart.exit_plot use the plain list and
// so do not offer an empty choice.
QStringList markerOptionsWithEmpty()
{
    // The left side is a new temporary list, so the shared list behind markerIconNames, which is
    // returned by const reference, is not changed by the addition.
    return QStringList{QString()} + Cat::markerIconNames();
}

// Puts one node type together. Inputs and outputs have the same type and stand next to each other,
// so swapping them compiles and turns the node round; the order is inputs, outputs, params in each
// entry below. The id is the key by which schemaById finds a type, so it has to be unique in the
// catalogue and must not be translated. The name may be fixed or translated, as the caller
// chooses.
BlueprintNodeSchema node(const char* id, QString name, C category, QString description, Ports inputs, Ports outputs,
                         Params params, int flags = 0)
{
    // Set member by member instead of by position, so a member of the schema that is not assigned
    // here keeps its own default.
    BlueprintNodeSchema s;
    s.id = QString::fromLatin1(id);
    s.name = std::move(name);
    s.category = category;
    s.description = std::move(description);
    s.inputs = std::move(inputs);
    s.outputs = std::move(outputs);
    s.params = std::move(params);
    // The flags are told apart by masking. With flags = 2, 2 & 1 gives 0 and 2 & 2 gives 2, so the
    // node is a risk node and not an event source. With the default 0 both tests give 0.
    s.isEventSource = flags & kEventSource;
    s.isRiskNode = flags & kRiskNode;
    return s;
}

} // namespace

// Appends the ten types that start a flow. Each passes kEventSource and has no event input; the
// inputs that some have are data ports, labelled as filters, switches or overrides. Like the other
// append functions it only pushes to the back and never looks at what the list already holds: the
// order of the calls is the order of the catalogue, and a second call would add the same ids
// again.
void appendEventTypes(SchemaList& out)
{
    // A name given as a literal, like this one, is the same in each language, while the
    // description and the labels come from tr. An event port carries no value, which is why its
    // value type is voidType; that holds for each event port written out in this table, and any
    // payload has a data port of its own.
    out.push_back(node("event.on_start", QStringLiteral("OnStart"), C::event, tr("node_event_on_start_desc"),
        {},
        {port("out", tr("node_trigger_label"), F::event, V::voidType)},
        {}, kEventSource));
    // The only source here that has a switch but no other setting. Its enabled port takes any
    // type, unlike the port of the same key on event.on_timer, which is a bool.
    out.push_back(node("event.on_stop", QStringLiteral("OnStop"), C::event, tr("node_event_on_stop_desc"),
        {port("enabled", tr("node_enabled_label"), F::data, V::any)},
        {port("out", tr("node_trigger_label"), F::event, V::voidType)},
        {}, kEventSource));
    // The key timeframe is used twice, for the input and for the parameter. This works because
    // ports and parameters are separate lists, so a key must be unique within its list and not
    // across the node. The choices include 1s and leave out the "runtime" entry that the market
    // types offer.
    out.push_back(node("event.on_bar", QStringLiteral("OnBar"), C::event, tr("node_event_on_bar_desc"),
        {port("timeframe", tr("node_timeframe_filter_label"), F::data, V::any)},
        {port("out", tr("node_trigger_label"), F::event, V::voidType)},
        {param("timeframe", tr("node_timeframe_label"), P::select, jsonText(QStringLiteral("1m")), QString(), nullptr, nullptr, {"1s", "1m", "5m", "15m", "1h"})}, kEventSource));
    // Has the same ports and parameter as event.on_bar; id, name and description are what tells
    // them apart. The list of timeframes is written out in each of the three bar events, so a new
    // timeframe has to be added in all three.
    out.push_back(node("event.on_bar_open", QStringLiteral("OnBarOpen"), C::event, tr("node_event_on_bar_open_desc"),
        {port("timeframe", tr("node_timeframe_filter_label"), F::data, V::any)},
        {port("out", tr("node_trigger_label"), F::event, V::voidType)},
        {param("timeframe", tr("node_timeframe_label"), P::select, jsonText(QStringLiteral("1m")), QString(), nullptr, nullptr, {"1s", "1m", "5m", "15m", "1h"})}, kEventSource));
    // The third copy of the bar event shape. Keep its default and its choices equal to those of
    // the two entries above, or the bar events will offer different timeframes.
    out.push_back(node("event.on_bar_close", QStringLiteral("OnBarClose"), C::event, tr("node_event_on_bar_close_desc"),
        {port("timeframe", tr("node_timeframe_filter_label"), F::data, V::any)},
        {port("out", tr("node_trigger_label"), F::event, V::voidType)},
        {param("timeframe", tr("node_timeframe_label"), P::select, jsonText(QStringLiteral("1m")), QString(), nullptr, nullptr, {"1s", "1m", "5m", "15m", "1h"})}, kEventSource));
    // Has nothing to filter by: no inputs and no parameters. A flow that should run less often
    // than the event has to be thinned out further down, for example by logic.gate or
    // logic.once_per_bar.
    out.push_back(node("event.on_tick", QStringLiteral("OnTick"), C::event, tr("node_event_on_tick_desc"),
        {},
        {port("out", tr("node_trigger_label"), F::event, V::voidType)},
        {}, kEventSource));
    // The interval can come from the parameter or from a port of the same key, which is labelled
    // as an override. The range of 1 to 86400 seconds, up to one day, is attached to the
    // parameter; a port has no range, so this schema puts no limit on a value that comes in by
    // wire. The default is one minute.
    out.push_back(node("event.on_timer", QStringLiteral("OnTimer"), C::event, tr("node_event_on_timer_desc"),
        {
            port("enabled", tr("node_enabled_label"), F::data, V::boolType),
            port("intervalSec", tr("node_interval_override_sec_label"), F::data, V::integer)},
        {port("out", tr("node_trigger_label"), F::event, V::voidType)},
        {param("intervalSec", tr("node_interval_sec_label"), P::integer, Json(60), QString(), 1, 86400, {})}, kEventSource));
    // The trigger of the three update events has the key "event", not "out" as in the sources that
    // have the trigger alone. The order travels beside it on a data port, so a node that needs
    // both has to be wired to both.
    out.push_back(node("event.on_order_update", QStringLiteral("OnOrderUpdate"), C::event, tr("node_event_on_order_update_desc"),
        {
            port("symbol", tr("node_symbol_filter_label"), F::data, V::any),
            port("side", tr("node_side_filter_label"), F::data, V::any),
            port("status", tr("node_status_filter_label"), F::data, V::any)},
        {
            port("event", tr("node_trigger_label"), F::event, V::voidType),
            port("order", tr("node_receipt_label"), F::data, V::orderUpdate)},
        {}, kEventSource));
    // Same ports and value types as event.on_order_update, including orderUpdate for the payload.
    // The payload differs only in its label here, so a node that takes the one can take the other
    // as far as types go.
    out.push_back(node("event.on_trade_transaction", QStringLiteral("OnTradeTransaction"), C::event, tr("node_event_on_trade_transaction_desc"),
        {
            port("symbol", tr("node_symbol_filter_label"), F::data, V::any),
            port("side", tr("node_side_filter_label"), F::data, V::any),
            port("status", tr("node_status_filter_label"), F::data, V::any)},
        {
            port("event", tr("node_trigger_label"), F::event, V::voidType),
            port("order", tr("node_transaction_label"), F::data, V::orderUpdate)},
        {}, kEventSource));
    // Has a filter for symbol and side but, unlike the two order events, none for status. The
    // payload has the value type position, the same as the position output of
    // market.account_snapshot, so both can feed the same kind of input.
    out.push_back(node("event.on_position_update", QStringLiteral("OnPositionUpdate"), C::event, tr("node_event_on_position_update_desc"),
        {
            port("symbol", tr("node_symbol_filter_label"), F::data, V::any),
            port("side", tr("node_side_filter_label"), F::data, V::any)},
        {
            port("event", tr("node_trigger_label"), F::event, V::voidType),
            port("position", tr("node_position_label"), F::data, V::position)},
        {}, kEventSource));
}

// Appends the eight sources of market and account data. Symbol Selector and the account snapshot
// stand in the event flow and pass the event on; the other six have data ports alone and cannot be
// triggered by a wire. indicator.volume has the market category too, but it is appended by
// appendVolumeType because of its place in the order.
void appendMarketTypes(SchemaList& out)
{
    // Passes the event through and gives the symbol beside it. The symbol output has the type that
    // the symbol inputs of the price nodes below take, which makes this node the usual start of a
    // data chain. The symbol itself is no parameter of the node.
    out.push_back(node("market.symbol_selector", QStringLiteral("Symbol Selector"), C::market, tr("node_market_symbol_selector_desc"),
        {port("eventIn", tr("node_event_input_label"), F::event, V::voidType)},
        {
            port("eventOut", tr("node_event_output_label"), F::event, V::voidType),
            port("symbol", tr("node_symbol_label"), F::data, V::symbol)},
        {}));
    // The source for the indicator types. "series" is labelled as the close series and stands
    // beside "close", so an indicator with a single series input can be fed from it. The price
    // outputs are ohlcvSeries, while volume and time are seriesNumber; the volume inputs of
    // indicator.volume and indicator.bar_quality have that same type. At least 20 and at most 2000
    // bars can be asked for, 200 by default.
    out.push_back(node("market.get_ohlcv", QStringLiteral("Get OHLCV"), C::market, tr("node_market_get_ohlcv_desc"),
        {port("symbol", tr("node_symbol_label"), F::data, V::symbol)},
        {
            port("series", tr("node_ohlcv_series_close_label"), F::data, V::ohlcvSeries),
            port("open", tr("node_open_series_label"), F::data, V::ohlcvSeries),
            port("high", tr("node_high_series_label"), F::data, V::ohlcvSeries),
            port("low", tr("node_low_series_label"), F::data, V::ohlcvSeries),
            port("close", tr("node_close_series_label"), F::data, V::ohlcvSeries),
            port("hlc3", tr("node_hlc3_series_label"), F::data, V::ohlcvSeries),
            port("ohlc4", tr("node_ohlc4_series_label"), F::data, V::ohlcvSeries),
            port("volume", tr("node_volume_series_label"), F::data, V::seriesNumber),
            port("time", tr("node_time_series_label"), F::data, V::seriesNumber)},
        {
            param("limit", tr("node_kline_count_label"), P::integer, Json(200), QString(), 20, 2000, {}),
            param("timeframe", tr("node_timeframe_label"), P::select, jsonText(QStringLiteral("runtime")), QString(), nullptr, nullptr, {"runtime", "1m", "5m", "15m", "1h"})}));
    // Gives the figures and the judgement on them in one node. The four priceXOiY outputs cover
    // the two directions of price paired with the two of open interest, and the two minimum
    // changes, 0.15 and 0.1 by default, have a range of 0 to 100. The timeframes start at 5m, with
    // no 1m as market.get_ohlcv has. Use "ready" before relying on the other outputs, as its label
    // and type set it apart from the results.
    out.push_back(node("market.open_interest", tr("node_open_interest_name"), C::market, tr("node_open_interest_desc"),
        {port("symbol", tr("node_symbol_label"), F::data, V::symbol)},
        {
            port("openInterest", tr("node_open_interest_current_label"), F::data, V::number),
            port("series", tr("node_open_interest_series_label"), F::data, V::seriesNumber),
            port("change", tr("node_open_interest_change_label"), F::data, V::number),
            port("changePercent", tr("node_open_interest_change_percent_label"), F::data, V::number),
            port("priceChangePercent", tr("node_open_interest_price_change_percent_label"), F::data, V::number),
            port("oiIncreasing", tr("node_open_interest_increasing_label"), F::data, V::boolType),
            port("oiDecreasing", tr("node_open_interest_decreasing_label"), F::data, V::boolType),
            port("priceUpOiUp", tr("node_open_interest_price_up_oi_up_label"), F::data, V::boolType),
            port("priceUpOiDown", tr("node_open_interest_price_up_oi_down_label"), F::data, V::boolType),
            port("priceDownOiUp", tr("node_open_interest_price_down_oi_up_label"), F::data, V::boolType),
            port("priceDownOiDown", tr("node_open_interest_price_down_oi_down_label"), F::data, V::boolType),
            port("state", tr("node_open_interest_state_label"), F::data, V::text),
            port("ready", tr("node_open_interest_ready_label"), F::data, V::boolType)},
        {
            param("timeframe", tr("node_timeframe_label"), P::select, jsonText(QStringLiteral("runtime")), tr("node_open_interest_timeframe_desc"), nullptr, nullptr, {"runtime", "5m", "15m", "30m", "1h", "2h", "4h", "6h", "12h", "1d"}),
            param("limit", tr("node_open_interest_limit_label"), P::integer, Json(50), tr("node_open_interest_limit_desc"), 2, 500, {}),
            param("comparisonPoints", tr("node_open_interest_comparison_points_label"), P::integer, Json(12), tr("node_open_interest_comparison_points_desc"), 2, 160, {}),
            param("minimumOiChangePercent", tr("node_open_interest_minimum_change_label"), P::number, Json(0.15), tr("node_open_interest_minimum_change_desc"), 0, 100, {}),
            param("minimumPriceChangePercent", tr("node_open_interest_minimum_price_change_label"), P::number, Json(0.1), tr("node_open_interest_minimum_price_change_desc"), 0, 100, {})}));
    // Gives a single value of type price, not a series, so it suits a comparison or a level and
    // not the series inputs of the indicators.
    out.push_back(node("market.last_price", QStringLiteral("Get Last Price"), C::market, tr("node_market_last_price_desc"),
        {port("symbol", tr("node_symbol_label"), F::data, V::symbol)},
        {port("price", tr("node_price_label"), F::data, V::price)},
        {}));
    // Bid and ask are two ports of one node, so both sides come from the same node and need not be
    // fetched by two.
    out.push_back(node("market.bid_ask", QStringLiteral("Get Bid/Ask"), C::market, tr("node_market_bid_ask_desc"),
        {port("symbol", tr("node_symbol_label"), F::data, V::symbol)},
        {
            port("bid", tr("node_bid_label"), F::data, V::price),
            port("ask", tr("node_ask_label"), F::data, V::price)},
        {}));
    // The output has the key "price", as in market.last_price, and only its label says that it is
    // the mark price. A wire between the two nodes can thus be moved without a change of key.
    out.push_back(node("market.mark_price", QStringLiteral("Get Mark Price"), C::market, tr("node_market_mark_price_desc"),
        {port("symbol", tr("node_symbol_label"), F::data, V::symbol)},
        {port("price", tr("node_mark_price_label"), F::data, V::price)},
        {}));
    // Like Symbol Selector it stands in the event flow: event in, event out, with the data beside
    // it. It has no symbol input, unlike market.position_state. Balance and position come out as
    // whole values of their own types; single figures of a position are what market.position_state
    // gives.
    out.push_back(node("market.account_snapshot", QStringLiteral("Get Balance/Position"), C::market, tr("node_market_account_snapshot_desc"),
        {port("eventIn", tr("node_event_input_label"), F::event, V::voidType)},
        {
            port("eventOut", tr("node_event_output_label"), F::event, V::voidType),
            port("balance", tr("node_balance_label"), F::data, V::balance),
            port("position", tr("node_position_label"), F::data, V::position)},
        {}));
    // Splits a position into plain figures that compare and expression nodes can take. qty and
    // absQty are separate ports, so a size test need not handle the sign, and isFlat saves a
    // comparison of the quantity with zero. The symbol input takes any type here, whereas the
    // price nodes above ask for type symbol.
    out.push_back(node("market.position_state", QStringLiteral("Get Position State"), C::market, tr("node_market_position_state_desc"),
        {port("symbol", tr("node_symbol_label"), F::data, V::any)},
        {
            port("qty", tr("node_position_qty_label"), F::data, V::number),
            port("absQty", tr("node_abs_position_label"), F::data, V::number),
            port("side", tr("node_side_label"), F::data, V::any),
            port("entryPrice", tr("node_entry_price_label"), F::data, V::price),
            port("openTimeMs", tr("node_open_time_label"), F::data, V::number),
            port("unrealizedPnl", tr("node_unrealized_pnl_label"), F::data, V::number),
            port("isFlat", tr("node_is_flat_label"), F::data, V::boolType)},
        {}));
}

// Appends the sixteen drawing types, two of them outside the usual form: chart.color takes nothing
// in and draws nothing itself, and strategy.plot_trend_line has a strategy id. The first argument
// of chartVisualParams is the default z-index: background 0, fill 18, plots 20, hline 28, levels
// 30, then line, box and bar colour 40, text and shapes 50, plotchar and the order plots 55,
// tables 60. A new type should be given a number that fits into this row.
void appendChartTypes(SchemaList& out)
{
    // Gives one colour to many drawing nodes: the output has the multi flag and the text type that
    // their color inputs ask for. It is the only drawing type that does not go through
    // chartVisualParams, as it has no pane, layer or z-index of its own. The default is in the
    // eight-digit #AARRGGBB form that Qt uses, where FF in front means opaque.
    out.push_back(node("chart.color", QStringLiteral("Color"), C::chart, tr("node_chart_color_output_desc"),
        {},
        {port("color", tr("node_color_label"), F::data, V::text, true)},
        {param("color", tr("node_base_color_label"), P::text, jsonText(QStringLiteral("#FF38BDF8")), tr("node_base_color_desc"), nullptr, nullptr, {})}));
    // The range is given in one of two ways, chosen by rangeMode. The Chinese texts say that the
    // two bar counts work in bars mode only and count back from the current bar, and that the two
    // time texts work in time mode only and take a date, a date with time, or a timestamp. The
    // ports mirror both ways. The default colour is faint: 1F is 31 of 255, about 12 percent
    // opacity. It asks for the "background" layer in place of the default "overlay".
    out.push_back(node("chart.background", QStringLiteral("Background"), C::chart, tr("node_chart_bgcolor_desc"),
        Cat::chartEventInputs({
            port("color", tr("node_color_label"), F::data, V::text),
            port("startValue", tr("node_start_value_label"), F::data, V::number),
            port("endValue", tr("node_end_value_label"), F::data, V::number),
            port("startTime", tr("node_start_time_label"), F::data, V::timestamp),
            port("endTime", tr("node_end_time_label"), F::data, V::timestamp)}),
        {},
        Cat::chartVisualParams(0, {
            param("color", tr("node_color_label"), P::text, jsonText(QStringLiteral("#1F22C55E")), QString(), nullptr, nullptr, {}),
            param("rangeMode", tr("node_range_mode_label"), P::select, jsonText(QStringLiteral("bars")), tr("node_chart_bg_range_mode_desc"), nullptr, nullptr, {"bars", "time"}),
            param("startBarsAgo", tr("node_start_value_label"), P::integer, Json(0), QString::fromUtf8("仅 bars 模式生效，表示相对当前 K 线向前回看的起点根数。"), 0, 6000, {}),
            param("endBarsAgo", tr("node_end_value_label"), P::integer, Json(0), QString::fromUtf8("仅 bars 模式生效，表示相对当前 K 线向前回看的终点根数。"), 0, 6000, {}),
            param("startTimeText", tr("node_start_time_label"), P::text, Json(""), QString::fromUtf8("仅 time 模式生效，支持 yyyy-MM-dd、yyyy-MM-dd HH:mm:ss 或时间戳。"), nullptr, nullptr, {}),
            param("endTimeText", tr("node_end_time_label"), P::text, Json(""), QString::fromUtf8("仅 time 模式生效，支持 yyyy-MM-dd、yyyy-MM-dd HH:mm:ss 或时间戳。"), nullptr, nullptr, {})}, {.defaultLayer = QStringLiteral("background")})));
    // Colours the bars themselves, so it has no pane and no layer to choose: both are switched off
    // in the options. colorMode decides which colours count, single, trend or theme, and the
    // parameters for each mode are present at all times. An event input comes from
    // chartEventInputs, to which no data ports are given.
    out.push_back(node("chart.bar_color", QStringLiteral("Bar Color"), C::chart, tr("node_chart_barcolor_desc"),
        Cat::chartEventInputs({}),
        {},
        Cat::chartVisualParams(40, {
            param("colorMode", tr("node_color_mode_label"), P::select, jsonText(QStringLiteral("single")), tr("node_chart_color_mode_desc"), nullptr, nullptr, {"single", "trend", "theme"}),
            param("bodyColor", tr("node_body_color_label"), P::text, jsonText(QStringLiteral("#FFFF5714")), tr("node_body_color_desc"), nullptr, nullptr, {}),
            param("wickColor", tr("node_wick_color_label"), P::text, Json(""), tr("node_border_follow_body_desc"), nullptr, nullptr, {}),
            param("borderColor", tr("node_border_color_label"), P::text, Json(""), tr("node_border_follow_body_desc"), nullptr, nullptr, {}),
            param("upColor", tr("node_up_color_label"), P::text, jsonText(QStringLiteral("#FF22C55E")), tr("node_up_color_desc"), nullptr, nullptr, {}),
            param("downColor", tr("node_down_color_label"), P::text, jsonText(QStringLiteral("#FFEF4444")), tr("node_down_color_desc"), nullptr, nullptr, {})}, {.includePane = false, .includeLayer = false})));
    // Unlike background and bar colour, this type lists its inputs directly and so has no event
    // input of its own. It gives a plotRef that other nodes can refer to. The Chinese texts say
    // that the width counts for the line, circle and cross styles, and that a positive offset
    // shifts to the right and a negative one to the left. The {} at the end keeps all the visual
    // options at their defaults: pane "main", layer "overlay".
    out.push_back(node("chart.plots", QStringLiteral("Plot"), C::chart, tr("node_chart_plot_desc"),
        {
            port("color", tr("node_color_label"), F::data, V::text),
            port("value", tr("node_series_value_label"), F::data, V::number)},
        {port("plotRef", tr("node_plot_ref_label"), F::data, V::chartPlotRef)},
        Cat::chartVisualParams(20, {
            param("style", tr("node_plot_style_label"), P::select, jsonText(QStringLiteral("line")), tr("node_chart_plot_style_desc"), nullptr, nullptr, {"line", "linebr", "stepline", "area", "histogram", "columns", "circles", "cross"}),
            param("color", tr("node_color_label"), P::text, jsonText(QStringLiteral("#FF67E8F9")), tr("node_chart_plot_color_desc"), nullptr, nullptr, {}),
            param("lineWidth", tr("node_line_width_label"), P::number, Json(1.0), QString::fromUtf8("线型、圆点、十字样式都会使用该宽度。"), 0.1, 12, {}),
            param("histBase", tr("node_base_value_label"), P::number, Json(0.0), tr("node_base_value_desc"), nullptr, nullptr, {}),
            param("offset", tr("node_offset_label"), P::number, Json(0), QString::fromUtf8("正数向右偏移，负数向左偏移。"), -500, 500, {}),
            param("showLast", tr("node_show_last_label"), P::number, Json(0), tr("node_show_last_desc"), 0, 5000, {}),
            param("trackPrice", tr("node_track_price_line_label"), P::boolType, false, tr("node_track_price_line_desc"), nullptr, nullptr, {})}, {})));
    // A plot whose colour follows a trend. In place of one colour it has three, for up, down and
    // neutral. The trend input takes any type, so both the text and the numeric state of
    // strategy.trend_state can be wired to it, as can the numeric trend of indicator.supertrend.
    // The style choices and the number ranges repeat those of chart.plots and have to be changed
    // in both.
    out.push_back(node("strategy.plot_trend_line", QStringLiteral("Plot Trend Line"), C::chart, tr("node_chart_trend_plot_desc"),
        {
            port("value", tr("node_series_value_label"), F::data, V::number),
            port("trend", tr("node_trend_state_label"), F::data, V::any)},
        {port("plotRef", tr("node_plot_ref_label"), F::data, V::chartPlotRef)},
        Cat::chartVisualParams(20, {
            param("style", tr("node_plot_style_label"), P::select, jsonText(QStringLiteral("line")), QString(), nullptr, nullptr, {"line", "linebr", "stepline", "area", "histogram", "columns", "circles", "cross"}),
            param("upColor", tr("node_long_color_label"), P::text, jsonText(QStringLiteral("#FF22C55E")), QString(), nullptr, nullptr, {}),
            param("downColor", tr("node_short_color_label"), P::text, jsonText(QStringLiteral("#FFEF4444")), QString(), nullptr, nullptr, {}),
            param("neutralColor", tr("node_neutral_color_label"), P::text, jsonText(QStringLiteral("#FF94A3B8")), QString(), nullptr, nullptr, {}),
            param("lineWidth", tr("node_line_width_label"), P::number, Json(2.0), QString(), 0.1, 12, {}),
            param("histBase", tr("node_base_value_label"), P::number, Json(0.0), QString(), nullptr, nullptr, {}),
            param("offset", tr("node_offset_label"), P::number, Json(0), QString(), -500, 500, {}),
            param("showLast", tr("node_show_last_label"), P::number, Json(0), QString(), 0, 5000, {}),
            param("trackPrice", tr("node_track_price_line_label"), P::boolType, false, QString(), nullptr, nullptr, {})}, {})));
    // Fills between two drawn objects, which it gets by reference and not by value. Its inputs are
    // chartVisualRef, while chart.plots gives chartPlotRef and chart.hline gives chartHLineRef;
    // the rule that matches port types has to accept both. The z-index of 18, under the 20 of the
    // plots, and the "underlay" layer keep the fill from the level of its own edges. The Chinese
    // text for showLast says that 0 shows all points and a larger number only the latest N valid
    // ones.
    out.push_back(node("chart.fill", QStringLiteral("Fill"), C::chart, tr("node_chart_fill_desc"),
        {
            port("color", tr("node_color_label"), F::data, V::text),
            port("plot1", tr("node_ref_1_label"), F::data, V::chartVisualRef),
            port("plot2", tr("node_ref_2_label"), F::data, V::chartVisualRef)},
        {},
        Cat::chartVisualParams(18, {
            param("color", tr("node_color_label"), P::text, jsonText(QStringLiteral("#1F38BDF8")), tr("node_chart_fill_color_desc"), nullptr, nullptr, {}),
            param("showLast", tr("node_show_last_label"), P::number, Json(0), QString::fromUtf8("0 表示显示全部；大于 0 时仅填充最近 N 个有效点。"), 0, 5000, {}),
            param("fillGaps", tr("node_fill_gaps_label"), P::boolType, true, tr("node_fill_gaps_desc"), nullptr, nullptr, {})}, {.defaultLayer = QStringLiteral("underlay")})));
    // Price and colour exist both as port and as parameter under the same key; the Chinese text
    // says that a connected price input wins over the fixed price. The startValue port shares its
    // label with the startBarsAgo parameter, so the two belong together although their keys
    // differ, and likewise for the end. The range parameters work as in chart.background. The keys
    // linestyle and linewidth are all in lower case here, unlike strokeStyle and lineWidth in
    // chart.levels; a look-up by key has to use the right spelling.
    out.push_back(node("chart.hline", QStringLiteral("HLine"), C::chart, tr("node_chart_hline_desc"),
        {
            port("price", tr("node_price_label"), F::data, V::number),
            port("color", tr("node_color_label"), F::data, V::text),
            port("startValue", tr("node_start_value_label"), F::data, V::number),
            port("endValue", tr("node_end_value_label"), F::data, V::number),
            port("startTime", tr("node_start_time_label"), F::data, V::timestamp),
            port("endTime", tr("node_end_time_label"), F::data, V::timestamp)},
        {port("hlineRef", QString::fromUtf8("HLine引用"), F::data, V::chartHLineRef)},
        Cat::chartVisualParams(28, {
            param("price", tr("node_price_label"), P::number, Json(0.0), QString::fromUtf8("水平线固定价格。若连接了价格输入口，则优先使用输入值。"), nullptr, nullptr, {}),
            param("title", tr("node_title_label"), P::text, Json(""), QString::fromUtf8("水平线对象的标题。"), nullptr, nullptr, {}),
            param("color", tr("node_color_label"), P::text, jsonText(QStringLiteral("#FF38BDF8")), tr("node_chart_color_param_desc"), nullptr, nullptr, {}),
            param("linestyle", tr("node_line_style_label"), P::select, jsonText(QStringLiteral("solid")), tr("node_chart_line_style_desc"), nullptr, nullptr, {"solid", "dashed", "dotted"}),
            param("linewidth", tr("node_line_width_label"), P::number, Json(1.0), tr("node_chart_line_width_param_desc"), 0.2, 12, {}),
            param("editable", tr("node_editable_label"), P::boolType, true, tr("node_chart_editable_desc"), nullptr, nullptr, {}),
            param("display", tr("node_display_label"), P::select, jsonText(QStringLiteral("all")), tr("node_chart_display_param_desc"), nullptr, nullptr, {"all", "none"}),
            param("rangeMode", tr("node_range_mode_label"), P::select, jsonText(QStringLiteral("bars")), tr("node_chart_range_mode_desc"), nullptr, nullptr, {"bars", "time"}),
            param("startBarsAgo", tr("node_start_value_label"), P::integer, Json(0), tr("node_chart_start_value_desc"), 0, 6000, {}),
            param("endBarsAgo", tr("node_end_value_label"), P::integer, Json(0), tr("node_chart_end_value_desc"), 0, 6000, {}),
            param("startTimeText", tr("node_start_time_label"), P::text, Json(""), QString::fromUtf8("仅 time 模式生效，支持 yyyy-MM-dd、yyyy-MM-dd HH:mm:ss 或时间戳。"), nullptr, nullptr, {}),
            param("endTimeText", tr("node_end_time_label"), P::text, Json(""), QString::fromUtf8("仅 time 模式生效，支持 yyyy-MM-dd、yyyy-MM-dd HH:mm:ss 或时间戳。"), nullptr, nullptr, {})}, {})));
    // Close to chart.hline but gives no reference, so chart.fill cannot use it as an edge. It
    // starts dashed where the hline starts solid. It has no ports for its range: the bar counts
    // and time texts are set by parameter, with rangeMode choosing between them.
    out.push_back(node("chart.levels", QStringLiteral("Levels"), C::chart, tr("node_chart_price_line_desc"),
        {
            port("value", tr("node_price_level_label"), F::data, V::number),
            port("color", tr("node_color_label"), F::data, V::text)},
        {},
        Cat::chartVisualParams(30, {
            param("value", tr("node_price_level_label"), P::number, Json(0.0), tr("node_chart_price_desc"), nullptr, nullptr, {}),
            param("color", tr("node_color_label"), P::text, jsonText(QStringLiteral("#FF38BDF8")), QString(), nullptr, nullptr, {}),
            param("lineWidth", tr("node_line_width_label"), P::number, Json(1.0), QString(), 0.2, 12, {}),
            param("strokeStyle", tr("node_line_style_label"), P::select, jsonText(QStringLiteral("dashed")), QString(), nullptr, nullptr, {"solid", "dashed", "dotted"}),
            param("label", tr("node_tag_label"), P::text, Json(""), QString(), nullptr, nullptr, {}),
            param("startBarsAgo", tr("node_start_value_label"), P::integer, Json(0), tr("node_chart_start_value_desc"), 0, 6000, {}),
            param("endBarsAgo", tr("node_end_value_label"), P::integer, Json(0), tr("node_chart_end_value_desc"), 0, 6000, {}),
            param("rangeMode", tr("node_range_mode_label"), P::select, jsonText(QStringLiteral("bars")), tr("node_chart_range_mode_full_width_desc"), nullptr, nullptr, {"bars", "time"}),
            param("startTimeText", tr("node_start_time_label"), P::text, Json(""), QString::fromUtf8("仅 time 模式生效，支持 yyyy-MM-dd、yyyy-MM-dd HH:mm:ss 或时间戳。"), nullptr, nullptr, {}),
            param("endTimeText", tr("node_end_time_label"), P::text, Json(""), QString::fromUtf8("仅 time 模式生效，支持 yyyy-MM-dd、yyyy-MM-dd HH:mm:ss 或时间戳。"), nullptr, nullptr, {})}, {})));
    // The ports give the two values and the parameters give the two places in time. By default the
    // line runs from 8 bars back to 0 bars back, which is the current bar. Both counts have the
    // same range of 0 to 6000, and the entry itself does not require left to be the larger.
    out.push_back(node("chart.line", QStringLiteral("Line"), C::chart, tr("node_chart_line_desc"),
        {
            port("startValue", tr("node_start_value_label"), F::data, V::number),
            port("endValue", tr("node_end_value_label"), F::data, V::number)},
        {},
        Cat::chartVisualParams(40, {
            param("lineColor", tr("node_line_color_label"), P::text, jsonText(QStringLiteral("#FF38BDF8")), QString(), nullptr, nullptr, {}),
            param("lineWidth", tr("node_line_width_label"), P::number, Json(1.2), QString(), 0.2, 12, {}),
            param("strokeStyle", tr("node_line_style_label"), P::select, jsonText(QStringLiteral("solid")), QString(), nullptr, nullptr, {"solid", "dashed", "dotted"}),
            param("leftBarsAgo", tr("node_left_bars_ago_label"), P::integer, Json(8), QString(), 0, 6000, {}),
            param("rightBarsAgo", tr("node_right_bars_ago_label"), P::integer, Json(0), QString(), 0, 6000, {})}, {.defaultLayer = QStringLiteral("annotation")})));
    // Placed in time like chart.line, with 8 and 0 bars back by default, and in height by the top
    // and bottom ports. Neither boundary has a parameter to fall back on. The fill is nearly clear
    // by default: 14 in hex is 20 of 255, about 8 percent opacity, while the border with the same
    // colour digits is opaque. The text input takes any type.
    out.push_back(node("chart.box", QStringLiteral("Box"), C::chart, tr("node_chart_box_desc"),
        {
            port("top", tr("node_top_boundary_label"), F::data, V::number),
            port("bottom", tr("node_bottom_boundary_label"), F::data, V::number),
            port("text", tr("node_text_label"), F::data, V::any)},
        {},
        Cat::chartVisualParams(40, {
            param("fillColor", tr("node_fill_color_label"), P::text, jsonText(QStringLiteral("#1438BDF8")), QString(), nullptr, nullptr, {}),
            param("borderColor", tr("node_border_color_label"), P::text, jsonText(QStringLiteral("#FF38BDF8")), QString(), nullptr, nullptr, {}),
            param("textColor", tr("node_text_color_label"), P::text, jsonText(QStringLiteral("#FFFFFFFF")), QString(), nullptr, nullptr, {}),
            param("borderWidth", tr("node_border_width_label"), P::number, Json(1.0), QString(), 0.2, 12, {}),
            param("strokeStyle", tr("node_line_style_label"), P::select, jsonText(QStringLiteral("solid")), QString(), nullptr, nullptr, {"solid", "dashed", "dotted"}),
            param("leftBarsAgo", tr("node_left_bars_ago_label"), P::integer, Json(8), QString(), 0, 6000, {}),
            param("rightBarsAgo", tr("node_right_bars_ago_label"), P::integer, Json(0), QString(), 0, 6000, {})}, {.defaultLayer = QStringLiteral("annotation")})));
    // This entry lists no item ports, because their number depends on itemCount, from 1 to 12. The
    // ports of a placed table come from schemaForNode, using the chart table helpers of the
    // catalogue; change the range here and those helpers together. The default title is looked up
    // with tr, so it is a default that depends on the language in which the list was built. Tables
    // have no layer choice and start in the pane "chart", not "main".
    out.push_back(node("chart.tables", QStringLiteral("Tables"), C::chart, tr("node_chart_tables_desc"),
        Cat::chartEventInputs({}),
        {},
        Cat::chartVisualParams(60, {
            param("title", tr("node_title_label"), P::text, jsonText(tr("node_chart_board_title_default")), QString(), nullptr, nullptr, {}),
            param("placement", tr("node_chart_position_label"), P::select, jsonText(QStringLiteral("topRight")), tr("node_chart_table_placement_desc"), nullptr, nullptr, {"topLeft", "topRight", "bottomLeft", "bottomRight", "paneHeaderStart", "paneHeaderEnd"}),
            param("itemCount", tr("node_item_count_label"), P::integer, Json(1), tr("node_chart_table_item_count_desc"), 1, 12, {}),
            param("labelPosition", tr("node_label_position_label"), P::select, jsonText(QStringLiteral("left")), tr("node_chart_table_label_position_desc"), nullptr, nullptr, {"left", "top"}),
            param("columnCount", tr("node_value_row_count_label"), P::integer, Json(3), tr("node_chart_table_value_row_count_desc"), 1, 6, {}),
            param("labelAlign", tr("node_label_align_label"), P::select, jsonText(QStringLiteral("start")), tr("node_chart_table_label_align_desc"), nullptr, nullptr, {"start", "center", "end"}),
            param("backgroundColor", tr("node_background_color_label"), P::text, jsonText(QStringLiteral("#E61F1F1F")), tr("node_chart_table_background_color_desc"), nullptr, nullptr, {}),
            param("borderColor", tr("node_border_color_label"), P::text, jsonText(QStringLiteral("#FF4B4C4E")), tr("node_chart_table_border_color_desc"), nullptr, nullptr, {}),
            param("textColor", tr("node_text_color_label"), P::text, jsonText(QStringLiteral("#FFFFFFFF")), tr("node_chart_table_text_color_desc"), nullptr, nullptr, {}),
            param("valueAlign", tr("node_value_align_label"), P::select, jsonText(QStringLiteral("end")), tr("node_chart_table_value_align_desc"), nullptr, nullptr, {"start", "center", "end"})}, {.includeLayer = false, .defaultPane = QStringLiteral("chart")})));
    // Takes a number and gives a text, so it can draw a value and also pass it on to the text
    // inputs of box, shapes and plotchar. The place in time is a single count of bars back, with 0
    // for the current bar.
    out.push_back(node("chart.text", QStringLiteral("Text"), C::chart, tr("node_chart_text_desc"),
        {port("value", tr("node_value_label"), F::data, V::number)},
        {port("text", tr("node_text_output_label"), F::data, V::text)},
        Cat::chartVisualParams(50, {
            param("color", tr("node_text_color_label"), P::text, jsonText(QStringLiteral("#FFFFFFFF")), tr("node_chart_text_color_desc"), nullptr, nullptr, {}),
            param("textFallback", tr("node_text_label"), P::text, Json(""), tr("node_chart_text_fallback_desc"), nullptr, nullptr, {}),
            param("size", tr("node_size_label"), P::number, Json(12.0), tr("node_chart_text_size_desc"), 4, 40, {}),
            param("barsAgo", tr("node_bars_ago_label"), P::integer, Json(0), tr("node_chart_bars_ago_desc"), 0, 6000, {})}, {.defaultLayer = QStringLiteral("annotation")})));
    // Draws a marker and gives it out through the "shape" port, which chart.plotchar can take in.
    // Marker, text and price level each have a colour and a size of their own, with sizes from 4
    // to 40. The value parameter is the price level for when none comes by wire, as its label
    // says, and location "absolute" is the choice that needs a level. The icon choices are the
    // only ones in this table that begin with an empty entry.
    out.push_back(node("chart.shapes", QStringLiteral("Shapes"), C::chart, tr("node_chart_shapes_desc"),
        {
            port("value", tr("node_price_level_label"), F::data, V::any),
            port("series", tr("node_condition_series_label"), F::data, V::any),
            port("text", tr("node_text_label"), F::data, V::any)},
        {port("shape", tr("node_output_label"), F::data, V::any)},
        Cat::chartVisualParams(50, {
            param("shape", tr("node_shape_label"), P::select, Json(""), tr("node_chart_shape_desc"), nullptr, nullptr, markerOptionsWithEmpty()),
            param("title", tr("node_title_label"), P::text, Json(""), tr("node_chart_title_note_desc"), nullptr, nullptr, {}),
            param("location", tr("node_chart_position_label"), P::select, jsonText(QStringLiteral("absolute")), tr("node_chart_shape_location_desc"), nullptr, nullptr, {"abovebar", "belowbar", "absolute"}),
            param("value", tr("node_default_price_level_label"), P::number, Json(0.0), tr("node_chart_default_price_level_desc"), nullptr, nullptr, {}),
            param("color", tr("node_shape_color_label"), P::text, jsonText(QStringLiteral("#FF38BDF8")), tr("node_chart_shape_color_desc"), nullptr, nullptr, {}),
            param("size", tr("node_size_label"), P::number, Json(10.0), tr("node_chart_shape_size_desc"), 4, 40, {}),
            param("textColor", QString::fromUtf8("文本颜色"), P::text, jsonText(QStringLiteral("#FFFFFFFF")), tr("node_chart_shape_text_color_desc"), nullptr, nullptr, {}),
            param("textSize", tr("node_text_size_label"), P::number, Json(12.0), tr("node_chart_shape_text_size_desc"), 4, 40, {}),
            param("valueColor", tr("node_price_level_color_label"), P::text, jsonText(QStringLiteral("#FFFFFFFF")), tr("node_chart_price_level_color_desc"), nullptr, nullptr, {}),
            param("valueSize", tr("node_price_level_size_label"), P::number, Json(12.0), tr("node_chart_price_level_size_desc"), 4, 40, {}),
            param("offset", tr("node_offset_label"), P::number, Json(0), tr("node_chart_offset_desc"), -500, 500, {})}, {.defaultLayer = QStringLiteral("annotation")})));
    // Has no shape or size parameter: the marker has to come in through the "shape" port, which
    // takes any type and has the multi flag, so more than one marker node can be attached.
    // location starts at "abovebar", where chart.shapes starts at "absolute". The offset along the
    // time axis is limited to 500 either way; yOffset, 20 by default, has no bounds.
    out.push_back(node("chart.plotchar", QStringLiteral("PlotChar"), C::chart, tr("node_chart_plotchar_desc"),
        {
            port("series", tr("node_condition_series_label"), F::data, V::any),
            port("value", tr("node_price_level_label"), F::data, V::any),
            port("text", tr("node_text_label"), F::data, V::any),
            port("shape", tr("node_shape_label"), F::data, V::any, true)},
        {},
        Cat::chartVisualParams(55, {
            param("title", tr("node_title_label"), P::text, Json(""), tr("node_chart_title_note_desc"), nullptr, nullptr, {}),
            param("location", tr("node_chart_position_label"), P::select, jsonText(QStringLiteral("abovebar")), tr("node_chart_plotchar_location_desc"), nullptr, nullptr, {"abovebar", "belowbar", "absolute"}),
            param("value", tr("node_default_price_level_label"), P::number, Json(0.0), tr("node_chart_plotchar_default_price_desc"), nullptr, nullptr, {}),
            param("color", tr("node_marker_color_label"), P::text, jsonText(QStringLiteral("#FF67E8F9")), tr("node_chart_plotchar_marker_color_desc"), nullptr, nullptr, {}),
            param("offset", tr("node_horizontal_offset_label"), P::number, Json(0), tr("node_chart_horizontal_offset_desc"), -500, 500, {}),
            param("yOffset", tr("node_vertical_offset_label"), P::number, Json(20.0), tr("node_chart_vertical_offset_desc"), nullptr, nullptr, {})}, {.defaultLayer = QStringLiteral("annotation")})));
    // Holds only the look of an entry marker. It takes nothing in, as value and time are not known
    // here, and gives a plotRef by which another node can use that look. The icon list is the
    // plain one, so there is always a marker to draw.
    out.push_back(node("chart.entry_plot", QStringLiteral("Entry Plot"), C::chart, tr("node_chart_entry_plot_desc"),
        {},
        {port("plotRef", tr("node_plot_ref_label"), F::data, V::chartPlotRef)},
        Cat::chartVisualParams(55, {
            param("shape", tr("node_shape_label"), P::select, jsonText(QStringLiteral("arrow_right_sharp")), tr("node_chart_shape_desc"), nullptr, nullptr, Cat::markerIconNames()),
            param("size", tr("node_size_label"), P::number, Json(12.0), tr("node_chart_shape_size_desc"), 4, 40, {}),
            param("textSize", tr("node_text_size_label"), P::number, Json(12.0), tr("node_chart_shape_text_size_desc"), 4, 40, {})}, {.defaultLayer = QStringLiteral("annotation")})));
    // The counterpart of chart.entry_plot for exits. Ports, sizes and z-index are the same and the
    // default icon points the other way. A change to one of the two entries usually belongs in the
    // other as well.
    out.push_back(node("chart.exit_plot", QStringLiteral("Exit Plot"), C::chart, tr("node_chart_exit_plot_desc"),
        {},
        {port("plotRef", tr("node_plot_ref_label"), F::data, V::chartPlotRef)},
        Cat::chartVisualParams(55, {
            param("shape", tr("node_shape_label"), P::select, jsonText(QStringLiteral("arrow_left_sharp")), tr("node_chart_shape_desc"), nullptr, nullptr, Cat::markerIconNames()),
            param("size", tr("node_size_label"), P::number, Json(12.0), tr("node_chart_shape_size_desc"), 4, 40, {}),
            param("textSize", tr("node_text_size_label"), P::number, Json(12.0), tr("node_chart_shape_text_size_desc"), 4, 40, {})}, {.defaultLayer = QStringLiteral("annotation")})));
}

// Appends the first 27 indicators. Most take one "series"; those that need the whole bar have
// ports for high, low and close, some of them beside "series". Results are single numbers or bools
// and not series, even where later nodes label their inputs as series. A lower bound of 2 on a
// period marks the indicators for which one bar is not enough; highest and lowest go down to 1.
void appendIndicatorTypesFirst(SchemaList& out)
{
    // The simplest form of an indicator: a series in, a number called "value" out, and a period.
    // Nodes of this form can stand in for one another in a graph without a change to the wires.
    out.push_back(node("indicator.sma", QStringLiteral("SMA"), C::indicator, tr("node_indicator_sma_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", tr("node_value_label"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(20), QString(), 2, 500, {})}));
    // Same ports and range as the SMA, so one can replace the other; the default period is 21 here
    // and 20 there.
    out.push_back(node("indicator.ema", QStringLiteral("EMA"), C::indicator, tr("node_indicator_ema_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", tr("node_value_label"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(21), QString(), 2, 500, {})}));
    // Gives the line together with its value before, its slope and its direction, so no further
    // node is needed to tell whether it rises. The trend is a number and not a bool, which leaves
    // room for more than two states. slopeLookback is a distance in bars and is separate from the
    // three smoothing periods.
    out.push_back(node("indicator.kama", QStringLiteral("KAMA"), C::indicator, tr("node_indicator_kama_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("value", QStringLiteral("KAMA"), F::data, V::number),
            port("previous", tr("node_previous_value_label"), F::data, V::number),
            port("slope", tr("node_slope_label"), F::data, V::number),
            port("trend", tr("node_trend_direction_label"), F::data, V::number)},
        {
            param("erPeriod", tr("node_er_period_label"), P::integer, Json(10), QString(), 2, 200, {}),
            param("fastPeriod", tr("node_fast_ma_period_label"), P::integer, Json(2), QString(), 1, 50, {}),
            param("slowPeriod", tr("node_slow_ma_period_label"), P::integer, Json(30), QString(), 2, 300, {}),
            param("slopeLookback", tr("node_slope_lookback_label"), P::integer, Json(5), QString(), 1, 50, {})}));
    // Offers both a single series and separate high, low and close ports. The schema does not mark
    // any of them as required. The output is labelled with the plain short name, which is the same
    // in each language.
    out.push_back(node("indicator.rsi", QStringLiteral("RSI"), C::indicator, tr("node_indicator_rsi_desc"),
        {
            port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries),
            port("high", tr("node_high_price_series_label"), F::data, V::ohlcvSeries),
            port("low", tr("node_low_price_series_label"), F::data, V::ohlcvSeries),
            port("close", tr("node_close_price_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("RSI"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(14), QString(), 2, 300, {})}));
    // Has the same inputs, period and range as the RSI entry. Its result is in price units, so the
    // nodes that work in multiples of ATR, such as strategy.atr_stop_block, take it as a number
    // input.
    out.push_back(node("indicator.atr", QStringLiteral("ATR"), C::indicator, tr("node_indicator_atr_desc"),
        {
            port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries),
            port("high", tr("node_high_price_series_label"), F::data, V::ohlcvSeries),
            port("low", tr("node_low_price_series_label"), F::data, V::ohlcvSeries),
            port("close", tr("node_close_price_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("ATR"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(14), QString(), 2, 300, {})}));
    // Gives the ATR and its median over a longer window, 14 and 50 bars by default, so that the
    // current value can be compared with what is usual. It has no "series" port: all three price
    // series are separate inputs. The window cannot go under 5, while the ATR period may be as low
    // as 2.
    out.push_back(node("indicator.atr_median", QStringLiteral("ATR Median"), C::indicator, tr("node_indicator_atr_median_desc"),
        {
            port("high", QString::fromUtf8("High序列"), F::data, V::ohlcvSeries),
            port("low", QString::fromUtf8("Low序列"), F::data, V::ohlcvSeries),
            port("close", QString::fromUtf8("Close序列"), F::data, V::ohlcvSeries)},
        {
            port("atr", QStringLiteral("ATR"), F::data, V::number),
            port("median", tr("node_atr_median_label"), F::data, V::number)},
        {
            param("atrPeriod", tr("node_atr_period_label"), P::integer, Json(14), QString(), 2, 300, {}),
            param("medianPeriod", tr("node_median_window_label"), P::integer, Json(50), QString(), 5, 500, {})}));
    // Three bands under the keys upper, middle and lower, the same as in Donchian and Keltner, so
    // these channel types can be exchanged without a change to the wires. The period is the only
    // setting: there is no parameter for the width.
    out.push_back(node("indicator.bb", QStringLiteral("Bollinger Bands"), C::indicator, tr("node_indicator_bollinger_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("upper", tr("node_upper_band_label"), F::data, V::number),
            port("middle", tr("node_middle_band_label"), F::data, V::number),
            port("lower", tr("node_lower_band_label"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(20), QString(), 2, 300, {})}));
    // The three periods default to 12, 26 and 9, the usual MACD setting. Each range stands alone:
    // fast and slow both allow 2 to 300, and the schema has no way to say that fast must be below
    // slow. The same goes for the other types that have a pair of periods.
    out.push_back(node("indicator.macd", QStringLiteral("MACD"), C::indicator, tr("node_indicator_macd_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("macd", QStringLiteral("MACD"), F::data, V::number),
            port("signal", QStringLiteral("Signal"), F::data, V::number),
            port("hist", QStringLiteral("Hist"), F::data, V::number)},
        {
            param("fastPeriod", QString::fromUtf8("快线周期"), P::integer, Json(12), QString(), 2, 300, {}),
            param("slowPeriod", QString::fromUtf8("慢线周期"), P::integer, Json(26), QString(), 2, 300, {}),
            param("signalPeriod", tr("node_signal_period_label"), P::integer, Json(9), QString(), 2, 200, {})}));
    // Band keys as in indicator.bb. The longest window is 500 here, against 300 there, so a period
    // carried over from this node to that one can lie outside its range.
    out.push_back(node("indicator.donchian", QStringLiteral("Donchian"), C::indicator, tr("node_indicator_donchian_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("upper", tr("node_upper_band_label"), F::data, V::number),
            port("middle", tr("node_middle_band_label"), F::data, V::number),
            port("lower", tr("node_lower_band_label"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(20), QString(), 2, 500, {})}));
    // Needs all four prices, as it looks at the body and the range of the bars. The bull and bear
    // outputs are kept apart, so that each can be tested without a look at direction. minBodyPct
    // runs from 0 to 0.05, far from the 0 to 100 of stopLossPct: the Pct in a key does not fix the
    // scale, so look at the bounds before copying a value.
    out.push_back(node("indicator.candle_streak", tr("node_candle_streak_name"), C::indicator, tr("node_indicator_candle_streak_desc"),
        {
            port("open", tr("node_open_price_series_label"), F::data, V::ohlcvSeries),
            port("high", tr("node_high_price_series_label"), F::data, V::ohlcvSeries),
            port("low", tr("node_low_price_series_label"), F::data, V::ohlcvSeries),
            port("close", tr("node_close_price_series_label"), F::data, V::ohlcvSeries)},
        {
            port("bullStreak", tr("node_bull_streak_label"), F::data, V::number),
            port("bearStreak", tr("node_bear_streak_label"), F::data, V::number),
            port("bullMoveAtr", tr("node_bull_move_atr_label"), F::data, V::number),
            port("bearMoveAtr", tr("node_bear_move_atr_label"), F::data, V::number),
            port("bodyAtr", tr("node_current_body_atr_label"), F::data, V::number),
            port("direction", tr("node_direction_label"), F::data, V::number)},
        {
            param("atrPeriod", tr("node_atr_period_label"), P::integer, Json(14), QString(), 2, 300, {}),
            param("minBodyPct", tr("node_min_body_percent_label"), P::number, Json(5e-05), QString(), 0, 0.05, {})}));
    // Rates one bar. It gives scores, the ratios behind them and ready-made bools, so a graph can
    // use the judgement or build its own. Volume comes in as seriesNumber, the type that
    // market.get_ohlcv gives for it, and useVolume is the switch for it. The thresholds come in
    // two scales: qualityThreshold goes from 0 to 100, the ratios stay below 1, for example 0.55
    // for the body of a trend bar. Keep each within its own scale.
    out.push_back(node("indicator.bar_quality", tr("node_bar_quality_name"), C::indicator, tr("node_bar_quality_desc"),
        {
            port("open", tr("node_open_price_label"), F::data, V::ohlcvSeries),
            port("high", tr("node_high_price_label"), F::data, V::ohlcvSeries),
            port("low", tr("node_low_price_label"), F::data, V::ohlcvSeries),
            port("close", tr("node_close_price_label"), F::data, V::ohlcvSeries),
            port("volume", tr("node_volume_input_label"), F::data, V::seriesNumber)},
        {
            port("qualityScore", tr("node_bar_quality_score_label"), F::data, V::number),
            port("trendScore", tr("node_bar_quality_trend_score_label"), F::data, V::number),
            port("rejectionScore", tr("node_bar_quality_rejection_score_label"), F::data, V::number),
            port("direction", tr("node_direction_label"), F::data, V::number),
            port("bodyRatio", tr("node_bar_quality_body_ratio_label"), F::data, V::number),
            port("upperWickRatio", tr("node_bar_quality_upper_wick_ratio_label"), F::data, V::number),
            port("lowerWickRatio", tr("node_bar_quality_lower_wick_ratio_label"), F::data, V::number),
            port("closeLocation", tr("node_bar_quality_close_location_label"), F::data, V::number),
            port("rangeAtr", tr("node_bar_quality_range_atr_label"), F::data, V::number),
            port("relativeVolume", tr("node_relative_volume_label"), F::data, V::number),
            port("overlapRatio", tr("node_bar_quality_overlap_ratio_label"), F::data, V::number),
            port("highQuality", tr("node_bar_quality_high_quality_label"), F::data, V::boolType),
            port("bullishQuality", tr("node_bar_quality_bullish_quality_label"), F::data, V::boolType),
            port("bearishQuality", tr("node_bar_quality_bearish_quality_label"), F::data, V::boolType),
            port("trendBar", tr("node_bar_quality_trend_bar_label"), F::data, V::boolType),
            port("rejectionBar", tr("node_bar_quality_rejection_bar_label"), F::data, V::boolType),
            port("indecision", tr("node_bar_quality_indecision_label"), F::data, V::boolType),
            port("state", tr("node_bar_quality_state_label"), F::data, V::text),
            port("ready", tr("node_bar_quality_ready_label"), F::data, V::boolType)},
        {
            param("barQualityMode", tr("node_bar_quality_mode_label"), P::select, jsonText(QStringLiteral("auto")), tr("node_bar_quality_mode_desc"), nullptr, nullptr, {"auto", "trend", "rejection"}),
            param("atrPeriod", tr("node_atr_period_label"), P::integer, Json(14), QString(), 2, 300, {}),
            param("rangeLookback", tr("node_bar_quality_range_lookback_label"), P::integer, Json(20), tr("node_bar_quality_range_lookback_desc"), 2, 500, {}),
            param("volumeLookback", tr("node_bar_quality_volume_lookback_label"), P::integer, Json(20), tr("node_bar_quality_volume_lookback_desc"), 2, 500, {}),
            param("qualityThreshold", tr("node_bar_quality_threshold_label"), P::number, Json(70), tr("node_bar_quality_threshold_desc"), 0, 100, {}),
            param("minTrendBodyRatio", tr("node_bar_quality_min_trend_body_ratio_label"), P::number, Json(0.55), tr("node_bar_quality_min_trend_body_ratio_desc"), 0.1, 0.95, {}),
            param("minRejectionWickRatio", tr("node_bar_quality_min_rejection_wick_ratio_label"), P::number, Json(0.55), tr("node_bar_quality_min_rejection_wick_ratio_desc"), 0.1, 0.95, {}),
            param("dojiBodyRatio", tr("node_bar_quality_doji_body_ratio_label"), P::number, Json(0.1), tr("node_bar_quality_doji_body_ratio_desc"), 0, 0.4, {}),
            param("maxRangeAtr", tr("node_bar_quality_max_range_atr_label"), P::number, Json(3), tr("node_bar_quality_max_range_atr_desc"), 1, 20, {}),
            param("useVolume", tr("node_bar_quality_use_volume_label"), P::boolType, true, tr("node_bar_quality_use_volume_desc"), nullptr, nullptr, {})}));
    // Gives the latest swing prices as type price, the direction as a number, and one bool for
    // each kind of structure event. Bullish and bearish events have separate ports, so a graph can
    // wire the two sides to different orders. swingLength, 3 by default, may be as low as 1, and
    // confirmByClose is on by default. The revision tag in the header names the structure outputs
    // of this type.
    out.push_back(node("indicator.price_action_structure", tr("node_price_action_structure_name"), C::indicator, tr("node_indicator_price_action_structure_desc"),
        {
            port("open", tr("node_open_price_label"), F::data, V::ohlcvSeries),
            port("high", tr("node_high_price_label"), F::data, V::ohlcvSeries),
            port("low", tr("node_low_price_label"), F::data, V::ohlcvSeries),
            port("close", tr("node_close_price_label"), F::data, V::ohlcvSeries)},
        {
            port("trend", tr("node_trend_direction_label"), F::data, V::number),
            port("swingHigh", tr("node_swing_high_label"), F::data, V::price),
            port("swingLow", tr("node_swing_low_label"), F::data, V::price),
            port("higherHigh", tr("node_higher_high_label"), F::data, V::boolType),
            port("higherLow", tr("node_higher_low_label"), F::data, V::boolType),
            port("lowerHigh", tr("node_lower_high_label"), F::data, V::boolType),
            port("lowerLow", tr("node_lower_low_label"), F::data, V::boolType),
            port("bullishBos", tr("node_bullish_bos_label"), F::data, V::boolType),
            port("bearishBos", tr("node_bearish_bos_label"), F::data, V::boolType),
            port("bullishChoch", tr("node_bullish_choch_label"), F::data, V::boolType),
            port("bearishChoch", tr("node_bearish_choch_label"), F::data, V::boolType)},
        {
            param("swingLength", tr("node_swing_length_label"), P::integer, Json(3), tr("node_swing_length_desc"), 1, 50, {}),
            param("confirmByClose", tr("node_confirm_break_by_close_label"), P::boolType, true, tr("node_confirm_break_by_close_desc"), nullptr, nullptr, {})}));
    // Same input set and period range as RSI and ATR. It gives the strength value alone; there is
    // no port for a direction, so that has to come from another node.
    out.push_back(node("indicator.adx", QStringLiteral("ADX"), C::indicator, tr("node_indicator_adx_desc"),
        {
            port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries),
            port("high", tr("node_high_price_series_label"), F::data, V::ohlcvSeries),
            port("low", tr("node_low_price_series_label"), F::data, V::ohlcvSeries),
            port("close", tr("node_close_price_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("ADX"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(14), QString(), 2, 300, {})}));
    // Same form as the ADX entry, with the short name as the label of the result. The description
    // key spells the name out, which is why it does not match the id.
    out.push_back(node("indicator.chop", QStringLiteral("CHOP"), C::indicator, tr("node_indicator_choppiness_desc"),
        {
            port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries),
            port("high", tr("node_high_price_series_label"), F::data, V::ohlcvSeries),
            port("low", tr("node_low_price_series_label"), F::data, V::ohlcvSeries),
            port("close", tr("node_close_price_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("CHOP"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(14), QString(), 2, 300, {})}));
    // Has one series input and no port for volume, though the measure by its nature weights by
    // volume. The ohlcvSeries type is thus what the volume has to come through; a plain number
    // series would not carry it.
    out.push_back(node("indicator.vwap", QStringLiteral("VWAP"), C::indicator, tr("node_indicator_vwap_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("VWAP"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(20), QString(), 2, 500, {})}));
    // The outputs k and d are the fast line and its smoothed form. smoothK and smoothD may be 1,
    // which for an average means no smoothing, while the main period starts at 2.
    out.push_back(node("indicator.stoch", QStringLiteral("Stoch"), C::indicator, tr("node_indicator_stochastic_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("k", QStringLiteral("K"), F::data, V::number),
            port("d", QStringLiteral("D"), F::data, V::number)},
        {
            param("period", tr("node_period_label"), P::integer, Json(14), QString(), 2, 300, {}),
            param("smoothK", tr("node_k_smoothing_label"), P::integer, Json(3), QString(), 1, 100, {}),
            param("smoothD", tr("node_d_smoothing_label"), P::integer, Json(3), QString(), 1, 100, {})}));
    // Has the same keys, defaults and ranges as indicator.stoch, so the two can be exchanged in a
    // graph. There is a single period of 14 here, with no second one for the RSI part.
    out.push_back(node("indicator.stoch_rsi", QStringLiteral("Stochastic RSI"), C::indicator, tr("node_indicator_stoch_rsi_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("k", QStringLiteral("K"), F::data, V::number),
            port("d", QStringLiteral("D"), F::data, V::number)},
        {
            param("period", tr("node_period_label"), P::integer, Json(14), QString(), 2, 300, {}),
            param("smoothK", tr("node_k_smoothing_label"), P::integer, Json(3), QString(), 1, 100, {}),
            param("smoothD", tr("node_d_smoothing_label"), P::integer, Json(3), QString(), 1, 100, {})}));
    // A window of 1 is allowed, in which case the highest value is that of the one bar. Wired to a
    // breakout node, the result can serve as its level.
    out.push_back(node("indicator.highest", QStringLiteral("Highest N"), C::indicator, tr("node_indicator_highest_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", tr("node_highest_value_label"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(20), QString(), 1, 500, {})}));
    // The counterpart of indicator.highest, with the same default of 20 and the same range. Keep
    // the two equal, as a channel made of both needs the same window on each side.
    out.push_back(node("indicator.lowest", QStringLiteral("Lowest N"), C::indicator, tr("node_indicator_lowest_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", tr("node_lowest_value_label"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(20), QString(), 1, 500, {})}));
    // The defaults 9, 26 and 52 are the usual setting, and displacement is 26 like the base
    // period. The displacement is a shift in bars and not an averaging window, so it may go down
    // to 1. The five lines are separate ports and each is a plain number.
    out.push_back(node("indicator.ichimoku", QStringLiteral("Ichimoku"), C::indicator, tr("node_indicator_ichimoku_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("conversion", tr("node_conversion_line_label"), F::data, V::number),
            port("base", tr("node_base_line_label"), F::data, V::number),
            port("spanA", tr("node_span_a_label"), F::data, V::number),
            port("spanB", tr("node_span_b_label"), F::data, V::number),
            port("lagging", tr("node_lagging_line_label"), F::data, V::number)},
        {
            param("conversionPeriod", tr("node_conversion_period_label"), P::integer, Json(9), QString(), 2, 300, {}),
            param("basePeriod", tr("node_base_period_label"), P::integer, Json(26), QString(), 2, 500, {}),
            param("spanBPeriod", tr("node_span_b_period_label"), P::integer, Json(52), QString(), 2, 500, {}),
            param("displacement", tr("node_displacement_label"), P::integer, Json(26), QString(), 1, 200, {})}));
    // "value" is the line and "trend" its direction as a number. Both fit
    // strategy.plot_trend_line, which takes a value and a trend. The period is that of the ATR, as
    // its label says, and the multiplier of 3.0 sets how far from the price the line lies.
    out.push_back(node("indicator.supertrend", QStringLiteral("Supertrend"), C::indicator, tr("node_indicator_supertrend_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("value", tr("node_trend_line_label"), F::data, V::number),
            port("trend", tr("node_direction_label"), F::data, V::number)},
        {
            param("period", tr("node_atr_period_label"), P::integer, Json(10), QString(), 2, 300, {}),
            param("multiplier", tr("node_multiplier_label"), P::number, Json(3.0), QString(), 0.1, 20, {})}));
    // The digits in the keys are tenths of a percent for the middle levels, so level236 is 23.6%.
    // The two ends do not follow this: level0 is 0.0% and level100 is 100.0%, not 10.0%. Take the
    // percentage from the label and do not work it out from the key. The window is wide, 100 bars
    // by default, and cannot be under 5.
    out.push_back(node("indicator.fibonacci", QStringLiteral("Fibonacci Retracement"), C::indicator, tr("node_indicator_fibonacci_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("level0", QStringLiteral("0.0%"), F::data, V::number),
            port("level236", QStringLiteral("23.6%"), F::data, V::number),
            port("level382", QStringLiteral("38.2%"), F::data, V::number),
            port("level500", QStringLiteral("50.0%"), F::data, V::number),
            port("level618", QStringLiteral("61.8%"), F::data, V::number),
            port("level786", QStringLiteral("78.6%"), F::data, V::number),
            port("level100", QStringLiteral("100.0%"), F::data, V::number)},
        {param("period", tr("node_window_period_label"), P::integer, Json(100), QString(), 5, 1000, {})}));
    // Standard single-value form. The CCI has no fixed limits and goes below zero, which matters
    // if its result is wired to a threshold that is set by parameter in state.oversold, where the
    // range starts at 0.
    out.push_back(node("indicator.cci", QStringLiteral("CCI"), C::indicator, tr("node_indicator_cci_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("CCI"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(20), QString(), 2, 300, {})}));
    // The id writes the name with an underscore and a small r, while the name and the output label
    // use the percent sign. This indicator runs from -100 to 0, so levels for it are negative.
    out.push_back(node("indicator.williams_r", QStringLiteral("Williams %R"), C::indicator, tr("node_indicator_williams_r_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("%R"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(14), QString(), 2, 300, {})}));
    // The step factor starts at 0.02, grows by 0.02 and ends at 0.2, the usual setting, so it
    // takes nine steps to get from the start to the limit. The limit has its own range, 0.01 to 2,
    // and the entry does not tie it to the start value. Value and trend have the same keys as in
    // Supertrend.
    out.push_back(node("indicator.parabolic_sar", QStringLiteral("Parabolic SAR"), C::indicator, tr("node_indicator_psar_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("value", QStringLiteral("SAR"), F::data, V::number),
            port("trend", tr("node_direction_label"), F::data, V::number)},
        {
            param("afStart", tr("node_start_af_label"), P::number, Json(0.02), QString(), 0.001, 1, {}),
            param("afStep", tr("node_increment_af_label"), P::number, Json(0.02), QString(), 0.001, 1, {}),
            param("afMax", tr("node_max_af_label"), P::number, Json(0.2), QString(), 0.01, 2, {})}));
    // The only type in this run without parameters, since a running total needs no window. Volume
    // has no port of its own and has to come with the series.
    out.push_back(node("indicator.obv", QStringLiteral("OBV"), C::indicator, tr("node_indicator_obv_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("OBV"), F::data, V::number)},
        {}));
    // An index with a period, like the RSI, and with the same default of 14 and range of 2 to 300.
    // As with OBV, the volume has to come through the ohlcvSeries input.
    out.push_back(node("indicator.mfi", QStringLiteral("MFI"), C::indicator, tr("node_indicator_mfi_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("MFI"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(14), QString(), 2, 300, {})}));
}

// Appends one type by itself. It stands between the two runs of indicators in the order of the
// catalogue, and its category is market in spite of the indicator id. Id prefix and category are
// independent in this table, so never work out one from the other.
void appendVolumeType(SchemaList& out)
{
    // Takes a seriesNumber, which is what the volume output of market.get_ohlcv gives, and not an
    // ohlcvSeries like the indicators around it. By their defaults, a spike is measured against
    // 2.0 times and a compression against 0.6 times the average. The spike factor cannot go below
    // 1 and the compression threshold cannot go above it, so the two tests stay on their own sides
    // of the average.
    out.push_back(node("indicator.volume", tr("node_volume_name"), C::market, tr("node_indicator_volume_proxy_desc"),
        {port("series", tr("node_volume_input_label"), F::data, V::seriesNumber)},
        {
            port("value", tr("node_current_volume_label"), F::data, V::number),
            port("average", tr("node_average_volume_label"), F::data, V::number),
            port("relative", tr("node_relative_volume_label"), F::data, V::number),
            port("spike", tr("node_volume_spike_label"), F::data, V::boolType),
            port("compression", tr("node_volume_compression_label"), F::data, V::boolType)},
        {
            param("period", tr("node_average_volume_period_label"), P::integer, Json(20), tr("node_average_volume_period_desc"), 2, 300, {}),
            param("spikeMultiplier", tr("node_spike_multiplier_label"), P::number, Json(2.0), tr("node_spike_multiplier_desc"), 1, 20, {}),
            param("compressionPeriod", tr("node_compression_period_label"), P::integer, Json(3), tr("node_compression_period_desc"), 1, 50, {}),
            param("compressionThreshold", tr("node_compression_threshold_label"), P::number, Json(0.6), tr("node_compression_threshold_desc"), 0.05, 1, {})}));
}

// Appends the other eight indicators, after the volume type. Nothing but the order separates them
// from the first run; the conventions for inputs and outputs are the same.
void appendIndicatorTypesSecond(SchemaList& out)
{
    // Uses the band keys of Bollinger and Donchian, with separate periods for the middle line and
    // for the ATR that gives the width. The multiplier is a parameter here, from 0.1 to 20, while
    // indicator.bb has none.
    out.push_back(node("indicator.keltner", QStringLiteral("Keltner Channels"), C::indicator, tr("node_indicator_keltner_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("upper", tr("node_upper_band_label"), F::data, V::number),
            port("middle", tr("node_middle_band_label"), F::data, V::number),
            port("lower", tr("node_lower_band_label"), F::data, V::number)},
        {
            param("emaPeriod", tr("node_ema_period_label"), P::integer, Json(20), QString(), 2, 300, {}),
            param("atrPeriod", tr("node_atr_period_label"), P::integer, Json(10), QString(), 2, 300, {}),
            param("multiplier", tr("node_multiplier_label"), P::number, Json(2.0), QString(), 0.1, 20, {})}));
    // A look back of 1 bar is allowed, since a change needs only one earlier bar. The default is
    // 12, against 10 for momentum.
    out.push_back(node("indicator.roc", QStringLiteral("ROC"), C::indicator, tr("node_indicator_roc_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("ROC"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(12), QString(), 1, 500, {})}));
    // Same ports and range as the ROC, so one can replace the other in a graph. The results are
    // not on the same scale, a difference here and a rate there, so thresholds behind the node
    // have to be set anew.
    out.push_back(node("indicator.momentum", QStringLiteral("Momentum"), C::indicator, tr("node_indicator_momentum_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("Momentum"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(10), QString(), 1, 500, {})}));
    // Gives the raw and the smoothed figure together. The smoothed one has the key "value", so a
    // wire from indicator.momentum still fits after a swap, while the raw one is "momentum". bull
    // and bear are two bools, which allows a state in which neither holds. A smoothing of 1 is
    // allowed and leaves an average as it is.
    out.push_back(node("indicator.smoothed_momentum", QStringLiteral("Smoothed Momentum"), C::indicator, tr("node_indicator_smoothed_momentum_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("momentum", tr("node_raw_momentum_label"), F::data, V::number),
            port("value", tr("node_smoothed_momentum_label"), F::data, V::number),
            port("bull", tr("node_bullish_label"), F::data, V::boolType),
            port("bear", tr("node_bearish_label"), F::data, V::boolType)},
        {
            param("period", tr("node_momentum_period_label"), P::integer, Json(10), QString(), 1, 500, {}),
            param("smooth", tr("node_smoothing_period_label"), P::integer, Json(3), QString(), 1, 200, {})}));
    // Gives two lines and, beside them, states and crossings as bools, so no separate cross node
    // is needed. The thresholds are signed, 60 and -60 by default, and may lie anywhere between
    // -500 and 500. The state.oversold parameter starts at 0, so a level such as -60 is outside
    // its range; set it here or wire it there.
    out.push_back(node("indicator.wavetrend", QStringLiteral("WaveTrend"), C::indicator, tr("node_indicator_wavetrend_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("wt1", QStringLiteral("WT1"), F::data, V::number),
            port("wt2", QStringLiteral("WT2"), F::data, V::number),
            port("bull", tr("node_bullish_condition_label"), F::data, V::boolType),
            port("bear", tr("node_bearish_condition_label"), F::data, V::boolType),
            port("crossOver", tr("node_cross_over_label"), F::data, V::boolType),
            port("crossUnder", tr("node_cross_under_label"), F::data, V::boolType)},
        {
            param("channelLength", tr("node_channel_period_label"), P::integer, Json(9), QString(), 1, 300, {}),
            param("averageLength", tr("node_average_period_label"), P::integer, Json(12), QString(), 1, 300, {}),
            param("maLength", tr("node_signal_smoothing_label"), P::integer, Json(3), QString(), 1, 100, {}),
            param("overbought", tr("node_overbought_label"), P::number, Json(60.0), QString(), -500, 500, {}),
            param("oversold", tr("node_oversold_label"), P::number, Json(-60.0), QString(), -500, 500, {})}));
    // up and down are two readings and oscillator the difference that goes with them. By
    // definition the readings lie between 0 and 100, so the oscillator lies between -100 and 100.
    out.push_back(node("indicator.aroon", QStringLiteral("Aroon"), C::indicator, tr("node_indicator_aroon_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("up", QStringLiteral("Aroon Up"), F::data, V::number),
            port("down", QStringLiteral("Aroon Down"), F::data, V::number),
            port("oscillator", QStringLiteral("Osc"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(25), QString(), 2, 500, {})}));
    // Single-value form with a window of 20. Like VWAP, OBV and MFI it needs volume and has no
    // port for it, so the series has to bring it along.
    out.push_back(node("indicator.cmf", QStringLiteral("CMF"), C::indicator, tr("node_indicator_cmf_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {port("value", QStringLiteral("CMF"), F::data, V::number)},
        {param("period", tr("node_period_label"), P::integer, Json(20), QString(), 2, 300, {})}));
    // One central level with three above and three below, each on its own port, so that a graph
    // can wire just the levels it draws or tests. The base is a window of bars, 20 by default, as
    // the period label says, and there is no setting for a calendar day.
    out.push_back(node("indicator.pivot_points", QStringLiteral("Pivot Points"), C::indicator, tr("node_indicator_pivot_desc"),
        {port("series", tr("node_kline_series_label"), F::data, V::ohlcvSeries)},
        {
            port("pp", QStringLiteral("PP"), F::data, V::number),
            port("r1", QStringLiteral("R1"), F::data, V::number),
            port("r2", QStringLiteral("R2"), F::data, V::number),
            port("r3", QStringLiteral("R3"), F::data, V::number),
            port("s1", QStringLiteral("S1"), F::data, V::number),
            port("s2", QStringLiteral("S2"), F::data, V::number),
            port("s3", QStringLiteral("S3"), F::data, V::number)},
        {param("period", tr("node_window_period_label"), P::integer, Json(20), QString(), 2, 500, {})}));
}

// Appends the plain comparison and bool types. The logic category comes in two runs, because the
// signal types and the trend state lie between them in the catalogue; appendLogicTypesSecond adds
// the rest. The four types here have data ports alone and take no part in the event flow.
void appendLogicTypesFirst(SchemaList& out)
{
    // The right side can come by wire or as the rightConst parameter, so a comparison with a fixed
    // number needs no extra node. The choices include == but no "not equal"; for that, put
    // logic.boolean_not behind it.
    out.push_back(node("logic.compare", QStringLiteral("Compare"), C::logic, tr("node_logic_compare_desc"),
        {
            port("left", tr("node_compare_value_1_label"), F::data, V::number),
            port("right", tr("node_compare_value_2_label"), F::data, V::number)},
        {port("result", tr("node_result_label"), F::data, V::boolType)},
        {
            param("operator", tr("node_operator_label"), P::select, jsonText(QStringLiteral(">")), QString(), nullptr, nullptr, {">", "<", ">=", "<=", "=="}),
            param("rightConst", tr("node_compare_value_2_const_label"), P::number, Json(""), tr("node_compare_value_2_const_desc"), nullptr, nullptr, {})}));
    // Two inputs, fixed. For more conditions the node has to be chained, or bool.expression used,
    // whose number of inputs can be set.
    out.push_back(node("logic.boolean_and", QStringLiteral("AND"), C::logic, tr("node_logic_and_desc"),
        {
            port("a", tr("node_condition_1_label"), F::data, V::boolType),
            port("b", tr("node_condition_2_label"), F::data, V::boolType)},
        {port("result", tr("node_result_label"), F::data, V::boolType)},
        {}));
    // The same ports as AND under the same keys, so the one can be changed into the other without
    // touching the wires.
    out.push_back(node("logic.boolean_or", QStringLiteral("OR"), C::logic, tr("node_logic_or_desc"),
        {
            port("a", tr("node_condition_1_label"), F::data, V::boolType),
            port("b", tr("node_condition_2_label"), F::data, V::boolType)},
        {port("result", tr("node_result_label"), F::data, V::boolType)},
        {}));
    // The single input has the key "value" and not "a", unlike AND and OR, so a wire from those
    // cannot be moved over by key.
    out.push_back(node("logic.boolean_not", QStringLiteral("NOT"), C::logic, tr("node_logic_not_desc"),
        {port("value", tr("node_value_label"), F::data, V::boolType)},
        {port("result", tr("node_result_label"), F::data, V::boolType)},
        {}));
}

// Appends the eight types that turn values into yes-or-no signals. Two have logic ids and two have
// strategy ids; what they share is the signal category. Where a second value is needed, it can
// mostly come by wire or as a constant whose key ends in Const or is constValue.
void appendSignalTypes(SchemaList& out)
{
    out.push_back(node("logic.cross_over", QStringLiteral("CrossOver"), C::signal, tr("node_logic_cross_over_desc"),
        {
            port("a", tr("node_series_1_label"), F::data, V::number),
            port("b", tr("node_series_2_label"), F::data, V::number)},
        {port("result", tr("node_cross_over_label"), F::data, V::boolType)},
        {param("constValue", tr("node_series_2_const_label"), P::number, Json(""), tr("node_series_const_desc"), nullptr, nullptr, {})}));
    // The mirror of logic.cross_over, with the same keys a, b and constValue. Swapping a and b in
    // one of them gives the question the other asks, so the order of the ports matters.
    out.push_back(node("logic.cross_under", QStringLiteral("CrossUnder"), C::signal, tr("node_logic_cross_under_desc"),
        {
            port("a", tr("node_series_1_label"), F::data, V::number),
            port("b", tr("node_series_2_label"), F::data, V::number)},
        {port("result", tr("node_cross_under_label"), F::data, V::boolType)},
        {param("constValue", tr("node_series_2_const_label"), P::number, Json(""), tr("node_series_const_desc"), nullptr, nullptr, {})}));
    // Reports the move into the range and not the state of being inside, as name and label say.
    // Lower and upper bound can each be wired or set as a constant, one independently of the
    // other. The schema does not check that lower is below upper.
    out.push_back(node("signal.enter_range", QStringLiteral("Enter Range"), C::signal, tr("node_signal_enter_range_desc"),
        {
            port("value", tr("node_current_value_label"), F::data, V::number),
            port("lower", tr("node_lower_bound_label"), F::data, V::number),
            port("upper", tr("node_upper_bound_label"), F::data, V::number)},
        {port("result", tr("node_enter_range_label"), F::data, V::boolType)},
        {
            param("lowerConst", tr("node_lower_const_label"), P::number, Json(""), tr("node_lower_const_desc"), nullptr, nullptr, {}),
            param("upperConst", tr("node_upper_const_label"), P::number, Json(""), tr("node_upper_const_desc"), nullptr, nullptr, {})}));
    // Has the same inputs and constants as signal.enter_range, so a pair of them can share its
    // bounds. Only the label of the result tells the two outputs apart; both have the key
    // "result".
    out.push_back(node("signal.leave_range", QStringLiteral("Leave Range"), C::signal, tr("node_signal_leave_range_desc"),
        {
            port("value", tr("node_current_value_label"), F::data, V::number),
            port("lower", tr("node_lower_bound_label"), F::data, V::number),
            port("upper", tr("node_upper_bound_label"), F::data, V::number)},
        {port("result", tr("node_leave_range_label"), F::data, V::boolType)},
        {
            param("lowerConst", tr("node_lower_const_label"), P::number, Json(""), tr("node_lower_const_desc"), nullptr, nullptr, {}),
            param("upperConst", tr("node_upper_const_label"), P::number, Json(""), tr("node_upper_const_desc"), nullptr, nullptr, {})}));
    // Tests one value against one level, which can be wired, for example from indicator.highest,
    // or set as levelConst. The keys differ from those of logic.cross_over, a and b there, value
    // and level here.
    out.push_back(node("signal.breakout", QStringLiteral("Breakout"), C::signal, tr("node_signal_breakout_desc"),
        {
            port("value", tr("node_current_value_label"), F::data, V::number),
            port("level", tr("node_threshold_label"), F::data, V::number)},
        {port("result", tr("node_breakout_label"), F::data, V::boolType)},
        {param("levelConst", tr("node_threshold_const_label"), P::number, Json(""), tr("node_threshold_const_desc"), nullptr, nullptr, {})}));
    // The downward counterpart of signal.breakout with the same keys, so the two can be fed from
    // one value and swapped without new wiring.
    out.push_back(node("signal.breakdown", QStringLiteral("Breakdown"), C::signal, tr("node_signal_breakdown_desc"),
        {
            port("value", tr("node_current_value_label"), F::data, V::number),
            port("level", tr("node_threshold_label"), F::data, V::number)},
        {port("result", tr("node_breakdown_label"), F::data, V::boolType)},
        {param("levelConst", tr("node_threshold_const_label"), P::number, Json(""), tr("node_threshold_const_desc"), nullptr, nullptr, {})}));
    // The only signal type in the event flow. It gives the answer twice: as the bools inRange and
    // expired for conditions, and as the events eventOut and closeOut for direct wiring. closeOut
    // is a separate flow for the end of the window, so closing orders can hang on it without
    // running at each event; closeAfterEnd is its switch and is on by default. Start and end are
    // texts, in the forms that their description names.
    out.push_back(node("strategy.date_range_filter", QStringLiteral("Date Range Filter"), C::signal, tr("node_strategy_date_range_filter_desc"),
        {
            port("eventIn", tr("node_event_input_label"), F::event, V::voidType),
            port("time", tr("node_time_input_label"), F::data, V::timestamp)},
        {
            port("inRange", tr("node_allow_entry_label"), F::data, V::boolType),
            port("expired", tr("node_expired_label"), F::data, V::boolType),
            port("eventOut", tr("node_in_window_event_label"), F::event, V::voidType),
            port("closeOut", tr("node_close_on_end_event_label"), F::event, V::voidType)},
        {
            param("enabled", tr("node_date_filter_enabled_label"), P::boolType, true, QString(), nullptr, nullptr, {}),
            param("startTime", tr("node_start_time_label"), P::text, jsonText(QStringLiteral("2024-01-01T00:00:00")), tr("node_datetime_supported_desc"), nullptr, nullptr, {}),
            param("endTime", tr("node_end_time_label"), P::text, jsonText(QStringLiteral("2026-12-31T23:59:59")), tr("node_datetime_supported_desc"), nullptr, nullptr, {}),
            param("closeAfterEnd", tr("node_close_after_end_label"), P::boolType, true, tr("node_close_after_end_desc"), nullptr, nullptr, {})}));
    // Compares a source with a band round a basis and gives the band and the switches. changeUp
    // and changeDown have the same keys and types as the inputs of strategy.trend_state, which
    // turns these short events into a lasting state. epsilon is the width of the band and comes by
    // wire alone. The mode has two variants, and sticky is on by default.
    out.push_back(node("strategy.cross_signal", QStringLiteral("Cross Signal"), C::signal, tr("node_strategy_cross_signal_desc"),
        {
            port("source", tr("node_source_value_label"), F::data, V::number),
            port("basis", tr("node_base_line_label"), F::data, V::number),
            port("epsilon", tr("node_volatility_bandwidth_label"), F::data, V::number)},
        {
            port("upper", tr("node_upper_bound_label"), F::data, V::number),
            port("lower", tr("node_lower_bound_label"), F::data, V::number),
            port("changeUp", tr("node_bullish_switch_label"), F::data, V::boolType),
            port("changeDown", tr("node_bearish_switch_label"), F::data, V::boolType)},
        {
            param("mode", tr("node_signal_mode_label"), P::select, jsonText(QStringLiteral("typeA")), tr("node_signal_mode_desc"), nullptr, nullptr, {"typeA", "typeB"}),
            param("sticky", tr("node_sticky_signal_label"), P::boolType, true, tr("node_sticky_signal_desc"), nullptr, nullptr, {})}));
}

// Appends the trend state by itself, since it lies between the signal types and the second run of
// logic types in the order, away from the rest of its category, which appendStateTypes adds.
void appendTrendStateType(SchemaList& out)
{
    // Holds which side switched last, fed by changeUp and changeDown, for instance from
    // strategy.cross_signal. The state comes out three ways: as text, as number and as two bools.
    // longCode and shortCode, "B" and "S" by default, are the texts for the two sides, so a node
    // that compares the text has to use the same codes. isLong and isShort do not depend on them.
    out.push_back(node("strategy.trend_state", QStringLiteral("Trend State"), C::state, tr("node_strategy_trend_state_desc"),
        {
            port("changeUp", tr("node_bullish_switch_label"), F::data, V::boolType),
            port("changeDown", tr("node_bearish_switch_label"), F::data, V::boolType)},
        {
            port("state", tr("node_state_text_label"), F::data, V::text),
            port("stateCode", tr("node_state_numeric_label"), F::data, V::number),
            port("isLong", tr("node_current_bullish_label"), F::data, V::boolType),
            port("isShort", tr("node_current_bearish_label"), F::data, V::boolType)},
        {
            param("longCode", tr("node_long_code_label"), P::text, jsonText(QStringLiteral("B")), QString(), nullptr, nullptr, {}),
            param("shortCode", tr("node_short_code_label"), P::text, jsonText(QStringLiteral("S")), QString(), nullptr, nullptr, {})}));
}

// Appends the logic types that steer events or work out expressions. The five with an eventIn port
// decide whether or where an event goes on; the others handle data alone and are read by whoever
// needs the value.
void appendLogicTypesSecond(SchemaList& out)
{
    // Lets the event through on a change of the condition and not for as long as it holds, which
    // is what sets it apart from logic.if_else. Without it, an order node behind a lasting
    // condition would be reached at each event.
    out.push_back(node("logic.edge_trigger", QStringLiteral("Edge Trigger"), C::logic, tr("node_logic_edge_trigger_desc"),
        {
            port("eventIn", tr("node_event_input_label"), F::event, V::voidType),
            port("condition", tr("node_condition_label"), F::data, V::boolType)},
        {port("eventOut", tr("node_edge_trigger_label"), F::event, V::voidType)},
        {}));
    // The event leaves by one of two ports. Event and condition are separate inputs: the condition
    // alone sets nothing going, it is looked at when an event comes in. A branch that is not wired
    // simply ends the flow there.
    out.push_back(node("logic.if_else", QStringLiteral("If-Else"), C::logic, tr("node_logic_if_else_desc"),
        {
            port("eventIn", tr("node_event_input_label"), F::event, V::voidType),
            port("condition", tr("node_condition_label"), F::data, V::boolType)},
        {
            port("trueOut", tr("node_true_label"), F::event, V::voidType),
            port("falseOut", tr("node_false_label"), F::event, V::voidType)},
        {}));
    // The entry shows the type with one variable. The number of inputs can be set by the count
    // parameter, and schemaForNode then gives a placed node a schema of its own. Ports and alias
    // parameters are made from the same call with the same count, 1, so that each input has its
    // alias; change both numbers together. join puts the expression and the count first and the
    // aliases after them.
    out.push_back(node("bool.expression", QStringLiteral("Bool Expression"), C::logic, tr("node_bool_expression_desc"),
        Cat::expressionInputPorts(Cat::expressionVariableKeysForCount(1)),
        {port("result", tr("node_result_label"), F::data, V::boolType)},
        join({
            param("expression", tr("node_expression_label"), P::text, jsonText(QStringLiteral("a")), tr("node_bool_expression_detail_desc"), nullptr, nullptr, {}),
            Cat::expressionVariableCountParam()}, Cat::expressionAliasParams(Cat::expressionVariableKeysForCount(1)))));
    // An older form of bool.expression, as its text keys say, with the four inputs a to d written
    // out and no count or aliases. The two ids look alike but are separate types, and a graph that
    // uses this id still needs this entry.
    out.push_back(node("logic.bool_expr", QStringLiteral("Bool Expr"), C::logic, tr("node_bool_expression_legacy_desc"),
        {
            port("a", QStringLiteral("a"), F::data, V::any),
            port("b", QStringLiteral("b"), F::data, V::any),
            port("c", QStringLiteral("c"), F::data, V::any),
            port("d", QStringLiteral("d"), F::data, V::any)},
        {port("result", tr("node_result_label"), F::data, V::boolType)},
        {param("expression", tr("node_expression_label"), P::text, jsonText(QStringLiteral("a > b")), tr("node_bool_expression_legacy_detail_desc"), nullptr, nullptr, {})}));
    // Has eight variables from the start and, unlike the other expression types, no count
    // parameter, so its own settings are one expression. The default "a ? b : c" uses three of
    // them. The result is of any type, because either branch may be a text or a number. The 8
    // stands twice, for the ports and the aliases, and has to be the same in both.
    out.push_back(node("logic.ternary", QStringLiteral("Select / Ternary"), C::logic, tr("node_logic_ternary_desc"),
        Cat::expressionInputPorts(Cat::expressionVariableKeysForCount(8)),
        {port("result", tr("node_result_label"), F::data, V::any)},
        join({param("expression", tr("node_expression_label"), P::text, jsonText(QStringLiteral("a ? b : c")), tr("node_logic_ternary_detail_desc"), nullptr, nullptr, {})}, Cat::expressionAliasParams(Cat::expressionVariableKeysForCount(8)))));
    // The form of logic.ternary without an expression: the condition is a bool input and the two
    // values are ports. Both values take any type and nothing here makes them agree, so a node
    // behind it may see a different type depending on the condition.
    out.push_back(node("logic.select_value", QStringLiteral("Select Value"), C::logic, tr("node_logic_select_desc"),
        {
            port("condition", tr("node_condition_label"), F::data, V::boolType),
            port("trueValue", tr("node_true_value_label"), F::data, V::any),
            port("falseValue", tr("node_false_value_label"), F::data, V::any)},
        {port("result", tr("node_result_label"), F::data, V::any)},
        {}));
    // Holds events back for a time after one has passed: 10 seconds by default, between 1 second
    // and one hour. The pause is measured in time and not in bars; for bars there is
    // logic.once_per_bar. It cannot be set to 0, so to switch it off the node has to be taken out
    // of the flow.
    out.push_back(node("logic.gate", QStringLiteral("Gate"), C::logic, tr("node_logic_gate_desc"),
        {port("eventIn", tr("node_event_input_label"), F::event, V::voidType)},
        {port("eventOut", tr("node_event_output_label"), F::event, V::voidType)},
        {param("cooldownSec", tr("node_cooldown_seconds_label"), P::integer, Json(10), QString(), 1, 3600, {})}));
    // Takes no timeframe, neither as port nor as parameter, so which bar is meant is not set on
    // this node. Put behind event.on_tick it is the counterpart of logic.gate, with the bar in
    // place of seconds.
    out.push_back(node("logic.once_per_bar", QStringLiteral("Once Per Bar"), C::logic, tr("node_logic_once_per_bar_desc"),
        {port("eventIn", tr("node_event_input_label"), F::event, V::voidType)},
        {port("eventOut", tr("node_event_output_label"), F::event, V::voidType)},
        {}));
}

// Appends the eight order rules. Each passes kRiskNode and gives one orderIntent output, which
// goes into the riskInputs port of a function or order type; that port has the multi flag, so
// several rules can be attached to one order. There are no event ports: a rule does nothing by
// itself and matters only where it is wired. All but the ATR stop have no inputs at all.
void appendRiskTypes(SchemaList& out)
{
    // The limit is a count per minute, as the label says, from 1 to 100. It cannot be 0; to stop
    // orders altogether use risk.kill_switch.
    out.push_back(node("risk.max_order_rate", QStringLiteral("Max Orders Rate"), C::risk, tr("node_risk_order_rate_desc"),
        {},
        {port("intent", tr("node_pass_intent_label"), F::data, V::orderIntent)},
        {param("maxPerMinute", tr("node_max_orders_per_minute_label"), P::integer, Json(3), QString(), 1, 100, {})}, kRiskNode));
    // The switch is off by default, so putting the node into a graph changes nothing until enabled
    // is set. This is the reverse of the enabled parameter of the strategy functions, where true
    // is the working state.
    out.push_back(node("risk.kill_switch", QStringLiteral("Kill Switch"), C::risk, tr("node_risk_kill_switch_desc"),
        {},
        {port("intent", tr("node_pass_intent_label"), F::data, V::orderIntent)},
        {param("enabled", tr("node_kill_switch_enabled_label"), P::boolType, false, QString(), nullptr, nullptr, {})}, kRiskNode));
    // The smallest quantity, 0.001 by default, may be lowered to 0 and has no upper bound. It is a
    // quantity and not a value in money, so a sensible number depends on the symbol.
    out.push_back(node("risk.order_validation", QStringLiteral("Order Validation"), C::risk, tr("node_risk_min_order_qty_desc"),
        {},
        {port("intent", tr("node_pass_intent_label"), F::data, V::orderIntent)},
        {param("minQty", tr("node_min_order_qty_label"), P::number, Json(0.001), QString(), 0, nullptr, {})}, kRiskNode));
    // The lower bound is 1e-07 and not 0, since with 0 no position could be held. There is no
    // upper bound. As with the smallest quantity, this is an amount of the traded symbol.
    out.push_back(node("risk.max_position_size", QStringLiteral("Max Position Size"), C::risk, tr("node_risk_max_position_desc"),
        {},
        {port("intent", tr("node_pass_intent_label"), F::data, V::orderIntent)},
        {param("maxPositionQty", tr("node_max_position_qty_label"), P::number, Json(1.0), QString(), 1e-07, nullptr, {})}, kRiskNode));
    // A pause of 300 seconds, five minutes, by default and one day at most. It has no count of
    // losses, so there is no setting for how many it takes; the type below has one.
    out.push_back(node("risk.cooldown_after_loss", QStringLiteral("Cooldown After Loss"), C::risk, tr("node_risk_loss_cooldown_desc"),
        {},
        {port("intent", tr("node_pass_intent_label"), F::data, V::orderIntent)},
        {param("cooldownSec", QString::fromUtf8("冷却秒数"), P::integer, Json(300), QString(), 1, 86400, {})}, kRiskNode));
    // Waits for a number of losses in a row, 3 by default, before it pauses. The pause of 21600
    // seconds is six hours and the limit of 604800 is seven days, so it can outlast the day it
    // began in. resetHourUtc is the hour at which the day begins, 0 to 23, and is in UTC: a reset
    // at midnight in a zone two hours ahead of UTC would be 22.
    out.push_back(node("risk.daily_consecutive_loss_cooldown", QStringLiteral("Daily Consecutive Loss Cooldown"), C::risk, tr("node_risk_daily_consecutive_loss_cooldown_desc"),
        {},
        {port("intent", tr("node_pass_intent_label"), F::data, V::orderIntent)},
        {
            param("maxConsecutiveLosses", tr("node_max_consecutive_losses_label"), P::integer, Json(3), QString(), 1, 20, {}),
            param("cooldownSec", tr("node_cooldown_seconds_label"), P::integer, Json(21600), QString(), 1, 604800, {}),
            param("resetHourUtc", tr("node_day_reset_hour_utc_label"), P::integer, Json(0), QString(), 0, 23, {})}, kRiskNode));
    // Attaches a stop and a target to the order as percentages, 1.0 and 2.0 by default, so the
    // target is twice as far away as the stop. The target may go to 200, as a gain can be more
    // than the entry price, while the stop ends at 100. Both may be 0.
    out.push_back(node("risk.stop_take_rule", QStringLiteral("Stop Loss / Take Profit"), C::risk, tr("node_risk_attach_tpsl_desc"),
        {},
        {port("intent", tr("node_pass_intent_label"), F::data, V::orderIntent)},
        {
            param("stopLossPct", tr("node_stop_loss_percent_label"), P::number, Json(1.0), QString(), 0, 100, {}),
            param("takeProfitPct", tr("node_take_profit_percent_label"), P::number, Json(2.0), QString(), 0, 200, {})}, kRiskNode));
    // The one risk type with an input: the distances are multiples of an ATR that has to be wired
    // in, for example from indicator.atr. There is no parameter for the ATR itself. With an ATR of
    // 50 and stopAtr at 2.0 the stop distance comes to 100 in the same price unit. The trail has a
    // distance and an offset of its own, both 1.0 by default.
    out.push_back(node("strategy.atr_stop_block", QStringLiteral("ATR Stop Block"), C::risk, tr("node_risk_attach_atr_desc"),
        {port("atr", QStringLiteral("ATR"), F::data, V::number)},
        {port("intent", tr("node_pass_intent_label"), F::data, V::orderIntent)},
        {
            param("stopAtr", tr("node_stop_loss_atr_label"), P::number, Json(2.0), QString(), 0, nullptr, {}),
            param("trailAtr", tr("node_trailing_stop_atr_label"), P::number, Json(1.0), QString(), 0, nullptr, {}),
            param("trailOffsetAtr", tr("node_trailing_offset_atr_label"), P::number, Json(1.0), QString(), 0, nullptr, {})}, kRiskNode));
}

// Appends the six strategy calls. All take an event and a condition, "when", and give eventOut, a
// bool and a text label, so they can be chained and watched; the order types below give nothing
// out. The shared ports are written out in each entry, apart from orderPlotInputPort, so a change
// to them has to be made six times. cancel and cancel_all have no symbol input.
void appendFunctionTypes(SchemaList& out)
{
    // entryId names the position so that others can refer to it; strategy.close has the same
    // default, "Entry", and so fits without any setting. qtyMode says how to read qty, so the 1.0
    // has no meaning without it. The lower bound of 1e-07 keeps a quantity of zero out.
    // limitOffsetPct belongs to the limit order type. The two percentages for stop and target
    // start at 0.0 here, unlike in risk.stop_take_rule, where they are set.
    out.push_back(node("strategy.entry", QStringLiteral("strategy.entry"), C::function, tr("node_strategy_entry_func_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("when", tr("node_condition_label"), F::data, V::boolType),
            port("symbol", tr("node_symbol_input_label"), F::data, V::symbol),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {
            port("eventOut", tr("node_trigger_event_label"), F::event, V::voidType),
            port("triggered", tr("node_triggered_label"), F::data, V::boolType),
            port("label", tr("node_text_label"), F::data, V::text)},
        {
            param("enabled", tr("node_enabled_label"), P::boolType, true, QString(), nullptr, nullptr, {}),
            param("entryId", tr("node_entry_tag_label"), P::text, jsonText(QStringLiteral("Entry")), tr("node_entry_tag_desc"), nullptr, nullptr, {}),
            param("direction", tr("node_direction_label"), P::select, jsonText(QStringLiteral("long")), QString(), nullptr, nullptr, {"long", "short"}),
            param("orderType", tr("node_order_type_label"), P::select, jsonText(QStringLiteral("market")), QString(), nullptr, nullptr, {"market", "limit"}),
            param("qtyMode", tr("node_entry_value_mode_label"), P::select, jsonText(QStringLiteral("fixed")), QString(), nullptr, nullptr, {"fixed", "percent", "quantity"}),
            param("qty", tr("node_entry_value_label"), P::number, Json(1.0), QString(), 1e-07, nullptr, {}),
            param("limitOffsetPct", tr("node_limit_offset_percent_label"), P::number, Json(0.1), QString(), 0, 10, {}),
            param("stopLossPct", tr("node_stop_loss_percent_label"), P::number, Json(0.0), QString(), 0, 100, {}),
            param("takeProfitPct", tr("node_take_profit_percent_label"), P::number, Json(0.0), QString(), 0, 200, {}),
            param("comment", tr("node_comment_label"), P::text, Json(""), QString(), nullptr, nullptr, {})}));
    // Cancels by the order id of the exchange, not by the entryId that strategy.entry sets, as the
    // label and the key say. It has no symbol input, so the id has to be enough to find the order.
    out.push_back(node("strategy.cancel", QStringLiteral("strategy.cancel"), C::function, tr("node_strategy_cancel_func_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("when", tr("node_condition_label"), F::data, V::boolType),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {
            port("eventOut", tr("node_trigger_event_label"), F::event, V::voidType),
            port("triggered", tr("node_triggered_label"), F::data, V::boolType),
            port("label", tr("node_text_label"), F::data, V::text)},
        {
            param("enabled", tr("node_enabled_label"), P::boolType, true, QString(), nullptr, nullptr, {}),
            param("orderId", tr("node_exchange_order_id_label"), P::text, Json(""), tr("node_exchange_order_id_desc"), nullptr, nullptr, {}),
            param("comment", tr("node_comment_label"), P::text, Json(""), QString(), nullptr, nullptr, {})}));
    // Closes what was opened under entryId, whose default is the same as in strategy.entry; if one
    // is changed, the other has to follow. The qtyMode choices differ from those for entries:
    // "all" comes first and is the default, and "fixed" is missing. qty stands at 100.0 and may be
    // 0, so that a change of the mode to percent means the whole position.
    out.push_back(node("strategy.close", QStringLiteral("strategy.close"), C::function, tr("node_strategy_close_func_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("when", tr("node_condition_label"), F::data, V::boolType),
            port("symbol", tr("node_symbol_input_label"), F::data, V::symbol),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {
            port("eventOut", tr("node_trigger_event_label"), F::event, V::voidType),
            port("triggered", tr("node_triggered_label"), F::data, V::boolType),
            port("label", tr("node_text_label"), F::data, V::text)},
        {
            param("enabled", tr("node_enabled_label"), P::boolType, true, QString(), nullptr, nullptr, {}),
            param("entryId", tr("node_target_entry_tag_label"), P::text, jsonText(QStringLiteral("Entry")), tr("node_target_entry_tag_desc"), nullptr, nullptr, {}),
            param("orderType", tr("node_order_type_label"), P::select, jsonText(QStringLiteral("market")), QString(), nullptr, nullptr, {"market", "limit"}),
            param("qtyMode", tr("node_close_value_mode_label"), P::select, jsonText(QStringLiteral("all")), QString(), nullptr, nullptr, {"all", "quantity", "percent"}),
            param("qty", tr("node_close_value_label"), P::number, Json(100.0), QString(), 0, nullptr, {}),
            param("limitOffsetPct", tr("node_limit_offset_percent_label"), P::number, Json(0.1), QString(), 0, 10, {}),
            param("comment", tr("node_comment_label"), P::text, Json(""), QString(), nullptr, nullptr, {})}));
    // Needs no order id and no symbol, so it is the smallest of the six. enabled and "when" both
    // exist: the first is a fixed setting, the second can change at each event.
    out.push_back(node("strategy.cancel_all", QStringLiteral("strategy.cancel_all"), C::function, tr("node_strategy_cancel_all_func_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("when", tr("node_condition_label"), F::data, V::boolType),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {
            port("eventOut", tr("node_trigger_event_label"), F::event, V::voidType),
            port("triggered", tr("node_triggered_label"), F::data, V::boolType),
            port("label", tr("node_text_label"), F::data, V::text)},
        {
            param("enabled", tr("node_enabled_label"), P::boolType, true, QString(), nullptr, nullptr, {}),
            param("comment", tr("node_comment_label"), P::text, Json(""), QString(), nullptr, nullptr, {})}));
    // Has neither an entryId nor a quantity, since it is about the whole position; that is what
    // sets it apart from strategy.close. A symbol can be wired in, which strategy.cancel_all does
    // not offer.
    out.push_back(node("strategy.close_all", QStringLiteral("strategy.close_all"), C::function, tr("node_strategy_close_all_func_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("when", tr("node_condition_label"), F::data, V::boolType),
            port("symbol", tr("node_symbol_input_label"), F::data, V::symbol),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {
            port("eventOut", tr("node_trigger_event_label"), F::event, V::voidType),
            port("triggered", tr("node_triggered_label"), F::data, V::boolType),
            port("label", tr("node_text_label"), F::data, V::text)},
        {
            param("enabled", tr("node_enabled_label"), P::boolType, true, QString(), nullptr, nullptr, {}),
            param("orderType", tr("node_order_type_label"), P::select, jsonText(QStringLiteral("market")), QString(), nullptr, nullptr, {"market", "limit"}),
            param("limitOffsetPct", tr("node_limit_offset_percent_label"), P::number, Json(0.1), QString(), 0, 10, {}),
            param("comment", tr("node_comment_label"), P::text, Json(""), QString(), nullptr, nullptr, {})}));
    // Offers three ways to give an exit: as prices (stop, limit), as distances in points (loss,
    // profit) and as a trailing stop (trailPoints, trailOffset). All start at 0.0 and have 0 as
    // their lower bound, so a price and a distance must not be mixed up: a distance of 50 points
    // put into stop would be a price of 50. Unlike the other closing calls it has no order type
    // and no quantity.
    out.push_back(node("strategy.exit", QStringLiteral("strategy.exit"), C::function, tr("node_strategy_exit_func_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("when", tr("node_condition_label"), F::data, V::boolType),
            port("symbol", tr("node_symbol_input_label"), F::data, V::symbol),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {
            port("eventOut", tr("node_trigger_event_label"), F::event, V::voidType),
            port("triggered", tr("node_triggered_label"), F::data, V::boolType),
            port("label", tr("node_text_label"), F::data, V::text)},
        {
            param("enabled", tr("node_enabled_label"), P::boolType, true, QString(), nullptr, nullptr, {}),
            param("exitId", tr("node_exit_tag_label"), P::text, jsonText(QStringLiteral("Exit")), tr("node_exit_tag_desc"), nullptr, nullptr, {}),
            param("fromEntry", tr("node_from_entry_tag_label"), P::text, Json(""), tr("node_from_entry_tag_desc"), nullptr, nullptr, {}),
            param("stop", tr("node_stop_loss_price_label"), P::number, Json(0.0), QString(), 0, nullptr, {}),
            param("limit", tr("node_take_profit_price_label"), P::number, Json(0.0), QString(), 0, nullptr, {}),
            param("profit", tr("node_take_profit_points_label"), P::number, Json(0.0), QString(), 0, nullptr, {}),
            param("loss", tr("node_stop_loss_points_label"), P::number, Json(0.0), QString(), 0, nullptr, {}),
            param("trailPoints", tr("node_trailing_points_label"), P::number, Json(0.0), QString(), 0, nullptr, {}),
            param("trailOffset", tr("node_trailing_offset_label"), P::number, Json(0.0), QString(), 0, nullptr, {}),
            param("comment", tr("node_comment_label"), P::text, Json(""), QString(), nullptr, nullptr, {})}));
}

// Appends the seven types that act on orders at the end of a flow. All have an event input, a
// riskInputs port and the shared plot port, and none has an output, so nothing can be wired behind
// them. To act after an order, start again from event.on_order_update or use the strategy
// functions, which pass the event on.
void appendOrderTypes(SchemaList& out)
{
    // Handles both directions in one node, with a condition for each. Since both may be true at
    // the same event, preferLongWhenBoth settles which one counts, and long is the default. Size
    // and order type are shared by the two sides; only the labels are separate. In place of the
    // entryId of strategy.entry there are texts, which are free labels.
    out.push_back(node("strategy.entry_block", QStringLiteral("Strategy Entry Block"), C::order, tr("node_strategy_entry_block_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("longCondition", tr("node_bullish_condition_label"), F::data, V::boolType),
            port("shortCondition", tr("node_bearish_condition_label"), F::data, V::boolType),
            port("symbol", tr("node_symbol_input_label"), F::data, V::symbol),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {},
        {
            param("enabled", tr("node_enabled_label"), P::boolType, true, QString(), nullptr, nullptr, {}),
            param("orderType", tr("node_order_type_label"), P::select, jsonText(QStringLiteral("market")), QString(), nullptr, nullptr, {"market", "limit"}),
            param("qtyMode", tr("node_entry_value_mode_label"), P::select, jsonText(QStringLiteral("fixed")), QString(), nullptr, nullptr, {"fixed", "percent", "quantity"}),
            param("qty", tr("node_entry_value_label"), P::number, Json(1.0), QString(), 1e-07, nullptr, {}),
            param("limitOffsetPct", tr("node_limit_offset_percent_label"), P::number, Json(0.1), QString(), 0, 10, {}),
            param("preferLongWhenBoth", tr("node_prefer_long_when_both_label"), P::boolType, true, QString(), nullptr, nullptr, {}),
            param("longLabel", tr("node_long_text_label"), P::text, jsonText(QStringLiteral("Long")), QString(), nullptr, nullptr, {}),
            param("shortLabel", tr("node_short_text_label"), P::text, jsonText(QStringLiteral("Short")), QString(), nullptr, nullptr, {})}));
    // The counterpart of the entry block. longCondition means leaving a long position here, as its
    // label says, and not going long, so a wire copied over from the entry block has the same key
    // and the opposite sense. There is no preference setting as in the entry block. The quantity
    // settings are those of strategy.close.
    out.push_back(node("strategy.exit_block", QStringLiteral("Strategy Exit Block"), C::order, tr("node_strategy_exit_block_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("longCondition", tr("node_long_exit_condition_label"), F::data, V::boolType),
            port("shortCondition", tr("node_short_exit_condition_label"), F::data, V::boolType),
            port("symbol", tr("node_symbol_input_label"), F::data, V::symbol),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {},
        {
            param("enabled", tr("node_enabled_label"), P::boolType, true, QString(), nullptr, nullptr, {}),
            param("orderType", tr("node_order_type_label"), P::select, jsonText(QStringLiteral("market")), QString(), nullptr, nullptr, {"market", "limit"}),
            param("qtyMode", tr("node_close_value_mode_label"), P::select, jsonText(QStringLiteral("all")), QString(), nullptr, nullptr, {"all", "quantity", "percent"}),
            param("qty", tr("node_close_value_label"), P::number, Json(100.0), QString(), 0, nullptr, {}),
            param("limitOffsetPct", tr("node_limit_offset_percent_label"), P::number, Json(0.1), QString(), 0, 10, {}),
            param("longLabel", tr("node_long_exit_text_label"), P::text, jsonText(QStringLiteral("Exit Long")), QString(), nullptr, nullptr, {}),
            param("shortLabel", tr("node_short_exit_text_label"), P::text, jsonText(QStringLiteral("Exit Short")), QString(), nullptr, nullptr, {})}));
    // The side can be fixed or left at "auto", the default, for which the sideInput port is the
    // place to supply it. That port takes any type. A fixed "buy" or "sell" needs no wire. There
    // is no symbol input, unlike in the two blocks above.
    out.push_back(node("order.place_market", QStringLiteral("Place Market Order"), C::order, tr("node_order_place_market_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("sideInput", tr("node_side_input_label"), F::data, V::any),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {},
        {
            param("side", tr("node_direction_label"), P::select, jsonText(QStringLiteral("auto")), QString(), nullptr, nullptr, {"buy", "sell", "auto"}),
            param("qtyMode", tr("node_entry_value_mode_label"), P::select, jsonText(QStringLiteral("fixed")), tr("node_entry_usdt_mode_desc"), nullptr, nullptr, {"fixed", "percent", "quantity"}),
            param("qty", tr("node_entry_usdt_label"), P::number, Json(1.0), QString(), 1e-07, nullptr, {})}));
    // The market order entry with one parameter more: the limit price is given as a distance in
    // percent from 0 to 10, not as a price. At 0.1 percent and a price of 50000 the distance is
    // 50. The key is priceOffsetPct here and limitOffsetPct in the strategy types.
    out.push_back(node("order.place_limit", QStringLiteral("Place Limit Order"), C::order, tr("node_order_place_limit_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("sideInput", tr("node_side_input_label"), F::data, V::any),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {},
        {
            param("side", tr("node_direction_label"), P::select, jsonText(QStringLiteral("auto")), QString(), nullptr, nullptr, {"buy", "sell", "auto"}),
            param("qtyMode", tr("node_entry_value_mode_label"), P::select, jsonText(QStringLiteral("fixed")), tr("node_entry_usdt_mode_desc"), nullptr, nullptr, {"fixed", "percent", "quantity"}),
            param("qty", tr("node_entry_usdt_label"), P::number, Json(1.0), QString(), 1e-07, nullptr, {}),
            param("priceOffsetPct", tr("node_price_offset_percent_label"), P::number, Json(0.1), QString(), 0, 10, {})}));
    // Takes the order id as a parameter alone, with no port for it. Unlike strategy.cancel there
    // is no condition input, so the flow in front of it has to decide, for example through
    // logic.if_else.
    out.push_back(node("order.cancel_order", QStringLiteral("Cancel Order"), C::order, tr("node_order_cancel_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {},
        {param("orderId", tr("node_exchange_order_id_label"), P::text, Json(""), tr("node_exchange_order_id_desc"), nullptr, nullptr, {})}));
    // The only type here with a reduceOnly setting, on by default, so that a closing order cannot
    // open a position the other way. Quantity modes and defaults are as in strategy.close. The
    // offset has the key priceOffsetPct but the label of the limit offset, and its description
    // says that it counts for limit orders only.
    out.push_back(node("order.close_position", QStringLiteral("Close Position"), C::order, tr("node_order_close_position_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {},
        {
            param("qtyMode", tr("node_close_value_mode_label"), P::select, jsonText(QStringLiteral("all")), tr("node_close_value_mode_desc"), nullptr, nullptr, {"all", "quantity", "percent"}),
            param("qty", tr("node_close_value_label"), P::number, Json(100.0), tr("node_close_value_desc"), 0, nullptr, {}),
            param("orderType", tr("node_order_type_label"), P::select, jsonText(QStringLiteral("market")), QString(), nullptr, nullptr, {"market", "limit"}),
            param("priceOffsetPct", tr("node_limit_offset_percent_label"), P::number, Json(0.1), tr("node_limit_offset_limit_only_desc"), 0, 10, {}),
            param("reduceOnly", tr("node_reduce_only_label"), P::boolType, true, QString(), nullptr, nullptr, {})}));
    // Sets the same two percentages as risk.stop_take_rule, with the same keys, defaults and
    // ranges, but as a step in the event flow of its own. The risk rule travels with an order
    // instead. Change the ranges in both places.
    out.push_back(node("order.set_tpsl", QStringLiteral("Set TP/SL"), C::order, tr("node_order_set_tpsl_desc"),
        {
            port("eventIn", tr("node_execute_event_label"), F::event, V::voidType),
            port("riskInputs", tr("node_risk_input_label"), F::data, V::orderIntent, true),
            Cat::orderPlotInputPort()},
        {},
        {
            param("stopLossPct", tr("node_stop_loss_percent_label"), P::number, Json(1.0), QString(), 0, 100, {}),
            param("takeProfitPct", tr("node_take_profit_percent_label"), P::number, Json(2.0), QString(), 0, 200, {})}));
}

// Appends the ten types that keep or judge a state. Nodes that change something stored mostly have
// an event input, so the flow decides when it happens; the readers have data ports alone. The last
// three store nothing and only test a value against a threshold.
void appendStateTypes(SchemaList& out)
{
    // Gives the written value out again, so it can be put into the middle of a data wire. It has
    // no event input, unlike state.persistent_set. The default key "signal" is the same as in
    // state.var_get.
    out.push_back(node("state.var_set", QStringLiteral("Var Set"), C::state, tr("node_state_var_set_desc"),
        {port("value", tr("node_value_label"), F::data, V::any)},
        {port("value", tr("node_value_label"), F::data, V::any)},
        {param("key", tr("node_variable_name_label"), P::text, jsonText(QStringLiteral("signal")), QString(), nullptr, nullptr, {})}));
    // Takes nothing in: the key alone links it to the setter, and no wire shows that link. A key
    // that is renamed in one of the two nodes has to be renamed in the other. There is no fallback
    // parameter here as there is in state.persistent_get.
    out.push_back(node("state.var_get", QStringLiteral("Var Get"), C::state, tr("node_state_var_get_desc"),
        {},
        {port("value", tr("node_value_label"), F::data, V::any)},
        {param("key", tr("node_variable_name_label"), P::text, jsonText(QStringLiteral("signal")), QString(), nullptr, nullptr, {})}));
    // Counts events and not values. The output is an integer, and beside it the event goes on, so
    // a node behind it can react to the new count. Start and step have no bounds, so a negative
    // step, which counts down, is possible: from 10 with step -1 the first event leads to 9.
    out.push_back(node("state.counter", QStringLiteral("Counter"), C::state, tr("node_state_counter_desc"),
        {port("eventIn", tr("node_count_trigger_label"), F::event, V::voidType)},
        {
            port("value", tr("node_current_value_label"), F::data, V::integer),
            port("eventOut", QString::fromUtf8("触发"), F::event, V::voidType)},
        {
            param("initialValue", tr("node_initial_value_label"), P::integer, Json(0), QString(), nullptr, nullptr, {}),
            param("step", tr("node_step_label"), P::integer, Json(1), QString(), nullptr, nullptr, {})}));
    // Writes when an event comes in, which keeps a value that changes all the time from being
    // written all the time. It gives out the written value and the event. The default key
    // "last_signal" is the one state.persistent_get uses, and it differs from that of the plain
    // variables.
    out.push_back(node("state.persistent_set", QStringLiteral("Persistent KV Set"), C::state, tr("node_state_persistent_set_desc"),
        {
            port("eventIn", tr("node_write_trigger_label"), F::event, V::voidType),
            port("value", tr("node_value_label"), F::data, V::any)},
        {
            port("value", tr("node_written_value_label"), F::data, V::any),
            port("eventOut", QString::fromUtf8("触发"), F::event, V::voidType)},
        {param("key", tr("node_key_name_label"), P::text, jsonText(QStringLiteral("last_signal")), QString(), nullptr, nullptr, {})}));
    // The reader for state.persistent_set, tied to it by key alone. The fallback is the value for
    // when nothing has been stored under the key. It is a text parameter, while the output is of
    // any type, so a number given as fallback may need tool.cast_number behind it.
    out.push_back(node("state.persistent_get", QStringLiteral("Persistent KV Get"), C::state, tr("node_state_persistent_get_desc"),
        {},
        {port("value", tr("node_value_label"), F::data, V::any)},
        {
            param("key", tr("node_key_name_label"), P::text, jsonText(QStringLiteral("last_signal")), QString(), nullptr, nullptr, {}),
            param("fallback", tr("node_default_value_label"), P::text, Json(""), QString(), nullptr, nullptr, {})}));
    // Adds a value at each event and keeps the latest ones, up to size: with a size of 3 and the
    // values 1, 2, 3, 4 the window holds 2, 3, 4. Until enough events have come in there are
    // fewer, which is what the count output is for. The window comes out as type any, while latest
    // is a number. The size may be from 1 to 5000.
    out.push_back(node("state.rolling_window", QStringLiteral("Rolling Window"), C::state, tr("node_state_rolling_window_desc"),
        {
            port("eventIn", tr("node_update_trigger_label"), F::event, V::voidType),
            port("value", tr("node_input_value_label"), F::data, V::number)},
        {
            port("values", tr("node_window_series_label"), F::data, V::any),
            port("latest", tr("node_latest_value_label"), F::data, V::number),
            port("count", tr("node_count_label"), F::data, V::integer),
            port("eventOut", QString::fromUtf8("触发"), F::event, V::voidType)},
        {param("size", tr("node_window_size_label"), P::integer, Json(20), QString(), 1, 5000, {})}));
    // Tells whether a signal differs from the one before it. The event output is labelled as the
    // trigger for a change, so nodes behind it need no test of "changed"; that bool is there for
    // conditions. The signal is passed on under the same key it came in with and may have any
    // type.
    out.push_back(node("state.last_signal", QStringLiteral("Last Signal"), C::state, tr("node_state_last_signal_desc"),
        {
            port("eventIn", tr("node_detect_trigger_label"), F::event, V::voidType),
            port("signal", tr("node_current_signal_label"), F::data, V::any)},
        {
            port("signal", tr("node_current_signal_label"), F::data, V::any),
            port("changed", tr("node_changed_label"), F::data, V::boolType),
            port("eventOut", tr("node_change_trigger_label"), F::event, V::voidType)},
        {param("key", tr("node_signal_key_label"), P::text, jsonText(QStringLiteral("signal")), QString(), nullptr, nullptr, {})}));
    // The threshold can come from a port or from the parameter of the same key, which is labelled
    // as the default. The parameter starts at 70 and its range is 0 to 1000, so it suits indices
    // such as the RSI; negative levels lie outside it and have to come by wire. This node reports
    // a state for as long as it lasts, not the moment it begins.
    out.push_back(node("state.overbought", QStringLiteral("Overbought State"), C::state, tr("node_state_overbought_desc"),
        {
            port("value", tr("node_indicator_value_label"), F::data, V::number),
            port("threshold", tr("node_threshold_input_label"), F::data, V::any)},
        {port("result", tr("node_overbought_label"), F::data, V::boolType)},
        {param("threshold", tr("node_default_threshold_label"), P::number, Json(70), QString(), 0, 1000, {})}));
    // Same form as the overbought test with 30 as the default. The key of the result is the same
    // in the three threshold types, so only id and label say which test was made. A negative
    // level, as for Williams %R or CCI, is below the range of the parameter.
    out.push_back(node("state.oversold", QStringLiteral("Oversold State"), C::state, tr("node_state_oversold_desc"),
        {
            port("value", tr("node_indicator_value_label"), F::data, V::number),
            port("threshold", tr("node_threshold_input_label"), F::data, V::any)},
        {port("result", tr("node_oversold_label"), F::data, V::boolType)},
        {param("threshold", tr("node_default_threshold_label"), P::number, Json(30), QString(), 0, 1000, {})}));
    // The third threshold type, with 50 in the middle between the other two defaults. Port,
    // parameter and range are the same as above, so a change to one of them belongs in all three.
    out.push_back(node("state.midline", QStringLiteral("Midline State"), C::state, tr("node_state_midline_desc"),
        {
            port("value", tr("node_indicator_value_label"), F::data, V::number),
            port("threshold", tr("node_threshold_input_label"), F::data, V::any)},
        {port("result", tr("node_midline_label"), F::data, V::boolType)},
        {param("threshold", tr("node_default_threshold_label"), P::number, Json(50), QString(), 0, 1000, {})}));
}

// Appends the fourteen helpers for values. All have data ports alone, so they are never a step in
// the event flow. Several use the key "value" for both input and output, which works because the
// two lists are separate, and which lets such a node be put into a wire without other changes.
void appendToolTypes(SchemaList& out)
{
    // Like bool.expression, shown here with one variable and widened by its count parameter for a
    // placed node. The order given to join is the order of the list: expression, count, aliases.
    // The result has the type number, and the two calls for the keys must ask for the same count
    // so that ports and aliases match.
    out.push_back(node("math.expression", QStringLiteral("Math Expression"), C::tool, tr("node_tool_math_expression_desc"),
        Cat::expressionInputPorts(Cat::expressionVariableKeysForCount(1)),
        {port("value", tr("node_value_label"), F::data, V::number)},
        join({
            param("expression", tr("node_expression_label"), P::text, jsonText(QStringLiteral("a + b - c")), tr("node_tool_math_expression_detail_desc"), nullptr, nullptr, {}),
            Cat::expressionVariableCountParam()}, Cat::expressionAliasParams(Cat::expressionVariableKeysForCount(1)))));
    // Has the same ports and the same parameter keys as math.expression; id, texts and the default
    // expression are what differs. A change to the way one of them is put together belongs in the
    // other as well.
    out.push_back(node("tool.number_expr", QStringLiteral("Number Expr"), C::tool, tr("node_tool_number_expression_desc"),
        Cat::expressionInputPorts(Cat::expressionVariableKeysForCount(1)),
        {port("value", tr("node_value_label"), F::data, V::number)},
        join({
            param("expression", tr("node_expression_label"), P::text, jsonText(QStringLiteral("(a + b) / 2")), tr("node_tool_number_expression_detail_desc"), nullptr, nullptr, {}),
            Cat::expressionVariableCountParam()}, Cat::expressionAliasParams(Cat::expressionVariableKeysForCount(1)))));
    // Takes any type and gives a number, so it goes between an untyped output, such as that of
    // state.var_get, and an input that asks for a number.
    out.push_back(node("tool.cast_number", QStringLiteral("Cast -> Number"), C::tool, tr("node_tool_cast_number_desc"),
        {port("value", tr("node_input_value_label"), F::data, V::any)},
        {port("value", tr("node_value_label"), F::data, V::number)},
        {}));
    // Its output has the type integer, the one the interval port of event.on_timer asks for. There
    // is no setting for how a fraction is handled; to choose the rounding, put tool.round in
    // front.
    out.push_back(node("tool.cast_integer", QStringLiteral("Cast -> Int"), C::tool, tr("node_tool_cast_integer_desc"),
        {port("value", tr("node_input_value_label"), F::data, V::any)},
        {port("value", tr("node_integer_label"), F::data, V::integer)},
        {}));
    // Makes a bool of any value, for the condition inputs of the logic and strategy types. The
    // schema has no parameter for what counts as true.
    out.push_back(node("tool.cast_bool", QStringLiteral("Cast -> Bool"), C::tool, tr("node_tool_cast_bool_desc"),
        {port("value", tr("node_input_value_label"), F::data, V::any)},
        {port("value", tr("node_bool_label"), F::data, V::boolType)},
        {}));
    // Keeps a value within limits: with 0 and 100, an input of 130 comes out as 100 and -5 as 0.
    // The limits can only be set as parameters. They have no bounds of their own, and the entry
    // does not require min to be below max.
    out.push_back(node("tool.clamp", QStringLiteral("Clamp"), C::tool, tr("node_tool_clamp_desc"),
        {port("value", tr("node_input_value_label"), F::data, V::number)},
        {port("value", tr("node_output_value_label"), F::data, V::number)},
        {
            param("min", tr("node_min_value_label"), P::number, Json(0), QString(), nullptr, nullptr, {}),
            param("max", tr("node_max_value_label"), P::number, Json(100), QString(), nullptr, nullptr, {})}));
    // Has the same parameters as tool.clamp but another purpose: min and max describe the range
    // the input comes from and do not cut it off. The difference max - min matters here, so the
    // two should not be equal.
    out.push_back(node("tool.normalize", QStringLiteral("Normalize"), C::tool, tr("node_tool_normalize_desc"),
        {port("value", tr("node_input_value_label"), F::data, V::number)},
        {port("value", tr("node_output_value_label"), F::data, V::number)},
        {
            param("min", tr("node_min_value_label"), P::number, Json(0), QString(), nullptr, nullptr, {}),
            param("max", tr("node_max_value_label"), P::number, Json(100), QString(), nullptr, nullptr, {})}));
    // First of four types with the same ports, a and b in and "value" out, so the operation can be
    // changed without new wires. For more than two terms the expression types save a chain of
    // nodes.
    out.push_back(node("tool.add", QStringLiteral("Add"), C::tool, tr("node_tool_add_desc"),
        {
            port("a", tr("node_input_1_label"), F::data, V::number),
            port("b", tr("node_input_2_label"), F::data, V::number)},
        {port("value", tr("node_result_label"), F::data, V::number)},
        {}));
    // Here the order of the inputs counts, unlike in tool.add: 5 and 3 swapped give -2 in place of
    // 2. The labels number the inputs 1 and 2, so they have to stay with a and b in that order.
    out.push_back(node("tool.sub", QStringLiteral("Sub"), C::tool, tr("node_tool_sub_desc"),
        {
            port("a", tr("node_input_1_label"), F::data, V::number),
            port("b", tr("node_input_2_label"), F::data, V::number)},
        {port("value", tr("node_result_label"), F::data, V::number)},
        {}));
    // The order of the inputs does not matter, as in tool.add; a and b keep their names so that
    // the four types stay alike.
    out.push_back(node("tool.mul", QStringLiteral("Mul"), C::tool, tr("node_tool_mul_desc"),
        {
            port("a", tr("node_input_1_label"), F::data, V::number),
            port("b", tr("node_input_2_label"), F::data, V::number)},
        {port("value", tr("node_result_label"), F::data, V::number)},
        {}));
    // As in tool.sub the order of the inputs counts: 6 and 3 swapped give 0.5 in place of 2. The
    // entry has no parameter for what to give when b is 0.
    out.push_back(node("tool.div", QStringLiteral("Div"), C::tool, tr("node_tool_div_desc"),
        {
            port("a", tr("node_input_1_label"), F::data, V::number),
            port("b", tr("node_input_2_label"), F::data, V::number)},
        {port("value", tr("node_result_label"), F::data, V::number)},
        {}));
    // Symbol in and symbol out under the same key and type, so it can be put between Symbol
    // Selector and any node that takes a symbol. The exchange is a fixed choice and not a port;
    // one more exchange means one more option here.
    out.push_back(node("tool.map_symbol", QStringLiteral("Map Symbol"), C::tool, tr("node_tool_map_symbol_desc"),
        {port("symbol", tr("node_input_symbol_label"), F::data, V::symbol)},
        {port("symbol", tr("node_mapped_result_label"), F::data, V::symbol)},
        {param("exchange", tr("node_target_exchange_label"), P::select, jsonText(QStringLiteral("binance")), QString(), nullptr, nullptr, {"binance", "okx", "bybit"})}));
    // Passes the value through and gives a text beside it. The key "tag" is both an output and a
    // parameter, in two separate lists. The value keeps the type any, so what comes behind has to
    // cope with whatever was put in.
    out.push_back(node("tool.tag", QStringLiteral("JSON/Tag"), C::tool, tr("node_tool_tag_desc"),
        {port("value", tr("node_input_value_label"), F::data, V::any)},
        {
            port("value", tr("node_output_value_label"), F::data, V::any),
            port("tag", tr("node_tag_label"), F::data, V::text)},
        {param("tag", tr("node_tag_label"), P::text, Json(""), QString(), nullptr, nullptr, {})}));
    // The precision is a count of decimal places, 2 by default, so 1.23456 becomes 1.23. It goes
    // from 0, which leaves whole numbers, to 12. The result is still of type number even at 0; for
    // an integer port use tool.cast_integer.
    out.push_back(node("tool.round", QStringLiteral("Round/Precision"), C::tool, tr("node_tool_round_desc"),
        {port("value", tr("node_input_value_label"), F::data, V::number)},
        {port("value", tr("node_output_value_label"), F::data, V::number)},
        {param("precision", tr("node_precision_label"), P::integer, Json(2), QString(), 0, 12, {})}));
}

} // namespace morvi::blueprint_tables
