// Account queries of a Bitget account and its private-socket events in the order service's rows.
#include <stdexcept>

#include <QCryptographicHash>
#include <QDebug>
#include <QHash>

#include "common/services/bitget/bitget_account_rows.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/restored_order_pushes.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bitget;

namespace {

namespace R = OrderRowRules;

// Each entry is sent as the "type" of a strategy-order request and then written into every row
// that request returns, so adding one adds a request per product type and another for spot.
constexpr const char* kStrategyTypes[] = {"trigger", "tpsl"};

// A null type leaves the parameter out, which asks for the plain order list. listKeyOf then reads
// an empty type, so plain and strategy lists still get separate keys.
QueryParams listQuery(const QString& category, const char* type = nullptr)
{
    QueryParams q;
    q[QStringLiteral("category")] = category;
    q[QStringLiteral("limit")] = QStringLiteral("100");
    if (type)
        q[QStringLiteral("type")] = QString::fromLatin1(type);
    return q;
}

// The window ends at the moment of the call, so two reads of the same list never share their start
// and end times reliably. That is why listKeyOf leaves both out of the key.
QueryParams historyQuery(const QString& category, const char* type = nullptr)
{
    QueryParams q = listQuery(category, type);
    const qint64 end = Clock::instance().epochMs();
    q[QStringLiteral("startTime")] = QString::number(end - BitgetService::kHistoryWindowMs);
    q[QStringLiteral("endTime")] = QString::number(end);
    return q;
}

// Names one list of one key: the key's digest, the path, the product type and the order kind.
QString keyDigest(const QString& apiKey)
{
    // Twelve hex digits are the first 48 bits of the SHA-256 digest. The maps are keyed by this,
    // so the API key itself does not appear in them, and a key with stray spaces around it finds
    // the same entries.
    return QString::fromLatin1(
        QCryptographicHash::hash(apiKey.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

QString listKeyOf(const QString& apiKey, const QString& path, const QueryParams& query)
{
    // Only the category and type of the query count. A plain list gives
    // "<digest>|/api/v3/trade/unfilled-orders|USDT-FUTURES|" and its TP/SL counterpart has the
    // strategy path and ends in "|tpsl". With the times included, a later history read would never
    // find the rows remembered by an earlier one.
    return keyDigest(apiKey) + u'|' + path + u'|' + query.value(QStringLiteral("category")) + u'|'
        + query.value(QStringLiteral("type"));
}

QString keptFailuresKey(const QString& apiKey, TradePlatformService::AccountQuery query)
{
    // One entry covers a whole account query, whichever of its lists failed, whereas listKeyOf
    // names a single list.
    return keyDigest(apiKey) + u'|' + QString::number(int(query));
}

// The row with the account's fields, as the order service decorates rows (without copying it).
OrderRow decoratedRow(OrderRow row, const QString& accountKey, const QString& label, const QString& platform)
{
    OrderRowRules::setAccountFields(row, accountKey, label, platform);
    return row;
}

bj::object withStrategy(const bj::value& row, const char* type)
{
    // The reply's rows are read-only here, so the type that was asked for goes into a copy. It
    // replaces any strategyType the row already carries.
    bj::object copy = row.get_object();
    copy["strategyType"] = type;
    return copy;
}

// A row whose order id is already listed fills in that row's empty values; any other is appended.
void appendMergedById(QList<Json>& rows, bj::object row)
{
    // A row without an id cannot be matched to another, so it skips the search and is appended
    // even if an equal one is listed.
    const QString id = text(row, "orderId").trimmed();
    if (!id.isEmpty())
        for (Json& held : rows) {
            bj::object& h = held.as_object();
            if (text(h, "orderId").trimmed() != id)
                continue;
            for (const auto& kv : row) {
                const bj::value* was = h.if_contains(kv.key());
                // Null, an empty string, zero and false all count as empty. A held price of 0
                // takes the new row's 5, but a held quantity of 2 stays 2 when the new row says 3.
                // The list read first therefore wins wherever it has a real value.
                const bool empty = !was || was->is_null() || (was->is_string() && was->get_string().empty())
                    || (was->is_number() && num(was) == 0) || (was->is_bool() && !was->get_bool());
                if (empty)
                    h[kv.key()] = kv.value();
            }
            return;
        }
    rows.append(Json(std::move(row)));
}

// Null is passed over, but an empty string or a zero ends the search. With cumExecQty 0 and
// filledQty 3 the result is the 0, so the order of the names matters.
const bj::value* firstOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = o.if_contains(k); v && !v->is_null())
            return v;
    return nullptr;
}

// A frame's topic in the unified account's names: "topic" else "channel", the classic plural names too.
QString userTopic(const bj::object& arg)
{
    const QString t = text(firstOf(arg, {"topic", "channel"})).trimmed().toLower();
    if (t == QLatin1String("positions"))
        return QStringLiteral("position");
    if (t == QLatin1String("orders"))
        return QStringLiteral("order");
    if (t == QLatin1String("fills"))
        return QStringLiteral("fill");
    if (t == QLatin1String("orders-algo"))
        return QStringLiteral("strategy-order");
    // Any other topic passes through in lower case, and applyUserEvent does nothing with a name it
    // does not compare against.
    return t;
}

// An order item as the order guard reads it: Bitget ids are digits, its statuses a fixed set.
WsOrderEventGuard::Event orderEventOf(const QString& accountKey, const bj::object& item, bool plan,
                                      const QString& category)
{
    // Both lists hold lower-case spellings, matching the lowered status below. Every terminal
    // status must also be in this list, or an order could be final and unknown at once.
    // "triggered", "executing" and the partial fills are known but not terminal.
    static const QStringList statuses{"live", "new", "init", "partially_filled", "partial_fill", "partial-fill",
                                      "filled", "full_fill", "full-fill", "cancelled", "canceled", "cancel",
                                      "rejected", "expire", "expired", "not_trigger", "untriggered", "triggered",
                                      "executed", "executing", "fail_trigger", "fail_execute", "failed"};
    static const QStringList terminal{"filled", "full_fill", "full-fill", "cancelled", "canceled", "cancel",
                                      "rejected", "expire", "expired", "executed", "fail_trigger", "fail_execute",
                                      "failed"};
    WsOrderEventGuard::Event e;
    e.accountKey = accountKey;
    // Plan orders get a scope of their own, such as "plan-spot" beside "spot", so a plan id and a
    // plain order id with the same digits are told apart.
    e.scope = (plan ? QStringLiteral("plan-") : QString()) + (category == QLatin1String("SPOT") ? "spot" : "futures");
    e.orderId = WsOrderEventGuard::idText(firstOf(item, {"orderId", "id"}));
    e.idWellFormed = WsOrderEventGuard::digitsOnly(e.orderId);
    // The first non-null name supplies the status. It is trimmed and lowered because the two lists
    // are compared by exact text.
    e.status = text(firstOf(item, {"orderStatus", "status", "state", "planStatus"})).trimmed().toLower();
    e.statusKnown = statuses.contains(e.status);
    e.terminal = terminal.contains(e.status);
    e.numbersFinite = WsOrderEventGuard::finiteNumbers(
        item, {"price", "qty", "size", "amount", "cumExecQty", "filledQty", "baseVolume", "avgPrice", "priceAvg",
               "triggerPrice", "takeProfit", "stopLoss", "cumExecValue", "quoteVolume", "fee", "leverage"});
    e.eventTimeMs = integer(firstOf(item, {"updatedTime", "uTime", "updateTime"}));
    e.executedQty = num(firstOf(item, {"cumExecQty", "filledQty", "baseVolume"}));
    return e;
}

// A fill of an opening futures order shows its position at once, until the exchange's own position
// frame or read replaces it. A position the exchange already reported is left to its next frame: a
// fill is never added to it.
bool upsertOptimisticPosition(OrderService& orders, const QString& accountKey, const OrderRow& order)
{
    // Orders that reduce or close a position must not show a new one, so any of these three marks
    // ends the attempt before quantities are looked at.
    if (R::isTrue(order, "reduceOnly") || R::isTrue(order, "closePosition")
        || R::upperTrimmed(order, "tradeSide") == QLatin1String("CLOSE"))
        return false;
    // The executed quantity decides when it is positive. Without one, a status that speaks of a
    // fill lets the order's own quantity stand in. An order with neither, such as one just placed,
    // leaves the positions untouched.
    double filled = R::num(order, "executedQty");
    if (!(filled > 0)) {
        const QString status = R::upperTrimmed(order, "status");
        if (status.contains(QLatin1String("FILLED")) || status.contains(QLatin1String("PARTIALLY"))
            || status.contains(QLatin1String("PART_FILLED")))
            filled = std::abs(R::num(order, "qty"));
    }
    const QString symbol = R::trimmed(order, "symbol").toUpper();
    if (!(filled > 0) || symbol.isEmpty())
        return false;
    // The side is taken from positionSide, then holdSide, and only then from the order's
    // direction: BUY gives LONG and SELL gives SHORT. That last step relies on closing orders
    // having been turned away above, since a SELL that closes a long would otherwise read as a new
    // short.
    QString side = normalizePositionSide(R::text(order, "positionSide"));
    if (side != QLatin1String("LONG") && side != QLatin1String("SHORT"))
        side = normalizePositionSide(R::text(order, "holdSide"));
    if (side != QLatin1String("LONG") && side != QLatin1String("SHORT")) {
        const QString s = R::upperTrimmed(order, "side");
        side = s == QLatin1String("BUY") ? QStringLiteral("LONG") : s == QLatin1String("SELL") ? QStringLiteral("SHORT") : QString();
    }
    if (side.isEmpty())
        return false;
    const QString key = positionKey(symbol, side, R::text(order, "side"));
    OrderRows rows;
    // The loop copies all rows of the account, not just the match, because the whole set is handed
    // back at the end. target is the index of the first row with the same key, or -1 when the
    // position is new.
    int target = -1;
    for (const OrderRow& r : orders.futuresPositions().accountRows(accountKey)) {
        if (target < 0 && positionKey(R::text(r, "symbol"), R::text(r, "positionSide"), R::text(r, "side")) == key)
            target = int(rows.size());
        rows.push_back(r);
    }
    // The mark is set further down on each row built here, so a later event of the order finds its
    // own row and refreshes it. A matching row without the mark is left as it is.
    if (target >= 0 && !R::isTrue(rows[std::size_t(target)], "__optimisticPosition"))
        return false;
    // Starting from the held row keeps the fields this order says nothing about.
    OrderRow row = target >= 0 ? rows[std::size_t(target)] : OrderRow();
    double price = 0;
    // The average fill price is preferred, then the order price, then its current price, and the
    // last kline close serves when none is positive. If that is missing too, price stays 0 and the
    // price fields below are not written.
    for (std::string_view k : {"avgPrice", "price", "currentPrice"})
        if (const double p = R::num(order, k); p > 0) {
            price = p;
            break;
        }
    if (!(price > 0))
        price = orders.lastKlineClose(symbol).value_or(0);
    const qint64 now = Clock::instance().epochMs();
    row["symbol"] = toStd(symbol);
    row["productType"] = toStd(R::trimmed(order, "productType"));
    // The row's side follows the position side and not the order, so LONG is always stored with
    // BUY and SHORT with SELL.
    row["side"] = side == QLatin1String("LONG") ? "BUY" : "SELL";
    row["positionSide"] = toStd(side);
    // Later events of the same order carry its whole executed quantity: the larger one, never a sum.
    row["qty"] = std::max(std::abs(R::num(row, "qty")), filled);
    if (price > 0)
        row["openAvgPrice"] = price;
    // This only fills a gap. A price the row already holds stays until the kline close further
    // down is applied.
    if (!(R::num(row, "currentPrice") > 0) && price > 0)
        row["currentPrice"] = price;
    // Only positive values are copied, so an event without take-profit or stop-loss prices does
    // not wipe those the row already has.
    for (std::string_view k : {"takeProfitPrice", "stopLossPrice"})
        if (const double p = R::num(order, k); p > 0)
            row[k] = p;
    const QString marginType = R::upperTrimmed(order, "marginType");
    if (!marginType.isEmpty())
        row["marginType"] = toStd(marginType);
    if (const double leverage = R::num(order, "leverage"); leverage > 0)
        row["leverage"] = leverage;
    // Once either the order or the held row says perpetual, the row stays so, even if a later
    // event omits the field.
    row["isPerpetual"] = R::isTrue(order, "isPerpetual") || R::isTrue(row, "isPerpetual");
    // The opening time is set once, from the order's time or else from now, and later events leave
    // it alone. The "time" field moves with each event.
    const qint64 openTime = R::resolveTimeValue(order);
    if (!(R::num(row, "openTime") > 0))
        row["openTime"] = openTime > 0 ? openTime : now;
    row["time"] = now;
    row["__optimisticPosition"] = true;
    row["__optimisticPositionAt"] = now;
    const QString platform = QString::fromLatin1(kPlatform);
    orders.ensurePositionKlineSubscribed(platform, symbol);
    // A positive kline close takes precedence over the order's price when the row is valued. With
    // neither, the row goes in without being priced.
    if (const auto close = orders.lastKlineClose(symbol); close && *close > 0)
        orders.applyPriceToPosition(row, *close);
    else if (price > 0)
        orders.applyPriceToPosition(row, price);
    orders.applyEquityMarginRatio(row, accountKey);
    if (target >= 0)
        rows[std::size_t(target)] = std::move(row);
    else
        rows.push_back(std::move(row));
    orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey,
                              orders.wsDecorateOrders(rows, accountKey, orders.wsResolveAccountLabel(accountKey),
                                                      platform));
    qDebug().noquote() << "[Bitget][WS][position][optimistic-order-upsert] accountKey=" + accountKey + " symbol=" + symbol
                              + " side=" + side + " qty=" + QString::number(std::max(filled, 0.0)) + " avg="
                              + QString::number(price);
    return true;
}

// A futures position frame merged into the account's positions by position key.
void applyPositionFrame(OrderService& orders, const QString& accountKey, const bj::object& msg, const bj::object& arg,
                        const bj::array& items)
{
    // The first non-null name gives the action. Only "snapshot" is treated specially below; any
    // other value, or none, means a merge into the held positions.
    QString action;
    for (std::string_view k : {"action", "eventType", "event"})
        if (const auto* v = field(msg, k); v && !v->is_null()) {
            action = text(v).toLower();
            break;
        }
    QString frameType;
    for (std::string_view k : {"category", "instType", "productType"})
        if (const auto* v = field(arg, k); v && !v->is_null()) {
            frameType = text(v).trimmed().toUpper();
            break;
        }
    // "UTA" names the unified account and not a product type. It is cleared so that it is neither
    // compared with a row's product type nor used as the type of an item without a category.
    const bool unified = frameType == QLatin1String("UTA");
    if (unified)
        frameType.clear();
    std::vector<const bj::object*> kept;
    for (const bj::value& v : items) {
        const auto* item = v.if_object();
        if (!item)
            continue;
        // The item's own category goes before the frame's type. An item marked "SPOT" is dropped,
        // "USDT-FUTURES" is kept, and one with no type from either source is kept and resolved
        // from its symbol later.
        const QString category = text(*item, "category").trimmed().toUpper();
        const QString type = category.isEmpty() ? frameType : category;
        if (type.isEmpty() || type.contains(QLatin1String("FUTURES")))
            kept.push_back(item);
    }
    const bool snapshot = action == QLatin1String("snapshot");
    // An empty result means something only in a snapshot that states its scope: there are no
    // positions left, and the held rows must go. Any other frame without futures items ends here,
    // before the positions are marked as updated.
    if (kept.empty() && !(snapshot && (unified || !frameType.isEmpty())))
        return;
    // Held rows may lack a product type, so the quote currency at the end of the symbol decides:
    // "BTCUSDT" gives USDT-FUTURES. Any other ending gives an empty text, which never equals the
    // frame's type, so a typed snapshot leaves that row in place.
    const auto productTypeOf = [](const bj::object& row) {
        const QString type = text(row, "productType").trimmed().toUpper();
        if (!type.isEmpty())
            return type;
        const QString symbol = text(row, "symbol").toUpper();
        return symbol.endsWith(QLatin1String("USDT"))   ? QStringLiteral("USDT-FUTURES")
               : symbol.endsWith(QLatin1String("USDC")) ? QStringLiteral("USDC-FUTURES")
                                                        : QString();
    };
    orders.wsMarkPositionUpdated(accountKey);
    // The account's positions by key, in their order: a frame changes the positions it names and no other,
    // unless it is a full snapshot of its product type (or of the whole unified account).
    QStringList order;
    // The hash finds a position by key but has no order of its own. The list beside it remembers
    // the sequence in which the rows are written back.
    QHash<QString, bj::object> byKey;
    for (const OrderRow& row : orders.futuresPositions().accountRows(accountKey)) {
        // A typed snapshot drops the held rows of its type, and only those its items name come
        // back. A unified snapshot drops rows only when it kept no item; with items it is merged
        // like any other frame.
        if (snapshot && (unified ? kept.empty() : (!frameType.isEmpty() && productTypeOf(row) == frameType)))
            continue;
        const QString key = positionKey(text(row, "symbol"), text(row, "positionSide"), text(row, "side"));
        if (!byKey.contains(key))
            order << key;
        byKey.insert(key, row);
    }
    for (const bj::object* item : kept) {
        QString type = text(*item, "category").trimmed().toUpper();
        // The product type comes from the item, then the frame, then the symbol. The merge needs
        // one even when the frame came from the unified account and its type was cleared above.
        if (type.isEmpty())
            type = frameType.isEmpty() ? resolveProductType({}, text(*item, "symbol")) : frameType;
        // This key uses the item's raw field names, because the held row must be found before the
        // merge. The key of the merged row is computed afterwards and can differ, for instance
        // when the merge settles on another side.
        const QString lookup = positionKey(text(firstOf(*item, {"symbol", "instId"})),
                                           text(firstOf(*item, {"holdSide", "posSide"})), QString());
        const auto held = byKey.constFind(lookup);
        // The merge is given a pointer to the row inside the hash, or null for a new position. It
        // has to finish before the hash is changed below, because an insert or removal may
        // invalidate that pointer.
        const bj::object row = mergeFuturesPosition(*item, held == byKey.cend() ? nullptr : &*held, type);
        const QString own = positionKey(text(row, "symbol"), text(row, "positionSide"), text(row, "side"));
        const auto* qty = field(row, "qty");
        // A quantity of zero closes the position, and both keys are removed in case the held row
        // sits under the raw one. A missing or null quantity is not taken as zero, so a partial
        // frame does not close anything by omission.
        if (qty && !qty->is_null() && num(qty) == 0) {
            byKey.remove(own);
            if (!lookup.isEmpty() && lookup != own)
                byKey.remove(lookup);
            continue;
        }
        if (!byKey.contains(own))
            order << own;
        byKey.insert(own, row);
    }
    const QString platform = QString::fromLatin1(kPlatform);
    OrderRows rows;
    for (const QString& key : order) {
        // A key can be listed without a row, after a close, or twice, when a position is closed
        // and reported again within one frame. Looking the row up and erasing it once taken means
        // each position is written at most one time.
        auto it = byKey.find(key);
        if (it == byKey.end())
            continue;
        OrderRow row = std::move(*it);
        byKey.erase(it);
        const QString symbol = text(row, "symbol");
        // A row without a symbol has no kline to price it by. It is still written back, only
        // without the price and margin steps.
        if (!symbol.isEmpty()) {
            orders.ensurePositionKlineSubscribed(platform, symbol);
            if (const auto close = orders.lastKlineClose(symbol); close && *close > 0)
                orders.applyPriceToPosition(row, *close);
            orders.applyEquityMarginRatio(row, accountKey);
        }
        rows.push_back(std::move(row));
    }
    orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey,
                              orders.wsDecorateOrders(rows, accountKey, orders.wsResolveAccountLabel(accountKey),
                                                      platform));
}

} // namespace

