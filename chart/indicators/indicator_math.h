#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/kline_entity.h"
#include "indicators/series_math.h"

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
// The member's name: "close", "open", "high" or "low".
QString priceSourceName(PriceSource s);
double priceOf(const KLineEntity& c, PriceSource s);
std::vector<double> prices(const KLineList& candles, PriceSource s);
inline double typicalPrice(const KLineEntity& c) { return (c.high + c.low + c.close) / 3; }

// Each function below fills `out` from index `from` on, reading earlier slots of `out` as its running state where it
// needs one; from = 0 computes everything. `out` is resized to the input length.

// Mean over the last p values (fewer at the start); non-finite values are left out of the window.
// `present`: the caller knows every value of x is present (finite), so x is not scanned for gaps.
void smaPartial(const std::vector<double>& x, int p, Series& out, size_t from = 0, bool present = false);
// EMA seeded with the first value: EMA(0) = x(0).
void emaFromFirst(const std::vector<double>& x, int p, Series& out, size_t from = 0);
// Weighted mean over the last p values (fewer at the start), bar i weighing most.
void wmaPartial(const std::vector<double>& x, int p, Series& out, size_t from = 0);
// EMA seeded with the mean of the first p present values; p <= 1 copies; gaps are passed over.
void emaSeeded(const std::vector<double>& x, int p, Series& out, size_t from = 0);
// Mean over exactly p values, from bar p - 1 on; gaps give no value and add nothing.
void smaFull(const std::vector<double>& x, int p, Series& out, size_t from = 0);

// The largest (`Larger` true) or smallest value of each window of w values ending at bar i (fewer at the start); an
// absent or infinite value is passed over, a window without any gives NaN. Blocks of w bars are scanned backwards
// once and forwards once, so each value costs a few branch-free comparisons whatever the data (van Herk /
// Gil-Werman).
// `Checked` false: the caller knows every value is present.
template<bool Larger, bool Checked = true, typename Get>
void slidingExtreme(size_t n, size_t w, Get get, double* out)
{
    constexpr double none = Larger ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    auto pick = [](double a, double b) { return Larger ? std::max(a, b) : std::min(a, b); };
    auto value = [&](size_t i) {
        const double v = get(i);
        if constexpr (Checked)
            return v - v == 0 ? v : none;
        else
            return v;
    };
    w = std::max<size_t>(w, 1);
    std::vector<double> tail(w); // best from each bar of the previous block to that block's end
    for (size_t b = 0; b < n; b += w) {
        const size_t e = std::min(n, b + w);
        double run = none;
        for (size_t i = b; i < e; ++i) {
            run = pick(run, value(i));
            // The window [i - w + 1, i] is the previous block's part from i - w + 1 on, and this block up to i.
            out[i] = b == 0 || i + 1 == b + w ? run : pick(tail[i - b + 1], run);
        }
        double back = none;
        for (size_t i = e; i-- > b;) {
            back = pick(back, value(i));
            tail[i - b] = back;
        }
    }
    if constexpr (Checked) {
        for (size_t i = 0; i < n; ++i)
            out[i] = out[i] == none ? kNone : out[i];
    }
}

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
            prev = series::emaStep(prev, x, k);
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
// The same over a column of closes.
void rsi(const std::vector<double>& close, int p, RsiState& st, size_t from = 0);
// Whole computations of several periods over the same closes in one pass, each as rsi(close, periods[j], states[j]).
void rsiTogether(const std::vector<double>& close, const int* periods, size_t count, RsiState* states);
// Positive and negative money flow of each bar (volume × typical price, by the change of the typical price).
struct MoneyFlows
{
    std::vector<double> positive, negative;
};
// With `finiteOut`, also whether every candle is finite in open, high, low and close.
MoneyFlows moneyFlows(const KLineList& candles, bool* finiteOut = nullptr);
Series mfi(const KLineList& candles, int p);
Series mfi(const MoneyFlows& flows, int p);
// Several periods over the same flows in one pass, out[j] as mfi(flows, periods[j]).
void mfiTogether(const MoneyFlows& flows, const int* periods, size_t count, Series* out);

struct Kdj
{
    Series k, d, j;
};
// `finite`: the caller knows every high and low is present.
Kdj kdj(const KLineList& candles, int period, int ma1, int ma2, bool finite = false);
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

// The prices a series reads from a candle.
enum PriceFields : unsigned {
    openPrice = 1,
    highPrice = 2,
    lowPrice = 4,
    closePrice = 8,
    highLowClose = highPrice | lowPrice | closePrice,
    allPrices = openPrice | highLowClose,
};
inline unsigned priceFieldOf(PriceSource s)
{
    switch (s) {
    case PriceSource::open: return openPrice;
    case PriceSource::high: return highPrice;
    case PriceSource::low: return lowPrice;
    case PriceSource::close: break;
    }
    return closePrice;
}

// The candles whose prices in `fields` are all finite, with their positions; none when all are.
struct FiniteCandles
{
    KLineList candles;
    std::vector<qsizetype> index;
};
std::optional<FiniteCandles> finiteCandles(const KLineList& candles, unsigned fields = allPrices);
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
    // Refreshes the columns of the wanted sources from `from` on; the others are dropped. Answers whether every
    // candle from `from` on is finite in open, high, low and close: the same pass over the candles tells.
    bool update(const KLineList& candles, size_t from, const bool (&wanted)[4])
    {
        const size_t n = size_t(candles.size());
        size_t start[4];
        size_t first = std::min(from, n);
        for (int k = 0; k < 4; ++k) {
            if (!wanted[k]) {
                m_cols[k].clear();
                m_fresh[k] = false;
                continue;
            }
            // A column that was dropped is refilled whole.
            start[k] = m_fresh[k] && m_cols[k].size() >= std::min(from, n) ? std::min(from, n) : 0;
            first = std::min(first, start[k]);
            m_cols[k].resize(n);
            m_fresh[k] = true;
        }
        double* cols[4];
        for (int k = 0; k < 4; ++k)
            cols[k] = wanted[k] ? m_cols[k].data() : nullptr;
        const KLineEntity* c = candles.constData();
        bool broken = false; // a price times zero is zero when finite, NaN otherwise
        for (size_t i = first; i < n; ++i) {
            const KLineEntity& e = c[i];
            if (cols[0] && i >= start[0])
                cols[0][i] = e.close;
            if (cols[1] && i >= start[1])
                cols[1][i] = e.open;
            if (cols[2] && i >= start[2])
                cols[2][i] = e.high;
            if (cols[3] && i >= start[3])
                cols[3][i] = e.low;
            const double term = ((e.open + e.high) + (e.low + e.close)) * 0.0;
            broken |= i >= from && term != term;
        }
        // A sum that overflows also answers false; the caller then looks candle by candle.
        return !broken;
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
