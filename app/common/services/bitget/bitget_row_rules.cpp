#include "common/services/bitget/bitget_row_rules.h"

namespace morvi {

namespace R = OrderRowRules;

bool BitgetRowRules::keysOrdersByOwnIdField(std::string_view field) const
{
    return field == "planId" || field == "clientOid";
}

std::span<const OrderRowExchange::IdentityTest> BitgetRowRules::identityTests() const
{
    static constexpr IdentityTest tests[] = {R::isSameBitgetOrderIdentity};
    return tests;
}

std::optional<OrderRowExchange::IdentityTest> BitgetRowRules::amendSlotTest() const
{
    return R::isSameBitgetOptimisticAmendSlot;
}


bool BitgetRowRules::showsTriggerAsOpenOrderPrice(const Row& row) const
{
    const QString label = R::text(row, "typeLabel");
    return R::isAlgoOrPlan(row) || !R::text(row, "planType").isEmpty() || label.contains(QStringLiteral("止盈止损")) ||
           label.contains(QStringLiteral("计划"));
}

bool BitgetRowRules::cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& f) const
{
    const bool plan = R::isAlgoOrPlan(row) || !f.planType.isEmpty() ||
                      f.labelHas({"take_profit_label", "stop_loss_label", "plan_keyword"});
    return plan && (f.type == QLatin1String("MARKET") || f.type == QLatin1String("LIMIT"));
}

void BitgetRowRules::addLimitModifyExtra(bool isFutures, const Row& row, JsonObject& out,
                                         const std::function<void()>& attachTpSl) const
{
    attachTpSl();
    if (!isFutures)
        return;
    const QString side = R::trimmed(row, "tradeSide").toLower();
    if (side == QLatin1String("open") || side == QLatin1String("close"))
        R::setText(out, "tradeSide", side);
}

OrderRowExchange::IdentityTest BitgetRowRules::stillOpenTest() const
{
    return R::isSameBitgetOrderIdentity;
}

} // namespace morvi
