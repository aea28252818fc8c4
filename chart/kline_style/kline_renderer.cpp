/*
 * Paints a span of candles as price shapes, with one drawKLine per chart style behind a common
 * factory. Horizontally a candle is placed by centerX from the controller's candle width and
 * scroll offset; vertically a price passes through BarY or LineY, which put bounds.min at the
 * bottom of the rectangle and bounds.max at the top. The bar and candle styles also ask
 * resolveColors for the colours of each bar. A zero price range ends drawing early, because the
 * mapping divides by it. Styles that use the shared pen set its style, width and cap first, since
 * another renderer may have left it different.
 */
#include "kline_style/kline_renderer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <QLinearGradient>
#include <QPainterPath>

#include "core/qix_chart_controller.h"
#include "renderer/clip_cull.h"

namespace qix {

namespace {

// The line and area styles use this fixed colour, while the step line and the baseline take their
// line colours from the chart style.
constexpr QRgb kLineColor = 0xFFFF5714;
constexpr QRgb kHlcHigh = 0xFFF44336;
constexpr QRgb kHlcClose = 0xFF4CAF50;
constexpr QRgb kHlcLow = 0xFF2196F3;
constexpr QRgb kHlcBand = 0xFFFF9800;
constexpr QRgb kBaseLine = 0xFF797979;

// Volume is deliberately outside this test: a candle with valid prices but a non-finite volume
// still passes, and VolumeCandleRenderer handles that volume itself.
bool finiteCandle(const KLineEntity& c)
{
    return std::isfinite(c.open) && std::isfinite(c.high) && std::isfinite(c.low) && std::isfinite(c.close);
}

// Unclamped price to pixel of the bar renderers and the HLC area.
struct BarY
{
    // Rectangle and bounds are held by reference, so a mapper must not outlive the drawKLine call
    // that builds it.
    const QRectF& rect;
    const QixBounds& bounds;
    double range;
    // With top 0, height 200 and bounds 100 to 150, a price of 110 gives 200 * (1 - 0.2) = 160. A
    // price of 160 gives -40, which is above the rectangle, so prices outside the bounds are drawn
    // outside it. The range must not be zero.
    double operator()(double p) const { return rect.top() + rect.height() * (1 - (p - bounds.min) / range); }
};

// Clamped price to pixel of the line renderers; a non-finite result becomes the centre.
struct LineY
{
    const QRectF& rect;
    const QixBounds& bounds;
    double range;
    double operator()(double p) const
    {
        // The finite test has to come before the clamp, because NaN fails both comparisons of a
        // clamp and would slip through. An infinite price therefore also lands at the centre and
        // not at an edge.
        double y = rect.top() + rect.height() * (1 - (p - bounds.min) / range);
        if (!std::isfinite(y))
            y = rect.center().y();
        return std::clamp(y, rect.top(), rect.bottom());
    }
};

// Lines grouped by colour so each colour costs one draw call.
class LineBatch
{
public:
    void add(QRgb color, const QLineF& line)
    {
        // A linear search is enough while a chart uses few distinct colours. The whole ARGB value
        // is compared, so the same hue with another alpha forms its own group.
        for (auto& g : m_groups) {
            if (g.first == color) {
                g.second.push_back(line);
                return;
            }
        }
        m_groups.push_back({color, {line}});
    }
    // Groups are painted in the order their colours were first added, not in candle order, which
    // decides who wins where lines overlap. Only the colour of the pen is changed here; the caller
    // sets style, width and cap beforehand.
    void draw(QPainter& canvas, QPen& pen)
    {
        for (auto& g : m_groups) {
            pen.setColor(QColor::fromRgba(g.first));
            canvas.setPen(pen);
            canvas.drawLines(g.second.data(), int(g.second.size()));
        }
    }

private:
    std::vector<std::pair<QRgb, std::vector<QLineF>>> m_groups;
};

// Draws a filled circle of radius 3 and leaves the painter with no pen and no brush, so a caller
// must set a pen again before stroking anything else.
void drawDot(QPainter& canvas, QPointF p, QColor color)
{
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(color);
    canvas.drawEllipse(p, 3, 3);
    canvas.setBrush(Qt::NoBrush);
}

// The polyline of the line styles, with a dot on the last visible point.
void strokeLine(QPainter& canvas, const QList<QPointF>& points, const std::optional<QPointF>& last, const QColor& color,
    Qt::PenJoinStyle join)
{
    canvas.setRenderHint(QPainter::Antialiasing, true);
    // A single point has no segment to stroke, but its dot is still drawn below.
    if (points.size() >= 2) {
        QPen pen(color, 1.5);
        pen.setJoinStyle(join);
        canvas.setPen(pen);
        canvas.drawPolyline(points.constData(), int(points.size()));
    }
    if (last)
        drawDot(canvas, *last, color);
    canvas.setRenderHint(QPainter::Antialiasing, false);
}

} // namespace

QColor withOpacity(QRgb color, double p)
{
    QColor c = QColor::fromRgba(color);
    // A non-finite opacity is replaced by 1 before the clamp, since the clamp would not catch NaN.
    // Thus 1.4 becomes 1, -0.2 becomes 0 and NaN becomes fully opaque. The alpha already in the
    // colour is discarded.
    c.setAlphaF(float(std::clamp(std::isfinite(p) ? p : 1.0, 0.0, 1.0)));
    return c;
}

KLineRenderer::KLineRenderer(QPen& paint, const QixChartStyle& style, const QixChartController& controller,
    double chartWidth, BarStyleResolver resolver)
    : m_paint(paint)
    , m_style(style)
    , m_controller(controller)
    , m_chartWidth(chartWidth)
    , m_resolver(std::move(resolver))
{
}

// Only the bar and candle styles receive the resolver; the line, area and baseline styles are
// built without one. The pen, style and controller are passed on as references, so they must
// outlive the returned renderer.
std::unique_ptr<KLineRenderer> KLineRenderer::create(ChartStyle chartStyle, QPen& paint, const QixChartStyle& style,
    const QixChartController& controller, double chartWidth, BarStyleResolver resolver, double basePrice)
{
    switch (chartStyle) {
    case ChartStyle::bars:
        return std::make_unique<BarsRenderer>(paint, style, controller, chartWidth, std::move(resolver));
    case ChartStyle::candles:
        return std::make_unique<CandleRenderer>(paint, style, controller, chartWidth, std::move(resolver));
    case ChartStyle::hollowCandles:
        return std::make_unique<HollowCandleRenderer>(paint, style, controller, chartWidth, std::move(resolver));
    case ChartStyle::volumeCandles:
        return std::make_unique<VolumeCandleRenderer>(paint, style, controller, chartWidth, std::move(resolver));
    case ChartStyle::line:
    case ChartStyle::lineWithMarkers:
        return std::make_unique<LineRenderer>(paint, style, controller, chartWidth);
    case ChartStyle::stepLine:
        return std::make_unique<StepLineRenderer>(paint, style, controller, chartWidth);
    case ChartStyle::area:
        return std::make_unique<AreaRenderer>(paint, style, controller, chartWidth);
    case ChartStyle::hlcArea:
        return std::make_unique<HlcAreaRenderer>(paint, style, controller, chartWidth);
    case ChartStyle::baseline:
        return std::make_unique<BaselineRenderer>(paint, style, controller, chartWidth, basePrice);
    // Callers have to test for null before drawing, as a style not listed above yields no
    // renderer.
    default:
        return nullptr;
    }
}

double KLineRenderer::centerX(qint64 startIndex, size_t i) const
{
    const double w = m_controller.candleWidth();
    // The scroll offset is counted in candles, not pixels. With startIndex 100, i 2, offset 98.5
    // and width 10 the centre is (102 - 98.5) * 10 + 5 = 40. The left edge of the drawing
    // rectangle is not added.
    return (double(startIndex) + double(i) - m_controller.scrollOffset()) * w + w / 2;
}

KLineRenderer::BarColors KLineRenderer::resolveColors(qint64 index, const KLineEntity& candle) const
{
    // A candle that closes where it opened counts as rising.
    const bool rising = candle.open <= candle.close;
    const QRgb theme = rising ? m_style.upColor : m_style.downColor;
    // The resolver is tested first because calling an empty std::function throws. A null style
    // simply means the bar has no override.
    const QixVisualBarStyle* bs = m_resolver ? m_resolver(index, candle) : nullptr;
    BarColors out;
    out.hasStyle = bs != nullptr;
    if (!bs || bs->colorMode == QixVisualBarColorMode::theme) {
        out.body = out.wick = out.border = QColor::fromRgba(theme);
        return out;
    }
    if (bs->colorMode == QixVisualBarColorMode::trend) {
        // Each direction falls back separately to the chart's colour, so a style may override only
        // rising bars.
        const QRgb c = rising ? bs->upColor.value_or(m_style.upColor) : bs->downColor.value_or(m_style.downColor);
        out.body = out.wick = out.border = QColor::fromRgba(c);
        return out;
    }
    // In the remaining mode the body falls back to the theme colour, and wick and border fall back
    // to the body. A style that sets only a blue body therefore gets a blue wick and border too,
    // while one that sets only the wick keeps the theme colour for the rest.
    out.body = QColor::fromRgba(bs->bodyColor.value_or(theme));
    out.wick = bs->wickColor ? QColor::fromRgba(*bs->wickColor) : out.body;
    out.border = bs->borderColor ? QColor::fromRgba(*bs->borderColor) : out.body;
    // The flag stays false in the theme and trend modes even if the style carries a border colour,
    // so HollowCandleRenderer adds no outline to falling candles there.
    out.hasBorderColor = bs->borderColor.has_value();
    return out;
}

// Each bar is a vertical stem from high to low, with a tick to the left at the open and one to the
// right at the close. All three take the body colour; wick and border overrides have no effect
// here.
void BarsRenderer::drawKLine(QPainter& canvas, const QRectF& rect, KLineSpan candles, const QixBounds& bounds,
    qint64 startIndex)
{
    const double range = bounds.max - bounds.min;
    if (range == 0)
        return;
    const BarY y{rect, bounds, range};
    // Tick length is 30% of the candle width, for example 3 pixels at a width of 10.
    const double h = m_controller.candleWidth() * 0.6 / 2;
    LineBatch lines;
    for (size_t i = 0; i < candles.size(); ++i) {
        const KLineEntity& c = candles[i];
        const double x = centerX(startIndex, i);
        // Visibility is decided by the centre alone, so a bar whose centre has left the chart
        // disappears even if a tick would still reach in.
        if (x < 0 || x > m_chartWidth || !finiteCandle(c))
            continue;
        const QRgb body = resolveColors(startIndex + qint64(i), c).body.rgba();
        lines.add(body, QLineF(x, y(c.high), x, y(c.low)));
        lines.add(body, QLineF(x, y(c.open), x - h, y(c.open)));
        lines.add(body, QLineF(x, y(c.close), x + h, y(c.close)));
    }
    m_paint.setStyle(Qt::SolidLine);
    m_paint.setWidthF(1);
    // Square caps extend every line by half the pen width, which closes the corners where a tick
    // meets the end of the stem.
    m_paint.setCapStyle(Qt::SquareCap);
    lines.draw(canvas, m_paint);
}

// Bodies are not rectangles but thick vertical lines from open to close, so that wicks and bodies
// can both be batched by colour. The border colour is not used.
void CandleRenderer::drawKLine(QPainter& canvas, const QRectF& rect, KLineSpan candles, const QixBounds& bounds,
    qint64 startIndex)
{
    const double range = bounds.max - bounds.min;
    if (range == 0)
        return;
    const BarY y{rect, bounds, range};
    const ClipCull cull(canvas);
    const double half = 0.3 * m_controller.candleWidth();
    LineBatch wicks;
    LineBatch bodies;
    for (size_t i = 0; i < candles.size(); ++i) {
        const KLineEntity& c = candles[i];
        const double x = centerX(startIndex, i);
        if (x < 0 || x > m_chartWidth || !finiteCandle(c))
            continue;
        // The box covers the full wick height at body width, so a candle that lies entirely
        // outside the painter's clip is dropped before its colours are resolved.
        if (cull.misses(QRectF(QPointF(x - half, y(c.high)), QPointF(x + half, y(c.low)))))
            continue;
        const BarColors colors = resolveColors(startIndex + qint64(i), c);
        wicks.add(colors.wick.rgba(), QLineF(x, y(c.high), x, y(c.low)));
        const double yo = y(c.open);
        const double yc = y(c.close);
        // With equal open and close the body would be a line of zero length, so such a candle
        // contributes only its wick.
        if (yo != yc)
            bodies.add(colors.body.rgba(), QLineF(x, std::min(yo, yc), x, std::max(yo, yc)));
    }
    m_paint.setStyle(Qt::SolidLine);
    m_paint.setWidthF(1);
    // Flat caps are essential for the bodies. At a candle width of 10 the body pen is 6 wide, and
    // square caps would add 3 pixels above and below, misstating open and close.
    m_paint.setCapStyle(Qt::FlatCap);
    // Wicks go first so that the bodies cover their middle part.
    wicks.draw(canvas, m_paint);
    m_paint.setWidthF(m_controller.candleWidth() * 0.6);
    bodies.draw(canvas, m_paint);
}

// Rising candles are drawn as outlines and falling ones as filled boxes. Candles are painted one
// at a time instead of in colour batches, because each mixes lines, outlines and fills.
void HollowCandleRenderer::drawKLine(QPainter& canvas, const QRectF& rect, KLineSpan candles, const QixBounds& bounds,
    qint64 startIndex)
{
    const double range = bounds.max - bounds.min;
    if (range == 0)
        return;
    const BarY y{rect, bounds, range};
    const double half = 0.3 * m_controller.candleWidth();
    const ClipCull cull(canvas);
    m_paint.setStyle(Qt::SolidLine);
    m_paint.setWidthF(1);
    m_paint.setCapStyle(Qt::FlatCap);
    // Miter joins keep the corners of the outlined bodies sharp.
    m_paint.setJoinStyle(Qt::MiterJoin);
    for (size_t i = 0; i < candles.size(); ++i) {
        const KLineEntity& c = candles[i];
        const double x = centerX(startIndex, i);
        if (x < 0 || x > m_chartWidth || !finiteCandle(c))
            continue;
        const double top = std::min(y(c.open), y(c.close));
        const double bottom = std::max(y(c.open), y(c.close));
        // Including the body edges keeps the box large enough even when the high or low lies
        // inside the range from open to close.
        if (cull.misses(QRectF(QPointF(x - half, std::min(y(c.high), top)), QPointF(x + half, std::max(y(c.low), bottom)))))
            continue;
        const BarColors colors = resolveColors(startIndex + qint64(i), c);
        m_paint.setColor(colors.wick);
        canvas.setPen(m_paint);
        canvas.setBrush(Qt::NoBrush);
        // The wick is split into a part above and a part below the body, since a single line would
        // show through a hollow candle.
        canvas.drawLine(QLineF(x, y(c.high), x, top));
        canvas.drawLine(QLineF(x, bottom, x, y(c.low)));
        const QRectF body(QPointF(x - half, top), QPointF(x + half, bottom));
        if (c.open <= c.close) {
            m_paint.setColor(colors.border);
            canvas.setPen(m_paint);
            canvas.drawRect(body);
        } else {
            canvas.fillRect(body, colors.body);
            // A filled candle gets an outline only when its style explicitly names a border
            // colour; the fallback border would just repeat the body colour.
            if (colors.hasStyle && colors.hasBorderColor) {
                QPen border(colors.border, 1);
                canvas.setPen(border);
                canvas.drawRect(body);
            }
        }
    }
}

// Body width shows volume relative to the largest volume in the span, so the same candle can
// change width when scrolling brings in a bigger one.
void VolumeCandleRenderer::drawKLine(QPainter& canvas, const QRectF& rect, KLineSpan candles, const QixBounds& bounds,
    qint64 startIndex)
{
    const double range = bounds.max - bounds.min;
    if (range == 0)
        return;
    // The maximum is taken over the whole span, including candles that are later skipped as off
    // the chart. Non-finite volumes are left out so they cannot spoil the scale.
    double maxVolume = 0;
    for (const KLineEntity& c : candles) {
        if (std::isfinite(c.volume))
            maxVolume = std::max(maxVolume, c.volume);
    }
    // Without any positive volume there is nothing to scale by, and neither wicks nor bodies are
    // drawn.
    if (maxVolume <= 0)
        return;
    const BarY y{rect, bounds, range};
    const double w = m_controller.candleWidth();
    m_paint.setStyle(Qt::SolidLine);
    m_paint.setWidthF(1);
    m_paint.setCapStyle(Qt::FlatCap);
    for (size_t i = 0; i < candles.size(); ++i) {
        const KLineEntity& c = candles[i];
        const double x = centerX(startIndex, i);
        if (x < 0 || x > m_chartWidth || !finiteCandle(c))
            continue;
        const BarColors colors = resolveColors(startIndex + qint64(i), c);
        m_paint.setColor(colors.wick);
        canvas.setPen(m_paint);
        canvas.drawLine(QLineF(x, y(c.high), x, y(c.low)));
        const double volume = std::isfinite(c.volume) ? std::max(0.0, c.volume) : 0.0;
        // Widths run from 1 pixel at zero volume to 90% of the candle width at the maximum. With a
        // width of 10, half the maximum gives 0.5 * (9 - 1) + 1 = 5 and the maximum gives 9.
        // Negative or non-finite volumes count as zero.
        const double bw = volume / maxVolume * (0.9 * w - 1) + 1;
        const double top = std::min(y(c.open), y(c.close));
        const double bottom = std::max(y(c.open), y(c.close));
        canvas.fillRect(QRectF(QPointF(x - bw / 2, top), QPointF(x + bw / 2, bottom)), colors.body);
    }
}

// Connects the closes. A non-finite close does not break the line, because LineY places it at the
// centre height.
void LineRenderer::drawKLine(QPainter& canvas, const QRectF& rect, KLineSpan candles, const QixBounds& bounds,
    qint64 startIndex)
{
    const double range = bounds.max - bounds.min;
    if (candles.empty() || range == 0)
        return;
    const LineY py{rect, bounds, range};
    // Keeping points up to 1.1 candle widths outside the chart lets the line run past both edges
    // instead of stopping at the last centre inside.
    const double margin = 1.1 * m_controller.candleWidth();
    QList<QPointF> points;
    std::optional<QPointF> culledBefore;
    std::optional<QPointF> last;
    for (size_t i = 0; i < candles.size(); ++i) {
        const double x = centerX(startIndex, i);
        const double y = py(candles[i].close);
        const bool culled = x < -margin || x > m_chartWidth + margin;
        // Resetting on every pass means the dot survives only if the final candle of the span is
        // kept, so scrolling that candle out of view removes the dot.
        last.reset();
        if (culled) {
            // Overwritten until the first point is kept, so it ends up as the nearest culled
            // neighbour of the visible part.
            if (points.isEmpty())
                culledBefore = QPointF(x, y);
            continue;
        }
        // NaN fails both comparisons of the culling test and would otherwise reach the polyline.
        if (!std::isfinite(x))
            continue;
        // A line whose first candles were culled enters from the last culled one.
        if (points.isEmpty() && culledBefore)
            points.push_back(*culledBefore);
        points.push_back({x, y});
        last = QPointF(x, y);
    }
    strokeLine(canvas, points, last, QColor::fromRgba(kLineColor), Qt::RoundJoin);
}

// Holds each close level until the centre of the next candle and then jumps vertically to the new
// close.
void StepLineRenderer::drawKLine(QPainter& canvas, const QRectF& rect, KLineSpan candles, const QixBounds& bounds,
    qint64 startIndex)
{
    const double range = bounds.max - bounds.min;
    if (candles.empty() || range == 0)
        return;
    const LineY py{rect, bounds, range};
    const double margin = 1.1 * m_controller.candleWidth();
    QList<QPointF> points;
    std::optional<QPointF> last;
    for (size_t i = 0; i < candles.size(); ++i) {
        const double x = centerX(startIndex, i);
        const double y = py(candles[i].close);
        last.reset();
        if (x < -margin || x > m_chartWidth + margin || !std::isfinite(x))
            continue;
        if (points.isEmpty()) {
            // The first kept candle is entered from the close of the one before it, whose x is
            // raised to at most one margin left of the rectangle. With left 0, width 10 and margin
            // 11, a candle at -8 has its neighbour at -18, which becomes -11; the line then runs
            // to -8 at the old level and steps there.
            if (i > 0) {
                const double px = centerX(startIndex, i - 1);
                points.push_back({std::max(px, rect.left() - margin), py(candles[i - 1].close)});
                points.push_back({x, points.back().y()});
                points.push_back({x, y});
            } else {
                points.push_back({x, y});
            }
        } else {
            const double sx = std::clamp(x, rect.left() - margin, rect.right() + margin);
            // The previous level must be read before the pushes below, as they change what the
            // last point is.
            const double prevY = points.back().y();
            // Two points make one step: first along the old level, then up or down to the new one.
            points.push_back({sx, prevY});
            points.push_back({sx, y});
        }
        last = QPointF(x, y);
    }
    strokeLine(canvas, points, last, QColor::fromRgba(m_style.baseColor), Qt::MiterJoin);
}

// Builds one path through all the closes without culling, then fills a closed copy of it and
// strokes the original.
void AreaRenderer::drawKLine(QPainter& canvas, const QRectF& rect, KLineSpan candles, const QixBounds& bounds,
    qint64 startIndex)
{
    const double range = bounds.max - bounds.min;
    if (candles.empty() || range == 0)
        return;
    const LineY py{rect, bounds, range};
    QPainterPath line;
    for (size_t i = 0; i < candles.size(); ++i) {
        const QPointF p(centerX(startIndex, i), py(candles[i].close));
        if (i == 0)
            line.moveTo(p);
        else
            line.lineTo(p);
    }
    const double firstX = centerX(startIndex, 0);
    const double lastX = centerX(startIndex, candles.size() - 1);
    // The lowest bound maps to the bottom edge of the rectangle, which is where the fill ends.
    const double baseY = py(bounds.min);
    // The fill works on a copy, because the sides and bottom added to close it must not appear in
    // the stroked line.
    QPainterPath fill = line;
    fill.lineTo(lastX, baseY);
    fill.lineTo(firstX, baseY);
    fill.closeSubpath();
    // The gradient spans the rectangle and not the curve, so opacity depends on height in the
    // pane: 0.4 at the top, 0.2 a fifth of the way down and nothing from 90% on.
    QLinearGradient gradient(QPointF(rect.center().x(), rect.top()), QPointF(rect.center().x(), rect.bottom()));
    gradient.setColorAt(0.0, withOpacity(kLineColor, 0.4));
    gradient.setColorAt(0.2, withOpacity(kLineColor, 0.2));
    gradient.setColorAt(0.9, withOpacity(kLineColor, 0.0));
    gradient.setColorAt(1.0, withOpacity(kLineColor, 0.0));
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.fillPath(fill, gradient);
    canvas.setPen(QPen(QColor::fromRgba(kLineColor), 1.5));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawPath(line);
    const QPointF lastPoint(lastX, py(candles.back().close));
    if (std::isfinite(lastPoint.x()) && std::isfinite(lastPoint.y()))
        drawDot(canvas, lastPoint, QColor::fromRgba(kLineColor));
    canvas.setRenderHint(QPainter::Antialiasing, false);
}

void HlcAreaRenderer::drawKLine(QPainter& canvas, const QRectF& rect, KLineSpan candles, const QixBounds& bounds,
    qint64 startIndex)
{
    const double range = bounds.max - bounds.min;
    if (candles.empty() || range == 0)
        return;
    const BarY y{rect, bounds, range};
    QList<QPointF> highs;
    QList<QPointF> closes;
    QList<QPointF> lows;
    for (size_t i = 0; i < candles.size(); ++i) {
        const KLineEntity& c = candles[i];
        // Skipping a candle in all three lists at once keeps them equally long with matching x
        // values. The lines then join the neighbours straight across the gap.
        if (!finiteCandle(c))
            continue;
        const double x = centerX(startIndex, i);
        highs.push_back({x, y(c.high)});
        closes.push_back({x, y(c.close)});
        lows.push_back({x, y(c.low)});
    }
    // One test covers all three lists, and first() and last() below require them to be non-empty.
    if (closes.isEmpty())
        return;
    QPainterPath band;
    band.moveTo(lows.first());
    for (const QPointF& p : closes)
        band.lineTo(p);
    for (auto it = highs.crbegin(); it != highs.crend(); ++it)
        band.lineTo(*it);
    band.closeSubpath();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.fillPath(band, withOpacity(kHlcBand, 0.2));
    canvas.setBrush(Qt::NoBrush);
    const auto stroke = [&](const QList<QPointF>& pts, QRgb color) {
        canvas.setPen(QPen(QColor::fromRgba(color), 1.5));
        canvas.drawPolyline(pts.constData(), int(pts.size()));
    };
    // Later strokes cover earlier ones where prices coincide, so the low line lies on top, and the
    // dot on the close is painted over all of them.
    stroke(highs, kHlcHigh);
    stroke(closes, kHlcClose);
    stroke(lows, kHlcLow);
    drawDot(canvas, closes.last(), QColor::fromRgba(kHlcClose));
    canvas.setRenderHint(QPainter::Antialiasing, false);
}

// Splits the closes into runs above and below the level baseY, cutting exactly at each crossing,
// so that each side can be filled and stroked in its own colour. At most one fill run is open at a
// time, and it is closed before the next begins.
void BaselineRenderer::drawKLine(QPainter& canvas, const QRectF& rect, KLineSpan candles, const QixBounds& bounds,
    qint64 startIndex)
{
    const double range = bounds.max - bounds.min;
    // A tolerance is used here, so a range that is tiny but not zero is also treated as flat.
    if (candles.empty() || std::fabs(range) < 1e-12)
        return;
    const LineY py{rect, bounds, range};
    const double base = candles.front().close;
    const double baseY = py(base);
    // The matching restore undoes the clip, the antialiasing, the pen and the brush together, so
    // there must be no return in between.
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    canvas.setRenderHint(QPainter::Antialiasing, true);

    canvas.setPen(QPen(withOpacity(kBaseLine, 0.8), 1));
    // Dashes are 5 pixels long with gaps of 5, and the last is trimmed at the right edge: from 0
    // to 23 they cover 0-5, 10-15 and 20-23.
    for (double x0 = rect.left(); x0 < rect.right(); x0 += 10)
        canvas.drawLine(QLineF(x0, baseY, std::min(x0 + 5, rect.right()), baseY));

    // Strokes are collected apart from the fills, since the fill outlines run along the baseline
    // and stroking them would draw those edges as well.
    QPainterPath aboveLine;
    QPainterPath belowLine;
    QList<QPainterPath> aboveFills;
    QList<QPainterPath> belowFills;
    std::optional<QPainterPath> open;
    bool openAbove = true;
    // The fill begins on the baseline and rises to the first point, while the stroke only moves
    // there. At a crossing both positions are the same.
    const auto startSegment = [&](bool above, double x, double y) {
        QPainterPath p;
        p.moveTo(x, baseY);
        p.lineTo(x, y);
        open = p;
        openAbove = above;
        (above ? aboveLine : belowLine).moveTo(x, y);
    };
    // Drops the open fill to the baseline at x and files it under the side it was started on, not
    // the side of the next point.
    const auto closeSegment = [&](double x) {
        if (!open)
            return;
        open->lineTo(x, baseY);
        open->closeSubpath();
        (openAbove ? aboveFills : belowFills).push_back(*open);
        open.reset();
    };
    const double margin = 1.1 * m_controller.candleWidth();
    bool havePrev = false;
    double px = 0;
    double pyv = 0;
    bool prevAbove = true;
    for (size_t i = 0; i < candles.size(); ++i) {
        const double x = centerX(startIndex, i);
        if (x < rect.left() - margin || x > rect.right() + margin)
            continue;
        const double y = py(candles[i].close);
        // Pixel y grows downwards, so a smaller y is a higher price. A point exactly on the level
        // counts as above.
        const bool above = y <= baseY;
        if (!havePrev) {
            startSegment(above, x, y);
        } else if (above == prevAbove) {
            // An open run exists whenever there is a previous point, because the first point
            // starts one and every close at a crossing is followed by a new start.
            open->lineTo(x, y);
            (above ? aboveLine : belowLine).lineTo(x, y);
        } else {
            // Linear interpolation finds where the segment meets the level. From (100, 40) to
            // (110, 80) with baseY 50 the fraction is 10 / 40, giving x 102.5. The divisor cannot
            // be zero, as the two points lie on different sides.
            const double cx = px + (x - px) * ((baseY - pyv) / (y - pyv));
            open->lineTo(cx, baseY);
            (prevAbove ? aboveLine : belowLine).lineTo(cx, baseY);
            closeSegment(cx);
            // The order matters: the old run must end at the crossing before the new one begins
            // there, or the old fill would be overwritten and lost.
            startSegment(above, cx, baseY);
            open->lineTo(x, y);
            (above ? aboveLine : belowLine).lineTo(x, y);
        }
        havePrev = true;
        px = x;
        pyv = y;
        prevAbove = above;
    }
    if (havePrev) {
        // The last run has met no crossing, so it is closed under the final kept point; otherwise
        // its fill would be missing.
        closeSegment(px);
        QLinearGradient up(QPointF(rect.center().x(), rect.top()), QPointF(rect.center().x(), rect.bottom()));
        up.setColorAt(0, withOpacity(m_style.upColor, 0.35));
        up.setColorAt(1, withOpacity(m_style.upColor, 0.05));
        // This gradient runs from bottom to top, so both fills are strongest at the outer edge of
        // the pane and fade towards the opposite one.
        QLinearGradient down(QPointF(rect.center().x(), rect.bottom()), QPointF(rect.center().x(), rect.top()));
        down.setColorAt(0, withOpacity(m_style.downColor, 0.35));
        down.setColorAt(1, withOpacity(m_style.downColor, 0.05));
        for (const QPainterPath& p : aboveFills)
            canvas.fillPath(p, up);
        for (const QPainterPath& p : belowFills)
            canvas.fillPath(p, down);
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(QColor::fromRgba(m_style.upColor), 1.5));
        canvas.drawPath(aboveLine);
        canvas.setPen(QPen(QColor::fromRgba(m_style.downColor), 1.5));
        canvas.drawPath(belowLine);
        // The dot marks the last candle that was kept, even when later candles of the span were
        // culled, and takes the colour of its side.
        drawDot(canvas, QPointF(px, pyv), QColor::fromRgba(prevAbove ? m_style.upColor : m_style.downColor));
    }
    canvas.restore();
}

} // namespace qix
