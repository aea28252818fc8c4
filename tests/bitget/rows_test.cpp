// Bitget's position rows and position frames, read field by field as the exchange sends them.
#include <gtest/gtest.h>

#include <QDateTime>

#include "common/i18n/translation.h"
#include "common/services/bitget/bitget_account_rows.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/order_service.h"
#include "common/trading/home_tables/spot_trade_rows.h"
#include "global/clock.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::bitget;

namespace {

bj::object rec(const char* text)
{
    return parse(QByteArray(text)).value().get_object();
}

// A field as the tables read it: "--" for a value the exchange did not give or gave malformed.
QString cell(const bj::object& row, std::string_view key)
{
    const auto* v = row.if_contains(key);
    if (!v || v->is_null())
        return QStringLiteral("--");
    if (v->is_string())
        return text(v);
    if (v->is_bool())
        return v->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::number(num(v), 'g', 16);
}

struct FieldCase
{
    const char* record;
    std::vector<std::pair<const char*, const char*>> fields;
};

void expectFields(const bj::object& row, const FieldCase& c)
{
    for (const auto& [key, want] : c.fields)
        EXPECT_EQ(cell(row, key), QString::fromUtf8(want)) << c.record << " key " << key;
}

} // namespace

TEST(BitgetPositionRows, FieldsAreReadFromTheirSourcesInOrder)
{
    Translation::ensureRegistered();
    const FieldCase cases[] = {
        // A unified-account position as current-position answers it.
        {R"({"symbol":"BTCUSDT","category":"USDT-FUTURES","holdSide":"long","total":"-2","openPriceAvg":"100",
             "liquidationPrice":"60","markPrice":"110","unrealisedPnl":"20","margin":"25","leverage":"10",
             "keepMarginRate":"0.005","marginMode":"crossed","takeProfit":"130","stopLoss":"90",
             "createdTime":"1700000000000","updatedTime":"1700000005000"})",
         {{"symbol", "BTCUSDT"}, {"productType", "USDT-FUTURES"}, {"side", "BUY"}, {"positionSide", "LONG"},
          {"qty", "2"}, {"openAvgPrice", "100"}, {"closePrice", "60"}, {"currentPrice", "110"},
          {"unrealizedPnl", "20"}, {"pnlRatio", "80"}, {"notional", "220"}, {"margin", "22"},
          {"maintMargin", "1.1"}, {"keepMarginRate", "0.005"}, {"leverage", "10"}, {"marginType", "CROSS"},
          {"takeProfitPrice", "130"}, {"stopLossPrice", "90"}, {"openTime", "1700000000000"},
          {"time", "1700000005000"}}},
        // Earlier names come first; "mmr" is the rate when keepMarginRate is missing.
        {R"({"instId":"ETHUSDT","posSide":"short","position":"3","avgOpenPrice":"2000","avgPrice":"1",
             "markPrice":"1900","uPnl":"300","unrealizedPL":"1","positionMargin":"600","leverage":"0",
             "mmr":"0.01","marginMode":"isolated","takeProfitPrice":"1500","cTime":"1700000000000"})",
         {{"symbol", "ETHUSDT"}, {"side", "SELL"}, {"positionSide", "SHORT"}, {"qty", "3"},
          {"openAvgPrice", "2000"}, {"unrealizedPnl", "300"}, {"pnlRatio", "50"}, {"margin", "600"},
          {"maintMargin", "57"}, {"marginType", "ISOLATED"}, {"takeProfitPrice", "1500"},
          {"openTime", "1700000000000"}, {"time", "1700000000000"}}},
        // Missing and malformed numbers are "--", never 0 as a price or a profit.
        {R"({"symbol":"SOLUSDT","holdSide":"long","total":"1","openPriceAvg":"abc","markPrice":"NaN"})",
         {{"qty", "1"}, {"openAvgPrice", "--"}, {"currentPrice", "--"}, {"closePrice", "--"},
          {"unrealizedPnl", "--"}, {"pnlRatio", "--"}, {"notional", "--"}, {"margin", "0"}}},
        // No margin field from the exchange: the return is 0 whatever the margin shown.
        {R"({"symbol":"BTCUSDT","holdSide":"long","total":"0.05","openPriceAvg":"43000","markPrice":"43100",
             "unrealisedPnl":"5","leverage":"10"})",
         {{"margin", "215.5"}, {"pnlRatio", "0"}}},
        {R"({"symbol":"BTCUSDT","holdSide":"long","total":"0.05","openPriceAvg":"43000","markPrice":"43100",
             "unrealisedPnl":"5"})",
         {{"margin", "0"}, {"pnlRatio", "0"}}},
    };
    for (const FieldCase& c : cases)
        expectFields(mapFuturesPosition(rec(c.record), QStringLiteral("usdt-futures")), c);
}

TEST(BitgetPositionRows, HistoryRowsAreNetOfFeesWithTheirCloseFields)
{
    Translation::ensureRegistered();
    const FieldCase cases[] = {
        // The exchange's net profit wins over the gross one.
        {R"({"symbol":"BTCUSDT","holdSide":"long","openAvgPrice":"100","closeAvgPrice":"110","closeTotalPos":"2",
             "netProfit":"18","pnl":"20","openFee":"-1","closeFee":"-1","leverage":"10","marginMode":"crossed",
             "marginCoin":"usdt","cTime":"1700000000000","uTime":"1700000600000","positionId":"p-1"})",
         {{"side", "BUY"}, {"positionSide", "LONG"}, {"qty", "2"}, {"openAvgPrice", "100"}, {"closePrice", "110"},
          {"realizedPnl", "18"}, {"unrealizedPnl", "18"}, {"notional", "200"}, {"margin", "20"}, {"pnlRatio", "90"},
          {"leverage", "10"}, {"marginCoin", "USDT"}, {"openTime", "1700000000000"}, {"closeTime", "1700000600000"},
          {"orderId", "p-1"}, {"marginType", "CROSSED"}, {"statusLabel", "Fully closed"}}},
        // Without a net figure: gross less the fees as signed, plus funding.
        {R"({"symbol":"BTCUSDT","holdSide":"short","closeTotalPos":"1","openAvgPrice":"100","netProfit":"0",
             "pnl":"10","openFee":"-1","closeFee":"-1","totalFunding":"0.5","netProfitRate":"0.05"})",
         {{"side", "SELL"}, {"realizedPnl", "12.5"}, {"pnlRatio", "5"}}},
        // A margin within 2 % of the notional is the notional: the margin is notional over leverage.
        {R"({"symbol":"BTCUSDT","holdSide":"long","closeTotalPos":"10.1","openAvgPrice":"100","marginSize":"1000",
             "leverage":"10","roe":"5%"})",
         {{"notional", "1010"}, {"margin", "101"}, {"pnlRatio", "5"}, {"realizedPnl", "--"}}},
        {R"({"symbol":"BTCUSDT","holdSide":"long","status":"2"})",
         {{"statusLabel", "Open"}, {"qty", "--"}, {"closePrice", "--"}}},
    };
    for (const FieldCase& c : cases)
        expectFields(mapFuturesPositionHistory(rec(c.record), QStringLiteral("USDT-FUTURES")), c);
    // A row without a margin coin takes it from the symbol in any letter case, else from the product type.
    const struct
    {
        const char* symbol;
        const char* productType;
        const char* coin;
    } coins[] = {{"btcusdc", "USDT-FUTURES", "USDC"}, {"BTCUSD", "COIN-FUTURES", "USD"}, {"BTCPERP", "USDC-FUTURES", "USDC"},
                 {"BTCPERP", "COIN-FUTURES", ""}};
    for (const auto& c : coins) {
        const bj::object row = mapFuturesPositionHistory(
            rec(QByteArray(R"({"symbol":")") + c.symbol + R"(","holdSide":"long"})"), QString::fromLatin1(c.productType));
        EXPECT_EQ(text(row, "marginCoin"), QString::fromLatin1(c.coin)) << c.symbol << ' ' << c.productType;
        EXPECT_EQ(text(row, "symbol"), QString::fromLatin1(c.symbol));
    }
}