QCoro::Task<BitgetService::ListRead> BitgetService::readList(QString apiKey, QString apiPassphrase,
                                                             QString apiSecret, QString path, QueryParams query,
                                                             QString what)
{
    // The arguments are taken by value because the coroutine is suspended during the request, and
    // references to a caller's temporaries could be gone when it resumes. The result has either
    // rows or a failure text, and a refused reply is reported through the latter instead of an
    // exception.
    const QString listKey = listKeyOf(apiKey, path, query);
    ListRead out;
    const BitgetReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret, path, query);
    if (r.ok()) {
        if (const auto list = extractList(*r.body)) {
            QList<Json> rows;
            for (const bj::value& e : *list)
                rows.append(e);
            out.rows = std::move(rows);
        } else {
            // A successful reply without a list is still a failure. Returned as an empty list, it
            // would look as if the account had no orders or positions left.
            out.failure = what + QStringLiteral(": data is not a list");
        }
    } else {
        // The exchange's code when it answered, else the HTTP status, else the transport's text.
        QString reason = r.code();
        if (reason.isEmpty() && r.status != 0)
            reason = QStringLiteral("HTTP ") + QString::number(r.status);
        // The reason is put in front only when the message lacks it: code "123" with "denied"
        // gives "123 denied", while "123 denied" stays as it is. An empty reason counts as
        // contained, so the message stands alone. HTTP status 502 with no message gives "HTTP
        // 502".
        const QString message = r.message();
        out.failure = what + QStringLiteral(": ")
            + (message.contains(reason) ? message : reason + (message.isEmpty() ? QString() : u' ' + message));
    }
    // The map is copied after the request has returned, and nothing is awaited between this and
    // the set below. A copy taken before the wait could overwrite what another list's read had
    // recorded meanwhile.
    QHash<QString, QString> failures = m_listFailures.value();
    // On success this also removes the old entry from the copy. The map is set only if an entry
    // went away or the text is new, so a list that keeps failing in the same way does not set it
    // on every read.
    const bool changed = out.rows ? failures.remove(listKey) > 0 : failures.value(listKey) != out.failure;
    if (!out.rows) {
        qDebug().noquote() << QStringLiteral("Bitget list failed, its rows kept: ") + out.failure;
        failures.insert(listKey, out.failure);
    }
    if (changed)
        m_listFailures.set(std::move(failures));
    co_return out;
}

