/*
 * Turns an order request into Binance spot calls and reads the answers. submitOrder checks the
 * request, waits for clock synchronisation, sends order lists by REST and other orders by
 * WebSocket first, with REST as the second channel when the socket order was not sent or was
 * refused for a reason REST can cure. Both channels take their fields from buildOrderParams, which
 * rounds values with the symbol metadata cached in m_meta. An accepted order may be entered at
 * once as a provisional open-order row, while an order whose outcome is unknown is returned as
 * such and found later by its client id. Cancelling and replacing orders follow the same rule of
 * settling an unclear outcome by looking at the order's state.
 */
#include "common/services/binance/binance_spot_orders.h"

#include <algorithm>
#include <cmath>

#include <QDebug>
#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_futures_orders.h"
#include "common/services/binance/binance_time_sync.h"
#include "common/services/config_service.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace binance;

namespace {

// Passed to time synchronisation, REST writes and lookups alike, so the clock used for signing
// belongs to the host that receives the request.
const QString kSpot = QString::fromLatin1(kSpotHttp);
const QString kOrderPath = QStringLiteral("/api/v3/order");
QString noQuantityText()
{
    return lookUpText(QStringLiteral("order_quantity_below_minimum_precision"));
}

// An absent key counts as false, so optional flags need no presence test at the call site.
bool extraTrue(const JsonObject& extra, std::string_view key)
{
    const auto* v = extra.if_contains(key);
    return v && resolveBool(v);
}

// An absent key gives an empty string, which lets callers trim and compare without testing for
// presence first.
QString extraText(const JsonObject& extra, std::string_view key)
{
    const auto* v = extra.if_contains(key);
    return v ? text(v) : QString();
}

// Matches by substring, so the _LIMIT variants count too: STOP_LOSS_LIMIT and TAKE_PROFIT both
// qualify, LIMIT and MARKET do not.
bool isStopLike(const QString& type)
{
    const QString t = type.trimmed().toUpper();
    return t.contains(QLatin1String("STOP")) || t.contains(QLatin1String("TAKE_PROFIT"));
}

// Binance reports orderListId -1 for an order outside any list; blank and 0 are treated the same
// way, so a standalone order is not grouped by mistake.
bool realListId(const QString& id)
{
    const QString t = id.trimmed();
    return !t.isEmpty() && t != QLatin1String("-1") && t != QLatin1String("0");
}

// Text that does not parse becomes 0, so a caller's single "greater than zero" test rejects
// malformed and non-positive values together.
double numText(const QString& t)
{
    bool ok = false;
    const double d = t.trimmed().toDouble(&ok);
    return ok ? d : 0;
}

} // namespace

// Answers from m_meta when it can and otherwise reads the symbol catalogue. Only a successful read
// is cached: a missing service or row returns nullopt and is tried again on the next call, so
// metadata that arrives later is picked up.
std::optional<SymbolMeta> BinanceSpotAdapter::symbolMeta(const QString& symbol)
{
    // The same normalised key serves the cache and the catalogue, so " btcusdt" and "BTCUSDT"
    // share one entry.
    const QString key = symbol.trimmed().toUpper();
    if (auto it = m_meta.find(key); it != m_meta.end())
        return it->second;
    auto* config = tryFind<ConfigService>();
    if (!config)
        return std::nullopt;
    const Json row = config->findSymbolCatalogItem(false, QStringLiteral("Binance"), key);
    if (!row.is_object())
        return std::nullopt;
    const SymbolMeta meta = spotMetaFromRow(row);
    m_meta[key] = meta;
    return meta;
}

// Maps the request's type to Binance's wire type. A market request stays MARKET even with a
// trigger price, while a limit request with a positive trigger, or with the spotLimitAsTrigger
// flag, becomes a triggered _LIMIT order.
QString BinanceSpotAdapter::resolveSpotOrderType(const OrderRequest& request)
{
    // Picks the trigger family: an explicit algoOrderType decides first, then the trigger's
    // position against the current price. With a reference of 100, a buy triggered at 95 is
    // TAKE_PROFIT and at 105 STOP_LOSS; a sell is the mirror image. Equal prices, or a missing
    // one, give STOP_LOSS.
    auto stopType = [&request]() {
        const QString a = extraText(request.extra, "algoOrderType").trimmed().toUpper();
        if (a.contains(QLatin1String("TAKE_PROFIT")))
            return QStringLiteral("TAKE_PROFIT");
        if (a.contains(QLatin1String("STOP")))
            return QStringLiteral("STOP_LOSS");
        const double t = request.triggerPrice.value_or(0);
        // The live price outranks the one stored in the request, because the market may have
        // crossed the trigger since the request was made, and that would reverse the type.
        const double r = extraNumber(request.extra, {"liveReferencePrice"}).value_or(request.referencePrice.value_or(0));
        if (t > 0 && r > 0) {
            if (request.side == OrderSide::buy)
                return t < r ? QStringLiteral("TAKE_PROFIT") : QStringLiteral("STOP_LOSS");
            return t > r ? QStringLiteral("TAKE_PROFIT") : QStringLiteral("STOP_LOSS");
        }
        return QStringLiteral("STOP_LOSS");
    };
    switch (request.type) {
    case OrderTypeKind::market: return QStringLiteral("MARKET");
    case OrderTypeKind::limit:
        if (extraTrue(request.extra, "spotLimitAsTrigger") || request.triggerPrice.value_or(0) > 0)
            return stopType() + QStringLiteral("_LIMIT");
        return QStringLiteral("LIMIT");
    case OrderTypeKind::marketStopLoss: return stopType();
    case OrderTypeKind::limitStopLoss: return stopType() + QStringLiteral("_LIMIT");
    }
    return QStringLiteral("LIMIT");
}

// Market orders prefer the market step and others the lot step, each falling back to the other
// when its own is absent. Rounding goes down, so the order never exceeds what was asked for, but a
// small quantity can end as zero and callers must test the result. Without a step, four decimals
// are kept: 0.12349 becomes 0.1234.
double BinanceSpotAdapter::quantizeQuantity(const std::optional<SymbolMeta>& meta, const OrderRequest& request,
                                            double quantity)
{
    std::optional<double> step;
    if (meta)
        step = request.type == OrderTypeKind::market ? (meta->marketStepSize ? meta->marketStepSize : meta->lotStepSize)
                                                     : (meta->lotStepSize ? meta->lotStepSize : meta->marketStepSize);
    return step ? floorToStep(quantity, *step) : truncateDecimals(quantity, 4);
}

