/*
 * Runs market analyses on a worker thread and offers them to callers as coroutines. analyze()
 * waits for start(), files a pending record under a fresh id and posts an "analyze" command; the
 * worker answers with the same id, and handleMessage() completes the matching record. Three
 * receive ports carry replies, uncaught worker errors and the thread's exit back to the client's
 * thread, so the pending map and the start completer need no lock. The cancel flag is shared
 * directly between both threads. Worker failures and shutdown end in failAll(), which releases the
 * waiting callers.
 */
#include "common/market_intelligence/worker/market_insight_isolate_client.h"

#include "common/market_intelligence/engines/market_insight_orchestrator.h"
#include "common/market_intelligence/models/insight_map_read.h"

#include <boost/json/monotonic_resource.hpp>

namespace morvi {

namespace {

QString typeOf(const Json& body)
{
    const Json* t = body.is_object() ? body.get_object().if_contains("type") : nullptr;
    return t ? insight_read::text(t) : QString();
}

class WorkerThread final : public QThread
{
public:
    WorkerThread(MarketInsightIsolateClient::Entry entry, MarketInsightWorkerStart start, MarketInsightSendPort errors)
        : m_entry(std::move(entry))
        , m_start(std::move(start))
        , m_errors(std::move(errors))
    {
        setObjectName(QStringLiteral("market-intelligence-worker"));
    }

protected:
    void run() override
    {
        // Captured by value: the handler holds its own port handle and does not reach into the
        // thread object.
        MarketInsightSendPort errors = m_errors;
        auto report = [errors](const QString& text) {
            // The error message is a two-item list, text then an empty string; handleWorkerError()
            // reads the first item.
            JsonArray list;
            list.emplace_back(toStd(text));
            list.emplace_back("");
            errors.send(Json(std::move(list)));
        };
        // An error a command handler lets through ends the worker, as an uncaught error would.
        MarketInsightReceivePort::setUncaughtHandler([report](const QString& text) {
            report(text);
            QThread::currentThread()->exit(1);
        });
        // Holds the command port for as long as the event loop runs. Without it the port would
        // close as soon as the entry returned and no command would be delivered.
        std::unique_ptr<QObject> keep;
        try {
            keep = m_entry(m_start);
        } catch (const std::exception& e) {
            report(QString::fromUtf8(e.what()));
            return;
        } catch (...) {
            report(QStringLiteral("unknown error"));
            return;
        }
        exec();
        // Destroyed here, still in the worker thread, because the port is a QObject that belongs
        // to this thread.
        keep.reset();
        MarketInsightReceivePort::setUncaughtHandler(nullptr);
    }

private:
    MarketInsightIsolateClient::Entry m_entry;
    MarketInsightWorkerStart m_start;
    MarketInsightSendPort m_errors;
};

} // namespace

// Runs before the worker's event loop starts. Commands that arrive between the "ready" message and
// exec() wait in the thread's event queue.
std::unique_ptr<QObject> marketInsightIsolateEntry(MarketInsightWorkerStart start)
{
    auto orchestrator = std::make_shared<const MarketInsightOrchestrator>();
    MarketInsightSendPort results = start.resultPort;
    auto cancel = start.cancel;
    auto command = std::make_unique<MarketInsightReceivePort>(QStringLiteral("market_insight_command"), nullptr);
    MarketInsightReceivePort* self = command.get();
    // The raw self pointer stays valid inside the listener: the port's destructor closes the port,
    // and a closed port delivers nothing.
    auto listener = [orchestrator, results, cancel, self](const MarketInsightMessage& message) {
        if (!message.body.is_object())
            return;
        const JsonObject& body = message.body.get_object();
        const QString type = typeOf(message.body);
        if (type == u"stop") {
            // Closing first drops analyses still queued behind the "stop"; quit() then lets exec()
            // return.
            self->close();
            QThread::currentThread()->quit();
            return;
        }
        if (type != u"analyze")
            return;
        const std::int64_t id = insight_read::asInt(body.if_contains("requestId"));
        // A standard exception becomes an "error" reply for this one request and the worker keeps
        // serving. Anything else passes to the port's uncaught handler, which ends the worker.
        try {
            const Json* request = body.if_contains("request");
            // A missing or non-object request is analysed as an empty map. Because this is a named
            // object, the conditional below binds a reference instead of copying the request.
            const JsonObject empty;
            const JsonObject& map = request && request->is_object() ? request->get_object() : empty;
            const MarketInsightSnapshot snapshot =
                orchestrator->analyze(MarketInsightRequest::fromMap(map), cancel.get());
            // Built member by member: an initialiser list would copy the whole map.
            JsonObject reply;
            reply["type"] = "result";
            reply["requestId"] = id;
            reply["snapshot"] = snapshot.toMap();
            results.send(Json(std::move(reply)));
        } catch (const std::exception& e) {
            results.send(Json(JsonObject{
                {"type", "error"}, {"requestId", id}, {"error", e.what()}, {"stackTrace", ""}}));
        }
    };
    // The port exists before its listener so the listener can close it.
    command->setListener(listener);
    results.send(MarketInsightMessage{Json(JsonObject{{"type", "ready"}}),
                                      std::make_shared<MarketInsightSendPort>(command->sendPort())});
    return command;
}

} // namespace morvi

