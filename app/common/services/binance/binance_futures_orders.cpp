/*
 * Places, modifies, looks up and cancels Binance USDT futures orders, trying the trade socket
 * first and REST where the socket cannot serve. A submitted request is normalized, given a client
 * id, rounded to the symbol's steps and turned into text parameters. Plain orders then go to the
 * socket, while conditional ones are reshaped and sent straight to the algo-order REST path. An
 * order whose outcome is unknown is reported as such and not sent again, since a second send could
 * open a second position. Cancels may be repeated over REST. Symbol filters are cached per adapter
 * and shared by submitting and modifying.
 */
#include "common/services/binance/binance_futures_orders.h"

#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_time_sync.h"
#include "common/services/config_service.h"
#include "common/services/web_socket_service.h"
#include "global/service_registry.h"

namespace morvi {

using namespace binance;

namespace {

const QString kFuturesHttp = QString::fromLatin1(kFuturesUsdtHttp);
// Each path serves placing, querying and cancelling, so whether an order is plain or algo is
// enough to choose between the two. An id from one path has to be looked up and cancelled on that
// same path.
const QString kOrderPath = QStringLiteral("/fapi/v1/order");
const QString kAlgoPath = QStringLiteral("/fapi/v1/algoOrder");

// Decides the route of an order: true sends it to the algo path with a trigger price, false to the
// plain order path. Submission and lookup both ask here, so a new conditional kind missed by this
// test would be sent as a plain order. kindFieldsOf repeats the same two kinds.
bool isConditional(OrderTypeKind t)
{
    return t == OrderTypeKind::marketStopLoss || t == OrderTypeKind::limitStopLoss;
}

// A missing key and a value that is not a string both give an empty string, so callers only need
// to test for empty. A number such as 5 under the key counts as absent.
QString extraText(const JsonObject& extra, std::string_view key)
{
    const auto* v = extra.if_contains(key);
    return v && v->is_string() ? fromJsonString(v->get_string()).trimmed() : QString();
}

} // namespace

// ---- precision ----

SymbolMeta BinanceFuturesAdapter::symbolMeta(const QString& symbol, const JsonObject& extras)
{
    // The cache key is trimmed and upper-cased, so " btcusdt" and "BTCUSDT" share one entry.
    const QString key = symbol.trimmed().toUpper();
    std::optional<SymbolMeta> meta;
    if (auto it = m_meta.find(key); it != m_meta.end())
        meta = it->second;
    // Three sources are folded together in a fixed order: the cached filters, the catalogue row,
    // then what the request carries. Each one is optional, and the catalogue is read on every
    // call, so rows that arrive later still reach an already cached symbol.
    if (auto* config = tryFind<ConfigService>()) {
        const Json row = config->findSymbolCatalogItem(true, QStringLiteral("Binance"), key);
        if (row.is_object()) {
            const SymbolMeta fromRow = futuresMetaFromRow(row);
            meta = meta ? SymbolMeta::merged(*meta, fromRow) : fromRow;
        }
    }
    if (const auto* m = extras.if_contains("symbolMeta"); m && m->is_object()) {
        // A catalogue row (its "extra" holds the filters), or the filter map itself.
        const bool rowShape = m->as_object().contains("extra");
        // futuresMetaFromRow is given the shape of a catalogue row, so a bare filter map is
        // wrapped under "extra" first.
        const SymbolMeta fromRequest = futuresMetaFromRow(rowShape ? *m : Json(JsonObject{{"extra", *m}}));
        meta = meta ? SymbolMeta::merged(*meta, fromRequest) : fromRequest;
    }
    // An empty result is returned without being cached, so the next call for the symbol searches
    // again. Callers then work without steps and fall back to four decimals.
    if (!meta)
        return {};
    m_meta[key] = *meta;
    return *meta;
}

// Market orders prefer the market step and all other kinds the lot step, each using the other when
// its own is missing. With a market step of 0.01 and a lot step of 0.001, a market order is
// rounded to 0.01 and a limit order to 0.001. Empty only when neither is known.
std::optional<double> BinanceFuturesAdapter::quantityStep(const SymbolMeta& meta, const OrderRequest& request)
{
    if (request.type == OrderTypeKind::market)
        return meta.marketStepSize ? meta.marketStepSize : meta.lotStepSize;
    return meta.lotStepSize ? meta.lotStepSize : meta.marketStepSize;
}

// Rounds down so the order never exceeds the quantity asked for, except when a reduce-only order
// closes the whole position. With step 0.001, 0.0014 becomes 0.001, but a close-all sends 0.002 so
// that no remainder stays open. Rounding up is acceptable there because a reduce-only order cannot
// turn the position around. Without a step, 0.12345 is cut to 0.1234.
double BinanceFuturesAdapter::quantizeQuantity(const SymbolMeta& meta, const OrderRequest& request)
{
    const auto step = quantityStep(meta, request);
    if (!step)
        return truncateDecimals(request.quantity, 4);
    const auto* closeAll = request.extra.if_contains("closeAll");
    if (request.isFutures() && request.isReduceOnly() && closeAll && resolveBool(closeAll))
        return ceilToStep(request.quantity, *step);
    return floorToStep(request.quantity, *step);
}

// Rounds down to the tick for both sides: 100.07 with tick 0.05 becomes 100.05. A missing price
// comes back as 0 and a negative one unchanged, so callers can use "greater than 0" to tell
// whether there is a price. A positive price smaller than one tick also ends at 0.
double BinanceFuturesAdapter::quantizePrice(const SymbolMeta& meta, std::optional<double> price)
{
    const double p = price.value_or(0);
    if (!(p > 0))
        return p;
    return meta.tickSize ? floorToStep(p, *meta.tickSize) : truncateDecimals(p, 4);
}

// Builds the parameters shared by the socket and REST routes, all as text. Throws
// std::runtime_error when the quantity rounds to nothing; submitOrder and submitByRest turn that
// into a refusal, while buildOrderPayload lets it pass to its caller. The timestamp and signature
// are not added here.
QMap<QString, QString> BinanceFuturesAdapter::buildBaseParams(const OrderAccount& account, const OrderRequest& request)
{
    const SymbolMeta meta = symbolMeta(request.symbol, request.extra);
    const bool conditional = isConditional(request.type);
    const double qty = quantizeQuantity(meta, request);
    // Tested after rounding, because a positive request can still vanish: 0.0004 with step 0.001
    // becomes 0.
    if (!(qty > 0) && !std::isnan(qty))
        throw std::runtime_error(lookUpText(QStringLiteral("order_quantity_below_minimum_precision")).toStdString());
    const auto step = quantityStep(meta, request);
    QMap<QString, QString> p;
    p[QStringLiteral("apiKey")] = account.apiKey;
    p[QStringLiteral("symbol")] = request.symbol;
    p[QStringLiteral("side")] = orderSideWire(request.side);
    // The numeric value of the order type indexes this table, so its entries must stay in the
    // order of the OrderTypeKind enumerators. A reordered or added enumerator needs the same
    // change here.
    static const char* types[] = {"MARKET", "LIMIT", "STOP_MARKET", "STOP"};
    p[QStringLiteral("type")] = QString::fromLatin1(types[int(request.type)]);
    p[QStringLiteral("quantity")] = formatStepNumber(qty, step);
    if (isLimitKind(request.type)) {
        p[QStringLiteral("price")] = formatStepNumber(quantizePrice(meta, request.price), meta.tickSize);
        // A limit order needs a time in force; without one in the request it stays on the book
        // until cancelled (GTC).
        const QString tif = request.timeInForce.value_or(QString()).trimmed();
        p[QStringLiteral("timeInForce")] = tif.isEmpty() ? QStringLiteral("GTC") : tif;
    }
    if (conditional)
        p[QStringLiteral("stopPrice")] = formatStepNumber(quantizePrice(meta, request.triggerPrice), meta.tickSize);
    // Three states: when the request leaves the flag unset, nothing is sent, which differs from
    // sending "false".
    if (request.reduceOnly)
        p[QStringLiteral("reduceOnly")] = *request.reduceOnly ? QStringLiteral("true") : QStringLiteral("false");
    if (const QString cid = request.clientOrderId.value_or(QString()).trimmed(); !cid.isEmpty())
        p[QStringLiteral("newClientOrderId")] = cid;
    // Optional settings pass through under their own names, and blank ones are dropped rather than
    // sent as empty parameters.
    for (const char* k : {"positionSide", "workingType", "newOrderRespType", "priceMatch", "selfTradePreventionMode"})
        if (const QString t = extraText(request.extra, k); !t.isEmpty())
            p[QString::fromLatin1(k)] = t;
    // These two are meant for convertToAlgoConditionalParams, which uses up "algoOrderType" and
    // looks at "clientAlgoId" before it moves the client id. They are not added to a plain order.
    if (conditional)
        for (const char* k : {"algoOrderType", "clientAlgoId"})
            if (const QString t = extraText(request.extra, k); !t.isEmpty())
                p[QString::fromLatin1(k)] = t;
    // Only real JSON booleans count here; a string "true" is ignored.
    for (const char* k : {"priceProtect", "closePosition"})
        if (const auto* v = request.extra.if_contains(k); v && v->is_bool())
            p[QString::fromLatin1(k)] = v->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    for (const char* k : {"goodTillDate", "activationPrice", "callbackRate"})
        if (const auto d = extraNumber(request.extra, {k}))
            p[QString::fromLatin1(k)] = formatNumber(*d);
    // Attached take-profit and stop-loss of a plain order, at the tick size.
    if (!conditional) {
        // A missing trigger price becomes 0 in quantizePrice and is skipped by the test below, as
        // is one that rounds down to 0. Both spellings of the key are accepted.
        const double tp = quantizePrice(meta, extraNumber(request.extra, {"tp_trigger_price", "tpTriggerPrice"}));
        if (tp > 0)
            p[QStringLiteral("takeProfit")] = formatStepNumber(tp, meta.tickSize);
        const double sl = quantizePrice(meta, extraNumber(request.extra, {"sl_trigger_price", "slTriggerPrice"}));
        if (sl > 0)
            p[QStringLiteral("stopLoss")] = formatStepNumber(sl, meta.tickSize);
    }
    if (p.value(QStringLiteral("positionSide")).trimmed().isEmpty())
        p.remove(QStringLiteral("positionSide"));
    return p;
}

// Rewrites the output of buildBaseParams in place for the algo endpoint. The order of steps
// matters: the type override is applied first, because the later rules on price, time in force and
// closing a position depend on the final type. Call it once, and only for conditional orders,
// since it takes "stopPrice" out of the map.
void BinanceFuturesAdapter::convertToAlgoConditionalParams(QMap<QString, QString>& p, const OrderRequest& request)
{
    p[QStringLiteral("algoType")] = QStringLiteral("CONDITIONAL");
    p[QStringLiteral("triggerPrice")] = p.take(QStringLiteral("stopPrice"));
    // An override such as TAKE_PROFIT_MARKET replaces the STOP_MARKET chosen by the base builder,
    // which has no take-profit types of its own. The key is removed even when it is blank.
    if (const QString t = p.take(QStringLiteral("algoOrderType")).trimmed(); !t.isEmpty())
        p[QStringLiteral("type")] = t;
    // The client id becomes "clientAlgoId"; when that is set already, both are sent.
    const QString cid = p.value(QStringLiteral("newClientOrderId")).trimmed();
    if (!cid.isEmpty() && p.value(QStringLiteral("clientAlgoId")).trimmed().isEmpty()) {
        p.remove(QStringLiteral("newClientOrderId"));
        p[QStringLiteral("clientAlgoId")] = cid;
    }
    // Runs after the base parameters, so "mark" or "latest" replaces a "workingType" copied from
    // the request. With another value or none, the copied one stays.
    const QString trigger = extraText(request.extra, "triggerPriceType").toLower();
    if (trigger == QLatin1String("mark"))
        p[QStringLiteral("workingType")] = QStringLiteral("MARK_PRICE");
    else if (trigger == QLatin1String("latest"))
        p[QStringLiteral("workingType")] = QStringLiteral("CONTRACT_PRICE");
    const QString type = p.value(QStringLiteral("type")).trimmed().toUpper();
    // Types that execute at market carry neither a limit price nor a time in force.
    if (type == QLatin1String("STOP_MARKET") || type == QLatin1String("TAKE_PROFIT_MARKET")) {
        p.remove(QStringLiteral("price"));
        p.remove(QStringLiteral("timeInForce"));
    } else if (type == QLatin1String("STOP") || type == QLatin1String("TAKE_PROFIT")) {
        // With "priceMatch" the exchange picks the limit price itself, so an explicit price must
        // not be sent next to it.
        if (!p.value(QStringLiteral("priceMatch")).isEmpty())
            p.remove(QStringLiteral("price"));
        if (p.value(QStringLiteral("timeInForce")).trimmed().isEmpty())
            p[QStringLiteral("timeInForce")] = QStringLiteral("GTC");
        p.remove(QStringLiteral("priceProtect"));
    }
    // An order that closes the whole position takes its size from that position, and Binance
    // rejects a quantity or reduce-only flag beside it. The request still needs a positive
    // quantity, because buildBaseParams has checked it before this point.
    if (p.value(QStringLiteral("closePosition")) == QLatin1String("true")
        && (type == QLatin1String("STOP_MARKET") || type == QLatin1String("TAKE_PROFIT_MARKET"))) {
        p.remove(QStringLiteral("quantity"));
        p.remove(QStringLiteral("reduceOnly"));
    }
}

// Builds a complete "order.place" message. Timestamp and receive window join the map before
// signing, as the signature has to cover every parameter sent; the signature itself goes only into
// the JSON object. It uses the cached clock offset without waiting, so the clock should be
// synchronized beforehand.
Json BinanceFuturesAdapter::buildOrderPayload(const OrderAccount& account, const OrderRequest& request,
                                              const QString& requestId)
{
    QMap<QString, QString> p = buildBaseParams(account, request);
    p[QStringLiteral("timestamp")] = QString::number(BinanceTimeSync::currentTimestampMsCached(kFuturesHttp));
    p[QStringLiteral("recvWindow")] = QString::fromLatin1(kRecvWindow);
    JsonObject params;
    for (auto it = p.cbegin(); it != p.cend(); ++it) {
        // These two are sent as JSON numbers and the rest as strings. The signature is made from
        // the text form, which has the same digits.
        if (it.key() == QLatin1String("timestamp") || it.key() == QLatin1String("recvWindow"))
            params[it.key().toStdString()] = it.value().toLongLong();
        else
            params[it.key().toStdString()] = it.value().toStdString();
    }
    params["signature"] = signQuery(sortedQuery(p), account.apiSecret).toStdString();
    return JsonObject{{"id", requestId.toStdString()}, {"method", "order.place"}, {"params", params}};
}

// Decides whether a failed socket order may be placed again over REST, and says yes only when it
// cannot have been placed already. A reply object with an error qualifies only if the method is
// unsupported; one without an error does not qualify. Code "-1" and message "Unknown Method" are
// compared as "-1 unknown method".
bool BinanceFuturesAdapter::shouldFallbackToRest(const OrderResult& r)
{
    if (r.success)
        return false;
    if (r.raw && r.raw->is_object()) {
        const Json& error = JsonRead::field(*r.raw, "error");
        if (error.is_object()) {
            QString m = text(error.as_object(), "msg");
            if (m.isEmpty())
                m = text(error.as_object(), "message");
            // The exchange refused the method itself: nothing was placed.
            return isWsMethodUnsupported((text(error.as_object(), "code") + u' ' + m).toLower());
        }
        return false;
    }
    // Without a reply only a request that provably never left may go over REST.
    return r.delivery == OrderDelivery::notSent;
}

// ---- submission ----

QCoro::Task<OrderResult> BinanceFuturesAdapter::submitOrder(OrderAccount account, OrderRequest request)
{
    // One request id is made up front and kept through refusals, the socket attempt and the REST
    // attempt, so the log lines of one order can be matched.
    const QString requestId = buildRequestId();
    if (!request.isFutures())
        co_return refused(lookUpText(QStringLiteral("binance_futures_adapter_spot_request")), requestId);
    // Normalized before the check, so "btcusdt " is accepted as BTCUSDT, and written back so that
    // the same text is sent.
    request.symbol = request.symbol.trimmed().toUpper();
    if (!isValidSymbol(request.symbol))
        co_return refused(lookUpText(QStringLiteral("missing_trading_pair")), requestId);
    if (!std::isfinite(request.quantity) || !(request.quantity > 0))
        co_return refused(lookUpText(QStringLiteral("order_quantity_below_minimum_precision")), requestId);
    // Every order carries a client id, so an unknown outcome can be looked up.
    QString cid = request.clientOrderId.value_or(QString()).trimmed();
    if (cid.isEmpty())
        cid = generateClientOrderId();
    if (!isValidClientId(cid))
        co_return refused(lookUpText(QStringLiteral("order_client_id_invalid")), requestId);
    // Stored in the request so that the socket attempt and a REST fallback use the same client id.
    // A lookup by that id then finds the order whichever route placed it.
    request.clientOrderId = cid;
    // Awaited before either route, because Binance rejects signed requests whose timestamp is
    // outside the receive window.
    co_await BinanceTimeSync::ensureSynchronized(kFuturesHttp);
    if (isConditional(request.type))
        co_return co_await submitByRest(account, request, requestId, true);

    QMap<QString, QString> params;
    try {
        params = buildBaseParams(account, request);
    } catch (const std::exception& e) {
        co_return refused(QString::fromUtf8(e.what()), requestId);
    }
    OrderResult result = co_await placeBySocket(account, OrderMarketType::futures, wsKey(account), params, kFuturesHttp,
                                                requestId, QStringLiteral("[Binance][Futures][WS][order.place]"));
    // Sent without a verdict: the order service looks it up by its client id; nothing is sent again.
    if (result.success || result.delivery == OrderDelivery::unknown)
        co_return result;
    // Reached only after a failure whose delivery is not unknown. An ordinary refusal by the
    // exchange, such as insufficient margin, is returned as it is, since REST would give the same
    // answer.
    if (shouldFallbackToRest(result)) {
        qDebug().noquote() << "[Binance][Futures][WS][order.place][fallback-rest] requestId=" + requestId;
        co_return co_await submitByRest(account, request, requestId, false);
    }
    co_return result;
}

// Places the order by REST, on the algo path when `conditional` is set. The parameters are built
// again from the request, so the client id and rounding match a preceding socket attempt. Ends in
// one of three ways: success, unknown outcome, or a failure with the exchange's reply attached.
QCoro::Task<OrderResult> BinanceFuturesAdapter::submitByRest(OrderAccount account, OrderRequest request,
                                                             QString requestId, bool conditional)
{
    QMap<QString, QString> p;
    try {
        p = buildBaseParams(account, request);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Binance][Futures][REST] submit order error: " + QString::fromUtf8(e.what());
        co_return refused(QString::fromUtf8(e.what()), requestId);
    }
    if (conditional)
        convertToAlgoConditionalParams(p, request);
    // REST carries the API key in a request header, so it must not be among the signed parameters.
    p.remove(QStringLiteral("apiKey"));
    SignedParams params;
    for (auto it = p.cbegin(); it != p.cend(); ++it)
        params[it.key()] = it.value();
    const QString path = conditional ? kAlgoPath : kOrderPath;
    RestWrite w = co_await restWrite(true, account, kFuturesHttp, path, params);
    const QString code = text(w.body, "code");
    // A 2xx status alone does not prove success, as the body may carry an error code. No code at
    // all is the normal case for a placed order.
    const bool codeOk = code.isEmpty() || code == QLatin1String("0");
    if (w.status >= 200 && w.status < 300 && codeOk)
        co_return OrderResult::ok(QStringLiteral("Binance"), Json(w.body), requestId);
    // No answer, a 5xx or -1007: the outcome is unknown and is looked up.
    if (!w.answered || w.unknown) {
        qDebug().noquote() << "[Binance][Futures][REST][outcome-unknown] requestId=" + requestId + " status="
                                  + QString::number(w.status) + " code=" + code;
        // An empty body is passed on as no raw reply, so that later code does not take it for an
        // answer from the exchange.
        co_return OrderResult::fail(restFailureText(w), QStringLiteral("Binance"), requestId,
                                    w.body.empty() ? std::optional<Json>() : std::optional<Json>(Json(w.body)))
            .withDelivery(OrderDelivery::unknown);
    }
    co_return OrderResult::fail(restFailureText(w), QStringLiteral("Binance"), requestId, Json(w.body));
}

