/*
 * Moves, sets and clears the price lines of Bitget orders and positions: limit prices, trigger
 * prices and the take-profit and stop-loss legs. modifyTpSl, clearTpSl and modifyLimit route a
 * change by market and by whether the line belongs to an order or a position. The methods behind
 * them check the row, build a request and change the order in place through an adapter; some
 * protective and spot orders can instead be cancelled and submitted anew. What succeeds is written
 * to the shared lists and cues held by `svc`, so the local rows follow before the exchange's own
 * list is read again.
 */
#include <cmath>

#include <QDebug>
#include <QSet>

#include "common/i18n/translation.h"
#include "common/services/bitget/bitget_orders.h"
#include "common/services/config_service.h"
#include "global/service_registry.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/bitget/bitget_trade_lines.h"
#include "common/services/order/order_positions.h"
#include "common/services/order_service.h"
#include "common/services/order/trade_line_log.h"
#include "common/trading/trade_line_rule_support.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"

namespace morvi {

// A leg passed as nullopt becomes 0, and in the called method 0 means that the order shall have no
// such leg. A caller that wants to keep a leg must therefore pass its present price.
QCoro::Task<std::optional<OrderResult>> BitgetTradeLines::updateSpotOpenOrderTpSl(QString accountKey, OrderRow row,
                                                                                QString symbol,
                                                                                std::optional<double> stopLossPrice,
                                                                                std::optional<double> takeProfitPrice)
{
    co_return co_await updateBitgetSpotOpenOrderTpSlByAccountKey(std::move(accountKey), std::move(row),
                                                                 std::move(symbol), stopLossPrice.value_or(0),
                                                                 takeProfitPrice.value_or(0));
}

// Unlike the spot variant this one takes a flag per leg. The price of a leg whose flag is false is
// ignored, and the row's own price is used in its place. The stop loss comes before the take
// profit in both the flags and the prices.
QCoro::Task<std::optional<OrderResult>> BitgetTradeLines::updateFuturesOpenOrderTpSl(
    QString accountKey, OrderRow row, QString symbol, bool stopLossChanged, bool takeProfitChanged,
    double stopLossPrice, double takeProfitPrice)
{
    co_return co_await updateBitgetOpenOrderTpSlByAccountKey(std::move(accountKey), std::move(row), std::move(symbol),
                                                             stopLossChanged, takeProfitChanged, stopLossPrice,
                                                             takeProfitPrice);
}

namespace R = OrderRowRules;
namespace TL = TradeLineModifyRules;

namespace {

using trade_line_log::n;

// The translated texts used through this helper have a "platform" placeholder, which is filled
// here.
QString withBitget(const char* key)
{
    return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("platform"), QStringLiteral("Bitget")}});
}

// A local refusal. The notSent mark tells the caller that nothing reached the exchange, so there
// is no uncertain state to read again.
OrderResult refusal(const char* key, const char* reason)
{
    return OrderResult::fail(withBitget(key), QStringLiteral("Bitget"), QString::fromLatin1(reason))
        .withDelivery(OrderDelivery::notSent);
}

// Brings the plan type to one spelling. Short names are expanded, so "PTP" becomes "pos_profit",
// and other names pass through in lower case. Callers rely on two properties: an empty result
// means that the row names no plan, and the prefix "pos_" marks an order for the whole position.
QString planTypeOf(const OrderRow& row)
{
    QString p = R::trimmed(row, "planType");
    if (p.isEmpty())
        p = R::trimmed(row, "rawPlanType");
    p = p.toLower();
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

// Falls back to `mode` when the row has no productType. An empty result is possible; the methods
// that change a price refuse such a row, because the request needs the category.
QString productTypeOf(const OrderRow& row)
{
    return R::firstNonEmptyTrimmed(row, {"productType", "mode"});
}

// Looks through three field names and falls back to fill_price, so a plan or TP/SL request names a
// price source even when the row does not.
QString triggerTypeOf(const OrderRow& row)
{
    const QString t = R::firstNonEmptyTrimmed(row, {"triggerType", "triggerPriceType", "planTriggerType"});
    return t.isEmpty() ? QStringLiteral("fill_price") : t;
}

// The price one TP/SL leg of an order fires on, as its row names it; empty when it names none.
QString legTriggerTypeOf(const OrderRow& row, bool takeProfit)
{
    return R::trimmed(row, takeProfit ? "tpTriggerBy" : "slTriggerBy");
}

// A plain order's preset TP/SL change, each leg on its own price source.
BitgetOrderChange presetChange(const OrderRow& row, const QString& symbol, const QString& category,
                               const QString& orderId, const QString& clientOid, std::optional<double> tp,
                               std::optional<double> sl, const BitgetSymbolMeta& meta)
{
    // Price and size stay nullopt, so the change concerns the legs and not the order itself. The
    // values are matched to the fields by position: a field added to the middle of
    // BitgetOrderChange would shift them without a clear error.
    BitgetOrderChange change{symbol, category, orderId, clientOid, std::nullopt, std::nullopt, tp, sl, meta,
                             legTriggerTypeOf(row, true)};
    change.stopLossTriggerType = legTriggerTypeOf(row, false);
    return change;
}

// A positive baseQty wins. Otherwise the sign of qty is dropped, so a row with qty -0.5 has a size
// of 0.5. The result can still be 0, which some callers refuse.
double sizeOf(const OrderRow& row)
{
    const double base = R::num(row, "baseQty");
    return base > 0 ? base : std::fabs(R::num(row, "qty"));
}

// Writes the price under its five field names at once. Readers such as the spot modify below take
// the first name that is present, so a single name left behind could show the old price. The row
// is taken by value; the caller's row stays as it was.
OrderRow withPrice(OrderRow row, double price)
{
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        row[k] = price;
    return row;
}

// Turns "no price" into nullopt for the request builders. Zero and negative values both count as
// none, and so does NaN, because the comparison is false for it.
std::optional<double> positive(double v)
{
    return v > 0 ? std::optional<double>(v) : std::nullopt;
}

double legOf(const OrderRow& row, bool isTakeProfit)
{
    return isTakeProfit ? R::resolveInlineTakeProfitPrice(row) : R::resolveInlineStopLossPrice(row);
}

// Tells which position an order protects. Its own positionSide wins; without one the side is
// inferred from the closing direction: a SELL closes a LONG and a BUY closes a SHORT. An order
// with neither gives an empty string, which callers must not take for a match.
QString sideKeyOfProtective(const OrderRow& row)
{
    const QString own = R::resolvePositionKeySide(R::trimmed(row, "positionSide"), QString());
    if (!own.isEmpty())
        return own;
    const QString side = R::upperTrimmed(row, "side");
    return side == QLatin1String("SELL") ? QStringLiteral("LONG") : side == QLatin1String("BUY") ? QStringLiteral("SHORT") : QString();
}

// Two leg prices that differ by no more than this are the same price, so rounding noise does not
// trigger a request.
constexpr double kTpSlTolerance = 1e-8;

// A spot order's quantity left to fill; its whole quantity when nothing (or more than all) is left.
double spotRemainingQty(const OrderRow& row)
{
    // With qty 2 and 0.5 filled this gives 1.5. An executedQty that is present wins even when it
    // is 0, so filledQty is then not looked at.
    const double q = R::num(row, "qty");
    const double f = R::present(row, "executedQty") ? R::num(row, "executedQty") : R::num(row, "filledQty");
    if (q - f > 1e-8)
        return q - f;
    return q > 0 ? q : 0;
}

// Repeated multiplication instead of std::pow keeps the powers exact for as long as a double can
// hold them, up to 10 to the 22nd. An n of 0 or less gives 1.
double tenPower(int n)
{
    double k = 1;
    for (int i = 0; i < n; ++i)
        k *= 10;
    return k;
}

// Cuts towards zero instead of rounding: with two decimals 10.019 becomes 10.01. A negative n
// means that the scale is unknown and returns the value untouched.
double cutDecimals(int n, double v)
{
    if (n < 0)
        return v;
    const double k = tenPower(n);
    // Past the noise of binary fractions: 10.01 * 100 is 1000.99...
    return std::trunc(v * k + (v < 0 ? -1e-7 : 1e-7)) / k;
}

// Rounds to the nearest step, halves away from zero: 2450.507 with two decimals becomes 2450.51. A
// negative n returns the value as it is.
double roundDecimals(int n, double v)
{
    if (n < 0)
        return v;
    const double k = tenPower(n);
    return std::round(v * k) / k;
}

// The decimals a price text shows (trailing zeros dropped); -1 when it is no price.
int decimalsOf(const Json* v)
{
    if (!v || v->is_null())
        return -1;
    QString t = JsonRead::asStr(*v).trimmed();
    bool ok = false;
    // A price of zero is treated like no price, so an unset leg stored as "0" does not count as a
    // price with no decimals.
    if (t.isEmpty() || !(t.toDouble(&ok) > 0) || !ok)
        return -1;
    // Zeros are dropped only behind a decimal point, so "0.0100" counts two decimals while "100"
    // keeps its zeros and counts none. The point itself goes too when nothing is left behind it,
    // as in "1.0".
    if (t.contains(u'.')) {
        while (t.endsWith(u'0'))
            t.chop(1);
        if (t.endsWith(u'.'))
            t.chop(1);
    }
    const qsizetype dot = t.lastIndexOf(u'.');
    return dot < 0 ? 0 : int(t.size() - dot - 1);
}

// Takes the text as a whole: "4" gives 4, while "4.5", an empty text or null gives nullopt, which
// lets the caller go on to its next source.
std::optional<int> wholeNumber(const Json* v)
{
    if (!v || v->is_null())
        return std::nullopt;
    bool ok = false;
    const int n = JsonRead::asStr(*v).trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

// Returns the text of the problem, or an empty string when the price is on the right side. For a
// BUY at 100 a take profit of 100 is refused and 101 passes; a stop loss of 100 is refused and 99
// passes. For a SELL it is the reverse. A row with an unknown side is not judged here.
QString spotDirectionProblem(const QString& side, bool isTakeProfit, double price, double orderPrice)
{
    const bool buy = side == QLatin1String("BUY");
    if (!buy && side != QLatin1String("SELL"))
        return {};
    // Equality counts as wrong in all four cases, since a leg at the order's own price would leave
    // no distance to it.
    const bool wrong = isTakeProfit ? (buy ? price <= orderPrice : price >= orderPrice)
                                    : (buy ? price >= orderPrice : price <= orderPrice);
    if (!wrong)
        return {};
    const char* key = isTakeProfit ? (buy ? "platform_spot_take_profit_price_must_be_above_order_price"
                                          : "platform_spot_take_profit_price_must_be_below_order_price")
                                   : (buy ? "platform_spot_stop_loss_price_must_be_below_order_price"
                                          : "platform_spot_stop_loss_price_must_be_above_order_price");
    return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("platform"), QStringLiteral("Bitget")},
                                                           {QStringLiteral("price"), GeneralUtils::formatDecimalText(orderPrice)}});
}

OrderResult spotDirectionRefusal(const QString& message, bool isTakeProfit)
{
    return OrderResult::fail(message, QStringLiteral("Bitget"),
                             isTakeProfit ? QStringLiteral("bitget-spot-open-order-tp-direction-invalid")
                                          : QStringLiteral("bitget-spot-open-order-sl-direction-invalid"))
        .withDelivery(OrderDelivery::notSent);
}

// The ids an order carries after a change in place: the answer's, else the ones it had.
std::pair<QString, QString> idsAfterModify(const JsonObject& data, const JsonObject& raw, const QString& orderId,
                                           const QString& clientOid)
{
    // The answer's ids win because the row written afterwards carries them, and later changes take
    // their ids from that row. Within the answer, `data` is asked before the fields that stand
    // beside it.
    QString newOrderId = R::trimmed(data, "orderId");
    if (newOrderId.isEmpty())
        newOrderId = R::trimmed(raw, "orderId");
    if (newOrderId.isEmpty())
        newOrderId = orderId;
    QString newClientOid = R::trimmed(data, "clientOid");
    // The loop stops filling once an id is found, so clientOid outranks __localNewClientOid, and
    // the id the order had before is the last resort.
    for (auto k : {"clientOid", "__localNewClientOid"})
        if (newClientOid.isEmpty())
            newClientOid = R::trimmed(raw, k);
    if (newClientOid.isEmpty())
        newClientOid = clientOid;
    return {newOrderId, newClientOid};
}

// What a spot change taken in place left on the order: the price and size it sent (else those given)
// and the ids its answer names.
struct SpotAmend
{
    double price;
    double size;
    QString orderId;
    QString clientOid;
};

SpotAmend spotAmendOf(const OrderResult& result, double price, double size, const QString& orderId,
                      const QString& clientOid)
{
    // A result without a raw object is read as an empty one. The lookups then find nothing and the
    // given price, size and ids are returned.
    const JsonObject raw = result.raw && result.raw->is_object() ? result.raw->as_object() : JsonObject();
    const Json* dataField = R::get(raw, "data");
    const JsonObject data = dataField && dataField->is_object() ? dataField->as_object() : JsonObject();
    const double sentPrice = R::num(raw, "__localNewPrice");
    const double sentSize = R::num(raw, "__localNewSize");
    auto [newOrderId, newClientOid] = idsAfterModify(data, raw, orderId, clientOid);
    // If 10.013 was asked for and the answer carries a __localNewPrice of 10.01, the row gets
    // 10.01, the price that really went out.
    return {sentPrice > 0 ? sentPrice : price, sentSize > 0 ? sentSize : size, std::move(newOrderId),
            std::move(newClientOid)};
}