// A missing price comes back as 0 and a non-positive one unchanged, so callers detect both by
// testing the result. Positive prices are rounded down to the tick, or to four decimals when no
// tick is known.
double BinanceSpotAdapter::quantizePrice(const std::optional<SymbolMeta>& meta, std::optional<double> price)
{
    const double p = price.value_or(0);
    if (!(p > 0))
        return p;
    return meta && meta->tickSize ? floorToStep(p, *meta->tickSize) : truncateDecimals(p, 4);
}

double BinanceSpotAdapter::quantizeQuoteOrderQty(const std::optional<SymbolMeta>& meta, double value)
{
    if (!(value > 0))
        return value;
    // Without metadata eight decimals are kept. The clamp holds a catalogue value outside 0 to 12
    // within a usable number of decimals.
    return truncateDecimals(value, std::clamp(meta ? meta->quotePrecision : 8, 0, 12));
}

// Builds the fields shared by the socket and REST paths. It throws std::runtime_error when the
// base quantity rounds to nothing, so callers must catch it; submitOrder and submitByRest turn it
// into a refusal, while buildOrderPayload lets it pass through.
QMap<QString, QString> BinanceSpotAdapter::buildOrderParams(const OrderAccount& account, const OrderRequest& request)
{
    const auto meta = symbolMeta(request.symbol);
    const QString type = resolveSpotOrderType(request);
    QMap<QString, QString> p;
    // The socket request carries the key among its parameters; submitByRest removes it again
    // before sending.
    p[QStringLiteral("apiKey")] = account.apiKey;
    p[QStringLiteral("symbol")] = request.symbol;
    p[QStringLiteral("side")] = orderSideWire(request.side);
    p[QStringLiteral("type")] = type;
    p[QStringLiteral("quantity")] = formatNumber(quantizeQuantity(meta, request, request.quantity));
    // A market buy whose size was first given in quote currency is sent as an amount to spend, not
    // as the converted base quantity, so the price used for the conversion does not change what is
    // spent.
    if (request.type == OrderTypeKind::market && request.side == OrderSide::buy
        && extraTrue(request.extra, "normalizedFromQuote")) {
        // The amount originally entered is preferred. Failing that it is rebuilt from quantity and
        // reference price, for example 0.5 at 200 gives 100. If neither works, amount stays 0 and
        // the base quantity set above is sent.
        double amount = extraNumber(request.extra, {"normalizedOriginalQuantity"}).value_or(0);
        if (!(amount > 0)) {
            double price = request.referencePrice.value_or(0);
            if (!(price > 0))
                price = extraNumber(request.extra, {"normalizedReferencePrice"}).value_or(0);
            amount = (request.quantity > 0 && price > 0) ? request.quantity * price : 0;
        }
        if (amount > 0) {
            // The two sizes exclude each other in a Binance market order, so the quantity has to
            // go before quoteOrderQty is set.
            p.remove(QStringLiteral("quantity"));
            p[QStringLiteral("quoteOrderQty")] = formatNumber(quantizeQuoteOrderQty(meta, amount));
        }
    }
    // MARKET, STOP_LOSS and TAKE_PROFIT run at market, so only the limit forms get a price and a
    // time in force, with GTC when none is given.
    if (type == QLatin1String("LIMIT") || type.endsWith(QLatin1String("_LIMIT"))) {
        p[QStringLiteral("price")] = formatNumber(quantizePrice(meta, request.price));
        const QString tif = request.timeInForce.value_or(QString()).trimmed();
        p[QStringLiteral("timeInForce")] = tif.isEmpty() ? QStringLiteral("GTC") : tif;
    }
    // Without a trigger price the limit price also serves as the stop price. This covers a limit
    // request made conditional by its flag alone.
    if (type.startsWith(QLatin1String("STOP_LOSS")) || type.startsWith(QLatin1String("TAKE_PROFIT")))
        p[QStringLiteral("stopPrice")] = formatNumber(quantizePrice(meta, request.triggerPrice ? request.triggerPrice : request.price));
    if (const QString cid = request.clientOrderId.value_or(QString()).trimmed(); !cid.isEmpty())
        p[QStringLiteral("newClientOrderId")] = normalizeSpotClientOrderId(cid, Clock::instance().epochMs());
    // Tested after the quote branch on purpose: an order sized by quoteOrderQty no longer has a
    // quantity and must not be refused because its base equivalent rounds to zero.
    if (p.contains(QStringLiteral("quantity")) && !(numText(p.value(QStringLiteral("quantity"))) > 0))
        throw std::runtime_error(noQuantityText().toStdString());
    return p;
}

// Produces the complete signed order.place message. The timestamp is taken from the cached
// synchronised clock, so synchronisation has to have happened before this is called.
Json BinanceSpotAdapter::buildOrderPayload(const OrderAccount& account, const OrderRequest& request,
                                           const QString& requestId)
{
    QMap<QString, QString> p = buildOrderParams(account, request);
    p[QStringLiteral("timestamp")] = QString::number(BinanceTimeSync::currentTimestampMsCached(kSpot));
    p[QStringLiteral("recvWindow")] = QString::fromLatin1(kRecvWindow);
    JsonObject params;
    for (auto it = p.cbegin(); it != p.cend(); ++it) {
        // These two go into the JSON as integers and the rest as strings. The signed text is built
        // from the string map, which has the same digits, so the signature still matches.
        if (it.key() == QLatin1String("timestamp") || it.key() == QLatin1String("recvWindow"))
            params[it.key().toStdString()] = it.value().toLongLong();
        else
            params[it.key().toStdString()] = it.value().toStdString();
    }
    // Signs the sorted query of p, which already contains apiKey, timestamp and recvWindow. A
    // field added to p after this point would not be covered and Binance would reject the
    // signature.
    params["signature"] = signQuery(sortedQuery(p), account.apiSecret).toStdString();
    return JsonObject{{"id", requestId.toStdString()}, {"method", "order.place"}, {"params", params}};
}

// Recognises a refusal for too many decimals. The code alone is not enough: the message must also
// speak of precision or of the quote quantity. The message is read from "msg" or, if that is
// empty, from "message".
bool BinanceSpotAdapter::isQuotePrecisionError(const bj::object& e)
{
    QString m = text(e, "msg");
    if (m.isEmpty())
        m = text(e, "message");
    m = m.toLower();
    return text(e, "code") == QLatin1String("-1111")
        && (m.contains(QLatin1String("quoteorderqty")) || m.contains(QLatin1String("quote order qty"))
            || m.contains(QLatin1String("precision")));
}

