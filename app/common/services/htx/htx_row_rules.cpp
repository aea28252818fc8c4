#include "common/services/htx/htx_row_rules.h"

namespace morvi {

namespace R = OrderRowRules;

std::vector<OrderRowExchange::IdentityTest> HtxRowRules::identityTests() const
{
    return {R::isSameHtxOrderIdentity, R::isSameHtxOrderByWeakSignature};
}


// A cross and an isolated position of one contract and side are two.
QString HtxRowRules::positionSlotSuffix(const Row& row) const
{
    if (R::upperTrimmed(row, "marginType") != QLatin1String("ISOLATED"))
        return {};
    return QStringLiteral("|ISOLATED");
}

bool HtxRowRules::isLocallyHeldOpenOrder(const Row& row, std::int64_t now) const
{
    const Json* tp = R::get(row, "__localHtxPreserveTpUntil");
    const Json* sl = R::get(row, "__localHtxPreserveSlUntil");
    return (tp && R::parseTimeToInt(*tp) >= now) || (sl && R::parseTimeToInt(*sl) >= now);
}

bool HtxRowRules::cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& f) const
{
    const bool cond = R::isAlgoOrPlan(row) || f.labelHas({"conditional_keyword", "take_profit_label", "stop_loss_label"});
    return f.noMode && cond && !f.type.contains(QLatin1String("LIMIT")) && !f.limitText && !f.priced;
}
} // namespace morvi
