/*
 * Sends OKX the changes that come from moving a trade line: a new limit price, or a new
 * take-profit or stop-loss price on an open order or a position. The limit and spot paths call
 * OkxOrderAdapter themselves and sort its JSON reply into success, unknown outcome or refusal. The
 * futures TP/SL paths work out which order is meant and hand it to other OrderService methods that
 * return an OrderResult. Optimistic prices go into the local lists only after a write has reported
 * success, so a refused change leaves the shown price alone.
 */
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/okx/okx_order_adapter.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/order_service.h"
#include "global/clock.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// Fifteen significant digits keep a price readable in the log: the default of six would print
// 1234567.5 as 1.23457e+06.
QString n(double v)
{
    return QString::number(v, 'g', 15);
}

QString withPlatform(const char* key, const QString& platform)
{
    return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("platform"), platform}});
}

// Strict on purpose: a missing key, or a value such as 1 or the text "true", counts as no success.
bool replySuccess(const JsonObject& reply)
{
    const auto* s = reply.if_contains("success");
    return s && s->is_bool() && s->get_bool();
}

QString replyMessage(const JsonObject& reply)
{
    return R::trimmed(reply, "message");
}

OrderRow withPrice(OrderRow row, double price)
{
    // A row may carry its price under any of these names, so all five are set; a reader of one
    // alias then can't find the old price under another. The row is a by-value copy, so the
    // caller's own row is unchanged.
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        row[k] = price;
    return row;
}

// A position's algo ids of one leg: the ids the exchange reported on the position.
std::pair<QString, QString> positionAlgoIds(const OrderRow& position, bool isTakeProfit)
{
    // Two empty strings are a valid answer: modifyOkxPositionTpSlByAccountKey then searches the
    // open orders instead.
    return {R::trimmed(position, isTakeProfit ? "tpAlgoId" : "slAlgoId"),
            R::trimmed(position, isTakeProfit ? "tpClientAlgoId" : "slClientAlgoId")};
}

// Callers test the result with > 0, so zero means that the row has no such leg.
double legPrice(const OrderRow& row, bool isTakeProfit)
{
    return isTakeProfit ? R::resolveInlineTakeProfitPrice(row) : R::resolveInlineStopLossPrice(row);
}

} // namespace

// True only for a plain resting order that can be named to the exchange; a false result covers
// algo and plan orders, types without a resting price, and rows without an id.
bool OrderService::isOkxTradeLineAmendableOrder(const OrderRow& row)
{
    if (R::isTrue(row, "isAlgo") || R::isTrue(row, "isPlan"))
        return false;
    const QString type = R::upperTrimmed(row, "type");
    if (type == QLatin1String("MARKET") || type == QLatin1String("OPTIMAL_LIMIT_IOC"))
        return false;
    // One id is enough, the exchange's or the client's, since the amend call is given both and
    // either may be empty.
    return !R::firstNonEmptyTrimmed(row, {"orderId", "ordId", "clientOrderId", "clOrdId"}).isEmpty();
}

