// Trade-line changes of HTX swap orders and positions. HTX amends nothing: a moved price or TP/SL
// is a cancel and a new order, every check made before the cancel.
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/htx/htx_trade_lines.h"
#include "common/services/htx/htx_row_rules.h"
#include "common/services/htx/htx_spot_trade.h"
#include "common/services/order_service.h"
#include "common/services/order/trade_line_log.h"
#include "common/trading/futures_open_order_modify_support.h"
#include "common/utils/general_utils.h"

namespace morvi {

namespace R = OrderRowRules;
namespace TL = TradeLineModifyRules;

namespace {

const QString kHtx = QStringLiteral("HTX");

QString b(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

using trade_line_log::n;

// The reason is a fixed code beside the translated message: the message changes with the language,
// the code does not, so callers can tell refusals apart by it.
OrderResult refusal(const QString& message, const QString& platform, const char* reason)
{
    return OrderResult::fail(message, platform, QString::fromLatin1(reason));
}

// Looks up a text that has a platform placeholder and fills it with HTX. Texts without that
// placeholder go through lookUpText directly.
QString htxText(const char* key)
{
    return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("platform"), kHtx}});
}

QString legLabel(bool isTakeProfit)
{
    return lookUpText(isTakeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"));
}

double remainingContracts(const OrderRow& row)
{
    return TL::htxRemainingContracts(row);
}

// Both sides of a symbol comparison must pass through here, since rows and callers may spell the
// same pair differently.
QString symbolKey(const QString& symbol)
{
    return GeneralUtils::normalizeSymbolPair(symbol).toUpper();
}

// Takes both fields because the position side alone may not settle the leg. An empty key makes
// findHtxTpSlOrder skip its side filter.
QString sideKeyOf(const OrderRow& row)
{
    return R::resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side"));
}

// The orderId wins and algoId only fills in when it is blank, so a row that carries both is logged
// under its orderId.
QString idOf(const OrderRow& row)
{
    const QString id = R::trimmed(row, "orderId");
    return id.isEmpty() ? R::trimmed(row, "algoId") : id;
}

// The new order's ids in an HTX submit reply ("data" of the exchange, else the result's own).
std::pair<QString, QString> submittedIds(const OrderResult& s, const OrderRow& old)
{
    // A missing or non-object reply becomes an empty object, so the lookups below find nothing and
    // fall through instead of failing.
    const JsonObject raw = s.raw && s.raw->is_object() ? s.raw->as_object() : JsonObject();
    const JsonObject data = R::get(raw, "data") && R::get(raw, "data")->is_object() ? R::get(raw, "data")->as_object()
                                                                                      : JsonObject();
    QString id = R::firstPresentText(data, {"order_id", "order_id_str"}).trimmed();
    if (id.isEmpty())
        id = R::trimmed(raw, "orderId");
    // The result's requestId is the last resort for the order id, after the exchange's data and
    // the reply's own orderId. When all three are blank the id stays empty, and callers must test
    // for that.
    if (id.isEmpty())
        id = s.requestId.value_or(QString()).trimmed();
    QString client = R::trimmed(data, "client_order_id");
    if (client.isEmpty())
        client = R::trimmed(raw, "clientOrderId");
    // The old row's client id is reused when the reply names none. A caller that must not inherit
    // it passes an empty row as old, as the TP/SL replacement does.
    if (client.isEmpty())
        client = R::trimmed(old, "clientOrderId");
    return {id, client};
}

// The moved order's old row under its new ids, at its new order and trigger prices.
OrderRow replacementRow(const TradeLineLimitModifyContext& c, const QString& orderId, const QString& clientId,
                        double price, double trigger)
{
    // Starts from a copy of the old row so that fields the reply does not mention, such as side
    // and symbol, survive. Quantity, status and times are left as they were; the callers set those
    // they need.
    OrderRow row = c.order;
    R::setText(row, "accountKey", c.accountKey);
    R::setText(row, "platform", c.platform);
    // An empty id leaves the old row's id in place rather than blanking it.
    if (!orderId.isEmpty())
        R::setText(row, "orderId", orderId);
    if (!clientId.isEmpty())
        R::setText(row, "clientOrderId", clientId);
    // Every spelling of the order price is overwritten, because the row may hold several of them
    // and a reader that met an untouched one would still show the price from before the move. A
    // market order passes 0 here.
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        row[k] = price;
    row["stopPrice"] = trigger;
    row["triggerPrice"] = trigger;
    R::setText(row, "timeInForce", c.timeInForce);
    return row;
}

} // namespace

