/*
 * Pins down how long the service remembers local events, such as removals, closes, unconfirmed
 * rows and cancelled trade lines, and how that memory changes what a later snapshot may write. A
 * test sets rows or marks, steps the fixture's clock by hand, writes a snapshot through the list
 * methods and reads the list back. The limits differ at the edge: the twelve-second marks still
 * hold at exactly 12000 ms, while unconfirmed rows are already dropped at exactly 20000 ms.
 * Changing a comparison from "less" to "less or equal" breaks these cases.
 */
#include "order_rows_service_fixture.h"

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

// One step of a window test: how far the clock moves after the mark is set, and whether the row
// (or, for the local cancel, the mark) is then still there.
struct WindowCase
{
    qint64 afterMs;
    bool kept;
};

TEST_F(OrderServiceRowsTest, RemovedOrderStaysOutForTwelveSeconds)
{
    const std::string order = R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","side":"BUY","type":"LIMIT"})";
    for (const auto& c : std::vector<WindowCase>{{10000, false}, {12000, false}, {12001, true}}) {
        svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {row(A, order)});
        // Besides taking the row out, this records the removal. That record, not the missing row,
        // is what holds back the identical snapshot below until 12001 ms.
        svc->wsRemoveOrderByAccount(svc->mutableFuturesOpenOrders(), A, row(A, order));
        ASSERT_TRUE(svc->futuresOpenOrders().isEmpty());
        clock.advance(c.afterMs);
        svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {row(A, order)});
        EXPECT_EQ(svc->futuresOpenOrders().size(), c.kept ? 1u : 0u) << c.afterMs;
        // The expired mark is gone: the next snapshot is written at once.
        clock.advance(13000);
        svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {row(A, order)});
        EXPECT_EQ(svc->futuresOpenOrders().size(), 1u);
    }
}

// A cancel on HTX is held longer than the usual twelve seconds: after 100 seconds it still
// suppresses the order.
TEST_F(OrderServiceRowsTest, SuppressionExceptions)
{
    const Row htx = row(H, R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"8","side":"SELL","type":"LIMIT"})");
    svc->lists().rememberRecentLocalOpenOrderCancel(H, htx);
    clock.advance(100000);
    EXPECT_TRUE(svc->lists().shouldSuppressRecentOpenOrder(H, htx, svc->futuresOpenOrders()));
    // The list passed in decides the answer. The same mark that blocks the futures open orders has
    // no effect on the spot orders or on the positions.
    EXPECT_FALSE(svc->lists().shouldSuppressRecentOpenOrder(H, htx, svc->spotOpenOrders()));
    EXPECT_FALSE(svc->lists().shouldSuppressRecentOpenOrder(H, htx, svc->futuresPositions()));
    Row preserved = htx;
    // The exemption is read from the incoming row, so the mark itself survives and needs the
    // explicit clear below.
    preserved["__preserveDuringTradeLineResubmit"] = true;
    EXPECT_FALSE(svc->lists().shouldSuppressRecentOpenOrder(H, preserved, svc->futuresOpenOrders()));
    svc->lists().clearRecentSuppressedOpenOrder(H, htx);
    EXPECT_FALSE(svc->lists().shouldSuppressRecentOpenOrder(H, htx, svc->futuresOpenOrders()));
}

// Reading this mark also spends it, so one local cancel can explain one later event at most. The
// limit is inclusive: 5000 ms still counts, 5001 ms does not.
TEST_F(OrderServiceRowsTest, LocalCancelMarkIsUsedUpWithinFiveSeconds)
{
    const Row order = row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","clientOrderId":"c1"})");
    for (const auto& c : std::vector<WindowCase>{{5000, true}, {5001, false}}) {
        svc->lists().rememberRecentLocalOpenOrderCancel(A, order);
        clock.advance(c.afterMs);
        EXPECT_EQ(svc->lists().consumeRecentLocalOpenOrderCancel(A, order), c.kept) << c.afterMs;
        // No time has passed since the call above, so in the 5000 ms case this is false because
        // the mark was used, not because it expired.
        EXPECT_FALSE(svc->lists().consumeRecentLocalOpenOrderCancel(A, order));
    }
}

