/*
 * Turns the loosely named JSON of Bitget replies and socket frames into flat rows with fixed keys,
 * and answers a few questions about them, such as status labels, lookup keys and cancel failures.
 * Where a lookup lists several field names, they are tried in order, so each brace list is a
 * precedence and not a set. List replies are first cut down to arrays of maps, and a mapper then
 * turns one raw map into one row. Some functions build on another's row: the socket spot order
 * rewrites parts of the plain one, and a position frame is laid over the row held before. Nothing
 * is remembered between calls; whoever calls keeps the rows.
 */
#include "common/services/bitget/bitget_account_rows.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"

namespace morvi::bitget {

namespace {

using exchange_kit::jsonText;

// The text is looked up at the moment of the call and goes into rows as finished wording, so a row
// built earlier keeps the words it got then.
QString label(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

// Only a missing field or a JSON null is passed over. An empty string, a zero or false is a
// present value and ends the search. The result points into the map, so the map must outlive it
// and stay unchanged while it is used.
const bj::value* first(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = o.if_contains(k); v && !v->is_null())
            return v;
    return nullptr;
}

// Unlike first, this walks on past fields that are present but not above zero: with price 0 and
// priceAvg 12.5, the names {price, priceAvg} give 12.5. A result of 0 means that no name held a
// positive number.
double firstPositive(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const double d = num(field(o, k)); d > 0)
            return d;
    return 0;
}

// The same walk for timestamps, so a time sent as 0 gives way to the next name, and 0 stands for
// no known time.
qint64 firstPositiveTime(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const qint64 t = integer(field(o, k)); t > 0)
            return t;
    return 0;
}

// Writes an unknown number as JSON null, which keeps it apart from a real 0 in the row.
bj::value orNull(std::optional<double> v)
{
    return v ? bj::value(*v) : bj::value(nullptr);
}

// Flags may come as a boolean, a number or text. Text counts only as yes, true or 1 in any letter
// case and without surrounding blanks; a missing value, null, a list or a map is false.
bool truthy(const bj::value* v)
{
    if (!v)
        return false;
    if (v->is_bool())
        return v->get_bool();
    if (v->is_number())
        return num(v) != 0;
    if (!v->is_string())
        return false;
    const QString t = QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size())).toLower();
    return t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("1");
}

// The row with the fields of a nested "orderInfo", "order" or "orderData" over it.
bj::object merged(const bj::object& raw)
{
    // Works on a copy, so the caller's map stays as received. A nested field replaces an outer one
    // of the same name even when the nested value is null. Only the first non-null of the three
    // names is looked at: if orderInfo is a plain text, a map under order is not merged.
    bj::object m = raw;
    if (const auto* nested = first(raw, {"orderInfo", "order", "orderData"}); nested && nested->is_object())
        for (const auto& kv : nested->get_object())
            m[kv.key()] = kv.value();
    return m;
}

// A spot order's or fill's type label: a conditional (plan or triggered) one's, else a plain one's.
QString spotTypeLabel(bool conditional, bool limit)
{
    return conditional ? label(limit ? "conditional_limit_order_label" : "conditional_market_order_label")
                       : label(limit ? "limit_label" : "market_label");
}

// The quote amount a spot order filled: its own figure, else `executed` at its fill price.
double spotQuoteExecuted(const bj::object& m, double executed)
{
    // With no positive amount of its own, an order that filled 2 at a fillPrice of 10.5 gives 21.
    // The order's own price is among the fallbacks, so without any fill price the result is the
    // filled quantity at the order price. Without a filled quantity or a price it is 0.
    if (const double own = firstPositive(m, {"fillTotalAmount", "quoteFilledQty", "cumExecValue", "quoteVolume",
                                             "filledAmount", "filledTotalAmount"});
        own > 0)
        return own;
    const double fill = firstPositive(m, {"fillPrice", "priceAvg", "averagePrice", "avgPrice", "price", "orderPrice",
                                          "executePrice"});
    return executed > 0 && fill > 0 ? executed * fill : 0.0;
}

// Drops elements that are not maps and keeps the order of the rest, so code that walks the result
// can take each element as an object.
bj::array mapsOf(const bj::array& list)
{
    bj::array out;
    for (const bj::value& e : list)
        if (e.is_object())
            out.push_back(e);
    return out;
}

// The map rows of a list reply: "data" itself when it is a list, else the list `pick` finds in its map
// (none found: no rows). None when "data" is neither a list nor a map: a malformed answer, not an empty one.
template <class Pick>
std::optional<bj::array> listOf(const bj::object& reply, Pick pick)
{
    const auto* d = field(reply, "data");
    // A reply with missing or null data counts as a valid empty list; only data of another kind,
    // such as a text, is malformed.
    if (!d || d->is_null())
        return bj::array();
    if (d->is_array())
        return mapsOf(d->get_array());
    if (!d->is_object())
        return std::nullopt;
    // The picked pointer refers into the reply, and mapsOf copies the rows out, so the result does
    // not depend on the reply's lifetime. A picked value that is not a list gives no rows rather
    // than a malformed answer.
    const bj::value* l = pick(d->get_object());
    return l && l->is_array() ? mapsOf(l->get_array()) : bj::array();
}

} // namespace

// For data {"list": {}, "data": [a]} the search stops at list, which is no array, and the result
// is empty.
std::optional<bj::array> extractList(const bj::object& reply)
{
    // The first present field ends the search, a list or not.
    return listOf(reply, [](const bj::object& d) { return first(d, {"entrustedList", "orderList", "list", "data"}); });
}

// For data {"list": {}, "data": [a]} this walks past the map under list and returns [a], where
// extractList returns no rows.
std::optional<bj::array> extractSpotList(const bj::object& reply)
{
    // The first of these fields that holds a list.
    return listOf(reply, [](const bj::object& d) -> const bj::value* {
        for (std::string_view k : {"list", "rows", "data", "orderList", "entrustedList", "fills", "fillList"})
            if (const auto* l = field(d, k); l && l->is_array())
                return l;
        return nullptr;
    });
}

// Matches by parts of words, so the order of the tests decides. PARTIALLY_FILLED also contains
// FILLED and must be caught by the first test. CANCEL covers both spellings of cancelled. An empty
// or unknown status ends as the new label.
QString resolveOrderStatusLabel(const QString& status)
{
    const QString s = status.toUpper();
    if (s.contains(QLatin1String("PARTIAL")))
        return label("partially_filled_label");
    if (s.contains(QLatin1String("FILLED")))
        return label("fully_filled_label");
    if (s.contains(QLatin1String("CANCEL")))
        return label("canceled_label");
    if (s.contains(QLatin1String("EXPIRE")))
        return label("expired_label");
    if (s.contains(QLatin1String("REJECT")) || s.contains(QLatin1String("FAIL")))
        return label("rejected_label");
    // NOT_TRIGGER and UNTRIGGERED contain the word TRIGGER too; without the two exclusions a plan
    // still waiting for its price would be labelled as triggered.
    if (s.contains(QLatin1String("TRIGGER")) && !s.contains(QLatin1String("NOT_TRIGGER"))
        && !s.contains(QLatin1String("UNTRIGGER")))
        return label("triggered_label");
    return label("new_label");
}

// A contract order's status: partly filled, filled, cancelled, expired, rejected, else new.
QString resolveFuturesOrderStatusLabel(const QString& status)
{
    // PARTIALLY is tested ahead of FILLED because PARTIALLY_FILLED contains both. There is no
    // branch for a triggered status, which therefore falls through to the last label.
    const QString s = status.toUpper();
    if (s.contains(QLatin1String("PARTIALLY")))
        return label("partially_filled_label");
    if (s.contains(QLatin1String("FILLED")))
        return label("fully_filled_label");
    if (s.contains(QLatin1String("CANCEL")))
        return label("canceled_label");
    if (s.contains(QLatin1String("EXPIRE")))
        return label("expired_label");
    if (s.contains(QLatin1String("REJECT")))
        return label("rejected_label");
    return label("new_label");
}

