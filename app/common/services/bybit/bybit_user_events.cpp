// Private-socket events of a Bybit account turned into the order service's rows.
#include <cmath>

#include <QDebug>
#include <QRegularExpression>
#include <QPointer>

#include "common/services/bybit/bybit_account_rows.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/restored_order_pushes.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bybit;

namespace {

// Quantities and trigger prices this close count as equal, and a position remainder no larger than
// this counts as closed whole.
constexpr double kTolerance = 1e-8;

// The event items of a frame (maps only), read in place.
std::vector<const bj::object*> items(const bj::object& frame)
{
    const auto* data = field(frame, "data");
    // The pointers lead into the frame itself, so the result may be used only while the decoded
    // frame lives; handleUserWsEvent keeps it in a local for the whole dispatch. A missing "data",
    // or one that is neither array nor object, gives an empty list.
    std::vector<const bj::object*> out;
    if (data && data->is_array()) {
        for (const bj::value& e : data->get_array())
            if (e.is_object())
                out.push_back(&e.get_object());
    } else if (data && data->is_object()) {
        out.push_back(&data->get_object());
    }
    return out;
}

// The item's own category wins, in lower case. Without one the topic decides: a name containing
// "inverse" gives inverse, anything else linear.
QString categoryOf(const bj::object& item, const QString& topic)
{
    const QString c = text(item, "category").toLower();
    if (!c.isEmpty())
        return c;
    return topic.toLower().contains(QLatin1String("inverse")) ? QStringLiteral("inverse") : QStringLiteral("linear");
}

// Key under which handlePositionEvent merges rows, such as BTCUSDT|LONG or BTCUSDT|BOTH. It is
// built from positionSide alone, so it must not be compared with the keys of resolvePositionKey,
// which also take the order side.
QString positionKey(const OrderRow& row)
{
    return text(row, "symbol").toUpper() + u'|' + text(row, "positionSide").toUpper();
}

// Any one of three signs is enough: a true isPlan flag, a trigger above zero, or a type containing
// STOP.
bool isPlanLike(const OrderRow& row)
{
    const auto* isPlan = field(row, "isPlan");
    const auto* stop = field(row, "stopPrice");
    // triggerPrice is read only when stopPrice is missing or null; a stopPrice of 0 is taken as it
    // is and does not fall through.
    const double trigger = num(stop && !stop->is_null() ? stop : field(row, "triggerPrice"));
    return (isPlan && isPlan->is_bool() && isPlan->get_bool()) || trigger > 0
        || text(row, "type").toUpper().contains(QLatin1String("STOP"));
}

// The row with the account's fields, as the order service decorates rows (without copying it).
OrderRow decorated(bj::object row, const QString& accountKey, const QString& label, const QString& platform)
{
    OrderRowRules::setAccountFields(row, accountKey, label, platform);
    return row;
}

// Copies the account's rows, so a handler can change them and hand them back through
// wsReplaceByAccount without touching the list in between.
OrderRows rowsOf(const OrderRowList& list, const QString& accountKey)
{
    OrderRows out;
    for (const OrderRow& r : list.accountRows(accountKey))
        out.push_back(r);
    return out;
}

// Runs a task nobody awaits. The lambda captures nothing and takes the task as a parameter, so the
// coroutine frame owns it until it ends; a captured task would die with the temporary lambda at
// the first suspension. With no awaiting caller to receive it, a std::exception is logged here.
void startDetached(QCoro::Task<void>&& task)
{
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[Bybit][WS][position][fallback] failed: " + QString::fromUtf8(e.what());
        }
    }(std::move(task));
}

} // namespace

namespace {

// The loose match of an ended order: same symbol, side, quantity, trigger and kind. A row that
// carries another order's id is never taken.
class FallbackMatch
{
public:
    // Reads the ended order's fields once, with symbol and side in upper case, so that takes() can
    // be run over many rows without parsing them again.
    explicit FallbackMatch(const OrderRow& ended)
        : m_orderId(text(ended, "orderId"))
        , m_clientId(text(ended, "clientOrderId"))
        , m_symbol(text(ended, "symbol").toUpper())
        , m_side(text(ended, "side").toUpper())
        , m_qty(num(field(ended, "qty")))
        , m_trigger(num(field(ended, "stopPrice")))
        , m_plan(isPlanLike(ended))
    {
    }

