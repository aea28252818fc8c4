/*
 * Turns straight-line drawings, stored as bar index and price, into pixels to paint, cull and
 * hit-test them. The two-point kinds differ in how far the line runs past its points, and the
 * unbounded ones find their painted ends from the chart rectangle. The anchored kinds share one
 * implementation that asks the subclass for pixel segments, so painting, culling and hit-testing
 * follow the same geometry. A drag runs startMoving, updateMoving, finishMoving, and positions
 * come from what was stored at the grab.
 */
#include "drawing/tools/line_drawings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QPainter>

#include "core/chart_coordinate_mapper.h"

namespace qix::drawing {

namespace {

// fromRgba keeps the alpha byte of the stored colour; building a QColor straight from a QRgb would
// make the line opaque.
QPen linePen(const DrawingObject& object, Qt::PenCapStyle cap)
{
    QPen pen(QColor::fromRgba(object.color()), object.strokeWidth());
    pen.setCapStyle(cap);
    return pen;
}

// Smallest (or largest) ray factor at which S + t*d meets an edge of the rectangle.
std::optional<std::pair<double, double>> edgeFactors(QPointF s, QPointF d, QRectF r, bool dropNegative)
{
    // The infinities mark that no factor has been taken yet, and they lose to the first real one
    // in min and max.
    double tMin = std::numeric_limits<double>::infinity();
    double tMax = -std::numeric_limits<double>::infinity();
    auto take = [&](double t) {
        if (dropNegative && t < 0)
            return;
        tMin = std::min(tMin, t);
        tMax = std::max(tMax, t);
    };
    // A direction almost parallel to an edge pair never reaches it, and dividing by that component
    // would give huge or undefined factors.
    if (std::abs(d.x()) > 1e-9) {
        take((r.left() - s.x()) / d.x());
        take((r.right() - s.x()) / d.x());
    }
    if (std::abs(d.y()) > 1e-9) {
        take((r.top() - s.y()) / d.y());
        take((r.bottom() - s.y()) / d.y());
    }
    // Still infinite when d is nearly zero on both axes, or when dropNegative threw every factor
    // away.
    if (!std::isfinite(tMin))
        return std::nullopt;
    // The factors belong to the edges extended endlessly, so points may lie outside the rectangle.
    // With s (50,50), d (10,5) and a 100 by 100 rectangle at the origin, the factors are -5, 5,
    // -10 and 10. The pair is (-10, 10), from (-50,0) to (150,100), which covers the visible part.
    // With dropNegative it is (5, 10).
    return std::make_pair(tMin, tMax);
}

} // namespace

// ---- LineObject

LineObject::LineObject(double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
{
}

void LineObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (offCanvasHorizontally(canvas, mapper(), {m_start.index, m_end.index}, 8))
        return;
    const QPointF a = screen(m_start, &toScreen);
    const QPointF b = screen(m_end, &toScreen);
    // Written as a negated comparison so that a NaN distance, for which every comparison is false,
    // returns here too.
    if (!(distance(a, b) > 0.001))
        return;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(linePen(*this, Qt::RoundCap));
    drawStyledSegment(canvas, a, b, lineStyle());
    canvas.restore();
    // The handles come after restore, so the line's pen and render hint do not carry over to them.
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void LineObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    // Handle centres are rounded to whole pixels, while the line itself keeps its fractional ends.
    auto round = [](QPointF p) { return QPointF(std::round(p.x()), std::round(p.y())); };
    paintHandle(canvas, round(screen(m_start, &toScreen)), color());
    paintHandle(canvas, round(screen(m_end, &toScreen)), color());
}

bool LineObject::hitTest(double index, double price) const
{
    return onDataSegment(mapper(), {index, price}, m_start, m_end, 2, 0.06, 0.02, 0.02);
}

// The price tolerance is 3% of the line's price span plus 0.01: a span of 100 gives 3.01. The
// constant keeps the ends of a flat line grabbable, since its span is zero.
bool LineObject::nearPoint(DataPoint pointer, DataPoint point) const
{
    const double tol = 0.03 * std::abs(m_end.price - m_start.price) + 0.01;
    return std::abs(pointer.index - point.index) <= 0.8 && std::abs(pointer.price - point.price) <= tol;
}

// Decides for the whole drag whether one end or the line moves. A grab near both ends is ambiguous
// and moves the line: with a flat line one bar long, a grab in the middle is 0.5 bars from each
// end, within the 0.8 allowed.
void LineObject::startMoving(double index, double price)
{
    const DataPoint p{index, price};
    const bool nearStart = nearPoint(p, m_start);
    const bool nearEnd = nearPoint(p, m_end);
    TwoPointDrawing::startMoving(index, price);
    if (nearStart && !nearEnd)
        m_moveMode = MoveMode::moveStart;
    else if (nearEnd && !nearStart)
        m_moveMode = MoveMode::moveEnd;
    else
        m_moveMode = MoveMode::moveAll;
}

// Reads m_grab unchecked, which holds because updateMoving returns early when there is no grab.
void LineObject::applyMove(double dIndex, double dPrice)
{
    // Grab position plus offset is the current pointer position, so a dragged end jumps exactly
    // under the pointer instead of keeping its distance from it.
    const DataPoint p{m_grab->index + dIndex, m_grab->price + dPrice};
    switch (m_moveMode) {
    case MoveMode::moveStart:
        m_start = p;
        break;
    case MoveMode::moveEnd:
        m_end = p;
        break;
    case MoveMode::moveAll:
        TwoPointDrawing::applyMove(dIndex, dPrice);
        break;
    case MoveMode::none:
        break;
    }
}

void LineObject::finishMoving()
{
    TwoPointDrawing::finishMoving();
    m_moveMode = MoveMode::none;
}

// The parameters name the end before the start, while the constructor takes the start. The
// constructor puts both points there, so the end has to be set afterwards.
DrawingObjectPtr LineObject::copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const
{
    auto copy = std::make_shared<LineObject>(startIndex, startPrice, mapper());
    copy->m_end = {endIndex, endPrice};
    return copy;
}

// ---- RayLineObject

RayLineObject::RayLineObject(double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
{
}

// Without a mapper no pixel position can be worked out, so the drawing counts as visible rather
// than being culled.
bool RayLineObject::mayShow(const QRectF& area) const
{
    if (!mapper())
        return true;
    const ScreenTransform t = ScreenTransform::of(*mapper());
    const QPointF s = t.map(m_start);
    QPointF d = t.map(m_end) - s;
    // Two coinciding points give no direction, so the ray is taken to run right. paint uses the
    // same threshold and substitute, and the two must agree or a painted ray could be culled.
    if (distance(s, s + d) < 0.001)
        d = QPointF(1, 0);
    return rayMeets(area, s, d, showReach());
}

void RayLineObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (!mapper())
        return;
    const QPointF s = screen(m_start);
    const QPointF e = screen(m_end);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(linePen(*this, Qt::RoundCap));
    drawStyledSegment(canvas, s, e, lineStyle());
    QPointF d = e - s;
    if (distance(s, e) < 0.001)
        d = QPointF(1, 0);
    // The factor is counted from the end point, and negative ones lie back towards the start. With
    // s (20,50), e (60,50) and a chart from x 0 to 100, d is (40,0); the left edge gives -1.5 and
    // is dropped, the right gives 1, so the extension stops at (100,50).
    if (const auto t = edgeFactors(e, d, mapper()->chartRect(), true))
        drawStyledSegment(canvas, e, e + t->first * d, lineStyle());
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void RayLineObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color());
    paintHandle(canvas, screen(m_end, &toScreen), color());
}

