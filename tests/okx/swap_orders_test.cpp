/*
 * Checks how OKX swap order records become the app's rows, first by calling the mapping and merge
 * functions directly, then through the service's fetches. The mapping tests feed JSON literals to
 * mapFuturesOrder and read single fields back with JsonRead. The fetch tests load record lists
 * into the fake's account for key() and await a fetch that maps and joins them. Failure replies
 * are set up after the good fetch, because they change what later fetches see.
 */
#include "okx_fixture.h"

#include "common/services/okx/okx_swap_orders.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::okx;

namespace {

bj::object rec(const char* text)
{
    return parse(QByteArray(text)).value().get_object();
}

// Adds nothing to the base fixture but a suite name for the fetch tests. GoogleTest does not let
// TEST and TEST_F share a suite name, so the plain mapping tests run under OkxSwapOrderRows.
class OkxSwapOrders : public OkxFixture
{
};

} // namespace

TEST(OkxSwapOrderRows, KindsPricesAndLabels)
{
    Translation::ensureRegistered();
    // An algo record without ordinary ids carries its algo ids; a TP kind without trigger uses its TP price.
    const Json tp = mapFuturesOrder(
        rec(R"({"instId":"BTC-USDT-SWAP","algoId":"a1","algoClOrdId":"qv1","ordType":"conditional","tpTriggerPx":"100","side":"sell","posSide":"long","sz":"2","state":"live"})"),
        true, true);
    EXPECT_EQ(JsonRead::str(tp, "orderId"), "a1");
    EXPECT_EQ(JsonRead::str(tp, "clientOrderId"), "qv1");
    EXPECT_EQ(JsonRead::num(tp, "stopPrice"), 100);
    EXPECT_EQ(JsonRead::num(tp, "takeProfitPrice"), 100);
    EXPECT_TRUE(JsonRead::boolean(tp, "isPlan"));
    EXPECT_TRUE(JsonRead::boolean(tp, "isAlgo"));
    EXPECT_TRUE(JsonRead::boolean(tp, "isTpSl"));
    EXPECT_EQ(JsonRead::integer(tp, "okxOpenOrderTypeTab"), 1);
    // Expected labels go through lookUpText, so the test pins which key the mapping picks and not
    // its wording in one language.
    EXPECT_EQ(JsonRead::str(tp, "typeLabel"), lookUpText("market_take_profit_stop_loss_label"));
    EXPECT_EQ(JsonRead::str(tp, "statusLabel"), lookUpText("unfilled_label"));

    const Json trigger = mapFuturesOrder(
        rec(R"({"instId":"BTC-USDT-SWAP","algoId":"a2","ordType":"trigger","triggerPx":"99","ordPx":"-1","sz":"1"})"), true, true);
    // An ordPx of "-1" asks for a market order. It must not reach the row as a price of -1, so the
    // price reads 0 and the label names a market order.
    EXPECT_EQ(JsonRead::num(trigger, "price"), 0);
    EXPECT_EQ(JsonRead::num(trigger, "stopPrice"), 99);
    EXPECT_EQ(JsonRead::str(trigger, "typeLabel"), lookUpText("conditional_market_order_label"));
    EXPECT_EQ(JsonRead::integer(trigger, "okxOpenOrderTypeTab"), 2);

    // Attached TP and SL from two entries; an ordinary limit order stays no plan.
    const Json limit = mapFuturesOrder(
        rec(R"({"instId":"BTC-USDT-SWAP","ordId":"1","clOrdId":"qv2","ordType":"limit","px":"100","sz":"3","accFillSz":"1","state":"partially_filled","attachAlgoOrds":[{"tpTriggerPx":"110"},"x",{"slTriggerPx":"90"}]})"),
        false, false);
    // The "x" entry between the two attachments is not an object. It must be skipped without
    // losing the stop loss that follows it.
    EXPECT_EQ(JsonRead::num(limit, "takeProfitPrice"), 110);
    EXPECT_EQ(JsonRead::num(limit, "stopLossPrice"), 90);
    EXPECT_TRUE(JsonRead::boolean(limit, "isTpSl"));
    EXPECT_FALSE(JsonRead::boolean(limit, "isPlan"));
    EXPECT_EQ(JsonRead::str(limit, "typeLabel"), lookUpText("limit_entrust_label"));
    EXPECT_EQ(JsonRead::str(limit, "statusLabel"), lookUpText("partially_filled_label"));
    EXPECT_EQ(JsonRead::num(limit, "executedQty"), 1);
    // The tab key is left out for an ordinary order, so a reader must expect it to be absent and
    // not 0.
    EXPECT_FALSE(limit.as_object().contains("okxOpenOrderTypeTab"));

    struct Side
    {
        const char* record;
        const char* positionSide;
    };
    // With posSide "net" the side alone does not name the position. A reduce-only sell closes a
    // long, so it gives LONG, while a plain sell opens a short and gives SHORT. An explicit
    // posSide wins over the side: a buy on "short" stays SHORT.
    const Side sides[] = {
        {R"({"instId":"BTC-USDT-SWAP","posSide":"net","side":"sell","reduceOnly":"true"})", "LONG"},
        {R"({"instId":"BTC-USDT-SWAP","posSide":"net","side":"sell"})", "SHORT"},
        {R"({"instId":"BTC-USDT-SWAP","posSide":"short","side":"buy"})", "SHORT"},
    };
    for (const Side& c : sides)
        EXPECT_EQ(JsonRead::str(mapFuturesOrder(rec(c.record), false, false), "positionSide"), c.positionSide) << c.record;
    // A state outside the label table is shown as it is.
    EXPECT_EQ(JsonRead::str(mapFuturesOrder(rec(R"({"instId":"X-USDT-SWAP","state":"pause"})"), true, true), "statusLabel"),
              "pause");
}

