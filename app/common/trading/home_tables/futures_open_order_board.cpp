/*
 * Turns the open order rows of the futures table into one ordered list with a tab per row, keeping
 * rows in place while orders change. A whole run filters the rows, swaps in pending edits,
 * attaches HTX TP/SL prices, sorts by time, folds Binance groups and then lets remembered places
 * override the time order. assemble() first tries the cached list, then two partial updates, then
 * the whole run. They share the per-row facts, the group cache and the remembered places. Pending
 * edits stay until they are applied, cleared, removed or expired, and a change to them or to the
 * filter must raise its revision, or the cached list stands.
 */
#include "common/trading/home_tables/futures_open_order_board.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <unordered_set>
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

// Conditional orders. sameSlot() never pairs one with a plain order, and attachHtxTpSl() takes HTX
// rows without these flags as the orders a TP/SL can attach to.
bool isAlgoOrPlan(const Row& row)
{
    return strictFlag(row, "isAlgo") || strictFlag(row, "isPlan");
}

bool isReducing(const Row& row)
{
    return strictFlag(row, "reduceOnly") || strictFlag(row, "closePosition");
}

// The first key holding a positive time wins, so updateTime counts when time and openTime are
// missing or zero. A row without a usable time gets 0 and sorts behind the dated ones.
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
    // The prefix is passed as a bare character pointer without a length, so it has to stay
    // null-terminated.
    for (const QString* v : {&t.orderId, &t.clientOrderId, &t.orderLinkId, &t.algoId, &t.clientAlgoId})
        if (!v->isEmpty() && !v->startsWith(QLatin1String(kPendingIdPrefix.data())))
            return true;
    // setPendingModify() overwrites orderId and clientOrderId with a placeholder and saves the
    // real ids in these fields, so a pending row still counts as having ids of its own.
    for (std::string_view key : {"pendingSourceOrderId", "pendingSourceClientOrderId", "pendingSourceOrderLinkId",
                                 "pendingSourceAlgoId", "pendingSourceClientAlgoId"})
        if (!trimmed(row, key).empty())
            return true;
    return false;
}

// A placeholder is built from the time of an edit and names no order, so its tokens must not take
// part in matching. erase() returns the next iterator, which is why the loop steps forward itself
// just for the tokens it keeps.
QSet<QString> ownIdentityTokens(const Row& row)
{
    QSet<QString> tokens = resolveIdentityTokens(row);
    for (auto it = tokens.begin(); it != tokens.end();)
        it = it->startsWith(QLatin1String(kPendingIdPrefix.data())) ? tokens.erase(it) : std::next(it);
    return tokens;
}

// Writes a changed TP or SL under each of its alias fields, so that no alias keeps the old price.
// A leg that did not change keeps its fields, and a removed leg arrives as 0 and is written as 0.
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
    // Looked up after the writes above, because adding keys to the object can move its values and
    // would leave an earlier pointer dangling.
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
        // A leg takes the new TP when it already carries a TP field. A leg holding just
        // slTriggerPx therefore stays a pure SL leg and does not gain a take-profit from the edit.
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
    // Empty means the row belongs to no group. The result is unique within one account and symbol
    // at best, so callers put the scope in front of it before they use it as a map key.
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
        // Cuts the last part off: "qv_otsl_77_main" and "qv_otsl_77_sl" both give "qv_otsl_77".
        // rfind() can't miss, since the prefix itself holds underscores.
        const auto cut = id.rfind('_');
        return id.substr(0, cut);
    }
    const std::string up = toUpper(id);
    if (contains(up, "OTOCO") || contains(up, "OCO")) {
        // Strips a trailing number when an underscore stands before it: "x_oco_12" gives "x_oco",
        // while "xoco12" is returned whole. The upper-cased copy serves the test alone, and the
        // key keeps the case of the id.
        std::size_t end = id.size();
        while (end > 0 && id[end - 1] >= '0' && id[end - 1] <= '9')
            --end;
        if (end < id.size() && end > 0 && id[end - 1] == '_')
            return id.substr(0, end - 1);
        return id;
    }
    return {};
}

// Any other side text reads as no side. binancePrimary() passes over such a member, and
// buildGroupDisplay() then leaves the side of its base row as it was.
std::string normalizedSide(const Row& row)
{
    const std::string side = upperTrimmed(row, "side");
    return side == "BUY" || side == "SELL" ? side : std::string();
}

// Picks the member whose fields the group row shows, or null when no member with a BUY or SELL
// side meets a criterion.
const Row* binancePrimary(const std::vector<const Row*>& members)
{
    auto clientId = [](const Row& r) {
        std::string id = trimmed(r, "clientAlgoId");
        return id.empty() ? trimmed(r, "clientOrderId") : id;
    };
    const std::vector<std::function<bool(const Row&)>> criteria{
        [](const Row& r) { return static_cast<long long>(std::trunc(num(r, "strategySubId"))) == 1; },
        [](const Row& r) {
            // The field must be there and not blank before its zero counts, so that a row without
            // the field is not taken for the first order of its group.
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
    // The criteria form the outer loop: a strong sign on the last member beats a weaker one on the
    // first. With a non-reducing first member and a second one whose strategySubId is 1, the
    // second is chosen, provided that it has a valid side.
    for (const auto& criterion : criteria)
        for (const Row* m : members)
            if (criterion(*m) && !normalizedSide(*m).empty())
                return m;
    return nullptr;
}

// What the pending slot test reads of a row, read once.
struct SlotSig
{
    std::string account;
    std::string symbol;
    std::string side;
    std::string positionSide;
    std::string type;
    bool conditional = false;
    bool reducing = false;
    double stopPrice = 0;
    // Has to stay declared before tokens, because members are initialized in declaration order and
    // the initializer of tokens reads this one.
    bool ownId = false;
    QSet<QString> tokens;  // own ids (no pending placeholders)

    explicit SlotSig(const Row& r)
        : account(trimmed(r, "accountKey"))
        , symbol(upperTrimmed(r, "symbol"))
        , side(upperTrimmed(r, "side"))
        , positionSide(upperTrimmed(r, "positionSide"))
        , type(upperTrimmed(r, "type"))
        , conditional(isAlgoOrPlan(r))
        , reducing(isReducing(r))
        , stopPrice(num(r, "stopPrice"))
        , ownId(hasOwnOrderId(r))
        , tokens(ownId ? ownIdentityTokens(r) : QSet<QString>())
    {
    }
    std::string scope() const { return account + '|' + symbol; }
};

// byIds: two rows with ids of their own must share one (the merge); off for a row that already carries an
// entry's new values (an order placed again under new ids).
bool sameSlot(const SlotSig& a, const SlotSig& b, bool byIds = true)
{
    // A row without an account or symbol matches nothing, not even an identical row.
    if (a.account.empty() || a.account != b.account || a.symbol.empty() || a.symbol != b.symbol)
        return false;
    if (a.conditional != b.conditional || a.reducing != b.reducing)
        return false;
    // An empty side or position side matches everything. The relation is therefore not transitive:
    // a row without a side matches a BUY row and a SELL row that do not match each other.
    if (!a.side.empty() && !b.side.empty() && a.side != b.side)
        return false;
    if (!a.positionSide.empty() && !b.positionSide.empty() && a.positionSide != b.positionSide)
        return false;
    // A conditional order is told apart by its trigger price and a plain one by its type. A
    // trigger price of 0 or an empty type counts as unknown and does not separate two rows.
    if (a.conditional) {
        if (a.stopPrice > 0 && b.stopPrice > 0 && !nearlyEqual(a.stopPrice, b.stopPrice))
            return false;
    } else if (!a.type.empty() && !b.type.empty() && a.type != b.type) {
        return false;
    }
    // Two rows with ids of their own are one order only when they share one; a live order with an id of
    // its own is never hidden behind another order's pending row.
    if (byIds && a.ownId && b.ownId)
        return a.tokens.intersects(b.tokens);
    return true;
}

// Rows by scope and by own id, so a slot search looks only at the rows that can share a slot.
class SlotIndex
{
public:
    void add(std::size_t i, const SlotSig& sig)
    {
        const std::string scope = sig.scope();
        if (!sig.ownId) {
            m_noId[scope].push_back(i);
        } else {
            // Filed once under each token, with the scope in front, so equal ids in two accounts
            // or symbols do not meet.
            for (const QString& t : sig.tokens)
                m_byToken[scope + '|' + s(t)].push_back(i);
        }
        m_all[scope].push_back(i);
    }
    // Every entry of the account and symbol, in index order.
    std::vector<std::size_t> inScope(const SlotSig& sig) const
    {
        const auto it = m_all.find(sig.scope());
        return it == m_all.end() ? std::vector<std::size_t>() : it->second;
    }
    // Candidates in ascending index order.
    std::vector<std::size_t> candidates(const SlotSig& sig) const
    {
        std::vector<std::size_t> out;
        const std::string scope = sig.scope();
        auto append = [&](const auto& map, const std::string& key) {
            const auto it = map.find(key);
            if (it != map.end())
                out.insert(out.end(), it->second.begin(), it->second.end());
        };
        // Mirrors the id rule of sameSlot(): a row without own ids may match any entry of its
        // scope, one with ids just the entries without ids or those sharing a token. If that rule
        // changes, this selection has to change with it.
        if (!sig.ownId) {
            append(m_all, scope);
        } else {
            append(m_noId, scope);
            for (const QString& t : sig.tokens)
                append(m_byToken, scope + '|' + s(t));
            // An entry that shares two tokens is listed twice, and the partial lists follow one
            // another. Sorting and removing repeats restores the entry order, on which the
            // caller's choice of the first match depends.
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
        }
        return out;
    }

private:
    std::unordered_map<std::string, std::vector<std::size_t>> m_all;
    std::unordered_map<std::string, std::vector<std::size_t>> m_noId;
    std::unordered_map<std::string, std::vector<std::size_t>> m_byToken;
};

} // namespace

// rows and tabs run in parallel, so index i must mean the same row in both. On the TP/SL tab the
// result can be longer than the number of stored rows, because OKX rows are split for display.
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
            // Counts what splitOkxTpSlRowsForDisplay() will show without building it: a row with
            // TP 110 and SL 90 counts 2, a row with one price counts 1, and a row with neither
            // stays whole and also counts 1.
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
    // The empty-word test is needed because every string contains the empty string, which would
    // turn each leg into a limit order when the translation is blank.
    const bool limit = (!limitWord.isEmpty() && q(text(row, "typeLabel")).contains(limitWord))
        || contains(upper(row, "type"), "LIMIT") || num(row, "price") > 0;
    const QString prefix = limit ? textOf("limit_label") : textOf("market_keyword");
    return prefix + (takeProfit ? textOf("take_profit") : textOf("stop_loss"));
}

