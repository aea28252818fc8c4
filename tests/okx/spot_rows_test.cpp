#include "okx_fixture.h"

#include "common/services/okx/okx_spot_rows.h"
#include "common/services/order/order_row_rules.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::okx;

namespace {

class OkxSpotRows : public OkxFixture
{
};

} // namespace

TEST(OkxSpotLabels, TypeLabelRules)
{
    Translation::ensureRegistered();
    const bj::value attached = parse(QByteArray(R"([{"tpTriggerPx":"1"}])")).value();
    struct Case
    {
        const char* type;
        const bj::value* attached;
        bool plan;
        double price, sl, tp;
        const char* key;
    };
    const Case cases[] = {
        {"oco", nullptr, true, 0, 0, 0, "market_take_profit_stop_loss_label"},
        {"trigger", &attached, true, 10, 0, 0, "limit_take_profit_stop_loss_label"},
        {"trigger", nullptr, true, 0, 0, 0, "conditional_market_order_label"},
        {"move_order_stop", nullptr, false, 5, 0, 0, "conditional_limit_order_label"},
        {"stop", nullptr, false, 0, 0, 0, "stop_loss_market_label"},
        {"take_profit_limit", nullptr, false, 0, 0, 0, "take_profit_limit_label"},
        {"limit", nullptr, false, 0, 0, 0, "limit_label"},
        {"market", nullptr, false, 0, 0, 0, "market_label"},
        {"post_only", nullptr, false, 3, 0, 0, "limit_label"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveSpotOrderTypeLabel(c.type, c.attached, c.plan, c.price, c.sl, c.tp), lookUpText(c.key)) << c.type;
    const std::pair<const char*, const char*> statuses[] = {
        {"PARTIALLY_FILLED", "partially_filled_label"}, {"FILLED", "fully_filled_label"}, {"CANCELED", "canceled_label"},
        {"ORDER_FAILED", "failed_status_label"},       {"REJECTED", "rejected_label"},   {"LIVE", "new_label"},
        {"EFFECTIVE", "new_label"},
    };
    for (const auto& [status, key] : statuses)
        EXPECT_EQ(resolveSpotStatusLabel(QString::fromLatin1(status)), lookUpText(key)) << status;
}

TEST_F(OkxSpotRows, FillsBecomeTradeRowsAndAFailureIsAnError)
{
    fake.account(key())->fills =
        R"([{"instId":"BTC-USDT","side":"buy","ordType":"limit","px":"43000","fillPx":"42990","fillSz":"0.01","fee":"-0.00001","feeCcy":"BTC","fillTime":"1700000000001","ordId":"9","tradeId":"t9"},)"
        R"({"instId":"ETH-USDT","side":"sell","fillPx":"2000","fillSz":"2","fillNotionalUsd":"3999","billId":"b1"},)"
        R"({"instId":"ETH-BTC","side":"buy","fillPx":"0.05","fillSz":"1","fillNotionalUsd":"2150","billId":"b2"},)"
        R"({"instId":"ETH-BTC","side":"buy","fillSz":"1","fillNotionalUsd":"2150","fee":"n/a","billId":"b3"}])";
    const QList<Json> rows = await(service().fetchSpotTradeHistory(key(), passphrase(), secret()));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(QString::fromStdString(writeJson(rows[0])),
              QStringLiteral(R"({"symbol":"BTC-USDT","side":"BUY","type":"LIMIT","typeLabel":"%1","price":42990.0,"qty":0.01,)"
                             R"("quoteQty":429.90000000000003,"fee":0.00001,"feeAsset":"BTC","time":1700000000001,"orderId":"9","tradeId":"t9"})")
                  .arg(lookUpText("limit_label")));
    // The quote amount is in the quote currency (the exchange's notional is in USD): the fill at its price,
    // the notional only without a price.
    EXPECT_EQ(JsonRead::num(rows[1], "quoteQty"), 4000);
    EXPECT_EQ(JsonRead::num(rows[2], "quoteQty"), 0.05);
    EXPECT_EQ(JsonRead::num(rows[3], "quoteQty"), 2150);
    EXPECT_EQ(JsonRead::str(rows[1], "tradeId"), "b1");
    EXPECT_FALSE(rows[1].as_object().contains("typeLabel"));
    // No fee sent, or one that is no number: none, never a fee of 0.
    EXPECT_FALSE(rows[1].as_object().contains("fee"));
    EXPECT_FALSE(rows[3].as_object().contains("fee"));
    EXPECT_EQ(fake.requestsTo("/api/v5/trade/fills-history").last().query.queryItemValue("instType"), "SPOT");
    fake.failWithStatus("/api/v5/trade/fills-history", 500);
    EXPECT_ANY_THROW(await(service().fetchSpotTradeHistory(key(), passphrase(), secret())));
}

// Spot order rows as the order lists give them: quote-sized market buys in their base quantity, amounts in
// the quote currency.
TEST(OkxSpotOrderRows, SizesAndAmountsAreReadInTheirUnits)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* record;
        const char* unit;
        double qty, baseQty, quoteQty, quoteExecutedQty;
    } cases[] = {
        // A market buy of 100 USDT that filled 0.0025 BTC at 40,000 (the notional in USD differs a little).
        {R"({"instId":"BTC-USDT","side":"buy","ordType":"market","sz":"100","tgtCcy":"","tradeQuoteCcy":"USDT","accFillSz":"0.0025","avgPx":"40000","fillNotionalUsd":"99.95","state":"filled"})",
         "quote", 100, 0.0025, 100, 100},
        // Without a target currency, a buy without a price in the quote currency is quote-sized; no fill, no price: no base.
        {R"({"instId":"BTC-USDT","side":"buy","ordType":"market","sz":"100","tradeQuoteCcy":"USDT","state":"canceled"})",
         "quote", 100, 0, 100, 0},
        {R"({"instId":"BTC-USDT","side":"buy","ordType":"market","sz":"100","tgtCcy":"quote_ccy","state":"live","px":""})",
         "quote", 100, 0, 100, 0},
        // A quote-sized buy with a price: its amount at that price, whatever it filled.
        {R"({"instId":"BTC-USDT","side":"buy","ordType":"trigger","triggerPx":"50000","sz":"100","tgtCcy":"quote_ccy","accFillSz":"0.0025","avgPx":"40000","state":"effective"})",
         "quote", 100, 0.002, 100, 100},
        // Base-sized: as the order says, a sell, a limit order.
        {R"({"instId":"BTC-USDT","side":"buy","ordType":"market","sz":"0.01","tgtCcy":"base_ccy","tradeQuoteCcy":"USDT","accFillSz":"0.01","avgPx":"40000","state":"filled"})",
         "base", 0.01, 0.01, 0, 400},
        {R"({"instId":"BTC-USDT","side":"sell","ordType":"market","sz":"0.01","accFillSz":"0.004","avgPx":"40000","state":"partially_filled"})",
         "base", 0.01, 0.01, 0, 160},
        {R"({"instId":"BTC-USDT","side":"buy","ordType":"limit","px":"50000","sz":"0.002","tradeQuoteCcy":"USDT","state":"live"})",
         "base", 0.002, 0.002, 100, 0},
        // An ETH-BTC fill: the amount in BTC, not the USD notional.
        {R"({"instId":"ETH-BTC","side":"sell","ordType":"limit","px":"0.05","sz":"2","accFillSz":"2","avgPx":"0.05","fillNotionalUsd":"4300","state":"filled"})",
         "base", 2, 2, 0.1, 0.1},
    };
    for (const Case& c : cases) {
        const Json row = mapSpotOrder(parse(QByteArray(c.record)).value().get_object(), false);
        EXPECT_EQ(JsonRead::str(row, "quantityUnit"), QString::fromLatin1(c.unit)) << c.record;
        EXPECT_DOUBLE_EQ(JsonRead::num(row, "qty"), c.qty) << c.record;
        EXPECT_DOUBLE_EQ(JsonRead::num(row, "baseQty"), c.baseQty) << c.record;
        EXPECT_DOUBLE_EQ(JsonRead::num(row, "quoteQty"), c.quoteQty) << c.record;
        EXPECT_DOUBLE_EQ(JsonRead::num(row, "quoteExecutedQty"), c.quoteExecutedQty) << c.record;
    }
}

