/*
 * Checks how Binance replies are turned into the app's rows, first in the mapping functions alone
 * and then through the account queries against a fake exchange. The mapping tests feed JSON text
 * in and read single fields back, covering positions, orders, labels, group keys, position history
 * and spot order lists. The query tests prepare replies on the fake server, run a fetch, then look
 * at both the rows and the requests that were sent. A recurring rule is that a failed read must
 * differ from an empty account: the result carries an ok flag, and the plain form throws. Queued
 * replies are used up in request order, so the order of the enqueue calls matters.
 */
#include "support/binance_fixture.h"

#include "common/services/binance/binance_account_queries.h"
#include "common/services/binance/binance_spot_orders.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::binance;

namespace {

const QString kKeyText = QString::fromLatin1(kKey);
const QString kSecretText = QString::fromLatin1(kSecret);

// For literals that are known to hold an object: malformed text or another JSON type throws and
// fails the test.
bj::object obj(const char* text)
{
    return bj::parse(text).as_object();
}

QString str(const bj::object& o, const char* key)
{
    return text(o, key);
}

// A value that cannot be read as a number gives -999, which no case expects, so it fails the
// comparison. A field that is absent altogether throws from at.
double dbl(const bj::object& o, const char* key)
{
    return toDouble(o.at(key)).value_or(-999);
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class BinanceQueries : public BinanceFixture
{
};

} // namespace

// Side and size come from the signed amount: -0.5 becomes a SELL of 0.5.
TEST(BinanceRows, FuturesPositionSideMarginAndLeverage)
{
    struct Case
    {
        const char* element;
        const char* side;
        double qty;
        const char* marginType;
        double leverage;
    };
    // In the first entry the leverage is missing and is derived as 1000 / 50 = 20, using the size
    // of the notional without its sign. The second has its own leverage of 5, which is taken. The
    // third has neither leverage nor initial margin, so the result is 0 and not a division by
    // zero. An isolated margin of "0" means CROSS, while a missing one leaves ISOLATED.
    const Case cases[] = {
        {R"({"symbol":"BTCUSDT","positionAmt":"-0.5","isolatedMargin":"0","notional":"-1000","initialMargin":"50"})", "SELL", 0.5, "CROSS", 20},
        {R"({"symbol":"BTCUSDT","positionAmt":"2","positionSide":"LONG","isolatedMargin":"12.5","notional":"100","leverage":"5"})", "BUY", 2, "ISOLATED", 5},
        {R"({"symbol":"BTCUSDT","positionAmt":"1","notional":"100"})", "BUY", 1, "ISOLATED", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const bj::object r = mapFuturesPosition(obj(c.element));
        EXPECT_EQ(str(r, "side"), QString::fromLatin1(c.side));
        EXPECT_DOUBLE_EQ(dbl(r, "qty"), c.qty);
        EXPECT_EQ(str(r, "marginType"), QString::fromLatin1(c.marginType));
        EXPECT_DOUBLE_EQ(dbl(r, "leverage"), c.leverage);
    }
    // An isolated position (its isolated margin is not 0) has a margin balance, whatever "marginType" says.
    const bj::object isolated = mapFuturesPosition(obj(R"({"symbol":"BTCUSDT","positionAmt":"1","isolatedMargin":"10",
        "unRealizedProfit":"2","maintMargin":"3","notional":"100"})"));
    // The balance is the isolated margin plus the open profit, 10 + 2 = 12, and the ratio is the
    // maintenance margin over it, 3 / 12 = 0.25.
    EXPECT_DOUBLE_EQ(dbl(isolated, "marginBalance"), 12);
    EXPECT_DOUBLE_EQ(dbl(isolated, "marginRatio"), 0.25);
}

TEST(BinanceRows, FuturesHistoryAveragePriceText)
{
    // A whole number is shown with one decimal, so "100" becomes "100.0". Zero, unreadable text
    // and a missing field all show as "--", which keeps an unfilled order from seeming to have a
    // price of 0.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"avgPrice":"0.1"})", "0.1"},
        {R"({"avgPrice":"65536.4"})", "65536.4"},
        {R"({"avgPrice":"100"})", "100.0"},
        {R"({"avgPrice":"0.00000"})", "--"},
        {R"({"avgPrice":"x"})", "--"},
        {R"({})", "--"},
    };
    for (const auto& [element, shown] : cases)
        EXPECT_EQ(str(mapFuturesLimitHistoryOrder(obj(element)), "avgPrice"), QString::fromLatin1(shown)) << element;
}

TEST(BinanceRows, FuturesOpenAndHistoryTakeProfit)
{
    // A take-profit that is neither reduce-only nor close-position: no TP in the open row, the stop
    // price in the history row.
    const bj::object e = obj(R"({"symbol":"BTCUSDT","type":"TAKE_PROFIT_MARKET","price":"0","origQty":"2",
                                 "stopPrice":"110","status":"NEW","reduceOnly":false})");
    const bj::object open = mapFuturesLimitOrder(e);
    EXPECT_DOUBLE_EQ(dbl(open, "takeProfitPrice"), 0);
    // The order's size of 2 is found in baseQty, while qty is 0 for this order, whose price is 0.
    // Reading qty as the number of coins would be wrong here.
    EXPECT_DOUBLE_EQ(dbl(open, "qty"), 0);
    EXPECT_DOUBLE_EQ(dbl(open, "baseQty"), 2);
    EXPECT_DOUBLE_EQ(dbl(open, "margin"), 0);
    EXPECT_EQ(str(open, "marginType"), QStringLiteral("ISOLATED"));
    EXPECT_DOUBLE_EQ(dbl(mapFuturesLimitHistoryOrder(e), "takeProfitPrice"), 110);

