#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "common/i18n/translation.h"
#include "common/trading/home_tables/futures_open_order_board.h"
#include "common/trading/home_tables/home_table_edits.h"
#include "common/trading/home_tables/spot_open_order_rules.h"
#include "common/trading/trading_order_operations.h"
#include "pages/home/data_list/orders/futures_open_orders_view.h"
#include "pages/home/data_list/widgets/in_line_tp_sl_cell.h"
#include "pages/home/data_list/orders/order_grid.h"
#include "support/async_wait.h"
#include "support/binance_order_harness.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using namespace home_tables;

// Two resting BTCUSDT limit orders of the harness's account on the fake Binance, read into the real
// order service, shown in the real futures open-order table.
class OpenOrderJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        for (const auto& [id, price] : {std::pair{"t_a", 95.0}, std::pair{"t_b", 90.0}}) {
            OrderRequest r;
            r.platform = QStringLiteral("Binance");
            r.symbol = QStringLiteral("BTCUSDT");
            r.marketType = OrderMarketType::futures;
            r.side = OrderSide::buy;
            r.quantity = 0.01;
            r.type = OrderTypeKind::limit;
            r.price = price;
            r.clientOrderId = QString::fromLatin1(id);
            ASSERT_TRUE(h.submitRequest(r).success) << id;
        }
        h.settle();
        HomeListFilter filter;
        filter.loginAccountKey = h.account().accountKey;
        board.setListFilter(filter);
        view = std::make_unique<FuturesOpenOrdersView>(&board);
        view->showError = [this](QString title, QString message) -> QCoro::Task<void> {
            alerts << title + QStringLiteral(": ") + message;
            co_return;
        };
        view->resize(1400, 300);
        view->show();
        refresh();
    }
    void TearDown() override { view.reset(); }

    // What the page does when the order service's lists change.
    void refresh()
    {
        Rows rows;
        for (const OrderRow& r : h.orders().futuresOpenOrders())
            rows.push_back(share(r));
        view->setRows(rows);
    }
    OrderGrid& grid() { return *view->grid(); }
    int rowOf(const char* clientOrderId)
    {
        for (int i = 0; i < int(grid().rows().size()); ++i)
            if (trimmed(*grid().rows()[std::size_t(i)], "clientOrderId") == clientOrderId)
                return i;
        return -1;
    }
    void click(const QRect& r)
    {
        QWidget* viewport = grid().view()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFrom(&grid(), r.center()));
    }
    // Lets the app's work run, moving the clock only while nothing else happens.
    bool waitFor(const std::function<bool()>& pred)
    {
        for (int i = 0; i < 120; ++i) {
            if (spinUntil(pred, 30))
                return true;
            h.clock().advance(250);
        }
        return pred();
    }

    BinanceOrderHarness h;
    FuturesOpenOrderBoard board;
    std::unique_ptr<FuturesOpenOrdersView> view;
    QStringList alerts;
};

TEST_F(OpenOrderJourney, CancelShowsItsSpinnerTakesNoSecondPressAndCancelsExactlyThatOrder)
{
    ASSERT_EQ(grid().rows().size(), 2u);
    EXPECT_EQ(view->tabLabels().value(0), lookUpText(QStringLiteral("market_limit_tab")) + QStringLiteral("(2)"));
    const int row = rowOf("t_a");
    ASSERT_GE(row, 0);
    const Row target = *grid().rows()[std::size_t(row)];
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::holdReply);
    click(grid().cancelButtonRect(row));
    ASSERT_TRUE(spinUntil([&] { return h.fake().heldReplies() == 1; }));
    // In flight: the row's button spins and a second press sends nothing.
    EXPECT_TRUE(board.isCanceling(target));
    EXPECT_TRUE(grid().isCanceling(*grid().rows()[std::size_t(row)]));
    click(grid().cancelButtonRect(row));
    spinUntil([] { return false; }, 60);
    // Nor does an edit of the same order while its cancel runs.
    click(grid().cellRect(row, QStringLiteral("price")));
    ASSERT_NE(grid().editor(), nullptr);
    grid().editor()->editor()->selectAll();
    QTest::keyClicks(grid().editor()->editor(), QStringLiteral("96"));
    QTest::keyClick(grid().editor()->editor(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !alerts.isEmpty(); }, 1000));
    EXPECT_TRUE(alerts[0].contains(lookUpText(QStringLiteral("trade_line_order_busy")))) << alerts[0].toStdString();
    alerts.clear();
    EXPECT_EQ(h.fake().modifyRequests(), 0);
    EXPECT_FALSE(board.hasPending());
    grid().editor()->cancelEditing();
    h.fake().releaseHeldReplies();
    ASSERT_TRUE(waitFor([&] { return !board.isCanceling(target); }));
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("t_a")), 1);
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("t_b")), 0);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    ASSERT_TRUE(waitFor([&] {
        refresh();
        return grid().rows().size() == 1u;
    }));
    EXPECT_EQ(rowOf("t_b"), 0);
}

