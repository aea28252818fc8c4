/*
 * Merges refresh demands for an account and derives the text key of a refresh task. The other
 * refresh coroutines, schedulers and guards finish at once with a neutral outcome: nothing
 * fetched, nothing skipped, or the rows passed in. The websocket variants for snapshots and
 * positions forward to the plain schedulers.
 */
#include "common/services/order_service.h"

#include "global/async_completer.h"
#include "global/fifo_limiter.h"

namespace morvi {

// Folds two demands into one that covers both. Skip flags are ANDed, so work is left out when both
// sides agree to it; permissions and extras are ORed. With skipOpenOrders true here and false in
// next, the result is false and open orders stay wanted.
AccountRefreshDemand AccountRefreshDemand::merge(const AccountRefreshDemand& next) const
{
    AccountRefreshDemand m;
    // The market comes from this side and next.isFutures is not looked at, so callers must merge
    // demands of the same market.
    m.isFutures = isFutures;
    m.skipOpenOrders = skipOpenOrders && next.skipOpenOrders;
    m.skipPositions = skipPositions && next.skipPositions;
    m.allowEmptyOpenOrders = allowEmptyOpenOrders || next.allowEmptyOpenOrders;
    m.allowEmptyPositions = allowEmptyPositions || next.allowEmptyPositions;
    m.includeHistory = includeHistory || next.includeHistory;
    m.bypassGlobalLimiter = bypassGlobalLimiter || next.bypassGlobalLimiter;
    return m;
}

QCoro::Task<void> OrderService::refreshOrdersForAccount(OrderAccount, bool, bool, OrderRefreshOptions)
{
    co_return;
}

QCoro::Task<void> OrderService::enqueueAccountRefresh(OrderAccount, AccountRefreshDemand)
{
    co_return;
}

QCoro::Task<void> OrderService::drainAccountRefreshQueue(QString)
{
    co_return;
}

bool OrderService::isRefreshAccountOperational(const OrderAccount&) const
{
    return false;
}

// Builds a key that keeps the futures and spot tasks of one account apart. An accountKey of " acc1
// " gives "acc1|F" for futures and "acc1|S" for spot.
QString OrderService::resolveRefreshTaskKey(const OrderAccount& account, bool isFutures)
{
    const QString letter = isFutures ? QStringLiteral("F") : QStringLiteral("S");
    const QString key = account.accountKey.trimmed();
    if (!key.isEmpty())
        return key + u'|' + letter;
    // Without an accountKey, platform and API key identify the account instead; the "::" between
    // them keeps the two parts distinguishable.
    return normalizePlatformKey(account.platform) + QStringLiteral("::") + account.apiKey.trimmed() + u'|' + letter;
}

QCoro::Task<void> OrderService::refreshOrdersForAccountDirect(OrderAccount, AccountRefreshDemand)
{
    co_return;
}

QCoro::Task<std::optional<OrderRows>> OrderService::safeFetchOrderList(RowFetch, QString)
{
    co_return std::nullopt;
}

// Reports failure through the failed flag, so the result differs from a successful fetch that
// found no rows.
QCoro::Task<CurrentSnapshotFetchResult> OrderService::safeFetchCurrentSnapshotList(RowFetch, QString)
{
    CurrentSnapshotFetchResult r;
    r.failed = true;
    co_return r;
}

bool OrderService::shouldSkipRecentFuturesPositionRestWrite(const QString&, bool, const QString&, const OrderRows&,
                                                            qint64) const
{
    return false;
}

OrderRows OrderService::buildDecoratedFuturesPositions(const OrderRows& fetched, const QString& accountKey,
                                                       const QString& accountLabel, const QString& platform, bool)
{
    return decorateOrders(fetched, accountKey, accountLabel, platform);
}

OrderRows OrderService::filterRecentSuppressedOpenOrdersSnapshot(const QString&, const QString&,
                                                                 const OrderRows& decorated, const OrderRowList&)
{
    return decorated;
}

bool OrderService::shouldKeepBybitSpotOpenOrdersOnTransientEmpty(const QString&, bool, const OrderRows&)
{
    return false;
}

// The account key is appended untrimmed, so callers must pass the same spelling each time to reach
// the same entry.
QString OrderService::resolveSpotOpenOrderSnapshotGuardKey(const QString& accountKey)
{
    return QStringLiteral("BYBIT::") + accountKey;
}

void OrderService::wsScheduleFuturesOpenOrdersRefresh(const QString&, bool) {}

void OrderService::wsScheduleFuturesSnapshotRefresh(const QString& accountKey, bool skipPositions)
{
    scheduleFuturesSnapshotRefresh(accountKey, skipPositions, false);
}

void OrderService::scheduleFuturesSnapshotRefresh(const QString&, bool, bool) {}

void OrderService::wsScheduleFuturesPositionFastRefresh(const QString& accountKey, bool allowEmptyPositions)
{
    scheduleFuturesPositionFastRefresh(accountKey, allowEmptyPositions);
}

void OrderService::scheduleFuturesPositionFastRefresh(const QString&, bool) {}

QCoro::Task<void> OrderService::refreshFuturesPositionsOnlyFast(OrderAccount, bool)
{
    co_return;
}

} // namespace morvi
