/*
 * Moves and removes Binance take-profit, stop-loss and limit lines: it finds the order behind a
 * line, changes it at the exchange and writes the expected result into the local rows. A futures
 * leg is cancelled and placed again; a spot order list is cancelled whole and built anew; plain
 * limit orders are changed over the socket. Local checks come before the cancel, since afterwards
 * the old protection is gone. The calls at the end are entry points for the trade-line rules,
 * where an empty result leaves the change to the caller. Rows and pending records are shared
 * through svc.
 */
#include <cmath>
#include <limits>

#include <QDebug>
#include <QCryptographicHash>
#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_futures_orders.h"
#include "common/services/binance/binance_row_rules.h"
#include "common/services/binance/binance_service.h"
#include "common/services/binance/binance_spot_orders.h"
#include "common/services/config_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/binance/binance_trade_lines.h"
#include "common/services/order_service.h"
#include "common/services/order/trade_line_log.h"
#include "common/trading/trade_line_rule_support.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "common/models/trade_platform.h"

namespace morvi {

// A leg that is not given becomes 0, and the replacement reads 0 as no such leg. Passing one price
// therefore drops the other leg from the list; a caller that wants to keep both must pass both.
QCoro::Task<std::optional<OrderResult>> BinanceTradeLines::updateSpotOpenOrderTpSl(QString accountKey, OrderRow row,
                                                                                 QString symbol,
                                                                                 std::optional<double> stopLossPrice,
                                                                                 std::optional<double> takeProfitPrice)
{
    co_return co_await updateBinanceSpotOpenOrderTpSlByAccountKey(std::move(accountKey), std::move(row),
                                                                  std::move(symbol), stopLossPrice.value_or(0),
                                                                  takeProfitPrice.value_or(0));
}

QCoro::Task<std::optional<OrderResult>> BinanceTradeLines::clearSpotOpenOrderTpSlLeg(QString accountKey,
                                                                                   bool clearTakeProfit, OrderRow row,
                                                                                   QString symbol)
{
    // The list is replaced as a whole, so the leg that stays must be read from the current members
    // and handed over again. With a take-profit of 110 and a stop-loss of 90, clearing the
    // take-profit passes 90 and 0. The original row goes on, because the update gathers the
    // members itself.
    const OrderRow main = resolveBinanceSpotMainOrderForModify(accountKey, row, symbol);
    const double tp = clearTakeProfit ? 0.0 : OrderRowRules::resolveInlineTakeProfitPrice(main);
    const double sl = clearTakeProfit ? OrderRowRules::resolveInlineStopLossPrice(main) : 0.0;
    co_return co_await updateBinanceSpotOpenOrderTpSlByAccountKey(accountKey, row, symbol, sl, tp);
}

namespace R = OrderRowRules;
namespace TL = TradeLineModifyRules;

namespace {

QString b(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

using trade_line_log::n;

QString accountPlatform(const Json& account)
{
    return JsonRead::str(account, "platform").trimmed();
}

OrderResult refusal(const QString& message, const QString& platform, const QString& reason)
{
    return OrderResult::fail(message, platform, reason);
}

QString withPlatform(const char* key, const QString& platform)
{
    return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("platform"), TradePlatform::displayName(platform)}});
}

QString displayPlatform(const QString& platform)
{
    const QString p = platform.trimmed();
    return p.isEmpty() ? QStringLiteral("Binance") : TradePlatform::displayName(p);
}

QSet<QString> idsOf(const OrderRow& row, R::Keys keys)
{
    return R::tokensOf(row, keys);
}

QString upperSymbol(const OrderRow& row)
{
    return R::text(row, "symbol").trimmed().toUpper();
}

// Tells that an order is finished, not how: a filled or triggered order counts like a cancelled
// one. Callers that must tell these apart need the status text itself. Other statuses, the empty
// one included, are not final.
bool isFinalStatus(const QString& status)
{
    const QString s = status.trimmed().toUpper();
    return s == QLatin1String("CANCELED") || s == QLatin1String("CANCELLED") || s == QLatin1String("EXPIRED")
        || s == QLatin1String("REJECTED") || s == QLatin1String("FINISHED") || s == QLatin1String("FILLED")
        || s == QLatin1String("TRIGGERED");
}

} // namespace

// --- Binance futures: source, position and pending records ---

std::optional<OrderRow> BinanceTradeLines::resolveBinanceTpSlSourceOrder(const QString& accountKey, bool isTakeProfit,
                                                                    const QString& symbolIn,
                                                                    const std::optional<OrderRow>& position,
                                                                    const std::optional<OrderRow>& seed) const
{
    // The search narrows in steps: reducing orders of the symbol, then those of the wanted kind,
    // then the side, and last the price. An id match ends it early, and so does a single leg left
    // on the side. Running out of legs at any step gives an empty result.
    const QString symbol = symbolIn.trimmed().toUpper();
    if (symbol.isEmpty())
        return std::nullopt;
    // A given position names the side; the seed row is asked only without one. An empty key
    // switches the side filter below off.
    QString sideKey;
    if (position)
        sideKey = R::resolvePositionKeySide(R::text(*position, "positionSide"), R::text(*position, "side"));
    else if (seed)
        sideKey = binance::tpSlBindingSideKey(*seed);
    QSet<QString> targets;
    // A position stores the ids of its legs by kind, so just those of the wanted kind are taken. A
    // seed row is an order itself, and its own ids are added whatever its kind; the kind is tested
    // later on the candidates.
    if (position)
        targets = isTakeProfit ? idsOf(*position, {"tpAlgoId", "tpClientAlgoId"}) : idsOf(*position, {"slAlgoId", "slClientAlgoId"});
    if (seed)
        targets.unite(idsOf(*seed, {"algoId", "clientAlgoId", "orderId", "clientOrderId"}));
    OrderRows candidates;
    QHash<QString, std::size_t> at;
    // Rows of other platforms or symbols are left out, and so are orders marked neither reduceOnly
    // nor closePosition, which could open a position. A key offered again overwrites the earlier
    // row in its slot. The live open orders are offered last and so win over the copies inside the
    // seed, while the sequence stays as first seen.
    const auto offer = [&](const OrderRow& r) {
        if (R::platformOf(r) != QLatin1String("BINANCE") || upperSymbol(r) != symbol)
            return;
        if (!R::isTrue(r, "reduceOnly") && !R::isTrue(r, "closePosition"))
            return;
        const QString key = R::resolveOrderKey(r);
        if (const auto f = at.constFind(key); f != at.constEnd()) {
            candidates[*f] = r;
            return;
        }
        at.insert(key, candidates.size());
        candidates.push_back(r);
    };
    if (seed) {
        offer(*seed);
        if (const Json* g = R::get(*seed, "groupedOrders"); g && g->is_array())
            for (const Json& e : g->get_array())
                if (e.is_object())
                    offer(e.get_object());
    }
    for (const OrderRow& r : svc.futuresOpenOrders().accountRows(accountKey))
        offer(r);
    OrderRows legs;
    for (const OrderRow& r : candidates)
        if (isTakeProfit ? binance::isTpProtectiveOrder(r) : binance::isSlProtectiveOrder(r))
            legs.push_back(r);
    if (legs.empty())
        return std::nullopt;
    // An id match is accepted before the side is looked at: it names the very order the line
    // stands for, so neither side nor price has to confirm it.
    if (!targets.isEmpty())
        for (const OrderRow& r : legs)
            if (idsOf(r, {"algoId", "clientAlgoId", "orderId", "clientOrderId"}).intersects(targets))
                return r;
    // The line's side only; a leg of the other side is never moved instead.
    if (!sideKey.isEmpty()) {
        OrderRows same;
        for (const OrderRow& r : legs)
            if (binance::tpSlBindingSideKey(r) == sideKey)
                same.push_back(r);
        legs = std::move(same);
    }
    if (legs.empty())
        return std::nullopt;
    if (legs.size() == 1)
        return legs.front();
    // Several legs can remain on one side, and then the line's price has to tell them apart. It is
    // read from the position first and from the seed second; without either the first leg is
    // taken.
    double reference = 0;
    if (position)
        reference = isTakeProfit ? R::resolveInlineTakeProfitPrice(*position) : R::resolveInlineStopLossPrice(*position);
    if (!(reference > 0) && seed)
        reference = isTakeProfit ? R::resolveInlineTakeProfitPrice(*seed) : R::resolveInlineStopLossPrice(*seed);
    if (!(reference > 0))
        return legs.front();
    // The leg at the line's price, else the nearest one.
    const auto legPrice = [&](const OrderRow& r) {
        return isTakeProfit ? R::resolveInlineTakeProfitPrice(r) : R::resolveInlineStopLossPrice(r);
    };
    for (const OrderRow& r : legs)
        if (const double leg = legPrice(r); leg > 0 && R::isNearDouble(leg, reference))
            return r;
    // With the line at 100 and legs at 98 and 103 the distances are 2 and 3, so the leg at 98 is
    // chosen. A leg without a price counts as infinitely far; if no leg has one, the first stays
    // chosen.
    const OrderRow* nearest = &legs.front();
    double best = std::numeric_limits<double>::infinity();
    for (const OrderRow& r : legs) {
        const double leg = legPrice(r);
        const double distance = leg > 0 ? std::fabs(leg - reference) : std::numeric_limits<double>::infinity();
        if (distance < best) {
            best = distance;
            nearest = &r;
        }
    }
    return *nearest;
}

// Finds the held position a leg protects. With an unknown side the first position of the symbol is
// accepted; where both sides are held, the side key is what keeps the leg from being tied to the
// wrong one. No match gives an empty result, and the replacement then works from the leg alone.
std::optional<OrderRow> BinanceTradeLines::resolveBinancePositionForTpSlOrder(const QString& accountKey,
                                                                         const OrderRow& order,
                                                                         const QString& symbolIn) const
{
    const QString symbol = symbolIn.trimmed().toUpper();
    const QString side = binance::tpSlBindingSideKey(order);
    for (const OrderRow& p : svc.futuresPositions().accountRows(accountKey)) {
        if (R::platformOf(p) != QLatin1String("BINANCE") || upperSymbol(p) != symbol)
            continue;
        if (side.isEmpty() || R::resolvePositionKeySide(R::text(p, "positionSide"), R::text(p, "side")) == side)
            return p;
    }
    return std::nullopt;
}

// Null entries in the list are skipped. The returned pointer shares the stored record, so a price
// written through it changes the pending legs themselves, not a copy.
std::shared_ptr<PendingBinanceFuturesTriggeredTpSl> BinanceTradeLines::findPendingBinanceTriggeredTpSlByOrder(
    const QString& accountKey, const OrderRow& order) const
{
    for (const auto& e : svc.lists().pendingBinanceTriggeredTpSl(accountKey))
        if (e && svc.lists().matchesPendingBinanceTriggeredTpSlMainOrder(order, *e))
            return e;
    return nullptr;
}

std::shared_ptr<PendingBinanceFuturesTriggeredTpSl> BinanceTradeLines::findPendingBinanceTriggeredTpSlByPosition(
    const QString& accountKey, const OrderRow& position) const
{
    // Without a symbol or a side no record may match, or a drag could change the legs of an
    // unrelated entry. A buy entry corresponds to a LONG position and a sell entry to SHORT, which
    // is how the record's side is compared.
    const QString symbol = GeneralUtils::normalizeSymbolPair(R::text(position, "symbol")).toUpper();
    const QString side = R::resolvePositionKeySide(R::text(position, "positionSide"), R::text(position, "side")).toUpper();
    if (symbol.isEmpty() || side.isEmpty())
        return nullptr;
    for (const auto& e : svc.lists().pendingBinanceTriggeredTpSl(accountKey)) {
        if (!e || e->symbol != symbol)
            continue;
        if ((e->entrySide == OrderSide::buy ? QStringLiteral("LONG") : QStringLiteral("SHORT")) == side)
            return e;
    }
    return nullptr;
}