// An OKX row with both prices becomes two rows, the TP leg first. With TP 110 and SL 90 the first
// copy has stopPrice 110 and no SL, the second stopPrice 90 and no TP. Other rows pass through as
// the same objects.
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
        // Written as a negated comparison so that NaN counts as no price too.
        if (!(tp > 0) && !(sl > 0)) {
            out.push_back(ref);
            continue;
        }
        // Both legs share this id, and the suffix added below is what tells their split keys
        // apart.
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

// What the stages need to know of one row object, worked out once per object. Apart from the
// filter result and the tab, which carry the revision and language they hold for, nothing here is
// refreshed. A changed row must therefore come as a new object instead of being altered in place.
struct FuturesOpenOrderBoard::Facts
{
    RowRef row;  // keeps the object (and so its address) alive while cached
    quint64 lastRun = 0;
    std::string platform;
    bool htxInternal = false;
    std::int64_t time = 0;
    std::string sortAccount, sortSymbol, sortSide, sortType;
    std::string scope;  // trimmed account | trimmed upper-cased symbol
    std::size_t scopeHash = 0;
    std::string binanceGroup;
    std::string groupScope;  // scope|group: Binance groups are kept per account and symbol
    bool ownId = false;
    bool hasPendingKey = false;
    std::vector<std::string> tokens;  // scope|own id
    std::vector<std::size_t> tokenHashes;
    std::optional<SlotSig> sig;
    // Filled by logical() together with the key, so it is meaningless until that has been called.
    std::size_t logicalHash = 0;
    std::optional<QString> logicalKey;
    std::optional<std::string> displayKey;
    // Starts at the highest value, which no filter revision reaches in practice, so the first look
    // at a row judges it.
    quint64 filterRevision = ~quint64(0);
    bool filterPass = false;
    QString tabLanguage;
    int tab = -1;

    const QString& logical()
    {
        if (!logicalKey) {
            logicalKey = resolveLogicalKey(*row);
            logicalHash = qHash(*logicalKey);
        }
        return *logicalKey;
    }
    const SlotSig& slotSig()
    {
        if (!sig)
            sig.emplace(*row);
        return *sig;
    }
    const std::string& display()
    {
        if (!displayKey)
            displayKey = s(resolveDisplayKey(*row));
        return *displayKey;
    }
};

const RowRef& FuturesOpenOrderBoard::Item::row() const
{
    return facts->row;
}

FuturesOpenOrderBoard::Facts& FuturesOpenOrderBoard::factsOf(const RowRef& row) const
{
    // The facts sit behind a unique_ptr, so references and pointers to them survive a rehash of
    // the map. They end when the entry is erased, and m_timeOrder holds such pointers.
    auto [it, inserted] = m_facts.try_emplace(row.get());
    if (inserted) {
        auto f = std::make_unique<Facts>();
        const Row& r = *row;
        f->row = row;
        f->platform = platformOf(r);
        f->htxInternal = f->platform == "HTX" && strictFlag(r, "htxInternalTpSlRow");
        f->time = openOrderTime(r);
        f->sortAccount = text(r, "accountKey");
        f->sortSymbol = upper(r, "symbol");
        f->sortSide = upper(r, "side");
        f->sortType = upper(r, "type");
        // Has to be the same text as SlotSig::scope(), since rows are screened by this one and
        // then looked up by the other.
        f->scope = trimmed(r, "accountKey") + '|' + upperTrimmed(r, "symbol");
        f->scopeHash = std::hash<std::string>()(f->scope);
        f->binanceGroup = f->platform == "BINANCE" ? binanceGroupKey(r) : std::string();
        if (!f->binanceGroup.empty())
            f->groupScope = f->scope + '|' + f->binanceGroup;
        f->ownId = hasOwnOrderId(r);
        f->hasPendingKey = !trimmed(r, "pendingModifyKey").empty();
        // Each token carries the scope, and its hash lets applyPendingItems() pass over most
        // unrelated rows without building a slot signature.
        if (f->ownId)
            for (const QString& t : ownIdentityTokens(r)) {
                f->tokens.push_back(f->scope + '|' + s(t));
                f->tokenHashes.push_back(std::hash<std::string>()(f->tokens.back()));
            }
        it->second = std::move(f);
    }
    // Stamped on every access, not just on creation: this mark is what keeps the facts of a row in
    // use from being pruned.
    it->second->lastRun = m_factsRun;
    return *it->second;
}

void FuturesOpenOrderBoard::pruneFacts(const Rows& kept) const
{
    // Prunes once the cache has clearly outgrown the rows: with 500 rows that is above 2024
    // entries. What the current run touched stays, including the facts that the time order points
    // to.
    if (m_facts.size() <= 2 * kept.size() + 1024)
        return;
    std::erase_if(m_facts, [&](const auto& kv) { return kv.second->lastRun != m_factsRun; });
}

FuturesOpenOrderBoard::FuturesOpenOrderBoard(QObject* parent)
    : QObject(parent)
{
}

FuturesOpenOrderBoard::~FuturesOpenOrderBoard() = default;

void FuturesOpenOrderBoard::setListFilter(HomeListFilter filter)
{
    m_filter = std::move(filter);
    // The new revision makes both the cached list and the filter result stored with each row
    // outdated.
    ++m_filterRevision;
}

// ---- assembly ----

