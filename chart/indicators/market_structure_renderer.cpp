/*
 * Finds swing highs and lows, labels each against the one before it, and records a break when
 * price passes the latest swing. A single forward pass does this, and its state after the last but
 * one candle is kept so that an update replays only the end. ensureCache decides where the pass
 * starts, and draw and mainBadges read the resulting lists. When the stored candles do not reach
 * the visible end, draw runs the same pass on the visible candles and shifts the indexes by start.
 */
#include "indicators/market_structure_renderer.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

namespace qix {

MarketStructureRenderer::MarketStructureRenderer(QColor up, QColor down)
    : IndicatorRenderer(true, QStringLiteral("Market Structure"), QStringLiteral("Market Structure"))
    , upColor(up)
    , downColor(down)
{
}

quint64 MarketStructureRenderer::dataSignature(const KLineList& candles)
{
    // The shared signature already covers the count and the first and last candles.
    return indicatorDataSignature(candles);
}

// Resets the remembered settings to values that do not match, so the next ensureCache starts from
// 0 without m_key being touched.
void MarketStructureRenderer::markDirty()
{
    m_cachedSignature = 0;
    m_cachedSwingLength = -1;
    m_cachedConfirmByClose.reset();
}

void MarketStructureRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

void MarketStructureRenderer::ensureCache()
{
    if (!m_candles || m_candles->isEmpty())
        return;
    const KLineList& c = *m_candles;
    const quint64 sig = dataSignature(c);
    const bool same = swingLength == m_cachedSwingLength && m_cachedConfirmByClose == confirmByClose;
    // A forming candle or one new candle only reruns the last bars from the kept state.
    const qsizetype from = same && m_cachedSignature != 0 ? m_key.changedFrom(c, sig) : 0;
    if (from == indicators::CandleCacheKey::none)
        return;
    calculate(c, m_result, m_state, from > 0 ? int(from) : 0);
    m_key.store(c, sig);
    m_cachedSignature = sig;
    m_cachedSwingLength = swingLength;
    m_cachedConfirmByClose = confirmByClose;
}

// A run from scratch with throwaway state; the cached result stays as it is.
MarketStructureResult MarketStructureRenderer::calculate(const KLineList& c) const
{
    MarketStructureResult r;
    MarketStructureState st;
    calculate(c, r, st, 0);
    return r;
}

// Extends r from candle from if st was saved exactly one candle earlier with the same settings; in
// other cases it clears both and starts at 0. r must be the result that st was saved with, because
// st records only the lengths of its lists.
void MarketStructureRenderer::calculate(const KLineList& c, MarketStructureResult& r, MarketStructureState& st,
    int from) const
{
    const int n = int(c.size());
    // Out-of-range lengths are pulled in: 0 works as 1 and 80 as 50.
    const int L = std::clamp(swingLength, 1, 50);
    const bool resume = from > 0 && st.at == from - 1 && st.swingLength == L && st.confirmByClose == confirmByClose
        && st.swings <= r.swings.size() && st.breaks <= r.breaks.size();
    if (resume) {
        // Cuts off the swings and breaks found after the saved candle. The loop finds them again,
        // and without the cut they would be listed twice.
        r.swings.resize(st.swings);
        r.breaks.resize(st.breaks);
    } else {
        from = 0;
        r = MarketStructureResult();
        st = MarketStructureState();
    }
    if (n == 0)
        return;
    // A comparison with a value that is not a number does not disqualify.
    auto isSwingHigh = [&](int p) {
        for (int k = 1; k <= L; ++k) {
            if (c[p].high <= c[p - k].high || c[p].high < c[p + k].high)
                return false;
        }
        return true;
    };
    auto isSwingLow = [&](int p) {
        for (int k = 1; k <= L; ++k) {
            if (c[p].low >= c[p - k].low || c[p].low > c[p + k].low)
                return false;
        }
        return true;
    };
    auto lastHigh = st.lastHigh;
    auto lastLow = st.lastLow;
    auto brokenHigh = st.brokenHigh;
    auto brokenLow = st.brokenLow;
    int trend = st.trend;
    // Saves the state after the last but one candle, as the last one may still change. With 100
    // candles the state belongs to index 98, and an update of candle 99 resumes from there.
    auto keep = [&](int i) {
        if (i == n - 2) {
            st = {i, L, confirmByClose, lastHigh, lastLow, brokenHigh, brokenLow, trend, r.swings.size(), r.breaks.size()};
        }
    };
    // Marks the state as unusable until keep fills it, which does not happen with a single candle.
    st.at = -1;
    // When only the last candle is replayed, the loop never passes n - 2. With n = 100 and from =
    // 99 this call saves index 98 again; without it the next update would start from 0.
    if (from > 0)
        keep(from - 1);
    for (int i = from; i < n; ++i) {
        // A swing needs L candles on both sides, so it is confirmed L candles late. With L = 5,
        // candle 10 is the first that can confirm one, at index 5.
        const int p = i - L;
        if (p >= L) {
            // The finite check is needed here because comparisons with NaN are false and
            // isSwingHigh would accept such a candle.
            if (std::isfinite(c[p].high) && isSwingHigh(p)) {
                // The first high counts as HH for want of a predecessor. An equal high is LH, and
                // among the lows below an equal one is LL.
                const bool hh = !lastHigh || c[p].high > lastHigh->first;
                r.swings.push_back({p, c[p].high, true, hh ? QStringLiteral("HH") : QStringLiteral("LH")});
                lastHigh = std::pair(c[p].high, p);
            }
            if (std::isfinite(c[p].low) && isSwingLow(p)) {
                const bool hl = !lastLow || c[p].low > lastLow->first;
                r.swings.push_back({p, c[p].low, false, hl ? QStringLiteral("HL") : QStringLiteral("LL")});
                lastLow = std::pair(c[p].low, p);
            }
        }
        // With a swing high of 105, a candle with high 106 and close 104 breaks it only when
        // confirmByClose is off.
        const double upProbe = confirmByClose ? c[i].close : c[i].high;
        const double downProbe = confirmByClose ? c[i].close : c[i].low;
        // Each swing is broken at most once, since its index is remembered. Only the latest swing
        // on each side is watched, and merely touching its price is not enough.
        bool bullish = lastHigh && brokenHigh != lastHigh->second && upProbe > lastHigh->first;
        bool bearish = lastLow && brokenLow != lastLow->second && downProbe < lastLow->first;
        // One candle can pass both swings; its body then decides, and an unchanged close counts as
        // bullish. So a candle adds at most one break.
        if (bullish && bearish) {
            bullish = c[i].close >= c[i].open;
            bearish = !bullish;
        }
        if (bullish) {
            // The last field marks a break against the running trend (CHOCH). The very first break
            // meets trend 0 and is therefore a BOS.
            r.breaks.push_back({lastHigh->second, i, lastHigh->first, true, trend == -1});
            brokenHigh = lastHigh->second;
            trend = 1;
        } else if (bearish) {
            r.breaks.push_back({lastLow->second, i, lastLow->first, false, trend == 1});
            brokenLow = lastLow->second;
            trend = -1;
        }
        keep(i);
    }
}

QList<IndicatorBadgeValue> MarketStructureRenderer::mainBadges(const KLineList& candles, int index, bool visible, int)
{
    const QString prefix = QStringLiteral("(%1) ").arg(swingLength);
    if (candles.isEmpty())
        return {{prefix + QChar(0x2013), badgeColor(upColor, visible)}};
    updateData(candles);
    int trend = 0;
    const MarketStructureBreak* at = nullptr;
    for (const MarketStructureBreak& b : m_result.breaks) {
        // Breaks are stored in rising toIndex order, so the walk can stop at the first later one.
        // The arrow thus shows the trend as it stood at index.
        if (b.toIndex > index)
            break;
        trend = b.isBullish ? 1 : -1;
        // BOS or CHOCH is shown only on the candle that made the break; on later candles just the
        // arrow remains.
        if (b.toIndex == index)
            at = &b;
    }
    const QChar arrow = trend > 0 ? QChar(0x2191) : trend < 0 ? QChar(0x2193) : QChar(0x2013);
    QString text = prefix + arrow;
    if (at)
        text += at->isChoch ? QStringLiteral(" CHOCH") : QStringLiteral(" BOS");
    return {{text, badgeColor(trend < 0 ? downColor : upColor, visible)}};
}

void MarketStructureRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds,
    int start, double candleWidth, double scrollOffset)
{
    if (visible.empty() || rect.left() >= rect.right() || rect.top() >= rect.bottom())
        return;
    MarketStructureResult local;
    int offset = 0;
    const bool whole = m_candles && m_candles->size() >= start + qsizetype(visible.size());
    if (whole) {
        ensureCache();
    } else {
        local = calculate(KLineList(visible.begin(), visible.end()));
        // Indexes of the local result start at 0, and the offset moves them back to their absolute
        // places.
        offset = start;
    }
    const MarketStructureResult& r = whole ? m_result : local;
    const double range = bounds.max - bounds.min;
    // A price range of nearly zero would make the division in y blow up.
    if (!std::isfinite(range) || std::fabs(range) < 1e-12)
        return;
    // Gives the middle of a candle: with left 0, width 8 and scroll offset 90, index 100 lies at
    // 10 * 8 + 4 = 84.
    auto x = [&](int index) { return rect.left() + (offset + index - scrollOffset) * candleWidth + candleWidth / 2; };
    auto y = [&](double price) { return rect.top() + (bounds.max - price) * rect.height() / range; };
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    QFont font = canvas.font();
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    canvas.setFont(font);
    const QFontMetricsF fm(font);
    auto label = [&](const QString& text, double cx, double baselineBottom, bool above, const QColor& color) {
        const double w = fm.horizontalAdvance(text);
        // One line exactly one font size high: ascent and descent scaled to fill it.
        const double h = font.pixelSize();
        const double top = above ? baselineBottom - h : baselineBottom;
        const double natural = fm.ascent() + fm.descent();
        // With ascent 9, descent 3 and a size of 10, the baseline lies 9 * 10 / 12 = 7.5 below the
        // top.
        const double baseline = top + (natural > 0 ? fm.ascent() * h / natural : h);
        canvas.setPen(color);
        canvas.drawText(QPointF(cx - w / 2, baseline), text);
    };
    for (const MarketStructureBreak& b : r.breaks) {
        const double x1 = x(b.fromIndex);
        const double x2 = x(b.toIndex);
        const double yy = y(b.price);
        if (x2 < rect.left() || x1 > rect.right() || yy < rect.top() || yy > rect.bottom())
            continue;
        const QColor color = b.isBullish ? upColor : downColor;
        QColor line = color;
        line.setAlphaF(0.9f);
        canvas.setPen(QPen(line, 1.0));
        // Clamping first keeps the dash loop from walking over a long stretch off screen.
        const double a = std::clamp(x1, rect.left(), rect.right());
        const double e = std::clamp(x2, rect.left(), rect.right());
        // Dashes of 5 with gaps of 3, the last one cut at the end: from 0 to 20 they are 0 to 5, 8
        // to 13 and 16 to 20.
        for (double s = a; s < e; s += 8)
            canvas.drawLine(QPointF(s, yy), QPointF(std::min(s + 5, e), yy));
        label(b.isChoch ? QStringLiteral("CHOCH") : QStringLiteral("BOS"),
            std::clamp((x1 + x2) / 2, rect.left(), rect.right()), yy - 3, true, color);
    }
    if (showSwingLabels) {
        for (const MarketStructureSwing& s : r.swings) {
            const double sx = x(s.index);
            const double sy = y(s.price);
            if (sx < rect.left() - candleWidth || sx > rect.right() + candleWidth || sy < rect.top()
                || sy > rect.bottom())
                continue;
            // Highs are labelled above in the down colour and lows below in the up colour, the
            // reverse of how breaks are coloured.
            if (s.isHigh)
                label(s.label, sx, sy - 4, true, downColor);
            else
                label(s.label, sx, sy + 4, false, upColor);
        }
    }
    canvas.restore();
}

} // namespace qix
