#include "common/services/bitget/bitget_account_rows.h"

#include <cmath>

#include "common/i18n/translation.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"

namespace morvi::bitget {

namespace {

bj::string jsonText(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

QString label(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

const bj::value* first(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = o.if_contains(k); v && !v->is_null())
            return v;
    return nullptr;
}

double firstPositive(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const double d = num(field(o, k)); d > 0)
            return d;
    return 0;
}

qint64 firstPositiveTime(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const qint64 t = integer(field(o, k)); t > 0)
            return t;
    return 0;
}

bool truthy(const bj::value* v)
{
    if (!v)
        return false;
    if (v->is_bool())
        return v->get_bool();
    const QString t = text(v).toLower();
    return t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("1");
}

// The row with the fields of a nested "orderInfo", "order" or "orderData" over it.
bj::object merged(const bj::object& raw)
{
    bj::object m = raw;
    if (const auto* nested = first(raw, {"orderInfo", "order", "orderData"}); nested && nested->is_object())
        for (const auto& kv : nested->get_object())
            m[kv.key()] = kv.value();
    return m;
}

QString upperStatus(const bj::object& m)
{
    return text(first(m, {"orderStatus", "status", "state", "planStatus"})).toUpper();
}

} // namespace

std::optional<bj::array> extractList(const bj::object& reply)
{
    const auto* d = field(reply, "data");
    if (!d || d->is_null())
        return bj::array();
    const bj::array* list = nullptr;
    if (d->is_array()) {
        list = &d->get_array();
    } else if (d->is_object()) {
        const auto* l = first(d->get_object(), {"list", "orderList", "entrustedList", "rows"});
        if (!l)
            return bj::array();
        if (l->is_array())
            list = &l->get_array();
    }
    if (!list)
        return std::nullopt;
    bj::array out;
    for (const bj::value& e : *list)
        if (e.is_object())
            out.push_back(e);
    return out;
}

QString resolveOrderStatusLabel(const QString& status)
{
    const QString s = status.toUpper();
    if (s.contains(QLatin1String("PARTIAL")))
        return label("partially_filled_label");
    if (s.contains(QLatin1String("FILLED")) || s == QLatin1String("EXECUTED") || s == QLatin1String("TRIGGERED"))
        return label("fully_filled_label");
    if (s.contains(QLatin1String("CANCEL")))
        return label("canceled_label");
    if (s.contains(QLatin1String("REJECT")) || s.contains(QLatin1String("FAIL")))
        return label("rejected_label");
    return label("new_label");
}

QString normalizePlanType(const QString& planType)
{
    const QString p = planType.trimmed().toLower();
    if (p == QLatin1String("tp"))
        return QStringLiteral("profit_plan");
    if (p == QLatin1String("ptp"))
        return QStringLiteral("pos_profit");
    if (p == QLatin1String("sl"))
        return QStringLiteral("loss_plan");
    if (p == QLatin1String("psl"))
        return QStringLiteral("pos_loss");
    if (p == QLatin1String("pl"))
        return QStringLiteral("profit_loss");
    if (p == QLatin1String("track") || p == QLatin1String("mtpsl"))
        return QStringLiteral("moving_plan");
    return p;
}

QString resolveOrderTypeLabel(const QString& orderType, bool isPlan, const QString& planType)
{
    const bool limit = orderType.toLower().contains(QLatin1String("limit"));
    if (!isPlan)
        return label(limit ? "limit_entrust_label" : "market_entrust_label");
    const QString p = planType.toLower();
    if (p == QLatin1String("normal_plan") || p == QLatin1String("profit_loss"))
        return label("take_profit_stop_loss");
    if (p.contains(QLatin1String("profit")))
        return label(limit ? "take_profit_limit_label" : "take_profit_market_label");
    if (p.contains(QLatin1String("loss")))
        return label(limit ? "stop_loss_limit_label" : "stop_loss_market_label");
    return label(limit ? "plan_limit_label" : "plan_market_label");
}

bool isActiveStatus(const QString& status)
{
    const QString s = status.toUpper();
    return s.isEmpty() || s == QLatin1String("LIVE") || s == QLatin1String("NEW") || s == QLatin1String("INIT")
        || s.contains(QLatin1String("PARTIAL")) || s == QLatin1String("NOT_TRIGGER") || s == QLatin1String("UNTRIGGERED");
}

