/*
 * Turns HTX spot order and trade records into flat JSON rows with common key names, for REST
 * replies and for socket pushes. The type is resolved first, because the side, the labels and the
 * treatment of market buys can depend on it. Socket events are first unpacked into single items,
 * and each item is then mapped. The dedupe functions work on mapped rows and rely on their id,
 * symbol, side and time keys. Nothing is remembered between calls.
 */
#include "common/services/htx/htx_spot_rows.h"

#include <QHash>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/market_rest.h"

namespace morvi::htx {

namespace {

using exchange_kit::jsonText;

// Blank text counts as missing, so an empty first key does not hide a filled later one. Unlike
// firstNonEmptyText, it does not filter the word "null".
QString firstText(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const QString t = text(field(o, k)).trimmed(); !t.isEmpty())
            return t;
    return {};
}

double number(const bj::object& o, std::initializer_list<const char*> keys)
{
    return toDouble(firstPresent(o, keys));
}

// The type label of a REST spot order by its raw type ("buy-limit", "sell-stop-limit", ...): TP/SL,
// conditional, stop-loss, else limit or market.
QString spotTypeLabel(const QString& rawType, bool algo, double stopLoss, double takeProfit, double trigger)
{
    const QString t = rawType.toUpper();
    const bool limit = t.contains(QLatin1String("LIMIT"));
    // The order of the tests decides where several apply. "buy-stop-limit" with a trigger of 25
    // gets the conditional limit label; without trigger, algo flag or TP/SL prices it gets the
    // stop-loss limit label.
    const char* key = stopLoss > 0 || takeProfit > 0
        ? (limit ? "limit_take_profit_stop_loss_label" : "market_take_profit_stop_loss_label")
        : algo || trigger > 0 || t.contains(QLatin1String("TRIGGER"))
        ? (limit ? "conditional_limit_order_label" : "conditional_market_order_label")
        : t.contains(QLatin1String("STOP")) ? (limit ? "stop_loss_limit_label" : "stop_loss_market_label")
                                            : (limit ? "limit_label" : "market_label");
    return lookUpText(QString::fromLatin1(key));
}

} // namespace

// An explicit type wins and keeps its hyphens: "buy-limit" gives "BUY-LIMIT". The fallback builds
// the same hyphenated form, which mapSpotOrderRow needs for its comparison with "BUY-MARKET".
QString resolveSpotOrderType(const bj::object& raw)
{
    if (const QString t = text(firstPresent(raw, {"orderType", "order-type", "type"})).trimmed().toUpper(); !t.isEmpty())
        return t;
    const QString side = text(field(raw, "side")).trimmed().toUpper();
    // Without a type, a price above 0 means a limit order: side "sell" with price 20 gives
    // "SELL-LIMIT", with price 0 "SELL-MARKET".
    const bool priced = number(raw, {"price", "orderPrice", "order-price"}) > 0;
    if (side == QLatin1String("BUY") || side == QLatin1String("SELL"))
        return side + (priced ? QStringLiteral("-LIMIT") : QStringLiteral("-MARKET"));
    return {};
}

// An explicit BUY or SELL wins; otherwise the start of the type decides, so "SELL-LIMIT" gives
// SELL. When neither helps, the side text is returned as found, which may be empty.
QString resolveSpotOrderSide(const bj::object& raw, const QString& type)
{
    const QString side = text(firstPresent(raw, {"side", "direction", "orderSide"})).trimmed().toUpper();
    if (side == QLatin1String("BUY") || side == QLatin1String("SELL"))
        return side;
    const QString t = type.toLower();
    if (t.startsWith(QLatin1String("buy")))
        return QStringLiteral("BUY");
    if (t.startsWith(QLatin1String("sell")))
        return QStringLiteral("SELL");
    return side;
}