// A coin-margined position's size is in the coin: its profit at a live price is in the coin too.
TEST(BitgetPositionRows, CoinMarginedPositionsArePricedInTheirCoin)
{
    OrderRow coin = mapFuturesPosition(
        rec(R"({"symbol":"BTCUSD","holdSide":"short","total":"0.5","openPriceAvg":"40000","markPrice":"40000","leverage":"5","marginCoin":"BTC"})"),
        QStringLiteral("COIN-FUTURES"));
    EXPECT_EQ(cell(coin, "inverseFaceValue"), "20000");
    EXPECT_EQ(cell(coin, "notional"), "20000");
    OrderService orders;
    orders.applyPriceToPosition(coin, 50000);
    // The notional is size times price; the profit is in the coin.
    EXPECT_EQ(cell(coin, "notional"), "25000");
    EXPECT_DOUBLE_EQ(num(field(coin, "unrealizedPnl")), -20000 * (1 / 40000.0 - 1 / 50000.0));
    EXPECT_EQ(cell(coin, "qty"), "0.5");
    EXPECT_EQ(cell(coin, "baseQty"), "0.5");
    const bj::object usdt = mapFuturesPosition(
        rec(R"({"symbol":"BTCUSDT","holdSide":"long","total":"0.5","openPriceAvg":"40000","markPrice":"40000"})"),
        QStringLiteral("USDT-FUTURES"));
    EXPECT_FALSE(usdt.contains("inverseFaceValue"));
}

// The leverage configured on the account for a closed position that names none.
TEST(BitgetPositionRows, AccountLeverageFitsTheMarginModeAndSide)
{
    const bj::object config = rec(R"({"symbol":"BTCUSDT","category":"USDT-FUTURES","crossedMarginLeverage":"20",
        "isolatedLongLever":"0","isolatedShortLever":"0","leverage":"10"})");
    const bj::object other = rec(R"({"symbol":"ETHUSDT","category":"USDT-FUTURES","isolatedShortLever":"0",
        "isolatedLongLever":"0","crossedMarginLeverage":"8","leverage":"5"})");
    struct Case
    {
        const bj::object* config;
        const char* side;
        const char* mode;
        double want;
    } cases[] = {
        {&config, "LONG", "crossed", 20}, {&other, "SHORT", "isolated", 5}, {&other, "LONG", "", 8},
        {&config, "", "", 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pickAccountLeverage(*c.config, QString::fromLatin1(c.side), QString::fromLatin1(c.mode)), c.want)
            << c.side << ' ' << c.mode;

    const bj::object settings = rec(R"({"symbolConfigList":[{"category":"COIN-FUTURES","symbol":"BTCUSD","leverage":"3"},
        {"category":"USDT-FUTURES","symbol":"ETHUSDT","leverage":"5"},{"category":"USDT-FUTURES","symbol":"BTCUSDT","leverage":"10"}]})");
    EXPECT_EQ(text(*accountLeverageConfig(settings, QStringLiteral("usdt-futures"), QStringLiteral("btcusdt")), "leverage"), "10");
    // Another symbol of the product type stands in; no entry of the product type is none.
    EXPECT_EQ(text(*accountLeverageConfig(settings, QStringLiteral("USDT-FUTURES"), QStringLiteral("SOLUSDT")), "leverage"), "5");
    EXPECT_FALSE(accountLeverageConfig(settings, QStringLiteral("USDC-FUTURES"), QStringLiteral("BTCPERP")));
    EXPECT_FALSE(accountLeverageConfig(rec("{}"), QStringLiteral("USDT-FUTURES"), QStringLiteral("BTCUSDT")));

    // Only a row without a leverage and a return asks.
    EXPECT_TRUE(historyNeedsAccountLeverage(rec(R"({"symbol":"BTCUSDT","openAvgPrice":"100","closeTotalPos":"2"})"),
                                            QStringLiteral("USDT-FUTURES")));
    EXPECT_FALSE(historyNeedsAccountLeverage(
        rec(R"({"symbol":"BTCUSDT","openAvgPrice":"100","closeTotalPos":"2","leverage":"4"})"), QStringLiteral("USDT-FUTURES")));
    EXPECT_FALSE(historyNeedsAccountLeverage(
        rec(R"({"symbol":"BTCUSDT","openAvgPrice":"100","closeTotalPos":"2","roe":"5%"})"), QStringLiteral("USDT-FUTURES")));
    EXPECT_FALSE(historyNeedsAccountLeverage(rec(R"({"symbol":"BTCUSDT"})"), QStringLiteral("USDT-FUTURES")));
    const bj::object row = mapFuturesPositionHistory(
        rec(R"({"symbol":"BTCUSDT","openAvgPrice":"100","closeTotalPos":"2","netProfit":"4"})"), QStringLiteral("USDT-FUTURES"), 10);
    EXPECT_EQ(cell(row, "leverage"), "10");
    EXPECT_EQ(cell(row, "margin"), "20");
    EXPECT_EQ(cell(row, "pnlRatio"), "20");
}

