/*
 * Checks how the service's order and position lists take in new rows. The tests feed rows through
 * two entries: replaceByAccount, which swaps the whole set of one account, and
 * upsertOrderByAccount, which merges a single event. They then read the public lists to see what
 * was kept, joined or dropped. Several cases depend on time, such as an amended price or a
 * take-profit hold, and move the fixture's clock between two updates to cross a limit.
 */
#include "order_rows_service_fixture.h"

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

TEST_F(OrderServiceRowsTest, ReplacementTouchesOnlyItsAccountAndSortsNewestFirst)
{
    svc->lists().replaceByAccount(svc->mutableSpotOrderHistory(), A,
                          {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"a-old","time":1})")});
    // B's rows go in between the two replacements for A, so the second one would show up here if
    // it removed a foreign row.
    svc->lists().replaceByAccount(svc->mutableSpotOrderHistory(), B,
                          {row(B, R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":"b1","time":5})"),
                           row(B, R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":"b2","time":3})")});
    svc->lists().replaceByAccount(svc->mutableSpotOrderHistory(), A,
                          {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"a1","time":4})"),
                           row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"a2","time":6})")});
    // The times are a2=6, b1=5, a1=4 and b2=3, so the accounts interleave instead of standing in
    // blocks. "a-old" is gone because A's second set replaced the first.
    EXPECT_EQ(ids(svc->spotOrderHistory()), (std::vector<std::string>{"a2", "b1", "a1", "b2"}));

    // An empty key would stand for every account: nothing changes.
    svc->lists().replaceByAccount(svc->mutableSpotOrderHistory(), QString(), {});
    // A key of blanks only counts as empty too, so all four rows survive.
    svc->lists().replaceByAccount(svc->mutableSpotOrderHistory(), QStringLiteral("  "), {});
    EXPECT_EQ(svc->spotOrderHistory().size(), 4u);

    // Rows handed in without their account are taken as the account's own: they never pile up.
    for (int i = 0; i < 3; ++i)
        svc->lists().replaceByAccount(svc->mutableSpotOrderHistory(), B, {R(R"({"platform":"ByBit","symbol":"ETHUSDT","orderId":"b9"})")});
    // The rows carry no accountKey. If they were stored like that, the next round would not find
    // them as B's and three copies would remain; a single b9 shows that they were filed under B.
    EXPECT_EQ(ids(svc->spotOrderHistory(), B), std::vector<std::string>{"b9"});
    // Puts b1 and b2 back in place of b9, so the list again holds two rows for each account.
    svc->lists().replaceByAccount(svc->mutableSpotOrderHistory(), B,
                          {row(B, R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":"b1","time":5})"),
                           row(B, R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":"b2","time":3})")});

    // A key with a leading blank is another account.
    svc->lists().replaceByAccount(svc->mutableSpotOrderHistory(), QStringLiteral(" ") + A, {});
    // The key is compared as it stands, without trimming: the empty replacement for "
    // Binance:id:1" leaves a1 and a2 in place.
    EXPECT_EQ(ids(svc->spotOrderHistory(), A).size(), 2u);
}

TEST_F(OrderServiceRowsTest, AccountHelpers)
{
    // A name of blanks only is no usable label, so the account key has to serve instead.
    records.push_back(R(R"({"id":9,"platform":"OKX","name":"   "})"));
    EXPECT_EQ(S(svc->lists().resolveAccountLabel(A)), "main");
    EXPECT_EQ(S(svc->lists().resolveAccountLabel("OKX:id:9")), "OKX:id:9");
    // A key without a record comes back unchanged, so a caller still has something to show.
    EXPECT_EQ(S(svc->lists().resolveAccountLabel("nobody")), "nobody");
    // The platform passed in wins over the "x" already in the row.
    const OrderRows decorated = svc->lists().decorateOrders({R(R"({"platform":"x","symbol":"BTCUSDT"})")}, A, "main", "Binance");
    EXPECT_EQ(S(text(decorated[0], "platform")), "Binance");
    EXPECT_EQ(S(text(decorated[0], "accountName")), "main");
    EXPECT_FALSE(svc->lists().hasAccountItems(svc->spotOpenOrders(), A));
}

