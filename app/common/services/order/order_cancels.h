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
        Json accountRecord, QString accountKey, OrderRow row, TradePlatformService* exchangeService);

    // What the order's state says after a cancel sent without a verdict.
    struct UnknownCancelAnswer
    {
        enum class Kind
        {
            // Cancelled: `order` is the order as looked up.
            cancelled,
            // Live, and its cancel may be sent (an earlier cancel of it had no verdict).
            resend,
            // Settled otherwise (filled, triggered): `result` says so.
            settled,
            // Still unknown: its row reads so, a refresh is asked for, `result` is the unknown outcome.
            unknown,
        };
        Kind kind = Kind::unknown;
        OrderResult result;
        JsonObject order;
    };
    enum class UnknownCancelStep
    {
        // The cancel was just sent and its reply (`reply`) has no verdict.
        justSent,
        // A new cancel of an order whose earlier cancel had none: sent only when the order is seen live.
        resend,
        // After a refresh that left the row marked: looked up once more, nothing sent, no refresh asked.
        settle,
    };
    // What the order's state, looked up by its client id, says after a cancel without a verdict; the
    // cancel is never sent blindly again.
    QCoro::Task<UnknownCancelAnswer> answerUnknownCancel(Json accountRecord, QString accountKey, OrderRow row,
                                                         bool futures, JsonObject reply, UnknownCancelStep step);
    // The account's rows still marked after a refresh are looked up again; those found cancelled leave.
    QCoro::Task<void> settleUnknownCancels(QString accountKey, bool futures);
    // Whether an earlier cancel of the order had no verdict: the row, or its row in the list, is marked.
    bool isCancelOutcomeUnknown(const QString& accountKey, const OrderRow& row, bool futures) const;

private:
    // One spot order's cancel: the confirming reply (or the order as looked up), else the result
    // that says why not (refused, settled otherwise, or unknown).
    QCoro::Task<std::pair<std::optional<JsonObject>, OrderResult>> cancelOneSpotOrder(
        Json accountRecord, QString accountKey, OrderRow row, QString platform, TradePlatformService* service);
    void markCancelOutcomeUnknown(const QString& accountKey, const OrderRow& row, bool futures, bool unknown);
    // The local steps of a confirmed single futures cancel.
    OrderResult finishFuturesCancel(const QString& accountKey, const QString& platform, const OrderRow& row,
                                    const JsonObject& reply, bool scheduleSnapshotRefresh, bool traced);
    // The local steps of a confirmed spot cancel: the order remembered as cancelled (and, unless
    // `suppressOverride`, its trade lines' overrides), its row removed unless `keepRow`.
    void forgetCancelledSpotOrder(const QString& accountKey, const OrderRow& order, bool suppressOverride, bool keepRow);
    // The spot refresh after a cancel, unless the row or the exchange asks for none.
    void refreshSpotAfterCancel(const Json& accountRecord, const QString& accountKey, const OrderRow& row, bool force);
    OrderService& svc;
};

} // namespace morvi
