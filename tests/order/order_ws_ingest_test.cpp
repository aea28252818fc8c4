/*
 * Exercises how the order service takes in user-socket data and keeps its lists of positions, open
 * orders and trades up to date. Rows go into the service through its account-wise write calls,
 * then closing orders, prices or raw frames are applied and the lists are read back. The fixture
 * adds one Binance account whose key stamps the rows and selects them again. Much of the behaviour
 * depends on time, such as marks for fills already applied and the age of fresh positions, so the
 * tests move the clock by hand. Events arrive only after settle has run, so lists of seen events
 * are checked after it.
 */
#include "order/order_service_core_fixture.h"
#include <set>

using namespace morvi;
using namespace morvi::test;

namespace {

// Adds one Binance account to the service fixture, along with short helpers to hold positions,
// apply a closing order and read back what is left.
class IngestFixture : public OrderServiceFixture
{
protected:
    void SetUp() override
    {
        // The base setup has to run first, because addAccount works on what it creates.
        OrderServiceFixture::SetUp();
        key = addAccount(QStringLiteral("Binance"), 1);
    }
    // The row carries the fixture's account key, so it belongs to the same account that hold and
    // apply work on.
    OrderRow position(const char* symbol, const char* side, const char* positionSide, double qty)
    {
        return row({{"accountKey", Json(toStd(key))}, {"platform", "Binance"}, {"symbol", symbol}, {"side", side},
                    {"positionSide", positionSide}, {"qty", qty}});
    }
    // Replaces the account's positions instead of adding to them: a second call drops the rows of
    // the first.
    void hold(OrderRows rows) { service->wsReplaceByAccount(service->mutableFuturesPositions(), key, std::move(rows)); }
    // Returns -1 if no position of that side is held. This keeps a removed position apart from one
    // that remains with quantity 0.
    double qtyOf(const char* positionSide)
    {
        for (const OrderRow& r : service->futuresPositions())
            if (JsonRead::str(Json(r), "positionSide") == QLatin1String(positionSide))
                return JsonRead::num(Json(r), "qty");
        return -1;
    }
    // The result says whether a position was changed, so false is the expected answer for a repeat
    // or an order that closes nothing.
    bool apply(OrderRow order) { return service->wsApplyFuturesCloseOrderToPositions(key, order, QStringLiteral("Binance")); }

    QString key;
};

} // namespace

// The executed quantity of an order is a running total, so only its growth since the last report
// may be taken off the position. Applying the total each time would reduce the position too far.
TEST_F(IngestFixture, CumulativeFillsOfAClosingOrderReduceThePositionOnce)
{
    OrderRow pos = position("BTCUSDT", "BUY", "LONG", 1.0);
    pos["margin"] = 100;
    pos["unrealizedPnl"] = -20;
    hold({pos});
    OrderRow close = row({{"orderId", "9"}, {"symbol", "BTCUSDT"}, {"side", "SELL"}, {"reduceOnly", true},
                          {"status", "PARTIALLY_FILLED"}, {"executedQty", "0.1"}});
    EXPECT_TRUE(apply(close));
    EXPECT_DOUBLE_EQ(qtyOf("LONG"), 0.9);
    // The total rises from 0.1 to 0.4, so 0.3 more is closed and 0.9 becomes 0.6; subtracting the
    // whole 0.4 would leave 0.5. The value is a number now and was text before, and both forms are
    // read.
    close["executedQty"] = 0.4;
    EXPECT_TRUE(apply(close));
    EXPECT_DOUBLE_EQ(qtyOf("LONG"), 0.6);
    // Margin and unrealized profit shrink in step with the quantity: 60 percent of the position is
    // left, so 100 becomes 60 and -20 becomes -12.
    EXPECT_DOUBLE_EQ(JsonRead::num(service->futuresPositions()[0], "margin"), 60);
    EXPECT_DOUBLE_EQ(JsonRead::num(service->futuresPositions()[0], "unrealizedPnl"), -12);
    // The same cumulative fill again: already applied.
    EXPECT_FALSE(apply(close));
    EXPECT_DOUBLE_EQ(qtyOf("LONG"), 0.6);
    // The mark lasts two hours.
    clock.advance(7200001);
    // A different order id with a total of 0.1 is a new close, so the full 0.1 comes off 0.6.
    OrderRow other = close;
    other["orderId"] = "10";
    other["executedQty"] = 0.1;
    EXPECT_TRUE(apply(other));
    EXPECT_DOUBLE_EQ(qtyOf("LONG"), 0.5);
}

