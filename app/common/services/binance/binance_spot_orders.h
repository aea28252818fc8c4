#pragma once

#include <map>

#include "common/services/binance/binance_order_adapter_base.h"

namespace morvi {

// Spot orders: single orders over the trading socket with a REST path that repairs quote precision
// and minimum notional, OTO/OTOCO lists over REST, an optimistic open-order row after every
// accepted order, cancellation and the socket cancel-replace of a resting limit order.
class BinanceSpotAdapter final : public BinanceOrderAdapterBase
{
public:
    QString defaultWsUrl() const override { return QStringLiteral("wss://ws-api.binance.com:443/ws-api/v3"); }
    Json buildOrderPayload(const OrderAccount& account, const OrderRequest& request, const QString& requestId) override;

    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override;
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount account, JsonObject row,
                                                 TradePlatformService* exchangeService) override;
    QCoro::Task<OrderLookupResult> lookupOrderOf(OrderAccount account, OrderRequest request) override;
    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                         QString symbol, QString clientOrderId) override;
    QCoro::Task<OrderResult> cancelReplaceSpotLimitOrderByWs(OrderAccount account, QString clientOrderId,
                                                             QString orderId, OrderSide side, QString symbol,
                                                             double price, double quantity, QString timeInForce);

    // Precision: cached only for symbols the catalogue knows.
    std::optional<binance::SymbolMeta> symbolMeta(const QString& symbol);
    static QString resolveSpotOrderType(const OrderRequest& request);
    static double quantizeQuantity(const std::optional<binance::SymbolMeta>& meta, const OrderRequest& request,
                                   double quantity);
    static double quantizePrice(const std::optional<binance::SymbolMeta>& meta, std::optional<double> price);
    static double quantizeQuoteOrderQty(const std::optional<binance::SymbolMeta>& meta, double value);
    // The order parameters (with apiKey, without timestamp and signature); throws for a quantity
    // that quantises to nothing.
    QMap<QString, QString> buildOrderParams(const OrderAccount& account, const OrderRequest& request);
    static bool shouldFallbackToRest(const OrderResult& socketResult);
    static bool isQuotePrecisionError(const binance::bj::object& error);
    static bool isNotionalError(const binance::bj::object& error);
    static bool tightenQuoteOrderQtyPrecision(QMap<QString, QString>& params);
    static bool repairNotionalForRetry(const std::optional<binance::SymbolMeta>& meta, QMap<QString, QString>& params,
                                       const OrderRequest& request);
    static bool shouldUseSpotOrderListRest(const OrderRequest& request);
    // The optimistic open-order row of an accepted order; empty when it has no identity.
    static JsonObject buildOptimisticOpenOrder(const QString& accountKey, const OrderRequest& request,
                                               const Json& reply);
    static QString wsKey(const OrderAccount& account)
    {
        return connectionKey(QStringLiteral("Binance"), OrderMarketType::spot, account.accountKey);
    }

private:
    QCoro::Task<OrderResult> submitByRest(OrderAccount account, OrderRequest request, QString requestId);
    QCoro::Task<OrderResult> submitOrderList(OrderAccount account, OrderRequest request);
    void registerOptimistic(const OrderAccount& account, const OrderRequest& request, const Json& reply);

    std::map<QString, binance::SymbolMeta> m_meta;
};

} // namespace morvi
