#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/kline_entity.h"

namespace qix::indicators {

// A computed series: one slot per candle, NaN for a slot without value; empty when it has no values at all.
using Series = std::vector<double>;

inline constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// Periods beyond this are used as this.
inline constexpr int kMaxPeriod = 10'000;

inline bool has(double v) { return std::isfinite(v); }
inline std::optional<double> valueOf(const Series& s, qsizetype i)
{
    if (i < 0 || i >= qsizetype(s.size()) || !has(s[size_t(i)]))
        return std::nullopt;
    return s[size_t(i)];
}
inline int cappedPeriod(int p) { return p > kMaxPeriod ? kMaxPeriod : p; }

enum class PriceSource { close, open, high, low };
double priceOf(const KLineEntity& c, PriceSource s);
std::vector<double> prices(const KLineList& candles, PriceSource s);
inline double typicalPrice(const KLineEntity& c) { return (c.high + c.low + c.close) / 3; }

// Each function below fills `out` from index `from` on, reading earlier slots of `out` as its running state where it
// needs one; from = 0 computes everything. `out` is resized to the input length.

// Mean over the last p values (fewer at the start); non-finite values are left out of the window.
void smaPartial(const std::vector<double>& x, int p, Series& out, size_t from = 0);
// EMA seeded with the first value: EMA(0) = x(0).
void emaFromFirst(const std::vector<double>& x, int p, Series& out, size_t from = 0);
// Weighted mean over the last p values (fewer at the start), bar i weighing most.
void wmaPartial(const std::vector<double>& x, int p, Series& out, size_t from = 0);
// EMA seeded with the mean of the first p present values; p <= 1 copies; gaps are passed over.
void emaSeeded(const std::vector<double>& x, int p, Series& out, size_t from = 0);
// Mean over exactly p values, from bar p - 1 on; gaps give no value and add nothing.
void smaFull(const std::vector<double>& x, int p, Series& out, size_t from = 0);

// Largest high and smallest low of the last `window` bars pushed, absent values left out; NaN while none is in.
// Monotonic queues in rings of the window's size: a value that a newer, larger (smaller) one outranks can never be
// the window's extreme again, so each bar joins and leaves each queue once.
class SlidingExtremes
{
public:
    void reset(size_t window);
    void push(size_t index, double high, double low)
    {
        const size_t first = index + 1 > m_window ? index + 1 - m_window : 0;
        if (has(high)) {
            while (m_hi.tail != m_hi.head && m_hi.at(m_hi.tail - 1).value <= high)
                --m_hi.tail;
            m_hi.at(m_hi.tail++) = {index, high};
        }
        if (has(low)) {
            while (m_lo.tail != m_lo.head && m_lo.at(m_lo.tail - 1).value >= low)
                --m_lo.tail;
            m_lo.at(m_lo.tail++) = {index, low};
        }
        while (m_hi.tail != m_hi.head && m_hi.at(m_hi.head).index < first)
            ++m_hi.head;
        while (m_lo.tail != m_lo.head && m_lo.at(m_lo.head).index < first)
            ++m_lo.head;
    }
    double high() const { return m_hi.tail != m_hi.head ? m_hi.at(m_hi.head).value : kNone; }
    double low() const { return m_lo.tail != m_lo.head ? m_lo.at(m_lo.head).value : kNone; }

private:
    struct Entry
    {
        size_t index;
        double value;
    };
    // head and tail count up without bound; a slot is their value masked to the ring.
    struct Ring
    {
        std::vector<Entry> entries;
        size_t mask = 0, head = 0, tail = 0;
        Entry& at(size_t k) { return entries[k & mask]; }
        const Entry& at(size_t k) const { return entries[k & mask]; }
    };
    size_t m_window = 1;
    Ring m_hi, m_lo;
};

struct Bands
{
    Series upper, middle, lower;
};
Bands bollinger(const KLineList& candles, int period, double multiplier);
Bands donchian(const KLineList& candles, int period);
Series vwap(const KLineList& candles, int period);

std::vector<double> trueRange(const KLineList& candles);
struct SuperTrendResult
{
    Series line;
    std::vector<bool> trendUp;
    // Running values after the bar before the last, from which an update resumes.
    qsizetype stateAt = -1;
    double atr = 0, finalUpper = 0, finalLower = 0;
};
SuperTrendResult superTrend(const KLineList& candles, int period, double multiplier);
// Updates `r` from bar `from` on; starts over unless `r` holds the state after bar from - 1.
void superTrend(const KLineList& candles, int period, double multiplier, SuperTrendResult& r, size_t from);

struct SarResult
{
    Series values;
    qsizetype stateAt = -1;
    bool up = true;
    double sar = 0, ep = 0, af = 0;
};
Series parabolicSar(const KLineList& candles, double step, double maxStep);
void parabolicSar(const KLineList& candles, double step, double maxStep, SarResult& r, size_t from);

// One step of an EMA seeded with the mean of its first p values; p <= 1 passes values through.
struct SeededEma
{
    explicit SeededEma(int period = 1)
        : p(period > kMaxPeriod ? kMaxPeriod : period)
        , k(2.0 / (p + 1))
    {
    }
    double push(double x)
    {
        if (!has(x))
            return kNone;
        if (p <= 1)
            return x;
        if (has(prev)) {
            prev = x * k + prev * (1 - k);
            return prev;
        }
        sum += x;
        if (++seen == p)
            prev = sum / p;
        return prev;
    }
    int p;
    double k;
    int seen = 0;
    double sum = 0;
    double prev = kNone;
};

// DIF, DEA and histogram, plus the three averages after the bar before the last, from which an update resumes.
struct MacdState
{
    Series dif, dea, hist;
    qsizetype stateAt = -1;
    SeededEma fast, slow, signal;
};
void macd(const KLineList& candles, PriceSource source, int shortP, int longP, int signalP, MacdState& st,
    size_t from = 0);

// RSI values plus the running averages after the bar before the last, from which a forming-candle update resumes.
struct RsiState
{
    Series value;
    qsizetype stateAt = -1;
    double avgGain = 0;
    double avgLoss = 0;
};
void rsi(const KLineList& candles, int p, RsiState& st, size_t from = 0);
// Positive and negative money flow of each bar (volume × typical price, by the change of the typical price).
struct MoneyFlows
{
    std::vector<double> positive, negative;
};
MoneyFlows moneyFlows(const KLineList& candles);
Series mfi(const KLineList& candles, int p);
Series mfi(const MoneyFlows& flows, int p);

struct Kdj
{
    Series k, d, j;
};
Kdj kdj(const KLineList& candles, int period, int ma1, int ma2);
// Average true range seeded with the mean of the first p true ranges.
Series atrWilder(const KLineList& candles, int p);
Series cci(const KLineList& candles, int p);
// Fills `out` from bar `from` on; the earlier slots are kept.
void cci(const KLineList& candles, int p, Series& out, size_t from);
// A mean deviation that is only rounding against its mean: zero, under 1e-12, or under 1e-12 of the mean.
inline bool cciNegligible(double md, double mean)
{
    const double m = std::fabs(md);
    return !(m >= 1e-12) || m < 1e-12 * std::fabs(mean);
}
void obv(const KLineList& candles, Series& out, size_t from = 0);

} // namespace qix::indicators

