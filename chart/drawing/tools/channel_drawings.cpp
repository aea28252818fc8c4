/*
 * Draws, hit-tests and edits two drawings built from three points, a parallel channel and a
 * pitchfork. The points are stored as bar index and price and become pixels only while painting or
 * testing. The third point is optional until the second step, so code that reads it first checks
 * for it or falls back to the start. The channel's fourth corner is not stored but derived, so
 * dragging it means changing a stored point. The pitchfork works out its rays separately for
 * visibility, painting and hit testing, and those three calculations must stay in step.
 */
#include "drawing/tools/channel_drawings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QPainter>
#include <QPainterPath>

#include "core/chart_coordinate_mapper.h"

namespace qix::drawing {

namespace {

DataPoint mid(DataPoint a, DataPoint b)
{
    return {(a.index + b.index) / 2, (a.price + b.price) / 2};
}

// Pixel test against a data segment: the projection is taken in data units (bars and prices as they stand),
// the reach measured on screen. A segment with no extent is no target.
bool nearDataSegment(const MapperPtr& mapper, DataPoint p, DataPoint a, DataPoint b)
{
    // Pixels cannot be measured without a mapper, so nothing is hit.
    if (!mapper)
        return false;
    const double di = b.index - a.index;
    const double dp = b.price - a.price;
    const double len2 = di * di + dp * dp;
    if (len2 == 0)
        return false;
    // t is the position along the segment, clamped so that a point past either end is measured
    // against that end. From bar 10 to bar 20 at one price, a pointer at bar 15 gives 0.5 and one
    // at bar 25 gives 1.
    const double t = std::clamp(((p.index - a.index) * di + (p.price - a.price) * dp) / len2, 0.0, 1.0);
    const ScreenTransform screen = ScreenTransform::of(*mapper);
    return distance(screen.map(p), screen.map({a.index + t * di, a.price + t * dp})) <= kLineHitPx;
}

// Marks the two middle handles, which move a line in price only, apart from the corner handles.
// The painter state is saved and restored, so the caller's pen survives.
void paintSquareHandle(QPainter& canvas, QPointF centre, QRgb color)
{
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(centre - QPointF(5, 5), QSizeF(10, 10)), 2, 2);
    canvas.fillPath(square, withOpacity(0xFFFFFFFF, 0.8));
    canvas.setPen(QPen(QColor::fromRgba(color), 1));
    canvas.drawPath(square);
    canvas.restore();
}

} // namespace

// ---- Parallel channel

ParallelChannelObject::ParallelChannelObject(double index, double price, MapperPtr mapper)
    : ThreePointDrawing(index, price, std::move(mapper))
{
}

// Without a third point the start stands in for it and the result is simply m_end, so callers need
// no check of their own. With start (10, 100), end (20, 110) and third (10, 90) it gives (20,
// 100).
DataPoint ParallelChannelObject::fourth() const
{
    const DataPoint c = m_third.value_or(m_start);
    return {c.index + (m_end.index - m_start.index), c.price + (m_end.price - m_start.price)};
}

// In the second step the pointer's price sets the far end of the parallel line, and its index is
// ignored. With start (10, 100), end (20, 110) and a pointer price of 95, the third point becomes
// (10, 85) and fourth() is (20, 95). From step 3 on, moves change nothing here.
void ParallelChannelObject::update(double index, double price)
{
    if (m_step <= 1)
        m_end = {index, price};
    else if (m_step == 2)
        m_third = DataPoint{m_start.index, price - (m_end.price - m_start.price)};
}

// Goes from placing the end to placing the parallel line, then to finished; further calls do
// nothing.
void ParallelChannelObject::nextStep()
{
    if (m_step < 2) {
        m_step = 2;
        // The parallel line begins on top of the base line and leaves it with the next update().
        m_third = m_start;
    } else if (m_step == 2) {
        m_step = 3;
    }
}

void ParallelChannelObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    // Skips the work when the bars of all four corners are off the canvas; before the third point
    // exists, its entries repeat the start and the end.
    if (offCanvasHorizontally(canvas, mapper(), {m_start.index, m_end.index, m_third ? m_third->index : m_start.index, fourth().index}, 8))
        return;
    if (!mapper())
        return;
    const QPointF a = screen(m_start);
    const QPointF b = screen(m_end);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    const QPen pen(QColor::fromRgba(color()), strokeWidth());
    canvas.setPen(pen);
    canvas.drawLine(a, b);
    if (m_third) {
        const QPointF c = screen(*m_third);
        // The same vector as the base line keeps the two lines parallel on screen.
        const QPointF d = c + (b - a);
        canvas.drawLine(c, d);
        // The corners go round the outline; listing c before d would make the polygon cross
        // itself.
        fillVisiblePolygon(canvas, QPolygonF({a, b, d, c}), withOpacity(color(), 0.1));
        // The middle line stays 1 px wide whatever the stroke width.
        canvas.setPen(QPen(QColor::fromRgba(color()), 1));
        drawDashedLine(canvas, (a + c) / 2, (b + d) / 2, 4, 8);
    }
    canvas.restore();
    // Handles come after restore(), on top of the lines and free of the pen set above.
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void ParallelChannelObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    const QPointF a = screen(m_start, &toScreen);
    const QPointF b = screen(m_end, &toScreen);
    paintHandle(canvas, a, color());
    paintHandle(canvas, b, color());
    // While the first line is being drawn only its two ends have handles.
    if (!m_third)
        return;
    const QPointF c = screen(*m_third, &toScreen);
    const QPointF d = c + (b - a);
    paintHandle(canvas, c, color());
    paintHandle(canvas, d, color());
    // These two squares are handles 4 and 5 of hitTestHandles() and updateHandle().
    paintSquareHandle(canvas, (a + b) / 2, color());
    paintSquareHandle(canvas, (c + d) / 2, color());
}

bool ParallelChannelObject::hitTest(double index, double price) const
{
    if (farFromBars(mapper(), index, {m_start.index, m_end.index, m_third ? m_third->index : m_start.index, fourth().index}, 8))
        return false;
    const DataPoint p{index, price};
    if (nearDataSegment(mapper(), p, m_start, m_end))
        return true;
    if (!m_third)
        return false;
    const DataPoint d = fourth();
    // The dashed middle line is a target too, but the filled area between the lines is not.
    return nearDataSegment(mapper(), p, *m_third, d)
        || nearDataSegment(mapper(), p, mid(m_start, *m_third), mid(m_end, d));
}

std::optional<int> ParallelChannelObject::hitTestHandles(double index, double price, double,
    double priceTolerance) const
{
    const DataPoint p{index, price};
    if (!m_third) {
        if (handleHit(p, m_start, priceTolerance))
            return 0;
        if (handleHit(p, m_end, priceTolerance))
            return 1;
        return std::nullopt;
    }
    const DataPoint d = fourth();
    // The order settles overlaps. Right after nextStep() the third point lies on the start and the
    // fourth on the end, so handles 2 and 3 win over 0 and 1, and the parallel line is the one
    // dragged. The numbers must match the cases in updateHandle().
    const std::array<std::pair<int, DataPoint>, 6> order{{{3, d}, {2, *m_third}, {0, m_start}, {1, m_end},
        {4, mid(m_start, m_end)}, {5, mid(*m_third, d)}}};
    for (const auto& [handle, point] : order)
        if (handleHit(p, point, priceTolerance))
            return handle;
    return std::nullopt;
}