bool BinanceSpotAdapter::isNotionalError(const bj::object& e)
{
    QString m = text(e, "msg");
    if (m.isEmpty())
        m = text(e, "message");
    // Code -1013 is shared by Binance's various filter failures, so the filter's name in the
    // message is what singles out an order value that is out of bounds. Matching NOTIONAL also
    // catches MIN_NOTIONAL.
    return text(e, "code") == QLatin1String("-1013") && m.toUpper().contains(QLatin1String("NOTIONAL"));
}

// Decides whether a failed socket order may be sent again by REST without risking a second order.
// An error object from the exchange permits it only for the listed refusals, another object reply
// forbids it, and with no object reply the order must be known not to have left.
bool BinanceSpotAdapter::shouldFallbackToRest(const OrderResult& r)
{
    if (r.success)
        return false;
    if (r.raw && r.raw->is_object()) {
        const Json& error = JsonRead::field(*r.raw, "error");
        if (error.is_object()) {
            const bj::object& e = error.as_object();
            QString m = text(e, "msg");
            if (m.isEmpty())
                m = text(e, "message");
            // Refusals that REST can cure; nothing was placed.
            return isQuotePrecisionError(e) || isNotionalError(e)
                || isWsMethodUnsupported((text(e, "code") + u' ' + m).toLower());
        }
        return false;
    }
    return r.delivery == OrderDelivery::notSent;
}

// Removes one decimal from quoteOrderQty per call, so submitByRest can approach the accepted
// precision step by step: 12.345 becomes 12.34, then 12.3, then 12. It returns false and leaves
// the map untouched when nothing is left to remove or the result would be zero.
bool BinanceSpotAdapter::tightenQuoteOrderQtyPrecision(QMap<QString, QString>& params)
{
    if (!params.contains(QStringLiteral("quoteOrderQty")))
        return false;
    const QString t = params.value(QStringLiteral("quoteOrderQty")).trimmed();
    const int dot = int(t.indexOf(u'.'));
    // Digits after the point: for "12.345" the size is 6 and the point is at 2, giving 3. Text
    // without a point gives 0 and ends the tightening.
    const int d = dot < 0 ? 0 : int(t.size()) - dot - 1;
    if (t.isEmpty() || d == 0 || !(numText(t) > 0))
        return false;
    const QString next = formatNumber(truncateDecimals(numText(t), d - 1));
    // A true result promises a changed, positive amount; without the equality test the caller
    // could resend the very value that was just refused.
    if (next.isEmpty() || next == t || !(numText(next) > 0))
        return false;
    qDebug().noquote() << "[Binance][Spot] quoteOrderQty 精度过高，自动降精度重试: " + next;
    params[QStringLiteral("quoteOrderQty")] = next;
    return true;
}

bool BinanceSpotAdapter::repairNotionalForRetry(const std::optional<SymbolMeta>& meta, QMap<QString, QString>& params,
                                                const OrderRequest& request)
{
    if (!meta || !meta->minNotional)
        return false;
    const double n = *meta->minNotional;
    if (params.contains(QStringLiteral("quoteOrderQty"))) {
        const double q = numText(params.value(QStringLiteral("quoteOrderQty")));
        if (!(q > 0))
            return false;
        // Starts from the larger of minimum and current amount, so an amount already above the
        // minimum still grows. With a minimum of 10 and an amount of 8 the target is 10.01 before
        // truncation.
        const double next = truncateDecimals(std::max(n, q) * 1.001, meta->quotePrecision);
        // Truncation can swallow the margin: an amount of 10 at zero decimals gives 10 again, and
        // resending it would be pointless.
        if (!(next > q))
            return false;
        params[QStringLiteral("quoteOrderQty")] = formatNumber(next);
    } else {
        const double q = numText(params.value(QStringLiteral("quantity")));
        if (!(q > 0))
            return false;
        double price = 0;
        // Takes the first positive candidate. The prices actually being sent come first, since
        // they are the closest to what the order will be valued at; the request's own prices and
        // the reference serve market orders, which send none.
        for (double c : {numText(params.value(QStringLiteral("price"))), numText(params.value(QStringLiteral("stopPrice"))),
                         request.price.value_or(0), request.triggerPrice.value_or(0), request.referencePrice.value_or(0),
                         extraNumber(request.extra, {"normalizedReferencePrice"}).value_or(0)}) {
            if (c > 0) {
                price = c;
                break;
            }
        }
        if (!(price > 0))
            return false;
        // With a minimum of 10, a price of 200 and a quantity of 0.04, the minimum needs 0.05 and
        // the margin makes it 0.05005. At a step of 0.001 that rounds up to 0.051, worth 10.2.
        const double need = std::max(n / price, q) * 1.001;
        const bool market = params.value(QStringLiteral("type")) == QLatin1String("MARKET");
        // The same step preference as in quantizeQuantity, so the raised quantity lies on the grid
        // used for the first attempt.
        const std::optional<double> step = market ? (meta->marketStepSize ? meta->marketStepSize : meta->lotStepSize)
                                                  : (meta->lotStepSize ? meta->lotStepSize : meta->marketStepSize);
        // Rounding goes up here, unlike elsewhere: rounding 0.05005 down to 0.050 would lose the
        // margin that was just added.
        double result = step ? ceilToStepSpot(need, *step) : truncateDecimals(need, 8);
        if (meta->minQty && *meta->minQty > result)
            result = step ? ceilToStepSpot(*meta->minQty, *step) : *meta->minQty;
        // A quantity above the symbol's maximum would only be refused by another filter, so the
        // repair gives up and the original refusal is reported.
        if (meta->maxQty && *meta->maxQty < result)
            return false;
        if (!(result > q))
            return false;
        params[QStringLiteral("quantity")] = formatNumber(result);
    }
    qDebug().noquote() << "[Binance][Spot] NOTIONAL 触发，自动放大下单量重试: quantity=" + params.value(QStringLiteral("quantity"))
                              + " quoteOrderQty=" + params.value(QStringLiteral("quoteOrderQty"));
    return true;
}

// Only a plain limit request can head an order list, since submitOrderList sends the working order
// as LIMIT. submitOrder, lookupOrderOf and the optimistic row all ask here, so they agree on which
// orders are lists.
bool BinanceSpotAdapter::shouldUseSpotOrderListRest(const OrderRequest& request)
{
    const QString l = extraText(request.extra, "binanceSpotOrderListType").trimmed().toUpper();
    return request.marketType == OrderMarketType::spot && request.type == OrderTypeKind::limit
        && (l == QLatin1String("OTO") || l == QLatin1String("OTOCO"));
}

