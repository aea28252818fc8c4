/*
 * Keeps the one shared table of callbacks through which the main page and its controller reach
 * other parts of the program; it is created on first use.
 */
#include "pages/main/main_shell_links.h"

namespace morvi {

MainShellLinks& MainShellLinks::instance()
{
    static MainShellLinks links;
    return links;
}

void MainShellLinks::reset()
{
    // With its factory empty, a tab not yet built gets the placeholder in MainPage.
    for (auto& page : tabPages)
        page = {};
    extensionControllerRegistered = {};
    refreshExtensionsOnEnter = {};
    openExtensionDetailById = {};
    isLoggedIn = {};
    userEmail = {};
    showLoginDialog = {};
    clearSession = {};
    ensurePermission = {};
    showFeedbackPage = {};
    showInvitationRewards = {};
    openSettingsWindow = {};
    currentLoggedInAccount = {};
    apiAccounts = {};
    currentAccountFuturesPositions = {};
}

} // namespace morvi
