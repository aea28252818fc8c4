#include "okx_fixture.h"

#include "common/services/okx/okx_spot_rows.h"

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
}

TEST_F(OkxSpotRows, FillsBecomeTradeRowsAndAFailureIsAnError)
{
    fake.account(key())->fills =
        R"([{"instId":"BTC-USDT","side":"buy","ordType":"limit","px":"43000","fillPx":"42990","fillSz":"0.01","fee":"-0.00001","feeCcy":"BTC","fillTime":"1700000000001","ordId":"9","tradeId":"t9"},)"
        R"({"instId":"ETH-USDT","side":"sell","fillPx":"2000","fillSz":"2","fillNotionalUsd":"3999","billId":"b1"}])";
    const QList<Json> rows = await(service().fetchSpotTradeHistory(key(), passphrase(), secret()));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(QString::fromStdString(writeJson(rows[0])),
              QStringLiteral(R"({"symbol":"BTC-USDT","side":"BUY","type":"LIMIT","typeLabel":"%1","price":42990.0,"qty":0.01,)"
                             R"("quoteQty":429.90000000000003,"fee":0.00001,"feeAsset":"BTC","time":1700000000001,"orderId":"9","tradeId":"t9"})")
                  .arg(lookUpText("limit_label")));
    EXPECT_EQ(JsonRead::num(rows[1], "quoteQty"), 3999);
    EXPECT_EQ(JsonRead::str(rows[1], "tradeId"), "b1");
    EXPECT_FALSE(rows[1].as_object().contains("typeLabel"));
    EXPECT_EQ(fake.requestsTo("/api/v5/trade/fills-history").last().query.queryItemValue("instType"), "SPOT");
    fake.failWithStatus("/api/v5/trade/fills-history", 500);
    EXPECT_ANY_THROW(await(service().fetchSpotTradeHistory(key(), passphrase(), secret())));
}