// Changes legs that are still held by a pending record. No request goes to the exchange: the price
// is written into the record in place, and a price of 0 takes the leg away. The caller must pass
// the record that belongs to the line, as the two searches above return it.
OrderResult BinanceTradeLines::updatePendingBinanceTriggeredTpSlByAccountKey(const Json& account, bool isTakeProfit,
                                                                        PendingBinanceFuturesTriggeredTpSl& record,
                                                                        double price)
{
    (isTakeProfit ? record.tp : record.sl) = price;
    qDebug().noquote() << "[TradeLine][modify-tpsl][binance-pending][update] accountKey=" + record.accountKey
            + " symbol=" + record.symbol + " groupId=" + record.groupId + " isTakeProfit=" + b(isTakeProfit)
            + " newPrice=" + n(price) + " tp=" + n(record.tp) + " sl=" + n(record.sl);
    // The result needs an id although no request was made: the main order's algo id, else its
    // client algo id, else the group id with the leg's suffix, so group g1 gives g1_tp for a
    // take-profit.
    const QString requestId = !record.mainAlgoId.isEmpty() ? record.mainAlgoId
        : !record.mainClientAlgoId.isEmpty()               ? record.mainClientAlgoId
                                                           : record.groupId + (isTakeProfit ? QStringLiteral("_tp") : QStringLiteral("_sl"));
    JsonObject raw{{"success", true}, {"pending", true}, {"takeProfitPrice", record.tp}, {"stopLossPrice", record.sl}};
    R::setText(raw, "groupId", record.groupId);
    return OrderResult::ok(accountPlatform(account), Json(std::move(raw)), requestId);
}

double BinanceTradeLines::resolveBinanceTpSlReferencePrice(const std::optional<OrderRow>& position, const OrderRow& order,
                                                      const QString& symbol, const QString& workingType) const
{
    // The sequence of sources matters, as the result is compared with the new trigger price. A leg
    // working on the mark price is measured against a mark price where one is known, other legs
    // against the last candle close. Later sources are substitutes, and 0 means that no price was
    // found.
    const OrderRow held = position ? *position : OrderRow();
    if (workingType == QLatin1String("MARK_PRICE")) {
        const double mark = R::firstPositive(held, {"markPrice", "currentPrice"});
        if (mark > 0)
            return mark;
        if (R::num(order, "markPrice") > 0)
            return R::num(order, "markPrice");
    }
    if (const double last = svc.lastKlineClose(symbol.trimmed().toUpper()).value_or(0); last > 0)
        return last;
    if (const double current = R::num(held, "currentPrice"); current > 0)
        return current;
    if (const double current = R::num(order, "currentPrice"); current > 0)
        return current;
    return std::max(0.0, R::num(held, "markPrice"));
}

bool BinanceTradeLines::isBinanceTargetTpSlOrderStillOpen(const QString& accountKey, bool isTakeProfit,
                                                     const QString& sideKey, const QString& symbolIn,
                                                     const OrderRow& cancelRow) const
{
    const QString symbol = symbolIn.trimmed().toUpper();
    if (symbol.isEmpty())
        return false;
    // An id match counts as open whatever the row's kind or side. Without one, another open leg of
    // the same kind counts too, limited to the side when that is known. The answer rests on the
    // local rows, not on a request to the exchange.
    const QSet<QString> targets = idsOf(cancelRow, {"algoId", "orderId", "clientAlgoId", "clientOrderId"});
    for (const OrderRow& r : svc.futuresOpenOrders().accountRows(accountKey)) {
        if (R::platformOf(r) != QLatin1String("BINANCE") || upperSymbol(r) != symbol)
            continue;
        if (!targets.isEmpty() && idsOf(r, {"algoId", "orderId", "clientAlgoId", "clientOrderId"}).intersects(targets))
            return true;
        if (!sideKey.isEmpty() && binance::tpSlBindingSideKey(r) != sideKey)
            continue;
        if (isTakeProfit ? binance::isTpProtectiveOrder(r) : binance::isSlProtectiveOrder(r))
            return true;
    }
    return false;
}

QCoro::Task<bool> BinanceTradeLines::isBinanceFuturesOrderFinalAtExchange(QString accountKey, OrderRow order, QString symbol,
                                                                      std::shared_ptr<QString> statusOut)
{
    // Asks the exchange itself, because neither a refused cancel nor a missing local row tells
    // what became of the order. Every doubt gives false: no adapter, no account, no client id, an
    // order that is not found or one that still works. Callers therefore go on only after a
    // confirmed end.
    auto* adapter = svc.adapterOf(QStringLiteral("Binance"), OrderMarketType::futures);
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!adapter || !record)
        co_return false;
    OrderRequest probe;
    probe.platform = QStringLiteral("Binance");
    probe.symbol = symbol.trimmed().toUpper();
    probe.marketType = OrderMarketType::futures;
    // The kind of order decides how it is asked for: an algo order by its client algo id under a
    // conditional type, a plain one by its client order id as a limit order. An exchange id alone
    // is not enough for this lookup, and without the client id the answer is false.
    const QString clientAlgoId = R::trimmed(order, "clientAlgoId");
    if (TL::hasBinanceAlgoIdentity(order)) {
        if (clientAlgoId.isEmpty())
            co_return false;
        probe.type = OrderTypeKind::marketStopLoss;
        R::setText(probe.extra, "clientAlgoId", clientAlgoId);
        probe.clientOrderId = clientAlgoId;
    } else {
        probe.type = OrderTypeKind::limit;
        probe.clientOrderId = R::trimmed(order, "clientOrderId");
        if (probe.clientOrderId->isEmpty())
            co_return false;
    }
    const OrderLookupResult found = co_await adapter->lookupOrderOf(svc.toOrderAccount(*record, accountKey), probe);
    const QString status = R::firstNonEmptyTrimmed(found.order, {"algoStatus", "status"});
    qDebug().noquote() << "[TradeLine][modify-tpsl][binance][cancel-check] accountKey=" + accountKey + " state="
            + QString::number(int(found.state)) + " status=" + status;
    // The status goes out as soon as the order is found, final or not; otherwise the caller's
    // string keeps its value. The string is shared rather than referenced, so it stays alive
    // across the suspension above.
    if (statusOut && found.state == OrderLookupResult::State::found)
        *statusOut = status.trimmed().toUpper();
    co_return found.state == OrderLookupResult::State::found && isFinalStatus(status);
}

// --- Binance futures: drags and clear ---

QCoro::Task<OrderResult> BinanceTradeLines::modifyBinanceOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                              bool isTakeProfit, OrderRow row,
                                                                              QString symbol, double newPrice)
{
    // The entry of a pending TP/SL holds its legs itself: a live leg the search would fall back to
    // belongs to another order.
    if (auto pending = findPendingBinanceTriggeredTpSlByOrder(accountKey, row))
        co_return updatePendingBinanceTriggeredTpSlByAccountKey(account, isTakeProfit, *pending, newPrice);
    // The row goes in as seed without a position, so its own ids and grouped members guide the
    // search. The position is derived afterwards from the leg that was found, and it may be
    // missing.
    const std::optional<OrderRow> source = resolveBinanceTpSlSourceOrder(accountKey, isTakeProfit, symbol, std::nullopt, row);
    if (!source) {
        co_return refusal(lookUpText(QStringLiteral("not_found_modifiable_tp_sl_order")), accountPlatform(account),
                          QStringLiteral("binance-open-order-tpsl-target-missing"));
    }
    const std::optional<OrderRow> position = resolveBinancePositionForTpSlOrder(accountKey, *source, symbol);
    co_return co_await replaceBinanceTpSlProtectiveOrderByAccountKey(account, accountKey, *source, position,
                                                                     isTakeProfit, newPrice,
                                                                     QStringLiteral("open-order"), symbol);
}

QCoro::Task<OrderResult> BinanceTradeLines::modifyBinancePositionTpSlByAccountKey(Json account, QString accountKey,
                                                                             bool isTakeProfit, OrderRow row,
                                                                             QString symbol, double newPrice)
{
    // Here the live leg is looked for first and the pending record is the substitute, the reverse
    // of the open-order case: a position that is already held can have its legs at the exchange,
    // and those are what the line shows.
    const std::optional<OrderRow> source = resolveBinanceTpSlSourceOrder(accountKey, isTakeProfit, symbol, row, std::nullopt);
    if (!source) {
        if (auto pending = findPendingBinanceTriggeredTpSlByPosition(accountKey, row))
            co_return updatePendingBinanceTriggeredTpSlByAccountKey(account, isTakeProfit, *pending, newPrice);
        co_return refusal(lookUpText(QStringLiteral("not_found_modifiable_tp_sl_order")), accountPlatform(account),
                          QStringLiteral("binance-position-tpsl-target-missing"));
    }
    co_return co_await replaceBinanceTpSlProtectiveOrderByAccountKey(account, accountKey, *source, row, isTakeProfit,
                                                                     newPrice, QStringLiteral("position"), symbol);
}