TEST_F(OpenOrderJourney, APriceEditStaysInPlaceAsPendingUntilTheExchangeAgrees)
{
    const int row = rowOf("t_a");
    ASSERT_GE(row, 0);
    click(grid().cellRect(row, QStringLiteral("price")));
    InlineTpSlCell* editor = grid().editor();
    ASSERT_NE(editor, nullptr);
    // The editor starts from the value at full precision, not the display text.
    EXPECT_EQ(editor->editor()->text(), QStringLiteral("95.0"));
    editor->editor()->selectAll();
    QTest::keyClicks(editor->editor(), QStringLiteral("96.5"));
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::holdReply);
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return h.fake().heldReplies() == 1; }));
    // Sent and not yet answered: one pending row, in the old row's place, with the new price.
    refresh();
    ASSERT_EQ(grid().rows().size(), 2u);
    EXPECT_EQ(rowOf("t_a"), row);
    EXPECT_TRUE(strictFlag(*grid().rows()[std::size_t(row)], "isPendingModify"));
    EXPECT_EQ(num(*grid().rows()[std::size_t(row)], "price"), 96.5);
    EXPECT_TRUE(editor->isSubmitting());
    h.fake().releaseHeldReplies();
    ASSERT_TRUE(waitFor([&] { return !grid().editor(); }));
    // The change goes through the modify use case: the order is cancelled and placed again at the new price.
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("t_a")), 1);
    EXPECT_EQ(h.fake().modifiesOf(QStringLiteral("t_a")), 0);
    // The exchange's new order carries the new price: the pending row goes, the live row keeps the place,
    // and the order shows as one row all along; the reconcile, not the 20 s expiry, ends the pending row.
    const qint64 released = Clock::instance().epochMs();
    ASSERT_TRUE(waitFor([&] {
        refresh();
        EXPECT_EQ(grid().rows().size(), 2u);
        h.clock().runFrame();
        refresh();
        return !board.hasPending();
    }));
    EXPECT_LT(Clock::instance().epochMs() - released, 20000);
    ASSERT_EQ(grid().rows().size(), 2u);
    EXPECT_EQ(rowOf("t_a"), -1);
    EXPECT_FALSE(strictFlag(*grid().rows()[std::size_t(row)], "isPendingModify"));
    EXPECT_EQ(num(*grid().rows()[std::size_t(row)], "price"), 96.5);
    EXPECT_EQ(rowOf("t_b"), 1 - row);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
}

