/*
 * Connects the generic order interface to the HTX service, with one adapter for swaps and one for
 * spot. The adapters hold no state of their own here: a call finds the service, checks that it can
 * be served, and hands account and request on to the matching service coroutine. Submits and
 * lookups take the service from the registry, while cancels use the one the caller passes in. A
 * missing service becomes an ordinary failed or empty result, not an exception.
 */
#include "common/services/htx/htx_order_adapters.h"

#include "common/i18n/translation.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_swap_orders.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Answer of both cancel paths when the given service is not the HTX one; it has the success and
// message fields of a cancel reply.
JsonObject mismatch()
{
    JsonObject m;
    m["success"] = false;
    m["message"] = toStd(QStringLiteral("HTX 服务类型不匹配"));
    return m;
}

// For refusals made before anything reaches the exchange. The notSent mark tells the caller that
// no order can exist from this attempt, unlike a failure whose outcome is unknown.
OrderResult notSentFailure(const QString& message, const char* requestId)
{
    return OrderResult::fail(message, QStringLiteral("HTX"), QString::fromLatin1(requestId))
        .withDelivery(OrderDelivery::notSent);
}

} // namespace

QCoro::Task<OrderResult> HtxFuturesAdapter::submitOrder(OrderAccount account, OrderRequest request)
{
    if (request.marketType != OrderMarketType::futures)
        co_return notSentFailure(QStringLiteral("HTX 合约适配器仅支持合约请求"), "htx-futures-market-mismatch");
    auto* service = tryFind<HtxService>();
    if (!service)
        co_return notSentFailure(lookUpText(QStringLiteral("htx_futures_only_supports_futures_request")), "htx-service-missing");
    OrderResult result = co_await service->submitFuturesOrder(account, request);
    // Runs for failed results too, since the result is passed along unchecked. Account and request
    // may be moved only here: the submit above still needed them. The result is not moved because
    // it is returned next.
    service->startFuturesSubmitFollowups(std::move(account), std::move(request), result);
    co_return result;
}

QCoro::Task<JsonObject> HtxFuturesAdapter::cancelOrderByContext(OrderAccount account, JsonObject row,
                                                                TradePlatformService* exchangeService)
{
    // The cast gives null both for a null pointer and for a service of another exchange, so either
    // ends in the mismatch answer.
    auto* service = dynamic_cast<HtxService*>(exchangeService);
    if (!service)
        co_return mismatch();
    co_return co_await service->cancelFuturesOrder(std::move(account), std::move(row));
}

// The market type is ignored: this adapter warms up the swap order connection whatever is asked.
// None is returned when no service is registered.
QCoro::Task<std::optional<QString>> HtxFuturesAdapter::warmupConnection(OrderAccount account, OrderMarketType)
{
    auto* service = tryFind<HtxService>();
    if (!service)
        co_return std::nullopt;
    co_return co_await service->warmupFuturesOrderWs(std::move(account));
}

QCoro::Task<void> HtxFuturesAdapter::preloadOrderContext(OrderAccount account, std::optional<double>,
                                                         OrderMarketType marketType, QString symbol)
{
    auto* service = tryFind<HtxService>();
    if (!service)
        co_return;
    // Only a futures preload has a symbol context to load; for another market type just the
    // connection is warmed up.
    if (marketType == OrderMarketType::futures)
        co_await service->preloadFuturesOrderContext(std::move(account), std::move(symbol));
    else
        co_await service->warmupFuturesOrderWs(std::move(account));
}

QCoro::Task<OrderLookupResult> HtxFuturesAdapter::lookupOrderByClientId(OrderAccount account, OrderMarketType,
                                                                        QString symbol, QString clientOrderId)
{
    auto* service = tryFind<HtxService>();
    if (!service) {
        OrderLookupResult r;
        // Reported as failed, because without a service nothing was asked and the order's absence
        // is not established.
        r.state = OrderLookupResult::State::failed;
        co_return r;
    }
    co_return co_await service->lookupFuturesOrderByClientId(std::move(account), std::move(symbol),
                                                             std::move(clientOrderId));
}

QCoro::Task<OrderLookupResult> HtxFuturesAdapter::lookupOrderOf(OrderAccount account, OrderRequest request)
{
    auto* service = tryFind<HtxService>();
    if (!service) {
        OrderLookupResult r;
        r.state = OrderLookupResult::State::failed;
        co_return r;
    }
    // Conditional orders have a lookup of their own, which gets the whole request. Other kinds are
    // found by symbol and client id.
    if (request.type == OrderTypeKind::marketStopLoss || request.type == OrderTypeKind::limitStopLoss)
        co_return co_await service->lookupFuturesConditionalOrder(std::move(account), std::move(request));
    // A request without a client id is looked up with an empty string.
    co_return co_await service->lookupFuturesOrderByClientId(std::move(account), request.symbol,
                                                             request.clientOrderId.value_or(QString()));
}

