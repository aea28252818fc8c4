/*
 * Changes the price, size, trigger or TP/SL of an order that already exists on Bitget, and looks
 * up open plan orders. The build methods turn a change into a request body and throw
 * std::invalid_argument before anything is sent; the coroutines send a body and sort the answer
 * into accepted, refused, never sent or unknown. Normal orders go over the socket or REST,
 * strategy orders over REST alone. A request that went out without a verdict is never repeated:
 * the order is read back instead, and success is reported only if it shows the requested price or
 * trigger and TP/SL.
 */
#include <cmath>
#include <stdexcept>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/bitget/bitget_account_rows.h"
#include "common/services/bitget/bitget_orders.h"
#include "common/services/bitget/bitget_rest.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/config_service.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bitget;

// Gives an empty meta when the config service is missing or the catalogue has no entry for the
// symbol, so callers get default rules instead of an error. The lookup key is the trimmed,
// upper-cased symbol.
BitgetSymbolMeta bitget::symbolMetaFromCatalogue(bool futures, const QString& symbol)
{
    auto* config = tryFind<ConfigService>();
    if (!config)
        return {};
    const Json item = config->findSymbolCatalogItem(futures, QString::fromLatin1(kPlatform), symbol.trimmed().toUpper());
    if (!item.is_object())
        return {};
    JsonObject row = item.get_object();
    if (const auto* extra = row.if_contains("extra")) {
        // The parsed value is held apart before it is stored, because `extra` points into the very
        // slot of `row` that the next line overwrites. An extra that does not parse to a map
        // becomes an empty map.
        const Json parsed = ConfigService::parseSymbolExtra(*extra);
        row["extra"] = parsed.is_object() ? parsed : Json(JsonObject());
    }
    // symbolMetaFromExtra takes a map with the row under "symbolMeta", hence the wrapper.
    JsonObject wrapper;
    wrapper["symbolMeta"] = std::move(row);
    return symbolMetaFromExtra(wrapper);
}

namespace {

bj::string jsonText(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

// Sets no delivery state itself: a path that fails before the request has left must add
// OrderDelivery::notSent, as the early returns below do.
OrderResult failure(const QString& message, const QString& requestId, std::optional<Json> raw = std::nullopt)
{
    return OrderResult::fail(message, QStringLiteral("Bitget"), requestId, std::move(raw));
}

// The result for a request that may or may not have reached the order. modifyPlanOrder recognises
// it by OrderDelivery::unknown and only then starts its lookup.
OrderResult unknownOutcome(const QString& requestId)
{
    return OrderResult::fail(lookUpTextWithParams(QStringLiteral("order_modify_outcome_unknown"),
                                                  {{QStringLiteral("platform"), QStringLiteral("Bitget")}}),
                             QStringLiteral("Bitget"), requestId)
        .withDelivery(OrderDelivery::unknown);
}

// Exactly one identifier goes out, and the order id wins when both are given. Callers check first
// that at least one is not blank, otherwise an empty clientOid would be sent.
void identify(JsonObject& b, const QString& orderId, const QString& clientOid)
{
    if (!orderId.trimmed().isEmpty())
        b["orderId"] = jsonText(orderId.trimmed());
    else
        b["clientOid"] = jsonText(clientOid.trimmed());
}

// Zero, a negative price and NaN all become "0", the value that asks for a TP/SL leg to be
// removed; only a positive price is quantized.
QString priceText(const BitgetSymbolMeta& meta, double price)
{
    return price > 0 ? plainDecimal(quantizePrice(meta, price)) : QStringLiteral("0");
}

// Only "mark" and "mark_price", in any letter case, choose the mark price; everything else, an
// empty type included, falls back to "market".
QString triggerBasis(const QString& type)
{
    const QString t = type.trimmed().toLower();
    return t == QLatin1String("mark") || t == QLatin1String("mark_price") ? QStringLiteral("mark") : QStringLiteral("market");
}

// A removed leg consists of its "0" alone: trigger source and order type are added only when there
// is a price to fire on.
void addLeg(JsonObject& b, const BitgetSymbolMeta& meta, bool takeProfit, double price, const QString& basis)
{
    const char* p = takeProfit ? "tp" : "sl";
    b[takeProfit ? "takeProfit" : "stopLoss"] = jsonText(priceText(meta, price));
    if (price > 0) {
        b[std::string(p) + "TriggerBy"] = jsonText(basis);
        b[std::string(p) + "OrderType"] = "market";
    }
}

// The tolerance is relative with a fixed floor, since prices pass through decimal text and
// doubles. At 60000 it is 0.00006, so 60000.1 counts as another price; below 10 the floor of
// 0.00000001 takes over.
bool samePrice(double a, double b)
{
    return std::fabs(a - b) <= std::max(1e-8, std::max(std::fabs(a), std::fabs(b)) * 1e-9);
}

// Takes the first key with a positive value, so a field present but zero does not hide a later
// spelling: takeProfit 0 with takeProfitTriggerPrice 65000 gives 65000. The result 0 means that no
// key holds a price.
double firstPositiveOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (std::string_view k : keys)
        if (const double v = num(field(o, k)); v > 0)
            return v;
    return 0;
}

// Whether a plan order holds the trigger and TP/SL a modify body asks for ("0" asks for none).
bool holdsPlanChange(const bj::object& order, const JsonObject& body)
{
    const Json b(body);
    // Pairs a key of the request body with the spellings under which an order row may carry the
    // same value, in order of preference.
    struct Check
    {
        const char* sent;
        std::initializer_list<std::string_view> held;
    };
    const Check checks[] = {{"triggerPrice", {"triggerPrice"}},
                            {"takeProfit", {"takeProfit", "takeProfitTriggerPrice", "stopSurplusTriggerPrice"}},
                            {"stopLoss", {"stopLoss", "stopLossTriggerPrice"}}};
    for (const Check& c : checks) {
        // A key the body does not carry was not asked to change, so whatever the order holds there
        // is accepted.
        if (!body.contains(c.sent))
            continue;
        const double want = JsonRead::num(b, c.sent);
        const double held = firstPositiveOf(order, c.held);
        // A sent 61000 needs a held 61000, while a sent "0" needs no positive value at all: an
        // order still showing a take profit of 65000 after a removal does not hold the change.
        if (want > 0 ? !samePrice(held, want) : held > 0)
            return false;
    }
    return true;
}

} // namespace

