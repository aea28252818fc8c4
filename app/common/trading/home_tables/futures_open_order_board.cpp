#include "common/trading/home_tables/futures_open_order_board.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <unordered_map>

#include <QPointer>

#include "common/i18n/translation.h"
#include "global/clock.h"

namespace morvi::home_tables {

namespace {

QString textOf(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

bool isAlgoOrPlan(const Row& row)
{
    return strictFlag(row, "isAlgo") || strictFlag(row, "isPlan");
}

bool isReducing(const Row& row)
{
    return strictFlag(row, "reduceOnly") || strictFlag(row, "closePosition");
}

std::int64_t openOrderTime(const Row& row)
{
    for (std::string_view key : {"time", "openTime", "updateTime", "createdTime", "createTime", "ts"}) {
        const std::int64_t t = parseTimeMs(get(row, key));
        if (t > 0)
            return t;
    }
    return 0;
}

std::string firstNonEmptyTrimmed(const Row& row, Keys keys)
{
    for (std::string_view k : keys) {
        std::string t = trimmed(row, k);
        if (!t.empty())
            return t;
    }
    return {};
}

// Server or client ids of a row, leaving out the placeholders of a pending edit.
bool hasOwnOrderId(const Row& row)
{
    const IdentityFieldTokens t = resolveIdentityFieldTokens(row);
    for (const QString* v : {&t.orderId, &t.clientOrderId, &t.orderLinkId, &t.algoId, &t.clientAlgoId})
        if (!v->isEmpty() && !v->startsWith(QLatin1String(kPendingIdPrefix.data())))
            return true;
    for (std::string_view key : {"pendingSourceOrderId", "pendingSourceClientOrderId", "pendingSourceOrderLinkId",
                                 "pendingSourceAlgoId", "pendingSourceClientAlgoId"})
        if (!trimmed(row, key).empty())
            return true;
    return false;
}

QSet<QString> ownIdentityTokens(const Row& row)
{
    QSet<QString> tokens = resolveIdentityTokens(row);
    for (auto it = tokens.begin(); it != tokens.end();)
        it = it->startsWith(QLatin1String(kPendingIdPrefix.data())) ? tokens.erase(it) : std::next(it);
    return tokens;
}

void syncPendingTpSlFields(Row& entry, bool slChanged, bool tpChanged, double sl, double tp)
{
    if (tpChanged) {
        for (std::string_view k : {"tp", "tpTriggerPx", "takeProfit", "tpPx"})
            entry[k] = tp;
        entry["tpOrdPx"] = FuturesOpenOrderBoard::resolvePendingTpSlOrderPrice(get(entry, "tpOrdPx"), tp);
    }
    if (slChanged) {
        for (std::string_view k : {"sl", "slTriggerPx", "stopLoss", "slPx"})
            entry[k] = sl;
        entry["slOrdPx"] = FuturesOpenOrderBoard::resolvePendingTpSlOrderPrice(get(entry, "slOrdPx"), sl);
    }
    Json* attach = entry.if_contains("attachAlgoOrds");
    if (!attach || !attach->is_array() || attach->get_array().empty())
        return;
    JsonArray copy;
    copy.reserve(attach->get_array().size());
    for (const Json& item : attach->get_array()) {
        if (!item.is_object()) {
            copy.push_back(item);
            continue;
        }
        JsonObject leg = item.get_object();
        auto hasAny = [&](Keys keys) {
            for (std::string_view k : keys)
                if (leg.contains(k))
                    return true;
            return false;
        };
        if (tpChanged && hasAny({"tpTriggerPx", "tpOrdPx", "tpOrdKind", "takeProfit", "tpPx"})) {
            for (std::string_view k : {"tpTriggerPx", "takeProfit", "tpPx"})
                leg[k] = tp;
            leg["tpOrdPx"] = FuturesOpenOrderBoard::resolvePendingTpSlOrderPrice(leg.if_contains("tpOrdPx"), tp);
        }
        if (slChanged && hasAny({"slTriggerPx", "slOrdPx", "stopLoss", "slPx"})) {
            for (std::string_view k : {"slTriggerPx", "stopLoss", "slPx"})
                leg[k] = sl;
            leg["slOrdPx"] = FuturesOpenOrderBoard::resolvePendingTpSlOrderPrice(leg.if_contains("slOrdPx"), sl);
        }
        copy.push_back(std::move(leg));
    }
    *attach = std::move(copy);
}

// The Binance order group of a row: its group key, else the order-list stem of its client id.
std::string binanceGroupKey(const Row& row)
{
    if (platformOf(row) != "BINANCE")
        return {};
    std::string group = trimmed(row, "groupKey");
    if (!group.empty())
        return group;
    std::string id = trimmed(row, "clientAlgoId");
    if (id.empty())
        id = trimmed(row, "clientOrderId");
    if (id.empty())
        return {};
    if (startsWith(id, "qv_otsl_")) {
        const auto cut = id.rfind('_');
        return id.substr(0, cut);
    }
    const std::string up = toUpper(id);
    if (contains(up, "OTOCO") || contains(up, "OCO")) {
        std::size_t end = id.size();
        while (end > 0 && id[end - 1] >= '0' && id[end - 1] <= '9')
            --end;
        if (end < id.size() && end > 0 && id[end - 1] == '_')
            return id.substr(0, end - 1);
        return id;
    }
    return {};
}

std::string normalizedSide(const Row& row)
{
    const std::string side = upperTrimmed(row, "side");
    return side == "BUY" || side == "SELL" ? side : std::string();
}

const Row* binancePrimary(const std::vector<const Row*>& members)
{
    auto clientId = [](const Row& r) {
        std::string id = trimmed(r, "clientAlgoId");
        return id.empty() ? trimmed(r, "clientOrderId") : id;
    };
    const std::vector<std::function<bool(const Row&)>> criteria{
        [](const Row& r) { return static_cast<long long>(std::trunc(num(r, "strategySubId"))) == 1; },
        [](const Row& r) {
            return present(r, "firstDrivenId") && !trimmed(r, "firstDrivenId").empty()
                && static_cast<long long>(std::trunc(num(r, "firstDrivenId"))) == 0;
        },
        [&](const Row& r) { return endsWith(toLower(clientId(r)), "_main"); },
        [&](const Row& r) {
            const std::string id = clientId(r);
            const std::string up = toUpper(id);
            return (contains(up, "OTOCO") || contains(up, "OCO")) && endsWith(id, "_1");
        },
        [](const Row& r) { return !lenientBool(r, "reduceOnly") && !lenientBool(r, "closePosition"); },
    };
    for (const auto& criterion : criteria)
        for (const Row* m : members)
            if (criterion(*m) && !normalizedSide(*m).empty())
                return m;
    return nullptr;
}

} // namespace

Rows FuturesOpenOrderAssembly::rowsOfTab(int tab) const
{
    Rows out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (tabs[i] == tab)
            out.push_back(rows[i]);
    return tab == tpSlTab ? splitOkxTpSlRowsForDisplay(out) : out;
}

int FuturesOpenOrderAssembly::countOfTab(int tab) const
{
    int count = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (tabs[i] != tab)
            continue;
        if (tab == tpSlTab && platformOf(*rows[i]) == "OKX") {
            const int legs = (extractOrderTakeProfitPrice(*rows[i]) > 0) + (extractOrderStopLossPrice(*rows[i]) > 0);
            count += std::max(1, legs);
        } else {
            ++count;
        }
    }
    return count;
}

QString resolveOkxTpSlLegTypeLabel(const Row& row, bool takeProfit)
{
    const QString limitWord = textOf("limit_keyword");
    const bool limit = (!limitWord.isEmpty() && q(text(row, "typeLabel")).contains(limitWord))
        || contains(upper(row, "type"), "LIMIT") || num(row, "price") > 0;
    const QString prefix = limit ? textOf("limit_label") : textOf("market_keyword");
    return prefix + (takeProfit ? textOf("take_profit") : textOf("stop_loss"));
}

Rows splitOkxTpSlRowsForDisplay(const Rows& rows)
{
    if (rows.empty())
        return rows;
    Rows out;
    out.reserve(rows.size());
    for (const auto& ref : rows) {
        const Row& row = *ref;
        if (platformOf(row) != "OKX") {
            out.push_back(ref);
            continue;
        }
        const double tp = extractOrderTakeProfitPrice(row);
        const double sl = extractOrderStopLossPrice(row);
        if (!(tp > 0) && !(sl > 0)) {
            out.push_back(ref);
            continue;
        }
        const std::string id = text(present(row, "orderId") ? get(row, "orderId") : get(row, "algoId"));
        if (tp > 0) {
            Row leg = row;
            leg["takeProfitPrice"] = tp;
            leg["stopLossPrice"] = 0.0;
            leg["stopPrice"] = tp;
            leg["typeLabel"] = s(resolveOkxTpSlLegTypeLabel(row, true));
            leg["okxTpSlSplitLeg"] = "TP";
            leg["okxTpSlSplitKey"] = id + "_tp";
            out.push_back(share(std::move(leg)));
        }
        if (sl > 0) {
            Row leg = row;
            leg["takeProfitPrice"] = 0.0;
            leg["stopLossPrice"] = sl;
            leg["stopPrice"] = sl;
            leg["typeLabel"] = s(resolveOkxTpSlLegTypeLabel(row, false));
            leg["okxTpSlSplitLeg"] = "SL";
            leg["okxTpSlSplitKey"] = id + "_sl";
            out.push_back(share(std::move(leg)));
        }
    }
    return out;
}

FuturesOpenOrderBoard::FuturesOpenOrderBoard(QObject* parent)
    : QObject(parent)
{
}

void FuturesOpenOrderBoard::setListFilter(HomeListFilter filter)
{
    m_filter = std::move(filter);
    ++m_filterRevision;
}

// ---- assembly ----

std::shared_ptr<const FuturesOpenOrderAssembly> FuturesOpenOrderBoard::assemble(const Rows& rows, bool useListFilters)
{
    const qint64 now = Clock::instance().epochMs();
    const OpenOrderKeywords keywords = OpenOrderKeywords::current();
    CacheKey key;
    key.rows.reserve(rows.size());
    for (const auto& r : rows)
        key.rows.push_back(r.get());
    key.useListFilters = useListFilters;
    key.pendingRevision = m_pendingRevision;
    key.filterRevision = m_filterRevision;
    key.language = keywords.conditional + u'|' + keywords.takeProfitLabel + u'|' + keywords.stopLossLabel;
    if (m_cache && m_cacheKey && now < m_cacheValidUntilMs && m_cacheKey->rows == key.rows
        && m_cacheKey->useListFilters == key.useListFilters && m_cacheKey->pendingRevision == key.pendingRevision
        && m_cacheKey->filterRevision == key.filterRevision && m_cacheKey->language == key.language)
        return m_cache;

    ++m_runs;
    Rows list = useListFilters ? applyFilters(rows, m_filter) : rows;
    list = applyPendingRows(list, useListFilters);
    list = attachHtxTpSl(list);
    std::erase_if(list, [](const RowRef& r) {
        return platformOf(*r) == "HTX" && strictFlag(*r, "htxInternalTpSlRow");
    });

    // Newest first; equal times by account, symbol, side, type, then input order.
    if (list.size() >= 2) {
        struct SortKey
        {
            std::int64_t time;
            std::string account, symbol, side, type;
            std::size_t index;
        };
        std::vector<SortKey> keys;
        keys.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Row& r = *list[i];
            keys.push_back({openOrderTime(r), text(r, "accountKey"), upper(r, "symbol"), upper(r, "side"),
                            upper(r, "type"), i});
        }
        std::vector<std::size_t> order(list.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const SortKey& x = keys[a];
            const SortKey& y = keys[b];
            if (x.time != y.time)
                return x.time > y.time;
            if (int c = x.account.compare(y.account))
                return c < 0;
            if (int c = x.symbol.compare(y.symbol))
                return c < 0;
            if (int c = x.side.compare(y.side))
                return c < 0;
            if (int c = x.type.compare(y.type))
                return c < 0;
            return x.index < y.index;
        });
        Rows sorted;
        sorted.reserve(list.size());
        for (std::size_t i : order)
            sorted.push_back(list[i]);
        list = std::move(sorted);
    }

    auto result = std::make_shared<FuturesOpenOrderAssembly>();
    if (!list.empty()) {
        list = groupBinance(list);
        result->rows = stabilize(list);
    }
    result->tabs.reserve(result->rows.size());
    for (const auto& r : result->rows)
        result->tabs.push_back(resolveFuturesOpenOrderType(*r, keywords));

    qint64 validUntil = std::numeric_limits<qint64>::max();
    for (const auto& slot : m_pending)
        validUntil = std::min(validUntil, slot.stampedAt + kPendingLifetimeMs + 1);
    m_cacheValidUntilMs = validUntil;
    m_cacheKey = std::move(key);
    m_cache = result;
    return result;
}

