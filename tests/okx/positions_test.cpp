/*
 * Checks how exchange position and order records turn into rows, first by calling the mappers on
 * literal JSON, then through the service against a fake server. In the mapper tests a record goes
 * in, a row comes out, and its keys are read back. The fixture tests fill the fake account before
 * they fetch, since the service reads what the account holds at that moment. They also bring in
 * the contract value of 0.01 BTC, which the records themselves do not carry and which turns
 * contract counts into base quantity, notional and margin.
 */
#include "okx_fixture.h"

#include "common/services/okx/okx_positions.h"
#include "common/services/order_service.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::okx;

namespace {

// The text must hold a JSON object: value() throws if it does not parse, but get_object() does not
// check the kind. Returning by value keeps the object alive after the parsed temporary is gone.
bj::object rec(const char* text)
{
    return parse(QByteArray(text)).value().get_object();
}

// Adds only a suite name to OkxFixture. GoogleTest does not let TEST and TEST_F share a suite, so
// the mapper tests, which need no server, run under OkxPositionRows.
class OkxPositions : public OkxFixture
{
};

} // namespace

TEST(OkxPositionRows, SidesSizesAndMargins)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* record;
        const char* side;
        const char* positionSide;
        double qty;
    };
    // In net mode the sign of pos is the direction: -3 gives SELL and SHORT with a qty of 3. A net
    // size of 0 has no direction, so both texts read as empty.
    const Case sides[] = {
        {R"({"instId":"BTC-USDT-SWAP","posSide":"net","pos":"-3"})", "SELL", "SHORT", 3},
        {R"({"instId":"BTC-USDT-SWAP","posSide":"net","pos":"2"})", "BUY", "LONG", 2},
        {R"({"instId":"BTC-USDT-SWAP","posSide":"long","pos":"2"})", "BUY", "LONG", 2},
        // An explicit side wins for the side; the position side stays with posSide.
        {R"({"instId":"BTC-USDT-SWAP","posSide":"long","pos":"2","side":"sell"})", "SELL", "LONG", 2},
        {R"({"instId":"BTC-USDT-SWAP","posSide":"net","pos":"0"})", "", "", 0},
    };
    for (const Case& c : sides) {
        const Json row = mapFuturesPosition(rec(c.record));
        EXPECT_EQ(JsonRead::str(row, "side"), c.side) << c.record;
        EXPECT_EQ(JsonRead::str(row, "positionSide"), c.positionSide) << c.record;
        EXPECT_EQ(JsonRead::num(row, "qty"), c.qty) << c.record;
    }

    // Balance is 10 + (-2) = 8, margin ratio 1 / 8 = 0.125, return -2 / 10 * 100 = -20. The return
    // is taken on the margin of 10, not on the balance, and is a percentage, while marginRatio is
    // a plain fraction.
    const Json isolated = mapFuturesPosition(
        rec(R"({"instId":"BTC-USDT-SWAP","pos":"1","mgnMode":"isolated","margin":"10","upl":"-2","mmr":"1","markPx":"100"})"));
    EXPECT_DOUBLE_EQ(JsonRead::num(isolated, "marginBalance"), 8);
    EXPECT_DOUBLE_EQ(JsonRead::num(isolated, "marginRatio"), 0.125);
    EXPECT_DOUBLE_EQ(JsonRead::num(isolated, "pnlRatio"), -20);
    EXPECT_EQ(JsonRead::str(isolated, "marginType"), "ISOLATED");
    // No notional given: none made from contracts (the contract value gives it later).
    EXPECT_FALSE(isolated.as_object().contains("notional"));
    EXPECT_FALSE(isolated.as_object().contains("closePrice")) << "no liquidation price given: shown as --";
    const Json cross =
        mapFuturesPosition(rec(R"({"instId":"BTC-USDT-SWAP","pos":"2","mgnMode":"cross","imr":"12","margin":"10","upl":"3"})"));
    // Cross margin gets no balance of its own: 10 + 3 must not show up as 13. imr wins over
    // margin, so both margin keys below hold 12.
    EXPECT_EQ(JsonRead::num(cross, "marginBalance"), 0);
    EXPECT_EQ(JsonRead::num(cross, "marginRatio"), 0);
    EXPECT_EQ(JsonRead::num(cross, "margin"), 12);
    EXPECT_EQ(JsonRead::num(cross, "initialMargin"), 12);
    EXPECT_TRUE(JsonRead::boolean(cross, "isPerpetual"));
    // The initial margin under its long name is the margin the return is taken on as well.
    const Json named =
        mapFuturesPosition(rec(R"({"instId":"BTC-USDT-SWAP","pos":"2","initialMargin":"8","margin":"10","upl":"2"})"));
    EXPECT_EQ(JsonRead::num(named, "margin"), 8);
    // 2 / 8 * 100 = 25; the return on the margin field of 10 would be 20.
    EXPECT_EQ(JsonRead::num(named, "pnlRatio"), 25);

    // Prices and profit missing or malformed are none (the table's "--"), never 0.
    const Json bad = mapFuturesPosition(
        rec(R"({"instId":"BTC-USDT-SWAP","pos":"2","avgPx":"","markPx":"abc","upl":"NaN","imr":"12"})"));
    // at() throws on a missing key, so these keys must be present and hold null, unlike closePrice
    // above, which is left out of the row.
    for (const char* key : {"openAvgPrice", "currentPrice", "unrealizedPnl", "pnlRatio"})
        EXPECT_TRUE(bad.as_object().at(key).is_null()) << key;
    EXPECT_EQ(JsonRead::num(bad, "qty"), 2);
}