// The context is taken by value so that it lives in the coroutine frame; a reference could dangle
// once the caller moves on during the co_await.
QCoro::Task<OrderResult> OrderService::modifyOkxTradeLineLimitOrder(TradeLineLimitModifyContext c)
{
    const OrderMarketType market = c.isFutures ? OrderMarketType::futures : OrderMarketType::spot;
    // The cast gives null both for no adapter and for an adapter of another type. Either way
    // nothing has left the program, hence notSent.
    auto* adapter = dynamic_cast<OkxOrderAdapter*>(adapterOf(c.platform, market));
    if (!adapter)
        co_return OrderResult::fail(withPlatform(c.isFutures ? "platform_futures_adapter_unavailable"
                                                             : "platform_spot_adapter_unavailable",
                                                 QStringLiteral("OKX")),
                                    c.platform, QStringLiteral("okx-adapter-missing"))
            .withDelivery(OrderDelivery::notSent);
    const OrderAccount account = toOrderAccount(c.account, c.accountKey);
    const QString orderId = R::firstNonEmptyTrimmed(c.order, {"orderId", "ordId"});
    const QString clientOrderId = R::firstNonEmptyTrimmed(c.order, {"clientOrderId", "clOrdId"});
    JsonObject reply = co_await adapter->amendOrderPrice(account, c.symbol, orderId, clientOrderId, c.newPrice);
    qDebug().noquote() << "[TradeLine][modify][" + QString::fromLatin1(c.isFutures ? "okx-ws" : "okx-spot-ws")
            + "] resp=" + QString::fromStdString(writeJson(Json(reply)));
    if (replySuccess(reply)) {
        // The exchange holds the price on its tick: the row, the cue and the protection keep that one.
        const double held = R::num(reply, "price");
        // With a tick of 0.1, a request for 100.07 may come back as 100.1, and 100.1 is used from
        // here on. A reply without a price above zero falls back to the requested one.
        const double applied = held > 0 ? held : c.newPrice;
        rememberRecentAmendedOpenOrderPrice(c.accountKey, c.order, applied);
        // One clock reading serves the account's write stamp and both times in the row, so they
        // can't disagree.
        const qint64 now = epochNowMs();
        m_lastWsOrderWriteAtMs[c.accountKey] = now;
        OrderRow row = withPrice(c.order, applied);
        R::setText(row, "accountKey", c.accountKey);
        row["__localOptimisticAmend"] = true;
        row["__localOptimisticAmendAt"] = now;
        row["updateTime"] = now;
        clearRecentSuppressedOpenOrder(c.accountKey, row);
        // The row stored here is the old order with only price, account key and the local amend
        // marks changed; its ids stay, so it still stands for the same order.
        upsertOrderByAccount(c.isFutures ? futuresOpenOrders : spotOpenOrders, c.accountKey, row);
        qDebug().noquote() << "[TradeLine][modify][okx-ws-success] accountKey=" + c.accountKey + " symbol=" + c.symbol
                + " localPrice=" + n(applied) + " orderId=" + orderId + " clOrdId=" + clientOrderId;
        // Hands the caller the price that was applied, which can differ from the one it asked for.
        reply["__localNewPrice"] = applied;
        co_return OrderResult::ok(c.platform, Json(reply),
                                  c.isFutures ? QStringLiteral("okx-amend-order") : QStringLiteral("okx-spot-amend-order"));
    }
    // Must come before the refusal branch: this key marks a reply that doesn't settle whether the
    // amend arrived, and reporting it as a plain failure would invite a second send.
    if (reply.contains("__delivery")) {
        // The amend may have been taken: the lists are read again, nothing is sent a second time.
        startRefreshAfterOrderAction(account, c.isFutures, false);
        co_return OrderResult::fail(withPlatform("order_modify_outcome_unknown", QStringLiteral("OKX")), c.platform,
                                    QString::fromLatin1(OrderReason::outcomeUnknown), Json(reply))
            .withDelivery(OrderDelivery::unknown);
    }
    qDebug().noquote() << "[OKX][WS][amend-limit][refused] resp=" + replyMessage(reply);
    // A refusal leaves the local rows as they were; the general text stands in only when the reply
    // has no message.
    QString message = replyMessage(reply);
    if (message.isEmpty())
        message = lookUpText(QStringLiteral("modify_order_failed"));
    co_return OrderResult::fail(message, c.platform, QStringLiteral("okx-amend-order"), Json(reply));
}

QCoro::Task<OrderResult> OrderService::modifyOkxOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                          bool isTakeProfit, OrderRow row,
                                                                          QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    // A trigger order's TP/SL ride on the order itself: moving them means placing the order again.
    const QString type = R::upperTrimmed(row, "type");
    // Either field is enough to stop here, and both are matched as substrings after case folding,
    // so longer names that contain the word are caught too.
    if (type.contains(QLatin1String("TRIGGER")) || R::trimmed(row, "planType").toLower().contains(QLatin1String("trigger")))
        co_return OrderResult::fail(lookUpText(QStringLiteral("okx_futures_tpsl_trigger_price_drag_modify_unsupported")),
                                    platform, QStringLiteral("okx-trigger-tpsl-not-supported"));
    qDebug().noquote() << "[TradeLine][modify-tpsl][okx-open-order][branch] accountKey=" + accountKey + " symbol="
            + symbol + " isTakeProfit=" + (isTakeProfit ? QStringLiteral("true") : QStringLiteral("false"))
            + " newPrice=" + n(newPrice) + " orderId=" + R::trimmed(row, "orderId")
            + " algoId=" + R::trimmed(row, "algoId");
    std::optional<double> tp;
    std::optional<double> sl;
    (isTakeProfit ? tp : sl) = newPrice;
    // The stop-loss goes before the symbol and the take-profit after it. Both have the same type,
    // so swapping them would compile and move the wrong leg.
    co_return co_await updateOkxOpenOrderTpSlByAccountKey(accountKey, row, sl, symbol, tp);
}

