/*
 * Applies a moved chart line to Bitget by changing an order's price, its trigger price or one of
 * its TP/SL legs. Rows are first classed as protective TP/SL orders, trigger orders or plain
 * orders, and that class picks the adapter call. Plain price changes appear in the open-order list
 * before the exchange answers and are rolled back on failure, while trigger and TP/SL changes are
 * written after success. When an order change ends with unknown delivery, a refresh is started to
 * learn the real state. A position's TP/SL goes through its existing order, or through a new
 * reduce-only order if none is found.
 */
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/bitget/bitget_orders.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// Formats with 15 significant digits, which a double can hold exactly as typed, so 0.1 prints as
// "0.1" with no binary tail.
QString n(double v)
{
    return QString::number(v, 'g', 15);
}

QString withBitget(const char* key)
{
    return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("platform"), QStringLiteral("Bitget")}});
}

// Builds a failure for checks that stop before any request is made. The key selects the translated
// text for the user, the reason is a fixed code, and notSent tells callers that the exchange
// cannot have changed anything.
OrderResult refusal(const char* key, const char* reason)
{
    return OrderResult::fail(withBitget(key), QStringLiteral("Bitget"), QString::fromLatin1(reason))
        .withDelivery(OrderDelivery::notSent);
}

// Brings the plan type to one lower-case spelling, so later checks can compare long names alone:
// "PSL" becomes "pos_loss". planType wins over rawPlanType, an unknown name passes through in
// lower case, and an empty result means the row names no plan.
QString planTypeOf(const OrderRow& row)
{
    QString p = R::trimmed(row, "planType");
    if (p.isEmpty())
        p = R::trimmed(row, "rawPlanType");
    p = p.toLower();
    if (p == QLatin1String("tp"))
        return QStringLiteral("profit_plan");
    if (p == QLatin1String("ptp"))
        return QStringLiteral("pos_profit");
    if (p == QLatin1String("sl"))
        return QStringLiteral("loss_plan");
    if (p == QLatin1String("psl"))
        return QStringLiteral("pos_loss");
    if (p == QLatin1String("track") || p == QLatin1String("mtpsl"))
        return QStringLiteral("moving_plan");
    return p;
}

QString productTypeOf(const OrderRow& row)
{
    return R::firstNonEmptyTrimmed(row, {"productType", "mode"});
}

// A row without a trigger type gets fill_price, so the request builders receive a non-empty value.
QString triggerTypeOf(const OrderRow& row)
{
    const QString t = R::firstNonEmptyTrimmed(row, {"triggerType", "triggerPriceType", "planTriggerType"});
    return t.isEmpty() ? QStringLiteral("fill_price") : t;
}

// Prefers a positive baseQty and otherwise drops the sign of qty: baseQty 0 with qty -2 gives 2.
// The result can still be 0, which callers must handle.
double sizeOf(const OrderRow& row)
{
    const double base = R::num(row, "baseQty");
    return base > 0 ? base : std::fabs(R::num(row, "qty"));
}

// Takes the row by value, so the caller's copy stays as it was. All five price names are written,
// because a reader that picks a different name would otherwise still find the old price.
OrderRow withPrice(OrderRow row, double price)
{
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        row[k] = price;
    return row;
}

// Turns 0, negative numbers and NaN into nullopt, so "no price" is not passed to a request builder
// as a price of zero.
std::optional<double> positive(double v)
{
    return v > 0 ? std::optional<double>(v) : std::nullopt;
}

double legOf(const OrderRow& row, bool isTakeProfit)
{
    return isTakeProfit ? R::resolveInlineTakeProfitPrice(row) : R::resolveInlineStopLossPrice(row);
}

// Finds the position side that a protective order guards. Without a usable positionSide the order
// side is inverted, because a closing SELL belongs to a long and a closing BUY to a short. An
// empty result matches no position in findBitgetPositionTpSlOrder, which requires a non-empty
// side.
QString sideKeyOfProtective(const OrderRow& row)
{
    const QString own = R::resolvePositionKeySide(R::trimmed(row, "positionSide"), QString());
    if (!own.isEmpty())
        return own;
    const QString side = R::upperTrimmed(row, "side");
    return side == QLatin1String("SELL") ? QStringLiteral("LONG") : side == QLatin1String("BUY") ? QStringLiteral("SHORT") : QString();
}

} // namespace

