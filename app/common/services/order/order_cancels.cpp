/*
 * Cancels open futures and spot orders for one account and brings the local order state in line
 * with the exchange's reply. Both entry points hand rows with an unknown outcome to a separate
 * service, load the account record, and then send one cancel per order through the platform's
 * adapter; spot may first try to cancel a whole order list with one request. The code here
 * remembers a cancel and drops local rows only after a confirmed reply, and problems come back as
 * a failed OrderResult. Lists, refreshes and adapters are shared through svc, so open orders can
 * change while a coroutine waits for the exchange.
 */
#include "common/services/order/order_cancels.h"
#include "common/services/order_service.h"

#include <algorithm>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/order_row_rules_cancel.h"
#include "common/models/trade_platform.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

QString platformCancelFailed(const QString& platform)
{
    return lookUpTextWithParams(QStringLiteral("platform_cancel_failed"), {{QStringLiteral("platform"), TradePlatform::displayName(platform)}});
}

// Text for a group cancel that ended short of its total: with 2 of 3 orders done, the placeholders
// receive "2", "3" and the message of the first failure. An empty message is replaced by the
// general retry text, so the sentence has no gap.
QString partialText(int done, int total, const QString& message)
{
    return lookUpTextWithParams(QStringLiteral("group_cancel_partial_failed"),
                                {{QStringLiteral("success"), QString::number(done)},
                                 {QStringLiteral("total"), QString::number(total)},
                                 {QStringLiteral("message"), message.isEmpty() ? lookUpText(QStringLiteral("please_retry_later")) : message}});
}

// Summary stored as the raw payload of a group result, since a group has no single exchange reply
// to pass on.
JsonObject counts(bool success, int done, int total)
{
    return JsonObject{{"success", success}, {"canceled", done}, {"total", total}};
}

QString replyMessage(const JsonObject& reply)
{
    return R::text(reply, "message");
}

// The exchange service of a platform; none for a platform the router does not know.
TradePlatformService* serviceFor(const QString& platform, QString* error)
{
    // The router reports an unknown platform by throwing. Here that becomes a null return plus
    // text in error, so the coroutines can answer with a normal failed result. On success error is
    // left untouched, and the pointer refers to an object the router hands out by reference, so
    // callers must not delete it.
    try {
        return &TradePlatformRouter::getService(platform);
    } catch (const UnsupportedPlatformError& e) {
        *error = lookUpTextWithParams(e.textKey, {{QStringLiteral("platform"), TradePlatform::displayName(platform)}});
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    return nullptr;
}

// A reply without a verdict (the adapter's time-out or lost answer): a failure that callers read as unknown.
OrderResult failedCancel(OrderResult result, const JsonObject& reply)
{
    // Only the delivery mark differs between the two branches; message, reason and raw reply stay
    // as the caller built them. The group loops read this mark to decide whether the whole group
    // counts as unknown.
    return R::isCancelReplyUnknown(reply) ? std::move(result).withDelivery(OrderDelivery::unknown) : std::move(result);
}

OrderResult unsupported(const QString& platform, const QString& error)
{
    return OrderResult::fail(error, platform, QString::fromLatin1(OrderReason::orderException));
}

} // namespace