// Filters the account's futures orders down to those that could hold this leg of the position,
// then picks one only if the choice is clear. The result is a copy, so it stays usable across a
// later co_await even if the list changes.
std::optional<OrderRow> OrderService::findOkxPositionTpSlOrder(const QString& accountKey, bool isTakeProfit,
                                                               const OrderRow& position, const QString& symbol) const
{
    // Both symbols are turned into an instrument id before comparing, so different spellings of
    // one contract still match.
    const QString symbolKey = okx::resolveOrderInstId(symbol, true);
    const QString sideKey = R::resolvePositionKeySide(R::trimmed(position, "positionSide"), R::trimmed(position, "side"));
    const double current = legPrice(position, isTakeProfit);
    std::vector<OrderRow> priced;
    for (const OrderRow& r : futuresOpenOrders.accountRows(accountKey)) {
        if (!R::isPlatform(r, "OKX") || okx::resolveOrderInstId(R::trimmed(r, "symbol"), true) != symbolKey)
            continue;
        // Leaves out ordinary entry orders, which can carry a TP/SL price of their own without
        // protecting this position.
        if (!(R::isTrue(r, "reduceOnly") || R::isTrue(r, "closePosition") || R::isTrue(r, "isAlgo") || R::isTrue(r, "isPlan")))
            continue;
        // Never the other side's order: a hedged short's TP/SL is not the long's.
        // A closing order protects the other side: a sell closes a long.
        QString side = R::resolvePositionKeySide(R::trimmed(r, "positionSide"), QString());
        // Without a position side the order's direction decides: SELL gives LONG, BUY gives SHORT,
        // anything else stays empty.
        if (side.isEmpty())
            side = R::upperTrimmed(r, "side") == QLatin1String("SELL")  ? QStringLiteral("LONG")
                   : R::upperTrimmed(r, "side") == QLatin1String("BUY") ? QStringLiteral("SHORT")
                                                                        : QString();
        // An unknown side on either end doesn't exclude the order; only two known and different
        // sides do.
        if (!sideKey.isEmpty() && !side.isEmpty() && side != sideKey)
            continue;
        if (!(legPrice(r, isTakeProfit) > 0))
            continue;
        // The amend that follows names its order by one of these ids, so a row without them is of
        // no use.
        if (R::firstNonEmptyTrimmed(r, {"algoId", "clientAlgoId", "algoClOrdId"}).isEmpty())
            continue;
        priced.push_back(r);
    }
    // A lone candidate is taken even if its price differs from the one shown on the position.
    if (priced.size() == 1)
        return priced.front();
    // Several: the one at the position's shown price of that leg; none when that does not tell.
    if (current > 0)
        for (const OrderRow& r : priced)
            if (R::isNearDouble(legPrice(r, isTakeProfit), current))
                return r;
    // With candidates at 60000 and 61000, a shown price of 61000 picks the second; a shown price
    // of 0 picks none, as a guess could move the wrong order.
    return std::nullopt;
}

