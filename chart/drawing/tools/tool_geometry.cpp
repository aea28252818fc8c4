/*
 * Supplies the painting, clipping and hit-test geometry that drawing tools share. Shapes are first
 * cut to the visible area of the canvas, then painted by cheaper equivalents of Qt's own strokes
 * and fills where pen and transform allow it, and otherwise handed to QPainter as they are. Hit
 * tests work partly in pixels and partly in bar and price units, so callers must pass points in
 * the matching space. The culling tests lean towards keeping a drawing: with no mapper to place
 * it, they report it as possibly visible or near. Prepared label texts are cached for each thread.
 */
#include "drawing/tools/tool_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include "core/chart_coordinate_mapper.h"
#include "renderer/chart_text.h"
#include "utils/math_utils.h"

namespace qix::drawing {

// The device rectangle is taken back through the inverse transform, so the result is in the
// painter's own coordinates and can be compared with the points callers draw. The margin of 16
// keeps the edges made by cutting a shape outside what shows.
QRectF visibleArea(const QPainter& canvas)
{
    QRectF area;
    if (const QPaintDevice* device = canvas.device())
        area = canvas.transform().inverted().mapRect(QRectF(0, 0, device->width(), device->height()));
    // A null area means there was no device to measure, so the clip alone decides.
    if (canvas.hasClipping())
        area = area.isNull() ? canvas.clipBoundingRect() : area.intersected(canvas.clipBoundingRect());
    return area.adjusted(-16, -16, 16, 16);
}

// Replaces the colour's own alpha and does not multiply it: a half-transparent colour with opacity
// 1 comes out opaque. The clamp keeps setAlphaF within its range.
QColor withOpacity(QRgb color, double opacity)
{
    QColor c = QColor::fromRgba(color);
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

// Reads the mapper once, so that many points can be mapped without asking it again. The result is
// a snapshot and must be taken anew after the chart scrolls or scales.
ScreenTransform ScreenTransform::of(const ChartCoordinateMapper& mapper)
{
    ScreenTransform t;
    t.x0 = mapper.indexToScreenX(0);
    // One bar's width is the step from index 0 to index 1, which relies on x being linear in the
    // index.
    t.candleWidth = mapper.indexToScreenX(1) - t.x0;
    const QixBounds b = mapper.getVisiblePriceBounds();
    t.max = b.max;
    // A flat price range gets a tiny span, so that dividing by it is not a division by zero.
    t.span = b.max - b.min == 0 ? 1e-9 : b.max - b.min;
    const QRectF r = mapper.mainRect();
    t.top = r.top();
    t.height = r.height();
    return t;
}

double distance(QPointF a, QPointF b)
{
    // Plain square root: std::hypot's overflow guard costs several times more, and pixel distances never near it.
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return std::sqrt(dx * dx + dy * dy);
}

// Projects p on the line and holds the foot between the ends. For a (0, 0), b (10, 0) and p (13,
// 4), t is 130 / 100, held at 1, and the distance to b is 5.
double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double len2 = d.x() * d.x() + d.y() * d.y();
    // Written as a negation so that a NaN length also takes this way out, as does a segment too
    // short to divide by.
    if (!(len2 > 1e-12))
        return distance(p, a);
    const double t = std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0);
    return distance(p, a + t * d);
}

