/*
 * Checks how a take-profit or stop-loss change on a Bybit position is built, refused and reported.
 * The first test calls the rules directly on literals: the request body, the direction check
 * against a reference price and the reading of the exchange's refusal text. The second sends
 * changes through setTradingStop to the fixture's fake exchange, then compares the ledger
 * position, the recorded requests and the returned object. Its steps share one position, so a
 * later refusal is measured against the prices an earlier success stored.
 */
#include "bybit_fixture.h"

#include "common/services/bybit/bybit_position_tpsl.h"
#include "common/utils/general_utils.h"

using namespace morvi;
using namespace morvi::test;

namespace {

JsonObject obj(const char* text)
{
    return parseJson(QByteArray(text))->get_object();
}

class BybitPositionTpSlTest : public BybitFixture
{
protected:
    // Carries the fixture's own key, the same one the ledger position is filed under, so the fake
    // can match the request to that position.
    Json record() const
    {
        JsonObject r;
        r["apiKey"] = key().toStdString();
        r["apiSecret"] = secret().toStdString();
        return Json(r);
    }
};

} // namespace

TEST(BybitTpSlRules, BodyDirectionAndTexts)
{
    Translation::ensureRegistered();
    using namespace BybitPositionTpSl;
    // The comparison is on the written text, so key order counts too. "COIN" gives the inverse
    // category, the symbol is trimmed and upper-cased, and "long" becomes index 1.
    EXPECT_EQ(writeJson(Json(tradingStopBody("COIN", " btcusd ", "long", 45000.5, std::nullopt))),
              R"({"category":"inverse","symbol":"BTCUSD","tpslMode":"Full","positionIdx":1,"takeProfit":"45000.5","tpTriggerBy":"LastPrice"})");
    // A price of 0 clears that side; an absent one is not sent.
    EXPECT_EQ(writeJson(Json(tradingStopBody("", "BTCUSDT", "BOTH", std::nullopt, 0.0))),
              R"({"category":"linear","symbol":"BTCUSDT","tpslMode":"Full","positionIdx":0,"stopLoss":"0","slTriggerBy":"LastPrice"})");
    // The side is trimmed and read in any case; sell counts as the short side, index 2, while BOTH
    // above gives 0.
    EXPECT_EQ(positionIdx(" sell "), 2);

    // validate returns the refusal text, or nothing when the prices may be sent. "BOTH" gives no
    // direction, so the side BUY makes this a long.
    const JsonObject longPos = obj(R"({"symbol":"BTCUSDT","positionSide":"BOTH","side":"BUY","markPrice":"40000"})");
    EXPECT_FALSE(validate(longPos, 41000.0, 39000.0));
    EXPECT_TRUE(validate(longPos, 39000.0, std::nullopt));
    // The bound is strict: a stop loss equal to the mark price of 40000 is refused.
    EXPECT_TRUE(validate(longPos, std::nullopt, 40000.0));
    // Without a mark price the open price of 40000 is compared, and the rules mirror the long's:
    // take profit below, stop loss above.
    const JsonObject shortPos = obj(R"({"symbol":"BTCUSDT","positionSide":"SHORT","openAvgPrice":40000})");
    EXPECT_FALSE(validate(shortPos, 39000.0, 41000.0));
    const auto shortTp = validate(shortPos, 41000.0, std::nullopt);
    ASSERT_TRUE(shortTp);
    // The refusal names the price the trigger reads and the side the TP must lie on.
    EXPECT_EQ(*shortTp, lookUpTextWithParams("position_tpsl_direction_invalid",
                                             {{"platform", "Bybit"},
                                              {"side", lookUpText("short_position_label")},
                                              {"kind", lookUpText("take_profit_label")},
                                              {"priceName", lookUpText("latest_price")},
                                              {"price", GeneralUtils::formatDecimalText(40000)},
                                              {"relation", lookUpText("below_label")}}));
    const auto longSl = validate(longPos, std::nullopt, 40000.0);
    ASSERT_TRUE(longSl);
    EXPECT_TRUE(longSl->contains(lookUpText("stop_loss_label")) && longSl->contains(lookUpText("below_label")));
    // No price to compare with, or no direction: nothing to refuse.
    EXPECT_FALSE(validate(obj(R"({"symbol":"BTCUSDT","side":"BUY"})"), 1.0, std::nullopt));
    EXPECT_FALSE(validate(obj(R"({"symbol":"BTCUSDT","markPrice":40000})"), 1.0, std::nullopt));

    // Only the platform and the kind are checked here, not the prices in the text. A message of
    // another shape gives an empty text, which leaves the caller free to show something else.
    const QString t = translateTradingStopError("TakeProfit:3900000000000 set for Buy position should greater than base_price:4000000000000??LastPrice");
    EXPECT_TRUE(t.startsWith("Bybit")) << t.toStdString();
    EXPECT_TRUE(t.contains(lookUpText("take_profit_label")));
    EXPECT_TRUE(translateTradingStopError("insufficient balance").isEmpty());
}

