#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/account/permission_service.h"
#include "support/async_wait.h"

using namespace morvi;
using namespace morvi::test;

TEST(PermissionGate, ValidatesTheTradingAccount)
{
    using A = PermissionDeniedAction;
    struct Case
    {
        const char* account; // "" for none
        bool allowed;
        A action;
        const char* textKey;
    };
    const Case cases[] = {
        {"", false, A::addTradingAccount, "no_available_accounts"},
        {R"({"platform":"Binance","apiKey":"k","apiSecret":"s","status":1})", true, A::none, ""},
        {R"({"platform":"Binance","apiKey":"k","apiSecret":"s"})", true, A::none, ""},
        {R"({"platform":"Binance","apiKey":"k","apiSecret":"s","status":2})", true, A::none, ""},
        {R"({"platform":"Binance","apiKey":"k","apiSecret":"s","status":0})", false, A::fixTradingAccount,
         "no_available_accounts"},
        {R"({"platform":" okx ","apiKey":"k","apiSecret":"s","status":1})", false, A::fixTradingAccount,
         "current_account_missing_api_credentials"},
        {R"({"platform":"Bitget","apiKey":"k","apiSecret":"s","apiPassphrase":"p","status":1})", true, A::none, ""},
        {R"({"platform":"HTX","apiKey":"k","apiSecret":"","status":1})", false, A::fixTradingAccount,
         "current_account_missing_api_credentials"},
    };
    for (const Case& c : cases) {
        std::optional<Json> account;
        if (*c.account)
            account = *parseJson(c.account);
        const PermissionDecision d = PermissionService::validateTradingAccount(account);
        EXPECT_EQ(d.allowed, c.allowed) << c.account;
        EXPECT_EQ(d.action, c.action) << c.account;
        EXPECT_EQ(d.message, *c.textKey ? lookUpText(QString::fromUtf8(c.textKey)) : QString()) << c.account;
    }
    const Json flagged = *parseJson(R"({"platform":"Binance","apiKey":"k","apiSecret":"s","message":"no futures"})");
    const PermissionDecision d = PermissionService::validateTradingAccount(flagged);
    EXPECT_EQ(d.action, A::fixTradingAccount);
    EXPECT_EQ(d.message, lookUpTextWithParams(QStringLiteral("no_available_accounts_with_detail"),
                                              {{QStringLiteral("detail"), QStringLiteral("no futures")}}));
}

TEST(PermissionGate, SignedOutUsersAreAskedToLogInFirst)
{
    PermissionService gate;
    int shown = 0;
    gate.setDeniedPresenter([&](QPointer<QObject>, PermissionDecision d) -> QCoro::Task<void> {
        EXPECT_EQ(d.action, PermissionDeniedAction::login);
        ++shown;
        co_return;
    });
    for (PermissionFeature f : {PermissionFeature::feedback, PermissionFeature::createOrder}) {
        const PermissionDecision d = gate.check(f);
        EXPECT_FALSE(d.allowed);
        EXPECT_EQ(d.action, PermissionDeniedAction::login);
    }
    QObject screen;
    // A cancelled login: no refusal dialog.
    int asked = 0;
    PermissionService::Request cancelled = [&]() -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    };
    EXPECT_FALSE(await(gate.ensure(&screen, PermissionFeature::feedback, cancelled)));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(shown, 0);
    // No way to log in: the refusal is shown.
    EXPECT_FALSE(await(gate.ensure(&screen, PermissionFeature::feedback)));
    EXPECT_EQ(shown, 1);
}