TEST_F(OrderServiceRowsTest, UpsertMergesOneOrderAndKeepsIdlessRowsApart)
{
    svc->lists().upsertOrderByAccount(svc->mutableFuturesOpenOrders(), A,
                              row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","price":100,"status":"NEW"})"));
    // The same orderId makes this an update of the stored row, so the status changes and the count
    // stays at 1.
    svc->lists().upsertOrderByAccount(svc->mutableFuturesOpenOrders(), A,
                              row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","price":100,"status":"PARTIALLY_FILLED"})"));
    ASSERT_EQ(svc->futuresOpenOrders().size(), 1u);
    EXPECT_EQ(S(text(svc->futuresOpenOrders()[0], "status")), "PARTIALLY_FILLED");

    // Two orders the exchange did not give ids yet stay two rows.
    svc->lists().upsertOrderByAccount(svc->mutableFuturesOpenOrders(), A, row(A, R"({"platform":"Binance","symbol":"ETHUSDT","price":10})"));
    // Neither row has an order id or a client id, and they differ in price only. Matching them on
    // symbol alone would lose one.
    svc->lists().upsertOrderByAccount(svc->mutableFuturesOpenOrders(), A, row(A, R"({"platform":"Binance","symbol":"ETHUSDT","price":11})"));
    // Two ETHUSDT rows plus the BTCUSDT order from the first step.
    EXPECT_EQ(svc->futuresOpenOrders().size(), 3u);

    // HTX: an event with only the client id joins the stored order and keeps its order id.
    svc->lists().upsertOrderByAccount(svc->mutableFuturesOpenOrders(), H,
                              row(H, R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"77","clientOrderId":"c7","qty":1})"));
    // The match has to come from c7, since this event's orderId is empty. The empty text must not
    // overwrite the stored 77, while the new status is taken over.
    svc->lists().upsertOrderByAccount(svc->mutableFuturesOpenOrders(), H,
                              row(H, R"({"platform":"HTX","symbol":"BTC-USDT","clientOrderId":"c7","orderId":"","status":"x"})"));
    const OrderRows htx = svc->lists().currentAccountOrders(svc->futuresOpenOrders(), H);
    ASSERT_EQ(htx.size(), 1u);
    EXPECT_EQ(S(text(htx[0], "orderId")), "77");
    EXPECT_EQ(S(text(htx[0], "status")), "x");
}

TEST_F(OrderServiceRowsTest, UpsertDropsOptimisticFlagsOnExchangeUpdate)
{
    // The local row has just the client id, because the exchange has not answered yet.
    svc->lists().registerOptimisticSpotOpenOrderSubmit(
        A, row(A, R"({"platform":"Binance","symbol":"BTCUSDT","clientOrderId":"c1","price":100,"__localOptimisticSubmit":true})"));
    ASSERT_EQ(svc->spotOpenOrders().size(), 1u);
    EXPECT_TRUE(isTrue(svc->spotOpenOrders()[0], "__localOptimisticSubmit"));
    // The exchange's row shares c1 with the local one, so it fills in orderId 9 instead of adding
    // a second row.
    svc->lists().upsertOrderByAccount(svc->mutableSpotOpenOrders(), A,
                              row(A, R"({"platform":"Binance","symbol":"BTCUSDT","clientOrderId":"c1","orderId":"9","price":100})"));
    ASSERT_EQ(svc->spotOpenOrders().size(), 1u);
    // The flag has to be absent, not merely false.
    EXPECT_FALSE(present(svc->spotOpenOrders()[0], "__localOptimisticSubmit"));
    EXPECT_EQ(S(text(svc->spotOpenOrders()[0], "orderId")), "9");
}

