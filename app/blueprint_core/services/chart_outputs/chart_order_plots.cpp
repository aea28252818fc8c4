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

// What a template gives every fill it draws, worked out from the template alone.
struct TemplateLook
{
    JsonObject tpl;  // the template it was worked out from
    bool visible = true;
    bool exit = false;
    QString pane, layer, location, text, extrema, owner;
    qint64 zIndex = 55;
    double f = -1;
    std::vector<ChartShapeStyle> styles;
};

std::shared_ptr<const TemplateLook> makeTemplateLook(const JsonObject& tpl)
{
    auto t = std::make_shared<TemplateLook>();
    t->tpl = tpl;
    t->visible = toBool(field(tpl, "visible"), true);
    const QString type = resolveChartEnumText(field(tpl, "templateType"), QStringLiteral("entry")).toLower();
    t->exit = type == u"exit";
    t->pane = resolveChartPane(field(tpl, "pane"));
    t->zIndex = toInt(field(tpl, "zIndex"), 55);
    t->layer = resolveChartRenderLayer(field(tpl, "layer"), QStringLiteral("annotation"));
    t->location = normalizeChartMarkerLocation(field(tpl, "location"),
                                               t->exit ? QStringLiteral("belowbar") : QStringLiteral("abovebar"));
    t->text = textOf(field(tpl, "text")).trimmed();
    t->f = t->location == u"belowbar" ? 1 : -1;
    t->extrema = t->location == u"abovebar" ? QStringLiteral("above")
                 : t->location == u"belowbar" ? QStringLiteral("below")
                                              : QString();
    t->owner = textOf(field(tpl, "nodeId"));
    t->styles = templateShapeStyles(field(tpl, "shapeStyles"));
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
    const bool exit = look->exit;
    const QString& pane = look->pane;
    const qint64 zIndex = look->zIndex;
    const QString& layer = look->layer;
    const QString& location = look->location;
    const ChartMarkerPlacement placement = resolveChartMarkerPlacementAtTimestamp(timeMs, location, state, fillPrice);
    QString label = look->text;
    if (label.isEmpty())
        label = buildDefaultOrderPlotText(intent, exit ? QStringLiteral("exit") : QStringLiteral("entry"), prevQty);
    const double f = look->f;
    const QString& extrema = look->extrema;
    QString owner = look->owner;
    if (owner.isEmpty())
        owner = textOf(field(intent, "sourceNodeId"));
    const QString nodeId = QStringLiteral("order_plot_") + owner + u'_' + textOf(field(intent, "intentId")) + QStringLiteral("_bar");
    const BlueprintNodeInstance node = syntheticOrderPlotNode(nodeId, pane, layer, zIndex);
    const QString layerId = QStringLiteral("orderPlots");
    const QString layerLabel = QStringLiteral("Order Plots");

    const std::vector<ChartShapeStyle>& styles = look->styles;
    bool drawnShape = false;
    for (const ChartShapeStyle& s : styles) {
        const QString shape = s.shape.trimmed();
        if (shape.isEmpty() || shape == u"text")
            continue;
        drawnShape = true;
        TextShapeItemOptions o;
        o.anchorOverride = chartAnchorForTimestamp(timeMs);
        o.yOffsetPx = 0;
        o.disableStackYOffset = true;
        o.borderColor = kWhite;
        o.borderWidth = 1;
        o.scaleWithBar = shape != u"arrow_right_sharp" && shape != u"arrow_left_sharp";
        o.barBodyHorizontalPlacement = exit ? QStringLiteral("right") : QStringLiteral("left");
        o.barBodyOutsideFraction = 2.0 / 3.0;
        appendChartTextShapeItem(s.color, layerId, layerLabel, node, timeMs, state, s.size, fillPrice, s.shape, QString(),
                                 s.textColor.value_or(kWhite), o);
    }
    if (label.trimmed().isEmpty())
        return;
    const QString textColor = !styles.empty() && styles.front().textColor ? *styles.front().textColor : kWhite;
    double a = toDouble(field(tpl, "textSize"), std::nan(""));
    if (std::isnan(a))
        a = std::max(10.0, styles.empty() ? 12.0 : styles.front().size);
    a = std::max(10.0, a);
    const double b = estimateChartShapeHalfExtentPx(QStringLiteral("straight_sharp"), a);
    const double c = std::max(4.0, a / 2);
    const JsonObject anchor = chartAnchorForTimestamp(placement.timeMs);
    const double g = drawnShape ? f * (b + 15 + 5 + c) : f * 12;
    const double shift = drawnShape ? resolveTextShapeStackGroupDelta(anchor, extrema, f, {{b, f * 15}, {c, g}}, nodeId,
                                                                      pane, placement.price, state)
                                    : 0;
    if (drawnShape) {
        TextShapeItemOptions o;
        o.anchorOverride = anchor;
        o.yOffsetPx = f * 15 + shift;
        o.disableStackYOffset = true;
        o.borderColor = kWhite;
        o.borderWidth = 1;
        if (extrema.isEmpty())
            o.barBodyPlacement = QStringLiteral("above");
        o.barExtremaPlacement = extrema;
        o.barBodyOutsideFraction = 1;
        o.rotationRadians = exit ? 0 : std::numbers::pi;
        appendChartTextShapeItem(styles.front().color, layerId, layerLabel, node, timeMs, state, a, placement.price,
                                 QStringLiteral("straight_sharp"), QString(), kWhite, o);
    }
    TextShapeItemOptions o;
    o.anchorOverride = anchor;
    o.yOffsetPx = g + shift;
    o.disableStackYOffset = drawnShape;
    if (extrema.isEmpty())
        o.barBodyPlacement = QStringLiteral("above");
    o.barExtremaPlacement = extrema;
    appendChartTextShapeItem(textColor, layerId, layerLabel, node, timeMs, state, a, placement.price,
                             QStringLiteral("text"), label, textColor, o);
}

} // namespace morvi::chart_outputs