    bool takes(const OrderRow& row) const
    {
        // Three steps in a fixed order: a shared order id or client id takes the row at once, a
        // conflicting id then rules it out, and only a row without a conflict is compared by its
        // values.
        const QString rowId = text(row, "orderId");
        const QString rowClient = text(row, "clientOrderId");
        if ((!m_orderId.isEmpty() && rowId == m_orderId) || (!m_clientId.isEmpty() && rowClient == m_clientId))
            return true;
        // Ids conflict only when both sides have one and they differ. A row with an empty id stays
        // open to the comparison below, which is how a locally written row without the exchange's
        // id can be found.
        const bool otherId = (!rowId.isEmpty() && !m_orderId.isEmpty() && rowId != m_orderId)
            || (!rowClient.isEmpty() && !m_clientId.isEmpty() && rowClient != m_clientId);
        if (otherId)
            return false;
        // Triggers are compared only if either side has one above zero. An ended order with
        // trigger 100 therefore does not take a row with trigger 0, while two plain orders pass on
        // symbol, side, quantity and kind.
        const double rowTrigger = num(field(row, "stopPrice"));
        return text(row, "symbol").toUpper() == m_symbol && text(row, "side").toUpper() == m_side
            && std::abs(num(field(row, "qty")) - m_qty) <= kTolerance
            && (!(m_trigger > 0 || rowTrigger > 0) || std::abs(m_trigger - rowTrigger) <= kTolerance)
            && isPlanLike(row) == m_plan;
    }

    // Whether the match takes any row of the account. Only rows with the ended order's id, or
    // without one, can be taken: those are looked up instead of scanning every row.
    bool takesAny(const OrderRowList& list, const QString& accountKey) const
    {
        auto any = [this](const std::vector<const OrderRow*>& rows) {
            return std::any_of(rows.begin(), rows.end(), [this](const OrderRow* r) { return takes(*r); });
        };
        // With an order id, takes() can accept just three groups: rows with that id, rows with no
        // order id, and rows sharing the client id even under another order id. Each group is
        // looked up, and takes() still judges every row found. Any change to the rules in takes()
        // must be mirrored here, or matches will be missed.
        if (!m_orderId.isEmpty())
            return any(list.rowsWithIdText(accountKey, m_orderId)) || any(list.rowsWithIdText(accountKey, QString()))
                || (!m_clientId.isEmpty() && any(list.rowsWithClientText(accountKey, m_clientId)));
        // Without an order id, a differing client id rules a row out, so rows with the same client
        // id or with none are the only candidates.
        if (!m_clientId.isEmpty())
            return any(list.rowsWithClientText(accountKey, m_clientId))
                || any(list.rowsWithClientText(accountKey, QString()));
        // An ended order with neither id can match any row by its values, so the whole account is
        // scanned.
        const auto rows = list.accountRows(accountKey);
        return std::any_of(rows.begin(), rows.end(), [this](const OrderRow& r) { return takes(r); });
    }

private:
    QString m_orderId;
    QString m_clientId;
    QString m_symbol;
    QString m_side;
    double m_qty;
    double m_trigger;
    bool m_plan;
};

// The account's rows the loose match of `ended` leaves; the list is rewritten only when it takes any.
void removeOpenOrdersByFallback(OrderService& orders, OrderRowList& list, const QString& accountKey, const OrderRow& ended)
{
    const FallbackMatch match(ended);
    // Most of the cost is in rewriting the list, so the lookup comes first and the list is left
    // untouched when nothing matches.
    if (!match.takesAny(list, accountKey))
        return;
    OrderRows kept;
    for (const OrderRow& r : list.accountRows(accountKey))
        if (!match.takes(r))
            kept.push_back(r);
    orders.wsReplaceByAccount(list, accountKey, std::move(kept));
}

} // namespace

// Rows of the account that an ended order leaves behind by a loose match.
OrderRows BybitService::removeOpenOrderByFallback(const OrderRows& rows, const OrderRow& ended)
{
    // Works on a plain vector of rows and returns the ones kept in their old order; the input is
    // not changed.
    const FallbackMatch match(ended);
    OrderRows kept;
    for (const OrderRow& row : rows)
        if (!match.takes(row))
            kept.push_back(row);
    return kept;
}