TEST_F(BybitPositionTpSlTest, TradingStopReachesThePosition)
{
    FakeBybit::LedgerPosition p;
    p.apiKey = key();
    p.size = 0.5;
    p.avgPrice = 40000;
    fake.positions << p;
    // The stop loss comes before the symbol and the take profit after it, so 38000 and 45000 must
    // not be swapped.
    JsonObject r = await(BybitPositionTpSl::setTradingStop(record(), QStringLiteral("USDT"), "BOTH", &service(), 38000.0,
                                                           "BTCUSDT", 45000.0));
    EXPECT_TRUE(r.at("success").as_bool()) << writeJson(Json(r));
    EXPECT_EQ(fake.positions[0].takeProfit, 45000);
    EXPECT_EQ(fake.positions[0].stopLoss, 38000);
    EXPECT_EQ(fake.requestsTo("/v5/position/trading-stop").last().body,
              R"({"category":"linear","symbol":"BTCUSDT","tpslMode":"Full","positionIdx":0,"takeProfit":"45000","tpTriggerBy":"LastPrice","stopLoss":"38000","slTriggerBy":"LastPrice"})");
    // The exchange's direction refusal becomes a readable text; its code is kept.
    r = await(BybitPositionTpSl::setTradingStop(record(), std::nullopt, "BOTH", &service(), std::nullopt, "BTCUSDT", 39000.0));
    // 39000 lies below the long's entry of 40000, so the fake turns the take profit down; the
    // 45000 stored earlier has to survive.
    EXPECT_FALSE(r.at("success").as_bool());
    EXPECT_EQ(r.at("retCode").as_int64(), 10001);
    EXPECT_TRUE(JsonRead::str(Json(r), "message").contains(lookUpText("take_profit_label")));
    EXPECT_EQ(fake.positions[0].takeProfit, 45000);
    // A refusal's own text under its other key, else the platform's text.
    const std::pair<QByteArray, QString> refusals[] = {
        {R"({"retCode":10001,"ret_msg":"price out of range"})", "price out of range"},
        {R"({"retCode":10001,"retMsg":"  "})", lookUpTextWithParams("platform_modify_take_profit_stop_loss_failed", {{"platform", "Bybit"}})},
        {R"({"retCode":10001})", lookUpTextWithParams("platform_modify_take_profit_stop_loss_failed", {{"platform", "Bybit"}})},
    };
    // The HTTP status is 200, so the refusal shows in retCode alone. 46000 would be a valid take
    // profit for this long, which leaves the prepared body as the cause. A blank retMsg counts as
    // missing.
    for (const auto& [body, shown] : refusals) {
        SCOPED_TRACE(body.constData());
        fake.failWithStatus("/v5/position/trading-stop", 200, body);
        r = await(BybitPositionTpSl::setTradingStop(record(), std::nullopt, "BOTH", &service(), std::nullopt, "BTCUSDT", 46000.0));
        EXPECT_FALSE(r.at("success").as_bool());
        EXPECT_EQ(JsonRead::str(Json(r), "message"), shown);
        EXPECT_EQ(r.at("retCode").as_int64(), 10001);
    }
    // Nothing to do, or another exchange's service: nothing is sent.
    const int before = int(fake.requestsTo("/v5/position/trading-stop").size());
    // With neither price the result is an empty object, without even a success flag; a null
    // service below gives success false instead.
    EXPECT_TRUE(await(BybitPositionTpSl::setTradingStop(record(), std::nullopt, "BOTH", &service(), std::nullopt, "BTCUSDT", std::nullopt)).empty());
    EXPECT_FALSE(await(BybitPositionTpSl::setTradingStop(record(), std::nullopt, "BOTH", nullptr, 1.0, "BTCUSDT", 2.0)).at("success").as_bool());
    EXPECT_EQ(fake.requestsTo("/v5/position/trading-stop").size(), before);
}