// Looks only at plain orders. A conditional order has to go through lookupOrderOf, which knows the
// order type and can choose the algo path. A market type other than futures gives a default result
// without a request.
QCoro::Task<OrderLookupResult> BinanceFuturesAdapter::lookupOrderByClientId(OrderAccount account,
                                                                            OrderMarketType marketType, QString symbol,
                                                                            QString clientOrderId)
{
    if (marketType != OrderMarketType::futures)
        co_return OrderLookupResult{};
    co_return co_await lookupByClientId(account, kFuturesHttp, kOrderPath, symbol.trimmed().toUpper(),
                                        clientOrderId.trimmed());
}

QCoro::Task<OrderLookupResult> BinanceFuturesAdapter::lookupOrderOf(OrderAccount account, OrderRequest request)
{
    if (!request.isFutures())
        co_return OrderLookupResult{};
    const QString cid = request.clientOrderId.value_or(QString()).trimmed();
    if (isConditional(request.type)) {
        // Conditional orders live on the algo-order query, under their client algo id.
        QString algoCid = extraText(request.extra, "clientAlgoId");
        // The same preference as when the order was sent: an explicit "clientAlgoId" first, then
        // the client order id, which convertToAlgoConditionalParams moved into that field.
        if (algoCid.isEmpty())
            algoCid = cid;
        co_return co_await queryOrderState(account, kFuturesHttp, kAlgoPath, request.symbol.trimmed().toUpper(),
                                           QString(), algoCid, true);
    }
    co_return co_await lookupByClientId(account, kFuturesHttp, kOrderPath, request.symbol.trimmed().toUpper(), cid);
}