// The entry is replaced as a whole, and an empty list removes it. The fetches call this last, so a
// fetch that throws does not get here and the earlier entry stands.
void BitgetService::noteKeptFailures(const QString& apiKey, AccountQuery query, QStringList failures)
{
    const QString key = keptFailuresKey(apiKey, query);
    if (failures.isEmpty())
        m_keptFailures.remove(key);
    else
        m_keptFailures.insert(key, std::move(failures));
}

// The result is empty when the last fetch that ran to its end read every list itself, and also
// when none has finished yet.
QStringList BitgetService::keptListFailures(const QString& apiKey, AccountQuery query) const
{
    return m_keptFailures.value(keptFailuresKey(apiKey, query));
}

// Callers pass only the mapped rows of a read that succeeded. Kept rows are never stored again, so
// the memory stays at the last real answer however many reads fail after it.
void BitgetService::rememberList(const QString& listKey, const QList<Json>& rows)
{
    m_lastListRows.insert(listKey, rows);
}

// No value means the list was never read, while an empty list means it was read and held nothing.
// rowsOrKept throws for the first and returns the second as a valid answer.
std::optional<QList<Json>> BitgetService::previousRows(const QString& listKey, ListKind kind) const
{
    const auto it = m_lastListRows.constFind(listKey);
    if (it == m_lastListRows.constEnd())
        return std::nullopt;
    const auto* orders = tryFind<OrderService>();
    // History rows are returned as they were last read, since a past order does not close. Without
    // an order service there is no current state to compare with, so the other kinds come back
    // unchanged as well.
    if (kind == ListKind::history || !orders)
        return *it;
    // A row closed since the last read (by a socket event) is not brought back; a row still held is
    // taken as it is held now.
    const OrderRowList& list = kind == ListKind::openOrders       ? orders->futuresOpenOrders()
                               : kind == ListKind::spotOpenOrders ? orders->spotOpenOrders()
                                                                  : orders->futuresPositions();
    // Orders are matched by id. Positions have none here, so product type, symbol and side
    // together identify them; the product type keeps equal symbols of two product types apart.
    auto identity = [kind](const bj::object& row) -> QString {
        if (kind != ListKind::positions)
            return text(row, "orderId").trimmed();
        return text(row, "productType").trimmed().toUpper() + u'|'
            + positionKey(text(row, "symbol"), text(row, "positionSide"), text(row, "side"));
    };
    const QString platform = QString::fromLatin1(kPlatform);
    // The hash stores pointers to rows in current, so that local copy must live as long as the
    // hash does. All accounts of the platform are collected, because the list key says nothing
    // about which account key the rows belong to.
    QHash<QString, QList<const bj::object*>> held;
    const OrderRows current = list.rows();
    for (const OrderRow& row : current)
        if (text(row, "platform").compare(platform, Qt::CaseInsensitive) == 0)
            held[identity(row)].append(&row);
    QList<Json> out;
    for (const Json& row : *it) {
        const QString id = identity(row.get_object());
        const auto h = held.constFind(id);
        // Rows that cannot be identified are dropped along with those no longer held. A lone "|"
        // is a position with neither product type nor key.
        if (id.isEmpty() || id == QLatin1String("|") || h == held.constEnd())
            continue;
        // One account holding it: its current form; several (the same position in two accounts):
        // the last read's.
        out.append(h->size() == 1 ? Json(*h->front()) : row);
    }
    return out;
}

