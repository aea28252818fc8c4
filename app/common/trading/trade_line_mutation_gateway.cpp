/*
 * Sends the order changes made from a trade line on to OrderService and hands back an OrderResult
 * for each. A call enters through TradeLineMutationUseCase, which checks that TP/SL targets name
 * an account, and passes to the gateway it holds. The gateway here finds OrderService anew, copies
 * the order or position row, and awaits the matching service operation. Clearing a leg of a spot
 * open order takes its own path, because some exchanges change the legs through their
 * TradeLineExchange. Failures on the way come back as failed results with a reason.
 */
#include "common/trading/trade_line_mutation_gateway.h"

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/trading/trade_line_rule_support.h"
#include "global/service_registry.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// A row that is not a JSON object becomes an empty OrderRow instead of making as_object() throw.
// The result is a copy, so fields added to it before sending do not reach the entity it came from.
OrderRow rowCopy(const Json& row)
{
    return row.is_object() ? row.as_object() : OrderRow();
}

// The shown text is looked up by textKey in the current language, while reason stays a fixed word
// that code can compare. The platform is upper-cased, so "okx" is reported as "OKX".
OrderResult refused(const char* textKey, const char* reason, const QString& platform)
{
    return OrderResult::fail(lookUpText(QString::fromLatin1(textKey)), platform.toUpper(), QString::fromLatin1(reason));
}

OrderResult noService(const QString& platform)
{
    return refused("account_not_found", OrderReason::accountNotFound, platform);
}

// A spot open order's legs through the TP/SL change of the exchange `platformKey` (a leg given none is not
// named); without one, the refusal names the order's `platform`.
QCoro::Task<OrderResult> changeSpotOpenOrderTpSl(OrderService* service, QString platformKey, QString platform,
                                                 QString accountKey, OrderRow row, QString symbol,
                                                 std::optional<double> sl, std::optional<double> tp)
{
    // Two things end in the same refusal: no exchange object for platformKey, and an exchange that
    // answers with an empty optional. The strings and the row are taken by value because the
    // coroutine can outlive the caller's variables while it waits.
    TradeLineExchange* lines = service->tradeLineExchange(platformKey);
    if (!lines)
        co_return noService(platform);
    const std::optional<OrderResult> result =
        co_await lines->updateSpotOpenOrderTpSl(std::move(accountKey), std::move(row), std::move(symbol), sl, tp);
    co_return result ? *result : noService(platform);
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
    // The flag goes on the local copy, and before the copy is moved into the service call. It
    // applies to spot rows only: futures cancels have returned above, so a futures TP/SL row is
    // sent without it.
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
    co_return co_await service->modifyLimitOrderPriceByAccountKeyImpl(accountKey, isFutures, rowCopy(order.row()),
                                                                      newPrice);
}

QCoro::Task<OrderResult> OrderServiceTradeLineMutationGateway::modifyTpSlPrice(bool isFutures, bool isTakeProfit,
                                                                               TradeLineResolvedTarget target,
                                                                               double newPrice)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(target.platform());
    // isPosition tells the service whether the row describes a position or an open order, since
    // both kinds of target come through here. The account is taken from the target itself, which
    // is why the use case checks it first.
    co_return co_await service->modifyTpSlPriceByAccountKeyImpl(target.accountKey(), isFutures, target.isPosition(),
                                                                isTakeProfit, rowCopy(target.toMutableRow()), newPrice);
}

QCoro::Task<OrderResult> OrderServiceTradeLineMutationGateway::clearTpSlPrice(bool isFutures, bool isTakeProfit,
                                                                              TradeLineResolvedTarget target)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(target.platform());
    co_return co_await service->clearTpSlPriceByAccountKeyImpl(target.accountKey(), isFutures, target.isPosition(),
                                                               isTakeProfit, rowCopy(target.toMutableRow()));
}

QCoro::Task<OrderResult> OrderServiceTradeLineMutationGateway::clearBinanceSpotOpenOrderTpSl(QString accountKey,
                                                                                             bool clearTakeProfit,
                                                                                             TradeLineEntity order,
                                                                                             QString symbol)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(order.platform());
    // The leg that stays keeps the price the row handed in shows for it.
    OrderRow row = rowCopy(order.row());
    // Both legs are named in this change, so the price of the one that stays has to be read from
    // the row. With a take profit of 120 and a stop loss of 90, clearing the take profit sends tp
    // 0 and sl 90. The prices must be read before the row is moved into the call.
    const double tp = clearTakeProfit ? 0.0 : TradeLineRuleSupport::resolveTakeProfitPrice(row);
    const double sl = clearTakeProfit ? TradeLineRuleSupport::resolveStopLossPrice(row) : 0.0;
    co_return co_await changeSpotOpenOrderTpSl(service, QStringLiteral("BINANCE"), order.platform(), accountKey,
                                                std::move(row), symbol, sl, tp);
}

QCoro::Task<OrderResult> OrderServiceTradeLineMutationGateway::clearSpotOpenOrderTpSl(QString accountKey,
                                                                                      bool clearTakeProfit,
                                                                                      TradeLineEntity order,
                                                                                      QString symbol)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(order.platform());
    // The normalised name is used for choosing the path and finding the exchange, so " okx " still
    // takes the OKX path. A refusal is given the order's own platform text.
    const QString platform = order.platform().trimmed().toUpper();
    OrderRow row = rowCopy(order.row());
    if (platform == QLatin1String("OKX") || platform == QLatin1String("BYBIT")) {
        // The cleared leg goes to 0; the other is not named, so the order keeps it.
        const std::optional<double> tp = clearTakeProfit ? std::optional(0.0) : std::nullopt;
        // Zero and nullopt mean different things: 0 clears a leg, nullopt leaves it unnamed.
        // Clearing the stop loss gives sl 0 and tp nullopt; sending 0 for both would ask to clear
        // both.
        const std::optional<double> sl = clearTakeProfit ? std::nullopt : std::optional(0.0);
        co_return co_await changeSpotOpenOrderTpSl(service, platform, order.platform(), accountKey, std::move(row), symbol,
                                                    sl, tp);
    }
    // The two false arguments say that this is neither a futures row nor a position. Platforms
    // other than OKX and BYBIT reach this general clear.
    co_return co_await service->clearTpSlPriceByAccountKeyImpl(accountKey, false, false, clearTakeProfit, std::move(row));
}

// No account check is made here or in modifyLimitOrderPrice: an empty accountKey is passed on, and
// the answer is left to the gateway.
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

// The check stands before the target is moved into the gateway call, as the target must not be
// read afterwards. The failure shares its shown text with a missing service but has its own
// reason, so the two cases can be told apart in code.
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

QCoro::Task<OrderResult> TradeLineMutationUseCase::clearSpotOpenOrderTpSl(QString accountKey, bool clearTakeProfit,
                                                                          TradeLineEntity order, QString symbol)
{
    co_return co_await m_gateway.clearSpotOpenOrderTpSl(std::move(accountKey), clearTakeProfit, std::move(order),
                                                        std::move(symbol));
}

} // namespace morvi
