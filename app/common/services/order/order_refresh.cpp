/*
 * Refreshes an account's order and position lists from its exchange's queries and writes the
 * answers into the lists of OrderService, unless the rows held there are newer. A request goes
 * through refreshOrdersForAccount into a queue with one entry per account and market, where
 * demands that arrive during a run are merged for the next pass. The drain then runs
 * refreshOrdersForAccountDirect, through the limiter or past it, and wakes the waiters at the end.
 * The scheduled variants hold one run per key and owe at most one follow-up, while the fast
 * positions refresh goes round the queue. Start times taken before the fetches decide whether an
 * answer may still replace rows.
 */
#include "common/services/order/order_refresh.h"

#include "common/services/order_service.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/http_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/fifo_limiter.h"

namespace morvi {

namespace {

// A missing key and a JSON null both give an empty string, so callers need one isEmpty() test for
// either case.
QString rowText(const OrderRow& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v && !v->is_null() ? JsonRead::asStr(*v) : QString();
}

// Entries that are not objects are dropped without a word, so the result can be shorter than the
// exchange's list; the order of the others is kept.
OrderRows toRows(const QList<Json>& list)
{
    OrderRows rows;
    rows.reserve(std::size_t(list.size()));
    for (const Json& v : list)
        if (v.is_object())
            rows.push_back(v.get_object());
    return rows;
}

qint64 nowMs()
{
    return Clock::instance().epochMs();
}

} // namespace

// The merged demand covers both requests: a list is skipped when both skip it, while the allow,
// history and bypass flags hold when either sets them. A positions-only demand (skipOpenOrders)
// merged with an orders-only one (skipPositions) therefore fetches both lists. isFutures is taken
// from this side, as both demands come from the same task key and that key already fixes the
// market.
AccountRefreshDemand AccountRefreshDemand::merge(const AccountRefreshDemand& next) const
{
    AccountRefreshDemand m;
    m.isFutures = isFutures;
    m.skipOpenOrders = skipOpenOrders && next.skipOpenOrders;
    m.skipPositions = skipPositions && next.skipPositions;
    m.allowEmptyOpenOrders = allowEmptyOpenOrders || next.allowEmptyOpenOrders;
    m.allowEmptyPositions = allowEmptyPositions || next.allowEmptyPositions;
    m.includeHistory = includeHistory || next.includeHistory;
    m.bypassGlobalLimiter = bypassGlobalLimiter || next.bypassGlobalLimiter;
    return m;
}

OrderRefresh::OrderRefresh(OrderService& service)
    : svc(service)
    , m_refreshFetchDeadlineMs(OrderService::kRefreshFetchDeadlineMs)
    , m_refreshLimiter(std::make_unique<FifoLimiter>(OrderService::kRefreshConcurrency))
{
}

// The body runs before the members are destroyed, so the flag is already false when the limiter
// goes and resumes work that was still queued in it.
OrderRefresh::~OrderRefresh()
{
    *m_alive = false;
}

// --- Refresh queue ---

void OrderRefresh::refreshAfterOrderAction(const OrderAccount& account, bool isFutures, bool allowEmptyPositions)
{
    OrderRefreshOptions options;
    options.allowEmptyPositions = allowEmptyPositions;
    // One request with this flag takes the whole merged run past the limiter, so the user's own
    // order does not wait behind background refreshes of other accounts.
    options.bypassGlobalLimiter = true;
    // Not awaited: the caller has its result before the lists are refreshed.
    [](OrderRefresh* self, OrderAccount account, bool isFutures, OrderRefreshOptions options) -> QCoro::Task<void> {
        // The task is dropped, so an exception has to end here in the log. The values come in as
        // coroutine parameters, since captures would die with the lambda object while the
        // coroutine is still suspended.
        try {
            // isFutures is passed twice: the first one stands for includeHistory, so a futures
            // action reloads the history as well and a spot action does not.
            co_await self->refreshOrdersForAccount(std::move(account), isFutures, isFutures, options);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[OrderService] 操作后立即刷新记录失败: " + redactUrlQueries(QString::fromUtf8(e.what()))
                                      + u'\n';
        }
    }(this, account, isFutures, options);
}

// Turns the options into a demand and queues it. The task finishes when the queue of this account
// and market has drained, which can take in demands of other callers, and it finishes normally
// even when the exchange did not answer; the failure is then found in m_refreshFailures.
QCoro::Task<void> OrderRefresh::refreshOrdersForAccount(OrderAccount account, bool includeHistory, bool isFutures,
                                                        OrderRefreshOptions options)
{
    // Refuses early, before anything is queued. The drain asks again before each run, because the
    // account's status can change while the demand waits.
    if (!isRefreshAccountOperational(account))
        co_return;
    AccountRefreshDemand demand;
    demand.isFutures = isFutures;
    demand.includeHistory = includeHistory;
    demand.skipOpenOrders = options.skipOpenOrders;
    demand.skipPositions = options.skipPositions;
    demand.allowEmptyOpenOrders = options.allowEmptyOpenOrders;
    demand.allowEmptyPositions = options.allowEmptyPositions;
    demand.bypassGlobalLimiter = options.bypassGlobalLimiter;
    co_await enqueueAccountRefresh(std::move(account), demand);
}

// Files the demand and starts a drain if none runs for this key. With one running, three further
// calls end up as a single merged demand and cost one more pass, not three.
QCoro::Task<void> OrderRefresh::enqueueAccountRefresh(OrderAccount account, AccountRefreshDemand demand)
{
    const QString key = resolveRefreshTaskKey(account, demand.isFutures);
    // The newest account data replaces what was stored, so a pass that starts later uses the
    // latest credentials handed in.
    m_pendingRefreshAccounts.insert(key, std::move(account));
    const auto pending = m_pendingRefreshDemands.constFind(key);
    m_pendingRefreshDemands.insert(key, pending == m_pendingRefreshDemands.constEnd() ? demand : pending->merge(demand));
    // The waiter has to be registered before the drain starts. The drain runs at once up to its
    // first suspension, and when it has nothing to fetch it takes the waiter list and finishes
    // before this call returns.
    auto waiter = std::make_shared<AsyncCompleter>();
    m_refreshWaiters[key].push_back(waiter);
    // The mark is set before the call, so at most one drain works on a key and two runs for the
    // same account and market do not overlap within the queue.
    if (!m_refreshTasksInFlight.contains(key)) {
        m_refreshTasksInFlight.insert(key);
        drainAccountRefreshQueue(key);
    }
    co_await waiter->wait();
}

// Works off one key until no demand is left, then releases the callers. Each pass takes the demand
// out of the map first, so a request arriving during the fetch creates a new entry and gets a pass
// of its own with data fetched after it was made.
QCoro::Task<void> OrderRefresh::drainAccountRefreshQueue(QString taskKey)
{
    // The limiter answers queued work once it is torn down: this queue is gone then, and is not touched.
    const std::shared_ptr<bool> alive = m_alive;
    std::exception_ptr error;
    try {
        for (;;) {
            const auto it = m_pendingRefreshDemands.find(taskKey);
            if (it == m_pendingRefreshDemands.end())
                break;
            // Copied before the erase, which would leave a reference into the hash dangling.
            const AccountRefreshDemand demand = it.value();
            m_pendingRefreshDemands.erase(it);
            const auto accountIt = m_pendingRefreshAccounts.constFind(taskKey);
            if (accountIt == m_pendingRefreshAccounts.constEnd())
                continue;
            const OrderAccount account = accountIt.value();
            // The demand is already out of the map, so continue drops it; the loop then ends
            // unless another request came in.
            if (!isRefreshAccountOperational(account))
                continue;
            if (demand.bypassGlobalLimiter) {
                co_await refreshOrdersForAccountDirect(account, demand);
            } else {
                // The action holds copies of the account and the demand, as the limiter may start
                // it much later than it is handed over.
                FifoLimiter::Action action = [this, account, demand]() {
                    return refreshOrdersForAccountDirect(account, demand);
                };
                co_await m_refreshLimiter->run(std::move(action));
                if (!*alive)
                    co_return;
            }
        }
    } catch (...) {
        // The exception is held back so that the marks are cleared and the waiters completed
        // first; otherwise callers would wait for good and the key would stay blocked.
        error = std::current_exception();
    }
    // The mark, the waiter list and the account are all removed before a waiter is completed. A
    // resumed caller may enqueue again straight away: it then starts its own drain with a new list
    // and account entry, and the check after the loop sees its mark and does not start a second
    // one.
    m_refreshTasksInFlight.remove(taskKey);
    const std::vector<std::shared_ptr<AsyncCompleter>> waiters = m_refreshWaiters.take(taskKey);
    m_pendingRefreshAccounts.remove(taskKey);
    for (const auto& w : waiters)
        if (!w->isCompleted())
            w->complete();
    if (m_pendingRefreshDemands.contains(taskKey) && !m_refreshTasksInFlight.contains(taskKey)) {
        m_refreshTasksInFlight.insert(taskKey);
        drainAccountRefreshQueue(taskKey);
    }
    if (error)
        std::rethrow_exception(error);
}

int OrderRefresh::runningRefreshes() const
{
    return m_refreshLimiter->running();
}

// Finds the account's record and accepts it only with status 1 and a blank message. With an
// account key the key alone decides; without one, the first record with the same normalised
// platform and API key is taken. No record means no refresh.
bool OrderRefresh::isRefreshAccountOperational(const OrderAccount& account) const
{
    std::optional<Json> record;
    const QString key = account.accountKey.trimmed();
    if (!key.isEmpty()) {
        record = svc.findAccount(key);
    } else if (svc.accountSource().records) {
        const QString platform = svc.normalizePlatformKey(account.platform);
        const QString apiKey = account.apiKey.trimmed();
        for (const Json& r : svc.accountSource().records()) {
            if (svc.normalizePlatformKey(JsonRead::str(r, "platform")) == platform
                && JsonRead::str(r, "apiKey").trimmed() == apiKey) {
                record = r;
                break;
            }
        }
    }
    if (!record)
        return false;
    bool ok = false;
    // The status is parsed from text, so a missing or non-numeric value leaves ok false and counts
    // as not operational. A record with status "1" and the message "expired" is refused too.
    const int status = JsonRead::str(*record, "status").trimmed().toInt(&ok);
    return ok && status == 1 && JsonRead::str(*record, "message").trimmed().isEmpty();
}

// Identifies the queue entry, the waiters and the failure text of one account and market. Account
// key "abc" gives "abc|F" for futures and "abc|S" for spot, so the two markets refresh
// independently. Without an account key, the platform and the API key take its place.
QString OrderRefresh::resolveRefreshTaskKey(const OrderAccount& account, bool isFutures)
{
    const QString letter = isFutures ? QStringLiteral("F") : QStringLiteral("S");
    const QString key = account.accountKey.trimmed();
    if (!key.isEmpty())
        return key + u'|' + letter;
    return OrderService::normalizePlatformKey(account.platform) + QStringLiteral("::") + account.apiKey.trimmed() + u'|' + letter;
}

// --- Fetches ---

namespace {

// A fetch still unanswered at its deadline.
class RefreshDeadlineError final : public std::runtime_error
{
public:
    // A type of its own lets safeFetchCurrentSnapshotList tell a timeout from a failed query. With
    // 5000 the text reads "no answer within 5000 ms"; it goes to the log, while the user gets the
    // translated message.
    explicit RefreshDeadlineError(qint64 ms)
        : std::runtime_error("no answer within " + std::to_string(ms) + " ms")
    {
    }
};

} // namespace

// Lets the fetch and a timer race for one completer, and the first to complete it decides the
// result. Returns the rows, or throws either the fetch's own exception or RefreshDeadlineError.
QCoro::Task<QList<Json>> OrderRefresh::fetchBeforeDeadline(RowFetch fetch)
{
    // The fetch runs on; an answer after the deadline is dropped, so the refresh (and the limiter
    // slot it holds) ends at the deadline.
    struct Race
    {
        // Whoever finds done not yet completed stores rows or error first and completes it
        // afterwards, because the waiting coroutine may read them as soon as it is resumed.
        std::shared_ptr<AsyncCompleter> done = std::make_shared<AsyncCompleter>();
        std::optional<QList<Json>> rows;
        std::exception_ptr error;
    };
    // Shared ownership is needed because the fetch may answer after this coroutine has ended; it
    // must still find a live completer to see that it lost.
    auto race = std::make_shared<Race>();
    // Both arguments are parameters, so they live in the coroutine's frame: f, with the
    // credentials it captured, stays alive for as long as its query runs.
    auto run = [](RowFetch f, std::shared_ptr<Race> r) -> QCoro::Task<void> {
        try {
            QList<Json> rows = co_await f();
            if (!r->done->isCompleted()) {
                r->rows = std::move(rows);
                r->done->complete();
            }
        } catch (...) {
            // A late exception is dropped like a late answer, as the caller has already been told
            // about the timeout.
            if (!r->done->isCompleted()) {
                r->error = std::current_exception();
                r->done->complete();
            }
        }
    };
    // The query starts here, before the timer is set. If it answers without suspending, the wait
    // below finds the completer done and the timer changes nothing.
    run(std::move(fetch), race);
    const qint64 deadlineMs = m_refreshFetchDeadlineMs;
    ScopedTimer deadline = Clock::singleShot(deadlineMs, nullptr, [race, deadlineMs] {
        if (!race->done->isCompleted()) {
            race->error = std::make_exception_ptr(RefreshDeadlineError(deadlineMs));
            race->done->complete();
        }
    });
    co_await race->done->wait();
    // Once done is completed, exactly one of error and rows is set, so the dereference below is
    // valid whenever no error was thrown.
    if (race->error)
        std::rethrow_exception(race->error);
    co_return std::move(*race->rows);
}

// An empty optional means the query failed, an empty list means it answered with no rows. The
// history code depends on this: the first keeps the rows shown, the second clears them. A timeout
// lands in the same handler, as its type derives from std::exception.
QCoro::Task<std::optional<OrderRows>> OrderRefresh::safeFetchOrderList(RowFetch fetch, QString guardKey)
{
    try {
        const QList<Json> list = co_await fetchBeforeDeadline(std::move(fetch));
        co_return toRows(list);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[OrderService][" + guardKey + "] 拉取异常: " + redactUrlQueries(QString::fromUtf8(e.what()))
                                  + u'\n';
        co_return std::nullopt;
    }
}

// Like safeFetchOrderList, but the failure comes back with a reason and a text, which
// refreshOrdersForAccountDirect collects for display. Rows stay empty on failure, so callers must
// test failed before they write them.
QCoro::Task<CurrentSnapshotFetchResult> OrderRefresh::safeFetchCurrentSnapshotList(RowFetch fetch, QString guardKey)
{
    CurrentSnapshotFetchResult result;
    try {
        const QList<Json> list = co_await fetchBeforeDeadline(std::move(fetch));
        result.rows = toRows(list);
    } catch (const RefreshDeadlineError& e) {
        // This handler has to come before the one for std::exception, which would otherwise catch
        // the timeout as well and show its raw text.
        qDebug().noquote() << "[OrderService][" + guardKey + "] 拉取异常: reason=refresh-timeout " + QString::fromUtf8(e.what())
                                  + u'\n';
        result.failed = true;
        result.reason = QStringLiteral("refresh-timeout");
        result.error = lookUpText(QStringLiteral("order_refresh_timed_out"));
    } catch (const std::exception& e) {
        // A failed query is not an empty account: the held rows stay.
        qDebug().noquote() << "[OrderService][" + guardKey + "] 拉取异常: " + redactUrlQueries(QString::fromUtf8(e.what()))
                                  + u'\n';
        result.failed = true;
        result.reason = QStringLiteral("refresh-failed");
        // The exchange's text is stored as it came; refreshOrdersForAccountDirect passes it
        // through redactOrderSecrets before it is recorded.
        result.error = QString::fromUtf8(e.what());
    }
    co_return result;
}

// Keeps one text per task key, the newest replacing the one before. A blank error is allowed and
// becomes the generic message; failed history queries count on that, as they report no text.
void OrderRefresh::recordRefreshFailure(const QString& taskKey, const QString& guardKey, const QString& error)
{
    Q_UNUSED(guardKey);
    // The hash is changed as a copy and put back with set(), so the change goes through the holder
    // in one step.
    QHash<QString, QString> failures = m_refreshFailures.value();
    QString text = error.trimmed();
    if (text.isEmpty())
        text = lookUpText(QStringLiteral("order_refresh_failed_rows_kept"));
    failures.insert(taskKey, text);
    m_refreshFailures.set(std::move(failures));
}

void OrderRefresh::clearRefreshFailure(const QString& taskKey)
{
    // Most runs have nothing to clear, and leaving here avoids a set() that would change nothing.
    if (!m_refreshFailures.value().contains(taskKey))
        return;
    QHash<QString, QString> failures = m_refreshFailures.value();
    failures.remove(taskKey);
    m_refreshFailures.set(std::move(failures));
}

// --- Snapshot refresh of one account ---

bool OrderRefresh::shouldSkipRecentFuturesPositionRestWrite(const QString& accountKey, bool allowEmptyPositions,
                                                            const QString& source, const OrderRows& next,
                                                            qint64 startedAtMs) const
{
    // Decides whether an answer contradicts positions that were written shortly before the refresh
    // began; true means the held rows stay. It can be wrong only for a short time, because past
    // the window the exchange's list is accepted again.
    const QString key = accountKey.trimmed();
    if (key.isEmpty())
        return false;
    // A write made after the refresh started is not judged here and gives false; the callers
    // compare those two times themselves.
    const qint64 latest = svc.lists().lastPositionWriteAtMs(key);
    if (latest <= 0 || latest > startedAtMs)
        return false;
    const qint64 now = nowMs();
    if (now - latest > svc.kRestAfterSocketWindowMs)
        return false;
    const QString head = "[OrderService][positions-skip-recent-rest] accountKey=" + key + " source=" + source
        + " reason=";
    const OrderRows current = svc.lists().currentAccountOrders(svc.futuresPositions(), key);
    // With no rows on either side nothing can be lost or brought back, so the write may go ahead.
    if (current.empty() && next.empty())
        return false;
    if (current.empty()) {
        // The account was emptied a moment ago and the answer still lists a position: it was
        // probably read before the close, and writing it would bring the closed position back.
        qDebug().noquote() << head + "reappear-after-clear latestPositionUpdateAt=" + QString::number(latest)
                                  + " next=" + QString::number(next.size());
        return true;
    }
    if (!next.empty()) {
        // Gives the keys in row order together with the size per key. If a key occurs twice, it is
        // listed once and the later row's size counts: sizes 1 and then 3 are compared as 3. Sizes
        // are absolute, so the sign of a short does not matter, and a missing qty counts as 0.
        auto qtyMap = [](const OrderRows& rows) {
            std::vector<std::pair<QString, double>> out;
            QHash<QString, double> index;
            for (const OrderRow& r : rows) {
                const QString k = OrderRowRules::resolvePositionAudioKey(r);
                // A local estimate after a submit never holds back the exchange's own figures.
                if (k.isEmpty() || OrderRowRules::isTrue(r, "__optimisticPosition"))
                    continue;
                const Json* q = r.if_contains("qty");
                const double qty = std::abs(q ? OrderRowRules::toDouble(*q) : 0);
                if (!index.contains(k))
                    out.emplace_back(k, qty);
                index[k] = qty;
            }
            return std::make_pair(out, index);
        };
        const auto [currentOrder, currentIndex] = qtyMap(current);
        const auto [nextOrder, nextIndex] = qtyMap(next);
        Q_UNUSED(nextOrder);
        // Only estimates, or rows without a key, are held, and there is no figure worth defending
        // against the exchange's.
        if (currentIndex.isEmpty())
            return false;
        // Walks the held keys only. A position that appears solely in the answer is no reason to
        // hold it back, while a held one that is missing or has another size is.
        for (const auto& [k, q] : currentOrder) {
            const double currentQty = currentIndex.value(k, q);
            if (!nextIndex.contains(k)) {
                qDebug().noquote() << head + "missing-current-key key=" + k
                                          + " latestPositionUpdateAt=" + QString::number(latest);
                return true;
            }
            const double nextQty = nextIndex.value(k);
            // The difference counts in both directions, although the log calls it a regression:
            // held 2 against 1.5 or 2.5 keeps the held rows. The tolerance only absorbs rounding,
            // so 2 and 2.00000000001 are equal.
            if (std::abs(nextQty - currentQty) > 1e-8) {
                qDebug().noquote() << head + "qty-regression key=" + k + " currentQty=" + QString::number(currentQty)
                                          + " nextQty=" + QString::number(nextQty)
                                          + " latestPositionUpdateAt=" + QString::number(latest);
                return true;
            }
        }
        return false;
    }
    OrderService* self = &svc;
    // From here on the answer is empty and rows are held. If each held row belongs to a position
    // closed moments ago, an empty list is what one would expect.
    const bool allClosed = std::all_of(current.begin(), current.end(), [self, &key](const OrderRow& r) {
        return self->lists().shouldSuppressRecentClosedFuturesPosition(key, r);
    });
    const qint64 lastNonEmpty = svc.lists().lastNonEmptyPositionsAtMs(key);
    // This test comes before allowEmptyPositions on purpose of order: with a row that was not just
    // closed and a recent non-empty write, even a caller that allows an empty list does not clear
    // the rows yet.
    if (!allClosed && lastNonEmpty > 0 && now - lastNonEmpty <= svc.kRestAfterSocketWindowMs) {
        qDebug().noquote() << head + "transient-empty-after-open latestPositionUpdateAt=" + QString::number(latest)
                                  + " lastNonEmptyWsAt=" + QString::number(lastNonEmpty)
                                  + " current=" + QString::number(current.size());
        return true;
    }
    // What is left is an empty answer inside the window. A caller that expects it, such as the
    // refresh after an order, gets it written; for others the held rows stay.
    if (allowEmptyPositions)
        return false;
    qDebug().noquote() << head + "transient-empty latestPositionUpdateAt=" + QString::number(latest)
                              + " current=" + QString::number(current.size());
    return true;
}

OrderRows OrderRefresh::buildDecoratedFuturesPositions(const OrderRows& fetched, const QString& accountKey,
                                                       const QString& accountLabel, const QString& platform,
                                                       bool applyLivePrices)
{
    // A platform with its own row rules keeps the TP/SL shown until its lists carry them.
    CapturedPositionTpSl captured;
    // Read from the rows held now, so this has to run before the caller replaces them. On other
    // platforms nothing is captured and the fetched rows stand as they are.
    const bool capture = orderRowExchange(svc.normalizePlatformKey(platform)) != nullptr;
    if (capture)
        captured = svc.lists().captureExistingPositionTpSlByKey(svc.lists().currentAccountOrders(svc.futuresPositions(), accountKey));
    OrderRows rows = svc.lists().decorateOrders(fetched, accountKey, accountLabel, platform);
    for (OrderRow& row : rows) {
        const QString symbol = rowText(row, "symbol");
        // The subscription is requested before the price is read, so on the first pass there may
        // be no price yet; the row then keeps the exchange's own figures, as it does for a price
        // of 0 or below.
        if (!symbol.isEmpty() && applyLivePrices) {
            svc.ensurePositionKlineSubscribed(platform, symbol);
            const std::optional<double> price = svc.lastKlineClose(symbol);
            if (price && *price > 0)
                svc.applyPriceToPosition(row, *price);
        }
        svc.applyEquityMarginRatio(row, accountKey);
    }
    if (capture && !captured.isEmpty())
        svc.lists().restoreExistingPositionTpSlIfMissing(rows, accountKey, captured);
    // The result is returned and not written, which lets the callers still compare it with the
    // held rows and discard it.
    return rows;
}

// Removes rows that the lists currently suppress, so that an answer read too early does not show
// an ended order again. Without an account key nothing can be matched and the rows pass unchanged.
OrderRows OrderRefresh::filterRecentSuppressedOpenOrdersSnapshot(const QString& accountKey, const QString& scope,
                                                                 const OrderRows& rows, const OrderRowList& current)
{
    if (rows.empty() || accountKey.trimmed().isEmpty())
        return rows;
    OrderRows kept;
    kept.reserve(rows.size());
    for (const OrderRow& row : rows)
        if (!svc.lists().shouldSuppressRecentOpenOrder(accountKey, row, current))
            kept.push_back(row);
    if (kept.size() != rows.size()) {
        qDebug().noquote() << "[OrderService][refresh][drop-suppressed-open-orders] scope=" + scope + " accountKey="
                                  + accountKey + " dropped=" + QString::number(rows.size() - kept.size())
                                  + " raw=" + QString::number(rows.size()) + " kept=" + QString::number(kept.size());
    }
    return kept;
}

// Tells the socket guard about orders it holds as ended but which the refresh has put back as
// open, together with their filled amount and update time. It must run after the list is written,
// since a row counts only if current contains it; one that was filtered out changes nothing.
void OrderRefresh::noteRestoredOpenOrders(const QString& accountKey, const QString& platform, const OrderRows& snapshot,
                                          const OrderRowList& current)
{
    WsOrderEventGuard& guard = svc.wsOrderEvents();
    for (const OrderRow& row : snapshot) {
        // A row may carry either id or both, and the guard is asked for each of them separately.
        for (std::string_view idField : {std::string_view("orderId"), std::string_view("algoId")}) {
            const QString id = rowText(row, idField).trimmed();
            if (id.isEmpty() || !guard.heldEnded(accountKey, id) || !current.findSameOrder(accountKey, row))
                continue;
            const double executed = OrderRowRules::firstPresentNum(row, {"executedQty", "filledQty"});
            const qint64 updated = qint64(OrderRowRules::firstPresentNum(row, {"updateTime", "updatedTime", "time"}));
            guard.restored(accountKey, id, executed, updated, platform);
        }
    }
}

// Holds back the first empty spot list and accepts the second in a row. With rows held, the streak
// goes from 0 to 1 and the rows stay; the next empty answer makes it 2, the counter is removed and
// the caller may clear the rows.
bool OrderRefresh::shouldKeepBybitSpotOpenOrdersOnTransientEmpty(const QString& accountKey, bool allowEmpty,
                                                                 const OrderRows& snapshot)
{
    if (accountKey.trimmed().isEmpty())
        return false;
    const QString guard = resolveSpotOpenOrderSnapshotGuardKey(accountKey);
    // Rows in the answer, a caller that allows empty, or nothing held all end the streak. A failed
    // query does not come here, so it neither counts nor resets.
    if (allowEmpty || !snapshot.empty() || !svc.lists().hasAccountItems(svc.spotOpenOrders(), accountKey)) {
        m_bybitSpotOpenOrderEmptySnapshotStreak.remove(guard);
        return false;
    }
    const int streak = m_bybitSpotOpenOrderEmptySnapshotStreak.value(guard, 0) + 1;
    if (streak < 2) {
        m_bybitSpotOpenOrderEmptySnapshotStreak[guard] = streak;
        qDebug().noquote() << "[OrderService][spot][bybit-empty-snapshot-guard] accountKey=" + accountKey
                                  + " streak=" + QString::number(streak) + " action=keep-current";
        return true;
    }
    m_bybitSpotOpenOrderEmptySnapshotStreak.remove(guard);
    return false;
}

QString OrderRefresh::resolveSpotOpenOrderSnapshotGuardKey(const QString& accountKey)
{
    return QStringLiteral("BYBIT::") + accountKey;
}

// Does one run for one account and market: fetches the lists asked for, writes each one that may
// be written, then records or clears the failure text. Exceptions derived from std::exception end
// here as a recorded failure, so the drain carries on with its next demand.
QCoro::Task<void> OrderRefresh::refreshOrdersForAccountDirect(OrderAccount account, AccountRefreshDemand demand)
{
    const QString accountKey = account.accountKey;
    const QString taskKey = resolveRefreshTaskKey(account, demand.isFutures);
    try {
        // Taken before any query starts. A list write with a later time may hold changes the
        // answers do not contain, and the checks below rest on that comparison.
        const qint64 startedAtMs = nowMs();
        const QString platform = account.platform;
        const QString platformKey = svc.normalizePlatformKey(platform);
        if (!TradePlatformRouter::isServiceAvailable(platform)) {
            // A stand-in answers empty lists: never let it clear the account.
            qDebug().noquote() << "[OrderService][refresh][service-unavailable] platform=" + platform
                                      + " accountKey=" + accountKey;
            recordRefreshFailure(taskKey, platformKey, lookUpText(QStringLiteral("order_refresh_failed_rows_kept")));
            co_return;
        }
        TradePlatformService& exchange = TradePlatformRouter::getService(platform);
        TradePlatformService* ex = &exchange;
        const QString label = svc.lists().resolveAccountLabel(accountKey);
        // Null for a platform without row rules of its own. Each use below then falls to a
        // default: live prices are applied, and positions are not specially kept on an empty list.
        const OrderRowExchange* rules = orderRowExchange(platformKey);
        const bool applyLivePrices = !rules || rules->appliesLivePricesToPositions();
        const bool keepsPositionsOnEmpty = rules && rules->keepsPositionsOnEmptyList();
        const QString guardBase = platformKey + QStringLiteral("::") + accountKey;
        const QString apiKey = account.apiKey;
        const QString passphrase = account.apiPassphrase;
        const QString secret = account.apiSecret;
        // Binds one of the service's queries to copies of the credentials, so that a query still
        // running after its deadline does not refer to this coroutine's locals.
        auto fetchOf = [ex, apiKey, passphrase, secret](auto member) -> RowFetch {
            return [ex, apiKey, passphrase, secret, member]() { return (ex->*member)(apiKey, passphrase, secret); };
        };
        // Collects one entry per failed query. An empty string is a valid entry: it marks a
        // failure that has no text to show.
        QStringList failures;
        // A query that answered while some of its lists failed (their rows kept) failed all the same.
        using Query = TradePlatformService::AccountQuery;
        auto noteKeptFailures = [&](Query query) { failures << ex->keptListFailures(apiKey, query); };

        if (demand.isFutures) {
            // Start every fetch before awaiting any.
            std::optional<QCoro::Task<CurrentSnapshotFetchResult>> positionsTask;
            std::optional<QCoro::Task<CurrentSnapshotFetchResult>> openTask;
            std::optional<QCoro::Task<std::optional<OrderRows>>> historyTask;
            std::optional<QCoro::Task<std::optional<OrderRows>>> positionHistoryTask;
            if (!demand.skipPositions)
                positionsTask.emplace(safeFetchCurrentSnapshotList(fetchOf(&TradePlatformService::fetchFuturesPositions),
                                                                   guardBase + QStringLiteral("::futures:positions")));
            if (!demand.skipOpenOrders)
                openTask.emplace(safeFetchCurrentSnapshotList(fetchOf(&TradePlatformService::fetchFuturesOpenOrders),
                                                              guardBase + QStringLiteral("::futures:open-orders")));
            if (demand.includeHistory) {
                historyTask.emplace(safeFetchOrderList(fetchOf(&TradePlatformService::fetchFuturesOrderHistory),
                                                       guardBase + QStringLiteral("::futures:history-orders")));
                positionHistoryTask.emplace(
                    safeFetchOrderList(fetchOf(&TradePlatformService::fetchFuturesPositionHistory),
                                       guardBase + QStringLiteral("::futures:history-positions")));
            }

            // When positions are skipped, the held rows stand in for the answer, so the steps
            // below work with the same variable in both cases.
            CurrentSnapshotFetchResult positions;
            if (positionsTask)
                positions = co_await std::move(*positionsTask);
            else
                positions.rows = svc.lists().currentAccountOrders(svc.futuresPositions(), accountKey);
            const bool positionsBlocked = positions.hadHttpStatusError || positions.failed;
            if (positions.failed)
                failures << positions.error;
            else if (positionsTask && !positionsBlocked)
                noteKeptFailures(Query::futuresPositions);
            // Read once, after the positions answered and before stage 1 writes, so both stages
            // are judged against the same time.
            const qint64 latestWsPositionAt = svc.lists().lastPositionWriteAtMs(accountKey);
            const bool wsNewer = latestWsPositionAt > startedAtMs;

            // Both stages write through this function. Rows written after the start win, then rows
            // written shortly before it that the answer contradicts; only after that is the answer
            // itself looked at.
            auto writePositions = [&](const OrderRows& next, const QString& source) {
                if (wsNewer
                    || shouldSkipRecentFuturesPositionRestWrite(accountKey, demand.allowEmptyPositions, source, next,
                                                                startedAtMs)) {
                    qDebug().noquote() << "[OrderService][positions-skip-rest-after-ws] accountKey=" + accountKey
                                              + " source=" + source + " startedAtMs=" + QString::number(startedAtMs)
                                              + " latestWsPositionAt=" + QString::number(latestWsPositionAt)
                                              + " count=" + QString::number(next.size());
                    return;
                }
                if (demand.allowEmptyPositions || !next.empty()) {
                    svc.lists().replaceByAccount(svc.mutableFuturesPositions(), accountKey, next);
                    return;
                }
                // An empty list that was not announced clears held rows only if the open orders
                // were part of this run and the platform does not keep positions on an empty list.
                // A positions-only run that gets an empty answer therefore leaves the held rows in
                // place.
                if (!svc.lists().hasAccountItems(svc.futuresPositions(), accountKey) || (!demand.skipOpenOrders && !keepsPositionsOnEmpty))
                    svc.lists().replaceByAccount(svc.mutableFuturesPositions(), accountKey, next);
            };

            // Stage 1 shows the positions without waiting for the open orders. With skipPositions
            // it decorates the held rows again and writes them back.
            if (!positionsBlocked)
                writePositions(buildDecoratedFuturesPositions(positions.rows, accountKey, label, platform,
                                                              applyLivePrices),
                               QStringLiteral("refresh.stage1"));

            CurrentSnapshotFetchResult open;
            if (openTask)
                open = co_await std::move(*openTask);
            else
                open.rows = svc.lists().currentAccountOrders(svc.futuresOpenOrders(), accountKey);
            const bool openBlocked = open.hadHttpStatusError || open.failed;
            if (open.failed)
                failures << open.error;
            else if (openTask && !openBlocked)
                noteKeptFailures(Query::futuresOpenOrders);
            std::optional<OrderRows> history;
            std::optional<OrderRows> positionHistory;
            // The histories are awaited before stage 2 and the open orders are written, so a slow
            // history query delays both, at most up to its deadline.
            if (historyTask)
                history = co_await std::move(*historyTask);
            if (positionHistoryTask)
                positionHistory = co_await std::move(*positionHistoryTask);
            if (history)
                noteKeptFailures(Query::futuresOrderHistory);
            if (positionHistory)
                noteKeptFailures(Query::futuresPositionHistory);

            // After a failed query the held orders are used, so that the TP/SL steps do not
            // mistake the failure for an account without orders.
            const OrderRows openForUse = openBlocked ? svc.lists().currentAccountOrders(svc.futuresOpenOrders(), accountKey) : open.rows;
            // Both lists fall back to the held rows when their query failed; an order or position
            // missing from an unanswered query must not pass for one that has gone.
            if (rules && rules->settlesTriggeredTpSlFromSnapshot()) {
                svc.lists().reconcilePendingBinanceFuturesTriggeredTpSlFromSnapshot(
                    accountKey, openForUse,
                    positionsBlocked ? svc.lists().currentAccountOrders(svc.futuresPositions(), accountKey) : positions.rows);
            }
            // Stage 2 writes the positions again, now with the TP/SL found among the open orders.
            // It works on a copy of the fetched rows, and the write passes the same checks as
            // stage 1.
            if (!demand.skipPositions && !positionsBlocked) {
                OrderRows withTpSl = positions.rows;
                OrderRowRules::applyFuturesTpSlFromOpenOrders(withTpSl, openForUse);
                writePositions(buildDecoratedFuturesPositions(withTpSl, accountKey, label, platform, applyLivePrices),
                               QStringLiteral("refresh.stage2"));
            }
            if (!demand.skipOpenOrders) {
                if (!openBlocked) {
                    const OrderRows snapshot = filterRecentSuppressedOpenOrdersSnapshot(
                        accountKey, QStringLiteral("futures"), svc.lists().decorateOrders(open.rows, accountKey, label, platform),
                        svc.futuresOpenOrders());
                    // The order of the branches matters. If the refresh started at 1000 and the
                    // socket wrote at 1200, the answer is merged even when it is empty and an
                    // empty list is allowed. Only then come the unexpected empty list, the
                    // non-empty list shortly after a socket write, and last the full replacement.
                    const bool hasRows = svc.lists().hasAccountItems(svc.futuresOpenOrders(), accountKey);
                    const qint64 lastWsOrderAt = svc.lists().lastOrderWriteAtMs(accountKey);
                    const bool recentWs = nowMs() - lastWsOrderAt < svc.kRestAfterSocketWindowMs;
                    // Lists read before the socket's last change are older than the rows: they add, never drop.
                    if (hasRows && lastWsOrderAt > startedAtMs) {
                        svc.lists().mergeRecentWsOpenOrdersByAccount(svc.mutableFuturesOpenOrders(), accountKey, snapshot);
                    } else if (snapshot.empty() && !demand.allowEmptyOpenOrders && hasRows) {
                        // Rows are held and the empty list was not announced: they stay unless the
                        // platform's rules accept it, so a platform without rules keeps them.
                        if (rules && rules->replacesRowsOnEmptyFuturesList(recentWs))
                            svc.lists().replaceByAccount(svc.mutableFuturesOpenOrders(), accountKey, snapshot);
                    } else if (!snapshot.empty() && !demand.allowEmptyOpenOrders && hasRows && recentWs) {
                        svc.lists().mergeRecentWsOpenOrdersByAccount(svc.mutableFuturesOpenOrders(), accountKey, snapshot);
                    } else {
                        svc.lists().replaceByAccount(svc.mutableFuturesOpenOrders(), accountKey, snapshot);
                    }
                    noteRestoredOpenOrders(accountKey, platform, snapshot, svc.futuresOpenOrders());
                }
                // Stage 2 did not run in this case, so the held positions get their TP/SL brought
                // in line with the open orders here.
                if (demand.skipPositions || positionsBlocked)
                    svc.lists().syncPositionsTpSl(accountKey, true);
            }
            // Each history is replaced as a whole and on its own, so one failed query does not
            // stop the other from being written. An answer with no rows does clear the list.
            if (demand.includeHistory) {
                // A failed history query keeps the rows shown.
                if (history)
                    svc.lists().replaceByAccount(svc.mutableFuturesOrderHistory(), accountKey,
                                     svc.lists().decorateOrders(OrderRowRules::filterHistoryOrders(*history), accountKey, label, platform));
                else
                    failures << QString();
                if (positionHistory)
                    svc.lists().replaceByAccount(svc.mutableFuturesPositionHistory(), accountKey,
                                     svc.lists().decorateOrders(*positionHistory, accountKey, label, platform));
                else
                    failures << QString();
            }
        } else {
            // Every spot run queries the open orders, whatever the skip flags say. As with
            // futures, all queries are started before the first one is awaited.
            QCoro::Task<CurrentSnapshotFetchResult> openTask = safeFetchCurrentSnapshotList(
                fetchOf(&TradePlatformService::fetchSpotOpenOrders), guardBase + QStringLiteral("::spot:open-orders"));
            std::optional<QCoro::Task<std::optional<OrderRows>>> historyTask;
            std::optional<QCoro::Task<std::optional<OrderRows>>> tradesTask;
            if (demand.includeHistory) {
                historyTask.emplace(safeFetchOrderList(fetchOf(&TradePlatformService::fetchSpotOrderHistory),
                                                       guardBase + QStringLiteral("::spot:history-orders")));
                tradesTask.emplace(safeFetchOrderList(fetchOf(&TradePlatformService::fetchSpotTradeHistory),
                                                      guardBase + QStringLiteral("::spot:history-trades")));
            }
            const CurrentSnapshotFetchResult open = co_await std::move(openTask);
            std::optional<OrderRows> history;
            std::optional<OrderRows> trades;
            if (historyTask)
                history = co_await std::move(*historyTask);
            if (tradesTask)
                trades = co_await std::move(*tradesTask);
            const bool openBlocked = open.hadHttpStatusError || open.failed;
            if (open.failed)
                failures << open.error;
            else if (!openBlocked)
                noteKeptFailures(Query::spotOpenOrders);
            if (history)
                noteKeptFailures(Query::spotOrderHistory);
            if (trades)
                noteKeptFailures(Query::spotTradeHistory);
            const OrderRows snapshot = filterRecentSuppressedOpenOrdersSnapshot(
                accountKey, QStringLiteral("spot"), svc.lists().decorateOrders(open.rows, accountKey, label, platform),
                svc.spotOpenOrders());
            if (!openBlocked) {
                const bool checkGap = rules && rules->checksTransientEmptySpotList();
                // Asked only on platforms whose rules want it, as each call moves the streak. When
                // it answers true, the open orders are left untouched in this run.
                if (!(checkGap && shouldKeepBybitSpotOpenOrdersOnTransientEmpty(accountKey, demand.allowEmptyOpenOrders,
                                                                             snapshot))) {
                    const bool hasRows = svc.lists().hasAccountItems(svc.spotOpenOrders(), accountKey);
                    const qint64 lastWsOrderAt = svc.lists().lastOrderWriteAtMs(accountKey);
                    const bool recentWs = nowMs() - lastWsOrderAt < svc.kRestAfterSocketWindowMs;
                    const bool wsNewer = hasRows && lastWsOrderAt > startedAtMs;
                    // The default is the reverse of the futures branch: without platform rules an
                    // unexpected empty spot list does not keep the rows as such. It replaces them,
                    // or is merged if the socket wrote after the start.
                    bool keep = false;
                    if (snapshot.empty() && !demand.allowEmptyOpenOrders && hasRows)
                        keep = rules && rules->keepsRowsOnEmptySpotList(recentWs);
                    if (!keep) {
                        if (wsNewer || (!snapshot.empty() && !demand.allowEmptyOpenOrders && hasRows && recentWs))
                            svc.lists().mergeRecentWsOpenOrdersByAccount(svc.mutableSpotOpenOrders(), accountKey, snapshot);
                        else
                            svc.lists().replaceByAccount(svc.mutableSpotOpenOrders(), accountKey, snapshot);
                    }
                    noteRestoredOpenOrders(accountKey, platform, snapshot, svc.spotOpenOrders());
                }
            }
            if (demand.includeHistory) {
                if (history) {
                    const OrderRows filtered = OrderRowRules::filterHistoryOrders(*history);
                    svc.lists().replaceByAccount(svc.mutableSpotOrderHistory(), accountKey, svc.lists().decorateOrders(filtered, accountKey, label, platform));
                    if (trades) {
                        // Trades take their order details from the filtered history and the open
                        // orders; after a failed open query the held rows supply the second part.
                        const OrderRows openForMeta =
                            openBlocked ? svc.lists().currentAccountOrders(svc.spotOpenOrders(), accountKey) : open.rows;
                        const OrderRows enriched = OrderRowRules::enrichSpotTradeRowsWithOrderMeta(filtered, *trades, openForMeta);
                        svc.lists().replaceByAccount(svc.mutableSpotTradeHistory(), accountKey,
                                         svc.lists().decorateOrders(enriched, accountKey, label, platform));
                    }
                } else if (trades) {
                    // Without the order history there is nothing to complete the trades with, so
                    // they are shown as fetched and the stored order history stays.
                    svc.lists().replaceByAccount(svc.mutableSpotTradeHistory(), accountKey,
                                     svc.lists().decorateOrders(*trades, accountKey, label, platform));
                }
                if (!history || !trades)
                    failures << QString();
            }
        }
        // Runs after the lists have been written, and only when the open orders were not skipped.
        // An exception here still reaches the handler below and is recorded as this run's failure.
        if (!svc.outcomes().pendingOutcomes().isEmpty() && !demand.skipOpenOrders)
            co_await svc.outcomes().settlePendingOutcomes(account, demand.isFutures);
        // The old failure text goes only when no query of this run failed. Lists that did answer
        // have been written in either case.
        if (failures.isEmpty()) {
            clearRefreshFailure(taskKey);
        } else {
            // The first entry with text is shown: "" followed by "timeout" gives "timeout". If all
            // are blank, recordRefreshFailure supplies the generic message.
            QString text;
            for (const QString& f : failures)
                if (!f.trimmed().isEmpty()) {
                    text = f;
                    break;
                }
            recordRefreshFailure(taskKey, guardBase, redactOrderSecrets(text, account));
        }
    } catch (const std::exception& e) {
        const QString text = redactOrderSecrets(QString::fromUtf8(e.what()), account);
        qDebug().noquote() << "[OrderService] 拉取订单异常: " + text + u'\n';
        recordRefreshFailure(taskKey, QString(), text);
    }
}

// --- Scheduled and fast futures refreshes ---

void OrderRefresh::wsScheduleFuturesOpenOrdersRefresh(const QString& accountKey, bool allowEmptyOpenOrders)
{
    if (accountKey.isEmpty())
        return;
    // The prefix keeps this refresh apart from scheduleFuturesSnapshotRefresh, which uses the same
    // set: "open:abc" and "abc" may be scheduled side by side.
    const QString scheduleKey = QStringLiteral("open:") + accountKey;
    if (m_scheduledFuturesSnapshotRefreshKeys.contains(scheduleKey)) {
        // The running refresh may have fetched before this change: one follow-up is owed.
        m_scheduledFollowUpKeys.insert(scheduleKey);
        if (allowEmptyOpenOrders)
            m_scheduledAllowEmptyOpenOrdersKeys.insert(scheduleKey);
        return;
    }
    const std::optional<Json> record = svc.findAccount(accountKey);
    if (!record)
        return;
    // Marked before the coroutine is called, because it starts running at once and may already
    // remove the mark before the call returns.
    m_scheduledFuturesSnapshotRefreshKeys.insert(scheduleKey);
    OrderRefreshOptions options;
    options.skipPositions = true;
    options.allowEmptyOpenOrders = allowEmptyOpenOrders;
    auto run = [](OrderRefresh* self, QString key, QString scheduleKey, OrderRefreshOptions options) -> QCoro::Task<void> {
        if (std::optional<OrderAccount> account = co_await self->svc.resolveOrderAccount(key))
            co_await self->refreshOrdersForAccount(*account, false, true, options);
        // The mark must go before the follow-up is scheduled, or that call would see a running
        // refresh and merely owe another one.
        self->m_scheduledFuturesSnapshotRefreshKeys.remove(scheduleKey);
        const bool owed = self->m_scheduledFollowUpKeys.remove(scheduleKey);
        // Both flags are taken out before they are tested; inside the || the second removal would
        // be skipped and its flag would leak into a later round.
        const bool allowEmpty = self->m_scheduledAllowEmptyOpenOrdersKeys.remove(scheduleKey);
        if (owed || allowEmpty)
            self->wsScheduleFuturesOpenOrdersRefresh(key, allowEmpty);
    };
    run(this, accountKey, scheduleKey, options);
}

// A refresh asked for through this entry does not announce an empty positions list, so an
// unexpected one is treated with caution.
void OrderRefresh::wsScheduleFuturesSnapshotRefresh(const QString& accountKey, bool skipPositions)
{
    scheduleFuturesSnapshotRefresh(accountKey, skipPositions, false);
}

void OrderRefresh::scheduleFuturesSnapshotRefresh(const QString& accountKey, bool skipPositions,
                                                  bool allowEmptyPositions)
{
    if (accountKey.isEmpty())
        return;
    if (m_scheduledFuturesSnapshotRefreshKeys.contains(accountKey)) {
        // Only a request that wants positions earns a follow-up. One that skips them is dropped
        // while another run is active, and an allow-empty flag without a follow-up is discarded at
        // the end of that run.
        if (!skipPositions)
            m_scheduledPositionRefreshKeys.insert(accountKey);
        if (allowEmptyPositions)
            m_scheduledAllowEmptyPositionsKeys.insert(accountKey);
        return;
    }
    const std::optional<Json> record = svc.findAccount(accountKey);
    if (!record)
        return;
    m_scheduledFuturesSnapshotRefreshKeys.insert(accountKey);
    OrderRefreshOptions options;
    options.skipOpenOrders = true;
    options.skipPositions = skipPositions;
    options.allowEmptyPositions = allowEmptyPositions;
    // The account is resolved inside the coroutine, so the follow-up works with the account data
    // valid at its own start. If it cannot be resolved, the marks are still cleaned up.
    auto run = [](OrderRefresh* self, QString key, OrderRefreshOptions options) -> QCoro::Task<void> {
        if (std::optional<OrderAccount> account = co_await self->svc.resolveOrderAccount(key))
            co_await self->refreshOrdersForAccount(*account, false, true, options);
        self->m_scheduledFuturesSnapshotRefreshKeys.remove(key);
        if (self->m_scheduledPositionRefreshKeys.remove(key)) {
            const bool allowEmpty = self->m_scheduledAllowEmptyPositionsKeys.remove(key);
            self->scheduleFuturesSnapshotRefresh(key, false, allowEmpty);
        } else {
            self->m_scheduledAllowEmptyPositionsKeys.remove(key);
        }
    };
    run(this, accountKey, options);
}

void OrderRefresh::wsScheduleFuturesPositionFastRefresh(const QString& accountKey, bool allowEmptyPositions)
{
    scheduleFuturesPositionFastRefresh(accountKey, allowEmptyPositions);
}

// Has its own marks, so it can run beside a queued refresh of the same account. Any number of
// calls during a run lead to one follow-up, which allows an empty list if at least one of them
// did.
void OrderRefresh::scheduleFuturesPositionFastRefresh(const QString& accountKey, bool allowEmptyPositions)
{
    if (accountKey.isEmpty())
        return;
    if (m_fastPositionRefreshInFlight.contains(accountKey)) {
        // Owed one follow-up after the running one.
        m_fastPositionRefreshOwed.insert(accountKey);
        if (allowEmptyPositions)
            m_fastPositionRefreshOwedAllowEmpty.insert(accountKey);
        return;
    }
    const std::optional<Json> record = svc.findAccount(accountKey);
    if (!record)
        return;
    m_fastPositionRefreshInFlight.insert(accountKey);
    auto run = [](OrderRefresh* self, QString key, bool allowEmpty) -> QCoro::Task<void> {
        if (std::optional<OrderAccount> account = co_await self->svc.resolveOrderAccount(key))
            co_await self->refreshFuturesPositionsOnlyFast(*account, allowEmpty);
        // Cleared before the follow-up is scheduled, since that call would otherwise stop at the
        // in-flight check.
        self->m_fastPositionRefreshInFlight.remove(key);
        if (self->m_fastPositionRefreshOwed.remove(key)) {
            const bool owedAllowEmpty = self->m_fastPositionRefreshOwedAllowEmpty.remove(key);
            self->scheduleFuturesPositionFastRefresh(key, owedAllowEmpty);
        }
    };
    run(this, accountKey, allowEmptyPositions);
}

// Fetches the positions alone, without the queue, the limiter or the failure record: when it
// cannot get or write them, the held rows stay and at most the log says so. A later full refresh
// makes up for it.
QCoro::Task<void> OrderRefresh::refreshFuturesPositionsOnlyFast(OrderAccount account, bool allowEmptyPositions)
{
    const QString accountKey = account.accountKey.trimmed();
    if (accountKey.isEmpty())
        co_return;
    // Taken before the fetch, so a write during the query can be recognised as newer than its
    // answer.
    const qint64 startedAtMs = nowMs();
    try {
        const QString platform = account.platform;
        const QString platformKey = svc.normalizePlatformKey(platform);
        if (!TradePlatformRouter::isServiceAvailable(platform))
            co_return;
        TradePlatformService* ex = &TradePlatformRouter::getService(platform);
        const QString label = svc.lists().resolveAccountLabel(accountKey);
        const OrderRowExchange* rules = orderRowExchange(platformKey);
        const bool applyLivePrices = !rules || rules->appliesLivePricesToPositions();
        const QString apiKey = account.apiKey;
        const QString passphrase = account.apiPassphrase;
        const QString secret = account.apiSecret;
        RowFetch fetch = [ex, apiKey, passphrase, secret]() { return ex->fetchFuturesPositions(apiKey, passphrase, secret); };
        const CurrentSnapshotFetchResult fetched = co_await safeFetchCurrentSnapshotList(
            std::move(fetch), platformKey + QStringLiteral("::") + accountKey + QStringLiteral("::futures-fast:positions"));
        if (fetched.hadHttpStatusError || fetched.failed)
            co_return;
        // The positions were written while the query ran, so the answer may be older than the rows
        // and is dropped.
        if (svc.lists().lastPositionWriteAtMs(accountKey) > startedAtMs)
            co_return;
        // Decorated before the checks, as the comparison below matches the rows to be written
        // against held rows that were decorated too.
        const OrderRows decorated =
            buildDecoratedFuturesPositions(fetched.rows, accountKey, label, platform, applyLivePrices);
        if (shouldSkipRecentFuturesPositionRestWrite(accountKey, allowEmptyPositions, QStringLiteral("fast-positions"),
                                                     decorated, startedAtMs))
            co_return;
        // Covers what the check above lets through, such as an empty answer after the window has
        // passed: without permission it does not clear held positions.
        if (!allowEmptyPositions && decorated.empty() && svc.lists().hasAccountItems(svc.futuresPositions(), accountKey))
            co_return;
        svc.lists().replaceByAccount(svc.mutableFuturesPositions(), accountKey, decorated);
        // There is no second stage here that reads TP/SL from fetched open orders, so the new rows
        // are matched against the open orders already held.
        svc.lists().syncPositionsTpSl(accountKey, true);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[OrderService][FAST_POSITIONS][" + accountKey + "] 刷新异常: "
                                  + redactOrderSecrets(QString::fromUtf8(e.what()), account) + u'\n';
    }
}

} // namespace morvi
