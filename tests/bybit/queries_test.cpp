/*
 * Checks how Bybit's raw order, position and trade records become the program's rows, and how the
 * service's queries collect them. The BybitRows tests hand literals straight to the mapping
 * functions and pin down field fallbacks, units and derived figures. The BybitQueries tests fill
 * the fake exchange's ledger, fetch through service() and then inspect both the rows and the
 * recorded requests, whose order matters. Across both groups, a figure that is unknown must stay
 * distinguishable from a real 0, and a failed query from an empty result.
 */
#include "bybit_fixture.h"

#include "common/services/bybit/bybit_account_rows.h"
#include "common/services/order_service.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::bybit;

namespace {

// The literal must be valid JSON with an object at its top level, since the parsed value is
// unwrapped and read as one.
bj::object obj(const char* text)
{
    return parse(QByteArray(text)).value().get_object();
}

// Compares figures as plain numbers. Where a missing key must be told apart from a figure, the
// tests ask contains() as well.
double n(const bj::object& o, const char* key)
{
    return num(field(o, key));
}

QString t(const bj::object& o, const char* key)
{
    return text(o, key);
}

class BybitQueries : public BybitFixture
{
protected:
    // The order is filed under the fixture's key, so queries made with that key find it. Category
    // and status decide which of the queries below should return it; price and quantity are fixed
    // because those tests don't look at them.
    FakeBybit::LedgerOrder order(const QString& link, const QString& symbol = "BTCUSDT",
                                 const QString& status = "New", const QString& category = "linear")
    {
        FakeBybit::LedgerOrder o;
        o.apiKey = key();
        o.category = category;
        o.symbol = symbol;
        o.orderLinkId = link;
        o.status = status;
        o.price = 40000;
        o.qty = 0.01;
        return o;
    }
};

} // namespace

TEST(BybitRows, FuturesOrders)
{
    // The rows carry translated labels, and the expectations look up the same texts.
    Translation::ensureRegistered();
    // Reduce-only conditional orders take their trigger as TP or SL by the trigger direction; with both
    // prices set the kind comes from the stop type or the direction alone (a buy rising: stop loss).
    struct Plan
    {
        const char* raw;
        const char* planType;
        // 0 stands for a side on which the row gives no price.
        double tp, sl;
    };
    // A sell on position index 1 closes a long, so a trigger reached by rising to 100 takes profit
    // and one reached by falling stops the loss. The third order isn't reduce-only: it keeps the
    // plan type, but its trigger is not copied to either price. The fourth keeps its own 120 and
    // 90 instead of the trigger's 100.
    const Plan plans[] = {
        {R"({"symbol":"BTCUSDT","side":"Sell","orderType":"Market","triggerPrice":"100","positionIdx":1,"triggerDirection":1,"reduceOnly":true,"orderStatus":"Untriggered"})",
         "take_profit", 100, 0},
        {R"({"symbol":"BTCUSDT","side":"Sell","orderType":"Market","triggerPrice":"100","positionIdx":1,"triggerDirection":2,"reduceOnly":true,"orderStatus":"Untriggered"})",
         "stop_loss", 0, 100},
        {R"({"symbol":"BTCUSDT","side":"Sell","orderType":"Market","triggerPrice":"100","positionIdx":1,"triggerDirection":1,"reduceOnly":false,"orderStatus":"Untriggered"})",
         "take_profit", 0, 0},
        {R"({"symbol":"BTCUSDT","side":"Buy","orderType":"Limit","triggerPrice":"100","positionIdx":0,"triggerDirection":1,"stopOrderType":"Stop","takeProfit":"120","stopLoss":"90"})",
         "stop_loss", 120, 90},
    };
    for (const Plan& p : plans) {
        const bj::object row = mapFuturesOrder(obj(p.raw), "linear", false);
        EXPECT_EQ(t(row, "planType"), QString::fromLatin1(p.planType)) << p.raw;
        EXPECT_EQ(n(row, "takeProfitPrice"), p.tp) << p.raw;
        EXPECT_EQ(n(row, "stopLossPrice"), p.sl) << p.raw;
        // Reduce-only or not, an order with a trigger price is a plan; the limit order below,
        // without one, is not.
        EXPECT_TRUE(row.at("isPlan").as_bool());
    }
    const bj::object usdc = mapFuturesOrder(obj(R"({"symbol":"ETHPERP","side":"buy","orderType":"Limit","price":"2000","qty":"1","orderStatus":"New","createdTime":"1700000000123","orderLinkId":"mdz-1"})"), "linear", false);
    EXPECT_EQ(t(usdc, "productType"), "LINEAR");
    EXPECT_EQ(t(usdc, "marginCoin"), "USDT");
    // Without a positionIdx the order belongs to no hedge side.
    EXPECT_EQ(t(usdc, "positionSide"), "BOTH");
    EXPECT_EQ(t(usdc, "clientOrderId"), "mdz-1");
    // The time arrives as text and is stored as a 64-bit integer in milliseconds. With no update
    // time in the record, both keys show the creation time.
    EXPECT_EQ(usdc.at("openTime").as_int64(), 1700000000123);
    EXPECT_EQ(usdc.at("time").as_int64(), 1700000000123);
    EXPECT_EQ(t(usdc, "typeLabel"), lookUpText("limit_entrust_label"));
    EXPECT_FALSE(usdc.at("isPlan").as_bool());
    // This record has no times at all: openTime stays 0 to say unknown, while time still gets a
    // positive value. The date suffix in the symbol is what rules out a perpetual.
    const bj::object inverse = mapFuturesOrder(obj(R"({"symbol":"BTCUSD_250627","side":"Sell","orderStatus":"Cancelled"})"), "inverse", true);
    EXPECT_EQ(t(inverse, "marginCoin"), QString());
    EXPECT_EQ(inverse.at("openTime").as_int64(), 0);
    EXPECT_GT(inverse.at("time").as_int64(), 0);
    EXPECT_FALSE(inverse.at("isPerpetual").as_bool());
    // A history row has the avgPrice key even though the record gives no average price.
    EXPECT_TRUE(inverse.contains("avgPrice"));

    // A partly filled order still rests on the book; ended ones do not.
    for (const char* live : {"New", "PartiallyFilled", "Untriggered", "Triggered", "", "Created"})
        EXPECT_TRUE(isActiveOrderStatus(live)) << live;
    // The whole word has to match: PartiallyFilledCanceled begins like the live PartiallyFilled
    // but has ended. An empty status, in the list above, counts as live.
    for (const char* ended : {"Filled", "Cancelled", "PartiallyFilledCanceled", "Rejected", "Deactivated", "Expired"})
        EXPECT_FALSE(isActiveOrderStatus(ended)) << ended;
    EXPECT_EQ(resolveOrderStatusLabel("UNTRIGGERED"), lookUpText("triggered_label"));
    // The label still tells of the partial fill, although isActiveOrderStatus treats this status
    // as ended.
    EXPECT_EQ(resolveOrderStatusLabel("PARTIALLYFILLEDCANCELED"), lookUpText("partially_filled_label"));
}

