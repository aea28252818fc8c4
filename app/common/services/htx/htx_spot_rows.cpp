#include "common/services/htx/htx_spot_rows.h"

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/market_rest.h"

namespace morvi::htx {

namespace {

using exchange_kit::jsonText;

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
    const char* key = stopLoss > 0 || takeProfit > 0
        ? (limit ? "limit_take_profit_stop_loss_label" : "market_take_profit_stop_loss_label")
        : algo || trigger > 0 || t.contains(QLatin1String("TRIGGER"))
        ? (limit ? "conditional_limit_order_label" : "conditional_market_order_label")
        : t.contains(QLatin1String("STOP")) ? (limit ? "stop_loss_limit_label" : "stop_loss_market_label")
                                            : (limit ? "limit_label" : "market_label");
    return lookUpText(QString::fromLatin1(key));
}

} // namespace

bool isLiveSpotState(const QString& state)
{
    const QString s = state.trimmed().toLower();
    return s == QLatin1String("submitted") || s == QLatin1String("created") || s == QLatin1String("partial-filled")
        || s == QLatin1String("submitting");
}

QString spotStateLabel(const QString& state)
{
    const QString s = state.trimmed().toLower();
    if (s == QLatin1String("partial-filled"))
        return lookUpText(QStringLiteral("partially_filled_label"));
    if (s == QLatin1String("filled"))
        return lookUpText(QStringLiteral("fully_filled_label"));
    if (s == QLatin1String("partial-canceled"))
        return lookUpText(QStringLiteral("partially_filled_canceled_label"));
    if (s == QLatin1String("canceled") || s == QLatin1String("cancelled"))
        return lookUpText(QStringLiteral("canceled_label"));
    if (isLiveSpotState(s))
        return lookUpText(QStringLiteral("unfilled_label"));
    return state;
}

std::optional<Json> mapSpotOrderRow(const bj::object& raw)
{
    const QString orderId = firstText(raw, {"order-id", "orderId", "algoId", "algo-order-id", "id"});
    if (orderId.isEmpty())
        return std::nullopt;
    const QString type = firstText(raw, {"type", "orderType", "order-type"}).toLower();
    const QString state = firstText(raw, {"state", "status", "order-state", "orderStatus", "order-status"});
    const double price = number(raw, {"price", "orderPrice", "order-price"});
    const double amount = number(raw, {"amount", "orderSize", "order-size", "orderAmt", "order-amount"});
    const double filled = number(raw, {"filled-amount", "field-amount", "filledAmount", "filledQty"});
    const double stop = number(raw, {"stop-price", "stopPrice", "triggerPrice", "trigger-price"});
    const double orderValue = number(raw, {"orderValue", "order-value", "cashAmount"});
    const double filledCash = number(raw, {"filled-cash-amount", "field-cash-amount", "filledCashAmount"});
    const double takeProfit = number(raw, {"tpTriggerPrice", "tp-price", "take-profit-price"});
    const double stopLoss = number(raw, {"slTriggerPrice", "sl-price", "stop-loss-price"});
    bj::object row;
    row["symbol"] = jsonText(text(firstPresent(raw, {"symbol", "symbolCode", "contract_code"})).toUpper());
    row["side"] = type.startsWith(QLatin1String("sell")) ? "SELL" : "BUY";
    row["type"] = type.contains(QLatin1String("market")) ? "MARKET"
        : type.contains(QLatin1String("stop")) ? "STOP_LIMIT"
                                               : "LIMIT";
    // Labelled by the raw type, as its fills are: a market order reads "Market" in both tables.
    row["typeLabel"] = jsonText(spotTypeLabel(type, false, stopLoss, takeProfit, stop));
    row["price"] = price;
    if (type == QLatin1String("buy-market")) {
        // Its amount is in the quote currency: the base quantity is what it filled (none known before).
        row["quantityUnit"] = "quote";
        row["quoteQty"] = amount;
        if (filled > 0) {
            row["qty"] = filled;
            row["baseQty"] = filled;
        }
    } else {
        row["qty"] = amount;
        row["quoteQty"] = orderValue > 0 ? orderValue : amount > 0 && price > 0 ? amount * price : 0.0;
    }
    row["executedQty"] = filled;
    row["filledQty"] = filled;
    row["quoteExecutedQty"] = filledCash > 0 ? filledCash : filled > 0 && price > 0 ? filled * price : 0.0;
    row["stopPrice"] = stop;
    row["triggerPrice"] = stop;
    row["takeProfitPrice"] = takeProfit;
    row["stopLossPrice"] = stopLoss;
    // A stop order's direction ("gte", "lte"): a re-placed one keeps it.
    if (const QString op = firstText(raw, {"operator", "triggerCondition", "trigger-condition"}).toLower();
        stop > 0 && !op.isEmpty())
        row["operator"] = jsonText(op);
    // "partial-filled" reads "PARTIAL_FILLED", as the socket's rows do; none is a new order.
    QString status = state.trimmed().toUpper();
    status.replace(u'-', u'_').replace(u' ', u'_');
    row["status"] = jsonText(status.isEmpty() ? QStringLiteral("NEW") : status);
    row["statusLabel"] = jsonText(spotStateLabel(state));
    row["time"] = toInt(firstPresent(raw, {"created-at", "createdAt", "ts"}));
    row["orderId"] = jsonText(orderId);
    row["clientOrderId"] = jsonText(
        firstText(raw, {"client-order-id", "clientOrderId", "client-algo-id", "clientAlgoId", "clientOid", "client-oid"}));
    row["isPlan"] = stop > 0;
    row["isAlgo"] = false;
    row["htxHistoryTypeTab"] = 0;
    return Json(std::move(row));
}

