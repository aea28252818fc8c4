#include "pages/shell/main_shell_links.h"

namespace morvi {

MainShellLinks& MainShellLinks::instance()
{
    static MainShellLinks links;
    return links;
}

void MainShellLinks::reset()
{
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
    showTab = {};
    currentLoggedInAccount = {};
    apiAccounts = {};
    currentAccountFuturesPositions = {};
}

} // namespace morvi