// Opens the trade socket ahead of the first order. A failed connection is only logged and the key
// is returned regardless, so a returned key does not mean that the socket is open.
QCoro::Task<std::optional<QString>> BinanceFuturesAdapter::warmupConnection(OrderAccount account, OrderMarketType)
{
    const QString key = wsKey(account);
    const QString url = resolveWsUrl(OrderMarketType::futures).trimmed();
    if (!url.isEmpty()) {
        try {
            co_await WebSocketService::to().connect(key, url);
            qDebug().noquote() << "[BinanceFuturesAdapter] trade WS 已连接: " + key;
        } catch (const std::exception& e) {
            qDebug().noquote() << "[BinanceFuturesAdapter] 预连接失败: " + QString::fromUtf8(e.what());
        }
    }
    co_return key;
}

// ---- modification and cancellation ----

QCoro::Task<OrderResult> BinanceFuturesAdapter::modifyFuturesLimitOrderByWs(OrderAccount account, QString symbol,
                                                                            QString orderId, QString clientOrderId,
                                                                            QString positionSide, OrderSide side,
                                                                            double price, double quantity)
{
    const QString requestId = buildRequestId();
    symbol = symbol.trimmed().toUpper();
    positionSide = positionSide.trimmed().toUpper();
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    if (symbol.isEmpty() || !isValidSymbol(symbol))
        co_return refused(lookUpText(QStringLiteral("binance_modify_missing_symbol")), requestId);
    // The exchange id wins when both are given, and the client id is then neither checked nor
    // sent. With an empty `orderId`, the client id must be present and valid.
    if ((orderId.isEmpty() && clientOrderId.isEmpty()) || (!orderId.isEmpty() && !isValidClientId(orderId))
        || (orderId.isEmpty() && !isValidClientId(clientOrderId)))
        co_return refused(lookUpText(QStringLiteral("binance_modify_missing_order_id")), requestId);
    const QString url = resolveWsUrl(OrderMarketType::futures).trimmed();
    if (url.isEmpty())
        co_return refused(wsUrlMissingText(QStringLiteral("futures")), requestId);
    const SymbolMeta meta = symbolMeta(symbol);
    OrderRequest probe;
    probe.marketType = OrderMarketType::futures;
    probe.type = OrderTypeKind::limit;
    probe.quantity = quantity;
    const double q = quantizeQuantity(meta, probe);
    const double p = quantizePrice(meta, price);
    if ((!(q > 0) && !std::isnan(q)) || (!(p > 0) && !std::isnan(p)))
        co_return refused(lookUpText(QStringLiteral("binance_modify_params_invalid")), requestId);
    QMap<QString, QString> params{{QStringLiteral("symbol"), symbol},
                                  {QStringLiteral("side"), orderSideWire(side)},
                                  {QStringLiteral("origType"), QStringLiteral("LIMIT")},
                                  {QStringLiteral("price"), formatStepNumber(p, meta.tickSize)},
                                  {QStringLiteral("quantity"), formatStepNumber(q, quantityStep(meta, probe))}};
    if (!orderId.isEmpty())
        params[QStringLiteral("orderId")] = orderId;
    else
        params[QStringLiteral("origClientOrderId")] = clientOrderId;
    if (!positionSide.isEmpty())
        params[QStringLiteral("positionSide")] = positionSide;
    WsCall call = co_await signedWsCall(account, wsKey(account), url, QStringLiteral("order.modify"), params,
                                        kFuturesHttp, requestId, modifyTimeoutText(),
                                        QStringLiteral("[Binance][Futures][WS][order.modify]"));
    co_return call.result;
}