// Cancels the row or, where the exchange's rules allow it, every open order of its group.
// Arguments are taken by value because the coroutine suspends, and references to the caller's
// objects might no longer be valid when it resumes.
QCoro::Task<OrderResult> OrderCancels::cancelFuturesOrderByAccountKey(QString accountKey, OrderRow row)
{
    // Checked before anything else: it is not certain what the exchange holds for such a row, so
    // it takes its own path and skips the account lookup, the grouping and the dispatch below.
    if (R::isTrue(row, "__outcomeUnknown"))
        co_return co_await svc.outcomes().cancelPendingOutcomeRow(accountKey, row);
    // The cancel is signed with the account's own credentials.
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), R::text(row, "platform"),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    // From here on the platform comes from the account record. The row's own platform field serves
    // only for the failure above, where no record exists.
    const QString platform = JsonRead::str(*record, "platform").trimmed();
    OrderRows members;
    const OrderRowExchange* rules = orderRowExchange(platform.toUpper());
    // Grouping needs three things: known rules for the exchange, rules that permit futures groups,
    // and a row that does not opt out through disableGroupedCancel. Otherwise the row is cancelled
    // alone.
    if (rules && rules->cancelsFuturesGroups() && !R::isTrue(row, "disableGroupedCancel"))
        members = resolveGroupedCancelOrders(accountKey, row);
    else
        members = {row};
    // A group of one is handled as a plain cancel, so the caller gets the exchange's own reply and
    // id instead of group counts. The last argument lets that call schedule the refresh itself;
    // the loop below passes false and schedules one refresh for the whole group.
    if (members.size() < 2) {
        const OrderRow single = members.empty() ? row : members.front();
        co_return co_await cancelSingleFuturesOrderByAccountKey(*record, accountKey, single, true);
    }
    // Legs first, then the entry; every member is tried.
    int done = 0;
    // Stays true once any member that still counts as failed had an unclear reply, because the
    // result for the whole group is then unclear too.
    bool unknown = false;
    QString firstFailure;
    for (const OrderRow& member : members) {
        const OrderResult r = co_await cancelSingleFuturesOrderByAccountKey(*record, accountKey, member, false);
        // A member that failed but is no longer open was filled or cancelled meanwhile.
        if (r.success || !svc.lists().isOrderStillOpen(accountKey, member)) {
            ++done;
            continue;
        }
        unknown = unknown || r.delivery == OrderDelivery::unknown;
        // Only the first failure's message is kept for the summary; later ones are dropped. An
        // empty one is replaced by a general text, which also keeps a later member from taking its
        // place.
        if (firstFailure.isEmpty())
            firstFailure = r.message.value_or(QString()).isEmpty() ? lookUpText(QStringLiteral("cancel_failed"))
                                                                  : *r.message;
    }
    // Runs whether or not all members succeeded, since even a partial cancel changes what the
    // exchange reports as open.
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    const int total = int(members.size());
    // The group key takes the place of the exchange order id in the result, as several orders were
    // cancelled and no single id would describe them.
    if (done == total)
        co_return OrderResult::ok(platform, Json(counts(true, done, total)), resolveOrderGroupKey(row));
    OrderResult failed = OrderResult::fail(partialText(done, total, firstFailure), platform,
                                           QString::fromLatin1(OrderReason::cancelGroupFailed),
                                           Json(counts(false, done, total)));
    co_return unknown ? std::move(failed).withDelivery(OrderDelivery::unknown) : failed;
}

