/*
 * Replays historical bars through a blueprint, as a backtest or a debug replay, and controls the
 * replay while it runs. runBacktestReplay compiles the document, awaits its historical data and
 * hands a request to the isolate service; progress callbacks and the final response then feed the
 * same runtime state, order records, debug frames and summary. The stop, pause and resume methods
 * work from outside that coroutine: they change flags and signal the isolate, and a stopped run
 * ends at its next check or through a cancellation exception. The running flags admit one replay
 * at a time, and cleanupReplayRun puts them and the status texts back to rest. The loaders, cache
 * and isolate live in an ExecutionRuntime built on first use.
 */
#include "blueprint_app/editor/blueprint_controller.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>

#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_app/execution/backtest_debug_frames.h"
#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "blueprint_app/execution/blueprint_execution_runtime.h"
#include "blueprint_app/execution/blueprint_order_record_reducer.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "common/models/trade_platform.h"
#include "global/service_registry.h"

namespace morvi {

using blueprint_editor::lit;
using Params = QList<QPair<QString, QString>>;

namespace {

// Hands out a factory rather than finished options: each call of the lambda makes a new indicator
// registry and a new chart output object, so two engines built from it share neither.
BlueprintReplayEngineFactory replayEngine()
{
    return [] {
        BlueprintRuntimeService::Options o;
        o.indicators = std::make_shared<BlueprintIndicatorRegistry>();
        o.chart = std::make_shared<BlueprintChartOutputs>();
        return o;
    };
}

// Returns null while no session service is registered, so callers have to test the pointer before
// using it.
BlueprintRuntimeSessionService* sessionService()
{
    auto& registry = ServiceRegistry::instance();
    return registry.isRegistered<BlueprintRuntimeSessionService>() ? registry.tryFind<BlueprintRuntimeSessionService>() : nullptr;
}

// Every status other than idle and stopped counts as active. A status added to the enum later
// would therefore count as active too, until it is excluded here.
bool sessionActive()
{
    auto* s = sessionService();
    if (!s)
        return false;
    const auto status = s->snapshot().status;
    return status != BlueprintRuntimeSessionStatus::idle && status != BlueprintRuntimeSessionStatus::stopped;
}

QString futuresBaseUrl()
{
    return TradePlatform::getPlatformValue(QStringLiteral("futures_usdt_http"), QStringLiteral("Binance"));
}

// Fifteen significant digits keep decimal inputs readable in the log: 0.1 prints as 0.1, where
// seventeen digits would print 0.10000000000000001.
QString diagNumber(double v)
{
    return QString::number(v, 'g', 15);
}

// Accepts the raw result of if_contains: a null pointer or a value that is not a string becomes an
// empty text. The length is passed explicitly, so the conversion does not depend on a terminating
// zero.
QString diagText(const Json* v)
{
    return v && v->is_string() ? QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size())) : QString();
}

