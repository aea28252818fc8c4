/*
 * Sorts futures open orders into the market/limit, TP/SL and conditional tabs, derives the keys
 * that identify an order, and turns a raw order into the row the table shows. The tab choice
 * settles pending edits and grouped orders first, then follows rules for the order's exchange,
 * which fall back on shared tests of type, plan type, label text and trigger prices. Label tests
 * depend on translated words, so the result can vary with the display language. The key functions
 * work on account, symbol and ids, and their text formats have to agree with each other. The
 * functions work from the row passed in and keep nothing between calls except a constant list of
 * tab names.
 */
#include "common/trading/home_tables/futures_open_order_rules.h"

#include <cmath>

#include "common/i18n/translation.h"
#include "common/utils/general_utils.h"

namespace morvi::home_tables {

namespace {

QString textOf(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

// The label must already be in upper case, like the words from OpenOrderKeywords::current(). The
// empty check matters because QString::contains is true for an empty string, so a blank
// translation would otherwise match every label.
bool labelHas(const QString& upperLabel, const QString& keyword)
{
    return !keyword.isEmpty() && upperLabel.contains(keyword);
}

QString upperLabelOf(const Row& row)
{
    return q(text(row, "typeLabel")).toUpper();
}

bool isAlgoOrPlan(const Row& row)
{
    return strictFlag(row, "isAlgo") || strictFlag(row, "isPlan");
}

bool isReducing(const Row& row)
{
    return strictFlag(row, "reduceOnly") || strictFlag(row, "closePosition");
}

// A number truncated to 0..2, or a whole-number text; nothing otherwise.
std::optional<int> explicitTab(const Row& row, std::string_view key)
{
    const Json* v = get(row, key);
    if (!v || v->is_null())
        return std::nullopt;
    long long n = 0;
    if (v->is_number()) {
        const double d = v->to_number<double>();
        // Infinity and NaN have to be turned away before the cast, since converting them to an
        // integer is undefined behaviour.
        if (!std::isfinite(d))
            return std::nullopt;
        n = static_cast<long long>(std::trunc(d));
    } else {
        const QString t = q(trim(text(v)));
        bool ok = false;
        // Text must be a whole number: "2" is accepted, while "2.0" fails to parse and counts as
        // no tab, although the JSON number 2.9 is truncated to 2.
        n = t.toLongLong(&ok);
        if (t.isEmpty() || !ok)
            return std::nullopt;
    }
    // An out-of-range tab is treated like a missing one, so the caller goes on to work the tab out
    // from other fields.
    if (n < 0 || n > 2)
        return std::nullopt;
    return int(n);
}

// Attached orders are searched in array order and the first positive trigger wins. Entries that
// are not objects are passed over, and 0 means that no usable price was found.
double attachAlgoPrice(const Row& row, bool takeProfit)
{
    const Json* list = get(row, "attachAlgoOrds");
    if (!list || !list->is_array())
        return 0;
    for (const Json& item : list->get_array()) {
        if (!item.is_object())
            continue;
        const double p = takeProfit ? asNum(item.get_object().if_contains("tpTriggerPx"))
                                    : asNum(item.get_object().if_contains("slTriggerPx"));
        if (p > 0)
            return p;
    }
    return 0;
}

// Expects upper-case text. TP and SL must be the whole value, while the longer words may stand
// anywhere: "PROFIT_LOSS" matches but "TPSL" does not.
bool planMarksTpSl(const std::string& p)
{
    return p == "TP" || p == "SL" || containsAny(p, {"TAKE_PROFIT", "STOP_LOSS", "PROFIT", "LOSS"});
}

// A stopPrice alone only says when an order triggers. It counts as a TP or SL price once the order
// reduces or closes a position, its plan type says so, or its client id ends in _tp or _sl. The
// extract functions below depend on this test.
bool shouldUseStopPriceAsTpSlFallback(const Row& row)
{
    if (lenientBool(row, "reduceOnly") || lenientBool(row, "closePosition"))
        return true;
    if (planMarksTpSl(upper(row, "planType")))
        return true;
    // Only one id is inspected: clientOrderId is read just when clientAlgoId is not present.
    const std::string id = present(row, "clientAlgoId") ? lowerTrimmed(row, "clientAlgoId")
                                                         : lowerTrimmed(row, "clientOrderId");
    return endsWith(id, "_tp") || endsWith(id, "_sl");
}

// The order of the tests decides the tab. A STOP_MARKET row with reduceOnly and no algo or plan
// flag goes to the TP/SL tab, the same row with isAlgo goes to the conditional tab, and without
// either flag it is conditional too.
int binanceType(const Row& row, const OpenOrderKeywords& k)
{
    const bool a = isAlgoOrPlan(row);
    const bool r = isReducing(row);
    const std::string t = upper(row, "type");
    if (!a && (t == "LIMIT" || t == "MARKET"))
        return marketLimitTab;
    const bool stopLike = contains(t, "TAKE_PROFIT") || startsWith(t, "STOP") || contains(t, "STOP_LOSS");
    if (a && stopLike)
        return conditionalTab;
    if (stopLike)
        return r ? tpSlTab : conditionalTab;
    if (contains(t, "TRAILING") || a)
        return conditionalTab;
    // Only rows without an algo or plan flag get this far, so the shared tests can decide here on
    // plan type, label or client id but not on stopPrice.
    if (isConditionalOrderLike(row, k))
        return conditionalTab;
    if (isTpSlOrderLike(row, k))
        return tpSlTab;
    return marketLimitTab;
}

// Without an algo or plan flag the row stays in the market/limit tab whatever its plan type says.
// A TP/SL mark leads to the TP/SL tab only if the order also reduces or closes a position; one
// that opens is conditional.
int bybitType(const Row& row, const OpenOrderKeywords& k)
{
    if (!isAlgoOrPlan(row))
        return marketLimitTab;
    const std::string p = upper(row, "planType");
    // The PARTIAL names are listed separately because they have no underscore, so searching for
    // TAKE_PROFIT or STOP_LOSS would miss them.
    if (containsAny(p, {"TAKE_PROFIT", "STOP_LOSS", "PARTIALTAKEPROFIT", "PARTIALSTOPLOSS"}) || p == "TP" || p == "SL"
        || isTpSlOrderLike(row, k))
        return isReducing(row) ? tpSlTab : conditionalTab;
    return conditionalTab;
}

// Returns the first non-empty field, from the most specific to the most general, so an algo type
// is not hidden by the plain order type.
std::string okxTypeToken(const Row& row)
{
    for (std::string_view key : {"algoOrdType", "planType", "ordType", "type"}) {
        std::string t = lowerTrimmed(row, key);
        if (!t.empty())
            return t;
    }
    return {};
}

int okxType(const Row& row, const OpenOrderKeywords& k)
{
    // A tab stated on the row outranks all derivation, and the history field is read before the
    // open-order field.
    if (auto tab = explicitTab(row, "okxHistoryTypeTab"))
        return *tab;
    if (auto tab = explicitTab(row, "okxOpenOrderTypeTab"))
        return *tab;
    const bool algoLike = !trimmed(row, "algoId").empty() || !trimmed(row, "clientAlgoId").empty()
        || !trimmed(row, "algoClOrdId").empty() || isAlgoOrPlan(row);
    const std::string token = okxTypeToken(row);
    const QString lbl = upperLabelOf(row);
    const bool lblConditional = labelHas(lbl, k.conditional) || labelHas(lbl, k.plan) || labelHas(lbl, k.trigger);
    const bool lblTpSl = labelHas(lbl, k.takeProfitLabel) || labelHas(lbl, k.stopLossLabel);
    // With no algo id, no flag and no telling word in the label, the row is a plain order, and its
    // type token is not consulted.
    if (!algoLike && !lblConditional && !lblTpSl)
        return marketLimitTab;
    // OKX uses "conditional" for a one-way TP or SL order and "oco" for a pair, so both belong in
    // the TP/SL tab despite the first name. The token is tested before the label, so a label with
    // a plan or trigger word cannot move such a row.
    if (token == "conditional" || token == "oco")
        return tpSlTab;
    if (equalsAny(token, {"trigger", "move_order_stop", "twap", "chase", "iceberg"}))
        return conditionalTab;
    // A label that holds both a conditional word and a TP/SL word is settled here as conditional.
    if (lblConditional)
        return conditionalTab;
    if (lblTpSl)
        return tpSlTab;
    if (strictFlag(row, "isTpSl"))
        return tpSlTab;
    if (isConditionalOrderLike(row, k))
        return conditionalTab;
    if (isTpSlOrderLike(row, k))
        return tpSlTab;
    return algoLike ? conditionalTab : marketLimitTab;
}

// Maps short and alternative plan names to one spelling, so bitgetType compares a single set of
// names: "psl" becomes "pos_loss" and "track" becomes "moving_plan". Names not listed pass through
// in lower case.
std::string normalizeBitgetPlanType(const Row& row, std::string_view key)
{
    const std::string t = lowerTrimmed(row, key);
    if (t == "tp")
        return "profit_plan";
    if (t == "ptp")
        return "pos_profit";
    if (t == "sl")
        return "loss_plan";
    if (t == "psl")
        return "pos_loss";
    if (t == "pl")
        return "profit_loss";
    if (equalsAny(t, {"track", "track_plan", "mtpsl", "moving_plan"}))
        return "moving_plan";
    return t;
}

int bitgetType(const Row& row, const OpenOrderKeywords& k)
{
    if (!isAlgoOrPlan(row))
        return marketLimitTab;
    const std::string plan = normalizeBitgetPlanType(row, "planType");
    const std::string raw = normalizeBitgetPlanType(row, "rawPlanType");
    // A match in either field is enough. Because the TP/SL names are tried first, planType
    // "normal_plan" with rawPlanType "loss_plan" ends in the TP/SL tab.
    auto either = [&](Keys options) { return equalsAny(plan, options) || equalsAny(raw, options); };
    if (either({"profit_plan", "loss_plan", "pos_profit", "pos_loss"}))
        return tpSlTab;
    if (either({"normal_plan", "moving_plan", "profit_loss"}))
        return conditionalTab;
    if (isConditionalOrderLike(row, k))
        return conditionalTab;
    // TP/SL hints from other fields count only on an order that reduces or closes a position; the
    // exact plan names above need no such proof.
    if (isTpSlOrderLike(row, k) && isReducing(row))
        return tpSlTab;
    return conditionalTab;
}

int htxType(const Row& row)
{
    if (auto tab = explicitTab(row, "htxHistoryTypeTab"))
        return *tab;
    const std::string sub = upper(row, "algoSubType");
    const std::string kind = toLower(text(present(row, "tpslOrderType") ? get(row, "tpslOrderType")
                                                                         : get(row, "tpsl_order_type")));
    // Any one sign is enough: the flag, the subtype, a kind containing "tp" or "sl", or a TP or SL
    // price found on the row.
    const bool x = strictFlag(row, "isTpSl") || sub == "TPSL" || contains(kind, "tp") || contains(kind, "sl")
        || extractOrderTakeProfitPrice(row) > 0 || extractOrderStopLossPrice(row) > 0;
    const double sp = num(row, "stopPrice");
    if (!x && !(sp > 0) && trim(sub).empty())
        return marketLimitTab;
    if (!isAlgoOrPlan(row))
        return marketLimitTab;
    // The TRIGGER subtype is tested before the TP/SL signs, so a trigger order that also carries a
    // take-profit price stays in the conditional tab.
    if (sub == "TRIGGER")
        return conditionalTab;
    if (x)
        return tpSlTab;
    if (sp > 0)
        return conditionalTab;
    return marketLimitTab;
}

} // namespace

const QStringList& futuresOrderTypeTabs()
{
    static const QStringList tabs{QStringLiteral("market_limit_tab"), QStringLiteral("take_profit_stop_loss"),
                                  QStringLiteral("conditional_entrust_tab")};
    return tabs;
}

// The words are put in upper case to match the upper-case labels they are compared with. Each call
// looks them up again, so code that classifies many rows can fetch them once and pass them to the
// two-argument resolver.
OpenOrderKeywords OpenOrderKeywords::current()
{
    return {textOf("conditional_keyword").toUpper(), textOf("plan_keyword").toUpper(), textOf("trigger_keyword").toUpper(),
            textOf("take_profit_label").toUpper(), textOf("stop_loss_label").toUpper()};
}

// STOP and STOP_MARKET must match exactly. TRAILING_STOP_MARKET is therefore not secondary, and a
// group containing one counts as having a primary order.
bool isSecondaryAlgoOrderType(const std::string& type)
{
    const std::string t = toUpper(type);
    return contains(t, "TAKE_PROFIT") || t == "STOP" || t == "STOP_MARKET";
}

// One member that is not a TP or stop leg is enough. LIMIT with TAKE_PROFIT_MARKET gives true;
// STOP_MARKET with TAKE_PROFIT_MARKET gives false, and so does a row without a list.
bool isGroupedWithPrimaryOrder(const Row& row)
{
    const Json* list = get(row, "groupedOrders");
    if (!list || !list->is_array())
        return false;
    for (const Json& m : list->get_array())
        if (m.is_object() && !isSecondaryAlgoOrderType(text(m.get_object().if_contains("type"))))
            return true;
    return false;
}

bool isConditionalOrderLike(const Row& row, const OpenOrderKeywords& k)
{
    const std::string t = upper(row, "type");
    if (contains(t, "TRIGGER") || contains(t, "CONDITION"))
        return true;
    const std::string p = upper(row, "planType");
    // PLAN matches any plan name containing it, including "profit_plan" and "loss_plan". That is
    // why bitgetType checks its exact TP/SL names before it calls this function.
    if (containsAny(p, {"PLAN", "TRIGGER", "CONDITION"}))
        return true;
    const QString lbl = upperLabelOf(row);
    if (labelHas(lbl, k.conditional) || labelHas(lbl, k.plan) || labelHas(lbl, k.trigger))
        return true;
    // A stop price is a sign only on an algo or plan row; on any other row it does not make the
    // order conditional.
    return isAlgoOrPlan(row) && num(row, "stopPrice") > 0;
}

bool isTpSlOrderLike(const Row& row, const OpenOrderKeywords& k)
{
    const bool a = isAlgoOrPlan(row);
    const std::string t = upper(row, "type");
    // A plain market or limit order stays plain even if its label or client id mentions TP or SL,
    // so this exit must come before those tests.
    if (!a && (t == "MARKET" || t == "LIMIT"))
        return false;
    if (contains(t, "TAKE_PROFIT") || t == "STOP" || t == "STOP_MARKET" || contains(t, "STOP_LOSS"))
        return true;
    if (planMarksTpSl(upper(row, "planType")))
        return true;
    const std::string cid = lowerTrimmed(row, "clientAlgoId");
    if (endsWith(cid, "_tp") || endsWith(cid, "_sl"))
        return true;
    const QString lbl = upperLabelOf(row);
    if (labelHas(lbl, k.takeProfitLabel) || labelHas(lbl, k.stopLossLabel))
        return true;
    return a && (extractOrderTakeProfitPrice(row) > 0 || extractOrderStopLossPrice(row) > 0);
}

// The row's own fields are tried in the listed order, trigger price before order price, and
// attached orders only after them. Only positive values count, so the -1 that OKX uses as the
// order price of a market leg is passed over.
double resolveTakeProfitPrice(const Row& row)
{
    const double p = firstPositive(row, {"takeProfitPrice", "tpTriggerPx", "tpOrdPx", "takeProfit", "tpPx"});
    return p > 0 ? p : attachAlgoPrice(row, true);
}

double resolveStopLossPrice(const Row& row)
{
    const double p = firstPositive(row, {"stopLossPrice", "slTriggerPx", "slOrdPx", "stopLoss", "slPx"});
    return p > 0 ? p : attachAlgoPrice(row, false);
}

// Adds one source to resolveTakeProfitPrice: the stopPrice of a TAKE_PROFIT order that passes the
// fallback test. A reduceOnly TAKE_PROFIT_MARKET row with stopPrice 65000 and no TP fields gives
// 65000; with no sign of closing a position it gives 0.
double extractOrderTakeProfitPrice(const Row& row)
{
    const double p = resolveTakeProfitPrice(row);
    if (p > 0)
        return p;
    const double sp = num(row, "stopPrice");
    if (sp > 0 && contains(upper(row, "type"), "TAKE_PROFIT") && shouldUseStopPriceAsTpSlFallback(row))
        return sp;
    return 0;
}

double extractOrderStopLossPrice(const Row& row)
{
    const double p = resolveStopLossPrice(row);
    if (p > 0)
        return p;
    const double sp = num(row, "stopPrice");
    if (sp > 0) {
        const std::string t = upper(row, "type");
        // The type must be exactly STOP or STOP_MARKET, so a trailing stop's stopPrice is not
        // reported as a stop loss.
        if ((t == "STOP" || t == "STOP_MARKET") && shouldUseStopPriceAsTpSlFallback(row))
            return sp;
    }
    return 0;
}

int resolveFuturesOpenOrderType(const Row& row)
{
    return resolveFuturesOpenOrderType(row, OpenOrderKeywords::current());
}

int resolveFuturesOpenOrderType(const Row& row, const OpenOrderKeywords& keywords)
{
    // A row with a pending edit can carry its own tab, which wins over every rule below. A value
    // outside 0 to 2 is ignored and the tab is worked out as usual.
    if (strictFlag(row, "isPendingModify") && hasKey(row, "pendingOpenOrderTypeTab")) {
        const double d = num(row, "pendingOpenOrderTypeTab");
        const long long n = static_cast<long long>(std::trunc(d));
        if (n >= 0 && n <= 2)
            return int(n);
    }
    // This has to precede the exchange rules, or the TP/SL fields on a group's row could move its
    // primary order out of the market/limit tab.
    if (isGroupedWithPrimaryOrder(row))
        return marketLimitTab;
    const std::string platform = platformOf(row);
    if (platform == "BINANCE")
        return binanceType(row, keywords);
    if (platform == "BYBIT")
        return bybitType(row, keywords);
    if (platform == "OKX")
        return okxType(row, keywords);
    if (platform == "HTX")
        return htxType(row);
    if (platform == "BITGET")
        return bitgetType(row, keywords);
    // For other platforms TP/SL is tested before conditional. An algo STOP_MARKET row with a stop
    // price passes both tests and so lands in the TP/SL tab.
    if (isTpSlOrderLike(row, keywords))
        return tpSlTab;
    if (isConditionalOrderLike(row, keywords))
        return conditionalTab;
    return marketLimitTab;
}

// ---- keys ----

namespace {

QString orElse(const Row& row, std::string_view first, std::string_view second)
{
    return q(trim(text(present(row, first) ? get(row, first) : get(row, second))));
}

QString prefixOf(const Row& row)
{
    return qtext(row, "accountKey") + u'|' + q(upperTrimmed(row, "symbol"));
}

} // namespace

IdentityFieldTokens resolveIdentityFieldTokens(const Row& row)
{
    // The values are matched to the struct's fields by position, so their order must follow its
    // declaration. The second name in a pair is the OKX spelling.
    return {orElse(row, "orderId", "ordId"), orElse(row, "clientOrderId", "clOrdId"), qtext(row, "orderLinkId"),
            qtext(row, "algoId"), orElse(row, "clientAlgoId", "algoClOrdId")};
}

// Tokens are bare ids without field names, so an id held as orderId in one row matches the same id
// held as algoId in another. The pendingSource ids are included so that an edited row still
// matches the order it stands for.
QSet<QString> resolveIdentityTokens(const Row& row)
{
    QSet<QString> out;
    const IdentityFieldTokens t = resolveIdentityFieldTokens(row);
    for (const QString* v : {&t.orderId, &t.clientOrderId, &t.orderLinkId, &t.algoId, &t.clientAlgoId})
        if (!v->isEmpty())
            out.insert(*v);
    for (std::string_view key : {"pendingSourceOrderId", "pendingSourceClientOrderId", "pendingSourceOrderLinkId",
                                 "pendingSourceAlgoId", "pendingSourceClientAlgoId"}) {
        const QString v = qtext(row, key);
        if (!v.isEmpty())
            out.insert(v);
    }
    return out;
}

// Account and symbol must be filled in and equal, and then one shared id is enough: ids {A1, c7}
// and {B2, c7} are the same order. Rows without any id never match, not even a row with itself.
bool isSameOpenOrderIdentityForDisplay(const Row& a, const Row& b)
{
    const std::string ka = trimmed(a, "accountKey");
    if (ka.empty() || ka != trimmed(b, "accountKey"))
        return false;
    auto symbolOf = [](const Row& r) {
        return normalizeSymbol(text(present(r, "symbol") ? get(r, "symbol") : get(r, "rawSymbol")));
    };
    const std::string sa = symbolOf(a);
    if (sa.empty() || sa != symbolOf(b))
        return false;
    const QSet<QString> ta = resolveIdentityTokens(a);
    const QSet<QString> tb = resolveIdentityTokens(b);
    return !ta.isEmpty() && !tb.isEmpty() && ta.intersects(tb);
}

QString resolveLogicalKey(const Row& row)
{
    // A pending row carries its key with it, so the key stays the same while the order's ids
    // change.
    const std::string pending = trimmed(row, "pendingModifyKey");
    if (!pending.empty())
        return q(pending);
    const std::string acc = trimmed(row, "accountKey");
    const std::string sym = upperTrimmed(row, "symbol");
    // Without an account or symbol there is no usable key, and callers get an empty string.
    if (acc.empty() || sym.empty())
        return {};
    std::string base = acc + '|' + sym + '|';
    const std::string group = trimmed(row, "groupKey");
    if (!group.empty())
        return q(base + "group:" + group);
    // The algo ids are used only on a row flagged as algo or plan. They come before orderId, so
    // such an order keeps its key if an orderId appears later.
    if (isAlgoOrPlan(row)) {
        const std::string algoId = trimmed(row, "algoId");
        if (!algoId.empty())
            return q(base + "algoId:" + algoId);
        const std::string clientAlgoId = trimmed(row, "clientAlgoId");
        if (!clientAlgoId.empty())
            return q(base + "clientAlgoId:" + clientAlgoId);
    }
    for (std::string_view field : {"orderId", "clientOrderId", "orderLinkId"}) {
        const std::string id = trimmed(row, field);
        if (!id.empty())
            return q(base + std::string(field) + ':' + id);
    }
    const double sp = num(row, "stopPrice");
    // With no id at all the key describes the order, for example
    // "K1|BTCUSDT|SELL|LONG|STOP|r:true|a:false|sp:0". Price and quantity are not part of it, so
    // changing either leaves the key as it was.
    return q(base + upperTrimmed(row, "side") + '|' + upperTrimmed(row, "positionSide") + '|'
             + upperTrimmed(row, "type") + "|r:" + (strictFlag(row, "reduceOnly") ? "true" : "false")
             + "|a:" + (isAlgoOrPlan(row) ? "true" : "false") + "|sp:" + (sp > 0 ? fixed8(sp) : std::string("0")));
}

// Here the group comes first, even before a pending key, so a grouped row keeps its display key
// during an edit. resolveLogicalKey ranks the two the other way round.
QString resolveDisplayKey(const Row& row)
{
    const std::string group = trimmed(row, "groupKey");
    if (!group.empty())
        return q("group:" + group);
    return resolveLogicalKey(row);
}

// Uses the first id found, in this order, so a row with orderId 42 and an algoId gives
// "K1|BTCUSDT|orderId:42". The names and separators must stay the same as in
// resolveCancelKeyAliases, or keys built here will not be found among the aliases.
QString buildFuturesCancelKey(const Row& row)
{
    const QString base = prefixOf(row);
    for (auto [field, name] : {std::pair{"groupKey", "group"}, std::pair{"orderId", "orderId"},
                               std::pair{"clientOrderId", "clientOrderId"}, std::pair{"orderLinkId", "orderLinkId"},
                               std::pair{"algoId", "algoId"}, std::pair{"clientAlgoId", "clientAlgoId"}}) {
        const QString id = qtext(row, field);
        if (!id.isEmpty())
            return base + u'|' + QLatin1String(name) + u':' + id;
    }
    return base;
}

QSet<QString> resolveCancelKeyAliases(const Row& row)
{
    const QString acc = qtext(row, "accountKey");
    const QString sym = q(toUpper(trim(text(present(row, "symbol") ? get(row, "symbol") : get(row, "rawSymbol")))));
    if (acc.isEmpty() || sym.isEmpty())
        return {};
    const QString base = acc + u'|' + sym;
    // The bare account and symbol is included because buildFuturesCancelKey returns just that for
    // a row without ids. As a result, the alias sets of two orders on the same account and symbol
    // always share this entry.
    QSet<QString> out{base};
    const QString group = qtext(row, "groupKey");
    if (!group.isEmpty())
        out.insert(base + QStringLiteral("|group:") + group);
    const IdentityFieldTokens t = resolveIdentityFieldTokens(row);
    for (auto [name, value] : {std::pair{"orderId", &t.orderId}, std::pair{"clientOrderId", &t.clientOrderId},
                               std::pair{"orderLinkId", &t.orderLinkId}, std::pair{"algoId", &t.algoId},
                               std::pair{"clientAlgoId", &t.clientAlgoId}})
        if (!value->isEmpty())
            out.insert(base + u'|' + QLatin1String(name) + u':' + *value);
    return out;
}

// ---- display values ----

namespace {

// A leg that closes a position, as the exchanges mark one: a stop order that opens or adds is no stop loss.
bool isPositionLeg(const Row& row)
{
    if (lenientBool(row, "reduceOnly") || lenientBool(row, "closePosition") || lenientBool(row, "closeOnTrigger")
        || strictFlag(row, "isTpSl"))
        return true;
    for (std::string_view key : {"clientAlgoId", "clientOrderId", "orderLinkId"}) {
        const std::string id = lowerTrimmed(row, key);
        if (endsWith(id, "_tp") || endsWith(id, "_sl"))
            return true;
    }
    return false;
}

} // namespace

namespace {

// Holds the shared rules for the two public tests below. They differ only in whether a stop mark
// is enough by itself: a Binance STOP_MARKET row with no TP/SL price and no sign of closing a
// position passes with stopOpensToo and fails without it.
bool marketTpSlConditional(const Row& row, bool stopOpensToo)
{
    const std::string type = upper(row, "type");
    const QString label = q(text(row, "typeLabel"));
    const QString upperLabel = label.toUpper();
    const QString limitWord = textOf("limit_keyword");
    // A limit word in the type or label rules the row out before any TP/SL sign is considered.
    if (contains(type, "LIMIT") || upperLabel.contains(QLatin1String("LIMIT"))
        || (!limitWord.isEmpty() && label.contains(limitWord)))
        return false;
    const std::string platform = platformOf(row);
    const double tp = num(row, "takeProfitPrice");
    const double sl = num(row, "stopLossPrice");
    if (platform == "BINANCE" || platform == "BYBIT") {
        const std::string plan = upper(row, "planType");
        const QString tpLabel = textOf("take_profit_label");
        const QString slLabel = textOf("stop_loss_label");
        const bool stopMarked = startsWith(type, "STOP") || containsAny(plan, {"STOP_LOSS", "LOSS"})
            || (!slLabel.isEmpty() && label.contains(slLabel));
        if (contains(type, "TAKE_PROFIT") || containsAny(plan, {"TAKE_PROFIT", "PROFIT"})
            || (!tpLabel.isEmpty() && label.contains(tpLabel)) || (stopMarked && (stopOpensToo || isPositionLeg(row))) || tp > 0 || sl > 0)
            return true;
    }
    const QString combined = textOf("take_profit_stop_loss");
    // These tests apply to every platform. Outside Binance and Bybit a single TP or SL price is
    // not enough; both must be set, unless the label or plan type names the pair.
    return (!combined.isEmpty() && label.contains(combined)) || label.contains(QLatin1String("TPSL"))
        || upper(row, "planType") == "PROFIT_LOSS" || (tp > 0 && sl > 0);
}

} // namespace

bool isMarketTpSlConditionalOrder(const Row& row)
{
    return marketTpSlConditional(row, false);
}

bool isMarketTriggerConditionalOrder(const Row& row)
{
    return marketTpSlConditional(row, true);
}

bool shouldDisableConditionalInlineTpSlEdit(const Row& row)
{
    return platformOf(row) == "HTX";
}

double resolveOpenOrderTriggerPrice(const Row& row)
{
    return firstPositive(row, {"stopPrice", "takeProfitPrice", "stopLossPrice"});
}

// A quote amount given on the row is used directly; otherwise it is quantity times a reference
// price. With baseQty 0.5, no price and stopPrice 60000 the result is 30000.
std::optional<double> resolveOpenOrderQuoteQty(const Row& row, bool isExecuted, bool strictQuote)
{
    const double direct = num(row, isExecuted ? "quoteExecutedQty" : "quoteQty");
    if (direct > 0)
        return direct;
    double base = num(row, isExecuted ? "executedQty" : "baseQty");
    if (!(base > 0))
        base = num(row, isExecuted ? "executedQty" : "qty");
    // What has filled is valued at its fill price when the order has no price of its own.
    double ref = num(row, "price");
    if (!(ref > 0) && isExecuted)
        ref = num(row, "avgPrice");
    if (!(ref > 0))
        ref = firstPositive(row, {"stopPrice", "takeProfitPrice", "stopLossPrice"});
    if (base > 0 && ref > 0)
        return base * ref;
    // When no quote value can be worked out, strict callers get nothing, while the others get the
    // plain quantity without conversion, which may be 0.
    if (strictQuote)
        return std::nullopt;
    return num(row, isExecuted ? "executedQty" : "qty");
}

QString resolveOpenOrderQuoteAsset(const Row& row)
{
    const QString margin = qtext(row, "marginCoin");
    if (!margin.isEmpty())
        return margin.toUpper();
    const QString sym = q(upperTrimmed(row, "symbol"));
    if (sym.isEmpty())
        return {};
    // USD must come last because it is part of USDT: tested first, it would make BTCUSDT report
    // USD.
    for (const char* quote : {"USDT", "USDC", "USD"})
        if (sym.contains(QLatin1String(quote)))
            return QString::fromLatin1(quote);
    return resolveSymbolPrefixSuffix(sym).suffix.trimmed().toUpper();
}

QString buildOpenOrderQuoteQtyText(const Row& row, bool isExecuted, bool strictQuote)
{
    const std::optional<double> qty = resolveOpenOrderQuoteQty(row, isExecuted, strictQuote);
    if (!qty || !(*qty > 0))
        return QStringLiteral("--");
    const QString asset = resolveOpenOrderQuoteAsset(row);
    const QString number = GeneralUtils::formatDecimalText(*qty);
    return asset.isEmpty() ? number : number + u' ' + asset;
}

QString resolveUnifiedConditionalOrderTypeLabel(const Row& row)
{
    // This test comes first, so a Binance TAKE_PROFIT_MARKET row gets the combined market TP/SL
    // label and not the compact take-profit one below.
    if (isMarketTpSlConditionalOrder(row))
        return QStringLiteral("market_take_profit_stop_loss_label");
    const std::string t = upperTrimmed(row, "type");
    const std::string p = upperTrimmed(row, "planType");
    const QString l = qtext(row, "typeLabel");
    const QString lu = l.toUpper();
    const QString qt = q(t);
    const QString marketWord = textOf("market_keyword");
    const QString limitWord = textOf("limit_keyword");
    const bool market = contains(t, "MARKET") || lu.contains(QLatin1String("MARKET"))
        || (!marketWord.isEmpty() && l.contains(marketWord));
    const bool limit = contains(t, "LIMIT") || lu.contains(QLatin1String("LIMIT"))
        || (!limitWord.isEmpty() && l.contains(limitWord));
    // If the texts name both kinds or neither, the price decides: a positive price makes it a
    // limit order.
    bool isLimit = false;
    if (limit && !market)
        isLimit = true;
    else if (market && !limit)
        isLimit = false;
    else
        isLimit = num(row, "price") > 0;
    // The separators keep a word from being formed across two neighbouring fields. A PROFIT_LOSS
    // plan sets both hasTp and hasSl below.
    const QString joined = qt + u'|' + q(p) + u'|' + lu;
    const QString tpWord = textOf("take_profit");
    const QString slWord = textOf("stop_loss");
    const bool hasTp = num(row, "takeProfitPrice") > 0 || joined.contains(QLatin1String("TAKE_PROFIT"))
        || joined.contains(QLatin1String("PROFIT")) || (!tpWord.isEmpty() && l.contains(tpWord));
    const bool hasSl = num(row, "stopLossPrice") > 0 || joined.contains(QLatin1String("STOP_LOSS"))
        || joined.contains(QLatin1String("LOSS")) || joined.contains(QLatin1String("STOP"))
        || (!slWord.isEmpty() && l.contains(slWord));
    if (hasTp && hasSl)
        return isLimit ? QStringLiteral("limit_take_profit_stop_loss_label")
                       : QStringLiteral("market_take_profit_stop_loss_label");
    if (hasTp)
        return isLimit ? QStringLiteral("limit_take_profit_label_compact")
                       : QStringLiteral("market_take_profit_label_compact");
    if (hasSl)
        return isLimit ? QStringLiteral("limit_stop_loss_label_compact")
                       : QStringLiteral("market_stop_loss_label_compact");
    return isLimit ? QStringLiteral("conditional_limit_order_label") : QStringLiteral("conditional_market_order_label");
}

// An empty status counts as waiting. A status that is not listed, with no waiting word in its
// label, is reported as triggered, so a new waiting status has to be added to the list.
QString resolveUnifiedTpSlStatusLabel(const Row& row)
{
    const std::string s = upperTrimmed(row, "status");
    const QString l = qtext(row, "statusLabel");
    const QString lu = l.toUpper();
    bool waiting = s.empty()
        || equalsAny(s, {"NEW", "OPEN", "LIVE", "EFFECTIVE", "ACTIVE", "WAITING", "PENDING", "CREATED", "SUBMITTED",
                         "UNTRIGGERED", "NOT_TRIGGERED"})
        || lu.contains(QLatin1String("UNTRIGGER")) || lu.contains(QLatin1String("NOT_TRIGGER"));
    if (!waiting && !l.isEmpty()) {
        for (const char* key : {"new_status_label", "pending_fill_label", "unfilled_label", "not_triggered_keyword",
                                "waiting_execution_label", "waiting_keyword"}) {
            const QString word = textOf(key);
            if (!word.isEmpty() && l.contains(word)) {
                waiting = true;
                break;
            }
        }
    }
    return waiting ? QStringLiteral("waiting_execution_label") : QStringLiteral("triggered_label");
}

namespace {

Json deepCopy(const Json& v)
{
    return Json(v);  // boost::json copies maps and lists recursively
}

} // namespace

// Copies a fixed set of fields, so a new field reaches the table only when it is added here. Most
// missing fields get a default, which lets readers rely on the key being there.
Row buildFuturesOpenOrderTableRow(const Row& source)
{
    Row out;
    out.reserve(64);
    for (std::string_view key :
         {"platform", "account", "accountKey", "symbol", "marginCoin", "productType", "side", "type", "typeLabel",
          "timeInForce", "status", "statusLabel", "marginType", "orderId", "clientOrderId", "clientAlgoId", "algoId",
          "positionSide", "planType", "groupKey", "okxTpSlSplitLeg", "okxTpSlSplitKey", "ordId", "clOrdId",
          "algoClOrdId"}) {
        // Strings are copied unchanged and other values become text, so a numeric orderId can be
        // compared as a string.
        const Json* v = get(source, key);
        if (v && v->is_string())
            out[key] = *v;
        else
            out[key] = text(v);
    }
    const Json* time = get(source, "time");
    out["time"] = time && !time->is_null() ? *time : Json("");
    for (std::string_view key : {"price", "qty", "quoteQty", "quoteExecutedQty", "baseQty", "executedQty",
                                 "stopPrice", "triggerDirection", "leverage"})
        out[key] = num(source, key);
    // The resolve functions are used, not the extract ones, so a stop order's trigger stays in
    // stopPrice and is not repeated as a TP or SL price.
    out["takeProfitPrice"] = resolveTakeProfitPrice(source);
    out["stopLossPrice"] = resolveStopLossPrice(source);
    for (std::string_view key : {"isPerpetual", "reduceOnly", "isAlgo", "isPlan", "isGrouped"}) {
        const Json* v = get(source, key);
        out[key] = v && !v->is_null() ? *v : Json(false);
    }
    const Json* count = get(source, "groupedOrderCount");
    out["groupedOrderCount"] = count && !count->is_null() ? *count : Json(1);
    const Json* members = get(source, "groupedOrders");
    out["groupedOrders"] = members && !members->is_null() ? *members : Json(JsonArray());
    const Json* attach = get(source, "attachAlgoOrds");
    out["attachAlgoOrds"] = attach ? deepCopy(*attach) : Json();
    for (std::string_view key : {"tpOrdPx", "tpTriggerPx", "tpOrdKind", "tpTriggerPxType", "slTriggerPx", "slOrdPx",
                                 "slTriggerPxType", "amendPxOnTriggerType", "okxTickSz", "tickSz", "instId",
                                 "rawSymbol"}) {
        const Json* v = get(source, key);
        // These fields keep their JSON type, and a missing one becomes null instead of empty text
        // or 0.
        out[key] = v ? *v : Json();
    }
    // The ids of the order a pending row stands for travel with it, so a cancel or a second edit acts on
    // that order and never on the pending placeholder ids.
    for (std::string_view key : {"__outcomeUnknown", "isPendingModify", "pendingModifyKey", "pendingSourceOrderId",
                                 "pendingSourceClientOrderId", "pendingSourceOrderLinkId", "pendingSourceAlgoId",
                                 "pendingSourceClientAlgoId"}) {
        const Json* v = get(source, key);
        // Unlike the fields above, these are left out when missing, so an ordinary row carries no
        // pending keys.
        if (v && !v->is_null())
            out[key] = *v;
    }
    if (strictFlag(source, "isPendingModify")) {
        // Placeholder ids give way to the order's own (a re-submitted order's new ids stay).
        for (auto [field, sourceField] : {std::pair{"orderId", "pendingSourceOrderId"},
                                          std::pair{"clientOrderId", "pendingSourceClientOrderId"}})
            if (startsWith(trimmed(source, field), kPendingIdPrefix))
                out[field] = trimmed(source, sourceField);
    }
    return out;
}

} // namespace morvi::home_tables