// Replaces one leg in a strict sequence: round and check, cancel the old leg, make sure that it is
// gone, submit the new one, then update the local rows. Cancelling first keeps the two legs from
// working side by side, at the price of a moment without protection. That is why whatever can be
// refused locally is refused before the cancel.
QCoro::Task<OrderResult> BinanceTradeLines::replaceBinanceTpSlProtectiveOrderByAccountKey(
    Json account, QString accountKey, OrderRow source, std::optional<OrderRow> position, bool isTakeProfit,
    double newPrice, QString label, QString symbol)
{
    const QString platform = accountPlatform(account);
    const QString tag = QStringLiteral("[TradeLine][modify-tpsl][binance-") + label + QLatin1Char(']');
    // The price the exchange would get, on the symbol's tick; every check uses it.
    auto* futuresAdapter = dynamic_cast<BinanceFuturesAdapter*>(svc.adapterOf(QStringLiteral("Binance"), OrderMarketType::futures));
    binance::SymbolMeta meta;
    // Rounding comes first because a raw price can pass a check that the rounded one would fail. A
    // price that rounds to 0 or is not finite is refused while the old leg still stands. Without
    // the futures adapter the price stays as given.
    if (futuresAdapter) {
        meta = futuresAdapter->symbolMeta(symbol);
        const double stepped = BinanceFuturesAdapter::quantizePrice(meta, newPrice);
        if (!(stepped > 0) || !std::isfinite(stepped))
            co_return refusal(lookUpTextWithParams(QStringLiteral("tpsl_leg_price_invalid"),
                                                   {{QStringLiteral("platform"), QStringLiteral("Binance")},
                                                    {QStringLiteral("kind"), lookUpText(isTakeProfit ? QStringLiteral("take_profit_label")
                                                                                                    : QStringLiteral("stop_loss_label"))},
                                                    {QStringLiteral("price"), GeneralUtils::formatDecimalText(newPrice)}}),
                              platform, QStringLiteral("price-invalid"));
        newPrice = stepped;
    }
    const QString sideKey = position ? R::resolvePositionKeySide(R::text(*position, "positionSide"), R::text(*position, "side"))
                                     : binance::tpSlBindingSideKey(source);
    // The close side is opposite to the held side: SELL ends a long, BUY ends a short. It sets the
    // direction of the new order and of the trigger check.
    const OrderSide closeSide = TL::resolveBinanceTpSlCloseSide(position, source);
    const QString workingType = TL::resolveBinanceTpSlWorkingType(source);
    const double reference = resolveBinanceTpSlReferencePrice(position, source, symbol, workingType);
    qDebug().noquote() << tag + "[start] accountKey=" + accountKey + " symbol=" + symbol + " isTakeProfit="
            + b(isTakeProfit) + " newPrice=" + n(newPrice) + " sideKey=" + sideKey + " closeSide="
            + (closeSide == OrderSide::sell ? "SELL" : "BUY") + " workingType=" + workingType + " referencePrice="
            + n(reference) + " orderId=" + R::text(source, "orderId") + " clientOrderId=" + R::text(source, "clientOrderId")
            + " algoId=" + R::text(source, "algoId") + " clientAlgoId=" + R::text(source, "clientAlgoId")
            + " tp=" + n(R::resolveInlineTakeProfitPrice(source)) + " sl=" + n(R::resolveInlineStopLossPrice(source))
            + " type=" + R::text(source, "type") + " isAlgo=" + R::text(source, "isAlgo");
    if (TL::wouldBinanceTpSlTriggerImmediately(closeSide, isTakeProfit, reference, newPrice)) {
        // Tells the user on which side of the reference the price has to lie. For a long closed by
        // SELL with a reference of 100, a take-profit belongs above 100 and a stop-loss below it;
        // for a short it is the other way round.
        const bool above = (isTakeProfit && closeSide == OrderSide::sell) || (!isTakeProfit && closeSide == OrderSide::buy);
        const QString message = lookUpTextWithParams(
            QStringLiteral("invalid_tpsl_price_message"),
            {{QStringLiteral("platform"), QStringLiteral("Binance")},
             {QStringLiteral("side"), lookUpText(closeSide == OrderSide::sell ? QStringLiteral("long_position_label")
                                                                              : QStringLiteral("short_position_label"))},
             {QStringLiteral("kind"), lookUpText(isTakeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"))},
             {QStringLiteral("orderPrice"), GeneralUtils::formatDecimalText(newPrice)},
             {QStringLiteral("triggerPriceType"),
              lookUpText(workingType == QLatin1String("MARK_PRICE") ? QStringLiteral("mark_price") : QStringLiteral("latest"))},
             {QStringLiteral("basePrice"), GeneralUtils::formatDecimalText(reference)},
             {QStringLiteral("relation"), lookUpText(above ? QStringLiteral("above_label") : QStringLiteral("below_label"))}});
        co_return refusal(message, platform, QStringLiteral("binance-tpsl-would-immediately-trigger"));
    }
    // The leg's own base quantity is preferred, so a leg that covers part of the position keeps
    // its size; the position's quantity serves a leg without one. Written as a negated comparison,
    // the test sends NaN on to the next source as well.
    double quantity = R::num(source, "baseQty");
    if (!(quantity > 0) && position)
        quantity = R::num(*position, "qty");
    if (!(quantity > 0))
        quantity = R::num(source, "qty");
    // The quantity is stepped as a market stop, the type it will be sent with. NaN from the
    // adapter gives no usable step and keeps the quantity as it was; a result of 0 falls through
    // to the refusal below, still ahead of the cancel.
    if (futuresAdapter && quantity > 0) {
        OrderRequest probe;
        probe.marketType = OrderMarketType::futures;
        probe.type = OrderTypeKind::marketStopLoss;
        probe.quantity = quantity;
        const double stepped = BinanceFuturesAdapter::quantizeQuantity(meta, probe);
        if (!std::isnan(stepped))
            quantity = stepped;
    }
    if (!(quantity > 0))
        co_return refusal(withPlatform("platform_tpsl_qty_invalid_cannot_modify", platform), platform,
                          QStringLiteral("binance-tpsl-qty-invalid"));
    // The id is settled before the cancel, because both the request and the local row depend on
    // it: the row uses it when the reply names no client id. An algo leg sends it as clientAlgoId,
    // a plain one as clientOrderId.
    const QString clientId = TL::resolveBinanceTpSlClientId(isTakeProfit, position, source, svc.epochNowMs());
    const bool algo = TL::hasBinanceAlgoIdentity(source);
    // The leg's own positionSide wins, since the new leg must address the same side of the account
    // as the old one; the position's value is the substitute. With neither, the field is left out
    // of the request.
    const QString positionSide = R::present(source, "positionSide") ? R::trimmed(source, "positionSide")
        : position                                                   ? R::trimmed(*position, "positionSide")
                                                                     : QString();
    QString mode;
    // The position is asked before the leg, and the first non-empty value ends the search. Without
    // a position the null entry is skipped.
    for (const OrderRow* r : {position ? &*position : nullptr, &source}) {
        if (!r || !mode.isEmpty())
            continue;
        mode = R::firstNonEmptyTrimmed(*r, {"productType", "mode"});
    }

    // A copy takes the flags and the normalised fields, so source still describes the old leg for
    // the lookup at the exchange and for the local replacement row.
    OrderRow cancelRow = source;
    R::setText(cancelRow, "platform", QStringLiteral("Binance"));
    R::setText(cancelRow, "symbol", symbol);
    cancelRow["disableGroupedCancel"] = true;
    cancelRow["suppressTradeLineCancelOverride"] = true;
    const OrderResult cancel = co_await svc.cancelFuturesOrderByAccountKey(accountKey, cancelRow);
    if (!cancel.success) {
        // Going on is safe only when the exchange itself says the old leg was cancelled; a missing row says
        // nothing, and a leg that fired has done its work: nothing is placed on top of it.
        auto status = std::make_shared<QString>();
        // After a failed cancel the status at the exchange decides. CANCELED or EXPIRED lets the
        // replacement go on; FILLED, TRIGGERED or FINISHED ends it with a reason of its own;
        // anything not final returns the cancel result unchanged.
        const bool final = co_await isBinanceFuturesOrderFinalAtExchange(accountKey, source, symbol, status);
        qDebug().noquote() << tag + "[cancel] success=false final=" + b(final) + " status=" + *status + " message="
                + cancel.message.value_or(QString());
        if (!final) {
            // When it is unknown whether the cancel took effect, the local rows may be wrong
            // either way, so a refresh is started before the failure is returned.
            if (TL::isCancelOutcomeUnknown(cancel))
                svc.startRefreshAfterOrderAction(svc.toOrderAccount(account, accountKey), true, false);
            co_return cancel;
        }
        if (*status == QLatin1String("FILLED") || *status == QLatin1String("TRIGGERED") || *status == QLatin1String("FINISHED"))
            co_return OrderResult::fail(lookUpText(QStringLiteral("order_cancel_outcome_triggered")), platform,
                                        QStringLiteral("binance-tpsl-leg-fired"), cancel.raw);
    }
    // The replacement is a reduce-only market stop in base units, so it can close the position but
    // not enlarge it. The type is marketStopLoss for both kinds of leg; algoOrderType is what
    // tells a take-profit from a stop-loss.
    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::futures;
    r.side = closeSide;
    r.type = OrderTypeKind::marketStopLoss;
    r.quantity = quantity;
    r.quantityUnit = OrderQuantityUnit::base;
    // The position's current, mark or average opening price comes first, then the leg's own price,
    // then the new trigger. A conditional market order often has no price of its own, so the
    // trigger is the last value at hand.
    double refPrice = 0;
    if (position)
        refPrice = R::firstPositive(*position, {"currentPrice", "markPrice", "openAvgPrice"});
    if (!(refPrice > 0))
        refPrice = R::num(source, "price") > 0 ? R::num(source, "price") : newPrice;
    r.referencePrice = refPrice;
    r.triggerPrice = newPrice;
    r.reduceOnly = true;
    // Exactly one field carries the client id, chosen by how the old leg was identified: this one
    // for a plain order, clientAlgoId further down for an algo order.
    if (!algo && !clientId.isEmpty())
        r.clientOrderId = clientId;
    if (!mode.isEmpty())
        r.mode = mode;
    R::setText(r.extra, "algoOrderType", isTakeProfit ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET"));
    R::setText(r.extra, "workingType", workingType);
    if (!positionSide.isEmpty())
        R::setText(r.extra, "positionSide", positionSide);
    if (algo && !clientId.isEmpty())
        R::setText(r.extra, "clientAlgoId", clientId);
    qDebug().noquote() << tag + "[submit] accountKey=" + accountKey + " symbol=" + symbol + " isTakeProfit="
            + b(isTakeProfit) + " qty=" + n(quantity) + " clientId=" + clientId + " useAlgoIdentity=" + b(algo)
            + " positionSide=" + positionSide + " mode=" + mode;
    const OrderResult submit = co_await svc.submitOrderByAccountKey(accountKey, r);
    qDebug().noquote() << tag + "[result] success=" + b(submit.success) + " message=" + submit.message.value_or(QString())
            + " requestId=" + submit.requestId.value_or(QString());
    if (!submit.success) {
        // The old leg is cancelled: the position shows none rather than protection it no longer has.
        if (position) {
            // The cue and the position's row take 0 for this leg, and the other leg gets no value.
            // In the update call the stop-loss stands before the take-profit, so the two
            // conditionals must keep their places.
            svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, *position, 0);
            svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, *position, isTakeProfit ? std::nullopt : std::optional(0.0),
                                                    isTakeProfit ? std::optional(0.0) : std::nullopt);
        }
        // The local list can still differ from the exchange after a cancel without a successor, so
        // the open orders are read again.
        svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
        co_return submit;
    }
    // The returned row, not source, feeds the order cue below: it carries the ids of the new leg,
    // while a cue made from source would point to the cancelled order.
    const OrderRow local = applyBinanceTpSlReplacementOrderLocal(accountKey, clientId, closeSide, isTakeProfit,
                                                                 positionSide, newPrice, quantity, source, submit, symbol);
    svc.lists().rememberPendingOrderTpSlCue(accountKey, isTakeProfit, local, newPrice);
    if (position) {
        svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, *position, newPrice);
        svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, *position, isTakeProfit ? std::nullopt : std::optional(newPrice),
                                                isTakeProfit ? std::optional(newPrice) : std::nullopt);
    }
    // The exchange's reply is kept and extended by the price that was sent, which can differ from
    // the dragged one by the rounding to the tick. A reply that is not an object gives way to an
    // empty one, so the price can be attached in any case.
    JsonObject raw = submit.raw && submit.raw->is_object() ? submit.raw->as_object() : JsonObject();
    raw["__localNewPrice"] = newPrice;
    OrderResult out = submit;
    out.raw = Json(std::move(raw));
    co_return out;
}

// Puts the new leg into the local list without waiting for the exchange's own update. The old row
// supplies fields the reply lacks, the reply is laid over it, and the values written afterwards
// settle the fields whose form must not depend on the reply.
OrderRow BinanceTradeLines::applyBinanceTpSlReplacementOrderLocal(const QString& accountKey, const QString& clientIdIn,
                                                             OrderSide closeSide, bool isTakeProfit,
                                                             const QString& positionSide, double newPrice,
                                                             double quantity, const OrderRow& oldOrder,
                                                             const OrderResult& submit, const QString& symbol)
{
    const JsonObject reply = TL::extractBinanceTpSlSubmitResultRow(submit.raw);
    // Either id stands in for the other: a reply with just algoId 77 yields 77 as orderId too, so
    // the row can be found under both fields.
    const QString algoId = R::firstNonEmptyTrimmed(reply, {"algoId", "orderId"});
    const QString orderId = R::firstNonEmptyTrimmed(reply, {"orderId", "algoId"});
    QString clientId = R::firstNonEmptyTrimmed(reply, {"clientAlgoId", "algoClOrdId", "clientOrderId"});
    if (clientId.isEmpty())
        clientId = clientIdIn;
    // The trigger and the quantity from the reply are preferred to those sent, because the row
    // should show what the exchange holds. Zero or missing values fall back to the request.
    double trigger = R::firstPositive(reply, {"triggerPrice", "stopPrice"});
    if (!(trigger > 0))
        trigger = newPrice;
    double qty = R::firstPositive(reply, {"quantity", "origQty"});
    if (!(qty > 0))
        qty = quantity;
    QString type = R::firstNonEmptyTrimmed(reply, {"orderType", "type"}).toUpper();
    if (type.isEmpty())
        type = isTakeProfit ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET");
    const qint64 now = svc.epochNowMs();
    OrderRow row = oldOrder;
    // The old ids must go before the reply is laid over the row. A reply that names just some of
    // them would otherwise leave old and new ids mixed, and the row would still match the
    // cancelled order.
    for (auto k : {"orderId", "ordId", "algoId", "clientOrderId", "clOrdId", "clientAlgoId", "algoClOrdId"})
        row.erase(k);
    for (const auto& kv : reply)
        row[kv.key()] = kv.value();
    R::setText(row, "accountKey", accountKey);
    row["platform"] = "BINANCE";
    R::setText(row, "symbol", symbol);
    if (!orderId.isEmpty())
        R::setText(row, "orderId", orderId);
    if (!algoId.isEmpty())
        R::setText(row, "algoId", algoId);
    if (!clientId.isEmpty()) {
        R::setText(row, "clientOrderId", clientId);
        R::setText(row, "clientAlgoId", clientId);
    }
    row["side"] = closeSide == OrderSide::sell ? "SELL" : "BUY";
    R::setText(row, "type", type);
    R::setText(row, "orderType", type);
    row["baseQty"] = qty;
    row["qty"] = qty;
    row["triggerPrice"] = trigger;
    row["stopPrice"] = trigger;
    // One row stands for one leg. The other price is set to 0 because the copied row may still
    // hold a value for it, which would show a second line.
    row["takeProfitPrice"] = isTakeProfit ? trigger : 0.0;
    row["stopLossPrice"] = isTakeProfit ? 0.0 : trigger;
    row["reduceOnly"] = true;
    row["isAlgo"] = true;
    row["isPlan"] = true;
    if (!positionSide.isEmpty())
        R::setText(row, "positionSide", positionSide);
    // A reply without a status counts as a working order, NEW, and one without a time gets the
    // local clock. Both fall back inside the same row write, so the row is complete from the
    // start.
    const Json* status = R::firstPresent(reply, {"algoStatus", "status"});
    row["status"] = status ? *status : Json("NEW");
    const Json* t = R::firstPresent(reply, {"updateTime", "createTime"});
    row["time"] = t ? *t : Json(now);
    row["updateTime"] = t ? *t : Json(now);
    row["__localOptimisticSubmit"] = true;
    row["__localOptimisticSubmitAt"] = now;
    // The dragged leg as the TP/SL writers put it, in the same write.
    if (isTakeProfit)
        R::applyTakeProfitPriceToOpenOrderRow(row, trigger);
    else
        R::applyStopLossPriceToOpenOrderRow(row, trigger);
    // Suppression remembered for this row is cleared before it goes in, so that a mark left by the
    // cancel does not apply to the new leg. The write is then stamped with the same time as the
    // row's optimistic mark.
    svc.lists().clearRecentSuppressedOpenOrder(accountKey, row);
    svc.lists().upsertOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, row);
    svc.lists().markOrderWrite(accountKey, now);
    qDebug().noquote() << "[TradeLine][modify-tpsl][binance-local-replacement] accountKey=" + accountKey + " symbol="
            + symbol + " isTakeProfit=" + b(isTakeProfit) + " orderId=" + orderId + " algoId=" + algoId
            + " clientAlgoId=" + clientId + " price=" + n(trigger);
    return row;
}