// Sends one futures cancel and sorts the reply into three cases: empty, not confirmed, and
// confirmed. Only the last reaches finishFuturesCancel, so after a failure the local row is left
// as it was. scheduleSnapshotRefresh is false when a group caller does the refresh once at the
// end.
QCoro::Task<OrderResult> OrderCancels::cancelSingleFuturesOrderByAccountKey(Json accountRecord, QString accountKey,
                                                                            OrderRow row, bool scheduleSnapshotRefresh)
{
    const QString platform = JsonRead::str(accountRecord, "platform").trimmed();
    QString error;
    TradePlatformService* service = serviceFor(platform, &error);
    if (!service)
        co_return unsupported(platform, error);
    const OrderRowExchange* rules = orderRowExchange(platform.toUpper());
    // Affects only the debug lines; the cancel takes the same path with or without tracing.
    const bool traced = rules && rules->tracesFuturesCancel();
    if (traced)
        qDebug().noquote() << "[HTX][cancel][order-service][dispatch] accountKey=" + accountKey + " symbol=" +
                                  R::text(row, "symbol") + " orderId=" + R::text(row, "orderId") +
                                  " clientOrderId=" + R::text(row, "clientOrderId") +
                                  " isAlgo=" + (R::isTrue(row, "isAlgo") ? "true" : "false") +
                                  " isPlan=" + (R::isTrue(row, "isPlan") ? "true" : "false") +
                                  " isTpSl=" + (R::isTrue(row, "isTpSl") ? "true" : "false") +
                                  " algoSubType=" + R::text(row, "algoSubType") + " side=" + R::text(row, "side") +
                                  " positionSide=" + R::text(row, "positionSide");
    const JsonObject reply = co_await dispatchFuturesCancelByPlatform(accountRecord, accountKey, row, platform, service);
    if (traced)
        qDebug().noquote() << "[HTX][cancel][order-service][response] accountKey=" + accountKey +
                                  " orderId=" + R::text(row, "orderId") + " success=" + R::text(reply, "success") +
                                  " message=" + replyMessage(reply) + " response=" + QString::fromStdString(writeJson(reply));
    // An empty reply has no message to show and no payload to attach, so it gets the general retry
    // text. It is returned without passing through failedCancel and therefore carries no unknown
    // mark from here.
    if (reply.empty()) {
        if (traced)
            qDebug().noquote() << "[HTX][cancel][order-service][empty-response] accountKey=" + accountKey +
                                      " orderId=" + R::text(row, "orderId");
        co_return OrderResult::fail(lookUpText(QStringLiteral("please_retry_later")), platform,
                                    QString::fromLatin1(OrderReason::cancelFailed));
    }
    // Without a positive confirmation the row stays until the exchange reports the order gone.
    if (!R::isCancelReplyConfirmed(reply)) {
        if (traced)
            qDebug().noquote() << "[HTX][cancel][order-service][business-failed] accountKey=" + accountKey +
                                      " orderId=" + R::text(row, "orderId") + " message=" + replyMessage(reply);
        const QString message = replyMessage(reply).isEmpty() ? platformCancelFailed(platform) : replyMessage(reply);
        // The raw reply is attached so that callers can inspect it, and failedCancel uses the same
        // reply to tell an unclear answer from a refusal.
        co_return failedCancel(OrderResult::fail(message, platform, QString::fromLatin1(OrderReason::cancelFailed), Json(reply)),
                               reply);
    }
    co_return finishFuturesCancel(accountKey, platform, row, reply, scheduleSnapshotRefresh, traced);
}

// Local bookkeeping after a confirmed futures cancel. It has no await, so nothing else on this
// thread can see the lists between the separate steps.
OrderResult OrderCancels::finishFuturesCancel(const QString& accountKey, const QString& platform, const OrderRow& row,
                                              const JsonObject& reply, bool scheduleSnapshotRefresh, bool traced)
{
    // The work is done on a copy because a row may lack its platform, which is then filled in from
    // the account; the caller's row stays unchanged.
    OrderRow copy = row;
    if (R::trimmed(copy, "platform").isEmpty())
        R::setText(copy, "platform", platform);
    // The cancel is recorded before the row is removed, and the position TP/SL sync comes after
    // the removal so that it works from a list without the cancelled order. Keep this order when
    // adding steps.
    svc.lists().rememberRecentLocalOpenOrderCancel(accountKey, copy);
    if (!R::isTrue(row, "suppressTradeLineCancelOverride"))
        svc.lists().rememberRecentCanceledTradeLineOverrides(accountKey, true, copy);
    svc.lists().removeOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, copy);
    svc.lists().syncPositionsTpSl(accountKey);
    if (traced)
        qDebug().noquote() << "[HTX][cancel][order-service][local-removed] accountKey=" + accountKey +
                                  " orderId=" + R::text(row, "orderId") +
                                  " remainingOpenOrders=" + QString::number(svc.lists().currentAccountOrders(svc.futuresOpenOrders(), accountKey).size());
    if (scheduleSnapshotRefresh)
        svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    return OrderResult::ok(platform, Json(reply), R::resolveFuturesCancelExchangeId(reply));
}

// Starts a new spot order snapshot after a cancel. A row can opt out through
// suppressSpotSnapshotRefresh, and an exchange can through its rules; a platform without rules is
// still refreshed.
void OrderCancels::refreshSpotAfterCancel(const Json& accountRecord, const QString& accountKey, const OrderRow& row)
{
    const OrderRowExchange* rules = orderRowExchange(JsonRead::str(accountRecord, "platform").trimmed().toUpper());
    if (R::isTrue(row, "suppressSpotSnapshotRefresh") || (rules && !rules->refreshesAfterSpotCancel()))
        return;
    OrderRefreshOptions options;
    options.allowEmptyOpenOrders = true;
    options.bypassGlobalLimiter = true;
    // The task is not awaited, so the cancel result is returned without waiting for the snapshot.
    // The outcome of the refresh is not looked at here.
    auto task = svc.refreshOrdersForAccount(svc.toOrderAccount(accountRecord, accountKey), false, false, options);
    Q_UNUSED(task);
}

