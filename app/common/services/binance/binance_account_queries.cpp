/*
 * Turns Binance account JSON into the row objects the rest of the program reads, for futures
 * positions, orders and position history as well as spot orders and trades. Each mapper takes one
 * exchange object and returns a new row with common keys, derived amounts and translated labels.
 * Closed futures positions are not mapped but rebuilt by replaying trades in time order. Spot
 * order lists are mapped to one row, merged into the open orders by order id and collapsed by
 * group key. The symbol resolvers at the end pick which symbols to ask history for. The functions
 * keep no state between calls apart from constant lookup tables.
 */
#include "common/services/binance/binance_account_queries.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QDebug>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_rest.h"
#include "common/services/binance/binance_service.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi::binance {

namespace {

// The bytes are copied with their length, so the temporary UTF-8 buffer may end with the function.
bj::value jtext(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

// An absent key gives JSON null, so a mapped row still has the key. A present value is copied in
// the form it was sent, text or number.
bj::value raw(const bj::object& o, std::string_view key)
{
    const bj::value* v = field(o, key);
    return v ? *v : bj::value();
}

bj::value rawFirst(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const bj::value* v = present(o, k))
            return *v;
    return bj::value();
}

bool truthy(const bj::object& o, std::string_view key)
{
    return resolveBool(field(o, key));
}

// Only a readable isolatedMargin of exactly zero means CROSS. An object without the field counts
// as ISOLATED.
QString marginTypeOf(const bj::object& e)
{
    const auto iso = num(e, "isolatedMargin");
    return (iso && *iso == 0) ? QStringLiteral("CROSS") : QStringLiteral("ISOLATED");
}

bool perpetual(const QString& symbol)
{
    return GeneralUtils::resolveIsPerpetual(symbol);
}

qint64 timeOf(const bj::object& o, std::string_view key)
{
    return parseTimeToInt(field(o, key));
}

// The first readable value of a key list when it is above zero, else 0.
double firstPositive(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    const auto d = numFirst(o, keys);
    return d && *d > 0 ? *d : 0;
}

// The label of a code in the current language; fallback for a code the table does not hold.
QString labelText(const std::map<QString, QString>& keys, const QString& code, const QString& fallback)
{
    auto it = keys.find(code);
    return it == keys.end() ? fallback : lookUpText(it->second);
}

} // namespace

// The table holds translation keys, not texts, so it can be static and still follow a language
// change: the text is looked up on every call. An unknown status is shown as it came.
QString resolveOrderStatusLabel(const QString& status)
{
    static const std::map<QString, QString> keys = {
        {QStringLiteral("NEW"), QStringLiteral("new_label")},
        {QStringLiteral("PARTIALLY_FILLED"), QStringLiteral("partially_filled_label")},
        {QStringLiteral("FILLED"), QStringLiteral("fully_filled_label")},
        {QStringLiteral("CANCELED"), QStringLiteral("canceled_label")},
        {QStringLiteral("EXPIRED"), QStringLiteral("expired_label")},
        {QStringLiteral("REJECTED"), QStringLiteral("rejected_label")},
        {QStringLiteral("PENDING_CANCEL"), QStringLiteral("canceling_label")},
    };
    return labelText(keys, status.toUpper(), status);
}

// The type is matched as given, without a change of case, so the callers in this file pass it in
// upper case.
QString resolveFuturesOrderTypeLabel(const QString& type)
{
    static const std::map<QString, QString> keys = {
        {QStringLiteral("LIMIT"), QStringLiteral("limit_entrust_label")},
        {QStringLiteral("MARKET"), QStringLiteral("market_entrust_label")},
        {QStringLiteral("STOP"), QStringLiteral("stop_loss_limit_label")},
        {QStringLiteral("STOP_MARKET"), QStringLiteral("stop_loss_market_label")},
        {QStringLiteral("TAKE_PROFIT"), QStringLiteral("take_profit_limit_label")},
        {QStringLiteral("TAKE_PROFIT_MARKET"), QStringLiteral("take_profit_market_label")},
    };
    return labelText(keys, type, type);
}

// The same words differ from futures: spot STOP_LOSS and TAKE_PROFIT are the market variants, and
// the limit variants carry the _LIMIT suffix. An unknown type is returned in upper case.
QString resolveSpotOrderTypeLabel(const QString& type)
{
    static const std::map<QString, QString> keys = {
        {QStringLiteral("MARKET"), QStringLiteral("market_label")},
        {QStringLiteral("LIMIT"), QStringLiteral("limit_label")},
        {QStringLiteral("STOP_LOSS"), QStringLiteral("stop_loss_market_label")},
        {QStringLiteral("TAKE_PROFIT"), QStringLiteral("take_profit_market_label")},
        {QStringLiteral("STOP_LOSS_LIMIT"), QStringLiteral("stop_loss_limit_label")},
        {QStringLiteral("TAKE_PROFIT_LIMIT"), QStringLiteral("take_profit_limit_label")},
    };
    const QString upper = type.toUpper();
    return labelText(keys, upper, upper);
}

// Accepts "BTCUSDT"; refuses "BTCUSDC" for its ending, "BTCUSD_PERP" for the underscore and
// "btcusdt" for its case, so callers must convert to upper case first.
bool isValidBinanceUsdtFuturesSymbol(const QString& symbol)
{
    static const QRegularExpression re(QStringLiteral("^[A-Z0-9]+$"));
    return !symbol.isEmpty() && !symbol.contains(u'_') && re.match(symbol).hasMatch()
        && symbol.endsWith(QLatin1String("USDT"));
}