namespace TradeLineModifyRules {

// Gives the whole contracts still open, or 0 when there is nothing to place again; callers treat 0
// as a refusal. With qty 10 and executedQty 3 the result is 7, with qty 0.5 it is 0.
double htxRemainingContracts(const Row& row)
{
    const double qty = R::num(row, "qty");
    const double done = R::num(row, "executedQty");
    // Written as a negated comparison so that NaN is caught too: NaN > 0 is false, so the row
    // counts as having no quantity.
    if (!(qty > 0) || !std::isfinite(qty))
        return 0;
    const double left = done > 0 ? qty - done : qty;
    // The small margin absorbs floating-point error before rounding down: 2.9999999999 gives 3
    // instead of 2, while 2.7 still gives 2. Rounding is never up to a contract that is not there,
    // so 0.9 gives 0.
    return left >= 1 - 1e-9 ? std::floor(left + 1e-9) : 0;
}

// Adds to the new order's request what a plain price and quantity cannot say. Spot gets at most
// the trigger direction; futures get the contract flag, and every kind but a plain limit order
// also gets the trigger fields. For another platform extra is left untouched.
void addHtxResubmitExtra(JsonObject& extra, const TradeLineLimitModifyContext& c)
{
    if (c.platformKey != QLatin1String("HTX"))
        return;
    if (!c.isFutures) {
        // The trigger keeps the direction the order had.
        if (c.movesHtxSpotTrigger)
            if (const QString op = resolveHtxSpotTriggerOperator(c.order);
                op == QLatin1String("gte") || op == QLatin1String("lte"))
                R::setText(extra, "htxOperator", op);
        return;
    }
    // The quantity is counted in whole contracts.
    extra["htxQuantityInContract"] = true;
    // A plain limit order needs only the contract flag. The trigger fields below would make the
    // request a trigger order.
    if (c.typeKind == OrderTypeKind::limit)
        return;
    extra["htxOrderKind"] = "TRIGGER";
    // Only the two known directions, ge and le, are passed on, compared in lower case. Any other
    // text is dropped, and the request then carries no trigger_type.
    if (const QString type = R::firstPresentText(c.order, {"triggerType", "trigger_type"}).toLower();
        type == QLatin1String("ge") || type == QLatin1String("le"))
        R::setText(extra, "trigger_type", type);
    if (const QString algo = R::trimmed(c.order, "algoOrderType"); !algo.isEmpty())
        R::setText(extra, "algoOrderType", algo);
}

} // namespace TradeLineModifyRules

// Finds the one TP/SL order that a dragged or cleared line stands for. The account's open orders
// are filtered by platform, symbol, side and leg, narrowed to those tied to the row when it is an
// open order, and then settled by count or by trigger price. None is returned when the choice
// stays ambiguous.
std::optional<OrderRow> HtxTradeLines::findHtxTpSlOrder(const QString& accountKey, bool isTakeProfit,
                                                        const OrderRow& row, const QString& symbol,
                                                        bool isPosition) const
{
    // An open-order row that is itself a TP/SL order is its own target, so no search is made. A
    // position row always goes through the search.
    if (!isPosition && htx::isTpSlOrderRow(row))
        return row;
    const QString side = sideKeyOf(row);
    const QString sym = symbolKey(symbol);
    OrderRows candidates;
    for (const OrderRow& o : svc.futuresOpenOrders().accountRows(accountKey)) {
        // A side that cannot be resolved from the row lets both sides pass. Otherwise the key must
        // be equal, which keeps the long and short legs of one symbol apart.
        if (R::upperTrimmed(o, "platform") != QLatin1String("HTX") || symbolKey(R::text(o, "symbol")) != sym
            || !htx::isTpSlOrderRow(o) || (!side.isEmpty() && sideKeyOf(o) != side))
            continue;
        if (isTakeProfit ? !TL::isGenericTakeProfitOrder(o) : !TL::isGenericStopLossOrder(o))
            continue;
        candidates.push_back(o);
    }
    // An open order's TP/SL orders can name it by order id or client id. Blank ids are left out of
    // the test, since a blank would equal the blank relation field of an unrelated order. The list
    // is narrowed only if at least one order names the row.
    if (!isPosition) {
        const QString id = R::trimmed(row, "orderId");
        const QString client = R::trimmed(row, "clientOrderId");
        OrderRows related;
        for (const OrderRow& o : candidates)
            if ((!id.isEmpty() && R::trimmed(o, "relatedOrderId") == id)
                || (!client.isEmpty() && R::trimmed(o, "relatedClientOrderId") == client))
                related.push_back(o);
        if (!related.empty())
            candidates = std::move(related);
    }
    // One candidate, or the one whose trigger is the line's price; never a guess among several.
    const double target = isTakeProfit ? R::resolveInlineTakeProfitPrice(row) : R::resolveInlineStopLossPrice(row);
    // A single candidate is taken whatever its trigger price, so a line whose price is slightly
    // out of date still finds its order.
    std::optional<OrderRow> picked;
    if (candidates.size() == 1) {
        picked = candidates.front();
    } else if (target > 0) {
        // The tolerance scales with the price and has a floor for very small ones. At a target of
        // 60000 it is 0.06, so a trigger of 60000.05 matches and 60000.10 does not; at 0.001 the
        // scaled value would be 1e-9, so 1e-8 applies.
        const double tolerance = std::max(std::abs(target) * 1e-6, 1e-8);
        int matches = 0;
        for (const OrderRow& o : candidates) {
            const double t = R::resolveTradeLineOpenOrderTriggerPriceForModify(o);
            if (t > 0 && std::abs(t - target) <= tolerance) {
                ++matches;
                picked = o;
            }
        }
        // Two orders at the same trigger price are as undecidable as none, so the pick made in the
        // loop is dropped unless exactly one matched.
        if (matches != 1)
            picked.reset();
    }
    QStringList ids;
    for (const OrderRow& o : candidates)
        ids << idOf(o);
    qDebug().noquote() << QString::fromLatin1(isPosition ? "[TradeLine][clear-tpsl][htx][position-candidates] accountKey="
                                                         : "[TradeLine][modify-tpsl][htx][candidates] accountKey=")
            + accountKey + " symbol=" + symbol
            + " sideKey=" + side + " leg=" + (isTakeProfit ? "TP" : "SL") + " targetPrice=" + n(target)
            + " count=" + QString::number(candidates.size()) + " ids=" + ids.join(u',')
            + " selected=" + (picked ? idOf(*picked) : QString());
    return picked;
}