QCoro::Task<OrderResult> BinanceTradeLines::clearBinanceTpSlByAccountKey(Json account, QString accountKey, bool isPosition,
                                                                    bool isTakeProfit, QString symbol, OrderRow row)
{
    // Removal from a pending record is the same write as a move, with the price 0. It is tried
    // first for an order line, so that no live leg of another order is cancelled in its place.
    if (!isPosition)
        if (auto pending = findPendingBinanceTriggeredTpSlByOrder(accountKey, row))
            co_return updatePendingBinanceTriggeredTpSlByAccountKey(account, isTakeProfit, *pending, 0);
    // The row serves as position or as seed, not as both: a position row carries the ids of its
    // legs, an order row its own.
    const std::optional<OrderRow> asPosition = isPosition ? std::optional(row) : std::nullopt;
    const std::optional<OrderRow> source = resolveBinanceTpSlSourceOrder(accountKey, isTakeProfit, symbol, asPosition,
                                                                         isPosition ? std::nullopt : std::optional(row));
    // For an order line the position is derived from the leg that was found, because the
    // position's row shows the leg too and has to lose it below.
    std::optional<OrderRow> position = asPosition;
    if (!position && source)
        position = resolveBinancePositionForTpSlOrder(accountKey, *source, symbol);
    if (!source) {
        auto pending = isPosition ? findPendingBinanceTriggeredTpSlByPosition(accountKey, row)
                                  : findPendingBinanceTriggeredTpSlByOrder(accountKey, row);
        if (pending)
            co_return updatePendingBinanceTriggeredTpSlByAccountKey(account, isTakeProfit, *pending, 0);
        co_return refusal(lookUpText(QStringLiteral("not_found_modifiable_tp_sl_order")), accountPlatform(account),
                          QStringLiteral("binance-clear-tpsl-target-missing"));
    }
    OrderRow cancelRow = *source;
    R::setText(cancelRow, "platform", QStringLiteral("Binance"));
    R::setText(cancelRow, "symbol", symbol);
    cancelRow["disableGroupedCancel"] = true;
    const OrderResult cancel = co_await svc.cancelFuturesOrderByAccountKey(accountKey, cancelRow);
    if (!cancel.success) {
        // A cancel that failed because the leg is already finished has reached the goal anyway, as
        // nothing of it is left to remove. Unlike a move, a fired leg needs no case of its own
        // here, since no new order follows.
        const bool final = co_await isBinanceFuturesOrderFinalAtExchange(accountKey, *source, symbol);
        if (!final)
            co_return cancel;
    }
    if (position) {
        svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, *position, 0);
        svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, *position, isTakeProfit ? std::nullopt : std::optional(0.0),
                                                isTakeProfit ? std::optional(0.0) : std::nullopt);
    }
    qDebug().noquote() << "[TradeLine][clear-tpsl][binance][success] accountKey=" + accountKey + " symbol=" + symbol
            + " leg=" + (isTakeProfit ? "TP" : "SL") + " orderId=" + R::text(*source, "orderId")
            + " algoId=" + R::text(*source, "algoId");
    if (cancel.success)
        co_return cancel;
    // The cancel result reports a failure although the leg is gone, so a success is built in its
    // place. It takes the first id the leg has, or a constant text when it has none, and keeps the
    // raw reply.
    QString id = R::firstNonEmptyTrimmed(*source, {"algoId", "orderId", "clientAlgoId", "clientOrderId"});
    if (id.isEmpty())
        id = QStringLiteral("binance-clear-tpsl");
    co_return OrderResult::ok(accountPlatform(account), cancel.raw, id);
}

// --- Binance spot order lists ---

OrderRows BinanceTradeLines::collectBinanceSpotOrderListMembersForModify(const QString& accountKey, const OrderRow& row,
                                                                    const QString& symbolIn) const
{
    // Gathers the orders of one spot list from three places: the row itself, its grouped members
    // and the account's open orders. One shared mark is enough to belong, because rows from
    // different sources need not carry the same fields; the symbol has to match in each case.
    const QString listId = R::trimmed(row, "orderListId");
    const QString listCid = R::trimmed(row, "listClientOrderId");
    const QString group = R::trimmed(row, "groupKey");
    const QString base = TL::resolveBinanceSpotOrderListBaseGroupId(row);
    const QString symbol = symbolIn.trimmed().toUpper();
    OrderRows members;
    QHash<QString, std::size_t> at;
    const auto offer = [&](const OrderRow& c) {
        if (upperSymbol(c) != symbol)
            return;
        const QString cBase = TL::resolveBinanceSpotOrderListBaseGroupId(c);
        // Binance reports an orderListId of -1 for an order outside a list, so that value must not
        // join rows. The base also ties by prefix: base g1 takes in a row whose client id is
        // g1_main. The literal base text is left out of both base tests, as a constant cannot tell
        // two lists apart.
        const bool member = (!listId.isEmpty() && listId != QLatin1String("-1") && listId == R::trimmed(c, "orderListId"))
            || (!listCid.isEmpty() && listCid == R::trimmed(c, "listClientOrderId"))
            || (!group.isEmpty() && group == R::trimmed(c, "groupKey"))
            || (!base.isEmpty() && base != QLatin1String("qv_binance_spot_order_list") && base == cBase)
            || (!base.isEmpty() && base != QLatin1String("qv_binance_spot_order_list")
                && R::trimmed(c, "clientOrderId").startsWith(base));
        if (!member)
            return;
        // Where the usual key holds no identity, symbol, order id and client id form the key
        // instead. A later copy replaces the earlier one in its slot, so the open-order rows,
        // offered last, are the versions that are returned.
        QString key = R::resolveOrderKey(c);
        if (!R::orderKeyHasIdentity(c))
            key = upperSymbol(c) + u'|' + R::trimmed(c, "orderId") + u'|' + R::trimmed(c, "clientOrderId");
        if (const auto f = at.constFind(key); f != at.constEnd()) {
            members[*f] = c;
            return;
        }
        at.insert(key, members.size());
        members.push_back(c);
    };
    offer(row);
    if (const Json* g = R::get(row, "groupedOrders"); g && g->is_array())
        for (const Json& e : g->get_array())
            if (e.is_object())
                offer(e.get_object());
    for (const OrderRow& r : svc.spotOpenOrders().accountRows(accountKey))
        offer(r);
    return members;
}

OrderRow BinanceTradeLines::resolveBinanceSpotMainOrderForModify(const QString& accountKey, const OrderRow& row,
                                                            const QString& symbol) const
{
    const OrderRows members = collectBinanceSpotOrderListMembersForModify(accountKey, row, symbol);
    // The main order is the member whose client id ends in main, the suffix that the replacement
    // below gives it. Failing that, the first member that is neither a stop nor a take-profit type
    // is taken. Failing that, the row itself serves, and the flag tells the price search that it
    // was not found among the members.
    std::optional<OrderRow> working;
    bool fromMembers = true;
    for (const OrderRow& m : members)
        if (!working && R::trimmed(m, "clientOrderId").toLower().endsWith(QLatin1String("main")))
            working = m;
    for (const OrderRow& m : members) {
        if (working)
            break;
        const QString type = R::upperTrimmed(m, "type");
        if (!type.contains(QLatin1String("STOP")) && !type.contains(QLatin1String("TAKE_PROFIT")))
            working = m;
    }
    if (!working) {
        working = row;
        fromMembers = false;
    }
    OrderRow main = *working;
    // The leg prices can sit on the other members, so they are collected here and written onto the
    // main row, where the inline readers look. A result of 0 is not written: a value that the row
    // already has stays.
    const double tp = TL::resolveBinanceSpotOrderListTakeProfitPrice(members, *working, fromMembers);
    const double sl = TL::resolveBinanceSpotOrderListStopLossPrice(members, *working, fromMembers);
    if (tp > 0) {
        main["takeProfitPrice"] = tp;
        main["tp"] = tp;
    }
    if (sl > 0) {
        main["stopLossPrice"] = sl;
        main["sl"] = sl;
    }
    // The members travel inside the row, which lets the replacement look through all of them for a
    // usable list id even when the main row has none.
    JsonArray list;
    for (const OrderRow& m : members)
        list.push_back(Json(m));
    main["groupedOrders"] = Json(std::move(list));
    main["groupedOrderCount"] = qint64(members.size());
    main["binanceSpotOrderList"] = true;
    return main;
}

QCoro::Task<OrderResult> BinanceTradeLines::updateBinanceSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                                  QString symbol, double stopLossPrice,
                                                                                  double takeProfitPrice)
{
    // The account is resolved together with its credentials because the list cancel further down
    // is called with the key and the secret directly. Without an account the change ends before a
    // row or an order is touched.
    const std::optional<Json> account = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!account)
        co_return refusal(lookUpText(QStringLiteral("account_not_found")), QString(), QString::fromLatin1(OrderReason::accountNotFound));
    const OrderRow main = resolveBinanceSpotMainOrderForModify(accountKey, row, symbol);
    co_return co_await replaceBinanceSpotOrderListByAccountKey(*account, accountKey, main, symbol, stopLossPrice,
                                                               takeProfitPrice);
}

QCoro::Task<OrderResult> BinanceTradeLines::modifyBinanceSpotOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                                  bool isTakeProfit, OrderRow row,
                                                                                  QString symbol, double newPrice)
{
    const OrderRow main = resolveBinanceSpotMainOrderForModify(accountKey, row, symbol);
    const double tp = R::resolveInlineTakeProfitPrice(main);
    const double sl = R::resolveInlineStopLossPrice(main);
    // The leg that was not dragged is passed on at its present price. With 110 and 90 in the list,
    // dragging the stop-loss to 95 asks for 110 and 95; leaving the 110 out would drop that leg
    // from the new list.
    const double newTp = isTakeProfit ? newPrice : tp;
    const double newSl = isTakeProfit ? sl : newPrice;
    qDebug().noquote() << "[TradeLine][modify-tpsl][binance-spot-open-order][start] accountKey=" + accountKey
            + " symbol=" + symbol + " isTakeProfit=" + b(isTakeProfit) + " orderListId=" + R::text(main, "orderListId")
            + " listClientOrderId=" + R::text(main, "listClientOrderId") + " orderId=" + R::text(main, "orderId")
            + " clientOrderId=" + R::text(main, "clientOrderId")
            + " price=" + n(R::resolveTradeLineOpenOrderPriceForModify(main)) + " tp=" + n(tp) + "->" + n(newTp)
            + " sl=" + n(sl) + "->" + n(newSl);
    const OrderResult r = co_await replaceBinanceSpotOrderListByAccountKey(account, accountKey, main, symbol, newSl, newTp);
    qDebug().noquote() << "[TradeLine][modify-tpsl][binance-spot-open-order][submit] success=" + b(r.success)
            + " message=" + r.message.value_or(QString()) + " requestId=" + r.requestId.value_or(QString());
    co_return r;
}

