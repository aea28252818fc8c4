/*
 * Moves or clears take-profit and stop-loss prices and moves open orders to a new price for a
 * stored account. Each entry point loads the account record, checks its input and then asks the
 * TradeLineExchange registered for the platform. An empty optional from that exchange means it has
 * not dealt with the change: a TP/SL change is then refused, while an order is cancelled and
 * placed again. For orders a TradeLineLimitModifyContext is filled step by step and handed to the
 * exchange's hooks along the way, so the order of the assignments matters. The resubmit cancels
 * first, works out what is left unfilled and places only that.
 */
#include <charconv>
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_exchange.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/order/trade_line_changes.h"
#include "common/services/order_service.h"
#include "common/services/order/trade_line_log.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "common/models/trade_platform.h"

namespace morvi {

namespace R = OrderRowRules;
namespace TL = TradeLineModifyRules;

namespace {

QString b(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

using trade_line_log::n;

// The reason code travels in the result's requestId, so callers can tell refusals apart without
// reading the translated message.
OrderResult refusal(const QString& message, const QString& platform, const char* reason)
{
    return OrderResult::fail(message, platform, QString::fromLatin1(reason));
}

// A change without a platform is shown under the catalogue's first exchange.
QString displayPlatform(const QString& platform)
{
    const QString p = platform.trimmed();
    if (!p.isEmpty())
        return TradePlatform::displayName(p);
    const std::vector<Json>& all = TradePlatform::entries();
    // An empty catalogue gives an empty name; front() must not be reached in that case.
    return all.empty() ? QString() : TradePlatform::displayName(JsonRead::str(all.front(), "value"));
}

// The TP/SL price message of a drag whose price is no price at all (no base price is known here).
QString invalidTpSlPrice(const QString& platform, bool isTakeProfit, double price)
{
    // NaN and infinity are shown as "-", while a finite but unusable price such as 0 or -5 is
    // shown as a number.
    return lookUpTextWithParams(
        QStringLiteral("tpsl_leg_price_invalid"),
        {{QStringLiteral("platform"), displayPlatform(platform)},
         {QStringLiteral("kind"), lookUpText(isTakeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"))},
         {QStringLiteral("price"), std::isfinite(price) ? GeneralUtils::formatDecimalText(price) : QStringLiteral("-")}});
}

// The finite test is needed because positive infinity would pass p > 0; NaN, zero and negatives
// are rejected as well.
bool isPositivePrice(double p)
{
    return std::isfinite(p) && p > 0;
}

} // namespace

// The account is resolved first because every later refusal names the platform of the stored
// record; the row's own platform is used only when no account was found.
QCoro::Task<OrderResult> TradeLineChanges::modifyTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures,
                                                                       bool isPosition, bool isTakeProfit, OrderRow row,
                                                                       double newPrice)
{
    const std::optional<Json> account = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!account)
        co_return refusal(QStringLiteral("未找到账号"), R::text(row, "platform"), OrderReason::accountNotFound);
    const QString platform = JsonRead::str(*account, "platform").trimmed();
    if (!isPositivePrice(newPrice))
        co_return refusal(invalidTpSlPrice(platform, isTakeProfit, newPrice), platform, "price-invalid");
    const QString symbol = R::firstNonEmptyTrimmed(row, {"symbol", "rawSymbol", "instId"});
    if (symbol.isEmpty())
        co_return refusal(lookUpText(QStringLiteral("missing_trading_pair")), platform, "symbol-empty");
    const QString upper = platform.toUpper();
    qDebug().noquote() << "[TradeLine][modify-tpsl][start] platform=" + platform + " accountKey=" + accountKey
            + " isPosition=" + b(isPosition) + " symbol=" + symbol + " isTakeProfit=" + b(isTakeProfit)
            + " newPrice=" + n(newPrice) + " orderId=" + R::firstPresentText(row, {"orderId", "ordId"})
            + " algoId=" + R::text(row, "algoId");
    // Spot with a position is refused before any exchange is asked, so modifyTpSl never receives
    // that combination from here.
    if (!isFutures && isPosition)
        co_return refusal(lookUpText(QStringLiteral("current_platform_spot_open_order_tpsl_modify_unsupported")),
                          platform, "spot-position-tpsl-not-supported");
    if (TradeLineExchange* exchange = tradeLineExchange(upper)) {
        // The change holds its own copies of the account and row and is moved into the exchange's
        // coroutine, so nothing in it refers back to this frame.
        TradeLineTpSlChange change{*account, accountKey, isFutures, isPosition, isTakeProfit, row, symbol, newPrice};
        if (std::optional<OrderResult> done = co_await exchange->modifyTpSl(std::move(change)))
            co_return *done;
    }
    // From here on no exchange has taken the change, and the refusal depends on what was dragged:
    // a spot order, a futures position or a futures order.
    if (!isFutures)
        co_return refusal(lookUpText(QStringLiteral("current_platform_spot_open_order_tpsl_modify_unsupported")),
                          platform, "spot-open-order-tpsl-not-supported");
    if (isPosition)
        co_return refusal(lookUpText(QStringLiteral("current_platform_does_not_support_dragging_to_modify_position_tp_sl")),
                          platform, "position-tpsl-not-supported");
    co_return refusal(lookUpText(QStringLiteral("current_platform_does_not_support_dragging_to_modify_order_tp_sl")),
                      platform, "open-order-tpsl-not-supported");
}

QCoro::Task<OrderResult> TradeLineChanges::clearTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures,
                                                                      bool isPosition, bool isTakeProfit, OrderRow row)
{
    const std::optional<Json> account = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!account)
        co_return refusal(lookUpText(QStringLiteral("account_not_found")), R::text(row, "platform"),
                          OrderReason::accountNotFound);
    const QString platform = JsonRead::str(*account, "platform").trimmed();
    const QString symbol = R::firstNonEmptyTrimmed(row, {"symbol", "rawSymbol", "instId"});
    if (symbol.isEmpty())
        co_return refusal(lookUpText(QStringLiteral("missing_trading_pair")), platform, "symbol-empty");
    qDebug().noquote() << "[TradeLine][clear-tpsl][start] platform=" + platform + " accountKey=" + accountKey
            + " isPosition=" + b(isPosition) + " symbol=" + symbol + " isTakeProfit=" + b(isTakeProfit)
            + " orderId=" + R::firstPresentText(row, {"orderId", "ordId"}) + " algoId=" + R::text(row, "algoId");
    // Unlike the modify path, the exchange is asked for any mix of isFutures and isPosition, so it
    // must itself answer or decline those it does not support.
    if (TradeLineExchange* exchange = tradeLineExchange(platform.toUpper())) {
        // The last field is the new price; a removal has none, so 0 is passed.
        TradeLineTpSlChange change{*account, accountKey, isFutures, isPosition, isTakeProfit, row, symbol, 0};
        if (std::optional<OrderResult> done = co_await exchange->clearTpSl(std::move(change)))
            co_return *done;
    }
    co_return refusal(lookUpText(QStringLiteral("current_platform_does_not_support_dragging_to_modify_order_tp_sl")),
                      platform, "trade-line-clear-tpsl-not-supported");
}

