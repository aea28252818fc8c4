/*
 * Maps swap order records to JSON rows and folds rows that describe the same algo order into one.
 * mapFuturesOrder reads a record under several field names, derives position side, trigger price
 * and plan state, and takes its labels and tab from the resolvers above it. It also copies the
 * algo ids into empty order id fields, and the matching relies on this: the ids of two rows are
 * gathered into sets, and mergeAlgoRow joins rows of one symbol whose sets overlap. The only data
 * changed in place is the caller's list of rows.
 */
#include "common/services/okx/okx_swap_orders.h"

#include <cmath>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/okx/okx_positions.h"
#include "common/utils/general_utils.h"

namespace morvi::okx {

namespace {

using exchange_kit::jsonText;

// An empty string counts as a value and ends the search, so only missing or null fields pass on to
// the next name.
const bj::value* firstOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

QString textOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    return text(firstOf(o, keys));
}

// Untrimmed text of the first present value.
QString rawTextOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    const bj::value* v = firstOf(o, keys);
    if (v && v->is_string())
        return QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size()));
    return text(v);
}

double numOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    return toDouble(firstOf(o, keys));
}

// The match is case-sensitive, so callers fold the text first and pass words in the same case.
bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (text.contains(QLatin1String(w)))
            return true;
    return false;
}

} // namespace

// A number is true unless it is 0; of other values only "true", in any case, and "1" are. Missing,
// null and unknown words give false.
bool toBool(const bj::value* v)
{
    if (!v || v->is_null())
        return false;
    if (v->is_bool())
        return v->get_bool();
    if (v->is_number())
        return toDouble(v) != 0;
    const QString t = text(v).toLower();
    return t == QLatin1String("true") || t == QLatin1String("1");
}

// Here the value decides, not its presence: 0 and negative prices are passed over, so 0, -1 and
// 61000 give 61000. The result is 0 when none is positive.
double firstPositive(std::initializer_list<const bj::value*> values)
{
    for (const bj::value* v : values)
        if (const double d = toDouble(v); d > 0)
            return d;
    return 0;
}

// "PARTIALLY" has to be tested before "FILLED", which "PARTIALLY_FILLED" also contains. A status
// without a label is returned untranslated, in the case it came in, so the user still sees it.
QString resolveOrderStatusLabel(const QString& status)
{
    const QString s = status.toUpper();
    if (s.contains(QLatin1String("PARTIALLY")))
        return lookUpText(QStringLiteral("partially_filled_label"));
    if (s.contains(QLatin1String("FILLED")))
        return lookUpText(QStringLiteral("fully_filled_label"));
    if (s.contains(QLatin1String("LIVE")) || s.contains(QLatin1String("EFFECTIVE")))
        return lookUpText(QStringLiteral("unfilled_label"));
    if (s.contains(QLatin1String("CANCELED")) || s.contains(QLatin1String("CANCELLED")))
        return lookUpText(QStringLiteral("canceled_label"));
    if (s.contains(QLatin1String("FAILED")))
        return lookUpText(QStringLiteral("failed_status_label"));
    return status;
}

// The TP/SL words count only for plan orders. "move_order_stop" contains none of them and so gets
// the conditional label. A positive price makes any order a limit one.
QString resolveOrderTypeLabel(bool isPlan, const QString& type, double price)
{
    const QString t = type.toLower();
    const bool limit = t.contains(QLatin1String("limit")) || price > 0;
    if (!isPlan)
        return lookUpText(limit ? QStringLiteral("limit_entrust_label") : QStringLiteral("market_entrust_label"));
    if (containsAny(t, {"conditional", "oco", "take_profit", "stop_loss"}))
        return lookUpText(limit ? QStringLiteral("limit_take_profit_stop_loss_label")
                                : QStringLiteral("market_take_profit_stop_loss_label"));
    return lookUpText(limit ? QStringLiteral("conditional_limit_order_label")
                            : QStringLiteral("conditional_market_order_label"));
}

// Compares whole names after trimming and folding case. No value means the kind belongs to neither
// group, and mapFuturesOrder then leaves the tab key out of the row.
std::optional<int> resolveOpenOrderTypeTab(const QString& kind)
{
    const QString k = kind.trimmed().toLower();
    if (k == QLatin1String("conditional") || k == QLatin1String("oco"))
        return 1;
    for (const char* w : {"trigger", "move_order_stop", "twap", "chase", "iceberg"})
        if (k == QLatin1String(w))
            return 2;
    return std::nullopt;
}

