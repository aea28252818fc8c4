/*
 * Draws three overlays across the candles: a VWAP line, a two-coloured SuperTrend band with fills,
 * and parabolic SAR dots. In each class updateData stores the candles and calls ensureCache, which
 * compares a signature and the last used parameters to decide between no work, redoing the tail
 * and a full run. Drawing reads the cached series by absolute candle index when the stored candles
 * cover the visible span, and otherwise computes a local series from the visible candles alone.
 * The badge methods refresh the cache before reading it.
 */
#include "indicators/line_overlays.h"

#include <algorithm>

#include <QLocale>
#include <QPainter>

#include "indicators/indicator_paint.h"

namespace qix {

using namespace indicators;

namespace {

// Runs fn on a compacted list that leaves out candles whose chosen fields are not finite, then
// spreads the results back to one entry per original candle. For closes 10, NaN, 12, fn sees 10
// and 12 as neighbours, and their results return to indexes 0 and 2. Without a compacted list, fn
// gets the input as it is.
Series seriesOverFinite(const KLineList& candles, const std::function<Series(const KLineList&)>& fn,
    unsigned fields = allPrices)
{
    const auto finite = finiteCandles(candles, fields);
    return finite ? spread(fn(finite->candles), *finite, candles.size()) : fn(candles);
}

// Tells whether the stored candles reach the end of the visible span, so that absolute indexes can
// be used. With 100 stored candles, start 80 and 20 visible gives 100 and passes; start 90 gives
// 110 and fails.
bool wholeData(const std::optional<KLineList>& candles, int start, KLineSpan visible)
{
    return candles && !candles->isEmpty() && candles->size() >= start + qsizetype(visible.size());
}

} // namespace

QString shortestDecimal(double value)
{
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // A whole number such as 3 comes out without a point and gains ".0". Text with an exponent,
    // like "1e+20", is left alone because a suffix would spoil the number, and so are infinity and
    // NaN.
    if (std::isfinite(value) && !s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}

VWAPRenderer::VWAPRenderer()
    : IndicatorRenderer(true, std::nullopt, QStringLiteral("Volume Weighted Average Price"))
{
}

void VWAPRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

// Brings m_values in line with m_candles and period. Since period is a public field, its change is
// noticed here by comparison with the period of the last run, not by a setter.
void VWAPRenderer::ensureCache()
{
    if (!m_candles || m_candles->isEmpty())
        return;
    const KLineList& c = *m_candles;
    const quint64 sig = indicatorVolumeSignature(c);
    // The tail route needs the same period and a previous run without gaps; otherwise from is 0
    // and the whole series is redone. The signature is the volume one, since volume feeds this
    // average.
    const qsizetype from = period == m_cachedPeriod && !m_hadGaps ? m_key.changedFrom(c, sig) : 0;
    if (from == CandleCacheKey::none)
        return;
    const int p = period;
    // A period of 0 must not get in here: p - 1 would become a huge size_t. A 14-candle window
    // ending at from reaches 13 candles further back, hence the p - 1. m_hadGaps is already false
    // on this route and needs no update.
    if (from > 0 && p > 0 && allFinite(c, from)) {
        recomputeTail(c, size_t(from), size_t(std::min(p, kMaxPeriod) - 1), m_values,
            [p](const KLineList& sub) { return vwap(sub, p); });
    } else {
        m_hadGaps = !allFinite(c);
        m_values = m_hadGaps
            ? seriesOverFinite(c, [p](const KLineList& k) { return vwap(k, p); }, highLowClose)
            : vwap(c, p);
    }
    // Key and period are stored only after the values are ready, so that they describe what
    // m_values holds.
    m_key.store(*m_candles, sig);
    m_cachedPeriod = period;
}

void VWAPRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
    double candleWidth, double scrollOffset)
{
    if (visible.empty() || !(rect.height() > 0))
        return;
    const bool whole = wholeData(m_candles, start, visible);
    Series local;
    if (whole) {
        ensureCache();
    } else {
        // The local series knows nothing of the candles left of the visible span, so its first
        // entries lack the history that the cached series has.
        const int p = period;
        local = seriesOverFinite(
            KLineList(visible.begin(), visible.end()), [p](const KLineList& c) { return vwap(c, p); }, highLowClose);
    }
    const Series& s = whole ? m_values : local;
    const ValueMapper map(rect, bounds, false);
    if (!map.usable())
        return;
    PenPath path;
    for (size_t j = 0; j < visible.size(); ++j) {
        // Two indexes run side by side: a is the candle's absolute place and sets x, while read is
        // the place in the series, which starts at 0 for a local one. With start 80 and j 3, x
        // uses 83 and a local series is read at 3.
        const qsizetype a = start + qsizetype(j);
        const qsizetype read = whole ? a : qsizetype(j);
        if (read < 0 || read >= qsizetype(s.size()))
            continue;
        const double x = barX(rect, double(a), scrollOffset, candleWidth);
        // Lifting the pen leaves a break in the line; without it the path would join the points on
        // both sides of a missing value.
        if (!has(s[size_t(read)]) || outsideMargin(rect, x, candleWidth)) {
            path.lift();
            continue;
        }
        path.add(x, map.y(s[size_t(read)]));
    }
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    strokePath(canvas, path, color, lineWidth);
    canvas.restore();
}

// Reads the candles of the last updateData and takes none itself, so a caller with newer candles
// has to pass them to updateData first, as mainBadges does.
QList<VWAPValue> VWAPRenderer::valuesAt(int index)
{
    if (!m_candles || m_candles->isEmpty())
        return {};
    ensureCache();
    return {{QStringLiteral("(%1)").arg(period), roundedAt(valueOf(m_values, index), *m_candles, index), color}};
}

QList<IndicatorBadgeValue> VWAPRenderer::mainBadges(const KLineList& candles, int index, bool visible, int decimals)
{
    if (candles.isEmpty())
        return {};
    updateData(candles);
    QList<IndicatorBadgeValue> out;
    // A missing value still yields a badge, such as "(14) --", so the label stays in place during
    // warm-up.
    for (const VWAPValue& v : valuesAt(index)) {
        out.push_back({v.value ? v.label + QLatin1Char(' ') + priceValue(*v.value, decimals) : v.label + " --",
            badgeColor(v.color, visible)});
    }
    return out;
}

SuperTrendRenderer::SuperTrendRenderer()
    : IndicatorRenderer(true, std::nullopt, QStringLiteral("SuperTrend"))
{
}

void SuperTrendRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

namespace {

// The SuperTrend form of seriesOverFinite, needed because the result has two series. Both are
// spread with the same index map, so line and trendUp at index i belong to the same candle.
SuperTrendResult superTrendOverFinite(const KLineList& candles, int period, double multiplier)
{
    const auto finite = finiteCandles(candles, highLowClose);
    if (!finite)
        return superTrend(candles, period, multiplier);
    const SuperTrendResult r = superTrend(finite->candles, period, multiplier);
    return {spread(r.line, *finite, candles.size()), spread(r.trendUp, *finite, candles.size(), true)};
}

} // namespace

// Works like the VWAP cache, with multiplier as a second parameter. Gaps in the last run force a
// full run, because results from a compacted list cannot be carried on by position.
void SuperTrendRenderer::ensureCache()
{
    if (!m_candles || m_candles->isEmpty())
        return;
    const KLineList& c = *m_candles;
    const quint64 sig = indicatorDataSignature(c);
    const bool same = period == m_cachedPeriod && multiplier == m_cachedMultiplier && !m_hadGaps;
    const qsizetype from = same ? m_key.changedFrom(c, sig) : 0;
    if (from == CandleCacheKey::none)
        return;
    if (from > 0 && allFinite(c, from)) {
        // Continues inside m_result from candle from, so the entries before it must still come
        // from the same period and multiplier, which the check of same guarantees.
        superTrend(c, period, multiplier, m_result, size_t(from));
    } else {
        m_hadGaps = !allFinite(c);
        m_result = m_hadGaps ? superTrendOverFinite(c, period, multiplier) : superTrend(c, period, multiplier);
    }
    m_key.store(*m_candles, sig);
    m_cachedPeriod = period;
    m_cachedMultiplier = multiplier;
}

void SuperTrendRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds,
    int start, double candleWidth, double scrollOffset)
{
    if (visible.empty())
        return;
    const bool whole = wholeData(m_candles, start, visible);
    SuperTrendResult local;
    if (whole)
        ensureCache();
    else
        local = superTrendOverFinite(KLineList(visible.begin(), visible.end()), period, multiplier);
    const SuperTrendResult& r = whole ? m_result : local;
    const ValueMapper map(rect, bounds, false);
    if (!map.usable())
        return;
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    // Each direction has its own path because a path is stroked in one colour.
    PenPath upPath, downPath;
    for (size_t j = 0; j < visible.size(); ++j) {
        const qsizetype a = start + qsizetype(j);
        const qsizetype read = whole ? a : qsizetype(j);
        if (read < 0 || read >= qsizetype(r.line.size()))
            continue;
        const double v = r.line[size_t(read)];
        const double x = barX(rect, double(a), scrollOffset, candleWidth);
        const double close = visible[j].close;
        // The fill needs the close as well as the band, so a candle without either one breaks both
        // lines.
        if (!has(v) || !has(close) || outsideMargin(rect, x, candleWidth)) {
            upPath.lift();
            downPath.lift();
            continue;
        }
        // Band and close are held inside the rectangle, so a band beyond the price range runs
        // along the edge. With a bottom of 200, a band at 250 is drawn at 200.
        const double y = std::clamp(map.y(v), rect.top(), rect.bottom());
        const double yc = std::clamp(map.y(close), rect.top(), rect.bottom());
        const bool up = size_t(read) < r.trendUp.size() ? r.trendUp[size_t(read)] : true;
        if ((up && showUpFill) || (!up && showDownFill)) {
            // One column per candle spans from band to close. The min and max put the corners in
            // order whichever of the two is higher on screen.
            canvas.fillRect(QRectF(QPointF(x - candleWidth / 2, std::min(y, yc)), QPointF(x + candleWidth / 2,
                std::max(y, yc))), up ? upFillColor : downFillColor);
        }
        // Adding to one path lifts the other. After up, up, down, up, the last up point starts a
        // new stretch instead of being joined to the second across the down candle.
        if (up) {
            upPath.add(x, y);
            downPath.lift();
        } else {
            downPath.add(x, y);
            upPath.lift();
        }
    }
    strokePath(canvas, upPath, upColor, lineWidth);
    strokePath(canvas, downPath, downColor, lineWidth);
    canvas.restore();
}