TEST(OkxPositionRows, UpdateKeepsWhatItDoesNotCarry)
{
    Json stored = mapFuturesPosition(rec(
        R"({"instId":"BTC-USDT-SWAP","posSide":"long","pos":"2","avgPx":"43000","lever":"10","tpTriggerPx":"45000","slTriggerPx":"41000","mgnMode":"cross","cTime":"1700000000000"})"));
    // Neither record carries these ids, so they survive only if the mapper copies them from the
    // stored row.
    stored.as_object()["tpAlgoId"] = "tp-1";
    stored.as_object()["slClientAlgoId"] = "qv7att";
    // The stored row passed as second argument supplies what this short record lacks. Size and
    // profit come from the record; entry price, leverage, trigger prices, margin type and open
    // time stay as they were.
    const Json update = mapFuturesPosition(rec(R"({"instId":"BTC-USDT-SWAP","posSide":"long","pos":"3","upl":"5"})"), &stored);
    EXPECT_EQ(JsonRead::num(update, "qty"), 3);
    EXPECT_EQ(JsonRead::num(update, "unrealizedPnl"), 5);
    EXPECT_EQ(JsonRead::num(update, "openAvgPrice"), 43000);
    EXPECT_EQ(JsonRead::num(update, "leverage"), 10);
    EXPECT_EQ(JsonRead::num(update, "takeProfitPrice"), 45000);
    EXPECT_EQ(JsonRead::num(update, "stopLossPrice"), 41000);
    EXPECT_EQ(JsonRead::str(update, "tpAlgoId"), "tp-1");
    EXPECT_EQ(JsonRead::str(update, "slClientAlgoId"), "qv7att");
    EXPECT_EQ(JsonRead::str(update, "marginType"), "CROSS");
    EXPECT_EQ(JsonRead::integer(update, "openTime"), 1700000000000);
}

