/*
 * Computes, caches and paints indicator lines that live in their own pane: K, D and J together,
 * and a single-line base that ATR and CCI build on. updateData() keeps the candles, and
 * ensureCache() compares their signature and the parameters with the last run, then does nothing,
 * extends the tail or recomputes everything. Badges, bounds and drawing go through ensureCache()
 * before they read m_values, so a changed parameter shows up without a separate call. When no
 * candles are held, draw() computes from the visible bars alone.
 */
#include "indicators/kdj_renderer.h"

#include <algorithm>

#include <QPainter>

#include "indicators/indicator_paint.h"
#include "indicators/series_math.h"

namespace qix {

using namespace indicators;

KDJRenderer::KDJRenderer()
    : IndicatorRenderer(false, std::nullopt, QStringLiteral("Stochastic KDJ"))
{
}

// Gaps are taken out before the calculation and put back after it: the lines are computed over the
// finite candles as if these were adjacent, then spread() returns them to the length of the full
// list so that indexes still match the candles.
Kdj KDJRenderer::compute(const KLineList& candles) const
{
    const auto finite = finiteCandles(candles, highLowClose);
    if (!finite)
        return kdj(candles, period, ma1, ma2);
    const Kdj r = kdj(finite->candles, period, ma1, ma2);
    return {spread(r.k, *finite, candles.size()), spread(r.d, *finite, candles.size()),
        spread(r.j, *finite, candles.size())};
}

void KDJRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

void KDJRenderer::ensureCache()
{
    // An empty list returns before m_values is touched, so the old values stay there. valuesAt()
    // therefore tests the candles itself, and rangeOf() gets a length of 0 and finds nothing.
    if (!m_candles || m_candles->isEmpty())
        return;
    const KLineList& c = *m_candles;
    const quint64 sig = indicatorDataSignature(c);
    // A changed parameter alters every bar, so it forces a start from 0. Earlier gaps do the same,
    // because the tail loop below indexes candles directly and cannot step over a missing bar.
    const bool same = period == m_cachedPeriod && ma1 == m_cachedMa1 && ma2 == m_cachedMa2 && !m_hadGaps;
    const qsizetype from = same ? m_key.changedFrom(c, sig) : 0;
    if (from == CandleCacheKey::none)
        return;
    const size_t n = size_t(c.size());
    // The tail can be extended only if the bar before it has a K to continue from and the changed
    // bars are all finite; otherwise everything is recomputed.
    if (from > 0 && period >= 1 && has(m_values.k[size_t(from) - 1])
        && allFinite(c, from)) {
        // K and D run on from the bar before; RSV looks back one window.
        const int p = std::min(period, kMaxPeriod);
        // The lower limit of 1 keeps the divisions below away from zero; at 1 the smoothing
        // vanishes and K equals RSV.
        const double a = std::max(std::min(ma1, kMaxPeriod), 1);
        const double b = std::max(std::min(ma2, kMaxPeriod), 1);
        double k = m_values.k[size_t(from) - 1];
        double d = m_values.d[size_t(from) - 1];
        // All three series are resized before the loop writes by index. Values before `from` are
        // kept, which is what makes the shortcut valid.
        for (auto* s : {&m_values.k, &m_values.d, &m_values.j})
            s->resize(n, kNone);
        for (size_t i = size_t(from); i < n; ++i) {
            // The window is the last p bars including this one, cut at the first candle. With p =
            // 9, bar 20 looks at 12 to 20, while bar 4 looks at 0 to 4. The comparison comes
            // before the subtraction because size_t would wrap below zero.
            const size_t start = i + 1 > size_t(p) ? i + 1 - size_t(p) : 0;
            double hh = c[qsizetype(start)].high;
            double ll = c[qsizetype(start)].low;
            for (size_t j = start + 1; j <= i; ++j) {
                hh = std::max(hh, c[qsizetype(j)].high);
                ll = std::min(ll, c[qsizetype(j)].low);
            }
            const double range = hh - ll;
            // A window without any price range has no position to measure, so RSV takes the middle
            // value 50 instead of dividing by almost zero.
            const double rsv = range != 0 && std::fabs(range) >= 1e-12 ? (c[qsizetype(i)].close - ll) / range * 100 : 50;
            // Each step keeps (a - 1) / a of the old value. With a = b = 3, K and D at 50 and RSV
            // 80: K = (50 * 2 + 80) / 3 = 60, D = (50 * 2 + 60) / 3 = 53.33 and J = 180 - 106.67 =
            // 73.33. D uses the new K, so K must be updated first.
            k = (k * (a - 1) + rsv) / a;
            d = (d * (b - 1) + k) / b;
            m_values.k[i] = k;
            m_values.d[i] = d;
            m_values.j[i] = 3 * k - 2 * d;
        }
    } else {
        m_hadGaps = !allFinite(c);
        m_values = m_hadGaps ? compute(c) : kdj(c, period, ma1, ma2, true);
    }
    // The key and the parameters are stored only once the values match them; the next call relies
    // on this to skip work.
    m_key.store(*m_candles, sig);
    m_cachedPeriod = period;
    m_cachedMa1 = ma1;
    m_cachedMa2 = ma2;
}

std::optional<KDJPoint> KDJRenderer::valuesAt(int index)
{
    if (!m_candles || m_candles->isEmpty())
        return std::nullopt;
    ensureCache();
    if (index < 0 || size_t(index) >= m_values.k.size())
        return std::nullopt;
    // Each value is looked up separately, so one line can be missing at a bar where another is
    // present.
    return KDJPoint{valueOf(m_values.k, index), valueOf(m_values.d, index), valueOf(m_values.j, index)};
}

QList<IndicatorBadgeValue> KDJRenderer::paneBadges(const KLineList& candles, int index, bool visible, int)
{
    if (candles.isEmpty())
        return {};
    // The candles passed in replace the held ones, so asking for badges also changes what later
    // calls to draw() and boundsForRange() work on.
    updateData(candles);
    const auto p = valuesAt(index);
    if (!p)
        return {};
    QList<IndicatorBadgeValue> out;
    auto add = [&](bool show, const char* letter, std::optional<double> v, const QColor& c) {
        if (!show)
            return;
        const QString l = QString::fromLatin1(letter);
        // A missing value keeps its letter and shows dashes, as in "K --", so the badge does not
        // disappear. Present values have two decimals whatever the chart precision is.
        out.push_back({v ? l + QLatin1Char(' ') + plainValue(*v, 2) : l + " --", badgeColor(c, visible)});
    };
    add(showK, "K", p->k, kColor);
    add(showD, "D", p->d, dColor);
    add(showJ, "J", p->j, jColor);
    return out;
}

std::optional<QixBounds> KDJRenderer::boundsForRange(int start, int count)
{
    ensureCache();
    if (m_values.k.empty() || !m_candles)
        return std::nullopt;
    // Hidden lines are left out, so their values do not stretch the scale.
    QList<const Series*> shown;
    if (showK)
        shown.push_back(&m_values.k);
    if (showD)
        shown.push_back(&m_values.d);
    if (showJ)
        shown.push_back(&m_values.j);
    auto r = rangeOf(shown, start, count, m_candles->size());
    if (!r)
        return std::nullopt;
    // The pane covers at least 0 to 100 and grows when a line leaves it. K = 90 and D = 70 give J
    // = 270 - 140 = 130, which raises the top to 130.
    QixBounds b{std::max(r->max, 100.0), std::min(r->min, 0.0)};
    if (b.span() == 0 || std::fabs(b.span()) < 1e-12) {
        b.max += 1;
        b.min -= 1;
    }
    return b;
}

void KDJRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
    double candleWidth, double scrollOffset)
{
    if (visible.empty())
        return;
    const bool whole = m_candles && !m_candles->isEmpty();
    // Must outlive drawPaneLines(), because the pane lines hold pointers into it when no candles
    // are cached.
    Kdj local;
    if (whole)
        ensureCache();
    else
        local = compute(KLineList(visible.begin(), visible.end()));
    // `whole` also tells drawPaneLines() how to index: cached series start at the first candle,
    // the local one at the first visible bar.
    const Kdj& v = whole ? m_values : local;
    QList<PaneLine> lines;
    if (showK)
        lines.push_back({&v.k, kColor});
    if (showD)
        lines.push_back({&v.d, dColor});
    if (showJ)
        lines.push_back({&v.j, jColor});
    drawPaneLines(canvas, rect, visible.size(), bounds, start, candleWidth, scrollOffset, whole, lines, lineWidth);
}

