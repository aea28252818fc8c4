#include "common/trading/trading_order_operations.h"

#include <QObject>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
#include "common/services/config_service.h"
#include "common/services/order/order_positions.h"
#include "common/services/order/trade_line_exchange.h"
#include "common/services/order_service.h"
#include "common/trading/futures_quantity_validation.h"
#include "common/trading/trade_line_builder.h"
#include "common/trading/trade_line_mutation_gateway.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

std::function<QObject*()>& progressViewBuilder()
{
    static std::function<QObject*()> builder;
    return builder;
}

QString displayPlatform(const QString& platform)
{
    const QString p = platform.trimmed().toUpper();
    if (p == QLatin1String("BITGET"))
        return QStringLiteral("Bitget");
    if (p == QLatin1String("BYBIT"))
        return QStringLiteral("Bybit");
    if (p == QLatin1String("BINANCE"))
        return QStringLiteral("Binance");
    return p;
}

OrderResult refused(const QString& message, const QString& platform, const char* reason)
{
    return OrderResult::fail(message, platform.trimmed().toUpper(), QString::fromLatin1(reason));
}

OrderResult noService(const QString& platform)
{
    return refused(lookUpText(QStringLiteral("account_not_found")), platform, OrderReason::accountNotFound);
}

QString platformOf(const JsonObject& row)
{
    const Json* p = row.if_contains("platform");
    return p && p->is_string() ? QString::fromUtf8(p->as_string().data(), int(p->as_string().size())) : QString();
}

TradeLineMutationGateway* gateway()
{
    return tryFind<TradeLineMutationGateway>();
}

} // namespace

TradingOrderOperations& TradingOrderOperations::current()
{
    if (auto* registered = tryFind<TradingOrderOperations>())
        return *registered;
    static OrderServiceTradingOrderOperations fallback;
    return fallback;
}

void TradingOrderOperations::setProgressViewBuilder(std::function<QObject*()> builder)
{
    progressViewBuilder() = std::move(builder);
}

OrderServiceTradingOrderOperations::OrderServiceTradingOrderOperations() = default;
OrderServiceTradingOrderOperations::~OrderServiceTradingOrderOperations() = default;

void OrderServiceTradingOrderOperations::notePrice(const QString& symbol, double price)
{
    if (!(price > 0) || !std::isfinite(price))
        return;
    m_prices.insert(symbol.trimmed().toUpper(), Seen{price, Clock::instance().nowMs()});
}

std::vector<JsonObject> OrderServiceTradingOrderOperations::futuresOpenOrders(const QString& accountKey)
{
    std::vector<JsonObject> out;
    auto* service = tryFind<OrderService>();
    if (!service)
        return out;
    if (accountKey.isEmpty()) {
        for (const OrderRow& row : service->futuresOpenOrders())
            out.push_back(row);
        return out;
    }
    for (const OrderRow& row : service->futuresOpenOrders().accountRows(accountKey))
        out.push_back(row);
    return out;
}

std::optional<double> OrderServiceTradingOrderOperations::freshReferencePrice(const QString& symbol)
{
    const auto it = m_prices.constFind(symbol.trimmed().toUpper());
    if (it == m_prices.constEnd() || Clock::instance().nowMs() - it->atMs > kReferencePriceMaxAgeMs)
        return std::nullopt;
    return it->price;
}

