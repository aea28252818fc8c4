#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "global/json.h"

class QWidget;

namespace morvi {

// What the main window's shell reaches in the pages and services that other parts of the
// program provide (tab pages, login session, accounts, positions, settings window). Each is
// installed by its provider at start-up; an unset entry means the provider is not there, and
// the shell then shows or does the plain thing stated beside it.
class MainShellLinks final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainShellLinks)
public:
    static MainShellLinks& instance();
    // Clears every entry (tests).
    void reset();

    // Builders of the tab pages 0..4 (home, market intelligence, market trade, blueprint,
    // extension market); unset: a placeholder with the tab's title.
    std::array<std::function<QWidget*()>, 5> tabPages;

    // The marketplace controller: whether it is registered, and its refreshOnEnter.
    std::function<bool()> extensionControllerRegistered;
    std::function<void()> refreshExtensionsOnEnter;
    std::function<QCoro::Task<void>(QString)> openExtensionDetailById;

    // Login session: the logged-in flag and the user's "email" entry; authChanged() tells.
    std::function<bool()> isLoggedIn;
    std::function<QString()> userEmail;
    std::function<QCoro::Task<void>(QWidget*)> showLoginDialog;
    std::function<QCoro::Task<void>()> clearSession;
    // The permission check of a feature with a login request; unset: allowed.
    std::function<QCoro::Task<bool>(QWidget*, QString, std::function<QCoro::Task<bool>()>)> ensurePermission;
    std::function<QCoro::Task<void>(QWidget*)> showFeedbackPage;
    std::function<void(QWidget*)> showInvitationRewards;

    // The settings window with its defaults.
    std::function<void()> openSettingsWindow;
    // Shows the main window's tab at an index; unset: nothing.
    std::function<void(int)> showTab;

    // Exchange accounts: the current logged-in account (unset: no account service), the shared
    // account list; accountsChanged() tells.
    std::function<std::optional<Json>()> currentLoggedInAccount;
    std::function<std::vector<Json>()> apiAccounts;
    // The current account's futures position rows ("unrealizedPnl", "notional", "margin");
    // unset: no order service. positionsChanged() tells.
    std::function<std::vector<Json>()> currentAccountFuturesPositions;

signals:
    void authChanged();
    void accountsChanged();
    void positionsChanged();

private:
    MainShellLinks() = default;
};

} // namespace morvi
