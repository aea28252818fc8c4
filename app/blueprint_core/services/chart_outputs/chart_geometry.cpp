// Horizontal lines, levels, lines, boxes, tables, bar colours, backgrounds and colour nodes.
#include <algorithm>
#include <cmath>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/chart_outputs/chart_outputs_internal.h"
#include "common/i18n/translation.h"

namespace morvi::chart_outputs {

using namespace blueprint_runtime;

namespace {

qint64 absInt(const Json& v)
{
    return std::abs(toInt(v, 0));
}

// Start and end of a range given by time ports, time texts and bars-ago ports or params.
ChartRangeInputs rangeInputs(const JsonObject& inputs, const BlueprintNodeInstance& node, bool withPorts)
{
    ChartRangeInputs r;
    auto time = [&](std::string_view port, std::string_view text) {
        std::optional<qint64> t;
        if (withPorts && isInputPortConnected(inputs, port))
            t = resolveChartRangeTimestamp(input(inputs, port));
        if (!t)
            t = resolveChartRangeTimestamp(param(node, text));
        return t;
    };
    r.startTime = time("startTime", "startTimeText");
    r.endTime = time("endTime", "endTimeText");
    const bool startConnected = withPorts && isInputPortConnected(inputs, "startValue");
    const bool endConnected = withPorts && isInputPortConnected(inputs, "endValue");
    r.startBarsAgo = absInt(startConnected ? input(inputs, "startValue") : param(node, "startBarsAgo"));
    r.endBarsAgo = absInt(endConnected ? input(inputs, "endValue") : param(node, "endBarsAgo"));
    r.barsGiven = startConnected || endConnected || r.startBarsAgo != 0 || r.endBarsAgo != 0;
    r.rangeMode = paramTrimmed(node, "rangeMode", QStringLiteral("bars"));
    return r;
}

// The one item of a node's list under listKey, to be written in place: the item there when it holds exactly these
// keys in this order (as the item written last time does), else a new one of null values. Either way the node
// ends as it would with a new item.
JsonObject& soleItem(JsonObject& n, std::string_view listKey, std::initializer_list<std::string_view> keys)
{
    Json& list = n[listKey];
    if (list.is_array() && list.get_array().size() == 1 && list.get_array()[0].is_object()) {
        JsonObject& item = list.get_array()[0].get_object();
        if (item.size() == keys.size()
            && std::equal(keys.begin(), keys.end(), item.begin(),
                          [](std::string_view k, const boost::json::key_value_pair& e) { return e.key() == k; }))
            return item;
    }
    JsonObject item;
    item.reserve(keys.size());
    for (std::string_view k : keys)
        item.emplace(k, nullptr);
    JsonArray a;
    a.emplace_back(std::move(item));
    list = std::move(a);
    return list.get_array()[0].get_object();
}

Json& slot(JsonObject& o, std::size_t at)
{
    return o.begin()[std::ptrdiff_t(at)].value();
}

// A text slot keeps its string when it already holds the text.
void setSlotText(Json& v, const QString& text)
{
    const QByteArray u = text.toUtf8();
    const std::string_view t(u.constData(), std::size_t(u.size()));
    if (v.is_string() && std::string_view(v.get_string()) == t)
        return;
    v = boost::json::string_view(t);
}

void setSlotAnchor(Json& v, const JsonObject& anchor)
{
    if (!(v.is_object() && v.get_object() == anchor))
        v = anchor;
}

// A level's item written into the node's "levels".
void writeLevelItem(JsonObject& n, double value, const ChartRange& range, const QString& color, double lineWidth,
                    const QString& strokeStyle, const std::optional<QString>& label)
{
    JsonObject& item = soleItem(n, "levels", {"value", "start", "end", "color", "lineWidth", "strokeStyle", "label",
                                              "fullWidth", "affectsBounds"});
    slot(item, 0) = value;
    if (range.hasRange) {
        setSlotAnchor(slot(item, 1), range.start);
        setSlotAnchor(slot(item, 2), range.end);
    } else {
        slot(item, 1) = nullptr;
        slot(item, 2) = nullptr;
    }
    setSlotText(slot(item, 3), color);
    slot(item, 4) = lineWidth;
    setSlotText(slot(item, 5), strokeStyle);
    if (label)
        setSlotText(slot(item, 6), *label);
    else
        slot(item, 6) = nullptr;
    slot(item, 7) = !range.hasRange;
    slot(item, 8) = false;
}

JsonObject levelItem(double value, const ChartRange& range, const QString& color, double lineWidth,
                     const QString& strokeStyle, const std::optional<QString>& label)
{
    JsonObject item;
    item.reserve(9);
    item.emplace("value", value);
    item.emplace("start", range.hasRange ? Json(range.start) : Json());
    item.emplace("end", range.hasRange ? Json(range.end) : Json());
    item.emplace("color", jstr(color));
    item.emplace("lineWidth", lineWidth);
    item.emplace("strokeStyle", jstr(strokeStyle));
    item.emplace("label", label ? jstr(*label) : Json());
    item.emplace("fullWidth", !range.hasRange);
    item.emplace("affectsBounds", false);
    return item;
}

JsonObject& commonNode(const char* kind, const char* layerId, const char* label, int layerZ,
                       const BlueprintNodeInstance& node, const QString& layerFallback, BlueprintRuntimeState& state,
                       std::optional<bool> visible = std::nullopt)
{
    return upsertChartNodeUtf8(kind, layerId, label, layerZ, toStd(node.id()), toStd(resolveChartPane(param(node, "pane"))),
                               toStd(resolveChartRenderLayer(param(node, "layer"), layerFallback)), state,
                               visible.value_or(resolveChartVisible(param(node, "visible"))), paramInt(node, "zIndex", 0));
}

} // namespace

JsonObject evaluateChartHLine(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                              BlueprintRuntimeState& state)
{
    const QString display = paramTrimmed(node, "display", QStringLiteral("all"));
    const bool visible = resolveChartVisible(param(node, "visible")) && display != u"none";
    const double price = toDouble(isInputPortConnected(inputs, "price") ? input(inputs, "price") : param(node, "price"), 0);
    const ChartRange range = resolveChartRange(rangeInputs(inputs, node, true), nowMs, state);
    const QString color = evaluateChartNodeColor(QStringLiteral("#FF38BDF8"), param(node, "color"), inputs, "color");
    JsonObject& n = commonNode("hline", "hline", "HLine", 28, node, QStringLiteral("overlay"), state, visible);
    const auto title = resolveOptionalText(param(node, "title"));
    n["title"] = title ? jstr(*title) : Json();
    n["editable"] = toBool(param(node, "editable"), true);
    setText(n, "display", display);
    n["levels"] = JsonArray{levelItem(price, range, color, paramNumber(node, "linewidth", 1.0),
                                      paramTrimmed(node, "linestyle", QStringLiteral("solid")), std::nullopt)};
    JsonObject out = chartEventPassthrough(std::nullopt, true);
    out["hlineRef"] = JsonObject{{"kind", "hline"}, {"nodeId", jstr(node.id())}};
    return out;
}

JsonObject evaluateChartLevel(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                              BlueprintRuntimeState& state)
{
    const double value = toDouble(isInputPortConnected(inputs, "value") ? input(inputs, "value") : param(node, "value"), 0);
    const ChartRange range = resolveChartRange(rangeInputs(inputs, node, false), nowMs, state);
    const QString color = evaluateChartNodeColor(QStringLiteral("#FF38BDF8"), param(node, "color"), inputs, "color");
    JsonObject& n = commonNode("level", "levels", "Levels", 30, node, QStringLiteral("overlay"), state);
    writeLevelItem(n, value, range, color, paramNumber(node, "lineWidth", 1.0),
                   paramTrimmed(node, "strokeStyle", QStringLiteral("solid")), resolveOptionalText(param(node, "label")));
    return chartEventPassthrough(std::nullopt, true);
}

JsonObject evaluateChartLine(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                             BlueprintRuntimeState& state)
{
    const Json& start = input(inputs, "startValue");
    const Json& end = input(inputs, "endValue");
    if (!hasUsableInputValue(start) || !hasUsableInputValue(end)) {
        removeChartNode(QStringLiteral("line"), node.id(), state);
        return chartEventPassthrough(message("blueprint_runtime_chart_line_missing_endpoints"));
    }
    JsonObject item;
    item["start"] = chartAnchorForBarsAgo(absInt(param(node, "leftBarsAgo")), nowMs, state);
    item["end"] = chartAnchorForBarsAgo(absInt(param(node, "rightBarsAgo")), nowMs, state);
    item["startValue"] = toDouble(start, 0);
    item["endValue"] = toDouble(end, 0);
    item["color"] = jstr(paramTrimmed(node, "lineColor", QStringLiteral("#FF38BDF8")));
    item["lineWidth"] = paramNumber(node, "lineWidth", 1.2);
    item["strokeStyle"] = jstr(paramTrimmed(node, "strokeStyle", QStringLiteral("solid")));
    JsonObject& n = commonNode("line", "line", "Line", 40, node, QStringLiteral("annotation"), state);
    n["affectsBounds"] = false;
    n["lines"] = JsonArray{std::move(item)};
    return chartEventPassthrough(std::nullopt, true);
}

JsonObject evaluateChartBox(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                            BlueprintRuntimeState& state)
{
    const Json& top = input(inputs, "top");
    const Json& bottom = input(inputs, "bottom");
    if (!hasUsableInputValue(top) || !hasUsableInputValue(bottom)) {
        removeChartNode(QStringLiteral("box"), node.id(), state);
        return chartEventPassthrough(message("blueprint_runtime_chart_box_missing_bounds"));
    }
    const qint64 l = absInt(param(node, "leftBarsAgo"));
    const qint64 r = absInt(param(node, "rightBarsAgo"));
    const JsonObject left = chartAnchorForBarsAgo(std::max(l, r), nowMs, state);
    const JsonObject right = chartAnchorForBarsAgo(std::min(l, r), nowMs, state);
    const Json& text = input(inputs, "text");
    const std::optional<QString> shown = hasUsableInputValue(text) ? std::optional(chartDisplayText(text)) : std::nullopt;
    JsonObject& n = commonNode("box", "box", "Box", 40, node, QStringLiteral("annotation"), state);
    n["affectsBounds"] = false;
    JsonObject& item = soleItem(n, "boxes", {"left", "right", "top", "bottom", "fillColor", "borderColor",
                                             "borderWidth", "strokeStyle", "text", "textColor"});
    setSlotAnchor(slot(item, 0), left);
    setSlotAnchor(slot(item, 1), right);
    slot(item, 2) = toDouble(top, 0);
    slot(item, 3) = toDouble(bottom, 0);
    setSlotText(slot(item, 4), paramTrimmed(node, "fillColor"));
    setSlotText(slot(item, 5), paramTrimmed(node, "borderColor", QStringLiteral("#FF38BDF8")));
    slot(item, 6) = paramNumber(node, "borderWidth", 1.0);
    setSlotText(slot(item, 7), paramTrimmed(node, "strokeStyle", QStringLiteral("solid")));
    if (shown)
        setSlotText(slot(item, 8), *shown);
    else
        slot(item, 8) = nullptr;
    setSlotText(slot(item, 9), paramTrimmed(node, "textColor"));
    return chartEventPassthrough(std::nullopt, true);
}

// ---- tables ----

QString applyChartTransparency(const QString& colour)
{
    const QString t = colour.trimmed();
    if (t.isEmpty())
        return t;
    if (t.startsWith(u'#')) {
        if (t.size() == 7 || t.size() == 9)
            return QStringLiteral("#47") + t.right(6).toUpper();
        return t.toUpper();
    }
    if (t.startsWith(u"0x") || t.startsWith(u"0X")) {
        QString rest = t.mid(2).toUpper();
        if (rest.size() == 8)
            rest = rest.mid(2);
        if (rest.size() == 6)
            return QStringLiteral("#47") + rest;
        return t;
    }
    return t;
}

namespace {

// A cell; its colour, alignment and background are given as the JSON texts made once per table.
JsonObject tableCell(const Json& align, const QString& text, const Json& textColor, bool emphasize,
                     const Json* backgroundColor = nullptr)
{
    JsonObject c;
    c.reserve(5);
    c.emplace("text", jstr(text));
    c.emplace("textColor", textColor);
    c.emplace("align", align);
    c.emplace("emphasize", emphasize);
    if (backgroundColor)
        c.emplace("backgroundColor", *backgroundColor);
    return c;
}

// A cell as tableCell makes it without a background: text, textColor, align and emphasize in that order.
bool isPlainTableCell(const Json& c)
{
    if (!c.is_object() || c.get_object().size() != 4)
        return false;
    const JsonObject& o = c.get_object();
    return o.begin()[0].key() == "text" && o.begin()[1].key() == "textColor" && o.begin()[2].key() == "align"
           && o.begin()[3].key() == "emphasize";
}

// A row of a table with its labels on the left: its cells alone, a label and a value.
bool isLeftTableRow(const Json& r)
{
    if (!r.is_object() || r.get_object().size() != 1 || r.get_object().begin()->key() != "cells")
        return false;
    const Json& cells = r.get_object().begin()->value();
    return cells.is_array() && cells.get_array().size() == 2 && isPlainTableCell(cells.get_array()[0])
           && isPlainTableCell(cells.get_array()[1]);
}

// What tableCell would make, written into a plain cell (its unchanged texts kept).
void writeTableCell(JsonObject& c, const Json& align, const QString& text, const Json& textColor, bool emphasize)
{
    const QByteArray u = text.toUtf8();
    const std::string_view t(u.constData(), std::size_t(u.size()));
    if (Json& v = c.begin()[0].value(); !(v.is_string() && std::string_view(v.get_string()) == t))
        v = boost::json::string_view(t);
    if (Json& v = c.begin()[1].value(); v != textColor)
        v = textColor;
    if (Json& v = c.begin()[2].value(); v != align)
        v = align;
    c.begin()[3].value() = emphasize;
}

QStringList tableItemKeys(const JsonObject& params)
{
    QStringList keys;
    auto itemNumber = [](const QString& k) -> int {
        QString t = k.trimmed().toLower();
        t.remove(u' ');
        if (!t.startsWith(u"value"))
            return 0;
        bool ok = false;
        const int n = t.mid(5).toInt(&ok);
        return ok && n >= 1 && n <= 12 ? n : 0;
    };
    if (const Json* stored = params.if_contains("__tableItemKeys")) {
        QStringList raw;
        if (stored->is_array())
            for (const Json& e : stored->get_array())
                raw << textOf(e);
        else if (stored->is_string())
            raw = textOf(*stored).split(u',');
        for (const QString& k : raw)
            if (const int n = itemNumber(k); n > 0 && !keys.contains(QStringLiteral("value%1").arg(n)) && keys.size() < 12)
                keys << QStringLiteral("value%1").arg(n);
        if (!keys.isEmpty())
            return keys;
    }
    qint64 count = 1;
    if (const Json* c = params.if_contains("itemCount"))
        count = toInt(*c, 1);
    else
        for (int n = 1; n <= 12; ++n)
            if (params.contains(QStringLiteral("label%1").arg(n).toStdString()))
                count = n;
    count = std::clamp<qint64>(count, 1, 12);
    for (int n = 1; n <= count; ++n)
        keys << QStringLiteral("value%1").arg(n);
    return keys;
}

QStringList columnTexts(const Json& value, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QString();
    if (!hasUsableInputValue(value))
        return out;
    const Json* v = &value;
    if (v->is_object())
        for (const char* k : {"series", "close", "values", "items"})
            if (const Json* x = v->get_object().if_contains(k); x && !x->is_null()) {
                v = x;
                break;
            }
    if (v->is_array()) {
        const JsonArray& a = v->get_array();
        for (int i = 0; i < count && i < int(a.size()); ++i)
            out[i] = chartDisplayText(a[std::size_t(i)]);
        return out;
    }
    out[0] = chartDisplayText(*v);
    return out;
}

} // namespace

ChartTableItems chartTableItems(const BlueprintNodeInstance& node)
{
    ChartTableItems items;
    for (const QString& key : tableItemKeys(node.params())) {
        const int number = key.mid(5).toInt();
        auto label = resolveOptionalText(param(node, QStringLiteral("label%1").arg(number).toStdString()));
        if (!label)
            label = trParams("node_chart_table_item_label_default", {{QStringLiteral("index"), QString::number(number)}});
        items.push_back({key.toStdString(), *label});
    }
    return items;
}

JsonObject evaluateChartTable(bool triggered, const JsonObject& inputs, const BlueprintNodeInstance& node,
                              BlueprintRuntimeState& state, const ChartTableItems* keptItems)
{
    if (!triggered)
        return chartEventPassthrough();
    std::optional<ChartTableItems> ownItems;
    if (!keptItems)
        keptItems = &ownItems.emplace(chartTableItems(node));
    const QString textColor = resolveChartColorText(param(node, "textColor"), QStringLiteral("#FFFFFFFF"));
    const QString labelAlign = paramTrimmed(node, "labelAlign", QStringLiteral("start"));
    const QString valueAlign = paramTrimmed(node, "valueAlign", QStringLiteral("end"));
    const QString border = paramTrimmed(node, "borderColor");
    const Json textColorJson = jstr(textColor), labelAlignJson = jstr(labelAlign), valueAlignJson = jstr(valueAlign);

    struct Item
    {
        QString label;
        const Json* value;
    };
    std::vector<Item> items;
    for (const ChartTableItem& item : *keptItems)
        items.push_back({item.label, &field(inputs, item.key)});
    JsonArray rows;
    const bool top = paramTrimmed(node, "labelPosition", QStringLiteral("left")) == u"top";
    // Labels on the left: each row's label and value texts, written into rows of that shape where they stand.
    std::vector<QString> values;
    if (!top)
        for (const Item& it : items)
            values.push_back(chartDisplayText(*it.value));
    if (top) {
        const QString header = border.isEmpty() ? QString() : applyChartTransparency(border);
        const Json headerJson = jstr(header);
        const int count = int(std::clamp<qint64>(paramInt(node, "columnCount", 3), 1, 6));
        if (!items.empty()) {
            JsonArray cells;
            for (const Item& it : items)
                cells.push_back(tableCell(labelAlignJson, it.label, textColorJson, true,
                                          header.isEmpty() ? nullptr : &headerJson));
            rows.push_back(JsonObject{{"cells", std::move(cells)}});
            std::vector<QStringList> texts;
            for (const Item& it : items)
                texts.push_back(columnTexts(*it.value, count));
            for (int r = 0; r < count; ++r) {
                JsonArray row;
                for (const QStringList& t : texts)
                    row.push_back(tableCell(valueAlignJson, t[r], textColorJson, false));
                rows.push_back(JsonObject{{"cells", std::move(row)}});
            }
        }
    }
    JsonObject& n = upsertChartNode(QStringLiteral("table"), QStringLiteral("tables"), QStringLiteral("Tables"), 60,
                                    node.id(), resolveChartPane(param(node, "pane"), QStringLiteral("chart")),
                                    QStringLiteral("annotation"), state, resolveChartVisible(param(node, "visible")),
                                    paramInt(node, "zIndex", 0));
    setText(n, "placement", paramTrimmed(node, "placement", QStringLiteral("topRight")));
    const auto title = resolveOptionalText(param(node, "title"));
    n["title"] = title ? jstr(*title) : Json();
    setText(n, "backgroundColor", paramTrimmed(node, "backgroundColor"));
    setText(n, "borderColor", border);
    if (!top) {
        JsonArray* kept = nullptr;
        if (Json* r = n.if_contains("rows"); r && r->is_array() && r->get_array().size() == items.size()
                                             && std::all_of(r->get_array().begin(), r->get_array().end(), isLeftTableRow))
            kept = &r->get_array();
        if (kept) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                JsonArray& cells = (*kept)[i].get_object().begin()->value().get_array();
                writeTableCell(cells[0].get_object(), labelAlignJson, items[i].label, textColorJson, true);
                writeTableCell(cells[1].get_object(), valueAlignJson, values[i], textColorJson, false);
            }
            return chartEventPassthrough(std::nullopt, true);
        }
        rows.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            JsonArray cells;
            cells.reserve(2);
            cells.emplace_back(tableCell(labelAlignJson, items[i].label, textColorJson, true));
            cells.emplace_back(tableCell(valueAlignJson, values[i], textColorJson, false));
            JsonObject row;
            row.emplace("cells", std::move(cells));
            rows.emplace_back(std::move(row));
        }
    }
    n["rows"] = std::move(rows);
    return chartEventPassthrough(std::nullopt, true);
}