bool RayLineObject::hitTest(double index, double price) const
{
    if (!mapper())
        return false;
    const ScreenTransform tr = ScreenTransform::of(*mapper());
    const QPointF p = tr.map(index, price);
    const QPointF s = tr.map(m_start);
    const QPointF d = tr.map(m_end) - s;
    const double len2 = QPointF::dotProduct(d, d);
    // Guards the division by len2 below; a ray without length is hit as a point.
    if (std::sqrt(len2) < 1e-6)
        return distance(p, s) <= kLineHitPx;
    // t is the pointer's projection on the line in units of the start-to-end distance. With s
    // (0,0), d (10,0) and p (30,3), t is 3 and the pixel distance 3. Values above 1 stay valid
    // because the ray goes on past its end; negative ones lie behind the start.
    const double t = QPointF::dotProduct(p - s, d) / len2;
    return t >= 0 && distance(p, s + t * d) <= kLineHitPx;
}

DrawingObjectPtr RayLineObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<RayLineObject>(startIndex, startPrice, mapper());
    copy->m_end = {endIndex, endPrice};
    return copy;
}

// ---- ExtendedLineObject

ExtendedLineObject::ExtendedLineObject(double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
{
}

bool ExtendedLineObject::mayShow(const QRectF& area) const
{
    if (!mapper())
        return true;
    const ScreenTransform t = ScreenTransform::of(*mapper());
    const QPointF s = t.map(m_start);
    const QPointF d = t.map(m_end) - s;
    // Coinciding points define no line, so the area around the start point is tested instead.
    if (std::hypot(d.x(), d.y()) < 1e-6)
        return boxMeets(mapper(), area, {m_start}, showReach());
    return rayMeets(area, s, d, showReach(), true);
}

void ExtendedLineObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (!mapper())
        return;
    const QPointF s = screen(m_start);
    const QPointF d = screen(m_end) - s;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(linePen(*this, Qt::FlatCap));
    // Leaves a one-pixel mark where the points coincide, as there is no direction to extend.
    if (std::hypot(d.x(), d.y()) < 1e-6) {
        canvas.drawLine(s, s + QPointF(1, 0));
    } else if (const auto t = edgeFactors(s, d, mapper()->chartRect(), false)) {
        // Negative factors were kept, so the first one normally lies behind the start and the
        // second ahead of it, and one segment spans both sides.
        drawStyledSegment(canvas, s + t->first * d, s + t->second * d, lineStyle());
    }
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void ExtendedLineObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color());
    paintHandle(canvas, screen(m_end, &toScreen), color());
}

