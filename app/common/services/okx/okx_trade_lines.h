#pragma once

#include <optional>

#include <QCoro/QCoroTask>

#include "common/services/order/trade_line_exchange.h"
#include "common/services/order_service.h"

namespace morvi {

// Trade-line changes of OKX: plain orders amended through the trade socket, algo orders
// amended or cancelled and placed again, position TP/SL through their algo orders.
class OkxTradeLines final : public TradeLineExchange
{
public:
    explicit OkxTradeLines(OrderService& service) : svc(service) {}

    QString platformKey() const override { return QStringLiteral("OKX"); }
    void addClosePositionOptions(JsonObject& options, bool closeAll, bool quantityInContracts) const override;
    std::optional<double> openedQuantityOnRow(OrderRow& row, bool found, const OrderRequest& request,
                                              double quantity) const override;
    bool markTriggerOrder(TradeLineLimitModifyContext& c) const override;
    void markTriggerMove(TradeLineLimitModifyContext& c, bool) const override
    {
        c.movesOkxSpotTrigger = c.isOkxSpotTrigger && c.typeKind != OrderTypeKind::limit;
    }
    QCoro::Task<std::optional<OrderResult>> modifyTpSl(TradeLineTpSlChange change) override;
    QCoro::Task<std::optional<OrderResult>> clearTpSl(TradeLineTpSlChange change) override;
    QCoro::Task<std::optional<OrderResult>> modifyLimit(TradeLineLimitModifyContext context) override;
    QCoro::Task<std::optional<OrderResult>> updateSpotOpenOrderTpSl(QString accountKey, OrderRow row, QString symbol,
                                                                    std::optional<double> stopLossPrice,
                                                                    std::optional<double> takeProfitPrice) override;
    bool isFuturesTriggerOrder(const OrderRow& row) const override { return isOkxFuturesTriggerOrder(row); }
    QCoro::Task<std::optional<OrderResult>> replaceFuturesTriggerOrderWithTpSl(Json account, QString accountKey,
                                                                               OrderRow row,
                                                                               std::optional<double> stopLossPrice,
                                                                               QString symbol,
                                                                               std::optional<double> takeProfitPrice)
        override;
    QCoro::Task<std::optional<OrderResult>> amendFuturesAlgoOrderTpSl(QString accountKey, std::optional<QString> algoId,
                                                                      std::optional<QString> clientAlgoId,
                                                                      std::optional<double> stopLossPrice, QString symbol,
                                                                      std::optional<double> takeProfitPrice) override
    {
        co_return co_await amendOkxFuturesAlgoOrderByAccountKey(std::move(accountKey), std::move(algoId),
                                                                std::move(clientAlgoId), stopLossPrice,
                                                                std::move(symbol), takeProfitPrice);
    }
    QCoro::Task<std::optional<OrderResult>> amendFuturesOpenOrderTpSl(QString accountKey, OrderRow row,
                                                                      std::optional<double> stopLossPrice, QString symbol,
                                                                      std::optional<double> takeProfitPrice) override
    {
        co_return co_await updateOkxOpenOrderTpSlByAccountKey(std::move(accountKey), std::move(row), stopLossPrice,
                                                              std::move(symbol), takeProfitPrice);
    }
    // A futures algo order's TP/SL through the exchange's amend.
    QCoro::Task<OrderResult> amendOkxFuturesAlgoOrderByAccountKey(QString accountKey, std::optional<QString> algoId,
                                                                  std::optional<QString> clientAlgoId,
                                                                  std::optional<double> stopLossPrice, QString symbol,
                                                                  std::optional<double> takeProfitPrice);
    // A futures open order's TP/SL from the table: a trigger order placed again, else amended.
    QCoro::Task<OrderResult> updateOkxOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                std::optional<double> stopLossPrice, QString symbol,
                                                                std::optional<double> takeProfitPrice);

