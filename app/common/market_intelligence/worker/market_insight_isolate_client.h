#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <QCoro/QCoroTask>

#include "common/market_intelligence/models/market_insight_input.h"
#include "common/market_intelligence/models/market_insight_result.h"
#include "common/market_intelligence/worker/market_insight_port.h"
#include "global/async_completer.h"
#include "global/clock.h"

namespace morvi {

// A failed analysis; what() is the UTF-8 text shown to the user.
class MarketInsightError : public std::runtime_error
{
public:
    explicit MarketInsightError(const QString& text)
        : std::runtime_error(text.toStdString())
    {
    }
    QString text() const { return QString::fromUtf8(what()); }
};

namespace market_insight_text {
inline QString workerError() { return QStringLiteral("市场洞察后台线程异常："); }
inline QString workerExited() { return QStringLiteral("市场洞察后台线程已意外退出"); }
inline QString workerClosed() { return QStringLiteral("市场洞察后台线程已关闭"); }
inline QString workerNotReady() { return QStringLiteral("市场洞察后台线程尚未就绪"); }
inline QString analysisFailed() { return QStringLiteral("市场洞察分析失败"); }
inline QString startTimedOut() { return QStringLiteral("市场洞察后台线程启动超时"); }
} // namespace market_insight_text

// What the worker gets at its start: the client's result port and the flag that cancels the analysis running.
struct MarketInsightWorkerStart
{
    MarketInsightSendPort resultPort;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// The worker's entry, run in its own thread: opens the command port, sends "ready" and serves the commands
// one at a time in arrival order. Returns what must live as long as the worker.
std::unique_ptr<QObject> marketInsightIsolateEntry(MarketInsightWorkerStart start);

// Owns the analysis worker: starts it on first use (ready within 5 s or failed), numbers the requests and
// matches the replies. A worker that fails or exits is replaced by the next analysis. An analysis has no
// time limit: it ends with a reply, a worker error, a worker exit or dispose.
class MarketInsightIsolateClient final : public QObject
{
    Q_OBJECT
public:
    using Entry = std::function<std::unique_ptr<QObject>(MarketInsightWorkerStart)>;
    static constexpr qint64 kReadyTimeoutMs = 5000;

    explicit MarketInsightIsolateClient(Entry entry = marketInsightIsolateEntry);
    ~MarketInsightIsolateClient() override;

    QCoro::Task<void> start();
    QCoro::Task<MarketInsightSnapshot> analyze(MarketInsightRequest request);
    QCoro::Task<void> dispose();

    bool isReady() const { return m_command.has_value() && m_worker; }
    bool isStarting() const { return m_start != nullptr; }
    qint64 nextRequestId() const { return m_nextRequestId; }
    int pendingCount() const { return int(m_pending.size()); }
    int spawnCount() const { return m_spawns; }

private:
    struct Pending
    {
        std::shared_ptr<AsyncCompleter> done;
        std::optional<MarketInsightSnapshot> snapshot;
    };

    void spawn(std::shared_ptr<AsyncCompleter> completer);
    QCoro::Task<void> watchStart(std::shared_ptr<AsyncCompleter> completer);
    void handleMessage(const MarketInsightMessage& message);
    void handleWorkerError(const MarketInsightMessage& message);
    void handleExit();
    void failAll(const QString& error);
    void shutDown(const QString& reason);
    void send(qint64 id, const MarketInsightRequest& request);

    Entry m_entry;
    QPointer<QThread> m_worker;
    std::optional<MarketInsightSendPort> m_command;
    std::unique_ptr<MarketInsightReceivePort> m_resultPort;
    std::unique_ptr<MarketInsightReceivePort> m_errorPort;
    std::unique_ptr<MarketInsightReceivePort> m_exitPort;
    std::shared_ptr<AsyncCompleter> m_start;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    ScopedTimer m_readyTimer;
    std::map<qint64, std::shared_ptr<Pending>> m_pending;
    qint64 m_nextRequestId = 1;
    bool m_closing = false;
    bool m_destroying = false;
    int m_spawns = 0;
};

} // namespace morvi