// Decides from the strongest evidence to the weakest: strategy type, plan type, order type, then
// the shape of the row. A row without a platform is accepted, and one naming another platform is
// rejected.
bool OrderService::isBitgetProtectiveTpSlRow(const OrderRow& row)
{
    const QString platform = R::platformOf(row);
    if (!platform.isEmpty() && platform != QLatin1String("BITGET"))
        return false;
    if (R::trimmed(row, "strategyType").toLower() == QLatin1String("tpsl"))
        return true;
    const QString plan = planTypeOf(row);
    // This exit must come before the looser tests below, because a normal plan that is reduce-only
    // or has a stop-like type would otherwise be taken for a protective order.
    if (plan == QLatin1String("normal_plan"))
        return false;
    // Bitget's TP/SL strategy orders: profit_plan, loss_plan, pos_profit, pos_loss, profit_loss, moving_plan.
    if (plan.contains(QLatin1String("profit")) || plan.contains(QLatin1String("loss")) || plan == QLatin1String("moving_plan"))
        return true;
    const QString type = R::upperTrimmed(row, "type");
    if (type.contains(QLatin1String("TAKE_PROFIT")) || type.contains(QLatin1String("STOP_LOSS"))
        || type.contains(QLatin1String("TPSL")))
        return true;
    const bool closing = R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition") || R::isTrue(row, "isTpSl");
    // The inequality is an exclusive or: exactly one leg is set. A reduce-only row with take
    // profit 70000, no stop loss, no order price and no plan type counts as protective; the same
    // row with both legs does not.
    const bool oneLeg = (R::resolveInlineTakeProfitPrice(row) > 0) != (R::resolveInlineStopLossPrice(row) > 0);
    return closing && oneLeg && !(R::resolveTradeLineOpenOrderPriceForModify(row) > 0) && plan.isEmpty();
}

// Recognises an order that waits for a trigger price and is not itself a TP/SL order.
bool OrderService::isBitgetTriggerMainOrderRow(const OrderRow& row)
{
    const QString platform = R::platformOf(row);
    if (!platform.isEmpty() && platform != QLatin1String("BITGET"))
        return false;
    // Protective rows must be sorted out first, since they usually carry a plan type too and would
    // pass the next test.
    if (isBitgetProtectiveTpSlRow(row))
        return false;
    if (!planTypeOf(row).isEmpty())
        return true;
    // Rows without a plan type still qualify when one of the known trigger price names holds a
    // positive value.
    return R::firstPositive(row, {"explicitTriggerPrice", "triggerPrice", "triggerPx", "planTriggerPrice", "stopPrice"}) > 0;
}

// Routes a dragged price line: futures trigger orders get a new trigger price, and the rest get a
// new limit price. The log lines record the outcome of both routes.
QCoro::Task<OrderResult> OrderService::modifyBitgetTradeLineLimitOrder(TradeLineLimitModifyContext c)
{
    OrderResult r;
    if (c.isFutures && isBitgetTriggerMainOrderRow(c.order)) {
        r = co_await modifyBitgetTriggerOrderPriceByAccountKey(c.accountKey, c.order, c.typeKind, c.symbol, c.newPrice);
        qDebug().noquote() << "[TradeLine][modify][bitget-fast-modify] resp=" + r.message.value_or(QStringLiteral("ok"));
        co_return r;
    }
    // Spot orders marked as algo or plan, or holding a trigger price, are refused before any
    // request, because the spot path below changes limit orders alone.
    if (!c.isFutures
        && (R::isTrue(c.order, "isAlgo") || R::isTrue(c.order, "isPlan")
            || R::firstPositive(c.order, {"triggerPrice", "stopPrice"}) > 0))
        co_return OrderResult::fail(lookUpText(QStringLiteral("chart_trade_line_only_supports_limit_order_modify")),
                                    c.platform, QStringLiteral("type-not-supported"))
            .withDelivery(OrderDelivery::notSent);
    r = co_await modifyBitgetLimitOrderPriceByAccountKey(c.accountKey, c.isFutures, c.order, c.symbol, c.newPrice);
    qDebug().noquote() << "[TradeLine][modify][" + QString::fromLatin1(c.isFutures ? "bitget-fast-modify" : "bitget-spot-fast-modify")
            + "] resp=" + (r.raw ? QString::fromStdString(writeJson(*r.raw)) : r.message.value_or(QString()));
    co_return r;
}

