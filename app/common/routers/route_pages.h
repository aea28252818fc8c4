#pragma once

#include <QString>
#include <QStringList>

namespace morvi {

// One route as the observer sees it.
struct RouteInfo
{
    QString name;
    bool isDialog = false;
    bool isBottomSheet = false;
};

// Keeps the history of route names (for the debug console only).
class RouteObservers final
{
public:
    explicit RouteObservers(QStringList* history);

    void didPush(const RouteInfo& route);
    void didPop(const RouteInfo& route);
    void didRemove(const RouteInfo& route);
    void didReplace(const RouteInfo& oldRoute, const RouteInfo& newRoute);

private:
    void log(const char* event) const;

    QStringList* m_history;
};

// The named routes of the main window; every one shows the main page.
class RoutePages final
{
public:
    RoutePages() = delete;

    static const QStringList& list();
    static QString initialRoute() { return QStringLiteral("/home"); }
    static RouteObservers& observer();
    static QStringList& history();
    static bool isKnownRoute(const QString& name) { return list().contains(name); }
};

} // namespace morvi
