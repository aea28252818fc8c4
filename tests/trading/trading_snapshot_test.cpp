/*
 * Checks the snapshots built from the order service's raw rows, the choice of the current account,
 * and the version counters by which the bridge announces changes. SetUp registers an order service
 * holding futures rows of two accounts. The gateway reads rows and account records at the time of
 * each call, so a test changes them and simply asks again. The bridge reacts to change signals
 * instead, so it has to exist before the change that a test wants to count.
 */
#include <gtest/gtest.h>

#include "common/services/account/api_account_service.h"
#include "common/services/bridges/trading_snapshot_bridge_service.h"
#include "common/services/order_service.h"
#include "common/trading/trading_snapshot.h"
#include "common/trading/trading_snapshot_sources.h"
#include "global/service_registry.h"
#include "support/qstring_printer.h"

using namespace morvi;

namespace {

// The platform is in lower case and the symbol is stored as given, which lets the tests see the
// normalising: binance comes back as BINANCE, and BTC-USDT-SWAP as BTCUSDT.
OrderRow row(const char* account, const char* symbol, const char* id)
{
    OrderRow r;
    r["accountKey"] = account;
    r["platform"] = "binance";
    r["symbol"] = symbol;
    r["orderId"] = id;
    r["side"] = "BUY";
    r["price"] = 10.0;
    r["time"] = 1;
    return r;
}

// The real order service with rows of two accounts; the first is the logged-in one.
class TradingSnapshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& reg = ServiceRegistry::instance();
        // The registry owns the service; the pointer kept here is valid until TearDown resets the
        // registry.
        orders = &reg.put(std::make_unique<OrderService>());
        // Status 1 makes the first record the current account. Its key is built from platform and
        // id, Binance:id:1, and is the same text that the rows carry as accountKey.
        records = {Json(JsonObject{{"id", 1}, {"platform", "Binance"}, {"status", 1}}),
                   Json(JsonObject{{"id", 2}, {"platform", "Binance"}, {"status", 0}})};
        // The function returns a copy of records at each call, so a test that edits a record or
        // assigns a new list changes the answer of the next lookup. It captures the fixture, and
        // the reset in TearDown removes the service before the fixture goes.
        orders->setAccountSource({.records = [this] { return records; }});
        orders->lists().replaceByAccount(orders->mutableFuturesOpenOrders(), QStringLiteral("Binance:id:1"),
                                 {row("Binance:id:1", "BTC-USDT-SWAP", "1"), row("Binance:id:1", "ETHUSDT", "2")});
        // Replacing touches the rows of the named account only, so the two rows stored before stay
        // and the list holds three.
        orders->lists().replaceByAccount(orders->mutableFuturesOpenOrders(), QStringLiteral("Binance:id:2"),
                                 {row("Binance:id:2", "BTCUSDT", "3")});
    }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    OrderService* orders = nullptr;
    QList<Json> records;
};

} // namespace

TEST_F(TradingSnapshotTest, SnapshotsPerAccountAndViewsAreCopies)
{
    auto& g = OrderServiceTradingSnapshotGateway::instance();
    EXPECT_EQ(g.resolveCurrentAccountKey(), QStringLiteral("Binance:id:1"));
    // A key of blanks selects no account, so the rows of both are taken: 2 + 1 = 3.
    EXPECT_EQ(g.buildSnapshot(QStringLiteral("  ")).futuresOpenOrders.size(), 3u);
    const TradingSnapshot mine = g.buildCurrentAccountSnapshot();
    ASSERT_EQ(mine.futuresOpenOrders.size(), 2u);
    // Refers into mine, which lives to the end of the test, so it can be read again after the
    // service's rows have changed.
    const UnifiedOrder& first = mine.futuresOpenOrders.front();
    EXPECT_EQ(first.platform(), QStringLiteral("BINANCE"));
    EXPECT_EQ(first.symbol(), QStringLiteral("BTCUSDT"));
    // The search goes by the normalised symbol: the row it finds was stored as BTC-USDT-SWAP.
    EXPECT_EQ(g.buildSymbolSnapshot(QStringLiteral("Binance:id:1"), QStringLiteral("BTCUSDT")).futuresOpenOrders.size(), 1u);
    // A later change of the service's rows does not reach a view made before.
    orders->lists().replaceByAccount(orders->mutableFuturesOpenOrders(), QStringLiteral("Binance:id:1"), {});
    EXPECT_EQ(first.symbol(), QStringLiteral("BTCUSDT"));
    EXPECT_TRUE(g.buildCurrentAccountSnapshot().futuresOpenOrders.empty());
    // No current account and rows of two accounts for a symbol: no chart account; rows of one: that one.
    records[0].as_object()["status"] = 0;
    EXPECT_FALSE(g.resolveCurrentAccountKey());
    EXPECT_TRUE(g.buildCurrentAccountSnapshot().futuresOpenOrders.empty());
    // The trailing blank after futures must not keep the query from finding the futures rows.
    const TradeLineQuery q{QStringLiteral("BTCUSDT"), QStringLiteral("futures "), std::nullopt};
    // Account 1 has no rows left, so account 2 is the only one with a BTCUSDT row and is chosen.
    // Row 4, added next for account 1, makes two candidates, and the answer is then empty.
    EXPECT_EQ(g.resolveTradeLineAccountKey(q), QStringLiteral("Binance:id:2"));
    orders->lists().replaceByAccount(orders->mutableFuturesOpenOrders(), QStringLiteral("Binance:id:1"), {row("Binance:id:1", "BTCUSDT", "4")});
    EXPECT_FALSE(g.resolveTradeLineAccountKey(q));
}