QCoro::Task<OrderResult> BinanceTradeLines::modifyBinanceSpotOpenOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                                   QString symbol, double newPrice)
{
    const std::optional<Json> account = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!account)
        co_return refusal(lookUpText(QStringLiteral("account_not_found")), QString(), QString::fromLatin1(OrderReason::accountNotFound));
    const OrderRow main = resolveBinanceSpotMainOrderForModify(accountKey, row, symbol);
    // Moving the entry rebuilds the list too, so both legs are read from the members and passed on
    // unchanged next to the new order price. A leg that reads as 0 is not part of the new list.
    const double tp = R::resolveInlineTakeProfitPrice(main);
    const double sl = R::resolveInlineStopLossPrice(main);
    qDebug().noquote() << "[TradeLine][modify][binance-spot-open-order][start] accountKey=" + accountKey + " symbol="
            + symbol + " orderListId=" + R::text(main, "orderListId") + " listClientOrderId="
            + R::text(main, "listClientOrderId") + " orderId=" + R::text(main, "orderId")
            + " clientOrderId=" + R::text(main, "clientOrderId") + " currentPrice=" + n(R::resolveTradeLineOpenOrderPriceForModify(main)) + " targetPrice="
            + n(newPrice) + " tp=" + n(tp) + " sl=" + n(sl);
    const OrderResult r = co_await replaceBinanceSpotOrderListByAccountKey(*account, accountKey, main, symbol, sl, tp, newPrice);
    qDebug().noquote() << "[TradeLine][modify][binance-spot-open-order][submit] success=" + b(r.success)
            + " message=" + r.message.value_or(QString()) + " requestId=" + r.requestId.value_or(QString());
    co_return r;
}

// Works in four stages: find an id that can name the list, build and check the new request, cancel
// the old list, submit what is left of it. Up to the cancel a refusal changes nothing. Afterwards
// the old list is gone, so the remaining steps either submit the rest or report that nothing was
// placed.
QCoro::Task<OrderResult> BinanceTradeLines::replaceBinanceSpotOrderListByAccountKey(Json account, QString accountKey,
                                                                               OrderRow main, QString symbolIn,
                                                                               double stopLossPrice,
                                                                               double takeProfitPrice,
                                                                               std::optional<double> orderPrice)
{
    static const QRegularExpression listIdPattern(QStringLiteral("^[0-9]{1,20}$"));
    static const QRegularExpression listCidPattern(QStringLiteral("^[a-zA-Z0-9\\-_]{1,36}$"));
    const QString platform = accountPlatform(account);
    const QString symbol = symbolIn.trimmed().toUpper();
    const QString base = TL::resolveBinanceSpotOrderListBaseGroupId(main);
    const QString rawListId = R::trimmed(main, "orderListId");
    const QString rawListCid = R::trimmed(main, "listClientOrderId");
    const QString groupKey = R::trimmed(main, "groupKey");
    // The 18 characters cut off are the prefix itself: binance:spot:list:345 leaves 345. What is
    // left may be a list id or a list client id; it is tried as the first when it consists of
    // digits, and as the second further down.
    const QString derived = groupKey.startsWith(QLatin1String("binance:spot:list:")) ? groupKey.mid(18) : QString();
    // The main row may lack its list ids, so its grouped members and the matching open orders are
    // searched as well. It stands first in the lookup, and the first value that fits the pattern
    // is taken, so its own ids have priority.
    OrderRows lookup{main};
    if (const Json* g = R::get(main, "groupedOrders"); g && g->is_array())
        for (const Json& e : g->get_array())
            if (e.is_object())
                lookup.push_back(e.get_object());
    for (const OrderRow& r : svc.spotOpenOrders().accountRows(accountKey)) {
        if (R::firstNonEmptyTrimmed(r, {"symbol", "rawSymbol"}).toUpper() != symbol)
            continue;
        const bool match = (!rawListId.isEmpty() && rawListId == R::trimmed(r, "orderListId"))
            || (!rawListCid.isEmpty() && rawListCid == R::trimmed(r, "listClientOrderId"))
            || (!groupKey.isEmpty() && groupKey == R::trimmed(r, "groupKey"))
            || (!derived.isEmpty() && (derived == R::trimmed(r, "orderListId") || derived == R::trimmed(r, "listClientOrderId")))
            || (!base.isEmpty() && base == TL::resolveBinanceSpotOrderListBaseGroupId(r));
        if (match)
            lookup.push_back(r);
    }
    // The patterns keep out values that cannot name a list, such as the -1 of a single order or a
    // text with other characters. An empty text is never valid.
    const auto valid = [](const QRegularExpression& re, const QString& v) { return !v.isEmpty() && re.match(v).hasMatch(); };
    QString listId;
    for (const OrderRow& r : lookup)
        if (listId.isEmpty() && valid(listIdPattern, R::trimmed(r, "orderListId")) && R::trimmed(r, "orderListId") != QLatin1String("0"))
            listId = R::trimmed(r, "orderListId");
    if (listId.isEmpty() && valid(listIdPattern, rawListId))
        listId = rawListId;
    if (listId.isEmpty() && valid(listIdPattern, derived))
        listId = derived;
    QString listCid;
    for (const OrderRow& r : lookup)
        if (listCid.isEmpty() && valid(listCidPattern, R::trimmed(r, "listClientOrderId")))
            listCid = R::trimmed(r, "listClientOrderId");
    if (listCid.isEmpty() && valid(listCidPattern, rawListCid))
        listCid = rawListCid;
    // The derived text counts as a client id only as the last resort. With a list id at hand it is
    // not needed, because the cancel sends just one of the two.
    if (listCid.isEmpty() && listId.isEmpty() && valid(listCidPattern, derived))
        listCid = derived;
    if (listId.isEmpty() && listCid.isEmpty()) {
        qDebug().noquote() << "[TradeLine][modify][binance-spot-open-order][missing-order-list-id] accountKey=" + accountKey
                + " symbol=" + symbol + " rawOrderListId=" + rawListId + " rawListClientOrderId=" + rawListCid
                + " groupKey=" + groupKey + " derivedGroupId=" + derived + " baseGroupId=" + base
                + " clientOrderId=" + R::text(main, "clientOrderId") + " lookupRows=" + QString::number(lookup.size());
        co_return refusal(lookUpText(QStringLiteral("not_found_modifiable_tp_sl_order")), platform,
                          QStringLiteral("binance-spot-order-list-id-missing"));
    }
    // A given price has effect only when it is positive; otherwise the order keeps its present
    // price. That is how a change of a leg leaves the entry where it is.
    const double price = orderPrice && *orderPrice > 0 ? *orderPrice : R::resolveTradeLineOpenOrderPriceForModify(main);
    if (!(price > 0) || !std::isfinite(price))
        co_return refusal(lookUpText(QStringLiteral("limit_order_requires_valid_entrust_price")), platform,
                          QStringLiteral("binance-spot-order-list-price-invalid"));
    // The quantity from the row is good enough to check the request. The amount that is really
    // sent is settled after the cancel, when the exchange has told what was filled.
    const double qty = TL::remainingQuantity(main);
    if (!(qty > 0))
        co_return refusal(lookUpText(QStringLiteral("invalid_remaining_qty_cannot_modify_tpsl")), platform,
                          QStringLiteral("binance-spot-order-list-qty-invalid"));
    qDebug().noquote() << "[TradeLine][modify][binance-spot-open-order][resolved-order-list-id] accountKey=" + accountKey
            + " symbol=" + symbol + " orderListId=" + listId + " listClientOrderId=" + listCid + " rawOrderListId="
            + rawListId + " rawListClientOrderId=" + rawListCid + " groupKey=" + groupKey + " baseGroupId=" + base
            + " lookupRows=" + QString::number(lookup.size());
    // The new group: the base, then now; kept short enough for every id built from it, so the new list is
    // never refused for its ids after the old one is gone.
    QString groupId = base + u'_' + QString::number(svc.epochNowMs());
    // A base of 20 characters, the underscore and 13 digits make 34, so the id is cut to 22
    // characters, an underscore and 8 hex digits: 31. With _main added that is 36, the most that
    // the client id pattern above allows. The hash covers the full text, time included, so two ids
    // that agree in their first 22 characters still get different endings.
    if (groupId.size() >= 32)
        groupId = groupId.left(22) + u'_'
            + QString::fromLatin1(QCryptographicHash::hash(groupId.toUtf8(), QCryptographicHash::Md5).toHex().left(8));
    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::spot;
    const QString sideText = R::upperTrimmed(main, "side");
    r.side = (sideText == QLatin1String("SELL") || TradeLineRuleSupport::isShortSideTag(sideText)) ? OrderSide::sell : OrderSide::buy;
    r.type = OrderTypeKind::limit;
    r.quantity = qty;
    r.quantityUnit = OrderQuantityUnit::base;
    r.referencePrice = price;
    r.price = price;
    r.timeInForce = R::trimmed(main, "timeInForce").isEmpty() ? QStringLiteral("GTC") : R::trimmed(main, "timeInForce");
    r.clientOrderId = groupId + QStringLiteral("_main");
    if (ConfigService* config = tryFind<ConfigService>())
        R::setText(r.extra, "dataSource", config->defaultDataSource().value());
    if (const Json* t = R::get(main, "triggerPriceType"))
        r.extra["triggerPriceType"] = *t;
    else
        r.extra["triggerPriceType"] = nullptr;
    // Two legs make an OTOCO list and one leg an OTO. With neither, no list type and no group are
    // set and the request is a plain limit order; this is the state after the last leg has been
    // cleared.
    if (takeProfitPrice > 0 || stopLossPrice > 0) {
        r.extra["binanceSpotOrderListType"] = takeProfitPrice > 0 && stopLossPrice > 0 ? "OTOCO" : "OTO";
        R::setText(r.extra, "binanceSpotOrderListGroupId", groupId);
    }
    if (takeProfitPrice > 0)
        r.extra["tp_trigger_price"] = takeProfitPrice;
    if (stopLossPrice > 0)
        r.extra["sl_trigger_price"] = stopLossPrice;
    // The service is needed for the cancel and the adapter for the rounding. Both are looked up
    // before the cancel, so that the change does not stop halfway for want of one.
    BinanceService* binance = tryFind<BinanceService>();
    auto* adapter = dynamic_cast<BinanceSpotAdapter*>(svc.adapterOf(platform, OrderMarketType::spot));
    if (!binance || !adapter)
        co_return refusal(withPlatform("platform_spot_adapter_unavailable", QStringLiteral("Binance")), platform,
                          QStringLiteral("binance-spot-adapter-missing"));
    // What the new list would be at the symbol's steps, checked before the old one is cancelled.
    const std::optional<binance::SymbolMeta> meta = adapter->symbolMeta(symbol);
    // A leg that rounds to 0 is refused like a missing price, rather than being lost from the new
    // list. The rounded quantity is also weighed by value: 0.002 at 2000 is 4, too little where
    // the minimum is 5. Without metadata the minimum is not tested.
    const double stepPrice = BinanceSpotAdapter::quantizePrice(meta, price);
    const double stepQty = BinanceSpotAdapter::quantizeQuantity(meta, r, qty);
    const bool legGone = (takeProfitPrice > 0 && !(BinanceSpotAdapter::quantizePrice(meta, takeProfitPrice) > 0))
        || (stopLossPrice > 0 && !(BinanceSpotAdapter::quantizePrice(meta, stopLossPrice) > 0));
    if (!(stepPrice > 0) || legGone)
        co_return refusal(lookUpText(QStringLiteral("limit_order_requires_valid_entrust_price")), platform,
                          QStringLiteral("binance-spot-order-list-price-invalid"));
    if (!(stepQty > 0) || (meta && meta->minNotional && stepQty * stepPrice < *meta->minNotional))
        co_return refusal(lookUpText(QStringLiteral("invalid_remaining_qty_cannot_modify_tpsl")), platform,
                          QStringLiteral("binance-spot-order-list-qty-invalid"));
    const OrderAccount oa = svc.toOrderAccount(account, accountKey);
    // One id is enough, and the list id goes before the client id. Sending just one rules out a
    // pair whose halves were found in different rows and do not belong together.
    const QString cancelListCid = listId.isEmpty() ? listCid : QString();
    const JsonObject cancel = co_await binance->cancelSpotOrderList(oa.apiKey, oa.apiSecret, cancelListCid, listId, symbol);
    // A failed cancel ends the change before any local row is touched and before anything is
    // submitted. The exchange's message is shown where there is one, and the reply is kept in the
    // result.
    if (!R::isTrue(cancel, "success")) {
        const QString message = R::text(cancel, "message");
        co_return OrderResult::fail(message.isEmpty() ? withPlatform("platform_cancel_failed", platform) : message,
                                    platform, QStringLiteral("binance-spot-order-list-cancel-failed"), Json(cancel));
    }
    JsonObject target;
    R::setText(target, "symbol", symbol);
    R::setText(target, "orderListId", listId);
    R::setText(target, "listClientOrderId", listCid);
    // The local members go before the new list is submitted, so old and new rows do not stand side
    // by side. The target holds both ids, although the cancel sent one, because a member may be
    // known by either.
    removeReplacedBinanceSpotOrderListLocally(accountKey, main, target);
    // The working order may have filled since its row was read: only what the exchange says is left of it
    // goes out again, and nothing when that cannot be told.
    const std::optional<double> left = co_await binanceSpotWorkingQuantityLeft(oa, main, symbol, cancel);
    // No value means that the rest cannot be told, a value near 0 that the order has filled. In
    // both cases nothing is submitted, since sending the old quantity again could buy or sell more
    // than was ordered. The list is already gone at this point, hence the refresh and a result of
    // its own.
    if (!left || !(*left > 1e-12)) {
        qDebug().noquote() << "[TradeLine][modify][binance-spot-open-order][left-after-cancel] accountKey=" + accountKey
                + " symbol=" + symbol + " rowQty=" + n(qty) + " left=" + (left ? n(*left) : QStringLiteral("unknown"));
        svc.startRefreshAfterOrderAction(oa, false, false);
        co_return TL::notReplacedAfterCancel(left, platform, platform.isEmpty() ? QStringLiteral("Binance") : platform);
    }
    r.quantity = *left;
    co_return co_await svc.submitOrderByAccountKey(accountKey, r);
}