// Maps one open position. The sign of positionAmt becomes the side (zero counts as BUY) and qty is
// its absolute value. Note that closePrice carries the liquidation price here, while history rows
// put the real closing price under that key.
bj::object mapFuturesPosition(const bj::object& e)
{
    const QString symbol = rawText(e, "symbol");
    const double amt = num0(e, "positionAmt");
    const double mark = num0(e, "markPrice");
    const double liq = num0(e, "liquidationPrice");
    const double iso = num0(e, "isolatedMargin");
    const double init = num0(e, "initialMargin");
    const double maint = num0(e, "maintMargin");
    const double notional = num0(e, "notional");
    const double upnl = num0(e, "unRealizedProfit");
    const double absNotional = std::abs(notional);
    const bool isolated = marginTypeOf(e) == QLatin1String("ISOLATED");
    // Only an isolated position has a margin balance of its own. A cross position gets 0, which
    // also makes its marginRatio 0 below.
    const double marginBalance = isolated ? iso + upnl : 0;
    // The initial margin wins; the isolated margin stands in when it is zero or missing.
    const double margin = init > 0 ? init : iso;
    bj::object r;
    r["symbol"] = raw(e, "symbol");
    r["side"] = amt >= 0 ? "BUY" : "SELL";
    r["positionSide"] = raw(e, "positionSide");
    r["qty"] = std::abs(amt);
    r["openAvgPrice"] = GeneralUtils::formatDecimal(num0(e, "entryPrice"), std::nullopt, true, symbol);
    r["closePrice"] = liq;
    r["currentPrice"] = mark;
    r["unrealizedPnl"] = upnl;
    r["maintMarginRate"] = absNotional > 0 ? maint / absNotional : 0.0;
    // With isolated margin 50, profit 10 and maintenance margin 3 this is 3 / 60 = 0.05. A balance
    // used up by losses gives 0 and not a negative ratio.
    r["marginRatio"] = marginBalance > 0 ? maint / marginBalance : 0.0;
    r["margin"] = margin;
    r["marginBalance"] = marginBalance;
    r["maintMargin"] = maint;
    r["initialMargin"] = init;
    r["isolatedMargin"] = iso;
    r["notional"] = notional;
    // A percentage, unlike the two ratios above: a profit of 5 on a margin of 50 gives 10.
    r["pnlRatio"] = margin != 0 ? upnl / std::abs(margin) * 100 : 0.0;
    r["isPerpetual"] = perpetual(symbol);
    // Without a leverage field it is worked back from the amounts: a notional of 1000 on an
    // initial margin of 50 gives 20.
    if (const auto lev = num(e, "leverage"))
        r["leverage"] = *lev;
    else
        r["leverage"] = init > 0 ? absNotional / init : 0.0;
    r["marginType"] = jtext(marginTypeOf(e));
    r["takeProfitPrice"] = numFirst(e, {"takeProfit", "takeProfitPrice", "tp"}).value_or(0);
    r["stopLossPrice"] = numFirst(e, {"stopLoss", "stopLossPrice", "sl"}).value_or(0);
    const qint64 t = parseTimeToInt([&]() -> const bj::value* {
        for (auto k : {"openTime", "createTime", "updateTime", "time"})
            if (const bj::value* v = present(e, k))
                return v;
        return nullptr;
    }());
    r["openTime"] = t;
    r["time"] = t;
    return r;
}

namespace {

// An order that can only reduce or close a position. The open-order mappers need this before they
// read a stop price as take-profit or stop-loss, because a stop order may also open a position.
bool isProtective(const bj::object& e)
{
    return truthy(e, "reduceOnly") || truthy(e, "closePosition");
}

// Leverage-derived margin keys of regular open and history rows.
void putLeverageAndMargin(bj::object& r, const bj::object& e, double price, double origQty)
{
    // Without leverage both margin and marginRatio stay 0, which avoids a division by zero.
    const double lev = num0(e, "leverage");
    r["leverage"] = lev;
    r["marginType"] = jtext(marginTypeOf(e));
    const double value = price * origQty;
    const double margin = lev > 0 ? value / lev : 0;
    r["margin"] = margin;
    // Price 100 and quantity 2 at leverage 10 give value 200, margin 20 and ratio 0.1. The ratio
    // is thus one divided by the leverage whenever both are above zero.
    r["marginRatio"] = value > 0 ? margin / value : 0.0;
}

} // namespace

// Maps a regular open futures order. Fields that need no arithmetic are copied raw, while the
// values used in sums are read as numbers first.
bj::object mapFuturesLimitOrder(const bj::object& e)
{
    const QString type = rawText(e, "type").toUpper();
    const double price = num0(e, "price");
    const double origQty = num0(e, "origQty");
    const double stop = num0(e, "stopPrice");
    const bool protective = isProtective(e);
    bj::object r;
    r["symbol"] = raw(e, "symbol");
    r["side"] = raw(e, "side");
    r["type"] = raw(e, "type");
    r["typeLabel"] = jtext(resolveFuturesOrderTypeLabel(type));
    r["price"] = raw(e, "price");
    // qty is the order's value in the quote currency and baseQty the amount of the coin: 0.5 at
    // 200 gives 100 and 0.5. The filled amounts below stay in the coin.
    r["qty"] = origQty * price;
    r["baseQty"] = origQty;
    r["filledQty"] = raw(e, "executedQty");
    r["executedQty"] = raw(e, "executedQty");
    r["status"] = raw(e, "status");
    r["statusLabel"] = jtext(resolveOrderStatusLabel(rawText(e, "status")));
    r["timeInForce"] = raw(e, "timeInForce");
    r["stopPrice"] = raw(e, "stopPrice");
    double tp = firstPositive(e, {"tpTriggerPrice", "takeProfitPrice", "takeProfit", "tpPrice", "tp"});
    // No explicit price was given, so the order's own trigger is used, but only when the order
    // protects a position and its type says which side it guards.
    if (tp <= 0)
        tp = (protective && type.contains(QLatin1String("TAKE_PROFIT"))) ? stop : 0;
    double sl = firstPositive(e, {"slTriggerPrice", "stopLossPrice", "stopLoss", "slPrice", "sl"});
    // startsWith matters here: it takes STOP and STOP_MARKET, and no TAKE_PROFIT type can match.
    if (sl <= 0)
        sl = (protective && type.startsWith(QLatin1String("STOP"))) ? stop : 0;
    r["takeProfitPrice"] = tp;
    r["stopLossPrice"] = sl;
    r["time"] = rawFirst(e, {"time", "updateTime"});
    r["orderId"] = raw(e, "orderId");
    r["clientOrderId"] = raw(e, "clientOrderId");
    r["reduceOnly"] = raw(e, "reduceOnly");
    r["positionSide"] = raw(e, "positionSide");
    r["isPerpetual"] = perpetual(rawText(e, "symbol"));
    putLeverageAndMargin(r, e, price, origQty);
    r["isAlgo"] = false;
    return r;
}