QCoro::Task<OrderResult> OrderService::modifyOkxPositionTpSlByAccountKey(Json account, QString accountKey,
                                                                         bool isTakeProfit, OrderRow position,
                                                                         QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    auto [algoId, clientAlgoId] = positionAlgoIds(position, isTakeProfit);
    std::optional<OrderRow> target;
    // Ids on the position win, and target then stays empty; later steps use that to tell the two
    // cases apart.
    if (algoId.isEmpty() && clientAlgoId.isEmpty()) {
        target = findOkxPositionTpSlOrder(accountKey, isTakeProfit, position, symbol);
        if (!target)
            co_return OrderResult::fail(lookUpText(QStringLiteral("not_found_modifiable_tp_sl_order")), platform,
                                        QStringLiteral("okx-position-tpsl-algo-missing"));
        // At least one of these two is filled, because the search skips rows that have none of the
        // ids.
        algoId = R::trimmed(*target, "algoId");
        clientAlgoId = R::firstNonEmptyTrimmed(*target, {"clientAlgoId", "algoClOrdId"});
    }
    // Written as a negation so that zero, negative values and NaN all count as a clear.
    const bool clear = !(newPrice > 0);
    // A clear of the only leg of an algo order removes the order; amending its one leg to 0 is refused.
    if (clear && target && !(legPrice(*target, !isTakeProfit) > 0)) {
        OrderRow cancelRow = *target;
        cancelRow["suppressTradeLineCancelOverride"] = true;
        cancelRow["disableGroupedCancel"] = true;
        const OrderResult cancel = co_await cancelFuturesOrderByAccountKey(accountKey, cancelRow);
        if (cancel.success) {
            rememberPendingPositionTpSlCue(accountKey, isTakeProfit, position, 0);
            // Stop-loss comes first, then take-profit. Clearing the take-profit passes (empty,
            // 0.0): 0.0 removes that leg and empty leaves the other one alone.
            optimisticallyUpdateFuturesPositionTpSl(accountKey, position, isTakeProfit ? std::nullopt : std::optional(0.0),
                                                    isTakeProfit ? std::optional(0.0) : std::nullopt);
            syncPositionsTpSl(accountKey, false);
        }
        co_return cancel;
    }
    std::optional<double> tp;
    std::optional<double> sl;
    (isTakeProfit ? tp : sl) = newPrice;
    // The other leg of an OCO order stays as the exchange holds it.
    const std::optional<QString> byId = algoId.isEmpty() ? std::nullopt : std::optional(algoId);
    // Only one id is sent: the client id is used just when there is no exchange id. With both
    // present, byId is filled and this stays empty.
    const std::optional<QString> byClientId =
        algoId.isEmpty() && !clientAlgoId.isEmpty() ? std::optional(clientAlgoId) : std::nullopt;
    const OrderResult amend = co_await amendOkxFuturesAlgoOrderByAccountKey(accountKey, byId, byClientId, sl, symbol, tp);
    // Returns before any local change, so the position keeps showing the price that is still in
    // force.
    if (!amend.success)
        co_return amend;
    rememberPendingPositionTpSlCue(accountKey, isTakeProfit, position, newPrice);
    optimisticallyUpdateFuturesPositionTpSl(accountKey, position, sl, tp);
    OrderRow orderRow = target ? *target : OrderRow{};
    // When the ids came from the position there is no order row at hand, so a small one with ids
    // and symbol is built to name the order for the local update.
    if (!target) {
        R::setText(orderRow, "algoId", algoId);
        R::setText(orderRow, "clientAlgoId", clientAlgoId);
        R::setText(orderRow, "symbol", symbol);
    }
    optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, orderRow, sl, tp);
    co_return amend;
}

