/*
 * Tracks orders whose submission ended without a clear answer, so that they can be shown, looked
 * up and settled instead of being lost or sent twice. The shared state is a map of pending entries
 * by client order id; an entry normally has a flagged placeholder row in the futures or spot open
 * orders and an item in a store file. A submission enters through the polling look-up, and what
 * that leaves open is taken up again by later account refreshes, a resend or a cancel. Snapshot
 * rows and order events can resolve an entry at any time, so the coroutines check the map again
 * after a suspension before they act on a look-up that found nothing. Changes to the map are
 * followed by a store, except while the file itself is being read back.
 */
#include "common/services/order/order_outcomes.h"
#include "common/services/order_service.h"

#include <algorithm>

#include <QDebug>
#include <QFile>
#include <QScopeGuard>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/database/durable_file.h"
#include "common/services/database/storage_notice.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/notification/app_notification_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/order_tpsl_rows.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// Tells a placeholder built here from the exchange's own row when both carry the same client id.
// Every removal of placeholders tests this key, so that the real row survives.
constexpr std::string_view kPendingFlag = "__outcomeUnknown";

// A clientOrderId that is blank after trimming counts as absent, and clientAlgoId is then taken.
// An empty result means the row has neither, so callers must not treat it as an id to match.
QString clientIdOf(const OrderRow& row)
{
    QString cid = R::text(row, "clientOrderId").trimmed();
    if (cid.isEmpty())
        cid = R::text(row, "clientAlgoId").trimmed();
    return cid;
}

// Only a boolean true counts: a missing key or a value of another type makes the row one of the
// exchange's.
bool isPendingRow(const OrderRow& row)
{
    const auto* v = row.if_contains(kPendingFlag);
    return v && v->is_bool() && v->get_bool();
}

// Takes the first id that is not blank, in the order of the list: with an empty orderId and algoId
// "77" the result is "77". The client id is the fallback, so a successful result still carries
// something to refer to the order by.
QString foundOrderId(const JsonObject& order, const QString& clientId)
{
    for (auto k : {"orderId", "algoId", "orderListId"}) {
        const QString id = R::text(order, k).trimmed();
        if (!id.isEmpty())
            return id;
    }
    return clientId;
}

} // namespace

// Built as a failure, but with its own reason and an unknown delivery, so that a caller can tell
// it from a refusal by the exchange. Quantities are printed with 12 significant digits, which
// hides binary rounding: 0.1 + 0.2 reads "0.3".
OrderResult OrderOutcomes::outcomeUnknownResult(const OrderRequest& request, const std::optional<Json>& raw) const
{
    const TextParams params{{QStringLiteral("side"), orderSideWire(request.side)},
                            {QStringLiteral("quantity"), QString::number(request.quantity, 'g', 12)},
                            {QStringLiteral("symbol"), TradePlatform::displaySymbol(request.symbol)},
                            {QStringLiteral("clientOrderId"), request.clientOrderId.value_or(QString())},
                            {QStringLiteral("platform"), TradePlatform::displayName(request.platform)}};
    return OrderResult::fail(lookUpTextWithParams(QStringLiteral("order_outcome_unknown_detail"), params),
                             request.platform, QString::fromLatin1(OrderReason::outcomeUnknown), raw)
        .withDelivery(OrderDelivery::unknown);
}