// Chooses between two ways of moving a leg. If a separate TP/SL order is found, that order is
// replaced. If not, a position is refused, since it has no order to place again, while an open
// order is itself placed again with the new leg attached.
QCoro::Task<OrderResult> HtxTradeLines::modifyHtxTpSlByAccountKey(Json account, QString accountKey, bool isPosition,
                                                                  bool isTakeProfit, OrderRow row, QString symbol,
                                                                  double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    const std::optional<OrderRow> found = findHtxTpSlOrder(accountKey, isTakeProfit, row, symbol, isPosition);
    if (found)
        co_return co_await replaceHtxTpSlProtectiveOrderByAccountKey(account, accountKey, isTakeProfit, *found,
                                                                     newPrice, symbol, row, isPosition);
    if (isPosition)
        co_return refusal(lookUpText(QStringLiteral("not_found_modifiable_tp_sl_order")), platform,
                          "htx-position-tpsl-target-missing");
    co_return co_await replaceHtxPrimaryOpenOrderTpSlByAccountKey(account, accountKey, isTakeProfit, row, symbol,
                                                                  newPrice);
}

// Replaces one standalone TP/SL order: settles side, quantity and prices, cancels the old order,
// submits the new one, then updates the local rows. The cue is the row whose line was moved, a
// position or an open order, and it supplies what the TP/SL order lacks. Parameters are taken by
// value so that they live in the coroutine across each co_await.
QCoro::Task<OrderResult> HtxTradeLines::replaceHtxTpSlProtectiveOrderByAccountKey(Json account, QString accountKey,
                                                                                  bool isTakeProfit, OrderRow tpsl,
                                                                                  double newPrice, QString symbol,
                                                                                  OrderRow cue, bool cueIsPosition)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    const OrderRow noRow;
    const OrderRow& cuePosition = cueIsPosition ? cue : noRow;
    // The closing side: the TP/SL order's own, else the opposite of the position's.
    QString sideText = R::trimmed(tpsl, "side").toUpper();
    // A position with side BUY is closed by selling, so its TP/SL order becomes SELL; any other
    // side gives BUY.
    if (sideText.isEmpty())
        sideText = R::upperTrimmed(cuePosition, "side") == QLatin1String("BUY") ? QStringLiteral("SELL") : QStringLiteral("BUY");
    const OrderSide side = sideText == QLatin1String("SELL") ? OrderSide::sell : OrderSide::buy;
    // The TP/SL order's own position side comes first and the cue's second. If both are blank, the
    // request is sent without one.
    QString positionSide = R::trimmed(tpsl, "positionSide");
    if (positionSide.isEmpty())
        positionSide = R::trimmed(cue, "positionSide");
    // The order of preference is reversed here: the cue's mode wins, and the TP/SL order's is used
    // only when the cue names none.
    const QString mode = R::firstNonEmptyTrimmed(cue, {"productType", "mode"}).isEmpty()
        ? R::firstNonEmptyTrimmed(tpsl, {"productType", "mode"})
        : R::firstNonEmptyTrimmed(cue, {"productType", "mode"});
    const OrderTypeKind kind = TL::resolveTypeKind(true, R::text(tpsl, "type"), tpsl);
    const double orderPrice = R::resolveTradeLineOpenOrderPriceForModify(tpsl);
    // The new order covers what the old one still had open. Only a position may lend its own size
    // when the TP/SL row has no usable quantity; an open order in that state is refused.
    double contracts = remainingContracts(tpsl);
    if (!(contracts > 0) && cueIsPosition)
        contracts = remainingContracts(cuePosition);
    if (!(contracts > 0))
        co_return refusal(htxText("platform_tpsl_qty_invalid_cannot_modify"), platform, "htx-tpsl-qty-invalid");
    // A limit TP/SL needs an order price besides its trigger. The check comes before the cancel,
    // so a refusal leaves the existing order standing.
    if (kind == OrderTypeKind::limitStopLoss && !(orderPrice > 0))
        co_return refusal(htxText("platform_limit_tpsl_missing_order_price_cannot_modify"), platform,
                          "htx-tpsl-order-price-missing");
    // The request's reference: the row's current price, the position's entry, else the order's own.
    double reference = R::num(cue, "currentPrice");
    if (!(reference > 0) && cueIsPosition)
        reference = R::num(cuePosition, "openAvgPrice");
    if (!(reference > 0))
        reference = FuturesOpenOrderModifySupport::resolveReferencePrice(cueIsPosition ? tpsl : cue,
                                                                         orderPrice > 0 ? orderPrice : newPrice);
    // The cancel flags are set on a copy. The local row further down is built from tpsl, so it
    // does not inherit them.
    OrderRow cancelRow = tpsl;
    R::setText(cancelRow, "platform", platform);
    R::setText(cancelRow, "symbol", R::trimmed(tpsl, "symbol").isEmpty() ? symbol : R::trimmed(tpsl, "symbol"));
    cancelRow["disableGroupedCancel"] = true;
    cancelRow["suppressTradeLineCancelOverride"] = true;
    const OrderResult cancel = co_await svc.cancelFuturesOrderByAccountKey(accountKey, cancelRow);
    // Nothing has been submitted yet, so a failed cancel ends here with the old order still the
    // only one. Going on would risk two TP/SL orders for the same leg.
    if (!cancel.success)
        co_return cancel;
    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::futures;
    r.side = side;
    r.type = kind;
    r.quantity = contracts;
    // The unit field says base, but the quantity is a number of contracts; htxQuantityInContract
    // in the extras marks it as such. The two must stay together, or 7 contracts would be read as
    // 7 units of the coin.
    r.quantityUnit = OrderQuantityUnit::base;
    if (reference > 0)
        r.referencePrice = reference;
    // A market TP/SL leaves the price unset. Only the limit kind has had its order price checked
    // above.
    if (kind == OrderTypeKind::limitStopLoss)
        r.price = orderPrice;
    r.triggerPrice = newPrice;
    // A TP/SL order may only shrink a position, so it must not open one if the position is already
    // gone when it triggers.
    r.reduceOnly = true;
    if (!mode.isEmpty())
        r.mode = mode;
    r.extra["algoOrderType"] = isTakeProfit ? "TAKE_PROFIT_MARKET" : "STOP_MARKET";
    r.extra["htxOrderKind"] = "TPSL";
    r.extra["htxQuantityInContract"] = true;
    r.extra["tpsl_order_type"] = isTakeProfit ? "tp" : "sl";
    // An open order's new TP/SL order shows as the order's leg, not as a row of its own.
    if (!cueIsPosition)
        r.extra["htxSuppressOpenOrderTpSlRows"] = true;
    if (!positionSide.isEmpty())
        R::setText(r.extra, "positionSide", positionSide);
    qDebug().noquote() << "[TradeLine][modify-tpsl][htx-" + QString::fromLatin1(cueIsPosition ? "position" : "open-order")
            + "][submit] accountKey=" + accountKey + " symbol=" + symbol + " isTakeProfit=" + b(isTakeProfit)
            + " newPrice=" + n(newPrice) + " qty=" + n(contracts) + " side=" + sideText + " orderPrice=" + n(orderPrice)
            + " positionSide=" + positionSide + " mode=" + mode;
    // Recorded before the submit is awaited, so that it is already in place if other work, such as
    // a refresh, runs while this coroutine is suspended.
    if (!cueIsPosition)
        svc.lists().rememberRecentHtxOpenOrderTpSlChildSuppress(accountKey, isTakeProfit, cue, symbol, newPrice);
    const OrderResult submit = co_await svc.submitOrderByAccountKey(accountKey, r);
    // Asked for before the result is looked at, because the old order is cancelled by now in
    // either case and the open orders have changed.
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
    if (!submit.success)
        co_return submit;
    // The new TP/SL order shows at once in place of the old one: the position's TP/SL comes from its
    // orders, and without it the position would show no leg until the exchange lists the new order.
    const auto [newId, newClientId] = submittedIds(submit, OrderRow());
    // The old row is the template for the new one, so symbol, sides and type carry over and only
    // what the replacement changes is written below.
    OrderRow local = tpsl;
    R::setText(local, "accountKey", accountKey);
    R::setText(local, "platform", platform);
    R::setText(local, "symbol", R::trimmed(cancelRow, "symbol"));
    if (!newId.isEmpty()) {
        R::setText(local, "orderId", newId);
        R::setText(local, "algoId", newId);
    }
    // Written even when empty, unlike the order id: the old client id belongs to the cancelled
    // order and must not stay on the new row.
    R::setText(local, "clientOrderId", newClientId);
    R::setText(local, "clientAlgoId", newClientId);
    // One TP/SL order serves one leg, so the other price is set to 0. A take profit moved to 105
    // gives takeProfitPrice 105 and stopLossPrice 0, with 105 as the trigger too.
    local["takeProfitPrice"] = isTakeProfit ? newPrice : 0.0;
    local["stopLossPrice"] = isTakeProfit ? 0.0 : newPrice;
    local["stopPrice"] = newPrice;
    local["triggerPrice"] = newPrice;
    local["qty"] = contracts;
    // Reset because qty is now the remainder. An old order of 10 with 4 executed becomes qty 6;
    // keeping the 4 would make the next change count only 2 contracts.
    local["executedQty"] = 0;
    local["isTpSl"] = true;
    local["reduceOnly"] = true;
    R::setText(local, "algoSubType", QStringLiteral("TPSL"));
    local["status"] = "NEW";
    const qint64 now = svc.epochNowMs();
    local["time"] = now;
    local["updateTime"] = now;
    local["__localOptimisticSubmit"] = true;
    local["__localOptimisticSubmitAt"] = now;
    // The row is stored only for a position and only with a new id; without one it would still
    // carry the cancelled order's id. For an open order the price goes onto the order itself
    // further down.
    if (!newId.isEmpty() && cueIsPosition) {
        svc.lists().markOrderWrite(accountKey, now);
        svc.lists().upsertOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, local);
    }
    // The update calls below take the stop loss first and the take profit second. The leg that did
    // not move is passed as nullopt, not 0, because 0 is the value used to clear a leg.
    const std::optional<double> leg = newPrice;
    if (cueIsPosition) {
        svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, cue, newPrice);
        svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, cue, isTakeProfit ? std::nullopt : leg,
                                                isTakeProfit ? leg : std::nullopt);
    } else {
        svc.lists().rememberPendingOrderTpSlCue(accountKey, isTakeProfit, cue, newPrice);
        svc.optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, cue, isTakeProfit ? std::nullopt : leg,
                                                 isTakeProfit ? leg : std::nullopt);
    }
    // Runs after the open orders and cues are written, since positions take their TP/SL from the
    // open orders and would otherwise be computed from the previous state.
    svc.lists().syncPositionsTpSl(accountKey, true);
    co_return submit;
}