// Where an order item may carry a field under several keys, the first present and not null one is
// read, whatever order the item's keys come in.
TEST(BybitRows, FuturesOrderFieldsFallBackInOrder)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* name;
        const char* raw;
        const char* status;
        // time equals openTime when one is known and otherwise falls back to an update time.
        qint64 openTime, time;
    };
    // Status is looked for in orderStatus, then status, then order_state, and comes out in upper
    // case. In the first case the creation time 5 wins over the update time 9. In the fourth there
    // is no creation time, so openTime is 0 and time takes 8 from updateTime, ahead of the 11 in
    // updatedAt. A transactTime counts as an opening time, hence 12 rather than 13 in the last.
    const Case cases[] = {
        {"order status first", R"({"status":"Cancelled","orderStatus":"Filled","createdTime":"5","updatedTime":"9"})", "FILLED", 5, 5},
        {"null status skipped", R"({"orderStatus":null,"order_state":"Rejected","status":"New","cTime":"6"})", "NEW", 6, 6},
        {"order state last", R"({"order_state":"Expired","createdAt":"7","createTime":"0"})", "EXPIRED", 7, 7},
        {"update times when never created", R"({"orderStatus":"New","createdTime":null,"updateTime":"8","uTime":"0","updatedAt":"11"})", "NEW", 0, 8},
        {"transact time opens", R"({"orderStatus":"New","transactTime":"12","updatedTime":"13"})", "NEW", 12, 12},
    };
    for (const Case& c : cases) {
        const bj::object row = mapFuturesOrder(obj(c.raw), "linear", false);
        EXPECT_EQ(t(row, "status"), QString::fromLatin1(c.status)) << c.name;
        EXPECT_EQ(row.at("openTime").as_int64(), c.openTime) << c.name;
        EXPECT_EQ(row.at("time").as_int64(), c.time) << c.name;
    }
    const bj::object ids = mapFuturesOrder(obj(R"({"orderLinkId":" L1 ","orderId":null,"leverage":"5","avgPrice":"3"})"), "linear", true);
    // A null id becomes an empty text, not the word null.
    EXPECT_EQ(t(ids, "orderId"), QString());
    // Read with as_string() instead of t(), so that the blanks are compared too: the futures row
    // keeps the client id exactly as sent.
    EXPECT_EQ(ids.at("clientOrderId").as_string(), " L1 ");
    EXPECT_EQ(n(ids, "leverage"), 5);
    EXPECT_EQ(n(ids, "avgPrice"), 3);

    // A fill's position: the average price, else the execution price, else the order price; the
    // executed quantity, else the order quantity.
    const std::optional<bj::object> pos = buildOptimisticPosition(
        obj(R"({"symbol":"BTCUSDT","side":"Buy","status":"Filled","qty":"2","cumExecQty":null,"avgPrice":null,"execPrice":"50","price":"60","uTime":"4"})"),
        "linear");
    // The result is empty when a fill opens no position, so it must be checked before the reads
    // below.
    ASSERT_TRUE(pos);
    EXPECT_EQ(n(*pos, "qty"), 2);
    EXPECT_EQ(n(*pos, "openAvgPrice"), 50);
    // uTime serves as the opening time here, whereas an order row with only update times keeps
    // openTime at 0.
    EXPECT_EQ(pos->at("openTime").as_int64(), 4);
    // A fill created by a take profit ends a position, so none may be made up from it.
    EXPECT_FALSE(buildOptimisticPosition(obj(R"({"symbol":"BTCUSDT","side":"Sell","orderStatus":"Filled","qty":"1","createType":"CreateByTakeProfit"})"), "linear"));
}