TEST_F(OpenOrderJourney, ATapOutsideOrAnInvalidTextSendsNothing)
{
    const int row = rowOf("t_b");
    click(grid().cellRect(row, QStringLiteral("price")));
    ASSERT_NE(grid().editor(), nullptr);
    grid().editor()->editor()->selectAll();
    QTest::keyClicks(grid().editor()->editor(), QStringLiteral("91"));
    // A press elsewhere closes the editor without a request.
    click(grid().cellRect(row, QStringLiteral("account")));
    ASSERT_TRUE(spinUntil([&] { return !grid().editor(); }));
    EXPECT_EQ(h.fake().modifyRequests(), 0);
    // A text that is not a price is refused and kept.
    click(grid().cellRect(row, QStringLiteral("price")));
    ASSERT_NE(grid().editor(), nullptr);
    grid().editor()->editor()->selectAll();
    QTest::keyClicks(grid().editor()->editor(), QStringLiteral("9,1"));
    QTest::keyClick(grid().editor()->editor(), Qt::Key_Return);
    spinUntil([&] { return !alerts.isEmpty(); }, 500);
    ASSERT_NE(grid().editor(), nullptr);
    EXPECT_EQ(grid().editor()->editor()->text(), QStringLiteral("9,1"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(lookUpText(QStringLiteral("order_hint")))) << alerts[0].toStdString();
    EXPECT_EQ(h.fake().modifyRequests(), 0);
}

// The market price the use cases check triggers against, as the app notes it from the candles.
void notePrice(double price)
{
    if (auto* ops = dynamic_cast<OrderServiceTradingOrderOperations*>(&TradingOrderOperations::current()))
        ops->notePrice(QStringLiteral("BTCUSDT"), price);
}

QList<FakeBinance::LedgerOrder> newOrders(FakeBinance& fake, const QStringList& before)
{
    QList<FakeBinance::LedgerOrder> out;
    for (const FakeBinance::LedgerOrder& o : fake.liveOrders(true))
        if (!before.contains(o.clientOrderId))
            out << o;
    return out;
}

TEST_F(OpenOrderJourney, ATakeProfitTypedIntoALimitOrdersCellReachesTheExchangeWithTheOrder)
{
    notePrice(100);
    const int row = rowOf("t_a");
    ASSERT_GE(row, 0);
    click(grid().cellRect(row, QStringLiteral("takeProfitPrice")));
    InlineTpSlCell* editor = grid().editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->editor()->text().isEmpty());
    QTest::keyClicks(editor->editor(), QStringLiteral("130"));
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !grid().editor(); }));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    // The order stands again at its price under a new group, with its take-profit leg; the other is untouched.
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("t_a")), 1);
    EXPECT_TRUE(h.fake().orderByClientId(QStringLiteral("t_b"))->live());
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("t_b")), 0);
    const QList<FakeBinance::LedgerOrder> placed = newOrders(h.fake(), {QStringLiteral("t_b")});
    ASSERT_EQ(placed.size(), 2);
    const FakeBinance::LedgerOrder& main = placed[0].algo ? placed[1] : placed[0];
    const FakeBinance::LedgerOrder& tp = placed[0].algo ? placed[0] : placed[1];
    EXPECT_EQ(main.type, QStringLiteral("LIMIT"));
    EXPECT_EQ(main.side, QStringLiteral("BUY"));
    EXPECT_DOUBLE_EQ(main.price, 95);
    EXPECT_DOUBLE_EQ(main.qty, 0.01);
    EXPECT_TRUE(main.clientOrderId.startsWith(QLatin1String("qv_otsl_"))) << main.clientOrderId.toStdString();
    EXPECT_EQ(tp.type, QStringLiteral("TAKE_PROFIT_MARKET"));
    EXPECT_EQ(tp.side, QStringLiteral("SELL"));
    EXPECT_DOUBLE_EQ(tp.stopPrice, 130);
    EXPECT_TRUE(tp.reduceOnly);
    EXPECT_EQ(tp.clientOrderId, main.clientOrderId.chopped(5) + QStringLiteral("_tp"));
    // One row for the order, showing the exchange's take-profit once the pending row has gone.
    ASSERT_TRUE(waitFor([&] {
        refresh();
        h.clock().runFrame();
        refresh();
        return !board.hasPending() && grid().rows().size() == 2u;
    })) << grid().rows().size();
    int shown = 0;
    for (const RowRef& r : grid().rows())
        shown += num(*r, "takeProfitPrice") == 130;
    EXPECT_EQ(shown, 1);
}

// A leg the exchange would fire at once, or one with no recent price to check it against, is refused
// before anything is cancelled; the live row shows again.
TEST_F(OpenOrderJourney, ALegThatCannotBeCheckedOrWouldFireAtOnceSendsNothing)
{
    struct Case
    {
        const char* name;
        const char* column;
        const char* typed;
        qint64 priceAgeMs;
        const char* text;
    };
    const Case cases[] = {
        {"stop loss above the price of a buy", "stopLossPrice", "120", 0, nullptr},
        // Without a recent price the order's own price (95) checks the leg.
        {"no recent price", "stopLossPrice", "97", 60000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        notePrice(100);
        h.clock().advance(c.priceAgeMs);
        const int row = rowOf("t_a");
        ASSERT_GE(row, 0);
        click(grid().cellRect(row, QString::fromLatin1(c.column)));
        ASSERT_NE(grid().editor(), nullptr);
        QTest::keyClicks(grid().editor()->editor(), QString::fromLatin1(c.typed));
        QTest::keyClick(grid().editor()->editor(), Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return !alerts.isEmpty(); }, 2000));
        if (c.text) {
            EXPECT_TRUE(alerts[0].contains(lookUpText(QString::fromLatin1(c.text)))) << alerts[0].toStdString();
        }
        EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("t_a")), 0);
        EXPECT_EQ(h.fake().liveOrders(true).size(), 2);
        EXPECT_FALSE(board.hasPending());
        if (grid().editor())
            grid().editor()->cancelEditing();
        ASSERT_TRUE(spinUntil([&] { return !grid().editor(); }));
    }
}