// An empty answer shortly after a socket write may simply be older than that write, so the
// positions are held. Up to 12000 ms after the stamp the empty list is ignored; at 12001 ms it
// clears the account.
TEST_F(OrderServiceRowsTest, EmptyPositionAnswerAfterSocketWrite)
{
    const std::string pos = R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","qty":1})";
    for (const auto& c : std::vector<WindowCase>{{11000, true}, {12000, true}, {12001, false}}) {
        svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A, {row(A, pos)});
        // The stamp is kept per account and set directly here, which leaves the clock step as the
        // only thing that varies.
        OrderRowsTestAccess::recentOptimisticPositionAtMs(*svc)[A] = now();
        clock.advance(c.afterMs);
        svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A, {});
        EXPECT_EQ(svc->futuresPositions().size(), c.kept ? 1u : 0u) << c.afterMs;
    }
    // Positions the user has just closed do not hold the list.
    svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A, {row(A, pos)});
    OrderRowsTestAccess::recentOptimisticPositionAtMs(*svc)[A] = now();
    // The key names account, side and symbol, so it covers just this position. The socket stamp is
    // fresh, so without the mark the row would be held as in the loop above.
    OrderRowsTestAccess::closeMarks(*svc)[resolveRecentFuturesPositionCloseKey(A, "LONG", "", "BTCUSDT")] = now();
    svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A, {});
    EXPECT_TRUE(svc->futuresPositions().isEmpty());
}

// At 12000 ms the closed position is still kept out and its mark stays. At 12001 ms the snapshot's
// row gets in and the same write drops the expired mark.
TEST_F(OrderServiceRowsTest, CloseMarkSuppressesForTwelveSeconds)
{
    const std::string pos = R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","qty":1})";
    for (const auto& c : std::vector<WindowCase>{{12000, false}, {12001, true}}) {
        const QString mark = resolveRecentFuturesPositionCloseKey(A, "LONG", "", "BTCUSDT");
        OrderRowsTestAccess::closeMarks(*svc)[mark] = now();
        clock.advance(c.afterMs);
        svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A, {row(A, pos)});
        EXPECT_EQ(svc->futuresPositions().size(), c.kept ? 1u : 0u) << c.afterMs;
        EXPECT_EQ(OrderRowsTestAccess::closeMarks(*svc).contains(mark), !c.kept);
        // The 12000 ms case leaves its mark behind; clearing the map gives the next case a clean
        // start.
        OrderRowsTestAccess::closeMarks(*svc).clear();
    }
}

// A position shown before the exchange confirms it outlives empty answers while it is younger than
// twenty seconds. Its age is counted from the stamp in the row itself, not from the time it was
// written to the list.
TEST_F(OrderServiceRowsTest, OptimisticPositionLivesTwentySeconds)
{
    for (const auto& c : std::vector<WindowCase>{{19000, true}, {20000, false}}) {
        Row optimistic = row(A, R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","qty":1,"__optimisticPosition":true})");
        optimistic["__optimisticPositionAt"] = now();
        // assignAll puts the row in as it is, with no account merge that could filter or alter it
        // first.
        svc->mutableFuturesPositions().assignAll({optimistic});
        clock.advance(c.afterMs);
        svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A, {});
        EXPECT_EQ(svc->futuresPositions().size(), c.kept ? 1u : 0u) << c.afterMs;
    }
    // The real row absorbs it.
    Row optimistic = row(A, R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"LONG","side":"BUY","qty":1,"__optimisticPosition":true})");
    optimistic["__optimisticPositionAt"] = now();
    svc->mutableFuturesPositions().assignAll({optimistic});
    // The answer reports side BOTH where the unconfirmed row says LONG. The two must still be
    // matched, or the list would show the same position twice.
    svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A,
                          {row(A, R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"BOTH","qty":2})")});
    ASSERT_EQ(svc->futuresPositions().size(), 1u);
    // The merged row takes the quantity 2 from the exchange and keeps the direction LONG from the
    // local row, since BOTH does not tell it. The optimistic marker goes, so the row no longer
    // expires.
    EXPECT_EQ(num(svc->futuresPositions()[0], "qty"), 2.0);
    EXPECT_EQ(S(text(svc->futuresPositions()[0], "positionSide")), "LONG");
    EXPECT_FALSE(present(svc->futuresPositions()[0], "__optimisticPosition"));
}

