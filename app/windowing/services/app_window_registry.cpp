/*
 * Keeps three structures in step: the window entries, the view-to-window mapping and the queue of
 * windows waiting for a view. openWindow() stores and queues an entry; a view then reaches it
 * through syncViews(), which compares the mapping with the live views, or through
 * attachPendingWindowToView(), which names the window. A window that loses its view is normally
 * kept as detached for a later view, while closing an attached one leaves a placeholder on its
 * view. changed() is emitted last, once the structures agree. Pointers from entry() point into the
 * vector, so adding or removing entries invalidates them.
 */
#include "windowing/services/app_window_registry.h"

#include <algorithm>

#include "windowing/services/window_debug_logger.h"

namespace morvi {

using State = AppWindowLifecycleState;
using Scene = AppWindowSceneType;

AppWindowRegistry::AppWindowRegistry(QObject* parent)
    : QObject(parent)
{
}

AppWindowEntry* AppWindowRegistry::entry(const QString& id)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id() == id; });
    return it == m_entries.end() ? nullptr : &*it;
}

const AppWindowEntry* AppWindowRegistry::entry(const QString& id) const
{
    // The non-const lookup only searches, so casting const away modifies nothing.
    return const_cast<AppWindowRegistry*>(this)->entry(id);
}

// Matches by id. Replacing keeps the entry's position and leaves pointers from entry() usable,
// whereas appending may reallocate the vector.
void AppWindowRegistry::store(const AppWindowEntry& e)
{
    if (AppWindowEntry* existing = entry(e.id()))
        *existing = e;
    else
        m_entries.push_back(e);
}

void AppWindowRegistry::removeEntry(const QString& id)
{
    std::erase_if(m_entries, [&](const auto& e) { return e.id() == id; });
}

std::optional<QString> AppWindowRegistry::mappedWindow(qint64 viewId) const
{
    for (const auto& [v, id] : m_viewToWindowId)
        if (v == viewId)
            return id;
    return std::nullopt;
}

// Overwrites the id of a view that is already mapped, so a view occurs at most once. Other views
// of the same window are not looked for; callers that move a window unmap its old view first.
void AppWindowRegistry::mapView(qint64 viewId, const QString& windowId)
{
    for (auto& [v, id] : m_viewToWindowId)
        if (v == viewId) {
            id = windowId;
            return;
        }
    m_viewToWindowId.emplace_back(viewId, windowId);
}

void AppWindowRegistry::unmapView(qint64 viewId)
{
    std::erase_if(m_viewToWindowId, [&](const auto& p) { return p.first == viewId; });
}

void AppWindowRegistry::dequeue(const QString& id)
{
    std::erase(m_pendingWindowIds, id);
}

void AppWindowRegistry::debug(const QString& step, const QString& detail) const
{
    if (!WindowDebugLogger::enabled())
        return;
    QStringList queue;
    for (const auto& id : m_pendingWindowIds)
        queue << id;
    WindowDebugLogger::log(QStringLiteral("Registry.") + step + (detail.isEmpty() ? QString() : u' ' + detail)
                           + QStringLiteral(" views=") + WindowDebugLogger::describeMapping(m_viewToWindowId)
                           + QStringLiteral(" pending=[") + queue.join(QStringLiteral(", ")) + u']'
                           + QStringLiteral(" entries=") + WindowDebugLogger::describeEntries(m_entries));
}

AppWindowEntry AppWindowRegistry::openWindow(const AppWindowOpenRequest& request)
{
    // Surrounding whitespace is ignored and a blank key means no singleton, so " settings " is
    // looked up as "settings".
    const QString key = request.singletonKey ? request.singletonKey->trimmed() : QString();
    if (!key.isEmpty()) {
        // A match in any lifecycle state, even pending or detached, is returned as it stands:
        // nothing is queued, no signal is sent and the request's other values are not applied.
        for (const auto& e : m_entries)
            if (e.singletonKey() && *e.singletonKey() == key)
                return e;
    }
    AppWindowEntry e = AppWindowEntry::fromRequest(request);
    store(e);
    m_pendingWindowIds.push_back(e.id());
    notify();
    return e;
}