void ParallelChannelObject::updateHandle(int handle, double index, double price)
{
    switch (handle) {
    case 0: {
        // The third point takes the same shift in bars, which keeps its offset from the start.
        // Moving the start from bar 10 to 12 moves the third point 2 bars as well, while the
        // fourth corner keeps its bar.
        const double shift = index - m_start.index;
        m_start = {index, price};
        if (m_third)
            m_third->index += shift;
        break;
    }
    case 1:
        m_end = {index, price};
        break;
    case 2:
        // The start follows sideways. The shift must be taken before m_third is overwritten, or it
        // would be zero.
        if (m_third)
            m_start.index += index - m_third->index;
        m_third = DataPoint{index, price};
        break;
    case 3:
        // Solves fourth() for the end so that the corner lands on the pointer. With start (10,
        // 100), third (10, 90) and pointer (25, 105), the end becomes (25, 115) and fourth() gives
        // (25, 105).
        if (m_third)
            m_end = {m_start.index + (index - m_third->index), m_start.price + (price - m_third->price)};
        break;
    case 4: {
        // Both ends move by one price offset, so slope and bars stay. The parallel line does not
        // move, and the channel's width changes instead.
        const double delta = price - (m_start.price + m_end.price) / 2;
        m_start.price += delta;
        m_end.price += delta;
        break;
    }
    case 5:
        // Moving the third point moves the fourth equally, so the midpoint lands on the pointer's
        // price. With third 90, fourth 100 and pointer 98, the midpoint is 95 and the third point
        // becomes 93.
        if (m_third)
            m_third->price += price - (m_third->price + fourth().price) / 2;
        break;
    default:
        break;
    }
}

QList<DrawingToolbarActionId> ParallelChannelObject::toolbarActions() const
{
    using A = DrawingToolbarActionId;
    return {A::color, A::width, A::lock, A::deleteObject};
}

DrawingObjectPtr ParallelChannelObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<ParallelChannelObject>(startIndex, startPrice, mapper());
    // The constructor takes only the start, so the end is set separately.
    copy->setEnd({endIndex, endPrice});
    return copyPoints(copy);
}

// ---- Pitchfork

namespace {

// The index is a position in levels: the outer pair shares one colour, the half-way pair another,
// and the median at index 2 takes the default.
QColor pitchforkLevelColor(size_t i)
{
    switch (i) {
    case 0:
    case 4:
        return withOpacity(0xFF2196F3, 0.9);
    case 1:
    case 3:
        return withOpacity(0xFF4CAF50, 0.9);
    default:
        return QColor::fromRgba(0xFFF44336);
    }
}

} // namespace

PitchforkObject::PitchforkObject(double index, double price, MapperPtr mapper)
    : ThreePointDrawing(index, price, std::move(mapper))
{
}

// The direction is not normalised, so factor counts lengths of d. From x 100 with d (200, 0) and a
// right edge at 500, factor is 2 and the segment ends at x 500. A direction of almost no length
// gives no segment.
std::optional<PitchforkObject::Segment> PitchforkObject::segmentInBounds(QPointF origin, QPointF d) const
{
    if (!mapper() || std::hypot(d.x(), d.y()) < 1e-6)
        return std::nullopt;
    const QRectF r = mapper()->chartRect();
    double factor = std::numeric_limits<double>::infinity();
    // Negative values are edges behind the origin and do not count; the nearest of the others ends
    // the ray.
    auto take = [&](double t) {
        if (t >= 0)
            factor = std::min(factor, t);
    };
    if (std::abs(d.x()) > 1e-6)
        take((r.right() - origin.x()) / d.x());
    if (std::abs(d.y()) > 1e-6) {
        take((r.top() - origin.y()) / d.y());
        take((r.bottom() - origin.y()) / d.y());
    }
    // No edge limits a level ray pointing left, so it needs a finite length.
    if (!std::isfinite(factor))
        factor = 1000;
    return Segment{origin, origin + factor * d};
}

// The rays run far beyond the three points, so they are tested one by one when the base class's
// test fails.
bool PitchforkObject::mayShow(const QRectF& area) const
{
    if (ThreePointDrawing::mayShow(area))
        return true;
    // Without a mapper nothing can be ruled out, so the answer is true; without a third point
    // there are no rays to add.
    if (!mapper() || !m_third || m_step <= 1)
        return !mapper();
    const ScreenTransform t = ScreenTransform::of(*mapper());
    const QPointF a = t.map(m_start);
    const QPointF b = t.map(m_end);
    const QPointF m = (b + t.map(*m_third)) / 2;
    // The median starts at the pivot and the others on the line through b and c: k = 1 gives b,
    // and k = -1 gives c.
    for (double k : levels)
        if (rayMeets(area, k == 0 ? a : m + k * (b - m), m - a, showReach()))
            return true;
    return false;
}

void PitchforkObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (!mapper())
        return;
    const QPointF a = screen(m_start);
    const QPointF b = screen(m_end);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    if (!m_third || m_step <= 1) {
        canvas.setPen(QPen(QColor::fromRgba(color()), strokeWidth()));
        canvas.drawLine(a, b);
    } else {
        const QPointF c = screen(*m_third);
        const QPointF m = (b + c) / 2;
        const QPointF d = m - a;
        const QPointF e = b - m;
        std::array<std::optional<Segment>, 5> rays;
        // The rays keep the positions of levels, because colours and bands are picked by index.
        for (size_t i = 0; i < levels.size(); ++i) {
            const QPointF origin = levels[i] == 0 ? a : m + levels[i] * e;
            rays[i] = segmentInBounds(origin, d);
            if (rays[i]) {
                canvas.setPen(QPen(pitchforkLevelColor(i), strokeWidth()));
                drawVisibleLine(canvas, rays[i]->from, rays[i]->to);
            }
        }
        auto band = [&](size_t i, size_t j, QRgb fill) {
            // A pivot lying on the middle of b and c gives no direction, hence no rays and no
            // bands.
            if (!rays[i] || !rays[j])
                return;
            fillVisiblePolygon(canvas, QPolygonF({rays[i]->from, rays[i]->to, rays[j]->to, rays[j]->from}),
                withOpacity(fill, 0.1));
        };
        // Only the strips between each outer ray and its half-way neighbour are filled; the area
        // around the median stays clear.
        band(0, 1, 0xFF2196F3);
        band(3, 4, 0xFF4CAF50);
        canvas.setPen(QPen(withOpacity(color(), 0.5), 1));
        canvas.drawLine(b, c);
    }
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void PitchforkObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color());
    paintHandle(canvas, screen(m_end, &toScreen), color());
    if (m_third)
        paintHandle(canvas, screen(*m_third, &toScreen), color());
}

bool PitchforkObject::hitTest(double index, double price) const
{
    if (!mapper() || !m_third)
        return false;
    const ScreenTransform tr = ScreenTransform::of(*mapper());
    const QPointF p = tr.map(index, price);
    const QPointF a = tr.map(m_start);
    const QPointF b = tr.map(m_end);
    const QPointF c = tr.map(*m_third);
    const QPointF m = (b + c) / 2;
    const QPointF d = m - a;
    const QPointF e = b - m;
    const double len2 = QPointF::dotProduct(d, d);
    for (double k : levels) {
        const QPointF o = k == 0 ? a : m + k * e;
        // With no median direction to project on, and to avoid dividing by zero, only the ray
        // origins can be hit.
        if (std::sqrt(len2) < 1e-6) {
            if (distance(p, o) <= kLineHitPx)
                return true;
            continue;
        }
        const double t = QPointF::dotProduct(p - o, d) / len2;
        // Past the origin t has no upper limit, so the ray is hit along its whole length. Behind
        // it 1% of the median's length is allowed, which is 1 px for a 100 px median.
        if (t >= -0.01 && distance(p, o + t * d) <= kLineHitPx)
            return true;
    }
    return false;
}

std::optional<int> PitchforkObject::hitTestHandles(double index, double price, double, double priceTolerance) const
{
    return handlesInOrder({index, price}, priceTolerance);
}

QList<DrawingToolbarActionId> PitchforkObject::toolbarActions() const
{
    using A = DrawingToolbarActionId;
    // No colour action: the rays take fixed colours from pitchforkLevelColor().
    return {A::width, A::lock, A::deleteObject};
}

DrawingObjectPtr PitchforkObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<PitchforkObject>(startIndex, startPrice, mapper());
    copy->setEnd({endIndex, endPrice});
    return copyPoints(copy);
}

} // namespace qix::drawing
