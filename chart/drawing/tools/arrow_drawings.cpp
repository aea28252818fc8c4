/*
 * Paints and hit-tests two kinds of arrow: a line with an open head between two points, and a
 * filled mark whose tip sits on one point. Painting converts data points to screen positions
 * through the mapping it is given, while hit tests convert through the object's own mapper and so
 * need one. Both test against the shape in screen space, and show handles when selected or
 * hovered. The mark builds its outline in one method, so what is drawn and what can be clicked
 * stay the same shape.
 */
#include "drawing/tools/arrow_drawings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>

#include "core/chart_coordinate_mapper.h"

namespace qix::drawing {

namespace {

// Shared by both arrow classes, so a change here alters the toolbar of each.
QList<DrawingToolbarActionId> arrowActions()
{
    using A = DrawingToolbarActionId;
    return {A::color, A::width, A::lock, A::deleteObject};
}

} // namespace

ArrowMarkerObject::ArrowMarkerObject(double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
{
}

void ArrowMarkerObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (offCanvasHorizontally(canvas, mapper(), {m_start.index, m_end.index}, 8))
        return;
    const QPointF s = screen(m_start, &toScreen);
    const QPointF e = screen(m_end, &toScreen);
    const double len = distance(s, e);
    // Below one pixel the line has no useful direction for the head. This return also skips the
    // handles.
    if (len < 1)
        return;
    QPen pen(QColor::fromRgba(color()), strokeWidth());
    pen.setCapStyle(Qt::RoundCap);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(pen);
    strokeLine(canvas, s, e);
    // The head grows with the arrow within limits: a length of 50 gives 9, raised to 12; 100 gives
    // 18; 200 gives 36, cut to 24.
    const double h = std::clamp(0.18 * len, 12.0, 24.0);
    const double a = std::atan2(e.y() - s.y(), e.x() - s.x());
    // Each wing runs back from the tip at 30 degrees to the shaft, so the head opens 60 degrees in
    // all.
    constexpr double wing = std::numbers::pi / 6;
    strokeLine(canvas, e, e - h * QPointF(std::cos(a - wing), std::sin(a - wing)), false);
    strokeLine(canvas, e, e - h * QPointF(std::cos(a + wing), std::sin(a + wing)), false);
    canvas.restore();
    // Comes after restore(), so the handles do not inherit the arrow's pen or antialiasing
    // setting.
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void ArrowMarkerObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color());
    paintHandle(canvas, screen(m_end, &toScreen), color());
}

bool ArrowMarkerObject::hitTest(double index, double price) const
{
    if (farFromBars(mapper(), index, {m_start.index, m_end.index}, 8))
        return false;
    if (!mapper())
        return false;
    const QPointF s = screen(m_start);
    const QPointF e = screen(m_end);
    if (s == e)
        return false;
    const QPointF p = screen({index, price});
    // Only the shaft is measured; the wings of the head do not add to the clickable area.
    return distanceToSegment(p, s, e) <= kLineHitPx;
}

// The third argument is ignored. The start is tried first, so when both ends are within reach the
// result is 0.
std::optional<int> ArrowMarkerObject::hitTestHandles(double index, double price, double, double priceTolerance) const
{
    if (handleHit({index, price}, m_start, priceTolerance))
        return 0;
    if (handleHit({index, price}, m_end, priceTolerance))
        return 1;
    return std::nullopt;
}

QList<DrawingToolbarActionId> ArrowMarkerObject::toolbarActions() const
{
    return arrowActions();
}

// The end comes before the start in the parameters, so swapping the pairs compiles but reverses
// the arrow.
DrawingObjectPtr ArrowMarkerObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<ArrowMarkerObject>(startIndex, startPrice, mapper());
    copy->setEnd({endIndex, endPrice});
    return copy;
}

ArrowMarkObject::ArrowMarkObject(ArrowMarkDirection direction, double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
    , m_direction(direction)
{
}

ArrowGeometry ArrowMarkObject::buildArrowGeometry(QPointF tip) const
{
    // Size follows the stroke width within 17 to 30: width 2 gives 23, and widths above about 4.3
    // stay at 30.
    const double s = std::clamp(3 * strokeWidth() + 17, 17.0, 30.0);
    // Screen y grows downwards, so 1 puts the body below the tip and the arrow points up; -1
    // mirrors it.
    const double b = m_direction == ArrowMarkDirection::up ? 1 : -1;
    const double x = tip.x();
    const double y = tip.y();
    QPainterPath path;
    // Seven corners, from the tip down the left side and back up the right. For an up mark of size
    // 23 with its tip at (100, 50), the head's base is at y 61.04, the tail at y 74.84, and the
    // head spans x 89.88 to 110.12.
    path.moveTo(x, y);
    path.lineTo(x - 0.44 * s, y + 0.48 * s * b);
    path.lineTo(x - 0.2 * s, y + 0.48 * s * b);
    path.lineTo(x - 0.2 * s, y + 1.08 * s * b);
    path.lineTo(x + 0.2 * s, y + 1.08 * s * b);
    path.lineTo(x + 0.2 * s, y + 0.48 * s * b);
    path.lineTo(x + 0.44 * s, y + 0.48 * s * b);
    path.closeSubpath();
    return {path, path.boundingRect()};
}

void ArrowMarkObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (offCanvasHorizontally(canvas, mapper(), {m_start.index}, 40))
        return;
    const ArrowGeometry g = buildArrowGeometry(screen(m_start, &toScreen));
    QPen pen(QColor::fromRgba(color()), 0.22 * strokeWidth());
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.fillPath(g.path, QColor::fromRgba(color()));
    canvas.strokePath(g.path, pen);
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void ArrowMarkObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color());
}

bool ArrowMarkObject::hitTest(double index, double price) const
{
    if (farFromBars(mapper(), index, {m_start.index}, 30))
        return false;
    if (!mapper())
        return false;
    const QPointF p = screen({index, price});
    const ArrowGeometry g = buildArrowGeometry(screen(m_start));
    // The bounding box grown by 6 on each side also accepts the empty corners beside the shaft,
    // which makes a small mark easier to pick.
    return g.path.contains(p) || g.bounds.adjusted(-6, -6, 6, 6).contains(p);
}

std::optional<int> ArrowMarkObject::hitTestHandles(double index, double price, double, double priceTolerance) const
{
    if (handleHit({index, price}, m_start, priceTolerance))
        return 0;
    return std::nullopt;
}

// The mark has a single handle, 0; other numbers change nothing. Both inherited points move
// together so that the unused end never drifts from the tip.
void ArrowMarkObject::updateHandle(int handle, double index, double price)
{
    if (handle == 0)
        m_start = m_end = {index, price};
}

QList<DrawingToolbarActionId> ArrowMarkObject::toolbarActions() const
{
    return arrowActions();
}

} // namespace qix::drawing
