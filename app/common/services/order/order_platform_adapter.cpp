/*
 * Supplies the fallbacks an exchange adapter inherits for the steps it does not override.
 * Preloading falls through to warming the connection, and looking up a request's order falls
 * through to the look-up by client id; both go through virtual calls, so overriding the inner step
 * changes the outer one as well.
 */
#include "common/services/order/order_platform_adapter.h"

namespace morvi {

OrderPlatformAdapter::~OrderPlatformAdapter() = default;

QCoro::Task<std::optional<QString>> OrderPlatformAdapter::warmupConnection(OrderAccount, OrderMarketType)
{
    co_return std::nullopt;
}

QCoro::Task<void> OrderPlatformAdapter::preloadOrderContext(OrderAccount account, std::optional<double>,
                                                            OrderMarketType marketType, QString)
{
    co_await warmupConnection(std::move(account), marketType);
}

QCoro::Task<OrderLookupResult> OrderPlatformAdapter::lookupOrderByClientId(OrderAccount, OrderMarketType, QString,
                                                                           QString)
{
    co_return OrderLookupResult{};
}

std::optional<qint64> OrderPlatformAdapter::writeExpiryMs(const OrderRequest&) const
{
    return std::nullopt;
}

JsonObject OrderPlatformAdapter::kindFieldsOf(const OrderRequest&) const
{
    return {};
}

QCoro::Task<OrderLookupResult> OrderPlatformAdapter::lookupOrderOf(OrderAccount account, OrderRequest request)
{
    // A request without a client id is looked up with a null string.
    co_return co_await lookupOrderByClientId(std::move(account), request.marketType, request.symbol,
                                             request.clientOrderId.value_or(QString()));
}

} // namespace morvi
