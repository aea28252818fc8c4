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

QString partialText(int done, int total, const QString& message)
{
    return lookUpTextWithParams(QStringLiteral("group_cancel_partial_failed"),
                                {{QStringLiteral("success"), QString::number(done)},
                                 {QStringLiteral("total"), QString::number(total)},
                                 {QStringLiteral("message"), message.isEmpty() ? lookUpText(QStringLiteral("please_retry_later")) : message}});
}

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
    try {
        return &TradePlatformRouter::getService(platform);
    } catch (const UnsupportedPlatformError& e) {
        *error = lookUpTextWithParams(e.textKey, {{QStringLiteral("platform"), TradePlatform::displayName(platform)}});
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    return nullptr;
}

// A spot group's take-profit or stop-loss leg ("..._tp", "..._sl").
bool isSpotGroupLeg(const OrderRow& row)
{
    for (auto k : {"clientOrderId", "clientAlgoId", "orderLinkId"}) {
        const QString id = R::trimmed(row, k).toLower();
        if (id.startsWith(QLatin1String("qv_spot_tpsl_")))
            return id.endsWith(QLatin1String("_tp")) || id.endsWith(QLatin1String("_sl"));
    }
    return false;
}

// A cancel without a verdict (of an order, or of a group's member): unknown, never a plain failure. A
// group's first failure follows the text.
OrderResult unknownCancelResult(const QString& platform, std::optional<Json> raw, const QString& firstFailure = {})
{
    QString message = lookUpTextWithParams(QStringLiteral("order_cancel_outcome_unknown"),
                                           {{QStringLiteral("platform"), TradePlatform::displayName(platform)}});
    if (!firstFailure.isEmpty())
        message += u' ' + firstFailure;
    return OrderResult::fail(message, platform, QString::fromLatin1(OrderReason::outcomeUnknown), std::move(raw))
        .withDelivery(OrderDelivery::unknown);
}

OrderResult unsupported(const QString& platform, const QString& error)
{
    return OrderResult::fail(error, platform, QString::fromLatin1(OrderReason::orderException));
}

} // namespace

QCoro::Task<OrderResult> OrderCancels::cancelFuturesOrderByAccountKey(QString accountKey, OrderRow row)
{
    if (R::isTrue(row, "__outcomeUnknown"))
        co_return co_await svc.outcomes().cancelPendingOutcomeRow(accountKey, row);
    // The cancel is signed with the account's own credentials.
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), R::text(row, "platform"),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    const QString platform = JsonRead::str(*record, "platform").trimmed();
    OrderRows members;
    const OrderRowExchange* rules = orderRowExchange(platform.toUpper());
    if (rules && rules->cancelsFuturesGroups() && !R::isTrue(row, "disableGroupedCancel"))
        members = resolveGroupedCancelOrders(accountKey, row);
    else
        members = {row};
    if (members.size() < 2) {
        const OrderRow single = members.empty() ? row : members.front();
        co_return co_await cancelSingleFuturesOrderByAccountKey(*record, accountKey, single, true);
    }
    // The entry goes first; when it cannot be cancelled (it may be filling) its TP/SL legs stay,
    // so a filled entry is never left without protection.
    int done = 0;
    int unknown = 0;
    QString firstFailure;
    bool entryFailed = false;
    for (const OrderRow& member : members) {
        const bool isLeg = resolveCancelPriority(member) == 0;
        if (isLeg && entryFailed)
            continue;
        const OrderResult r = co_await cancelSingleFuturesOrderByAccountKey(*record, accountKey, member, false);
        if (r.success) {
            ++done;
            continue;
        }
        // An entry whose cancel is unknown may be filling: its legs stay, as after a failure.
        if (r.delivery == OrderDelivery::unknown) {
            ++unknown;
            entryFailed = entryFailed || !isLeg;
            continue;
        }
        if (isLeg && !svc.lists().isOrderStillOpen(accountKey, member)) {
            ++done;
            continue;
        }
        if (!isLeg)
            entryFailed = true;
        if (firstFailure.isEmpty())
            firstFailure = r.message.value_or(QString()).isEmpty() ? lookUpText(QStringLiteral("cancel_failed"))
                                                                  : *r.message;
    }
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    const int total = int(members.size());
    if (done == total)
        co_return OrderResult::ok(platform, Json(counts(true, done, total)), resolveOrderGroupKey(row));
    if (unknown > 0)
        co_return unknownCancelResult(platform, Json(counts(false, done, total)), firstFailure);
    co_return OrderResult::fail(partialText(done, total, firstFailure), platform,
                                QString::fromLatin1(OrderReason::cancelGroupFailed), Json(counts(false, done, total)));
}

