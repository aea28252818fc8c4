#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "common/models/app_chart_settings.h"
#include "core/indicator_renderer.h"
#include "drawing/drawing_tools.h"
#include "global/json.h"
#include "global/rx.h"

namespace qix {
class DrawingController;
class QixChartController;
} // namespace qix

namespace morvi {

struct ChartIndicatorOption;

// What a chart tool bar reads and changes of one chart. Made anew on every build of a bar, so it holds
// references only. The first ten members are always given; an empty optional callback means the owner
// does not offer that control.
struct ChartToolsBarContext
{
    Rx<QString>* activeToolId = nullptr;
    Rx<QMap<QString, QString>>* lastToolByGroup = nullptr;
    qix::QixChartController* chartController = nullptr;
    qix::DrawingController* drawingController = nullptr;
    RxList<qix::IndicatorRendererPtr>* indicators = nullptr;
    std::function<ChartStyle()> getChartStyle;
    std::function<void(ChartStyle)> onChartStyleChanged;
    std::function<void()> onRefresh;
    std::function<void()> onNewOrder;
    std::function<void()> onMoveToLatest;

    std::function<std::optional<QString>()> getInterval;
    std::function<void(const QString&)> onIntervalChanged;
    std::function<void(const QString&)> onOpenIntervalWindow;
    std::function<std::optional<bool>(const QString&)> isIntervalOpen;
    std::function<void()> onArrangeGrid;
    std::function<void()> onArrangeColumns;
    // Empty: the indicators window toggles the list itself.
    std::function<void(const ChartIndicatorOption&)> onToggleIndicator;

    // Observables the owner's functions read (kline style, interval): a change rebuilds the bar.
    std::vector<RxNotifier*> watched;
};

using ChartToolsBarContextResolver = std::function<std::optional<ChartToolsBarContext>()>;

// One entry of the drawing tool table.
struct ChartDrawingToolMeta
{
    QString labelKey;
    QString iconAsset;
    // A new tool object on every call.
    std::function<qix::ToolPtr(qix::DrawingController*)> createTool;
};

// Tool id -> meta, in table order.
class ChartDrawingToolTable
{
public:
    void add(QString id, ChartDrawingToolMeta meta) { m_entries.emplace_back(std::move(id), std::move(meta)); }
    const ChartDrawingToolMeta* find(const QString& id) const;
    bool contains(const QString& id) const { return find(id) != nullptr; }
    std::size_t size() const { return m_entries.size(); }
    QStringList ids() const;
    void remove(const QString& id);

private:
    std::vector<std::pair<QString, ChartDrawingToolMeta>> m_entries;
};

struct ChartDrawingToolGroup
{
    QString id;
    QStringList tools;  // menu order; the first is the default
};

// Ids of the tools outside the groups.
inline const QString kMeasureToolId = QStringLiteral("Measure");
inline const QString kRemoveObjectsToolId = QStringLiteral("Remove Objects");

struct ChartIntervalOption
{
    QString name;
    QString value;
    bool operator==(const ChartIntervalOption&) const = default;
};

class ChartToolsBarCore;

namespace ChartToolsBarRules {

// The 28 drawing tools, with new factories.
ChartDrawingToolTable buildDrawingToolMetas();
// "line", "fib", "shape", "text".
const std::vector<ChartDrawingToolGroup>& drawingToolGroups();
// The group's tools that the table holds, in group order.
QStringList groupToolsInTable(const ChartDrawingToolGroup& group, const ChartDrawingToolTable& table);
// The active tool when the group holds it, else the remembered one when held, else the first.
QString shownGroupTool(const QStringList& tools, const QString& activeToolId, const QString& rememberedToolId);
QString activeToolIdOf(const std::optional<ChartToolsBarContext>& context);
QString rememberedToolOf(const std::optional<ChartToolsBarContext>& context, const QString& groupId);

// Sets a new tool of the id on the chart; a group tool is remembered for its group (observers told even
// when unchanged). Nothing for an id the table does not hold.
void switchToolOn(const ChartToolsBarContext& context, const ChartDrawingToolTable& table, const QString& toolId,
                  const std::optional<QString>& groupId);
void switchToolOff(const ChartToolsBarContext& context);
// The measure button: on, or off when it is the active tool; never touches the remembered tools.
void toggleMeasure(const ChartToolsBarContext& context, const ChartDrawingToolTable& table);
// The clear button: every drawing removed, then no tool.
void clearDrawings(const ChartToolsBarContext& context);

} // namespace ChartToolsBarRules

// The active exchange's interval entries, in catalogue order.
QList<ChartIntervalOption> resolveChartIntervalOptions();
QList<ChartIntervalOption> resolveChartIntervalOptions(const std::vector<Json>& catalogue, const QString& activeName);
// Icon paths of the ten offered kline styles.
QMap<ChartStyle, QString> resolveChartStyleIcons();
// Translated label; styles without an entry of their own take the hollow-candles label.
QString resolveChartStyleLabel(ChartStyle style);
QString resolveChartStyleLabelKey(ChartStyle style);
// The ten styles the bars offer, in index order.
QList<ChartStyle> offeredChartStyles();
inline const QString kDefaultChartStyleIcon = QStringLiteral("assets/svg/candle.svg");

} // namespace morvi
