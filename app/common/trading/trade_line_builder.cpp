/*
 * Turns the positions and open orders of one account and symbol into the price lines of a chart,
 * and finds the row behind a given line again. A query is first resolved into account, symbol and
 * mode; the builder then reads a snapshot, keeps the rows that fit and merges lines under string
 * keys. Two layers save work: finished line lists are kept per slice version, and what was worked
 * out of a row is kept per row copy in static caches that successive passes share. The resolver
 * runs the other way, matching a line's group, side and price against rows, and depends on the
 * labels and group keys the builder gave.
 */
#include "common/trading/trade_line_builder.h"

#include <algorithm>

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/trading/trade_line_rule_support.h"
#include "common/utils/general_utils.h"

namespace morvi {

namespace R = OrderRowRules;
using RS = TradeLineRuleSupport;
using Kind = qix::QixTradeLineType;

// Gives nullopt without a usable symbol or account, so code holding a context need not test either
// again. The mode is trimmed and upper-cased here, and an empty mode means that rows of every mode
// are taken.
std::optional<TradeLineRuntimeContext> TradeLineRuntimeContext::resolve(const std::optional<QString>& accountKey,
                                                                        const TradeLineQuery& query)
{
    const QString symbol = GeneralUtils::normalizeSymbolPair(query.symbol);
    if (symbol.isEmpty() || !accountKey || accountKey->isEmpty())
        return std::nullopt;
    return TradeLineRuntimeContext{query, *accountKey, symbol, query.mode.value_or(QString()).trimmed().toUpper()};
}

QString TradeLineResolvedTarget::takeProfitPriceText() const
{
    return m_row.takeProfitPriceText();
}

QString TradeLineResolvedTarget::stopLossPriceText() const
{
    return m_row.stopLossPriceText();
}

namespace {

// The resolver's debug lines are throttled per tag: a drag resolves on every commit, a chart on every rebuild.
bool logDue(const char* tag)
{
    // Keyed by the address of the tag literal, not by its text. The table is static and has no
    // lock, so it relies on its callers sharing one thread.
    static QHash<const char*, QElapsedTimer> last;
    QElapsedTimer& t = last[tag];
    // A timer that was never started is not valid, so the first line of a tag gets through. A
    // refused call does not restart the timer: a steady stream still logs about every 250 ms
    // instead of falling silent.
    if (t.isValid() && t.elapsed() < 250)
        return false;
    t.start();
    return true;
}

// Lines by key in insertion order.
class LineMap
{
public:
    // A key that is already present keeps its place in the order; `replace` only swaps the line
    // held there. Putting A, B and then A again with replace gives the new A followed by B.
    void put(const QString& key, const qix::QixTradeLine& line, bool replace)
    {
        const auto it = m_index.constFind(key);
        if (it == m_index.constEnd()) {
            m_index.insert(key, m_lines.size());
            m_lines.append(line);
        } else if (replace) {
            m_lines[*it] = line;
        }
    }
    QList<qix::QixTradeLine> values() const { return m_lines; }

private:
    // Key to position in m_lines. Lines are not removed, so a stored position stays right.
    QHash<QString, qsizetype> m_index;
    QList<qix::QixTradeLine> m_lines;
};

// A row that states no mode is taken in any mode; only a stated, different mode shuts it out.
bool takesMode(const JsonObject& row, const TradeLineRuntimeContext& context)
{
    if (context.mode.isEmpty())
        return true;
    const QString m = RS::resolveFuturesMode(row);
    return m.isEmpty() || m == context.mode;
}

// Rows of the same kind, price, side and group share a key and so give one line. A different price
// or group keeps them apart.
QString lineKey(const QString& sideTag, Kind type, double price, const qix::QixTradeLine& line)
{
    return TradeLineFacade::kindName(type) + u'|' + RS::priceKey(price) + u'|' + sideTag.trimmed() + u'|'
        + line.groupKey.trimmed();
}

// A line of one row with the key it is kept under; no line when `key` is empty.
struct KeyedLine
{
    QString key;
    qix::QixTradeLine line;
};

// The side goes into the key apart from the label, so both must come from the same row.
KeyedLine keyed(const QString& groupKey, const QString& label, Kind type, double price, std::optional<bool> draggable,
                const QString& side)
{
    qix::QixTradeLine line = RS::buildLine(groupKey, label, type, price, draggable);
    QString key = lineKey(side, type, price, line);
    return {std::move(key), std::move(line)};
}

// What one row gives a futures chart, worked out once per row copy (a row copy never changes; a changed
// row is a new copy).
struct FuturesRowLines
{
    // Tells a living row copy from a new one that was allocated at the same address; the cache's
    // pointer key alone cannot.
    std::weak_ptr<const JsonObject> row;
    bool accepted = false;  // of the slice's symbol and mode
    QString side;
    // Kept apart from the lines because they are gathered per side, to decide which order lines
    // are hidden.
    bool hasTp = false;
    bool hasSl = false;
    // The order may lose its TP or SL line when a position of the same side already has one.
    bool suppressible = false;
    KeyedLine entry, tp, sl, limit;
};

struct FuturesTexts
{
    QString entry, tp, sl, close, limit;
};

// A line is made only for a price above 0; otherwise its key stays empty and the build skips it.
// The entry line cannot be dragged, TP and SL can.
FuturesRowLines positionLines(const JsonObject& row, const FuturesTexts& t)
{
    FuturesRowLines out;
    out.side = RS::resolveSideTag(row);
    const QString key = RS::resolvePositionTradeLineConstraintGroupKey(row);
    const double entry = RS::resolveEntryPrice(row);
    const double tp = RS::resolveTakeProfitPrice(row);
    const double sl = RS::resolveStopLossPrice(row);
    out.hasTp = tp > 0;
    out.hasSl = sl > 0;
    if (entry > 0)
        out.entry = keyed(key, RS::labelWithSide(t.entry, out.side), Kind::entry, entry, false, out.side);
    // TP and SL of a position carry these fixed texts, not the translated ones. resolveTpSlTarget
    // recognises a position's line by them, so a change here must be made there too.
    if (tp > 0)
        out.tp = keyed(key, RS::labelWithSide(QStringLiteral("TP"), out.side), Kind::takeProfit, tp, true, out.side);
    if (sl > 0)
        out.sl = keyed(key, RS::labelWithSide(QStringLiteral("SL"), out.side), Kind::stopLoss, sl, true, out.side);
    return out;
}

// The order's TP and SL use the translated labels, which resolveTpSlTarget looks for to tell an
// order's line from a position's.
FuturesRowLines orderLines(const JsonObject& row, const FuturesTexts& t)
{
    FuturesRowLines out;
    out.side = RS::resolveSideTag(row);
    const QString key = RS::resolveTradeLineConstraintGroupKey(row);
    const double tp = RS::resolveTakeProfitPrice(row);
    const double sl = RS::resolveStopLossPrice(row);
    const double price = RS::resolveOrderPrice(row);
    out.suppressible = RS::isSuppressibleProtectiveOrder(row);
    if (tp > 0)
        out.tp = keyed(key, RS::labelWithSide(t.tp, out.side), Kind::takeProfit, tp, true, out.side);
    if (sl > 0)
        out.sl = keyed(key, RS::labelWithSide(t.sl, out.side), Kind::stopLoss, sl, true, out.side);
    // The main line is left out where the row rules say that the TP or SL line already stands for
    // it. A closing order gets its own label, and some trigger orders show a line that cannot be
    // dragged.
    if (price > 0 && !RS::shouldSuppressProtectiveOrderLimitLine(row, sl, tp))
        out.limit = keyed(key, RS::labelWithSide(RS::isCloseLikeOrder(row) ? t.close : t.limit, out.side),
                          Kind::limitOrder, price, !RS::shouldDisableFuturesTriggerMainLineDrag(row), out.side);
    return out;
}

// What was worked out of each row copy in the last pass over a chart slice (its account, symbol, mode
// and language); a row copy never changes (a changed row is a new copy), and rows that left drop with
// the next pass.
template <class Facts>
class RowFactCache
{
public:
    // Returns the kept facts of this row copy, or makes and keeps them. The reference holds only
    // until the next call, since an insert may rehash the table and move its entries. `make` need
    // not fill `row`; it is set here.
    template <class View, class Make>
    const Facts& of(const View& view, const Make& make)
    {
        // Counts reads, hits included, as the measure end() compares the table size with.
        ++m_seen;
        const JsonObject* key = &view.raw();
        auto it = m_rows->find(key);
        // An expired row locks to null and so never equals the key. Without this test a new row
        // placed at a freed address would get the facts of the old one.
        if (it != m_rows->end() && it->row.lock().get() == key)
            return *it;
        Facts facts = make(view.raw());
        facts.row = view.shared();
        // Also overwrites a stale entry left under the same address.
        return *m_rows->insert(key, std::move(facts));
    }
    // The facts of a row read in this pass.
    const Facts* peek(const JsonObject* key) const
    {
        const auto it = m_rows->constFind(key);
        return it == m_rows->constEnd() ? nullptr : &*it;
    }
    // Has to come before of(), peek() and end(), which all go through m_rows.
    void begin(const QString& slice)
    {
        // A crude bound: with more than 64 slices held, all are dropped and worked out again as
        // they are read. It must happen before m_rows is set, as that points into m_slices.
        if (m_slices.size() > 64)
            m_slices.clear();
        m_rows = &m_slices[slice];
        m_seen = 0;
    }
    // Facts of rows that are gone are dropped once they outnumber the rows still read (pointers from
    // peek end here).
    void end()
    {
        // The slack keeps small tables from being swept on every pass. With 10 rows read, nothing
        // happens up to 84 entries; at 85 the table is swept.
        if (m_rows->size() <= 2 * m_seen + 64)
            return;
        // Only entries whose row copy no longer exists go; a row still held elsewhere keeps its
        // facts even if this pass did not read it.
        for (auto it = m_rows->begin(); it != m_rows->end();)
            it = it->row.expired() ? m_rows->erase(it) : std::next(it);
    }

private:
    QHash<QString, QHash<const JsonObject*, Facts>> m_slices;
    // The table of the current slice, inside m_slices; null until the first begin().
    QHash<const JsonObject*, Facts>* m_rows = nullptr;
    qsizetype m_seen = 0;
};

// The slice a pass reads, with what else its results depend on: the language and the line colours.
QString sliceKey(const TradeLineRuntimeContext& context, const QStringList& texts)
{
    QString key = context.accountKey + u'|' + context.symbol + u'|' + context.mode + u'|'
        + (context.isFutures() ? u'F' : u'S');
    // The kept lines carry their colour, so a changed colour has to lead to another slice. The
    // lines built here at price 1 serve only to read it.
    for (const Kind kind : {Kind::entry, Kind::takeProfit, Kind::stopLoss, Kind::limitOrder})
        key += u'|' + QString::number(RS::buildLine({}, {}, kind, 1, std::nullopt).color);
    key += u'|' + RS::longSideTagLabel() + u'|' + RS::shortSideTagLabel();
    for (const QString& t : texts)
        key += u'|' + t;
    return key;
}

// The first row to claim a key keeps it. As positions are put before orders, a position's line
// wins over an equal one of an order.
void putKeyed(LineMap& lines, const KeyedLine& l)
{
    lines.put(l.key, l.line, false);
}

// Positions are read in full before the first order, because an order's TP or SL line may be
// hidden by a position anywhere in the list.
QList<qix::QixTradeLine> buildFuturesLines(const TradeLineRuntimeContext& context, const TradingSnapshot& snapshot)
{
    // Positions and orders give different facts under the same slice key, so each has its own
    // cache.
    static RowFactCache<FuturesRowLines> positionCache, orderCache;
    const FuturesTexts texts{lookUpText(QStringLiteral("entry_price_label")),
                             lookUpText(QStringLiteral("take_profit_order_label")),
                             lookUpText(QStringLiteral("stop_loss_order_label")),
                             lookUpText(QStringLiteral("close_order_label")),
                             lookUpText(QStringLiteral("limit_order_label"))};
    const QString slice = sliceKey(context, {texts.entry, texts.tp, texts.sl, texts.close, texts.limit});
    const auto accepted = [&context](const JsonObject& row) {
        return RS::matchesSymbol(row, context.symbol) && takesMode(row, context);
    };
    const auto position = [&](const JsonObject& row) {
        // A row that does not fit gets empty facts, which are kept as well, so that later passes
        // do not test it again.
        FuturesRowLines l = accepted(row) ? positionLines(row, texts) : FuturesRowLines();
        l.accepted = accepted(row);
        return l;
    };
    const auto order = [&](const JsonObject& row) {
        FuturesRowLines l = accepted(row) ? orderLines(row, texts) : FuturesRowLines();
        l.accepted = accepted(row);
        return l;
    };
    LineMap lines;
    PositionProtectionMap protection;
    positionCache.begin(slice);
    for (const UnifiedPosition& p : snapshot.futuresPositions) {
        const FuturesRowLines& l = positionCache.of(p, position);
        if (!l.accepted)
            continue;
        // Several positions can share a side; one of them having a TP is enough to set the flag
        // for that side.
        PositionProtection& flags = protection[l.side];
        flags.tp = flags.tp || l.hasTp;
        flags.sl = flags.sl || l.hasSl;
        // The order in this list is the order of the lines in the result.
        for (const KeyedLine* k : {&l.entry, &l.tp, &l.sl})
            if (!k->key.isEmpty())
                putKeyed(lines, *k);
    }
    positionCache.end();
    orderCache.begin(slice);
    for (const UnifiedOrder& o : snapshot.futuresOpenOrders) {
        const FuturesRowLines& l = orderCache.of(o, order);
        if (!l.accepted)
            continue;
        // Decided anew on each build and not kept with the row's facts, since it depends on the
        // positions and not on the order alone. TP and SL are judged separately: a position with
        // only a TP hides the order's TP line and leaves its SL line.
        const auto suppressed = [&](bool takeProfit) {
            if (!l.suppressible)
                return false;
            const auto it = protection.constFind(l.side);
            return it != protection.constEnd() && (takeProfit ? it->tp : it->sl);
        };
        if (!l.tp.key.isEmpty() && !suppressed(true))
            putKeyed(lines, l.tp);
        if (!l.sl.key.isEmpty() && !suppressed(false))
            putKeyed(lines, l.sl);
        // The main line is not subject to the position's flags; orderLines has already decided on
        // it.
        if (!l.limit.key.isEmpty())
            putKeyed(lines, l.limit);
    }
    orderCache.end();
    return lines.values();
}

// A line of a spot row with the key it is kept under and whether a later row's line replaces it.
struct SpotKeyedLine
{
    QString key;
    bool replace = false;
    qix::QixTradeLine line;
};

// What one spot row gives a chart, worked out once per row copy.
struct SpotRowLines
{
    std::weak_ptr<const JsonObject> row;
    bool accepted = false;
    // Sorts the rows, so that the later one wins where lines replace each other.
    qint64 time = 0;
    QString groupKey;
    bool okxAlgo = false;
    SpotKeyedLine tp, sl, limit;
};

// A slot key leaves out price and side, so one group holds one line of each kind and a later row
// moves it. With TPs at 100 and 110 in one group, a slot shows only the later row's price, while
// plain keys show both lines.
SpotKeyedLine spotKeyed(const qix::QixTradeLine& line, const JsonObject& row, const QString& sideTag, Kind type,
                        double price)
{
    const QString group = line.groupKey.trimmed();
    if (!group.isEmpty()
        && (RS::platformOf(row) == QLatin1String("OKX") || RS::shouldUseSlotKeyForBinanceSpotTrigger(row)))
        return {QStringLiteral("slot:") + TradeLineFacade::kindName(type) + u'|' + group, true, line};
    return {lineKey(sideTag, type, price, line), false, line};
}

SpotRowLines spotRowLines(const JsonObject& row, const QString& tpText, const QString& slText, const QString& limitText)
{
    SpotRowLines out;
    out.time = RS::resolveTradeLineRowTime(row);
    out.groupKey = RS::resolveTradeLineConstraintGroupKey(row);
    // The group key is required because buildSpotLines keeps one such row per group; without it
    // unrelated rows would fall together under an empty key.
    out.okxAlgo = RS::platformOf(row) == QLatin1String("OKX") && (R::isTrue(row, "isAlgo") || R::isTrue(row, "isPlan"))
        && !out.groupKey.isEmpty();
    const QString side = RS::resolveSideTag(row);
    const QString& key = out.groupKey;
    const double tp = RS::resolveTakeProfitPrice(row);
    const double sl = RS::resolveStopLossPrice(row);
    const double trigger = RS::resolveSpotTpSlTriggerDisplayPrice(row);
    // A trigger price goes before the order's own price. An immediate market order without one
    // gets 0 and therefore no main line.
    const double price = trigger > 0 ? trigger
        : RS::isSpotImmediateMarketOrder(row) ? 0
                                              : RS::resolveOrderPrice(row);
    if (tp > 0)
        out.tp = spotKeyed(RS::buildLine(key, RS::labelWithSide(tpText, side), Kind::takeProfit, tp, true), row, side,
                           Kind::takeProfit, tp);
    if (sl > 0)
        out.sl = spotKeyed(RS::buildLine(key, RS::labelWithSide(slText, side), Kind::stopLoss, sl, true), row, side,
                           Kind::stopLoss, sl);
    if (price > 0 && !RS::shouldSuppressProtectiveOrderLimitLine(row, sl, tp)) {
        qix::QixTradeLine line = RS::buildLine(key, RS::labelWithSide(limitText, side), Kind::limitOrder, price, true);
        out.limit = spotKeyed(line, row, side, Kind::limitOrder, price);
    }
    return out;
}

// The snapshot's mode is not tested here, only the symbol. Rows are sorted by time, OKX algo rows
// are cut to the latest of each group, and the rest is merged in time order.
QList<qix::QixTradeLine> buildSpotLines(const TradeLineRuntimeContext& context, const TradingSnapshot& snapshot)
{
    static RowFactCache<SpotRowLines> cache;
    const QString tpText = lookUpText(QStringLiteral("take_profit_order_label"));
    const QString slText = lookUpText(QStringLiteral("stop_loss_order_label"));
    const QString limitText = lookUpText(QStringLiteral("limit_order_label"));
    cache.begin(sliceKey(context, {tpText, slText, limitText}));
    const auto facts = [&](const JsonObject& row) {
        if (!RS::matchesSymbol(row, context.symbol))
            return SpotRowLines();
        SpotRowLines l = spotRowLines(row, tpText, slText, limitText);
        l.accepted = true;
        return l;
    };
    // Holds row addresses and not facts, because facts can still move while rows are being added
    // to the cache.
    std::vector<const JsonObject*> accepted;
    for (const UnifiedOrder& o : snapshot.spotOpenOrders)
        if (cache.of(o, facts).accepted)
            accepted.push_back(&o.raw());
    // Read once every row is in: the cache does not move its entries until the next pass.
    std::vector<const SpotRowLines*> rows;
    rows.reserve(accepted.size());
    for (const JsonObject* row : accepted)
        rows.push_back(cache.peek(row));
    const auto byTime = [](const SpotRowLines* a, const SpotRowLines* b) { return a->time < b->time; };
    // Oldest first, which makes the last row seen for a group the latest. Rows of equal time keep
    // the order of the snapshot.
    std::stable_sort(rows.begin(), rows.end(), byTime);
    std::vector<const SpotRowLines*> plain;
    QHash<QString, qsizetype> algoIndex;
    std::vector<const SpotRowLines*> algo;
    for (const SpotRowLines* row : rows) {
        if (row->okxAlgo) {
            const auto it = algoIndex.constFind(row->groupKey);
            if (it == algoIndex.constEnd()) {
                algoIndex.insert(row->groupKey, qsizetype(algo.size()));
                algo.push_back(row);
            } else {
                // The later row takes the earlier one's place, so a group that was amended shows
                // its latest state alone.
                algo[*it] = row;
            }
            continue;
        }
        plain.push_back(row);
    }
    // Appending loses the time order, so it is restored: plain rows at 1 and 3 with an algo row at
    // 2 end up as 1, 2, 3. At equal times the plain row comes first, as the sort is stable.
    plain.insert(plain.end(), algo.begin(), algo.end());
    std::stable_sort(plain.begin(), plain.end(), byTime);

    LineMap lines;
    for (const SpotRowLines* r : plain)
        for (const SpotKeyedLine* k : {&r->tp, &r->sl, &r->limit})
            if (!k->key.isEmpty())
                lines.put(k->key, k->line, k->replace);
    // Has to wait until the lines are copied out, since `rows`, `plain` and `algo` point into the
    // cache and end() may erase entries.
    cache.end();
    return lines.values();
}

QString head(const TradeLineRuntimeContext& c, const qix::QixTradeLine& line)
{
    return QStringLiteral(" symbol=") + c.symbol + QStringLiteral(" type=") + c.query.marketType + QStringLiteral(" mode=")
        + c.mode + QStringLiteral(" lineType=") + TradeLineFacade::kindName(line.kind) + QStringLiteral(" linePrice=")
        + QString::number(line.price, 'g', 12) + QStringLiteral(" lineLabel=") + line.label;
}

// Each count covers only rows that passed the tests before it, so the first drop in the log shows
// which test lost them.
struct Counters
{
    int scanned = 0, account = 0, symbol = 0, mode = 0, side = 0, line = 0;
    QString text() const
    {
        return QStringLiteral(" scanned=%1 accountMatched=%2 symbolMatched=%3 modeMatched=%4 sideMatched=%5 lineMatched=%6")
            .arg(scanned)
            .arg(account)
            .arg(symbol)
            .arg(mode)
            .arg(side)
            .arg(line);
    }
};

QString chosen(const JsonObject& row)
{
    return QStringLiteral(" orderId=") + R::firstNonEmptyTrimmed(row, {"orderId", "ordId"}) + QStringLiteral(" clOrdId=")
        + R::firstNonEmptyTrimmed(row, {"clientOrderId", "clOrdId", "orderLinkId"}) + QStringLiteral(" orderPrice=")
        + QString::number(RS::resolveOrderPrice(row), 'g', 12);
}

TradeLineEntity entityOf(const JsonObject& row)
{
    return TradeLineEntity(Json(row));
}

// Entry lines belong to positions and are kept out of the resolver's group fallback.
bool isOrderLine(Kind k)
{
    return k == Kind::limitOrder || k == Kind::takeProfit || k == Kind::stopLoss;
}

// What the open-order resolver tests of one row, apart from the line.
struct ResolverRowFacts
{
    std::weak_ptr<const JsonObject> row;
    bool account = false;
    bool symbol = false;
    bool mode = false;
    // The group tokens the row answers to; the line's own token is looked up among them.
    QStringList aliases;
    bool longSide = false;
    bool shortSide = false;
    // 0 where the row has no such price; priceMatches never accepts it.
    double entry = 0, tp = 0, sl = 0, order = 0;
};

// The three flags build on each other: symbol is set only where the account fits, and mode only
// where both do. Spot rows pass the mode test as they are.
ResolverRowFacts resolverFacts(const JsonObject& row, const TradeLineRuntimeContext& context)
{
    ResolverRowFacts f;
    f.account = RS::matchesAccount(row, context.accountKey);
    f.symbol = f.account && RS::matchesSymbol(row, context.symbol);
    if (f.symbol) {
        f.mode = true;
        if (context.isFutures() && !context.mode.isEmpty()) {
            const QString m = RS::resolveFuturesMode(row);
            f.mode = m.isEmpty() || m == context.mode;
        }
    }
    // The rest stays empty for a row that does not fit, which holds as long as readers test the
    // flags first.
    if (!f.mode)
        return f;
    f.aliases = RS::resolveTradeLineConstraintGroupKeyAliases(row);
    const QString tag = RS::resolveSideTag(row);
    f.longSide = RS::isLongSideTag(tag);
    f.shortSide = RS::isShortSideTag(tag);
    f.entry = RS::priceForLineKind(row, Kind::entry);
    f.tp = RS::priceForLineKind(row, Kind::takeProfit);
    f.sl = RS::priceForLineKind(row, Kind::stopLoss);
    f.order = RS::priceForLineKind(row, Kind::limitOrder);
    return f;
}

// Shared by warmResolverFacts and resolveOpenOrderWithRuntime, which is what lets a build prepare
// the facts for a later drag.
RowFactCache<ResolverRowFacts>& resolverFactCache(bool futures)
{
    static RowFactCache<ResolverRowFacts> futuresCache, spotCache;
    return futures ? futuresCache : spotCache;
}

// A chart's build works out its rows' resolver facts too, so a drag right after a change finds them.
void warmResolverFacts(const TradeLineRuntimeContext& context, const TradingSnapshot& snapshot)
{
    RowFactCache<ResolverRowFacts>& cache = resolverFactCache(context.isFutures());
    // The slice key must be formed just as in resolveOpenOrderWithRuntime, with no texts;
    // otherwise the warmed facts would lie in a slice the resolver does not read.
    cache.begin(sliceKey(context, {}));
    const auto facts = [&context](const JsonObject& row) { return resolverFacts(row, context); };
    for (const UnifiedOrder& o : context.isFutures() ? snapshot.futuresOpenOrders : snapshot.spotOpenOrders)
        cache.of(o, facts);
    cache.end();
}

enum class LineSide { any, longSide, shortSide };

// The side a line's label names, as matchesTradeLineSideTag reads it.
LineSide lineSideOf(const qix::QixTradeLine& line)
{
    const QString label = line.label.trimmed();
    const auto anyTag = [&label](const QStringList& tags) {
        return std::any_of(tags.begin(), tags.end(), [&](const QString& t) { return RS::labelContainsSideTag(label, t); });
    };
    // Long is tested first, so a label that contains tags of both sides counts as long.
    if (RS::labelContainsSideTag(label, RS::longSideTagLabel()) || anyTag(RS::allLongSideTags()))
        return LineSide::longSide;
    if (RS::labelContainsSideTag(label, RS::shortSideTagLabel()) || anyTag(RS::allShortSideTags()))
        return LineSide::shortSide;
    return LineSide::any;
}

// A label that names no side lets every row through. A row with neither side fails against a line
// that names one.
bool sideMatches(LineSide side, const ResolverRowFacts& f)
{
    return side == LineSide::any || (side == LineSide::longSide ? f.longSide : f.shortSide);
}

bool priceMatches(const ResolverRowFacts& f, const qix::QixTradeLine& line)
{
    // Stays 0 for a line kind that is not handled below, and then nothing matches.
    double p = 0;
    switch (line.kind) {
    case Kind::entry:
        p = f.entry;
        break;
    case Kind::takeProfit:
        p = f.tp;
        break;
    case Kind::stopLoss:
        p = f.sl;
        break;
    case Kind::limitOrder:
        p = f.order;
        break;
    }
    return p > 0 && RS::isNearPrice(p, line.price);
}

} // namespace

QList<qix::QixTradeLine> TradeLineBuilder::build(const TradeLineRuntimeContext& context, const TradingSnapshot& snapshot)
{
    return context.isFutures() ? buildFuturesLines(context, snapshot) : buildSpotLines(context, snapshot);
}

namespace {

// What a build reads besides the rows: the language of its labels and the line colours.
QString buildStamp()
{
    // The slice version is compared apart from this; the stamp has to change with language or
    // colour, or execute would hand back lines with old labels.
    QString stamp;
    if (const auto& locale = TranslationHost::current().locale())
        stamp = locale->languageCode + u'_' + locale->countryCode;
    for (const char* key : {"entry_price_label", "take_profit_order_label", "stop_loss_order_label", "close_order_label",
                            "limit_order_label"})
        stamp += u'|' + lookUpText(QString::fromLatin1(key));
    stamp += u'|' + RS::longSideTagLabel() + u'|' + RS::shortSideTagLabel();
    for (const qix::QixTradeLineType kind : {Kind::entry, Kind::takeProfit, Kind::stopLoss, Kind::limitOrder})
        stamp += u'|' + QString::number(RS::buildLine({}, {}, kind, 1, std::nullopt).color, 16);
    return stamp;
}

} // namespace

// Gives an empty list when the query has no symbol or account. A kept list is reused only if both
// the version and the stamp are unchanged.
QList<qix::QixTradeLine> BuildTradeLinesUseCase::execute(const TradeLineQuery& query) const
{
    const auto context = TradeLineRuntimeContext::resolve(m_gateway.resolveTradeLineAccountKey(query), query);
    if (!context)
        return {};
    // Without a version there is no telling whether kept lines are still right, so they are built
    // each time and not stored.
    const std::optional<quint64> version = m_gateway.symbolSliceVersion(context->accountKey, context->symbol);
    if (!version)
        return TradeLineBuilder::build(*context, m_gateway.buildSymbolSnapshot(context->accountKey, context->symbol));
    const QString key = context->accountKey + u'|' + context->symbol + u'|' + (context->isFutures() ? u'F' : u'S')
        + u'|' + context->mode;
    const QString stamp = buildStamp();
    const auto hit = m_built.constFind(key);
    if (hit != m_built.constEnd() && hit->version == *version && hit->stamp == stamp)
        return hit->lines;
    // The version was read before the snapshot. If rows change in between, the lines are stored
    // under the older version and the next call rebuilds them, which costs a pass but does not
    // keep outdated lines.
    const TradingSnapshot snapshot = m_gateway.buildSymbolSnapshot(context->accountKey, context->symbol);
    QList<qix::QixTradeLine> lines = TradeLineBuilder::build(*context, snapshot);
    warmResolverFacts(*context, snapshot);
    // Cleared before the insert, so at most 64 lists are held.
    if (m_built.size() >= 64)
        m_built.clear();
    m_built.insert(key, Built{*version, stamp, lines});
    return lines;
}

bool BuildTradeLinesUseCase::equals(const QList<qix::QixTradeLine>& a, const QList<qix::QixTradeLine>& b)
{
    return TradeLineFacade::equalsLines(a, b);
}

std::optional<TradeLineEntity> TradeLineTargetResolver::resolveOpenOrder(const qix::QixTradeLine& line,
                                                                         const TradeLineQuery& query) const
{
    const auto context = TradeLineRuntimeContext::resolve(m_gateway.resolveTradeLineAccountKey(query), query);
    if (!context)
        return std::nullopt;
    return resolveOpenOrderWithRuntime(line, *context, m_gateway.buildSymbolSnapshot(context->accountKey, context->symbol));
}

// A match needs the account, symbol, mode, side and a near price, and the group too if the line
// has one. Failing that, an order line may still be found by its group alone. The candidate lists
// point into the snapshot, which must outlive the call.
std::optional<TradeLineEntity> TradeLineTargetResolver::resolveOpenOrderWithRuntime(const qix::QixTradeLine& line,
                                                                                    const TradeLineRuntimeContext& context,
                                                                                    const TradingSnapshot& snapshot)
{
    const auto& rows = context.isFutures() ? snapshot.futuresOpenOrders : snapshot.spotOpenOrders;
    const QString group = RS::normalizeConstraintGroupKey(line.groupKey.trimmed());
    Counters n;
    QList<const JsonObject*> symbolCandidates, groupCandidates, sideCandidates, sameGroup, matches;
    // The line's half of the group, side and price tests, once; the rows' half comes from their facts.
    const QString groupToken = RS::normalizeConstraintGroupToken(group);
    const LineSide lineSide = lineSideOf(line);
    RowFactCache<ResolverRowFacts>& cache = resolverFactCache(context.isFutures());
    cache.begin(sliceKey(context, {}));
    const auto facts = [&context](const JsonObject& row) { return resolverFacts(row, context); };
    for (const UnifiedOrder& o : rows) {
        const JsonObject& row = o.raw();
        const ResolverRowFacts& f = cache.of(o, facts);
        ++n.scanned;
        if (!f.account)
            continue;
        ++n.account;
        if (!f.symbol)
            continue;
        ++n.symbol;
        if (!f.mode)
            continue;
        ++n.mode;
        // This list, sideCandidates and sameGroup only feed the log of a miss; the result comes
        // from matches and groupCandidates.
        symbolCandidates << &row;
        const bool inGroup = !group.isEmpty() && !groupToken.isEmpty() && f.aliases.contains(groupToken);
        // Collected before the side and price tests, so the fallback below can find an order whose
        // price has moved away from the line.
        if (inGroup)
            groupCandidates << &row;
        if (!sideMatches(lineSide, f))
            continue;
        sideCandidates << &row;
        if (inGroup)
            sameGroup << &row;
        ++n.side;
        // A line without a group key is matched by side and price alone.
        if ((group.isEmpty() || inGroup) && priceMatches(f, line)) {
            matches << &row;
            ++n.line;
        }
    }
    cache.end();
    const QString h = head(context, line);
    if (!matches.isEmpty()) {
        if (logDue("[TradeLine][resolve][candidates][hit-before-pick]"))
            qDebug().noquote() << "[TradeLine][resolve][candidates][hit-before-pick]" + h + QStringLiteral(" matched=")
                + QString::number(matches.size()) + QStringLiteral(" matchedCandidates=")
                + RS::describeOpenOrderCandidates(matches);
        // Several orders can rest at nearly the same price, so the row rules choose among them;
        // they return an index into a list that is not empty here.
        const JsonObject& best = *matches[RS::pickBestOpenOrderTradeLineMatch(matches, line)];
        if (logDue("[TradeLine][resolve][hit]"))
            qDebug().noquote() << "[TradeLine][resolve][hit]" + h + chosen(best) + n.text();
        return entityOf(best);
    }
    // Without an exact match only a group key naming exactly one order finds it: a lone order of the
    // symbol or side is not taken on trust.
    if (isOrderLine(line.kind) && groupCandidates.size() == 1) {
        const JsonObject& only = *groupCandidates.first();
        if (logDue("[TradeLine][resolve][fallback-group-raw-single]"))
            qDebug().noquote() << "[TradeLine][resolve][fallback-group-raw-single]" + h + QStringLiteral(" lineGroupKey=")
                + group + QStringLiteral(" candidate=") + RS::describeOpenOrderCandidate(only) + chosen(only) + n.text();
        return entityOf(only);
    }
    if (logDue("[TradeLine][resolve][miss]"))
        qDebug().noquote() << "[TradeLine][resolve][miss]" + h + QStringLiteral(" lineGroupKey=") + group
            + QStringLiteral(" symbolCandidates=") + QString::number(symbolCandidates.size())
            + QStringLiteral(" candidateDetails=") + RS::describeOpenOrderCandidates(symbolCandidates)
            + QStringLiteral(" sideCandidates=") + QString::number(sideCandidates.size())
            + QStringLiteral(" sideCandidateDetails=") + RS::describeOpenOrderCandidates(sideCandidates)
            + QStringLiteral(" sameGroupCandidates=") + QString::number(sameGroup.size())
            + QStringLiteral(" sameGroupCandidateDetails=") + RS::describeOpenOrderCandidates(sameGroup)
            + QStringLiteral(" groupCandidates=") + QString::number(groupCandidates.size()) + n.text();
    return std::nullopt;
}

// Positions are tested directly against the row rules, without the fact cache. The line's group
// key is not compared here.
std::optional<TradeLineEntity> TradeLineTargetResolver::resolvePositionWithRuntime(const qix::QixTradeLine& line,
                                                                                   const TradeLineRuntimeContext& context,
                                                                                   const TradingSnapshot& snapshot)
{
    Counters n;
    QList<const JsonObject*> candidates, matches;
    for (const UnifiedPosition& p : snapshot.futuresPositions) {
        const JsonObject& row = p.raw();
        ++n.scanned;
        if (!RS::matchesAccount(row, context.accountKey))
            continue;
        ++n.account;
        if (!RS::matchesSymbol(row, context.symbol))
            continue;
        ++n.symbol;
        if (!RS::matchesFuturesMode(row, context.mode))
            continue;
        ++n.mode;
        if (!RS::matchesTradeLineSideTag(row, line))
            continue;
        ++n.side;
        candidates << &row;
        if (RS::matchesTradeLineByOrder(row, line)) {
            matches << &row;
            ++n.line;
        }
    }
    const QString h = head(context, line);
    const auto prices = [](const JsonObject& row) {
        return QStringLiteral(" positionSide=") + R::trimmed(row, "positionSide");
    };
    if (!matches.isEmpty()) {
        // Of several matching positions the first in the snapshot is taken.
        const JsonObject& row = *matches.first();
        if (logDue("[TradeLine][resolve-position][hit]"))
            qDebug().noquote() << "[TradeLine][resolve-position][hit]" + h + prices(row) + QStringLiteral(" tp=")
                + QString::number(RS::resolveTakeProfitPrice(row), 'g', 12) + QStringLiteral(" sl=")
                + QString::number(RS::resolveStopLossPrice(row), 'g', 12) + n.text();
        return entityOf(row);
    }
    // Looser than for orders: a single position of the fitting side is taken even if its price is
    // not near the line. Two or more without a match give nothing.
    if (candidates.size() == 1) {
        if (logDue("[TradeLine][resolve-position][fallback-single]"))
            qDebug().noquote() << "[TradeLine][resolve-position][fallback-single]" + h + prices(*candidates.first()) + n.text();
        return entityOf(*candidates.first());
    }
    if (logDue("[TradeLine][resolve-position][miss]"))
        qDebug().noquote() << "[TradeLine][resolve-position][miss]" + h + n.text();
    return std::nullopt;
}

// Decides whether a TP or SL line belongs to a position or to an open order, from its label and
// group key first and from the rows found after that. Lines of another kind give nullopt.
std::optional<TradeLineResolvedTarget> TradeLineTargetResolver::resolveTpSlTarget(const qix::QixTradeLine& line,
                                                                                  const TradeLineQuery& query) const
{
    if (line.kind != Kind::takeProfit && line.kind != Kind::stopLoss)
        return std::nullopt;
    const auto context = TradeLineRuntimeContext::resolve(m_gateway.resolveTradeLineAccountKey(query), query);
    if (!context)
        return std::nullopt;
    const TradingSnapshot snapshot = m_gateway.buildSymbolSnapshot(context->accountKey, context->symbol);
    const QString label = line.label;
    const auto contains = [&label](const char* key) {
        const QString t = lookUpText(QString::fromLatin1(key));
        // Every string contains the empty one, so a missing translation would otherwise mark each
        // label as an order's.
        return !t.isEmpty() && label.contains(t);
    };
    const bool explicitOrder =
        contains("entrust_keyword") || contains("take_profit_order_label") || contains("stop_loss_order_label");
    const QString upperLabel = label.trimmed().toUpper();
    // Accepts the bare texts positionLines uses, or those followed by a bracket: "TP" and "TP(" at
    // the start pass, while "TPX" does not.
    const bool explicitPosition = line.groupKey.trimmed().toLower().startsWith(QLatin1String("position:"))
        || upperLabel == QLatin1String("TP") || upperLabel == QLatin1String("SL")
        || upperLabel.startsWith(QLatin1String("TP(")) || upperLabel.startsWith(QLatin1String("SL("));
    // Signs of an order outweigh signs of a position. If no position is found, the search goes on
    // with the orders.
    if (explicitPosition && !explicitOrder)
        if (auto p = resolvePositionWithRuntime(line, *context, snapshot))
            return TradeLineResolvedTarget::position(std::move(*p));
    std::optional<TradeLineEntity> order = resolveOpenOrderWithRuntime(line, *context, snapshot);
    // Without a clear label, an order that was found is preferred only on futures and only if the
    // row rules say so.
    bool prefer = context->isFutures() && order && order->row().is_object()
        && RS::shouldPreferOpenOrderForTpSlLine(&order->row().as_object());
    if (explicitOrder)
        prefer = true;
    // A line marked as an order's ends here even when no order is found; falling through would
    // apply the change to a position instead.
    if (prefer)
        return order ? std::optional(TradeLineResolvedTarget::openOrder(std::move(*order))) : std::nullopt;
    // Reached when no order is preferred. An order that was found but not preferred is not
    // returned if this lookup fails too.
    if (auto p = resolvePositionWithRuntime(line, *context, snapshot))
        return TradeLineResolvedTarget::position(std::move(*p));
    return std::nullopt;
}

} // namespace morvi
