#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "common/simple_charts/simple_chart_viewport.h"
#include "pages/market_intelligence/widgets/dashboard_components.h"
#include "pages/market_intelligence/widgets/market_insight_presenter.h"

class QLabel;

namespace morvi {

class MarketIntelligenceController;
struct MarketIntelligenceState;
struct MarketInsightSignalStatus;
class SimpleLineChart;
class SimpleCandlestickChart;
class SimpleBarChart;
class SimpleHorizontalBarChart;
class SimpleGaugeChart;
class IntelligenceAnimatedProgressBar;
class IconWidget;

// Which texts a panel's placeholder picks from, in the order loading, load failed, the module's message, no data.
struct PanelPlaceholderKeys
{
    const char* loading;
    const char* failed;  // nullptr: the panel has no load-failed text
    const char* noData;
};

// The placeholder text of a panel for the state and its module result (none without a snapshot).
InsightText panelPlaceholderText(const MarketIntelligenceState& state, const MarketInsightModuleResult* result,
                                 const PanelPlaceholderKeys& keys);
// Changes when anything a panel shows of the state and its module result changes (the language included).
std::size_t panelInputSignature(const MarketIntelligenceState& state, const MarketInsightModuleResult* result);
// The module of the state's snapshot, or none.
const MarketInsightModuleResult* snapshotModule(const MarketIntelligenceState& state, MarketInsightModule module);

// Calls refresh() once per turn of the event loop however many of the state's values changed. The hooks of one
// controller refresh together, in the order they were made, on one posted call.
class InsightRefreshHook final : public QObject
{
public:
    InsightRefreshHook(MarketIntelligenceController* controller, QWidget* owner, std::function<void()> refresh);
    void schedule();

private:
    class Batch;
    friend class Batch;
    std::function<void()> m_refresh;
    QPointer<Batch> m_batch;
    bool m_pending = false;
};

// The six summary cards of the sidebar's upper section.
class MarketOverviewSection final : public QWidget
{
public:
    struct Item
    {
        QString labelKey;
        QString value;
        QRgb accent = 0;
        QString icon;
    };

    MarketOverviewSection(MarketIntelligenceController* controller, int cardHeight = 62, QWidget* parent = nullptr);
    static QList<Item> buildItems(const MarketIntelligenceState& state);
    void refresh();
    QWidget* card(int index) const { return m_cards.value(index); }

protected:
    void changeEvent(QEvent* event) override;

private:
    class Card;
    QPointer<MarketIntelligenceController> m_controller;
    QList<QWidget*> m_cards;
    // A signature of what the cards were last made from.
    std::optional<std::size_t> m_shownInputs;
};

class MarketRegimePanel final : public IntelligenceSwitchPanel
{
public:
    explicit MarketRegimePanel(MarketIntelligenceController* controller, QWidget* parent = nullptr);
    void refresh() override;

    static QList<SimplePlotBand> buildBands(const std::vector<double>& regime);
    static QString formatTimestamp(double ms);
    static QStringList buildDateLabels(const std::vector<double>& timestamps);
    static QStringList buildPointDateLabels(const std::vector<double>& timestamps);

    SimpleLineChart* chart() const { return m_chart; }
    SimpleGaugeChart* gauge() const { return m_gauge; }
    QList<QWidget*> historyBars() const { return m_historyBars; }

private:
    QPointer<MarketIntelligenceController> m_controller;
    IntelligenceMetric* m_status = nullptr;
    InsightLabel* m_confidence = nullptr;
    SimpleGaugeChart* m_gauge = nullptr;
    IntelligenceMetric* m_duration = nullptr;
    InsightLabel* m_historyLabel = nullptr;
    QWidget* m_historyRow = nullptr;
    QList<QWidget*> m_historyBars;
    SimpleLineChart* m_chart = nullptr;
    QList<IntelligenceLegendItem*> m_legend;
    QStringList m_legendKeys;  // the text key of each legend item
    // The date labels of the last timestamps and zone, made again only when either changes.
    std::vector<double> m_labelTimestamps;
    QByteArray m_labelZone;
    QStringList m_xLabels;
    QStringList m_pointLabels;
};

class OrderFlowPanel final : public IntelligenceSwitchPanel
{
public:
    explicit OrderFlowPanel(MarketIntelligenceController* controller, QWidget* parent = nullptr);
    void refresh() override;
    IntelligenceAnimatedProgressBar* intensityBar() const { return m_intensityBar; }
    QList<SimpleLineChart*> charts() const { return m_charts; }

private:
    QPointer<MarketIntelligenceController> m_controller;
    IntelligenceMetric* m_cvd = nullptr;
    IntelligenceMetric* m_delta = nullptr;
    InsightLabel* m_intensityLabel = nullptr;
    InsightLabel* m_intensityValue = nullptr;
    IntelligenceAnimatedProgressBar* m_intensityBar = nullptr;
    QList<SimpleLineChart*> m_charts;
    IntelligenceLegendItem* m_priceLegend = nullptr;
};

class LiquidityAnalysisPanel final : public IntelligenceSwitchPanel
{
public:
    explicit LiquidityAnalysisPanel(MarketIntelligenceController* controller, QWidget* parent = nullptr);
    void refresh() override;

