#include "common/services/bybit/bybit_row_rules.h"

namespace morvi {

namespace R = OrderRowRules;

bool BybitRowRules::keysOrdersByOwnIdField(std::string_view field) const
{
    return field == "orderLinkId";
}

std::vector<OrderRowExchange::IdentityTest> BybitRowRules::identityTests() const
{
    return {R::isSameBybitOrderIdentity};
}


bool BybitRowRules::isOneWayPosition(const Row& row) const
{
    return R::isBybitOneWayPosition(row);
}

bool BybitRowRules::cancelsSpotOrderByTrigger(const Row&, const SpotCancelFacts& f) const
{
    return f.type == QLatin1String("MARKET");
}
} // namespace morvi