namespace morvi {

namespace text = market_insight_text;

MarketInsightIsolateClient::MarketInsightIsolateClient(Entry entry)
    : m_entry(std::move(entry))
{
}

MarketInsightIsolateClient::~MarketInsightIsolateClient()
{
    // Set before shutDown(), which fails the start completer: watchStart() may resume from that
    // and must then leave the client alone.
    m_destroying = true;
    // Copied because shutDown() clears m_worker.
    QPointer<QThread> worker = m_worker;
    shutDown(text::workerClosed());
    // A worker that ends within a moment is joined; one stuck in an analysis is left to finish on its own.
    if (worker && worker->wait(2000))
        delete worker.data();
}

// Returns at once when a worker is ready. Callers that arrive while one is starting share a single
// completer, so they wait for the same thread instead of spawning more.
QCoro::Task<void> MarketInsightIsolateClient::start()
{
    if (m_command && m_worker)
        co_return;
    std::shared_ptr<AsyncCompleter> completer = m_start;
    if (!completer) {
        completer = std::make_shared<AsyncCompleter>();
        m_start = completer;
        spawn(completer);
        // Not awaited: it runs beside the callers and cleans up after this attempt. It may reset
        // m_start, which is why the wait below uses the local completer.
        watchStart(completer);
    }
    co_await completer->wait();
}

void MarketInsightIsolateClient::spawn(std::shared_ptr<AsyncCompleter> completer)
{
    m_closing = false;
    m_resultPort = std::make_unique<MarketInsightReceivePort>(
        QStringLiteral("market_insight_result"), [this](const MarketInsightMessage& m) { handleMessage(m); });
    m_errorPort = std::make_unique<MarketInsightReceivePort>(
        QStringLiteral("market_insight_error"), [this](const MarketInsightMessage& m) { handleWorkerError(m); });
    m_exitPort = std::make_unique<MarketInsightReceivePort>(QStringLiteral("market_insight_exit"),
                                                            [this](const MarketInsightMessage&) { handleExit(); });
    // A new flag per worker. The previous worker may still be finishing with its own flag set to
    // true, and reusing that one would either cancel the new worker or revive the old.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    try {
        auto* thread = new WorkerThread(m_entry, MarketInsightWorkerStart{m_resultPort->sendPort(), m_cancel},
                                        m_errorPort->sendPort());
        const MarketInsightSendPort exitPort = m_exitPort->sendPort();
        // Direct, so the message is posted from the ending thread itself. The port handle is held
        // by value; if the client has closed the port by then, the send is simply dropped.
        connect(thread, &QThread::finished, thread, [exitPort] { exitPort.send(Json(nullptr)); }, Qt::DirectConnection);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        m_worker = thread;
        ++m_spawns;
        thread->start();
    } catch (const std::exception& e) {
        completer->fail(std::make_exception_ptr(MarketInsightError(QString::fromUtf8(e.what()))));
        return;
    }
    // The timer does not keep the attempt alive, and a start that is already completed or failed
    // is left as it is.
    std::weak_ptr<AsyncCompleter> weak = completer;
    m_readyTimer = Clock::singleShot(kReadyTimeoutMs, this, [weak] {
        if (auto c = weak.lock(); c && !c->isCompleted())
            c->fail(std::make_exception_ptr(MarketInsightError(text::startTimedOut())));
    });
}

QCoro::Task<void> MarketInsightIsolateClient::watchStart(std::shared_ptr<AsyncCompleter> completer)
{
    // The client can be destroyed while this coroutine is suspended, so it is checked before any
    // member is used.
    QPointer<MarketInsightIsolateClient> self = this;
    bool failed = false;
    try {
        co_await completer->wait();
    } catch (...) {
        failed = true;
    }
    if (!self || self->m_destroying)
        co_return;
    // Acts on this attempt alone. If m_start already belongs to a newer start, shutting down here
    // would kill the new worker.
    if (failed && self->m_start == completer)
        self->shutDown(text::workerClosed());
    // Clearing m_start ends the "starting" state and lets a later start() spawn again.
    if (self->m_start == completer)
        self->m_start.reset();
}