    bj::object protective = e;
    // The flag is text here and a boolean above; the mapping accepts the text form as well. With
    // it set, the stop price of 110 now counts as the take-profit of the open row.
    protective["reduceOnly"] = "true";
    EXPECT_DOUBLE_EQ(dbl(mapFuturesLimitOrder(protective), "takeProfitPrice"), 110);

    // Conditional orders use their own field names. The mapping moves them to the common ones: the
    // type is put in upper case, triggerPrice becomes the stop-loss, and the algo ids become
    // orderId and clientOrderId, with the number 77 turned into text.
    const bj::object algo = mapFuturesAlgoOpenOrder(obj(R"({"symbol":"ETHUSDT","orderType":"stop_market","algoId":77,
        "clientAlgoId":"qv_otsl_9_sl","triggerPrice":"1900","quantity":"0.3","algoStatus":"NEW","closePosition":true})"));
    EXPECT_EQ(str(algo, "type"), QStringLiteral("STOP_MARKET"));
    EXPECT_DOUBLE_EQ(dbl(algo, "stopLossPrice"), 1900);
    EXPECT_DOUBLE_EQ(dbl(algo, "qty"), 0.3);
    EXPECT_EQ(str(algo, "orderId"), QStringLiteral("77"));
    EXPECT_EQ(str(algo, "clientOrderId"), QStringLiteral("qv_otsl_9_sl"));
    // The flag still tells such a row apart, although its ids sit in the same fields as those of a
    // normal order.
    EXPECT_TRUE(algo.at("isAlgo").as_bool());
}

// Known codes are matched in any letter case. A code without a label is given back exactly as it
// came, so "Odd" is not changed to upper case.
TEST(BinanceRows, LabelsFollowTheUpperCaseForm)
{
    EXPECT_EQ(resolveOrderStatusLabel(QStringLiteral("filled")), lookUpText(QStringLiteral("fully_filled_label")));
    EXPECT_EQ(resolveOrderStatusLabel(QStringLiteral("Odd")), QStringLiteral("Odd"));
    EXPECT_EQ(resolveFuturesOrderTypeLabel(QStringLiteral("STOP_LOSS")), QStringLiteral("STOP_LOSS"));
    EXPECT_EQ(resolveSpotOrderTypeLabel(QStringLiteral("limit")), lookUpText(QStringLiteral("limit_label")));
    EXPECT_EQ(resolveSpotOrderTypeLabel(QStringLiteral("LIMIT_MAKER")), QStringLiteral("LIMIT_MAKER"));
}