QCoro::Task<OrderResult> OrderCancels::cancelSingleFuturesOrderByAccountKey(Json accountRecord, QString accountKey,
                                                                            OrderRow row, bool scheduleSnapshotRefresh)
{
    const QString platform = JsonRead::str(accountRecord, "platform").trimmed();
    QString error;
    TradePlatformService* service = serviceFor(platform, &error);
    if (!service)
        co_return unsupported(platform, error);
    const OrderRowExchange* rules = orderRowExchange(platform.toUpper());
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
    // An earlier cancel of this order had no verdict: its state decides whether one is sent.
    if (isCancelOutcomeUnknown(accountKey, row, true)) {
        UnknownCancelAnswer answer = co_await answerUnknownCancel(accountRecord, accountKey, row, true, {}, UnknownCancelStep::resend);
        if (answer.kind == UnknownCancelAnswer::Kind::cancelled)
            co_return finishFuturesCancel(accountKey, platform, row, answer.order, scheduleSnapshotRefresh, traced);
        if (answer.kind != UnknownCancelAnswer::Kind::resend)
            co_return answer.result;
    }
    const JsonObject reply = co_await dispatchFuturesCancelByPlatform(accountRecord, accountKey, row, platform, service);
    if (traced)
        qDebug().noquote() << "[HTX][cancel][order-service][response] accountKey=" + accountKey +
                                  " orderId=" + R::text(row, "orderId") + " success=" + R::text(reply, "success") +
                                  " message=" + replyMessage(reply) + " response=" + QString::fromStdString(writeJson(reply));
    if (reply.empty()) {
        if (traced)
            qDebug().noquote() << "[HTX][cancel][order-service][empty-response] accountKey=" + accountKey +
                                      " orderId=" + R::text(row, "orderId");
        co_return OrderResult::fail(lookUpText(QStringLiteral("please_retry_later")), platform,
                                    QString::fromLatin1(OrderReason::cancelFailed));
    }
    if (R::isCancelReplyUnknown(reply)) {
        UnknownCancelAnswer answer = co_await answerUnknownCancel(accountRecord, accountKey, row, true, reply, UnknownCancelStep::justSent);
        if (answer.kind == UnknownCancelAnswer::Kind::cancelled)
            co_return finishFuturesCancel(accountKey, platform, row, answer.order, scheduleSnapshotRefresh, traced);
        co_return answer.result;
    }
    // Without a positive confirmation the row stays until the exchange reports the order gone.
    if (!R::isCancelReplyConfirmed(reply)) {
        if (traced)
            qDebug().noquote() << "[HTX][cancel][order-service][business-failed] accountKey=" + accountKey +
                                      " orderId=" + R::text(row, "orderId") + " message=" + replyMessage(reply);
        const QString message = replyMessage(reply).isEmpty() ? platformCancelFailed(platform) : replyMessage(reply);
        co_return OrderResult::fail(message, platform, QString::fromLatin1(OrderReason::cancelFailed), Json(reply));
    }
    co_return finishFuturesCancel(accountKey, platform, row, reply, scheduleSnapshotRefresh, traced);
}

