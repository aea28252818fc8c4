// Bybit halves of the trade-line changes: TP/SL of a futures open order (cancel, confirmed, then
// the same order again with the new TP/SL), spot open orders amended in place, and the checks a
// futures re-submit makes before its cancel.
#include <array>
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/bybit/bybit_futures_orders.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/config_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/bybit/bybit_trade_lines.h"
#include "common/services/bybit/bybit_row_rules.h"
#include "common/services/order_service.h"
#include "common/services/order/trade_line_changes.h"
#include "common/services/order/trade_line_log.h"
#include "common/trading/futures_open_order_modify_support.h"
#include "common/trading/home_tables/spot_open_order_rules.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

// Carries out changes of a trade line on an open order or position. modifyTpSl, clearTpSl and
// modifyLimit choose the route. A spot change first resolves the group's main order, then tries an
// amend in place; if the order cannot take one, the group is cancelled and placed again. A futures
// order is checked, cancelled and submitted anew with the quantity the exchange says is left.
// After a success the local lists, the price and TP/SL cues are updated at once through svc, and a
// refresh then reads the real state.
QCoro::Task<std::optional<OrderResult>> BybitTradeLines::updateSpotOpenOrderTpSl(QString accountKey, OrderRow row,
                                                                               QString symbol,
                                                                               std::optional<double> stopLossPrice,
                                                                               std::optional<double> takeProfitPrice)
{
    co_return co_await updateBybitSpotOpenOrderTpSlByAccountKey(std::move(accountKey), std::move(row),
                                                                std::move(symbol), stopLossPrice, takeProfitPrice);
}

namespace R = OrderRowRules;
namespace TL = TradeLineModifyRules;
using Support = FuturesOpenOrderModifySupport;

namespace {

QString b(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

using trade_line_log::n;

// What the exchange says is left of a cancelled Bybit limit order; none when that cannot be told.
QCoro::Task<std::optional<double>> bybitLimitLeftAfterCancel(TradeLineChanges& changes, QString accountKey, Json account,
                                                             JsonObject order, bool futures, QString symbol,
                                                             QString platform, OrderResult cancel)
{
    // The type is fixed to limit here, so a caller must have checked that first, as both callers
    // do.
    TradeLineLimitModifyContext c;
    c.accountKey = std::move(accountKey);
    c.account = std::move(account);
    c.order = std::move(order);
    c.isFutures = futures;
    c.symbol = std::move(symbol);
    c.platform = std::move(platform);
    c.platformKey = QStringLiteral("BYBIT");
    c.typeKind = OrderTypeKind::limit;
    co_return co_await changes.quantityLeftAfterCancel(std::move(c), std::move(cancel));
}

// Marks the result as not sent, so it fits only checks made before a request for the change has
// left.
OrderResult refusal(const QString& message, const QString& platform, const char* reason)
{
    return OrderResult::fail(message, platform, QString::fromLatin1(reason)).withDelivery(OrderDelivery::notSent);
}

// The raw reply wins over the message; with neither, the text is empty.
QString rawText(const std::optional<Json>& raw, const std::optional<QString>& message)
{
    return raw ? QString::fromStdString(writeJson(*raw)) : message.value_or(QString());
}

// The first non-empty id among the keys, in the reply, then its "data", then its "result".
QString extractId(const std::optional<Json>& raw, std::initializer_list<std::string_view> keys)
{
    if (!raw || !raw->is_object())
        return {};
    const JsonObject& top = raw->as_object();
    // Pointers into the reply, which stays alive through the call. The whole key list is tried on
    // one object before the next: a blank "orderId" at the top and "A1" under "result" gives "A1".
    std::vector<const JsonObject*> maps{&top};
    for (auto inner : {"data", "result"})
        if (const Json* v = R::get(top, inner); v && v->is_object())
            maps.push_back(&v->as_object());
    for (const JsonObject* m : maps)
        for (std::string_view k : keys) {
            const QString id = R::trimmed(*m, k);
            if (!id.isEmpty())
                return id;
        }
    return {};
}

} // namespace

// --- futures open order: TP/SL by cancel and re-submit ---

OrderRow BybitTradeLines::buildBybitOptimisticOpenOrder(const QString& accountKey, const QString& platform,
                                                     const OrderRow& old, const OrderResult& submit,
                                                     double orderPrice, double stopLoss, double takeProfit,
                                                     double triggerPrice)
{
    const qint64 now = Clock::instance().epochMs();
    OrderRow row = old;
    R::setText(row, "platform", platform);
    R::setText(row, "accountKey", accountKey);
    // The ids come from the submit reply, since the ones copied from the old row name a cancelled
    // order.
    R::setText(row, "orderId", extractId(submit.raw, {"orderId"}));
    R::setText(row, "clientOrderId", extractId(submit.raw, {"orderLinkId", "clientOrderId"}));
    if (orderPrice > 0)
        row["price"] = orderPrice;
    if (triggerPrice > 0) {
        row["triggerPrice"] = triggerPrice;
        row["stopPrice"] = triggerPrice;
    }
    // Written even when 0, so that a cleared leg does not keep the price copied from the old row.
    row["takeProfitPrice"] = takeProfit;
    row["tp"] = takeProfit;
    row["stopLossPrice"] = stopLoss;
    row["sl"] = stopLoss;
    row["time"] = now;
    // The row keeps its first opening time; the present time fills in when the old row has none
    // above 0.
    row["openTime"] = R::num(old, "openTime") > 0 ? Json(old.at("openTime")) : Json(now);
    return row;
}

QCoro::Task<OrderResult> BybitTradeLines::modifyBybitOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                            bool isTakeProfit, OrderRow row,
                                                                            QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    const bool conditional = Support::isExplicitConditionalMainOrder(row);
    const OrderTypeKind type = Support::resolveOrderTypeKind(conditional, R::text(row, "type"), row);
    // The two flags overlap: a limitStopLoss order is both stop and priced and needs a trigger and
    // a limit price, while a marketStopLoss order needs the trigger alone.
    const bool stop = type == OrderTypeKind::marketStopLoss || type == OrderTypeKind::limitStopLoss;
    const bool priced = type == OrderTypeKind::limit || type == OrderTypeKind::limitStopLoss;
    const double orderPrice = R::resolveTradeLineOpenOrderPriceForModify(row);
    const double explicitTrigger = Support::resolveExplicitTriggerPrice(row);
    double trigger = 0;
    // Prefers the trigger the row states outright over the derived one; an order that is not
    // conditional keeps 0.
    if (conditional)
        trigger = explicitTrigger > 0 ? explicitTrigger : R::resolveTradeLineOpenOrderTriggerPriceForModify(row);
    // What is left of the order is what the new one carries.
    const double quantity = TL::remainingQuantity(row);
    const double oldTp = R::resolveInlineTakeProfitPrice(row);
    const double oldSl = R::resolveInlineStopLossPrice(row);
    // The new order starts without TP or SL, so the leg that was not moved has to be carried over.
    // With a TP of 110 and an SL of 95, moving the TP to 112 gives 112 and 95. A newPrice of 0, as
    // clearTpSl passes, drops that leg.
    const double tp = isTakeProfit ? newPrice : oldTp;
    const double sl = isTakeProfit ? oldSl : newPrice;
    const double reference = Support::resolveReferencePrice(row, orderPrice > 0 ? orderPrice : trigger);
    const int direction = int(R::num(row, "triggerDirection"));