namespace {

class BitgetPositionFrames : public ::testing::Test
{
protected:
    void SetUp() override { Translation::ensureRegistered(); }
    void feed(const char* frame)
    {
        BitgetService::applyUserEvent(orders, kAccount, parse(QByteArray(frame)).value(), true);
    }
    QStringList held() const
    {
        QStringList out;
        for (const OrderRow& r : orders.futuresPositions().accountRows(kAccount))
            out << text(r, "symbol") + u' ' + text(r, "positionSide") + u' ' + cell(r, "qty");
        return out;
    }
    bj::object rowOf(const QString& symbol) const
    {
        for (const OrderRow& r : orders.futuresPositions().accountRows(kAccount))
            if (text(r, "symbol") == symbol)
                return r;
        return {};
    }

    const QString kAccount = QStringLiteral("Bitget::acc-1");
    OrderService orders;
};

} // namespace

TEST_F(BitgetPositionFrames, AFrameChangesThePositionsItNamesAndNoOther)
{
    feed(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"position"},"data":[
        {"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"long","total":"1","openPriceAvg":"100",
         "markPrice":"100","takeProfit":"150","stopLoss":"80","createdTime":"1700000000000","updatedTime":"1700000000000"},
        {"category":"USDT-FUTURES","symbol":"ETHUSDT","holdSide":"short","total":"2","openPriceAvg":"50",
         "markPrice":"50","createdTime":"1700000000000"}]})");
    ASSERT_EQ(held(), (QStringList{"BTCUSDT LONG 1", "ETHUSDT SHORT 2"}));

    // An update naming only BTC, without its TP/SL or times, keeps ETH and what the frame lacks.
    feed(R"({"action":"update","arg":{"instType":"UTA","topic":"position"},"data":[
        {"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"long","total":"1.5","openPriceAvg":"102",
         "markPrice":"104"}]})");
    EXPECT_EQ(held(), (QStringList{"BTCUSDT LONG 1.5", "ETHUSDT SHORT 2"}));
    const bj::object btc = rowOf(QStringLiteral("BTCUSDT"));
    EXPECT_EQ(cell(btc, "takeProfitPrice"), "150");
    EXPECT_EQ(cell(btc, "stopLossPrice"), "80");
    EXPECT_EQ(cell(btc, "openTime"), "1700000000000");
    EXPECT_EQ(cell(btc, "openAvgPrice"), "102");

    // An item without a size changes what it gives and keeps the size.
    feed(R"({"action":"update","arg":{"instType":"UTA","topic":"position"},"data":[
        {"category":"USDT-FUTURES","symbol":"ETHUSDT","holdSide":"short","markPrice":"49"}]})");
    EXPECT_EQ(held(), (QStringList{"BTCUSDT LONG 1.5", "ETHUSDT SHORT 2"}));
    EXPECT_EQ(cell(rowOf(QStringLiteral("ETHUSDT")), "currentPrice"), "49");
    // The same update again changes nothing; a size of 0 closes BTC only.
    feed(R"({"action":"update","arg":{"instType":"UTA","topic":"position"},"data":[
        {"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"long","total":"1.5","openPriceAvg":"102",
         "markPrice":"104"}]})");
    EXPECT_EQ(held(), (QStringList{"BTCUSDT LONG 1.5", "ETHUSDT SHORT 2"}));
    feed(R"({"action":"update","arg":{"instType":"UTA","topic":"position"},"data":[
        {"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"long","total":"0"}]})");
    EXPECT_EQ(held(), QStringList{"ETHUSDT SHORT 2"});

    // Spot items and frames that do not parse change nothing.
    feed(R"({"action":"update","arg":{"instType":"UTA","topic":"position"},"data":[
        {"category":"SPOT","symbol":"ETHUSDT","holdSide":"short","total":"0"}]})");
    BitgetService::applyUserEvent(orders, kAccount, bj::value("not a frame"), true);
    EXPECT_EQ(held(), QStringList{"ETHUSDT SHORT 2"});
}

TEST_F(BitgetPositionFrames, ASnapshotOfOneProductTypeKeepsTheOthers)
{
    feed(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"position"},"data":[
        {"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"long","total":"1","markPrice":"100"},
        {"category":"USDC-FUTURES","symbol":"BTCPERP","holdSide":"long","total":"3","markPrice":"100"}]})");
    ASSERT_EQ(held().size(), 2);
    feed(R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","topic":"position"},"data":[
        {"symbol":"ETHUSDT","holdSide":"long","total":"4","markPrice":"10"}]})");
    EXPECT_EQ(held(), (QStringList{"BTCPERP LONG 3", "ETHUSDT LONG 4"}));
    // An update without items does nothing.
    feed(R"({"action":"update","arg":{"instType":"UTA","topic":"position"},"data":[]})");
    EXPECT_EQ(held(), (QStringList{"BTCPERP LONG 3", "ETHUSDT LONG 4"}));
    // A snapshot without a data list holds no positions of its product type.
    feed(R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","topic":"position"}})");
    EXPECT_EQ(held(), QStringList{"BTCPERP LONG 3"});
}

TEST_F(BitgetPositionFrames, OrderFramesThatRepeatComeLateOrAreMalformedChangeNothing)
{
    auto order = [](const char* status, const char* id, const char* filled, qint64 updated, const char* price = "100") {
        return QStringLiteral(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"order"},"data":[{"category":"USDT-FUTURES",)"
                              R"("symbol":"BTCUSDT","orderId":"%1","clientOid":"c-1","side":"buy","orderType":"limit",)"
                              R"("price":"%2","qty":"1","cumExecQty":"%3","orderStatus":"%4","holdSide":"long",)"
                              R"("createdTime":"1700000000000","updatedTime":"%5"}]})")
            .arg(QString::fromLatin1(id), QString::fromLatin1(price), QString::fromLatin1(filled),
                 QString::fromLatin1(status))
            .arg(updated)
            .toUtf8();
    };
    auto open = [this] {
        QStringList out;
        for (const OrderRow& r : orders.futuresOpenOrders().accountRows(kAccount))
            out << text(r, "orderId") + u' ' + text(r, "status") + u' ' + cell(r, "executedQty");
        return out;
    };
    auto feedOrder = [this](const QByteArray& f) {
        BitgetService::applyUserEvent(orders, kAccount, parse(f).value(), true);
    };
    feedOrder(order("partially_filled", "5001", "0.4", 1700000002000));
    feedOrder(order("partially_filled", "5001", "0.4", 1700000002000));
    ASSERT_EQ(open(), QStringList{"5001 PARTIALLY_FILLED 0.4"});
    for (const QByteArray& wrong :
         {order("live", "5001", "0.2", 1700000001000), order("weird", "5001", "0.4", 1700000003000),
          order("cancelled", "5001x", "0.4", 1700000003000), order("live", "5001", "0.5", 1700000003000, "NaN")})
        feedOrder(wrong);
    EXPECT_EQ(open(), QStringList{"5001 PARTIALLY_FILLED 0.4"});
    EXPECT_EQ(orders.wsOrderEvents().refusedCount(), 3);
    feedOrder(order("filled", "5001", "1", 1700000004000));
    feedOrder(order("live", "5001", "0", 1700000009000));
    EXPECT_TRUE(open().isEmpty());
    EXPECT_EQ(orders.futuresOrderHistory().accountRows(kAccount).size(), 1u);
}

