/*
 * Turns mouse input into a viewport and a hover position for a derived chart to paint from. The
 * wheel and drag handlers compute a new viewport from plotRect() and totalPoints(), which the
 * derived class supplies, and pass it to applyViewport(), which schedules a repaint only when it
 * differs. Press, move and release share m_dragging and m_lastDragX; leaving the widget clears
 * both along with the hover.
 */
#include "common/simple_charts/simple_zoomable_chart.h"

#include <algorithm>

#include <QMouseEvent>
#include <QWheelEvent>

namespace morvi {

SimpleZoomableChart::SimpleZoomableChart(QWidget* parent)
    : QWidget(parent)
{
    // Without tracking, Qt delivers moves only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    updateCursor();
}

void SimpleZoomableChart::setMinVisiblePoints(int n)
{
    // Leaves the current viewport alone; the next wheel zoom is the first to use the new minimum.
    m_minVisiblePoints = n;
}

void SimpleZoomableChart::wheelEvent(QWheelEvent* event)
{
    const QRectF plot = plotRect();
    const QPointF pos = event->position();
    if (totalPoints() < 2 || !(plot.width() > 0) || !plot.contains(pos)) {
        event->ignore();
        return;
    }
    // Claimed here, so no enclosing scroll area scrolls.
    event->accept();
    // The pointer's fraction of the plot width: with a plot from x = 48 to 448, x = 148 gives
    // 0.25.
    const double anchor = std::clamp((pos.x() - plot.left()) / plot.width(), 0.0, 1.0);
    // A step towards the user (a downward scroll) zooms out.
    const int dy = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    const double factor = dy < 0 ? 1.22 : 0.82;
    applyViewport(m_viewport.zoom(totalPoints(), anchor, factor, m_minVisiblePoints));
}

void SimpleZoomableChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && plotRect().contains(event->position())) {
        m_dragging = true;
        m_lastDragX = event->position().x();
        updateCursor();
        update();
    }
}

void SimpleZoomableChart::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        const std::optional<double> previous = m_lastDragX;
        // Stored on each drag move, so the next one pans only by the distance since this one.
        m_lastDragX = pos.x();
        const double width = plotRect().width();
        // The shift is scaled by the visible span: 40 px right on a 400 px plot with a span of 0.5
        // pans by -0.05, so the content follows the pointer.
        if (previous && width > 0)
            applyViewport(m_viewport.pan(-(pos.x() - *previous) / width * (m_viewport.end - m_viewport.start)));
        return;
    }
    if (event->buttons() == Qt::NoButton && m_hoverPosition != pos) {
        m_hoverPosition = pos;
        update();
    }
}

void SimpleZoomableChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        finishDragging();
}

void SimpleZoomableChart::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (m_hoverPosition || m_dragging) {
        m_hoverPosition.reset();
        m_dragging = false;
        m_lastDragX.reset();
        updateCursor();
        update();
    }
}

void SimpleZoomableChart::applyViewport(const SimpleChartViewport& v)
{
    if (v == m_viewport)
        return;
    m_viewport = v;
    update();
}

void SimpleZoomableChart::finishDragging()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    m_lastDragX.reset();
    updateCursor();
    update();
}

void SimpleZoomableChart::updateCursor()
{
    setCursor(m_dragging ? Qt::ClosedHandCursor : Qt::CrossCursor);
}

} // namespace morvi
