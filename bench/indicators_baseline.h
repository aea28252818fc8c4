/*
 * Each indicator run starts from a candle list, copies the fields it needs into plain arrays, and
 * passes those to the series functions. Every series is as long as its input and shares its
 * indices, so results can be combined element by element. Positions without enough history
 * generally hold NaN, which arithmetic carries into derived lines. The run functions fix the
 * periods and hand their final arrays to the benchmark library, so the compiler cannot drop work
 * whose result is otherwise unused.
 */
#pragma once

// Reference computations in the manner of TA-Lib's published algorithms (plain O(n) loops over input arrays, with
// running sums, seeded averages and the highest/lowest index kept across windows), written from the textbook
// definitions. TA-Lib itself is not on the build machine, so the benchmark compares the renderers with these in
// the same run. Each does the work a TA-Lib caller would for the renderer's default set-up: read the input
// columns out of the candles and compute every series the renderer computes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/kline_entity.h"

namespace baseline {

using qix::KLineList;
using Vec = std::vector<double>;
// Marks positions that have no value yet. A NaN that enters a running sum never leaves it, so a
// series with a NaN lead-in can feed another one only from its first finite index, as macd does.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A column that was not requested stays empty, so a function may index only the ones its caller
// asked for. Several functions also take the candle count from close, which makes that column
// mandatory for them.
struct Columns
{
    Vec open, high, low, close, volume;
};

// The flags stand for open, high, low, close and volume in that order. Only the selected arrays
// are allocated and filled, so each run pays just for the inputs its indicator reads.
inline Columns columns(const KLineList& c, bool o, bool h, bool l, bool cl, bool v)
{
    Columns out;
    const size_t n = size_t(c.size());
    if (o)
        out.open.resize(n);
    if (h)
        out.high.resize(n);
    if (l)
        out.low.resize(n);
    if (cl)
        out.close.resize(n);
    if (v)
        out.volume.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const qix::KLineEntity& k = c[qsizetype(i)];
        if (o)
            out.open[i] = k.open;
        if (h)
            out.high[i] = k.high;
        if (l)
            out.low[i] = k.low;
        if (cl)
            out.close[i] = k.close;
        if (v)
            out.volume[i] = k.volume;
    }
    return out;
}

// TA_SMA: a running period total.
inline Vec sma(const Vec& x, int p)
{
    // With period 3 over 1, 2, 3, 4 the loop below starts with a total of 3, writes 6 / 3 = 2 at
    // index 2, drops the 1, then writes 9 / 3 = 3 at index 3.
    const size_t n = x.size();
    Vec out(n, kNaN);
    // The sign is tested first because a negative period cast to size_t would become a huge
    // number.
    if (p <= 0 || n < size_t(p))
        return out;
    double total = 0;
    // Only p - 1 values are summed here; the main loop adds the last one of each window before
    // dividing.
    for (int i = 0; i < p - 1; ++i)
        total += x[size_t(i)];
    for (size_t i = size_t(p) - 1, trail = 0; i < n; ++i, ++trail) {
        total += x[i];
        out[i] = total / p;
        // The oldest value goes after the output is stored, leaving p - 1 values for the next
        // step.
        total -= x[trail];
    }
    return out;
}

// TA_EMA: seeded with the SMA of the first p values.
inline Vec ema(const Vec& x, int p, size_t first = 0)
{
    // Values before index first are never read, so they may be NaN. The first output lands at
    // first + p - 1.
    const size_t n = x.size();
    Vec out(n, kNaN);
    if (p <= 0 || n < first + size_t(p))
        return out;
    // Period 7 gives a factor of 0.25. With period 3 the factor is 0.5, so 1, 2, 3, 4 seeds 2 at
    // index 2 and then yields (4 - 2) * 0.5 + 2 = 3.
    const double k = 2.0 / (p + 1);
    double prev = 0;
    for (size_t i = first; i < first + size_t(p); ++i)
        prev += x[i];
    prev /= p;
    out[first + size_t(p) - 1] = prev;
    for (size_t i = first + size_t(p); i < n; ++i) {
        prev = (x[i] - prev) * k + prev;
        out[i] = prev;
    }
    return out;
}

