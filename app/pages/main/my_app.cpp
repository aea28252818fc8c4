/*
 * Assembles the application's widget tree and connects routes and deep links to the main
 * controllers. Construction registers the controllers, nests the page in the shortcut host and the
 * guard, and then shows the initial route. A route change goes to the observer first and then to
 * the callback that brings the active navigation index in line. Deep links reach the same
 * controller through functions that look it up when called, so they hold no pointer to it.
 */
#include "pages/main/my_app.h"

#include <QPainter>
#include <QVBoxLayout>

#include "common/services/notification/app_notification_service.h"
#include "global/service_registry.h"
#include "pages/analysis/analysis_controller.h"
#include "pages/home/home_controller.h"
#include "pages/main/main_controller.h"
#include "pages/main/main_page.h"
#include "pages/shell/main_shell_links.h"
#include "windowing/services/deep_link.h"
#include "windowing/services/window_control_service.h"
#include "windowing/widgets/app_shortcut_host.h"
#include "windowing/widgets/qt_window_toolkit.h"

namespace morvi {

KeyboardStateGuard::KeyboardStateGuard(QWidget* child, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

void KeyboardStateGuard::showEvent(QShowEvent* event)
{
    // The id is read here and not in the constructor because window() depends on the final parent
    // chain. It is empty before the first show and is determined again on each later one.
    QWidget::showEvent(event);
    // The toolkit's view id: a secondary window's own, else the main window's.
    const auto* view = qobject_cast<const AppWindowView*>(window());
    m_viewId = view ? view->viewId() : QtWindowToolkit::kImplicitViewId;
}

void MainBinding::dependencies()
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    // Testing both states makes a repeated call keep an entry that already exists, whether
    // registered or merely prepared. The deep link targets below are set again on each call.
    if (!registry.isRegistered<MainController>() && !registry.isPrepared<MainController>())
        registry.lazyPut<MainController>([] { return std::make_unique<MainController>(); });
    if (!registry.isRegistered<AppNotificationService>() && !registry.isPrepared<AppNotificationService>())
        registry.lazyPut<AppNotificationService>([] { return std::make_unique<AppNotificationService>(); });
    if (!registry.isRegistered<AnalysisController>() && !registry.isPrepared<AnalysisController>())
        registry.lazyPut<AnalysisController>([] { return std::make_unique<AnalysisController>(); });
    if (!registry.isRegistered<HomeController>() && !registry.isPrepared<HomeController>())
        registry.lazyPut<HomeController>([] { return std::make_unique<HomeController>(); });

    DeepLinkTargets targets;
    targets.mainControllersRegistered = [] {
        ServiceRegistry& r = ServiceRegistry::instance();
        const MainShellLinks& links = MainShellLinks::instance();
        // A main controller that is only prepared is enough, but the extension side must also have
        // installed its hook and that hook must return true.
        const bool main = r.isRegistered<MainController>() || r.isPrepared<MainController>();
        return main && links.extensionControllerRegistered && links.extensionControllerRegistered();
    };
    targets.setActiveNavIndex = [](int index) {
        if (auto* controller = tryFind<MainController>())
            controller->setActiveNavIndex(index);
    };
    targets.focusCurrentWindow = [] { WindowFocusService::focusCurrentWindow(); };
    // The id is taken by value so that it lives in the coroutine's frame across the suspension; a
    // reference could dangle by then.
    targets.openExtensionDetailById = [](QString id) -> QCoro::Task<void> {
        const MainShellLinks& links = MainShellLinks::instance();
        if (links.openExtensionDetailById)
            co_await links.openExtensionDetailById(id);
    };
    DeepLinks::setTargets(std::move(targets));
}

MyApp::MyApp(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("my_app"));
    setWindowTitle(kTitle);
    // Runs before the page is created, so the controllers can already be found while MainPage is
    // being built.
    MainBinding::dependencies();
    m_page = new MainPage;
    m_host = new AppShortcutHost(m_page, {ShortcutScopes::global()}, {}, true);
    m_guard = new KeyboardStateGuard(m_host);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_guard);
    navigateTo(RoutePages::initialRoute());
}

void MyApp::navigateTo(const QString& routeName)
{
    // An unknown name leaves the current route unchanged and notifies nobody.
    if (!RoutePages::isKnownRoute(routeName))
        return;
    const RouteInfo route{routeName, false, false};
    RoutePages::observer().didPush(route);
    m_route = routeName;
    routingCallback(route);
}

void MyApp::routingCallback(const std::optional<RouteInfo>& routing)
{
    if (!routing || routing->isDialog || routing->isBottomSheet || routing->name.isEmpty())
        return;
    // Never creates the controller.
    if (!ServiceRegistry::instance().isRegistered<MainController>())
        return;
    // The namespace is spelled out because QWidget has a static find() of its own, which would
    // hide this one inside the class.
    morvi::find<MainController>().syncActiveIndexFromRoute(routing->name);
}

void MyApp::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF262626));
}

} // namespace morvi