// Entry point for one private-socket frame. It decodes the payload and picks a handler by topic
// and socket; with no order service, a blank account key, a payload that is not an object or an
// empty topic, it returns without effect. The decoded value stays alive until the handler returns,
// because the handlers hold pointers into it.
void BybitService::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    auto* orders = tryFind<OrderService>();
    if (!orders || accountKey.trimmed().isEmpty())
        return;
    const bj::value decoded = decodeWsPayload(frame, isText);
    const auto* msg = decoded.if_object();
    if (!msg)
        return;
    const QString topic = text(*msg, "topic");
    if (topic.isEmpty())
        return;
    const QString lower = topic.toLower();
    // This branch has to come before the topic dispatch and returns by itself, so spot fills go to
    // the trade history and never reach the futures position logic.
    if (!isFutures && (lower.startsWith(QLatin1String("execution")) || lower.contains(QLatin1String("execution.")))) {
        // Spot fills: one trade row per execution (items of another category belong to the futures socket).
        const QString label = orders->wsResolveAccountLabel(accountKey);
        for (const bj::object* item : items(*msg)) {
            const QString category = text(*item, "category").toLower();
            if (!category.isEmpty() && category != QLatin1String("spot"))
                continue;
            // An execution of no quantity filled nothing.
            const bj::value* qty = field(*item, "execQty");
            // execSize stands in when execQty is missing or null. The negated comparison also
            // drops a value that is not a number.
            if (!(num(qty && !qty->is_null() ? qty : field(*item, "execSize")) > 0))
                continue;
            bj::object trade = mapSpotTradeFromWs(*item);
            orders->wsUpsertOrderByAccount(orders->mutableSpotTradeHistory(), accountKey,
                                           decorated(std::move(trade), accountKey, label, QString::fromLatin1(kPlatform)));
        }
        return;
    }
    // Order topics are handled for both sockets, while position, execution and wallet topics are
    // taken from the futures socket only.
    if (topic.startsWith(QLatin1String("order")))
        handleOrderEvent(*orders, accountKey, *msg, isFutures);
    else if (isFutures && topic.startsWith(QLatin1String("position")))
        handlePositionEvent(*orders, accountKey, *msg, topic);
    else if (isFutures && topic.startsWith(QLatin1String("execution")))
        handleExecutionEvent(accountKey, *msg);
    else if (isFutures && topic == QLatin1String("wallet")) {
        // The balance was read before this handler; the margin ratios follow it.
        OrderRows rows = rowsOf(orders->futuresPositions(), accountKey);
        if (rows.empty())
            return;
        // Margin ratios depend on the account's equity, so a balance change has to be carried into
        // every held position even though no position frame came.
        for (OrderRow& r : rows)
            orders->applyEquityMarginRatio(r, accountKey);
        orders->wsReplaceByAccount(orders->mutableFuturesPositions(), accountKey, std::move(rows));
    }
}

// Applies each order item of a frame in turn: filter by socket, map to a row, drop repeats and
// stale events, then update the lists. Follow-up work for futures is collected in two flags and
// started once after the loop, however many items the frame holds.
void BybitService::handleOrderEvent(OrderService& orders, const QString& accountKey, const bj::object& msg,
                                    bool isFutures)
{
    const std::vector<const bj::object*> list = items(msg);
    if (list.empty())
        return;
    const QString label = orders.wsResolveAccountLabel(accountKey);
    const QString platform = QString::fromLatin1(kPlatform);
    bool futuresTouched = false;
    bool needFallback = false;
    for (const bj::object* each : list) {
        const bj::object& item = *each;
        const QString category = text(item, "category").toLower();
        // The spot socket's items of another category are the futures socket's to apply.
        if (!isFutures && !category.isEmpty() && category != QLatin1String("spot"))
            continue;
        // Spot orders go to the spot lists, whichever socket brought them.
        const bool spotItem = category == QLatin1String("spot") || (!isFutures && category.isEmpty());
        // Only futures rows use this default; a futures item without a category is mapped as
        // linear.
        const QString cat = category.isEmpty() ? QStringLiteral("linear") : category;
        OrderRow row = spotItem ? decorated(mapSpotOrderFromWs(item), accountKey, label, platform)
                                : decorated(mapFuturesOrder(item, cat, false), accountKey, label, platform);
        // A repeated or out-of-date event of an order changes nothing.
        if (!acceptOrderEvent(orders, accountKey, item, spotItem ? orders.spotOpenOrders() : orders.futuresOpenOrders(), row))
            continue;
        if (spotItem) {
            if (isActiveSpotStatus(text(row, "status"))) {
                orders.wsUpsertOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, std::move(row));
            } else {
                // An ended spot order is removed by identity first, then by the loose match for a
                // row that lacked its ids, and then added to the history. The history write comes
                // last because it moves the row the two removals read.
                orders.wsRemoveOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, row);
                removeOpenOrdersByFallback(orders, orders.mutableSpotOpenOrders(), accountKey, row);
                orders.wsUpsertOrderByAccount(orders.mutableSpotOrderHistory(), accountKey, std::move(row));
            }
            continue;
        }
        futuresTouched = true;
        // The position follows the fill at once; the exchange's own position event replaces it.
        const bool closed = applyOptimisticClosePosition(orders, accountKey, item);
        // Tried only when the close was not applied, so one fill cannot both shrink a position and
        // build one.
        if (!closed)
            upsertOptimisticPosition(orders, accountKey, cat, item);
        // The status is copied out here because the row is moved into a list further down.
        const QString status = text(row, "status");
        // A fill that may have changed a position, but was not applied as a close, leaves the
        // position rows unconfirmed; the delayed refresh then asks for them unless a position
        // frame comes first.
        if (isPositionAffectingOrderStatus(status) && !closed)
            needFallback = true;
        if (isActiveOrderStatus(status)) {
            orders.wsUpsertOrderByAccount(orders.mutableFuturesOpenOrders(), accountKey, std::move(row));
            continue;
        }
        orders.wsRemoveOrderByAccount(orders.mutableFuturesOpenOrders(), accountKey, row);
        removeOpenOrdersByFallback(orders, orders.mutableFuturesOpenOrders(), accountKey, row);
        orders.wsUpsertOrderByAccount(orders.mutableFuturesOrderHistory(), accountKey, std::move(row));
        // An ended order may have changed more than the open list, so a snapshot refresh is
        // scheduled as well.
        orders.refresh().wsScheduleFuturesSnapshotRefresh(accountKey, true);
    }
    // A frame whose items were all spot, skipped or refused starts no futures refresh.
    if (!futuresTouched)
        return;
    orders.wsSyncPositionsTpSl(accountKey, true);
    orders.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
    if (needFallback)
        schedulePositionFallbackRefresh(accountKey);
}

