/*
 * Reads order and position rows, which are JSON objects with field names that differ by exchange,
 * and answers what a chart needs to know about their trade lines. The helpers at the top read
 * fields, keywords and trigger prices; the public rules build on them to find prices, sides, group
 * keys, and whether a line is left out or may be dragged. The matching rules go the other way,
 * from a line back to its row, and use the same prices and keys. A change to a price or key rule
 * therefore also changes which row a line finds. Apart from the cached language texts and a log
 * timer, the rules work on the row given and change nothing in it.
 */
#include "common/trading/trade_line_rule_support.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <QElapsedTimer>
#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/models/app_chart_settings.h"
#include "common/services/config_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"

namespace morvi {

namespace R = OrderRowRules;
using Row = TradeLineRuleSupport::Row;

namespace {

const Json* get(const Row& row, std::string_view key)
{
    return R::get(row, key);
}

bool isTrue(const Row& row, std::string_view key)
{
    return R::isTrue(row, key);
}

QString txt(const Row& row, std::string_view key)
{
    return R::trimmed(row, key);
}

QString upper(const Row& row, std::string_view key)
{
    return R::upperTrimmed(row, key);
}

QString lower(const Row& row, std::string_view key)
{
    return R::trimmed(row, key).toLower();
}

QString firstPresentLower(const Row& row, R::Keys keys)
{
    return R::firstPresentText(row, keys).trimmed().toLower();
}

// Missing, null and whitespace-only values count as blank. Strings are scanned in place, without
// building a QString. The cast to unsigned char is needed because std::isspace is undefined for
// negative char values, which UTF-8 bytes can be.
bool nonBlank(const Row& row, std::string_view key)
{
    const Json* v = get(row, key);
    if (!v || v->is_null())
        return false;
    if (!v->is_string())
        return !JsonRead::asStr(*v).trimmed().isEmpty();
    for (char c : v->get_string())
        if (!std::isspace(static_cast<unsigned char>(c)))
            return true;
    return false;
}

// This decides between the spot and futures rules throughout: text in productType or mode makes a
// row futures, and a row with neither is handled as spot.
bool isFuturesRow(const Row& row)
{
    return nonBlank(row, "productType") || nonBlank(row, "mode");
}

// A null "type" counts as missing, but an empty one does not: it gives an empty result without a
// look at "orderType". resolveSpotOrderTypeText differs there, as it passes over blank fields.
QString typeOf(const Row& row)
{
    // "type", else "orderType" when "type" is missing.
    if (get(row, "type") && !get(row, "type")->is_null())
        return upper(row, "type");
    return upper(row, "orderType");
}

bool anyStrictProtective(const Row& row)
{
    return isTrue(row, "reduceOnly") || isTrue(row, "closePosition") || isTrue(row, "isTpSl");
}

bool nonEmptyList(const Row& row, std::string_view key)
{
    const Json* v = get(row, key);
    return v && v->is_array() && !v->as_array().empty();
}

// Callers test the result as !(t > 0) and not t <= 0, which turns away NaN as well as zero and
// negatives.
double trigger(const Row& row)
{
    return R::firstPositive(row, {"triggerPrice", "stopPrice"});
}

double explicitPrice(const Row& row)
{
    return R::firstPositive(row, {"price", "orderPrice", "orderPx", "ordPx", "px"});
}

// Only the text is normalised here, so a keyword passed in lower case would not match. A blank
// keyword would match every non-empty text, as QString::contains is true for an empty string; this
// is why LanguageTexts leaves blanks out.
bool containsAnyKeyword(const QString& text, const QStringList& keywords)
{
    const QString t = text.trimmed().toUpper();
    if (t.isEmpty())
        return false;
    // Keywords come trimmed and upper-cased, blanks left out (LanguageTexts).
    for (const QString& kw : keywords)
        if (t.contains(kw))
            return true;
    return false;
}

// Compares the whole text, unlike containsAnyKeyword: "long" matches the keyword "LONG", but "LONG
// 10x" does not.
bool matchesExactKeyword(const QString& text, const QStringList& keywords)
{
    const QString t = text.trimmed().toUpper();
    return keywords.contains(t);
}

bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (text.contains(QLatin1String(w)))
            return true;
    return false;
}

bool equalsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (text == QLatin1String(w))
            return true;
    return false;
}

bool endsWithAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (text.endsWith(QLatin1String(w)))
            return true;
    return false;
}

// The _LIMIT types are included here. conditionalTrigger lists its Binance types separately,
// without them.
const char* const kSpotTriggerTypes[] = {"STOP_MARKET", "TAKE_PROFIT_MARKET", "STOP_LOSS",
                                         "TAKE_PROFIT", "STOP_LOSS_LIMIT",    "TAKE_PROFIT_LIMIT"};

bool isSpotTriggerType(const QString& t)
{
    return std::any_of(std::begin(kSpotTriggerTypes), std::end(kSpotTriggerTypes),
                       [&](const char* w) { return t == QLatin1String(w); });
}

// A trigger price alone is not enough: the row must also be flagged as plan or algo, or have a
// label that speaks of a conditional or TP/SL order. Otherwise 0 sends resolveOrderPrice on to the
// row's ordinary price.
double htxSpotPrimaryTrigger(const Row& row)
{
    if (!R::isPlatform(row, "HTX") || isFuturesRow(row))
        return 0;
    const double t = trigger(row);
    if (!(t > 0))
        return 0;
    const QString label = TradeLineRuleSupport::resolveSpotOrderTypeLabel(row);
    if (isTrue(row, "isPlan") || isTrue(row, "isAlgo") || TradeLineRuleSupport::hasConditionalSemanticText(label)
        || TradeLineRuleSupport::hasTpSlSemanticText(label))
        return t;
    return 0;
}

// Gives the trigger for plan orders that run as market orders, and 0 for limit ones, so that their
// own price is used. With planType "trigger", ordType "limit", triggerPrice 100 and price 101 the
// result is 0. With ordType "market" it is 100, as the market test comes before the price is
// looked at.
double okxSpotPrimaryTrigger(const Row& row)
{
    if (!R::isPlatform(row, "OKX") || isFuturesRow(row))
        return 0;
    const double t = trigger(row);
    if (!(t > 0))
        return 0;
    const QString plan = lower(row, "planType");
    if (!containsAny(plan, {"trigger", "conditional", "oco", "move_order_stop"}))
        return 0;
    const QString type = TradeLineRuleSupport::resolveSpotOrderTypeText(row);
    const QString label = TradeLineRuleSupport::resolveSpotOrderTypeLabel(row);
    if (type.contains(QLatin1String("MARKET")) || TradeLineRuleSupport::hasMarketSemanticText(label))
        return t;
    if (type.contains(QLatin1String("LIMIT")) || TradeLineRuleSupport::hasLimitSemanticText(label)
        || TradeLineRuleSupport::resolveSpotExplicitOrderPrice(row) > 0)
        return 0;
    return t;
}

double okxFuturesPrimaryTrigger(const Row& row)
{
    if (!R::isPlatform(row, "OKX") || !isFuturesRow(row))
        return 0;
    const double t = trigger(row);
    // Protective TP/SL orders are turned away first, because the wide signs below (plan, algo,
    // TP/SL label) would fit them too.
    if (!(t > 0) || TradeLineRuleSupport::isOkxFuturesProtectiveTpSlOrder(row))
        return 0;
    const QString plan = lower(row, "planType");
    const QString type = TradeLineRuleSupport::resolveSpotOrderTypeText(row);
    const QString label = TradeLineRuleSupport::resolveSpotOrderTypeLabel(row);
    const bool conditional = isTrue(row, "isPlan") || isTrue(row, "isAlgo")
        || containsAny(plan, {"trigger", "conditional"}) || containsAny(type, {"TRIGGER", "CONDITIONAL"})
        || TradeLineRuleSupport::hasConditionalSemanticText(label) || TradeLineRuleSupport::hasTpSlSemanticText(label);
    if (!conditional)
        return 0;
    const bool market = type.contains(QLatin1String("MARKET")) || TradeLineRuleSupport::hasMarketSemanticText(label);
    const bool limit = type.contains(QLatin1String("LIMIT")) || TradeLineRuleSupport::hasLimitSemanticText(label)
        || explicitPrice(row) > 0;
    // Market wins over limit when a row shows signs of both, and a row with signs of neither is
    // placed at its trigger. Limit alone gives 0, so the order's own price is used.
    return market || !limit ? t : 0;
}

