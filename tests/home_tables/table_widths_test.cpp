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

// Every text cell of every row and every title in full: the column is wider than the text and the
// cell's padding on either side.
void expectNothingCut(OrderGrid& grid)
{
    QFont font = grid.font();
    font.setPixelSize(12);
    const QFontMetrics fm(font);
    QFont small = font;
    small.setPixelSize(10);
    const QFontMetrics sm(small);
    for (int c = 0; c < grid.columns().size(); ++c) {
        const OrderColumn& column = grid.columns()[c];
        const int width = grid.view()->columnWidth(c);
        EXPECT_LE(fm.horizontalAdvance(lookUpText(column.titleKey)) + 24, width) << column.key.toStdString();
        if (column.kind == OrderColumn::Kind::cancel)
            continue;
        for (int r = 0; r < int(grid.rows().size()); ++r) {
            const OrderCell cell = grid.cellOf(r, column.key);
            const QString text = cell.rich ? QString(cell.text).replace(u'\t', QStringLiteral(" / ")) : lookUpText(cell.text);
            EXPECT_LE(fm.horizontalAdvance(text) + 24, width) << column.key.toStdString() << " " << text.toStdString();
            if (!cell.tag.isEmpty()) {
                EXPECT_LE(sm.horizontalAdvance(lookUpText(cell.tag)) + 8 + 24, width) << column.key.toStdString();
            }
        }
    }
}

// The open-order tables at the main window's restored width and at a wide one, in English and Chinese:
// nothing is cut; with room enough the columns fill the view and nothing scrolls sideways.
TEST_F(TableWidthsTest, OpenOrderCellsAndTitlesAreNeverCut)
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
            expectNothingCut(*grid);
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
