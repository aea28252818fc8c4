/*
 * Collects, paints, hit-tests and moves free-hand strokes held in data coordinates. Adding or
 * moving points drops two caches, the bounds and the polyline, which are rebuilt on the next
 * request. An opaque stroke is drawn directly, while a translucent one goes through a layer so its
 * opacity applies once. A move works from a copy of the points taken when it began, so startMoving
 * must come before updateMoving.
 */
#include "drawing/tools/stroke_drawings.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include "core/chart_coordinate_mapper.h"

namespace qix::drawing {

StrokeObject::StrokeObject(double index, double price, MapperPtr mapper)
    : m_points{{index, price}}
{
    DrawingObject::setMapper(std::move(mapper));
}

void StrokeObject::addPoint(double index, double price)
{
    // Both differences must be small for a point to be dropped. After (10, 50), the point (10.4,
    // 50.0005) is skipped but (10.4, 50.01) is kept.
    if (!m_points.isEmpty() && std::abs(index - m_points.last().index) < 0.5
        && std::abs(price - m_points.last().price) < 0.001)
        return;
    m_points.append({index, price});
    // Both caches derive from the points and would otherwise leave out the new one.
    m_bounds.reset();
    m_dataLine.clear();
}

const std::array<DataPoint, 2>& StrokeObject::dataBounds() const
{
    if (!m_bounds) {
        // Starts from the first point, not from zero, which would stretch the box to the origin.
        // For an empty list, value(0) gives a default point instead of failing.
        std::array<DataPoint, 2> b{m_points.value(0), m_points.value(0)};
        for (const DataPoint& p : m_points) {
            b[0] = {std::min(b[0].index, p.index), std::min(b[0].price, p.price)};
            b[1] = {std::max(b[1].index, p.index), std::max(b[1].price, p.price)};
        }
        m_bounds = b;
    }
    return *m_bounds;
}

const QPolygonF& StrokeObject::dataLine() const
{
    // An empty polygon marks the cache as not built.
    if (m_dataLine.isEmpty()) {
        m_dataLine.reserve(m_points.size());
        for (const DataPoint& p : m_points)
            m_dataLine << QPointF(p.index, p.price);
    }
    return m_dataLine;
}

bool StrokeObject::mayShow(const QRectF& area) const
{
    // Settles both caches before the drawing may paint on several threads.
    dataLine();
    const auto& b = dataBounds();
    // The margin covers the wider of painted stroke and hit distance: a brush of width 3 gets 8 +
    // 4 = 12 px.
    return boxMeets(mapper(), area, {b[0], b[1]}, std::max(paintedWidth(), hitReach()) + 4);
}

void StrokeObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (m_points.size() < 2)
        return;
    const auto [lo, hi] = indexRange();
    if (offCanvasHorizontally(canvas, mapper(), {lo, hi}, 16))
        return;
    QPen pen(strokeColor(), paintedWidth());
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(pen);
    {
        QPolygonF line;
        // One matrix maps the cached line as a whole; without a mapper each point goes through the
        // fallback mapping.
        if (mapper()) {
            // The points in data coordinates, kept until they change, mapped by the chart's one transform.
            line = ScreenTransform::of(*mapper()).matrix().map(dataLine());
        } else {
            line.reserve(m_points.size());
            for (const DataPoint& p : m_points)
                line << drawing::toScreen(mapper(), p, &toScreen);
        }
        if (pen.color().alpha() != 255) {
            strokeTranslucent(canvas, line, pen);
        } else {
            canvas.setBrush(Qt::NoBrush);
            strokePolyline(canvas, line);
        }
    }
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void StrokeObject::strokeTranslucent(QPainter& canvas, const QPolygonF& line, const QPen& pen)
{
    // Drawn opaque on a layer of its own and laid on the chart once at the pen's opacity: where the stroke
    // crosses itself it is not darker, and the engine blends the layer on this thread.
    const QPaintDevice* device = canvas.device();
    const double ratio = device ? device->devicePixelRatioF() : 1;
    // Half the pen width lies on either side of the line; 2 px more leave room for soft edges.
    const double reach = pen.widthF() / 2 + 2;
    // Clipping to the visible area keeps the layer from growing with a stroke that runs far off
    // the chart.
    const QRect box = line.boundingRect()
                          .adjusted(-reach, -reach, reach, reach)
                          .intersected(visibleArea(canvas))
                          .toAlignedRect();
    if (box.isEmpty())
        return;
    // A scaled or rotated canvas would resample the layer, and a box above 4 million units, such
    // as 2000 by 2001, would make it large. The stroke's outline is filled as polygons instead.
    if (canvas.transform().type() > QTransform::TxTranslate || box.width() * box.height() > 4'000'000) {
        QPainterPath path;
        path.addPolygon(line);
        fillAntialiased(canvas, QPainterPathStroker(pen).createStroke(path).toSubpathPolygons(), pen.color());
        return;
    }
    // Allocated in device pixels, while the ratio set next lets the painter keep working in
    // logical units.
    QImage layer((QSizeF(box.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    // A new QImage has undefined contents, so it must be cleared before drawing.
    layer.fill(Qt::transparent);
    {
        // The scope ends this painter before the layer is drawn onto the canvas.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-box.topLeft());
        QPen opaque = pen;
        QColor c = pen.color();
        c.setAlpha(255);
        opaque.setColor(c);
        p.setPen(opaque);
        strokePolyline(p, line);
    }
    const double opacity = canvas.opacity();
    // Multiplies into the opacity already set, then puts it back: a pen at 0.3 on a canvas at 0.5
    // lands at about 0.15.
    canvas.setOpacity(opacity * pen.color().alphaF());
    canvas.drawImage(box.topLeft(), layer);
    canvas.setOpacity(opacity);
}

void StrokeObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (m_points.isEmpty())
        return;
    paintHandle(canvas, drawing::toScreen(mapper(), m_points.first(), &toScreen), color());
    // A single point is both first and last and gets one handle.
    if (m_points.size() > 1)
        paintHandle(canvas, drawing::toScreen(mapper(), m_points.last(), &toScreen), color());
}

bool StrokeObject::hitTest(double index, double price) const
{
    if (!mapper() || m_points.size() < 2)
        return false;
    const auto [lo, hi] = indexRange();
    if (farFromBars(mapper(), index, {lo, hi}, hitReach()))
        return false;
    // The transform is built once and reused for all points of the stroke.
    const ScreenTransform t = ScreenTransform::of(*mapper());
    const QPointF p = t.map(index, price);
    auto at = [&](const DataPoint& d) { return t.map(d); };
    for (qsizetype i = 1; i < m_points.size(); ++i) {
        const QPointF a = at(m_points[i - 1]);
        const QPointF b = at(m_points[i]);
        // Two points on the same screen position form no segment to measure against.
        if (a == b)
            continue;
        if (distanceToSegment(p, a, b) <= hitReach())
            return true;
    }
    return false;
}

std::pair<double, double> StrokeObject::indexRange() const
{
    const auto& b = dataBounds();
    return {b[0].index, b[1].index};
}

void StrokeObject::startMoving(double index, double price)
{
    m_moving = true;
    m_grab = DataPoint{index, price};
    // Kept unchanged during the drag as the base for each update.
    m_grabPoints = m_points;
}

void StrokeObject::updateMoving(double index, double price)
{
    if (!m_moving || !m_grab)
        return;
    // The offset is counted from the grab point, not from the previous update, so rounding does
    // not build up. Grabbed at (10, 100) with the pointer now at (12, 105), each original point
    // shifts by 2 bars and 5 in price.
    const double di = index - m_grab->index;
    const double dp = price - m_grab->price;
    m_points.clear();
    m_points.reserve(m_grabPoints.size());
    for (const DataPoint& p : m_grabPoints)
        m_points.append({p.index + di, p.price + dp});
    m_bounds.reset();
    m_dataLine.clear();
}

void StrokeObject::finishMoving()
{
    m_moving = false;
    m_grab.reset();
    m_grabPoints.clear();
}

QList<DrawingToolbarActionId> BrushObject::toolbarActions() const
{
    using A = DrawingToolbarActionId;
    return {A::color, A::width, A::lock, A::deleteObject};
}

QList<DrawingToolbarActionId> HighlighterObject::toolbarActions() const
{
    using A = DrawingToolbarActionId;
    // Offers no width action, since the highlighter's painted width is fixed.
    return {A::color, A::lock, A::deleteObject};
}

} // namespace qix::drawing