// Can be called repeatedly for one client id. The first call fixes account, request and times;
// later calls can only switch windowEnded on and rebuild the row. Without a client id or an
// account key nothing is recorded, as the entry could be neither found again nor shown in an
// account.
void OrderOutcomes::notePendingOutcome(const OrderAccount& account, const OrderRequest& request, bool windowEnded)
{
    const QString clientId = request.clientOrderId.value_or(QString()).trimmed();
    const QString accountKey = account.accountKey.trimmed();
    if (clientId.isEmpty() || accountKey.isEmpty())
        return;
    // The subscript creates a missing entry, and its empty accountKey marks it as new. The
    // reference is used down to the log line, so nothing called in between may add or remove
    // entries.
    PendingOutcome& p = m_pendingOutcomes[clientId];
    if (p.accountKey.isEmpty()) {
        p.accountKey = accountKey;
        p.account = account;
        p.request = request;
        // Two clocks are in use and must not be mixed: sinceMs is compared with nowMs(),
        // expiresAtMs with epochMs(). With epochMs() at 1,000,000 and a write expiry of 5,000,
        // expiresAtMs becomes 1,005,000 plus the margin. A restored entry passes here as well, so
        // its counts start at the restore.
        p.sinceMs = Clock::instance().nowMs();
        // Counted from now: the write was signed before this, so its expiry cannot be later.
        if (OrderPlatformAdapter* adapter = svc.adapterOf(request.platform, request.marketType))
            if (const std::optional<qint64> expiry = adapter->writeExpiryMs(request); expiry && *expiry > 0)
                p.expiresAtMs = Clock::instance().epochMs() + *expiry + kExpiryMarginMs;
    }
    // One-way: a later call with false cannot bring an entry back into its look-up window.
    p.windowEnded = p.windowEnded || windowEnded;
    // Stored before the row is built. A failed store does not stop the row from being shown.
    storePendingOutcomes();

    // The order as it may stand at the exchange, shown as "outcome unknown" until it is resolved.
    OrderRow row;
    R::setText(row, "symbol", request.symbol.trimmed().toUpper());
    R::setText(row, "side", orderSideWire(request.side));
    // Indexed by the number of the order type, so the texts must stay in the order of that enum
    // and a new kind needs an entry here.
    static const char* types[] = {"MARKET", "LIMIT", "STOP_MARKET", "STOP"};
    R::setText(row, "type", QString::fromLatin1(types[int(request.type)]));
    if (request.price)
        row["price"] = *request.price;
    if (request.triggerPrice)
        row["stopPrice"] = *request.triggerPrice;
    // For futures, qty is the value of the order: 0.5 at a price of 60,000 gives 30,000, while
    // baseQty stays 0.5. A market order has no price of its own, so the reference price serves;
    // with neither, the price is 0 and qty falls back to the plain quantity.
    const double price = request.price.value_or(request.referencePrice.value_or(0));
    row["qty"] = request.isFutures() && price > 0 ? request.quantity * price : request.quantity;
    row["baseQty"] = request.quantity;
    R::setText(row, "clientOrderId", clientId);
    R::setText(row, "status", QStringLiteral("UNKNOWN"));
    // Past the look-up window only the exchange's own pages can tell.
    R::setText(row, "statusLabel",
               lookUpText(p.windowEnded ? QStringLiteral("order_outcome_unknown_check_exchange_label")
                                        : QStringLiteral("order_outcome_unknown_label")));
    // The time of this call, not of the submission: noting the same order again gives its row a
    // later time.
    row["time"] = Clock::instance().epochMs();
    row[kPendingFlag] = true;
    // Every tab shows the order's type column: there it reads as unknown too.
    R::setText(row, "typeLabel", R::text(row, "statusLabel"));
    // Copied only when it is text; a value of another type is left out of the row.
    if (const auto* ps = request.extra.if_contains("positionSide"); ps && ps->is_string())
        row["positionSide"] = *ps;
    OrderTpSlRows::markPendingProtectiveLeg(row, request);
    // The product of the order's own symbol (a perpetual is no delivery contract).
    if (request.isFutures())
        row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(request.symbol);
    // The kind's own fields, so a cancel of this row reaches that kind's cancel.
    if (OrderPlatformAdapter* adapter = svc.adapterOf(request.platform, request.marketType))
        for (const auto& kv : adapter->kindFieldsOf(request))
            if (!row.contains(kv.key()))
                row[kv.key()] = kv.value();
    OrderRowList& list = request.isFutures() ? svc.mutableFuturesOpenOrders() : svc.mutableSpotOpenOrders();
    const QString label = svc.lists().resolveAccountLabel(accountKey);
    // decorateOrders works on lists, so the single row goes in as a list of one, and nothing is
    // added when none comes back.
    const OrderRows decorated = svc.lists().decorateOrders(OrderRows{row}, accountKey, label, request.platform);
    if (!decorated.empty())
        svc.lists().upsertOrderByAccount(list, accountKey, decorated.front());
    // Comes after the upsert, so that the sync runs on a list that already holds the new row.
    if (request.isFutures())
        svc.lists().syncPositionsTpSl(accountKey, true);
    qDebug().noquote() << "[OrderService][submit][outcome-pending] platform=" + request.platform
                              + " accountKey=" + accountKey + " symbol=" + request.symbol
                              + " clientOrderId=" + clientId + " windowEnded=" + (p.windowEnded ? "true" : "false");
}

// Forgets an entry and, if asked, its placeholder row. With removeRow false the row stays visible
// for now, but keepPendingOutcomeRows no longer carries it into the next snapshot because the
// entry is gone. An unknown id is ignored, so a second drop does no harm.
void OrderOutcomes::dropPendingOutcome(const QString& clientOrderId, bool removeRow)
{
    const auto it = m_pendingOutcomes.find(clientOrderId);
    if (it == m_pendingOutcomes.end())
        return;
    // Copied before the erase, since the account key and the market are still needed to find the
    // row.
    const PendingOutcome p = it.value();
    m_pendingOutcomes.erase(it);
    storePendingOutcomes();
    if (!removeRow)
        return;
    OrderRowList& list = p.request.isFutures() ? svc.mutableFuturesOpenOrders() : svc.mutableSpotOpenOrders();
    OrderRows rows = svc.lists().currentAccountOrders(list, p.accountKey);
    const auto before = rows.size();
    // Both tests are needed: by client id alone, the exchange's own row of the same order would go
    // too.
    std::erase_if(rows, [&](const OrderRow& r) { return isPendingRow(r) && clientIdOf(r) == clientOrderId; });
    // The list is replaced only when a row was really removed, which spares it a change without
    // content.
    if (rows.size() != before)
        list.replaceAccount(p.accountKey, std::move(rows));
}