// The end of a run in the log: its fills, one line per layer of the chart scene it drew (nodes and their
// items), one per plot (point count and newest value), then the totals.
void logRunDiagnostics(const QStringList& fills, const JsonObject& finalState, qint64 bars)
{
    for (const QString& fill : fills)
        qDebug().noquote() << QStringLiteral("[backtest][fill] ") + fill;
    const Json* scene = finalState.if_contains("chart.visual.scene");
    // Each level of the scene is checked before it is opened. A run that drew nothing skips the
    // layer lines and still reaches the totals at the end.
    const Json* layers = scene && scene->is_object() ? scene->get_object().if_contains("layers") : nullptr;
    if (layers && layers->is_array())
        for (const Json& l : layers->get_array()) {
            if (!l.is_object())
                continue;
            const JsonObject& layer = l.get_object();
            qint64 nodes = 0, entries = 0;
            if (const Json* list = layer.if_contains("nodes"); list && list->is_array())
                for (const Json& n : list->get_array()) {
                    // Counted before the type check, so an entry that is not an object still
                    // raises the node count while adding nothing to the entries.
                    ++nodes;
                    if (!n.is_object())
                        continue;
                    const JsonObject& node = n.get_object();
                    // A node can hold several of these arrays, and their sizes add up: 100 points
                    // and 3 levels give 103 entries.
                    for (const char* key : {"points", "items", "levels", "lines", "boxes", "spans", "rows"})
                        if (const Json* e = node.if_contains(key); e && e->is_array())
                            entries += qint64(e->get_array().size());
                    const Json* points = node.if_contains("points");
                    // The empty test must come before back(), which is undefined on an empty
                    // array. A node without a usable last point stays in the layer's counts and
                    // just gets no plot line.
                    if (!points || !points->is_array() || points->get_array().empty() || !points->get_array().back().is_object())
                        continue;
                    const Json* value = points->get_array().back().get_object().if_contains("value");
                    // The plot value is printed with 17 significant digits, enough to tell any two
                    // doubles apart, so the last values of two runs can be compared exactly.
                    if (value && value->is_number())
                        qDebug().noquote() << QStringLiteral("[backtest][plot] node=%1 points=%2 last=%3")
                                                  .arg(diagText(node.if_contains("id")))
                                                  .arg(points->get_array().size())
                                                  .arg(QString::number(value->to_number<double>(), 'g', 17));
                }
            qDebug().noquote() << QStringLiteral("[backtest][scene] layer=%1 nodes=%2 entries=%3")
                                      .arg(diagText(layer.if_contains("id")))
                                      .arg(nodes)
                                      .arg(entries);
        }
    qDebug().noquote() << QStringLiteral("[backtest][done] bars=%1 fills=%2").arg(bars).arg(fills.size());
}

} // namespace

// Returns the bars per progress message and the delay in milliseconds between messages. Longer
// replays get bigger chunks and, in the plain mode, shorter delays. Band limits are inclusive:
// 2000 bars fall in band 1 and give {2, 16}, while 2001 fall in band 2 and give {5, 12}.
std::pair<qint64, qint64> BlueprintController::replayPacingFor(qint64 bars, bool debugReplay, bool debugTrace)
{
    const int band = bars <= 400 ? 0 : bars <= 2000 ? 1 : bars <= 8000 ? 2 : bars <= 24000 ? 3 : 4;
    // The three tables are indexed by band, so a new band needs an entry in each of them.
    static constexpr qint64 debugChunks[] = {4, 8, 16, 24, 32};
    static constexpr qint64 plainChunks[] = {1, 2, 5, 10, 20};
    static constexpr qint64 plainDelays[] = {18, 16, 12, 10, 8};
    // Tested before debugTrace, so a debug replay with tracing on takes its chunk from the table
    // and has no delay. Tracing alone goes bar by bar, whatever the length.
    if (debugReplay)
        return {debugChunks[band], 0};
    if (debugTrace)
        return {1, 14};
    return {plainChunks[band], plainDelays[band]};
}