namespace {

// Rows of one list, or those it keeps when its read failed; throws when a failed list was never read.
template <class Map>
QList<Json> rowsOrKept(const std::optional<QList<Json>>& read, const QString& failure,
                       const std::optional<QList<Json>>& kept, Map map)
{
    // The map function appends to the output itself, so it may also add nothing for an entry, as
    // the positions fetch does for a zero quantity. Kept rows were mapped when they were
    // remembered and do not pass through it again.
    if (read) {
        QList<Json> rows;
        for (const Json& e : *read)
            map(e, rows);
        return rows;
    }
    // Throwing ends the whole fetch, even if other lists were read. Returning the rest would pass
    // off an unknown list as an empty one.
    if (!kept)
        throw std::runtime_error("Bitget " + failure.toStdString());
    return *kept;
}

} // namespace

QCoro::Task<QList<Json>> BitgetService::fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    QStringList kept;
    // The lambda refers to the locals and parameters of this coroutine and takes the type by
    // reference. Each call must be awaited before the loop goes on; left running, it could outlive
    // what it refers to.
    auto readOne = [&](const QString& type, const char* strategy) -> QCoro::Task<void> {
        const QString path = strategy ? QStringLiteral("/api/v3/trade/unfilled-strategy-orders")
                                      : QStringLiteral("/api/v3/trade/unfilled-orders");
        const QueryParams query = listQuery(type, strategy);
        const QString listKey = listKeyOf(apiKey, path, query);
        const QString what = strategy ? QStringLiteral("fetch strategy orders(%1/%2)").arg(type, QLatin1String(strategy))
                                      : QStringLiteral("fetch open orders(%1)").arg(type);
        const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, query, what);
        // previousRows is called after the request has returned, so orders that socket events
        // closed during the wait are already missing from the rows it offers.
        const QList<Json> mine = rowsOrKept(read.rows, read.failure, previousRows(listKey, ListKind::openOrders),
                                            [&](const Json& e, QList<Json>& out) {
                                                out.append(strategy ? mapFuturesOrder(withStrategy(e, strategy), true, type)
                                                                    : mapFuturesOrder(e.get_object(), false, type));
                                            });
        if (read.rows)
            rememberList(listKey, mine);
        else
            kept << read.failure;
        rows.append(mine);
    };
    // Requests run one after another. Plain orders of all product types come first and the
    // strategy orders follow, which is also the order of the returned rows.
    for (const QString& type : futuresProductTypes())
        co_await readOne(type, nullptr);
    for (const QString& type : futuresProductTypes())
        for (const char* strategy : kStrategyTypes)
            co_await readOne(type, strategy);
    // This is reached only when every list was read or had earlier rows to fall back on. The
    // failures noted are those whose rows in this result are old.
    noteKeptFailures(apiKey, AccountQuery::futuresOpenOrders, std::move(kept));
    co_return rows;
}

