#include <gtest/gtest.h>

#include <stdexcept>

#include "accounts/account_fixture.h"
#include "common/services/account/api_key_verify_service.h"

using namespace morvi;
using namespace morvi::test;

namespace {

PermissionCheckResult passing()
{
    PermissionCheckResult r;
    r.supported = r.spotTradingEnabled = r.futuresTradingEnabled = r.withdrawalDisabled = true;
    r.spotChecked = r.futuresChecked = r.withdrawalChecked = true;
    return r;
}

} // namespace

TEST_F(AccountStoreFixture, KeyCheckRecordsTheOutcomeOnTheCurrentAccount)
{
    struct Case
    {
        const char* what;
        std::function<PermissionCheckResult()> answer; // throws for an exchange failure
        const char* message;
        int status;
    };
    const Case cases[] = {
        {"all permissions", [] { return passing(); }, "", 1},
        {"no futures permission",
         [] {
             PermissionCheckResult r = passing();
             r.futuresTradingEnabled = false;
             r.futuresMessage = QStringLiteral(" Futures trading permission is not enabled ");
             return r;
         },
         "Futures trading permission is not enabled", 0},
        {"a timeout that mentions a permission keeps the status",
         [] {
             PermissionCheckResult r = passing();
             r.spotTradingEnabled = false;
             r.spotMessage = QStringLiteral("Permission check timed out");
             return r;
         },
         "Permission check timed out", 1},
        {"the exchange fails: only the time changes",
         []() -> PermissionCheckResult { throw std::runtime_error("boom"); }, "earlier", 1},
    };
    await(service->saveAccountAndCache(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    ApiKeyVerifyService verify;
    QString seenKey;
    for (const Case& c : cases) {
        exec(QStringLiteral("UPDATE api_accounts SET message = 'earlier', status = 1, last_checked_at = ''"));
        await(service->initAccountCache(false));
        verify.setPermissionCheck([&](QString apiKey, QString, QString, QString) -> QCoro::Task<PermissionCheckResult> {
            seenKey = apiKey;
            co_return c.answer();
        });
        await(verify.checkCurrentAccount());
        EXPECT_EQ(seenKey, kKey) << c.what;
        const ApiAccount row = rows()[0];
        EXPECT_EQ(row.message, QString::fromUtf8(c.message)) << c.what;
        EXPECT_EQ(row.status, c.status) << c.what;
        EXPECT_FALSE(row.lastCheckedAt.isEmpty()) << c.what;
        const Json cached = service->accounts()[0];
        EXPECT_EQ(JsonRead::str(cached, "message"), QString::fromUtf8(c.message)) << c.what;
        EXPECT_EQ(JsonRead::integer(cached, "status"), c.status) << c.what;
    }
}

TEST_F(AccountStoreFixture, KeyCheckWithoutACurrentAccountChecksNothing)
{
    ApiKeyVerifyService verify;
    bool called = false;
    verify.setPermissionCheck([&](QString, QString, QString, QString) -> QCoro::Task<PermissionCheckResult> {
        called = true;
        co_return passing();
    });
    await(verify.checkCurrentAccount());
    EXPECT_FALSE(called);
}

TEST(ApiKeyVerify, TellsPermissionMessagesFromConnectionProblems)
{
    struct Case
    {
        const char* text;
        bool permission;
    };
    const Case cases[] = {
        {"Futures trading permission is not enabled", true},
        {"API key has no permission", true},
        {"Access denied", true},
        {"合约交易权限未开启", true},
        {"Network error, no permission", false},
        {"Permission request timed out", false},
        {"连接失败", false},
        {"Invalid signature", false},
        {"  ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApiKeyVerifyService::isPermissionMessage(QString::fromUtf8(c.text)), c.permission) << c.text;
}
