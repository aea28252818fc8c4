/*
 * Turns private WebSocket traffic into changes of the order and position lists held by the order
 * service. Raw frames go to the exchange adapter picked by platform and are then published as
 * runtime events; the ws* methods work on rows, stamping write times before they touch a list. A
 * filled close order can also shrink or remove a held position ahead of the exchange's own
 * position report. That path remembers how much of each order it has already taken off, so
 * cumulative fill reports are not subtracted twice.
 */
#include "common/services/order/order_socket_ingest.h"

#include <cmath>
#include <exception>

#include <QRegularExpression>
#include <QStringBuilder>

#include <QDebug>
#include <QMetaObject>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_trade_lines.h"
#include "common/services/bitget/bitget_trade_lines.h"
#include "common/services/bybit/bybit_trade_lines.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/okx/okx_trade_lines.h"
#include "common/services/order/order_row_rules.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/fifo_limiter.h"
#include "global/service_registry.h"

#include "common/services/order/order_positions.h"
#include "common/services/order_service.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// Tries the keys in the order given, so the caller's order is the priority. Blank text counts as
// missing, and the result is upper case so that callers can compare it with plain upper-case
// literals.
QString firstNonEmptyText(const JsonObject& row, std::initializer_list<std::string_view> keys)
{
    for (std::string_view k : keys) {
        const QString t = R::text(row, k).trimmed();
        if (!t.isEmpty())
            return t.toUpper();
    }
    return {};
}

} // namespace

// Takes an event that is already parsed. The adapter runs first and the raw event is emitted after
// it, so an exception from the adapter also suppresses the runtime event; it is logged here and
// does not reach the socket's caller.
void OrderSocketIngest::ingestUserWsEvent(const QString& accountKey, const Json& raw, bool isFutures,
                                     const QString& platform)
{
    try {
        TradePlatformService& exchange = TradePlatformRouter::getService(platform);
        QByteArray frame;
        // A JSON string is passed on as its bare content. Serialising it would wrap it in quotes
        // and escapes, and the adapter would no longer see the frame's own text.
        if (raw.is_string())
            frame = QByteArray(raw.get_string().data(), qsizetype(raw.get_string().size()));
        else
            frame = writeJsonBytes(raw);
        exchange.handleUserWsEvent(accountKey, frame, true, isFutures);
        svc.emitRuntimeEvent(accountKey, OrderServiceRuntimeEventKind::rawUserWs,
                         isFutures ? OrderMarketType::futures : OrderMarketType::spot, OrderService::runtimePayloadFromDynamic(raw),
                         platform);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[OrderService] 处理用户 WS 事件失败: " + QString::fromUtf8(e.what()) + u'\n';
    }
}

// Takes the frame as it came off the socket. The adapter gets the untouched bytes before any
// parsing here, so a frame that fails to parse below has still been offered to it.
void OrderSocketIngest::ingestUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures,
                                     const QString& platform)
{
    try {
        TradePlatformService& exchange = TradePlatformRouter::getService(platform);
        exchange.handleUserWsEvent(accountKey, frame, isText, isFutures);
        Json raw;
        if (std::optional<Json> parsed = isText ? parseJson(frame) : std::nullopt) {
            raw = std::move(*parsed);
        } else {
            // Binary frames land in this branch too, because they are never parsed here; only a
            // text frame that fails to parse is noted as unreadable. Both kinds are published as a
            // JSON string holding the bytes.
            if (isText)
                svc.wsOrderEvents().noteUnreadableFrame(accountKey, platform, frame);
            raw = boost::json::string(frame.constData(), std::size_t(frame.size()));
        }
        svc.emitRuntimeEvent(accountKey, OrderServiceRuntimeEventKind::rawUserWs,
                         isFutures ? OrderMarketType::futures : OrderMarketType::spot, OrderService::runtimePayloadFromDynamic(raw),
                         platform);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[OrderService] 处理用户 WS 事件失败: " + QString::fromUtf8(e.what()) + u'\n';
    }
}

