#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>

#include "accounts/account_fixture.h"
#include "common/i18n/translation.h"
#include "common/services/market/trade_platform_router.h"
#include "common/widgets/collapsible_tree.h"
#include "pages/home/resources/resource_management_page.h"
#include "support/fake_exchange_service.h"

using namespace morvi;
using namespace morvi::test;

namespace {

Json account(const char* text)
{
    return *parseJson(text);
}

class ResourceManagementTest : public AccountStoreFixture
{
protected:
    void SetUp() override
    {
        AccountStoreFixture::SetUp();
        Translation::ensureRegistered();
        for (const char* p : {"Binance", "OKX"})
            TradePlatformRouter::bindService(QString::fromLatin1(p), [this] { return static_cast<TradePlatformService*>(&exchange); });
    }
    void TearDown() override
    {
        for (const char* p : {"Binance", "OKX"})
            TradePlatformRouter::unbindService(QString::fromLatin1(p));
        AccountStoreFixture::TearDown();
    }
    ApiAccount row(const QString& platform, const QString& name)
    {
        for (const ApiAccount& r : rows())
            if (r.platform == platform && r.name == name)
                return r;
        return {};
    }

    FakeExchangeService exchange;
};

} // namespace

TEST(ResourceManagementRules, OrderStatusAndMessageClassification)
{
    Translation::ensureRegistered();
    const std::tuple<const char*, const char*, bool> order[] = {
        {R"({"id":3,"platform":"OKX","name":"z"})", R"({"id":10,"platform":"Binance","name":"a"})", true},
        {R"({"id":"10"})", R"({"id":3})", false},
        {R"({"platform":"Binance","name":"b"})", R"({"platform":"OKX","name":"a"})", true},
        {R"({"platform":"OKX","name":"a"})", R"({"platform":"OKX","name":"b"})", true},
        {R"({"id":0,"platform":"OKX","name":"a"})", R"({"id":5,"platform":"Binance","name":"a"})", false},
    };
    for (const auto& [a, b, before] : order)
        EXPECT_EQ(ResourceManagementPage::accountBefore(account(a), account(b)), before) << a << " / " << b;

    EXPECT_EQ(ResourceManagementPage::statusOf(account(R"({"status":"1"})")), 1);
    EXPECT_EQ(ResourceManagementPage::statusOf(account(R"({"status":"x"})")), 0);
    EXPECT_EQ(ResourceManagementPage::statusOf(account(R"({})")), 0);

    // page variant, controller variant
    const std::tuple<const char*, bool, bool> messages[] = {
        {"", false, false},
        {"Futures permission not enabled", true, true},
        {"Connection timed out while checking permission", false, false},
        {"API-key has no permission: access denied", true, true},
        {"合约权限未开启", true, false},
        {"网络错误，权限检查失败", false, false},
        {"invalid signature", false, false},
    };
    for (const auto& [text, page, controller] : messages) {
        EXPECT_EQ(ResourceManagementPage::isPermissionIssueMessage(QString::fromUtf8(text)), page) << text;
        EXPECT_EQ(ResourceManagementController::isPermissionIssueMessage(QString::fromUtf8(text)), controller) << text;
    }
}

TEST_F(ResourceManagementTest, TreeListsTheAccountsInOrderOrSaysThereAreNone)
{
    ResourceManagementPage page;
    EXPECT_EQ(page.tree()->shownIds().mid(0, 3),
              (QStringList{"resource_accounts_root", "resource_accounts_empty", "resource_blueprints_root"}));

    await(service->saveAccountAndCache(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    await(service->saveAccountAndCache(QStringLiteral("k2"), kPass, QStringLiteral("s2"), QString(), QStringLiteral("OKX")));
    const QStringList ids = page.tree()->shownIds().mid(0, page.tree()->shownIds().indexOf("resource_blueprints_root"));
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids[0], QStringLiteral("resource_accounts_root"));
    EXPECT_TRUE(ids[1].startsWith(QStringLiteral("resource_account_")));
    const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        page.resize(300, 260);
        page.setStyleSheet(QStringLiteral("background:#1E1E1E;"));
        page.show();
        page.grab().save(QDir(out).filePath(QStringLiteral("resource_accounts.png")));
    }
}

