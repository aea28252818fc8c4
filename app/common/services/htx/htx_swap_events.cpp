// Swap order pushes of HTX's notification socket: the order's row moves between the open orders
// and the history at once, and a fill changes the account's position before the next read.
#include "common/services/htx/htx_swap_events.h"

#include <cmath>

#include <QDebug>

#include "common/services/exchange_kit/market_rest.h"
#include "common/services/htx/htx_contract_meta.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/htx/htx_tpsl_poll.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/restored_order_pushes.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"

namespace morvi {

using namespace htx;

namespace {

namespace R = OrderRowRules;

using exchange_kit::jsonText;

// The raw orders of a push: its list wherever it stands, else the frame itself when it names an order.
QList<bj::object> pushedOrders(const bj::object& frame)
{
    QList<bj::object> out =
        extractHtxList(frame, {"orders", "trigger_orders", "triggerOrders", "tpsl_orders", "list", "rows", "data"});
    // A frame without a list is taken as one order only if it has an id; otherwise the result is
    // empty and applySwapOrderEvent schedules a refresh instead.
    if (out.isEmpty() && (frame.contains("order_id") || frame.contains("order_id_str") || frame.contains("id")))
        out << frame;
    return out;
}

// Whether a pushed order stays among the open orders: by its row's status first, else by HTX's code
// of its kind. A push without any status stays (it only updates the row).
bool staysOpen(const bj::object& raw, const QString& status, bool conditional)
{
    const QString s = status.trimmed().toUpper();
    // A partly filled order cancelled has ended, although it reads "PARTIALLY".
    for (const char* ended : {"FILLED", "CANCELED", "FAILED", "TRIGGERED", "PARTIALLY_CANCELED"})
        if (s == QLatin1String(ended))
            return false;
    // "PARTIALLY_FILLED" stays open here, because the comparison above is with the whole word
    // "FILLED".
    if (s.contains(QLatin1String("NEW")) || s.contains(QLatin1String("PARTIALLY")))
        return true;
    // Reached only when the row's status settled nothing. The same code means different things by
    // kind, so the kind must be known first: 2 ends a trigger order but leaves a TP/SL order open.
    const int code = int(toInt(firstPresent(raw, {"status", "order_status", "state"})));
    if (!conditional)
        return !(code == 5 || code == 6 || code == 7 || code == 11);
    if (!text(field(raw, "tpsl_order_type")).trimmed().isEmpty()) {
        if (code == 1 || code == 2 || code == 3 || code == 11)
            return true;
        // A code in neither set, such as 13, leaves the TP/SL order open.
        return !((code >= 4 && code <= 10) || code == 12);
    }
    return !(code == 2 || code == 3 || code == 4);
}

// The contracts of a fill: whole contracts from 1 up; below one it is a base amount, counted by the
// contract size when known, else as one contract.
double fillContracts(double fill, double contractSize)
{
    // The small addition keeps a rounding error from costing a contract: 2.9999999999 counts as 3,
    // while 2.7 counts as 2.
    if (fill >= 1)
        return std::floor(fill + 1e-9);
    // With a contract size of 0.01, a fill of 0.05 counts as 5 contracts; 0.005 is half a contract
    // and falls through to 1.
    if (contractSize > 0 && fill / contractSize >= 1 - 1e-9)
        return std::floor(fill / contractSize + 1e-9);
    return 1;
}

// A swap order push as the order guard reads it: HTX ids are digits and its statuses small numbers;
// a push without a status only updates an order shown.
WsOrderEventGuard::Event swapOrderEventOf(const QString& accountKey, const bj::object& frame, const bj::object& raw,
                                          bool conditional, bool tpsl)
{
    WsOrderEventGuard::Event e;
    e.accountKey = accountKey;
    // TP/SL is tested first, so a TP/SL order that came on the trigger topic still gets the "tpsl"
    // scope.
    e.scope = tpsl ? QStringLiteral("tpsl") : conditional ? QStringLiteral("trigger") : QStringLiteral("order");
    e.orderId = WsOrderEventGuard::idText(field(raw, "order_id_str"));
    if (e.orderId.isEmpty())
        e.orderId = WsOrderEventGuard::idText(field(raw, "order_id"));
    e.idWellFormed = WsOrderEventGuard::digitsOnly(e.orderId);
    const bj::value* s = field(raw, "status");
    const bool given = s && !s->is_null() && !text(s).trimmed().isEmpty();
    e.status = given ? text(s).trimmed() : QString();
    // A status that is not made of digits becomes -1 and so counts as unknown, whereas a missing
    // one counts as known.
    const int code = given && WsOrderEventGuard::digitsOnly(e.status) ? e.status.toInt() : -1;
    e.statusKnown = !given || (code >= 1 && code <= 13);
    // Only plain orders are marked terminal, since 5, 6 and 7 do not carry the same meaning for
    // trigger and TP/SL orders.
    e.terminal = !conditional && !tpsl && (code == 5 || code == 6 || code == 7);
    e.numbersFinite = WsOrderEventGuard::finiteNumbers(
        raw, {"price", "volume", "trade_volume", "trade_avg_price", "trade_turnover", "trigger_price", "order_price",
              "lever_rate", "fee", "profit", "real_profit"});
    // The time is that of the whole frame, so orders pushed together share it.
    e.eventTimeMs = toInt(field(frame, "ts"));
    e.executedQty = toDouble(field(raw, "trade_volume"));
    return e;
}

} // namespace

// Takes each pushed order through the same steps: map it by kind, let the guard admit it, move its
// row between open orders and history, then count its fill into the positions. The guard has to
// come before any change, as the later steps trust the push to be new. A push that is refused or
// cannot be mapped is skipped without stopping the others.
void HtxSwapOrderPushes::applySwapOrderEvent(OrderService& orders, const QString& accountKey, const QString& topic,
                                     const bj::object& frame)
{
    const QList<bj::object> raws = pushedOrders(frame);
    if (raws.isEmpty()) {
        // With no order to apply, the rows are left as they are and the open orders are read
        // again.
        orders.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
        return;
    }
    const bool conditional = topic.contains(QLatin1String("trigger_order"));
    const QString label = orders.wsResolveAccountLabel(accountKey);
    for (const bj::object& raw : raws) {
        const QString code = text(raw, "contract_code").trimmed().toUpper();
        // Only the cache is asked, so the contract's data may be absent; fillContracts then counts
        // a base amount below one as a single contract.
        const std::optional<ContractMeta> meta = m_meta.cachedUsdt(code);
        const QString algoType = text(firstPresent(raw, {"algo_order_type", "algoOrderType", "order_type"})).toUpper();
        // One non-empty link to another order, in either spelling, is enough; it is one of the
        // hints by which isRawTpSlOrderLike tells a TP/SL order.
        bool related = false;
        for (const auto& [a, b] : {std::pair{"relation_order_id", "relationOrderId"},
                                   {"relation_client_order_id", "relationClientOrderId"},
                                   {"source_order_id", "sourceOrderId"},
                                   {"source_client_order_id", "sourceClientOrderId"},
                                   {"tpsl_order_id", "tpslOrderId"}})
            related = related || !text(firstPresent(raw, {a, b})).trimmed().isEmpty();
        const bool tpsl = isRawTpSlOrderLike(raw, related, algoType);
        // The TP/SL mapping goes before the trigger one, because a TP/SL order can also arrive on
        // a trigger topic.
        std::optional<Json> mapped = tpsl ? mapSwapTpSlOpenRow(raw, meta)
            : conditional               ? mapSwapTriggerRow(raw, meta)
                                        : mapSwapOrderRow(raw, meta);
        // An order that cannot be mapped gets an empty row here and still passes through the guard
        // before it is dropped below.
        const OrderRow row = mapped && mapped->is_object()
            ? orders.wsDecorateOrders({mapped->as_object()}, accountKey, label, QStringLiteral("HTX")).front()
            : OrderRow();
        // A push older than one applied, or naming no order, changes nothing.
        if (!RestoredOrderPushes::of(orders).admit(orders, swapOrderEventOf(accountKey, frame, raw, conditional, tpsl),
                                                   QStringLiteral("HTX"), orders.futuresOpenOrders(), row))
            continue;
        if (!mapped)
            continue;
        if (staysOpen(raw, R::text(row, "status"), conditional)) {
            orders.wsUpsertOrderByAccount(orders.mutableFuturesOpenOrders(), accountKey, row);
        } else {
            // An ended order leaves the open rows before its row goes into the history, so it does
            // not stand in both.
            orders.wsRemoveOrderByAccount(orders.mutableFuturesOpenOrders(), accountKey, row);
            orders.wsUpsertOrderByAccount(orders.mutableFuturesOrderHistory(), accountKey, row);
        }
        // TP/SL orders and reduce-only plan orders never change a position here; other trigger
        // orders still go on to the fill check.
        if (!tpsl && !R::isTrue(row, "isTpSl") && !(R::isTrue(row, "isPlan") && R::isTrue(row, "reduceOnly")))
            applyFillToPositions(orders, accountKey, raw, row, meta);
    }
    // Done once after the loop, when the open orders already reflect all pushes of the frame.
    orders.wsSyncPositionsTpSl(accountKey);
}

// One position with a quantity above zero is enough to report that the account holds one; an empty
// list reports none.
void HtxSwapOrderPushes::syncTpSlPollingByPositions(const QString& accountKey, const OrderRows& positions)
{
    m_tpsl.syncTpSlPollingByHasPosition(
        accountKey, std::any_of(positions.begin(), positions.end(), [](const OrderRow& p) { return R::num(p, "qty") > 0; }));
}

// Changes the rows in place. Without a positive last close, a row keeps the price it came with,
// but its margin ratio is still worked out; a row without a symbol is left untouched.
void HtxSwapOrderPushes::pricePositions(OrderService& orders, const QString& accountKey, OrderRows& rows)
{
    for (OrderRow& row : rows) {
        const QString symbol = R::text(row, "symbol");
        if (symbol.isEmpty())
            continue;
        orders.ensurePositionKlineSubscribed(QStringLiteral("HTX"), symbol);
        if (const std::optional<double> last = orders.lastKlineClose(symbol); last && *last > 0)
            orders.applyPriceToPosition(row, *last);
        orders.applyEquityMarginRatio(row, accountKey);
    }
}

// The rows stand for the whole account, not just for what changed, which is why
// applyFillToPositions copies all of them before it alters one. They are decorated and priced
// before they replace the stored ones, so the list does not show unpriced rows in between.
void HtxSwapOrderPushes::applyDecoratedPositions(OrderService& orders, const QString& accountKey, OrderRows rows)
{
    rows = orders.wsDecorateOrders(rows, accountKey, orders.wsResolveAccountLabel(accountKey), QStringLiteral("HTX"));
    pricePositions(orders, accountKey, rows);
    orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey, std::move(rows));
    orders.wsMarkPositionUpdated(accountKey);
    orders.wsSyncPositionsTpSl(accountKey, true);
}

