/*
 * Checks how take-profit and stop-loss prices found in open-order rows end up on futures position
 * rows. Rows are built from JSON text, changed in place by applyFuturesTpSlFromOpenOrders and read
 * back through the two resolve functions. The first test is a table of which orders count and
 * which price wins; the later ones cover the order ids carried along, the capture by key, the log
 * summary and the protect window. The tests share no rows, so their order does not matter.
 */
#include "order_rows_fixtures.h"

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

struct TpSlCase
{
    const char* name;
    Rows positions;
    Rows orders;
    // A 0 means that no order supplied that price; for tp it also switches off the check of the
    // other field names.
    double tp, sl;  // of the first position
};

TEST(OrderTpSlRules, ApplyFromOpenOrders)
{
    const std::string longPos = R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","openAvgPrice":65000})";
    const std::string shortPos = R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"SHORT","openAvgPrice":65000})";
    // Where several orders compete, the price furthest from the position wins: take-profits 70000
    // and 72000 give a long 72000, stop-losses 61000 and 60000 give it 60000, and a short with
    // 60000 and 58000 gets 58000. The last entry shows the entry price deciding the kind: a
    // stop-loss of 70000 above a long's 65000 is stored as the take-profit, and the stop-loss
    // stays 0.
    const std::vector<TpSlCase> cases = {
        {"tp and sl from two orders", RS({longPos}),
         RS({R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","reduceOnly":true,"takeProfitPrice":70000,"algoId":"a1","clientAlgoId":"c1"})",
             R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","closePosition":true,"stopLossPrice":60000,"orderId":"o2"})"}),
         70000, 60000},
        {"long takes highest tp, lowest sl", RS({longPos}),
         RS({R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","reduceOnly":true,"takeProfitPrice":70000})",
             R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","reduceOnly":true,"takeProfitPrice":72000})",
             R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","reduceOnly":true,"stopLossPrice":61000})",
             R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","reduceOnly":true,"stopLossPrice":60000})"}),
         72000, 60000},
        {"short takes lowest tp", RS({shortPos}),
         RS({R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"SHORT","reduceOnly":true,"takeProfitPrice":60000})",
             R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"SHORT","reduceOnly":true,"takeProfitPrice":58000})"}),
         58000, 0},
        {"one-way sell protects the long", RS({R"({"platform":"Binance","symbol":"BTCUSDT","side":"BUY"})"}),
         RS({R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"BOTH","side":"SELL","reduceOnly":true,"takeProfitPrice":70000})"}),
         70000, 0},
        {"text true does not count", RS({longPos}),
         RS({R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","reduceOnly":"true","takeProfitPrice":70000})"}),
         0, 0},
        {"entry order with attached tp ignored", RS({longPos}),
         RS({R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","isAlgo":true,"takeProfitPrice":70000})"}),
         0, 0},
        {"bitget plan on the only held side", RS({R"({"platform":"Bitget","symbol":"BTCUSDT","positionSide":"SHORT","openAvgPrice":65000})"}),
         RS({R"({"platform":"Bitget","symbol":"BTCUSDT","positionSide":"BOTH","side":"SELL","isPlan":true,"planType":"pos_profit","takeProfitPrice":60000})"}),
         60000, 0},
        {"bitget normal plan sl above entry is the tp", RS({R"({"platform":"Bitget","symbol":"BTCUSDT","positionSide":"LONG","openAvgPrice":65000})"}),
         RS({R"({"platform":"Bitget","symbol":"BTCUSDT","positionSide":"LONG","isPlan":true,"planType":"normal_plan","stopLossPrice":70000})"}),
         70000, 0},
    };
    // Taken by value because the steps below change the position rows.
    for (auto c : cases) {
        // Clearing comes before applying, so the prices read afterwards stem from the orders of
        // the case.
        for (auto& p : c.positions)
            clearPositionTpSl(p);
        applyFuturesTpSlFromOpenOrders(c.positions, c.orders);
        EXPECT_EQ(resolvePositionTakeProfitPrice(c.positions[0]), c.tp) << c.name;
        EXPECT_EQ(resolvePositionStopLossPrice(c.positions[0]), c.sl) << c.name;
        // A take-profit that was found must be readable under four field names with one value, so
        // dropping one of the writes fails here even if the resolve function still works.
        if (c.tp > 0) {
            for (auto k : {"takeProfitPrice", "tp", "tpOrdPx", "tpTriggerPx"})
                EXPECT_EQ(num(c.positions[0], k), c.tp) << c.name << " " << k;
        }
    }
}

// The take-profit order has algo ids and hands them over. The stop-loss order has none, so its
// orderId "o2" and clientOrderId "k2" land in the algo id fields instead.
TEST(OrderTpSlRules, CarryingOrderIds)
{
    Rows positions = RS({R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG"})"});
    applyFuturesTpSlFromOpenOrders(
        positions,
        RS({R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","reduceOnly":true,"takeProfitPrice":70000,"algoId":"a1","clientAlgoId":"c1"})",
            R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","closePosition":true,"stopLossPrice":60000,"orderId":"o2","clientOrderId":"k2"})"}));
    EXPECT_EQ(S(text(positions[0], "tpAlgoId")), "a1");
    EXPECT_EQ(S(text(positions[0], "tpClientAlgoId")), "c1");
    EXPECT_EQ(S(text(positions[0], "slAlgoId")), "o2");
    EXPECT_EQ(S(text(positions[0], "slClientAlgoId")), "k2");
}

TEST(OrderTpSlRules, CaptureAndSummary)
{
    const Rows rows = RS({R"({"symbol":"BTCUSDT","positionSide":"LONG","takeProfitPrice":70000,"tpAlgoId":" a "})",
                          R"({"symbol":"ETHUSDT","positionSide":"LONG"})"});
    // Two rows go in and one comes out: the ETHUSDT row has neither price and is left out of the
    // capture.
    const auto captured = captureExistingPositionTpSlByKey(rows);
    ASSERT_EQ(captured.size(), 1u);
    // The id was given as " a "; the capture trims it.
    EXPECT_EQ(S(text(captured[0].second, "tpAlgoId")), "a");
    // Unlike the capture, the summary also lists the row without prices, with 0.0 for what is
    // missing.
    EXPECT_EQ(S(debugPositionTpSlSummary(rows)), "BTCUSDT/LONG:tp=70000.0/sl=0.0,ETHUSDT/LONG:tp=0.0/sl=0.0");
    Rows many;
    for (int i = 0; i < 8; ++i)
        many.push_back(R(R"({"symbol":"X","side":"BUY"})"));
    // Eight rows give six entries, so the summary is cut short for long lists.
    EXPECT_EQ(debugPositionTpSlSummary(many).count(QStringLiteral("X/")), 6);
    // The two results differ by platform and must stay distinct: -1 is not the same answer as 0.
    // The padded lower-case name is accepted as well.
    EXPECT_EQ(resolvePositionTpSlProtectWindowMs(R(R"({"platform":" okx "})")), -1);
    EXPECT_EQ(resolvePositionTpSlProtectWindowMs(R(R"({"platform":"HTX"})")), 0);
}

} // namespace
} // namespace morvi::order_test
