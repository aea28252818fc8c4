#include "blueprint_app/services/backtest_isolate/blueprint_backtest_isolate_service.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/json/monotonic_resource.hpp>

#include <QDebug>

#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_runner.h"
#include "common/i18n/translation.h"
#include "global/json_elements.h"
#include "global/async_completer.h"

namespace morvi {

namespace rp = replay_progress;

// --- control line -------------------------------------------------------------------------------

void BlueprintReplayControl::post(QString type)
{
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(std::move(type));
    }
    m_wake.notify_all();
}

void BlueprintReplayControl::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_cancelledFlag.store(true, std::memory_order_release);
    }
    m_wake.notify_all();
}

bool BlueprintReplayControl::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void BlueprintReplayControl::drainLocked()
{
    while (!m_messages.empty()) {
        const QString type = m_messages.front();
        m_messages.pop_front();
        if (type == u"pause")
            m_paused = true;
        else if (type == u"resume")
            m_paused = false;
    }
}

bool BlueprintReplayControl::checkpoint(bool handleMessages)
{
    if (!handleMessages)
        return !m_cancelledFlag.load(std::memory_order_acquire);
    std::unique_lock lock(m_mutex);
    drainLocked();
    while (m_paused && !m_cancelled) {
        m_workerPaused = true;
        m_wake.wait(lock);
        drainLocked();
    }
    m_workerPaused = false;
    return !m_cancelled;
}

bool BlueprintReplayControl::delay(qint64 ms, bool handleMessages)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(m_mutex);
    while (!m_cancelled) {
        if (handleMessages) {
            drainLocked();
            if (m_paused)
                break;
        }
        if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (handleMessages)
                drainLocked();
            break;
        }
    }
    return !m_cancelled;
}

bool BlueprintReplayControl::reserveProgress(int most)
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [&] { return m_cancelled || m_progressInFlight < most; });
    if (m_cancelled)
        return false;
    ++m_progressInFlight;
    return true;
}

void BlueprintReplayControl::progressTaken()
{
    {
        std::lock_guard lock(m_mutex);
        m_progressInFlight = std::max(0, m_progressInFlight - 1);
    }
    m_wake.notify_all();
}

// --- worker -------------------------------------------------------------------------------------

namespace {

// What one replay builds and holds to its end: its engine, the runner with the run's state and scene, and what the
// progress messages said of the scene.
struct ReplayRun
{
    // The blueprint moves out of the request to the runner.
    ReplayRun(BlueprintRuntimeService::Options options, BlueprintBacktestReplayRequest r)
        : compiled(std::make_shared<const CompiledBlueprint>(std::exchange(r.compiled, {})))
        , request(std::move(r))
        , engine(std::move(options))
    {
    }