// Merges a fresh list from the exchange with what is still unknown, before it replaces the
// account's rows. Suppose A and B are pending and the new rows hold the exchange's own A: A is
// resolved and loses its placeholder, while B's placeholder is appended. The result is A as the
// exchange has it plus B as unknown.
OrderRows OrderOutcomes::keepPendingOutcomeRows(const QString& accountKey, OrderRows rows, bool spot)
{
    QHash<QString, bool> present;  // client id -> a row of the exchange (true) or only the pending row
    for (const OrderRow& r : rows) {
        const QString cid = clientIdOf(r);
        // Once true, the value stays true, so the result does not depend on whether the real row
        // or the placeholder comes first.
        if (!cid.isEmpty() && m_pendingOutcomes.contains(cid))
            present[cid] = present.value(cid, false) || !isPendingRow(r);
    }
    QStringList resolved;
    for (auto it = m_pendingOutcomes.cbegin(); it != m_pendingOutcomes.cend(); ++it) {
        const PendingOutcome& p = it.value();
        // Equality means the wrong market: for a spot list, spot is true, and a futures entry
        // gives true == true and is passed over. Entries of other accounts are passed over too,
        // since these rows say nothing about them.
        if (p.request.isFutures() == spot || !AccountKeyUtils::keysReferToSameAccount(p.accountKey, accountKey))
            continue;
        if (present.value(it.key(), false)) {
            // Only collected here; removing the entry inside the loop would invalidate the
            // iterator.
            resolved << it.key();
            continue;
        }
        // The placeholder is already among the new rows, and adding it again would show the order
        // twice.
        if (present.contains(it.key()))
            continue;
        // Not in the replacement: the pending row stays until the order is resolved.
        for (const OrderRow& r :
             svc.lists().currentAccountOrders(spot ? svc.spotOpenOrders() : svc.futuresOpenOrders(), accountKey))
            if (isPendingRow(r) && clientIdOf(r) == it.key())
                rows.push_back(r);
    }
    for (const QString& cid : resolved) {
        m_pendingOutcomes.remove(cid);
        // The new rows may hold a placeholder next to the real row, so it is taken out here.
        std::erase_if(rows, [&](const OrderRow& r) { return isPendingRow(r) && clientIdOf(r) == cid; });
        qDebug().noquote() << "[OrderService][submit][outcome-resolved] source=rows clientOrderId=" + cid;
    }
    // One store covers all entries resolved in this pass.
    if (!resolved.isEmpty())
        storePendingOutcomes();
    return rows;
}

// Lets a single row, such as one brought by an event, settle an entry. Only the entry and the
// store change; the row lists are left alone.
void OrderOutcomes::resolvePendingOutcomeByRow(const OrderRow& row)
{
    // Without this test a placeholder would resolve the very entry it stands for.
    if (isPendingRow(row))
        return;
    const QString cid = clientIdOf(row);
    if (cid.isEmpty() || !m_pendingOutcomes.contains(cid))
        return;
    m_pendingOutcomes.remove(cid);
    storePendingOutcomes();
    qDebug().noquote() << "[OrderService][submit][outcome-resolved] source=event clientOrderId=" + cid;
}

// Polls the exchange until the order is found, the look-up proves unsupported, another path
// resolves the entry or the window ends. The request needs a client order id and the account a
// key, because a missing entry is read below as resolved. The arguments are taken by value, as the
// coroutine suspends and must not depend on the caller's objects.
QCoro::Task<OrderResult> OrderOutcomes::resolveUnknownOutcome(OrderPlatformAdapter* adapter, OrderAccount account,
                                                             OrderRequest request, OrderResult result)
{
    const QString clientId = request.clientOrderId.value_or(QString()).trimmed();
    // Shown as pending at once: a resubmission is refused and events may resolve it meanwhile.
    notePendingOutcome(account, request, false);
    const qint64 startedAt = Clock::instance().nowMs();
    qint64 delay = svc.kOutcomeLookupFirstDelayMs;
    OrderLookupResult found;
    int lookups = 0;
    // Counted apart from all look-ups, so that the end can tell "each answer was not found" from a
    // mix with failures.
    int notFound = 0;
    for (;;) {
        try {
            found = co_await adapter->lookupOrderOf(account, request);
        } catch (const std::exception& e) {
            // Starts from an empty result, so that nothing of an earlier look-up's answer remains
            // beside the failure.
            found = OrderLookupResult{};
            found.state = OrderLookupResult::State::failed;
            found.message = redactOrderSecrets(QString::fromUtf8(e.what()), account);
        }
        ++lookups;
        notFound += found.state == OrderLookupResult::State::notFound ? 1 : 0;
        qDebug().noquote() << "[OrderService][submit][unknown-outcome] platform=" + request.platform
                                  + " symbol=" + request.symbol + " clientOrderId=" + clientId
                                  + " lookup=" + QString::number(lookups) + " state=" + QString::number(int(found.state));
        // notFound and failed go round again, since an order can show up late and an error can
        // pass. An unsupported look-up would give the same answer each time.
        if (found.state == OrderLookupResult::State::found || found.state == OrderLookupResult::State::unsupported)
            break;
        // An event or a snapshot row of this client id resolved it meanwhile.
        if (!m_pendingOutcomes.contains(clientId)) {
            // Whatever removed the entry left no order id here, so the client id stands in for it.
            co_return OrderResult::ok(result.platform, result.raw, clientId);
        }
        // Tested after the look-up, so at least one always runs.
        const qint64 elapsed = Clock::instance().nowMs() - startedAt;
        if (elapsed >= svc.kOutcomeLookupWindowMs)
            break;
        // The pause doubles from its first value up to the maximum, and the last one is cut to
        // what is left of the window. If the window were 60 s with 55 s gone and a delay of 8 s,
        // it would sleep 5 s, look up a last time and then leave the loop.
        co_await sleepFor(std::min(delay, svc.kOutcomeLookupWindowMs - elapsed));
        delay = std::min(delay * 2, svc.kOutcomeLookupMaxDelayMs);
    }
    if (found.state == OrderLookupResult::State::found) {
        // True only for a row of the exchange itself; the placeholder has the same client id and
        // would otherwise make the refresh look unnecessary.
        const bool rowShown = [&] {
            for (const OrderRow& r : svc.lists().currentAccountOrders(
                     request.isFutures() ? svc.futuresOpenOrders() : svc.spotOpenOrders(), account.accountKey))
                if (!isPendingRow(r) && clientIdOf(r) == clientId)
                    return true;
            return false;
        }();
        dropPendingOutcome(clientId, true);
        // The order's own row comes with the next snapshot when no event brought it.
        if (!rowShown)
            svc.refresh().refreshAfterOrderAction(account, request.isFutures(), false);
        co_return OrderResult::ok(result.platform, Json(found.order), foundOrderId(found.order, clientId));
    }
    // Changes the label to the one that sends the trader to the exchange and hands the entry to
    // settlePendingOutcomes, which treats it as due from now on.
    notePendingOutcome(account, request, true);
    // Three look-ups that all say notFound replace the text below; two and one failure keep the
    // general one. Only the message changes: reason and delivery stay unknown, because an order
    // that is not found yet may still be accepted.
    OrderResult unknown = outcomeUnknownResult(request, result.raw);
    // Every look-up answered that the exchange holds no such order: said so, still unknown.
    if (lookups > 0 && notFound == lookups && found.state == OrderLookupResult::State::notFound)
        unknown.message = lookUpTextWithParams(
            QStringLiteral("order_outcome_not_found_detail"),
            {{QStringLiteral("side"), orderSideWire(request.side)},
             {QStringLiteral("quantity"), QString::number(request.quantity, 'g', 12)},
             {QStringLiteral("symbol"), request.symbol},
             {QStringLiteral("clientOrderId"), clientId},
             {QStringLiteral("platform"), request.platform}});
    co_return unknown;
}