// Both rows are equally old, so at 19900 ms the orderListId is what separates them: l1 stays and
// p1 is dropped. At 20000 ms neither is left.
TEST_F(OrderServiceRowsTest, EmptySpotAnswerKeepsOnlyRecentOrderLists)
{
    Row list = row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"l1","orderListId":"55","__localOptimisticSubmit":true})");
    list["__localOptimisticSubmitAt"] = now();
    Row plain = row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"p1","__localOptimisticSubmit":true})");
    plain["__localOptimisticSubmitAt"] = now();
    for (const auto& c : std::vector<WindowCase>{{19900, true}, {20000, false}}) {
        svc->mutableSpotOpenOrders().assignAll({list, plain});
        clock.advance(c.afterMs);
        svc->lists().replaceByAccount(svc->mutableSpotOpenOrders(), A, {});
        EXPECT_EQ(ids(svc->spotOpenOrders()), c.kept ? std::vector<std::string>{"l1"} : std::vector<std::string>{}) << c.afterMs;
        // The rows are built once before the loop, so they need a new stamp. Without it the second
        // case would test an age of 39900 ms instead of 20000.
        list["__localOptimisticSubmitAt"] = now();
        plain["__localOptimisticSubmitAt"] = now();
    }
}

// The local row has a client id but no exchange id yet. The snapshot holds one unrelated order, so
// two rows mean the local one survived and one row means it expired; 19999 ms is the last age that
// passes.
TEST_F(OrderServiceRowsTest, LocallyInsertedFuturesOrderSurvivesTwentySeconds)
{
    for (const auto& c : std::vector<WindowCase>{{5000, true}, {19999, true}, {20000, false}}) {
        Row local = row(A, R"({"platform":"Binance","symbol":"BTCUSDT","clientOrderId":"loc","price":90,"__localOptimisticSubmit":true})");
        local["__localOptimisticSubmitAt"] = now();
        svc->mutableFuturesOpenOrders().assignAll({local});
        clock.advance(c.afterMs);
        svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A,
                              {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"other","price":80})")});
        EXPECT_EQ(svc->futuresOpenOrders().size(), c.kept ? 2u : 1u) << c.afterMs;
    }
    // One the user has just cancelled does not come back.
    Row local = row(A, R"({"platform":"Binance","symbol":"BTCUSDT","clientOrderId":"loc","price":90,"__localOptimisticSubmit":true})");
    local["__localOptimisticSubmitAt"] = now();
    svc->mutableFuturesOpenOrders().assignAll({local});
    // The row is brand new, so expiry cannot be the reason it disappears; the cancel mark is.
    svc->lists().rememberRecentLocalOpenOrderCancel(A, local);
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {});
    EXPECT_TRUE(svc->futuresOpenOrders().isEmpty());
}

// The upsert counts as a socket write. Three seconds later a merge that lacks ws1 keeps it beside
// rest1; at 13 seconds a plain replace leaves only what the snapshot contains.
TEST_F(OrderServiceRowsTest, RestMergeKeepsFresherSocketRows)
{
    svc->lists().upsertOrderByAccount(svc->mutableFuturesOpenOrders(), A, row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"ws1"})"));
    clock.advance(3000);
    svc->lists().mergeRecentWsOpenOrdersByAccount(svc->mutableFuturesOpenOrders(), A,
                                          {row(A, R"({"platform":"Binance","symbol":"ETHUSDT","orderId":"rest1"})")});
    EXPECT_EQ(svc->futuresOpenOrders().size(), 2u);
    clock.advance(10000);
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {row(A, R"({"platform":"Binance","symbol":"ETHUSDT","orderId":"rest1"})")});
    EXPECT_EQ(ids(svc->futuresOpenOrders()), (std::vector<std::string>{"rest1"}));
}

