/*
 * Builds the candle lists that the indicator tests run on and compares a computed series with an
 * expected one. The three builders share a start time and a step of 60'000, so bars differ only in
 * prices and volumes, and repeated calls with equal arguments give equal lists. The comparison
 * takes plain doubles on the computed side and optionals on the expected side, with a non-finite
 * double standing for an absent value. A small renderer that paints nothing completes the set.
 */
#pragma once

#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/kline_entity.h"

namespace qix::test {

// Twelve hand-made candles: a gap up at bar 5, a flat zero-volume bar at 6, a sharp drop at 8.
inline KLineList fixedCandles()
{
    struct Row
    {
        double o, h, l, c, v;
    };
    const Row rows[] = {
        {10, 11, 9, 10.5, 100},
        {10.5, 12, 10, 11.5, 200},
        {11.5, 12.5, 11, 12, 150},
        {12, 12, 10.5, 11, 300},
        {11, 11.5, 10, 10.2, 250},
        {13, 14, 12.5, 13.5, 100},
        {13.5, 13.5, 13.5, 13.5, 0},
        {13.5, 14, 13, 13.8, 120},
        {13.8, 13.9, 12, 12.2, 400},
        {12.2, 12.8, 11.9, 12.8, 180},
        {12.8, 13, 12.5, 12.5, 90},
        {12.5, 12.9, 12.4, 12.9, 60},
    };
    KLineList out;
    qint64 t = 1'700'000'000'000LL;
    for (const Row& r : rows) {
        out.push_back({r.o, r.h, r.l, r.c, r.v, t});
        t += 60'000;
    }
    return out;
}

// Flat market: every price 50, volume 10.
inline KLineList flatCandles(int n)
{
    KLineList out;
    for (int i = 0; i < n; ++i)
        out.push_back({50, 50, 50, 50, 10, 1'700'000'000'000LL + i * 60'000LL});
    return out;
}

// Deterministic random walk.
inline KLineList walkCandles(int n, double start = 100, unsigned seed = 7)
{
    KLineList out;
    out.reserve(n);
    unsigned s = seed;
    auto next = [&s] {
        // Unsigned overflow wraps by definition, so the sequence is the same on every run. The
        // shift drops the low bits, which repeat quickly in such a generator; the result lies in 0
        // to 1, both included.
        s = s * 1103515245u + 12345u;
        return double((s >> 8) & 0xFFFF) / 65535.0;
    };
    double close = start;
    for (int i = 0; i < n; ++i) {
        const double open = close;
        close = std::max(1.0, open + (next() - 0.5) * 2);
        // Draws are taken in the order close, high, low, volume; moving one changes every later
        // candle.
        const double high = std::max(open, close) + next();
        const double low = std::min(open, close) - next();
        out.push_back({open, high, low, close, std::round(100 + 900 * next()), 1'700'000'000'000LL + i * 60'000LL});
    }
    return out;
}

using Opt = std::optional<double>;

// Series equal slot by slot; a missing slot must be missing in both.
inline void expectSeries(const std::vector<double>& actual, const std::vector<Opt>& expected, const char* what,
    double tol = 1e-9)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const bool has = std::isfinite(actual[i]);
        ASSERT_EQ(has, expected[i].has_value()) << what << " slot " << i;
        if (has) {
            // The tolerance is relative above 1 and absolute below: at 1e-9 an expected 200 allows
            // 2e-7, an expected 0.5 allows 1e-9.
            EXPECT_NEAR(actual[i], *expected[i], tol * std::max(1.0, std::fabs(*expected[i]))) << what << " slot " << i;
        }
    }
}

} // namespace qix::test

#include "core/indicator_renderer.h"

namespace qix::test {

// A renderer with no settings panel.
class FakeIndicatorForSettings final : public IndicatorRenderer
{
public:
    FakeIndicatorForSettings()
        : IndicatorRenderer(false)
    {
    }
    void draw(QPainter&, const QRectF&, KLineSpan, const QixBounds&, int, double, double) override {}
};

} // namespace qix::test
