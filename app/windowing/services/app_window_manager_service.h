#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QSizeF>
#include <QString>

#include <QCoro/QCoroTask>

#include "global/clock.h"
#include "global/controller.h"
#include "windowing/models/app_window_command.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"
#include "windowing/services/app_window_registry.h"
#include "windowing/services/completion.h"
#include "windowing/services/platform_window_toolkit.h"

namespace morvi {

class AppWindowCommandBus;
class AppWindowSceneFactory;

// Opens, tracks, focuses, retitles, resizes and closes the secondary windows, keeping
// the native windows and the registry in step.
class AppWindowManagerService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppWindowManagerService)
public:
    static constexpr qint64 kCloseWaitMs = 1200;
    static constexpr qint64 kChromeSettleMs = 32;
    static constexpr qint64 kActivateRepeatMs = 32;
    static constexpr qint64 kResizeDebounceMs = 48;
    static constexpr qint64 kResizeRetryMs = 120;
    static constexpr qint64 kResizeSettleMs = 180;
    static constexpr qint64 kResizeAfterSettleMs = 16;
    static constexpr double kResizeMinWidth = 400;

    AppWindowManagerService(AppWindowCommandBus& commandBus, AppWindowSceneFactory& sceneFactory,
                            QObject* parent = nullptr);
    ~AppWindowManagerService() override;

    static AppWindowManagerService& to();

    // The UI toolkit's multi-window facility (not owned). Without one no window can be opened.
    void setToolkit(PlatformWindowToolkit* toolkit);
    PlatformWindowToolkit* toolkit() const { return m_toolkit; }

    // The id of the new window, or of the existing one when a singleton was reused.
    QCoro::Task<QString> openWindow(AppWindowOpenRequest request);
    QCoro::Task<void> focusWindow(QString windowId);
    QCoro::Task<void> closeWindow(QString windowId);
    QCoro::Task<void> closeAllSecondaryWindows();
    // While closeAllSecondaryWindows() runs (the app closing its windows on the way out).
    bool isClosingAllWindows() const { return m_closingAll > 0; }
    void updateWindowTitle(const QString& windowId, const QString& title);
    void updateWindowArguments(const QString& windowId, const AppWindowArguments& arguments);

    std::optional<AppWindowEntry> findWindowById(const QString& windowId) const;
    std::vector<AppWindowEntry> windows() const { return m_registry.windows(); }
    std::vector<AppWindowEntry> pendingWindows() const { return m_registry.pendingWindows(); }
    std::optional<AppWindowEntry> resolveWindowEntryForViewId(qint64 viewId) const;

    void syncPlatformViews(const std::vector<PlatformView>& views);
    void resizeManagedWindowHeight(const QString& windowId, double contentHeight);
    void dispatchCommand(const AppWindowCommand& command);

    AppWindowRegistry& registry() { return m_registry; }
    const AppWindowRegistry& registry() const { return m_registry; }
    AppWindowSceneFactory& sceneFactory() const { return *m_sceneFactory; }
    bool hasManagedWindow(const QString& windowId) const { return m_managedWindows.count(windowId) > 0; }
    std::vector<QString> managedWindowIds() const;
    // The native view of a managed window.
    std::optional<qint64> managedViewId(const QString& windowId) const;

    // Size rules, public for their callers' tests.
    static QSizeF resolvePreferredSize(const AppWindowEntry& entry);
    static std::optional<WindowSizeConstraints> buildPreferredConstraints(const AppWindowEntry& entry);
    static std::optional<QSizeF> resolveFrameMinSize(const AppWindowEntry& entry);

signals:
    // The app is on its way out (its windows closed together, or its main window gone): the secondary
    // windows that close from now on close with the app.
    void windowsClosingWithApp();

protected:
    void onClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ManagedWindow
    {
        QString windowId;
        AppWindowContainerType containerType = AppWindowContainerType::regular;
        std::unique_ptr<NativeWindowController> controller;
        // Content-height resizing.
        std::optional<double> pendingResize;
        std::optional<QSizeF> lastRequestedSize;
        ScopedTimer resizeFlushTimer;
        ScopedTimer resizeSettleTimer;
        bool isApplyingResize = false;

        qint64 viewId() const { return controller->viewId(); }
        void disposeResizeState();
    };

    ManagedWindow* managed(const QString& id) const;
    std::optional<AppWindowEntry> findOpenSingleton(const QString& key) const;
    std::optional<qint64> resolveParentViewId(const AppWindowEntry& entry) const;
    QCoro::Task<void> prepareNextWindowSpawnPosition(AppWindowEntry entry, std::optional<qint64> parentViewId);
    QCoro::Task<void> prepareNextWindowChrome(AppWindowEntry entry);
    void createManagedWindow(const AppWindowEntry& entry);
    bool tryAttachManagedWindow(const QString& windowId);
    QCoro::Task<void> applyWindowChrome(AppWindowEntry entry, qint64 viewId);
    QCoro::Task<void> bindNativeParentWindow(AppWindowEntry entry, std::optional<qint64> parentViewId);
    QCoro::Task<void> placeWindowOnCurrentScreen(qint64 viewId, std::optional<qint64> parentViewId);
    QCoro::Task<void> refreshCustomChromeContentBounds(AppWindowEntry entry, qint64 viewId);
    QCoro::Task<void> activateWindow(QString windowId);
    void finalizeWindowClose(const QString& windowId);
    void closeSecondaryWindowsAfterMainWindowClosed();
    void syncPlatformViewsFromDispatcher();
    qint64 resolvePrimaryViewId(const std::vector<PlatformView>& views) const;
    void discardHalfOpenedWindow(const QString& windowId);

    void scheduleResizeFlush(const QString& windowId, qint64 delayMs);
    void flushResize(const QString& windowId);
    void applyResize(ManagedWindow& window, QSizeF currentSize, double requestedHeight);

    void debug(const QString& step, const QString& detail = {}) const;

    AppWindowRegistry m_registry;
    int m_closingAll = 0;
    // Windows whose title is a text key, by id: retitled when the language changes.
    std::map<QString, QString> m_titleKeys;
    QPointer<AppWindowCommandBus> m_commandBus;
    QPointer<AppWindowSceneFactory> m_sceneFactory;
    QPointer<PlatformWindowToolkit> m_toolkit;
    std::map<QString, std::unique_ptr<ManagedWindow>> m_managedWindows;
    std::map<QString, Completion> m_pendingCloses;
    bool m_closingAfterMainWindowClosed = false;
};

} // namespace morvi