// Decides whether an order event may be applied, in two stages. The shared guard judges its form
// and compares it with the listed rows, then this service's memory of the last event per order
// drops repeats and steps backwards. On true the event is already remembered, so a second call
// with the same item returns false when it carries an id.
bool BybitService::acceptOrderEvent(OrderService& orders, const QString& accountKey, const bj::object& item,
                                    const OrderRowList& open, const OrderRow& row)
{
    static const QStringList statuses{"New", "PartiallyFilled", "Untriggered", "Rejected", "PartiallyFilledCanceled",
                                      "Filled", "Cancelled", "Triggered", "Deactivated", "Active", "Created"};
    // Statuses that end an order. Each must also be in the list above, or the guard would be told
    // that a final status is unknown.
    static const QStringList terminal{"Rejected", "PartiallyFilledCanceled", "Filled", "Cancelled", "Deactivated"};
    WsOrderEventGuard::Event check;
    check.accountKey = accountKey;
    // The scope is told by the address of the list, so callers must pass the order service's own
    // list; a copy of the spot list would be judged as contract.
    check.scope = &open == &orders.spotOpenOrders() ? QStringLiteral("spot") : QStringLiteral("contract");
    check.orderId = WsOrderEventGuard::idText(field(item, "orderId"));
    // Bybit's ids: digits for spot, a UUID for contracts.
    static const QRegularExpression idForm(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    check.idWellFormed = idForm.match(check.orderId).hasMatch();
    // orderStatus is preferred and status is read only when that field is absent. The same choice
    // is made below for the remembered event, so both stages judge the same value.
    check.status = text(item, field(item, "orderStatus") ? "orderStatus" : "status").trimmed();
    check.statusKnown = statuses.contains(check.status, Qt::CaseInsensitive);
    check.terminal = terminal.contains(check.status, Qt::CaseInsensitive);
    check.numbersFinite = WsOrderEventGuard::finiteNumbers(
        item, {"price", "qty", "cumExecQty", "cumExecValue", "avgPrice", "triggerPrice", "takeProfit", "stopLoss",
               "tpLimitPrice", "slLimitPrice", "leavesQty", "cumExecFee"});
    check.eventTimeMs = integer(field(item, "updatedTime"));
    check.executedQty = num(field(item, "cumExecQty"));
    if (!RestoredOrderPushes::of(orders).admit(orders, check, QString::fromLatin1(kPlatform), open, row))
        return false;
    QString id = text(item, "orderId");
    if (id.isEmpty())
        id = text(item, "orderLinkId");
    // An event with neither orderId nor orderLinkId has no key to remember it by, so the guard's
    // verdict stands alone.
    if (id.isEmpty())
        return true;
    // The account is part of the key, so equal ids in two accounts do not shadow each other.
    const QString key = accountKey + u'|' + id;
    SeenOrderEvent next;
    next.updatedAt = integer(field(item, "updatedTime"));
    next.status = text(item, field(item, "orderStatus") ? "orderStatus" : "status").toUpper();
    next.executed = num(field(item, "cumExecQty"));
    next.ended = !isActiveOrderStatus(next.status);
    const auto it = m_seenOrderEvents.find(key);
    if (it != m_seenOrderEvents.end()) {
        const SeenOrderEvent& seen = it.value();
        // Age counts only when both events carry a time. Without one, the status and the filled
        // quantity still decide.
        const bool older = next.updatedAt > 0 && seen.updatedAt > 0 && next.updatedAt < seen.updatedAt;
        const bool same = next.updatedAt == seen.updatedAt && next.status == seen.status && next.executed == seen.executed;
        // An ended order the account lists open again was restored by a REST read: the guard has judged
        // the push against the restored row.
        const bool restored = seen.ended && open.findSameOrder(accountKey, row).has_value();
        // An ended order never comes back to life; an event older than the one applied is stale.
        if (same || (!restored && (older || (seen.ended && !next.ended) || next.executed < seen.executed))) {
            qDebug().noquote() << "[Bybit][WS][order][skip] accountKey=" + accountKey + " orderId=" + id
                                      + " status=" + next.status + (older || (seen.ended && !next.ended) ? " reason=stale" : " reason=repeat");
            return false;
        }
        // Updated in place without queueing the key again, so the key keeps its first position in
        // the eviction order.
        it.value() = next;
        return true;
    }
    m_seenOrderEvents.insert(key, next);
    m_seenOrderEventOrder.push_back(key);
    // Bounds the memory by dropping the keys first seen longest ago. A later event of a dropped
    // order is judged by the guard alone, as if it were new here.
    while (qsizetype(m_seenOrderEventOrder.size()) > kSeenOrderEventCap) {
        m_seenOrderEvents.remove(m_seenOrderEventOrder.front());
        m_seenOrderEventOrder.pop_front();
    }
    return true;
}

// Shrinks or removes the held position when a closing order is reported filled, without waiting
// for the position frame. Returns true only if the positions were rewritten; on false the caller
// tries the opening path and may schedule a refresh.
bool BybitService::applyOptimisticClosePosition(OrderService& orders, const QString& accountKey, const bj::object& raw)
{
    if (accountKey.isEmpty())
        return false;
    const QString status = text(raw, field(raw, "orderStatus") ? "orderStatus" : "status").trimmed().toUpper();
    // A partial fill is left alone. The cumulative quantity is subtracted once, at the final
    // status; doing it on each partial event would subtract the same fills again.
    if (status != QLatin1String("FILLED") || !isClosingOrder(raw))
        return false;
    const QString symbol = text(raw, "symbol").trimmed().toUpper();
    const auto* cum = field(raw, "cumExecQty");
    // qty is used only when cumExecQty is missing or null; a reported zero ends the method below.
    const double filled = std::abs(num(cum && !cum->is_null() ? cum : field(raw, "qty")));
    if (symbol.isEmpty() || !(filled > 0))
        return false;
    const QString side = text(raw, "side").trimmed().toUpper();
    const qint64 idx = integer(field(raw, "positionIdx"));
    // The position a closing order works on: LONG for a sell, SHORT for a buy (or as the index says).
    const QString target = idx == 1 ? QStringLiteral("LONG")
                           : idx == 2 ? QStringLiteral("SHORT")
                           : side == QLatin1String("SELL") ? QStringLiteral("LONG")
                           : side == QLatin1String("BUY")  ? QStringLiteral("SHORT")
                                                           : QString();
    // Position keys use the side that opened the position, so a sell that closes a LONG looks for
    // BTCUSDT|BUY.
    const QString keySide = target == QLatin1String("LONG") ? QStringLiteral("BUY")
                            : target == QLatin1String("SHORT") ? QStringLiteral("SELL")
                                                              : QString();
    if (keySide.isEmpty())
        return false;
    // The position is found on the list; only the rows written back are copied.
    const auto held = orders.futuresPositions().accountRows(accountKey);
    // The iterator found next points into the held rows, so those rows must stay unchanged until
    // the new list is built.
    const QString wanted = symbol + u'|' + keySide;
    auto symbolOf = [](const OrderRow& r) { return text(r, "symbol").trimmed().toUpper(); };
    auto at = std::find_if(held.begin(), held.end(), [&](const OrderRow& r) {
        return symbolOf(r) == symbol && resolvePositionKey(text(r, "positionSide"), text(r, "side"), symbol) == wanted;
    });
    if (at == held.end()) {
        // No row of that side: the one row of the symbol, if there is exactly one.
        if (std::count_if(held.begin(), held.end(), [&](const OrderRow& r) { return symbolOf(r) == symbol; }) != 1)
            return false;
        at = std::find_if(held.begin(), held.end(), [&](const OrderRow& r) { return symbolOf(r) == symbol; });
    }
    // A position frame written at or after the fill already holds it (the frames came out of order).
    const qint64 filledAt = integer(field(raw, "updatedTime"));
    // Subtracting again would count the fill twice: with the fill at 5000 and a row time of 5000
    // or later, the row's quantity is already the reduced one.
    if (filledAt > 0 && integer(field(*at, "time")) >= filledAt)
        return false;
    const double current = std::abs(num(field(*at, "qty")));
    // Example: 2 held and 0.5 filled leave 1.5, a ratio of 0.75, so a margin of 100 becomes 75. A
    // fill larger than the position is held at zero and counts as a full close.
    const double remaining = std::max(0.0, current - filled);
    std::optional<OrderRow> next;
    if (current > 0 && remaining > kTolerance) {
        const double ratio = remaining / current;
        next = *at;
        (*next)["qty"] = remaining;
        for (const char* k : {"notional", "margin", "marginBalance", "maintMargin", "initialMargin", "unrealizedPnl"})
            if (const double v = num(field(*next, k)); v > 0)
                (*next)[k] = v * ratio;
    }
    OrderRows rows;
    rows.reserve(held.size());
    // Rebuilds the list in its old order, with the reduced row in its former place or left out
    // when the position is closed whole.
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it != at)
            rows.push_back(*it);
        else if (next)
            rows.push_back(std::move(*next));
    }
    // Closed whole: marked so, or the order service would keep the row as a transient empty write.
    if (!next)
        orders.markRecentFuturesPositionClose(accountKey, text(*at, "positionSide"), text(*at, "side"), symbol);
    writeOptimisticPositions(orders, accountKey, std::move(rows));
    return true;
}

