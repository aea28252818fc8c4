// A live futures mount's leverage is set at the exchange before it is stored only on Binance: spot, Bitget and
// the other exchanges send nothing, against the fake Bitget.
#include <gtest/gtest.h>

#include "bitget/bitget_fixture.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_save.h"

namespace morvi::test {
namespace {

// Checks that setting a mount's leverage succeeds without a request for a spot mount, a ByBit
// futures mount and a Bitget futures mount. The helpers build an account object from the fixture's
// Bitget credentials and wait for the coroutine, so each case reads a finished result. The fake's
// own record of the account is then compared with what the results claim.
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
        {"Bitget futures", account(), BlueprintTradeMountMarketType::futures},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExchangeLeverageResult r = set(c.account, c.market, QStringLiteral("BTCUSDT"), 20);
        // A call that has nothing to send still reports ok; sent is the flag that tells a skipped
        // request from an accepted one.
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.sent);
    }
    // Read once after the loop, so a leverage left by either Bitget case would show here.
    EXPECT_TRUE(fake.accountOf(key()).leverage.isEmpty());
}

} // namespace
} // namespace morvi::test
