/*
 * Launches a fixed table of delayed start-up jobs once per process and supplies the login prompt
 * as one of them. Callers fill slots and login hooks first; startBackgroundTasks then walks the
 * table, skips slots without a task and launches the others without awaiting them. Slots, hooks
 * and both flags share one State that has no locking, so calls belong on one thread. Tasks are
 * looked up only during that walk, so a slot filled afterwards is not launched.
 */
#include "global/background_tasks.h"

#include <map>

#include <QDebug>

#include "global/clock.h"
#include "global/error_handlers.h"

namespace morvi {

namespace {

// Row order is launch order, but each delay counts from that row's own launch, not from the row
// before: marketDataHub (120) comes due ahead of startupLoginDialog (240) although it stands
// lower.
constexpr std::array<BackgroundTaskSlot, BackgroundTasks::kSlotCount> kSlots{{
    {BackgroundTaskId::systemKeepAlive, "SystemKeepAliveService.start", 0},
    {BackgroundTaskId::bootstrapSymbolCatalog, "ConfigService.bootstrapSymbolCatalogFromDatabase", 80},
    {BackgroundTaskId::accountUserSessions, "AccountUserWsService.init", 120},
    {BackgroundTaskId::userInfoWatcher, "AuthService.startUserInfoWatcher", 160},
    {BackgroundTaskId::startupLoginDialog, "Global.showStartupLoginDialogIfNeeded", 240},
    {BackgroundTaskId::apiKeyStatusWatcher, "ApiKeyVerifyService.startStatusWatcher", 2000},
    {BackgroundTaskId::updateWatcher, "AppUpdateService.startWatcher", 0},
    {BackgroundTaskId::marketDataHub, "WebSocketStreamService.initInBackground", 120},
    {BackgroundTaskId::syncSymbolsFromServer, "ConfigService.syncSymbolsFromServer", 180},
}};

struct State
{
    bool started = false;
    bool loginDialogShowing = false;
    std::map<BackgroundTaskId, BackgroundTasks::Task> tasks;
    StartupLoginHooks loginHooks;
};

State& state()
{
    static State s;
    return s;
}

BackgroundTasks::Task defaultTask(BackgroundTaskId id)
{
    if (id == BackgroundTaskId::startupLoginDialog)
        return [] { return BackgroundTasks::showStartupLoginDialogIfNeeded(); };
    return {};
}

// An entry made by setTask wins, even an empty one, which turns the built-in login prompt off; an
// id with no entry falls back to defaultTask.
BackgroundTasks::Task taskFor(BackgroundTaskId id)
{
    auto it = state().tasks.find(id);
    if (it != state().tasks.end())
        return it->second;
    return defaultTask(id);
}

} // namespace

const std::array<BackgroundTaskSlot, BackgroundTasks::kSlotCount>& BackgroundTasks::taskSlots()
{
    return kSlots;
}

// An id missing from the table yields the first row, not an error.
const BackgroundTaskSlot& BackgroundTasks::slot(BackgroundTaskId id)
{
    for (const BackgroundTaskSlot& s : kSlots) {
        if (s.id == id)
            return s;
    }
    return kSlots.front();
}

void BackgroundTasks::setTask(BackgroundTaskId id, Task task)
{
    state().tasks[id] = std::move(task);
}

bool BackgroundTasks::hasTask(BackgroundTaskId id)
{
    return bool(taskFor(id));
}

bool BackgroundTasks::startBackgroundTasks()
{
    if (state().started)
        return false;
    // Raised before the loop because a QCoro task runs inside its caller up to the first
    // suspension: a zero-delay task that calls back in here must already find the flag set.
    state().started = true;
    for (const BackgroundTaskSlot& s : kSlots) {
        Task task = taskFor(s.id);
        if (!task)
            continue;
        // Not awaited: each task runs on its own after its delay.
        runBackgroundTask(QString::fromLatin1(s.name), std::move(task), s.delayMs);
    }
    return true;
}

// Name and task are taken by value because the coroutine frame outlives the loop that launched it.
QCoro::Task<void> BackgroundTasks::runBackgroundTask(QString name, Task task, qint64 delayMs)
{
    QString failure;
    try {
        if (delayMs > 0)
            co_await sleepFor(delayMs);
        if (task)
            co_await task();
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!failure.isEmpty())
        qDebug().noquote() << QStringLiteral("[BackgroundTask] name=%1 failed: %2").arg(name, failure);
}

void BackgroundTasks::setStartupLoginHooks(StartupLoginHooks hooks)
{
    state().loginHooks = std::move(hooks);
}

bool BackgroundTasks::isStartupLoginDialogShowing()
{
    return state().loginDialogShowing;
}

QCoro::Task<void> BackgroundTasks::showStartupLoginDialogIfNeeded()
{
    // Copied so that hooks replaced during a wait do not change under this run.
    const StartupLoginHooks hooks = state().loginHooks;
    // Without a login session service there is nobody to log in to.
    if (!hooks.isLoggedIn || !hooks.showLoginDialog)
        co_return;
    if (hooks.isLoggedIn() || state().loginDialogShowing)
        co_return;
    Clock& clock = Clock::instance();
    const qint64 deadline = clock.nowMs() + kLoginDialogDeadlineMs;
    // Started at 240 ms, the deadline is 5240; with exact 100 ms waits the tries fall at 240, 340
    // up to 5140, fifty in all. Without a context resolver it waits out the deadline and shows
    // nothing.
    while (Clock::instance().nowMs() < deadline) {
        if (hooks.isLoggedIn())
            co_return;
        QPointer<QObject> context = hooks.resolveStartupDialogContext ? hooks.resolveStartupDialogContext() : nullptr;
        if (!context) {
            co_await sleepFor(kLoginDialogRetryMs);
            continue;
        }
        // Another call may have opened the dialog while this one slept. Nothing suspends between
        // this check and raising the flag, so two calls cannot both pass.
        if (state().loginDialogShowing)
            co_return;
        state().loginDialogShowing = true;
        // The exception is held until the flag is lowered; otherwise one failed dialog would block
        // later prompts.
        std::exception_ptr failure;
        try {
            co_await hooks.showLoginDialog(context);
        } catch (...) {
            failure = std::current_exception();
        }
        state().loginDialogShowing = false;
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
}

void BackgroundTasks::resetForTests()
{
    State& s = state();
    s.started = false;
    s.loginDialogShowing = false;
    s.tasks.clear();
    s.loginHooks = {};
}

} // namespace morvi
