#include "common/trading/trade_line_mutation_gateway.h"

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "global/service_registry.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

OrderRow rowCopy(const Json& row)
{
    return row.is_object() ? row.as_object() : OrderRow();
}

OrderResult refused(const char* textKey, const char* reason, const QString& platform)
{
    return OrderResult::fail(lookUpText(QString::fromLatin1(textKey)), platform.toUpper(), QString::fromLatin1(reason));
}

OrderResult noService(const QString& platform)
{
    return refused("account_not_found", OrderReason::accountNotFound, platform);
}

// The live protective order that carries a Binance position's TP or SL, by the ids the position row holds.
std::optional<OrderRow> binancePositionProtectiveOrder(const OrderService& service, const QString& accountKey,
                                                       const OrderRow& position, bool takeProfit)
{
    const QString algoId = R::trimmed(position, takeProfit ? "tpAlgoId" : "slAlgoId");
    const QString clientAlgoId = R::trimmed(position, takeProfit ? "tpClientAlgoId" : "slClientAlgoId");
    const QString symbol = R::symbolKey(position);
    std::optional<OrderRow> byKind;
    int kindMatches = 0;
    for (const OrderRow& row : service.futuresOpenOrders.accountRows(accountKey)) {
        if (R::symbolKey(row) != symbol)
            continue;
        if ((!algoId.isEmpty() && R::trimmed(row, "algoId") == algoId)
            || (!clientAlgoId.isEmpty() && R::trimmed(row, "clientAlgoId") == clientAlgoId))
            return row;
        if (takeProfit ? R::isBinanceTpProtectiveOrder(row) : R::isBinanceSlProtectiveOrder(row)) {
            const QString rowSide = R::resolvePositionKeySide(R::text(row, "positionSide"), QString());
            const QString posSide = R::resolvePositionKeySide(R::text(position, "positionSide"), QString());
            if (rowSide.isEmpty() || posSide.isEmpty() || rowSide == posSide) {
                byKind = row;
                ++kindMatches;
            }
        }
    }
    // Without ids only a single protective order of that kind is taken, never one of several.
    if (kindMatches == 1)
        return byKind;
    return std::nullopt;
}

} // namespace

QCoro::Task<OrderResult> OrderServiceTradeLineMutationGateway::cancelOpenOrder(QString accountKey, bool isFutures,
                                                                               TradeLineEntity order)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(order.platform());
    OrderRow row = rowCopy(order.row());
    if (isFutures)
        co_return co_await service->cancelFuturesOrderByAccountKey(accountKey, std::move(row));
    if (order.platform().toUpper() == QLatin1String("BYBIT") && R::isTrue(row, "isTpSl"))
        row["disableGroupedCancel"] = true;
    co_return co_await service->cancelSpotOrderByAccountKey(accountKey, std::move(row));
}

QCoro::Task<OrderResult> OrderServiceTradeLineMutationGateway::modifyLimitOrderPrice(QString accountKey, bool isFutures,
                                                                                     TradeLineEntity order,
                                                                                     double newPrice)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(order.platform());
    if (!isFutures)
        co_return refused("trade_line_modify_not_supported", "trade-line-modify-not-supported", order.platform());
    co_return co_await service->modifyFuturesLimitOrderPriceByAccountKey(accountKey, rowCopy(order.row()), newPrice);
}

QCoro::Task<OrderResult> OrderServiceTradeLineMutationGateway::modifyTpSlPrice(bool, bool, TradeLineResolvedTarget target,
                                                                               double)
{
    co_return refused("trade_line_modify_not_supported", "trade-line-modify-tpsl-not-supported", target.platform());
}