SingleLinePaneRenderer::SingleLinePaneRenderer(QString fullName, int defaultPeriod)
    : IndicatorRenderer(false, std::nullopt, std::move(fullName))
    , period(defaultPeriod)
{
}

Series SingleLinePaneRenderer::computeFinite(const KLineList& candles) const
{
    // ATR and CCI read high, low and close only.
    const auto finite = finiteCandles(candles, highLowClose);
    return finite ? spread(compute(finite->candles), *finite, candles.size()) : compute(candles);
}

void SingleLinePaneRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

void SingleLinePaneRenderer::ensureCache()
{
    if (!m_candles || m_candles->isEmpty())
        return;
    const KLineList& c = *m_candles;
    const quint64 sig = indicatorDataSignature(c);
    const qsizetype from = period == m_cachedPeriod && !m_hadGaps ? m_key.changedFrom(c, sig) : 0;
    if (from == CandleCacheKey::none)
        return;
    // The tests run from left to right, so updateTail() sees only finite changed bars and a start
    // above 0. When it declines, the full calculation replaces m_values.
    if (!(from > 0 && allFinite(c, from) && updateTail(c, m_values, size_t(from)))) {
        m_hadGaps = !allFinite(c);
        m_values = m_hadGaps ? computeFinite(c) : compute(c);
    }
    m_key.store(*m_candles, sig);
    m_cachedPeriod = period;
}