OrderResult OrderCancels::finishFuturesCancel(const QString& accountKey, const QString& platform, const OrderRow& row,
                                              const JsonObject& reply, bool scheduleSnapshotRefresh, bool traced)
{
    OrderRow copy = row;
    if (R::trimmed(copy, "platform").isEmpty())
        R::setText(copy, "platform", platform);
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

bool OrderCancels::isCancelOutcomeUnknown(const QString& accountKey, const OrderRow& row, bool futures) const
{
    if (R::isTrue(row, "__cancelOutcomeUnknown"))
        return true;
    const OrderRowList& list = futures ? svc.futuresOpenOrders() : svc.spotOpenOrders();
    for (const OrderRowList::RowId id : list.findAllSameOrder(accountKey, row))
        if (const OrderRow* held = list.row(id); held && R::isTrue(*held, "__cancelOutcomeUnknown"))
            return true;
    return false;
}

void OrderCancels::markCancelOutcomeUnknown(const QString& accountKey, const OrderRow& row, bool futures, bool unknown)
{
    OrderRowList& list = futures ? svc.mutableFuturesOpenOrders() : svc.mutableSpotOpenOrders();
    std::vector<std::pair<OrderRowList::RowId, OrderRow>> changed;
    for (const OrderRowList::RowId id : list.findAllSameOrder(accountKey, row)) {
        const OrderRow* held = list.row(id);
        if (!held || R::isTrue(*held, "__cancelOutcomeUnknown") == unknown)
            continue;
        OrderRow next = *held;
        if (unknown)
            next["__cancelOutcomeUnknown"] = true;
        else
            eraseKey(next, "__cancelOutcomeUnknown");
        changed.emplace_back(id, std::move(next));
    }
    if (!changed.empty())
        list.replaceRows(std::move(changed));
}

void OrderCancels::refreshSpotAfterCancel(const Json& accountRecord, const QString& accountKey, const OrderRow& row,
                                          bool force)
{
    const OrderRowExchange* rules = orderRowExchange(JsonRead::str(accountRecord, "platform").trimmed().toUpper());
    if (!force && (R::isTrue(row, "suppressSpotSnapshotRefresh") || (rules && !rules->refreshesAfterSpotCancel())))
        return;
    OrderRefreshOptions options;
    options.allowEmptyOpenOrders = true;
    options.bypassGlobalLimiter = true;
    auto task = svc.refreshOrdersForAccount(svc.toOrderAccount(accountRecord, accountKey), false, false, options);
    Q_UNUSED(task);
}

void OrderCancels::forgetCancelledSpotOrder(const QString& accountKey, const OrderRow& order, bool suppressOverride,
                                            bool keepRow)
{
    svc.lists().rememberRecentLocalOpenOrderCancel(accountKey, order);
    if (!suppressOverride)
        svc.lists().rememberRecentCanceledTradeLineOverrides(accountKey, false, order);
    if (!keepRow)
        svc.lists().removeOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, order);
}

QCoro::Task<OrderCancels::UnknownCancelAnswer> OrderCancels::answerUnknownCancel(Json accountRecord, QString accountKey,
                                                                                  OrderRow row, bool futures,
                                                                                  JsonObject reply, UnknownCancelStep step)
{
    const QString platform = JsonRead::str(accountRecord, "platform").trimmed();
    const OrderMarketType market = futures ? OrderMarketType::futures : OrderMarketType::spot;
    const OrderAccount account = svc.toOrderAccount(accountRecord, accountKey);
    const QString clientId = R::firstNonEmptyTrimmed(row, {"clientOrderId", "clientAlgoId", "orderLinkId"});
    const QString symbol = R::firstPresentText(row, {"rawSymbol", "symbol"}).trimmed();
    OrderLookupResult found;
    found.state = OrderLookupResult::State::failed;
    if (OrderPlatformAdapter* adapter = svc.adapterOf(platform, market); adapter && !clientId.isEmpty()) {
        try {
            found = co_await adapter->lookupOrderByClientId(account, market, symbol, clientId);
        } catch (const std::exception&) {
            found.state = OrderLookupResult::State::failed;
        }
    }
    const bool isFound = found.state == OrderLookupResult::State::found;
    const R::CancelState state = isFound ? R::cancelStateOf(found.order) : R::CancelState::unclear;
    qDebug().noquote() << "[OrderService][cancel][outcome-unknown] platform=" + platform + " accountKey=" + accountKey +
                              " orderId=" + R::text(row, "orderId") + " clientOrderId=" + clientId +
                              " lookup=" + QString::number(int(found.state)) + " state=" + QString::number(int(state)) +
                              " step=" + QString::number(int(step));
    UnknownCancelAnswer answer;
    answer.order = found.order;
    if (isFound && state == R::CancelState::cancelled) {
        answer.kind = UnknownCancelAnswer::Kind::cancelled;
        co_return answer;
    }
    const bool live = isFound && state == R::CancelState::live;
    if (isFound && (state == R::CancelState::filled || state == R::CancelState::triggered)) {
        markCancelOutcomeUnknown(accountKey, row, futures, false);
        answer.kind = UnknownCancelAnswer::Kind::settled;
        answer.result = OrderResult::fail(
            lookUpText(state == R::CancelState::filled ? QStringLiteral("order_cancel_outcome_filled")
                                                       : QStringLiteral("order_cancel_outcome_triggered")),
            platform, QString::fromLatin1(futures ? OrderReason::cancelFailed : OrderReason::cancelSpotFailed),
            Json(found.order));
    } else if (live && step == UnknownCancelStep::resend) {
        // Live: the earlier cancel did not end it, so this one is no blind resend.
        markCancelOutcomeUnknown(accountKey, row, futures, false);
        answer.kind = UnknownCancelAnswer::Kind::resend;
        co_return answer;
    } else if (live && step == UnknownCancelStep::settle) {
        // Still live well after the cancel: it did not end the order, which reads as open again.
        markCancelOutcomeUnknown(accountKey, row, futures, false);
        answer.kind = UnknownCancelAnswer::Kind::settled;
        co_return answer;
    } else {
        // Live right after the cancel (it may still be on its way), in a state that says neither, not
        // found, or not looked up: the account's open orders say what became of it.
        markCancelOutcomeUnknown(accountKey, row, futures, true);
        answer.kind = UnknownCancelAnswer::Kind::unknown;
        answer.result = unknownCancelResult(platform, reply.empty() ? std::optional<Json>() : std::optional<Json>(Json(reply)));
    }
    if (step == UnknownCancelStep::settle)
        co_return answer;
    if (futures)
        svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    else
        refreshSpotAfterCancel(accountRecord, accountKey, row, true);
    co_return answer;
}

