/*
 * Carries price changes dragged on the chart's trade lines to the exchanges and mirrors the
 * outcome in the local order lists. TP/SL moves and clears are checked and then routed by market,
 * platform and order or position. Limit and trigger moves fill one TradeLineLimitModifyContext,
 * try an amend in place where the platform has one, and otherwise cancel the order and place what
 * is left of it. These entry points hold a slot for the order or position while they run, so a
 * second change of the same one is refused as busy. The last part remembers amended prices
 * together with the order ids behind them, so that rows without a memory can be ruled out cheaply.
 */
#include <charconv>
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_futures_orders.h"
#include "common/services/binance/binance_spot_orders.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"

namespace morvi {

namespace R = OrderRowRules;
namespace TL = TradeLineModifyRules;

namespace {

QString b(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// Fifteen significant digits show a decimal price as it was typed, so 0.1 prints as 0.1 without a
// binary tail. Very small values switch to exponent form (0.00001 prints as 1e-05), which is fine
// for the log lines that use it.
QString n(double v)
{
    return QString::number(v, 'g', 15);
}

OrderResult refusal(const QString& message, const QString& platform, const char* reason)
{
    return OrderResult::fail(message, platform, QString::fromLatin1(reason));
}

QString withPlatform(const char* key, const QString& platform)
{
    return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("platform"), platform}});
}

QString displayPlatform(const QString& platform)
{
    const QString p = platform.trimmed();
    return p.isEmpty() ? QStringLiteral("Binance") : p;
}

// The TP/SL price message of a drag whose price is no price at all (no base price is known here).
QString invalidTpSlPrice(const QString& platform, bool isTakeProfit, double price)
{
    // A NaN or infinite price has no digits to show and becomes "-"; 0 and negative prices are
    // printed as they are, so the user sees what was refused.
    return lookUpTextWithParams(
        QStringLiteral("tpsl_leg_price_invalid"),
        {{QStringLiteral("platform"), displayPlatform(platform)},
         {QStringLiteral("kind"), lookUpText(isTakeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"))},
         {QStringLiteral("price"), std::isfinite(price) ? GeneralUtils::formatDecimalText(price) : QStringLiteral("-")}});
}

bool isPositivePrice(double p)
{
    // The finiteness test keeps out infinity, which would pass p > 0.
    return std::isfinite(p) && p > 0;
}

OrderResult busy(const QString& platform)
{
    return refusal(lookUpText(QStringLiteral("trade_line_order_busy")), platform, "trade-line-order-busy");
}

// Gives the slot back when the owning coroutine ends, by any co_return or by an exception, and so
// after the exchange calls it awaits. An empty key means the slot belongs to another change, which
// must not lose it, so nothing is released then. Do not copy it: each copy would release the same
// key.
struct SlotRelease
{
    OrderService* service;
    QString key;
    ~SlotRelease()
    {
        if (!key.isEmpty())
            service->releaseTradeLineChangeSlot(key);
    }
};

// The category a Bybit position row names ("productType", else "mode"); none when neither does.
std::optional<QString> bybitPositionCategory(const OrderRow& row)
{
    // Presence is tested apart from the text, so a row without either field yields no category at
    // all rather than an empty one.
    const Json* v = R::firstPresent(row, {"productType", "mode"});
    if (!v)
        return std::nullopt;
    return R::firstPresentText(row, {"productType", "mode"});
}

} // namespace

// Marks an order or position as being changed and returns the key to release later, or an empty
// string when a change of it is already running. It does not wait. The key is built from the
// account key, "P::" or "O::", and the row's id, for example "acc1::O::" plus the id, so a
// position and an order with equal ids do not block each other. A key that is not released keeps
// that line busy, which is why callers hand it to SlotRelease.
QString OrderService::takeTradeLineChangeSlot(const QString& accountKey, const OrderRow& row, bool isPosition)
{
    QString id = isPosition ? R::resolvePositionAudioKey(row) : R::resolveOrderKey(row);
    // An order row without identity fields has no order key to tell it apart, so the open-order
    // cue key, which also takes the account, stands in.
    if (!isPosition && !R::orderKeyHasIdentity(row))
        id = R::resolveOpenOrderAudioKey(accountKey, row);
    const QString key = accountKey + QStringLiteral("::") + (isPosition ? QStringLiteral("P::") : QStringLiteral("O::")) + id;
    // No co_await lies between this test and the insert, so another coroutine on the same thread
    // cannot slip in and take the same key.
    if (m_tradeLineChangesInFlight.contains(key))
        return {};
    m_tradeLineChangesInFlight.insert(key);
    return key;
}

std::optional<double> OrderService::freshLastPrice(const QString& symbol) const
{
    // Both price maps are looked up by the trimmed, upper-case symbol, so " btcusdt" and "BTCUSDT"
    // find the same entry.
    const QString key = symbol.trimmed().toUpper();
    const auto at = m_lastPriceAtMsBySymbol.constFind(key);
    // A price exactly kReferencePriceFreshMs old still counts as fresh; one millisecond more and
    // there is no price.
    if (at == m_lastPriceAtMsBySymbol.constEnd() || epochNowMs() - *at > kReferencePriceFreshMs)
        return std::nullopt;
    // A symbol with a time but no price reads as 0 here and is turned down by the next test, as is
    // NaN.
    const double price = m_lastPriceBySymbol.value(key);
    if (!(price > 0))
        return std::nullopt;
    return price;
}

// --- entry and dispatch of TP/SL changes ---

QCoro::Task<OrderResult> OrderService::modifyTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures,
                                                                       bool isPosition, bool isTakeProfit, OrderRow row,
                                                                       double newPrice)
{
    // The platform is taken from the account record, not from the row, so a row with a wrong or
    // empty platform cannot steer the dispatch. The row's own text serves just the message when
    // there is no record.
    const std::optional<Json> account = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!account)
        co_return refusal(lookUpText(QStringLiteral("account_not_found")), R::text(row, "platform"),
                          OrderReason::accountNotFound);
    const QString platform = JsonRead::str(*account, "platform").trimmed();
    // A price of 0 must stop here: the OKX, Bitget and Bybit methods below take 0 as "remove this
    // leg", which is what the clear path passes them on purpose.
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
    // Taken after the local checks and before the first call that changes an order. A spot row
    // counts as an order even when isPosition is set, since the slot's position form is for
    // futures.
    SlotRelease slot{this, takeTradeLineChangeSlot(accountKey, row, isFutures && isPosition)};
    if (slot.key.isEmpty())
        co_return busy(platform);
    if (!isFutures) {
        if (isPosition)
            co_return refusal(lookUpText(QStringLiteral("current_platform_spot_open_order_tpsl_modify_unsupported")),
                              platform, "spot-position-tpsl-not-supported");
        if (upper == QLatin1String("BINANCE"))
            co_return co_await modifyBinanceSpotOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row,
                                                                          symbol, newPrice);
        if (upper == QLatin1String("OKX"))
            co_return co_await modifyOkxSpotOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol,
                                                                      newPrice);
        if (upper == QLatin1String("BYBIT"))
            co_return co_await modifyBybitSpotOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row,
                                                                        symbol, newPrice);
        if (upper == QLatin1String("BITGET"))
            co_return co_await modifyBitgetSpotOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row,
                                                                         symbol, newPrice);
        co_return refusal(lookUpText(QStringLiteral("current_platform_spot_open_order_tpsl_modify_unsupported")),
                          platform, "spot-open-order-tpsl-not-supported");
    }
    // HTX comes before the split into positions and orders, because one method handles both and is
    // told which by isPosition.
    if (upper == QLatin1String("HTX"))
        co_return co_await modifyHtxTpSlByAccountKey(*account, accountKey, isPosition, isTakeProfit, row, symbol, newPrice);
    if (isPosition) {
        if (upper == QLatin1String("BINANCE"))
            co_return co_await modifyBinancePositionTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol,
                                                                     newPrice);
        if (upper == QLatin1String("OKX"))
            co_return co_await modifyOkxPositionTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol, newPrice);
        if (upper == QLatin1String("BITGET"))
            co_return co_await modifyBitgetPositionTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol,
                                                                    newPrice);
        if (upper == QLatin1String("BYBIT")) {
            // Only the dragged leg is given; the other stays as the position holds it.
            const std::optional<double> tp = isTakeProfit ? std::optional<double>(newPrice) : std::nullopt;
            // An absent leg and a leg of 0 mean different things: absent leaves it alone, 0
            // removes it. Dragging a stop loss to 95 gives tp = nullopt and sl = 95.
            const std::optional<double> sl = isTakeProfit ? std::nullopt : std::optional<double>(newPrice);
            const QString positionSide = R::text(row, "positionSide");
            const std::optional<QString> category = bybitPositionCategory(row);
            // Mind the argument order: the stop loss comes before the symbol and the take profit
            // after it. Both are optional doubles, so a swap would compile and move the wrong leg.
            co_return co_await updateFuturesPositionTpSlByAccountKey(accountKey, row, positionSide, sl, symbol, tp,
                                                                     category);
        }
        co_return refusal(lookUpText(QStringLiteral("current_platform_does_not_support_dragging_to_modify_position_tp_sl")),
                          platform, "position-tpsl-not-supported");
    }
    if (upper == QLatin1String("BINANCE"))
        co_return co_await modifyBinanceOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol,
                                                                  newPrice);
    if (upper == QLatin1String("OKX"))
        co_return co_await modifyOkxOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol, newPrice);
    if (upper == QLatin1String("BITGET"))
        co_return co_await updateBitgetOpenOrderTpSlByAccountKey(accountKey, row, symbol, isTakeProfit, newPrice);
    if (upper == QLatin1String("BYBIT"))
        co_return co_await modifyBybitOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol,
                                                                newPrice);
    co_return refusal(lookUpText(QStringLiteral("current_platform_does_not_support_dragging_to_modify_order_tp_sl")),
                      platform, "open-order-tpsl-not-supported");
}

