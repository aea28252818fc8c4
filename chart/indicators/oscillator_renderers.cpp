#include "indicators/oscillator_renderers.h"

#include <algorithm>

#include <QPainter>

#include "indicators/indicator_paint.h"

namespace qix {

using namespace indicators;

// The flag goes to candleSignature. MFI sets it because its flows depend on volume, RSI does not.
OscillatorRenderer::OscillatorRenderer(QString fullName, QList<int> defaultPeriods, bool volumeSignature)
    : IndicatorRenderer(false, std::nullopt, std::move(fullName))
    , periods(std::move(defaultPeriods))
    , colors(defaultColors())
    , enabled(defaultEnabled())
    , m_volumeSignature(volumeSignature)
{
}

QList<QColor> OscillatorRenderer::defaultColors()
{
    return {QColor(0xFFFFEB3B), QColor(0xFF00BCD4), QColor(0xFF9C27B0)};
}

QList<bool> OscillatorRenderer::defaultEnabled()
{
    return {true, true, true};
}

void OscillatorRenderer::updateData(const KLineList& candles)
{
    m_candles = candles;
    ensureCache();
}

void OscillatorRenderer::ensureCache()
{
    if (!m_candles || m_candles->isEmpty())
        return;
    const KLineList& c = *m_candles;
    const quint64 sig = candleSignature(c, m_volumeSignature);
    const bool same = periods == m_cachedPeriods && m_series.size() == size_t(periods.size());
    qsizetype from = same && !m_hadGaps ? m_key.changedFrom(c, sig) : 0;
    if (from == CandleCacheKey::none)
        return;
    // A whole computation checks the candles in the pass that prepares them.
    const bool prepared = from == 0 && prepareWhole(c);
    // Bars before `from` need no check: a resume happens only when the last run had no gaps, so
    // they have passed already.
    const bool tailFinite = !dropsBrokenCandles() || prepared || (from > 0 && allFinite(c, from));
    const auto finite = tailFinite ? std::nullopt : finiteCandles(c, priceFields());
    m_hadGaps = finite.has_value();
    m_series.resize(size_t(periods.size()));
    // Has to come before compute, since RSI indexes its state by line.
    resizeState(size_t(periods.size()));
    // prepareWhole can refuse because of a price the lines do not read: RSI tests all four prices
    // there but drops a candle only for its close. The full list may then still be the one to
    // prepare.
    if (from == 0 && !prepared)
        prepare(finite ? finite->candles : c);
    for (int i = 0; i < int(periods.size()); ++i) {
        if (finite) {
            compute(finite->candles, i, 0);
            m_series[size_t(i)] = spread(m_series[size_t(i)], *finite, c.size());
        } else {
            compute(c, i, size_t(from));
        }
    }
    m_key.store(c, sig);
    m_cachedPeriods = periods;
}

QList<OscillatorValue> OscillatorRenderer::valuesAt(int index)
{
    QList<OscillatorValue> out;
    if (!m_candles || m_candles->isEmpty())
        return out;
    ensureCache();
    for (qsizetype i = 0; i < periods.size(); ++i) {
        // The lists are not padded here, so a line beyond the end of enabled counts as on.
        if (i < enabled.size() && !enabled[i])
            continue;
        OscillatorValue v{QStringLiteral("(%1)").arg(periods[i]), std::nullopt,
            colors.isEmpty() ? QColor(Qt::white) : colors[i % colors.size()]};
        if (size_t(i) < m_series.size())
            v.value = roundedAt(valueOf(m_series[size_t(i)], index), *m_candles, index);
        out.push_back(v);
    }
    return out;
}

// Stores the given candles as updateData does, so badges and a later draw work on the same list.
QList<IndicatorBadgeValue> OscillatorRenderer::paneBadges(const KLineList& candles, int index, bool visible, int decimals)
{
    if (candles.isEmpty())
        return {};
    updateData(candles);
    QList<IndicatorBadgeValue> out;
    for (const OscillatorValue& v : valuesAt(index)) {
        out.push_back({v.value ? v.label + QLatin1Char(' ') + priceValue(*v.value, decimals) : v.label + " --",
            badgeColor(v.color, visible)});
    }
    return out;
}

void OscillatorRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds,
    int start, double candleWidth, double scrollOffset)
{
    if (visible.empty() || colors.isEmpty())
        return;
    const bool whole = m_candles && !m_candles->isEmpty();
    std::vector<Series> local;
    if (whole) {
        ensureCache();
    } else {
        const KLineList own(visible.begin(), visible.end());
        std::vector<Series> saved;
        // compute writes into m_series, so the stored series are set aside here and swapped back
        // once the local ones are done.
        saved.swap(m_series);
        m_series.resize(size_t(periods.size()));
        resizeState(size_t(periods.size()));
        const auto finite = dropsBrokenCandles() ? finiteCandles(own, priceFields()) : std::nullopt;
        prepare(finite ? finite->candles : own);
        for (int i = 0; i < int(periods.size()); ++i) {
            compute(finite ? finite->candles : own, i, 0);
            if (finite)
                m_series[size_t(i)] = spread(m_series[size_t(i)], *finite, own.size());
        }
        local.swap(m_series);
        m_series.swap(saved);
        // The prepared inputs and any per-line state now belong to the visible span, so the next
        // ensureCache must not resume from them.
        m_key.invalidate();
    }
    const std::vector<Series>& all = whole ? m_series : local;
    QList<PaneLine> lines;
    for (qsizetype i = 0; i < periods.size() && size_t(i) < all.size(); ++i) {
        if ((i < enabled.size() && !enabled[i]) || periods[i] <= 0)
            continue;
        // Holds a pointer into all, which stays unchanged until the lines are painted.
        lines.push_back({&all[size_t(i)], colors[i % colors.size()]});
    }
    drawPaneLines(canvas, rect, visible.size(), bounds, start, candleWidth, scrollOffset, whole, lines, lineWidth);
}