TEST_F(ResourceManagementTest, LoginPrecheckRecordsWhatTheKeyCheckFound)
{
    ResourceManagementPage page;
    // OKX without a passphrase cannot be used: status 0 and the missing-credentials text.
    await(service->saveAccount(kKey, {}, kSecret, QStringLiteral("okx"), QStringLiteral("OKX")));
    const std::optional<QString> missing =
        await(page.validateAccountBeforeLogin(account(R"({"platform":"OKX","name":"okx"})")));
    EXPECT_EQ(missing, lookUpText(QStringLiteral("current_account_missing_api_credentials")));
    EXPECT_EQ(row("OKX", "okx").status, 0);
    EXPECT_TRUE(exchange.permissionChecks.isEmpty());

    await(service->saveAccount(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    struct Case
    {
        const char* what;
        const char* reply;
        std::optional<QString> answer;
        int status;
    };
    const Case cases[] = {
        {"all granted", R"({"enableSpotAndMarginTrading":true,"enableFutures":true,"enableWithdrawals":false})",
         std::nullopt, 1},
        {"network trouble keeps the status", R"({"status":1,"message":"connection reset by peer"})",
         QStringLiteral("connection reset by peer"), 1},
        {"permission problem sets 0", R"({"enableSpotAndMarginTrading":true,"enableFutures":false,"enableWithdrawals":false,"message":"futures permission not enabled"})",
         QStringLiteral("futures permission not enabled"), 0},
    };
    for (const Case& c : cases) {
        exchange.permissionReply = account(c.reply);
        const std::optional<QString> answer =
            await(page.validateAccountBeforeLogin(account(R"({"platform":"Binance","name":"main"})")));
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(row("Binance", "main").status, c.status) << c.what;
        EXPECT_EQ(row("Binance", "main").message, c.answer.value_or(QString())) << c.what;
        EXPECT_FALSE(row("Binance", "main").lastCheckedAt.isEmpty()) << c.what;
    }
    EXPECT_EQ(exchange.permissionChecks.last(), kKey);  // the stored key, decrypted
    const std::optional<QString> gone =
        await(page.validateAccountBeforeLogin(account(R"({"platform":"Binance","name":"nobody"})")));
    EXPECT_EQ(gone, lookUpText(QStringLiteral("account_info_not_found")));
}

TEST_F(ResourceManagementTest, ExplicitCheckAlwaysClearsItsSpinner)
{
    ResourceManagementPage page;
    await(service->saveAccountAndCache(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    ResourceManagementController& c = *page.controller();
    exchange.permissionReply = account(R"({"enableSpotAndMarginTrading":true,"enableFutures":true,"enableWithdrawals":false})");
    bool sawSpinner = false;
    QObject::connect(c.checkingAccountKeys.notifier(), &RxNotifier::changed, [&] {
        sawSpinner = sawSpinner || c.checkingAccountKeys.value().contains(QStringLiteral("k"));
    });
    await(c.checkAccountPermission(QStringLiteral("k"), QStringLiteral("main"), QStringLiteral("Binance")));
    EXPECT_TRUE(sawSpinner);
    EXPECT_TRUE(c.checkingAccountKeys.value().isEmpty());
    EXPECT_EQ(row("Binance", "main").status, 1);
    // A row deleted meanwhile: the check ends at once, the spinner goes.
    await(c.checkAccountPermission(QStringLiteral("k"), QStringLiteral("gone"), QStringLiteral("Binance")));
    EXPECT_TRUE(c.checkingAccountKeys.value().isEmpty());
}