namespace {

// Gives the stretch of the segment inside the area as two fractions of its length, or nothing when
// it misses. From (-50, 10) to (150, 10) across an area from 0 to 100 in both directions the
// answer is 0.25 and 0.75. An end that lies inside leaves its 0 or 1 exactly as it was, which
// drawVisibleLine relies on for the caps.
std::optional<std::pair<double, double>> visibleSpan(QPointF a, QPointF b, QRectF area)
{
    // Liang-Barsky clip of a + t (b - a), t in [0, 1].
    double t0 = 0;
    double t1 = 1;
    const QPointF d = b - a;
    const double p[4] = {-d.x(), d.x(), -d.y(), d.y()};
    const double q[4] = {a.x() - area.left(), area.right() - a.x(), a.y() - area.top(), area.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side, so it is either wholly on the inner side or
        // wholly outside.
        if (p[i] == 0) {
            if (q[i] < 0)
                return std::nullopt;
            continue;
        }
        const double r = q[i] / p[i];
        // A negative p means the segment enters across this side and raises the start; a positive
        // one means it leaves and lowers the end.
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return std::nullopt;
    }
    return std::make_pair(t0, t1);
}

// Sutherland-Hodgman against each edge of an axis-parallel rectangle.
QPolygonF clipToRect(const QPolygonF& polygon, QRectF r)
{
    QPolygonF out = polygon;
    // Each pass reads the result of the pass before. The point before the first is the last, which
    // closes the polygon, and an empty polygon skips the loop and so the modulo by zero.
    auto clipEdge = [&out](auto inside, auto cross) {
        QPolygonF in = out;
        out.clear();
        for (qsizetype i = 0; i < in.size(); ++i) {
            const QPointF cur = in[i];
            const QPointF prev = in[(i + in.size() - 1) % in.size()];
            if (inside(cur)) {
                if (!inside(prev))
                    out << cross(prev, cur);
                out << cur;
            } else if (inside(prev)) {
                out << cross(prev, cur);
            }
        }
    };
    auto atX = [](double x) {
        // Called just for two points on opposite sides of x, so the divisor is not zero; the same
        // goes for y below.
        return [x](QPointF a, QPointF b) { return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x())); };
    };
    auto atY = [](double y) {
        return [y](QPointF a, QPointF b) { return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y); };
    };
    clipEdge([&](QPointF p) { return p.x() >= r.left(); }, atX(r.left()));
    clipEdge([&](QPointF p) { return p.x() <= r.right(); }, atX(r.right()));
    clipEdge([&](QPointF p) { return p.y() >= r.top(); }, atY(r.top()));
    clipEdge([&](QPointF p) { return p.y() <= r.bottom(); }, atY(r.bottom()));
    return out;
}

} // namespace

namespace {

// Qt's raster engine hands any blend of more than 96 spans to its thread pool, which costs far more than the
// blend; a fill without antialiasing has one span a row, so it goes out in bands of fewer rows.
constexpr int kFillBandRows = 80;

QPolygonF clipToRows(const QPolygonF& polygon, double top, double bottom)
{
    // The sides are put so far out that just the rows cut.
    return clipToRect(polygon, QRectF(-1e12, top, 2e12, bottom - top));
}

QPolygonF clipToColumns(const QPolygonF& polygon, double left, double right)
{
    return clipToRect(polygon, QRectF(left, -1e12, right - left, 2e12));
}

// An antialiased edge gives about one span per pixel it crosses, the inside one span per row.
constexpr double kSpansPerBand = 80;

} // namespace

// Paints the polygons as one shape, so the fill rule settles where they overlap and a translucent
// colour is not laid twice there. The shape is cut into bands small enough to keep the blend on
// the calling thread.
void fillAntialiased(QPainter& canvas, const QList<QPolygonF>& polygons, const QColor& color, Qt::FillRule rule)
{
    const QRectF area = visibleArea(canvas);
    QList<QPolygonF> visible;
    QRectF box;
    double spans = 0;
    for (const QPolygonF& polygon : polygons) {
        // Cutting first also bounds the number of bands when a shape reaches far off the chart.
        QPolygonF v = clipToRect(polygon, area);
        if (v.size() < 3)
            continue;
        for (qsizetype i = 0; i < v.size(); ++i) {
            const QPointF d = v[(i + 1) % v.size()] - v[i];
            // Along an edge the count is its longer side in pixels, plus one for its end.
            spans += std::max(std::abs(d.x()), std::abs(d.y())) + 1;
        }
        box |= v.boundingRect();
        visible << std::move(v);
    }
    if (visible.isEmpty())
        return;
    // Pixel rows or columns never straddle two bands, so every pixel gets the coverage of the whole shape.
    const bool byRows = box.height() >= box.width();
    const double extent = byRows ? box.height() : box.width();
    spans += byRows ? box.height() : box.width();
    // Shares the estimated spans out evenly. A rectangle 200 wide and 400 high has edges worth
    // 1204 and 400 rows, 1604 in all, so a band gets floor(80 * 400 / 1604) = 19 rows. The step is
    // a whole number of at least 1, so the loop below moves on.
    const double step = std::max(1.0, std::floor(kSpansPerBand * extent / spans));
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(color);
    const double from = std::floor(byRows ? box.top() : box.left());
    const double to = byRows ? box.bottom() : box.right();
    for (double at = from; at < to; at += step) {
        QPainterPath band;
        band.setFillRule(rule);
        for (const QPolygonF& v : visible) {
            const QPolygonF piece = byRows ? clipToRows(v, at, at + step) : clipToColumns(v, at, at + step);
            if (piece.size() >= 3) {
                band.addPolygon(piece);
                band.closeSubpath();
            }
        }
        if (!band.isEmpty())
            canvas.drawPath(band);
    }
    canvas.restore();
}