RSIRenderer::RSIRenderer()
    : OscillatorRenderer(QStringLiteral("Relative Strength Index"), defaultPeriods(), false)
{
}

bool RSIRenderer::prepareWhole(const KLineList& candles)
{
    const size_t n = size_t(candles.size());
    m_closes.resize(n);
    const KLineEntity* c = candles.constData();
    bool broken = false;
    for (size_t i = 0; i < n; ++i) {
        m_closes[i] = c[i].close;
        // A finite sum times 0 is 0, while infinity or NaN times 0 is NaN, so one comparison tests
        // four prices.
        const double term = ((c[i].open + c[i].high) + (c[i].low + c[i].close)) * 0.0;
        broken |= term != term; // NaN unless all four are finite
    }
    return !broken;
}

void RSIRenderer::compute(const KLineList& candles, int line, size_t from)
{
    // Equal length is the sign that m_closes was prepared for this list; a tail update fails the
    // first test and goes to the single-line path below.
    if (from == 0 && m_closes.size() == size_t(candles.size())) {
        // A whole computation does every period in one pass, when asked for the first.
        if (line > 0)
            return;
        const size_t count = std::min(m_state.size(), m_series.size());
        const std::vector<int> ps(periods.begin(), periods.begin() + qsizetype(count));
        // Swapping lends each series to its state for the call and takes the result back
        // afterwards, without copying values.
        for (size_t j = 0; j < count; ++j)
            m_state[j].value.swap(m_series[j]);
        rsiTogether(m_closes, ps.data(), count, m_state.data());
        for (size_t j = 0; j < count; ++j)
            m_state[j].value.swap(m_series[j]);
        return;
    }
    RsiState& st = m_state[size_t(line)];
    st.value.swap(m_series[size_t(line)]);
    rsi(candles, periods[line], st, from);
    st.value.swap(m_series[size_t(line)]);
}

MFIRenderer::MFIRenderer()
    : OscillatorRenderer(QStringLiteral("Money Flow Index"), defaultPeriods(), true)
{
}

void MFIRenderer::compute(const KLineList& candles, int line, size_t from)
{
    const int p = std::min(periods[line], kMaxPeriod);
    Series& out = m_series[size_t(line)];
    // A value looks back p bars of flow, each flow one more bar.
    if (from > 0 && p > 0 && from >= size_t(p) && out.size() + 1 >= size_t(candles.size())) {
        recomputeTail(candles, from, size_t(p), out, [p](const KLineList& sub) { return mfi(sub, p); });
        return;
    }
    // Recomputes this line over all bars. The flows are rebuilt first, because the base class
    // prepares them only when `from` is 0.
    if (from > 0) {
        m_flows = moneyFlows(candles);
        out = mfi(m_flows, periods[line]);
        return;
    }
    // A whole computation does every period in one pass, when asked for the first.
    if (line > 0)
        return;
    const size_t count = std::min(size_t(periods.size()), m_series.size());
    const std::vector<int> ps(periods.begin(), periods.begin() + qsizetype(count));
    mfiTogether(m_flows, ps.data(), count, m_series.data());
}

} // namespace qix