QCoro::Task<OrderResult> BinanceFuturesAdapter::cancelFuturesOrder(OrderAccount account, QString symbol,
                                                                   QString orderId, QString clientOrderId,
                                                                   QString algoId, QString clientAlgoId)
{
    WsCall call = co_await cancelFuturesOrderCall(account, symbol, orderId, clientOrderId, algoId, clientAlgoId);
    co_return call.result;
}

// Sends one cancel over the socket and returns the transport flags with the result, which
// cancelOrderByContext needs for its fallback decision. Any algo id makes it an algo cancel, which
// needs no symbol; a plain cancel needs a valid symbol and an order id or client order id.
QCoro::Task<BinanceOrderAdapterBase::WsCall> BinanceFuturesAdapter::cancelFuturesOrderCall(
    OrderAccount account, QString symbol, QString orderId, QString clientOrderId, QString algoId, QString clientAlgoId)
{
    const QString requestId = buildRequestId();
    symbol = symbol.trimmed().toUpper();
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    algoId = algoId.trimmed();
    clientAlgoId = clientAlgoId.trimmed();
    const bool algo = !algoId.isEmpty() || !clientAlgoId.isEmpty();
    WsCall refusal;
    if (!algo) {
        if (symbol.isEmpty() || !isValidSymbol(symbol)) {
            refusal.result = refused(lookUpText(QStringLiteral("binance_cancel_missing_symbol")), requestId);
            co_return refusal;
        }
        if (orderId.isEmpty() && clientOrderId.isEmpty()) {
            refusal.result = refused(lookUpText(QStringLiteral("binance_cancel_missing_order_id")), requestId);
            co_return refusal;
        }
    }
    const QStringList ids{orderId, clientOrderId, algoId, clientAlgoId};
    for (const QString& id : ids)
        if (!id.isEmpty() && !isValidClientId(id)) {
            refusal.result = refused(lookUpText(QStringLiteral("binance_cancel_missing_order_id")), requestId);
            co_return refusal;
        }
    const QString url = resolveWsUrl(OrderMarketType::futures).trimmed();
    if (url.isEmpty()) {
        refusal.result = refused(wsUrlMissingText(QStringLiteral("futures")), requestId);
        // Marks the missing address as a transport failure, so that
        // shouldFallbackBinanceFuturesCancel sends the cancel over REST.
        refusal.transportFailed = true;
        co_return refusal;
    }
    QMap<QString, QString> params;
    if (algo) {
        if (!algoId.isEmpty())
            params[QStringLiteral("algoId")] = algoId;
        if (!clientAlgoId.isEmpty())
            params[QStringLiteral("clientAlgoId")] = clientAlgoId;
    } else {
        params[QStringLiteral("symbol")] = symbol;
        if (!orderId.isEmpty())
            params[QStringLiteral("orderId")] = orderId;
        else
            params[QStringLiteral("origClientOrderId")] = clientOrderId;
    }
    // Named, not a conditional expression inside the awaited call: GCC mishandles those temporaries in a
    // coroutine (the parameters were freed twice).
    const QString method = algo ? QStringLiteral("algoOrder.cancel") : QStringLiteral("order.cancel");
    co_return co_await signedWsCall(account, wsKey(account), url, method, params, kFuturesHttp, requestId,
                                    cancelTimeoutText(), QStringLiteral("[Binance][Futures][WS][cancel]"));
}