// Registers a write that has no answer yet. It goes into the store file as well, so that if the
// program ends before the answer, the next start restores it as a pending order. It gets no
// placeholder row at this stage.
void OrderOutcomes::beginAwaitingAnswer(const QString& clientOrderId, PendingOutcome write)
{
    m_awaitingAnswers.insert(clientOrderId, std::move(write));
    // An existing wait object is kept, because coroutines may already be suspended on it and a new
    // one would never wake them.
    if (!m_answerWaits.contains(clientOrderId))
        m_answerWaits.insert(clientOrderId, std::make_shared<AnswerWait>());
    storePendingOutcomes();
}

// Ends the wait whatever came of the write; an empty answer is passed on as such. take() removes
// the map's share of the wait object, while each waiting coroutine keeps its own until it has read
// the answer.
void OrderOutcomes::endAwaitingAnswer(const QString& clientOrderId, std::optional<OrderResult> answer)
{
    if (m_awaitingAnswers.remove(clientOrderId) > 0)
        storePendingOutcomes();
    const std::shared_ptr<AnswerWait> wait = m_answerWaits.take(clientOrderId);
    if (!wait)
        return;
    // Must be set before complete(), since the waiters read it as soon as they resume.
    wait->answer = std::move(answer);
    wait->done->complete();
}

// Gives a resend of the same client id the answer of the first write. An empty result means either
// that no write was awaiting an answer or that it ended without one, and the caller cannot tell
// the two apart.
QCoro::Task<std::optional<OrderResult>> OrderOutcomes::waitForAnswerOf(QString clientOrderId)
{
    const std::shared_ptr<AnswerWait> wait = m_answerWaits.value(clientOrderId);
    if (!wait)
        co_return std::nullopt;
    qDebug().noquote() << "[OrderService][submit][resend-waits] clientOrderId=" + clientOrderId;
    co_await wait->done->wait();
    co_return wait->answer;
}

// Answers a resend while the first write is still unknown: one look-up, without polling and
// without a new order. Any state but found leaves entry and row as they are and returns the
// unknown outcome again.
QCoro::Task<OrderResult> OrderOutcomes::answerPendingOutcome(OrderPlatformAdapter* adapter, OrderAccount account,
                                                            OrderRequest request)
{
    const QString clientId = request.clientOrderId.value_or(QString()).trimmed();
    OrderLookupResult found;
    try {
        found = co_await adapter->lookupOrderOf(account, request);
    } catch (const std::exception&) {
        found.state = OrderLookupResult::State::failed;
    }
    qDebug().noquote() << "[OrderService][submit][resend-refused] clientOrderId=" + clientId
                              + " lookup=" + QString::number(int(found.state));
    if (found.state == OrderLookupResult::State::found) {
        // The placeholder is left in the list while the refresh fetches the order's own row, so
        // the order does not vanish in between.
        dropPendingOutcome(clientId, false);
        svc.refresh().refreshAfterOrderAction(account, request.isFutures(), false);
        co_return OrderResult::ok(adapter->platform(), Json(found.order), foundOrderId(found.order, clientId));
    }
    co_return outcomeUnknownResult(request, std::nullopt);
}

