#pragma once

#include "common/services/order/order_row_exchange.h"

namespace morvi {

// The rules of HTX account rows: ids, else a weak signature of the order.
class HtxRowRules final : public OrderRowExchange
{
public:
    std::string_view platformKey() const override { return "HTX"; }
    std::vector<IdentityTest> identityTests() const override;
    QString positionSlotSuffix(const Row& row) const override;
    bool isLocallyHeldOpenOrder(const Row& row, std::int64_t now) const override;
    bool cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& facts) const override;
};

} // namespace morvi