// Price and size must come together or not at all; TP/SL legs may come with them or alone. A leg
// left unset is not mentioned in the body, whereas a leg of 0 asks for its removal.
JsonObject BitgetOrderAdapter::buildModifyOrderBody(const BitgetOrderChange& c)
{
    if (c.orderId.trimmed().isEmpty() && c.clientOid.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("missing_order_identifier")).toStdString());
    if (c.symbol.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("missing_trading_pair")).toStdString());
    JsonObject b;
    b["symbol"] = jsonText(c.symbol.trimmed().toUpper());
    b["category"] = jsonText(c.category);
    if (c.category.trimmed().toUpper() == QLatin1String("SPOT")) {
        // Spot: price and size first, then the order, and TP/SL legs without a trigger source.
        if (c.price || c.size) {
            // A missing half counts as 0 and is refused below: a price of 100 without a size
            // throws instead of sending half a change.
            const double price = c.price ? quantizePrice(c.meta, *c.price) : 0;
            const double size = c.size ? quantizeSize(c.meta, *c.size) : 0;
            // Written as !(x > 0) so that NaN is refused too, as are values that quantize to 0.
            if (!std::isfinite(price) || !(price > 0) || !(size > 0))
                throw std::invalid_argument(lookUpText(QStringLiteral("new_order_price_invalid")).toStdString());
            b["price"] = jsonText(plainDecimal(price));
            b["qty"] = jsonText(plainDecimal(size));
        } else if (!c.takeProfit && !c.stopLoss) {
            throw std::invalid_argument(lookUpText(QStringLiteral("modify_order_failed")).toStdString());
        }
        b["autoCancel"] = "no";
        identify(b, c.orderId, c.clientOid);
        for (const bool tp : {true, false}) {
            const std::optional<double>& leg = tp ? c.takeProfit : c.stopLoss;
            if (!leg)
                continue;
            b[tp ? "takeProfit" : "stopLoss"] = jsonText(priceText(c.meta, *leg));
            // As on the futures side, a leg of 0 is sent without an order type.
            if (*leg > 0)
                b[tp ? "tpOrderType" : "slOrderType"] = "market";
        }
        return b;
    }
    identify(b, c.orderId, c.clientOid);
    b["autoCancel"] = "no";
    if (c.price || c.size) {
        const double price = c.price ? quantizePrice(c.meta, *c.price) : 0;
        const double size = c.size ? quantizeSize(c.meta, *c.size) : 0;
        if (!std::isfinite(price) || !(price > 0) || !(size > 0))
            throw std::invalid_argument(lookUpText(QStringLiteral("new_order_price_invalid")).toStdString());
        b["price"] = jsonText(plainDecimal(price));
        b["qty"] = jsonText(plainDecimal(size));
    }
    // The TP/SL of a plain order fire on the order's own price source, as a plan's do.
    if (c.takeProfit)
        addLeg(b, c.meta, true, *c.takeProfit, triggerBasis(c.triggerType));
    if (c.stopLoss)
        addLeg(b, c.meta, false, *c.stopLoss, triggerBasis(c.triggerType));
    // Checked last, because by now the body holds identifiers and a category even when there is
    // nothing to change.
    if (!c.price && !c.size && !c.takeProfit && !c.stopLoss)
        throw std::invalid_argument(lookUpText(QStringLiteral("modify_order_failed")).toStdString());
    return b;
}