TEST(OkxSwapOrderRows, AlgoRowsMergeOverTheSameOrder)
{
    QList<Json> rows{mapFuturesOrder(rec(R"({"instId":"BTC-USDT-SWAP","ordId":"1","clOrdId":"qv3","px":"10","sz":"1"})"), false, false)};
    // This key exists only on the row already held. Finding it after the merge shows that the algo
    // row is laid over the old one and does not replace it.
    rows[0].as_object()["localOnly"] = true;
    // The two records share no order id, only the client id qv3, which one holds as clOrdId and
    // the other as algoClOrdId. The padded lower-case instId must still count as the same symbol.
    Json algo = mapFuturesOrder(rec(R"({"instId":" btc-usdt-swap ","algoId":"a9","algoClOrdId":"qv3","ordType":"conditional","slTriggerPx":"9"})"),
                                true, true);
    mergeAlgoRow(rows, algo);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(JsonRead::str(rows[0], "algoId"), "a9");
    EXPECT_TRUE(JsonRead::boolean(rows[0], "localOnly"));
    // An empty symbol never merges.
    mergeAlgoRow(rows, mapFuturesOrder(rec(R"({"algoId":"a9"})"), true, true));
    // The held row has carried algoId a9 since the merge above, so the id does match. The missing
    // instId alone makes the second row an addition.
    EXPECT_EQ(rows.size(), 2);
}

TEST_F(OkxSwapOrders, OpenOrdersJoinTheAlgoListsAndAnyFailureFailsTheSnapshot)
{
    auto* a = fake.account(key());
    a->ordersPending = R"([{"instId":"BTC-USDT-SWAP","ordId":"1","clOrdId":"qv1","ordType":"limit","px":"100","sz":"1","state":"live"}])";
    a->algoPending["conditional"] = R"([{"instId":"BTC-USDT-SWAP","algoId":"a1","algoClOrdId":"qv2","ordType":"conditional","slTriggerPx":"90","state":"live"}])";
    a->algoPending["move_order_stop"] = R"([{"instId":"ETH-USDT-SWAP","algoId":"a2","ordType":"move_order_stop","state":"live"}])";
    const QList<Json> rows = await(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
    // One ordinary order plus one record from each of two algo lists gives three rows, the
    // ordinary one first.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(JsonRead::str(rows[1], "algoId"), "a1");
    EXPECT_EQ(JsonRead::integer(rows[2], "okxOpenOrderTypeTab"), 2);
    QStringList kinds;
    for (const auto& r : fake.requestsTo("/api/v5/trade/orders-algo-pending"))
        kinds << r.query.queryItemValue("ordType");
    // The lists are asked for in this order, and the rows follow it: the conditional a1 comes
    // before the move_order_stop a2.
    EXPECT_EQ(kinds, (QStringList{"conditional", "trigger", "oco", "move_order_stop"}));

    // One list that does not answer fails the whole snapshot: the rows shown stay.
    fake.failWithCode("/api/v5/trade/orders-pending", "50001", "Service temporarily unavailable");
    EXPECT_ANY_THROW(await(service().fetchFuturesOpenOrders(key(), passphrase(), secret())));
    fake.rest.enqueue("/api/v5/trade/orders-algo-pending", FakeHttpServer::Reply::withStatus(502, {}));
    EXPECT_ANY_THROW(await(service().fetchFuturesOpenOrders(key(), passphrase(), secret())));
}

TEST_F(OkxSwapOrders, HistoryDropsActiveOrdersEffectiveAlgoOrdersIncluded)
{
    auto* a = fake.account(key());
    // Order 6 is still live although the history list returns it, so it must be dropped and only
    // order 5 kept.
    a->ordersHistory = R"([{"instId":"BTC-USDT-SWAP","ordId":"5","ordType":"market","sz":"1","state":"filled","cTime":"1700000000000"},{"instId":"BTC-USDT-SWAP","ordId":"6","sz":"1","state":"live"}])";
    // The key joins the order kinds and the state that one history query asks for.
    a->algoHistory["trigger|effective"] = R"([{"instId":"BTC-USDT-SWAP","algoId":"t1","ordType":"trigger","triggerPx":"95","state":"effective"}])";
    a->algoHistory["conditional,oco|canceled"] = R"([{"instId":"BTC-USDT-SWAP","algoId":"c1","ordType":"oco","tpTriggerPx":"120","slTriggerPx":"80","state":"canceled"}])";
    const QList<Json> rows = await(service().fetchFuturesOrderHistory(key(), passphrase(), secret()));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(JsonRead::str(rows[0], "orderId"), "5");
    EXPECT_EQ(JsonRead::integer(rows[0], "okxHistoryTypeTab"), 0);
    // The exchange sends cTime as text in milliseconds; the row holds it as a number.
    EXPECT_EQ(JsonRead::integer(rows[0], "time"), 1700000000000);
    // An effective algo order is active: it is not part of the history.
    EXPECT_EQ(JsonRead::str(rows[1], "algoId"), "c1");
    EXPECT_EQ(JsonRead::integer(rows[1], "okxHistoryTypeTab"), 1);
    EXPECT_EQ(fake.requestsTo("/api/v5/trade/orders-algo-history").size(), 6);

    fake.rest.enqueue("/api/v5/trade/orders-algo-history", FakeHttpServer::Reply::withStatus(500, {}));
    EXPECT_ANY_THROW(await(service().fetchFuturesOrderHistory(key(), passphrase(), secret())));
}
