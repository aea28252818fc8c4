#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

class OrderService;

// The futures position commands: a close (and its local removal and close mark), a position's TP/SL,
// the start and refusal of an exchange's TP/SL amend, the TP/SL protection memory, and the optimistic
// position after an opening order.
class OrderPositions final
{
public:
    explicit OrderPositions(OrderService& service) : svc(service) {}

    // side: "BUY" for a long position, "SELL" for a short.
    QCoro::Task<OrderResult> closeFuturesPositionByAccountKey(QString accountKey, bool closeAll,
                                                              std::optional<QString> mode,
                                                              std::optional<QString> positionSide,
                                                              bool quantityInContracts, double quantity, QString side,
                                                              QString symbol,
                                                              std::optional<QString> clientOrderId = std::nullopt,
                                                              JsonObject extra = JsonObject());
    void markRecentFuturesPositionClose(const QString& accountKey, const std::optional<QString>& positionSide,
                                        const std::optional<QString>& side, const QString& symbol);
    void clearRecentFuturesPositionClose(const QString& accountKey, const std::optional<QString>& positionSide,
                                         const QString& side, const QString& symbol);
    QCoro::Task<OrderResult> updateFuturesPositionTpSlByAccountKey(QString accountKey, OrderRow positionRow,
                                                                   QString positionSide,
                                                                   std::optional<double> stopLossPrice,
                                                                   QString symbol,
                                                                   std::optional<double> takeProfitPrice,
                                                                   std::optional<QString> category = std::nullopt);
    void registerPendingFuturesPositionTpSlProtection(const QString& accountKey, const OrderRow& positionRow,
                                                      std::optional<double> stopLossPrice,
                                                      std::optional<double> takeProfitPrice);

    // "SELL" closes "LONG", "BUY" closes "SHORT"; else empty.
    static QString resolveWsFuturesCloseTargetSideFromOrderSide(const QString& orderSide);
    bool removeClosedFuturesPositionLocally(const QString& accountKey, const std::optional<QString>& positionSide,
                                            const QString& side, const QString& symbol);
    int removeClosedBitgetPositionTpSlLocally(const QString& accountKey, const std::optional<QString>& positionSide,
                                              const QString& side, const QString& symbol);

    // After an opening order: the optimistic position and the close mark it ends.
    static bool isSameFuturesPositionRow(const OrderRow& row, const QString& positionSide, const QString& side,
                                         const QString& symbol);
    void clearRecentFuturesPositionCloseAfterOpeningOrderIfNeeded(const OrderAccount& account,
                                                                  const OrderRequest& request);
    // sentAtMs: when the order left; a position the exchange reported since then already holds its fill.
    bool upsertOptimisticFuturesPositionAfterOpeningOrderIfNeeded(const OrderAccount& account,
                                                                  const OrderRequest& request, qint64 sentAtMs = 0);
    static bool hasPositiveFuturesPositionRows(const OrderRows& rows);
    static QString resolveComparablePositionSide(const QString& positionSide, const QString& side);
    static bool isOpeningFuturesOrder(const OrderRequest& request);
    static bool isTruthyOrderExtraFlag(const Json& value);

    // First number (or numeric text) above 0 and finite; 0 when none.
    static double firstPositiveOrderNumber(const std::vector<Json>& values);

    // The row's "symbol" (else "rawSymbol") as an upper-case normalised pair.
    static QString symbolOf(const JsonObject& row);

    // The account's record and platform for a TP/SL change, or its refusal: no such account, or no
    // price given (`emptyReason`).
    struct TpSlChangeStart
    {
        std::optional<Json> record;
        QString platform;
        std::optional<OrderResult> refusal;
    };
    QCoro::Task<TpSlChangeStart> startTpSlChange(QString accountKey, bool anyPrice, const char* emptyReason);
    // A TP/SL change the exchange did not accept (no reply, or "success": false): the exchange's message,
    // else the generic one naming `shownPlatform`.
    static std::optional<OrderResult> refusedTpSlChange(const JsonObject& reply, const QString& platform,
                                                        const QString& shownPlatform, const char* reason);

private:
    OrderService& svc;
};

} // namespace morvi
