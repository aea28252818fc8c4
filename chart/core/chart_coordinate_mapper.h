#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include "core/indicator_renderer.h"
#include "core/kline_entity.h"
#include "core/qix_bounds.h"
#include "core/qix_chart_style.h"
#include "core/qix_chart_controller.h"
#include "visuals/qix_visual_controller.h"

namespace qix {

class QixChartController;
class QixVisualController;

struct QixVisibleRange
{
    qint64 start = 0;
    qint64 end = 0; // exclusive
    bool operator==(const QixVisibleRange&) const = default;
};

struct QixCrosshairTarget
{
    int index = -1;
    QPointF position;
    bool snapped = false;
};

// Pane layout shared by the mapper and the painter.
struct QixPaneLayout
{
    double chartHeight = 0; // chart area without the time band
    QRectF mainRect;
    QList<QRectF> slotRects; // each pane's whole slot (header and body)
    QList<QRectF> paneHeaderRects;
    QList<QRectF> paneRects;
    QList<int> paneInstance; // index into the pane indicators, or -1 for a pane of the visual scene only
    std::optional<int> maximizedPane;
    double chartRectBottom = 0;

    static QixPaneLayout compute(double width, double height, bool showTimeAxis,
        const QList<IndicatorInstance>& paneIndicators, int scenePaneCount);
};

// Geometry of one chart: layout rectangles, visible bars, price bounds and data <-> pixel conversion.
class ChartCoordinateMapper
{
public:
    ChartCoordinateMapper(QSizeF size, QixChartController* controller, KLineList candles,
        QList<IndicatorInstance> indicatorInstances, QList<std::shared_ptr<IndicatorRenderer>> indicatorRenderers,
        std::optional<QixBounds> priceBoundsOverride, QixChartStylePtr style, QixVisualController* visualController);

    // Hands the mapper the chart's current candles after a data refresh without a new layout.
    void updateCandles(KLineList candles);

    const KLineList& candles() const { return m_candles; }
    QixChartController* controller() const { return m_controller; }
    QixVisualController* visualController() const { return m_visual; }
    const QixChartStyle& style() const { return *m_style; }
    const QList<IndicatorInstance>& indicatorInstances() const { return m_instances; }
    const QList<IndicatorInstance>& paneIndicators() const { return m_paneInstances; }
    const QixPaneLayout& layout() const { return m_layout; }

    double chartContentWidth() const { return m_contentWidth; }
    double chartContentHeight() const { return m_contentHeight; }
    double mainRectTop() const { return 0; }
    double mainRectHeight() const { return m_layout.mainRect.height(); }
    QRectF mainRect() const { return m_layout.mainRect; }
    double volRectHeight() const { return 0; }
    QRectF volRect() const { return QRectF(0, m_layout.mainRect.bottom(), m_contentWidth, 0); }
    const QList<QRectF>& paneHeaderRects() const { return m_layout.paneHeaderRects; }
    const QList<QRectF>& paneRects() const { return m_layout.paneRects; }
    QRectF chartRect() const { return QRectF(0, 0, m_contentWidth, m_layout.chartRectBottom); }
    double leftAxisInset() const;

    double indexToScreenX(double index) const;
    double screenXToIndex(double x) const;
    double candleCenterX(double index) const;
    double priceToScreenY(double price) const;
    double screenYToPrice(double y) const;
    double screenYToPriceUnclamped(double y) const;
    QPointF dataToScreen(double index, double price) const;
    QPointF localToData(QPointF point) const;
    QixCrosshairTarget resolveCrosshairTarget(QPointF pointer, bool snapToCandle) const;
    QixVisibleRange calculateVisibleRange(double width) const;
    QixBounds getBaseVisiblePriceBounds() const;
    QixBounds getVisiblePriceBounds() const;
    qint64 getDurationForIndexCount(qint64 n) const;

    // Visible bars of a candle list for a plot width, scroll offset and bar width.
    static QixVisibleRange visibleRangeFor(qint64 count, double width, double scrollOffset, double candleWidth);

private:
    QSizeF m_size;
    QPointer<QixChartController> m_controller;
    KLineList m_candles;
    quint64 m_dataGeneration = 0;
    QList<IndicatorInstance> m_instances;
    QList<IndicatorInstance> m_paneInstances;
    std::optional<QixBounds> m_override;
    QixChartStylePtr m_style;
    QPointer<QixVisualController> m_visual;
    double m_contentWidth = 0;
    double m_contentHeight = 0;
    QixPaneLayout m_layout;

    struct BoundsCache
    {
        double scrollOffset = std::numeric_limits<double>::quiet_NaN();
        double candleWidth = std::numeric_limits<double>::quiet_NaN();
        size_t signature = 0;
        quint64 generation = 0;
        int revision = 0;
        std::optional<QixBounds> result;
    };
    mutable BoundsCache m_cache;
};

// Hash of the candle count and the first and last bars.
size_t candleDataSignature(const KLineList& candles);

} // namespace qix