// Rows of one account's spot orders as the exchange lists them: the order lists take two rows for one order
// only when they are one order; the group key is the order's own client id, never that of its attached TP/SL.
TEST(OkxSpotOrderRows, GroupKeysJoinOnlyRowsOfOneOrder)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* name;
        const char* record;
        bool algo;
        const char* groupKey; // nullptr: no key
    } cases[] = {
        {"plain", R"({"instId":"BTC-USDT","ordId":"101","clOrdId":"qv101","algoId":"","algoClOrdId":"","ordType":"limit","px":"40000","sz":"0.01","state":"live","attachAlgoOrds":[]})",
         false, "qv101"},
        {"withTpSl", R"({"instId":"BTC-USDT","ordId":"102","clOrdId":"qv102","algoId":"","algoClOrdId":"","ordType":"limit","px":"40000","sz":"0.01","state":"filled","attachAlgoOrds":[{"attachAlgoId":"7102","attachAlgoClOrdId":"qv102att","tpTriggerPx":"45000","tpOrdPx":"-1","slTriggerPx":"38000","slOrdPx":"-1"}]})",
         false, "qv102"},
        {"ocoOf102", R"({"instId":"BTC-USDT","algoId":"9102","algoClOrdId":"qv102att","ordType":"oco","sz":"0.01","side":"sell","tpTriggerPx":"45000","tpOrdPx":"-1","slTriggerPx":"38000","slOrdPx":"-1","state":"live"})",
         true, "qv102att"},
        // Placed elsewhere without a client id of its own: its attached TP/SL's id must not key it.
        {"noOwnId", R"({"instId":"BTC-USDT","ordId":"103","clOrdId":"","algoId":"","algoClOrdId":"","ordType":"limit","px":"40000","sz":"0.02","state":"filled","attachAlgoOrds":[{"attachAlgoId":"7103","attachAlgoClOrdId":"web103","tpTriggerPx":"46000"}]})",
         false, nullptr},
        {"conditionalOf103", R"({"instId":"BTC-USDT","algoId":"9103","algoClOrdId":"web103","ordType":"conditional","sz":"0.02","side":"sell","tpTriggerPx":"46000","tpOrdPx":"-1","state":"live"})",
         true, "web103"},
        {"conditional", R"({"instId":"BTC-USDT","algoId":"9104","algoClOrdId":"qv_tp-104","ordType":"conditional","sz":"0.01","side":"sell","slTriggerPx":"37000","slOrdPx":"-1","state":"live"})",
         true, "qvtp104"},
        // A trigger order and the ordinary order it placed when it fired are one order.
        {"trigger", R"({"instId":"BTC-USDT","algoId":"9105","algoClOrdId":"qv105main","ordType":"trigger","triggerPx":"41000","orderPx":"-1","sz":"0.01","side":"buy","state":"effective","attachAlgoOrds":[{"attachAlgoClOrdId":"qv105att","slTriggerPx":"39000"}]})",
         true, "qv105main"},
        {"placedBy9105", R"({"instId":"BTC-USDT","ordId":"205","clOrdId":"","algoId":"9105","algoClOrdId":"qv105main","ordType":"market","sz":"0.01","side":"buy","state":"filled","attachAlgoOrds":[{"attachAlgoClOrdId":"qv105att","slTriggerPx":"39000"}]})",
         false, "qv105main"},
        // A trigger order without a client id of its own is keyed by its attached TP/SL.
        {"triggerNoId", R"({"instId":"BTC-USDT","algoId":"9106","algoClOrdId":"","ordType":"trigger","triggerPx":"42000","sz":"0.01","side":"buy","state":"live","attachAlgoOrds":[{"attachAlgoClOrdId":"a_b-106","tpTriggerPx":"47000"}]})",
         true, "ab106"},
        {"longId", R"({"instId":"BTC-USDT","ordId":"107","clOrdId":"abcdefghij-0123456789-ABCDEFGHIJ-0123456789","ordType":"limit","px":"40000","sz":"0.01","state":"live"})",
         false, "ij0123456789ABCDEFGHIJ0123456789"},
    };
    std::vector<Json> rows;
    for (const Case& c : cases) {
        Json row = mapSpotOrder(parse(QByteArray(c.record)).value().get_object(), c.algo);
        row.as_object()["platform"] = "OKX";
        row.as_object()["accountKey"] = "id:1";
        const bj::object& o = row.as_object();
        if (c.groupKey) {
            EXPECT_EQ(JsonRead::str(row, "groupKey"), QString::fromLatin1(c.groupKey)) << c.name;
            EXPECT_TRUE(o.contains("clientAlgoId")) << c.name;
        } else {
            EXPECT_FALSE(o.contains("groupKey")) << c.name;
            EXPECT_FALSE(o.contains("clientAlgoId")) << c.name;
        }
        rows.push_back(std::move(row));
    }
    // The attached legs stay on their order's row.
    EXPECT_EQ(JsonRead::num(rows[1], "takeProfitPrice"), 45000);
    EXPECT_EQ(JsonRead::num(rows[1], "stopLossPrice"), 38000);
    ASSERT_TRUE(rows[1].as_object().contains("attachAlgoOrds"));
    EXPECT_EQ(rows[1].as_object().at("attachAlgoOrds").as_array().size(), 1u);

    auto nameOf = [&](std::size_t i) { return std::string(cases[i].name); };
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            const bool oneOrder = nameOf(i) == "trigger" && nameOf(j) == "placedBy9105";
            EXPECT_EQ(OrderRowRules::isSameOkxOrderIdentity(rows[i].as_object(), rows[j].as_object()), oneOrder)
                << nameOf(i) << " / " << nameOf(j);
        }

    // The same TP/SL order listed again (the history after it was cancelled) is still that one order.
    const Json cancelled = mapSpotOrder(
        parse(QByteArray(R"({"instId":"BTC-USDT","algoId":"9102","algoClOrdId":"qv102att","ordType":"oco","sz":"0.01","side":"sell","state":"canceled"})"))
            .value()
            .get_object(),
        true, 1, true);
    bj::object again = cancelled.as_object();
    again["platform"] = "OKX";
    EXPECT_TRUE(OrderRowRules::isSameOkxOrderIdentity(rows[2].as_object(), again));
    EXPECT_FALSE(OrderRowRules::isSameOkxOrderIdentity(rows[1].as_object(), again));
}