void fillVisiblePolygon(QPainter& canvas, const QPolygonF& polygon, const QColor& color)
{
    const QPolygonF visible = clipToRect(polygon, visibleArea(canvas));
    if (visible.size() < 3)
        return;
    const QRectF box = visible.boundingRect();
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(color);
    // A height of 79 can touch 80 rows when it starts between two pixels, hence the one less.
    // Under scaling or rotation the painter's rows are no longer device rows, so bands would not
    // limit the spans and the polygon goes out whole.
    if (box.height() <= kFillBandRows - 1 || canvas.transform().type() > QTransform::TxTranslate) {
        canvas.drawPolygon(visible);
    } else {
        // A box from 10.4 to 200 gives bands starting at 10, 90 and 170.
        for (double y = std::floor(box.top()); y < box.bottom(); y += kFillBandRows) {
            const QPolygonF band = clipToRows(visible, y, y + kFillBandRows);
            if (band.size() >= 3)
                canvas.drawPolygon(band);
        }
    }
    canvas.restore();
}

void fillVisibleRect(QPainter& canvas, QRectF rect, const QColor& color)
{
    // Normalizing lets callers pass corners in either order.
    rect = rect.normalized().intersected(visibleArea(canvas));
    if (rect.isEmpty())
        return;
    if (canvas.transform().type() > QTransform::TxTranslate) {
        canvas.fillRect(rect, color);
        return;
    }
    // Whole pixels, as the engine rounds a rectangle drawn without antialiasing.
    const int left = qRound(rect.left());
    const int right = qRound(rect.right());
    const int top = qRound(rect.top());
    const int bottom = qRound(rect.bottom());
    // The last band takes what is left: 200 rows go out as 80, 80 and 40.
    for (int y = top; y < bottom; y += kFillBandRows)
        canvas.fillRect(QRect(left, y, right - left, std::min(kFillBandRows, bottom - y)), color);
}

void drawDashedLine(QPainter& canvas, QPointF a, QPointF b, double dash, double period)
{
    const double len = distance(a, b);
    // A period of zero or less would keep the loop below from moving on, and an endless length
    // cannot be turned into a direction.
    if (!(len > 0.001) || !std::isfinite(len) || period <= 0)
        return;
    // Only the dashes that can show are drawn, so a line reaching far off the chart stays cheap.
    const auto span = visibleSpan(a, b, visibleArea(canvas));
    if (!span)
        return;
    const QPointF unit = (b - a) / len;
    // Rounded down to a whole period counted from a, so the dashes keep their places on the line
    // however much of it is cut off. With a period of 10, a line that becomes visible at 253
    // starts with the dash at 250.
    const double from = std::floor(span->first * len / period) * period;
    const double to = span->second * len;
    // The last dash is shortened so that it does not run past b.
    for (double s = from; s < to && s < len; s += period)
        canvas.drawLine(a + unit * s, a + unit * std::min(s + dash, len));
}