// ---- bar colours, backgrounds, colour node ----

JsonObject evaluateChartBarColor(bool triggered, const BlueprintNodeInstance& node, qint64 nowMs,
                                 BlueprintRuntimeState& state)
{
    if (!triggered)
        return chartEventPassthrough();
    const QString mode = paramTrimmed(node, "colorMode", QStringLiteral("single"));
    const QString body = paramTrimmed(node, "bodyColor");
    const QString wick = paramTrimmed(node, "wickColor");
    const QString border = paramTrimmed(node, "borderColor");
    const QString up = paramTrimmed(node, "upColor");
    const QString down = paramTrimmed(node, "downColor");
    if (mode == u"single" && body.isEmpty() && wick.isEmpty() && border.isEmpty())
        return chartEventPassthrough(message("blueprint_runtime_chart_bar_color_missing_single"));
    if (mode == u"trend" && up.isEmpty() && down.isEmpty())
        return chartEventPassthrough(message("blueprint_runtime_chart_bar_color_missing_trend"));
    JsonObject style;
    style["colorMode"] = jstr(mode);
    auto put = [&](const char* k, const QString& v) {
        if (!v.isEmpty())
            style[k] = jstr(v);
    };
    if (mode == u"single") {
        put("bodyColor", body);
        put("wickColor", wick);
        put("borderColor", border);
    } else if (mode == u"trend") {
        put("upColor", up);
        put("downColor", down);
    }
    const JsonObject anchor = chartAnchorForBarsAgo(0, nowMs, state);
    JsonObject& n = upsertChartNode(QStringLiteral("barColor"), QStringLiteral("barColor"), QStringLiteral("Bar Color"), 10,
                                    node.id(), QStringLiteral("main"), QStringLiteral("overlay"), state,
                                    resolveChartVisible(param(node, "visible")), paramInt(node, "zIndex", 0));
    JsonArray& points = sceneList(n, "points");
    JsonObject point{{"anchor", anchor}, {"style", std::move(style)}};
    // A bar keeps one point: a later event on the same bar replaces it.
    const QString key = chartVisualAnchorKey(anchor);
    const qint64 bar = toInt(field(anchor, "value"), 0);
    for (std::size_t i = points.size(); i-- > 0;) {
        const Json& a = field(points[i].get_object(), "anchor");
        if (chartVisualAnchorKey(a) == key) {
            points[i] = std::move(point);
            return chartEventPassthrough(std::nullopt, true);
        }
        if (a.is_object() && toInt(field(a.get_object(), "value"), 0) < bar)
            break;
    }
    points.push_back(std::move(point));
    if (isLiveChartScene(state))
        trimToNewestBars(points, "anchor");
    return chartEventPassthrough(std::nullopt, true);
}

