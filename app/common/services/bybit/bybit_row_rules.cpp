/*
 * Supplies Bybit's answers to what the shared order-row code asks of an exchange, such as which
 * rows are the same order and which positions are one-way. The methods here keep no state and work
 * from their arguments alone. identityTests and stillOpenTest hand out the same identity function.
 */
#include "common/services/bybit/bybit_row_rules.h"

#include "common/services/order/trade_line_modify_rules.h"

namespace morvi {

namespace R = OrderRowRules;

// The identity tests of the exchange's rows, as the row rules declare them.
namespace OrderRowRules {

bool isSameBybitOrderIdentity(const Row& a, const Row& b)
{
    // Ids are compared only after platform and symbol agree, so equal ids on two symbols do not
    // make one order.
    if (!samePlatformSymbol(a, b, "BYBIT", symbolKey))
        return false;
    return shareToken(resolveBybitOrderIdentityTokens(a), resolveBybitOrderIdentityTokens(b));
}

} // namespace OrderRowRules

bool BybitRowRules::keysOrdersByOwnIdField(std::string_view field) const
{
    return field == "orderLinkId";
}

std::span<const OrderRowExchange::IdentityTest> BybitRowRules::identityTests() const
{
    // Static storage keeps the array alive behind the returned span.
    static constexpr IdentityTest tests[] = {R::isSameBybitOrderIdentity};
    return tests;
}


bool BybitRowRules::isOneWayPosition(const Row& row) const
{
    const QString ps = R::upperTrimmed(row, "positionSide");
    return R::platformOf(row) == QLatin1String("BYBIT") && (ps == QLatin1String("BOTH") || ps.isEmpty());
}

bool BybitRowRules::cancelsSpotOrderByTrigger(const Row&, const SpotCancelFacts& f) const
{
    return f.type == QLatin1String("MARKET");
}

void BybitRowRules::addLimitModifyExtra(bool isFutures, const Row&, JsonObject&,
                                        const std::function<void()>& attachTpSl) const
{
    if (isFutures)
        attachTpSl();
}
bool isBybitSpotTriggerMainOrder(const JsonObject& row)
{
    if (R::platformOf(row) != QLatin1String("BYBIT"))
        return false;
    // Lower-casing comes first, so a leg marked "_TP" is recognised as well.
    const QString id = R::firstPresentText(row, {"clientOrderId", "orderLinkId"}).toLower();
    if (id.endsWith(QLatin1String("_tp")) || id.endsWith(QLatin1String("_sl")) || R::isTrue(row, "isTpSl"))
        return false;
    return TradeLineModifyRules::resolveSpotExplicitTriggerPrice(row) > 0;
}

OrderRowExchange::IdentityTest BybitRowRules::stillOpenTest() const
{
    return R::isSameBybitOrderIdentity;
}

} // namespace morvi
