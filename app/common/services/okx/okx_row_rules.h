#pragma once

#include "common/services/order/order_row_exchange.h"

namespace morvi {

// The rules of OKX account rows: an order without an id keyed by its group.
class OkxRowRules final : public OrderRowExchange
{
public:
    // Rules and order paths
    // An empty list replaces the rows once the socket has been quiet, and keeps spot rows while it is not.
    bool replacesRowsOnEmptyFuturesList(bool recentSocket) const override { return !recentSocket; }
    bool keepsRowsOnEmptySpotList(bool recentSocket) const override { return recentSocket; }
    bool isLimitTakeProfitAttach(const Row& entry) const override;

    std::string_view platformKey() const override { return "OKX"; }
    bool keysOrdersByGroup() const override { return true; }
    std::span<const IdentityTest> identityTests() const override;
    std::int64_t positionTpSlProtectWindowMs() const override { return -1; }
    bool tagsCloseOrdersByPosition() const override { return true; }
    bool hasLimitTakeProfitLeg(const Row& row) const override;
    bool cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& facts) const override;

    ListKeys listKeys() const override { return ListKeys::idsAndGroup; }
    bool dedupsOpenOrders() const override { return true; }
    SpotDedup spotOpenOrderDedup() const override { return SpotDedup::byIdentity; }
    bool reseedsCapturedPositionTpSl() const override { return true; }
    SocketCue socketListCue(CueList list) const override
    {
        return list == CueList::spotOpenOrders ? SocketCue::play : SocketCue::skip;
    }
};

// An OKX spot algo order (trigger, conditional, OCO or trailing) with its own trigger price.
bool isOkxSpotTriggerMainOrder(const JsonObject& row);

} // namespace morvi