Rows FuturesOpenOrderBoard::attachHtxTpSl(const Rows& rows) const
{
    if (rows.empty())
        return rows;
    static const std::initializer_list<std::string_view> relatedIdKeys{
        "relatedOrderId", "relationOrderId", "relation_order_id", "relate_order_id", "source_order_id",
        "sourceOrderId", "parent_order_id", "parentOrderId", "mainOrderId", "main_order_id"};
    static const std::initializer_list<std::string_view> relatedClientIdKeys{
        "relatedClientOrderId", "relationClientOrderId", "relation_client_order_id", "source_client_order_id",
        "sourceClientOrderId", "parent_client_order_id", "parentClientOrderId", "mainClientOrderId",
        "main_client_order_id"};
    const OpenOrderKeywords keywords = OpenOrderKeywords::current();
    // Primaries by account, symbol and id: a TP/SL order attaches only to the order its related ids name.
    std::unordered_map<std::string, std::size_t> primaries;
    std::vector<std::size_t> tpSlOrders;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = *rows[i];
        if (platformOf(r) != "HTX")
            continue;
        const std::string scope = trimmed(r, "accountKey") + '|' + upperTrimmed(r, "symbol") + '|';
        if (!isAlgoOrPlan(r)) {
            for (std::string_view k : {"orderId", "clientOrderId"}) {
                const std::string id = trimmed(r, k);
                if (!id.empty())
                    primaries[scope + id] = i;
            }
        } else if (isTpSlOrderLike(r, keywords)) {
            tpSlOrders.push_back(i);
        }
    }
    if (primaries.empty() || tpSlOrders.empty())
        return rows;
    Rows out = rows;
    std::unordered_map<std::size_t, Row> targets;
    for (std::size_t i : tpSlOrders) {
        const Row& t = *rows[i];
        const double tp = extractOrderTakeProfitPrice(t);
        const double sl = extractOrderStopLossPrice(t);
        if (!(tp > 0) && !(sl > 0))
            continue;
        const std::string scope = trimmed(t, "accountKey") + '|' + upperTrimmed(t, "symbol") + '|';
        std::optional<std::size_t> target;
        const std::string relatedId = firstNonEmptyTrimmed(t, relatedIdKeys);
        if (!relatedId.empty())
            if (auto it = primaries.find(scope + relatedId); it != primaries.end())
                target = it->second;
        if (!target) {
            const std::string relatedClientId = firstNonEmptyTrimmed(t, relatedClientIdKeys);
            if (!relatedClientId.empty())
                if (auto it = primaries.find(scope + relatedClientId); it != primaries.end())
                    target = it->second;
        }
        if (!target)
            continue;
        auto [it, inserted] = targets.try_emplace(*target, *rows[*target]);
        if (tp > 0)
            it->second["takeProfitPrice"] = tp;
        if (sl > 0)
            it->second["stopLossPrice"] = sl;
    }
    for (auto& [index, row] : targets)
        out[index] = share(std::move(row));
    return out;
}