// Changes a leg attached to an open order by cancelling that order and placing it again as a limit
// order with both legs. A newPrice of 0 removes the leg, which is how clearHtxTpSlByAccountKey
// uses it.
QCoro::Task<OrderResult> HtxTradeLines::replaceHtxPrimaryOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                                  bool isTakeProfit, OrderRow row,
                                                                                  QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    const double trigger = R::resolveTradeLineOpenOrderTriggerPriceForModify(row);
    const bool stop = trigger > 0;
    const double orderPrice = R::resolveTradeLineOpenOrderPriceForModify(row);
    const double contracts = remainingContracts(row);
    if (!(contracts > 0))
        co_return refusal(htxText("platform_current_order_qty_invalid_cannot_modify_tpsl"), platform,
                          "htx-open-order-tpsl-qty-invalid");
    // The order is placed again as a limit order, so it needs a usable price; this is refused
    // while the original order still exists.
    if (!(orderPrice > 0))
        co_return refusal(htxText("platform_original_order_price_invalid_cannot_modify_tpsl"), platform,
                          "htx-open-order-tpsl-price-missing");
    // A trigger order carries no TP/SL of its own here: placing it again as a limit order would
    // change what it is, so it is refused.
    if (R::isTrue(row, "isAlgo") || R::isTrue(row, "isPlan"))
        co_return refusal(lookUpText(QStringLiteral("current_platform_does_not_support_dragging_to_modify_order_tp_sl")),
                          platform, "htx-trigger-order-tpsl-not-supported");
    // The untouched leg is read back from the row, because the new order starts with no legs. With
    // TP 110 and SL 90, moving the stop to 95 gives 110 and 95; clearing the take profit gives 0
    // and 90.
    const double tp = isTakeProfit ? newPrice : R::resolveInlineTakeProfitPrice(row);
    const double sl = isTakeProfit ? R::resolveInlineStopLossPrice(row) : newPrice;
    const OrderSide side = R::upperTrimmed(row, "side") == QLatin1String("SELL") ? OrderSide::sell : OrderSide::buy;
    const QString positionSide = R::upperTrimmed(row, "positionSide");
    const QString mode = R::firstNonEmptyTrimmed(row, {"productType", "mode"});
    QString tif = R::firstNonEmptyTrimmed(row, {"timeInForce"}).toUpper();
    if (tif.isEmpty())
        tif = QStringLiteral("GTC");
    qDebug().noquote() << "[TradeLine][modify-tpsl][htx-open-order-main][start] accountKey=" + accountKey + " symbol="
            + symbol + " isTakeProfit=" + b(isTakeProfit) + " newPrice=" + n(newPrice)
            + " orderType=limit isStopOrder=" + b(stop) + " requiresPrice=true orderPrice=" + n(orderPrice)
            + " triggerPrice=" + n(trigger) + " qty=" + n(contracts) + " side=" + R::upperTrimmed(row, "side")
            + " positionSide=" + positionSide + " tp=" + n(R::resolveInlineTakeProfitPrice(row)) + "->" + n(tp)
            + " sl=" + n(R::resolveInlineStopLossPrice(row)) + "->" + n(sl);
    OrderRow cancelRow = row;
    R::setText(cancelRow, "platform", platform);
    R::setText(cancelRow, "symbol", symbol);
    cancelRow["suppressTradeLineCancelOverride"] = true;
    const OrderResult cancel = co_await svc.cancelSingleFuturesOrderByAccountKey(account, accountKey, cancelRow, false);
    // Leaving here keeps the original order as it is: no request has been built and no local row
    // changed.
    if (!cancel.success)
        co_return cancel;
    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::futures;
    r.side = side;
    r.type = OrderTypeKind::limit;
    r.quantity = contracts;
    r.quantityUnit = OrderQuantityUnit::base;
    r.price = orderPrice;
    // A limit request places a plain order with its legs attached: the trigger it names is not used.
    if (stop) {
        if (const double reference = FuturesOpenOrderModifySupport::resolveReferencePrice(row, orderPrice); reference > 0)
            r.referencePrice = reference;
        r.triggerPrice = trigger;
    }
    r.timeInForce = tif;
    // A row marked closePosition is placed again as reduce-only as well, so the new order keeps
    // the limit of only closing.
    r.reduceOnly = R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition");
    if (!mode.isEmpty())
        r.mode = mode;
    if (!positionSide.isEmpty())
        R::setText(r.extra, "positionSide", positionSide);
    // A leg at 0 is left out of the request rather than sent as a zero price. This is what makes a
    // cleared leg disappear from the new order.
    if (tp > 0)
        r.extra["tp_trigger_price"] = tp;
    if (sl > 0)
        r.extra["sl_trigger_price"] = sl;
    r.extra["htxQuantityInContract"] = true;
    // The order's legs show on the order, not as rows of their own.
    r.extra["htxSuppressOpenOrderTpSlRows"] = true;
    if (stop)
        if (const QString algo = R::trimmed(row, "algoOrderType"); !algo.isEmpty())
            R::setText(r.extra, "algoOrderType", algo);
    // Set before the submit for the same reason as in the standalone replacement: the exchange's
    // rows may be read while the submit is still awaited.
    svc.lists().rememberRecentHtxOpenOrderTpSlChildSuppress(accountKey, isTakeProfit, row, symbol, newPrice);
    const OrderResult submit = co_await svc.submitOrderByAccountKey(accountKey, r);
    qDebug().noquote() << "[TradeLine][modify-tpsl][htx-open-order-main][submit] success=" + b(submit.success)
            + " message=" + submit.message.value_or(QString()) + " requestId=" + submit.requestId.value_or(QString());
    // The original order is already cancelled here, so the local rows are not patched by hand; the
    // scheduled refresh brings the list in line with the exchange.
    if (!submit.success) {
        svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
        co_return submit;
    }
    // The new order shows at once under its new ids, with both legs.
    const auto [orderId, clientId] = submittedIds(submit, row);
    OrderRow next = row;
    R::setText(next, "accountKey", accountKey);
    R::setText(next, "platform", platform);
    if (!orderId.isEmpty())
        R::setText(next, "orderId", orderId);
    if (!clientId.isEmpty())
        R::setText(next, "clientOrderId", clientId);
    next["price"] = orderPrice;
    next["orderPrice"] = orderPrice;
    next["takeProfitPrice"] = tp > 0 ? tp : 0.0;
    next["stopLossPrice"] = sl > 0 ? sl : 0.0;
    next["htxHasTpSl"] = tp > 0 || sl > 0;
    next["is_tpsl"] = (tp > 0 || sl > 0) ? 1 : 0;
    // The remainder becomes the full size of the new order, with nothing executed. 10 contracts
    // with 3 filled come back as qty 7 and executedQty 0.
    next["qty"] = contracts;
    next["executedQty"] = 0;
    if (trigger > 0)
        next["stopPrice"] = trigger;
    next["status"] = "SUBMITTED";
    if (R::trimmed(next, "statusLabel").isEmpty())
        R::setText(next, "statusLabel", lookUpText(QStringLiteral("waiting_execution_label")));
    const qint64 now = svc.epochNowMs();
    next["time"] = now;
    next["updateTime"] = now;
    OrderRow old = row;
    R::setText(old, "accountKey", accountKey);
    // The old row is taken out under its own ids, and before the new one is written, because next
    // can share its clientOrderId when the reply names no other.
    svc.lists().removeOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, old);
    if (!R::trimmed(next, "orderId").isEmpty() || !R::trimmed(next, "clientOrderId").isEmpty()) {
        svc.lists().markOrderWrite(accountKey, now);
        svc.lists().clearRecentSuppressedOpenOrder(accountKey, next);
        svc.lists().upsertOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, next);
    }
    // The cue is tied to next, not to row, because later updates of this order arrive under its
    // new ids.
    svc.lists().rememberPendingOrderTpSlCue(accountKey, isTakeProfit, next, newPrice);
    const std::optional<double> leg = newPrice;
    svc.optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, next, isTakeProfit ? std::nullopt : leg,
                                                 isTakeProfit ? leg : std::nullopt);
    svc.lists().syncPositionsTpSl(accountKey, true);
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
    co_return submit;
}