// Removes one TP or SL leg. It runs the same checks as a move except for the price, then either
// calls a platform's own clear method or passes 0 to the method that moves the leg. Combinations
// without a branch, such as Binance spot or HTX spot, fall through to the refusal at the end.
QCoro::Task<OrderResult> OrderService::clearTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures,
                                                                      bool isPosition, bool isTakeProfit, OrderRow row)
{
    const std::optional<Json> account = co_await resolveAccountRecordWithCredentials(accountKey);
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
    // The key is built as for a move, so clearing and moving a line of the same order or position
    // exclude each other.
    SlotRelease slot{this, takeTradeLineChangeSlot(accountKey, row, isFutures && isPosition)};
    if (slot.key.isEmpty())
        co_return busy(platform);
    const QString upper = platform.toUpper();
    if (upper == QLatin1String("BINANCE") && isFutures)
        co_return co_await clearBinanceTpSlByAccountKey(*account, accountKey, isPosition, isTakeProfit, symbol, row);
    // OKX and Bitget remove a leg by setting it to 0 (an order left without legs is cancelled).
    const double none = 0;
    if (upper == QLatin1String("OKX") && !isFutures && !isPosition)
        co_return co_await modifyOkxSpotOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol, none);
    if (upper == QLatin1String("OKX") && isFutures && isPosition)
        co_return co_await modifyOkxPositionTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol, none);
    // The position case was taken just above, so futures alone means a futures order here. The
    // Bitget and Bybit pairs below rely on the same order of tests.
    if (upper == QLatin1String("OKX") && isFutures)
        co_return co_await modifyOkxOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol, none);
    if (upper == QLatin1String("BITGET") && !isFutures && !isPosition)
        co_return co_await clearBitgetSpotOpenOrderTpSlByAccountKey(accountKey, isTakeProfit, row, symbol);
    if (upper == QLatin1String("BITGET") && isFutures && isPosition)
        co_return co_await modifyBitgetPositionTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol, none);
    if (upper == QLatin1String("BITGET") && isFutures)
        co_return co_await updateBitgetOpenOrderTpSlByAccountKey(accountKey, row, symbol, isTakeProfit, none);
    if (upper == QLatin1String("BYBIT") && isFutures && isPosition) {
        // The cleared leg goes to 0, the other is left as it is.
        const std::optional<double> tp = isTakeProfit ? std::optional<double>(0.0) : std::nullopt;
        const std::optional<double> sl = isTakeProfit ? std::nullopt : std::optional<double>(0.0);
        const QString positionSide = R::text(row, "positionSide");
        const std::optional<QString> category = bybitPositionCategory(row);
        co_return co_await updateFuturesPositionTpSlByAccountKey(accountKey, row, positionSide, sl, symbol, tp, category);
    }
    if (upper == QLatin1String("BYBIT") && isFutures)
        co_return co_await modifyBybitOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol, 0);
    // A Bybit spot order's leg goes to 0 by the same edit as a moved leg, the other kept.
    if (upper == QLatin1String("BYBIT") && !isPosition)
        co_return co_await modifyBybitSpotOpenOrderTpSlByAccountKey(*account, accountKey, isTakeProfit, row, symbol, none);
    if (platform.toUpper() == QLatin1String("HTX") && isFutures)
        co_return co_await clearHtxTpSlByAccountKey(*account, accountKey, isPosition, isTakeProfit, symbol, row);
    co_return refusal(lookUpText(QStringLiteral("current_platform_does_not_support_dragging_to_modify_order_tp_sl")),
                      platform, "trade-line-clear-tpsl-not-supported");
}

// --- limit and trigger price ---

