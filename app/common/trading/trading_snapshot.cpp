#include "common/trading/trading_snapshot.h"

#include <algorithm>

#include <QPointer>

#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/trading/trade_line_rule_support.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"

namespace morvi {

namespace R = OrderRowRules;

QString UnifiedTradeRecord::readString(std::initializer_list<std::string_view> keys) const
{
    for (auto k : keys) {
        const QString t = R::trimmed(*m_raw, k);
        if (!t.isEmpty())
            return t;
    }
    return {};
}

QString UnifiedTradeRecord::accountKey() const
{
    return readString({"accountKey"});
}

QString UnifiedTradeRecord::symbol() const
{
    return GeneralUtils::normalizeSymbolPair(readString({"rawSymbol", "symbol"}));
}

QString UnifiedTradeRecord::platform() const
{
    return readString({"platform"}).toUpper();
}

QString UnifiedTradeRecord::groupKey() const
{
    return readString({"groupKey"});
}

QString UnifiedTradeRecord::positionSide() const
{
    return readString({"positionSide"}).toUpper();
}

QString UnifiedTradeRecord::debugDescribeIdentity() const
{
    return QStringLiteral("platform=") + platform() + QStringLiteral(" accountKey=") + accountKey()
        + QStringLiteral(" symbol=") + symbol();
}

QString UnifiedOrder::orderId() const
{
    return readString({"orderId", "ordId"});
}

QString UnifiedOrder::clientOrderId() const
{
    return readString({"clientOrderId", "clOrdId"});
}

QString UnifiedOrder::debugDescribeIdentity() const
{
    return UnifiedTradeRecord::debugDescribeIdentity() + QStringLiteral(" marketType=")
        + (m_marketType == OrderMarketType::spot ? QStringLiteral("spot") : QStringLiteral("futures"))
        + QStringLiteral(" orderId=") + orderId() + QStringLiteral(" clientOrderId=") + clientOrderId()
        + QStringLiteral(" groupKey=") + groupKey();
}

QString UnifiedPosition::debugDescribeIdentity() const
{
    return UnifiedTradeRecord::debugDescribeIdentity() + QStringLiteral(" marketType=futures positionSide=")
        + positionSide() + QStringLiteral(" groupKey=") + groupKey();
}

bool TradingSnapshotComparison::hasCountMismatch() const
{
    return spotRaw != int(snapshot.spotOpenOrders.size()) || futuresOrderRaw != int(snapshot.futuresOpenOrders.size())
        || futuresPositionRaw != int(snapshot.futuresPositions.size());
}

bool TradingSnapshotComparison::isClean() const
{
    return !hasCountMismatch() && invalidSpot == 0 && invalidFuturesOrder == 0 && invalidFuturesPosition == 0;
}

QString TradingSnapshotComparison::toDebugString() const
{
    const QString s = scope.value_or(QString()).trimmed();
    const auto n = [](qsizetype v) { return QString::number(v); };
    return QStringLiteral("[TradingSnapshot][compare] scope=") + (s.isEmpty() ? QStringLiteral("all-accounts") : s)
        + QStringLiteral(" spotRaw=") + n(spotRaw) + QStringLiteral(" spotUnified=") + n(snapshot.spotOpenOrders.size())
        + QStringLiteral(" invalidSpot=") + n(invalidSpot) + QStringLiteral(" futuresOrderRaw=") + n(futuresOrderRaw)
        + QStringLiteral(" futuresOrderUnified=") + n(snapshot.futuresOpenOrders.size())
        + QStringLiteral(" invalidFuturesOrder=") + n(invalidFuturesOrder) + QStringLiteral(" futuresPositionRaw=")
        + n(futuresPositionRaw) + QStringLiteral(" futuresPositionUnified=") + n(snapshot.futuresPositions.size())
        + QStringLiteral(" invalidFuturesPosition=") + n(invalidFuturesPosition) + QStringLiteral(" clean=")
        + (isClean() ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" issues=")
        + (issues.isEmpty() ? QStringLiteral("none") : issues.join(QStringLiteral(" | ")));
}

std::optional<QString> TradingSnapshotGateway::resolveTradeLineAccountKey(const TradeLineQuery& query) const
{
    const QString current = resolveCurrentAccountKey().value_or(QString()).trimmed();
    if (!current.isEmpty())
        return current;
    const QStringList keys = collectTradeLineAccountKeys(query);
    if (keys.size() == 1)
        return keys.first();
    return std::nullopt;
}

QStringList TradingSnapshotGateway::collectTradeLineAccountKeys(const TradeLineQuery& query) const
{
    QStringList keys;
    const QString symbol = GeneralUtils::normalizeSymbolPair(query.symbol);
    if (symbol.isEmpty())
        return keys;
    const QString mode = query.mode.value_or(QString()).trimmed().toUpper();
    const auto add = [&keys](const UnifiedTradeRecord& r) {
        const QString k = r.accountKey();
        if (!k.isEmpty() && !keys.contains(k))
            keys << k;
    };
    if (query.isFutures()) {
        for (const auto& p : futuresPositions())
            if (TradeLineRuleSupport::matchesSymbol(p.raw(), symbol) && TradeLineRuleSupport::matchesFuturesMode(p.raw(), mode))
                add(p);
        for (const auto& o : futuresOpenOrders())
            if (TradeLineRuleSupport::matchesSymbol(o.raw(), symbol) && TradeLineRuleSupport::matchesFuturesMode(o.raw(), mode))
                add(o);
    } else {
        for (const auto& o : spotOpenOrders())
            if (TradeLineRuleSupport::matchesSymbol(o.raw(), symbol))
                add(o);
    }
    return keys;
}

namespace {

OrderService* orders()
{
    return tryFind<OrderService>();
}

// The rows of one account (every account for an empty key) in the list's order.
template <class Fn>
void forAccountRows(const OrderRowList& list, const QString& key, Fn fn)
{
    const QString k = key.trimmed();
    if (k.isEmpty()) {
        for (const OrderRow& row : list)
            fn(row);
        return;
    }
    // The list keeps each account's rows together; a key written with blanks around it is the rare case.
    const auto range = list.accountRows(k);
    if (!range.empty()) {
        for (const OrderRow& row : range)
            fn(row);
        return;
    }
    for (const OrderRow& row : list)
        if (R::trimmed(row, "accountKey") == k)
            fn(row);
}

// The rows of each account and symbol of one order row list, kept up to date from the list's change
// reports: a chart reads its symbol's rows without scanning the account's others. Read-only copies of
// rows are made when first read and shared by every snapshot until the row changes.
class SymbolRowIndex
{
public:
    using RowId = OrderRowList::RowId;