// The notice counter is the real subject: observers should hear of a merge only when rows differ,
// and once per merge however many rows changed.
TEST_F(OrderServiceRowsTest, RestMergeWritesOnlyWhatChanges)
{
    OrderRows held;
    // Times fall by one millisecond per row, so row 0 is the newest and the rows have a definite
    // order to be compared in later.
    for (int i = 0; i < 40; ++i)
        held.push_back(row(A, QStringLiteral(R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"%1","price":%2,"qty":1,"status":"NEW","time":%3})")
                                  .arg(i).arg(100 + i).arg(1700000000000 - i).toStdString()));
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, held);
    int changes = 0;
    QObject::connect(svc->futuresOpenOrders().notifier(), &RxNotifier::changed, [&changes] { ++changes; });
    // A snapshot repeating the rows writes nothing.
    svc->lists().mergeRecentWsOpenOrdersByAccount(svc->mutableFuturesOpenOrders(), A, held);
    EXPECT_EQ(changes, 0);
    // One changed row changes in place; the others stay as they were.
    OrderRows next = held;
    next[3]["status"] = "PARTIALLY_FILLED";
    svc->lists().mergeRecentWsOpenOrdersByAccount(svc->mutableFuturesOpenOrders(), A, next);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(svc->futuresOpenOrders().size(), 40u);
    EXPECT_EQ(text(*svc->futuresOpenOrders().row(*svc->futuresOpenOrders().findSameOrder(A, next[3])), "status"),
              QStringLiteral("PARTIALLY_FILLED"));
    // Every row changed (fills, one of them moved in time): in place too, in one notice, and the rows
    // in the order a full merge gives them (a row the socket did not write makes the merge a full one).
    const auto listed = [this] {
        OrderRows out;
        for (const OrderRow& r : svc->futuresOpenOrders())
            out.push_back(r);
        return out;
    };
    // Kept so that the full merge further down can start from exactly the state the in-place merge
    // started from.
    const OrderRows beforeAll = listed();
    OrderRows filled = held;
    for (std::size_t i = 0; i < filled.size(); ++i)
        filled[i]["executedQty"] = 0.5 + double(i);
    // Row 7 moves from 7 to 30 ms before the base time, which is also the time of row 30. The tie
    // makes the comparison stricter: both merge paths have to place equal times in the same order.
    filled[7]["time"] = 1700000000000 - 30;
    changes = 0;
    svc->lists().mergeRecentWsOpenOrdersByAccount(svc->mutableFuturesOpenOrders(), A, filled);
    EXPECT_EQ(changes, 1);
    const OrderRows inPlace = listed();
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, beforeAll);
    OrderRows withNew = filled;
    // Time 1 makes this row the oldest, so it lands at the end and can be popped off without
    // disturbing the others.
    withNew.push_back(row(A, R"({"platform":"Binance","symbol":"ETHUSDT","orderId":"other","price":5,"qty":1,"status":"NEW","time":1})"));
    svc->lists().mergeRecentWsOpenOrdersByAccount(svc->mutableFuturesOpenOrders(), A, withNew);
    OrderRows full = listed();
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(text(full.back(), "orderId"), QStringLiteral("other"));
    full.pop_back();
    // Compares contents and sequence. If the in-place path wrote the values but left row 7 where
    // it was, this would differ from the full merge.
    EXPECT_EQ(inPlace, full);
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, inPlace);
    // Every row changed, and one the socket did not write: the account's rows are merged again.
    for (auto& r : next)
        r["status"] = "PARTIALLY_FILLED";
    next.push_back(row(A, R"({"platform":"Binance","symbol":"ETHUSDT","orderId":"new","price":5,"qty":1,"status":"NEW","time":1700000000001})"));
    svc->lists().mergeRecentWsOpenOrdersByAccount(svc->mutableFuturesOpenOrders(), A, next);
    // The 40 known rows plus the new one; the new row keeps its status NEW and is therefore left
    // out of the check below.
    ASSERT_EQ(svc->futuresOpenOrders().size(), 41u);
    for (const OrderRow& r : svc->futuresOpenOrders()) {
        if (text(r, "orderId") != QLatin1String("new")) {
            EXPECT_EQ(text(r, "status"), QStringLiteral("PARTIALLY_FILLED"));
        }
    }
}

