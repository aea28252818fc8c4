/*
 * Drives the home page's order, trade and asset tables through their widgets and checks the cell
 * texts, menus, dialogs and edits that result. Tests pass JSON rows to setRows, find a row again
 * by its order id or index and read the grid's cells. Edits go through the dialog or
 * submitInlineModify, while the fixture's gateway supplies an account, the recording operations
 * log the calls, and recordAlerts collects the error messages. Dialogs, menus and alerts finish in
 * the event loop, so the tests wait for a condition with spinUntil before relying on it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/trading/home_tables/home_table_edits.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/overlay_dialog.h"
#include "home_tables/home_tables_support.h"
#include "pages/home/data_list/orders/futures_open_orders_view.h"
#include "pages/home/data_list/orders/order_grid.h"
#include "pages/home/data_list/widgets/in_line_tp_sl_cell.h"
#include "pages/home/data_list/orders/spot_order_tables.h"
#include "support/async_wait.h"
#include "trading/recording_trading_operations.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using namespace home_tables;

// The spot order's account, as the order service would give it with its credentials.
class RecordingGateway final : public HomeTableEditGateway
{
public:
    // Finishes without suspending and echoes the key it was asked for, so an edit can go on to the
    // recorded operations without a real account lookup.
    QCoro::Task<std::optional<OrderAccount>> resolveSpotAccount(QString accountKey) override
    {
        co_return OrderAccount{QStringLiteral("Binance"), QStringLiteral("k"), QStringLiteral("s"), {}, accountKey};
    }
};

class TablesWidgetTest : public HomeTablesTest
{
protected:
    // The base fixture is set up first and the gateway installed after it; TearDown undoes the two
    // in reverse order.
    void SetUp() override
    {
        HomeTablesTest::SetUp();
        HomeTableEditGateway::install(&gateway);
        filter.loginAccountKey = QStringLiteral("k");
    }
    void TearDown() override
    {
        // The installed gateway is a member of this fixture and dies with it, so the global
        // pointer has to be cleared here or it would dangle into the next test.
        HomeTableEditGateway::install(nullptr);
        HomeTablesTest::TearDown();
    }
    // Replaces the table's error display with one that appends "title|message" to alerts and
    // returns at once, so no error dialog opens that a test would have to close. The lambda holds
    // this, so the table must not outlive the fixture.
    template <class T>
    void recordAlerts(T& table)
    {
        table.showError = [this](QString title, QString message) -> QCoro::Task<void> {
            alerts << title + QStringLiteral("|") + message;
            co_return;
        };
    }
    // Writes a picture only when MORVI_TEST_OUTPUT names a directory; in an ordinary run it
    // returns early, and no check depends on it.
    static void save(QWidget& w, const char* name)
    {
        const QString dir = qEnvironmentVariable("MORVI_TEST_OUTPUT");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        // On the page's dark background, as the home page shows the tables.
        QPixmap picture(w.size());
        picture.fill(QColor::fromRgba(0xFF131417));
        // DrawChildren alone leaves out the widget's own window background, so the colour filled
        // in above shows through wherever nothing is painted.
        w.render(&picture, {}, {}, QWidget::DrawChildren);
        picture.save(dir + QStringLiteral("/home_tables_%1.png").arg(QString::fromLatin1(name)));
    }
    RecordingGateway gateway;
    RecordingOperationsScope ops;  // what reached the exchange side
    HomeListFilter filter;
    QStringList alerts;
};

// A Binance order list (limit buy with TP and SL legs), an HTX order, and a filled Binance order.
Rows spotRows()
{
    // Six rows that should give three lines under a filter for account k: the first three share
    // orderListId 7 and merge into one, the HTX order and order 9 stand alone, and the last
    // belongs to another account and is dropped.
    return {ref(R"({"platform":"BINANCE","accountKey":"k","account":"Main","symbol":"BTCUSDT","side":"BUY","type":"LIMIT",
                   "price":"100","qty":"2","executedQty":"0.5","orderId":"1","orderListId":7,"status":"NEW","time":1760000000000})"),
            ref(R"({"platform":"BINANCE","accountKey":"k","account":"Main","symbol":"BTCUSDT","side":"SELL","type":"LIMIT_MAKER",
                   "price":"120","qty":"2","orderId":"2","orderListId":7,"workingTime":-1,"status":"NEW","time":1760000000000})"),
            ref(R"({"platform":"BINANCE","accountKey":"k","account":"Main","symbol":"BTCUSDT","side":"SELL","type":"STOP_LOSS_LIMIT",
                   "price":"89","stopPrice":"90","qty":"2","orderId":"3","orderListId":7,"workingTime":-1,"status":"NEW","time":1760000000000})"),
            ref(R"({"platform":"HTX","accountKey":"k","account":"Main","symbol":"ethusdt","side":"sell","type":"sell-limit",
                   "price":"2000","qty":"1","orderId":"h1","takeProfitPrice":"1900","status":"submitted","time":1760000000001})"),
            ref(R"({"platform":"BINANCE","accountKey":"k","account":"Main","symbol":"SOLUSDT","side":"BUY","type":"LIMIT",
                   "price":"10","qty":"1","executedQty":"1","orderId":"9","listClientOrderId":"L9","takeProfitPrice":"12",
                   "status":"PARTIALLY_FILLED","time":1760000000002})"),
            ref(R"({"platform":"BINANCE","accountKey":"other","symbol":"BTCUSDT","side":"BUY","type":"LIMIT","orderId":"x"})")};
}

// Finds a row by order id, so the tests need not know how the grid sorts. Gives -1 when the id is
// absent, which must not be used as an index: the cast to size_t would turn it into a huge number.
int rowOfOrder(OrderGrid& grid, const char* orderId)
{
    for (int i = 0; i < int(grid.rows().size()); ++i)
        if (trimmed(*grid.rows()[std::size_t(i)], "orderId") == orderId)
            return i;
    return -1;
}

TEST_F(TablesWidgetTest, SpotOpenOrdersShowListsMergedWithTheirLegsAndTheRightMenus)
{
    SpotOpenOrderBoard board;
    SpotOpenOrdersTable table(&board);
    recordAlerts(table);
    table.resize(1600, 300);
    table.show();
    table.setRows(spotRows(), filter);
    OrderGrid& grid = *table.grid();
    ASSERT_EQ(grid.columns().size(), 14);
    ASSERT_EQ(grid.rows().size(), 3u);
    const int list = rowOfOrder(grid, "1");
    ASSERT_GE(list, 0);
    // The merged line takes its values from the legs: the TP is the price of the LIMIT_MAKER leg,
    // 120, and the SL is the stopPrice of the stop leg, 90, not its limit price of 89.
    EXPECT_EQ(grid.cellOf(list, QStringLiteral("takeProfitPrice")).text, QStringLiteral("120.0000"));
    EXPECT_EQ(grid.cellOf(list, QStringLiteral("stopLossPrice")).text, QStringLiteral("90.0000"));
    EXPECT_EQ(grid.cellOf(list, QStringLiteral("executedQty")).text, QStringLiteral("0.5000 BTC"));
    EXPECT_EQ(grid.cellOf(list, QStringLiteral("status")).text, lookUpText(QStringLiteral("waiting_match_label")));
    const int htx = rowOfOrder(grid, "h1");
    // The HTX row says "sell" in lower case; the cell shows the same upper-case form for both
    // exchanges.
    EXPECT_EQ(grid.cellOf(htx, QStringLiteral("side")).text, QStringLiteral("SELL"));
    EXPECT_EQ(table.menuEntries(*grid.rows()[std::size_t(list)]),
              (QStringList{"tp_sl", "cancel", "chart", "depth"}));
    // The HTX order has a take profit too, yet its menu lacks the tp_sl entry that the Binance
    // list order gets.
    EXPECT_EQ(table.menuEntries(*grid.rows()[std::size_t(htx)]), (QStringList{"cancel", "chart", "depth"}));
    save(table, "spot_open_orders");

    // The menu opens on the page's menu host, with its icons; its chart entry is the page's chart opener.
    EXPECT_FALSE(table.openMenu(*grid.rows()[std::size_t(list)], QPoint(10, 10)));
    QWidget page;
    ContextMenuHost host(new QWidget, {}, &page);
    page.resize(800, 600);
    page.show();
    table.menuHost = [&host] { return &host; };
    QStringList charts;
    table.openChart = [&charts](const Row& r) { charts << qtext(r, "symbol"); };
    // The same call that failed above now succeeds, since menuHost gives it a host to open on. The
    // position is in global coordinates, hence the mapping from the page.
    ASSERT_TRUE(table.openMenu(*grid.rows()[std::size_t(list)], page.mapToGlobal(QPoint(100, 100))));
    clock().advance(20);  // the menu opens once its window is active
    ASSERT_TRUE(spinUntil([&] { return host.isMenuOpen(); }, 2000));
    ASSERT_EQ(host.itemsOf(false).size(), 4);
    QStringList shown;
    // Each entry is flattened to id:label:icon:size, so one list comparison covers order and
    // content. An entry without an icon size would show as 0.
    for (const ContextMenuItem& i : host.itemsOf(false))
        shown << i.id + u':' + i.label + u':' + i.icon + u':' + QString::number(i.iconSize.value_or(0));
    EXPECT_EQ(shown, (QStringList{"tp_sl:take_profit_stop_loss:assets/svg/tune.svg:13",
                                  "cancel:cancel_order:assets/svg/close.svg:11",
                                  "chart:view_chart:assets/svg/chart_window.svg:13",
                                  "depth:trading_depth:assets/svg/depth.svg:13"}));
    EXPECT_EQ(host.itemsOf(false)[0].iconColor, std::optional<QRgb>(0xFFFF5714));
    EXPECT_FALSE(host.itemsOf(false)[2].iconColor);
    // Runs the entry's handler directly instead of clicking it; openChart must then receive the
    // row the menu was opened for.
    host.itemsOf(false)[2].onTap();
    EXPECT_EQ(charts, (QStringList{qtext(*grid.rows()[std::size_t(list)], "symbol")}));
    host.close();
}

TEST_F(TablesWidgetTest, SpotTpSlDialogReadsATextThatIsNoPriceAsNoValueAndSendsTheChangedLegOnly)
{
    SpotOpenOrderBoard board;
    SpotOpenOrdersTable table(&board);
    recordAlerts(table);
    table.resize(1600, 300);
    table.show();
    table.setRows(spotRows(), filter);
    // A copy, not a reference: the edits below can change the grid's rows, while this row has to
    // keep the values the dialog is opened with.
    const Row listRow = *table.grid()->rows()[std::size_t(rowOfOrder(*table.grid(), "1"))];
    // QPointer turns null when the route is deleted, so the waits below accept either a null
    // pointer or a route that reports itself closed.
    QPointer<OverlayDialogRoute> route = table.openTpSlDialog(listRow);
    ASSERT_TRUE(route);
    QWidget* content = table.tpSlDialogContent();
    save(*table.window(), "spot_tp_sl_dialog");
    auto* tp = content->findChild<QLineEdit*>(QStringLiteral("tpInput"));
    auto* sl = content->findChild<QLineEdit*>(QStringLiteral("slInput"));
    auto* confirm = content->findChild<ButtonWidget*>(QStringLiteral("tpSlConfirm"));
    ASSERT_TRUE(tp && sl && confirm);
    // The inputs hold the plain numbers, 120 and 90, without the four decimals that the grid's
    // cells show.
    EXPECT_EQ(tp->text(), QStringLiteral("120"));
    EXPECT_EQ(sl->text(), QStringLiteral("90"));
    // A grouped number is no price: it neither sets nor clears the TP, so nothing changed and the dialog closes.
    tp->setText(QStringLiteral("1,234"));
    confirm->invokeTap();
    ASSERT_TRUE(spinUntil([&] { return route.isNull() || route->isClosed(); }, 1000));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
    EXPECT_TRUE(ops->calls.isEmpty());
    route = table.openTpSlDialog(listRow);
    ASSERT_TRUE(route);
    // The second dialog has its own content, so the input and the button are looked up again; the
    // earlier pointers belong to the closed dialog.
    content = table.tpSlDialogContent();
    tp = content->findChild<QLineEdit*>(QStringLiteral("tpInput"));
    confirm = content->findChild<ButtonWidget*>(QStringLiteral("tpSlConfirm"));
    ASSERT_TRUE(tp && confirm);
    // A new TP: the change goes with the SL as it stands (Binance takes both legs), shown as pending at once;
    // the dialog closes.
    tp->setText(QStringLiteral("125"));
    confirm->invokeTap();
    ASSERT_TRUE(spinUntil([&] { return route.isNull() || route->isClosed(); }, 1000));
    // The order matters: the mask goes up before the request and comes down last, after the sound
    // cue. The untouched SL travels along as 90, taken from the row.
    EXPECT_EQ(ops->calls, (QStringList{"mask", "spotTpSl:BINANCE:sl=90,tp=125", "cue:open", "unmask"}));
    const int list = rowOfOrder(*table.grid(), "1");
    EXPECT_EQ(table.grid()->cellOf(list, QStringLiteral("takeProfitPrice")).text, QStringLiteral("125.0000"));
}

TEST_F(TablesWidgetTest, SpotTpSlEditsOfAFilledOrderOrAFailureShowTheLiveValuesAgain)
{
    SpotOpenOrderBoard board;
    SpotOpenOrdersTable table(&board);
    recordAlerts(table);
    table.resize(1600, 300);
    table.show();
    table.setRows(spotRows(), filter);
    const Row filled = *table.grid()->rows()[std::size_t(rowOfOrder(*table.grid(), "9"))];
    // An order without a quantity: the dialog refuses to open and nothing is sent.
    Row noQty = filled;
    // Order 9 has quantity 1 and executed quantity 1. With the quantity set to 0 nothing can be
    // protected, so both the dialog and the inline path must refuse before any call is recorded.
    noQty["qty"] = 0;
    EXPECT_EQ(table.openTpSlDialog(noQty), nullptr);
    ASSERT_TRUE(spinUntil([&] { return !alerts.isEmpty(); }, 1000));
    EXPECT_TRUE(alerts.last().contains(lookUpText(QStringLiteral("missing_symbol_or_remaining_qty_cannot_modify_tpsl"))));
    EXPECT_FALSE(await(table.submitInlineModify(noQty, 13.0, std::nullopt, false, false)));
    EXPECT_TRUE(ops->calls.isEmpty());
    // An order whose executed quantity reaches its quantity keeps its whole quantity: its TP is sent.
    QPointer<OverlayDialogRoute> opened = table.openTpSlDialog(filled);
    ASSERT_TRUE(opened);
    // Closes the dialog without confirming, so the submission below is the only edit that can show
    // up in the calls.
    opened->pop();
    EXPECT_TRUE(await(table.submitInlineModify(filled, 13.0, std::nullopt, false, false)));
    // The row has no stop loss and none is given, so it goes out as sl=0 beside the new tp=13.
    EXPECT_EQ(ops->calls, (QStringList{"mask", "spotTpSl:BINANCE:sl=0,tp=13", "cue:open", "unmask"}));
    // Emptied so that the next comparison sees the failing submission alone.
    ops->calls.clear();

    ops->fail(QStringLiteral("spotTpSl"), QStringLiteral("rejected by exchange"));
    const Row listRow = *table.grid()->rows()[std::size_t(rowOfOrder(*table.grid(), "1"))];
    EXPECT_FALSE(await(table.submitInlineModify(listRow, std::nullopt, 95.0, false, false)));
    // Only the SL is given, so the TP is filled in from the row as 120. After a failure the cue is
    // the error one, and the mask is still taken down.
    EXPECT_EQ(ops->calls, (QStringList{"mask", "spotTpSl:BINANCE:sl=95,tp=120", "cue:error", "unmask"}));
    // Waits for this very message, because alerts already holds the one from the refused order and
    // a check for a non-empty list would pass too early.
    ASSERT_TRUE(spinUntil([&] { return !alerts.isEmpty() && alerts.last().contains(QStringLiteral("rejected by exchange")); }, 1000))
        << alerts.join(u'\n').toStdString();
    // The SL of 95 must leave no pending value behind, otherwise the cell would go on showing it
    // instead of the 90 from the row.
    EXPECT_FALSE(board.pendingSl(listRow));
    EXPECT_EQ(table.grid()->cellOf(rowOfOrder(*table.grid(), "1"), QStringLiteral("stopLossPrice")).text,
              QStringLiteral("90.0000"));
}

TEST_F(TablesWidgetTest, FuturesSubTabsCountAndSwitchColumns)
{
    FuturesOpenOrderBoard board;
    board.setListFilter(filter);
    FuturesOpenOrdersView view(&board);
    view.resize(1600, 300);
    view.show();
    Rows rows;
    // Three perpetual limit orders with ids 0 to 2 and rising times. They make up the first tab,
    // and the HTX trigger order added after them goes to the third.
    for (int i = 0; i < 3; ++i)
        rows.push_back(share(row(("{\"platform\":\"BINANCE\",\"accountKey\":\"k\",\"symbol\":\"BTCUSDT\",\"type\":\"LIMIT\","
                                  "\"side\":\"BUY\",\"price\":\"100\",\"qty\":\"1\",\"isPerpetual\":true,\"orderId\":\"" + std::to_string(i) + "\",\"time\":" + std::to_string(1000 + i) + "}").c_str())));
    rows.push_back(ref(R"({"platform":"HTX","accountKey":"k","symbol":"BTC-USDT","isAlgo":true,"algoSubType":"TRIGGER",
                         "stopPrice":"90","side":"SELL","takeProfitPrice":"120","stopLossPrice":"80","orderId":"h","time":5})"));
    view.setRows(rows);
    // A tab with rows shows its count in brackets, while the empty middle tab has the bare label
    // and no "(0)".
    EXPECT_EQ(view.tabLabels(), (QStringList{lookUpText(QStringLiteral("market_limit_tab")) + QStringLiteral("(3)"),
                                             lookUpText(QStringLiteral("take_profit_stop_loss")),
                                             lookUpText(QStringLiteral("conditional_entrust_tab")) + QStringLiteral("(1)")}));
    EXPECT_EQ(view.grid()->columns().size(), 10);
    EXPECT_EQ(view.grid()->cellOf(0, QStringLiteral("symbol")).tag, QStringLiteral("perpetual"));
    // The quantity is shown as value in USDT: 1 at a price of 100 gives 100.0000.
    EXPECT_EQ(view.grid()->cellOf(0, QStringLiteral("qty")).text, QStringLiteral("100.0000 USDT"));
    save(view, "futures_open_orders");
    // A row being cancelled shows the spinner; an open editor sits on its cell.
    board.setCanceling(*view.grid()->rows()[0], true);
    QWidget* viewport = view.grid()->view()->viewport();
    // cellRect answers in the grid's coordinates, but the click goes to the viewport, so the
    // centre is mapped. Row 1 is used because row 0 is marked as being cancelled.
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      viewport->mapFrom(view.grid(), view.grid()->cellRect(1, QStringLiteral("price")).center()));
    ASSERT_NE(view.grid()->editor(), nullptr);
    EXPECT_EQ(view.grid()->editor()->editor()->text(), QStringLiteral("100.0"));
    pumpFor(100);  // the editor's icons load in the background
    save(view, "futures_open_orders_busy");
    // Both the cancelling mark and the editor are taken away before the next setRows, so the
    // repaint count below reflects only the changed data.
    board.setCanceling(*view.grid()->rows()[0], false);
    view.grid()->editor()->cancelEditing();
    // One order changes: one row repaints.
    Rows changed = rows;
    // Order 1 gains an executed quantity of 0.5; the other three entries are the same as before
    // and must not be painted again.
    changed[1] = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"BUY","price":"100",
                        "qty":"1","executedQty":"0.5","isPerpetual":true,"orderId":"1","time":1001})");
    view.setRows(changed);
    EXPECT_EQ(view.grid()->repaintedRows(), 1);
    QTest::mouseClick(view.tabButton(2), Qt::LeftButton);
    EXPECT_EQ(view.selectedTab(), 2);
    ASSERT_EQ(view.grid()->rows().size(), 1u);
    EXPECT_EQ(view.grid()->columns().size(), 11);
    // HTX conditional TP and SL are coloured text, not editors.
    const OrderColumn& tp = view.grid()->columns()[view.grid()->columnOf(QStringLiteral("takeProfitPrice"))];
    // The column is the same kind as on the other tabs, so whether a cell can be edited is asked
    // per row; for this HTX row the answer is no.
    EXPECT_FALSE(tp.edit(*view.grid()->rows()[0]));
    EXPECT_EQ(view.grid()->cellOf(0, QStringLiteral("type")).text, QStringLiteral("market_take_profit_stop_loss_label"));
    // Only tabs 0 to 2 exist, so 5 is out of range and must leave the selection where it was.
    view.setSelectedTab(5);
    EXPECT_EQ(view.selectedTab(), 2);
}

TEST_F(TablesWidgetTest, TradesHistoryAndAssetsTables)
{
    SpotTradesTable trades;
    trades.resize(1200, 300);
    // The trade has price 0, so the table has to look up order 5 in the second argument for the
    // price. The symbols are spelled ETHUSDT and ETH-USDT, and the match must succeed all the
    // same.
    trades.setRows({ref(R"({"accountKey":"k","account":"Main","symbol":"ETHUSDT","orderId":"5","price":"0","qty":"2",
                          "fee":"0.25 USDT","feeAsset":"usdt","side":"sell","time":1760000000000,"tradeId":"t1"})")},
                   {ref(R"({"accountKey":"k","symbol":"ETH-USDT","orderId":"5","price":"3000","type":"LIMIT","time":1})")}, {});
    OrderGrid& t = *trades.grid();
    ASSERT_EQ(t.rows().size(), 1u);
    EXPECT_EQ(t.cellOf(0, QStringLiteral("price")).text, QStringLiteral("3000.00000000"));
    // Worked out from the price found in the order: 2 × 3000 = 6000.
    EXPECT_EQ(t.cellOf(0, QStringLiteral("quoteQty")).text, QStringLiteral("6000.00000000 USDT"));
    // The fee arrives as text with its unit, "0.25 USDT"; the number is split off and formatted,
    // and the unit appears once, not twice.
    EXPECT_EQ(t.cellOf(0, QStringLiteral("fee")).text, QStringLiteral("0.25000000 USDT"));
    EXPECT_EQ(t.cellOf(0, QStringLiteral("side")).color, QColor::fromRgba(0xFFED201D));

    SpotOrderHistoryTable history;
    history.setRows({ref(R"({"accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","price":"100","stopLossPrice":"90","orderId":"1"})"),
                     ref(R"({"accountKey":"k","symbol":"BTCUSDT","type":"MARKET","orderId":"2"})")});
    EXPECT_EQ(history.grid()->columns().size(), 12);
    const OrderCell both = history.grid()->cellOf(0, QStringLiteral("tpSl"));
    EXPECT_TRUE(both.rich);
    // A tab separates the TP half from the SL half, and a missing half becomes "--". Row 1 has
    // neither value and collapses to a single "--" as plain text.
    EXPECT_EQ(both.text, QStringLiteral("--\t90.0000"));
    EXPECT_EQ(history.grid()->cellOf(1, QStringLiteral("tpSl")).text, QStringLiteral("--"));
    EXPECT_EQ(history.grid()->cellOf(1, QStringLiteral("price")).text, QStringLiteral("market_price"));

    SpotAssetsTable assets;
    assets.setAccount(row(R"({"id":"1","platform":"Binance","name":"Main","balance":[{"asset":"USDT","amount":"5"}]})"),
                      QStringLiteral("btc"));
    // The search text btc matches no asset of this account, so the table shows its empty state
    // although there is a balance.
    EXPECT_TRUE(assets.grid()->emptyShown());
    assets.setAccount(row(R"({"id":"1","platform":"Binance","name":"Main","balance":[{"asset":"usdt","amount":"5"}]})"),
                      QString());
    EXPECT_EQ(assets.grid()->cellOf(0, QStringLiteral("asset")).text, QStringLiteral("USDT"));
    EXPECT_EQ(assets.grid()->cellOf(0, QStringLiteral("amount")).text, QStringLiteral("5.0000"));
}

} // namespace
} // namespace morvi::test
