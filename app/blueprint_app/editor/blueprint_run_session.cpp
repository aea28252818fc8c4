/*
 * Runs backtests and debug replays of a blueprint, checks that blueprints compile, and drives
 * trade mounts through the live runtime. A replay goes from source document to compiled document,
 * to loaded price history, to an isolated engine whose progress messages are merged into a
 * per-blueprint runtime state; the order records and the summary are shared, so they describe the
 * latest run. A compile generation counter, a stop flag and the running properties tie the
 * coroutines together: after a suspension they test these before going on. The execution settings
 * are read from two places in the metadata, its top level and its "execution" block, and the
 * setters keep both in step where both are read. Loaders, cache, engine and pulse timer live in
 * one runtime object, created on first use.
 */
#include "blueprint_app/editor/blueprint_run_session.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <cmath>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_app/execution/backtest_data_preparation.h"
#include "blueprint_app/execution/backtest_debug_frames.h"
#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "blueprint_app/execution/blueprint_execution_runtime.h"
#include "blueprint_app/execution/blueprint_order_record_reducer.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"
#include "blueprint_core/models/runtime_bundle.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "common/models/trade_platform.h"
#include "common/services/account/api_account_service.h"
#include "common/services/config_service.h"
#include "global/service_registry.h"

namespace morvi {

using blueprint_editor::lit;
using Params = QList<QPair<QString, QString>>;
using blueprint_editor::metaText;
using blueprint_editor::jstr;

namespace {

QString text(const QString& key, const Params& params = {})
{
    return BlueprintController::text(key, params);
}

// Hands over a recipe rather than an engine: each call of the returned function builds a new
// indicator registry and new chart outputs, so nothing from these two is carried over between the
// engines it makes.
BlueprintReplayEngineFactory replayEngine()
{
    return [] {
        BlueprintRuntimeService::Options o;
        o.indicators = std::make_shared<BlueprintIndicatorRegistry>();
        o.chart = std::make_shared<BlueprintChartOutputs>();
        return o;
    };
}

// Any status other than idle and stopped counts as active, so a status added later is stoppable by
// default. The stop methods use this to decide whether there is a session to end besides the
// replay.
bool sessionActive(const BlueprintRuntimeSessionService& s)
{
    const auto status = s.snapshot().status;
    return status != BlueprintRuntimeSessionStatus::idle && status != BlueprintRuntimeSessionStatus::stopped;
}

// Looked up at the moment of the call. The open interest loader gets this as a function instead of
// a fixed text, so the address is not settled when the runtime is built.
QString futuresBaseUrl()
{
    return TradePlatform::getPlatformValue(QStringLiteral("futures_usdt_http"), QStringLiteral("Binance"));
}

// Fifteen significant digits hide binary rounding noise: the sum 0.1 + 0.2 prints as 0.3, not
// 0.30000000000000004. Plot values below use 17 digits instead, where the exact double matters.
QString diagNumber(double v)
{
    return QString::number(v, 'g', 15);
}

// A missing field and a field that is not a string both give an empty text, so callers can pass
// the result of if_contains unchecked.
QString diagText(const Json* v)
{
    return v && v->is_string() ? QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size())) : QString();
}

// The end of a run in the log: its fills, one line per layer of the chart scene it drew (nodes and their
// items), one per plot (point count and newest value), then the totals.
void logRunDiagnostics(const QStringList& fills, const JsonObject& finalState,
                       const replay_progress::SceneListColumns* columns, qint64 bars)
{
    for (const QString& fill : fills)
        qDebug().noquote() << QStringLiteral("[backtest][fill] ") + fill;
    // The scene sits under one flat key that contains dots; it is not a path through nested
    // objects. Without a scene, or with one of another shape, the layer lines are skipped and the
    // totals still appear.
    const Json* scene = finalState.if_contains("chart.visual.scene");
    const Json* layers = scene && scene->is_object() ? scene->get_object().if_contains("layers") : nullptr;
    if (layers && layers->is_array())
        for (const Json& l : layers->get_array()) {
            if (!l.is_object())
                continue;
            const JsonObject& layer = l.get_object();
            qint64 nodes = 0, entries = 0;
            // The view reads a list through the columns when it is held typed there, so the counts
            // hold for long lists that are no longer plain JSON arrays.
            const replay_progress::SceneListView list = replay_progress::SceneListView::of(l, "nodes", columns);
            // Two scratch values, because the node is still read for its id after its last point
            // has been fetched. Sharing one could overwrite the node with the point.
            Json nodeScratch, pointScratch;
            for (std::size_t i = 0; i < list.size(); ++i) {
                ++nodes;
                const Json& n = list.at(i, nodeScratch);
                if (!n.is_object())
                    continue;
                const JsonObject& node = n.get_object();
                // Entries sum up whichever of these lists the node has: a node with 3 points and 2
                // lines adds 5. An absent list counts as zero.
                for (const char* key : {"points", "items", "levels", "lines", "boxes", "spans", "rows"})
                    entries += qint64(replay_progress::SceneListView::of(n, key, columns).size());
                const replay_progress::SceneListView points = replay_progress::SceneListView::of(n, "points", columns);
                // An empty list must leave here, since size() - 1 below would wrap round to a huge
                // index.
                if (points.empty())
                    continue;
                const Json& last = points.at(points.size() - 1, pointScratch);
                // A last point without a numeric value, for instance a gap in the plot, gives no
                // plot line, though its points were counted above.
                const Json* value = last.is_object() ? last.get_object().if_contains("value") : nullptr;
                if (value && value->is_number())
                    qDebug().noquote() << QStringLiteral("[backtest][plot] node=%1 points=%2 last=%3")
                                              .arg(diagText(node.if_contains("id")))
                                              .arg(points.size())
                                              .arg(QString::number(value->to_number<double>(), 'g', 17));
            }
            qDebug().noquote() << QStringLiteral("[backtest][scene] layer=%1 nodes=%2 entries=%3")
                                      .arg(diagText(layer.if_contains("id")))
                                      .arg(nodes)
                                      .arg(entries);
        }
    qDebug().noquote() << QStringLiteral("[backtest][done] bars=%1 fills=%2").arg(bars).arg(fills.size());
}

// The index a run's scene is merged with: its long lists and a layer's many nodes held typed, read by the
// window and the debug frames through the index.
std::shared_ptr<replay_progress::SceneMergeIndex> typedSceneIndex()
{
    auto index = std::make_shared<replay_progress::SceneMergeIndex>();
    index->holdListsTyped();
    return index;
}

} // namespace

// The manager and the mount service are kept as plain pointers and may be null: the trade mount
// methods test them before use. The heavy parts, such as cache and engine, are not built here but
// by the first call of exec().
BlueprintRunSession::BlueprintRunSession(BlueprintController& editor, BlueprintLiveRuntimeManager* liveRuntimeManager,
                                         BlueprintTradeMountService* tradeMountService, bool ownStorageFolder)
    : m_editor(editor)
    , m_liveRuntimeManager(liveRuntimeManager)
    , m_tradeMountService(tradeMountService)
    , m_ownStorageFolder(ownStorageFolder)
    , m_compiler(BlueprintNodeCatalog::instance())
{
}

// The replay's progress callback holds a weak reference to this flag. Once the session has given
// up its share, a late message finds the reference expired and returns before it touches any
// member.
BlueprintRunSession::~BlueprintRunSession()
{
    *m_alive = false;
}

// Clears what the canvas highlights but leaves the timer alone. Callers that want the pulse to end
// at once cancel the timer themselves; otherwise its next tick sees both lists empty and cancels
// itself.
void BlueprintRunSession::clearCompileErrorConnectionPulse()
{
    m_editor.state.compileErrorPulseOn.set(false);
    m_editor.state.compileErrorConnectionIds.set({});
    m_editor.state.compileErrorNodeIds.set({});
}

// Gives the bars per progress message and the pause in milliseconds after it, growing the step
// with the length of the run. A plain run of 5000 bars falls in band 2 and gets {5, 12}: 1000
// messages with 12 ms each, about 12 seconds of pauses. As a debug replay the same run gets {16,
// 0}.
std::pair<qint64, qint64> BlueprintRunSession::replayPacingFor(qint64 bars, bool debugReplay, bool debugTrace)
{
    // The upper bounds belong to the lower band: 400 bars are band 0, 401 are band 1, and anything
    // above 24000 is band 4. The three tables need an entry for each of these five bands.
    const int band = bars <= 400 ? 0 : bars <= 2000 ? 1 : bars <= 8000 ? 2 : bars <= 24000 ? 3 : 4;
    static constexpr qint64 debugChunks[] = {4, 8, 16, 24, 32};
    static constexpr qint64 plainChunks[] = {1, 2, 5, 10, 20};
    static constexpr qint64 plainDelays[] = {18, 16, 12, 10, 8};
    if (debugReplay)
        return {debugChunks[band], 0};
    // A traced run goes bar by bar whatever its length. The debug replay test comes first, so a
    // run that is both traced and a debug replay takes the larger debug steps without a pause.
    if (debugTrace)
        return {1, 14};
    return {plainChunks[band], plainDelays[band]};
}

// The lambdas here capture the owner by reference, which works because the session itself holds
// this runtime. The folder is worked out by a function, so the choice between own and shared
// folder is made when the cache asks for it.
BlueprintRunSession::ExecutionRuntime::ExecutionRuntime(BlueprintRunSession& owner)
    : klineCache([&owner] {
        // A controller on its own storage folder (tests) keeps its cache there too.
        if (owner.m_ownStorageFolder) {
            const QString folder = QDir(owner.m_editor.storageFolder()).filePath(QStringLiteral("backtest_kline_cache"));
            // Creates the folder with any missing parents and does nothing when it already exists.
            QDir().mkpath(folder);
            return folder;
        }
        return resolveBacktestKlineCacheFolder();
    })
    , isolate(replayEngine())
{
    const auto log = [&owner](const QString& level, const QString& key, const Params& params) {
        owner.logStage(level, key, params);
    };
    // Both loaders take the time from Clock, like the rest of the session, so whatever governs
    // that clock governs their idea of now too.
    const auto now = [] { return Clock::instance().epochMs(); };
    // The loader starts with an empty page fetcher; setBacktestKlinePageFetcher can put another in
    // its place later.
    klines = std::make_unique<BacktestKlineLoader>(klineCache, BacktestKlineLoader::PageFetcher{}, now, log);
    openInterest = std::make_unique<BacktestOpenInterestLoader>([] { return futuresBaseUrl(); }, now, log);
}

