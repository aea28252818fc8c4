/*
 * Pins down how balances of differing JSON shapes are read into maps from normalised asset names
 * to amounts, and how two such maps are compared, merged or replaced. A last test covers how an
 * account's key is formed and when its record counts as operational. The cases are plain inputs
 * with their expected results, and no service is started for them.
 */
#include <gtest/gtest.h>

#include "common/services/user_data/account_balance.h"
#include "common/services/user_data/account_user_ws_service.h"

using namespace morvi;

namespace {

// Dereferences the parse result, so the text passed in has to be valid JSON.
Json parse(const char* text) { return *parseJson(text); }

TEST(AccountBalance, AmountsAreReadFromTheFirstNumericRun)
{
    struct Case
    {
        const char* json;
        std::optional<double> want;
    };
    // A text gives its first numeric run: the comma ends the run in 1,234.5, which leaves 1, and a
    // unit behind the number is ignored. Neither NaN nor the JSON values true and null give an
    // amount.
    const Case cases[] = {
        {R"("5E-8")", 5e-8},   {R"(" 12.5 ")", 12.5}, {R"("-.5")", -0.5}, {R"(3)", 3.0},
        {R"("12.5 USDT")", 12.5}, {R"("1,234.5")", 1.0}, {R"("+7")", 7.0}, {R"("abc")", std::nullopt},
        {R"("")", std::nullopt}, {R"("NaN")", std::nullopt}, {R"(true)", std::nullopt}, {R"(null)", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountBalance::parseAmount(parse(c.json)), c.want) << c.json;
}

TEST(AccountBalance, RowsAreNormalisedAndUnreadableAmountsCountAsZero)
{
    // Both BTC rows fall under one trimmed upper-case name and add up, 0.5 + 0.25 = 0.75. The row
    // with a blank name and the bare 7 are dropped, while eth without an amount stays in the map
    // as 0.
    const auto rows = AccountBalance::readRows(
        parse(R"([{"asset":"btc","amount":"0.5"},{"currency":"BTC ","balance":0.25},{"asset":" ","amount":1},
                  {"symbol":"usdt","total":"100"},{"asset":"eth"},7])"));
    EXPECT_EQ(rows.amounts, (AccountBalance::AmountMap{{"BTC", 0.75}, {"ETH", 0}, {"USDT", 100}}));

    // A single object is read like a list with one row.
    const auto single = AccountBalance::readRows(parse(R"({"asset":"SOL","amount":"2"})"));
    EXPECT_EQ(single.amounts, (AccountBalance::AmountMap{{"SOL", 2}}));

    const auto bad = AccountBalance::readRows(parse(R"([{"asset":"BTC","amount":"1"},{"asset":"USDT","amount":"n/a"}])"));
    EXPECT_EQ(bad.amounts, (AccountBalance::AmountMap{{"BTC", 1}, {"USDT", 0}}));
}

TEST(AccountBalance, EqualityAndMerge)
{
    using M = AccountBalance::AmountMap;
    // A difference of 1e-13 is tolerated and one of 1e-9 is not. An absent asset differs from one
    // that is present with 0.
    EXPECT_TRUE(AccountBalance::equals(M{{"BTC", 1}, {"ETH", 2}}, M{{"ETH", 2 + 1e-13}, {"BTC", 1}}));
    EXPECT_FALSE(AccountBalance::equals(M{{"BTC", 1}}, M{{"BTC", 1 + 1e-9}}));
    EXPECT_FALSE(AccountBalance::equals(M{{"BTC", 1}}, M{{"BTC", 1}, {"ETH", 0}}));
    // Where both maps hold an asset the second one wins and nothing is added up: USDT becomes 4,
    // not 9.
    EXPECT_EQ(AccountBalance::merged(M{{"BTC", 1}, {"USDT", 5}}, M{{"ETH", 2}, {"USDT", 4}}),
              (M{{"BTC", 1}, {"ETH", 2}, {"USDT", 4}}));
    // The new map replaces the old one, so ETH disappears, but USDT and USDC are carried over when
    // the new map lacks them. A USDT that is present wins even with 0, as the next check shows.
    EXPECT_EQ(AccountBalance::keepPreferred(M{{"USDT", 100}, {"USDC", 3}, {"ETH", 1}}, M{{"BTC", 0.5}}),
              (M{{"BTC", 0.5}, {"USDC", 3}, {"USDT", 100}}));
    EXPECT_EQ(AccountBalance::keepPreferred(M{{"USDT", 100}}, M{{"USDT", 0}}), (M{{"USDT", 0}}));
    // The BTC row names its asset under currency and is left out here, although readRows accepts
    // that field. The unreadable balance of SOL counts as 0.
    EXPECT_EQ(AccountBalance::updateRows(parse(R"([{"asset":" eth ","amount":"2"},{"currency":"BTC","amount":1},
                                                   {"asset":"SOL","balance":"x"}])")),
              (M{{"ETH", 2}, {"SOL", 0}}));
    EXPECT_EQ(writeJson(Json(AccountBalance::toList(M{{"USDT", 1.5}, {"BTC", 2}}))),
              R"([{"asset":"BTC","amount":2.0},{"asset":"USDT","amount":1.5}])");
}

TEST(AccountUserWsService, AccountKeysAndOperationalRecords)
{
    // The id forms the key when there is one; otherwise the name does, with an empty middle part.
    // The platform is trimmed in both forms.
    EXPECT_EQ(AccountUserWsService::accountKeyOf(parse(R"({"id":7,"platform":"OKX","name":"main"})")), "OKX:id:7");
    EXPECT_EQ(AccountUserWsService::accountKeyOf(parse(R"({"platform":"  OKX ","name":"main"})")), "OKX::main");
    struct Case
    {
        const char* record;
        bool operational;
    };
    // The status has to read as 1, as a number or as trimmed text, and the text 1.0 does not. A
    // message that is not blank rules the account out even with status 1.
    const Case cases[] = {
        {R"({"status":1})", true},
        {R"({"status":" 1 ","message":"  "})", true},
        {R"({"status":"1.0"})", false},
        {R"({})", false},
        {R"({"status":1,"message":"expired"})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountUserWsService::isOperational(parse(c.record)), c.operational) << c.record;
}

} // namespace