// A fill of an opening order shows its position before the exchange's position frame; later events of
// the order never add to it, a closing fill writes none, and the exchange's frame takes over.
TEST_F(BitgetPositionFrames, AnOpeningFillShowsItsPositionUntilTheExchangesFrame)
{
    auto order = [](const char* id, const char* status, const char* filled, const char* extra = "") {
        return QStringLiteral(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"order"},"data":[{"category":"USDT-FUTURES",)"
                              R"("symbol":"BTCUSDT","orderId":"%1","side":"buy","orderType":"market","qty":"3",)"
                              R"("cumExecQty":"%2","avgPrice":"101","orderStatus":"%3","leverage":"10","marginMode":"crossed",)"
                              R"("createdTime":"1700000000000","updatedTime":"%4"%5}]})")
            .arg(QString::fromLatin1(id), QString::fromLatin1(filled), QString::fromLatin1(status))
            .arg(1700000000000LL + QString::fromLatin1(filled).toDouble() * 1000 + 1)
            .arg(QString::fromLatin1(extra))
            .toUtf8();
    };
    feed(order("6001", "partially_filled", "1").constData());
    EXPECT_EQ(held(), QStringList{"BTCUSDT LONG 1"});
    feed(order("6001", "filled", "3").constData());
    EXPECT_EQ(held(), QStringList{"BTCUSDT LONG 3"}) << "the whole executed quantity, not a sum";
    const bj::object estimate = rowOf(QStringLiteral("BTCUSDT"));
    EXPECT_EQ(cell(estimate, "openAvgPrice"), "101");
    EXPECT_EQ(cell(estimate, "leverage"), "10");
    EXPECT_EQ(cell(estimate, "marginType"), "CROSSED");
    // A closing fill writes no position of its own: it comes off the only position of its symbol. A
    // resting order writes none.
    feed(order("6002", "filled", "1", R"(,"holdSide":"short","reduceOnly":"yes","tradeSide":"close")").constData());
    feed(order("6003", "live", "0", R"(,"holdSide":"short")").constData());
    EXPECT_EQ(held(), QStringList{"BTCUSDT LONG 2"});
    EXPECT_EQ(cell(estimate, "time"), "1700000000000") << "the order's own time";
    EXPECT_EQ(cell(rowOf(QStringLiteral("BTCUSDT")), "__optimisticPosition"), "true");
    // The exchange's frame replaces the estimate; a later fill of another order keeps the larger
    // quantity and takes that fill's average price.
    feed(R"({"action":"update","arg":{"instType":"UTA","topic":"position"},"data":[
        {"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"long","total":"3","openPriceAvg":"100.5","markPrice":"101"}]})");
    EXPECT_FALSE(rowOf(QStringLiteral("BTCUSDT")).contains("__optimisticPosition"));
    feed(order("6004", "filled", "2").constData());
    EXPECT_EQ(held(), QStringList{"BTCUSDT LONG 3"});
    EXPECT_EQ(cell(rowOf(QStringLiteral("BTCUSDT")), "openAvgPrice"), "101");
    // A fill that names no leverage keeps the position's.
    QByteArray bare = order("6006", "filled", "3");
    bare.replace(R"("leverage":"10",)", "");
    feed(bare.constData());
    EXPECT_EQ(cell(rowOf(QStringLiteral("BTCUSDT")), "leverage"), "10");
    // A fill reported on the strategy channel shows its position too.
    QByteArray strategy = order("6005", "filled", "3");
    strategy.replace(R"("topic":"order")", R"("topic":"strategy-order")");
    strategy.replace(R"("symbol":"BTCUSDT")", R"("symbol":"ETHUSDT")");
    feed(strategy.constData());
    EXPECT_EQ(held(), (QStringList{"BTCUSDT LONG 3", "ETHUSDT LONG 3"}));
}

// A fill of a closing order takes its whole executed quantity off the position it closes at once,
// scaling the money figures, or removes the position.
TEST_F(BitgetPositionFrames, AClosingFillShrinksOrRemovesItsPosition)
{
    const char* longOne = R"({"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"long","total":"1",)"
                          R"("openPriceAvg":"100","markPrice":"100","marginSize":"10","unrealizedPL":"4"})";
    const char* shortOne = R"({"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"short","total":"1",)"
                           R"("openPriceAvg":"100","markPrice":"100"})";
    const char* eth = R"({"category":"USDT-FUTURES","symbol":"ETHUSDT","holdSide":"long","total":"2","openPriceAvg":"50"})";
    struct Case
    {
        const char* name;
        QList<const char*> positions;
        const char* order;  // the order item's own fields
        QStringList want;
    } cases[] = {
        {"part of a long", {longOne}, R"("side":"sell","holdSide":"long","reduceOnly":true,"cumExecQty":"0.3","orderStatus":"partially_filled")",
         {"BTCUSDT LONG 0.7"}},
        {"all of a long", {longOne, eth}, R"("side":"sell","holdSide":"long","reduceOnly":true,"cumExecQty":"1","orderStatus":"filled")",
         {"ETHUSDT LONG 2"}},
        {"the only position, just after its frame", {longOne}, R"("side":"sell","holdSide":"long","reduceOnly":true,"cumExecQty":"1","orderStatus":"filled")",
         {}},
        {"filled without an executed quantity", {longOne}, R"("side":"sell","holdSide":"long","tradeSide":"close","qty":"0.4","orderStatus":"filled")",
         {"BTCUSDT LONG 0.6"}},
        {"no side named: a buy closes the short", {longOne, shortOne}, R"("side":"buy","positionSide":"","reduceOnly":true,"cumExecQty":"0.5","orderStatus":"filled")",
         {"BTCUSDT LONG 1", "BTCUSDT SHORT 0.5"}},
        {"a remainder below 1e-8", {longOne, eth}, R"("side":"sell","holdSide":"long","reduceOnly":true,"cumExecQty":"0.999999995","orderStatus":"filled")",
         {"ETHUSDT LONG 2"}},
        {"another symbol's position only", {eth}, R"("side":"sell","holdSide":"long","reduceOnly":true,"cumExecQty":"1","orderStatus":"filled")",
         {"ETHUSDT LONG 2"}},
    };
    for (const Case& c : cases) {
        OrderService fresh;
        QString positions;
        for (const char* p : c.positions)
            positions += (positions.isEmpty() ? "" : ",") + QString::fromLatin1(p);
        BitgetService::applyUserEvent(fresh, kAccount,
                                      parse(QStringLiteral(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"position"},"data":[%1]})")
                                                .arg(positions).toUtf8()).value(), true);
        BitgetService::applyUserEvent(fresh, kAccount,
                                      parse(QStringLiteral(R"({"arg":{"instType":"UTA","topic":"order"},"data":[{"category":"USDT-FUTURES",)"
                                                           R"("symbol":"BTCUSDT","orderId":"7001","orderType":"market",%1}]})")
                                                .arg(QString::fromLatin1(c.order)).toUtf8()).value(), true);
        QStringList got;
        for (const OrderRow& r : fresh.futuresPositions().accountRows(kAccount))
            got << text(r, "symbol") + u' ' + text(r, "positionSide") + u' ' + cell(r, "qty");
        EXPECT_EQ(got, c.want) << c.name;
        if (QLatin1String(c.name) == QLatin1String("part of a long")) {
            const OrderRow& r = *fresh.futuresPositions().accountRows(kAccount).begin();
            EXPECT_NEAR(num(field(r, "unrealizedPnl")), 4 * 0.7, 1e-9);
            EXPECT_NEAR(num(field(r, "notional")), 100 * 0.7, 1e-9);
        }
    }
}