std::shared_ptr<const FuturesOpenOrderAssembly> FuturesOpenOrderBoard::assemble(const Rows& rows, bool useListFilters)
{
    const qint64 now = Clock::instance().epochMs();
    const OpenOrderKeywords keywords = OpenOrderKeywords::current();
    CacheKey key;
    // Rows are compared by object and not by content. The stored key also keeps the last objects
    // alive, which the partial updates need to find their facts.
    key.rows = rows;
    key.useListFilters = useListFilters;
    key.pendingRevision = m_pendingRevision;
    key.filterRevision = m_filterRevision;
    // The tabs depend on these translated words, so the joined words stand for the language.
    // Switching it changes the text and forces both a new list and new tabs.
    key.language = keywords.conditional + u'|' + keywords.plan + u'|' + keywords.trigger + u'|'
        + keywords.takeProfitLabel + u'|' + keywords.stopLossLabel;
    // The time limit is needed because a pending edit expires by the clock alone, without raising
    // the revision.
    const bool sameState = m_cache && m_cacheKey && now < m_cacheValidUntilMs
        && m_cacheKey->useListFilters == key.useListFilters && m_cacheKey->pendingRevision == key.pendingRevision
        && m_cacheKey->filterRevision == key.filterRevision && m_cacheKey->language == key.language;
    if (sameState && m_cacheKey->rows == key.rows)
        return m_cache;
    if (sameState) {
        auto updated = replaceChangedRows(rows, keywords, key.language);
        if (!updated)
            updated = insertOrRemoveRows(rows, keywords, key.language);
        // A refused partial update may have added facts but has left the list, the time order and
        // the remembered places alone, so the whole run can start from them. The stored key moves
        // on after success, since both updates compare against the last one.
        if (updated) {
            m_cacheKey = std::move(key);
            m_cache = std::move(updated);
            return m_cache;
        }
    }

    ++m_runs;
    ++m_factsRun;
    Items list;
    list.reserve(rows.size());
    if (useListFilters) {
        const ListFilter filter(m_filter);
        // Without a login no row enters the list while the list filters are in use.
        if (filter.hasLogin()) {
            for (const auto& r : rows) {
                Facts& f = factsOf(r);
                if (f.filterRevision != m_filterRevision) {
                    f.filterPass = filter.accepts(*r);
                    f.filterRevision = m_filterRevision;
                }
                if (f.filterPass)
                    list.push_back({&f});
            }
        }
    } else {
        list = itemsOf(rows);
    }
    // Entries that have no live row are appended at the end here. The time sort further down is
    // what brings them to their place.
    list = applyPendingItems(list, useListFilters);
    // An HTX TP/SL row that found the order it protects shows in that order's row; one whose order is
    // not known stays a row of its own, so that a TP/SL that exists is always shown.
    std::vector<const Facts*> attached;
    list = attachHtxTpSl(list, &attached);
    // Just the rows flagged as internal are taken out. Another HTX TP/SL order whose price was
    // attached keeps its own row as well.
    std::erase_if(list, [&attached](const Item& i) {
        return i.facts->htxInternal && std::find(attached.begin(), attached.end(), i.facts) != attached.end();
    });

    // Newest first; equal times by account, symbol, side, type, then input order.
    if (list.size() >= 2) {
        // The index as last key makes the order total, so equal rows do not swap between runs
        // although std::sort is not stable.
        std::vector<std::pair<std::int64_t, std::size_t>> order;
        order.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            order.emplace_back(list[i].facts->time, i);
        std::sort(order.begin(), order.end(), [&](const auto& pa, const auto& pb) {
            if (pa.first != pb.first)
                return pa.first > pb.first;
            const std::size_t a = pa.second;
            const std::size_t b = pb.second;
            const Facts& x = *list[a].facts;
            const Facts& y = *list[b].facts;
            if (int c = x.sortAccount.compare(y.sortAccount))
                return c < 0;
            if (int c = x.sortSymbol.compare(y.sortSymbol))
                return c < 0;
            if (int c = x.sortSide.compare(y.sortSide))
                return c < 0;
            if (int c = x.sortType.compare(y.sortType))
                return c < 0;
            return a < b;
        });
        Items sorted;
        sorted.reserve(list.size());
        for (const auto& [time, i] : order)
            sorted.push_back(list[i]);
        list = std::move(sorted);
    }

    auto result = std::make_shared<FuturesOpenOrderAssembly>();
    m_timeOrder.clear();
    m_placeOfRow.clear();
    // An empty list does not reach stabilize(), so the remembered places survive and rows that
    // come back can take their old ones again.
    if (!list.empty()) {
        // Holds, for each grouped item, the facts that gave it its place in time. For a group that
        // is its first member, whose time can differ from that of the display row.
        std::vector<Facts*> placeOf;
        placeOf.reserve(list.size());
        Items grouped = groupBinance(list, &placeOf);
        m_timeOrder.reserve(grouped.size());
        for (std::size_t i = 0; i < grouped.size(); ++i)
            m_timeOrder.push_back({placeOf[i], grouped[i].facts});
        list = stabilize(grouped);
    }
    // A row without a display key has no remembered place. insertOrRemoveRows() relies on one
    // place per row and refuses when this is false.
    m_allRemembered = std::all_of(list.begin(), list.end(), [](const Item& i) { return !i.facts->display().empty(); });
    result->rows.reserve(list.size());
    result->tabs.reserve(list.size());
    for (const Item& item : list) {
        Facts& f = *item.facts;
        if (f.tab < 0 || f.tabLanguage != key.language) {
            f.tab = resolveFuturesOpenOrderType(*f.row, keywords);
            f.tabLanguage = key.language;
        }
        result->rows.push_back(f.row);
        result->tabs.push_back(f.tab);
    }

    qint64 validUntil = std::numeric_limits<qint64>::max();
    // The extra millisecond matches isExpired(), which tests for more than the lifetime. With a
    // stamp of 1000 and a lifetime of, say, 500 the entry still counts at 1500, and the cached
    // list ends at 1501.
    for (const auto& slot : m_pending)
        validUntil = std::min(validUntil, slot.stampedAt + kPendingLifetimeMs + 1);
    m_cacheValidUntilMs = validUntil;
    m_cacheKey = std::move(key);
    m_cache = result;
    pruneFacts(rows);
    return result;
}

namespace {

// Exact equality, unlike sameSlot(), where empty fields match everything. Rows that are equal here
// get the same answer from sameSlot() against a third row.
bool sameSlotFields(const SlotSig& a, const SlotSig& b)
{
    return a.account == b.account && a.symbol == b.symbol && a.side == b.side && a.positionSide == b.positionSide
        && a.type == b.type && a.conditional == b.conditional && a.reducing == b.reducing
        && a.stopPrice == b.stopPrice && a.ownId == b.ownId && a.tokens == b.tokens;
}

} // namespace

// One socket event usually changes a few rows in place. When a changed row reads the same to every stage
// (filters, keys, slot, time order, no group, no HTX attachment), the last list stands with the new row
// object in the old one's place; anything else runs the whole assembly.
std::shared_ptr<const FuturesOpenOrderAssembly> FuturesOpenOrderBoard::replaceChangedRows(
    const Rows& rows, const OpenOrderKeywords& keywords, const QString& language)
{
    const Rows& last = m_cacheKey->rows;
    if (last.size() != rows.size())
        return nullptr;
    std::vector<std::size_t> changed;
    // Collecting stops at the ninth changed row, which is enough to see that the limit of eight is
    // passed.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i] != last[i] && changed.size() <= 8)
            changed.push_back(i);
    if (changed.empty() || changed.size() > 8)
        return nullptr;
    const ListFilter filter(m_filter);
    auto filtered = [&](Facts& f) {
        if (f.filterRevision != m_filterRevision) {
            f.filterPass = filter.hasLogin() && filter.accepts(*f.row);
            f.filterRevision = m_filterRevision;
        }
        return !m_cacheKey->useListFilters || f.filterPass;
    };
    std::vector<std::pair<Facts*, Facts*>> swaps;
    for (std::size_t i : changed) {
        const auto oldIt = m_facts.find(last[i].get());
        if (oldIt == m_facts.end())
            return nullptr;
        Facts& a = *oldIt->second;
        Facts& b = factsOf(rows[i]);
        // What the list shows for these rows can be a derived object, a copy with attached prices
        // or a group row, so putting the new row in the old one's place would not be enough.
        if (a.platform == "HTX" || b.platform == "HTX" || !a.binanceGroup.empty() || !b.binanceGroup.empty())
            return nullptr;
        // A different time or sort field could move the row, a different key or slot field could
        // tie it to another pending entry, and a different filter result could show or hide it.
        if (filtered(a) != filtered(b) || a.platform != b.platform || a.time != b.time || a.sortAccount != b.sortAccount
            || a.sortSymbol != b.sortSymbol || a.sortSide != b.sortSide || a.sortType != b.sortType
            || a.scope != b.scope || a.hasPendingKey != b.hasPendingKey || a.logical() != b.logical()
            || a.display() != b.display() || !sameSlotFields(a.slotSig(), b.slotSig()))
            return nullptr;
        swaps.emplace_back(&a, &b);
    }
    auto result = std::make_shared<FuturesOpenOrderAssembly>(*m_cache);
    // Place and item become the same facts, which holds because grouped rows were turned away
    // above. Left unreplaced, the time order would still point to the old row.
    for (auto [a, b] : swaps)
        for (TimeSlot& slot : m_timeOrder)
            if (slot.item == a)
                slot = {b, b};
    for (auto [a, b] : swaps) {
        // The search goes by object. A changed row that is not shown, because it is filtered out
        // or stands behind a pending edit, is not found and leaves the list as it is.
        for (std::size_t k = 0; k < result->rows.size(); ++k) {
            if (result->rows[k].get() != a->row.get())
                continue;
            result->rows[k] = b->row;
            if (b->tab < 0 || b->tabLanguage != language) {
                b->tab = resolveFuturesOpenOrderType(*b->row, keywords);
                b->tabLanguage = language;
            }
            result->tabs[k] = b->tab;
        }
    }
    return result;
}