// A take-profit moved on a resting Binance spot OTOCO list from the spot table's edit: the list goes again
// with the new take-profit and the stop-loss as it was, and the old list is cancelled.
TEST(SpotTpSlJourney, ATakeProfitMovedOnABinanceSpotOrderListGoesAsANewList)
{
    BinanceOrderHarness h;
    ASSERT_TRUE(h.ready());
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    OrderRequest r;
    r.platform = QStringLiteral("Binance");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = OrderMarketType::spot;
    r.side = OrderSide::buy;
    r.quantity = 0.01;
    r.type = OrderTypeKind::limit;
    r.price = 95;
    r.clientOrderId = QStringLiteral("s_a");
    r.extra["binanceSpotOrderListType"] = "OTOCO";
    r.extra["tp_trigger_price"] = 110;
    r.extra["sl_trigger_price"] = 90;
    ASSERT_TRUE(h.submitRequest(r).success);
    h.settle();
    const QList<FakeBinance::LedgerOrder> before = h.fake().liveOrders(false);
    ASSERT_FALSE(before.isEmpty());
    Rows raw;
    for (const OrderRow& o : h.orders().spotOpenOrders())
        raw.push_back(share(o));
    const Rows merged = mergeSpotOpenOrdersForUi(raw);
    ASSERT_EQ(merged.size(), 1u);
    const Row shown = buildSpotOpenOrderRow(*merged.front());
    ASSERT_EQ(num(shown, "takeProfitPrice"), 110);
    ASSERT_EQ(num(shown, "stopLossPrice"), 90);
    SpotOpenOrderBoard board;
    QStringList alerts;
    EditFeedback feedback;
    feedback.showError = [&alerts](QString title, QString message) -> QCoro::Task<void> {
        alerts << title + QStringLiteral(": ") + message;
        co_return;
    };
    bool ok = false;
    SpotOpenOrderTpSlEditRequest request{shown, 120.0, std::nullopt, false, false};
    h.run([](QPointer<SpotOpenOrderBoard> b, SpotOpenOrderTpSlEditRequest q, EditFeedback f, bool* out) -> QCoro::Task<void> {
        *out = co_await submitSpotOpenOrderTpSlEdit(b, std::move(q), std::move(f));
    }(&board, request, feedback, &ok));
    EXPECT_TRUE(ok) << alerts.join(u'\n').toStdString();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    for (const FakeBinance::LedgerOrder& o : before)
        EXPECT_FALSE(h.fake().orderByClientId(o.clientOrderId)->live()) << o.clientOrderId.toStdString();
    const auto lists = h.fake().requestsTo(QStringLiteral("/api/v3/orderList/otoco"));
    ASSERT_EQ(lists.size(), 2u);
    const QUrlQuery& q = lists.back().query;
    EXPECT_EQ(q.queryItemValue(QStringLiteral("workingPrice")).toDouble(), 95);
    EXPECT_EQ(q.queryItemValue(QStringLiteral("workingQuantity")).toDouble(), 0.01);
    QStringList legs;
    for (const char* k : {"pendingAbovePrice", "pendingAboveStopPrice", "pendingBelowPrice", "pendingBelowStopPrice"})
        legs << q.queryItemValue(QString::fromLatin1(k));
    EXPECT_TRUE(legs.contains(QStringLiteral("120")) && legs.contains(QStringLiteral("90")) && !legs.contains(QStringLiteral("110")))
        << legs.join(u',').toStdString();
}

} // namespace
} // namespace morvi::test