TEST(BinanceRows, FuturesGroupKey)
{
    struct Case
    {
        const char* row;
        const char* key;
    };
    // The key is the client id without its last part, so "qv_otsl_123_main" and "qv_otsl_123_tp"
    // meet in "qv_otsl_123". If both ids are present, the algo id decides. An id such as "plain_1"
    // has the same shape but no sign of a group, and gives an empty key, as does a blank id.
    const Case cases[] = {
        {R"({"clientOrderId":"qv_otsl_123_main"})", "qv_otsl_123"},
        {R"({"clientAlgoId":"qv_otsl_123_tp","clientOrderId":"zzz"})", "qv_otsl_123"},
        {R"({"clientOrderId":"myOCO_42"})", "myOCO"},
        {R"({"clientOrderId":"x-otoco-a_7_8"})", "x-otoco-a_7"},
        {R"({"clientOrderId":"plain_1"})", ""},
        {R"({"clientOrderId":"  "})", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveFuturesGroupKey(obj(c.row)), QString::fromLatin1(c.key)) << c.row;
    // Leading digits are allowed. A dated contract, lower case, another quote asset and an empty
    // text are refused.
    EXPECT_TRUE(isValidBinanceUsdtFuturesSymbol(QStringLiteral("1000PEPEUSDT")));
    for (const char* bad : {"BTCUSDT_250627", "btcusdt", "BTCUSDC", ""})
        EXPECT_FALSE(isValidBinanceUsdtFuturesSymbol(QString::fromLatin1(bad))) << bad;
}

// Rebuilds closed positions by replaying trades in time order; a row appears only when a position
// has gone back to zero.
TEST(BinanceRows, PositionHistoryReplay)
{
    struct Case
    {
        const char* name;
        const char* trades;
        int rows;
        // The side that opened the position, not that of the closing trade: a hedge short opened
        // by a sell gives SELL.
        const char* side;
        const char* positionSide;
        double qty;
        // Negative for a cost, in the same sense as the realized profit next to it.
        double commission;
        double realized;
    };
    // In the last case a sell of 3 against a long of 1 closes that long and opens a short of 2.
    // The closed row gets a third of the 0.3 commission, -0.1, and the new short gives no row as
    // it is still open. In the case of the leading partial, the first trade already has a realized
    // profit of 3, so it closes something opened before the list begins and cannot start a
    // position.
    const Case cases[] = {
        // A commission counts as a cost whatever its sign: 0.05 and -0.02 add -0.07.
        {"one-way round trip with a negative commission",
         R"([{"symbol":"BTCUSDT","side":"BUY","qty":"1","price":"100","time":1700000000000,"realizedPnl":"0","commission":"0.05","commissionAsset":"USDT"},
             {"symbol":"BTCUSDT","side":"SELL","qty":"1","price":"110","time":1700000001000,"realizedPnl":"10","commission":"-0.02","commissionAsset":"USDT"}])",
         1, "BUY", "BOTH", 1, -0.07, 10},
        {"hedge short",
         R"([{"symbol":"BTCUSDT","side":"SELL","positionSide":"SHORT","qty":"2","price":"100","time":1,"realizedPnl":"0"},
             {"symbol":"BTCUSDT","side":"BUY","positionSide":"SHORT","qty":"2","price":"90","time":2,"realizedPnl":"20"}])",
         1, "SELL", "SHORT", 2, 0, 20},
        {"still open", R"([{"symbol":"BTCUSDT","side":"BUY","qty":"1","price":"100","time":1,"realizedPnl":"0"}])", 0, "", "", 0, 0, 0},
        {"leading partial skipped",
         R"([{"symbol":"BTCUSDT","side":"SELL","qty":"1","price":"100","time":1,"realizedPnl":"3"},
             {"symbol":"BTCUSDT","side":"BUY","qty":"1","price":"100","time":2,"realizedPnl":"0"}])",
         0, "", "", 0, 0, 0},
        {"reversal splits commission",
         R"([{"symbol":"BTCUSDT","side":"BUY","qty":"1","price":"100","time":1,"realizedPnl":"0"},
             {"symbol":"BTCUSDT","side":"SELL","qty":"3","price":"100","time":2,"realizedPnl":"0","commission":"0.3","commissionAsset":"USDT"}])",
         1, "BUY", "BOTH", 1, -0.1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<bj::object> trades;
        // Kept in a named variable because the loop walks its array by reference; a temporary in
        // the loop header could be gone before the first turn.
        const bj::value parsed = bj::parse(c.trades);
        for (const auto& t : parsed.as_array())
            trades.append(t.as_object());
        const QList<Json> rows = buildFuturesPositionHistoryFromTrades(trades);
        // The count is asserted first, since the checks below take the first row.
        ASSERT_EQ(rows.size(), c.rows);
        if (!c.rows)
            continue;
        const bj::object& r = rows.front().as_object();
        EXPECT_EQ(str(r, "side"), QString::fromLatin1(c.side));
        EXPECT_EQ(str(r, "positionSide"), QString::fromLatin1(c.positionSide));
        EXPECT_DOUBLE_EQ(dbl(r, "qty"), c.qty);
        // Compared with a small tolerance, because sums and shares of decimal fractions are not
        // exact in binary.
        EXPECT_NEAR(dbl(r, "commission"), c.commission, 1e-12);
        EXPECT_DOUBLE_EQ(dbl(r, "realizedPnl"), c.realized);
    }
}