// The lambdas built here hold the controller by reference, so neither the cache nor the loaders
// may call them once the controller is gone.
BlueprintController::ExecutionRuntime::ExecutionRuntime(BlueprintController& owner)
    : klineCache([&owner] {
        // A controller on its own storage folder (tests) keeps its cache there too.
        if (!owner.m_storageOverride.isEmpty()) {
            const QString folder = QDir(owner.storageFolder()).filePath(QStringLiteral("backtest_kline_cache"));
            // mkpath also creates missing parent folders and succeeds when the folder already
            // exists, so the path can be resolved repeatedly.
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
    const auto now = [] { return Clock::instance().epochMs(); };
    // The loader starts with an empty page fetcher; setBacktestKlinePageFetcher can put another in
    // its place. Both loaders share one clock function and one log function, which leads their
    // messages through logStage.
    klines = std::make_unique<BacktestKlineLoader>(klineCache, BacktestKlineLoader::PageFetcher{}, now, log);
    // The address is passed as a function, so it is looked up when the loader asks for it and not
    // fixed at construction.
    openInterest = std::make_unique<BacktestOpenInterestLoader>([] { return futuresBaseUrl(); }, now, log);
}

// Builds the runtime on the first call and returns the same object afterwards. The accessors and
// replay controls go through here, so whichever runs first creates the cache, the loaders and the
// isolate together.
BlueprintController::ExecutionRuntime& BlueprintController::exec()
{
    if (!m_exec) {
        m_exec = std::make_shared<ExecutionRuntime>(*this);
    }
    return *m_exec;
}

BacktestKlineCache& BlueprintController::backtestKlineCache()
{
    return exec().klineCache;
}

// Replaces the fetcher inside the existing loader, which leaves the cache and the isolate as they
// are.
void BlueprintController::setBacktestKlinePageFetcher(BacktestKlineLoader::PageFetcher fetcher)
{
    exec().klines->setPageFetcher(std::move(fetcher));
}

// Takes a text key, not a finished message: text() resolves it with the parameters, and the result
// goes to both the controller's log and the debug output. Messages that are already resolved go to
// appendLog directly.
void BlueprintController::logStage(const QString& level, const QString& key, const Params& params)
{
    const QString message = text(key, params);
    appendLog(level, message);
    qDebug().noquote() << QStringLiteral("[BlueprintExecution][%1] %2").arg(level, message);
}

// Looks the id up with constFind, so asking for a blueprint without frames returns an empty list
// and adds no entry to the map.
BlueprintBacktestDebugFrameList BlueprintController::backtestDebugFrames(const QString& blueprintId) const
{
    const auto it = m_debugFrames.constFind(blueprintId);
    return it == m_debugFrames.constEnd() ? BlueprintBacktestDebugFrameList() : *it;
}

// The id is set before the revision, so whoever reacts to the revision already finds the matching
// id. The revision grows on each call, which marks a change even when the same blueprint is
// updated many times in a row.
void BlueprintController::notifyBacktestRuntimeStateUpdated(const QString& id)
{
    backtestRuntimeStateBlueprintId.set(id);
    backtestRuntimeStateRevision.set(backtestRuntimeStateRevision.value() + 1);
}

void BlueprintController::clearBacktestDebugFrames(const QString& id)
{
    m_debugFrames.remove(id);
}

void BlueprintController::rebuildExecutionViews()
{
    update(lit("bottom_panel"));
    update(lit("canvas"));
    update(lit("property"));
}

// While a backtest is paused, its messages go to pausedStatusText, so a progress message that
// arrives late does not overwrite the paused label. resumeBacktestReplayRuntime later shows the
// newest one kept there. Debug replays have their own text and skip this.
void BlueprintController::setReplayRunningMessage(bool debugReplay, const QString& message)
{
    if (debugReplay)
        debugReplayStatusText.set(message);
    else if (isBacktestPaused.value())
        exec().pausedStatusText = message;
    else
        backtestStatusText.set(message);
}

// Resets only the flags and texts of the given kind of run, but clears the stop request for both.
// Once the running flag is set, a way out of runBacktestReplay that skips this call would make
// later runs be refused as already running.
void BlueprintController::cleanupReplayRun(bool debugReplay)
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

// Clears the runtime state and frames of the active blueprint, and does nothing without one. The
// order records and the summary are not kept per blueprint, so they are emptied whichever document
// is active.
void BlueprintController::resetBacktestSession()
{
    const auto document = activeBlueprint();
    if (!document)
        return;
    const QString id = document->id();
    m_runtimeStates.insert(id, JsonObject{});
    notifyBacktestRuntimeStateUpdated(id);
    clearBacktestDebugFrames(id);
    backtestOrderRecords.clear();
    backtestSummary.set(BlueprintBacktestSummary{});
    rebuildExecutionViews();
}

// Turns a batch of bar results into log lines and order records. It is used for progress batches
// and for the final response, with the counts kept in the run, so repeats are recognised across
// batches.
void BlueprintController::applyBacktestReplayBatchResults(ReplayRun& run, const std::vector<BlueprintRuntimeExecuteResult>& results)
{
    for (const BlueprintRuntimeExecuteResult& r : results) {
        for (const BlueprintRuntimeDiagnostic& d : r.diagnostics) {
            // Upper case first, so that "info" and "INFO" fall under the same repeat rule.
            const QString level = d.level.toUpper();
            if (level == u"INFO") {
                int& count = run.infoCounts[d.message];
                // Remembers the order of first appearance for the closing summary of repeated
                // messages.
                if (count == 0)
                    run.infoOrder << d.message;
                // The first two occurrences of an INFO text are logged and later ones only
                // counted. A text seen five times gives two log lines here and one collapsed line
                // with the count 5 at the end of the run. Other levels are logged each time.
                if (++count > 2)
                    continue;
            }
            appendLog(level, d.message);
        }
        for (const BlueprintRuntimeOrderIntent& intent : r.orderIntents) {
            // Each intent reaches the reducer, whatever its status. Only those whose status begins
            // with FILLED also get a fill line for the final diagnostics.
            BlueprintOrderRecordReducer::appendOrderRecord(intent, r.timeMs, backtestOrderRecords);
            if (intent.status.startsWith(u"FILLED"))
                run.fills << QStringLiteral("bar=%1 source=%2 side=%3 qty=%4 price=%5 fee=%6 pnl=%7")
                                 .arg(r.barIndex)
                                 .arg(intent.sourceNodeId, intent.side, diagNumber(intent.qty), diagNumber(intent.fillPrice),
                                      diagNumber(intent.fee), diagNumber(intent.realizedPnl));
        }
    }
}

// Expects the runtime state to be merged already, because the current state of this id goes into
// appendFrames with the results. The early return also keeps an empty batch from creating an entry
// in the map.
void BlueprintController::appendBacktestDebugFrames(const QString& id, std::vector<BlueprintRuntimeExecuteResult> results)
{
    if (results.empty())
        return;
    BlueprintBacktestDebugFrameList& frames = m_debugFrames[id];
    frames = backtest_debug_frames::appendFrames(frames, std::move(results), m_runtimeStates[id]);
}

// Applies one progress message. The state delta is merged first, since both the debug frames and
// the summary are derived from the merged state.
void BlueprintController::applyBacktestReplayProgress(const QString& id, ReplayRun& run, BlueprintBacktestReplayProgress progress)
{
    JsonObject& state = m_runtimeStates[id];
    backtest_figures::mergeRuntimeState(state, std::move(progress.runtimeStateDelta), &run.scene);
    notifyBacktestRuntimeStateUpdated(id);
    // Must run before the frames are appended: this call only reads the results, while the next
    // one moves them away.
    applyBacktestReplayBatchResults(run, progress.results);
    if (run.debugTrace)
        appendBacktestDebugFrames(id, std::move(progress.results));
    backtestSummary.set(backtest_figures::summaryFromRuntimeState(m_runtimeStates[id]));
    // At least 1, so an empty replay does not divide by zero. With 250 of 1000 bars processed the
    // text shows 25.0 percent, and the clamp keeps odd counts within 0 to 100.
    const qint64 total = std::max<qint64>(progress.totalBars, 1);
    const double percent = std::clamp(double(progress.processedBars) / double(total) * 100, 0.0, 100.0);
    setReplayRunningMessage(run.debugReplay, text(lit("blueprint_visualizing_replay_progress"),
                                                  {{lit("processed"), QString::number(progress.processedBars)},
                                                   {lit("total"), QString::number(total)},
                                                   {lit("percent"), QString::number(percent, 'f', 1)}}));
}

// Runs one replay from compilation to the closing statistics. Strings are taken by value because
// the coroutine outlives the caller's temporaries once it suspends. Missing data is reported by
// throwing BlueprintReplayDataUnavailableException to the awaiting caller; other standard
// exceptions raised in the try block end as a log line and an alert.
QCoro::Task<void> BlueprintController::runBacktestReplay(qint64 startTimeMs, qint64 endTimeMs, QString symbol,
                                                         bool debugReplay, bool debugTrace, QString blueprintId)
{
    ExecutionRuntime& ex = exec();
    const QString stage = text(debugReplay ? lit("blueprint_debug_replay_stage_label") : lit("blueprint_backtest_stage_label"));
    // Backtests and debug replays exclude each other. The warning names the run that is already
    // going, which may differ from the kind just requested.
    if (isBacktestRunning.value() || isDebugReplayRunning.value()) {
        logStage(lit("WARN"), lit("blueprint_running_task_retry_later_log"),
                 {{lit("stage"), text(isBacktestRunning.value() ? lit("blueprint_backtest_stage_label")
                                                                : lit("blueprint_debug_replay_stage_label"))}});
        co_return;
    }
    const std::optional<BlueprintDocument> source = executionTarget(blueprintId);
    if (!source) {
        logStage(lit("WARN"), lit("blueprint_no_active_cannot_start_stage_log"), {{lit("stage"), stage}});
        showAlertSafely(text(lit("please_select_blueprint")), int(BlueprintAlertType::warning));
        co_return;
    }
    // The run keeps to this document: its id, settings and fee, whatever becomes active meanwhile.
    const QString id = source->id();
    appendBuiltInTemplateHints(*source);
    // Takes a number for this run. Any later increment of m_compileGeneration makes overtaken()
    // true and ends the run at its next check.
    const quint64 generation = ++m_compileGeneration;
    clearCompileErrorConnectionPulse();
    ex.pulseTimer.cancel();
    // The resolved bar count is held between 10 and 600000: a result of 3 becomes 10.
    const int defaultBars = std::clamp(backtest_preparation::resolveDefaultBars(executionIntervalForDocument(source)), 10, 600'000);

    // Drops a stop request left from earlier. It must happen before the work starts, or the first
    // check after compiling would end the new run at once.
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
              {lit("templateVersion"), QString::number(meta.contains("templateVersion") ? toInt(meta.at("templateVersion"), 0) : 0)},
              {lit("dataSource"), lit("Binance")},
              {lit("bars"), QString::number(defaultBars)},
              {lit("interval"), executionIntervalForDocument(source)},
              {lit("marketType"), executionMarketTypeForDocument(source)},
              {lit("symbol"), trimmedSymbol.isEmpty() ? text(lit("blueprint_auto_symbol_label")) : trimmedSymbol},
              {lit("rangeText"), text(lit("blueprint_stage_start_range_text"),
                                      {{lit("start"), QString::number(startTimeMs)}, {lit("end"), QString::number(endTimeMs)}})}});

    // Shared ending for a stopped run, used by the checks between stages and by the cancellation
    // handler. It does the cleanup itself, so callers only have to return.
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
        // An overtaken run leaves without log or alert, and before its compile result is stored,
        // so it cannot replace a newer one.
        if (overtaken()) {
            cleanupReplayRun(debugReplay);
            co_return;
        }
        if (ex.replayStopRequested) {
            cancelled();
            co_return;
        }
        state.lastCompileResult.set(compiled);
        syncCompileErrorConnectionPulse(*source, compiled);
        // Both conditions are needed: the code below dereferences compiled.compiled, so a success
        // flag alone is not enough to go on.
        if (!compiled.success || !compiled.compiled) {
            logStage(lit("ERROR"), lit("blueprint_stage_compile_failed_log"), {{lit("stage"), stage}, {lit("name"), source->name()}});
            appendCompileIssuesToLog(compiled, stage);
            showAlertSafely(buildBacktestCompileFailureMessage(compiled), int(BlueprintAlertType::error));
            rebuildExecutionViews();
            cleanupReplayRun(debugReplay);
            co_return;
        }
        logStage(lit("INFO"), lit("blueprint_compile_completed_elapsed_log"),
                 {{lit("stage"), stage}, {lit("elapsed"), QString::number(compileTimer.elapsed())}});

        // The session reset works on the active document; the run's own id is cleared the same way.
        resetBacktestSession();
        if (activeBlueprint() && activeBlueprint()->id() != id) {
            m_runtimeStates.insert(id, JsonObject{});
            clearBacktestDebugFrames(id);
        }
        if (debugTrace)
            clearBacktestDebugFrames(id);
        if (ex.replayStopRequested) {
            cancelled();
            co_return;
        }

        QElapsedTimer prepareTimer;
        prepareTimer.start();
        setReplayRunningMessage(debugReplay, text(lit("preparing_historical_data")));
        std::optional<PreparedBacktestData> prepared =
            co_await prepareBacktestData(defaultBars, compiled.compiled->document, *source, startTimeMs, endTimeMs, symbol);
        // Other code may have run while the data was awaited, so both checks are repeated before
        // anything is written to the runtime state.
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
            // Cleanup comes before the throw because the handler for this exception type only
            // passes it on.
            cleanupReplayRun(debugReplay);
            throw BlueprintReplayDataUnavailableException(text(lit("blueprint_backtest_data_insufficient")));
        }
        logStage(lit("INFO"), lit("blueprint_data_ready_stats_log"),
                 {{lit("stage"), stage},
                  {lit("symbolCount"), QString::number(prepared->symbolCount)},
                  {lit("cacheHitCount"), QString::number(prepared->cacheHitCount)},
                  {lit("networkFetchCount"), QString::number(prepared->networkFetchCount)},
                  {lit("elapsed"), QString::number(prepareTimer.elapsed())}});

        // The seed is copied here, so views and summary start from it before the first progress
        // message. This has to precede the request setup, which moves the same seed away.
        m_runtimeStates.insert(id, prepared->runtimeSeed);
        notifyBacktestRuntimeStateUpdated(id);
        backtestSummary.set(backtest_figures::summaryFromRuntimeState(m_runtimeStates[id]));
        if (ex.replayStopRequested) {
            cancelled();
            co_return;
        }

        setReplayRunningMessage(debugReplay, text(lit("blueprint_visualizing_replay")));
        QElapsedTimer replayTimer;
        replayTimer.start();
        // Shared between this coroutine and the progress callback, so repeat counts, fills and
        // scene data gathered during the replay are still there when the final response is
        // handled.
        auto run = std::make_shared<ReplayRun>();
        run->debugReplay = debugReplay;
        run->debugTrace = debugTrace;

        BlueprintBacktestReplayRequest request;
        request.compiled = *compiled.compiled;
        request.runtimeSeed = std::move(prepared->runtimeSeed);
        request.timeline = prepared->timeline;
        request.startIndex = 0;
        request.replayBars = prepared->replayBars;
        request.emitProgress = true;
        const auto [chunk, delayMs] = replayPacingFor(prepared->replayBars, debugReplay, debugTrace);
        // Unpaced, about a hundred progress messages carry the whole replay, with no pause between them.
        request.progressChunkBars = m_replayPaced ? chunk : std::max<qint64>(chunk, prepared->replayBars / 100);
        request.progressFrameDelayMs = m_replayPaced ? delayMs : 0;
        request.enableDebugTrace = debugTrace;
        request.enableReplayControl = true;

        // The callback and the task are named: no temporary of the await expression outlives a suspension.
        BlueprintBacktestIsolateService::ProgressCallback onProgress =
            [this, alive = std::weak_ptr<bool>(m_alive), id, run](BlueprintBacktestReplayProgress progress) {
                // The callback may fire after the controller has been destroyed. The weak pointer
                // is tested before any member is touched, and a late message is dropped.
                if (alive.expired())
                    return;
                applyBacktestReplayProgress(id, *run, std::move(progress));
            };
        QCoro::Task<BlueprintBacktestReplayResponse> replay = ex.isolate.runReplay(std::move(request), std::move(onProgress));
        BlueprintBacktestReplayResponse response = co_await std::move(replay);
        const qint64 replayMs = replayTimer.elapsed();
        const qint64 replayBars = prepared->replayBars;
        // Bars per second: 5000 bars in 2000 ms give 2500.0. A replay measured at 0 ms reports its
        // bar count instead of dividing by zero.
        const double speed = replayMs > 0 ? double(replayBars) * 1000.0 / double(replayMs) : double(replayBars);

        // The final response goes through the same steps and order as a progress message: merge
        // the state, notify, apply the results, then move them into the debug frames.
        backtest_figures::mergeRuntimeState(m_runtimeStates[id], std::move(response.finalRuntimeState), &run->scene);
        notifyBacktestRuntimeStateUpdated(id);
        applyBacktestReplayBatchResults(*run, response.results);
        if (debugTrace)
            appendBacktestDebugFrames(id, std::move(response.results));
        const JsonObject& finalState = m_runtimeStates[id];
        backtestSummary.set(backtest_figures::summaryFromRuntimeState(finalState));
        // Liquidation is a result of the strategy, not a failure of the run: it warns, then the
        // closing statistics are still logged.
        if (backtest_figures::toBool(finalState.if_contains("stats.liquidated"))) {
            logStage(lit("WARN"), lit("blueprint_stage_terminated_margin_exhausted_log"), {{lit("stage"), stage}});
            showAlertSafely(text(lit("liquidated_principal_exhausted")), int(BlueprintAlertType::warning));
        }
        const int trades = backtest_figures::closedTradeCount(finalState);
        // Depends on order records, not closed trades, so a run that placed orders but closed no
        // trade gets no such warning.
        if (backtestOrderRecords.isEmpty())
            logStage(lit("WARN"), lit("blueprint_stage_completed_no_orders_log"), {{lit("stage"), stage}});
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
        logRunDiagnostics(run->fills, finalState, replayBars);
        rebuildExecutionViews();
        cleanupReplayRun(debugReplay);
    } catch (const BlueprintBacktestCancelledException&) {
        // Cancelling while the isolate is replaying arrives as this exception and ends like a stop
        // noticed between stages. Handlers are tried in order, so the two specific ones have to
        // stay ahead of std::exception.
        cancelled();
    } catch (const BlueprintReplayDataUnavailableException&) {
        throw;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        const QString message = text(lit("blueprint_stage_execution_exception_log"), {{lit("stage"), stage}, {lit("error"), error}});
        appendLog(lit("ERROR"), message);
        qDebug().noquote() << "runBacktestReplay error: " + error;
        qDebug().noquote() << "runBacktestReplay stack: (not available)";
        // The exception is not passed on, so for the awaiting caller the run ends normally and the
        // user learns of the failure from the alert and the log.
        showAlertSafely(message, int(BlueprintAlertType::error));
        cleanupReplayRun(debugReplay);
    }
}