// Vanished views are handled before new ones, so a window detached here can move to a new view in
// the same call. If the list goes from {1, 3} to {1, 5} and nothing else is detached or queued,
// the window on view 3 is detached and then attached to view 5.
void AppWindowRegistry::syncViews(qint64 primaryViewId, const std::vector<qint64>& viewIds)
{
    // An empty list is ignored; going on would strip every view of its window.
    if (viewIds.empty())
        return;
    debug(QStringLiteral("syncViews.start"));
    bool changedAny = ensureMainWindow(primaryViewId);

    // Views that went away.
    std::vector<std::pair<qint64, QString>> gone;
    // Collected first because unmapView() erases from the vector walked here.
    for (const auto& p : m_viewToWindowId)
        if (std::find(viewIds.begin(), viewIds.end(), p.first) == viewIds.end())
            gone.push_back(p);
    for (const auto& [view, id] : gone) {
        unmapView(view);
        if (const AppWindowEntry* e = entry(id)) {
            // The main window, and other windows that were past pending and are not placeholders,
            // survive as detached. Placeholders and pending windows are dropped with their view.
            const bool keep = e->isMain()
                || (e->sceneType() != Scene::placeholder && e->lifecycleState() != State::pending);
            if (keep) {
                store(e->copyWith({.lifecycleState = State::detached}));
                debug(QStringLiteral("detach"), id);
            } else {
                dequeue(id);
                removeEntry(id);
            }
        }
        changedAny = true;
    }

    // Views seen for the first time.
    std::vector<qint64> seen;
    for (qint64 view : viewIds) {
        if (std::find(seen.begin(), seen.end(), view) != seen.end())
            continue;
        seen.push_back(view);
        // A mapped view keeps what it shows, even a placeholder, so a queued window takes over
        // such a view only through attachPendingWindowToView().
        if (mappedWindow(view))
            continue;
        if (view == primaryViewId) {
            changedAny = ensureMainWindow(view) || changedAny;
        } else {
            attachSceneToView(view);
            changedAny = true;
        }
    }
    debug(QStringLiteral("syncViews.end"));
    // The helpers above stay silent, so listeners get one signal for the whole sync.
    if (changedAny)
        notify();
}

bool AppWindowRegistry::ensureMainWindow(qint64 viewId)
{
    const AppWindowEntry* main = entry(kMainWindowId);
    if (!main) {
        store(AppWindowEntry::mainWindow(viewId));
        mapView(viewId, kMainWindowId);
        return true;
    }
    if (main->viewId() == viewId && main->lifecycleState() == State::attached) {
        // The entry is already right; the mapping is written again so that both agree, which does
        // not count as a change.
        mapView(viewId, kMainWindowId);
        return false;
    }
    // The main window has moved. If its former view is still listed, syncViews() then treats that
    // view as new.
    if (main->viewId() && *main->viewId() != viewId)
        unmapView(*main->viewId());
    store(main->copyWith({.lifecycleState = State::attached, .viewId = std::optional<qint64>(viewId)}));
    mapView(viewId, kMainWindowId);
    return true;
}

// Chooses a window for an unmapped view: first a detached window with this same view id, then, if
// nothing is queued, another detached window, then the front of the queue, and otherwise a new
// placeholder.
void AppWindowRegistry::attachSceneToView(qint64 viewId)
{
    const AppWindowEntry* found = nullptr;
    for (const auto& e : m_entries) {
        if (!e.isMain() && e.sceneType() != Scene::placeholder && e.lifecycleState() == State::detached
            && e.viewId() == viewId) {
            found = &e;
            break;
        }
    }
    // A queued window takes precedence over detached windows with other view ids, so a newly
    // opened window is not kept waiting by an older one.
    if (!found && m_pendingWindowIds.empty()) {
        std::vector<const AppWindowEntry*> candidates;
        for (const auto& e : m_entries)
            if (!e.isMain() && e.sceneType() != Scene::placeholder && e.lifecycleState() == State::detached)
                candidates.push_back(&e);
        // The lowest view id wins, then the earliest creation time. Among detached windows with
        // ids 7, 4 and none, the one with 4 is taken. Sorting entries without an id last also
        // means both ids exist when they are compared.
        std::stable_sort(candidates.begin(), candidates.end(), [](const AppWindowEntry* a, const AppWindowEntry* b) {
            if (a->viewId().has_value() != b->viewId().has_value())
                return a->viewId().has_value();
            if (a->viewId() && *a->viewId() != *b->viewId())
                return *a->viewId() < *b->viewId();
            return a->createdAt() < b->createdAt();
        });
        if (!candidates.empty())
            found = candidates.front();
    }
    if (found) {
        const QString id = found->id();
        store(found->copyWith({.lifecycleState = State::attached, .viewId = std::optional<qint64>(viewId)}));
        mapView(viewId, id);
        debug(QStringLiteral("attach"), id);
        return;
    }
    while (!m_pendingWindowIds.empty()) {
        const QString id = m_pendingWindowIds.front();
        m_pendingWindowIds.pop_front();
        if (const AppWindowEntry* e = entry(id)) {
            store(e->copyWith({.lifecycleState = State::attached, .viewId = std::optional<qint64>(viewId)}));
            mapView(viewId, id);
            debug(QStringLiteral("attachPending"), id);
            return;
        }
        break;
    }
    // The placeholder keeps the view mapped, so later syncs pass over it until a window claims the
    // view or the view goes away.
    const AppWindowEntry idle = AppWindowEntry::placeholder(viewId);
    store(idle);
    mapView(viewId, idle.id());
}