// Matches parts of the name, so "PARTIALLY_FILLED" is active while "FILLED" is not.
bool isActiveOrderStatus(const QString& status)
{
    return containsAny(status.toUpper(), {"LIVE", "NEW", "EFFECTIVE", "PARTIALLY"});
}

// Ids of different kinds go into one set on purpose: the same algo id may sit under orderId in one
// row and under algoId in another. Empty ones are left out, or two rows without ids would match on
// them.
QSet<QString> fetchedAlgoOrderIds(const Json& row)
{
    QSet<QString> out;
    for (const char* k : {"orderId", "clientOrderId", "algoId", "clientAlgoId", "ordId", "clOrdId", "algoClOrdId",
                          "attachAlgoClOrdId"})
        if (const QString id = JsonRead::str(row, k).trimmed(); !id.isEmpty())
            out.insert(id);
    return out;
}

// One shared id is enough, but only within the same symbol. For one symbol, a row with orderId
// "77" matches a row with algoId "77"; a row without a symbol or without ids matches nothing.
bool isSameFetchedAlgoOrder(const Json& a, const Json& b)
{
    const QString sa = JsonRead::str(a, "symbol").trimmed().toUpper();
    const QString sb = JsonRead::str(b, "symbol").trimmed().toUpper();
    if (sa.isEmpty() || sa != sb)
        return false;
    const QSet<QString> ia = fetchedAlgoOrderIds(a);
    const QSet<QString> ib = fetchedAlgoOrderIds(b);
    return !ia.isEmpty() && !ib.isEmpty() && ia.intersects(ib);
}