bj::object mapFuturesOrder(const bj::object& raw, bool isPlan, const QString& productType)
{
    const bj::object m = merged(raw);
    const QString symbol = text(m, "symbol").toUpper();
    const QString side = text(m, "side").toUpper();
    const QString orderType = text(first(m, {"orderType", "triggerOrderType", "type"})).toLower();
    QString planType = text(m, "planType");
    if (planType.isEmpty()) {
        const QString strategy = text(m, "strategyType");
        planType = strategy == QLatin1String("trigger") ? QStringLiteral("normal_plan")
                   : strategy == QLatin1String("tpsl")  ? QStringLiteral("profit_loss")
                                                        : QString();
    }
    planType = normalizePlanType(planType);
    const QString tradeSide = text(m, "tradeSide").toLower();
    bool reduceOnly = false;
    if (const auto* r = first(m, {"reduceOnly", "reduce"}))
        reduceOnly = truthy(r);
    if (tradeSide == QLatin1String("close"))
        reduceOnly = true;
    if (isPlan && planType != QLatin1String("normal_plan")
        && (planType.contains(QLatin1String("profit")) || planType.contains(QLatin1String("loss"))))
        reduceOnly = true;
    QString positionSide = text(first(m, {"posSide", "holdSide", "positionSide"})).toUpper();
    if (positionSide != QLatin1String("LONG") && positionSide != QLatin1String("SHORT")) {
        const bool buy = side == QLatin1String("BUY");
        positionSide = (buy != reduceOnly) ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    }
    const double trigger = isPlan ? firstPositive(m, {"triggerPrice", "stopPrice"}) : 0;
    double tp = firstPositive(m, {"takeProfit", "takeProfitTriggerPrice", "stopSurplusTriggerPrice"});
    double sl = firstPositive(m, {"stopLoss", "stopLossTriggerPrice"});
    if (isPlan && trigger > 0 && !(tp > 0) && !(sl > 0)) {
        if (planType.contains(QLatin1String("profit")) && planType != QLatin1String("profit_loss"))
            tp = trigger;
        else if (planType.contains(QLatin1String("loss")) && planType != QLatin1String("profit_loss"))
            sl = trigger;
    }
    const qint64 openTime = firstPositiveTime(m, {"createdTime", "cTime", "createTime"});
    qint64 time = openTime > 0 ? openTime : firstPositiveTime(m, {"updatedTime", "uTime", "updateTime"});
    if (time <= 0)
        time = Clock::instance().epochMs();
    const QString status = upperStatus(m);
    bj::object r;
    r["symbol"] = jsonText(symbol);
    r["productType"] = jsonText(productType.toUpper());
    r["marginCoin"] = jsonText(text(m, "marginCoin").toUpper());
    r["side"] = jsonText(side);
    r["positionSide"] = jsonText(positionSide);
    r["tradeSide"] = jsonText(tradeSide);
    r["type"] = jsonText(orderType.toUpper());
    r["typeLabel"] = jsonText(resolveOrderTypeLabel(orderType, isPlan, planType));
    r["isAlgo"] = isPlan;
    r["isPlan"] = isPlan;
    r["planType"] = jsonText(planType);
    r["reduceOnly"] = reduceOnly;
    r["closePosition"] = reduceOnly;
    r["price"] = num(first(m, {"price", "triggerOrderPrice", "executePrice"}));
    r["qty"] = num(first(m, {"qty", "size", "baseVolume"}));
    r["executedQty"] = num(first(m, {"cumExecQty", "filledQty", "baseVolume"}));
    r["avgPrice"] = num(first(m, {"avgPrice", "priceAvg"}));
    r["triggerPrice"] = trigger;
    r["stopPrice"] = trigger;
    r["takeProfitPrice"] = tp;
    r["stopLossPrice"] = sl;
    r["status"] = jsonText(status);
    r["statusLabel"] = jsonText(resolveOrderStatusLabel(status));
    r["openTime"] = openTime;
    r["time"] = time;
    r["orderId"] = jsonText(text(first(m, {"orderId", "id"})));
    r["clientOrderId"] = jsonText(text(first(m, {"clientOid", "clientOrderId"})));
    r["timeInForce"] = jsonText(text(m, "timeInForce"));
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    r["leverage"] = num(field(m, "leverage"));
    r["marginType"] = jsonText(text(m, "marginMode").toUpper());
    r["margin"] = num(field(raw, "marginSize"));
    return r;
}