// Removes one leg. A standalone TP/SL order is simply cancelled; a leg attached to an open order
// can only go by placing that order again without it; a position with no matching order is
// refused.
QCoro::Task<OrderResult> HtxTradeLines::clearHtxTpSlByAccountKey(Json account, QString accountKey, bool isPosition,
                                                                 bool isTakeProfit, QString symbol, OrderRow row)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    const std::optional<OrderRow> found = findHtxTpSlOrder(accountKey, isTakeProfit, row, symbol, isPosition);
    qDebug().noquote() << "[TradeLine][clear-tpsl][htx][resolve-result] accountKey=" + accountKey + " symbol=" + symbol
            + " isPosition=" + b(isPosition) + " leg=" + (isTakeProfit ? "TP" : "SL") + " matched=" + b(found.has_value())
            + " orderId=" + (found ? R::trimmed(*found, "orderId") : QString())
            + " algoId=" + (found ? R::trimmed(*found, "algoId") : QString())
            + " sourceSymbol=" + (found ? R::trimmed(*found, "symbol") : QString());
    if (!found) {
        if (isPosition)
            co_return refusal(lookUpText(QStringLiteral("not_found_modifiable_tp_sl_order")), platform,
                              "htx-position-tpsl-target-missing");
        // The 0 is the new price of the cleared leg; the other leg is read from the row and kept.
        co_return co_await replaceHtxPrimaryOpenOrderTpSlByAccountKey(account, accountKey, isTakeProfit, row, symbol, 0);
    }
    // The pending cue at price 0 is set before the cancel is awaited, so it already stands while
    // the request is on its way. A failed cancel must take it back, which the failure branch below
    // does.
    if (isPosition)
        svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, row, 0);
    else
        svc.lists().rememberPendingOrderTpSlCue(accountKey, isTakeProfit, row, 0);
    // The cancel uses the symbol as the TP/SL order spells it and falls back to the caller's only
    // when that is blank.
    OrderRow cancelRow = *found;
    R::setText(cancelRow, "platform", platform);
    R::setText(cancelRow, "symbol", R::trimmed(*found, "symbol").isEmpty() ? symbol : R::trimmed(*found, "symbol"));
    cancelRow["disableGroupedCancel"] = true;
    cancelRow["suppressTradeLineCancelOverride"] = true;
    qDebug().noquote() << "[TradeLine][clear-tpsl][htx][cancel-request] accountKey=" + accountKey + " symbol="
            + R::text(cancelRow, "symbol") + " leg=" + (isTakeProfit ? "TP" : "SL") + " orderId="
            + R::trimmed(*found, "orderId") + " algoId=" + R::trimmed(*found, "algoId") + " isTpSl="
            + R::text(*found, "isTpSl") + " algoSubType=" + R::text(*found, "algoSubType");
    const OrderResult cancel = co_await svc.cancelSingleFuturesOrderByAccountKey(account, accountKey, cancelRow, false);
    qDebug().noquote() << "[TradeLine][clear-tpsl][htx][cancel-result] accountKey=" + accountKey + " orderId="
            + R::trimmed(*found, "orderId") + " leg=" + (isTakeProfit ? "TP" : "SL") + " success=" + b(cancel.success)
            + " requestId=" + cancel.requestId.value_or(QString()) + " message=" + cancel.message.value_or(QString());
    // The leg still exists on the exchange, so the cue announcing its removal is withdrawn and no
    // price is zeroed.
    if (!cancel.success) {
        if (isPosition)
            svc.lists().clearPendingPositionTpSlCue(accountKey, isTakeProfit, row);
        else
            svc.lists().clearPendingOrderTpSlCue(accountKey, isTakeProfit, row);
        co_return cancel;
    }
    const std::optional<double> zero = 0.0;
    if (isPosition)
        svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, row, isTakeProfit ? std::nullopt : zero,
                                                isTakeProfit ? zero : std::nullopt);
    else
        svc.optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, row, isTakeProfit ? std::nullopt : zero,
                                                 isTakeProfit ? zero : std::nullopt);
    svc.lists().syncPositionsTpSl(accountKey, true);
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    co_return cancel;
}

