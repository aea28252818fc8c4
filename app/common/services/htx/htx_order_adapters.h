#pragma once

#include "common/services/order/order_platform_adapter.h"

namespace morvi {

// HTX's order paths for the order service; the work is done by HtxService.
class HtxFuturesAdapter final : public OrderPlatformAdapter
{
public:
    QString platform() const override { return QStringLiteral("HTX"); }
    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override;
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount account, JsonObject row,
                                                 TradePlatformService* exchangeService) override;
    // The swap trade socket, whatever the market type.
    QCoro::Task<std::optional<QString>> warmupConnection(OrderAccount account, OrderMarketType marketType) override;
    QCoro::Task<void> preloadOrderContext(OrderAccount account, std::optional<double> leverage,
                                          OrderMarketType marketType, QString symbol) override;
    // The cross order info by client_order_id.
    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                         QString symbol, QString clientOrderId) override;
    // Trigger and TP/SL orders among their own lists.
    QCoro::Task<OrderLookupResult> lookupOrderOf(OrderAccount account, OrderRequest request) override;
    // A trigger or TP/SL order is cancelled on its own path.
    JsonObject kindFieldsOf(const OrderRequest& request) const override;
};

class HtxSpotAdapter final : public OrderPlatformAdapter
{
public:
    QString platform() const override { return QStringLiteral("HTX"); }
    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override;
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount account, JsonObject row,
                                                 TradePlatformService* exchangeService) override;
    QCoro::Task<std::optional<QString>> warmupConnection(OrderAccount account, OrderMarketType marketType) override;
    QCoro::Task<void> preloadOrderContext(OrderAccount account, std::optional<double> leverage,
                                          OrderMarketType marketType, QString symbol) override;
    // /v1/order/orders/getClientOrder.
    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                         QString symbol, QString clientOrderId) override;
    // A conditional order by its client id among the orders, else the algo orders.
    QCoro::Task<OrderLookupResult> lookupOrderOf(OrderAccount account, OrderRequest request) override;
};

} // namespace morvi