TEST(BybitRows, Positions)
{
    Translation::ensureRegistered();
    const bj::object isolated = mapFuturesPosition(
        obj(R"({"symbol":"BTCUSDT","side":"Buy","size":"-0.5","avgPrice":"","entryPrice":"40000","positionIM":"20","unrealisedPnl":"5","positionMM":"2.5","tradeMode":1})"),
        "linear");
    // The row's quantity is the absolute size; direction is not carried by its sign.
    EXPECT_EQ(n(isolated, "qty"), 0.5);
    // The first field present decides: an empty avgPrice is no open price ("--"), not 0 nor entryPrice.
    EXPECT_FALSE(isolated.contains("openAvgPrice"));
    // tradeMode 1 means isolated margin, 0 means cross.
    EXPECT_EQ(t(isolated, "marginType"), "ISOLATED");
    // Initial margin plus unrealised profit: 20 + 5 = 25.
    EXPECT_EQ(n(isolated, "marginBalance"), 25);
    // Maintenance margin over the margin balance: 2.5 / 25 = 0.1, a fraction and not a percentage.
    EXPECT_DOUBLE_EQ(n(isolated, "marginRatio"), 0.1);
    // Profit over the initial margin, in percent this time: 5 / 20 * 100 = 25.
    EXPECT_EQ(n(isolated, "pnlRatio"), 25);
    EXPECT_EQ(t(isolated, "positionSide"), "BOTH");
    // tradeMode outranks marginMode when both are sent. The margin used for display is held at 0
    // or above, while initialMargin keeps the raw -3.
    const bj::object cross = mapFuturesPosition(obj(R"({"symbol":"BTCUSDT","size":"1","tradeMode":0,"marginMode":"ISOLATED","positionIM":"-3"})"), "linear");
    EXPECT_EQ(t(cross, "marginType"), "CROSS");
    EXPECT_EQ(n(cross, "margin"), 0);
    EXPECT_EQ(n(cross, "initialMargin"), -3);
    // With no tradeMode the marginMode text decides, whatever its case.
    EXPECT_EQ(t(mapFuturesPosition(obj(R"({"marginMode":"Isolated"})"), "linear"), "marginType"), "ISOLATED");
    // Prices, PnL and value missing or malformed are left out, never 0; given ones are read as sent.
    struct Figure
    {
        const char* record;
        std::vector<std::pair<const char*, const char*>> want;  // "--": not in the row
    } figures[] = {
        {R"({"symbol":"BTCUSDT","size":"1","avgPrice":"40000","markPrice":"41000","unrealisedPnl":"1000","positionValue":"40000","positionIM":"4000"})",
         {{"openAvgPrice", "40000"}, {"markPrice", "41000"}, {"currentPrice", "41000"}, {"unrealizedPnl", "1000"},
          {"pnlRatio", "25"}, {"notional", "40000"}}},
        {R"({"symbol":"BTCUSDT","size":"1","entryPrice":"40000","markPx":"0","unrealizedPnl":"-5","positionBalance":"0"})",
         {{"openAvgPrice", "40000"}, {"markPrice", "0"}, {"unrealizedPnl", "-5"}, {"notional", "0"}}},
        {R"({"symbol":"BTCUSDT","size":"1"})",
         {{"openAvgPrice", "--"}, {"markPrice", "--"}, {"currentPrice", "--"}, {"unrealizedPnl", "--"}, {"pnlRatio", "--"},
          {"notional", "--"}}},
        {R"({"symbol":"BTCUSDT","size":"1","avgPrice":"abc","markPrice":"","unrealisedPnl":"NaN","positionValue":null,"positionBalance":"7"})",
         {{"openAvgPrice", "--"}, {"markPrice", "--"}, {"unrealizedPnl", "--"}, {"notional", "7"}}},
    };
    // A null lets the next field name be tried, but an empty text does not: in the last record
    // positionValue is null, so positionBalance gives 7. A "0" that was really sent, as in the
    // second record, stays a 0. The profit ratio depends on the profit, 1000 / 4000 * 100 = 25 in
    // the first record, and is left out when there is none.
    for (const Figure& c : figures) {
        const bj::object row = mapFuturesPosition(obj(c.record), "linear");
        // Writing the figure as text with 12 digits lets one comparison cover both a value and the
        // "--" of an absent key.
        for (const auto& [key, want] : c.want)
            EXPECT_EQ(row.contains(key) ? QString::number(n(row, key), 'g', 12) : QStringLiteral("--"),
                      QString::fromLatin1(want))
                << c.record << ' ' << key;
    }

    // An inverse position of 10,000 contracts (1 USD each): its face value is the size, its coin amount
    // follows the price, and a live price makes a profit in BTC, never 10,000 BTC times the move.
    OrderRow inverse = mapFuturesPosition(
        obj(R"({"symbol":"BTCUSD","side":"Buy","size":"10000","avgPrice":"40000","markPrice":"40000","positionValue":"0.25","unrealisedPnl":"0","positionIM":"0.025","leverage":"10"})"),
        "inverse");
    // An open inverse position keeps its contract count as qty; the coin amount has a key of its
    // own, baseQty.
    EXPECT_EQ(n(inverse, "qty"), 10000);
    // The face value in USD, not the 0.25 BTC that the exchange sends as positionValue.
    EXPECT_EQ(n(inverse, "notional"), 10000);
    EXPECT_DOUBLE_EQ(n(inverse, "baseQty"), 0.25);
    EXPECT_EQ(t(inverse, "marginCoin"), "BTC");
    OrderService orders;
    // The row is updated in place, so the checks that follow read the figures at 50000, no longer
    // those at 40000.
    orders.applyPriceToPosition(inverse, 50000);
    // 10000 / 40000 - 10000 / 50000 = 0.25 - 0.2, a profit of 0.05 BTC.
    EXPECT_DOUBLE_EQ(n(inverse, "unrealizedPnl"), 10000 * (1 / 40000.0 - 1 / 50000.0));
    // The same contracts are worth less coin at a higher price, 10000 / 50000 = 0.2, while the USD
    // value below doesn't move.
    EXPECT_DOUBLE_EQ(n(inverse, "baseQty"), 0.2);
    EXPECT_EQ(n(inverse, "notional"), 10000);
    // Both parts are in BTC: 0.05 over the 0.025 initial margin gives 200 percent. The tolerance
    // absorbs rounding in the reciprocals.
    EXPECT_NEAR(n(inverse, "pnlRatio"), 0.05 / 0.025 * 100, 1e-9);
    // A linear position is priced by its size.
    OrderRow linear = mapFuturesPosition(obj(R"({"symbol":"BTCUSDT","side":"Sell","size":"0.5","avgPrice":"40000"})"), "linear");
    orders.applyPriceToPosition(linear, 39000);
    // For a short a falling price is a gain: (40000 - 39000) * 0.5 = 500.
    EXPECT_DOUBLE_EQ(n(linear, "unrealizedPnl"), 500);
    EXPECT_FALSE(linear.contains("inverseFaceValue"));

    const bj::object closed = mapFuturesPositionHistory(
        obj(R"({"symbol":"BTCUSDC","side":"sell","avgEntryPrice":"100","closedSize":"2","leverage":"10","closedPnl":"5","settleCoin":""})"),
        "linear", "USDT");
    // The value is derived from the entry, 100 * 2 = 200; the margin is 200 / 10 = 20, and the
    // ratio 5 / 20 * 100 = 25 percent.
    EXPECT_EQ(n(closed, "notional"), 200);
    EXPECT_EQ(n(closed, "margin"), 20);
    EXPECT_EQ(n(closed, "pnlRatio"), 25);
    EXPECT_EQ(t(closed, "positionSide"), "SHORT");
    // An empty settleCoin is treated as missing, and the symbol's USDC wins over the USDT passed
    // in.
    EXPECT_EQ(t(closed, "settleCoin"), "USDC");
    const bj::object noLeverage = mapFuturesPositionHistory(
        obj(R"({"symbol":"BTCUSDC","side":"Buy","avgEntryPrice":"100","closedSize":"2","leverage":"0","closedPnl":"5"})"), "linear", "USDT");
    // Leverage 0 can't divide the value, so the ratio is taken over the whole 200: 5 / 200 * 100 =
    // 2.5 percent.
    EXPECT_EQ(n(noLeverage, "pnlRatio"), 2.5);
    // A profit or price missing or malformed is none shown, never 0.
    const bj::object malformed = mapFuturesPositionHistory(
        obj(R"({"symbol":"BTCUSDT","side":"Buy","avgEntryPrice":"","avgExitPrice":"abc","closedSize":"2","cumEntryValue":"200","leverage":"10","closedPnl":""})"),
        "linear", "USDT");
    for (const char* k : {"unrealizedPnl", "realizedPnl", "pnlRatio", "openAvgPrice", "closePrice"})
        EXPECT_FALSE(malformed.contains(k)) << k;
    // The entry price is unusable here, yet cumEntryValue still gives the value.
    EXPECT_EQ(n(malformed, "notional"), 200);
    EXPECT_FALSE(closed.contains("closePrice")) << "no exit price given";
    // The symbol names its coin, whichever settle coin's query handed the record over; a symbol that
    // names none takes the query's.
    EXPECT_EQ(t(noLeverage, "marginCoin"), "USDC");
    EXPECT_EQ(t(mapFuturesPositionHistory(obj(R"({"symbol":"BTCUSDT","side":"Buy","closedSize":"1","closedPnl":"1"})"), "linear", "USDC"),
                "marginCoin"),
              "USDT");
    EXPECT_EQ(t(mapFuturesPositionHistory(obj(R"({"symbol":"BTCPERP","side":"Buy","closedSize":"1","closedPnl":"1"})"), "linear", "USDC"),
                "marginCoin"),
              "USDC");

    // Inverse orders and closed positions count 1 USD contracts: the value in USD, the coin amount at
    // the order's (or entry) price, never 10,000 BTC. A linear row is in the coin as given.
    struct Inverse
    {
        const char* record;
        // Passed on as mapFuturesOrder's history flag.
        bool history;
        std::vector<std::pair<const char*, const char*>> want;  // "--": not in the row
    };
    // The first order divides by its own price: 10000 / 40000 = 0.25 BTC. The second has no price,
    // so its average of 50000 is used: 5000 / 50000 = 0.1. The third has neither, and baseQty is
    // left out because there is nothing to divide by.
    const Inverse inverseRows[] = {
        {R"({"symbol":"BTCUSD","side":"Buy","orderType":"Limit","price":"40000","qty":"10000","cumExecQty":"2000","orderStatus":"PartiallyFilled"})",
         false, {{"qty", "10000"}, {"quoteQty", "10000"}, {"quoteExecutedQty", "2000"}, {"baseQty", "0.25"}}},
        {R"({"symbol":"BTCUSD","side":"Sell","orderType":"Market","price":"","qty":"5000","cumExecQty":"5000","avgPrice":"50000","orderStatus":"Filled"})",
         true, {{"quoteQty", "5000"}, {"baseQty", "0.1"}}},
        {R"({"symbol":"BTCUSD","side":"Sell","orderType":"Market","price":"","qty":"5000","cumExecQty":"0","avgPrice":"","orderStatus":"New"})",
         false, {{"quoteQty", "5000"}, {"baseQty", "--"}}},
    };
    for (const Inverse& c : inverseRows) {
        const bj::object row = mapFuturesOrder(obj(c.record), "inverse", c.history);
        for (const auto& [key, want] : c.want)
            EXPECT_EQ(row.contains(key) ? QString::number(n(row, key), 'g', 12) : QStringLiteral("--"), QString::fromLatin1(want))
                << c.record << ' ' << key;
        EXPECT_EQ(t(row, "marginCoin"), "") << "the order's value is in USD";
    }
    // The position a filled inverse order stands for until the exchange's own: 10,000 USD, 0.25 BTC.
    const auto optimistic = buildOptimisticPosition(
        obj(R"({"symbol":"BTCUSD","side":"Buy","orderType":"Market","qty":"10000","cumExecQty":"10000","avgPrice":"40000","leverage":"10","orderStatus":"Filled"})"),
        "inverse");
    // Unwrapped below, so an empty result has to stop the test here.
    ASSERT_TRUE(optimistic);
    EXPECT_EQ(n(*optimistic, "notional"), 10000);
    EXPECT_EQ(n(*optimistic, "inverseFaceValue"), 10000);
    EXPECT_DOUBLE_EQ(n(*optimistic, "baseQty"), 0.25);
    // Margin is in the coin: 0.25 BTC at leverage 10 is 0.025 BTC.
    EXPECT_DOUBLE_EQ(n(*optimistic, "margin"), 0.025);
    const bj::object linearOrder = mapFuturesOrder(
        obj(R"({"symbol":"BTCUSDT","side":"Buy","orderType":"Limit","price":"40000","qty":"0.5","orderStatus":"New"})"), "linear", false);
    // A linear order's qty is already the coin amount, so the converted keys stay out of the row.
    EXPECT_FALSE(linearOrder.contains("baseQty"));
    EXPECT_FALSE(linearOrder.contains("quoteQty"));

    const bj::object closedInverse = mapFuturesPositionHistory(
        obj(R"({"symbol":"BTCUSD","side":"Sell","avgEntryPrice":"40000","avgExitPrice":"38000","closedSize":"10000","cumEntryValue":"0.25","leverage":"10","closedPnl":"0.0131578"})"),
        "inverse", "");
    // Unlike an open inverse position, a closed one has its qty in coin, 10000 / 40000 = 0.25; the
    // contract count moves to inverseFaceValue. Code that reads qty must know which of the two
    // rows it holds.
    EXPECT_DOUBLE_EQ(n(closedInverse, "qty"), 0.25);
    EXPECT_EQ(n(closedInverse, "inverseFaceValue"), 10000);
    EXPECT_EQ(n(closedInverse, "notional"), 10000);
    EXPECT_DOUBLE_EQ(n(closedInverse, "margin"), 0.025);
    // 0.0131578 BTC of profit over a margin of 0.025 BTC is 52.6312 percent.
    EXPECT_NEAR(n(closedInverse, "pnlRatio"), 52.6312, 1e-9);
    EXPECT_EQ(t(closedInverse, "marginCoin"), "BTC");
    const bj::object noEntry = mapFuturesPositionHistory(
        obj(R"({"symbol":"BTCUSD","side":"Buy","avgEntryPrice":"","closedSize":"100","leverage":"5","closedPnl":"0"})"), "inverse", "");
    // Worded as "not above 0" so that an absent quantity and a zero one both pass.
    EXPECT_FALSE(num(field(noEntry, "qty")) > 0) << "no coin amount without an entry price";
}

