/*
 * Draws four Fibonacci tools: retracement, trend-based extension, time zones and channel. Each
 * walks a shared table of ratios or zone numbers and derives a line per entry from its two or
 * three stored points, so the levels themselves are not stored. Painting first maps the points to
 * pixels, then draws fills, lines and labels, and adds handles last when the object is selected or
 * hovered. The mayShow() tests must cover the furthest level and its label as well as the points,
 * or a drawing could vanish while part of it is still in view.
 */
#include "drawing/tools/fib_drawings.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "core/chart_coordinate_mapper.h"
#include "renderer/chart_text.h"

namespace qix::drawing {

namespace {

constexpr double kLabelSize = 10;
// Room for a level label beside its line.
constexpr double kLabelReach = 220;

// Shared by the retracement, the extension and the time zones; the channel has its own list
// without the colour action.
QList<DrawingToolbarActionId> fibActions()
{
    using A = DrawingToolbarActionId;
    return {A::color, A::width, A::lock, A::deleteObject};
}

// Screen y of a price by the mapper's visible bounds; a zero span counts as 1e-9.
double levelY(const ChartCoordinateMapper& mapper, double price)
{
    return mapper.priceToScreenY(price);
}

// x is the label's left edge, or its right edge when rightAligned is set: a label 40 px wide at x
// 300 then starts at 260. The text is measured first because both this and the vertical centring
// need its size.
void drawLabel(QPainter& canvas, const QString& text, QColor color, double x, double centreY, bool rightAligned)
{
    const QSizeF size = labelText(text, kLabelSize).size;
    const double left = rightAligned ? x - size.width() : x;
    drawLabelText(canvas, QPointF(left, centreY - size.height() / 2), text, color, kLabelSize);
}

} // namespace

// ---- Retracement

FibRetracementObject::FibRetracementObject(double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
{
}

// The ratio is shown as a percentage and the price arrives already formatted: 0.618 with "105.20"
// gives "61.8% (105.20)". The channel uses this form too.
QString FibRetracementObject::levelLabel(double ratio, const QString& price)
{
    return QString::number(ratio * 100, 'f', 1) + "% (" + price + ")";
}

bool FibRetracementObject::mayShow(const QRectF& area) const
{
    // The last ratio's price is added because that level may lie outside the two points; the reach
    // leaves room for the labels beside the lines.
    return boxMeets(mapper(), area, {m_start, m_end, {m_start.index, levelPrice(kFibRatios.back())}}, kLabelReach);
}

void FibRetracementObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    // The margin equals kLabelReach, so the labels still show when the lines themselves have just
    // left the canvas.
    if (offCanvasHorizontally(canvas, mapper(), {m_start.index, m_end.index}, 220))
        return;
    if (!mapper())
        return;
    const ChartCoordinateMapper& m = *mapper();
    const QPointF a = screen(m_start);
    const QPointF b = screen(m_end);
    // The second point may lie left of the first, so the ends are sorted before the levels and
    // labels use them.
    const double xL = std::min(a.x(), b.x());
    const double xR = std::max(a.x(), b.x());
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(QPen(withOpacity(color(), 0.7), strokeWidth()));
    drawDashedLine(canvas, a, b, 4, 8);

    // The highest and lowest level are searched for, so the fill is right whether the trend rises
    // or falls and whatever order the ratios have.
    double hi = levelPrice(kFibRatios.front());
    double lo = hi;
    for (double r : kFibRatios) {
        hi = std::max(hi, levelPrice(r));
        lo = std::min(lo, levelPrice(r));
    }
    // The higher price lies higher on the screen and so gives the top edge.
    const double yTop = levelY(m, hi);
    const double yBottom = levelY(m, lo);
    fillVisibleRect(canvas, QRectF(QPointF(xL, yTop), QPointF(xR, yBottom)), withOpacity(color(), 0.1));

    const QPen levelPen(withOpacity(color(), 0.8), strokeWidth());
    for (double r : kFibRatios) {
        const double price = levelPrice(r);
        const double y = levelY(m, price);
        canvas.setPen(levelPen);
        canvas.drawLine(QPointF(xL, y), QPointF(xR, y));
        // Labels always stand 8 px right of the right-hand end, whichever way the trend was drawn.
        drawLabel(canvas, levelLabel(r, formatLevelPrice(mapper(), price)), QColor::fromRgba(color()), xR + 8, y,
            false);
    }
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void FibRetracementObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color(), strokeWidth());
    paintHandle(canvas, screen(m_end, &toScreen), color(), strokeWidth());
}