// Decides by symbol, order side, position side and fill state which held position a closing order
// reduces, if any.
TEST_F(IngestFixture, WhichPositionACloseOrderCloses)
{
    struct Case
    {
        const char* name;
        OrderRows held;
        OrderRow order;
        // Expected return value of apply.
        bool changed;
        // Here and in shortQty, -1 means that no such position is held after the order, which is
        // the answer of qtyOf for a missing side.
        double longQty;
        double shortQty;
    };
    // A buy of 0.5 without a position side closes part of a lone short of 2 and leaves 1.5. With a
    // long held as well, the same buy might be adding to the long, so nothing changes until the
    // order names SHORT. A filled close-position order without any quantity takes the whole
    // position away, and its flag may be the text "true".
    const Case cases[] = {
        {"close-position filled without quantity removes all",
         {position("ETHUSDT", "BUY", "LONG", 2)},
         row({{"symbol", "ETHUSDT"}, {"side", "SELL"}, {"closePosition", "true"}, {"status", "FILLED"}}),
         true,
         -1,
         -1},
        {"plain buy against the only short position closes it",
         {position("ETHUSDT", "SELL", "SHORT", 2)},
         row({{"orderId", "1"}, {"symbol", "ETHUSDT"}, {"side", "BUY"}, {"status", "FILLED"}, {"qty", 0.5}}),
         true,
         -1,
         1.5},
        {"plain buy with a long and a short position is no close",
         {position("ETHUSDT", "BUY", "LONG", 1), position("ETHUSDT", "SELL", "SHORT", 2)},
         row({{"orderId", "2"}, {"symbol", "ETHUSDT"}, {"side", "BUY"}, {"status", "FILLED"}, {"qty", 0.5}}),
         false,
         1,
         2},
        {"explicit position side picks that position",
         {position("ETHUSDT", "BUY", "LONG", 1), position("ETHUSDT", "SELL", "SHORT", 2)},
         row({{"orderId", "3"}, {"symbol", "ETHUSDT"}, {"side", "BUY"}, {"positionSide", "SHORT"},
              {"status", "FILLED"}, {"qty", 0.5}}),
         true,
         1,
         1.5},
        {"a new order that is not filled changes nothing",
         {position("ETHUSDT", "BUY", "LONG", 1)},
         row({{"orderId", "4"}, {"symbol", "ETHUSDT"}, {"side", "SELL"}, {"reduceOnly", true}, {"status", "NEW"}}),
         false,
         1,
         -1},
        {"another symbol changes nothing",
         {position("ETHUSDT", "BUY", "LONG", 1)},
         row({{"orderId", "5"}, {"symbol", "BTCUSDT"}, {"side", "SELL"}, {"reduceOnly", true}, {"status", "FILLED"},
              {"qty", 1}}),
         false,
         1,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Past the recent-close window of the previous case.
        clock.advance(OrderService::kRecentCloseWindowMs + 1);
        // The whole list is emptied, so a case sees just the rows it lists itself.
        service->mutableFuturesPositions().clear();
        hold(c.held);
        // Return value and both quantities are checked together: a wrong side being reduced would
        // show even when the return value is right.
        EXPECT_EQ(apply(c.order), c.changed);
        EXPECT_DOUBLE_EQ(qtyOf("LONG"), c.longQty);
        EXPECT_DOUBLE_EQ(qtyOf("SHORT"), c.shortQty);
    }
}

TEST_F(IngestFixture, SocketWritesStampTheAccountAndPublishEvents)
{
    // The listener is connected before the first write, because the event caused by hold is the
    // first one expected below.
    std::vector<OrderServiceRuntimeEvent> seen;
    QObject::connect(service->runtimeEventStream(), &OrderRuntimeEventStream::event, service,
                     [&seen](const OrderServiceRuntimeEvent& e) { seen.push_back(e); });
    hold({position("BTCUSDT", "BUY", "LONG", 1)});
    // The answer depends on the age of the row: yes right after it was written, no once 5000 ms
    // have passed.
    EXPECT_TRUE(service->wsShouldPreserveRecentOptimisticFuturesPositionOnZero(key, &service->futuresPositions()[0]));
    clock.advance(5000);
    EXPECT_FALSE(service->wsShouldPreserveRecentOptimisticFuturesPositionOnZero(key, &service->futuresPositions()[0]));
    OrderRow optimistic = position("BTCUSDT", "BUY", "LONG", 1);
    // A row marked as optimistic is judged by its own time stamp and is kept longer: at 10000 ms
    // it is still preserved, at 25000 ms no more. The limit lies somewhere between the two.
    optimistic["__optimisticPosition"] = true;
    optimistic["__optimisticPositionAt"] = clock.epochMs() - 10000;
    EXPECT_TRUE(service->wsShouldPreserveRecentOptimisticFuturesPositionOnZero(key, &optimistic));
    optimistic["__optimisticPositionAt"] = clock.epochMs() - 25000;
    EXPECT_FALSE(service->wsShouldPreserveRecentOptimisticFuturesPositionOnZero(key, &optimistic));
    // A null row is allowed and simply gives false.
    EXPECT_FALSE(service->wsShouldPreserveRecentOptimisticFuturesPositionOnZero(key, nullptr));

    // One row serves for the three lists, since the list that is written, not the row's content,
    // decides which event is expected.
    const OrderRow open = row({{"orderId", "1"}, {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"},
                               {"platform", "Binance"}, {"accountKey", Json(toStd(key))}});
    service->wsReplaceByAccount(service->mutableFuturesOpenOrders(), key, {open});
    service->wsReplaceByAccount(service->mutableSpotTradeHistory(), key, {open});
    service->wsReplaceByAccount(service->mutableFuturesPositionHistory(), key, {open});
    // Four lists have been written but three events come out: the write to the futures position
    // history adds none of its own.
    settle();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, OrderServiceRuntimeEventKind::positionUpdate);
    EXPECT_EQ(seen[1].kind, OrderServiceRuntimeEventKind::orderSnapshot);
    EXPECT_EQ(seen[2].kind, OrderServiceRuntimeEventKind::tradeUpdate);
    // The trade event names the market, as spot and futures trades share one kind of event.
    EXPECT_EQ(seen[2].marketType, OrderMarketType::spot);

    // A raw message goes to the exchange, then out as a raw event.
    seen.clear();
    service->ingestUserWsEvent(key, Json(JsonObject{{"e", "ORDER_TRADE_UPDATE"}}), true, QStringLiteral("Binance"));
    // The platform named here is not the account's. The message adds neither a user event at the
    // Binance exchange nor a raw event, so both counts below stay at 1.
    service->ingestUserWsEvent(key, Json(JsonObject{{"e", "x"}}), true, QStringLiteral("Kraken"));
    settle();
    ASSERT_EQ(exchange(QStringLiteral("Binance")).userEvents.size(), 1u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, OrderServiceRuntimeEventKind::rawUserWs);
    EXPECT_EQ(JsonRead::str(Json(seen[0].payload), "e"), QStringLiteral("ORDER_TRADE_UPDATE"));
}

// A new price revalues the open positions of its symbol and is remembered as the last price of
// that symbol, whether or not a row uses it.
TEST_F(IngestFixture, PositionsAreValuedAtTheLastPrice)
{
    OrderRow longRow = position("BTCUSDT", "BUY", "LONG", 2);
    longRow["openAvgPrice"] = 100;
    longRow["margin"] = 40;
    // Left without a margin on purpose, to reach the other way of computing the profit ratio.
    OrderRow shortNoMargin = position("ETHUSDT", "SELL", "SHORT", 2);
    shortNoMargin["openAvgPrice"] = 100;
    OrderRow htx = position("BTCUSDT", "BUY", "LONG", 1);
    htx["platform"] = "HTX";
    htx["openAvgPrice"] = 100;
    // The order of the rows matters, because they are read back by index.
    service->mutableFuturesPositions().assignAll({longRow, shortNoMargin, htx});
    service->updatePositionPrice(QStringLiteral("BTCUSDT"), 110);
    service->updatePositionPrice(QStringLiteral("ETHUSDT"), 110);
    // For the long, 2 * (110 - 100) gives a profit of 20 and 2 * 110 a notional of 220. The ratio
    // is in percent of the margin: 20 / 40 * 100 = 50.
    const Json a = service->futuresPositions()[0];
    EXPECT_DOUBLE_EQ(JsonRead::num(a, "currentPrice"), 110);
    EXPECT_DOUBLE_EQ(JsonRead::num(a, "unrealizedPnl"), 20);
    EXPECT_DOUBLE_EQ(JsonRead::num(a, "notional"), 220);
    EXPECT_DOUBLE_EQ(JsonRead::num(a, "pnlRatio"), 50);
    // The short loses as the price rises: 2 * (100 - 110) = -20. Without a margin the ratio is
    // taken from the entry value of 2 * 100, which gives -10; the current value of 220 would give
    // about -9.1.
    const Json b = service->futuresPositions()[1];
    EXPECT_DOUBLE_EQ(JsonRead::num(b, "unrealizedPnl"), -20);
    EXPECT_DOUBLE_EQ(JsonRead::num(b, "pnlRatio"), -10);
    // The HTX row has the same symbol as the first one but is not touched by this price update.
    EXPECT_FALSE(JsonRead::has(service->futuresPositions()[2], "currentPrice"));
    // The symbol is looked up without regard to letter case.
    EXPECT_EQ(service->lastKlineClose(QStringLiteral("btcusdt")), 110);
    // A price of a symbol no priced row holds announces nothing.
    int notified = 0;
    // Connected after the earlier updates, so the count covers only the price that follows.
    QObject::connect(service->futuresPositions().notifier(), &RxNotifier::changed, service, [&notified] { ++notified; });
    service->updatePositionPrice(QStringLiteral("XRPUSDT"), 1);
    EXPECT_EQ(notified, 0);
    // The price is stored even though no row was changed and no listener was told.
    EXPECT_EQ(service->lastKlineClose(QStringLiteral("XRPUSDT")), 1);

    // With quantity 0 the notional becomes 0, but the profit of 5 already in the row is left alone
    // instead of being overwritten with 0.
    OrderRow zero = position("BTCUSDT", "BUY", "LONG", 0);
    zero["unrealizedPnl"] = 5;
    service->applyPriceToPosition(zero, 120);
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(zero), "notional"), 0);
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(zero), "unrealizedPnl"), 5);

    // Amounts come as a number or as text, and both are read.
    const Json balances = JsonArray{JsonObject{{"asset", "BTC"}, {"amount", 0.5}},
                                    JsonObject{{"asset", "USDT"}, {"amount", "1000"}}};
    EXPECT_EQ(OrderService::resolveBalanceAmount(balances, QStringLiteral("USDT")), 1000);
    // Without an asset name the result is the amount of the first entry here, not a sum over the
    // assets.
    EXPECT_EQ(OrderService::resolveBalanceAmount(balances), 0.5);
    // Reading stops at the comma, so "USDT 1,234.5" gives 1 and not 1234.5. Text with a thousands
    // separator must not be passed in with the expectation of the full value.
    EXPECT_EQ(OrderService::parseNumeric(Json("USDT 1,234.5")), 1);
    // Blank text gives no value, which a caller can tell from a real 0.
    EXPECT_EQ(OrderService::parseNumeric(Json("  ")), std::nullopt);
    // The ratio uses equity, that is balance plus unrealized profit: 1000 - 100 = 900, and 50 /
    // 900 is about 0.056. It is a plain fraction, unlike pnlRatio, which is in percent.
    records[0].as_object()["balance"] = balances;
    OrderRow ratio = position("BTCUSDT", "BUY", "LONG", 1);
    ratio["maintMargin"] = 50;
    ratio["unrealizedPnl"] = -100;
    service->applyEquityMarginRatio(ratio, key);
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(ratio), "marginRatio"), 50.0 / 900.0);
}

