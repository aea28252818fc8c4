/*
 * Pins the chart board's layout arithmetic to worked numbers, calling free functions with sizes
 * and points and no widgets. The cases go from laying out fresh charts, through judging whether a
 * board size counts, to scaling, resizing, maximising and docking one panel. Two limits come back
 * in several tests: a gap of 8 around and between panels, and a smallest panel of 280 by 220 that
 * gives way when the board is smaller still.
 */
#include <gtest/gtest.h>

#include "pages/home/chart_board/chart_board_geometry.h"

using namespace morvi::chart_board;

namespace {

void expectRect(const QRectF& actual, const QRectF& expected)
{
    // The tolerance lets thirds be written with two decimals, as 322.67 for 322.666.
    EXPECT_NEAR(actual.x(), expected.x(), 0.01);
    EXPECT_NEAR(actual.y(), expected.y(), 0.01);
    EXPECT_NEAR(actual.width(), expected.width(), 0.01);
    EXPECT_NEAR(actual.height(), expected.height(), 0.01);
}

TEST(ChartBoardGeometryTest, GridColumnCountsPutExtraChartsOnTheRight)
{
    // The index is the number of charts and each row adds up to it: 5 charts give 1 + 2 + 2.
    const std::vector<std::vector<int>> expected = {
        {}, {1}, {1, 1}, {1, 2}, {2, 2}, {1, 2, 2}, {2, 2, 2}, {2, 2, 3}, {2, 3, 3}, {3, 3, 3}, {2, 2, 3, 3},
    };
    for (int n = 0; n < int(expected.size()); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(buildColumnCounts(n, resolveColumns(n)), expected[std::size_t(n)]);
    }
}

TEST(ChartBoardGeometryTest, GridAndColumnQueueOnA1000By600Board)
{
    // Two columns share 1000 - 3 * 8, so each is 488 wide and the second starts at 8 + 488 + 8 =
    // 504. The queue's three columns share 1000 - 4 * 8.
    const QSizeF board(1000, 600);
    const std::vector<QRectF> grid = arrangeGrid(3, board);
    ASSERT_EQ(grid.size(), 3u);
    expectRect(grid[0], {8, 8, 488, 584});
    expectRect(grid[1], {504, 8, 488, 288});
    expectRect(grid[2], {504, 304, 488, 288});

    const std::vector<QRectF> queue = arrangeColumnQueue(3, board);
    ASSERT_EQ(queue.size(), 3u);
    expectRect(queue[0], {8, 8, 322.67, 584});
    expectRect(queue[1], {338.67, 8, 322.67, 584});
    expectRect(queue[2], {669.33, 8, 322.67, 584});

    expectRect(arrangeGrid(1, board)[0], {8, 8, 984, 584});
    EXPECT_TRUE(arrangeGrid(0, board).empty());
    EXPECT_TRUE(arrangeColumnQueue(0, board).empty());
}

TEST(ChartBoardGeometryTest, TransientBoardSizes)
{
    struct Case
    {
        QSizeF size;
        std::optional<QSizeF> reference;
        bool transient;
    };
    // Without a reference size just an empty board counts as transient, so 100 by 100 passes as a
    // real size there.
    const Case cases[] = {
        {{200, 500}, QSizeF(1000, 600), true},   // under 280 wide and under 45 % of the width
        {{1000, 200}, QSizeF(1000, 600), true},  // under 220 tall and under 45 % of the height
        {{300, 250}, QSizeF(1000, 600), false},
        {{270, 590}, QSizeF(500, 600), false},   // under 280 wide but above 45 % of both
        {{0, 600}, QSizeF(1000, 600), true},
        {{0, 600}, std::nullopt, true},
        {{100, 100}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height()).toStdString());
        EXPECT_EQ(isTransientBoardSize(c.size, c.reference), c.transient);
    }
}

TEST(ChartBoardGeometryTest, AutoArrangeOnlyBeyondTenPercent)
{
    // The change is judged per side: 1120 is 12 % wider and 530 is 11.7 % lower, while 950 by 570
    // is 5 % off on both.
    const QSizeF last(1000, 600);
    EXPECT_TRUE(needsAutoArrange({1000, 600}, std::nullopt));
    EXPECT_FALSE(needsAutoArrange({1080, 600}, last));
    EXPECT_TRUE(needsAutoArrange({1120, 600}, last));
    EXPECT_TRUE(needsAutoArrange({1000, 530}, last));
    EXPECT_FALSE(needsAutoArrange({950, 570}, last));
}

