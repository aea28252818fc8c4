/*
 * Keeps three lines computed over a candle list and strokes them inside the chart rectangle, with
 * an optional fill between the outer two. Feeding candles, drawing and reading values all pass
 * through one cache check, so a parameter changed in between takes effect at the next of these
 * calls. That check recomputes everything, only the tail, or nothing. The concrete renderers
 * supply the formula, the window length and the prices read.
 */
#include "indicators/band_renderers.h"

#include <algorithm>

#include <QPainter>
#include <QPolygonF>

#include "indicators/indicator_paint.h"

namespace qix {

using namespace indicators;

BandRenderer::BandRenderer(QString fullName, QColor upper, QColor middle, QColor lower, double width)
    : IndicatorRenderer(true, std::nullopt, std::move(fullName))
    , upperColor(upper)
    , middleColor(middle)
    , lowerColor(lower)
    , lineWidth(width)
{
}

Bands BandRenderer::computeFinite(const KLineList& candles) const
{
    // Without a filtered list the candles are used as they stand. Otherwise the bands are computed
    // over the finite candles alone and spread back to the full length, so that a band index is a
    // bar index again.
    const auto finite = finiteCandles(candles, priceFields());
    if (!finite)
        return compute(candles);
    const Bands b = compute(finite->candles);
    return {spread(b.upper, *finite, candles.size()), spread(b.middle, *finite, candles.size()),
        spread(b.lower, *finite, candles.size())};
}

void BandRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

void BandRenderer::ensureCache()
{
    if (!m_candles || m_candles->isEmpty())
        return;
    const KLineList& c = *m_candles;
    const quint64 sig = indicatorDataSignature(c);
    // Zero means a full recompute. Earlier gaps force it too, because bands computed over a
    // filtered list have windows that do not match plain bar offsets.
    const qsizetype from = paramsChanged() || m_hadGaps ? 0 : m_key.changedFrom(c, sig);
    if (from == CandleCacheKey::none)
        return;
    // Checking the tail is enough: the bars before it were finite when the cache was built, or
    // m_hadGaps would have forced zero.
    if (from > 0 && allFinite(c, from)) {
        // Only the bars from `from` on changed: each band looks back a window at most.
        const size_t back = size_t(std::max(0, lookback()));
        Bands part;
        // The tail helper handles one series, so the lambda keeps the whole result and the other
        // two lines are copied from the same computation.
        auto upper = [&](const KLineList& sub) {
            part = compute(sub);
            return part.upper;
        };
        recomputeTail(c, size_t(from), back, m_bands.upper, upper);
        // Must equal the first bar of the slice given to compute. With from = 500 and back = 19
        // the slice starts at bar 481, so bar 500 is read from part.middle[19].
        const size_t start = size_t(from) > back ? size_t(from) - back : 0;
        m_bands.middle.resize(size_t(c.size()), kNone);
        m_bands.lower.resize(size_t(c.size()), kNone);
        for (size_t i = size_t(from); i < size_t(c.size()); ++i) {
            m_bands.middle[i] = part.middle[i - start];
            m_bands.lower[i] = part.lower[i - start];
        }
    } else {
        m_hadGaps = !allFinite(c);
        m_bands = m_hadGaps ? computeFinite(c) : compute(c);
    }
    // Stored only after the bands are rebuilt, so key and parameters describe what the cache now
    // holds.
    m_key.store(*m_candles, sig);
    rememberParams();
}

void BandRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
    double candleWidth, double scrollOffset)
{
    // Written as a negation so that a NaN height is rejected as well.
    if (visible.empty() || !(rect.height() > 0))
        return;
    // The cache serves only if the kept list reaches the end of the visible span: start 100 with
    // 50 visible bars needs at least 150 candles. Otherwise the bands come from the visible
    // candles alone and are indexed from 0.
    const bool whole = m_candles && !m_candles->isEmpty() && m_candles->size() >= start + qsizetype(visible.size());
    Bands local;
    if (whole)
        ensureCache();
    else
        local = computeFinite(KLineList(visible.begin(), visible.end()));
    const Bands& b = whole ? m_bands : local;
    const ValueMapper map(rect, bounds, false);
    if (!map.usable())
        return;
    PenPath up, mid, low;
    QPolygonF upperPoints, lowerPoints;
    auto liftAll = [&] {
        up.lift();
        mid.lift();
        low.lift();
    };
    for (size_t j = 0; j < visible.size(); ++j) {
        const qsizetype a = start + qsizetype(j);
        const qsizetype read = whole ? a : qsizetype(j);
        const auto u = valueOf(b.upper, read);
        const auto m = valueOf(b.middle, read);
        const auto l = valueOf(b.lower, read);
        const double x = barX(rect, double(a), scrollOffset, candleWidth);
        // One missing value or a bar beyond the margin lifts all three pens, so no stroke bridges
        // the break.
        if (!u || !m || !l || outsideMargin(rect, x, candleWidth)) {
            liftAll();
            continue;
        }
        up.add(x, map.y(*u));
        mid.add(x, map.y(*m));
        low.add(x, map.y(*l));
        upperPoints << QPointF(x, map.y(*u));
        lowerPoints << QPointF(x, map.y(*l));
    }
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    if (const auto fill = fillColor(); fill && !upperPoints.isEmpty() && !lowerPoints.isEmpty()) {
        QPolygonF outline = upperPoints;
        // The lower line is appended backwards to close the ring without crossing: U0 U1 U2 L2 L1
        // L0.
        for (qsizetype i = lowerPoints.size() - 1; i >= 0; --i)
            outline << lowerPoints[i];
        canvas.setRenderHint(QPainter::Antialiasing, true);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(*fill);
        canvas.drawPolygon(outline);
    }
    // Stroke order decides which line stays on top where they meet: the lower one with a fill, the
    // middle one without.
    if (fillColor()) {
        strokePath(canvas, up, upperColor, lineWidth);
        strokePath(canvas, mid, middleColor, lineWidth);
        strokePath(canvas, low, lowerColor, lineWidth);
    } else {
        strokePath(canvas, up, upperColor, lineWidth);
        strokePath(canvas, low, lowerColor, lineWidth);
        strokePath(canvas, mid, middleColor, lineWidth);
    }
    canvas.restore();
}