QCoro::Task<QList<Json>> BitgetService::fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    QStringList kept;
    auto readOne = [&](const QString& type, const char* strategy) -> QCoro::Task<void> {
        const QString path = strategy ? QStringLiteral("/api/v3/trade/history-strategy-orders")
                                      : QStringLiteral("/api/v3/trade/history-orders");
        // Every request computes its own window, ending when that request is built. The list key
        // is the same each time, so remembered rows are found although the window has moved.
        const QueryParams query = historyQuery(type, strategy);
        const QString listKey = listKeyOf(apiKey, path, query);
        const QString what = strategy
            ? QStringLiteral("fetch strategy history(%1/%2)").arg(type, QLatin1String(strategy))
            : QStringLiteral("fetch order history(%1)").arg(type);
        const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, query, what);
        // As history, a failed list returns its last rows without a check against the rows held
        // now. They may reach back to the window of that earlier read.
        const QList<Json> mine = rowsOrKept(read.rows, read.failure, previousRows(listKey, ListKind::history),
                                            [&](const Json& e, QList<Json>& out) {
                                                out.append(strategy ? mapFuturesOrder(withStrategy(e, strategy), true, type)
                                                                    : mapFuturesOrder(e.get_object(), false, type));
                                            });
        if (read.rows)
            rememberList(listKey, mine);
        else
            kept << read.failure;
        rows.append(mine);
    };
    // Rows are grouped by product type here, each type's plain orders followed by its strategy
    // orders, unlike the open orders, where all plain lists come first.
    for (const QString& type : futuresProductTypes()) {
        co_await readOne(type, nullptr);
        for (const char* strategy : kStrategyTypes)
            co_await readOne(type, strategy);
    }
    noteKeptFailures(apiKey, AccountQuery::futuresOrderHistory, std::move(kept));
    co_return rows;
}