// Decides whether a failed socket cancel is repeated over REST. It is more generous than
// shouldFallbackToRest, since repeating a cancel cannot open a position: a 5xx status, a timeout,
// a transport failure or an empty message is enough. A status of 400 with "Unknown order sent."
// matches none of the tests and stays a refusal.
bool shouldFallbackBinanceFuturesCancel(const OrderResult& result, bool timedOut, bool transportFailed)
{
    if (result.success)
        return false;
    if (result.raw && result.raw->is_object()) {
        if (const Json* status = JsonRead::find(*result.raw, "status")) {
            if (status->is_number() && JsonRead::asNumOpt(*status).value_or(0) >= 500)
                return true;
            // The status may also arrive as text: "503" counts like the number 503, while text
            // that is not a number is passed over.
            if (status->is_string()) {
                bool ok = false;
                const qlonglong n = JsonRead::asStr(*status).trimmed().toLongLong(&ok);
                if (ok && n > 499)
                    return true;
            }
        }
    }
    // The socket itself failed (in any language of the texts).
    if (timedOut || transportFailed)
        return true;
    const QString m = result.message.value_or(QString()).trimmed().toLower();
    if (m.isEmpty())
        return true;
    // The message was lower-cased above, so new entries must be lower case too.
    for (const char* w : {"未配置订单 ws 地址", "订单 ws 未建立消息流", "ws", "websocket", "unknown method", "unsupported",
                          "not supported", "connection", "handshake", "超时", "timeout"})
        if (m.contains(QString::fromUtf8(w)))
            return true;
    return false;
}

