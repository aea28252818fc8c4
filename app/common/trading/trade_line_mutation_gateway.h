/*
 * Declares the path by which a trade line changes an order: callers talk to the use case, the use
 * case to an abstract gateway, and the default gateway to OrderService. The abstract step lets
 * another gateway be put in without touching the callers. Calls are coroutines that yield an
 * OrderResult, and they take their arguments by value so that the data lives as long as the task.
 */
#pragma once

#include <QCoro/QCoroTask>

#include "common/services/order/order_types.h"
#include "common/trading/trade_line_builder.h"

namespace morvi {

// Every order change made from a trade line goes through this interface.
class TradeLineMutationGateway
{
public:
    // Virtual, so that deleting an implementation through this interface runs its own destructor.
    virtual ~TradeLineMutationGateway() = default;
    virtual QCoro::Task<OrderResult> cancelOpenOrder(QString accountKey, bool isFutures, TradeLineEntity order) = 0;
    virtual QCoro::Task<OrderResult> modifyLimitOrderPrice(QString accountKey, bool isFutures, TradeLineEntity order,
                                                           double newPrice) = 0;
    // There is no accountKey parameter for the TP/SL calls on a target: the account travels inside
    // the target, and isTakeProfit picks the leg.
    virtual QCoro::Task<OrderResult> modifyTpSlPrice(bool isFutures, bool isTakeProfit, TradeLineResolvedTarget target,
                                                     double newPrice) = 0;
    virtual QCoro::Task<OrderResult> clearTpSlPrice(bool isFutures, bool isTakeProfit,
                                                    TradeLineResolvedTarget target) = 0;
    // clearTakeProfit true clears the take profit and false the stop loss; there is no value for
    // clearing both at once.
    virtual QCoro::Task<OrderResult> clearBinanceSpotOpenOrderTpSl(QString accountKey, bool clearTakeProfit,
                                                                   TradeLineEntity order, QString symbol) = 0;
    virtual QCoro::Task<OrderResult> clearSpotOpenOrderTpSl(QString accountKey, bool clearTakeProfit,
                                                            TradeLineEntity order, QString symbol) = 0;
};

// Turns each call into one OrderService operation (looked up on every call).
class OrderServiceTradeLineMutationGateway final : public TradeLineMutationGateway
{
public:
    QCoro::Task<OrderResult> cancelOpenOrder(QString accountKey, bool isFutures, TradeLineEntity order) override;
    QCoro::Task<OrderResult> modifyLimitOrderPrice(QString accountKey, bool isFutures, TradeLineEntity order,
                                                   double newPrice) override;
    QCoro::Task<OrderResult> modifyTpSlPrice(bool isFutures, bool isTakeProfit, TradeLineResolvedTarget target,
                                             double newPrice) override;
    QCoro::Task<OrderResult> clearTpSlPrice(bool isFutures, bool isTakeProfit, TradeLineResolvedTarget target) override;
    QCoro::Task<OrderResult> clearBinanceSpotOpenOrderTpSl(QString accountKey, bool clearTakeProfit,
                                                           TradeLineEntity order, QString symbol) override;
    QCoro::Task<OrderResult> clearSpotOpenOrderTpSl(QString accountKey, bool clearTakeProfit, TradeLineEntity order,
                                                    QString symbol) override;
};

// Forwards to the gateway; a TP/SL change of a target without an account is refused before anything is sent.
class TradeLineMutationUseCase
{
public:
    // Keeps a reference and does not own the gateway, so the gateway must outlive this object. The
    // object itself must also stay alive until its running tasks are done, because they reach the
    // gateway through it.
    explicit TradeLineMutationUseCase(TradeLineMutationGateway& gateway)
        : m_gateway(gateway)
    {
    }
    QCoro::Task<OrderResult> cancelOpenOrder(QString accountKey, bool isFutures, TradeLineEntity order);
    QCoro::Task<OrderResult> modifyLimitOrderPrice(QString accountKey, bool isFutures, TradeLineEntity order,
                                                   double newPrice);
    QCoro::Task<OrderResult> modifyTpSlPrice(bool isFutures, bool isTakeProfit, TradeLineResolvedTarget target,
                                             double newPrice);
    QCoro::Task<OrderResult> clearTpSlPrice(bool isFutures, bool isTakeProfit, TradeLineResolvedTarget target);
    QCoro::Task<OrderResult> clearBinanceSpotOpenOrderTpSl(QString accountKey, bool clearTakeProfit,
                                                           TradeLineEntity order, QString symbol);
    QCoro::Task<OrderResult> clearSpotOpenOrderTpSl(QString accountKey, bool clearTakeProfit, TradeLineEntity order,
                                                    QString symbol);

private:
    // A reference member cannot be bound again: changing to another gateway means constructing a
    // new use case.
    TradeLineMutationGateway& m_gateway;
};

} // namespace morvi
