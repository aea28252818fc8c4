/*
 * Fits a least-squares line to the candle closes between two dragged bars and draws it with a band
 * on either side. Painting, selection and hit testing each call computeRegression afresh, so they
 * agree on one line and follow changes in the candles. The stored points supply the bar range,
 * while their prices matter to the line only in the fallback that joins them directly. Screen
 * positions therefore come from the fit at a bar index, not from the stored prices.
 */
#include "drawing/tools/regression_trend_drawing.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "core/chart_coordinate_mapper.h"

namespace qix::drawing {

RegressionTrendObject::RegressionTrendObject(double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
{
}

RegressionResult RegressionTrendObject::computeRegression() const
{
    // Fallback line straight through both points, with zero deviation so that no bands are
    // painted. Points (10, 100) and (20, 110) give slope 1 and intercept 90.
    auto twoPoint = [this] {
        double dx = m_end.index - m_start.index;
        // Two points on the same bar would divide by zero; a run of 1 keeps the slope finite.
        if (std::abs(dx) < 1e-6)
            dx = 1;
        RegressionResult r;
        r.slope = (m_end.price - m_start.price) / dx;
        r.intercept = m_start.price - r.slope * m_start.index;
        return r;
    };
    if (!mapper() || mapper()->candles().isEmpty())
        return twoPoint();
    const KLineList& candles = mapper()->candles();
    const double lo = std::min(m_start.index, m_end.index);
    const double hi = std::max(m_start.index, m_end.index);
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return twoPoint();
    // Floor and ceil widen the range outward to whole bars, then it is cut to the candles that
    // exist: 2.4 to 5.2 covers bars 2 to 6 when there are at least seven candles.
    const qint64 first = std::max<qint64>(qint64(std::floor(std::max(lo, -1.0))), 0);
    const qint64 last = std::min<qint64>(qint64(std::ceil(std::min(hi, double(candles.size())))), candles.size() - 1);
    // A fit needs two bars. This also catches a range lying wholly before or after the candles.
    if (first >= last)
        return twoPoint();
    const double n = double(last - first + 1);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (qint64 j = first; j <= last; ++j) {
        const double x = double(j);
        const double y = candles[j].close;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    RegressionResult r;
    // Closes 1, 3, 2 on bars 0 to 2 give n 3, sx 3, sy 6, sxx 5 and sxy 7, so d is 6, the slope
    // 0.5 and the intercept 1.5. A vanishing d yields a flat line at the mean close.
    const double d = n * sxx - sx * sx;
    r.slope = std::abs(d) >= 1e-9 ? (n * sxy - sx * sy) / d : 0;
    r.intercept = (sy - sx * r.slope) / n;
    double sum = 0;
    for (qint64 j = first; j <= last; ++j) {
        const double e = candles[j].close - r.priceAt(double(j));
        sum += e * e;
    }
    // The squared errors are divided by n, not n - 1. In the example above they sum to 1.5, giving
    // about 0.707 and bands about 1.414 from the line.
    r.standardDeviation = std::sqrt(sum / n);
    return r;
}

void RegressionTrendObject::drawGuides(QPainter& canvas)
{
    if (!mapper())
        return;
    const QRectF rect = mapper()->chartRect();
    canvas.save();
    canvas.setPen(QPen(withOpacity(color(), 0.5), 1));
    for (double index : {m_start.index, m_end.index}) {
        const double x = mapper()->indexToScreenX(index);
        canvas.drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
    }
    canvas.restore();
}

bool RegressionTrendObject::mayShow(const QRectF& area) const
{
    // The bands reach as far as the fit says, so only the bar range is tested.
    if (!mapper())
        return true;
    const double x0 = mapper()->indexToScreenX(std::min(m_start.index, m_end.index));
    const double x1 = mapper()->indexToScreenX(std::max(m_start.index, m_end.index));
    const double reach = showReach();
    // Phrased as a negation so that a NaN coordinate counts as visible instead of hiding the
    // drawing.
    return !(x1 + reach < area.left() || x0 - reach > area.right());
}

void RegressionTrendObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (offCanvasHorizontally(canvas, mapper(), {m_start.index, m_end.index}, 8))
        return;
    // Before the end has been dragged away there is no line to fit, so the guides appear alone,
    // whatever showGuides says.
    if (m_start == m_end) {
        drawGuides(canvas);
        return;
    }
    const RegressionResult reg = computeRegression();
    // Maps a point on the fitted line, shifted by a price offset, to the screen.
    auto at = [&](double index, double offset) { return screen({index, reg.priceAt(index) + offset}, &toScreen); };
    const QPointF r1 = at(m_start.index, 0);
    const QPointF r2 = at(m_end.index, 0);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(QPen(QColor::fromRgba(color()), strokeWidth()));
    switch (lineStyle()) {
    case LineStyle::solid:
        canvas.drawLine(r1, r2);
        break;
    case LineStyle::dashed:
        drawDashedLine(canvas, r1, r2, 6, 10);
        break;
    case LineStyle::dotted:
        drawDashedLine(canvas, r1, r2, 1, 5);
        break;
    }
    // False for the two-point fallback and for closes lying exactly on the line, which leaves the
    // centre line alone.
    if (reg.standardDeviation > 0) {
        const double w = 2 * reg.standardDeviation;
        const QPointF u1 = at(m_start.index, w), u2 = at(m_end.index, w);
        const QPointF l1 = at(m_start.index, -w), l2 = at(m_end.index, -w);
        auto quad = [&](QPointF p0, QPointF p1, QPointF p2, QPointF p3, QRgb fill) {
            fillVisiblePolygon(canvas, QPolygonF({p0, p1, p2, p3}), withOpacity(fill, 0.12));
        };
        // The corners run round the perimeter; swapping the last two would make the sides cross
        // like a bow tie.
        quad(u1, u2, r2, r1, upperBandColor);
        canvas.setPen(QPen(QColor::fromRgba(upperBandColor), strokeWidth()));
        canvas.drawLine(u1, u2);
        quad(r1, r2, l2, l1, lowerBandColor);
        canvas.setPen(QPen(QColor::fromRgba(lowerBandColor), strokeWidth()));
        canvas.drawLine(l1, l2);
    }
    canvas.restore();
    if (showGuides)
        drawGuides(canvas);
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void RegressionTrendObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    const RegressionResult reg = computeRegression();
    // Handles sit on the fitted line, where hitTestHandles looks for them, and not at the stored
    // prices.
    paintHandle(canvas, screen({m_start.index, reg.priceAt(m_start.index)}, &toScreen), color());
    paintHandle(canvas, screen({m_end.index, reg.priceAt(m_end.index)}, &toScreen), color());
}

bool RegressionTrendObject::hitTest(double index, double price) const
{
    // Cheap range test first, so that a pointer far from the bars costs no regression.
    if (farFromBars(mapper(), index, {m_start.index, m_end.index}, 8))
        return false;
    if (!mapper())
        return false;
    const RegressionResult reg = computeRegression();
    const QPointF r1 = screen({m_start.index, reg.priceAt(m_start.index)});
    const QPointF r2 = screen({m_end.index, reg.priceAt(m_end.index)});
    // Measured in pixels against the centre line; the bands and guides do not respond to the
    // pointer.
    return distanceToSegment(screen({index, price}), r1, r2) <= kLineHitPx;
}

std::optional<int> RegressionTrendObject::hitTestHandles(double index, double price, double,
    double priceTolerance) const
{
    // Handles sit on the two bars; the fit is only needed near one of them.
    const double reach = kHandleIndexTolerance;
    if (std::abs(index - m_start.index) > reach && std::abs(index - m_end.index) > reach)
        return std::nullopt;
    const RegressionResult reg = computeRegression();
    const DataPoint p{index, price};
    // The start is tried first and wins when both handles are in reach.
    if (handleHit(p, {m_start.index, reg.priceAt(m_start.index)}, priceTolerance))
        return 0;
    if (handleHit(p, {m_end.index, reg.priceAt(m_end.index)}, priceTolerance))
        return 1;
    return std::nullopt;
}

void RegressionTrendObject::updateHandle(int handle, double index, double price)
{
    // Any handle but 0 moves the end. Dragging vertically leaves a candle fit unchanged, since the
    // fit reads just the indexes.
    if (handle == 0)
        m_start = {index, price};
    else
        m_end = {index, price};
}

DrawingObjectPtr RegressionTrendObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<RegressionTrendObject>(startIndex, startPrice, mapper());
    copy->setEnd({endIndex, endPrice});
    // A copy starts without guides, unlike a newly built object.
    copy->showGuides = false;
    copy->setColor(color());
    copy->setStrokeWidth(strokeWidth());
    copy->setLineStyle(lineStyle());
    return copy;
}

} // namespace qix::drawing