// Builds the runtime on the first call and returns the same one afterwards. Code that merely wants
// to look, such as isCompileErrorPulseRunning, tests m_exec instead, so that a question does not
// create caches and loaders.
BlueprintRunSession::ExecutionRuntime& BlueprintRunSession::exec()
{
    if (!m_exec) {
        m_exec = std::make_shared<ExecutionRuntime>(*this);
    }
    return *m_exec;
}

BacktestKlineCache& BlueprintRunSession::backtestKlineCache()
{
    return exec().klineCache;
}

// Goes through exec(), so it may be called before any run; the loader then exists with this
// fetcher when the first run asks for data.
void BlueprintRunSession::setBacktestKlinePageFetcher(BacktestKlineLoader::PageFetcher fetcher)
{
    exec().klines->setPageFetcher(std::move(fetcher));
}

// Translates the key once and writes the same message to the editor's log and to the debug output.
// The key is a text id, not a message, so plain text such as an exception's goes to appendLog
// directly.
void BlueprintRunSession::logStage(const QString& level, const QString& key, const Params& params)
{
    const QString message = text(key, params);
    m_editor.appendLog(level, message);
    qDebug().noquote() << QStringLiteral("[BlueprintExecution][%1] %2").arg(level, message);
}

// Returns the list by value, and an empty one for a blueprint without frames. The lookup adds no
// entry, so asking about an unknown id leaves the table as it was.
BlueprintBacktestDebugFrameList BlueprintRunSession::backtestDebugFrames(const QString& blueprintId) const
{
    const auto it = m_debugFrames.constFind(blueprintId);
    return it == m_debugFrames.constEnd() ? BlueprintBacktestDebugFrameList() : *it;
}

// The id is set before the revision, so a listener woken by the revision reads the right
// blueprint. The counter is needed because two updates of one blueprint in a row leave the id
// unchanged, while the revision differs each time.
void BlueprintRunSession::notifyBacktestRuntimeStateUpdated(const QString& id)
{
    backtestRuntimeStateBlueprintId.set(id);
    backtestRuntimeStateRevision.set(backtestRuntimeStateRevision.value() + 1);
}

void BlueprintRunSession::clearBacktestDebugFrames(const QString& id)
{
    m_debugFrames.remove(id);
}

// Drops the frames of blueprints outside the given set. The runtime states stay, so figures of a
// run can outlast its debug frames.
void BlueprintRunSession::keepBacktestDebugFramesOf(const QSet<QString>& ids)
{
    m_debugFrames.removeIf([&](const auto& entry) { return !ids.contains(entry.key()); });
}

void BlueprintRunSession::rebuildExecutionViews()
{
    m_editor.update(lit("bottom_panel"));
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// While a backtest is paused, its messages are stored in pausedStatusText instead of shown. A
// progress message that arrives after the pause therefore does not replace the paused label, and
// resuming shows the newest stored text.
void BlueprintRunSession::setReplayRunningMessage(bool debugReplay, const QString& message)
{
    if (debugReplay)
        debugReplayStatusText.set(message);
    else if (isBacktestPaused.value())
        exec().pausedStatusText = message;
    else
        backtestStatusText.set(message);
}

// Ends a run of one kind and leaves the flags of the other untouched. The stop request is shared
// by both kinds, so it is cleared in either case; left set, it would linger after the run it was
// meant for. Each way out of a started run has to pass through here, or the running flag would
// block later runs.
void BlueprintRunSession::cleanupReplayRun(bool debugReplay)
{
    if (debugReplay) {
        isDebugReplayRunning.set(false);
        debugReplayStatusText.set(QString());
    } else {
        isBacktestPaused.set(false);
        isBacktestRunning.set(false);
        backtestStatusText.set(QString());
        exec().pausedStatusText.clear();
    }
    exec().replayStopRequested = false;
}

// Works on the active document, and does nothing without one. The runtime state and the debug
// frames are dropped for that blueprint alone, whereas the order records and the summary belong to
// the session as a whole.
void BlueprintRunSession::resetBacktestSession()
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return;
    const QString id = document->id();
    // Inserting replaces the former state with an empty one that has no scene index. That is why
    // the merging code checks for the index before it uses it.
    m_runtimeStates.insert(id, BlueprintRunState{});
    notifyBacktestRuntimeStateUpdated(id);
    clearBacktestDebugFrames(id);
    backtestOrderRecords.clear();
    backtestSummary.set(BlueprintBacktestSummary{});
    rebuildExecutionViews();
}

// Feeds one batch into the log, the order records and the run's list of fills. Repeated INFO
// messages are thinned out per run, not per batch: a message that occurs 50 times is logged twice,
// and at the end of the run one line gives the count of 50. Other levels are logged each time.
void BlueprintRunSession::applyBacktestReplayBatchResults(ReplayRun& run, const std::vector<BlueprintRuntimeExecuteResult>& results)
{
    for (const BlueprintRuntimeExecuteResult& r : results) {
        for (const BlueprintRuntimeDiagnostic& d : r.diagnostics) {
            const QString level = d.level.toUpper();
            if (level == u"INFO") {
                int& count = run.infoCounts[d.message];
                // Kept in order of first appearance, so that the summary lines at the end of the
                // run follow the order in which the messages came up.
                if (count == 0)
                    run.infoOrder << d.message;
                // The count goes up even when the line is not written, since the closing summary
                // needs the full number. The third occurrence is the first to be dropped.
                if (++count > 2)
                    continue;
            }
            m_editor.appendLog(level, d.message);
        }
        for (const BlueprintRuntimeOrderIntent& intent : r.orderIntents) {
            BlueprintOrderRecordReducer::appendOrderRecord(intent, r.timeMs, backtestOrderRecords);
            // A prefix test, so a status that carries more text after FILLED is recorded as a fill
            // as well.
            if (intent.status.startsWith(u"FILLED"))
                run.fills << QStringLiteral("bar=%1 source=%2 side=%3 qty=%4 price=%5 fee=%6 pnl=%7")
                                 .arg(r.barIndex)
                                 .arg(intent.sourceNodeId, intent.side, diagNumber(intent.qty), diagNumber(intent.fillPrice),
                                      diagNumber(intent.fee), diagNumber(intent.realizedPnl));
        }
    }
}

// Takes the results by value and moves them on, so callers pass them with std::move once they have
// finished reading them. The frames are built against the blueprint's current state, which means
// the batch's changes must be merged beforehand.
void BlueprintRunSession::appendBacktestDebugFrames(const QString& id, std::vector<BlueprintRuntimeExecuteResult> results)
{
    if (results.empty())
        return;
    BlueprintBacktestDebugFrameList& frames = m_debugFrames[id];
    const BlueprintRunState& state = m_runtimeStates[id];
    frames = backtest_debug_frames::appendFrames(frames, std::move(results), state.json, state.columns());
}

// Handles one progress message, in a fixed order. The state change is merged first because the
// debug frames and the summary are read from the merged state. The results are applied to log and
// orders before the debug frames, since the latter take them over by move.
void BlueprintRunSession::applyBacktestReplayProgress(const QString& id, ReplayRun& run, BlueprintBacktestReplayProgress progress)
{
    BlueprintRunState& state = m_runtimeStates[id];
    // A reset during the run leaves a state without an index, so one is made here when needed.
    if (!state.scene)
        state.scene = typedSceneIndex();
    backtest_figures::mergeRuntimeState(state.json, std::move(progress.runtimeStateDelta), state.scene.get());
    notifyBacktestRuntimeStateUpdated(id);
    applyBacktestReplayBatchResults(run, progress.results);
    if (run.debugTrace)
        appendBacktestDebugFrames(id, std::move(progress.results));
    backtestSummary.set(backtest_figures::summaryFromRuntimeState(state.json));
    // At least 1, so that a message without bars does not divide by zero. With 250 of 1000 bars
    // processed the text shows 25.0; the clamp below keeps it between 0 and 100 if the counts
    // disagree.
    const qint64 total = std::max<qint64>(progress.totalBars, 1);
    const double percent = std::clamp(double(progress.processedBars) / double(total) * 100, 0.0, 100.0);
    setReplayRunningMessage(run.debugReplay, text(lit("blueprint_visualizing_replay_progress"),
                                                  {{lit("processed"), QString::number(progress.processedBars)},
                                                   {lit("total"), QString::number(total)},
                                                   {lit("percent"), QString::number(percent, 'f', 1)}}));
}