JsonObject evaluateChartBackground(bool triggered, const JsonObject& inputs, const BlueprintNodeInstance& node,
                                   qint64 nowMs, BlueprintRuntimeState& state)
{
    if (!triggered)
        return chartEventPassthrough();
    const QString color = evaluateChartNodeColor(QStringLiteral("#1F22C55E"), param(node, "color"), inputs, "color");
    const qint64 now = resolveChartTimestampForBarsAgo(0, nowMs, state);
    const ChartRange range = resolveChartRange(rangeInputs(inputs, node, true), nowMs, state);
    JsonObject& n = commonNode("background", "background", "Background", 0, node, QStringLiteral("background"), state);
    JsonArray& spans = sceneList(n, "spans");
    if (range.hasRange) {
        spans.clear();
        spans.push_back(JsonObject{{"start", range.start}, {"end", range.end}, {"color", jstr(color)}});
        return chartEventPassthrough(std::nullopt, true);
    }
    const QString cursor = QStringLiteral("chart.background.cursor.") + node.id();
    if (toInt(state.value(cursor), -1) == now && !spans.empty())
        spans.pop_back();
    const JsonObject anchor = chartAnchorForTimestamp(now);
    spans.push_back(JsonObject{{"start", anchor}, {"end", anchor}, {"color", jstr(color)}});
    state.set(cursor, std::int64_t(now));
    if (isLiveChartScene(state))
        trimToNewestBars(spans, "start");
    return chartEventPassthrough(std::nullopt, true);
}