    // These checks come before the cancel, so a refusal leaves the old order standing. Written as
    // negations, they catch NaN as well as 0.
    if (!(quantity > 0))
        co_return refusal(lookUpText(QStringLiteral("order_quantity_invalid_cannot_modify_tp_sl")), platform,
                          "bybit-open-order-tpsl-qty-invalid");
    if (priced && !(orderPrice > 0))
        co_return refusal(lookUpText(QStringLiteral("original_order_price_invalid_cannot_modify_tp_sl")), platform,
                          "bybit-open-order-tpsl-price-missing");
    if (stop && !(trigger > 0))
        co_return refusal(lookUpText(QStringLiteral("original_conditional_order_missing_trigger_price_cannot_modify_tp_sl")),
                          platform, "bybit-open-order-tpsl-trigger-missing");

    JsonObject extra;
    const QString positionSide = R::upperTrimmed(row, "positionSide");
    if (!positionSide.isEmpty())
        R::setText(extra, "positionSide", positionSide);
    // A leg of 0 is left out, and so the new order is placed without it.
    if (tp > 0)
        extra["tp_trigger_price"] = tp;
    if (sl > 0)
        extra["sl_trigger_price"] = sl;
    // Passes on the old direction only when it is 1 or 2; a row without one reads as another
    // number and sends nothing.
    if (stop && (direction == 1 || direction == 2))
        extra["bybitTriggerDirection"] = direction;

    OrderRequest request;
    request.platform = platform;
    request.symbol = symbol;
    request.marketType = OrderMarketType::futures;
    request.side = R::upperTrimmed(row, "side") == QLatin1String("SELL") ? OrderSide::sell : OrderSide::buy;
    request.type = type;
    request.quantity = quantity;
    request.quantityUnit = OrderQuantityUnit::base;
    if (stop && reference > 0)
        request.referencePrice = reference;
    if (priced)
        request.price = orderPrice;
    if (stop)
        request.triggerPrice = trigger;
    if (priced) {
        const QString tif = R::upperTrimmed(row, "timeInForce");
        // An order with a limit price but no stated time in force goes out as GTC.
        request.timeInForce = tif.isEmpty() ? QStringLiteral("GTC") : tif;
    }
    // An order that closes the position counts as reduce-only too, so its replacement cannot lose
    // that limit.
    request.reduceOnly = R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition");
    const QString mode = R::firstNonEmptyTrimmed(row, {"productType", "mode"});
    if (!mode.isEmpty())
        request.mode = mode;
    request.extra = extra;
    // The new order must be one the exchange can take before the old one goes.
    if (std::optional<OrderResult> bad = checkBybitFuturesReplacement(request))
        co_return *bad;

    qDebug().noquote() << "[TradeLine][modify-tpsl][bybit-open-order][start] accountKey=" + accountKey + " symbol="
            + symbol + " isTakeProfit=" + b(isTakeProfit) + " newPrice=" + n(newPrice) + " orderType="
            + orderEnumName(type) + " isStopOrder=" + b(stop) + " requiresPrice=" + b(priced) + " orderPrice="
            + n(orderPrice) + " triggerPrice=" + n(trigger) + " explicitTriggerPrice=" + n(explicitTrigger)
            + " qty=" + n(quantity) + " side=" + R::upperTrimmed(row, "side") + " positionSide=" + positionSide
            + " tp=" + n(oldTp) + "->" + n(tp) + " sl=" + n(oldSl) + "->" + n(sl)
            + " triggerDirection=" + QString::number(direction);

    // The flags go on a copy; the unflagged row is still needed below for the quantity check and
    // the optimistic row.
    OrderRow cancelRow = row;
    R::setText(cancelRow, "platform", platform);
    R::setText(cancelRow, "symbol", symbol);
    // Asks for a confirmed cancel: submitting while the old order may still be live could leave
    // two orders open.
    cancelRow["strictCancelVerify"] = true;
    cancelRow["suppressTradeLineCancelOverride"] = true;
    const OrderResult cancel = co_await svc.cancelSingleFuturesOrderByAccountKey(account, accountKey, cancelRow, false);
    // Ends with the cancel's own result and nothing placed.
    if (!cancel.success) {
        qDebug().noquote() << "[TradeLine][modify-tpsl][bybit-open-order][cancel] success=false message="
                + cancel.message.value_or(QString());
        co_return cancel;
    }
    // A limit order may have filled since its row was read: only what the exchange says is left of it goes
    // out again, and nothing when that cannot be told.
    if (type == OrderTypeKind::limit) {
        auto leftAfterCancel = bybitLimitLeftAfterCancel(svc.tradeLineChanges(), accountKey, account, row, true, symbol,
                                                         platform, cancel);
        const std::optional<double> left = co_await std::move(leftAfterCancel);
        qDebug().noquote() << "[TradeLine][modify-tpsl][bybit-open-order][left-after-cancel] accountKey=" + accountKey
                + " symbol=" + symbol + " rowQty=" + n(quantity) + " left=" + (left ? n(*left) : QStringLiteral("unknown"));
        // No value means the exchange's answer could not be told, and 0 means nothing is left;
        // both stop here without a new order. The small bound treats a rounding remainder as
        // nothing.
        if (!left || !(*left > 1e-12)) {
            svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
            co_return TL::notReplacedAfterCancel(left, platform, QStringLiteral("Bybit"));
        }
        // Replaces the quantity read from the row: if the row said 5 and 2 filled meanwhile, 3 go
        // out.
        request.quantity = *left;
    }

    const OrderResult submit = co_await svc.submitOrderByAccountKey(accountKey, request);
    qDebug().noquote() << "[TradeLine][modify-tpsl][bybit-open-order][submit] success=" + b(submit.success)
            + " message=" + submit.message.value_or(QString()) + " requestId=" + submit.requestId.value_or(QString());
    if (!submit.success) {
        // The old order is already cancelled: the list is read again to show that.
        svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
        co_return submit;
    }
    // The stop-loss comes before the take-profit in this call; both are doubles, so swapping them
    // would compile.
    const OrderRow optimistic = buildBybitOptimisticOpenOrder(accountKey, platform, row, submit, orderPrice, sl, tp,
                                                              trigger);
    // Without an id the row could not be matched with the one the exchange reports, so the list is
    // then left to the refresh below.
    if (!R::trimmed(optimistic, "orderId").isEmpty() || !R::trimmed(optimistic, "clientOrderId").isEmpty()) {
        svc.lists().markOrderWrite(accountKey, svc.epochNowMs());
        svc.lists().clearRecentSuppressedOpenOrder(accountKey, optimistic);
        svc.lists().upsertOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, optimistic);
    }
    // The cue only once the exchange took the new order.
    svc.lists().rememberPendingOrderTpSlCue(accountKey, isTakeProfit, optimistic, newPrice);
    // Hands over the moved leg alone, stop-loss first; the other is passed as absent.
    svc.optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, optimistic,
                                             isTakeProfit ? std::nullopt : std::optional<double>(newPrice),
                                             isTakeProfit ? std::optional<double>(newPrice) : std::nullopt);
    svc.lists().syncPositionsTpSl(accountKey, true);
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
    co_return submit;
}

