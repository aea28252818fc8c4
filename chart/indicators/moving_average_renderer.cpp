/*
 * Computes and paints several moving-average lines from one candle list, the formula being
 * supplied by a compute override. Once candles are held, updateData, draw and valuesAt all go
 * through ensureCache, which normalizes the settings and recomputes the series only from the first
 * changed bar. With no candles held, draw computes throwaway series from the visible span alone.
 * The three subclasses at the end add only their defaults and a call of their own averaging
 * function.
 */
#include "indicators/moving_average_renderer.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <QPainter>

#include "indicators/indicator_paint.h"

namespace qix {

using namespace indicators;

QList<QColor> materialLineColors()
{
    return {QColor(0xFFFFEB3B), QColor(0xFF00BCD4), QColor(0xFF9C27B0), QColor(0xFFFF9800), QColor(0xFF4CAF50),
        QColor(0xFF2196F3), QColor(0xFFF44336), QColor(0xFF009688), QColor(0xFFE91E63), QColor(0xFF3F51B5)};
}

// The argument is copied into periods before it is moved into m_defaultPeriods. That holds because
// members are initialised in the order the class declares them, and periods is declared first.
MovingAverageRenderer::MovingAverageRenderer(QString fullName, QList<int> defaultPeriods)
    : IndicatorRenderer(true, std::nullopt, std::move(fullName))
    , periods(defaultPeriods)
    , colors(materialLineColors())
    , enabled(MARenderer::defaultEnabled())
    , sources(MARenderer::defaultSources())
    , m_defaultPeriods(std::move(defaultPeriods))
{
    normalize();
}

// Makes the parallel lists usable by line index: afterwards enabled and sources have one entry per
// period, and colors at least one. The lists are public and may change between frames, so
// ensureCache and draw run this again. With three periods, enabled {true} becomes {true, false,
// false}.
void MovingAverageRenderer::normalize()
{
    if (periods.isEmpty())
        periods = m_defaultPeriods;
    if (colors.isEmpty())
        colors = materialLineColors();
    const qsizetype n = periods.size();
    if (enabled.size() != n) {
        QList<bool> e;
        for (qsizetype i = 0; i < n; ++i)
            e.push_back(i < enabled.size() ? enabled[i] : false);
        enabled = e;
    }
    if (colors.size() < n) {
        QList<QColor> c;
        for (qsizetype i = 0; i < n; ++i)
            c.push_back(colors[i % colors.size()]);
        colors = c;
    }
    if (sources.size() != n) {
        QList<PriceSource> s;
        for (qsizetype i = 0; i < n; ++i)
            s.push_back(i < sources.size() ? sources[i] : PriceSource::close);
        sources = s;
    }
}

void MovingAverageRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

void MovingAverageRenderer::ensureCache()
{
    if (!m_candles)
        return;
    normalize();
    const KLineList& c = *m_candles;
    const quint64 sig = indicatorDataSignature(c);
    // Only periods and sources feed the values, so changing colours, line width or enabled flags
    // keeps the cache valid.
    const bool sameParams = periods == m_cachedPeriods && sources == m_cachedSources
        && m_series.size() == size_t(periods.size());
    // After changed settings or a run with gaps the work starts at bar 0, since there is no
    // matching unbroken series to continue.
    qsizetype from = sameParams && !m_hadGaps ? m_key.changedFrom(c, sig) : 0;
    if (from == CandleCacheKey::none)
        return;
    // Only the changed tail is refreshed; a series with broken candles is computed whole over the finite ones.
    bool wanted[4] = {false, false, false, false};
    unsigned fields = 0;
    for (qsizetype i = 0; i < periods.size(); ++i) {
        // Lines that are switched off count too, because their series are computed as well and
        // must be ready when they are switched on. The "or" keeps a source wanted by an earlier
        // line when a later one has period 0.
        wanted[int(sources[i])] = wanted[int(sources[i])] || periods[i] > 0;
        if (periods[i] > 0)
            fields |= priceFieldOf(sources[i]);
    }
    // A candle is left out only for a broken price a line reads.
    const bool tailFinite = m_prices.update(c, size_t(from), wanted);
    const auto finite = tailFinite ? std::nullopt : finiteCandles(c, fields);
    if (finite)
        from = 0;
    m_hadGaps = finite.has_value();
    m_series.resize(size_t(periods.size()));
    for (qsizetype i = 0; i < periods.size(); ++i) {
        // With gaps, each line is computed over the remaining candles and then spread back to the
        // length of the full list, so that an index still means a chart bar.
        if (finite) {
            Series s;
            compute(prices(finite->candles, sources[i]), periods[i], s, 0);
            m_series[size_t(i)] = spread(s, *finite, c.size());
        } else {
            compute(m_prices.of(sources[i]), periods[i], m_series[size_t(i)], size_t(from));
        }
    }
    // Key and settings are recorded together, after the series they describe; the next call
    // compares against them.
    m_key.store(c, sig);
    m_cachedPeriods = periods;
    m_cachedSources = sources;
}

// With stored candles the series are indexed by absolute bar; otherwise by position in the visible
// span. The x position comes from the absolute bar start + j in both cases. Each enabled line
// becomes one path, broken where segments are left out.
void MovingAverageRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds,
    int start, double candleWidth, double scrollOffset)
{
    if (visible.empty())
        return;
    const bool whole = m_candles && !m_candles->isEmpty();
    std::vector<Series> local;
    if (whole) {
        ensureCache();
    } else {
        normalize();
        const KLineList own(visible.begin(), visible.end());
        unsigned fields = 0;
        for (qsizetype i = 0; i < periods.size(); ++i)
            if (enabled[i] && periods[i] > 0)
                fields |= priceFieldOf(sources[i]);
        const auto finite = finiteCandles(own, fields);
        local.resize(size_t(periods.size()));
        for (qsizetype i = 0; i < periods.size(); ++i) {
            // A skipped line leaves its slot empty, so local[i] still belongs to periods[i].
            if (!enabled[i] || periods[i] <= 0)
                continue;
            Series s;
            compute(prices(finite ? finite->candles : own, sources[i]), periods[i], s, 0);
            local[size_t(i)] = finite ? spread(s, *finite, own.size()) : s;
        }
    }
    const std::vector<Series>& all = whole ? m_series : local;
    const ValueMapper map(rect, bounds, true);
    if (!map.usable())
        return;
    // A repaint of a few strips (the forming candle, the current-price line) strokes only the segments that reach
    // them: a segment whose box, grown by the pen and its antialiasing, misses every clip rectangle changes no pixel
    // there, and the round caps and joins where the line is cut lie within that margin, outside the clip.
    double clipLeft = -std::numeric_limits<double>::infinity();
    double clipRight = std::numeric_limits<double>::infinity();
    QList<QRectF> clipRects;
    // Half the pen plus two pixels for antialiasing: a width of 1.2 gives 2.6.
    const double margin = lineWidth / 2 + 2;
    if (canvas.hasClipping()) {
        const QRegion region = canvas.clipRegion();
        const QRectF box = region.boundingRect();
        if (!box.isEmpty()) {
            clipLeft = box.left() - margin;
            clipRight = box.right() + margin;
            for (const QRect& r : region)
                clipRects.push_back(QRectF(r).adjusted(-margin, -margin, margin, margin));
        }
    }
    // Compares bounding boxes, so a diagonal may be kept although it passes beside a clip
    // rectangle, but one that touches it is not lost. With no clip rectangles every segment is
    // kept.
    auto reaches = [&](const QPointF& a, const QPointF& b) {
        if (clipRects.isEmpty())
            return true;
        const QRectF seg = QRectF(a, b).normalized();
        for (const QRectF& r : clipRects)
            if (seg.left() <= r.right() && seg.right() >= r.left() && seg.top() <= r.bottom() && seg.bottom() >= r.top())
                return true;
        return false;
    };
    LineStrokes strokes(canvas, rect);
    for (qsizetype line = 0; line < periods.size() && size_t(line) < all.size(); ++line) {
        if (!enabled[line] || periods[line] <= 0)
            continue;
        const Series& s = all[size_t(line)];
        PenPath path;
        std::optional<QPointF> last; // the previous point of the running line
        bool lastDrawn = false;      // and whether the path ends there
        for (size_t j = 0; j < visible.size(); ++j) {
            const qsizetype a = start + qsizetype(j);
            const qsizetype read = whole ? a : qsizetype(j);
            // The path is not lifted at a bar without a value, so the line runs straight from the
            // point before the gap to the one after it.
            if (read < 0 || read >= qsizetype(s.size()) || !has(s[size_t(read)]))
                continue;
            const double x = barX(rect, double(a), scrollOffset, candleWidth);
            // Here the line is cut: with last reset, the next point has no segment leading to it.
            if (outsideMargin(rect, x, candleWidth)) {
                path.lift();
                last.reset();
                lastDrawn = false;
                continue;
            }
            const QPointF point(x, map.y(s[size_t(read)]));
            // Only remembered: if the next point lies further right, its segment starts here.
            if (x < clipLeft) {
                last = point;
                lastDrawn = false;
                continue;
            }
            if (last && reaches(*last, point)) {
                // The path ends elsewhere after a skipped segment, so it restarts at the previous
                // point; otherwise a false line would join the two pieces.
                if (!lastDrawn) {
                    path.lift();
                    path.add(last->x(), last->y());
                }
                path.add(point.x(), point.y());
                lastDrawn = true;
            } else {
                lastDrawn = false;
            }
            last = point;
            // Bars run from left to right, so the segment just handled is the last one that can
            // reach the clip.
            if (x > clipRight)
                break;
        }
        strokes.stroke(path, colors[line % colors.size()], lineWidth);
    }
}

