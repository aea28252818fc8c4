/*
 * Answers the questions OrderRowExchange asks about an exchange, here for Bitget. Fixed answers
 * stand inline, while those that read a row or hand out an identity test are defined in the source
 * file. The class holds no state, so an answer depends on the arguments alone.
 */
#pragma once

#include "common/services/order/order_row_exchange.h"

namespace morvi {

// The rules of Bitget account rows: plan orders and client oids keyed, optimistic amends held in their slot.
class BitgetRowRules final : public OrderRowExchange
{
public:
    // Rules and order paths
    bool keepsPositionsOnEmptyList() const override { return true; }
    // The hint about a recent socket is ignored; rows stay either way.
    bool keepsRowsOnEmptySpotList(bool /*recentSocket*/) const override { return true; }
    bool skipsRefreshAfterSubmit(bool /*futures*/) const override { return true; }
    bool refreshesAfterSpotCancel() const override { return false; }
    bool dropsTpSlOrdersOfClosedPosition() const override { return true; }

    // The same upper-case text that the identity tests compare a row's platform with, so the two
    // must change together.
    std::string_view platformKey() const override { return "BITGET"; }
    bool keysOrdersByOwnIdField(std::string_view field) const override;
    std::span<const IdentityTest> identityTests() const override;
    std::optional<IdentityTest> amendSlotTest() const override;
    bool amendsByNewClientId() const override { return true; }
    // In milliseconds: a window of 12 seconds.
    std::int64_t positionTpSlProtectWindowMs() const override { return 12000; }
    bool tagsCloseOrdersByPosition() const override { return true; }
    bool plansProtectPositions() const override { return true; }
    bool showsTriggerAsOpenOrderPrice(const Row& row) const override;
    bool cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& facts) const override;
    void addLimitModifyExtra(bool isFutures, const Row& row, JsonObject& out,
                             const std::function<void()>& attachTpSl) const override;

    ListKeys listKeys() const override { return ListKeys::amendIdsAndSlots; }
    bool dedupsOpenOrders() const override { return true; }
    IdentityTest stillOpenTest() const override;
    bool holdsOpenOrderTpSlTogether() const override { return true; }
    bool seedsPositionTpSlFromOpenOrders() const override { return true; }
    SocketCue socketListCue(CueList list) const override
    {
        // Of the lists a socket can report, futures positions alone get the play cue.
        return list == CueList::futuresPositions ? SocketCue::play : SocketCue::skip;
    }
};

} // namespace morvi