QCoro::Task<QList<Json>> BitgetService::fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    QStringList kept;
    for (const QString& type : futuresProductTypes()) {
        QueryParams q;
        // The query carries only a category, so the list key ends in an empty type part.
        q[QStringLiteral("category")] = type;
        const QString path = QStringLiteral("/api/v3/position/current-position");
        const QString listKey = listKeyOf(apiKey, path, q);
        const QString what = QStringLiteral("fetch positions(%1)").arg(type);
        const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, q, what);
        const QList<Json> mine = rowsOrKept(read.rows, read.failure, previousRows(listKey, ListKind::positions),
                                            [&](const Json& e, QList<Json>& out) {
                                                bj::object row = mapFuturesPosition(e.get_object(), type);
                                                // Entries with a zero quantity are dropped before
                                                // the rows are remembered, so a later failed read
                                                // cannot bring back an empty position.
                                                if (num(field(row, "qty")) != 0)
                                                    out.append(std::move(row));
                                            });
        if (read.rows)
            rememberList(listKey, mine);
        else
            kept << read.failure;
        rows.append(mine);
    }
    noteKeptFailures(apiKey, AccountQuery::futuresPositions, std::move(kept));
    co_return rows;
}

QCoro::Task<QList<Json>> BitgetService::fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                                    QString apiSecret)
{
    QList<Json> rows;
    QStringList kept;
    // Rows without a leverage or a return take the account's configured leverage, one settings
    // read per product type and symbol (the read failing leaves their leverage 0).
    QHash<QString, std::optional<bj::object>> settings;
    // The outer optional tells whether the settings were asked for, the inner one whether they
    // arrived. At most one request is made per call of this function, and only when some row needs
    // it; the hash above then holds the part picked out for each product type, symbol and margin
    // coin.
    std::optional<std::optional<bj::object>> settingsData;
    for (const QString& type : futuresProductTypes()) {
        const QString path = QStringLiteral("/api/v3/position/history-position");
        const QueryParams query = historyQuery(type);
        const QString listKey = listKeyOf(apiKey, path, query);
        const QString what = QStringLiteral("fetch position history(%1)").arg(type);
        const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, query, what);
        if (!read.rows) {
            // The map does nothing because it is not called when the read failed. The kept rows
            // already carry the leverage worked out when they were remembered.
            rows.append(rowsOrKept(read.rows, read.failure, previousRows(listKey, ListKind::history),
                                   [](const Json&, QList<Json>&) {}));
            kept << read.failure;
            continue;
        }
        QList<Json> mine;
        for (const Json& e : *read.rows) {
            const bj::object& raw = e.get_object();
            if (!historyNeedsAccountLeverage(raw, type)) {
                mine.append(mapFuturesPositionHistory(raw, type));
                continue;
            }
            // This first mapping supplies the symbol, margin coin, side and margin type by which
            // the leverage is looked up. If one is found, the raw row is mapped a second time with
            // it; otherwise this version is used.
            const bj::object plain = mapFuturesPositionHistory(raw, type);
            const QString symbol = text(plain, "symbol").trimmed().toUpper();
            const QString cacheKey = type + u'|' + symbol + u'|' + text(plain, "marginCoin");
            if (!settings.contains(cacheKey)) {
                if (!settingsData) {
                    // The outer value is set before the request, so a failure counts as asked.
                    // Otherwise every further symbol would repeat the failing request.
                    settingsData.emplace();
                    // Leverage is an addition to rows already read, so an exception here is logged
                    // and swallowed. Letting it out would lose the whole position history.
                    try {
                        const BitgetReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                                                 QStringLiteral("/api/v3/account/settings"), {});
                        if (r.ok())
                            if (const auto* d = field(*r.body, "data"); d && d->is_object())
                                *settingsData = d->get_object();
                    } catch (const std::exception& err) {
                        qDebug().noquote() << "Bitget fetch account leverage error(" + symbol
                                                  + "): " + QString::fromUtf8(err.what());
                    }
                }
                // A missing configuration is stored too, so later rows with the same cache key
                // find an entry and skip the lookup.
                settings.insert(cacheKey, *settingsData ? accountLeverageConfig(**settingsData, type, symbol)
                                                        : std::nullopt);
            }
            const std::optional<bj::object>& config = settings.value(cacheKey);
            const double leverage = config ? pickAccountLeverage(*config, text(plain, "positionSide"),
                                                                 text(plain, "marginType"))
                                           : 0;
            mine.append(leverage > 0 ? mapFuturesPositionHistory(raw, type, leverage) : plain);
        }
        rememberList(listKey, mine);
        rows.append(mine);
    }
    noteKeptFailures(apiKey, AccountQuery::futuresPositionHistory, std::move(kept));
    co_return rows;
}