// Tries the socket first for a plain price and size change, then REST, and reads the order back if
// the request left without a clear answer. The account and the change are taken by value, so they
// stay alive across the suspension points.
QCoro::Task<OrderResult> BitgetOrderAdapter::modifyOrder(OrderAccount account, BitgetOrderChange change)
{
    const QString requestId = buildRequestId();
    if (account.apiPassphrase.trimmed().isEmpty())
        co_return failure(lookUpText(QStringLiteral("missing_api_passphrase_for_order")), requestId)
            .withDelivery(OrderDelivery::notSent);
    JsonObject body;
    try {
        body = buildModifyOrderBody(change);
    } catch (const std::invalid_argument& e) {
        co_return failure(QString::fromUtf8(e.what()), requestId).withDelivery(OrderDelivery::notSent);
    }
    // Read back from the body, so the result and the later lookup use the quantized values that
    // were really sent, not the caller's raw input.
    const double sentPrice = JsonRead::num(Json(body), "price");
    const double sentSize = JsonRead::num(Json(body), "qty");
    // Shapes every accepted outcome alike, whichever way it was confirmed: the reply plus the
    // local values the change asked for and the transport. A reply that is not a map is replaced
    // by an empty one, so these keys always have a place.
    auto taken = [&](Json raw, const char* transport) {
        JsonObject o = raw.is_object() ? raw.get_object() : JsonObject();
        o["__localNewPrice"] = sentPrice;
        o["__localNewSize"] = sentSize;
        o["__localNewClientOid"] = jsonText(change.clientOid.trimmed());
        o["__localUtaModifyInPlace"] = true;
        o["__transport"] = transport;
        return OrderResult::ok(platform(), Json(std::move(o)), requestId);
    };
    bool unknown = false;
    // The preset TP/SL travel over REST with the price, so that the order keeps them.
    const bool socketFirst = !change.takeProfit && !change.stopLoss;
    bool restAllowed = true;
    if (socketFirst) {
        // A copy, so that `body` stays as built for the REST fallback.
        JsonObject args = body;
        const Json payload = buildTradePayload(args, change.category, false, requestId, QStringLiteral("modify-order"));
        const BitgetTradeWsResult ws =
            co_await executeOnSocket(account, m_market == OrderMarketType::futures, payload, requestId);
        // An answer on the socket is final either way: a refusal is returned as it is and not
        // tried again over REST.
        if (ws.sent && ws.answered) {
            if (!ws.success)
                co_return failure(ws.message.isEmpty() ? lookUpText(QStringLiteral("modify_order_failed")) : ws.message,
                                  requestId, ws.raw);
            co_return taken(ws.raw.value_or(Json(JsonObject())), "ws");
        }
        // The frame left but no answer came, so the exchange may already have applied it. REST is
        // barred here, or the same change could be sent twice.
        if (ws.sent) {
            unknown = true;
            restAllowed = false;
        } else {
            qDebug().noquote() << "[Bitget][modify-order][fallback-rest] requestId=" + requestId + " reason=" + ws.message;
        }
    }
    if (restAllowed) {
        auto* service = tryFind<BitgetService>();
        // notSent holds on this path: REST is reached only when the socket was not used or its
        // frame never left.
        if (!service)
            co_return failure(lookUpText(QStringLiteral("unknown_error")), requestId).withDelivery(OrderDelivery::notSent);
        const QString path = QStringLiteral("/api/v3/trade/modify-order");
        const BitgetReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret, body, path);
        if (r.skipped)
            co_return failure(r.error, requestId).withDelivery(OrderDelivery::notSent);
        // No status, a server error or a missing body says nothing about the order. A 502
        // therefore leads to the lookup, while a 400 with a body is taken as the exchange's
        // refusal.
        if (r.status == 0 || r.status >= 500 || !r.body) {
            unknown = true;
        } else {
            const Json raw(*r.body);
            if (!r.ok())
                co_return failure(r.message(), requestId, raw);
            co_return taken(raw, "rest");
        }
    }
    if (!unknown)
        co_return unknownOutcome(requestId);
    // Sent without a verdict: what the order holds now decides; nothing is sent again.
    const QString clientOid = change.clientOid.trimmed();
    // The lookup finds the order by client id and judges it by price, so a change without either
    // one stays unknown.
    if (!clientOid.isEmpty() && sentPrice > 0) {
        const OrderLookupResult found = co_await lookupOrderByClientId(account, m_market, change.symbol, clientOid);
        if (found.state == OrderLookupResult::State::found) {
            const double held = JsonRead::num(Json(found.order), "price");
            qDebug().noquote() << "[Bitget][modify-order][lookup] clientOid=" + clientOid + " held=" + plainDecimal(held)
                                      + " sent=" + plainDecimal(sentPrice);
            if (held > 0 && samePrice(held, sentPrice))
                co_return taken(Json(JsonObject{{"data", found.order}}), "lookup");
            // Another price: the change may not have landed yet, so it is no answer either way.
        }
    }
    co_return unknownOutcome(requestId);
}