Rows FuturesOpenOrderBoard::groupBinance(const Rows& rows) const
{
    struct Group
    {
        std::string key;
        std::vector<const Row*> members;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> groupIndex;
    // A slot holds a row index (>= 0) or a group (-1 - group index).
    std::vector<long long> places;
    places.reserve(rows.size());
    bool any = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = *rows[i];
        const std::string key = binanceGroupKey(r);
        if (key.empty()) {
            places.push_back(static_cast<long long>(i));
            continue;
        }
        any = true;
        // Client-id stems are only unique within one account and symbol.
        const std::string scoped = trimmed(r, "accountKey") + '|' + upperTrimmed(r, "symbol") + '|' + key;
        auto [it, inserted] = groupIndex.try_emplace(scoped, groups.size());
        if (inserted) {
            groups.push_back({key, {}});
            places.push_back(-1 - static_cast<long long>(it->second));
        }
        groups[it->second].members.push_back(&r);
    }
    if (!any)
        return rows;
    const QString marketTpSl = textOf("market_take_profit_stop_loss_label");
    const QString limitTpSl = textOf("limit_take_profit_stop_loss_label");
    Rows out;
    out.reserve(places.size());
    for (long long place : places) {
        if (place >= 0) {
            out.push_back(rows[std::size_t(place)]);
            continue;
        }
        const Group& g = groups[std::size_t(-1 - place)];
        double tp = 0;
        double sl = 0;
        JsonArray members;
        members.reserve(g.members.size());
        for (const Row* m : g.members) {
            const double mtp = extractOrderTakeProfitPrice(*m);
            const double msl = extractOrderStopLossPrice(*m);
            if (mtp > 0)
                tp = mtp;
            if (msl > 0)
                sl = msl;
            members.push_back(*m);
        }
        const Row* primary = binancePrimary(g.members);
        const Row& base = primary ? *primary : *g.members.front();
        Row display = base;
        display["groupKey"] = g.key;
        display["isGrouped"] = true;
        display["groupedOrderCount"] = static_cast<std::int64_t>(g.members.size());
        display["groupedOrders"] = std::move(members);
        const std::string side = normalizedSide(display);
        if (!side.empty())
            display["side"] = side;
        const double trigger = firstPositive(base, {"stopPrice", "triggerPrice", "price"});
        if (trigger > 0)
            display["stopPrice"] = trigger;
        if (tp > 0)
            display["takeProfitPrice"] = tp;
        if (sl > 0)
            display["stopLossPrice"] = sl;
        if (tp > 0 && sl > 0)
            display["typeLabel"] = s(contains(upper(display, "type"), "MARKET") ? marketTpSl : limitTpSl);
        out.push_back(share(std::move(display)));
    }
    return out;
}