// Numbers come as numbers or as texts with separators, percent signs or units; times as milliseconds,
// numeric texts or date texts; flags as booleans, numbers or words.
TEST(BitgetValueReaders, NumbersTimesAndFlagsAreReadLeniently)
{
    struct Case
    {
        const char* value;
        double number;
        qint64 time;
    };
    const qint64 may1 = QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC).toMSecsSinceEpoch();
    const qint64 localMay1 = QDateTime(QDate(2024, 5, 1), QTime(0, 0)).toMSecsSinceEpoch();
    const Case cases[] = {
        {R"("1,000")", 1000, 0},
        {R"("-3.5%")", -3.5, 0},
        {R"("~12.5 USDT")", 12.5, 0},
        {R"("abc")", 0, 0},
        {R"("")", 0, 0},
        {"true", 0, 0},
        {"null", 0, 0},
        {R"("NaN")", 0, 0},
        {"12.9", 12.9, 12},
        {R"("-5")", -5, -5},
        {R"("-5.5")", -5.5, 0},
        {R"("1700000000000")", 1700000000000, 1700000000000},
        {R"("2024-05-01T08:30:00Z")", 2024, may1},
        {R"("20240501")", 20240501, localMay1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const bj::value v = parse(QByteArray(c.value)).value();
        EXPECT_DOUBLE_EQ(num(&v), c.number);
        EXPECT_EQ(integer(&v), c.time);
    }
    EXPECT_EQ(num(nullptr), 0);
    EXPECT_EQ(integer(nullptr), 0);

    // Flags: a number other than 0, or the words true, 1 and yes (not trimmed).
    struct Flag
    {
        const char* value;
        const char* reduceOnly;
    };
    const Flag flags[] = {{"2", "true"}, {"0", "false"}, {R"("TRUE")", "true"}, {R"(" true")", "false"},
                          {R"("yes")", "true"}, {R"("no")", "false"}};
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.value);
        const QByteArray record = QByteArray(R"({"symbol":"BTCUSDT","orderId":"1","side":"sell","reduceOnly":)")
            + f.value + "}";
        EXPECT_EQ(cell(mapFuturesOrder(rec(record.constData()), false, QStringLiteral("USDT-FUTURES")), "reduceOnly"),
                  QString::fromLatin1(f.reduceOnly));
    }
}

TEST(BitgetOrderRows, FuturesOrderFieldsAreReadFromTheirSourcesInOrder)
{
    Translation::ensureRegistered();
    struct Case
    {
        FieldCase fields;
        bool plan;
    };
    const Case cases[] = {
        // A partly filled limit order: sizes, quote values and the average price.
        {{R"({"symbol":"BTCUSDT","orderId":"1","clientOid":"c1","side":"buy","orderType":"limit","price":"100",
             "size":"3","filledQty":"2","priceAvg":"99","tradeSide":"open","orderStatus":"partially_filled",
             "cTime":"1700000000000","marginMode":"crossed","marginSize":"30","leverage":"10"})",
          {{"side", "BUY"}, {"positionSide", "LONG"}, {"reduceOnly", "false"}, {"price", "100"}, {"avgPrice", "99"},
           {"qty", "3"}, {"baseQty", "3"}, {"quoteQty", "300"}, {"executedQty", "2"}, {"quoteExecutedQty", "198"},
           {"status", "PARTIALLY_FILLED"}, {"statusLabel", "Partially filled"}, {"typeLabel", "Limit order"},
           {"openTime", "1700000000000"}, {"time", "1700000000000"}, {"marginType", "CROSSED"}, {"margin", "30"},
           {"productType", "USDT-FUTURES"}}},
         false},
        // The price falls back to the average; a closing sell belongs to the long.
        {{R"({"symbol":"BTCUSDT","orderId":"2","side":"sell","orderType":"market","price":"0","priceAvg":"101",
             "size":"1","tradeSide":"close","orderStatus":"filled","uTime":"1700000000005"})",
          {{"price", "101"}, {"avgPrice", "101"}, {"reduceOnly", "true"}, {"positionSide", "LONG"},
           {"statusLabel", "Filled"}, {"openTime", "1700000000005"}}},
         false},
        {{R"({"symbol":"BTCUSDT","orderId":"3","side":"buy","orderType":"limit","size":"1","orderStatus":"expired"})",
          {{"avgPrice", "--"}, {"price", "0"}, {"statusLabel", "Expired"}}},
         false},
        // A position stop loss: its trigger is the stop loss, it only reduces.
        {{R"({"symbol":"BTCUSDT","orderId":"4","side":"sell","orderType":"market","planType":"pos_loss",
             "triggerPrice":"95","holdSide":"long","size":"1","planStatus":"live","strategyType":"tpsl"})",
          {{"stopLossPrice", "95"}, {"takeProfitPrice", "0"}, {"reduceOnly", "true"}, {"typeLabel", "Stop loss market"},
           {"positionSide", "LONG"}, {"holdSide", "LONG"}, {"stopPrice", "95"}, {"status", "LIVE"}}},
         true},
        // A TP/SL order without its plan type: the order source names the leg.
        {{R"({"symbol":"BTCUSDT","orderId":"5","side":"sell","orderType":"market","triggerPrice":"90",
             "orderSource":"stop_loss","size":"1","planStatus":"live","strategyType":"tpsl"})",
          {{"rawPlanType", "profit_loss"}, {"planType", "profit_loss"}, {"typeLabel", "Take profit / stop loss"},
           {"reduceOnly", "true"}, {"stopLossPrice", "90"}, {"strategyType", "tpsl"}}},
         true},
        // A trigger order opens unless it says it closes; the present "reduceOnly" ends the search.
        {{R"({"symbol":"BTCUSDT","orderId":"6","side":"buy","orderType":"limit","triggerPrice":"110","size":"1",
             "reduceOnly":"no","reduce":"yes","planStatus":"live","strategyType":"trigger"})",
          {{"planType", "normal_plan"}, {"reduceOnly", "false"}, {"isPlan", "true"}}},
         true},
        // The order nested under "orderInfo"; the margin only from the row itself.
        {{R"({"orderInfo":{"symbol":"ETHUSDT","orderId":"7","price":"10","size":"2","side":"buy","marginSize":"9"}})",
          {{"symbol", "ETHUSDT"}, {"orderId", "7"}, {"price", "10"}, {"qty", "2"}, {"margin", "0"}}},
         false},
    };
    for (const Case& c : cases)
        expectFields(mapFuturesOrder(rec(c.fields.record), c.plan, QStringLiteral("usdt-futures")), c.fields);
}