TEST_F(OrderServiceRowsTest, AmendedPriceHoldsAgainstStaleEvents)
{
    // The same row is sent twice below, so its price of 99.5 plays the outdated value both times.
    const Row order = row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"5","side":"BUY","type":"LIMIT","price":99.5})");
    const QString key = OrderRowRules::resolveOpenOrderAudioKey(A, order);
    // Price and time live in two maps under one key; both are seeded, as the hold needs the time
    // to know when it ends.
    OrderRowsTestAccess::amendedPrice(*svc)[key] = 100.0;
    OrderRowsTestAccess::amendedPriceAt(*svc)[key] = now();
    clock.advance(60000);
    svc->lists().upsertOrderByAccount(svc->mutableFuturesOpenOrders(), A, order);
    // 60 seconds after the amendment the remembered 100 still replaces the incoming 99.5.
    EXPECT_EQ(num(svc->futuresOpenOrders()[0], "price"), 100.0);
    clock.advance(61000);
    // Now 60000 + 61000 = 121000 ms have passed, the hold is over and the incoming price counts
    // again.
    svc->lists().upsertOrderByAccount(svc->mutableFuturesOpenOrders(), A, order);
    EXPECT_EQ(num(svc->futuresOpenOrders()[0], "price"), 99.5);
    // The expired entry is removed as well, so it cannot affect later events.
    EXPECT_FALSE(OrderRowsTestAccess::amendedPrice(*svc).contains(key));
}

TEST_F(OrderServiceRowsTest, BitgetTpSlHoldCarriesOverToTheMatchedRow)
{
    const QString G = QStringLiteral("Bitget:id:4");
    const qint64 until = now() + 10000;
    OrderRow held = row(G, R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"g1","price":100,"takeProfitPrice":105})");
    // Set separately because the end of the hold is computed from the clock; it lies 10 seconds
    // ahead.
    held["__localBitgetPreserveTpSlUntil"] = until;
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), G, {held});
    ASSERT_EQ(svc->futuresOpenOrders().size(), 1u);

    // The exchange lists the TP already and no SL: no leg is filled in, the hold still goes over.
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), G,
                                  {row(G, R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"g1","price":100,"takeProfitPrice":105})")});
    ASSERT_EQ(svc->futuresOpenOrders().size(), 1u);
    // The hold must move to the new row even when there was nothing to fill in, otherwise the next
    // incomplete answer would find no hold to go by.
    EXPECT_EQ(JsonRead::num(Json(svc->futuresOpenOrders()[0]), "__localBitgetPreserveTpSlUntil"), double(until));

    // A later stale answer without the TP keeps it while the hold lasts.
    clock.advance(2000);
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), G,
                                  {row(G, R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"g1","price":100})")});
    ASSERT_EQ(svc->futuresOpenOrders().size(), 1u);
    // The answer has no takeProfitPrice; 105 comes from the row it replaces.
    EXPECT_EQ(num(svc->futuresOpenOrders()[0], "takeProfitPrice"), 105.0);
}

TEST_F(OrderServiceRowsTest, PositionsWithoutQuantityAndHistoryKeptWhole)
{
    // A quantity of 0 means no open position, so BTCUSDT is left out, while the text "0.5" is read
    // as a number and ETHUSDT stays.
    svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A,
                          {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"BOTH","side":"SELL","qty":0})"),
                           row(A, R"({"platform":"Binance","symbol":"ETHUSDT","positionSide":"LONG","qty":"0.5"})")});
    EXPECT_EQ(ids(svc->futuresPositions()), (std::vector<std::string>{"ETHUSDT"}));

    // The first two rows share side and time and differ just in how the symbol is written, so a
    // merge by those fields would swallow one of them.
    svc->lists().replaceByAccount(svc->mutableFuturesPositionHistory(), A,
                          {row(A, R"({"symbol":"BTCUSDT","positionSide":"LONG","time":1700000000000,"pnl":1})"),
                           row(A, R"({"symbol":"BTC-USDT","positionSide":"LONG","time":1700000000000,"pnl":2})"),
                           row(A, R"({"symbol":"BTCUSDT","positionSide":"LONG","time":1700000005000,"pnl":3})")});
    // Two closes with equal symbol, side and time are two rows.
    ASSERT_EQ(svc->futuresPositionHistory().size(), 3u);
    // The sum 1 + 2 + 3 = 6 proves that all three closes are there; the row count alone would also
    // accept one of them stored twice.
    double pnl = 0;
    for (const OrderRow& r : svc->futuresPositionHistory())
        pnl += num(r, "pnl");
    EXPECT_EQ(pnl, 6.0);
}

} // namespace
} // namespace morvi::order_test
