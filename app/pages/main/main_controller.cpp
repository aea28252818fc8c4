/*
 * Holds the index of the active main tab and announces changes under one update id, on which the
 * left bar and the main page act. Changes come either as an index from a click or as a route name
 * that is mapped to its place in the route list.
 */
#include "pages/main/main_controller.h"

#include "pages/shell/main_shell_links.h"

namespace morvi {

const QStringList& MainController::mainNavRoutes()
{
    static const QStringList routes{
        QStringLiteral("/home"),     QStringLiteral("/marketIntelligence"), QStringLiteral("/marketTrade"),
        QStringLiteral("/bluePrint"), QStringLiteral("/market"),            QStringLiteral("/analysis"),
    };
    return routes;
}

void MainController::setActiveNavIndex(int index)
{
    if (index < 0 || index >= kTabCount || index == m_activeNavIndex)
        return;
    const bool enteringMarket = mainNavRoutes().at(index) == QLatin1String("/market");
    // Stored before the update goes out, because listeners read activeNavIndex() while handling
    // it.
    m_activeNavIndex = index;
    update(kNavUpdateId);
    if (!enteringMarket)
        return;
    const MainShellLinks& links = MainShellLinks::instance();
    // Each link may be empty, so it is tested before it is called.
    if (links.extensionControllerRegistered && links.extensionControllerRegistered() && links.refreshExtensionsOnEnter)
        links.refreshExtensionsOnEnter();
}

void MainController::syncActiveIndexFromRoute(const QString& routeName)
{
    // A repeated route is ignored, so it does not undo a tab chosen by click since.
    if (m_lastSyncedRoute == routeName)
        return;
    m_lastSyncedRoute = routeName;
    if (routeName == QLatin1String("/")) {
        setActiveNavIndex(0);
        return;
    }
    const qsizetype index = mainNavRoutes().indexOf(routeName);
    if (index >= 0)
        setActiveNavIndex(int(index));
}

void MainController::onReady()
{
    initData();
}

void MainController::initData()
{
    update(kNavUpdateId);
}

} // namespace morvi