// Gives each overdue entry of one account and market one more look-up. Found and proved-not-placed
// entries are removed; the rest stay for the next call.
QCoro::Task<void> OrderOutcomes::settlePendingOutcomes(OrderAccount account, bool isFutures)
{
    // The keys are collected first because the loop below suspends, and the map may change during
    // a suspension.
    QStringList due;
    const qint64 now = Clock::instance().nowMs();
    // Past its look-up window, also one whose own look-ups never ran to the end (a submission that
    // threw, a look-up cut short).
    for (auto it = m_pendingOutcomes.cbegin(); it != m_pendingOutcomes.cend(); ++it)
        if ((it->windowEnded || now - it->sinceMs >= svc.kOutcomeLookupWindowMs) && it->request.isFutures() == isFutures
            && AccountKeyUtils::keysReferToSameAccount(it->accountKey, account.accountKey))
            due << it.key();
    for (const QString& cid : due) {
        const auto it = m_pendingOutcomes.constFind(cid);
        // May have been resolved while an earlier id was being looked up.
        if (it == m_pendingOutcomes.constEnd())
            continue;
        // A copy, as the entry can disappear during the look-up. Credentials filled in below stay
        // in this copy and are not written to the map, so a restored entry gets them anew on each
        // call.
        PendingOutcome p = it.value();
        // Kept across a quit without credentials: the refreshed account's own serve.
        if (p.account.apiKey.trimmed().isEmpty())
            p.account = account;
        OrderPlatformAdapter* adapter = svc.adapterOf(p.request.platform, p.request.marketType);
        OrderLookupResult found;
        // Set in advance so that a platform without an adapter ends in the failed case.
        found.state = OrderLookupResult::State::failed;
        // Taken before the request, not after the reply. With an expiry at 10,000, a look-up
        // started at 9,990 and answered at 10,050 proves nothing: the exchange may have read its
        // list first and accepted the order at 9,995.
        const qint64 lookupStartedAt = Clock::instance().epochMs();
        if (adapter) {
            try {
                found = co_await adapter->lookupOrderOf(p.account, p.request);
            } catch (const std::exception&) {
                found.state = OrderLookupResult::State::failed;
            }
        }
        // Resolved during the look-up, so this answer is out of date.
        if (!m_pendingOutcomes.contains(cid))
            continue;
        qDebug().noquote() << "[OrderService][submit][outcome-settle] clientOrderId=" + cid
                                  + " lookup=" + QString::number(int(found.state));
        switch (found.state) {
        case OrderLookupResult::State::found:
            // Live: its row comes with the snapshots; done: nothing to show.
            dropPendingOutcome(cid, true);
            // Only an order that is still open needs a refresh to bring its row; for a status such
            // as FILLED, removing the placeholder is enough.
            if (const QString s = R::text(found.order, "status").toUpper();
                s == QLatin1String("NEW") || s == QLatin1String("PARTIALLY_FILLED"))
                svc.refresh().refreshAfterOrderAction(p.account, isFutures, false);
            break;
        case OrderLookupResult::State::notFound:
            // The write's expiry had passed and the list of that kind of order does not hold it: it
            // was not placed. Without that proof it stays unknown, looked up at each refresh.
            if (provedNotPlaced(p, lookupStartedAt))
                settleNotPlaced(cid);
            else if (!p.windowEnded)
                notePendingOutcome(p.account, p.request, true);
            break;
        case OrderLookupResult::State::unsupported:
            // No look-up sees this kind of order: it stays unknown for the trader to check.
        case OrderLookupResult::State::failed:
            // Done once per entry: after that windowEnded is set and the row is not rebuilt at
            // each refresh.
            if (!p.windowEnded)
                notePendingOutcome(p.account, p.request, true);
            break;
        }
    }
}

// Half of the proof: the caller must also have got notFound from that look-up. An expiry of 5,000
// is met by a start at 5,000 but not at 4,999. Without a known expiry the answer is always false,
// however old the entry is.
bool OrderOutcomes::provedNotPlaced(const PendingOutcome& p, qint64 lookupStartedAtMs)
{
    return p.expiresAtMs > 0 && lookupStartedAtMs >= p.expiresAtMs;
}

void OrderOutcomes::settleNotPlaced(const QString& clientOrderId)
{
    const auto it = m_pendingOutcomes.constFind(clientOrderId);
    if (it == m_pendingOutcomes.constEnd())
        return;
    // Copied first, because the drop erases the entry that the iterator points to.
    const OrderRequest request = it->request;
    const QString accountKey = it->accountKey;
    // The row goes as well, since no snapshot will bring an order that was not placed.
    dropPendingOutcome(clientOrderId, true);
    qDebug().noquote() << "[OrderService][submit][outcome-not-placed] clientOrderId=" + clientOrderId;
    const TextParams params{{QStringLiteral("platform"), request.platform},
                            {QStringLiteral("side"), orderSideWire(request.side)},
                            {QStringLiteral("quantity"), QString::number(request.quantity, 'g', 12)},
                            {QStringLiteral("symbol"), request.symbol},
                            {QStringLiteral("clientOrderId"), clientOrderId}};
    AppNotificationRequest notice;
    notice.type = AppNotificationType::system;
    notice.level = AppNotificationLevel::warning;
    notice.title = lookUpText(QStringLiteral("order_outcome_not_placed_title"));
    notice.body = lookUpTextWithParams(QStringLiteral("order_outcome_not_placed_detail"), params);
    notice.source = QStringLiteral("order");
    notice.symbol = request.symbol;
    notice.accountKey = accountKey;
    notice.metadata = JsonObject{{"type", "order_outcome_not_placed"},
                                 {"platform", toStd(request.platform)},
                                 {"clientOrderId", toStd(clientOrderId)}};
    attachNotificationTextKeys(notice.textKeys, QStringLiteral("order_outcome_not_placed_title"),
                               QStringLiteral("order_outcome_not_placed_detail"), params);
    // The trader was shown this order as unknown, so its disappearance is announced instead of the
    // row just vanishing.
    AppNotificationService::to().notify(std::move(notice));
}