TEST(BitgetOrderRows, SpotOrdersAndFillsAreReadFromTheirSourcesInOrder)
{
    Translation::ensureRegistered();
    const FieldCase orders[] = {
        // A 100 USDT market buy: the base quantity is the amount over the price.
        {R"({"symbol":"BTCUSDT","orderId":"11","side":"buy","orderType":"market","size":"100","priceAvg":"50",
             "status":"filled","cTime":"1700000000000"})",
         {{"qty", "2"}, {"quoteQty", "100"}, {"price", "50"}, {"typeLabel", "Market"}, {"statusLabel", "Filled"},
          {"time", "1700000000000"}}},
        // No time given: none shown, not the hour of the read.
        {R"({"symbol":"BTCUSDT","orderId":"12","side":"buy","orderType":"market","size":"100","status":"live"})",
         {{"qty", "100"}, {"status", "LIVE"}, {"statusLabel", "New"}, {"time", "0"}}},
        {R"({"symbol":"BTCUSDT","orderId":"13","side":"sell","orderType":"limit","sizeUnit":"quote_coin",
             "size":"60","price":"30","status":"partially-filled","cumExecQty":"1","priceAvg":"30"})",
         {{"qty", "1"}, {"status", "PARTIALLY_FILLED"}, {"statusLabel", "Partially filled"},
          {"quoteExecutedQty", "30"}}},
        // A plain order with a trigger price keeps no trigger; a strategy order is a plan.
        {R"({"symbol":"BTCUSDT","orderId":"14","side":"sell","orderType":"limit","size":"1","price":"10",
             "triggerPrice":"9","status":"live","presetStopSurplusPrice":"12","presetStopLossPrice":"8"})",
         {{"triggerPrice", "0"}, {"typeLabel", "Limit"}, {"takeProfitPrice", "12"}, {"stopLossPrice", "8"},
          {"quoteQty", "10"}}},
        {R"({"symbol":"BTCUSDT","orderId":"15","side":"sell","orderType":"market","size":"1","triggerPrice":"9",
             "status":"live","strategyType":"trigger"})",
         {{"planType", "normal_plan"}, {"rawPlanType", "normal_plan"}, {"isPlan", "true"}, {"isAlgo", "true"},
          {"triggerPrice", "9"}, {"typeLabel", "Conditional market order"}}},
    };
    for (const FieldCase& c : orders)
        expectFields(mapSpotOrder(rec(c.record), false), c);
    const FieldCase fills[] = {
        {R"({"symbol":"BTCUSDT","orderId":"11","execId":"t1","side":"buy","orderType":"market","execPrice":"50",
             "execQty":"2","feeDetail":[{"feeCoin":"usdt ","fee":"-0.0125"}],"createdTime":"1700000000000"})",
         {{"price", "50"}, {"qty", "2"}, {"quoteQty", "100"}, {"fee", "-0.0125"}, {"feeAsset", "USDT"},
          {"tradeId", "t1"}, {"typeLabel", "Market"}}},
        {R"({"symbol":"BTCUSDT","orderId":"12","tradeId":"t2","side":"sell","price":"10","size":"1",
             "execValue":"10.5","fee":"0.01","feeCoin":"BGB"})",
         {{"quoteQty", "10.5"}, {"fee", "0.01"}, {"feeAsset", "BGB"}}},
        // A fill of a trigger order is labelled conditional.
        {R"({"symbol":"BTCUSDT","orderId":"13","tradeId":"t3","side":"sell","orderType":"limit","price":"10",
             "size":"1","triggerPrice":"9.5","fee":".5"})",
         {{"typeLabel", "Conditional limit order"}, {"fee", "0.5"}}},
    };
    for (const FieldCase& c : fills)
        expectFields(mapSpotTrade(rec(c.record)), c);
}

TEST_F(BitgetPositionFrames, SpotFillsFromTheSocketAreTradeRows)
{
    BitgetService::applyUserEvent(orders, kAccount, parse(QByteArray(R"({"arg":{"instType":"UTA","topic":"fill"},"data":[
        {"category":"SPOT","symbol":"BTCUSDT","orderId":"21","execId":"f1","side":"buy","orderType":"market",
         "execPrice":"3","execQty":"2","feeDetail":[{"feeCoin":"BTC","fee":"-0.001"}],"createdTime":"1700000000000"},
        {"category":"USDT-FUTURES","symbol":"BTCUSDT","orderId":"22","execId":"f2","execPrice":"3","execQty":"1"}]})")).value(), false);
    const auto trades = orders.spotTradeHistory().accountRows(kAccount);
    ASSERT_EQ(std::distance(trades.begin(), trades.end()), 1);
    const bj::object trade = *trades.begin();
    EXPECT_EQ(cell(trade, "quoteQty"), "6");
    EXPECT_EQ(cell(trade, "fee"), "-0.001");
    EXPECT_EQ(cell(trade, "feeAsset"), "BTC");
    EXPECT_EQ(cell(trade, "platform"), "Bitget");
    // A fill without a fee: fee 0; the fee coin as it came.
    BitgetService::applyUserEvent(orders, kAccount, parse(QByteArray(R"({"arg":{"instType":"UTA","topic":"fill"},"data":[
        {"category":"SPOT","symbol":"BTCUSDT","orderId":"23","execId":"f3","side":"sell","execPrice":"3","execQty":"1"},
        {"category":"SPOT","symbol":"BTCUSDT","orderId":"24","execId":"f4","side":"sell","execPrice":"3","execQty":"1","feeCoin":"usdt "}]})")).value(), false);
    for (const OrderRow& r : orders.spotTradeHistory().accountRows(kAccount)) {
        if (text(r, "tradeId") == QLatin1String("f3")) {
            EXPECT_EQ(cell(r, "fee"), "0");
            EXPECT_EQ(cell(r, "feeAsset"), "");
        }
        if (text(r, "tradeId") == QLatin1String("f4"))
            EXPECT_EQ(r.at("feeAsset").as_string(), "usdt ");
    }
}

