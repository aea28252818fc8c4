/*
 * Computes MACD and paints it in a separate pane, with the histogram as bars and DIF and DEA as
 * lines over them. ensureCache keeps one MacdState for the stored candles and extends it from the
 * first changed candle when the parameters, the price source and the data allow; otherwise it
 * starts again from 0. Badges and point values pass their candles through updateData first, while
 * draw and boundsForRange work on the candles already stored.
 */
#include "indicators/macd_renderer.h"

#include <algorithm>

#include <QPainter>

#include "indicators/indicator_paint.h"

namespace qix {

using namespace indicators;

MACDRenderer::MACDRenderer(QColor up, QColor down)
    : IndicatorRenderer(false, std::nullopt, QStringLiteral("Moving Average Convergence Divergence"))
    , upColor(up)
    , downColor(down)
{
}

// Fills st for any candle list without touching the cache, so draw can use it for a local result.
// Only the field behind inputSource has to be finite. When candles are left out, from is ignored
// and the run starts at 0.
void MACDRenderer::compute(const KLineList& candles, MacdState& st, size_t from) const
{
    const auto finite = finiteCandles(candles, priceFieldOf(inputSource));
    if (!finite) {
        macd(candles, inputSource, shortPeriod, longPeriod, signalPeriod, st, from);
        return;
    }
    MacdState part;
    macd(finite->candles, inputSource, shortPeriod, longPeriod, signalPeriod, part, 0);
    const qsizetype n = candles.size();
    // The state is replaced and only the three series are filled, spread to one entry per original
    // candle. Nothing can resume from it, which is why ensureCache starts at 0 after a run with
    // gaps.
    st = MacdState();
    st.dif = spread(part.dif, *finite, n);
    st.dea = spread(part.dea, *finite, n);
    st.hist = spread(part.hist, *finite, n);
}

void MACDRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

void MACDRenderer::ensureCache()
{
    if (!m_candles || m_candles->isEmpty())
        return;
    const KLineList& c = *m_candles;
    // Keyed on the first and the last candle too, so a live update of the forming candle is seen.
    const quint64 sig = indicatorDataSignature(c);
    // The price source counts as a parameter: switching from close to another source changes every
    // input even though the candles and their signature stay the same.
    const bool sameParams = shortPeriod == m_cachedShort && longPeriod == m_cachedLong
        && signalPeriod == m_cachedSignal && m_cachedSource == inputSource;
    qsizetype from = sameParams && !m_hadGaps ? m_key.changedFrom(c, sig) : 0;
    if (from == CandleCacheKey::none)
        return;
    if (from > 0 && allFinite(c, from)) {
        // Continues in m_state from candle from. The averages build on their previous values, so
        // the earlier entries must come from the same parameters.
        macd(c, inputSource, shortPeriod, longPeriod, signalPeriod, m_state, size_t(from));
        m_hadGaps = false;
    } else {
        m_hadGaps = !allFinite(c);
        if (m_hadGaps)
            compute(c, m_state, 0);
        else
            macd(c, inputSource, shortPeriod, longPeriod, signalPeriod, m_state, 0);
    }
    m_key.store(c, sig);
    m_cachedShort = shortPeriod;
    m_cachedLong = longPeriod;
    m_cachedSignal = signalPeriod;
    m_cachedSource = inputSource;
}

// Makes the given candles the stored ones and then reads one index. The whole point is empty for
// an index out of range, while inside the range each of the three values can be missing by itself.
std::optional<MACDPoint> MACDRenderer::valuesAt(int index, const KLineList& candles)
{
    if (candles.isEmpty())
        return std::nullopt;
    updateData(candles);
    if (m_state.hist.empty() || index < 0 || size_t(index) >= m_state.hist.size())
        return std::nullopt;
    // Each value keeps the fraction digits of the bar's price.
    const auto at = [&](const Series& s) { return roundedAt(valueOf(s, index), candles, index, inputSource); };
    return MACDPoint{at(m_state.dif), at(m_state.dea), at(m_state.hist)};
}

QList<IndicatorBadgeValue> MACDRenderer::paneBadges(const KLineList& candles, int index, bool visible, int decimals)
{
    if (candles.isEmpty())
        return {};
    const auto p = valuesAt(index, candles);
    if (!p)
        return {};
    QList<IndicatorBadgeValue> out;
    // The first badge shows the periods, "(12,26,9)" by default, and has no colour of its own.
    out.push_back({QStringLiteral("(%1,%2,%3)").arg(shortPeriod).arg(longPeriod).arg(signalPeriod), std::nullopt});
    auto text = [decimals](std::optional<double> v) { return v ? priceValue(*v, decimals) : QStringLiteral("--"); };
    if (showDIF)
        out.push_back({text(p->dif), badgeColor(difColor, visible)});
    if (showDEA)
        out.push_back({text(p->dea), badgeColor(deaColor, visible)});
    // Without a histogram value there is no sign to choose a colour by, so the badge is left out,
    // whereas DIF and DEA show "--". Zero takes the up colour.
    if (p->macd)
        out.push_back({text(p->macd), badgeColor(*p->macd >= 0 ? upColor : downColor, visible)});
    return out;
}

std::optional<QixBounds> MACDRenderer::boundsForRange(int start, int count)
{
    ensureCache();
    if (m_state.hist.empty() || !m_candles)
        return std::nullopt;
    // The histogram is always part of the range. The lines count only while shown, so that a
    // hidden line does not stretch the scale.
    QList<const Series*> series{&m_state.hist};
    if (showDIF)
        series.push_back(&m_state.dif);
    if (showDEA)
        series.push_back(&m_state.dea);
    return rangeOf(series, start, count, m_candles->size());
}

void MACDRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
    double candleWidth, double scrollOffset)
{
    if (visible.empty())
        return;
    ensureCache();
    const bool whole = !m_state.hist.empty();
    MacdState local;
    if (!whole)
        compute(KLineList(visible.begin(), visible.end()), local, 0);
    const MacdState& st = whole ? m_state : local;
    const ValueMapper map(rect, bounds, false);
    if (!map.usable())
        return;
    // Bars take 60 percent of the candle width within limits: a width of 10 gives 6, a width of 1
    // is raised from 0.6 to 1, and a width of 100 is cut from 60 to 50.
    const double barWidth = std::clamp(0.6 * candleWidth, 1.0, 50.0);
    PenPath difPath, deaPath;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    for (size_t j = 0; j < visible.size(); ++j) {
        const qsizetype a = start + qsizetype(j);
        const qsizetype read = whole ? a : qsizetype(j);
        if (read < 0 || read >= qsizetype(st.hist.size()))
            continue;
        const double x = barX(rect, double(a), scrollOffset, candleWidth);
        if (outsideMargin(rect, x, candleWidth))
            continue;
        const auto m = valueOf(st.hist, read);
        // A candle without a histogram value breaks both lines, even if DIF alone has a value
        // there.
        if (!m) {
            difPath.lift();
            deaPath.lift();
            continue;
        }
        QPen pen(*m >= 0 ? upColor : downColor, barWidth);
        // Qt's default square cap would lengthen a bar by half its width at both ends; with a flat
        // cap a 6 wide bar stops at its value instead of 3 beyond it.
        pen.setCapStyle(Qt::FlatCap);
        canvas.setPen(pen);
        canvas.drawLine(QPointF(x, map.y(0)), QPointF(x, map.y(*m)));
        if (showDIF) {
            if (const auto v = valueOf(st.dif, read))
                difPath.add(x, map.y(*v));
            else
                difPath.lift();
        }
        if (showDEA) {
            if (const auto v = valueOf(st.dea, read))
                deaPath.add(x, map.y(*v));
            else
                deaPath.lift();
        }
    }
    canvas.restore();
    // Stroked after the loop so that the lines lie on top of all bars. A hidden line has an empty
    // path.
    strokePath(canvas, difPath, difColor, 1.2);
    strokePath(canvas, deaPath, deaColor, 1.2);
}

} // namespace qix