namespace {

// Keeps "not given" apart from 0. Read as a plain 0, a market order's missing price would come
// back from the file as a real price of zero.
std::optional<double> optionalNumber(const Json& o, std::string_view key)
{
    const Json* v = JsonRead::find(o, key);
    return v && v->is_number() ? std::optional<double>(JsonRead::asNum(*v, 0)) : std::nullopt;
}

} // namespace

// Writes the whole list each time, from both the pending entries and the writes still awaiting an
// answer. False means that a write failed; having no path, or being in the middle of a restore,
// counts as success.
bool OrderOutcomes::storePendingOutcomes() const
{
    // Restoring stores nothing: the file already holds what is read from it.
    if (m_pendingOutcomeStorePath.isEmpty() || m_restoring)
        return true;
    JsonArray items;
    // Starts with the awaited writes and lets a pending entry replace one of the same client id,
    // so an id is stored once.
    QHash<QString, PendingOutcome> all = m_awaitingAnswers;
    for (auto it = m_pendingOutcomes.cbegin(); it != m_pendingOutcomes.cend(); ++it)
        all.insert(it.key(), it.value());
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        // An item without an account key would be skipped at the restore anyway.
        if (it->accountKey.isEmpty())
            continue;
        const OrderRequest& r = it->request;
        // The enums go in as numbers, so renumbering one changes the meaning of files already
        // stored. Start time, expiry, windowEnded and the account's credentials are not written.
        JsonObject o;
        o["clientOrderId"] = toStd(it.key());
        o["accountKey"] = toStd(it->accountKey);
        o["platform"] = toStd(r.platform);
        o["symbol"] = toStd(r.symbol);
        o["marketType"] = int(r.marketType);
        o["side"] = int(r.side);
        o["type"] = int(r.type);
        o["quantity"] = r.quantity;
        o["quantityUnit"] = int(r.quantityUnit);
        // Optional values are written only when set, so that the restore can tell a missing one
        // from zero or false.
        if (r.referencePrice)
            o["referencePrice"] = *r.referencePrice;
        if (r.price)
            o["price"] = *r.price;
        if (r.triggerPrice)
            o["triggerPrice"] = *r.triggerPrice;
        if (r.reduceOnly)
            o["reduceOnly"] = *r.reduceOnly;
        if (r.mode)
            o["mode"] = toStd(*r.mode);
        // The extras that look-ups read; never a credential.
        JsonObject extra;
        // A fixed list of keys: a new extra that a look-up depends on has to be added here, or the
        // look-up will lack it after a restart.
        for (const char* k : {"outcomeSinceMs", "positionSide", "clientAlgoId", "htxOrderKind", "tpsl_order_type",
                              "htxQuantityInContract", "algoOrderType", "bybitSpotOrderFilter", "marginType"})
            if (const auto* v = r.extra.if_contains(k))
                extra[k] = *v;
        o["extra"] = std::move(extra);
        items.push_back(Json(std::move(o)));
    }
    // On a full or failing disk the last stored list stays whole: what it lacks is still held here and
    // looked up while the app runs, and the trader is told to check the exchange before quitting.
    const DurableWriteResult written = writeFileDurably(m_pendingOutcomeStorePath, writeJsonBytes(Json(std::move(items))));
    if (!written.ok) {
        qWarning().noquote() << "[OrderService][outcome-store] not stored, previous file kept path="
                                    + m_pendingOutcomeStorePath + " error=" + written.error;
        FileStorageNotice::instance().notSaved(m_pendingOutcomeStorePath, written.error,
                                               QStringLiteral("pending_outcomes_not_saved_message"));
        return false;
    }
    FileStorageNotice::instance().saved(m_pendingOutcomeStorePath);
    return true;
}

