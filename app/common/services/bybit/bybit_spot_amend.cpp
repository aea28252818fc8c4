// Amending a Bybit spot open order in place: new limit or trigger price, attached take-profit and
// stop-loss, each floored to the symbol's tick.
#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/bybit/bybit_futures_orders.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/config_service.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bybit;

namespace {

// Changes an open spot order without cancelling it. amendSpotOrderByMap checks the identifiers,
// looks up the tick in the symbol catalogue, builds a body from the values given and posts it. On
// success the prices really sent travel back under keys starting with "__effective", so the caller
// can show those instead of the ones it asked for. The result also tells a refusal from an amend
// whose outcome is unknown.
JsonObject amendFailure(const QString& message)
{
    JsonObject o;
    o["success"] = false;
    o["message"] = jsonText(message);
    return o;
}

// Null counts as absent, but an empty text counts as present and ends the search, so later keys
// are not tried.
const Json* firstPresent(const JsonObject& row, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = row.if_contains(k); v && !v->is_null())
            return v;
    return nullptr;
}

// The first of the keys present and not null, as text.
QString firstText(const JsonObject& row, std::initializer_list<std::string_view> keys)
{
    const Json* v = firstPresent(row, keys);
    return v ? text(v) : QString();
}

} // namespace

// Trims and ignores case, so " Mark " gives "MarkPrice". An unknown word gives an empty text, and
// the callers then leave the trigger source out of the body.
QString BybitService::resolveSpotTriggerByForAmend(const QString& value)
{
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("last") || v == QLatin1String("latest") || v == QLatin1String("lastprice"))
        return QStringLiteral("LastPrice");
    if (v == QLatin1String("mark") || v == QLatin1String("markprice"))
        return QStringLiteral("MarkPrice");
    if (v == QLatin1String("index") || v == QLatin1String("indexprice"))
        return QStringLiteral("IndexPrice");
    return {};
}

// Returns 0 when the tick cannot be told, as without a config service or a catalogue entry;
// amendSpotOrderByMap then refuses to send.
double BybitService::resolveSpotTickSize(const QString& symbol) const
{
    auto* config = tryFind<ConfigService>();
    if (!config)
        return 0;
    const Json item = config->findSymbolCatalogItem(false, QString::fromLatin1(kPlatform), symbol.trimmed().toUpper());
    if (!item.is_object())
        return 0;
    JsonObject row = item.get_object();
    if (const auto* extra = row.if_contains("extra")) {
        // The parsed value replaces the raw one in this local copy; a result that is not an object
        // becomes an empty object.
        const Json parsed = ConfigService::parseSymbolExtra(*extra);
        row["extra"] = parsed.is_object() ? parsed : Json(JsonObject());
    }
    JsonObject wrapper;
    // symbolMetaFromExtra expects the symbol's data under this key, hence the wrapper around the
    // row.
    wrapper["symbolMeta"] = std::move(row);
    return symbolMetaFromExtra(wrapper).tickSize;
}