// Runs one backtest or debug replay from compile to final figures. Texts are taken by value
// because the coroutine suspends and a caller's reference could be gone by then. Compile problems,
// stops and ordinary errors are reported here and end normally; missing history is thrown to the
// caller as BlueprintReplayDataUnavailableException.
QCoro::Task<void> BlueprintRunSession::runBacktestReplay(qint64 startTimeMs, qint64 endTimeMs, QString symbol,
                                                         bool debugReplay, bool debugTrace, QString blueprintId)
{
    ExecutionRuntime& ex = exec();
    const QString stage = text(debugReplay ? lit("blueprint_debug_replay_stage_label") : lit("blueprint_backtest_stage_label"));
    // One replay at a time, of either kind: the order records, the summary and the engine are
    // shared. The message names the run that is in the way, not the one refused.
    if (isBacktestRunning.value() || isDebugReplayRunning.value()) {
        logStage(lit("WARN"), lit("blueprint_running_task_retry_later_log"),
                 {{lit("stage"), text(isBacktestRunning.value() ? lit("blueprint_backtest_stage_label")
                                                                : lit("blueprint_debug_replay_stage_label"))}});
        co_return;
    }
    const std::optional<BlueprintDocument> source = executionTarget(blueprintId);
    if (!source) {
        logStage(lit("WARN"), lit("blueprint_no_active_cannot_start_stage_log"), {{lit("stage"), stage}});
        m_editor.showAlertSafely(text(lit("please_select_blueprint")), int(BlueprintAlertType::warning));
        co_return;
    }
    // The run keeps to this document: its id, settings and fee, whatever becomes active meanwhile.
    const QString id = source->id();
    appendBuiltInTemplateHints(*source);
    // Takes a number of its own; compileForValidation raises the same counter. A run that finds
    // the counter changed gives up, after the compile or after loading data. Once bars are being
    // replayed the counter is no longer consulted.
    const quint64 generation = ++m_compileGeneration;
    clearCompileErrorConnectionPulse();
    // Ends the highlight of an earlier compile, as the ids it shows may not apply to this
    // document. The compile below starts a new one if there are errors.
    ex.pulseTimer.cancel();
    const int defaultBars = std::clamp(backtest_preparation::resolveDefaultBars(executionIntervalForDocument(source)), 10, 600'000);

    // Clears a stop request left from before, which would otherwise end this run at its first
    // check.
    ex.replayStopRequested = false;
    if (!debugReplay) {
        isBacktestPaused.set(false);
        ex.pausedStatusText.clear();
    }
    (debugReplay ? isDebugReplayRunning : isBacktestRunning).set(true);
    QElapsedTimer total;
    total.start();
    setReplayRunningMessage(debugReplay, text(lit("compiling_strategy")));

    const JsonObject& meta = source->metadata();
    const QString trimmedSymbol = symbol.trimmed();
    logStage(lit("INFO"), lit("blueprint_stage_start_summary_log"),
             {{lit("action"), text(debugReplay ? lit("blueprint_start_debug_replay_log") : lit("blueprint_start_backtest_log"))},
              {lit("name"), source->name()},
              {lit("templateId"), blueprint_editor::metaText(meta, "template").value_or(QString())},
              {lit("templateVersion"), QString::number(meta.contains("templateVersion") ? BlueprintController::toInt(meta.at("templateVersion"), 0) : 0)},
              {lit("dataSource"), lit("Binance")},
              {lit("bars"), QString::number(defaultBars)},
              {lit("interval"), executionIntervalForDocument(source)},
              {lit("marketType"), executionMarketTypeForDocument(source)},
              {lit("symbol"), trimmedSymbol.isEmpty() ? text(lit("blueprint_auto_symbol_label")) : trimmedSymbol},
              {lit("rangeText"), text(lit("blueprint_stage_start_range_text"),
                                      {{lit("start"), QString::number(startTimeMs)}, {lit("end"), QString::number(endTimeMs)}})}});

    // The common ending for a stop, whether it is noticed through the flag between two steps or
    // arrives as a cancel exception from the engine. It takes its variables by reference, so it
    // may be used only inside this coroutine.
    const auto cancelled = [&] {
        logStage(lit("INFO"), lit("blueprint_stage_manually_stopped_log"), {{lit("stage"), stage}});
        rebuildExecutionViews();
        cleanupReplayRun(debugReplay);
    };
    const auto overtaken = [&] { return m_compileGeneration != generation; };

    try {
        QElapsedTimer compileTimer;
        compileTimer.start();
        const BlueprintCompileResult compiled = compileDocumentForExecution(*source);
        if (overtaken()) {
            cleanupReplayRun(debugReplay);
            co_return;
        }
        if (ex.replayStopRequested) {
            cancelled();
            co_return;
        }
        // Published before the success test, so that the panels and the highlighted nodes show the
        // issues of a failed compile as well.
        m_editor.state.lastCompileResult.set(compiled);
        syncCompileErrorConnectionPulse(*source, compiled);
        // Both are needed: success alone does not prove that a compiled document exists, and the
        // steps below dereference it.
        if (!compiled.success || !compiled.compiled) {
            logStage(lit("ERROR"), lit("blueprint_stage_compile_failed_log"), {{lit("stage"), stage}, {lit("name"), source->name()}});
            appendCompileIssuesToLog(compiled, stage);
            m_editor.showAlertSafely(buildBacktestCompileFailureMessage(compiled), int(BlueprintAlertType::error));
            rebuildExecutionViews();
            cleanupReplayRun(debugReplay);
            co_return;
        }
        logStage(lit("INFO"), lit("blueprint_compile_completed_elapsed_log"),
                 {{lit("stage"), stage}, {lit("elapsed"), QString::number(compileTimer.elapsed())}});

        // The session reset works on the active document; the run's own id is cleared the same way.
        resetBacktestSession();
        if (m_editor.activeBlueprint() && m_editor.activeBlueprint()->id() != id) {
            m_runtimeStates.insert(id, BlueprintRunState{});
            clearBacktestDebugFrames(id);
        }
        // A traced run starts with an empty list, as its frames are appended batch by batch and
        // would otherwise follow those of an earlier run.
        if (debugTrace)
            clearBacktestDebugFrames(id);
        if (ex.replayStopRequested) {
            cancelled();
            co_return;
        }

        QElapsedTimer prepareTimer;
        prepareTimer.start();
        setReplayRunningMessage(debugReplay, text(lit("preparing_historical_data")));
        // The compiled document supplies symbols and timeframes, because project parameters or a
        // runtime bundle may have changed them, while the source document supplies the settings
        // such as interval, fee and leverage.
        std::optional<PreparedBacktestData> prepared =
            co_await prepareBacktestData(defaultBars, compiled.compiled->document, *source, startTimeMs, endTimeMs, symbol);
        // Loading can take long, so both tests are repeated after it: the run may have been
        // replaced by a newer compile or stopped by the user in the meantime.
        if (overtaken()) {
            cleanupReplayRun(debugReplay);
            co_return;
        }
        if (ex.replayStopRequested) {
            cancelled();
            co_return;
        }
        if (!prepared) {
            logStage(lit("ERROR"), lit("blueprint_data_prepare_failed_history_klines_log"), {{lit("stage"), stage}});
            // Cleaned up before the throw, since the handler for this exception only passes it on.
            // Without this the running flag would stay set.
            cleanupReplayRun(debugReplay);
            throw BlueprintReplayDataUnavailableException(text(lit("blueprint_backtest_data_insufficient")));
        }
        logStage(lit("INFO"), lit("blueprint_data_ready_stats_log"),
                 {{lit("stage"), stage},
                  {lit("symbolCount"), QString::number(prepared->symbolCount)},
                  {lit("cacheHitCount"), QString::number(prepared->cacheHitCount)},
                  {lit("networkFetchCount"), QString::number(prepared->networkFetchCount)},
                  {lit("elapsed"), QString::number(prepareTimer.elapsed())}});

        // The run's scene is merged with an index of its own, kept with the state for its readers.
        m_runtimeStates.insert(id, BlueprintRunState{prepared->runtimeSeed, typedSceneIndex()});
        notifyBacktestRuntimeStateUpdated(id);
        backtestSummary.set(backtest_figures::summaryFromRuntimeState(m_runtimeStates[id].json));
        if (ex.replayStopRequested) {
            cancelled();
            co_return;
        }

        setReplayRunningMessage(debugReplay, text(lit("blueprint_visualizing_replay")));
        QElapsedTimer replayTimer;
        replayTimer.start();
        // Shared between this coroutine and the progress callback: the callback collects counts
        // and fills while the replay runs, and the coroutine reads them at the end.
        auto run = std::make_shared<ReplayRun>();
        run->debugReplay = debugReplay;
        run->debugTrace = debugTrace;

        BlueprintBacktestReplayRequest request;
        request.compiled = *compiled.compiled;
        // Moved out now because the runtime state above has already been filled from a copy. After
        // this line the prepared data still serves for its timeline and bar count, but not for the
        // seed.
        request.runtimeSeed = std::move(prepared->runtimeSeed);
        request.timeline = prepared->timeline;
        request.startIndex = 0;
        request.replayBars = prepared->replayBars;
        request.emitProgress = true;
        // Worked example for 24000 bars: paced, a plain run sends 10 bars per message with a 10 ms
        // pause. Unpaced, the step becomes max(10, 24000 / 100) = 240 bars, which makes 100
        // messages. For short runs the paced step stays the larger one.
        const auto [chunk, delayMs] = replayPacingFor(prepared->replayBars, debugReplay, debugTrace);
        // Unpaced, about a hundred progress messages carry the whole replay, with no pause between them.
        request.progressChunkBars = m_replayPaced ? chunk : std::max<qint64>(chunk, prepared->replayBars / 100);
        request.progressFrameDelayMs = m_replayPaced ? delayMs : 0;
        request.enableDebugTrace = debugTrace;
        request.enableReplayControl = true;

        // The callback and the task are named: no temporary of the await expression outlives a suspension.
        BlueprintBacktestIsolateService::ProgressCallback onProgress =
            [this, alive = std::weak_ptr<bool>(m_alive), id, run](BlueprintBacktestReplayProgress progress) {
                // Tested before anything else, because the message may arrive after the session
                // has been destroyed, when "this" must not be used.
                if (alive.expired())
                    return;
                applyBacktestReplayProgress(id, *run, std::move(progress));
            };
        QCoro::Task<BlueprintBacktestReplayResponse> replay = ex.isolate.runReplay(std::move(request), std::move(onProgress));
        BlueprintBacktestReplayResponse response = co_await std::move(replay);
        const qint64 replayMs = replayTimer.elapsed();
        const qint64 replayBars = prepared->replayBars;
        // Bars per second: 24000 bars in 3000 ms give 8000. A replay that took less than a
        // millisecond reports its bar count instead of dividing by zero.
        const double speed = replayMs > 0 ? double(replayBars) * 1000.0 / double(replayMs) : double(replayBars);

        {
            // Looked up again after the wait instead of keeping a reference from before it. Other
            // code may have inserted into or replaced entries of the table while the replay ran,
            // and a reference could then point nowhere.
            BlueprintRunState& state = m_runtimeStates[id];
            if (!state.scene)
                state.scene = typedSceneIndex();
            backtest_figures::mergeRuntimeState(state.json, std::move(response.finalRuntimeState), state.scene.get());
        }
        notifyBacktestRuntimeStateUpdated(id);
        // The closing response passes through the same steps as a progress message: merge, then
        // results, then frames, with the results moved away last.
        applyBacktestReplayBatchResults(*run, response.results);
        if (debugTrace)
            appendBacktestDebugFrames(id, std::move(response.results));
        const BlueprintRunState& finalRun = m_runtimeStates[id];
        const JsonObject& finalState = finalRun.json;
        backtestSummary.set(backtest_figures::summaryFromRuntimeState(finalState));
        if (backtest_figures::toBool(finalState.if_contains("stats.liquidated"))) {
            logStage(lit("WARN"), lit("blueprint_stage_terminated_margin_exhausted_log"), {{lit("stage"), stage}});
            m_editor.showAlertSafely(text(lit("liquidated_principal_exhausted")), int(BlueprintAlertType::warning));
        }
        // Closed trades are counted from the final state, while the order count below is the
        // number of records. The two differ as a matter of course, since a trade is opened and
        // closed by separate orders.
        const int trades = backtest_figures::closedTradeCount(finalState);
        if (backtestOrderRecords.isEmpty())
            logStage(lit("WARN"), lit("blueprint_stage_completed_no_orders_log"), {{lit("stage"), stage}});
        // Two occurrences were already written out in full, so a summary line makes sense only
        // from the third on.
        for (const QString& message : run->infoOrder)
            if (const int count = run->infoCounts.value(message); count > 2)
                logStage(lit("INFO"), lit("blueprint_repeat_collapsed_times_log"),
                         {{lit("message"), message}, {lit("count"), QString::number(count)}});
        logStage(lit("INFO"), lit("blueprint_replay_completed_stats_log"),
                 {{lit("stage"), text(debugReplay ? lit("blueprint_debug_replay_stage_label") : lit("blueprint_replay_stage_label"))},
                  {lit("bars"), QString::number(replayBars)},
                  {lit("elapsed"), QString::number(replayMs)},
                  {lit("speed"), QString::number(speed, 'f', 1)}});
        logStage(lit("INFO"), lit("blueprint_backtest_total_elapsed_stats_log"),
                 {{lit("stage"), text(debugReplay ? lit("blueprint_debug_stage_label") : lit("blueprint_backtest_stage_label"))},
                  {lit("elapsed"), QString::number(total.elapsed())},
                  {lit("orderCount"), QString::number(backtestOrderRecords.size())},
                  {lit("tradeCount"), QString::number(trades)}});
        logRunDiagnostics(run->fills, finalState, finalRun.columns(), replayBars);
        rebuildExecutionViews();
        cleanupReplayRun(debugReplay);
    } catch (const BlueprintBacktestCancelledException&) {
        // The engine reports a cancel as an exception; it is a normal ending and is logged at
        // INFO, without an alert.
        cancelled();
    } catch (const BlueprintReplayDataUnavailableException&) {
        // Passed on as it is, because the log line and the cleanup were done before the throw. It
        // must stand ahead of the general handler, which would turn it into an error alert.
        throw;
    } catch (const std::exception& e) {
        // Other errors end here: they are logged, shown and cleaned up, and the caller sees the
        // coroutine finish normally.
        const QString error = QString::fromUtf8(e.what());
        const QString message = text(lit("blueprint_stage_execution_exception_log"), {{lit("stage"), stage}, {lit("error"), error}});
        m_editor.appendLog(lit("ERROR"), message);
        qDebug().noquote() << "runBacktestReplay error: " + error;
        qDebug().noquote() << "runBacktestReplay stack: (not available)";
        m_editor.showAlertSafely(message, int(BlueprintAlertType::error));
        cleanupReplayRun(debugReplay);
    }
}

// Asks a running backtest to stop and ends an active runtime session. The backtest does not end in
// this method: runBacktestReplay notices the request, logs the stop and clears the running flag
// itself.
QCoro::Task<void> BlueprintRunSession::stopToolbarExecution()
{
    ExecutionRuntime& ex = exec();
    const bool active = sessionActive(m_session);
    if (!isBacktestRunning.value() && !active) {
        logStage(lit("INFO"), lit("no_stoppable_execution_task"));
        co_return;
    }
    if (isBacktestRunning.value()) {
        // The flag and cancelReplay() cover different phases. The flag is read between compiling,
        // loading data and starting; the cancel reaches the engine while bars are being replayed.
        // The flag is set first, so a run between two phases sees it.
        ex.replayStopRequested = true;
        // Leaving the paused state first lets later messages reach the visible status again rather
        // than the stored text.
        isBacktestPaused.set(false);
        ex.pausedStatusText.clear();
        backtestStatusText.set(text(lit("stopping_backtest")));
        logStage(lit("INFO"), lit("received_stop_backtest_request"));
        ex.isolate.cancelReplay();
    }
    if (active) {
        stopRuntimeSession();
        logStage(lit("INFO"), lit("runtime_session_stopped"));
    }
    rebuildExecutionViews();
}

// The debug counterpart of stopToolbarExecution. It does nothing but log when no debug replay
// runs, even if a runtime session is active; that session is ended along with the replay.
QCoro::Task<void> BlueprintRunSession::stopDebugReplay()
{
    ExecutionRuntime& ex = exec();
    if (!isDebugReplayRunning.value()) {
        logStage(lit("INFO"), lit("no_stoppable_debug_replay_task"));
        co_return;
    }
    ex.replayStopRequested = true;
    debugReplayStatusText.set(text(lit("stopping_debug_replay")));
    logStage(lit("INFO"), lit("received_stop_debug_replay_request"));
    ex.isolate.cancelReplay();
    if (sessionActive(m_session)) {
        stopRuntimeSession();
        logStage(lit("INFO"), lit("debug_runtime_session_stopped"));
    }
    rebuildExecutionViews();
}

void BlueprintRunSession::stopRuntimeSession()
{
    m_session.stopSession();
}

void BlueprintRunSession::resetRuntimeSession()
{
    m_session.resetSession();
}

// The order matters: the current text is saved before the paused label replaces it, and the paused
// flag is set before the engine is told, so messages still under way land in the saved text. A
// second pause is ignored, or it would save the label itself.
void BlueprintRunSession::pauseBacktestReplayRuntime()
{
    if (!isBacktestRunning.value() || isBacktestPaused.value())
        return;
    ExecutionRuntime& ex = exec();
    ex.pausedStatusText = backtestStatusText.value();
    isBacktestPaused.set(true);
    backtestStatusText.set(text(lit("replay_paused_label")));
    ex.isolate.pauseReplay();
    rebuildExecutionViews();
}

// Undoes the pause in the same manner: the flag is cleared first, then the newest stored text is
// shown again. If nothing was stored, the general replay message takes its place. Without a paused
// backtest the call has no effect.
void BlueprintRunSession::resumeBacktestReplayRuntime()
{
    if (!isBacktestRunning.value() || !isBacktestPaused.value())
        return;
    ExecutionRuntime& ex = exec();
    isBacktestPaused.set(false);
    backtestStatusText.set(ex.pausedStatusText.trimmed().isEmpty() ? text(lit("blueprint_visualizing_replay")) : ex.pausedStatusText);
    ex.pausedStatusText.clear();
    ex.isolate.resumeReplay();
    rebuildExecutionViews();
}

// Debug replays have no paused property and no saved text. The status line therefore keeps showing
// the latest progress while the engine waits.
void BlueprintRunSession::pauseDebugReplayRuntime()
{
    if (isDebugReplayRunning.value())
        exec().isolate.pauseReplay();
}

void BlueprintRunSession::resumeDebugReplayRuntime()
{
    if (isDebugReplayRunning.value())
        exec().isolate.resumeReplay();
}

namespace {

// Time between two flips of the highlight, so one full on and off cycle takes 280 ms.
constexpr qint64 kPulseMs = 140;

// A document is treated as protected if any one of three marks is found. An absent sourceAvailable
// does not count; it has to be an explicit false. Such a document is run from its bundle rather
// than compiled from its nodes.
bool isProtectedRuntimeDocument(const BlueprintDocument& document)
{
    const JsonObject& m = document.metadata();
    if (const Json* v = m.if_contains("sourceAvailable"); v && v->is_bool() && !v->as_bool())
        return true;
    if (metaText(m, "packageType").value_or(QString()).trimmed() == lit("runtime"))
        return true;
    const Json* bundle = m.if_contains("runtimeBundle");
    return bundle && bundle->is_object();
}

// The issues an alert names: the errors, or all when there are none; at most three distinct texts.
std::pair<QStringList, int> alertMessages(const BlueprintCompileResult& result)
{
    // Holds pointers into the result's issues, so the result has to outlive this function, which a
    // reference from the caller provides.
    std::vector<const BlueprintCompileIssue*> pool;
    for (const auto& i : result.issues)
        if (i.severity == BlueprintIssueSeverity::error)
            pool.push_back(&i);
    if (pool.empty())
        for (const auto& i : result.issues)
            pool.push_back(&i);
    QStringList distinct;
    for (const BlueprintCompileIssue* i : pool) {
        // Compared after trimming, so texts that differ only in outer blanks appear once, and
        // blank messages are dropped.
        const QString m = i->message.trimmed();
        if (!m.isEmpty() && !distinct.contains(m))
            distinct << m;
    }
    // The second value is what was left out: five distinct texts give three shown and a rest of 2,
    // while two give both and a rest of 0.
    const QStringList shown = distinct.mid(0, 3);
    return {shown, int(distinct.size() - shown.size())};
}

// Sorting a copy makes the hash independent of the order of the items. The separator keeps
// neighbours apart: without it the lists "ab", "c" and "a", "bc" would join to the same text and
// get the same hash.
QString sequenceHash(QStringList items)
{
    std::sort(items.begin(), items.end());
    return QString::fromLatin1(QCryptographicHash::hash(items.join(QChar(0x1f)).toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace

// The single route to something runnable, used by the replay and by the validations, so that both
// judge a document alike. An ordinary document is compiled with its project parameter values
// applied; a protected one is unpacked from its runtime bundle and not compiled at all.
BlueprintCompileResult BlueprintRunSession::compileDocumentForExecution(const BlueprintDocument& document)
{
    if (!isProtectedRuntimeDocument(document))
        return m_compiler.compile(m_editor.applyProjectParameterValuesToDocument(document));
    const JsonObject& m = document.metadata();
    std::optional<BlueprintRuntimeBundle> bundle;
    if (const Json* v = m.if_contains("runtimeBundle"); v && v->is_object()) {
        // A bundle that cannot be read is handled like one that is absent: the exception goes no
        // further, and the caller gets a result with an error issue.
        try {
            bundle = BlueprintRuntimeBundle::fromJson(v->get_object());
        } catch (const std::exception&) {
            bundle.reset();
        }
    }
    BlueprintCompileResult result;
    if (!bundle) {
        // Reached by a document that is marked as protected but has no usable bundle. The result
        // carries one error and no compiled document, so callers go down their usual path for a
        // failed compile.
        BlueprintCompileIssue issue;
        issue.severity = BlueprintIssueSeverity::error;
        issue.textKey = lit("blueprint_protected_package_missing_runtime");
        issue.message = text(issue.textKey);
        result.issues.push_back(issue);
        return result;
    }
    result.success = true;
    // The project parameter entries are taken from the document's metadata, so values set there
    // take part even though the nodes themselves were not compiled.
    result.compiled = bundle->toCompiledBlueprint(BlueprintController::projectCustomParameterMapsFromMetadata(m));
    return result;
}

// Composes the alert from a heading, up to three messages and a line for the rest. Five distinct
// errors give the heading, three lines and a note about 2 more. If no issue has any text, a
// general hint to check the configuration is returned.
QString BlueprintRunSession::buildBacktestCompileFailureMessage(const BlueprintCompileResult& result)
{
    const auto [shown, remaining] = alertMessages(result);
    if (shown.isEmpty())
        return text(lit("blueprint_backtest_compile_failed_check_config"));
    QString out = text(lit("blueprint_backtest_compile_failed_prefix")) + u'\n' + shown.join(u'\n');
    if (remaining > 0)
        out += u'\n' + text(lit("blueprint_backtest_compile_failed_more_items"), {{lit("count"), QString::number(remaining)}});
    return out;
}

// Like the backtest message, but its heading names the stage and the blueprint, and it leaves out
// the count of further messages.
QString BlueprintRunSession::buildStageCompileFailureMessage(const BlueprintCompileResult& result, const QString& name,
                                                             const QString& stage)
{
    const auto [shown, remaining] = alertMessages(result);
    Q_UNUSED(remaining);
    QString out = text(lit("blueprint_stage_compile_failed_log"), {{lit("stage"), stage}, {lit("name"), name}});
    if (!shown.isEmpty())
        out += u'\n' + shown.join(u'\n');
    return out;
}

// The return after the switch serves the info case and any value outside the listed ones.
QString BlueprintRunSession::compileIssueLogLevel(BlueprintIssueSeverity severity)
{
    switch (severity) {
    case BlueprintIssueSeverity::error:
        return lit("ERROR");
    case BlueprintIssueSeverity::warning:
        return lit("WARN");
    case BlueprintIssueSeverity::info:
        break;
    }
    return lit("INFO");
}

// Writes the first eight issues in the order of the result; unlike the alert, it does not put
// errors first. With 11 issues the log gets eight lines and one more that states the remaining 3.
void BlueprintRunSession::appendCompileIssuesToLog(const BlueprintCompileResult& result, const QString& stage)
{
    const std::size_t n = result.issues.size();
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 8); ++i) {
        const BlueprintCompileIssue& issue = result.issues[i];
        const QString node = issue.nodeId.value_or(QString()).trimmed();
        const QString location = node.isEmpty() ? QString() : text(lit("blueprint_compile_diagnostic_node_location"), {{lit("nodeId"), node}});
        logStage(compileIssueLogLevel(issue.severity), lit("blueprint_compile_diagnostic_log"),
                 {{lit("stage"), stage}, {lit("location"), location}, {lit("message"), issue.message}});
    }
    if (n > 8)
        logStage(lit("INFO"), lit("blueprint_compile_diagnostic_folded_remaining_log"),
                 {{lit("stage"), stage}, {lit("count"), QString::number(n - 8)}});
}

// Looks at m_exec directly, so that asking before the first run does not build the whole runtime.
bool BlueprintRunSession::isCompileErrorPulseRunning() const
{
    return m_exec && m_exec->pulseTimer.isActive();
}

// Rebuilds the highlight from the error issues of a result and starts its pulse. An error on a
// connection marks the connection and the nodes at both ends, so a wire from a to b lights up
// together with a and b. With no errors the former highlight is simply removed.
void BlueprintRunSession::syncCompileErrorConnectionPulse(const BlueprintDocument& document, const BlueprintCompileResult& result)
{
    QHash<QString, const BlueprintConnection*> byId;
    for (const BlueprintConnection& c : document.connections())
        byId.insert(c.id(), &c);
    QStringList nodes;
    QStringList connections;
    const auto addNode = [&nodes](const QString& id) {
        if (!id.isEmpty() && !nodes.contains(id))
            nodes << id;
    };
    for (const BlueprintCompileIssue& issue : result.issues) {
        // Warnings and infos reach the log but do not light up the canvas.
        if (issue.severity != BlueprintIssueSeverity::error)
            continue;
        addNode(issue.nodeId.value_or(QString()).trimmed());
        const QString c = issue.connectionId.value_or(QString()).trimmed();
        if (c.isEmpty())
            continue;
        if (!connections.contains(c))
            connections << c;
        // An id that is not in the document gives a null pointer here. The connection id stays
        // listed, but there are no end nodes to add.
        if (const BlueprintConnection* found = byId.value(c)) {
            addNode(found->fromNodeId());
            addNode(found->toNodeId());
        }
    }
    ExecutionRuntime& ex = exec();
    // The old timer is cancelled before the lists change, otherwise two timers could flip the same
    // property.
    ex.pulseTimer.cancel();
    clearCompileErrorConnectionPulse();
    if (nodes.isEmpty() && connections.isEmpty())
        return;
    m_editor.state.compileErrorConnectionIds.set(connections);
    m_editor.state.compileErrorNodeIds.set(nodes);
    m_editor.state.compileErrorPulseOn.set(false);
    ex.pulseTimer = Clock::periodic(kPulseMs, &m_editor, [this] {
        // A document replacement clears the highlight: the pulse ends with it.
        if (m_editor.state.compileErrorNodeIds.value().isEmpty() && m_editor.state.compileErrorConnectionIds.value().isEmpty()) {
            exec().pulseTimer.cancel();
            m_editor.state.compileErrorPulseOn.set(false);
            return;
        }
        // Each tick turns the highlight to the opposite state; the ids themselves stay unchanged
        // until the next compile or a clear.
        m_editor.state.compileErrorPulseOn.set(!m_editor.state.compileErrorPulseOn.value());
    });
}

// Describes the shape of a graph: node ids and wiring. Parameter values and positions are not part
// of it, so editing a value leaves the fingerprint as it was. Because the hashes sort their items,
// the order of nodes and connections does not matter either.
QString BlueprintRunSession::buildBlueprintGraphFingerprint(const BlueprintDocument& document)
{
    QStringList nodeIds;
    for (const BlueprintNodeInstance& n : document.nodes())
        nodeIds << n.id();
    QStringList wires;
    // One wire reads like "a:out->b:in", so that moving a connection to another port of the same
    // nodes changes the hash.
    for (const BlueprintConnection& c : document.connections())
        wires << c.fromNodeId() + u':' + c.fromPortKey() + QStringLiteral("->") + c.toNodeId() + u':' + c.toPortKey();
    return QStringLiteral("nodes=%1,connections=%2,nodeHash=%3,connectionHash=%4")
        .arg(nodeIds.size())
        .arg(wires.size())
        .arg(sequenceHash(nodeIds), sequenceHash(wires));
}

// Purely informative: writes log lines that help to explain why a document made from a built-in
// template behaves differently from the template. It does not change the document or hold up the
// run. Documents without a template id are passed over.
void BlueprintRunSession::appendBuiltInTemplateHints(const BlueprintDocument& document)
{
    const JsonObject& m = document.metadata();
    const QString templateId = metaText(m, "template").value_or(QString()).trimmed();
    if (templateId.isEmpty())
        return;
    if (const auto latest = BlueprintTemplateLibrary::builtInVersionOf(templateId)) {
        // A missing version counts as 0, so such a document is reported as outdated as soon as the
        // built-in version is 1 or more.
        const qint64 current = m.contains("templateVersion") ? BlueprintController::toInt(m.at("templateVersion"), 0) : 0;
        if (current < *latest)
            logStage(lit("WARN"), lit("blueprint_legacy_template_snapshot_hint_log"),
                     {{lit("templateId"), templateId}, {lit("currentVersion"), QString::number(current)},
                      {lit("latestVersion"), QString::number(*latest)}});
    }
    // The template is built anew to compare its graph with the document's. A template without a
    // build function cannot be compared and is skipped.
    for (const BlueprintTemplate& t : BlueprintTemplateLibrary::builtIns()) {
        if (t.id != templateId || !t.build)
            continue;
        const QString active = buildBlueprintGraphFingerprint(document);
        const QString builtin = buildBlueprintGraphFingerprint(t.build());
        logStage(lit("INFO"), lit("blueprint_graph_fingerprint_log"), {{lit("active"), active}, {lit("builtin"), builtin}});
        if (active != builtin)
            logStage(lit("WARN"), lit("blueprint_graph_differs_builtin_hint_log"));
        break;
    }
}

QCoro::Task<bool> BlueprintRunSession::validateBacktestLaunchCompile()
{
    co_return co_await validateBacktestLaunchCompileDocument(m_editor.activeBlueprint());
}

// Compiles a document for a check and returns nothing if a newer compile or run has taken over.
// Raising the counter here also makes a replay that is still loading data give up. The document is
// taken by value, as the coroutine suspends before it reads it.
QCoro::Task<std::optional<BlueprintCompileResult>> BlueprintRunSession::compileForValidation(BlueprintDocument document)
{
    exec().pulseTimer.cancel();
    clearCompileErrorConnectionPulse();
    const quint64 generation = ++m_compileGeneration;
    isCompiling.set(true);
    BlueprintCompileResult result;
    try {
        // The short wait hands control back to the event loop before the compile, which runs in
        // one go. The compiling state can be shown, and a newer request made in that time makes
        // this one drop out.
        co_await sleepFor(1);
        if (m_compileGeneration != generation) {
            isCompiling.set(false);
            co_return std::nullopt;
        }
        result = compileDocumentForExecution(document);
    } catch (...) {
        // The compiling state is taken back before the exception goes on, or it would stay on
        // after a failure.
        isCompiling.set(false);
        throw;
    }
    isCompiling.set(false);
    if (m_compileGeneration != generation)
        co_return std::nullopt;
    m_editor.state.lastCompileResult.set(result);
    // The highlight belongs to the canvas, which shows the active blueprint. Results for another
    // document are stored as the last result but do not light up anything.
    if (const auto active = m_editor.activeBlueprint(); active && active->id() == document.id())
        syncCompileErrorConnectionPulse(document, result);
    co_return result;
}

QCoro::Task<bool> BlueprintRunSession::validateBacktestLaunchCompileFor(QString blueprintId)
{
    co_return co_await validateBacktestLaunchCompileDocument(m_editor.blueprintById(blueprintId));
}

// Shared by the two backtest checks. False can mean three things: no document, a failed compile,
// or a check overtaken by a newer one. The first two show an alert, while the third ends silently
// because the newer request reports for itself.
QCoro::Task<bool> BlueprintRunSession::validateBacktestLaunchCompileDocument(std::optional<BlueprintDocument> document)
{
    if (!document) {
        logStage(lit("WARN"), lit("blueprint_no_active_cannot_start_backtest_log"));
        m_editor.showAlertSafely(text(lit("please_select_blueprint")), int(BlueprintAlertType::warning));
        co_return false;
    }
    // The task gets a name before it is awaited, as in the replay: no temporary of the await
    // expression has to survive the suspension.
    auto compiling = compileForValidation(*document);
    const std::optional<BlueprintCompileResult> compiled = co_await std::move(compiling);
    if (!compiled)
        co_return false;
    const BlueprintCompileResult& result = *compiled;
    if (result.success && result.compiled) {
        rebuildExecutionViews();
        co_return true;
    }
    const QString stage = text(lit("blueprint_backtest_stage_label"));
    logStage(lit("ERROR"), lit("blueprint_backtest_compile_failed_log"), {{lit("name"), document->name()}});
    appendCompileIssuesToLog(result, stage);
    m_editor.showAlertSafely(buildBacktestCompileFailureMessage(result), int(BlueprintAlertType::error));
    rebuildExecutionViews();
    co_return false;
}

// The same check for a blueprint that is to be mounted. It differs in the texts, and the alert
// names the blueprint, which need not be the one open in the editor.
QCoro::Task<bool> BlueprintRunSession::validateBlueprintTradeMountCompile(QString blueprintId)
{
    const auto document = m_editor.blueprintById(blueprintId);
    if (!document) {
        logStage(lit("WARN"), lit("blueprint_trade_mount_blueprint_missing"));
        m_editor.showAlertSafely(text(lit("blueprint_trade_mount_blueprint_missing")), int(BlueprintAlertType::warning));
        co_return false;
    }
    auto compiling = compileForValidation(*document);
    const std::optional<BlueprintCompileResult> compiled = co_await std::move(compiling);
    if (!compiled)
        co_return false;
    const BlueprintCompileResult& result = *compiled;
    if (result.success && result.compiled) {
        rebuildExecutionViews();
        co_return true;
    }
    const QString stage = text(lit("mount_blueprint"));
    logStage(lit("ERROR"), lit("blueprint_stage_compile_failed_log"), {{lit("stage"), stage}, {lit("name"), document->name()}});
    appendCompileIssuesToLog(result, stage);
    m_editor.showAlertSafely(buildStageCompileFailureMessage(result, document->name(), stage), int(BlueprintAlertType::error));
    rebuildExecutionViews();
    co_return false;
}

namespace {

// Awaits every task of the list, all started together.
template <class T>
QCoro::Task<std::vector<T>> awaitAll(std::vector<QCoro::Task<T>> tasks)
{
    // Results come back in the order of the tasks, not in the order they finish, so callers can
    // match them by index. An exception of a task surfaces when its turn comes.
    std::vector<T> out;
    out.reserve(tasks.size());
    for (auto& t : tasks)
        out.push_back(co_await std::move(t));
    co_return out;
}

} // namespace

// Loads the history a replay needs and shapes it into a timeline, a seed state and a bar count. It
// settles symbols, range and settings first, then loads prices for the symbols together, then open
// interest where it applies. An empty result means that no symbol had usable data or that the
// preparation failed; the caller turns this into an error.
QCoro::Task<std::optional<PreparedBacktestData>> BlueprintRunSession::prepareBacktestData(int defaultBars, BlueprintDocument document,
                                                                                        BlueprintDocument settingsSource,
                                                                                        qint64 startTimeMs, qint64 endTimeMs,
                                                                                        QString symbolText)
{
    ExecutionRuntime& ex = exec();
    QStringList symbols;
    // A symbol given by the caller replaces those of the document entirely; " btcusdt " becomes
    // BTCUSDT.
    const QString given = symbolText.trimmed().toUpper();
    if (!given.isEmpty())
        symbols << given;
    else
        symbols = backtest_preparation::collectSymbols(document);

    // A bound below 1 means it was not given. With neither bound set, the run uses a number of
    // recent bars; one bound is enough to switch to a range.
    const bool rangeMode = startTimeMs >= 1 || endTimeMs >= 1;
    // A missing end becomes now and a missing start becomes kYearMs before the end.
    const qint64 end = endTimeMs >= 1 ? endTimeMs : Clock::instance().epochMs();
    const qint64 start = startTimeMs >= 1 ? startTimeMs : end - backtest_preparation::kYearMs;
    // Bounds given in the wrong order are swapped rather than refused: a start of 2000 and an end
    // of 1000 are read as 1000 to 2000.
    const qint64 requestedStart = std::min(start, end);
    const qint64 requestedEnd = std::max(start, end);

    // The settings of the document being run, read by its id, not those of whatever is active now.
    const std::optional<BlueprintDocument> settingsDoc = settingsSource;
    BacktestSeedSettings settings;
    settings.interval = executionIntervalForDocument(settingsDoc);
    settings.futures = executionMarketTypeForDocument(settingsDoc) == lit("futures");
    const QString marketMode = settings.futures ? lit("Futures") : lit("Spot");
    settings.contractMode = settings.futures ? executionContractModeForDocument(settingsDoc) : QString();
    settings.initialCapital = executionInitialCapitalForDocument(settingsDoc);
    // Spot runs trade without leverage, whatever the metadata holds, and get an empty contract
    // mode.
    settings.leverage = settings.futures ? executionLeverageForDocument(settingsDoc) : 1.0;
    settings.reverseDirection = executionOrderDirectionModeForDocument(settingsDoc) == BlueprintTradeMountOrderDirectionMode::reverse;

    int target = rangeMode ? backtest_preparation::resolveBarsByRange(requestedEnd, requestedStart, settings.interval)
                           : std::max(defaultBars, backtest_preparation::resolveDefaultBars(settings.interval));
    // At least 120 and at most 600000 bars are asked for, so a range that works out at 30 bars
    // still asks for 120.
    target = std::clamp(target, 120, 600'000);

    const std::optional<QString> contract = settings.futures ? std::optional<QString>(settings.contractMode) : std::nullopt;
    std::vector<QCoro::Task<std::optional<BacktestSymbolSeriesData>>> loads;
    // The loads are started for the symbols in order, and loaded[i] below relies on this to find
    // its symbol. Outside range mode both bounds are left empty, and the target count alone sets
    // the length.
    for (const QString& s : symbols)
        loads.push_back(ex.klines->load(rangeMode ? std::optional<qint64>(requestedEnd) : std::nullopt, settings.interval,
                                        marketMode, contract,
                                        rangeMode ? std::optional<qint64>(requestedStart) : std::nullopt, s, target));
    std::vector<std::optional<BacktestSymbolSeriesData>> loaded = co_await awaitAll(std::move(loads));

    std::vector<backtest_preparation::LoadedSymbol> withData;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        // A symbol without complete data is left out and the run goes on with the others. If none
        // remains, the whole preparation gives up below.
        if (!loaded[i] || !loaded[i]->series.isComplete())
            continue;
        withData.push_back({symbols[int(i)], std::move(loaded[i]->series), loaded[i]->fromCache, {}});
    }
    if (withData.empty())
        co_return std::nullopt;

    const QStringList timeframes = BacktestOpenInterestLoader::collectTimeframes(document, settings.interval);
    // Open interest is loaded for futures that are not in COIN mode, and then only if the document
    // asks for at least one timeframe of it. In other cases the symbols keep an empty list.
    if (settings.futures && !settings.contractMode.toUpper().contains(lit("COIN")) && !timeframes.isEmpty()) {
        const qint64 step = std::max<qint64>(backtest_series::intervalToMilliseconds(settings.interval), 1);
        std::vector<QCoro::Task<BacktestOpenInterestSeriesData>> oiLoads;
        // Remembers for each load which symbol and timeframe it serves, since the results come
        // back as one flat list. With two symbols and two timeframes, result 2 belongs to symbol 1
        // and the first timeframe.
        std::vector<std::pair<std::size_t, QString>> oiSlots;
        for (std::size_t i = 0; i < withData.size(); ++i)
            for (const QString& tf : timeframes) {
                const auto& t = withData[i].series.timeline;
                // One interval is added to the last bar's time so that the request takes in the
                // whole last bar: with 15m bars that is 900000 ms more.
                oiLoads.push_back(ex.openInterest->load(t.back() + step, tf, t.front(), withData[i].symbol));
                oiSlots.emplace_back(i, tf);
            }
        std::vector<BacktestOpenInterestSeriesData> oi = co_await awaitAll(std::move(oiLoads));
        for (std::size_t k = 0; k < oi.size(); ++k)
            withData[oiSlots[k].first].openInterest.emplace_back(oiSlots[k].second, std::move(oi[k]));
    }

    std::optional<PreparedBacktestData> prepared =
        backtest_preparation::buildPreparedData(std::move(withData), settings, rangeMode, requestedStart, target,
                                              requestedEnd);
    if (!prepared)
        co_return std::nullopt;
    // The requested bounds are kept beside the data, whose own first and last times may be
    // narrower; the log line below shows both.
    prepared->requestedStart = requestedStart;
    prepared->requestedEnd = requestedEnd;
    const QString first = prepared->timeline.empty() ? lit("0") : QString::number(prepared->timeline.front());
    const QString last = prepared->timeline.empty() ? lit("0") : QString::number(prepared->timeline.back());
    logStage(lit("INFO"), lit("blueprint_backtest_range_confirmation_log"),
             {{lit("requestedStart"), QString::number(requestedStart)},
              {lit("requestedEnd"), QString::number(requestedEnd)},
              {lit("actualDataStart"), first},
              {lit("actualDataEnd"), last},
              {lit("actualReplayStart"), first},
              {lit("actualReplayEnd"), last},
              {lit("totalBars"), QString::number(prepared->timeline.size())},
              {lit("replayBars"), QString::number(prepared->replayBars)},
              {lit("startIndex"), lit("0")}});
    co_return prepared;
}

namespace {

QString missingBlueprintText()
{
    return text(lit("blueprint_trade_mount_blueprint_missing"));
}

} // namespace

// Brings a mount in line with the current blueprint. Values stored in the mount win, new
// parameters start with the blueprint's value, and those the blueprint no longer exposes are
// dropped. With a=5 and b=7 stored and a blueprint that now exposes a=1 and c=3, the result holds
// a=5 and c=3.
BlueprintTradeMount BlueprintRunSession::reconcileTradeMountWithDocument(const BlueprintDocument& document,
                                                                         const BlueprintTradeMount& mount)
{
    JsonObject values;
    const JsonObject& stored = mount.parameterValues();
    for (const BlueprintProjectParameterOption& p : m_editor.projectParametersForBlueprint(document.id())) {
        const std::string key = p.id().toStdString();
        if (const Json* v = stored.if_contains(key))
            values[key] = *v;
        else
            values[key] = p.value;
    }
    BlueprintTradeMount::Changes c;
    c.parameterValues = std::move(values);
    c.blueprintName = m_editor.blueprintDisplayName(document);
    c.blueprintVersion = document.version();
    // Hashes the encoded document, so a change to its content shows in the hash even if the
    // version text was left alone.
    c.blueprintHash = QString::fromLatin1(QCryptographicHash::hash(document.encodeBytes(), QCryptographicHash::Sha1).toHex());
    c.updatedAtMs = Clock::instance().epochMs();
    return mount.copyWith(std::move(c));
}

// The copy on disk comes first; the one held by the editor is the fallback when no document could
// be read. Unsaved edits in the editor therefore do not reach a mount as long as the file can be
// read.
QCoro::Task<std::optional<BlueprintDocument>> BlueprintRunSession::resolveTradeMountDocument(BlueprintTradeMount mount)
{
    if (auto fromDisk = co_await m_editor.reloadBlueprintDocumentFromDisk(mount.blueprintId()))
        co_return fromDisk;
    co_return m_editor.blueprintById(mount.blueprintId());
}

void BlueprintRunSession::writeTradeMountStartLog(const BlueprintTradeMount& mount, bool started)
{
    logStage(started ? lit("INFO") : lit("ERROR"),
             started ? lit("blueprint_trade_mount_started_log") : lit("blueprint_trade_mount_start_failed_log"),
             {{lit("blueprint"), mount.blueprintName()}, {lit("symbol"), mount.symbol()}});
}

// Starts a stored mount as it was saved, without matching it to the blueprint's current
// parameters; saving, reloading and upgrading do that. If the blueprint is gone, the mount is put
// into the error status with a reason. A missing service, mount or manager gives a plain false.
QCoro::Task<bool> BlueprintRunSession::startTradeMount(QString mountId)
{
    if (!m_tradeMountService)
        co_return false;
    const auto mount = co_await m_tradeMountService->findById(mountId);
    if (!mount)
        co_return false;
    const auto document = co_await resolveTradeMountDocument(*mount);
    if (!document) {
        const QString reason = missingBlueprintText();
        co_await m_tradeMountService->updateStatus(mountId, BlueprintTradeMountStatus::error, reason);
        co_return false;
    }
    if (!m_liveRuntimeManager)
        co_return false;
    const bool started = co_await m_liveRuntimeManager->startMount(*document, *mount);
    writeTradeMountStartLog(*mount, started);
    m_editor.update(lit("property"));
    m_editor.update(lit("bottom_panel"));
    co_return started;
}

QCoro::Task<void> BlueprintRunSession::stopTradeMount(QString mountId)
{
    if (m_liveRuntimeManager)
        co_await m_liveRuntimeManager->stopMount(mountId);
    m_editor.update(lit("property"));
}

// Matches the mount to the blueprint held by the editor before storing it. If that blueprint is
// not found, the mount is stored as given, so its values are not lost.
QCoro::Task<void> BlueprintRunSession::saveTradeMount(BlueprintTradeMount mount)
{
    if (!m_tradeMountService)
        co_return;
    if (const auto document = m_editor.blueprintById(mount.blueprintId()))
        mount = reconcileTradeMountWithDocument(*document, mount);
    co_await m_tradeMountService->upsert(mount);
    m_editor.update(lit("property"));
    m_editor.update(lit("my_blueprint"));
}

// Changes a mount while it runs. The live runtime has to accept the update before it is stored;
// after a refusal the stored mount still describes what is running.
QCoro::Task<bool> BlueprintRunSession::updateRunningTradeMount(BlueprintTradeMount mount)
{
    if (!m_tradeMountService || !m_liveRuntimeManager)
        co_return false;
    const auto document = co_await resolveTradeMountDocument(mount);
    if (!document) {
        const QString reason = missingBlueprintText();
        co_await m_tradeMountService->updateStatus(mount.id(), BlueprintTradeMountStatus::error, reason);
        co_return false;
    }
    const BlueprintTradeMount reconciled = reconcileTradeMountWithDocument(*document, mount);
    if (!co_await m_liveRuntimeManager->hotUpdate(*document, reconciled))
        co_return false;
    co_await m_tradeMountService->upsert(reconciled);
    logStage(lit("INFO"), lit("blueprint_trade_mount_updated_running_log"),
             {{lit("blueprint"), reconciled.blueprintName()}, {lit("symbol"), reconciled.symbol()}});
    m_editor.update(lit("property"));
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("bottom_panel"));
    co_return true;
}

bool BlueprintRunSession::isTradeMountRunning(const QString& mountId) const
{
    return m_liveRuntimeManager && m_liveRuntimeManager->isRunning(mountId);
}

// Takes over the blueprint's present state into a mount, stores it, and starts it again if it was
// running. A mount that was not running is just stored.
QCoro::Task<void> BlueprintRunSession::reloadTradeMountBlueprint(QString mountId)
{
    if (!m_tradeMountService)
        co_return;
    const auto mount = co_await m_tradeMountService->findById(mountId);
    if (!mount)
        co_return;
    const auto document = co_await resolveTradeMountDocument(*mount);
    if (!document) {
        const QString reason = missingBlueprintText();
        co_await m_tradeMountService->updateStatus(mountId, BlueprintTradeMountStatus::error, reason);
        m_editor.update(lit("property"));
        m_editor.update(lit("my_blueprint"));
        co_return;
    }
    // Either sign is enough: the stored status may say running although the manager does not have
    // the mount, for example when it has not been started since the program began. It is read
    // before the mount is written.
    const bool running = mount->status() == BlueprintTradeMountStatus::running || isTradeMountRunning(mountId);
    const BlueprintTradeMount reconciled = reconcileTradeMountWithDocument(*document, *mount);
    co_await m_tradeMountService->upsert(reconciled);
    if (running && m_liveRuntimeManager) {
        const bool started = co_await m_liveRuntimeManager->startMount(*document, reconciled);
        writeTradeMountStartLog(reconciled, started);
    }
    m_editor.update(lit("property"));
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("bottom_panel"));
}

// Like reloading, but it updates the stored mount alone. A mount that is running goes on with the
// document it was started with.
QCoro::Task<void> BlueprintRunSession::upgradeTradeMountBlueprintVersion(QString mountId)
{
    if (!m_tradeMountService)
        co_return;
    const auto mount = co_await m_tradeMountService->findById(mountId);
    if (!mount)
        co_return;
    if (const auto document = co_await resolveTradeMountDocument(*mount)) {
        const BlueprintTradeMount reconciled = reconcileTradeMountWithDocument(*document, *mount);
        co_await m_tradeMountService->upsert(reconciled);
    }
    else {
        const QString reason = missingBlueprintText();
        co_await m_tradeMountService->updateStatus(mountId, BlueprintTradeMountStatus::error, reason);
    }
    m_editor.update(lit("property"));
    m_editor.update(lit("my_blueprint"));
}

// Stopped before it is removed, so that no runtime goes on trading for a mount whose record is
// gone.
QCoro::Task<void> BlueprintRunSession::deleteTradeMount(QString mountId)
{
    if (m_liveRuntimeManager)
        co_await m_liveRuntimeManager->stopMount(mountId);
    if (m_tradeMountService)
        co_await m_tradeMountService->remove(mountId);
    m_editor.update(lit("property"));
    m_editor.update(lit("my_blueprint"));
}

namespace {

const Json* accountField(const JsonObject& o, std::string_view key)
{
    return o.if_contains(key);
}

QString accountText(const JsonObject& o, std::string_view key)
{
    const Json* v = accountField(o, key);
    return !v || v->is_null() ? QString() : blueprintTextForm(*v);
}

// Returns a copy, and an empty block when the entry is missing or not an object. Changes to it
// take effect only when it is written back, as withBlock does.
JsonObject executionBlock(const JsonObject& metadata)
{
    const Json* e = metadata.if_contains("execution");
    return e && e->is_object() ? e->get_object() : JsonObject{};
}

JsonObject metadataOf(const std::optional<BlueprintDocument>& document)
{
    return document ? document->metadata() : JsonObject{};
}

// Takes the first key that is present and not null, so the order of the list sets the precedence.
// The returned pointer leads into one of the given objects; callers therefore keep the metadata
// and the block in local variables while they use it.
const Json* firstPresent(std::initializer_list<std::pair<const JsonObject*, std::string_view>> keys)
{
    for (const auto& [obj, key] : keys)
        if (const Json* v = obj->if_contains(key); v && !v->is_null())
            return v;
    return nullptr;
}

// A missing, unreadable or non-finite number gives the fallback, whereas a number outside the
// range is moved to its edge. For leverage, 200 becomes 125, and no value at all becomes 10.
double ranged(const Json* v, double fallback, double lo, double hi)
{
    const std::optional<double> d = v ? blueprintJsonDoubleOrNull(*v) : std::nullopt;
    return std::clamp(d && std::isfinite(*d) ? *d : fallback, lo, hi);
}

QString textOf(const Json* v)
{
    return v ? blueprintTextForm(*v).trimmed() : QString();
}

// Accepts USDT and COIN in any letter case; other texts, the empty one included, give the
// fallback.
QString normalizeContractMode(const QString& text, const QString& fallback)
{
    const QString t = text.trimmed().toUpper();
    return t == lit("USDT") || t == lit("COIN") ? t : fallback.trimmed().toUpper();
}

// Three spellings mean futures, and whatever else is given, even nothing, counts as spot.
QString normalizeMarketType(const QString& text)
{
    const QString t = text.trimmed().toLower();
    return t == lit("futures") || t == lit("future") || t == lit("contract") ? lit("futures") : lit("spot");
}

// The service is looked up only if it is registered, so the editor also works without a
// configuration, with 15m as its interval.
QString configuredDefaultInterval()
{
    auto& registry = ServiceRegistry::instance();
    if (registry.isRegistered<ConfigService>()) {
        const QString v = registry.tryFind<ConfigService>()->defaultInterval().value().trimmed();
        if (!v.isEmpty())
            return v;
    }
    return lit("15m");
}

// The letter case is kept on purpose of meaning: 1m and 1M are different intervals. The text is
// not compared with the list that executionIntervals offers.
QString normalizeInterval(const QString& text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? configuredDefaultInterval() : t;
}

// Writes the mutated execution block of a metadata copy back.
template <class F>
std::function<void(JsonObject&)> withBlock(F&& f)
{
    // The block is copied, changed and then written back over the "execution" entry. The given
    // function must therefore change the block through its second argument; a write to that entry
    // through the first would be overwritten.
    return [f = std::forward<F>(f)](JsonObject& m) {
        JsonObject block = executionBlock(m);
        f(m, block);
        m["execution"] = std::move(block);
    };
}

} // namespace

// Read from the execution block alone, where feeBps comes before the taker and maker fees. The
// result is in basis points, 2 when nothing is set, and lies between 0 and 500.
double BlueprintRunSession::executionFeeBpsForDocument(const std::optional<BlueprintDocument>& document)
{
    const JsonObject block = executionBlock(metadataOf(document));
    return ranged(firstPresent({{&block, "feeBps"}, {&block, "takerFeeBps"}, {&block, "makerFeeBps"}}), 2, 0, 500);
}

// The top level of the metadata goes before the execution block, as in the readers that follow.
// That is why the setters write both places: a change to the block alone would be hidden by the
// older value above it.
double BlueprintRunSession::executionLeverageForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    return ranged(firstPresent({{&m, "leverage"}, {&block, "leverage"}}), 10, 1, 125);
}