// Sets where entries are stored and at once restores what the file holds. An empty path turns
// storing off, and a missing file is simply an empty start.
void OrderOutcomes::setPendingOutcomeStorePath(const QString& path)
{
    m_pendingOutcomeStorePath = path;
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.exists())
        return;
    // Stays empty when the file cannot be opened, which is then handled like content that is not a
    // JSON array.
    std::optional<Json> stored;
    if (file.open(QIODevice::ReadOnly))
        stored = parseJson(file.readAll());
    file.close();
    if (!stored || !stored->is_array()) {
        // Never dropped silently: the next store would replace it, so it goes aside first and the trader
        // checks the exchange for the orders it held.
        const QString aside = keepUnreadableFileAside(path);
        qWarning().noquote() << "[OrderService][outcome-store] unreadable, kept aside path=" + path + " aside=" + aside;
        // If no name for the moved file comes back, the notice names the original path.
        FileStorageNotice::instance().setAside(path, aside.isEmpty() ? path : aside,
                                               QStringLiteral("pending_outcomes_set_aside_message"));
        return;
    }
    // Each restored item calls notePendingOutcome, which stores. Without this flag the first of
    // three items would overwrite the file with itself alone, and a stop at that moment would lose
    // the other two.
    m_restoring = true;
    // Resets the flag on every way out, an exception included; left set, it would silently stop
    // all later stores.
    const auto restored = qScopeGuard([this] { m_restoring = false; });
    for (const Json& item : stored->get_array()) {
        // A bad item is skipped on its own, so that it does not cost the others.
        if (!item.is_object())
            continue;
        OrderRequest r;
        r.clientOrderId = JsonRead::str(item, "clientOrderId").trimmed();
        r.platform = JsonRead::str(item, "platform");
        r.symbol = JsonRead::str(item, "symbol");
        r.marketType = JsonRead::integer(item, "marketType") == int(OrderMarketType::futures) ? OrderMarketType::futures
                                                                                                : OrderMarketType::spot;
        r.side = JsonRead::integer(item, "side") == int(OrderSide::sell) ? OrderSide::sell : OrderSide::buy;
        // Checked against the enum's range because notePendingOutcome uses the number as an index
        // into its table of type names. A stored -1, for example, becomes a limit order.
        const qint64 type = JsonRead::integer(item, "type");
        r.type = type >= 0 && type <= int(OrderTypeKind::limitStopLoss) ? OrderTypeKind(type) : OrderTypeKind::limit;
        r.quantity = JsonRead::num(item, "quantity");
        r.quantityUnit = JsonRead::integer(item, "quantityUnit") == int(OrderQuantityUnit::quote) ? OrderQuantityUnit::quote
                                                                                                   : OrderQuantityUnit::base;
        r.referencePrice = optionalNumber(item, "referencePrice");
        r.price = optionalNumber(item, "price");
        r.triggerPrice = optionalNumber(item, "triggerPrice");
        // Tests for the key first, so that a flag never set stays unset instead of turning into
        // false.
        if (JsonRead::find(item, "reduceOnly"))
            r.reduceOnly = JsonRead::boolean(item, "reduceOnly");
        if (const QString mode = JsonRead::str(item, "mode"); !mode.isEmpty())
            r.mode = mode;
        r.extra = JsonRead::object(item, "extra");
        // Holds only platform and key; settlePendingOutcomes puts the refreshed account in its
        // place when the API key is empty.
        OrderAccount account;
        account.platform = r.platform;
        account.accountKey = JsonRead::str(item, "accountKey").trimmed();
        if (r.clientOrderId->isEmpty() || account.accountKey.isEmpty() || r.platform.isEmpty())
            continue;
        // Passed as past its window: no polling loop runs for a restored order, and this way the
        // next settlePendingOutcomes for its account and market takes it up.
        notePendingOutcome(account, r, true);
        qDebug().noquote() << "[OrderService][outcome-store] restored clientOrderId=" + *r.clientOrderId
                                  + " accountKey=" + account.accountKey;
    }
}

