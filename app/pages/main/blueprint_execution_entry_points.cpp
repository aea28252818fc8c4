/*
 * Connects the blueprint launch, mount and resource tree interfaces to the one
 * BlueprintController, and the closing of backtest windows to the window manager. The adapters
 * hold no data: each call looks its target up again and passes the work on. A launch goes to a
 * registered window opener if there is one, and otherwise runs the replay directly on the
 * controller. The install function registers three of the adapters, while the window closer is
 * handed to its caller instead.
 */
#include "pages/main/blueprint_execution_entry_points.h"

#include <cmath>

#include <QDebug>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "global/service_registry.h"
#include "pages/home/resources/resource_blueprint_hooks.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_scene_type.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"

namespace morvi {

namespace {

// Looked up on each call rather than stored in the adapters, so installing them does not touch the
// controller. It has to be available only when a hook is called.
BlueprintController& editor()
{
    return find<BlueprintController>();
}

// Without a backtest or debug window the launch still runs: the replay's lines go to the editor log.
QCoro::Task<void> runWithoutWindow(BlueprintQuickLaunchArgs args, bool debug)
{
    // This reference is used again after the co_await below, so the controller must outlive the
    // replay. The arguments come by value for a similar reason: the coroutine's frame owns them
    // while it is suspended.
    BlueprintController& e = editor();
    // An unknown id ends the launch with a warning in the log, before a tab is opened or the last
    // session is reset.
    if (!e.blueprintById(args.blueprintId)) {
        e.appendLogKey(QStringLiteral("WARN"), QStringLiteral("blueprint_no_active_cannot_start_backtest_log"));
        co_return;
    }
    e.openBlueprintTab(args.blueprintId);
    e.resetBacktestSession();
    // Nothing plays it back: it runs at the engine's own speed.
    const bool paced = e.isReplayPaced();
    // The pacing belongs to the controller, not to this run, so its old value is read before it is
    // overwritten. With pacing on, it goes from true to false for the replay and back to true
    // after it.
    e.setReplayPaced(false);
    try {
        // Both trailing flags follow the kind of launch: false, false for a backtest and true,
        // true for a debug run.
        co_await e.runBacktestReplay(args.startTimeMs, args.endTimeMs, args.symbol, debug, debug);
    } catch (const BlueprintReplayDataUnavailableException& error) {
        // Unavailable data ends as a logged error rather than an exception at the awaiting caller,
        // and control goes on to the line that puts the pacing back.
        e.appendLog(QStringLiteral("ERROR"), error.message);
        qDebug().noquote() << "[BlueprintExecution][ERROR]" << error.message;
    }
    e.setReplayPaced(paced);
}

class ExecutionHooks final : public BlueprintExecutionHooks
{
public:
    bool isBacktestReplayRunning() const override { return editor().isBacktestRunning.value(); }
    bool isBacktestReplayPaused() const override { return editor().isBacktestPaused.value(); }
    bool isDebugReplayRunning() const override { return editor().isDebugReplayRunning.value(); }
    QCoro::Task<bool> validateBacktestLaunchCompile() override { co_return co_await editor().validateBacktestLaunchCompile(); }
    QString backtestChartSymbolFor(const QString& documentId) override { return editor().backtestChartSymbolFor(documentId); }
    QCoro::Task<void> openBacktestWindow(BlueprintQuickLaunchArgs args) override
    {
        // The opener is looked up at each launch, so one registered later takes effect from the
        // next launch on. The co_return leaves before the fallback, so args is moved from only
        // once.
        if (auto* opener = tryFind<BlueprintBacktestWindowOpener>())
            co_return co_await opener->openBacktestWindow(std::move(args));
        co_await runWithoutWindow(std::move(args), false);
    }
    QCoro::Task<void> openDebugWindow(BlueprintQuickLaunchArgs args) override
    {
        // Debug launches have an opener type of their own, so one kind of launch can have a window
        // while the other falls back to the editor log.
        if (auto* opener = tryFind<BlueprintDebugWindowOpener>())
            co_return co_await opener->openDebugWindow(std::move(args));
        co_await runWithoutWindow(std::move(args), true);
    }
    QCoro::Task<void> stopToolbarExecution() override { co_await editor().stopToolbarExecution(); }
    void resumeBacktestReplayRuntime() override { editor().resumeBacktestReplayRuntime(); }
};

// The ids are taken by value because these are coroutines: a reference to the caller's string
// could dangle once the call is suspended.
class MountCommands final : public BlueprintMountCommands
{
public:
    QCoro::Task<bool> startTradeMount(QString mountId) override { co_return co_await editor().startTradeMount(mountId); }
    QCoro::Task<void> stopTradeMount(QString mountId) override { co_await editor().stopTradeMount(mountId); }
    QCoro::Task<void> saveTradeMount(BlueprintTradeMount mount) override { co_await editor().saveTradeMount(std::move(mount)); }
    QCoro::Task<void> reloadTradeMountBlueprint(QString mountId) override
    {
        co_await editor().reloadTradeMountBlueprint(mountId);
    }
    QCoro::Task<void> deleteTradeMount(QString mountId) override { co_await editor().deleteTradeMount(mountId); }
};

// The resource tree's blueprint actions, run by the editor's controller.
class EditorOperations final : public BlueprintEditorOperations
{
public:
    // The interface returns void, so the controller's result is dropped here, as it is for delete,
    // import and export. The caller learns nothing of the outcome from the return.
    void ensureBlueprintWorkspaceLoaded() override { (void)editor().ensureBlueprintWorkspaceLoaded(); }
    std::optional<BlueprintDocument> blueprintById(const QString& id) override { return editor().blueprintById(id); }
    bool canExportBlueprint(const QString& id) override { return editor().canExportBlueprint(id); }
    QString blueprintDisplayName(const BlueprintDocument& document) override { return editor().blueprintDisplayName(document); }
    void renameBlueprint(const QString& id, const QString& text) override { editor().renameBlueprint(id, text); }
    void deleteBlueprint(const QString& id) override { (void)editor().deleteBlueprintAndFiles(id); }
    void importBlueprint() override { (void)editor().importBlueprint(); }
    void exportBlueprint(const QString& id) override { (void)editor().exportBlueprint(id); }