// Rows the user saw keep their places; a row without a remembered place follows the row before it in
// time order (the newest go first). This is a total order, so the result does not depend on the sort.
Rows FuturesOpenOrderBoard::stabilize(const Rows& rows)
{
    std::vector<QString> displayKeys;
    displayKeys.reserve(rows.size());
    for (const auto& r : rows)
        displayKeys.push_back(resolveDisplayKey(*r));
    Rows out = rows;
    if (rows.size() >= 2 && !m_displayOrder.isEmpty()) {
        struct Key
        {
            long long anchor;
            int own;  // 0: a remembered place, 1: placed after its anchor
            std::size_t index;
        };
        std::vector<Key> keys;
        keys.reserve(rows.size());
        long long anchor = -1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto it = displayKeys[i].isEmpty() ? m_displayOrder.cend() : m_displayOrder.constFind(displayKeys[i]);
            if (it != m_displayOrder.cend()) {
                anchor = it.value();
                keys.push_back({anchor, 0, i});
            } else {
                keys.push_back({anchor, 1, i});
            }
        }
        std::vector<std::size_t> order(rows.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const Key& x = keys[a];
            const Key& y = keys[b];
            if (x.anchor != y.anchor)
                return x.anchor < y.anchor;
            if (x.own != y.own)
                return x.own < y.own;
            return x.index < y.index;
        });
        std::vector<QString> sortedKeys;
        sortedKeys.reserve(rows.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            out[k] = rows[order[k]];
            sortedKeys.push_back(displayKeys[order[k]]);
        }
        displayKeys = std::move(sortedKeys);
    }
    m_displayOrder.clear();
    m_displayOrder.reserve(qsizetype(displayKeys.size()));
    for (std::size_t i = 0; i < displayKeys.size(); ++i)
        if (!displayKeys[i].isEmpty())
            m_displayOrder.insert(displayKeys[i], int(i));
    return out;
}

