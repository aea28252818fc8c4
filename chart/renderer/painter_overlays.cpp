/*
 * Paints what lies over the candles: the current price line and its label, trade lines, the high
 * and low marks, and the crosshair with its time and value labels. The methods read the frame's
 * rects, bounds and visible candles, turn prices into y positions by linear interpolation, and
 * leave dashes, formatting and decimal counts to the painter's helpers. Price labels share the
 * controller's remembered decimal count, so a long current price can widen later labels too. The
 * crosshair picks its value label by testing the main pane, then volume, then the indicator panes,
 * and stops at the first match.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/chart_clock.h"
#include "core/qix_chart_controller.h"
#include "core/time_utils.h"
#include "renderer/chart_text.h"
#include "renderer/painter.h"
#include "renderer/private/painter_frame.h"
#include "utils/math_utils.h"

namespace qix {

// Draws nothing when the price is non-finite or falls outside the pane, so
// m_report.currentPriceLabel is not written in those cases.
void Painter::drawCurrentPriceLine(QPainter& canvas, const Frame& f, double axisWidth)
{
    const QixChartStyle& style = *m_in.style;
    const QRectF& rect = f.layout.mainRect;
    const QixBounds& b = f.mainBounds;
    const double span = b.max - b.min;
    if (!(span > 0) || !std::isfinite(m_in.currentPrice))
        return;
    const double y = rect.top() + rect.height() * (1 - (m_in.currentPrice - b.min) / span);
    if (!(y >= rect.top() && y <= rect.bottom()))
        return;
    // The colour follows the last candle of the visible range, which need not be the newest one.
    // The candle list must not be empty, or the clamp's bounds would be reversed.
    const qint64 refIndex = std::clamp<qint64>(f.range.end - 1, 0, m_in.candles.size() - 1);
    const KLineEntity& ref = std::as_const(m_in.candles)[refIndex];
    const QColor color = QColor::fromRgba(ref.close >= ref.open ? style.upColor : style.downColor);
    QPen pen(color, 0.8);
    // Qt's default square cap would add half a pen width to both ends, doubling these 0.8 dashes
    // when they are drawn as separate segments.
    pen.setCapStyle(Qt::FlatCap);
    drawDashedLine(canvas, QPointF(rect.left(), y), QPointF(rect.right(), y), pen, 0.8, 4);

    const int decimals =
        getStableAxisDecimals(resolvePriceDecimals(std::max(style.pricePrecision, 2), m_in.currentPrice));
    const QString priceText = MathUtils::groupedDecimal(decimals, m_in.currentPrice);
    const QSizeF priceSize = ChartText::measure(priceText, 11);
    const std::optional<QString> countdown = resolveKlineCountdownText();
    const bool showCountdown = countdown && !countdown->isEmpty();
    const QSizeF countdownSize = showCountdown ? ChartText::measure(*countdown, 11) : QSizeF();
    const double width = std::max(axisWidth, std::max(priceSize.width(), countdownSize.width()) + 20);
    const double left = style.priceAxisAlignment == PriceAxisAlignment::left ? rect.left() - width : rect.right();
    // The box starts 3 pixels above the price text, which is centred on the line; the countdown
    // extends it downwards. With both texts 14 high, the box is 36 high and runs from y - 10 to y
    // + 26.
    const double top = y - priceSize.height() / 2 - 3;
    double height = 6 + priceSize.height();
    if (showCountdown)
        height += countdownSize.height() + 2;
    canvas.fillRect(QRectF(left, top, width, height), color);
    // Records the box exactly as filled, including any widening beyond the axis.
    m_report.currentPriceLabel = QRectF(left, top, width, height);
    const double textY = y - priceSize.height() / 2;
    ChartText::draw(canvas, QPointF(left + 10, textY), priceText, Qt::white, 11);
    if (showCountdown)
        ChartText::draw(canvas, QPointF(left + 10, textY + priceSize.height() + 2), *countdown,
            QColor(255, 255, 255, 204), 11);
}

// With draggedOnly, just the faded origin and the preview of a line being dragged are painted;
// otherwise these are drawn along with the other lines.
void Painter::drawTradeLines(QPainter& canvas, const Frame& f, bool draggedOnly)
{
    QList<TradeLinePaintState> states = activeTradeLines();
    if (draggedOnly)
        states.removeIf([](const TradeLinePaintState& s) { return !s.isDragOrigin && !s.isDragPreview; });
    const QRectF main = f.mapper->mainRect();
    if (states.isEmpty() || !(main.height() > 0))
        return;
    const QixBounds b = f.mapper->getVisiblePriceBounds();
    // Avoids division by zero for a flat range: a price equal to the maximum lands on the top
    // edge, while one noticeably away from it is thrown far outside and skipped.
    double span = b.max - b.min;
    if (span == 0)
        span = 1e-9;
    Q_UNUSED(f.axisDecimals);
    for (const TradeLinePaintState& s : states) {
        const double y = main.top() + (b.max - s.line.price) / span * main.height();
        if (!(y >= main.top() && y <= main.bottom()))
            continue;
        // The drag fade multiplies the line's own opacity: 0.22 times 0.5 is 0.11, which turns an
        // alpha of 255 into 28.
        const QColor color = applyOpacity(s.line.color, s.opacityFactor * s.line.opacity);
        QPen pen(color, 1.0);
        pen.setCapStyle(Qt::FlatCap);
        const QPointF from(f.layout.mainRect.left(), y);
        const QPointF to(f.layout.mainRect.right(), y);
        if (s.line.strokeStyle == QixTradeLineStrokeStyle::solid) {
            canvas.setPen(pen);
            canvas.drawLine(QLineF(from, to));
        } else {
            const auto [dash, gap] = tradeLineDashPattern(s.line.strokeStyle);
            drawDashedLine(canvas, from, to, pen, dash, gap);
        }
    }
}

// Finds the highest high and lowest low among the visible candles and marks both. Non-finite
// values are ignored, so a candle may supply one extreme and not the other.
void Painter::drawVisiblePriceMarks(QPainter& canvas, const Frame& f)
{
    const QRectF& rect = f.layout.mainRect;
    const QixBounds& b = f.mainBounds;
    if (f.visible.empty() || !(b.max - b.min > 0) || !(rect.width() > 0) || !(rect.height() > 0))
        return;
    std::optional<size_t> hi;
    std::optional<size_t> lo;
    for (size_t i = 0; i < f.visible.size(); ++i) {
        const KLineEntity& c = f.visible[i];
        // The strict comparison lets the earliest candle win a tie; the low below works the same
        // way.
        if (std::isfinite(c.high) && (!hi || c.high > f.visible[*hi].high))
            hi = i;
        if (std::isfinite(c.low) && (!lo || c.low < f.visible[*lo].low))
            lo = i;
    }
    canvas.save();
    // Intersecting keeps a clip set by the caller in force, and the save and restore around it
    // undo the narrowing.
    canvas.setClipRect(rect, Qt::IntersectClip);
    // visible[0] corresponds to range.start, so adding the offset gives the candle's index in the
    // full list.
    if (hi)
        drawSinglePriceMark(canvas, rect, f.axisDecimals, b, f.range.start + qint64(*hi), f.visible[*hi].high);
    // When one candle holds both extremes at the same price, a second mark would sit on top of the
    // first.
    if (lo && !(hi && *hi == *lo && std::fabs(f.visible[*hi].high - f.visible[*lo].low) < 1e-12))
        drawSinglePriceMark(canvas, rect, f.axisDecimals, b, f.range.start + qint64(*lo), f.visible[*lo].low);
    canvas.restore();
}

// Draws lines first, then the time label, then one value label. The early returns further down end
// the whole method, so a new drawing step has to go before them.
void Painter::drawCrosshairAndTooltip(QPainter& canvas, const Frame& f, double axisWidth, int axisDecimals,
    const QixBounds& mainBounds, std::optional<double> volumeMax, std::optional<QRectF> volumeRect)
{
    Q_UNUSED(axisDecimals);
    const QixChartController& ctl = *m_in.controller;
    const QixChartStyle& style = *m_in.style;
    const auto position = ctl.crosshairPosition();
    const auto index = ctl.crosshairIndex();
    if (!position && !index)
        return;
    const bool leftAxis = style.priceAxisAlignment == PriceAxisAlignment::left;
    const double o = leftAxis && style.showPriceAxis ? style.priceAxisWidth : 0;
    const double w = ctl.candleWidth();
    // A pointer position has the left axis width taken off to give plot coordinates. With an index
    // alone, x is the bar's centre: index 12, scroll 10 and width 8 give 20.
    const double x = position ? position->x() - o : (*index - ctl.scrollOffset() + 0.5) * w;
    const QRectF& main = f.layout.mainRect;
    const double y = position ? position->y() : main.center().y();
    const double chartHeight = style.showTimeAxis ? m_in.height - 20 : m_in.height;
    const QList<QRectF>& panes = f.layout.paneRects;
    const QList<QRectF>& headers = f.mapper->paneHeaderRects();

    // A pane's hit band runs from its header to the next header, or to its own bottom for the
    // last, inset by 2 pixels at both ends. The max stops a very thin band from turning inside
    // out.
    const auto band = [&](int i) {
        const double top = (i < headers.size() ? headers[i].top() : panes[i].top()) + 2;
        const double bottom = (i + 1 < headers.size() ? headers[i + 1].top() : panes[i].bottom()) - 2;
        return std::pair{top, std::max(top, bottom)};
    };

    if (m_in.drawCrosshairLines) {
        QPen pen(Qt::white, 0.5);
        double bottom = panes.isEmpty() ? (volumeRect ? volumeRect->bottom() : main.bottom()) : panes.last().bottom();
        // Carries the vertical line at least to the end of the chart area, even if the panes
        // finish higher.
        bottom = std::max(bottom, chartHeight);
        if (bottom > 0)
            drawDashedLine(canvas, QPointF(x, 0), QPointF(x, bottom), pen, 5, 3);
        if (y >= 0 && y <= main.bottom() && main.width() > 0)
            drawDashedLine(canvas, QPointF(main.left(), y), QPointF(main.right(), y), pen, 5, 3);
        // If the volume rect is also one of the panes, the loop below draws its line; drawing it
        // here too would double the translucent edge pixels or misplace dashes.
        if (volumeRect && volumeRect->width() > 0 && y >= volumeRect->top() && y <= volumeRect->bottom()
            && !panes.contains(*volumeRect))
            drawDashedLine(canvas, QPointF(volumeRect->left(), y), QPointF(volumeRect->right(), y), pen, 5, 3);
        for (int i = 0; i < panes.size(); ++i) {
            const auto [top, bot] = band(i);
            if (panes[i].width() > 0 && y >= top && y <= bot)
                drawDashedLine(canvas, QPointF(panes[i].left(), y), QPointF(panes[i].right(), y), pen, 5, 3);
        }
    }

    // Time label.
    const KLineList& candles = m_in.candles;
    // A stored index takes precedence; otherwise the bar is worked out from the scroll offset and
    // x.
    const qint64 barIndex = index ? *index : (position ? qint64(std::round(ctl.scrollOffset() + x / w)) : 0);
    // Bar spacing in whole minutes, from the first two candles. The floor of 1 covers shorter,
    // equal or reversed timestamps.
    const qint64 g = candles.size() >= 2
        ? std::max<qint64>(1, qint64(std::llround(double(candles[1].timestamp - candles[0].timestamp) / 60000.0)))
        : 1;
    qint64 t;
    if (barIndex >= 0 && barIndex < candles.size())
        t = candles[barIndex].timestamp;
    else {
        const qint64 base = candles.isEmpty() ? ChartClock::instance().epochMillis() : candles.last().timestamp;
        // Positions without a candle are extrapolated from the last one: with 5-minute bars, the
        // first slot past the end is 5 minutes later. An empty list counts from the current time.
        t = base + g * (barIndex - candles.size() + 1) * 60000;
    }
    QixTimeAxisUnit unit = QixTimeAxisUnit::year;
    // Thresholds are in minutes, so 240 is labelled as hours and a 30-day bar, 43200, as months.
    if (g < 60)
        unit = QixTimeAxisUnit::minute;
    else if (g < 1440)
        unit = QixTimeAxisUnit::hour;
    else if (g < 7 * 1440)
        unit = QixTimeAxisUnit::day;
    else if (g < 28 * 1440)
        unit = QixTimeAxisUnit::week;
    else if (g < 365 * 1440)
        unit = QixTimeAxisUnit::month;
    const QString timeText = style.formatCrosshairTimeLabel({t, g * 60000, unit, true, QixChartTimeZone::local()});
    if (!timeText.isEmpty()) {
        const QSizeF ts = ChartText::measure(timeText, 11);
        const double bw = ts.width() + 7;
        const double bh = ts.height() + 7;
        // Keeps the label within the chart width; one wider than the chart is pinned to the left
        // edge.
        const double left = std::clamp(x - bw / 2, 0.0, std::max(0.0, m_in.width - bw));
        const double top = m_in.height - 20 + (20 - bh) / 2;
        canvas.fillRect(QRectF(left, top, bw, bh), Qt::black);
        ChartText::draw(canvas, QPointF(left + 3.5, top + 3.5), timeText, Qt::white, 11);
    }

    // Value label, the first place that applies.
    if (y >= 0 && y <= main.bottom()) {
        if (candles.isEmpty())
            return;
        const double span = mainBounds.max - mainBounds.min;
        double price;
        if (span > 0 && main.height() > 0)
            price = mainBounds.max
                - std::clamp((std::clamp(y, main.top(), main.bottom()) - main.top()) / main.height(), 0.0, 1.0) * span;
        else
            price = f.mapper->screenYToPrice(y);
        const int d =
            getStableAxisDecimals(resolvePriceDecimals(std::max(style.pricePrecision, 2), m_in.currentPrice));
        const QString text = MathUtils::groupedDecimal(d, price);
        const QSizeF ts = ChartText::measure(text, 11);
        const double bw = std::max(axisWidth, ts.width() + 20);
        const double bh = ts.height() + 6;
        const double left = leftAxis ? main.left() - bw : main.right();
        const double top = std::clamp(y - bh / 2, main.top(), std::max(main.top(), main.bottom() - bh));
        canvas.fillRect(QRectF(left, top, bw, bh), Qt::black);
        ChartText::draw(canvas, QPointF(left + 10, top + 3), text, Qt::white, 11);
        return;
    }
    // Draws the label for volume and indicator panes, centred on the pointer's y but kept within
    // the given rect.
    const auto sideBox = [&](const QRectF& rect, const QString& text, double textInset) {
        const QSizeF ts = ChartText::measure(text, 10);
        const double bw = std::max(axisWidth, ts.width() + 12);
        const double bh = ts.height() + 8;
        const double left = std::clamp(leftAxis ? rect.left() - bw : rect.right(), 0.0, std::max(0.0, m_in.width + bw));
        const double top = std::clamp(y - bh / 2, rect.top(), std::max(rect.top(), rect.bottom() - bh));
        canvas.fillRect(QRectF(left, top, bw, bh), Qt::black);
        ChartText::draw(canvas, QPointF(left + textInset, top + (bh - ts.height()) / 2), text, Qt::white, 10);
    };
    if (volumeRect && y >= volumeRect->top() && y <= volumeRect->bottom()) {
        if (candles.isEmpty() || !volumeMax)
            return;
        const double h = volumeRect->bottom() - volumeRect->top();
        // The scale runs from zero at the bottom to volumeMax at the top: with 8000 over y 400 to
        // 500, y = 425 reads 6000.
        const double v = std::clamp(*volumeMax * (volumeRect->bottom() - y) / (h > 0 ? h : 1), 0.0, *volumeMax);
        sideBox(*volumeRect, formatVolume(v), 10);
        return;
    }
    for (int i = 0; i < panes.size(); ++i) {
        const auto [top, bot] = band(i);
        if (!(y >= top && y <= bot))
            continue;
        // -1 stands for a pane without an indicator instance, which must be ruled out before
        // indexing paneIndicators.
        const int inst = f.layout.paneInstance.value(i, -1);
        if (inst < 0 || !f.paneIndicators[inst].visible || !(panes[i].height() > 0) || i >= f.paneBounds.size()
            || !f.paneBounds[i])
            return;
        // The band includes the header area, so y can lie outside the pane; the value is read at
        // the nearest edge inside it.
        const double cy = std::clamp(y, panes[i].top(), panes[i].bottom());
        // A renderer may have no value at this point, in which case no box is drawn.
        if (auto value = f.paneIndicators[inst].renderer->crosshairValue(axisDecimals, *f.paneBounds[i], panes[i], cy))
            sideBox(panes[i], value->text, 6);
        return;
    }
}

} // namespace qix