    QString executionIntervalForDocument(const BlueprintDocument& document) override
    {
        return editor().executionIntervalForDocument(document);
    }
    QString executionMarketTypeForDocument(const BlueprintDocument& document) override
    {
        return editor().executionMarketTypeForDocument(document);
    }
    QString executionContractModeForDocument(const BlueprintDocument& document) override
    {
        return editor().executionContractModeForDocument(document);
    }
    double executionInitialCapitalForDocument(const BlueprintDocument& document) override
    {
        return editor().executionInitialCapitalForDocument(document);
    }
    int executionLeverageForDocument(const BlueprintDocument& document) override
    {
        // The controller's value is rounded to the nearest whole number, halves away from zero:
        // 2.5 gives 3 and 2.4 gives 2. A plain cast would turn 2.9999 into 2.
        return int(std::lround(editor().executionLeverageForDocument(document)));
    }
    QString backtestChartSymbolFor(const QString& id) override { return editor().backtestChartSymbolFor(id); }

    QCoro::Task<bool> validateBacktestLaunchCompileFor(QString id) override
    {
        co_return co_await editor().validateBacktestLaunchCompileFor(std::move(id));
    }
    QCoro::Task<bool> validateBlueprintTradeMountCompile(QString id) override
    {
        co_return co_await editor().validateBlueprintTradeMountCompile(std::move(id));
    }
};

class BacktestWindowCloser final : public BlueprintBacktestWindowCloser
{
public:
    QCoro::Task<void> closeBacktestWindows() override
    {
        auto& registry = ServiceRegistry::instance();
        // Without a window manager there is nothing to close, and the task completes at once.
        if (!registry.isRegistered<AppWindowManagerService>())
            co_return;
        // The ids are copied out first because closing can change the manager's window list, which
        // must not be iterated across a co_await. The manager itself is looked up again before
        // each close, as it may be gone after the previous one.
        QStringList backtests;
        for (const AppWindowEntry& w : registry.tryFind<AppWindowManagerService>()->windows())
            if (w.sceneType() == AppWindowSceneType::backtest)
                backtests << w.id();
        // One after the other, each awaited.
        for (const QString& id : backtests)
            if (auto* windows = registry.isRegistered<AppWindowManagerService>() ? registry.tryFind<AppWindowManagerService>()
                                                                                 : nullptr)
                co_await windows->closeWindow(id);
    }
};

} // namespace

// The caller owns the closer. It keeps no pointer to the window manager, so it can be made before
// the manager is registered.
std::unique_ptr<BlueprintBacktestWindowCloser> makeBacktestWindowCloser()
{
    return std::make_unique<BacktestWindowCloser>();
}

void installBlueprintExecutionEntryPoints()
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    // Each interface is checked by itself, so an implementation registered earlier stays in place
    // and does not keep the other two from being added. Calling this again replaces nothing.
    if (!registry.isRegistered<BlueprintExecutionHooks>())
        registry.put<BlueprintExecutionHooks>(std::make_unique<ExecutionHooks>(), true);
    if (!registry.isRegistered<BlueprintMountCommands>())
        registry.put<BlueprintMountCommands>(std::make_unique<MountCommands>(), true);
    if (!registry.isRegistered<BlueprintEditorOperations>())
        registry.put<BlueprintEditorOperations>(std::make_unique<EditorOperations>(), true);
}

} // namespace morvi
