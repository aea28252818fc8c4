/*
 * Pins the geometry and number mapping of a chart: how a canvas is split into main pane and
 * indicator panes, which bars are visible, which prices bound them, and how points convert between
 * screen and data. The layout figures assume an 800 by 600 canvas, where 20 pixels at the bottom
 * are kept free and 580 are shared by the main pane and the panes below it. A mapper is built from
 * a controller, candles, indicators and a style, then queried. Scale and scene must be set before
 * the mapper is built, as these tests do. Controllers are local to a test, so no scale leaks
 * between them.
 */
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "core/chart_coordinate_mapper.h"
#include "core/qix_chart_controller.h"
#include "fake_indicators.h"
#include "visuals/qix_visual_controller.h"

using namespace qix;
using test::makeCandles;

namespace {

// The mapper receives the controller's address, so each caller declares its controller first and
// lets it outlive the mapper. The word override is reserved only after a member function's
// declarator, so it can serve as a parameter name here.
ChartCoordinateMapper makeMapper(QixChartController& c, KLineList candles, QList<IndicatorInstance> instances = {},
    QSizeF size = {800, 600}, QixChartStyle style = {}, QixVisualController* visual = nullptr,
    std::optional<QixBounds> override = std::nullopt)
{
    return ChartCoordinateMapper(size, &c, std::move(candles), std::move(instances), {}, override,
        std::make_shared<const QixChartStyle>(std::move(style)), visual);
}

// Checks the vertical edges only; left and right are not looked at. The tolerance is there because
// shared heights such as 300 * 488 / 900 have no exact binary value.
void expectRect(const QRectF& r, double top, double bottom, const char* what)
{
    EXPECT_NEAR(r.top(), top, 1e-6) << what;
    EXPECT_NEAR(r.bottom(), bottom, 1e-6) << what;
}

TEST(Mapper, LayoutWithoutPanes)
{
    QixChartController c;
    auto m = makeMapper(c, makeCandles(10));
    EXPECT_DOUBLE_EQ(m.chartContentHeight(), 580);
    expectRect(m.mainRect(), 0, 580, "main");
    EXPECT_DOUBLE_EQ(m.chartRect().bottom(), 580);
    EXPECT_TRUE(m.paneRects().isEmpty());
}

// A pane of 80 costs 84 with its 4-pixel header, so the main pane ends at 580 - 84 = 496. The pane
// rectangle is inset by a tenth of its height at both ends: 500 + 8 = 508 and 580 - 8 = 572.
TEST(Mapper, LayoutWithOnePane)
{
    QixChartController c;
    auto m = makeMapper(c, makeCandles(10), {test::paneIndicator(80)});
    expectRect(m.mainRect(), 0, 496, "main");
    expectRect(m.paneHeaderRects()[0], 496, 500, "header");
    expectRect(m.paneRects()[0], 508, 572, "pane");
    EXPECT_DOUBLE_EQ(m.chartRect().bottom(), 580);
}

TEST(Mapper, LayoutShrinksPanes)
{
    QixChartController c;
    auto m = makeMapper(c, makeCandles(10), {test::paneIndicator(300), test::paneIndicator(300), test::paneIndicator(300)});
    // The main pane does not shrink below 80, which leaves 500 for the panes. Three headers take
    // 12, and the other 488 is shared in proportion to the 900 asked for, so a pane gets 162.67
    // and a slot is 166.67.
    EXPECT_DOUBLE_EQ(m.mainRectHeight(), 80);
    const double slot = 4 + 300 * 488.0 / 900;
    for (int i = 0; i < 3; ++i) {
        expectRect(m.paneHeaderRects()[i], 80 + i * slot, 80 + i * slot + 4, "header");
        EXPECT_NEAR(m.paneRects()[i].height(), 0.8 * (slot - 4), 1e-6);
    }
}

TEST(Mapper, LayoutMaximisedHiddenVolumeAndScenePanes)
{
    QixChartController c;
    // The second pane is maximised: its header starts at 0 and its body of 576 is inset by 57.6.
    // The first pane keeps an entry of zero height, so rectangle indexes still match the indicator
    // list.
    auto maxi = makeMapper(c, makeCandles(10), {test::paneIndicator(80), test::paneIndicator(80, true, true)});
    EXPECT_DOUBLE_EQ(maxi.mainRectHeight(), 580);
    expectRect(maxi.paneHeaderRects()[1], 0, 4, "max header");
    EXPECT_NEAR(maxi.paneRects()[1].top(), 4 + 57.6, 1e-6);
    EXPECT_DOUBLE_EQ(maxi.paneRects()[0].height(), 0);

    // A hidden pane still costs its header, so the main pane loses 4 instead of 84.
    auto hidden = makeMapper(c, makeCandles(10), {test::paneIndicator(80, false)});
    EXPECT_DOUBLE_EQ(hidden.paneHeaderRects()[0].height(), 4);
    EXPECT_DOUBLE_EQ(hidden.paneRects()[0].height(), 0);
    EXPECT_DOUBLE_EQ(hidden.mainRectHeight(), 576);

    // Volume has no inset: the body runs from 500, right under its header, down to 580.
    auto vol = makeMapper(c, makeCandles(10), {test::volumeIndicator(80)});
    expectRect(vol.paneRects()[0], 500, 580, "volume fills its pane");

    QixVisualController visual;
    QixVisualScene scene;
    auto plot = std::make_shared<QixVisualPlotNode>();
    // Pane indexes start at 0, so a plot on pane 1 needs two panes although there are no
    // indicators. Together they take 288, or 144 each, which puts the second header at 292 + 144 =
    // 436.
    plot->pane = {QixVisualPaneKind::indicator, 1};
    plot->points->push_back({QixVisualAnchor::atIndex(0), 1});
    scene.layers.push_back({"l", {}, true, 0, {plot}});
    visual.setScene(scene);
    auto sceneOnly = makeMapper(c, makeCandles(10), {}, {800, 600}, {}, &visual);
    EXPECT_DOUBLE_EQ(sceneOnly.mainRectHeight(), 580 - 288);
    ASSERT_EQ(sceneOnly.paneRects().size(), 2);
    expectRect(sceneOnly.paneHeaderRects()[1], 436, 440, "second scene pane");
    // Panes that exist only for the scene do not extend chartRect, which ends with the main pane
    // here; with an indicator pane it reaches 580.
    EXPECT_DOUBLE_EQ(sceneOnly.chartRect().bottom(), sceneOnly.mainRect().bottom());
}

TEST(Mapper, ScenePaneCountIsCapped)
{
    QixChartController c;
    QixVisualController visual;
    QixVisualScene scene;
    auto plot = std::make_shared<QixVisualPlotNode>();
    // The pane index comes from scene data, so the count must be capped before rectangles are
    // allocated for it. The plot has no points, yet its pane still counts.
    plot->pane = {QixVisualPaneKind::indicator, 1'000'000};
    scene.layers.push_back({"l", {}, true, 0, {plot}});
    visual.setScene(scene);
    EXPECT_EQ(visual.requiredIndicatorPaneCount(), QixVisualController::kMaxIndicatorPanes);
    auto m = makeMapper(c, makeCandles(10), {}, {800, 600}, {}, &visual);
    EXPECT_EQ(m.paneRects().size(), QixVisualController::kMaxIndicatorPanes);
    EXPECT_DOUBLE_EQ(m.mainRectHeight(), 80);
}

TEST(Mapper, VisibleRange)
{
    struct Case
    {
        const char* name;
        int count;
        double offset;
        double width;
        double candleWidth;
        // The start is rounded down and the end up: offset 5.2 with 80 / 8 = 10 bars covers 5.2 to
        // 15.2, hence 5 to 16. A view narrower than a bar still yields two bars, the end never
        // passes the count, and a NaN offset acts as 0.
        QixVisibleRange expected;
    } cases[] = {{"past_end", 100, 98.3, 800, 8, {98, 100}}, {"one_bar", 1, 0, 800, 8, {0, 1}},
        {"middle", 100, 5.2, 80, 8, {5, 16}}, {"empty", 0, 0, 800, 8, {0, 0}},
        {"two_minimum", 100, 10, 4, 8, {10, 12}}, {"nan_offset", 50, std::nan(""), 80, 8, {0, 10}}};
    for (const Case& k : cases) {
        // The call takes width before offset, the reverse of the order in the table.
        EXPECT_EQ(ChartCoordinateMapper::visibleRangeFor(k.count, k.width, k.offset, k.candleWidth), k.expected)
            << k.name;
    }
}

TEST(Mapper, PriceBoundsPaddingScaleAndOverride)
{
    struct Case
    {
        const char* name;
        double high;
        double low;
        double scale;
        std::optional<QixBounds> override;
        // Bounds list max first. A range of 20 is padded by 8 percent, 1.6 on each side. Scale 2
        // halves the padded span around its centre, 11.6 to 5.8 each way, giving 105.8 and 94.2.
        // Equal prices get 2 percent of the price instead, and 0.02 around zero.
        QixBounds expected;
    } cases[] = {{"flat_100", 100, 100, 1, std::nullopt, {102, 98}}, {"flat_0", 0, 0, 1, std::nullopt, {0.02, -0.02}},
        {"range", 110, 90, 1, std::nullopt, {111.6, 88.4}}, {"scaled", 110, 90, 2, std::nullopt, {105.8, 94.2}},
        {"override_widens", 110, 90, 2, QixBounds{120, 95}, {120, 94.2}}};
    for (const Case& k : cases) {
        QixChartController c;
        c.setPriceAxisScale(k.scale);
        KLineList candles;
        for (int i = 0; i < 5; ++i)
            candles.push_back({k.low, k.high, k.low, k.high, 1, i * 60'000LL});
        auto m = makeMapper(c, candles, {}, {800, 600}, {}, nullptr, k.override);
        const QixBounds b = m.getVisiblePriceBounds();
        EXPECT_NEAR(b.max, k.expected.max, 1e-9) << k.name;
        EXPECT_NEAR(b.min, k.expected.min, 1e-9) << k.name;
    }
    QixChartController c;
    // With no candles the bounds fall back to 1 and 0, so the span is never zero for later
    // divisions.
    EXPECT_EQ(makeMapper(c, {}).getVisiblePriceBounds(), (QixBounds{1, 0}));
}

TEST(Mapper, BoundsCacheSeesChangesInsideTheVisibleBars)
{
    QixChartController c;
    KLineList candles = makeCandles(50);
    auto m = makeMapper(c, candles);
    const QixBounds before = m.getBaseVisiblePriceBounds();
    // Count, first bar, last bar and timestamps stay the same, so a cache key made from those
    // alone would return the old bounds.
    candles[20] = {candles[20].open, 1000, candles[20].low, candles[20].close, 1, candles[20].timestamp};
    m.updateCandles(candles);
    const QixBounds after = m.getBaseVisiblePriceBounds();
    EXPECT_GT(after.max, before.max);
    EXPECT_GT(after.max, 1000);
}

TEST(Mapper, BadPricesAreSkipped)
{
    QixChartController c;
    KLineList candles = makeCandles(5);
    candles[1].high = std::numeric_limits<double>::infinity();
    candles[2].low = std::nan("");
    auto m = makeMapper(c, candles);
    const QixBounds b = m.getVisiblePriceBounds();
    EXPECT_TRUE(std::isfinite(b.max));
    EXPECT_TRUE(std::isfinite(b.min));
    KLineList allBad(3, KLineEntity{std::nan(""), std::nan(""), std::nan(""), std::nan(""), 0, 0});
    // When no bar has a usable price, the result is the same fallback as for an empty list.
    EXPECT_EQ(makeMapper(c, allBad).getVisiblePriceBounds(), (QixBounds{1, 0}));

    // A value no float arithmetic can place next to real prices (1e100) is left out: the visible
    // candles still fill the pane; 1e12 is a price and is placed.
    const KLineList plain = makeCandles(5);
    const QixBounds normal = makeMapper(c, plain).getVisiblePriceBounds();
    KLineList absurd = plain;
    absurd[3].high = 1e100;
    EXPECT_EQ(makeMapper(c, absurd).getVisiblePriceBounds(), normal);
    KLineList large = plain;
    large[3].high = 1e12;
    EXPECT_GT(makeMapper(c, large).getVisiblePriceBounds().max, 1e12);
}

TEST(Mapper, ScreenConversionsAndAxisInset)
{
    QixChartController c;
    QixChartStyle left;
    left.priceAxisAlignment = PriceAxisAlignment::left;
    auto m = makeMapper(c, makeCandles(10), {}, {800, 600}, left);
    // A left price axis shifts the bars right by its 60 pixels; once the axis is hidden the shift
    // must go too.
    EXPECT_DOUBLE_EQ(m.indexToScreenX(0), 60);
    QixChartStyle hidden = left;
    hidden.showPriceAxis = false;
    EXPECT_DOUBLE_EQ(makeMapper(c, makeCandles(10), {}, {800, 600}, hidden).indexToScreenX(0), 0);

    auto r = makeMapper(c, makeCandles(10));
    const QixBounds b = r.getVisiblePriceBounds();
    EXPECT_NEAR(r.priceToScreenY(b.max), 0, 1e-9);
    EXPECT_NEAR(r.priceToScreenY(b.min), 580, 1e-9);
    // The plain conversion clamps to the pane, so a point above it reads as the maximum. The
    // unclamped one extrapolates: 58 is a tenth of 580, hence a tenth of the span above the
    // maximum.
    EXPECT_NEAR(r.screenYToPrice(-100), b.max, 1e-9);
    EXPECT_NEAR(r.screenYToPriceUnclamped(-58), b.max + b.span() * 0.1, 1e-9);
    EXPECT_EQ(r.getDurationForIndexCount(5), 300'000);
}

TEST(Mapper, CrosshairTarget)
{
    QixChartController c;
    auto m = makeMapper(c, makeCandles(10));
    struct Case
    {
        double indexPos;
        // Bars are 8 pixels wide and the index is rounded down, so 2.999 stays on bar 2. Left of
        // the first bar clamps to 0, but an index past the ten candles is kept, as 40 shows.
        int expected;
    } cases[] = {{3.0, 3}, {2.999, 2}, {0.2, 0}, {-5, 0}, {40, 40}};
    for (const Case& k : cases) {
        const auto t = m.resolveCrosshairTarget({k.indexPos * 8, 30}, false);
        EXPECT_EQ(t.index, k.expected) << k.indexPos;
    }
    const auto snapped = m.resolveCrosshairTarget({3.2 * 8, 30}, true);
    EXPECT_TRUE(snapped.snapped);
    // Snapping moves x to the centre of the bar under the pointer: 25.6 lies in bar 3, whose
    // centre is 28.
    EXPECT_DOUBLE_EQ(snapped.position.x(), 3.5 * 8);
    // Without candles there is nothing to point at, so the index is -1 even when snapping is asked
    // for.
    EXPECT_EQ(makeMapper(c, {}).resolveCrosshairTarget({5, 5}, true).index, -1);
}

} // namespace