// Draws with the pen set on the canvas and picks a route by its width, cap and opacity. The cap
// flags matter just for opaque round caps, the last route; the others draw both ends as the pen
// says.
void strokeLine(QPainter& canvas, QPointF a, QPointF b, bool capA, bool capB)
{
    const QPen pen = canvas.pen();
    const double width = pen.widthF();
    // Thin, patterned or cosmetic pens and scaled canvases are left to the engine, as the geometry
    // below takes the width to be in device pixels.
    if (!(width > 1) || pen.style() != Qt::SolidLine || pen.isCosmetic() || pen.brush().style() != Qt::SolidPattern
        || canvas.transform().type() > QTransform::TxTranslate) {
        canvas.drawLine(a, b);
        return;
    }
    const double len = distance(a, b);
    // A translucent stroke has to be a single shape, since a line and discs painted separately
    // would show darker where they overlap.
    if (pen.color().alpha() != 255 && canvas.testRenderHint(QPainter::Antialiasing) && len > 0) {
        // The stroke's outline, filled in bands.
        const QPointF u = (b - a) / len;
        // The normal is half the width long: for a width of 4 and a line to the right it is (0,
        // 2).
        const QPointF n(-u.y() * width / 2, u.x() * width / 2);
        QPolygonF outline;
        if (pen.capStyle() == Qt::RoundCap) {
            constexpr int kArc = 8;
            // The half circle runs from b + n over the tip beyond b to b - n, and the next loop
            // comes back round a from a - n to a + n, so the outline closes without crossing
            // itself.
            for (int k = 0; k <= kArc; ++k) {
                const double t = std::numbers::pi * k / kArc;
                outline << b + std::cos(t) * n + std::sin(t) * u * (width / 2);
            }
            for (int k = 0; k <= kArc; ++k) {
                const double t = std::numbers::pi * k / kArc;
                outline << a - std::cos(t) * n - std::sin(t) * u * (width / 2);
            }
        } else {
            // A square cap lengthens both ends by half the width, a flat one by nothing.
            const QPointF e = pen.capStyle() == Qt::SquareCap ? u * (width / 2) : QPointF();
            outline << a - e + n << b + e + n << b + e - n << a - e - n;
        }
        fillAntialiased(canvas, {outline}, pen.color());
        return;
    }
    // Translucent strokes also land here when antialiasing is off or the line has no length.
    if (pen.capStyle() != Qt::RoundCap || pen.color().alpha() != 255) {
        canvas.drawLine(a, b);
        return;
    }
    // What remains is an opaque round-capped stroke, built from a flat line and a disc at each
    // wanted end. The overlap does not show in an opaque colour.
    QPen flat = pen;
    flat.setCapStyle(Qt::FlatCap);
    canvas.setPen(flat);
    canvas.drawLine(a, b);
    canvas.setPen(Qt::NoPen);
    const QBrush brush = canvas.brush();
    canvas.setBrush(pen.color());
    if (capA)
        canvas.drawEllipse(a, width / 2, width / 2);
    if (capB)
        canvas.drawEllipse(b, width / 2, width / 2);
    // Pen and brush are put back by hand, because callers go on drawing with them.
    canvas.setBrush(brush);
    canvas.setPen(pen);
}

namespace {

// A horizontal one-pixel antialiased line through the whole area as two rows of flat fill: the engine's own
// hairline steps every pixel (some fifty times slower) for the same pixels, give or take a unit of rounding. It
// places the line at y floored to 1/64 px and covers each row by its overlap with [y - 0.5, y + 0.5].
bool fillHairlineRows(QPainter& canvas, double y, const QRectF& area)
{
    const QPen& pen = canvas.pen();
    const QTransform& t = canvas.transform();
    // Whole-pixel shifts only: the rows land where the engine's own would.
    if (pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern || t.type() > QTransform::TxTranslate
        || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy())
        || !canvas.testRenderHint(QPainter::Antialiasing) || !std::isfinite(y)
        || !(pen.widthF() == 1 || (pen.isCosmetic() && pen.widthF() == 0)))
        return false;
    // For y = 10.25 without a shift the line covers 9.75 to 10.75: top is 9 and the upper row gets
    // floor(0.25 * 255) = 63, which leaves 192 for row 10. At y = 10.5 the first row gets all 255
    // and the second is skipped.
    const double at = std::floor((y + t.dy()) * 64) / 64;
    const double top = std::floor(at - 0.5) - t.dy();
    const int upper = int(std::floor((top + t.dy() + 1 - (at - 0.5)) * 255));
    const QColor color = pen.color();
    const int left = int(std::floor(area.left()));
    const int width = int(std::ceil(area.right())) - left;
    auto row = [&](double r, int coverage) {
        if (coverage <= 0)
            return;
        QColor c = color;
        // Coverage scales the pen's own alpha, so translucent lines keep their strength.
        c.setAlpha(qRound(color.alpha() * coverage / 255.0));
        canvas.fillRect(QRect(left, int(r), width, 1), c);
    };
    row(top, upper);
    row(top + 1, 255 - upper);
    return true;
}

} // namespace