// The symbol is normalised before it is validated, and the cleaned form is written back to the
// request so that parameters, lookups and the local row use one spelling.
QCoro::Task<OrderResult> BinanceSpotAdapter::submitOrder(OrderAccount account, OrderRequest request)
{
    const QString requestId = buildRequestId();
    if (request.marketType != OrderMarketType::spot)
        co_return refused(lookUpText(QStringLiteral("binance_spot_adapter_futures_request")),
                          requestId);
    request.symbol = request.symbol.trimmed().toUpper();
    if (!isValidSymbol(request.symbol))
        co_return refused(lookUpText(QStringLiteral("missing_trading_pair")), requestId);
    // The finiteness test is needed for infinity, which would pass the comparison; NaN fails both.
    if (!std::isfinite(request.quantity) || !(request.quantity > 0))
        co_return refused(noQuantityText(), requestId);
    // Placed before the branch so that lists and single orders both start with a synchronised
    // clock; Binance rejects requests whose timestamp falls outside the receive window.
    co_await BinanceTimeSync::ensureSynchronized(kSpot);
    if (shouldUseSpotOrderListRest(request))
        co_return co_await submitOrderList(account, request);
    // Every order carries a client id (the one sent), so an unknown outcome can be looked up.
    QString cid = request.clientOrderId.value_or(QString()).trimmed();
    cid = normalizeSpotClientOrderId(cid.isEmpty() ? generateClientOrderId() : cid, Clock::instance().epochMs());
    // Stored in the request so that the REST fallback, the optimistic row and a later lookup start
    // from the same id as the socket attempt.
    request.clientOrderId = cid;
    QMap<QString, QString> params;
    try {
        params = buildOrderParams(account, request);
    } catch (const std::exception& e) {
        co_return refused(QString::fromUtf8(e.what()), requestId);
    }
    OrderResult result = co_await placeBySocket(account, OrderMarketType::spot, wsKey(account), params, kSpot, requestId,
                                                QStringLiteral("[Binance][Spot][WS][order.place]"));
    // Success alone is not enough: a result may still carry an unknown delivery, and then no row
    // is registered and the next test returns it for lookup.
    if (result.success && result.delivery != OrderDelivery::unknown) {
        registerOptimistic(account, request, *result.raw);
        co_return result;
    }
    // Sent without a verdict: the order service looks it up by its client id; nothing is sent again.
    if (result.delivery == OrderDelivery::unknown)
        co_return result;
    // What remains here is a definite failure. One that REST cannot cure goes back to the caller
    // unchanged.
    if (!shouldFallbackToRest(result))
        co_return result;
    co_return co_await submitByRest(account, request, requestId);
}

// Sends by REST and repairs the parameters after certain refusals. Another send happens only after
// an answer that rejected the order and only with changed parameters, so the loop cannot place the
// same order twice.
QCoro::Task<OrderResult> BinanceSpotAdapter::submitByRest(OrderAccount account, OrderRequest request, QString requestId)
{
    const auto meta = symbolMeta(request.symbol);
    QMap<QString, QString> params;
    try {
        params = buildOrderParams(account, request);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Binance][Spot][REST] submit order error: " + QString::fromUtf8(e.what());
        co_return refused(QString::fromUtf8(e.what()), requestId);
    }
    // restWrite receives the account separately, so the key is not repeated among the order
    // fields.
    params.remove(QStringLiteral("apiKey"));
    bool switchedToQuantity = false;
    bool notionalRepaired = false;
    const QString cid = request.clientOrderId.value_or(QString());
    // One send per pass. The limit bounds the decimal-by-decimal tightening even if the exchange
    // keeps refusing.
    for (int send = 0; send < 12; ++send) {
        // Copied afresh on each pass so that it contains the repairs made to params by the pass
        // before.
        SignedParams sp;
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            sp[it.key()] = it.value();
        RestWrite w = co_await restWrite(true, account, kSpot, kOrderPath, sp);
        const QString code = text(w.body, "code");
        // A 2xx status with a non-zero code in the body is still a refusal, so status and code
        // must both agree before the order counts as placed.
        const bool codeOk = code.isEmpty() || code == QLatin1String("0");
        if (w.status >= 200 && w.status < 300 && codeOk) {
            registerOptimistic(account, request, Json(w.body));
            co_return OrderResult::ok(QStringLiteral("Binance"), Json(w.body), requestId);
        }
        if (!w.answered || w.unknown) {
            // No answer, a 5xx or -1007: the outcome is unknown and is looked up by the order
            // service; nothing is sent again.
            qDebug().noquote() << "[Binance][Spot][REST][outcome-unknown] requestId=" + requestId + " status="
                                      + QString::number(w.status) + " code=" + code;
            co_return OrderResult::fail(restFailureText(w), QStringLiteral("Binance"), requestId,
                                        w.body.empty() ? std::optional<Json>() : std::optional<Json>(Json(w.body)))
                .withDelivery(OrderDelivery::unknown);
        }
        // Two remedies in order: drop a decimal from the quote amount while that is possible, then
        // switch once to the base quantity. An amount of 12.3 is retried as 12 and, if that is
        // refused too, as a quantity.
        if (isQuotePrecisionError(w.body)) {
            if (tightenQuoteOrderQtyPrecision(params))
                continue;
            if (!switchedToQuantity && params.contains(QStringLiteral("quoteOrderQty"))) {
                switchedToQuantity = true;
                const double q = quantizeQuantity(meta, request, request.quantity);
                // The base quantity may round to zero; then quoteOrderQty is left in place and the
                // refusal is reported below.
                if (q > 0) {
                    params.remove(QStringLiteral("quoteOrderQty"));
                    params[QStringLiteral("quantity")] = formatNumber(q);
                    qDebug().noquote() << "[Binance][Spot] quoteOrderQty 精度校正失败，切换 quantity 市价买入重试: "
                                              + params.value(QStringLiteral("quantity"));
                    continue;
                }
            }
        }
        // Allowed once per submission, so a second refusal for order value cannot keep enlarging
        // the order. The repair comes last in the condition because it changes params.
        if (!notionalRepaired && isNotionalError(w.body) && repairNotionalForRetry(meta, params, request)) {
            notionalRepaired = true;
            continue;
        }
        co_return OrderResult::fail(restFailureText(w), QStringLiteral("Binance"), requestId, Json(w.body));
    }
    // Reached only when the last permitted send was also refused and its repair asked for yet
    // another one.
    co_return OrderResult::fail(lookUpText(QStringLiteral("binance_quote_precision_retries_exhausted")),
                                QStringLiteral("Binance"), requestId);
}