// ---- canceling ----

bool FuturesOpenOrderBoard::isCanceling(const Row& row) const
{
    return m_canceling.contains(buildFuturesCancelKey(row));
}

void FuturesOpenOrderBoard::setCanceling(const Row& row, bool on)
{
    const QString key = buildFuturesCancelKey(row);
    const bool changed = on ? (!m_canceling.contains(key) && (m_canceling.insert(key), true)) : m_canceling.remove(key);
    if (changed)
        emit cancelingChanged();
}

void FuturesOpenOrderBoard::clearCancelingAliases(const Row& row)
{
    for (const QString& alias : resolveCancelKeyAliases(row))
        if (m_canceling.remove(alias))
            emit cancelingChanged();
}

// ---- pending edits ----

int FuturesOpenOrderBoard::findPending(const QString& key) const
{
    for (std::size_t i = 0; i < m_pending.size(); ++i)
        if (m_pending[i].key == key)
            return int(i);
    return -1;
}

void FuturesOpenOrderBoard::removePendingAt(int index)
{
    m_pending.erase(m_pending.begin() + index);
    ++m_pendingRevision;
}

bool FuturesOpenOrderBoard::isExpired(const PendingSlot& slot, qint64 now) const
{
    return now - slot.stampedAt > kPendingLifetimeMs;
}

std::optional<Row> FuturesOpenOrderBoard::pendingEntry(const QString& logicalKey) const
{
    const int i = findPending(logicalKey);
    if (i < 0 || isExpired(m_pending[std::size_t(i)], Clock::instance().epochMs()))
        return std::nullopt;
    return m_pending[std::size_t(i)].entry;
}

QStringList FuturesOpenOrderBoard::pendingKeys() const
{
    QStringList keys;
    for (const auto& slot : m_pending)
        keys << slot.key;
    return keys;
}

Json FuturesOpenOrderBoard::resolvePendingTpSlOrderPrice(const Json* current, double newTrigger)
{
    if (!(newTrigger > 0))
        return Json(0.0);
    if (current && asNum(current) > 0)
        return *current;
    return Json(-1.0);
}