// Spot counterpart of the futures bookkeeping. The cancel is remembered in every case, while the
// two flags control the other effects separately: suppressOverride skips the trade line override,
// and keepRow leaves the order in the open list.
void OrderCancels::forgetCancelledSpotOrder(const QString& accountKey, const OrderRow& order, bool suppressOverride,
                                            bool keepRow)
{
    svc.lists().rememberRecentLocalOpenOrderCancel(accountKey, order);
    if (!suppressOverride)
        svc.lists().rememberRecentCanceledTradeLineOverrides(accountKey, false, order);
    if (!keepRow)
        svc.lists().removeOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, order);
}

QCoro::Task<JsonObject> OrderCancels::dispatchFuturesCancelByPlatform(Json accountRecord, QString accountKey, OrderRow row,
                                                                      QString platform, TradePlatformService* exchangeService)
{
    OrderPlatformAdapter* adapter = svc.adapterOf(platform, OrderMarketType::futures);
    // A missing adapter is answered in the form of an exchange reply with success false and a
    // message. The reply is not empty, so the callers can show this specific text instead of the
    // general retry text.
    if (!adapter)
        co_return JsonObject{{"success", false},
                             {"message", toStd(lookUpText(QStringLiteral("current_platform_does_not_support_cancel_order")))}};
    co_return co_await adapter->cancelOrderByContext(svc.toOrderAccount(accountRecord, accountKey), row, exchangeService);
}

QCoro::Task<JsonObject> OrderCancels::dispatchSpotCancelByPlatform(Json accountRecord, QString accountKey, OrderRow row,
                                                                   QString platform, TradePlatformService* exchangeService)
{
    OrderPlatformAdapter* adapter = svc.adapterOf(platform, OrderMarketType::spot);
    if (!adapter)
        co_return JsonObject{{"success", false},
                             {"message", toStd(lookUpText(QStringLiteral("current_platform_does_not_support_cancel_order")))}};
    co_return co_await adapter->cancelOrderByContext(svc.toOrderAccount(accountRecord, accountKey), row, exchangeService);
}