// A trial run of the quantising with nothing sent: it finds out whether quantity and prices
// survive the symbol's steps while the old order still stands. No value means the request may go
// on; otherwise the result is the refusal to return.
std::optional<OrderResult> BybitTradeLines::checkBybitFuturesReplacement(const OrderRequest& request) const
{
    // A local copy takes the looked-up symbol data, so the request itself stays as it was. Data
    // already present is used without a lookup.
    JsonObject extra = request.extra;
    if (!R::get(extra, "symbolMeta"))
        if (std::optional<JsonObject> meta = svc.submission().resolveFuturesSymbolMeta(request); meta && !meta->empty()) {
            // The catalogue keeps the filters as a JSON text.
            if (const Json* filters = R::get(*meta, "extra"); filters && filters->is_string())
                (*meta)["extra"] = ConfigService::parseSymbolExtra(*filters);
            extra["symbolMeta"] = std::move(*meta);
        }
    const BybitSymbolMeta meta = bybit::symbolMetaFromExtra(extra);
    const QString category = BybitOrderAdapter::categoryOf(request);
    // Takes the reference price first, then the limit price, then the trigger; 0 means that none
    // is known.
    const double reference = request.referencePrice.value_or(request.price.value_or(request.triggerPrice.value_or(0)));
    const bybit::Quantised q = bybit::quantise(meta, category, request.quantity, false, reference,
                                               request.isReduceOnly(), request.price, request.triggerPrice);
    // Tests the quantised value: a quantity above 0 can still come out as 0 here.
    if (!(q.quantity > 0))
        return refusal(lookUpText(QStringLiteral("order_quantity_invalid_cannot_modify_order")), request.platform,
                       "qty-invalid");
    // A price that was not given is not checked, so a market order is not refused for lacking one.
    if ((request.price && !(q.price.value_or(0) > 0)) || (request.triggerPrice && !(q.triggerPrice.value_or(0) > 0)))
        return refusal(lookUpText(QStringLiteral("new_order_price_invalid")), request.platform, "price-invalid");
    return std::nullopt;
}

// --- spot open orders: amended in place ---

namespace {

// Names the client id for the group methods: "clientOrderId" first, then "orderLinkId".
QString groupedClientId(const OrderRow& row)
{
    return R::firstNonEmptyTrimmed(row, {"clientOrderId", "orderLinkId"});
}

// Only the id is lowered, so the suffix must be passed in lower case.
bool endsWithLower(const QString& id, const char* suffix)
{
    return id.toLower().endsWith(QLatin1String(suffix));
}

// A leg is known by its client id's ending alone, "_tp" or "_sl"; the prefix is not checked here.
bool isLeg(const OrderRow& row)
{
    const QString id = groupedClientId(row);
    return endsWithLower(id, "_tp") || endsWithLower(id, "_sl");
}

constexpr QLatin1StringView kGroupPrefix("qv_spot_tpsl_");

// The group id a row carries of its own (empty when none).
QString ownGroupIdOf(const OrderRow& row)
{
    // Lowered, as the ids below are, so that two spellings of one group compare as equal.
    const QString key = R::trimmed(row, "groupKey").toLower();
    if (key.startsWith(kGroupPrefix))
        return key;
    const auto fromId = [](const OrderRow& r) -> QString {
        for (auto k : {"clientOrderId", "orderLinkId"}) {
            const QString id = R::trimmed(r, k).toLower();
            // An id without the prefix lets the next key be tried, while one with the prefix
            // decides the result, even if its ending is unknown and the result is empty.
            if (!id.startsWith(kGroupPrefix))
                continue;
            // The ending is cut by length: "qv_spot_tpsl_a1_main" less 5 and "qv_spot_tpsl_a1_tp"
            // less 3 both give "qv_spot_tpsl_a1".
            if (id.endsWith(QLatin1String("_main")))
                return id.left(id.size() - 5);
            if (id.endsWith(QLatin1String("_tp")) || id.endsWith(QLatin1String("_sl")))
                return id.left(id.size() - 3);
            return {};
        }
        return {};
    };
    if (QString id = fromId(row); !id.isEmpty())
        return id;
    // The last resort is the row's members, in order; the first that yields a group id settles it.
    if (const Json* members = R::get(row, "groupedOrders"); members && members->is_array())
        for (const Json& m : members->as_array())
            if (m.is_object())
                if (QString id = fromId(m.as_object()); !id.isEmpty())
                    return id;
    return {};
}

QString symbolOf(const OrderRow& row)
{
    return R::firstNonEmptyTrimmed(row, {"symbol", "rawSymbol"}).toUpper();
}

} // namespace

// Collects the rows of one group from the row's own members, the account's open list and the row
// itself, then picks the main order among them. The result carries the group key, the member rows
// and, where known, the TP and SL prices, so later steps can work from this one row.
OrderRow BybitTradeLines::resolveBybitSpotMainOrderForModify(const QString& accountKey, const OrderRow& row,
                                                          const QString& symbol) const
{
    const QString target = symbol.trimmed().toUpper();
    const QString own = ownGroupIdOf(row);
    // A row without a group gets a new key for the result, but "own" stays empty, and it is "own"
    // that decides below which rows belong together.
    const QString group = own.isEmpty() ? QString(kGroupPrefix) + QString::number(svc.epochNowMs()) : own;
    QStringList order;
    QHash<QString, OrderRow> byKey;
    const auto offer = [&](const OrderRow& c, bool fromList) {
        // Copies of one order share this key. With its three parts empty nothing identifies the
        // row, and it is passed over.
        const QString key = groupedClientId(c) + u'|' + R::trimmed(c, "orderId") + u'|' + R::trimmed(c, "symbol");
        if (key == QLatin1String("||"))
            return;
        const QString ak = R::trimmed(c, "accountKey");
        // A row is dropped when it names another account; one that names none is accepted.
        if (!ak.isEmpty() && ak != accountKey)
            return;
        const QString s = symbolOf(c);
        if (!s.isEmpty() && !target.isEmpty() && s != target)
            return;
        const QString cg = ownGroupIdOf(c);
        // With a known group, a row must carry exactly that group. Without one, rows from the
        // account's list are refused, as are members that have a group, so that unrelated orders
        // are not drawn in.
        if (!own.isEmpty() ? cg != own : (fromList || !cg.isEmpty()))
            return;
        // The first offer fixes the place and the last one the content: a row from the live list
        // replaces the member copy, and the row passed in replaces both.
        if (!byKey.contains(key))
            order.append(key);
        byKey[key] = c;
    };
    if (const Json* members = R::get(row, "groupedOrders"); members && members->is_array())
        for (const Json& m : members->as_array())
            if (m.is_object())
                offer(m.as_object(), false);
    for (const OrderRow& r : svc.spotOpenOrders().accountRows(accountKey))
        offer(r, true);
    offer(row, false);

    // Falls back to the row passed in when no candidate qualifies, as when all of them are legs.
    OrderRow main = row;
    bool found = false;
    // A "_main" ending wins wherever it stands in the list; the first row that is not a leg is
    // taken only if there is none.
    for (const QString& k : order)
        if (endsWithLower(groupedClientId(byKey[k]), "_main")) {
            main = byKey[k];
            found = true;
            break;
        }
    if (!found)
        for (const QString& k : order)
            if (!isLeg(byKey[k])) {
                main = byKey[k];
                break;
            }
    // The first leg with that ending and a positive price gives the value, its trigger before its
    // stop or limit price; 0 means no such leg.
    const auto legPrice = [&](const char* suffix) {
        for (const QString& k : order)
            if (endsWithLower(groupedClientId(byKey[k]), suffix))
                if (const double p = R::firstPositive(byKey[k], {"triggerPrice", "stopPrice", "price"}); p > 0)
                    return p;
        return 0.0;
    };
    // A price on the main order itself goes before that of a separate leg.
    double tp = R::resolveInlineTakeProfitPrice(main);
    if (!(tp > 0))
        tp = legPrice("_tp");
    double sl = R::resolveInlineStopLossPrice(main);
    if (!(sl > 0))
        sl = legPrice("_sl");
    // Only a price above 0 is written, so an unknown leg does not put a zero into the row.
    if (tp > 0) {
        main["takeProfitPrice"] = tp;
        main["tp"] = tp;
    }
    if (sl > 0) {
        main["stopLossPrice"] = sl;
        main["sl"] = sl;
    }
    R::setText(main, "groupKey", group);
    // The members are the collected rows themselves, without the TP, SL and group key just added
    // to the main copy.
    JsonArray members;
    for (const QString& k : order)
        members.push_back(Json(byKey[k]));
    main["groupedOrders"] = std::move(members);
    return main;
}

