/*
 * Declares the permission gate and the decision it hands out. Callers ask check for an immediate
 * answer or ensure for one that may prompt the user; both rest on a PermissionDecision, whose
 * action says which step would lift the refusal.
 */
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "global/json.h"

namespace morvi {

enum class PermissionFeature
{
    addTradingAccount,
    blueprintDownload,
    blueprintMount,
    blueprintPreview,
    createOrder,
    extensionScore,
    feedback,
    indicator,
    transaction,
};

// The step that could lift a refusal. ensure has prompts for login and addTradingAccount;
// fixTradingAccount goes straight to the dialog.
enum class PermissionDeniedAction
{
    none,
    login,
    addTradingAccount,
    fixTradingAccount,
};

// A default-constructed decision is a refusal without text or action, so a forgotten assignment
// does not grant access.
struct PermissionDecision
{
    bool allowed = false;
    QString message;
    PermissionDeniedAction action = PermissionDeniedAction::none;

    static PermissionDecision allow() { return {true, {}, PermissionDeniedAction::none}; }
    static PermissionDecision deny(PermissionDeniedAction action, const QString& message)
    {
        return {false, message, action};
    }
};

// The gate in front of features that need a signed-in user and, for trading, a usable account.
class PermissionService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PermissionService)

public:
    PermissionService() = default;
    static PermissionService& to();

    using Request = std::function<QCoro::Task<bool>()>;
    // Shows the refusal over the context and completes when it was closed (the views install it).
    using DeniedPresenter = std::function<QCoro::Task<void>(QPointer<QObject> context, PermissionDecision decision)>;
    void setDeniedPresenter(DeniedPresenter presenter) { m_presenter = std::move(presenter); }

    bool isLoggedIn() const;
    // Does not wait for credentials to load, so an account whose credentials are not loaded yet
    // can be refused here and still pass ensure.
    PermissionDecision check(PermissionFeature feature, const std::optional<Json>& account = std::nullopt) const;
    // True only if the feature is allowed in the end. An empty request function skips its prompt.
    QCoro::Task<bool> ensure(QPointer<QObject> context, PermissionFeature feature, Request requestLogin = {},
                             Request requestTradingAccount = {});
    bool hasValidTradingAccount() const;
    QCoro::Task<void> showDeniedDialog(QPointer<QObject> context, PermissionDecision decision);

    static bool isTradingFeature(PermissionFeature feature);
    static PermissionDecision validateTradingAccount(const std::optional<Json>& account);
    static bool requiresApiPassphrase(const QString& platform);

private:
    QCoro::Task<PermissionDecision> checkReady(PermissionFeature feature);
    std::optional<Json> currentTradingAccount() const;

    // Empty until setDeniedPresenter is called; a later call replaces the earlier presenter.
    DeniedPresenter m_presenter;
};

} // namespace morvi