// Spot socket pushes become rows of their own: fixed type labels, the swap status label, the fill's
// quote amount from its size and price, its fee with its sign.
TEST(OkxSpotLabels, SocketRowsCarryFixedLabels)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* entry;
        bool algo;
        const char* label;
    };
    const Case cases[] = {
        {R"({"instId":"BTC-USDT","ordType":"conditional","algoId":"1","state":"live"})", true, "市价止盈止损"},
        {R"({"instId":"BTC-USDT","ordType":"trigger","algoId":"2","state":"live"})", true, "市价条件委托"},
        {R"({"instId":"BTC-USDT","ordType":"limit","ordId":"3","px":"100","state":"live"})", false, "限价"},
        {R"({"instId":"BTC-USDT","ordType":"market","ordId":"4","state":"filled"})", false, "市价"},
    };
    for (const Case& c : cases) {
        const Json row = mapSpotOrderFromWs(parse(QByteArray(c.entry)).value().as_object(), c.algo);
        EXPECT_EQ(JsonRead::str(row, "typeLabel"), QString::fromUtf8(c.label)) << c.entry;
        EXPECT_FALSE(JsonRead::has(row, "groupKey")) << "only the socket row's keys";
    }
    const Json live = mapSpotOrderFromWs(parse(QByteArray(R"({"instId":"BTC-USDT","ordType":"limit","state":"effective"})")).value().as_object(), false);
    EXPECT_EQ(JsonRead::str(live, "statusLabel"), lookUpText("unfilled_label"));
    const Json fill = mapSpotTradeFromWs(
        parse(QByteArray(R"({"instId":"BTC-USDT","ordType":"limit","ordId":"5","fillSz":"0.5","fillPx":"100","fee":"-0.1","feeCcy":"USDT","fillTradeId":"77"})"))
            .value()
            .as_object(),
        false);
    EXPECT_DOUBLE_EQ(JsonRead::num(fill, "quoteQty"), 50);
    EXPECT_DOUBLE_EQ(JsonRead::num(fill, "fee"), -0.1);
    EXPECT_EQ(JsonRead::str(fill, "tradeId"), "77");
    EXPECT_EQ(JsonRead::str(fill, "typeLabel"), QString::fromUtf8("限价"));
}