// TA_WMA: the weighted sum less the plain sum per step.
inline Vec wma(const Vec& x, int p)
{
    const size_t n = x.size();
    Vec out(n, kNaN);
    if (p <= 0 || n < size_t(p))
        return out;
    // The sum of the weights 1 to p, which is 6 for period 3; the newest value weighs p and the
    // oldest 1.
    const double divider = p * (p + 1) / 2.0;
    double periodSum = 0, periodSub = 0;
    for (int i = 0; i < p - 1; ++i) {
        periodSub += x[size_t(i)];
        periodSum += x[size_t(i)] * (i + 1);
    }
    for (size_t i = size_t(p) - 1, trail = 0; i < n; ++i, ++trail) {
        periodSub += x[i];
        periodSum += x[i] * p;
        out[i] = periodSum / divider;
        // Taking the plain sum away lowers every weight by one, so the oldest value drops out. For
        // period 3 over 1, 2, 3, 4: 14 - 6 = 8, then 8 + 4 * 3 = 20, which equals 2 * 1 + 3 * 2 +
        // 4 * 3. This must run before the oldest value leaves periodSub, or that value would keep
        // a weight in periodSum.
        periodSum -= periodSub;
        periodSub -= x[trail];
    }
    return out;
}

// TA_STDDEV over TA_VAR: running sums of the values and their squares.
inline Vec stddev(const Vec& x, int p)
{
    const size_t n = x.size();
    Vec out(n, kNaN);
    if (p <= 0 || n < size_t(p))
        return out;
    double s1 = 0, s2 = 0;
    for (int i = 0; i < p - 1; ++i) {
        s1 += x[size_t(i)];
        s2 += x[size_t(i)] * x[size_t(i)];
    }
    for (size_t i = size_t(p) - 1, trail = 0; i < n; ++i, ++trail) {
        s1 += x[i];
        s2 += x[i] * x[i];
        const double m1 = s1 / p;
        const double m2 = s2 / p;
        // The mean of the squares less the square of the mean: the population variance, divided by
        // p and not p - 1.
        const double var = m2 - m1 * m1;
        // On a flat window, rounding can leave the variance slightly below zero, and its square
        // root would be NaN; such a window yields 0.
        out[i] = var > 0 ? std::sqrt(var) : 0;
        s1 -= x[trail];
        s2 -= x[trail] * x[trail];
    }
    return out;
}

// TA_MAX / TA_MIN: the index of the extreme is kept and the window rescanned only when it leaves.
template<typename Better>
Vec windowExtreme(const Vec& x, int p, Better better)
{
    // better must be a strict comparison. An equal newer value then replaces the held one, so the
    // kept index stays in the window longer and fewer rescans are needed.
    const size_t n = x.size();
    Vec out(n, kNaN);
    if (p <= 0 || n < size_t(p))
        return out;
    // Starting below every valid index forces a full scan of the first window. The type is signed
    // so that -1 compares below trail = 0.
    long best = -1;
    double value = 0;
    for (size_t i = size_t(p) - 1, trail = 0; i < n; ++i, ++trail) {
        const double v = x[i];
        // The held extreme has left the window, so nothing is known about the rest. For a maximum
        // of period 3 over 5, 3, 4, 2 the 5 at index 0 expires at index 3, and the rescan of 3, 4,
        // 2 finds 4.
        if (best < long(trail)) {
            best = long(trail);
            value = x[trail];
            for (size_t j = trail + 1; j <= i; ++j) {
                if (!better(value, x[j])) {
                    value = x[j];
                    best = long(j);
                }
            }
        } else if (!better(value, v)) {
            best = long(i);
            value = v;
        }
        out[i] = value;
    }
    return out;
}
inline Vec max(const Vec& x, int p)
{
    return windowExtreme(x, p, [](double a, double b) { return a > b; });
}
inline Vec min(const Vec& x, int p)
{
    return windowExtreme(x, p, [](double a, double b) { return a < b; });
}

