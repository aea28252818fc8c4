/*
 * Gives the order enums their text forms, copies requests with chosen changes, builds order
 * results and masks an account's credentials in text. Each orderEnumText puts the type name before
 * the result of the matching orderEnumName, so a renamed value changes in both.
 */
#include "common/services/order/order_types.h"

#include "common/services/http_service.h"

namespace morvi {

QString orderEnumName(OrderMarketType v)
{
    // Every value other than futures reads as spot; the side and quantity unit overloads fall back
    // to buy and base in the same way.
    return v == OrderMarketType::futures ? QStringLiteral("futures") : QStringLiteral("spot");
}

QString orderEnumName(OrderSide v)
{
    return v == OrderSide::sell ? QStringLiteral("sell") : QStringLiteral("buy");
}

QString orderEnumName(OrderTypeKind v)
{
    // Having no default lets the compiler warn when a new kind lacks a case. A value outside the
    // enum gets a null QString.
    switch (v) {
    case OrderTypeKind::market:
        return QStringLiteral("market");
    case OrderTypeKind::limit:
        return QStringLiteral("limit");
    case OrderTypeKind::marketStopLoss:
        return QStringLiteral("marketStopLoss");
    case OrderTypeKind::limitStopLoss:
        return QStringLiteral("limitStopLoss");
    }
    return {};
}

QString orderEnumName(OrderQuantityUnit v)
{
    return v == OrderQuantityUnit::quote ? QStringLiteral("quote") : QStringLiteral("base");
}

QString orderEnumName(OrderServiceRuntimeEventKind v)
{
    switch (v) {
    case OrderServiceRuntimeEventKind::orderSnapshot:
        return QStringLiteral("orderSnapshot");
    case OrderServiceRuntimeEventKind::orderUpdate:
        return QStringLiteral("orderUpdate");
    case OrderServiceRuntimeEventKind::orderRemoved:
        return QStringLiteral("orderRemoved");
    case OrderServiceRuntimeEventKind::positionUpdate:
        return QStringLiteral("positionUpdate");
    case OrderServiceRuntimeEventKind::tradeUpdate:
        return QStringLiteral("tradeUpdate");
    case OrderServiceRuntimeEventKind::rawUserWs:
        return QStringLiteral("rawUserWs");
    }
    return {};
}

// For futures this gives "OrderMarketType.futures".
QString orderEnumText(OrderMarketType v) { return QStringLiteral("OrderMarketType.") + orderEnumName(v); }
QString orderEnumText(OrderSide v) { return QStringLiteral("OrderSide.") + orderEnumName(v); }
QString orderEnumText(OrderTypeKind v) { return QStringLiteral("OrderTypeKind.") + orderEnumName(v); }
QString orderEnumText(OrderQuantityUnit v) { return QStringLiteral("OrderQuantityUnit.") + orderEnumName(v); }
QString orderEnumText(OrderServiceRuntimeEventKind v)
{
    return QStringLiteral("OrderServiceRuntimeEventKind.") + orderEnumName(v);
}

// Upper case, unlike orderEnumName, which gives "sell" and "buy".
QString orderSideWire(OrderSide side)
{
    return side == OrderSide::sell ? QStringLiteral("SELL") : QStringLiteral("BUY");
}

bool isLimitKind(OrderTypeKind type)
{
    return type == OrderTypeKind::limit || type == OrderTypeKind::limitStopLoss;
}

// Works on a copy, so the request it is called on stays unchanged.
OrderRequest OrderRequest::copyWith(const OrderRequestChanges& c) const
{
    OrderRequest r = *this;
    if (c.platform)
        r.platform = *c.platform;
    if (c.symbol)
        r.symbol = *c.symbol;
    if (c.type)
        r.type = *c.type;
    if (c.quantity)
        r.quantity = *c.quantity;
    if (c.quantityUnit)
        r.quantityUnit = *c.quantityUnit;
    // This field is optional in the request too, and an absent change means keep. A copy can
    // therefore replace a reference price but not reset it to none; the prices, client order id
    // and mode below behave alike.
    if (c.referencePrice)
        r.referencePrice = c.referencePrice;
    if (c.price)
        r.price = c.price;
    if (c.triggerPrice)
        r.triggerPrice = c.triggerPrice;
    if (c.clientOrderId)
        r.clientOrderId = c.clientOrderId;
    if (c.mode)
        r.mode = c.mode;
    // Replaces the whole object without merging, so a caller who wants to keep the old keys must
    // include them.
    if (c.extra)
        r.extra = *c.extra;
    return r;
}

OrderResult OrderResult::ok(const QString& platform, std::optional<Json> raw, std::optional<QString> requestId,
                            std::optional<QString> message)
{
    OrderResult r;
    r.success = true;
    r.platform = platform;
    r.raw = std::move(raw);
    r.requestId = std::move(requestId);
    r.message = std::move(message);
    return r;
}

// The message comes first here but the platform comes first in ok. Both are QString, so a mix-up
// would compile.
OrderResult OrderResult::fail(const QString& message, const QString& platform, std::optional<QString> requestId,
                              std::optional<Json> raw)
{
    OrderResult r;
    r.success = false;
    r.message = message;
    r.platform = platform;
    r.requestId = std::move(requestId);
    r.raw = std::move(raw);
    return r;
}

QString redactOrderSecrets(const QString& text, const OrderAccount& account)
{
    // URL queries are masked first, then the account's own values wherever else they occur in the
    // text.
    QString out = redactUrlQueries(text);
    for (const QString& secret : {account.apiSecret, account.apiKey, account.apiPassphrase}) {
        const QString t = secret.trimmed();
        // The minimum length keeps a very short value from blanking out ordinary text, and keeps
        // an empty one from being used as the search text.
        if (t.size() >= 4)
            out.replace(t, QStringLiteral("***"));
    }
    return out;
}

} // namespace morvi