// Clears price and size so that only the TP/SL legs travel, which also makes modifyOrder go
// straight to REST. At least one leg must be set; a leg of 0 counts as set, since it removes that
// leg.
QCoro::Task<OrderResult> BitgetOrderAdapter::modifyPresetTpSl(OrderAccount account, BitgetOrderChange change)
{
    change.price.reset();
    change.size.reset();
    if (!change.takeProfit && !change.stopLoss) {
        const QString requestId = buildRequestId();
        co_return failure(lookUpText(QStringLiteral("modify_take_profit_stop_loss_failed")), requestId)
            .withDelivery(OrderDelivery::notSent);
    }
    co_return co_await modifyOrder(account, change);
}

// The quantity is required on every call, even when only a trigger or a leg changes. The trigger
// and both legs are optional and left out when unset.
JsonObject BitgetOrderAdapter::buildPlanModifyBody(const QString& orderId, const QString& clientOid,
                                                   const BitgetSymbolMeta& meta, double size,
                                                   std::optional<double> triggerPrice, const QString& triggerType,
                                                   std::optional<double> limitPrice, std::optional<double> takeProfit,
                                                   std::optional<double> stopLoss)
{
    if (orderId.trimmed().isEmpty() && clientOid.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("missing_order_identifier")).toStdString());
    const double qty = quantizeSize(meta, size);
    // Refuses a size that quantizes to 0 as well as NaN.
    if (!(qty > 0))
        throw std::invalid_argument(lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity")).toStdString());
    JsonObject b;
    identify(b, orderId, clientOid);
    b["qty"] = jsonText(plainDecimal(qty));
    if (triggerPrice) {
        const double t = quantizePrice(meta, *triggerPrice);
        if (!std::isfinite(t) || !(t > 0))
            throw std::invalid_argument(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")).toStdString());
        b["triggerPrice"] = jsonText(plainDecimal(t));
        b["triggerBy"] = jsonText(triggerBasis(triggerType));
        // The limit price matters only together with a new trigger price. With 25000 the triggered
        // order is a limit order at 25000; unset or 0 makes it a market order.
        const bool limit = limitPrice && *limitPrice > 0;
        b["triggerOrderType"] = limit ? "limit" : "market";
        if (limit)
            b["triggerOrderPrice"] = jsonText(plainDecimal(quantizePrice(meta, *limitPrice)));
    }
    // The TP/SL a plan order carries fire on the plan's own price source.
    if (takeProfit)
        addLeg(b, meta, true, *takeProfit, triggerBasis(triggerType));
    if (stopLoss)
        addLeg(b, meta, false, *stopLoss, triggerBasis(triggerType));
    return b;
}

// Changes one leg and restates the other from its kept price. With isTakeProfit, a trigger of
// 65000, a kept stop loss of 58000 and an execute price of 0, the body carries takeProfit 65000
// and stopLoss 58000, both as market orders.
JsonObject BitgetOrderAdapter::buildTpSlModifyBody(const QString& orderId, const QString& clientOid,
                                                   const BitgetSymbolMeta& meta, bool isTakeProfit, double triggerPrice,
                                                   double executePrice, std::optional<double> size,
                                                   const QString& triggerType, double keptTakeProfit,
                                                   double keptStopLoss)
{
    if (orderId.trimmed().isEmpty() && clientOid.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("missing_order_identifier")).toStdString());
    // Zero passes on purpose, unlike in buildPlanModifyBody: here it removes the leg being
    // changed.
    if (!std::isfinite(triggerPrice) || triggerPrice < 0)
        throw std::invalid_argument(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")).toStdString());
    JsonObject b;
    identify(b, orderId, clientOid);
    // Without a size the body has no "qty" at all; a given size must still be positive after
    // quantizing.
    if (size) {
        const double qty = quantizeSize(meta, *size);
        if (!(qty > 0))
            throw std::invalid_argument(
                lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity")).toStdString());
        b["qty"] = jsonText(plainDecimal(qty));
    }
    const QString basis = triggerBasis(triggerType);
    auto leg = [&](bool tp, double price, bool changed) {
        const char* p = tp ? "tp" : "sl";
        // A kept leg without a price is left out, because writing it as "0" would ask for a
        // removal nobody requested. The changed leg is always written.
        if (!changed && !(price > 0))
            return;
        b[tp ? "takeProfit" : "stopLoss"] = jsonText(priceText(meta, price));
        if (!(price > 0))
            return;
        b[std::string(p) + "TriggerBy"] = jsonText(basis);
        // The execute price belongs to the changed leg alone, so it never reaches the kept one.
        const bool limit = changed && executePrice > 0;
        b[std::string(p) + "OrderType"] = limit ? "limit" : "market";
        if (limit)
            b[std::string(p) + "LimitPrice"] = jsonText(plainDecimal(quantizePrice(meta, executePrice)));
    };
    // Each leg takes the new trigger if it is the one being changed, otherwise its kept price.
    leg(true, isTakeProfit ? triggerPrice : keptTakeProfit, isTakeProfit);
    leg(false, isTakeProfit ? keptStopLoss : triggerPrice, !isTakeProfit);
    return b;
}

// Sends a finished strategy body once and does not look the order up itself; an unclear answer
// comes back as OrderDelivery::unknown for the caller to settle.
QCoro::Task<OrderResult> BitgetOrderAdapter::modifyStrategyOrder(OrderAccount account, JsonObject body)
{
    const QString requestId = buildRequestId();
    if (account.apiPassphrase.trimmed().isEmpty())
        co_return failure(lookUpText(QStringLiteral("missing_api_passphrase_for_order")), requestId)
            .withDelivery(OrderDelivery::notSent);
    auto* service = tryFind<BitgetService>();
    if (!service)
        co_return failure(lookUpText(QStringLiteral("unknown_error")), requestId).withDelivery(OrderDelivery::notSent);
    const QString path = QStringLiteral("/api/v3/trade/modify-strategy-order");
    const BitgetReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret, body, path);
    if (r.skipped)
        co_return failure(r.error, requestId).withDelivery(OrderDelivery::notSent);
    // The same test as in modifyOrder, made before r.ok() so that a server error is not reported
    // as a refusal.
    if (r.status == 0 || r.status >= 500 || !r.body)
        co_return unknownOutcome(requestId);
    const Json raw(*r.body);
    if (!r.ok())
        co_return failure(r.message(), requestId, raw);
    JsonObject o = raw.is_object() ? raw.get_object() : JsonObject();
    o["__transport"] = "rest";
    co_return OrderResult::ok(platform(), Json(std::move(o)), requestId);
}

// Searches the open strategy orders, or the history when `ended` is set, for a row matching either
// identifier. The found row is returned as the exchange sent it.
QCoro::Task<OrderLookupResult> BitgetOrderAdapter::lookupOpenPlanOrder(OrderAccount account, QString category,
                                                                      QString orderId, QString clientOid, bool ended,
                                                                      QString planType)
{
    OrderLookupResult out;
    // Starts as failed, so each early return means "no verdict"; only a match or a list read to
    // its end changes that.
    out.state = OrderLookupResult::State::failed;
    orderId = orderId.trimmed();
    clientOid = clientOid.trimmed();
    auto* service = tryFind<BitgetService>();
    if (!service || (orderId.isEmpty() && clientOid.isEmpty()))
        co_return out;
    QueryParams query;
    query[QStringLiteral("category")] = category.trimmed().toUpper();
    // A blank plan type searches the "trigger" orders.
    query[QStringLiteral("type")] = planType.trimmed().isEmpty() ? QStringLiteral("trigger") : planType.trimmed();
    query[QStringLiteral("limit")] = QString::number(kStrategyPageSize);
    const QString path = ended ? QStringLiteral("/api/v3/trade/history-strategy-orders")
                               : QStringLiteral("/api/v3/trade/unfilled-strategy-orders");
    // Page by page (the cursor of each answer asks for the next): "not found" only once the list is
    // read to its end.
    for (int page = 0; page < kStrategyMaxPages; ++page) {
        const BitgetReply r = co_await service->signedGet(account.apiKey, account.apiPassphrase, account.apiSecret, path, query);
        const std::optional<bj::array> list = r.ok() ? extractList(*r.body) : std::nullopt;
        // A page that cannot be read ends the search as failed, even if earlier pages were fine,
        // since the order could be on this one.
        if (!list) {
            out.message = r.message();
            co_return out;
        }
        for (const bj::value& e : *list) {
            if (!e.is_object())
                continue;
            const bj::object& o = e.get_object();
            // Blank identifiers are kept out of the comparison; otherwise a blank client id would
            // match the first row that has none.
            if ((!orderId.isEmpty() && text(o, "orderId") == orderId) || (!clientOid.isEmpty() && text(o, "clientOid") == clientOid)) {
                out.state = OrderLookupResult::State::found;
                out.order = o;
                co_return out;
            }
        }
        const auto* data = field(*r.body, "data");
        const QString cursor = data && data->is_object() ? text(data->get_object(), "cursor").trimmed() : QString();
        // A page shorter than the limit is the last one, so the order is truly absent. A page of
        // exactly the limit may have a successor and needs the cursor.
        if (qsizetype(list->size()) < kStrategyPageSize) {
            out.state = OrderLookupResult::State::notFound;
            co_return out;
        }
        // A full page without a new cursor cannot be read further: no verdict.
        if (cursor.isEmpty() || cursor == query.value(QStringLiteral("cursor")))
            co_return out;
        query[QStringLiteral("cursor")] = cursor;
    }
    // The page limit was reached with full pages to the end, so the state is still failed rather
    // than notFound.
    co_return out;
}

// Adds the read-back that modifyStrategyOrder leaves out. `clientOid` is passed separately for the
// search, next to the order id taken from the body.
QCoro::Task<OrderResult> BitgetOrderAdapter::modifyPlanOrder(OrderAccount account, QString category, JsonObject body,
                                                             QString clientOid)
{
    const OrderResult sent = co_await modifyStrategyOrder(account, body);
    // Acceptance, a refusal and a request that never left are already final; only an unknown
    // delivery is worth a lookup.
    if (sent.success || sent.delivery != OrderDelivery::unknown)
        co_return sent;
    // Sent without a verdict: the plan order as the exchange holds it decides; nothing is sent again.
    const QString orderId = JsonRead::str(Json(body), "orderId");
    const OrderLookupResult found = co_await lookupOpenPlanOrder(account, category, orderId, clientOid);
    const QString requestId = sent.requestId.value_or(QString());
    qDebug().noquote() << "[Bitget][modify-plan-order][lookup] orderId=" + orderId + " clientOid=" + clientOid.trimmed()
            + " state=" + QString::number(int(found.state));
    // Not found, or found without the change (it may not have landed yet): still unknown.
    if (found.state != OrderLookupResult::State::found || !holdsPlanChange(found.order, body))
        co_return sent;
    // The order goes under "data", as in modifyOrder's lookup result, with "lookup" as the
    // transport to show that no direct reply confirmed it.
    co_return OrderResult::ok(platform(), Json(JsonObject{{"data", found.order}, {"__transport", "lookup"}}), requestId);
}

} // namespace morvi