bool ExtendedLineObject::hitTest(double index, double price) const
{
    if (!mapper())
        return false;
    const ScreenTransform tr = ScreenTransform::of(*mapper());
    const QPointF p = tr.map(index, price);
    const QPointF s = tr.map(m_start);
    const QPointF d = tr.map(m_end) - s;
    const double len2 = QPointF::dotProduct(d, d);
    if (std::sqrt(len2) < 1e-6)
        return distance(p, s) <= kLineHitPx;
    const double t = QPointF::dotProduct(p - s, d) / len2;
    // Unlike the ray, t is not limited, because the line continues on both sides of its points.
    return distance(p, s + t * d) <= kLineHitPx;
}

DrawingObjectPtr ExtendedLineObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<ExtendedLineObject>(startIndex, startPrice, mapper());
    copy->m_end = {endIndex, endPrice};
    return copy;
}

// ---- Anchored lines

AnchoredLineObject::AnchoredLineObject(double index, double price, MapperPtr mapper)
    : m_anchor{index, price}
{
    DrawingObject::setMapper(std::move(mapper));
}

bool AnchoredLineObject::mayShow(const QRectF& area) const
{
    if (!mapper())
        return true;
    // The area grows by 12 pixels plus the stroke width on each side, so a line just outside it
    // still counts while its stroke or handle could reach in.
    const QRectF reach = area.adjusted(-12 - strokeWidth(), -12 - strokeWidth(), 12 + strokeWidth(), 12 + strokeWidth());
    const QPointF a = ScreenTransform::of(*mapper()).map(m_anchor);
    // A horizontal or vertical segment makes a rectangle without height or width, and
    // QRectF::intersects is false for those. Half a pixel on each side gives it an area: a line at
    // y 40 becomes 39.5 to 40.5. normalized() handles segments that run leftwards.
    for (const auto& s : buildSegments(mapper()->chartRect(), a))
        if (QRectF(s.from, s.to).normalized().adjusted(-0.5, -0.5, 0.5, 0.5).intersects(reach))
            return true;
    return reach.contains(a);
}

void AnchoredLineObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (!mapper())
        return;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(linePen(*this, Qt::RoundCap));
    for (const auto& s : buildSegments(mapper()->chartRect(), mapper()->dataToScreen(m_anchor.index, m_anchor.price)))
        drawStyledSegment(canvas, s.from, s.to, lineStyle());
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void AnchoredLineObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    // The namespace has to be spelled out, since the parameter toScreen hides the function of that
    // name.
    paintHandle(canvas, drawing::toScreen(mapper(), m_anchor, &toScreen), color());
}

bool AnchoredLineObject::hitTest(double index, double price) const
{
    if (!mapper())
        return false;
    const ScreenTransform t = ScreenTransform::of(*mapper());
    const QPointF p = t.map(index, price);
    const QPointF a = t.map(m_anchor);
    // Every segment runs horizontally or vertically through the anchor.
    if (std::abs(p.x() - a.x()) > kLineHitPx && std::abs(p.y() - a.y()) > kLineHitPx)
        return false;
    // Measuring to the bounded segment rather than to the endless line keeps a horizontal ray from
    // being hit left of its anchor.
    for (const auto& s : buildSegments(mapper()->chartRect(), a))
        if (distanceToSegment(p, s.from, s.to) <= kLineHitPx)
            return true;
    return false;
}

// The anchor is the sole handle, number 0. The index tolerance is ignored.
std::optional<int> AnchoredLineObject::hitTestHandles(double index, double price, double, double priceTolerance) const
{
    if (handleHit({index, price}, m_anchor, priceTolerance))
        return 0;
    return std::nullopt;
}

void AnchoredLineObject::updateHandle(int handle, double index, double price)
{
    if (handle == 0)
        m_anchor = {index, price};
}

void AnchoredLineObject::startMoving(double index, double price)
{
    m_moving = true;
    m_grab = DataPoint{index, price};
    m_grabAnchor = m_anchor;
}

void AnchoredLineObject::updateMoving(double index, double price)
{
    if (!m_moving || !m_grab)
        return;
    // Works from the anchor stored at the grab, so repeated calls do not add up. Anchor (10,100)
    // grabbed at (12,101) with the pointer now at (15,99) gives (13,98).
    m_anchor = {m_grabAnchor.index + index - m_grab->index, m_grabAnchor.price + price - m_grab->price};
}

void AnchoredLineObject::finishMoving()
{
    m_moving = false;
    m_grab.reset();
}

QList<AnchoredLineSegment> HorizontalLineObject::buildSegments(QRectF r, QPointF a) const
{
    return {{QPointF(r.left(), a.y()), QPointF(r.right(), a.y())}};
}

// Starts at the anchor itself, which makes this the one kind here whose extent depends on both
// anchor coordinates.
QList<AnchoredLineSegment> HorizontalRayObject::buildSegments(QRectF r, QPointF a) const
{
    return {{a, QPointF(r.right(), a.y())}};
}

QList<AnchoredLineSegment> VerticalLineObject::buildSegments(QRectF r, QPointF a) const
{
    return {{QPointF(a.x(), r.top()), QPointF(a.x(), r.bottom())}};
}

// Two segments crossing at the anchor; touching either one is enough for a hit.
QList<AnchoredLineSegment> CrossLineObject::buildSegments(QRectF r, QPointF a) const
{
    return {{QPointF(r.left(), a.y()), QPointF(r.right(), a.y())}, {QPointF(a.x(), r.top()), QPointF(a.x(), r.bottom())}};
}

} // namespace qix::drawing