// Changes the price of a resting order in spot or futures. Arguments are taken by value because
// the coroutine suspends, and references to a caller's temporaries could dangle by the time it
// resumes. Every check runs before the local list is touched, so an early return needs no
// rollback.
QCoro::Task<OrderResult> OrderService::modifyBitgetLimitOrderPriceByAccountKey(QString accountKey, bool isFutures,
                                                                               OrderRow row, QString symbol,
                                                                               double newPrice)
{
    const std::optional<Json> record = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    const OrderMarketType market = isFutures ? OrderMarketType::futures : OrderMarketType::spot;
    auto* adapter = dynamic_cast<BitgetOrderAdapter*>(adapterOf(QStringLiteral("Bitget"), market));
    if (!adapter)
        co_return refusal(isFutures ? "platform_futures_adapter_unavailable" : "platform_spot_adapter_unavailable",
                          isFutures ? "bitget-futures-adapter-missing" : "bitget-spot-adapter-missing");
    BitgetOrderChange change;
    change.category = isFutures ? productTypeOf(row).toUpper() : QStringLiteral("SPOT");
    // Only futures can fail here, since spot always has the fixed category.
    if (change.category.isEmpty())
        co_return refusal("platform_product_type_missing_cannot_modify_price", "bitget-product-type-missing");
    change.symbol = symbol;
    change.orderId = R::trimmed(row, "orderId");
    change.clientOid = R::firstNonEmptyTrimmed(row, {"clientOrderId", "clientOid"});
    change.meta = bitget::symbolMetaFromCatalogue(isFutures, symbol);
    change.price = newPrice;
    // The order keeps its size; an in-place change does not re-place what has filled.
    change.size = sizeOf(row);
    // A futures order keeps the TP/SL preset on it.
    if (isFutures) {
        // An absent leg goes in as nullopt instead of 0, so a price move does not read as a
        // request to set a leg to zero.
        change.takeProfit = positive(R::resolveInlineTakeProfitPrice(row));
        change.stopLoss = positive(R::resolveInlineStopLossPrice(row));
    }
    try {
        // The returned body is dropped; the call is made for its checks. An invalid_argument
        // thrown here ends the change before the new price is shown locally.
        BitgetOrderAdapter::buildModifyOrderBody(change);
    } catch (const std::invalid_argument& e) {
        co_return OrderResult::fail(QString::fromUtf8(e.what()), QStringLiteral("Bitget"), QStringLiteral("price-invalid"))
            .withDelivery(OrderDelivery::notSent);
    }
    OrderRowList& list = isFutures ? futuresOpenOrders : spotOpenOrders;
    // Builds the row to show from the original one, so it can be called twice with different
    // figures. It captures by reference, which holds across the co_await because the captured
    // locals live in the coroutine frame.
    auto optimistic = [&](double price, double size, qint64 at) {
        OrderRow o = withPrice(row, price);
        o["qty"] = size;
        o["baseQty"] = size;
        // The quote amount follows price and size, for example 20000 * 0.5 = 10000. If either is
        // not positive, the value already in the row stays.
        if (price > 0 && size > 0)
            o["quoteQty"] = price * size;
        o["updateTime"] = at;
        o["__localOptimisticAmend"] = true;
        o["__localOptimisticAmendAt"] = at;
        R::setText(o, "accountKey", accountKey);
        return o;
    };
    // The line shows the new price while the exchange works; a refusal puts the order back.
    const double size = *change.size;
    // The price cue and the optimistic row are set before the request is awaited, so both must be
    // undone on the failure path below.
    rememberRecentAmendedOpenOrderPrice(accountKey, row, newPrice);
    upsertOrderByAccount(list, accountKey, optimistic(bitget::quantizePrice(change.meta, newPrice), size, epochNowMs()));
    const OrderAccount account = toOrderAccount(*record, accountKey);
    const OrderResult result = co_await adapter->modifyOrder(account, change);
    if (result.success) {
        // The result may carry the price and size that were really sent. They win when positive:
        // if 100.07 was asked for and __localNewPrice is 100.1, the list shows 100.1. Otherwise
        // the requested figures are kept.
        const double sentPrice = result.raw ? JsonRead::num(*result.raw, "__localNewPrice") : 0;
        const double sentSize = result.raw ? JsonRead::num(*result.raw, "__localNewSize") : 0;
        const double price = sentPrice > 0 ? sentPrice : newPrice;
        const qint64 now = epochNowMs();
        rememberRecentAmendedOpenOrderPrice(accountKey, row, price);
        // Uses the same timestamp as the row's updateTime, so the account's last-write mark and
        // the row agree.
        m_lastWsOrderWriteAtMs[accountKey] = now;
        upsertOrderByAccount(list, accountKey, optimistic(price, sentSize > 0 ? sentSize : size, now));
        if (isFutures)
            wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
        co_return result;
    }
    // Failure path: the cue goes first, then the row as it was on entry is put back over the
    // optimistic one.
    clearRecentAmendedOpenOrderPriceCue(accountKey, row);
    OrderRow old = row;
    // The incoming row may still hold these marks from an earlier amendment, and the restored row
    // must not look like a pending change.
    old.erase("__localOptimisticAmend");
    old.erase("__localOptimisticAmendAt");
    R::setText(old, "accountKey", accountKey);
    upsertOrderByAccount(list, accountKey, old);
    // With unknown delivery the exchange may have accepted the new price after all, so the
    // restored row is provisional and a refresh settles it. A refusal that was answered needs
    // none.
    if (result.delivery == OrderDelivery::unknown)
        startRefreshAfterOrderAction(account, isFutures, false);
    co_return result;
}