// The first candle has no previous close, so index 0 stays NaN and consumers have to start at 1.
// Taking the previous close into account makes a gap between candles count towards the range.
inline Vec trueRange(const Columns& c)
{
    const size_t n = c.close.size();
    Vec tr(n, kNaN);
    for (size_t i = 1; i < n; ++i)
        tr[i] = std::max({c.high[i] - c.low[i], std::fabs(c.high[i] - c.close[i - 1]),
            std::fabs(c.low[i] - c.close[i - 1])});
    return tr;
}

// TA_ATR: Wilder smoothing of the true range, seeded with its SMA.
inline Vec atr(const Columns& c, int p)
{
    const Vec tr = trueRange(c);
    const size_t n = tr.size();
    Vec out(n, kNaN);
    // One more candle than the period is needed, since the true range starts at index 1. Period 14
    // therefore gives its first value at index 14.
    if (p <= 0 || n <= size_t(p))
        return out;
    double prev = 0;
    for (size_t i = 1; i <= size_t(p); ++i)
        prev += tr[i];
    prev /= p;
    out[size_t(p)] = prev;
    for (size_t i = size_t(p) + 1; i < n; ++i) {
        // The previous average keeps p - 1 parts of p and the new range gets one part: with period
        // 10, an average of 2 and a range of 12 give (18 + 12) / 10 = 3.
        prev = (prev * (p - 1) + tr[i]) / p;
        out[i] = prev;
    }
    return out;
}

// TA_RSI: Wilder's averages of gains and losses.
inline Vec rsi(const Vec& x, int p)
{
    const size_t n = x.size();
    Vec out(n, kNaN);
    // p changes need p + 1 values, so the first output is at index p.
    if (p <= 0 || n <= size_t(p))
        return out;
    double gain = 0, loss = 0;
    for (size_t i = 1; i <= size_t(p); ++i) {
        const double d = x[i] - x[i - 1];
        if (d > 0)
            gain += d;
        else
            loss -= d;
    }
    gain /= p;
    loss /= p;
    // Equal to the usual 100 - 100 / (1 + gain / loss), but with no division by a zero loss; a
    // series that has not moved at all gives 0.
    auto value = [](double g, double l) { return g + l != 0 ? 100 * g / (g + l) : 0.0; };
    out[size_t(p)] = value(gain, loss);
    for (size_t i = size_t(p) + 1; i < n; ++i) {
        const double d = x[i] - x[i - 1];
        gain = (gain * (p - 1) + (d > 0 ? d : 0)) / p;
        loss = (loss * (p - 1) + (d < 0 ? -d : 0)) / p;
        out[i] = value(gain, loss);
    }
    return out;
}

// TA_MFI: ring buffers of the positive and negative money flows with their running sums.
inline Vec mfi(const Columns& c, int p)
{
    const size_t n = c.close.size();
    Vec out(n, kNaN);
    if (p <= 0 || n <= size_t(p))
        return out;
    // The zeros let the first p steps subtract the slot they are about to fill without a separate
    // warm-up case.
    std::vector<double> pos(size_t(p), 0), neg(size_t(p), 0);
    double sp = 0, sn = 0;
    double prev = (c.high[0] + c.low[0] + c.close[0]) / 3;
    size_t ring = 0;
    for (size_t i = 1; i < n; ++i) {
        const double tp = (c.high[i] + c.low[i] + c.close[i]) / 3;
        const double flow = tp * c.volume[i];
        // The outgoing flow has to be subtracted before its slot is overwritten, as the ring holds
        // the only copy.
        sp -= pos[ring];
        sn -= neg[ring];
        // An unchanged typical price counts to neither side, yet still takes a slot, so the window
        // stays p candles long.
        pos[ring] = tp > prev ? flow : 0;
        neg[ring] = tp < prev ? flow : 0;
        sp += pos[ring];
        sn += neg[ring];
        prev = tp;
        ring = (ring + 1) % size_t(p);
        if (i >= size_t(p))
            out[i] = sp + sn > 0 ? 100 * sp / (sp + sn) : 0;
    }
    return out;
}

