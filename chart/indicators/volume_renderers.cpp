/*
 * Draws two volume indicators: the OBV line with an optional simple and exponential average, and
 * volume bars with moving averages laid over them. Both hold the candle list handed to updateData
 * and a set of cached series, recomputed from the first bar that the cache key reports as changed.
 * Badges and point values read those series by index into the full list. Drawing uses the same
 * series when a list is held; otherwise it computes from the visible candles alone, and series
 * indices then count from the first visible candle.
 */
#include "indicators/volume_renderers.h"

#include <algorithm>

#include <QPainter>

#include "indicators/indicator_paint.h"

namespace qix {

using namespace indicators;

OBVRenderer::OBVRenderer()
    : IndicatorRenderer(false, std::nullopt, QStringLiteral("On Balance Volume"))
{
}

void OBVRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

// Both averages take m_obv as input, so it has to be brought up to date first. Entries before
// `from` are kept from the previous run, which is valid only while the periods are unchanged.
void OBVRenderer::compute(const KLineList& candles, size_t from)
{
    obv(candles, m_obv, from);
    smaFull(m_obv, maPeriod, m_ma, from);
    emaSeeded(m_obv, emaPeriod, m_ema, from);
}

void OBVRenderer::ensureCache()
{
    if (!m_candles || m_candles->isEmpty())
        return;
    const KLineList& c = *m_candles;
    const quint64 sig = indicatorVolumeSignature(c);
    // A changed period makes every stored average wrong even when the candles are the same, so it
    // forces a recompute from bar 0.
    const bool same = maPeriod == m_cachedMaPeriod && emaPeriod == m_cachedEmaPeriod;
    qsizetype from = same ? m_key.changedFrom(c, sig) : 0;
    // This test must come before the cast to size_t below: `none` is a marker for "nothing
    // changed", not a bar index.
    if (from == CandleCacheKey::none)
        return;
    compute(c, size_t(from));
    m_key.store(c, sig);
    m_cachedMaPeriod = maPeriod;
    m_cachedEmaPeriod = emaPeriod;
}

std::optional<OBVPoint> OBVRenderer::valuesAt(int index)
{
    if (!m_candles || m_candles->isEmpty())
        return std::nullopt;
    ensureCache();
    if (index < 0 || size_t(index) >= m_obv.size())
        return std::nullopt;
    return OBVPoint{valueOf(m_obv, index), valueOf(m_ma, index), valueOf(m_ema, index)};
}

// Replaces the held candle list with the given one, so later draws use it too. A line that is
// switched off or has no value at this bar gets no badge.
QList<IndicatorBadgeValue> OBVRenderer::paneBadges(const KLineList& candles, int index, bool visible, int)
{
    if (candles.isEmpty())
        return {};
    updateData(candles);
    const auto p = valuesAt(index);
    if (!p)
        return {};
    QList<IndicatorBadgeValue> out;
    if (p->obv)
        out.push_back({plainValue(*p->obv, 2), badgeColor(obvColor, visible)});
    if (showMA && p->ma)
        out.push_back({QStringLiteral("MA ") + plainValue(*p->ma, 2), badgeColor(maColor, visible)});
    if (showEMA && p->ema)
        out.push_back({QStringLiteral("EMA ") + plainValue(*p->ema, 2), badgeColor(emaColor, visible)});
    return out;
}

std::optional<QixBounds> OBVRenderer::boundsForRange(int start, int count)
{
    ensureCache();
    if (m_obv.empty() || !m_candles)
        return std::nullopt;
    QList<const Series*> shown{&m_obv};
    if (showMA)
        shown.push_back(&m_ma);
    if (showEMA)
        shown.push_back(&m_ema);
    auto r = rangeOf(shown, start, count, m_candles->size());
    if (!r)
        return std::nullopt;
    const double span = r->span();
    // A twentieth of the span is added above and below: values from 100 to 300 give a margin of 10
    // and bounds of 90 to 310. A flat line has no span, so it gets 1.0 on each side to keep the
    // bounds from collapsing to zero height.
    const double margin = span == 0 || std::fabs(span) < 1e-12 ? 1.0 : 0.05 * span;
    return QixBounds{r->max + margin, r->min - margin};
}

void OBVRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
    double candleWidth, double scrollOffset)
{
    if (visible.empty())
        return;
    const bool whole = m_candles && !m_candles->isEmpty();
    // Declared outside the branch because `lines` holds pointers to them until drawPaneLines
    // returns.
    Series lo, lm, le;
    if (whole) {
        ensureCache();
    } else {
        // With no list held, the running total starts at the first visible candle, so its level
        // depends on where the view begins.
        const KLineList own(visible.begin(), visible.end());
        obv(own, lo);
        if (showMA)
            smaFull(lo, maPeriod, lm);
        if (showEMA)
            emaSeeded(lo, emaPeriod, le);
    }
    QList<PaneLine> lines{{whole ? &m_obv : &lo, obvColor}};
    if (showMA)
        lines.push_back({whole ? &m_ma : &lm, maColor});
    if (showEMA)
        lines.push_back({whole ? &m_ema : &le, emaColor});
    drawPaneLines(canvas, rect, visible.size(), bounds, start, candleWidth, scrollOffset, whole, lines, lineWidth);
}

