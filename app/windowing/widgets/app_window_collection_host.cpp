/*
 * Connects the window manager service to the Qt toolkit and keeps every toolkit view filled with
 * the right content. Two signals drive it: a change of views syncs the manager and rebuilds, and a
 * change of the registry rebuilds directly. A rebuild resolves each view id to an entry, then puts
 * either the application or a secondary scene shell into the view, wrapped in a resize frame. The
 * remembered view list and its signature decide whether the manager has to hear about the views
 * again.
 */
#include "windowing/widgets/app_window_collection_host.h"

#include <QStringList>

#include "global/clock.h"
#include "global/service_registry.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/services/window_control_service.h"
#include "windowing/services/window_debug_logger.h"
#include "windowing/widgets/app_window_placeholder_page.h"
#include "windowing/widgets/app_window_secondary_scene_shell.h"
#include "windowing/widgets/linux_window_resize_frame.h"
#include "windowing/widgets/qt_window_toolkit.h"

namespace morvi {

void AppWindowCollectionHost::installPlaceholderPage()
{
    // The maker captures nothing, so it may outlive the host. It hands over a page without a
    // parent; buildView gives that page to the shell.
    AppWindowSceneFactory::setPlaceholderPageMaker(
        [](const AppWindowSceneBuildContext&, const AppWindowEntry& entry) -> QObject* {
            return new AppWindowPlaceholderPage(entry);
        });
}

namespace {
// Marks the application widget inside a view, so that a later rebuild recognises it and keeps it.
const char* const kMainChildProperty = "morviMainChild";
} // namespace

AppWindowCollectionHost::AppWindowCollectionHost(QWidget* mainWindow, MainChildBuilder mainChild, QObject* parent)
    : QObject(parent)
    , m_mainChild(std::move(mainChild))
    , m_windowManager(&find<AppWindowManagerService>())
    , m_toolkit(std::make_unique<QtWindowToolkit>(mainWindow))
    , m_channel(std::make_unique<QtWindowControlChannel>(*m_toolkit))
{
    // The channel and the toolkit are installed before the first sync, so the manager already has
    // a toolkit when it receives the views.
    installPlaceholderPage();
    WindowControlService::setChannel(m_channel.get());
    m_windowManager->setToolkit(m_toolkit.get());
    connect(m_toolkit.get(), &PlatformWindowToolkit::viewsChanged, this, &AppWindowCollectionHost::syncViewsIfNeeded);
    connect(&m_windowManager->registry(), &AppWindowRegistry::changed, this, &AppWindowCollectionHost::rebuild);

    // The toolkit took in the main window before the signals were connected, so the first sync is
    // done by hand. Remembering first lets a rebuild triggered by the hand-over find matching
    // signatures and schedule no second sync.
    const CollectedViews collected = collectViews();
    remember(collected);
    handToManager(collected.views);
    rebuild();
}

AppWindowCollectionHost::~AppWindowCollectionHost()
{
    // Clears just what this host installed: a channel or toolkit set by someone else in the
    // meantime stays. The manager may already be gone, hence the null test.
    if (WindowControlService::channel() == m_channel.get())
        WindowControlService::setChannel(nullptr);
    if (m_windowManager && m_windowManager->toolkit() == m_toolkit.get())
        m_windowManager->setToolkit(nullptr);
}

AppWindowCollectionHost::CollectedViews AppWindowCollectionHost::collectViews() const
{
    CollectedViews c;
    c.views = m_toolkit->views();
    QStringList ids;
    for (const auto& v : c.views)
        ids << QString::number(v.viewId);
    // Views 3 and 5 give "3,5". Sizes stay out of it, so the viewsChanged that each resize emits
    // ends in syncViewsIfNeeded without work.
    c.signature = ids.join(u',');
    c.readinessSignature = c.signature;
    return c;
}

void AppWindowCollectionHost::remember(const CollectedViews& c)
{
    m_views = c.views;
    m_viewSignature = c.signature;
    m_viewReadinessSignature = c.readinessSignature;
    // Drops the log lines of views that no longer exist. erase returns the next iterator, which
    // keeps the loop valid.
    for (auto it = m_resolvedEntryLog.begin(); it != m_resolvedEntryLog.end();) {
        const bool present = std::any_of(c.views.begin(), c.views.end(), [&](const auto& v) { return v.viewId == it->first; });
        it = present ? std::next(it) : m_resolvedEntryLog.erase(it);
    }
}

void AppWindowCollectionHost::handToManager(const std::vector<PlatformView>& views)
{
    if (!m_windowManager)
        return;
    ++m_syncCount;
    m_windowManager->syncPlatformViews(views);
}

void AppWindowCollectionHost::syncViewsIfNeeded()
{
    const CollectedViews c = collectViews();
    if (c.signature == m_viewSignature && c.readinessSignature == m_viewReadinessSignature)
        return;
    handToManager(c.views);
    remember(c);
    rebuild();
}

void AppWindowCollectionHost::scheduleViewSync(CollectedViews collected)
{
    if (m_viewSyncScheduled)
        return;
    // The flag is cleared before the hand-over, because the manager may change the registry during
    // it and the resulting rebuild must be able to schedule again.
    m_viewSyncScheduled = true;
    Clock::singleShot(0, this, [this, collected = std::move(collected)] {
        m_viewSyncScheduled = false;
        handToManager(collected.views);
        remember(collected);
    });
}

AppWindowCollectionHost::ViewChild AppWindowCollectionHost::resolveViewChild(qint64 viewId) const
{
    ViewChild child;
    if (!m_windowManager)
        return child;
    std::optional<AppWindowEntry> entry = m_windowManager->resolveWindowEntryForViewId(viewId);
    // A sole pending window can be matched to a view without doubt. With two or more pending, the
    // view keeps whatever the manager resolved, be it a placeholder or nothing.
    const std::vector<AppWindowEntry> pending = m_windowManager->pendingWindows();
    child.source = QStringLiteral("registry_or_managed");
    if (entry && entry->canReuseAsPlaceholder() && pending.size() == 1) {
        entry = pending.front();
        child.source = QStringLiteral("placeholder_to_pending");
    } else if (!entry && pending.size() == 1) {
        entry = pending.front();
        child.source = QStringLiteral("null_to_pending");
    }
    // Past this test the entry is set, which buildView relies on when it dereferences it for a
    // secondary scene.
    if (!entry || entry->isMain()) {
        child.kind = ViewChild::Kind::mainChild;
        child.entry = entry;
        return child;
    }
    child.kind = ViewChild::Kind::secondaryScene;
    child.entry = entry;
    return child;
}

AppWindowSecondarySceneShell* AppWindowCollectionHost::shellForView(qint64 viewId) const
{
    AppWindowView* view = m_toolkit->windowView(viewId);
    if (!view)
        return nullptr;
    // Undoes the nesting made by buildView: view, resize frame, shell. A frame that holds the
    // application gives nullptr, since the cast of its child fails.
    if (auto* frame = qobject_cast<LinuxWindowResizeFrame*>(view->content()))
        return qobject_cast<AppWindowSecondarySceneShell*>(frame->child());
    return nullptr;
}

void AppWindowCollectionHost::rebuild()
{
    if (m_rebuilding || !m_windowManager)
        return;
    // Building a scene can change the registry and so call back into rebuild; the flag makes that
    // nested call return at once.
    m_rebuilding = true;
    CollectedViews c = collectViews();
    std::vector<PlatformView> views = m_views;
    if (c.signature != m_viewSignature || c.readinessSignature != m_viewReadinessSignature) {
        // Copied before c is moved into the scheduled sync. This pass already builds the new
        // views, while the manager hears of them afterwards.
        views = c.views;
        scheduleViewSync(std::move(c));
    }
    for (const auto& v : views)
        buildView(v.viewId);
    m_rebuilding = false;
}

void AppWindowCollectionHost::buildView(qint64 viewId)
{
    // Null for the main window, whose id is not among the windows the toolkit created; its content
    // is left alone, though its resolution is still logged.
    AppWindowView* view = m_toolkit->windowView(viewId);
    const ViewChild child = resolveViewChild(viewId);

    if (WindowDebugLogger::enabled()) {
        const QString line = QStringLiteral("viewId=") + QString::number(viewId) + QStringLiteral(" renderedAs=")
            + (child.kind == ViewChild::Kind::mainChild ? QStringLiteral("main_child") : QStringLiteral("secondary_scene"))
            + QStringLiteral(" source=") + child.source + QStringLiteral(" entry=")
            + (child.entry ? WindowDebugLogger::describeEntry(*child.entry) : QStringLiteral("-"));
        // Logs a view once per distinct result, so repeated rebuilds with the same outcome stay
        // quiet.
        if (m_resolvedEntryLog[viewId] != line) {
            m_resolvedEntryLog[viewId] = line;
            WindowDebugLogger::log(line);
        }
    }

    // The main window shows the application itself.
    if (!view)
        return;
    if (child.kind == ViewChild::Kind::mainChild) {
        // A view with no window of its own shows the application too.
        if (auto* frame = qobject_cast<LinuxWindowResizeFrame*>(view->content());
            frame && frame->child() && frame->child()->property(kMainChildProperty).toBool())
            return;
        QWidget* app = m_mainChild ? m_mainChild() : nullptr;
        // With no builder, or one that returns nothing, the view is emptied.
        if (!app) {
            view->setContent(nullptr);
            return;
        }
        app->setProperty(kMainChildProperty, true);
        view->setContent(new LinuxWindowResizeFrame(LinuxWindowResizeFrame::enabledOnThisPlatform(), app));
        return;
    }
    const AppWindowEntry& entry = *child.entry;
    if (AppWindowSecondarySceneShell* shell = shellForView(viewId)) {
        // Same window and same scene: updating the entry keeps the page and its state. A different
        // id or scene type falls through and gets a new shell.
        if (shell->entry().id() == entry.id() && shell->entry().sceneType() == entry.sceneType()) {
            shell->setEntry(entry);
            return;
        }
    }
    QObject* built = m_windowManager->sceneFactory().buildScene(AppWindowSceneBuildContext{view}, entry);
    // The factory returns a QObject. One that is not a widget cannot be shown, so it is disposed
    // of and the shell gets an empty page.
    QWidget* page = qobject_cast<QWidget*>(built);
    if (built && !page)
        built->deleteLater();
    auto* shell = new AppWindowSecondarySceneShell(entry, page);
    view->setContent(new LinuxWindowResizeFrame(LinuxWindowResizeFrame::enabledOnThisPlatform(), shell));
}

} // namespace morvi