// Tries up to three ways in turn: the Binance order list as a whole, then each member of a local
// group, then the single row. The service is resolved once at the start and reused for all of
// them.
QCoro::Task<OrderResult> OrderCancels::cancelSpotOrderByAccountKey(QString accountKey, OrderRow row)
{
    if (R::isTrue(row, "__outcomeUnknown"))
        co_return co_await svc.outcomes().cancelPendingOutcomeRow(accountKey, row);
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), R::text(row, "platform"),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    const QString platform = JsonRead::str(*record, "platform").trimmed();
    const QString platformUpper = platform.toUpper();
    QString error;
    TradePlatformService* service = serviceFor(platform, &error);
    if (!service)
        co_return unsupported(platform, error);
    const bool suppressOverride = R::isTrue(row, "suppressTradeLineCancelOverride");
    // Keeps the local row in the list after a confirmed cancel, in both the group and the single
    // path. The cancel itself is still remembered.
    const bool preserve = R::isTrue(row, "preserveOpenOrderDuringTradeLineResubmit");
    const bool disableGrouped = R::isTrue(row, "disableGroupedCancel");

    if (shouldCancelBinanceSpotOrderList(disableGrouped, row, platformUpper)) {
        std::optional<OrderResult> listResult =
            co_await tryCancelBinanceSpotOrderListByAccountKey(*record, accountKey, row, service);
        // An empty optional means that no list request was sent, and the code goes on to the group
        // or single path. Any result, even a failed one, ends the call here, so a refused list
        // cancel is not followed by cancels of the separate orders.
        if (listResult)
            co_return *listResult;
    }
    // With grouping disabled the only member is the row itself, so the size check below leads to
    // the single path.
    const OrderRows members = disableGrouped ? OrderRows{row} : resolveGroupedSpotCancelOrders(accountKey, row);
    if (members.size() >= 2) {
        int done = 0;
        bool unknown = false;
        QString firstFailure;
        // Members are cancelled one after another and a failure does not stop the loop. Here only
        // a confirmed reply counts as done; the futures loop also accepts an order that has left
        // the open list.
        for (const OrderRow& member : members) {
            const auto outcome = co_await cancelOneSpotOrder(*record, accountKey, member, platform, service);
            const std::optional<JsonObject>& confirmed = outcome.first;
            const OrderResult& failure = outcome.second;
            if (!confirmed) {
                unknown = unknown || failure.delivery == OrderDelivery::unknown;
                // An empty reply (no raw) names the platform, as a reply without a message does.
                if (firstFailure.isEmpty())
                    firstFailure = !failure.raw || failure.message.value_or(QString()).isEmpty()
                        ? platformCancelFailed(platform)
                        : *failure.message;
                continue;
            }
            // The suppress flag is read from the member, as collectGroup has already copied it
            // there when the requested row has it set. The preserve flag comes from the requested
            // row and applies to the whole group.
            forgetCancelledSpotOrder(accountKey, member, R::isTrue(member, "suppressTradeLineCancelOverride"), preserve);
            ++done;
        }
        const int total = int(members.size());
        // Marks a group failure as unknown if any member's reply was unclear. The success return
        // does not use it, because reaching the full total means each member was confirmed.
        auto marked = [unknown](OrderResult r) {
            return unknown ? std::move(r).withDelivery(OrderDelivery::unknown) : r;
        };
        // With nothing cancelled there is no local change to reconcile, so this returns before the
        // refresh. With 1 of 3 done, the refresh is started first and the partial failure then
        // carries the counts.
        if (done == 0)
            co_return marked(OrderResult::fail(firstFailure.isEmpty() ? platformCancelFailed(platform) : firstFailure,
                                               platform, QString::fromLatin1(OrderReason::cancelSpotGroupFailed)));
        refreshSpotAfterCancel(*record, accountKey, row);
        if (done < total)
            co_return marked(OrderResult::fail(partialText(done, total, firstFailure), platform,
                                               QString::fromLatin1(OrderReason::cancelSpotGroupPartial),
                                               Json(counts(false, done, total))));
        co_return OrderResult::ok(platform, Json(counts(true, done, total)),
                                  QString::fromLatin1(OrderReason::cancelSpotGroupSuccess));
    }
    const auto outcome = co_await cancelOneSpotOrder(*record, accountKey, row, platform, service);
    const std::optional<JsonObject>& confirmed = outcome.first;
    if (!confirmed)
        co_return outcome.second;
    forgetCancelledSpotOrder(accountKey, row, suppressOverride, preserve);
    refreshSpotAfterCancel(*record, accountKey, row);
    co_return OrderResult::ok(platform, Json(*confirmed), R::resolveSpotCancelExchangeId(*confirmed));
}

// Exactly one half of the pair has meaning: a confirmed reply in first with a default OrderResult
// in second, or an empty first with the failure in second. Test first before reading second. It
// changes no local state; the caller does that after a confirmed reply.
QCoro::Task<std::pair<std::optional<JsonObject>, OrderResult>> OrderCancels::cancelOneSpotOrder(
    Json accountRecord, QString accountKey, OrderRow row, QString platform, TradePlatformService* service)
{
    const JsonObject reply = co_await dispatchSpotCancelByPlatform(accountRecord, accountKey, row, platform, service);
    if (reply.empty())
        co_return std::pair{std::optional<JsonObject>(),
                            OrderResult::fail(lookUpText(QStringLiteral("please_retry_later")), platform,
                                              QString::fromLatin1(OrderReason::cancelSpotFailed))};
    if (!R::isCancelReplyConfirmed(reply))
        co_return std::pair{std::optional<JsonObject>(),
                            failedCancel(OrderResult::fail(replyMessage(reply).isEmpty() ? platformCancelFailed(platform)
                                                                                         : replyMessage(reply),
                                                           platform, QString::fromLatin1(OrderReason::cancelSpotFailed),
                                                           Json(reply)),
                                         reply)};
    co_return std::pair{std::optional<JsonObject>(reply), OrderResult()};
}