TEST(BybitRows, SpotOrdersAndTrades)
{
    Translation::ensureRegistered();
    const bj::object partly = mapSpotOrder(obj(R"({"symbol":"BTCUSDT","side":"Buy","orderType":"Limit","price":"10","qty":"2","orderStatus":"PartiallyFilled","orderLinkId":" x_TP "})"));
    // Spot rows respell the status with an underscore, and isActiveSpotStatus is asked with that
    // spelling, not with the exchange's.
    EXPECT_EQ(t(partly, "status"), "PARTIALLY_FILLED");
    EXPECT_TRUE(isActiveSpotStatus(t(partly, "status")));
    EXPECT_EQ(n(partly, "quoteQty"), 20);
    // Nothing else in the record hints at a take profit or stop loss: the _TP ending of the client
    // id marks it, despite the blanks around it.
    EXPECT_TRUE(partly.at("isTpSl").as_bool());
    EXPECT_EQ(t(partly, "clientOrderId"), "x_TP");
    // A market buy of 100 USDT (qty in the quote coin) is its base quantity; one in the base coin stays as sent.
    struct Sized
    {
        const char* record;
        const char* qty;  // "--": not in the row
        double quoteQty;
    } sized[] = {
        {R"({"orderType":"Market","side":"Buy","marketUnit":"quoteCoin","qty":"100","cumExecQty":"0.0025","cumExecValue":"99.9","avgPrice":"39960","orderStatus":"Filled"})",
         "0.0025", 100},
        {R"({"orderType":"Market","side":"Buy","marketUnit":"quoteCoin","qty":"100","cumExecQty":"0","avgPrice":"","price":"40000","orderStatus":"Cancelled"})",
         "0.0025", 100},
        {R"({"orderType":"Market","side":"Buy","marketUnit":"quoteCoin","qty":"100","cumExecQty":"0","price":"0","orderStatus":"Rejected"})",
         "--", 100},
        {R"({"orderType":"Market","side":"Sell","marketUnit":"baseCoin","qty":"0.5","cumExecQty":"0.5","cumExecValue":"20000","orderStatus":"Filled"})",
         "0.5", 20000},
        {R"({"orderType":"Limit","side":"Buy","marketUnit":"quoteCoin","qty":"0.5","price":"40000","orderStatus":"New"})", "0.5",
         20000},
    };
    // In the first record the executed 0.0025 is the quantity, and the 100 asked for stays the
    // quote amount, not the 99.9 spent. With no fill the price converts it, 100 / 40000 = 0.0025;
    // with price 0 the quantity is left out. The sell takes its executed value of 20000. A limit
    // order ignores marketUnit: its qty of 0.5 is in the base coin, worth 0.5 * 40000 = 20000.
    for (const Sized& c : sized) {
        const bj::object row = mapSpotOrder(obj(c.record));
        EXPECT_EQ(row.contains("qty") ? QString::number(n(row, "qty"), 'g', 12) : QStringLiteral("--"),
                  QString::fromLatin1(c.qty))
            << c.record;
        EXPECT_DOUBLE_EQ(n(row, "quoteQty"), c.quoteQty) << c.record;
    }
    const bj::object conditional = mapSpotOrder(obj(R"({"orderType":"Market","price":"0","triggerPrice":"10","qty":"2","orderFilter":"tpslOrder","orderStatus":"Cancelled"})"));
    // A market order's price of 0 is no price, so the trigger is used: 10 * 2 = 20.
    EXPECT_EQ(n(conditional, "quoteQty"), 20);
    EXPECT_TRUE(conditional.at("isPlan").as_bool());
    // The plan type is the orderFilter in upper case, and that filter is also what makes the order
    // a plan.
    EXPECT_EQ(t(conditional, "planType"), "TPSLORDER");
    // The spot status is respelled with a single L.
    EXPECT_EQ(t(conditional, "status"), "CANCELED");
    EXPECT_EQ(t(conditional, "typeLabel"), lookUpText("market_take_profit_stop_loss_label"));
    EXPECT_EQ(t(mapSpotOrder(obj(R"({"orderType":" "})")), "typeLabel"), "--");
    EXPECT_FALSE(isActiveSpotStatus(t(mapSpotOrder(obj(R"({"orderStatus":"PartiallyFilledCanceled"})")), "status")));

    const bj::object trade = mapSpotTrade(obj(R"({"symbol":"BTCUSDT","side":"Sell","execPrice":"10","execQty":"3","feeCurrency":"USDT","execFee":"0.01","execId":"e-1","execTime":"1700000000000"})"));
    // Without an order type a trade row has no label key at all, whereas an order row with a blank
    // type shows "--".
    EXPECT_FALSE(trade.contains("typeLabel"));
    EXPECT_EQ(n(trade, "quoteQty"), 30);
    EXPECT_EQ(t(trade, "feeAsset"), "USDT");
    EXPECT_EQ(t(trade, "tradeId"), "e-1");
    EXPECT_EQ(n(trade, "fee"), 0.01);
    // A fee missing or malformed is none, never 0.
    EXPECT_FALSE(mapSpotTrade(obj(R"({"execPrice":"10","execQty":"3"})")).contains("fee"));
    EXPECT_FALSE(mapSpotTrade(obj(R"({"execPrice":"10","execQty":"3","execFee":"n/a"})")).contains("fee"));

    // The rows may also come under data instead of list, and an entry that isn't an object, the 2
    // here, is dropped.
    EXPECT_EQ(extractList(obj(R"({"result":{"data":[{"a":1},2]}})")).size(), 1u);
    EXPECT_TRUE(extractList(obj(R"({"result":[]})")).empty());
}

