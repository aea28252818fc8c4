/*
 * Adapts the common trade-line interface to Binance, so that moving or clearing a line becomes
 * calls suited to futures protective orders, spot order lists or plain limit orders. The overrides
 * are the entry points reached through TradeLineExchange; the Binance-named helpers cover single
 * steps such as finding the source order, replacing it or adjusting local rows. The class keeps no
 * order data of its own and works on the OrderService it was given. Work that may wait on the
 * exchange returns a QCoro task and takes its arguments by value, while local look-ups and row
 * updates are plain calls.
 */
#pragma once

#include <optional>

#include <QCoro/QCoroTask>

#include "common/services/order/trade_line_exchange.h"
#include "common/services/order_service.h"

namespace morvi {

// Trade-line changes of Binance: futures protective TP/SL orders and the pending TP/SL of
// trigger orders, spot order lists (OTO / OTOCO) and trigger orders, and limit lines amended
// through the trade socket.
class BinanceTradeLines final : public TradeLineExchange
{
public:
    // The service is borrowed, not owned. It has to outlive this object, and this object has to
    // outlive its suspended tasks, because a member coroutine holds `this` and reaches the service
    // through it.
    explicit BinanceTradeLines(OrderService& service) : svc(service) {}

    // Upper case matters in case-sensitive comparisons: the user-event handler passes "Binance" as
    // its platform label, and the two spellings are not equal.
    QString platformKey() const override { return QStringLiteral("BINANCE"); }
    // BOTH is the position side Binance uses in one-way mode; hedge mode uses LONG or SHORT. It
    // names no direction, so positionKey in the user events falls back to the row's side when it
    // meets this value.
    QString openedPositionSideDefault() const override { return QStringLiteral("BOTH"); }
    // The context comes in by non-const reference, so the bool may not be the whole result:
    // `const` protects this object, not `c`.
    bool markTriggerOrder(TradeLineLimitModifyContext& c) const override;
    void markTriggerMove(TradeLineLimitModifyContext& c, bool conditional) const override;
    // A fixed answer for the platform; it does not depend on the outcome of a particular cancel.
    bool cancelAnswerCarriesClientId() const override { return true; }
    // `change` is a copy in the coroutine frame, so it stays valid across suspension even if the
    // caller's object is gone. An empty optional differs from an OrderResult that reports failure,
    // so callers have to check for both.
    QCoro::Task<std::optional<OrderResult>> modifyTpSl(TradeLineTpSlChange change) override;
    QCoro::Task<std::optional<OrderResult>> clearTpSl(TradeLineTpSlChange change) override;
    QCoro::Task<std::optional<OrderResult>> modifyLimit(TradeLineLimitModifyContext context) override;
    // Not a coroutine: `cancelRow` is the caller's own row and is adjusted in place before this
    // returns, so no reference to it has to survive a suspension.
    void prepareResubmitCancel(const TradeLineLimitModifyContext& context, OrderRow& cancelRow) override;
    QCoro::Task<std::optional<OrderResult>> retryResubmitAfterCancelFailure(TradeLineLimitModifyContext context,
                                                                             OrderResult cancel) override;
    void afterResubmitCancelFailed(const TradeLineLimitModifyContext& context) override;
    // `extra`, `clientOrderId` and `submit` are borrowed for the length of this plain call. An
    // implementation that starts a task from here has to copy what the task needs.
    void afterResubmitted(const TradeLineLimitModifyContext& context, const JsonObject& extra,
                          const QString& clientOrderId, const OrderResult& submit) override;
    void afterResubmitRefused(const TradeLineLimitModifyContext& context) override;
    // An optional price keeps "not given" apart from 0. updateBinanceSpotOpenOrderTpSlByAccountKey
    // takes two plain doubles, so that difference has to be settled before it is called.
    QCoro::Task<std::optional<OrderResult>> updateSpotOpenOrderTpSl(QString accountKey, OrderRow row, QString symbol,
                                                                    std::optional<double> stopLossPrice,
                                                                    std::optional<double> takeProfitPrice) override;
    // The order list is placed again with the other leg only.
    QCoro::Task<std::optional<OrderResult>> clearSpotOpenOrderTpSlLeg(QString accountKey, bool clearTakeProfit,
                                                                      OrderRow row, QString symbol) override;