// Turns the short codes into the long names that mapFuturesOrder and resolveOrderTypeLabel compare
// with. Any other text comes back trimmed and in lower case, so a long name passes through and an
// empty one stays empty.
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

// For plans the type has to be normalised already: this function lowers the case but does not know
// short codes such as psl, which would end in the general plan label.
QString resolveOrderTypeLabel(const QString& orderType, bool isPlan, const QString& planType)
{
    const QString t = orderType.toLower();
    const bool limit = t.contains(QLatin1String("limit"));
    if (!isPlan) {
        if (limit)
            return label("limit_entrust_label");
        if (t.contains(QLatin1String("market")))
            return label("market_entrust_label");
        // A type that names neither limit nor market is shown as it was received, empty text
        // included.
        return orderType;
    }
    const QString p = planType.toLower();
    // Must come before the two tests below: profit_loss contains both profit and loss and would
    // otherwise be labelled as a take-profit. Those tests then cover single and whole-position
    // plans alike, for example loss_plan and pos_loss.
    if (p == QLatin1String("normal_plan") || p == QLatin1String("profit_loss"))
        return label("tpsl_label");
    if (p.contains(QLatin1String("profit")))
        return label(limit ? "take_profit_limit_label" : "take_profit_market_label");
    if (p.contains(QLatin1String("loss")))
        return label(limit ? "stop_loss_limit_label" : "stop_loss_market_label");
    if (p == QLatin1String("moving_plan"))
        return label(limit ? "trailing_limit_label" : "trailing_market_label");
    return label(limit ? "plan_limit_label" : "plan_market_label");
}

// Builds one contract order row in steps that depend on each other. The strategy gives a missing
// plan type, the plan type decides how the trigger price is read and whether the order reduces,
// and the reduce flag decides the position side when none was sent. Moving a step ahead of the one
// it reads from changes the row.
bj::object mapFuturesOrder(const bj::object& raw, bool isPlan, const QString& productType)
{
    const bj::object m = merged(raw);
    const QString symbol = text(first(m, {"symbol", "instId"}));
    QString side = text(m, "side").trimmed().toUpper();
    // A side given as a position word becomes an order word, since the position side is inferred
    // further down from BUY and SELL alone.
    if (side == QLatin1String("LONG"))
        side = QStringLiteral("BUY");
    else if (side == QLatin1String("SHORT"))
        side = QStringLiteral("SELL");
    const QString orderType = text(first(m, {"orderType", "triggerOrderType", "ordType"}));
    QString strategy = text(m, "strategyType").trimmed().toLower();
    // Only tpsl and trigger count as strategies; other words are dropped. The field named type is
    // consulted as a second source for plan orders alone, so on a normal order it has no effect
    // here.
    if (strategy != QLatin1String("tpsl") && strategy != QLatin1String("trigger")) {
        const QString t = isPlan ? text(m, "type").trimmed().toLower() : QString();
        strategy = t == QLatin1String("tpsl") || t == QLatin1String("trigger") ? t : QString();
    }
    QString rawPlanType = text(first(m, {"planType"}));
    // Tests for presence, not for content: a plan type that was sent empty stays empty, and only a
    // missing or null one is derived from the strategy.
    if (!first(m, {"planType"}))
        rawPlanType = strategy == QLatin1String("trigger") ? QStringLiteral("normal_plan")
                      : strategy == QLatin1String("tpsl")  ? QStringLiteral("profit_loss")
                                                           : QString();
    const QString planType = normalizePlanType(rawPlanType);
    // Prices and sizes.
    const double orderPrice = num(first(m, {"price", "triggerOrderPrice", "orderPrice", "order_price", "px", "orderPx",
                                            "entrustPrice"}));
    const double avg = num(first(m, {"priceAvg", "averagePrice", "avgFillPrice", "avgPrice", "avgPx", "fillPrice",
                                     "executePrice", "dealPrice"}));
    // An order without a price of its own, such as a market order, shows its average fill price,
    // and 0 while it has neither.
    const double price = orderPrice > 0 ? orderPrice : avg > 0 ? avg : 0.0;
    const double qty = num(first(m, {"size", "orderSize", "orderQty", "totalSz", "qty", "baseQty", "newSize", "volume"}));
    const double executed = num(first(m, {"filledQty", "accFillSz", "baseVolume", "filledVolume", "dealSize",
                                          "cumExecQty", "executeSize", "filledSize"}));
    double quoteExecuted = num(first(m, {"quoteVolume", "quoteTurnover", "dealAmount", "cumExecValue", "filledAmount",
                                         "filledValue", "fillAmount", "executeAmount"}));
    // The negated comparison also catches a value that is not a number. An average of 100 with 0.5
    // filled gives 50.
    if (!(quoteExecuted > 0) && avg > 0 && executed > 0)
        quoteExecuted = avg * executed;
    double quote = num(first(m, {"orderValue", "orderAmount", "quoteQty", "notional", "orderNotional"}));
    // Uses the price settled above, so an order without its own price is valued at its average
    // fill price.
    if (!(quote > 0))
        quote = price > 0 && qty > 0 ? price * qty : 0.0;
    const double trigger = num(first(m, {"triggerPrice", "triggerPx"}));
    // Take-profit and stop-loss: the preset of a normal order, the trigger of a strategy order.
    double tp = firstPositive(m, {"takeProfitPrice", "presetTakeProfitPrice", "presetStopSurplusPrice",
                                  "stopSurplusTriggerPrice", "tpTriggerPrice", "tpTriggerPx", "tpPrice",
                                  "stopSurplusPrice", "takeProfit"});
    double sl = firstPositive(m, {"stopLossPrice", "presetStopLossPrice", "stopLossTriggerPrice", "slTriggerPrice",
                                  "slTriggerPx", "slPrice", "stopLoss"});
    // For a plan with a single purpose the trigger price fills the matching target, unless that
    // target came with its own field, and the opposite target is cleared. A pos_loss plan with
    // trigger 95 and no other prices ends with stop-loss 95 and take-profit 0.
    if (isPlan) {
        if (planType == QLatin1String("profit_plan") || planType == QLatin1String("pos_profit")) {
            if (!(tp > 0) && trigger > 0)
                tp = trigger;
            sl = 0;
        } else if (planType == QLatin1String("loss_plan") || planType == QLatin1String("pos_loss")) {
            if (!(sl > 0) && trigger > 0)
                sl = trigger;
            tp = 0;
        } else if ((planType == QLatin1String("profit_loss") || planType == QLatin1String("normal_plan")
                    || planType == QLatin1String("moving_plan"))
                   && trigger > 0 && !(tp > 0) && !(sl > 0)) {
            // These plan types do not tell which target the trigger belongs to, so words in the
            // order source decide, with profit and take tested first. If no word matches, both
            // targets stay 0 and the price is found only in triggerPrice and stopPrice.
            const QString source = text(m, "orderSource").toLower();
            if (source.contains(QLatin1String("profit")) || source.contains(QLatin1String("take")))
                tp = trigger;
            else if (source.contains(QLatin1String("loss")) || source.contains(QLatin1String("stop")))
                sl = trigger;
        }
    }
    // Reduce-only: inferred from the plan, then the flags, the strategy and the trade side.
    bool reduceOnly = false;
    // profit_loss is left out because it contains both words searched for below and would count as
    // reducing by its name alone.
    if (isPlan && planType != QLatin1String("profit_loss") && planType != QLatin1String("normal_plan")) {
        const QString t = orderType.toLower();
        reduceOnly = planType.contains(QLatin1String("profit")) || planType.contains(QLatin1String("loss"))
            || t.contains(QLatin1String("take")) || t.contains(QLatin1String("profit")) || t.contains(QLatin1String("stop"));
    }
    // Closing a whole position implies reducing it, so this flag also sets reduceOnly in the next
    // test; it is kept separately for the row.
    const bool closePosition = truthy(first(m, {"closePosition", "close"}));
    if (truthy(first(m, {"reduceOnly", "reduce"})) || closePosition)
        reduceOnly = true;
    // This comes after the plan test, so a profit_loss plan that was derived from the tpsl
    // strategy counts as reducing after all.
    if (strategy == QLatin1String("tpsl"))
        reduceOnly = true;
    const QString tradeSide = text(first(m, {"tradeSide", "trade_side"})).trimmed();
    // The trade side has the last word: OPEN clears the flag even when the plan type, the strategy
    // or a sent flag had set it, and CLOSE sets it. Another value or an empty one leaves the
    // earlier result.
    if (tradeSide.toUpper() == QLatin1String("OPEN"))
        reduceOnly = false;
    else if (tradeSide.toUpper() == QLatin1String("CLOSE"))
        reduceOnly = true;
    // Accepts nothing but LONG and SHORT. A word such as net becomes empty text, which lets the
    // inference below take over.
    auto strictSide = [](const QString& v) {
        const QString t = v.trimmed().toUpper();
        return t == QLatin1String("LONG") || t == QLatin1String("SHORT") ? t : QString();
    };
    // Holds only what the exchange sent, and stays empty where positionSide may be inferred, so a
    // reader of the row can tell the two apart.
    const QString holdSide = strictSide(text(first(m, {"holdSide", "posSide"})));
    QString positionSide = strictSide(text(first(m, {"holdSide", "positionSide", "posSide"})));
    // Needs the final reduce flag. A BUY that opens belongs to a long position, while a BUY that
    // reduces buys back a short one; for SELL it is the other way round. With any other side the
    // position side stays empty.
    if (positionSide.isEmpty()) {
        if (side == QLatin1String("BUY"))
            positionSide = reduceOnly ? QStringLiteral("SHORT") : QStringLiteral("LONG");
        else if (side == QLatin1String("SELL"))
            positionSide = reduceOnly ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    }
    // A plan row may carry a status of its own under planStatus, which goes before the general
    // field.
    const QString status = text(isPlan ? first(m, {"planStatus", "status"}) : first(m, {"orderStatus", "status", "state"}))
                               .toUpper();
    // Creation times go first, so an update time stands in only when no creation time is positive.
    const qint64 openTime =
        firstPositiveTime(m, {"cTime", "createTime", "createdTime", "uTime", "updateTime", "updatedTime"});
    // Copies the value with its JSON type, so a numeric id stays a number and a text stays text. A
    // missing or null field becomes empty text.
    const auto asReceived = [&m](std::initializer_list<std::string_view> keys) {
        const bj::value* v = first(m, keys);
        return v ? *v : bj::value("");
    };
    bj::object r;
    r["symbol"] = jsonText(symbol);
    r["productType"] = jsonText(productType.toUpper());
    r["marginCoin"] = jsonText(text(m, "marginCoin"));
    r["side"] = jsonText(side);
    r["positionSide"] = jsonText(positionSide);
    r["holdSide"] = jsonText(holdSide);
    r["tradeSide"] = jsonText(tradeSide.toLower());
    r["type"] = jsonText(orderType.toUpper());
    r["typeLabel"] = jsonText(resolveOrderTypeLabel(orderType, isPlan, planType));
    r["isAlgo"] = isPlan;
    r["isPlan"] = isPlan;
    r["strategyType"] = jsonText(strategy);
    r["tpslMode"] = asReceived({"tpslMode"});
    r["triggerType"] = asReceived({"triggerType"});
    r["tpTriggerBy"] = asReceived({"tpTriggerBy", "stopSurplusTriggerType"});
    r["slTriggerBy"] = asReceived({"slTriggerBy", "stopLossTriggerType"});
    r["rawPlanType"] = jsonText(rawPlanType);
    r["planType"] = jsonText(planType);
    r["reduceOnly"] = reduceOnly;
    r["closePosition"] = closePosition;
    r["price"] = price;
    // Not always a number: the order price stands in for a missing average, and with neither the
    // row holds the text "--".
    r["avgPrice"] = avg > 0 ? bj::value(avg) : orderPrice > 0 ? bj::value(orderPrice) : bj::value("--");
    const auto* margin = field(raw, "marginSize");
    // A present margin keeps the JSON type it was sent with, so it can be text; a missing or null
    // one is the number 0.
    r["margin"] = margin && !margin->is_null() ? *margin : bj::value(0);
    r["qty"] = qty;
    r["quoteQty"] = quote;
    r["baseQty"] = qty;
    r["executedQty"] = executed;
    r["quoteExecutedQty"] = quoteExecuted;
    r["baseExecutedQty"] = executed;
    r["stopPrice"] = trigger;
    r["triggerPrice"] = trigger;
    r["takeProfitPrice"] = tp;
    r["stopLossPrice"] = sl;
    r["status"] = jsonText(status);
    r["statusLabel"] = jsonText(resolveFuturesOrderStatusLabel(status));
    r["openTime"] = openTime;
    // Without any timestamp this becomes the current clock time while openTime stays 0. Whoever
    // needs to know whether the exchange sent a time has to look at openTime.
    r["time"] = openTime > 0 ? openTime : Clock::instance().epochMs();
    r["orderId"] = asReceived({"orderId", "planId", "id"});
    r["clientOrderId"] = asReceived({"clientOid", "clientOrderId"});
    r["timeInForce"] = asReceived({"timeInForce", "force"});
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    r["leverage"] = num(field(m, "leverage"));
    r["marginType"] = jsonText(text(m, "marginMode").toUpper());
    return r;
}