QCoro::Task<OrderResult> OrderService::modifyLimitOrderPriceByAccountKeyImpl(QString accountKey, bool isFutures,
                                                                             OrderRow row, double newPrice)
{
    const std::optional<Json> account = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!account)
        co_return refusal(lookUpText(QStringLiteral("account_not_found")), R::text(row, "platform"),
                          OrderReason::accountNotFound);
    const QString platform = JsonRead::str(*account, "platform").trimmed();
    if (!isPositivePrice(newPrice))
        co_return refusal(lookUpText(QStringLiteral("new_order_price_invalid")), platform, "price-invalid");
    // One context carries what the amend and re-place methods need. The coroutines take it by
    // value, so each works on its own copy across its awaits.
    TradeLineLimitModifyContext c;
    c.accountKey = accountKey;
    c.account = *account;
    c.order = row;
    c.newPrice = newPrice;
    c.isFutures = isFutures;
    c.symbol = R::firstNonEmptyTrimmed(row, {"symbol", "rawSymbol"});
    c.platform = platform;
    c.platformKey = platform.toUpper();
    c.orderTypeText = R::upperTrimmed(row, "type");
    const bool binance = c.platformKey == QLatin1String("BINANCE");
    const bool bybit = c.platformKey == QLatin1String("BYBIT");
    c.isBinanceSpotTrigger = !isFutures && binance && TL::isBinanceSpotTriggerMainOrder(row);
    c.isBybitSpotTrigger = !isFutures && bybit && TL::isBybitSpotTriggerMainOrder(row);
    const bool htx = c.platformKey == QLatin1String("HTX");
    c.isHtxFuturesAlgo = isFutures && htx && (R::isTrue(row, "isAlgo") || R::isTrue(row, "isPlan"));
    c.isHtxSpotTrigger = !isFutures && htx && TL::isHtxSpotTriggerMainOrder(row);
    const bool okx = c.platformKey == QLatin1String("OKX");
    c.isOkxSpotTrigger = !isFutures && okx && TL::isOkxSpotTriggerMainOrder(row);
    const bool bitget = c.platformKey == QLatin1String("BITGET");
    // A conditional order waits for a trigger. The flag decides how the type is resolved and lets
    // the order past the limit-only test below although its type text is not LIMIT.
    const bool conditional = c.isBinanceSpotTrigger || c.isBybitSpotTrigger || c.isHtxFuturesAlgo || c.isOkxSpotTrigger
        || c.isHtxSpotTrigger || (bitget && isBitgetTriggerMainOrderRow(row));
    c.typeKind = TL::resolveTypeKind(conditional, c.orderTypeText, row);
    // For OKX the amendable rule replaces the reading of the type text altogether.
    if (okx)
        c.isLimitOrder = isOkxTradeLineAmendableOrder(row);
    else if (c.orderTypeText == QLatin1String("LIMIT"))
        c.isLimitOrder = true;
    else if (!conditional) {
        // The label shown to the user is translated, so it is searched for the translated word for
        // "limit". An empty translation has to be skipped, because contains() with an empty string
        // is true for every label and would make each order a limit order.
        const QString limitWord = lookUpText(QStringLiteral("limit_keyword"));
        c.isLimitOrder = c.orderTypeText.contains(QLatin1String("LIMIT"))
            || (!limitWord.isEmpty() && R::trimmed(row, "typeLabel").contains(limitWord));
    }
    if (c.symbol.isEmpty())
        co_return refusal(lookUpText(QStringLiteral("missing_symbol_cannot_modify_order")), platform, "symbol-empty");
    // Every exchange moves orders from the chart. An HTX TP/SL order moves through its TP/SL line, never as a
    // trigger order placed anew.
    if ((!binance && !bybit && !htx && !okx && !bitget) || (htx && isFutures && TL::isHtxTpSlOrderRow(row)))
        co_return refusal(lookUpText(QStringLiteral("trade_line_modify_not_supported")), platform,
                          "trade-line-modify-not-supported");
    // A Bybit futures conditional order re-placed as a plain limit order would lose its trigger.
    const bool bybitFuturesConditional = bybit && isFutures && (R::isTrue(row, "isPlan") || R::isTrue(row, "isAlgo")
                                                                || R::num(row, "triggerPrice") > 0);
    // Conditional orders pass without being limit orders, but a Bybit futures row that is a plan,
    // an algo order or has a trigger price is refused even when its type is LIMIT.
    if ((!conditional && !c.isLimitOrder) || bybitFuturesConditional)
        co_return refusal(lookUpText(QStringLiteral("chart_trade_line_only_supports_limit_order_modify")), platform,
                          "type-not-supported");
    // What is left of the order is what a replacement places.
    c.quantity = htx && isFutures ? TL::htxRemainingContracts(row) : TL::remainingQuantity(row);
    if (!(c.quantity > 0))
        co_return refusal(lookUpText(QStringLiteral("order_quantity_invalid_cannot_modify_order")), platform,
                          "qty-invalid");
    c.side = R::upperTrimmed(row, "side") == QLatin1String("SELL") ? OrderSide::sell : OrderSide::buy;
    // A missing field becomes GTC. A field that is present but empty stays empty, and the
    // re-placement then sets no time in force.
    c.timeInForce = R::present(row, "timeInForce") ? R::upperTrimmed(row, "timeInForce") : QStringLiteral("GTC");
    c.productType = R::firstNonEmptyTrimmed(row, {"productType", "mode"});
    c.positionSide = R::trimmed(row, "positionSide");
    // A plain limit order matches neither branch and keeps the context's default trigger price.
    if (c.isBybitSpotTrigger || c.isOkxSpotTrigger || c.isHtxSpotTrigger)
        c.triggerPrice = TL::resolveSpotExplicitTriggerPrice(row);
    else if (c.typeKind != OrderTypeKind::limit)
        c.triggerPrice = R::resolveTradeLineOpenOrderTriggerPriceForModify(row);
    // Decides which price the drag moves. A market stop has no limit price, and a spot conditional
    // order is dragged by its trigger, so there the new price is the trigger. Otherwise the
    // trigger stays: a futures stop-limit with trigger 100 and limit 99, dragged to 98, keeps 100
    // and gets the limit 98.
    c.nextTriggerPrice = (c.typeKind == OrderTypeKind::marketStopLoss || (!isFutures && conditional)) ? newPrice
                                                                                                      : c.triggerPrice;
    if (c.typeKind != OrderTypeKind::limit) {
        const double last = lastKlineClose(c.symbol.toUpper()).value_or(0);
        // The first positive value wins: the row's current price, the last candle's close, the
        // order's own price. The dragged price comes last and was checked above, so the reference
        // price of a conditional order is positive in any case.
        c.referencePrice = R::num(row, "currentPrice") > 0 ? R::num(row, "currentPrice")
            : last > 0                                       ? last
            : R::resolveTradeLineOpenOrderPriceForModify(row) > 0 ? R::resolveTradeLineOpenOrderPriceForModify(row)
                                                                   : newPrice;
    }
    // Needed even when the drag sets a new trigger: after a failed cancel the local row is put
    // back to the old one.
    if (c.typeKind != OrderTypeKind::limit && !(c.triggerPrice > 0))
        co_return refusal(lookUpText(QStringLiteral("conditional_order_missing_original_trigger_price_cannot_drag_modify")),
                          platform, "trigger-price-missing");
    // These three flags tell the re-placement that the drag moved the trigger, so a stop-limit
    // order keeps its old limit price.
    c.movesBinanceSpotTrigger = c.isBinanceSpotTrigger && c.typeKind != OrderTypeKind::limit;
    c.movesBitgetSpotTrigger = !isFutures && bitget && conditional && c.typeKind != OrderTypeKind::limit;
    c.movesHtxSpotTrigger = c.isHtxSpotTrigger && c.typeKind != OrderTypeKind::limit;
    qDebug().noquote() << "[TradeLine][modify][start] platform=" + platform + " accountKey=" + accountKey
            + " isFutures=" + b(isFutures) + " symbol=" + c.symbol + " type=" + c.orderTypeText
            + " oldPrice=" + n(R::firstPresentNum(row, {"price", "orderPrice", "orderPx", "ordPx", "px"}))
            + " newPrice=" + n(newPrice) + " orderId=" + R::firstPresentText(row, {"orderId", "ordId"})
            + " clOrdId=" + R::firstPresentText(row, {"clientOrderId", "clOrdId"});
    // The same order key is used for TP/SL changes of an open order, so a price drag and a TP/SL
    // drag of one order cannot run side by side.
    SlotRelease slot{this, takeTradeLineChangeSlot(accountKey, row, false)};
    if (slot.key.isEmpty())
        co_return busy(platform);
    // OKX and Bitget amend in place; a refusal or an unknown outcome is the answer, never a re-placement. A
    // Bitget spot plan order alone is cancelled and placed again.
    if (okx)
        co_return co_await modifyOkxTradeLineLimitOrder(c);
    // An empty answer means the order was not handled by an amend and goes on to be cancelled and
    // placed again; a result, even a failure, ends the change.
    if (bitget)
        if (std::optional<OrderResult> fast = co_await modifyBitgetTradeLineLimitOrder(c))
            co_return *fast;
    if (std::optional<OrderResult> fast = co_await tryBinanceFastModifyTradeLineLimitOrder(c))
        co_return *fast;
    if (std::optional<OrderResult> fast = co_await tryBybitFastModifyTradeLineLimitOrder(c))
        co_return *fast;
    co_return co_await modifyTradeLineLimitOrderByResubmit(c);
}

