#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include "common/services/order/order_types.h"
#include "global/json.h"

class QObject;

namespace morvi {

// What the table use cases and their row rules need of the order service, the trade-line gateway, the
// market data and the screen. Registered once at start-up; tests register a recording double instead.
class TradingOrderOperations
{
public:
    virtual ~TradingOrderOperations() = default;

    // The registered instance, else the one that forwards to the order service.
    static TradingOrderOperations& current();
    // The panel shown in the full-screen mask while a use case runs (installed by the UI).
    static void setProgressViewBuilder(std::function<QObject*()> builder);

    // A reference price counts only when the market updated it within this window.
    static constexpr qint64 kReferencePriceMaxAgeMs = 20'000;

    // --- rows and prices ---
    // Copies of the account's futures open orders, in the order service's order (every account for an empty key).
    virtual std::vector<JsonObject> futuresOpenOrders(const QString& accountKey) = 0;
    // The last close of the symbol's candles, when one arrived within kReferencePriceMaxAgeMs.
    virtual std::optional<double> freshReferencePrice(const QString& symbol) = 0;
    // The refusal text when the quantity breaks the symbol's quantity rules; none when it passes.
    virtual std::optional<QString> checkFuturesQuantity(const OrderRequest& request) = 0;

    // --- order service ---
    virtual QCoro::Task<OrderResult> submitOrderByAccountKey(QString accountKey, OrderRequest request) = 0;
    virtual QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) = 0;
    virtual QCoro::Task<OrderResult> cancelFuturesOrderByAccountKey(QString accountKey, JsonObject row) = 0;
    virtual QCoro::Task<OrderResult> cancelSpotOrderByAccountKey(QString accountKey, JsonObject row) = 0;
    virtual QCoro::Task<OrderResult> updateFuturesPositionTpSlByAccountKey(QString accountKey, JsonObject positionRow,
                                                                           QString positionSide,
                                                                           std::optional<double> stopLossPrice,
                                                                           QString symbol,
                                                                           std::optional<double> takeProfitPrice,
                                                                           std::optional<QString> category) = 0;
    virtual QCoro::Task<OrderResult> amendOkxFuturesAlgoOrderByAccountKey(QString accountKey,
                                                                          std::optional<QString> algoId,
                                                                          std::optional<QString> clientAlgoId,
                                                                          std::optional<double> stopLossPrice,
                                                                          QString symbol,
                                                                          std::optional<double> takeProfitPrice) = 0;
    virtual QCoro::Task<OrderResult> updateOkxOpenOrderTpSlByAccountKey(QString accountKey, JsonObject row,
                                                                        std::optional<double> stopLossPrice,
                                                                        QString symbol,
                                                                        std::optional<double> takeProfitPrice) = 0;
    virtual QCoro::Task<OrderResult> updateBitgetOpenOrderTpSlByAccountKey(QString accountKey, JsonObject row,
                                                                           QString symbol, bool stopLossChanged,
                                                                           bool takeProfitChanged,
                                                                           double nextStopLossPrice,
                                                                           double nextTakeProfitPrice) = 0;
    // The spot editor of the row's exchange. OKX takes only the sides given; the others both (0 = none).
    virtual QCoro::Task<OrderResult> updateSpotOpenOrderTpSlByAccountKey(QString platform, QString accountKey,
                                                                         JsonObject row, QString symbol,
                                                                         std::optional<double> stopLossPrice,
                                                                         std::optional<double> takeProfitPrice) = 0;
    virtual void registerPendingFuturesPositionTpSlProtection(const QString& accountKey, const JsonObject& positionRow,
                                                              std::optional<double> stopLossPrice,
                                                              std::optional<double> takeProfitPrice) = 0;
    virtual void scheduleFuturesOpenOrdersRefresh(const QString& accountKey) = 0;
    virtual void scheduleSpotOrdersRefresh(const QString& accountKey) = 0;