// Uses the same trade as strokeLine for opaque round pens: flat segments, with discs standing in
// for joins and caps. Other pens, scaled canvases and fewer than two points go to drawPolyline,
// since discs over a translucent line would show.
void strokePolyline(QPainter& canvas, const QPolygonF& points)
{
    const QPen pen = canvas.pen();
    const double width = pen.widthF();
    if (!(width > 1) || pen.capStyle() != Qt::RoundCap || pen.joinStyle() != Qt::RoundJoin
        || pen.style() != Qt::SolidLine || pen.isCosmetic() || pen.brush().style() != Qt::SolidPattern
        || pen.color().alpha() != 255 || canvas.transform().type() > QTransform::TxTranslate || points.size() < 2) {
        canvas.drawPolyline(points);
        return;
    }
    QList<QLineF> lines;
    lines.reserve(points.size() - 1);
    for (qsizetype i = 1; i < points.size(); ++i)
        lines << QLineF(points[i - 1], points[i]);
    QPen flat = pen;
    flat.setCapStyle(Qt::FlatCap);
    canvas.setPen(flat);
    canvas.drawLines(lines);
    // The round joins and caps: one disc at every point.
    canvas.setPen(Qt::NoPen);
    const QBrush brush = canvas.brush();
    canvas.setBrush(pen.color());
    for (const QPointF& p : points)
        canvas.drawEllipse(p, width / 2, width / 2);
    canvas.setBrush(brush);
    canvas.setPen(pen);
}

void drawVisibleLine(QPainter& canvas, QPointF a, QPointF b)
{
    const QRectF area = visibleArea(canvas);
    // Fractions above 0 and below 1 mean that both ends lie outside, which the row fill needs as
    // it always runs the full width of the area. The limit on y keeps its conversion to int in
    // range.
    const auto span = visibleSpan(a, b, area);
    if (!span)
        return;
    // Cut at both sides of the area: no end shows.
    if (a.y() == b.y() && span->first > 0 && span->second < 1 && std::abs(a.y()) < 1e9
        && fillHairlineRows(canvas, a.y(), area))
        return;
    const QPointF d = b - a;
    // An end cut off at the edge of the visible area needs no cap.
    strokeLine(canvas, a + span->first * d, a + span->second * d, span->first == 0, span->second == 1);
}

void drawStyledSegment(QPainter& canvas, QPointF a, QPointF b, LineStyle style)
{
    // Points that coincide draw nothing, not even a cap, and a NaN distance ends here too.
    if (!(distance(a, b) > 0.001))
        return;
    switch (style) {
    case LineStyle::solid:
        drawVisibleLine(canvas, a, b);
        break;
    case LineStyle::dashed:
        // Each dash is a line of its own drawn with the caller's pen, so round or square caps
        // lengthen it and narrow the gaps.
        drawDashedLine(canvas, a, b, 5, 10);
        break;
    case LineStyle::dotted:
        drawDashedLine(canvas, a, b, 1, 5);
        break;
    }
}

// The ring is centred on the disc's edge, so the handle reaches half of ringWidth beyond
// kHandleRadius.
void paintHandle(QPainter& canvas, QPointF centre, QRgb color, double ringWidth)
{
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor(0xFF, 0xFF, 0xFF));
    canvas.drawEllipse(centre, kHandleRadius, kHandleRadius);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(QColor::fromRgba(color), ringWidth));
    canvas.drawEllipse(centre, kHandleRadius, kHandleRadius);
    canvas.restore();
}

// Compares in data units, bars and price apart. The caller supplies the price tolerance because it
// depends on the price scale.
bool handleHit(DataPoint pointer, DataPoint handle, double priceTolerance)
{
    return std::abs(pointer.index - handle.index) <= kHandleIndexTolerance
        && std::abs(pointer.price - handle.price) <= priceTolerance;
}