// Adds a provisional position for a fill that no live row covers. It backs out if a live row has
// the same key, or if the item does not yield a position, and replaces a zero-quantity row of that
// key instead of adding a second one.
void BybitService::upsertOptimisticPosition(OrderService& orders, const QString& accountKey, const QString& category,
                                            const bj::object& raw)
{
    if (accountKey.isEmpty())
        return;
    // A live position is never overwritten: looked up on the list before any row is built or copied.
    const QString rawSide = text(raw, "side").toUpper();
    const QString rawSymbol = text(raw, "symbol");
    const QString rawKey = resolvePositionKey(resolvePositionSide(integer(field(raw, "positionIdx")), rawSide), rawSide, rawSymbol);
    // Index 0 is one-way mode; 1 and 2 name the long and short side of hedge mode, where a live
    // opposite row does not stand in the way.
    const bool rawOneWay = integer(field(raw, "positionIdx")) == 0;
    for (const OrderRow& r : orders.futuresPositions().accountRows(accountKey)) {
        if (!(num(field(r, "qty")) > 0))
            continue;
        if (resolvePositionKey(text(r, "positionSide"), text(r, "side"), text(r, "symbol")) == rawKey)
            return;
        // One-way mode holds one position per symbol: a fill against a live opposite row is no new position.
        if (rawOneWay && text(r, "symbol").toUpper() == rawSymbol.toUpper()
            && text(r, "positionSide").toUpper() == QLatin1String("BOTH"))
            return;
    }
    std::optional<OrderRow> row = buildOptimisticPosition(raw, category);
    if (!row)
        return;
    const QString symbol = text(*row, "symbol");
    const QString key = resolvePositionKey(text(*row, "positionSide"), text(*row, "side"), symbol);
    // The rows written back: copies of the others, the row of that key left out for the built one.
    const auto held = orders.futuresPositions().accountRows(accountKey);
    OrderRows rows;
    rows.reserve(held.size() + 1);
    std::optional<std::size_t> at;
    for (const OrderRow& r : held) {
        if (!at && resolvePositionKey(text(r, "positionSide"), text(r, "side"), text(r, "symbol")) == key) {
            // The empty row holds the place and its index is noted, so the built position lands
            // where the old one stood.
            at = rows.size();
            rows.emplace_back();
            continue;
        }
        rows.push_back(r);
    }
    // A position closed moments ago may still be marked as closed; the mark has to go before the
    // write, or the reopened position could be hidden.
    orders.clearRecentFuturesPositionClose(accountKey, text(*row, "positionSide"), text(*row, "side"), symbol);
    orders.ensurePositionKlineSubscribed(QString::fromLatin1(kPlatform), symbol);
    double reference = orders.lastKlineClose(symbol).value_or(0);
    // With no candle close yet, the price comes from the order item: the first field present in
    // this order is taken. Without a positive price the row keeps the values it was built with.
    if (!(reference > 0)) {
        for (const char* k : {"lastPriceOnCreated", "avgPrice", "price"})
            if (const auto* v = field(raw, k); v && !v->is_null()) {
                reference = num(v);
                break;
            }
    }
    if (reference > 0)
        orders.applyPriceToPosition(*row, reference);
    orders.applyEquityMarginRatio(*row, accountKey);
    if (at)
        rows[*at] = std::move(*row);
    else
        rows.push_back(std::move(*row));
    writeOptimisticPositions(orders, accountKey, std::move(rows));
}