QString resolveSpotOrderStatus(const bj::object& raw)
{
    QString s = text(firstPresent(raw, {"state", "status", "order-state", "orderStatus", "order-status"})).trimmed().toUpper();
    // A record without a status is taken as NEW, which isActiveSpotStatus counts as active.
    if (s.isEmpty())
        return QStringLiteral("NEW");
    // Brings the spelling to the form that isActiveSpotStatus compares: "partial-filled" arrives
    // there as "PARTIAL_FILLED".
    s.replace(u'-', u'_').replace(u' ', u'_');
    return s;
}

// Compares whole words after upper-casing, but does not turn hyphens into underscores, so it
// expects the result of resolveSpotOrderStatus. A status outside the list, such as "FILLED" or
// "PARTIAL_CANCELED", is not active.
bool isActiveSpotStatus(const QString& status)
{
    const QString s = status.toUpper();
    for (const char* a : {"SUBMITTED", "PRE_SUBMITTED", "CREATED", "NEW", "PARTIAL_FILLED", "PARTIAL_FILLED_PARTIAL_CANCELED",
                          "PARTIAL_FILLED_CANCELED", "PARTIAL_FILLED_CANCELED_FILLED", "EFFECTIVE", "ORDERING"})
        if (s == QLatin1String(a))
            return true;
    return false;
}

QString spotStatusLabel(const QString& status)
{
    const QString s = status.toUpper();
    // The partial test must stand before the plain one, because "PARTIAL_FILLED" also contains
    // "FILLED". "PARTIAL_CANCELED" has no "FILL" and falls through to the canceled label; a status
    // that matches nothing gets the new label.
    const char* key = s.contains(QLatin1String("PARTIAL")) && s.contains(QLatin1String("FILL")) ? "partially_filled_label"
        : s.contains(QLatin1String("FILLED"))                                                   ? "fully_filled_label"
        : s.contains(QLatin1String("CANCEL"))                                                   ? "canceled_label"
        : s.contains(QLatin1String("REJECT"))                                                   ? "rejected_label"
        : s.contains(QLatin1String("FAIL"))                                                     ? "failed_status_label"
        : s.contains(QLatin1String("TRIGGER"))                                                  ? "triggered_label"
                                                                                                : "new_label";
    return lookUpText(QString::fromLatin1(key));
}

// Sorts a record into tab 1 for take-profit and stop-loss orders, or tab 2 for the rest. These are
// the numbers mapSpotOrderRow turns into "algoSubType".
int spotHistoryTypeTab(const bj::object& raw)
{
    const QString type = resolveSpotOrderType(raw);
    for (const char* k : {"TAKE_PROFIT", "STOP_LOSS", "TPSL"})
        if (type.contains(QLatin1String(k)))
            return 1;
    const QString algo = text(firstPresent(raw, {"algoType", "planType", "orderType"})).toUpper();
    // The looser words catch spellings the first loop misses: algoType "take-profit" has a hyphen,
    // so "TAKE_PROFIT" does not match, but "PROFIT" does and gives 1.
    for (const char* k : {"TAKE_PROFIT", "STOP_LOSS", "PROFIT", "LOSS", "TPSL"})
        if (algo.contains(QLatin1String(k)))
            return 1;
    return 2;
}

QString firstNonEmptyText(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        const bj::value* v = field(o, k);
        if (!v || v->is_null())
            continue;
        const QString t = text(v).trimmed();
        // The literal word "null" is treated as no id, so it cannot become the shared id of
        // unrelated rows. With "order-id" empty, "orderId" as "null" and "algoId" as "77", the
        // result is "77".
        if (!t.isEmpty() && t.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0)
            return t;
    }
    return {};
}

