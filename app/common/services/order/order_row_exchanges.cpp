#include "common/services/binance/binance_row_rules.h"
#include "common/services/bitget/bitget_row_rules.h"
#include "common/services/bybit/bybit_row_rules.h"
#include "common/services/htx/htx_row_rules.h"
#include "common/services/okx/okx_row_rules.h"
#include "common/services/order/order_row_exchange.h"

namespace morvi {

namespace {

// The row rules of every supported platform (a new exchange adds one line).
const std::vector<const OrderRowExchange*>& rowExchanges()
{
    static const BinanceRowRules binance;
    static const BybitRowRules bybit;
    static const OkxRowRules okx;
    static const BitgetRowRules bitget;
    static const HtxRowRules htx;
    static const std::vector<const OrderRowExchange*> all{&binance, &bybit, &okx, &bitget, &htx};
    return all;
}

} // namespace

const OrderRowExchange* orderRowExchange(const QString& upperPlatform)
{
    for (const OrderRowExchange* e : rowExchanges()) {
        const std::string_view key = e->platformKey();
        if (upperPlatform == QLatin1String(key.data(), qsizetype(key.size())))
            return e;
    }
    return nullptr;
}

const OrderRowExchange* orderRowExchangeOf(const OrderRowRules::Row& row)
{
    for (const OrderRowExchange* e : rowExchanges())
        if (OrderRowRules::isPlatform(row, e->platformKey()))
            return e;
    return nullptr;
}

} // namespace morvi
