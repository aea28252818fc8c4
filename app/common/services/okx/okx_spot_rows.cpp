/*
 * Turns the exchange's spot order and fill records into flat JSON rows, working out labels, ids,
 * prices and amounts from whichever field names a record carries. An order mapper first reads the
 * raw fields, then derives trigger, sizes and plan state, and writes the row last, because the
 * later values build on the earlier ones. One pair of mappers translates its type labels through
 * lookUpText; the FromWs pair uses fixed Chinese type labels and its own fallbacks. The unique key
 * is taken from a finished row, so it is asked for after mapping. No state is kept between calls.
 */
#include "common/services/okx/okx_spot_rows.h"

#include <cmath>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/okx/okx_positions.h"
#include "common/services/okx/okx_swap_orders.h"

namespace morvi::okx {

namespace {

// The search ends at the first key that is present and not null, even when its value is an empty
// string or "0". The order of the keys is therefore the order of preference, and later names only
// stand in for missing ones.
const bj::value* firstOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

// The fallback replaces only a null pointer. A JSON null that was found is copied as it is, so a
// caller passing "" can still get null from a field sent as null.
bj::value raw(const bj::value* v, bj::value fallback = nullptr)
{
    return v ? *v : fallback;
}

// Both arguments are translation keys, looked up at each call, so the result is display text and
// must not be compared or stored as a code.
QString label(bool limit, const char* limitKey, const char* marketKey)
{
    return lookUpText(QString::fromLatin1(limit ? limitKey : marketKey));
}

// The quote currency ending a spot instrument id ("BTC-USDT" -> "USDT"); empty when none does.
QString spotQuoteCurrency(const QString& instId)
{
    // Dropping the dashes lets "BTC-USDT" and "BTCUSDT" give the same answer.
    const QString id = instId.trimmed().toUpper().remove(u'-');
    // The id must be longer than the quote, so a bare "USDT" has no quote currency. An id ending
    // in something else, such as "BTC-EUR", gives an empty string, which callers have to test
    // before comparing.
    for (const char* quote : {"USDT", "USDC", "USD", "BTC", "ETH", "OKB"})
        if (id.size() > qsizetype(qstrlen(quote)) && id.endsWith(QLatin1String(quote)))
            return QString::fromLatin1(quote);
    return {};
}

} // namespace

// Takes the candidates in order of preference and returns the first one that still holds a letter
// or digit after cleaning. An id made only of punctuation is passed over like an empty one.
QString resolveSpotAlgoGroupKey(const bj::object& r, bool algo)
{
    QStringList candidates{text(field(r, "algoClOrdId")).trimmed(), text(field(r, "clOrdId")).trimmed()};
    // The client id of an attached TP/SL names the algo order the exchange makes of it once the order
    // fills, not this order: an ordinary order keyed by it would be taken for that algo order.
    if (const auto* att = field(r, "attachAlgoOrds"); algo && att && att->is_array())
        for (const bj::value& e : att->get_array())
            if (const auto* o = e.if_object())
                candidates << text(field(*o, "attachAlgoClOrdId")).trimmed();
    for (const QString& c : candidates) {
        QString key;
        // Only ASCII letters and digits are kept, so "ab-12_x" becomes "ab12x", and ids that
        // differ only in separators share a key.
        for (const QChar ch : c)
            if ((ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9'))
                key += ch;
        // The end of a long id is kept: of 40 characters the first 8 are dropped.
        if (!key.isEmpty())
            return key.size() > 32 ? key.right(32) : key;
    }
    return {};
}

// The tests run from the most specific type to the plainest, and their order matters:
// "move_order_stop" also contains "stop" and has to be caught as a trigger type before the plain
// stop test. The case of the type does not matter.
QString resolveSpotOrderTypeLabel(const QString& type, const bj::value* attachAlgoOrds, bool isPlan, double price,
                                  double stopLossTrigger, double takeProfitTrigger)
{
    const QString t = type.toLower();
    // TP/SL prices change the label only for a trigger type; a plain limit order with an attached
    // TP/SL is still labelled as a limit order.
    const bool hasTpSl = stopLossTrigger > 0 || takeProfitTrigger > 0
        || (attachAlgoOrds && attachAlgoOrds->is_array() && !attachAlgoOrds->get_array().empty());
    // A positive price makes the order a limit order even if its type does not say so:
    // "conditional" at 100 reads as limit TP/SL, while a price of 0 or -1 leaves it a market one.
    const bool limit = t.contains(QLatin1String("limit")) || price > 0;
    const bool triggerLike = t.contains(QLatin1String("trigger")) || t.contains(QLatin1String("move_order_stop"));
    if (t.contains(QLatin1String("conditional")) || t.contains(QLatin1String("oco")) || (triggerLike && hasTpSl))
        return label(limit, "limit_take_profit_stop_loss_label", "market_take_profit_stop_loss_label");
    // With isPlan set, the stop and take-profit labels below are never reached.
    if (triggerLike || isPlan)
        return label(limit, "conditional_limit_order_label", "conditional_market_order_label");
    if (t.contains(QLatin1String("stop")))
        return label(limit, "stop_loss_limit_label", "stop_loss_market_label");
    if (t.contains(QLatin1String("take_profit")))
        return label(limit, "take_profit_limit_label", "take_profit_market_label");
    return label(limit, "limit_label", "market_label");
}

// Matches parts of the name, so "CANCEL" covers both spellings of canceled. "PARTIALLY" must be
// tested before "FILLED", because "PARTIALLY_FILLED" contains both. An empty or unknown status
// falls through to the new label.
QString resolveSpotStatusLabel(const QString& status)
{
    const QString s = status.toUpper();
    const char* key = s.contains(QLatin1String("PARTIALLY")) ? "partially_filled_label"
                      : s.contains(QLatin1String("FILLED"))  ? "fully_filled_label"
                      : s.contains(QLatin1String("CANCEL"))  ? "canceled_label"
                      : s.contains(QLatin1String("FAILED"))  ? "failed_status_label"
                      : s.contains(QLatin1String("REJECT"))  ? "rejected_label"
                                                             : "new_label";
    return lookUpText(QString::fromLatin1(key));
}

// Compares the whole name without regard to case, where the label above matches parts of it. A new
// open state of the exchange has to be added here, or its orders count as inactive.
bool isActiveSpotOrderStatus(const QString& status)
{
    const QString upper = status.toUpper();
    for (const char* s : {"LIVE", "NEW", "PARTIALLY_FILLED", "EFFECTIVE", "ORDERING"})
        if (upper == QLatin1String(s))
            return true;
    return false;
}

// Expects a mapped row, not a raw record. The algo id goes first because mapSpotOrder puts it into
// orderId when there is no ordId. The prefixes keep the id kinds apart: algo order 123 and order
// 123 give "algo:123" and "ord:123".
QString spotOrderUniqueKey(const Json& row)
{
    if (const QString a = JsonRead::str(row, "algoId").trimmed(); !a.isEmpty())
        return QStringLiteral("algo:") + a;
    if (const QString o = JsonRead::str(row, "orderId").trimmed(); !o.isEmpty())
        return QStringLiteral("ord:") + o;
    if (const QString c = JsonRead::str(row, "clientOrderId").trimmed(); !c.isEmpty())
        return QStringLiteral("cl:") + c;
    return {};
}

// The algo flag marks the row as a plan and lets an attached client id serve as group key; the
// record's own fields can make it a plan without the flag. Numbers are worked out in dependency
// order: trigger, effective price, sizes, then TP/SL.
Json mapSpotOrder(const bj::object& r, bool algo, int historyTypeTab, bool preferCreateTime)
{
    auto upperText = [&r](std::initializer_list<std::string_view> keys) { return text(firstOf(r, keys)).trimmed().toUpper(); };
    const QString type = upperText({"ordType", "algoOrdType", "orderType"});
    // Prefers algoOrdType where type above prefers ordType, so a record with both keeps its order
    // type and its plan type apart.
    const QString planType = text(firstOf(r, {"algoOrdType", "ordType", "orderType"})).trimmed().toLower();
    const QString status = upperText({"state", "status"});
    const double explicitTrigger = toDouble(firstOf(r, {"triggerPx", "stopPx"}));
    // Reads only the order's own trigger fields. Attached TP/SL prices are added much later, so
    // they affect neither the effective price nor the plan test.
    const double trigger = explicitTrigger > 0 ? explicitTrigger : toDouble(firstOf(r, {"slTriggerPx", "tpTriggerPx"}));
    const double size = toDouble(firstOf(r, {"sz", "qty"}));
    const double filled = toDouble(firstOf(r, {"accFillSz", "filledSz", "fillSz"}));
    const double limitPrice = toDouble(firstOf(r, {"px", "orderPx", "ordPx"}));
    const double algoPrice = toDouble(firstOf(r, {"slOrdPx", "tpOrdPx", "ordPx"}));
    // The price used to convert between base and quote amounts: the limit price, else the trigger,
    // else the algo order price. With no limit price, a trigger of 50000 and an algo price of
    // 49900, it is 50000.
    const double effective = limitPrice > 0 ? limitPrice : trigger > 0 ? trigger : algoPrice;
    const double filledNotional = toDouble(firstOf(r, {"fillNotionalUsd", "fillNotional", "accFillNotionalUsd", "accFillNotional"}));
    double avg = toDouble(firstOf(r, {"avgPx", "avgPrice", "fillPx"}));
    // Written as a negation so that a NaN would take this branch too. A notional of 500 for 0.01
    // filled gives an average of 50000; without both figures the average stays 0.
    if (!(avg > 0))
        avg = filledNotional > 0 && filled > 0 ? filledNotional / filled : 0;
    const QString tgt = text(firstOf(r, {"tgtCcy", "targetCcy"})).trimmed().toLower();
    const QString side = upperText({"side"});
    const QString tradeQuote = upperText({"tradeQuoteCcy"});
    // Sized in the quote currency: as the order says; without a target currency, a buy without a price in
    // the instrument's quote currency, or a market buy (the exchange's default for those).
    bool quoteSized = tgt == QLatin1String("quote_ccy");
    // An explicit target currency always wins, so a market buy sent with "base_ccy" stays sized in
    // base. A sell without one is sized in base as well.
    if (tgt.isEmpty() && side == QLatin1String("BUY")) {
        const QString quote = spotQuoteCurrency(text(firstOf(r, {"instId", "symbol"})));
        quoteSized = type == QLatin1String("MARKET")
            || (!(limitPrice > 0 ? limitPrice : algoPrice) && !quote.isEmpty() && quote == tradeQuote);
    }
    const double notional = toDouble(firstOf(r, {"targetCcyAmt", "notionalUsd", "notional", "ordNotional"}));
    // For a quote-sized order the notional is preferred as the amount entered, and the size field
    // stands in without it.
    const double input = quoteSized && notional > 0 ? notional : size;
    // The base quantity of a quote-sized order: its amount at its effective price; without one (a market
    // buy) what it filled, since 0 would let the quote amount stand in as the base.
    const double baseQty = !quoteSized ? size : effective > 0 ? input / effective : filled > 0 ? filled : 0;
    // A base-sized order of 0.01 at 50000 comes to 500 here. Without a notional or an effective
    // price the amount is 0.
    const double quoteQty = notional > 0 ? notional : quoteSized ? input : (size > 0 && effective > 0 ? size * effective : 0);
    // An ordinary order with an attached TP/SL is not a plan by that alone, since trigger holds
    // none of the attached prices.
    const bool plan = algo || trigger > 0 || planType.contains(QLatin1String("conditional"))
        || planType.contains(QLatin1String("trigger")) || planType.contains(QLatin1String("oco"))
        || planType.contains(QLatin1String("move_order_stop"));
    double tp = toDouble(field(r, "tpTriggerPx"));
    double sl = toDouble(field(r, "slTriggerPx"));
    // Attached entries fill only the side the order itself lacks. The two sides may come from
    // different entries: a take profit of 60000 in the first and a stop loss of 45000 in the
    // second end up in one row.
    if (const auto* att = field(r, "attachAlgoOrds"); att && att->is_array() && (!(tp > 0) || !(sl > 0))) {
        for (const bj::value& e : att->get_array()) {
            const auto* o = e.if_object();
            if (!o)
                continue;
            if (!(tp > 0))
                tp = toDouble(firstOf(*o, {"tpTriggerPx", "takeProfit", "tpPx"}));
            if (!(sl > 0))
                sl = toDouble(firstOf(*o, {"slTriggerPx", "stopLoss", "slPx"}));
            if (tp > 0 && sl > 0)
                break;
        }
    }
    // This is the trigger shown in the row. It may come from an attached TP/SL, so a positive
    // triggerPrice does not mean that isPlan is true.
    const double finalTrigger = trigger > 0 ? trigger : tp > 0 ? tp : sl > 0 ? sl : 0;
    const QString labelType = planType.isEmpty() ? type : planType.toUpper();
    // The trigger is left out on purpose of labelling: a market order that fires at 50000 must not
    // be labelled a limit order because of that price.
    const double labelPrice = limitPrice > 0 ? limitPrice : algoPrice;

    bj::object row;
    const bj::value symbol = raw(firstOf(r, {"instId", "symbol"}));
    row["symbol"] = symbol;
    row["rawSymbol"] = symbol;
    row["instId"] = symbol;
    row["side"] = bj::string(side.toStdString());
    row["type"] = bj::string(type.toStdString());
    row["typeLabel"] = bj::string(
        resolveSpotOrderTypeLabel(labelType, field(r, "attachAlgoOrds"), plan, labelPrice, sl, tp).toStdString());
    row["price"] = limitPrice;
    row["orderPrice"] = limitPrice > 0 ? limitPrice : algoPrice;
    // These three keep the value as sent, each preferring its own name, while price and orderPrice
    // above are numbers.
    row["orderPx"] = raw(firstOf(r, {"orderPx", "ordPx", "px"}));
    row["ordPx"] = raw(firstOf(r, {"ordPx", "orderPx", "px"}));
    row["px"] = raw(firstOf(r, {"px", "orderPx", "ordPx"}));
    row["avgPrice"] = avg;
    row["avgPx"] = avg;
    row["entryPrice"] = avg;
    row["qty"] = size;
    row["baseQty"] = baseQty;
    row["inputQuantity"] = input;
    // A quote sizing inferred above is written out as "quote_ccy", so that tgtCcy and quantityUnit
    // agree when the record named no target currency.
    row["tgtCcy"] = bj::string((tgt.isEmpty() && quoteSized ? QStringLiteral("quote_ccy") : tgt).toStdString());
    row["tradeQuoteCcy"] = bj::string(tradeQuote.toStdString());
    row["quantityUnit"] = quoteSized ? "quote" : "base";
    row["executedQty"] = filled;
    row["filledQty"] = filled;
    row["quoteQty"] = quoteQty;
    // The exchange's notional fields are in USD: the filled size at its average price is the amount in the
    // instrument's quote currency.
    row["quoteExecutedQty"] = filled > 0 && avg > 0 ? filled * avg
        : filledNotional > 0                         ? filledNotional
                                                     : (filled > 0 && effective > 0 ? filled * effective : 0);
    row["triggerPrice"] = finalTrigger;
    row["stopPrice"] = finalTrigger;
    row["explicitTriggerPrice"] = explicitTrigger;
    row["takeProfitPrice"] = tp;
    row["stopLossPrice"] = sl;
    row["attachAlgoOrds"] = raw(field(r, "attachAlgoOrds"));
    row["ordId"] = raw(field(r, "ordId"));
    row["clOrdId"] = raw(field(r, "clOrdId"));
    row["algoClOrdId"] = raw(field(r, "algoClOrdId"));
    // Each key is written even when the record lacks it, then as null, so readers find the same
    // keys in each row.
    for (const char* k : {"tpOrdPx", "tpTriggerPx", "tpOrdKind", "tpTriggerPxType", "slTriggerPx", "slOrdPx",
                          "slTriggerPxType", "amendPxOnTriggerType"})
        row[k] = raw(field(r, k));
    row["okxTickSz"] = raw(field(r, "tickSz"));
    row["tickSz"] = raw(field(r, "tickSz"));
    row["status"] = bj::string(status.toStdString());
    row["statusLabel"] = bj::string(resolveSpotStatusLabel(status).toStdString());
    // Either way the other timestamp stands in when the preferred one is missing.
    row["time"] = preferCreateTime ? toInt(firstOf(r, {"cTime", "uTime"})) : toInt(firstOf(r, {"uTime", "cTime"}));
    // An algo order that has no ordId is listed under its algo id.
    row["orderId"] = raw(firstOf(r, {"ordId", "algoId"}));
    row["clientOrderId"] = raw(firstOf(r, {"clOrdId", "algoClOrdId"}));
    row["algoId"] = raw(field(r, "algoId"), "");
    row["planType"] = bj::string(planType.toStdString());
    row["isPlan"] = plan;
    row["isAlgo"] = plan;
    // The group key depends on the algo argument, not on plan. clientAlgoId is written together
    // with it, so a row without a group key has neither.
    if (const QString group = resolveSpotAlgoGroupKey(r, algo); !group.isEmpty()) {
        row["groupKey"] = bj::string(group.toStdString());
        row["clientAlgoId"] = raw(field(r, "algoClOrdId"), "");
    }
    // A tab outside 0 to 2 writes nothing, and isTpSl exists only on rows of tab 1, so readers
    // have to allow for both keys being absent.
    if (historyTypeTab >= 0 && historyTypeTab <= 2) {
        row["okxHistoryTypeTab"] = historyTypeTab;
        if (historyTypeTab == 1)
            row["isTpSl"] = true;
    }
    return Json(std::move(row));
}

// Fields of the fill itself come before those of the order, so a limit order at 50000 filled at
// 49990 is listed at 49990. The fee loses its sign: -0.05 is stored as 0.05.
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
    const QString type = text(firstOf(r, {"ordType", "orderType"})).trimmed().toUpper();
    row["type"] = bj::string(type.toStdString());
    // Without a type the label is left out, because the resolver would call an empty type without
    // a price a market order.
    if (!type.isEmpty())
        row["typeLabel"] = bj::string(resolveSpotOrderTypeLabel(type, field(r, "attachAlgoOrds"), false,
                                                                toDouble(firstOf(r, {"px", "orderPx", "ordPx"})), 0, 0)
                                          .toStdString());
    const double price = toDouble(firstOf(r, {"fillPx", "px"}));
    const double qty = toDouble(firstOf(r, {"fillSz", "sz"}));
    // The fill at its price is the amount in the quote currency; the exchange's notional (in USD) only
    // stands in without them.
    const double quote = qty > 0 && price > 0 ? qty * price : std::max(0.0, toDouble(firstOf(r, {"fillNotional", "fillNotionalUsd"})));
    row["price"] = price;
    row["qty"] = qty;
    row["quoteQty"] = quote;
    // A fee the exchange did not send, or sent malformed, is no fee (shown "--"), never 0.
    if (const std::optional<double> fee = finite(field(r, "fee")))
        row["fee"] = std::abs(*fee);
    row["feeAsset"] = raw(field(r, "feeCcy"), "");
    row["time"] = toInt(firstOf(r, {"fillTime", "uTime", "cTime"}));
    row["orderId"] = raw(field(r, "ordId"));
    row["tradeId"] = raw(firstOf(r, {"tradeId", "billId"}));
    return Json(std::move(row));
}

} // namespace morvi::okx

namespace morvi::okx {

using exchange_kit::jsonText;

namespace {

// Same search as firstOf, but read with num and giving 0 when no key has a value, so 0 and missing
// look alike to the caller.
double firstNumber(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return num(v);
    return 0;
}

QString firstTextOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return text(v);
    return {};
}

// Returns a copy, with null when no key has a value, so the row keeps the value's JSON kind as it
// was sent.
bj::value firstRaw(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return *v;
    return nullptr;
}

} // namespace

// Only the type text decides between limit and market; no price is looked at. The algo test comes
// after the TP/SL one and before the stop ones, so an algo "oco" stays TP/SL while an algo "stop"
// reads as conditional.
QString resolveSpotSocketTypeLabel(const QString& type, bool algo)
{
    const QString t = type.toLower();
    const bool limit = t.contains(QLatin1String("limit"));
    if (t.contains(QLatin1String("conditional")) || t.contains(QLatin1String("oco")))
        return limit ? QStringLiteral("限价止盈止损") : QStringLiteral("市价止盈止损");
    if (t.contains(QLatin1String("trigger")) || t.contains(QLatin1String("move_order_stop")) || algo)
        return limit ? QStringLiteral("限价条件委托") : QStringLiteral("市价条件委托");
    if (t.contains(QLatin1String("stop")))
        return limit ? QStringLiteral("限价止损") : QStringLiteral("市价止损");
    if (t.contains(QLatin1String("take_profit")))
        return limit ? QStringLiteral("限价止盈") : QStringLiteral("市价止盈");
    return limit ? QStringLiteral("限价") : QStringLiteral("市价");
}

// Follows the same steps as mapSpotOrder with a smaller set of fields, and does not work out quote
// sizing, a base quantity or a group key.
Json mapSpotOrderFromWs(const bj::object& e, bool algo)
{
    const QString type = firstTextOf(e, {"ordType", "algoOrdType", "orderType"}).toUpper();
    // Keeps the case it was sent in, and goes into the row that way; a lower-case copy is made
    // below for matching.
    const QString planType = firstTextOf(e, {"algoOrdType", "ordType", "tpOrdKind", "slOrdKind"}).trimmed();
    const double price = firstNumber(e, {"px", "orderPx"});
    const double qty = firstNumber(e, {"sz"});
    const double filled = firstNumber(e, {"accFillSz"});
    const double pushedTrigger = firstNumber(e, {"triggerPx", "slTriggerPx", "tpTriggerPx", "stopPx"});
    double tp = firstNumber(e, {"tpTriggerPx"});
    double sl = firstNumber(e, {"slTriggerPx"});
    // The attached list is searched only when a side is missing, and a price of the order itself
    // is not replaced.
    if (!(tp > 0) || !(sl > 0))
        if (const auto* list = field(e, "attachAlgoOrds"); list && list->is_array())
            for (const bj::value& a : list->get_array()) {
                const auto* ao = a.if_object();
                if (!ao)
                    continue;
                if (!(tp > 0))
                    tp = firstNumber(*ao, {"tpTriggerPx", "tpOrdPx", "takeProfit", "tpPx"});
                if (!(sl > 0))
                    sl = firstNumber(*ao, {"slTriggerPx", "stopLoss", "slPx"});
                if (tp > 0 && sl > 0)
                    break;
            }
    const QString plan = planType.toLower();
    // Tests the pushed trigger rather than the TP/SL prices, so attached ones do not turn an
    // ordinary order into a plan.
    const bool isPlan = algo || pushedTrigger > 0 || plan.contains(QLatin1String("conditional"))
        || plan.contains(QLatin1String("trigger")) || plan.contains(QLatin1String("oco"))
        || plan.contains(QLatin1String("move_order_stop"));
    const double trigger = pushedTrigger > 0 ? pushedTrigger : tp > 0 ? tp : sl > 0 ? sl : pushedTrigger;
    // Stands in as the price when the push carries no notional: 0.01 at a unit of 50000 gives a
    // quoteQty of 500.
    const double unit = price > 0 ? price : pushedTrigger > 0 ? pushedTrigger : firstNumber(e, {"slOrdPx", "tpOrdPx", "ordPx"});
    const double notional = firstNumber(e, {"notionalUsd", "notional", "ordNotional"});
    const double filledNotional = firstNumber(e, {"fillNotionalUsd", "fillNotional", "accFillNotionalUsd", "accFillNotional"});
    const QString status = firstTextOf(e, {"state", "status"}).toUpper();
    bj::object row;
    row["symbol"] = firstRaw(e, {"instId", "symbol"});
    row["side"] = jsonText(text(e, "side").toUpper());
    row["type"] = jsonText(type);
    row["typeLabel"] = jsonText(resolveSpotSocketTypeLabel(planType.isEmpty() ? type : planType.toUpper(), isPlan));
    row["price"] = price;
    row["qty"] = qty;
    row["executedQty"] = filled;
    row["filledQty"] = filled;
    row["quoteQty"] = notional > 0 ? notional : qty > 0 && unit > 0 ? qty * unit : 0.0;
    row["quoteExecutedQty"] = filledNotional > 0 ? filledNotional : filled > 0 && unit > 0 ? filled * unit : 0.0;
    row["triggerPrice"] = trigger;
    row["stopPrice"] = trigger;
    row["takeProfitPrice"] = tp;
    row["stopLossPrice"] = sl;
    row["status"] = jsonText(status);
    // Uses the swap orders' status labels, so "LIVE" reads as unfilled here, where
    // resolveSpotStatusLabel would call it new.
    row["statusLabel"] = jsonText(resolveOrderStatusLabel(status));
    const bj::value* time = field(e, "uTime");
    row["time"] = integer(time && !time->is_null() ? time : field(e, "cTime"));
    row["orderId"] = firstRaw(e, {"ordId", "algoId"});
    row["clientOrderId"] = firstRaw(e, {"clOrdId", "algoClOrdId"});
    const auto* algoId = field(e, "algoId");
    // A missing or null algo id becomes an empty text, so the row never holds null under this key.
    row["algoId"] = algoId && !algoId->is_null() ? *algoId : bj::value(jsonText(QString()));
    row["planType"] = jsonText(planType);
    row["isPlan"] = isPlan;
    row["isAlgo"] = isPlan;
    return Json(std::move(row));
}

// The algo flag affects nothing but the type label here.
Json mapSpotTradeFromWs(const bj::object& e, bool algo)
{
    const QString type = firstTextOf(e, {"ordType", "orderType"}).toUpper();
    const double price = num(field(e, "fillPx"));
    const double qty = num(field(e, "fillSz"));
    const double notional = firstNumber(e, {"fillNotionalUsd", "fillNotional"});
    bj::object row;
    row["symbol"] = firstRaw(e, {"instId", "symbol"});
    row["side"] = jsonText(text(e, "side").toUpper());
    row["type"] = jsonText(type);
    row["typeLabel"] = jsonText(resolveSpotSocketTypeLabel(type, algo));
    row["price"] = price;
    row["qty"] = qty;
    row["quoteQty"] = notional > 0 ? notional : qty > 0 && price > 0 ? qty * price : 0.0;
    row["fee"] = num(field(e, "fee"));
    const auto* feeCcy = field(e, "feeCcy");
    row["feeAsset"] = feeCcy && !feeCcy->is_null() ? *feeCcy : bj::value(jsonText(QString()));
    // Held in a local because integer takes a pointer, which needs a value that outlives the call.
    const bj::value time = firstRaw(e, {"fillTime", "uTime", "cTime"});
    row["time"] = integer(&time);
    row["orderId"] = firstRaw(e, {"ordId"});
    row["tradeId"] = firstRaw(e, {"tradeId", "fillTradeId"});
    return Json(std::move(row));
}

} // namespace morvi::okx