void FuturesOpenOrderBoard::setPendingModify(const Row& row, const PendingEdit& edit)
{
    const QString key = resolveLogicalKey(row);
    if (key.isEmpty())
        return;
    const qint64 now = Clock::instance().epochMs();
    Row entry = row;
    entry["price"] = edit.price;
    entry["qty"] = edit.qty;
    entry["baseQty"] = edit.qty;
    if (edit.price > 0 && edit.qty > 0)
        entry["quoteQty"] = edit.price * edit.qty;
    entry["takeProfitPrice"] = edit.takeProfitPrice;
    entry["stopLossPrice"] = edit.stopLossPrice;
    syncPendingTpSlFields(entry, edit.slChanged, edit.tpChanged, edit.stopLossPrice, edit.takeProfitPrice);
    if (trimmed(row, "status").empty())
        entry["status"] = "NEW";
    if (trimmed(row, "statusLabel").empty())
        entry["statusLabel"] = s(textOf("waiting_execution_label"));
    const std::string placeholder = std::string(kPendingIdPrefix) + std::to_string(now);
    entry["orderId"] = placeholder;
    entry["clientOrderId"] = placeholder;
    entry["isPendingModify"] = true;
    entry["pendingModifyKey"] = s(key);
    entry["pendingTpChanged"] = edit.tpChanged;
    entry["pendingSlChanged"] = edit.slChanged;
    entry["pendingAllowSameIdentityApply"] = edit.allowSameIdentityApply;
    entry["pendingOpenOrderTypeTab"] = resolveFuturesOpenOrderType(row);
    for (auto [target, field] : {std::pair{"pendingSourceOrderId", "orderId"},
                                 std::pair{"pendingSourceClientOrderId", "clientOrderId"},
                                 std::pair{"pendingSourceOrderLinkId", "orderLinkId"},
                                 std::pair{"pendingSourceAlgoId", "algoId"},
                                 std::pair{"pendingSourceClientAlgoId", "clientAlgoId"}})
        entry[target] = trimmed(row, field);
    if (!present(row, "time"))
        entry["time"] = now;
    const int i = findPending(key);
    if (i >= 0)
        m_pending[std::size_t(i)] = {key, std::move(entry), now};
    else
        m_pending.push_back({key, std::move(entry), now});
    ++m_pendingRevision;
    emit pendingChanged();
}

void FuturesOpenOrderBoard::updatePendingModifyIdentity(const Row& row, const Row& nextRow)
{
    const QString key = resolveLogicalKey(row);
    if (key.isEmpty())
        return;
    const int i = findPending(key);
    if (i < 0)
        return;
    const qint64 now = Clock::instance().epochMs();
    const Row& old = m_pending[std::size_t(i)].entry;
    Row merged = old;
    for (const auto& kv : nextRow)
        merged[kv.key()] = kv.value();
    auto pick = [&](std::string_view k, const Json& fallback) -> Json {
        if (present(nextRow, k))
            return *get(nextRow, k);
        if (present(old, k))
            return *get(old, k);
        return fallback;
    };
    merged["time"] = pick("time", Json(now));
    merged["updateTime"] = present(nextRow, "updateTime") ? *get(nextRow, "updateTime") : Json(now);
    merged["status"] = pick("status", Json("SUBMITTED"));
    merged["statusLabel"] = pick("statusLabel", Json(s(textOf("waiting_execution_label"))));
    QString newKey = resolveLogicalKey(merged);
    if (newKey.isEmpty())
        newKey = key;
    m_pending.erase(m_pending.begin() + i);
    const int existing = findPending(newKey);
    if (existing >= 0)
        m_pending.erase(m_pending.begin() + existing);
    m_pending.push_back({newKey, std::move(merged), now});
    ++m_pendingRevision;
    emit pendingChanged();
}

void FuturesOpenOrderBoard::clearPendingModify(const Row& row)
{
    const QString key = resolveLogicalKey(row);
    if (key.isEmpty())
        return;
    const int i = findPending(key);
    if (i < 0)
        return;
    removePendingAt(i);
    emit pendingChanged();
}

void FuturesOpenOrderBoard::clearPendingByRemovedEvent(const Row& removed)
{
    if (lenientBool(removed, "suppressTradeLineCancelOverride"))
        return;
    bool matched = false;
    if (!m_pending.empty()) {
        const QString key = resolveLogicalKey(removed);
        for (int i = int(m_pending.size()) - 1; i >= 0; --i) {
            const PendingSlot& slot = m_pending[std::size_t(i)];
            if ((!key.isEmpty() && key == slot.key) || isSameOpenOrderIdentityForDisplay(slot.entry, removed)) {
                m_displayOrder.remove(resolveDisplayKey(slot.entry));
                removePendingAt(i);
                matched = true;
            }
        }
    }
    if (matched) {
        m_displayOrder.remove(resolveDisplayKey(removed));
        clearCancelingAliases(removed);
        emit pendingChanged();
        emit rebuildRequested();
        return;
    }
    clearCancelingAliases(removed);
}