// Maps a conditional order, whose fields have other names than those of a regular order. Where two
// names are listed the algo one is tried first, so the rows end up with the same keys as
// mapFuturesLimitOrder() and can share a list.
bj::object mapFuturesAlgoOpenOrder(const bj::object& e)
{
    QString type = rawText(e, "orderType");
    if (type.isEmpty())
        type = rawText(e, "type");
    type = type.toUpper();
    const auto trigger = numFirst(e, {"triggerPrice", "stopPrice"}).value_or(0);
    const double price = num0(e, "price");
    const bool protective = isProtective(e);
    bj::object r;
    r["symbol"] = raw(e, "symbol");
    r["side"] = raw(e, "side");
    r["type"] = jtext(type);
    r["typeLabel"] = jtext(resolveFuturesOrderTypeLabel(type));
    // A missing price becomes 0 rather than null, and the same goes for the filled quantity.
    r["price"] = present(e, "price") ? raw(e, "price") : bj::value(0);
    const double qty = numFirst(e, {"quantity", "origQty"}).value_or(0);
    // Unlike in regular orders, qty is the coin amount here and is not multiplied by the price.
    r["qty"] = qty;
    r["baseQty"] = qty;
    const bj::value actual = present(e, "actualQty") ? raw(e, "actualQty") : bj::value(0);
    r["filledQty"] = actual;
    r["executedQty"] = actual;
    const bj::value status = rawFirst(e, {"algoStatus", "status"});
    r["status"] = status;
    r["statusLabel"] = jtext(resolveOrderStatusLabel(text(&status)));
    r["timeInForce"] = raw(e, "timeInForce");
    r["workingType"] = raw(e, "workingType");
    r["priceProtect"] = raw(e, "priceProtect");
    r["stopPrice"] = trigger;
    double tp = firstPositive(e, {"tpTriggerPrice"});
    // The trigger price is preferred; the limit price steps in when there is no trigger. With
    // trigger 95 and price 94 the stop-loss below is shown as 95.
    if (tp <= 0)
        tp = (protective && type.contains(QLatin1String("TAKE_PROFIT"))) ? (trigger > 0 ? trigger : price) : 0;
    double sl = firstPositive(e, {"slTriggerPrice"});
    if (sl <= 0)
        sl = (protective && type.startsWith(QLatin1String("STOP"))) ? (trigger > 0 ? trigger : price) : 0;
    r["takeProfitPrice"] = tp;
    r["stopLossPrice"] = sl;
    r["time"] = rawFirst(e, {"updateTime", "createTime"});
    // orderId carries the algo id when there is one. algoId is kept beside it, and isAlgo tells
    // the two kinds of order apart.
    r["orderId"] = rawFirst(e, {"algoId", "orderId"});
    r["algoId"] = raw(e, "algoId");
    r["clientOrderId"] = rawFirst(e, {"clientAlgoId", "clientOrderId"});
    for (auto k : {"clientAlgoId", "strategySubId", "firstDrivenId", "secondDrivenId", "reduceOnly", "closePosition",
                   "positionSide"})
        r[k] = raw(e, k);
    r["isPerpetual"] = perpetual(rawText(e, "symbol"));
    r["leverage"] = num0(e, "leverage");
    r["marginType"] = jtext(marginTypeOf(e));
    r["isAlgo"] = true;
    return r;
}

// Maps a finished or past futures order. Amounts come in both units here: qty, quoteQty,
// executedQty and quoteExecutedQty are in the quote currency, while filledQty, baseQty and
// baseExecutedQty are in the coin.
bj::object mapFuturesLimitHistoryOrder(const bj::object& e)
{
    const QString type = rawText(e, "type").toUpper();
    const double priceRaw = num0(e, "price");
    const auto avg = num(e, "avgPrice");
    // An order without a limit price reports 0, so the average fill price is used for the amounts.
    const double price = priceRaw != 0 ? priceRaw : avg.value_or(0);
    const double origQty = num0(e, "origQty");
    const double executed = num0(e, "executedQty");
    const double cumQuote = num0(e, "cumQuote");
    const double stop = num0(e, "stopPrice");
    bj::object r;
    r["symbol"] = raw(e, "symbol");
    r["side"] = raw(e, "side");
    r["type"] = raw(e, "type");
    r["typeLabel"] = jtext(resolveFuturesOrderTypeLabel(type));
    r["price"] = price;
    if (!avg || *avg == 0) {
        r["avgPrice"] = "--";
    } else {
        // The shortest exact decimal text, with ".0" added to whole numbers: 100 is shown as
        // "100.0" and 100.25 stays as it is.
        QString t = QString::number(*avg, 'f', QLocale::FloatingPointShortest);
        if (!t.contains(u'.') && !t.contains(u'e'))
            t += QStringLiteral(".0");
        r["avgPrice"] = jtext(t);
    }
    // The ordered value, 200 * 0.5 = 100. When price or quantity is missing, the value that was
    // really traded takes its place.
    const double qty = (price > 0 && origQty > 0) ? price * origQty : cumQuote;
    r["qty"] = qty;
    r["quoteQty"] = qty;
    r["filledQty"] = executed;
    const double fillPrice = avg.value_or(0) > 0 ? *avg : price;
    // The reported quote total wins. Without it, executed quantity times fill price is used, so
    // 0.5 filled at an average of 201 gives 100.5; with nothing filled it is 0.
    const double quoteExecuted = cumQuote > 0 ? cumQuote : ((executed > 0 && fillPrice > 0) ? executed * fillPrice : 0);
    r["executedQty"] = quoteExecuted;
    r["quoteExecutedQty"] = quoteExecuted;
    r["baseQty"] = origQty;
    r["baseExecutedQty"] = executed;
    r["status"] = raw(e, "status");
    r["statusLabel"] = jtext(resolveOrderStatusLabel(rawText(e, "status")));
    r["timeInForce"] = raw(e, "timeInForce");
    r["stopPrice"] = raw(e, "stopPrice");
    double tp = firstPositive(e, {"tpTriggerPrice", "takeProfitPrice", "takeProfit", "tpPrice", "tp"});
    // The type alone decides here; reduceOnly and closePosition are not asked as they are for open
    // orders.
    if (tp <= 0)
        tp = type.contains(QLatin1String("TAKE_PROFIT")) ? stop : 0;
    double sl = firstPositive(e, {"slTriggerPrice", "stopLossPrice", "stopLoss", "slPrice", "sl"});
    if (sl <= 0)
        sl = type.startsWith(QLatin1String("STOP")) ? stop : 0;
    r["takeProfitPrice"] = tp;
    r["stopLossPrice"] = sl;
    r["time"] = rawFirst(e, {"time", "updateTime"});
    r["orderId"] = raw(e, "orderId");
    r["clientOrderId"] = raw(e, "clientOrderId");
    r["reduceOnly"] = raw(e, "reduceOnly");
    r["positionSide"] = raw(e, "positionSide");
    r["isPerpetual"] = perpetual(rawText(e, "symbol"));
    putLeverageAndMargin(r, e, price, origQty);
    return r;
}

