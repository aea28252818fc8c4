#include "common/trading/trading_snapshot.h"

#include "common/services/account/account_key_utils.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/trading/trade_line_rule_support.h"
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
    return views<UnifiedOrder>(s ? &s->spotOpenOrders : nullptr, {}, makeSpot);
}

std::vector<UnifiedOrder> OrderServiceTradingSnapshotGateway::futuresOpenOrders() const
{
    auto* s = orders();
    return views<UnifiedOrder>(s ? &s->futuresOpenOrders : nullptr, {}, makeFutures);
}

std::vector<UnifiedPosition> OrderServiceTradingSnapshotGateway::futuresPositions() const
{
    auto* s = orders();
    return views<UnifiedPosition>(s ? &s->futuresPositions : nullptr, {}, makePosition);
}

TradingSnapshot OrderServiceTradingSnapshotGateway::buildSnapshot(const QString& accountKey) const
{
    auto* s = orders();
    if (!s)
        return TradingSnapshot::empty();
    return {views<UnifiedOrder>(&s->spotOpenOrders, accountKey, makeSpot),
            views<UnifiedOrder>(&s->futuresOpenOrders, accountKey, makeFutures),
            views<UnifiedPosition>(&s->futuresPositions, accountKey, makePosition)};
}

TradingSnapshot OrderServiceTradingSnapshotGateway::buildSymbolSnapshot(const QString& accountKey,
                                                                        const QString& symbol) const
{
    auto* s = orders();
    if (!s)
        return TradingSnapshot::empty();
    return {views<UnifiedOrder>(&s->spotOpenOrders, accountKey, makeSpot, symbol),
            views<UnifiedOrder>(&s->futuresOpenOrders, accountKey, makeFutures, symbol),
            views<UnifiedPosition>(&s->futuresPositions, accountKey, makePosition, symbol)};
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
    std::optional<QString> key = s->resolveCurrentLoginAccountKey();
    if (!key || key->trimmed().isEmpty())
        return std::nullopt;
    // Rows carry the one key form of the account record.
    if (const std::optional<Json> record = s->findAccount(*key)) {
        const QString resolved = AccountKeyUtils::resolve(*record).trimmed();
        if (!resolved.isEmpty())
            return resolved;
    }
    return key->trimmed();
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
        c.spotRaw = count(s->spotOpenOrders);
        c.futuresOrderRaw = count(s->futuresOpenOrders);
        c.futuresPositionRaw = count(s->futuresPositions);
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
    return s && s->shouldSuppressPendingTradeLineOverride(line, mode, symbol, marketType);
}

} // namespace morvi
