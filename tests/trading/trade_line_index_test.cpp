/*
 * Holds the fast ways of reading trade lines to slow ones that are easy to reason about. A seeded
 * random walk changes the lists of a real OrderService; after each change the indexed snapshot is
 * compared with a full scan, the lines of a long-lived use case with a fresh build, and the target
 * resolver with a plain scan written here. A separate test compares the direct line-key check with
 * comparing two built keys. A change to the resolver's rules therefore has to be made in
 * resolveByScan as well.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/trading/trade_line_builder.h"
#include "common/trading/trade_line_rule_support.h"
#include "common/trading/trading_snapshot.h"
#include "global/service_registry.h"
#include "support/qstring_printer.h"

using namespace morvi;

namespace {

// The spellings differ in case and separators, while the snapshots are asked for BTCUSDT, ETHUSDT
// and SOLUSDT, so the index and the scan must agree on which spelling belongs to which symbol.
const char* const kSymbols[] = {"BTCUSDT", "BTC-USDT-SWAP", "ethusdt", "SOLUSDT"};

// Keys count from 1: account 0 is Binance:id:1, the one the test makes current through its account
// record.
QString account(int a)
{
    // One account is written with blanks around its key now and then.
    return QStringLiteral("Binance:id:%1").arg(a + 1);
}

// Rows of three accounts over a few symbols, the way the exchanges write them, changed at random; the
// indexed snapshot and the kept builds must always equal a full scan and a fresh build.
class TradeLineIndex : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        Translation::ensureRegistered();
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
    }
    void TearDown() override { ServiceRegistry::instance().remove<OrderService>({}, true); }

    OrderRow randomRow(int a, bool position)
    {
        OrderRow r;
        // About one row in twelve gets a leading blank in its key, and both ways of reading must
        // treat such a row alike.
        r["accountKey"] = (pick(12) == 0 ? QStringLiteral(" ") + account(a) : account(a)).toStdString();
        r["platform"] = pick(3) == 0 ? "OKX" : "Binance";
        // A new row carries its symbol under just one of the two names; a later edit may add
        // symbol beside instId.
        const char* symbolKey = pick(5) == 0 ? "instId" : "symbol";
        r[symbolKey] = kSymbols[pick(4)];
        r["side"] = pick(2) ? "SELL" : "BUY";
        r["positionSide"] = position ? (pick(2) ? "LONG" : "SHORT") : (pick(2) ? "BOTH" : "LONG");
        r["type"] = pick(4) == 0 ? "STOP_MARKET" : "LIMIT";
        r["orderId"] = std::to_string(++serial);
        r["clientOrderId"] = (pick(6) == 0 ? "qv_otsl_" + std::to_string(serial) + "_tp" : "c" + std::to_string(serial));
        r["price"] = 90.0 + pick(20);
        if (pick(4) == 0)
            r["stopPrice"] = 95.0 + pick(10);
        if (pick(3) == 0)
            r["reduceOnly"] = true;
        r["origQty"] = 0.01;
        // With just thirty possible times, ties are common, which puts the order of rows with
        // equal times under test too.
        r["time"] = qint64(pick(30));
        if (position) {
            r["entryPrice"] = 100.0 + pick(5);
            r["tp"] = pick(2) ? 130.0 : 0.0;
            r["sl"] = pick(2) ? 80.0 : 0.0;
        }
        return r;
    }
    // Gives 0 to n-1. n must be above zero, which is why draws over the row ids sit behind an
    // empty check.
    int pick(int n) { return int(rng() % unsigned(n)); }

    // Makes one change to the list, or none when a removal or an edit is drawn for an account
    // without rows. Edits have two of the six draws.
    void randomEvent(OrderRowList& list, bool position)
    {
        const int a = pick(3);
        const auto range = list.accountRows(account(a));
        std::vector<OrderRowList::RowId> ids;
        for (auto it = range.begin(); it != range.end(); ++it)
            ids.push_back(it.id());
        switch (pick(6)) {
        case 0: {  // a whole account read again
            // Filled with 0 to 11 rows; a draw of 0 replaces the account's rows with nothing, so
            // emptying an account is covered as well.
            OrderRows rows;
            for (int i = pick(12); i > 0; --i)
                rows.push_back(randomRow(a, position));
            rows = OrderRowRules::sortByTimeDesc(std::move(rows));
            list.replaceAccount(account(a), std::move(rows));
            break;
        }
        case 1:
            list.append(randomRow(a, position));
            break;
        case 2:
            if (!ids.empty())
                list.remove(account(a), {ids[std::size_t(pick(int(ids.size())))]});
            break;
        case 3:
        case 4:
            if (!ids.empty()) {
                const auto id = ids[std::size_t(pick(int(ids.size())))];
                // Edits a copy and hands it back through replaceRow, so the list gets to see a new
                // time or symbol that alters where the row belongs.
                OrderRow row = *list.row(id);
                row["price"] = 90.0 + pick(20);
                if (pick(2))
                    row["time"] = qint64(pick(30));
                if (pick(8) == 0)
                    row["symbol"] = kSymbols[pick(4)];
                list.replaceRow(id, std::move(row));
            }
            break;
        default:
            // No account is named, so a single event can shift the times of rows of several
            // accounts at once.
            list.updateRows([this](const OrderRow&) { return pick(3) == 0; },
                            [this](OrderRow& r) { r["time"] = qint64(pick(30)); });
        }
    }

    OrderService* orders = nullptr;
    // The fixed seed replays the same changes on each run, so a failing step can be reached again
    // by its number.
    std::mt19937 rng{20261228};
    int serial = 0;
};

// Compares raw rows position by position, so the same rows in another order count as different.
bool sameRows(const std::vector<UnifiedOrder>& a, const std::vector<UnifiedOrder>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].raw() != b[i].raw())
            return false;
    return true;
}

bool samePositions(const std::vector<UnifiedPosition>& a, const std::vector<UnifiedPosition>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].raw() != b[i].raw())
            return false;
    return true;
}

using RS = TradeLineRuleSupport;

// The open-order resolver's rules as a plain scan, to hold the resolver's kept row facts to.
std::optional<JsonObject> resolveByScan(const qix::QixTradeLine& line, const TradeLineRuntimeContext& context,
                                        const TradingSnapshot& snapshot)
{
    // One pass sorts the rows into candidate lists, then the first rule that fits picks from them.
    // The lists hold pointers into snapshot; a row is copied only when it is returned.
    const QString group = RS::normalizeConstraintGroupKey(line.groupKey.trimmed());
    QList<const JsonObject*> symbolCandidates, groupCandidates, sideCandidates, matches;
    for (const UnifiedOrder& o : context.isFutures() ? snapshot.futuresOpenOrders : snapshot.spotOpenOrders) {
        const JsonObject& row = o.raw();
        if (!RS::matchesAccount(row, context.accountKey) || !RS::matchesSymbol(row, context.symbol))
            continue;
        // A row whose mode cannot be told is kept; what drops a row is a known mode that differs
        // from the context's.
        if (context.isFutures() && !context.mode.isEmpty()) {
            const QString m = RS::resolveFuturesMode(row);
            if (!m.isEmpty() && m != context.mode)
                continue;
        }
        symbolCandidates << &row;
        const bool inGroup = !group.isEmpty() && RS::matchesConstraintGroupKeyForRow(group, row);
        // Collected ahead of the side test, so a group member on the other side still counts as a
        // candidate.
        if (inGroup)
            groupCandidates << &row;
        if (!RS::matchesTradeLineSideTag(row, line))
            continue;
        sideCandidates << &row;
        if (RS::matchesTradeLineByOrder(row, line))
            matches << &row;
    }
    if (!matches.isEmpty())
        return *matches[RS::pickBestOpenOrderTradeLineMatch(matches, line)];
    // An entry line ends here without a match; the looser picks below could tie it to an order
    // that is merely nearby.
    if (line.kind == qix::QixTradeLineType::entry)
        return std::nullopt;
    if (groupCandidates.size() == 1)
        return *groupCandidates.first();
    if (groupCandidates.size() >= 2)
        return *groupCandidates[RS::pickBestOpenOrderTradeLineMatch(groupCandidates, line)];
    // Without a match or a group, a sole candidate is taken, by side first and then by symbol. If
    // the side test keeps one of three rows, that row is returned; if it keeps two, the three on
    // the symbol do not settle it either and nothing is returned.
    if (sideCandidates.size() == 1)
        return *sideCandidates.first();
    if (symbolCandidates.size() == 1)
        return *symbolCandidates.first();
    return std::nullopt;
}

} // namespace

TEST_F(TradeLineIndex, IndexedSnapshotsAndKeptBuildsEqualAFullScanAfterEveryChange)
{
    const auto& gateway = OrderServiceTradingSnapshotGateway::instance();
    // Lives across all steps, so lines it wrongly held on to from an earlier state would show up
    // as a difference after a later change.
    const BuildTradeLinesUseCase build(gateway);
    orders->setAccountSource({.records = [] {
        return QList<Json>{Json(JsonObject{{"id", 1}, {"platform", "Binance"}, {"status", 1}})};
    }});
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        // 0 changes futures orders, 1 positions, 2 spot orders. The flag passed along must follow
        // the choice, as position rows also carry an entry price, tp and sl.
        const int list = pick(3);
        randomEvent(list == 0 ? orders->mutableFuturesOpenOrders() : list == 1 ? orders->mutableFuturesPositions() : orders->mutableSpotOpenOrders(),
                    list == 1);
        for (int a = 0; a < 3; ++a) {
            for (const char* symbol : {"BTCUSDT", "ETHUSDT", "SOLUSDT"}) {
                const QString s = QString::fromLatin1(symbol);
                const TradingSnapshot indexed = gateway.buildSymbolSnapshot(account(a), s);
                const TradingSnapshot scanned = gateway.buildSymbolSnapshotByScan(account(a), s);
                // Writes rows as id@time|account, such as 7@12|Binance:id:1, so a failure shows
                // whether a row is missing or just out of order.
                auto ids = [](const std::vector<UnifiedOrder>& v) {
                    QStringList out;
                    for (const auto& o : v)
                        out << OrderRowRules::text(o.raw(), "orderId") + u'@' + OrderRowRules::text(o.raw(), "time")
                                + u'|' + OrderRowRules::text(o.raw(), "accountKey");
                    return out.join(u',').toStdString();
                };
                ASSERT_TRUE(sameRows(indexed.futuresOpenOrders, scanned.futuresOpenOrders))
                    << a << " " << symbol << "\n" << ids(indexed.futuresOpenOrders) << "\n" << ids(scanned.futuresOpenOrders);
                ASSERT_TRUE(sameRows(indexed.spotOpenOrders, scanned.spotOpenOrders)) << a << " " << symbol;
                ASSERT_TRUE(samePositions(indexed.futuresPositions, scanned.futuresPositions)) << a << " " << symbol;
            }
        }
        // The first account is the current one: its kept lines equal a build from a scan.
        for (const auto& [symbol, market] : {std::pair{"BTCUSDT", "FUTURES"}, std::pair{"ETHUSDT", "FUTURES"},
                                             std::pair{"BTCUSDT", "Spot"}}) {
            const TradeLineQuery query{QString::fromLatin1(symbol), QString::fromLatin1(market), std::nullopt};
            const auto context = TradeLineRuntimeContext::resolve(account(0), query);
            ASSERT_TRUE(context);
            const QList<qix::QixTradeLine> fresh =
                TradeLineBuilder::build(*context, gateway.buildSymbolSnapshotByScan(account(0), context->symbol));
            const QList<qix::QixTradeLine> kept = build.execute(query);
            // Every line (and one moved off its price) resolves as the plain scan says.
            const TradingSnapshot snapshot = gateway.buildSymbolSnapshot(account(0), context->symbol);
            for (const qix::QixTradeLine& l : kept) {
                // The generated prices are whole numbers, so a line moved from 95 to 95.37 equals
                // none of them; this also exercises the resolver where the price does not fit
                // exactly.
                for (const qix::QixTradeLine& probe : {l, l.copyWith(l.price + 0.37)}) {
                    const std::optional<TradeLineEntity> got =
                        TradeLineTargetResolver::resolveOpenOrderWithRuntime(probe, *context, snapshot);
                    const std::optional<JsonObject> want = resolveByScan(probe, *context, snapshot);
                    ASSERT_EQ(got.has_value(), want.has_value()) << symbol << " " << probe.label.toStdString();
                    if (got) {
                        ASSERT_EQ(got->row().as_object(), *want);
                    }
                }
            }
            // Asserted ahead of the loop, which uses the size of kept to index both lists.
            ASSERT_EQ(kept.size(), fresh.size()) << symbol;
            for (qsizetype i = 0; i < kept.size(); ++i) {
                ASSERT_EQ(kept[i].price, fresh[i].price) << symbol << " " << i;
                ASSERT_EQ(kept[i].label, fresh[i].label);
                ASSERT_EQ(kept[i].groupKey, fresh[i].groupKey);
                ASSERT_EQ(kept[i].kind, fresh[i].kind);
                ASSERT_EQ(kept[i].draggable, fresh[i].draggable);
                ASSERT_EQ(kept[i].color, fresh[i].color);
            }
        }
    }
}

TEST(TradeLineKeys, KeyTestsEqualBuiltKeys)
{
    using qix::QixTradeLine;
    using K = qix::QixTradeLineType;
    // The variants cover blanks around a group or label, an empty group beside one made of blanks,
    // and a group key that is the beginning of another, c1 and c11.
    const QixTradeLine lines[] = {
        {100, K::limitOrder, QStringLiteral("Limit order"), QStringLiteral(" group:c1 ")},
        {100, K::limitOrder, QStringLiteral(" Limit order "), QString()},
        {100, K::takeProfit, QStringLiteral("TP"), QStringLiteral("group:c1")},
        {100, K::entry, QString(), QStringLiteral("  ")},
        {100, K::stopLoss, QStringLiteral("SL"), QStringLiteral("group:c11")},
    };
    // Runs the 25 ordered pairs, a line with itself included. Only agreement between the two ways
    // is asked for, so the form of a key may change without touching this test.
    for (const QixTradeLine& a : lines)
        for (const QixTradeLine& b : lines)
            EXPECT_EQ(TradeLineFacade::hasLineKey(a, TradeLineFacade::lineKey(b)),
                      TradeLineFacade::lineKey(a) == TradeLineFacade::lineKey(b))
                << a.label.toStdString() << "/" << b.label.toStdString();
}