    // Several neighbouring parameters share a type, such as `accountKey` and `clientId` or
    // `newPrice` and `quantity`; swapping two of them still compiles.
    OrderRow applyBinanceTpSlReplacementOrderLocal(const QString& accountKey, const QString& clientId,
                                                   OrderSide closeSide, bool isTakeProfit, const QString& positionSide,
                                                   double newPrice, double quantity, const OrderRow& oldOrder,
                                                   const OrderResult& submit, const QString& symbol);
    void applyBinanceWsAmendedLimitOrderLocal(const QString& accountKey, bool isFutures, const OrderRow& order,
                                              const OrderResult& result, const QString& timeInForce, double price,
                                              double quantity);
    // `isPosition` comes before `isTakeProfit`. Both are bool, so a swapped call compiles and
    // addresses the wrong target.
    QCoro::Task<OrderResult> clearBinanceTpSlByAccountKey(Json account, QString accountKey, bool isPosition,
                                                          bool isTakeProfit, QString symbol, OrderRow row);
    void collapseBinanceSpotTriggerOpenOrdersByTradeLineSlot(const QString& accountKey, const OrderRow& newRow,
                                                             const OrderRow& draggedRow, const QString& groupKey);
    OrderRows collectBinanceSpotOrderListMembersForModify(const QString& accountKey, const OrderRow& row,
                                                          const QString& symbol) const;
    // The result shares ownership of the record, so a change made through it is seen by other
    // holders. Test it for null before dereferencing, for instance to pass it to
    // updatePendingBinanceTriggeredTpSlByAccountKey, which takes a reference.
    std::shared_ptr<PendingBinanceFuturesTriggeredTpSl> findPendingBinanceTriggeredTpSlByOrder(
        const QString& accountKey, const OrderRow& order) const;
    std::shared_ptr<PendingBinanceFuturesTriggeredTpSl> findPendingBinanceTriggeredTpSlByPosition(
        const QString& accountKey, const OrderRow& position) const;
    // After a failed cancel: whether the exchange itself reports the order final.
    // `status` (when given) receives the status the exchange reports for the order.
    QCoro::Task<bool> isBinanceFuturesOrderFinalAtExchange(QString accountKey, OrderRow order, QString symbol,
                                                           std::shared_ptr<QString> status = nullptr);
    // Returns at once and cannot await an exchange reply, unlike
    // isBinanceFuturesOrderFinalAtExchange; its answer is as fresh as the data already held.
    bool isBinanceTargetTpSlOrderStillOpen(const QString& accountKey, bool isTakeProfit, const QString& sideKey,
                                           const QString& symbol, const OrderRow& cancelRow) const;
    // Binance futures protective TP/SL orders and pending triggered TP/SL.
    QCoro::Task<OrderResult> modifyBinanceOpenOrderTpSlByAccountKey(Json account, QString accountKey, bool isTakeProfit,
                                                                    OrderRow row, QString symbol, double newPrice);
    QCoro::Task<OrderResult> modifyBinancePositionTpSlByAccountKey(Json account, QString accountKey, bool isTakeProfit,
                                                                   OrderRow row, QString symbol, double newPrice);
    // Gets the account key without the account Json that the spot TP/SL sibling below receives.
    QCoro::Task<OrderResult> modifyBinanceSpotOpenOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                         QString symbol, double newPrice);
    QCoro::Task<OrderResult> modifyBinanceSpotOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                        bool isTakeProfit, OrderRow row, QString symbol,
                                                                        double newPrice);
    // What is left of a cancelled list's working order: from the cancel's reports, else read back by its
    // client id; none when neither tells.
    QCoro::Task<std::optional<double>> binanceSpotWorkingQuantityLeft(OrderAccount account, OrderRow main,
                                                                      QString symbol, JsonObject cancel);
    int removeReplacedBinanceSpotOrderListLocally(const QString& accountKey, const OrderRow& main,
                                                  const JsonObject& target);
    // The stop loss comes before the take profit, both as plain doubles. `orderPrice` is optional,
    // so leaving it out is distinct from passing 0.
    QCoro::Task<OrderResult> replaceBinanceSpotOrderListByAccountKey(Json account, QString accountKey, OrderRow main,
                                                                     QString symbol, double stopLossPrice,
                                                                     double takeProfitPrice,
                                                                     std::optional<double> orderPrice = std::nullopt);
    QCoro::Task<OrderResult> replaceBinanceTpSlProtectiveOrderByAccountKey(Json account, QString accountKey,
                                                                           OrderRow source,
                                                                           std::optional<OrderRow> position,
                                                                           bool isTakeProfit, double newPrice,
                                                                           QString label, QString symbol);
    // The row is returned by value, so editing it does not change the stored position; an empty
    // optional means there is none to work with.
    std::optional<OrderRow> resolveBinancePositionForTpSlOrder(const QString& accountKey, const OrderRow& order,
                                                               const QString& symbol) const;
    // The return type has no "none" state, unlike the optional-returning look-ups around it, so a
    // caller cannot detect a miss by testing for an empty optional.
    OrderRow resolveBinanceSpotMainOrderForModify(const QString& accountKey, const OrderRow& row,
                                                  const QString& symbol) const;
    // Positions among the account's spot rows of the slot's rows that go (all but the best scored).
    std::vector<std::size_t> resolveBinanceSpotTriggerCollapseLosers(const QString& accountKey, const OrderRow& newRow,
                                                                     const QSet<QString>& tokens,
                                                                     const QString& symbol) const;
    double resolveBinanceTpSlReferencePrice(const std::optional<OrderRow>& position, const OrderRow& order,
                                            const QString& symbol, const QString& workingType) const;
    std::optional<OrderRow> resolveBinanceTpSlSourceOrder(const QString& accountKey, bool isTakeProfit,
                                                          const QString& symbol,
                                                          const std::optional<OrderRow>& position,
                                                          const std::optional<OrderRow>& seedOrder) const;
    std::optional<OrderRow> resolveLatestBinanceSpotTriggerOrderForUnknownOrderRetry(
        const TradeLineLimitModifyContext& context) const;
    QCoro::Task<std::optional<OrderResult>> retryBinanceSpotTriggerResubmitAfterUnknownOrder(
        TradeLineLimitModifyContext context);
    QCoro::Task<std::optional<OrderResult>> tryBinanceFastModifyTradeLineLimitOrder(TradeLineLimitModifyContext context);
    // Yields a plain OrderResult, so a refusal has to be read from the result itself;
    // tryBinanceFastModifyTradeLineLimitOrder can also answer with no result.
    QCoro::Task<OrderResult> tryModifyBinanceLimitOrderByWs(TradeLineLimitModifyContext context);
    // Binance spot order lists (OTO / OTOCO) and trigger orders.
    QCoro::Task<OrderResult> updateBinanceSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                        QString symbol, double stopLossPrice,
                                                                        double takeProfitPrice);
    // Works on the caller's record through a non-const reference and without suspending, so the
    // record has to stay alive only until the call returns.
    OrderResult updatePendingBinanceTriggeredTpSlByAccountKey(const Json& account, bool isTakeProfit,
                                                              PendingBinanceFuturesTriggeredTpSl& record, double price);
    void upsertBinanceSpotTriggerOpenOrderPreserveRow(const TradeLineLimitModifyContext& context, bool preserve,
                                                      double triggerPrice);

    // Waits of the unknown-order retry before each look-up (ms).
    static constexpr int kBinanceSpotTriggerRetryAttempts = 8;

private:
    // A reference member cannot be reseated, so one instance serves a single OrderService for its
    // whole life.
    OrderService& svc;
};

} // namespace morvi