// Common last step of both optimistic paths. The rows must be the account's complete list, because
// they replace everything stored for it.
void BybitService::writeOptimisticPositions(OrderService& orders, const QString& accountKey, OrderRows rows)
{
    // The write is stamped like a real position frame, so a refresh series already waiting for
    // this account ends at its next wake-up.
    m_lastPositionWsAtMs[accountKey] = Clock::instance().epochMs();
    orders.wsMarkPositionUpdated(accountKey);
    const QString label = orders.wsResolveAccountLabel(accountKey);
    const QString platform = QString::fromLatin1(kPlatform);
    // The rows are this call's own: decorated in place.
    for (OrderRow& r : rows)
        r = decorated(std::move(r), accountKey, label, platform);
    orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey, std::move(rows));
}

// Merges a position frame into the account's rows. All items are mapped first, then applied as
// merge, add or remove, after which prices and margin ratios are worked out for every row and the
// whole list is written back.
void BybitService::handlePositionEvent(OrderService& orders, const QString& accountKey, const bj::object& msg,
                                       const QString& topic)
{
    // Stamped before the items are read, so even an empty frame stops a waiting refresh series.
    m_lastPositionWsAtMs[accountKey] = Clock::instance().epochMs();
    orders.wsMarkPositionUpdated(accountKey);
    const std::vector<const bj::object*> list = items(msg);
    if (list.empty())
        return;
    // A frame is a delta: rows it does not name stay.
    std::vector<std::pair<QString, OrderRow>> byKey;
    // A linear search over a vector keeps the rows in their stored order, which a hash map would
    // lose.
    auto find = [&byKey](const QString& k) {
        return std::find_if(byKey.begin(), byKey.end(), [&k](const auto& p) { return p.first == k; });
    };
    // Symbols that had a live row before this frame. It is not updated while items are applied, so
    // it keeps describing the earlier state.
    QSet<QString> existingPositive;
    for (const OrderRow& r : rowsOf(orders.futuresPositions(), accountKey)) {
        if (num(field(r, "qty")) > 0)
            existingPositive.insert(text(r, "symbol").toUpper());
        byKey.emplace_back(positionKey(r), r);
    }
    // A first pass over the whole frame is needed because a zero item may come ahead of the live
    // item of the same symbol; handled in one pass, the zero would be judged without knowing of
    // the live one.
    QSet<QString> batchPositive;
    std::vector<OrderRow> batch;
    for (const bj::object* item : list) {
        OrderRow row = mapFuturesPosition(*item, categoryOf(*item, topic));
        if (num(field(row, "qty")) > 0) {
            batchPositive.insert(text(row, "symbol").toUpper());
            // The exchange holds it live: no earlier close of that position hides it.
            orders.clearRecentFuturesPositionClose(accountKey, text(row, "positionSide"), text(row, "side"), text(row, "symbol"));
        }
        batch.push_back(std::move(row));
    }
    for (OrderRow& row : batch) {
        const QString key = positionKey(row);
        auto it = find(key);
        if (num(field(row, "qty")) > 0) {
            if (it == byKey.end()) {
                byKey.emplace_back(key, row);
                continue;
            }
            // The frame's fields are laid over the stored row, so fields it does not carry
            // survive.
            OrderRow merged = it->second;
            for (const auto& kv : row)
                merged[kv.key()] = kv.value();
            // A zero or missing TP or SL in the frame does not clear the stored price; the TP/SL
            // sync at the end works from the open orders.
            for (const char* k : {"takeProfitPrice", "stopLossPrice"})
                if (!(num(field(row, k)) > 0))
                    merged[k] = num(field(it->second, k));
            // A frame without times keeps the stored ones.
            const qint64 storedOpen = integer(field(it->second, "openTime"));
            const qint64 storedTime = integer(field(it->second, "time"));
            if (integer(field(row, "openTime")) < 1)
                merged["openTime"] = storedOpen > 0 ? storedOpen : storedTime;
            if (integer(field(row, "time")) < 1)
                merged["time"] = storedTime > 0 ? storedTime : storedOpen;
            it->second = std::move(merged);
            continue;
        }
        const QString symbol = text(row, "symbol").toUpper();
        const QString ps = text(row, "positionSide").toUpper();
        const bool oneWay = ps == QLatin1String("BOTH") || ps.isEmpty();
        if (!symbol.isEmpty() && oneWay && text(row, "side").isEmpty()
            && (batchPositive.contains(symbol) || existingPositive.contains(symbol))) {
            // A zero placeholder of a one-way position that still has a live row.
            qDebug().noquote() << "[Bybit][WS][position][skip-zero-placeholder] accountKey=" + accountKey
                                      + " symbol=" + symbol + " hasPositiveInBatch=" + QString::number(batchPositive.contains(symbol))
                                      + " hasExistingPositive=" + QString::number(existingPositive.contains(symbol));
            // Only the stored row speaks for a live position here, so the zero could also be a
            // real close. The row is kept and a refresh is asked to settle it; when the frame
            // itself holds the live row there is nothing to settle.
            if (existingPositive.contains(symbol) && !batchPositive.contains(symbol))
                orders.refresh().wsScheduleFuturesPositionFastRefresh(accountKey, true);
            continue;
        }
        // A one-way zero removes all rows of the symbol. In hedge mode a zero LONG removes the
        // LONG row and leaves SHORT in place.
        std::erase_if(byKey, [&](const auto& p) {
            return text(p.second, "symbol").toUpper() == symbol
                && (oneWay || text(p.second, "positionSide").toUpper() == ps);
        });
    }
    OrderRows rows;
    for (auto& [k, r] : byKey) {
        const QString symbol = text(r, "symbol");
        if (!symbol.isEmpty()) {
            orders.ensurePositionKlineSubscribed(QString::fromLatin1(kPlatform), symbol);
            // Applied to rows the frame did not name as well; without a positive candle close a
            // row keeps the price values it has.
            if (const auto close = orders.lastKlineClose(symbol); close && *close > 0)
                orders.applyPriceToPosition(r, *close);
            orders.applyEquityMarginRatio(r, accountKey);
        }
        rows.push_back(std::move(r));
    }
    const QString label = orders.wsResolveAccountLabel(accountKey);
    orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey,
                              orders.wsDecorateOrders(rows, accountKey, label, QString::fromLatin1(kPlatform)));
    // Has to follow the replacement, since it works on the stored positions.
    orders.wsSyncPositionsTpSl(accountKey, true);
}