// An amend in place needs an identifier and an order that is not itself a leg. A group with
// separate leg rows is refused too, because its TP and SL are orders of their own that an amend of
// the main order would not move.
bool BybitTradeLines::canAmendBybitSpotInlineMainOrder(const OrderRow& main)
{
    if (R::trimmed(main, "orderId").isEmpty() && groupedClientId(main).isEmpty())
        return false;
    if (isLeg(main) || R::isTrue(main, "isTpSl"))
        return false;
    if (const Json* members = R::get(main, "groupedOrders"); members && members->is_array())
        for (const Json& m : members->as_array())
            if (m.is_object() && isLeg(m.as_object()))
                return false;
    return true;
}

QCoro::Task<std::optional<OrderResult>> BybitTradeLines::tryAmendBybitSpotInlineMainOrderByAccountKey(
    Json account, QString accountKey, OrderRow main, std::optional<double> orderPrice,
    std::optional<double> triggerPrice, std::optional<double> takeProfit, std::optional<double> stopLoss)
{
    // No value tells the caller to replace the group instead. A returned result is final, even a
    // failed one: the callers do not go on to the replacement.
    if (!canAmendBybitSpotInlineMainOrder(main))
        co_return std::nullopt;
    auto* bybit = tryFind<BybitService>();
    if (!bybit)
        co_return OrderResult::fail(lookUpTextWithParams(QStringLiteral("platform_service_type_mismatch"),
                                                         {{QStringLiteral("platform"), QStringLiteral("Bybit")}}),
                                    QStringLiteral("Bybit"), QStringLiteral("bybit-spot-open-order-amend-failed"))
            .withDelivery(OrderDelivery::notSent);
    // The service puts every price on the symbol's tick (and refuses without one).
    const auto shown = [](const std::optional<double>& v) { return v ? n(*v) : QStringLiteral("-"); };
    qDebug().noquote() << "[TradeLine][modify][bybit-spot-open-order][amend-start] accountKey=" + accountKey
            + " orderId=" + R::trimmed(main, "orderId") + " clientOrderId=" + groupedClientId(main) + " price="
            + shown(orderPrice) + " triggerPrice=" + shown(triggerPrice) + " takeProfit=" + shown(takeProfit)
            + " stopLoss=" + shown(stopLoss);

    const double currentPrice = R::resolveTradeLineOpenOrderPriceForModify(main);
    const double currentTrigger = TL::resolveSpotExplicitTriggerPrice(main);
    // Differences up to 1e-8 count as unchanged and set no cue; the value is still sent with the
    // amend.
    const bool priceChanged = (orderPrice && std::abs(*orderPrice - currentPrice) > 1e-8)
        || (triggerPrice && std::abs(*triggerPrice - currentTrigger) > 1e-8);
    const bool tpChanged = takeProfit && std::abs(*takeProfit - R::resolveInlineTakeProfitPrice(main)) > 1e-8;
    const bool slChanged = stopLoss && std::abs(*stopLoss - R::resolveInlineStopLossPrice(main)) > 1e-8;

    // The cues are set before the exchange is asked, so that an event of the change that comes first
    // finds them; a refusal drops them again.
    const double askedCue = triggerPrice && *triggerPrice > 0 ? *triggerPrice : orderPrice.value_or(0);
    // A given trigger above 0 supplies the cue; otherwise the order price does, and with neither
    // the cue is skipped.
    const bool priceCue = priceChanged && askedCue > 0;
    if (priceCue)
        svc.rememberRecentAmendedOpenOrderPrice(accountKey, main, askedCue);
    if (tpChanged)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, true, main, *takeProfit);
    if (slChanged)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, false, main, *stopLoss);
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    // The service takes the stop-loss before the take-profit and the trigger last, unlike this
    // method's own parameters.
    const JsonObject reply = co_await bybit->amendSpotOrderByMap(apiKey, apiSecret, main, orderPrice, stopLoss,
                                                                 takeProfit, triggerPrice);
    const bool ok = R::isTrue(reply, "success");
    qDebug().noquote() << "[TradeLine][modify][bybit-spot-open-order][amend-resp] "
            + (ok ? QString::fromStdString(writeJson(Json(reply))) : R::text(reply, "message"));
    if (!ok) {
        // Takes back exactly the cues set above, under the same conditions, so cues from elsewhere
        // are left alone.
        if (priceCue)
            svc.clearRecentAmendedOpenOrderPriceCue(accountKey, main);
        if (tpChanged)
            svc.lists().clearPendingOrderTpSlCue(accountKey, true, main);
        if (slChanged)
            svc.lists().clearPendingOrderTpSlCue(accountKey, false, main);
        QString message = R::text(reply, "message");
        if (message.isEmpty())
            message = lookUpText(QStringLiteral("modify_order_failed"));
        OrderResult failed = OrderResult::fail(message, QStringLiteral("Bybit"),
                                               QStringLiteral("bybit-spot-open-order-amend-failed"), Json(reply));
        // An amend that may have reached the exchange is never sent again: its lists are read instead.
        if (R::text(reply, "__delivery") == QLatin1String("unknown")) {
            // No outcome is known, so the result says that and not "refused"; a refresh is started
            // to read the real state.
            failed = failed.withDelivery(OrderDelivery::unknown);
            svc.startRefreshAfterOrderAction(svc.toOrderAccount(account, accountKey), false, false);
        }
        co_return failed;
    }
    const auto effective = [&](const char* key, const std::optional<double>& given) -> std::optional<double> {
        // The presence of the key decides, not its value: a take-profit cleared to 0 comes back as
        // 0 and not as the given number.
        if (const double v = R::num(reply, key); R::get(reply, key))
            return v;
        return given;
    };
    const std::optional<double> price = effective("__effectivePrice", orderPrice);
    const std::optional<double> trigger = effective("__effectiveTriggerPrice", triggerPrice);
    // A leg that was not asked for stays absent, so the local row keeps what it has.
    const std::optional<double> tp = takeProfit ? effective("__effectiveTakeProfitPrice", takeProfit) : std::nullopt;
    const std::optional<double> sl = stopLoss ? effective("__effectiveStopLossPrice", stopLoss) : std::nullopt;
    // The exchange holds the prices on the symbol's tick: the cues follow what it took.
    const double cuePrice = trigger && *trigger > 0 ? *trigger : price.value_or(0);
    // If 1.239 was asked and 1.23 sent, the cue is set again at 1.23, so it agrees with the price
    // the exchange reports.
    if (priceCue && cuePrice > 0 && std::abs(cuePrice - askedCue) > 1e-12)
        svc.rememberRecentAmendedOpenOrderPrice(accountKey, main, cuePrice);
    // Both values exist here, because tpChanged is true only when a take-profit was given.
    if (tpChanged && std::abs(*tp - *takeProfit) > 1e-12)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, true, main, *tp);
    if (slChanged && std::abs(*sl - *stopLoss) > 1e-12)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, false, main, *sl);
    svc.lists().markOrderWrite(accountKey, svc.epochNowMs());
    // The stop-loss goes before the take-profit here too. Prices of 0 are turned into absent ones,
    // while a leg of 0 is passed on so that it clears.
    optimisticallyUpdateBybitSpotOpenOrderAfterAmend(accountKey, main,
                                                     price && *price > 0 ? price : std::nullopt, sl, tp,
                                                     trigger && *trigger > 0 ? trigger : std::nullopt);
    OrderRefreshOptions options;
    options.allowEmptyOpenOrders = true;
    options.bypassGlobalLimiter = true;
    // Not awaited: the result returns at once, and the list just changed locally serves until the
    // refresh is through.
    auto refresh = svc.refreshOrdersForAccount(svc.toOrderAccount(account, accountKey), false, false, options);
    Q_UNUSED(refresh);
    // Falls back from the reply's request id to its order id and then to a fixed text, so the
    // result carries one in any case.
    QString requestId = R::trimmed(reply, "requestId");
    if (requestId.isEmpty())
        requestId = R::trimmed(reply, "orderId");
    if (requestId.isEmpty())
        requestId = QStringLiteral("bybit-spot-order-amend");
    co_return OrderResult::ok(QStringLiteral("Bybit"), Json(reply), requestId);
}