// Gives a log line for orders whose client id starts with qv_otsl_ and ends with _main, and
// nothing for others. It puts the raw target prices beside the mapped ones so that a mapping
// difference shows, and ends with the whole raw map, so its length follows the size of that map.
std::optional<QString> attachedStrategyPayloadLine(const bj::object& mapped, const bj::object& raw, const QString& source)
{
    const QString clientId = text(first(raw, {"clientOid", "clientOrderId"})).trimmed();
    if (!clientId.startsWith(QLatin1String("qv_otsl_")) || !clientId.endsWith(QLatin1String("_main")))
        return std::nullopt;
    return QStringLiteral("[Bitget][strategy-tpsl][") + source + QStringLiteral("] clientOid=") + clientId
        + QStringLiteral(" rawTp=") + text(first(raw, {"takeProfit", "takeProfitTriggerPrice"}))
        + QStringLiteral(" rawSl=") + text(first(raw, {"stopLoss", "stopLossTriggerPrice"}))
        + QStringLiteral(" mappedTp=") + text(field(mapped, "takeProfitPrice"))
        + QStringLiteral(" mappedSl=") + text(field(mapped, "stopLossPrice")) + QStringLiteral(" raw=")
        + exchange::toQString(bj::value(raw));
}

namespace {

// The overload for values copied straight from a map: it keeps the JSON type and turns a missing
// field into null. It complements the one above that takes a computed number.
bj::value orNull(const bj::value* v)
{
    return v ? *v : bj::value(nullptr);
}

} // namespace

