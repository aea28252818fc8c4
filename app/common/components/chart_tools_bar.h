#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "common/components/chart_tool_bar_options.h"
#include "common/models/app_chart_settings.h"
#include "common/widgets/app_dropdown.h"
#include "global/rx.h"

class QScrollArea;
class QHBoxLayout;

namespace morvi {

class AppDropdown;
class ButtonWidget;
class ChartWindowModel;

// What the tool bars reach outside the chart; the UI installs them. Unset: the control does nothing.
struct ChartToolsBarHooks
{
    // Opens the indicators window for a chart's list; toggle is the owner's toggle, or empty when the
    // window toggles the list itself.
    std::function<void(QWidget* context, RxList<qix::IndicatorRendererPtr>* indicators,
                       std::function<void(const ChartIndicatorOption&)> toggle)>
        showIndicatorsWindow;
};

// The one-row tool bar above a chart. It owns no chart: every build asks `resolveContext` for the chart
// to act on and rebuilds when the pointer mode, the context's observables or the given signals change.
class ChartToolsBarCore : public QWidget
{
    Q_OBJECT
public:
    ChartToolsBarCore(Rx<ChartPointerMode>& pointerMode, ChartToolsBarContextResolver resolveContext,
                      bool selectIntervalOnPointerDown, std::vector<RxNotifier*> rebuildSignals = {},
                      QWidget* parent = nullptr);
    ~ChartToolsBarCore() override;

    static void setHooks(ChartToolsBarHooks hooks);
    static const ChartToolsBarHooks& hooks();

    Rx<ChartPointerMode>& pointerMode() const { return m_pointerMode; }
    bool selectIntervalOnPointerDown() const { return m_selectIntervalOnPointerDown; }
    // Rebuilds now (a change rebuilds on the next turn of the event loop).
    void rebuild();
    int buildCount() const { return m_buildCount; }
    QWidget* content() const { return m_content; }

    // Shared by both bars.
    QWidget* buildChartStyleAction();
    QWidget* buildIndicatorsAction();

    static QString commandTooltip(const QString& labelKey, const QString& commandId, bool anyScope = false);

protected:
    // The bar's controls for one build.
    virtual QWidget* buildContent();
    virtual void installContent(QWidget* content);
    void scheduleRebuild();
    const ChartDrawingToolTable& table() const { return m_table; }
    std::optional<ChartToolsBarContext> resolveContext() const { return m_resolveContext ? m_resolveContext() : std::nullopt; }
    // Rebuild on a change of the notifier (for this build only).
    void watch(RxNotifier* notifier);
    // The chart's context for this build, rebuilding when its tool state or anything it names changes.
    std::optional<ChartToolsBarContext> resolveWatchedContext();

    QScrollArea* m_scroll = nullptr;

private:
    QWidget* buildToolGroup(const ChartDrawingToolGroup& group);
    QWidget* buildIntervalAction();
    QWidget* buildAutoTradingAction();

    Rx<ChartPointerMode>& m_pointerMode;
    ChartToolsBarContextResolver m_resolveContext;
    bool m_selectIntervalOnPointerDown = false;
    std::vector<RxNotifier*> m_rebuildSignals;
    ChartDrawingToolTable m_table;
    QPointer<QWidget> m_content;
    QList<QMetaObject::Connection> m_buildWatches;
    bool m_rebuildPending = false;
    int m_buildCount = 0;
};

// Building blocks of the bars.
namespace ChartToolsBarWidgets {

// A square house button with a centred SVG icon; active: orange fill at 20 % and an orange border.
ButtonWidget* iconButton(const QString& asset, qreal iconSize, qreal boxSize, bool active, const QString& tooltip,
                         std::function<void()> onTap, std::optional<QColor> iconColor = std::nullopt,
                         bool shadow = false);
// A dropdown row: an icon, a gap and a label (a text key).
QWidget* iconLabelRow(const QString& asset, qreal iconSize, qreal gap, const QString& label,
                      std::optional<QColor> labelColor = std::nullopt, std::optional<QColor> iconColor = std::nullopt);
// The strip that opens a tool group's menu.
AppDropdown* moreButton(QList<AppDropdownItem> items, qreal menuWidth, std::function<void(const QVariant&)> onSelected,
                        QSizeF size, bool caretRight);

} // namespace ChartToolsBarWidgets

// The home board's tool bar: acts on the board's active chart.
class ChartToolsBar final : public QWidget
{
    Q_OBJECT
public:
    struct Links
    {
        // The board's active chart, or nullptr.
        std::function<ChartWindowModel*()> resolveActiveWindow;
        std::function<void(ChartWindowModel*)> onRefreshChart;
        std::function<void(ChartWindowModel* model, const QString& interval)> onChartIntervalChanged;
        std::function<void(ChartWindowModel* model, const QString& interval)> onOpenChartAtInterval;
        std::function<bool(ChartWindowModel* model, const QString& interval)> isChartIntervalOpen;
        std::function<void()> onArrangeGrid;
        std::function<void()> onArrangeColumns;
        // Toggles one indicator on a chart (empty: the list is toggled directly).
        std::function<void(ChartWindowModel*, const ChartIndicatorOption&)> toggleChartIndicator;
        // The board's active chart key and chart list: a change rebuilds the bar.
        std::vector<RxNotifier*> boardSignals;
    };

    ChartToolsBar(Rx<ChartPointerMode>& pointerMode, Links links, QWidget* parent = nullptr);

    ChartToolsBarCore* core() const { return m_core; }
    // The context of the given chart as the home bar builds it.
    static std::optional<ChartToolsBarContext> resolveHomeContext(ChartWindowModel* model, const Links& links);

private:
    Links m_links;
    ChartToolsBarCore* m_core = nullptr;
};

} // namespace morvi
