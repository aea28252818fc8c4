#include <gtest/gtest.h>

#include "accounts/account_fixture.h"
#include "common/i18n/translation.h"

using namespace morvi;
using namespace morvi::test;

TEST(AccountSwitchProgress, CountsRunningTasksAsPartlyDone)
{
    using S = AccountSwitchTaskStatus;
    QList<AccountSwitchTaskState> tasks;
    for (S s : {S::success, S::running, S::pending, S::pending, S::pending, S::pending})
        tasks.append({QStringLiteral("t"), QStringLiteral("t"), s});
    EXPECT_NEAR(ApiAccountService::switchProgressOf(tasks), (1 + 0.45) / 6 * 100, 1e-9);
    EXPECT_EQ(qRound(ApiAccountService::switchProgressOf(tasks)), 24);
    EXPECT_EQ(ApiAccountService::switchProgressOf({}), 0);
}

TEST_F(AccountStoreFixture, SwitchMakesTheTargetCurrentOrStopsAtARefusedPrecheck)
{
    await(service->saveAccountAndCache(kKey, {}, kSecret, QStringLiteral("a"), QStringLiteral("Binance")));
    await(service->saveAccountAndCache(QStringLiteral("k2"), {}, QStringLiteral("s2"), QStringLiteral("b"),
                                       QStringLiteral("Binance")));
    ASSERT_EQ(JsonRead::str(*service->currentLoggedInAccount(), "name"), "b");

    // A refused precheck: nothing else runs, the database keeps the previous account.
    bool failed = false;
    try {
        await(service->loginAccountWithProgress(QStringLiteral("a"), QStringLiteral("Binance"),
                                                []() -> QCoro::Task<std::optional<QString>> {
                                                    co_return QStringLiteral(" not unified ");
                                                }));
    } catch (const ApiAccountSwitchPrecheckException& e) {
        failed = true;
        EXPECT_EQ(e.text, "not unified");
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(service->accountSwitchCurrentItem().value(), lookUpText(QStringLiteral("account_switch_failed")));
    EXPECT_EQ(service->accountSwitchTasks().value().value(0).status, AccountSwitchTaskStatus::failed);
    EXPECT_EQ(service->accountSwitchTasks().value().value(1).status, AccountSwitchTaskStatus::pending);
    EXPECT_FALSE(service->accountSwitching().value());
    EXPECT_EQ(JsonRead::str(*service->currentLoggedInAccount(), "name"), "b");
    for (const ApiAccount& r : rows())
        EXPECT_EQ(r.isDefault, r.name == QLatin1String("b") ? 1 : 0);

    // A blank precheck answer lets it through.
    await(service->loginAccountWithProgress(QStringLiteral(" a "), QStringLiteral("Binance"),
                                            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("  "); }));
    EXPECT_EQ(service->accountSwitchProgress().value(), 100);
    EXPECT_EQ(service->accountSwitchCurrentItem().value(), lookUpText(QStringLiteral("account_switch_complete")));
    EXPECT_EQ(JsonRead::str(*service->currentLoggedInAccount(), "name"), "a");
    const std::optional<Json> current = await(service->ensureCurrentLoggedInCredentialsLoaded());
    EXPECT_EQ(JsonRead::str(*current, "apiKey"), kKey);

    // An empty name does nothing.
    await(service->loginAccountWithProgress(QString(), QStringLiteral("Binance"), {}));
    EXPECT_EQ(JsonRead::str(*service->currentLoggedInAccount(), "name"), "a");
}
