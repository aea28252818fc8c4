// The sliding-window computations against their plain definitions on random data, and CCI on flat markets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "indicator_test_support.h"
#include "indicators/indicator_math.h"

namespace qix {
namespace {

using namespace indicators;

// Random candles at a price level, with absent prices and volumes sprinkled in when `gaps` is set.
KLineList randomCandles(int n, double level, unsigned seed, bool gaps)
{
    // The caller's seed fixes the sequence, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    KLineList out;
    double close = level;
    for (int i = 0; i < n; ++i) {
        const double open = close;
        // One step moves the close by at most 0.5% of the level, and the floor of 1% of the level
        // keeps prices positive. At level 100 that is a step within ±0.5 and a floor of 1.
        close = std::max(level * 0.01, open + (u(rng) - 0.5) * level * 0.01);
        // Fields are open, high, low, close, volume and timestamp, one minute apart. Braced
        // initialisers are evaluated left to right, so the random draws for high, low and volume
        // come in a fixed order. High and low lie outside the body by up to 0.2% of the level.
        KLineEntity c{open, std::max(open, close) + u(rng) * level * 0.002, std::min(open, close) - u(rng) * level * 0.002,
            close, std::round(u(rng) * 1000), 1'700'000'000'000LL + i * 60'000LL};
        // About one candle in a hundred loses a single field, picked by its index. The test of
        // gaps comes first, so data without gaps makes no extra draw.
        if (gaps && u(rng) < 0.01) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            switch (i % 4) {
            // Only the stored candle loses its close. The local close is untouched, so the walk
            // goes on and the next open is a real price.
            case 0: c.close = nan; break;
            case 1: c.high = nan; break;
            case 2: c.low = nan; break;
            default: c.volume = nan; break;
            }
        }
        out.push_back(c);
    }
    return out;
}

// Presence has to agree at each index before values are compared. The tolerance is absolute and
// grows with scale: at 60,000 it is 6e-5. A failed ASSERT leaves this helper but not the calling
// test.
void expectClose(const Series& fast, const Series& slow, const char* what, double scale)
{
    ASSERT_EQ(fast.size(), slow.size()) << what;
    for (size_t i = 0; i < fast.size(); ++i) {
        ASSERT_EQ(has(fast[i]), has(slow[i])) << what << " at " << i;
        if (has(slow[i])) {
            ASSERT_NEAR(fast[i], slow[i], 1e-9 * scale) << what << " at " << i;
        }
    }
}

// Exact variant, for results that are picked from the input or computed by the same steps, where
// no rounding difference is acceptable.
void expectSame(const Series& fast, const Series& slow, const char* what)
{
    ASSERT_EQ(fast.size(), slow.size()) << what;
    for (size_t i = 0; i < fast.size(); ++i) {
        ASSERT_EQ(has(fast[i]), has(slow[i])) << what << " at " << i;
        if (has(slow[i])) {
            ASSERT_EQ(fast[i], slow[i]) << what << " at " << i;
        }
    }
}

size_t windowStart(size_t i, size_t w)
{
    // Compares before subtracting because size_t would wrap below zero. With w = 9, bar 3 starts
    // at 0 (a short window) and bar 10 starts at 2, giving the nine bars 2 to 10.
    return i + 1 > w ? i + 1 - w : 0;
}

// The plain definitions: every window summed or scanned whole.
Series slowSma(const std::vector<double>& x, size_t w)
{
    Series out(x.size(), kNone);
    for (size_t i = 0; i < x.size(); ++i) {
        double sum = 0;
        int count = 0;
        for (size_t j = windowStart(i, w); j <= i; ++j) {
            if (has(x[j])) {
                sum += x[j];
                ++count;
            }
        }
        // Divides by the number of values present, not by w, so short windows at the start and
        // windows with gaps still give a true mean. A window with no value stays kNone.
        if (count > 0)
            out[i] = sum / count;
    }
    return out;
}

Series slowSmaFull(const std::vector<double>& x, size_t w)
{
    Series out(x.size(), kNone);
    // Starts at the first complete window, so w must be at least 1.
    for (size_t i = w - 1; i < x.size(); ++i) {
        double sum = 0;
        // An absent value adds 0 but the divisor stays w. For 3, absent, 6 with w = 3 the result
        // is 9 / 3 = 3, where slowSma gives 4.5.
        for (size_t j = windowStart(i, w); j <= i; ++j)
            sum += has(x[j]) ? x[j] : 0;
        if (has(x[i]))
            out[i] = sum / double(w);
    }
    return out;
}

Series slowWma(const std::vector<double>& x, size_t w)
{
    Series out(x.size(), kNone);
    for (size_t i = 0; i < x.size(); ++i) {
        double num = 0, den = 0;
        const size_t start = windowStart(i, w);
        for (size_t j = start; j <= i; ++j) {
            if (has(x[j])) {
                // The weight is the position within the window, 1 for the oldest bar. An absent
                // value drops out of both sums without shifting the others: 10, absent, 40 gives
                // (1 * 10 + 3 * 40) / (1 + 3) = 32.5.
                num += double(j - start + 1) * x[j];
                den += double(j - start + 1);
            }
        }
        if (den > 0)
            out[i] = num / den;
    }
    return out;
}

Bands slowBollinger(const KLineList& c, size_t w, double k)
{
    Bands b{Series(size_t(c.size()), kNone), Series(size_t(c.size()), kNone), Series(size_t(c.size()), kNone)};
    for (size_t i = 0; i < size_t(c.size()); ++i) {
        double sum = 0;
        int count = 0;
        for (size_t j = windowStart(i, w); j <= i; ++j) {
            if (has(c[qsizetype(j)].close)) {
                sum += c[qsizetype(j)].close;
                ++count;
            }
        }
        if (count == 0)
            continue;
        const double mean = sum / count;
        double sq = 0;
        // Needs a second pass because the deviations are taken from the finished mean.
        for (size_t j = windowStart(i, w); j <= i; ++j) {
            if (has(c[qsizetype(j)].close))
                sq += (c[qsizetype(j)].close - mean) * (c[qsizetype(j)].close - mean);
        }
        // This is the population deviation, divided by count and not by count - 1. Closes 1 and 3
        // have mean 2 and deviation 1, so k = 2 puts the bands at 4 and 0.
        const double sd = std::sqrt(sq / count);
        b.middle[i] = mean;
        b.upper[i] = mean + k * sd;
        b.lower[i] = mean - k * sd;
    }
    return b;
}

Bands slowDonchian(const KLineList& c, size_t w)
{
    Bands b{Series(size_t(c.size()), kNone), Series(size_t(c.size()), kNone), Series(size_t(c.size()), kNone)};
    for (size_t i = 0; i < size_t(c.size()); ++i) {
        double hi = kNone, lo = kNone;
        for (size_t j = windowStart(i, w); j <= i; ++j) {
            const KLineEntity& e = c[qsizetype(j)];
            // Written as a negation so that a NaN hi, which fails every comparison, is replaced by
            // the first high present. The low below works the same way.
            if (has(e.high) && !(hi >= e.high))
                hi = e.high;
            if (has(e.low) && !(lo <= e.low))
                lo = e.low;
        }
        b.upper[i] = hi;
        b.lower[i] = lo;
        // Highs and lows are tracked separately, so a window can have one band without the other;
        // the middle needs both.
        if (has(hi) && has(lo))
            b.middle[i] = (hi + lo) / 2;
    }
    return b;
}

Series slowCci(const KLineList& c, size_t w)
{
    Series out(size_t(c.size()), kNone);
    // Gives values for complete windows only and does not skip absent prices, so one NaN would
    // spread to the whole window. Callers must pass candles without gaps.
    for (size_t i = w - 1; i < size_t(c.size()); ++i) {
        double total = 0;
        for (size_t j = i + 1 - w; j <= i; ++j)
            total += typicalPrice(c[qsizetype(j)]);
        const double mean = total / double(w);
        double dev = 0;
        for (size_t j = i + 1 - w; j <= i; ++j)
            dev += std::fabs(typicalPrice(c[qsizetype(j)]) - mean);
        const double md = dev / double(w);
        // A deviation that is negligible beside the mean gives 0 in place of a division by almost
        // nothing. Otherwise, typical prices 1, 2, 3 have mean 2 and mean deviation 2/3, and the
        // last bar gives 1 / (0.015 * 2/3) = 100.
        out[i] = cciNegligible(md, mean) ? 0.0 : (typicalPrice(c[qsizetype(i)]) - mean) / (0.015 * md);
    }
    return out;
}

Series slowVwap(const KLineList& c, size_t w)
{
    Series out(size_t(c.size()), kNone);
    for (size_t i = 0; i < size_t(c.size()); ++i) {
        double pv = 0, v = 0;
        for (size_t j = windowStart(i, w); j <= i; ++j) {
            const KLineEntity& e = c[qsizetype(j)];
            const double tp = typicalPrice(e);
            // Bars without a price or a positive volume are left out of both sums. Price 10 with
            // volume 1 and price 20 with volume 3 give 70 / 4 = 17.5.
            if (has(tp) && has(e.volume) && e.volume > 0) {
                pv += tp * e.volume;
                v += e.volume;
            }
        }
        if (v > 0)
            out[i] = pv / v;
    }
    return out;
}

Series slowMfi(const KLineList& c, size_t w)
{
    // The flows come from the shared helper, so the comparison covers the windowing and the final
    // ratio, not the flows themselves.
    const MoneyFlows f = moneyFlows(c);
    Series out(size_t(c.size()), kNone);
    if (c.size() < 2)
        return out;
    // The first value is at bar w, not w - 1: its window covers bars 1 to w and leaves out bar 0.
    for (size_t i = w; i < size_t(c.size()); ++i) {
        double sp = 0, sq = 0;
        for (size_t j = i + 1 - w; j <= i; ++j) {
            sp += f.positive[j];
            sq += f.negative[j];
        }
        // With no flow on either side the index is the neutral 50, which also avoids 0 / 0. Flows
        // of 30 and 10 give 75.
        out[i] = sp + sq > 0 ? 100.0 * sp / (sp + sq) : 50.0;
    }
    return out;
}

TEST(IndicatorFastPaths, SlidingWindowsMatchThePlainDefinitions)
{
    // Long enough that every running sum is rebuilt several times; price levels where rounding shows.
    const struct
    {
        double level;
        bool gaps;
    } inputs[] = {{100, false}, {60'000.123, false}, {0.000123, false}, {2'500, true}};
    for (const auto& in : inputs) {
        // The seed follows from the input, so the runs use different walks: level 100 gives 700,
        // and 2,500 with gaps gives 17,501.
        const KLineList c = randomCandles(12'000, in.level, unsigned(in.level * 7) + in.gaps, in.gaps);
        const std::vector<double> close = prices(c, PriceSource::close);
        // Period 1 makes every window a single bar, the smallest case; 200 leaves the longest run
        // of partial windows at the start.
        for (int p : {1, 2, 9, 20, 200}) {
            SCOPED_TRACE(testing::Message() << "level " << in.level << " gaps " << in.gaps << " period " << p);
            const size_t w = size_t(p);
            // Shared by the calls below, so each one receives the former result and has to
            // overwrite all of it.
            Series s;
            smaPartial(close, p, s);
            expectClose(s, slowSma(close, w), "sma", in.level);
            smaFull(close, p, s);
            expectClose(s, slowSmaFull(close, w), "sma full", in.level);
            wmaPartial(close, p, s);
            expectClose(s, slowWma(close, w), "wma", in.level);
            const Bands boll = bollinger(c, p, 2);
            const Bands bollSlow = slowBollinger(c, w, 2);
            expectClose(boll.middle, bollSlow.middle, "boll middle", in.level);
            expectClose(boll.upper, bollSlow.upper, "boll upper", in.level);
            expectClose(boll.lower, bollSlow.lower, "boll lower", in.level);
            const Bands don = donchian(c, p);
            const Bands donSlow = slowDonchian(c, w);
            // Extremes are chosen, not accumulated, so the bands must match exactly.
            expectSame(don.upper, donSlow.upper, "donchian upper");
            expectSame(don.lower, donSlow.lower, "donchian lower");
            expectSame(don.middle, donSlow.middle, "donchian middle");
            expectClose(vwap(c, p), slowVwap(c, w), "vwap", in.level);
            // Left out for data with gaps, since slowCci has no rule for an absent price.
            if (!in.gaps) {
                // CCI's deviation is relative to its own scale; 1e-9 of the level on the inputs, 1e-6 of the output.
                const Series cciFast = cci(c, p);
                const Series cciSlow = slowCci(c, w);
                ASSERT_EQ(cciFast.size(), cciSlow.size());
                for (size_t i = 0; i < cciFast.size(); ++i) {
                    ASSERT_EQ(has(cciFast[i]), has(cciSlow[i])) << i;
                    if (has(cciSlow[i])) {
                        // The tolerance is relative for large values and absolute below 1, so a
                        // result near zero does not demand an impossible match.
                        ASSERT_NEAR(cciFast[i], cciSlow[i], 1e-6 * std::max(1.0, std::fabs(cciSlow[i]))) << i;
                    }
                }
                // The index runs from 0 to 100 whatever the price, so the scale is 100 and not the
                // level.
                expectClose(mfi(c, p), slowMfi(c, w), "mfi", 100);
            }
        }
    }
}

TEST(IndicatorFastPaths, VolumeMaOfAZeroStretchIsExactlyZero)
{
    // Uneven volumes leave rounding residue in a running sum; once only zeros are in the window the
    // average is 0, not a tiny positive or negative number.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const bool gaps : {false, true}) {
        SCOPED_TRACE(gaps);
        std::vector<double> volumes;
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < 300; ++i)
            volumes.push_back(u(rng) * 12'345.678 + 0.1);
        if (gaps)
            volumes[150] = nan;
        const size_t zerosFrom = volumes.size();
        // Appends 40 zeros at indices 300 to 339; the earlier volumes stay as they are.
        volumes.resize(zerosFrom + 40, 0.0);
        for (int p : {7, 14}) {
            SCOPED_TRACE(p);
            Series s;
            smaFull(volumes, p, s);
            // The first window made of zeros alone ends at zerosFrom + p - 1. For p = 7 that is
            // bar 306, covering 300 to 306, while bar 305 still holds volume 299. The comparison
            // is exact, so any residue fails it.
            for (size_t i = zerosFrom + size_t(p) - 1; i < volumes.size(); ++i)
                ASSERT_EQ(s[i], 0.0) << i;
            // The last window with one volume left in it is still its average.
            EXPECT_NEAR(s[zerosFrom + size_t(p) - 2], volumes[zerosFrom - 1] / p, 1e-9 * volumes[zerosFrom - 1]);
            // Computed again from a later bar, the stretch still reads 0.
            smaFull(volumes, p, s, zerosFrom + 5);
            EXPECT_EQ(s.back(), 0.0);
        }
    }
}

TEST(IndicatorFastPaths, KdjWindowExtremesMatchTheRescan)
{
    const KLineList c = randomCandles(5'000, 300, 5, false);
    for (int p : {1, 3, 9, 50}) {
        SCOPED_TRACE(p);
        const Kdj fast = kdj(c, p, 3, 3);
        // The rescan: K and D from the raw stochastic of each window's extremes.
        Series k(size_t(c.size()), kNone);
        double kk = 50, dd = 50;
        for (size_t i = 0; i < size_t(c.size()); ++i) {
            // Starts from the window's first candle, which works because this data has no absent
            // prices.
            double hh = c[qsizetype(windowStart(i, size_t(p)))].high;
            double ll = c[qsizetype(windowStart(i, size_t(p)))].low;
            for (size_t j = windowStart(i, size_t(p)); j <= i; ++j) {
                hh = std::max(hh, c[qsizetype(j)].high);
                ll = std::min(ll, c[qsizetype(j)].low);
            }
            const double range = hh - ll;
            // A window with practically no range has no position to measure, so the middle value
            // 50 stands in for the division.
            const double rsv = range != 0 && std::fabs(range) >= 1e-12 ? (c[qsizetype(i)].close - ll) / range * 100 : 50;
            // Starts from 50 and moves a third of the way to the new value: a first rsv of 80
            // gives (100 + 80) / 3 = 60. The result is compared bit for bit, so rearranging the
            // arithmetic could change the rounding and fail the test.
            kk = (kk * 2 + rsv) / 3;
            dd = (dd * 2 + kk) / 3;
            k[i] = kk;
        }
        expectSame(fast.k, k, "k");
    }
}

// Several RSI periods in one pass give, bit for bit, what each gives alone, with the state a later tail resumes from.
TEST(IndicatorFastPaths, RsiPeriodsTogetherMatchEachAlone)
{
    const KLineList c = randomCandles(3'000, 120, 9, false);
    // Besides ordinary sets there are a single period, four periods, a period of 0 and a repeated
    // one, so neither the size of a set nor its neighbours may affect a result.
    const std::vector<std::vector<int>> periodSets = {{6, 12, 24}, {14}, {6, 12}, {0, 5, 9}, {24, 24, 1}, {3, 5, 7, 9}};
    // Covers empty and very short input, then both sides of a full period: 25 closes hold exactly
    // the 24 changes that period 24 spans, and 26 hold one more.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(25), size_t(26), size_t(3'000)}) {
        const Series close = prices(c.mid(0, qsizetype(n)), PriceSource::close);
        for (const auto& ps : periodSets) {
            SCOPED_TRACE(testing::Message() << "n " << n << " periods " << ps.size() << " first " << ps[0]);
            std::vector<RsiState> together(ps.size());
            rsiTogether(close, ps.data(), ps.size(), together.data());
            for (size_t j = 0; j < ps.size(); ++j) {
                // Made anew for each period so that no averages carry over from the one before.
                RsiState alone;
                rsi(close, ps[j], alone, 0);
                expectSame(together[j].value, alone.value, "rsi");
                EXPECT_EQ(together[j].stateAt, alone.stateAt) << j;
                EXPECT_EQ(together[j].avgGain, alone.avgGain) << j;
                EXPECT_EQ(together[j].avgLoss, alone.avgLoss) << j;
            }
        }
    }
}

// The same for the money flow index, over flows with gaps of no volume.
TEST(IndicatorFastPaths, MfiPeriodsTogetherMatchEachAlone)
{
    KLineList c = randomCandles(9'000, 80, 13, false);
    for (qsizetype i = 100; i < 400; ++i)
        c[i].volume = 0; // a side empty for a while
    // Two windows slide together in one register: pairs, a pair and one, two pairs.
    const std::vector<std::vector<int>> periodSets = {{7, 14, 21}, {14}, {0, 5}, {1, 3, 5000}, {5, 9}, {3, 7, 11, 30}};
    // Lengths 0 to 2 test the early exits. With 8 candles period 7 has room for a single value, at
    // bar 7, while longer periods have none.
    for (qsizetype n : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(8), qsizetype(9'000)}) {
        const MoneyFlows flows = moneyFlows(c.mid(0, n));
        for (const auto& ps : periodSets) {
            SCOPED_TRACE(testing::Message() << "n " << n << " first " << ps[0]);
            std::vector<Series> together(ps.size());
            mfiTogether(flows, ps.data(), ps.size(), together.data());
            for (size_t j = 0; j < ps.size(); ++j)
                expectSame(together[j], mfi(flows, ps[j]), "mfi");
        }
    }
}

TEST(IndicatorCci, FlatMarketIsZero)
{
    // Prices whose window mean rounds away from the price itself: the deviation is a residue, not a move.
    for (double price : {50.0, 60'000.123, 97'531.7, 1.1, 0.00012345, 3.3}) {
        for (int p : {9, 14, 20}) {
            SCOPED_TRACE(testing::Message() << price << " period " << p);
            KLineList c;
            for (int i = 0; i < 60; ++i)
                c.push_back({price, price, price, price, 10, 1'700'000'000'000LL + i * 60'000LL});
            const Series s = cci(c, p);
            for (int i = 0; i < 60; ++i) {
                // Bars before the first complete window must be absent, which is different from
                // reading 0.
                if (i < p - 1)
                    EXPECT_FALSE(has(s[size_t(i)])) << i;
                else
                    EXPECT_EQ(s[size_t(i)], 0.0) << i;
            }
        }
    }
    // A flat stretch after a moving market: zero once the window lies wholly in it.
    KLineList c = test::walkCandles(100, 60'000);
    for (int i = 0; i < 40; ++i)
        c.push_back({60'000.123, 60'000.123, 60'000.123, 60'000.123, 5, c.last().timestamp + 60'000});
    const Series s = cci(c, 9);
    // The flat candles begin at index 100, so bar 108 is the first whose nine-bar window (100 to
    // 108) contains no moving price.
    for (size_t i = 108; i < s.size(); ++i)
        EXPECT_EQ(s[i], 0.0) << i;
    // A real move, however small against the price, still counts.
    KLineList tiny;
    for (int i = 0; i < 9; ++i) {
        const double v = i == 8 ? 1.0 + 1e-9 : 1.0;
        tiny.push_back({v, v, v, v, 1, 1'700'000'000'000LL + i * 60'000LL});
    }
    // With e = 1e-9 the mean is 1 + e/9. The last price lies 8e/9 above it, and the mean deviation
    // is (8 * e/9 + 8e/9) / 9 = 16e/81. The e cancels, leaving 300, so the size of the move does
    // not matter.
    EXPECT_NEAR(cci(tiny, 9)[8], (1e-9 - 1e-9 / 9) / (0.015 * (2 * 8 * 1e-9 / 81)), 1e-3);
}

} // namespace
} // namespace qix