// Once a row counts as a plan order, its trigger is used even if it has a limit price: planType
// set, triggerPrice 50 and price 49 give 50. Closing and TP/SL rows get 0 here.
double bitgetPrimaryTrigger(const Row& row)
{
    if (!R::isPlatform(row, "BITGET") || anyStrictProtective(row))
        return 0;
    const double t = trigger(row);
    if (!(t > 0))
        return 0;
    const QString label = TradeLineRuleSupport::resolveSpotOrderTypeLabel(row);
    if (isTrue(row, "isPlan") || isTrue(row, "isAlgo") || !txt(row, "planType").isEmpty()
        || TradeLineRuleSupport::hasTpSlSemanticText(label) || TradeLineRuleSupport::hasPlanSemanticText(label))
        return t;
    return 0;
}

// Covers single trigger orders only. A row belonging to an order list is recognised by its flag,
// list id, list client id or grouped orders, and gets 0.
double binanceSpotPrimaryTrigger(const Row& row)
{
    if (!R::isPlatform(row, "BINANCE") || isFuturesRow(row))
        return 0;
    if (isTrue(row, "binanceSpotOrderList"))
        return 0;
    // Binance marks an order outside a list with the id -1, which fails this digits-only pattern;
    // "0" is likewise taken as no list. A value such as "12345" means the row is part of a list.
    static const QRegularExpression listId(QStringLiteral("^[0-9]{1,20}$"));
    const QString list = txt(row, "orderListId");
    if (listId.match(list).hasMatch() && list != QLatin1String("0"))
        return 0;
    if (!txt(row, "listClientOrderId").isEmpty() || nonEmptyList(row, "groupedOrders"))
        return 0;
    if (!isSpotTriggerType(TradeLineRuleSupport::resolveSpotOrderTypeText(row)))
        return 0;
    return R::firstPositive(row, {"triggerPrice", "stopPrice", "explicitTriggerPrice"});
}

// Gives the trigger only when neither type, label nor a price field marks the row as a limit
// order.
double htxConditionalTrigger(const Row& row, const QString& label, const QString& type)
{
    if (!isTrue(row, "isPlan") && !isTrue(row, "isAlgo") && !(trigger(row) > 0))
        return 0;
    if (type.contains(QLatin1String("LIMIT")) || TradeLineRuleSupport::hasLimitSemanticText(label))
        return 0;
    if (explicitPrice(row) > 0)
        return 0;
    return trigger(row);
}

double bitgetConditionalTrigger(const Row& row, const QString& label, const QString& type)
{
    const double t = trigger(row);
    if (!(t > 0))
        return 0;
    if (!isTrue(row, "isPlan") && !isTrue(row, "isAlgo") && txt(row, "planType").isEmpty()
        && !TradeLineRuleSupport::hasTpSlSemanticText(label) && !TradeLineRuleSupport::hasPlanSemanticText(label))
        return 0;
    return type == QLatin1String("MARKET") || type == QLatin1String("LIMIT") ? t : 0;
}

// The last resort of resolveOrderPrice, reached when a row has no positive price of its own.
// Closing and TP/SL rows are left out, as are platforms not named here.
double conditionalTrigger(const Row& row)
{
    const QString p = TradeLineRuleSupport::platformOf(row);
    if (!equalsAny(p, {"BINANCE", "BYBIT", "HTX", "BITGET"}) || anyStrictProtective(row))
        return 0;
    const QString type = typeOf(row);
    const QString label = TradeLineRuleSupport::resolveSpotOrderTypeLabel(row);
    if (p == QLatin1String("BINANCE")) {
        if (!equalsAny(type, {"STOP_MARKET", "TAKE_PROFIT_MARKET", "STOP_LOSS", "TAKE_PROFIT"}))
            return 0;
        return R::firstPositive(row, {"triggerPrice", "stopPrice", "tpTriggerPrice", "slTriggerPrice"});
    }
    if (p == QLatin1String("HTX"))
        return htxConditionalTrigger(row, label, type);
    if (p == QLatin1String("BITGET"))
        return bitgetConditionalTrigger(row, label, type);
    // From here on the platform can only be BYBIT. Its trigger is used for type MARKET alone.
    if (!isTrue(row, "isPlan") && !(trigger(row) > 0))
        return 0;
    return type == QLatin1String("MARKET") ? trigger(row) : 0;
}

// Goes entry by entry, trying the whole key list on one entry before the next, so the first entry
// with a usable price wins even if a later one has a preferred key. Entries that are not objects
// are passed over.
double attachAlgoPrice(const Row& row, R::Keys keys)
{
    const Json* v = get(row, "attachAlgoOrds");
    if (!v || !v->is_array())
        return 0;
    for (const Json& e : v->as_array()) {
        if (!e.is_object())
            continue;
        const double p = R::firstPositive(e.as_object(), keys);
        if (p > 0)
            return p;
    }
    return 0;
}

QString tr(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

// The keyword lists and side tags of the current language, made again only when the language changes:
// the rules run for every row of every chart rebuild.
struct LanguageTexts
{
    QString localeId;
    bool valid = false;
    QString longTag, shortTag;
    QStringList plan, tpSl, conditional, limit, market, longTags, shortTags;
};

// Returns a reference to one cached set that is refilled in place, so a reference that is kept
// shows the new texts after a language change.
const LanguageTexts& texts()
{
    static LanguageTexts t;
    const auto& locale = TranslationHost::current().locale();
    const QString id = locale ? locale->id() : QString();
    // The valid flag is needed because without a locale the id is empty, the same as in a cache
    // that was not yet filled.
    if (t.valid && t.localeId == id)
        return t;
    t.localeId = id;
    t.valid = true;
    // The two tags keep their spelling, as they are put into labels; the copies in longTags and
    // shortTags are normalised below for comparing.
    t.longTag = tr("long_side_tag_label");
    t.shortTag = tr("short_side_tag_label");
    // Fixed Chinese and English words stand beside the translated ones, so labels in these
    // languages are recognised whatever the current language is.
    t.plan = {tr("plan_keyword"), QStringLiteral("计划"), QStringLiteral("PLAN")};
    t.tpSl = {tr("market_take_profit_stop_loss_label"), tr("limit_take_profit_stop_loss_label"),
              QStringLiteral("止盈止损"), QStringLiteral("TP/SL"), QStringLiteral("TAKE PROFIT / STOP LOSS"),
              QStringLiteral("TAKE-PROFIT/STOP-LOSS")};
    t.conditional = {tr("conditional_limit_order_label"), tr("conditional_market_order_label"),
                     tr("conditional_keyword"), QStringLiteral("条件"), QStringLiteral("CONDITIONAL")};
    t.limit = {tr("limit_label"), tr("limit_keyword"), QStringLiteral("限价"), QStringLiteral("LIMIT")};
    t.market = {tr("market_label"), tr("market_keyword"), QStringLiteral("市价"), QStringLiteral("MARKET")};
    t.longTags = {t.longTag, QStringLiteral("多"), QStringLiteral("LONG")};
    t.shortTags = {t.shortTag, QStringLiteral("空"), QStringLiteral("SHORT")};
    // Trims, upper-cases, and drops blanks and repeats, which containsAnyKeyword and
    // matchesExactKeyword rely on. A translated "Limit" would become "LIMIT" and merge with the
    // fixed word.
    for (QStringList* list : {&t.plan, &t.tpSl, &t.conditional, &t.limit, &t.market, &t.longTags, &t.shortTags}) {
        QStringList normalised;
        for (const QString& k : *list)
            if (const QString n = k.trimmed().toUpper(); !n.isEmpty() && !normalised.contains(n))
                normalised << n;
        *list = normalised;
    }
    return t;
}

} // namespace

