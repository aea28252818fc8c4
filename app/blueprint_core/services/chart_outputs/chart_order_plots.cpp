// Order-plot templates and their drawing at a fill.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <numbers>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/chart_outputs/chart_outputs_internal.h"
#include "global/json_elements.h"
#include "global/json_identity.h"

namespace morvi::chart_outputs {

using namespace blueprint_runtime;

namespace {

const QString kEntryColor = QStringLiteral("#FF38BDF8");
const QString kExitColor = QStringLiteral("#FFF10BED");
const QString kWhite = QStringLiteral("#FFFFFFFF");

// Anything but an array gives an empty list, and entries whose shape is blank after trimming are
// dropped. An entry of shape "text" stays in this list, which matters to makeTemplateLook: it
// reads the size and colours of the first entry even when that entry draws no shape.
std::vector<ChartShapeStyle> templateShapeStyles(const Json& v)
{
    std::vector<ChartShapeStyle> out;
    if (!v.is_array())
        return out;
    for (const Json& e : v.get_array()) {
        ChartShapeStyle s = resolveChartShapeStyleInput(kEntryColor, QString(), kWhite, e, 12);
        if (!s.shape.trimmed().isEmpty())
            out.push_back(std::move(s));
    }
    return out;
}

// Puts the pane, layer and z-index into node params, so makeTemplateLook can read them back with
// the same resolvers that serve real nodes.
BlueprintNodeInstance syntheticOrderPlotNode(const QString& id, const QString& pane, const QString& layer, qint64 zIndex)
{
    JsonObject params;
    params["pane"] = jstr(pane);
    params["visible"] = true;
    params["zIndex"] = std::int64_t(zIndex);
    params["layer"] = jstr(layer);
    return BlueprintNodeInstance(id, QStringLiteral("chart.plotchar"), BlueprintOffset{0, 0}, QString(), std::move(params));
}

} // namespace

// Returns two objects: plotRef, which names the template by node id and type, and plotTemplate,
// which holds the resolved drawing settings that makeTemplateLook reads later under the same keys.
JsonObject evaluateChartOrderPlotTemplate(const QString& defaultLocation, const BlueprintNodeInstance& node,
                                          const QString& templateType)
{
    JsonObject ref;
    ref["kind"] = "order_plot";
    ref["nodeId"] = jstr(node.id());
    ref["templateType"] = jstr(templateType);

    const QString shape = textOf(param(node, "shape")).trimmed();
    JsonArray styles;
    // A blank shape leaves the style list empty, so the fill draws a label without shapes or
    // connector.
    if (!shape.isEmpty())
        styles.push_back(buildChartShapeStyleOutput(templateType == u"exit" ? kExitColor : kEntryColor, shape, kWhite,
                                                    paramNumber(node, "size", 12)));
    // NaN marks a text size that was not given. The size then follows the style just built, or 12
    // without one: a style of size 20 and no textSize gives 20.
    double textSize = paramNumber(node, "textSize", std::nan(""));
    if (std::isnan(textSize))
        textSize = styles.empty() ? 12 : toDouble(field(styles.front().get_object(), "size"), 12);

    JsonObject tpl;
    tpl["kind"] = "order_plot_template";
    tpl["nodeId"] = jstr(node.id());
    tpl["templateType"] = jstr(templateType);
    tpl["location"] = jstr(defaultLocation);
    tpl["pane"] = jstr(resolveChartPane(param(node, "pane")));
    tpl["visible"] = resolveChartVisible(param(node, "visible"));
    tpl["zIndex"] = std::int64_t(paramInt(node, "zIndex", 0));
    tpl["layer"] = jstr(resolveChartRenderLayer(param(node, "layer"), QStringLiteral("annotation")));
    tpl["shapeStyles"] = std::move(styles);
    tpl["textSize"] = textSize;
    // The key is left out when there is no text. The look then has an empty text and each fill
    // gets its label from buildDefaultOrderPlotText.
    if (const auto text = resolveOptionalText(param(node, "text")))
        tpl["text"] = jstr(*text);
    return JsonObject{{"plotRef", std::move(ref)}, {"plotTemplate", std::move(tpl)}};
}

// An entry is named by the intent's side alone, and any side other than SELL, a missing one
// included, reads as long. An exit is named by the position held before the fill, with the side as
// fallback when that quantity is about zero.
QString buildDefaultOrderPlotText(const JsonObject& intent, const QString& templateType, double prevQty)
{
    const QString side = textOf(field(intent, "side")).trimmed().toUpper();
    if (templateType != u"exit")
        return side == u"SELL" ? QStringLiteral("Enter Short") : QStringLiteral("Enter Long");
    // The sign of prevQty wins over the side: -3 gives "Exit Short" even on a SELL. From
    // -0.0000001 up to 0 the side decides, so 0 with SELL gives "Exit Long". A NaN quantity counts
    // as short.
    bool closedLong;
    if (prevQty > 0)
        closedLong = true;
    else if (prevQty < -0.0000001 || std::isnan(prevQty))
        closedLong = false;
    else
        closedLong = side == u"SELL";
    return closedLong ? QStringLiteral("Exit Long") : QStringLiteral("Exit Short");
}

namespace {

// What a template gives every fill it draws, worked out from the template alone.
struct TemplateLook
{
    // Kept as a full copy because templateLook compares it with the incoming template to decide
    // whether this look can be used again.
    JsonObject tpl;  // the template it was worked out from
    bool visible = true;
    bool exit = false;
    QString pane, location, text, extrema, owner;
    // The direction of the vertical offsets: 1 for "belowbar", -1 for every other location. Pixel
    // distances are written as positive numbers and multiplied by it.
    double f = -1;
    // The node the items go to, as its attributes are resolved from the synthetic node's params.
    QString nodePane;
    std::string nodePaneUtf8, nodeLayerUtf8;
    bool nodeVisible = true;
    qint64 nodeZIndex = 0;
    // The items of a fill as written at time 0 and value 0, the label without its text: one per drawn shape, the
    // connector (when a shape is drawn) and the label. A fill writes its own time, values and text at their places.
    std::vector<JsonObject> shapeItems;
    JsonObject connectorItem, labelItem;
    // Positions of the keys inside an item, measured on the label item but used for the shapes and
    // the connector too. All items must therefore hold these keys at the same places.
    std::size_t anchorAt = 0, valueAt = 0, offsetAt = 0, textAt = 0;
    // The items' shapes are ASCII texts that differ from each other: none of a fill's items stands for another.
    bool distinctItems = false;
    double textSize = 10, connectorHalf = 0, labelHalf = 0, labelOffset = 0, labelTextHalf = 0;
    // A fill's node as it is written, its id empty and without items; and each item's text as appendJson writes it,
    // cut where the fill writes its own bar, value, offset and text.
    struct ItemText
    {
        // Names what the fill writes after a part. `end` belongs to the last part, after which
        // nothing follows.
        enum Hole { bar, value, offset, text, end };
        std::vector<std::pair<std::string, Hole>> parts;  // each text, then what follows it
    };
    // Stays empty when the built node does not start with its id key; typedOrderPlotNode then
    // returns null.
    std::optional<JsonObject> node;
    std::vector<ItemText> shapeTexts;
    ItemText connectorText, labelText;
};

// Declared ahead because makeTemplateLook passes its sample node through the same function as a
// real fill's node.
JsonArray& orderPlotItems(JsonObject& n, const TemplateLook& t);

// The text of an item of the look, `made`, with the holes orderPlotItem writes into.
TemplateLook::ItemText orderPlotItemText(const TemplateLook& t, const JsonObject& made, bool withText)
{
    using ItemText = TemplateLook::ItemText;
    // The item is cut at each value the fill supplies. With the anchor second and the value third,
    // {"shape":"text","anchor":{"value":0},"value":0} becomes {"shape":"text","anchor":{"value":
    // then the bar, },"value": then the value, and a closing } as the end part.
    ItemText out;
    std::string part;
    char before = '{';
    std::size_t i = 0;
    for (const auto& kv : made) {
        part += before;
        before = ',';
        appendJsonString(part, kv.key());
        part += ':';
        if (i == t.anchorAt && kv.value().is_object() && !kv.value().get_object().empty()) {
            const JsonObject& anchor = kv.value().get_object();
            const Json* value = anchor.if_contains("value");
            char inner = '{';
            for (const auto& a : anchor) {
                part += inner;
                inner = ',';
                appendJsonString(part, a.key());
                part += ':';
                // Compared by address, so just the anchor's own "value" member becomes the bar
                // hole; its other members are written out as fixed text.
                if (&a.value() == value)
                    out.parts.emplace_back(std::exchange(part, {}), ItemText::bar);
                else
                    appendJson(part, a.value());
            }
            part += '}';
        } else if (i == t.valueAt) {
            out.parts.emplace_back(std::exchange(part, {}), ItemText::value);
        } else if (i == t.offsetAt) {
            out.parts.emplace_back(std::exchange(part, {}), ItemText::offset);
        } else if (withText && i == t.textAt) {
            out.parts.emplace_back(std::exchange(part, {}), ItemText::text);
        } else {
            appendJson(part, kv.value());
        }
        ++i;
    }
    // The opening brace is written with the first key, so an object without keys needs both braces
    // here. This is the case for the connector of a look without shapes.
    part += made.empty() ? "{}" : "}";
    out.parts.emplace_back(std::move(part), ItemText::end);
    return out;
}

// Returns the object's size when the key is absent. orderPlotItem indexes with the result
// unchecked, so the label item has to hold every key asked for.
std::size_t keyPosition(const JsonObject& o, std::string_view key)
{
    std::size_t i = 0;
    for (auto it = o.begin(); it != o.end() && it->key() != key; ++it)
        ++i;
    return i;
}

// Does all the work that depends on the template alone, so a fill has just its bar, prices, stack
// shift and label left to work out. The result is shared as const and must not change afterwards,
// since waiting plots keep pointing at it.
std::shared_ptr<const TemplateLook> makeTemplateLook(const JsonObject& tpl)
{
    auto t = std::make_shared<TemplateLook>();
    t->tpl = tpl;
    t->visible = toBool(field(tpl, "visible"), true);
    const QString type = resolveChartEnumText(field(tpl, "templateType"), QStringLiteral("entry")).toLower();
    t->exit = type == u"exit";
    t->pane = resolveChartPane(field(tpl, "pane"));
    const qint64 zIndex = toInt(field(tpl, "zIndex"), 55);
    const QString layer = resolveChartRenderLayer(field(tpl, "layer"), QStringLiteral("annotation"));
    // A missing location falls back by type: exits go below the bar, entries above it.
    t->location = normalizeChartMarkerLocation(field(tpl, "location"),
                                               t->exit ? QStringLiteral("belowbar") : QStringLiteral("abovebar"));
    t->text = textOf(field(tpl, "text")).trimmed();
    t->f = t->location == u"belowbar" ? 1 : -1;
    // Empty for a location that is neither above nor below the bar. In that case bodyPlacement
    // below becomes "above", so an item carries one of the two placements and not both.
    t->extrema = t->location == u"abovebar" ? QStringLiteral("above")
                 : t->location == u"belowbar" ? QStringLiteral("below")
                                              : QString();
    t->owner = textOf(field(tpl, "nodeId"));

    // The id is left empty because the look serves many fills; each fill supplies its own node id
    // at the upsert.
    const BlueprintNodeInstance node = syntheticOrderPlotNode(QString(), t->pane, layer, zIndex);
    t->nodePane = resolveChartPane(param(node, "pane"));
    t->nodePaneUtf8 = t->nodePane.toStdString();
    t->nodeLayerUtf8 = resolveChartRenderLayer(param(node, "layer"), QStringLiteral("annotation")).toStdString();
    t->nodeVisible = resolveChartVisible(param(node, "visible"));
    t->nodeZIndex = paramInt(node, "zIndex", 0);

    const std::vector<ChartShapeStyle> styles = templateShapeStyles(field(tpl, "shapeStyles"));
    const std::string white = kWhite.toStdString(), extrema = t->extrema.toStdString();
    const std::string bodyPlacement = t->extrema.isEmpty() ? "above" : "";
    const auto item = [](const TextShapeItemFields& fields) {
        return makeChartTextShapeItem(boost::json::storage_ptr(), chartAnchorForTimestamp(0), fields);
    };
    for (const ChartShapeStyle& s : styles) {
        const QString shape = s.shape.trimmed();
        // A "text" style draws no shape of its own, yet it can still be styles.front() and so set
        // the label's size and colour.
        if (shape.isEmpty() || shape == u"text")
            continue;
        const std::string name = s.shape.toStdString(), color = s.color.toStdString(),
                          textColor = s.textColor.value_or(kWhite).toStdString();
        TextShapeItemFields o;
        o.shape = name;
        o.color = color;
        o.yOffsetPx = 0;
        o.textColor = textColor;
        o.size = s.size;
        o.borderColor = white;
        o.borderWidth = 1;
        o.scaleWithBar = shape != u"arrow_right_sharp" && shape != u"arrow_left_sharp";
        o.barBodyHorizontalPlacement = t->exit ? "right" : "left";
        o.barBodyOutsideFraction = 2.0 / 3.0;
        t->shapeItems.push_back(item(o));
    }
    double a = toDouble(field(tpl, "textSize"), std::nan(""));
    // Without a textSize the first style's size is taken, or 12 when there are no styles. The
    // result is at least 10 on both ways: a textSize of 8 becomes 10.
    if (std::isnan(a))
        a = std::max(10.0, styles.empty() ? 12.0 : styles.front().size);
    t->textSize = std::max(10.0, a);
    t->connectorHalf = estimateChartShapeHalfExtentPx(QStringLiteral("straight_sharp"), t->textSize);
    t->labelHalf = std::max(4.0, t->textSize / 2);
    // The label's centre lies past the connector: the connector's half extent, its offset of 15, a
    // gap of 5 and half the label. With half extents of 6 and 6 above the bar this is -(6 + 15 + 5
    // + 6) = -32. Without shapes it is 12 away from the bar.
    t->labelOffset = t->shapeItems.empty() ? t->f * 12 : t->f * (t->connectorHalf + 15 + 5 + t->labelHalf);
    t->labelTextHalf = estimateChartShapeHalfExtentPx(QStringLiteral("text"), t->textSize);
    // A shape item exists just when some style gave one, so styles.front() is valid inside this
    // block. Without shapes the connector item stays an empty object and the fills skip it.
    if (!t->shapeItems.empty()) {
        const std::string color = styles.front().color.toStdString();
        TextShapeItemFields o;
        o.shape = "straight_sharp";
        o.color = color;
        o.yOffsetPx = 0;
        o.textColor = white;
        o.size = t->textSize;
        o.borderColor = white;
        o.borderWidth = 1;
        o.barBodyPlacement = bodyPlacement;
        o.barBodyOutsideFraction = 1;
        o.barExtremaPlacement = extrema;
        o.rotationRadians = t->exit ? 0 : std::numbers::pi;
        t->connectorItem = item(o);
    }
    // The first style's text colour, or white when there is no style or it sets none.
    const std::string labelColor =
        (!styles.empty() && styles.front().textColor ? *styles.front().textColor : kWhite).toStdString();
    TextShapeItemFields o;
    o.shape = "text";
    o.color = labelColor;
    o.yOffsetPx = 0;
    o.textColor = labelColor;
    o.size = t->textSize;
    o.barBodyPlacement = bodyPlacement;
    o.barExtremaPlacement = extrema;
    t->labelItem = item(o);
    {
        // The views point into the strings of the items, which are not changed while the views are
        // in use.
        std::vector<std::string_view> shapes;
        for (const JsonObject& i : t->shapeItems)
            shapes.push_back(i.at("shape").get_string());
        if (!t->shapeItems.empty())
            shapes.push_back(t->connectorItem.at("shape").get_string());
        shapes.push_back(t->labelItem.at("shape").get_string());
        t->distinctItems = std::all_of(shapes.begin(), shapes.end(), [](std::string_view v) {
            return std::all_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        });
        // Two styles with the same shape, or a style that uses the connector's "straight_sharp",
        // make this false. Fills of such a template are written at once, item by item through
        // placeChartTextShapeItem, and are not kept waiting.
        for (std::size_t i = 0; i < shapes.size(); ++i)
            for (std::size_t j = i + 1; j < shapes.size(); ++j)
                t->distinctItems = t->distinctItems && shapes[i] != shapes[j];
    }
    t->anchorAt = keyPosition(t->labelItem, "anchor");
    t->valueAt = keyPosition(t->labelItem, "value");
    t->offsetAt = keyPosition(t->labelItem, "yOffsetPx");
    t->textAt = keyPosition(t->labelItem, "text");
    {
        // A throwaway scene with its own memo. Building the sample node through the real upsert
        // gives it the same keys in the same order as a node in the chart's scene.
        JsonObject scene;
        scene.emplace("layers", JsonArray());
        SceneMemo memo;
        JsonObject& n = upsertChartNodeInScene("textShape", "orderPlots", "Order Plots", 50, "", t->nodePaneUtf8,
                                               t->nodeLayerUtf8, scene, memo, nullptr, t->nodeVisible, t->nodeZIndex);
        // Must run before the copy below, as it adds affectsBounds, which the kept node has to
        // carry. The items list it also adds is left out of the copy.
        orderPlotItems(n, *t);
        JsonObject node;
        for (const auto& kv : n)
            if (kv.key() != "items")
                node.emplace(kv.key(), kv.value());
        if (!node.empty() && node.begin()->key() == "id")
            t->node = std::move(node);
        for (const JsonObject& shape : t->shapeItems)
            t->shapeTexts.push_back(orderPlotItemText(*t, shape, false));
        t->connectorText = orderPlotItemText(*t, t->connectorItem, false);
        t->labelText = orderPlotItemText(*t, t->labelItem, true);
    }
    return t;
}

// The look of a template equal to one of the thread's last ones is taken from it: first the one last taken for a
// template at the same address, compared alone.
std::shared_ptr<const TemplateLook> templateLook(const JsonObject& tpl)
{
    struct Recent
    {
        const JsonObject* from = nullptr;
        std::shared_ptr<const TemplateLook> look;
    };
    // One set per thread, so no lock is needed. A look pushed out of the array lives on for as
    // long as a waiting plot holds its shared pointer.
    thread_local std::array<Recent, 4> recent;
    thread_local std::size_t slot = 0;
    // The address is just a hint for which entry to try first. The content is still compared,
    // because another template may now stand at the same address, or the same one may have been
    // changed.
    for (const Recent& r : recent)
        if (r.look && r.from == &tpl && identicalJson(r.look->tpl, tpl))
            return r.look;
    // Second try, by content at any address. The entry then remembers the new address, so the next
    // call with this template ends in the first loop.
    for (Recent& r : recent)
        if (r.look && (identicalJson(r.look->tpl, tpl) || r.look->tpl == tpl)) {
            r.from = &tpl;
            return r.look;
        }
    auto made = makeTemplateLook(tpl);
    // Entries are replaced in turn, 0, 1, 2, 3 and then 0 again, whatever their last use.
    recent[slot++ % recent.size()] = {&tpl, made};
    return made;
}

} // namespace

namespace {

// An item of the look with a fill's time, value and offset (and text) written over its own, in the list's memory.
JsonObject orderPlotItem(const TemplateLook& t, const JsonObject& made, const JsonArray& list, qint64 anchorTime,
                         double value, double offset, const std::string* text = nullptr)
{
    // Copied into the list's own memory, so that the item can later be moved into the list without
    // a second deep copy.
    JsonObject item(made, list.storage());
    // The copy has no room to spare: its anchor's value is written where it stands.
    *item.begin()[t.anchorAt].value().get_object().if_contains("value") = std::int64_t(std::max<qint64>(anchorTime, 0));
    item.begin()[t.valueAt].value() = value;
    item.begin()[t.offsetAt].value() = offset;
    if (text)
        item.begin()[t.textAt].value() = boost::json::string_view(*text);
    return item;
}

// The node of a fill's order plot as its first item finds it: upserted, not counted in the bounds.
JsonArray& orderPlotItems(JsonObject& n, const TemplateLook& t)
{
    // Looked up before it is written: an insert would first make room in a node that holds the key.
    if (Json* bounds = n.if_contains("affectsBounds"); !bounds)
        n.emplace("affectsBounds", false);
    else if (!(bounds->is_bool() && !bounds->get_bool()))
        *bounds = false;
    // The returned reference points into the node, so the node must stay where it is while the
    // caller appends.
    JsonArray& items = sceneList(n, "items");
    if (items.capacity() == 0)  // a new node: room for the shapes, the connector and the label
        items.reserve(t.shapeItems.size() + 2);
    return items;
}

// A waiting order plot written as its fill would have written it: a node of its own, appended to its layer, its
// distinct items appended one after the other.
void writeTypedOrderPlot(JsonObject& scene, SceneMemo& memo, const TypedOrderPlot& p)
{
    // TypedOrderPlot holds its look without the type, since TemplateLook is private to this code.
    // renderOrderPlotTemplate fills it from templateLook, which makes this cast valid.
    const TemplateLook& t = *static_cast<const TemplateLook*>(p.look.get());
    JsonObject& n = upsertChartNodeInScene("textShape", "orderPlots", "Order Plots", 50, p.nodeId, t.nodePaneUtf8,
                                           t.nodeLayerUtf8, scene, memo, nullptr, t.nodeVisible, t.nodeZIndex);
    // Read right after the upsert, because the next upsert through this memo would replace it.
    const std::pair<int, int> at = memo.directory.lastUpsert;
    JsonArray& items = orderPlotItems(n, t);
    for (const JsonObject& shape : t.shapeItems)
        appendDistinctChartTextShapeItem(items, at, orderPlotItem(t, shape, items, p.shapeBar, p.fillPrice, 0), &memo);
    // The connector leads to the label, so without a label neither is written.
    if (!p.label)
        return;
    if (!t.shapeItems.empty())
        appendDistinctChartTextShapeItem(
            items, at, orderPlotItem(t, t.connectorItem, items, p.labelBar, p.labelPrice, p.connectorOffset), &memo);
    appendDistinctChartTextShapeItem(
        items, at, orderPlotItem(t, t.labelItem, items, p.labelBar, p.labelPrice, p.labelOffset, &*p.label), &memo);
}

// The text counterpart of orderPlotItem: both must put the same values in the same places,
// including a bar below 0 written as 0. A change to one has to be made in the other.
void appendItemText(std::string& out, const TemplateLook::ItemText& item, qint64 bar, double value, double offset,
                    const std::string* text)
{
    using ItemText = TemplateLook::ItemText;
    for (const auto& [part, hole] : item.parts) {
        out += part;
        switch (hole) {
        case ItemText::bar: {
            // Enough for any 64-bit integer, which takes at most 20 characters with its sign.
            char buf[24];
            const char* end = std::to_chars(buf, buf + sizeof buf, std::int64_t(std::max<qint64>(bar, 0))).ptr;
            out.append(buf, std::size_t(end - buf));
            break;
        }
        case ItemText::value:
            appendKnownJsonNumber(out, value);
            break;
        case ItemText::offset:
            appendKnownJsonNumber(out, offset);
            break;
        case ItemText::text:
            appendJsonString(out, text ? *text : std::string());
            break;
        case ItemText::end:
            break;
        }
    }
}

} // namespace

// Empties the waiting list into the scene in the order of the fills. It must run before anything
// is added to the layer directly, or the later fill would stand before the earlier ones.
void writeTypedOrderPlots(JsonObject& scene, SceneMemo& memo)
{
    TypedItems& typed = memo.typedItems;
    if (typed.orderPlots.empty())
        return;
    // The list is taken out and its records are reset before the first write, so nothing called
    // while writing finds these plots still waiting. The bar range 0 to -1 stands for empty.
    std::deque<TypedOrderPlot> waiting = std::move(typed.orderPlots);
    typed.orderPlots.clear();
    typed.orderPlotsSent = 0;
    typed.orderPlotIds.clear();
    typed.orderPlotBars.clear();
    typed.orderPlotBarsRise = true;
    typed.orderPlotFirstBar = 0;
    typed.orderPlotLastBar = -1;
    for (const TypedOrderPlot& p : waiting)
        writeTypedOrderPlot(scene, memo, p);
}

// Called for a read at one bar. All waiting plots are written if one of them touches that bar,
// which keeps their order; otherwise they go on waiting.
void writeTypedOrderPlotsAt(JsonObject& scene, SceneMemo& memo, qint64 bar)
{
    // A cheap test before the scan, and with the empty range 0 to -1 it returns for every bar.
    // With plots at 100 and 200, a read at 150 passes here but matches nothing in the loop.
    if (bar < memo.typedItems.orderPlotFirstBar || bar > memo.typedItems.orderPlotLastBar)
        return;
    for (const TypedOrderPlot& p : memo.typedItems.orderPlots)
        if (p.shapeBar == bar || (p.label && p.labelBar == bar)) {
            // Has to return at once, because this call has emptied the list the loop is walking.
            writeTypedOrderPlots(scene, memo);
            return;
        }
}

// Draws one fill: the shapes at the fill's own time and price, the connector and label at the
// resolved placement. Each fill goes one of two ways, either straight into the scene or into the
// waiting list; the positions are worked out the same way for both.
void renderOrderPlotTemplate(qint64 timeMs, const JsonObject& intent, BlueprintRuntimeState& state,
                             const JsonObject& tpl, double prevQty, double fillPrice)
{
    const std::shared_ptr<const TemplateLook> look = templateLook(tpl);
    if (!look->visible)
        return;
    const TemplateLook& t = *look;
    const ChartMarkerPlacement placement = resolveChartMarkerPlacementAtTimestamp(timeMs, t.location, state, fillPrice);
    if (toBool(state.value(QStringLiteral("_chart.visual.suppressSideEffects"))))
        return;
    QString label = t.text;
    if (label.isEmpty())
        label = buildDefaultOrderPlotText(intent, t.exit ? QStringLiteral("exit") : QStringLiteral("entry"), prevQty);
    const QString& owner = t.owner.isEmpty() ? textOf(field(intent, "sourceNodeId")) : t.owner;
    // For owner "n1" and intent "7" this gives order_plot_n1_7_bar. Fills with the same owner and
    // intent share one node, which is why a repeated one cannot be kept as new.
    const QString nodeId = QStringLiteral("order_plot_") + owner + u'_' + textOf(field(intent, "intentId")) + QStringLiteral("_bar");
    const std::string nodeIdUtf8 = nodeId.toStdString();

    // In a replay, a fill whose node is new to a layer standing already is kept typed until the scene is read;
    // the others are written at once, after the ones waiting.
    const bool drawn = !t.shapeItems.empty() || !label.trimmed().isEmpty();
    bool typed = false;
    if (drawn && t.distinctItems && !isLiveChartScene(state))
        if (SceneMemo* held = describedSceneMemo(state); held && typedPointsWanted(*held, state)) {
            SceneMemo* sceneMemo = nullptr;
            JsonObject& scene = ensureChartScene(state, sceneMemo);
            // The id must be neither waiting nor in the layer already. The waiting ids are
            // compared by hash; a chance match merely sends the fill to the direct way, which
            // handles old and new nodes alike.
            typed = !sceneMemo->typedItems.orderPlotIds.contains(orderPlotIdPrint(nodeIdUtf8))
                    && isNewChartNodeOfLayer(scene, *sceneMemo, "orderPlots", nodeIdUtf8);
        }

    // The fill's node, upserted at its first item; the items go into its list in the scene's memory.
    JsonArray* items = nullptr;
    std::pair<int, int> at{-1, -1};
    // A node that held no item: this fill's items, distinct, are appended one after the other.
    bool appendOnly = false;
    SceneMemo* memo = nullptr;
    // Finds the node once, at the first item, and hands out the same list afterwards. A fill that
    // places nothing thus leaves no empty node behind.
    const auto nodeItems = [&]() -> JsonArray& {
        if (items)
            return *items;
        JsonObject& scene = ensureChartScene(state, memo);
        // Earlier fills go in first, so the nodes keep the order of the fills.
        writeTypedOrderPlots(scene, *memo);
        JsonObject& n = upsertChartNodeInScene("textShape", "orderPlots", "Order Plots", 50, nodeIdUtf8, t.nodePaneUtf8,
                                               t.nodeLayerUtf8, scene, *memo, &state, t.nodeVisible, t.nodeZIndex);
        at = memo->directory.lastUpsert;
        items = &orderPlotItems(n, t);
        // Decided once, before the first item: after it the list is no longer empty, though the
        // rest of this fill may still be appended.
        appendOnly = t.distinctItems && items->empty();
        return *items;
    };
    const auto place = [&](const JsonObject& made, qint64 anchorTime, double value, double offset,
                           const std::string* text = nullptr) {
        // Must come before the lines below, since it also sets `at`, `memo` and `appendOnly`.
        JsonArray& list = nodeItems();
        JsonObject item = orderPlotItem(t, made, list, anchorTime, value, offset, text);
        if (appendOnly)
            appendDistinctChartTextShapeItem(list, at, std::move(item), memo);
        else
            placeChartTextShapeItem(list, at, std::move(item), state);
    };
    TypedOrderPlot kept;
    if (typed) {
        kept.look = look;
        kept.nodeId = nodeIdUtf8;
        // -1 stands for a plot without shapes. The time is clamped to 0 as orderPlotItem does, so
        // that a search by bar compares the value that will be written.
        kept.shapeBar = t.shapeItems.empty() ? -1 : std::max<qint64>(timeMs, 0);
        kept.fillPrice = fillPrice;
    }
    // Kept once its stack is read: a read at its bar writes the ones waiting first.
    const auto keep = [&] {
        noteTypedItemKept();
        TypedItems& waiting = describedSceneMemo(state)->typedItems;
        // Widens the range that writeTypedOrderPlotsAt tests first. From the empty 0 to -1, a plot
        // with its shape at 1000 and its label at 900 gives 900 to 1000. Without a label the
        // shape's bar is taken twice, which changes nothing.
        for (const qint64 bar : {kept.shapeBar, kept.label ? kept.labelBar : kept.shapeBar}) {
            const bool first = waiting.orderPlotFirstBar > waiting.orderPlotLastBar;
            waiting.orderPlotFirstBar = first ? bar : std::min(waiting.orderPlotFirstBar, bar);
            waiting.orderPlotLastBar = first ? bar : std::max(waiting.orderPlotLastBar, bar);
        }
        // Records which plot touches which bar, as pairs of bar and place in orderPlots. One entry
        // is enough when shape and label share a bar. orderPlotBarsRise stays true while the bars
        // do not fall: 1000 followed by 900 ends it.
        for (const qint64 bar : {kept.shapeBar, kept.label ? kept.labelBar : kept.shapeBar}) {
            auto& bars = waiting.orderPlotBars;
            if (!bars.empty() && bars.back() == std::pair<qint64, std::size_t>{bar, waiting.orderPlots.size()})
                continue;
            waiting.orderPlotBarsRise = waiting.orderPlotBarsRise && (bars.empty() || bars.back().first <= bar);
            bars.emplace_back(bar, waiting.orderPlots.size());
        }
        // Reads the id before the next line moves the plot away. That push comes last because the
        // loop above uses the list's size as the index of the new plot.
        waiting.orderPlotIds.insert(orderPlotIdPrint(kept.nodeId));
        waiting.orderPlots.push_back(std::move(kept));
    };

    if (!typed)
        for (const JsonObject& shape : t.shapeItems)
            place(shape, timeMs, fillPrice, 0);
    if (label.trimmed().isEmpty()) {
        if (typed)
            keep();
        return;
    }
    const bool drawnShape = !t.shapeItems.empty();
    const double f = t.f;
    const JsonObject anchor = chartAnchorForTimestamp(placement.timeMs);
    // Connector and label are shifted as one group, so the distance between them stays. With f =
    // -1, a label offset of -32 and a shift of -20, the connector goes to -35 and the label to
    // -52.
    const double shift = drawnShape ? resolveTextShapeStackGroupDelta(anchor, t.extrema, f,
                                                                      {{t.connectorHalf, f * 15}, {t.labelHalf, t.labelOffset}},
                                                                      nodeId, t.pane, placement.price, state)
                                    : 0;
    std::string labelText = label.toStdString();
    // A label without shapes is stacked by itself, starting from 12 off the bar.
    const double labelOffset = drawnShape ? t.labelOffset + shift
                                          : resolveTextShapeStackYOffset(anchor, t.extrema, t.nodePane, state,
                                                                         t.labelOffset, t.labelTextHalf, placement.price);
    // The finished offsets are stored, so writing the plot later needs no second look at the
    // stack, which may have grown by then.
    if (typed) {
        kept.labelBar = std::max<qint64>(placement.timeMs, 0);
        kept.labelPrice = placement.price;
        kept.connectorOffset = f * 15 + shift;
        kept.labelOffset = labelOffset;
        kept.label = std::move(labelText);
        keep();
        return;
    }
    if (drawnShape)
        place(t.connectorItem, placement.timeMs, placement.price, f * 15 + shift);
    place(t.labelItem, placement.timeMs, placement.price, labelOffset, &labelText);
}

// Finds the "orderPlots" layer and touches it as a write would, without writing the waiting plots.
// Returns null when there is no described memo, no array of layers, no such layer, or an entry
// that is not an object comes before it.
JsonObject* touchedTypedOrderPlotLayer(const BlueprintRuntimeState& state)
{
    if (!describedSceneMemo(state))
        return nullptr;
    const Json& sceneValue = state.value(sceneStateKey());
    const Json* layers = sceneValue.is_object() ? sceneValue.get_object().if_contains("layers") : nullptr;
    if (!layers || !layers->is_array())
        return nullptr;
    // The state's own scene: touched in place, as the upsert of a waiting plot finds its layer.
    for (const Json& l : layers->get_array()) {
        if (!l.is_object())
            return nullptr;
        const Json* id = memberAt(l.get_object(), 0, "id");
        if (textIs(id ? *id : nullJson(), "orderPlots")) {
            JsonObject& layer = const_cast<Json&>(l).get_object();
            touchChartLayer(layer, "Order Plots", 50);
            return &layer;
        }
    }
    return nullptr;
}

// The node is shared by all fills of the look and has an empty id and no items; the fill's own id
// is in p.nodeId. The pointer is valid while the look is held.
const JsonObject* typedOrderPlotNode(const TypedOrderPlot& p)
{
    const auto& t = *static_cast<const TemplateLook*>(p.look.get());
    return t.node ? &*t.node : nullptr;
}

// One shape with a label counts 3: shape, connector and label. A label alone counts 1, and a plot
// without a label counts its shapes. This must agree with typedOrderPlotItems and with the indexes
// of appendTypedOrderPlotItem.
std::size_t typedOrderPlotItemCount(const TypedOrderPlot& p)
{
    const auto& t = *static_cast<const TemplateLook*>(p.look.get());
    return t.shapeItems.size() + (p.label ? (t.shapeItems.empty() ? 1 : 2) : 0);
}

// Stands for a node id in the set of waiting ids, so the set holds numbers instead of strings.
// Equal ids give equal prints, but equal prints do not prove equal ids.
std::uint64_t orderPlotIdPrint(std::string_view id)
{
    // FNV-1a.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : id)
        h = (h ^ std::uint8_t(c)) * 0x100000001b3ull;
    return h;
}

// Builds the items in the same order as writeTypedOrderPlot, without touching the scene. No search
// for duplicates is needed, as a fill is kept just when its look has distinct items.
JsonArray typedOrderPlotItems(const TypedOrderPlot& p)
{
    const auto& t = *static_cast<const TemplateLook*>(p.look.get());
    JsonArray items;
    items.reserve(typedOrderPlotItemCount(p));
    for (const JsonObject& shape : t.shapeItems)
        items.emplace_back(orderPlotItem(t, shape, items, p.shapeBar, p.fillPrice, 0));
    if (!p.label)
        return items;
    if (!t.shapeItems.empty())
        items.emplace_back(orderPlotItem(t, t.connectorItem, items, p.labelBar, p.labelPrice, p.connectorOffset));
    items.emplace_back(orderPlotItem(t, t.labelItem, items, p.labelBar, p.labelPrice, p.labelOffset, &*p.label));
    return items;
}

// The view points into the look, so it must not outlive the plot's hold on it.
std::string_view typedOrderPlotPane(const TypedOrderPlot& p)
{
    return static_cast<const TemplateLook*>(p.look.get())->nodePaneUtf8;
}

// Writes item i as text in the order of typedOrderPlotItems. With one shape, 0 is the shape, 1 the
// connector and 2 the label; without shapes, 0 is the label. The caller keeps i below
// typedOrderPlotItemCount, since the last branch takes whatever is left.
void appendTypedOrderPlotItem(std::string& out, const TypedOrderPlot& p, std::size_t i)
{
    const auto& t = *static_cast<const TemplateLook*>(p.look.get());
    if (i < t.shapeTexts.size())
        appendItemText(out, t.shapeTexts[i], p.shapeBar, p.fillPrice, 0, nullptr);
    else if (i == t.shapeTexts.size() && !t.shapeItems.empty())
        appendItemText(out, t.connectorText, p.labelBar, p.labelPrice, p.connectorOffset, nullptr);
    else
        appendItemText(out, t.labelText, p.labelBar, p.labelPrice, p.labelOffset, p.label ? &*p.label : nullptr);
}

} // namespace morvi::chart_outputs