// Writes the row of a moved futures order that has been accepted, so that it shows at its new
// price at once. It reads isHtxFuturesAlgo, so markTriggerOrder must have run on the context
// before.
void HtxTradeLines::applyHtxResubmittedOpenOrderLocal(const TradeLineLimitModifyContext& c, const OrderResult& s)
{
    const auto [orderId, clientId] = submittedIds(s, c.order);
    const double tp = R::resolveInlineTakeProfitPrice(c.order);
    const double sl = R::resolveInlineStopLossPrice(c.order);
    const qint64 now = svc.epochNowMs();
    // A market stop has no order price, so 0 is written in place of the line's price; its trigger
    // carries the move. Other kinds take newPrice as the order price.
    OrderRow row = replacementRow(c, orderId, clientId, c.typeKind == OrderTypeKind::marketStopLoss ? 0 : c.newPrice,
                                  c.nextTriggerPrice);
    // A trigger order is also known by its algo ids. Both pairs are set, since the copied row
    // would otherwise keep the cancelled order's algoId next to the new orderId.
    if (c.isHtxFuturesAlgo) {
        if (!orderId.isEmpty())
            R::setText(row, "algoId", orderId);
        if (!clientId.isEmpty())
            R::setText(row, "clientAlgoId", clientId);
    }
    row["takeProfitPrice"] = tp;
    row["stopLossPrice"] = sl;
    row["htxHasTpSl"] = tp > 0 || sl > 0;
    row["is_tpsl"] = (tp > 0 || sl > 0) ? 1 : 0;
    // Takes the quantity placed again, not the original size, and so starts with nothing executed.
    row["qty"] = c.quantity;
    row["executedQty"] = 0;
    row["status"] = "SUBMITTED";
    R::setText(row, "statusLabel", lookUpText(QStringLiteral("waiting_execution_label")));
    row["time"] = now;
    row["updateTime"] = now;
    // The write is marked and any suppression of this row lifted before the upsert, with the same
    // time as the row's own stamps.
    svc.lists().markOrderWrite(c.accountKey, now);
    svc.lists().clearRecentSuppressedOpenOrder(c.accountKey, row);
    svc.lists().upsertOrderByAccount(svc.mutableFuturesOpenOrders(), c.accountKey, row);
}

