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

bj::value orNull(std::optional<double> v)
{
    return v ? bj::value(*v) : bj::value(nullptr);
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
    const QString symbol = text(first(raw, {"symbol", "instId"})).toUpper();
    const QString positionSide = normalizePositionSide(text(first(raw, {"holdSide", "posSide"})));
    QString side = positionSide == QLatin1String("LONG")    ? QStringLiteral("BUY")
                   : positionSide == QLatin1String("SHORT") ? QStringLiteral("SELL")
                                                            : text(raw, "side").toUpper();
    const std::optional<double> size = finite(first(raw, {"total", "position", "pos"}));
    const double qty = size ? std::abs(*size) : 0.0;
    const std::optional<double> mark = finite(field(raw, "markPrice"));
    const std::optional<double> upnl = finite(first(raw, {"uPnl", "unrealizedPL", "unrealisedPnl", "unrealized_pnl"}));
    const double rawMargin = num(first(raw, {"margin", "positionBalance", "positionMargin", "position_margin",
                                             "positionMarginBalance", "marginSize"}));
    const double leverage = num(field(raw, "leverage"));
    const double keepRate = num(first(raw, {"keepMarginRate", "mmr"}));
    const double notional = qty * mark.value_or(0);
    double margin = leverage > 0 ? notional / leverage : rawMargin;
    if (!(margin > 0))
        margin = 0;
    const double maint = notional * keepRate;
    const double marginSize = num(first(raw, {"marginSize", "positionBalance"}));
    const QString mode = text(first(raw, {"marginMode", "marginType"})).trimmed().toUpper();
    const qint64 openTime = integer(first(raw, {"openTime", "cTime", "createTime", "createdTime"}));
    const qint64 time =
        integer(first(raw, {"uTime", "updateTime", "openTime", "cTime", "createTime", "updatedTime", "createdTime"}));
    bj::object r;
    r["symbol"] = jsonText(symbol);
    r["productType"] = jsonText(productType.toUpper());
    r["side"] = jsonText(side);
    r["positionSide"] = jsonText(positionSide);
    r["qty"] = size ? bj::value(qty) : bj::value(nullptr);
    r["openAvgPrice"] = orNull(finite(first(raw, {"openPriceAvg", "avgOpenPrice", "avgPrice"})));
    // A position's close price is its liquidation price.
    r["closePrice"] = orNull(finite(field(raw, "liquidationPrice")));
    r["currentPrice"] = orNull(mark);
    r["unrealizedPnl"] = orNull(upnl);
    if (upnl)
        r["pnlRatio"] = rawMargin > 0 ? *upnl / rawMargin * 100 : 0.0;
    else
        r["pnlRatio"] = nullptr;
    r["margin"] = margin;
    r["maintMargin"] = maint;
    // Maintenance margin over the position's own margin until the account's equity is known.
    r["marginRatio"] = marginSize > 0 ? maint / marginSize : 0.0;
    r["leverage"] = leverage;
    r["keepMarginRate"] = keepRate;
    r["notional"] = mark ? bj::value(notional) : bj::value(nullptr);
    r["marginType"] = mode == QLatin1String("ISOLATED") ? "ISOLATED" : "CROSS";
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    r["takeProfitPrice"] = num(first(raw, {"takeProfit", "takeProfitPrice"}));
    r["stopLossPrice"] = num(first(raw, {"stopLoss", "stopLossPrice"}));
    r["openTime"] = openTime;
    r["time"] = time;
    r["marginCoin"] = jsonText(text(raw, "marginCoin").toUpper());
    return r;
}

bj::object mergeFuturesPosition(const bj::object& raw, const bj::object* previous, const QString& productType)
{
    bj::object row = mapFuturesPosition(raw, productType);
    if (!previous)
        return row;
    bj::object out = *previous;
    for (const auto& kv : row)
        out[kv.key()] = kv.value();
    // What the frame lacks stays as it was.
    for (std::string_view k : {"takeProfitPrice", "stopLossPrice"})
        if (!(num(field(row, k)) > 0))
            out[k] = num(field(*previous, k));
    for (std::string_view k : {"openAvgPrice", "closePrice", "currentPrice", "unrealizedPnl", "pnlRatio", "notional"})
        if (field(row, k) == nullptr && field(*previous, k))
            out[k] = *field(*previous, k);
    if (!(num(field(row, "leverage")) > 0) && num(field(*previous, "leverage")) > 0) {
        out["leverage"] = *field(*previous, "leverage");
        out["margin"] = num(field(*previous, "margin"));
    }
    const qint64 prevOpen = integer(field(*previous, "openTime"));
    const qint64 prevTime = integer(field(*previous, "time"));
    if (integer(field(row, "openTime")) < 1)
        out["openTime"] = prevOpen > 0 ? prevOpen : prevTime;
    if (integer(field(row, "time")) < 1)
        out["time"] = prevTime > 0 ? prevTime : prevOpen;
    if (text(row, "productType").trimmed().isEmpty())
        out["productType"] = jsonText(text(*previous, "productType"));
    return out;
}

