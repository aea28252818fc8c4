#include "common/services/okx/okx_row_rules.h"

#include "common/services/order/trade_line_modify_rules.h"

namespace morvi {

namespace R = OrderRowRules;

bool OkxRowRules::isLimitTakeProfitAttach(const Row& entry) const
{
    const QString kind = R::trimmed(entry, "tpOrdKind").toLower();
    if (kind == QLatin1String("limit"))
        return true;
    if (kind == QLatin1String("condition"))
        return false;
    return R::num(entry, "tpOrdPx") > 0 && !(R::num(entry, "tpTriggerPx") > 0);
}

std::span<const OrderRowExchange::IdentityTest> OkxRowRules::identityTests() const
{
    static constexpr IdentityTest tests[] = {R::isSameOkxOrderIdentity};
    return tests;
}


bool OkxRowRules::hasLimitTakeProfitLeg(const Row& row) const
{
    const QString kind = R::trimmed(row, "tpOrdKind").toLower();
    return kind == QLatin1String("limit") ||
           (kind != QLatin1String("condition") && R::num(row, "tpOrdPx") > 0 && !(R::num(row, "tpTriggerPx") > 0));
}

bool OkxRowRules::cancelsSpotOrderByTrigger(const Row&, const SpotCancelFacts& f) const
{
    const bool plan = f.planType.contains(QLatin1String("trigger")) || f.planType.contains(QLatin1String("conditional")) ||
                      f.planType.contains(QLatin1String("oco")) || f.planType.contains(QLatin1String("move_order_stop"));
    return f.noMode && plan && !f.type.contains(QLatin1String("LIMIT")) && !f.limitText && !f.priced;
}
bool isOkxSpotTriggerMainOrder(const JsonObject& row)
{
    if (R::platformOf(row) != QLatin1String("OKX"))
        return false;
    if (!R::trimmed(row, "productType").isEmpty() || !R::trimmed(row, "mode").isEmpty())
        return false;
    const QString plan = R::trimmed(row, "planType").toLower();
    const bool algo = plan.contains(QLatin1String("trigger")) || plan.contains(QLatin1String("conditional"))
        || plan.contains(QLatin1String("oco")) || plan.contains(QLatin1String("move_order_stop"));
    return algo && TradeLineModifyRules::resolveSpotExplicitTriggerPrice(row) > 0;
}

} // namespace morvi