namespace {

// Newest first; equal times by account, symbol, side and type (the sort of a whole run).
template <class F>
int timeOrderCompare(const F& x, const F& y)
{
    // Negative means x goes first, so time 200 against time 100 gives -1. Zero leaves the decision
    // to the input order, which can't be seen from here.
    if (x.time != y.time)
        return x.time > y.time ? -1 : 1;
    if (int c = x.sortAccount.compare(y.sortAccount))
        return c;
    if (int c = x.sortSymbol.compare(y.sortSymbol))
        return c;
    if (int c = x.sortSide.compare(y.sortSide))
        return c;
    return x.sortType.compare(y.sortType);
}

} // namespace

// Does for a few added or removed rows what a whole run would do. It finds the one stretch that
// differs, checks that the rows in it stand alone, edits copies of the list and the time order,
// and stores them after the last check has passed.
std::shared_ptr<const FuturesOpenOrderAssembly> FuturesOpenOrderBoard::insertOrRemoveRows(
    const Rows& rows, const OpenOrderKeywords& keywords, const QString& language)
{
    const Rows& last = m_cacheKey->rows;
    // The remembered places must be exactly the last list's, one each (an empty list keeps older ones).
    if (!m_allRemembered || m_cache->rows.empty() || m_timeOrder.size() != m_cache->rows.size()
        || m_displayOrder.size() != m_cache->rows.size() || m_placeOfRow.size() != m_cache->rows.size())
        return nullptr;
    // One changed stretch: what lies between the common head and tail was removed or added.
    const std::size_t common = std::min(last.size(), rows.size());
    // With a b c d before and a x d now, head is 1 and tail is 1, so b and c were removed and x
    // was added. The tail may not reach into the head, or a repeated row would be counted twice
    // and the counts below would wrap around.
    std::size_t head = 0;
    while (head < common && last[head] == rows[head])
        ++head;
    std::size_t tail = 0;
    while (tail < common - head && last[last.size() - 1 - tail] == rows[rows.size() - 1 - tail])
        ++tail;
    const std::size_t removedCount = last.size() - head - tail;
    const std::size_t addedCount = rows.size() - head - tail;
    if (removedCount + addedCount == 0 || removedCount + addedCount > 8)
        return nullptr;
    const ListFilter filter(m_filter);
    const bool useFilters = m_cacheKey->useListFilters;
    auto shown = [&](Facts& f) {
        if (f.filterRevision != m_filterRevision) {
            f.filterPass = filter.hasLogin() && filter.accepts(*f.row);
            f.filterRevision = m_filterRevision;
        }
        return !useFilters || f.filterPass;
    };
    // A row a pending edit could show or hide, or one an HTX order could attach to, takes a whole run.
    auto standsAlone = [&](Facts& f) {
        if (f.platform == "HTX" || f.hasPendingKey)
            return false;
        for (const PendingSlot& slot : m_pending) {
            Facts& entry = factsOf(slot.entry);
            if (entry.logical() == f.logical() || sameSlot(entry.slotSig(), f.slotSig()))
                return false;
        }
        return true;
    };
    // row is the input row, item is what the list shows for it: the same facts, or those of the
    // group's display row.
    struct Removal
    {
        Facts* row;
        Facts* item;
    };
    std::vector<Removal> removals;
    for (std::size_t i = head; i < last.size() - tail; ++i) {
        const auto it = m_facts.find(last[i].get());
        if (it == m_facts.end())
            return nullptr;
        Facts& f = *it->second;
        if (!shown(f))
            continue;
        if (!standsAlone(f))
            return nullptr;
        Facts* item = &f;
        if (!f.binanceGroup.empty()) {
            // Only a group of this row alone goes with it.
            const auto g = m_groupCache.find(f.groupScope);
            if (g == m_groupCache.end() || g->second.members.size() != 1 || g->second.members[0] != f.row.get())
                return nullptr;
            const auto d = m_facts.find(g->second.display.get());
            if (d == m_facts.end())
                return nullptr;
            item = d->second.get();
        }
        removals.push_back({&f, item});
    }
    // groupDisplay stays null for a row outside a group, and the row itself is then shown.
    struct Addition
    {
        Facts* row;
        RowRef groupDisplay;
    };
    std::vector<Addition> additions;
    std::unordered_set<std::string> addedGroups;
    for (std::size_t i = head; i < rows.size() - tail; ++i) {
        Facts& f = factsOf(rows[i]);
        if (!shown(f))
            continue;
        if (!standsAlone(f))
            return nullptr;
        Addition a{&f, nullptr};
        if (!f.binanceGroup.empty()) {
            // A new group of this row alone.
            if (m_groupCache.contains(f.groupScope) || !addedGroups.insert(f.groupScope).second)
                return nullptr;
            a.groupDisplay = buildGroupDisplay(f.binanceGroup, {f.row.get()});
        }
        additions.push_back(std::move(a));
    }

    // From here on copies are edited. The checks below can still refuse, and the members must not
    // be half changed when that happens.
    auto result = std::make_shared<FuturesOpenOrderAssembly>(*m_cache);
    std::vector<TimeSlot> timeOrder = m_timeOrder;
    std::vector<DisplayPlace*> placeOf = m_placeOfRow;
    // The lowest index touched by a removal or an addition. Places before it keep their numbers
    // and are not rewritten at the end.
    std::size_t firstMoved = result->rows.size();
    auto indexOf = [&](const Facts* item) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < result->rows.size(); ++k)
            if (result->rows[k].get() == item->row.get())
                return k;
        return std::nullopt;
    };
    for (const Removal& r : removals) {
        const auto k = indexOf(r.item);
        // The list and the time order are two sequences, since remembered places override time, so
        // the item has to be found in each of them separately.
        const auto t = std::find_if(timeOrder.begin(), timeOrder.end(), [&](const TimeSlot& s) { return s.item == r.item; });
        if (!k || t == timeOrder.end())
            return nullptr;
        result->rows.erase(result->rows.begin() + std::ptrdiff_t(*k));
        result->tabs.erase(result->tabs.begin() + std::ptrdiff_t(*k));
        placeOf.erase(placeOf.begin() + std::ptrdiff_t(*k));
        timeOrder.erase(t);
        firstMoved = std::min(firstMoved, *k);
    }
    // A whole run on an empty list keeps the remembered places, whereas going on here would erase
    // them.
    if (result->rows.empty() && additions.empty())
        return nullptr;
    std::vector<Facts*> itemsAdded;
    for (const Addition& a : additions) {
        Facts* item = a.groupDisplay ? &factsOf(a.groupDisplay) : a.row;
        // A new key goes right after the row before it in time order; a remembered key keeps its place.
        if (item->display().empty() || m_displayOrder.contains(item->display()))
            return nullptr;
        for (Facts* other : itemsAdded)
            if (other->display() == item->display())
                return nullptr;
        // Binary search for the first slot that does not come before the new row. It needs the
        // time order sorted by place, the facts that gave each item its position, and not by item.
        const auto pos = std::partition_point(timeOrder.begin(), timeOrder.end(), [&](const TimeSlot& s) {
            return timeOrderCompare(*s.place, *a.row) < 0;
        });
        // Equal sort keys fall back to the input order, which only a whole run knows.
        if (pos != timeOrder.end() && timeOrderCompare(*pos->place, *a.row) == 0)
            return nullptr;
        // The new row goes directly after its predecessor in time, wherever that one is shown, or
        // to the top without one. With X before Y in time but the list showing Y, X, a row that
        // falls between them in time lands at index 2, after X.
        std::size_t at = 0;
        if (pos != timeOrder.begin()) {
            const auto k = indexOf(std::prev(pos)->item);
            if (!k)
                return nullptr;
            at = *k + 1;
        }
        timeOrder.insert(pos, TimeSlot{a.row, item});
        if (item->tab < 0 || item->tabLanguage != language) {
            item->tab = resolveFuturesOpenOrderType(*item->row, keywords);
            item->tabLanguage = language;
        }
        result->rows.insert(result->rows.begin() + std::ptrdiff_t(at), item->row);
        result->tabs.insert(result->tabs.begin() + std::ptrdiff_t(at), item->tab);
        // Null marks a key that has no remembered place yet. The element is created at the end,
        // once nothing can refuse any more.
        placeOf.insert(placeOf.begin() + std::ptrdiff_t(at), nullptr);
        firstMoved = std::min(firstMoved, at);
        itemsAdded.push_back(item);
    }

    // As a whole run leaves them: the places of exactly this list, the groups, the time order.
    for (const Removal& r : removals) {
        // The order matters: the display key and the group scope are read through the facts, so
        // the facts are erased last. A group's display row has facts of its own, which go as well.
        m_displayOrder.erase(r.item->display());
        if (r.item != r.row) {
            m_groupCache.erase(r.row->groupScope);
            m_facts.erase(r.item->row.get());
        }
        m_facts.erase(r.row->row.get());
    }
    for (const Addition& a : additions)
        if (a.groupDisplay)
            m_groupCache[a.row->groupScope] = GroupCache{{a.row->row.get()}, a.groupDisplay, m_groupRun};
    // Renumbers from the first change to the end and creates the places of new keys. The stamp is
    // that of the last whole run, because a partial update does not start a new one.
    for (std::size_t k = firstMoved; k < result->rows.size(); ++k) {
        if (!placeOf[k])
            placeOf[k] = &m_displayOrder[factsOf(result->rows[k]).display()];
        *placeOf[k] = {int(k), m_factsRun};
    }
    m_timeOrder = std::move(timeOrder);
    m_placeOfRow = std::move(placeOf);
    return result;
}