void MarketInsightIsolateClient::handleMessage(const MarketInsightMessage& message)
{
    if (!message.body.is_object())
        return;
    const JsonObject& body = message.body.get_object();
    const QString type = typeOf(message.body);
    if (type == u"ready") {
        if (message.sendPort)
            m_command = *message.sendPort;
        // A late "ready" does not complete an attempt that has already timed out.
        if (m_command && m_start && !m_start->isCompleted()) {
            m_readyTimer.cancel();
            m_start->complete();
        }
        return;
    }
    const std::int64_t id = insight_read::asInt(body.if_contains("requestId"));
    const auto it = m_pending.find(id);
    // An unknown id belongs to a request that was already failed and removed, so its reply is
    // ignored.
    if (it == m_pending.end())
        return;
    const std::shared_ptr<Pending> pending = it->second;
    // Removed before completion, so code resumed by the completer no longer finds this request
    // pending.
    m_pending.erase(it);
    if (pending->done->isCompleted())
        return;
    if (type == u"result") {
        const Json* snapshot = body.if_contains("snapshot");
        try {
            // The snapshot must be stored before complete(), since analyze() dereferences it on
            // waking. Text that cannot be parsed fails the request instead.
            pending->snapshot = MarketInsightSnapshot::fromMap(
                snapshot && snapshot->is_object() ? snapshot->get_object() : JsonObject{});
        } catch (const std::exception& e) {
            pending->done->fail(std::make_exception_ptr(MarketInsightError(QString::fromUtf8(e.what()))));
            return;
        }
        pending->done->complete();
        return;
    }
    const Json* error = body.if_contains("error");
    const QString reason = error && !error->is_null() ? insight_read::text(error) : text::analysisFailed();
    pending->done->fail(std::make_exception_ptr(MarketInsightError(reason)));
}

// Fails the start as well as all pending requests, because an uncaught error cannot be tied to one
// request id.
void MarketInsightIsolateClient::handleWorkerError(const MarketInsightMessage& message)
{
    const Json& body = message.body;
    const Json& first = body.is_array() && !body.get_array().empty() ? body.get_array().front() : body;
    failAll(text::workerError() + insight_read::text(&first));
}

void MarketInsightIsolateClient::handleExit()
{
    // With both handles cleared, isReady() turns false and the next start() spawns a replacement.
    m_command.reset();
    m_worker = nullptr;
    if (!m_closing)
        failAll(text::workerExited());
}

void MarketInsightIsolateClient::failAll(const QString& error)
{
    std::map<qint64, std::shared_ptr<Pending>> pending;
    // The map is emptied first, so a request added by code that resumes during the loop lands in
    // the fresh map and is not failed with the old ones.
    pending.swap(m_pending);
    const std::shared_ptr<AsyncCompleter> start = m_start;
    for (auto& [id, p] : pending)
        if (!p->done->isCompleted())
            p->done->fail(std::make_exception_ptr(MarketInsightError(error)));
    if (start && !start->isCompleted())
        start->fail(std::make_exception_ptr(MarketInsightError(error)));
}

// Ends the current worker without blocking. The order matters: the handles are taken and cleared,
// "stop" is sent, ports close, the flag is raised, and waiting callers are failed last, when the
// client already looks stopped to them.
void MarketInsightIsolateClient::shutDown(const QString& reason)
{
    m_closing = true;
    const std::optional<MarketInsightSendPort> command = std::move(m_command);
    // A moved-from optional still holds a value, so it has to be reset for isReady() and analyze()
    // to see no command port.
    m_command.reset();
    const QPointer<QThread> worker = m_worker;
    m_worker = nullptr;
    m_readyTimer.cancel();
    if (command)
        command->send(Json(JsonObject{{"type", "stop"}}));
    // Ports close before the worker is let go: nothing it sends later arrives.
    m_resultPort.reset();
    m_errorPort.reset();
    m_exitPort.reset();
    if (m_cancel)
        m_cancel->store(true);
    // Drops the client's share only; the worker holds its own and can go on reading the flag.
    m_cancel.reset();
    // A worker that got "stop" ends by itself once its current command is done (the cancel flag cuts an
    // analysis short); one that never became ready is told to quit.
    if (worker && !command)
        worker->quit();
    failAll(reason);
    m_start.reset();
}

// Finishes without suspending. The client stays usable: a later analyze() starts a new worker.
QCoro::Task<void> MarketInsightIsolateClient::dispose()
{
    shutDown(text::workerClosed());
    co_return;
}

// Requires m_command to be set, which analyze() checks just before.
void MarketInsightIsolateClient::send(qint64 id, const MarketInsightRequest& request)
{
    // The request's map lives in one monotonic block store, dropped at once by the worker.
    boost::json::storage_ptr sp = boost::json::make_shared_resource<boost::json::monotonic_resource>();
    JsonObject command(sp);
    command["type"] = "analyze";
    command["requestId"] = id;
    // Handing the same store to toMap() lets the finished map be moved into the command; between
    // different stores it would be copied.
    command.emplace("request", request.toMap(sp));
    m_command->send(Json(std::move(command)));
}

QCoro::Task<MarketInsightSnapshot> MarketInsightIsolateClient::analyze(MarketInsightRequest request)
{
    co_await start();
    // The worker may have gone between the start completing and this coroutine resuming.
    if (!m_command)
        throw MarketInsightError(text::workerNotReady());
    const qint64 id = m_nextRequestId++;
    auto pending = std::make_shared<Pending>();
    pending->done = std::make_shared<AsyncCompleter>();
    // Filed before sending, so the record exists whenever the reply comes in.
    m_pending[id] = pending;
    send(id, request);
    // Rethrows the MarketInsightError on failure. After this point just the local record is used,
    // as the map entry has already been removed.
    co_await pending->done->wait();
    co_return std::move(*pending->snapshot);
}

} // namespace morvi