// The algo client id is tried first, so an algo row is grouped by its own id and a regular row by
// clientOrderId.
QString resolveFuturesGroupKey(const bj::object& row)
{
    QString id = rawText(row, "clientAlgoId");
    if (id.isEmpty())
        id = rawText(row, "clientOrderId");
    return OrderRowRules::resolveGroupKeyFromClientId(id);
}

// Regular orders come first, then algo orders, each in the order given. groupKey is set only when
// the client id yields one, so its absence means a single order.
QList<Json> mergeFuturesOpenOrders(const QList<bj::object>& regular, const QList<bj::object>& algo)
{
    QList<Json> out;
    out.reserve(regular.size() + algo.size());
    for (const auto* list : {&regular, &algo}) {
        // The row is taken by value on purpose: it gets a key added and is then moved out, while
        // the caller's list stays as it was.
        for (bj::object row : *list) {
            if (const QString g = resolveFuturesGroupKey(row); !g.isEmpty())
                row["groupKey"] = jtext(g);
            out.append(Json(std::move(row)));
        }
    }
    return out;
}

// ---- position history ----

QString resolveMarginType(const bj::value* v)
{
    // Matches parts of the text in any case, so "cross" and "CROSSED" both give CROSS. Other text
    // is returned in upper case, and empty text stays empty.
    const QString t = text(v).toLower();
    if (t.contains(QLatin1String("isolated")))
        return QStringLiteral("ISOLATED");
    if (t.contains(QLatin1String("cross")))
        return QStringLiteral("CROSS");
    return t.toUpper();
}

// Signed change of position, counted so that opening in LONG and SHORT mode is positive. In SHORT
// mode a SELL of 2 gives +2 and a BUY -2. In all other modes BUY adds and anything else subtracts,
// so a one-way short is negative.
double resolvePositionDelta(const QString& positionSide, const QString& side, double qty)
{
    const bool buy = side.trimmed().toUpper() == QLatin1String("BUY");
    if (positionSide.trimmed().toUpper() == QLatin1String("SHORT"))
        return side.trimmed().toUpper() == QLatin1String("SELL") ? qty : -qty;
    return buy ? qty : -qty;
}

namespace {

// Sums of decimal quantities leave tiny remainders in floating point: 0.1 + 0.2 - 0.3 is about
// 5.6e-17. Below this bound a position counts as closed; without it the replay could miss the end
// of a position.
constexpr double kZero = 1e-10;

double snap(double v)
{
    return std::abs(v) < kZero ? 0 : v;
}

int signOf(double v)
{
    return v > kZero ? 1 : (v < -kZero ? -1 : 0);
}

// Brings seconds to milliseconds, so that times can be compared: 1700000000 becomes 1700000000000,
// while a value from 100000000000 up is taken as milliseconds already. Zero and negative values
// pass unchanged.
qint64 normTime(qint64 t)
{
    return (t > 0 && t < 100000000000LL) ? t * 1000 : t;
}

// Running totals of one position from its first opening trade to its close. Averages are worked
// out only at the end, as notional divided by quantity. The state is replaced as a whole after
// each close.
struct ReplayState
{
    // Signed as in resolvePositionDelta(), so a position in SHORT mode is positive here.
    double position = 0;
    double openedQty = 0;
    double openedNotional = 0;
    double closedQty = 0;
    double closedNotional = 0;
    double realizedPnl = 0;
    qint64 openTime = 0;
    QString side;
    // Signed amounts by asset, because fees may be paid in different assets that cannot be added
    // up.
    std::map<QString, double> commission;

