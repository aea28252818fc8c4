#pragma once

#include <optional>

#include <QCoro/QCoroTask>

#include "common/services/order/trade_line_exchange.h"
#include "common/services/order_service.h"

namespace morvi {

// Trade-line changes of Bybit: a futures open order's TP/SL by a confirmed cancel and the same
// order again, spot open orders amended in place, and the checks a futures re-submit makes
// before its cancel.
class BybitTradeLines final : public TradeLineExchange
{
public:
    explicit BybitTradeLines(OrderService& service) : svc(service) {}

    QString platformKey() const override { return QStringLiteral("BYBIT"); }
    bool markTriggerOrder(TradeLineLimitModifyContext& c) const override;
    bool losesTriggerAsLimit(const TradeLineLimitModifyContext& c) const override;
    QCoro::Task<std::optional<OrderResult>> modifyTpSl(TradeLineTpSlChange change) override;
    QCoro::Task<std::optional<OrderResult>> clearTpSl(TradeLineTpSlChange change) override;
    QCoro::Task<std::optional<OrderResult>> modifyLimit(TradeLineLimitModifyContext context) override;
    void prepareResubmitCancel(const TradeLineLimitModifyContext& context, OrderRow& cancelRow) override;
    QCoro::Task<std::optional<OrderResult>> updateSpotOpenOrderTpSl(QString accountKey, OrderRow row, QString symbol,
                                                                    std::optional<double> stopLossPrice,
                                                                    std::optional<double> takeProfitPrice) override;

    static OrderRow buildBybitOptimisticOpenOrder(const QString& accountKey, const QString& platform,
                                                  const OrderRow& old, const OrderResult& submit, double orderPrice,
                                                  double stopLoss, double takeProfit, double triggerPrice);
    static bool canAmendBybitSpotInlineMainOrder(const OrderRow& main);
    // A refusal when the replacement of a futures order would not be taken at the symbol's steps.
    std::optional<OrderResult> checkBybitFuturesReplacement(const OrderRequest& request) const;
    // Bybit: a futures open order's TP/SL by a confirmed cancel and the same order again; spot open
    // orders amended in place.
    QCoro::Task<OrderResult> modifyBybitOpenOrderTpSlByAccountKey(Json account, QString accountKey, bool isTakeProfit,
                                                                  OrderRow row, QString symbol, double newPrice);
    QCoro::Task<OrderResult> modifyBybitSpotOpenOrderPriceByAccountKey(QString accountKey, OrderRow row, QString symbol,
                                                                       double newPrice);
    QCoro::Task<OrderResult> modifyBybitSpotOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                      bool isTakeProfit, OrderRow row, QString symbol,
                                                                      double newPrice);
    void optimisticallyUpdateBybitSpotOpenOrderAfterAmend(const QString& accountKey, const OrderRow& main,
                                                          std::optional<double> price, std::optional<double> stopLoss,
                                                          std::optional<double> takeProfit,
                                                          std::optional<double> trigger);
    // A group with separate TP/SL legs: cancelled as one, then its main order and legs placed anew.
    QCoro::Task<OrderResult> replaceBybitSpotOpenOrderGroupByAccountKey(Json account, QString accountKey, OrderRow row,
                                                                        QString symbol, std::optional<double> orderPrice,
                                                                        std::optional<double> takeProfit,
                                                                        std::optional<double> stopLoss);
    OrderRow resolveBybitSpotMainOrderForModify(const QString& accountKey, const OrderRow& row,
                                                const QString& symbol) const;
    // None when the order has separate TP/SL legs (it cannot be amended in place).
    QCoro::Task<std::optional<OrderResult>> tryAmendBybitSpotInlineMainOrderByAccountKey(
        Json account, QString accountKey, OrderRow main, std::optional<double> orderPrice,
        std::optional<double> triggerPrice, std::optional<double> takeProfit, std::optional<double> stopLoss);
    QCoro::Task<std::optional<OrderResult>> tryBybitFastModifyTradeLineLimitOrder(TradeLineLimitModifyContext context);
    // The TP/SL editor of the home tables (0 clears a leg; a leg not named keeps its price).
    QCoro::Task<OrderResult> updateBybitSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row, QString symbol,
                                                                      std::optional<double> stopLossPrice,
                                                                      std::optional<double> takeProfitPrice);

private:
    OrderService& svc;
};

} // namespace morvi