TEST(OkxPositionRows, HistoryMarginsRatiosAndCoins)
{
    // Contracts alone give no notional, margin or return until their contract value is known.
    const Json contracts = mapFuturesPositionHistory(
        rec(R"({"instId":"BTC-USDT-SWAP","realizedPnl":"25","closeTotalPos":"5","closeAvgPx":"42500","lever":"10"})"));
    // Absent, not 0. Taking the 5 contracts as BTC would give a notional of 212500 instead of the
    // 2125 that the service test below expects.
    for (const char* key : {"notional", "margin", "pnlRatio"})
        EXPECT_FALSE(contracts.as_object().contains(key)) << key;

    Translation::ensureRegistered();
    struct Case
    {
        const char* record;
        double margin, ratio;
        const char* coin;
        const char* side;
    };
    // First row: margin 1000 / 10 = 100, return 5 / 100 * 100 = 5. A leverage of 0 cannot be
    // divided by, so the margin reads as 0 and the return is taken on the notional: 5 / 1000 * 100
    // = 0.5. The third uses the given imr: -1 / 4 * 100 = -25.
    const Case cases[] = {
        {R"({"instId":"BTC-USDT-SWAP","realizedPnl":"5","lever":"10","notionalUsd":"1000","posSide":"short"})", 100, 5,
         "USDT", "SELL"},
        {R"({"instId":"ETH-USDC-SWAP","realizedPnl":"5","lever":"0","notionalUsd":"1000","direction":"long"})", 0, 0.5,
         "USDC", "BUY"},
        {R"({"instId":"BTC-USD-SWAP","realizedPnl":"-1","imr":"4","ccy":" btc ","pos":"-1"})", 4, -25, "BTC", "SELL"},
    };
    for (const Case& c : cases) {
        const Json row = mapFuturesPositionHistory(rec(c.record));
        EXPECT_DOUBLE_EQ(JsonRead::num(row, "margin"), c.margin) << c.record;
        EXPECT_DOUBLE_EQ(JsonRead::num(row, "pnlRatio"), c.ratio) << c.record;
        // Without ccy the coin comes from the instrument name; a given ccy is trimmed and
        // upper-cased, so " btc " becomes BTC.
        EXPECT_EQ(JsonRead::str(row, "marginCoin"), c.coin) << c.record;
        EXPECT_EQ(JsonRead::str(row, "settleCoin"), c.coin) << c.record;
        EXPECT_EQ(JsonRead::str(row, "side"), c.side) << c.record;
        EXPECT_EQ(JsonRead::str(row, "statusLabel"), lookUpText("fully_closed_label"));
    }
}

TEST_F(OkxPositions, QueriesAskSwapAndFailuresAreErrors)
{
    fake.account(key())->positions =
        R"([{"instId":"BTC-USDT-SWAP","posSide":"net","pos":"-3","avgPx":"43000"},{"instId":"ETH-USDT-SWAP","posSide":"net","pos":"0"}])";
    // Closed positions of 5 contracts: one without margin or notional (made from the base size), one
    // with the exchange's margin.
    fake.account(key())->positionsHistory =
        R"([{"instId":"BTC-USDT-SWAP","realizedPnl":"25","closeTotalPos":"5","openAvgPx":"42000","closeAvgPx":"42500","lever":"10"},)"
        R"({"instId":"BTC-USDT-SWAP","realizedPnl":"25","closeTotalPos":"5","closeAvgPx":"42500","lever":"10","imr":"50"}])";
    const QList<Json> open = await(service().fetchFuturesPositions(key(), passphrase(), secret()));
    // Two positions were loaded, but the one of size 0 is dropped. ASSERT ends the test on a wrong
    // count, because the lines below index into the list.
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(JsonRead::str(open[0], "symbol"), "BTC-USDT-SWAP");
    EXPECT_EQ(JsonRead::str(open[0], "positionSide"), "SHORT");
    // Contracts of 0.01 BTC: the row keeps its contracts for closing and carries the base quantity.
    EXPECT_EQ(JsonRead::num(open[0], "qty"), 3);
    EXPECT_EQ(JsonRead::str(open[0], "qtyUnit"), "contract");
    EXPECT_DOUBLE_EQ(JsonRead::num(open[0], "baseQty"), 0.03);
    const QList<Json> closed = await(service().fetchFuturesPositionHistory(key(), passphrase(), secret()));
    ASSERT_EQ(closed.size(), 2);
    struct Closed
    {
        double notional, margin, ratio;
    };
    // Notional is 5 * 0.01 * 42500 = 2125, at the closing price; the opening price would give
    // 2100. The first row has no margin, so it gets 2125 / 10 = 212.5 and a return of about 11.76.
    // The second keeps its margin of 50: 25 / 50 * 100 = 50.
    const Closed want[] = {{2125, 212.5, 25 / 212.5 * 100}, {2125, 50, 50}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(JsonRead::num(closed[i], "qty"), 5) << "the closed size in contracts";
        EXPECT_FALSE(JsonRead::has(closed[i], "contractQty"));
        EXPECT_DOUBLE_EQ(JsonRead::num(closed[i], "notional"), want[i].notional);
        EXPECT_DOUBLE_EQ(JsonRead::num(closed[i], "margin"), want[i].margin);
        EXPECT_DOUBLE_EQ(JsonRead::num(closed[i], "pnlRatio"), want[i].ratio);
    }
    EXPECT_EQ(fake.requestsTo("/api/v5/account/positions-history").last().query.queryItemValue("limit"), "100");

    // A refusal or a server error never reads as "no positions".
    fake.failWithCode("/api/v5/account/positions", "50001", "Service temporarily unavailable");
    // An error code in the answer and a failed HTTP status are tried separately; either must leave
    // await as an exception.
    EXPECT_ANY_THROW(await(service().fetchFuturesPositions(key(), passphrase(), secret())));
    fake.failWithStatus("/api/v5/account/positions", 500);
    EXPECT_ANY_THROW(await(service().fetchFuturesPositions(key(), passphrase(), secret())));
    // An empty account is an empty list.
    fake.rest.enqueue("/api/v5/account/positions", FakeHttpServer::Reply::json(R"({"code":"0","msg":"","data":null})"));
    EXPECT_TRUE(await(service().fetchFuturesPositions(key(), passphrase(), secret())).isEmpty());
}