void OrderSocketIngest::wsReplaceByAccount(OrderRowList& list, const QString& accountKey, OrderRows rows)
{
    // Lists are recognised by address, so the caller must pass the service's own list object; an
    // equal copy would miss the position bookkeeping here and the event choice below.
    if (&list == &svc.futuresPositions() && !accountKey.trimmed().isEmpty()) {
        const qint64 now = svc.epochNowMs();
        // A skipped write leaves the list alone and emits nothing, yet it still records the write
        // time, so the account counts as freshly written.
        if (svc.lists().shouldSkipTransientEmptyFuturesPositionWrite(accountKey, QStringLiteral("WS"), rows, now)) {
            svc.lists().markPositionWrite(accountKey, now);
            return;
        }
        svc.lists().markPositionWrite(accountKey, now);
        // Rows this program derived itself do not count as word from the exchange, so an
        // optimistic write leaves the exchange mark where it was.
        if (!svc.lists().writingOptimisticPosition())
            svc.lists().markExchangePositionWrite(accountKey, now);
        if (OrderService::hasPositiveFuturesPositionRows(rows))
            svc.lists().markNonEmptyPositions(accountKey, now);
    }
    // The list takes copies; the rows as handed in are moved into their events below.
    svc.lists().replaceByAccount(list, accountKey, OrderRows(rows));
    // Stays empty for a list that matches none of the branches; such a list is replaced without an
    // event.
    std::optional<OrderServiceRuntimeEventKind> kind;
    OrderMarketType market = OrderMarketType::futures;
    if (&list == &svc.futuresPositions()) {
        kind = OrderServiceRuntimeEventKind::positionUpdate;
    } else if (&list == &svc.futuresOpenOrders() || &list == &svc.futuresOrderHistory()) {
        kind = OrderServiceRuntimeEventKind::orderSnapshot;
    } else if (&list == &svc.spotOpenOrders() || &list == &svc.spotOrderHistory()) {
        kind = OrderServiceRuntimeEventKind::orderSnapshot;
        market = OrderMarketType::spot;
    } else if (&list == &svc.spotTradeHistory()) {
        kind = OrderServiceRuntimeEventKind::tradeUpdate;
        market = OrderMarketType::spot;
    }
    if (!kind)
        return;
    // One event goes out per row, so replacing with an empty set emits none.
    for (OrderRow& row : rows) {
        // Read before the row is moved into the event, since a moved-from row can no longer be
        // relied on to hold its platform.
        const QString platform = R::text(row, "platform");
        svc.emitRuntimeEvent(accountKey, *kind, market, std::move(row), platform);
    }
}

void OrderSocketIngest::wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    // The write time belongs to open orders; an upsert into a history list leaves it unchanged.
    if (&list == &svc.futuresOpenOrders() || &list == &svc.spotOpenOrders())
        svc.lists().markOrderWrite(accountKey, svc.epochNowMs());
    svc.lists().upsertOrderByAccount(list, accountKey, row);
}

void OrderSocketIngest::wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, OrderRow&& row)
{
    if (&list == &svc.futuresOpenOrders() || &list == &svc.spotOpenOrders())
        svc.lists().markOrderWrite(accountKey, svc.epochNowMs());
    svc.lists().upsertOrderByAccount(list, accountKey, std::move(row));
}

// Removing from an open-order list also records the row as recently removed by the socket, before
// the list drops it. Removal from other lists leaves no such record.
void OrderSocketIngest::wsRemoveOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    if (&list == &svc.futuresOpenOrders() || &list == &svc.spotOpenOrders()) {
        svc.lists().markOrderWrite(accountKey, svc.epochNowMs());
        svc.lists().rememberRecentWsRemovedOpenOrder(accountKey, row);
    }
    svc.lists().removeOrderByAccount(list, accountKey, row);
}

void OrderSocketIngest::wsMarkPositionUpdated(const QString& accountKey)
{
    if (!accountKey.isEmpty()) {
        svc.lists().markPositionWrite(accountKey, svc.epochNowMs());
        // Reads back the time just stored instead of asking the clock again, so the two marks do
        // not drift apart by a few milliseconds.
        svc.lists().markExchangePositionWrite(accountKey, svc.lists().lastPositionWriteAtMs(accountKey));
    }
}

void OrderSocketIngest::wsSyncPositionsTpSl(const QString& accountKey, bool preserveExistingWhenMissing)
{
    svc.lists().syncPositionsTpSl(accountKey, preserveExistingWhenMissing);
}

OrderRows OrderSocketIngest::wsDecorateOrders(const OrderRows& rows, const QString& accountKey,
                                         const QString& accountLabel, const QString& platform) const
{
    return svc.lists().decorateOrders(rows, accountKey, accountLabel, platform);
}

QString OrderSocketIngest::wsResolveAccountLabel(const QString& accountKey) const
{
    return svc.lists().resolveAccountLabel(accountKey);
}

