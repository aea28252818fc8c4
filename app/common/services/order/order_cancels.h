#pragma once

#include <optional>
#include <utility>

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

// Cancels of open orders: a group's members in order (TP/SL legs before the entry), Binance spot
// order lists as one, each exchange's cancel call through its adapter.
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
    // Members in cancel order: the TP/SL legs before the entry.
    OrderRows resolveGroupedCancelOrders(const QString& accountKey, const OrderRow& row) const;
    OrderRows resolveGroupedSpotCancelOrders(const QString& accountKey, const OrderRow& row) const;
    static QString resolveOrderGroupKey(const OrderRow& row);
    static QString resolveSpotOrderGroupKey(const OrderRow& row);
    static bool shouldCancelBinanceSpotOrderList(bool disableGroupedCancel, const OrderRow& row,
                                                 const QString& platformUpper);
    QCoro::Task<std::optional<OrderResult>> tryCancelBinanceSpotOrderListByAccountKey(
        Json accountRecord, QString accountKey, OrderRow row, TradePlatformService* exchangeService);

private:
    // One spot order's cancel: the confirming reply, else the result that says why not.
    QCoro::Task<std::pair<std::optional<JsonObject>, OrderResult>> cancelOneSpotOrder(
        Json accountRecord, QString accountKey, OrderRow row, QString platform, TradePlatformService* service);
    // The local steps of a confirmed single futures cancel.
    OrderResult finishFuturesCancel(const QString& accountKey, const QString& platform, const OrderRow& row,
                                    const JsonObject& reply, bool scheduleSnapshotRefresh, bool traced);
    // The local steps of a confirmed spot cancel: the order remembered as cancelled (and, unless
    // `suppressOverride`, its trade lines' overrides), its row removed unless `keepRow`.
    void forgetCancelledSpotOrder(const QString& accountKey, const OrderRow& order, bool suppressOverride, bool keepRow);
    // The spot refresh after a cancel, unless the row or the exchange asks for none.
    void refreshSpotAfterCancel(const Json& accountRecord, const QString& accountKey, const OrderRow& row);
    OrderService& svc;
};

} // namespace morvi