TEST(BinanceRows, SpotOrderListsCollapseToOneRow)
{
    // A reply for one order list with a main order and its two legs. The legs share the side %2,
    // and the stop leg uses %4 for both its limit and its stop price.
    const char* reports = R"({"orderListId":5,"listClientOrderId":"G_list","contingencyType":"OTO","orderReports":[
        {"symbol":"BTCUSDT","orderId":1,"clientOrderId":"G_main","side":"%1","type":"LIMIT","price":"100","time":10},
        {"symbol":"BTCUSDT","orderId":2,"clientOrderId":"G_tp","side":"%2","type":"LIMIT_MAKER","price":"%3","time":10},
        {"symbol":"BTCUSDT","orderId":3,"clientOrderId":"G_sl","side":"%2","type":"STOP_LOSS_LIMIT","price":"%4","stopPrice":"%4","time":10}]})";
    struct Case
    {
        const char* mainSide;
        const char* legSide;
        const char* tpPrice;
        const char* slPrice;
        double tp;
        double sl;
    };
    // The second case mirrors the first: for a sell the take-profit of 90 lies below the main
    // price and the stop-loss of 110 above it. The leg types, not the position of the prices, must
    // decide which is which.
    const Case cases[] = {{"BUY", "SELL", "110", "90", 110, 90}, {"SELL", "BUY", "90", "110", 90, 110}};
    for (const Case& c : cases) {
        // All placeholders are filled in a single call, which replaces repeated ones such as %2
        // everywhere.
        const QByteArray list = QString::fromLatin1(reports).arg(c.mainSide, c.legSide, c.tpPrice, c.slPrice).toUtf8();
        const bj::object listReply = bj::parse(list.constData()).as_object();
        // The open orders carry the list's legs themselves, as the exchange lists them.
        QList<bj::object> open = {obj(R"({"symbol":"ETHUSDT","orderId":9,"orderListId":-1,"time":20})")};
        for (const auto& leg : listReply.at("orderReports").as_array()) {
            bj::object row = mapSpotOrder(leg.as_object());
            // The legs in the report carry no list id themselves. It is added here so that the
            // open rows can be tied to the list they belong to.
            row["orderListId"] = 5;
            open.append(row);
        }
        // The merge has to come first: it ties the list reply to the open orders, and the collapse
        // then folds the group into one row.
        const auto rows = collapseSpotGroupedOpenOrders(mergeSpotOrderListsIntoOpenOrders(open, {listReply}));
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(str(rows[0], "orderId"), QStringLiteral("9"));  // newest first
        const bj::object& g = rows[1];
        // The row takes its identity from the main order and its two prices from the legs.
        EXPECT_EQ(str(g, "clientOrderId"), QStringLiteral("G_main"));
        EXPECT_DOUBLE_EQ(dbl(g, "takeProfitPrice"), c.tp);
        EXPECT_DOUBLE_EQ(dbl(g, "stopLossPrice"), c.sl);
        EXPECT_EQ(g.at("groupedOrderCount").to_number<int>(), 3) << "each leg counted once";
        EXPECT_EQ(g.at("groupedOrders").as_array().size(), 3u);
        // With open rows at hand the key is built from the numeric list id. The case below, with
        // only the list reply, gets the list's client id instead, so the two forms are not
        // interchangeable.
        EXPECT_EQ(str(g, "groupKey"), QStringLiteral("binance:spot:list:5"));
        EXPECT_TRUE(g.at("binanceSpotOrderList").as_bool());

        // Only the list reply knows the legs: its one row stands as built.
        const auto alone = collapseSpotGroupedOpenOrders(mergeSpotOrderListsIntoOpenOrders({}, {listReply}));
        ASSERT_EQ(alone.size(), 1);
        EXPECT_EQ(alone[0].at("groupedOrderCount").to_number<int>(), 3);
        EXPECT_EQ(str(alone[0], "groupKey"), QStringLiteral("binance:spot:list:G_list"));
        EXPECT_DOUBLE_EQ(dbl(alone[0], "takeProfitPrice"), c.tp);
    }
    // List ids of -1 never group; without any group the reply order stays.
    const QList<bj::object> single = {obj(R"({"orderId":1,"orderListId":-1,"time":1})"),
                                      obj(R"({"orderId":2,"orderListId":-1,"time":2})")};
    // The newer order 2 is not moved to the front, unlike in the grouped case above, where the
    // rows came newest first.
    const auto kept = collapseSpotGroupedOpenOrders(single);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(str(kept[0], "orderId"), QStringLiteral("1"));
    EXPECT_FALSE(kept[0].contains("groupKey"));
}

