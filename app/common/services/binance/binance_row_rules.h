#pragma once

#include "common/services/order/order_row_exchange.h"

namespace morvi {

// The rules of Binance account rows.
class BinanceRowRules final : public OrderRowExchange
{
public:
    std::string_view platformKey() const override { return "BINANCE"; }

    std::int64_t positionTpSlProtectWindowMs() const override { return 12000; }
    bool tagsCloseOrdersByPosition() const override { return true; }
    bool showsTriggerAsOpenOrderPrice(const Row& row) const override;
    bool cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& facts) const override;
    void addLimitModifyExtra(bool isFutures, const Row& row, JsonObject& out,
                             const std::function<void()>& attachTpSl) const override;

    SpotDedup spotOpenOrderDedup() const override { return SpotDedup::triggerRows; }
    bool isSpotTriggerTradeLineRow(const Row& row) const override;
    bool awaitsTriggeredTpSlLegs(const Row& row) const override;
    bool reseedsCapturedPositionTpSl() const override { return true; }
    SocketCue socketListCue(CueList) const override { return SocketCue::skip; }
    bool sendsTriggeredTpSlOnFill() const override { return true; }
};

} // namespace morvi