bool FibRetracementObject::hitTest(double index, double price) const
{
    // Only the dashed line between the two points is a target, not the levels or the fill.
    return onFibSegment({index, price}, m_start, m_end, 0.05, 0.01);
}

QList<DrawingToolbarActionId> FibRetracementObject::toolbarActions() const
{
    return fibActions();
}

DrawingObjectPtr FibRetracementObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<FibRetracementObject>(startIndex, startPrice, mapper());
    copy->setEnd({endIndex, endPrice});
    return copy;
}

// ---- Trend-based extension

TrendBasedFibExtensionObject::TrendBasedFibExtensionObject(double index, double price, MapperPtr mapper)
    : ThreePointDrawing(index, price, std::move(mapper))
{
}

// Unlike the retracement, the plain ratio is shown with three decimals: 0.618 gives "0.618" before
// the price.
QString TrendBasedFibExtensionObject::levelLabel(double ratio, const QString& price)
{
    return QString::number(ratio, 'f', 3) + " (" + price + ")";
}

bool TrendBasedFibExtensionObject::mayShow(const QRectF& area) const
{
    // Without a third point there are no levels or labels, so the line's own reach is enough.
    if (!m_third)
        return boxMeets(mapper(), area, {m_start, m_end}, showReach());
    return boxMeets(mapper(), area, {m_start, m_end, *m_third, {m_third->index, levelPrice(kFibRatios.back())}},
        kLabelReach);
}

void TrendBasedFibExtensionObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (offCanvasHorizontally(canvas, mapper(), {m_start.index, m_end.index, m_third ? m_third->index : m_start.index}, 220))
        return;
    if (!mapper())
        return;
    const ChartCoordinateMapper& m = *mapper();
    const QPointF a = screen(m_start);
    const QPointF b = screen(m_end);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(QPen(QColor::fromRgba(color()), strokeWidth()));
    canvas.drawLine(a, b);
    if (m_third) {
        const QPointF c = screen(*m_third);
        canvas.drawLine(b, c);
        // The levels span the bars between the second and third points, in whichever order these
        // lie.
        const double xL = std::min(b.x(), c.x());
        const double xR = std::max(b.x(), c.x());
        for (size_t i = 0; i < kFibRatios.size(); ++i) {
            // The colours start again when there are more ratios than colours; with five colours,
            // the sixth level would take the first.
            const QRgb levelColor = kFibLevelColors[i % kFibLevelColors.size()];
            const double price = levelPrice(kFibRatios[i]);
            const double y = levelY(m, price);
            // Each band reaches to the next level, so the last level has none.
            if (i + 1 < kFibRatios.size()) {
                const double yNext = levelY(m, levelPrice(kFibRatios[i + 1]));
                fillVisibleRect(canvas, QRectF(QPointF(xL, y), QPointF(xR, yNext)), withOpacity(levelColor, 0.1));
            }
            canvas.setPen(QPen(QColor::fromRgba(levelColor), strokeWidth()));
            canvas.drawLine(QPointF(xL, y), QPointF(xR, y));
            // Labels stand on the outer side of the third point: they start 8 px right of it when
            // it lies right of the second point, and otherwise end 8 px left of it.
            const bool right = c.x() >= b.x();
            drawLabel(canvas, levelLabel(kFibRatios[i], formatLevelPrice(mapper(), price)),
                QColor::fromRgba(levelColor), right ? c.x() + 8 : c.x() - 8, y, !right);
        }
    }
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void TrendBasedFibExtensionObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color());
    paintHandle(canvas, screen(m_end, &toScreen), color());
    if (m_third)
        paintHandle(canvas, screen(*m_third, &toScreen), color());
}

