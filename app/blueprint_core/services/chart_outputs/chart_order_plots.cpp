// Order-plot templates and their drawing at a fill.
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/chart_outputs/chart_outputs_internal.h"
#include "global/json_identity.h"

namespace morvi::chart_outputs {

using namespace blueprint_runtime;

namespace {

const QString kEntryColor = QStringLiteral("#FF38BDF8");
const QString kExitColor = QStringLiteral("#FFF10BED");
const QString kWhite = QStringLiteral("#FFFFFFFF");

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

JsonObject evaluateChartOrderPlotTemplate(const QString& defaultLocation, const BlueprintNodeInstance& node,
                                          const QString& templateType)
{
    JsonObject ref;
    ref["kind"] = "order_plot";
    ref["nodeId"] = jstr(node.id());
    ref["templateType"] = jstr(templateType);

    const QString shape = textOf(param(node, "shape")).trimmed();
    JsonArray styles;
    if (!shape.isEmpty())
        styles.push_back(buildChartShapeStyleOutput(templateType == u"exit" ? kExitColor : kEntryColor, shape, kWhite,
                                                    paramNumber(node, "size", 12)));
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
    if (const auto text = resolveOptionalText(param(node, "text")))
        tpl["text"] = jstr(*text);
    return JsonObject{{"plotRef", std::move(ref)}, {"plotTemplate", std::move(tpl)}};
}

QString buildDefaultOrderPlotText(const JsonObject& intent, const QString& templateType, double prevQty)
{
    const QString side = textOf(field(intent, "side")).trimmed().toUpper();
    if (templateType != u"exit")
        return side == u"SELL" ? QStringLiteral("Enter Short") : QStringLiteral("Enter Long");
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

// A drawn shape of a template: its item's texts and size.
struct LookShape
{
    std::string shape, color, textColor;
    double size = 12;
    bool scaleWithBar = true;
};

// What a template gives every fill it draws, worked out from the template alone.
struct TemplateLook
{
    JsonObject tpl;  // the template it was worked out from
    bool visible = true;
    bool exit = false;
    QString pane, location, text, extrema, owner;
    double f = -1;
    // The node the items go to, as its attributes are resolved from the synthetic node's params.
    QString nodePane;
    std::string nodePaneUtf8, nodeLayerUtf8;
    bool nodeVisible = true;
    qint64 nodeZIndex = 0;
    // The drawn shapes, and the connector and label beside them.
    std::vector<LookShape> shapes;
    std::string extremaUtf8, bodyPlacement, horizontalPlacement, connectorColor, labelColor;
    double textSize = 10, connectorHalf = 0, labelHalf = 0, labelOffset = 0, labelTextHalf = 0;
};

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
    t->location = normalizeChartMarkerLocation(field(tpl, "location"),
                                               t->exit ? QStringLiteral("belowbar") : QStringLiteral("abovebar"));
    t->text = textOf(field(tpl, "text")).trimmed();
    t->f = t->location == u"belowbar" ? 1 : -1;
    t->extrema = t->location == u"abovebar" ? QStringLiteral("above")
                 : t->location == u"belowbar" ? QStringLiteral("below")
                                              : QString();
    t->owner = textOf(field(tpl, "nodeId"));

    const BlueprintNodeInstance node = syntheticOrderPlotNode(QString(), t->pane, layer, zIndex);
    t->nodePane = resolveChartPane(param(node, "pane"));
    t->nodePaneUtf8 = t->nodePane.toStdString();
    t->nodeLayerUtf8 = resolveChartRenderLayer(param(node, "layer"), QStringLiteral("annotation")).toStdString();
    t->nodeVisible = resolveChartVisible(param(node, "visible"));
    t->nodeZIndex = paramInt(node, "zIndex", 0);

    const std::vector<ChartShapeStyle> styles = templateShapeStyles(field(tpl, "shapeStyles"));
    for (const ChartShapeStyle& s : styles) {
        const QString shape = s.shape.trimmed();
        if (shape.isEmpty() || shape == u"text")
            continue;
        t->shapes.push_back({s.shape.toStdString(), s.color.toStdString(), s.textColor.value_or(kWhite).toStdString(),
                             s.size, shape != u"arrow_right_sharp" && shape != u"arrow_left_sharp"});
    }
    t->extremaUtf8 = t->extrema.toStdString();
    if (t->extrema.isEmpty())
        t->bodyPlacement = "above";
    t->horizontalPlacement = t->exit ? "right" : "left";
    if (!styles.empty())
        t->connectorColor = styles.front().color.toStdString();
    t->labelColor = (!styles.empty() && styles.front().textColor ? *styles.front().textColor : kWhite).toStdString();
    double a = toDouble(field(tpl, "textSize"), std::nan(""));
    if (std::isnan(a))
        a = std::max(10.0, styles.empty() ? 12.0 : styles.front().size);
    t->textSize = std::max(10.0, a);
    t->connectorHalf = estimateChartShapeHalfExtentPx(QStringLiteral("straight_sharp"), t->textSize);
    t->labelHalf = std::max(4.0, t->textSize / 2);
    t->labelOffset = t->shapes.empty() ? t->f * 12 : t->f * (t->connectorHalf + 15 + 5 + t->labelHalf);
    t->labelTextHalf = estimateChartShapeHalfExtentPx(QStringLiteral("text"), t->textSize);
    return t;
}

// The look of a template equal to one of the thread's last ones is taken from it.
std::shared_ptr<const TemplateLook> templateLook(const JsonObject& tpl)
{
    thread_local std::array<std::shared_ptr<const TemplateLook>, 4> recent;
    thread_local std::size_t slot = 0;
    for (const auto& r : recent)
        if (r && (identicalJson(r->tpl, tpl) || r->tpl == tpl))
            return r;
    auto made = makeTemplateLook(tpl);
    recent[slot++ % recent.size()] = made;
    return made;
}

} // namespace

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
    const QString nodeId = QStringLiteral("order_plot_") + owner + u'_' + textOf(field(intent, "intentId")) + QStringLiteral("_bar");