QCoro::Task<std::optional<double>> BinanceTradeLines::binanceSpotWorkingQuantityLeft(OrderAccount account, OrderRow main,
                                                                                   QString symbol, JsonObject cancel)
{
    const QString orderId = R::trimmed(main, "orderId");
    const QString clientId = R::trimmed(main, "clientOrderId");
    // Both fields have to be present: a missing executedQty read as 0 would make a partly filled
    // order look untouched. With 2 ordered and 0.5 done the rest is 1.5; a done amount above the
    // ordered one gives 0, not a negative rest.
    auto leftOf = [](const JsonObject& o) -> std::optional<double> {
        if (!R::present(o, "origQty") || !R::present(o, "executedQty"))
            return std::nullopt;
        const double orig = R::num(o, "origQty");
        const double done = R::num(o, "executedQty");
        if (!(orig > 0) || !std::isfinite(done) || done < 0)
            return std::nullopt;
        return std::max(0.0, orig - done);
    };
    // The reports in the cancel reply come first, as they describe the order at its cancel and
    // cost no further request. Once the working order's report is found it decides alone: if it
    // cannot be read, the rest is unknown, and the lookup below is not tried.
    if (const Json* reports = R::get(cancel, "orderReports"); reports && reports->is_array())
        for (const Json& e : reports->get_array()) {
            if (!e.is_object())
                continue;
            const JsonObject& o = e.get_object();
            if ((!orderId.isEmpty() && R::trimmed(o, "orderId") == orderId)
                || (!clientId.isEmpty() && R::trimmed(o, "clientOrderId") == clientId))
                co_return leftOf(o);
        }
    OrderPlatformAdapter* adapter = svc.adapterOf(
        account.platform.trimmed().isEmpty() ? QStringLiteral("Binance") : account.platform, OrderMarketType::spot);
    // The lookup goes by client id alone. Without one the rest stays unknown instead of being
    // guessed from the local row, which may be older than the last fill.
    if (clientId.isEmpty() || !adapter)
        co_return std::nullopt;
    OrderLookupResult found;
    // An exception and an order that is not found mean the same to the caller: the rest is
    // unknown. The exception must not escape, because the list is already cancelled and the caller
    // still has to start its refresh and report that nothing was placed.
    try {
        found = co_await adapter->lookupOrderByClientId(account, OrderMarketType::spot, symbol, clientId);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (found.state != OrderLookupResult::State::found)
        co_return std::nullopt;
    co_return leftOf(found.order);
}

int BinanceTradeLines::removeReplacedBinanceSpotOrderListLocally(const QString& accountKey, const OrderRow& main,
                                                            const JsonObject& target)
{
    const OrderRows members = svc.cancels().resolveBinanceSpotOrderListCancelMembers(accountKey, main, target);
    // The result is the drop in the number of rows, not the number of members, so a member that
    // was not in the local list does not count.
    const auto count = [&] { return int(svc.spotOpenOrders().accountRows(accountKey).size()); };
    const int before = count();
    // The loop works on copies, as the extra fields are meant for these calls alone. Each member
    // is remembered as cancelled besides being removed, because a snapshot read before the cancel
    // can still contain it.
    for (OrderRow m : members) {
        R::setText(m, "accountKey", accountKey);
        if (R::trimmed(m, "platform").isEmpty())
            m["platform"] = "BINANCE";
        m["forceRemovePreservedTradeLineResubmit"] = true;
        svc.lists().rememberRecentLocalOpenOrderCancel(accountKey, m);
        svc.lists().removeOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, m);
    }
    const int removed = before - count();
    qDebug().noquote() << "[TradeLine][modify][binance-spot-open-order][remove-old-local] accountKey=" + accountKey
            + " symbol=" + R::text(target, "symbol") + " orderListId=" + R::text(target, "orderListId")
            + " listClientOrderId=" + R::text(target, "listClientOrderId") + " members=" + QString::number(members.size())
            + " removed=" + QString::number(removed);
    return removed;
}

// --- Binance spot trigger orders: preservation, retry and collapse ---

void BinanceTradeLines::upsertBinanceSpotTriggerOpenOrderPreserveRow(const TradeLineLimitModifyContext& c, bool preserve,
                                                                double triggerPrice)
{
    // Keeps the dragged line in the list while its order is cancelled and placed again. With
    // preserve set the row takes the target trigger and is marked as held for the resubmit. After
    // a failed cancel the same path writes the old trigger back and sets both marks to false.
    const QString group = TL::resolveBinanceSpotTriggerMainGroupKey(c.order);
    OrderRow keep = c.order;
    R::setText(keep, "accountKey", c.accountKey);
    R::setText(keep, "platform", c.platform);
    if (!group.isEmpty())
        R::setText(keep, "groupKey", group);
    // A market stop has no limit price, so the price fields become 0; other types keep the price
    // of the dragged order. The same value goes under five names, because a reader may use any of
    // them and must not find an older one.
    const double limit = c.typeKind == OrderTypeKind::marketStopLoss ? 0 : R::resolveTradeLineOpenOrderPriceForModify(c.order);
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        keep[k] = limit;
    for (auto k : {"stopPrice", "triggerPrice", "explicitTriggerPrice"})
        keep[k] = triggerPrice;
    keep["isPlan"] = true;
    keep["isAlgo"] = true;
    keep["__localOptimisticAmend"] = preserve;
    keep["__preserveDuringTradeLineResubmit"] = preserve;
    keep["updateTime"] = svc.epochNowMs();
    const QString symbol = GeneralUtils::normalizeSymbolPair(R::firstPresentText(c.order, {"symbol", "rawSymbol"})).toUpper();
    // The tokens come from the dragged order, from the kept row and from the group key, as the row
    // in the list may know the order under any of them. Empty texts are dropped, because they
    // would tie unrelated rows together.
    QSet<QString> tokens;
    for (const QString& t : QStringList{group} + R::resolveBinanceSpotTriggerIdentityTokens(c.order).values()
             + R::resolveBinanceSpotTriggerIdentityTokens(keep).values())
        if (!t.trimmed().isEmpty())
            tokens.insert(t.trimmed());
    OrderRows rows = svc.lists().currentAccountOrders(svc.spotOpenOrders(), c.accountKey);
    const QString dragKey = R::resolveOrderKey(c.order);
    bool replaced = false;
    // The first matching row is changed and the loop ends; fields that the kept row lacks stay as
    // they were. Sharing a slot is not enough, the row must also be allowed to join it, unless its
    // key is that of the dragged order. With no match the row is added below, so the line does not
    // vanish.
    for (OrderRow& r : rows) {
        const bool slot = !symbol.isEmpty() && R::isSameBinanceSpotTriggerTradeLineSlot(r, tokens, symbol)
            && TL::mayJoinBinanceSpotTriggerSlot(r, tokens);
        if (slot || R::resolveOrderKey(r) == dragKey) {
            for (const auto& kv : keep)
                r[kv.key()] = kv.value();
            replaced = true;
            break;
        }
    }
    if (!replaced)
        rows.push_back(keep);
    qDebug().noquote() << "[TradeLine][modify][binance-spot-trigger-preserve] accountKey=" + c.accountKey + " symbol="
            + symbol + " trigger=" + n(triggerPrice) + " preserve=" + b(preserve) + " replaced=" + b(replaced)
            + " group=" + group;
    // The remembered price and the write time are in place before the changed list is handed over,
    // so whatever reacts to the new list already finds them.
    svc.rememberRecentAmendedOpenOrderPrice(c.accountKey, c.order, triggerPrice);
    svc.lists().markOrderWrite(c.accountKey, svc.epochNowMs());
    svc.lists().replaceByAccount(svc.mutableSpotOpenOrders(), c.accountKey, std::move(rows));
}

std::optional<OrderRow> BinanceTradeLines::resolveLatestBinanceSpotTriggerOrderForUnknownOrderRetry(
    const TradeLineLimitModifyContext& c) const
{
    QString symbol = R::firstPresentText(c.order, {"symbol", "rawSymbol"});
    if (symbol.trimmed().isEmpty())
        symbol = c.symbol;
    symbol = GeneralUtils::normalizeSymbolPair(symbol).toUpper();
    if (symbol.isEmpty())
        return std::nullopt;
    // The tokens tell which line a row belongs to, the server ids which exchange order it is. Both
    // are needed: without tokens no row can be tied to the line, and without server ids a
    // successor cannot be told from the old order.
    QSet<QString> tokens = R::resolveBinanceSpotTriggerIdentityTokens(c.order);
    const QString group = TL::resolveBinanceSpotTriggerMainGroupKey(c.order);
    if (!group.isEmpty())
        tokens.insert(group);
    const QSet<QString> server = TL::resolveBinanceSpotTriggerServerIdentityTokens(c.order);
    if (tokens.isEmpty() || server.isEmpty())
        return std::nullopt;
    std::optional<OrderRow> best;
    qint64 bestScore = std::numeric_limits<qint64>::min();
    for (const OrderRow& r : svc.spotOpenOrders().accountRows(c.accountKey)) {
        OrderRow copy = r;
        // Rows may carry their ids as ordId and clOrdId. Filling in the common names lets the
        // tests below and the caller read one spelling; it is done on a copy, so the stored row
        // stays as it is.
        if (R::trimmed(copy, "orderId").isEmpty() && !R::trimmed(copy, "ordId").isEmpty())
            R::setText(copy, "orderId", R::trimmed(copy, "ordId"));
        if (R::trimmed(copy, "clientOrderId").isEmpty() && !R::trimmed(copy, "clOrdId").isEmpty())
            R::setText(copy, "clientOrderId", R::trimmed(copy, "clOrdId"));
        if (!R::isSameBinanceSpotTriggerTradeLineSlot(copy, tokens, symbol))
            continue;
        // Another exchange order of the slot only when it carries the line's group or ids, never by its slot alone.
        if (!TL::mayJoinBinanceSpotTriggerSlot(copy, tokens))
            continue;
        // Taking the known ids from the row's own leaves what is new. With 11 known, a row that
        // has just 11 is the old order and is skipped, while a row with 12 is another order on the
        // same line.
        QSet<QString> own = TL::resolveBinanceSpotTriggerServerIdentityTokens(copy);
        if (own.isEmpty() || own.subtract(server).isEmpty())
            continue;
        const qint64 score = TL::scoreBinanceSpotTriggerTradeLineWinner(copy, c.order);
        // A negative score rules a row out. Among equal scores the first row stays, because a
        // later one has to be strictly better.
        if (score >= 0 && (!best || score > bestScore)) {
            best = copy;
            bestScore = score;
        }
    }
    return best;
}