VolumeRenderer::VolumeRenderer(QColor up, QColor down)
    : IndicatorRenderer(false, QStringLiteral("VOL"), std::nullopt)
    , upColor(up)
    , downColor(down)
{
}

// The unit is picked by magnitude and the sign is kept: 1250000 gives "1.25M" and -2500 gives
// "-2.50K". Values under 1000 are rounded to whole numbers.
QString VolumeRenderer::formatVolumeValue(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("--");
    const double a = std::fabs(value);
    if (a >= 1e9)
        return QString::number(value / 1e9, 'f', 2) + QLatin1Char('B');
    if (a >= 1e6)
        return QString::number(value / 1e6, 'f', 2) + QLatin1Char('M');
    if (a >= 1e3)
        return QString::number(value / 1e3, 'f', 2) + QLatin1Char('K');
    if (value == 0)
        return QStringLiteral("0");
    return QString::number(value, 'f', 0);
}

void VolumeRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache(candles);
}

void VolumeRenderer::ensureCache(const KLineList& c)
{
    if (c.isEmpty())
        return;
    // Keyed on the first and last candle with volume, so the forming candle's volume is seen.
    const quint64 sig = indicatorVolumeSignature(c);
    // The size check catches a series list that does not match the periods; reusing it from a
    // later bar would leave its early entries unfilled.
    const bool same = maPeriods == m_cachedPeriods && m_series.size() == size_t(maPeriods.size());
    const qsizetype from = same ? m_key.changedFrom(c, sig) : 0;
    if (from == CandleCacheKey::none)
        return;
    const size_t n = size_t(c.size());
    m_volumes.resize(n);
    for (size_t i = size_t(from); i < n; ++i)
        m_volumes[i] = c[qsizetype(i)].volume;
    m_series.resize(size_t(maPeriods.size()));
    for (qsizetype i = 0; i < maPeriods.size(); ++i)
        smaFull(m_volumes, maPeriods[i], m_series[size_t(i)], size_t(from));
    m_key.store(c, sig);
    m_cachedPeriods = maPeriods;
}

// Gives one entry per period, in order, even where the average has no value at the index. Colours
// repeat when there are fewer of them than periods: with two colours, the third period takes the
// first again.
QList<VolumeMAValue> VolumeRenderer::valuesAt(int index, const KLineList& candles)
{
    QList<VolumeMAValue> out;
    if (candles.isEmpty())
        return out;
    updateData(candles);
    for (qsizetype i = 0; i < maPeriods.size(); ++i) {
        out.push_back({QStringLiteral("(%1)").arg(maPeriods[i]),
            size_t(i) < m_series.size() ? valueOf(m_series[size_t(i)], index) : std::nullopt,
            maColors.isEmpty() ? QColor(Qt::white) : maColors[i % maColors.size()]});
    }
    return out;
}