// Spot order events of the socket: the statuses that keep an order open, the socket row's own keys, and a
// finished order whose price the user just moved keeping its local row until the exchange's own replaces it.
TEST_F(BitgetPositionFrames, SpotOrderEventsKeepOpenOrdersAndAJustMovedRow)
{
    auto spot = [this](const QString& item, const char* topic = "order") {
        BitgetService::applyUserEvent(orders, kAccount,
                                      parse(QStringLiteral(R"({"arg":{"instType":"UTA","topic":"%1"},"data":[{"category":"SPOT",)"
                                                           R"("symbol":"BTCUSDT","side":"sell","orderType":"limit","qty":"2","price":"10",%2}]})")
                                                .arg(QString::fromLatin1(topic), item).toUtf8()).value(), false);
    };
    auto openIds = [this] {
        QStringList out;
        for (const OrderRow& r : orders.spotOpenOrders().accountRows(kAccount))
            out << text(r, "orderId") + u' ' + text(r, "status");
        return out;
    };
    struct Case
    {
        const char* status;
        bool open;
    } cases[] = {{"partial-fill", true}, {"triggered", true}, {"wait_trigger", true}, {"filled", false},
                 {"cancelled", false}, {"expired", false}};
    int id = 100;
    for (const Case& c : cases) {
        const QString oid = QString::number(++id);
        spot(QStringLiteral(R"("orderId":"%1","orderStatus":"%2")").arg(oid, QString::fromLatin1(c.status)));
        EXPECT_EQ(openIds().join(u',').contains(oid), c.open) << c.status;
    }
    EXPECT_TRUE(openIds().contains(QStringLiteral("101 PARTIAL_FILL")));
    const OrderRow row = [&] {
        for (const OrderRow& r : orders.spotOpenOrders().accountRows(kAccount))
            if (text(r, "orderId") == QLatin1String("101"))
                return r;
        return OrderRow();
    }();
    EXPECT_EQ(cell(row, "typeLabel"), lookUpText(QStringLiteral("limit_label")));
    EXPECT_EQ(cell(row, "quoteQty"), "20");
    EXPECT_FALSE(row.contains("isAlgo"));
    // A market buy of 20 (quote) at an average of 4: base 5, quote 20.
    BitgetService::applyUserEvent(orders, kAccount, parse(QByteArray(R"({"arg":{"instType":"UTA","topic":"order"},"data":[{"category":"SPOT",)"
                                                                     R"("symbol":"BTCUSDT","side":"buy","orderType":"market","qty":"20","avgPrice":"4","orderId":"150","orderStatus":"filled"}]})")).value(), false);
    for (const OrderRow& r : orders.spotOrderHistory().accountRows(kAccount))
        if (text(r, "orderId") == QLatin1String("150")) {
            EXPECT_EQ(cell(r, "qty"), "5");
            EXPECT_EQ(cell(r, "quoteQty"), "20");
        }
    // A strategy order: conditional, its trigger in both columns.
    spot(QStringLiteral(R"("orderId":"200","orderStatus":"live","triggerPrice":"9")"), "strategy-order");
    for (const OrderRow& r : orders.spotOpenOrders().accountRows(kAccount))
        if (text(r, "orderId") == QLatin1String("200")) {
            EXPECT_EQ(cell(r, "typeLabel"), lookUpText(QStringLiteral("conditional_limit_order_label")));
            EXPECT_EQ(cell(r, "stopPrice"), "9");
        }

    // A row the user just moved: a cancel event of that order leaves it shown and still writes the history.
    OrderRow moved = row;
    moved["price"] = 11;
    moved["__localOptimisticAmend"] = true;
    OrderRows rows{moved};
    orders.wsReplaceByAccount(orders.mutableSpotOpenOrders(), kAccount, rows);
    const auto historyBefore = std::distance(orders.spotOrderHistory().accountRows(kAccount).begin(),
                                             orders.spotOrderHistory().accountRows(kAccount).end());
    spot(QStringLiteral(R"("orderId":"101","orderStatus":"cancelled")"));
    EXPECT_EQ(openIds(), QStringList{QStringLiteral("101 PARTIAL_FILL")});
    EXPECT_GT(std::distance(orders.spotOrderHistory().accountRows(kAccount).begin(),
                            orders.spotOrderHistory().accountRows(kAccount).end()),
              historyBefore);
    // Without the mark the row goes.
    eraseKey(moved, "__localOptimisticAmend");
    orders.wsReplaceByAccount(orders.mutableSpotOpenOrders(), kAccount, OrderRows{moved});
    spot(QStringLiteral(R"("orderId":"101","orderStatus":"cancelled")"));
    EXPECT_TRUE(openIds().isEmpty());
}