// Moves the trigger price of a futures plan order. Unlike the limit path, it writes nothing
// locally until the exchange accepts, so a failure leaves the list untouched and needs no
// rollback.
QCoro::Task<OrderResult> OrderService::modifyBitgetTriggerOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                                 OrderTypeKind type, QString symbol,
                                                                                 double newTriggerPrice)
{
    const std::optional<Json> record = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    auto* adapter = dynamic_cast<BitgetFuturesAdapter*>(adapterOf(QStringLiteral("Bitget"), OrderMarketType::futures));
    if (!adapter)
        co_return refusal("platform_futures_adapter_unavailable", "bitget-futures-adapter-missing");
    if (productTypeOf(row).isEmpty())
        co_return refusal("platform_product_type_missing_cannot_modify_conditional_order", "bitget-product-type-missing");
    // Just the limitStopLoss kind has an execution price to carry over. For other kinds the 0
    // becomes nullopt through positive().
    const double limit = type == OrderTypeKind::limitStopLoss ? R::resolveTradeLineOpenOrderPriceForModify(row) : 0;
    const double tp = R::resolveInlineTakeProfitPrice(row);
    const double sl = R::resolveInlineStopLossPrice(row);
    const double size = sizeOf(row);
    const BitgetSymbolMeta meta = bitget::symbolMetaFromCatalogue(true, symbol);
    JsonObject body;
    try {
        // The request restates size, trigger type, limit price and both legs next to the new
        // trigger price, so the order's other terms travel with the change.
        body = BitgetOrderAdapter::buildPlanModifyBody(R::trimmed(row, "orderId"), R::trimmed(row, "clientOrderId"), meta,
                                                       size, newTriggerPrice, triggerTypeOf(row), positive(limit),
                                                       positive(tp), positive(sl));
    } catch (const std::invalid_argument& e) {
        co_return OrderResult::fail(QString::fromUtf8(e.what()), QStringLiteral("Bitget"), QStringLiteral("price-invalid"))
            .withDelivery(OrderDelivery::notSent);
    }
    const OrderAccount account = toOrderAccount(*record, accountKey);
    const OrderResult result = co_await adapter->modifyStrategyOrder(account, body);
    if (!result.success) {
        // A timeout-like outcome may hide an accepted change, so the open orders are fetched again
        // while the caller still gets the failure.
        if (result.delivery == OrderDelivery::unknown)
            wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
        co_return result;
    }
    // Reads back the trigger price that was put into the request, so the list shows what was sent.
    // The requested price is the fallback if the body holds no positive one.
    const double trigger = JsonRead::num(Json(body), "triggerPrice");
    const double applied = trigger > 0 ? trigger : newTriggerPrice;
    const qint64 now = epochNowMs();
    rememberRecentAmendedOpenOrderPrice(accountKey, row, applied);
    OrderRow next = row;
    R::setText(next, "accountKey", accountKey);
    next["platform"] = "Bitget";
    next["__localOptimisticAmend"] = true;
    next["__localOptimisticAmendAt"] = now;
    // An order with a limit price has it written under every price name; the trigger price is kept
    // apart in the two fields below.
    if (limit > 0)
        next = withPrice(next, limit);
    next["stopPrice"] = applied;
    next["triggerPrice"] = applied;
    next["time"] = now;
    next["updateTime"] = now;
    m_lastWsOrderWriteAtMs[accountKey] = now;
    // Lifts a recent suppression of this order before the row is written, because the accepted
    // change shows that the order exists.
    clearRecentSuppressedOpenOrder(accountKey, next);
    upsertOrderByAccount(futuresOpenOrders, accountKey, next);
    wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    co_return result;
}

