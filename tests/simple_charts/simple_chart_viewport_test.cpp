/*
 * Checks the arithmetic behind a zoomable chart with tables of cases, without creating a widget:
 * which points a view shows, how zooming and panning move it, and how values turn into heights. A
 * view is a pair of fractions of the data from 0 to 1, and becomes point indexes only when a count
 * is given. Zoom and pan return a new view, so a chain of steps has to store each result.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "common/simple_charts/simple_chart_viewport.h"

using namespace morvi;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SimpleChartViewport, VisibleIndexRange)
{
    struct Case
    {
        SimpleChartViewport viewport;
        int count;
        SimpleChartVisibleRange expected;
    };
    // Fractions run over the count - 1 gaps, the start rounded down and the end up, so points next
    // to a cut edge stay in: 0.51..0.52 of 3 points is 1.02..1.04, giving 1 to 2. Without points
    // the range is {0, -1}.
    const Case cases[] = {
        {{0.0, 1.0}, 0, {0, -1}},
        {{0.0, 1.0}, -3, {0, -1}},
        {{0.0, 1.0}, 1, {0, 0}},
        {{0.3, 0.6}, 1, {0, 0}},
        {{0.0, 1.0}, 100, {0, 99}},
        {{0.25, 0.5}, 9, {2, 4}},
        {{0.9, 1.0}, 2, {0, 1}},
        {{0.51, 0.52}, 3, {1, 2}},
    };
    for (const Case& c : cases) {
        const SimpleChartVisibleRange r = c.viewport.rangeFor(c.count);
        EXPECT_EQ(r, c.expected) << c.viewport.start << ".." << c.viewport.end << " of " << c.count;
    }
    EXPECT_TRUE(SimpleChartViewport::full().rangeFor(0).isEmpty());
    EXPECT_EQ(SimpleChartViewport::full().rangeFor(0).count(), 0);
}

TEST(SimpleChartViewport, ZoomAndPan)
{
    struct Case
    {
        const char* name;
        SimpleChartViewport viewport;
        int count;
        double anchor;
        double factor;
        SimpleChartViewport expected;
    };
    // The anchor is a fraction of the current view, not of the data, and what lies under it stays
    // put. In the second row anchor 0 holds 0.4 while the width 0.2 grows to 0.244. In the third,
    // 0.7 * 1.4884 exceeds 1, so the full view results.
    const Case cases[] = {
        {"in about the middle", {0.0, 1.0}, 100, 0.5, 0.82, {0.09, 0.91}},
        {"out from the left edge keeps the start", {0.4, 0.6}, 100, 0.0, 1.22, {0.4, 0.644}},
        {"out beyond the whole data", {0.2, 0.9}, 100, 0.3, 1.22 * 1.22, {0.0, 1.0}},
        {"fewer points than the minimum stay all in view", {0.0, 1.0}, 5, 0.5, 0.82, {0.0, 1.0}},
        {"one point is always the full view", {0.2, 0.4}, 1, 0.5, 0.82, {0.0, 1.0}},
        {"no points is the full view", {0.2, 0.4}, 0, 0.5, 0.82, {0.0, 1.0}},
        {"anchor outside 0..1 is clamped", {0.0, 1.0}, 100, 7.0, 0.5, {0.5, 1.0}},
        {"a factor that is not a number changes nothing", {0.2, 0.4}, 100, 0.5, kNaN, {0.2, 0.4}},
        {"a zero factor changes nothing", {0.2, 0.4}, 100, 0.5, 0.0, {0.2, 0.4}},
        {"an anchor that is not a number zooms about the middle", {0.0, 1.0}, 100, kNaN, 0.82, {0.09, 0.91}},
    };
    for (const Case& c : cases) {
        // The 8 is the least number of points to keep in view; 5 points cannot meet it and stay
        // all visible.
        const SimpleChartViewport v = c.viewport.zoom(c.count, c.anchor, c.factor, 8);
        EXPECT_NEAR(v.start, c.expected.start, 1e-12) << c.name;
        EXPECT_NEAR(v.end, c.expected.end, 1e-12) << c.name;
        EXPECT_GE(v.start, 0.0) << c.name;
        EXPECT_LE(v.end, 1.0) << c.name;
        EXPECT_LT(v.start, v.end) << c.name;
    }

    // Repeated zooming in on 20 points stops at 8 points in view.
    SimpleChartViewport v = SimpleChartViewport::full();
    // 0.82 to the fifth is about 0.371, still above the limit of 7 / 19 (0.368), so the sixth step
    // reaches it and the others must change nothing. Eight points have seven gaps between them.
    for (int i = 0; i < 40; ++i)
        v = v.zoom(20, 0.5, 0.82, 8);
    EXPECT_NEAR(v.end - v.start, 7.0 / 19.0, 1e-12);
    EXPECT_EQ(v.rangeFor(20).count(), 8);

    struct PanCase
    {
        const char* name;
        SimpleChartViewport viewport;
        double delta;
        SimpleChartViewport expected;
    };
    // Panning keeps the width: at an edge the whole view stops instead of being cut.
    const PanCase pans[] = {
        {"the full view does not pan", {0.0, 1.0}, 0.3, {0.0, 1.0}},
        {"a zero delta changes nothing", {0.2, 0.4}, 0.0, {0.2, 0.4}},
        {"stops at the newest data", {0.8, 0.9}, 0.5, {0.9, 1.0}},
        {"stops at the oldest data", {0.3, 0.5}, -0.9, {0.0, 0.2}},
        {"moves by the delta", {0.3, 0.5}, 0.1, {0.4, 0.6}},
        {"a delta that is not a number changes nothing", {0.3, 0.5}, kNaN, {0.3, 0.5}},
        {"an infinite delta changes nothing", {0.3, 0.5}, kInf, {0.3, 0.5}},
    };
    for (const PanCase& c : pans) {
        const SimpleChartViewport p = c.viewport.pan(c.delta);
        EXPECT_NEAR(p.start, c.expected.start, 1e-12) << c.name;
        EXPECT_NEAR(p.end, c.expected.end, 1e-12) << c.name;
    }
}

TEST(SimpleChartRange, FromBoundsNeverGivesAZeroSpan)
{
    struct Case
    {
        const char* name;
        double a;
        double b;
        double ratio;
        double min;
        double max;
    };
    // Each side is padded by span times ratio, or by a ten-thousandth of the larger magnitude
    // where that gives nothing usable: 100 and 90 pad by 1.2 at ratio 0.12, but by 0.01 at a NaN
    // ratio. A non-finite bound takes the other bound's value.
    const Case cases[] = {
        {"padded by the ratio", 100, 90, 0.12, 88.8, 101.2},
        {"bounds in either order", 90, 100, 0.12, 88.8, 101.2},
        {"equal bounds open by a ten-thousandth", 10, 10, 0.12, 9.999, 10.001},
        {"flat data with no ratio", 10, 10, 0.0, 9.999, 10.001},
        {"negative flat data", -50, -50, 0.0, -50.005, -49.995},
        {"zero opens by 1e-12", 0, 0, 0.12, -1e-12, 1e-12},
        {"a bound that is not a number is ignored", kNaN, 10, 0.0, 9.999, 10.001},
        {"an infinite bound is ignored", 100, -kInf, 0.0, 99.99, 100.01},
        {"no finite bound gives the smallest range about 0", kNaN, kInf, 0.12, -1e-12, 1e-12},
        {"a ratio that is not a number pads by the minimum", 100, 90, kNaN, 89.99, 100.01},
    };
    for (const Case& c : cases) {
        const SimpleChartRange r = SimpleChartRange::fromBounds(c.a, c.b, c.ratio);
        EXPECT_NEAR(r.min, c.min, 1e-9) << c.name;
        EXPECT_NEAR(r.max, c.max, 1e-9) << c.name;
        EXPECT_GT(r.span(), 0.0) << c.name;
    }
}

TEST(SimpleChartRange, FiniteValuesAndMapping)
{
    struct Case
    {
        const char* name;
        std::vector<double> values;
        // When false, min and max below are not read.
        bool has;
        double min;
        double max;
    };
    const Case cases[] = {
        {"no values", {}, false, 0, 0},
        {"only non-finite values", {kNaN, kInf, -kInf}, false, 0, 0},
        {"one value", {5}, true, 5, 5},
        {"non-finite values skipped", {3, kNaN, 9, -kInf, 1, kInf}, true, 1, 9},
    };
    for (const Case& c : cases) {
        const std::optional<SimpleChartRange> r = SimpleChartRange::ofFinite(c.values);
        ASSERT_EQ(r.has_value(), c.has) << c.name;
        if (r) {
            EXPECT_EQ(r->min, c.min) << c.name;
            EXPECT_EQ(r->max, c.max) << c.name;
        }
    }

    struct MapCase
    {
        const char* name;
        SimpleChartRange range;
        double value;
        double y;  // plot from 10 to 110
    };
    // y grows downwards, so the share of the range is taken off the bottom: 12.5 of 50 is a
    // quarter, 110 - 25 = 85. Values outside the range are not clamped.
    const MapCase maps[] = {
        {"max at the top", {0, 50}, 50, 10},
        {"min at the bottom", {0, 50}, 0, 110},
        {"linear between", {0, 50}, 12.5, 85},
        {"above the range goes above the top", {0, 50}, 100, -90},
        {"a zero span maps to the middle", {7, 7}, 7, 60},
        {"a span that is not a number maps to the middle", {kNaN, 7}, 7, 60},
    };
    for (const MapCase& c : maps) {
        EXPECT_NEAR(c.range.toY(c.value, 10, 110), c.y, 1e-9) << c.name;
        EXPECT_TRUE(std::isfinite(c.range.toY(c.value, 10, 110))) << c.name;
    }
    const SimpleChartRange r{0, 50};
    // The inverse of toY: 25 above the bottom is a quarter of the height, so 12.5.
    EXPECT_NEAR(r.valueAt(85, 10, 110), 12.5, 1e-9);
    EXPECT_NEAR(r.valueAt(30, 30, 30), 25, 1e-9);  // a plot without height answers the middle
}

} // namespace