// One cancelled order hides several chart lines: its limit line and its take-profit line are both
// checked. BUY corresponds to the long label, and a line is matched by its kind and label together
// with account and symbol.
TEST_F(OrderServiceRowsTest, CancelledTradeLineOverrideHoldsTwelveSeconds)
{
    const Row order = row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","side":"BUY","price":100,"takeProfitPrice":110,"stopLossPrice":90})");
    svc->lists().rememberRecentCanceledTradeLineOverrides(A, true, order);
    qix::QixTradeLine line;
    line.kind = qix::QixTradeLineType::takeProfit;
    line.label = OrderRowRules::formatTradeLineDisplayLabel(lookUpText("take_profit_order_label"), lookUpText("long_side_tag_label"));
    EXPECT_TRUE(svc->lists().shouldSuppressRecentCanceledTradeLineOverride(A, line, "USDT", "BTCUSDT", "futures"));
    line.kind = qix::QixTradeLineType::limitOrder;
    line.label = OrderRowRules::formatTradeLineDisplayLabel(lookUpText("limit_order_label"), lookUpText("long_side_tag_label"));
    EXPECT_TRUE(svc->lists().shouldSuppressRecentCanceledTradeLineOverride(A, line, "USDT", "BTCUSDT", "futures"));
    line.kind = qix::QixTradeLineType::takeProfit;
    // Same kind and symbol with the short label: a line of the opposite side must stay visible.
    line.label = OrderRowRules::formatTradeLineDisplayLabel(lookUpText("take_profit_order_label"), lookUpText("short_side_tag_label"));
    EXPECT_FALSE(svc->lists().shouldSuppressRecentCanceledTradeLineOverride(A, line, "USDT", "BTCUSDT", "futures"));
    // The long label has to be back before the time checks, otherwise the last one would be false
    // because of the side and prove nothing about the window.
    line.label = OrderRowRules::formatTradeLineDisplayLabel(lookUpText("take_profit_order_label"), lookUpText("long_side_tag_label"));
    clock.advance(12000);
    EXPECT_TRUE(svc->lists().shouldSuppressRecentCanceledTradeLineOverride(A, line, "USDT", "BTCUSDT", "futures"));
    clock.advance(1);
    EXPECT_FALSE(svc->lists().shouldSuppressRecentCanceledTradeLineOverride(A, line, "USDT", "BTCUSDT", "futures"));

    // A chart asks for the logged-in account, whose rows (and so the cancel) carry the account's own key.
    svc->lists().rememberRecentCanceledTradeLineOverrides(A, true, order);
    EXPECT_TRUE(svc->lists().shouldSuppressPendingTradeLineOverride(line, "USDT", "BTCUSDT", "futures"));
    // A different symbol is used because account A's mark on BTCUSDT is still active. On ETHUSDT
    // only B's cancel could hide the line, and the call without an account must not pick it up.
    svc->lists().rememberRecentCanceledTradeLineOverrides(B, true, row(B, R"({"platform":"ByBit","symbol":"ETHUSDT","orderId":"2","side":"BUY","price":10,"takeProfitPrice":11})"));
    EXPECT_FALSE(svc->lists().shouldSuppressPendingTradeLineOverride(line, "USDT", "ETHUSDT", "futures"))
        << "another account's cancel";
}

// Positions take their take-profit from a sync, and no matching order is stored for B. The pending
// cue therefore is what keeps 70000 up to 12000 ms; at 12001 ms the sync resets the price to 0.
TEST_F(OrderServiceRowsTest, PositionTpSlProtectionWindows)
{
    const std::string bybitPos = R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"LONG","qty":1,"takeProfitPrice":70000})";
    for (const auto& c : std::vector<WindowCase>{{12000, true}, {12001, false}}) {
        svc->lists().replaceByAccount(svc->mutableFuturesPositions(), B, {row(B, bybitPos)});
        svc->lists().rememberPendingPositionTpSlCue(B, true, row(B, bybitPos), 70000);
        clock.advance(c.afterMs);
        svc->lists().syncPositionsTpSl(B, true);
        EXPECT_EQ(resolvePositionTakeProfitPrice(svc->futuresPositions()[0]), c.kept ? 70000.0 : 0.0) << c.afterMs;
    }
    // A TP the user cleared stays cleared although a stale snapshot still shows it.
    const std::string binancePos = R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","qty":1})";
    svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A, {row(A, binancePos)});
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A,
                          {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","orderId":"tp","reduceOnly":true,"takeProfitPrice":70000})")});
    // A cue with price 0 records that the take-profit was cleared. It has to win over the
    // reduce-only order above, which still carries 70000.
    svc->lists().rememberPendingPositionTpSlCue(A, true, row(A, binancePos), 0);
    svc->lists().syncPositionsTpSl(A, true);
    // B's position from the loop is still in the shared list, so the rows are filtered by account
    // before the first one is taken.
    EXPECT_EQ(resolvePositionTakeProfitPrice(svc->lists().currentAccountOrders(svc->futuresPositions(), A)[0]), 0.0);
}

} // namespace
} // namespace morvi::order_test