    // The account's rows of the symbol in the list's order; none when the index cannot answer (a key
    // the list keeps no rows under, an empty symbol), then the caller scans.
    std::optional<std::vector<std::shared_ptr<const JsonObject>>> rows(const OrderRowList& list, const QString& account,
                                                                       const QString& symbol)
    {
        if (!answerable(list, account, symbol))
            return std::nullopt;
        if (list.accountSize(account) == 0)
            return std::vector<std::shared_ptr<const JsonObject>>();
        Bucket& b = m_buckets[account];
        if (b.resequence)
            resequence(list, account, b);
        std::vector<std::pair<qint64, Entry*>> picked;
        const auto it = b.bySymbol.constFind(symbol);
        if (it != b.bySymbol.constEnd()) {
            picked.reserve(it->size());
            for (RowId id : *it) {
                Entry& e = m_entries[id];
                picked.emplace_back(e.seq, &e);
            }
        }
        std::sort(picked.begin(), picked.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
        std::vector<std::shared_ptr<const JsonObject>> out;
        out.reserve(picked.size());
        for (auto& [seq, e] : picked) {
            if (!e->copy)
                if (const OrderRow* row = list.row(e->id))
                    e->copy = std::make_shared<const JsonObject>(*row);
            if (e->copy)
                out.push_back(e->copy);
        }
        return out;
    }

    // Whether the rows of that key can be read here: under the exact key the list keeps them by, or
    // under none when no row's key has blanks around it (the scan would find nothing either).
    bool answerable(const OrderRowList& list, const QString& account, const QString& symbol)
    {
        if (symbol.isEmpty() || account.isEmpty())
            return false;
        sync(list);
        return list.accountSize(account) > 0 || m_padded == 0;
    }

    quint64 version(const OrderRowList& list, const QString& account, const QString& symbol)
    {
        sync(list);
        return (m_epoch << 32) + m_versions.value(account + u'\n' + symbol);
    }

private:
    struct Entry
    {
        RowId id = 0;
        QString account;
        QString symbol;
        qint64 time = 0;
        qint64 seq = 0;
        bool padded = false;
        std::shared_ptr<const JsonObject> copy;
    };
    struct Bucket
    {
        QHash<QString, QList<RowId>> bySymbol;
        bool resequence = true;
    };

    static QString symbolOf(const OrderRow& row)
    {
        const Json* v = R::firstPresent(row, {"symbol", "rawSymbol", "instId", "contractCode", "contract_code", "orderSymbol"});
        return GeneralUtils::normalizeSymbolPair(v ? JsonRead::asStr(*v) : QString());
    }

    void bump(const QString& account, const QString& symbol) { ++m_versions[account + u'\n' + symbol]; }

    void sync(const OrderRowList& list)
    {
        if (m_list != &list || m_notifier != list.changes()) {
            QObject::disconnect(m_connection);
            m_list = &list;
            m_notifier = list.changes();
            m_connection = QObject::connect(list.changes(), &OrderRowListNotifier::rowsChanged, list.changes(),
                                            [this](const OrderRowChange& c) { onChange(c); });
            m_stale = true;
        }
        if (m_stale)
            rebuild(list);
    }

    void rebuild(const OrderRowList& list)
    {
        m_entries.clear();
        m_buckets.clear();
        m_padded = 0;
        ++m_epoch;
        m_stale = false;
        qint64 seq = 0;
        for (auto it = list.begin(); it != list.end(); ++it) {
            Entry e;
            e.id = it.id();
            e.account = R::accountKeyOf(*it);
            e.symbol = symbolOf(*it);
            e.time = R::resolveTimeValue(*it);
            e.seq = seq++;
            e.padded = e.account != e.account.trimmed();
            m_padded += e.padded ? 1 : 0;
            m_buckets[e.account].bySymbol[e.symbol].append(e.id);
            m_entries.insert(e.id, std::move(e));
        }
        // The whole list's order interleaves accounts; each account's own order is read again.
        for (auto b = m_buckets.begin(); b != m_buckets.end(); ++b)
            b->resequence = true;
    }

    void resequence(const OrderRowList& list, const QString& account, Bucket& b)
    {
        qint64 seq = 0;
        const auto range = list.accountRows(account);
        for (auto it = range.begin(); it != range.end(); ++it) {
            const auto e = m_entries.find(it.id());
            if (e != m_entries.end())
                e->seq = seq++;
        }
        b.resequence = false;
    }

    void forget(RowId id)
    {
        const auto e = m_entries.find(id);
        if (e == m_entries.end())
            return;
        Bucket& b = m_buckets[e->account];
        b.bySymbol[e->symbol].removeOne(id);
        bump(e->account, e->symbol);
        bump(e->account.trimmed(), e->symbol);
        m_padded -= e->padded ? 1 : 0;
        m_entries.erase(e);
    }

    void onChange(const OrderRowChange& c)
    {
        if (m_stale || !m_list)
            return;
        if (c.kind != OrderRowChange::Kind::rows) {
            // A replaced account may also move rows into other accounts: read everything again.
            m_stale = true;
            return;
        }
        for (RowId id : c.removed)
            forget(id);
        for (RowId id : c.changed) {
            const OrderRow* row = m_list->row(id);
            if (!row) {
                forget(id);
                continue;
            }
            const QString account = R::accountKeyOf(*row);
            const QString symbol = symbolOf(*row);
            const qint64 time = R::resolveTimeValue(*row);
            auto e = m_entries.find(id);
            if (e != m_entries.end() && e->account == account && e->symbol == symbol) {
                bump(account, symbol);
                e->copy.reset();
                e->time = time;
                // Whether the list moved the row cannot be told from the report (a row re-sorts by the time it
                // was last placed with, which the rows do not show): its account's order is read again.
                m_buckets[account].resequence = true;
                continue;
            }
            forget(id);
            Entry fresh;
            fresh.id = id;
            fresh.account = account;
            fresh.symbol = symbol;
            fresh.time = time;
            fresh.padded = account != account.trimmed();
            m_padded += fresh.padded ? 1 : 0;
            bump(account.trimmed(), symbol);
            Bucket& b = m_buckets[account];
            b.bySymbol[symbol].append(id);
            b.resequence = true;
            bump(account, symbol);
            m_entries.insert(id, std::move(fresh));
        }
    }

    const OrderRowList* m_list = nullptr;
    QPointer<OrderRowListNotifier> m_notifier;
    QMetaObject::Connection m_connection;
    bool m_stale = true;
    int m_padded = 0;
    quint64 m_epoch = 0;
    QHash<RowId, Entry> m_entries;
    QHash<QString, Bucket> m_buckets;
    QHash<QString, quint64> m_versions;
};

// One index per list of the order service.
SymbolRowIndex& indexOf(const OrderRowList& list, const OrderService& s)
{
    static SymbolRowIndex spot, futures, positions;
    if (&list == &s.spotOpenOrders())
        return spot;
    if (&list == &s.futuresOpenOrders())
        return futures;
    return positions;
}

template <class View, class Make>
std::vector<View> views(const OrderRowList* list, const QString& key, Make make, const QString& symbol = {})
{
    std::vector<View> out;
    if (!list)
        return out;
    if (symbol.isEmpty())
        out.reserve(key.trimmed().isEmpty() ? list->size() : list->accountSize(key.trimmed()));
    forAccountRows(*list, key, [&](const OrderRow& row) {
        // Only the chart's rows are copied.
        if (symbol.isEmpty() || TradeLineRuleSupport::matchesSymbol(row, symbol))
            out.push_back(make(row));
    });
    return out;
}

const auto makeSpot = [](const OrderRow& r) { return UnifiedOrder::fromRaw(OrderMarketType::spot, r); };
const auto makeFutures = [](const OrderRow& r) { return UnifiedOrder::fromRaw(OrderMarketType::futures, r); };
const auto makePosition = [](const OrderRow& r) { return UnifiedPosition::fromRaw(r); };

// The account's rows of the symbol through the index, else by a scan.
template <class View, class Make>
std::vector<View> indexedViews(const OrderService& s, const OrderRowList& list, const QString& key,
                               const QString& symbol, OrderMarketType marketType, Make plain)
{
    std::optional<std::vector<std::shared_ptr<const JsonObject>>> rows = indexOf(list, s).rows(list, key, symbol);
    if (!rows)
        return views<View>(&list, key, plain, symbol);
    std::vector<View> out;
    out.reserve(rows->size());
    for (std::shared_ptr<const JsonObject>& row : *rows) {
        if constexpr (std::is_same_v<View, UnifiedPosition>)
            out.push_back(UnifiedPosition::fromShared(std::move(row)));
        else
            out.push_back(UnifiedOrder::fromShared(marketType, std::move(row)));
    }
    return out;
}


template <class View>
int countInvalid(const std::vector<View>& records, const char* kind, QStringList& issues)
{
    int n = 0;
    for (const View& r : records) {
        if (!r.accountKey().isEmpty() && !r.platform().isEmpty() && !r.symbol().isEmpty())
            continue;
        ++n;
        if (issues.size() < 6)
            issues << QString::fromLatin1(kind) + u':' + r.debugDescribeIdentity();
    }
    return n;
}

} // namespace

OrderServiceTradingSnapshotGateway& OrderServiceTradingSnapshotGateway::instance()
{
    static OrderServiceTradingSnapshotGateway gateway;
    return gateway;
}

std::vector<UnifiedOrder> OrderServiceTradingSnapshotGateway::spotOpenOrders() const
{
    auto* s = orders();
    return views<UnifiedOrder>(s ? &s->spotOpenOrders() : nullptr, {}, makeSpot);
}

std::vector<UnifiedOrder> OrderServiceTradingSnapshotGateway::futuresOpenOrders() const
{
    auto* s = orders();
    return views<UnifiedOrder>(s ? &s->futuresOpenOrders() : nullptr, {}, makeFutures);
}

std::vector<UnifiedPosition> OrderServiceTradingSnapshotGateway::futuresPositions() const
{
    auto* s = orders();
    return views<UnifiedPosition>(s ? &s->futuresPositions() : nullptr, {}, makePosition);
}

TradingSnapshot OrderServiceTradingSnapshotGateway::buildSnapshot(const QString& accountKey) const
{
    auto* s = orders();
    if (!s)
        return TradingSnapshot::empty();
    return {views<UnifiedOrder>(&s->spotOpenOrders(), accountKey, makeSpot),
            views<UnifiedOrder>(&s->futuresOpenOrders(), accountKey, makeFutures),
            views<UnifiedPosition>(&s->futuresPositions(), accountKey, makePosition)};
}

TradingSnapshot OrderServiceTradingSnapshotGateway::buildSymbolSnapshotByScan(const QString& accountKey,
                                                                              const QString& symbol) const
{
    auto* s = orders();
    if (!s)
        return TradingSnapshot::empty();
    return {views<UnifiedOrder>(&s->spotOpenOrders(), accountKey, makeSpot, symbol),
            views<UnifiedOrder>(&s->futuresOpenOrders(), accountKey, makeFutures, symbol),
            views<UnifiedPosition>(&s->futuresPositions(), accountKey, makePosition, symbol)};
}

TradingSnapshot OrderServiceTradingSnapshotGateway::buildSymbolSnapshot(const QString& accountKey,
                                                                        const QString& symbol) const
{
    auto* s = orders();
    if (!s)
        return TradingSnapshot::empty();
    const QString key = accountKey.trimmed();
    return {indexedViews<UnifiedOrder>(*s, s->spotOpenOrders(), key, symbol, OrderMarketType::spot, makeSpot),
            indexedViews<UnifiedOrder>(*s, s->futuresOpenOrders(), key, symbol, OrderMarketType::futures, makeFutures),
            indexedViews<UnifiedPosition>(*s, s->futuresPositions(), key, symbol, OrderMarketType::futures, makePosition)};
}

std::optional<quint64> OrderServiceTradingSnapshotGateway::symbolSliceVersion(const QString& accountKey,
                                                                              const QString& symbol) const
{
    auto* s = orders();
    const QString key = accountKey.trimmed();
    if (!s || key.isEmpty() || symbol.isEmpty())
        return std::nullopt;
    for (const OrderRowList* list : {&s->spotOpenOrders(), &s->futuresOpenOrders(), &s->futuresPositions()})
        if (!indexOf(*list, *s).answerable(*list, key, symbol))
            return std::nullopt;
    quint64 v = 0;
    for (const OrderRowList* list : {&s->spotOpenOrders(), &s->futuresOpenOrders(), &s->futuresPositions()})
        v = v * 1000003u + indexOf(*list, *s).version(*list, key, symbol);
    return v;
}

TradingSnapshot OrderServiceTradingSnapshotGateway::buildCurrentAccountSnapshot() const
{
    const QString key = resolveCurrentAccountKey().value_or(QString()).trimmed();
    return key.isEmpty() ? TradingSnapshot::empty() : buildSnapshot(key);
}

std::optional<QString> OrderServiceTradingSnapshotGateway::resolveCurrentAccountKey() const
{
    auto* s = orders();
    if (!s)
        return std::nullopt;
    const OrderService::AccountSource& source = s->accountSource();
    std::optional<Json> record;
    if (source.currentLoggedIn)
        record = source.currentLoggedIn();
    if (!record && source.records) {
        for (const Json& r : source.records()) {
            if (TradeLineRuleSupport::toInt(JsonRead::find(r, "status")) == 1) {
                record = r;
                break;
            }
        }
    }
    if (!record)
        return std::nullopt;
    // Rows carry the one key form of the account record.
    const QString key = AccountKeyUtils::resolve(*record).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

TradingSnapshotComparison OrderServiceTradingSnapshotGateway::compareSnapshot(const std::optional<QString>& accountKey) const
{
    TradingSnapshotComparison c;
    c.scope = accountKey;
    const QString key = accountKey.value_or(QString());
    c.snapshot = buildSnapshot(key);
    if (auto* s = orders()) {
        const auto count = [&key](const OrderRowList& list) {
            int n = 0;
            const QString k = key.trimmed();
            for (const OrderRow& row : list)
                if (k.isEmpty() || R::trimmed(row, "accountKey") == k)
                    ++n;
            return n;
        };
        c.spotRaw = count(s->spotOpenOrders());
        c.futuresOrderRaw = count(s->futuresOpenOrders());
        c.futuresPositionRaw = count(s->futuresPositions());
    }
    c.invalidSpot = countInvalid(c.snapshot.spotOpenOrders, "spot-open-order", c.issues);
    c.invalidFuturesOrder = countInvalid(c.snapshot.futuresOpenOrders, "futures-open-order", c.issues);
    c.invalidFuturesPosition = countInvalid(c.snapshot.futuresPositions, "futures-position", c.issues);
    return c;
}

OrderServiceTradeLineOrderGateway& OrderServiceTradeLineOrderGateway::instance()
{
    static OrderServiceTradeLineOrderGateway gateway;
    return gateway;
}

bool OrderServiceTradeLineOrderGateway::shouldSuppressPendingOverride(const qix::QixTradeLine& line, const QString& mode,
                                                                      const QString& symbol, const QString& marketType)
{
    auto* s = orders();
    return s && s->lists().shouldSuppressPendingTradeLineOverride(line, mode, symbol, marketType);
}

} // namespace morvi