Rows FuturesOpenOrderBoard::applyPendingRows(const Rows& rows, bool useListFilters) const
{
    if (m_pending.empty())
        return rows;
    const qint64 now = Clock::instance().epochMs();
    // Entries expire when read, not only when a reconcile runs.
    std::vector<const PendingSlot*> live;
    for (const auto& slot : m_pending)
        if (!isExpired(slot, now))
            live.push_back(&slot);
    std::optional<ListFilter> filter;
    if (useListFilters)
        filter.emplace(m_filter);
    // Index by logical key, in entry order; a later entry with the same key wins.
    std::vector<std::pair<QString, RowRef>> index;
    QHash<QString, std::size_t> byKey;
    for (const PendingSlot* slot : live) {
        if (filter && !filter->accepts(slot->entry))
            continue;
        const QString key = resolveLogicalKey(slot->entry);
        if (key.isEmpty())
            continue;
        const RowRef ref = share(slot->entry);
        if (auto it = byKey.constFind(key); it != byKey.cend()) {
            index[it.value()].second = ref;
        } else {
            byKey.insert(key, index.size());
            index.emplace_back(key, ref);
        }
    }
    if (index.empty())
        return rows;
    std::vector<bool> used(index.size(), false);
    Rows out;
    out.reserve(rows.size() + index.size());
    for (const auto& ref : rows) {
        const Row& row = *ref;
        std::optional<std::size_t> hit;
        if (auto it = byKey.constFind(resolveLogicalKey(row)); it != byKey.cend())
            hit = it.value();
        if (!hit) {
            for (std::size_t i = 0; i < index.size(); ++i)
                if (!used[i] && isSamePendingSlot(row, *index[i].second)) {
                    hit = i;
                    break;
                }
        }
        if (hit) {
            if (!used[*hit]) {
                out.push_back(index[*hit].second);
                used[*hit] = true;
            }
            continue;
        }
        bool leftover = false;
        for (std::size_t i = 0; i < index.size() && !leftover; ++i)
            leftover = used[i] && isSamePendingSlot(row, *index[i].second);
        if (!leftover)
            out.push_back(ref);
    }
    for (std::size_t i = 0; i < index.size(); ++i)
        if (!used[i])
            out.push_back(index[i].second);
    return out;
}

bool FuturesOpenOrderBoard::isSamePendingSlot(const Row& a, const Row& b)
{
    const std::string accA = trimmed(a, "accountKey");
    if (accA.empty() || accA != trimmed(b, "accountKey"))
        return false;
    const std::string symA = upperTrimmed(a, "symbol");
    if (symA.empty() || symA != upperTrimmed(b, "symbol"))
        return false;
    const bool condA = isAlgoOrPlan(a);
    if (condA != isAlgoOrPlan(b))
        return false;
    for (std::string_view k : {"side", "positionSide"}) {
        const std::string x = upperTrimmed(a, k);
        const std::string y = upperTrimmed(b, k);
        if (!x.empty() && !y.empty() && x != y)
            return false;
    }
    if (isReducing(a) != isReducing(b))
        return false;
    if (condA) {
        const double x = num(a, "stopPrice");
        const double y = num(b, "stopPrice");
        if (x > 0 && y > 0 && !nearlyEqual(x, y))
            return false;
    } else {
        const std::string x = upperTrimmed(a, "type");
        const std::string y = upperTrimmed(b, "type");
        if (!x.empty() && !y.empty() && x != y)
            return false;
    }
    // Two rows with ids of their own are one order only when they share one; a live order with an id of
    // its own is never hidden behind another order's pending row.
    if (hasOwnOrderId(a) && hasOwnOrderId(b))
        return ownIdentityTokens(a).intersects(ownIdentityTokens(b));
    return true;
}

bool FuturesOpenOrderBoard::isLiveOrderStillOriginal(const Row& live, const Row& entry)
{
    if (strictFlag(entry, "pendingAllowSameIdentityApply"))
        return false;
    for (auto [entryKey, liveKey] : {std::pair{"pendingSourceOrderId", "orderId"},
                                     std::pair{"pendingSourceClientOrderId", "clientOrderId"},
                                     std::pair{"pendingSourceOrderLinkId", "orderLinkId"},
                                     std::pair{"pendingSourceOrderLinkId", "clientOrderId"},
                                     std::pair{"pendingSourceClientOrderId", "orderLinkId"},
                                     std::pair{"pendingSourceAlgoId", "algoId"},
                                     std::pair{"pendingSourceClientAlgoId", "clientAlgoId"}}) {
        const std::string x = trimmed(entry, entryKey);
        if (!x.empty() && x == trimmed(live, liveKey))
            return true;
    }
    return false;
}