QCoro::Task<JsonObject> BybitService::amendSpotOrderByMap(QString apiKey, QString apiSecret, JsonObject row,
                                                          std::optional<double> price, std::optional<double> stopLoss,
                                                          std::optional<double> takeProfit,
                                                          std::optional<double> triggerPrice)
{
    const QString symbol = firstText(row, {"symbol"}).trimmed();
    const QString orderId = firstText(row, {"orderId"}).trimmed();
    const QString clientOrderId = firstText(row, {"clientOrderId"}).trimmed();
    if (symbol.isEmpty())
        co_return amendFailure(lookUpText(QStringLiteral("missing_trading_pair")));
    if (orderId.isEmpty() && clientOrderId.isEmpty())
        co_return amendFailure(lookUpText(QStringLiteral("missing_order_identifier")));
    // Tests whether a value was given, not its size, so a lone take-profit of 0, which clears it,
    // gets through.
    if (!price && !stopLoss && !takeProfit && !triggerPrice)
        co_return amendFailure(lookUpText(QStringLiteral("modify_order_failed")));
    // Without the symbol's tick a price cannot be put on its grid: nothing is sent.
    const double tick = resolveSpotTickSize(symbol);
    // Written as a negation so that a NaN tick is refused along with 0.
    if (!(tick > 0))
        co_return amendFailure(lookUpTextWithParams(QStringLiteral("amend_price_tick_unknown"),
                                                    {{QStringLiteral("symbol"), symbol.toUpper()}}));
    auto onTick = [tick](double p) { return p > 0 ? floorToStep(p, tick) : p; };

    bj::object body;
    body["category"] = "spot";
    body["symbol"] = jsonText(symbol);
    // One identifier is sent: the exchange's own id when there is one, else the client id.
    if (!orderId.isEmpty())
        body["orderId"] = jsonText(orderId);
    else
        body["orderLinkId"] = jsonText(clientOrderId);
    JsonObject effective;
    // With a tick of 0.01, a price of 1.239 goes out as 1.23, and that value is also what the
    // caller gets back. A price of 0 or below is left out of the body.
    if (price && *price > 0) {
        const double p = onTick(*price);
        body["price"] = jsonText(plainDecimal(p));
        effective["__effectivePrice"] = p;
    }
    if (triggerPrice && *triggerPrice > 0) {
        const double p = onTick(*triggerPrice);
        body["triggerPrice"] = jsonText(plainDecimal(p));
        effective["__effectiveTriggerPrice"] = p;
        const QString by = resolveSpotTriggerByForAmend(firstText(row, {"triggerBy", "triggerPriceType"}));
        if (!by.isEmpty())
            body["triggerBy"] = jsonText(by);
    }
    // A take-profit or stop-loss of 0 clears it.
    auto attach = [&](std::optional<double> value, const char* key, const char* byKey, const char* limitKey,
                      std::initializer_list<std::string_view> byFields, std::initializer_list<std::string_view> limitFields,
                      const char* effectiveKey) {
        // No value leaves the leg out of the body, so it is not part of the change; a given 0 is
        // sent.
        if (!value)
            return;
        const double p = *value > 0 ? onTick(*value) : 0;
        body[key] = jsonText(plainDecimal(p));
        effective[effectiveKey] = p;
        // A cleared leg needs neither a trigger source nor a limit price.
        if (!(p > 0))
            return;
        const QString by = resolveSpotTriggerByForAmend(firstText(row, byFields));
        if (!by.isEmpty())
            body[byKey] = jsonText(by);
        // The leg's limit price comes from the order's own row and is put on the tick as well.
        const double limit = num(firstPresent(row, limitFields));
        if (limit > 0)
            body[limitKey] = jsonText(plainDecimal(onTick(limit)));
    };
    attach(takeProfit, "takeProfit", "tpTriggerBy", "tpLimitPrice", {"tpTriggerBy", "tpTriggerPriceType", "triggerBy"},
           {"tpLimitPrice", "tpOrdPx"}, "__effectiveTakeProfitPrice");
    attach(stopLoss, "stopLoss", "slTriggerBy", "slLimitPrice", {"slTriggerBy", "slTriggerPriceType", "triggerBy"},
           {"slLimitPrice", "slOrdPx"}, "__effectiveStopLossPrice");

    qDebug().noquote() << "[Bybit][Spot][REST][order.amend][send] body=" + QString::fromStdString(bj::serialize(body));
    const BybitReply r = co_await signedPost(apiKey, apiSecret, body, QStringLiteral("/v5/order/amend"));
    // A 200 without a retCode names no verdict: handled as no answer below.
    if (r.status == 200 && r.body && r.code()) {
        qDebug().noquote() << "[Bybit][Spot][REST][order.amend][resp] data=" + QString::fromStdString(bj::serialize(*r.body));
        JsonObject out = *r.body;
        if (r.ok()) {
            out["success"] = true;
            // Added after the copy of the reply, so these values win over reply fields of the same
            // name.
            for (const auto& kv : effective)
                out[kv.key()] = kv.value();
        } else {
            out["success"] = false;
            out["message"] = jsonText(resolveApiError(*r.body));
        }
        co_return out;
    }
    QString message = lookUpText(QStringLiteral("modify_order_failed"));
    // A call that was skipped before sending may carry its own reason, which is more exact than
    // the general text.
    if (r.skipped && !r.error.isEmpty())
        message = r.error;
    JsonObject out = amendFailure(message);
    // Sent without a verdict: the amend may have been applied; the next refresh shows which.
    if (!r.skipped && (r.status == 0 || r.status >= 500 || r.status == 200))
        out["__delivery"] = "unknown";
    co_return out;
}

} // namespace morvi