// Reads the outer map only, without the nested order maps that mapFuturesOrder merges in. Whether
// the size is in the base or the quote asset is settled first, because quantity and quote amount
// are both worked out from that.
bj::object mapSpotOrder(const bj::object& raw, bool isPlan)
{
    const bj::object& m = raw;
    const QString strategy = text(m, "strategyType").trimmed().toLower();
    QString planType = first(m, {"planType"}) ? text(m, "planType").trimmed() : QString();
    // As with contract orders, a plan type is derived from the strategy only when the field is
    // missing or null; one sent blank stays blank.
    if (planType.isEmpty() && !first(m, {"planType"}))
        planType = strategy == QLatin1String("trigger") ? QStringLiteral("normal_plan")
                   : strategy == QLatin1String("tpsl")  ? QStringLiteral("profit_loss")
                                                        : QString();
    const QString filter = text(m, "orderFilter").trimmed().toLower();
    // The argument can only add to the evidence. Even when the caller passes false, one sign in
    // the row is enough: a plan type, a strategy, a plan id or a filter word.
    const bool plan = isPlan || truthy(field(m, "isPlan")) || !planType.isEmpty() || !strategy.isEmpty()
        || !text(m, "algoId").trimmed().isEmpty() || !text(m, "planId").trimmed().isEmpty()
        || filter.contains(QLatin1String("plan")) || filter.contains(QLatin1String("trigger"))
        || filter.contains(QLatin1String("algo"));
    const QString orderType = text(first(m, {"orderType", "triggerOrderType", "ordType"}));
    // Average and fill prices close the list, so a market order sent with price 0 still gets a
    // price for the conversions below.
    const double price = firstPositive(m, {"price", "triggerOrderPrice", "orderPrice", "executePrice", "orderPx", "px",
                                           "priceAvg", "averagePrice", "avgPrice", "fillPrice", "dealPrice"});
    // A market buy is sized in the quote asset: its base quantity is the amount over the price.
    const QString unit = text(first(m, {"sizeUnit", "szUnit", "quantityUnit", "amountUnit"})).toLower();
    // Besides a plain market buy, a plan type of total or a unit that names the quote side marks
    // the size as a quote amount. An order with a strategy does not qualify through the first test
    // and needs one of the others.
    const bool quoteSized = (strategy.isEmpty() && text(m, "orderType").trimmed().toLower() == QLatin1String("market")
                             && text(m, "side").trimmed().toLower() == QLatin1String("buy"))
        || planType.toLower() == QLatin1String("total") || unit.contains(QLatin1String("quote"))
        || unit.contains(QLatin1String("total")) || unit.contains(QLatin1String("usdt"))
        || unit.contains(QLatin1String("usdc"));
    double qty = firstPositive(m, {"newSize", "cumExecQty", "baseSize", "baseQty", "baseQuantity", "quantity",
                                   "orderSize", "orderQty"});
    // The name qty is ambiguous: here it is taken as a base quantity, while for a quote-sized
    // order it is read as an amount further down.
    if (!(qty > 0) && !quoteSized)
        qty = firstPositive(m, {"qty"});
    const double size = firstPositive(m, {"size", "sz"});
    if (!(qty > 0)) {
        if (!quoteSized) {
            qty = size;
        } else {
            double amount = firstPositive(m, {"orderValue", "quoteVolume", "quoteQty", "amount", "quoteAmount", "qty"});
            if (!(amount > 0))
                amount = size;
            // An amount of 100 at a price of 50 gives a base quantity of 2. The price test also
            // keeps the division from running with zero.
            qty = amount > 0 && price > 0 ? amount / price : size;
        }
    }
    const double executed = num(first(m, {"cumExecQty", "baseVolume", "fillQuantity", "filledQty"}));
    double quote = firstPositive(m, {"orderValue", "quoteVolume", "quoteQty", "amount", "quoteAmount", "orderAmount"});
    // When newSize is present and positive it has already been taken as the base quantity, and
    // size is then read as the quote amount.
    if (!(quote > 0) && num(field(m, "newSize")) > 0)
        quote = firstPositive(m, {"size"});
    // Last resort: for a quote-sized order the size is itself the amount, otherwise 2 at a price
    // of 50 is worth 100. Without a quantity or a price it is 0.
    if (!(quote > 0))
        quote = quoteSized ? size : (qty > 0 && price > 0 ? qty * price : 0.0);
    const double quoteExecuted = spotQuoteExecuted(m, executed);
    // Read for plans alone; a plain order reports 0 even if its map has a trigger field.
    const double trigger = plan ? num(first(m, {"triggerPrice", "stopPrice"})) : 0.0;
    QString status = text(first(m, {"orderStatus", "status", "state"})).trimmed().toUpper();
    // Brings spellings such as partially-filled to PARTIALLY_FILLED, the form that
    // isActiveSpotOrderStatus lists.
    status.replace(u'-', u'_').replace(u' ', u'_');
    const bool limit = orderType.toUpper().contains(QLatin1String("LIMIT"));
    const QString typeLabel = spotTypeLabel(plan || trigger > 0, limit);
    // A row without a time has none (0, shown "--"): never the hour it was read at.
    const qint64 time = std::max<qint64>(0, integer(first(m, {"updatedTime", "createdTime", "uTime", "cTime", "updateTime"})));
    const bj::value* id = field(m, "orderId");
    const bj::value* cid = first(m, {"clientOid", "clientOrderId"});
    bj::object r;
    r["symbol"] = jsonText(text(m, "symbol"));
    r["side"] = jsonText(text(m, "side").toUpper());
    r["type"] = jsonText(orderType.toUpper());
    r["typeLabel"] = jsonText(typeLabel);
    r["price"] = price;
    r["qty"] = qty;
    r["executedQty"] = executed;
    r["filledQty"] = executed;
    r["quoteQty"] = quote;
    r["quoteExecutedQty"] = quoteExecuted;
    r["triggerPrice"] = trigger;
    r["stopPrice"] = trigger;
    r["takeProfitPrice"] = firstPositive(m, {"takeProfitPrice", "presetTakeProfitPrice", "presetStopSurplusPrice",
                                             "stopSurplusTriggerPrice", "stopSurplusPrice", "takeProfitTriggerPrice",
                                             "executeTakeProfitPrice", "tpTriggerPrice", "tpPrice", "takeProfit"});
    r["stopLossPrice"] = firstPositive(m, {"stopLossPrice", "presetStopLossPrice", "stopLossTriggerPrice",
                                           "executeStopLossPrice", "slTriggerPrice", "slPrice", "stopLoss"});
    r["status"] = jsonText(status);
    r["statusLabel"] = jsonText(resolveOrderStatusLabel(status));
    r["time"] = time;
    r["orderId"] = id && !id->is_null() ? *id : bj::value("");
    r["clientOrderId"] = cid ? *cid : bj::value("");
    r["planType"] = jsonText(planType);
    r["rawPlanType"] = jsonText(planType);
    r["isPlan"] = plan;
    r["isAlgo"] = plan;
    r["strategyType"] = jsonText(strategy);
    return r;
}

// Starts from the plain row, which reads the outer map, and then rewrites chosen keys from the
// merged map. Price, quantity, status and time keep what mapSpotOrder found in the outer map. The
// rewriting has to come second, since it reads and replaces keys of that row.
bj::object mapSpotOrderFromWs(const bj::object& raw, bool planTopic)
{
    bj::object r = mapSpotOrder(raw, planTopic);
    const bj::object m = merged(raw);
    r["symbol"] = jsonText(text(first(m, {"symbol", "instId"})));
    const QString type = text(first(m, {"orderType", "ordType"})).toUpper();
    r["type"] = jsonText(type);
    // Reads the filled quantity under an order of names that differs from the plain mapper's and
    // adds accBaseVolume; the quote figure is then worked out again so that the two agree.
    const double executed = num(first(m, {"fillQuantity", "filledQty", "baseVolume", "cumExecQty", "accBaseVolume"}));
    r["executedQty"] = executed;
    r["filledQty"] = executed;
    r["quoteExecutedQty"] = spotQuoteExecuted(m, executed);
    // Without any quote amount (a quote-sized order without a size too): base quantity times price.
    if (!(num(field(r, "quoteQty")) > 0)) {
        // Works from the figures already in the row, so the result matches the quantity and price
        // shown beside it.
        const double qty = num(field(r, "qty"));
        const double price = num(field(r, "price"));
        r["quoteQty"] = qty > 0 && price > 0 ? qty * price : 0.0;
    }
    // Relies on mapSpotOrder having stored isPlan as a boolean; at would throw if that key were
    // dropped there.
    r["typeLabel"] = jsonText(spotTypeLabel(r.at("isPlan").as_bool(), type.contains(QLatin1String("LIMIT"))));
    const bj::value* planType = first(m, {"planType"});
    // Puts back the plan type as it was sent. A type that mapSpotOrder derived from the strategy
    // is lost here, though it has already had its effect on isPlan and the label.
    r["planType"] = planType ? *planType : bj::value("");
    const bj::value* strategy = first(m, {"strategyType"});
    r["strategyType"] = strategy ? *strategy : bj::value("");
    // Socket rows do not carry these two keys, so code that handles both kinds of row cannot count
    // on them.
    eraseKey(r, "rawPlanType");
    eraseKey(r, "isAlgo");
    // A missing id or symbol stays missing.
    r["symbol"] = orNull(first(m, {"symbol", "instId"}));
    r["orderId"] = orNull(field(m, "orderId"));
    r["clientOrderId"] = orNull(first(m, {"clientOid", "clientOrderId"}));
    return r;
}