std::optional<Json> mapSpotTradeRow(const bj::object& raw)
{
    const QString tradeId = firstText(raw, {"trade-id", "tradeId", "match-id", "id"});
    if (tradeId.isEmpty())
        return std::nullopt;
    const QString type = firstText(raw, {"type", "orderType", "order-type"}).toLower();
    const double price = number(raw, {"price", "tradePrice", "filled-price", "field-price", "match-price"});
    const double qty = number(raw, {"filled-amount", "tradeVolume", "filledAmount", "field-amount", "match-amount"});
    bj::object row;
    row["symbol"] = jsonText(text(firstPresent(raw, {"symbol", "symbolCode", "contract_code"})).toUpper());
    row["side"] = type.startsWith(QLatin1String("sell")) ? "SELL" : "BUY";
    row["type"] = type.contains(QLatin1String("market")) ? "MARKET" : "LIMIT";
    row["price"] = price;
    row["qty"] = qty;
    const double quote = number(raw, {"filled-cash-amount", "tradeTurnover", "field-cash-amount", "match-cash-amount"});
    row["quoteQty"] = quote > 0 ? quote : qty * price;
    row["fee"] = number(raw, {"filled-fees", "filledFees", "fee", "trade-fee", "tradeFee"});
    row["feeAsset"] = jsonText(firstText(raw, {"fee-currency", "feeCurrency", "symbolQuote"}).toUpper());
    row["time"] = toInt(firstPresent(raw, {"created-at", "tradeTime", "trade-time", "ts"}));
    row["orderId"] = jsonText(firstText(raw, {"order-id", "orderId"}));
    row["tradeId"] = jsonText(tradeId);
    return Json(std::move(row));
}

// --- socket pushes ---

namespace {

QString wsType(const bj::object& item)
{
    if (const QString t = firstText(item, {"orderType", "type", "order-type"}).toUpper(); !t.isEmpty())
        return t;
    const QString side = firstText(item, {"side", "orderSide"}).toUpper();
    const bool limit = number(item, {"price", "orderPrice"}) > 0;
    return (side == QLatin1String("SELL") ? QStringLiteral("SELL_") : QStringLiteral("BUY_"))
        + (limit ? QStringLiteral("LIMIT") : QStringLiteral("MARKET"));
}

QString wsSide(const bj::object& item)
{
    const QString side = firstText(item, {"side", "orderSide"}).toUpper();
    if (side == QLatin1String("BUY") || side == QLatin1String("SELL"))
        return side;
    return wsType(item).startsWith(QLatin1String("SELL")) ? QStringLiteral("SELL") : QStringLiteral("BUY");
}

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

QString wsTypeLabel(const QString& type, double trigger)
{
    const bool limit = type.contains(QLatin1String("LIMIT"));
    if (trigger > 0 || type.contains(QLatin1String("STOP")) || type.contains(QLatin1String("TRIGGER")))
        return lookUpText(limit ? QStringLiteral("conditional_limit_order_label")
                                : QStringLiteral("conditional_market_order_label"));
    return lookUpText(limit ? QStringLiteral("limit_label") : QStringLiteral("market_label"));
}

// The symbol as the REST rows write it (upper case), so socket and REST rows of one order agree.
bj::value wsSymbol(const bj::object& item)
{
    const bj::value* v = firstPresent(item, {"symbol", "symbolCode", "contract_code"});
    if (!v)
        return nullptr;
    return jsonText(text(v).toUpper());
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
    auto maps = [&out](const bj::array& list) {
        for (const bj::value& e : list)
            if (e.is_object())
                out.push_back(e.get_object());
    };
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
        out.push_back(event);
    }
    return out;
}

QString spotWsStatus(const bj::object& item)
{
    return firstText(item, {"orderStatus", "status", "state", "order-state"}).toUpper().replace(u'-', u'_');
}

bool isActiveSpotWsStatus(const QString& status)
{
    for (const char* s : {"NEW", "SUBMITTED", "CREATED", "PARTIAL_FILLED", "PARTIALLY_FILLED", "OPEN", "UNTRIGGERED",
                          "TRIGGERED"})
        if (status == QLatin1String(s))
            return true;
    return false;
}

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
    row["quoteQty"] = number(item, {"orderValue", "field-cash-amount"});
    row["quoteExecutedQty"] = number(item, {"field-cash-amount"});
    row["triggerPrice"] = trigger;
    row["stopPrice"] = trigger;
    row["status"] = jsonText(status);
    row["statusLabel"] = jsonText(wsStatusLabel(status));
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
    row["tradeId"] = rawOrNull(item, {"tradeId", "trade-id", "match-id"});
    return Json(std::move(row));
}

} // namespace morvi::htx
