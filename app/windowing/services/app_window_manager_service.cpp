/*
 * Opens, focuses, resizes and closes secondary native windows and keeps the registry in step with
 * the views the toolkit lists. Opening records a pending entry, creates the native window,
 * attaches its view, then applies chrome, position and focus. Closing destroys the controller and
 * ends in finalizeWindowClose, which removes the managed window, closes the entry and wakes
 * waiters. Both the registry and m_managedWindows are keyed by window id, so code that resumes
 * after a co_await or timer looks the window up again. When the main view disappears, the managed
 * windows are closed too.
 */
#include "windowing/services/app_window_manager_service.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QCoreApplication>
#include <QEvent>

#include "common/i18n/translation.h"
#include "global/service_registry.h"
#include "windowing/services/app_window_command_bus.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/services/window_control_service.h"
#include "windowing/services/window_debug_logger.h"

namespace morvi {

using State = AppWindowLifecycleState;
using Container = AppWindowContainerType;

namespace {

const QSizeF kDefaultPreferredSize(1024, 768);

// Runs a window-control call and swallows its failure.
QCoro::Task<bool> attempt(QCoro::Task<void> call)
{
    // Whatever the call throws becomes false. Chrome, placement and parent binding go through
    // here, so their failure does not stop a window from opening; callers use the result only to
    // choose a fallback.
    try {
        co_await std::move(call);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

bool isDecoratedParameterUnsupported(const std::exception& e)
{
    // The match is on the exception text and is case-sensitive; createManagedWindow uses it to
    // decide whether a second try is worthwhile.
    return QString::fromUtf8(e.what()).contains(QLatin1String("decorated"));
}

bool finitePositive(double v)
{
    // Rejects NaN and infinity as well as zero and negative values, so such sizes never reach
    // setSize.
    return std::isfinite(v) && v > 0;
}

} // namespace

void AppWindowManagerService::ManagedWindow::disposeResizeState()
{
    // Must run before a managed window is dropped, so that no flush or settle timer stays armed
    // for it.
    resizeFlushTimer.cancel();
    resizeSettleTimer.cancel();
    pendingResize.reset();
    isApplyingResize = false;
}

AppWindowManagerService::AppWindowManagerService(AppWindowCommandBus& commandBus, AppWindowSceneFactory& sceneFactory,
                                                 QObject* parent)
    : Controller(parent)
    , m_commandBus(&commandBus)
    , m_sceneFactory(&sceneFactory)
{
}

AppWindowManagerService::~AppWindowManagerService() = default;

AppWindowManagerService& AppWindowManagerService::to()
{
    return find<AppWindowManagerService>();
}

void AppWindowManagerService::setToolkit(PlatformWindowToolkit* toolkit)
{
    // Needs to be set before the first openWindow: createManagedWindow throws without a toolkit,
    // while view syncing just does nothing.
    m_toolkit = toolkit;
}

AppWindowManagerService::ManagedWindow* AppWindowManagerService::managed(const QString& id) const
{
    // The pointer is valid only while the map holds the window. Closing erases it, so do not keep
    // it across a co_await or a call that can close windows; look it up again by id.
    auto it = m_managedWindows.find(id);
    return it == m_managedWindows.end() ? nullptr : it->second.get();
}

std::vector<QString> AppWindowManagerService::managedWindowIds() const
{
    // A copy of the keys, so callers can close windows while looping over it although closing
    // erases from the map.
    std::vector<QString> ids;
    for (const auto& [id, w] : m_managedWindows)
        ids.push_back(id);
    return ids;
}

std::optional<qint64> AppWindowManagerService::managedViewId(const QString& windowId) const
{
    if (ManagedWindow* w = managed(windowId))
        return w->viewId();
    return std::nullopt;
}

std::optional<AppWindowEntry> AppWindowManagerService::findWindowById(const QString& windowId) const
{
    return m_registry.findById(windowId);
}

std::optional<AppWindowEntry> AppWindowManagerService::findOpenSingleton(const QString& key) const
{
    // Pending, attached and detached entries all match; only closed ones are passed over. The key
    // must already be trimmed, as the entries' keys are.
    for (const auto& e : m_registry.windows())
        if (e.singletonKey() && *e.singletonKey() == key && e.lifecycleState() != State::closed)
            return e;
    return std::nullopt;
}

// ---- sizes ----

QSizeF AppWindowManagerService::resolvePreferredSize(const AppWindowEntry& e)
{
    // An explicit size wins. Otherwise a minimum of 1200x500 gives 1200x500 for a fixed-size
    // window, but 1200x768 for a resizable one, since each side takes the larger of the minimum
    // and the default.
    if (e.preferredSize())
        return *e.preferredSize();
    if (e.chrome().fixedSize && e.minSize())
        return *e.minSize();
    if (!e.minSize())
        return kDefaultPreferredSize;
    return QSizeF(std::max(e.minSize()->width(), kDefaultPreferredSize.width()),
                  std::max(e.minSize()->height(), kDefaultPreferredSize.height()));
}

std::optional<WindowSizeConstraints> AppWindowManagerService::buildPreferredConstraints(const AppWindowEntry& e)
{
    // Negative and NaN sides become 0, which stands for no bound on that side. Constraints are
    // dropped only when both sides are 0, so 600x-1 still gives a minimum width of 600.
    auto side = [](double v) { return v > 0 ? v : 0.0; };
    if (e.chrome().fixedSize) {
        const QSizeF p = resolvePreferredSize(e);
        const double w = side(p.width()), h = side(p.height());
        if (w == 0 && h == 0)
            return std::nullopt;
        // Minimum and maximum are the same, which is what keeps the size fixed: 600x400 gives
        // {600, 400, 600, 400}.
        return WindowSizeConstraints{w, h, w, h};
    }
    if (e.minSize()) {
        const double w = side(e.minSize()->width()), h = side(e.minSize()->height());
        if (w == 0 && h == 0)
            return std::nullopt;
        WindowSizeConstraints c;
        c.minWidth = w;
        c.minHeight = h;
        return c;
    }
    return std::nullopt;
}

std::optional<QSizeF> AppWindowManagerService::resolveFrameMinSize(const AppWindowEntry& e)
{
    if (e.minSize())
        return e.minSize();
    // A fixed-size window without its own minimum uses its preferred size, so the frame cannot
    // shrink below it.
    if (e.chrome().fixedSize)
        return resolvePreferredSize(e);
    return std::nullopt;
}

// ---- opening ----

QCoro::Task<QString> AppWindowManagerService::openWindow(AppWindowOpenRequest request)
{
    debug(QStringLiteral("openWindow.request"), request.id + u' ' + sceneId(request.sceneType));
    // A blank key counts as no key, so such requests always open a new window.
    const QString key = request.singletonKey ? request.singletonKey->trimmed() : QString();
    if (!key.isEmpty()) {
        if (auto existing = findOpenSingleton(key)) {
            // The existing window is reused if it is still opening, is the main window or has a
            // native window here. It is only focused: the new request's title and arguments are
            // not applied to it.
            if (existing->lifecycleState() == State::pending || existing->id() == kMainWindowId
                || managed(existing->id())) {
                co_await focusWindow(existing->id());
                co_return existing->id();
            }
            // The entry is open in the registry but no native window stands behind it, so it is
            // closed first; otherwise two open entries would share the key.
            m_registry.closeWindow(existing->id());
            syncPlatformViewsFromDispatcher();
        }
    }

    const AppWindowEntry entry = m_registry.openWindow(request);
    const QString id = entry.id();
    if (request.titleKey && !request.titleKey->isEmpty()) {
        // The filter goes in when the first key is stored, so this test must come before the
        // insertion. Once the map has emptied, the next key installs the filter again; Qt keeps a
        // single registration per filter object.
        if (m_titleKeys.empty())
            qApp->installEventFilter(this);
        m_titleKeys[id] = *request.titleKey;
    }
    try {
        const std::optional<qint64> parentViewId = resolveParentViewId(entry);
        // Both prepare calls act on the next window to be created, so they must finish before
        // createManagedWindow.
        co_await prepareNextWindowSpawnPosition(entry, parentViewId);
        co_await prepareNextWindowChrome(entry);
        createManagedWindow(entry);
        debug(QStringLiteral("openWindow.managedCreated"), id);
        tryAttachManagedWindow(id);
        ManagedWindow* w = managed(id);
        if (!w)
            throw std::runtime_error("window closed while opening");
        // The view id is copied out here because w may be gone after the next co_await. The later
        // steps take the id or viewId instead of the pointer.
        const qint64 viewId = w->viewId();
        co_await applyWindowChrome(entry, viewId);
        syncPlatformViewsFromDispatcher();
        // Tries the attachment again on a later event loop turn, for a toolkit that did not yet
        // list the new view above. An id that is no longer managed makes the attempt return false.
        Clock::singleShot(0, this, [this, id] {
            tryAttachManagedWindow(id);
            syncPlatformViewsFromDispatcher();
        });
        co_await bindNativeParentWindow(entry, parentViewId);
        co_await placeWindowOnCurrentScreen(viewId, parentViewId);
        co_await refreshCustomChromeContentBounds(entry, viewId);
        co_await activateWindow(id);
    } catch (...) {
        // Cleanup is a plain synchronous call because co_await is not allowed inside a handler.
        // The original error is held and rethrown, so the caller sees why opening failed.
        const std::exception_ptr error = std::current_exception();
        discardHalfOpenedWindow(id);
        std::rethrow_exception(error);
    }
    debug(QStringLiteral("openWindow.success"), id);
    co_return id;
}

void AppWindowManagerService::discardHalfOpenedWindow(const QString& id)
{
    // A native window that was made must not outlive its entry.
    auto it = m_managedWindows.find(id);
    if (it != m_managedWindows.end()) {
        // Taken out of the map before destroy(): if the destroyed callback runs inside that call,
        // finalizeWindowClose finds no managed window and leaves the controller to this owner.
        std::unique_ptr<ManagedWindow> w = std::move(it->second);
        m_managedWindows.erase(it);
        w->disposeResizeState();
        if (!w->controller->isDestroyed()) {
            try {
                w->controller->destroy();
            } catch (...) {
            }
        }
    }
    m_registry.closeWindow(id);
    syncPlatformViewsFromDispatcher();
}

std::optional<qint64> AppWindowManagerService::resolveParentViewId(const AppWindowEntry& entry) const
{
    const QString parent = entry.parentWindowId() ? entry.parentWindowId()->trimmed() : QString();
    if (!parent.isEmpty()) {
        auto p = m_registry.findById(parent);
        // An unknown named parent yields none. There is no fallback to the main window here, even
        // for a modal dialog; that applies only when no parent is named.
        return p ? p->viewId() : std::nullopt;
    }
    if (entry.containerType() == Container::modalDialog) {
        auto main = m_registry.findById(kMainWindowId);
        return main ? main->viewId() : std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<void> AppWindowManagerService::prepareNextWindowSpawnPosition(AppWindowEntry entry,
                                                                          std::optional<qint64> parentViewId)
{
    // A plain dialog is not spawned over its parent even if it names one;
    // placeWindowOnCurrentScreen can still centre it there once it exists.
    const bool overParent = entry.containerType() == Container::modalDialog
        || (entry.containerType() == Container::regular && entry.parentWindowId()
            && !entry.parentWindowId()->trimmed().isEmpty());
    if (overParent && parentViewId) {
        if (co_await attempt(WindowControlService::prepareNextWindowSpawnOnParentByViewId(*parentViewId)))
            co_return;
    }
    co_await attempt(WindowControlService::prepareNextWindowSpawnOnCurrentScreen());
}

QCoro::Task<void> AppWindowManagerService::prepareNextWindowChrome(AppWindowEntry entry)
{
    WindowFrameOptions o{entry.chrome(), resolvePreferredSize(entry), resolveFrameMinSize(entry)};
    co_await attempt(WindowControlService::prepareNextWindowChrome(o));
}

void AppWindowManagerService::createManagedWindow(const AppWindowEntry& entry)
{
    if (!m_toolkit)
        throw std::runtime_error("no window toolkit installed");
    NativeWindowSpec spec;
    spec.preferredSize = resolvePreferredSize(entry);
    spec.constraints = buildPreferredConstraints(entry);
    spec.title = entry.title();
    spec.decorated = true;
    spec.keepAboveParent = entry.sceneType() == AppWindowSceneType::settings;

    const QString id = entry.id();
    // The callbacks capture the id by value and not the managed window, which does not exist yet.
    // A close request goes through closeWindow, and the destroyed notice leads to the final
    // cleanup.
    auto makeDelegate = [this, id]() {
        NativeWindowDelegate d;
        d.onCloseRequested = [this, id] { closeWindow(id); };
        d.onDestroyed = [this, id] { finalizeWindowClose(id); };
        return d;
    };
    auto create = [&](const NativeWindowSpec& s) {
        // Dialogs and modal dialogs are created the same way; what sets a modal one apart is the
        // later bindNativeParentWindow step.
        return entry.containerType() == Container::regular ? m_toolkit->createRegularWindow(s, makeDelegate())
                                                           : m_toolkit->createDialogWindow(s, makeDelegate());
    };
    std::unique_ptr<NativeWindowController> controller;
    try {
        controller = create(spec);
    } catch (const std::exception& e) {
        // Only a complaint about "decorated" earns one retry with that option unset. Any other
        // error, or a failure of the retry, reaches openWindow, and nothing has been added to
        // m_managedWindows by then.
        if (!isDecoratedParameterUnsupported(e))
            throw;
        spec.decorated.reset();
        controller = create(spec);
    }
    auto w = std::make_unique<ManagedWindow>();
    w->windowId = id;
    w->containerType = entry.containerType();
    w->controller = std::move(controller);
    m_managedWindows[id] = std::move(w);
}

bool AppWindowManagerService::tryAttachManagedWindow(const QString& id)
{
    ManagedWindow* w = managed(id);
    if (!w || !m_toolkit)
        return false;
    const qint64 viewId = w->viewId();
    const auto views = m_toolkit->views();
    const bool listed = std::any_of(views.begin(), views.end(), [&](const auto& v) { return v.viewId == viewId; });
    // A view the toolkit does not list yet is not an error: the entry stays as it is and a later
    // call can attach it.
    if (!listed) {
        debug(QStringLiteral("tryAttachManagedWindow.wait"), id);
        return false;
    }
    const bool attached = m_registry.attachPendingWindowToView(viewId, id);
    debug(QStringLiteral("tryAttachManagedWindow.result"), id + (attached ? QStringLiteral(" attached") : QStringLiteral(" unchanged")));
    return attached;
}

QCoro::Task<void> AppWindowManagerService::applyWindowChrome(AppWindowEntry entry, qint64 viewId)
{
    WindowFrameOptions o{entry.chrome(), resolvePreferredSize(entry), resolveFrameMinSize(entry)};
    co_await attempt(WindowControlService::configureWindowChromeByViewId(viewId, o));
}

QCoro::Task<void> AppWindowManagerService::bindNativeParentWindow(AppWindowEntry entry,
                                                                  std::optional<qint64> parentViewId)
{
    ManagedWindow* w = managed(entry.id());
    // Only modal dialogs are bound, and never to their own view.
    if (entry.containerType() != Container::modalDialog || !parentViewId || !w || w->viewId() == *parentViewId)
        co_return;
    co_await attempt(WindowControlService::bindChildWindowToParentByViewId(w->viewId(), *parentViewId));
}

QCoro::Task<void> AppWindowManagerService::placeWindowOnCurrentScreen(qint64 viewId, std::optional<qint64> parentViewId)
{
    if (parentViewId && *parentViewId != viewId) {
        // If centring on the parent fails, the window is centred on the current screen instead.
        if (co_await attempt(WindowControlService::centerWindowOnParentByViewId(viewId, *parentViewId)))
            co_return;
    }
    co_await attempt(WindowControlService::centerWindowOnCurrentScreen(viewId));
}

QCoro::Task<void> AppWindowManagerService::refreshCustomChromeContentBounds(AppWindowEntry entry, qint64 viewId)
{
    if (entry.chrome().showSystemTitleBar)
        co_return;
    co_await sleepFor(kChromeSettleMs);
    // The window may have been closed during the wait, so the entry is checked here and the
    // managed window again after the next co_await.
    if (!m_registry.findById(entry.id()))
        co_return;
    co_await applyWindowChrome(entry, viewId);
    ManagedWindow* w = managed(entry.id());
    if (!w || w->controller->isDestroyed())
        co_return;
    const QSizeF size = w->controller->contentSize();
    // Sends the window the content size it already reports, now that the chrome has been applied
    // again.
    if (finitePositive(size.width()) && finitePositive(size.height()))
        w->controller->setSize(size);
}

QCoro::Task<void> AppWindowManagerService::activateWindow(QString id)
{
    ManagedWindow* w = managed(id);
    if (!w)
        co_return;
    const qint64 viewId = w->viewId();
    // Copied before the awaits, since w may be deleted while this coroutine is suspended. A modal
    // dialog stops after the two view-level activations; other windows are also activated through
    // their controller, now and on a later event loop turn.
    const Container type = w->containerType;
    co_await attempt(WindowControlService::activateWindowByViewId(viewId));
    co_await sleepFor(kActivateRepeatMs);
    co_await attempt(WindowControlService::activateWindowByViewId(viewId));
    if (type == Container::modalDialog)
        co_return;
    auto activateNow = [this, id] {
        ManagedWindow* m = managed(id);
        if (!m || m->controller->isDestroyed())
            return;
        try {
            m->controller->activate();
        } catch (...) {
        }
    };
    activateNow();
    Clock::singleShot(0, this, activateNow);
}

// ---- focus ----

QCoro::Task<void> AppWindowManagerService::focusWindow(QString windowId)
{
    auto entry = m_registry.findById(windowId);
    if (!entry)
        co_return;
    if (entry->id() == kMainWindowId) {
        co_await attempt(WindowControlService::focusCurrentWindow());
        co_return;
    }
    if (managed(windowId)) {
        co_await activateWindow(windowId);
        co_return;
    }
    // The registry knows the window but this service holds no native window for it, so the request
    // goes out on the command bus.
    dispatchCommand(AppWindowCommand::make(AppWindowCommand::Kind::focus, windowId));
}

void AppWindowManagerService::dispatchCommand(const AppWindowCommand& command)
{
    if (m_commandBus)
        m_commandBus->dispatch(command);
}

// ---- closing ----

QCoro::Task<void> AppWindowManagerService::closeWindow(QString windowId)
{
    ManagedWindow* w = managed(windowId);
    if (!w) {
        m_registry.closeWindow(windowId);
        co_return;
    }
    // A second close of the same window waits on the first one's completion and does not call
    // destroy() again.
    if (auto it = m_pendingCloses.find(windowId); it != m_pendingCloses.end()) {
        Completion same = it->second;
        co_await same;
        co_return;
    }
    Completion done;
    // Stored before destroy(), because the destroyed callback may run inside that call and
    // finalizeWindowClose must find the entry to complete it. For the same reason w must not be
    // used after destroy().
    m_pendingCloses.emplace(windowId, done);
    if (!w->controller->isDestroyed()) {
        try {
            w->controller->destroy();
        } catch (...) {
            finalizeWindowClose(windowId);
            throw;
        }
    }
    if (!done.isCompleted()) {
        // If no destroyed callback arrives within kCloseWaitMs, the window is finalized anyway, so
        // waiters are not left hanging.
        ScopedTimer timeout = Clock::singleShot(kCloseWaitMs, this, [this, windowId, done] {
            if (!done.isCompleted())
                finalizeWindowClose(windowId);
        });
        co_await done;
    }
}

void AppWindowManagerService::finalizeWindowClose(const QString& windowId)
{
    debug(QStringLiteral("finalizeWindowClose"), windowId);
    if (auto it = m_managedWindows.find(windowId); it != m_managedWindows.end()) {
        std::unique_ptr<ManagedWindow> w = std::move(it->second);
        // Erased before the calls below, so a repeated or nested finalize for this id finds no
        // managed window and cannot release the controller twice.
        m_managedWindows.erase(it);
        w->disposeResizeState();
        // The controller may be the caller (its destroyed callback); let it finish first.
        NativeWindowController* raw = w->controller.release();
        Clock::singleShot(0, nullptr, [raw] { delete raw; });
    }
    m_registry.closeWindow(windowId);
    if (auto it = m_pendingCloses.find(windowId); it != m_pendingCloses.end()) {
        Completion c = it->second;
        // Removed before complete(), so code resumed by it no longer sees this close as pending.
        m_pendingCloses.erase(it);
        c.complete();
    }
    syncPlatformViewsFromDispatcher();
}

QCoro::Task<void> AppWindowManagerService::closeAllSecondaryWindows()
{
    const std::vector<QString> ids = managedWindowIds();
    ++m_closingAll;
    emit windowsClosingWithApp();
    for (const QString& id : ids)
        co_await closeWindow(id);
    --m_closingAll;
}

void AppWindowManagerService::onClose()
{
    // The map is emptied first, so a destroyed callback during destroy() finds nothing to release.
    // The controllers stay owned by the local map and are deleted when it goes out of scope.
    auto windows = std::move(m_managedWindows);
    m_managedWindows.clear();
    for (auto& [id, w] : windows) {
        w->disposeResizeState();
        if (!w->controller->isDestroyed()) {
            try {
                w->controller->destroy();
            } catch (...) {
            }
        }
    }
}

// ---- titles and arguments ----

void AppWindowManagerService::updateWindowTitle(const QString& windowId, const QString& title)
{
    m_registry.updateWindowTitle(windowId, title);
    if (ManagedWindow* w = managed(windowId); w && !w->controller->isDestroyed())
        w->controller->setTitle(title);
}

bool AppWindowManagerService::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::LanguageChange) {
        for (auto it = m_titleKeys.begin(); it != m_titleKeys.end();) {
            // Keys of closed windows are not removed at closing time; they are dropped here, once
            // the registry no longer finds the window.
            if (!m_registry.findById(it->first)) {
                it = m_titleKeys.erase(it);
                continue;
            }
            updateWindowTitle(it->first, lookUpText(it->second));
            ++it;
        }
    }
    // The event is only observed and still goes on to its receiver.
    return Controller::eventFilter(watched, event);
}

void AppWindowManagerService::updateWindowArguments(const QString& windowId, const AppWindowArguments& arguments)
{
    m_registry.updateWindowArguments(windowId, arguments);
}

// ---- views ----

std::optional<AppWindowEntry> AppWindowManagerService::resolveWindowEntryForViewId(qint64 viewId) const
{
    auto e = m_registry.findByViewId(viewId);
    // An idle placeholder is not the final answer: a managed window may already own this view
    // without being attached to it yet. The placeholder is returned only if no such window has an
    // entry.
    if (e && !e->canReuseAsPlaceholder())
        return e;
    for (const auto& [id, w] : m_managedWindows) {
        if (w->viewId() == viewId) {
            if (auto m = m_registry.findById(id))
                return m;
        }
    }
    return e;
}

qint64 AppWindowManagerService::resolvePrimaryViewId(const std::vector<PlatformView>& views) const
{
    auto listed = [&](qint64 id) {
        return std::any_of(views.begin(), views.end(), [&](const auto& v) { return v.viewId == id; });
    };
    // The order is the main window's listed view, then the largest area, with the lower id winning
    // a tie. Views of 800x600 and 1024x768 give the second. If no area is positive, a listed
    // implicit view is preferred. The list must not be empty, which syncPlatformViews ensures.
    if (auto main = m_registry.findById(kMainWindowId); main && main->viewId() && listed(*main->viewId()))
        return *main->viewId();
    const PlatformView* best = nullptr;
    double bestArea = 0;
    for (const auto& v : views) {
        const double area = v.physicalSize.width() * v.physicalSize.height();
        if (!best || area > bestArea || (area == bestArea && v.viewId < best->viewId)) {
            best = &v;
            bestArea = area;
        }
    }
    if (!(bestArea > 0) && m_toolkit) {
        if (auto implicit = m_toolkit->implicitViewId(); implicit && listed(*implicit))
            return *implicit;
    }
    return best->viewId;
}

void AppWindowManagerService::syncPlatformViews(const std::vector<PlatformView>& views)
{
    if (views.empty())
        return;
    debug(QStringLiteral("syncPlatformViews.start"), WindowDebugLogger::describeViews(views));
    auto main = m_registry.findById(kMainWindowId);
    // Before the main window has a view, its absence means nothing, so this check is skipped and
    // the sync goes on.
    if (main && main->viewId()) {
        const qint64 mainView = *main->viewId();
        if (std::none_of(views.begin(), views.end(), [&](const auto& v) { return v.viewId == mainView; })) {
            debug(QStringLiteral("syncPlatformViews.mainMissing"));
            closeSecondaryWindowsAfterMainWindowClosed();
            return;
        }
    }
    m_closingAfterMainWindowClosed = false;
    std::vector<qint64> ids;
    for (const auto& v : views)
        ids.push_back(v.viewId);
    m_registry.syncViews(resolvePrimaryViewId(views), ids);
    std::vector<std::pair<qint64, QString>> toReattach;
    for (const auto& [id, w] : m_managedWindows)
        if (std::find(ids.begin(), ids.end(), w->viewId()) != ids.end())
            toReattach.emplace_back(w->viewId(), id);
    // syncViews receives only view ids, so this step tells the registry which managed window owns
    // which view. The pairs are gathered first so that m_managedWindows is not being iterated
    // while the registry changes.
    for (const auto& [view, id] : toReattach)
        m_registry.reattachWindowToView(view, id);
    debug(QStringLiteral("syncPlatformViews.end"));
}

void AppWindowManagerService::closeSecondaryWindowsAfterMainWindowClosed()
{
    // Each close ends in another view sync, which finds the main view still missing and comes back
    // here; the flag stops that recursion. It is cleared by the next sync that passes the
    // main-view check.
    if (m_closingAfterMainWindowClosed)
        return;
    m_closingAfterMainWindowClosed = true;
    debug(QStringLiteral("closeSecondaryWindowsAfterMainWindowClosed.start"));
    emit windowsClosingWithApp();
    for (const QString& id : managedWindowIds()) {
        // The lambda captures nothing and takes its data as parameters, because those are copied
        // into the coroutine frame while captures would die with the temporary lambda. The closes
        // are not awaited, so one slow window does not hold up the others.
        [](AppWindowManagerService* self, QString windowId) -> QCoro::Task<void> {
            try {
                co_await self->closeWindow(windowId);
            } catch (const std::exception& e) {
                self->debug(QStringLiteral("closeSecondaryWindowsAfterMainWindowClosed.error"),
                            windowId + u' ' + QString::fromUtf8(e.what()));
                self->finalizeWindowClose(windowId);
            }
        }(this, id);
    }
    Clock::singleShot(0, this, [this] { syncPlatformViewsFromDispatcher(); });
}

void AppWindowManagerService::syncPlatformViewsFromDispatcher()
{
    if (!m_toolkit)
        return;
    const auto views = m_toolkit->views();
    if (!views.empty())
        syncPlatformViews(views);
}

// ---- content-height resizing ----

void AppWindowManagerService::resizeManagedWindowHeight(const QString& windowId, double contentHeight)
{
    ManagedWindow* w = managed(windowId);
    if (!w || !finitePositive(contentHeight))
        return;
    // A newer height overwrites the pending one: 300 followed by 420 before the flush resizes
    // once, to 420.
    w->pendingResize = contentHeight;
    scheduleResizeFlush(windowId, kResizeDebounceMs);
}

void AppWindowManagerService::scheduleResizeFlush(const QString& windowId, qint64 delayMs)
{
    ManagedWindow* w = managed(windowId);
    if (!w)
        return;
    w->resizeFlushTimer = Clock::singleShot(delayMs, this, [this, windowId] { flushResize(windowId); });
}

void AppWindowManagerService::flushResize(const QString& windowId)
{
    ManagedWindow* w = managed(windowId);
    if (!w || !w->pendingResize)
        return;
    // The previous resize has not settled yet, so the height stays pending and is tried again
    // later.
    if (w->isApplyingResize) {
        scheduleResizeFlush(windowId, kResizeRetryMs);
        return;
    }
    if (w->controller->isDestroyed()) {
        w->pendingResize.reset();
        return;
    }
    applyResize(*w, w->controller->contentSize(), *w->pendingResize);
}

void AppWindowManagerService::applyResize(ManagedWindow& w, QSizeF current, double requestedHeight)
{
    // The last requested width is preferred to the measured one, so repeated height changes do not
    // let the width drift. The result is raised to kResizeMinWidth if it is smaller.
    double width = current.width() > 0 ? current.width() : 0;
    if (w.lastRequestedSize && w.lastRequestedSize->width() > 0)
        width = w.lastRequestedSize->width();
    if (!(width > kResizeMinWidth))
        width = kResizeMinWidth;
    const double height = requestedHeight > 0 ? requestedHeight : 0;
    if (!finitePositive(width) || !finitePositive(height)) {
        w.pendingResize.reset();
        return;
    }
    const QSizeF target(width, height);
    auto near = [](QSizeF a, QSizeF b) {
        return std::abs(a.width() - b.width()) < 0.5 && std::abs(a.height() - b.height()) < 0.5;
    };
    // Differences under half a pixel count as equal: at a height of 600, a request for 600.3 with
    // the same width changes nothing but is still remembered as the last request.
    if (near(current, target)) {
        w.pendingResize.reset();
        w.lastRequestedSize = target;
        return;
    }
    // The same target was already sent, so it is not sent again even if the window reports another
    // size.
    if (w.lastRequestedSize && near(*w.lastRequestedSize, target)) {
        w.pendingResize.reset();
        return;
    }
    w.pendingResize.reset();
    w.isApplyingResize = true;
    w.lastRequestedSize = target;
    // Constraints come before the size, because those left by the previous resize still pin the
    // old height.
    w.controller->setConstraints(WindowSizeConstraints::tight(target));
    w.controller->setSize(target);
    const QString id = w.windowId;
    // The flag stays set until the window has had time to settle. The timer captures the id since
    // the window may close meanwhile, and a height that arrived in between is flushed afterwards.
    w.resizeSettleTimer = Clock::singleShot(kResizeSettleMs, this, [this, id] {
        ManagedWindow* m = managed(id);
        if (!m)
            return;
        m->isApplyingResize = false;
        if (m->pendingResize)
            scheduleResizeFlush(id, kResizeAfterSettleMs);
    });
}

// ---- diagnostics ----

void AppWindowManagerService::debug(const QString& step, const QString& detail) const
{
    // Returns before the lists are built, so disabled logging costs little. Call sites still build
    // their detail strings.
    if (!WindowDebugLogger::enabled())
        return;
    std::vector<std::pair<QString, QString>> managedItems;
    for (const auto& [id, w] : m_managedWindows)
        managedItems.emplace_back(id, QStringLiteral("{type=") + containerTypeName(w->containerType)
                                          + QStringLiteral(",view=") + QString::number(w->viewId()) + u'}');
    WindowDebugLogger::log(QStringLiteral("Manager.") + step + u' ' + detail + QStringLiteral(" managed=")
                           + WindowDebugLogger::describeManaged(managedItems) + QStringLiteral(" registry=")
                           + WindowDebugLogger::describeEntries(m_registry.windows()));
}

} // namespace morvi