std::optional<QString> OrderServiceTradingOrderOperations::checkFuturesQuantity(const OrderRequest& request)
{
    auto* config = tryFind<ConfigService>();
    if (!config || !request.isFutures() || request.platform.trimmed().isEmpty())
        return std::nullopt;
    QStringList modes;
    for (const QString& m : {request.mode.value_or(QString()).trimmed(), QStringLiteral("USDT"), QStringLiteral("USDC"),
                             QStringLiteral("USD"), QString()})
        if (!modes.contains(m) && (m.isEmpty() || m == request.mode.value_or(QString()).trimmed()
                                   || request.symbol.toUpper().endsWith(m)))
            modes << m;
    Json meta;
    for (const QString& mode : modes) {
        meta = config->findSymbolCatalogItem(true, request.platform.trimmed(), request.symbol, mode);
        if (meta.is_object() && !meta.get_object().empty())
            break;
    }
    if (!meta.is_object() || meta.get_object().empty())
        return std::nullopt;
    const JsonObject& m = meta.get_object();
    auto upper = [&m](std::initializer_list<const char*> keys) {
        for (const char* k : keys)
            if (const Json* v = m.if_contains(k); v && v->is_string() && !v->as_string().empty())
                return QString::fromUtf8(v->as_string().data(), int(v->as_string().size())).trimmed().toUpper();
        return QString();
    };
    const double price = request.referencePrice.value_or(request.price.value_or(request.triggerPrice.value_or(0)));
    const FuturesQuantityValidationResult check = validateFuturesOrderQuantity(
        request.type, request.platform, upper({"base_asset", "baseAsset", "base", "prefix"}), request.quantityUnit,
        upper({"quote_asset", "quoteAsset", "quote", "suffix"}), meta, request.quantity, price);
    if (check.passes())
        return std::nullopt;
    return lookUpText(QStringLiteral("order_quantity_invalid_cannot_modify_order"));
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::submitOrderByAccountKey(QString accountKey,
                                                                                      OrderRequest request)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(request.platform);
    co_return co_await service->submitOrderByAccountKey(std::move(accountKey), std::move(request));
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::submitOrder(OrderAccount account, OrderRequest request)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(request.platform);
    co_return co_await service->submitOrder(std::move(account), std::move(request));
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::cancelFuturesOrderByAccountKey(QString accountKey,
                                                                                             JsonObject row)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(platformOf(row));
    co_return co_await service->cancelFuturesOrderByAccountKey(std::move(accountKey), std::move(row));
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::cancelSpotOrderByAccountKey(QString accountKey,
                                                                                          JsonObject row)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(platformOf(row));
    co_return co_await service->cancelSpotOrderByAccountKey(std::move(accountKey), std::move(row));
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::updateFuturesPositionTpSlByAccountKey(
    QString accountKey, JsonObject positionRow, QString positionSide, std::optional<double> stopLossPrice,
    QString symbol, std::optional<double> takeProfitPrice, std::optional<QString> category)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(platformOf(positionRow));
    co_return co_await service->updateFuturesPositionTpSlByAccountKey(std::move(accountKey), std::move(positionRow),
                                                                      std::move(positionSide), stopLossPrice,
                                                                      std::move(symbol), takeProfitPrice,
                                                                      std::move(category));
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::amendOkxFuturesAlgoOrderByAccountKey(
    QString accountKey, std::optional<QString> algoId, std::optional<QString> clientAlgoId,
    std::optional<double> stopLossPrice, QString symbol, std::optional<double> takeProfitPrice)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(QStringLiteral("OKX"));
    TradeLineExchange* lines = service->tradeLineExchange(QStringLiteral("OKX"));
    std::optional<OrderResult> amended;
    if (lines)
        amended = co_await lines->amendFuturesAlgoOrderTpSl(std::move(accountKey), std::move(algoId),
                                                            std::move(clientAlgoId), stopLossPrice, std::move(symbol),
                                                            takeProfitPrice);
    if (!amended)
        co_return noService(QStringLiteral("OKX"));
    co_return *amended;
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::updateOkxOpenOrderTpSlByAccountKey(
    QString accountKey, JsonObject row, std::optional<double> stopLossPrice, QString symbol,
    std::optional<double> takeProfitPrice)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(QStringLiteral("OKX"));
    TradeLineExchange* lines = service->tradeLineExchange(QStringLiteral("OKX"));
    std::optional<OrderResult> amended;
    if (lines)
        amended = co_await lines->amendFuturesOpenOrderTpSl(std::move(accountKey), std::move(row), stopLossPrice,
                                                            std::move(symbol), takeProfitPrice);
    if (!amended)
        co_return noService(QStringLiteral("OKX"));
    co_return *amended;
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::updateBitgetOpenOrderTpSlByAccountKey(
    QString accountKey, JsonObject row, QString symbol, bool stopLossChanged, bool takeProfitChanged,
    double nextStopLossPrice, double nextTakeProfitPrice)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        co_return noService(QStringLiteral("Bitget"));
    TradeLineExchange* lines = service->tradeLineExchange(QStringLiteral("BITGET"));
    if (!lines)
        co_return noService(QStringLiteral("Bitget"));
    co_return *co_await lines->updateFuturesOpenOrderTpSl(std::move(accountKey), std::move(row), std::move(symbol),
                                                          stopLossChanged, takeProfitChanged, nextStopLossPrice,
                                                          nextTakeProfitPrice);
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::updateSpotOpenOrderTpSlByAccountKey(
    QString platform, QString accountKey, JsonObject row, QString symbol, std::optional<double> stopLossPrice,
    std::optional<double> takeProfitPrice)
{
    // Binance places the order again as an order list with both legs (0: none); Bybit amends it in place or
    // places its group again; OKX amends its attached or algo TP/SL, or places a plain order again; Bitget
    // edits a limit order's preset TP/SL in place.
    const QString upper = platform.trimmed().toUpper();
    if (upper == QLatin1String("BINANCE") || upper == QLatin1String("BYBIT") || upper == QLatin1String("OKX")
        || upper == QLatin1String("BITGET")) {
        auto* service = tryFind<OrderService>();
        if (!service)
            co_return noService(platform);
        if (TradeLineExchange* lines = service->tradeLineExchange(upper)) {
            if (std::optional<OrderResult> done = co_await lines->updateSpotOpenOrderTpSl(
                    std::move(accountKey), std::move(row), std::move(symbol), stopLossPrice, takeProfitPrice))
                co_return std::move(*done);
        }
    }
    co_return refused(lookUpTextWithParams(QStringLiteral("spot_open_order_tpsl_modify_unsupported"),
                                           {{QStringLiteral("platform"), displayPlatform(platform)}}),
                      platform, "spot-tpsl-modify-not-supported");
}

void OrderServiceTradingOrderOperations::registerPendingFuturesPositionTpSlProtection(
    const QString& accountKey, const JsonObject& positionRow, std::optional<double> stopLossPrice,
    std::optional<double> takeProfitPrice)
{
    if (auto* service = tryFind<OrderService>())
        service->registerPendingFuturesPositionTpSlProtection(accountKey, positionRow, stopLossPrice, takeProfitPrice);
}

void OrderServiceTradingOrderOperations::scheduleFuturesOpenOrdersRefresh(const QString& accountKey)
{
    if (auto* service = tryFind<OrderService>())
        service->refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
}

void OrderServiceTradingOrderOperations::scheduleSpotOrdersRefresh(const QString& accountKey)
{
    auto* service = tryFind<OrderService>();
    if (!service)
        return;
    const std::optional<Json> record = service->findAccount(accountKey);
    if (!record)
        return;
    [](OrderService* s, OrderAccount account) -> QCoro::Task<void> {
        co_await s->refreshOrdersForAccount(std::move(account), false, false);
    }(service, OrderService::toOrderAccount(*record, accountKey));
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::modifyLimitOrderPrice(QString accountKey, bool isFutures,
                                                                                    JsonObject row, double newPrice)
{
    auto* g = gateway();
    if (!g)
        co_return noService(platformOf(row));
    co_return co_await g->modifyLimitOrderPrice(std::move(accountKey), isFutures, TradeLineEntity(Json(std::move(row))),
                                                newPrice);
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::modifyTpSlPrice(bool isFutures, bool isPosition,
                                                                              bool isTakeProfit, JsonObject row,
                                                                              double newPrice)
{
    auto* g = gateway();
    if (!g)
        co_return noService(platformOf(row));
    TradeLineEntity entity(Json(std::move(row)));
    TradeLineResolvedTarget target = isPosition ? TradeLineResolvedTarget::position(std::move(entity))
                                                : TradeLineResolvedTarget::openOrder(std::move(entity));
    co_return co_await g->modifyTpSlPrice(isFutures, isTakeProfit, std::move(target), newPrice);
}

QCoro::Task<OrderResult> OrderServiceTradingOrderOperations::clearTpSlPrice(bool isFutures, bool isPosition,
                                                                             bool isTakeProfit, JsonObject row)
{
    auto* g = gateway();
    if (!g)
        co_return noService(platformOf(row));
    TradeLineEntity entity(Json(std::move(row)));
    TradeLineResolvedTarget target = isPosition ? TradeLineResolvedTarget::position(std::move(entity))
                                                : TradeLineResolvedTarget::openOrder(std::move(entity));
    co_return co_await g->clearTpSlPrice(isFutures, isTakeProfit, std::move(target));
}

void OrderServiceTradingOrderOperations::showProgressMask()
{
    const auto& build = progressViewBuilder();
    ConfigService::showFullMask(build ? build() : nullptr);
}

void OrderServiceTradingOrderOperations::hideProgressMask()
{
    ConfigService::hideFullMask();
}

void OrderServiceTradingOrderOperations::playOpenPosition()
{
    if (auto* audio = tryFind<AudioService>())
        audio->playOpenPosition();
}

void OrderServiceTradingOrderOperations::playError()
{
    if (auto* audio = tryFind<AudioService>())
        audio->playError();
}

} // namespace morvi