// Changes a Binance order without the general cancel and re-place path. An empty answer passes the
// order on to that path; a result is final, whether it is a success or a failure.
QCoro::Task<std::optional<OrderResult>> OrderService::tryBinanceFastModifyTradeLineLimitOrder(
    TradeLineLimitModifyContext c)
{
    if (c.platformKey != QLatin1String("BINANCE"))
        co_return std::nullopt;
    // Tested before the trigger check, so a member of an order list takes this path even when it
    // is a trigger order, and its outcome is returned without a fallback.
    if (!c.isFutures && TL::isBinanceSpotOrderListMember(c.order)) {
        OrderResult r = co_await modifyBinanceSpotOpenOrderPriceByAccountKey(c.accountKey, c.order, c.symbol, c.newPrice);
        qDebug().noquote() << "[TradeLine][modify][binance-spot-order-list] resp="
                + (r.raw ? QString::fromStdString(writeJson(*r.raw)) : r.message.value_or(QString()));
        co_return r;
    }
    // A lone spot trigger order has no fast path here; it is cancelled and placed again with its
    // new trigger.
    if (!c.isFutures && c.isBinanceSpotTrigger)
        co_return std::nullopt;
    OrderResult r = co_await tryModifyBinanceLimitOrderByWs(c);
    qDebug().noquote() << "[TradeLine][modify][binance-ws] resp="
            + (r.raw ? QString::fromStdString(writeJson(*r.raw)) : r.message.value_or(QString()));
    // The fallback cancels and places the order again, so it is taken just for the failures the
    // rule lets through. Others go back to the caller, with the order left as the exchange has it.
    if (!r.success && TL::shouldFallbackToGenericLimitModify(r)) {
        qDebug().noquote() << "[Binance][WS][modify-limit][fallback] resp=" + r.message.value_or(QString());
        co_return std::nullopt;
    }
    co_return r;
}