// Maps one REST record; the path through the function ends in a filled optional. The caller
// supplies the tab and the algo flag, since they are not worked out here from the record.
std::optional<Json> mapSpotOrderRow(const bj::object& raw, int historyTypeTab, bool isAlgo, bool preferCreateTime)
{
    const QString type = resolveSpotOrderType(raw);
    const QString side = resolveSpotOrderSide(raw, type);
    const QString status = resolveSpotOrderStatus(raw);
    const double price = number(raw, {"price", "orderPrice", "order-price"});
    const double amount = number(raw, {"amount", "orderSize", "order-size", "orderAmt", "order-amount"});
    const double filled = number(raw, {"filledAmount", "filled-amount", "field-amount", "filledQty"});
    const double trigger = number(raw, {"triggerPrice", "trigger-price", "stopPrice", "stop-price"});
    const double orderValue = number(raw, {"orderValue", "order-value", "cashAmount"});
    const double filledCash = number(raw, {"field-cash-amount", "filled-cash-amount", "filledCashAmount"});
    const double takeProfit = number(raw, {"tpTriggerPrice", "tp-price", "take-profit-price"});
    const double stopLoss = number(raw, {"slTriggerPrice", "sl-price", "stop-loss-price"});
    // Order ids come before algo ids, and the plain "id" is the last resort. The chosen one is
    // stored under both "orderId" and "algoId" below, so either key finds the row.
    const QString orderId = firstNonEmptyText(raw, {"order-id", "orderId", "algoId", "algo-order-id", "id"});
    const QString clientId = firstNonEmptyText(raw, {"client-order-id", "clientOrderId", "client-algo-id", "clientAlgoId", "clientOid", "client-oid"});
    bj::object row;
    const bj::value* symbol = firstPresent(raw, {"symbol", "symbolCode", "contract_code"});
    row["symbol"] = symbol ? bj::value(jsonText(text(symbol))) : bj::value();
    row["side"] = jsonText(side);
    row["type"] = jsonText(type);
    row["typeLabel"] = jsonText(spotTypeLabel(type, isAlgo, stopLoss, takeProfit, trigger));
    row["price"] = price;
    // A market buy's amount is the quote value it spends: its base quantity is what it filled.
    const bool quoteSized = type == QLatin1String("BUY-MARKET") && !isAlgo;
    const double qty = quoteSized ? filled : amount;
    // A market buy with amount 100 that has filled 0.002 gets "qty" and "baseQty" 0.002 and
    // "quoteQty" 100. Before the first fill there is no "qty" key at all, so readers must allow
    // for its absence.
    if (quoteSized) {
        row["quantityUnit"] = "quote";
        if (filled > 0) {
            row["qty"] = qty;
            row["baseQty"] = filled;
        }
    } else {
        row["qty"] = qty;
    }
    row["executedQty"] = filled;
    row["filledQty"] = filled;
    // Other orders use the stated order value, else quantity times price: 2 at 10 gives 20.
    // Without a price the value is 0.
    if (quoteSized)
        row["quoteQty"] = amount;
    else
        row["quoteQty"] = orderValue > 0 ? bj::value(orderValue) : qty > 0 && price > 0 ? bj::value(qty * price) : bj::value(0);
    // Prefers the reported cash amount; the fallback uses the order's own price, so 0.5 filled on
    // an order at 100 counts as 50 whatever the fills cost.
    row["quoteExecutedQty"] = filledCash > 0 ? bj::value(filledCash) : filled > 0 && price > 0 ? bj::value(filled * price) : bj::value(0);
    row["triggerPrice"] = trigger;
    row["stopPrice"] = trigger;
    row["operator"] = jsonText(text(firstPresent(raw, {"operator", "triggerCondition", "trigger-condition"})).trimmed().toLower());
    row["takeProfitPrice"] = takeProfit;
    row["stopLossPrice"] = stopLoss;
    row["status"] = jsonText(status);
    row["statusLabel"] = jsonText(spotStatusLabel(status));
    // The two lists differ in what they try first: the creation time, or "ts" and the update time.
    // dedupeSpotOrders compares this value, so rows to be merged should be mapped with the same
    // choice.
    const bj::value* time = preferCreateTime ? firstPresent(raw, {"created-at", "createdAt", "orderCreateTime", "ts"})
                                             : firstPresent(raw, {"ts", "updated-at", "updatedAt", "created-at"});
    row["time"] = toInt(time);
    row["orderId"] = jsonText(orderId);
    row["algoId"] = jsonText(orderId);
    row["clientOrderId"] = jsonText(clientId);
    row["clientAlgoId"] = jsonText(clientId);
    const bj::value* planType = firstPresent(raw, {"algoType", "orderType"});
    row["planType"] = jsonText(planType ? text(planType) : type);
    // Wider than "isAlgo": a "BUY-STOP-LIMIT" order mapped with isAlgo false is still a plan
    // order.
    row["isPlan"] = isAlgo || trigger > 0 || type.contains(QLatin1String("STOP")) || type.contains(QLatin1String("TRIGGER"));
    row["isAlgo"] = isAlgo;
    row["htxHistoryTypeTab"] = historyTypeTab;
    if (historyTypeTab == 1)
        row["isTpSl"] = true;
    // A tab other than 1 or 2 leaves "algoSubType" out of the row.
    if (historyTypeTab == 1)
        row["algoSubType"] = "TPSL";
    else if (historyTypeTab == 2)
        row["algoSubType"] = "TRIGGER";
    return Json(std::move(row));
}