QString OrderCancels::resolveOrderGroupKey(const OrderRow& row)
{
    return R::resolveOrderGroupKey(row);
}

QString OrderCancels::resolveSpotOrderGroupKey(const OrderRow& row)
{
    return R::resolveSpotOrderGroupKey(row);
}

namespace {

// Finds the orders that belong together with row, for both markets; groupKey decides membership
// and spot selects the flags and identity fields. The result is ordered by cancel priority, so
// callers should keep that order when sending.
OrderRows collectGroup(const OrderRows& accountRows, const QString& accountKey, const OrderRow& row,
                       QString (*groupKey)(const OrderRow&), bool spot)
{
    const QString key = groupKey(row);
    // Without this return, all rows that have no group key would compare equal and be cancelled
    // together.
    if (key.isEmpty())
        return {row};
    OrderRows candidates;
    if (const Json* grouped = R::get(row, "groupedOrders"); grouped && grouped->is_array())
        for (const Json& g : grouped->get_array())
            if (g.is_object())
                candidates.push_back(g.get_object());
    // The same order can come from three places: the row's groupedOrders, the account's open list
    // and the row itself. Adding row last covers an order that is in neither of the others.
    // Example: open orders A and B share a key and C has another; for row A the candidates are A,
    // B, C, A, the key test drops C, and A reaches the gathering step twice.
    candidates.insert(candidates.end(), accountRows.begin(), accountRows.end());
    candidates.push_back(row);
    OrderRows members;
    // Iterates by value because each candidate is changed before it is gathered; the shared open
    // list must not be altered here.
    for (OrderRow c : candidates) {
        if (groupKey(c) != key)
            continue;
        R::setText(c, "accountKey", accountKey);
        if (spot)
            for (auto flag : {"suppressTradeLineCancelOverride", "suppressSpotSnapshotRefresh",
                              "preserveOpenOrderDuringTradeLineResubmit"})
                if (R::isTrue(row, flag))
                    c[flag] = true;
        // The field lists name what identifies an order in each market: spot uses the order id and
        // client order id, while futures also has to tell algo orders apart by their own ids.
        if (spot)
            R::gatherByOrderKey(members, std::move(c), {"symbol", "orderId", "clientOrderId"});
        else
            R::gatherByOrderKey(members, std::move(c), {"symbol", "clientOrderId", "clientAlgoId", "algoId"});
    }
    return R::sortByCancelPriority(std::move(members));
}

} // namespace

OrderRows OrderCancels::resolveGroupedCancelOrders(const QString& accountKey, const OrderRow& row) const
{
    return collectGroup(svc.lists().currentAccountOrders(svc.futuresOpenOrders(), accountKey), accountKey, row, &R::resolveOrderGroupKey, false);
}

OrderRows OrderCancels::resolveGroupedSpotCancelOrders(const QString& accountKey, const OrderRow& row) const
{
    return collectGroup(svc.lists().currentAccountOrders(svc.spotOpenOrders(), accountKey), accountKey, row, &R::resolveSpotOrderGroupKey, true);
}

int OrderCancels::resolveCancelPriority(const OrderRow& row)
{
    return R::resolveCancelPriority(row);
}

bool OrderCancels::shouldCancelBinanceSpotOrderList(bool disableGroupedCancel, const OrderRow& row,
                                                    const QString& platformUpper)
{
    return R::shouldCancelBinanceSpotOrderList(disableGroupedCancel, row, platformUpper);
}