TEST_F(IngestFixture, ClosingAPositionRemovesItOnlyAfterAConfirmedFullClose)
{
    // The adapter records the submitted orders and hands out queued results, so a failure can be
    // arranged for one chosen order.
    auto adapter = addAdapter(QStringLiteral("Binance"), OrderMarketType::futures);
    hold({position("BTCUSDT", "BUY", "LONG", 1), position("ETHUSDT", "BUY", "LONG", 1)});
    // Closes 0.5 of a quantity of 1 with the full-close argument false. The order succeeds, yet
    // both rows stay: the remaining quantity is not worked out from the reply.
    const OrderResult partial = await(service->closeFuturesPositionByAccountKey(
        key, false, std::nullopt, QStringLiteral("LONG"), false, 0.5, QStringLiteral("BUY"), QStringLiteral("BTCUSDT")));
    ASSERT_TRUE(partial.success);
    EXPECT_EQ(service->futuresPositions().size(), 2u);
    // Refers to an entry in the adapter's own list, so it is read before the next submit adds to
    // that list.
    const OrderRequest& sent = adapter->submitted.back();
    // A long is closed by a market sell marked reduce-only, so the order cannot open a short if
    // the position is already gone.
    EXPECT_EQ(sent.side, OrderSide::sell);
    EXPECT_TRUE(sent.isReduceOnly());
    EXPECT_EQ(sent.type, OrderTypeKind::market);

    // Queued for the next order, which asks for a full close. The refusal must leave both rows in
    // place, or the app would hide a position that still exists.
    adapter->results.push_back(OrderResult::fail(QStringLiteral("no"), QStringLiteral("Binance"), QStringLiteral("r")));
    EXPECT_FALSE(await(service->closeFuturesPositionByAccountKey(key, true, std::nullopt, QStringLiteral("LONG"), false,
                                                                 1, QStringLiteral("BUY"), QStringLiteral("BTCUSDT")))
                     .success);
    EXPECT_EQ(service->futuresPositions().size(), 2u);

    // The same full close, now successful, removes the BTCUSDT row and leaves the other position
    // of the same account and side.
    ASSERT_TRUE(await(service->closeFuturesPositionByAccountKey(key, true, std::nullopt, QStringLiteral("LONG"), false, 1,
                                                                QStringLiteral("BUY"), QStringLiteral("BTCUSDT")))
                    .success);
    ASSERT_EQ(service->futuresPositions().size(), 1u);
    EXPECT_EQ(JsonRead::str(service->futuresPositions()[0], "symbol"), QStringLiteral("ETHUSDT"));

    // An unknown account key is reported through a result with a fixed request id, not through an
    // exception.
    const OrderResult missing = await(service->closeFuturesPositionByAccountKey(
        QStringLiteral("id:404"), true, std::nullopt, std::nullopt, false, 1, QStringLiteral("BUY"),
        QStringLiteral("ETHUSDT")));
    EXPECT_EQ(missing.requestId, QStringLiteral("account-not-found"));
    // A sell closes a long; the side is read after trimming and without regard to case.
    EXPECT_EQ(service->resolveWsFuturesCloseTargetSideFromOrderSide(QStringLiteral(" sell ")), QStringLiteral("LONG"));
}