TEST_F(BybitQueries, FuturesOpenOrdersSweepEveryCategoryAndFollowFullPages)
{
    // Sixty orders don't fit one page of 50, so the USDT query has to follow its cursor to a
    // second page.
    for (int i = 0; i < 60; ++i)
        fake.addOrder(order(QStringLiteral("lin-%1").arg(i)));
    fake.addOrder(order("partly", "BTCUSDT", "PartiallyFilled"));
    fake.addOrder(order("usdc", "ETHUSDC"));
    fake.addOrder(order("inv", "BTCUSD", "Untriggered", "inverse"));
    fake.addOrder(order("done", "BTCUSDT", "Filled"));
    const QList<Json> rows = await(service().fetchFuturesOpenOrders(key(), "", secret()));
    QStringList ids;
    for (const Json& r : rows)
        ids << JsonRead::str(r, "clientOrderId");
    // The 60 numbered orders plus partly, usdc and inv; the filled one must not appear.
    EXPECT_EQ(rows.size(), 63);
    EXPECT_TRUE(ids.contains("partly"));
    EXPECT_TRUE(ids.contains("usdc"));
    EXPECT_TRUE(ids.contains("inv"));
    EXPECT_FALSE(ids.contains("done"));
    // removeDuplicates returns how many entries it took out, so 0 proves that no order was read
    // twice across pages or categories.
    EXPECT_EQ(ids.removeDuplicates(), 0);
    const auto requests = fake.requestsTo("/v5/order/realtime");
    // linear USDT (two pages), linear USDC, inverse.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].query.queryItemValue("settleCoin"), "USDT");
    EXPECT_EQ(requests[0].query.queryItemValue("limit"), "50");
    // The fake's cursor is the position where the next page starts; the service has to hand it
    // back as received.
    EXPECT_EQ(requests[1].query.queryItemValue("cursor"), "50");
    EXPECT_EQ(requests[2].query.queryItemValue("settleCoin"), "USDC");
    EXPECT_EQ(requests[3].query.queryItemValue("category"), "inverse");
    // One query without a settle coin covers the inverse category, whose contracts settle in their
    // own coins.
    EXPECT_FALSE(requests[3].query.hasQueryItem("settleCoin"));
}

