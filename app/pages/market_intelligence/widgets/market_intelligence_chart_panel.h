#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "common/components/chart_indicator_options.h"
#include "common/models/app_chart_settings.h"
#include "core/kline_entity.h"
#include "core/qix_trade_line.h"
#include "global/rx.h"
#include "pages/market_intelligence/widgets/dashboard_components.h"
#include "pages/window/blueprint_trade_mount/blueprint_mount_badge.h"
#include "widget/qix_chart_widget.h"

class QStackedLayout;

namespace qix {
class QixChartController;
class QixChartWidget;
class DrawingController;
} // namespace qix

namespace morvi {

class ChartWindowModel;
class ContextMenuHost;
class InsightRefreshHook;
class MarketIntelligenceController;
class MarketIntelligenceHeader;
struct MarketInsightModuleResult;

// What the chart panel trades for the selected symbol: a market-list row with prefix and suffix.
struct MarketIntelligenceTradingContext
{
    QString symbol;
    QString marketType;  // "Futures" or "Spot"
    QString prefix;
    QString suffix;
    std::optional<QString> contractMode;
};

// The selected symbol as a full trading chart over the liquidity result's candles.
class MarketIntelligenceChartPanel final : public QWidget
{
    Q_OBJECT
public:
    MarketIntelligenceChartPanel(MarketIntelligenceController* controller, bool isFullscreen,
                                 std::function<void()> onToggleFullscreen, QWidget* parent = nullptr);
    ~MarketIntelligenceChartPanel() override;

    static qix::KLineList buildCandles(const MarketInsightModuleResult* liquidity);
    // The placeholder text when there are no candles.
    QString placeholderMessage() const;
    std::optional<MarketIntelligenceTradingContext> tradingContext() const;

    MarketIntelligenceHeader* header() const { return m_header; }
    qix::QixChartWidget* chart() const { return m_chart; }
    // The mounted blueprint's badge over the chart; none without a trading context.
    ChartMountedBlueprintBadge* mountBadge() const;
    qix::QixChartController* chartController() const { return m_chartController; }
    IntelligenceModulePlaceholder* placeholder() const { return m_placeholder; }
    bool isChartShown() const;
    void refresh();

    QWidget* toolsBar() const { return m_toolsBar; }
    ContextMenuHost* contextMenuHost() const { return m_menuHost; }
    // The chart's menu at a screen position; false (no menu) without a trading context.
    bool showContextMenu(QPoint globalPosition);
    void handleCrosshairAction(const qix::QixCrosshairActionDetails& details);
    // The chart model behind the account's lines, price alerts and quick trade; none without a trading context
    // or without the trading services.
    const std::shared_ptr<ChartWindowModel>& tradingModel() const { return m_tradingModel; }
    // Symbol, market type, contract mode and timeframe of the trading model, joined by ":".
    const QString& tradingModelKey() const { return m_tradingModelKey; }
    // One-click market order at the effective quick price (the chart's Buy and Sell).
    void quickTrade(bool buy);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void syncChartController();
    void syncChartBackdrop();
    QWidget* buildToolsBar();
    // Order entry for the trading context: side, type and a limit price when given.
    void openOrderWindowWith(std::optional<QString> side, std::optional<QString> type, double price,
                             std::optional<qix::QixCrosshairActionDetails> limit = std::nullopt);
    void openDepth();
    void syncTradingModel(const qix::KLineList& candles, const std::optional<MarketIntelligenceTradingContext>& context);
    void releaseTradingModel();
    double effectiveQuickPrice(bool buy) const;
    // The context's symbol and market at the selected timeframe; empty without a context.
    MountChartTarget mountTarget() const;
    void openOrderWindow();

    QPointer<MarketIntelligenceController> m_controller;
    IntelligencePanel* m_frame = nullptr;
    MarketIntelligenceHeader* m_header = nullptr;
    QStackedLayout* m_stack = nullptr;
    IntelligenceModulePlaceholder* m_placeholder = nullptr;
    QWidget* m_chartHost = nullptr;
    qix::QixChartWidget* m_chart = nullptr;
    qix::QixChartController* m_chartController = nullptr;
    qix::DrawingController* m_drawing = nullptr;
    std::optional<QString> m_chartIdentity;
    // Lives in the chart while there is a trading context.
    QPointer<QWidget> m_mountOverlay;
    QPointer<ChartMountedBlueprintBadge> m_mountBadge;
    double m_lastPrice = 0;
    Rx<double> m_lastPriceRx{0};
    // The chart's own settings: from the chart settings at first, panel-local afterwards.
    Rx<ChartPointerMode> m_pointerMode{ChartPointerMode::crosshair};
    Rx<ChartStyle> m_chartStyle{ChartStyle::candles};
    bool m_showGrid = true;
    bool m_showTradeLines = false;
    bool m_quickTradeVisible = false;
    double m_quickTradeAmount = 0.15;
    Rx<QString> m_activeToolId;
    Rx<QMap<QString, QString>> m_lastToolByGroup;
    ChartIndicatorList m_indicators;
    QWidget* m_toolsBar = nullptr;
    ContextMenuHost* m_menuHost = nullptr;
    InsightRefreshHook* m_refreshHook = nullptr;
    std::shared_ptr<ChartWindowModel> m_tradingModel;
    QString m_tradingModelKey;
    std::optional<std::size_t> m_candleSignature;
    // What the chart was last given, and for which trading model.
    std::optional<qix::QixChartWidgetParams> m_passedParams;
    std::weak_ptr<ChartWindowModel> m_passedModel;
    QList<QMetaObject::Connection> m_tradingModelLinks;
};

} // namespace morvi