TEST(BinanceRows, HistorySymbols)
{
    // 25 entries, with a blank one at index 3 and a leading space and lower case in the others.
    QStringList chart;
    for (int i = 0; i < 25; ++i)
        chart << (i == 3 ? QStringLiteral("  ") : QStringLiteral(" s%1usdt").arg(i));
    const QStringList spot = resolveSpotHistorySymbols(chart);
    // The blank entry is dropped before the limit of twenty is applied, so 20 symbols remain and
    // S4USDT moves up to index 3.
    ASSERT_EQ(spot.size(), 20);
    EXPECT_EQ(spot.front(), QStringLiteral("S0USDT"));
    EXPECT_EQ(spot[3], QStringLiteral("S4USDT"));
    EXPECT_EQ(resolveSpotHistorySymbols({"btcusdt", " BTCUSDT", "ETHUSDT"}), (QStringList{"BTCUSDT", "ETHUSDT"}));
    // A repeated entry is asked once but still counts among the first twenty.
    QStringList repeated{QStringLiteral("BTCUSDT"), QStringLiteral("BTCUSDT")};
    // This makes 21 entries. The first twenty are BTCUSDT twice and S0USDT to S17USDT, which gives
    // 19 different symbols, and S18USDT falls outside the limit.
    for (int i = 0; i < 19; ++i)
        repeated << QStringLiteral("S%1USDT").arg(i);
    const QStringList asked = resolveSpotHistorySymbols(repeated);
    ASSERT_EQ(asked.size(), 19);
    EXPECT_EQ(asked.back(), QStringLiteral("S17USDT"));

    QList<QMap<QString, QString>> futures;
    // The list holds a repeat and a dated contract, neither of which may lead to a further
    // request.
    for (const char* s : {"BTCUSDT", "ETHUSDT", "BTCUSDT", "XRPUSDT", "BTCUSDT_250627"})
        futures.append({{QStringLiteral("symbol"), QString::fromLatin1(s)}, {QStringLiteral("mode"), QStringLiteral("USDT")}});
    // Valid in form except for its mode, which is not the USDT market, so it is dropped.
    futures.append({{QStringLiteral("symbol"), QStringLiteral("ADAUSDT")}, {QStringLiteral("mode"), QStringLiteral("COIN")}});
    EXPECT_EQ(resolveFuturesHistorySymbols(futures, {}), (QStringList{"BTCUSDT", "ETHUSDT", "XRPUSDT"}));
    const QList<Json> catalogue = {Json(JsonObject{{"symbol", "ETHUSDT"}, {"mode", "USDT"}})};
    // A catalogue with entries restricts the result to the symbols it lists. The empty one above
    // restricts nothing, so a catalogue that has not been loaded does not suppress the history.
    EXPECT_EQ(resolveFuturesHistorySymbols(futures, catalogue), QStringList{"ETHUSDT"});
}

