// Every indicator series against a plain textbook computation written here, window by window, on fixed candles.
#include <functional>

#include <gtest/gtest.h>

#include "indicator_test_support.h"
#include "indicators/band_renderers.h"
#include "indicators/indicator_math.h"
#include "indicators/kdj_renderer.h"
#include "indicators/line_overlays.h"
#include "indicators/macd_renderer.h"
#include "indicators/moving_average_renderer.h"
#include "indicators/oscillator_renderers.h"
#include "indicators/volume_renderers.h"

namespace qix {
namespace {

using test::Opt;
using Ref = std::vector<Opt>;

std::vector<double> closes(const KLineList& c)
{
    std::vector<double> out;
    for (const auto& k : c)
        out.push_back(k.close);
    return out;
}

// Typical price, shared by the VWAP, CCI and MFI references. The open plays no part in it.
double tp(const KLineEntity& c)
{
    return (c.high + c.low + c.close) / 3;
}

double trueRangeAt(const KLineList& c, int i)
{
    const double hl = c[i].high - c[i].low;
    if (i == 0)
        return hl;
    return std::max({hl, std::fabs(c[i].high - c[i - 1].close), std::fabs(c[i].low - c[i - 1].close)});
}

// Gives a value from the first slot on: until p values exist, the mean is taken over those
// present, so with p = 5 slot 1 divides by 2. Each window is summed afresh, so no rounding error
// carries from one slot to the next.
Ref refSmaPartial(const std::vector<double>& x, int p)
{
    Ref out(x.size());
    for (int i = 0; i < int(x.size()); ++i) {
        const int s = std::max(0, i - p + 1);
        double sum = 0;
        for (int j = s; j <= i; ++j)
            sum += x[j];
        out[i] = sum / (i - s + 1);
    }
    return out;
}

// The first value is its own average, so no slot is empty. With p = 4 the factor is 0.4, and the
// fixed closes 10.5 and 11.5 give 11.5 * 0.4 + 10.5 * 0.6 = 10.9 at slot 1.
Ref refEmaFromFirst(const std::vector<double>& x, int p)
{
    Ref out(x.size());
    const double k = 2.0 / (p + 1);
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = i == 0 ? x[0] : x[i] * k + *out[i - 1] * (1 - k);
    return out;
}

// The oldest value in the window weighs 1 and the newest weighs the window's length, also while
// the window is still short. For closes 10.5, 11.5, 12 and p = 4, slot 2 is (10.5 + 23 + 36) / 6,
// about 11.58.
Ref refWma(const std::vector<double>& x, int p)
{
    Ref out(x.size());
    for (int i = 0; i < int(x.size()); ++i) {
        const int s = std::max(0, i - p + 1);
        double num = 0, den = 0;
        for (int j = s; j <= i; ++j) {
            num += (j - s + 1) * x[j];
            den += j - s + 1;
        }
        out[i] = num / den;
    }
    return out;
}

// EMA seeded with the mean of the first p present values.
Ref refEmaSeeded(const Ref& x, int p)
{
    Ref out(x.size());
    const double k = 2.0 / (p + 1);
    // Collects present values only until the seed exists. The seed therefore falls on the p-th
    // present value, not on slot p - 1, which matters when the input itself starts with empty
    // slots, as the MACD difference does.
    std::vector<double> seen;
    std::optional<double> prev;
    for (size_t i = 0; i < x.size(); ++i) {
        // An empty input leaves its slot empty and the running average untouched; the next present
        // value continues from the old average.
        if (!x[i])
            continue;
        if (prev) {
            prev = *x[i] * k + *prev * (1 - k);
            out[i] = prev;
            continue;
        }
        seen.push_back(*x[i]);
        // The seed is written at the slot that completes it. For the on-balance volumes 0, 200,
        // 350 and p = 3, slots 0 and 1 stay empty and slot 2 holds 550 / 3.
        if (int(seen.size()) == p) {
            double s = 0;
            for (double v : seen)
                s += v;
            prev = s / p;
            out[i] = prev;
        }
    }
    return out;
}

// Three parallel series with one slot per candle, used for both the Bollinger and the Donchian
// reference.
struct RefBands
{
    Ref up, mid, low;
};

// The deviation divides by n, not n - 1, so a window of one candle gives zero width instead of a
// division by zero. Closes 10.5 and 11.5 have mean 11 and deviation 0.5; with m = 2 the bands at
// bar 1 are 12 and 10.
RefBands refBoll(const KLineList& c, int p, double m)
{
    RefBands b{Ref(c.size()), Ref(c.size()), Ref(c.size())};
    for (int i = 0; i < int(c.size()); ++i) {
        const int s = std::max(0, i - p + 1);
        const int n = i - s + 1;
        double mean = 0;
        for (int j = s; j <= i; ++j)
            mean += c[j].close;
        mean /= n;
        double var = 0;
        for (int j = s; j <= i; ++j)
            var += (c[j].close - mean) * (c[j].close - mean);
        const double sd = std::sqrt(var / n);
        b.mid[i] = mean;
        b.up[i] = mean + m * sd;
        b.low[i] = mean - m * sd;
    }
    return b;
}

// The window includes the bar itself and is cut short at the start of the list. For p = 4, fixed
// bar 4 looks at bars 1 to 4: highest high 12.5, lowest low 10, middle 11.25.
RefBands refDonchian(const KLineList& c, int p)
{
    RefBands b{Ref(c.size()), Ref(c.size()), Ref(c.size())};
    for (int i = 0; i < int(c.size()); ++i) {
        double hi = c[i].high, lo = c[i].low;
        for (int j = std::max(0, i - p + 1); j <= i; ++j) {
            hi = std::max(hi, c[j].high);
            lo = std::min(lo, c[j].low);
        }
        b.up[i] = hi;
        b.low[i] = lo;
        b.mid[i] = (hi + lo) / 2;
    }
    return b;
}

// The average is taken over the last p candles rather than from the start of the list, so old
// volume drops out again.
Ref refVwap(const KLineList& c, int p)
{
    Ref out(c.size());
    for (int i = 0; i < int(c.size()); ++i) {
        double pv = 0, v = 0;
        for (int j = std::max(0, i - p + 1); j <= i; ++j) {
            pv += tp(c[j]) * c[j].volume;
            v += c[j].volume;
        }
        // A window without volume has no average price. Its slot stays empty, which keeps 0 / 0
        // out of the result.
        if (v > 0)
            out[i] = pv / v;
    }
    return out;
}

// The first value is the mean of p true ranges at slot p - 1; after that the old value weighs p -
// 1 parts and the new range one. For p = 3 the fixed ranges 2, 2, 1.5 add up to 5.5, and bar 3
// with range 1.5 gives (2 * 5.5 / 3 + 1.5) / 3, about 1.72.
Ref refAtrWilder(const KLineList& c, int p)
{
    Ref out(c.size());
    // With fewer than p candles there is no seed; returning here also keeps the seed loop and slot
    // p - 1 inside the list.
    if (int(c.size()) < p)
        return out;
    double s = 0;
    for (int i = 0; i < p; ++i)
        s += trueRangeAt(c, i);
    out[p - 1] = s / p;
    for (int i = p; i < int(c.size()); ++i)
        out[i] = (*out[i - 1] * (p - 1) + trueRangeAt(c, i)) / p;
    return out;
}

// Works on full windows only, so the first p - 1 slots stay empty. Typical prices 10 and 12 with p
// = 2 have mean 11 and mean deviation 1, which gives 1 / 0.015, about 66.7.
Ref refCci(const KLineList& c, int p)
{
    Ref out(c.size());
    for (int i = p - 1; i < int(c.size()); ++i) {
        double mean = 0;
        for (int j = i - p + 1; j <= i; ++j)
            mean += tp(c[j]);
        mean /= p;
        double md = 0;
        for (int j = i - p + 1; j <= i; ++j)
            md += std::fabs(tp(c[j]) - mean);
        md /= p;
        // In a flat window both the distance from the mean and the mean deviation vanish. The
        // threshold, rather than a test for exact zero, also catches rounding residue, and the
        // result is then 0.
        out[i] = md < 1e-12 ? 0.0 : (tp(c[i]) - mean) / (0.015 * md);
    }
    return out;
}

// Averages rises and falls of the close separately: plain means over the first changes as a seed,
// then smoothing with weight p - 1 for the old average. Two candles are the least that give a
// change.
Ref refRsi(const KLineList& c, int p)
{
    const int n = int(c.size());
    Ref out(n);
    if (n < 2)
        return out;
    // A series shorter than p + 1 candles is seeded from the changes it has. The 12 fixed candles
    // with p = 24 give m = 11, so only the last slot gets a value.
    const int m = std::min(p, n - 1);
    double g = 0, l = 0;
    for (int j = 1; j <= m; ++j) {
        // An unchanged close goes to the falls but adds 0, so it affects neither sum.
        const double d = c[j].close - c[j - 1].close;
        (d > 0 ? g : l) += std::fabs(d);
    }
    g /= m;
    l /= m;
    // Without falls the ratio has no divisor, so the result is set to 100. This holds for a flat
    // market too, where the rises are also 0.
    auto rsi = [](double g, double l) { return l == 0 ? 100.0 : 100 - 100 / (1 + g / l); };
    out[m] = rsi(g, l);
    // Dividing by p instead of m is right here: the loop has a pass only if m equals p, because a
    // shortened seed already ends at the last candle.
    for (int i = m + 1; i < n; ++i) {
        const double d = c[i].close - c[i - 1].close;
        g = (g * (p - 1) + std::max(d, 0.0)) / p;
        l = (l * (p - 1) + std::max(-d, 0.0)) / p;
        out[i] = rsi(g, l);
    }
    return out;
}

// The first slot is p, not p - 1: each candle in the window is compared with the one before it, so
// the window of slot p starts at candle 1 and reads candle 0.
Ref refMfi(const KLineList& c, int p)
{
    Ref out(c.size());
    for (int i = p; i < int(c.size()); ++i) {
        double pos = 0, neg = 0;
        for (int j = i - p + 1; j <= i; ++j) {
            // The whole typical price times volume goes to one side, chosen by the direction of
            // the typical price. An equal price leaves the flow out of both sums.
            const double f = tp(c[j]) * c[j].volume;
            if (tp(c[j]) > tp(c[j - 1]))
                pos += f;
            else if (tp(c[j]) < tp(c[j - 1]))
                neg += f;
        }
        // No flow in either direction, as in a flat market, gives the neutral 50 instead of 0 / 0.
        out[i] = pos + neg == 0 ? 50.0 : 100 * pos / (pos + neg);
    }
    return out;
}

struct RefKdj
{
    Ref k, d, j;
};

// Places the close within the high-low range of the last n candles, then smooths twice: a governs
// K, b governs D. Bar 0 of the fixed candles has K 58.33 and D 52.78, so J is 175 - 105.56 =
// 69.44.
RefKdj refKdj(const KLineList& c, int n, int a, int b)
{
    RefKdj r{Ref(c.size()), Ref(c.size()), Ref(c.size())};
    // Both averages start at 50 before the first candle, so bar 0 already has values and is drawn
    // towards the middle.
    double k = 50, d = 50;
    for (int i = 0; i < int(c.size()); ++i) {
        double hh = c[i].high, ll = c[i].low;
        for (int j = std::max(0, i - n + 1); j <= i; ++j) {
            hh = std::max(hh, c[j].high);
            ll = std::min(ll, c[j].low);
        }
        // When the range is practically zero the close has no position in it; 50 takes its place,
        // so a flat market keeps K, D and J at 50.
        const double rsv = hh - ll < 1e-12 ? 50 : (c[i].close - ll) / (hh - ll) * 100;
        k = (k * (a - 1) + rsv) / a;
        // D takes in the K of this same bar, so K has to be updated first; the other order would
        // make D lag by one bar.
        d = (d * (b - 1) + k) / b;
        r.k[i] = k;
        r.d[i] = d;
        r.j[i] = 3 * k - 2 * d;
    }
    return r;
}

// A running total that starts at 0. The volume of bar 0 is not counted, as there is no earlier
// close to give it a direction, and an unchanged close repeats the last total.
Ref refObv(const KLineList& c)
{
    Ref out(c.size());
    double t = 0;
    for (int i = 0; i < int(c.size()); ++i) {
        if (i > 0 && c[i].close > c[i - 1].close)
            t += c[i].volume;
        else if (i > 0 && c[i].close < c[i - 1].close)
            t -= c[i].volume;
        out[i] = t;
    }
    return out;
}

// Unlike refSmaPartial, this leaves the first p - 1 slots empty. It reads every slot of the window
// without a check, so the input must have no gaps; refObv fills each slot and meets that.
Ref refSmaFull(const Ref& x, int p)
{
    Ref out(x.size());
    for (int i = p - 1; i < int(x.size()); ++i) {
        double s = 0;
        for (int j = i - p + 1; j <= i; ++j)
            s += *x[j];
        out[i] = s / p;
    }
    return out;
}

// The histogram is the plain difference between dif and its signal average, with no factor of two.
// The closes are put into optionals so that the same seeded average serves for all three
// smoothings.
Ref refMacdHist(const KLineList& c, int s, int l, int sig, Ref* difOut = nullptr)
{
    Ref x;
    for (const auto& k : c)
        x.push_back(k.close);
    // Each average starts at its own seed, so dif exists from slot l - 1 on, where the slower one
    // begins.
    const Ref fast = refEmaSeeded(x, s), slow = refEmaSeeded(x, l);
    Ref dif(c.size());
    for (qsizetype i = 0; i < c.size(); ++i)
        if (fast[i] && slow[i])
            dif[i] = *fast[i] - *slow[i];
    // The signal average counts only present dif values, so its seed comes sig - 1 slots after the
    // first of them. The histogram thus starts at slot l + sig - 2: 6 for 3,6,2 and 33 for
    // 12,26,9.
    const Ref dea = refEmaSeeded(dif, sig);
    Ref hist(c.size());
    for (qsizetype i = 0; i < c.size(); ++i)
        if (dif[i] && dea[i])
            hist[i] = *dif[i] - *dea[i];
    if (difOut)
        *difOut = dif;
    return hist;
}

// One row pairs the renderer's series with the reference for the same candles; the name goes into
// failure messages.
struct Case
{
    const char* name;
    // The lambdas put here return the series by value, so the result outlives the renderer that
    // each call creates locally.
    std::function<std::vector<double>(const KLineList&)> actual;
    std::function<Ref(const KLineList&)> expected;
};

TEST(IndicatorValues, MatchTextbookComputations)
{
    using namespace indicators;
    // Where a row leaves a renderer setting alone, the reference is given the expected default:
    // RSI 6 and 24, KDJ 9, 3, 3, MACD 12, 26, 9 and a Bollinger factor of 2. These rows therefore
    // check the defaults as well, and changing a default means changing its row.
    const Case cases[] = {
        {"MA 5", [](const KLineList& c) { MARenderer r; r.periods = {5}; r.updateData(c); return r.series(0); },
            [](const KLineList& c) { return refSmaPartial(closes(c), 5); }},
        {"MA 3 of highs", [](const KLineList& c) {
             MARenderer r; r.periods = {3}; r.sources = {PriceSource::high}; r.updateData(c); return r.series(0); },
            [](const KLineList& c) {
                std::vector<double> h;
                for (auto& k : c) h.push_back(k.high);
                return refSmaPartial(h, 3); }},
        {"EMA 4", [](const KLineList& c) { EMARenderer r; r.periods = {4}; r.updateData(c); return r.series(0); },
            [](const KLineList& c) { return refEmaFromFirst(closes(c), 4); }},
        {"WMA 4", [](const KLineList& c) { WMARenderer r; r.periods = {4}; r.updateData(c); return r.series(0); },
            [](const KLineList& c) { return refWma(closes(c), 4); }},
        {"BOLL upper 5x2", [](const KLineList& c) { BollRenderer r; r.period = 5; r.updateData(c); return r.bands().upper; },
            [](const KLineList& c) { return refBoll(c, 5, 2).up; }},
        {"BOLL lower 5x2", [](const KLineList& c) { BollRenderer r; r.period = 5; r.updateData(c); return r.bands().lower; },
            [](const KLineList& c) { return refBoll(c, 5, 2).low; }},
        {"Donchian upper 4", [](const KLineList& c) { DonChianRenderer r; r.period = 4; r.updateData(c); return r.bands().upper; },
            [](const KLineList& c) { return refDonchian(c, 4).up; }},
        {"Donchian middle 4", [](const KLineList& c) { DonChianRenderer r; r.period = 4; r.updateData(c); return r.bands().middle; },
            [](const KLineList& c) { return refDonchian(c, 4).mid; }},
        {"VWAP 3", [](const KLineList& c) { VWAPRenderer r; r.period = 3; r.updateData(c); return r.values(); },
            [](const KLineList& c) { return refVwap(c, 3); }},
        {"ATR 3", [](const KLineList& c) { ATRRenderer r; r.period = 3; r.updateData(c); return r.values(); },
            [](const KLineList& c) { return refAtrWilder(c, 3); }},
        {"CCI 4", [](const KLineList& c) { CCIRenderer r; r.period = 4; r.updateData(c); return r.values(); },
            [](const KLineList& c) { return refCci(c, 4); }},
        {"RSI 6", [](const KLineList& c) { RSIRenderer r; r.updateData(c); return r.series(0); },
            [](const KLineList& c) { return refRsi(c, 6); }},
        {"RSI 24 (short series)", [](const KLineList& c) { RSIRenderer r; r.updateData(c); return r.series(2); },
            [](const KLineList& c) { return refRsi(c, 24); }},
        {"MFI 3", [](const KLineList& c) { MFIRenderer r; r.periods = {3}; r.updateData(c); return r.series(0); },
            [](const KLineList& c) { return refMfi(c, 3); }},
        {"KDJ K", [](const KLineList& c) { KDJRenderer r; r.updateData(c); return r.series().k; },
            [](const KLineList& c) { return refKdj(c, 9, 3, 3).k; }},
        {"KDJ J 5,2,4", [](const KLineList& c) { KDJRenderer r; r.period = 5; r.ma1 = 2; r.ma2 = 4; r.updateData(c); return r.series().j; },
            [](const KLineList& c) { return refKdj(c, 5, 2, 4).j; }},
        {"OBV", [](const KLineList& c) { OBVRenderer r; r.updateData(c); return r.obvValues(); },
            [](const KLineList& c) { return refObv(c); }},
        {"OBV MA 3", [](const KLineList& c) { OBVRenderer r; r.maPeriod = 3; r.updateData(c); return r.maValues(); },
            [](const KLineList& c) { return refSmaFull(refObv(c), 3); }},
        {"OBV EMA 3", [](const KLineList& c) { OBVRenderer r; r.emaPeriod = 3; r.updateData(c); return r.emaValues(); },
            [](const KLineList& c) { return refEmaSeeded(refObv(c), 3); }},
        {"MACD 3,6,2 histogram", [](const KLineList& c) {
             MACDRenderer r(Qt::green, Qt::red); r.shortPeriod = 3; r.longPeriod = 6; r.signalPeriod = 2;
             r.updateData(c); return r.state().hist; },
            [](const KLineList& c) { return refMacdHist(c, 3, 6, 2); }},
        {"MACD defaults histogram", [](const KLineList& c) {
             MACDRenderer r(Qt::green, Qt::red); r.updateData(c); return r.state().hist; },
            [](const KLineList& c) { return refMacdHist(c, 12, 26, 9); }},
    };
    // The sets reach different branches. The 12 fixed candles are too few for the default MACD,
    // whose slots must all be missing there; the flat ones lead to the zero divisors; the 400 walk
    // candles let errors in running sums or recursions build up.
    const std::pair<const char*, KLineList> sets[] = {
        {"fixed", test::fixedCandles()},
        {"flat", test::flatCandles(40)},
        {"walk", test::walkCandles(400)},
    };
    for (const auto& [setName, candles] : sets) {
        for (const Case& c : cases) {
            // Failures are reported from inside expectSeries, so the trace is what tells which set
            // was running. A failed assertion there ends only that call, and the remaining cases
            // still run.
            SCOPED_TRACE(std::string(setName) + " / " + c.name);
            test::expectSeries(c.actual(candles), c.expected(candles), c.name, 1e-9);
        }
    }
}

// Calls the window functions directly, as the candle sets of the test above contain no gaps.
TEST(IndicatorValues, SlidingWindowsSkipMissingValues)
{
    using namespace indicators;
    std::vector<double> x;
    for (int i = 0; i < 60; ++i)
        x.push_back(10 + std::sin(i * 0.7) * 3);
    // Two neighbouring gaps and a single one. With p = 3 the window of slot 6 is left with x[4]
    // alone, while with p = 1 the windows at the gaps have nothing in them.
    x[5] = kNone;
    x[6] = kNone;
    x[31] = kNone;
    // Plain window means and weighted means that leave missing values (and their weights) out.
    auto expected = [&](int p, bool weighted) {
        Ref out(x.size());
        for (int i = 0; i < int(x.size()); ++i) {
            const int s = std::max(0, i - p + 1);
            double num = 0, den = 0;
            for (int j = s; j <= i; ++j) {
                if (!std::isfinite(x[j]))
                    continue;
                // The weight follows the place in the window, not the rank among present values.
                // With p = 3, slot 8 covers slots 6 to 8: x[7] weighs 2, x[8] weighs 3, and the
                // sum is divided by 5.
                const double w = weighted ? j - s + 1 : 1;
                num += w * x[j];
                den += w;
            }
            // A window made up of gaps has no weight and must yield a missing value, not 0.
            if (den > 0)
                out[i] = num / den;
        }
        return out;
    };
    for (int p : {1, 3, 8}) {
        Series wma, sma;
        wmaPartial(x, p, wma);
        smaPartial(x, p, sma);
        // The tolerance is a thousand times tighter than in the candle comparison, so a small
        // remainder left behind by a value that has dropped out of the window shows up.
        test::expectSeries(wma, expected(p, true), "wma", 1e-12);
        test::expectSeries(sma, expected(p, false), "sma", 1e-12);
    }
}

// The expected numbers are worked out from the fixed candles and do not pass through the reference
// functions, so an error shared by a renderer and its reference can still be noticed. Changing a
// fixed candle means working these numbers out again.
TEST(IndicatorValues, HandWorkedBars)
{
    using namespace indicators;
    const KLineList c = test::fixedCandles();
    // An expected value of {} demands that the slot is missing, which is different from a value of
    // 0.
    struct Spot
    {
        const char* what;
        std::function<Opt()> actual;
        Opt expected;
    };
    const Spot spots[] = {
        // Mean of the first two closes while the window is still short.
        {"MA5 bar 1", [&] { MARenderer r; r.periods = {5}; r.updateData(c); return valueOf(r.series(0), 1); }, 11.0},
        {"EMA seed is bar 0", [&] { EMARenderer r; r.updateData(c); return valueOf(r.series(0), 0); }, 10.5},
        // (1*10.5 + 2*11.5) / 3
        {"WMA bar 1", [&] { WMARenderer r; r.updateData(c); return valueOf(r.series(0), 1); }, 33.5 / 3},
        // Bollinger of one candle: the close, no width.
        {"BOLL up bar 0", [&] { BollRenderer r; r.updateData(c); return valueOf(r.bands().upper, 0); }, 10.5},
        // Gap bar 5: TR = |14 - 10.2| = 3.8.
        {"ATR1 gap bar", [&] { ATRRenderer r; r.period = 1; r.updateData(c); return valueOf(r.values(), 5); }, 3.8},
        {"ATR1 bar 0", [&] { ATRRenderer r; r.period = 1; r.updateData(c); return valueOf(r.values(), 0); }, 2.0},
        // First ATR(3) value: (2 + 2 + 1.5) / 3.
        {"ATR3 first", [&] { ATRRenderer r; r.period = 3; r.updateData(c); return valueOf(r.values(), 2); }, 5.5 / 3},
        {"ATR3 none before", [&] { ATRRenderer r; r.period = 3; r.updateData(c); return valueOf(r.values(), 1); }, {}},
        // KDJ bar 0: RSV = (10.5 - 9) / 2 * 100 = 75; K = (100 + 75) / 3.
        {"KDJ K bar 0", [&] { KDJRenderer r; r.updateData(c); return valueOf(r.series().k, 0); }, 175.0 / 3},
        {"KDJ D bar 0", [&] { KDJRenderer r; r.updateData(c); return valueOf(r.series().d, 0); }, (100 + 175.0 / 3) / 3},
        // Bar 2: +150 after +200; bar 6 unchanged close keeps the total.
        {"KDJ refuses period 0", [&] { KDJRenderer r; r.period = 0; r.updateData(c); return valueOf(r.series().k, 5); }, {}},
        {"KDJ ma1 0 smooths as 1", [&] { KDJRenderer r; r.ma1 = 0; r.updateData(c); return valueOf(r.series().k, 0); }, 75.0},
        {"Period beyond the cap is the cap", [&] { MARenderer r; r.periods = {1'000'000'000}; r.updateData(c); return valueOf(r.series(0), 11); },
            [&] { double s = 0; for (const auto& k : c) s += k.close; return Opt(s / 12); }()},
        {"OBV bar 2", [&] { OBVRenderer r; r.updateData(c); return valueOf(r.obvValues(), 2); }, 350.0},
        // 0 +200 +150 -300 -250 +100, then the unchanged close of bar 6.
        {"OBV bar 6", [&] { OBVRenderer r; r.updateData(c); return valueOf(r.obvValues(), 6); }, -100.0},
        {"VWAP zero-volume bar alone", [&] { VWAPRenderer r; r.period = 1; r.updateData(c); return valueOf(r.values(), 6); }, {}},
        {"MFI needs p + 1 candles", [&] { MFIRenderer r; r.updateData(c); return valueOf(r.series(0), 6); }, {}},
        {"SAR bar 0 is the initial SAR", [&] { SARRenderer r; r.updateData(c); return valueOf(r.values(), 0); }, 9.0},
        {"SAR bar 1", [&] { SARRenderer r; r.updateData(c); return valueOf(r.values(), 1); }, 9.0},
        // Up-trend: 9 + 0.02 * (12 - 9) = 9.06, under the lows 9 and 10.
        {"SAR bar 2", [&] { SARRenderer r; r.updateData(c); return valueOf(r.values(), 2); }, 9.0},
    };
    // Presence is compared first, so that both optionals hold a value when they are read. A
    // mismatch in presence ends the test, while a wrong number lets the next spots run.
    for (const Spot& s : spots) {
        const Opt a = s.actual();
        ASSERT_EQ(a.has_value(), s.expected.has_value()) << s.what;
        if (a) {
            EXPECT_NEAR(*a, *s.expected, 1e-9) << s.what;
        }
    }
}

// MFI and OBV read only some prices: a candle missing another keeps its place, and a missing one stops only its own
// change and the next.
TEST(IndicatorValues, VolumeIndicatorsKeepBarsWithBrokenPrices)
{
    using namespace indicators;
    // High and low lie 1 above and below the close, so the typical price equals the close and both
    // indicators see the same directions. The missing close of bar 3 removes two changes, from bar
    // 2 to 3 and from 3 to 4.
    const double closes[] = {10, 11, 12, qQNaN(), 13, 13, 12};
    KLineList c;
    for (int i = 0; i < 7; ++i)
        c.push_back({closes[i], closes[i] + 1, closes[i] - 1, closes[i], 100, i * 60'000});
    c[2].open = qQNaN();
    // The loop above derived all prices of this bar from the missing close, so high, low and open
    // need real numbers again.
    c[3].high = c[3].low = c[3].open = 12; // only the close is missing
    MFIRenderer mfi;
    mfi.periods = {2};
    mfi.updateData(c);
    OBVRenderer obv;
    obv.updateData(c);
    // With period 2 each value covers two changes. Bar 3 still has the rise into bar 2, hence 100;
    // bar 4 has two unusable changes and bar 5 an unusable and an unchanged one, hence 50; bar 6
    // has only a fall, hence 0.
    const Opt wantMfi[] = {{}, {}, 100.0, 100.0, 50.0, 50.0, 0.0};
    // The total stays at 200 over bars 3 and 4, whose changes are unusable, and over the unchanged
    // bar 5; the fall at bar 6 takes off 100.
    const Opt wantObv[] = {0.0, 100.0, 200.0, 200.0, 200.0, 200.0, 100.0};
    for (int i = 0; i < 7; ++i) {
        const Opt m = valueOf(mfi.series(0), i);
        ASSERT_EQ(m.has_value(), wantMfi[i].has_value()) << "MFI bar " << i;
        if (m) {
            EXPECT_NEAR(*m, *wantMfi[i], 1e-9) << "MFI bar " << i;
        }
        const Opt o = valueOf(obv.obvValues(), i);
        // On-balance volume must have a value at every bar, including the one without a close.
        ASSERT_TRUE(o.has_value()) << "OBV bar " << i;
        EXPECT_NEAR(*o, *wantObv[i], 1e-9) << "OBV bar " << i;
    }
}

// A price the indicator does not read leaves its candle in the series: the values are those of the sound candles.
TEST(IndicatorValues, PriceIndicatorsIgnoreABrokenPriceTheyDoNotRead)
{
    using namespace indicators;
    KLineList sound;
    for (int i = 0; i < 30; ++i) {
        // A fixed pattern between 97 and 110 that both rises and falls: bars 0, 1 and 2 close at
        // 100, 106 and 101. The high then lies 2 to 4 above the close and the low 2 or 3 below it,
        // so each candle is well formed.
        const double close = 100 + (i * 7 % 11) - (i % 4);
        sound.push_back({close - 0.5, close + 2 + i % 3, close - 2 - i % 2, close, 10.0 + i, i * 60'000});
    }
    using Read = std::function<Series(const KLineList&)>;
    struct Case
    {
        const char* what;
        int broken;   // candle index
        // A pointer to member lets a row name the price to be made missing, so one loop serves for
        // all four prices.
        double KLineEntity::*price;
        Read read;
    };
    // Each reader makes a new renderer and runs on both lists with the same settings, so a
    // difference can only come from the missing price. Whether the formula itself is right is not
    // tested here.
    const Read boll = [](const KLineList& c) { BollRenderer r; r.updateData(c); return r.bands().middle; };
    const Read bollUpper = [](const KLineList& c) { BollRenderer r; r.updateData(c); return r.bands().upper; };
    const Read donchian = [](const KLineList& c) { DonChianRenderer r; r.updateData(c); return r.bands().upper; };
    const Read vwap = [](const KLineList& c) { VWAPRenderer r; r.updateData(c); return r.values(); };
    const Read superTrend = [](const KLineList& c) { SuperTrendRenderer r; r.updateData(c); return r.result().line; };
    const Read atr = [](const KLineList& c) { ATRRenderer r; r.updateData(c); return r.values(); };
    const Read cci = [](const KLineList& c) { CCIRenderer r; r.updateData(c); return r.values(); };
    const Read rsi = [](const KLineList& c) { RSIRenderer r; r.updateData(c); return r.series(0); };
    const Read kdj = [](const KLineList& c) { KDJRenderer r; r.updateData(c); return r.series().k; };
    const Read ma = [](const KLineList& c) { MARenderer r; r.periods = {5}; r.updateData(c); return r.series(0); };
    // Set to read highs, which makes the close a price that this average does not use.
    const Read emaHigh = [](const KLineList& c) {
        EMARenderer r;
        r.periods = {4};
        r.sources = {PriceSource::high};
        r.updateData(c);
        return r.series(0);
    };
    const Read macd = [](const KLineList& c) { MACDRenderer r(Qt::green, Qt::red); r.updateData(c); return r.state().dif; };
    // Each row breaks a price that its formula leaves out: Bollinger, RSI and MACD here use
    // closes, Donchian uses highs and lows, and the true range needs everything but the open. Bars
    // 22 and 25 have candles after them, so a dropped candle would also shift later values.
    const Case cases[] = {
        {"BOLL middle, open", 22, &KLineEntity::open, boll},
        {"BOLL upper, high", 22, &KLineEntity::high, bollUpper},
        {"BOLL upper, low", 25, &KLineEntity::low, bollUpper},
        {"DonChian, open", 22, &KLineEntity::open, donchian},
        {"DonChian, close", 25, &KLineEntity::close, donchian},
        {"VWAP, open", 22, &KLineEntity::open, vwap},
        {"SuperTrend, open", 22, &KLineEntity::open, superTrend},
        {"ATR, open", 22, &KLineEntity::open, atr},
        {"CCI, open", 22, &KLineEntity::open, cci},
        {"RSI, open", 22, &KLineEntity::open, rsi},
        {"RSI, high", 25, &KLineEntity::high, rsi},
        {"KDJ, open", 22, &KLineEntity::open, kdj},
        {"MA of closes, open", 22, &KLineEntity::open, ma},
        {"EMA of highs, close", 25, &KLineEntity::close, emaHigh},
        {"MACD of closes, low", 22, &KLineEntity::low, macd},
    };
    for (const Case& c : cases) {
        KLineList broken = sound;
        // The copy is changed and the sound list stays as it was, since the next rows start from
        // it again.
        broken[c.broken].*c.price = qQNaN();
        const Series want = c.read(sound);
        const Series got = c.read(broken);
        ASSERT_EQ(got.size(), want.size()) << c.what;
        for (size_t i = 0; i < want.size(); ++i) {
            const Opt w = valueOf(want, qsizetype(i)), g = valueOf(got, qsizetype(i));
            // A slot may be missing in both series, as at the start of the MACD difference, but a
            // broken price must neither add nor remove one.
            ASSERT_EQ(g.has_value(), w.has_value()) << c.what << " bar " << i;
            if (g) {
                EXPECT_NEAR(*g, *w, 1e-9) << c.what << " bar " << i;
            }
        }
    }
}

// One shared enum has a different text prefix in each renderer, so every source is checked against
// all four forms.
TEST(IndicatorValues, PriceSourcesHaveTheirTextForms)
{
    using indicators::PriceSource;
    struct Case
    {
        PriceSource source;
        const char* ma;
        const char* ema;
        const char* wma;
        const char* macd;
    };
    // A source added to the enum is covered only once it has a row here; the loop checks just the
    // listed ones.
    const Case cases[] = {
        {PriceSource::close, "MAInputSource.close", "EMAInputSource.close", "WMAInputSource.close", "MACDInputSource.close"},
        {PriceSource::open, "MAInputSource.open", "EMAInputSource.open", "WMAInputSource.open", "MACDInputSource.open"},
        {PriceSource::high, "MAInputSource.high", "EMAInputSource.high", "WMAInputSource.high", "MACDInputSource.high"},
        {PriceSource::low, "MAInputSource.low", "EMAInputSource.low", "WMAInputSource.low", "MACDInputSource.low"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MARenderer::sourceText(c.source), c.ma);
        EXPECT_EQ(EMARenderer::sourceText(c.source), c.ema);
        EXPECT_EQ(WMARenderer::sourceText(c.source), c.wma);
        EXPECT_EQ(MACDRenderer::sourceText(c.source), c.macd);
    }
}

} // namespace
} // namespace qix