// Writes the amended values into the order's row on the spot list. An absent value leaves its
// fields as they are; a TP or SL of 0 is still applied.
void BybitTradeLines::optimisticallyUpdateBybitSpotOpenOrderAfterAmend(const QString& accountKey, const OrderRow& main,
                                                                    std::optional<double> price,
                                                                    std::optional<double> stopLoss,
                                                                    std::optional<double> takeProfit,
                                                                    std::optional<double> trigger)
{
    const QString orderId = R::firstNonEmptyTrimmed(main, {"orderId", "ordId"});
    const QString clientId = R::firstNonEmptyTrimmed(main, {"clientOrderId", "clOrdId"});
    // The first row of that order changes in place; a row that left the list meanwhile is not made again.
    bool found = false;
    // Keeps state between calls: once a row matched, later ones are turned away. It therefore
    // serves a single pass over the list.
    const auto pick = [&](const OrderRow& r) {
        if (found || R::trimmed(r, "accountKey") != accountKey)
            return false;
        // Either id is enough, but an empty one is not compared, since two rows without an id
        // would otherwise match.
        found = (!orderId.isEmpty() && R::firstNonEmptyTrimmed(r, {"orderId", "ordId"}) == orderId)
            || (!clientId.isEmpty() && R::firstNonEmptyTrimmed(r, {"clientOrderId", "clOrdId"}) == clientId);
        return found;
    };
    const qint64 now = svc.epochNowMs();
    svc.mutableSpotOpenOrders().updateRows(pick, [&](OrderRow& row) {
        row["__localOptimisticAmend"] = true;
        row["time"] = now;
        row["updateTime"] = now;
        if (price) {
            // The same price is held under five names; changing just one would leave the others
            // with the old value.
            for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
                row[k] = *price;
            // The quote amount follows the new price: a quantity of 2 at 1.5 gives 3. Without a
            // positive quantity the old amount stays.
            const double qty = R::firstPositive(row, {"qty", "baseQty"});
            if (qty > 0 && *price > 0)
                row["quoteQty"] = qty * *price;
        }
        if (trigger) {
            row["triggerPrice"] = *trigger;
            row["stopPrice"] = *trigger;
        }
        if (takeProfit)
            R::applyTakeProfitPriceToOpenOrderRow(row, *takeProfit);
        if (stopLoss)
            R::applyStopLossPriceToOpenOrderRow(row, *stopLoss);
    });
}

namespace {

// Uses the row's own filter if it has one, else judges by plan type and label. An empty row, as
// for a leg without a predecessor, gives "StopOrder".
QString orderFilterOf(const OrderRow& row)
{
    const QString own = R::trimmed(row, "orderFilter");
    if (!own.isEmpty())
        return own;
    const QString plan = R::upperTrimmed(row, "planType");
    const QString label = R::text(row, "typeLabel");
    const QString tp = lookUpText(QStringLiteral("take_profit"));
    const QString sl = lookUpText(QStringLiteral("stop_loss"));
    // The labels are translated texts. An empty translation is skipped, because every text
    // contains the empty one.
    if (plan.contains(QLatin1String("TAKE_PROFIT")) || plan.contains(QLatin1String("STOP_LOSS"))
        || (!tp.isEmpty() && label.contains(tp)) || (!sl.isEmpty() && label.contains(sl)))
        return QStringLiteral("tpslOrder");
    return QStringLiteral("StopOrder");
}

// Gives 1 when the trigger lies above the reference and 2 when below: from 100, a trigger at 105
// gives 1 and at 95 gives 2. Equal or unknown prices give none, and the caller then leaves the
// direction out.
std::optional<int> triggerDirection(double reference, double trigger)
{
    if (!(trigger > 0) || !(reference > 0) || std::abs(trigger - reference) <= 1e-8)
        return std::nullopt;
    return trigger > reference ? 1 : 2;
}

// "qv_spot_tpsl_" and the epoch microseconds in base 36 (two groups never share one).
QString nextGroupId()
{
    static qint64 last = 0;
    qint64 us = Clock::instance().epochUs();
    // A clock that has not moved on, or went back, is overruled: if the last value was 1000 and
    // the clock says 1000 or 990, the result is 1001.
    if (us <= last)
        us = last + 1;
    last = us;
    return QString(kGroupPrefix) + QString::number(us, 36);
}

} // namespace