QList<BandValue> BandRenderer::valuesAt(int index)
{
    if (!m_candles || m_candles->isEmpty() || index < 0 || index >= m_candles->size())
        return {};
    ensureCache();
    const KLineList& c = *m_candles;
    return {{QStringLiteral("UP"), roundedAt(valueOf(m_bands.upper, index), c, index), upperColor},
        {QStringLiteral("MB"), roundedAt(valueOf(m_bands.middle, index), c, index), middleColor},
        {QStringLiteral("DN"), roundedAt(valueOf(m_bands.lower, index), c, index), lowerColor}};
}

QList<IndicatorBadgeValue> BandRenderer::mainBadges(const KLineList& candles, int index, bool visible, int decimals)
{
    if (candles.isEmpty())
        return {};
    // Replaces the kept candles with the given list, so the index refers to that list; one out of
    // range yields no badges.
    updateData(candles);
    QList<IndicatorBadgeValue> out;
    for (const BandValue& v : valuesAt(index)) {
        out.push_back({v.value ? v.label + QLatin1Char(' ') + priceValue(*v.value, decimals) : v.label + " --",
            badgeColor(v.color, visible)});
    }
    return out;
}

BollRenderer::BollRenderer()
    : BandRenderer(QStringLiteral("Bollinger Bands"), QColor(0xFFFF5714), QColor(0xFFFFEB3B), QColor(0xFFFF5714), 1.0)
{
}

Bands BollRenderer::compute(const KLineList& candles) const
{
    return bollinger(candles, period, stdMultiplier);
}

// A NaN multiplier likewise counts as changed at every check, which means a full recompute each
// time.
bool BollRenderer::paramsChanged() const
{
    // NaN never equals itself, so the first check always computes.
    return period != m_cachedPeriod || !(stdMultiplier == m_cachedMultiplier);
}

void BollRenderer::rememberParams()
{
    m_cachedPeriod = period;
    m_cachedMultiplier = stdMultiplier;
}

DonChianRenderer::DonChianRenderer()
    : BandRenderer(QStringLiteral("Donchian Channel"), QColor(0xFFF44336), QColor(0xFFFFEB3B), QColor(0xFF4CAF50), 1.2)
{
}

Bands DonChianRenderer::compute(const KLineList& candles) const
{
    return donchian(candles, period);
}

} // namespace qix