// TA_CCI: a ring buffer of typical prices with its running sum, the mean deviation summed over the ring.
inline Vec cci(const Columns& c, int p)
{
    const size_t n = c.close.size();
    Vec out(n, kNaN);
    if (p <= 0 || n < size_t(p))
        return out;
    std::vector<double> ring(static_cast<size_t>(p));
    double sum = 0;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        const double tp = (c.high[i] + c.low[i] + c.close[i]) / 3;
        // Until the ring has filled once, its slot holds no earlier price to take out.
        if (i >= size_t(p))
            sum -= ring[at];
        ring[at] = tp;
        sum += tp;
        at = (at + 1) % size_t(p);
        // The deviation loop below reads the whole ring, so it must wait until every slot holds a
        // price of the window.
        if (i + 1 < size_t(p))
            continue;
        const double mean = sum / p;
        double dev = 0;
        for (double v : ring)
            dev += std::fabs(v - mean);
        const double diff = tp - mean;
        // A flat window has no deviation to divide by and gives 0.
        out[i] = diff != 0 && dev != 0 ? diff / (0.015 * (dev / p)) : 0;
    }
    return out;
}

// TA_OBV.
inline Vec obv(const Columns& c)
{
    const size_t n = c.close.size();
    Vec out(n);
    // The line starts from the first candle's volume, not from zero; an empty input skips the read
    // of element 0.
    double total = n > 0 ? c.volume[0] : 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            if (c.close[i] > c.close[i - 1])
                total += c.volume[i];
            else if (c.close[i] < c.close[i - 1])
                total -= c.volume[i];
        }
        out[i] = total;
    }
    return out;
}

// TA_SAR: Wilder's parabolic stop and reverse.
inline Vec sar(const Columns& c, double step, double maxStep)
{
    const size_t n = c.close.size();
    Vec out(n, kNaN);
    if (n < 2)
        return out;
    // The opening direction is up when the high rose at least as much as the low fell; a tie
    // counts as up. Highs 10, 12 with lows 8, 9 start up, with the stop at 8 and the extreme point
    // at 12.
    bool up = c.high[1] - c.high[0] >= c.low[0] - c.low[1];
    double s = up ? c.low[0] : c.high[0];
    double ep = up ? c.high[1] : c.low[1];
    double af = step;
    for (size_t i = 1; i < n; ++i) {
        if (up) {
            if (c.low[i] <= s) {
                up = false;
                // On a reversal the stop jumps to the extreme of the finished trend, or to this
                // candle's high if that is further out. This value is the output; the lines after
                // it restart the acceleration and prepare the stop for the next candle.
                s = std::max(ep, c.high[i]);
                out[i] = s;
                af = step;
                ep = c.low[i];
                s = s + af * (ep - s);
                s = std::max({s, c.high[i], c.high[i - 1]});
            } else {
                out[i] = s;
                if (c.high[i] > ep) {
                    ep = c.high[i];
                    af = std::min(af + step, maxStep);
                }
                s = s + af * (ep - s);
                // The next stop may not rise above the last two lows. In the example above, 8 +
                // 0.02 * (12 - 8) = 8.08 is pulled back to 8.
                s = std::min({s, c.low[i], c.low[i - 1]});
            }
        } else {
            if (c.high[i] >= s) {
                up = true;
                s = std::min(ep, c.low[i]);
                out[i] = s;
                af = step;
                ep = c.high[i];
                s = s + af * (ep - s);
                s = std::min({s, c.low[i], c.low[i - 1]});
            } else {
                out[i] = s;
                if (c.low[i] < ep) {
                    ep = c.low[i];
                    af = std::min(af + step, maxStep);
                }
                s = s + af * (ep - s);
                s = std::max({s, c.high[i], c.high[i - 1]});
            }
        }
    }
    return out;
}