// Tells whether a reply shows that the order is gone. EXPIRED counts because such an order is no
// longer live. Algo cancels may answer with a code and an id instead of a status: code "200" with
// an "algoId" confirms an algo cancel but not a plain one.
bool isBinanceCancelConfirmed(const Json& reply, bool algo)
{
    if (!reply.is_object())
        return false;
    const QString status = JsonRead::str(reply, "status").trimmed().toUpper();
    if (status == QLatin1String("CANCELED") || status == QLatin1String("EXPIRED"))
        return true;
    if (algo) {
        const QString code = JsonRead::str(reply, "code").trimmed();
        return (code == QLatin1String("200") || code == QLatin1String("0"))
            && (JsonRead::has(reply, "algoId") || JsonRead::has(reply, "clientAlgoId"));
    }
    return false;
}

JsonObject binanceCancelResultMap(const OrderResult& result)
{
    JsonObject out;
    out["success"] = result.success;
    out["message"] = result.message.value_or(QString()).toStdString();
    out["requestId"] = result.requestId.value_or(QString()).toStdString();
    if (result.raw) {
        // Reply fields are copied last, so one named "success", "message" or "requestId" replaces
        // the value set above.
        if (result.raw->is_object()) {
            for (const auto& kv : result.raw->as_object())
                out[kv.key()] = kv.value();
        } else {
            out["raw"] = *result.raw;
        }
    }
    return out;
}