// Stops a backtest, a runtime session, or both if both are active. A debug replay alone does not
// count here; stopDebugReplay handles it. The method only asks: isBacktestRunning stays true until
// the run itself reaches its cleanup.
QCoro::Task<void> BlueprintController::stopToolbarExecution()
{
    ExecutionRuntime& ex = exec();
    const bool active = sessionActive();
    if (!isBacktestRunning.value() && !active) {
        logStage(lit("INFO"), lit("no_stoppable_execution_task"));
        co_return;
    }
    if (isBacktestRunning.value()) {
        // The flag covers the stages around compiling and data preparation, where the run checks
        // it; cancelReplay covers the replay itself. Dropping either would leave part of a run
        // without a way to stop it.
        ex.replayStopRequested = true;
        // Leaves the paused state, otherwise setReplayRunningMessage would keep storing messages
        // in pausedStatusText instead of showing them.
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

// Does nothing but log when no debug replay is running, even if a runtime session is active; the
// session is stopped only along with a replay.
QCoro::Task<void> BlueprintController::stopDebugReplay()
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
    if (sessionActive()) {
        stopRuntimeSession();
        logStage(lit("INFO"), lit("debug_runtime_session_stopped"));
    }
    rebuildExecutionViews();
}

void BlueprintController::stopRuntimeSession()
{
    if (auto* s = sessionService())
        s->stopSession();
}

// Ignored unless a backtest is running and not yet paused. Without the second test, a repeated
// pause would save the paused label itself as the text to restore.
void BlueprintController::pauseBacktestReplayRuntime()
{
    if (!isBacktestRunning.value() || isBacktestPaused.value())
        return;
    ExecutionRuntime& ex = exec();
    // Saved before the label below replaces it, so resuming has something to show even if no
    // progress arrives meanwhile.
    ex.pausedStatusText = backtestStatusText.value();
    isBacktestPaused.set(true);
    backtestStatusText.set(text(lit("replay_paused_label")));
    ex.isolate.pauseReplay();
    rebuildExecutionViews();
}

void BlueprintController::resumeBacktestReplayRuntime()
{
    if (!isBacktestRunning.value() || !isBacktestPaused.value())
        return;
    ExecutionRuntime& ex = exec();
    isBacktestPaused.set(false);
    // Shows the newest message kept during the pause, or the general replay text when that is
    // blank. It has to be read before the clear that follows.
    backtestStatusText.set(ex.pausedStatusText.trimmed().isEmpty() ? text(lit("blueprint_visualizing_replay")) : ex.pausedStatusText);
    ex.pausedStatusText.clear();
    ex.isolate.resumeReplay();
    rebuildExecutionViews();
}

// Debug replays keep no paused flag or saved text, so repeated calls are passed on to the isolate
// each time and the status text stays as it was.
void BlueprintController::pauseDebugReplayRuntime()
{
    if (isDebugReplayRunning.value())
        exec().isolate.pauseReplay();
}

void BlueprintController::resumeDebugReplayRuntime()
{
    if (isDebugReplayRunning.value())
        exec().isolate.resumeReplay();
}

} // namespace morvi