// A user-socket text frame that is not JSON is counted (heartbeat words aside).
TEST_F(IngestFixture, UnreadableTextFramesAreCounted)
{
    struct Case
    {
        QByteArray frame;
        bool text;
        // How much the counter is expected to rise, not its final value.
        int counted;
    };
    const Case cases[] = {
        {R"({"e":"ORDER_TRADE_UPDATE","o":{"i":1})", true, 1},  // cut short
        {"not json", true, 1},
        {" pong ", true, 0},
        {R"({"e":"ORDER_TRADE_UPDATE"})", true, 0},
        {QByteArray("\x1f\x8b\x08", 3), false, 0},  // binary frames are the exchange's to decode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame.toStdString());
        // The counter keeps running across the cases, so the value before the frame is needed to
        // see the effect of this frame alone.
        const int before = service->wsOrderEvents().unreadableCount();
        service->ingestUserWsEvent(key, c.frame, c.text, true, QStringLiteral("Binance"));
        EXPECT_EQ(service->wsOrderEvents().unreadableCount(), before + c.counted);
    }
}

// Each fill of one order is a trade row of its own; a fill sent again stays one row; a fill without a
// trade id is still matched by its order.
TEST_F(IngestFixture, FillsOfOneOrderAreTradesOfTheirOwn)
{
    // Writes one fill of order "31". The order id never changes, so the trade id alone can keep
    // the rows apart; a null id leaves the field out altogether.
    auto fill = [&](Json tradeId, const char* qty) {
        OrderRow r = row({{"accountKey", Json(toStd(key))}, {"platform", "Bitget"}, {"symbol", "BTCUSDT"},
                          {"orderId", "31"}, {"side", "BUY"}, {"qty", qty}});
        if (!tradeId.is_null())
            r["tradeId"] = tradeId;
        service->wsUpsertOrderByAccount(service->mutableSpotTradeHistory(), key, r);
    };
    // A multiset keeps equal entries, so a fill that was stored twice shows up as an extra
    // element. A plain set would hide it.
    auto qtys = [&] {
        std::multiset<QString> out;
        for (const OrderRow& r : service->spotTradeHistory().accountRows(key))
            out.insert(JsonRead::str(Json(r), "tradeId") + u'=' + JsonRead::str(Json(r), "qty"));
        return out;
    };
    // Five writes lead to three rows, as the repeats of "e1" and 7 replace their earlier rows. The
    // second pair shows that a numeric trade id is matched too.
    fill("e1", "0.0004");
    fill("e2", "0.0006");
    fill("e1", "0.0004");
    fill(Json(7), "0.1");
    fill(Json(7), "0.1");
    EXPECT_EQ(qtys(), (std::multiset<QString>{"7=0.1", "e1=0.0004", "e2=0.0006"}));
    // An order's row with no trade id merges into a row of that order, as before.
    fill(Json(), "0.2");
    // The count stays at 3: a row without a trade id must not become a fourth one.
    EXPECT_EQ(service->spotTradeHistory().accountSize(key), 3u);
}