double BlueprintRunSession::executionInitialCapitalForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    return ranged(firstPresent({{&m, "initialCapital"}, {&block, "initialCapital"}}), 10000, 10, 1e9);
}

// Two names are in use for the mode, and the top level is searched for both before the block is.
QString BlueprintRunSession::executionContractModeForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    return normalizeContractMode(
        textOf(firstPresent({{&m, "contractMode"}, {&m, "mode"}, {&block, "contractMode"}, {&block, "mode"}})), lit("USDT"));
}

// The general key "type" comes last, so it counts only when neither place has a marketType.
QString BlueprintRunSession::executionMarketTypeForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    return normalizeMarketType(textOf(firstPresent({{&m, "marketType"}, {&block, "marketType"}, {&m, "type"}})));
}

QString BlueprintRunSession::executionIntervalForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    return normalizeInterval(textOf(firstPresent({{&m, "interval"}, {&block, "interval"}})));
}

BlueprintTradeMountOrderDirectionMode BlueprintRunSession::executionOrderDirectionModeForDocument(
    const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    const Json* v = firstPresent({{&m, "orderDirectionMode"}, {&block, "orderDirectionMode"}});
    return resolveBlueprintTradeMountOrderDirectionMode(v ? *v : Json());
}

// The default account is looked up only when the document names none, or a blank one.
QString BlueprintRunSession::executionAccountKeyForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    const QString key = textOf(firstPresent({{&m, "accountKey"}, {&block, "accountKey"}}));
    return key.isEmpty() ? resolveDefaultExecutionAccountKey().trimmed() : key;
}

