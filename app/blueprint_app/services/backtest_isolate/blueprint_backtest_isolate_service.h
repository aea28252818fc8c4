#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QThread>

#include <QCoro/QCoroTask>

#include "blueprint_app/services/backtest_isolate/blueprint_backtest_replay_models.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"

namespace morvi {

// The line between the service and one replay worker: control messages ("pause", "resume") copied to the
// worker, and the cancel flag the worker reads before every bar and in every wait.
class BlueprintReplayControl
{
public:
    void post(QString type);
    void cancel();
    bool isCancelled() const;
    // The worker is blocked on a pause (read by the service; set by the worker).
    bool isWorkerPaused() const { return m_workerPaused.load(); }

    // Worker side. Handles the queued messages, then waits while paused; false once cancelled.
    bool checkpoint(bool handleMessages);
    // Waits `ms` while handling messages; ends early on a pause (the next checkpoint holds the worker) or a cancel.
    bool delay(qint64 ms, bool handleMessages);
    // Progress messages sent and not yet taken by the receiver. A worker faster than its receiver waits for room
    // before it sends, so the receiver's event queue never fills with them and its own work (timers, painting,
    // input) runs between them. False once cancelled, with nothing reserved.
    bool reserveProgress(int most);
    void progressTaken();

private:
    void drainLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QString> m_messages;
    bool m_cancelled = false;
    std::atomic<bool> m_cancelledFlag{false};  // the same, read without the lock by a worker with no control port
    bool m_paused = false;
    std::atomic<bool> m_workerPaused{false};
    int m_progressInFlight = 0;
};

// The worker's replay loop, on the thread that calls it: takes the request apart, replays its bars on its own engine,
// sends "progress" messages through `reply` and answers the response map. Throws when a pass fails;
// returns nothing (nullopt) when cancelled before the end. typedPath false runs every bar through the engine's
// full pass (the typed pass gives the same results; it is off where the graph or traces rule it out).
// With `leftovers`, what the run built (its engine, state and scene) is handed there instead of freed before the
// answer: the caller frees it once the answer is on its way.
using BlueprintReplayEngineFactory = std::function<BlueprintRuntimeService::Options()>;
std::optional<JsonObject> runBacktestReplayWorker(JsonObject request, BlueprintReplayControl& control,
                                                  const std::function<void(JsonObject)>& reply,
                                                  const BlueprintReplayEngineFactory& engine = {}, bool typedPath = true,
                                                  std::shared_ptr<void>* leftovers = nullptr);
// The same sending every message as the text writeJson makes of it, written straight from the run's state.
using BlueprintReplayTextReply = std::function<void(std::string)>;
std::optional<JsonObject> runBacktestReplayWorkerAsText(JsonObject request, BlueprintReplayControl& control,
                                                        const BlueprintReplayTextReply& reply,
                                                        const BlueprintReplayEngineFactory& engine = {},
                                                        bool typedPath = true, std::shared_ptr<void>* leftovers = nullptr);

// Replays a compiled blueprint bar by bar on a worker thread of its own (own engine, node catalogue and
// persistent store); requests, progress and the final state travel as copied JSON. One replay at a time.
class BlueprintBacktestIsolateService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BlueprintBacktestIsolateService)

public:
    // Takes the progress over: its delta can be moved into the receiver's state.
    using ProgressCallback = std::function<void(BlueprintBacktestReplayProgress)>;

    // `engine` builds the worker's engine collaborators, on the worker thread (chart outputs only by default).
    explicit BlueprintBacktestIsolateService(BlueprintReplayEngineFactory engine = {}, QObject* parent = nullptr);
    // Cancels a running replay and waits for every worker to end.
    ~BlueprintBacktestIsolateService() override;

    // Fails with BlueprintBacktestStateError while a replay runs, with BlueprintBacktestRequestError for a
    // negative start index (before a worker starts), with BlueprintBacktestCancelledException when cancelled and
    // with BlueprintBacktestStateError carrying the worker's error, or the abnormal-exit text when the worker
    // ended without its final message.
    QCoro::Task<BlueprintBacktestReplayResponse> runReplay(BlueprintBacktestReplayRequest request,
                                                           ProgressCallback onProgress = {});
    // The same for a request map; a wrongly typed value is refused before a worker starts.
    QCoro::Task<BlueprintBacktestReplayResponse> runReplay(JsonObject request, ProgressCallback onProgress = {});

    void pauseReplay();
    void resumeReplay();
    // Fails the running replay at once; its worker stops before its next bar.
    void cancelReplay();

    bool isRunning() const { return bool(m_active); }
    bool isWorkerPaused() const;
    // Worker threads that have not ended yet (a cancelled one ends at its next bar).
    int liveWorkerCount() const;

private:
    enum class ControlTarget
    {
        running,
        paused,
    };
    struct Replay;

    void dispatchReplayControl(ControlTarget target);
    void cleanupReplayTask();
    void finish(const std::shared_ptr<Replay>& replay, std::optional<JsonObject> final, std::exception_ptr error);
    void onReply(const std::shared_ptr<Replay>& replay, JsonObject message);

    BlueprintReplayEngineFactory m_engine;
    std::shared_ptr<Replay> m_active;
    bool m_controlAvailable = false;
    std::optional<ControlTarget> m_pendingControlTarget;
    std::optional<ControlTarget> m_sentControlTarget;
    bool m_pauseRequested = false;
    std::vector<std::pair<QPointer<QThread>, std::shared_ptr<BlueprintReplayControl>>> m_workers;
};

} // namespace morvi
