/*
 * Turns open-order rows, whose price, id and type fields differ in name from exchange to exchange,
 * into the values that an edit of an order needs. The price readers give 0 for missing, non-finite
 * and non-positive values alike, so callers test for above 0 and not for presence.
 * resolveSourceRow belongs at the start: it leads a table row back to its raw exchange row and
 * fills gaps from it, and the other readers work on the result. The Binance functions settle a
 * protective leg's side, type and trigger settings before its trigger is judged. No state is kept
 * here between calls.
 */
#include "common/trading/futures_open_order_modify_support.h"

#include <cmath>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/trading/trading_order_operations.h"
#include "common/utils/general_utils.h"

namespace morvi {

namespace R = OrderRowRules;
using Support = FuturesOpenOrderModifySupport;

namespace {

// Absolute slack in price units for the trigger check, so that a trigger equal to the reference
// but for rounding counts as reached.
constexpr double kTolerance = 1e-8;

const Json* field(const JsonObject& row, std::string_view key)
{
    return row.if_contains(key);
}

// The order of the keys is their priority. A key holding 0 or a negative number is passed over
// like an absent one, so {"a": 0, "b": 5} read with a, b gives 5.
double firstPositiveOf(const JsonObject& row, std::initializer_list<std::string_view> keys)
{
    for (std::string_view k : keys) {
        const double v = Support::toDouble(field(row, k));
        if (v > 0)
            return v;
    }
    return 0;
}

// Reads the TP or SL out of the nested "attachAlgoOrds" list. An entry that holds just the other
// kind of leg gives 0 and the search goes on, so TP and SL may sit in separate entries.
double attachAlgoPrice(const JsonObject& row, bool takeProfit)
{
    const Json* list = field(row, "attachAlgoOrds");
    if (!list || !list->is_array())
        return 0;
    for (const Json& entry : list->as_array()) {
        if (!entry.is_object())
            continue;
        const double v = takeProfit ? firstPositiveOf(entry.as_object(), {"tpTriggerPx", "tpOrdPx", "takeProfit", "tpPx"})
                                    : firstPositiveOf(entry.as_object(), {"slTriggerPx", "slOrdPx", "stopLoss", "slPx"});
        if (v > 0)
            return v;
    }
    return 0;
}

std::optional<OrderSide> sideOf(const JsonObject& row)
{
    const QString s = R::upperTrimmed(row, "side");
    if (s == QLatin1String("BUY"))
        return OrderSide::buy;
    if (s == QLatin1String("SELL"))
        return OrderSide::sell;
    return std::nullopt;
}

bool reduceOnlyRow(const JsonObject& row)
{
    return R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition");
}

// The members are copied out, so they stay valid after the row is gone; entries that are not
// objects are dropped.
std::vector<JsonObject> groupMembers(const JsonObject& row)
{
    std::vector<JsonObject> out;
    const Json* list = field(row, "groupedOrders");
    if (!list || !list->is_array())
        return out;
    for (const Json& e : list->as_array())
        if (e.is_object())
            out.push_back(e.as_object());
    return out;
}

// A "type" outside the four protective types, such as LIMIT, normalizes to empty and lets
// "algoOrderType" speak instead.
QString typeOrAlgoType(const JsonObject& row)
{
    const QString t = Support::normalizeBinanceProtectiveAlgoType(field(row, "type"));
    return t.isEmpty() ? Support::normalizeBinanceProtectiveAlgoType(field(row, "algoOrderType")) : t;
}

// The id readers accept both spellings of a field, so a row written with "ordId" can match one
// written with "orderId".
QString orderIdOf(const JsonObject& row)
{
    return R::firstPresentText(row, {"orderId", "ordId"}).trimmed();
}
QString clientOrderIdOf(const JsonObject& row)
{
    return R::firstPresentText(row, {"clientOrderId", "clOrdId"}).trimmed();
}
QString clientAlgoIdOf(const JsonObject& row)
{
    return R::firstPresentText(row, {"clientAlgoId", "algoClOrdId"}).trimmed();
}

// Decides whether backfilling may fill a field. Blank text and an empty array count as missing,
// while 0 and false count as values and are kept.
bool hasValue(const Json* v)
{
    if (!v || v->is_null())
        return false;
    if (v->is_string())
        return !QString::fromUtf8(v->as_string().data(), int(v->as_string().size())).trimmed().isEmpty();
    if (v->is_array())
        return !v->as_array().empty();
    return true;
}

} // namespace

// Folds null, NaN and infinity into 0, which keeps the "> 0" tests of the callers meaningful.
// Negative numbers pass through unchanged.
double Support::toDouble(const Json* value)
{
    if (!value || value->is_null())
        return 0;
    const double v = R::toDouble(*value);
    return std::isfinite(v) ? v : 0;
}

double Support::resolveTakeProfitPrice(const JsonObject& row)
{
    const double v = firstPositiveOf(row, {"takeProfitPrice", "tpTriggerPx", "tpOrdPx", "takeProfit", "tpPx"});
    return v > 0 ? v : attachAlgoPrice(row, true);
}

double Support::resolveStopLossPrice(const JsonObject& row)
{
    const double v = firstPositiveOf(row, {"stopLossPrice", "slTriggerPx", "slOrdPx", "stopLoss", "slPx"});
    return v > 0 ? v : attachAlgoPrice(row, false);
}

// A lone TP or SL price may stand in for a missing "stopPrice". With both set there is no telling
// which one triggers the order, so the answer is 0: TP 110 alone gives 110, TP 110 with SL 90
// gives 0.
double Support::resolveTriggerPrice(const JsonObject& row)
{
    const double stop = toDouble(field(row, "stopPrice"));
    if (stop > 0)
        return stop;
    const double tp = resolveTakeProfitPrice(row);
    const double sl = resolveStopLossPrice(row);
    if (tp > 0 && !(sl > 0))
        return tp;
    if (sl > 0 && !(tp > 0))
        return sl;
    return 0;
}

double Support::resolveExplicitTriggerPrice(const JsonObject& row)
{
    return firstPositiveOf(row, {"stopPrice", "triggerPrice", "triggerPx", "conditionPrice"});
}

// A TP or SL price alone does not make a row conditional here, because a plain limit order can
// carry both.
bool Support::isExplicitConditionalMainOrder(const JsonObject& row)
{
    return R::isTrue(row, "isPlan") || R::isTrue(row, "isAlgo") || resolveExplicitTriggerPrice(row) > 0;
}

// The words MARKET and LIMIT are sought in the type text, "algoOrderType" and the label, the label
// both in the current language and in English. If both or neither turn up, the type text alone
// decides, with market as the default: STOP_MARKET beside a label saying "limit" still gives
// marketStopLoss.
OrderTypeKind Support::resolveOrderTypeKind(bool conditional, const QString& orderTypeText, const JsonObject& row)
{
    if (!conditional)
        return OrderTypeKind::limit;
    const QString t = orderTypeText.trimmed().toUpper();
    const QString label = R::trimmed(row, "typeLabel");
    const QString a = R::upperTrimmed(row, "algoOrderType");
    const bool market = t.contains(QLatin1String("MARKET")) || a.contains(QLatin1String("MARKET"))
        || label.contains(lookUpText(QStringLiteral("market_price"))) || label.toLower().contains(QLatin1String("market"));
    const bool limit = t.contains(QLatin1String("LIMIT")) || a.contains(QLatin1String("LIMIT"))
        || label.contains(lookUpText(QStringLiteral("limit_label"))) || label.toLower().contains(QLatin1String("limit"));
    if (limit && !market)
        return OrderTypeKind::limitStopLoss;
    if (market && !limit)
        return OrderTypeKind::marketStopLoss;
    return t.contains(QLatin1String("LIMIT")) ? OrderTypeKind::limitStopLoss : OrderTypeKind::marketStopLoss;
}

// An empty result means that no single type fits, and the caller then leaves the field out.
QString Support::resolveAlgoType(bool slWanted, bool tpWanted, bool binance, bool stopKind, const JsonObject& row)
{
    if (binance && stopKind) {
        // The main order's type is wanted, so members that are not reduce-only are asked before
        // the rest; a protective leg's type serves when no such member names one, then the row
        // itself, then its "planType".
        const std::vector<JsonObject> members = groupMembers(row);
        for (const JsonObject& m : members)
            if (!reduceOnlyRow(m))
                if (const QString t = typeOrAlgoType(m); !t.isEmpty())
                    return t;
        for (const JsonObject& m : members)
            if (const QString t = typeOrAlgoType(m); !t.isEmpty())
                return t;
        if (const QString t = typeOrAlgoType(row); !t.isEmpty())
            return t;
        if (const QString t = normalizeBinanceProtectiveAlgoType(field(row, "planType")); !t.isEmpty())
            return t;
    }
    if (tpWanted && !slWanted)
        return QStringLiteral("TAKE_PROFIT_MARKET");
    if (slWanted && !tpWanted)
        return QStringLiteral("STOP_MARKET");
    // With both legs wanted, neither TAKE_PROFIT_MARKET nor STOP_MARKET would describe the order.
    if (slWanted && tpWanted)
        return {};
    const QString type = R::text(row, "type").toUpper();
    const QString plan = R::text(row, "planType").toUpper();
    if (type.contains(QLatin1String("TAKE_PROFIT")) || plan.contains(QLatin1String("PROFIT")))
        return QStringLiteral("TAKE_PROFIT_MARKET");
    if (type.startsWith(QLatin1String("STOP")) || plan.contains(QLatin1String("LOSS")))
        return QStringLiteral("STOP_MARKET");
    return {};
}

// Lets just the four listed types through and maps the rest, including LIMIT, to empty, which
// callers read as "try the next source".
QString Support::normalizeBinanceProtectiveAlgoType(const Json* value)
{
    if (!value || value->is_null())
        return {};
    const QString t = JsonRead::asStr(*value).trimmed().toUpper();
    if (t == QLatin1String("STOP") || t == QLatin1String("STOP_MARKET") || t == QLatin1String("TAKE_PROFIT")
        || t == QLatin1String("TAKE_PROFIT_MARKET"))
        return t;
    return {};
}

// A result of 0 means that no price is known; validateBinanceProtectiveTrigger then makes no
// judgement.
double Support::resolveReferencePrice(const JsonObject& row, double fallback)
{
    const double current = toDouble(field(row, "currentPrice"));
    if (current > 0)
        return current;
    const QString symbol = R::upperTrimmed(row, "symbol");
    if (!symbol.isEmpty())
        if (const std::optional<double> live = TradingOrderOperations::current().freshReferencePrice(symbol);
            live && *live > 0)
            return *live;
    const double price = toDouble(field(row, "price"));
    if (price > 0)
        return price;
    return fallback > 0 ? fallback : 0;
}

// A pending row may carry ids that the exchange does not list, so the ids of its source order
// replace them before the raw row is looked up. A blank source id leaves the present one in place.
// If no raw row matches, the copy is returned without backfilling.
JsonObject Support::resolveSourceRow(const JsonObject& row)
{
    JsonObject copy = row;
    if (R::isTrue(row, "isPendingModify")) {
        for (const auto& [from, to] : {std::pair{"pendingSourceOrderId", "orderId"},
                                       std::pair{"pendingSourceClientOrderId", "clientOrderId"},
                                       std::pair{"pendingSourceAlgoId", "algoId"},
                                       std::pair{"pendingSourceClientAlgoId", "clientAlgoId"}}) {
            const QString v = R::trimmed(row, from);
            if (!v.isEmpty())
                copy[to] = v.toStdString();
        }
        copy["resolvedFromPendingSource"] = true;
    }
    if (const std::optional<JsonObject> raw = findRawOpenOrderByIdentity(copy))
        backfillRawFields(*raw, copy);
    return copy;
}

// One matching id is enough, as rows may know an order by different ids. A blank id in the query
// is never compared; otherwise two rows that both lack an "algoId" would match. The account must
// be equal, while a symbol missing on either side does not rule a candidate out.
std::optional<JsonObject> Support::findRawOpenOrderByIdentity(const JsonObject& query)
{
    const QString accountKey = R::trimmed(query, "accountKey");
    const QString symbol = R::upperTrimmed(query, "symbol");
    const QString orderId = orderIdOf(query);
    const QString clientOrderId = clientOrderIdOf(query);
    const QString algoId = R::trimmed(query, "algoId");
    const QString clientAlgoId = clientAlgoIdOf(query);
    if (orderId.isEmpty() && clientOrderId.isEmpty() && algoId.isEmpty() && clientAlgoId.isEmpty())
        return std::nullopt;
    for (const JsonObject& c : TradingOrderOperations::current().futuresOpenOrders(accountKey)) {
        if (R::trimmed(c, "accountKey") != accountKey)
            continue;
        const QString cs = R::upperTrimmed(c, "symbol");
        if (!symbol.isEmpty() && !cs.isEmpty() && cs != symbol)
            continue;
        if ((!orderId.isEmpty() && orderIdOf(c) == orderId)
            || (!clientOrderId.isEmpty() && clientOrderIdOf(c) == clientOrderId)
            || (!algoId.isEmpty() && R::trimmed(c, "algoId") == algoId)
            || (!clientAlgoId.isEmpty() && clientAlgoIdOf(c) == clientAlgoId))
            return c;
    }
    return std::nullopt;
}

// Fills gaps and does not overwrite: a value the target already holds wins over the raw one, so
// the ids set by resolveSourceRow survive.
void Support::backfillRawFields(const JsonObject& raw, JsonObject& target)
{
    for (std::string_view key : {"ordId", "clOrdId", "algoClOrdId", "attachAlgoOrds", "tpOrdPx", "tpTriggerPx",
                                 "tpOrdKind", "tpTriggerPxType", "slTriggerPx", "slOrdPx", "slTriggerPxType",
                                 "amendPxOnTriggerType", "okxTickSz", "tickSz", "instId", "rawSymbol"}) {
        if (hasValue(field(target, key)))
            continue;
        const Json* v = field(raw, key);
        if (v && !v->is_null())
            target[key] = *v;  // Json values are deep copies
    }
}

// The account and symbol passed in override those of the row. The answer is false too when the row
// carries no id to search by.
bool Support::isBybitTargetOrderStillOpen(const QString& accountKey, const QString& symbol, const JsonObject& row)
{
    JsonObject query = row;
    query["accountKey"] = accountKey.toStdString();
    query["symbol"] = symbol.toStdString();
    query["platform"] = "BYBIT";
    const std::optional<JsonObject> found = findRawOpenOrderByIdentity(query);
    return found && R::platformOf(*found) == QLatin1String("BYBIT");
}

// A reduce-only row already closes the position, so its own side is right, and so is that of a
// reduce-only member. Otherwise the row opens the position and the side is reversed: a BUY entry
// is closed by a sell. A side that cannot be read also ends in sell.
OrderSide Support::resolveBinanceTpSlCloseSide(const JsonObject& row)
{
    if (reduceOnlyRow(row))
        if (const auto s = sideOf(row))
            return *s;
    for (const JsonObject& m : groupMembers(row))
        if (reduceOnlyRow(m))
            if (const auto s = sideOf(m))
                return *s;
    return sideOf(row) == OrderSide::sell ? OrderSide::buy : OrderSide::sell;
}

// The row's type counts only when the row is itself reduce-only. A conditional entry of type
// STOP_MARKET would otherwise lend its type to a take-profit leg, which must be
// TAKE_PROFIT_MARKET.
QString Support::resolveBinanceProtectiveAlgoType(const JsonObject* leg, const JsonObject& row, bool takeProfit)
{
    const QString fallback = takeProfit ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET");
    if (leg)
        if (const QString t = typeOrAlgoType(*leg); !t.isEmpty())
            return t;
    if (!reduceOnlyRow(row))
        return fallback;
    const QString t = typeOrAlgoType(row);
    return t.isEmpty() ? fallback : t;
}

// Each key is looked up in the leg first and then in the row, independently of the other key. What
// is neither a known "workingType" nor "mark" ends as CONTRACT_PRICE.
QString Support::resolveBinanceWorkingType(const JsonObject* leg, const JsonObject& row)
{
    auto pick = [&](std::string_view key) {
        if (leg && R::present(*leg, key))
            return R::text(*leg, key);
        return R::text(row, key);
    };
    const QString working = pick("workingType").trimmed().toUpper();
    if (working == QLatin1String("MARK_PRICE") || working == QLatin1String("CONTRACT_PRICE"))
        return working;
    return pick("triggerPriceType").trimmed().toLower() == QLatin1String("mark") ? QStringLiteral("MARK_PRICE")
                                                                                  : QStringLiteral("CONTRACT_PRICE");
}

// No value means that the rows do not say, which differs from false: the caller then sends no such
// field.
std::optional<bool> Support::resolveBinancePriceProtect(const JsonObject* leg, const JsonObject& row)
{
    const Json* v = leg && R::present(*leg, "priceProtect") ? field(*leg, "priceProtect") : field(row, "priceProtect");
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_bool())
        return v->as_bool();
    if (v->is_number())
        return R::toDouble(*v) != 0;
    if (v->is_string()) {
        const QString t = JsonRead::asStr(*v).trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("0"))
            return false;
    }
    return std::nullopt;
}