// The open spot row after such a change: its price, size and ids, the TP/SL legs held (their execute
// prices kept as numbers), marked as the user's own move.
OrderRow spotRowAfterAmend(const OrderRow& row, const QString& accountKey, const QString& symbol, const SpotAmend& a,
                           double takeProfit, double stopLoss, qint64 now)
{
    // Works on a copy, so the caller's row keeps its old price and can still serve as the key for
    // cues.
    OrderRow next = withPrice(row, a.price);
    R::setText(next, "accountKey", accountKey);
    next["platform"] = "Bitget";
    R::setText(next, "symbol", symbol);
    R::setText(next, "orderId", a.orderId);
    R::setText(next, "clientOrderId", a.clientOid);
    next["qty"] = a.size;
    // The quote amount is worked out again only from two positive factors; otherwise the row keeps
    // the amount it had.
    if (a.price > 0 && a.size > 0)
        next["quoteQty"] = a.price * a.size;
    for (auto k : {"executeTakeProfitPrice", "executeStopLossPrice"})
        next[k] = R::num(row, k);
    next["time"] = now;
    next["updateTime"] = now;
    next["__localOptimisticAmend"] = true;
    // The legs are applied last, over whatever the copied row held. A leg of 0 is passed on as
    // well, so a cleared leg does not survive from the old row.
    R::applyTakeProfitPriceToOpenOrderRow(next, takeProfit);
    R::applyStopLossPriceToOpenOrderRow(next, stopLoss);
    return next;
}

} // namespace

// Tells an order that exists to protect a position from a main order that may merely carry preset
// legs. The tests run from strong evidence to weak, and the first that decides ends the method, so
// their order matters. The answer chooses which request is sent: a strategy change for protective
// orders, a plan or preset change for the others.
bool BitgetTradeLines::isBitgetProtectiveTpSlRow(const OrderRow& row)
{
    if (R::platformOf(row) != QLatin1String("BITGET"))
        return false;
    // Both legs are read once here; the tests at the start and at the end compare whether one or
    // both are set.
    const double tp = R::resolveInlineTakeProfitPrice(row);
    const double sl = R::resolveInlineStopLossPrice(row);
    // A closing order that names or carries one leg, as Binance's protective orders are told.
    if (R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition")) {
        // A closing order counts as protective by its type, by the ending of its client id or by
        // holding exactly one leg. One that holds both legs and has no telling type or id is left
        // to the tests below.
        const QString type = R::upperTrimmed(row, "type");
        const QString id = (R::present(row, "clientAlgoId") ? R::text(row, "clientAlgoId") : R::text(row, "clientOrderId")).toLower();
        if (type.contains(QLatin1String("TAKE_PROFIT")) || id.endsWith(QLatin1String("_tp")) || (tp > 0 && !(sl > 0)))
            return true;
        if (type.startsWith(QLatin1String("STOP")) || type.contains(QLatin1String("STOP_LOSS"))
            || id.endsWith(QLatin1String("_sl")) || (sl > 0 && !(tp > 0)))
            return true;
    }
    if (R::trimmed(row, "strategyType").toLower() == QLatin1String("tpsl"))
        return true;
    const QString plan = planTypeOf(row);
    // These plan types must leave before the substring tests below. "profit_loss" contains both
    // "profit" and "loss" and would otherwise be taken for a protective order, although here it
    // names a main plan order.
    if (plan == QLatin1String("profit_loss") || plan == QLatin1String("normal_plan") || plan == QLatin1String("pl"))
        return false;
    const QString typeText = R::firstPresentText(row, {"type", "orderType", "rawType"}).trimmed().toUpper();
    const QString label = R::trimmed(row, "typeLabel");
    const QString algo = R::upperTrimmed(row, "algoOrderType");
    const QString clientId = R::firstPresentText(row, {"clientOrderId", "clientOid", "clientAlgoId", "algoClOrdId"}).trimmed().toLower();
    // Wider than the test at the top: the row's isTpSl flag and a tradeSide of CLOSE count as
    // closing here too.
    const bool closing = R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition") || R::isTrue(row, "isTpSl")
        || R::upperTrimmed(row, "tradeSide") == QLatin1String("CLOSE");
    auto namesTpSl = [](const QString& t) {
        return t.contains(QLatin1String("TAKE_PROFIT")) || t.contains(QLatin1String("STOP_LOSS"))
            || t.contains(QLatin1String("TPSL")) || t.contains(QLatin1String("TP_SL"));
    };
    // The list is needed for names without "profit" or "loss" in them, such as moving_plan, which
    // the substring tests beside it would miss.
    static const QStringList planLegs{QStringLiteral("tp"), QStringLiteral("ptp"), QStringLiteral("sl"), QStringLiteral("psl"),
                                      QStringLiteral("moving_plan"), QStringLiteral("track"), QStringLiteral("mtpsl")};
    if (plan.contains(QLatin1String("profit")) || plan.contains(QLatin1String("loss")) || planLegs.contains(plan)
        || namesTpSl(typeText) || typeText.startsWith(QLatin1String("STOP")) || namesTpSl(algo)
        || clientId.endsWith(QLatin1String("_tp")) || clientId.endsWith(QLatin1String("_sl"))
        || clientId.contains(QLatin1String("_tp_")) || clientId.contains(QLatin1String("_sl_")))
        return true;
    // From here on the evidence is weak: a label or a single leg. A row with neither a futures
    // hint nor a closing flag stops here, which keeps an ordinary spot order with a preset leg a
    // main order.
    const QString hint = (R::text(row, "productType") + u' ' + R::text(row, "mode") + u' ' + R::text(row, "marketType")).toUpper();
    const bool futuresHint = hint.contains(QLatin1String("FUTURES")) || hint.contains(QLatin1String("SWAP"))
        || hint.contains(QLatin1String("UMCBL")) || hint.contains(QLatin1String("DMCBL")) || hint.contains(QLatin1String("CMCBL"));
    if (!futuresHint && !closing)
        return false;
    // True when exactly one of the legs is set.
    const bool oneLeg = (tp > 0) != (sl > 0);
    const bool tpslLabel = TradeLineRuleSupport::hasTpSlSemanticText(label)
        || TradeLineRuleSupport::hasTakeProfitSemanticText(label) || TradeLineRuleSupport::hasStopLossSemanticText(label);
    if (!tpslLabel)
        return closing && oneLeg;
    // With a TP/SL label the row is protective unless it has a price of its own, does not close
    // and holds both legs or none. Such a row is a main order whose label merely mentions its
    // preset legs.
    return !(R::resolveTradeLineOpenOrderPriceForModify(row) > 0) || closing || oneLeg;
}

// Tells a main order that waits for a trigger. A row without a platform is accepted here, while
// the protective test insists on BITGET, so for such a row that test excludes nothing.
bool BitgetTradeLines::isBitgetTriggerMainOrderRow(const OrderRow& row)
{
    const QString platform = R::platformOf(row);
    if (!platform.isEmpty() && platform != QLatin1String("BITGET"))
        return false;
    // Must come first: protective orders also have a plan type or a trigger price and would pass
    // the two tests below.
    if (isBitgetProtectiveTpSlRow(row))
        return false;
    if (!planTypeOf(row).isEmpty())
        return true;
    // A row without a plan type still qualifies when one of its trigger fields holds a positive
    // price.
    return R::firstPositive(row, {"explicitTriggerPrice", "triggerPrice", "triggerPx", "planTriggerPrice", "stopPrice"}) > 0;
}

// Sorts a moved price line into one of four cases. nullopt does not mean failure: it tells the
// caller that the change was not handled here and that the order is to be replaced. This holds for
// the spot trigger move marked by markTriggerMove.
QCoro::Task<std::optional<OrderResult>> BitgetTradeLines::modifyBitgetTradeLineLimitOrder(TradeLineLimitModifyContext c)
{
    OrderResult r;
    // Futures trigger orders go first because their line is the trigger price, and the limit path
    // below would send it as the order price.
    if (c.isFutures && isBitgetTriggerMainOrderRow(c.order)) {
        r = co_await modifyBitgetTriggerOrderPriceByAccountKey(c.accountKey, c.order, c.typeKind, c.symbol, c.newPrice);
        qDebug().noquote() << "[TradeLine][modify][bitget-fast-modify] resp=" + r.message.value_or(QStringLiteral("ok"));
        co_return r;
    }
    // A spot plan order is cancelled and placed again at its new trigger.
    if (c.movesBitgetSpotTrigger)
        co_return std::nullopt;
    // Spot plan orders that were not marked as a trigger move are refused here, since the spot
    // path below changes plain limit orders. Nothing has been sent at this point.
    if (!c.isFutures
        && (R::isTrue(c.order, "isAlgo") || R::isTrue(c.order, "isPlan")
            || R::firstPositive(c.order, {"triggerPrice", "stopPrice"}) > 0))
        co_return OrderResult::fail(lookUpText(QStringLiteral("chart_trade_line_only_supports_limit_order_modify")),
                                    c.platform, QStringLiteral("type-not-supported"))
            .withDelivery(OrderDelivery::notSent);
    // The two markets use different methods: the futures one shows the new price before the answer
    // arrives, while the spot one first aligns the price to the symbol's step and writes the row
    // after success.
    if (c.isFutures)
        r = co_await modifyBitgetLimitOrderPriceByAccountKey(c.accountKey, true, c.order, c.symbol, c.newPrice);
    else
        r = co_await modifyBitgetSpotLimitOrderPriceByAccountKey(c.accountKey, c.order, c.symbol, c.newPrice, sizeOf(c.order));
    qDebug().noquote() << "[TradeLine][modify][" + QString::fromLatin1(c.isFutures ? "bitget-fast-modify" : "bitget-spot-fast-modify")
            + "] resp=" + (r.raw ? QString::fromStdString(writeJson(*r.raw)) : r.message.value_or(QString()));
    co_return r;
}

// Moves the price of a plain limit order. The sequence is: check the row, test-build the request,
// show the new price locally, send, and then either confirm the row with the values that were sent
// or put the old row back. Checks that can refuse stand before the first local write, so a refusal
// leaves nothing to undo.
QCoro::Task<OrderResult> BitgetTradeLines::modifyBitgetLimitOrderPriceByAccountKey(QString accountKey, bool isFutures,
                                                                               OrderRow row, QString symbol,
                                                                               double newPrice)
{
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    const OrderMarketType market = isFutures ? OrderMarketType::futures : OrderMarketType::spot;
    // The cast gives null for a missing adapter and for one of another type, so both end in the
    // refusal below.
    auto* adapter = dynamic_cast<BitgetOrderAdapter*>(svc.adapterOf(QStringLiteral("Bitget"), market));
    if (!adapter)
        co_return refusal(isFutures ? "platform_futures_adapter_unavailable" : "platform_spot_adapter_unavailable",
                          isFutures ? "bitget-futures-adapter-missing" : "bitget-spot-adapter-missing");
    BitgetOrderChange change;
    // Spot has a fixed category. A futures row has to name its own, and without one the request
    // could not say which product line it means.
    change.category = isFutures ? productTypeOf(row).toUpper() : QStringLiteral("SPOT");
    if (change.category.isEmpty())
        co_return refusal("platform_product_type_missing_cannot_modify_price", "bitget-product-type-missing");
    change.symbol = symbol;
    change.orderId = R::trimmed(row, "orderId");
    change.clientOid = R::firstNonEmptyTrimmed(row, {"clientOrderId", "clientOid"});
    change.meta = adapter->symbolMeta(symbol, change.category);
    change.price = newPrice;
    // The order keeps its size; an in-place change does not re-place what has filled. A contract order's
    // preset TP/SL go along, so that it keeps them.
    change.size = sizeOf(row);
    if (isFutures) {
        change.takeProfit = positive(R::resolveInlineTakeProfitPrice(row));
        change.stopLoss = positive(R::resolveInlineStopLossPrice(row));
        change.takeProfitTriggerType = legTriggerTypeOf(row, true);
        change.stopLossTriggerType = legTriggerTypeOf(row, false);
    }
    try {
        // The body built here is thrown away. The call serves to raise invalid_argument for an
        // unusable price while the lists are still untouched; the adapter gets `change` itself.
        BitgetOrderAdapter::buildModifyOrderBody(change);
    } catch (const std::invalid_argument& e) {
        co_return OrderResult::fail(QString::fromUtf8(e.what()), QStringLiteral("Bitget"), QStringLiteral("price-invalid"))
            .withDelivery(OrderDelivery::notSent);
    }
    OrderRowList& list = isFutures ? svc.mutableFuturesOpenOrders() : svc.mutableSpotOpenOrders();
    // Each call starts again from the original row, so the second one, after success, does not
    // build on guesses made by the first. The two markers show that the row was written locally
    // and when.
    auto optimistic = [&](double price, double size, qint64 at) {
        OrderRow o = withPrice(row, price);
        o["qty"] = size;
        o["baseQty"] = size;
        if (price > 0 && size > 0)
            o["quoteQty"] = price * size;
        o["updateTime"] = at;
        o["__localOptimisticAmend"] = true;
        o["__localOptimisticAmendAt"] = at;
        R::setText(o, "accountKey", accountKey);
        return o;
    };
    // The line shows the new price while the exchange works; a refusal puts the order back.
    const double size = *change.size;
    // The cue gets the price that was asked for, while the row shows it on the symbol's price
    // grid, as it will be sent. After success both are written again with the price that really
    // went out.
    svc.rememberRecentAmendedOpenOrderPrice(accountKey, row, newPrice);
    svc.lists().upsertOrderByAccount(list, accountKey, optimistic(bitget::quantizePrice(change.meta, newPrice), size, svc.epochNowMs()));
    const OrderAccount account = svc.toOrderAccount(*record, accountKey);
    const OrderResult result = co_await adapter->modifyOrder(account, change);
    if (result.success) {
        // 0 stands for "the answer does not say" and falls back to the local value. With an asked
        // price of 10.013 and a __localNewPrice of 10.01 the row ends at 10.01.
        const double sentPrice = result.raw ? JsonRead::num(*result.raw, "__localNewPrice") : 0;
        const double sentSize = result.raw ? JsonRead::num(*result.raw, "__localNewSize") : 0;
        const double price = sentPrice > 0 ? sentPrice : newPrice;
        // One reading of the clock serves the write mark and the row, so the two carry the same
        // time.
        const qint64 now = svc.epochNowMs();
        svc.rememberRecentAmendedOpenOrderPrice(accountKey, row, price);
        svc.lists().markOrderWrite(accountKey, now);
        svc.lists().upsertOrderByAccount(list, accountKey, optimistic(price, sentSize > 0 ? sentSize : size, now));
        // Only the futures list gets a refresh scheduled after success; the spot branch relies on
        // the row just written.
        if (isFutures)
            svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
        co_return result;
    }
    // Undoes the two local writes made before sending. The markers are erased as well, because the
    // row handed in can still carry them from an earlier move.
    svc.clearRecentAmendedOpenOrderPriceCue(accountKey, row);
    OrderRow old = row;
    old.erase("__localOptimisticAmend");
    old.erase("__localOptimisticAmendAt");
    R::setText(old, "accountKey", accountKey);
    svc.lists().upsertOrderByAccount(list, accountKey, old);
    // Without a clear answer the change may have been taken, so the restored row is only a guess.
    // The lists are read again instead of sending the change a second time.
    if (result.delivery == OrderDelivery::unknown)
        svc.startRefreshAfterOrderAction(account, isFutures, false);
    co_return result;
}