bool FuturesOpenOrderBoard::isModifiedOrderApplied(const Row& live, const Row& entry)
{
    if (isLiveOrderStillOriginal(live, entry))
        return false;
    const QString a = resolveLogicalKey(live);
    const QString b = resolveLogicalKey(entry);
    if (!(a.isEmpty() || b.isEmpty() || a != b)) {
        // the same order by key
    } else if (!isSamePendingSlot(live, entry)) {
        return false;
    }
    if (!nearlyEqual(num(live, "price"), num(entry, "price")))
        return false;
    auto qtyOf = [](const Row& r) {
        const double base = num(r, "baseQty");
        return base > 0 ? base : num(r, "qty");
    };
    const double qa = qtyOf(live);
    const double qb = qtyOf(entry);
    if (qa > 0 && qb > 0 && !nearlyEqual(qa, qb))
        return false;
    const double liveTp = extractOrderTakeProfitPrice(live);
    const double liveSl = extractOrderStopLossPrice(live);
    const double entryTp = extractOrderTakeProfitPrice(entry);
    const double entrySl = extractOrderStopLossPrice(entry);
    auto strictLeg = [](double want, double got) {
        if (!(want > 0))
            return !(got > 0);
        return got > 0 && nearlyEqual(want, got);
    };
    auto lenientLeg = [](double want, double got) {
        if (!(want > 0))
            return !(got > 0);
        return !(got > 0) || nearlyEqual(want, got);
    };
    if (!isAlgoOrPlan(live) && !isAlgoOrPlan(entry))
        return strictLeg(entryTp, liveTp) && strictLeg(entrySl, liveSl);
    const bool tpOk = strictFlag(entry, "pendingTpChanged") ? strictLeg(entryTp, liveTp) : lenientLeg(entryTp, liveTp);
    const bool slOk = strictFlag(entry, "pendingSlChanged") ? strictLeg(entrySl, liveSl) : lenientLeg(entrySl, liveSl);
    return tpOk && slOk;
}

void FuturesOpenOrderBoard::migrateDisplayAnchor(const Row& live, const Row& entry)
{
    const QString liveKey = resolveDisplayKey(live);
    const QString entryKey = resolveDisplayKey(entry);
    if (liveKey.isEmpty() || entryKey.isEmpty() || liveKey == entryKey)
        return;
    const auto it = m_displayOrder.constFind(entryKey);
    if (it != m_displayOrder.cend() && !m_displayOrder.contains(liveKey))
        m_displayOrder.insert(liveKey, it.value());
}

void FuturesOpenOrderBoard::scheduleReconcile(const Rows& rows)
{
    if (m_pending.empty() || m_reconcileScheduled)
        return;
    m_reconcileScheduled = true;
    QPointer<FuturesOpenOrderBoard> self(this);
    Clock::instance().afterFrame([self, rows] {
        if (!self)
            return;
        self->m_reconcileScheduled = false;
        if (!self->m_closed)
            self->reconcile(rows);
    });
}

void FuturesOpenOrderBoard::cleanupExpired()
{
    const qint64 now = Clock::instance().epochMs();
    const auto before = m_pending.size();
    std::erase_if(m_pending, [&](const PendingSlot& slot) { return isExpired(slot, now); });
    if (m_pending.size() != before) {
        ++m_pendingRevision;
        emit pendingChanged();
    }
}

void FuturesOpenOrderBoard::reconcile(const Rows& rows)
{
    if (m_pending.empty())
        return;
    cleanupExpired();
    if (m_pending.empty())
        return;
    std::vector<const Row*> live;
    for (const auto& r : rows)
        if (!strictFlag(*r, "isPendingModify"))
            live.push_back(r.get());
    QStringList applied;
    for (const auto& slot : m_pending) {
        for (const Row* row : live) {
            if (isModifiedOrderApplied(*row, slot.entry)) {
                migrateDisplayAnchor(*row, slot.entry);
                applied << slot.key;
                break;
            }
        }
    }
    if (applied.isEmpty())
        return;
    std::erase_if(m_pending, [&](const PendingSlot& slot) { return applied.contains(slot.key); });
    ++m_pendingRevision;
    emit pendingChanged();
}

} // namespace morvi::home_tables