QCoro::Task<QList<Json>> BitgetService::fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    // This is no coroutine itself: it moves the credentials on and returns the task of the shared
    // reader, where the flag chooses between open orders and history.
    return fetchSpotOrderLists(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret), false);
}

QCoro::Task<QList<Json>> BitgetService::fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    return fetchSpotOrderLists(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret), true);
}

QCoro::Task<QList<Json>> BitgetService::fetchSpotOrderLists(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                           bool history)
{
    QList<Json> rows;
    QStringList kept;
    // Normal, trigger and TP/SL strategy orders; a strategy order already listed is one row.
    auto readOne = [&](const char* strategy) -> QCoro::Task<void> {
        // The history flag and the strategy together pick one of four paths. The query, the list
        // kind and the noted account query must follow the same flag, or a failed read would fall
        // back on the wrong rows.
        const QString path = history ? (strategy ? QStringLiteral("/api/v3/trade/history-strategy-orders")
                                                 : QStringLiteral("/api/v3/trade/history-orders"))
                                     : (strategy ? QStringLiteral("/api/v3/trade/unfilled-strategy-orders")
                                                 : QStringLiteral("/api/v3/trade/unfilled-orders"));
        const QueryParams query = history ? historyQuery(QStringLiteral("SPOT"), strategy)
                                          : listQuery(QStringLiteral("SPOT"), strategy);
        const QString listKey = listKeyOf(apiKey, path, query);
        const QString what = strategy ? (history ? QStringLiteral("fetch spot plan history(%1)")
                                                 : QStringLiteral("fetch spot plan orders(%1)"))
                                            .arg(QLatin1String(strategy))
                                      : (history ? QStringLiteral("fetch spot order history")
                                                 : QStringLiteral("fetch spot open orders"));
        const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, query, what);
        const QList<Json> mine = rowsOrKept(read.rows, read.failure,
                                            previousRows(listKey, history ? ListKind::history : ListKind::spotOpenOrders),
                                            [&](const Json& e, QList<Json>& out) {
                                                out.append(strategy ? mapSpotOrder(withStrategy(e, strategy), true)
                                                                    : mapSpotOrder(e.get_object(), false));
                                            });
        if (read.rows)
            rememberList(listKey, mine);
        else
            kept << read.failure;
        // Rows are remembered per list before this merge, so each list can be replaced by its own
        // earlier rows when it fails, and the merge runs afresh on every fetch.
        for (const Json& row : mine)
            appendMergedById(rows, row.get_object());
    };
    // The plain list has to come first. appendMergedById fills only empty values, so for an order
    // found in several lists the plain row's values stand and the strategy rows complete them.
    co_await readOne(nullptr);
    for (const char* strategy : kStrategyTypes)
        co_await readOne(strategy);
    noteKeptFailures(apiKey, history ? AccountQuery::spotOrderHistory : AccountQuery::spotOpenOrders, std::move(kept));
    co_return rows;
}

QCoro::Task<QList<Json>> BitgetService::fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    const QString path = QStringLiteral("/api/v3/trade/fills");
    const QueryParams query = historyQuery(QStringLiteral("SPOT"));
    const QString listKey = listKeyOf(apiKey, path, query);
    const QString what = QStringLiteral("fetch spot trades");
    const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, query, what);
    // Trades are a single list, so no merge is needed: one failure with no earlier rows throws,
    // and one with earlier rows returns them and is noted below.
    const QList<Json> rows = rowsOrKept(read.rows, read.failure, previousRows(listKey, ListKind::history),
                                        [](const Json& e, QList<Json>& out) { out.append(mapSpotTrade(e.get_object())); });
    if (read.rows)
        rememberList(listKey, rows);
    noteKeptFailures(apiKey, AccountQuery::spotTradeHistory, read.rows ? QStringList() : QStringList{read.failure});
    co_return rows;
}

// Private-socket events ----------------------------------------------------------------------------

