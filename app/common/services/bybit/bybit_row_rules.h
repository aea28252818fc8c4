#pragma once

#include "common/services/order/order_row_exchange.h"

namespace morvi {

// The rules of Bybit account rows: orders also keyed by their link id.
class BybitRowRules final : public OrderRowExchange
{
public:
    std::string_view platformKey() const override { return "BYBIT"; }
    bool keysOrdersByOwnIdField(std::string_view field) const override;
    std::vector<IdentityTest> identityTests() const override;
    std::int64_t positionTpSlProtectWindowMs() const override { return 12000; }
    bool tagsCloseOrdersByPosition() const override { return true; }
    bool isOneWayPosition(const Row& row) const override;
    bool cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& facts) const override;
};

} // namespace morvi
