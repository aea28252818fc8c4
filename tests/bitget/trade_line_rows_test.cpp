/*
 * Feeds open-order rows, written as JSON, to the three row predicates of BitgetTradeLines and
 * checks their answers side by side. The answers are independent: a row may be protective without
 * covering the whole position, or match none of them.
 */
#include <gtest/gtest.h>

#include "common/services/bitget/bitget_trade_lines.h"
#include "global/json.h"

using namespace morvi;

// Which Bitget futures open-order rows are TP/SL orders of a position, which are plan orders, and which
// TP/SL orders cover the whole position.
TEST(BitgetTradeLineRows, ProtectiveAndPlanOrdersAreToldApart)
{
    using Lines = BitgetTradeLines;
    struct Case
    {
        const char* name;
        const char* row;
        bool protective;
        // A row without a platform is treated as Bitget's here, while one that names another
        // exchange is turned down.
        bool triggerMain;
        // True for the ptp row, which has no quantity, and for the strategy row with quantity 0.
        bool full;
    };
    // For reduce-only orders the number of legs decides: a single take-profit price makes the row
    // protective, both prices together do not.
    const Case cases[] = {
        {"a plan order", R"({"platform":"Bitget","planType":"normal_plan","triggerPrice":40000,"type":"MARKET"})", false, true, false},
        {"a position's TP order", R"({"platform":"Bitget","planType":"ptp","triggerPrice":40000,"type":"MARKET"})", true, false, true},
        {"another exchange", R"({"platform":"OKX","planType":"normal_plan","triggerPrice":40000})", false, false, false},
        {"no platform", R"({"planType":"normal_plan"})", false, true, false},
        {"reduce-only with one leg", R"({"platform":"Bitget","productType":"USDT-FUTURES","reduceOnly":true,"type":"LIMIT","price":41000,"takeProfitPrice":45000})",
         true, false, false},
        {"reduce-only with both legs", R"({"platform":"Bitget","productType":"USDT-FUTURES","reduceOnly":true,"type":"LIMIT","price":41000,"takeProfitPrice":45000,"stopLossPrice":39000})",
         false, false, false},
        {"a client id of a TP leg", R"({"platform":"Bitget","type":"LIMIT","price":41000,"clientOrderId":"qv_a_tp","planType":"track"})", true, false, false},
        {"a client id naming the SL leg", R"({"platform":"Bitget","type":"LIMIT","price":41000,"clientOrderId":"qv_sl_7"})", true, false, false},
        {"a TP/SL strategy order of no size", R"({"platform":"Bitget","strategyType":"tpsl","planType":"profit_loss","qty":0})", true, false, true},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure, since the three checks read alike.
        SCOPED_TRACE(c.name);
        const OrderRow row = parseJson(c.row)->as_object();
        EXPECT_EQ(Lines::isBitgetProtectiveTpSlRow(row), c.protective);
        EXPECT_EQ(Lines::isBitgetTriggerMainOrderRow(row), c.triggerMain);
        EXPECT_EQ(Lines::isBitgetFullPositionTpSlOrder(row), c.full);
    }
}
