/*
 * Turns raw spot open orders into what the open orders table shows, and holds TP/SL values that
 * were changed but not yet seen in the exchange's data. Rows get a group key from their list,
 * client or parent ids; rows sharing one are merged into a single row carrying both TP and SL, and
 * a separate count treats each group as one order. A display row is then built with one set of
 * field names, from which the text, colour, cancel key and TP/SL rules are read. The board keeps
 * its pending values under row keys with a time stamp, shows them over the row's own values, and
 * drops them once confirmed, expired or gone.
 */
#include "common/trading/home_tables/spot_open_order_rules.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/market/stream_service.h"
#include "common/trading/home_tables/spot_trade_rows.h"
#include "common/trading/trade_line_rule_support.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "common/models/trade_platform.h"

namespace morvi::home_tables {

namespace {

QString textOf(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

// Binance sends -1 as the list id of an order outside any list, so "-1" and "0" count as no id.
// Without this, unrelated single orders would all share the key "binance:spot:list:-1" and be
// merged into one row.
std::string orderListId(const Row& row)
{
    const std::string id = trimmed(row, "orderListId");
    return id == "-1" || id == "0" ? std::string() : id;
}

// The group part of a client id, for the endings given (longest tried first by the caller's order).
std::string stripEnding(const std::string& id, Keys endings)
{
    for (std::string_view e : endings)
        if (endsWith(id, e))
            return id.substr(0, id.size() - e.size());
    // An id with the right prefix but none of the endings gives an empty key, so the row is left
    // ungrouped instead of forming a group under its full id.
    return {};
}

// Fractions are cut toward zero, so -1.9 gives -1. A non-finite number gives 0, because casting it
// to an integer is undefined behaviour.
std::int64_t integerOf(const Row& row, std::string_view key)
{
    const double d = num(row, key);
    return std::isfinite(d) ? static_cast<std::int64_t>(std::trunc(d)) : 0;
}

} // namespace

// The first non-empty field wins. typeLabel stands last because it holds display text, which
// should decide the type only when no type code is there.
std::string resolveSpotOrderTypeValue(const Row& row)
{
    for (std::string_view key :
         {"type", "orderType", "order-type", "ordType", "order_type", "algoType", "planType", "typeLabel"}) {
        std::string t = trimmed(row, key);
        if (!t.empty())
            return t;
    }
    return {};
}

std::string resolveSpotGroupClientOrderId(const Row& row)
{
    return firstPresentText(row, {"clientOrderId", "clientAlgoId", "orderLinkId"});
}

// The id is lower-cased before matching, so the key is lower case as well and legs whose ids
// differ only in case still meet. For example "qv_spot_tpsl_42_main", "qv_spot_tpsl_42_tp" and
// "QV_SPOT_TPSL_42_SL" all give "qv_spot_tpsl_42".
std::string resolveSpotTpSlGroupKey(const std::string& clientOrderId)
{
    const std::string id = toLower(trim(clientOrderId));
    if (startsWith(id, "qv_spot_tpsl_"))
        return stripEnding(id, {"_main", "_tp", "_sl"});
    if (startsWith(id, "qvspottpsl"))
        return stripEnding(id, {"main", "tp", "sl"});
    return {};
}

// Tries the sources in order of precedence: a key the row already carries, the list ids, the
// client id pattern, then Bybit's parent ids. An empty result means the order stands alone. The
// "binance:spot:list:" and "bybit:" prefixes are tested again when groups are merged and counted,
// so they have to change together.
std::string resolveSpotUiGroupKey(const Row& row)
{
    std::string key = trimmed(row, "groupKey");
    if (!key.empty())
        return key;
    const std::string listClientId = trimmed(row, "listClientOrderId");
    if (!listClientId.empty())
        return "binance:spot:list:" + listClientId;
    const std::string listId = orderListId(row);
    if (!listId.empty())
        return "binance:spot:list:" + listId;
    key = resolveSpotTpSlGroupKey(resolveSpotGroupClientOrderId(row));
    if (!key.empty())
        return key;
    if (platformOf(row) == "BYBIT") {
        const std::string link = lowerTrimmed(row, "parentOrderLinkId");
        if (!link.empty())
            return "bybit:plink:" + link;
        const std::string parent = trimmed(row, "parentOrderId");
        if (!parent.empty())
            return "bybit:poid:" + parent;
    }
    return {};
}

// Identifies one order, not a group, so that two copies of it can be recognised. The "oid:",
// "cid:" and "fallback:" prefixes keep an order id from matching a client id with the same digits.
// Rows without ids fall back to symbol and time.
std::string buildSpotOpenOrderMergeKey(const Row& row)
{
    const std::string orderId = trimmed(row, "orderId");
    if (!orderId.empty())
        return "oid:" + orderId;
    const std::string clientId = resolveSpotGroupClientOrderId(row);
    if (!clientId.empty())
        return "cid:" + clientId;
    return "fallback:" + upperTrimmed(row, "symbol") + '|' + std::to_string(integerOf(row, "time"));
}

// The client id's ending outweighs the type: an order with the id "abc_tp" is a TP leg even if its
// type is plain LIMIT. Only without that ending does the type text decide.
bool isSpotTpOrder(const Row& row)
{
    const std::string cid = toLower(resolveSpotGroupClientOrderId(row));
    if (endsWith(cid, "_tp") || endsWith(cid, "tp"))
        return true;
    const std::string t = toUpper(resolveSpotOrderTypeValue(row));
    return contains(t, "TAKE_PROFIT") || (contains(t, "PROFIT") && !contains(t, "STOP_LOSS"));
}

// A type that merely begins with STOP, such as STOP_LIMIT, counts as a stop loss too.
// TAKE_PROFIT_LIMIT does not, as it neither begins with STOP nor contains LOSS.
bool isSpotSlOrder(const Row& row)
{
    const std::string cid = toLower(resolveSpotGroupClientOrderId(row));
    if (endsWith(cid, "_sl") || endsWith(cid, "sl"))
        return true;
    const std::string t = toUpper(resolveSpotOrderTypeValue(row));
    return contains(t, "STOP_LOSS") || startsWith(t, "STOP") || contains(t, "LOSS");
}

namespace {

// Says whether a group member is the "tp" or "sl" leg, or neither when the result is empty. The
// primary is recognised by address, so member must be the very object the primary pointer was
// taken from, and primary must not be null.
std::string legKind(const Row& member, const Row* primary, const std::string& side, double entry)
{
    if (&member == primary)
        return {};
    if (isSpotTpOrder(member))
        return "tp";
    if (isSpotSlOrder(member))
        return "sl";
    const std::string t = toUpper(resolveSpotOrderTypeValue(member));
    if (t != "LIMIT_MAKER" && t != "LIMIT")
        return {};
    const std::string listId = orderListId(member);
    // A plain limit order counts as a leg only when it shares the primary's list id or has a
    // negative workingTime. Other limit orders in the group say nothing about TP or SL.
    const bool inList = (!listId.empty() && listId == orderListId(*primary)) || integerOf(member, "workingTime") < 0;
    if (!inList)
        return {};
    const double v = firstPositive(member, {"takeProfitPrice", "stopLossPrice", "triggerPrice", "stopPrice", "price"});
    if (!(v > 0) || !(entry > 0) || side.empty())
        return {};
    // The side of the entry on which the price lies tells the leg. With a BUY entry at 100, a leg
    // at 110 is the TP and one at 95 the SL; for a SELL it is the reverse. A price equal to the
    // entry counts as SL.
    if (side == "BUY")
        return v > entry ? "tp" : "sl";
    return v < entry ? "tp" : "sl";
}

} // namespace

// Picks the entry order among the members as primary, copies it, and writes the levels found on
// the other legs into the copy. The members must not be empty, since the last resort is the first
// of them.
Row buildMergedSpotTpSlOpenOrder(const std::string& groupKey, const std::vector<const Row*>& members)
{
    const Row* primary = nullptr;
    // The primary is searched for in falling order of certainty, each pass running only if the one
    // before found nothing. A client id ending in "main" names the entry order outright.
    for (const Row* m : members) {
        const std::string cid = toLower(resolveSpotGroupClientOrderId(*m));
        if (endsWith(cid, "_main") || endsWith(cid, "main")) {
            primary = m;
            break;
        }
    }
    // A negative workingTime marks a leg that is still waiting, so the first member without one is
    // taken as the entry.
    if (!primary)
        for (const Row* m : members)
            if (integerOf(*m, "workingTime") >= 0) {
                primary = m;
                break;
            }
    // If every member has a negative workingTime, the first whose type is neither a take profit
    // nor a stop is taken.
    if (!primary)
        for (const Row* m : members) {
            const std::string t = toUpper(resolveSpotOrderTypeValue(*m));
            if (!contains(t, "TAKE_PROFIT") && !contains(t, "STOP_LOSS") && !startsWith(t, "STOP")) {
                primary = m;
                break;
            }
        }
    if (!primary)
        primary = members.front();
    Row merged = *primary;
    const std::string side = upperTrimmed(*primary, "side");
    const double entry = num(*primary, "price");
    double tp = 0;
    double sl = 0;
    // In an order list the leg is told by its type alone, and client ids are not consulted. Groups
    // with other keys go through legKind, which looks at the client id first.
    if (startsWith(groupKey, "binance:spot:list:")) {
        for (const Row* m : members) {
            if (m == primary)
                continue;
            const std::string t = toUpper(resolveSpotOrderTypeValue(*m));
            const double v = firstPositive(*m, {"takeProfitPrice", "stopLossPrice", "tp", "sl", "tpTriggerPx",
                                                "slTriggerPx", "triggerPrice", "stopPrice", "price"});
            if (!(v > 0))
                continue;
            if (startsWith(t, "STOP") || contains(t, "STOP_LOSS")) {
                sl = v;
            } else if (contains(t, "TAKE_PROFIT")) {
                tp = v;
            } else if (t == "LIMIT_MAKER" || t == "LIMIT") {
                // A limit leg has no TP or SL in its type, so its price is compared with the
                // entry. With a BUY at 100, a LIMIT_MAKER at 110 sets tp to 110. Without an entry
                // price or a side there is nothing to compare with, and the leg is skipped.
                if (!(entry > 0) || side.empty())
                    continue;
                if (side == "BUY")
                    (v > entry ? tp : sl) = v;
                else
                    (v < entry ? tp : sl) = v;
            }
        }
    } else {
        for (const Row* m : members) {
            const std::string kind = legKind(*m, primary, side, entry);
            if (kind == "tp") {
                const double v = firstPositive(*m, {"takeProfitPrice", "tp", "tpTriggerPx", "triggerPrice", "stopPrice", "price"});
                if (v > 0)
                    tp = v;
            } else if (kind == "sl") {
                const double v = firstPositive(*m, {"stopLossPrice", "sl", "slTriggerPx", "triggerPrice", "stopPrice", "price"});
                if (v > 0)
                    sl = v;
            }
        }
    }
    // Both spellings are written because readers of the row use either. When no leg gave a level,
    // the values copied from the primary stay as they were.
    if (tp > 0) {
        merged["takeProfitPrice"] = tp;
        merged["tp"] = tp;
    }
    if (sl > 0) {
        merged["stopLossPrice"] = sl;
        merged["sl"] = sl;
    }
    // The key is stored on the merged row so that it resolves to the same group wherever the key
    // is asked for again, as in the count and the cancel key.
    merged["groupKey"] = groupKey;
    merged["isGrouped"] = true;
    merged["groupedOrderCount"] = static_cast<std::int64_t>(members.size());
    JsonArray list;
    list.reserve(members.size());
    for (const Row* m : members)
        list.push_back(*m);
    // The members, the primary among them, are stored as copies, so the merged row does not depend
    // on the source rows staying alive.
    merged["groupedOrders"] = std::move(list);
    // The label is set here because resolveSpotTypeLabel returns an existing label first.
    // Otherwise the TP and SL just written could make the entry order read as a TP/SL order. The
    // type comes from the primary, not from the legs.
    const std::string t = toUpper(resolveSpotOrderTypeValue(*primary));
    if (contains(t, "LIMIT"))
        merged["typeLabel"] = s(textOf("limit_entrust_label"));
    else if (contains(t, "MARKET"))
        merged["typeLabel"] = s(textOf("market_entrust_label"));
    return merged;
}

// Returns one merged row for each group, in the order the groups first appear, followed by the
// ungrouped rows in their own order. A group with a single member is also rebuilt, so it too
// carries groupedOrders.
Rows mergeSpotOpenOrdersForUi(const Rows& rows)
{
    if (rows.empty())
        return rows;
    // The vector keeps the order of first appearance and the map only finds a group's place in it.
    // The member pointers point into the caller's rows, which stay alive until the merged rows
    // have been built.
    std::vector<std::pair<std::string, std::vector<const Row*>>> groups;
    std::unordered_map<std::string, std::size_t> index;
    std::unordered_set<std::string> mergedKeys;
    for (const auto& r : rows) {
        const std::string key = resolveSpotUiGroupKey(*r);
        if (key.empty())
            continue;
        auto [it, inserted] = index.try_emplace(key, groups.size());
        if (inserted)
            groups.emplace_back(key, std::vector<const Row*>{});
        groups[it->second].second.push_back(r.get());
        // Remembers the order behind each grouped row. The same order may also arrive as a row
        // without group ids, and the last loop must then leave that copy out.
        mergedKeys.insert(buildSpotOpenOrderMergeKey(*r));
    }
    if (groups.empty())
        return rows;
    Rows out;
    out.reserve(rows.size());
    for (const auto& [key, members] : groups)
        out.push_back(share(buildMergedSpotTpSlOpenOrder(key, members)));
    for (const auto& r : rows)
        if (resolveSpotUiGroupKey(*r).empty() && !mergedKeys.contains(buildSpotOpenOrderMergeKey(*r)))
            out.push_back(r);
    return out;
}

// Differs from resolveSpotUiGroupKey in that an existing groupKey is accepted only in the known
// forms; with another form the ids decide. It also understands the "qv_binance_spot_order_list_"
// client ids.
std::string resolveSpotTpSlGroupKeyForCount(const Row& row)
{
    const std::string group = trimmed(row, "groupKey");
    const std::string lowerGroup = toLower(group);
    if (startsWith(lowerGroup, "qv_spot_tpsl_") || startsWith(lowerGroup, "qvspottpsl")
        || startsWith(lowerGroup, "binance:spot:list:") || startsWith(lowerGroup, "bybit:"))
        return group;
    const std::string c = toLower(resolveSpotGroupClientOrderId(row));
    if (startsWith(c, "qv_spot_tpsl_"))
        return stripEnding(c, {"_main", "_tp", "_sl"});
    if (startsWith(c, "qvspottpsl"))
        return stripEnding(c, {"main", "tp", "sl"});
    if (startsWith(c, "qv_binance_spot_order_list_")) {
        const std::string stem = stripEnding(c, {"_main", "_tp", "_sl", "_list"});
        if (!stem.empty())
            return stem;
    }
    const std::string listId = orderListId(row);
    if (!listId.empty())
        return "binance:spot:list:" + listId;
    const std::string listClientId = trimmed(row, "listClientOrderId");
    if (!listClientId.empty())
        return "binance:spot:list:" + listClientId;
    if (platformOf(row) == "BYBIT") {
        const std::string link = lowerTrimmed(row, "parentOrderLinkId");
        if (!link.empty())
            return "bybit:plink:" + link;
        const std::string parent = trimmed(row, "parentOrderId");
        if (!parent.empty())
            return "bybit:poid:" + parent;
    }
    return {};
}

// Each distinct group counts once and each ungrouped row counts by itself. Three rows of one order
// list and one plain order give 1 + 1 = 2.
int countSpotOpenOrdersForDisplay(const Rows& rows)
{
    int alone = 0;
    std::unordered_set<std::string> keys;
    for (const auto& r : rows) {
        const std::string key = resolveSpotTpSlGroupKeyForCount(*r);
        if (key.empty())
            ++alone;
        else
            keys.insert(key);
    }
    return alone + int(keys.size());
}

// ---- display row ----

QString normalizeSpotSide(const Row& row)
{
    const std::string side = upperTrimmed(row, "side");
    if (equalsAny(side, {"BUY", "B", "BUY_OPEN"}))
        return QStringLiteral("BUY");
    if (equalsAny(side, {"SELL", "S", "SELL_OPEN"}))
        return QStringLiteral("SELL");
    return q(side);
}

// A market order without a price gives 0 even if an average fill price is present, so that the
// fill is not shown as its order price. The average serves only for other types.
double resolveSpotDisplayOrderPrice(const Row& row)
{
    const double p = firstPositive(row, {"price", "orderPrice", "orderPx", "ordPx", "px", "order-price"});
    if (p > 0)
        return p;
    const std::string type = toUpper(resolveSpotOrderTypeValue(row));
    if (contains(type, "MARKET") || TradeLineRuleSupport::hasMarketSemanticText(qtext(row, "typeLabel")))
        return 0;
    return firstPositive(row, {"avgPrice", "avgPx"});
}

double resolveSpotExplicitTriggerPrice(const Row& row)
{
    return firstPresentNum(row, {"explicitTriggerPrice", "triggerPrice", "stopPrice", "triggerPx"});
}

// The fields are tried in this order, and one that does not parse to a positive time is passed
// over. Update times stand before creation times, so an order that has both but no "time" or
// "openTime" shows its last update. 0 means no time was found.
std::int64_t resolveSpotOrderTime(const Row& row)
{
    for (std::string_view key : {"time", "openTime", "uTime", "updateTime", "updatedTime", "updated-at", "updatedAt",
                                 "cTime", "createTime", "createdTime", "created-at", "createdAt", "timestamp", "ts",
                                 "transactTime"}) {
        const std::int64_t t = parseTimeMs(get(row, key));
        if (t > 0)
            return t;
    }
    return 0;
}

// A label already on the row wins. Otherwise two questions pick the text: is there a limit price,
// and are there TP or SL signs in the type, the plan type or the levels. An order with price 100,
// takeProfitPrice 110 and no stop gets the limit take-profit label. The conditional labels come
// after TP and SL, since those orders can carry a trigger price as well.
QString resolveSpotTypeLabel(const Row& row)
{
    const QString own = qtext(row, "typeLabel");
    if (!own.isEmpty())
        return own;
    const std::string t = toUpper(resolveSpotOrderTypeValue(row));
    const std::string p = upper(row, "planType");
    const bool limit = contains(t, "LIMIT") || num(row, "price") > 0;
    const bool tp = contains(t, "TAKE_PROFIT") || contains(p, "PROFIT") || num(row, "takeProfitPrice") > 0;
    const bool sl = contains(t, "STOP_LOSS") || startsWith(t, "STOP") || contains(p, "LOSS")
        || num(row, "stopLossPrice") > 0;
    const char* key = nullptr;
    if (tp && sl)
        key = limit ? "limit_take_profit_stop_loss_label" : "market_take_profit_stop_loss_label";
    else if (tp)
        key = limit ? "limit_take_profit_label_compact" : "market_take_profit_label_compact";
    else if (sl)
        key = limit ? "limit_stop_loss_label_compact" : "market_stop_loss_label_compact";
    else if (containsAny(t, {"TRIGGER", "CONDITIONAL", "PLAN"}) || containsAny(p, {"PLAN", "TRIGGER"})
             || resolveSpotExplicitTriggerPrice(row) > 0)
        key = limit ? "conditional_limit_order_label" : "conditional_market_order_label";
    else
        key = limit ? "limit_entrust_label" : "market_entrust_label";
    return textOf(key);
}

namespace {

// Missing and null both become an empty string, so readers of the display row need not tell them
// apart.
Json rawOrEmpty(const Row& raw, std::string_view key)
{
    const Json* v = get(raw, key);
    return v && !v->is_null() ? *v : Json("");
}

Json rawElse(const Row& raw, std::string_view first, std::string_view second)
{
    const Json* v = firstPresent(raw, {first, second});
    return v ? *v : Json("");
}

// Unlike rawOrEmpty, a missing value stays null here, so that "not sent" can still be told from an
// empty string.
Json rawOrNull(const Row& raw, std::string_view key)
{
    const Json* v = get(raw, key);
    return v ? *v : Json();
}

// Takes the value the exchange reports if it is positive, else quantity times price, else quantity
// times trigger price. For example, 0.5 at a price of 200 gives 100. 0 means unknown, and the
// value text then shows "--".
double spotOrderValue(const Row& raw, double qty)
{
    const double direct = firstPresentNum(raw, {"orderValue", "quoteQty", "origQuoteOrderQty", "cumExecValue",
                                                "quoteExecutedQty"});
    if (direct > 0)
        return direct;
    const double price = firstPresentNum(raw, {"price", "orderPrice", "avgPrice"});
    if (qty > 0 && price > 0)
        return qty * price;
    const double trigger = resolveSpotExplicitTriggerPrice(raw);
    if (qty > 0 && trigger > 0)
        return qty * trigger;
    return 0;
}

} // namespace

// Copies a raw or merged order into a row with one fixed set of names, whichever spelling the
// exchange used. Most of this section's rules read these names, so a field they need has to be
// carried over here or it is lost.
Row buildSpotOpenOrderRow(const Row& raw)
{
    Row out;
    out.reserve(64);
    out["platform"] = rawOrEmpty(raw, "platform");
    out["account"] = rawOrEmpty(raw, "account");
    out["accountKey"] = rawOrEmpty(raw, "accountKey");
    const std::string rawSymbol = trimmed(raw, "symbol");
    // The symbol is kept in two forms: rawSymbol as the exchange wrote it, used for splitting the
    // assets and formatting numbers, and the normalised one.
    out["rawSymbol"] = rawSymbol;
    out["symbol"] = normalizeSymbol(rawSymbol);
    const SpotSymbolParts parts = resolveSpotSymbolParts(q(rawSymbol));
    out["baseAsset"] = s(parts.base);
    out["quoteAsset"] = s(parts.quote);
    out["side"] = s(normalizeSpotSide(raw));
    const std::string typeValue = resolveSpotOrderTypeValue(raw);
    out["type"] = typeValue;
    Row typed = raw;
    typed["type"] = typeValue;
    out["typeLabel"] = s(resolveSpotTypeLabel(typed));
    out["price"] = resolveSpotDisplayOrderPrice(raw);
    const double qty = firstPresentNum(raw, {"qty", "origQty", "size", "orderQty", "orderSize"});
    out["qty"] = qty;
    out["baseQty"] = num(raw, "baseQty");
    out["inputQuantity"] = firstPresentNum(raw, {"inputQuantity", "qty"});
    out["tgtCcy"] = rawOrEmpty(raw, "tgtCcy");
    out["tradeQuoteCcy"] = rawOrEmpty(raw, "tradeQuoteCcy");
    out["quantityUnit"] = rawOrEmpty(raw, "quantityUnit");
    const double executed =
        firstPresentNum(raw, {"executedQty", "filledQty", "cumExecQty", "accFillSz", "fillQuantity", "baseVolume"});
    out["executedQty"] = executed;
    out["filledQty"] = executed;
    out["quoteQty"] = num(raw, "quoteQty");
    out["quoteExecutedQty"] = firstPresentNum(raw, {"quoteExecutedQty", "cumExecValue"});
    out["orderValue"] = spotOrderValue(raw, qty);
    const double trigger = resolveSpotExplicitTriggerPrice(raw);
    // Both names get the same trigger price, so readers of either see one value.
    out["triggerPrice"] = trigger;
    out["stopPrice"] = trigger;
    out["takeProfitPrice"] = num(raw, "takeProfitPrice");
    out["stopLossPrice"] = num(raw, "stopLossPrice");
    out["status"] = rawOrEmpty(raw, "status");
    out["statusLabel"] = rawOrEmpty(raw, "statusLabel");
    out["time"] = static_cast<std::int64_t>(resolveSpotOrderTime(raw));
    out["orderId"] = rawOrEmpty(raw, "orderId");
    out["clientOrderId"] = rawElse(raw, "clientOrderId", "orderLinkId");
    out["ordId"] = rawElse(raw, "ordId", "orderId");
    out["clOrdId"] = rawElse(raw, "clOrdId", "clientOrderId");
    out["timeInForce"] = rawElse(raw, "timeInForce", "force");
    out["triggerDirection"] = rawOrEmpty(raw, "triggerDirection");
    out["orderFilter"] = rawOrEmpty(raw, "orderFilter");
    out["algoId"] = rawOrEmpty(raw, "algoId");
    out["clientAlgoId"] = rawElse(raw, "clientAlgoId", "algoClOrdId");
    out["algoClOrdId"] = rawElse(raw, "algoClOrdId", "clientAlgoId");
    out["planType"] = rawOrEmpty(raw, "planType");
    out["isPlan"] = strictFlag(raw, "isPlan");
    out["isAlgo"] = strictFlag(raw, "isAlgo");
    for (std::string_view key : {"attachAlgoOrds", "tpOrdPx", "tpTriggerPx", "tpOrdKind", "tpTriggerPxType",
                                 "slTriggerPx", "slOrdPx", "slTriggerPxType", "amendPxOnTriggerType"})
        out[key] = rawOrNull(raw, key);
    // The two tick fields stand in for each other: each prefers its own value and takes the
    // other's when its own is absent. Both are null when neither was sent.
    const Json* okxTick = firstPresent(raw, {"okxTickSz", "tickSz"});
    out["okxTickSz"] = okxTick ? *okxTick : Json();
    const Json* tick = firstPresent(raw, {"tickSz", "okxTickSz"});
    out["tickSz"] = tick ? *tick : Json();
    // A write whose outcome is unknown: its type column says so, and its cancel goes by the look-up.
    if (strictFlag(raw, "__outcomeUnknown")) {
        out["__outcomeUnknown"] = true;
        out["typeLabel"] = rawOrEmpty(raw, "typeLabel");
    }
    // The grouping made by buildMergedSpotTpSlOpenOrder has to survive this step, because the
    // cancel key and canModifySpotTpSl read it from the display row.
    out["groupKey"] = rawOrEmpty(raw, "groupKey");
    out["isGrouped"] = strictFlag(raw, "isGrouped");
    out["groupedOrderCount"] = integerOf(raw, "groupedOrderCount");
    const Json* members = get(raw, "groupedOrders");
    out["groupedOrders"] = members && members->is_array() ? *members : Json(JsonArray());
    // Read by the TP/SL rules: order lists and Bybit legs.
    for (std::string_view key : {"orderListId", "listClientOrderId", "isTpSl", "parentOrderId", "parentOrderLinkId",
                                 "orderLinkId"}) {
        const Json* v = get(raw, key);
        if (v && !v->is_null())
            out[key] = *v;
    }
    return out;
}

// An order can be sized in quote currency, in which case its qty is an amount of money and not of
// coins. It is recognised by its unit fields, or as a BUY without a price whose tradeQuoteCcy
// equals its quote asset. For these a positive base quantity is preferred, so one with qty 100 and
// baseQty 0.002 shows 0.002.
double resolveSpotDisplayOrderQuantity(const Row& row)
{
    const bool quoteSized = trimmed(row, "quantityUnit") == "quote" || trimmed(row, "tgtCcy") == "quote_ccy"
        || (normalizeSpotSide(row) == QLatin1String("BUY") && !trimmed(row, "tradeQuoteCcy").empty()
            && trimmed(row, "tradeQuoteCcy") == trimmed(row, "quoteAsset")
            && !(firstPositive(row, {"price", "orderPrice", "orderPx", "ordPx", "px"}) > 0));
    if (quoteSized) {
        const Json* v = firstPresent(row, {"baseQty", "resolvedBaseQty", "convertedBaseQty"});
        const double base = asNum(v);
        if (base > 0)
            return base;
    }
    return firstPresentNum(row, {"qty", "origQty", "size", "orderQty", "orderSize"});
}

QString resolveSpotDisplayOrderQuantityAsset(const Row& row)
{
    const bool quoteSized = trimmed(row, "quantityUnit") == "quote" || trimmed(row, "tgtCcy") == "quote_ccy";
    const QString base = qtext(row, "baseAsset");
    if (!quoteSized)
        return base;
    if (!base.isEmpty())
        return base;
    const QString quote = qtext(row, "quoteAsset");
    return quote.isEmpty() ? qtext(row, "tradeQuoteCcy") : quote;
}

QString buildSpotQtyText(const Row& row, bool executed)
{
    const double x = executed ? num(row, "executedQty") : resolveSpotDisplayOrderQuantity(row);
    // Written as a negated comparison so that a NaN, for which every comparison is false, also
    // ends up as "--".
    if (!(x > 0))
        return QStringLiteral("--");
    const QString asset = executed ? qtext(row, "baseAsset") : resolveSpotDisplayOrderQuantityAsset(row);
    const QString number = GeneralUtils::formatDecimalText(Json(x), std::nullopt, true, true, qtext(row, "rawSymbol"));
    return asset.isEmpty() || asset == QLatin1String("--") ? number : number + u' ' + asset;
}

QString buildSpotOrderValueText(const Row& row)
{
    const double v = spotOrderValue(row, num(row, "qty"));
    if (!(v > 0))
        return QStringLiteral("--");
    const QString asset = qtext(row, "quoteAsset");
    const QString number = GeneralUtils::formatDecimalText(Json(v), std::nullopt, true, true, qtext(row, "rawSymbol"));
    return asset.isEmpty() || asset == QLatin1String("--") ? number : number + u' ' + asset;
}

QString formatSpotOrderTime(const Json* value)
{
    const std::int64_t t = parseTimeMs(value);
    return t > 0 ? GeneralUtils::formatTimestamp(qint64(t)) : QStringLiteral("--");
}

// Folds the many names of a resting order into one "waiting" text. Status labels are compared with
// the translated texts, so they match only when written in the current language; the status codes
// work in any language.
QString resolveSpotStatusText(const Row& row)
{
    QString t = qtext(row, "statusLabel");
    if (t.isEmpty())
        t = qtext(row, "status");
    const std::string status = upperTrimmed(row, "status");
    const bool bybit = platformOf(row) == "BYBIT";
    const bool waiting = t == textOf("new_status_label") || t == textOf("unfilled_label") || t == textOf("pending_fill_label")
        || equalsAny(status, {"NEW", "PENDING_NEW", "LIVE", "SUBMITTED", "PRE_SUBMITTED", "CREATED", "EFFECTIVE",
                              "ORDERING"})
        || (bybit && (t == textOf("triggered_label") || status == "TRIGGERED" || status == "UNTRIGGERED"));
    if (waiting)
        return textOf("waiting_match_label");
    if (t.isEmpty())
        return QStringLiteral("--");
    const std::string platform = platformOf(row);
    // OKX and Bybit orders use the word for revoked in place of the one for cancelled.
    if ((platform == "OKX" || bybit) && t == textOf("canceled_label"))
        return textOf("revoked_label");
    return t;
}

QColor resolveSpotStatusColor(const Row& row)
{
    static const QColor blue = QColor::fromRgba(0xFF32A5E4);
    static const QColor green = QColor::fromRgba(0xFF5ECC89);
    static const QColor red = QColor::fromRgba(0xFFED201D);
    static const QColor grey = QColor::fromRgba(0xFF808080);
    const QString text = resolveSpotStatusText(row);
    const QString status = q(upperTrimmed(row, "status"));
    const QString joined = status + u' ' + text.toUpper();
    // An empty word has to be refused first, because every string contains the empty string and a
    // missing translation would then match every row.
    auto has = [&](const QString& word) { return !word.isEmpty() && (joined.contains(word.toUpper()) || text.contains(word)); };
    // The waiting test must come before the word search below: a Bybit order with status
    // UNTRIGGERED contains TRIGGER and would otherwise turn green.
    if (text == textOf("waiting_match_label") || status == QLatin1String("NEW") || status == QLatin1String("PENDING_NEW"))
        return blue;
    if (joined.contains(QLatin1String("FILLED")) || joined.contains(QLatin1String("COMPLETE"))
        || joined.contains(QLatin1String("TRIGGER")) || has(textOf("filled_label")) || has(textOf("triggered_label")))
        return green;
    if (joined.contains(QLatin1String("PARTIAL")))
        return blue;
    for (const char* word : {"CANCEL", "REJECT", "FAIL", "EXPIRE", "ERROR"})
        if (joined.contains(QLatin1String(word)))
            return red;
    for (const char* key : {"revoked_label", "canceled_label", "rejected_label", "failed_status_label"})
        if (has(textOf(key)))
            return red;
    return grey;
}

// ---- cancel ----

QString buildSpotCancelKey(const Row& row)
{
    const std::string acc = trimmed(row, "accountKey");
    const std::string sym = toUpper(trim(text(present(row, "rawSymbol") ? get(row, "rawSymbol") : get(row, "symbol"))));
    const std::string base = acc + '|' + sym;
    // The group key comes first, so the rows of one group share one cancel state. The id's name is
    // part of the key, which keeps equal numbers from different id fields apart.
    for (auto [field, name] : {std::pair{"groupKey", "group"}, std::pair{"orderId", "orderId"},
                               std::pair{"clientOrderId", "clientOrderId"}, std::pair{"algoId", "algoId"}}) {
        const std::string id = trimmed(row, field);
        if (!id.empty())
            return q(base + '|' + name + ':' + id);
    }
    return q(base);
}

// ---- TP/SL editing ----

bool canModifySpotTpSl(const Row& row)
{
    const std::string platform = platformOf(row);
    const bool hasTpSl = firstPositive(row, {"takeProfitPrice", "tpTriggerPx"}) > 0
        || firstPositive(row, {"stopLossPrice", "slTriggerPx"}) > 0;
    const Json* members = get(row, "groupedOrders");
    const bool grouped = members && members->is_array() && !members->get_array().empty();
    if (platform == "OKX") {
        const Json* attach = get(row, "attachAlgoOrds");
        // On OKX any id is enough, so an order without TP or SL can be given one.
        return (attach && attach->is_array() && !attach->get_array().empty()) || !trimmed(row, "algoId").empty()
            || !trimmed(row, "clientAlgoId").empty() || hasTpSl || !trimmed(row, "orderId").empty()
            || !trimmed(row, "clientOrderId").empty();
    }
    if (platform == "BYBIT") {
        const std::string cid = lowerTrimmed(row, "clientOrderId");
        // A Bybit leg is a TP/SL order with a parent, or one whose client id ends in "_tp" or
        // "_sl". By itself it cannot be edited; the merged row that holds its group can.
        const bool leg = (strictFlag(row, "isTpSl")
                          && (!trimmed(row, "parentOrderId").empty() || !trimmed(row, "parentOrderLinkId").empty()))
            || endsWith(cid, "_tp") || endsWith(cid, "_sl");
        return hasTpSl && (!leg || grouped);
    }
    // On Binance the order must already have a TP or SL and belong to an order list or a merged
    // group.
    if (platform == "BINANCE")
        return hasTpSl && (!orderListId(row).empty() || !trimmed(row, "listClientOrderId").empty() || grouped);
    // On Bitget ordinary orders qualify, while plan, algo and trigger orders do not.
    if (platform == "BITGET")
        return !strictFlag(row, "isPlan") && !strictFlag(row, "isAlgo") && !(resolveSpotExplicitTriggerPrice(row) > 0);
    return false;
}

QString resolveSpotTpSlUnsupportedMessage(const Row& row)
{
    static const QHash<QString, QString> names{{QStringLiteral("BITGET"), QStringLiteral("Bitget")},
                                               {QStringLiteral("BYBIT"), QStringLiteral("Bybit")},
                                               {QStringLiteral("BINANCE"), QStringLiteral("Binance")},
                                               {QStringLiteral("OKX"), QStringLiteral("OKX")},
                                               {QStringLiteral("HTX"), QStringLiteral("HTX")}};
    // A platform missing from the table gets the general message, which names no platform.
    const auto it = names.constFind(q(platformOf(row)));
    if (it == names.cend())
        return textOf("current_platform_spot_open_order_tpsl_modify_unsupported");
    return lookUpTextWithParams(QStringLiteral("spot_open_order_tpsl_modify_unsupported"),
                                {{QStringLiteral("platform"), TradePlatform::displayName(it.value())}});
}

// Built from the order's content, without order ids and without TP or SL, so the key stays the
// same while those levels change. A new price or quantity gives a new key.
QString buildSpotOpenOrderTpSlKey(const Row& row, const std::vector<JsonObject>& storedAccounts)
{
    const QString account = resolveRowAccountKey(row, storedAccounts);
    const std::string symbol = normalizeSymbol(text(present(row, "rawSymbol") ? get(row, "rawSymbol") : get(row, "symbol")));
    // The fixed number of decimals makes 1.5 and "1.50" produce the same part. A missing or
    // non-positive number becomes "0", so a market order without a price still has a key.
    auto part = [](const Json* v) {
        const double d = asNum(v);
        return d > 0 ? fixed8(d) : std::string("0");
    };
    const std::string price = part(firstPresent(row, {"price", "orderPrice", "orderPx", "ordPx", "px"}));
    const std::string qty = part(firstPresent(row, {"qty", "size", "newSize", "baseQty"}));
    return account + u'|' + q(symbol) + u'|' + q(upperTrimmed(row, "side")) + u'|' + q(upperTrimmed(row, "type"))
        + u'|' + qtext(row, "planType") + QStringLiteral("|p:") + q(price) + QStringLiteral("|q:") + q(qty);
}

// With qty 1 and 0.4 executed this gives 0.6. When nothing beyond the 1e-8 tolerance is left it
// returns the whole quantity, not 0; callers that need 0 for a filled order use
// resolveSpotOpenOrderUnfilledQty.
double resolveSpotOpenOrderRemainingQty(const Row& row)
{
    const double qty = num(row, "qty");
    const double executed = present(row, "executedQty") ? num(row, "executedQty") : num(row, "filledQty");
    const double left = qty - executed;
    if (left > 1e-8)
        return left;
    return qty > 0 ? qty : 0;
}

// Same subtraction as resolveSpotOpenOrderRemainingQty, but a filled order gives 0. The tolerance
// keeps a rounding remainder such as 1e-17 from counting as unfilled.
double resolveSpotOpenOrderUnfilledQty(const Row& row)
{
    const double qty = num(row, "qty");
    const double executed = present(row, "executedQty") ? num(row, "executedQty") : num(row, "filledQty");
    const double left = qty - executed;
    return qty > 0 && left > 1e-8 ? left : 0;
}

// Decided from the prices alone, not from the type text. A price of 100 with a trigger of 95 gives
// limitStopLoss; the same trigger without a price gives marketStopLoss.
OrderTypeKind resolveSpotOpenOrderTypeKindForModify(const Row& row)
{
    const bool limit = num(row, "price") > 0;
    if (resolveSpotExplicitTriggerPrice(row) > 0)
        return limit ? OrderTypeKind::limitStopLoss : OrderTypeKind::marketStopLoss;
    return limit ? OrderTypeKind::limit : OrderTypeKind::market;
}

// ---- board ----

SpotOpenOrderBoard::SpotOpenOrderBoard(QObject* parent)
    : QObject(parent)
{
}

// An empty optional leaves that side's pending value untouched. Setting a value again renews its
// time stamp, and with it its lifetime.
void SpotOpenOrderBoard::setPendingTpSl(const Row& row, std::optional<double> tp, std::optional<double> sl)
{
    const QString key = keyOf(row);
    const qint64 now = Clock::instance().epochMs();
    if (tp)
        m_tp.insert(key, {*tp, now});
    if (sl)
        m_sl.insert(key, {*sl, now});
    if (tp || sl)
        emit pendingChanged();
}

void SpotOpenOrderBoard::clearPendingTpSl(const Row& row, bool clearTp, bool clearSl)
{
    const QString key = keyOf(row);
    // The single | is deliberate: with || a removed TP would stop the SL from being removed as
    // well.
    const bool removed = (clearTp && m_tp.remove(key)) | (clearSl && m_sl.remove(key));
    if (removed)
        emit pendingChanged();
}

// An expired value is already ignored here, before cleanupExpired removes it, so correct display
// does not depend on when the clean-up runs. The empty-map test avoids building a key for every
// row when nothing is pending.
std::optional<double> SpotOpenOrderBoard::readPending(const QHash<QString, Pending>& map, const Row& row) const
{
    if (map.isEmpty())
        return std::nullopt;
    const auto it = map.constFind(keyOf(row));
    if (it == map.cend() || Clock::instance().epochMs() - it->stampedAt > kLifetimeMs)
        return std::nullopt;
    return it->value;
}

std::optional<double> SpotOpenOrderBoard::pendingTp(const Row& row) const
{
    return readPending(m_tp, row);
}

std::optional<double> SpotOpenOrderBoard::pendingSl(const Row& row) const
{
    return readPending(m_sl, row);
}

double SpotOpenOrderBoard::displayTp(const Row& row, double fallback) const
{
    // A pending 0 is still a value and is shown as such; the fallback is used only when nothing is
    // pending.
    return pendingTp(row).value_or(fallback);
}

double SpotOpenOrderBoard::displaySl(const Row& row, double fallback) const
{
    return pendingSl(row).value_or(fallback);
}

// Does nothing while no value is pending or a run is already waiting. Calls made in the meantime
// are dropped, and the run uses the rows of the call that scheduled it.
void SpotOpenOrderBoard::scheduleReconcile(const Rows& rows)
{
    if (!hasPending() || m_reconcileScheduled)
        return;
    m_reconcileScheduled = true;
    // The board may be destroyed before the callback runs, so it is held through a QPointer. The
    // rows are captured by value for the same reason.
    QPointer<SpotOpenOrderBoard> self(this);
    Clock::instance().afterFrame([self, rows] {
        if (!self)
            return;
        // The flag is reset before anything else is decided, or no later reconcile could be
        // scheduled.
        self->m_reconcileScheduled = false;
        if (!self->m_closed)
            self->reconcile(rows);
    });
}

void SpotOpenOrderBoard::cleanupExpired()
{
    const qint64 now = Clock::instance().epochMs();
    const auto before = m_tp.size() + m_sl.size();
    // Uses the same strict comparison as readPending, so a value is removed exactly when it is no
    // longer shown.
    for (auto* map : {&m_tp, &m_sl})
        map->removeIf([&](const auto& it) { return now - it.value().stampedAt > kLifetimeMs; });
    if (m_tp.size() + m_sl.size() != before)
        emit pendingChanged();
}

// Drops pending values the given rows make needless: those the exchange now reports itself and
// those whose order has disappeared.
void SpotOpenOrderBoard::reconcile(const Rows& rows)
{
    if (!hasPending())
        return;
    const auto before = m_tp.size() + m_sl.size();
    const qint64 now = Clock::instance().epochMs();
    const qint64 at = now;
    cleanupExpired();
    QSet<QString> seen;
    for (const auto& r : rows) {
        const QString key = keyOf(*r);
        seen.insert(key);
        for (auto [map, field] : {std::pair{&m_tp, "takeProfitPrice"}, std::pair{&m_sl, "stopLossPrice"}}) {
            const auto it = map->constFind(key);
            if (it == map->cend())
                continue;
            // A match alone is not enough: the value must also be at least kConfirmedAfterMs old,
            // so one set a moment ago stays even if the row already agrees. A stamp below 1 counts
            // as old enough.
            if (nearlyEqual(it->value, num(*r, field)) && (it->stampedAt < 1 || at - it->stampedAt >= kConfirmedAfterMs))
                map->remove(key);
        }
    }
    // A value whose order is not among the rows is kept until it is older than kGoneAfterMs, so an
    // order missing briefly from the list does not lose its pending TP or SL.
    for (auto* map : {&m_tp, &m_sl})
        map->removeIf([&](const auto& it) { return !seen.contains(it.key()) && now - it.value().stampedAt > kGoneAfterMs; });
    if (m_tp.size() + m_sl.size() != before)
        emit pendingChanged();
}

void SpotOpenOrderBoard::setCanceling(const Row& row, bool on)
{
    const QString key = buildSpotCancelKey(row);
    // In both directions the result says whether the set really changed, so marking a row twice
    // emits the signal once. The comma expression inserts the key and then yields true.
    const bool changed = on ? (!m_canceling.contains(key) && (m_canceling.insert(key), true)) : m_canceling.remove(key);
    if (changed)
        emit cancelingChanged();
}

} // namespace morvi::home_tables