double BlueprintRunSession::activeExecutionFeeBps() const
{
    return executionFeeBpsForDocument(m_editor.activeBlueprint());
}

double BlueprintRunSession::activeExecutionLeverage() const
{
    return executionLeverageForDocument(m_editor.activeBlueprint());
}

double BlueprintRunSession::activeExecutionInitialCapital() const
{
    return executionInitialCapitalForDocument(m_editor.activeBlueprint());
}

QString BlueprintRunSession::activeExecutionContractMode() const
{
    return executionContractModeForDocument(m_editor.activeBlueprint());
}

QString BlueprintRunSession::activeExecutionMarketType() const
{
    return executionMarketTypeForDocument(m_editor.activeBlueprint());
}

QString BlueprintRunSession::activeExecutionInterval() const
{
    return executionIntervalForDocument(m_editor.activeBlueprint());
}

// The text is a percentage and is stored in basis points: 0.04 becomes 4, and 6 would be 600 and
// is cut to 500. Unreadable text or an unknown blueprint changes nothing.
void BlueprintRunSession::setExecutionFeePercentFromRaw(const QString& raw, const QString& blueprintId)
{
    const auto v = BlueprintController::tryParseUserDouble(raw);
    const auto document = executionTarget(blueprintId);
    if (!v || !document)
        return;
    const double bps = std::clamp(*v * 100, 0.0, 500.0);
    // An unchanged value is not written, so leaving the field without an edit does not alter the
    // document. The comparison allows for rounding from the multiplication.
    if (std::abs(bps - executionFeeBpsForDocument(document)) <= 1e-9)
        return;
    // The three keys are set together. The reader takes the first it finds, and other values in
    // the maker or taker fee would contradict it.
    updateExecutionMetadata(blueprintId, withBlock([bps](JsonObject&, JsonObject& b) {
        b["feeBps"] = bps;
        b["makerFeeBps"] = bps;
        b["takerFeeBps"] = bps;
    }));
}