TEST_F(OkxPositions, OpenOrdersAndLivePricesCountBaseUnitsNotContracts)
{
    // A limit buy of 5 contracts of 0.01 BTC at 57,000: 0.05 BTC, 2,850 USDT.
    fake.account(key())->ordersPending =
        R"([{"instId":"BTC-USDT-SWAP","ordId":"11","clOrdId":"c11","side":"buy","ordType":"limit","px":"57000","sz":"5","accFillSz":"2","avgPx":"57000","state":"partially_filled"}])";
    const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
    ASSERT_EQ(open.size(), 1);
    // Base size is 5 * 0.01 = 0.05, full value 0.05 * 57000 = 2850, and the filled part 2 * 0.01 *
    // 57000 = 1140.
    EXPECT_DOUBLE_EQ(JsonRead::num(open[0], "baseQty"), 0.05);
    EXPECT_DOUBLE_EQ(JsonRead::num(open[0], "quoteQty"), 2850);
    EXPECT_DOUBLE_EQ(JsonRead::num(open[0], "quoteExecutedQty"), 1140);
    EXPECT_EQ(JsonRead::num(open[0], "qty"), 5);
    // A filled market buy of 5 contracts has no price: its value is at its average.
    fake.account(key())->ordersHistory =
        R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"12","clOrdId":"c12","side":"buy","ordType":"market","px":"","sz":"5","accFillSz":"5","avgPx":"43000","state":"filled","cTime":"1767000000000","uTime":"1767000000000"}])";
    const QList<Json> ended = await(service().fetchFuturesOrderHistory(key(), passphrase(), secret()));
    ASSERT_EQ(ended.size(), 1);
    // 5 * 0.01 * 43000 = 2150, and as the order filled completely both amounts agree.
    EXPECT_DOUBLE_EQ(JsonRead::num(ended[0], "quoteQty"), 2150);
    EXPECT_DOUBLE_EQ(JsonRead::num(ended[0], "quoteExecutedQty"), 2150);

    // The order service prices a position held in contracts by its base quantity.
    OrderService orders;
    // The call below passes only the row and a price, so the row itself must say that qty counts
    // contracts and what one contract is worth.
    OrderRow row{{"symbol", "BTC-USDT-SWAP"}, {"side", "BUY"}, {"qty", 5.0}, {"openAvgPrice", 57000.0},
                 {"qtyUnit", "contract"}, {"contractValue", 0.01}, {"margin", 28.5}};
    orders.applyPriceToPosition(row, 58000);
    // The row is changed in place: 0.05 * (58000 - 57000) = 50 and 0.05 * 58000 = 2900. Reading
    // qty as BTC would give 5000 and 290000.
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(row), "unrealizedPnl"), 50);
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(row), "notional"), 2900);
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(row), "baseQty"), 0.05);
}