FuturesOpenOrderBoard::Items FuturesOpenOrderBoard::itemsOf(const Rows& rows) const
{
    Items out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back({&factsOf(r)});
    return out;
}

FuturesOpenOrderBoard::Items FuturesOpenOrderBoard::attachHtxTpSl(const Items& items,
                                                                  std::vector<const Facts*>* attached) const
{
    if (items.empty())
        return items;
    // Most stages skip HTX work this way: without an HTX row the items go back as they came,
    // without the copies below.
    bool anyHtx = false;
    for (const auto& i : items)
        if (i.facts->platform == "HTX") {
            anyHtx = true;
            break;
        }
    if (!anyHtx)
        return items;
    Rows rows;
    rows.reserve(items.size());
    for (const auto& i : items)
        rows.push_back(i.row());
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
        if (items[i].facts->platform != "HTX")
            continue;
        const std::string scope = trimmed(r, "accountKey") + '|' + upperTrimmed(r, "symbol") + '|';
        if (!isAlgoOrPlan(r)) {
            for (std::string_view k : {"orderId", "clientOrderId"}) {
                // The order id and the client id go into one map under the same scope, so a
                // related id finds its order through either. If two rows carry one id, the later
                // row holds it.
                const std::string id = trimmed(r, k);
                if (!id.empty())
                    primaries[scope + id] = i;
            }
        } else if (isTpSlOrderLike(r, keywords)) {
            tpSlOrders.push_back(i);
        }
    }
    if (primaries.empty() || tpSlOrders.empty())
        return items;
    Items out = items;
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
        // Client ids are tried also when a related order id was given but named no order in the
        // list, not just when it was missing.
        if (!target) {
            const std::string relatedClientId = firstNonEmptyTrimmed(t, relatedClientIdKeys);
            if (!relatedClientId.empty())
                if (auto it = primaries.find(scope + relatedClientId); it != primaries.end())
                    target = it->second;
        }
        if (!target)
            continue;
        if (attached)
            attached->push_back(items[i].facts);
        // The order is copied at its first TP/SL and then reused. One TP/SL order with TP 120 and
        // another with SL 90 leave one row with both prices, and of two TP orders the later sets
        // the price.
        auto [it, inserted] = targets.try_emplace(*target, *rows[*target]);
        if (tp > 0)
            it->second["takeProfitPrice"] = tp;
        if (sl > 0)
            it->second["stopLossPrice"] = sl;
    }
    for (auto& [index, row] : targets) {
        RowRef shared = share(std::move(row));
        // The copy takes the position of its order in the list. As a new object it gets facts of
        // its own, and the original row stays unchanged.
        out[index] = {&factsOf(shared)};
    }
    return out;
}

FuturesOpenOrderBoard::Items FuturesOpenOrderBoard::groupBinance(const Items& rows, std::vector<Facts*>* placeOf) const
{
    struct Group
    {
        std::string key;
        std::string_view scoped;
        std::vector<const Row*> members;
        std::vector<const JsonObject*> ids;
        Facts* first = nullptr;
    };
    std::vector<Group> groups;
    // The views point into Facts::groupScope, so no facts may be erased while this map and the
    // groups are in use.
    std::unordered_map<std::string_view, std::size_t> groupIndex;
    // A place holds a row index (>= 0) or a group (-1 - group index).
    std::vector<long long> places;
    places.reserve(rows.size());
    bool any = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Facts& f = *rows[i].facts;
        if (f.binanceGroup.empty()) {
            places.push_back(static_cast<long long>(i));
            continue;
        }
        any = true;
        // Client-id stems are only unique within one account and symbol.
        auto [it, inserted] = groupIndex.try_emplace(f.groupScope, groups.size());
        if (inserted) {
            groups.push_back({f.binanceGroup, f.groupScope, {}, {}, rows[i].facts});
            // Group 0 is stored as -1 and group 2 as -3, which -1 - place turns back. A group
            // stands where its first member was met, which is its newest one in a sorted list.
            places.push_back(-1 - static_cast<long long>(it->second));
        }
        groups[it->second].members.push_back(rows[i].row().get());
        groups[it->second].ids.push_back(rows[i].row().get());
    }
    if (!any) {
        // Without a grouped row the cached groups have no further use, and keeping them would make
        // insertOrRemoveRows() take a returning group for a known one.
        m_groupCache.clear();
        if (placeOf)
            for (const Item& item : rows)
                placeOf->push_back(item.facts);
        return rows;
    }
    ++m_groupRun;
    Items out;
    out.reserve(places.size());
    for (long long place : places) {
        if (place >= 0) {
            out.push_back(rows[std::size_t(place)]);
            if (placeOf)
                placeOf->push_back(rows[std::size_t(place)].facts);
            continue;
        }
        const Group& g = groups[std::size_t(-1 - place)];
        if (placeOf)
            placeOf->push_back(g.first);
        // The same member objects give the same display row as last time.
        GroupCache& cached = m_groupCache[std::string(g.scoped)];
        cached.run = m_groupRun;
        // The member pointers are compared in order, so a replaced, added, lost or moved member
        // gives a new display row. Reusing the old object keeps its facts and lets the tables see
        // that nothing changed.
        if (cached.display && cached.members == g.ids) {
            out.push_back({&factsOf(cached.display)});
            continue;
        }
        cached.display = buildGroupDisplay(g.key, g.members);
        cached.members = g.ids;
        out.push_back({&factsOf(cached.display)});
    }
    // Each group of this run is in the cache by now, so a larger cache must hold groups that are
    // gone.
    if (m_groupCache.size() > groups.size())
        std::erase_if(m_groupCache, [&](const auto& kv) { return kv.second.run != m_groupRun; });
    return out;
}