// Handles plain limit orders and trigger orders alike. All refusals here come before anything is
// sent to change the order, so after one of them the order still stands as it was.
QCoro::Task<OrderResult> TradeLineChanges::modifyLimitOrderPriceByAccountKeyImpl(QString accountKey, bool isFutures,
                                                                             OrderRow row, double newPrice)
{
    const std::optional<Json> account = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!account)
        co_return refusal(lookUpText(QStringLiteral("account_not_found")), R::text(row, "platform"),
                          OrderReason::accountNotFound);
    const QString platform = JsonRead::str(*account, "platform").trimmed();
    if (!isPositivePrice(newPrice))
        co_return refusal(lookUpText(QStringLiteral("new_order_price_invalid")), platform, "price-invalid");
    TradeLineLimitModifyContext c;
    c.accountKey = accountKey;
    c.account = *account;
    c.order = row;
    c.newPrice = newPrice;
    c.isFutures = isFutures;
    c.symbol = R::firstNonEmptyTrimmed(row, {"symbol", "rawSymbol"});
    c.platform = platform;
    c.platformKey = platform.toUpper();
    // May be null for a platform without a registered exchange; conditional is then false, and the
    // order is refused further down.
    const TradeLineExchange* lines = tradeLineExchange(c.platformKey);
    c.orderTypeText = R::upperTrimmed(row, "type");
    // At this point the context holds the account, row, new price, market, symbol and type text,
    // but no kind, quantity, side or trigger price yet.
    const bool conditional = lines && lines->markTriggerOrder(c);
    c.typeKind = TL::resolveTypeKind(conditional, c.orderTypeText, row);
    // A plain "LIMIT" counts as a limit order even when conditional. Other texts containing the
    // word, such as "LIMIT_MAKER", count only when the order is not conditional, so a conditional
    // "STOP_LIMIT" leaves the flag unset.
    if (c.orderTypeText == QLatin1String("LIMIT"))
        c.isLimitOrder = true;
    else if (!conditional) {
        // The translated word must not be empty, because contains() with an empty text is true for
        // every label.
        const QString limitWord = lookUpText(QStringLiteral("limit_keyword"));
        c.isLimitOrder = c.orderTypeText.contains(QLatin1String("LIMIT"))
            || (!limitWord.isEmpty() && R::trimmed(row, "typeLabel").contains(limitWord));
    }
    if (c.symbol.isEmpty())
        co_return refusal(lookUpText(QStringLiteral("missing_symbol_cannot_modify_order")), platform, "symbol-empty");
    // Every exchange moves orders from the chart; an order that moves through its TP/SL line only is never
    // placed anew as a trigger order.
    TradeLineExchange* exchange = tradeLineExchange(c.platformKey);
    // Past this test the exchange is not null, which the calls below rely on.
    if (!exchange || exchange->movesOnlyByTpSlLine(c))
        co_return refusal(lookUpText(QStringLiteral("trade_line_modify_not_supported")), platform,
                          "trade-line-modify-not-supported");
    // A conditional order passes without the limit flag; a plain "MARKET" order has neither and is
    // refused.
    if ((!conditional && !c.isLimitOrder) || exchange->losesTriggerAsLimit(c))
        co_return refusal(lookUpText(QStringLiteral("chart_trade_line_only_supports_limit_order_modify")), platform,
                          "type-not-supported");
    // What is left of the order is what a replacement places.
    c.quantity = exchange->remainingQuantity(c);
    // Written as a negation so that NaN is refused along with zero and negative quantities.
    if (!(c.quantity > 0))
        co_return refusal(lookUpText(QStringLiteral("order_quantity_invalid_cannot_modify_order")), platform,
                          "qty-invalid");
    c.side = R::upperTrimmed(row, "side") == QLatin1String("SELL") ? OrderSide::sell : OrderSide::buy;
    c.timeInForce = R::present(row, "timeInForce") ? R::upperTrimmed(row, "timeInForce") : QStringLiteral("GTC");
    c.productType = R::firstNonEmptyTrimmed(row, {"productType", "mode"});
    c.positionSide = R::trimmed(row, "positionSide");
    // The three spot trigger flags take precedence over typeKind: their trigger is read from the
    // row even if the kind came out as limit. Any other limit order gets no trigger price here.
    if (c.isBybitSpotTrigger || c.isOkxSpotTrigger || c.isHtxSpotTrigger)
        c.triggerPrice = TL::resolveSpotExplicitTriggerPrice(row);
    else if (c.typeKind != OrderTypeKind::limit)
        c.triggerPrice = R::resolveTradeLineOpenOrderTriggerPriceForModify(row);
    // Decides which price the drag moves. A stop-market order has only its trigger, and a
    // conditional spot order moves its trigger too, so both take newPrice. A futures stop-limit
    // order with trigger 100 and price 99, dragged to 98, keeps 100 here, and 98 becomes its limit
    // price.
    c.nextTriggerPrice = (c.typeKind == OrderTypeKind::marketStopLoss || (!isFutures && conditional)) ? newPrice
                                                                                                      : c.triggerPrice;
    if (c.typeKind != OrderTypeKind::limit) {
        // The reference falls back from the row's current price to the last close, then the
        // order's own price, then newPrice. With no current price and a last close of 101.5 it is
        // 101.5. As newPrice was checked above, the result is positive in every case.
        const double last = svc.lastKlineClose(c.symbol.toUpper()).value_or(0);
        c.referencePrice = R::num(row, "currentPrice") > 0 ? R::num(row, "currentPrice")
            : last > 0                                       ? last
            : R::resolveTradeLineOpenOrderPriceForModify(row) > 0 ? R::resolveTradeLineOpenOrderPriceForModify(row)
                                                                   : newPrice;
    }
    // The original trigger is required even where newPrice replaces it.
    if (c.typeKind != OrderTypeKind::limit && !(c.triggerPrice > 0))
        co_return refusal(lookUpText(QStringLiteral("conditional_order_missing_original_trigger_price_cannot_drag_modify")),
                          platform, "trigger-price-missing");
    // Runs once both trigger prices are known and before the amend and the resubmit, which work
    // from the same context.
    exchange->markTriggerMove(c, conditional);
    qDebug().noquote() << "[TradeLine][modify][start] platform=" + platform + " accountKey=" + accountKey
            + " isFutures=" + b(isFutures) + " symbol=" + c.symbol + " type=" + c.orderTypeText
            + " oldPrice=" + n(R::firstPresentNum(row, {"price", "orderPrice", "orderPx", "ordPx", "px"}))
            + " newPrice=" + n(newPrice) + " orderId=" + R::firstPresentText(row, {"orderId", "ordId"})
            + " clOrdId=" + R::firstPresentText(row, {"clientOrderId", "clOrdId"});
    // An exchange's amend where it has one; a refusal or an unknown outcome of it is the answer.
    if (std::optional<OrderResult> amended = co_await exchange->modifyLimit(c))
        co_return *amended;
    // Reached only when the exchange returned no result of its own. Placing a second order after
    // an amend with an unknown outcome could leave two live orders.
    co_return co_await modifyTradeLineLimitOrderByResubmit(c);
}

