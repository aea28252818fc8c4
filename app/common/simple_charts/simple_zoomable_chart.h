#pragma once

#include <optional>

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "common/simple_charts/simple_chart_viewport.h"

namespace morvi {

// What the candlestick and line charts share: the viewport, wheel zoom about the pointer,
// drag to pan with the primary button and the hover position.
class SimpleZoomableChart : public QWidget
{
public:
    explicit SimpleZoomableChart(QWidget* parent = nullptr);

    const SimpleChartViewport& viewport() const { return m_viewport; }
    std::optional<QPointF> hoverPosition() const { return m_hoverPosition; }
    bool isDragging() const { return m_dragging; }
    int minVisiblePoints() const { return m_minVisiblePoints; }
    void setMinVisiblePoints(int n);

protected:
    virtual int totalPoints() const = 0;
    virtual QRectF plotRect() const = 0;

    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applyViewport(const SimpleChartViewport& v);
    void finishDragging();
    void updateCursor();

    SimpleChartViewport m_viewport;
    std::optional<QPointF> m_hoverPosition;
    bool m_dragging = false;
    std::optional<double> m_lastDragX;
    int m_minVisiblePoints = 8;
};

} // namespace morvi