// Moves or clears one TP/SL leg of a futures order; a newPrice of 0 clears it. Protective orders
// are modified or cancelled, trigger orders are changed through their plan, and other orders
// through their preset legs. All routes meet again at the shared result handling at the end.
QCoro::Task<OrderResult> OrderService::updateBitgetOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                            QString symbol, bool isTakeProfit,
                                                                            double newPrice)
{
    const std::optional<Json> record = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    auto* adapter = dynamic_cast<BitgetFuturesAdapter*>(adapterOf(QStringLiteral("Bitget"), OrderMarketType::futures));
    if (!adapter)
        co_return refusal("platform_futures_adapter_unavailable", "bitget-futures-adapter-missing");
    const QString category = productTypeOf(row).toUpper();
    if (category.isEmpty())
        co_return refusal("platform_product_type_missing_cannot_modify_tpsl", "bitget-product-type-missing");
    const OrderAccount account = toOrderAccount(*record, accountKey);
    const BitgetSymbolMeta meta = bitget::symbolMetaFromCatalogue(true, symbol);
    const QString orderId = R::trimmed(row, "orderId");
    const QString clientOid = R::trimmed(row, "clientOrderId");
    // Both legs are read up front because the requests state the leg that stays as well as the one
    // that moves.
    const double keptTp = R::resolveInlineTakeProfitPrice(row);
    const double keptSl = R::resolveInlineStopLossPrice(row);
    // The leg moved, the other as the order holds it (0 clears the moved one).
    const double tp = isTakeProfit ? newPrice : keptTp;
    // Moving the stop loss to 58000 on an order with take profit 70000 gives tp 70000 and sl
    // 58000.
    const double sl = isTakeProfit ? keptSl : newPrice;
    OrderResult result;
    if (isBitgetProtectiveTpSlRow(row)) {
        qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-open-order][protective] accountKey=" + accountKey
                + " symbol=" + symbol + " newPrice=" + n(newPrice);
        // A TP/SL order of one leg that loses it is cancelled: Bitget keeps no empty TP/SL order.
        if (!(newPrice > 0) && !(legOf(row, !isTakeProfit) > 0)) {
            // The flags are set on a copy, because row itself is used again for the local update
            // after a successful cancel.
            OrderRow cancelRow = row;
            cancelRow["suppressTradeLineCancelOverride"] = true;
            cancelRow["disableGroupedCancel"] = true;
            result = co_await cancelFuturesOrderByAccountKey(accountKey, cancelRow);
        } else {
            // Full mode covers the whole position, so the size is left out of the request. It is
            // recognised by tpslMode or by a plan type that starts with "pos_".
            const bool full = R::trimmed(row, "tpslMode").toLower() == QLatin1String("full")
                || planTypeOf(row).startsWith(QLatin1String("pos_"));
            const QString typeText = R::upperTrimmed(row, "type");
            // A type containing LIMIT keeps its execution price; for other types 0 is passed.
            const double execute = typeText.contains(QLatin1String("LIMIT")) ? R::resolveTradeLineOpenOrderPriceForModify(row) : 0;
            const double size = sizeOf(row);
            // Only a partial order depends on its own size, so a missing quantity stops the change
            // there and not in full mode.
            if (!full && !(size > 0))
                co_return refusal("platform_tpsl_qty_invalid_cannot_modify", "bitget-tpsl-qty-invalid");
            JsonObject body;
            try {
                body = BitgetOrderAdapter::buildTpSlModifyBody(orderId, clientOid, meta, isTakeProfit, newPrice, execute,
                                                               full ? std::nullopt : std::optional<double>(size),
                                                               triggerTypeOf(row), keptTp, keptSl);
            } catch (const std::invalid_argument& e) {
                co_return OrderResult::fail(QString::fromUtf8(e.what()), QStringLiteral("Bitget"),
                                            QStringLiteral("price-invalid"))
                    .withDelivery(OrderDelivery::notSent);
            }
            result = co_await adapter->modifyStrategyOrder(account, body);
        }
    } else if (isBitgetTriggerMainOrderRow(row)) {
        const double limit = R::upperTrimmed(row, "type").contains(QLatin1String("LIMIT"))
            ? R::resolveTradeLineOpenOrderPriceForModify(row)
            : 0;
        JsonObject body;
        try {
            // The existing trigger price is sent, since just a leg changes. The moved leg always
            // has a value, with 0 meaning clear, and an unset other leg is nullopt. Clearing the
            // take profit beside a stop loss of 58000 sends 0 and 58000; without that stop loss it
            // sends 0 and nullopt.
            body = BitgetOrderAdapter::buildPlanModifyBody(
                orderId, clientOid, meta, sizeOf(row),
                positive(R::firstPositive(row, {"explicitTriggerPrice", "triggerPrice", "triggerPx", "planTriggerPrice",
                                                "stopPrice"})),
                triggerTypeOf(row), positive(limit), tp > 0 || isTakeProfit ? std::optional(std::max(tp, 0.0)) : std::nullopt,
                sl > 0 || !isTakeProfit ? std::optional(std::max(sl, 0.0)) : std::nullopt);
        } catch (const std::invalid_argument& e) {
            co_return OrderResult::fail(QString::fromUtf8(e.what()), QStringLiteral("Bitget"), QStringLiteral("price-invalid"))
                .withDelivery(OrderDelivery::notSent);
        }
        result = co_await adapter->modifyStrategyOrder(account, body);
        // Message and raw answer are joined in lower case, so the error is found whichever of the
        // two carries it.
        const QString seen = (result.message.value_or(QString()) + u' '
                              + (result.raw ? QString::fromStdString(writeJson(*result.raw)) : QString()))
                                 .toLower();
        // The second attempt requires a definite answer that the plan order does not exist. After
        // an unknown delivery the first request might have taken effect, so no other request is
        // stacked on it.
        if (!result.success && result.delivery == OrderDelivery::answered
            && (seen.contains(QLatin1String("43025")) || seen.contains(QLatin1String("plan order does not exist")))) {
            qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-open-order-main][plan-missing-retry-preset] accountKey="
                    + accountKey + " symbol=" + symbol + " message=" + result.message.value_or(QString());
            // Tries the same leg values as a preset on the order itself, and this second result
            // replaces the first one for the handling below.
            BitgetOrderChange change{symbol, category, orderId, clientOid, std::nullopt, std::nullopt,
                                     isTakeProfit || tp > 0 ? std::optional(std::max(tp, 0.0)) : std::nullopt,
                                     !isTakeProfit || sl > 0 ? std::optional(std::max(sl, 0.0)) : std::nullopt, meta};
            result = co_await adapter->modifyPresetTpSl(account, change);
        }
    } else {
        // A plain order holds its legs as presets. The leg values follow the same rule as for a
        // plan: the moved one is always stated, the other only if it is set.
        BitgetOrderChange change{symbol, category, orderId, clientOid, std::nullopt, std::nullopt,
                                 isTakeProfit || tp > 0 ? std::optional(std::max(tp, 0.0)) : std::nullopt,
                                 !isTakeProfit || sl > 0 ? std::optional(std::max(sl, 0.0)) : std::nullopt, meta};
        result = co_await adapter->modifyPresetTpSl(account, change);
    }
    if (!result.success) {
        // No local row has been changed at this point, so there is nothing to restore; an unknown
        // delivery just needs a fresh look at the open orders.
        if (result.delivery == OrderDelivery::unknown)
            wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
        co_return result;
    }
    // Negative input is treated as clearing, so the cue and the row get 0.
    const double price = std::max(newPrice, 0.0);
    rememberPendingOrderTpSlCue(accountKey, isTakeProfit, row, price);
    const qint64 now = epochNowMs();
    OrderRow reference = row;
    R::setText(reference, "accountKey", accountKey);
    reference["platform"] = "Bitget";
    reference["__localOptimisticAmend"] = true;
    reference["time"] = now;
    reference["updateTime"] = now;
    m_lastWsOrderWriteAtMs[accountKey] = now;
    clearRecentSuppressedOpenOrder(accountKey, reference);
    // The stop loss comes first and the take profit second. The leg that did not move is nullopt,
    // so swapping the two arguments would write the price to the wrong leg.
    optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, reference, isTakeProfit ? std::nullopt : std::optional(price),
                                             isTakeProfit ? std::optional(price) : std::nullopt);
    syncPositionsTpSl(accountKey, true);
    wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    co_return result;
}

