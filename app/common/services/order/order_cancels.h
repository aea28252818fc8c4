#pragma once

#include <optional>

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_platform_adapter.h"
#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

class OrderService;
class TradePlatformService;

// Cancels of open orders: a group's members in order (entry before its TP/SL legs), Binance spot
// order lists as one, each exchange's cancel call through its service.
class OrderCancels final
{
public:
    explicit OrderCancels(OrderService& service) : svc(service) {}

    QCoro::Task<OrderResult> cancelFuturesOrderByAccountKey(QString accountKey, OrderRow row);
    QCoro::Task<OrderResult> cancelSingleFuturesOrderByAccountKey(Json accountRecord, QString accountKey,
                                                                  OrderRow row, bool scheduleSnapshotRefresh = true);
    QCoro::Task<OrderResult> cancelSpotOrderByAccountKey(QString accountKey, OrderRow row);
    QCoro::Task<JsonObject> dispatchFuturesCancelByPlatform(Json accountRecord, QString accountKey, OrderRow row,
                                                            QString platform, TradePlatformService* exchangeService);
    QCoro::Task<JsonObject> dispatchSpotCancelByPlatform(Json accountRecord, QString accountKey, OrderRow row,
                                                         QString platform, TradePlatformService* exchangeService);
    static QString resolveBinanceSpotOrderListBaseGroupIdForCancel(const OrderRow& row);
    OrderRows resolveBinanceSpotOrderListCancelMembers(const QString& accountKey, const OrderRow& row,
                                                       const JsonObject& target) const;
    std::optional<JsonObject> resolveBinanceSpotOrderListCancelTarget(const QString& accountKey,
                                                                      const OrderRow& row) const;
    static int resolveCancelPriority(const OrderRow& row);
    // Members in cancel order: the entry before its TP/SL legs.
    OrderRows resolveGroupedCancelOrders(const QString& accountKey, const OrderRow& row) const;
    OrderRows resolveGroupedSpotCancelOrders(const QString& accountKey, const OrderRow& row) const;
    static QString resolveOrderGroupKey(const OrderRow& row);
    static QString resolveSpotOrderGroupKey(const OrderRow& row);
    static bool shouldCancelBinanceSpotOrderList(bool disableGroupedCancel, const OrderRow& row,
                                                 const QString& platformUpper);
    QCoro::Task<std::optional<OrderResult>> tryCancelBinanceSpotOrderListByAccountKey(
        Json accountRecord, QString accountKey, OrderRow row, TradePlatformService* exchangeService,
        bool suppressSpotSnapshotRefresh);

private:
    OrderService& svc;
};

} // namespace morvi
