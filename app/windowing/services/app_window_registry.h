/*
 * Holds window entries, their views and the queue of waiting windows, and hands entries out by
 * value, so callers change the record only through its methods. A window enters through
 * openWindow(), gets a view from syncViews() or one of the two attach methods, and leaves through
 * closeWindow() or when its view vanishes too early to keep it. The changed() signal tells
 * listeners to read the state again, as it carries no details.
 */
#pragma once

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"

namespace morvi {

// The one record of which windows exist and which view shows which window.
// Listeners of `changed` are called synchronously.
class AppWindowRegistry final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppWindowRegistry)
public:
    explicit AppWindowRegistry(QObject* parent = nullptr);

    AppWindowEntry openWindow(const AppWindowOpenRequest& request);
    void syncViews(qint64 primaryViewId, const std::vector<qint64>& viewIds);
    // For pending windows only; reattachWindowToView() takes those already past that state.
    bool attachPendingWindowToView(qint64 viewId, const QString& windowId);
    bool reattachWindowToView(qint64 viewId, const QString& windowId);
    void closeWindow(const QString& windowId);
    void updateWindowTitle(const QString& windowId, const QString& title);
    void updateWindowArguments(const QString& windowId, const AppWindowArguments& arguments);

    std::optional<AppWindowEntry> findById(const QString& windowId) const;
    std::optional<AppWindowEntry> findByViewId(qint64 viewId) const;
    // All entries in insertion order (a snapshot).
    std::vector<AppWindowEntry> windows() const { return m_entries; }
    // The queued windows, oldest first.
    std::vector<AppWindowEntry> pendingWindows() const;

    // For diagnostics and tests.
    std::vector<std::pair<qint64, QString>> viewMapping() const { return m_viewToWindowId; }
    std::vector<QString> pendingWindowIds() const { return {m_pendingWindowIds.begin(), m_pendingWindowIds.end()}; }

signals:
    // Emitted after the update is complete, so a listener can query the registry at once.
    void changed();

private:
    bool ensureMainWindow(qint64 viewId);
    void attachSceneToView(qint64 viewId);

    // Null for an unknown id; the pointer must not be kept across a store() that appends or a
    // removeEntry().
    AppWindowEntry* entry(const QString& id);
    const AppWindowEntry* entry(const QString& id) const;
    void store(const AppWindowEntry& e);  // replaces in place or appends
    void removeEntry(const QString& id);
    std::optional<QString> mappedWindow(qint64 viewId) const;
    void mapView(qint64 viewId, const QString& windowId);
    void unmapView(qint64 viewId);
    void dequeue(const QString& id);
    void notify() { emit changed(); }
    void debug(const QString& step, const QString& detail = {}) const;

    std::vector<AppWindowEntry> m_entries;
    // At most one pair per view; detached and queued windows normally have none.
    std::vector<std::pair<qint64, QString>> m_viewToWindowId;
    // Front is the oldest; an id leaves when its window is attached, closed or dropped.
    std::deque<QString> m_pendingWindowIds;
};

} // namespace morvi
