/*
 * Checks how a QixChartController turns data length, width, gestures and refresh requests into a
 * scroll offset, scales and a crosshair. Each test builds its own controllers, drives them
 * directly and reads back the getters, the revision counters and the changed signal, which do not
 * always move together. Most expected offsets rest on the starting candle width of 8 px, so a
 * width of 800 shows 100 bars. Calls that need a width are tried both before and after
 * updateViewport supplies it. The refresh tests replace real time with a manual clock.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "chart_test_support.h"
#include "core/qix_chart_controller.h"

using namespace qix;

namespace {

struct Placement
{
    const char* name;
    // Empty means updateViewport is not called at all, which is a different path from a stored
    // width of 0.
    std::optional<double> width;
    int length;
    double expectedOffset;
    // False when the offset is only a provisional guess made without a usable width.
    bool expectedPlaced;
};

class PlacementTest : public ::testing::TestWithParam<Placement>
{
};

TEST_P(PlacementTest, LatestBarsPlacement)
{
    const Placement& p = GetParam();
    QixChartController c;
    if (p.width)
        c.updateViewport(p.length, *p.width);
    // Attached just before the call under test, so the count of 1 belongs to setInitialDataLength
    // alone.
    QSignalSpy spy(&c, &QixChartController::changed);
    c.setInitialDataLength(p.length);
    EXPECT_DOUBLE_EQ(c.scrollOffset(), p.expectedOffset);
    EXPECT_EQ(c.viewportPlaced(), p.expectedPlaced);
    EXPECT_EQ(c.viewRevision()->value(), 1);
    EXPECT_EQ(spy.count(), 1);
}

// With a width, the latest bars fill 80 % of the view: 100 - 0.8 * 100 = 20. Without one, or with
// a width of 0, the offset falls back to length - 10, so 100 gives 90. Both clamp at 0, as with 3
// - 80 and 7 - 10. The names become test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Controller, PlacementTest,
    ::testing::Values(Placement{"known_width", 800.0, 100, 20, true}, Placement{"no_width", std::nullopt, 100, 90, false},
        Placement{"no_width_few_bars", std::nullopt, 7, 0, false}, Placement{"three_bars", 800.0, 3, 0, true},
        Placement{"zero_width", 0.0, 100, 90, false}),
    [](const auto& info) { return info.param.name; });

TEST(Controller, ResetToEndRatio)
{
    struct Case
    {
        double ratio;
        // The offset is length - ratio * visible bars: 1000 - 0.5 * 100 = 950. The ratios 1.5 and
        // 0 both act as 1 and give 900.
        double expected;
    } cases[] = {{1.5, 900}, {0.5, 950}, {0.8, 920}, {0, 900}};
    for (const Case& k : cases) {
        QixChartController c;
        c.updateViewport(1000, 800);
        c.resetToEnd(k.ratio);
        EXPECT_DOUBLE_EQ(c.scrollOffset(), k.expected) << k.ratio;
        EXPECT_TRUE(c.viewportPlaced());
    }
    // With no width there is nothing to compute from, so the call leaves the view revision alone.
    QixChartController noWidth;
    noWidth.resetToEnd();
    EXPECT_EQ(noWidth.viewRevision()->value(), 0);
}

// A layout only stores the length and the width: the scroll offset stays and nobody is told.
TEST(Controller, UpdateViewportOnlyStores)
{
    QixChartController c;
    c.updateViewport(1000, 800);
    c.resetToEnd(0.8);
    const double offset = c.scrollOffset();
    const int revision = c.viewRevision()->value();
    int notified = 0;
    QObject::connect(&c, &QixChartController::changed, [&] { ++notified; });
    for (const double width : {1600.0, 400.0}) {
        c.updateViewport(1200, width);
        EXPECT_DOUBLE_EQ(c.scrollOffset(), offset) << width;
        EXPECT_EQ(c.dataLength(), 1200);
    }
    EXPECT_EQ(c.viewRevision()->value(), revision);
    EXPECT_EQ(notified, 0);
}

TEST(Controller, IsNearEnd)
{
    struct Case
    {
        int length;
        double offset;
        bool expected;
    } cases[] = {{100, 0, true}, {200, 98, true}, {200, 97.9, false}, {200, 150, true}, {0, 0, true}};
    for (const Case& k : cases) {
        QixChartController c;
        c.updateViewport(k.length, 800);
        c.setInitialScrollOffset(k.offset);
        EXPECT_EQ(c.isNearEnd(k.length), k.expected) << k.length << " " << k.offset;
    }
    // An unknown width counts as near the end, even with 500 bars and an offset of 0.
    QixChartController noWidth;
    EXPECT_TRUE(noWidth.isNearEnd(500));
}

TEST(Controller, PanAndZoomClamps)
{
    struct Case
    {
        const char* name;
        int length;
        double startOffset;
        double dx;
        // A drag to the left (negative dx) moves towards newer bars, at 8 px a bar: -80 px turns
        // 50 into 60. Panning stops at length - 2, or at 0 when that would be negative, as with
        // one bar.
        double expected;
    } pans[] = {{"one_bar", 1, 0, -50, 0}, {"far_right", 100, 0, -1e6, 98}, {"far_left", 100, 50, 1e6, 0},
        {"step", 100, 50, -80, 60}};
    for (const auto& k : pans) {
        QixChartController c;
        c.setInitialScrollOffset(k.startOffset);
        c.updatePan(k.length, k.dx);
        EXPECT_DOUBLE_EQ(c.scrollOffset(), k.expected) << k.name;
    }

    QixChartController z;
    z.setInitialScrollOffset(90);
    z.setScale(100, 16, 400);
    EXPECT_DOUBLE_EQ(z.candleWidth(), 16);
    EXPECT_DOUBLE_EQ(z.scrollOffset(), 99); // 90 + 25 clamps at length - 1

    // Zooming keeps the bar under the focal x in place. At 400 px that is bar 10 + 400 / 8 = 60,
    // and at 16 px a bar it needs an offset of 60 - 400 / 16 = 35.
    QixChartController focal;
    focal.setInitialScrollOffset(10);
    focal.updateScale(1000, 16, 400);
    EXPECT_DOUBLE_EQ(focal.scrollOffset(), 35);

    // A requested width of 100 is cut to the maximum of 50.
    QixChartController wide;
    wide.updateScale(100, 100, 0);
    EXPECT_DOUBLE_EQ(wide.candleWidth(), 50);
}

TEST(Controller, ScaleShortCutAndZoomBeforeLayout)
{
    QixChartController c;
    QSignalSpy spy(&c, &QixChartController::changed);
    // The width is already 8, so updateScale returns without a signal and without marking the view
    // as placed. setScale with the same arguments does both.
    c.updateScale(100, 8, 100);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(c.viewportPlaced());
    c.setScale(100, 8, 100);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(c.viewportPlaced());

    QixChartController early;
    // Zoom steps are ignored until a layout has given a width. After that zoomIn multiplies by 1.1
    // and zoomOut divides by it, so one of each returns to 8 within rounding.
    early.zoomIn();
    EXPECT_DOUBLE_EQ(early.candleWidth(), 8);
    early.updateViewport(100, 800);
    early.zoomIn();
    EXPECT_NEAR(early.candleWidth(), 8.8, 1e-9);
    early.zoomOut();
    EXPECT_NEAR(early.candleWidth(), 8, 1e-9);
}

TEST(Controller, PriceAxisScale)
{
    struct Case
    {
        double input;
        double expected;
        int bumps;
    } cases[] = {{100, 8, 1}, {0, 1, 0}, {-1, 1, 0}, {std::numeric_limits<double>::infinity(), 1, 0},
        {std::nan(""), 1, 0}, {1.0000001, 1, 0}, {0.01, 0.2, 1}, {2, 2, 1}};
    for (const Case& k : cases) {
        QixChartController c;
        c.setPriceAxisScale(k.input);
        EXPECT_DOUBLE_EQ(c.priceAxisScale(), k.expected) << k.input;
        EXPECT_EQ(c.viewRevision()->value(), k.bumps) << k.input;
    }
    QixChartController r;
    // Resetting a scale that is already 1 is no change. Further down, the set and the reset count
    // once each, which makes 2.
    r.resetPriceAxisScale();
    EXPECT_EQ(r.viewRevision()->value(), 0);
    r.setPriceAxisScale(3);
    r.resetPriceAxisScale();
    EXPECT_DOUBLE_EQ(r.priceAxisScale(), 1);
    EXPECT_EQ(r.viewRevision()->value(), 2);
}

TEST(Controller, CrosshairCountersAndIndexPastTheData)
{
    QixChartController c;
    c.showCrosshair({100, 50}, 5, 50);
    EXPECT_EQ(c.crosshairRevision()->value(), 1);
    EXPECT_EQ(c.crosshairIndexRevision()->value(), 1);
    c.showCrosshair({100.005, 50}, 5, 50); // under 0.01 px
    EXPECT_EQ(c.crosshairRevision()->value(), 1);
    // A negative index is stored as no index. Losing the index bumps both counters, although the
    // pointer is back at the position already stored; the identical call after it bumps neither.
    c.showCrosshair({100, 50}, -1, 50);
    EXPECT_FALSE(c.crosshairIndex());
    EXPECT_EQ(c.crosshairIndexRevision()->value(), 2);
    c.showCrosshair({100, 50}, -1, 50);
    EXPECT_EQ(c.crosshairRevision()->value(), 2);
    EXPECT_EQ(c.crosshairIndexRevision()->value(), 2);

    // An index past the data stays: the crosshair there shows an extrapolated time.
    c.showCrosshair({900, 50}, 80, 50);
    EXPECT_EQ(c.crosshairIndex(), 80);

    c.hideCrosshair();
    EXPECT_FALSE(c.crosshairPosition());
    const int after = c.crosshairRevision()->value();
    // Hiding a hidden crosshair must not bump the revision again.
    c.hideCrosshair();
    EXPECT_EQ(c.crosshairRevision()->value(), after);

    c.showCrosshair({10, 10}, 3, 50);
    // Blocking also clears the crosshair that is showing, not just later ones.
    c.setCrosshairBlocked(true);
    EXPECT_FALSE(c.crosshairIndex());
    EXPECT_TRUE(c.crosshairBlocked());
}

TEST(Controller, CrosshairReanchorsOnPan)
{
    QixChartController c;
    // x = 44 is the centre of bar 5 at offset 0: (5 + 0.5) * 8. After the pan the crosshair stays
    // on bar 5, so its x follows the bar to 28 and its y is kept.
    c.showCrosshair({44, 70}, 5, 100);
    c.updatePan(100, -16); // two bars to the right
    ASSERT_TRUE(c.crosshairPosition());
    EXPECT_DOUBLE_EQ(c.crosshairPosition()->x(), (5 - 2 + 0.5) * 8);
    EXPECT_DOUBLE_EQ(c.crosshairPosition()->y(), 70);
}

TEST(Controller, LoadedMoreAndInitialOffset)
{
    QixChartController c;
    c.setInitialScrollOffset(12.5);
    // The offset grows by the number of bars loaded, so 12.5 + 300 keeps the same bars in view
    // when they are added in front. A count of 0 changes nothing.
    c.handleLoadedMore(300);
    EXPECT_DOUBLE_EQ(c.scrollOffset(), 312.5);
    c.handleLoadedMore(0);
    EXPECT_DOUBLE_EQ(c.scrollOffset(), 312.5);
    // A negative initial offset is raised to 0.
    c.setInitialScrollOffset(-4);
    EXPECT_DOUBLE_EQ(c.scrollOffset(), 0);
}

TEST(Controller, FollowLatestBumpsViewOnly)
{
    QixChartController c;
    c.updateViewport(100, 800);
    QSignalSpy spy(&c, &QixChartController::changed);
    // Uses the same 80 % placement: 200 - 80 = 120. Only the view revision reports it; the changed
    // signal stays silent. A length of 0 gives 0, not -80.
    c.followLatest(200);
    EXPECT_DOUBLE_EQ(c.scrollOffset(), 120);
    EXPECT_TRUE(c.viewportPlaced());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(c.viewRevision()->value(), 1);
    c.followLatest(0);
    EXPECT_DOUBLE_EQ(c.scrollOffset(), 0);
}

TEST(Controller, RefreshThrottleWithTrailingRefresh)
{
    // Declared before the controller so that it is destroyed after it.
    test::ScopedManualClock time;
    QixChartController c;
    c.setDataRefreshMinInterval(std::chrono::milliseconds(72));
    c.requestDataRefresh();
    EXPECT_EQ(c.viewRevision()->value(), 1);
    time.clock.advanceMs(10);
    c.requestDataRefresh(); // dropped, a trailing refresh is scheduled
    c.requestDataRefresh(); // dropped, no second trailing refresh
    EXPECT_EQ(c.viewRevision()->value(), 1);
    EXPECT_EQ(time.clock.pendingCount(), 1);
    // Brings the time to 71 ms since the first refresh, one short of the interval. The trailing
    // refresh is due at 72, counted from that refresh and not from the dropped request at 10.
    time.clock.advanceMs(61);
    EXPECT_EQ(c.viewRevision()->value(), 1);
    time.clock.advanceMs(1);
    EXPECT_EQ(c.viewRevision()->value(), 2); // the last update before the lull is painted
    time.clock.advanceMs(1000);
    EXPECT_EQ(c.viewRevision()->value(), 2);

    // A forced request is never dropped, restarts the interval and makes a pending trailing refresh redundant.
    time.clock.advanceMs(10);
    c.requestDataRefresh();
    EXPECT_EQ(c.viewRevision()->value(), 3);
    time.clock.advanceMs(5);
    c.requestDataRefresh();
    c.requestDataRefresh(true);
    EXPECT_EQ(c.viewRevision()->value(), 4);
    time.clock.advanceMs(500);
    EXPECT_EQ(c.viewRevision()->value(), 4);
}

TEST(Controller, NoThrottleStoresNoTime)
{
    test::ScopedManualClock time;
    QixChartController c;
    // No interval is set, so both requests go through at once and the time of the last refresh
    // stays 0.
    c.requestDataRefresh();
    c.requestDataRefresh();
    EXPECT_EQ(c.viewRevision()->value(), 2);
    EXPECT_EQ(c.lastDataRefreshMicros(), 0);
    // A negative interval is stored as 0.
    c.setDataRefreshMinInterval(std::chrono::microseconds(-5));
    EXPECT_EQ(c.dataRefreshMinInterval().count(), 0);
}

TEST(Controller, DisposeSilencesEverything)
{
    test::ScopedManualClock time;
    QixChartController c;
    c.setDataRefreshMinInterval(std::chrono::milliseconds(50));
    c.requestDataRefresh();
    // Falls inside the 50 ms interval, so a trailing refresh is still pending when the controller
    // is disposed. Advancing 100 ms passes its due time, and the revision must stay at 1.
    c.requestDataRefresh();
    c.dispose();
    // A second dispose must be harmless.
    c.dispose();
    QSignalSpy spy(&c, &QixChartController::changed);
    c.setTool(nullptr);
    c.updatePan(100, 10);
    time.clock.advanceMs(100);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(c.viewRevision()->value(), 1);
    EXPECT_TRUE(c.isDisposed());
}

} // namespace