// The algo type decides the direction of the test; takeProfit just picks the label in the message.
// With a reference of 100, a sell STOP at 101 would fire at once and one at 99 would not, while
// for a sell TAKE_PROFIT it is the other way round. A missing price or an unknown type skips the
// test.
std::optional<QString> Support::validateBinanceProtectiveTrigger(const QString& algoType, bool takeProfit,
                                                                 OrderSide closeSide, double referencePrice,
                                                                 double triggerPrice)
{
    const Json typeValue(algoType.toStdString());
    const QString type = normalizeBinanceProtectiveAlgoType(&typeValue);
    if (!(triggerPrice > 0) || !(referencePrice > 0) || type.isEmpty())
        return std::nullopt;
    const bool stop = type.startsWith(QLatin1String("STOP"));
    const bool buy = closeSide == OrderSide::buy;
    bool fires = false;
    if (stop)
        fires = buy ? triggerPrice <= referencePrice + kTolerance : triggerPrice >= referencePrice - kTolerance;
    else
        fires = buy ? triggerPrice >= referencePrice - kTolerance : triggerPrice <= referencePrice + kTolerance;
    if (!fires)
        return std::nullopt;
    return lookUpTextWithParams(
        QStringLiteral("binance_trigger_would_immediately_execute"),
        {{QStringLiteral("kind"), lookUpText(takeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"))},
         {QStringLiteral("referencePrice"), GeneralUtils::formatDecimalText(referencePrice)},
         {QStringLiteral("directionText"), lookUpText(buy ? QStringLiteral("binance_close_short_direction")
                                                         : QStringLiteral("binance_close_long_direction"))},
         {QStringLiteral("orderType"), type}});
}

} // namespace morvi