QCoro::Task<OrderResult> BybitTradeLines::replaceBybitSpotOpenOrderGroupByAccountKey(Json account, QString accountKey,
                                                                                  OrderRow row, QString symbol,
                                                                                  std::optional<double> orderPrice,
                                                                                  std::optional<double> takeProfit,
                                                                                  std::optional<double> stopLoss)
{
    namespace H = home_tables;
    const QString platform = JsonRead::str(account, "platform").trimmed();
    symbol = symbol.trimmed().toUpper();
    if (symbol.isEmpty())
        co_return refusal(lookUpText(QStringLiteral("missing_trading_pair")), platform, "bybit-spot-symbol-empty");
    const OrderRow m = resolveBybitSpotMainOrderForModify(accountKey, row, symbol);
    const OrderTypeKind kind = H::resolveSpotOpenOrderTypeKindForModify(m);
    // The two flags are not opposites: limitStopLoss sets both, a plain limit order only the
    // second.
    const bool trigger = kind == OrderTypeKind::limitStopLoss || kind == OrderTypeKind::marketStopLoss;
    const bool limit = kind == OrderTypeKind::limit || kind == OrderTypeKind::limitStopLoss;
    double quantity = H::resolveSpotOpenOrderUnfilledQty(m);
    if (!(quantity > 0))
        co_return refusal(lookUpText(QStringLiteral("invalid_remaining_qty_cannot_modify_tpsl")), platform,
                          "bybit-spot-open-order-qty-invalid");
    const QString sideText = R::upperTrimmed(m, "side");
    // Refused instead of guessed, since the side also decides the direction of both legs.
    if (sideText != QLatin1String("BUY") && sideText != QLatin1String("SELL"))
        co_return refusal(lookUpText(QStringLiteral("missing_account_symbol_or_side_cannot_modify_tpsl")), platform,
                          "bybit-spot-open-order-side-invalid");
    const OrderSide side = sideText == QLatin1String("BUY") ? OrderSide::buy : OrderSide::sell;
    // The legs close what the main order opens, so a buy gets sell legs.
    const OrderSide legSide = side == OrderSide::buy ? OrderSide::sell : OrderSide::buy;
    const double currentPrice = R::resolveTradeLineOpenOrderPriceForModify(m);
    // For a conditional order the given orderPrice is the new trigger, not the limit: a limit of
    // 100 with a trigger of 105 moved to 108 keeps the limit of 100. For a plain order it is the
    // limit price.
    const double limitPrice = trigger ? (kind == OrderTypeKind::limitStopLoss ? currentPrice : 0)
                                      : orderPrice.value_or(currentPrice);
    const double triggerPrice = trigger ? orderPrice.value_or(TL::resolveSpotExplicitTriggerPrice(m)) : 0;
    // An absent leg keeps the price the group holds, while a given 0 replaces it, and no such leg
    // is placed below.
    const double tp = takeProfit.value_or(R::resolveInlineTakeProfitPrice(m));
    const double sl = stopLoss.value_or(R::resolveInlineStopLossPrice(m));
    QString tif = R::upperTrimmed(m, "timeInForce");
    if (!R::present(m, "timeInForce"))
        tif = QStringLiteral("GTC");
    const double reference = Support::resolveReferencePrice(m, trigger && triggerPrice > 0 ? triggerPrice : limitPrice);
    if (limit && !(limitPrice > 0))
        co_return refusal(lookUpText(QStringLiteral("original_order_price_invalid_cannot_modify_order")), platform,
                          "bybit-spot-open-order-price-missing");
    if (trigger && !(triggerPrice > 0))
        co_return refusal(lookUpText(QStringLiteral("original_conditional_order_missing_trigger_price_cannot_modify_order")),
                          platform, "bybit-spot-open-order-trigger-missing");
    // New orders get a group id of their own, so their ids differ from those of the group being
    // cancelled.
    const QString group = nextGroupId();
    // The first old TP and SL leg are kept, because the new legs take their order filter and
    // trigger direction from them.
    std::optional<OrderRow> sourceTp, sourceSl;
    OrderRows members;
    if (const Json* list = R::get(m, "groupedOrders"); list && list->is_array())
        for (const Json& e : list->as_array())
            if (e.is_object()) {
                const OrderRow& member = e.as_object();
                members.push_back(member);
                if (!sourceTp && endsWithLower(groupedClientId(member), "_tp"))
                    sourceTp = member;
                if (!sourceSl && endsWithLower(groupedClientId(member), "_sl"))
                    sourceSl = member;
            }

    // The whole group goes first, as one cancel.
    OrderRow cancelRow = m;
    R::setText(cancelRow, "platform", platform);
    R::setText(cancelRow, "symbol", symbol);
    cancelRow["suppressTradeLineCancelOverride"] = true;
    cancelRow["suppressSpotSnapshotRefresh"] = true;
    JsonArray flagged;
    // Copied by value: the flags are for the cancel alone and must not reach the main row or the
    // kept legs.
    for (OrderRow member : members) {
        member["suppressTradeLineCancelOverride"] = true;
        member["suppressSpotSnapshotRefresh"] = true;
        flagged.push_back(Json(std::move(member)));
    }
    cancelRow["groupedOrders"] = std::move(flagged);
    const OrderResult cancel = co_await svc.cancelSpotOrderByAccountKey(accountKey, cancelRow);
    // Nothing has been placed yet, so the cancel's own result is the whole outcome.
    if (!cancel.success)
        co_return cancel;

    const OrderAccount orderAccount = svc.toOrderAccount(account, accountKey);
    // Used on the failures after the cancel and at the end; the task is not awaited, so the result
    // does not wait for the lists.
    const auto refresh = [this, orderAccount] {
        OrderRefreshOptions options;
        options.allowEmptyOpenOrders = true;
        options.bypassGlobalLimiter = true;
        auto task = svc.refreshOrdersForAccount(orderAccount, false, false, options);
        Q_UNUSED(task);
    };
    // A limit main order may have filled since its row was read: only what the exchange says is left of it
    // goes out again, and nothing when that cannot be told.
    if (kind == OrderTypeKind::limit) {
        auto leftAfterCancel = bybitLimitLeftAfterCancel(svc.tradeLineChanges(), accountKey, account, m, false, symbol,
                                                         platform, cancel);
        const std::optional<double> left = co_await std::move(leftAfterCancel);
        qDebug().noquote() << "[TradeLine][modify][bybit-spot-group][left-after-cancel] accountKey=" + accountKey
                + " symbol=" + symbol + " rowQty=" + n(quantity) + " left=" + (left ? n(*left) : QStringLiteral("unknown"));
        // Main order and legs are both withheld if nothing is left or the rest is unknown; legs
        // without a known quantity could sell or buy too much.
        if (!left || !(*left > 1e-12)) {
            refresh();
            co_return TL::notReplacedAfterCancel(left, platform, QStringLiteral("Bybit"));
        }
        // Also sets the size of the legs, since the leg builder below reads this variable when it
        // runs.
        quantity = *left;
    }
    OrderRequest main;
    main.platform = platform;
    main.symbol = symbol;
    main.marketType = OrderMarketType::spot;
    main.side = side;
    main.type = kind;
    main.quantity = quantity;
    main.quantityUnit = OrderQuantityUnit::base;
    if (trigger && reference > 0)
        main.referencePrice = reference;
    if (limit) {
        main.price = limitPrice;
        main.timeInForce = tif.isEmpty() ? QStringLiteral("GTC") : tif;
    }
    if (trigger) {
        main.triggerPrice = triggerPrice;
        R::setText(main.extra, "bybitSpotOrderFilter", orderFilterOf(m));
        // The old order's own direction is kept when it is 1 or 2; otherwise it is worked out from
        // reference and trigger.
        const int own = int(R::num(m, "triggerDirection"));
        if (own == 1 || own == 2)
            main.extra["bybitTriggerDirection"] = own;
        else if (const std::optional<int> d = triggerDirection(reference, triggerPrice))
            main.extra["bybitTriggerDirection"] = *d;
    }
    // The "_main" ending is what resolveBybitSpotMainOrderForModify looks for on the next change.
    main.clientOrderId = group + QStringLiteral("_main");
    const OrderResult placed = co_await svc.submitOrder(orderAccount, main);
    // No legs go out without the main order they belong to; the old group is already cancelled,
    // hence the refresh.
    if (!placed.success) {
        refresh();
        co_return placed;
    }
    // Builds a request for one leg: a market order on the opposite side that starts at the leg's
    // price, for the same quantity as the main order.
    const auto leg = [&](double price, const std::optional<OrderRow>& source, const char* suffix) {
        OrderRequest r;
        r.platform = platform;
        r.symbol = symbol;
        r.marketType = OrderMarketType::spot;
        r.side = legSide;
        r.type = OrderTypeKind::marketStopLoss;
        r.quantity = quantity;
        r.quantityUnit = OrderQuantityUnit::base;
        if (reference > 0)
            r.referencePrice = reference;
        r.triggerPrice = price;
        // Without an old leg an empty row is read, which yields the default filter and a computed
        // direction.
        const OrderRow from = source.value_or(OrderRow());
        R::setText(r.extra, "bybitSpotOrderFilter", orderFilterOf(from));
        const int own = int(R::num(from, "triggerDirection"));
        if (own == 1 || own == 2)
            r.extra["bybitTriggerDirection"] = own;
        else if (const std::optional<int> d = triggerDirection(reference, price))
            r.extra["bybitTriggerDirection"] = *d;
        r.clientOrderId = group + QString::fromLatin1(suffix);
        return r;
    };
    struct Leg
    {
        double price;
        std::optional<OrderRow> source;
        const char* suffix;
    };
    // The order matters: index 0 is the take-profit and 1 the stop-loss, and the answers are
    // handed to groupLegsReport in that order.
    const std::array<Leg, 2> legs{Leg{tp, sourceTp, "_tp"}, Leg{sl, sourceSl, "_sl"}};
    // Both legs go out at once: one leg's refusal or lost answer never holds back the other.
    std::array<std::optional<QCoro::Task<OrderResult>>, 2> sent;
    // A price of 0 leaves its slot empty, so that leg is neither sent nor awaited.
    for (std::size_t i = 0; i < legs.size(); ++i)
        if (legs[i].price > 0)
            sent[i].emplace(svc.submitOrder(orderAccount, leg(legs[i].price, legs[i].source, legs[i].suffix)));
    std::array<std::optional<OrderResult>, 2> answers;
    // Both answers are collected before they are judged, so an early refusal does not leave the
    // other leg's result unread.
    for (std::size_t i = 0; i < legs.size(); ++i)
        if (sent[i])
            answers[i] = co_await std::move(*sent[i]);
    // The main order stays placed when a leg fails. The report covers the legs, the refresh shows
    // the real state, and the local changes below are skipped.
    if (std::any_of(answers.begin(), answers.end(), [](const auto& a) { return a && !a->success; })) {
        refresh();
        co_return TL::groupLegsReport(QStringLiteral("Bybit"), answers[0], answers[1]);
    }

    // The cue follows the trigger for a conditional order and the limit price otherwise; a market
    // order without either sets none.
    const double newPrice = trigger && triggerPrice > 0 ? triggerPrice : limitPrice;
    if (newPrice > 0)
        svc.rememberRecentAmendedOpenOrderPrice(accountKey, m, newPrice);
    // Only a leg given by the caller gets a cue; one merely carried over has not moved.
    if (takeProfit && tp > 0)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, true, m, tp);
    if (stopLoss && sl > 0)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, false, m, sl);

    const qint64 now = svc.epochNowMs();
    // Starts from the old main row, so fields not listed below, such as symbol and side, carry
    // over.
    OrderRow next = m;
    R::setText(next, "accountKey", accountKey);
    R::setText(next, "platform", QStringLiteral("Bybit"));
    const QString newId = extractId(placed.raw, {"orderId"});
    QString newLink = extractId(placed.raw, {"orderLinkId"});
    // If the reply names no client id, the one sent with the request is used, so the row can still
    // be matched.
    if (newLink.isEmpty())
        newLink = main.clientOrderId.value_or(QString());
    if (!newId.isEmpty())
        R::setText(next, "orderId", newId);
    R::setText(next, "clientOrderId", newLink);
    R::setText(next, "groupKey", group);
    // The old members were cancelled and are dropped. The count covers the new orders: a TP of 110
    // with no SL gives 2.
    next["groupedOrders"] = JsonArray();
    next["groupedOrderCount"] = 1 + (tp > 0 ? 1 : 0) + (sl > 0 ? 1 : 0);
    // Five names hold the same price; an order without a limit price gets 0 under them, not the
    // old number.
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        next[k] = limit ? limitPrice : 0.0;
    next["qty"] = quantity;
    next["baseQty"] = quantity;
    if (limit && limitPrice > 0)
        next["quoteQty"] = limitPrice * quantity;
    if (triggerPrice > 0) {
        next["triggerPrice"] = triggerPrice;
        next["stopPrice"] = triggerPrice;
    }
    // Zeros are written on purpose, so a removed leg does not keep the price copied from the old
    // row.
    next["takeProfitPrice"] = tp > 0 ? tp : 0.0;
    next["tp"] = tp > 0 ? tp : 0.0;
    next["stopLossPrice"] = sl > 0 ? sl : 0.0;
    next["sl"] = sl > 0 ? sl : 0.0;
    R::setText(next, "status", trigger ? QStringLiteral("UNTRIGGERED") : QStringLiteral("NEW"));
    R::setText(next, "statusLabel",
               lookUpText(trigger ? QStringLiteral("waiting_trigger_label") : QStringLiteral("new_status_label")));
    next["isPlan"] = trigger;
    next["isAlgo"] = trigger;
    if (trigger)
        R::setText(next, "orderFilter", orderFilterOf(m));
    next["time"] = now;
    next["updateTime"] = now;
    next["__localOptimisticAmend"] = true;
    // The write is marked and the suppression lifted before the row goes in, and the refresh
    // starts last, when the local row is already there.
    svc.lists().markOrderWrite(accountKey, now);
    svc.lists().clearRecentSuppressedOpenOrder(accountKey, next);
    svc.lists().upsertOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, next);
    refresh();
    JsonObject raw = placed.raw && placed.raw->is_object() ? placed.raw->as_object() : JsonObject();
    // The price asked for is added to the main order's reply, so it travels with the result.
    if (newPrice > 0)
        raw["__localNewPrice"] = newPrice;
    co_return OrderResult::ok(platform, Json(std::move(raw)), placed.requestId.value_or(QString()));
}