QList<IndicatorBadgeValue> VolumeRenderer::paneBadges(const KLineList& candles, int index, bool visible, int)
{
    if (candles.isEmpty())
        return {};
    QList<IndicatorBadgeValue> out;
    for (const VolumeMAValue& v : valuesAt(index, candles)) {
        out.push_back({v.value ? v.label + QLatin1Char(' ') + formatVolumeValue(*v.value) : v.label + " --",
            badgeColor(v.color, visible)});
    }
    return out;
}

void VolumeRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds&, int start,
    double candleWidth, double scrollOffset)
{
    if (visible.empty() || !(rect.height() > 0))
        return;
    const bool whole = m_candles && !m_candles->isEmpty();
    if (whole) {
        ensureCache(*m_candles);
    } else {
        // Invalidated before, so the visible slice is not matched against series from another
        // list, and again after, so series built from this slice are not later taken as current.
        m_key.invalidate();
        ensureCache(KLineList(visible.begin(), visible.end()));
        m_key.invalidate();
    }
    // Bars are scaled to the largest finite volume in view, so their heights change while
    // scrolling. Without a positive volume nothing is drawn, averages included.
    double maxVolume = 0;
    for (const KLineEntity& c : visible) {
        if (std::isfinite(c.volume))
            maxVolume = std::max(maxVolume, c.volume);
    }
    if (!(maxVolume > 0) || !std::isfinite(maxVolume))
        return;
    const double bw = std::clamp(barWidthRatio * candleWidth, 1.0, 50.0);
    // The top share of the pane stays free: with a height of 100 and a ratio of 0.2, the largest
    // bar is 80 high and one of half its volume 40.
    const double usable = rect.height() * (1 - topPaddingRatio);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    for (size_t j = 0; j < visible.size(); ++j) {
        const KLineEntity& c = visible[j];
        const double x = barX(rect, double(start + qsizetype(j)), scrollOffset, candleWidth);
        if (x + bw / 2 < rect.left() || x - bw / 2 > rect.right() || !std::isfinite(c.volume))
            continue;
        const double h = std::clamp(c.volume / maxVolume * usable, 0.0, rect.height());
        // A candle that closes where it opened counts as rising.
        const bool rising = c.close >= c.open;
        QColor color = rising ? upColor : downColor;
        color.setAlphaF(1.0f);
        const QRectF bar(x - bw / 2, rect.bottom() - h, bw, h);
        if (rising ? longFilled : shortFilled) {
            canvas.fillRect(bar, color);
        } else {
            canvas.setPen(QPen(color, lineWidth));
            canvas.setBrush(Qt::NoBrush);
            // The half-unit inset keeps a pen of width 1 inside the bar's rectangle.
            canvas.drawRect(bar.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    canvas.restore();
    // Also guards the modulo by the colour count below.
    if (maColors.isEmpty())
        return;
    QList<PenPath> paths(maPeriods.size());
    for (qsizetype line = 0; line < maPeriods.size() && size_t(line) < m_series.size(); ++line) {
        const Series& s = m_series[size_t(line)];
        for (size_t j = 0; j < visible.size(); ++j) {
            const qsizetype k = start + qsizetype(j);
            // The position on screen always uses k, while the series index depends on its source:
            // with start 200 and j 5, the full list is read at 205 and the visible slice at 5.
            const qsizetype read = whole ? k : qsizetype(j);
            if (read < 0 || read >= qsizetype(s.size()))
                continue;
            const auto v = valueOf(s, read);
            if (!v) {
                // Breaks the line here, so the points on either side of a missing value are not
                // joined.
                paths[line].lift();
                continue;
            }
            const double x = barX(rect, double(k), scrollOffset, candleWidth);
            // Averages share the bars' scale. One lifted by larger volumes before the visible
            // range can exceed maxVolume, and the clamp holds it at the height of the tallest bar.
            paths[line].add(x, rect.bottom() - std::clamp(*v / maxVolume, 0.0, 1.0) * usable);
        }
        strokePath(canvas, paths[line], maColors[line % maColors.size()], lineWidth);
    }
}

} // namespace qix
