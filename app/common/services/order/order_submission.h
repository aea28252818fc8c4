#pragma once

#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

class OrderService;

// Submission of one order: the input checks, the futures quantity check against the symbol's
// catalogue row, quote-to-base normalisation, the adapter's write and the look-up of an unknown
// outcome, then the optimistic position and the refresh that follows.
class OrderSubmission final
{
public:
    explicit OrderSubmission(OrderService& service) : svc(service) {}

    // `account`: the record the key names, with its credentials; none refuses the order.
    QCoro::Task<OrderResult> submitOrderByAccountKey(QString accountKey, std::optional<OrderAccount> account,
                                                     OrderRequest request);
    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request);
    std::optional<JsonObject> resolveFuturesSymbolMeta(const OrderRequest& request) const;

private:
    QString newClientOrderId() const;
    std::optional<OrderResult> checkOrderInput(const OrderAccount& account, OrderRequest& request) const;
    std::optional<OrderResult> validateFuturesRequest(const OrderRequest& request) const;
    OrderRequest normalizeQuantityUnit(OrderRequest request) const;
    static bool skipsImmediateRefresh(const QString& platformKey, OrderMarketType market);

    OrderService& svc;
};

} // namespace morvi