QCoro::Task<std::optional<OrderResult>> BinanceTradeLines::retryBinanceSpotTriggerResubmitAfterUnknownOrder(
    TradeLineLimitModifyContext c)
{
    // The exchange no longer knows the old order, so a successor may exist whose row has not
    // arrived yet. The local rows are therefore read several times. If none turns up within the
    // attempts, the empty result hands the failed cancel back to the caller.
    const double target = c.nextTriggerPrice > 0 ? c.nextTriggerPrice : c.newPrice;
    qDebug().noquote() << "[TradeLine][modify][binance-spot-trigger-unknown-order][wait] accountKey=" + c.accountKey
            + " symbol=" + c.symbol + " oldOrderId=" + R::firstPresentText(c.order, {"orderId", "ordId"})
            + " target=" + n(target);
    std::optional<OrderRow> found;
    int attempt = 0;
    for (; attempt < kBinanceSpotTriggerRetryAttempts; ++attempt) {
        // The first three waits take 200 ms and later ones 350, so five rounds would last 1300 ms.
        // The wait comes before the search to give an update on its way time to arrive.
        co_await sleepFor(attempt < 3 ? 200 : 350);
        found = resolveLatestBinanceSpotTriggerOrderForUnknownOrderRetry(c);
        if (found)
            break;
    }
    if (!found) {
        qDebug().noquote() << "[TradeLine][modify][binance-spot-trigger-unknown-order][miss] accountKey=" + c.accountKey
                + " symbol=" + c.symbol;
        co_return std::nullopt;
    }
    const double trigger = R::resolveTradeLineOpenOrderTriggerPriceForModify(*found);
    // The successor is already at the target, so another cancel and submit would change nothing
    // and leave the line without an order for a moment. A success with the target price is
    // returned without a request.
    if (trigger > 0 && binance::isSpotTriggerRetryPriceNear(trigger, target)) {
        qDebug().noquote() << "[TradeLine][modify][binance-spot-trigger-unknown-order][already-updated] accountKey="
                + c.accountKey + " symbol=" + c.symbol + " target=" + n(target) + " orderId="
                + R::firstPresentText(*found, {"orderId", "ordId"});
        co_return OrderResult::ok(c.platform, Json(JsonObject{{"__localNewPrice", target}}),
                                  QStringLiteral("binance-spot-trigger-already-updated"));
    }
    // The retry uses a copy of the context with the successor as its order, so that the next
    // cancel names an id the exchange knows. The target price is left as it was.
    TradeLineLimitModifyContext retry = c;
    retry.order = *found;
    if (trigger > 0)
        retry.triggerPrice = trigger;
    // A type other than limit gets a new reference price from the row that was found: its current
    // price, else the last candle close, else its order price, else the price of the line.
    if (retry.typeKind != OrderTypeKind::limit) {
        const double last = svc.lastKlineClose(c.symbol.toUpper()).value_or(0);
        retry.referencePrice = R::num(*found, "currentPrice") > 0 ? R::num(*found, "currentPrice")
            : last > 0                                             ? last
            : R::resolveTradeLineOpenOrderPriceForModify(*found) > 0 ? R::resolveTradeLineOpenOrderPriceForModify(*found)
                                                                      : c.newPrice;
    }
    qDebug().noquote() << "[TradeLine][modify][binance-spot-trigger-unknown-order][retry] accountKey=" + c.accountKey
            + " symbol=" + c.symbol + " attempt=" + QString::number(attempt) + " newOrderId="
            + R::firstPresentText(*found, {"orderId", "ordId"}) + " newClientOrderId="
            + R::firstPresentText(*found, {"clientOrderId", "clOrdId"});
    co_return co_await svc.tradeLineChanges().modifyTradeLineLimitOrderByResubmit(retry, false);
}

void BinanceTradeLines::collapseBinanceSpotTriggerOpenOrdersByTradeLineSlot(const QString& accountKey, const OrderRow& newRow,
                                                                       const OrderRow& draggedRow, const QString& groupKey)
{
    // After a resubmit several rows can stand for the same line, and this leaves one of them.
    // Without an account, a token or a symbol nothing is removed, since the rows could then not be
    // tied to the line.
    QSet<QString> tokens;
    for (const QString& t : QStringList{groupKey} + R::resolveBinanceSpotTriggerIdentityTokens(draggedRow).values()
             + R::resolveBinanceSpotTriggerIdentityTokens(newRow).values())
        if (!t.trimmed().isEmpty())
            tokens.insert(t.trimmed());
    if (accountKey.trimmed().isEmpty() || tokens.isEmpty())
        return;
    const QString symbol = R::symbolKey(newRow).toUpper();
    if (symbol.isEmpty())
        return;
    const std::vector<std::size_t> losers = resolveBinanceSpotTriggerCollapseLosers(accountKey, newRow, tokens, symbol);
    if (losers.empty())
        return;
    // The losers are positions in the row sequence of this account. The rows are walked here in
    // the same sequence with no change in between, so the indexes still fit. They arrive in
    // ascending order, which the binary search needs.
    OrderRows kept;
    std::size_t i = 0;
    for (const OrderRow& r : svc.spotOpenOrders().accountRows(accountKey))
        if (!std::binary_search(losers.begin(), losers.end(), i++))
            kept.push_back(r);
    qDebug().noquote() << "[TradeLine][modify][binance-spot-trigger-collapse] accountKey=" + accountKey + " symbol="
            + symbol + " matched=" + QString::number(losers.size() + 1) + " removed=" + QString::number(losers.size())
            + " group=" + groupKey;
    svc.lists().replaceByAccount(svc.mutableSpotOpenOrders(), accountKey, std::move(kept));
}

// Marks the rows that share the line's slot, scores each against the new row and returns all but
// the best. A single match is no duplicate, so fewer than two give an empty list. On equal scores
// the earlier row wins. Erasing the winner leaves the indexes in ascending order for the caller.
std::vector<std::size_t> BinanceTradeLines::resolveBinanceSpotTriggerCollapseLosers(const QString& accountKey,
                                                                               const OrderRow& newRow,
                                                                               const QSet<QString>& tokens,
                                                                               const QString& symbol) const
{
    std::vector<std::size_t> marked;
    std::size_t i = 0;
    std::optional<qint64> best;
    std::size_t winner = 0;
    const std::string wanted = symbol.toStdString();
    // Answers true where the text alone proves another symbol. A text such as BTC-USDT is not
    // plain, so it is not ruled out here and goes on to the slot test, which costs more but
    // decides.
    const auto otherSymbol = [&wanted](const OrderRow& r) {
        // A plain upper-case symbol text is its own normalised form: compared without building texts.
        const Json* v = R::get(r, "symbol");
        if (!v || !v->is_string())
            return false;
        const std::string_view t(v->get_string().data(), v->get_string().size());
        for (char ch : t)
            if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
                return false;
        return t != wanted;
    };
    for (const OrderRow& r : svc.spotOpenOrders().accountRows(accountKey)) {
        // Cheap tests first: only Binance trigger rows of the symbol can be in the slot.
        if (!otherSymbol(r) && R::isPlatform(r, "BINANCE") && binance::isSpotTriggerTradeLineRow(r)
            && R::isSameBinanceSpotTriggerTradeLineSlot(r, tokens, symbol) && TL::mayJoinBinanceSpotTriggerSlot(r, tokens)) {
            marked.push_back(i);
            const qint64 s = TL::scoreBinanceSpotTriggerTradeLineWinner(r, newRow);
            if (!best || s > *best) {
                best = s;
                winner = i;
            }
        }
        ++i;
    }
    if (marked.size() < 2)
        return {};
    std::erase(marked, winner);
    return marked;
}

// --- limit lines amended through the trade socket ---

QCoro::Task<std::optional<OrderResult>> BinanceTradeLines::tryBinanceFastModifyTradeLineLimitOrder(
    TradeLineLimitModifyContext c)
{
    // Sorts the change by kind of order. A member of a spot list goes through the list
    // replacement, and that result stands whether it succeeded or not. A spot trigger order is
    // left to the caller's cancel and resubmit. The rest is tried over the socket. An empty result
    // means that the caller still has to act.
    if (c.platformKey != QLatin1String("BINANCE"))
        co_return std::nullopt;
    if (!c.isFutures && binance::isSpotOrderListMember(c.order)) {
        OrderResult r = co_await modifyBinanceSpotOpenOrderPriceByAccountKey(c.accountKey, c.order, c.symbol, c.newPrice);
        qDebug().noquote() << "[TradeLine][modify][binance-spot-order-list] resp="
                + (r.raw ? QString::fromStdString(writeJson(*r.raw)) : r.message.value_or(QString()));
        co_return r;
    }
    if (!c.isFutures && c.isBinanceSpotTrigger)
        co_return std::nullopt;
    OrderResult r = co_await tryModifyBinanceLimitOrderByWs(c);
    qDebug().noquote() << "[TradeLine][modify][binance-ws] resp="
            + (r.raw ? QString::fromStdString(writeJson(*r.raw)) : r.message.value_or(QString()));
    // A failure goes on to the general path only when the rule permits it. Otherwise it is
    // returned as it is, because acting again after a request with an unclear outcome could change
    // the order twice.
    if (!r.success && TL::shouldFallbackToGenericLimitModify(r)) {
        qDebug().noquote() << "[Binance][WS][modify-limit][fallback] resp=" + r.message.value_or(QString());
        co_return std::nullopt;
    }
    co_return r;
}

QCoro::Task<OrderResult> BinanceTradeLines::tryModifyBinanceLimitOrderByWs(TradeLineLimitModifyContext c)
{
    const OrderAccount account = svc.toOrderAccount(c.account, c.accountKey);
    const QString orderId = R::firstNonEmptyTrimmed(c.order, {"orderId", "ordId"});
    const QString clientOrderId = R::firstNonEmptyTrimmed(c.order, {"clientOrderId", "clOrdId"});
    OrderResult result;
    if (c.isFutures) {
        // Without the adapter nothing has been sent, and the delivery mark on the result says so.
        // That separates this failure from a request that went out and got no clear answer.
        auto* adapter = dynamic_cast<BinanceFuturesAdapter*>(svc.adapterOf(c.platform, OrderMarketType::futures));
        if (!adapter)
            co_return OrderResult::fail(withPlatform("platform_futures_adapter_unavailable", QStringLiteral("Binance")),
                                        QStringLiteral("Binance"), QStringLiteral("binance-futures-adapter-missing"))
                .withDelivery(OrderDelivery::notSent);
        // A futures order is modified, while a spot order is cancelled and replaced in one
        // request. The spot call therefore needs the time in force as well, and its reply can name
        // a new order.
        result = co_await adapter->modifyFuturesLimitOrderByWs(account, c.symbol, orderId, clientOrderId,
                                                               c.positionSide, c.side, c.newPrice, c.quantity);
    } else {
        auto* adapter = dynamic_cast<BinanceSpotAdapter*>(svc.adapterOf(c.platform, OrderMarketType::spot));
        if (!adapter)
            co_return OrderResult::fail(withPlatform("platform_spot_adapter_unavailable", QStringLiteral("Binance")),
                                        QStringLiteral("Binance"), QStringLiteral("binance-spot-adapter-missing"))
                .withDelivery(OrderDelivery::notSent);
        result = co_await adapter->cancelReplaceSpotLimitOrderByWs(account, clientOrderId, orderId, c.side, c.symbol,
                                                                   c.newPrice, c.quantity, c.timeInForce);
    }
    if (result.success) {
        // The price the exchange took (on the symbol's tick), not the line's raw price: the protection
        // and the local row must show what the exchange holds.
        const double taken = R::firstPositive(TL::extractBinanceWsModifyResultRow(result.raw, c.isFutures), {"price"});
        // With a tick of 0.1 a line at 100.04 can come back as 100.0, and that value goes into the
        // remembered price, the local row and the result. A reply without a price leaves the
        // line's own.
        const double applied = taken > 0 ? taken : c.newPrice;
        svc.rememberRecentAmendedOpenOrderPrice(c.accountKey, c.order, applied);
        svc.lists().markOrderWrite(c.accountKey, svc.epochNowMs());
        applyBinanceWsAmendedLimitOrderLocal(c.accountKey, c.isFutures, c.order, result, c.timeInForce, applied,
                                             c.quantity);
        JsonObject raw = result.raw && result.raw->is_object() ? result.raw->as_object() : JsonObject();
        raw["__localNewPrice"] = applied;
        result.raw = Json(std::move(raw));
    }
    // The refresh is scheduled after a failure too, since a failed amend does not prove that the
    // exchange left the order as it was.
    if (c.isFutures)
        svc.refresh().wsScheduleFuturesOpenOrdersRefresh(c.accountKey, true);
    co_return result;
}