namespace qix::indicators {

// The candles whose open, high, low and close are all finite, with their positions; none when all are.
struct FiniteCandles
{
    KLineList candles;
    std::vector<qsizetype> index;
};
std::optional<FiniteCandles> finiteCandles(const KLineList& candles);
// Spreads a series computed over the finite candles back to one slot per candle.
Series spread(const Series& s, const FiniteCandles& f, qsizetype count);
std::vector<bool> spread(const std::vector<bool>& s, const FiniteCandles& f, qsizetype count, bool fill);

} // namespace qix::indicators

namespace qix::indicators {

inline bool finiteCandle(const KLineEntity& c)
{
    return has(c.open) && has(c.high) && has(c.low) && has(c.close);
}
// Whether every candle from `from` on is finite in open, high, low and close.
bool allFinite(const KLineList& candles, qsizetype from = 0);

// The open, high, low and close columns of a series, refreshed from a given bar on.
class PriceColumns
{
public:
    // Refreshes the columns of the wanted sources from `from` on; the others are dropped.
    void update(const KLineList& candles, size_t from, const bool (&wanted)[4])
    {
        const size_t n = size_t(candles.size());
        for (int k = 0; k < 4; ++k) {
            if (!wanted[k]) {
                m_cols[k].clear();
                m_fresh[k] = false;
                continue;
            }
            // A column that was dropped is refilled whole.
            const size_t start = m_fresh[k] && m_cols[k].size() >= std::min(from, n) ? std::min(from, n) : 0;
            m_cols[k].resize(n);
            for (size_t i = start; i < n; ++i)
                m_cols[k][i] = priceOf(candles[qsizetype(i)], PriceSource(k));
            m_fresh[k] = true;
        }
    }
    const std::vector<double>& of(PriceSource s) const { return m_cols[int(s)]; }

private:
    std::vector<double> m_cols[4];
    bool m_fresh[4] = {false, false, false, false};
};

} // namespace qix::indicators

namespace qix::indicators {

// Recomputes the slots from `from` on of a series whose value at a bar depends on at most `lookback` bars before
// it, by running `compute` over those bars only.
template<typename F>
void recomputeTail(const KLineList& candles, size_t from, size_t lookback, Series& out, F compute)
{
    const size_t n = size_t(candles.size());
    const size_t start = from > lookback ? from - lookback : 0;
    const Series part = compute(candles.mid(qsizetype(start)));
    out.resize(n, kNone);
    for (size_t i = from; i < n; ++i)
        out[i] = i - start < part.size() ? part[i - start] : kNone;
}

} // namespace qix::indicators
