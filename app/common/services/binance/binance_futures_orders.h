#pragma once

#include <map>

#include "common/services/binance/binance_order_adapter_base.h"

namespace morvi {

// USDⓈ-M futures orders: plain orders over the trading socket ("order.place") with REST as the
// path of last resort, conditional orders through the REST algo endpoint, modification and
// cancellation over the socket. Quantities and prices are quantised to the symbol's steps.
class BinanceFuturesAdapter final : public BinanceOrderAdapterBase
{
public:
    QString defaultWsUrl() const override { return QStringLiteral("wss://ws-fapi.binance.com/ws-fapi/v1"); }
    Json buildOrderPayload(const OrderAccount& account, const OrderRequest& request, const QString& requestId) override;

    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override;
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount account, JsonObject row,
                                                 TradePlatformService* exchangeService) override;
    QCoro::Task<std::optional<QString>> warmupConnection(OrderAccount account, OrderMarketType marketType) override;
    QCoro::Task<OrderLookupResult> lookupOrderOf(OrderAccount account, OrderRequest request) override;
    // A conditional order is an algo order, cancelled by its client algo id.
    JsonObject kindFieldsOf(const OrderRequest& request) const override;
    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                         QString symbol, QString clientOrderId) override;

    QCoro::Task<OrderResult> modifyFuturesLimitOrderByWs(OrderAccount account, QString symbol, QString orderId,
                                                         QString clientOrderId, QString positionSide, OrderSide side,
                                                         double price, double quantity);
    QCoro::Task<OrderResult> cancelFuturesOrder(OrderAccount account, QString symbol, QString orderId,
                                                QString clientOrderId, QString algoId, QString clientAlgoId);

    // Precision (cached per symbol; catalogue and the request's "symbolMeta" merged over the cache).
    binance::SymbolMeta symbolMeta(const QString& symbol, const JsonObject& extras = {});
    static std::optional<double> quantityStep(const binance::SymbolMeta& meta, const OrderRequest& request);
    static double quantizeQuantity(const binance::SymbolMeta& meta, const OrderRequest& request);
    static double quantizePrice(const binance::SymbolMeta& meta, std::optional<double> price);
    // The order parameters without signature; throws for a quantity that quantises to nothing.
    QMap<QString, QString> buildBaseParams(const OrderAccount& account, const OrderRequest& request);
    static void convertToAlgoConditionalParams(QMap<QString, QString>& params, const OrderRequest& request);
    // Whether a failed socket result may be placed over REST: only when the socket provably did
    // not place it.
    static bool shouldFallbackToRest(const OrderResult& socketResult);
    static QString wsKey(const OrderAccount& account)
    {
        return connectionKey(QStringLiteral("Binance"), OrderMarketType::futures, account.accountKey);
    }

private:
    QCoro::Task<WsCall> cancelFuturesOrderCall(OrderAccount account, QString symbol, QString orderId,
                                               QString clientOrderId, QString algoId, QString clientAlgoId);
    QCoro::Task<OrderResult> submitByRest(OrderAccount account, OrderRequest request, QString requestId,
                                          bool conditional);
    QCoro::Task<JsonObject> cancelByRest(OrderAccount account, QString symbol, QString orderId, QString clientOrderId,
                                         QString algoId, QString clientAlgoId, bool isAlgo);

    std::map<QString, binance::SymbolMeta> m_meta;
};

// The socket result as a cancel map: "success", "message", "requestId" and the reply's own fields.
JsonObject binanceCancelResultMap(const OrderResult& result);
// Whether a REST cancel of the exchange confirms the cancel.
bool isBinanceCancelConfirmed(const Json& reply, bool algo);
// Whether a failed socket cancel is repeated over REST.
bool shouldFallbackBinanceFuturesCancel(const OrderResult& result, bool timedOut, bool transportFailed);

} // namespace morvi