// The spot counterpart: the row goes into the spot open orders as a plan order still waiting for
// its trigger. The ids come from the spot reply format, and extra is read to show the direction
// actually requested.
void HtxTradeLines::applyHtxResubmittedSpotTriggerLocal(const TradeLineLimitModifyContext& c, const JsonObject& extra,
                                                        const QString& clientOrderId, const OrderResult& s)
{
    const QString orderId = s.raw ? htx::spotOrderIdOf(*s.raw).value_or(QString()) : QString();
    // The client id sent with the new order comes first; the old order's is used only when none
    // was given.
    const QString clientId = clientOrderId.isEmpty() ? R::trimmed(c.order, "clientOrderId") : clientOrderId;
    // A context without a new trigger keeps the present one: with nextTriggerPrice 0 and
    // triggerPrice 100 the row shows 100.
    const double trigger = c.nextTriggerPrice > 0 ? c.nextTriggerPrice : c.triggerPrice;
    const double price = c.typeKind == OrderTypeKind::marketStopLoss ? 0 : R::resolveTradeLineOpenOrderPriceForModify(c.order);
    const qint64 now = svc.epochNowMs();
    OrderRow row = replacementRow(c, orderId, clientId, price, trigger);
    // The order rests until its trigger is reached, so it is shown as waiting for the trigger, not
    // for execution as a moved futures order is.
    row["status"] = "UNTRIGGERED";
    R::setText(row, "statusLabel", lookUpText(QStringLiteral("waiting_trigger_label")));
    row["isPlan"] = true;
    row["isAlgo"] = true;
    R::setText(row, "planType", R::present(c.order, "planType") ? R::text(c.order, "planType") : QStringLiteral("TRIGGER"));
    row["takeProfitPrice"] = R::resolveInlineTakeProfitPrice(c.order);
    row["stopLossPrice"] = R::resolveInlineStopLossPrice(c.order);
    row["__localOptimisticAmend"] = true;
    row["time"] = now;
    row["updateTime"] = now;
    // htxOperator is present only if addHtxResubmitExtra found a valid direction. Otherwise the
    // operator copied from the old row stays.
    if (const QString op = R::trimmed(extra, "htxOperator"); !op.isEmpty())
        R::setText(row, "operator", op);
    // Remembered against the old order, with the trigger as the price if it moved and the line's
    // price if not.
    svc.rememberRecentAmendedOpenOrderPrice(c.accountKey, c.order, c.nextTriggerPrice > 0 ? c.nextTriggerPrice : c.newPrice);
    svc.lists().markOrderWrite(c.accountKey, now);
    svc.lists().clearRecentSuppressedOpenOrder(c.accountKey, row);
    svc.lists().upsertOrderByAccount(svc.mutableSpotOpenOrders(), c.accountKey, row);
}