bool TrendBasedFibExtensionObject::hitTest(double index, double price) const
{
    const DataPoint p{index, price};
    if (onFibSegment(p, m_start, m_end, 0.05, 0.01))
        return true;
    // Besides the first leg only the line to the third point can be hit; the levels and bands
    // cannot.
    return m_third && onFibSegment(p, m_end, *m_third, 0.05, 0.01);
}

QList<DrawingToolbarActionId> TrendBasedFibExtensionObject::toolbarActions() const
{
    return fibActions();
}

DrawingObjectPtr TrendBasedFibExtensionObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<TrendBasedFibExtensionObject>(startIndex, startPrice, mapper());
    copy->setEnd({endIndex, endPrice});
    return copyPoints(copy);
}

// ---- Time zones

FibTimeZoneObject::FibTimeZoneObject(double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
{
}

bool FibTimeZoneObject::mayShow(const QRectF& area) const
{
    // Full-height lines from the first point to the last zone, labels right of them; handles at both points.
    if (!mapper())
        return true;
    const double x0 = mapper()->indexToScreenX(std::min(m_start.index, m_end.index));
    const double x1 = mapper()->indexToScreenX(std::max(zoneIndex(kFibTimeZones.back()), m_end.index));
    // Only the horizontal position counts, since the lines span the full height. The margins are
    // 30 px on the right for a label and 8 px on the left.
    return !(x1 + 30 < area.left() || x0 - 8 > area.right());
}

void FibTimeZoneObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (!mapper())
        return;
    const ChartCoordinateMapper& m = *mapper();
    const QColor c = QColor::fromRgba(color());
    canvas.save();
    canvas.setPen(QPen(c, strokeWidth()));
    for (int k : kFibTimeZones) {
        const double x = m.indexToScreenX(zoneIndex(k));
        // Zones outside the content are skipped one at a time; stopping at the first would lose
        // later zones when the early ones are scrolled off to the left.
        if (x < 0 || x > m.chartContentWidth())
            continue;
        canvas.drawLine(QPointF(x, 0), QPointF(x, m.chartContentHeight()));
        // The label is the zone's number from the table, not its bar index.
        drawLabelText(canvas, QPointF(x + 4, 10), QString::number(k), c, kLabelSize);
    }
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void FibTimeZoneObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color());
    paintHandle(canvas, screen(m_end, &toScreen), color());
}

bool FibTimeZoneObject::hitTest(double index, double) const
{
    // Zones of no width are not hit by their body; their handles still are.
    const double u = unit();
    // Written as a negation so that a NaN width is refused as well.
    if (!(u > 0))
        return false;
    // Only the line at the first point and the one a unit later can be hit, within 1.5 bars and at
    // any price. With a start at bar 40 and a unit of 5, bars 39 and 46 hit, but bar 50 does not.
    return std::abs(index - m_start.index) < 1.5 || std::abs(index - (m_start.index + u)) < 1.5;
}

// The offset is added to the positions held at the grab, so repeated calls do not add up: from bar
// 40, offsets of 2 and then 3 end at 43. Both points move alike, which keeps the distance between
// them, and the price offset is ignored because the lines are vertical.
void FibTimeZoneObject::applyMove(double dIndex, double)
{
    m_start.index = m_grabStart.index + dIndex;
    m_end.index = m_grabEnd.index + dIndex;
}

QList<DrawingToolbarActionId> FibTimeZoneObject::toolbarActions() const
{
    return fibActions();
}

DrawingObjectPtr FibTimeZoneObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<FibTimeZoneObject>(startIndex, startPrice, mapper());
    copy->setEnd({endIndex, endPrice});
    return copy;
}

// ---- Channel

FibChannelObject::FibChannelObject(double index, double price, MapperPtr mapper)
    : ThreePointDrawing(index, price, std::move(mapper))
{
}