// A fill that closed nothing may have opened or enlarged a position, so the refresh is scheduled.
// One such item is enough, because the series covers the whole account.
void BybitService::handleExecutionEvent(const QString& accountKey, const bj::object& msg)
{
    for (const bj::object* item : items(msg)) {
        if (!(num(field(*item, "closedSize")) > 0)) {
            schedulePositionFallbackRefresh(accountKey);
            return;
        }
    }
}

// Starts one series of delayed position reads per account, as a backstop for a position frame that
// does not arrive. Calls made while a series runs are dropped.
void BybitService::schedulePositionFallbackRefresh(const QString& accountKey)
{
    if (accountKey.isEmpty() || m_positionFallbackAccounts.contains(accountKey))
        return;
    m_positionFallbackAccounts.insert(accountKey);
    // Only a position update stamped at or after this moment ends the series; an earlier one
    // cannot be relied on to include the fill.
    const qint64 startedAt = Clock::instance().epochMs();
    QPointer<BybitService> guard(this);
    // State is passed as parameters and so copied into the coroutine frame; lambda captures would
    // be gone after the first sleep.
    startDetached([](QPointer<BybitService> self, QString key, qint64 start) -> QCoro::Task<void> {
        // The account leaves the set however the series ends; a service gone meanwhile is not touched.
        struct Leave
        {
            // Cleanup sits in a destructor so that it runs on a normal end, a break and an
            // exception alike. An account left in the set could never start another series.
            QPointer<BybitService> self;
            QString key;
            ~Leave()
            {
                if (self)
                    self->m_positionFallbackAccounts.remove(key);
            }
        } leave{self, key};
        for (qint64 delay : kPositionFallbackDelaysMs) {
            co_await sleepFor(delay);
            // Checked after each sleep, since the service may have been destroyed or a position
            // update stored meanwhile. With a start of 1000, a stamp of 1200 ends the series
            // before its next read.
            if (!self || self->m_lastPositionWsAtMs.value(key, 0) >= start)
                break;
            // The order service is looked up anew after each sleep, because a pointer kept across
            // the wait could outlive it.
            if (auto* orders = tryFind<OrderService>())
                orders->refresh().wsScheduleFuturesPositionFastRefresh(key, false);
        }
    }(guard, accountKey, startedAt));
}

} // namespace morvi
