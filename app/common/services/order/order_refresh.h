#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class OrderService;
class FifoLimiter;
class AsyncCompleter;

// Options of refreshOrdersForAccount besides its two positional flags.
struct OrderRefreshOptions
{
    bool skipOpenOrders = false;
    bool skipPositions = false;
    bool allowEmptyOpenOrders = false;
    bool allowEmptyPositions = false;
    bool bypassGlobalLimiter = false;
};

// One merged refresh request of one task key (account and market).
struct AccountRefreshDemand
{
    bool isFutures = false;
    bool skipOpenOrders = false;
    bool skipPositions = false;
    bool allowEmptyOpenOrders = false;
    bool allowEmptyPositions = false;
    bool includeHistory = false;
    bool bypassGlobalLimiter = false;

    // Skips only what both skip; allows what either allows.
    AccountRefreshDemand merge(const AccountRefreshDemand& next) const;
    bool operator==(const AccountRefreshDemand&) const = default;
};

// Outcome of one guarded fetch of a current list. A failed fetch never stands for an empty account.
struct CurrentSnapshotFetchResult
{
    OrderRows rows;
    bool hadHttpStatusError = false;
    // The fetch threw, timed out or the transport failed: the held rows stay.
    bool failed = false;
    // "refresh-timeout" (no answer by the deadline) or "refresh-failed"; empty on success.
    QString reason;
    QString error;
};

// The refresh queue of the order lists: one merged request per account and market, at most a few
// at once, each a guarded REST snapshot (a failed fetch keeps the rows it would have replaced), and
// the scheduled and fast refreshes the sockets ask for.
class OrderRefresh final
{
public:
    using RowFetch = std::function<QCoro::Task<QList<Json>>()>;

    explicit OrderRefresh(OrderService& service);
    ~OrderRefresh();

    Rx<QHash<QString, QString>>& refreshFailures() { return m_refreshFailures; }
    bool isFuturesOpenOrdersRefreshRunning(const QString& accountKey) const
    {
        return m_scheduledFuturesSnapshotRefreshKeys.contains(QStringLiteral("open:") + accountKey);
    }

    OrderRows buildDecoratedFuturesPositions(const OrderRows& fetched, const QString& accountKey,
                                             const QString& accountLabel, const QString& platform,
                                             bool applyLivePrices);
    QCoro::Task<void> enqueueAccountRefresh(OrderAccount account, AccountRefreshDemand demand);
    // The rows of a list read without those still suppressed after a recent removal or cancel.
    OrderRows filterRecentSuppressedOpenOrdersSnapshot(const QString& accountKey, const QString& scope,
                                                       const OrderRows& decorated, const OrderRowList& current);
    // Orders of a list read that the account holds open after a final socket event ended them: the
    // event guard judges their later events against the read.
    void noteRestoredOpenOrders(const QString& accountKey, const QString& platform, const OrderRows& snapshot,
                                const OrderRowList& current);
    bool isRefreshAccountOperational(const OrderAccount& account) const;
    QCoro::Task<void> refreshFuturesPositionsOnlyFast(OrderAccount account, bool allowEmptyPositions);
    // Completes after this request and every request merged with it have run; never fails.
    QCoro::Task<void> refreshOrdersForAccount(OrderAccount account, bool includeHistory, bool isFutures,
                                              OrderRefreshOptions options = OrderRefreshOptions());
    QCoro::Task<void> refreshOrdersForAccountDirect(OrderAccount account, AccountRefreshDemand demand);
    // The refresh after a write of the account (past the global limiter), not awaited.
    void refreshAfterOrderAction(const OrderAccount& account, bool isFutures, bool allowEmptyPositions);
    static QString resolveRefreshTaskKey(const OrderAccount& account, bool isFutures);
    static QString resolveSpotOpenOrderSnapshotGuardKey(const QString& accountKey);
    // Refreshes holding a slot of the global limiter now.
    int runningRefreshes() const;
    QCoro::Task<CurrentSnapshotFetchResult> safeFetchCurrentSnapshotList(RowFetch fetch, QString guardKey);
    // None when the fetch failed (threw or hit an HTTP error): a failure is never an empty list.
    QCoro::Task<std::optional<OrderRows>> safeFetchOrderList(RowFetch fetch, QString guardKey);
    void scheduleFuturesPositionFastRefresh(const QString& accountKey, bool allowEmptyPositions);
    void scheduleFuturesSnapshotRefresh(const QString& accountKey, bool skipPositions = false,
                                        bool allowEmptyPositions = false);
    bool shouldKeepBybitSpotOpenOrdersOnTransientEmpty(const QString& accountKey, bool allowEmptyOpenOrders,
                                                       const OrderRows& snapshot);
    bool shouldSkipRecentFuturesPositionRestWrite(const QString& accountKey, bool allowEmptyPositions,
                                                  const QString& source, const OrderRows& decorated,
                                                  qint64 startedAtMs) const;
    void wsScheduleFuturesOpenOrdersRefresh(const QString& accountKey, bool allowEmptyOpenOrders = false);
    void wsScheduleFuturesPositionFastRefresh(const QString& accountKey, bool allowEmptyPositions = false);
    void wsScheduleFuturesSnapshotRefresh(const QString& accountKey, bool skipPositions = false);

private:
    void clearRefreshFailure(const QString& taskKey);
    QCoro::Task<void> drainAccountRefreshQueue(QString taskKey);
    QCoro::Task<QList<Json>> fetchBeforeDeadline(RowFetch fetch);
    // Refresh steps.
    void recordRefreshFailure(const QString& taskKey, const QString& guardKey, const QString& error);

    OrderService& svc;
    // False once this part is destroyed; read by the drains still waiting on the limiter.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Rx<QHash<QString, QString>> m_refreshFailures;
    qint64 m_refreshFetchDeadlineMs = 0;
    // Scheduled refreshes asked for while one of the same kind ran: owed one follow-up.
    QSet<QString> m_scheduledFollowUpKeys;
    QSet<QString> m_fastPositionRefreshOwed;
    QSet<QString> m_fastPositionRefreshOwedAllowEmpty;
    QSet<QString> m_scheduledFuturesSnapshotRefreshKeys;
    QSet<QString> m_scheduledAllowEmptyOpenOrdersKeys;
    QSet<QString> m_scheduledPositionRefreshKeys;
    QSet<QString> m_scheduledAllowEmptyPositionsKeys;
    QSet<QString> m_fastPositionRefreshInFlight;
    std::unique_ptr<FifoLimiter> m_refreshLimiter;
    QSet<QString> m_refreshTasksInFlight;
    QHash<QString, AccountRefreshDemand> m_pendingRefreshDemands;
    QHash<QString, std::vector<std::shared_ptr<AsyncCompleter>>> m_refreshWaiters;
    QHash<QString, OrderAccount> m_pendingRefreshAccounts;
    QHash<QString, int> m_bybitSpotOpenOrderEmptySnapshotStreak;
};

} // namespace morvi