// Finds an order again from the request that created it, for use when the outcome of sending was
// unknown. A futures request, or a list without an id, gives an empty result.
QCoro::Task<OrderLookupResult> BinanceSpotAdapter::lookupOrderOf(OrderAccount account, OrderRequest request)
{
    if (request.marketType != OrderMarketType::spot)
        co_return OrderLookupResult{};
    if (!shouldUseSpotOrderListRest(request))
        co_return co_await lookupOrderByClientId(account, request.marketType, request.symbol,
                                                 request.clientOrderId.value_or(QString()));
    // An order list is found by its working order.
    QString group = extraText(request.extra, "binanceSpotOrderListGroupId").trimmed();
    // The sources and their order must match submitOrderList: the group id first, then the client
    // id. Otherwise the rebuilt id would name an order that was never sent.
    if (group.isEmpty())
        group = request.clientOrderId.value_or(QString()).trimmed();
    if (group.isEmpty())
        co_return OrderLookupResult{};
    const QString g = normalizeSpotOrderListGroupId(group, Clock::instance().epochMs());
    // The "_main" suffix is the one submitOrderList gives the working order; changing it in one
    // place breaks the lookup.
    co_return co_await lookupByClientId(account, kSpot, kOrderPath, request.symbol.trimmed().toUpper(),
                                        g + QStringLiteral("_main"));
}

QCoro::Task<OrderLookupResult> BinanceSpotAdapter::lookupOrderByClientId(OrderAccount account,
                                                                         OrderMarketType marketType, QString symbol,
                                                                         QString clientOrderId)
{
    if (marketType != OrderMarketType::spot)
        co_return OrderLookupResult{};
    // The id passes through the same normalisation as when it was sent, because the exchange knows
    // the order by the normalised form.
    co_return co_await lookupByClientId(account, kSpot, kOrderPath, symbol.trimmed().toUpper(),
                                        normalizeSpotClientOrderId(clientOrderId.trimmed(), Clock::instance().epochMs()));
}

// ---- order lists ----

QCoro::Task<OrderResult> BinanceSpotAdapter::submitOrderList(OrderAccount account, OrderRequest request)
{
    const QString requestId = buildRequestId();
    const auto meta = symbolMeta(request.symbol);
    const QString listType = extraText(request.extra, "binanceSpotOrderListType").trimmed().toUpper();
    // Fixed before everything else because the quote conversion and the type of each attached leg
    // are both derived from the rounded price, the one the exchange will see.
    const double workingPrice = quantizePrice(meta, request.price);
    if (!(workingPrice > 0))
        co_return refused(lookUpText(QStringLiteral("binance_order_list_main_price_invalid")), requestId);
    // List orders are sized in base units, so a quote amount is divided by the working price: 100
    // at 20 becomes 5. Unit and reference price are changed along with it so the request stays
    // consistent for the optimistic row.
    if (request.quantityUnit == OrderQuantityUnit::quote) {
        OrderRequestChanges c;
        c.quantity = request.quantity / workingPrice;
        c.quantityUnit = OrderQuantityUnit::base;
        c.referencePrice = workingPrice;
        request = request.copyWith(c);
    }
    const double qty = quantizeQuantity(meta, request, request.quantity);
    if (!(qty > 0))
        co_return refused(lookUpText(QStringLiteral("binance_order_list_main_quantity_invalid")), requestId);
    // Reads a leg's trigger under either spelling of its key. A price that is not positive after
    // rounding counts as missing, so the leg checks below work on prices that can really be sent.
    auto positive = [&](std::initializer_list<std::string_view> keys) -> std::optional<double> {
        const auto v = extraNumber(request.extra, keys);
        if (!v)
            return std::nullopt;
        const double q = quantizePrice(meta, *v);
        return q > 0 ? std::optional<double>(q) : std::nullopt;
    };
    const std::optional<double> tp = positive({"tp_trigger_price", "tpTriggerPrice"});
    const std::optional<double> sl = positive({"sl_trigger_price", "slTriggerPrice"});
    // OTOCO attaches two legs that cancel each other and needs both prices; OTO attaches a single
    // leg, so one is enough.
    if (listType == QLatin1String("OTOCO") && !(tp && sl))
        co_return refused(lookUpText(QStringLiteral("binance_otoco_needs_both_legs")), requestId);
    if (listType == QLatin1String("OTO") && !tp && !sl)
        co_return refused(lookUpText(QStringLiteral("binance_oto_needs_a_leg")), requestId);
    const bool buy = request.side == OrderSide::buy;

    // The id falls back from group id to client id to one made from the clock. The same time value
    // is used for the generated name and for its normalisation.
    QString group = extraText(request.extra, "binanceSpotOrderListGroupId").trimmed();
    if (group.isEmpty())
        group = request.clientOrderId.value_or(QString()).trimmed();
    const qint64 now = Clock::instance().epochMs();
    if (group.isEmpty())
        group = QStringLiteral("qv_binance_spot_order_list_") + QString::number(now);
    // The ids of the list and its orders all derive from g: "_list" for the list, "_main" for the
    // working order, and "_tp" or "_sl" for the legs. lookupOrderOf and buildOptimisticOpenOrder
    // depend on the "main" ending.
    const QString g = normalizeSpotOrderListGroupId(group, now);
    SignedParams p;
    p[QStringLiteral("symbol")] = request.symbol;
    p[QStringLiteral("listClientOrderId")] = g + QStringLiteral("_list");
    p[QStringLiteral("newOrderRespType")] = QStringLiteral("RESULT");
    p[QStringLiteral("workingType")] = QStringLiteral("LIMIT");
    p[QStringLiteral("workingSide")] = orderSideWire(request.side);
    p[QStringLiteral("workingClientOrderId")] = g + QStringLiteral("_main");
    p[QStringLiteral("workingPrice")] = formatNumber(workingPrice);
    p[QStringLiteral("workingQuantity")] = formatNumber(qty);
    const QString tif = request.timeInForce.value_or(QString()).trimmed();
    p[QStringLiteral("workingTimeInForce")] = tif.isEmpty() ? QStringLiteral("GTC") : tif;
    // The legs close what the working order opens, so they take the opposite side and the same
    // quantity.
    p[QStringLiteral("pendingSide")] = buy ? QStringLiteral("SELL") : QStringLiteral("BUY");
    p[QStringLiteral("pendingQuantity")] = formatNumber(qty);
    // The slot remembers which input the stop price came from and ends up in the client id; the
    // type is worked out from the price and may disagree with the slot.
    struct Leg
    {
        QString type;
        double stop;
        QString slot;
    };
    // The leg's type follows its stop price against the working price, whichever slot it fills.
    auto leg = [&](const QString& slot, double stop) {
        // For a buy at 100, a stop of 110 is TAKE_PROFIT and 90 is STOP_LOSS; for a sell the two
        // are reversed. The comparison differs by side so that a stop equal to the working price
        // is STOP_LOSS in both cases.
        const bool above = buy ? stop > workingPrice : stop >= workingPrice;
        const bool takeProfit = buy ? above : !above;
        return Leg{takeProfit ? QStringLiteral("TAKE_PROFIT") : QStringLiteral("STOP_LOSS"), stop, slot};
    };
    if (listType == QLatin1String("OTOCO")) {
        Leg a = leg(QStringLiteral("tp"), *tp);
        Leg b = leg(QStringLiteral("sl"), *sl);
        // Binance wants the legs by position, so the higher stop must become the "above" leg. For
        // a sell at 100 with take profit 90 and stop loss 110 the legs swap, and each keeps its
        // type and id suffix.
        if (b.stop > a.stop)
            std::swap(a, b);
        p[QStringLiteral("pendingAboveType")] = a.type;
        p[QStringLiteral("pendingAboveClientOrderId")] = g + u'_' + a.slot;
        p[QStringLiteral("pendingAboveStopPrice")] = formatNumber(a.stop);
        p[QStringLiteral("pendingBelowType")] = b.type;
        p[QStringLiteral("pendingBelowClientOrderId")] = g + u'_' + b.slot;
        p[QStringLiteral("pendingBelowStopPrice")] = formatNumber(b.stop);
    } else {
        // With both prices given, the take-profit one forms the single leg.
        const Leg one = tp ? leg(QStringLiteral("tp"), *tp) : leg(QStringLiteral("sl"), *sl);
        p[QStringLiteral("pendingType")] = one.type;
        p[QStringLiteral("pendingClientOrderId")] = g + u'_' + one.slot;
        p[QStringLiteral("pendingStopPrice")] = formatNumber(one.stop);
    }
    const QString path = listType == QLatin1String("OTOCO") ? QStringLiteral("/api/v3/orderList/otoco")
                                                           : QStringLiteral("/api/v3/orderList/oto");
    // Only order fields are in p at this point; the account's key and secret are handed to
    // restWrite separately.
    qDebug().noquote() << "[Binance][Spot][REST][orderList." + listType + "][send] requestId=" + requestId
                              + " params=" + buildSortedQuery(p);
    RestWrite w = co_await restWrite(true, account, kSpot, path, p);
    qDebug().noquote() << "[Binance][Spot][REST][orderList." + listType + "][resp] requestId=" + requestId
                              + " data=" + toQString(w.body);
    const QString code = text(w.body, "code");
    if (w.status >= 200 && w.status < 300 && (w.body.empty() || code.isEmpty() || code == QLatin1String("0"))) {
        OrderRequestChanges c;
        // The row is registered under the working order's id, so it matches the id an open-order
        // report will show for that order.
        c.clientOrderId = g + QStringLiteral("_main");
        registerOptimistic(account, request.copyWith(c), Json(w.body));
        co_return OrderResult::ok(QStringLiteral("Binance"), Json(w.body), requestId);
    }
    // No answer, a 5xx or -1007: the outcome is unknown and is looked up by the working order's id.
    if (!w.answered || w.unknown)
        co_return OrderResult::fail(restFailureText(w), QStringLiteral("Binance"), requestId)
            .withDelivery(OrderDelivery::unknown);
    // A definite refusal ends the submission here; lists get none of the repairs and resends that
    // submitByRest applies.
    co_return OrderResult::fail(restFailureText(w), QStringLiteral("Binance"), requestId, Json(w.body));
}