// The whole request is built before the cancel, so a refusal on local grounds leaves the original
// order standing. With retryOnce false, a failed cancel is returned without asking the exchange
// for a retry.
QCoro::Task<OrderResult> TradeLineChanges::modifyTradeLineLimitOrderByResubmit(TradeLineLimitModifyContext c,
                                                                           bool retryOnce)
{
    JsonObject extra = TL::buildLimitOrderModifyExtra(c.isFutures, c.order, c.platform, c.positionSide);
    TL::addHtxResubmitExtra(extra, c);
    // Used for the log line only; the request carries extra itself.
    QString triggerType = R::text(extra, "trigger_type");
    if (triggerType.isEmpty())
        triggerType = R::text(extra, "htxOperator");
    qDebug().noquote() << "[TradeLine][modify][resubmit-extra] platform=" + c.platform + " accountKey=" + c.accountKey
            + " symbol=" + c.symbol + " type=" + orderEnumName(c.typeKind) + " trigger=" + n(c.nextTriggerPrice)
            + " triggerType=" + triggerType + " tp=" + R::text(extra, "tp_trigger_price")
            + " sl=" + R::text(extra, "sl_trigger_price") + " positionSide=" + R::text(extra, "positionSide");
    OrderRequest r;
    r.platform = JsonRead::str(c.account, "platform");
    r.symbol = c.symbol;
    r.marketType = c.isFutures ? OrderMarketType::futures : OrderMarketType::spot;
    r.side = c.side;
    r.type = c.typeKind;
    // The remaining quantity as the row had it; the figure read after the cancel replaces it below
    // when there is one.
    r.quantity = c.quantity;
    r.quantityUnit = OrderQuantityUnit::base;
    if (c.referencePrice > 0)
        r.referencePrice = c.referencePrice;
    // A stop-market order carries no limit price. A stop-limit order whose drag moved the trigger
    // keeps its old limit price: trigger 100 and price 99, dragged to 98, goes out with trigger 98
    // and price 99. In the other cases newPrice is the limit price.
    if (c.typeKind != OrderTypeKind::marketStopLoss)
        r.price = (c.typeKind == OrderTypeKind::limitStopLoss
                   && (c.movesBinanceSpotTrigger || c.movesBitgetSpotTrigger || c.movesHtxSpotTrigger
                       || c.movesOkxSpotTrigger))
            ? R::resolveTradeLineOpenOrderPriceForModify(c.order)
            : c.newPrice;
    // A trigger of zero means none, and the field stays absent rather than being sent as 0.
    if (c.nextTriggerPrice > 0)
        r.triggerPrice = c.nextTriggerPrice;
    if (!c.timeInForce.isEmpty())
        r.timeInForce = c.timeInForce;
    if (c.isFutures) {
        // Carried over from the old order; without it a replacement meant only to close a position
        // could open one.
        r.reduceOnly = TL::isReduceOnlyOrder(c.order);
        if (!c.productType.isEmpty())
            r.mode = c.productType;
    }
    r.extra = extra;
    // An HTX spot trigger order carries a client id of digits (epoch ms and five more digits of µs).
    if (c.isHtxSpotTrigger) {
        // For 1700000000100042 µs the two parts are 1700000000100 and "00042", giving
        // "170000000010000042". The zero padding keeps the second part at five digits.
        const qint64 us = Clock::instance().epochUs();
        r.clientOrderId = QString::number(us / 1000) + QStringLiteral("%1").arg(us % 100000, 5, 10, QLatin1Char('0'));
    }
    TradeLineExchange* exchange = tradeLineExchange(c.platformKey);
    // A limit order is placed again at what is left of it, read after the cancel by its client id (unless the
    // exchange's cancel answer carries it): without one the order is not cancelled at all.
    if (c.typeKind == OrderTypeKind::limit && !(exchange && exchange->cancelAnswerCarriesClientId())
        && R::firstNonEmptyTrimmed(c.order, {"clientOrderId", "orderLinkId", "clOrdId"}).isEmpty())
        co_return refusal(lookUpTextWithParams(QStringLiteral("trade_line_order_without_client_id_not_moved"),
                                               {{QStringLiteral("platform"), displayPlatform(c.platform)}}),
                          c.platform, "trade-line-client-id-missing");
    // A copy, so the flags meant for the cancel do not end up in c.order, which is read again when
    // the remaining quantity is worked out.
    OrderRow cancelRow = c.order;
    if (c.isFutures)
        cancelRow["disableGroupedCancel"] = true;
    if (exchange)
        exchange->prepareResubmitCancel(c, cancelRow);
    // Set after the exchange's own preparation, so it holds whatever that hook wrote into the row.
    cancelRow["suppressTradeLineCancelOverride"] = true;
    OrderResult cancel;
    if (c.isFutures)
        cancel = co_await svc.cancelFuturesOrderByAccountKey(c.accountKey, cancelRow);
    else
        cancel = co_await svc.cancelSpotOrderByAccountKey(c.accountKey, cancelRow);
    // Nothing is placed unless the cancel succeeded, otherwise the old and the new order could
    // both be live. The cancel's own result is returned, so its message and delivery reach the
    // caller.
    if (!cancel.success) {
        if (retryOnce && exchange)
            if (std::optional<OrderResult> retried = co_await exchange->retryResubmitAfterCancelFailure(c, cancel))
                co_return *retried;
        qDebug().noquote() << "[TradeLine][modify][cancel-failed] platform=" + c.platform + " accountKey="
                + c.accountKey + " symbol=" + c.symbol + " message=" + cancel.message.value_or(QString());
        if (exchange)
            exchange->afterResubmitCancelFailed(c);
        co_return cancel;
    }
    // Filled meanwhile in part or in whole: only what the exchange says is left goes out again. A limit order
    // may have filled after the row was read: when neither the cancel's answer nor a look-up says how much,
    // nothing is placed (the row's remaining quantity may be stale).
    const std::optional<double> left = co_await quantityLeftAfterCancel(c, cancel);
    if (!left && c.typeKind == OrderTypeKind::limit) {
        qDebug().noquote() << "[TradeLine][modify][left-unknown] platform=" + c.platform + " rowQty=" + n(r.quantity);
        // No submit follows on this path although the old order has been cancelled, so the refresh
        // is started here.
        svc.startRefreshAfterOrderAction(svc.toOrderAccount(c.account, c.accountKey), c.isFutures, false);
        if (exchange)
            exchange->afterResubmitRefused(c);
        co_return TL::notReplacedAfterCancel(left, c.platform, displayPlatform(c.platform));
    }
    // Without a value here the order is a trigger order, and it keeps the quantity taken from the
    // row.
    if (left) {
        qDebug().noquote() << "[TradeLine][modify][left-after-cancel] platform=" + c.platform + " rowQty="
                + n(r.quantity) + " left=" + n(*left);
        // A rest of up to 1e-12 is rounding residue and counts as fully filled. Of an order for 5
        // with 5 executed nothing is placed; with 2 executed, 3 go out.
        if (!(*left > 1e-12)) {
            svc.startRefreshAfterOrderAction(svc.toOrderAccount(c.account, c.accountKey), c.isFutures, false);
            co_return TL::notReplacedAfterCancel(left, c.platform, displayPlatform(c.platform));
        }
        r.quantity = *left;
    }
    // The old order is already gone, so a failed submit is handed back as it is, after the
    // exchange's hook has run.
    const OrderResult submit = co_await svc.submitOrderByAccountKey(c.accountKey, r);
    qDebug().noquote() << "[TradeLine][modify][resubmit-result] platform=" + c.platform + " accountKey=" + c.accountKey
            + " symbol=" + c.symbol + " success=" + b(submit.success) + " message=" + submit.message.value_or(QString())
            + " requestId=" + submit.requestId.value_or(QString());
    if (submit.success) {
        if (exchange)
            exchange->afterResubmitted(c, extra, r.clientOrderId.value_or(QString()), submit);
        co_return submit;
    }
    if (exchange)
        exchange->afterResubmitRefused(c);
    co_return submit;
}

