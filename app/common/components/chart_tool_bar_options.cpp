/*
 * Holds the data and rules behind the chart tool bar: the drawing tools and their groups, the
 * interval options and the chart styles with their icons and labels. Tools are joined by id: a
 * group lists ids, the table says how to create each one, and the switch functions carry the
 * choice into a ChartToolsBarContext. That context is the shared state, made of optional pointers
 * that are each tested before use, so a bar can work with some of them absent. Interval options
 * come from the platform catalogue, filtered by the active data source.
 */
#include "common/components/chart_tool_bar_options.h"

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "core/qix_chart_controller.h"
#include "drawing/drawing_controller.h"
#include "global/service_registry.h"

namespace morvi {

// Scans the entries in order and returns the first match, or null for an unknown id. The pointer
// refers to the entry inside the table, so it must not be kept past that entry's removal.
const ChartDrawingToolMeta* ChartDrawingToolTable::find(const QString& id) const
{
    for (const auto& [key, meta] : m_entries)
        if (key == id)
            return &meta;
    return nullptr;
}

// The ids come out in the order the table stores its entries.
QStringList ChartDrawingToolTable::ids() const
{
    QStringList out;
    for (const auto& e : m_entries)
        out << e.first;
    return out;
}

void ChartDrawingToolTable::remove(const QString& id)
{
    // Drops every entry with this id; an unknown id changes nothing.
    std::erase_if(m_entries, [&](const auto& e) { return e.first == id; });
}

namespace ChartToolsBarRules {

namespace {

// Describes a tool by a text key, which is stored untranslated, an icon path and a factory. The
// factory makes a new Tool on each call, so two drawings never share one object, and it ignores
// the drawing controller it is given.
template <class Tool>
ChartDrawingToolMeta meta(const char* labelKey, const char* icon)
{
    return {QString::fromLatin1(labelKey), QStringLiteral("assets/svg/") + QString::fromLatin1(icon) + QStringLiteral(".svg"),
            [](qix::DrawingController*) -> qix::ToolPtr { return std::make_shared<Tool>(); }};
}

} // namespace

// Returns a fresh table on each call, so a caller can remove tools from its own copy without
// affecting others.
ChartDrawingToolTable buildDrawingToolMetas()
{
    using namespace qix;
    ChartDrawingToolTable t;
    t.add("Trend Line", meta<LineTool>("drawing_trend_line", "trend_line"));
    t.add("Ray Line", meta<RayLineTool>("drawing_ray_line", "ray"));
    t.add("Horizontal Line", meta<HorizontalLineTool>("drawing_horizontal_line", "horizontal_line"));
    t.add("Horizontal Ray", meta<HorizontalRayTool>("drawing_horizontal_ray", "horizontal_ray"));
    t.add("Vertical Line", meta<VerticalLineTool>("drawing_vertical_line", "vertical_line"));
    t.add("Cross Line", meta<CrossLineTool>("drawing_cross_line", "cross_line"));
    t.add("Trend Angle", meta<TrendAngleTool>("drawing_trend_angle", "trend_angle"));
    t.add("Fib Retracement", meta<FibRetracementTool>("drawing_fib_retracement", "fib_retacement"));
    t.add("Fib Channel", meta<FibChannelTool>("drawing_fib_channel", "fib_channel"));
    t.add("Trend-Based Fib", meta<TrendBasedFibExtensionTool>("drawing_trend_based_fib", "trend_based_fib_extension"));
    t.add("Fib Time Zone", meta<FibTimeZoneTool>("drawing_fib_time_zone", "fib_time_zone"));
    t.add("Extended Line", meta<ExtendedLineTool>("drawing_extended_line", "extended_line"));
    t.add("Parallel Channel", meta<ParallelChannelTool>("drawing_parallel_channel", "parallel_channel"));
    t.add("Pitchfork", meta<PitchforkTool>("drawing_pitchfork", "pitchfork"));
    t.add("Brush", meta<BrushTool>("drawing_brush", "brush"));
    t.add("Highlighter", meta<HighlighterTool>("drawing_highlighter", "highlighter"));
    t.add("Arrow Marker", meta<ArrowMarkerTool>("drawing_arrow_marker", "arrow_marker"));
    t.add("Arrow Mark Up", meta<ArrowMarkUpTool>("drawing_arrow_mark_up", "arrow_mark_up"));
    t.add("Arrow Mark Down", meta<ArrowMarkDownTool>("drawing_arrow_mark_down", "arrow_mark_down"));
    t.add("Rectangle", meta<RectangleTool>("drawing_rectangle", "rectangle"));
    t.add("Triangle", meta<TriangleTool>("drawing_triangle", "triangle"));
    t.add("Circle", meta<CircleTool>("drawing_circle", "circle"));
    // toggleMeasure looks this id up in the table it is given; without the entry its switch-on
    // would do nothing.
    t.add(kMeasureToolId, meta<MeasureTool>("drawing_measure", "measure"));
    t.add("Text", meta<TextTool>("drawing_text", "text"));
    t.add("Price Note", meta<PriceNoteTool>("drawing_price_note", "price_note"));
    t.add("Note", meta<NoteTool>("drawing_note", "note"));
    t.add("Regression Trend", meta<RegressionTrendTool>("drawing_regression_trend", "regression_trend"));
    t.add(kRemoveObjectsToolId, meta<RemoveObjectsTool>("drawing_remove_objects", "remove"));
    return t;
}

const std::vector<ChartDrawingToolGroup>& drawingToolGroups()
{
    // These strings must match the ids in buildDrawingToolMetas exactly. A misspelled one is not
    // reported: groupToolsInTable just leaves the tool out.
    static const std::vector<ChartDrawingToolGroup> groups = {
        {"line",
         {"Trend Line", "Ray Line", "Horizontal Line", "Horizontal Ray", "Vertical Line", "Cross Line", "Extended Line",
          "Trend Angle", "Parallel Channel", "Regression Trend", "Pitchfork"}},
        {"fib", {"Fib Retracement", "Trend-Based Fib", "Fib Channel", "Fib Time Zone"}},
        {"shape",
         {"Brush", "Highlighter", "Arrow Marker", "Arrow Mark Up", "Arrow Mark Down", "Rectangle", "Circle",
          "Triangle"}},
        {"text", {"Text", "Note", "Price Note"}},
    };
    return groups;
}

// Keeps the group's order, not the table's. A group whose tools were all removed from the table
// gives an empty list.
QStringList groupToolsInTable(const ChartDrawingToolGroup& group, const ChartDrawingToolTable& table)
{
    QStringList out;
    for (const QString& id : group.tools)
        if (table.contains(id))
            out << id;
    return out;
}

// Chooses the tool a group button stands for: the active one if it belongs to the group, else the
// remembered one, else the first. For Text, Note and Price Note, with Brush active and Note
// remembered, the answer is Note; with nothing remembered it is Text.
QString shownGroupTool(const QStringList& tools, const QString& activeToolId, const QString& rememberedToolId)
{
    if (tools.isEmpty())
        return {};
    if (!activeToolId.isEmpty() && tools.contains(activeToolId))
        return activeToolId;
    if (!rememberedToolId.isEmpty() && tools.contains(rememberedToolId))
        return rememberedToolId;
    return tools.first();
}

QString activeToolIdOf(const std::optional<ChartToolsBarContext>& context)
{
    // A missing context, a missing value and no active tool all read as an empty id, so callers
    // have one case to handle.
    return context && context->activeToolId ? context->activeToolId->value() : QString();
}

QString rememberedToolOf(const std::optional<ChartToolsBarContext>& context, const QString& groupId)
{
    // A group with no entry in the map also yields an empty string, which shownGroupTool treats as
    // nothing remembered.
    return context && context->lastToolByGroup ? context->lastToolByGroup->value().value(groupId) : QString();
}

void switchToolOn(const ChartToolsBarContext& context, const ChartDrawingToolTable& table, const QString& toolId,
                  const std::optional<QString>& groupId)
{
    const ChartDrawingToolMeta* entry = table.find(toolId);
    // An unknown id leaves before anything is changed, so the tool that was active stays active.
    if (!entry)
        return;
    if (context.chartController)
        context.chartController->setTool(entry->createTool(context.drawingController));
    // Callers pass no group for a tool outside the groups, as toggleMeasure does, and then no
    // group's remembered tool is replaced.
    if (groupId && context.lastToolByGroup)
        context.lastToolByGroup->update([&](QMap<QString, QString>& map) { map.insert(*groupId, toolId); });
    // Set last, once the controller has its tool, so the id does not announce a tool that is still
    // to be installed.
    if (context.activeToolId)
        context.activeToolId->set(toolId);
}

// The remembered tools are left alone, so a group button keeps showing its last tool after the
// tool is switched off.
void switchToolOff(const ChartToolsBarContext& context)
{
    if (context.chartController)
        context.chartController->setTool(nullptr);
    if (context.activeToolId)
        context.activeToolId->set(QString());
}

void toggleMeasure(const ChartToolsBarContext& context, const ChartDrawingToolTable& table)
{
    // The decision rests on activeToolId alone; the controller is not asked. In a context without
    // that value each call therefore switches the tool on.
    if (activeToolIdOf(context) == kMeasureToolId)
        switchToolOff(context);
    else
        switchToolOn(context, table, kMeasureToolId, std::nullopt);
}

void clearDrawings(const ChartToolsBarContext& context)
{
    if (context.drawingController)
        context.drawingController->clear();
    // Runs even without a drawing controller, so clearing always ends with no tool selected.
    switchToolOff(context);
}

} // namespace ChartToolsBarRules

// Finds the catalogue record whose name equals activeName, case included, and collects its name
// and value pairs in catalogue order. Malformed records and items are skipped one by one instead
// of failing the whole list.
QList<ChartIntervalOption> resolveChartIntervalOptions(const std::vector<Json>& catalogue, const QString& activeName)
{
    QList<ChartIntervalOption> out;
    for (const Json& record : catalogue) {
        if (!record.is_object())
            continue;
        const auto& obj = record.as_object();
        const auto name = obj.find("name");
        if (name == obj.end() || !name->value().is_string()
            || QString::fromStdString(std::string(name->value().as_string())) != activeName)
            continue;
        const auto intervals = obj.find("interval");
        // The first record with the right name settles the result. If its interval list is missing
        // or not an array, the answer is empty, and a later record with the same name is not
        // tried.
        if (intervals == obj.end() || !intervals->value().is_array())
            return out;
        for (const Json& e : intervals->value().as_array()) {
            if (!e.is_object())
                continue;
            const auto& item = e.as_object();
            const auto n = item.find("name");
            const auto v = item.find("value");
            if (n == item.end() || v == item.end() || !n->value().is_string() || !v->value().is_string())
                continue;
            out.append({QString::fromStdString(std::string(n->value().as_string())),
                        QString::fromStdString(std::string(v->value().as_string()))});
        }
        return out;
    }
    return out;
}

QList<ChartIntervalOption> resolveChartIntervalOptions()
{
    auto* config = tryFind<ConfigService>();
    // Without a registered ConfigService the literal name is used, so the lookup still has a
    // source to match.
    const QString active = config ? config->defaultDataSource().value() : QStringLiteral("Binance");
    return resolveChartIntervalOptions(TradePlatform::entries(), active);
}

// The order here is the order of the style submenu and also the index order of the icon names in
// resolveChartStyleIcons.
QList<ChartStyle> offeredChartStyles()
{
    return {ChartStyle::bars,          ChartStyle::candles, ChartStyle::hollowCandles, ChartStyle::volumeCandles,
            ChartStyle::line,          ChartStyle::lineWithMarkers, ChartStyle::stepLine, ChartStyle::area,
            ChartStyle::hlcArea,       ChartStyle::baseline};
}

QMap<ChartStyle, QString> resolveChartStyleIcons()
{
    // Matched to offeredChartStyles by position: index 2 pairs hollowCandles with hollow_candles.
    // The loop runs over the styles, so adding a style there without a name here would read past
    // the end of this array.
    static const char* const icons[] = {"bars", "candle", "hollow_candles", "volume_candles", "line",
                                        "line_with_markers", "step_line", "area", "hlc_area", "base_line"};
    QMap<ChartStyle, QString> out;
    const QList<ChartStyle> styles = offeredChartStyles();
    for (qsizetype i = 0; i < styles.size(); ++i)
        out.insert(styles[i], QStringLiteral("assets/svg/") + QString::fromLatin1(icons[i]) + QStringLiteral(".svg"));
    return out;
}

QString resolveChartStyleLabelKey(ChartStyle style)
{
    switch (style) {
    case ChartStyle::bars:
        return QStringLiteral("chart_style_bars");
    case ChartStyle::candles:
        return QStringLiteral("chart_style_candles");
    case ChartStyle::volumeCandles:
        return QStringLiteral("chart_style_volume_candles");
    case ChartStyle::line:
        return QStringLiteral("chart_style_line");
    case ChartStyle::lineWithMarkers:
        return QStringLiteral("chart_style_line_with_markers");
    case ChartStyle::stepLine:
        return QStringLiteral("chart_style_step_line");
    case ChartStyle::area:
        return QStringLiteral("chart_style_area");
    case ChartStyle::hlcArea:
        return QStringLiteral("chart_style_hlc_area");
    case ChartStyle::baseline:
        return QStringLiteral("chart_style_baseline");
    // Hollow candles have no case of their own and get their key here, together with any value not
    // listed. A new style therefore shows the hollow candles label until it has a case.
    default:
        return QStringLiteral("chart_style_hollow_candles");
    }
}

QString resolveChartStyleLabel(ChartStyle style)
{
    // Looked up on each call and not cached here.
    return lookUpText(resolveChartStyleLabelKey(style));
}

} // namespace morvi
