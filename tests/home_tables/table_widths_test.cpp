#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QScrollBar>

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

// Each column at its set width (at least its minimum) when the view is too narrow, grown in proportion when
// there is room; a long text is cut, never widening its column.
void expectSetWidths(OrderGrid& grid, bool fits)
{
    int set = 0;
    for (const OrderColumn& column : grid.columns())
        set += std::max(column.width, column.minWidth);
    const int room = grid.view()->viewport()->width();
    for (int c = 0; c < grid.columns().size(); ++c) {
        const OrderColumn& column = grid.columns()[c];
        const int width = std::max(column.width, column.minWidth);
        if (fits)
            // The last column takes what the rounding of the others left.
            EXPECT_NEAR(grid.view()->columnWidth(c), double(width) * room / set,
                        c + 1 == grid.columns().size() ? double(grid.columns().size()) : 1.0)
                << column.key.toStdString();
        else
            EXPECT_EQ(grid.view()->columnWidth(c), width) << column.key.toStdString();
    }
}

// The open-order tables at the main window's restored width and at a wide one, in English and Chinese: the
// columns keep their widths whatever the texts; with room enough they fill the view and nothing scrolls sideways.
TEST_F(TableWidthsTest, OpenOrderColumnsKeepTheirWidths)
{
    const Rows spot{ref(R"({"platform":"BINANCE","accountKey":"k","account":"Main account","symbol":"BTCUSDT","side":"BUY",
                           "type":"STOP_LOSS_LIMIT","price":"39271.5","stopPrice":"39000","qty":"0.012345","executedQty":"0.001",
                           "orderId":"1","status":"PARTIALLY_FILLED","time":1760000000000})")};
    const Rows futures{ref(R"({"platform":"BINANCE","accountKey":"k","account":"Main account","symbol":"BTCUSDT","type":"LIMIT",
                              "side":"SELL","price":"39271.5","qty":"0.0123","executedQty":"0.001","isPerpetual":true,
                              "takeProfitPrice":"38000.5","stopLossPrice":"41000.5","orderId":"2","time":1760000000000})")};
    HomeListFilter filter;
    filter.loginAccountKey = QStringLiteral("k");
    struct Case
    {
        const char* language;
        const char* country;
        int width;
        bool fits;
    };
    const Case cases[] = {{"en", "US", 980, false}, {"zh", "CN", 980, false}, {"en", "US", 1560, true}, {"zh", "CN", 1560, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.width));
        TranslationHost::current().setLocale(AppLocale{QString::fromLatin1(c.language), QString::fromLatin1(c.country)});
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
            expectSetWidths(*grid, c.fits);
            if (!c.fits)
                continue;
            EXPECT_EQ(grid->view()->horizontalScrollBar()->maximum(), 0);
            int total = 0;
            for (int i = 0; i < grid->columns().size(); ++i)
                total += grid->view()->columnWidth(i);
            EXPECT_EQ(total, grid->view()->viewport()->width());
        }
    }
}

} // namespace
} // namespace morvi::test
