/*
 * Checks how the home page divides its space, first in the plain functions that turn a size and a
 * stored share into pane sizes, then in a real page moved by mouse. The functions keep to minimum
 * sizes, and the layout object holds the left width and the two height shares that drags change,
 * so a drag is tested as pixels in and a stored value out. The page tests compare exact
 * rectangles, and in them the later numbers build on the drags made earlier.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/home/home_page.h"
#include "pages/home/home_page_layout.h"

using namespace morvi;

namespace {

struct ColumnCase
{
    double pageWidth;
    double leftWidth;
    double lower;
    double upper;
    double left;
};

TEST(HomePageLayoutTest, ColumnsKeepTheirMinimumsOrShareThemWhenTooNarrow)
{
    // One pixel goes to the dividing line, so 1330 leaves 1329 and the upper limit is 1329 - 220 =
    // 1109. When both limits meet, as for width 300, the stored left width no longer matters.
    const ColumnCase cases[] = {
        {1330, 300, 150, 1109, 300},
        {1330, 20, 150, 1109, 150},
        {1330, 5000, 150, 1109, 1109},
        // 299 usable is below 150 + 220: both minimums shrink by 299 / 370.
        {300, 300, 150 * 299.0 / 370, 150 * 299.0 / 370, 150 * 299.0 / 370},
        {300, 10, 150 * 299.0 / 370, 150 * 299.0 / 370, 150 * 299.0 / 370},
        {1, 300, 0, 0, 0},
        {0, 300, 0, 0, 0},
    };
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.pageWidth);
        const HomeColumnsGeometry g = resolveHomeColumns(c.pageWidth, c.leftWidth);
        EXPECT_NEAR(g.lowerLimit, c.lower, 1e-9);
        EXPECT_NEAR(g.upperLimit, c.upper, 1e-9);
        EXPECT_NEAR(g.leftWidth, c.left, 1e-9);
        EXPECT_NEAR(g.leftWidth + g.rightWidth, g.usableWidth, 1e-9);
    }
}

TEST(HomePageLayoutTest, ColumnDividerDragStopsAtTheLimits)
{
    HomePageLayout layout;
    layout.updateLeftWidthFraction(1000, 1329);
    EXPECT_DOUBLE_EQ(layout.leftWidth.value(), 1109);
    layout.updateLeftWidthFraction(-5000, 1329);
    EXPECT_DOUBLE_EQ(layout.leftWidth.value(), 150);
    layout.updateLeftWidthFraction(40, 0);  // no usable width: nothing
    EXPECT_DOUBLE_EQ(layout.leftWidth.value(), 150);
}

TEST(HomePageLayoutTest, RightColumnSharesItsHeightWithinTheMinimums)
{
    struct Case
    {
        double height;
        double lower;
        double upper;
        double board;
    };
    // Both parts need 120 pixels: of 699 usable that is about 0.1717 to 0.8283. With 199 usable
    // there is no room for 240, so both limits fall on 0.5. With nothing usable the range opens to
    // 0 to 1 and the heights are 0.
    const Case cases[] = {
        {700, 120.0 / 699, 1 - 120.0 / 699, 0.8 * 699},
        {200, 0.5, 0.5, 99.5},
        {1, 0, 1, 0},
        {0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const HomeRightColumnGeometry g = resolveHomeRightColumn(c.height, 0.8);
        EXPECT_NEAR(g.lowerFraction, c.lower, 1e-4);
        EXPECT_NEAR(g.upperFraction, c.upper, 1e-4);
        EXPECT_NEAR(g.boardHeight, c.board, 1e-9);
        EXPECT_NEAR(g.boardHeight + g.tablesHeight, g.usableHeight, 1e-9);
    }
}

TEST(HomePageLayoutTest, RightDividerDragMovesTheFractionWithinItsLimits)
{
    HomePageLayout layout;
    layout.updateTopHeightFraction(-69.9, 699, 0.1717, 0.8283);
    EXPECT_NEAR(layout.topHeightFraction.value(), 0.7, 1e-9);
    layout.updateTopHeightFraction(10000, 699, 0.1717, 0.8283);
    EXPECT_DOUBLE_EQ(layout.topHeightFraction.value(), 0.8283);
    // Lower above upper: the upper limit holds.
    layout.updateTopHeightFraction(-10000, 699, 0.9, 0.6);
    // The value falls below both limits and still ends at 0.6, so the upper limit has to be
    // applied last. std::clamp is undefined for a lower bound above the upper one.
    EXPECT_DOUBLE_EQ(layout.topHeightFraction.value(), 0.6);
    layout.updateTopHeightFraction(100, 0, 0, 1);
    EXPECT_DOUBLE_EQ(layout.topHeightFraction.value(), 0.6);
}

TEST(HomePageLayoutTest, FirstLeftLayoutGivesResourceManagementAbout350Pixels)
{
    struct Case
    {
        double height;
        double share;
        int marketWeight;
        int resourceWeight;
    };
    // At 800 the resource pane gets 350, so the market share is 450 / 800. At 400 the market's
    // minimum of 250 wins: 250 / 400. At 300 the minimums 250 and 120 do not fit, so both are
    // scaled by their sum. The weights are thousandths rounded on their own, so 562.5 and 437.5
    // become 563 and 438.
    const Case cases[] = {
        {800, 0.5625, 563, 438},
        {400, 0.625, 625, 375},
        {300, (250.0 / 300) / (250.0 / 300 + 120.0 / 300), 676, 324},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        HomePageLayout layout;
        const HomeLeftColumnGeometry g = resolveHomeLeftColumn(c.height, layout);
        EXPECT_NEAR(g.marketShare, c.share, 1e-9);
        EXPECT_EQ(g.marketWeight, c.marketWeight);
        EXPECT_EQ(g.resourceWeight, c.resourceWeight);
        // The first call stores the share it chose in the layout, and later calls use it instead
        // of the 350 pixel rule.
        EXPECT_TRUE(layout.marketPaneFractionResolved.value());
        EXPECT_EQ(g.marketHeight + g.resourceHeight, int(c.height) - 6);
    }
}

TEST(HomePageLayoutTest, LeftShareIsKeptWhenTheWindowGrowsAndMovesWithItsDivider)
{
    HomePageLayout layout;
    const HomeLeftColumnGeometry first = resolveHomeLeftColumn(800, layout);
    const HomeLeftColumnGeometry grown = resolveHomeLeftColumn(1200, layout);
    EXPECT_DOUBLE_EQ(grown.marketShare, first.marketShare);
    EXPECT_GT(grown.resourceHeight, 350);

    const HomeLeftColumnShares s = resolveHomeLeftShares(1200);
    layout.updateMarketPaneFraction(120, 1200, s.topShare, s.bottomShare);
    EXPECT_NEAR(layout.marketPaneFraction.value(), 0.5625 + 0.1, 1e-9);
    layout.updateMarketPaneFraction(5000, 1200, s.topShare, s.bottomShare);
    EXPECT_NEAR(layout.marketPaneFraction.value(), 1 - 120.0 / 1200, 1e-9);

    // A drag before any layout fixes the share too.
    HomePageLayout fresh;
    fresh.updateMarketPaneFraction(0, 600, 0.2, 0.2);
    EXPECT_TRUE(fresh.marketPaneFractionResolved.value());
    // The drag moved nothing but still marked the share of 0.5 as chosen. Otherwise the first
    // layout would have picked 250 / 600.
    EXPECT_DOUBLE_EQ(resolveHomeLeftColumn(600, fresh).marketShare, 0.5);
}

void dragBy(QWidget* handle, QPoint delta)
{
    const QPoint start(2, 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    const QPointF to = QPointF(start + delta);
    // A move event has no causing button, only the held one in its button state. The global
    // position is worked out before sending, while the handle still stands where it was pressed.
    QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + delta);
}

TEST(HomePageTest, PanesFollowTheLayoutAndTheColumnDividerDrags)
{
    HomePage page;
    page.resize(1330, 800);
    page.show();
    // 794 pixels after the line and the strip, shared 563 : 438.
    EXPECT_EQ(page.marketListPane()->geometry(), QRect(0, 0, 300, 447));
    EXPECT_EQ(page.resourcePane()->geometry(), QRect(0, 453, 300, 347));
    EXPECT_EQ(page.chartArea()->geometry().left(), 301);
    EXPECT_EQ(page.chartArea()->width(), 1029);
    EXPECT_EQ(page.chartArea()->height(), qRound(0.8 * 799));
    EXPECT_EQ(page.tablesPane()->geometry().bottom(), 799);

    auto* handle = page.findChild<QWidget*>(QStringLiteral("home_column_divider"));
    ASSERT_NE(handle, nullptr);
    // The grab strip is 5 wide and centred on the one pixel line at x = 300. Pressing at 2 and
    // moving to 42 is a drag of 40, from 300 to 340.
    EXPECT_EQ(handle->geometry(), QRect(298, 0, 5, 800));
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 100));
    EXPECT_TRUE(page.layoutState().isVerticalDragging.value());
    QMouseEvent move(QEvent::MouseMove, QPointF(42, 100), handle->mapToGlobal(QPointF(42, 100)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(handle, &move);
    EXPECT_DOUBLE_EQ(page.layoutState().leftWidth.value(), 340);
    EXPECT_EQ(page.marketListPane()->width(), 340);
    EXPECT_EQ(page.chartArea()->geometry().left(), 341);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(42, 100));
    EXPECT_FALSE(page.layoutState().isVerticalDragging.value());

    // The right column's strip lies over its line and moves the chart area's share.
    auto* chartDivider = page.findChild<QWidget*>(QStringLiteral("home_chart_divider"));
    ASSERT_NE(chartDivider, nullptr);
    EXPECT_EQ(chartDivider->geometry().top(), 637);  // 639.2 - 2.5
    dragBy(chartDivider, QPoint(0, -79));
    EXPECT_NEAR(page.layoutState().topHeightFraction.value(), 0.8 - 79.0 / 799, 1e-9);
    EXPECT_EQ(page.chartArea()->height(), qRound((0.8 - 79.0 / 799) * 799));

    // The left column's strip sits between the panes and moves the market list's share.
    auto* marketDivider = page.findChild<QWidget*>(QStringLiteral("home_market_divider"));
    ASSERT_NE(marketDivider, nullptr);
    // Below the 447 pixel pane comes the line and then this strip, up to the resource pane at 453.
    // Its width of 340 comes from the column drag above.
    EXPECT_EQ(marketDivider->geometry(), QRect(0, 448, 340, 5));
    const double share = page.layoutState().marketPaneFraction.value();
    dragBy(marketDivider, QPoint(0, 80));
    EXPECT_NEAR(page.layoutState().marketPaneFraction.value(), share + 80.0 / 800, 1e-9);
    EXPECT_GT(page.marketListPane()->height(), 447 + 70);
    EXPECT_FALSE(page.layoutState().isMarketDragging.value());
}

// The app's home page leaves the chart board (its controller, charts and requests) and the reading of
// the blueprint packages to the turn after the window's first frame: the first frame shows the panes
// at their final places, and the board then fills its slot without moving anything.
TEST(HomePageTest, ChartBoardAfterTheFirstFrameFillsItsSlotInPlace)
{
    ManualClock clock;
    // The manual clock has to be in place before the page is built, so that the first frame comes
    // only when runFrame is called.
    Clock::setInstance(&clock);
    QTemporaryDir blueprints;
    auto& loader = ServiceRegistry::instance().put(std::make_unique<BlueprintWorkspaceLoader>(blueprints.path()));
    {
        // The inner block destroys the page before the loader leaves the registry and before the
        // clock, a local of this test, is taken out again.
        HomePage page(nullptr, HomePage::ChartAreaBuild::afterFirstFrame);
        page.resize(1330, 800);
        page.show();
        EXPECT_EQ(page.chartBoard(), nullptr);
        EXPECT_FALSE(loader.isLoaded());
        const QRect slot = page.chartArea()->geometry();
        const QRect market = page.marketListPane()->geometry();
        EXPECT_EQ(slot, QRect(301, 0, 1029, qRound(0.8 * 799)));

        clock.runFrame();
        EXPECT_TRUE(loader.isLoaded());
        ASSERT_NE(page.chartBoard(), nullptr);
        EXPECT_EQ(page.chartBoard()->parentWidget(), page.chartArea());
        EXPECT_TRUE(page.chartBoard()->isVisible());
        QCoreApplication::processEvents();
        EXPECT_EQ(page.chartBoard()->geometry(), QRect(QPoint(0, 0), slot.size()));
        EXPECT_EQ(page.chartArea()->geometry(), slot);
        EXPECT_EQ(page.marketListPane()->geometry(), market);
    }
    // A page closed before its frame builds nothing afterwards.
    {
        auto page = std::make_unique<HomePage>(nullptr, HomePage::ChartAreaBuild::afterFirstFrame);
        page.reset();
        // The deferred work was asked for by a page that is gone, so this frame must not touch it.
        clock.runFrame();
    }
    ServiceRegistry::instance().remove<BlueprintWorkspaceLoader>();
    Clock::setInstance(nullptr);
}

} // namespace