std::optional<int> nearerHandle(DataPoint pointer, DataPoint start, DataPoint end, double priceTolerance)
{
    const bool s = handleHit(pointer, start, priceTolerance);
    const bool e = handleHit(pointer, end, priceTolerance);
    // When both handles are in reach the closer one in data units wins, and a tie goes to the
    // start.
    if (s && e) {
        const double ds = std::hypot(pointer.index - start.index, pointer.price - start.price);
        const double de = std::hypot(pointer.index - end.index, pointer.price - end.price);
        return de < ds ? 1 : 0;
    }
    if (s)
        return 0;
    if (e)
        return 1;
    return std::nullopt;
}

// The mapper takes precedence over the fallback. With neither, or with an empty fallback, the
// point lands on the origin.
QPointF toScreen(const MapperPtr& mapper, DataPoint point, const DrawingPointMapping* fallback)
{
    if (mapper)
        return mapper->dataToScreen(point.index, point.price);
    if (fallback && *fallback)
        return (*fallback)(point.index, point.price);
    return {};
}

// Finds the nearest point of the segment in data units, then checks the bar and price distances to
// it separately, each against its own reach.
bool onDataSegment(const MapperPtr& mapper, DataPoint pointer, DataPoint a, DataPoint b, double indexReach,
    double priceFactor, double priceFloor, double pointPriceFloor)
{
    const double di = b.index - a.index;
    const double dp = b.price - a.price;
    const double len2 = di * di + dp * dp;
    // A segment of no length is treated as a point, which also avoids the division by zero below.
    if (len2 == 0)
        return std::abs(pointer.index - a.index) <= 0.8 && std::abs(pointer.price - a.price) <= pointPriceFloor;
    // Steep segments get more room in price, as a small step in index moves far along them.
    double priceReach = priceFactor * std::abs(dp) + priceFloor;
    if (mapper) {
        const ScreenTransform st = ScreenTransform::of(*mapper);
        // Turns the pixel reach into price: a span of 50 over 500 px makes 0.1 a pixel, so the
        // price reach is at least kLineHitPx * 0.1 at any zoom.
        if (st.height > 0)
            priceReach = std::max(priceReach, kLineHitPx * st.span / st.height);
    }
    const double t = std::clamp(((pointer.index - a.index) * di + (pointer.price - a.price) * dp) / len2, 0.0, 1.0);
    return std::abs(pointer.index - (a.index + t * di)) <= indexReach
        && std::abs(pointer.price - (a.price + t * dp)) <= priceReach;
}

// Unlike onDataSegment it has no pixel minimum, and a segment of no length is not hit. A price
// difference of 10 with a factor of 0.02 and a floor of 0.1 gives a reach of 0.3.
bool onFibSegment(DataPoint pointer, DataPoint a, DataPoint b, double priceFactor, double priceFloor)
{
    const double di = b.index - a.index;
    const double dp = b.price - a.price;
    const double len2 = di * di + dp * dp;
    if (len2 == 0)
        return false;
    const double t = std::clamp(((pointer.index - a.index) * di + (pointer.price - a.price) * dp) / len2, 0.0, 1.0);
    return std::abs(pointer.index - (a.index + t * di)) <= 0.8
        && std::abs(pointer.price - (a.price + t * dp)) <= priceFactor * std::abs(dp) + priceFloor;
}

bool boxMeets(const MapperPtr& mapper, const QRectF& area, std::initializer_list<DataPoint> points, double reachPx)
{
    if (!mapper || points.size() == 0)
        return true;
    const ScreenTransform t = ScreenTransform::of(*mapper);
    // Starting from the infinities lets the first point set all four sides.
    double left = std::numeric_limits<double>::infinity();
    double right = -left;
    double top = left;
    double bottom = -left;
    for (const DataPoint& d : points) {
        const QPointF p = t.map(d);
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    // Comparisons written so that a non-finite coordinate keeps the drawing.
    return !(right + reachPx < area.left() || left - reachPx > area.right() || bottom + reachPx < area.top()
        || top - reachPx > area.bottom());
}

// Clips the ray as visibleSpan does, but with no far end, and with no near end either when
// bothWays is set. A ray from (200, 50) heading right misses an area from 0 to 100; the same line
// taken both ways meets it. A zero direction just asks whether the origin lies in the widened
// area.
bool rayMeets(const QRectF& area, QPointF origin, QPointF direction, double reachPx, bool bothWays)
{
    const QRectF r = area.adjusted(-reachPx, -reachPx, reachPx, reachPx);
    // Coordinates that are not finite cannot be clipped, so the drawing is kept.
    if (!std::isfinite(origin.x()) || !std::isfinite(origin.y()) || !std::isfinite(direction.x())
        || !std::isfinite(direction.y()))
        return true;
    double t0 = bothWays ? -std::numeric_limits<double>::infinity() : 0;
    double t1 = std::numeric_limits<double>::infinity();
    const double p[4] = {-direction.x(), direction.x(), -direction.y(), direction.y()};
    const double q[4] = {origin.x() - r.left(), r.right() - origin.x(), origin.y() - r.top(), r.bottom() - origin.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double v = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, v);
        else
            t1 = std::min(t1, v);
        if (t0 > t1)
            return false;
    }
    return true;
}