TEST_F(BinanceQueries, PositionsFromTheExchangeAndFailuresThatKeepRows)
{
    fake.setPosition({kKeyText, QStringLiteral("BTCUSDT"), QStringLiteral("BOTH"), -0.25, 40000, 20});
    // A position with amount 0 is reported by the exchange but must not become a row.
    fake.setPosition({kKeyText, QStringLiteral("ETHUSDT"), QStringLiteral("BOTH"), 0, 0, 20});
    BinanceRowsResult r = await(service().fetchFuturesPositionsResult(kKeyText, kSecretText));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 1);
    EXPECT_EQ(JsonRead::str(r.rows[0], "side"), QStringLiteral("SELL"));
    EXPECT_DOUBLE_EQ(JsonRead::num(r.rows[0], "qty"), 0.25);

    // A failed read is no empty account: the interface form throws, so callers keep their rows.
    const QString path = QStringLiteral("/fapi/v3/positionRisk");
    for (int status : {500, 418, 401}) {
        fake.failWithStatus(path, status, R"({"code":-1000,"msg":"busy"})");
        r = await(service().fetchFuturesPositionsResult(kKeyText, kSecretText));
        EXPECT_FALSE(r.ok) << status;
        // The reason may be shown or logged, so it must not contain the API key.
        EXPECT_FALSE(r.reason.contains(kKeyText)) << status;
    }
    // A reply that is not JSON counts as a failed read, just like an error status.
    fake.answerNonJson(path);
    EXPECT_THROW(await(service().fetchFuturesPositions(kKeyText, {}, kSecretText)), std::exception);
    // A genuinely empty account is a success with no rows.
    fake.setPosition({kKeyText, QStringLiteral("BTCUSDT"), QStringLiteral("BOTH"), 0, 0, 20});
    EXPECT_TRUE(await(service().fetchFuturesPositions(kKeyText, {}, kSecretText)).isEmpty());
}