// Gives an entry for each enabled line, with an empty value where the line has none at this bar;
// mainBadges prints that as "--".
QList<MAValue> MovingAverageRenderer::valuesAt(int index)
{
    QList<MAValue> out;
    if (!m_candles || m_candles->isEmpty())
        return out;
    ensureCache();
    for (qsizetype i = 0; i < periods.size(); ++i) {
        if (!enabled[i])
            continue;
        MAValue v{QStringLiteral("(%1)").arg(periods[i]), std::nullopt, colors[i % colors.size()]};
        if (size_t(i) < m_series.size())
            v.value = roundedAt(valueOf(m_series[size_t(i)], index), *m_candles, index, sources[i]);
        out.push_back(v);
    }
    return out;
}

// The candles passed in replace the stored ones, so a later draw uses them too. An empty list
// returns first and leaves the stored ones as they were.
QList<IndicatorBadgeValue> MovingAverageRenderer::mainBadges(const KLineList& candles, int index, bool visible,
    int decimals)
{
    if (candles.isEmpty())
        return {};
    updateData(candles);
    QList<IndicatorBadgeValue> out;
    for (const MAValue& v : valuesAt(index)) {
        out.push_back({v.value ? v.label + QLatin1Char(' ') + priceValue(*v.value, decimals) : v.label + " --",
            badgeColor(v.color, visible)});
    }
    return out;
}