// Cancels over REST and reports success only when the reply itself shows it. Expects trimmed ids.
// An algo cancel sends every id it has, a plain one prefers the exchange id. With neither ids nor
// symbol, an algo cancel returns an empty object and sends nothing.
QCoro::Task<JsonObject> BinanceFuturesAdapter::cancelByRest(OrderAccount account, QString symbol, QString orderId,
                                                            QString clientOrderId, QString algoId,
                                                            QString clientAlgoId, bool isAlgo)
{
    SignedParams params;
    QString path = kOrderPath;
    if (isAlgo) {
        path = kAlgoPath;
        if (!algoId.isEmpty())
            params[QStringLiteral("algoId")] = algoId;
        if (!clientAlgoId.isEmpty())
            params[QStringLiteral("clientAlgoId")] = clientAlgoId;
        if (!symbol.isEmpty())
            params[QStringLiteral("symbol")] = symbol;
        if (params.isEmpty())
            co_return JsonObject{};
    } else {
        params[QStringLiteral("symbol")] = symbol;
        if (!orderId.isEmpty())
            params[QStringLiteral("orderId")] = orderId;
        else
            params[QStringLiteral("origClientOrderId")] = clientOrderId;
    }
    RestWrite w = co_await restWrite(false, account, kFuturesHttp, path, params);
    JsonObject out = w.body;
    const bool confirmed = w.status >= 200 && w.status < 300 && isBinanceCancelConfirmed(Json(w.body), isAlgo);
    out["success"] = confirmed;
    // Separates "not cancelled" from "not known". A 200 reply with status NEW gives success false
    // and delivery unknown, while a clear refusal such as a 400 that is not flagged unknown gives
    // success false alone.
    if (!confirmed && (!w.answered || w.unknown || (w.status >= 200 && w.status < 300)))
        out["__delivery"] = "unknown";
    if (!confirmed)
        out["message"] = (w.body.empty() ? lookUpText(QStringLiteral("order_cancel_not_confirmed"))
                                         : restFailureText(w))
                             .toStdString();
    co_return out;
}

// The extra fields by which a later cancel recognizes a conditional order. The id is chosen as in
// lookupOrderOf, so a row holding these fields leads back to the order on the algo path. Plain
// orders add nothing.
JsonObject BinanceFuturesAdapter::kindFieldsOf(const OrderRequest& request) const
{
    if (request.type != OrderTypeKind::marketStopLoss && request.type != OrderTypeKind::limitStopLoss)
        return {};
    QString cid = extraText(request.extra, "clientAlgoId");
    if (cid.isEmpty())
        cid = request.clientOrderId.value_or(QString()).trimmed();
    JsonObject fields;
    fields["clientAlgoId"] = toStd(cid);
    fields["isAlgo"] = true;
    return fields;
}

