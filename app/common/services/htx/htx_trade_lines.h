#pragma once

#include <optional>

#include <QCoro/QCoroTask>

#include "common/services/order/trade_line_exchange.h"
#include "common/services/order_service.h"

namespace morvi {

// Trade-line changes of HTX swap orders and positions. HTX amends nothing: a moved price or
// TP/SL is a cancel and a new order, every check made before the cancel.
class HtxTradeLines final : public TradeLineExchange
{
public:
    explicit HtxTradeLines(OrderService& service) : svc(service) {}

    QString platformKey() const override { return QStringLiteral("HTX"); }
    void addClosePositionOptions(JsonObject& options, bool closeAll, bool quantityInContracts) const override;
    bool markTriggerOrder(TradeLineLimitModifyContext& c) const override;
    void markTriggerMove(TradeLineLimitModifyContext& c, bool conditional) const override;
    bool movesOnlyByTpSlLine(const TradeLineLimitModifyContext& c) const override;
    double remainingQuantity(const TradeLineLimitModifyContext& c) const override;
    bool fillsInContracts(const TradeLineLimitModifyContext& c) const override { return c.isFutures; }
    QCoro::Task<std::optional<OrderResult>> modifyTpSl(TradeLineTpSlChange change) override;
    QCoro::Task<std::optional<OrderResult>> clearTpSl(TradeLineTpSlChange change) override;
    QCoro::Task<std::optional<OrderResult>> modifyLimit(TradeLineLimitModifyContext context) override;
    void afterResubmitted(const TradeLineLimitModifyContext& context, const JsonObject& extra,
                          const QString& clientOrderId, const OrderResult& submit) override;

    void applyHtxResubmittedOpenOrderLocal(const TradeLineLimitModifyContext& context, const OrderResult& submit);
    // The row of a spot trigger order placed again at its new trigger, shown until the exchange lists it.
    void applyHtxResubmittedSpotTriggerLocal(const TradeLineLimitModifyContext& context, const JsonObject& extra,
                                             const QString& clientOrderId, const OrderResult& submit);
    QCoro::Task<OrderResult> clearHtxTpSlByAccountKey(Json account, QString accountKey, bool isPosition,
                                                      bool isTakeProfit, QString symbol, OrderRow row);
    // The TP/SL order of the row's leg: one candidate, or the one at the line's price; none otherwise.
    std::optional<OrderRow> findHtxTpSlOrder(const QString& accountKey, bool isTakeProfit, const OrderRow& row,
                                             const QString& symbol, bool isPosition) const;
    // HTX swap TP/SL from trade lines: the leg's TP/SL order cancelled and placed again, or an open
    // order without one placed again with both legs attached.
    QCoro::Task<OrderResult> modifyHtxTpSlByAccountKey(Json account, QString accountKey, bool isPosition,
                                                       bool isTakeProfit, OrderRow row, QString symbol, double newPrice);
    QCoro::Task<OrderResult> replaceHtxPrimaryOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                        bool isTakeProfit, OrderRow row, QString symbol,
                                                                        double newPrice);
    QCoro::Task<OrderResult> replaceHtxTpSlProtectiveOrderByAccountKey(Json account, QString accountKey,
                                                                       bool isTakeProfit, OrderRow tpsl, double newPrice,
                                                                       QString symbol, OrderRow cue, bool cueIsPosition);

private:
    OrderService& svc;
};

} // namespace morvi
