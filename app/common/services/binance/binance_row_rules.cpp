#include "common/services/binance/binance_row_rules.h"

namespace morvi {

namespace R = OrderRowRules;


bool BinanceRowRules::showsTriggerAsOpenOrderPrice(const Row& row) const
{
    if (!R::text(row, "productType").isEmpty() || !R::text(row, "mode").isEmpty())
        return false;
    return R::isBinanceSpotTriggerType(R::typeOrOrderType(row));
}

bool BinanceRowRules::cancelsSpotOrderByTrigger(const Row&, const SpotCancelFacts& f) const
{
    return R::isBinanceSpotTriggerType(f.type);
}

} // namespace morvi