// Cancels the order described by a table row: first over the socket, then, depending on the reply,
// by checking the order's state or by a REST cancel. The returned object holds "success" and,
// where the outcome is open, "__delivery".
QCoro::Task<JsonObject> BinanceFuturesAdapter::cancelOrderByContext(OrderAccount account, JsonObject row,
                                                                    TradePlatformService* exchangeService)
{
    if (!dynamic_cast<BinanceService*>(exchangeService)) {
        JsonObject refusal;
        refusal["success"] = false;
        refusal["message"] = lookUpText(QStringLiteral("binance_service_type_mismatch")).toStdString();
        co_return refusal;
    }
    const Json r(row);
    const QString symbol = JsonRead::str(r, "symbol");
    const QString orderId = JsonRead::str(r, "orderId");
    const QString clientOrderId = JsonRead::str(r, "clientOrderId");
    const QString algoId = JsonRead::str(r, "algoId");
    const QString clientAlgoId = JsonRead::str(r, "clientAlgoId");
    const Json* isAlgoValue = JsonRead::find(r, "isAlgo");
    const bool algo = (isAlgoValue && isAlgoValue->is_bool() && isAlgoValue->get_bool())
        || !algoId.trimmed().isEmpty() || !clientAlgoId.trimmed().isEmpty();
    // Named arguments, not conditional expressions inside the awaited call (GCC frees those twice).
    const QString sentOrderId = orderId.isEmpty() ? QString() : orderId;
    // The socket gets one id only, the exchange's own when the row has it and the client id
    // otherwise. The REST steps below receive all of them.
    const QString sentClientOrderId = orderId.isEmpty() && !clientOrderId.isEmpty() ? clientOrderId : QString();
    const QString sentAlgoId = algo && !algoId.isEmpty() ? algoId : QString();
    const QString sentClientAlgoId = algo && algoId.isEmpty() ? clientAlgoId : QString();
    WsCall call = co_await cancelFuturesOrderCall(account, symbol, sentOrderId, sentClientOrderId, sentAlgoId,
                                                  sentClientAlgoId);
    const OrderResult& ws = call.result;
    JsonObject map = binanceCancelResultMap(ws);
    const bool fallback = shouldFallbackBinanceFuturesCancel(ws, call.timedOut, call.transportFailed);
    qDebug().noquote() << "[Binance][Futures][WS][cancel][" + symbol + "] orderId=" + orderId + " clientOrderId="
                              + clientOrderId + " algoId=" + algoId + " clientAlgoId=" + clientAlgoId
                              + " isAlgo=" + (algo ? "true" : "false") + " requestId=" + ws.requestId.value_or(QString())
                              + " success=" + (ws.success ? "true" : "false") + " fallbackToRest="
                              + (fallback ? "true" : "false") + " message=" + ws.message.value_or(QString());
    const QString sym = symbol.trimmed().toUpper();
    // Judged by the ids alone, as in cancelFuturesOrderCall, so the REST step addresses the same
    // kind of order as the socket did. The row's "isAlgo" flag by itself does not select the algo
    // path.
    const bool restAlgo = !algoId.trimmed().isEmpty() || !clientAlgoId.trimmed().isEmpty();
    // An accepted reply that does not show the order cancelled confirms nothing: the order's state
    // settles it, and an order still live is cancelled once more over REST.
    if (ws.success && !isBinanceCancelConfirmed(JsonRead::field(*ws.raw, "result"), restAlgo)) {
        // Set before the state is checked, so the map handed on does not pass for a confirmed
        // cancel.
        map["__delivery"] = "unknown";
        // Copies the account and ids, because the retry may run later, but keeps a plain pointer
        // to this adapter, which must outlive the call.
        auto again = [this, account, sym, orderId, clientOrderId, algoId, clientAlgoId, restAlgo]() {
            return cancelByRest(account, sym, orderId.trimmed(), clientOrderId.trimmed(), algoId.trimmed(),
                                clientAlgoId.trimmed(), restAlgo);
        };
        // Named, not a temporary of the awaited call: GCC destroys those twice in a coroutine.
        std::function<QCoro::Task<JsonObject>()> retry = again;
        const QString queryPath = restAlgo ? kAlgoPath : kOrderPath;
        // The state query needs ids of the same kind as its path: algo ids for the algo path,
        // order ids for the plain one.
        const QString stateId = restAlgo ? algoId.trimmed() : orderId.trimmed();
        const QString stateCid = restAlgo ? clientAlgoId.trimmed() : clientOrderId.trimmed();
        co_return co_await settleCancelByState(account, kFuturesHttp, queryPath, sym, stateId, stateCid, restAlgo,
                                               map, retry);
    }
    // Covers both a confirmed cancel and a refusal that REST would only repeat.
    if (!fallback)
        co_return map;
    // A second cancel over REST cannot create an order.
    co_return co_await cancelByRest(account, sym, orderId.trimmed(), clientOrderId.trimmed(), algoId.trimmed(),
                                    clientAlgoId.trimmed(), restAlgo);
}

} // namespace morvi