    static QList<SimpleCandle> buildCandles(const MarketInsightModuleResult& result);
    static QList<SimplePriceZone> buildZones(const MarketInsightModuleResult& result);
    static QList<SimpleChartMarker> buildMarkers(int bars, int candleCount, const QString& sweepType, double sweepPrice);

    SimpleCandlestickChart* chart() const { return m_chart; }

private:
    struct Inline
    {
        InsightLabel* label = nullptr;
        InsightLabel* value = nullptr;
    };
    Inline addInline(QLayout* column);

    QPointer<MarketIntelligenceController> m_controller;
    IntelligenceMetric* m_sweepType = nullptr;
    Inline m_sweepPrice;
    InsightLabel* m_strengthLabel = nullptr;
    InsightLabel* m_strengthValue = nullptr;
    IntelligenceAnimatedProgressBar* m_strengthBar = nullptr;
    Inline m_reclaim;
    Inline m_since;
    SimpleCandlestickChart* m_chart = nullptr;
};

class DerivativesDataPanel final : public IntelligenceSwitchPanel
{
public:
    explicit DerivativesDataPanel(MarketIntelligenceController* controller, QWidget* parent = nullptr);
    void refresh() override;
    static QRgb fundingColor(const QString& state);
    IntelligenceMetric* openInterestMetric() const { return m_oi; }
    IntelligenceMetric* fundingMetric() const { return m_funding; }
    SimpleBarChart* fundingChart() const { return m_fundingChart; }

private:
    QPointer<MarketIntelligenceController> m_controller;
    IntelligenceMetric* m_oi = nullptr;
    IntelligenceMetric* m_oiState = nullptr;
    IntelligenceMetric* m_funding = nullptr;
    InsightLabel* m_oiTitle = nullptr;
    InsightLabel* m_fundingTitle = nullptr;
    SimpleLineChart* m_oiChart = nullptr;
    InsightLabel* m_oiUnavailable = nullptr;
    SimpleBarChart* m_fundingChart = nullptr;
    InsightLabel* m_fundingUnavailable = nullptr;
};

class VolumeProfilePanel final : public IntelligenceSwitchPanel
{
public:
    explicit VolumeProfilePanel(MarketIntelligenceController* controller, QWidget* parent = nullptr);
    void refresh() override;
    static int maxIndex(const std::vector<double>& volumes);
    static std::vector<double> priceLabels(const std::vector<double>& prices);
    SimpleHorizontalBarChart* bars() const { return m_bars; }
    QList<InsightLabel*> priceLabelViews() const { return m_prices; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<MarketIntelligenceController> m_controller;
    QWidget* m_profileBox = nullptr;
    QList<IntelligenceMetric*> m_metrics;
    SimpleHorizontalBarChart* m_bars = nullptr;
    QList<InsightLabel*> m_prices;
};

// One card per tracked signal type in the sidebar's lower section.
class SignalCenterPanel final : public QWidget
{
public:
    explicit SignalCenterPanel(MarketIntelligenceController* controller, QWidget* parent = nullptr);
    void refresh();
    static QString stateLabel(const MarketInsightSignalStatus& row);
    static QString tooltipMessage(const MarketInsightSignalStatus& row);
    static QRgb accentColor(const MarketInsightSignalStatus& row);
    QList<QWidget*> cards() const { return m_cards; }
    IntelligenceModulePlaceholder* placeholder() const { return m_placeholder; }

protected:
    void changeEvent(QEvent* event) override;

private:
    class Card;
    QPointer<MarketIntelligenceController> m_controller;
    IntelligenceModulePlaceholder* m_placeholder = nullptr;
    QWidget* m_list = nullptr;
    QList<QWidget*> m_cards;
};

} // namespace morvi
