/*
 * Draws the fixed furniture of a frame: background picture, grid, price and time axes, the value
 * axes of the panes and the marks at single prices. The costlier methods first ask a ClipCull what
 * the painter's clip reaches, so repainting a narrow strip skips labels and lines outside it.
 * Price and time axis layouts are taken from the caller's memo when it vouches for them and the
 * stored geometry matches, and are laid out again otherwise. The price axis also returns its
 * width, which the frame uses for the layers that follow.
 */
#include <algorithm>
#include <cmath>

#include <QVarLengthArray>

#include "core/qix_chart_controller.h"
#include "core/time_utils.h"
#include "renderer/chart_text.h"
#include "renderer/clip_cull.h"
#include "renderer/painter.h"
#include "renderer/private/painter_frame.h"
#include "utils/math_utils.h"
#include "visuals/qix_visual_renderer.h"

namespace qix {

namespace {

// Dashed lines that drawDashedLine would each draw as one dashed hairline, drawn in one pass with one pen: the same
// ends, and the pattern restarting at each line's start as it does for a line on its own. False, with nothing
// drawn, where a line needs more (a pen, antialiasing, or a line reaching far beyond the device).
bool drawDashedHairlines(QPainter& canvas, const QList<QLineF>& lines, QPen pen, double dash, double gap)
{
    // Written as negated comparisons so that a NaN width, dash or gap is refused too.
    if (!(pen.widthF() <= 1) || canvas.testRenderHint(QPainter::Antialiasing) || !(gap > 0) || !(dash > 0)
        || !canvas.device())
        return false;
    // Twice the sum of the device's sides plus a little: 800 by 600 gives 2810. A longer line, or
    // one starting farther out, is left to the caller's other route.
    const double reach = 2.0 * (canvas.device()->width() + canvas.device()->height()) + 10;
    QVarLengthArray<QLineF, 64> out;
    for (const QLineF& l : lines) {
        const double dx = l.x2() - l.x1();
        const double dy = l.y2() - l.y1();
        const double length = std::hypot(dx, dy);
        // A line without length has no direction, and the division below would fail on it.
        if (!(length > 0) || !std::isfinite(length))
            continue;
        // Lines are collected first and drawn at the end, so giving up here leaves the canvas
        // clean and the caller can draw the full list without doubling any of it.
        if (length > reach || std::hypot(l.x1(), l.y1()) > reach)
            return false;
        out.append(QLineF(l.p1(),
            QPointF(l.x1() + dx / std::hypot(dx, dy) * length, l.y1() + dy / std::hypot(dx, dy) * length)));
    }
    // Nothing to draw counts as done; false would send the caller through its slower loop.
    if (out.isEmpty())
        return true;
    canvas.save();
    canvas.setBrush(Qt::NoBrush);
    // Width 0 is Qt's hairline, one pixel wide under any scale. Qt measures dash patterns in pen
    // widths and counts a hairline as 1, so the dash and gap passed in are pixels.
    pen.setWidth(0);
    pen.setDashPattern({dash, gap});
    pen.setDashOffset(0);
    canvas.setPen(pen);
    canvas.drawLines(out.constData(), int(out.size()));
    canvas.restore();
    return true;
}
constexpr QRgb kTickColor = 0xFF797979;
}

void Painter::drawChartBackgroundImage(QPainter& canvas, const QRectF& rect)
{
    const QImage& image = m_in.backgroundImage;
    const QixChartStyle& style = *m_in.style;
    if (image.isNull() || !(rect.width() > 0) || !(rect.height() > 0))
        return;
    // std::clamp lets a NaN through, so a non-finite opacity is first turned into 0, which draws
    // nothing.
    const double opacity = std::clamp(std::isfinite(style.chartBackgroundImageOpacity) ? style.chartBackgroundImageOpacity : 0.0, 0.0, 1.0);
    if (opacity <= 0)
        return;
    canvas.save();
    canvas.setOpacity(opacity);
    canvas.setClipRect(rect, Qt::IntersectClip);
    const QSizeF is = image.size();
    // Shares of the free space to the left of and above the picture. Both start centred, and each
    // case sets only what differs from that.
    double ax = 0.5;
    double ay = 0.5;
    switch (style.chartBackgroundImagePosition) {
    case ChartBackgroundImagePosition::topLeft: ax = 0; ay = 0; break;
    case ChartBackgroundImagePosition::topCenter: ay = 0; break;
    case ChartBackgroundImagePosition::topRight: ax = 1; ay = 0; break;
    case ChartBackgroundImagePosition::centerLeft: ax = 0; break;
    case ChartBackgroundImagePosition::center: break;
    case ChartBackgroundImagePosition::centerRight: ax = 1; break;
    case ChartBackgroundImagePosition::bottomLeft: ax = 0; ay = 1; break;
    case ChartBackgroundImagePosition::bottomCenter: ay = 1; break;
    case ChartBackgroundImagePosition::bottomRight: ax = 1; ay = 1; break;
    }
    // In a pane 800 wide, a picture 200 wide with ax = 1 starts at 600. One 1000 wide, centred,
    // starts at -100, and the clip cuts both ends.
    const QPointF origin(rect.left() + (rect.width() - is.width()) * ax, rect.top() + (rect.height() - is.height()) * ay);
    switch (style.chartBackgroundImageMode) {
    case ChartBackgroundImageMode::stretch:
        // Fills the pane without keeping the picture's proportions; the position has no effect in
        // this mode.
        canvas.drawImage(rect, image);
        break;
    case ChartBackgroundImageMode::original:
        canvas.drawImage(origin, image);
        break;
    case ChartBackgroundImageMode::tile: {
        if (is.width() < 1 || is.height() < 1)
            break;
        // Steps back by whole tiles to the pane's edge or just before it, so a tile still falls on
        // the anchor. With the origin at 350, the left edge at 0 and tiles 100 wide, ceil(3.5) = 4
        // steps lead to -50.
        const double startX = origin.x() - std::ceil((origin.x() - rect.left()) / is.width()) * is.width();
        const double startY = origin.y() - std::ceil((origin.y() - rect.top()) / is.height()) * is.height();
        // Counts tiles over both loops and ends them at 10000, which bounds the work for a tiny
        // picture in a large pane.
        int guard = 0;
        for (double y = startY; y < rect.bottom() && guard < 10000; y += is.height()) {
            for (double x = startX; x < rect.right() && guard < 10000; x += is.width(), ++guard)
                canvas.drawImage(QPointF(x, y), image);
        }
        break;
    }
    }
    canvas.restore();
}

double Painter::drawYAxisLabels(QPainter& canvas, const QRectF& rect, const QixBounds& bounds, bool paint)
{
    PainterAxisMemo* memo = m_in.axisMemo;
    // The caller's word alone is not enough: rectangle and bounds must also equal the stored ones.
    // A fresh layout replaces the entry, so a later strip can use it.
    if (memo && !(m_in.reuseAxes && memo->price && memo->price->rect == rect && memo->price->bounds == bounds))
        memo->price = PainterAxisMemo::Price{rect, bounds, layoutYAxisLabels(rect, bounds)};
    // Laid out only without a memo. It has to outlive the reference below, which points either
    // here or into the memo.
    const PriceAxisLayout own = memo ? PriceAxisLayout() : layoutYAxisLabels(rect, bounds);
    const PriceAxisLayout& layout = memo ? memo->price->layout : own;
    if (paint) {
        const QColor color = QColor::fromRgba(m_in.style->axisTextColor);
        const ClipCull cull(canvas);
        const double h = ChartText::metrics(11).height();
        // With underKept the labels are in the canvas already, and text painted twice would show
        // thicker edges.
        for (const PriceAxisLabel& l : layout.labels)
            if (!m_in.underKept && !cull.misses(QRectF(l.topLeft, QSizeF(ChartText::measure(l.text, 11).width(), h)), 6))
                ChartText::draw(canvas, l.topLeft, l.text, color, 11);
        // The font and pen the labels leave set, drawn or not.
        if (!layout.labels.isEmpty()) {
            canvas.setFont(ChartText::font(11));
            canvas.setPen(color);
        }
    }
    // The same width comes back whether or not any label was painted, so the layers placed by it
    // do not shift between full and strip repaints.
    return layout.width;
}

void Painter::drawGrid(QPainter& canvas, const Frame& f)
{
    Q_UNUSED(f);
    const QixChartStyle& style = *m_in.style;
    // The 20 is the height of the time axis strip and has to agree with the one in drawXAxis().
    const double chartHeight = style.showTimeAxis ? m_in.height - 20 : m_in.height;
    const auto [ys, xs] = gridLines(m_in.width, chartHeight, m_in.controller->scrollOffset(), m_in.controller->candleWidth());
    m_gridPaint.setColor(QColor::fromRgba(style.gridColor));
    m_gridPaint.setWidthF(0.5);
    // Only what reaches the clip, from a whole period of the dashes on.
    const ClipCull cull(canvas);
    // The 4 + 3 passed below is one period of the dash pattern. A shortened line may start only at
    // a multiple of it, or its dashes shift against the neighbouring strip: 98 is 14 periods, 100
    // would be out of step. Changing the dash or the gap means changing it in each of these calls.
    QList<QLineF> lines;
    for (double y : ys)
        if (const auto span = cull.dashedSpan(QPointF(0, y), true, m_in.width, 4 + 3))
            lines << QLineF(QPointF(span->first, y), QPointF(span->second, y));
    for (double x : xs)
        if (const auto span = cull.dashedSpan(QPointF(x, 0), false, chartHeight, 4 + 3))
            lines << QLineF(QPointF(x, span->first), QPointF(x, span->second));
    // One pass for the whole grid where possible; otherwise the lines are drawn one at a time with
    // the same pattern.
    if (!drawDashedHairlines(canvas, lines, m_gridPaint, 4, 3))
        for (const QLineF& l : lines)
            drawDashedLine(canvas, l.p1(), l.p2(), m_gridPaint, 4, 3);
}

void Painter::drawSinglePriceMark(QPainter& canvas, const QRectF& rect, int decimals, const QixBounds& bounds,
    qint64 index, double price)
{
    const double span = bounds.max - bounds.min;
    // Flat or inverted bounds, and NaN, give no usable scale, so no mark is drawn.
    if (!(span > 0))
        return;
    // Prices grow upwards and rows downwards: with bounds from 100 to 110 and a height of 200,
    // price 108 lies 40 below the top.
    const double y = rect.top() + (bounds.max - price) / span * rect.height();
    if (!(y >= rect.top() && y <= rect.bottom()))
        return;
    // The index counts from the start of the full candle list; subtracting the scroll offset and
    // adding half a bar gives the centre of the candle on screen.
    const double x = rect.left() + (double(index) - m_in.controller->scrollOffset() + 0.5) * m_in.controller->candleWidth();
    QPen pen(Qt::white, 1);
    pen.setCapStyle(Qt::RoundCap);
    canvas.setPen(pen);
    const QString text = formatAxisPrice(decimals, price);
    const QSizeF size = ChartText::measure(text, 11);
    const QRectF box = priceMarkTextRect(rect, x, priceMarkTextTop(rect, y, size.height()), size);
    const QLineF pointer(x, y, x + 20, y);
    // A strip that the mark does not reach leaves it out.
    const ClipCull cull(canvas);
    // Left out only if both the pointer and the text miss the clip. If either one reaches it, both
    // are drawn and the clip does the cutting.
    if (cull.misses(QRectF(pointer.p1(), pointer.p2()), 2) && cull.misses(box, 4))
        return;
    canvas.drawLine(pointer);
    ChartText::draw(canvas, box.topLeft(), text, Qt::white, 11);
}

double Painter::priceMarkTextTop(const QRectF& main, double y, double h)
{
    // For a pane from 0 to 300 and text 14 high, a price at row 2 gives -5, held at 0, and one at
    // row 298 gives 291, held at 286. The inner max keeps the upper limit from falling below the
    // lower one in a pane shorter than the text, which std::clamp does not allow.
    return std::clamp(y - h / 2, main.top(), std::max(main.top(), main.bottom() - h));
}

QRectF Painter::priceMarkTextRect(const QRectF& main, double x, double top, QSizeF text)
{
    // Always right of the candle; the pane's clip cuts a text that runs past its right edge.
    Q_UNUSED(main);
    // The pointer ends at x + 20, so the text starts 4 pixels after it.
    return QRectF(QPointF(x + 24, top), text);
}

void Painter::drawVolumeAxis(QPainter& canvas, const QRectF& rect, double maxVolume)
{
    if (!(maxVolume > 0) || !(rect.height() > 0))
        return;
    // One value for about 24 pixels of height: 100 pixels give 4, 30 give 2. The minimum of 2 also
    // keeps the division by n - 1 below valid.
    const int n = std::clamp(int(std::floor(rect.height() / 24)), 2, 5);
    QList<QString> texts;
    QList<double> ratios;
    for (int i = 0; i < n; ++i) {
        // Runs from the maximum at the top to zero at the bottom: 4 values for 900 are 900, 600,
        // 300 and 0, at ratios 0, 1/3, 2/3 and 1.
        const double v = (1 - double(i) / (n - 1)) * maxVolume;
        texts.push_back(formatVolume(v));
        ratios.push_back(1 - v / maxVolume);
    }
    const double h = ChartText::metrics(10).height();
    const QColor color = QColor::fromRgba(m_in.style->axisTextColor);
    // Pane values sit in the price-axis column, on whichever side it is.
    const bool left = m_in.style->priceAxisAlignment == PriceAxisAlignment::left;
    const double x = left ? rect.left() - m_in.style->priceAxisWidth + 10 : rect.right() + 10;
    for (const ValueAxisLabel& l : layoutValueAxis(rect, texts, ratios, h))
        ChartText::draw(canvas, QPointF(x, l.top), l.text, color, 10);
}

void Painter::drawIndicatorAxis(QPainter& canvas, const QRectF& rect, const QixBounds& bounds, std::optional<int> decimals)
{
    if (!(bounds.max - bounds.min > 0) || !(rect.height() > 0))
        return;
    const int n = std::clamp(int(std::floor(rect.height() / 24)), 2, 5);
    // Without a given count, the decimals follow the bound of larger magnitude, at least 2 and at
    // most 8, so one number of places serves the whole axis.
    const int d = decimals.value_or(
        resolvePriceDecimals(2, std::max(std::fabs(bounds.max), std::fabs(bounds.min)), 8));
    QList<QString> texts;
    QList<double> ratios;
    for (int i = 0; i < n; ++i) {
        const double ratio = double(i) / (n - 1);
        // Evenly spaced from top to bottom: bounds of 80 and 20 with three values read 80, 50 and
        // 20.
        texts.push_back(QString::number(bounds.max - ratio * (bounds.max - bounds.min), 'f', std::clamp(d, 0, 12)));
        ratios.push_back(ratio);
    }
    const double h = ChartText::metrics(10).height();
    const QColor color = QColor::fromRgba(m_in.style->axisTextColor);
    // Pane values sit in the price-axis column, on whichever side it is.
    const bool left = m_in.style->priceAxisAlignment == PriceAxisAlignment::left;
    // With the column on the left, 60 wide, and a pane starting at 60, the text begins at 10; on
    // the right it begins 10 past the pane's edge.
    const double x = left ? rect.left() - m_in.style->priceAxisWidth + 10 : rect.right() + 10;
    for (const ValueAxisLabel& l : layoutValueAxis(rect, texts, ratios, h))
        ChartText::draw(canvas, QPointF(x, l.top), l.text, color, 10);
}

void Painter::drawXAxis(QPainter& canvas, qint64 start)
{
    if (m_in.candles.isEmpty())
        return;
    const QixChartStyle& style = *m_in.style;
    const double W = m_in.width;
    const double axisTop = m_in.height - 20;
    // The axis line, its labels and ticks lie within the strip and the tick length above it.
    const ClipCull cull(canvas);
    // Comes before the layout work, so a strip that stays clear of the axis neither measures text
    // nor touches the memo.
    if (cull.misses(QRectF(0, axisTop - 6, std::max(W, 0.0), m_in.height - axisTop + 6), 6))
        return;
    canvas.setPen(QPen(QColor::fromRgba(style.gridColor), 0.6));
    // The axis line only across the strips it meets, from a whole pixel on: its pixels there stay the same.
    if (!(W > 0))
        canvas.drawLine(QLineF(0, axisTop, W, axisTop));
    else if (const auto span = cull.dashedSpan(QPointF(0, axisTop), true, W, 1, 4))
        canvas.drawLine(QLineF(span->first, axisTop, span->second, axisTop));
    const double scroll = m_in.controller->scrollOffset();
    const double candleWidth = m_in.controller->candleWidth();
    // Deferred in a lambda so that text is measured only if the memo cannot be used. The weights
    // here have to match those used for drawing below, or the labels would be spaced for other
    // widths.
    const auto layOut = [&] {
        return TimeUtils::layoutAxis(m_in.candles, W, m_in.height, start, scroll, candleWidth, style,
            [](const QString& text, bool major) { return ChartText::measure(text, 11, major ? 600 : 400).width(); });
    };
    PainterAxisMemo* memo = m_in.axisMemo;
    // Labels depend on the first bar, the scroll and the bar width as well as on the size, so a
    // change in any of them discards the stored layout.
    if (memo
        && !(m_in.reuseAxes && memo->time && memo->time->width == W && memo->time->height == m_in.height
            && memo->time->start == start && memo->time->scrollOffset == scroll
            && memo->time->candleWidth == candleWidth))
        memo->time = PainterAxisMemo::Time{W, m_in.height, start, scroll, candleWidth, layOut()};
    const TimeAxisLayout own = memo ? TimeAxisLayout() : layOut();
    const TimeAxisLayout& layout = memo ? memo->time->layout : own;
    const QColor color = QColor::fromRgba(style.axisTextColor);
    canvas.save();
    // Keeps label text inside the strip. The clip has to be undone before the ticks, which stand
    // in the 6 pixels above it.
    canvas.setClipRect(QRectF(QPointF(0, axisTop), QPointF(std::max(W, 0.0), m_in.height)), Qt::IntersectClip);
    for (const TimeAxisLabel& l : layout.labels) {
        const int weight = l.major ? 600 : 400;
        const double h = ChartText::metrics(11, weight).height();
        // Centres the text on the middle of the 20-pixel strip: a height of 14 puts its top 3
        // below the axis line.
        const QPointF at(l.left, axisTop + 10 - h / 2);
        if (!cull.misses(QRectF(at, QSizeF(ChartText::measure(l.text, 11, weight).width(), h)), 6))
            ChartText::draw(canvas, at, l.text, color, 11, weight);
    }
    canvas.restore();
    canvas.setPen(QPen(QColor::fromRgba(kTickColor), 0.6));
    for (const TimeAxisLabel& l : layout.labels) {
        // Only major labels get a tick. It stands at l.x, while the text was placed by its own
        // left edge.
        if (l.major && !cull.misses(QRectF(l.x, axisTop - 6, 0, 6), 2))
            canvas.drawLine(QLineF(l.x, axisTop - 6, l.x, axisTop));
    }
}

} // namespace qix