// Moves the trigger of a futures plan order. Unlike the limit variant it shows nothing in advance:
// the row is written after success, so a failure needs no undoing. Size, limit part and both legs
// are sent along with the new trigger.
QCoro::Task<OrderResult> BitgetTradeLines::modifyBitgetTriggerOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                                 OrderTypeKind type, QString symbol,
                                                                                 double newTriggerPrice)
{
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    auto* adapter = dynamic_cast<BitgetFuturesAdapter*>(svc.adapterOf(QStringLiteral("Bitget"), OrderMarketType::futures));
    if (!adapter)
        co_return refusal("platform_futures_adapter_unavailable", "bitget-futures-adapter-missing");
    if (productTypeOf(row).isEmpty())
        co_return refusal("platform_product_type_missing_cannot_modify_conditional_order", "bitget-product-type-missing");
    // Only a limit stop order has a price to place at once it triggers. For a market one 0 stands
    // for none and leaves the row's price fields alone further down.
    const double limit = type == OrderTypeKind::limitStopLoss ? R::resolveTradeLineOpenOrderPriceForModify(row) : 0;
    const double tp = R::resolveInlineTakeProfitPrice(row);
    const double sl = R::resolveInlineStopLossPrice(row);
    const double size = sizeOf(row);
    const BitgetSymbolMeta meta = adapter->symbolMeta(symbol, productTypeOf(row).toUpper());
    JsonObject body;
    try {
        // The legs go along with their own price sources, while the main trigger uses
        // triggerTypeOf. An unusable value makes the builder throw, which becomes a notSent
        // refusal.
        body = BitgetOrderAdapter::buildPlanModifyBody(R::trimmed(row, "orderId"), R::trimmed(row, "clientOrderId"), meta,
                                                       size, newTriggerPrice, triggerTypeOf(row),
                                                       type != OrderTypeKind::marketStopLoss, positive(limit),
                                                       positive(tp), positive(sl), legTriggerTypeOf(row, true),
                                                       legTriggerTypeOf(row, false));
    } catch (const std::invalid_argument& e) {
        co_return OrderResult::fail(QString::fromUtf8(e.what()), QStringLiteral("Bitget"), QStringLiteral("price-invalid"))
            .withDelivery(OrderDelivery::notSent);
    }
    const OrderAccount account = svc.toOrderAccount(*record, accountKey);
    const OrderResult result =
        co_await adapter->modifyPlanOrder(account, body);
    if (!result.success) {
        // Nothing local was changed, so an unknown outcome needs no more than a scheduled refresh
        // to find out what the exchange holds.
        if (result.delivery == OrderDelivery::unknown)
            svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
        co_return result;
    }
    // The trigger is read back from the body that was sent and not from the answer. It can differ
    // from the dragged price, because the builder writes it with the symbol's decimals.
    const double trigger = JsonRead::num(Json(body), "triggerPrice");
    const double applied = trigger > 0 ? trigger : newTriggerPrice;
    const qint64 now = svc.epochNowMs();
    svc.rememberRecentAmendedOpenOrderPrice(accountKey, row, applied);
    OrderRow next = row;
    R::setText(next, "accountKey", accountKey);
    next["platform"] = "Bitget";
    next["__localOptimisticAmend"] = true;
    next["__localOptimisticAmendAt"] = now;
    if (limit > 0)
        next = withPrice(next, limit);
    // Both names of the trigger are written, as readers look for either of them.
    next["stopPrice"] = applied;
    next["triggerPrice"] = applied;
    next["qty"] = size;
    next["baseQty"] = size;
    next["time"] = now;
    next["updateTime"] = now;
    // Legs are stored under two names each, with 0 for none. std::max turns a negative value into
    // that same 0.
    next["takeProfitPrice"] = std::max(tp, 0.0);
    next["tp"] = std::max(tp, 0.0);
    next["stopLossPrice"] = std::max(sl, 0.0);
    next["sl"] = std::max(sl, 0.0);
    svc.lists().markOrderWrite(accountKey, now);
    svc.lists().clearRecentSuppressedOpenOrder(accountKey, next);
    svc.lists().upsertOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, next);
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    co_return result;
}

// Shorthand for moving one leg. The other leg is read from the row and its flag stays false, so
// the overload below treats it as held.
QCoro::Task<OrderResult> BitgetTradeLines::updateBitgetOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                            QString symbol, bool isTakeProfit,
                                                                            double newPrice)
{
    // Both values are worked out before the last statement, which moves the row away. The overload
    // takes the stop loss before the take profit, in the flags and in the prices.
    const double tp = isTakeProfit ? newPrice : R::resolveInlineTakeProfitPrice(row);
    const double sl = isTakeProfit ? R::resolveInlineStopLossPrice(row) : newPrice;
    co_return co_await updateBitgetOpenOrderTpSlByAccountKey(std::move(accountKey), std::move(row), std::move(symbol),
                                                             !isTakeProfit, isTakeProfit, sl, tp);
}

// Changes the legs of a futures open order with the request that fits its kind: a strategy change
// or a cancel for a protective order, a plan change for a trigger order and a preset change for a
// plain one. The three branches leave their outcome in `result`, and the local update after them
// is shared. With neither flag set it reports success without a request.
QCoro::Task<OrderResult> BitgetTradeLines::updateBitgetOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                            QString symbol, bool stopLossChanged,
                                                                            bool takeProfitChanged, double sl, double tp)
{
    if (!stopLossChanged && !takeProfitChanged)
        co_return OrderResult::ok(QStringLiteral("Bitget"), Json(JsonObject{{"success", true}}),
                                  QStringLiteral("bitget-open-order-tpsl-noop"));
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    auto* adapter = dynamic_cast<BitgetFuturesAdapter*>(svc.adapterOf(QStringLiteral("Bitget"), OrderMarketType::futures));
    if (!adapter)
        co_return refusal("platform_futures_adapter_unavailable", "bitget-futures-adapter-missing");
    const QString category = productTypeOf(row).toUpper();
    if (category.isEmpty())
        co_return refusal("platform_product_type_missing_cannot_modify_tpsl", "bitget-product-type-missing");
    const OrderAccount account = svc.toOrderAccount(*record, accountKey);
    const BitgetSymbolMeta meta = adapter->symbolMeta(symbol, category);
    const QString orderId = R::trimmed(row, "orderId");
    const QString clientOid = R::trimmed(row, "clientOrderId");
    // A changed leg as given (0 clears it); an unchanged one as the order holds it.
    if (!takeProfitChanged)
        tp = R::resolveInlineTakeProfitPrice(row);
    // Whatever price the caller passed for an unchanged leg is overwritten here, so a stale value
    // cannot slip into the request.
    if (!stopLossChanged)
        sl = R::resolveInlineStopLossPrice(row);
    // The difference between 0 and nullopt matters. A changed leg is sent even as 0, which clears
    // it; an unchanged leg that the order does not have becomes nullopt and is not mentioned. With
    // the take profit changed to 0 and no stop loss held, the pair is 0 and nullopt.
    const std::optional<double> tpSent = takeProfitChanged ? std::optional(std::max(tp, 0.0)) : positive(tp);
    const std::optional<double> slSent = stopLossChanged ? std::optional(std::max(sl, 0.0)) : positive(sl);
    // A TP/SL order moves one leg: the take profit when it changed.
    const bool isTakeProfit = takeProfitChanged;
    // With both legs changed the take profit leads and the new stop loss travels as the kept
    // value. With one leg changed the kept value of the other is what the row holds.
    const double newPrice = isTakeProfit ? tp : sl;
    const double keptTp = isTakeProfit ? R::resolveInlineTakeProfitPrice(row) : tp;
    const double keptSl = isTakeProfit ? sl : R::resolveInlineStopLossPrice(row);
    OrderResult result;
    if (isBitgetProtectiveTpSlRow(row)) {
        qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-open-order][protective] accountKey=" + accountKey
                + " symbol=" + symbol + " newPrice=" + n(newPrice);
        // A TP/SL order of one leg that loses it is cancelled: Bitget keeps no empty TP/SL order.
        if (!(newPrice > 0) && !((isTakeProfit ? keptSl : keptTp) > 0)) {
            // The flags go on a copy for the cancel call. The row itself is still used for the
            // local update below and must not carry them.
            OrderRow cancelRow = row;
            cancelRow["suppressTradeLineCancelOverride"] = true;
            cancelRow["disableGroupedCancel"] = true;
            result = co_await svc.cancelFuturesOrderByAccountKey(accountKey, cancelRow);
        } else {
            // An order for the whole position has no size of its own, so it is sent as nullopt and
            // the size test is skipped. The plan prefix "pos_" covers rows that lack a tpslMode.
            const bool full = R::trimmed(row, "tpslMode").toLower() == QLatin1String("full")
                || planTypeOf(row).startsWith(QLatin1String("pos_"));
            // A limit TP/SL order has, besides its trigger, a price at which it is placed. That
            // price is sent along unchanged; 0 stands for execution at market.
            const bool limitTpSl = TL::resolveTypeKind(true, R::trimmed(row, "type"), row) == OrderTypeKind::limitStopLoss;
            const double execute = limitTpSl ? R::resolveTradeLineOpenOrderPriceForModify(row) : 0;
            const double size = sizeOf(row);
            if (!full && !(size > 0))
                co_return refusal("platform_tpsl_qty_invalid_cannot_modify", "bitget-tpsl-qty-invalid");
            JsonObject body;
            try {
                // The moved leg uses triggerTypeOf. The last argument is the price source of the
                // other leg, hence the negated flag.
                body = BitgetOrderAdapter::buildTpSlModifyBody(orderId, clientOid, meta, isTakeProfit, newPrice, execute,
                                                               full ? std::nullopt : std::optional<double>(size),
                                                               triggerTypeOf(row), keptTp, keptSl,
                                                               legTriggerTypeOf(row, !isTakeProfit));
            } catch (const std::invalid_argument& e) {
                co_return OrderResult::fail(QString::fromUtf8(e.what()), QStringLiteral("Bitget"),
                                            QStringLiteral("price-invalid"))
                    .withDelivery(OrderDelivery::notSent);
            }
            result = co_await adapter->modifyStrategyOrder(account, body);
        }
    } else if (isBitgetTriggerMainOrderRow(row)) {
        // A plan order keeps its trigger and its limit price; both are read from the row and sent
        // again with the changed legs.
        const bool limitOrder = TL::resolveTypeKind(true, R::trimmed(row, "type"), row) == OrderTypeKind::limitStopLoss;
        const double limit = limitOrder ? R::resolveTradeLineOpenOrderPriceForModify(row) : 0;
        JsonObject body;
        try {
            body = BitgetOrderAdapter::buildPlanModifyBody(
                orderId, clientOid, meta, sizeOf(row),
                positive(R::firstPositive(row, {"explicitTriggerPrice", "triggerPrice", "triggerPx", "planTriggerPrice",
                                                "stopPrice"})),
                triggerTypeOf(row), limitOrder, positive(limit), tpSent, slSent, legTriggerTypeOf(row, true),
                legTriggerTypeOf(row, false));
        } catch (const std::invalid_argument& e) {
            co_return OrderResult::fail(QString::fromUtf8(e.what()), QStringLiteral("Bitget"), QStringLiteral("price-invalid"))
                .withDelivery(OrderDelivery::notSent);
        }
        result = co_await adapter->modifyPlanOrder(account, body);
        // The error code may stand in the message or only in the raw answer, so both are searched
        // as one lower-case text.
        const QString seen = (result.message.value_or(QString()) + u' '
                              + (result.raw ? QString::fromStdString(writeJson(*result.raw)) : QString()))
                                 .toLower();
        // A second request is allowed in this case alone: the exchange has clearly answered that
        // the plan order does not exist. The order is then treated as a plain one and its preset
        // legs are changed. After an unknown delivery there is no second attempt, since the first
        // may have worked.
        if (!result.success && result.delivery == OrderDelivery::answered
            && (seen.contains(QLatin1String("43025")) || seen.contains(QLatin1String("plan order does not exist")))) {
            qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-open-order-main][plan-missing-retry-preset] accountKey="
                    + accountKey + " symbol=" + symbol + " message=" + result.message.value_or(QString());
            result = co_await adapter->modifyPresetTpSl(
                account, presetChange(row, symbol, category, orderId, clientOid, tpSent, slSent, meta));
        }
    } else {
        result = co_await adapter->modifyPresetTpSl(
            account, presetChange(row, symbol, category, orderId, clientOid, tpSent, slSent, meta));
    }
    if (!result.success) {
        // The row still shows the old legs, as nothing has been written yet; the refresh finds out
        // whether the change was taken.
        if (result.delivery == OrderDelivery::unknown)
            svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
        co_return result;
    }
    const double newTp = std::max(tp, 0.0);
    const double newSl = std::max(sl, 0.0);
    // Cues are left for the legs that changed. A cleared leg gets a cue of 0, which differs from
    // leaving none.
    if (takeProfitChanged && tp >= 0)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, true, row, newTp);
    if (stopLossChanged && sl >= 0)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, false, row, newSl);
    const qint64 now = svc.epochNowMs();
    // Carries the two legs as they now stand, changed or held, together with the ids, so that the
    // list update can find the order and store a complete pair.
    OrderRow reference = row;
    R::setText(reference, "accountKey", accountKey);
    reference["platform"] = "Bitget";
    reference["__localOptimisticAmend"] = true;
    R::setText(reference, "orderId", orderId);
    R::setText(reference, "clientOrderId", clientOid);
    for (auto k : {"takeProfitPrice", "tp"})
        reference[k] = newTp;
    for (auto k : {"stopLossPrice", "sl"})
        reference[k] = newSl;
    reference["time"] = now;
    reference["updateTime"] = now;
    svc.lists().markOrderWrite(accountKey, now);
    svc.lists().clearRecentSuppressedOpenOrder(accountKey, reference);
    // Here nullopt means "leave this leg alone", while 0 removes it.
    svc.optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, reference, stopLossChanged ? std::optional(newSl) : std::nullopt,
                                             takeProfitChanged ? std::optional(newTp) : std::nullopt);
    // Runs after the order rows have been updated, because the positions' TP/SL are brought in
    // line with them.
    svc.lists().syncPositionsTpSl(accountKey, true);
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    co_return result;
}