// Lets paint stop early when the whole range of bars, widened by the margin, lies left or right of
// the canvas. A drawing with one end on either side is kept, and the height is not looked at.
bool offCanvasHorizontally(const QPainter& canvas, const MapperPtr& mapper, std::initializer_list<double> indexes,
    double marginPx)
{
    if (!mapper || indexes.size() == 0)
        return false;
    const QRectF area = visibleArea(canvas);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (double i : indexes) {
        const double x = mapper->indexToScreenX(i);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    return hi + marginPx < area.left() || lo - marginPx > area.right();
}

// The hit-test counterpart, done in bars so that nothing has to be mapped: a reach of 600 px with
// candles 8 px wide is 75 bars. False just means that the caller must test exactly, which is also
// the answer when the candle width is unknown.
bool farFromBars(const MapperPtr& mapper, double index, std::initializer_list<double> indexes, double reachPx)
{
    const QixChartController* controller = mapper ? mapper->controller() : nullptr;
    if (!controller || !(controller->candleWidth() > 0) || indexes.size() == 0)
        return false;
    const double reach = reachPx / controller->candleWidth();
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (double i : indexes) {
        lo = std::min(lo, i);
        hi = std::max(hi, i);
    }
    return index < lo - reach || index > hi + reach;
}

// Looks up or prepares a one-line text for this thread. The reference points into the cache, and a
// later call may insert or clear, so use it before asking for another label.
const LabelText& labelText(const QString& text, double pixelSize)
{
    // One cache per painting thread (a prepared text belongs to its thread's font engine); labels change with the
    // data, so a cache is dropped whole when it grows large.
    thread_local QHash<int, QHash<QString, LabelText>> caches;
    // Sizes are rounded to whole pixels, so 12 and 12.4 share an entry.
    const int size = std::max(1, int(std::lround(pixelSize)));
    QHash<QString, LabelText>& cache = caches[size];
    auto it = cache.constFind(text);
    if (it != cache.constEnd())
        return *it;
    if (cache.size() > 4096)
        cache.clear();
    const QFont& font = ChartText::font(size);
    LabelText label{QStaticText(text), QSizeF(ChartText::metrics(size).horizontalAdvance(text), ChartText::metrics(size).height())};
    // Plain text has to be set before preparing; left to itself QStaticText would read a label
    // that looks like markup as rich text.
    label.text.setTextFormat(Qt::PlainText);
    label.text.prepare(QTransform(), font);
    return *cache.insert(text, std::move(label));
}

// The position is the top-left corner of the text, not its baseline. A label outside the visible
// area is skipped before the canvas is touched.
void drawLabelText(QPainter& canvas, QPointF topLeft, const QString& text, const QColor& color, double pixelSize)
{
    const LabelText& label = labelText(text, pixelSize);
    if (!QRectF(topLeft, label.size).intersects(visibleArea(canvas)))
        return;
    // The caller's pen is kept: a drawing that labels its lines goes on with the pen it set.
    const QPen pen = canvas.pen();
    // The font is not put back afterwards, unlike the pen.
    canvas.setFont(ChartText::font(pixelSize));
    canvas.setPen(color);
    canvas.drawStaticText(topLeft, label.text);
    canvas.setPen(pen);
}

// Uses the same precision rule as a price note, two decimals when there is no mapper, so both
// write a price alike.
QString formatLevelPrice(const MapperPtr& mapper, double price)
{
    return MathUtils::groupedDecimal(mapper ? mapper->style().pricePrecision : 2, price);
}

} // namespace qix::drawing