TEST(ChartBoardGeometryTest, ScalingAndFittingKeepPanelsOnTheBoard)
{
    // Halved, then raised to the minimum height.
    expectRect(scalePanelToBoard({300, 100, 600, 400}, {1000, 600}, {500, 300}), {150, 50, 300, 220});
    // Too big for a tiny board: the minimums give way.
    expectRect(QRectF(QPointF(), fitPanelSizeToBoard({600, 400}, {200, 150})), {0, 0, 184, 134});
    // The offset is held between 0 and board minus panel, here 700 across and 400 down.
    EXPECT_EQ(fitPanelOffsetToBoard({-40, 900}, {1000, 600}, {300, 200}), QPointF(0, 400));
}

TEST(ChartBoardGeometryTest, ResizeHandlesAndTheirEffect)
{
    const QSizeF panel(400, 300);
    struct Hit
    {
        QPointF at;
        std::optional<ResizeHandle> handle;
        Qt::CursorShape cursor;
    };
    // The bands reach 8 inwards, edge included. A point in both a side band and the bottom band
    // counts as the corner.
    const Hit hits[] = {
        {{4, 295}, ResizeHandle::bottomLeft, Qt::SizeBDiagCursor},
        {{396, 295}, ResizeHandle::bottomRight, Qt::SizeFDiagCursor},
        {{8, 100}, ResizeHandle::left, Qt::SizeHorCursor},
        {{392, 100}, ResizeHandle::right, Qt::SizeHorCursor},
        {{200, 292}, ResizeHandle::bottom, Qt::SizeVerCursor},
        {{200, 2}, std::nullopt, Qt::ArrowCursor},  // the top edge never resizes
        {{200, 100}, std::nullopt, Qt::ArrowCursor},
    };
    for (const Hit& h : hits) {
        SCOPED_TRACE(h.at.x());
        EXPECT_EQ(hitResizeHandle(h.at, panel), h.handle);
        EXPECT_EQ(cursorForHandle(hitResizeHandle(h.at, panel)), h.cursor);
    }
    // On a panel narrower than 16 the left band wins.
    EXPECT_EQ(hitResizeHandle({6, 50}, {10, 300}), ResizeHandle::left);

    // From the left edge: the right edge stays at 500.
    expectRect(resizePanel({100, 50}, {400, 300}, {200, 0}, ResizeHandle::left), {220, 50, 280, 300});
    expectRect(resizePanel({100, 50}, {400, 300}, {-50, 80}, ResizeHandle::bottomLeft), {50, 50, 450, 380});
    // The height would be 300 - 500, so the minimum of 220 holds; the width has no upper limit at
    // the board's edge.
    expectRect(resizePanel({100, 50}, {400, 300}, {900, -500}, ResizeHandle::bottomRight), {100, 50, 1300, 220});
    // Without a handle the panel grows as from the bottom right corner.
    expectRect(resizePanel({100, 50}, {400, 300}, {50, 50}, std::nullopt), {100, 50, 450, 350});
    expectRect(resizePanel({100, 50}, {400, 300}, {50, 50}, ResizeHandle::bottom), {100, 50, 400, 350});
}

TEST(ChartBoardGeometryTest, MaximisedPanelAndFallbackDock)
{
    expectRect(maximizedPanelRect({1000, 600}), {1, 0, 998, 600});
    // A width of 1 less the two side pixels would be negative, so it stops at 0.
    expectRect(maximizedPanelRect({1, 600}), {1, 0, 0, 600});
    expectRect(fallbackDockRect(2, {1000, 600}), {160, 572, 70, 22});
    // A high index is held 8 from the right edge: 1000 - 70 - 8.
    EXPECT_DOUBLE_EQ(fallbackDockRect(20, {1000, 600}).left(), 922);
    // The smaller ratio wins: 22 / 360 is below 70 / 560. An empty panel gives 1 instead of a
    // division by zero.
    EXPECT_DOUBLE_EQ(dockScale({560, 360}, {70, 22}), 22.0 / 360);
    EXPECT_DOUBLE_EQ(dockScale({0, 360}, {70, 22}), 1);
}

} // namespace