// Decides whether a held position survives a zero report. A recorded recent close overrules
// everything else; after that the row is kept if the account had non-empty positions a short while
// ago, or if the row itself is a fresh optimistic one. False lets the zero take effect.
bool OrderSocketIngest::wsShouldPreserveRecentOptimisticFuturesPositionOnZero(const QString& accountKey,
                                                                         const OrderRow* held)
{
    if (!held)
        return false;
    // Written as a negated comparison so that NaN is turned away along with zero; abs lets a short
    // held as a negative quantity pass.
    if (!(std::abs(R::num(*held, "qty")) > 0))
        return false;
    if (svc.lists().shouldSuppressRecentClosedFuturesPosition(accountKey, *held))
        return false;
    const qint64 now = svc.epochNowMs();
    const qint64 lastNonEmpty = svc.lists().lastNonEmptyPositionsAtMs(accountKey);
    // A time of zero or less is read as no record, which would otherwise be compared with the
    // clock as if it were a real moment.
    if (lastNonEmpty > 0 && now - lastNonEmpty < OrderService::kSocketConfirmedPositionWindowMs)
        return true;
    const Json* flag = held->if_contains("__optimisticPosition");
    if (flag && flag->is_bool() && flag->get_bool()) {
        qint64 at = 0;
        if (const Json* v = held->if_contains("__optimisticPositionAt"))
            at = OrderRowRules::parseTimeToInt(*v);
        // An optimistic row without a usable stamp falls back to its general time value. If that
        // is missing too, the row has no provable age and is not preserved.
        if (!(at > 0))
            at = OrderRowRules::resolveTimeValue(*held);
        if (at > 0 && now - at < OrderService::kOptimisticRowWindowMs)
            return true;
    }
    return false;
}

namespace {

// Collapses each run of blanks and hyphens into one underscore: " partially - filled " becomes
// "PARTIALLY_FILLED". The pattern is static, so it is built once.
QString normalizeWsFuturesOrderStatus(const QString& status)
{
    static const QRegularExpression runs(QStringLiteral("[\\s\\-]+"));
    return status.trimmed().toUpper().replace(runs, QStringLiteral("_"));
}

bool isWsFuturesTerminalFilledStatus(const QString& normalized)
{
    // Underscores are dropped on a copy so that one literal covers both spellings: "FULLY_FILLED"
    // and "FULLYFILLED" compare equal here.
    const QString s = QString(normalized).remove(u'_');
    return s == QLatin1String("FILLED") || s == QLatin1String("FULLYFILLED") || s == QLatin1String("FULLFILLED")
        || s == QLatin1String("DONE");
}

bool isWsFuturesPartiallyFilledStatus(const QString& normalized)
{
    const QString s = QString(normalized).remove(u'_');
    return s == QLatin1String("PARTIALLYFILLED") || s == QLatin1String("PARTFILLED")
        || s == QLatin1String("PARTIALFILL") || s == QLatin1String("PARTIALFILLED");
}

QString normalizeWsFuturesTargetPositionSide(const QString& side)
{
    return OrderRowRules::resolveLongShort(side);
}

// Prefers positionSide and falls back to side when that is blank, then passes through the same
// normaliser as the order's target side. Both ends of the later comparison depend on sharing that
// form.
QString normalizeWsFuturesPositionSide(const OrderRow& row)
{
    QString side = R::text(row, "positionSide");
    if (side.trimmed().isEmpty())
        side = R::text(row, "side");
    return normalizeWsFuturesTargetPositionSide(OrderService::resolveComparablePositionSide(side, QString()));
}

// Selling reduces a long and buying reduces a short. An empty or unrecognised side on either end
// gives false, so an unclear order is not taken for a close.
bool isWsFuturesOppositeCloseAction(const QString& orderSide, const QString& positionSide)
{
    return (orderSide == QLatin1String("SELL") && positionSide == QLatin1String("LONG"))
        || (orderSide == QLatin1String("BUY") && positionSide == QLatin1String("SHORT"));
}

} // namespace

// Drops marks older than the window from both maps together, since they share keys. The key is
// used for the quantity map before erase invalidates the iterator, and erase hands back the next
// one. A mark exactly as old as the window stays.
void OrderSocketIngest::cleanupWsAppliedFuturesCloseOrderQtyMarks(qint64 now)
{
    for (auto it = m_wsAppliedCloseOrderQtyAtMs.begin(); it != m_wsAppliedCloseOrderQtyAtMs.end();) {
        if (now - it.value() > OrderService::kAppliedCloseQtyWindowMs) {
            m_wsAppliedCloseOrderQty.remove(it.key());
            it = m_wsAppliedCloseOrderQtyAtMs.erase(it);
        } else {
            ++it;
        }
    }
}