QCoro::Task<void> OrderCancels::settleUnknownCancels(QString accountKey, bool futures)
{
    OrderRows marked;
    for (const OrderRow& r : svc.lists().currentAccountOrders(futures ? svc.futuresOpenOrders() : svc.spotOpenOrders(), accountKey))
        if (R::isTrue(r, "__cancelOutcomeUnknown"))
            marked.push_back(r);
    if (marked.empty())
        co_return;
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return;
    const QString platform = JsonRead::str(*record, "platform").trimmed();
    for (const OrderRow& row : marked) {
        const UnknownCancelAnswer answer =
            co_await answerUnknownCancel(*record, accountKey, row, futures, {}, UnknownCancelStep::settle);
        if (answer.kind != UnknownCancelAnswer::Kind::cancelled)
            continue;
        if (futures) {
            finishFuturesCancel(accountKey, platform, row, answer.order, false, false);
            continue;
        }
        forgetCancelledSpotOrder(accountKey, row, R::isTrue(row, "suppressTradeLineCancelOverride"), false);
    }
}

QCoro::Task<JsonObject> OrderCancels::dispatchFuturesCancelByPlatform(Json accountRecord, QString accountKey, OrderRow row,
                                                                      QString platform, TradePlatformService* exchangeService)
{
    OrderPlatformAdapter* adapter = svc.adapterOf(platform, OrderMarketType::futures);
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
    const bool preserve = R::isTrue(row, "preserveOpenOrderDuringTradeLineResubmit");
    const bool disableGrouped = R::isTrue(row, "disableGroupedCancel");

    if (shouldCancelBinanceSpotOrderList(disableGrouped, row, platformUpper)) {
        std::optional<OrderResult> listResult =
            co_await tryCancelBinanceSpotOrderListByAccountKey(*record, accountKey, row, service);
        if (listResult)
            co_return *listResult;
    }
    const OrderRows members = disableGrouped ? OrderRows{row} : resolveGroupedSpotCancelOrders(accountKey, row);
    if (members.size() >= 2) {
        int done = 0;
        int unknown = 0;
        QString firstFailure;
        bool entryFailed = false;
        for (const OrderRow& member : members) {
            const bool isLeg = resolveCancelPriority(member) == 0 || isSpotGroupLeg(member);
            if (isLeg && entryFailed)
                continue;
            const auto outcome = co_await cancelOneSpotOrder(*record, accountKey, member, platform, service);
            const std::optional<JsonObject>& confirmed = outcome.first;
            const OrderResult& failure = outcome.second;
            if (!confirmed) {
                if (!isLeg)
                    entryFailed = true;
                if (failure.delivery == OrderDelivery::unknown)
                    ++unknown;
                // An empty reply (no raw) names the platform, as a reply without a message does.
                else if (firstFailure.isEmpty())
                    firstFailure = !failure.raw || failure.message.value_or(QString()).isEmpty()
                        ? platformCancelFailed(platform)
                        : *failure.message;
                continue;
            }
            forgetCancelledSpotOrder(accountKey, member, R::isTrue(member, "suppressTradeLineCancelOverride"), preserve);
            ++done;
        }
        const int total = int(members.size());
        if (unknown > 0)
            co_return unknownCancelResult(platform, Json(counts(false, done, total)), firstFailure);
        if (done == 0)
            co_return OrderResult::fail(firstFailure.isEmpty() ? platformCancelFailed(platform) : firstFailure, platform,
                                        QString::fromLatin1(OrderReason::cancelSpotGroupFailed));
        refreshSpotAfterCancel(*record, accountKey, row, false);
        if (done < total)
            co_return OrderResult::fail(partialText(done, total, firstFailure), platform,
                                        QString::fromLatin1(OrderReason::cancelSpotGroupPartial),
                                        Json(counts(false, done, total)));
        co_return OrderResult::ok(platform, Json(counts(true, done, total)),
                                  QString::fromLatin1(OrderReason::cancelSpotGroupSuccess));
    }
    const auto outcome = co_await cancelOneSpotOrder(*record, accountKey, row, platform, service);
    const std::optional<JsonObject>& confirmed = outcome.first;
    if (!confirmed)
        co_return outcome.second;
    forgetCancelledSpotOrder(accountKey, row, suppressOverride, preserve);
    refreshSpotAfterCancel(*record, accountKey, row, false);
    co_return OrderResult::ok(platform, Json(*confirmed), R::resolveSpotCancelExchangeId(*confirmed));
}