// Cancels an order that may or may not exist. The cancel is sent by client id, and then a look-up,
// more than the cancel's reply, decides what is reported. Only a proof that the order was found or
// not placed removes the entry.
QCoro::Task<OrderResult> OrderOutcomes::cancelPendingOutcomeRow(QString accountKey, OrderRow row)
{
    const QString clientId = clientIdOf(row);
    const QString platform = R::text(row, "platform");
    const auto it = m_pendingOutcomes.constFind(clientId);
    if (clientId.isEmpty() || it == m_pendingOutcomes.constEnd()) {
        // Resolved meanwhile: the lists now show the order as the exchange holds it.
        for (OrderRowList* list : {&svc.mutableFuturesOpenOrders(), &svc.mutableSpotOpenOrders()}) {
            // Without an entry the market is not known, so leftover placeholders of this id are
            // cleared from both lists. No cancel is sent on this path.
            OrderRows kept = svc.lists().currentAccountOrders(*list, accountKey);
            const auto before = kept.size();
            std::erase_if(kept, [&](const OrderRow& r) { return isPendingRow(r) && clientIdOf(r) == clientId; });
            if (kept.size() != before)
                list->replaceAccount(accountKey, std::move(kept));
        }
        co_return OrderResult::fail(lookUpText(QStringLiteral("order_pending_cancel_resolved")), platform,
                                    QString::fromLatin1(OrderReason::cancelFailed));
    }
    // A copy, since the entry can be removed during the suspensions below.
    const PendingOutcome p = it.value();
    const TextParams params{{QStringLiteral("clientOrderId"), clientId}, {QStringLiteral("platform"), TradePlatform::displayName(p.request.platform)}};
    OrderPlatformAdapter* adapter = svc.adapterOf(p.request.platform, p.request.marketType);
    TradePlatformService* service = nullptr;
    // An exception leaves the service null, which the next test turns into the "still unknown"
    // result.
    try {
        service = &TradePlatformRouter::getService(p.request.platform);
    } catch (const std::exception&) {
    }
    if (!adapter || !service)
        co_return OrderResult::fail(lookUpTextWithParams(QStringLiteral("order_pending_cancel_still_unknown"), params),
                                    p.request.platform, QString::fromLatin1(OrderReason::cancelFailed));
    // By the client id alone: the exchange's order id is not known.
    OrderRow target = row;
    eraseKey(target, kPendingFlag);
    // The status and the labels are placeholder texts set by notePendingOutcome, not values of the
    // exchange.
    for (const char* k : {"orderId", "algoId", "status", "statusLabel", "typeLabel"})
        eraseKey(target, k);
    JsonObject reply;
    // An exception does not end the method: the request may have reached the exchange all the
    // same, and the look-up below tells.
    try {
        reply = co_await adapter->cancelOrderByContext(p.account, target, service);
    } catch (const std::exception&) {
    }
    qDebug().noquote() << "[OrderService][cancel][outcome-pending] clientOrderId=" + clientId
                              + " confirmed=" + (R::isCancelReplyConfirmed(reply) ? "true" : "false");
    // Some exchanges confirm the cancel of an id they do not hold: what the exchange holds under that
    // client id says what happened.
    OrderLookupResult found;
    // Taken before the look-up for the same reason as in settlePendingOutcomes.
    const qint64 lookupStartedAt = Clock::instance().epochMs();
    try {
        found = co_await adapter->lookupOrderOf(p.account, p.request);
    } catch (const std::exception&) {
        found.state = OrderLookupResult::State::failed;
    }
    // If the entry was resolved during the waits, a notFound here contradicts that and must not be
    // reported as "not placed". It is downgraded to failed, while a found order stays valid.
    if (!m_pendingOutcomes.contains(clientId) && found.state != OrderLookupResult::State::found)
        found.state = OrderLookupResult::State::failed;
    // Kept now because a second cancel may overwrite the reply; the trader then reads the reason
    // of the first one.
    const QString refusal = R::text(reply, "message");
    switch (found.state) {
    case OrderLookupResult::State::found: {
        // From here on the order is known to exist and is an ordinary one, even if the cancel
        // turns out to have failed.
        dropPendingOutcome(clientId, true);
        svc.refresh().refreshAfterOrderAction(p.account, p.request.isFutures(), false);
        // The state may sit in any of three fields, so they are joined and searched as one text.
        const QString status = (R::text(found.order, "status") + u' ' + R::text(found.order, "orderStatus") + u' '
                                + R::text(found.order, "state"))
                                   .toUpper();
        // Tested before FILLED, so that a text like "PARTIALLY_FILLED_CANCELED" counts as
        // cancelled. The stem matches both spellings, CANCELED and CANCELLED.
        if (status.contains(QLatin1String("CANCEL")))
            co_return OrderResult::ok(p.request.platform, Json(found.order), clientId);
        // "FILLED" also occurs in "PARTIALLY_FILLED", which is still open; the second test lets
        // that one go on to the cancel below.
        if (status.contains(QLatin1String("FILLED")) && !status.contains(QLatin1String("PARTIAL")))
            co_return OrderResult::fail(lookUpText(QStringLiteral("order_cancel_outcome_filled")), p.request.platform,
                                        QString::fromLatin1(OrderReason::cancelFailed), Json(found.order));
        // Live and the cancel by client id not confirmed (some kinds are cancelled only by the
        // exchange's id): once more, by the id the look-up found, through the kind's cancel.
        if (!R::isCancelReplyConfirmed(reply)) {
            OrderRow byId = target;
            // Where the exchange holds it (an isolated order found in the isolated lists) decides whose cancel it takes.
            if (const QString margin = R::text(found.order, "marginType").trimmed(); !margin.isEmpty())
                byId["marginType"] = toStd(margin);
            // Only one kind of id is set: an algoId rules out the order ids, and among those the
            // first that is not blank wins.
            if (const QString algoId = R::text(found.order, "algoId").trimmed(); !algoId.isEmpty()) {
                byId["algoId"] = toStd(algoId);
            } else {
                for (auto k : {"orderId", "order_id_str", "order_id"})
                    if (const QString id = R::text(found.order, k).trimmed(); !id.isEmpty()) {
                        byId["orderId"] = toStd(id);
                        break;
                    }
            }
            // Equal rows mean that the look-up added nothing new, and the same cancel would only
            // be sent again.
            if (byId != target) {
                try {
                    reply = co_await adapter->cancelOrderByContext(p.account, byId, service);
                    // Reached only when the call returned. After an exception, reply and target
                    // both still belong to the first attempt.
                    target = std::move(byId);
                } catch (const std::exception&) {
                }
                qDebug().noquote() << "[OrderService][cancel][outcome-pending][by-id] clientOrderId=" + clientId
                                          + " confirmed=" + (R::isCancelReplyConfirmed(reply) ? "true" : "false");
            }
        }
        // Live, with a confirmed cancel: the exchange ends it; its own row shows that.
        if (R::isCancelReplyConfirmed(reply)) {
            // target is the row of the last cancel that returned, with the id it used, so that is
            // what gets remembered.
            svc.lists().rememberRecentLocalOpenOrderCancel(accountKey, target);
            co_return OrderResult::ok(p.request.platform, Json(reply), clientId);
        }
        // Extends a copy, as only this text needs the message. When the exchange gave no reason, a
        // general one is filled in.
        TextParams live = params;
        live.push_back({QStringLiteral("message"), refusal.isEmpty() ? lookUpText(QStringLiteral("order_cancel_not_confirmed")) : refusal});
        co_return OrderResult::fail(lookUpTextWithParams(QStringLiteral("order_pending_cancel_live"), live),
                                    p.request.platform, QString::fromLatin1(OrderReason::cancelFailed), Json(found.order));
    }
    case OrderLookupResult::State::notFound:
        // Past its expiry the exchange no longer takes that write: it was never placed.
        if (provedNotPlaced(p, lookupStartedAt)) {
            dropPendingOutcome(clientId, true);
            co_return OrderResult::fail(lookUpTextWithParams(QStringLiteral("order_pending_cancel_not_placed"), params),
                                        p.request.platform, QString::fromLatin1(OrderReason::cancelFailed));
        }
        break;
    case OrderLookupResult::State::failed:
    case OrderLookupResult::State::unsupported:
        break;
    }
    // Reached when the look-up failed, is unsupported, or found nothing without proof by expiry.
    // Neither entry nor row is removed here, so an order still pending is looked up again later.
    co_return OrderResult::fail(lookUpTextWithParams(QStringLiteral("order_pending_cancel_still_unknown"), params),
                                p.request.platform, QString::fromLatin1(OrderReason::cancelFailed));
}

} // namespace morvi