    // True only when no trade has been counted since the start or the last close.
    bool empty() const { return signOf(position) == 0 && openedQty <= 0 && closedQty <= 0 && openTime == 0; }
};

void addCommission(ReplayState& s, const bj::object& trade, double share)
{
    const QString asset = rawText(trade, "commissionAsset").trimmed().toUpper();
    if (asset.isEmpty())
        return;
    // A commission is a cost: a positive amount counts negative, a negative one as it is.
    double amount = num0(trade, "commission");
    if (amount > 0)
        amount = -amount;
    // share is the part of the trade that belongs to this position: a fee of 0.04 at share 0.4
    // adds -0.016.
    amount *= share;
    if (amount == 0)
        return;
    s.commission[asset] += amount;
}

// SHORT is answered before the sign is looked at, because an open short in that mode has a
// positive position. Only the other modes can read the side from the sign.
QString sideFor(const QString& positionSide, int sign)
{
    if (positionSide == QLatin1String("SHORT"))
        return QStringLiteral("SELL");
    return sign > 0 ? QStringLiteral("BUY") : QStringLiteral("SELL");
}

// Writes one closed position as a row. Nothing is written when no opening quantity was counted,
// which also protects the division for the average price. Leverage and margin type are read from
// the closing trade.
void pushClosed(QList<Json>& out, const ReplayState& s, const QString& symbol, const QString& positionSide,
                qint64 closeTime, double priceFallback, const bj::object& rawForMeta)
{
    if (s.openedQty <= 0)
        return;
    // Two buys of 1 at 100 and at 110 give 210 / 2 = 105.
    const double openAvg = s.openedNotional / s.openedQty;
    const double close = s.closedQty > 0 ? s.closedNotional / s.closedQty : priceFallback;
    const double lev = std::abs(num0(rawForMeta, "leverage"));
    const double margin = lev > 0 ? s.openedNotional / lev : 0;
    // The return is measured against the margin, or against the full opening value when leverage
    // is unknown. A profit of 5 on 200 opened at leverage 10 is 25 percent; without leverage it is
    // 2.5 percent.
    const double base = margin > 0 ? margin : s.openedNotional;
    // Only fees paid in USDT can be set against the profit directly. Fees in other assets appear
    // in commissionByAsset but not in commission or netPnl.
    const auto usdt = s.commission.find(QStringLiteral("USDT"));
    const double commission = usdt == s.commission.end() ? 0 : usdt->second;
    bj::object r;
    r["symbol"] = jtext(symbol);
    r["side"] = jtext(s.side);
    r["positionSide"] = jtext(positionSide);
    r["qty"] = s.openedQty;
    r["openAvgPrice"] = openAvg;
    r["closePrice"] = close;
    r["currentPrice"] = close;
    r["unrealizedPnl"] = s.realizedPnl;
    r["pnlRatio"] = base > 0 ? s.realizedPnl / base * 100 : 0.0;
    r["openTime"] = s.openTime;
    r["closeTime"] = closeTime;
    r["time"] = closeTime;
    r["status"] = "CLOSED";
    r["statusLabel"] = jtext(lookUpText(QStringLiteral("fully_closed_label")));
    r["isPerpetual"] = perpetual(symbol);
    r["realizedPnl"] = s.realizedPnl;
    r["commission"] = commission;
    bj::object byAsset;
    for (const auto& [asset, amount] : s.commission)
        byAsset[asset.toStdString()] = amount;
    r["commissionByAsset"] = std::move(byAsset);
    // An addition, because the fees are already negative: 5 and -0.08 give 4.92.
    r["netPnl"] = s.realizedPnl + commission;
    r["leverage"] = lev;
    const bj::value* mt = present(rawForMeta, "marginType");
    r["marginType"] = mt ? jtext(text(mt)) : bj::value("");
    r["margin"] = margin;
    r["marginRatio"] = 0.0;
    r["notional"] = s.openedNotional;
    out.append(Json(std::move(r)));
}

} // namespace

// Rebuilds closed positions by replaying the trades of each symbol and position side. A row is
// written when the running position returns to zero or changes sign. A position still open after
// the last trade gives no row.
QList<Json> buildFuturesPositionHistoryFromTrades(QList<bj::object> trades)
{
    // The replay depends on time order. The sort is stable, so trades with equal times keep the
    // order they came in. It must also come before the grouping, which stores pointers to the
    // elements of this list.
    std::stable_sort(trades.begin(), trades.end(), [](const bj::object& a, const bj::object& b) {
        return normTime(timeOf(a, "time")) < normTime(timeOf(b, "time"));
    });
    // Keeps the groups in order of first appearance, which the map would lose by sorting its keys.
    QStringList order;
    std::map<QString, QList<const bj::object*>> groups;
    for (const bj::object& t : trades) {
        // A trade without a position side belongs to one-way mode, so it shares the BOTH group.
        QString ps = rawText(t, "positionSide").toUpper();
        if (ps.isEmpty())
            ps = QStringLiteral("BOTH");
        const QString key = rawText(t, "symbol").toUpper() + u'|' + ps;
        if (!groups.count(key))
            order << key;
        groups[key].append(&t);
    }
    QList<Json> out;
    for (const QString& key : order) {
        const QString symbol = key.section(u'|', 0, 0);
        const QString ps = key.section(u'|', 1);
        ReplayState s;
        for (const bj::object* tp : groups[key]) {
            const bj::object& t = *tp;
            const double qty = num0(t, "qty");
            const double price = num0(t, "price");
            const double notional = num(t, "quoteQty").value_or(price * qty);
            const double pnl = num0(t, "realizedPnl");
            const qint64 time = normTime(timeOf(t, "time"));
            const QString side = rawText(t, "side").toUpper();
            if (qty == 0)
                continue;
            // A trade that realizes profit while nothing is open closes a position whose opening
            // is not in the list. Counting it would start a false position in the opposite
            // direction, so it is left out.
            if (s.empty() && std::abs(pnl) > kZero) {
                qDebug().noquote() << "[Binance][Futures][history-position][skip-leading-partial-trade] symbol=" + symbol
                                          + " positionSide=" + ps + " side=" + side + " qty=" + QString::number(qty)
                                          + " realizedPnl=" + QString::number(pnl) + " time=" + QString::number(time);
                continue;
            }
            const double delta = resolvePositionDelta(ps, side, qty);
            if (delta == 0)
                continue;
            const double current = snap(s.position);
            const double next = snap(current + delta);
            // One trade closes the position and opens the opposite one. Holding +2, a sale of 5
            // gives delta -5 and next -3, so the trade is split into 2 that close and 3 that open.
            if (signOf(current) != 0 && signOf(next) != 0 && signOf(current) != signOf(next)) {
                // In that example 2 / 5 = 0.4 of the fee goes to the closed position, and the
                // remaining 0.6 to the new one below.
                const double share = std::abs(current) / std::abs(delta);
                addCommission(s, t, share);
                s.closedQty += std::abs(current);
                s.closedNotional += std::abs(current) * price;
                // Only the closing part of a trade realizes profit, so the full amount belongs to
                // the old position.
                s.realizedPnl += pnl;
                s.position = 0;
                pushClosed(out, s, symbol, ps, time, price, t);
                // The old row has been written, so the totals must start from zero before the
                // remainder opens the new position.
                s = ReplayState();
                const double remainder = std::max(0.0, std::abs(delta) - std::abs(current));
                if (remainder > 0) {
                    addCommission(s, t, remainder / std::abs(delta));
                    // The new position takes the direction of the trade: a remainder of 3 from a
                    // sale gives -3, with opening quantity 3 and the trade's time as opening time.
                    s.position = snap(remainder * signOf(delta));
                    s.openedQty = remainder;
                    s.openedNotional = price * remainder;
                    s.openTime = time;
                    s.side = sideFor(ps, signOf(s.position));
                }
                continue;
            }
            addCommission(s, t, 1.0);
            // The first trade from flat sets the opening time and side; later additions leave both
            // alone.
            if (signOf(current) == 0) {
                s.openTime = time;
                s.side = sideFor(ps, signOf(delta));
            }
            // A trade against the position closes part of it. All others, including the first from
            // flat, add to the opening totals that give the average price.
            if (signOf(current) != 0 && signOf(delta) != signOf(current)) {
                s.closedQty += std::abs(delta);
                s.closedNotional += std::abs(delta) * price;
                s.realizedPnl += pnl;
            } else {
                s.openedQty += std::abs(delta);
                s.openedNotional += notional;
            }
            s.position = next;
            // Exactly flat again. This test relies on snap() having turned rounding leftovers into
            // zero.
            if (signOf(next) == 0 && s.openedQty > 0) {
                pushClosed(out, s, symbol, ps, time, price, t);
                s = ReplayState();
            }
        }
    }
    // Newest close first across all symbols, since the rows were written group by group.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        return JsonRead::integer(a, "time") > JsonRead::integer(b, "time");
    });
    return out;
}