void BitgetService::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    // The checks come before decoding, so a frame that has no service or account to go to is not
    // parsed at all.
    auto* orders = tryFind<OrderService>();
    if (!orders || accountKey.trimmed().isEmpty())
        return;
    applyUserEvent(*orders, accountKey, decodeWsPayload(frame, isText), isFutures);
}

void BitgetService::applyUserEvent(OrderService& orders, const QString& accountKey, const bj::value& frame,
                                   bool isFutures)
{
    const auto* msg = frame.if_object();
    if (!msg)
        return;
    const auto* arg = field(*msg, "arg");
    const auto* data = field(*msg, "data");
    if (data && data->is_object()) {
        // One item sent as a map stands for a list of one.
        bj::object wrapped = *msg;
        // The copy keeps the rest of the frame, the "arg" above all, because the topic is read
        // from it. Data is an array in the nested call, so this branch is not entered a second
        // time.
        wrapped["data"] = bj::array{*data};
        applyUserEvent(orders, accountKey, bj::value(std::move(wrapped)), isFutures);
        return;
    }
    // Both an "arg" object and a "data" array are required. A control message without them changes
    // nothing.
    if (!arg || !arg->is_object() || !data || !data->is_array())
        return;
    const QString topic = userTopic(arg->get_object());
    const QString label = orders.wsResolveAccountLabel(accountKey);
    const QString platform = QString::fromLatin1(kPlatform);
    if (topic == QLatin1String("order") || topic == QLatin1String("strategy-order")) {
        const bool plan = topic == QLatin1String("strategy-order");
        bool futuresTouched = false;
        for (const bj::value& v : data->get_array()) {
            const auto* item = v.if_object();
            if (!item)
                continue;
            const QString category = text(*item, "category").toUpper();
            // Each item goes to the lists of its own category, whichever session brought it.
            const bool spotItem = category == QLatin1String("SPOT") || (category.isEmpty() && !isFutures);
            // An item's category is its type when it has one. A futures item without a category
            // gets the type from its symbol, and a spot item without one keeps it empty, since
            // mapSpotOrder takes no type.
            const QString type = spotItem || !category.isEmpty() ? category
                                                                 : resolveProductType({}, text(*item, "symbol"));
            const OrderRow row = spotItem
                ? decoratedRow(mapSpotOrder(*item, plan), accountKey, label, platform)
                : decoratedRow(mapFuturesOrder(*item, plan, type), accountKey, label, platform);
            // The guard decides before any list is touched. A refused item leaves the open orders,
            // history and positions as they are and does not by itself cause the refreshes below.
            if (!RestoredOrderPushes::of(orders).admit(orders, orderEventOf(accountKey, *item, plan, category), platform,
                                                       spotItem ? orders.spotOpenOrders() : orders.futuresOpenOrders(), row))
                continue;
            if (spotItem) {
                // An active order is updated in the open list. Any other status takes it out of
                // there and puts it in the history, so an order is not left showing in both.
                if (isActiveStatus(text(row, "status"))) {
                    orders.wsUpsertOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, row);
                } else {
                    orders.wsRemoveOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, row);
                    orders.wsUpsertOrderByAccount(orders.mutableSpotOrderHistory(), accountKey, row);
                }
                // An order item that carries its last fill is a trade as well.
                if (num(firstOf(*item, {"fillQuantity", "fillSize", "lastFillQty", "baseVolume"})) > 0)
                    orders.wsUpsertOrderByAccount(orders.mutableSpotTradeHistory(), accountKey,
                                                  decoratedRow(mapSpotTradeFromWs(*item), accountKey, label, platform));
                continue;
            }
            futuresTouched = true;
            if (isActiveStatus(text(row, "status"))) {
                orders.wsUpsertOrderByAccount(orders.mutableFuturesOpenOrders(), accountKey, row);
            } else {
                orders.wsRemoveOrderByAccount(orders.mutableFuturesOpenOrders(), accountKey, row);
                orders.wsUpsertOrderByAccount(orders.mutableFuturesOrderHistory(), accountKey, row);
            }
            // Plan orders are left out. For plain ones the function itself decides whether
            // anything was filled, so a newly placed order passes through without effect.
            if (!plan)
                upsertOptimisticPosition(orders, accountKey, row);
        }
        // The flag is acted on after the loop, so a frame with many futures orders schedules each
        // refresh once.
        if (futuresTouched) {
            // A fill moves the position: the exchange's own position rows follow, never a local sum.
            orders.refresh().wsScheduleFuturesPositionFastRefresh(accountKey, true);
            orders.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
        }
        return;
    }
    // Position frames count only on a futures session; from a spot session they fall through and
    // change nothing.
    if (topic == QLatin1String("position") && isFutures) {
        applyPositionFrame(orders, accountKey, *msg, arg->get_object(), data->get_array());
        return;
    }
    if (topic == QLatin1String("fill")) {
        bool futuresFill = false;
        for (const bj::value& v : data->get_array()) {
            const auto* item = v.if_object();
            if (!item)
                continue;
            const QString category = text(*item, "category").toUpper();
            // An item without a category takes the kind of its session. A spot fill becomes a
            // trade row straight away, while a futures fill only sets the flag, because its effect
            // is taken from a fresh read of the positions.
            if (category == QLatin1String("SPOT") || (category.isEmpty() && !isFutures))
                orders.wsUpsertOrderByAccount(orders.mutableSpotTradeHistory(), accountKey,
                                              decoratedRow(mapSpotTradeFromWs(*item), accountKey, label, platform));
            else
                futuresFill = true;
        }
        if (futuresFill && isFutures)
            orders.refresh().wsScheduleFuturesPositionFastRefresh(accountKey, true);
    }
}

} // namespace morvi