// Builds the one row shown for a group; a single order with a group key becomes a group of one.
// members must not be empty, because the first one is read when no primary is found.
RowRef FuturesOpenOrderBoard::buildGroupDisplay(const std::string& key, const std::vector<const Row*>& members) const
{
    const QString marketTpSl = textOf("market_take_profit_stop_loss_label");
    const QString limitTpSl = textOf("limit_take_profit_stop_loss_label");
    // Keeps the parameters reachable as g, since the JSON array in the block below takes the name
    // members.
    const struct
    {
        const std::string& key;
        const std::vector<const Row*>& members;
    } g{key, members};
    {
        double tp = 0;
        double sl = 0;
        JsonArray members;
        members.reserve(g.members.size());
        for (const Row* m : g.members) {
            const double mtp = extractOrderTakeProfitPrice(*m);
            const double msl = extractOrderStopLossPrice(*m);
            // The prices come from the whole group and not just from the primary. If several
            // members carry one, the last sets it.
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
        // The first positive value wins: stopPrice 0, triggerPrice 0 and price 100 show 100. If
        // there is none, stopPrice stays as the base row had it.
        const double trigger = firstPositive(base, {"stopPrice", "triggerPrice", "price"});
        if (trigger > 0)
            display["stopPrice"] = trigger;
        if (tp > 0)
            display["takeProfitPrice"] = tp;
        if (sl > 0)
            display["stopLossPrice"] = sl;
        // The combined label needs both prices. With one of them or none, the label of the base
        // row stays.
        if (tp > 0 && sl > 0)
            display["typeLabel"] = s(contains(upper(display, "type"), "MARKET") ? marketTpSl : limitTpSl);
        return share(std::move(display));
    }
}

// Rows the user saw keep their places; a row without a remembered place follows the row before it in
// time order (the newest go first). This is a total order, so the result does not depend on the sort.
FuturesOpenOrderBoard::Items FuturesOpenOrderBoard::stabilize(const Items& rows)
{
    using Slot = std::unordered_map<std::string, DisplayPlace>::iterator;
    m_displayOrder.reserve(m_displayOrder.size() + rows.size());  // no rehash below: iterators stay valid
    std::vector<const std::string*> displayKeys;
    std::vector<Slot> places;
    displayKeys.reserve(rows.size());
    places.reserve(rows.size());
    for (const auto& r : rows) {
        const std::string& key = r.facts->display();
        displayKeys.push_back(&key);
        // An empty key is treated like an unknown one: the row follows its predecessor and is not
        // remembered further down.
        places.push_back(key.empty() ? m_displayOrder.end() : m_displayOrder.find(key));
    }
    Items out = rows;
    if (rows.size() >= 2 && !m_displayOrder.empty()) {
        struct Key
        {
            long long anchor;
            int own;  // 0: a remembered place, 1: placed after its anchor
            std::size_t index;
        };
        std::vector<Key> keys;
        keys.reserve(rows.size());
        // Suppose the time order is N1, A, N2, B and A was remembered at 1 and B at 0. N1 gets
        // anchor -1 and goes first, B follows with 0, then A with 1, then N2, which shares the
        // anchor of A but is placed after it.
        long long anchor = -1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (places[i] != m_displayOrder.end()) {
                anchor = places[i]->second.position;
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
        std::vector<const std::string*> sortedKeys;
        std::vector<Slot> sortedPlaces;
        sortedKeys.reserve(rows.size());
        sortedPlaces.reserve(rows.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            out[k] = rows[order[k]];
            sortedKeys.push_back(displayKeys[order[k]]);
            sortedPlaces.push_back(places[order[k]]);
        }
        // Keys and places have to follow the rows into the new order, since the loop below stores
        // the index of each as its position.
        displayKeys = std::move(sortedKeys);
        places = std::move(sortedPlaces);
    }
    // Remember exactly this order: known keys updated in place, new keys added, the rest dropped.
    std::size_t remembered = 0;
    for (std::size_t i = 0; i < displayKeys.size(); ++i) {
        if (displayKeys[i]->empty())
            continue;
        if (places[i] == m_displayOrder.end())
            places[i] = m_displayOrder.try_emplace(*displayKeys[i]).first;
        // Two rows with the same key share one place. It is counted once, at the first of them,
        // and ends up with the position of the later one.
        if (places[i]->second.run != m_factsRun)
            ++remembered;
        places[i]->second = {int(i), m_factsRun};
    }
    // More places than were counted means that some belong to rows no longer shown. Their stamp is
    // from an earlier run.
    if (m_displayOrder.size() > remembered)
        std::erase_if(m_displayOrder, [&](const auto& kv) { return kv.second.run != m_factsRun; });
    // Elements of an unordered map stay where they are until erased.
    m_placeOfRow.clear();
    m_placeOfRow.reserve(places.size());
    // These iterators are still valid: each place was stamped with the current run above, so the
    // cleanup did not erase it.
    for (const Slot& place : places)
        m_placeOfRow.push_back(place == m_displayOrder.end() ? nullptr : &place->second);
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
    // Both branches tell whether the set really changed, so setting the same state twice emits
    // nothing. The comma expression inserts the key and then gives true.
    const bool changed = on ? (!m_canceling.contains(key) && (m_canceling.insert(key), true)) : m_canceling.remove(key);
    if (changed)
        emit cancelingChanged();
}

void FuturesOpenOrderBoard::clearCancelingAliases(const Row& row)
{
    // The mark may have been set while the order was known under another of its ids, so its
    // aliases are cleared as well.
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

// Raises the revision but emits no signal. That is left to the callers, which may remove several
// entries before they report the change once.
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
    // An entry past its lifetime reads as absent even while it still lies in m_pending;
    // cleanupExpired() takes it out later.
    if (i < 0 || isExpired(m_pending[std::size_t(i)], Clock::instance().epochMs()))
        return std::nullopt;
    return *m_pending[std::size_t(i)].entry;
}

// The keys as stored, which includes entries that have expired but were not cleaned up yet, unlike
// in pendingEntry().
QStringList FuturesOpenOrderBoard::pendingKeys() const
{
    QStringList keys;
    for (const auto& slot : m_pending)
        keys << slot.key;
    return keys;
}

// Without a positive trigger the result is 0. Otherwise a positive current order price stays: 105
// with a new trigger of 110 gives 105. A missing, zero or negative one gives -1.
Json FuturesOpenOrderBoard::resolvePendingTpSlOrderPrice(const Json* current, double newTrigger)
{
    if (!(newTrigger > 0))
        return Json(0.0);
    if (current && asNum(current) > 0)
        return *current;
    return Json(-1.0);
}

// Builds the row that stands in for an order while its edit is under way. The caller's row is not
// touched, and a second edit under the same logical key replaces the first entry.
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
    // Price 100 and quantity 2 give 200. If either is missing or zero, the order's previous
    // quoteQty stays.
    if (edit.price > 0 && edit.qty > 0)
        entry["quoteQty"] = edit.price * edit.qty;
    entry["takeProfitPrice"] = edit.takeProfitPrice;
    entry["stopLossPrice"] = edit.stopLossPrice;
    syncPendingTpSlFields(entry, edit.slChanged, edit.tpChanged, edit.stopLossPrice, edit.takeProfitPrice);
    if (trimmed(row, "status").empty())
        entry["status"] = "NEW";
    if (trimmed(row, "statusLabel").empty())
        entry["statusLabel"] = s(textOf("waiting_execution_label"));
    // The placeholder keeps the pending row from matching the live order by these two ids, and
    // hasOwnOrderId() recognizes it by its prefix.
    const std::string placeholder = std::string(kPendingIdPrefix) + std::to_string(now);
    entry["orderId"] = placeholder;
    entry["clientOrderId"] = placeholder;
    entry["isPendingModify"] = true;
    entry["pendingModifyKey"] = s(key);
    entry["pendingTpChanged"] = edit.tpChanged;
    entry["pendingSlChanged"] = edit.slChanged;
    entry["pendingAllowSameIdentityApply"] = edit.allowSameIdentityApply;
    // Taken from the order before the edit, so changed prices have no influence on the stored tab.
    entry["pendingOpenOrderTypeTab"] = resolveFuturesOpenOrderType(row);
    // Read from row and not from entry, whose order ids are already overwritten.
    // isLiveOrderStillOriginal() later tells the old order by these saved ids.
    for (auto [target, field] : {std::pair{"pendingSourceOrderId", "orderId"},
                                 std::pair{"pendingSourceClientOrderId", "clientOrderId"},
                                 std::pair{"pendingSourceOrderLinkId", "orderLinkId"},
                                 std::pair{"pendingSourceAlgoId", "algoId"},
                                 std::pair{"pendingSourceClientAlgoId", "clientAlgoId"}})
        entry[target] = trimmed(row, field);
    // An existing time is kept, so the pending row sorts where the order was. An order without one
    // would have been placed by another field or last.
    if (!present(row, "time"))
        entry["time"] = now;
    const int i = findPending(key);
    if (i >= 0)
        m_pending[std::size_t(i)] = {key, share(std::move(entry)), now};
    else
        m_pending.push_back({key, share(std::move(entry)), now});
    ++m_pendingRevision;
    emit pendingChanged();
}

// Lays the fields of nextRow over a pending entry and files it again under the key that results.
// Without an entry for row nothing happens.
void FuturesOpenOrderBoard::updatePendingModifyIdentity(const Row& row, const Row& nextRow)
{
    const QString key = resolveLogicalKey(row);
    if (key.isEmpty())
        return;
    const int i = findPending(key);
    if (i < 0)
        return;
    const qint64 now = Clock::instance().epochMs();
    const Row old = *m_pending[std::size_t(i)].entry;
    Row merged = old;
    for (const auto& kv : nextRow)
        merged[kv.key()] = kv.value();
    // The merge above copies fields of nextRow even when they hold no usable value. This restores
    // the entry's own value in that case and uses the fallback when neither row has one.
    auto pick = [&](std::string_view k, const Json& fallback) -> Json {
        if (present(nextRow, k))
            return *get(nextRow, k);
        if (present(old, k))
            return *get(old, k);
        return fallback;
    };
    merged["time"] = pick("time", Json(now));
    // Unlike the fields around it, the update time does not fall back to the old value but to the
    // present moment.
    merged["updateTime"] = present(nextRow, "updateTime") ? *get(nextRow, "updateTime") : Json(now);
    merged["status"] = pick("status", Json("SUBMITTED"));
    merged["statusLabel"] = pick("statusLabel", Json(s(textOf("waiting_execution_label"))));
    QString newKey = resolveLogicalKey(merged);
    if (newKey.isEmpty())
        newKey = key;
    // The entry leaves before the new key is looked up, so the search can't find the entry itself.
    // An entry already filed under the new key is dropped, which keeps the keys in m_pending
    // unique.
    m_pending.erase(m_pending.begin() + i);
    const int existing = findPending(newKey);
    if (existing >= 0)
        m_pending.erase(m_pending.begin() + existing);
    // Stamped with the present time, so the lifetime of the edit starts again.
    m_pending.push_back({newKey, share(std::move(merged)), now});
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
    // Such an event leaves everything as it is: the pending entries, the remembered places and the
    // canceling marks.
    if (lenientBool(removed, "suppressTradeLineCancelOverride"))
        return;
    bool matched = false;
    if (!m_pending.empty()) {
        const QString key = resolveLogicalKey(removed);
        // Runs backwards because removing an entry moves the later ones down, and those have been
        // looked at already.
        for (int i = int(m_pending.size()) - 1; i >= 0; --i) {
            const PendingSlot& slot = m_pending[std::size_t(i)];
            if ((!key.isEmpty() && key == slot.key) || isSameOpenOrderIdentityForDisplay(*slot.entry, removed)) {
                m_displayOrder.erase(s(resolveDisplayKey(*slot.entry)));
                // Holds pointers into m_displayOrder, one of which may just have been erased. The
                // empty vector also makes insertOrRemoveRows() refuse until a whole run has filled
                // it again.
                m_placeOfRow.clear();
                removePendingAt(i);
                matched = true;
            }
        }
    }
    if (matched) {
        // The live order can have had a place under its own key beside that of the pending row,
        // and both must go.
        m_displayOrder.erase(s(resolveDisplayKey(removed)));
        m_placeOfRow.clear();
        clearCancelingAliases(removed);
        emit pendingChanged();
        emit rebuildRequested();
        return;
    }
    clearCancelingAliases(removed);
}

Rows FuturesOpenOrderBoard::applyPendingRows(const Rows& rows, bool useListFilters) const
{
    Rows out;
    for (const Item& i : applyPendingItems(itemsOf(rows), useListFilters))
        out.push_back(i.row());
    return out;
}

// Puts each pending entry where the first live row of its order stands, drops further rows of that
// order and appends entries without a live row. The tests run from cheap to costly: logical key,
// slot, then a match by values.
FuturesOpenOrderBoard::Items FuturesOpenOrderBoard::applyPendingItems(const Items& rows, bool useListFilters) const
{
    if (m_pending.empty())
        return rows;
    const qint64 now = Clock::instance().epochMs();
    std::optional<ListFilter> filter;
    if (useListFilters)
        filter.emplace(m_filter);
    // Index by logical key, in entry order; a later entry with the same key wins. Entries expire when
    // read, not only when a reconcile runs.
    std::vector<std::pair<QString, RowRef>> index;
    QHash<QString, std::size_t> byKey;
    for (const auto& slot : m_pending) {
        // The entry itself is put through the filter, since its live row may be missing from rows
        // altogether.
        if (isExpired(slot, now) || (filter && !filter->accepts(*slot.entry)))
            continue;
        const QString key = resolveLogicalKey(*slot.entry);
        if (key.isEmpty())
            continue;
        if (auto it = byKey.constFind(key); it != byKey.cend()) {
            index[it.value()].second = slot.entry;
        } else {
            byKey.insert(key, index.size());
            index.emplace_back(key, slot.entry);
        }
    }
    if (index.empty())
        return rows;
    std::vector<bool> used(index.size(), false);
    std::vector<const SlotSig*> sigs;
    sigs.reserve(index.size());
    SlotIndex slotIndex;
    // Hashes only: a false hit costs one slot test, which decides.
    std::unordered_set<std::size_t> scopes;
    std::unordered_set<std::size_t> noIdScopes;
    std::unordered_set<std::size_t> tokens;
    std::unordered_map<std::size_t, std::size_t> keyHashes;
    for (std::size_t i = 0; i < index.size(); ++i) {
        Facts& f = factsOf(index[i].second);
        sigs.push_back(&f.slotSig());
        slotIndex.add(i, *sigs.back());
        scopes.insert(f.scopeHash);
        // One entry without ids is enough to make rows of its scope worth a slot test, because it
        // can match them whatever ids they carry.
        if (!f.ownId)
            noIdScopes.insert(f.scopeHash);
        tokens.insert(f.tokenHashes.begin(), f.tokenHashes.end());
        keyHashes[qHash(index[i].first)] = i;
    }
    // Only a row of an entry's account and symbol, without ids or sharing one, can share its slot.
    auto mayShareSlot = [&](const Facts& f) {
        if (!scopes.contains(f.scopeHash))
            return false;
        if (!f.ownId || noIdScopes.contains(f.scopeHash))
            return true;
        for (std::size_t t : f.tokenHashes)
            if (tokens.contains(t))
                return true;
        return false;
    };
    Items out;
    out.reserve(rows.size() + index.size());
    for (const Item& item : rows) {
        Facts& facts = *item.facts;
        std::optional<std::size_t> hit;
        // A logical key names its account and symbol unless the row carries a pending key of its own.
        if (scopes.contains(facts.scopeHash) || facts.hasPendingKey) {
            const QString& logical = facts.logical();
            const auto it = keyHashes.find(facts.logicalHash);
            if (it != keyHashes.end()) {
                // A hash can belong to another key, so the text decides. byKey helps when two
                // entries have the same hash and just the later one is in keyHashes.
                if (index[it->second].first == logical)
                    hit = it->second;
                else if (auto k = byKey.constFind(logical); k != byKey.cend())
                    hit = k.value();
            }
        }
        const SlotSig* sig = nullptr;
        std::vector<std::size_t> candidates;
        const bool shareable = !hit && mayShareSlot(facts);
        if (shareable) {
            sig = &facts.slotSig();
            candidates = slotIndex.candidates(*sig);
            // Used entries are passed over here, so two live rows in one slot can take two
            // different entries.
            for (std::size_t i : candidates)
                if (!used[i] && sameSlot(*sig, *sigs[i])) {
                    hit = i;
                    break;
                }
        }
        // An order placed again under new ids at an entry's price and quantity is that entry's order, also
        // while its TP or SL has not come through yet: it shows once, as the pending row, until the reconcile
        // hands the place over.
        if (!hit && !shareable && scopes.contains(facts.scopeHash)) {
            const SlotSig& own = facts.slotSig();
            // Used entries count here, unlike in the slot search above. A further live row with
            // the same values then hits the same entry and is not shown a second time.
            for (std::size_t i : slotIndex.inScope(own))
                if (sameSlot(own, *sigs[i], false) && isReplacementOf(*item.row(), *index[i].second)) {
                    hit = i;
                    break;
                }
        }
        if (hit) {
            // The entry is shown at its first hit. Later rows that hit it are left out without a
            // replacement.
            if (!used[*hit]) {
                out.push_back({&factsOf(index[*hit].second)});
                used[*hit] = true;
            }
            continue;
        }
        bool leftover = false;
        // A row that found no free entry but fits the slot of a used one is another copy of an
        // order already shown as pending. sig is set whenever there are candidates.
        for (std::size_t i : candidates)
            if (used[i] && sameSlot(*sig, *sigs[i])) {
                leftover = true;
                break;
            }
        if (!leftover)
            out.push_back(item);
    }
    for (std::size_t i = 0; i < index.size(); ++i)
        if (!used[i])
            out.push_back({&factsOf(index[i].second)});
    return out;
}

bool FuturesOpenOrderBoard::isSamePendingSlot(const Row& a, const Row& b)
{
    return sameSlot(SlotSig(a), SlotSig(b));
}

// Tells whether the live row is still the order from before the edit, recognized by a saved id.
// Link id and client id are also compared crosswise, because the same id may come back in the
// other field. An entry that allows the same identity is exempt, since there an unchanged id must
// not block the edit from counting as applied.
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

namespace {

double quantityOf(const Row& r)
{
    // baseQty goes first because setPendingModify() writes the edited quantity to both fields,
    // while a live row may fill just one of them.
    const double base = num(r, "baseQty");
    return base > 0 ? base : num(r, "qty");
}

} // namespace

// Compares price and quantity but not TP and SL, which may arrive later. A quantity of 0 counts as
// unknown: an entry with 2 matches a live row with 0, but not one with 3.
bool FuturesOpenOrderBoard::isReplacementOf(const Row& live, const Row& entry)
{
    if (isLiveOrderStillOriginal(live, entry) || !nearlyEqual(num(live, "price"), num(entry, "price")))
        return false;
    const double qa = quantityOf(live);
    const double qb = quantityOf(entry);
    return !(qa > 0 && qb > 0 && !nearlyEqual(qa, qb));
}

// Decides whether a live row shows the edit, so that the pending entry can go. It must not be the
// old order, must match by key or slot, and must carry the new price, quantity and legs.
bool FuturesOpenOrderBoard::isModifiedOrderApplied(const Row& live, const Row& entry)
{
    if (isLiveOrderStillOriginal(live, entry))
        return false;
    const QString a = resolveLogicalKey(live);
    const QString b = resolveLogicalKey(entry);
    // True when both keys are filled and equal. Otherwise the slot decides, without the id test,
    // as an order placed again comes under new ids.
    if (!(a.isEmpty() || b.isEmpty() || a != b)) {
        // the same order by key
    } else if (!sameSlot(SlotSig(live), SlotSig(entry), false)) {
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
    // A wanted price of 110 needs a live price close to it, and a wanted 0 needs a live row
    // without one.
    auto strictLeg = [](double want, double got) {
        if (!(want > 0))
            return !(got > 0);
        return got > 0 && nearlyEqual(want, got);
    };
    // Differs from the strict test in one case: a wanted 110 is also met by a live row without a
    // price. A wanted 0 still fails against a live 110.
    auto lenientLeg = [](double want, double got) {
        if (!(want > 0))
            return !(got > 0);
        return !(got > 0) || nearlyEqual(want, got);
    };
    if (!isAlgoOrPlan(live) && !isAlgoOrPlan(entry))
        return strictLeg(entryTp, liveTp) && strictLeg(entrySl, liveSl);
    // For conditional orders a leg that the edit changed must have arrived, while an untouched leg
    // may be missing from the live row. Plain orders were held to the strict test for both legs
    // above.
    const bool tpOk = strictFlag(entry, "pendingTpChanged") ? strictLeg(entryTp, liveTp) : lenientLeg(entryTp, liveTp);
    const bool slOk = strictFlag(entry, "pendingSlChanged") ? strictLeg(entrySl, liveSl) : lenientLeg(entrySl, liveSl);
    return tpOk && slOk;
}

// Gives the live row the remembered position of the pending row it takes over from, so the order
// does not jump when the entry goes. A live key that already has a place keeps it.
void FuturesOpenOrderBoard::migrateDisplayAnchor(const Row& live, const Row& entry)
{
    const std::string liveKey = s(resolveDisplayKey(live));
    const std::string entryKey = s(resolveDisplayKey(entry));
    if (liveKey.empty() || entryKey.empty() || liveKey == entryKey)
        return;
    const auto it = m_displayOrder.find(entryKey);
    if (it != m_displayOrder.end() && !m_displayOrder.contains(liveKey))
        m_displayOrder.emplace(liveKey, DisplayPlace{it->second.position, it->second.run});
}

// Lets one reconcile wait at a time and runs it after the frame with the rows of the call that
// scheduled it. Calls made in between are ignored.
void FuturesOpenOrderBoard::scheduleReconcile(const Rows& rows)
{
    if (m_pending.empty() || m_reconcileScheduled)
        return;
    m_reconcileScheduled = true;
    // Turns null when the board is destroyed before the callback runs, which then must not touch
    // it.
    QPointer<FuturesOpenOrderBoard> self(this);
    Clock::instance().afterFrame([self, rows] {
        if (!self)
            return;
        // Lowered before the reconcile starts, so that a slot reacting to its signals can schedule
        // the next one.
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
    // Expired entries go first, so a late live row isn't matched against them. If some went, the
    // raised revision also makes this pass look at the full list.
    cleanupExpired();
    if (m_pending.empty())
        return;
    // Entries unchanged since the last reconcile found nothing in the rows that stayed: only changed
    // row objects can show an entry applied now.
    const bool incremental = m_reconciledRevision == m_pendingRevision && m_reconciledRows.size() == rows.size();
    Rows changedRows;
    if (incremental) {
        // Compared index by index. Rows that merely moved are looked at again, which costs time
        // but misses no new object.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i] != m_reconciledRows[i])
                changedRows.push_back(rows[i]);
    }
    m_reconciledRows = rows;
    // Stored before entries are removed below. The removal raises the revision again, so the next
    // pass goes through the full list.
    m_reconciledRevision = m_pendingRevision;
    const Rows& scan = incremental ? changedRows : rows;
    if (scan.empty())
        return;
    // Candidates per entry: live rows of its logical key or of its account and symbol; each entry then
    // looks at its candidates in list order.
    std::unordered_map<std::string, std::vector<std::size_t>> entriesByScope;
    QHash<QString, std::vector<std::size_t>> entriesByKey;
    // The maps hold indexes into m_pending, so no entry may be added or removed before the applied
    // ones are erased at the end.
    for (std::size_t e = 0; e < m_pending.size(); ++e) {
        const Facts& f = factsOf(m_pending[e].entry);
        entriesByKey[resolveLogicalKey(*m_pending[e].entry)].push_back(e);
        entriesByScope[f.scope].push_back(e);
    }
    std::vector<std::vector<std::size_t>> candidates(m_pending.size());
    std::vector<const Row*> live;
    for (const auto& r : scan) {
        // The rows may contain pending rows, and an entry compared with its own row could pass as
        // applied.
        if (strictFlag(*r, "isPendingModify"))
            continue;
        Facts& f = factsOf(r);
        const auto scoped = entriesByScope.find(f.scope);
        const auto keyed = entriesByKey.constFind(f.logical());
        if (scoped == entriesByScope.end() && keyed == entriesByKey.cend())
            continue;
        const std::size_t liveIndex = live.size();
        live.push_back(r.get());
        std::vector<std::size_t> hits;
        if (keyed != entriesByKey.cend())
            hits.insert(hits.end(), keyed->begin(), keyed->end());
        // Every entry of the account and symbol: an order placed again carries new ids, and the applied
        // test (values, and never the old order) decides.
        if (scoped != entriesByScope.end())
            hits.insert(hits.end(), scoped->second.begin(), scoped->second.end());
        // An entry found by key is usually found by scope as well, and one look at each pair is
        // enough.
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
        for (std::size_t e : hits)
            candidates[e].push_back(liveIndex);
    }
    QStringList applied;
    for (std::size_t e = 0; e < m_pending.size(); ++e) {
        for (std::size_t i : candidates[e]) {
            if (isModifiedOrderApplied(*live[i], *m_pending[e].entry)) {
                // Done while the entry still exists, as its display key is needed, and before the
                // signal below leads to a new list.
                migrateDisplayAnchor(*live[i], *m_pending[e].entry);
                applied << m_pending[e].key;
                break;
            }
        }
    }
    if (applied.isEmpty())
        return;
    std::erase_if(m_pending, [&](const PendingSlot& slot) { return applied.contains(slot.key); });
    ++m_pendingRevision;
    // Emitted after the removal and the new revision, so a listener that assembles at once gets a
    // fresh list.
    emit pendingChanged();
}

} // namespace morvi::home_tables