// Clamps the typed number to 1 to 125, so 200 is stored as 125, and compares the clamped value
// with the present one before writing.
void BlueprintRunSession::setExecutionLeverageFromRaw(const QString& raw, const QString& blueprintId)
{
    const auto v = BlueprintController::tryParseUserDouble(raw);
    const auto document = executionTarget(blueprintId);
    if (!v || !document)
        return;
    const double leverage = std::clamp(*v, 1.0, 125.0);
    if (std::abs(leverage - executionLeverageForDocument(document)) <= 1e-9)
        return;
    updateExecutionMetadata(blueprintId, withBlock([leverage](JsonObject& m, JsonObject& b) {
        m["leverage"] = leverage;
        b["leverage"] = leverage;
    }));
}

// Typed amounts below 10 are raised to 10 and those above 1e9 lowered to it, the same limits the
// reader applies.
void BlueprintRunSession::setExecutionInitialCapitalFromRaw(const QString& raw, const QString& blueprintId)
{
    const auto v = BlueprintController::tryParseUserDouble(raw);
    const auto document = executionTarget(blueprintId);
    if (!v || !document)
        return;
    const double capital = std::clamp(*v, 10.0, 1e9);
    if (std::abs(capital - executionInitialCapitalForDocument(document)) <= 1e-9)
        return;
    updateExecutionMetadata(blueprintId, withBlock([capital](JsonObject& m, JsonObject& b) {
        m["initialCapital"] = capital;
        b["initialCapital"] = capital;
    }));
}