// Searches for parts of words, so PARTIALLY_FILLED and UNTRIGGERED both count as open. TRIGGERED
// contains none of the words and is not active. An empty status is not active either.
bool isActiveFuturesOrderStatus(const QString& status)
{
    const QString s = status.trimmed().toUpper();
    for (const char* word : {"LIVE", "NEW", "PARTIAL", "UNTRIGGER", "PENDING", "SUBMITTING"})
        if (s.contains(QLatin1String(word)))
            return true;
    // Created but not yet working, or a plan order waiting for its trigger: still open.
    return s == QLatin1String("INIT") || s == QLatin1String("NOT_TRIGGER");
}

// Compares whole words, unlike the contract version, after bringing dashes and blanks to
// underscores: partially-filled is found as PARTIALLY_FILLED. TRIGGERED counts as open here. A
// status outside the list is taken as not active, so a new open state has to be added to it.
bool isActiveSpotOrderStatus(const QString& status)
{
    QString s = status.toUpper();
    s.replace(u'-', u'_').replace(u' ', u'_');
    static const QStringList active{"NEW", "LIVE", "INIT", "NOT_TRIGGER", "TO_TRIGGER", "WAIT_TRIGGER", "WAITING_TRIGGER",
                                    "PARTIALLY_FILLED", "PARTIAL_FILL", "PART_FILLED", "UNTRIGGERED", "TRIGGERED",
                                    "PENDING", "SUBMITTING"};
    return active.contains(s);
}

// Fills the same base keys for each position and marks what the frame lacks with null or 0.
// mergeFuturesPosition depends on those marks to tell which earlier values to keep.
bj::object mapFuturesPosition(const bj::object& raw, const QString& productType)
{
    const QString symbol = text(first(raw, {"symbol", "instId"}));
    const QString positionSide = normalizePositionSide(text(first(raw, {"holdSide", "posSide"})));
    // The order side follows from the position side; the raw side field is used only when the
    // position is neither long nor short, for example NET.
    QString side = positionSide == QLatin1String("LONG")    ? QStringLiteral("BUY")
                   : positionSide == QLatin1String("SHORT") ? QStringLiteral("SELL")
                                                            : text(raw, "side").toUpper();
    // The sign is dropped because direction is carried by the side keys. A size that was not sent
    // stays distinct from 0: the row then shows null, while the sums below count it as 0.
    const std::optional<double> size = finite(first(raw, {"total", "position", "pos"}));
    const double qty = size ? std::abs(*size) : 0.0;
    const std::optional<double> mark = finite(field(raw, "markPrice"));
    const std::optional<double> upnl = finite(first(raw, {"uPnl", "unrealizedPL", "unrealisedPnl", "unrealized_pnl"}));
    const double rawMargin = num(first(raw, {"margin", "positionBalance", "positionMargin", "position_margin",
                                             "positionMarginBalance", "marginSize"}));
    const double leverage = num(field(raw, "leverage"));
    const double keepRate = num(first(raw, {"keepMarginRate", "mmr"}));
    // A quantity of 0.5 at a mark price of 60000 has a notional of 30000; with leverage 10 the
    // margin is 3000, and a keep rate of 0.005 gives a maintenance margin of 150. Without a mark
    // price the sums use 0, but the row reports the notional as null.
    const double notional = qty * mark.value_or(0);
    double margin = leverage > 0 ? notional / leverage : rawMargin;
    // Also turns a negative or non-numeric margin into 0, so later code does not meet one.
    if (!(margin > 0))
        margin = 0;
    const double maint = notional * keepRate;
    const double marginSize = num(first(raw, {"marginSize", "positionBalance"}));
    const QString mode = text(first(raw, {"marginMode", "marginType"})).trimmed().toUpper();
    // The opening time reads creation fields alone, while the time below prefers the last update
    // and falls back to the opening.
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
    // The return on the exchange's margin, 0 without one; none without a profit.
    r["pnlRatio"] = upnl ? bj::value(rawMargin > 0 ? *upnl / rawMargin * 100 : 0.0) : bj::value(nullptr);
    r["margin"] = margin;
    r["maintMargin"] = maint;
    // Maintenance margin over the position's own margin until the account's equity is known.
    r["marginRatio"] = marginSize > 0 ? maint / marginSize : 0.0;
    r["leverage"] = leverage;
    r["keepMarginRate"] = keepRate;
    r["notional"] = mark ? bj::value(notional) : bj::value(nullptr);
    // Any mode other than ISOLATED, an empty one included, is reported as CROSS.
    r["marginType"] = mode == QLatin1String("ISOLATED") ? "ISOLATED" : "CROSS";
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    r["takeProfitPrice"] = num(first(raw, {"takeProfit", "takeProfitPrice"}));
    r["stopLossPrice"] = num(first(raw, {"stopLoss", "stopLossPrice"}));
    r["openTime"] = openTime;
    r["time"] = time;
    r["marginCoin"] = jsonText(text(raw, "marginCoin").toUpper());
    // A coin-margined size is in the coin: its notional is size times mark price like any other, but its
    // profit (on the USD face value fixed at the open price) and its margin are in the coin.
    const double open = num(first(raw, {"openPriceAvg", "avgOpenPrice", "avgPrice"}));
    // Replaces the margin figures written above, so it must stay after them. For 2 coins opened at
    // 50000 the face value is 100000, and with leverage 10 and no margin sent the margin is 0.2
    // coin. The presence of inverseFaceValue marks such a row, since the mapper adds it to no
    // other.
    if (productType.trimmed().toUpper() == QLatin1String("COIN-FUTURES") && qty > 0 && open > 0) {
        r["inverseFaceValue"] = qty * open;
        r["baseQty"] = qty;
        r["margin"] = rawMargin > 0 ? rawMargin : leverage > 0 ? qty / leverage : 0.0;
        r["maintMargin"] = qty * keepRate;
    }
    return r;
}

// Lays the new row over a copy of the previous one. The mapper writes its keys even for fields the
// frame did not carry, so the plain overlay wipes known values with 0 or null, and the steps after
// it put them back. Without a previous row the new one is returned as it is.
bj::object mergeFuturesPosition(const bj::object& raw, const bj::object* previous, const QString& productType)
{
    bj::object row = mapFuturesPosition(raw, productType);
    if (!previous)
        return row;
    bj::object out = *previous;
    for (const auto& kv : row)
        out[kv.key()] = kv.value();
    // The exchange's own figures now: no longer an estimate.
    out.erase("__optimisticPosition");
    out.erase("__optimisticPositionAt");
    // What the frame lacks stays as it was.
    for (std::string_view k : {"takeProfitPrice", "stopLossPrice"})
        if (!(num(field(row, k)) > 0))
            out[k] = num(field(*previous, k));
    // For these keys null means not sent, so a real 0, such as the quantity of a position just
    // closed, does replace the old value.
    for (std::string_view k : {"qty", "openAvgPrice", "closePrice", "currentPrice", "unrealizedPnl", "pnlRatio", "notional"})
        if (const auto* now = field(row, k); (!now || now->is_null()) && field(*previous, k))
            out[k] = *field(*previous, k);
    // Leverage and margin go back together, because the mapper works out the margin from the
    // leverage and would otherwise leave one that does not fit the restored leverage.
    if (!(num(field(row, "leverage")) > 0) && num(field(*previous, "leverage")) > 0) {
        out["leverage"] = *field(*previous, "leverage");
        out["margin"] = num(field(*previous, "margin"));
    }
    // The two earlier times stand in for each other: if the previous row has openTime 0 but a
    // time, a frame without an opening time takes that time.
    const qint64 prevOpen = integer(field(*previous, "openTime"));
    const qint64 prevTime = integer(field(*previous, "time"));
    if (integer(field(row, "openTime")) < 1)
        out["openTime"] = prevOpen > 0 ? prevOpen : prevTime;
    if (integer(field(row, "time")) < 1)
        out["time"] = prevTime > 0 ? prevTime : prevOpen;
    // The mapper writes the product type passed in, so a blank argument would erase the one
    // already known.
    if (text(row, "productType").trimmed().isEmpty())
        out["productType"] = jsonText(text(*previous, "productType"));
    return out;
}