// Returns true only when it has put a changed set of positions in place. It reduces or removes the
// held position for a closing fill, and adds a provisional one for an opening fill of a side not
// yet held.
bool HtxSwapOrderPushes::applyFillToPositions(OrderService& orders, const QString& accountKey, const bj::object& raw,
                                      const OrderRow& row, const std::optional<ContractMeta>& meta)
{
    // The fill is what the order has filled so far: each order's fills count once, as the increase
    // over what was already applied, whatever the order and number of pushes.
    const QString orderId = R::trimmed(row, "orderId");
    // The mapped row's quantity goes before the raw push's, and the first value that is not null
    // is used.
    const bj::value* fillValue = nullptr;
    for (const bj::value* v : {field(row, "executedQty"), field(row, "filledQty"), field(raw, "trade_volume"),
                               field(raw, "filled_volume"), field(raw, "trade_amount")})
        if (v && !v->is_null()) {
            fillValue = v;
            break;
        }
    const double filled = toDouble(fillValue);
    if (orderId.isEmpty() || !(filled > 0))
        return false;
    const double size = meta ? meta->contractSize : 0;
    // Held by reference, so the assignment below updates the stored total of this order in this
    // account.
    AppliedFill& applied = m_appliedSwapFills[accountKey + u'|' + orderId];
    // Both differences are against the running total: after a push of 3, one of 5 gives 2 more.
    // The same 5 again gives 0, and a late 3 gives -2, and both stop at the check below.
    const double contracts = fillContracts(filled, size) - applied.contracts;
    const double base = filled - applied.raw;
    if (!(contracts >= 1) && !(base > 1e-12))
        return false;
    // Recorded before the checks that follow, so a fill they turn away is not counted again by a
    // later push. The contract total never goes down.
    applied = {filled, applied.contracts + std::max(contracts, 0.0)};
    const QString symbol = R::trimmed(row, "symbol");
    const QString side = R::upperTrimmed(row, "positionSide");
    if (symbol.isEmpty() || side.isEmpty())
        return false;
    const QString offset = text(raw, "offset").trimmed().toUpper();
    // Any one of the three signs makes the fill a closing one, even if the offset says otherwise.
    const bool closing = R::isTrue(row, "reduceOnly") || offset == QLatin1String("CLOSE")
        || text(raw, "reduce_only").trimmed() == QLatin1String("1");
    // Without a sign of closing and without "OPEN", the direction is unknown and the positions
    // stay as they are.
    if (!closing && offset != QLatin1String("OPEN"))
        return false;
    // Work goes on in a copy, so each early return below leaves the stored positions unchanged.
    OrderRows positions;
    for (const OrderRow& p : orders.futuresPositions().accountRows(accountKey))
        positions.push_back(p);
    // The side is part of the match, because a long and a short of the same symbol are separate
    // rows.
    auto it = std::find_if(positions.begin(), positions.end(), [&](const OrderRow& p) {
        return R::trimmed(p, "symbol") == symbol && R::upperTrimmed(p, "positionSide") == side;
    });
    const qint64 now = Clock::instance().epochMs();
    if (closing) {
        if (it == positions.end())
            return false;
        const double before = std::abs(R::num(*it, "qty"));
        // The row's own unit picks the amount to take off: contracts for a row held in contracts,
        // else the increase in the raw fill. Mixing them would take 2 instead of 0.02 off a base
        // quantity at a contract size of 0.01.
        const bool inContracts = R::isTrue(*it, "quantityInContract") || R::isTrue(*it, "htxQuantityInContract")
            || R::trimmed(*it, "qtyUnit").toLower() == QLatin1String("contract");
        const double closeQty = inContracts ? contracts : base;
        if (!(closeQty > 0))
            return false;
        const double left = before - closeQty;
        // Closing 2 of 5 contracts leaves 3, and at a size of 0.01 a base amount of 0.03. A rest
        // within 1e-8, or a fill larger than the position, removes the row instead.
        if (left > 1e-8) {
            // The base amount follows: by the contract size, else by the row's own ratio.
            const double perContract = size > 0 ? size : (before > 0 ? R::num(*it, "baseQty") / before : 0);
            (*it)["qty"] = left;
            // If neither the size nor the row gives a ratio, the base amount keeps its former
            // value.
            if (perContract > 0)
                (*it)["baseQty"] = left * perContract;
            (*it)["time"] = now;
            qDebug().noquote() << "[HTX][WS][position][optimistic-reduce] accountKey=" + accountKey + " symbol=" + symbol
                                      + " side=" + side + " from=" + QString::number(before)
                                      + " closeQty=" + QString::number(closeQty) + " rawQty=" + QString::number(filled)
                                      + " to=" + QString::number(left);
        } else {
            // Must come before the erase, which makes the iterator unusable, since the row's side
            // is still read through it.
            orders.markRecentFuturesPositionClose(accountKey, side, R::text(*it, "side"), symbol);
            positions.erase(it);
            qDebug().noquote() << "[HTX][WS][position][optimistic-close] accountKey=" + accountKey + " symbol=" + symbol
                                      + " side=" + side + " qty=0";
        }
    } else {
        // An opening fill of a side already held waits for the position push or read, which carries
        // the exchange's average price.
        if (it != positions.end() || !(contracts >= 1))
            return false;
        const bool buy = side == QLatin1String("LONG");
        const bj::value* traded = firstPresent(raw, {"trade_avg_price", "tradePrice", "trade_price", "price"});
        // The average trade price is preferred; the mapped row's price serves only when the push
        // has none of these fields.
        const double price = traded ? toDouble(traded) : R::num(row, "price");
        double last = toDouble(firstPresent(raw, {"last_price", "mark_price"}));
        // The current price falls back from the push to the last kline close, and at the end to
        // the fill price itself, so a new row is not shown at 0 while a fill price is known.
        if (!(last > 0))
            last = orders.lastKlineClose(symbol).value_or(0);
        // Takes back the mark that the closing branch sets for this account, side and symbol, as
        // the side is now held again.
        orders.clearRecentFuturesPositionClose(accountKey, side, buy ? QStringLiteral("BUY") : QStringLiteral("SELL"), symbol);
        OrderRow p;
        p["symbol"] = jsonText(symbol);
        p["side"] = buy ? "BUY" : "SELL";
        p["positionSide"] = jsonText(side);
        p["qty"] = contracts;
        p["qtyUnit"] = "contract";
        p["quantityInContract"] = true;
        p["htxQuantityInContract"] = true;
        // Three contracts of 0.01 give a base amount of 0.03. With no known size, these fields are
        // left out rather than set to 0.
        if (size > 0) {
            p["contractSize"] = size;
            p["htxContractSize"] = size;
            p["baseQty"] = contracts * size;
        }
        p["openAvgPrice"] = price;
        p["currentPrice"] = last > 0 ? last : price;
        p["leverage"] = toDouble(firstPresent(raw, {"lever_rate", "leverRate"}));
        p["marginType"] = "CROSS";
        p["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
        p["mode"] = "USDT-M";
        p["takeProfitPrice"] = R::num(row, "takeProfitPrice");
        p["stopLossPrice"] = R::num(row, "stopLossPrice");
        // The order's own times come first, and the push's "ts" stands in when they are missing.
        p["openTime"] = toInt(firstPresent(raw, {"create_date", "created_at", "createTime", "ts"}));
        p["time"] = toInt(firstPresent(raw, {"update_time", "updated_at", "updateTime", "ts"}));
        // Marks the row as made from a fill and not read from the exchange, with the local time at
        // which it was made.
        p["__optimisticPosition"] = true;
        p["__optimisticPositionAt"] = now;
        positions.push_back(std::move(p));
        qDebug().noquote() << "[HTX][WS][position][optimistic-upsert] accountKey=" + accountKey + " symbol=" + symbol
                                  + " side=" + side + " qty=" + QString::number(contracts)
                                  + " rawQty=" + QString::number(filled) + " openAvg=" + QString::number(price);
    }
    // Reduced, closed and opened positions all end here, with the account's full set handed over
    // in one step.
    applyDecoratedPositions(orders, accountKey, std::move(positions));
    return true;
}

} // namespace morvi