std::optional<Json> mapSpotTradeRow(const bj::object& raw)
{
    const QString type = resolveSpotOrderType(raw);
    const double price = number(raw, {"tradePrice", "price", "field-price", "match-price"});
    const double qty = number(raw, {"tradeVolume", "filledAmount", "filled-amount", "field-amount", "match-amount"});
    const double quote = number(raw, {"tradeTurnover", "field-cash-amount", "filled-cash-amount", "match-cash-amount"});
    // Copies the value with its JSON type, so a numeric id stays a number, whereas mapSpotOrderRow
    // writes ids as text. An absent id becomes null.
    auto asGiven = [&raw](std::initializer_list<const char*> keys) {
        const bj::value* v = firstPresent(raw, keys);
        return v ? *v : bj::value();
    };
    bj::object row;
    const bj::value* symbol = firstPresent(raw, {"symbol", "symbolCode", "contract_code"});
    row["symbol"] = symbol ? bj::value(jsonText(text(symbol))) : bj::value();
    row["side"] = jsonText(resolveSpotOrderSide(raw, type));
    row["type"] = jsonText(type);
    row["price"] = price;
    row["qty"] = qty;
    // The reported turnover wins; otherwise quantity times price is used when both are above 0, so
    // 3 at 4 gives 12.
    row["quoteQty"] = quote > 0 ? bj::value(quote) : qty > 0 && price > 0 ? bj::value(qty * price) : bj::value(0);
    row["fee"] = number(raw, {"filled-fees", "filledFees", "fee", "trade-fee", "tradeFee"});
    const bj::value* feeAsset = firstPresent(raw, {"fee-currency", "feeCurrency", "symbolQuote"});
    row["feeAsset"] = feeAsset ? *feeAsset : bj::value("");
    row["time"] = toInt(firstPresent(raw, {"tradeTime", "trade-time", "created-at", "ts"}));
    row["orderId"] = asGiven({"order-id", "orderId", "id"});
    // "id" closes both lists, so a record that carries only "id" gets the same value as order id
    // and as trade id.
    row["tradeId"] = asGiven({"trade-id", "tradeId", "match-id", "id"});
    return Json(std::move(row));
}