    const std::shared_ptr<const CompiledBlueprint> compiled;
    const BlueprintBacktestReplayRequest request;
    BlueprintRuntimeService engine;
    rp::ChartSceneProgressTracker tracker;
    std::optional<BlueprintBacktestRunner> runner;
};

// The level upper-cased is "INFO" (the common ASCII spellings without making the upper-case text).
bool isInfoLevel(const QString& level)
{
    if (level.size() == 4) {
        bool ascii = true;
        bool info = true;
        for (qsizetype k = 0; k < 4; ++k) {
            const char16_t c = level[k].unicode();
            ascii = ascii && c < 0x80;
            info = info && (c | 0x20) == u"info"[k];
        }
        if (ascii)
            return info;
    }
    return level.toUpper() == u"INFO";
}

void appendText(std::string& out, const QString& s)
{
    // Short ASCII texts (most of them) are their own UTF-8, made without an allocation.
    constexpr qsizetype kShort = 128;
    if (s.size() <= kShort) {
        char ascii[kShort];
        bool plain = true;
        for (qsizetype k = 0; k < s.size() && plain; ++k) {
            const char16_t c = s[k].unicode();
            plain = c < 0x80;
            ascii[k] = char(c);
        }
        if (plain) {
            appendJsonString(out, std::string_view(ascii, std::size_t(s.size())));
            return;
        }
    }
    const QByteArray u = s.toUtf8();
    appendJsonString(out, std::string_view(u.constData(), std::size_t(u.size())));
}

// The text of result.toJson(false), written without the map; with `compacting`, that of the result's compact
// form (rp::compactReplayDebugResult without node traces, its diagnostics the result's own). A price or a result
// often stands twice in it (an intent's fill and its extra's): its numbers go through the thread's table of texts.
void appendResultText(std::string& out, const BlueprintRuntimeExecuteResult& r, bool compacting)
{
    out += "{\"timeMs\":";
    appendJson(out, Json(std::int64_t(r.timeMs)));
    out += ",\"barIndex\":";
    appendJson(out, Json(std::int64_t(r.barIndex)));
    out += ",\"trigger\":";
    appendText(out, r.trigger);
    out += ",\"orderIntents\":[";
    for (std::size_t k = 0; k < r.orderIntents.size(); ++k) {
        const BlueprintRuntimeOrderIntent& i = r.orderIntents[k];
        if (k > 0)
            out += ',';
        out += "{\"intentId\":";
        appendText(out, i.intentId);
        out += ",\"sourceNodeId\":";
        appendText(out, i.sourceNodeId);
        out += ",\"symbol\":";
        appendText(out, i.symbol);
        out += ",\"side\":";
        appendText(out, i.side);
        out += ",\"qty\":";
        appendKnownJsonNumber(out, i.qty);
        out += ",\"requestedPrice\":";
        appendKnownJsonNumber(out, i.requestedPrice);
        out += ",\"fillPrice\":";
        appendKnownJsonNumber(out, i.fillPrice);
        out += ",\"orderType\":";
        appendText(out, i.orderType);
        out += ",\"status\":";
        appendText(out, i.status);
        out += ",\"reason\":";
        appendText(out, i.reason);
        out += ",\"realizedPnl\":";
        appendKnownJsonNumber(out, i.realizedPnl);
        out += ",\"fee\":";
        appendKnownJsonNumber(out, i.fee);
        out += ",\"extra\":";
        if (compacting)
            rp::appendCompactIntentExtra(out, i.extra);
        else
            appendJson(out, i.extra);
        out += '}';
    }
    out += "],\"estimatedPnlDelta\":";
    appendKnownJsonNumber(out, r.estimatedPnlDelta);
    out += ",\"estimatedDrawdown\":";
    appendKnownJsonNumber(out, r.estimatedDrawdown);
    out += ",\"estimatedWinRate\":";
    appendKnownJsonNumber(out, r.estimatedWinRate);
    out += ",\"diagnostics\":[";
    for (std::size_t k = 0; k < r.diagnostics.size(); ++k) {
        if (k > 0)
            out += ',';
        appendJson(out, r.diagnostics[k].toJson());
    }
    out += "],\"nodeTraces\":[";
    for (std::size_t k = 0; k < r.nodeTraces.size(); ++k) {
        if (k > 0)
            out += ',';
        appendJson(out, r.nodeTraces[k].toJson());
    }
    out += ']';
    if (r.nextRuntimeState.size() > 0) {
        out += ",\"nextRuntimeState\":";
        appendJson(out, Json(r.nextRuntimeState.toJson()));
    }
    out += '}';
}

} // namespace