// Searches the account's open futures orders for the protective order that holds the wanted leg of
// this position. The first match is returned as a copy, so it stays valid when the list changes
// later.
std::optional<OrderRow> OrderService::findBitgetPositionTpSlOrder(const QString& accountKey, bool isTakeProfit,
                                                                  const OrderRow& position, const QString& symbol) const
{
    const QString symbolKey = GeneralUtils::normalizeSymbolPair(symbol).toUpper();
    const QString sideKey = R::resolvePositionKeySide(R::trimmed(position, "positionSide"), R::trimmed(position, "side"));
    // Without a symbol or a side, rows lacking the same detail could compare as equal, so the
    // search ends here.
    if (symbolKey.isEmpty() || sideKey.isEmpty())
        return std::nullopt;
    for (const OrderRow& r : futuresOpenOrders.accountRows(accountKey)) {
        // Both symbols are normalised and upper-cased before the comparison, so differences in
        // spelling do not hide an order.
        if (!R::isPlatform(r, "BITGET") || GeneralUtils::normalizeSymbolPair(R::trimmed(r, "symbol")).toUpper() != symbolKey)
            continue;
        if (!isBitgetProtectiveTpSlRow(r) || sideKeyOfProtective(r) != sideKey)
            continue;
        // A matching order that holds just the other leg is passed over, and the search goes on.
        if (legOf(r, isTakeProfit) > 0)
            return r;
    }
    return std::nullopt;
}

