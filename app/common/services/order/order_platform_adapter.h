#pragma once

#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

class TradePlatformService;

// One exchange and market's order path: places orders, cancels by order row, opens its trading
// connection ahead of use. It does not fetch the account's lists (the exchange services do).
// Refusals and transport failures are failed results; nothing here is expected to throw.
class OrderPlatformAdapter
{
public:
    virtual ~OrderPlatformAdapter();

    // The exchange's name as the catalogue writes it (TradePlatform::normalizePlatformName).
    virtual QString platform() const = 0;

    virtual QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) = 0;

    // {"success": bool, "message": text}; success only on the exchange's positive confirmation.
    virtual QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount account, JsonObject row,
                                                         TradePlatformService* exchangeService) = 0;

    // Key of the trading connection opened or reused; none by default.
    virtual QCoro::Task<std::optional<QString>> warmupConnection(OrderAccount account, OrderMarketType marketType);

    // Loads what order entry needs; by default opens the connection.
    virtual QCoro::Task<void> preloadOrderContext(OrderAccount account, std::optional<double> leverage,
                                                  OrderMarketType marketType, QString symbol);

    // Finds an order by its client order id, for a write whose outcome is unknown. "unsupported" by default.
    virtual QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                                 QString symbol, QString clientOrderId);
    // How long after it was signed the exchange still takes a write of this request: the expiry the
    // write carries and the exchange enforces. None (the default) when the write carries none, so a
    // look-up that does not find it never proves it was not placed.
    virtual std::optional<qint64> writeExpiryMs(const OrderRequest& request) const;
    // The fields a row of the order this request places carries that send its cancel to the cancel of
    // its kind (an algo, plan, trigger or stop order); none by default.
    virtual JsonObject kindFieldsOf(const OrderRequest& request) const;

    // The look-up for the order a request placed (conditional orders may live elsewhere); by
    // default lookupOrderByClientId of its market, symbol and client id.
    virtual QCoro::Task<OrderLookupResult> lookupOrderOf(OrderAccount account, OrderRequest request);
};

} // namespace morvi
