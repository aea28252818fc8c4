#include "common/services/htx/htx_spot_rows.h"

#include "common/i18n/translation.h"

namespace morvi::htx {

namespace {

bj::string jsonText(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

const bj::value* firstPresent(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

QString firstText(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const QString t = text(field(o, k)).trimmed(); !t.isEmpty())
            return t;
    return {};
}

double number(const bj::object& o, std::initializer_list<const char*> keys)
{
    return toDouble(firstPresent(o, keys));
}

} // namespace

bool isLiveSpotState(const QString& state)
{
    const QString s = state.trimmed().toLower();
    return s == QLatin1String("submitted") || s == QLatin1String("created") || s == QLatin1String("partial-filled")
        || s == QLatin1String("submitting");
}

QString spotStateLabel(const QString& state)
{
    const QString s = state.trimmed().toLower();
    if (s == QLatin1String("partial-filled"))
        return lookUpText(QStringLiteral("partially_filled_label"));
    if (s == QLatin1String("filled"))
        return lookUpText(QStringLiteral("fully_filled_label"));
    if (s == QLatin1String("partial-canceled"))
        return lookUpText(QStringLiteral("partially_filled_canceled_label"));
    if (s == QLatin1String("canceled") || s == QLatin1String("cancelled"))
        return lookUpText(QStringLiteral("canceled_label"));
    if (isLiveSpotState(s))
        return lookUpText(QStringLiteral("unfilled_label"));
    return state;
}

std::optional<Json> mapSpotOrderRow(const bj::object& raw)
{
    const QString orderId = firstText(raw, {"order-id", "orderId", "id"});
    if (orderId.isEmpty())
        return std::nullopt;
    const QString type = text(raw, "type").toLower();
    const QString state = firstText(raw, {"state", "orderStatus"});
    const double price = number(raw, {"price", "orderPrice"});
    const double qty = number(raw, {"amount", "orderSize"});
    const double filled = number(raw, {"filled-amount", "field-amount", "filledAmount"});
    const double stop = number(raw, {"stop-price", "stopPrice"});
    bj::object row;
    row["symbol"] = jsonText(text(raw, "symbol").toUpper());
    row["side"] = type.startsWith(QLatin1String("sell")) ? "SELL" : "BUY";
    row["type"] = type.contains(QLatin1String("market")) ? "MARKET"
        : type.contains(QLatin1String("stop")) ? "STOP_LIMIT"
                                               : "LIMIT";
    row["price"] = price;
    row["qty"] = qty;
    row["executedQty"] = filled;
    row["filledQty"] = filled;
    row["quoteExecutedQty"] = number(raw, {"filled-cash-amount", "field-cash-amount", "filledCashAmount"});
    row["stopPrice"] = stop;
    row["triggerPrice"] = stop;
    row["status"] = jsonText(state.toLower());
    row["statusLabel"] = jsonText(spotStateLabel(state));
    row["time"] = toInt(firstPresent(raw, {"created-at", "createdAt", "ts"}));
    row["orderId"] = jsonText(orderId);
    row["clientOrderId"] = jsonText(firstText(raw, {"client-order-id", "clientOrderId"}));
    row["isPlan"] = stop > 0;
    row["isAlgo"] = false;
    row["htxHistoryTypeTab"] = 0;
    return Json(std::move(row));
}

std::optional<Json> mapSpotTradeRow(const bj::object& raw)
{
    const QString tradeId = firstText(raw, {"trade-id", "tradeId", "match-id", "id"});
    if (tradeId.isEmpty())
        return std::nullopt;
    const QString type = text(raw, "type").toLower();
    const double price = number(raw, {"price", "tradePrice", "filled-price"});
    const double qty = number(raw, {"filled-amount", "tradeVolume", "filledAmount"});
    bj::object row;
    row["symbol"] = jsonText(text(raw, "symbol").toUpper());
    row["side"] = type.startsWith(QLatin1String("sell")) ? "SELL" : "BUY";
    row["type"] = type.contains(QLatin1String("market")) ? "MARKET" : "LIMIT";
    row["price"] = price;
    row["qty"] = qty;
    const double quote = number(raw, {"filled-cash-amount", "tradeTurnover"});
    row["quoteQty"] = quote > 0 ? quote : qty * price;
    row["fee"] = number(raw, {"filled-fees", "filledFees", "fee"});
    row["feeAsset"] = jsonText(firstText(raw, {"fee-currency", "feeCurrency"}).toUpper());
    row["time"] = toInt(firstPresent(raw, {"created-at", "tradeTime", "ts"}));
    row["orderId"] = jsonText(firstText(raw, {"order-id", "orderId"}));
    row["tradeId"] = jsonText(tradeId);
    return Json(std::move(row));
}

} // namespace morvi::htx