QList<IndicatorBadgeValue> SingleLinePaneRenderer::paneBadges(const KLineList& candles, int index, bool visible,
    int decimals)
{
    if (candles.isEmpty())
        return {};
    updateData(candles);
    if (m_values.empty() || index < 0 || size_t(index) >= m_values.size())
        return {};
    const QColor c = badgeColor(lineColor, visible);
    const auto v = valueOf(m_values, index);
    // The bar exists but has no value yet, which gives a dash badge; an index outside the series
    // gives no badge at all.
    if (!v)
        return {{QStringLiteral(" --"), missingColor(c)}};
    // Period 14, value 3.5 and two decimals give "(14) 3.50".
    return {{QStringLiteral("(%1) ").arg(period) + plainValue(*v, badgeDecimals(decimals)), c}};
}

std::optional<QixBounds> SingleLinePaneRenderer::boundsForRange(int start, int count)
{
    ensureCache();
    if (m_values.empty() || !m_candles)
        return std::nullopt;
    auto r = rangeOf({&m_values}, start, count, m_candles->size());
    // A flat line would leave a scale without height, so it gets one unit on both sides: a
    // constant 50 yields 49 to 51.
    if (r && (r->span() == 0 || std::fabs(r->span()) < 1e-12)) {
        r->max += 1;
        r->min -= 1;
    }
    return r;
}

void SingleLinePaneRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds,
    int start, double candleWidth, double scrollOffset)
{
    if (visible.empty())
        return;
    const bool whole = m_candles && !m_candles->isEmpty();
    Series local;
    if (whole)
        ensureCache();
    else
        local = computeFinite(KLineList(visible.begin(), visible.end()));
    // The address of `local` is passed on, so it is declared outside the branch that fills it.
    drawPaneLines(canvas, rect, visible.size(), bounds, start, candleWidth, scrollOffset, whole,
        {{whole ? &m_values : &local, lineColor}}, lineWidth);
}

ATRRenderer::ATRRenderer()
    : SingleLinePaneRenderer(QStringLiteral("Average True Range"), 14)
{
}

Series ATRRenderer::compute(const KLineList& candles) const
{
    return atrWilder(candles, period);
}

CCIRenderer::CCIRenderer()
    : SingleLinePaneRenderer(QStringLiteral("Commodity Channel Index"), 9)
{
}

Series CCIRenderer::compute(const KLineList& candles) const
{
    return cci(candles, period);
}

// Needs a full window at the first changed bar: with p = 9 the earliest `from` is 8, whose window
// is bars 0 to 8. Unlike ATR it does not continue from a previous result, so none is checked.
bool CCIRenderer::updateTail(const KLineList& candles, Series& values, size_t from) const
{
    const int p = std::min(period, kMaxPeriod);
    if (p <= 0 || from + 1 < size_t(p))
        return false;
    cci(candles, p, values, from);
    return true;
}

bool ATRRenderer::updateTail(const KLineList& candles, Series& values, size_t from) const
{
    // Wilder smoothing runs on from the value of the bar before.
    const int p = std::min(period, kMaxPeriod);
    // These tests come before the resize, so a refusal leaves `values` untouched. `from` may equal
    // values.size(), which is the case of a newly appended bar. As p is at least 1, `from` is too,
    // and both values[from - 1] and the previous close exist.
    if (p <= 0 || from < size_t(p) || from > values.size() || !has(values[from - 1]))
        return false;
    const size_t n = size_t(candles.size());
    values.resize(n, kNone);
    double atr = values[from - 1];
    for (size_t i = from; i < n; ++i) {
        const KLineEntity& k = candles[qsizetype(i)];
        atr = series::wilderStep(atr, series::trueRange(k.high, k.low, candles[qsizetype(i - 1)].close), p);
        values[i] = atr;
    }
    return true;
}

} // namespace qix