std::optional<double> SuperTrendRenderer::valueAt(int index, const KLineList& candles)
{
    if (candles.isEmpty())
        return std::nullopt;
    updateData(candles);
    return roundedAt(valueOf(m_result.line, index), candles, index);
}

QList<IndicatorBadgeValue> SuperTrendRenderer::mainBadges(const KLineList& candles, int index, bool visible,
    int decimals)
{
    if (candles.isEmpty())
        return {};
    // This call has to come before trendUp is read, since it refreshes m_result for the given
    // candles.
    const auto v = valueAt(index, candles);
    const QString label = QStringLiteral("(%1,%2)").arg(period).arg(shortestDecimal(multiplier));
    // An index outside the result counts as not down and takes the up colour.
    const bool down = index >= 0 && size_t(index) < m_result.trendUp.size() && !m_result.trendUp[size_t(index)];
    return {{v ? label + QLatin1Char(' ') + priceValue(*v, decimals) : label + " --",
        badgeColor(down ? downColor : upColor, visible)}};
}

SARRenderer::SARRenderer()
    : IndicatorRenderer(true, std::nullopt, QStringLiteral("Parabolic SAR"))
{
}

void SARRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

// Keeps m_values current, and also m_sar, the state from which the calculation can resume. The
// series itself is moved between the two, so it exists only once.
void SARRenderer::ensureCache()
{
    if (!m_candles || m_candles->isEmpty())
        return;
    const KLineList& c = *m_candles;
    const quint64 sig = indicatorDataSignature(c);
    const bool same = step == m_cachedStep && maxStep == m_cachedMaxStep && !m_hadGaps;
    const qsizetype from = same ? m_key.changedFrom(c, sig) : 0;
    if (from == CandleCacheKey::none)
        return;
    if (from > 0 && allFinite(c, from)) {
        // parabolicSar continues the series held in the state, so the values go back into m_sar
        // for the run and are taken out again afterwards.
        m_sar.values = std::move(m_values);
        parabolicSar(c, step, maxStep, m_sar, size_t(from));
        m_values = std::move(m_sar.values);
    } else {
        m_hadGaps = !allFinite(c);
        if (m_hadGaps) {
            const double s = step;
            const double m = maxStep;
            m_values = seriesOverFinite(c, [s, m](const KLineList& k) { return parabolicSar(k, s, m); });
            // The state of an earlier run no longer matches these values. m_hadGaps makes the next
            // call start from candle 0, so nothing resumes from the empty state.
            m_sar = SarResult();
        } else {
            parabolicSar(c, step, maxStep, m_sar, 0);
            m_values = std::move(m_sar.values);
        }
    }
    m_key.store(*m_candles, sig);
    m_cachedStep = step;
    m_cachedMaxStep = maxStep;
}

void SARRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
    double candleWidth, double scrollOffset)
{
    if (visible.empty())
        return;
    const bool whole = wholeData(m_candles, start, visible);
    Series local;
    if (whole) {
        ensureCache();
    } else {
        const double s = step;
        const double m = maxStep;
        local = seriesOverFinite(KLineList(visible.begin(), visible.end()),
            [s, m](const KLineList& c) { return parabolicSar(c, s, m); });
    }
    const Series& values = whole ? m_values : local;
    const ValueMapper map(rect, bounds, false);
    if (!map.usable())
        return;
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(color);
    for (size_t j = 0; j < visible.size(); ++j) {
        const qsizetype a = start + qsizetype(j);
        // The dots are not joined, so a missing value just leaves its candle without one and no
        // pen has to be lifted.
        const auto v = valueOf(values, whole ? a : qsizetype(j));
        const double x = barX(rect, double(a), scrollOffset, candleWidth);
        if (!v || outsideMargin(rect, x, candleWidth))
            continue;
        const double y = map.y(*v);
        // A value that maps to no finite height is skipped before it reaches the painter.
        if (std::isfinite(y))
            canvas.drawEllipse(QPointF(x, y), dotRadius, dotRadius);
    }
    canvas.restore();
}

std::optional<double> SARRenderer::valueAt(int index, const KLineList& candles)
{
    if (candles.isEmpty())
        return std::nullopt;
    updateData(candles);
    return roundedAt(valueOf(m_values, index), candles, index);
}

QList<IndicatorBadgeValue> SARRenderer::mainBadges(const KLineList& candles, int index, bool visible, int decimals)
{
    if (candles.isEmpty())
        return {};
    // The badge shows the value alone, without the parameters that the other two overlays put in
    // front.
    const auto v = valueAt(index, candles);
    return {{v ? priceValue(*v, decimals) : QStringLiteral("--"), badgeColor(color, visible)}};
}

} // namespace qix