MARenderer::MARenderer()
    : MovingAverageRenderer(QStringLiteral("Moving Average"), defaultPeriods())
{
}

// Matched by position with defaultEnabled and defaultSources, so only 7, 14 and 20 are on at
// first.
QList<int> MARenderer::defaultPeriods()
{
    return {7, 14, 20, 30, 60, 90, 120, 150, 200, 250};
}

QList<QColor> MARenderer::defaultColors()
{
    return materialLineColors();
}

QList<bool> MARenderer::defaultEnabled()
{
    return {true, true, true, false, false, false, false, false, false, false};
}

QList<MAInputSource> MARenderer::defaultSources()
{
    return QList<MAInputSource>(10, PriceSource::close);
}

void MARenderer::compute(const std::vector<double>& x, int period, Series& out, size_t from) const
{
    smaPartial(x, period, out, from, true);
}

EMARenderer::EMARenderer()
    : MovingAverageRenderer(QStringLiteral("Exponential Moving Average"), defaultPeriods())
{
}

QList<int> EMARenderer::defaultPeriods()
{
    return {7, 25, 99, 0, 0, 0, 0, 0, 0, 0};
}

void EMARenderer::compute(const std::vector<double>& x, int period, Series& out, size_t from) const
{
    emaFromFirst(x, period, out, from);
}

WMARenderer::WMARenderer()
    : MovingAverageRenderer(QStringLiteral("Weighted Moving Average"), defaultPeriods())
{
}

void WMARenderer::compute(const std::vector<double>& x, int period, Series& out, size_t from) const
{
    wmaPartial(x, period, out, from);
}

} // namespace qix
