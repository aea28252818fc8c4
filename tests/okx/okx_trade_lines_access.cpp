/*
 * Passes a test's call through the order service to the OKX-specific spot trigger replacement.
 */
#include "okx_fixture.h"

#include "common/services/okx/okx_trade_lines.h"
#include "common/services/order_service.h"

namespace morvi::test {

QCoro::Task<OrderResult> replaceOkxSpotTriggerPrice(OrderService& orders, QString accountKey, OrderRow row, QString symbol,
                                                    double newTriggerPrice)
{
    // The lookup is dereferenced and cast unchecked: "OKX" must be registered and its object must
    // really be an OkxTradeLines.
    auto& okx = static_cast<OkxTradeLines&>(*orders.tradeLineExchange(QStringLiteral("OKX")));
    co_return co_await okx.replaceOkxSpotTriggerMainOrderPriceByAccountKey(std::move(accountKey), std::move(row),
                                                                        std::move(symbol), newTriggerPrice);
}

} // namespace morvi::test