// Applies a filled close order to the account's positions and returns true when it changed them.
// It works on a local set of rows: find the fill, decide that the order closes something, choose
// the row, subtract what is new, then write the whole set back. The early returns all come before
// the first change to shared state.
bool OrderSocketIngest::wsApplyFuturesCloseOrderToPositions(const QString& accountKeyIn, const OrderRow& order,
                                                       const QString& platform)
{
    const QString accountKey = accountKeyIn.trimmed();
    const QString symbol = OrderPositions::symbolOf(order);
    if (accountKey.isEmpty() || symbol.isEmpty())
        return false;
    OrderRows positions = svc.lists().currentAccountOrders(svc.futuresPositions(), accountKey);
    if (positions.empty())
        return false;
    const QString status = normalizeWsFuturesOrderStatus(R::text(order, "status"));
    const bool terminal = isWsFuturesTerminalFilledStatus(status);
    const bool filledStatus = terminal || isWsFuturesPartiallyFilledStatus(status);
    std::vector<Json> fillCandidates;
    for (const char* key : {"filledQty", "executedQty", "baseExecutedQty", "actualQty", "fillSz", "accFillSz",
                            "cumExecQty", "cumQty"})
        fillCandidates.push_back(order.contains(key) ? order.at(key) : Json());
    // The order's own size is considered only once the status reports a fill; otherwise an
    // untouched open order would look executed.
    if (filledStatus)
        for (const char* key : {"baseQty", "qty"})
            fillCandidates.push_back(order.contains(key) ? order.at(key) : Json());
    const double filled = OrderService::firstPositiveOrderNumber(fillCandidates);
    const bool closePosition = order.contains("closePosition") && OrderService::isTruthyOrderExtraFlag(order.at("closePosition"));
    const bool reduceOnly = order.contains("reduceOnly") && OrderService::isTruthyOrderExtraFlag(order.at("reduceOnly"));
    const QString tradeSide = firstNonEmptyText(order, {"tradeSide", "offset", "execType"});
    const QString orderSide = firstNonEmptyText(order, {"side", "closeSide", "S"});
    if (!filledStatus && !(filled > 0))
        return false;
    // A fill status without a quantity is enough only for a close-position order, because there
    // the size can be taken from the held row.
    if (!(filled > 0) && !closePosition)
        return false;
    bool isClose = reduceOnly || closePosition || tradeSide == QLatin1String("CLOSE")
        || tradeSide == QLatin1String("CLOSE_LONG") || tradeSide == QLatin1String("CLOSE_SHORT");
    QString explicitSource = R::text(order, "positionSide");
    if (explicitSource.trimmed().isEmpty())
        explicitSource = R::text(order, "holdSide");
    const QString explicitSide =
        normalizeWsFuturesTargetPositionSide(OrderService::resolveComparablePositionSide(explicitSource, QString()));
    // A side named by the order wins. Without one, the target is derived from the direction of the
    // order.
    const QString targetSide =
        explicitSide.isEmpty() ? OrderService::resolveWsFuturesCloseTargetSideFromOrderSide(orderSide) : explicitSide;
    std::vector<int> matches;
    for (int i = 0; i < int(positions.size()); ++i)
        if (OrderPositions::symbolOf(positions[std::size_t(i)]) == symbol)
            matches.push_back(i);
    if (matches.empty())
        return false;
    int chosen = -1;
    if (!targetSide.isEmpty()) {
        for (int i : matches) {
            if (normalizeWsFuturesPositionSide(positions[std::size_t(i)]) == targetSide) {
                chosen = i;
                break;
            }
        }
    }
    // A declared close whose side matched no row still takes the symbol's sole position. With two
    // rows the choice would be a guess, so none is made.
    if (chosen < 0 && isClose && matches.size() == 1)
        chosen = matches.front();
    // No closing flag was given, so the close is inferred from direction. A SELL without a
    // position side closes a lone LONG, but if LONG and SHORT rows both exist it is left alone, as
    // it may be opening a short.
    if (!isClose) {
        if (chosen >= 0
            && isWsFuturesOppositeCloseAction(orderSide, normalizeWsFuturesPositionSide(positions[std::size_t(chosen)]))
            && (!explicitSide.isEmpty() || matches.size() == 1)) {
            isClose = true;
        } else if (matches.size() == 1
                   && isWsFuturesOppositeCloseAction(orderSide,
                                                     normalizeWsFuturesPositionSide(positions[std::size_t(matches[0])]))) {
            chosen = matches.front();
            isClose = true;
        }
    }
    if (!isClose || chosen < 0)
        return false;

    // The key joins account, platform, symbol and id, since an order id alone need not be unique
    // across exchanges. An order without an id gets an empty key, which bypasses both the look-up
    // and the record below.
    QString applyId = firstNonEmptyText(order, {"orderId", "ordId", "algoId", "clientOrderId", "clOrdId",
                                                "clientAlgoId", "clientOid"});
    const QString applyKey = applyId.isEmpty()
        ? QString()
        : QStringList{accountKey, OrderService::normalizePlatformKey(platform), symbol, applyId}.join(u'|');
    const double applied = applyKey.isEmpty() ? 0 : m_wsAppliedCloseOrderQty.value(applyKey, 0);
    // Fills are treated as running totals, so only the growth is taken off: with 0.1 already
    // applied and 0.3 now reported, 0.2 is closed. A repeat of 0.3 leaves nothing and ends at the
    // next check.
    double closeQty = filled > 0 ? std::max(filled - applied, 0.0) : 0;
    if (filled > 0 && !(closeQty > 1e-10))
        return false;
    OrderRow& row = positions[std::size_t(chosen)];
    const double beforeQty = std::abs(R::num(row, "qty"));
    if (!(beforeQty > 0))
        return false;
    // A finished close-position order that reports no quantity is taken to have closed the whole
    // row.
    if (!(closeQty > 0) && closePosition && terminal)
        closeQty = beforeQty;
    if (!(closeQty > 0))
        return false;
    // The small tolerance keeps floating-point residue from surviving as a tiny leftover position.
    const bool full = (closePosition && terminal) || beforeQty <= closeQty + 1e-8;
    const qint64 now = svc.epochNowMs();
    double afterQty = 0;
    if (full) {
        // Must come before the erase: row refers into positions and would no longer denote the
        // closed position afterwards.
        svc.markRecentFuturesPositionClose(accountKey, R::text(row, "positionSide"), R::text(row, "side"), symbol);
        positions.erase(positions.begin() + chosen);
    } else {
        const double remaining = std::max(beforeQty - closeQty, 0.0);
        // Money fields shrink in step with the quantity: closing 0.2 of 0.5 leaves 0.3, a ratio of
        // 0.6, so a margin of 100 becomes 60. Fields that are absent stay absent.
        const double ratio = remaining / beforeQty;
        OrderRow copy = row;
        copy["qty"] = remaining;
        copy["time"] = now;
        for (const char* key : {"notional", "margin", "marginBalance", "maintMargin", "initialMargin", "unrealizedPnl"}) {
            const Json* v = copy.if_contains(key);
            if (!v)
                continue;
            const double d = OrderRowRules::toDouble(*v);
            if (d != 0)
                copy[key] = d * ratio;
        }
        row = std::move(copy);
        afterQty = remaining;
    }
    // Stores the cumulative fill, not the part just closed, because the next report is compared
    // with the total. Old marks are swept here, so the maps are trimmed whenever a new one is
    // recorded.
    if (!applyKey.isEmpty() && filled > 0) {
        cleanupWsAppliedFuturesCloseOrderQtyMarks(now);
        m_wsAppliedCloseOrderQty[applyKey] = filled;
        m_wsAppliedCloseOrderQtyAtMs[applyKey] = now;
    }
    // Goes through the common replace path so that write marks and position events follow as for
    // rows from the socket; the take-profit and stop-loss sync comes after, when the list holds
    // the new rows.
    wsReplaceByAccount(svc.mutableFuturesPositions(), accountKey,
                       svc.lists().decorateOrders(positions, accountKey, svc.lists().resolveAccountLabel(accountKey), platform));
    svc.lists().syncPositionsTpSl(accountKey, true);
    qDebug().noquote() << "[OrderService][WS][position][optimistic-close] platform=" + platform + " accountKey="
                              + accountKey + " symbol=" + symbol + " orderSide=" + orderSide + " targetSide="
                              + targetSide + " closeQty=" + QString::number(closeQty) + " beforeQty="
                              + QString::number(beforeQty) + " afterQty=" + QString::number(afterQty);
    return true;
}

} // namespace morvi
