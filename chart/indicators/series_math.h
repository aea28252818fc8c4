#pragma once

// The series math that the chart indicators, the strategy indicators and market intelligence all compute: one
// definition of each step and each series, with the choices where the callers differ (how an average starts, how
// a gap is met, which loss counts as none) taken as parameters or as separately named functions.
// Header-only and plain C++ (no Qt): the services include it through the chart's headers without linking the chart
// library, and hot loops inline the steps.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace qix::series {

// ---- steps ----

// The weight of the newest value in an EMA of `period` values (a period under 1 counts as 1).
inline double emaAlpha(std::int64_t period) { return 2.0 / double((period < 1 ? 1 : period) + 1); }
// One EMA step from e with the value v and the weight a of the newest value.
inline double emaStep(double e, double v, double a) { return v * a + e * (1 - a); }
// One step of Wilder's smoothing over p values: the average keeps (p - 1) / p of itself; `keep` is p - 1, for a
// loop that holds it.
inline double wilderStep(double prev, double v, double keep, double p) { return (prev * keep + v) / p; }
inline double wilderStep(double prev, double v, double p) { return wilderStep(prev, v, p - 1, p); }

// The true range of a bar of the given range after the close before it: the largest of its range and its
// distances from that close.
inline double trueRangeOf(double range, double high, double low, double prevClose)
{
    return std::max({range, std::fabs(high - prevClose), std::fabs(low - prevClose)});
}
// The range taken as high - low.
inline double trueRange(double high, double low, double prevClose)
{
    return trueRangeOf(high - low, high, low, prevClose);
}
// The range taken as |high - low|, for lists whose high may lie under their low.
inline double trueRangeOfAbsRange(double high, double low, double prevClose)
{
    return trueRangeOf(std::fabs(high - low), high, low, prevClose);
}

// RSI from the gains g and losses l of a window (their averages or their sums alike): 100 g / (g + l), which is
// 100 - 100 / (1 + g / l) with one division; 100 when l is at most `noLoss`.
inline double rsiOfGainLoss(double g, double l, double noLoss = 0) { return l <= noLoss ? 100.0 : 100.0 * g / (g + l); }

// ---- series ----

// The mean of x[0, n), summed in order; n > 0.
inline double mean(const double* x, std::size_t n)
{
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += x[i];
    return sum / double(n);
}

// How an EMA meets a value that is no finite number.
enum class Gaps {
    // Every value enters the average: one that is no number carries into all later ones.
    carry,
    // A gap gives no value (NaN) and leaves the average as it was; an average that is no finite number starts over
    // from the next finite value.
    skip,
};

// An EMA seeded with its first value: out[i] for i in [from, n), with a the weight of the newest value and prev the
// average after bar from - 1 (read only when from > 0, or with Gaps::skip, where NaN means "not started").
// Answers the average after the last bar.
inline double emaFromFirst(const double* x, std::size_t from, std::size_t n, double a, double prev, double* out,
                           Gaps gaps)
{
    for (std::size_t i = from; i < n; ++i) {
        if (gaps == Gaps::skip) {
            if (!std::isfinite(x[i])) {
                out[i] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            prev = std::isfinite(prev) ? emaStep(prev, x[i], a) : x[i];
        } else {
            prev = i == 0 ? x[i] : emaStep(prev, x[i], a);
        }
        out[i] = prev;
    }
    return prev;
}

// Wilder's average of the n values value(0), value(1), …, seeded with the mean of the first p: put(i, average)
// receives each average from bar p - 1 on; nothing when n < p or p is 0.
template<typename Value, typename Put>
inline void wilderSeeded(std::size_t n, std::size_t p, Value value, Put put)
{
    if (p == 0 || n < p)
        return;
    double sum = 0;
    for (std::size_t i = 0; i < p; ++i)
        sum += value(i);
    double a = sum / double(p);
    put(p - 1, a);
    const double q = double(p), keep = double(p - 1);
    for (std::size_t i = p; i < n; ++i) {
        a = wilderStep(a, value(i), keep, q);
        put(i, a);
    }
}

} // namespace qix::series
