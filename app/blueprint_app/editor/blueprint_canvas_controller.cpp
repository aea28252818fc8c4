/*
 * Passes node picks and schema drops to the editor and runs quick backtests and debug sessions
 * through hooks found in the service registry. A launch goes from a toolbar method to openQuick,
 * which opens the document's tab, awaits the compile check, gathers the run arguments and awaits
 * the window. A launch flag per kind blocks a second start while the first is pending, and the
 * toolbar methods read the flags together with the replay state to choose their action.
 */
#include "blueprint_app/editor/blueprint_canvas_controller.h"


#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"

namespace morvi {

using blueprint_editor::lit;

namespace {

BlueprintExecutionHooks* executionHooks()
{
    auto& registry = ServiceRegistry::instance();
    return registry.isRegistered<BlueprintExecutionHooks>() ? registry.tryFind<BlueprintExecutionHooks>() : nullptr;
}

} // namespace

// A null or blank id raises no signal but is still passed on to the editor. The signal goes out
// before the selection changes, so a directly connected slot runs ahead of it.
void BlueprintCanvasController::selectNode(const std::optional<QString>& id)
{
    if (id && !id->trimmed().isEmpty())
        emit root().canvasNodePicked(*id);
    root().selectNode(id);
}

void BlueprintCanvasController::toggleNodeSelection(const QString& id)
{
    if (!id.trimmed().isEmpty())
        emit root().canvasNodePicked(id);
    root().toggleNodeSelection(id);
}

void BlueprintCanvasController::addNodeFromDropSchema(const QString& schemaId, QPointF position)
{
    BlueprintController& editor = root();
    for (const BlueprintNodeSchema& s : *editor.nodeSchemas())
        if (s.id == schemaId) {
            // Returns after the first match, so a duplicate id still adds one node; an unknown id
            // adds nothing.
            editor.addNodeFromSchema(s, position);
            return;
        }
}

BlueprintCanvasController::QuickReplayDateRule BlueprintCanvasController::resolveIntervalDateRule(const QString& raw)
{
    // Outer whitespace is dropped but case counts, so "1H" matches no branch and gets the
    // one-month fallback.
    const QString interval = raw.trimmed();
    if (interval == lit("1m"))
        return {0, 3};
    if (interval == lit("5m"))
        return {0, 15};
    if (interval == lit("15m"))
        return {1, 0};
    if (interval == lit("30m"))
        return {3, 0};
    if (interval == lit("1h"))
        return {6, 0};
    if (interval == lit("4h") || interval == lit("1d"))
        return {12, 0};
    return {1, 0};
}

QDateTime BlueprintCanvasController::shiftDateByRule(const QDateTime& date, int days, int months)
{
    QDate d = date.date();
    if (months != 0) {
        // Counts months from year 0 with January as 0, so year borrowing needs no special case:
        // January 2024 less 3 gives 24288 - 3 = 24285, which splits into year 2023 and month 10.
        // The negative branch below rounds down, because integer division rounds toward zero.
        const int count = d.year() * 12 + (d.month() - 1) + months;
        const int year = count >= 0 ? count / 12 : (count - 11) / 12;
        const int month = count - year * 12 + 1;
        // Clamps the day to the target month's length: 31 March 2024 moved back one month becomes
        // 29 February, not an invalid date.
        const int day = std::min(d.day(), QDate(year, month, 1).daysInMonth());
        d = QDate(year, month, day);
    }
    if (days != 0)
        d = d.addDays(days);
    return QDateTime(d, QTime(0, 0), Qt::LocalTime);
}

std::pair<qint64, qint64> BlueprintCanvasController::resolveLaunchTimeRange(const QString& interval, const QDate& today)
{
    const QDateTime end(today, QTime(23, 59, 59, 999), Qt::LocalTime);
    const QuickReplayDateRule rule = resolveIntervalDateRule(interval);
    const QDateTime start = shiftDateByRule(end, -rule.days, -rule.months);
    return {start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch()};
}

QString BlueprintCanvasController::resolveLaunchSymbol(const QString& documentId) const
{
    QString symbol;
    if (auto* hooks = executionHooks())
        symbol = hooks->backtestChartSymbolFor(documentId).trimmed();
    return symbol.isEmpty() ? lit("BTCUSDT") : symbol.toUpper();
}

QCoro::Task<void> BlueprintCanvasController::openQuick(bool debug)
{
    Rx<bool>& flag = debug ? isQuickDebugLaunching : isQuickBacktestLaunching;
    // No co_await lies between this test and raising the flag, so a second call on the same thread
    // cannot slip in between.
    if (flag.value())
        co_return;
    BlueprintController& editor = root();
    const auto document = editor.activeBlueprint();
    auto* hooks = executionHooks();
    if (!document || !hooks)
        co_return;
    flag.set(true);
    try {
        editor.openBlueprintTab(document->id());
        if (co_await hooks->validateBacktestLaunchCompile()) {
            // The run's settings are read from the active document the way every run reads them.
            const auto active = editor.activeBlueprint();
            BlueprintQuickLaunchArgs args;
            args.blueprintId = document->id();
            args.blueprintName = editor.blueprintDisplayName(*document);
            args.interval = editor.executionIntervalForDocument(active);
            std::tie(args.startTimeMs, args.endTimeMs) = resolveLaunchTimeRange(args.interval);
            args.marketType = editor.executionMarketTypeForDocument(active);
            args.contractMode = args.marketType == lit("futures") ? editor.executionContractModeForDocument(active) : QString();
            args.symbol = resolveLaunchSymbol(document->id());
            args.initialCapital = editor.executionInitialCapitalForDocument(active);
            args.leverage = editor.executionLeverageForDocument(active);
            if (debug)
                co_await hooks->openDebugWindow(args);
            else
                co_await hooks->openBacktestWindow(args);
        }
    } catch (...) {
        // A flag left raised would make every later launch of this kind return at the first test,
        // so it is lowered before the exception travels on.
        flag.set(false);
        throw;
    }
    flag.set(false);
}

QCoro::Task<void> BlueprintCanvasController::openQuickBacktestWindow()
{
    co_await openQuick(false);
}

QCoro::Task<void> BlueprintCanvasController::openQuickDebugWindow()
{
    co_await openQuick(true);
}

QCoro::Task<void> BlueprintCanvasController::stopQuickBacktestWindow()
{
    // Execution is stopped and awaited before the windows are closed; a service that is not
    // registered just has its step skipped.
    if (auto* hooks = executionHooks())
        co_await hooks->stopToolbarExecution();
    auto& registry = ServiceRegistry::instance();
    if (auto* closer = registry.isRegistered<BlueprintBacktestWindowCloser>()
                           ? registry.tryFind<BlueprintBacktestWindowCloser>()
                           : nullptr)
        co_await closer->closeBacktestWindows();
}

void BlueprintCanvasController::resumeQuickBacktestWindow()
{
    if (auto* hooks = executionHooks())
        hooks->resumeBacktestReplayRuntime();
}

QCoro::Task<void> BlueprintCanvasController::toggleToolbarBacktest()
{
    auto* hooks = executionHooks();
    if (!hooks)
        co_return;
    // Tested before the running state, so a paused replay is resumed even if it also reports
    // itself as running.
    if (hooks->isBacktestReplayPaused()) {
        resumeQuickBacktestWindow();
        co_return;
    }
    // A backtest launch still in progress counts as running, so a second press stops instead of
    // starting again.
    if (isQuickBacktestLaunching.value() || hooks->isBacktestReplayRunning() || hooks->isDebugReplayRunning()) {
        co_await stopQuickBacktestWindow();
        co_return;
    }
    co_await openQuickBacktestWindow();
}

QCoro::Task<void> BlueprintCanvasController::openToolbarDebugWindow()
{
    auto* hooks = executionHooks();
    if (!hooks || isQuickDebugLaunching.value() || hooks->isBacktestReplayRunning() || hooks->isDebugReplayRunning())
        co_return;
    co_await openQuickDebugWindow();
}

} // namespace morvi
