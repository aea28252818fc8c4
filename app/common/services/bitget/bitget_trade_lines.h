#pragma once

#include <optional>

#include <QCoro/QCoroTask>

#include "common/services/order/trade_line_exchange.h"
#include "common/services/order_service.h"

namespace morvi {

// Trade-line changes of Bitget: limit and trigger lines amended in place, open-order and
// position TP/SL (strategy orders), spot preset TP/SL.
class BitgetTradeLines final : public TradeLineExchange
{
public:
    explicit BitgetTradeLines(OrderService& service) : svc(service) {}

    QString platformKey() const override { return QStringLiteral("BITGET"); }
    void addClosePositionOptions(JsonObject& options, bool closeAll, bool quantityInContracts) const override;
    void afterPositionClosed(const QString& accountKey, const std::optional<QString>& positionSide, const QString& side,
                             const QString& symbol) override;
    bool estimatesOpenedPositions() const override { return false; }
    bool markTriggerOrder(TradeLineLimitModifyContext& c) const override;
    void markTriggerMove(TradeLineLimitModifyContext& c, bool conditional) const override;
    QCoro::Task<std::optional<OrderResult>> modifyTpSl(TradeLineTpSlChange change) override;
    QCoro::Task<std::optional<OrderResult>> clearTpSl(TradeLineTpSlChange change) override;
    QCoro::Task<std::optional<OrderResult>> modifyLimit(TradeLineLimitModifyContext context) override;
    QCoro::Task<std::optional<OrderResult>> updateSpotOpenOrderTpSl(QString accountKey, OrderRow row, QString symbol,
                                                                    std::optional<double> stopLossPrice,
                                                                    std::optional<double> takeProfitPrice) override;
    QCoro::Task<std::optional<OrderResult>> updateFuturesOpenOrderTpSl(QString accountKey, OrderRow row,
                                                                       QString symbol, bool stopLossChanged,
                                                                       bool takeProfitChanged, double stopLossPrice,
                                                                       double takeProfitPrice) override;
    bool isTriggerMainOrder(const OrderRow& row) const override { return isBitgetTriggerMainOrderRow(row); }

