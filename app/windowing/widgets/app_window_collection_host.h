#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "windowing/models/app_window_entry.h"
#include "windowing/services/platform_window_toolkit.h"

class QWidget;

namespace morvi {

class AppWindowManagerService;
class AppWindowSecondarySceneShell;
class QtWindowControlChannel;
class QtWindowToolkit;

// The root of every window: the main window keeps the application, every other view
// shows the scene of the window it holds, inside a secondary scene shell. Hands the
// current views to the window manager whenever they change.
class AppWindowCollectionHost final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppWindowCollectionHost)
public:
    // Installs the Qt window toolkit (with the main window as its first view) and the
    // window-control channel, and the placeholder page as the scene factory's fallback.
    // `mainChild` builds the application for a view that shows no window of its own.
    using MainChildBuilder = std::function<QWidget*()>;
    explicit AppWindowCollectionHost(QWidget* mainWindow, MainChildBuilder mainChild = {}, QObject* parent = nullptr);
    ~AppWindowCollectionHost() override;

    struct ViewChild
    {
        enum class Kind
        {
            mainChild,
            secondaryScene,
        };
        Kind kind = Kind::mainChild;
        std::optional<AppWindowEntry> entry;
        QString source;  // "registry_or_managed", "placeholder_to_pending" or "null_to_pending"
    };
    ViewChild resolveViewChild(qint64 viewId) const;

    QtWindowToolkit& toolkit() const { return *m_toolkit; }
    AppWindowSecondarySceneShell* shellForView(qint64 viewId) const;
    // How often the views were handed to the window manager.
    int syncCount() const { return m_syncCount; }

    // Rebuilds the view contents (runs when the registry notifies).
    void rebuild();

    // Makes the placeholder page the scene factory's fallback (the host does it too).
    static void installPlaceholderPage();

private:
    struct CollectedViews
    {
        std::vector<PlatformView> views;
        QString signature;
        QString readinessSignature;
    };
    CollectedViews collectViews() const;
    void syncViewsIfNeeded();
    void scheduleViewSync(CollectedViews collected);
    void remember(const CollectedViews& collected);
    void handToManager(const std::vector<PlatformView>& views);
    void buildView(qint64 viewId);

    MainChildBuilder m_mainChild;
    QPointer<AppWindowManagerService> m_windowManager;
    std::unique_ptr<QtWindowToolkit> m_toolkit;
    std::unique_ptr<QtWindowControlChannel> m_channel;
    std::vector<PlatformView> m_views;
    QString m_viewSignature;
    QString m_viewReadinessSignature;
    bool m_viewSyncScheduled = false;
    std::map<qint64, QString> m_resolvedEntryLog;
    int m_syncCount = 0;
    bool m_rebuilding = false;
};

} // namespace morvi