JsonObject evaluateChartColor(const BlueprintNodeInstance& node)
{
    return JsonObject{{"color", jstr(paramTrimmed(node, "color", QStringLiteral("#FF38BDF8")))}};
}

} // namespace morvi::chart_outputs

namespace morvi {

using namespace chart_outputs;

JsonObject BlueprintChartOutputs::evaluateChartNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                    const BlueprintNodeInstance& node, qint64 nowMs,
                                                    BlueprintRuntimeState& state)
{
    if (id == u"chart.plots")
        return *evaluateChartPlot(inputs, node, nowMs, state);
    if (id == u"chart.plotchar")
        return evaluateChartPlotChar(inputs, node, nowMs, state);
    if (id == u"chart.text")
        return evaluateChartText(inputs, node, nowMs, state);
    if (id == u"chart.shapes")
        return evaluateChartShape(inputs, node, nowMs, state);
    if (id == u"chart.entry_plot")
        return evaluateChartOrderPlotTemplate(QStringLiteral("abovebar"), node, QStringLiteral("entry"));
    if (id == u"chart.exit_plot")
        return evaluateChartOrderPlotTemplate(QStringLiteral("belowbar"), node, QStringLiteral("exit"));
    if (id == u"chart.color")
        return evaluateChartColor(node);
    if (id == u"chart.background")
        return evaluateChartBackground(eventIn, inputs, node, nowMs, state);
    if (id == u"chart.bar_color")
        return evaluateChartBarColor(eventIn, node, nowMs, state);
    if (id == u"chart.tables") {
        const auto items = eventIn ? tableItems(node) : nullptr;
        return evaluateChartTable(eventIn, inputs, node, state, items.get());
    }
    if (id == u"strategy.plot_trend_line")
        return evaluateStrategyPlotTrendLine(inputs, node, nowMs, state);
    if (id == u"chart.fill")
        return evaluateChartFill(inputs, node, nowMs, state);
    if (id == u"chart.hline")
        return evaluateChartHLine(inputs, node, nowMs, state);
    if (id == u"chart.levels")
        return evaluateChartLevel(inputs, node, nowMs, state);
    if (id == u"chart.line")
        return evaluateChartLine(inputs, node, nowMs, state);
    if (id == u"chart.box")
        return evaluateChartBox(inputs, node, nowMs, state);
    return BlueprintRuntimeChartOutputs::evaluateChartNode(id, eventIn, inputs, node, nowMs, state);
}

std::shared_ptr<const ChartTableItems> BlueprintChartOutputs::tableItems(const BlueprintNodeInstance& node)
{
    const std::lock_guard lock(m_tablesMutex);
    // Params at a reused address (a document replaced during a run) are told apart by their value;
    // default labels follow a language switch.
    auto& kept = m_tables[&node.params()];
    const std::optional<AppLocale>& locale = TranslationHost::current().locale();
    if (!kept.items || (&kept.node.params() != &node.params() && kept.params != node.params()) || kept.locale != locale) {
        kept.node = node;
        kept.params = node.params();
        kept.locale = locale;
        kept.items = std::make_shared<const ChartTableItems>(chartTableItems(node));
    }
    return kept.items;
}

void BlueprintChartOutputs::renderOrderPlotTemplate(qint64 timeMs, const JsonObject& intent, BlueprintRuntimeState& state,
                                                    const JsonObject& plotTemplate, double prevQty, double fillPrice)
{
    chart_outputs::renderOrderPlotTemplate(timeMs, intent, state, plotTemplate, prevQty, fillPrice);
}

} // namespace morvi
