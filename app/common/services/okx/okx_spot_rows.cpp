#include "common/services/okx/okx_spot_rows.h"

#include <cmath>

#include "common/i18n/translation.h"
#include "common/services/okx/okx_positions.h"

namespace morvi::okx {

namespace {

const bj::value* firstOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

bj::value raw(const bj::value* v, bj::value fallback = nullptr)
{
    return v ? *v : fallback;
}

QString label(bool limit, const char* limitKey, const char* marketKey)
{
    return lookUpText(QString::fromLatin1(limit ? limitKey : marketKey));
}

} // namespace

QString resolveSpotOrderTypeLabel(const QString& type, const bj::value* attachAlgoOrds, bool isPlan, double price,
                                  double stopLossTrigger, double takeProfitTrigger)
{
    const QString t = type.toLower();
    const bool hasTpSl = stopLossTrigger > 0 || takeProfitTrigger > 0
        || (attachAlgoOrds && attachAlgoOrds->is_array() && !attachAlgoOrds->get_array().empty());
    const bool limit = t.contains(QLatin1String("limit")) || price > 0;
    const bool triggerLike = t.contains(QLatin1String("trigger")) || t.contains(QLatin1String("move_order_stop"));
    if (t.contains(QLatin1String("conditional")) || t.contains(QLatin1String("oco")) || (triggerLike && hasTpSl))
        return label(limit, "limit_take_profit_stop_loss_label", "market_take_profit_stop_loss_label");
    if (triggerLike || isPlan)
        return label(limit, "conditional_limit_order_label", "conditional_market_order_label");
    if (t.contains(QLatin1String("stop")))
        return label(limit, "stop_loss_limit_label", "stop_loss_market_label");
    if (t.contains(QLatin1String("take_profit")))
        return label(limit, "take_profit_limit_label", "take_profit_market_label");
    return label(limit, "limit_label", "market_label");
}

Json mapSpotTrade(const bj::object& r)
{
    bj::object row;
    row["symbol"] = raw(firstOf(r, {"instId", "symbol"}));
    const bj::value* side = field(r, "side");
    row["side"] = bj::string((side && side->is_string() ? QString::fromUtf8(side->get_string().data(),
                                                                           qsizetype(side->get_string().size()))
                                                        : text(side))
                                 .toUpper()
                                 .toStdString());
    const QString type = text(firstOf(r, {"ordType", "orderType"})).toUpper();
    row["type"] = bj::string(type.toStdString());
    if (!type.isEmpty())
        row["typeLabel"] = bj::string(resolveSpotOrderTypeLabel(type, field(r, "attachAlgoOrds"), false,
                                                                toDouble(firstOf(r, {"px", "orderPx", "ordPx"})), 0, 0)
                                          .toStdString());
    const double price = toDouble(firstOf(r, {"fillPx", "px"}));
    const double qty = toDouble(firstOf(r, {"fillSz", "sz"}));
    double quote = toDouble(firstOf(r, {"fillNotionalUsd", "fillNotional"}));
    if (!(quote > 0))
        quote = qty > 0 && price > 0 ? qty * price : 0;
    row["price"] = price;
    row["qty"] = qty;
    row["quoteQty"] = quote;
    row["fee"] = std::abs(toDouble(field(r, "fee")));
    row["feeAsset"] = raw(field(r, "feeCcy"), "");
    row["time"] = toInt(firstOf(r, {"fillTime", "uTime", "cTime"}));
    row["orderId"] = raw(field(r, "ordId"));
    row["tradeId"] = raw(firstOf(r, {"tradeId", "billId"}));
    return Json(std::move(row));
}

} // namespace morvi::okx