    // --- the trade-line gateway (the operations a dragged line uses) ---
    virtual QCoro::Task<OrderResult> modifyLimitOrderPrice(QString accountKey, bool isFutures, JsonObject row,
                                                           double newPrice) = 0;
    virtual QCoro::Task<OrderResult> modifyTpSlPrice(bool isFutures, bool isPosition, bool isTakeProfit,
                                                     JsonObject row, double newPrice) = 0;
    virtual QCoro::Task<OrderResult> clearTpSlPrice(bool isFutures, bool isPosition, bool isTakeProfit,
                                                    JsonObject row) = 0;

    // --- screen and sound ---
    virtual void showProgressMask() = 0;
    virtual void hideProgressMask() = 0;
    virtual void playOpenPosition() = 0;
    virtual void playError() = 0;
};

// Forwards to OrderService and the registered TradeLineMutationGateway, looked up on every call.
class OrderServiceTradingOrderOperations final : public TradingOrderOperations
{
public:
    OrderServiceTradingOrderOperations();
    ~OrderServiceTradingOrderOperations() override;

    std::vector<JsonObject> futuresOpenOrders(const QString& accountKey) override;
    std::optional<double> freshReferencePrice(const QString& symbol) override;
    std::optional<QString> checkFuturesQuantity(const OrderRequest& request) override;
    QCoro::Task<OrderResult> submitOrderByAccountKey(QString accountKey, OrderRequest request) override;
    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override;
    QCoro::Task<OrderResult> cancelFuturesOrderByAccountKey(QString accountKey, JsonObject row) override;
    QCoro::Task<OrderResult> cancelSpotOrderByAccountKey(QString accountKey, JsonObject row) override;
    QCoro::Task<OrderResult> updateFuturesPositionTpSlByAccountKey(QString accountKey, JsonObject positionRow,
                                                                   QString positionSide,
                                                                   std::optional<double> stopLossPrice, QString symbol,
                                                                   std::optional<double> takeProfitPrice,
                                                                   std::optional<QString> category) override;
    QCoro::Task<OrderResult> amendOkxFuturesAlgoOrderByAccountKey(QString accountKey, std::optional<QString> algoId,
                                                                  std::optional<QString> clientAlgoId,
                                                                  std::optional<double> stopLossPrice, QString symbol,
                                                                  std::optional<double> takeProfitPrice) override;
    QCoro::Task<OrderResult> updateOkxOpenOrderTpSlByAccountKey(QString accountKey, JsonObject row,
                                                                std::optional<double> stopLossPrice, QString symbol,
                                                                std::optional<double> takeProfitPrice) override;
    QCoro::Task<OrderResult> updateBitgetOpenOrderTpSlByAccountKey(QString accountKey, JsonObject row, QString symbol,
                                                                   bool stopLossChanged, bool takeProfitChanged,
                                                                   double nextStopLossPrice,
                                                                   double nextTakeProfitPrice) override;
    QCoro::Task<OrderResult> updateSpotOpenOrderTpSlByAccountKey(QString platform, QString accountKey, JsonObject row,
                                                                 QString symbol, std::optional<double> stopLossPrice,
                                                                 std::optional<double> takeProfitPrice) override;
    void registerPendingFuturesPositionTpSlProtection(const QString& accountKey, const JsonObject& positionRow,
                                                      std::optional<double> stopLossPrice,
                                                      std::optional<double> takeProfitPrice) override;
    void scheduleFuturesOpenOrdersRefresh(const QString& accountKey) override;
    void scheduleSpotOrdersRefresh(const QString& accountKey) override;
    QCoro::Task<OrderResult> modifyLimitOrderPrice(QString accountKey, bool isFutures, JsonObject row,
                                                   double newPrice) override;
    QCoro::Task<OrderResult> modifyTpSlPrice(bool isFutures, bool isPosition, bool isTakeProfit, JsonObject row,
                                             double newPrice) override;
    QCoro::Task<OrderResult> clearTpSlPrice(bool isFutures, bool isPosition, bool isTakeProfit,
                                            JsonObject row) override;
    void showProgressMask() override;
    void hideProgressMask() override;
    void playOpenPosition() override;
    void playError() override;

    // Remembers a market price with the time it arrived (the market data hub feeds it).
    void notePrice(const QString& symbol, double price);

private:
    struct Seen
    {
        double price = 0;
        qint64 atMs = 0;
    };
    QHash<QString, Seen> m_prices;
};

} // namespace morvi
