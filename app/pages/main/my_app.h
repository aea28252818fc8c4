#pragma once

#include <optional>

#include <QWidget>

#include "common/routers/route_pages.h"

namespace morvi {

class AppShortcutHost;
class MainPage;

// A pass-through wrapper of the root shortcut host; remembers the view it is shown in.
class KeyboardStateGuard final : public QWidget
{
    Q_OBJECT
public:
    explicit KeyboardStateGuard(QWidget* child, QWidget* parent = nullptr);
    std::optional<qint64> viewId() const { return m_viewId; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<qint64> m_viewId;
};

// Page controllers of the main window, registered lazily.
class MainBinding final
{
public:
    MainBinding() = delete;
    static void dependencies();
};

// The application shown in the main window: the routes, the initial binding and, around the
// page, the global shortcut host on the dark page background.
class MyApp final : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Morvi Direzi");

    explicit MyApp(QWidget* parent = nullptr);

    MainPage* mainPage() const { return m_page; }
    AppShortcutHost* shortcutHost() const { return m_host; }
    KeyboardStateGuard* keyboardGuard() const { return m_guard; }
    const QString& currentRoute() const { return m_route; }

    // Shows a named route (every one shows the main page) and tells the routing callback.
    void navigateTo(const QString& routeName);

    // Called after every route change; dialogs, bottom sheets and nameless routes are ignored.
    static void routingCallback(const std::optional<RouteInfo>& routing);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MainPage* m_page = nullptr;
    AppShortcutHost* m_host = nullptr;
    KeyboardStateGuard* m_guard = nullptr;
    QString m_route;
};

} // namespace morvi
