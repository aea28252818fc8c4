#pragma once

#include <functional>

#include <QList>
#include <QMarginsF>
#include <QRegion>
#include <QString>

#include "common/simple_charts/simple_chart_viewport.h"
#include "common/simple_charts/simple_zoomable_chart.h"

namespace morvi {

struct SimpleCandlestickChartParams
{
    QList<SimpleCandle> candles;  // oldest first
    QList<SimplePriceZone> zones;
    QList<SimpleChartMarker> markers;
    double currentPrice = 0;
    QString currentPriceLabel;
    std::function<QString(double)> priceFormatter;  // two decimals when empty
    int minVisiblePoints = 8;
    double rightSpaceRatio = 0.2;
    QMarginsF padding{58, 8, 180, 28};
};

// Small candlestick chart: price and time axes, price zones, the current price, markers and,
// under the mouse, a crosshair with badges and an open-high-low-close tooltip. Wheel zooms, drag pans.
class SimpleCandlestickChart final : public SimpleZoomableChart
{
public:
    explicit SimpleCandlestickChart(QWidget* parent = nullptr);

    void setParams(SimpleCandlestickChartParams params);
    const SimpleCandlestickChartParams& params() const { return m_params; }

    // Layout of the present frame, for the pointer and for checks.
    QMarginsF effectivePadding() const;
    QRectF plotRect() const override;
    // Geometry of n visible candles: the plot, the data's right edge, the slot and each centre.
    struct Layout
    {
        QRectF plot;
        double dataRight = 0;
        double slot = 0;
        int count = 0;
        double rightSpaceRatio = 0;
        double candleX(int visibleIndex) const;
    };
    Layout layoutFor(int visibleCount) const;
    // The value range of the visible candles, zones and current price (nullopt: nothing to draw).
    std::optional<SimpleChartRange> visibleRange() const;

    QString formatPrice(double price) const;
    QString formatTime(int index) const;  // index in the whole candle list

protected:
    int totalPoints() const override { return int(m_params.candles.size()); }
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<SimpleChartRange> rangeOver(int start, int end) const;
    // What a frame is drawn on: the visible candles, their value range and the whole list's.
    struct Frame
    {
        SimpleChartVisibleRange visible;
        std::optional<SimpleChartRange> range;
        std::optional<SimpleChartRange> fullRange;
    };
    Frame frame() const;
    // The part of the chart that differs from the frame drawn for `before` on `was`; nullopt: the whole chart.
    std::optional<QList<QRect>> changedPart(const SimpleCandlestickChartParams& before, const Frame& was) const;
    void paintCrosshair(QPainter& p, const Layout& layout, const SimpleChartRange& range,
                        SimpleChartVisibleRange visible) const;

    // Time texts and their widths, made once per candle list (local time conversion is slow).
    struct TimeText
    {
        QString text;
        double width = -1;
    };
    const TimeText& timeText(int index) const;

    SimpleCandlestickChartParams m_params;
    mutable QList<TimeText> m_timeTexts;
    // The rectangles set to be drawn again since the last paint.
    QList<QRect> m_parts;
};

} // namespace morvi