// --- futures open orders' TP/SL lines ---

QCoro::Task<OrderResult> BitgetTradeLines::modifyBitgetOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                              bool isTakeProfit, OrderRow row,
                                                                              QString symbol, double newPrice)
{
    // A protective order is handled as an order of its own, which may be replaced if it cannot be
    // changed in place. Other orders carry their legs as presets and go to the primary variant.
    // The row is copied first, because the call moves it away while the cue still needs it.
    if (isBitgetProtectiveTpSlRow(row)) {
        const OrderRow cue = row;
        co_return co_await replaceBitgetTpSlProtectiveOrderByAccountKey(
            std::move(account), std::move(accountKey), isTakeProfit, QStringLiteral("open-order"), std::move(row),
            newPrice, std::move(symbol), cue, std::nullopt);
    }
    co_return co_await modifyBitgetPrimaryOpenOrderTpSlByAccountKey(std::move(account), std::move(accountKey),
                                                                    isTakeProfit, std::move(row), std::move(symbol),
                                                                    newPrice);
}

// Checks a main order locally, logs the planned change and leaves the request to
// updateBitgetOpenOrderTpSlByAccountKey. The checks refuse rows that are too incomplete to
// describe the order, before anything is sent.
QCoro::Task<OrderResult> BitgetTradeLines::modifyBitgetPrimaryOpenOrderTpSlByAccountKey(Json account,
                                                                                     QString accountKey,
                                                                                     bool isTakeProfit, OrderRow row,
                                                                                     QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    const bool triggerMain = isBitgetTriggerMainOrderRow(row);
    const OrderTypeKind kind = TL::resolveTypeKind(triggerMain, R::trimmed(row, "type"), row);
    const bool isStopOrder = kind == OrderTypeKind::limitStopLoss || kind == OrderTypeKind::marketStopLoss;
    // Decides which prices the row must have: a limit order needs its order price, a limit stop
    // order both order and trigger price, and a market stop order just the trigger. A plain market
    // order needs neither.
    const bool requiresPrice = kind == OrderTypeKind::limit || kind == OrderTypeKind::limitStopLoss;
    const double orderPrice = R::resolveTradeLineOpenOrderPriceForModify(row);
    const double triggerPrice = R::resolveTradeLineOpenOrderTriggerPriceForModify(row);
    const double base = R::num(row, "baseQty");
    const double qty = base > 0 ? base : R::num(row, "qty");
    auto refused = [&platform](const char* key, const char* reason) {
        return OrderResult::fail(withBitget(key), platform, QString::fromLatin1(reason)).withDelivery(OrderDelivery::notSent);
    };
    if (!(qty > 0))
        co_return refused("platform_current_order_qty_invalid_cannot_modify_tpsl", "bitget-open-order-tpsl-qty-invalid");
    if (requiresPrice && !(orderPrice > 0))
        co_return refused("platform_original_order_price_invalid_cannot_modify_tpsl",
                          "bitget-open-order-tpsl-price-missing");
    if (isStopOrder && !(triggerPrice > 0))
        co_return refused("platform_conditional_order_missing_trigger_price_cannot_modify_tpsl",
                          "bitget-open-order-tpsl-trigger-missing");
    const double oldTp = R::resolveInlineTakeProfitPrice(row);
    const double oldSl = R::resolveInlineStopLossPrice(row);
    // The leg that is not moved keeps its price here, so the log line shows "old->new" for both
    // legs with one of them unchanged.
    const double newTp = isTakeProfit ? newPrice : oldTp;
    const double newSl = isTakeProfit ? oldSl : newPrice;
    qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-open-order-main][start] accountKey=" + accountKey
            + " symbol=" + symbol + " isTakeProfit=" + (isTakeProfit ? "true" : "false") + " newPrice=" + n(newPrice)
            + " orderType=" + orderEnumName(kind) + " isStopOrder=" + (isStopOrder ? "true" : "false")
            + " requiresPrice=" + (requiresPrice ? "true" : "false") + " orderPrice=" + n(orderPrice)
            + " triggerPrice=" + n(triggerPrice) + " qty=" + n(qty) + " side=" + R::trimmed(row, "side")
            + " positionSide=" + R::trimmed(row, "positionSide") + " tradeSide=" + R::trimmed(row, "tradeSide")
            + " tp=" + n(oldTp) + "->" + n(newTp) + " sl=" + n(oldSl) + "->" + n(newSl);
    // The flags tell which of the two prices is the new one; the method reads the other again from
    // the row.
    const OrderResult r = co_await updateBitgetOpenOrderTpSlByAccountKey(accountKey, row, symbol, !isTakeProfit,
                                                                         isTakeProfit, newSl, newTp);
    qDebug().noquote() << QString::fromLatin1(triggerMain ? "[TradeLine][modify-tpsl][bitget-open-order-main][fast-modify-plan] success="
                                                          : "[TradeLine][modify-tpsl][bitget-open-order-main][fast-modify] success=")
            + (r.success ? "true" : "false") + " message=" + r.message.value_or(QString())
            + " requestId=" + r.requestId.value_or(QString());
    co_return r;
}

// Removing a leg has four outcomes: a protective order with both legs loses one in place, one with
// a single leg is cancelled, a main order has the preset set to 0, and an order without that leg
// reports success without a request.
QCoro::Task<OrderResult> BitgetTradeLines::clearBitgetOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                             bool isTakeProfit, OrderRow row,
                                                                             QString symbol)
{
    const double tp = R::resolveInlineTakeProfitPrice(row);
    const double sl = R::resolveInlineStopLossPrice(row);
    if (isBitgetProtectiveTpSlRow(row)) {
        const OrderRow cue = row;
        // The other leg has to survive, so the order is changed and not cancelled. The last
        // argument demands a change in place: the fallback would submit a new order with a trigger
        // price of 0.
        if ((isTakeProfit ? sl : tp) > 0)
            co_return co_await replaceBitgetTpSlProtectiveOrderByAccountKey(
                std::move(account), std::move(accountKey), isTakeProfit, QStringLiteral("open-order-clear"),
                std::move(row), 0, std::move(symbol), cue, std::nullopt, true);
        // No other leg is left, so the order has nothing to protect and is cancelled as a whole.
        co_return co_await cancelBitgetProtectiveTpSlOrderByAccountKey(std::move(account), std::move(accountKey),
                                                                       isTakeProfit, QStringLiteral("open-order-clear"),
                                                                       std::move(row), std::move(symbol), cue,
                                                                       std::nullopt);
    }
    // For a main order 0 clears the flagged leg, while the other one is passed with its present
    // price.
    if ((isTakeProfit ? tp : sl) > 0)
        co_return co_await updateBitgetOpenOrderTpSlByAccountKey(accountKey, row, symbol, !isTakeProfit, isTakeProfit,
                                                                 isTakeProfit ? sl : 0, isTakeProfit ? 0 : tp);
    co_return OrderResult::ok(QStringLiteral("Bitget"), Json(JsonObject{{"success", true}}),
                              QStringLiteral("bitget-open-order-tpsl-clear-noop"));
}

// An explicit tpslMode settles the question both ways. After it come hints that can only confirm:
// the plan type, the client id prefix and a TP/SL strategy order with a quantity of 0.
bool BitgetTradeLines::isBitgetFullPositionTpSlOrder(const OrderRow& row)
{
    const QString mode = R::trimmed(row, "tpslMode").toLower();
    if (mode == QLatin1String("full"))
        return true;
    if (mode == QLatin1String("partial"))
        return false;
    const QString plan = planTypeOf(row);
    if (plan == QLatin1String("pos_profit") || plan == QLatin1String("pos_loss"))
        return true;
    if (R::firstNonEmptyTrimmed(row, {"clientOrderId", "clientOid"}).toLower().startsWith(QLatin1String("qvtpsl")))
        return true;
    // A baseQty that is present wins even when it is 0, so a stray qty on the same row does not
    // turn a whole-position order into a partial one.
    const double qty = R::present(row, "baseQty") ? R::num(row, "baseQty") : R::num(row, "qty");
    return R::trimmed(row, "strategyType").toLower() == QLatin1String("tpsl") && qty == 0;
}

// Finds the price of one leg that protects a whole position; 0 means that there is none. The
// order's own row is asked first, then the position and the order cue, and last the account's
// other open orders.
double BitgetTradeLines::resolveBitgetFullPositionTpSlPrice(const QString& accountKey,
                                                            const std::optional<OrderRow>& cueOrder,
                                                            const std::optional<OrderRow>& cuePosition,
                                                            bool isTakeProfit, const QString& positionSide,
                                                            const OrderRow& row, const QString& symbol) const
{
    for (const OrderRow* r : {&row, cuePosition ? &*cuePosition : nullptr, cueOrder ? &*cueOrder : nullptr})
        if (r && legOf(*r, isTakeProfit) > 0)
            return legOf(*r, isTakeProfit);
    const QString symbolKey = GeneralUtils::normalizeSymbolPair(symbol).toUpper();
    // The position's side is preferred to the order's, since a closing order runs against the
    // position: its SELL belongs to a long.
    const QString side = cuePosition && R::present(*cuePosition, "side") ? R::trimmed(*cuePosition, "side")
                                                                         : R::trimmed(row, "side");
    const QString sideKey = R::resolvePositionKeySide(positionSide, side);
    if (symbolKey.isEmpty() || sideKey.isEmpty())
        return 0;
    // Take profit and stop loss may be two separate orders. Another protective order of the same
    // symbol and position side can thus hold the leg that this row lacks; the first match is used.
    for (const OrderRow& r : svc.futuresOpenOrders().accountRows(accountKey)) {
        if (!R::isPlatform(r, "BITGET") || GeneralUtils::normalizeSymbolPair(R::trimmed(r, "symbol")).toUpper() != symbolKey)
            continue;
        if (isBitgetProtectiveTpSlRow(r) && sideKeyOfProtective(r) == sideKey && legOf(r, isTakeProfit) > 0)
            return legOf(r, isTakeProfit);
    }
    return 0;
}