// forceAlgo only sets isAlgo, while fromAlgoList also makes the row a plan and lets TP/SL prices
// stand in for the trigger.
Json mapFuturesOrder(const bj::object& r, bool forceAlgo, bool fromAlgoList, bool preferCreateTime)
{
    const QString symbol = textOf(r, {"instId", "symbol"});
    const QString side = text(r, "side").toUpper();
    const QString posSide = textOf(r, {"posSide", "positionSide"});
    const bool reduceOnly = toBool(field(r, "reduceOnly"));
    const bool closePosition = reduceOnly || toBool(field(r, "closePosition"));
    QString positionSide = resolvePositionSide(posSide, side);
    // In net mode the record does not name the position, so a closing order gets the side it
    // closes: a sell closes a long, a buy closes a short.
    if (posSide.toUpper() == QLatin1String("NET") && closePosition) {
        if (side == QLatin1String("SELL"))
            positionSide = QStringLiteral("LONG");
        else if (side == QLatin1String("BUY"))
            positionSide = QStringLiteral("SHORT");
    }
    const QString type = textOf(r, {"ordType", "algoOrdType", "orderType"}).toUpper();
    const QString planType = textOf(r, {"algoOrdType", "ordType", "orderType"}).toLower();
    // A negative price becomes 0, so that -1 is neither listed as a price nor labelled as a limit
    // order.
    double price = numOf(r, {"px", "price", "ordPx", "orderPx"});
    if (price < 0)
        price = 0;
    const double trigger = numOf(r, {"triggerPx", "stopPx", "triggerPrice"});
    // The trigger price is preferred, and the order price stands in when no positive trigger was
    // sent.
    double tp = firstPositive({field(r, "tpTriggerPx"), field(r, "tpOrdPx"), field(r, "takeProfit"), field(r, "tpPx")});
    double sl = firstPositive({field(r, "slTriggerPx"), field(r, "slOrdPx"), field(r, "stopLoss"), field(r, "slPx")});
    const bj::value* attached = field(r, "attachAlgoOrds");
    if ((tp <= 0 || sl <= 0) && attached && attached->is_array()) {
        for (const bj::value& e : attached->get_array()) {
            const auto* a = e.if_object();
            if (!a)
                continue;
            if (tp <= 0)
                tp = firstPositive({field(*a, "tpTriggerPx"), field(*a, "tpOrdPx"), field(*a, "takeProfit"), field(*a, "tpPx")});
            if (sl <= 0)
                sl = firstPositive({field(*a, "slTriggerPx"), field(*a, "slOrdPx"), field(*a, "stopLoss"), field(*a, "slPx")});
            if (tp > 0 && sl > 0)
                break;
        }
    }
    const bool algoKind = fromAlgoList || containsAny(planType, {"trigger", "conditional", "oco", "move_order_stop"});
    // Only an algo order borrows its TP/SL price: an "oco" with a take profit of 60000 and a stop
    // loss of 45000 shows 60000. An ordinary order with attached prices keeps its own trigger,
    // normally 0.
    const double stopPrice = trigger > 0 || !algoKind ? trigger : tp > 0 ? tp : sl > 0 ? sl : trigger;
    const bool isPlan = algoKind || trigger > 0;
    // Independent of isPlan: an ordinary order with an attached take profit is marked TP/SL
    // without being a plan.
    const bool isTpSl = tp > 0 || sl > 0 || containsAny(planType, {"conditional", "oco", "take_profit", "stop_loss"});
    const QString status = textOf(r, {"state", "status", "algoStatus", "triggerState"});
    const qint64 time = preferCreateTime
        ? toInt(firstOf(r, {"cTime", "ctime", "createdTime", "uTime", "updateTime"}))
        : toInt(firstOf(r, {"uTime", "updateTime", "cTime", "ctime", "createdTime"}));
    const QString algoId = rawTextOf(r, {"algoId", "algoID"});
    const QString clientAlgoId = rawTextOf(r, {"algoClOrdId", "clientAlgoId"});
    QString orderId = textOf(r, {"ordId", "orderId"});
    // The algo id fills in here, and the client algo id below, so that an algo order without an
    // order id can still be found by one.
    if (orderId.isEmpty())
        orderId = algoId;
    QString clientOrderId = textOf(r, {"clOrdId", "clientOrderId"});
    if (clientOrderId.isEmpty())
        clientOrderId = clientAlgoId;
    const QString typeText = rawTextOf(r, {"ordType", "algoOrdType", "orderType"});

    bj::object row;
    row.reserve(48);
    row["symbol"] = jsonText(symbol);
    row["productType"] = "SWAP";
    row["marginCoin"] = symbol.contains(QLatin1String("USDT")) ? "USDT" : "";
    row["side"] = jsonText(side);
    row["positionSide"] = jsonText(positionSide);
    row["type"] = jsonText(type);
    row["typeLabel"] = jsonText(resolveOrderTypeLabel(isPlan, planType.isEmpty() ? typeText : planType, price));
    // The key is absent, not null, for kinds without a tab.
    if (const auto tab = resolveOpenOrderTypeTab(planType))
        row["okxOpenOrderTypeTab"] = *tab;
    row["isAlgo"] = forceAlgo || isPlan;
    row["isPlan"] = isPlan;
    row["planType"] = jsonText(planType);
    row["reduceOnly"] = reduceOnly;
    row["closePosition"] = closePosition;
    row["price"] = price;
    // Sizes are stored without their sign, so -3 becomes 3; the direction is left to side and
    // positionSide.
    row["qty"] = std::abs(numOf(r, {"sz", "qty"}));
    row["executedQty"] = std::abs(numOf(r, {"accFillSz", "fillSz"}));
    row["stopPrice"] = stopPrice;
    row["takeProfitPrice"] = tp;
    row["stopLossPrice"] = sl;
    // An absent list is written as null, so the key exists in each row.
    row["attachAlgoOrds"] = attached ? *attached : bj::value();
    const auto* tpOrd = field(r, "tpOrdPx");
    const auto* slOrd = field(r, "slOrdPx");
    row["tpOrdPx"] = tpOrd ? *tpOrd : bj::value();
    row["slOrdPx"] = slOrd ? *slOrd : bj::value();
    row["isTpSl"] = isTpSl;
    row["status"] = jsonText(status.toUpper());
    row["statusLabel"] = jsonText(resolveOrderStatusLabel(status));
    row["time"] = time;
    row["orderId"] = jsonText(orderId);
    row["clientOrderId"] = jsonText(clientOrderId);
    row["algoId"] = jsonText(algoId);
    row["clientAlgoId"] = jsonText(clientAlgoId);
    row["timeInForce"] = jsonText(textOf(r, {"tif", "timeInForce"}));
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    row["leverage"] = numOf(r, {"lever", "leverage"});
    row["marginType"] = "";
    row["avgPrice"] = numOf(r, {"avgPx", "avgPrice"});
    return Json(std::move(row));
}

// Adds the row, or merges it into the first listed row for the same order. The list is searched
// from the start each time, and a merged row keeps its place.
void mergeAlgoRow(QList<Json>& rows, Json row)
{
    for (Json& listed : rows) {
        if (!isSameFetchedAlgoOrder(listed, row))
            continue;
        bj::object merged = listed.as_object();
        // Values of the new row win, including null and empty ones, and keys that only the listed
        // row has are kept. The order in which rows are merged therefore decides which values
        // remain.
        for (const auto& kv : row.as_object())
            merged[kv.key()] = kv.value();
        listed = Json(std::move(merged));
        return;
    }
    rows.append(std::move(row));
}

} // namespace morvi::okx