// ---- spot ----

bj::object mapSpotOrder(const bj::object& e)
{
    const QString type = rawText(e, "type");
    const QString upper = type.toUpper();
    // A conditional order, recognised by its type: STOP_LOSS, STOP_LOSS_LIMIT and both TAKE_PROFIT
    // types match, LIMIT and MARKET do not. It sets both isAlgo and isPlan.
    const bool plan = upper.contains(QLatin1String("STOP")) || upper.contains(QLatin1String("TAKE_PROFIT"));
    bj::object r;
    r["symbol"] = raw(e, "symbol");
    r["side"] = raw(e, "side");
    r["type"] = jtext(type);
    // Without a type the label key is left out rather than set to an empty text.
    if (!type.isEmpty())
        r["typeLabel"] = jtext(resolveSpotOrderTypeLabel(type));
    r["price"] = raw(e, "price");
    r["qty"] = raw(e, "origQty");
    r["filledQty"] = raw(e, "executedQty");
    r["executedQty"] = raw(e, "executedQty");
    r["stopPrice"] = raw(e, "stopPrice");
    r["triggerPrice"] = raw(e, "stopPrice");
    r["origQuoteOrderQty"] = raw(e, "origQuoteOrderQty");
    // The requested quote amount is preferred, then the amount traded so far. The spelling
    // "cummulative" is that of the Binance API and must stay.
    r["quoteQty"] = rawFirst(e, {"origQuoteOrderQty", "cummulativeQuoteQty"});
    r["quoteExecutedQty"] = raw(e, "cummulativeQuoteQty");
    r["status"] = raw(e, "status");
    r["statusLabel"] = jtext(resolveOrderStatusLabel(rawText(e, "status")));
    r["time"] = rawFirst(e, {"time", "updateTime"});
    for (auto k : {"updateTime", "timeInForce", "orderId", "clientOrderId", "orderListId", "listClientOrderId",
                   "contingencyType"})
        r[k] = raw(e, k);
    r["isAlgo"] = plan;
    r["isPlan"] = plan;
    return r;
}

bj::object mapSpotTrade(const bj::object& e)
{
    QString type = rawText(e, "type");
    if (type.isEmpty())
        type = rawText(e, "orderType");
    type = type.toUpper();
    const bj::value* buyer = field(e, "isBuyer");
    bj::object r;
    r["symbol"] = raw(e, "symbol");
    // Only a real JSON true gives BUY. A missing flag, or one sent as text, gives SELL.
    r["side"] = (buyer && buyer->is_bool() && buyer->get_bool()) ? "BUY" : "SELL";
    r["type"] = jtext(type);
    if (!type.isEmpty())
        r["typeLabel"] = jtext(resolveSpotOrderTypeLabel(type));
    r["price"] = raw(e, "price");
    r["qty"] = raw(e, "qty");
    r["quoteQty"] = raw(e, "quoteQty");
    r["fee"] = raw(e, "commission");
    r["feeAsset"] = raw(e, "commissionAsset");
    r["time"] = raw(e, "time");
    r["orderId"] = raw(e, "orderId");
    r["tradeId"] = raw(e, "id");
    return r;
}