// A blank text stores the configured default interval, which fixes it in the document; a later
// change of that default then no longer affects it.
void BlueprintRunSession::setExecutionInterval(const QString& interval, const QString& blueprintId)
{
    const QString v = normalizeInterval(interval);
    updateExecutionMetadata(blueprintId, withBlock([v](JsonObject& m, JsonObject& b) {
        m["interval"] = jstr(v);
        b["interval"] = jstr(v);
    }));
}

void BlueprintRunSession::setExecutionContractMode(const QString& mode, const QString& blueprintId)
{
    const QString v = normalizeContractMode(mode, lit("USDT"));
    updateExecutionMetadata(blueprintId, withBlock([v](JsonObject& m, JsonObject& b) {
        // Both names are written in both places, as the reader may meet any of the four first.
        for (const char* k : {"contractMode", "mode"}) {
            m[k] = jstr(v);
            b[k] = jstr(v);
        }
    }));
}

void BlueprintRunSession::setExecutionMarketType(const QString& type, const QString& blueprintId)
{
    const QString v = normalizeMarketType(type);
    updateExecutionMetadata(blueprintId, withBlock([v](JsonObject& m, JsonObject& b) {
        m["marketType"] = jstr(v);
        b["marketType"] = jstr(v);
    }));
}

void BlueprintRunSession::setExecutionOrderDirectionMode(const QString& mode, const QString& blueprintId)
{
    const auto document = executionTarget(blueprintId);
    if (!document)
        return;
    // The mode is resolved before it is compared, so another spelling of the present mode counts
    // as no change. What is stored is the name of the resolved mode, not the text passed in.
    const auto resolved = resolveBlueprintTradeMountOrderDirectionMode(Json(jstr(mode)));
    if (resolved == executionOrderDirectionModeForDocument(document))
        return;
    const QString name = blueprintTradeMountName(resolved);
    updateExecutionMetadata(blueprintId, withBlock([name](JsonObject& m, JsonObject& b) {
        m["orderDirectionMode"] = jstr(name);
        b["orderDirectionMode"] = jstr(name);
    }));
}