QCoro::Task<OrderResult> OrderServiceTradeLineMutationGateway::clearTpSlPrice(bool isFutures, bool isTakeProfit,
                                                                              TradeLineResolvedTarget target)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(target.platform());
    const QString accountKey = target.accountKey();
    const OrderRow row = rowCopy(target.row().row());
    if (isFutures && target.platform() == QLatin1String("BINANCE")) {
        // A Binance leg is its own conditional order: clearing it cancels exactly that order.
        std::optional<OrderRow> leg;
        if (target.isPosition())
            leg = binancePositionProtectiveOrder(*service, accountKey, row, isTakeProfit);
        else if (isTakeProfit ? R::isBinanceTpProtectiveOrder(row) : R::isBinanceSlProtectiveOrder(row))
            leg = row;
        if (!leg)
            co_return refused("not_found_modifiable_tp_sl_order", "not_found_modifiable_tp_sl_order", target.platform());
        (*leg)["disableGroupedCancel"] = true;
        co_return co_await service->cancelFuturesOrderByAccountKey(accountKey, std::move(*leg));
    }
    co_return refused("trade_line_clear_tpsl_not_supported", "trade-line-clear-tpsl-not-supported", target.platform());
}

QCoro::Task<OrderResult> OrderServiceTradeLineMutationGateway::clearBinanceSpotOpenOrderTpSl(QString, bool,
                                                                                             TradeLineEntity order, QString)
{
    co_return refused("trade_line_clear_tpsl_not_supported", "trade-line-clear-tpsl-not-supported", order.platform());
}

QCoro::Task<OrderResult> OrderServiceTradeLineMutationGateway::clearOkxSpotOpenOrderTpSl(QString, bool,
                                                                                         TradeLineEntity order, QString)
{
    co_return refused("trade_line_clear_tpsl_not_supported", "trade-line-clear-tpsl-not-supported", order.platform());
}

QCoro::Task<OrderResult> TradeLineMutationUseCase::cancelOpenOrder(QString accountKey, bool isFutures,
                                                                   TradeLineEntity order)
{
    co_return co_await m_gateway.cancelOpenOrder(std::move(accountKey), isFutures, std::move(order));
}

QCoro::Task<OrderResult> TradeLineMutationUseCase::modifyLimitOrderPrice(QString accountKey, bool isFutures,
                                                                         TradeLineEntity order, double newPrice)
{
    co_return co_await m_gateway.modifyLimitOrderPrice(std::move(accountKey), isFutures, std::move(order), newPrice);
}

QCoro::Task<OrderResult> TradeLineMutationUseCase::modifyTpSlPrice(bool isFutures, bool isTakeProfit,
                                                                   TradeLineResolvedTarget target, double newPrice)
{
    if (target.accountKey().isEmpty())
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), target.platform(),
                                    QStringLiteral("trade-line-target-account-key-missing"));
    co_return co_await m_gateway.modifyTpSlPrice(isFutures, isTakeProfit, std::move(target), newPrice);
}

QCoro::Task<OrderResult> TradeLineMutationUseCase::clearTpSlPrice(bool isFutures, bool isTakeProfit,
                                                                  TradeLineResolvedTarget target)
{
    if (target.accountKey().isEmpty())
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), target.platform(),
                                    QStringLiteral("trade-line-target-account-key-missing"));
    co_return co_await m_gateway.clearTpSlPrice(isFutures, isTakeProfit, std::move(target));
}

QCoro::Task<OrderResult> TradeLineMutationUseCase::clearBinanceSpotOpenOrderTpSl(QString accountKey,
                                                                                 bool clearTakeProfit,
                                                                                 TradeLineEntity order, QString symbol)
{
    co_return co_await m_gateway.clearBinanceSpotOpenOrderTpSl(std::move(accountKey), clearTakeProfit, std::move(order),
                                                               std::move(symbol));
}

QCoro::Task<OrderResult> TradeLineMutationUseCase::clearOkxSpotOpenOrderTpSl(QString accountKey, bool clearTakeProfit,
                                                                             TradeLineEntity order, QString symbol)
{
    co_return co_await m_gateway.clearOkxSpotOpenOrderTpSl(std::move(accountKey), clearTakeProfit, std::move(order),
                                                           std::move(symbol));
}

} // namespace morvi