// Writes the amended order into the local rows before the exchange's own update arrives. Fields of
// the reply are laid over the old row; afterwards the price is set under five names, so that none
// of them keeps the old value.
void BinanceTradeLines::applyBinanceWsAmendedLimitOrderLocal(const QString& accountKey, bool isFutures,
                                                        const OrderRow& order, const OrderResult& result,
                                                        const QString& timeInForce, double price, double quantity)
{
    const JsonObject a = TL::extractBinanceWsModifyResultRow(result.raw, isFutures);
    OrderRow row = order;
    for (const auto& kv : a)
        row[kv.key()] = kv.value();
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        row[k] = price;
    R::setText(row, "timeInForce", timeInForce);
    // The status comes from the reply, then from the old row, so an order that was partly filled
    // does not appear as new when the reply says nothing. NEW is the last resort.
    const Json* status = R::firstPresent(a, {"status"});
    if (!status)
        status = R::firstPresent(order, {"status"});
    row["status"] = status ? *status : Json("NEW");
    const Json* t = R::firstPresent(a, {"updateTime", "transactTime"});
    const Json when = t ? *t : Json(svc.epochNowMs());
    row["updateTime"] = when;
    row["time"] = when;
    R::setText(row, "accountKey", accountKey);
    row["__localOptimisticAmend"] = true;
    row["__localOptimisticAmendAt"] = svc.epochNowMs();
    if (isFutures) {
        // In this row baseQty holds the amount and qty its value in quote currency: 0.5 at 60000
        // gives 30000. The value has to follow the price, or it would still belong to the old one.
        // The amount is taken from the reply, then the old row, then the request.
        double base = R::num(a, "origQty");
        if (!(base > 0))
            base = R::num(order, "baseQty") > 0 ? R::num(order, "baseQty") : quantity;
        row["baseQty"] = base;
        row["qty"] = base * price;
        svc.lists().upsertOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, row);
        return;
    }
    if (const Json* q = R::firstPresent(a, {"origQty"}))
        row["qty"] = *q;
    // A reply without ids does not name a new order, so the row keeps its identity and is updated
    // in place. Remembering the old ids as cancelled here would hit the order that is still shown.
    if (R::trimmed(a, "orderId").isEmpty() && R::trimmed(a, "clientOrderId").isEmpty()) {
        svc.lists().clearRecentSuppressedOpenOrder(accountKey, row);
        svc.lists().upsertOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, row);
        return;
    }
    // The reply names an order, so the old row leaves and the new one enters. The old one is
    // remembered as cancelled and removed first; only then is the new row freed from suppression
    // and inserted. In the reverse sequence the removal could take the new row where the two share
    // an id.
    svc.lists().rememberRecentLocalOpenOrderCancel(accountKey, order);
    OrderRow old = order;
    R::setText(old, "accountKey", accountKey);
    svc.lists().removeOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, old);
    svc.lists().clearRecentSuppressedOpenOrder(accountKey, row);
    svc.lists().upsertOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, row);
}

// --- the trade-line rules' calls ---

QCoro::Task<std::optional<OrderResult>> BinanceTradeLines::modifyTpSl(TradeLineTpSlChange c)
{
    // Spot comes first, because its legs belong to an order list that is replaced as a whole,
    // whatever kind of line was dragged. For futures the line decides: a position row looks for
    // its live legs first, an order row for its pending record.
    if (!c.isFutures)
        co_return co_await modifyBinanceSpotOpenOrderTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row,
                                                                      c.symbol, c.newPrice);
    if (c.isPosition)
        co_return co_await modifyBinancePositionTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row,
                                                                 c.symbol, c.newPrice);
    co_return co_await modifyBinanceOpenOrderTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row, c.symbol,
                                                              c.newPrice);
}

QCoro::Task<std::optional<OrderResult>> BinanceTradeLines::clearTpSl(TradeLineTpSlChange c)
{
    // Spot is left to the caller with an empty result; the removal of a single spot leg has its
    // own call, clearSpotOpenOrderTpSlLeg, which rebuilds the list.
    if (!c.isFutures)
        co_return std::nullopt;
    co_return co_await clearBinanceTpSlByAccountKey(c.account, c.accountKey, c.isPosition, c.isTakeProfit, c.symbol,
                                                    c.row);
}

QCoro::Task<std::optional<OrderResult>> BinanceTradeLines::modifyLimit(TradeLineLimitModifyContext c)
{
    co_return co_await tryBinanceFastModifyTradeLineLimitOrder(c);
}

void BinanceTradeLines::prepareResubmitCancel(const TradeLineLimitModifyContext& c, OrderRow& cancelRow)
{
    if (!c.isBinanceSpotTrigger)
        return;
    // Runs before the cancel of a resubmit. The flags go on the cancel row alone, and the line is
    // written at its target now, while the old order still exists, so that the cancel does not
    // make it disappear until the new order is accepted. Without a positive trigger or an account
    // no row is written.
    cancelRow["preserveOpenOrderDuringTradeLineResubmit"] = true;
    cancelRow["suppressSpotSnapshotRefresh"] = true;
    const double t = c.nextTriggerPrice > 0 ? c.nextTriggerPrice : c.newPrice;
    if (t > 0 && !c.accountKey.trimmed().isEmpty())
        upsertBinanceSpotTriggerOpenOrderPreserveRow(c, true, t);
}

QCoro::Task<std::optional<OrderResult>> BinanceTradeLines::retryResubmitAfterCancelFailure(
    TradeLineLimitModifyContext c, OrderResult cancel)
{
    // Only an unknown-order failure of a spot trigger order is taken up here, as it suggests that
    // the order was replaced in the meantime. Other failures give an empty result and stay with
    // the caller.
    if (!c.isBinanceSpotTrigger || !binance::isSpotUnknownOrderCancelFailure(cancel))
        co_return std::nullopt;
    co_return co_await retryBinanceSpotTriggerResubmitAfterUnknownOrder(c);
}

void BinanceTradeLines::afterResubmitCancelFailed(const TradeLineLimitModifyContext& c)
{
    if (!c.isBinanceSpotTrigger)
        return;
    // Takes back what prepareResubmitCancel wrote, as the old order presumably still works. The
    // preserved row was a copy, so the context's order still holds the old trigger and can supply
    // it when the context itself has none.
    const double t = c.triggerPrice > 0 ? c.triggerPrice : R::resolveTradeLineOpenOrderTriggerPriceForModify(c.order);
    if (t > 0 && !c.accountKey.trimmed().isEmpty())
        upsertBinanceSpotTriggerOpenOrderPreserveRow(c, false, t);
}

void BinanceTradeLines::afterResubmitted(const TradeLineLimitModifyContext& c, const JsonObject& extra,
                                         const QString&, const OrderResult& s)
{
    if (c.isFutures || !c.isBinanceSpotTrigger)
        return;
    const JsonObject rawMap = s.raw && s.raw->is_object() ? s.raw->as_object() : JsonObject();
    // The order may lie under result or directly in the reply. Ids are looked for in the inner
    // object first and then in the outer one; a reply that is not an object is treated as empty.
    const JsonObject q = R::get(rawMap, "result") && R::get(rawMap, "result")->is_object()
        ? R::get(rawMap, "result")->as_object()
        : rawMap;
    // The leg prices are read from the dragged order and written back under both of their names,
    // so the line keeps its take-profit and stop-loss while the row is rebuilt around the new
    // order.
    const double tp = R::resolveInlineTakeProfitPrice(c.order);
    const double sl = R::resolveInlineStopLossPrice(c.order);
    const qint64 now = svc.epochNowMs();
    OrderRow row = c.order;
    R::setText(row, "accountKey", c.accountKey);
    R::setText(row, "platform", c.platform);
    const QString orderId = R::trimmed(q, "orderId").isEmpty() ? R::trimmed(rawMap, "orderId") : R::trimmed(q, "orderId");
    QString clientId;
    for (const JsonObject* m : {&q, &rawMap})
        if (clientId.isEmpty())
            clientId = R::trimmed(*m, "clientOrderId");
    const double t = c.nextTriggerPrice > 0 ? c.nextTriggerPrice : c.triggerPrice;
    // The group key handed over with the request goes before the order's own. It ties the new row
    // to the line when the ids have changed, and it is passed on to the collapse below for the
    // same purpose.
    QString group = R::trimmed(extra, "preserveTradeLineGroupKey");
    if (group.isEmpty())
        group = R::trimmed(c.order, "groupKey");
    if (!orderId.isEmpty())
        R::setText(row, "orderId", orderId);
    if (!clientId.isEmpty())
        R::setText(row, "clientOrderId", clientId);
    if (!group.isEmpty())
        R::setText(row, "groupKey", group);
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
    row["takeProfitPrice"] = tp;
    row["tp"] = tp;
    row["stopLossPrice"] = sl;
    row["sl"] = sl;
    // The row still counts as a local amendment until the exchange confirms it, but it is no
    // longer held for the resubmit, which has ended.
    row["__localOptimisticAmend"] = true;
    row["__preserveDuringTradeLineResubmit"] = false;
    row["time"] = now;
    row["updateTime"] = now;
    // The collapse has to come last. It looks for duplicates among the rows in the list, so the
    // new row must already be there to be compared with the dragged and the preserved one; run
    // earlier, it could leave two rows for one line.
    svc.rememberRecentAmendedOpenOrderPrice(c.accountKey, c.order, t);
    svc.lists().markOrderWrite(c.accountKey, now);
    svc.lists().clearRecentSuppressedOpenOrder(c.accountKey, row);
    svc.lists().upsertOrderByAccount(svc.mutableSpotOpenOrders(), c.accountKey, row);
    collapseBinanceSpotTriggerOpenOrdersByTradeLineSlot(c.accountKey, row, c.order, group);
}

void BinanceTradeLines::afterResubmitRefused(const TradeLineLimitModifyContext& c)
{
    if (!c.isBinanceSpotTrigger)
        return;
    // The old order is cancelled and the new one was refused, so no order stands behind the line
    // any more. The force mark goes on the copy because the row was marked as held for the
    // resubmit, and a plain removal is meant to respect that.
    OrderRow gone = c.order;
    R::setText(gone, "accountKey", c.accountKey);
    gone["forceRemovePreservedTradeLineResubmit"] = true;
    svc.lists().removeOrderByAccount(svc.mutableSpotOpenOrders(), c.accountKey, gone);
}

bool BinanceTradeLines::markTriggerOrder(TradeLineLimitModifyContext& c) const
{
    // Sets the flag that the resubmit calls above test, so this has to run before them; with the
    // flag unset they return at once. A futures order does not get it, whatever its type.
    c.isBinanceSpotTrigger = !c.isFutures && binance::isSpotTriggerMainOrder(c.order);
    return c.isBinanceSpotTrigger;
}

void BinanceTradeLines::markTriggerMove(TradeLineLimitModifyContext& c, bool) const
{
    // A trigger order of the limit type is left out: its line can stand for the limit price, so a
    // drag is not taken as a move of the trigger. This reads the flag set by markTriggerOrder,
    // which must run first.
    c.movesBinanceSpotTrigger = c.isBinanceSpotTrigger && c.typeKind != OrderTypeKind::limit;
}

} // namespace morvi