    // "qvotsl" (kept from an old id of ours) or "qv", the epoch ms and "main"; letters and digits, at most 32.
    static QString buildOkxFuturesRebuildClientAlgoId(const OrderRow& row);
    // The row of a re-placed trigger order until the exchange lists it.
    static OrderRow buildOkxFuturesTriggerOptimisticOrder(const QString& accountKey, const QString& clientAlgoId,
                                                          OrderTypeKind type, const QString& platform,
                                                          const OrderRow& old, const OrderResult& submit,
                                                          double orderPrice, double sl, double tp, double trigger);
    // A plain OKX spot limit order without attached TP/SL: cancelled, then placed again with them.
    QCoro::Task<OrderResult> cancelThenPlaceOkxSpotReplacement(Json account, QString accountKey, OrderRow row, OrderRequest r,
                                                               QString stage, const char* submitFailedKey);
    // After an algo amend, one row of the order's group stays: the newest.
    void collapseOkxSpotOpenOrdersByGroupAfterAmend(const QString& accountKey, const OrderRow& row);
    // The position's algo order of that leg on its own side, or the reason code why there is none.
    struct PositionTpSlOrder
    {
        std::optional<OrderRow> row;
        const char* reason = nullptr;
    };
    PositionTpSlOrder findOkxPositionTpSlOrder(const QString& accountKey, bool isTakeProfit, const OrderRow& position,
                                               const QString& symbol) const;
    // An OKX swap trigger order: its TP/SL ride on the order, so they change by placing it again.
    static bool isOkxFuturesTriggerOrder(const OrderRow& row);
    // OKX and Bitget halves.
    // A plain OKX order the trade socket can amend (no algo order, not at market).
    QCoro::Task<OrderResult> modifyOkxOpenOrderTpSlByAccountKey(Json account, QString accountKey, bool isTakeProfit,
                                                                OrderRow row, QString symbol, double newPrice);
    // newPrice 0 removes the leg.
    QCoro::Task<OrderResult> modifyOkxPositionTpSlByAccountKey(Json account, QString accountKey, bool isTakeProfit,
                                                               OrderRow position, QString symbol, double newPrice);
    // A spot order's TP or SL: its attached TP/SL amended, or an algo order's trigger; 0 removes the leg.
    QCoro::Task<OrderResult> modifyOkxSpotOpenOrderTpSlByAccountKey(Json account, QString accountKey, bool isTakeProfit,
                                                                    OrderRow row, QString symbol, double newPrice);
    // A limit or trigger line: amended in place, or a spot trigger order placed again; none when a failed
    // spot amend leaves it to the generic cancel and re-submit.
    QCoro::Task<std::optional<OrderResult>> modifyOkxTradeLineLimitOrder(TradeLineLimitModifyContext context);
    // Cancels the trigger order, then places it again with the TP/SL (none keeps a leg, 0 removes it).
    // Nothing is placed unless the cancel is confirmed.
    QCoro::Task<OrderResult> replaceOkxFuturesTriggerOrderWithTpSlByAccountKey(Json account, QString accountKey,
                                                                               OrderRow row, std::optional<double> sl,
                                                                               QString symbol, std::optional<double> tp);
    // An OKX spot algo order (trigger, conditional or OCO) whose TP/SL cannot be amended: cancelled, then
    // placed again with them (a trigger at the override when given), its row shown at once.
    QCoro::Task<OrderResult> replaceOkxSpotAlgoOrderWithTpSlByAccountKey(Json account, QString accountKey, OrderRow row,
                                                                         QString symbol, std::optional<double> tp,
                                                                         std::optional<double> sl,
                                                                         std::optional<double> overrideTrigger);
    QCoro::Task<OrderResult> replaceOkxSpotPlainOpenOrderWithTpSlByAccountKey(Json account, QString accountKey,
                                                                              OrderRow row, QString symbol,
                                                                              std::optional<double> tp,
                                                                              std::optional<double> sl);
    // An OKX spot trigger order moved to a new trigger price: cancelled, then placed again there with its
    // size, side and TP/SL. "__localNewPrice" of the result's raw is the new trigger.
    QCoro::Task<OrderResult> replaceOkxSpotTriggerMainOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                             QString symbol, double newTriggerPrice);
    // The newest listed row of the same OKX spot order (or of its group); the given row when none is listed.
    OrderRow resolveLatestOkxSpotOpenOrder(const QString& accountKey, const OrderRow& row, const QString& symbol) const;
    // An OKX spot order's TP and SL as the tables change them (none keeps a leg, 0 removes it).
    QCoro::Task<OrderResult> updateOkxSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row, QString symbol,
                                                                    std::optional<double> takeProfitPrice,
                                                                    std::optional<double> stopLossPrice);

private:
    OrderService& svc;
};

// Which way an OKX swap order's TP/SL change goes: its attached TP/SL amended, or its algo order's.
struct OkxFuturesTpSlModifyRouteResolver
{
    // An order id that is not just the algo id, else a client order id that is not just the client algo id.
    static bool hasNormalOrderIdentity(const OrderRow& row);
    static bool hasAlgoIdentity(const OrderRow& row);
    static bool shouldUseAlgoAmend(const OrderRow& row);
    static bool hasAttachAmendIdentity(const OrderRow& row);
    static QString resolveAttachAmendOrderId(const OrderRow& row);
    static QString resolveAttachAmendClientOrderId(const OrderRow& row);
};

// An OKX spot order the exchange lists as a market TP/SL order (its type label says so in the current language).
bool isOkxSpotMarketTakeProfitStopLossOrder(const OrderRow& row);

} // namespace morvi