// Builds the row for an order that was just submitted, before the exchange lists it. It starts
// from the replaced row and overlays the ids from the answer and the new prices.
OrderRow BitgetTradeLines::buildBitgetOptimisticOpenOrder(const QString& accountKey, const QString& platform,
                                                          const OrderRow& row, const OrderResult& submit,
                                                          double executePrice, double stopLossPrice,
                                                          double takeProfitPrice, double triggerPrice) const
{
    const JsonObject reply = submit.raw && submit.raw->is_object() ? submit.raw->as_object() : JsonObject();
    const Json* dataField = R::get(reply, "data");
    const JsonObject data = dataField && dataField->is_object() ? dataField->as_object() : JsonObject();
    // The ids inside `data` win over those beside it, as the answer may carry them in either
    // place.
    QString orderId = R::trimmed(data, "orderId");
    if (orderId.isEmpty())
        orderId = R::trimmed(reply, "orderId");
    QString clientId;
    // The pairs are tried in this order until one gives a non-empty id; the old row's client id is
    // the last resort.
    for (const auto& [source, key] : {std::pair{&data, "clientOid"}, {&data, "clientOrderId"}, {&reply, "clientOid"},
                                      {&reply, "clientOrderId"}, {&row, "clientOrderId"}})
        if (clientId.isEmpty() && R::present(*source, key))
            clientId = R::trimmed(*source, key);
    const qint64 now = svc.epochNowMs();
    OrderRow next = row;
    R::setText(next, "accountKey", accountKey);
    R::setText(next, "platform", platform);
    if (!orderId.isEmpty())
        R::setText(next, "orderId", orderId);
    if (!clientId.isEmpty())
        R::setText(next, "clientOrderId", clientId);
    if (executePrice > 0)
        next = withPrice(next, executePrice);
    // A trigger or execute price of 0 leaves the old row's fields as they are, unlike the two legs
    // below, which are written in any case.
    if (triggerPrice > 0) {
        next["stopPrice"] = triggerPrice;
        next["triggerPrice"] = triggerPrice;
    }
    // A leg that is not given becomes 0, so the new row does not inherit one from the order it
    // replaces.
    next["takeProfitPrice"] = takeProfitPrice > 0 ? takeProfitPrice : 0.0;
    next["stopLossPrice"] = stopLossPrice > 0 ? stopLossPrice : 0.0;
    next["status"] = "SUBMITTED";
    // An existing label is kept; the waiting text fills in only where the row has none.
    if (!R::present(row, "statusLabel"))
        R::setText(next, "statusLabel", lookUpText(QStringLiteral("waiting_execution_label")));
    next["time"] = now;
    next["updateTime"] = now;
    return next;
}

// Moves or clears a leg of a protective order in two stages. First the order is changed in place.
// If that fails, and requireInPlace is false, the order is cancelled and a new one submitted at
// the new price. cuePosition is given when the line belongs to a position; it supplies missing
// facts and gets its own cue and local update.
QCoro::Task<OrderResult> BitgetTradeLines::replaceBitgetTpSlProtectiveOrderByAccountKey(
    Json account, QString accountKey, bool isTakeProfit, QString context, OrderRow row, double newPrice,
    QString symbol, std::optional<OrderRow> cueOrder, std::optional<OrderRow> cuePosition, bool requireInPlace)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    // Without a side on the row, the closing side is derived from the position: a BUY position is
    // closed by a SELL. With no position either, the result is BUY.
    QString sideText = R::trimmed(row, "side");
    if (sideText.isEmpty())
        sideText = cuePosition && R::upperTrimmed(*cuePosition, "side") == QLatin1String("BUY") ? QStringLiteral("SELL")
                                                                                               : QStringLiteral("BUY");
    const OrderSide side = sideText.toUpper() == QLatin1String("SELL") ? OrderSide::sell : OrderSide::buy;
    // The first of `keys` present in the first of `rows` that has one, trimmed; empty when none has.
    const auto firstPresentIn = [](std::initializer_list<const OrderRow*> rows, R::Keys keys) {
        for (const OrderRow* r : rows)
            if (r && R::firstPresent(*r, keys))
                return R::firstPresentText(*r, keys).trimmed();
        return QString();
    };
    const OrderRow* positionCue = cuePosition ? &*cuePosition : nullptr;
    const OrderRow* orderCue = cueOrder ? &*cueOrder : nullptr;
    // The order of the sources differs on purpose between these two: the side is the order's own
    // matter and is read from its row first, while the product mode is taken from the position
    // first.
    const QString positionSide = firstPresentIn({&row, positionCue, orderCue}, {"positionSide"}).toUpper();
    const QString mode = firstPresentIn({positionCue, orderCue, &row}, {"productType", "mode"});
    const OrderTypeKind kind = TL::resolveTypeKind(true, R::trimmed(row, "type"), row);
    const bool limitTpSl = kind == OrderTypeKind::limitStopLoss;
    const double orderPrice = R::resolveTradeLineOpenOrderPriceForModify(row);
    // A line that belongs to a position is handled as whole-position even if the row itself does
    // not say so.
    const bool full = cuePosition.has_value() || isBitgetFullPositionTpSlOrder(row);
    double keptTp = 0;
    double keptSl = 0;
    if (full) {
        // The request names both legs, so the one that is not moved has to be known. For a
        // whole-position order it may sit in a separate order, which this lookup also searches.
        keptTp = resolveBitgetFullPositionTpSlPrice(accountKey, cueOrder, cuePosition, true, positionSide, row, symbol);
        keptSl = resolveBitgetFullPositionTpSlPrice(accountKey, cueOrder, cuePosition, false, positionSide, row, symbol);
    } else {
        // A partial order answers for its own legs first. What it lacks is taken from one
        // fallback, the position if given and else the order cue; the account's other orders are
        // not searched.
        const OrderRow& fallback = cuePosition ? *cuePosition : cueOrder ? *cueOrder : row;
        keptTp = legOf(row, true) > 0 ? legOf(row, true) : legOf(fallback, true);
        keptSl = legOf(row, false) > 0 ? legOf(row, false) : legOf(fallback, false);
    }
    // The size comes from baseQty, then qty, then the position's amount without its sign. It can
    // remain 0 for a whole-position order, which is allowed up to the point where a replacement
    // needs a real size.
    double qty = R::num(row, "baseQty");
    if (!(qty > 0))
        qty = R::num(row, "qty");
    if (!(qty > 0))
        qty = cuePosition ? std::fabs(R::num(*cuePosition, "qty")) : 0;
    if (!full && !(qty > 0))
        co_return OrderResult::fail(withBitget("platform_tpsl_qty_invalid_cannot_modify"), platform,
                                    QStringLiteral("bitget-tpsl-qty-invalid"))
            .withDelivery(OrderDelivery::notSent);
    if (limitTpSl && !(orderPrice > 0))
        co_return OrderResult::fail(withBitget("platform_limit_tpsl_missing_order_price_cannot_modify"), platform,
                                    QStringLiteral("bitget-tpsl-order-price-missing"))
            .withDelivery(OrderDelivery::notSent);
    const QString tag = QStringLiteral("[TradeLine][modify-tpsl][bitget-") + context + u']';
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    // The record looked up by account key is preferred; the account handed in serves when there is
    // none.
    const Json& credentials = record ? *record : account;
    const OrderAccount orderAccount = svc.toOrderAccount(credentials, accountKey);
    auto* adapter = dynamic_cast<BitgetFuturesAdapter*>(svc.adapterOf(QStringLiteral("Bitget"), OrderMarketType::futures));
    // A missing adapter is an error only when the change must happen in place. Otherwise the
    // method skips the first stage and replaces the order through `svc`.
    if (!adapter && requireInPlace)
        co_return refusal("platform_futures_adapter_unavailable", "bitget-futures-adapter-missing");
    if (adapter) {
        OrderResult changed;
        try {
            // The size is left out for a whole-position order. The kept legs go along, as does the
            // price source of the leg that is not moved.
            const JsonObject body = BitgetOrderAdapter::buildTpSlModifyBody(
                R::text(row, "orderId"), R::text(row, "clientOrderId"), adapter->symbolMeta(symbol, productTypeOf(row).toUpper()),
                isTakeProfit, newPrice, limitTpSl ? orderPrice : 0, full ? std::nullopt : positive(qty),
                triggerTypeOf(row), keptTp, keptSl, legTriggerTypeOf(row, !isTakeProfit));
            changed = co_await adapter->modifyStrategyOrder(orderAccount, body);
        } catch (const std::invalid_argument& e) {
            // A body that cannot be built is recorded as a failed change and does not return at
            // once. It then takes the same way as a refusal by the exchange: returned if
            // requireInPlace is set, else on to the replacement.
            changed = OrderResult::fail(QString::fromUtf8(e.what()), QStringLiteral("Bitget"), QStringLiteral("price-invalid"))
                          .withDelivery(OrderDelivery::notSent);
        }
        if (changed.success) {
            const qint64 now = svc.epochNowMs();
            OrderRow next = row;
            R::setText(next, "accountKey", accountKey);
            next["platform"] = "Bitget";
            next["__localOptimisticAmend"] = true;
            // The old trigger fields are zeroed, since the price now lives in the leg fields; left
            // as they were, they would contradict the new one.
            next["triggerPrice"] = 0;
            next["stopPrice"] = 0;
            if (full)
                next["tpslMode"] = "full";
            next["time"] = now;
            next["updateTime"] = now;
            // The moved leg is written even when its new price is 0, which is how a clear shows.
            // The other leg is written only if a price for it was found, so an unknown one does
            // not wipe what the row has.
            if (isTakeProfit) {
                R::applyTakeProfitPriceToOpenOrderRow(next, newPrice);
                if (keptSl > 0)
                    R::applyStopLossPriceToOpenOrderRow(next, keptSl);
            } else {
                if (keptTp > 0)
                    R::applyTakeProfitPriceToOpenOrderRow(next, keptTp);
                R::applyStopLossPriceToOpenOrderRow(next, newPrice);
            }
            svc.lists().markOrderWrite(accountKey, now);
            svc.lists().clearRecentSuppressedOpenOrder(accountKey, next);
            svc.lists().upsertOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, next);
            // The cue is left for the changed row and, if given, for the order the line was drawn
            // from, so both can be matched later.
            svc.lists().rememberPendingOrderTpSlCue(accountKey, isTakeProfit, next, newPrice);
            if (cueOrder)
                svc.lists().rememberPendingOrderTpSlCue(accountKey, isTakeProfit, *cueOrder, newPrice);
            // The moved leg is passed as a value, 0 included, and the other as nullopt, which
            // leaves it alone.
            const std::optional<double> leg(newPrice);
            svc.optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, next, isTakeProfit ? std::nullopt : leg,
                                                         isTakeProfit ? leg : std::nullopt);
            // For a position's line the position row is updated as well; otherwise its line would
            // stay at the old price until the next refresh.
            if (cuePosition) {
                svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, *cuePosition, newPrice);
                svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, *cuePosition, isTakeProfit ? std::nullopt : leg,
                                                            isTakeProfit ? leg : std::nullopt);
            }
            svc.lists().syncPositionsTpSl(accountKey, true);
            svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
            co_return changed;
        }
        qDebug().noquote() << tag + "[fast-modify-fallback] message=" + changed.message.value_or(QString());
        // Clears stop here. They come with a newPrice of 0, which a replacement could not use as
        // its trigger.
        if (requireInPlace)
            co_return changed;
    }
    // A whole-position order names no size: its replacement closes the position it protects. Without a
    // size to place, the order is kept rather than cancelled.
    if (!(qty > 0)) {
        // The position is matched by normalised symbol and by the side that the order protects.
        // The loop keeps the first non-zero amount. An order whose side cannot be told matches
        // nothing and is kept.
        const QString symbolKey = GeneralUtils::normalizeSymbolPair(symbol).toUpper();
        const QString sideKey = sideKeyOfProtective(row);
        for (const OrderRow& p : svc.futuresPositions().accountRows(accountKey))
            if (!(qty > 0) && !sideKey.isEmpty()
                && GeneralUtils::normalizeSymbolPair(R::trimmed(p, "symbol")).toUpper() == symbolKey
                && R::resolvePositionKeySide(R::trimmed(p, "positionSide"), R::trimmed(p, "side")) == sideKey)
                qty = std::fabs(R::num(p, "qty"));
        if (!(qty > 0))
            co_return OrderResult::fail(withBitget("platform_tpsl_qty_invalid_cannot_modify"), platform,
                                        QStringLiteral("bitget-tpsl-qty-invalid"))
                .withDelivery(OrderDelivery::notSent);
    }
    OrderRow cancelRow = row;
    R::setText(cancelRow, "platform", platform);
    R::setText(cancelRow, "symbol", symbol);
    cancelRow["suppressTradeLineCancelOverride"] = true;
    // The old order goes before the new one is submitted, so the two do not stand side by side. If
    // the cancel fails, its result is returned and no new order is placed.
    const OrderResult cancel = co_await svc.cancelFuturesOrderByAccountKey(accountKey, cancelRow);
    if (!cancel.success)
        co_return cancel;
    // Looks for a market price to send along as reference. The position's current price comes
    // first, then the order cue's, then the position's average entry price, and last the chain
    // below.
    double reference = 0;
    // The choice depends on the field being present, not on its value. A position whose
    // currentPrice is 0 therefore moves on to its entry price and does not ask the order cue.
    if (cuePosition && R::present(*cuePosition, "currentPrice"))
        reference = R::num(*cuePosition, "currentPrice");
    else if (cueOrder && R::present(*cueOrder, "currentPrice"))
        reference = R::num(*cueOrder, "currentPrice");
    if (!(reference > 0) && cuePosition)
        reference = R::num(*cuePosition, "openAvgPrice");
    if (!(reference > 0)) {
        // The order's own price: its current one, the last candle close, its limit, else the fallback.
        const OrderRow& source = cueOrder ? *cueOrder : row;
        const double last = svc.lastKlineClose(R::trimmed(source, "symbol").toUpper()).value_or(0);
        // The last resort is the limit price or, for a market order, the new trigger itself.
        const double fallback = orderPrice > 0 ? orderPrice : newPrice;
        reference = R::num(source, "currentPrice") > 0                 ? R::num(source, "currentPrice")
            : last > 0                                                  ? last
            : R::resolveTradeLineOpenOrderPriceForModify(source) > 0 ? R::resolveTradeLineOpenOrderPriceForModify(source)
                                                                       : fallback;
    }
    qDebug().noquote() << tag + "[submit] accountKey=" + accountKey + " symbol=" + symbol
            + " isTakeProfit=" + (isTakeProfit ? "true" : "false") + " newPrice=" + n(newPrice) + " qty=" + n(qty)
            + " side=" + orderEnumName(side) + " orderType=" + orderEnumName(kind) + " orderPrice=" + n(orderPrice)
            + " positionSide=" + positionSide + " mode=" + mode;
    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::futures;
    r.side = side;
    r.type = kind;
    r.quantity = qty;
    // The quantity is in the base coin, matching baseQty and the position's amount used above.
    r.quantityUnit = OrderQuantityUnit::base;
    // Left unset when no price was found, instead of sending a reference of 0.
    if (reference > 0)
        r.referencePrice = reference;
    if (limitTpSl)
        r.price = orderPrice;
    r.triggerPrice = newPrice;
    // The order may only shrink the position. Without this a trigger that fires after the position
    // is closed would open a new one.
    r.reduceOnly = true;
    if (!mode.isEmpty())
        r.mode = mode;
    r.extra["algoOrderType"] = isTakeProfit ? "TAKE_PROFIT_MARKET" : "STOP_MARKET";
    if (!positionSide.isEmpty())
        R::setText(r.extra, "positionSide", positionSide);
    const OrderResult submit = co_await svc.submitOrderByAccountKey(accountKey, r);
    if (submit.success) {
        // The trigger price is passed twice: as the leg that moved and as the row's own trigger.
        // The other leg is passed as 0.
        const OrderRow placed = buildBitgetOptimisticOpenOrder(accountKey, platform, row, submit,
                                                               limitTpSl ? orderPrice : 0, isTakeProfit ? 0 : newPrice,
                                                               isTakeProfit ? newPrice : 0, newPrice);
        // A row without an id could not be matched with the exchange's list later, so it is not
        // stored; the cues and leg updates below are still made.
        if (!R::trimmed(placed, "orderId").isEmpty() || !R::trimmed(placed, "clientOrderId").isEmpty()) {
            svc.lists().markOrderWrite(accountKey, svc.epochNowMs());
            svc.lists().clearRecentSuppressedOpenOrder(accountKey, placed);
            svc.lists().upsertOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, placed);
        }
        const std::optional<double> leg(newPrice);
        svc.lists().rememberPendingOrderTpSlCue(accountKey, isTakeProfit, placed, newPrice);
        svc.optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, placed, isTakeProfit ? std::nullopt : leg,
                                                     isTakeProfit ? leg : std::nullopt);
        if (cuePosition) {
            svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, *cuePosition, newPrice);
            svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, *cuePosition, isTakeProfit ? std::nullopt : leg,
                                                        isTakeProfit ? leg : std::nullopt);
        }
        svc.lists().syncPositionsTpSl(accountKey, true);
    }
    // Scheduled whether or not the submission worked, because the cancel before it has already
    // changed the account's orders.
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
    co_return submit;
}