// Builds the extra row fields that mark what kind of order a request made. A plain order gets an
// empty object. A limitStopLoss that counts as TP/SL and carries marginType "cross" gets isAlgo,
// isPlan, isTpSl, algoSubType "TPSL" and marginType "cross".
JsonObject HtxFuturesAdapter::kindFieldsOf(const OrderRequest& request) const
{
    JsonObject fields;
    if (request.type != OrderTypeKind::marketStopLoss && request.type != OrderTypeKind::limitStopLoss)
        return fields;
    // Both kinds are conditional orders; a TP/SL one is cancelled as one.
    fields["isAlgo"] = true;
    fields["isPlan"] = true;
    if (htx::isTpSlOrderRequest(request)) {
        fields["isTpSl"] = true;
        fields["algoSubType"] = "TPSL";
    }
    // Copied only when it is a string; a missing or null value leaves the key out instead of
    // writing an empty one.
    if (const auto* m = request.extra.if_contains("marginType"); m && m->is_string())
        fields["marginType"] = *m;
    return fields;
}

QCoro::Task<OrderResult> HtxSpotAdapter::submitOrder(OrderAccount account, OrderRequest request)
{
    // Checked before the service lookup, so a futures request is refused here whether or not a
    // service is registered.
    if (request.marketType != OrderMarketType::spot)
        co_return notSentFailure(QStringLiteral("HTX 现货适配器仅支持现货请求"), "htx-spot-market-mismatch");
    auto* service = tryFind<HtxService>();
    if (!service)
        co_return notSentFailure(lookUpText(QStringLiteral("htx_spot_only_supports_spot_request")), "htx-service-missing");
    co_return co_await service->submitSpotOrder(std::move(account), std::move(request));
}

QCoro::Task<JsonObject> HtxSpotAdapter::cancelOrderByContext(OrderAccount account, JsonObject row,
                                                             TradePlatformService* exchangeService)
{
    // Same rule as for swaps: the caller's service must be the HTX one, or nothing is cancelled.
    auto* service = dynamic_cast<HtxService*>(exchangeService);
    if (!service)
        co_return mismatch();
    co_return co_await service->cancelSpotOrder(std::move(account), std::move(row));
}

QCoro::Task<OrderLookupResult> HtxSpotAdapter::lookupOrderByClientId(OrderAccount account, OrderMarketType, QString,
                                                                     QString clientOrderId)
{
    auto* service = tryFind<HtxService>();
    if (!service) {
        OrderLookupResult r;
        r.state = OrderLookupResult::State::failed;
        co_return r;
    }
    co_return co_await service->lookupSpotOrderByClientId(std::move(account), std::move(clientOrderId));
}

QCoro::Task<OrderLookupResult> HtxSpotAdapter::lookupOrderOf(OrderAccount account, OrderRequest request)
{
    auto* service = tryFind<HtxService>();
    if (!service) {
        OrderLookupResult r;
        r.state = OrderLookupResult::State::failed;
        co_return r;
    }
    const QString clientId = request.clientOrderId.value_or(QString());
    // The two lookups differ in their arguments: the conditional one also takes the symbol, after
    // the client id, while the plain one needs the client id alone.
    if (request.type == OrderTypeKind::marketStopLoss || request.type == OrderTypeKind::limitStopLoss)
        co_return co_await service->lookupSpotConditionalByClientId(std::move(account), clientId, request.symbol);
    co_return co_await service->lookupSpotOrderByClientId(std::move(account), clientId);
}

QCoro::Task<std::optional<QString>> HtxSpotAdapter::warmupConnection(OrderAccount account, OrderMarketType marketType)
{
    auto* service = tryFind<HtxService>();
    // Unlike the swap adapter, this one checks the market type and opens nothing for a futures
    // account.
    if (!service || marketType != OrderMarketType::spot)
        co_return std::nullopt;
    co_return co_await service->warmupSpotOrderWs(std::move(account));
}

QCoro::Task<void> HtxSpotAdapter::preloadOrderContext(OrderAccount account, std::optional<double>, OrderMarketType marketType,
                                                      QString symbol)
{
    auto* service = tryFind<HtxService>();
    if (!service || marketType != OrderMarketType::spot)
        co_return;
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    // Keys made only of spaces are empty after trimming, so they stop the preload before any
    // connection or request.
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return;
    // The steps run one after another, and an exception from one skips those that follow.
    co_await service->warmupSpotOrderWs(account);
    // The account id and the symbol's precision are kept for the first order.
    co_await service->fetchSpotAccountId(apiKey, apiSecret);
    service->resolveSpotMeta(symbol);
}

} // namespace morvi