void FibChannelObject::nextStep()
{
    if (m_step < 2) {
        m_step = 2;
        // The third point starts on the end and so exists as soon as the second step begins, which
        // paint() requires before it draws any levels.
        m_third = m_end;
    } else if (m_step == 2) {
        m_step = 3;
    }
}

bool FibChannelObject::mayShow(const QRectF& area) const
{
    if (!m_third || m_step <= 1)
        return boxMeets(mapper(), area, {m_start, m_end, m_third.value_or(m_start)}, showReach());
    const double r = kFibRatios.back();
    // The far line is the base line moved by the last ratio times the offset to the third point.
    // With start (10, 100), third (10, 90) and a ratio of 2, it would start at (10, 80).
    const DataPoint far{m_start.index + r * (m_third->index - m_start.index),
        m_start.price + r * (m_third->price - m_start.price)};
    const DataPoint farEnd{far.index + m_end.index - m_start.index, far.price + m_end.price - m_start.price};
    return boxMeets(mapper(), area, {m_start, m_end, *m_third, far, farEnd}, kLabelReach);
}

void FibChannelObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (!mapper())
        return;
    const QPointF a = screen(m_start);
    const QPointF b = screen(m_end);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    // Until the third point is being placed, only the base line is drawn.
    if (!m_third || m_step <= 1) {
        canvas.setPen(QPen(QColor::fromRgba(color()), strokeWidth()));
        canvas.drawLine(a, b);
    } else {
        // v runs along the channel and w across it. Each level starts at a plus its ratio times w
        // and keeps v, so all the lines are parallel and equally long; ratio 0 is the base line
        // and ratio 1 passes through the third point.
        const QPointF v = b - a;
        const QPointF w = screen(*m_third) - a;
        for (size_t i = 0; i < kFibRatios.size(); ++i) {
            const QRgb c = kFibLevelColors[i % kFibLevelColors.size()];
            const QPointF p = a + kFibRatios[i] * w;
            const QPointF q = p + v;
            if (i + 1 < kFibRatios.size()) {
                const QPointF pn = a + kFibRatios[i + 1] * w;
                // The far side is listed backwards so that the outline does not cross itself.
                fillVisiblePolygon(canvas, QPolygonF({p, q, pn + v, pn}), withOpacity(c, 0.1));
            }
            canvas.setPen(QPen(QColor::fromRgba(c), strokeWidth()));
            drawVisibleLine(canvas, p, q);
            // The label stands beside the end that belongs to m_end, even when that is the
            // left-hand one.
            drawLabel(canvas,
                FibRetracementObject::levelLabel(kFibRatios[i], formatLevelPrice(mapper(), levelPrice(kFibRatios[i]))),
                QColor::fromRgba(c), q.x() + 8, q.y(), false);
        }
    }
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void FibChannelObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color());
    paintHandle(canvas, screen(m_end, &toScreen), color());
    if (m_third)
        paintHandle(canvas, screen(*m_third, &toScreen), color());
}

bool FibChannelObject::hitTest(double index, double price) const
{
    const DataPoint p{index, price};
    if (!m_third)
        return onFibSegment(p, m_start, m_end, 0.05, 0.01);
    // Rebuilds the level lines of paint() in bars and prices, so both must use the same ratios and
    // offsets. The fills between them are no target.
    const DataPoint v{m_end.index - m_start.index, m_end.price - m_start.price};
    for (double r : kFibRatios) {
        const DataPoint s{m_start.index + r * (m_third->index - m_start.index),
            m_start.price + r * (m_third->price - m_start.price)};
        if (onFibSegment(p, s, {s.index + v.index, s.price + v.price}, 0.05, 0.01))
            return true;
    }
    return false;
}

QList<DrawingToolbarActionId> FibChannelObject::toolbarActions() const
{
    using A = DrawingToolbarActionId;
    // No colour action, as the levels take their colours from kFibLevelColors.
    return {A::width, A::lock, A::deleteObject};
}

DrawingObjectPtr FibChannelObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<FibChannelObject>(startIndex, startPrice, mapper());
    copy->setEnd({endIndex, endPrice});
    return copyPoints(copy);
}

} // namespace qix::drawing
