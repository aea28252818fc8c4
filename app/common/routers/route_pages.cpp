/*
 * Keeps a list of route names up to date as routes are pushed, popped, removed and replaced, and
 * holds the fixed table of known routes. The observer writes into the history list that RoutePages
 * owns, and both are created on first use. Each event ends by tracing the whole list to a debug
 * category.
 */
#include "common/routers/route_pages.h"

#include <QLoggingCategory>

namespace morvi {

namespace {
// Route changes are traced only when "morvi.routes.debug=true" is in QT_LOGGING_RULES.
Q_LOGGING_CATEGORY(lcRoutes, "morvi.routes", QtInfoMsg)
} // namespace

RouteObservers::RouteObservers(QStringList* history)
    : m_history(history)
{
}

void RouteObservers::didPush(const RouteInfo& route)
{
    if (!route.name.isEmpty())
        m_history->append(route.name);
    log("didPush");
}

void RouteObservers::didPop(const RouteInfo& route)
{
    m_history->removeOne(route.name);
    log("didPop");
}

void RouteObservers::didRemove(const RouteInfo& route)
{
    m_history->removeOne(route.name);
    log("didRemove");
}

void RouteObservers::didReplace(const RouteInfo& oldRoute, const RouteInfo& newRoute)
{
    const qsizetype at = m_history->indexOf(oldRoute.name);
    if (!newRoute.name.isEmpty()) {
        // The new name takes the old one's position, which keeps the order; with no entry to
        // replace, it goes to the end.
        if (at >= 0)
            (*m_history)[at] = newRoute.name;
        else
            m_history->append(newRoute.name);
    }
    log("didReplace");
}

void RouteObservers::log(const char* event) const
{
    qCDebug(lcRoutes).noquote() << event << m_history->join(QStringLiteral(", "));
}

const QStringList& RoutePages::list()
{
    static const QStringList routes{
        QStringLiteral("/"),           QStringLiteral("/home"),   QStringLiteral("/marketIntelligence"),
        QStringLiteral("/marketTrade"), QStringLiteral("/bluePrint"), QStringLiteral("/market"),
        QStringLiteral("/analysis"),
    };
    return routes;
}

QStringList& RoutePages::history()
{
    static QStringList h;
    return h;
}

RouteObservers& RoutePages::observer()
{
    // history() is called while the observer is being built, so the list is created first and
    // destroyed after the observer that points to it.
    static RouteObservers o(&history());
    return o;
}

} // namespace morvi