namespace {

// The replay loop, sending each message either as a map to `reply` or as text to `textReply`.
std::optional<JsonObject> replayWorker(JsonObject requestJson, BlueprintReplayControl& control,
                                       const std::function<void(JsonObject)>* reply,
                                       const BlueprintReplayTextReply* textReply,
                                       const BlueprintReplayEngineFactory& engineFactory, bool typedPath,
                                       std::shared_ptr<void>* leftovers)
{
    // The seed's values (the candle lists of the whole timeline) move into the state instead of being copied.
    JsonObject seedValues;
    if (Json* seed = requestJson.if_contains("runtimeSeed"); seed && seed->is_object())
        seedValues = std::exchange(seed->get_object(), JsonObject(seed->storage()));
    BlueprintBacktestReplayRequest parsed = BlueprintBacktestReplayRequest::fromJson(requestJson);
    requestJson = {};
    if (parsed.startIndex < 0)
        throw BlueprintBacktestRequestError("replay request start index is negative");
    BlueprintRuntimeService::Options options;
    if (engineFactory)
        options = engineFactory();
    else
        options.chart = std::make_shared<BlueprintChartOutputs>();
    const auto run = std::make_shared<ReplayRun>(std::move(options), std::move(parsed));
    // A long run's state and scene take a while to free: the caller may do that after it answered.
    if (leftovers)
        *leftovers = run;
    const BlueprintBacktestReplayRequest& request = run->request;
    rp::ChartSceneProgressTracker& tracker = run->tracker;

    const qint64 timelineLength = qint64(request.timeline.size());
    const qint64 end = std::clamp<qint64>(request.startIndex + request.replayBars, 0, timelineLength);
    const qint64 totalBars = std::clamp<qint64>(end - request.startIndex, 0, std::max<qint64>(0, request.replayBars));
    const qint64 chunk = std::max<qint64>(1, request.progressChunkBars);
    const qint64 delay = std::max<qint64>(0, request.progressFrameDelayMs);
    const bool controlled = request.enableReplayControl;
    const bool trace = request.enableDebugTrace;
    // Bars through the runner's typed pass wherever the graph allows it, else through the engine's full pass.
    // The typed pass reads the candles as typed lists, in place.
    BlueprintRuntimeState seed;
    for (auto& kv : seedValues)
        seed.set(QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())), std::move(kv.value()));
    seedValues = {};
    if (typedPath)
        typeBacktestCandles(seed);
    // The progress messages and the answer read the scene's lists as they grow: plots' and fills' points may stay
    // typed.
    if (request.emitProgress)
        chart_outputs::keepChartPointsTyped(seed);
    BlueprintBacktestRunner& runner = run->runner.emplace(run->engine, run->compiled, std::move(seed), trace, typedPath);
    runner.keepOrderViewKeysOnly();  // every result goes out compacted

    std::vector<BlueprintRuntimeExecuteResult> pending;
    std::vector<BlueprintRuntimeExecuteResult> collected;
    rp::RealtimeBacktestStats stats;
    // What the statistics and the progress messages read and write between bars.
    const QStringList betweenBars{QStringLiteral("stats."), QStringLiteral("position."), QStringLiteral("backtest."),
                                  QStringLiteral("context.marketType"), QString::fromLatin1(chart_outputs::kSceneKey)};
    std::size_t textSize = 0;  // of the longest message yet: room for the next, with an eighth more
    // Results waiting for a text message are held as they are and written compacted, without the compact copy.
    const bool rawPending = textReply && request.emitProgress && !trace;
    for (qint64 i = request.startIndex; i < end; ++i) {
        if (!control.checkpoint(controlled))
            return std::nullopt;
        BlueprintRuntimeExecuteResult result = runner.step(i, request.timeline[std::size_t(i)]);
        if (i == request.startIndex && !runner.fastPathActive())
            qDebug().noquote() << "[BlueprintBacktestIsolate] the replay runs every bar through the full pass:"
                               << runner.fastPathRefusal();
        // The runner names what it wrote since the statistics last read the state (the worker writes nothing else).
        // A bar that sends no message and leaves every value the statistics read as it was needs no state between
        // bars.
        const qint64 processed = i - request.startIndex + 1;
        const bool messageBar = request.emitProgress && (processed % chunk == 0 || i + 1 == end);
        const QStringList* written = runner.keysWrittenThisBar();
        BlueprintRuntimeState* between = nullptr;
        if (messageBar || !written || !stats.idleAfter(*written) || !runner.quietBetweenBars(betweenBars)) {
            between = &runner.stateBetweenBars(betweenBars);
            stats.update(*between, runner.keysWrittenThisBar());
        }
        const bool liquidation = stats.liquidated();

        std::vector<BlueprintRuntimeDiagnostic> notable;
        for (const BlueprintRuntimeDiagnostic& d : result.diagnostics)
            if (!isInfoLevel(d.level))
                notable.push_back(d);
        if (trace || !result.orderIntents.empty() || !notable.empty()) {
            std::vector<BlueprintRuntimeDiagnostic> kept = trace ? std::move(result.diagnostics) : std::move(notable);
            if (rawPending) {
                result.diagnostics = std::move(kept);
                result.nodeTraces.clear();
                pending.push_back(std::move(result));
            } else {
                auto compact = rp::compactReplayDebugResult(std::move(result), std::move(kept), trace);
                (request.emitProgress ? pending : collected).push_back(std::move(compact));
            }
        }
        if (request.emitProgress && between) {
            BlueprintRuntimeState& state = *between;
            if ((processed % chunk == 0 || i + 1 == end || liquidation) && textReply) {
                std::string text;
                text.reserve(textSize + textSize / 8);
                text += "{\"type\":\"progress\",\"payload\":{\"processedBars\":";
                appendJson(text, Json(std::int64_t(processed)));
                text += ",\"totalBars\":";
                appendJson(text, Json(std::int64_t(totalBars)));
                text += ",\"runtimeStateDelta\":";
                rp::appendReplayProgressRuntimeState(text, state, tracker);
                text += ",\"results\":[";
                for (std::size_t r = 0; r < pending.size(); ++r) {
                    if (r > 0)
                        text += ',';
                    appendResultText(text, pending[r], rawPending);
                }
                text += "]}}";
                pending = {};
                textSize = std::max(textSize, text.size());
                if (!trace)
                    rp::setAsideSentSceneItems(state, tracker);
                (*textReply)(std::move(text));
                if (delay > 0 && !control.delay(delay, controlled))
                    return std::nullopt;
            } else if (processed % chunk == 0 || i + 1 == end || liquidation) {
                // A message is made in memory of its own, freed at once with it: its scene tails are many small
                // values.
                const boost::json::storage_ptr sp = boost::json::make_shared_resource<boost::json::monotonic_resource>();
                BlueprintBacktestReplayProgress progress{
                    processed, totalBars,
                    rp::buildReplayProgressRuntimeState(state, rp::buildChartSceneProgressPayload(state, tracker, sp), sp),
                    std::move(pending)};
                pending = {};
                if (!trace)
                    rp::setAsideSentSceneItems(state, tracker);
                JsonObject payload = std::move(progress).toJson();
                JsonObject message(payload.storage());
                message.emplace("type", "progress");
                message.emplace("payload", std::move(payload));
                (*reply)(std::move(message));
                if (delay > 0 && !control.delay(delay, controlled))
                    return std::nullopt;
            }
        }
        if (liquidation)
            break;
    }
    if (control.isCancelled())
        return std::nullopt;
    // The answer of a replay that sends progress reads only what the progress messages read: the state between
    // bars holds it, without the runner's held event queues and candle maps written out.
    const BlueprintRuntimeState& state = request.emitProgress ? runner.stateBetweenBars(betweenBars) : runner.state();
    BlueprintBacktestReplayResponse response;
    if (request.emitProgress) {
        // Made in memory of its own, as a message is: its scene tail is many small values.
        const boost::json::storage_ptr sp = boost::json::make_shared_resource<boost::json::monotonic_resource>();
        response.finalRuntimeState =
            rp::buildReplayProgressRuntimeState(state, rp::buildChartSceneProgressPayload(state, tracker, sp), sp);
        if (rawPending)
            for (BlueprintRuntimeExecuteResult& r : pending) {
                std::vector<BlueprintRuntimeDiagnostic> kept = std::move(r.diagnostics);
                r = rp::compactReplayDebugResult(std::move(r), std::move(kept), false);
            }
        response.results = std::move(pending);
    } else {
        response.finalRuntimeState = state.toJson();
        response.results = std::move(collected);
    }
    return std::move(response).toJson();
}

} // namespace

