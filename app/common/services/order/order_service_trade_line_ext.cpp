/*
 * Moves a resting Binance futures limit order to a new price with one amend and turns the reply
 * into an OrderResult. The account, price, symbol, order kind and quantity are checked first, and
 * a failed check ends the call before anything is sent. A reply without a clear outcome is settled
 * by one lookup instead of a second amend. On success the price in force goes into the result's
 * raw under __localNewPrice, and after an attempted amend the open orders are refreshed whatever
 * came of it.
 */
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_futures_orders.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

QString platformLabel(const QString& platform)
{
    return platform.trimmed().isEmpty() ? QStringLiteral("Binance") : platform.trimmed();
}

// The price the exchange reports for the order, else 0.
double replyPrice(const std::optional<Json>& raw)
{
    // Without an object there is no reported price; the 0 makes the caller keep the price it asked
    // for.
    if (!raw || !raw->is_object())
        return 0;
    const JsonObject& o = raw->as_object();
    // A nested "result" object decides alone, even when it holds no price. A raw without one is
    // read at its top level, which is where the lookup branch below leaves the price, as it stores
    // the order itself.
    if (const auto* r = o.if_contains("result"); r && r->is_object())
        return R::firstPositive(r->as_object(), {"price"});
    return R::firstPositive(o, {"price"});
}

OrderResult withLocalPrice(OrderResult r, double price)
{
    // The reply's other fields are kept. A raw that is missing or no object is replaced by an
    // object holding just the local price.
    JsonObject raw = r.raw && r.raw->is_object() ? r.raw->as_object() : JsonObject();
    raw["__localNewPrice"] = price;
    r.raw = Json(std::move(raw));
    return r;
}

} // namespace

QCoro::Task<OrderResult> OrderService::modifyFuturesLimitOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                                double price)
{
    const QString rowPlatform = R::text(row, "platform");
    const std::optional<Json> record = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")) + QStringLiteral(": ") + accountKey,
                                    rowPlatform, QString::fromLatin1(OrderReason::accountNotFound));
    const QString platform = JsonRead::str(*record, "platform").trimmed();
    // Infinity would pass price > 0, so finiteness is tested as well; 0 and negative prices fail
    // the second test.
    if (!std::isfinite(price) || !(price > 0))
        co_return OrderResult::fail(lookUpText(QStringLiteral("order_price_invalid")), platform,
                                    QStringLiteral("price-invalid"));
    const QString symbol = R::firstNonEmptyTrimmed(row, {"symbol", "rawSymbol"}).toUpper();
    if (symbol.isEmpty())
        co_return OrderResult::fail(lookUpText(QStringLiteral("order_price_invalid")), platform,
                                    QStringLiteral("symbol-empty"));
    // Another exchange, or an adapter of another type (the cast gives null), ends in the same
    // refusal below as a conditional order.
    auto* adapter = platform.toUpper() == QLatin1String("BINANCE")
        ? dynamic_cast<BinanceFuturesAdapter*>(adapterOf(platform, OrderMarketType::futures))
        : nullptr;
    // Conditional (algo) orders and the other exchanges are edited from the order tables for now.
    if (!adapter || R::isTrue(row, "isAlgo") || !R::trimmed(row, "algoId").isEmpty())
        co_return OrderResult::fail(lookUpText(QStringLiteral("trade_line_modify_not_supported")), platform,
                                    QStringLiteral("trade-line-modify-not-supported"));
    // origQty comes first, so a partly filled order is amended at its original size: with origQty
    // 3 and 1 executed, 3 is sent.
    const double quantity = R::firstPositive(row, {"origQty", "quantity", "qty", "baseQty"});
    if (!(quantity > 0))
        co_return OrderResult::fail(lookUpText(QStringLiteral("invalid_price_or_quantity")), platform,
                                    QStringLiteral("quantity-invalid"));
    const QString orderId = R::trimmed(row, "orderId");
    const QString clientOrderId = R::trimmed(row, "clientOrderId");
    const OrderSide side = R::upperTrimmed(row, "side") == QLatin1String("SELL") ? OrderSide::sell : OrderSide::buy;
    const OrderAccount account = toOrderAccount(*record, accountKey);
    qDebug().noquote().nospace() << "[OrderService][modify-limit][send] accountKey=" << accountKey
                                 << " symbol=" << symbol << " orderId=" << orderId << " clientOrderId=" << clientOrderId
                                 << " price=" << price;
    OrderResult result = co_await adapter->modifyFuturesLimitOrderByWs(
        account, symbol, orderId, clientOrderId, R::trimmed(row, "positionSide"), side, price, quantity);
    if (result.delivery == OrderDelivery::unknown) {
        // The modify may have reached the exchange: never send it again, ask what the order looks like.
        const OrderLookupResult found =
            co_await adapter->lookupOrderByClientId(account, OrderMarketType::futures, symbol, clientOrderId);
        // 0 stands for "no price known", be it a failed lookup, an order not found or one without
        // a positive price.
        const double now = found.state == OrderLookupResult::State::found ? R::firstPositive(found.order, {"price"}) : 0;
        qDebug().noquote().nospace() << "[OrderService][modify-limit][lookup] clientOrderId=" << clientOrderId
                                     << " state=" << int(found.state) << " price=" << now;
        // Example for a drag to 101: the exchange shows 101, so the amend took and this is a
        // success; it shows 100, so the amend did not take; it shows nothing, so the outcome stays
        // unknown and the result says so.
        if (now > 0 && R::isNearDouble(now, price))
            result = OrderResult::ok(platform, Json(found.order), orderId);
        else if (now > 0)
            result = OrderResult::fail(lookUpText(QStringLiteral("modify_order_failed")), platform,
                                       QStringLiteral("modify-not-applied"), Json(found.order));
        else
            result = OrderResult::fail(lookUpTextWithParams(QStringLiteral("order_modify_outcome_unknown"),
                                                            {{QStringLiteral("platform"), platformLabel(platform)}}),
                                       platform, QString::fromLatin1(OrderReason::outcomeUnknown))
                         .withDelivery(OrderDelivery::unknown);
    }
    if (result.success) {
        // The exchange's own price wins over the requested one, so the chart line ends where the
        // order really rests.
        const double taken = replyPrice(result.raw);
        result = withLocalPrice(std::move(result), taken > 0 ? taken : price);
    }
    // Runs after failures too, because the local list may be stale when the outcome is unknown.
    wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    co_return result;
}

} // namespace morvi