namespace {

// Marks group keys of spot order lists. Writer and reader share it: resolveSpotOrderListGroupKey()
// accepts a stored groupKey only with this prefix.
const QString kListPrefix = QStringLiteral("binance:spot:list:");

bool stopOrTp(const QString& upper)
{
    return upper.contains(QLatin1String("STOP")) || upper.contains(QLatin1String("TAKE_PROFIT"));
}

QString upperType(const bj::object& o)
{
    return rawText(o, "type").toUpper();
}

// Chooses the leg that represents the group. A client id ending in "main" wins, then a leg that is
// neither stop nor take-profit, then the first one. The result points into legs, so the list must
// not change while it is used; an empty list gives nullptr.
const bj::object* mainLeg(const QList<bj::object>& legs)
{
    for (const auto& l : legs) {
        const QString c = rawText(l, "clientOrderId").toLower();
        if (c.endsWith(QLatin1String("_main")) || c.endsWith(QLatin1String("main")))
            return &l;
    }
    for (const auto& l : legs)
        if (parseTimeToInt(field(l, "workingTime")) >= 0 && !stopOrTp(upperType(l)))
            return &l;
    for (const auto& l : legs)
        if (!stopOrTp(upperType(l)))
            return &l;
    return legs.isEmpty() ? nullptr : &legs.front();
}

// Returns the first of the two values that is above zero, else 0, so a leg without a trigger price
// falls back on its limit price.
double firstPositiveOf(const bj::object& o, std::string_view a, std::string_view b)
{
    const double x = num0(o, a);
    if (x > 0)
        return x;
    const double y = num0(o, b);
    return y > 0 ? y : 0;
}

bool plainLimit(const QString& upper)
{
    return upper == QLatin1String("LIMIT_MAKER") || upper == QLatin1String("LIMIT");
}

// Finds the take-profit price of a group. A leg of a TAKE_PROFIT type settles it. Otherwise a
// plain limit leg on the profit side of the main leg is taken, since a list may carry its target
// as an ordinary limit order.
double listTakeProfit(const QList<bj::object>& legs, const bj::object* main)
{
    for (const auto& l : legs) {
        if (upperType(l).contains(QLatin1String("TAKE_PROFIT"))) {
            if (const double v = firstPositiveOf(l, "stopPrice", "price"); v > 0)
                return v;
        }
    }
    const QString mainSide = main ? rawText(*main, "side").toUpper() : QString();
    const double mainPrice = main ? num0(*main, "price") : 0;
    for (const auto& l : legs) {
        // Compared by address, so main must point into this very list and not to a copy.
        if (&l == main)
            continue;
        const QString t = upperType(l);
        if (t.startsWith(QLatin1String("STOP")) || t.contains(QLatin1String("STOP_LOSS")) || !plainLimit(t))
            continue;
        const double p = num0(l, "price");
        if (p <= 0 || mainPrice <= 0 || mainSide.isEmpty())
            continue;
        // With a main BUY at 100 a limit leg at 110 is the target and one at 95 is not. For a main
        // SELL the lower price counts.
        if (mainSide == QLatin1String("BUY") ? p > mainPrice : p < mainPrice)
            return p;
    }
    return 0;
}

// The mirror of listTakeProfit(): a stop leg settles it, otherwise a plain limit leg on the losing
// side of the main leg is taken.
double listStopLoss(const QList<bj::object>& legs, const bj::object* main)
{
    for (const auto& l : legs) {
        const QString t = upperType(l);
        if (t.startsWith(QLatin1String("STOP")) || t.contains(QLatin1String("STOP_LOSS"))) {
            if (const double v = firstPositiveOf(l, "stopPrice", "price"); v > 0)
                return v;
        }
    }
    const QString mainSide = main ? rawText(*main, "side").toUpper() : QString();
    const double mainPrice = main ? num0(*main, "price") : 0;
    for (const auto& l : legs) {
        if (&l == main)
            continue;
        const QString t = upperType(l);
        if (t.contains(QLatin1String("TAKE_PROFIT")) || !plainLimit(t))
            continue;
        const double v = firstPositiveOf(l, "stopPrice", "price");
        if (v <= 0 || mainPrice <= 0 || mainSide.isEmpty())
            continue;
        // With a main BUY at 100 a leg at 95 counts as the stop, and for a main SELL one above
        // 100. A leg at the same price is neither stop nor target.
        if (mainSide == QLatin1String("BUY") ? v < mainPrice : v > mainPrice)
            return v;
    }
    return 0;
}

// Writes each price under its long and short name. A price of 0 means not found and leaves the
// row's existing keys untouched.
void putTpSl(bj::object& row, double tp, double sl)
{
    if (tp > 0) {
        row["takeProfitPrice"] = tp;
        row["tp"] = tp;
    }
    if (sl > 0) {
        row["stopLossPrice"] = sl;
        row["sl"] = sl;
    }
}

bj::array toArray(const QList<bj::object>& rows)
{
    bj::array a;
    for (const auto& r : rows)
        a.push_back(r);
    return a;
}

} // namespace

// Maps an order list to a single row: a copy of its main leg with the prices of the whole group
// and all legs attached. An empty object means that the list had no readable leg.
bj::object mapSpotOpenOrderList(const bj::object& list)
{
    QList<bj::object> legs;
    if (const bj::value* reports = field(list, "orderReports"); reports && reports->is_array()) {
        for (const auto& e : reports->get_array()) {
            if (!e.is_object())
                continue;
            bj::object leg = mapSpotOrder(e.get_object());
            // The list's own values replace those of the leg, so that all legs carry the same ids.
            for (auto k : {"orderListId", "listClientOrderId", "contingencyType"})
                leg[k] = raw(list, k);
            legs.append(std::move(leg));
        }
    }
    if (legs.isEmpty())
        return {};
    // main points into legs, which is complete by now; appending after this could leave the
    // pointer dangling.
    const bj::object* main = mainLeg(legs);
    bj::object row = *main;
    putTpSl(row, listTakeProfit(legs, main), listStopLoss(legs, main));
    // The client's list id is preferred for the key and the numeric id is the fallback. With
    // neither, the row has no groupKey but is still marked as grouped.
    QString id = rawText(list, "listClientOrderId");
    if (id.isEmpty())
        id = rawText(list, "orderListId");
    if (!id.isEmpty())
        row["groupKey"] = jtext(kListPrefix + id);
    row["isGrouped"] = true;
    row["groupedOrderCount"] = legs.size();
    row["groupedOrders"] = toArray(legs);
    for (auto k : {"orderListId", "listClientOrderId", "contingencyType"})
        row[k] = raw(list, k);
    row["binanceSpotOrderList"] = true;
    return row;
}

