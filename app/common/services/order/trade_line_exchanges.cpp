/*
 * Creates the trade-line exchange of each of the five platforms around the given order service and
 * hands its ownership to that service.
 */
#include "common/services/binance/binance_trade_lines.h"
#include "common/services/bitget/bitget_trade_lines.h"
#include "common/services/bybit/bybit_trade_lines.h"
#include "common/services/htx/htx_trade_lines.h"
#include "common/services/okx/okx_trade_lines.h"
#include "common/services/order_service.h"

namespace morvi {

void registerTradeLineExchanges(OrderService& service)
{
    // Registration has to come before the first line is released, because a change goes to the
    // exchange registered for its platform.
    service.registerTradeLineExchange(std::make_unique<BinanceTradeLines>(service));
    service.registerTradeLineExchange(std::make_unique<BybitTradeLines>(service));
    service.registerTradeLineExchange(std::make_unique<OkxTradeLines>(service));
    service.registerTradeLineExchange(std::make_unique<BitgetTradeLines>(service));
    service.registerTradeLineExchange(std::make_unique<HtxTradeLines>(service));
}

} // namespace morvi