TEST_F(BybitQueries, AFailedQueryIsAnErrorNotFewerRows)
{
    fake.addOrder(order("a"));
    FakeBybit::LedgerPosition p;
    p.apiKey = key();
    p.size = 0.5;
    p.avgPrice = 40000;
    fake.positions << p;
    // The second query of the sweep fails: the call fails, it never returns the first query's rows alone.
    fake.rest.enqueue("/v5/order/realtime", FakeHttpServer::Reply::json(bybitEnvelope(0, "OK", R"({"list":[]})")));
    // The reply queued above answers the USDT query with an empty list, so this refusal meets the
    // USDC query that follows it.
    fake.failWithCode("/v5/order/realtime", 10006, "Too many visits!");
    EXPECT_ANY_THROW(await(service().fetchFuturesOpenOrders(key(), "", secret())));
    // Here the failure is an HTTP status instead of a refusal code in the body; it has to surface
    // as an error too.
    fake.failWithStatus("/v5/position/list", 502);
    EXPECT_ANY_THROW(await(service().fetchFuturesPositions(key(), "", secret())));
    // Puts the server's clock a minute away from the service's; the query must then throw, not
    // report that there are no orders.
    fake.setServerOffsetMs(-60'000);
    EXPECT_ANY_THROW(await(service().fetchSpotOpenOrders(key(), "", secret())));
    // With the clock restored, the position entered at the start is found. This shows that the
    // errors came from the injected failures and not from the ledger's data.
    fake.setServerOffsetMs(0);
    const QList<Json> positions = await(service().fetchFuturesPositions(key(), "", secret()));
    ASSERT_EQ(positions.size(), 1);
    EXPECT_EQ(JsonRead::num(positions[0], "qty"), 0.5);
}

TEST_F(BybitQueries, HistoryPositionsAndSpot)
{
    // The test's clock moves only when told to, which allows the exact comparison of endTime
    // further down.
    ManualClock& clock = manualClock();
    fake.addOrder(order("old", "BTCUSDT", "Cancelled"));
    // No size is set on this position, so the futures query must leave it out instead of showing
    // an empty row.
    FakeBybit::LedgerPosition flat;
    flat.apiKey = key();
    flat.symbol = "ETHUSDT";
    fake.positions << flat;
    fake.closedPnl[key()] << R"({"symbol":"BTCUSDT","side":"Buy","closedSize":"1","avgEntryPrice":"100","closedPnl":"2","leverage":"10","category":"linear"})";
    FakeBybit::LedgerOrder spot = order("s1", "BTCUSDT", "PartiallyFilled", "spot");
    fake.addOrder(spot);
    fake.addOrder(order("s2", "ETHUSDT", "Filled", "spot"));
    // The two fills differ only in execId, so merging rows by symbol, price and quantity would
    // lose one of them.
    fake.executions[key()] << R"({"symbol":"BTCUSDT","execId":"e1","execPrice":"10","execQty":"1","category":"spot"})"
                           << R"({"symbol":"BTCUSDT","execId":"e2","execPrice":"10","execQty":"1","category":"spot"})";

    const QList<Json> history = await(service().fetchFuturesOrderHistory(key(), "", secret()));
    // The cancelled linear order alone; the spot orders in the same ledger must not leak into
    // futures history.
    ASSERT_EQ(history.size(), 1);
    const auto q = fake.requestsTo("/v5/order/history").first().query;
    // The window is 604,800,000 ms, which is seven days, and it ends at the clock's present
    // moment.
    EXPECT_EQ(q.queryItemValue("endTime").toLongLong() - q.queryItemValue("startTime").toLongLong(), 604'800'000);
    EXPECT_EQ(q.queryItemValue("endTime").toLongLong(), clock.epochMs());
    EXPECT_TRUE(await(service().fetchFuturesPositions(key(), "", secret())).isEmpty());
    const QList<Json> closed = await(service().fetchFuturesPositionHistory(key(), "", secret()));
    ASSERT_EQ(closed.size(), 2);  // the linear list of each settle coin reads the same raw list here
    EXPECT_EQ(JsonRead::str(closed[0], "settleCoin"), "USDT");

    const QList<Json> open = await(service().fetchSpotOpenOrders(key(), "", secret()));
    // The partly filled s1 is still open; the filled s2 is not.
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(JsonRead::str(open[0], "status"), "PARTIALLY_FILLED");
    // The spot query was the latest one sent to this path, so last() picks it. It asks for pages
    // of 100, against 50 for futures.
    const auto sq = fake.requestsTo("/v5/order/realtime").last().query;
    EXPECT_EQ(sq.queryItemValue("category"), "spot");
    EXPECT_EQ(sq.queryItemValue("openOnly"), "0");
    EXPECT_EQ(sq.queryItemValue("limit"), "100");
    // The reverse of the open list: s2 has ended and is history, s1 is not yet.
    EXPECT_EQ(await(service().fetchSpotOrderHistory(key(), "", secret())).size(), 1);
    // Two executions stay two trade rows, each with its own id.
    const QList<Json> trades = await(service().fetchSpotTradeHistory(key(), "", secret()));
    ASSERT_EQ(trades.size(), 2);
    EXPECT_NE(JsonRead::str(trades[0], "tradeId"), JsonRead::str(trades[1], "tradeId"));
}
