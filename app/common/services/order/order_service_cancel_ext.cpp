#include "common/services/order_service.h"

namespace morvi {

QCoro::Task<OrderResult> OrderService::cancelFuturesOrderByAccountKey(QString, OrderRow)
{
    co_return OrderResult::fail(QString(), QString(), QString::fromLatin1(OrderReason::cancelFailed));
}

QCoro::Task<OrderResult> OrderService::cancelSpotOrderByAccountKey(QString, OrderRow)
{
    co_return OrderResult::fail(QString(), QString(), QString::fromLatin1(OrderReason::cancelSpotFailed));
}

QCoro::Task<OrderResult> OrderService::cancelSingleFuturesOrderByAccountKey(Json, QString, OrderRow, bool)
{
    co_return OrderResult::fail(QString(), QString(), QString::fromLatin1(OrderReason::cancelFailed));
}

QCoro::Task<JsonObject> OrderService::dispatchFuturesCancelByPlatform(Json, QString, OrderRow, QString,
                                                                      TradePlatformService*)
{
    co_return JsonObject{{"success", false}, {"message", ""}};
}

QCoro::Task<JsonObject> OrderService::dispatchSpotCancelByPlatform(Json, QString, OrderRow, QString,
                                                                   TradePlatformService*)
{
    co_return JsonObject{{"success", false}, {"message", ""}};
}

QString OrderService::resolveOrderGroupKey(const OrderRow&)
{
    return {};
}

QString OrderService::resolveSpotOrderGroupKey(const OrderRow&)
{
    return {};
}

OrderRows OrderService::resolveGroupedCancelOrders(const QString&, const OrderRow& row) const
{
    return {row};
}

OrderRows OrderService::resolveGroupedSpotCancelOrders(const QString&, const OrderRow& row) const
{
    return {row};
}

int OrderService::resolveCancelPriority(const OrderRow&)
{
    return 0;
}

bool OrderService::shouldCancelBinanceSpotOrderList(bool, const OrderRow&, const QString&)
{
    return false;
}

QCoro::Task<std::optional<OrderResult>> OrderService::tryCancelBinanceSpotOrderListByAccountKey(
    Json, QString, OrderRow, TradePlatformService*, bool)
{
    co_return std::nullopt;
}

std::optional<JsonObject> OrderService::resolveBinanceSpotOrderListCancelTarget(const QString&,
                                                                                const OrderRow&) const
{
    return std::nullopt;
}

OrderRows OrderService::resolveBinanceSpotOrderListCancelMembers(const QString&, const OrderRow&,
                                                                 const JsonObject&) const
{
    return {};
}

QString OrderService::resolveBinanceSpotOrderListBaseGroupIdForCancel(const OrderRow&)
{
    return {};
}

} // namespace morvi
