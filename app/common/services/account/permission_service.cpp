/*
 * Decides whether a feature may be used, first by the login and then, for trading features, by the
 * state of the trading account. check answers at once from what is already loaded, while
 * checkReady first waits for the current account's credentials. ensure builds on checkReady: it
 * offers a login or account prompt, checks again, and shows the refusal if the feature stays
 * denied. validateTradingAccount holds the account rules for all of these paths.
 */
#include "common/services/account/permission_service.h"

#include "common/i18n/translation.h"
#include "common/services/account/api_account_service.h"
#include "common/services/account/auth_service.h"
#include "global/service_registry.h"

namespace morvi {

PermissionService& PermissionService::to()
{
    return find<PermissionService>();
}

bool PermissionService::isLoggedIn() const
{
    auto* auth = tryFind<AuthService>();
    // Without a registered auth service the user counts as signed out.
    return auth && auth->isLoggedIn().value();
}

bool PermissionService::isTradingFeature(PermissionFeature feature)
{
    // A feature not named here needs a login only, so a new trading feature must be added to this
    // list to get the account check.
    return feature == PermissionFeature::transaction || feature == PermissionFeature::createOrder
        || feature == PermissionFeature::blueprintMount;
}

bool PermissionService::requiresApiPassphrase(const QString& platform)
{
    const QString p = platform.trimmed().toUpper();
    return p == QLatin1String("OKX") || p == QLatin1String("BITGET");
}

// The refusals go from general to specific: no account asks the user to add one, while an account
// with a problem asks for it to be fixed.
PermissionDecision PermissionService::validateTradingAccount(const std::optional<Json>& account)
{
    if (!account || !account->is_object())
        return PermissionDecision::deny(PermissionDeniedAction::addTradingAccount,
                                        lookUpText(QStringLiteral("no_available_accounts")));
    // A message on the account refuses it even if its status and credentials are in order.
    const QString message = JsonRead::str(*account, "message").trimmed();
    if (!message.isEmpty())
        return PermissionDecision::deny(
            PermissionDeniedAction::fixTradingAccount,
            lookUpTextWithParams(QStringLiteral("no_available_accounts_with_detail"), {{QStringLiteral("detail"), message}}));
    const QString platform = JsonRead::str(*account, "platform").trimmed();
    const bool missing = JsonRead::str(*account, "apiKey").trimmed().isEmpty()
        || JsonRead::str(*account, "apiSecret").trimmed().isEmpty()
        || (requiresApiPassphrase(platform) && JsonRead::str(*account, "apiPassphrase").trimmed().isEmpty());
    bool ok = false;
    // A status that is absent or no integer counts as 1, so only a readable 0 marks the account as
    // unusable.
    int status = JsonRead::str(*account, "status").trimmed().toInt(&ok);
    if (!ok)
        status = 1;
    if (status != 0 && !missing)
        return PermissionDecision::allow();
    // Missing credentials are named in preference to a zero status, because the user can act on
    // them.
    return PermissionDecision::deny(PermissionDeniedAction::fixTradingAccount,
                                    lookUpText(missing ? QStringLiteral("current_account_missing_api_credentials")
                                                       : QStringLiteral("no_available_accounts")));
}

std::optional<Json> PermissionService::currentTradingAccount() const
{
    if (auto* accounts = tryFind<ApiAccountService>())
        return accounts->currentAccountWithLoadedCredentials();
    return std::nullopt;
}

PermissionDecision PermissionService::check(PermissionFeature feature, const std::optional<Json>& account) const
{
    // The login comes first, so a signed-out user is never told about account problems.
    if (!isLoggedIn())
        return PermissionDecision::deny(PermissionDeniedAction::login, lookUpText(QStringLiteral("permission_login_required")));
    if (isTradingFeature(feature)) {
        // An account passed in takes precedence; without one the current account is judged.
        const PermissionDecision d = validateTradingAccount(account ? account : currentTradingAccount());
        if (!d.allowed)
            return d;
    }
    return PermissionDecision::allow();
}

bool PermissionService::hasValidTradingAccount() const
{
    return validateTradingAccount(currentTradingAccount()).allowed;
}

QCoro::Task<PermissionDecision> PermissionService::checkReady(PermissionFeature feature)
{
    if (isTradingFeature(feature)) {
        if (auto* accounts = tryFind<ApiAccountService>()) {
            const std::optional<Json> loaded = co_await accounts->ensureCurrentLoggedInCredentialsLoaded();
            // The session can end while the credentials load, so the login is asked again after
            // the wait.
            if (!isLoggedIn())
                co_return check(feature);
            // If the load gave no account, check falls back to the current one, which may still
            // lead to a refusal.
            co_return check(feature, loaded);
        }
    }
    co_return check(feature);
}

// Each prompt is offered at most once, login before account, so a user who signs in here and has
// no account yet goes straight on to the second prompt. An account that needs fixing has no prompt
// and ends in the dialog.
QCoro::Task<bool> PermissionService::ensure(QPointer<QObject> context, PermissionFeature feature, Request requestLogin,
                                            Request requestTradingAccount)
{
    PermissionDecision d = co_await checkReady(feature);
    if (d.allowed)
        co_return true;
    if (d.action == PermissionDeniedAction::login && requestLogin) {
        const bool ok = co_await requestLogin();
        // The context may be destroyed while the prompt is open, which nulls the QPointer. In that
        // case, or if the prompt is declined, no dialog follows.
        if (!ok || !context)
            co_return false;
        d = co_await checkReady(feature);
        if (d.allowed)
            co_return true;
    }
    if (d.action == PermissionDeniedAction::addTradingAccount && requestTradingAccount) {
        const bool ok = co_await requestTradingAccount();
        if (!ok || !context)
            co_return false;
        d = co_await checkReady(feature);
        if (d.allowed)
            co_return true;
    }
    // The decision shown is the latest one, made after the prompts and not before them.
    if (context)
        co_await showDeniedDialog(context, d);
    co_return false;
}

QCoro::Task<void> PermissionService::showDeniedDialog(QPointer<QObject> context, PermissionDecision decision)
{
    // With no presenter installed this completes at once and the refusal is not shown.
    if (m_presenter)
        co_await m_presenter(context, decision);
}

} // namespace morvi
