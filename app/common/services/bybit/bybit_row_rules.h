#pragma once

#include "common/services/order/order_row_exchange.h"

namespace morvi {

// The rules of Bybit account rows: orders also keyed by their link id.
class BybitRowRules final : public OrderRowExchange
{
public:
    // Rules and order paths
    bool checksTransientEmptySpotList() const override { return true; }
    bool sendsCoinFuturesQuoteQuantity() const override { return true; }
    bool skipsRefreshAfterSubmit(bool futures) const override { return futures; }
    bool setsPositionTpSlAsTradingStop() const override { return true; }

    std::string_view platformKey() const override { return "BYBIT"; }
    bool keysOrdersByOwnIdField(std::string_view field) const override;
    std::span<const IdentityTest> identityTests() const override;
    std::int64_t positionTpSlProtectWindowMs() const override { return 12000; }
    bool tagsCloseOrdersByPosition() const override { return true; }
    bool isOneWayPosition(const Row& row) const override;
    bool cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& facts) const override;
    void addLimitModifyExtra(bool isFutures, const Row& row, JsonObject& out,
                             const std::function<void()>& attachTpSl) const override;

    ListKeys listKeys() const override { return ListKeys::ids; }
    IdentityTest stillOpenTest() const override;
    bool playsTpSlCueFromOpenOrders() const override { return false; }
    SocketCue socketListCue(CueList list) const override
    {
        return list == CueList::futuresPositions ? SocketCue::play : SocketCue::skipIfPendingOpenOrderCue;
    }
};

// A Bybit spot order with its own trigger price that is no leg of a TP/SL group.
bool isBybitSpotTriggerMainOrder(const JsonObject& row);

} // namespace morvi