TEST_F(TradingSnapshotTest, ComparisonCountsRowsWithoutIdentity)
{
    // Without a symbol the position cannot be identified. It is counted as invalid, and that count
    // is enough to make the whole comparison not clean.
    OrderRow blank = row("Binance:id:1", "", "9");
    orders->lists().replaceByAccount(orders->mutableFuturesPositions(), QStringLiteral("Binance:id:1"), {blank});
    const TradingSnapshotComparison c = OrderServiceTradingSnapshotGateway::instance().compareCurrentAccountSnapshot();
    // Two and not three, because the futures row of account 2 lies outside the comparison.
    EXPECT_EQ(c.futuresOrderRaw, 2);
    EXPECT_EQ(c.invalidFuturesPosition, 1);
    EXPECT_FALSE(c.isClean());
    EXPECT_TRUE(c.toDebugString().startsWith(QStringLiteral("[TradingSnapshot][compare] scope=Binance:id:1 spotRaw=0")))
        << c.toDebugString().toStdString();
    EXPECT_TRUE(c.toDebugString().contains(QStringLiteral("clean=false issues=futures-position:platform=BINANCE")));
}

TEST_F(TradingSnapshotTest, BridgeTellsChartsOfEachSideAndPublishesTheComparison)
{
    auto& bridge = ServiceRegistry::instance().put(std::make_unique<TradingSnapshotBridgeService>(orderServiceSnapshotSources));
    // The versions are noted first and compared as differences, so the tests do not depend on the
    // numbers a new bridge starts with.
    const qint64 futures = bridge.futuresVersion().value();
    const qint64 spot = bridge.spotVersion().value();
    orders->lists().replaceByAccount(orders->mutableFuturesOpenOrders(), QStringLiteral("Binance:id:1"), {});
    EXPECT_EQ(bridge.futuresVersion().value(), futures + 1);
    EXPECT_EQ(bridge.spotVersion().value(), spot);
    // Account 2 still has a futures row; the zero shows that the comparison follows the current
    // account alone.
    EXPECT_TRUE(bridge.comparisonDebugText().value().contains(QStringLiteral("futuresOrderRaw=0")));
    orders->lists().replaceByAccount(orders->mutableSpotOpenOrders(), QStringLiteral("Binance:id:1"), {row("Binance:id:1", "BTCUSDT", "5")});
    EXPECT_EQ(bridge.spotVersion().value(), spot + 1);
    // The comparison is the trading domain's value itself.
    ASSERT_TRUE(bridge.currentAccountComparison().value().canConvert<TradingSnapshotComparison>());
    EXPECT_EQ(bridge.currentAccountComparison().value().value<TradingSnapshotComparison>().spotRaw, 1);
}

TEST_F(TradingSnapshotTest, AChangeOfTheAccountListBumpsBothSides)
{
    // Registered before the bridge, so that the bridge finds the account service when it connects
    // to its signal.
    auto& accounts = ServiceRegistry::instance().put(std::make_unique<ApiAccountService>());
    auto& bridge = ServiceRegistry::instance().put(std::make_unique<TradingSnapshotBridgeService>(orderServiceSnapshotSources));
    const qint64 futures = bridge.futuresVersion().value();
    const qint64 spot = bridge.spotVersion().value();
    emit accounts.accountsChanged();
    EXPECT_EQ(bridge.futuresVersion().value(), futures + 1);
    EXPECT_EQ(bridge.spotVersion().value(), spot + 1);
    // A second binding watches the same list once, not twice.
    bridge.bindSnapshotSignals();
    emit accounts.accountsChanged();
    // The first emit gave one step and this one gives the second. A doubled connection would have
    // led to futures + 3.
    EXPECT_EQ(bridge.futuresVersion().value(), futures + 2);
    EXPECT_EQ(bridge.spotVersion().value(), spot + 2);
}

// Without a logged-in account the first stored account whose status reads as 1 is the current one;
// a default flag alone does not make it so.
TEST_F(TradingSnapshotTest, TheCurrentAccountIsTheFirstWithStatusOne)
{
    struct Case
    {
        const char* name;
        QList<Json> stored;
        std::optional<QString> key;
    };
    // In the first case the text 0 is passed over and id 6 wins over id 7, although both read as
    // 1, because it is stored earlier. The text with blanks around the 1 still counts.
    const Case cases[] = {
        {"text 0, integer 1, text 1",
         {Json(JsonObject{{"id", 5}, {"platform", "OKX"}, {"status", "0"}}),
          Json(JsonObject{{"id", 6}, {"platform", "OKX"}, {"status", 1}}),
          Json(JsonObject{{"id", 7}, {"platform", "OKX"}, {"status", "1"}})},
         QStringLiteral("OKX:id:6")},
        {"status as text", {Json(JsonObject{{"id", 7}, {"platform", "OKX"}, {"status", " 1 "}})}, QStringLiteral("OKX:id:7")},
        {"default only", {Json(JsonObject{{"id", 8}, {"platform", "OKX"}, {"status", 0}, {"isDefault", "1"}})}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the place of the records from SetUp; the service's source reads this member at the
        // next lookup.
        records = c.stored;
        EXPECT_EQ(OrderServiceTradingSnapshotGateway::instance().resolveCurrentAccountKey(), c.key);
    }
}
