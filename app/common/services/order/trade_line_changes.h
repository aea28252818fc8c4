#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"
#include "common/services/order/trade_line_exchange.h"
#include "common/services/order/trade_line_modify_rules.h"

namespace morvi {

class OrderService;

// The trade-line rules: a released line is checked, holds its order (one change per order at a
// time), and goes to the exchange registered for its platform; a limit line the exchange does not
// amend is cancelled and placed again, only once the cancel is confirmed and with what is left.
class TradeLineChanges final
{
public:
    explicit TradeLineChanges(OrderService& service) : svc(service) {}

    // Replaces the one registered earlier for the same platform.
    void registerTradeLineExchange(std::unique_ptr<TradeLineExchange> exchange);
    // The exchange registered for the upper-case platform key; none when no exchange is.
    TradeLineExchange* tradeLineExchange(const QString& platformKey) const;
    // A released TP or SL line (or a table edit of one leg): checks, then the exchange's operation.
    QCoro::Task<OrderResult> modifyTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures, bool isPosition,
                                                             bool isTakeProfit, OrderRow row, double newPrice);
    QCoro::Task<OrderResult> clearTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures, bool isPosition,
                                                            bool isTakeProfit, OrderRow row);
    // A released limit or trigger line: an amend where the exchange has one, else cancel and re-submit.
    QCoro::Task<OrderResult> modifyLimitOrderPriceByAccountKeyImpl(QString accountKey, bool isFutures, OrderRow row,
                                                                   double newPrice);
    // What is left to place after the old order's cancel, as the exchange reports the cancelled order
    // (its reply, else its record by client id): original less executed. None when nothing says.
    QCoro::Task<std::optional<double>> quantityLeftAfterCancel(TradeLineLimitModifyContext context, OrderResult cancel);
    QCoro::Task<OrderResult> modifyTradeLineLimitOrderByResubmit(TradeLineLimitModifyContext context,
                                                                 bool retryOnce = true);
    const std::vector<std::unique_ptr<TradeLineExchange>>& exchanges() const { return m_tradeLineExchanges; }

private:
    OrderService& svc;
    std::vector<std::unique_ptr<TradeLineExchange>> m_tradeLineExchanges;
};

} // namespace morvi