// Keeps one row per order, at the place where the order first appeared. Each row must be a JSON
// object with the keys mapSpotOrderRow writes. The index map holds positions in the output, which
// stay valid because nothing is removed from it.
QList<Json> dedupeSpotOrders(const QList<Json>& rows)
{
    QList<Json> out;
    QHash<QString, qsizetype> at;
    for (const Json& row : rows) {
        const bj::object& o = row.as_object();
        QString key;
        // The prefixes keep the kinds of key apart: order id 5 and client id 5 do not collide. A
        // row with an order id is never matched with one that has just the client id.
        if (const QString id = text(field(o, "orderId")).trimmed(); !id.isEmpty())
            key = QStringLiteral("ord:") + id;
        else if (const QString client = text(field(o, "clientOrderId")).trimmed(); !client.isEmpty())
            key = QStringLiteral("cl:") + client;
        else {
            const QString symbol = text(field(o, "symbol")).trimmed().toUpper();
            const QString side = text(field(o, "side")).trimmed().toUpper();
            const qint64 time = toInt(field(o, "time"));
            // A row without ids is still kept if it has a symbol, a side or a time; with none of
            // them its key stays empty and it is dropped.
            if (!symbol.isEmpty() || !side.isEmpty() || time > 0)
                key = QStringLiteral("fallback:") + symbol + u'|' + side + u'|' + QString::number(time);
        }
        if (key.isEmpty())
            continue;
        if (const auto it = at.constFind(key); it != at.constEnd()) {
            // The newer row replaces the stored one, and on equal times the later in the list
            // wins. Times 100 then 90 keep the first row; 100 then 100 keep the second.
            if (toInt(field(o, "time")) >= toInt(field(out[*it].as_object(), "time")))
                out[*it] = row;
            continue;
        }
        // The size before the append is the index the row is about to get, so this must come
        // before the append.
        at.insert(key, out.size());
        out.append(row);
    }
    return out;
}

QList<Json> dedupeSpotTrades(const QList<Json>& rows)
{
    QList<Json> out;
    QHash<QString, qsizetype> at;
    for (const Json& row : rows) {
        const bj::object& o = row.as_object();
        const QString tradeId = text(field(o, "tradeId")).trimmed();
        // Without a trade id, the order id, symbol and time together identify the trade, for
        // example "ord:7|BTCUSDT|1000". Rows that agree in all three are merged. The key is never
        // empty, so no row is dropped for lacking ids.
        const QString key = !tradeId.isEmpty()
            ? QStringLiteral("trade:") + tradeId
            : QStringLiteral("ord:") + text(field(o, "orderId")).trimmed() + u'|' + text(field(o, "symbol")).trimmed().toUpper()
                + u'|' + QString::number(toInt(field(o, "time")));
        if (const auto it = at.constFind(key); it != at.constEnd()) {
            // The last row in the list wins, without the time comparison dedupeSpotOrders makes,
            // so the order of the input matters.
            out[*it] = row;
            continue;
        }
        at.insert(key, out.size());
        out.append(row);
    }
    return out;
}

// --- socket pushes ---

namespace {

// An explicit type keeps its spelling, but the fallback joins with an underscore, as in
// "SELL_LIMIT". Callers can therefore meet both "BUY-MARKET" and "BUY_MARKET". Without a side, the
// fallback assumes a buy.
QString wsType(const bj::object& item)
{
    if (const QString t = firstText(item, {"orderType", "type", "order-type"}).toUpper(); !t.isEmpty())
        return t;
    const QString side = firstText(item, {"side", "orderSide"}).toUpper();
    const bool limit = number(item, {"price", "orderPrice"}) > 0;
    return (side == QLatin1String("SELL") ? QStringLiteral("SELL_") : QStringLiteral("BUY_"))
        + (limit ? QStringLiteral("LIMIT") : QStringLiteral("MARKET"));
}

// Gives BUY or SELL in every case, unlike resolveSpotOrderSide: a type that does not start with
// SELL counts as a buy.
QString wsSide(const bj::object& item)
{
    const QString side = firstText(item, {"side", "orderSide"}).toUpper();
    if (side == QLatin1String("BUY") || side == QLatin1String("SELL"))
        return side;
    return wsType(item).startsWith(QLatin1String("SELL")) ? QStringLiteral("SELL") : QStringLiteral("BUY");
}

// Looks for the whole status, so it must already be in the form spotWsStatus returns. An unlisted
// status is shown as its own text instead of a label.
QString wsStatusLabel(const QString& s)
{
    static const std::pair<const char*, const char*> labels[] = {
        {"NEW", "unfilled_label"},           {"SUBMITTED", "unfilled_label"},        {"CREATED", "unfilled_label"},
        {"PARTIAL_FILLED", "partially_filled_label"}, {"PARTIALLY_FILLED", "partially_filled_label"},
        {"FILLED", "filled_label"},          {"CANCELED", "canceled_label"},         {"CANCELLED", "canceled_label"},
        {"REJECTED", "rejected_label"},      {"UNTRIGGERED", "waiting_trigger_label"}, {"TRIGGERED", "triggered_label"},
    };
    for (const auto& [status, key] : labels)
        if (s == QLatin1String(status))
            return lookUpText(QString::fromLatin1(key));
    return s;
}

// Plan orders are recognised by a trigger above 0 or by the type text. Trades pass 0, so for them
// the type alone decides.
QString wsTypeLabel(const QString& type, double trigger)
{
    const bool limit = type.contains(QLatin1String("LIMIT"));
    if (trigger > 0 || type.contains(QLatin1String("STOP")) || type.contains(QLatin1String("TRIGGER")))
        return lookUpText(limit ? QStringLiteral("conditional_limit_order_label")
                                : QStringLiteral("conditional_market_order_label"));
    return lookUpText(limit ? QStringLiteral("limit_label") : QStringLiteral("market_label"));
}

// The symbol as the exchange gives it.
bj::value wsSymbol(const bj::object& item)
{
    const bj::value* v = firstPresent(item, {"symbol", "symbolCode", "contract_code"});
    if (!v)
        return nullptr;
    return jsonText(text(v));
}

bj::value rawOrNull(const bj::object& item, std::initializer_list<const char*> keys)
{
    const bj::value* v = firstPresent(item, keys);
    return v ? *v : bj::value();
}

} // namespace