// Cancels a Binance spot order list with one request. It returns nothing if the service does not
// offer list cancels or if no usable list id can be found, and in both cases no request has been
// sent.
QCoro::Task<std::optional<OrderResult>> OrderCancels::tryCancelBinanceSpotOrderListByAccountKey(
    Json accountRecord, QString accountKey, OrderRow row, TradePlatformService* exchangeService)
{
    auto* canceller = dynamic_cast<SpotOrderListCanceller*>(exchangeService);
    const std::optional<JsonObject> target = resolveBinanceSpotOrderListCancelTarget(accountKey, row);
    if (!canceller || !target)
        co_return std::nullopt;
    const QString platform = JsonRead::str(accountRecord, "platform").trimmed();
    const QString symbol = R::text(*target, "symbol");
    const QString listId = R::text(*target, "orderListId");
    const QString clientListId = R::text(*target, "listClientOrderId");
    qDebug().noquote() << "[Binance][Spot][cancel-order-list][start] accountKey=" + accountKey + " symbol=" + symbol +
                              " orderListId=" + listId + " listClientOrderId=" + clientListId;
    const OrderAccount account = svc.toOrderAccount(accountRecord, accountKey);
    // Members are collected before the request, because the open list may change while the reply
    // is awaited and the rows to clean up could then no longer be found.
    const OrderRows members = resolveBinanceSpotOrderListCancelMembers(accountKey, row, *target);
    // Only one identifier is sent, and the order list id has priority. With listId "4711" and
    // clientListId "abc" the call gets an empty client id and "4711"; with an empty listId it gets
    // "abc" and an empty list id.
    const QString sentClientListId = listId.isEmpty() ? clientListId : QString();
    const JsonObject reply =
        co_await canceller->cancelSpotOrderList(account.apiKey, account.apiSecret, sentClientListId, listId, symbol);
    if (!R::isCancelReplyConfirmed(reply))
        co_return failedCancel(OrderResult::fail(replyMessage(reply).isEmpty() ? platformCancelFailed(platform) : replyMessage(reply),
                                                 platform, QString::fromLatin1(OrderReason::cancelBinanceSpotOrderListFailed),
                                                 Json(reply)),
                               reply);
    // The flag is taken from the requested row, since these members, unlike those from
    // collectGroup, have not had its flags copied to them. One confirmed list reply covers all
    // members, so each is forgotten without a reply of its own.
    for (const OrderRow& member : members)
        forgetCancelledSpotOrder(accountKey, member, R::isTrue(row, "suppressTradeLineCancelOverride"), false);
    refreshSpotAfterCancel(accountRecord, accountKey, row);
    co_return OrderResult::ok(platform, Json(reply), listId.isEmpty() ? clientListId : listId);
}

// Works out which list to cancel from the row, its groupedOrders and related open orders of the
// same account and symbol. The returned object holds a symbol and at least one of the two list
// ids; the other may be an empty string.
std::optional<JsonObject> OrderCancels::resolveBinanceSpotOrderListCancelTarget(const QString& accountKey,
                                                                               const OrderRow& row) const
{
    auto symOf = [](const OrderRow& r) { return R::firstPresentText(r, {"rawSymbol", "symbol"}).trimmed().toUpper(); };
    const QString symbol = symOf(row);
    if (symbol.isEmpty())
        return std::nullopt;
    const QString group = R::trimmed(row, "groupKey");
    // The prefix is 18 characters long, so "binance:spot:list:4711" yields "4711". Any other group
    // key yields an empty id, which same() never matches.
    const QString groupId = group.startsWith(QLatin1String("binance:spot:list:")) ? group.mid(18) : QString();
    const QString base = R::resolveBinanceSpotOrderListBaseGroupIdForCancel(row);
    OrderRows candidates{row};
    if (const Json* grouped = R::get(row, "groupedOrders"); grouped && grouped->is_array())
        for (const Json& g : grouped->get_array())
            if (g.is_object())
                candidates.push_back(g.get_object());
    // Two empty values do not count as equal; otherwise open orders without a list id would match
    // a row that also lacks one.
    auto same = [](const QString& a, const QString& b) { return !a.isEmpty() && a == b; };
    for (const OrderRow& r : svc.spotOpenOrders()) {
        if (R::trimmed(r, "accountKey") != accountKey || symOf(r) != symbol)
            continue;
        // One shared identifier is enough. The id inside the group key is compared with both list
        // id fields, because the key does not say which kind it holds.
        if (same(R::trimmed(r, "orderListId"), R::trimmed(row, "orderListId")) ||
            same(R::trimmed(r, "listClientOrderId"), R::trimmed(row, "listClientOrderId")) ||
            same(R::trimmed(r, "groupKey"), group) || same(R::trimmed(r, "orderListId"), groupId) ||
            same(R::trimmed(r, "listClientOrderId"), groupId) ||
            same(R::resolveBinanceSpotOrderListBaseGroupIdForCancel(r), base))
            candidates.push_back(r);
    }
    QString listId;
    // The first valid id wins, and row is the first candidate, so its own id takes priority over
    // those from grouped and open orders. The group key is used only if no candidate supplies one.
    for (const auto& c : candidates)
        if (R::isOrderListIdText(R::trimmed(c, "orderListId"))) {
            listId = R::trimmed(c, "orderListId");
            break;
        }
    if (listId.isEmpty() && R::isOrderListIdText(groupId))
        listId = groupId;
    QString clientListId;
    for (const auto& c : candidates)
        if (R::isListClientOrderIdText(R::trimmed(c, "listClientOrderId"))) {
            clientListId = R::trimmed(c, "listClientOrderId");
            break;
        }
    // The group id is tried as a client id only when no order list id was found either, so one
    // value from the group key is not used in both roles.
    if (clientListId.isEmpty() && listId.isEmpty() && R::isListClientOrderIdText(groupId))
        clientListId = groupId;
    if (listId.isEmpty() && clientListId.isEmpty())
        return std::nullopt;
    return JsonObject{{"symbol", toStd(symbol)}, {"orderListId", toStd(listId)}, {"listClientOrderId", toStd(clientListId)}};
}