QString normalizePositionSide(const QString& side)
{
    const QString s = side.trimmed().toUpper();
    if (s == QLatin1String("LONG") || s == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (s == QLatin1String("SHORT") || s == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return s;
}

QString positionKey(const QString& symbol, const QString& positionSide, const QString& side)
{
    const QString ps = normalizePositionSide(positionSide);
    const QString tail = ps == QLatin1String("LONG")    ? QStringLiteral("BUY")
                         : ps == QLatin1String("SHORT") ? QStringLiteral("SELL")
                                                        : side.trimmed().toUpper();
    return symbol.trimmed().toUpper() + u'|' + tail;
}

bj::object mapFuturesPositionHistory(const bj::object& raw, const QString& productType)
{
    const QString symbol = text(first(raw, {"symbol", "instId"})).toUpper();
    const QString positionSide =
        normalizePositionSide(text(first(raw, {"holdSide", "posSide", "positionSide", "tradeSide", "side"})));
    const QString side = positionSide == QLatin1String("LONG")    ? QStringLiteral("BUY")
                         : positionSide == QLatin1String("SHORT") ? QStringLiteral("SELL")
                                                                  : text(raw, "side").toUpper();
    QString marginCoin = text(first(raw, {"marginCoin", "settleCoin", "quoteCoin", "marginAsset"})).trimmed().toUpper();
    if (marginCoin.isEmpty()) {
        const QString type = productType.toUpper();
        for (const QString& source : {symbol, type}) {
            if (source.contains(QLatin1String("USDC")))
                marginCoin = QStringLiteral("USDC");
            else if (source.contains(QLatin1String("USDT")))
                marginCoin = QStringLiteral("USDT");
            else if (&source == &symbol && source.contains(QLatin1String("USD")))
                marginCoin = QStringLiteral("USD");
            if (!marginCoin.isEmpty())
                break;
        }
    }
    // The exchange's own return, in percent.
    std::optional<double> ratio;
    for (std::string_view k :
         {"netProfitRate", "net_profit_rate", "profitRate", "pnlRate", "roe", "returnRate", "yieldRate", "pnlRatio"}) {
        const auto* v = field(raw, k);
        if (!v)
            continue;
        const QString t = text(v).trimmed();
        if (t.isEmpty() || t == QLatin1String("--"))
            continue;
        const bool percent = t.contains(u'%');
        const bj::value unscaled(jsonText(QString(t).remove(u'%')));
        const std::optional<double> d = finite(percent ? &unscaled : v);
        if (!d || *d == 0)
            continue;
        ratio = percent || k == "pnlRatio" || std::abs(*d) > 1 ? *d : *d * 100;
        break;
    }
    const double qty = firstPositive(raw, {"close_total_pos", "closeTotalPos", "closedPos", "closePos", "close_size",
                                           "closeSize", "closedSize", "close_volume", "closeVolume", "closeQty",
                                           "closedQty", "size", "qty", "total"});
    const double open = firstPositive(raw, {"open_price_avg", "openPriceAvg", "avgOpenPrice", "openAvgPrice",
                                            "avgEntryPrice", "avg_entry_price", "openAvgPx", "entryPrice", "openPrice"});
    const double close = firstPositive(raw, {"close_price_avg", "closePriceAvg", "avgClosePrice", "closeAvgPrice",
                                             "avgExitPrice", "avg_exit_price", "closeAvgPx", "exitAvgPrice", "closePx",
                                             "closePrice", "exitPrice"});
    // Net of fees and funding: the exchange's own net figure first, else the gross less the fees.
    const bj::value* netField = first(raw, {"netProfit", "net_profit", "profitNet"});
    std::optional<double> net = finite(netField);
    if (!net || *net == 0) {
        const std::optional<double> realised =
            finite(first(raw, {"realizedPnl", "cumRealisedPnl", "realized_pnl", "pnl", "profit", "closedPnl"}));
        if (realised && *realised != 0)
            net = *realised - num(first(raw, {"openFee", "open_fee", "openFeeTotal"}))
                - num(first(raw, {"closeFee", "close_fee", "closeFeeTotal"}))
                + num(first(raw, {"totalFunding", "fundingFee", "funding_fee", "fundFee"}));
        else if (!net && realised)
            net = 0;
    }
    const qint64 openTime = firstPositiveTime(raw, {"open_time", "openTime", "openTimestamp", "openDate", "ctime",
                                                   "cTime", "createTime", "createdTime", "createdAt"});
    const qint64 closeTime = firstPositiveTime(raw, {"close_time", "closeTime", "closeTimestamp", "closeDate", "utime",
                                                    "uTime", "updateTime", "updatedTime", "updatedAt"});
    const double leverage = firstPositive(
        raw, {"leverage", "lever", "realLeverage", "openLeverage", "closeLeverage", "positionLeverage",
              "crossedMarginLeverage", "isolatedLongLever", "isolatedShortLever", "longLeverage", "shortLeverage"});
    double notional = firstPositive(raw, {"close_notional", "closeNotional", "close_amount", "closeAmount", "closeValue",
                                          "closePositionValue", "positionValue", "openNotional", "openAmount",
                                          "openValue", "notional"});
    if (!(notional > 0))
        notional = open * qty;
    const double marginField = firstPositive(raw, {"marginSize", "margin_size", "holdMargin", "hold_margin", "margin",
                                                   "positionMargin", "position_margin", "initialMargin",
                                                   "initial_margin", "openMargin"});
    double margin = 0;
    if (marginField > 0)
        // A margin within 2 % of the notional is the notional itself.
        margin = notional > 0 && leverage > 0 && std::abs(marginField - notional) <= notional * 0.02
            ? notional / leverage
            : marginField;
    else if (notional > 0 && leverage > 0)
        margin = notional / leverage;
    const double netValue = net.value_or(0);
    double pnlRatio = 0;
    if (ratio)
        pnlRatio = *ratio;
    else if (margin > 0)
        pnlRatio = netValue / margin * 100;
    else if (notional > 0)
        pnlRatio = netValue / notional * 100;
    const QString status = text(first(raw, {"status", "state", "positionStatus", "holdStatus"})).trimmed().toUpper();
    bool closed = closeTime > 0 || qty > 0 || netValue != 0;
    if (status.contains(QLatin1String("CLOSE")) || status.contains(QLatin1String("DONE"))
        || status.contains(QLatin1String("FINISH")) || status == QLatin1String("3") || status == QLatin1String("4"))
        closed = true;
    else if (status.contains(QLatin1String("OPEN")) || status.contains(QLatin1String("HOLD")))
        closed = false;
    bj::object r;
    r["symbol"] = jsonText(symbol);
    r["productType"] = jsonText(productType);
    r["marginCoin"] = jsonText(marginCoin);
    r["settleCoin"] = jsonText(marginCoin);
    r["side"] = jsonText(side);
    r["qty"] = qty > 0 ? bj::value(qty) : bj::value(nullptr);
    r["openAvgPrice"] = open > 0 ? bj::value(open) : bj::value(nullptr);
    r["closePrice"] = close > 0 ? bj::value(close) : bj::value(nullptr);
    r["unrealizedPnl"] = orNull(net);
    r["realizedPnl"] = orNull(net);
    r["pnlRatio"] = net || ratio ? bj::value(pnlRatio) : bj::value(nullptr);
    r["margin"] = margin;
    r["notional"] = notional;
    r["statusLabel"] = jsonText(label(closed ? "fully_closed_label" : "not_closed_position_label"));
    r["openTime"] = openTime;
    r["closeTime"] = closeTime;
    r["orderId"] = jsonText(text(first(raw, {"orderId", "trackingNo", "positionId"})));
    r["positionSide"] = jsonText(positionSide);
    r["leverage"] = leverage;
    r["marginType"] =
        jsonText(text(first(raw, {"marginMode", "margin_mode", "marginType", "posMode", "tradeMode"})).trimmed().toUpper());
    r["time"] = closeTime > 0 ? closeTime : openTime;
    r["closedQty"] = qty;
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
