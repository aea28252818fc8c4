/*
 * Computes the number series behind the indicators: moving averages, bands, trend followers,
 * oscillators and volume measures, with kNone in slots that have no value. Window sums run on from
 * bar to bar and are summed anew at intervals, which bounds the rounding error. Functions with a
 * `from` argument continue an earlier result: slots before it are kept, and the recursive ones
 * resume from a state stored for bar from - 1 or else start over. That state is taken after the
 * last bar but one, so the newest candle can change, or one more can follow, without recomputing
 * the history. Helpers at the end drop candles with broken prices and spread results back to their
 * original bars.
 */
#include "indicators/indicator_math.h"
#include "indicators/series_math.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// Builds for x86-64 also contain an AVX path; whether it runs is decided at run time by
// cpuHasAvx().
#define MORVI_MFI_AVX 1
#endif

namespace qix::indicators {

namespace {

// Steps before a running window sum is summed anew: rounding drift over a few thousand steps stays near 1e-14 of
// the sum, and the rebuild costs a fraction of a step per bar.
size_t rebuildAfter(size_t window)
{
    // Callers test the counter and then decrement it, hence the minus one: a window of 20 gives
    // 4095, so the sum is formed at bar 0, stepped 4095 times and formed again at bar 4096. A
    // window longer than 4096 is summed anew once per its own length.
    return std::max<size_t>(window, 4096) - 1;
}

// Whether x[from, n) holds no NaN or infinity. A value times zero is zero when finite and NaN otherwise; four
// accumulators per block keep the additions from waiting on each other.
bool allPresent(const std::vector<double>& x, size_t from)
{
    const size_t n = x.size();
    size_t i = from;
    for (; i + 16 <= n; i += 16) {
        double a[4] = {0, 0, 0, 0};
        for (size_t j = 0; j < 16; j += 4) {
            a[0] += x[i + j] * 0.0;
            a[1] += x[i + j + 1] * 0.0;
            a[2] += x[i + j + 2] * 0.0;
            a[3] += x[i + j + 3] * 0.0;
        }
        // Written as a negated equality because a NaN total compares unequal to zero, so one
        // broken value in the block is enough to take the return.
        if (!((a[0] + a[1]) + (a[2] + a[3]) == 0))
            return false;
    }
    for (; i < n; ++i) {
        if (!has(x[i]))
            return false;
    }
    return true;
}

// The running sums of a moving average over values that are all present: each span of rebuildAfter(w) + 1 bars
// starts from sums taken whole over its first window, then steps. `start(i)` sums the window ending at i,
// `grow(i)` steps while the window still reaches back to bar 0, `slide(i)` steps a full window.
template<typename Start, typename Grow, typename Slide>
void runningWindows(size_t from, size_t n, size_t w, Start start, Grow grow, Slide slide)
{
    const size_t span = rebuildAfter(w) + 1;
    for (size_t i = from; i < n;) {
        start(i);
        const size_t stop = std::min(n, i + span);
        ++i;
        // Below bar w nothing leaves the window yet, so these steps must not look back by w. The
        // cap at `stop` keeps them within the span, and when i is already at w or beyond the loop
        // does nothing.
        for (const size_t g = std::min(stop, w); i < g; ++i)
            grow(i);
        for (; i < stop; ++i)
            slide(i);
    }
}

// Last slot before `from` that holds a value, or -1.
qsizetype lastValueBefore(const Series& s, size_t from)
{
    // The bound is cut to the series' size because `from` may lie past its end; with `from` 0 the
    // index begins at -1 and the loop is skipped.
    for (qsizetype i = qsizetype(std::min(from, s.size())) - 1; i >= 0; --i) {
        if (has(s[size_t(i)]))
            return i;
    }
    return -1;
}

} // namespace

QString priceSourceName(PriceSource s)
{
    switch (s) {
    case PriceSource::open: return QStringLiteral("open");
    case PriceSource::high: return QStringLiteral("high");
    case PriceSource::low: return QStringLiteral("low");
    case PriceSource::close: break;
    }
    return QStringLiteral("close");
}

// The close case leaves the switch by break, so a value that matches no case reads the close as
// well.
double priceOf(const KLineEntity& c, PriceSource s)
{
    switch (s) {
    case PriceSource::open: return c.open;
    case PriceSource::high: return c.high;
    case PriceSource::low: return c.low;
    case PriceSource::close: break;
    }
    return c.close;
}

// Missing prices are copied as they are, so slot i still belongs to candle i.
std::vector<double> prices(const KLineList& candles, PriceSource s)
{
    std::vector<double> out(size_t(candles.size()));
    for (qsizetype i = 0; i < candles.size(); ++i)
        out[size_t(i)] = priceOf(candles[i], s);
    return out;
}

// Mean of the values present in the last p bars; early bars average what there is, so 2, 4, 9 with
// p = 2 gives 2, 3, 6.5. With `present` the caller vouches that the values the windows read are
// finite, and the scan is skipped. The promise has to hold: a NaN added to the running sum would
// stay in it until the next rebuild.
void smaPartial(const std::vector<double>& x, int p, Series& out, size_t from, bool present)
{
    const size_t n = x.size();
    p = cappedPeriod(p);
    if (p <= 0) {
        // The result is an empty series, not n empty slots. Swapping with a temporary also gives
        // the memory back, which clear() need not do.
        Series().swap(out); // no values at all
        return;
    }
    // Resizing puts kNone into added slots only; results before `from` stay, and they must stem
    // from the same input and period.
    out.resize(n, kNone);
    const size_t w = size_t(p);
    double sum = 0;
    // The window ending at `from` begins at from - w + 1, and later steps subtract nothing older
    // than that, so scanning from from - w covers each value that is read.
    if (present || allPresent(x, from > w ? from - w : 0)) {
        runningWindows(from, n, w,
            [&](size_t i) {
                sum = 0;
                const size_t first = i + 1 > w ? i + 1 - w : 0;
                for (size_t j = first; j <= i; ++j)
                    sum += x[j];
                // The divisor is the number of bars in the window, which is below w near the start
                // of the list.
                out[i] = sum / double(i + 1 - first);
            },
            [&](size_t i) {
                sum += x[i];
                out[i] = sum / double(i + 1);
            },
            [&](size_t i) {
                // The difference is formed first, so replacing a value by an equal one adds
                // exactly zero and leaves the sum untouched.
                sum += x[i] - x[i - w];
                out[i] = sum / double(w);
            });
        return;
    }
    int count = 0;
    // Zero makes the first pass build the sum, as none is at hand for bar `from`. The unsigned
    // counter wraps when it is decremented from zero, but it is assigned anew at once.
    size_t untilRebuild = 0;
    for (size_t i = from; i < n; ++i) {
        // The running sum is rebuilt whenever the window has turned over, so it never drifts.
        if (untilRebuild-- == 0) {
            untilRebuild = rebuildAfter(w);
            sum = 0;
            count = 0;
            for (size_t j = i + 1 > w ? i + 1 - w : 0; j <= i; ++j) {
                if (has(x[j])) {
                    sum += x[j];
                    ++count;
                }
            }
        } else {
            if (has(x[i])) {
                sum += x[i];
                ++count;
            }
            if (i >= w && has(x[i - w])) {
                sum -= x[i - w];
                --count;
            }
        }
        // Gaps are left out of both sum and divisor: a window of 1, NaN, 3 averages to 2. A window
        // without values gives kNone.
        out[i] = count > 0 ? sum / count : kNone;
    }
}

void emaFromFirst(const std::vector<double>& x, int p, Series& out, size_t from)
{
    const size_t n = x.size();
    p = cappedPeriod(p);
    if (p <= 0) {
        Series().swap(out); // no values at all
        return;
    }
    out.resize(n, kNone);
    // Continues from the newest value already written before `from`. The search steps over empty
    // slots, so a gap just before `from` does not lose the history; with no earlier value the
    // helper receives kNone as its previous average.
    const qsizetype last = lastValueBefore(out, from);
    const double prev = last >= 0 ? out[size_t(last)] : kNone;
    series::emaFromFirst(x.data(), from, n, series::emaAlpha(p), prev, out.data(), series::Gaps::skip);
}

// Weighted mean in which the oldest bar of the window weighs 1 and each later one weighs one more:
// 1, 2, 3 with p = 3 gives (1 + 4 + 9) / 6 = 2.33. Windows cut short at the start of the list use
// the weights 1 to i + 1.
void wmaPartial(const std::vector<double>& x, int p, Series& out, size_t from)
{
    const size_t n = x.size();
    p = cappedPeriod(p);
    if (p <= 0) {
        Series().swap(out); // no values at all
        return;
    }
    out.resize(n, kNone);
    const size_t w = size_t(p);
    // Weighted and plain sums of the window; a step lowers every weight by one, which drops the oldest
    // value, and adds the new one at the top weight. Rebuilt exactly each time the window turns over.
    double num = 0;
    double sum = 0;
    double den = 0;
    if (allPresent(x, from > w ? from - w : 0)) {
        runningWindows(from, n, w,
            [&](size_t i) {
                num = sum = den = 0;
                const size_t start = i + 1 > w ? i + 1 - w : 0;
                for (size_t j = start; j <= i; ++j) {
                    const double wj = double(j - start + 1);
                    num += wj * x[j];
                    sum += x[j];
                    den += wj;
                }
                out[i] = num / den;
            },
            [&](size_t i) {
                // Growing window from bar 0: weights stay, bar i joins with weight i + 1.
                num += double(i + 1) * x[i];
                sum += x[i];
                den += double(i + 1);
                out[i] = num / den;
            },
            [&](size_t i) {
                // Full window: bar i weighs p, the bar leaving had weight 1.
                num += double(w) * x[i] - sum;
                // Must follow the update of `num`, which needs the sum of the old window. For p =
                // 3, window 1, 2, 3 and a new 4, `num` goes from 14 to 14 + 12 - 6 = 20, which is
                // 1*2 + 2*3 + 3*4, and only then does `sum` go from 6 to 9. The weight total no
                // longer changes.
                sum += x[i] - x[i - w];
                out[i] = num / den;
            });
        return;
    }
    // True while the sums describe a window without gaps, the one case in which lowering each
    // weight by one equals subtracting the plain sum.
    bool exact = true;
    size_t untilRebuild = 0;
    for (size_t i = from; i < n; ++i) {
        const size_t start = i + 1 > w ? i + 1 - w : 0;
        const bool due = untilRebuild-- == 0;
        // A step is valid only between two windows without gaps, so a missing value that enters,
        // leaves or is still inside forces a full sum. While a gap is in the window each bar
        // therefore costs up to w reads.
        if (due || !exact || !has(x[i]) || (i + 1 > w && !has(x[i - w]))) {
            untilRebuild = rebuildAfter(w);
            num = sum = den = 0;
            exact = true;
            for (size_t j = start; j <= i; ++j) {
                if (!has(x[j])) {
                    exact = false; // gaps change the weights: formed anew while in the window
                    continue;
                }
                // The weight follows the position in the window, not the rank among the present
                // values: 1, NaN, 3 gives (1*1 + 3*3) / (1 + 3) = 2.5.
                const double wj = double(j - start + 1);
                num += wj * x[j];
                sum += x[j];
                den += wj;
            }
        } else if (i + 1 > w) {
            // Full window: bar i weighs p, the bar leaving had weight 1.
            num += double(w) * x[i] - sum;
            // As in the gap-free path, the plain sum moves after `num`, which was corrected with
            // its old value.
            sum += x[i] - x[i - w];
        } else {
            // Growing window from bar 0: weights stay, bar i joins with weight i + 1.
            num += double(i + 1) * x[i];
            sum += x[i];
            den += double(i + 1);
        }
        out[i] = den > 0 ? num / den : kNone;
    }
}

// Exponential average that begins with the plain mean of the first p present values, stored at the
// bar where the p-th arrives; earlier slots stay empty. For 1, 2, 3 with p = 3 the seed is 2 at
// bar 2. Gaps do not restart the seeding: they are passed over, leaving their own slots empty.
void emaSeeded(const std::vector<double>& x, int p, Series& out, size_t from)
{
    const size_t n = x.size();
    p = cappedPeriod(p);
    if (p <= 0) {
        Series().swap(out); // no values at all
        return;
    }
    out.resize(n, kNone);
    const double k = 2.0 / (p + 1);
    // The seed's count and sum are not stored between calls. If no value precedes `from`, they can
    // only be recovered by reading the input again from bar 0.
    qsizetype last = from > 0 ? lastValueBefore(out, from) : -1;
    if (last < 0)
        from = 0; // still seeding: start over
    double prev = last >= 0 ? out[size_t(last)] : kNone;
    int seen = 0;
    double seedSum = 0;
    for (size_t i = from; i < n; ++i) {
        // Cleared first because the slot may still hold the result of an earlier run, and the
        // paths below that produce no value simply move on.
        out[i] = kNone;
        if (!has(x[i]))
            continue;
        // `prev` becomes a value at the seed bar and stays one, so from there on each present
        // input takes this branch.
        if (has(prev)) {
            prev = series::emaStep(prev, x[i], k);
            out[i] = prev;
            continue;
        }
        seedSum += x[i];
        if (++seen == p) {
            prev = seedSum / p;
            out[i] = prev;
        }
    }
}

// Unlike smaPartial, this gives a value only where p bars are available, and always divides by p.
// A gap inside the window therefore weighs as zero: 3, NaN, 6 with p = 3 gives 9 / 3 = 3. A bar
// that is itself missing gets no value.
void smaFull(const std::vector<double>& x, int p, Series& out, size_t from)
{
    const size_t n = x.size();
    p = cappedPeriod(p);
    if (p <= 0) {
        Series().swap(out); // no values at all
        return;
    }
    out.resize(n, kNone);
    const size_t w = size_t(p);
    // The running sum keeps rounding residue after large values leave; a window holding
    // only zeros reads exactly 0, so the count of non-zero values rides along.
    double sum = 0;
    size_t nonZero = 0;
    const auto nz = [](double v) { return has(v) && v != 0 ? size_t(1) : size_t(0); };
    const auto mean = [&] {
        // Resets the running sum itself and not just the returned mean, so the residue does not
        // pass into the following steps either.
        if (nonZero == 0)
            sum = 0;
        return sum / double(p);
    };
    if (allPresent(x, from > w ? from - w : 0)) {
        runningWindows(from, n, w,
            [&](size_t i) {
                sum = 0;
                nonZero = 0;
                for (size_t j = i + 1 > w ? i + 1 - w : 0; j <= i; ++j) {
                    sum += x[j];
                    nonZero += nz(x[j]);
                }
                out[i] = i + 1 >= w ? mean() : kNone;
            },
            [&](size_t i) {
                sum += x[i];
                nonZero += nz(x[i]);
                out[i] = i + 1 >= w ? mean() : kNone;
            },
            [&](size_t i) {
                sum += x[i] - x[i - w];
                // The counter is unsigned; the value that leaves was counted when it entered, so
                // the result does not drop below zero.
                nonZero = nonZero + nz(x[i]) - nz(x[i - w]);
                out[i] = mean();
            });
        return;
    }
    // Same cadence as runningWindows, but each value is tested on entering and on leaving. Both
    // tests must agree, or the sum would lose something it never held.
    size_t untilRebuild = 0;
    for (size_t i = from; i < n; ++i) {
        if (untilRebuild-- == 0) {
            untilRebuild = rebuildAfter(w);
            sum = 0;
            nonZero = 0;
            for (size_t j = i + 1 > w ? i + 1 - w : 0; j <= i; ++j) {
                if (has(x[j]))
                    sum += x[j];
                nonZero += nz(x[j]);
            }
        } else {
            if (has(x[i]))
                sum += x[i];
            nonZero += nz(x[i]);
            if (i >= w) {
                if (has(x[i - w]))
                    sum -= x[i - w];
                nonZero -= nz(x[i - w]);
            }
        }
        out[i] = (i + 1 >= w && has(x[i])) ? mean() : kNone;
    }
}

// Mean of the closes in the window plus and minus a multiple of their population standard
// deviation, with shorter windows at the start. Closes 10 and 12 with period 2 and multiplier 2:
// the shift is 10, s1 = 2 and s2 = 4, so m = 1, the variance is 4 / 2 - 1 = 1, and the bands are
// 13, 11 and 9.
Bands bollinger(const KLineList& candles, int period, double multiplier)
{
    const size_t n = size_t(candles.size());
    Bands b;
    b.upper.assign(n, kNone);
    b.middle.assign(n, kNone);
    b.lower.assign(n, kNone);
    // A period below 1 is replaced by 20 here, whereas the moving averages above answer such a
    // period with an empty series.
    const size_t w = size_t(cappedPeriod(period < 1 ? 20 : period));
    // With a NaN or infinite multiplier both outer bands fall onto the middle one and do not turn
    // into NaN.
    if (!std::isfinite(multiplier))
        multiplier = 0;
    // Sliding sums of the closes less a shift taken from the window at each rebuild, so the sum of squares
    // loses nothing to the price level; summed anew each time the window has turned over, so a flat window
    // has no spread at all.
    double shift = 0;
    double s1 = 0;
    double s2 = 0;
    int count = 0;
    size_t untilRebuild = 0;
    for (size_t i = 0; i < n; ++i) {
        if (untilRebuild-- == 0) {
            // Sums are formed every w bars here, not after rebuildAfter(w): with a period of 20 at
            // bars 0, 20, 40 and so on. The shift is thus renewed as the price level moves.
            untilRebuild = w - 1;
            s1 = s2 = 0;
            count = 0;
            shift = 0;
            bool shifted = false;
            for (size_t j = i + 1 > w ? i + 1 - w : 0; j <= i; ++j) {
                const double x = candles[qsizetype(j)].close;
                if (!has(x))
                    continue;
                // The first close present in the window becomes the shift, so the deviations that
                // are squared stay small next to the price.
                if (!shifted) {
                    shift = x;
                    shifted = true;
                }
                const double d = x - shift;
                s1 += d;
                s2 += d * d;
                ++count;
            }
        } else {
            const double x = candles[qsizetype(i)].close;
            if (has(x)) {
                // An emptied window has both sums at zero, so the shift may be changed without
                // invalidating anything already summed.
                if (count == 0)
                    shift = x;
                const double d = x - shift;
                s1 += d;
                s2 += d * d;
                ++count;
            }
            if (i >= w) {
                const double y = candles[qsizetype(i - w)].close;
                if (has(y)) {
                    // The shift has not changed since this close entered, since it is replaced
                    // only when no close is in the sums. What is subtracted is therefore the same
                    // deviation that was added.
                    const double d = y - shift;
                    s1 -= d;
                    s2 -= d * d;
                    if (--count == 0)
                        s1 = s2 = 0;
                }
            }
        }
        // No close in the window: the three slots keep the kNone they were assigned.
        if (count == 0)
            continue;
        const double m = s1 / count;
        const double variance = s2 / count - m * m;
        // Rounding can push the variance of a nearly flat window slightly below zero, where the
        // square root would be NaN; the test turns that into a spread of 0.
        const double sd = variance > 0 ? std::sqrt(variance) : 0.0;
        const double mean = shift + m;
        b.middle[i] = mean;
        b.upper[i] = mean + multiplier * sd;
        b.lower[i] = mean - multiplier * sd;
    }
    return b;
}

// Highest high and lowest low of the last p bars, with their midpoint. The list is cut into blocks
// of w bars, and a window is the tail of one block joined with the head of the next. With w = 3
// and i = 4 the window is bars 2 to 4: the tail entry 2 of block 0 to 2 covers bar 2, and the
// running extreme covers bars 3 and 4. The cost per bar thus does not grow with the period.
Bands donchian(const KLineList& candles, int period)
{
    const size_t n = size_t(candles.size());
    Bands b;
    b.upper.assign(n, kNone);
    b.middle.assign(n, kNone);
    b.lower.assign(n, kNone);
    const int p = cappedPeriod(period);
    if (p < 1)
        return b;
    // Both extremes in the same block passes (as slidingExtreme does each), so every candle is read
    // twice in all rather than four times; a missing value never wins.
    constexpr double inf = std::numeric_limits<double>::infinity();
    const KLineEntity* c = candles.constData();
    const size_t w = size_t(p);
    std::vector<double> tailHigh(w), tailLow(w);
    double* up = b.upper.data();
    double* low = b.lower.data();
    for (size_t start = 0; start < n; start += w) {
        const size_t end = std::min(n, start + w);
        double runHigh = -inf, runLow = inf;
        for (size_t i = start; i < end; ++i) {
            const double h = c[i].high, l = c[i].low;
            // h - h is 0 for a finite number and NaN for NaN or infinity, so a broken price is
            // replaced by the infinity that loses the comparison.
            runHigh = std::max(runHigh, h - h == 0 ? h : -inf);
            runLow = std::min(runLow, l - l == 0 ? l : inf);
            // The first block has no tail before it and yields the shortened windows. At the last
            // bar of a block the running extreme already spans the whole window, and the tail
            // index would be w, one past the end.
            if (start == 0 || i + 1 == start + w) {
                up[i] = runHigh;
                low[i] = runLow;
            } else {
                up[i] = std::max(tailHigh[i - start + 1], runHigh);
                low[i] = std::min(tailLow[i - start + 1], runLow);
            }
        }
        // Collects the extremes from each bar to the end of this block, for use by the next one.
        // It has to run after the loop above, which still reads the tails of the block before from
        // the same arrays.
        double backHigh = -inf, backLow = inf;
        for (size_t i = end; i-- > start;) {
            const double h = c[i].high, l = c[i].low;
            backHigh = std::max(backHigh, h - h == 0 ? h : -inf);
            backLow = std::min(backLow, l - l == 0 ? l : inf);
            tailHigh[i - start] = backHigh;
            tailLow[i - start] = backLow;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        // An extreme still at its starting infinity means that the window held no finite price on
        // that side.
        up[i] = up[i] == -inf ? kNone : up[i];
        low[i] = low[i] == inf ? kNone : low[i];
        b.middle[i] = (up[i] + low[i]) / 2; // NaN when either is
    }
    return b;
}

// Volume-weighted typical price over the last p bars, not since the start of a session. Typical
// prices 10 and 20 with volumes 1 and 3 give (10 + 60) / 4 = 17.5. Early bars use the shorter
// window.
Series vwap(const KLineList& candles, int period)
{
    const size_t n = size_t(candles.size());
    Series out(n, kNone);
    const int p = cappedPeriod(period);
    if (p <= 0)
        return out;
    const size_t w = size_t(p);
    // One test decides both whether a candle enters the sums and whether it is taken out again, so
    // the two cannot disagree. On false the output arguments are left untouched and must not be
    // used.
    auto term = [&](size_t j, double& pv, double& v) {
        const KLineEntity& c = candles[qsizetype(j)];
        const double tp = typicalPrice(c);
        if (!has(tp) || !has(c.volume) || c.volume <= 0)
            return false;
        pv = tp * c.volume;
        v = c.volume;
        return true;
    };
    double sumPv = 0;
    double sumV = 0;
    // Number of candles in the window that contributed. It is exact, so it tells an empty window
    // from one whose sums are merely small.
    int withVolume = 0;
    size_t untilRebuild = 0;
    for (size_t i = 0; i < n; ++i) {
        double pv = 0;
        double v = 0;
        if (untilRebuild-- == 0) {
            untilRebuild = rebuildAfter(w);
            sumPv = 0;
            sumV = 0;
            withVolume = 0;
            for (size_t j = i + 1 > w ? i + 1 - w : 0; j <= i; ++j) {
                if (term(j, pv, v)) {
                    sumPv += pv;
                    sumV += v;
                    ++withVolume;
                }
            }
        } else {
            if (term(i, pv, v)) {
                sumPv += pv;
                sumV += v;
                ++withVolume;
            }
            if (i >= w && term(i - w, pv, v)) {
                sumPv -= pv;
                sumV -= v;
                --withVolume;
            }
        }
        // Without a candle that has volume the sums are zero, whatever rounding left in them.
        if (withVolume == 0) {
            sumPv = 0;
            sumV = 0;
        } else if (sumV > 0) {
            // Reached only with a positive volume sum; if rounding took it to zero or below, the
            // slot stays empty.
            out[i] = sumPv / sumV;
        }
    }
    return out;
}

std::vector<double> trueRange(const KLineList& candles)
{
    const size_t n = size_t(candles.size());
    std::vector<double> tr(n);
    for (size_t i = 0; i < n; ++i) {
        const KLineEntity& c = candles[qsizetype(i)];
        // The first bar has no previous close, so its range is just high minus low.
        tr[i] = i > 0 ? series::trueRange(c.high, c.low, candles[qsizetype(i - 1)].close) : c.high - c.low;
    }
    return tr;
}

// Starting at bar 0 with a new result rules out resuming and gives the full computation.
SuperTrendResult superTrend(const KLineList& candles, int period, double multiplier)
{
    SuperTrendResult r;
    superTrend(candles, period, multiplier, r, 0);
    return r;
}

// Keeps an upper and a lower band at a multiple of the average true range from the bar's midpoint
// and lets the close decide which one is the line. To resume, `r` must come from the same candles
// before `from` and from the same period and multiplier; the code itself checks only the bar of
// the stored state and the length of the line.
void superTrend(const KLineList& candles, int period, double multiplier, SuperTrendResult& r, size_t from)
{
    const size_t n = size_t(candles.size());
    const int p = cappedPeriod(period);
    if (!std::isfinite(multiplier))
        multiplier = 0;
    if (from == 0 || r.stateAt != qsizetype(from) - 1 || r.line.size() < from) {
        from = 0;
        r.line.assign(n, kNone);
        r.trendUp.assign(n, true);
    } else {
        r.line.resize(n, kNone);
        r.trendUp.resize(n, true);
    }
    double atr = from > 0 ? r.atr : 0;
    double finalUpper = from > 0 ? r.finalUpper : 0;
    double finalLower = from > 0 ? r.finalLower : 0;
    // Cleared up front so that a list too short to have a last bar but one does not leave an
    // outdated state behind.
    r.stateAt = -1;
    auto keep = [&](size_t i) {
        // Stores what is known after bar n - 2. A following call with from = n - 1 finds it both
        // when the last candle was updated and when one was appended.
        if (i + 2 == n) {
            r.stateAt = qsizetype(i);
            r.atr = atr;
            r.finalUpper = finalUpper;
            r.finalLower = finalLower;
        }
    };
    // A call with from = n - 1 computes the last bar only, and the loop never visits n - 2.
    // Without this line the state would be gone after a single resumed update.
    if (from > 0)
        keep(from - 1);
    for (size_t i = from; i < n; ++i) {
        const KLineEntity& c = candles[qsizetype(i)];
        // Mean of the true ranges so far, Wilder smoothing from bar p on; no period: no range.
        const double tr = i > 0 ? series::trueRange(c.high, c.low, candles[qsizetype(i - 1)].close) : c.high - c.low;
        if (p <= 0)
            atr = 0;
        else if (i == 0)
            atr = tr;
        else
            atr = i < size_t(p) ? (atr * double(i) + tr) / double(i + 1) : series::wilderStep(atr, tr, p);
        // A missing average range counts as zero for the bands, which puts both on the midpoint;
        // `atr` itself is left as it is.
        const double a = has(atr) ? atr : 0.0;
        const double mid = (c.high + c.low) / 2;
        const double basicUpper = mid + multiplier * a;
        const double basicLower = mid - multiplier * a;
        // With no bar before it, the first one starts as rising with the line on its lower band.
        if (i == 0) {
            finalUpper = basicUpper;
            finalLower = basicLower;
            r.trendUp[0] = true;
            r.line[0] = finalLower;
            keep(i);
            continue;
        }
        const double prevClose = candles[qsizetype(i - 1)].close;
        // The close below is tested against the bands of the bar before, so they are copied before
        // being replaced.
        const double prevUpper = finalUpper;
        const double prevLower = finalLower;
        // The upper band can only come down until the previous close lies above it; then it starts
        // afresh. With an old band of 105 and a new basic one of 107, a previous close of 100
        // keeps 105 and one of 106 moves it to 107. The lower band mirrors this.
        finalUpper = (basicUpper < prevUpper || prevClose > prevUpper) ? basicUpper : prevUpper;
        finalLower = (basicLower > prevLower || prevClose < prevLower) ? basicLower : prevLower;
        // A close between the two bands, or exactly on one, keeps the direction of the previous
        // bar.
        bool up = r.trendUp[i - 1];
        if (c.close > prevUpper)
            up = true;
        else if (c.close < prevLower)
            up = false;
        r.trendUp[i] = up;
        // The line trails the price: it is the lower band while rising and the upper one while
        // falling.
        r.line[i] = up ? finalLower : finalUpper;
        keep(i);
    }
}

Series parabolicSar(const KLineList& candles, double step, double maxStep)
{
    SarResult r;
    parabolicSar(candles, step, maxStep, r, 0);
    return r.values;
}

// Each bar moves the stop by a fraction `af` of its distance to `ep`, the furthest price of the
// current run. With a stop of 10, `ep` 12 and `af` 0.02 the next stop is 10.04 before clamping. As
// in superTrend, a resumed result must come from the same candles and settings, as only its bar
// and length are checked.
void parabolicSar(const KLineList& candles, double step, double maxStep, SarResult& r, size_t from)
{
    const size_t n = size_t(candles.size());
    auto low = [&](size_t i) { return candles[qsizetype(i)].low; };
    auto high = [&](size_t i) { return candles[qsizetype(i)].high; };
    // The seed needs two candles. With fewer, or with a setting that is not finite, the whole
    // result including its state is reset and the slots stay empty.
    if (n < 2 || !std::isfinite(step) || !std::isfinite(maxStep)) {
        r = SarResult();
        r.values.assign(n, kNone);
        return;
    }
    // Bars 0 and 1 form the seed and the loop begins at bar 2, so a change that early simply goes
    // through the seeding again.
    if (from < 3 || r.stateAt != qsizetype(from) - 1 || r.values.size() < from) {
        r.values.assign(n, kNone);
        // The first two closes choose the direction, equal ones counting as rising. The stop then
        // starts on the far side of both bars and `ep` on the near one.
        r.up = candles[1].close >= candles[0].close;
        r.sar = r.up ? std::min(low(0), low(1)) : std::max(high(0), high(1));
        r.ep = r.up ? std::max(high(0), high(1)) : std::min(low(0), low(1));
        r.af = step;
        r.values[0] = r.values[1] = r.sar;
        from = 2;
    } else {
        r.values.resize(n, kNone);
    }
    bool up = r.up;
    double sar = r.sar;
    double ep = r.ep;
    double af = r.af;
    r.stateAt = -1;
    auto keep = [&](size_t i) {
        if (i + 2 == n) {
            r.stateAt = qsizetype(i);
            r.up = up;
            r.sar = sar;
            r.ep = ep;
            r.af = af;
        }
    };
    // `from` is at least 2 at this point, so the subtraction cannot wrap. This covers the case
    // where the loop only visits the last bar.
    keep(from - 1);
    for (size_t i = from; i < n; ++i) {
        double next = sar + af * (ep - sar);
        if (up) {
            // The stop may not rise above the lows of the two bars before, or a price already
            // traded there would count as a break.
            next = std::min({next, low(i - 1), low(i - 2)});
            if (low(i) < next) {
                up = false;
                // On a reversal the stop jumps to the extreme of the run that ended. The old `ep`
                // must be read here before the next line replaces it with this bar's low.
                next = ep;
                ep = low(i);
                af = step;
            } else if (high(i) > ep) {
                ep = high(i);
                // Each new extreme speeds the stop up by one step, up to maxStep; bars without a
                // new extreme leave `af` alone.
                af = std::min(af + step, maxStep);
            }
        } else {
            // The falling side mirrors the rising one: the stop stays at or above the two previous
            // highs and reverses when a high passes it.
            next = std::max({next, high(i - 1), high(i - 2)});
            if (high(i) > next) {
                up = true;
                next = ep;
                ep = high(i);
                af = step;
            } else if (low(i) < ep) {
                ep = low(i);
                af = std::min(af + step, maxStep);
            }
        }
        r.values[i] = next;
        sar = next;
        keep(i);
    }
}

// Feeds one price per candle through a fast and a slow average, and their difference through a
// third. `dif` is that difference, `dea` its average and `hist` the gap between the two. The price
// source is not part of the stored state, so a caller that changes it must start from bar 0.
void macd(const KLineList& candles, PriceSource source, int shortP, int longP, int signalP, MacdState& st,
    size_t from)
{
    const size_t n = size_t(candles.size());
    st.dif.resize(n, kNone);
    st.dea.resize(n, kNone);
    st.hist.resize(n, kNone);
    SeededEma fast(shortP), slow(longP), signal(signalP);
    // Resuming also requires the three stored periods to match. They are compared with those of
    // newly built averages, so both sides went through the same constructor.
    if (from > 0 && st.stateAt == qsizetype(from) - 1 && st.fast.p == fast.p && st.slow.p == slow.p
        && st.signal.p == signal.p) {
        fast = st.fast;
        slow = st.slow;
        signal = st.signal;
    } else {
        from = 0;
    }
    st.stateAt = -1;
    auto keep = [&](size_t i) {
        if (i + 2 == n) {
            st.stateAt = qsizetype(i);
            st.fast = fast;
            st.slow = slow;
            st.signal = signal;
        }
    };
    if (from > 0)
        keep(from - 1);
    for (size_t i = from; i < n; ++i) {
        const double x = priceOf(candles[qsizetype(i)], source);
        const double f = fast.push(x);
        const double s = slow.push(x);
        const double d = has(f) && has(s) ? f - s : kNone;
        const double e = signal.push(d);
        st.dif[i] = d;
        st.dea[i] = e;
        // The plain difference, not doubled; it is empty until both lines have a value.
        st.hist[i] = has(d) && has(e) ? d - e : kNone;
        keep(i);
    }
}

namespace {

template<typename Close>
void rsiOver(size_t n, Close close, int p, RsiState& st, size_t from)
{
    // Shared by the two rsi() overloads, which differ only in how `close` fetches a price. The
    // averages start as plain means of the first p gains and losses and are smoothed by Wilder's
    // method afterwards, so the first value stands at bar p.
    p = cappedPeriod(p);
    st.value.resize(n, kNone);
    if (n < 2 || p <= 0) {
        std::fill(st.value.begin(), st.value.end(), kNone);
        st.stateAt = -1;
        return;
    }
    auto value = [](double g, double l) { return series::rsiOfGainLoss(g, l); };
    // A list shorter than the period is seeded with the changes it has: p = 14 with 10 closes
    // gives m = 9 and a single value at the last bar.
    const size_t m = std::min(size_t(p), n - 1);
    double g = 0;
    double l = 0;
    // Resume only from a stored state after a full seed; otherwise start over.
    if (from > size_t(p) && m == size_t(p) && st.stateAt == qsizetype(from) - 1) {
        g = st.avgGain;
        l = st.avgLoss;
    } else {
        // Falls are subtracted, so `l` grows as a positive number; an unchanged close adds zero to
        // it.
        for (size_t j = 1; j <= m; ++j) {
            const double c = close(j) - close(j - 1);
            if (c > 0)
                g += c;
            else
                l -= c;
        }
        g /= double(m);
        l /= double(m);
        std::fill(st.value.begin(), st.value.end(), kNone);
        st.value[m] = value(g, l);
        from = m + 1;
    }
    // The averages after bar from - 1 are at hand; keep them when that is the bar before the last.
    st.stateAt = -1;
    if (from - 1 == n - 2) {
        st.stateAt = qsizetype(from - 1);
        st.avgGain = g;
        st.avgLoss = l;
    }
    for (size_t i = from; i < n; ++i) {
        const double c = close(i) - close(i - 1);
        const double gain = c > 0 ? c : 0;
        const double loss = c < 0 ? -c : 0;
        l = series::wilderStep(l, loss, p);
        g = series::wilderStep(g, gain, p);
        st.value[i] = value(g, l);
        // Stored before the last bar is stepped, so that bar can be computed again from the same
        // averages when its close changes.
        if (i == n - 2) {
            st.stateAt = qsizetype(i);
            st.avgGain = g;
            st.avgLoss = l;
        }
    }
}

} // namespace

// Reads the closes in place through a pointer, which spares copying them into a vector.
void rsi(const KLineList& candles, int p, RsiState& st, size_t from)
{
    const KLineEntity* c = candles.constData();
    rsiOver(size_t(candles.size()), [c](size_t i) { return c[i].close; }, p, st, from);
}

void rsi(const std::vector<double>& close, int p, RsiState& st, size_t from)
{
    const double* x = close.data();
    rsiOver(close.size(), [x](size_t i) { return x[i]; }, p, st, from);
}

// Computes several periods over the same closes from the start, leaving in each state what rsi()
// with from = 0 would. The lines advance in three stages: each is seeded alone, the shorter ones
// catch up to the longest seed, then they step together.
void rsiTogether(const std::vector<double>& close, const int* periods, size_t count, RsiState* states)
{
    // The averages live in fixed arrays of this size; a larger count is handled one period at a
    // time.
    constexpr size_t kMost = 8;
    if (count > kMost) {
        for (size_t j = 0; j < count; ++j)
            rsi(close, periods[j], states[j], 0);
        return;
    }
    const size_t n = close.size();
    const double* x = close.data();
    auto value = [](double g, double l) { return series::rsiOfGainLoss(g, l); };
    int p[kMost];
    double g[kMost], l[kMost];
    bool live[kMost];
    size_t start = 0;
    for (size_t j = 0; j < count; ++j) {
        RsiState& st = states[j];
        p[j] = cappedPeriod(periods[j]);
        st.value.assign(n, kNone);
        st.stateAt = -1;
        live[j] = n >= 2 && p[j] > 0;
        if (!live[j])
            continue;
        // The seed: plain means of the first m gains and losses.
        const size_t m = std::min(size_t(p[j]), n - 1);
        g[j] = 0;
        l[j] = 0;
        for (size_t i = 1; i <= m; ++i) {
            const double c = x[i] - x[i - 1];
            if (c > 0)
                g[j] += c;
            else
                l[j] -= c;
        }
        g[j] /= double(m);
        l[j] /= double(m);
        st.value[m] = value(g[j], l[j]);
        // The seed may already end at the last bar but one, in which case no later step would
        // store the state for it.
        if (m == n - 2) {
            st.stateAt = qsizetype(m);
            st.avgGain = g[j];
            st.avgLoss = l[j];
        }
        // Ends up as the first bar at which each usable period has its seed. Periods 6, 12 and 24
        // over 100 closes give 25, so the first line steps bars 7 to 24 alone and the second bars
        // 13 to 24.
        start = std::max(start, m + 1);
    }
    if (start == 0)
        return; // no period has a value (too few closes or none positive)
    auto step = [&](size_t j, size_t i) {
        const double c = x[i] - x[i - 1];
        const double gain = c > 0 ? c : 0;
        const double loss = c < 0 ? -c : 0;
        l[j] = series::wilderStep(l[j], loss, p[j]);
        g[j] = series::wilderStep(g[j], gain, p[j]);
        states[j].value[i] = value(g[j], l[j]);
        if (i == n - 2) {
            states[j].stateAt = qsizetype(i);
            states[j].avgGain = g[j];
            states[j].avgLoss = l[j];
        }
    };
    // Shorter periods catch up to the longest seed on their own, then all lines step together: their
    // recursions are independent, so the divisions of one overlap those of the others.
    for (size_t j = 0; j < count; ++j) {
        if (!live[j])
            continue;
        for (size_t i = std::min(size_t(p[j]), n - 1) + 1; i < std::min(start, n); ++i)
            step(j, i);
    }
    const size_t stop = n >= 1 ? n - 1 : 0; // the last bar after the state is kept
    bool allLive = true;
    for (size_t j = 0; j < count; ++j)
        allLive = allLive && live[j];
    // This loop stops short of the last bar and stores no state; the general loop below does both
    // for that bar.
    if (allLive && count == 3 && start < stop) {
        // The usual three periods with their averages in registers.
        double g0 = g[0], g1 = g[1], g2 = g[2], l0 = l[0], l1 = l[1], l2 = l[2];
        const double p0 = p[0], p1 = p[1], p2 = p[2];
        // wilderStep takes the period less one and the period separately here, so both are
        // converted to floating point once and not per bar.
        const double q0 = p[0] - 1, q1 = p[1] - 1, q2 = p[2] - 1;
        double* v0 = states[0].value.data();
        double* v1 = states[1].value.data();
        double* v2 = states[2].value.data();
        for (size_t i = start; i < stop; ++i) {
            const double c = x[i] - x[i - 1];
            const double gain = c > 0 ? c : 0;
            const double loss = c < 0 ? -c : 0;
            l0 = series::wilderStep(l0, loss, q0, p0);
            g0 = series::wilderStep(g0, gain, q0, p0);
            l1 = series::wilderStep(l1, loss, q1, p1);
            g1 = series::wilderStep(g1, gain, q1, p1);
            l2 = series::wilderStep(l2, loss, q2, p2);
            g2 = series::wilderStep(g2, gain, q2, p2);
            v0[i] = value(g0, l0);
            v1[i] = value(g1, l1);
            v2[i] = value(g2, l2);
        }
        // The averages go back to the arrays first, as the general loop continues from them at
        // `stop`.
        g[0] = g0, g[1] = g1, g[2] = g2, l[0] = l0, l[1] = l1, l[2] = l2;
        start = stop;
    }
    for (size_t i = start; i < n; ++i) {
        const double c = x[i] - x[i - 1];
        const double gain = c > 0 ? c : 0;
        const double loss = c < 0 ? -c : 0;
        // Before the last bar is stepped, the averages still describe bar n - 2, which is what the
        // state must hold. The test passes over periods whose seed ends later and states already
        // stored by the seed or by `step`.
        if (i == n - 1 && n >= 2 && i > 0) {
            for (size_t j = 0; j < count; ++j) {
                if (live[j] && i - 1 >= std::min(size_t(p[j]), n - 1) && states[j].stateAt < qsizetype(i - 1)) {
                    states[j].stateAt = qsizetype(i - 1);
                    states[j].avgGain = g[j];
                    states[j].avgLoss = l[j];
                }
            }
        }
        for (size_t j = 0; j < count; ++j) {
            if (!live[j])
                continue;
            l[j] = series::wilderStep(l[j], loss, p[j]);
            g[j] = series::wilderStep(g[j], gain, p[j]);
            states[j].value[i] = value(g[j], l[j]);
        }
    }
}

namespace {

// 1.0 or 0.0 as a bit pattern, so the compiler cannot turn the choice into a branch.
inline double unitIf(bool c)
{
    return std::bit_cast<double>(std::uint64_t(c) * 0x3FF0000000000000ULL);
}

} // namespace

// Splits typical price times volume into a rising and a falling series, by comparing the typical
// price with that of the bar before. From 10 to 11 with volume 5 the positive side gets 55 and the
// negative 0; an equal price gives both 0. `finiteOut` may be null; otherwise it receives whether
// the prices passed the finiteness test, which fits the `finite` argument of kdj.
MoneyFlows moneyFlows(const KLineList& candles, bool* finiteOut)
{
    const size_t n = size_t(candles.size());
    MoneyFlows f;
    // Appended rather than zero-filled first: one pass over fresh memory instead of two.
    f.positive.reserve(n);
    f.negative.reserve(n);
    const KLineEntity* c = candles.constData();
    auto broken = [c](size_t i) {
        const double term = ((c[i].open + c[i].high) + (c[i].low + c[i].close)) * 0.0;
        return term != term; // NaN unless all four are finite
    };
    bool anyBroken = n > 0 && broken(0);
    double prev = n > 0 ? typicalPrice(c[0]) : 0.0;
    if (n > 0) {
        // Bar 0 has nothing to be compared with, so neither side gets a flow.
        f.positive.push_back(0.0);
        f.negative.push_back(0.0);
    }
    for (size_t i = 1; i < n; ++i) {
        const double tp = typicalPrice(c[i]);
        const double v = c[i].volume;
        double flow = has(v) && v > 0 ? v * tp : 0.0;
        // This must happen before the multiplications below: NaN times 0 is NaN, which would reach
        // both series and then the running sums built on them.
        if (!has(flow))
            flow = 0; // with a broken price no side gets it
        // Rising or falling at random: sides chosen without a branch.
        f.positive.push_back(flow * unitIf(tp > prev));
        f.negative.push_back(flow * unitIf(tp < prev));
        prev = tp;
        // A plain OR without short-circuit keeps this loop free of another branch.
        anyBroken |= broken(i);
    }
    if (finiteOut)
        *finiteOut = !anyBroken;
    return f;
}

Series mfi(const KLineList& candles, int p)
{
    return mfi(moneyFlows(candles), p);
}

// Share of the rising flow in the whole flow of the last p bars, in percent: sums of 30 and 10
// give 75. Bar 0 carries no flow, so the first window of p real comparisons ends at bar p. No scan
// for gaps is made, as moneyFlows has already replaced broken flows by 0.
Series mfi(const MoneyFlows& flows, int p)
{
    const std::vector<double>& pos = flows.positive;
    const std::vector<double>& neg = flows.negative;
    const size_t n = pos.size();
    Series out(n, kNone);
    p = cappedPeriod(p);
    if (n < 2 || p <= 0)
        return out;
    const size_t w = size_t(p);
    double sp = 0;
    double sq = 0;
    int np = 0;
    int nq = 0;
    // An empty side is exactly zero, not what subtraction left of it.
    auto record = [&](size_t i) {
        if (np == 0)
            sp = 0;
        if (nq == 0)
            sq = 0;
        // With no flow on either side there is nothing to divide, and the neutral 50 is reported.
        out[i] = sp + sq > 0 ? 100.0 * sp / (sp + sq) : 50.0;
    };
    runningWindows(0, n, w,
        [&](size_t i) {
            sp = sq = 0;
            np = nq = 0;
            for (size_t j = i + 1 > w ? i + 1 - w : 0; j <= i; ++j) {
                sp += pos[j];
                sq += neg[j];
                np += pos[j] != 0;
                nq += neg[j] != 0;
            }
            // The start at bar 0 lies before the first full window of comparisons and records
            // nothing; later rebuilds fall on full windows and do.
            if (i >= w)
                record(i);
        },
        [&](size_t i) {
            sp += pos[i];
            sq += neg[i];
            np += pos[i] != 0;
            nq += neg[i] != 0;
        },
        [&](size_t i) {
            sp += pos[i] - pos[i - w];
            sq += neg[i] - neg[i - w];
            np += int(pos[i] != 0) - int(pos[i - w] != 0);
            nq += int(neg[i] != 0) - int(neg[i - w] != 0);
            record(i);
        });
    return out;
}

namespace {

#if defined(MORVI_MFI_AVX)
// Up to four windows slide in one AVX register: the operations of the SSE2 pairs lane by lane, so the same
// values. Lanes beyond K repeat window 0 and are dropped.
template<size_t K>
__attribute__((target("avx"))) void mfiSlideAvx(const double* pos, const double* neg, const std::array<size_t, K>& w,
    std::array<double, K>& a, std::array<double, K>& b, std::array<int, K>& na, std::array<int, K>& nb,
    const std::array<double*, K>& o, size_t base, size_t from, size_t to)
{
    // Unused lanes are pointed at window 0 so that their reads stay within the arrays; with K = 3,
    // lane 3 repeats window 0. The caller must start at a bar no smaller than any window and end
    // before the next rebuild, since each step looks back by the full width.
    auto lane = [](size_t l) { return l < K ? l : 0; };
    const size_t w0 = w[lane(0)], w1 = w[lane(1)], w2 = w[lane(2)], w3 = w[lane(3)];
    // _mm256_set_pd takes the highest lane first, so window 0 ends up in the lowest.
    __m256d va = _mm256_set_pd(a[lane(3)], a[lane(2)], a[lane(1)], a[0]);
    __m256d vb = _mm256_set_pd(b[lane(3)], b[lane(2)], b[lane(1)], b[0]);
    // The counts are kept as doubles to share the lane layout of the sums; whole numbers of this
    // size are exact in a double.
    __m256d vna = _mm256_set_pd(na[lane(3)], na[lane(2)], na[lane(1)], na[0]);
    __m256d vnb = _mm256_set_pd(nb[lane(3)], nb[lane(2)], nb[lane(1)], nb[0]);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d hundred = _mm256_set1_pd(100.0);
    const __m256d fifty = _mm256_set1_pd(50.0);
    for (size_t i = from; i < to; ++i) {
        const __m256d vpi = _mm256_broadcast_sd(pos + i);
        const __m256d vqi = _mm256_broadcast_sd(neg + i);
        // The comparison gives a lane of all ones or all zeros; masking 1.0 with it yields 1.0 for
        // a flow that is not zero and 0.0 otherwise.
        const __m256d vpn = _mm256_and_pd(_mm256_cmp_pd(vpi, zero, _CMP_NEQ_UQ), one);
        const __m256d vqn = _mm256_and_pd(_mm256_cmp_pd(vqi, zero, _CMP_NEQ_UQ), one);
        const __m256d po = _mm256_set_pd(pos[i - w3], pos[i - w2], pos[i - w1], pos[i - w0]);
        const __m256d qo = _mm256_set_pd(neg[i - w3], neg[i - w2], neg[i - w1], neg[i - w0]);
        va = _mm256_add_pd(va, _mm256_sub_pd(vpi, po));
        vb = _mm256_add_pd(vb, _mm256_sub_pd(vqi, qo));
        vna = _mm256_add_pd(vna, _mm256_sub_pd(vpn, _mm256_and_pd(_mm256_cmp_pd(po, zero, _CMP_NEQ_UQ), one)));
        vnb = _mm256_add_pd(vnb, _mm256_sub_pd(vqn, _mm256_and_pd(_mm256_cmp_pd(qo, zero, _CMP_NEQ_UQ), one)));
        // Clears a sum whose count has reached zero, as record() does in the scalar code. It must
        // come after the counts are updated and before the total is formed.
        va = _mm256_andnot_pd(_mm256_cmp_pd(vna, zero, _CMP_EQ_OQ), va);
        vb = _mm256_andnot_pd(_mm256_cmp_pd(vnb, zero, _CMP_EQ_OQ), vb);
        const __m256d total = _mm256_add_pd(va, vb);
        const __m256d value = _mm256_div_pd(_mm256_mul_pd(hundred, va), total);
        const __m256d above = _mm256_cmp_pd(total, zero, _CMP_GT_OS);
        // The division runs in each lane, also as 0 / 0; lanes whose total is not above zero then
        // take 50 in place of that NaN.
        const __m256d r = _mm256_or_pd(_mm256_and_pd(above, value), _mm256_andnot_pd(above, fifty));
        const __m128d lo = _mm256_castpd256_pd128(r);
        // Lanes are written one by one, so that the repeated ones of a K below 4 are never stored.
        _mm_storel_pd(o[0] + (i - base), lo);
        if constexpr (K > 1)
            _mm_storeh_pd(o[1] + (i - base), lo);
        if constexpr (K > 2) {
            const __m128d hi = _mm256_extractf128_pd(r, 1);
            _mm_storel_pd(o[2] + (i - base), hi);
            if constexpr (K > 3)
                _mm_storeh_pd(o[3] + (i - base), hi);
        }
    }
    double x[4], y[4], m[4], q[4];
    _mm256_storeu_pd(x, va);
    _mm256_storeu_pd(y, vb);
    _mm256_storeu_pd(m, vna);
    _mm256_storeu_pd(q, vnb);
    for (size_t j = 0; j < K; ++j) {
        a[j] = x[j];
        b[j] = y[j];
        na[j] = int(m[j]);
        nb[j] = int(q[j]);
    }
}

bool cpuHasAvx()
{
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}
#endif

// mfiTogether for K periods known at compile time, so each window's sums stay in registers.
template<size_t K>
void mfiKernel(const MoneyFlows& flows, const int* periods, Series* out)
{
    const double* pos = flows.positive.data();
    const double* neg = flows.negative.data();
    const size_t n = flows.positive.size();
    // `next` holds the bar at which each window is summed anew; with `span` it reproduces the
    // rebuild points of runningWindows.
    std::array<size_t, K> w{}, span{}, next{};
    std::array<double, K> sp{}, sq{};
    std::array<int, K> np{}, nq{};
    std::array<bool, K> live{};
    // Values go to a small block per window that is appended to its series when full: the series are written
    // once, not filled first and then written again.
    constexpr size_t kBlock = 512;
    std::array<std::array<double, kBlock>, K> block;
    std::array<double*, K> o{};
    size_t base = 0;
    for (size_t j = 0; j < K; ++j) {
        const int p = cappedPeriod(periods[j]);
        live[j] = n >= 2 && p > 0;
        // A period without values gets width 1 and a `next` of n, so it never asks for a rebuild
        // and its series ends up holding kNone alone.
        w[j] = live[j] ? size_t(p) : 1;
        span[j] = rebuildAfter(w[j]) + 1;
        next[j] = live[j] ? 0 : n;
        out[j].clear();
        out[j].reserve(n);
        o[j] = block[j].data();
    }
    // As mfi() does for each period: the window's sums re-summed at its own rebuild points, grown, then slid.
    auto rebuild = [&](size_t j, size_t i) {
        next[j] = i + span[j];
        sp[j] = sq[j] = 0;
        np[j] = nq[j] = 0;
        for (size_t k = i + 1 > w[j] ? i + 1 - w[j] : 0; k <= i; ++k) {
            sp[j] += pos[k];
            sq[j] += neg[k];
            np[j] += pos[k] != 0;
            nq[j] += neg[k] != 0;
        }
    };
    auto record = [&](size_t j, size_t i) {
        if (np[j] == 0)
            sp[j] = 0;
        if (nq[j] == 0)
            sq[j] = 0;
        o[j][i - base] = sp[j] + sq[j] > 0 ? 100.0 * sp[j] / (sp[j] + sq[j]) : 50.0;
    };
    size_t i = 0;
    size_t blockEnd = 0;
    auto flush = [&] {
        for (size_t j = 0; j < K; ++j)
            out[j].insert(out[j].end(), o[j], o[j] + (i - base));
    };
    while (i < n) {
        // True at bar 0 as well, which opens the first block before anything has been written;
        // hence the test before flushing.
        if (i == blockEnd) {
            if (i > 0)
                flush();
            base = i;
            blockEnd = std::min(n, i + kBlock);
            for (size_t j = 0; j < K; ++j)
                std::fill(o[j], o[j] + (blockEnd - base), kNone);
        }
        // Bars where some window is rebuilt or still growing go one by one; between them every window slides.
        size_t calm = blockEnd;
        // `calm` is the first bar that may not be slid in bulk: the end of the block or the
        // nearest rebuild. With periods 6, 12 and 24, bars 0 to 23 go singly, and bars 24 to 511
        // in one run.
        for (size_t j = 0; j < K; ++j) {
            if (live[j])
                calm = std::min(calm, next[j]);
        }
        bool growing = false;
        for (size_t j = 0; j < K; ++j)
            growing = growing || (live[j] && i < w[j]);
        // As i is below the block's end, i == calm means that a rebuild is due at this very bar.
        if (i == calm || growing) {
            for (size_t j = 0; j < K; ++j) {
                if (!live[j])
                    continue;
                if (i == next[j]) {
                    rebuild(j, i);
                    if (i >= w[j])
                        record(j, i);
                } else if (i < w[j]) {
                    sp[j] += pos[i];
                    sq[j] += neg[i];
                    np[j] += pos[i] != 0;
                    nq[j] += neg[i] != 0;
                } else {
                    sp[j] += pos[i] - pos[i - w[j]];
                    sq[j] += neg[i] - neg[i - w[j]];
                    np[j] += int(pos[i] != 0) - int(pos[i - w[j]] != 0);
                    nq[j] += int(neg[i] != 0) - int(neg[i - w[j]] != 0);
                    record(j, i);
                }
            }
            ++i;
            continue;
        }
        // Every live window slides: the sums held in locals, the empty-side and division as record() does.
        std::array<double, K> a = sp, b = sq;
        std::array<int, K> na = np, nb = nq;
        bool allLive = true;
        for (size_t j = 0; j < K; ++j)
            allLive = allLive && live[j];
#if defined(MORVI_MFI_AVX)
        if constexpr (K >= 2) {
            // The vector paths write a value in each window's lane, so they are used only if no
            // period is dead; otherwise the scalar loop below does the work.
            if (allLive && cpuHasAvx()) {
                mfiSlideAvx<K>(pos, neg, w, a, b, na, nb, o, base, i, calm);
                // With i at `calm` the SSE2 and scalar loops below find no bars left and just pass
                // the sums through.
                i = calm;
            }
        }
#endif
#if defined(__SSE2__)
        if constexpr (K >= 2) {
            // Two windows per SSE2 register: the same operations lane by lane, so the same values.
            if (allLive) {
                // Whole pairs go into registers; with an odd K the last window is stepped in
                // scalar code within the same loop.
                constexpr size_t P = K / 2;
                __m128d va[P], vb[P], vna[P], vnb[P];
                for (size_t k = 0; k < P; ++k) {
                    va[k] = _mm_set_pd(a[2 * k + 1], a[2 * k]);
                    vb[k] = _mm_set_pd(b[2 * k + 1], b[2 * k]);
                    vna[k] = _mm_set_pd(double(na[2 * k + 1]), double(na[2 * k]));
                    vnb[k] = _mm_set_pd(double(nb[2 * k + 1]), double(nb[2 * k]));
                }
                const __m128d zero = _mm_setzero_pd();
                const __m128d one = _mm_set1_pd(1.0);
                const __m128d hundred = _mm_set1_pd(100.0);
                const __m128d fifty = _mm_set1_pd(50.0);
                for (; i < calm; ++i) {
                    const double pi = pos[i];
                    const double qi = neg[i];
                    const __m128d vpi = _mm_set1_pd(pi);
                    const __m128d vqi = _mm_set1_pd(qi);
                    const __m128d vpn = _mm_set1_pd(pi != 0 ? 1.0 : 0.0);
                    const __m128d vqn = _mm_set1_pd(qi != 0 ? 1.0 : 0.0);
#pragma GCC unroll 2
                    for (size_t k = 0; k < P; ++k) {
                        const size_t j = 2 * k;
                        const __m128d po = _mm_set_pd(pos[i - w[j + 1]], pos[i - w[j]]);
                        const __m128d qo = _mm_set_pd(neg[i - w[j + 1]], neg[i - w[j]]);
                        va[k] = _mm_add_pd(va[k], _mm_sub_pd(vpi, po));
                        vb[k] = _mm_add_pd(vb[k], _mm_sub_pd(vqi, qo));
                        vna[k] = _mm_add_pd(vna[k], _mm_sub_pd(vpn, _mm_and_pd(_mm_cmpneq_pd(po, zero), one)));
                        vnb[k] = _mm_add_pd(vnb[k], _mm_sub_pd(vqn, _mm_and_pd(_mm_cmpneq_pd(qo, zero), one)));
                        va[k] = _mm_andnot_pd(_mm_cmpeq_pd(vna[k], zero), va[k]);
                        vb[k] = _mm_andnot_pd(_mm_cmpeq_pd(vnb[k], zero), vb[k]);
                        const __m128d total = _mm_add_pd(va[k], vb[k]);
                        const __m128d value = _mm_div_pd(_mm_mul_pd(hundred, va[k]), total);
                        const __m128d above = _mm_cmpgt_pd(total, zero);
                        const __m128d r = _mm_or_pd(_mm_and_pd(above, value), _mm_andnot_pd(above, fifty));
                        _mm_storel_pd(o[j] + (i - base), r);
                        _mm_storeh_pd(o[j + 1] + (i - base), r);
                    }
                    // The odd window, with the same order of steps: update sums and counts, clear
                    // an empty side, then divide.
                    if constexpr (K % 2 == 1) {
                        constexpr size_t j = K - 1;
                        const double po = pos[i - w[j]];
                        const double qo = neg[i - w[j]];
                        a[j] += pi - po;
                        b[j] += qi - qo;
                        na[j] += int(pi != 0) - int(po != 0);
                        nb[j] += int(qi != 0) - int(qo != 0);
                        if (na[j] == 0)
                            a[j] = 0;
                        if (nb[j] == 0)
                            b[j] = 0;
                        const double total = a[j] + b[j];
                        o[j][i - base] = total > 0 ? 100.0 * a[j] / total : 50.0;
                    }
                }
                // The sums and counts must return to the arrays, because the bars that follow are
                // handled from there.
                for (size_t k = 0; k < P; ++k) {
                    _mm_storel_pd(&a[2 * k], va[k]);
                    _mm_storeh_pd(&a[2 * k + 1], va[k]);
                    _mm_storel_pd(&b[2 * k], vb[k]);
                    _mm_storeh_pd(&b[2 * k + 1], vb[k]);
                    double x[2], y[2];
                    _mm_storeu_pd(x, vna[k]);
                    _mm_storeu_pd(y, vnb[k]);
                    na[2 * k] = int(x[0]);
                    na[2 * k + 1] = int(x[1]);
                    nb[2 * k] = int(y[0]);
                    nb[2 * k + 1] = int(y[1]);
                }
            }
        }
#endif
        // Serves a single period, sets with a dead period and builds without SSE2. Dead windows
        // are skipped and keep the kNone the block was filled with.
        for (; i < calm; ++i) {
            const double pi = pos[i];
            const double qi = neg[i];
            const int pn = pi != 0;
            const int qn = qi != 0;
#pragma GCC unroll 4
            for (size_t j = 0; j < K; ++j) {
                if (!live[j])
                    continue;
                const double po = pos[i - w[j]];
                const double qo = neg[i - w[j]];
                a[j] += pi - po;
                b[j] += qi - qo;
                na[j] += pn - int(po != 0);
                nb[j] += qn - int(qo != 0);
                if (na[j] == 0)
                    a[j] = 0;
                if (nb[j] == 0)
                    b[j] = 0;
                const double total = a[j] + b[j];
                o[j][i - base] = total > 0 ? 100.0 * a[j] / total : 50.0;
            }
        }
        // Hands the locals back, so that rebuilds, growing steps and the next run continue from
        // here.
        sp = a;
        sq = b;
        np = na;
        nq = nb;
    }
    // The last block is never followed by another pass, so it is appended here; for an empty list
    // this adds nothing.
    flush();
}

} // namespace

// `periods` and `out` must each have `count` entries. One to four periods use a kernel of fixed
// size; a larger count goes through mfi() one by one, and a count of 0 does nothing.
void mfiTogether(const MoneyFlows& flows, const int* periods, size_t count, Series* out)
{
    switch (count) {
    case 1: mfiKernel<1>(flows, periods, out); return;
    case 2: mfiKernel<2>(flows, periods, out); return;
    case 3: mfiKernel<3>(flows, periods, out); return;
    case 4: mfiKernel<4>(flows, periods, out); return;
    default:
        for (size_t j = 0; j < count; ++j)
            out[j] = mfi(flows, periods[j]);
    }
}

// Places the close within the range of the last `period` bars, from 0 to 100, and smooths it
// twice, starting from 50. With both smoothings 3 and a first reading of 80, K = (50*2 + 80) / 3 =
// 60, D = (50*2 + 60) / 3 = 53.3 and J = 3K - 2D = 73.3.
Kdj kdj(const KLineList& candles, int period, int ma1, int ma2, bool finite)
{
    const size_t n = size_t(candles.size());
    Kdj r;
    r.k.assign(n, kNone);
    r.d.assign(n, kNone);
    r.j.assign(n, kNone);
    const int p = cappedPeriod(period);
    if (p < 1)
        return r;
    // At least 1, so the divisions below are defined; a value of 1 switches that smoothing off.
    const double a = std::max(cappedPeriod(ma1), 1);
    const double b = std::max(cappedPeriod(ma2), 1);
    double k = 50;
    double d = 50;
    // With every high and low present the window extremes come in linear time; an absent one keeps the rescan,
    // whose answer then depends on where in the window it lies.
    const bool present = finite || allFinite(candles) || std::all_of(candles.begin(), candles.end(),
        [](const KLineEntity& c) { return has(c.high) && has(c.low); });
    // The window extremes wait in the K and D slots, each read before its slot is written.
    Series& highs = r.k;
    Series& lows = r.d;
    if (present) {
        const KLineEntity* c = candles.constData();
        slidingExtreme<true, false>(n, size_t(p), [c](size_t i) { return c[i].high; }, highs.data());
        slidingExtreme<false, false>(n, size_t(p), [c](size_t i) { return c[i].low; }, lows.data());
    }
    for (size_t i = 0; i < n; ++i) {
        double hh, ll;
        if (present) {
            hh = highs[i];
            ll = lows[i];
        } else {
            const size_t start = i + 1 > size_t(p) ? i + 1 - size_t(p) : 0;
            hh = candles[qsizetype(start)].high;
            ll = candles[qsizetype(start)].low;
            // std::max and std::min keep their first argument when the comparison involves NaN. A
            // missing price later in the window is therefore passed over, while one at its first
            // bar makes the extreme NaN.
            for (size_t j = start + 1; j <= i; ++j) {
                hh = std::max(hh, candles[qsizetype(j)].high);
                ll = std::min(ll, candles[qsizetype(j)].low);
            }
        }
        const double range = hh - ll;
        // A flat range would divide by almost nothing, so it reads as the middle, 50. A NaN range
        // fails the second test and also gives 50.
        const double rsv = range != 0 && std::fabs(range) >= 1e-12 ? (candles[qsizetype(i)].close - ll) / range * 100 : 50;
        k = (k * (a - 1) + rsv) / a;
        d = (d * (b - 1) + k) / b;
        r.k[i] = k;
        r.d[i] = d;
        r.j[i] = 3 * k - 2 * d;
    }
    return r;
}

// Needs at least p candles; with fewer the series stays empty. The smoothing helper reports each
// average through the second callback, and slots it does not report keep kNone.
Series atrWilder(const KLineList& candles, int p)
{
    const size_t n = size_t(candles.size());
    Series out(n, kNone);
    p = cappedPeriod(p);
    if (p <= 0 || n < size_t(p))
        return out;
    const std::vector<double> tr = trueRange(candles);
    series::wilderSeeded(n, size_t(p), [&](size_t i) { return tr[i]; }, [&](size_t i, double atr) { out[i] = atr; });
    return out;
}

Series cci(const KLineList& candles, int p)
{
    Series out;
    cci(candles, p, out, 0);
    return out;
}

// Distance of the typical price from its mean, in units of 0.015 times the mean absolute
// deviation. Typical prices 1, 2, 6 with p = 3: the mean is 3, the deviations average 2, and the
// result is 3 / 0.03 = 100. The first value stands at bar p - 1.
void cci(const KLineList& candles, int p, Series& out, size_t from)
{
    const size_t n = size_t(candles.size());
    p = cappedPeriod(p);
    // If the earlier series does not reach up to `from`, there is nothing to continue and the
    // whole list is computed.
    if (out.size() < from)
        from = 0;
    if (from == 0)
        out.assign(n, kNone);
    else
        out.resize(n, kNone);
    if (p <= 0 || n < size_t(p)) {
        std::fill(out.begin(), out.end(), kNone);
        return;
    }
    const size_t w = size_t(p);
    // The window total runs on from a sum taken anew over each aligned block of w bars (bars kw ... kw + w - 1),
    // so a recomputation from any bar gives the same bits as the whole one.
    const size_t first = std::max(from, w - 1);
    // The last bar up to `first` that ends an aligned block. With w = 20 and from = 50 this is bar
    // 39 and `base` is 20, so the total is summed over bars 20 to 39 and rolled on to 50. As
    // `first` is at least w - 1, neither subtraction can wrap.
    const size_t rebuiltAt = (first + 1) / w * w - 1;
    const size_t base = rebuiltAt + 1 - w;
    std::vector<double> tp(n - base);
    for (size_t i = base; i < n; ++i)
        tp[i - base] = typicalPrice(candles[qsizetype(i)]);
    double total = 0;
    for (size_t i = rebuiltAt; i < n; ++i) {
        const size_t k = i - base;
        // Holds at the very first pass too, since rebuiltAt + 1 is a multiple of w, so the total
        // is summed before it is ever stepped.
        if ((i + 1) % w == 0) {
            total = 0;
            for (size_t j = k + 1 - w; j <= k; ++j)
                total += tp[j];
        } else {
            total += tp[k] - tp[k - w];
        }
        // Bars between the rebuild and `first` only roll the total forward; their slots already
        // hold results.
        if (i < first)
            continue;
        const double mean = total / p;
        // Two sums of the deviations, so the additions do not wait on each other.
        double dev0 = 0;
        double dev1 = 0;
        size_t j = k + 1 - w;
        for (; j + 1 <= k; j += 2) {
            dev0 += std::fabs(tp[j] - mean);
            dev1 += std::fabs(tp[j + 1] - mean);
        }
        // An odd period leaves one bar over from the pairs.
        if (j <= k)
            dev0 += std::fabs(tp[j] - mean);
        const double md = (dev0 + dev1) / p;
        // If the deviation is negligible beside the mean, the quotient would only magnify rounding
        // noise, so the bar reads 0.
        out[i] = cciNegligible(md, mean) ? 0.0 : (tp[k] - mean) / (0.015 * md);
    }
}

// Running total that adds the volume of a rising close and subtracts that of a falling one. Closes
// 10, 11, 11, 9 with volumes 5, 7 and 3 on the last three bars give 0, 5, 5, 2. A missing volume
// counts as 0. `from` must not exceed the number of candles.
void obv(const KLineList& candles, Series& out, size_t from)
{
    const size_t n = size_t(candles.size());
    out.resize(n, kNone);
    if (n == 0)
        return;
    // The previous slot is the only state needed to go on. If it is empty, the total starts over
    // with 0 at bar 0.
    if (from == 0 || !has(out[from - 1])) {
        from = 1;
        out[0] = 0;
    }
    const KLineEntity* c = candles.constData();
    double* o = out.data();
    double total = o[from - 1];
    for (size_t i = from; i < n; ++i) {
        const double change = c[i].close - c[i - 1].close;
        const double v = has(c[i].volume) ? c[i].volume : 0.0;
        // Up, down or unchanged (below 1e-12, or not a number) without a branch on the market's direction:
        // v times 1, -1 or 0 is v, -v or 0 exactly.
        const double sign = double(change >= 1e-12) - double(change <= -1e-12);
        total += sign * v;
        o[i] = total;
    }
}

} // namespace qix::indicators

namespace qix::indicators {

bool allFinite(const KLineList& candles, qsizetype from)
{
    // A candle's four prices summed and times zero give zero when all are finite, NaN otherwise (a sum that
    // overflows also answers false; the callers then look candle by candle and find nothing to drop).
    const KLineEntity* c = candles.constData();
    const qsizetype n = candles.size();
    // A negative start is read as the beginning of the list. Volume takes no part in this test.
    qsizetype i = std::max<qsizetype>(from, 0);
    auto term = [](const KLineEntity& k) { return ((k.open + k.high) + (k.low + k.close)) * 0.0; };
    for (; i + 16 <= n; i += 16) {
        double a[4] = {0, 0, 0, 0};
        for (qsizetype j = 0; j < 16; j += 4) {
            a[0] += term(c[i + j]);
            a[1] += term(c[i + j + 1]);
            a[2] += term(c[i + j + 2]);
            a[3] += term(c[i + j + 3]);
        }
        if (!((a[0] + a[1]) + (a[2] + a[3]) == 0))
            return false;
    }
    // The remaining bars, fewer than 16, are tested candle by candle.
    for (; i < n; ++i) {
        if (!finiteCandle(c[i]))
            return false;
    }
    return true;
}

// Drops the candles that lack one of the prices named in `fields` and remembers where the others
// stood. If bar 1 of 4 has no close and closes are asked for, `index` is 0, 2, 3. An empty
// optional means that the original list can be used as it is, so the usual case copies nothing.
std::optional<FiniteCandles> finiteCandles(const KLineList& candles, unsigned fields)
{
    auto finite = [fields](const KLineEntity& c) {
        return (!(fields & openPrice) || has(c.open)) && (!(fields & highPrice) || has(c.high))
            && (!(fields & lowPrice) || has(c.low)) && (!(fields & closePrice) || has(c.close));
    };
    if (allFinite(candles))
        return std::nullopt;
    FiniteCandles f;
    for (qsizetype i = 0; i < candles.size(); ++i) {
        if (finite(candles[i])) {
            f.candles.push_back(candles[i]);
            f.index.push_back(i);
        }
    }
    // Some price was missing, but none of those asked for, so the copy equals the input and is
    // thrown away.
    if (f.candles.size() == candles.size())
        return std::nullopt;
    return f;
}

// Puts results computed on the thinned list back onto their bars: with `index` 0, 2, 3 the value
// s[1] goes to slot 2 and slot 1 stays empty. `count` must be the length of the original list. A
// shorter `s`, such as the empty series a moving average gives for a period of 0, leaves the
// remaining slots empty.
Series spread(const Series& s, const FiniteCandles& f, qsizetype count)
{
    Series out(size_t(count), kNone);
    for (size_t i = 0; i < f.index.size() && i < s.size(); ++i)
        out[size_t(f.index[i])] = s[i];
    return out;
}

// A flag has no empty value, so the caller chooses with `fill` what dropped bars show.
std::vector<bool> spread(const std::vector<bool>& s, const FiniteCandles& f, qsizetype count, bool fill)
{
    std::vector<bool> out(size_t(count), fill);
    for (size_t i = 0; i < f.index.size() && i < s.size(); ++i)
        out[size_t(f.index[i])] = s[i];
    return out;
}

} // namespace qix::indicators
