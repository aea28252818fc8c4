#pragma once

#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_types.h"

namespace morvi {

// The rules of Binance account rows.
class BinanceRowRules final : public OrderRowExchange
{
public:
    // Rules and order paths
    bool settlesTriggeredTpSlFromSnapshot() const override { return true; }
    bool skipsRefreshAfterSubmit(bool futures) const override { return futures; }
    bool cancelsFuturesGroups() const override { return true; }
    bool placesSpotOrderLists() const override { return true; }
    bool keysTriggerOrderBySlot(const Row& row) const override;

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

namespace binance {

// A closing (reduce-only or close-position) order that takes profit: by its type, a "_tp" client
// id, else a take profit as its only inline price.
bool isTpProtectiveOrder(const JsonObject& row);
// The same for a stop loss ("STOP..." types, a "_sl" client id).
bool isSlProtectiveOrder(const JsonObject& row);
// Spot types that wait for a trigger.
bool isSpotTriggerType(const QString& type);
// A spot trigger order of a trade line outside an order list: a trigger type, else an algo or plan
// order with a trigger price.
bool isSpotTriggerTradeLineRow(const JsonObject& row);
// A spot stop or take-profit order outside an order list, with its own trigger price.
bool isSpotTriggerMainOrder(const JsonObject& row);
// "LONG" or "SHORT": the position a TP/SL order binds to, by its position side, else (a closing
// order) against its side, else by its side.
QString tpSlBindingSideKey(const JsonObject& row);
// A cancel the exchange refused as an unknown order (-2011).
bool isSpotUnknownOrderCancelFailure(const OrderResult& cancel);
// Two trigger prices close enough to be the one a retry asked for.
bool isSpotTriggerRetryPriceNear(double a, double b);
// A member of a spot order list (a list id, a list client id or grouped orders).
bool isSpotOrderListMember(const JsonObject& row);

} // namespace binance

} // namespace morvi
