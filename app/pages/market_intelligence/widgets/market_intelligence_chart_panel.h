#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "core/kline_entity.h"
#include "pages/market_intelligence/widgets/dashboard_components.h"
#include "pages/window/blueprint_trade_mount/blueprint_mount_badge.h"

class QStackedLayout;

namespace qix {
class QixChartController;
class QixChartWidget;
class DrawingController;
} // namespace qix

namespace morvi {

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

private:
    void syncChartController();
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
};

} // namespace morvi