    // A dragged price on the order's grid, at least one step away from the current price when it moved.
    static double alignBitgetSpotLimitModifyPriceForTradeLine(std::optional<int> scaleHint, double current,
                                                              double price);
    QCoro::Task<OrderResult> clearBitgetSpotOpenOrderTpSlByAccountKey(QString accountKey, bool isTakeProfit,
                                                                      OrderRow row, QString symbol);
    std::optional<OrderRow> findBitgetPositionTpSlOrder(const QString& accountKey, bool isTakeProfit,
                                                        const OrderRow& position, const QString& symbol) const;
    // A futures open order's TP or SL line: a TP/SL strategy order re-priced (else cancelled and placed
    // again), any other order's preset TP/SL changed through the open-order editor.
    QCoro::Task<OrderResult> modifyBitgetOpenOrderTpSlByAccountKey(Json account, QString accountKey, bool isTakeProfit,
                                                                   OrderRow row, QString symbol, double newPrice);
    QCoro::Task<OrderResult> modifyBitgetPrimaryOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                          bool isTakeProfit, OrderRow row,
                                                                          QString symbol, double newPrice);
    // A futures open order's TP or SL line removed; a leg the order does not carry needs no call.
    QCoro::Task<OrderResult> clearBitgetOpenOrderTpSlByAccountKey(Json account, QString accountKey, bool isTakeProfit,
                                                                  OrderRow row, QString symbol);
    QCoro::Task<OrderResult> clearBitgetPositionTpSlByAccountKey(Json account, QString accountKey, bool isTakeProfit,
                                                                 OrderRow position, QString symbol);
    // One leg of a TP/SL strategy order to a new price (0 removes it): in place, else (unless
    // `requireInPlace`) cancelled and placed again. `context` names the path in the logs.
    QCoro::Task<OrderResult> replaceBitgetTpSlProtectiveOrderByAccountKey(
        Json account, QString accountKey, bool isTakeProfit, QString context, OrderRow row, double newPrice,
        QString symbol, std::optional<OrderRow> cueOrder, std::optional<OrderRow> cuePosition,
        bool requireInPlace = false);
    QCoro::Task<OrderResult> cancelBitgetProtectiveTpSlOrderByAccountKey(Json account, QString accountKey,
                                                                         bool isTakeProfit, QString context,
                                                                         OrderRow row, QString symbol,
                                                                         std::optional<OrderRow> cueOrder,
                                                                         std::optional<OrderRow> cuePosition);
    // A TP/SL strategy order that covers the whole position.
    static bool isBitgetFullPositionTpSlOrder(const OrderRow& row);
    // The price of a leg a full-position TP/SL order keeps: its own, the cue rows', else the other
    // TP/SL order of that position; 0 when none.
    double resolveBitgetFullPositionTpSlPrice(const QString& accountKey, const std::optional<OrderRow>& cueOrder,
                                              const std::optional<OrderRow>& cuePosition, bool isTakeProfit,
                                              const QString& positionSide, const OrderRow& row,
                                              const QString& symbol) const;
    // The row shown for a re-placed TP/SL order until the exchange lists it.
    OrderRow buildBitgetOptimisticOpenOrder(const QString& accountKey, const QString& platform, const OrderRow& row,
                                            const OrderResult& submit, double executePrice, double stopLossPrice,
                                            double takeProfitPrice, double triggerPrice) const;
    // Bitget TP/SL strategy orders and plan (trigger) orders among the futures open orders.
    static bool isBitgetProtectiveTpSlRow(const OrderRow& row);
    static bool isBitgetTriggerMainOrderRow(const OrderRow& row);
    QCoro::Task<OrderResult> modifyBitgetLimitOrderPriceByAccountKey(QString accountKey, bool isFutures, OrderRow row,
                                                                     QString symbol, double newPrice);
    QCoro::Task<OrderResult> modifyBitgetPositionTpSlByAccountKey(Json account, QString accountKey, bool isTakeProfit,
                                                                  OrderRow position, QString symbol, double newPrice);
    // A Bitget spot order's TP or SL line: a plain limit order's preset TP/SL edited in place, any other
    // order cancelled and placed again with them (a trigger order is refused).
    QCoro::Task<OrderResult> modifyBitgetSpotOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                       bool isTakeProfit, OrderRow row, QString symbol,
                                                                       double newPrice);
    // A Bitget limit or trigger line changed in place; none when the order is to be cancelled and placed again.
    QCoro::Task<std::optional<OrderResult>> modifyBitgetTradeLineLimitOrder(TradeLineLimitModifyContext context);
    QCoro::Task<OrderResult> modifyBitgetTriggerOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                       OrderTypeKind type, QString symbol,
                                                                       double newTriggerPrice);
    // The order's price decimals: its own prices, the symbol catalogue, else the charts' precision.
    static std::optional<int> resolveBitgetSpotPriceScaleHintFromOrder(const OrderRow& row);
    // One leg of a futures open order's TP/SL (0 removes it), the other kept.
    QCoro::Task<OrderResult> updateBitgetOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row, QString symbol,
                                                                   bool isTakeProfit, double newPrice);
    // Both legs at once: a changed leg at its price (0 or less removes it), an unchanged one as the order holds it.
    QCoro::Task<OrderResult> updateBitgetOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row, QString symbol,
                                                                   bool stopLossChanged, bool takeProfitChanged,
                                                                   double stopLossPrice, double takeProfitPrice);
    // A Bitget spot limit order's price moved in place, on the order's price grid, its preset TP/SL kept.
    QCoro::Task<OrderResult> modifyBitgetSpotLimitOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                         QString symbol, double targetPrice,
                                                                         double quantity);
    // Sets or clears (0) the preset TP and SL of a Bitget spot limit order in place.
    QCoro::Task<OrderResult> updateBitgetSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                       QString symbol, double stopLossPrice,
                                                                       double takeProfitPrice);

private:
    OrderService& svc;
};

} // namespace morvi