// Cancels a protective order whose last leg is being removed and then takes that leg off the local
// rows. A failed cancel is returned as it is, with no local row touched.
QCoro::Task<OrderResult> BitgetTradeLines::cancelBitgetProtectiveTpSlOrderByAccountKey(
    Json account, QString accountKey, bool isTakeProfit, QString context, OrderRow row, QString symbol,
    std::optional<OrderRow> cueOrder, std::optional<OrderRow> cuePosition)
{
    QString platform = JsonRead::str(account, "platform").trimmed();
    // The account may lack a platform name; the cancel row needs one, so the name is filled in.
    if (platform.isEmpty())
        platform = QStringLiteral("Bitget");
    OrderRow cancelRow = row;
    R::setText(cancelRow, "platform", platform);
    R::setText(cancelRow, "symbol", symbol);
    // The flags are set on a copy, so the row that may serve as the cue below stays without them.
    cancelRow["suppressTradeLineCancelOverride"] = true;
    cancelRow["disableGroupedCancel"] = true;
    qDebug().noquote() << "[TradeLine][clear-tpsl][bitget-" + context + "][cancel] accountKey=" + accountKey
            + " symbol=" + symbol + " isTakeProfit=" + (isTakeProfit ? "true" : "false") + " orderId="
            + R::text(row, "orderId") + " clientOrderId=" + R::text(row, "clientOrderId") + " algoId=" + R::text(row, "algoId");
    const OrderResult cancel = co_await svc.cancelSingleFuturesOrderByAccountKey(account, accountKey, cancelRow, false);
    if (cancel.success) {
        // The leg is removed from the order that the line was drawn from, or from the cancelled
        // row when no cue was given.
        const OrderRow& cue = cueOrder ? *cueOrder : row;
        // A value of 0 removes the leg, whereas nullopt for the other one leaves it untouched.
        const std::optional<double> none(0.0);
        svc.lists().rememberPendingOrderTpSlCue(accountKey, isTakeProfit, cue, 0);
        svc.optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, cue, isTakeProfit ? std::nullopt : none,
                                                     isTakeProfit ? none : std::nullopt);
        // The position gets the same treatment, so that its line goes away together with the
        // order's.
        if (cuePosition) {
            svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, *cuePosition, 0);
            svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, *cuePosition, isTakeProfit ? std::nullopt : none,
                                                        isTakeProfit ? none : std::nullopt);
        }
        svc.lists().syncPositionsTpSl(accountKey);
        svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    }
    co_return cancel;
}

// A position's leg lives in a separate TP/SL order, so that order is looked up first. Finding none
// is a failure here and not a no-op as it is for open orders: the line shown has no order that
// could be changed.
QCoro::Task<OrderResult> BitgetTradeLines::clearBitgetPositionTpSlByAccountKey(Json account, QString accountKey,
                                                                           bool isTakeProfit, OrderRow position,
                                                                           QString symbol)
{
    const std::optional<OrderRow> order = findBitgetPositionTpSlOrder(accountKey, isTakeProfit, position, symbol);
    if (!order)
        co_return OrderResult::fail(withBitget("modify_take_profit_stop_loss_failed"), QStringLiteral("Bitget"),
                                    QStringLiteral("bitget-position-tpsl-order-not-found"))
            .withDelivery(OrderDelivery::notSent);
    // The other leg may stand on the found order or just on the position row. If either names one,
    // the order is changed in place with a price of 0 for the cleared leg, so that the other stays
    // protected; otherwise it is cancelled.
    const double other = legOf(*order, !isTakeProfit) > 0 ? legOf(*order, !isTakeProfit) : legOf(position, !isTakeProfit);
    if (other > 0)
        co_return co_await replaceBitgetTpSlProtectiveOrderByAccountKey(std::move(account), std::move(accountKey),
                                                                        isTakeProfit, QStringLiteral("position-clear"),
                                                                        *order, 0, std::move(symbol), std::nullopt,
                                                                        position, true);
    co_return co_await cancelBitgetProtectiveTpSlOrderByAccountKey(std::move(account), std::move(accountKey),
                                                                   isTakeProfit, QStringLiteral("position-clear"),
                                                                   *order, std::move(symbol), std::nullopt, position);
}

// Finds the open order that holds a given leg of a position. It must be a Bitget protective order
// of the same symbol with a price for that leg, and its side must match or be settled by the
// account holding a single side. The first match is returned as a copy.
std::optional<OrderRow> BitgetTradeLines::findBitgetPositionTpSlOrder(const QString& accountKey, bool isTakeProfit,
                                                                  const OrderRow& position, const QString& symbol) const
{
    const QString symbolKey = GeneralUtils::normalizeSymbolPair(symbol).toUpper();
    const QString sideKey = R::resolvePositionKeySide(R::trimmed(position, "positionSide"), R::trimmed(position, "side"));
    // Without a symbol and a side there is nothing safe to compare: two empty keys would match
    // each other.
    if (symbolKey.isEmpty() || sideKey.isEmpty())
        return std::nullopt;
    auto symbolOf = [](const OrderRow& r) { return GeneralUtils::normalizeSymbolPair(R::trimmed(r, "symbol")).toUpper(); };
    // A TP/SL order that names no position side of its own still protects the only side the
    // account holds in that symbol.
    auto bindsBySinglePosition = [&](const OrderRow& r) {
        // An order that names its own side is not bound this way. It was already compared by side
        // and belongs to the other one.
        if (!R::resolvePositionKeySide(R::trimmed(r, "positionSide"), QString()).isEmpty())
            return false;
        QSet<QString> sides;
        for (const OrderRow& p : svc.futuresPositions().accountRows(accountKey))
            if (symbolOf(p) == symbolKey)
                if (const QString s = R::resolvePositionKeySide(R::trimmed(p, "positionSide"), R::trimmed(p, "side"));
                    !s.isEmpty())
                    sides.insert(s);
        // Several rows of the same side count once in the set. An account that holds both LONG and
        // SHORT gives two entries, and then the order's owner cannot be told.
        if (sides.size() != 1 || !sides.contains(sideKey))
            return false;
        qDebug().noquote() << "[TradeLine][debug][bitget-position-tpsl-source][single-position-side] accountKey="
                + accountKey + " symbol=" + symbolKey + " targetSide=" + sideKey;
        return true;
    };
    QStringList candidates;
    for (const OrderRow& r : svc.futuresOpenOrders().accountRows(accountKey)) {
        if (!R::isPlatform(r, "BITGET"))
            continue;
        // Collected for the log line of a miss and limited to eight entries; the limit does not
        // shorten the search itself.
        if (candidates.size() < 8)
            candidates << symbolOf(r) + u'/' + sideKeyOfProtective(r) + "/tp=" + n(legOf(r, true)) + "/sl="
                    + n(legOf(r, false));
        if (symbolOf(r) != symbolKey || !isBitgetProtectiveTpSlRow(r) || !(legOf(r, isTakeProfit) > 0))
            continue;
        // The side can have been inferred from BUY or SELL and be wrong for the position. In that
        // case the single-position rule still gets its chance.
        if (sideKeyOfProtective(r) == sideKey || bindsBySinglePosition(r))
            return r;
    }
    qDebug().noquote() << "[TradeLine][debug][bitget-position-tpsl-source][miss] accountKey=" + accountKey + " target="
            + symbolKey + u'/' + sideKey + " leg=" + (isTakeProfit ? "TP" : "SL") + " candidates=" + candidates.join(u',');
    return std::nullopt;
}

// Moves a position's TP/SL line. If an order already holds that leg it is changed or replaced,
// with the position as cue; if not, a new market-type trigger order is submitted for the whole
// position.
QCoro::Task<OrderResult> BitgetTradeLines::modifyBitgetPositionTpSlByAccountKey(Json account, QString accountKey,
                                                                            bool isTakeProfit, OrderRow position,
                                                                            QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    if (const std::optional<OrderRow> order = findBitgetPositionTpSlOrder(accountKey, isTakeProfit, position, symbol))
        co_return co_await replaceBitgetTpSlProtectiveOrderByAccountKey(account, accountKey, isTakeProfit,
                                                                        QStringLiteral("position"), *order, newPrice,
                                                                        symbol, std::nullopt, position);
    // No TP/SL order of that leg yet: a new one closes the whole position at the line's price.
    const double qty = std::fabs(R::num(position, "qty"));
    if (!(qty > 0))
        co_return OrderResult::fail(withBitget("platform_current_position_qty_invalid_cannot_modify_tpsl"), platform,
                                    QStringLiteral("bitget-position-tpsl-qty-invalid"))
            .withDelivery(OrderDelivery::notSent);
    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::futures;
    // The new order closes the position, so its side is the opposite one: a BUY position gets a
    // SELL, other sides get a BUY.
    r.side = R::upperTrimmed(position, "side") == QLatin1String("BUY") ? OrderSide::sell : OrderSide::buy;
    r.type = OrderTypeKind::marketStopLoss;
    r.quantity = qty;
    r.quantityUnit = OrderQuantityUnit::base;
    // The current price is preferred to the average entry price, and the reference stays unset
    // when neither is positive.
    const double reference = R::firstPositive(position, {"currentPrice", "openAvgPrice"});
    if (reference > 0)
        r.referencePrice = reference;
    r.triggerPrice = newPrice;
    r.reduceOnly = true;
    if (const QString mode = productTypeOf(position); !mode.isEmpty())
        r.mode = mode;
    r.extra["algoOrderType"] = isTakeProfit ? "TAKE_PROFIT_MARKET" : "STOP_MARKET";
    if (const QString side = R::upperTrimmed(position, "positionSide"); !side.isEmpty())
        R::setText(r.extra, "positionSide", side);
    const OrderResult submit = co_await svc.submitOrderByAccountKey(accountKey, r);
    if (submit.success) {
        // Only the position is updated locally; no row for the new order is written here. The
        // scheduled refresh brings it in, and the cue holds the line in the meantime.
        svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, position, newPrice);
        svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, position, isTakeProfit ? std::nullopt : std::optional(newPrice),
                                                isTakeProfit ? std::optional(newPrice) : std::nullopt);
        svc.lists().syncPositionsTpSl(accountKey, true);
        svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
    }
    co_return submit;
}

// --- spot open orders ---