std::vector<bj::object> spotWsItems(const bj::object& event)
{
    std::vector<bj::object> out;
    // List entries that are not objects are skipped, so the mappers receive objects only.
    auto maps = [&out](const bj::array& list) {
        for (const bj::value& e : list)
            if (e.is_object())
                out.push_back(e.get_object());
    };
    // The items may be a list in the body, a list one level deeper, or the body object itself. An
    // empty list gives no items, even when the event carries an order id.
    const bj::value* body = firstPresent(event, {"data", "tick", "detail"});
    if (body && body->is_array()) {
        maps(body->get_array());
    } else if (body && body->is_object() && !body->get_object().empty()) {
        const bj::value* inner = firstPresent(body->get_object(), {"list", "orders", "data"});
        if (inner && inner->is_array())
            maps(inner->get_array());
        else
            out.push_back(body->get_object());
    } else if (firstPresent(event, {"orderId", "order-id"})) {
        // Reached when there is no body, or one that is neither a list nor a filled object:
        // {"orderId": "5", "data": {}} gives the event itself as the one item.
        out.push_back(event);
    }
    return out;
}

// Stays empty when the item has no status, where resolveSpotOrderStatus would answer NEW;
// isActiveSpotWsStatus then returns false.
QString spotWsStatus(const bj::object& item)
{
    return firstText(item, {"orderStatus", "status", "state", "order-state"}).toUpper().replace(u'-', u'_');
}

// Case matters here, unlike in isActiveSpotStatus, so pass the result of spotWsStatus. The list is
// also its own: "OPEN", "UNTRIGGERED" and "TRIGGERED" count as active here and not there.
bool isActiveSpotWsStatus(const QString& status)
{
    for (const char* s : {"NEW", "SUBMITTED", "CREATED", "PARTIAL_FILLED", "PARTIALLY_FILLED", "OPEN", "UNTRIGGERED",
                          "TRIGGERED"})
        if (status == QLatin1String(s))
            return true;
    return false;
}