// Amends a futures order in place, or cancels and replaces a spot order in one request. A futures
// reply with an unknown outcome is settled by a lookup; a spot one stays unknown and starts a
// refresh. On success the applied price is remembered, the local row is rewritten and the price is
// added to the result.
QCoro::Task<OrderResult> OrderService::tryModifyBinanceLimitOrderByWs(TradeLineLimitModifyContext c)
{
    const OrderAccount account = toOrderAccount(c.account, c.accountKey);
    const QString orderId = R::firstNonEmptyTrimmed(c.order, {"orderId", "ordId"});
    const QString clientOrderId = R::firstNonEmptyTrimmed(c.order, {"clientOrderId", "clOrdId"});
    OrderResult result;
    if (c.isFutures) {
        auto* adapter = dynamic_cast<BinanceFuturesAdapter*>(adapterOf(c.platform, OrderMarketType::futures));
        // Marked as not sent, so a caller can tell that no request left and the old order is
        // untouched.
        if (!adapter)
            co_return OrderResult::fail(withPlatform("platform_futures_adapter_unavailable", QStringLiteral("Binance")),
                                        QStringLiteral("Binance"), QStringLiteral("binance-futures-adapter-missing"))
                .withDelivery(OrderDelivery::notSent);
        result = co_await adapter->modifyFuturesLimitOrderByWs(account, c.symbol, orderId, clientOrderId,
                                                               c.positionSide, c.side, c.newPrice, c.quantity);
        if (result.delivery == OrderDelivery::unknown) {
            // The amend may have reached the exchange: look the order up before anything else is sent.
            OrderRequest probe;
            probe.platform = c.platform;
            probe.symbol = c.symbol;
            probe.marketType = OrderMarketType::futures;
            probe.type = OrderTypeKind::limit;
            probe.clientOrderId = clientOrderId;
            // Starts out as failed: without a client id there is nothing to look up, the price
            // stays 0, and the result becomes "outcome unknown".
            OrderLookupResult found{OrderLookupResult::State::failed, {}, {}};
            if (!clientOrderId.isEmpty())
                found = co_await adapter->lookupOrderOf(account, probe);
            const double now = found.state == OrderLookupResult::State::found ? R::firstPositive(found.order, {"price"}) : 0;
            qDebug().noquote() << "[TradeLine][modify][binance-ws][lookup] clientOrderId=" + clientOrderId
                    + " state=" + QString::number(int(found.state)) + " price=" + n(now);
            // The tolerance is a millionth of the price, but at least 1e-8. At 100 it is 0.0001,
            // so 100.00005 matches and 100.01 does not; at 0.001 the relative part would be 1e-9
            // and the floor of 1e-8 applies.
            if (now > 0 && std::fabs(now - c.newPrice) <= std::max(1e-8, std::fabs(c.newPrice) * 1e-6))
                result = OrderResult::ok(c.platform, Json(JsonObject{{"result", found.order}}), orderId);
            else if (now > 0)
                result = OrderResult::fail(lookUpText(QStringLiteral("modify_order_failed")), c.platform,
                                           QStringLiteral("modify-not-applied"), Json(found.order));
            else
                result = OrderResult::fail(withPlatform("order_modify_outcome_unknown", displayPlatform(c.platform)),
                                           c.platform, QString::fromLatin1(OrderReason::outcomeUnknown))
                             .withDelivery(OrderDelivery::unknown);
        }
    } else {
        auto* adapter = dynamic_cast<BinanceSpotAdapter*>(adapterOf(c.platform, OrderMarketType::spot));
        if (!adapter)
            co_return OrderResult::fail(withPlatform("platform_spot_adapter_unavailable", QStringLiteral("Binance")),
                                        QStringLiteral("Binance"), QStringLiteral("binance-spot-adapter-missing"))
                .withDelivery(OrderDelivery::notSent);
        result = co_await adapter->cancelReplaceSpotLimitOrderByWs(account, clientOrderId, orderId, c.side, c.symbol,
                                                                   c.newPrice, c.quantity, c.timeInForce);
        if (result.delivery == OrderDelivery::unknown) {
            // The replace may have happened: the account's orders are read again, nothing is re-sent.
            result = OrderResult::fail(withPlatform("order_modify_outcome_unknown", displayPlatform(c.platform)),
                                       c.platform, QString::fromLatin1(OrderReason::outcomeUnknown))
                         .withDelivery(OrderDelivery::unknown);
            startRefreshAfterOrderAction(account, false, false);
        }
    }
    if (result.success) {
        // The price the exchange took (on the symbol's tick), not the line's raw price: the protection
        // and the local row must show what the exchange holds.
        const double taken = R::firstPositive(TL::extractBinanceWsModifyResultRow(result.raw, c.isFutures), {"price"});
        const double applied = taken > 0 ? taken : c.newPrice;
        // Remembered under the old row's key, as the new ids may not have reached the local lists
        // yet.
        rememberRecentAmendedOpenOrderPrice(c.accountKey, c.order, applied);
        m_lastWsOrderWriteAtMs[c.accountKey] = epochNowMs();
        applyBinanceWsAmendedLimitOrderLocal(c.accountKey, c.isFutures, c.order, result, c.timeInForce, applied,
                                             c.quantity);
        // The reply keeps its fields and gains the applied price for the caller; a reply that is
        // no object becomes one with this key alone.
        JsonObject raw = result.raw && result.raw->is_object() ? result.raw->as_object() : JsonObject();
        raw["__localNewPrice"] = applied;
        result.raw = Json(std::move(raw));
    }
    // Also after a failure or an unknown outcome, so that the list is brought back to what the
    // exchange holds.
    if (c.isFutures)
        wsScheduleFuturesOpenOrdersRefresh(c.accountKey, true);
    co_return result;
}

// Writes an accepted change into the local list without waiting for the exchange's next update.
// The reply is laid over the old row, so fields the reply does not carry survive. A futures order
// keeps its row; a replaced spot order has new ids, so its old row is taken out and a new one put
// in.
void OrderService::applyBinanceWsAmendedLimitOrderLocal(const QString& accountKey, bool isFutures,
                                                        const OrderRow& order, const OrderResult& result,
                                                        const QString& timeInForce, double price, double quantity)
{
    const JsonObject a = TL::extractBinanceWsModifyResultRow(result.raw, isFutures);
    OrderRow row = order;
    for (const auto& kv : a)
        row[kv.key()] = kv.value();
    // All price names are written, because readers take the first one present; a name left at the
    // old value could bring the old price back.
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        row[k] = price;
    R::setText(row, "timeInForce", timeInForce);
    // The reply's status wins, then the old row's, and "NEW" stands in when neither has one.
    const Json* status = R::firstPresent(a, {"status"});
    if (!status)
        status = R::firstPresent(order, {"status"});
    row["status"] = status ? *status : Json("NEW");
    // The exchange's time is preferred to the local clock, and both time fields get the same
    // value.
    const Json* t = R::firstPresent(a, {"updateTime", "transactTime"});
    const Json when = t ? *t : Json(epochNowMs());
    row["updateTime"] = when;
    row["time"] = when;
    R::setText(row, "accountKey", accountKey);
    row["__localOptimisticAmend"] = true;
    row["__localOptimisticAmendAt"] = epochNowMs();
    if (isFutures) {
        // The base quantity comes from the reply, else from the old row, else from the quantity
        // sent. For futures, qty is the value in quote currency: 0.5 at a price of 2000 gives
        // baseQty 0.5 and qty 1000.
        double base = R::num(a, "origQty");
        if (!(base > 0))
            base = R::num(order, "baseQty") > 0 ? R::num(order, "baseQty") : quantity;
        row["baseQty"] = base;
        row["qty"] = base * price;
        upsertOrderByAccount(futuresOpenOrders, accountKey, row);
        return;
    }
    // A spot row's qty is the base quantity itself, so it is not multiplied by the price; without
    // origQty in the reply the old value stays.
    if (const Json* q = R::firstPresent(a, {"origQty"}))
        row["qty"] = *q;
    // Without ids in the reply the merged row still has the old ones, so removing the old order
    // would hit the same row. It is updated in place instead.
    if (R::trimmed(a, "orderId").isEmpty() && R::trimmed(a, "clientOrderId").isEmpty()) {
        clearRecentSuppressedOpenOrder(accountKey, row);
        upsertOrderByAccount(spotOpenOrders, accountKey, row);
        return;
    }
    // The order of steps matters: the old order is noted as cancelled and removed first, and then
    // any suppression of the new row is lifted before it is stored, so that noting the cancel
    // cannot hide the replacement.
    rememberRecentLocalOpenOrderCancel(accountKey, order);
    OrderRow old = order;
    R::setText(old, "accountKey", accountKey);
    removeOrderByAccount(spotOpenOrders, accountKey, old);
    clearRecentSuppressedOpenOrder(accountKey, row);
    upsertOrderByAccount(spotOpenOrders, accountKey, row);
}