// The renderers' default set-ups.
inline void ma(const KLineList& k)
{
    const Columns c = columns(k, false, false, false, true, false);
    // Keeping the lines until the function returns also means each one gets its own allocation
    // instead of reusing the block just freed.
    std::vector<Vec> kept; // a chart keeps every line it computed
    for (int p : {7, 14, 20, 30, 60, 90, 120, 150, 200, 250}) {
        kept.push_back(sma(c.close, p));
        benchmark::DoNotOptimize(kept.back().data());
    }
}
inline void emaSet(const KLineList& k)
{
    const Columns c = columns(k, false, false, false, true, false);
    std::vector<Vec> kept;
    for (int p : {7, 25, 99}) {
        kept.push_back(ema(c.close, p));
        benchmark::DoNotOptimize(kept.back().data());
    }
}
inline void wmaSet(const KLineList& k)
{
    const Columns c = columns(k, false, false, false, true, false);
    std::vector<Vec> kept;
    for (int p : {7, 25, 99}) {
        kept.push_back(wma(c.close, p));
        benchmark::DoNotOptimize(kept.back().data());
    }
}
inline void boll(const KLineList& k)
{
    const Columns c = columns(k, false, false, false, true, false);
    const Vec mid = sma(c.close, 20);
    const Vec sd = stddev(c.close, 20);
    Vec upper(mid.size()), lower(mid.size());
    // Both inputs are NaN for the first 19 candles, so the bands are too.
    for (size_t i = 0; i < mid.size(); ++i) {
        upper[i] = mid[i] + 2 * sd[i];
        lower[i] = mid[i] - 2 * sd[i];
    }
    benchmark::DoNotOptimize(upper.data()); benchmark::DoNotOptimize(lower.data());
}
inline void donchian(const KLineList& k)
{
    const Columns c = columns(k, false, true, true, false, false);
    const Vec hi = max(c.high, 20);
    const Vec lo = min(c.low, 20);
    Vec mid(hi.size());
    for (size_t i = 0; i < hi.size(); ++i)
        mid[i] = (hi[i] + lo[i]) / 2;
    benchmark::DoNotOptimize(mid.data());
}
// No TA-Lib function: a rolling volume-weighted mean of the typical price with running sums.
inline void vwap(const KLineList& k)
{
    const Columns c = columns(k, false, true, true, true, true);
    const size_t n = c.close.size();
    const int p = 14;
    Vec out(n, kNaN);
    double pv = 0, v = 0;
    for (size_t i = 0; i < n; ++i) {
        pv += (c.high[i] + c.low[i] + c.close[i]) / 3 * c.volume[i];
        v += c.volume[i];
        // The new candle is already in the sums, so removing the one 14 back leaves exactly 14.
        // Earlier outputs average the candles seen so far, so this line has no NaN lead-in from
        // the period.
        if (i >= size_t(p)) {
            const size_t t = i - size_t(p);
            pv -= (c.high[t] + c.low[t] + c.close[t]) / 3 * c.volume[t];
            v -= c.volume[t];
        }
        out[i] = v > 0 ? pv / v : kNaN;
    }
    benchmark::DoNotOptimize(out.data());
}
// No TA-Lib function: TA_ATR and the band recursion.
inline void superTrend(const KLineList& k)
{
    const Columns c = columns(k, false, true, true, true, false);
    const Vec a = atr(c, 10);
    const size_t n = c.close.size();
    Vec line(n, kNaN);
    std::vector<bool> upTrend(n, true);
    double fu = 0, fl = 0;
    for (size_t i = 0; i < n; ++i) {
        // The ATR has no value for its first 10 candles; a width of 0 puts both bands on the
        // midpoint there and keeps NaN out of the recursion.
        const double r = std::isfinite(a[i]) ? a[i] : 0;
        const double mid = (c.high[i] + c.low[i]) / 2;
        const double bu = mid + 3 * r, bl = mid - 3 * r;
        if (i == 0) {
            fu = bu;
            fl = bl;
            line[0] = fl;
            continue;
        }
        // The band updates and the trend test all compare with the previous candle's bands, so
        // these are saved before being overwritten.
        const double pu = fu, pl = fl;
        // The upper band only moves down unless the previous close broke above it. With a previous
        // band of 110 and a new one of 112, a previous close of 105 keeps 110 and one of 111 takes
        // 112. The lower band mirrors this.
        fu = bu < pu || c.close[i - 1] > pu ? bu : pu;
        fl = bl > pl || c.close[i - 1] < pl ? bl : pl;
        // A close between the two previous bands leaves the trend as it was.
        bool up = upTrend[i - 1];
        if (c.close[i] > pu)
            up = true;
        else if (c.close[i] < pl)
            up = false;
        upTrend[i] = up;
        line[i] = up ? fl : fu;
    }
    benchmark::DoNotOptimize(line.data());
}
inline void sarSet(const KLineList& k)
{
    const Columns c = columns(k, false, true, true, true, false);
    Vec v = sar(c, 0.02, 0.2);
    benchmark::DoNotOptimize(v.data());
}
inline void macd(const KLineList& k)
{
    const Columns c = columns(k, false, false, false, true, false);
    const Vec fast = ema(c.close, 12);
    const Vec slow = ema(c.close, 26);
    const size_t n = c.close.size();
    Vec dif(n, kNaN);
    // The slow average of 26 has its first value at index 25. Shorter inputs skip the loop and
    // everything stays NaN.
    for (size_t i = 25; i < n; ++i)
        dif[i] = fast[i] - slow[i];
    // Averaging starts at 25 to stay clear of the NaN lead-in; its first value, and so the first
    // histogram value, is at 25 + 9 - 1 = 33.
    const Vec dea = ema(dif, 9, 25);
    Vec hist(n, kNaN);
    for (size_t i = 0; i < n; ++i)
        hist[i] = dif[i] - dea[i];
    benchmark::DoNotOptimize(hist.data());
}
inline void rsiSet(const KLineList& k)
{
    const Columns c = columns(k, false, false, false, true, false);
    std::vector<Vec> kept;
    for (int p : {6, 12, 24}) {
        kept.push_back(rsi(c.close, p));
        benchmark::DoNotOptimize(kept.back().data());
    }
}
inline void mfiSet(const KLineList& k)
{
    const Columns c = columns(k, false, true, true, true, true);
    std::vector<Vec> kept;
    for (int p : {7, 14, 21}) {
        kept.push_back(mfi(c, p));
        benchmark::DoNotOptimize(kept.back().data());
    }
}
// TA_STOCH's raw %K from TA_MAX / TA_MIN, smoothed the KDJ way.
inline void kdj(const KLineList& k)
{
    const Columns c = columns(k, false, true, true, true, false);
    const Vec hh = max(c.high, 9);
    const Vec ll = min(c.low, 9);
    const size_t n = c.close.size();
    Vec kk(n, kNaN), dd(n, kNaN), jj(n, kNaN);
    // Both averages start from the neutral 50. A first raw value of 80 gives K = (100 + 80) / 3 =
    // 60, D = (100 + 60) / 3 = 53.3 and J = 180 - 106.7 = 73.3.
    double kv = 50, dv = 50;
    // Index 8 completes the first window of 9; earlier extremes are NaN and would stay in both
    // averages for good.
    for (size_t i = 8; i < n; ++i) {
        const double range = hh[i] - ll[i];
        // When the window's high equals its low there is no position within the range, so the
        // middle value is used.
        const double rsv = range != 0 ? (c.close[i] - ll[i]) / range * 100 : 50;
        kv = (kv * 2 + rsv) / 3;
        dv = (dv * 2 + kv) / 3;
        kk[i] = kv;
        dd[i] = dv;
        jj[i] = 3 * kv - 2 * dv;
    }
    benchmark::DoNotOptimize(jj.data());
}
inline void atrSet(const KLineList& k)
{
    const Columns c = columns(k, false, true, true, true, false);
    Vec v = atr(c, 14);
    benchmark::DoNotOptimize(v.data());
}
inline void cciSet(const KLineList& k)
{
    const Columns c = columns(k, false, true, true, true, false);
    Vec v = cci(c, 9);
    benchmark::DoNotOptimize(v.data());
}
inline void obvSet(const KLineList& k)
{
    const Columns c = columns(k, false, false, false, true, true);
    // The renderer's default set-up also averages the OBV line: an SMA and an EMA of 7.
    const Vec v = obv(c);
    // The OBV line has a value from index 0, so both averages can start at the beginning of the
    // series.
    const Vec m = sma(v, 7);
    const Vec e = ema(v, 7);
    benchmark::DoNotOptimize(m.data());
    benchmark::DoNotOptimize(e.data());
}
inline void volume(const KLineList& k)
{
    const Columns c = columns(k, false, false, false, false, true);
    std::vector<Vec> kept;
    for (int p : {7, 14}) {
        kept.push_back(sma(c.volume, p));
        benchmark::DoNotOptimize(kept.back().data());
    }
}

} // namespace baseline