// --- the trade-line rules' calls ---

QCoro::Task<std::optional<OrderResult>> HtxTradeLines::modifyTpSl(TradeLineTpSlChange c)
{
    // A spot order's TP/SL is not changed from a line; the main order of a trigger order says which it is.
    if (!c.isFutures && isHtxSpotTriggerMainOrder(c.row))
        co_return refusal(lookUpText(QStringLiteral("current_platform_spot_open_order_tpsl_modify_unsupported")),
                          JsonRead::str(c.account, "platform").trimmed(), "htx-spot-trigger-main-tpsl-not-supported");
    // nullopt means that HTX has no answer of its own here, which differs from a refusal: a
    // refusal is a failed result with a message for the user.
    if (!c.isFutures)
        co_return std::nullopt;
    co_return co_await modifyHtxTpSlByAccountKey(c.account, c.accountKey, c.isPosition, c.isTakeProfit, c.row, c.symbol,
                                                 c.newPrice);
}

// Only futures are handled. Every spot row gives nullopt, including the trigger main orders that
// modifyTpSl refuses.
QCoro::Task<std::optional<OrderResult>> HtxTradeLines::clearTpSl(TradeLineTpSlChange c)
{
    if (!c.isFutures)
        co_return std::nullopt;
    co_return co_await clearHtxTpSlByAccountKey(c.account, c.accountKey, c.isPosition, c.isTakeProfit, c.symbol, c.row);
}

// HTX takes no separate path for a moved limit price. Its part lies in the flags, quantity and
// extras it supplies for the new order and in afterResubmitted.
QCoro::Task<std::optional<OrderResult>> HtxTradeLines::modifyLimit(TradeLineLimitModifyContext)
{
    co_return std::nullopt;
}

// To be called only after a successful submit, since it writes the new order into the local lists.
// A plain spot order matches neither branch and gets no local row here.
void HtxTradeLines::afterResubmitted(const TradeLineLimitModifyContext& c, const JsonObject& extra,
                                     const QString& clientOrderId, const OrderResult& submit)
{
    if (c.isFutures)
        applyHtxResubmittedOpenOrderLocal(c, submit);
    else if (c.isHtxSpotTrigger)
        applyHtxResubmittedSpotTriggerLocal(c, extra, clientOrderId, submit);
}

// Sets both flags anew on every call, so a context used before keeps no stale value. It must run
// before markTriggerMove, which relies on isHtxSpotTrigger.
bool HtxTradeLines::markTriggerOrder(TradeLineLimitModifyContext& c) const
{
    c.isHtxFuturesAlgo = c.isFutures && (OrderRowRules::isTrue(c.order, "isAlgo") || OrderRowRules::isTrue(c.order, "isPlan"));
    c.isHtxSpotTrigger = !c.isFutures && isHtxSpotTriggerMainOrder(c.order);
    return c.isHtxFuturesAlgo || c.isHtxSpotTrigger;
}

// For a spot trigger order of any kind but limit, the line moves the trigger. addHtxResubmitExtra
// reads this flag to decide whether the direction has to be sent along.
void HtxTradeLines::markTriggerMove(TradeLineLimitModifyContext& c, bool) const
{
    c.movesHtxSpotTrigger = c.isHtxSpotTrigger && c.typeKind != OrderTypeKind::limit;
}

// A swap TP/SL order moves through its TP/SL line, never as a trigger order placed anew.
bool HtxTradeLines::movesOnlyByTpSlLine(const TradeLineLimitModifyContext& c) const
{
    return c.isFutures && htx::isTpSlOrderRow(c.order);
}

// A swap order is placed again in contracts.
double HtxTradeLines::remainingQuantity(const TradeLineLimitModifyContext& c) const
{
    // Futures count whole contracts, so a remainder of 2.7 becomes 2 and one below 1 becomes 0.
    // Spot uses the general rule, which is not tied to contracts.
    return c.isFutures ? TradeLineModifyRules::htxRemainingContracts(c.order)
                       : TradeLineModifyRules::remainingQuantity(c.order);
}

// Uses the same key as the order requests, so a close given in contracts is read the same way.
// Without the flag nothing is added and the quantity keeps its ordinary meaning.
void HtxTradeLines::addClosePositionOptions(JsonObject& options, bool, bool quantityInContracts) const
{
    if (quantityInContracts)
        options["htxQuantityInContract"] = true;
}

} // namespace morvi