// Fill frames of a spot session as the trade table shows them: a partial fill is the part filled, a
// repeated fill is one row, a field the exchange sent malformed shows "--", never 0, and a frame whose items
// are not maps writes nothing. An order item that carries its last fill is a trade too.
TEST_F(BitgetPositionFrames, SpotFillFramesBecomeTheTradesTheTableShows)
{
    auto spot = [this](const char* frame) {
        BitgetService::applyUserEvent(orders, kAccount, parse(QByteArray(frame)).value(), false);
    };
    auto trades = [this] {
        std::map<QString, bj::object> out;
        for (const OrderRow& r : orders.spotTradeHistory().accountRows(kAccount))
            out[text(r, "tradeId")] = r;
        return out;
    };
    // 0.0004 of a limit buy of 0.001.
    const char* partOne = R"({"action":"snapshot","arg":{"instType":"UTA","topic":"fill"},"data":[
        {"category":"SPOT","symbol":"BTCUSDT","orderId":"31","clientOid":"c31","execId":"e1","side":"buy",
         "orderType":"limit","execPrice":"42000","execQty":"0.0004","execValue":"16.8","tradeScope":"maker",
         "feeDetail":[{"feeCoin":"BTC","fee":"-0.0000004"}],"createdTime":"1700000000000","updatedTime":"1700000000000"}]})";
    spot(partOne);
    spot(partOne);
    spot(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"fill"},"data":[
        {"category":"SPOT","symbol":"BTCUSDT","orderId":"33","execId":"e2","side":"buy","orderType":"limit",
         "execPrice":"42000","execQty":"0.0006","feeDetail":[{"feeCoin":"BTC","fee":"-0.0000006"}],
         "createdTime":"1700000001000"},
        {"category":"SPOT","symbol":"BTCUSDT","orderId":"32","execId":"e3","side":"sell","orderType":"market",
         "execPrice":"abc","execQty":"","execValue":"NaN","fee":"bad","createdTime":"1700000002000"}]})");
    // Items that are not maps, and data that is not a list.
    spot(R"({"arg":{"instType":"UTA","topic":"fill"},"data":["e9",7,null]})");
    spot(R"({"arg":{"instType":"UTA","topic":"fill"},"data":"e9"})");

    struct Shown
    {
        const char* tradeId;
        const char* price;
        const char* qty;
        const char* quote;
        const char* fee;
    };
    const Shown want[] = {
        {"e1", "42000.00000000", "0.00040000", "16.80000000", "0.00000040 BTC"},
        // No value field: quantity times price.
        {"e2", "42000.00000000", "0.00060000", "25.20000000", "0.00000060 BTC"},
        // A fee that does not read as a number is 0.
        {"e3", "--", "--", "--", "0.00000000"},
    };
    const auto held = trades();
    ASSERT_EQ(held.size(), std::size(want));
    for (const Shown& w : want) {
        SCOPED_TRACE(w.tradeId);
        const bj::object& row = held.at(QString::fromLatin1(w.tradeId));
        const double price = num(field(row, "price"));
        EXPECT_EQ(price > 0 ? home_tables::formatDecimal8(price) : QStringLiteral("--"), QString::fromLatin1(w.price));
        EXPECT_EQ(home_tables::buildSpotTradeQtyText(row), QString::fromLatin1(w.qty));
        EXPECT_EQ(home_tables::buildSpotTradeQuoteText(row), QString::fromLatin1(w.quote));
        EXPECT_EQ(home_tables::buildSpotTradeFeeText(row), QString::fromLatin1(w.fee));
        EXPECT_EQ(cell(row, "platform"), "Bitget");
    }

    // The classic topic names, and an order item with its last fill: an order row and a trade row; without
    // a fill only the order row.
    spot(R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"orders"},"data":[
        {"symbol":"ETHUSDT","orderId":"41","tradeId":"e4","side":"sell","orderType":"limit","price":"2300",
         "newSize":"1","fillPrice":"2300","fillQuantity":"0.5","accBaseVolume":"0.5","status":"partially_filled",
         "fillFee":"-1.15","fillFeeCoin":"USDT","uTime":"1700000003000"},
        {"symbol":"ETHUSDT","orderId":"42","side":"sell","orderType":"limit","price":"2400","newSize":"1",
         "fillQuantity":"0","status":"live","uTime":"1700000003000"}]})");
    spot(R"({"arg":{"instType":"SPOT","channel":"fills"},"data":[
        {"symbol":"ETHUSDT","orderId":"43","tradeId":"e5","side":"buy","orderType":"market","priceAvg":"2290",
         "size":"9","fillQuantity":"0.2","createdTime":"1700000004000"}]})");
    const auto after = trades();
    EXPECT_EQ(after.size(), 5u);
    ASSERT_TRUE(after.count("e4"));
    EXPECT_EQ(home_tables::buildSpotTradeQtyText(after.at("e4")), "0.50000000");
    EXPECT_EQ(home_tables::buildSpotTradeFeeText(after.at("e4")), "1.15000000 USDT");
    ASSERT_TRUE(after.count("e5"));
    // The order's size is not the fill's.
    EXPECT_EQ(home_tables::buildSpotTradeQtyText(after.at("e5")), "0.20000000");
    EXPECT_EQ(cell(after.at("e5"), "price"), "2290");
    EXPECT_EQ(std::distance(orders.spotOpenOrders().accountRows(kAccount).begin(),
                            orders.spotOpenOrders().accountRows(kAccount).end()), 2);
}

// Rows of a list reply: futures lists take the first present of their list fields (a present field that
// is no list gives none), spot lists the first field that holds a list.
TEST(BitgetListReplies, RowsComeFromTheFirstListField)
{
    struct Case
    {
        const char* reply;
        std::optional<QStringList> futures;
        std::optional<QStringList> spot;
    };
    const Case cases[] = {
        {R"({"data":[{"orderId":"1"},2,{"orderId":"3"}]})", QStringList{"1", "3"}, QStringList{"1", "3"}},
        {R"({"data":{"entrustedList":null,"list":[{"orderId":"1"}]}})", QStringList{"1"}, QStringList{"1"}},
        {R"({"data":{"entrustedList":{"orderId":"1"},"list":[{"orderId":"2"}]}})", QStringList{}, QStringList{"2"}},
        {R"({"data":{"list":[{"orderId":"1"}],"entrustedList":[{"orderId":"2"}]}})", QStringList{"2"}, QStringList{"1"}},
        {R"({"data":{"list":null,"rows":[{"orderId":"4"}]}})", QStringList{}, QStringList{"4"}},
        {R"({"data":{"fillList":[{"orderId":"5"}]}})", QStringList{}, QStringList{"5"}},
        {R"({"data":null})", QStringList{}, QStringList{}},
        {R"({"data":"busy"})", std::nullopt, std::nullopt},
    };
    auto ids = [](const std::optional<bj::array>& list) -> std::optional<QStringList> {
        if (!list)
            return std::nullopt;
        QStringList out;
        for (const bj::value& e : *list)
            out << text(e.get_object(), "orderId");
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(ids(extractList(rec(c.reply))), c.futures);
        EXPECT_EQ(ids(extractSpotList(rec(c.reply))), c.spot);
    }
}

// The main leg of an order group placed with attached TP/SL is written to the log with what the exchange sent
// for its legs and what the row took; no other row is.
TEST(BitgetOrderRows, TheMainLegOfAnAttachedTpSlGroupIsLogged)
{
    const bj::object raw = rec(R"({"symbol":"BTCUSDT","clientOid":" qv_otsl_7_main ","planType":"pos_profit",
        "triggerPrice":"110","takeProfit":"110","stopLossTriggerPrice":"90","strategyType":"tpsl"})");
    const bj::object row = mapFuturesOrder(raw, true, QStringLiteral("USDT-FUTURES"));
    const auto line = attachedStrategyPayloadLine(row, raw, QStringLiteral("rest-current"));
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->startsWith(QStringLiteral(
        "[Bitget][strategy-tpsl][rest-current] clientOid=qv_otsl_7_main rawTp=110 rawSl=90 mappedTp=110 mappedSl=0 raw={")))
        << line->toStdString();
    for (const char* id : {"qv_otsl_7_tp", "x_main", ""}) {
        bj::object other = raw;
        other["clientOid"] = id;
        EXPECT_FALSE(attachedStrategyPayloadLine(row, other, QStringLiteral("rest-current"))) << id;
    }
}