// Gives a view to one particular pending window, regardless of its place in the queue. Refusals
// come before any modification, so false means nothing changed and no signal was sent.
bool AppWindowRegistry::attachPendingWindowToView(qint64 viewId, const QString& windowId)
{
    const AppWindowEntry* e = entry(windowId);
    if (!e || e->isMain() || e->lifecycleState() != State::pending) {
        debug(QStringLiteral("attachPending.refused"), windowId);
        return false;
    }
    if (auto other = mappedWindow(viewId); other && *other != windowId) {
        const AppWindowEntry* o = entry(*other);
        if (!o || !o->canReuseAsPlaceholder()) {
            debug(QStringLiteral("attachPending.refused"), windowId);
            return false;
        }
        removeEntry(*other);
        // Removing an entry shifts the vector's elements, so the pointer must be fetched again.
        // The old mapping needs no removal, as mapView() below overwrites it.
        e = entry(windowId);
    }
    if (e->viewId() && *e->viewId() != viewId)
        unmapView(*e->viewId());
    dequeue(windowId);
    store(e->copyWith({.lifecycleState = State::attached, .viewId = std::optional<qint64>(viewId)}));
    mapView(viewId, windowId);
    debug(QStringLiteral("attachPending"), windowId);
    notify();
    return true;
}

// Moves an attached window, or revives a detached one, on the given view. False means either a
// refusal or that the window is already there; both leave the registry unchanged.
bool AppWindowRegistry::reattachWindowToView(qint64 viewId, const QString& windowId)
{
    const AppWindowEntry* e = entry(windowId);
    if (!e || e->isMain() || e->lifecycleState() == State::pending)
        return false;
    if (auto other = mappedWindow(viewId); other && *other != windowId) {
        const AppWindowEntry* o = entry(*other);
        // Only an attached placeholder may be displaced; a view showing another window is refused.
        if (!o || o->sceneType() != Scene::placeholder || o->lifecycleState() != State::attached) {
            debug(QStringLiteral("reattach.refused"), windowId);
            return false;
        }
        removeEntry(*other);
        e = entry(windowId);
    }
    // The old view is released only if it still maps to this window. If a window with view id 5
    // moves to view 9 while view 5 now shows another window, that mapping stays.
    if (e->viewId() && *e->viewId() != viewId && mappedWindow(*e->viewId()) == windowId)
        unmapView(*e->viewId());
    if (e->lifecycleState() == State::attached && e->viewId() == viewId && mappedWindow(viewId) == windowId)
        return false;
    store(e->copyWith({.lifecycleState = State::attached, .viewId = std::optional<qint64>(viewId)}));
    mapView(viewId, windowId);
    debug(QStringLiteral("reattach"), windowId);
    notify();
    return true;
}

void AppWindowRegistry::closeWindow(const QString& windowId)
{
    const AppWindowEntry* e = entry(windowId);
    if (!e || windowId == kMainWindowId)
        return;
    // Copied because removeEntry() destroys the entry, while its state and view id are needed
    // below.
    const AppWindowEntry closed = *e;
    dequeue(windowId);
    removeEntry(windowId);
    // The view outlives the closed window, so a placeholder takes its place until syncViews()
    // finds the view gone. Pending and detached windows leave nothing behind.
    if (closed.lifecycleState() == State::attached && closed.viewId()) {
        const qint64 view = *closed.viewId();
        const AppWindowEntry idle = AppWindowEntry::placeholder(view);
        store(idle);
        mapView(view, idle.id());
    }
    debug(QStringLiteral("close"), windowId);
    notify();
}

// An unknown id is ignored without a signal; a known one signals even if the title is the same.
void AppWindowRegistry::updateWindowTitle(const QString& windowId, const QString& title)
{
    if (const AppWindowEntry* e = entry(windowId)) {
        store(e->copyWith({.title = title}));
        notify();
    }
}

void AppWindowRegistry::updateWindowArguments(const QString& windowId, const AppWindowArguments& arguments)
{
    if (const AppWindowEntry* e = entry(windowId)) {
        store(e->copyWith({.arguments = arguments}));
        notify();
    }
}

std::optional<AppWindowEntry> AppWindowRegistry::findById(const QString& windowId) const
{
    if (const AppWindowEntry* e = entry(windowId))
        return *e;
    return std::nullopt;
}

std::optional<AppWindowEntry> AppWindowRegistry::findByViewId(qint64 viewId) const
{
    // Goes through the mapping rather than the entries' own view ids, so a window detached by
    // syncViews() is not found.
    if (auto id = mappedWindow(viewId))
        return findById(*id);
    return std::nullopt;
}

std::vector<AppWindowEntry> AppWindowRegistry::pendingWindows() const
{
    std::vector<AppWindowEntry> out;
    for (const auto& id : m_pendingWindowIds)
        if (const AppWindowEntry* e = entry(id))
            out.push_back(*e);
    return out;
}

} // namespace morvi