std::optional<JsonObject> runBacktestReplayWorker(JsonObject request, BlueprintReplayControl& control,
                                                  const std::function<void(JsonObject)>& reply,
                                                  const BlueprintReplayEngineFactory& engine, bool typedPath,
                                                  std::shared_ptr<void>* leftovers)
{
    return replayWorker(std::move(request), control, &reply, nullptr, engine, typedPath, leftovers);
}

std::optional<JsonObject> runBacktestReplayWorkerAsText(JsonObject request, BlueprintReplayControl& control,
                                                        const BlueprintReplayTextReply& reply,
                                                        const BlueprintReplayEngineFactory& engine, bool typedPath,
                                                        std::shared_ptr<void>* leftovers)
{
    return replayWorker(std::move(request), control, nullptr, &reply, engine, typedPath, leftovers);
}

// --- service ------------------------------------------------------------------------------------

struct BlueprintBacktestIsolateService::Replay
{
    std::shared_ptr<BlueprintReplayControl> control = std::make_shared<BlueprintReplayControl>();
    std::shared_ptr<AsyncCompleter> completion = std::make_shared<AsyncCompleter>();
    ProgressCallback onProgress;
    JsonObject final;
};

BlueprintBacktestIsolateService::BlueprintBacktestIsolateService(BlueprintReplayEngineFactory engine, QObject* parent)
    : QObject(parent)
    , m_engine(std::move(engine))
{
}

BlueprintBacktestIsolateService::~BlueprintBacktestIsolateService()
{
    cancelReplay();
    for (auto& [thread, control] : m_workers) {
        control->cancel();
        if (thread)
            thread->wait();
    }
}

int BlueprintBacktestIsolateService::liveWorkerCount() const
{
    int n = 0;
    for (const auto& [thread, control] : m_workers)
        if (thread && !thread->isFinished())
            ++n;
    return n;
}

