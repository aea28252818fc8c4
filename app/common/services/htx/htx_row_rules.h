#pragma once

#include "common/services/order/order_row_exchange.h"

namespace morvi {

// The rules of HTX account rows: ids, else a weak signature of the order.
class HtxRowRules final : public OrderRowExchange
{
public:
    // Rules and order paths
    bool appliesLivePricesToPositions() const override { return false; }
    bool skipsRefreshAfterSubmit(bool /*futures*/) const override { return true; }
    bool tracesFuturesCancel() const override { return true; }
    bool refreshesAfterSpotCancel() const override { return false; }

    std::string_view platformKey() const override { return "HTX"; }
    std::span<const IdentityTest> identityTests() const override;
    QString positionSlotSuffix(const Row& row) const override;
    bool isLocallyHeldOpenOrder(const Row& row, std::int64_t now) const override;
    bool cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& facts) const override;
    void addLimitModifyExtra(bool isFutures, const Row& row, JsonObject& out,
                             const std::function<void()>& attachTpSl) const override;

    ListKeys listKeys() const override { return ListKeys::idsAndSignature; }
    bool dedupsOpenOrders() const override { return true; }
    bool holdsOpenOrderTpSlPerLeg() const override { return true; }
    bool suppressesCanceledOpenOrders() const override { return true; }
    std::optional<TpSlChildLegs> listedTpSlChild(const Row& row) const override;
};

// An HTX spot order (no product type or mode) with its own trigger price.
bool isHtxSpotTriggerMainOrder(const JsonObject& row);
// "gte" or "lte" from the row's operator, else its trigger type ("ge", "le"); "" when none.
QString resolveHtxSpotTriggerOperator(const JsonObject& row);

namespace htx {

// A TP/SL child order that takes profit: by its kind ("TAKE_PROFIT...", "TP"), else a take profit
// as its only inline price.
bool isTpSlChildTakeProfit(const JsonObject& row);
// The same for a stop loss ("STOP...", "SL").
bool isTpSlChildStopLoss(const JsonObject& row);
// A TP/SL order of its own (not an order that carries a TP/SL).
bool isTpSlOrderRow(const JsonObject& row);

} // namespace htx

} // namespace morvi