// Takes order words as well as position words, so BUY becomes LONG. Anything else comes back
// trimmed and in upper case, which means callers must be ready for values such as NET or an empty
// text.
QString normalizePositionSide(const QString& side)
{
    const QString s = side.trimmed().toUpper();
    if (s == QLatin1String("LONG") || s == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (s == QLatin1String("SHORT") || s == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return s;
}

// The key has the form SYMBOL|SIDE: btcusdt with long gives BTCUSDT|BUY. The position side wins
// over the order side, which is used only when the first names no direction, so an empty position
// side with sell gives the SELL key.
QString positionKey(const QString& symbol, const QString& positionSide, const QString& side)
{
    const QString ps = normalizePositionSide(positionSide);
    const QString tail = ps == QLatin1String("LONG")    ? QStringLiteral("BUY")
                         : ps == QLatin1String("SHORT") ? QStringLiteral("SELL")
                                                        : side.trimmed().toUpper();
    return symbol.trimmed().toUpper() + u'|' + tail;
}

namespace {

// The exchange's own return of a closed position, in percent.
std::optional<double> historyRatio(const bj::object& raw)
{
    for (std::string_view k :
         {"netProfitRate", "net_profit_rate", "profitRate", "pnlRate", "roe", "returnRate", "yieldRate", "pnlRatio"}) {
        const auto* v = field(raw, k);
        if (!v)
            continue;
        const QString t = text(v).trimmed();
        if (t.isEmpty() || t == QLatin1String("--"))
            continue;
        // The percent sign has to go before the text can be read as a number; the flag remembers
        // that the value was already in percent.
        const bool percent = t.contains(u'%');
        const bj::value unscaled(jsonText(QString(t).remove(u'%')));
        const std::optional<double> d = finite(percent ? &unscaled : v);
        // A zero is taken as not filled in, so the next name gets its turn and, failing all, the
        // caller works the return out itself.
        if (!d || *d == 0)
            continue;
        // Decides between a fraction and a percentage. A value with a percent sign, one under
        // pnlRatio or one beyond 1 in size is taken as percent. The rest are fractions: a roe of
        // 0.125 becomes 12.5, while 1.5 stays 1.5.
        return percent || k == "pnlRatio" || std::abs(*d) > 1 ? *d : *d * 100;
    }
    return std::nullopt;
}

// Shared by the history mapper and historyNeedsAccountLeverage, so both agree on when a record has
// no leverage of its own and returns 0.
double historyLeverage(const bj::object& raw)
{
    return firstPositive(raw, {"leverage", "lever", "realLeverage", "openLeverage", "closeLeverage",
                               "positionLeverage", "crossedMarginLeverage", "isolatedLongLever", "isolatedShortLever",
                               "longLeverage", "shortLeverage"});
}

} // namespace

// Tells whether the account's leverage would change the mapped record. It would not if the record
// has its own leverage or return, and it cannot help without a notional to divide or a symbol to
// look the setting up by.
bool historyNeedsAccountLeverage(const bj::object& raw, const QString& productType)
{
    if (historyLeverage(raw) > 0 || historyRatio(raw))
        return false;
    // Maps the record without an account leverage just to learn the notional and symbol, so these
    // follow the same fallbacks as the final row.
    const bj::object row = mapFuturesPositionHistory(raw, productType);
    return num(field(row, "notional")) > 0 && !text(row, "symbol").trimmed().isEmpty();
}

// Looks for the exact symbol within the product type and settles for the first entry of that type.
// Entries of other types are not used, and without one of the right type the result is empty.
std::optional<bj::object> accountLeverageConfig(const bj::object& settingsData, const QString& productType,
                                                const QString& symbol)
{
    const auto* list = field(settingsData, "symbolConfigList");
    if (!list || !list->is_array())
        return std::nullopt;
    const QString type = productType.trimmed().toUpper();
    const QString wanted = symbol.trimmed().toUpper();
    const bj::object* firstOfType = nullptr;
    for (const bj::value& v : list->get_array()) {
        const auto* o = v.if_object();
        if (!o || text(*o, "category").trimmed().toUpper() != type)
            continue;
        if (text(*o, "symbol").trimmed().toUpper() == wanted)
            return *o;
        // Only remembered, not returned, because the exact symbol may still follow later in the
        // list.
        if (!firstOfType)
            firstOfType = o;
    }
    if (firstOfType)
        return *firstOfType;
    return std::nullopt;
}

// Chooses among four figures by an order of preference. With a cross leverage of 20 and an
// isolated long one of 10, an ISOLATED long position gets 10 and a CROSS one gets 20. The side
// must arrive as LONG or SHORT; order words are not translated here.
double pickAccountLeverage(const bj::object& config, const QString& positionSide, const QString& marginMode)
{
    const double cross = firstPositive(config, {"crossedMarginLeverage", "crossMarginLeverage", "crossedLeverage",
                                                "crossLeverage"});
    const double lng = firstPositive(config, {"isolatedLongLever", "isolatedLongLeverage", "fixedLongLeverage",
                                              "longLeverage"});
    const double shrt = firstPositive(config, {"isolatedShortLever", "isolatedShortLeverage", "fixedShortLeverage",
                                               "shortLeverage"});
    const double generic = firstPositive(config, {"leverage", "lever"});
    const QString mode = marginMode.trimmed().toUpper();
    const QString side = positionSide.trimmed().toUpper();
    // Stays in force when neither branch below applies, for example in isolated mode with an
    // unknown side.
    std::array<double, 4> order{generic, cross, lng, shrt};
    // The margin mode is tested before the side, so in cross mode the side plays no part. The last
    // two branches serve a known side whose mode names neither kind.
    if (mode.contains(QLatin1String("CROSS")))
        order = std::array<double, 4>{cross, generic, lng, shrt};
    else if ((mode.contains(QLatin1String("ISOLATED")) || mode.contains(QLatin1String("FIXED")))
             && side == QLatin1String("LONG"))
        order = std::array<double, 4>{lng, generic, cross, shrt};
    else if ((mode.contains(QLatin1String("ISOLATED")) || mode.contains(QLatin1String("FIXED")))
             && side == QLatin1String("SHORT"))
        order = std::array<double, 4>{shrt, generic, cross, lng};
    else if (side == QLatin1String("LONG"))
        order = std::array<double, 4>{lng, cross, generic, shrt};
    else if (side == QLatin1String("SHORT"))
        order = std::array<double, 4>{shrt, cross, generic, lng};
    // Each order holds all four figures, so a positive one is found if the entry has any, even if
    // it belongs to another mode or side.
    for (double v : order)
        if (v > 0)
            return v;
    return 0;
}

// Builds the row of a past position, filling gaps from other figures. The order matters: the
// return and leverage come first, the notional next, the margin from notional and leverage, and
// the computed return last because it divides by one of those two.
bj::object mapFuturesPositionHistory(const bj::object& raw, const QString& productType, double accountLeverage)
{
    const QString symbol = text(first(raw, {"symbol", "instId"}));
    const QString positionSide =
        normalizePositionSide(text(first(raw, {"holdSide", "posSide", "positionSide", "tradeSide", "side"})));
    const QString side = positionSide == QLatin1String("LONG")    ? QStringLiteral("BUY")
                         : positionSide == QLatin1String("SHORT") ? QStringLiteral("SELL")
                                                                  : text(raw, "side").toUpper();
    QString marginCoin = text(first(raw, {"marginCoin", "settleCoin", "quoteCoin", "marginAsset"})).trimmed().toUpper();
    if (marginCoin.isEmpty()) {
        // From the symbol (USDC, USDT, else USD), else from the product type (USDC, USDT).
        const QString upperSymbol = symbol.toUpper();
        const QString type = productType.toUpper();
        // The address comparison lets plain USD count from the symbol alone. BTCUSD gives USD
        // whatever the product type, since the first hit ends the loop. USDC and USDT are tested
        // earlier because USDT contains USD as well.
        for (const QString* source : {&upperSymbol, &type}) {
            if (source->contains(QLatin1String("USDC")))
                marginCoin = QStringLiteral("USDC");
            else if (source->contains(QLatin1String("USDT")))
                marginCoin = QStringLiteral("USDT");
            else if (source == &upperSymbol && source->contains(QLatin1String("USD")))
                marginCoin = QStringLiteral("USD");
            if (!marginCoin.isEmpty())
                break;
        }
    }
    // Read early because a return sent by the exchange makes the account's leverage unnecessary
    // further down.
    const std::optional<double> ratio = historyRatio(raw);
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
    // A net of 0 is not trusted over a gross that is not zero.
    if (!net || *net == 0) {
        const std::optional<double> realised =
            finite(first(raw, {"realizedPnl", "cumRealisedPnl", "realized_pnl", "pnl", "profit", "closedPnl"}));
        // A gross of 50 with an opening fee of 1, a closing fee of 1.5 and funding of -0.5 gives
        // 47: fees are subtracted as sent and funding is added with its sign. If only a gross of 0
        // is known, the net is 0; with no figure at all it stays unknown.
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
    double leverage = historyLeverage(raw);
    // The account's setting is used only when the record has neither a leverage nor a return, the
    // same condition that historyNeedsAccountLeverage checks.
    if (!(leverage > 0) && !ratio && accountLeverage > 0)
        leverage = accountLeverage;
    double notional = firstPositive(raw, {"close_notional", "closeNotional", "close_amount", "closeAmount", "closeValue",
                                          "closePositionValue", "positionValue", "openNotional", "openAmount",
                                          "openValue", "notional"});
    if (!(notional > 0))
        notional = open * qty;
    const double marginField = firstPositive(raw, {"marginSize", "margin_size", "holdMargin", "hold_margin", "margin",
                                                   "positionMargin", "position_margin", "initialMargin",
                                                   "initial_margin", "openMargin"});
    // With a notional of 1000 and leverage 10, a margin field of 990 lies within 20 of the
    // notional and becomes 100, while a field of 100 is kept. Without a margin field the division
    // gives the same 100, and without leverage the margin stays 0.
    double margin = 0;
    if (marginField > 0)
        // A margin within 2 % of the notional is the notional itself.
        margin = notional > 0 && leverage > 0 && std::abs(marginField - notional) <= notional * 0.02
            ? notional / leverage
            : marginField;
    else if (notional > 0 && leverage > 0)
        margin = notional / leverage;
    // The sums treat an unknown net as 0, while the row still shows null for it.
    const double netValue = net.value_or(0);
    // In percent. A net of 47 on a margin of 500 gives 9.4; with no margin the notional is the
    // base, so the same net on 5000 gives 0.94, a return without leverage.
    double pnlRatio = 0;
    if (ratio)
        pnlRatio = *ratio;
    else if (margin > 0)
        pnlRatio = netValue / margin * 100;
    else if (notional > 0)
        pnlRatio = netValue / notional * 100;
    const QString status = text(first(raw, {"status", "state", "positionStatus", "holdStatus"})).trimmed().toUpper();
    // First a guess from the figures, then the status text overrides it either way. Closing words
    // are tested before opening ones, so a status that contains both counts as closed.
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
    // Null only when there is neither a net figure nor a return from the exchange, so a 0 here is
    // a value and not a gap.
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
    // A record without a closing time is placed at its opening time, and at 0 when both are
    // unknown.
    r["time"] = closeTime > 0 ? closeTime : openTime;
    r["closedQty"] = qty;
    return r;
}

namespace {

// Finds the first usable number in a fee of any shape by going down into maps and lists. The depth
// limit ends the search below the fifth level, so a deeply nested value gives no fee instead of
// endless recursion.
std::optional<double> feeValue(const bj::value* v, int depth = 0)
{
    if (!v || v->is_null() || depth > 4)
        return std::nullopt;
    if (v->is_number())
        return finite(v);
    if (v->is_object()) {
        const bj::object& o = v->get_object();
        // Named fields go first, because the second loop accepts a number under any key and could
        // pick up one that is not the fee. A named field without a readable number does not end
        // the search.
        for (std::string_view k : {"fee", "feeAmount", "feeAmt", "amount", "f", "d"})
            if (const auto* e = o.if_contains(k))
                if (auto d = feeValue(e, depth + 1))
                    return d;
        for (const auto& kv : o)
            if (auto d = feeValue(&kv.value(), depth + 1))
                return d;
        return std::nullopt;
    }
    if (v->is_array()) {
        // Takes the first element with a number; several fee entries are not added up.
        for (const bj::value& e : v->get_array())
            if (auto d = feeValue(&e, depth + 1))
                return d;
        return std::nullopt;
    }
    const QString t = text(v).trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    if (const double d = t.toDouble(&ok); ok && std::isfinite(d))
        return d;
    // For text that is not a number as a whole, the first number inside it is used: "0.12 USDT"
    // gives 0.12.
    static const QRegularExpression number(QStringLiteral("[+-]?\\d+(\\.\\d+)?([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch hit = number.match(t);
    const double d = hit.hasMatch() ? hit.captured(0).toDouble(&ok) : 0;
    return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// The counterpart of feeValue for the coin, with the same depth limit and the same order of named
// fields before any others. Empty text means that no coin was found.
QString feeAsset(const bj::value* v, int depth = 0)
{
    if (!v || v->is_null() || depth > 4)
        return {};
    if (v->is_object()) {
        const bj::object& o = v->get_object();
        for (std::string_view k : {"feeCoin", "feeCcy", "feeCurrency", "coin", "currency", "ccy", "c"})
            if (const auto* e = o.if_contains(k))
                if (QString a = feeAsset(e, depth + 1); !a.isEmpty())
                    return a;
        // Any text shaped like a coin code is accepted here, which is why the named fields have to
        // be tried first.
        for (const auto& kv : o)
            if (QString a = feeAsset(&kv.value(), depth + 1); !a.isEmpty())
                return a;
        return {};
    }
    if (v->is_array()) {
        for (const bj::value& e : v->get_array())
            if (QString a = feeAsset(&e, depth + 1); !a.isEmpty())
                return a;
        return {};
    }
    if (v->is_number() || v->is_bool())
        return {};
    // Applied after changing to upper case: a letter followed by 1 to 15 letters or digits, so
    // usdt is accepted as USDT and a text that starts with a digit is not.
    static const QRegularExpression asset(QStringLiteral("^[A-Z][A-Z0-9]{1,15}$"));
    const QString t = text(v).trimmed().toUpper();
    if (asset.match(t).hasMatch())
        return t;
    // Handles a map that was sent as text, such as {"coin":"bgb"}, which gives BGB. It searches
    // the unchanged text because the key names in the pattern are in lower case.
    static const QRegularExpression quoted(QStringLiteral("\"(?:c|coin|ccy|currency)\"\\s*:\\s*\"([A-Za-z0-9]+)\""));
    const QRegularExpressionMatch hit = quoted.match(text(v));
    return hit.hasMatch() ? hit.captured(1).trimmed().toUpper() : QString();
}

// A fill's time, its order id and its trade id, read alike from REST and socket fills.
void writeFillTimeAndIds(const bj::object& raw, bj::object& r)
{
    r["time"] = integer(first(raw, {"createdTime", "updatedTime", "uTime", "fillTime", "updateTime"}));
    // A missing id becomes empty text here; mapSpotTradeFromWs replaces that with null afterwards,
    // so the two kinds of fill row differ on this point.
    const bj::value* id = field(raw, "orderId");
    r["orderId"] = id && !id->is_null() ? *id : bj::value("");
    const bj::value* trade = first(raw, {"execId", "tradeId", "fillId"});
    r["tradeId"] = trade ? *trade : bj::value("");
}

} // namespace

// Maps a fill that came by REST. The keys typeLabel and fee are written only when there is
// something to write, so a reader must allow for their absence; a missing fee key means unknown,
// not free.
bj::object mapSpotTrade(const bj::object& raw)
{
    const QString type = text(first(raw, {"orderType", "ordType"})).toUpper();
    const double price = num(first(raw, {"execPrice", "fillPrice", "price", "priceAvg", "averagePrice", "dealPrice",
                                         "avgPrice"}));
    const double qty = num(first(raw, {"execQty", "fillQuantity", "fillSize", "size", "quantity", "dealSize",
                                       "baseVolume", "lastFillQty", "accBaseVolume"}));
    double quote = num(first(raw, {"execValue", "fillTotalAmount", "quoteVolume", "amount", "quoteAmount",
                                   "filledAmount", "filledTotalAmount", "quoteFilledQty"}));
    // Without an amount of its own, a fill of 3 at 20 is worth 60.
    if (!(quote > 0))
        quote = qty > 0 && price > 0 ? qty * price : 0.0;
    bj::object r;
    r["symbol"] = jsonText(text(raw, "symbol"));
    r["side"] = jsonText(text(raw, "side").toUpper());
    r["type"] = jsonText(type);
    if (!type.isEmpty()) {
        const bool triggered = num(first(raw, {"triggerPrice", "stopPrice"})) > 0;
        r["typeLabel"] = jsonText(spotTypeLabel(triggered, type.contains(QLatin1String("LIMIT"))));
    }
    r["price"] = price;
    r["qty"] = qty;
    r["quoteQty"] = quote;
    // Plain fee fields stand before the detail structures, so a detail is searched only when none
    // of the earlier names gives a number.
    static constexpr std::string_view feeKeys[] = {"fee", "fillFee", "tradeFee", "fees", "totalFee", "transactionFee",
                                                   "feeAmount", "feeAmt", "fillFeeAmount", "makerFee", "takerFee",
                                                   "feeDetail", "fillFeeDetail", "newFees", "deduction"};
    for (std::string_view k : feeKeys)
        if (const auto fee = feeValue(field(raw, k))) {
            r["fee"] = *fee;
            break;
        }
    // Searched apart from the amount and under other names, so the coin may come from a different
    // field than the fee. If nothing matches, the last empty result is what the row gets.
    QString asset;
    for (std::string_view k : {"feeCoin", "feeCcy", "feeCurrency", "fillFeeCoin", "commissionAsset", "feeDetail",
                               "fillFeeDetail", "newFees", "deduction"})
        if (asset = feeAsset(field(raw, k)); !asset.isEmpty())
            break;
    r["feeAsset"] = jsonText(asset);
    // Passes the fee structures on unchanged and only where they exist, for readers that need more
    // than the single figure above.
    for (std::string_view k : {"feeDetail", "fillFeeDetail", "newFees", "deduction", "fees"})
        if (const auto* v = field(raw, k))
            r[k] = *v;
    writeFillTimeAndIds(raw, r);
    return r;
}

// Maps a fill from the socket. Unlike mapSpotTrade it writes the label and the fee in each case,
// uses 0 for an unreadable fee, does not label a fill as conditional, and sends a missing id or
// symbol as null.
bj::object mapSpotTradeFromWs(const bj::object& raw)
{
    const QString type = text(first(raw, {"orderType", "ordType"})).toUpper();
    const double price = num(first(raw, {"execPrice", "fillPrice", "priceAvg", "avgPrice", "price"}));
    const double qty = num(first(raw, {"execQty", "fillQuantity", "fillSize", "lastFillQty", "baseVolume",
                                       "accBaseVolume"}));
    double quote = num(first(raw, {"execValue", "fillTotalAmount", "quoteVolume", "filledTotalAmount",
                                   "quoteFilledQty"}));
    if (!(quote > 0))
        quote = qty > 0 && price > 0 ? qty * price : 0.0;
    // The first map of a "feeDetail" list speaks for the fee before the item's own fields.
    const bj::object* entry = nullptr;
    // Stops at the first element that is a map. If there is none, entry ends as null and the
    // fill's own fields are used.
    if (const auto* detail = field(raw, "feeDetail"); detail && detail->is_array())
        for (const bj::value& e : detail->get_array())
            if ((entry = e.if_object()))
                break;
    bj::object r;
    r["symbol"] = jsonText(text(first(raw, {"symbol", "instId"})));
    r["side"] = jsonText(text(raw, "side").toUpper());
    r["type"] = jsonText(type);
    r["typeLabel"] = jsonText(spotTypeLabel(false, type.contains(QLatin1String("LIMIT"))));
    r["price"] = price;
    r["qty"] = qty;
    r["quoteQty"] = quote;
    // Amount and coin fall back separately, so an entry with a fee but no coin takes its coin from
    // the fill itself.
    const bj::value* fee = entry ? first(*entry, {"fee"}) : nullptr;
    if (!fee)
        fee = first(raw, {"fee", "fillFee", "transactionFee", "tradeFee", "fees", "totalFee", "feeAmount", "feeAmt"});
    // No fee, or one that does not read as a number, is 0.
    r["fee"] = fee && !fee->is_object() && !fee->is_array() ? feeValue(fee).value_or(0.0) : 0.0;
    const bj::value* asset = entry ? first(*entry, {"feeCoin"}) : nullptr;
    if (!asset)
        asset = first(raw, {"feeCoin", "feeCcy", "feeCurrency", "fillFeeCoin"});
    r["feeAsset"] = asset ? *asset : bj::value("");
    for (std::string_view k : {"feeDetail", "fillFeeDetail", "newFees", "deduction"})
        if (const auto* v = field(raw, k))
            r[k] = *v;
    writeFillTimeAndIds(raw, r);
    // Has to follow writeFillTimeAndIds and the first symbol entry, both of which write empty text
    // where these three lines want null.
    r["symbol"] = orNull(first(raw, {"symbol", "instId"}));
    r["orderId"] = orNull(field(raw, "orderId"));
    r["tradeId"] = orNull(first(raw, {"execId", "tradeId", "fillId"}));
    return r;
}

namespace {

// A field that is present but blank ends the search, so a later name is not tried and the result
// is empty.
QString firstText(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    const auto* v = first(o, keys);
    return v ? text(v).trimmed() : QString();
}

// Joins code and message with a blank, and the outer trim removes that blank again when one of the
// two is missing.
QString codeAndMessage(const bj::object& o)
{
    return (firstText(o, {"errorCode", "code"}) + u' ' + firstText(o, {"errorMsg", "msg", "message"})).trimmed();
}

// Makes sure that a detected failure has words to show, since an empty text could be mistaken for
// no failure. The wording is fixed and does not go through label.
QString orPlainFailure(const QString& t)
{
    return t.isEmpty() ? QStringLiteral("Bitget 撤单失败") : t;
}

} // namespace

// Understands two shapes: a map with a list of failures, and a list with one result for each
// order. It reports the first failure only. An empty optional means that none was found in this
// data, which also covers missing data and any other shape.
std::optional<QString> cancelFailureMessage(const bj::value* data)
{
    if (!data)
        return std::nullopt;
    if (const auto* o = data->if_object()) {
        const auto* list = first(*o, {"failureList", "failList", "failures", "failure"});
        if (!list || !list->is_array() || list->get_array().empty())
            return std::nullopt;
        // An entry may be a map with code and message or just a plain text.
        const bj::value& e = list->get_array().front();
        return orPlainFailure(e.is_object() ? codeAndMessage(e.get_object()) : text(&e).trimmed());
    }
    if (const auto* list = data->if_array()) {
        for (const bj::value& e : *list) {
            const auto* o = e.if_object();
            if (!o)
                continue;
            const QString code = firstText(*o, {"errorCode", "code"});
            const auto* success = field(*o, "success");
            // A result fails when success is the boolean false, or when a code is present that is
            // neither 0 nor 00000. An entry with no code and no success field does not count as
            // failed.
            const bool failed = (success && success->is_bool() && !success->get_bool())
                || (!code.isEmpty() && code != QLatin1String("0") && code != QLatin1String("00000"));
            if (failed)
                return orPlainFailure(codeAndMessage(*o));
        }
    }
    return std::nullopt;
}

} // namespace morvi::bitget