QCoro::Task<std::pair<std::optional<JsonObject>, OrderResult>> OrderCancels::cancelOneSpotOrder(
    Json accountRecord, QString accountKey, OrderRow row, QString platform, TradePlatformService* service)
{
    using Kind = UnknownCancelAnswer::Kind;
    // An earlier cancel of this order had no verdict: its state decides whether one is sent.
    if (isCancelOutcomeUnknown(accountKey, row, false)) {
        UnknownCancelAnswer answer = co_await answerUnknownCancel(accountRecord, accountKey, row, false, {}, UnknownCancelStep::resend);
        if (answer.kind == Kind::cancelled)
            co_return std::pair{std::optional<JsonObject>(answer.order), OrderResult()};
        if (answer.kind != Kind::resend)
            co_return std::pair{std::optional<JsonObject>(), answer.result};
    }
    const JsonObject reply = co_await dispatchSpotCancelByPlatform(accountRecord, accountKey, row, platform, service);
    if (R::isCancelReplyUnknown(reply)) {
        UnknownCancelAnswer answer = co_await answerUnknownCancel(accountRecord, accountKey, row, false, reply, UnknownCancelStep::justSent);
        if (answer.kind == Kind::cancelled)
            co_return std::pair{std::optional<JsonObject>(answer.order), OrderResult()};
        co_return std::pair{std::optional<JsonObject>(), answer.result};
    }
    if (reply.empty())
        co_return std::pair{std::optional<JsonObject>(),
                            OrderResult::fail(lookUpText(QStringLiteral("please_retry_later")), platform,
                                              QString::fromLatin1(OrderReason::cancelSpotFailed))};
    if (!R::isCancelReplyConfirmed(reply))
        co_return std::pair{std::optional<JsonObject>(),
                            OrderResult::fail(replyMessage(reply).isEmpty() ? platformCancelFailed(platform)
                                                                            : replyMessage(reply),
                                              platform, QString::fromLatin1(OrderReason::cancelSpotFailed), Json(reply))};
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

OrderRows collectGroup(const OrderRows& accountRows, const QString& accountKey, const OrderRow& row,
                       QString (*groupKey)(const OrderRow&), bool spot)
{
    const QString key = groupKey(row);
    if (key.isEmpty())
        return {row};
    OrderRows candidates;
    if (const Json* grouped = R::get(row, "groupedOrders"); grouped && grouped->is_array())
        for (const Json& g : grouped->get_array())
            if (g.is_object())
                candidates.push_back(g.get_object());
    candidates.insert(candidates.end(), accountRows.begin(), accountRows.end());
    candidates.push_back(row);
    OrderRows members;
    for (OrderRow c : candidates) {
        if (groupKey(c) != key)
            continue;
        R::setText(c, "accountKey", accountKey);
        if (spot)
            for (auto flag : {"suppressTradeLineCancelOverride", "suppressSpotSnapshotRefresh",
                              "preserveOpenOrderDuringTradeLineResubmit"})
                if (R::isTrue(row, flag))
                    c[flag] = true;
        if (spot)
            R::gatherByOrderKey(members, std::move(c), {"symbol", "orderId", "clientOrderId"});
        else
            R::gatherByOrderKey(members, std::move(c), {"symbol", "clientOrderId", "clientAlgoId", "algoId"});
    }
    members = R::sortByCancelPriority(std::move(members));
    if (spot)
        std::stable_partition(members.begin(), members.end(), [](const OrderRow& m) { return !isSpotGroupLeg(m); });
    return members;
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
    const OrderRows members = resolveBinanceSpotOrderListCancelMembers(accountKey, row, *target);
    // No verdict on an earlier cancel of the list: nothing is sent until the open orders say what became of it.
    const bool earlierUnknown = std::any_of(members.begin(), members.end(), [&](const OrderRow& m) {
        return isCancelOutcomeUnknown(accountKey, m, false);
    });
    JsonObject reply;
    if (!earlierUnknown) {
        const QString sentClientListId = listId.isEmpty() ? clientListId : QString();
        reply = co_await canceller->cancelSpotOrderList(account.apiKey, account.apiSecret, sentClientListId, listId, symbol);
    }
    if (earlierUnknown || R::isCancelReplyUnknown(reply)) {
        for (const OrderRow& member : members)
            markCancelOutcomeUnknown(accountKey, member, false, true);
        refreshSpotAfterCancel(accountRecord, accountKey, row, true);
        co_return unknownCancelResult(platform, Json(reply));
    }
    if (!R::isCancelReplyConfirmed(reply))
        co_return OrderResult::fail(replyMessage(reply).isEmpty() ? platformCancelFailed(platform) : replyMessage(reply),
                                    platform, QString::fromLatin1(OrderReason::cancelBinanceSpotOrderListFailed), Json(reply));
    for (const OrderRow& member : members)
        forgetCancelledSpotOrder(accountKey, member, R::isTrue(row, "suppressTradeLineCancelOverride"), false);
    refreshSpotAfterCancel(accountRecord, accountKey, row, false);
    co_return OrderResult::ok(platform, Json(reply), listId.isEmpty() ? clientListId : listId);
}

std::optional<JsonObject> OrderCancels::resolveBinanceSpotOrderListCancelTarget(const QString& accountKey,
                                                                               const OrderRow& row) const
{
    auto symOf = [](const OrderRow& r) { return R::firstPresentText(r, {"rawSymbol", "symbol"}).trimmed().toUpper(); };
    const QString symbol = symOf(row);
    if (symbol.isEmpty())
        return std::nullopt;
    const QString group = R::trimmed(row, "groupKey");
    const QString groupId = group.startsWith(QLatin1String("binance:spot:list:")) ? group.mid(18) : QString();
    const QString base = R::resolveBinanceSpotOrderListBaseGroupIdForCancel(row);
    OrderRows candidates{row};
    if (const Json* grouped = R::get(row, "groupedOrders"); grouped && grouped->is_array())
        for (const Json& g : grouped->get_array())
            if (g.is_object())
                candidates.push_back(g.get_object());
    auto same = [](const QString& a, const QString& b) { return !a.isEmpty() && a == b; };
    for (const OrderRow& r : svc.spotOpenOrders()) {
        if (R::trimmed(r, "accountKey") != accountKey || symOf(r) != symbol)
            continue;
        if (same(R::trimmed(r, "orderListId"), R::trimmed(row, "orderListId")) ||
            same(R::trimmed(r, "listClientOrderId"), R::trimmed(row, "listClientOrderId")) ||
            same(R::trimmed(r, "groupKey"), group) || same(R::trimmed(r, "orderListId"), groupId) ||
            same(R::trimmed(r, "listClientOrderId"), groupId) ||
            same(R::resolveBinanceSpotOrderListBaseGroupIdForCancel(r), base))
            candidates.push_back(r);
    }
    QString listId;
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
    if (clientListId.isEmpty() && listId.isEmpty() && R::isListClientOrderIdText(groupId))
        clientListId = groupId;
    if (listId.isEmpty() && clientListId.isEmpty())
        return std::nullopt;
    return JsonObject{{"symbol", toStd(symbol)}, {"orderListId", toStd(listId)}, {"listClientOrderId", toStd(clientListId)}};
}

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
        if (symOf(c) != symbol)
            continue;
        if (!(same(R::trimmed(c, "orderListId"), listId) || same(R::trimmed(c, "listClientOrderId"), clientListId) ||
              same(R::trimmed(c, "groupKey"), group) || same(R::resolveBinanceSpotOrderListBaseGroupIdForCancel(c), base)))
            continue;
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
