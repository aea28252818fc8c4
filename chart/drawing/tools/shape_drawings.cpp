/*
 * Paints and hit-tests a box, its inscribed ellipse and a triangle, each stored as data points and
 * mapped to the screen on every paint. The box's paint method does the visibility check, mapping
 * and selection handles and leaves the figure itself to paintShape, which the ellipse overrides.
 * The triangle has its own paint, because it must also show a line before its third point exists.
 * Solid outlines go straight to the painter, while other styles are cut into dashes here.
 */
#include "drawing/tools/shape_drawings.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "core/chart_coordinate_mapper.h"

namespace qix::drawing {

namespace {

// Dash lengths and gaps of the shapes' outlines.
std::pair<double, double> outlineDash(LineStyle style)
{
    // Anything but dashed gets the dotted values, solid included, so callers deal with solid
    // before asking.
    return style == LineStyle::dashed ? std::make_pair(5.0, 5.0) : std::make_pair(1.0, 4.0);
}

void strokeOutline(QPainter& canvas, const QList<QPointF>& polygon, LineStyle style)
{
    const auto [dash, gap] = outlineDash(style);
    // The index wraps round to join the last corner to the first. The final argument is dash plus
    // gap: 10 for dashed, 5 for dotted. No phase passes between edges, so the pattern starts anew
    // at each corner.
    for (qsizetype i = 0; i < polygon.size(); ++i)
        drawDashedLine(canvas, polygon[i], polygon[(i + 1) % polygon.size()], dash, dash + gap);
}

QPen outlinePen(const DrawingObject& object)
{
    QPen pen(QColor::fromRgba(object.color()), object.strokeWidth());
    // Qt's default square cap lengthens a dash by half the pen width at both ends; at width 4 a 1
    // px dot would grow to 5 px and close its 4 px gap.
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

} // namespace

RectangleObject::RectangleObject(double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
{
}

QList<DataPoint> RectangleObject::corners() const
{
    // The position in this list is the handle number that hitTestHandles returns and updateHandle
    // expects, so the order must stay in step with that switch. It lists diagonal pairs and cannot
    // serve as an outline.
    return {m_start, m_end, {m_start.index, m_end.price}, {m_end.index, m_start.price}};
}

void RectangleObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (offCanvasHorizontally(canvas, mapper(), {m_start.index, m_end.index}, 8))
        return;
    if (!mapper())
        return;
    // The end may lie left of or above the start; normalizing keeps the width and height from
    // being negative.
    const QRectF box = QRectF(screen(m_start), screen(m_end)).normalized();
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    paintShape(canvas, box);
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void RectangleObject::paintShape(QPainter& canvas, QRectF box)
{
    fillVisibleRect(canvas, box, withOpacity(color(), 0.1));
    canvas.setPen(outlinePen(*this));
    canvas.setBrush(Qt::NoBrush);
    if (lineStyle() == LineStyle::solid) {
        canvas.drawRect(box);
        return;
    }
    // Corners go round the perimeter, so each neighbouring pair is one side.
    strokeOutline(canvas, {box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft()}, lineStyle());
}

void RectangleObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    for (const DataPoint& c : corners())
        paintHandle(canvas, screen(c, &toScreen), color());
}

bool RectangleObject::hitTest(double index, double price) const
{
    // Tested in data units, edges included, with the interior counting as a hit. Min and max allow
    // the corners in either order.
    return index >= std::min(m_start.index, m_end.index) && index <= std::max(m_start.index, m_end.index)
        && price >= std::min(m_start.price, m_end.price) && price <= std::max(m_start.price, m_end.price);
}

std::optional<int> RectangleObject::hitTestHandles(double index, double price, double, double priceTolerance) const
{
    const QList<DataPoint> c = corners();
    // The first corner in reach wins, so handle 0 is returned when all four coincide.
    for (int i = 0; i < c.size(); ++i)
        if (handleHit({index, price}, c[i], priceTolerance))
            return i;
    return std::nullopt;
}

void RectangleObject::updateHandle(int handle, double index, double price)
{
    switch (handle) {
    case 0:
        m_start = {index, price};
        break;
    case 1:
        m_end = {index, price};
        break;
    case 2:
        // Handle 2 has the start's index and the end's price, so it changes one field of each
        // point and handle 3 stays put. With start (10, 100) and end (20, 90), dragging it to (12,
        // 85) gives (12, 100) and (20, 85); the opposite corner remains (20, 100).
        m_start.index = index;
        m_end.price = price;
        break;
    case 3:
        m_end.index = index;
        m_start.price = price;
        break;
    default:
        break;
    }
}

DrawingObjectPtr RectangleObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    return copyBox<RectangleObject>(endIndex, endPrice, startIndex, startPrice);
}

DrawingObjectPtr CircleObject::copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const
{
    return copyBox<CircleObject>(endIndex, endPrice, startIndex, startPrice);
}

void CircleObject::paintShape(QPainter& canvas, QRectF box)
{
    QPainterPath ellipse;
    ellipse.addEllipse(box);
    fillVisiblePolygon(canvas, ellipse.toFillPolygon(), withOpacity(color(), 0.1));
    canvas.setPen(outlinePen(*this));
    canvas.setBrush(Qt::NoBrush);
    if (lineStyle() == LineStyle::solid) {
        canvas.drawEllipse(box);
        return;
    }
    // The curve as short straight edges, whose summed length the dashes are measured along.
    const QPolygonF outline = ellipse.toFillPolygon();
    double length = 0;
    for (qsizetype i = 1; i < outline.size(); ++i)
        length += distance(outline[i - 1], outline[i]);
    // The negated test also stops on a NaN length.
    if (!(length > 0.001))
        return;
    const auto [dash, gap] = outlineDash(lineStyle());
    if (length > 20000 || !std::isfinite(length)) {
        // An outline far larger than the chart: the pen's own dashes, which Qt clips.
        QPen pen = outlinePen(*this);
        // Qt counts dash patterns in pen widths, so pixel lengths are divided by the width: 5 px
        // at width 2 becomes 2.5. The floor of 1 avoids dividing by zero.
        const double w = std::max(pen.widthF(), 1.0);
        pen.setDashPattern({dash / w, gap / w});
        canvas.setPen(pen);
        canvas.drawEllipse(box);
        return;
    }
    // The dashes walk the outline as the engine flattens it, and go out as one path.
    QPainterPath dashes;
    // Both variables move forward and never back, so distances must be requested in rising order;
    // in return the whole outline is walked once.
    qsizetype edge = 1;
    double edgeStart = 0; // outline length before `edge`
    // Finds the point at a given distance along the outline. With edges of 10, distance 25 stops
    // on the third edge with edgeStart 20 and t 0.5. The last edge is never passed, and the clamp
    // absorbs rounding there.
    auto pointAt = [&](double at) {
        while (edge + 1 < outline.size() && edgeStart + distance(outline[edge - 1], outline[edge]) < at) {
            edgeStart += distance(outline[edge - 1], outline[edge]);
            ++edge;
        }
        const double len = distance(outline[edge - 1], outline[edge]);
        const double t = len > 0 ? std::clamp((at - edgeStart) / len, 0.0, 1.0) : 0.0;
        return outline[edge - 1] + t * (outline[edge] - outline[edge - 1]);
    };
    for (double s = 0; s < length; s += dash + gap) {
        // The last dash is cut off where the outline ends.
        const double e = std::min(s + dash, length);
        dashes.moveTo(pointAt(s));
        // The outline's corners inside the dash, then its end.
        while (edge + 1 < outline.size() && edgeStart + distance(outline[edge - 1], outline[edge]) < e) {
            dashes.lineTo(outline[edge]);
            edgeStart += distance(outline[edge - 1], outline[edge]);
            ++edge;
        }
        // The loop above has already reached the edge holding e. Calling pointAt first would step
        // over the corners without adding them, and the dash would cut across the curve.
        dashes.lineTo(pointAt(e));
    }
    canvas.drawPath(dashes);
}

TriangleObject::TriangleObject(double index, double price, MapperPtr mapper)
    : ThreePointDrawing(index, price, std::move(mapper))
{
}

void TriangleObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    // The start stands in for a missing third point, which leaves the tested range unchanged.
    if (offCanvasHorizontally(canvas, mapper(), {m_start.index, m_end.index, m_third ? m_third->index : m_start.index}, 8))
        return;
    if (!mapper())
        return;
    const QPointF a = screen(m_start);
    const QPointF b = screen(m_end);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(color()), strokeWidth());
    pen.setCapStyle(Qt::FlatCap);
    canvas.setPen(pen);
    // With two points placed there is just a solid line to show, whatever the line style; a line
    // of no length is not drawn.
    if (!m_third) {
        if (distance(a, b) > 0.001)
            canvas.drawLine(a, b);
    } else {
        const QPointF c = screen(*m_third);
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.closeSubpath();
        fillVisiblePolygon(canvas, QPolygonF({a, b, c}), withOpacity(color(), 0.1));
        if (lineStyle() == LineStyle::solid)
            canvas.drawPath(path);
        else
            strokeOutline(canvas, {a, b, c}, lineStyle());
    }
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void TriangleObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color());
    paintHandle(canvas, screen(m_end, &toScreen), color());
    if (m_third)
        paintHandle(canvas, screen(*m_third, &toScreen), color());
}

bool TriangleObject::hitTest(double index, double price) const
{
    if (farFromBars(mapper(), index, {m_start.index, m_end.index, m_third ? m_third->index : m_start.index}, 8))
        return false;
    // Until the third point is set there is no area to hit.
    if (!mapper() || !m_third)
        return false;
    const QPointF a = screen(m_start);
    const QPointF b = screen(m_end);
    const QPointF c = screen(*m_third);
    const QPointF p = screen({index, price});
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    // Tests the filled area in screen coordinates, with no extra reach around the edges.
    return path.contains(p);
}

std::optional<int> TriangleObject::hitTestHandles(double index, double price, double, double priceTolerance) const
{
    return handlesInOrder({index, price}, priceTolerance);
}

DrawingObjectPtr TriangleObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<TriangleObject>(startIndex, startPrice, mapper());
    copy->setEnd({endIndex, endPrice});
    // The arguments carry just start and end, so the third point and the step come from this
    // object.
    return copyPoints(copy);
}

} // namespace qix::drawing
