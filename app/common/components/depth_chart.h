#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QMargins>
#include <QWidget>

#include "common/services/market_data/depth_point.h"

namespace morvi {

// Geometry of a depth chart, computed apart from painting.
struct DepthChartLayout
{
    QRectF plot;
    double maxCum = 1;
    // Position of point i of a side with n points: the best level at the centre, the last at the edge.
    QPointF pointAt(bool bids, int index, int count, double cumulative) const;
    // The price named at a tick t in -1..1 (negative: bids), spread linearly over the side's price
    // range; the mid price at 0; none for an empty side.
    static std::optional<double> priceAtTick(double t, const std::vector<DepthPoint>& bids,
                                             const std::vector<DepthPoint>& asks);
};

// The cumulative order-book depth: a header with the totals and a painted step chart of both sides.
class DepthChartWidget final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 46;

    explicit DepthChartWidget(QWidget* parent = nullptr);

    void setPoints(const std::vector<DepthPoint>& bids, const std::vector<DepthPoint>& asks);
    void setChartHeight(int height);
    int priceDecimals() const { return m_priceDecimals; }
    DepthChartLayout layoutFor(QSizeF paintedArea) const;

    // A price as the chart writes it ("--" for none); the axis label at tick t in -1..1, 0 the centre label.
    QString formatPrice(std::optional<double> price) const;
    QString priceLabelAt(double t) const;

    // "Bids" or "Asks", as written.
    static QString sideName(bool bids);
    struct AxisLabel
    {
        QRectF box;
        QString text;
    };
    // The seven price axis labels drawn in a painted area of this size, left to right.
    std::vector<AxisLabel> priceAxisLabels(QSizeF paintedArea) const;
    static int decimalPlacesForValue(int maxDecimals, double value);
    static int decimalsForSignificantDigits(double value);
    static QString formatQty(double value, int decimals);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paintChart(QPainter& p, QRectF area);
    QFont axisFont() const;

    std::vector<DepthPoint> m_bids;
    std::vector<DepthPoint> m_asks;
    int m_chartHeight = 190;
    int m_priceDecimals = 2;
    int m_axisQtyDecimals = 2;
    int m_tipQtyDecimals = 2;
    std::optional<QPointF> m_hover;
    QMargins m_padding{48, 18, 12, 28};
};

} // namespace morvi