QCoro::Task<OrderResult> BybitTradeLines::modifyBybitSpotOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                                bool isTakeProfit, OrderRow row,
                                                                                QString symbol, double newPrice)
{
    const OrderRow main = resolveBybitSpotMainOrderForModify(accountKey, row, symbol);
    const double currentTp = R::resolveInlineTakeProfitPrice(main);
    const double currentSl = R::resolveInlineStopLossPrice(main);
    // The leg that was not moved keeps its current price, read from the main order or its separate
    // leg.
    const double tp = isTakeProfit ? newPrice : currentTp;
    const double sl = isTakeProfit ? currentSl : newPrice;
    qDebug().noquote() << "[TradeLine][modify-tpsl][bybit-spot-open-order][start] accountKey=" + accountKey
            + " symbol=" + symbol + " isTakeProfit=" + b(isTakeProfit) + " orderId=" + R::trimmed(main, "orderId")
            + " clientOrderId=" + groupedClientId(main) + " price=" + n(R::resolveTradeLineOpenOrderPriceForModify(main))
            + " qty=" + n(TL::remainingQuantity(main)) + " tp=" + n(currentTp) + "->" + n(tp) + " sl=" + n(currentSl)
            + "->" + n(sl);
    // Both legs are passed, the unchanged one too, and neither order price nor trigger, so the
    // amend leaves those out.
    std::optional<OrderResult> amended =
        co_await tryAmendBybitSpotInlineMainOrderByAccountKey(account, accountKey, main, std::nullopt, std::nullopt,
                                                              tp, sl);
    // With separate TP/SL legs the group is placed again as a whole.
    const std::optional<double> tpGiven = tp;
    const std::optional<double> slGiven = sl;
    const std::optional<double> noPrice;
    OrderResult r;
    if (amended)
        r = *amended;
    else
        r = co_await replaceBybitSpotOpenOrderGroupByAccountKey(account, accountKey, main, symbol, noPrice, tpGiven,
                                                                slGiven);
    qDebug().noquote() << "[TradeLine][modify-tpsl][bybit-spot-open-order][submit] success=" + b(r.success)
            + " message=" + r.message.value_or(QString()) + " requestId=" + r.requestId.value_or(QString());
    co_return r;
}

QCoro::Task<OrderResult> BybitTradeLines::updateBybitSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                                QString symbol,
                                                                                std::optional<double> stopLossPrice,
                                                                                std::optional<double> takeProfitPrice)
{
    // This entry gets only the account key, so the credentials are looked up first; a missing
    // account is refused before a request is made.
    const std::optional<Json> account = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!account)
        co_return refusal(lookUpText(QStringLiteral("account_not_found")), QString(), OrderReason::accountNotFound);
    const OrderRow main = resolveBybitSpotMainOrderForModify(accountKey, row, symbol);
    // A leg not named keeps what the order's group holds (its legs' prices included).
    const std::optional<double> tp = takeProfitPrice ? *takeProfitPrice : R::resolveInlineTakeProfitPrice(main);
    const std::optional<double> sl = stopLossPrice ? *stopLossPrice : R::resolveInlineStopLossPrice(main);
    // A result from the amend ends the change, whether it succeeded or not; without one the group
    // is replaced with the same two values.
    std::optional<OrderResult> amended =
        co_await tryAmendBybitSpotInlineMainOrderByAccountKey(*account, accountKey, main, std::nullopt, std::nullopt,
                                                              tp, sl);
    if (amended)
        co_return *amended;
    const std::optional<double> noPrice;
    co_return co_await replaceBybitSpotOpenOrderGroupByAccountKey(*account, accountKey, main, symbol, noPrice, tp, sl);
}

