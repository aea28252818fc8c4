#include "common/services/binance/binance_row_rules.h"

#include "common/services/order/trade_line_modify_rules.h"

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


void BinanceRowRules::addLimitModifyExtra(bool isFutures, const Row& row, JsonObject& out,
                                          const std::function<void()>&) const
{
    if (isFutures || !TradeLineModifyRules::isBinanceSpotTriggerMainOrder(row))
        return;
    const QString algo = R::firstPresentText(row, {"algoOrderType", "type"}).trimmed().toUpper();
    if (!algo.isEmpty())
        R::setText(out, "algoOrderType", algo);
    const QString group = TradeLineModifyRules::resolveBinanceSpotTriggerMainGroupKey(row);
    if (!group.isEmpty())
        R::setText(out, "preserveTradeLineGroupKey", group);
    out["skipOptimisticOpenOrderSubmit"] = true;
}

bool BinanceRowRules::isSpotTriggerTradeLineRow(const Row& row) const
{
    return R::isBinanceSpotTriggerTradeLineRow(row);
}

bool BinanceRowRules::awaitsTriggeredTpSlLegs(const Row& row) const
{
    return !R::isBinanceTpProtectiveOrder(row) && !R::isBinanceSlProtectiveOrder(row);
}

} // namespace morvi