// Cancels the old order and places a new one at the dragged price. The request is built before the
// cancel, so a replacement found unfit for Bybit futures leaves the old order resting. A failed
// cancel ends the change with nothing placed. After a cancel, what is left is worked out,
// submitted, and written to the local list; if the submit fails, the result says that the order
// was cancelled and not replaced.
QCoro::Task<OrderResult> OrderService::modifyTradeLineLimitOrderByResubmit(TradeLineLimitModifyContext c,
                                                                           bool retryBinanceUnknownOrderOnce)
{
    JsonObject extra = TL::buildLimitOrderModifyExtra(c.isFutures, c.order, c.platform, c.positionSide);
    TL::addHtxResubmitExtra(extra, c);
    // The trigger keeps the price it fires on (mark or last).
    if (c.typeKind != OrderTypeKind::limit && !extra.contains("triggerPriceType")) {
        const QString source =
            R::firstPresentText(c.order, {"triggerPriceType", "workingType", "triggerBy", "triggerPxType"}).trimmed().toLower();
        if (source.contains(QLatin1String("mark")))
            extra["triggerPriceType"] = "mark";
        else if (source.contains(QLatin1String("last")) || source.contains(QLatin1String("contract"))
                 || source.contains(QLatin1String("fill")) || source == QLatin1String("market"))
            extra["triggerPriceType"] = "last";
    }
    OrderRequest r;
    r.platform = JsonRead::str(c.account, "platform");
    r.symbol = c.symbol;
    r.marketType = c.isFutures ? OrderMarketType::futures : OrderMarketType::spot;
    r.side = c.side;
    r.type = c.typeKind;
    r.quantity = c.quantity;
    r.quantityUnit = OrderQuantityUnit::base;
    if (c.referencePrice > 0)
        r.referencePrice = c.referencePrice;
    // A market stop gets no limit price. A stop-limit dragged by its trigger keeps its own: a
    // Binance spot order with trigger 100 and limit 99, dragged to 102, goes out with trigger 102
    // and price 99. In the other cases the dragged price is the limit price.
    if (c.typeKind != OrderTypeKind::marketStopLoss)
        r.price = (c.typeKind == OrderTypeKind::limitStopLoss
                   && (c.movesBinanceSpotTrigger || c.movesBitgetSpotTrigger || c.movesHtxSpotTrigger))
            ? R::resolveTradeLineOpenOrderPriceForModify(c.order)
            : c.newPrice;
    if (c.nextTriggerPrice > 0)
        r.triggerPrice = c.nextTriggerPrice;
    if (!c.timeInForce.isEmpty())
        r.timeInForce = c.timeInForce;
    if (c.isFutures) {
        // Carried over from the old order, since a closing order placed again without it could
        // open a position.
        r.reduceOnly = TL::isReduceOnlyOrder(c.order);
        if (!c.productType.isEmpty())
            r.mode = c.productType;
    }
    r.extra = extra;
    // An HTX spot trigger order carries a client id of digits (epoch ms and five more digits of µs).
    if (c.isHtxSpotTrigger) {
        // Example: 1700000000123456 µs gives 1700000000123 followed by 23456, so the id is
        // 170000000012323456. The second part is padded to five digits (42 becomes 00042), which
        // keeps the length of the id constant.
        const qint64 us = Clock::instance().epochUs();
        r.clientOrderId = QString::number(us / 1000) + QStringLiteral("%1").arg(us % 100000, 5, 10, QLatin1Char('0'));
    }
    const bool bybitFutures = c.isFutures && c.platformKey == QLatin1String("BYBIT");
    // The replacement must be one the exchange takes before the old order goes.
    if (bybitFutures)
        if (std::optional<OrderResult> bad = checkBybitFuturesReplacement(r))
            co_return *bad;
    // The flags that steer the cancel go on a copy. c.order is used later for lookups and as the
    // base of the new local row and must stay free of them.
    OrderRow cancelRow = c.order;
    if (c.isFutures)
        cancelRow["disableGroupedCancel"] = true;
    // Placed again only once the exchange shows the old order ended.
    if (bybitFutures)
        cancelRow["strictCancelVerify"] = true;
    if (c.isBinanceSpotTrigger) {
        cancelRow["preserveOpenOrderDuringTradeLineResubmit"] = true;
        cancelRow["suppressSpotSnapshotRefresh"] = true;
    }
    cancelRow["suppressTradeLineCancelOverride"] = true;
    if (c.isBinanceSpotTrigger) {
        // The row is put at its new trigger before the cancel is awaited, so the line stays on the
        // chart while the old order is gone and the new one not yet placed.
        const double t = c.nextTriggerPrice > 0 ? c.nextTriggerPrice : c.newPrice;
        if (t > 0 && !c.accountKey.trimmed().isEmpty())
            upsertBinanceSpotTriggerOpenOrderPreserveRow(c, true, t);
    }
    OrderResult cancel;
    if (c.isFutures)
        cancel = co_await cancelFuturesOrderByAccountKey(c.accountKey, cancelRow);
    else
        cancel = co_await cancelSpotOrderByAccountKey(c.accountKey, cancelRow);
    if (!cancel.success) {
        // The flag bounds the retry: a call made with it set to false goes straight on to the
        // failure handling.
        if (retryBinanceUnknownOrderOnce && c.isBinanceSpotTrigger && TL::isBinanceSpotUnknownOrderCancelFailure(cancel)) {
            if (std::optional<OrderResult> retried = co_await retryBinanceSpotTriggerResubmitAfterUnknownOrder(c))
                co_return *retried;
        }
        qDebug().noquote() << "[TradeLine][modify][cancel-failed] platform=" + c.platform + " accountKey="
                + c.accountKey + " symbol=" + c.symbol + " message=" + cancel.message.value_or(QString());
        // Without a verdict the old order may still rest: nothing is placed, and the orders are read again.
        if (TL::isCancelOutcomeUnknown(cancel)) {
            cancel = cancel.withDelivery(OrderDelivery::unknown);
            startRefreshAfterOrderAction(toOrderAccount(c.account, c.accountKey), c.isFutures, false);
        }
        if (c.isBinanceSpotTrigger) {
            // The cancel failed, so the row moved ahead of it goes back to the old trigger.
            double t = c.triggerPrice > 0 ? c.triggerPrice : R::resolveTradeLineOpenOrderTriggerPriceForModify(c.order);
            if (t > 0 && !c.accountKey.trimmed().isEmpty())
                upsertBinanceSpotTriggerOpenOrderPreserveRow(c, false, t);
        }
        co_return cancel;
    }
    // Filled meanwhile in part or in whole: only what the exchange says is left goes out again.
    if (const std::optional<double> left = co_await quantityLeftAfterCancel(c, cancel)) {
        qDebug().noquote() << "[TradeLine][modify][left-after-cancel] platform=" + c.platform + " rowQty="
                + n(r.quantity) + " left=" + n(*left);
        // An order of 5 with 5 executed leaves 0 and is not replaced; with 2 executed, 3 is
        // placed. The small threshold treats a rest made of rounding noise as filled. When no rest
        // could be found out, this block is skipped and the quantity from the row stands.
        if (!(*left > 1e-12)) {
            startRefreshAfterOrderAction(toOrderAccount(c.account, c.accountKey), c.isFutures, false);
            co_return OrderResult::fail(lookUpText(QStringLiteral("trade_line_order_filled_not_replaced")), c.platform,
                                        QStringLiteral("trade-line-filled-not-replaced"));
        }
        r.quantity = *left;
    }
    const OrderResult submit = co_await submitOrderByAccountKey(c.accountKey, r);
    qDebug().noquote() << "[TradeLine][modify][resubmit-result] platform=" + c.platform + " accountKey=" + c.accountKey
            + " symbol=" + c.symbol + " success=" + b(submit.success) + " message=" + submit.message.value_or(QString())
            + " requestId=" + submit.requestId.value_or(QString());
    if (submit.success) {
        handleTradeLineLimitResubmitSuccess(c, extra, submit);
        co_return submit;
    }
    if (c.isBinanceSpotTrigger) {
        // The local row was kept alive across the cancel, so a plain removal is not enough: the
        // flag asks for it to go although it was preserved.
        OrderRow gone = c.order;
        R::setText(gone, "accountKey", c.accountKey);
        gone["forceRemovePreservedTradeLineResubmit"] = true;
        removeOrderByAccount(spotOpenOrders, c.accountKey, gone);
    }
    // The old order is gone and nothing replaced it: say so, and read the account again.
    const OrderAccount account = toOrderAccount(c.account, c.accountKey);
    startRefreshAfterOrderAction(account, c.isFutures, false);
    co_return TL::cancelledNotReplaced(submit, displayPlatform(c.platform), QStringLiteral("trade-line-replacement-failed"));
}

