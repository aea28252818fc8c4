#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <QString>

#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"

namespace morvi {

class OrderService;

// Optimistic TP/SL of rows already listed (a position, a futures or spot open order) and the amend
// memory written after a change: the amended price and cue of an order, and the ids of the orders
// any amend or TP/SL protection memory was written for.
class OrderTpSlRows final
{
public:
    explicit OrderTpSlRows(OrderService& service) : svc(service) {}


    // The pending row of a futures closing TP or SL leg whose outcome is unknown carries what makes it
    // that position's leg (closing flags, kind, price), so the position's TP/SL cell shows it as unknown.
    static void markPendingProtectiveLeg(OrderRow& row, const OrderRequest& request);

    void noteOrderMemoryIds(const OrderRow& row);
    bool orderMemoryTouches(const OrderRow& row) const;
    bool hasOrderMemoryIds() const { return !m_orderMemoryIds.empty(); }
    void forgetOrderMemoryIds() { m_orderMemoryIds.clear(); }
    void rememberRecentAmendedOpenOrderPrice(const QString& accountKey, const OrderRow& row, double price);
    void clearRecentAmendedOpenOrderPriceCue(const QString& accountKey, const OrderRow& row);

    void optimisticallyUpdateFuturesPositionTpSl(const QString& accountKey, const OrderRow& positionRow,
                                                 std::optional<double> stopLossPrice,
                                                 std::optional<double> takeProfitPrice);
    void optimisticallyUpdateFuturesOpenOrderTpSl(const QString& accountKey, const OrderRow& openOrderRow,
                                                  std::optional<double> stopLossPrice,
                                                  std::optional<double> takeProfitPrice);
    void optimisticallyUpdateSpotOpenOrderTpSl(const QString& accountKey, const OrderRow& openOrderRow,
                                               std::optional<double> stopLossPrice,
                                               std::optional<double> takeProfitPrice);

private:
    struct IdHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
    };

    OrderService& svc;
    // Ids of the orders the amend and TP/SL protection memory was written for.
    std::unordered_set<std::string, IdHash, std::equal_to<>> m_orderMemoryIds;
};

} // namespace morvi