TEST_F(BinanceQueries, ConditionalOrdersAreAskedSymbolBySymbol)
{
    // The symbols of the Binance rows the app holds, each asked once, in first-seen order.
    service().setFuturesOpenOrderRowsSource([] {
        QList<Json> rows;
        rows.append(Json(JsonObject{{"platform", "Binance"}, {"symbol", "btcusdt"}}));
        rows.append(Json(JsonObject{{"platform", "Bybit"}, {"symbol", "SOLUSDT"}}));
        // The platform is compared without regard to case, and rawSymbol is used where symbol is
        // missing.
        rows.append(Json(JsonObject{{"platform", "BINANCE"}, {"rawSymbol", "ETHUSDT"}}));
        rows.append(Json(JsonObject{{"platform", "Binance"}, {"symbol", "BTCUSDT"}}));
        // Not a USDT futures symbol, so it leads to no request.
        rows.append(Json(JsonObject{{"platform", "Binance"}, {"symbol", "BTCUSD_PERP"}}));
        return rows;
    });
    const QString algoPath = QStringLiteral("/fapi/v1/openAlgoOrders");
    // The same conditional order appears twice in this reply and once more in the one for ETHUSDT.
    // Rows are told apart by algo id, so the four entries give two rows.
    const char* btc = R"([{"algoId":1,"symbol":"BTCUSDT","orderType":"STOP_MARKET","triggerPrice":"10","quantity":"1","algoStatus":"NEW"},
                          {"algoId":1,"symbol":"BTCUSDT","orderType":"STOP_MARKET","triggerPrice":"10","quantity":"1","algoStatus":"NEW"}])";
    const char* eth = R"([{"algoId":2,"symbol":"ETHUSDT","orderType":"STOP_MARKET","triggerPrice":"9","quantity":"1","algoStatus":"NEW"},
                          {"algoId":1,"symbol":"BTCUSDT","orderType":"STOP_MARKET","triggerPrice":"10","quantity":"1","algoStatus":"NEW"}])";
    // The first queued reply goes to the first symbol asked, BTCUSDT, and the second to ETHUSDT.
    fake.rest.enqueue(algoPath, FakeHttpServer::Reply::json(btc));
    fake.rest.enqueue(algoPath, FakeHttpServer::Reply::json(eth));
    BinanceRowsResult r = await(service().fetchFuturesOpenOrdersResult(kKeyText, kSecretText));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.rows.size(), 2) << "one row per conditional order";
    // Reads the requests recorded since the last clearRequests, in the order they were sent.
    auto askedSymbols = [&] {
        QStringList out;
        for (const auto& q : fake.requestsTo(algoPath))
            out << q.query.queryItemValue(QStringLiteral("symbol"));
        return out;
    };
    EXPECT_EQ(askedSymbols(), (QStringList{QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT")}));

    // A failing symbol is skipped; a rate limit stops the scan and keeps what was read.
    fake.rest.clearRequests();
    fake.failWithStatus(algoPath, 503, R"({"code":-1001,"msg":"busy"})");
    fake.rest.enqueue(algoPath, FakeHttpServer::Reply::json(eth));
    r = await(service().fetchFuturesOpenOrdersResult(kKeyText, kSecretText));
    EXPECT_TRUE(r.ok);
    // BTCUSDT failed with 503, so both rows come from the ETHUSDT reply, which also contains the
    // BTCUSDT order.
    EXPECT_EQ(r.rows.size(), 2);
    fake.rest.clearRequests();
    fake.rest.enqueue(algoPath, FakeHttpServer::Reply::json(btc));
    fake.failWithStatus(algoPath, 429, R"({"code":-1003,"msg":"Too many requests"})");
    r = await(service().fetchFuturesOpenOrdersResult(kKeyText, kSecretText));
    EXPECT_TRUE(r.ok);
    // The row read before the 429 is kept and the result stays ok, so ok does not promise that
    // every symbol was read.
    EXPECT_EQ(r.rows.size(), 1);
    EXPECT_EQ(askedSymbols().size(), 2);

    // Nothing to ask: no request.
    service().setFuturesOpenOrderRowsSource([] { return QList<Json>(); });
    fake.rest.clearRequests();
    r = await(service().fetchFuturesOpenOrdersResult(kKeyText, kSecretText));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(fake.requestsTo(algoPath).isEmpty());
}

TEST_F(BinanceQueries, PositionHistoryAsksTheTradesBySymbolOnly)
{
    // The chart entry has no mode, and its symbol is asked all the same.
    config().futuresChartSymbols().set({QMap<QString, QString>{{QStringLiteral("symbol"), QStringLiteral("BTCUSDT")}}});
    const QString path = QStringLiteral("/fapi/v1/userTrades");
    fake.rest.enqueue(path, FakeHttpServer::Reply::json(
        R"([{"symbol":"BTCUSDT","id":1,"side":"BUY","qty":"1","price":"100","time":1,"realizedPnl":"0"},
            {"symbol":"BTCUSDT","id":2,"side":"SELL","qty":"1","price":"101","time":2,"realizedPnl":"1"}])"));
    const BinanceRowsResult r = await(service().fetchFuturesPositionHistoryResult(kKeyText, kSecretText));
    EXPECT_TRUE(r.ok);
    // The buy and the sell of 1 cancel out, so the two trades become one closed position.
    EXPECT_EQ(r.rows.size(), 1);
    const auto sent = fake.requestsTo(path);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].query.queryItemValue(QStringLiteral("symbol")), QStringLiteral("BTCUSDT"));
    // No time range, limit or starting id may be sent along with the symbol.
    for (const char* absent : {"startTime", "limit", "fromId"})
        EXPECT_FALSE(sent[0].query.hasQueryItem(QString::fromLatin1(absent))) << absent;
}