QCoro::Task<OrderResult> BybitTradeLines::modifyBybitSpotOpenOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                                 QString symbol, double newPrice)
{
    const std::optional<Json> account = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!account)
        co_return refusal(lookUpText(QStringLiteral("account_not_found")), QString(), OrderReason::accountNotFound);
    const OrderRow main = resolveBybitSpotMainOrderForModify(accountKey, row, symbol);
    // A positive explicit trigger decides which price the line moves: the trigger if there is one,
    // else the limit price.
    const bool trigger = TL::resolveSpotExplicitTriggerPrice(main) > 0;
    const double current = trigger ? TL::resolveSpotExplicitTriggerPrice(main) : R::resolveTradeLineOpenOrderPriceForModify(main);
    qDebug().noquote() << "[TradeLine][modify][bybit-spot-open-order][start] accountKey=" + accountKey + " symbol="
            + symbol + " orderId=" + R::trimmed(main, "orderId") + " clientOrderId=" + groupedClientId(main)
            + " currentPrice=" + n(current) + " targetPrice=" + n(newPrice)
            + " type=" + orderEnumName(home_tables::resolveSpotOpenOrderTypeKindForModify(main))
            + " tp=" + n(R::resolveInlineTakeProfitPrice(main)) + " sl=" + n(R::resolveInlineStopLossPrice(main));
    // Exactly one of the two is set, so the amend does not touch the other price.
    const std::optional<double> price = trigger ? std::nullopt : std::optional<double>(newPrice);
    const std::optional<double> triggerPrice = trigger ? std::optional<double>(newPrice) : std::nullopt;
    std::optional<OrderResult> amended = co_await tryAmendBybitSpotInlineMainOrderByAccountKey(
        *account, accountKey, main, price, triggerPrice, std::nullopt, std::nullopt);
    // The replacement takes one price for both cases and decides by the order's type which one it
    // is. The empty "keep" makes it carry both legs over.
    const std::optional<double> target = newPrice;
    const std::optional<double> keep;
    OrderResult r;
    if (amended)
        r = *amended;
    else
        r = co_await replaceBybitSpotOpenOrderGroupByAccountKey(*account, accountKey, main, symbol, target, keep, keep);
    qDebug().noquote() << "[TradeLine][modify][bybit-spot-open-order][submit] success=" + b(r.success)
            + " message=" + r.message.value_or(QString()) + " requestId=" + r.requestId.value_or(QString());
    co_return r;
}

QCoro::Task<std::optional<OrderResult>> BybitTradeLines::tryBybitFastModifyTradeLineLimitOrder(
    TradeLineLimitModifyContext c)
{
    // No value means this shortcut does not apply, as for futures or another platform; from here
    // on the change is handled and a result comes back.
    if (c.platformKey != QLatin1String("BYBIT") || c.isFutures)
        co_return std::nullopt;
    OrderResult r = co_await modifyBybitSpotOpenOrderPriceByAccountKey(c.accountKey, c.order, c.symbol, c.newPrice);
    qDebug().noquote() << "[TradeLine][modify][bybit-spot-group-modify] resp=" + rawText(r.raw, r.message);
    co_return r;
}

// --- the trade-line rules' calls ---

namespace {

// The category a Bybit position row names ("productType", else "mode"); none when neither does.
std::optional<QString> bybitPositionCategory(const OrderRow& row)
{
    // Looked up first so that a row with neither field gives no value instead of an empty
    // category.
    const Json* v = R::firstPresent(row, {"productType", "mode"});
    if (!v)
        return std::nullopt;
    return R::firstPresentText(row, {"productType", "mode"});
}

} // namespace

QCoro::Task<std::optional<OrderResult>> BybitTradeLines::modifyTpSl(TradeLineTpSlChange c)
{
    // Tested first, so a spot change goes this way even if it is marked as a position.
    if (!c.isFutures)
        co_return co_await modifyBybitSpotOpenOrderTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row,
                                                                    c.symbol, c.newPrice);
    if (c.isPosition) {
        // Only the dragged leg is given; the other stays as the position holds it.
        const std::optional<double> tp = c.isTakeProfit ? std::optional<double>(c.newPrice) : std::nullopt;
        // The stop-loss stands before the symbol and the take-profit after it in the call below,
        // so the two must not be swapped.
        const std::optional<double> sl = c.isTakeProfit ? std::nullopt : std::optional<double>(c.newPrice);
        const QString positionSide = R::text(c.row, "positionSide");
        const std::optional<QString> category = bybitPositionCategory(c.row);
        co_return co_await svc.updateFuturesPositionTpSlByAccountKey(c.accountKey, c.row, positionSide, sl, c.symbol,
                                                                     tp, category);
    }
    co_return co_await modifyBybitOpenOrderTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row, c.symbol,
                                                            c.newPrice);
}

QCoro::Task<std::optional<OrderResult>> BybitTradeLines::clearTpSl(TradeLineTpSlChange c)
{
    // A position is changed with a given 0: absent would mean "leave as it is", so the two must
    // stay distinct.
    if (c.isFutures && c.isPosition) {
        // The cleared leg goes to 0, the other is left as it is.
        const std::optional<double> tp = c.isTakeProfit ? std::optional<double>(0.0) : std::nullopt;
        const std::optional<double> sl = c.isTakeProfit ? std::nullopt : std::optional<double>(0.0);
        const QString positionSide = R::text(c.row, "positionSide");
        const std::optional<QString> category = bybitPositionCategory(c.row);
        co_return co_await svc.updateFuturesPositionTpSlByAccountKey(c.accountKey, c.row, positionSide, sl, c.symbol,
                                                                     tp, category);
    }
    // A price of 0 drops that leg from the rebuilt request, and the order is placed again with the
    // other one alone.
    if (c.isFutures)
        co_return co_await modifyBybitOpenOrderTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row,
                                                                c.symbol, 0);
    // A spot order's leg is cleared through its own TP/SL change, not here.
    co_return std::nullopt;
}

QCoro::Task<std::optional<OrderResult>> BybitTradeLines::modifyLimit(TradeLineLimitModifyContext c)
{
    co_return co_await tryBybitFastModifyTradeLineLimitOrder(c);
}

void BybitTradeLines::prepareResubmitCancel(const TradeLineLimitModifyContext& c, OrderRow& cancelRow)
{
    // Placed again only once the exchange shows the old order ended.
    if (c.isFutures)
        cancelRow["strictCancelVerify"] = true;
}

bool BybitTradeLines::markTriggerOrder(TradeLineLimitModifyContext& c) const
{
    // Besides giving the answer this stores it in the context, so later steps can read it there; a
    // futures order is false without a look at its row.
    c.isBybitSpotTrigger = !c.isFutures && isBybitSpotTriggerMainOrder(c.order);
    return c.isBybitSpotTrigger;
}

// A futures conditional order placed again as a plain limit order would lose its trigger.
bool BybitTradeLines::losesTriggerAsLimit(const TradeLineLimitModifyContext& c) const
{
    // One sign is enough: either flag or a trigger above 0 counts. A spot order gives false
    // whatever its row holds.
    return c.isFutures && (OrderRowRules::isTrue(c.order, "isPlan") || OrderRowRules::isTrue(c.order, "isAlgo")
                           || OrderRowRules::num(c.order, "triggerPrice") > 0);
}

} // namespace morvi