// Chooses between two exchange calls by what the row holds: a separate algo order, or TP/SL
// attached to a normal order. Only the chosen leg is filled; a negative price becomes 0.
QCoro::Task<OrderResult> OrderService::modifyOkxSpotOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                              bool isTakeProfit, OrderRow row,
                                                                              QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    auto* adapter = dynamic_cast<OkxOrderAdapter*>(adapterOf(platform, OrderMarketType::spot));
    if (!adapter)
        co_return OrderResult::fail(withPlatform("platform_spot_adapter_unavailable", QStringLiteral("OKX")), platform,
                                    QStringLiteral("okx-adapter-missing"))
            .withDelivery(OrderDelivery::notSent);
    const OrderAccount orderAccount = toOrderAccount(account, accountKey);
    std::optional<double> tp;
    std::optional<double> sl;
    (isTakeProfit ? tp : sl) = std::max(newPrice, 0.0);
    const QString orderId = R::firstNonEmptyTrimmed(row, {"ordId", "orderId"});
    const QString algoId = R::trimmed(row, "algoId");
    // Points into row, which the coroutine owns by value, so it stays valid for the whole call.
    const Json* attached = R::get(row, "attachAlgoOrds");
    const bool hasAttached = attached && attached->is_array() && !attached->get_array().empty();
    JsonObject reply;
    // An order id that is empty or repeats the algo id means the row is itself the algo order.
    // With algoId 77 and orderId 77 it is amended here; with orderId 12 the attached list is tried
    // instead.
    if (!algoId.isEmpty() && (orderId.isEmpty() || orderId == algoId)) {
        // An algo order of its own: its triggers move; the other leg stays as the exchange holds it.
        const QString algoClientId = R::firstNonEmptyTrimmed(row, {"clientAlgoId", "algoClOrdId"});
        reply = co_await adapter->amendAlgo(orderAccount, symbol, algoId, algoClientId, tp, sl);
    } else if (hasAttached) {
        // The TP/SL attached to the order, named by the attached order the row holds.
        const JsonObject& first = attached->get_array().front().is_object() ? attached->get_array().front().get_object()
                                                                            : JsonObject();
        // Only the first attached entry is looked at. Without an exchange id its client id is
        // passed in the same argument, marked by the "clOrd:" prefix.
        QString attachId = R::trimmed(first, "attachAlgoId");
        if (attachId.isEmpty())
            if (const QString cid = R::trimmed(first, "attachAlgoClOrdId"); !cid.isEmpty())
                attachId = QStringLiteral("clOrd:") + cid;
        const QString clientId = R::firstNonEmptyTrimmed(row, {"clOrdId", "clientOrderId"});
        // Left empty so that the amend carries no new limit price, only the TP/SL leg.
        const std::optional<double> noPrice;
        reply = co_await adapter->amendOrder(orderAccount, symbol, orderId, clientId, noPrice, tp, sl, attachId);
    } else {
        co_return OrderResult::fail(lookUpText(QStringLiteral("not_found_modifiable_tp_sl_order")), platform,
                                    QStringLiteral("okx-spot-open-order-tpsl-missing"))
            .withDelivery(OrderDelivery::notSent);
    }
    qDebug().noquote() << "[TradeLine][modify-tpsl][okx-spot-open-order][submit] success="
            + QString::fromLatin1(replySuccess(reply) ? "true" : "false") + " message=" + replyMessage(reply);
    if (!replySuccess(reply)) {
        // As in the limit path, an unsettled outcome starts a refresh and is reported as unknown,
        // not as a refusal.
        if (reply.contains("__delivery")) {
            startRefreshAfterOrderAction(orderAccount, false, false);
            co_return OrderResult::fail(withPlatform("order_modify_outcome_unknown", QStringLiteral("OKX")), platform,
                                        QString::fromLatin1(OrderReason::outcomeUnknown), Json(reply))
                .withDelivery(OrderDelivery::unknown);
        }
        QString message = replyMessage(reply);
        if (message.isEmpty())
            message = lookUpText(QStringLiteral("take_profit_loss_setting_failed"));
        co_return OrderResult::fail(message, platform, QStringLiteral("okx-spot-open-order-tpsl-amend-failed"), Json(reply));
    }
    // From here the exchange has accepted the change; the cue, the write stamp and the local row
    // now follow the same clamped price.
    rememberPendingOrderTpSlCue(accountKey, isTakeProfit, row, std::max(newPrice, 0.0));
    m_lastWsOrderWriteAtMs[accountKey] = epochNowMs();
    optimisticallyUpdateSpotOpenOrderTpSl(accountKey, row, sl, tp);
    // The order itself keeps its price: the line of the order stays where it is.
    if (const double limit = R::resolveTradeLineOpenOrderPriceForModify(row); limit > 0)
        reply["__localNewPrice"] = limit;
    co_return OrderResult::ok(platform, Json(reply), QStringLiteral("okx-spot-open-order-tpsl"));
}

} // namespace morvi