// ---- optimistic open orders ----

JsonObject BinanceSpotAdapter::buildOptimisticOpenOrder(const QString& accountKey, const OrderRequest& request,
                                                        const Json& reply)
{
    // Builds the provisional open-order row from the request and whatever the reply offers. Socket
    // replies wrap the order in "result", another shape uses "data", and REST replies are the
    // object itself. An empty wrapper does not count, so the next shape is tried.
    auto nonEmptyMap = [](const Json& v) { return v.is_object() && !v.as_object().empty(); };
    JsonObject r;
    if (nonEmptyMap(JsonRead::field(reply, "result")))
        r = JsonRead::field(reply, "result").as_object();
    else if (nonEmptyMap(JsonRead::field(reply, "data")))
        r = JsonRead::field(reply, "data").as_object();
    else if (reply.is_object())
        r = reply.as_object();
    // Gives an empty list when the key is missing or not an array, and drops empty entries, so the
    // choices below need no further checks.
    auto mapsUnder = [&r](const char* key) {
        QList<JsonObject> out;
        if (const auto* list = r.if_contains(key); list && list->is_array())
            for (const auto& e : list->as_array())
                if (e.is_object() && !e.as_object().empty())
                    out.append(e.as_object());
        return out;
    };
    const QList<JsonObject> reports = mapsUnder("orderReports");
    const QList<JsonObject> orders = mapsUnder("orders");
    // Finds the order that stands for the whole reply: the report whose client id ends in "main",
    // else the first that is not a trigger order, else the first report, else the first entry of
    // "orders". It stays empty for a single order, and the fields are then read from r.
    JsonObject primary;
    for (const auto& rep : reports)
        if (text(rep, "clientOrderId").toLower().endsWith(QLatin1String("main"))) {
            primary = rep;
            break;
        }
    if (primary.empty())
        for (const auto& rep : reports)
            if (!isStopLike(text(rep, "type"))) {
                primary = rep;
                break;
            }
    if (primary.empty() && !reports.isEmpty())
        primary = reports.front();
    if (primary.empty() && !orders.isEmpty())
        primary = orders.front();
    const QString type = resolveSpotOrderType(request);
    const bool conditional = isStopLike(type);
    // One sign is enough: the request asked for a list, or the reply carries reports, a real list
    // id or a list client id.
    const bool isList = shouldUseSpotOrderListRest(request) || !reports.isEmpty() || realListId(text(r, "orderListId"))
        || !text(r, "listClientOrderId").isEmpty();
    // A trigger order that runs at market has no limit price, so its row shows 0 even if the
    // request contained one.
    const double price = (conditional && !type.endsWith(QLatin1String("_LIMIT"))) ? 0 : request.price.value_or(0);
    double trigger = request.triggerPrice.value_or(0);
    // The reply is consulted only when the request had no trigger at all; an explicit value in the
    // request, even 0, is kept.
    if (!request.triggerPrice)
        trigger = parseDouble(field(primary, "stopPrice")).value_or(parseDouble(field(r, "stopPrice")).value_or(0));
    // One price for converting between base and quote: limit price, then trigger, then reference.
    const double valuation = price > 0 ? price : (trigger > 0 ? trigger : request.referencePrice.value_or(0));
    const bool quote = request.quantityUnit == OrderQuantityUnit::quote;
    // A quote order of 100 at 20 gives q 5 and v 100; a base order of 5 at 20 arrives at the same
    // pair.
    const double q = quote ? (valuation > 0 ? request.quantity / valuation : request.quantity) : request.quantity;
    const double v = quote ? request.quantity : ((q > 0 && valuation > 0) ? q * valuation : 0);
    auto first = [](std::initializer_list<QString> values) {
        for (const QString& s : values)
            if (!s.trimmed().isEmpty())
                return s.trimmed();
        return QString();
    };
    const QString orderId = first({text(primary, "orderId"), text(r, "orderId")});
    const QString cid = first({text(primary, "clientOrderId"), text(r, "clientOrderId"), request.clientOrderId.value_or(QString())});
    const QString listId = realListId(text(r, "orderListId")) ? text(r, "orderListId") : QString();
    const QString listCid = first({text(r, "listClientOrderId"), text(primary, "listClientOrderId")});
    // The key that ties related rows together. A key preserved by the caller wins, so a replaced
    // order stays in its group; then the list's client id, the list's id, and for a single order
    // its own client or order id.
    QString groupKey = extraText(request.extra, "preserveTradeLineGroupKey").trimmed();
    if (groupKey.isEmpty()) {
        if (isList && !listCid.isEmpty())
            groupKey = QStringLiteral("binance:spot:list:") + listCid;
        else if (isList && !listId.isEmpty())
            groupKey = QStringLiteral("binance:spot:list:") + listId;
        else
            groupKey = cid.isEmpty() ? orderId : cid;
    }
    // Without an id the row could never be matched with the exchange's own report, so an empty
    // object is returned and registerOptimistic stores nothing.
    if (orderId.isEmpty() && cid.isEmpty() && groupKey.isEmpty())
        return {};
    const double tp = extraNumber(request.extra, {"tp_trigger_price", "tpTriggerPrice"}).value_or(0);
    const double sl = extraNumber(request.extra, {"sl_trigger_price", "slTriggerPrice"}).value_or(0);
    QString label;
    // A list is labelled by its working order, which is a limit order, even though take-profit or
    // stop-loss prices are attached.
    if (isList)
        label = lookUpText(QStringLiteral("limit_label"));
    else if (tp > 0 || sl > 0)
        label = lookUpText(type.endsWith(QLatin1String("_LIMIT")) ? QStringLiteral("limit_take_profit_stop_loss_label")
                                                                  : QStringLiteral("market_take_profit_stop_loss_label"));
    else
        label = resolveSpotOrderTypeLabel(type);
    const qint64 now = Clock::instance().epochMs();
    const auto transact = toInt(field(r, "transactTime"));
    auto s = [](const QString& t) { return Json(t.toStdString()); };
    JsonObject row;
    row["accountKey"] = s(accountKey.trimmed());
    row["platform"] = "Binance";
    row["symbol"] = s(request.symbol);
    row["rawSymbol"] = s(request.symbol);
    row["side"] = s(orderSideWire(request.side));
    row["type"] = s(type);
    row["typeLabel"] = s(label);
    // The same price under several key names. They belong together: changing one alone would let
    // readers of different keys see different prices.
    for (const char* k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        row[k] = price;
    for (const char* k : {"avgPrice", "avgPx", "entryPrice"})
        row[k] = 0;
    row["qty"] = q;
    row["baseQty"] = q;
    // Keeps the number as it was entered, in the unit named by quantityUnit, while qty and baseQty
    // hold the base amount.
    row["inputQuantity"] = request.quantity;
    row["quantityUnit"] = quote ? "quote" : "base";
    row["executedQty"] = 0;
    row["filledQty"] = 0;
    row["quoteQty"] = v;
    row["quoteExecutedQty"] = 0;
    for (const char* k : {"stopPrice", "triggerPrice", "explicitTriggerPrice"})
        row[k] = trigger;
    row["takeProfitPrice"] = tp;
    row["tp"] = tp;
    row["stopLossPrice"] = sl;
    row["sl"] = sl;
    row["status"] = "NEW";
    row["statusLabel"] = s(lookUpText(conditional ? QStringLiteral("waiting_trigger_label") : QStringLiteral("new_label")));
    // The exchange's transaction time is preferred, with the local clock as a substitute when the
    // reply has none.
    row["time"] = transact.value_or(now);
    row["updateTime"] = transact.value_or(now);
    row["timeInForce"] = s(request.timeInForce.value_or(QStringLiteral("GTC")));
    if (!orderId.isEmpty())
        row["orderId"] = s(orderId);
    if (!cid.isEmpty())
        row["clientOrderId"] = s(cid);
    if (!listId.isEmpty())
        row["orderListId"] = s(listId);
    if (!listCid.isEmpty())
        row["listClientOrderId"] = s(listCid);
    if (!groupKey.isEmpty())
        row["groupKey"] = s(groupKey);
    if (isList) {
        row["isGrouped"] = true;
        row["binanceSpotOrderList"] = true;
        // The detailed reports are used when present and the shorter "orders" entries otherwise.
        // The count and the legs come from the same list, so they agree.
        const QList<JsonObject>& members = reports.isEmpty() ? orders : reports;
        row["groupedOrderCount"] = members.size();
        JsonArray legs;
        for (const auto& rep : members)
            legs.push_back(rep);
        row["groupedOrders"] = std::move(legs);
    }
    if (conditional) {
        row["isPlan"] = true;
        row["isAlgo"] = true;
    }
    // Marks the row as a local assumption and records when it was made, by the local clock rather
    // than the exchange's time, so its age can be measured against that clock.
    row["__localOptimisticSubmit"] = true;
    row["__localOptimisticSubmitAt"] = now;
    return row;
}

// Shows an accepted order before the exchange's own report arrives. Market orders are skipped
// because they do not rest in the book, and a blank account key leaves nowhere to file the row. It
// returns nothing, so a skipped row does not alter the result of the submission.
void BinanceSpotAdapter::registerOptimistic(const OrderAccount& account, const OrderRequest& request, const Json& reply)
{
    if (request.marketType != OrderMarketType::spot || extraTrue(request.extra, "skipOptimisticOpenOrderSubmit")
        || request.type == OrderTypeKind::market || account.accountKey.trimmed().isEmpty())
        return;
    auto* orders = tryFind<OrderService>();
    if (!orders)
        return;
    const JsonObject row = buildOptimisticOpenOrder(account.accountKey, request, reply);
    if (row.empty())
        return;
    qDebug().noquote() << "[Binance][Spot][open-order][optimistic-submit-upsert] accountKey=" + account.accountKey.trimmed()
                              + " symbol=" + request.symbol + " type=" + text(row, "type") + " orderId="
                              + text(row, "orderId") + " clientOrderId=" + text(row, "clientOrderId")
                              + " trigger=" + text(row, "triggerPrice");
    orders->lists().registerOptimisticSpotOpenOrderSubmit(account.accountKey.trimmed(), row);
}

// ---- cancellation ----

QCoro::Task<JsonObject> BinanceSpotAdapter::cancelOrderByContext(OrderAccount account, JsonObject row,
                                                                 TradePlatformService* exchangeService)
{
    // The cast also yields null for a null pointer, so a missing service and one for another
    // platform get the same refusal.
    auto* service = dynamic_cast<BinanceService*>(exchangeService);
    if (!service) {
        JsonObject refusal;
        refusal["success"] = false;
        refusal["message"] = lookUpText(QStringLiteral("binance_service_type_mismatch")).toStdString();
        co_return refusal;
    }
    QString symbol = text(row, "rawSymbol");
    if (symbol.isEmpty())
        symbol = text(row, "symbol");
    const QString orderId = text(row, "orderId").trimmed();
    const QString cid = text(row, "clientOrderId").trimmed();
    // The order id identifies the order when there is one; the client id is sent only in its
    // absence. The full cid is still passed on to the state check below.
    const QString cancelCid = orderId.isEmpty() ? cid : QString();
    JsonObject out = co_await service->cancelSpotOrder(account.apiKey, account.apiSecret, cancelCid, orderId, symbol);
    if (!isCancelOutcomeUnknown(out))
        co_return out;
    // An answer that does not show the order cancelled: the order's state settles it, and an order
    // still live is cancelled once more.
    auto again = [service, account, cancelCid, orderId, symbol]() -> QCoro::Task<JsonObject> {
        // The captures live in the closure and not in the task it starts, so the closure must
        // outlast the task; retry keeps a copy in this frame while the settling call runs. service
        // is a plain pointer and must remain valid until then.
        co_return co_await service->cancelSpotOrder(account.apiKey, account.apiSecret, cancelCid, orderId, symbol);
    };
    // Named, not a temporary of the awaited call: GCC destroys those twice in a coroutine.
    std::function<QCoro::Task<JsonObject>()> retry = again;
    const QString sym = symbol.trimmed().toUpper();
    co_return co_await settleCancelByState(account, kSpot, kOrderPath, sym, orderId, cid, false, out, retry);
}

QCoro::Task<OrderResult> BinanceSpotAdapter::cancelReplaceSpotLimitOrderByWs(OrderAccount account, QString clientOrderId,
                                                                             QString orderId, OrderSide side,
                                                                             QString symbol, double price,
                                                                             double quantity, QString timeInForce)
{
    // Changes a resting limit order by cancelling it and placing its successor in a single
    // exchange call. Symbol, ids, address and rounded values are checked first, so a bad input is
    // refused before the old order is touched.
    const QString requestId = buildRequestId();
    symbol = symbol.trimmed().toUpper();
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    if (symbol.isEmpty() || !isValidSymbol(symbol))
        co_return refused(lookUpText(QStringLiteral("binance_modify_missing_symbol")), requestId);
    // At least one id is required, and each one that is given must be well formed, even though
    // only one of them selects the order to cancel.
    if ((orderId.isEmpty() && clientOrderId.isEmpty()) || (!orderId.isEmpty() && !isValidClientId(orderId))
        || (!clientOrderId.isEmpty() && !isValidClientId(clientOrderId)))
        co_return refused(lookUpText(QStringLiteral("binance_modify_missing_order_id")), requestId);
    const QString url = resolveWsUrl(OrderMarketType::spot).trimmed();
    if (url.isEmpty())
        co_return refused(wsUrlMissingText(QStringLiteral("spot")), requestId);
    const auto meta = symbolMeta(symbol);
    OrderRequest probe;
    probe.type = OrderTypeKind::limit;
    const double q = quantizeQuantity(meta, probe, quantity);
    const double p = quantizePrice(meta, price);
    if (!(q > 0) || !(p > 0))
        co_return refused(lookUpText(QStringLiteral("binance_modify_params_invalid")), requestId);
    // STOP_ON_FAILURE means no new order is placed when the cancel fails, for example because the
    // old order has just filled. Otherwise both could take effect and double the position.
    QMap<QString, QString> params{{QStringLiteral("symbol"), symbol},
                                  {QStringLiteral("cancelReplaceMode"), QStringLiteral("STOP_ON_FAILURE")},
                                  {QStringLiteral("side"), orderSideWire(side)},
                                  {QStringLiteral("type"), QStringLiteral("LIMIT")},
                                  {QStringLiteral("timeInForce"), timeInForce.trimmed().isEmpty() ? QStringLiteral("GTC") : timeInForce.trimmed()},
                                  {QStringLiteral("price"), formatNumber(p)},
                                  {QStringLiteral("quantity"), formatNumber(q)},
                                  {QStringLiteral("newOrderRespType"), QStringLiteral("FULL")}};
    // The exchange's order id is preferred for naming the old order, with the client id as the
    // alternative; the check above guarantees that one of them is present.
    if (!orderId.isEmpty())
        params[QStringLiteral("cancelOrderId")] = orderId;
    else
        params[QStringLiteral("cancelOrigClientOrderId")] = clientOrderId;
    // The new order keeps the old order's client id (the TP/SL grouping reads its suffix).
    if (!clientOrderId.isEmpty())
        params[QStringLiteral("newClientOrderId")] = normalizeSpotClientOrderId(clientOrderId, Clock::instance().epochMs());
    // Sent once, with no REST fallback and no optimistic row; the caller receives the outcome
    // exactly as the socket call reported it.
    WsCall call = co_await signedWsCall(account, wsKey(account), url, QStringLiteral("order.cancelReplace"), params, kSpot,
                                        requestId, modifyTimeoutText(),
                                        QStringLiteral("[Binance][Spot][WS][order.cancelReplace]"));
    co_return call.result;
}

} // namespace morvi