// ---- values ----

double TradeLineRuleSupport::firstPositiveDouble(const Row& row, std::initializer_list<std::string_view> keys)
{
    return R::firstPositive(row, keys);
}

// The tolerance is a millionth of the larger price, but at least 1e-8. At 50000 it is 0.05, so
// 50000.04 is near and 50000.1 is not. At 0.001 the relative part would be 1e-9, so the floor of
// 1e-8 applies.
bool TradeLineRuleSupport::isNearPrice(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return false;
    const double tol = std::max(1e-6 * std::max(std::abs(a), std::abs(b)), 1e-8);
    return std::abs(a - b) <= tol;
}

// Doubles are cut towards zero, so 12.9 gives 12, while the text "12.9" is not a whole number and
// gives 0. Text too large for 64 bits gives 0 as well, so a result of 0 does not tell a real zero
// from an unreadable value.
qint64 TradeLineRuleSupport::toInt(const Json* v)
{
    if (!v)
        return 0;
    if (v->is_int64())
        return v->as_int64();
    if (v->is_uint64())
        return qint64(v->as_uint64());
    if (v->is_double())
        return std::isfinite(v->as_double()) ? qint64(v->as_double()) : 0;
    bool ok = false;
    const qint64 n = JsonRead::asStr(*v).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

// Accepts the forms a flag can arrive in: true, a number other than 0, or the text "true" or "1"
// in any case. Other text, such as "yes", is false.
bool TradeLineRuleSupport::isTrueLike(const Json* v)
{
    if (!v)
        return false;
    if (v->is_bool())
        return v->get_bool();
    if (v->is_number())
        return v->to_number<double>() != 0;
    const QString t = v->is_null() ? QString() : JsonRead::asStr(*v).trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1");
}

QString TradeLineRuleSupport::platformOf(const Row& row)
{
    return upper(row, "platform");
}

// ---- prices ----

double TradeLineRuleSupport::resolveEntryPrice(const Row& row)
{
    return R::firstPositive(row, {"openAvgPrice", "avgPrice", "entryPrice", "price"});
}

// The row's own fields come first, with the order price before the trigger: tpOrdPx 105 and
// tpTriggerPx 104 give 105. A tpOrdPx of -1 is not positive, so the trigger 104 is taken.
double TradeLineRuleSupport::resolveTakeProfitPrice(const Row& row)
{
    const double p = R::firstPositive(row, {"takeProfitPrice", "tpOrdPx", "tp", "tpTriggerPrice", "tpTriggerPx"});
    if (p > 0)
        return p;
    // A Bybit leg can be an order by itself, known by an id ending in "_tp". Its own trigger, or
    // else its price, is then the take profit.
    if (R::isPlatform(row, "BYBIT")
        && firstPresentLower(row, {"clientOrderId", "clOrdId", "orderLinkId"}).endsWith(QLatin1String("_tp")))
        return R::firstPositive(row, {"triggerPrice", "stopPrice", "price"});
    return attachAlgoPrice(row, {"tpOrdPx", "tpTriggerPx", "takeProfit", "tpPx"});
}

// Mirrors resolveTakeProfitPrice, except that attached entries are read trigger first: slTriggerPx
// 90 with slOrdPx 89.5 gives 90.
double TradeLineRuleSupport::resolveStopLossPrice(const Row& row)
{
    const double p = R::firstPositive(row, {"stopLossPrice", "slOrdPx", "sl", "slTriggerPrice", "slTriggerPx"});
    if (p > 0)
        return p;
    if (R::isPlatform(row, "BYBIT")
        && firstPresentLower(row, {"clientOrderId", "clOrdId", "orderLinkId"}).endsWith(QLatin1String("_sl")))
        return R::firstPositive(row, {"triggerPrice", "stopPrice", "price"});
    return attachAlgoPrice(row, {"slTriggerPx", "slOrdPx", "stopLoss", "slPx"});
}

// Serves spot plan orders that have a trigger and also a TP or SL price; the trigger is then the
// order's main line. With planType "trigger", triggerPrice 100 and takeProfitPrice 120 the result
// is 100. Without either leg it is 0, and the exchange's own rule is asked.
double TradeLineRuleSupport::resolveSpotTpSlTriggerDisplayPrice(const Row& row)
{
    if (isFuturesRow(row))
        return 0;
    const double t = trigger(row);
    if (!(t > 0))
        return 0;
    if (!(R::firstPositive(row, {"takeProfitPrice", "tpOrdPx", "tpTriggerPx"}) > 0)
        && !(R::firstPositive(row, {"stopLossPrice", "slOrdPx", "slTriggerPx"}) > 0))
        return 0;
    if (!isSpotPlanLikeOrder(row))
        return 0;
    const QString plan = upper(row, "planType");
    if (containsAny(plan, {"CONDITIONAL", "OCO", "TRIGGER", "MOVE_ORDER_STOP"})
        || containsAny(resolveSpotOrderTypeText(row), {"CONDITIONAL", "OCO", "TRIGGER", "MOVE_ORDER_STOP"}))
        return t;
    return 0;
}

// Reads the hyphenated "order-price" too, which the file-local explicitPrice does not.
double TradeLineRuleSupport::resolveSpotExplicitOrderPrice(const Row& row)
{
    return R::firstPositive(row, {"price", "orderPrice", "orderPx", "ordPx", "px", "order-price"});
}

// For a market order without a price the result is 0: its average is where it was filled, not a
// price it waits at. Other orders fall back to that average.
double TradeLineRuleSupport::resolveSpotDisplayOrderPrice(const Row& row)
{
    const double own = resolveSpotExplicitOrderPrice(row);
    if (own > 0)
        return own;
    if (isSpotMarketLikeOrder(row))
        return 0;
    return R::firstPositive(row, {"avgPrice", "avgPx"});
}

// Prefers stopPrice, while the local trigger() prefers triggerPrice. With stopPrice 95 and
// triggerPrice 96 this gives 95 and trigger() gives 96, so one cannot stand in for the other.
double TradeLineRuleSupport::resolveExplicitTriggerPrice(const Row& row)
{
    return R::firstPositive(row, {"stopPrice", "triggerPrice", "triggerPx", "conditionPrice"});
}

// Trigger rules come before the price fields, so a waiting order is placed where it fires: a
// Binance spot STOP_LOSS_LIMIT with triggerPrice 95 and price 94 gives 95. matchesTradeLineByOrder
// compares a line's price with this result, so a different order of steps changes which lines find
// their row. 0 means there is no price to show.
double TradeLineRuleSupport::resolveOrderPrice(const Row& row)
{
    // Each exchange's trigger rule gives 0 for rows of the others: only the row's own are asked.
    double p = resolveSpotTpSlTriggerDisplayPrice(row);
    if (!(p > 0)) {
        // For OKX, one rule asks for a spot row and the other for a futures row, so at most one
        // result is above 0 and std::max picks it. BYBIT has no branch here and goes on to the
        // price fields.
        if (R::isPlatform(row, "BINANCE"))
            p = binanceSpotPrimaryTrigger(row);
        else if (R::isPlatform(row, "HTX"))
            p = htxSpotPrimaryTrigger(row);
        else if (R::isPlatform(row, "OKX"))
            p = std::max(okxSpotPrimaryTrigger(row), okxFuturesPrimaryTrigger(row));
        else if (R::isPlatform(row, "BITGET"))
            p = bitgetPrimaryTrigger(row);
    }
    if (p > 0)
        return p;
    // Average prices come after the order's own price fields, but before "order-price".
    p = R::firstPositive(row, {"price", "orderPrice", "orderPx", "ordPx", "px", "avgPrice", "avgPx", "order-price"});
    if (p > 0)
        return p;
    const double c = conditionalTrigger(row);
    return c > 0 ? c : 0;
}

// ---- keyword tests ----

bool TradeLineRuleSupport::hasPlanSemanticText(const QString& label)
{
    return containsAnyKeyword(label, texts().plan);
}

bool TradeLineRuleSupport::hasTpSlSemanticText(const QString& label)
{
    return containsAnyKeyword(label, texts().tpSl);
}

bool TradeLineRuleSupport::hasConditionalSemanticText(const QString& label)
{
    return containsAnyKeyword(label, texts().conditional);
}

bool TradeLineRuleSupport::hasLimitSemanticText(const QString& label)
{
    return containsAnyKeyword(label, texts().limit);
}

bool TradeLineRuleSupport::hasMarketSemanticText(const QString& label)
{
    return containsAnyKeyword(label, texts().market);
}

// These words are fixed and already in the upper-case form containsAnyKeyword needs; no translated
// text is added. A combined label such as "TAKE PROFIT / STOP LOSS" passes both this test and the
// take-profit one, so neither proves a single leg.
bool TradeLineRuleSupport::hasStopLossSemanticText(const QString& label)
{
    return containsAnyKeyword(label, {QStringLiteral("止损"), QStringLiteral("STOP LOSS")});
}

bool TradeLineRuleSupport::hasTakeProfitSemanticText(const QString& label)
{
    return containsAnyKeyword(label, {QStringLiteral("止盈"), QStringLiteral("TAKE PROFIT")});
}

// ---- classes ----

QString TradeLineRuleSupport::longSideTagLabel()
{
    return texts().longTag;
}

QString TradeLineRuleSupport::shortSideTagLabel()
{
    return texts().shortTag;
}

// Takes the tag of the current language, "多" or "LONG". An order side such as "BUY" is not a side
// tag and gives false.
bool TradeLineRuleSupport::isLongSideTag(const QString& tag)
{
    if (tag.trimmed().isEmpty())
        return false;
    return matchesExactKeyword(tag, texts().longTags);
}

bool TradeLineRuleSupport::isShortSideTag(const QString& tag)
{
    if (tag.trimmed().isEmpty())
        return false;
    return matchesExactKeyword(tag, texts().shortTags);
}

bool TradeLineRuleSupport::isCloseLikeOrder(const Row& row)
{
    return isTrue(row, "reduceOnly") || isTrue(row, "closePosition");
}

// Names the position side an order acts on, not its buying direction. On the four listed platforms
// a closing SELL without positionSide belongs to a long position, whereas a plain SELL gives
// short. An empty result means that neither field was usable.
QString TradeLineRuleSupport::resolveSideTag(const Row& row)
{
    const QString p = upper(row, "positionSide");
    const QString s = upper(row, "side");
    const QString x = platformOf(row);
    if (equalsAny(x, {"BINANCE", "BYBIT", "BITGET", "OKX"}) && isCloseLikeOrder(row)) {
        if (p == QLatin1String("LONG"))
            return longSideTagLabel();
        if (p == QLatin1String("SHORT"))
            return shortSideTagLabel();
        if (s == QLatin1String("SELL"))
            return longSideTagLabel();
        if (s == QLatin1String("BUY"))
            return shortSideTagLabel();
    }
    // A positionSide other than LONG or SHORT, such as the BOTH of Binance's one-way mode, falls
    // through to side.
    if (p == QLatin1String("LONG"))
        return longSideTagLabel();
    if (p == QLatin1String("SHORT"))
        return shortSideTagLabel();
    if (s == QLatin1String("BUY"))
        return longSideTagLabel();
    if (s == QLatin1String("SELL"))
        return shortSideTagLabel();
    return {};
}

// planType stands last, so a row without an order type is known by its plan: planType "trigger"
// alone gives "TRIGGER". Tests on this text can therefore match a plan word.
QString TradeLineRuleSupport::resolveSpotOrderTypeText(const Row& row)
{
    for (const char* k : {"type", "orderType", "order-type", "ordType", "order_type", "algoType", "planType"}) {
        const QString t = upper(row, k);
        if (!t.isEmpty())
            return t;
    }
    return {};
}

QString TradeLineRuleSupport::resolveSpotOrderTypeLabel(const Row& row)
{
    return txt(row, "typeLabel");
}

bool TradeLineRuleSupport::isSpotMarketLikeOrder(const Row& row)
{
    return resolveSpotOrderTypeText(row).contains(QLatin1String("MARKET"))
        || hasMarketSemanticText(resolveSpotOrderTypeLabel(row));
}

bool TradeLineRuleSupport::isSpotProtectiveMarketLeg(const Row& row)
{
    // A row carrying attached algo orders is the parent of its TP/SL legs and not a leg, so this
    // check must come before the flags and ids are read.
    if (nonEmptyList(row, "attachAlgoOrds"))
        return false;
    if (anyStrictProtective(row))
        return true;
    // The first of these ids that is present decides; a "_tp" ending on a later one is not seen.
    const QString id = firstPresentLower(row, {"clientOrderId", "clOrdId", "orderLinkId", "clientAlgoId", "algoClOrdId"});
    if (endsWithAny(id, {"_tp", "_sl", "-tp", "-sl"}))
        return true;
    const QString type = resolveSpotOrderTypeText(row);
    return type.contains(QLatin1String("TAKE_PROFIT")) || type.contains(QLatin1String("STOP_LOSS"))
        || type == QLatin1String("STOP_MARKET") || type == QLatin1String("TAKE_PROFIT_MARKET");
}

bool TradeLineRuleSupport::isSpotPrimaryMarketOrder(const Row& row)
{
    return isSpotMarketLikeOrder(row) && !isSpotProtectiveMarketLeg(row);
}

// One sign is enough, including a bare trigger price. The result is broad on purpose of use:
// isSpotImmediateMarketOrder relies on it to turn away a market order that still waits for a
// price.
bool TradeLineRuleSupport::isSpotPlanLikeOrder(const Row& row)
{
    if (isTrue(row, "isPlan") || isTrue(row, "isAlgo") || !upper(row, "planType").isEmpty() || trigger(row) > 0)
        return true;
    if (containsAny(resolveSpotOrderTypeText(row),
                    {"TRIGGER", "CONDITIONAL", "PLAN", "STOP", "TAKE_PROFIT", "STOP_LOSS", "OCO", "MOVE_ORDER_STOP"}))
        return true;
    const QString label = resolveSpotOrderTypeLabel(row);
    return hasConditionalSemanticText(label) || hasPlanSemanticText(label) || hasTakeProfitSemanticText(label)
        || hasStopLossSemanticText(label);
}

// A row with type MARKET and no trigger passes; the same row with stopPrice 90 counts as plan-like
// and does not.
bool TradeLineRuleSupport::isSpotImmediateMarketOrder(const Row& row)
{
    return isSpotPrimaryMarketOrder(row) && !isSpotPlanLikeOrder(row);
}

// The flag is accepted as text as well as through isTrue, so "True" on an HTX row also counts.
bool TradeLineRuleSupport::isHtxInternalTpSlRow(const Row& row)
{
    return R::isPlatform(row, "HTX")
        && (isTrue(row, "htxInternalTpSlRow") || lower(row, "htxInternalTpSlRow") == QLatin1String("true"));
}

// Recognises an OKX spot leg that belongs to another order by an id ending in "att", such as
// "x1att"; ids are compared in lower case. The plan or algo flag and a TP/SL sign are required as
// well, so the ending alone is not enough.
bool TradeLineRuleSupport::isOkxAttachedSpotProtectiveAlgoChild(const Row& row)
{
    if (!R::isPlatform(row, "OKX") || isFuturesRow(row))
        return false;
    if (!isTrue(row, "isAlgo") && !isTrue(row, "isPlan"))
        return false;
    if (nonEmptyList(row, "attachAlgoOrds"))
        return false;
    if (!hasTpSlSemanticText(resolveSpotOrderTypeLabel(row))
        && !containsAny(lower(row, "planType"), {"oco", "conditional", "trigger", "move_order_stop"}))
        return false;
    for (const char* k : {"clientAlgoId", "algoClOrdId", "clientOrderId", "clOrdId", "groupKey"}) {
        const QString t = lower(row, k);
        if (t.isEmpty())
            continue;
        if (t.endsWith(QLatin1String("att")))
            return true;
        if (t.startsWith(QLatin1String("group:")) && t.mid(6).trimmed().endsWith(QLatin1String("att")))
            return true;
    }
    return false;
}

// tpIn and slIn let a caller pass prices it has already worked out. Only nullopt makes the method
// read the row; a passed 0 means that there is no such leg.
bool TradeLineRuleSupport::isOkxFuturesProtectiveTpSlOrder(const Row& row, std::optional<double> tpIn,
                                                           std::optional<double> slIn)
{
    if (!R::isPlatform(row, "OKX") || !isFuturesRow(row))
        return false;
    const double tp = tpIn ? *tpIn : resolveTakeProfitPrice(row);
    const double sl = slIn ? *slIn : resolveStopLossPrice(row);
    const bool c = isCloseLikeOrder(row);
    const bool t = isTrue(row, "isTpSl");
    if (!c && !t)
        return false;
    if (!(tp > 0) && !(sl > 0))
        return false;
    // A closing order with a TP or SL price is protective even when it has attached orders. One
    // that only has the isTpSl flag is not, because attached orders make it a parent.
    if (c)
        return true;
    if (nonEmptyList(row, "attachAlgoOrds"))
        return false;
    if (t)
        return true;
    const double g = trigger(row);
    if (!(g > 0))
        return true;
    if (!((tp > 0 && isNearPrice(g, tp)) || (sl > 0 && isNearPrice(g, sl))))
        return false;
    const QString label = resolveSpotOrderTypeLabel(row);
    return containsAny(lower(row, "planType"), {"tp", "sl", "oco", "conditional", "trigger"})
        || containsAny(resolveSpotOrderTypeText(row), {"TAKE_PROFIT", "STOP_LOSS", "TRIGGER", "CONDITIONAL"})
        || hasTpSlSemanticText(label) || hasTakeProfitSemanticText(label) || hasStopLossSemanticText(label);
}

// True means that the order's own limit line is left out, as the order is just the TP or SL of
// something else. The signs differ by exchange, and an unlisted platform keeps its line.
bool TradeLineRuleSupport::shouldSuppressProtectiveOrderLimitLine(const Row& row, double sl, double tp)
{
    const QString x = platformOf(row);
    if (x == QLatin1String("BINANCE")) {
        if (!(tp > 0) && !(sl > 0))
            return false;
        // Binance rows need a TP or SL price and a stop or take-profit type before the flags or
        // the id count. "STOP" also covers STOP_MARKET.
        const QString type = R::firstPresentText(row, {"type", "orderType"}).trimmed().toUpper();
        if (!containsAny(type, {"TAKE_PROFIT", "STOP_LOSS", "STOP"}))
            return false;
        if (isTrueLike(get(row, "reduceOnly")) || isTrueLike(get(row, "closePosition")) || isTrueLike(get(row, "isTpSl")))
            return true;
        const QString id = firstPresentLower(row, {"clientAlgoId", "clientOrderId", "algoClOrdId", "clOrdId"});
        // Without a flag, both ends of the id must fit: "qv_otsl_7_sl" passes, while an id with
        // only the suffix does not.
        return id.startsWith(QLatin1String("qv_otsl_")) && endsWithAny(id, {"_tp", "_sl"});
    }
    if (x == QLatin1String("BYBIT"))
        return endsWithAny(firstPresentLower(row, {"clientOrderId", "clOrdId", "orderLinkId"}), {"_tp", "_sl"});
    // The argument order changes here: this method takes sl before tp, the one called takes tp
    // first. All are doubles, so a mix-up would compile.
    if (x == QLatin1String("OKX"))
        return isOkxFuturesProtectiveTpSlOrder(row, tp, sl) || isOkxAttachedSpotProtectiveAlgoChild(row);
    if (x == QLatin1String("HTX"))
        return isHtxInternalTpSlRow(row);
    if (x == QLatin1String("BITGET")) {
        if (!anyStrictProtective(row) || (!(tp > 0) && !(sl > 0)))
            return false;
        if (lower(row, "strategyType") == QLatin1String("tpsl") || lower(row, "tpslMode") == QLatin1String("full"))
            return true;
        // These three plan types keep their limit line, unless the strategy or mode test above has
        // already decided.
        return !equalsAny(lower(row, "planType"), {"profit_loss", "normal_plan", "pl"});
    }
    return false;
}

bool TradeLineRuleSupport::isSuppressibleProtectiveOrder(const Row& row)
{
    const bool h = isHtxInternalTpSlRow(row);
    const bool k = isOkxFuturesProtectiveTpSlOrder(row);
    if (!equalsAny(platformOf(row), {"BINANCE", "BYBIT", "BITGET"}) && !h && !k)
        return false;
    return anyStrictProtective(row) || h || k;
}

// Drops a leg's line only if the position on that side already has the same leg. If the entry for
// the side has tp true and sl false, the TP line goes and the SL line stays. The map is searched
// by the exact sideTag text, so its keys must be spelled like the tag passed in.
bool TradeLineRuleSupport::shouldSuppressProtectiveOrderTpSlLine(bool takeProfit, const PositionProtectionMap& protection,
                                                                 const Row& row, const QString& sideTag)
{
    if (!isSuppressibleProtectiveOrder(row))
        return false;
    const auto it = protection.constFind(sideTag);
    if (it == protection.constEnd())
        return false;
    return takeProfit ? it->tp : it->sl;
}

// Does not check that the row is a futures row; that is up to the caller. Closing orders and "_tp"
// or "_sl" legs give false at once, so these tests must stay ahead of the trigger tests, which
// would fit them too.
bool TradeLineRuleSupport::shouldDisableFuturesTriggerMainLineDrag(const Row& row)
{
    if (isTrueLike(get(row, "reduceOnly")) || isTrueLike(get(row, "closePosition")) || isHtxInternalTpSlRow(row))
        return false;
    if (endsWithAny(firstPresentLower(row, {"clientAlgoId", "clientOrderId", "algoClOrdId", "clOrdId", "orderLinkId"}),
                    {"_tp", "_sl"}))
        return false;
    if (!(R::firstPositive(row, {"triggerPrice", "stopPrice", "triggerPx", "conditionPrice"}) > 0))
        return false;
    const QString ui = R::firstPresentText(row, {"orderTypeKey", "uiOrderType"}).trimmed().toUpper();
    // The order type chosen in the interface decides by itself, before a plan flag is asked for.
    if (ui == QLatin1String("MARKET_STOP_LOSS") || ui == QLatin1String("LIMIT_STOP_LOSS"))
        return true;
    const bool planLike =
        isTrueLike(get(row, "isPlan")) || isTrueLike(get(row, "isAlgo")) || !txt(row, "planType").isEmpty();
    if (!planLike)
        return false;
    if (hasTpSlSemanticText(resolveSpotOrderTypeLabel(row)))
        return true;
    if (equalsAny(resolveSpotOrderTypeText(row), {"STOP", "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET"}))
        return true;
    return isTrueLike(get(row, "isTpSl"));
}

// Sorts contracts into two modes, and USDC counts as "USDT". "USDT-FUTURES" gives USDT and
// "inverse" gives COIN. If the mode says neither, the symbol decides: BTCUSDT gives USDT and
// BTCUSD gives COIN. Without a symbol the result is empty.
QString TradeLineRuleSupport::resolveFuturesMode(const Row& row)
{
    const QString m = R::firstPresentText(row, {"mode", "productType"}).trimmed().toUpper();
    if (m.contains(QLatin1String("USDT")) || m.contains(QLatin1String("USDC")))
        return QStringLiteral("USDT");
    if (m.contains(QLatin1String("COIN")) || m.contains(QLatin1String("INVERSE")))
        return QStringLiteral("COIN");
    const QString s = upper(row, "symbol");
    if (s.contains(QLatin1String("USDT")) || s.contains(QLatin1String("USDC")))
        return QStringLiteral("USDT");
    return s.isEmpty() ? QString() : QStringLiteral("COIN");
}

// An empty filter accepts every row, and a row whose mode cannot be told passes every filter. The
// comparison is exact, so mode must be "USDT" or "COIN".
bool TradeLineRuleSupport::matchesFuturesMode(const Row& row, const QString& mode)
{
    if (mode.isEmpty())
        return true;
    const QString m = resolveFuturesMode(row);
    return m.isEmpty() || m == mode;
}

// ---- TP/SL targets ----

bool TradeLineRuleSupport::shouldPreferOpenOrderForTpSlLine(const Row* row)
{
    // Without a row there is no open order to prefer, so null is a valid input.
    if (!row)
        return false;
    const QString x = platformOf(*row);
    if (x == QLatin1String("BINANCE"))
        return anyStrictProtective(*row) || isTrue(*row, "pendingAttachTpSl");
    if (x == QLatin1String("OKX"))
        return nonEmptyList(*row, "attachAlgoOrds") || isTrue(*row, "isAlgo") || isTrue(*row, "isPlan")
            || anyStrictProtective(*row);
    return false;
}

// BITGET is answered before the futures test, so it is true for spot as well. The other four need
// a futures target that is an open order or a position.
bool TradeLineRuleSupport::shouldClearSingleTpSlLine(bool isFutures, bool isOpenOrderTarget, bool isPositionTarget,
                                                     const QString& platform)
{
    const QString x = platform.trimmed().toUpper();
    if (x == QLatin1String("BITGET"))
        return true;
    if (!isFutures)
        return false;
    if (equalsAny(x, {"BINANCE", "BYBIT", "HTX", "OKX"}))
        return isPositionTarget || isOpenOrderTarget;
    return false;
}

// True for an OKX futures plan order that opens something and brings TP/SL with it: isPlan with
// triggerPrice 100 and takeProfitPrice 120 passes, and the same row without TP/SL signs does not.
// Purely protective orders are sorted out before that.
bool TradeLineRuleSupport::shouldPromptOkxFuturesTriggerMainLineDrag(const Row& row)
{
    if (!R::isPlatform(row, "OKX") || !isFuturesRow(row) || !(trigger(row) > 0))
        return false;
    if (isOkxFuturesProtectiveTpSlOrder(row))
        return false;
    const QString plan = lower(row, "planType");
    const QString label = resolveSpotOrderTypeLabel(row);
    const bool main = isTrue(row, "isPlan") || isTrue(row, "isAlgo")
        || containsAny(plan, {"trigger", "conditional", "oco", "move_order_stop"})
        || containsAny(resolveSpotOrderTypeText(row), {"TRIGGER", "CONDITIONAL", "OCO", "MOVE_ORDER_STOP"})
        || hasConditionalSemanticText(label);
    if (!main)
        return false;
    return isTrue(row, "isTpSl") || resolveTakeProfitPrice(row) > 0 || resolveStopLossPrice(row) > 0
        || plan.contains(QLatin1String("tp")) || plan.contains(QLatin1String("sl")) || hasTpSlSemanticText(label)
        || hasTakeProfitSemanticText(label) || hasStopLossSemanticText(label);
}

// ---- lines and keys ----

qix::QixTradeLine TradeLineRuleSupport::buildLine(const QString& groupKey, const QString& label,
                                                  qix::QixTradeLineType type, double price,
                                                  std::optional<bool> draggable)
{
    // Static because settings may refer to it; it stands in when no ConfigService is registered.
    // Colours are copied into the line, so a changed setting shows only on lines built afterwards.
    static const AppChartSettings defaults;
    const auto* config = tryFind<ConfigService>();
    const AppChartSettings& settings = config ? config->chartSettings().value() : defaults;
    qix::QixTradeLine line;
    line.price = price;
    line.kind = type;
    line.label = label;
    line.groupKey = groupKey;
    switch (type) {
    case qix::QixTradeLineType::entry:
        line.color = settings.entryTradeLineColor.rgba();
        break;
    case qix::QixTradeLineType::takeProfit:
        line.color = settings.takeProfitTradeLineColor.rgba();
        break;
    case qix::QixTradeLineType::stopLoss:
        line.color = settings.stopLossTradeLineColor.rgba();
        break;
    case qix::QixTradeLineType::limitOrder:
        line.color = settings.limitOrderTradeLineColor.rgba();
        break;
    }
    line.strokeStyle = type == qix::QixTradeLineType::limitOrder ? qix::QixTradeLineStrokeStyle::dashed
                                                                  : qix::QixTradeLineStrokeStyle::solid;
    // Without a wish from the caller, entry lines stay fixed and the other kinds can be dragged.
    line.draggable = draggable.value_or(type != qix::QixTradeLineType::entry);
    line.visible = true;
    line.opacity = 1.0;
    return line;
}

// Gives "TP(Long)" for "TP" and "Long". labelContainsSideTag looks for exactly this bracket form,
// so the two must change together.
QString TradeLineRuleSupport::labelWithSide(const QString& base, const QString& sideTag)
{
    return sideTag.isEmpty() ? base : base + u'(' + sideTag + u')';
}

// Fixed at eight decimals, so prices that round to the same text share a key: 0.123456789 gives
// "0.12345679".
QString TradeLineRuleSupport::priceKey(double price)
{
    return QString::number(price, 'f', 8);
}

// Rows of an order list are left out. Others qualify by a trigger type, or by a plan or algo flag
// together with a trigger price.
bool TradeLineRuleSupport::shouldUseSlotKeyForBinanceSpotTrigger(const Row& row)
{
    if (!R::isPlatform(row, "BINANCE") || isTrue(row, "binanceSpotOrderList") || isFuturesRow(row))
        return false;
    if (isSpotTriggerType(typeOf(row)))
        return true;
    return (isTrue(row, "isPlan") || isTrue(row, "isAlgo"))
        && R::firstPositive(row, {"triggerPrice", "stopPrice", "explicitTriggerPrice"}) > 0;
}

// Strips an id to the part shared by an order and its legs: "group:order:abc_TP" gives "abc". A
// text that is only a prefix gives an empty token.
QString TradeLineRuleSupport::normalizeConstraintGroupToken(const QString& text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    // Both prefixes are six characters long, hence mid(6) for either. The loop removes stacked
    // prefixes; their case must match.
    while (t.startsWith(QLatin1String("group:")) || t.startsWith(QLatin1String("order:")))
        t = t.mid(6).trimmed();
    if (t.isEmpty())
        return {};
    // The pattern is tied to the end, so one suffix is removed: "abc_main_tp" becomes "abc_main".
    static const QRegularExpression suffix(QStringLiteral("_(tp|sl|main)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    t.remove(suffix);
    return t.trimmed();
}

QString TradeLineRuleSupport::normalizeConstraintGroupKey(const QString& text)
{
    const QString token = normalizeConstraintGroupToken(text);
    return token.isEmpty() ? QString() : QStringLiteral("group:") + token;
}

// Builds a key from what the order is instead of its id: symbol, side, type, quantity and order
// price. The trigger price is not part of it, so moving the trigger keeps the key. Two orders
// alike in these five values share one key. Rows to which the slot rule does not apply give an
// empty text.
QString TradeLineRuleSupport::resolveBinanceSpotTriggerLogicalConstraintGroupKey(const Row& row)
{
    if (!shouldUseSlotKeyForBinanceSpotTrigger(row))
        return {};
    const QString symbol = GeneralUtils::normalizeSymbolPair(R::firstPresentText(row, {"symbol", "rawSymbol"})).toUpper();
    if (symbol.isEmpty())
        return {};
    QString type = typeOf(row);
    if (type.isEmpty())
        type = QStringLiteral("TRIGGER");
    const double qty = R::firstPositive(row, {"baseQty", "qty", "origQty", "quantity", "inputQuantity"});
    const double price = R::firstPositive(row, {"price", "orderPrice", "orderPx", "ordPx", "px"});
    return QStringLiteral("group:")
        + QStringList{QStringLiteral("binance-spot-trigger-slot"), symbol, upper(row, "side"), type,
                      R::formatBinanceSpotTriggerSlotNumber(qty), R::formatBinanceSpotTriggerSlotNumber(price)}
              .join(u':');
}

// Takes the slot key first, then the row's groupKey, then the first id that is not blank, with
// client algo ids ahead of exchange ids.
QString TradeLineRuleSupport::resolveTradeLineConstraintGroupKey(const Row& row)
{
    const QString slot = resolveBinanceSpotTriggerLogicalConstraintGroupKey(row);
    if (!slot.isEmpty())
        return slot;
    QString source = txt(row, "groupKey");
    if (source.isEmpty()) {
        // A clientAlgoId field that exists but is blank still hides algoClOrdId; the search then
        // goes on with clOrdId.
        const bool hasClientAlgo = get(row, "clientAlgoId") != nullptr;
        const QString clientAlgo = hasClientAlgo ? txt(row, "clientAlgoId") : txt(row, "algoClOrdId");
        for (const QString& t : {clientAlgo, txt(row, "clOrdId"), txt(row, "clientOrderId"), txt(row, "algoId"),
                                 txt(row, "ordId"), txt(row, "orderId")}) {
            if (!t.isEmpty()) {
                source = t;
                break;
            }
        }
    }
    return normalizeConstraintGroupKey(source);
}

QString TradeLineRuleSupport::resolvePositionTradeLineConstraintGroupKey(const Row& row)
{
    const QString symbol = GeneralUtils::normalizeSymbolPair(R::text(row, "symbol")).toUpper();
    if (symbol.isEmpty())
        return {};
    const QString tag = resolveSideTag(row).trimmed();
    // The tag is in the current language, so it is turned into LONG or SHORT to keep the key
    // stable across languages, as in "position:BTCUSDT:LONG". Without a side the key ends after
    // the symbol.
    const QString side = isLongSideTag(tag) ? QStringLiteral("LONG")
        : isShortSideTag(tag)               ? QStringLiteral("SHORT")
                                            : tag.toUpper();
    return side.isEmpty() ? QStringLiteral("position:") + symbol : QStringLiteral("position:") + symbol + u':' + side;
}

// Collects the tokens a row can be known by, not just the preferred one. A line keyed by a client
// id still finds its row after that row has gained a groupKey.
QStringList TradeLineRuleSupport::resolveTradeLineConstraintGroupKeyAliases(const Row& row)
{
    QStringList out;
    const auto add = [&out](const QString& text) {
        const QString t = normalizeConstraintGroupToken(text);
        if (!t.isEmpty() && !out.contains(t))
            out << t;
    };
    add(resolveBinanceSpotTriggerLogicalConstraintGroupKey(row));
    add(txt(row, "groupKey"));
    add(R::firstPresentText(row, {"clientAlgoId", "algoClOrdId"}));
    for (const char* k : {"clOrdId", "clientOrderId", "algoId", "ordId", "orderId"})
        add(txt(row, k));
    return out;
}

// An empty key matches nothing here, whereas matchesTradeLineByOrder skips the key test for it.
// Tokens are compared with their case.
bool TradeLineRuleSupport::matchesConstraintGroupKeyForRow(const QString& groupKey, const Row& row)
{
    const QString token = normalizeConstraintGroupToken(groupKey);
    return !token.isEmpty() && resolveTradeLineConstraintGroupKeyAliases(row).contains(token);
}

qint64 TradeLineRuleSupport::resolveTradeLineRowTime(const Row& row)
{
    return toInt(R::firstPresent(row, {"time", "updatedTime", "uTime", "createdTime", "cTime"}));
}

namespace {

// normalizeSymbolPair(text) == symbol for ASCII text, without building texts; nullopt for other text.
std::optional<bool> asciiSymbolEquals(std::string_view text, const QString& symbol)
{
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    // Drops a "-SWAP" ending before the hyphens are skipped, so "btc-usdt-swap" is compared as
    // BTCUSDT. The length check keeps e - 5 from going below the start.
    if (e - b >= 5) {
        std::string_view tail = text.substr(e - 5, 5);
        if (tail.size() == 5 && tail[0] == '-' && std::toupper(static_cast<unsigned char>(tail[1])) == 'S'
            && std::toupper(static_cast<unsigned char>(tail[2])) == 'W'
            && std::toupper(static_cast<unsigned char>(tail[3])) == 'A'
            && std::toupper(static_cast<unsigned char>(tail[4])) == 'P')
            e -= 5;
    }
    qsizetype j = 0;
    for (std::size_t i = b; i < e; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
            return std::nullopt;
        if (c == '-')
            continue;
        // symbol must already be normalised, upper-case and without hyphens, as only the row's
        // text is converted here.
        if (j >= symbol.size() || symbol.at(j).unicode() != char16_t(std::toupper(c)))
            return false;
        ++j;
    }
    // Needed for a text that is just the start of the symbol: BTCUSD runs out after 6 characters
    // while BTCUSDT has 7, so they differ.
    return j == symbol.size();
}

} // namespace

// The first present field decides, and later ones are not tried if it differs. Plain ASCII strings
// take the quick comparison; other values go through the full normalisation below, which must give
// the same answer for ASCII text.
bool TradeLineRuleSupport::matchesSymbol(const Row& row, const QString& symbol)
{
    const Json* v = R::firstPresent(row, {"symbol", "rawSymbol", "instId", "contractCode", "contract_code", "orderSymbol"});
    if (v && v->is_string()) {
        const auto& str = v->get_string();
        if (const auto same = asciiSymbolEquals(std::string_view(str.data(), str.size()), symbol))
            return *same;
    }
    const QString s = v ? JsonRead::asStr(*v) : QString();
    return GeneralUtils::normalizeSymbolPair(s) == symbol;
}

// ---- matching ----

bool TradeLineRuleSupport::matchesAccount(const Row& row, const QString& accountKey)
{
    const QString own = R::text(row, "accountKey");
    if (own == accountKey)
        return true;
    return !own.trimmed().isEmpty() && own.trimmed().toUpper() == accountKey.trimmed().toUpper();
}

// The brackets keep a tag word elsewhere in the label from counting: "TP(LONG)" contains the tag
// LONG, "LONG TP" does not.
bool TradeLineRuleSupport::labelContainsSideTag(const QString& label, const QString& tag)
{
    return !label.trimmed().isEmpty() && !tag.trimmed().isEmpty() && label.contains(u'(' + tag + u')');
}

bool TradeLineRuleSupport::labelContainsLongSideTag(const QString& label)
{
    return labelContainsSideTag(label, longSideTagLabel()) || labelContainsSideTag(label, QStringLiteral("多"))
        || labelContainsSideTag(label, QStringLiteral("LONG"));
}

bool TradeLineRuleSupport::labelContainsShortSideTag(const QString& label)
{
    return labelContainsSideTag(label, shortSideTagLabel()) || labelContainsSideTag(label, QStringLiteral("空"))
        || labelContainsSideTag(label, QStringLiteral("SHORT"));
}

// A label without a side tag says nothing about the side, so such a line accepts rows of both
// sides.
bool TradeLineRuleSupport::matchesTradeLineSideTag(const Row& row, const qix::QixTradeLine& line)
{
    const QString label = line.label.trimmed();
    const QString tag = resolveSideTag(row);
    if (labelContainsLongSideTag(label))
        return isLongSideTag(tag);
    if (labelContainsShortSideTag(label))
        return isShortSideTag(tag);
    return true;
}

double TradeLineRuleSupport::priceForLineKind(const Row& row, qix::QixTradeLineType kind)
{
    switch (kind) {
    case qix::QixTradeLineType::entry:
        return resolveEntryPrice(row);
    case qix::QixTradeLineType::takeProfit:
        return resolveTakeProfitPrice(row);
    case qix::QixTradeLineType::stopLoss:
        return resolveStopLossPrice(row);
    case qix::QixTradeLineType::limitOrder:
        return resolveOrderPrice(row);
    }
    return 0;
}

// Both the group key, if the line has one, and the price must fit. The line has to carry the price
// the row still shows: one moved from 100 to 101 no longer matches a row at 100.
bool TradeLineRuleSupport::matchesTradeLineByOrder(const Row& row, const qix::QixTradeLine& line)
{
    const QString key = normalizeConstraintGroupKey(line.groupKey.trimmed());
    if (!key.isEmpty() && !matchesConstraintGroupKeyForRow(key, row))
        return false;
    const double p = priceForLineKind(row, line.kind);
    return p > 0 && isNearPrice(p, line.price);
}

// Ranks rows that fit the same line. For a limit line a plain order scores 100, a protective one
// 80, an algo order 20 and a protective algo 0. For other kinds the points add up: an order with
// its own id and attached legs gets 100 + 20 = 120, a protective algo order 80 + 60 = 140.
int TradeLineRuleSupport::scoreOpenOrderMatch(const Row& row, qix::QixTradeLineType kind)
{
    const QString orderId = R::firstPresentText(row, {"orderId", "ordId"}).trimmed();
    // An order has its own id when that id differs from the algo id; a row that just repeats its
    // algo id gets no points for it.
    const QString clientId = R::firstPresentText(row, {"clientOrderId", "clOrdId"}).trimmed();
    const bool ownId = (!orderId.isEmpty() && orderId != txt(row, "algoId"))
        || (!clientId.isEmpty() && clientId != R::firstPresentText(row, {"clientAlgoId", "algoClOrdId"}).trimmed());
    const bool attached = nonEmptyList(row, "attachAlgoOrds");
    const bool algo = isTrue(row, "isAlgo") || isTrue(row, "isPlan");
    const bool protective = anyStrictProtective(row);
    if (kind == qix::QixTradeLineType::limitOrder) {
        if (protective)
            return algo ? 0 : 80;
        return algo ? 20 : 100;
    }
    return (ownId && attached ? 100 : 0) + (algo ? 80 : 0) + (protective ? 60 : 0) + (attached ? 20 : 0);
}

// Returns an index into rows, or -1 for an empty list; a single row wins unscored. The pointers
// are followed without a check, so none may be null. On equal scores the later "time" wins, and on
// equal times the earlier row stays.
int TradeLineRuleSupport::pickBestOpenOrderTradeLineMatch(const QList<const Row*>& rows, const qix::QixTradeLine& line)
{
    if (rows.size() <= 1)
        return rows.isEmpty() ? -1 : 0;
    int best = 0;
    int bestScore = scoreOpenOrderMatch(*rows[0], line.kind);
    qint64 bestTime = toInt(get(*rows[0], "time"));
    QStringList described;
    static QElapsedTimer lastLog;
    // The timer is shared by all calls, so at most one choice in 250 ms is logged. The candidate
    // texts, which are costly to build, are made only then.
    const bool log = !lastLog.isValid() || lastLog.elapsed() >= 250;
    if (log)
        lastLog.start();
    // Starts at 0 although row 0 is already the best so far, so that it appears in the log as
    // well; the i > 0 test keeps it from being compared with itself.
    for (int i = 0; i < rows.size(); ++i) {
        const int score = scoreOpenOrderMatch(*rows[i], line.kind);
        const qint64 time = toInt(get(*rows[i], "time"));
        if (log)
            described << describeOpenOrderCandidate(*rows[i]) + QStringLiteral(" score=") + QString::number(score)
                    + QStringLiteral(" time=") + QString::number(time);
        if (i > 0 && (score > bestScore || (score == bestScore && time > bestTime))) {
            best = i;
            bestScore = score;
            bestTime = time;
        }
    }
    if (log)
        qDebug().noquote().nospace() << "[TradeLine][resolve][score] lineType=" << int(line.kind)
                                 << " linePrice=" << line.price << " lineLabel=" << line.label
                                 << " candidates=" << described.join(QStringLiteral(" || "));
    return best;
}

// Shows the results of the price, key and side rules beside the raw ids, so a log line tells why a
// row did or did not fit.
QString TradeLineRuleSupport::describeOpenOrderCandidate(const Row& row)
{
    const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("id=") + R::firstPresentText(row, {"orderId", "ordId"}) + QStringLiteral("/cl=")
        + R::firstPresentText(row, {"clientOrderId", "clOrdId"}) + QStringLiteral("/algo=")
        + R::firstPresentText(row, {"algoId", "clientAlgoId", "algoClOrdId"}) + QStringLiteral("/group=")
        + resolveTradeLineConstraintGroupKey(row) + QStringLiteral("/typeLabel=") + R::text(row, "typeLabel")
        + QStringLiteral("/planType=") + R::text(row, "planType") + QStringLiteral("/orderPrice=")
        + QString::number(resolveOrderPrice(row)) + QStringLiteral("/tp=") + QString::number(resolveTakeProfitPrice(row))
        + QStringLiteral("/sl=") + QString::number(resolveStopLossPrice(row)) + QStringLiteral("/isAlgo=")
        + b(isTrue(row, "isAlgo")) + QStringLiteral("/isPlan=") + b(isTrue(row, "isPlan")) + QStringLiteral("/hasAttach=")
        + b(nonEmptyList(row, "attachAlgoOrds")) + QStringLiteral("/side=") + resolveSideTag(row);
}

QString TradeLineRuleSupport::describeOpenOrderCandidates(const QList<const Row*>& rows)
{
    if (rows.isEmpty())
        return QStringLiteral("[]");
    QStringList parts;
    // Stops after six rows to keep the text short; further rows are left out without a mark.
    for (int i = 0; i < rows.size() && i < 6; ++i)
        parts << describeOpenOrderCandidate(*rows[i]);
    return parts.join(QStringLiteral(" || "));
}

} // namespace morvi
