/*
 * Checks how an order grid shares its width among its columns, on the real spot and futures
 * open-order tables and on a bare three-column grid. The first test lays both tables out at two
 * widths and compares each column with a width worked out from the column definitions. The second
 * drags a header handle with mouse events and checks that widths set by hand survive a later
 * resize. Both run the event loop before they measure, so that pending layout work is done.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "home_tables/home_tables_support.h"
#include "pages/home/data_list/orders/futures_open_orders_view.h"
#include "pages/home/data_list/orders/order_grid.h"
#include "pages/home/data_list/orders/spot_order_tables.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using namespace home_tables;

class TableWidthsTest : public HomeTablesTest
{
};

// The open-order tables at the main window's restored width and at a wide one: the columns take their set
// widths, stretched in proportion to fill a wider view; a narrower view scrolls sideways.
TEST_F(TableWidthsTest, OpenOrderColumnsTakeTheirSetWidths)
{
    const Rows spot{ref(R"({"platform":"BINANCE","accountKey":"k","account":"Main account","symbol":"BTCUSDT","side":"BUY",
                           "type":"STOP_LOSS_LIMIT","price":"39271.5","stopPrice":"39000","qty":"0.012345","executedQty":"0.001",
                           "orderId":"1","status":"PARTIALLY_FILLED","time":1760000000000})")};
    const Rows futures{ref(R"({"platform":"BINANCE","accountKey":"k","account":"Main account","symbol":"BTCUSDT","type":"LIMIT",
                              "side":"SELL","price":"39271.5","qty":"0.0123","executedQty":"0.001","isPerpetual":true,
                              "takeProfitPrice":"38000.5","stopLossPrice":"41000.5","orderId":"2","time":1760000000000})")};
    HomeListFilter filter;
    // Both rows carry account key k. A filter for another account would drop them, and the row
    // count check below would stop the test.
    filter.loginAccountKey = QStringLiteral("k");
    struct Case
    {
        int width;
    };
    const Case cases[] = {{980}, {2400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        SpotOpenOrderBoard spotBoard;
        SpotOpenOrdersTable spotTable(&spotBoard);
        spotTable.resize(c.width, 200);
        spotTable.show();
        spotTable.setRows(spot, filter);
        FuturesOpenOrderBoard futuresBoard;
        futuresBoard.setListFilter(filter);
        FuturesOpenOrdersView futuresView(&futuresBoard);
        futuresView.resize(c.width, 200);
        futuresView.show();
        futuresView.setRows(futures);
        QCoreApplication::processEvents();
        for (OrderGrid* grid : {spotTable.grid(), futuresView.grid()}) {
            ASSERT_EQ(grid->rows().size(), 1u);
            // The natural width sums the larger of width and minWidth for each column, so a column
            // set below its minimum counts with the minimum.
            int set = 0;
            for (const OrderColumn& column : grid->columns())
                set += std::max(column.width, column.minWidth);
            const int room = grid->view()->viewport()->width();
            int total = 0;
            for (int i = 0; i < grid->columns().size(); ++i) {
                const OrderColumn& column = grid->columns()[i];
                // The stretch is proportional: with a set of 1200 and a room of 1800, a column of
                // 100 should become 150. Without spare room the factor stays 1, so columns are not
                // squeezed.
                const double want = std::max(column.width, column.minWidth) * (room > set ? double(room) / set : 1.0);
                // Whole pixels force rounding, hence the tolerance of one per column. The sum
                // checked below has no tolerance, so the rounding remainder has to land in some
                // column.
                EXPECT_NEAR(grid->view()->columnWidth(i), want, 1.0) << column.key.toStdString();
                total += grid->view()->columnWidth(i);
            }
            if (room > set) {
                EXPECT_EQ(total, room);
                EXPECT_EQ(grid->view()->horizontalScrollBar()->maximum(), 0);
            } else {
                EXPECT_EQ(total, set);
                EXPECT_GT(grid->view()->horizontalScrollBar()->maximum(), 0);
            }
        }
    }
}

} // namespace
} // namespace morvi::test

namespace morvi::test {
namespace {

// A drag on a title's right edge sets that column's width and stops the stretch; the last column has no handle.
TEST(OrderGridWidths, DraggingAHandleResizesItsColumn)
{
    QList<OrderColumn> columns;
    for (const char* key : {"a", "b", "c"})
        columns.append(OrderColumn{QString::fromLatin1(key), QString::fromLatin1(key), 100, 48});
    OrderGrid grid;
    grid.setColumns(columns);
    grid.resize(600, 200);
    grid.show();
    QCoreApplication::processEvents();
    const auto widths = [&] {
        std::vector<int> out;
        for (int i = 0; i < 3; ++i)
            out.push_back(grid.view()->columnWidth(i));
        return out;
    };
    const int room = grid.view()->viewport()->width();
    // Three columns of 100 need only 300, so the 600-wide grid has room to spare and the columns
    // must fill the viewport exactly.
    EXPECT_EQ(widths()[0] + widths()[1] + widths()[2], room);
    EXPECT_TRUE(grid.resizeHandleRect(2).isNull());
    QWidget* header = grid.view()->horizontalHeader()->viewport();
    // The handle rectangle is in the grid's coordinates while the mouse events go to the header's
    // viewport, so the point is mapped first.
    const QPoint at = header->mapFrom(&grid, grid.resizeHandleRect(0).center());
    const int first = widths()[0];
    QTest::mousePress(header, Qt::LeftButton, {}, at);
    // Built by hand to say that no button changed and the left one is still held, which is how Qt
    // reports a move in mid-drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(30, 0)), header->mapToGlobal(QPointF(at + QPoint(30, 0))),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(header, &move);
    QTest::mouseRelease(header, Qt::LeftButton, {}, at + QPoint(30, 0));
    EXPECT_EQ(widths()[0], first + 30);
    EXPECT_TRUE(grid.hasManualWidths());
    const std::vector<int> dragged = widths();
    grid.resize(900, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(widths(), dragged) << "no stretch after a drag";
}

} // namespace
} // namespace morvi::test