// Looks first in the cancel's answer, then asks the exchange by client order id. For a limit order
// an empty result means the fill is unknown, and the caller must then place nothing.
QCoro::Task<std::optional<double>> TradeLineChanges::quantityLeftAfterCancel(TradeLineLimitModifyContext c,
                                                                          OrderResult cancel)
{
    // A trigger not yet fired has filled nothing.
    if (c.typeKind != OrderTypeKind::limit)
        co_return std::nullopt;
    const TradeLineExchange* exchange = tradeLineExchange(c.platformKey);
    // Tells whether fills are counted in contracts, so that the original quantity below is taken
    // in the same unit.
    const bool htxContracts = exchange && exchange->fillsInContracts(c);
    // Example: a record with origQty 5 and executedQty 2 leaves 3; if the row already showed 2.5
    // executed, the larger figure counts and 2.5 are left.
    auto leftOf = [&](const JsonObject& record) -> std::optional<double> {
        std::optional<double> done;
        for (const char* k : {"executedQty", "cumExecQty", "filledQty", "accFillSz"})
            if (const Json* v = R::get(record, k); v && !v->is_null()) {
                // The first field that is present and not null decides, even when it is 0; later
                // names are not consulted.
                done = R::num(record, k);
                break;
            }
        // A missing fill field means unknown, not unfilled: assuming zero would place again what
        // may already have traded.
        if (!done)
            return std::nullopt;
        // What is executed only grows: a record that leaves the field at its default says less than the row.
        done = std::max(*done, R::firstPositive(c.order, {"executedQty", "filledQty"}));
        // The record's own original quantity is preferred, since it comes with the fill it is
        // compared to. The row is the fallback: "qty" when fills are in contracts, otherwise the
        // base quantity first, because subtracting contracts from an asset amount would give a
        // wrong rest.
        double original = R::firstPositive(record, {"origQty", "qty", "sz"});
        if (!(original > 0))
            original = htxContracts ? R::num(c.order, "qty") : R::firstPositive(c.order, {"baseQty", "qty", "origQty"});
        if (!(original > 0) || !std::isfinite(*done) || *done < 0)
            return std::nullopt;
        // Never negative, even if the executed figure slightly exceeds the original.
        return std::max(0.0, original - *done);
    };
    // An answer that is an object but lacks usable quantities does not end the search; the look-up
    // below still follows.
    if (cancel.raw && cancel.raw->is_object())
        if (const auto left = leftOf(cancel.raw->as_object()))
            co_return left;
    const QString clientId = R::firstNonEmptyTrimmed(c.order, {"clientOrderId", "orderLinkId", "clOrdId"});
    OrderPlatformAdapter* adapter = svc.adapterOf(c.platform, c.isFutures ? OrderMarketType::futures : OrderMarketType::spot);
    // Without a client id or an adapter there is no way to ask, so the fill stays unknown.
    if (clientId.isEmpty() || !adapter)
        co_return std::nullopt;
    OrderLookupResult found;
    try {
        found = co_await adapter->lookupOrderByClientId(svc.toOrderAccount(c.account, c.accountKey),
                                                        c.isFutures ? OrderMarketType::futures : OrderMarketType::spot,
                                                        c.symbol, clientId);
    } catch (const std::exception&) {
        // The cancel has already gone through, so a failing look-up must not escape as an
        // exception: the caller still has to start its refresh and report that nothing was placed.
        co_return std::nullopt;
    }
    // An order that was not found is treated like a failed or unsupported look-up, not as one
    // without fills.
    if (found.state != OrderLookupResult::State::found)
        co_return std::nullopt;
    co_return leftOf(found.order);
}

// The comparison is case-sensitive and callers pass the platform in upper case, so platformKey()
// has to return upper case too. The list keeps ownership of the returned object.
TradeLineExchange* TradeLineChanges::tradeLineExchange(const QString& platformKey) const
{
    for (const auto& exchange : m_tradeLineExchanges)
        if (exchange->platformKey() == platformKey)
            return exchange.get();
    return nullptr;
}

// Keeps one exchange per key and ignores null. Registering a key again destroys the earlier
// object, so pointers obtained from tradeLineExchange() become invalid; do not replace an exchange
// while a change is running on it.
void TradeLineChanges::registerTradeLineExchange(std::unique_ptr<TradeLineExchange> exchange)
{
    if (!exchange)
        return;
    // Read before the pointer is moved from, as the loop still needs it for comparison.
    const QString key = exchange->platformKey();
    for (auto& held : m_tradeLineExchanges)
        if (held->platformKey() == key) {
            held = std::move(exchange);
            return;
        }
    m_tradeLineExchanges.push_back(std::move(exchange));
}

} // namespace morvi