    // The fill's node, upserted at its first item; the items go into its list in the scene's memory.
    JsonArray* items = nullptr;
    std::pair<int, int> at{-1, -1};
    const auto nodeItems = [&]() -> JsonArray& {
        if (items)
            return *items;
        JsonObject& n = upsertChartNodeUtf8("textShape", "orderPlots", "Order Plots", 50, nodeId.toStdString(),
                                            t.nodePaneUtf8, t.nodeLayerUtf8, state, t.nodeVisible, t.nodeZIndex);
        if (Json& bounds = n["affectsBounds"]; !(bounds.is_bool() && !bounds.get_bool()))
            bounds = false;
        if (const SceneMemo* memo = describedSceneMemo(state))
            at = memo->directory.lastUpsert;
        items = &sceneList(n, "items");
        if (items->capacity() == 0)  // a new node: room for the shapes, the connector and the label
            items->reserve(t.shapes.size() + 2);
        return *items;
    };
    const auto place = [&](qint64 anchorTime, const TextShapeItemFields& fields) {
        JsonArray& list = nodeItems();
        JsonObject anchor(list.storage());
        anchor.reserve(3);
        anchor.emplace("type", "time");
        anchor.emplace("value", std::int64_t(std::max<qint64>(anchorTime, 0)));
        anchor.emplace("snap", "nearest");
        placeChartTextShapeItem(list, at, makeChartTextShapeItem(list.storage(), std::move(anchor), fields), state);
    };

    for (const LookShape& s : t.shapes) {
        TextShapeItemFields o;
        o.value = fillPrice;
        o.shape = s.shape;
        o.color = s.color;
        o.yOffsetPx = 0;
        o.textColor = s.textColor;
        o.size = s.size;
        o.borderColor = "#FFFFFFFF";
        o.borderWidth = 1;
        o.scaleWithBar = s.scaleWithBar;
        o.barBodyHorizontalPlacement = t.horizontalPlacement;
        o.barBodyOutsideFraction = 2.0 / 3.0;
        place(timeMs, o);
    }
    if (label.trimmed().isEmpty())
        return;
    const bool drawnShape = !t.shapes.empty();
    const double f = t.f;
    const JsonObject anchor = chartAnchorForTimestamp(placement.timeMs);
    const double shift = drawnShape ? resolveTextShapeStackGroupDelta(anchor, t.extrema, f,
                                                                      {{t.connectorHalf, f * 15}, {t.labelHalf, t.labelOffset}},
                                                                      nodeId, t.pane, placement.price, state)
                                    : 0;
    if (drawnShape) {
        TextShapeItemFields o;
        o.value = placement.price;
        o.shape = "straight_sharp";
        o.color = t.connectorColor;
        o.yOffsetPx = f * 15 + shift;
        o.textColor = "#FFFFFFFF";
        o.size = t.textSize;
        o.borderColor = "#FFFFFFFF";
        o.borderWidth = 1;
        o.barBodyPlacement = t.bodyPlacement;
        o.barBodyOutsideFraction = 1;
        o.barExtremaPlacement = t.extremaUtf8;
        o.rotationRadians = t.exit ? 0 : std::numbers::pi;
        place(placement.timeMs, o);
    }
    const std::string labelText = label.toStdString();
    TextShapeItemFields o;
    o.value = placement.price;
    o.shape = "text";
    o.color = t.labelColor;
    o.yOffsetPx = drawnShape ? t.labelOffset + shift
                             : resolveTextShapeStackYOffset(anchor, t.extrema, t.nodePane, state, t.labelOffset,
                                                            t.labelTextHalf, placement.price);
    o.text = labelText;
    o.textColor = t.labelColor;
    o.size = t.textSize;
    o.barBodyPlacement = t.bodyPlacement;
    o.barExtremaPlacement = t.extremaUtf8;
    place(placement.timeMs, o);
}

} // namespace morvi::chart_outputs
