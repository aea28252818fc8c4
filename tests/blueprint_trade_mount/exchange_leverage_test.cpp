// A live futures mount's leverage set at the exchange before it is stored, against the fake Bitget: set per symbol
// and category, a refusal carries the exchange's reason, and spot or an exchange that takes leverage with each
// order sends nothing.
#include <gtest/gtest.h>

#include "bitget/bitget_fixture.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_save.h"

namespace morvi::test {
namespace {

class MountExchangeLeverage : public BitgetFixture
{
protected:
    Json account(const char* platform = "Bitget") const
    {
        return Json(JsonObject{{"platform", platform},
                               {"id", 7},
                               {"apiKey", kBitgetKey},
                               {"apiSecret", kBitgetSecret},
                               {"apiPassphrase", kBitgetPassphrase}});
    }
    ExchangeLeverageResult set(const Json& account, BlueprintTradeMountMarketType market, const QString& symbol,
                               int leverage)
    {
        return await(setExchangeLeverageForMount(account, leverage, market, symbol));
    }
};

TEST_F(MountExchangeLeverage, BitgetHoldsTheLeverageOfTheMountsSymbol)
{
    const ExchangeLeverageResult r = set(account(), BlueprintTradeMountMarketType::futures, QStringLiteral("BTCUSDT"), 20);
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.sent);
    EXPECT_EQ(fake.accountOf(key()).leverage, (QMap<QString, QString>{{QStringLiteral("USDT-FUTURES|BTCUSDT"), "20"}}));

    fake.accountOf(key()).refuseLeverageCode = QStringLiteral("40797");
    const ExchangeLeverageResult refused =
        set(account(), BlueprintTradeMountMarketType::futures, QStringLiteral("ETHUSDT"), 200);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.contains(QStringLiteral("40797"))) << refused.message.toStdString();
    EXPECT_FALSE(fake.accountOf(key()).leverage.contains(QStringLiteral("USDT-FUTURES|ETHUSDT")));
}

TEST_F(MountExchangeLeverage, NothingIsSentWhereNoneIsHeld)
{
    struct Case
    {
        const char* name;
        Json account;
        BlueprintTradeMountMarketType market;
    };
    const Case cases[] = {
        {"spot", account(), BlueprintTradeMountMarketType::spot},
        {"an exchange that takes it with each order", account("ByBit"), BlueprintTradeMountMarketType::futures},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExchangeLeverageResult r = set(c.account, c.market, QStringLiteral("BTCUSDT"), 20);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.sent);
    }
    EXPECT_TRUE(fake.accountOf(key()).leverage.isEmpty());
}

} // namespace
} // namespace morvi::test