// Sets one TP/SL leg of an open position, by changing the order that already holds it or by
// submitting a new one. The position's own cue and optimistic values are written after success in
// both cases.
QCoro::Task<OrderResult> OrderService::modifyBitgetPositionTpSlByAccountKey(Json account, QString accountKey,
                                                                            bool isTakeProfit, OrderRow position,
                                                                            QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    if (const std::optional<OrderRow> order = findBitgetPositionTpSlOrder(accountKey, isTakeProfit, position, symbol)) {
        OrderRow target = *order;
        // The order update refuses a row without a product type, so a missing one is borrowed from
        // the position.
        if (!R::present(target, "productType"))
            R::setText(target, "productType", productTypeOf(position));
        // A position's TP/SL covers all of it.
        target["tpslMode"] = "full";
        // Since the target is marked full, the update sends no size for it. With newPrice 0 and no
        // other leg on the order, this call cancels the order.
        const OrderResult r = co_await updateBitgetOpenOrderTpSlByAccountKey(accountKey, target, symbol, isTakeProfit, newPrice);
        if (r.success) {
            const double price = std::max(newPrice, 0.0);
            rememberPendingPositionTpSlCue(accountKey, isTakeProfit, position, price);
            optimisticallyUpdateFuturesPositionTpSl(accountKey, position, isTakeProfit ? std::nullopt : std::optional(price),
                                                    isTakeProfit ? std::optional(price) : std::nullopt);
        }
        co_return r;
    }
    // Clearing a leg needs an order to act on, so without one a price of 0 or less is a failure
    // and not a silent success.
    if (!(newPrice > 0))
        co_return OrderResult::fail(withBitget("modify_take_profit_stop_loss_failed"), QStringLiteral("Bitget"),
                                    QStringLiteral("bitget-position-tpsl-order-not-found"));
    // No TP/SL order of that leg yet: a new one closes the whole position at the line's price.
    const double qty = std::fabs(R::num(position, "qty"));
    if (!(qty > 0))
        co_return OrderResult::fail(withBitget("platform_current_position_qty_invalid_cannot_modify_tpsl"), platform,
                                    QStringLiteral("bitget-position-tpsl-qty-invalid"));
    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::futures;
    // The closing order takes the opposite side: a BUY position is closed by a sell, and any other
    // side value by a buy.
    r.side = R::upperTrimmed(position, "side") == QLatin1String("BUY") ? OrderSide::sell : OrderSide::buy;
    r.type = OrderTypeKind::marketStopLoss;
    r.quantity = qty;
    r.quantityUnit = OrderQuantityUnit::base;
    // The current price is preferred and the average entry price is the fallback; if neither is
    // positive, referencePrice stays unset.
    const double reference = R::firstPositive(position, {"currentPrice", "openAvgPrice"});
    if (reference > 0)
        r.referencePrice = reference;
    r.triggerPrice = newPrice;
    // Reduce-only keeps the order from opening an opposite position if this one has shrunk or
    // closed before the trigger fires.
    r.reduceOnly = true;
    if (const QString mode = productTypeOf(position); !mode.isEmpty())
        r.mode = mode;
    // Both legs use the same marketStopLoss request type, so this field is what tells a take
    // profit from a stop.
    r.extra["algoOrderType"] = isTakeProfit ? "TAKE_PROFIT_MARKET" : "STOP_MARKET";
    if (const QString side = R::upperTrimmed(position, "positionSide"); !side.isEmpty())
        R::setText(r.extra, "positionSide", side);
    const OrderResult submit = co_await submitOrderByAccountKey(accountKey, r);
    // Nothing was shown locally before the submit, so on failure the result goes back as it is
    // with nothing to undo.
    if (submit.success) {
        rememberPendingPositionTpSlCue(accountKey, isTakeProfit, position, newPrice);
        optimisticallyUpdateFuturesPositionTpSl(accountKey, position, isTakeProfit ? std::nullopt : std::optional(newPrice),
                                                isTakeProfit ? std::optional(newPrice) : std::nullopt);
        syncPositionsTpSl(accountKey, true);
        wsScheduleFuturesOpenOrdersRefresh(accountKey);
    }
    co_return submit;
}

} // namespace morvi
