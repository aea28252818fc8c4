#pragma once

#include <array>
#include <functional>

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

namespace morvi {

// The work started after the first frame, in start order.
enum class BackgroundTaskId
{
    systemKeepAlive,
    bootstrapSymbolCatalog,
    accountUserSessions,
    userInfoWatcher,
    startupLoginDialog,
    apiKeyStatusWatcher,
    updateWatcher,
    marketDataHub,
    syncSymbolsFromServer,
};

struct BackgroundTaskSlot
{
    BackgroundTaskId id;
    const char* name;
    qint64 delayMs;
};

// What the start-up login prompt needs from the login session and the views.
struct StartupLoginHooks
{
    std::function<bool()> isLoggedIn;
    // A view in which a dialog can be opened (focused view, overlay, root), or null.
    std::function<QPointer<QObject>()> resolveStartupDialogContext;
    std::function<QCoro::Task<void>(QPointer<QObject>)> showLoginDialog;
};

// Delayed start-up work. A slot without a task (its service does not exist yet) is skipped.
class BackgroundTasks
{
public:
    using Task = std::function<QCoro::Task<void>()>;

    static constexpr int kSlotCount = 9;
    static const std::array<BackgroundTaskSlot, kSlotCount>& taskSlots();
    static const BackgroundTaskSlot& slot(BackgroundTaskId id);

    // Fills a slot; the task looks its service up when it runs.
    static void setTask(BackgroundTaskId id, Task task);
    static bool hasTask(BackgroundTaskId id);

    // Schedules every filled slot once per process; false when already started.
    static bool startBackgroundTasks();
    // Waits delayMs (when > 0), then awaits the task; errors are logged and dropped.
    static QCoro::Task<void> runBackgroundTask(QString name, Task task, qint64 delayMs = 0);

    static void setStartupLoginHooks(StartupLoginHooks hooks);
    // Opens the login dialog once a view can host it, within 5 s, unless the user is logged in.
    static QCoro::Task<void> showStartupLoginDialogIfNeeded();
    static bool isStartupLoginDialogShowing();

    static constexpr qint64 kLoginDialogDeadlineMs = 5000;
    static constexpr qint64 kLoginDialogRetryMs = 100;

    // Clears the once-only flag, the filled slots and the hooks (tests).
    static void resetForTests();
};

} // namespace morvi