std::optional<int> BitgetTradeLines::resolveBitgetSpotPriceScaleHintFromOrder(const OrderRow& row)
{
    // The longest price on the row sets the floor. With a price of "2450.5" and a take profit of
    // "2460.25" it is 2, because a price the exchange has accepted shows at least how fine its
    // steps are.
    int rowDecimals = -1;
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px", "takeProfitPrice", "stopLossPrice", "tp", "sl",
                   "triggerPrice", "stopPrice"})
        rowDecimals = std::max(rowDecimals, decimalsOf(R::get(row, k)));
    int metaDecimals = -1;
    const QString symbol = R::firstNonEmptyTrimmed(row, {"rawSymbol", "symbol"}).toUpper();
    auto* config = tryFind<ConfigService>();
    if (config && !symbol.isEmpty()) {
        // The symbol catalogue is asked as well, and a larger number there wins at the end. A
        // missing service, a blank symbol or an unknown one leaves the value at -1.
        const Json item = config->findSymbolCatalogItem(false, QStringLiteral("Bitget"), symbol);
        if (item.is_object()) {
            const JsonObject& o = item.get_object();
            std::optional<int> found;
            // The first field that holds a whole number is used. The extra data is parsed only if
            // the item itself has none.
            for (auto k : {"price_place", "pricePlace"})
                if (!found)
                    found = wholeNumber(R::get(o, k));
            if (!found) {
                const Json* extraField = R::get(o, "extra");
                const Json extra = extraField ? ConfigService::parseSymbolExtra(*extraField) : Json();
                if (extra.is_object())
                    for (auto k : {"pricePlace", "price_place", "pricePrecision", "priceScale"})
                        if (!found)
                            found = wholeNumber(R::get(extra.get_object(), k));
            }
            if (found)
                metaDecimals = *found;
        }
    }
    int chartDecimals = -1;
    // The chart's precision is a display setting, so it is used last: with no catalogue value and
    // at most one decimal on the row, where the row alone says little.
    if (metaDecimals < 0 && rowDecimals <= 1 && config) {
        const int chart = config->chartSettings().value().pricePrecision;
        if (chart > rowDecimals)
            chartDecimals = chart;
    }
    const int hint = std::max({rowDecimals, metaDecimals, chartDecimals});
    // The largest of the three wins, so 2 from the row and 4 from the catalogue give 4. A result
    // of 0 or less becomes nullopt, and callers then leave the price unaligned.
    return hint > 0 ? std::optional<int>(hint) : std::nullopt;
}

// Puts a dragged price on the symbol's grid in the direction of the drag: up when it rises, down
// when it falls or when no current price is known. A real move ends at least one step away from
// the current price, so a short drag is not lost to rounding.
double BitgetTradeLines::alignBitgetSpotLimitModifyPriceForTradeLine(std::optional<int> hint, double current, double price)
{
    if (!(price > 0) || !hint || *hint < 0)
        return price;
    const int n = *hint;
    const double step = 1 / tenPower(n);
    const double tolerance = step / 1000;
    // A very large scale makes the power infinite and the step 0; the price is then returned as it
    // came, before it can be divided by that step.
    if (!(step > 0))
        return price;
    const double rounded = current > 0 ? roundDecimals(n, current) : 0;
    // A price that has not moved by more than a thousandth of a step gives the current price on
    // the grid, which the callers then recognise as no change.
    if (rounded > 0 && std::fabs(price - current) <= tolerance)
        return rounded;
    const bool up = current > 0 && price > current + tolerance;
    // The grid count is taken past the noise of the division (2450.5 / 0.01 is 245049.99...).
    const double steps = price / step;
    // With two decimals and a current price of 2450.50, a drag to 2450.503 makes 245050.3 steps
    // and goes up to 2450.51. A drag to 2450.497 makes 245049.7 steps and goes down to 2450.49.
    double candidate = cutDecimals(n, (up ? std::ceil(steps - 1e-9) : std::floor(steps + 1e-9)) * step);
    if (rounded > 0) {
        // Needed when the current price is itself off the grid. From 10.006, which rounds to
        // 10.01, a drag to 10.008 goes up to 10.01 and so has not passed the rounded price; one
        // more step makes it 10.02. Downwards the extra step is taken only if the result stays
        // above 0.
        if (up && !(candidate > rounded + tolerance))
            candidate = cutDecimals(n, rounded + step);
        else if (!up && !(candidate < rounded - tolerance) && rounded - step > 0)
            candidate = cutDecimals(n, rounded - step);
    }
    // A price below one step would be cut to 0; the original price is returned then, since 0 means
    // "no price" to the callers.
    return candidate > 0 ? candidate : price;
}

// Moves the price of a plain spot limit order in place. The price is aligned first, a move too
// small to count is refused locally, and the row is rewritten after success with the price, size
// and ids that the answer reports.
QCoro::Task<OrderResult> BitgetTradeLines::modifyBitgetSpotLimitOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                                     QString symbolIn,
                                                                                     double targetPrice, double qty)
{
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    auto* adapter = dynamic_cast<BitgetSpotAdapter*>(svc.adapterOf(QStringLiteral("Bitget"), OrderMarketType::spot));
    if (!adapter)
        co_return refusal("platform_spot_adapter_unavailable", "bitget-spot-adapter-missing");
    // Plan orders have a trigger of their own and are not what this request changes, so they are
    // refused. The flags catch rows that lack a readable trigger price.
    if (TL::resolveSpotExplicitTriggerPrice(row) > 0 || R::isTrue(row, "isPlan") || R::isTrue(row, "isAlgo"))
        co_return refusal("platform_spot_plan_order_price_direct_modify_unsupported",
                          "bitget-spot-plan-limit-modify-unsupported");
    const QString symbol = symbolIn.trimmed().toUpper();
    const QString orderId = R::trimmed(row, "orderId");
    const QString clientOid = R::trimmed(row, "clientOrderId");
    const std::optional<int> hint = resolveBitgetSpotPriceScaleHintFromOrder(row);
    const double current = R::firstPresentNum(row, {"price", "orderPrice", "orderPx", "ordPx", "px"});
    // The drag direction is judged against the row's present price, so `current` must come from
    // the row before it is changed.
    const double aligned = alignBitgetSpotLimitModifyPriceForTradeLine(hint, current, targetPrice);
    const double tp = R::resolveInlineTakeProfitPrice(row);
    const double sl = R::resolveInlineStopLossPrice(row);
    const double tpExec = R::num(row, "executeTakeProfitPrice");
    const double slExec = R::num(row, "executeStopLossPrice");
    qDebug().noquote() << "[TradeLine][modify][bitget-spot-fast-modify][start] accountKey=" + accountKey + " symbol=" + symbol
            + " orderId=" + orderId + " clientOrderId=" + clientOid + " currentPrice=" + n(current) + " targetPrice="
            + n(targetPrice) + " alignedPrice=" + n(aligned) + " qty=" + n(qty) + " tp=" + n(tp) + " tpExec=" + n(tpExec)
            + " sl=" + n(sl) + " slExec=" + n(slExec) + " priceScaleHint=" + (hint ? QString::number(*hint) : QString());
    // A hundredth of the smallest step: with two decimals the limit is 0.0001. Without a hint a
    // fixed 1e-8 is used.
    const double tolerance = hint && *hint >= 0 ? 1 / tenPower(*hint + 2) : 1e-8;
    // The text asks the user to go on dragging, as the line has not yet reached the next price
    // step. No request is spent on an unchanged price.
    if (current > 0 && std::fabs(aligned - current) < tolerance)
        co_return refusal("minimum_price_tick_not_reached_continue_dragging", "bitget-spot-price-unchanged-after-quantize");
    BitgetOrderChange change{symbol, QStringLiteral("SPOT"), orderId, clientOid, aligned, qty, positive(tp), positive(sl),
                             bitget::withPriceScaleHint(adapter->symbolMeta(symbol, QStringLiteral("SPOT")), hint)};
    // The legs and their execute prices are sent again with the new price, so that the order keeps
    // them.
    change.takeProfitExecute = positive(tpExec);
    change.stopLossExecute = positive(slExec);
    const OrderAccount account = svc.toOrderAccount(*record, accountKey);
    const OrderResult result = co_await adapter->modifyOrder(account, change);
    if (!result.success) {
        // Sent without a verdict: the lists are read again, nothing is sent a second time.
        if (result.delivery == OrderDelivery::unknown)
            svc.startRefreshAfterOrderAction(account, false, false);
        co_return result;
    }
    const SpotAmend amend = spotAmendOf(result, aligned, qty, orderId, clientOid);
    // The cue is tied to the old row, the one the line was drawn from, but carries the price that
    // went out.
    svc.rememberRecentAmendedOpenOrderPrice(accountKey, row, amend.price);
    const qint64 now = svc.epochNowMs();
    const OrderRow next = spotRowAfterAmend(row, accountKey, symbol, amend, tp, sl, now);
    svc.lists().markOrderWrite(accountKey, now);
    svc.lists().clearRecentSuppressedOpenOrder(accountKey, next);
    // The row is stored after a success only, so unlike the shared limit method this one has
    // nothing to restore after a refusal.
    svc.lists().upsertOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, next);
    qDebug().noquote() << "[TradeLine][modify][bitget-spot-fast-modify][local-update] accountKey=" + accountKey
            + " orderId=" + amend.orderId + " clientOrderId=" + amend.clientOid + " price=" + n(amend.price)
            + " tp=" + n(tp) + " sl=" + n(sl);
    co_return result;
}

// Sets both legs of a plain spot order in one request. For either leg 0 means "none", so the
// caller states the full wanted pair and not just the difference; what has changed is worked out
// here by comparing with the row.
QCoro::Task<OrderResult> BitgetTradeLines::updateBitgetSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                                QString symbolIn, double stopLossPrice,
                                                                                double takeProfitPrice)
{
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    auto* adapter = dynamic_cast<BitgetSpotAdapter*>(svc.adapterOf(QStringLiteral("Bitget"), OrderMarketType::spot));
    if (!adapter)
        co_return refusal("platform_spot_adapter_unavailable", "bitget-spot-adapter-missing");
    if (TL::resolveSpotExplicitTriggerPrice(row) > 0 || R::isTrue(row, "isPlan") || R::isTrue(row, "isAlgo"))
        co_return refusal("platform_spot_plan_order_tpsl_direct_modify_unsupported", "bitget-spot-plan-modify-unsupported");
    const double orderPrice = R::resolveTradeLineOpenOrderPriceForModify(row);
    // The quantity still to be filled is sent, not the order's original size.
    const double qty = spotRemainingQty(row);
    if (!(orderPrice > 0) || !(qty > 0))
        co_return refusal("platform_spot_order_price_or_qty_invalid_cannot_modify_tpsl", "bitget-spot-open-order-invalid");
    const QString symbol = symbolIn.trimmed().toUpper();
    const QString orderId = R::trimmed(row, "orderId");
    const QString clientOid = R::trimmed(row, "clientOrderId");
    const QString side = R::upperTrimmed(row, "side");
    const double currentTp = R::resolveInlineTakeProfitPrice(row);
    const double currentSl = R::resolveInlineStopLossPrice(row);
    const double tpExec = R::num(row, "executeTakeProfitPrice");
    const double slExec = R::num(row, "executeStopLossPrice");
    const std::optional<int> hint = resolveBitgetSpotPriceScaleHintFromOrder(row);
    // Each leg is aligned against its own present price, so the direction of the drag is judged
    // per leg. A leg to be cleared skips the alignment and stays 0.
    const double newTp = takeProfitPrice > 0 ? alignBitgetSpotLimitModifyPriceForTradeLine(hint, currentTp, takeProfitPrice) : 0;
    const double newSl = stopLossPrice > 0 ? alignBitgetSpotLimitModifyPriceForTradeLine(hint, currentSl, stopLossPrice) : 0;
    qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-spot-open-order-main][start] accountKey=" + accountKey
            + " symbol=" + symbol + " orderId=" + orderId + " clientOrderId=" + clientOid + " price=" + n(orderPrice)
            + " qty=" + n(qty) + " tp=" + n(currentTp) + "/" + n(takeProfitPrice) + "/" + n(newTp) + " sl=" + n(currentSl)
            + "/" + n(stopLossPrice) + "/" + n(newSl) + " tpExec=" + n(tpExec) + " slExec=" + n(slExec)
            + " priceScaleHint=" + (hint ? QString::number(*hint) : QString());
    // Compared after the alignment, so a drag that ends on the same step counts as unchanged. With
    // both legs unchanged the method reports success without a request.
    const bool tpChanged = std::fabs(newTp - currentTp) > kTpSlTolerance;
    const bool slChanged = std::fabs(newSl - currentSl) > kTpSlTolerance;
    qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-spot-open-order-main][changed] accountKey=" + accountKey
            + " orderId=" + orderId + " tpChanged=" + (tpChanged ? "true" : "false")
            + " slChanged=" + (slChanged ? "true" : "false");
    if (!tpChanged && !slChanged)
        co_return OrderResult::ok(QStringLiteral("Bitget"), Json(JsonObject{{"success", true}}),
                                  QStringLiteral("bitget-spot-open-order-tpsl-noop"));
    // Only a leg that changed and is not being cleared is checked against the order price. A leg
    // the order already holds does not block a change to the other one.
    if (tpChanged && newTp > 0)
        if (const QString problem = spotDirectionProblem(side, true, newTp, orderPrice); !problem.isEmpty())
            co_return spotDirectionRefusal(problem, true);
    if (slChanged && newSl > 0)
        if (const QString problem = spotDirectionProblem(side, false, newSl, orderPrice); !problem.isEmpty())
            co_return spotDirectionRefusal(problem, false);
    // A changed leg is sent as it is, and 0 clears it. An unchanged leg is sent again if the order
    // has it and left unmentioned if not.
    const std::optional<double> sentTp = tpChanged ? std::optional(newTp) : positive(currentTp);
    const std::optional<double> sentSl = slChanged ? std::optional(newSl) : positive(currentSl);
    // The order's own price and size go with the TP/SL; its price decimals may be finer than the catalogue's.
    BitgetOrderChange change{symbol, QStringLiteral("SPOT"), orderId, clientOid, orderPrice, qty, sentTp, sentSl,
                             bitget::withPriceScaleHint(adapter->symbolMeta(symbol, QStringLiteral("SPOT")), hint)};
    // A TP/SL change keeps the legs' execute prices.
    change.takeProfitExecute = positive(tpExec);
    // The stop loss keeps its execute price in the same way; without one on the row it stays
    // unset.
    change.stopLossExecute = positive(slExec);
    const OrderAccount account = svc.toOrderAccount(*record, accountKey);
    const OrderResult result = co_await adapter->modifyPresetTpSl(account, change);
    if (!result.success) {
        // Sent without a verdict: the lists are read again, nothing is sent a second time.
        if (result.delivery == OrderDelivery::unknown)
            svc.startRefreshAfterOrderAction(account, false, false);
        co_return result;
    }
    // The row has to show both legs as they now stand, so the unchanged one is filled from its old
    // price.
    const double heldTp = tpChanged ? newTp : currentTp;
    const double heldSl = slChanged ? newSl : currentSl;
    // Cues are left for changed legs alone and tied to the old row; a cleared leg leaves a cue of
    // 0.
    if (tpChanged)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, true, row, newTp);
    if (slChanged)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, false, row, newSl);
    // The answer may name a new id, price or size for the order. The order's own values fill in
    // for what it does not mention.
    const SpotAmend amend = spotAmendOf(result, orderPrice, qty, orderId, clientOid);
    const qint64 now = svc.epochNowMs();
    const OrderRow next = spotRowAfterAmend(row, accountKey, symbol, amend, heldTp, heldSl, now);
    svc.lists().markOrderWrite(accountKey, now);
    svc.lists().clearRecentSuppressedOpenOrder(accountKey, next);
    svc.lists().upsertOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, next);
    qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-spot-open-order-main][local-update] accountKey=" + accountKey
            + " orderId=" + amend.orderId + " clientOrderId=" + amend.clientOid + " tp=" + n(heldTp) + " sl=" + n(heldSl);
    co_return result;
}