bool BlueprintBacktestIsolateService::isWorkerPaused() const
{
    return m_active && m_active->control->isWorkerPaused();
}

namespace {

// Progress messages on their way to the UI thread at most: one being handled while the worker makes the next.
constexpr int kProgressInFlight = 2;

QCoro::Task<BlueprintBacktestReplayResponse> failedReplay(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return BlueprintBacktestReplayResponse{};
}

} // namespace

QCoro::Task<BlueprintBacktestReplayResponse> BlueprintBacktestIsolateService::runReplay(JsonObject request,
                                                                                        ProgressCallback onProgress)
{
    if (m_active)
        return failedReplay(std::make_exception_ptr(BlueprintBacktestStateError(
            lookUpText(QStringLiteral("blueprint_backtest_already_running")).toStdString())));
    std::optional<BlueprintBacktestReplayRequest> typed;
    try {
        typed = BlueprintBacktestReplayRequest::fromJson(request);
    } catch (...) {
        return failedReplay(std::current_exception());
    }
    return runReplay(std::move(*typed), std::move(onProgress));
}

QCoro::Task<BlueprintBacktestReplayResponse> BlueprintBacktestIsolateService::runReplay(BlueprintBacktestReplayRequest request,
                                                                                        ProgressCallback onProgress)
{
    if (m_active)
        throw BlueprintBacktestStateError(lookUpText(QStringLiteral("blueprint_backtest_already_running")).toStdString());

    auto replay = std::make_shared<Replay>();
    replay->onProgress = std::move(onProgress);
    m_active = replay;
    m_controlAvailable = false;
    auto* ports = new QObject(this);
    const bool controlled = request.enableReplayControl;
    // The seed (the candles of the whole timeline) is moved into the worker's request, not copied.
    JsonObject seed = std::exchange(request.runtimeSeed, {});
    JsonObject payload = request.toJson();
    payload["runtimeSeed"] = std::move(seed);
    const std::shared_ptr<BlueprintReplayControl> control = replay->control;
    const BlueprintReplayEngineFactory engine = m_engine;
    QPointer<BlueprintBacktestIsolateService> self(this);
    std::weak_ptr<Replay> weak = replay;

    auto post = [ports](std::function<void()> run) {
        QMetaObject::invokeMethod(ports, std::move(run), Qt::QueuedConnection);
    };
    auto onReplyMessage = [self, weak](JsonObject message) {
        if (auto r = weak.lock(); r && self)
            self->onReply(r, std::move(message));
    };
    auto onControlReady = [self, weak] {
        auto r = weak.lock();
        if (!r || !self || self->m_active != r)
            return;
        self->m_controlAvailable = true;
        if (self->m_pendingControlTarget)
            self->dispatchReplayControl(*self->m_pendingControlTarget);
    };
    auto onError = [self, weak](QString text) {
        if (auto r = weak.lock(); r && self)
            self->finish(r, std::nullopt, std::make_exception_ptr(BlueprintBacktestStateError(text.toStdString())));
    };

    const std::optional<AppLocale> locale = TranslationHost::current().locale();
    QThread* thread = QThread::create([payload = std::move(payload), control, engine, controlled, post, onReplyMessage,
                                       onControlReady, onError, locale]() mutable {
        // The engine's texts (diagnostics, chart messages) in the language of the caller.
        Translation::ensureRegistered();
        if (locale)
            TranslationHost::current().setLocale(locale);
        if (controlled)
            post(onControlReady);
        try {
            std::shared_ptr<void> leftovers;
            std::optional<JsonObject> response = runBacktestReplayWorkerAsText(
                std::move(payload), *control,
                [&](std::string text) {
                    if (!control->reserveProgress(kProgressInFlight))
                        return;  // cancelled: the next bar's checkpoint ends the run
                    // Progress crosses as text: the UI thread then holds only memory it allocated itself, so a merge
                    // never waits on the allocator lock of the busy worker to free what the last one replaced.
                    post([onReplyMessage, onError, control, text = std::move(text)] {
                        control->progressTaken();
                        std::optional<Json> parsed = parseJson(text);
                        if (!parsed || !parsed->is_object()) {
                            onError(QStringLiteral("replay progress does not read"));
                            return;
                        }
                        onReplyMessage(std::move(parsed->get_object()));
                    });
                },
                engine, true, &leftovers);
            if (response)
                post([onReplyMessage, done = JsonObject{{"type", "done"}, {"payload", std::move(*response)}}]() mutable {
                    onReplyMessage(std::move(done));
                });
            leftovers.reset();  // after the answer left
        } catch (const std::exception& e) {
            const QString text = QString::fromUtf8(e.what());
            qDebug().noquote() << "[BlueprintBacktestIsolate] replay failed:" << text;
            post([onError, text] { onError(text); });
        } catch (...) {
            post([onError] { onError(QStringLiteral("unknown error")); });
        }
    });
    thread->setObjectName(QStringLiteral("blueprint_backtest_replay"));
    // Queued behind every message the worker posted, so a final message is always seen first.
    connect(thread, &QThread::finished, ports, [self, weak] {
        if (auto r = weak.lock(); r && self)
            self->finish(r, std::nullopt,
                         std::make_exception_ptr(BlueprintBacktestStateError(
                             lookUpText(QStringLiteral("blueprint_backtest_process_exited")).toStdString())));
    });
    // The worker posts to `ports` until it ends, so `ports` lives until then.
    connect(thread, &QThread::finished, ports, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    std::erase_if(m_workers, [](const auto& w) { return !w.first; });
    m_workers.emplace_back(thread, control);
    thread->start();

    const std::shared_ptr<AsyncCompleter> completion = replay->completion;
    co_await completion->wait();
    co_return BlueprintBacktestReplayResponse::fromJson(replay->final);
}

void BlueprintBacktestIsolateService::onReply(const std::shared_ptr<Replay>& replay, JsonObject message)
{
    if (m_active != replay)
        return;
    const Json* type = message.if_contains("type");
    Json* payload = message.if_contains("payload");
    if (type && type->is_string() && type->get_string() == "progress") {
        if (replay->onProgress) {
            // The callback may end the replay; it runs on a copy of the handle.
            const ProgressCallback onProgress = replay->onProgress;
            onProgress(BlueprintBacktestReplayProgress::fromJson(payload && payload->is_object() ? std::move(payload->get_object())
                                                                                                 : JsonObject{}));
        }
        return;
    }
    if (payload && payload->is_object()) {
        JsonObject final = std::move(payload->get_object());
        finish(replay, std::move(final), nullptr);
    } else {
        finish(replay, std::move(message), nullptr);
    }
}

void BlueprintBacktestIsolateService::finish(const std::shared_ptr<Replay>& replay, std::optional<JsonObject> final,
                                             std::exception_ptr error)
{
    if (m_active != replay || replay->completion->isCompleted())
        return;
    if (final)
        replay->final = std::move(*final);
    // Cleared before the caller resumes, so it may start the next replay at once.
    cleanupReplayTask();
    if (error)
        replay->completion->fail(error);
    else
        replay->completion->complete();
}

void BlueprintBacktestIsolateService::cleanupReplayTask()
{
    m_active.reset();
    m_controlAvailable = false;
    m_pendingControlTarget.reset();
    m_sentControlTarget.reset();
    m_pauseRequested = false;
}

void BlueprintBacktestIsolateService::dispatchReplayControl(ControlTarget target)
{
    if (m_pauseRequested && target == ControlTarget::running) {
        if (m_sentControlTarget == ControlTarget::paused)
            m_pendingControlTarget.reset();
        else
            m_pendingControlTarget = ControlTarget::paused;
        return;
    }
    if (!m_active || !m_controlAvailable) {
        m_pendingControlTarget = target;
        return;
    }
    m_pendingControlTarget.reset();
    if (m_sentControlTarget == target)
        return;
    m_sentControlTarget = target;
    m_active->control->post(target == ControlTarget::paused ? QStringLiteral("pause") : QStringLiteral("resume"));
}

void BlueprintBacktestIsolateService::pauseReplay()
{
    m_pauseRequested = true;
    dispatchReplayControl(ControlTarget::paused);
}

void BlueprintBacktestIsolateService::resumeReplay()
{
    if (!m_pauseRequested)
        return;
    m_pauseRequested = false;
    dispatchReplayControl(ControlTarget::running);
}

void BlueprintBacktestIsolateService::cancelReplay()
{
    if (!m_active) {
        m_pendingControlTarget.reset();
        m_sentControlTarget.reset();
        m_pauseRequested = false;
        return;
    }
    const std::shared_ptr<Replay> replay = m_active;
    replay->control->cancel();
    finish(replay, std::nullopt, std::make_exception_ptr(BlueprintBacktestCancelledException()));
}

} // namespace morvi
