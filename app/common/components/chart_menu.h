#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/components/chart_indicator_options.h"
#include "common/widgets/context_menu_host.h"
#include "core/qix_chart_controller.h"
#include "core/qix_chart_style.h"
#include "core/qix_trade_line.h"
#include "global/rx.h"

namespace morvi {

class ChartWindowModel;

// What the standalone chart menu is built from: the chart's values at the time of the click.
struct StandaloneChartMenuArgs
{
    qix::QixChartController* chartController = nullptr;
    qix::ChartStyle klineStyle = qix::ChartStyle::candles;
    QPointer<QWidget> context;
    const Rx<double>* livePrice = nullptr;
    QPoint globalPosition;
    ChartIndicatorList* indicators = nullptr;
    QString interval;
    QPointer<ContextMenuHost> host;
    QString mode;
    QString prefix;
    QString suffix;
    QString symbol;
    QString marketType;
    bool showGrid = true;
    bool showTradeLines = true;
    qix::QixChartStyle chartStyle;
    // The home board's menu has its divider after Refresh, the standalone one before it.
    bool dividerAfterRefresh = false;
};

// The callbacks of the standalone chart menu; an empty one does nothing.
struct StandaloneChartMenuActions
{
    std::function<void(qix::ChartStyle)> onChartStyleChanged;
    std::function<void(const qix::QixCrosshairActionDetails&)> onPriceAction;
    std::function<void(const QString&)> onSelectInterval;
    std::function<void()> onMountBlueprint;
    std::function<void()> onMoveToLatest;
    std::function<void()> onOpenDepth;
    std::function<void()> onRefresh;
    std::function<void()> onSaveImage;
    std::function<void()> onToggleGrid;
    std::function<void()> onToggleQuickTrade;
    std::function<void()> onToggleTradeLines;
    std::function<void()> onZoomIn;
    std::function<void()> onZoomOut;
    // Order entry, the insights window and the indicators window of the chart.
    std::function<void(double price)> onNewOrder;
    std::function<void()> onOpenInsights;
    std::function<void()> onOpenIndicators;
    std::function<void()> onOpenSettings;
    std::function<bool(const QString&)> isIntervalOpen;
    std::function<void(const QString&)> onOpenIntervalInNewWindow;
};

// The right-click menu of a chart: its rows, the prices under the pointer and the image export.
// What the home board answers for its charts' menus.
struct HomeChartMenuCallbacks
{
    std::function<bool(ChartWindowModel* model, const QString& interval)> isIntervalOpen;
    std::function<void(ChartWindowModel* model, const QString& interval)> selectInterval;
    std::function<void(ChartWindowModel* model, const QString& interval)> openIntervalInNewChart;
    std::function<void(ChartWindowModel* model)> refresh;
    std::function<void(const qix::QixCrosshairActionDetails&)> priceAction;
    std::function<void()> mountBlueprint;
    // Order entry, depth and insights of the chart; the indicators window of its list.
    std::function<void(ChartWindowModel* model, double price)> newOrder;
    std::function<void(ChartWindowModel* model)> openDepth;
    std::function<void(ChartWindowModel* model)> openInsights;
    std::function<void(ChartWindowModel* model)> openIndicators;
    std::function<void()> openSettings;
};

class ChartContextMenuService
{
public:
    ChartContextMenuService() = delete;

    // The menu of a home-board chart: the same rows, run on the chart's model.
    static void showForChart(QPoint globalPosition, QPointer<ContextMenuHost> host, ChartWindowModel* model,
                             const HomeChartMenuCallbacks& callbacks);
    static QList<ContextMenuItem> buildHomeRows(ChartWindowModel* model, QPoint globalPosition,
                                                const HomeChartMenuCallbacks& callbacks);
    static QCoro::Task<void> saveChartAsImage(ChartWindowModel* model);

    // The rows, top to bottom, for the standalone chart window.
    static QList<ContextMenuItem> buildStandaloneRows(const StandaloneChartMenuArgs& args,
                                                      const StandaloneChartMenuActions& actions);
    // Shows them at the pointer; nothing without a host.
    static void showForStandaloneChart(const StandaloneChartMenuArgs& args, const StandaloneChartMenuActions& actions);

    // The stored right-click details when they are for this position (within 4 px) and priced,
    // else the fallback price at the style's precision.
    static qix::QixCrosshairActionDetails resolveActionDetailsForController(
        const qix::QixChartController& controller, const qix::QixChartStyle& style, qix::QixCrosshairActionType action,
        double fallbackPrice, std::optional<QPointF> globalPosition = std::nullopt);
    static int priceDecimals(double price);
    // en_US grouping with exactly `decimals` fraction digits.
    static QString groupedDecimal(double value, int decimals);
    // "Limit Buy 12,345.60": the translated word, a space and the price text.
    static QString priceRowLabel(qix::QixCrosshairActionType action, const qix::QixCrosshairActionDetails& details);

    // The interval options every exchange offers: "name" shown, "value" the interval.
    static QList<QVariantMap> intervalOptions();
    static QString chartStyleLabel(qix::ChartStyle style);
    static QString chartStyleIcon(qix::ChartStyle style);
    static QString chartShortcutLabel(const QString& commandId);

    static QCoro::Task<void> saveChartAsImageByContext(QColor background, QPointer<QWidget> chart, QString name);
};

} // namespace morvi