// Adds order lists to the open orders without showing an order twice. A list whose main order is
// already there updates that row; any other is appended.
QList<bj::object> mergeSpotOrderListsIntoOpenOrders(QList<bj::object> open, const QList<bj::object>& lists)
{
    if (lists.isEmpty())
        return open;
    // Both maps hold positions rather than pointers, because appending to open may move its
    // elements.
    std::map<QString, int> byOrderId;
    std::map<QString, int> byClientId;
    auto index = [&](int i) {
        if (const QString id = rawText(open[i], "orderId"); !id.isEmpty())
            byOrderId[id] = i;
        if (const QString id = rawText(open[i], "clientOrderId"); !id.isEmpty())
            byClientId[id] = i;
    };
    for (int i = 0; i < open.size(); ++i)
        index(i);
    for (const bj::object& list : lists) {
        bj::object row = mapSpotOpenOrderList(list);
        if (row.empty())
            continue;
        int found = -1;
        // The client id is consulted only when the row has no order id. An order id that is not
        // found does not fall back on it.
        if (const QString id = rawText(row, "orderId"); !id.isEmpty()) {
            if (auto it = byOrderId.find(id); it != byOrderId.end())
                found = it->second;
        } else if (const QString cid = rawText(row, "clientOrderId"); !cid.isEmpty()) {
            if (auto it = byClientId.find(cid); it != byClientId.end())
                found = it->second;
        }
        if (found < 0) {
            open.append(std::move(row));
            // The new row is indexed as well, so a later list with the same main order updates it
            // instead of adding another.
            index(int(open.size()) - 1);
        } else {
            // Keys of the list row overwrite, and keys that only the open order has are kept.
            for (const auto& kv : row)
                open[found][kv.key()] = kv.value();
        }
    }
    return open;
}

// Gives the key that ties the legs of one list together, or an empty text for an order on its own.
// It tries the numeric list id, then the client's list id, then a key stored earlier.
QString resolveSpotOrderListGroupKey(const bj::object& row)
{
    static const QRegularExpression digits(QStringLiteral("^\\d{1,20}$"));
    const QString id = rawText(row, "orderListId");
    // Only digits count, so the -1 that Binance sends for an order outside any list fails the
    // match, and 0 is refused separately.
    if (digits.match(id).hasMatch() && id != QLatin1String("0"))
        return kListPrefix + id;
    if (const QString cid = rawText(row, "listClientOrderId"); !cid.isEmpty())
        return kListPrefix + cid;
    if (const QString g = rawText(row, "groupKey"); g.startsWith(kListPrefix))
        return g;
    return {};
}

// Replaces the orders of each group by one row built from its main leg, as mapSpotOpenOrderList()
// does, and leaves single orders alone.
QList<bj::object> collapseSpotGroupedOpenOrders(const QList<bj::object>& rows)
{
    if (rows.isEmpty())
        return rows;
    QList<bj::object> singles;
    QStringList order;
    std::map<QString, QList<bj::object>> groups;
    for (const auto& r : rows) {
        const QString key = resolveSpotOrderListGroupKey(r);
        if (key.isEmpty()) {
            singles.append(r);
            continue;
        }
        if (!groups.count(key))
            order << key;
        groups[key].append(r);
    }
    // With no groups the input goes back as it is, in its own order and without the sort at the
    // end.
    if (order.isEmpty())
        return rows;
    QList<bj::object> out = singles;
    for (const QString& key : order) {
        const QList<bj::object>& members = groups[key];
        // A lone member keeps its row unchanged. This includes rows that already stand for a whole
        // list, whose groupedOrders would otherwise be replaced by just themselves.
        if (members.size() == 1) {
            out.append(members.front());
            continue;
        }
        const bj::object* main = mainLeg(members);
        // A copy, because groupedOrders below must hold the members as they were, main leg
        // included.
        bj::object row = *main;
        putTpSl(row, listTakeProfit(members, main), listStopLoss(members, main));
        row["groupKey"] = jtext(key);
        row["isGrouped"] = true;
        row["groupedOrderCount"] = members.size();
        row["groupedOrders"] = toArray(members);
        row["binanceSpotOrderList"] = true;
        out.append(std::move(row));
    }
    // Sorts newest first by time, with updateTime standing in where time is 0. Rows with equal
    // times keep their order, single orders before groups.
    auto timeKey = [](const bj::object& r) {
        const qint64 t = parseTimeToInt(field(r, "time"));
        return t != 0 ? t : parseTimeToInt(field(r, "updateTime"));
    };
    std::stable_sort(out.begin(), out.end(),
                     [&](const bj::object& a, const bj::object& b) { return timeKey(a) > timeKey(b); });
    return out;
}

QStringList resolveSpotHistorySymbols(const QStringList& chartSymbols)
{
    QStringList out;
    int taken = 0;
    for (const QString& s : chartSymbols) {
        const QString t = s.trimmed().toUpper();
        if (t.isEmpty())
            continue;
        // The limit counts entries that are not blank, repeats included, and stops at the
        // twenty-first.
        if (++taken > 20)
            break;
        // A symbol asked twice would list its orders twice.
        if (!out.contains(t))
            out << t;
    }
    return out;
}

// Picks at most 20 distinct USDT futures symbols from the charts, in chart order, and checks them
// against the catalogue when there is one.
QStringList resolveFuturesHistorySymbols(const QList<QMap<QString, QString>>& chartSymbols,
                                         const QList<Json>& catalogue)
{
    // An entry without a mode counts as USDT, both in the catalogue and in the charts.
    auto usdtMode = [](const QString& m) {
        const QString t = m.trimmed().toUpper();
        return t.isEmpty() || t == QLatin1String("USDT");
    };
    QSet<QString> known;
    for (const Json& row : catalogue) {
        const QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
        if (isValidBinanceUsdtFuturesSymbol(s) && usdtMode(JsonRead::str(row, "mode")))
            known.insert(s);
    }
    QStringList out;
    for (const auto& entry : chartSymbols) {
        const QString s = entry.value(QStringLiteral("symbol")).trimmed().toUpper();
        if (!isValidBinanceUsdtFuturesSymbol(s) || !usdtMode(entry.value(QStringLiteral("mode"))))
            continue;
        // An empty set means that the catalogue gave no usable symbol. The check is then skipped,
        // since it would otherwise reject every chart symbol.
        if (!known.isEmpty() && !known.contains(s))
            continue;
        if (out.contains(s))
            continue;
        out << s;
        // Counts accepted symbols only, so refused and repeated entries do not use up places.
        if (out.size() == 20)
            break;
    }
    return out;
}

} // namespace morvi::binance