// Collects the local rows that a successful list cancel should clear, using the target's ids as
// well as the row's group data. This also finds rows that share only the group key or base group
// id.
OrderRows OrderCancels::resolveBinanceSpotOrderListCancelMembers(const QString& accountKey, const OrderRow& row,
                                                                 const JsonObject& target) const
{
    auto symOf = [](const OrderRow& r) { return R::firstPresentText(r, {"rawSymbol", "symbol"}).trimmed().toUpper(); };
    const QString symbol = R::text(target, "symbol");
    const QString listId = R::text(target, "orderListId");
    const QString clientListId = R::text(target, "listClientOrderId");
    const QString group = R::trimmed(row, "groupKey");
    const QString base = R::resolveBinanceSpotOrderListBaseGroupIdForCancel(row);
    OrderRows candidates{row};
    if (const Json* grouped = R::get(row, "groupedOrders"); grouped && grouped->is_array())
        for (const Json& g : grouped->get_array())
            if (g.is_object())
                candidates.push_back(g.get_object());
    for (const OrderRow& r : svc.spotOpenOrders())
        if (R::trimmed(r, "accountKey") == accountKey)
            candidates.push_back(r);
    auto same = [](const QString& a, const QString& b) { return !a.isEmpty() && a == b; };
    OrderRows members;
    for (OrderRow c : candidates) {
        // Both sides of this comparison are trimmed and in upper case, as the target's symbol was
        // built with the same steps. It applies to grouped orders too, so an order for another
        // symbol is left out even if an id matches.
        if (symOf(c) != symbol)
            continue;
        if (!(same(R::trimmed(c, "orderListId"), listId) || same(R::trimmed(c, "listClientOrderId"), clientListId) ||
              same(R::trimmed(c, "groupKey"), group) || same(R::resolveBinanceSpotOrderListBaseGroupIdForCancel(c), base)))
            continue;
        // Sets the account on rows that came from groupedOrders, which may lack it, before they
        // are gathered and later passed to the list service.
        R::setText(c, "accountKey", accountKey);
        R::gatherByOrderKey(members, std::move(c), {"symbol", "orderId", "clientOrderId"});
    }
    return members;
}

QString OrderCancels::resolveBinanceSpotOrderListBaseGroupIdForCancel(const OrderRow& row)
{
    return R::resolveBinanceSpotOrderListBaseGroupIdForCancel(row);
}

} // namespace morvi