// Picks the account for documents that name none. Accounts with status 1 form the pool, or all
// accounts if there are none; within the pool the one marked as default wins, else the first. An
// inactive default account thus loses to any active one. The key is "id:7" for an account with id
// 7, or "platform::name" when it has no id.
QString BlueprintRunSession::resolveDefaultExecutionAccountKey() const
{
    auto& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<ApiAccountService>())
        return {};
    const QList<Json> accounts = registry.tryFind<ApiAccountService>()->accounts();
    if (accounts.isEmpty())
        return {};
    QList<Json> active;
    for (const Json& a : accounts)
        if (a.is_object() && blueprintJsonInt(accountField(a.get_object(), "status") ? *accountField(a.get_object(), "status") : Json(), 0) == 1)
            active << a;
    const QList<Json>& pool = active.isEmpty() ? accounts : active;
    const Json* chosen = &pool.first();
    for (const Json& a : pool)
        if (a.is_object() && accountField(a.get_object(), "isDefault") && blueprintJsonInt(*accountField(a.get_object(), "isDefault"), 0) == 1) {
            chosen = &a;
            break;
        }
    // Possible only when the pool is the unfiltered list, since the active one takes in objects
    // alone.
    if (!chosen->is_object())
        return {};
    const JsonObject& o = chosen->get_object();
    if (const Json* id = accountField(o, "id"); id && !id->is_null() && !blueprintTextForm(*id).trimmed().isEmpty())
        return lit("id:") + blueprintTextForm(*id).trimmed();
    return accountText(o, "platform").trimmed() + lit("::") + accountText(o, "name").trimmed();
}

// An empty id stands for the active blueprint. The setters and the replay share this rule, so they
// agree on which document is meant.
std::optional<BlueprintDocument> BlueprintRunSession::executionTarget(const QString& blueprintId) const
{
    return blueprintId.isEmpty() ? m_editor.activeBlueprint() : m_editor.blueprintById(blueprintId);
}

// The active blueprint goes through updateActiveMetadata even when it is named by its id; another
// one is changed through replaceMetadata. An id that is not found changes nothing.
void BlueprintRunSession::updateExecutionMetadata(const QString& blueprintId, const std::function<void(JsonObject&)>& mutate)
{
    const auto active = m_editor.activeBlueprint();
    if (blueprintId.isEmpty() || (active && active->id() == blueprintId)) {
        m_editor.updateActiveMetadata(mutate);
        return;
    }
    if (const auto document = m_editor.blueprintById(blueprintId))
        m_editor.replaceMetadata(*document, mutate);
}

// The configured default stands first and is not repeated further down: with 15m as default the
// list begins 15m, 1m, 3m, 5m, 30m. A default outside the fixed list still appears, as an extra
// first entry.
QStringList BlueprintRunSession::executionIntervals() const
{
    QStringList out;
    for (const QString& v : QStringList{configuredDefaultInterval(), lit("1m"), lit("3m"), lit("5m"), lit("15m"), lit("30m"),
                                        lit("1h"), lit("2h"), lit("4h"), lit("6h"), lit("8h"), lit("12h"), lit("1d"),
                                        lit("3d"), lit("1w"), lit("1M")}) {
        const QString n = normalizeInterval(v);
        if (!out.contains(n))
            out << n;
    }
    return out;
}

QStringList BlueprintRunSession::executionMarketTypes()
{
    return {lit("spot"), lit("futures")};
}

QString BlueprintRunSession::backtestChartSymbolFor(const QString& blueprintId) const
{
    // The symbol the blueprint's last run traded, so that a quick launch runs it again; none before a first run.
    const auto state = m_runtimeStates.constFind(blueprintId);
    if (state == m_runtimeStates.cend())
        return {};
    // The symbol is under a flat key with a dot in its name. A state that has just been reset has
    // no such key and gives an empty text, the same as a blueprint that has not run.
    const Json* primary = state->json.if_contains("backtest.primarySymbol");
    return primary && primary->is_string() ? QString::fromUtf8(primary->get_string().data(), qsizetype(primary->get_string().size()))
                                                 .trimmed()
                                                 .toUpper()
                                           : QString();
}

} // namespace morvi