// Handles one dragged leg of a spot order. A plain limit order is passed to the in-place method;
// the remaining kinds that are not refused are rebuilt by cancelling the order and submitting a
// new one with both legs.
QCoro::Task<OrderResult> BitgetTradeLines::modifyBitgetSpotOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                                bool isTakeProfit, OrderRow row,
                                                                                QString symbolIn, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    auto refused = [&platform](const char* key, const char* reason) {
        return OrderResult::fail(lookUpText(QString::fromLatin1(key)), platform, QString::fromLatin1(reason))
            .withDelivery(OrderDelivery::notSent);
    };
    const QString symbol = symbolIn.trimmed().toUpper();
    if (symbol.isEmpty())
        co_return refused("missing_trading_pair", "bitget-spot-symbol-empty");
    const double qty = spotRemainingQty(row);
    // With nothing left to fill there is no order to put a leg on.
    if (!(qty > 0))
        co_return refused("invalid_remaining_qty_cannot_modify_tpsl", "bitget-spot-qty-invalid");
    const QString sideText = R::upperTrimmed(row, "side");
    // The side must be one of the two exactly, since a rebuilt order takes its direction from it
    // and a guess could reverse the trade.
    if (sideText != QLatin1String("BUY") && sideText != QLatin1String("SELL"))
        co_return refused("missing_account_symbol_or_side_cannot_modify_tpsl", "bitget-spot-side-invalid");
    const double oldTp = R::resolveInlineTakeProfitPrice(row);
    const double oldSl = R::resolveInlineStopLossPrice(row);
    const double tp = isTakeProfit ? newPrice : oldTp;
    const double sl = isTakeProfit ? oldSl : newPrice;
    // Tested before the kind of order is looked at, so an unmoved line reports success even for an
    // order that could not be changed here.
    if (std::fabs(tp - oldTp) <= kTpSlTolerance && std::fabs(sl - oldSl) <= kTpSlTolerance)
        co_return OrderResult::ok(platform, Json(JsonObject{{"success", true}}),
                                  QStringLiteral("bitget-spot-open-order-tpsl-noop"));
    const double trigger = TL::resolveSpotExplicitTriggerPrice(row);
    const double price = R::resolveTradeLineOpenOrderPriceForModify(row);
    QString tif = R::trimmed(row, "timeInForce");
    // A missing field means GTC, but a field that is present and blank stays blank, and the
    // request below then leaves the time in force unset.
    if (!R::present(row, "timeInForce"))
        tif = QStringLiteral("GTC");
    // The kind follows from the prices the row has: trigger and price give a limit stop, a trigger
    // alone a market stop, a price alone a limit order, and neither a market order.
    const OrderTypeKind kind = trigger > 0 ? (price > 0 ? OrderTypeKind::limitStopLoss : OrderTypeKind::marketStopLoss)
                                           : (price > 0 ? OrderTypeKind::limit : OrderTypeKind::market);
    // Orders that wait for a trigger are refused, with nothing cancelled or sent.
    if (isBitgetTriggerMainOrderRow(row))
        co_return refused("current_platform_spot_open_order_tpsl_modify_unsupported",
                          "bitget-spot-trigger-main-tpsl-unsupported");
    // This path changes the order in place, so it keeps its place at the exchange and is not
    // cancelled. The flags are tested too, because a plan row may lack a readable trigger price.
    if (kind == OrderTypeKind::limit && !(trigger > 0) && !R::isTrue(row, "isPlan") && !R::isTrue(row, "isAlgo")) {
        const OrderResult r = co_await updateBitgetSpotOpenOrderTpSlByAccountKey(accountKey, row, symbol, sl, tp);
        qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-spot-open-order][fast-modify] success="
                + QString::fromLatin1(r.success ? "true" : "false") + " message=" + r.message.value_or(QString())
                + " requestId=" + r.requestId.value_or(QString());
        co_return r;
    }
    // A resting order is never placed again at market.
    if (!(price > 0))
        co_return refused("spot_order_without_price_cannot_rebuild", "bitget-spot-open-order-price-missing");
    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::spot;
    r.side = sideText == QLatin1String("BUY") ? OrderSide::buy : OrderSide::sell;
    r.type = kind;
    r.quantity = qty;
    r.quantityUnit = OrderQuantityUnit::base;
    r.price = price;
    if (trigger > 0)
        r.triggerPrice = trigger;
    if (!tif.isEmpty())
        r.timeInForce = tif;
    // Two re-placements within one millisecond still get client ids of their own.
    static qint64 lastIdMs = 0;
    // If the clock reads 1,000 and the last id used 1,000, this one uses 1,001. The static value
    // is shared by all accounts and has no lock, so the calls must come from one thread.
    const qint64 idMs = std::max(svc.epochNowMs(), lastIdMs + 1);
    lastIdMs = idMs;
    r.clientOrderId = QStringLiteral("qv_spot_tpsl_drag_") + QString::number(idMs)
        + (isTakeProfit ? QStringLiteral("_tp") : QStringLiteral("_sl"));
    // Both legs go onto the new order, the moved one and the one held; a leg of 0 is left out
    // altogether.
    if (tp > 0)
        r.extra["tp_trigger_price"] = tp;
    if (sl > 0)
        r.extra["sl_trigger_price"] = sl;
    qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-spot-open-order][start] accountKey=" + accountKey + " symbol="
            + symbol + " isTakeProfit=" + (isTakeProfit ? "true" : "false") + " newPrice=" + n(newPrice) + " type="
            + orderEnumName(kind) + " price=" + n(price) + " triggerPrice=" + n(trigger) + " qty=" + n(qty) + " tp="
            + n(oldTp) + "->" + n(tp) + " sl=" + n(oldSl) + "->" + n(sl);
    OrderRow cancelRow = row;
    cancelRow["suppressTradeLineCancelOverride"] = true;
    // The old order is cancelled before the new one is submitted, because two resting orders would
    // tie up the funds twice and could both fill.
    const OrderResult cancel = co_await svc.cancelSpotOrderByAccountKey(accountKey, cancelRow);
    const OrderAccount orderAccount = svc.toOrderAccount(account, accountKey);
    if (!cancel.success) {
        // The old order may still rest: nothing new is placed.
        QString message = cancel.message.value_or(QString()).trimmed();
        if (message.isEmpty())
            message = lookUpText(QStringLiteral("cancel_original_spot_order_failed"));
        // The cancel's delivery state is passed on, so the caller can tell a clear refusal from a
        // cancel whose outcome is unknown.
        co_return OrderResult::fail(message, platform, cancel.requestId, cancel.raw).withDelivery(cancel.delivery);
    }
    const OrderResult submit = co_await svc.submitOrder(orderAccount, r);
    qDebug().noquote() << "[TradeLine][modify-tpsl][bitget-spot-open-order][submit] success="
            + QString::fromLatin1(submit.success ? "true" : "false") + " message=" + submit.message.value_or(QString())
            + " requestId=" + submit.requestId.value_or(QString());
    co_return submit;
}

// Clears one leg by calling the update with 0 for it and the present price for the other, which
// would otherwise be cleared along with it. An order that lacks the leg reports success without a
// request.
QCoro::Task<OrderResult> BitgetTradeLines::clearBitgetSpotOpenOrderTpSlByAccountKey(QString accountKey, bool isTakeProfit,
                                                                               OrderRow row, QString symbol)
{
    const double tp = R::resolveInlineTakeProfitPrice(row);
    const double sl = R::resolveInlineStopLossPrice(row);
    if ((isTakeProfit ? tp : sl) > 0)
        co_return co_await updateBitgetSpotOpenOrderTpSlByAccountKey(accountKey, row, symbol, isTakeProfit ? sl : 0,
                                                                     isTakeProfit ? 0 : tp);
    co_return OrderResult::ok(QStringLiteral("Bitget"), Json(JsonObject{{"success", true}}),
                              QStringLiteral("bitget-spot-open-order-tpsl-clear-noop"));
}

// --- the trade-line rules' calls ---

QCoro::Task<std::optional<OrderResult>> BitgetTradeLines::modifyTpSl(TradeLineTpSlChange c)
{
    // The market is tested first, so for spot the isPosition flag has no effect: a spot line is
    // handled as an order's.
    if (!c.isFutures)
        co_return co_await modifyBitgetSpotOpenOrderTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row,
                                                                     c.symbol, c.newPrice);
    if (c.isPosition)
        co_return co_await modifyBitgetPositionTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row,
                                                                c.symbol, c.newPrice);
    // What is left is a futures open order, either protective or one with preset legs; the called
    // method tells them apart.
    co_return co_await modifyBitgetOpenOrderTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row, c.symbol,
                                                             c.newPrice);
}

QCoro::Task<std::optional<OrderResult>> BitgetTradeLines::clearTpSl(TradeLineTpSlChange c)
{
    // The same routing as in modifyTpSl, except that a spot position is told apart here and
    // refused at the end, where the modify path ignores the flag.
    if (c.isFutures && c.isPosition)
        co_return co_await clearBitgetPositionTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row, c.symbol);
    if (c.isFutures)
        co_return co_await clearBitgetOpenOrderTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row, c.symbol);
    // The spot variant takes no account argument, as it looks the credentials up by account key
    // itself.
    if (!c.isPosition)
        co_return co_await clearBitgetSpotOpenOrderTpSlByAccountKey(c.accountKey, c.isTakeProfit, c.row, c.symbol);
    co_return OrderResult::fail(lookUpText(QStringLiteral("current_platform_spot_open_order_tpsl_modify_unsupported")),
                                QStringLiteral("Bitget"), QStringLiteral("bitget-spot-position-tpsl-clear-unsupported"))
        .withDelivery(OrderDelivery::notSent);
}

QCoro::Task<std::optional<OrderResult>> BitgetTradeLines::modifyLimit(TradeLineLimitModifyContext c)
{
    // Amended in place; a spot plan order alone is cancelled and placed again.
    co_return co_await modifyBitgetTradeLineLimitOrder(c);
}

// Only answers the question; the context is not changed here although it is passed by reference.
bool BitgetTradeLines::markTriggerOrder(TradeLineLimitModifyContext& c) const
{
    return isTriggerMainOrder(c.order);
}

// Sets the flag that makes modifyBitgetTradeLineLimitOrder return nullopt, so it has to run before
// modifyLimit gets the context. It is true for a conditional spot order that is not of the plain
// limit kind, and false for futures.
void BitgetTradeLines::markTriggerMove(TradeLineLimitModifyContext& c, bool conditional) const
{
    c.movesBitgetSpotTrigger = !c.isFutures && conditional && c.typeKind != OrderTypeKind::limit;
}

// Written as false as well as true, so the option is present in both cases; the last parameter has
// no effect.
void BitgetTradeLines::addClosePositionOptions(JsonObject& options, bool closeAll, bool) const
{
    options["bitgetUseClosePositionsApi"] = closeAll;
}

// Passes the closed position on to the positions object, which takes its TP/SL out of the local
// data; no request is built here.
void BitgetTradeLines::afterPositionClosed(const QString& accountKey, const std::optional<QString>& positionSide,
                                           const QString& side, const QString& symbol)
{
    svc.positions().removeClosedBitgetPositionTpSlLocally(accountKey, positionSide, side, symbol);
}

} // namespace morvi
