// Bitget's position rows and position frames, read field by field as the exchange sends them.
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/bitget/bitget_account_rows.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/order_service.h"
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
        for (const OrderRow& r : orders.futuresPositions.accountRows(kAccount))
            out << text(r, "symbol") + u' ' + text(r, "positionSide") + u' ' + cell(r, "qty");
        return out;
    }
    bj::object rowOf(const QString& symbol) const
    {
        for (const OrderRow& r : orders.futuresPositions.accountRows(kAccount))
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
        for (const OrderRow& r : orders.futuresOpenOrders.accountRows(kAccount))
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
    EXPECT_EQ(orders.futuresOrderHistory.accountRows(kAccount).size(), 1u);
}