// The socket counterpart of mapSpotOrderRow. It writes neither the history tab nor algo keys, and
// ids keep their JSON type instead of becoming text.
Json mapSpotOrderFromWs(const bj::object& item)
{
    const QString type = wsType(item);
    const double trigger = number(item, {"triggerPrice", "stopPrice", "trigger-price"});
    // A trade event gives the order's executed quantity so far as "execAmt".
    const double filled = number(item, {"filledAmount", "filledSize", "filled-amount", "field-amount", "execAmt"});
    const QString status = spotWsStatus(item);
    bj::object row;
    row["symbol"] = wsSymbol(item);
    row["side"] = jsonText(wsSide(item));
    row["type"] = jsonText(type);
    row["typeLabel"] = jsonText(wsTypeLabel(type, trigger));
    row["price"] = number(item, {"price", "orderPrice", "order-price"});
    const double amount = number(item, {"amount", "orderSize", "order-size"});
    // Both spellings are tested because wsType returns hyphens from an explicit type and an
    // underscore from its fallback.
    const bool quoteSized = type == QLatin1String("BUY-MARKET") || type == QLatin1String("BUY_MARKET");
    // A market buy gives its amount in the quote currency ("orderValue"): its base quantity is what it
    // filled, none known before.
    if (!quoteSized)
        row["qty"] = amount;
    else if (filled > 0)
        row["qty"] = filled;
    if (quoteSized)
        row["quantityUnit"] = "quote";
    row["executedQty"] = filled;
    row["filledQty"] = filled;
    // For a market buy with "orderValue" 50 and no fill, this 50 is the only size in the row. Once
    // "execAmt" reports 0.01, "qty" appears as 0.01 as well.
    row["quoteQty"] = number(item, {"orderValue", "field-cash-amount"});
    row["quoteExecutedQty"] = number(item, {"field-cash-amount"});
    row["triggerPrice"] = trigger;
    row["stopPrice"] = trigger;
    row["status"] = jsonText(status);
    row["statusLabel"] = jsonText(wsStatusLabel(status));
    // Creation time comes first and the event's "ts" last, so updates of an order that carry its
    // creation time share one time. In dedupeSpotOrders the later of them in the list then wins.
    row["time"] = toInt(firstPresent(item, {"orderCreateTime", "created-at", "createdAt", "ts"}));
    row["orderId"] = rawOrNull(item, {"orderId", "order-id"});
    row["clientOrderId"] = rawOrNull(item, {"clientOrderId", "client-order-id"});
    row["isPlan"] = trigger > 0 || type.contains(QLatin1String("STOP")) || type.contains(QLatin1String("TRIGGER"));
    row["planType"] = jsonText(type);
    return Json(std::move(row));
}

Json mapSpotTradeFromWs(const bj::object& item)
{
    const QString type = wsType(item);
    // The price of the trade goes ahead of "price", which serves when no trade price is given.
    const double price = number(item, {"tradePrice", "price", "field-price"});
    const double qty = number(item, {"tradeVolume", "filledAmount", "field-amount"});
    const double turnover = number(item, {"tradeTurnover", "field-cash-amount"});
    bj::object row;
    row["symbol"] = wsSymbol(item);
    row["side"] = jsonText(wsSide(item));
    row["type"] = jsonText(type);
    row["typeLabel"] = jsonText(wsTypeLabel(type, 0));
    row["price"] = price;
    row["qty"] = qty;
    // Same rule as in mapSpotTradeRow: with no turnover, 0.5 at 200 gives 100, and a missing
    // quantity or price gives 0.
    if (turnover > 0)
        row["quoteQty"] = turnover;
    else if (qty > 0 && price > 0)
        row["quoteQty"] = qty * price;
    else
        row["quoteQty"] = 0;
    row["fee"] = number(item, {"filled-fees", "filledFees", "fee", "trade-fee", "tradeFee"});
    const bj::value* feeAsset = firstPresent(item, {"fee-currency", "feeCurrency", "symbolQuote"});
    row["feeAsset"] = feeAsset ? *feeAsset : bj::value("");
    row["time"] = toInt(firstPresent(item, {"tradeTime", "trade-time", "ts"}));
    row["orderId"] = rawOrNull(item, {"orderId", "order-id"});
    // Plain "id" is not tried here, in contrast to mapSpotTradeRow, so an item without one of
    // these keys gets a null trade id.
    row["tradeId"] = rawOrNull(item, {"tradeId", "trade-id", "match-id"});
    return Json(std::move(row));
}

} // namespace morvi::htx