// Works out how much of a cancelled order was still open, from the cancel reply first and from a
// lookup by client id after that. No value means there is no evidence, and the caller keeps the
// quantity from the row; 0 means filled, and the caller places nothing. The two must not be mixed
// up.
QCoro::Task<std::optional<double>> OrderService::quantityLeftAfterCancel(TradeLineLimitModifyContext c,
                                                                          OrderResult cancel)
{
    // A trigger not yet fired has filled nothing.
    if (c.typeKind != OrderTypeKind::limit)
        co_return std::nullopt;
    const bool htxContracts = c.isFutures && c.platformKey == QLatin1String("HTX");
    auto leftOf = [&](const JsonObject& record) -> std::optional<double> {
        std::optional<double> done;
        // The first of these fields that is not null decides, even when it is 0. A record with
        // none of them says nothing about fills and gives no value.
        for (const char* k : {"executedQty", "cumExecQty", "filledQty", "accFillSz"})
            if (const Json* v = R::get(record, k); v && !v->is_null()) {
                done = R::num(record, k);
                break;
            }
        if (!done)
            return std::nullopt;
        // What is executed only grows: a record that leaves the field at its default says less than the row.
        done = std::max(*done, R::firstPositive(c.order, {"executedQty", "filledQty"}));
        double original = R::firstPositive(record, {"origQty", "qty", "sz"});
        // Executed and original quantity must share a unit. For an HTX futures row that is
        // contracts, held in qty; baseQty is not used there.
        if (!(original > 0))
            original = htxContracts ? R::num(c.order, "qty") : R::firstPositive(c.order, {"baseQty", "qty", "origQty"});
        if (!(original > 0) || !std::isfinite(*done) || *done < 0)
            return std::nullopt;
        // Example: the reply says 0 executed of 10 but the row already showed 4, so 4 counts and 6
        // are left. More executed than ordered gives 0 instead of a negative size.
        return std::max(0.0, original - *done);
    };
    if (cancel.raw && cancel.raw->is_object())
        if (const auto left = leftOf(cancel.raw->as_object()))
            co_return left;
    const QString clientId = R::firstNonEmptyTrimmed(c.order, {"clientOrderId", "orderLinkId", "clOrdId"});
    OrderPlatformAdapter* adapter = adapterOf(c.platform, c.isFutures ? OrderMarketType::futures : OrderMarketType::spot);
    if (clientId.isEmpty() || !adapter)
        co_return std::nullopt;
    OrderLookupResult found;
    // The old order is already cancelled here. An exception passed on would end the change with no
    // replacement and no message about it, so it counts as "no evidence".
    try {
        found = co_await adapter->lookupOrderByClientId(toOrderAccount(c.account, c.accountKey),
                                                        c.isFutures ? OrderMarketType::futures : OrderMarketType::spot,
                                                        c.symbol, clientId);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (found.state != OrderLookupResult::State::found)
        co_return std::nullopt;
    co_return leftOf(found.order);
}

// Brings the local lists in line after a replacement was accepted. HTX futures have a method of
// their own, a Binance spot trigger order gets its row rebuilt here from the old row and the
// reply, and for other orders nothing is done.
void OrderService::handleTradeLineLimitResubmitSuccess(const TradeLineLimitModifyContext& c, const JsonObject& extra,
                                                       const OrderResult& s)
{
    if (c.isFutures && c.platformKey == QLatin1String("HTX")) {
        applyHtxResubmittedOpenOrderLocal(c, s);
        return;
    }
    if (c.isFutures || !c.isBinanceSpotTrigger)
        return;
    const JsonObject rawMap = s.raw && s.raw->is_object() ? s.raw->as_object() : JsonObject();
    // The reply's fields may sit under "result" or at the top level; the ids below are taken from
    // the inner object first and from the outer one after that.
    const JsonObject q = R::get(rawMap, "result") && R::get(rawMap, "result")->is_object()
        ? R::get(rawMap, "result")->as_object()
        : rawMap;
    const double tp = R::resolveInlineTakeProfitPrice(c.order);
    const double sl = R::resolveInlineStopLossPrice(c.order);
    const qint64 now = epochNowMs();
    OrderRow row = c.order;
    R::setText(row, "accountKey", c.accountKey);
    R::setText(row, "platform", c.platform);
    const QString orderId = R::trimmed(q, "orderId").isEmpty() ? R::trimmed(rawMap, "orderId") : R::trimmed(q, "orderId");
    QString clientId;
    for (const JsonObject* m : {&q, &rawMap})
        if (clientId.isEmpty())
            clientId = R::trimmed(*m, "clientOrderId");
    // The trigger that was sent, or the old one when the drag did not set a new trigger.
    const double t = c.nextTriggerPrice > 0 ? c.nextTriggerPrice : c.triggerPrice;
    // The group key ties the new row to the old order's trade line. The one handed along with the
    // request is preferred to the old row's.
    QString group = R::trimmed(extra, "preserveTradeLineGroupKey");
    if (group.isEmpty())
        group = R::trimmed(c.order, "groupKey");
    // The row starts as a copy of the old order, so an id missing from the reply leaves the old id
    // standing rather than blanking it.
    if (!orderId.isEmpty())
        R::setText(row, "orderId", orderId);
    if (!clientId.isEmpty())
        R::setText(row, "clientOrderId", clientId);
    if (!group.isEmpty())
        R::setText(row, "groupKey", group);
    // A market stop has no limit price and gets 0 under all price names, so a dragged trigger is
    // not shown as a limit price; a stop-limit keeps its old limit.
    const double limit = c.typeKind == OrderTypeKind::marketStopLoss ? 0 : R::resolveTradeLineOpenOrderPriceForModify(c.order);
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        row[k] = limit;
    for (auto k : {"stopPrice", "triggerPrice", "explicitTriggerPrice"})
        row[k] = t;
    R::setText(row, "timeInForce", c.timeInForce);
    row["status"] = "NEW";
    R::setText(row, "statusLabel", lookUpText(QStringLiteral("waiting_trigger_label")));
    row["isPlan"] = true;
    row["isAlgo"] = true;
    // TP and SL come from the old order, because the drag changed neither, and are written under
    // both of their names so that either reading agrees.
    row["takeProfitPrice"] = tp;
    row["tp"] = tp;
    row["stopLossPrice"] = sl;
    row["sl"] = sl;
    row["__localOptimisticAmend"] = true;
    // Ends the preserved state the old row had between cancel and submit, as this row stands for
    // an order that exists.
    row["__preserveDuringTradeLineResubmit"] = false;
    row["time"] = now;
    row["updateTime"] = now;
    rememberRecentAmendedOpenOrderPrice(c.accountKey, c.order, t);
    m_lastWsOrderWriteAtMs[c.accountKey] = now;
    // Suppression is lifted before the row is stored, so the new order cannot be hidden. The
    // collapse comes last because it works on the list with the new row already in it.
    clearRecentSuppressedOpenOrder(c.accountKey, row);
    upsertOrderByAccount(spotOpenOrders, c.accountKey, row);
    collapseBinanceSpotTriggerOpenOrdersByTradeLineSlot(c.accountKey, row, c.order, group);
}

// --- cue memory writers of amends ---

namespace {

// The fields that can identify an order in the price memory. Keep this list and the switch below
// equal: the static_assert catches a key that is listed here but missing there, while one added
// just to the switch has to be added here by hand.
constexpr std::string_view kMemoryIdKeys[] = {"orderId",  "clientOrderId", "orderLinkId", "algoId", "clientAlgoId",
                                              "ordId",    "clOrdId",       "algoClOrdId", "planId", "id",
                                              "clientOid"};

// Sorting by length first means a field name is compared with two candidates at most, which
// matters because it is called for each field of a row.
constexpr bool isMemoryIdKey(std::string_view key)
{
    switch (key.size()) {
    case 2: return key == "id";
    case 5: return key == "ordId";
    case 6: return key == "algoId" || key == "planId";
    case 7: return key == "orderId" || key == "clOrdId";
    case 9: return key == "clientOid";
    case 11: return key == "orderLinkId" || key == "algoClOrdId";
    case 12: return key == "clientAlgoId";
    case 13: return key == "clientOrderId";
    default: return false;
    }
}
static_assert(std::all_of(std::begin(kMemoryIdKeys), std::end(kMemoryIdKeys), isMemoryIdKey));

// The id as the memory keys hold it (trimmed text), without building a QString for plain texts.
std::string_view idView(const Json& v, char (&buf)[32])
{
    // The view points into v or into buf, so it is valid only while v lives and until buf is used
    // again. Text and number forms of an id give the same view: 12345 and " 12345 " both yield
    // 12345.
    if (v.is_string()) {
        std::string_view s(v.get_string().data(), v.get_string().size());
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return s;
    }
    // A 64-bit integer takes at most 20 characters with its sign, so the 32 bytes suffice.
    if (v.is_int64() || v.is_uint64()) {
        const auto [end, ec] = v.is_int64() ? std::to_chars(buf, buf + sizeof buf, v.get_int64())
                                            : std::to_chars(buf, buf + sizeof buf, v.get_uint64());
        return ec == std::errc() ? std::string_view(buf, std::size_t(end - buf)) : std::string_view();
    }
    // Empty here also covers null and kinds such as doubles; callers check the kind to tell these
    // from empty text.
    return {};
}

} // namespace

// Adds the row's ids to the set that orderMemoryTouches consults. Ids stay there when a price is
// cleared below, which does no harm: a surplus id makes that check answer "maybe" more often but
// does not make it miss a row.
void OrderService::noteOrderMemoryIds(const OrderRow& row)
{
    char buf[32];
    for (std::string_view k : kMemoryIdKeys)
        if (const Json* v = R::get(row, k)) {
            const std::string_view id = idView(*v, buf);
            if (!id.empty())
                m_orderMemoryIds.emplace(id);
            else if (!v->is_null() && !v->is_string())
                m_orderMemoryIds.emplace(R::trimmed(row, k).toStdString());
        }
}

// A cheap test run before the memory keys are built. False means that no remembered price can
// belong to the row; true means "maybe", so the full lookup must follow. With 111 noted, a row
// whose one id is 222 gives false, a row with 111 gives true, and a row without ids gives true.
bool OrderService::orderMemoryTouches(const OrderRow& row) const
{
    if (m_recentAmendedOpenOrderPrice.isEmpty() && m_recentProtectedOrderTpSlPrice.isEmpty())
        return false;
    // With no ids noted, or for an OKX row, the ids cannot rule anything out, so the answer is
    // "maybe".
    if (m_orderMemoryIds.empty() || R::isPlatform(row, "OKX"))
        return true;
    char buf[32];
    bool anyId = false;
    // One pass over the row's fields (the outcome does not depend on the order of the id keys).
    for (const auto& field : row) {
        const std::string_view key(field.key().data(), field.key().size());
        if (!isMemoryIdKey(key))
            continue;
        const Json* v = &field.value();
        if (v->is_null())
            continue;
        const std::string_view id = idView(*v, buf);
        if (id.empty() && !v->is_string())
            return true;  // an id of another kind: build the keys
        // Empty text is no id and must not count as one, or a row with blank ids would be ruled
        // out at the end.
        if (id.empty())
            continue;
        anyId = true;
        if (m_orderMemoryIds.find(id) != m_orderMemoryIds.end())
            return true;
    }
    // Ids were seen and none was noted: ruled out. No id seen: the row may still match by a key
    // built from other fields.
    return !anyId;
}

// Remembers the price an order was moved to, so that older data about it can be recognised. The
// price and both times are stored under one key with the same time. An empty account or a price
// that is not positive, NaN included, is ignored.
void OrderService::rememberRecentAmendedOpenOrderPrice(const QString& accountKey, const OrderRow& row, double price)
{
    if (accountKey.isEmpty() || !(price > 0))
        return;
    const QString key = R::resolveOpenOrderAudioKey(accountKey, row);
    const qint64 now = epochNowMs();
    m_recentAmendedOpenOrderPrice[key] = price;
    m_recentAmendedOpenOrderPriceAtMs[key] = now;
    m_pendingOpenOrderCueAtMs[key] = now;
    // Required with each remembered price: without its ids in the set, orderMemoryTouches could
    // rule this row out and the price would go unused.
    noteOrderMemoryIds(row);
}

// Forgets what the method above stored, under the same key. The three maps are cleared together,
// so no time is left behind without its price.
void OrderService::clearRecentAmendedOpenOrderPriceCue(const QString& accountKey, const OrderRow& row)
{
    if (accountKey.isEmpty())
        return;
    const QString key = R::resolveOpenOrderAudioKey(accountKey, row);
    m_recentAmendedOpenOrderPrice.remove(key);
    m_recentAmendedOpenOrderPriceAtMs.remove(key);
    m_pendingOpenOrderCueAtMs.remove(key);
}

} // namespace morvi