bj::object mapSpotOrder(const bj::object& raw, bool isPlan)
{
    const bj::object m = merged(raw);
    const QString orderType = text(first(m, {"orderType", "triggerOrderType"})).toLower();
    const QString planType = normalizePlanType(text(m, "planType"));
    const double trigger = isPlan ? firstPositive(m, {"triggerPrice", "stopPrice"}) : 0;
    const QString status = upperStatus(m);
    qint64 time = firstPositiveTime(m, {"createdTime", "cTime", "updatedTime", "uTime"});
    if (time <= 0)
        time = Clock::instance().epochMs();
    const double qty = num(first(m, {"qty", "size"}));
    const double executed = num(first(m, {"cumExecQty", "filledQty", "baseVolume"}));
    bj::object r;
    r["symbol"] = jsonText(text(m, "symbol").toUpper());
    r["side"] = jsonText(text(m, "side").toUpper());
    r["type"] = jsonText(orderType.toUpper());
    r["typeLabel"] = jsonText(resolveOrderTypeLabel(orderType, isPlan, planType));
    r["price"] = num(first(m, {"price", "triggerOrderPrice"}));
    r["qty"] = qty;
    r["executedQty"] = executed;
    r["filledQty"] = executed;
    r["quoteQty"] = num(first(m, {"amount", "quoteSize"}));
    r["quoteExecutedQty"] = num(first(m, {"cumExecValue", "quoteVolume"}));
    r["triggerPrice"] = trigger;
    r["stopPrice"] = trigger;
    r["takeProfitPrice"] = firstPositive(m, {"takeProfit"});
    r["stopLossPrice"] = firstPositive(m, {"stopLoss"});
    r["status"] = jsonText(status);
    r["statusLabel"] = jsonText(resolveOrderStatusLabel(status));
    r["time"] = time;
    r["orderId"] = jsonText(text(first(m, {"orderId", "id"})));
    r["clientOrderId"] = jsonText(text(first(m, {"clientOid", "clientOrderId"})));
    r["planType"] = jsonText(planType);
    r["isPlan"] = isPlan;
    return r;
}

bj::object mapFuturesPosition(const bj::object& raw, const QString& productType)
{
    const QString symbol = text(raw, "symbol").toUpper();
    const QString side = text(first(raw, {"posSide", "holdSide"})).toUpper();
    const double qty = num(first(raw, {"total", "size", "qty"}));
    const double open = num(first(raw, {"avgPrice", "openPriceAvg", "openAvgPrice"}));
    const double mark = num(first(raw, {"markPrice"}));
    const double margin = num(first(raw, {"margin", "marginSize"}));
    const double upnl = num(first(raw, {"unrealisedPnl", "unrealizedPL", "unrealizedPnl"}));
    const qint64 openTime = firstPositiveTime(raw, {"createdTime", "cTime"});
    qint64 time = firstPositiveTime(raw, {"updatedTime", "uTime"});
    if (time <= 0)
        time = openTime > 0 ? openTime : Clock::instance().epochMs();
    bj::object r;
    r["symbol"] = jsonText(symbol);
    r["productType"] = jsonText(productType.toUpper());
    r["marginCoin"] = jsonText(text(raw, "marginCoin").toUpper());
    r["side"] = jsonText(side == QLatin1String("SHORT") ? QStringLiteral("SELL") : QStringLiteral("BUY"));
    r["positionSide"] = jsonText(side);
    r["qty"] = qty;
    r["openAvgPrice"] = open;
    r["closePrice"] = 0.0;
    r["markPrice"] = mark;
    r["currentPrice"] = mark;
    r["unrealizedPnl"] = upnl;
    r["pnlRatio"] = margin > 0 ? upnl / margin : 0.0;
    r["margin"] = margin;
    r["marginBalance"] = margin + upnl;
    r["maintMargin"] = num(field(raw, "mmr"));
    r["initialMargin"] = margin;
    r["notional"] = qty * (mark > 0 ? mark : open);
    r["marginRatio"] = num(field(raw, "marginRate"));
    r["leverage"] = num(field(raw, "leverage"));
    r["marginType"] = jsonText(text(raw, "marginMode").toUpper());
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    r["takeProfitPrice"] = num(field(raw, "takeProfit"));
    r["stopLossPrice"] = num(field(raw, "stopLoss"));
    r["openTime"] = openTime;
    r["time"] = time;
    return r;
}

bj::object mapFuturesPositionHistory(const bj::object& raw, const QString& productType)
{
    bj::object r = mapFuturesPosition(raw, productType);
    r["closePrice"] = num(first(raw, {"closeAvgPrice", "closePriceAvg"}));
    r["realizedPnl"] = num(first(raw, {"pnl", "netProfit", "achievedProfits"}));
    r["closedQty"] = num(first(raw, {"closeTotalPos", "closeSize", "total"}));
    return r;
}

bj::object mapSpotTrade(const bj::object& raw)
{
    bj::object r;
    r["symbol"] = jsonText(text(raw, "symbol").toUpper());
    r["side"] = jsonText(text(raw, "side").toUpper());
    r["price"] = num(first(raw, {"execPrice", "priceAvg", "price"}));
    r["qty"] = num(first(raw, {"execQty", "size", "qty"}));
    r["quoteQty"] = num(first(raw, {"execValue", "amount"}));
    r["fee"] = num(first(raw, {"fee", "totalFee"}));
    r["time"] = firstPositiveTime(raw, {"createdTime", "cTime", "execTime"});
    r["orderId"] = jsonText(text(raw, "orderId"));
    r["tradeId"] = jsonText(text(first(raw, {"execId", "tradeId"})));
    return r;
}

} // namespace morvi::bitget