TEST_F(BinanceQueries, HistoryNeedsAnActiveChartAndSpotListsGroup)
{
    // No futures chart is open: nothing is asked.
    BinanceRowsResult r = await(service().fetchFuturesOrderHistoryResult(kKeyText, kSecretText));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.rows.isEmpty());
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/fapi/v1/allOrders")).isEmpty());

    // The charts decide which symbols are asked. The two replies queued next are meant for these
    // two, in this order.
    config().chartSymbols().set({QStringLiteral("BTCUSDT"), QStringLiteral("NOPEUSDT")});
    fake.rest.enqueue(QStringLiteral("/api/v3/allOrders"),
                      FakeHttpServer::Reply::json(R"([{"symbol":"BTCUSDT","orderId":4,"type":"LIMIT","status":"FILLED","time":1}])"));
    // Code -1121 says that the symbol does not exist. That is a definite answer, so the symbol is
    // skipped and the order of the other one is still returned.
    fake.failWithCode(QStringLiteral("/api/v3/allOrders"), -1121, QStringLiteral("Invalid symbol."));
    r = await(service().fetchSpotHistoryResult(kKeyText, kSecretText, false));
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 1);
    EXPECT_EQ(JsonRead::str(r.rows[0], "statusLabel"), lookUpText(QStringLiteral("fully_filled_label")));
    // A 503 leaves open what the symbol's history holds, so here the whole result is not ok. The
    // scan of conditional orders treats the same status differently: it skips the symbol and stays
    // ok.
    fake.failWithStatus(QStringLiteral("/api/v3/allOrders"), 503);
    r = await(service().fetchSpotHistoryResult(kKeyText, kSecretText, false));
    EXPECT_FALSE(r.ok) << "a symbol that failed for a server reason leaves history unknown";
}

TEST_F(BinanceQueries, AnOrderListWithTwoRestingLegsIsOneRowCountingEachLegOnce)
{
    // The list is placed through the real spot adapter, so the ids and legs in the open orders
    // come from its request and not from a hand-written reply.
    BinanceSpotAdapter spot;
    OrderAccount account;
    account.platform = QStringLiteral("Binance");
    account.apiKey = kKeyText;
    account.apiSecret = kSecretText;
    account.accountKey = QStringLiteral("Binance:id:1");
    OrderRequest r;
    r.platform = QStringLiteral("Binance");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = OrderMarketType::spot;
    r.side = OrderSide::buy;
    r.type = OrderTypeKind::limit;
    r.quantity = 0.5;
    r.price = 100;
    r.clientOrderId = QStringLiteral("lst");
    // The list type and the two trigger prices travel in the extra fields; they return below as
    // the prices of the grouped row.
    r.extra = JsonObject{{"binanceSpotOrderListType", "OTOCO"}, {"tp_trigger_price", 110}, {"sl_trigger_price", 90}};
    ASSERT_TRUE(await(spot.submitOrder(account, r)).success);
    // The working order fills: its take-profit and stop-loss both rest, each listed as an open order.
    ASSERT_TRUE(fake.fill(QStringLiteral("lst_main")));
    const BinanceRowsResult open = await(service().fetchSpotOpenOrdersResult(kKeyText, kSecretText));
    ASSERT_TRUE(open.ok) << open.reason.toStdString();
    ASSERT_EQ(open.rows.size(), 1);
    // Two and not three: the working order is filled and no longer open, so only its two legs are
    // counted.
    EXPECT_EQ(JsonRead::integer(open.rows[0], "groupedOrderCount"), 2);
    EXPECT_EQ(JsonRead::array(open.rows[0], "groupedOrders").size(), 2u);
    EXPECT_DOUBLE_EQ(JsonRead::num(open.rows[0], "takeProfitPrice"), 110);
    EXPECT_DOUBLE_EQ(JsonRead::num(open.rows[0], "stopLossPrice"), 90);
}
