/*
 * Tests two bridges that stand between the pages and their users. The home bridge forwards to
 * callbacks that a page registers, and falls back to fixed answers while none are registered. The
 * snapshot bridge listens to lists between startLifecycle and closeLifecycle and turns their
 * changes into version counters and a fresh comparison. Small fakes record the forwarded calls, so
 * a test can also show that a refused call never arrived.
 */
#include <gtest/gtest.h>

#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/bridges/trading_snapshot_bridge_service.h"
#include "global/rx.h"
#include "windowing_fakes.h"

using namespace morvi;
using namespace morvi::test;

namespace {

struct Chart final : ChartWindowPresentationModel
{
    Chart(QString k, QString s, QString t, QString m)
        : key(std::move(k))
        , sym(std::move(s))
        , type(std::move(t))
        , md(std::move(m))
    {
    }
    QString symbol() const override { return sym; }
    QString marketType() const override { return type; }
    QString mode() const override { return md; }
    QString key, sym, type, md;
};

// Plays the page behind the bridge. The callbacks from presentation() capture this object, so it
// must stay in place and alive while the bridge calls them.
struct HomePage
{
    std::vector<Chart> charts;
    QString active;
    QStringList changed;

    HomeChartPresentation presentation()
    {
        HomeChartPresentation p;
        p.chartWindowsSnapshot = [this] {
            std::vector<ChartWindowModelRef> out;
            // The loop needs the reference: the pointers must lead into the vector, not to a loop
            // copy. They go stale if charts grows.
            for (auto& c : charts)
                out.push_back(&c);
            return out;
        };
        p.activeChartWindowKey = [this] { return active; };
        // The downcast holds because the refs handed out by the snapshot above point to Chart
        // objects.
        p.chartWindowKey = [](ChartWindowModelRef m) { return static_cast<Chart*>(m)->key; };
        p.changeChartIntervalByKey = [this](ChartWindowModelRef m, const QString& i) {
            changed << static_cast<Chart*>(m)->key + ":" + i;
        };
        return p;
    }
};

} // namespace

TEST(HomePresentationBridge, WithoutTheHomePageEveryOperationHasItsFixedAnswer)
{
    HomePresentationBridgeService bridge;
    EXPECT_TRUE(bridge.chartWindowsSnapshot().empty());
    EXPECT_EQ(bridge.activeChartWindowKey(), QString());
    EXPECT_FALSE(bridge.changeChartIntervalByKey("1h", "k1"));
    EXPECT_FALSE(bridge.isChartWindowActive(nullptr));
    bridge.openChartWindow("USDT", "", "", "BTCUSDT", "", "Futures");
    bridge.resetChartsForMode();
    bridge.resetDataListForMarketMode("futures");
    // The task has to be finished as soon as it is started, without a turn of the event loop.
    EXPECT_TRUE(startVoid(bridge.refreshChartData(nullptr))->done);
    EXPECT_TRUE(bridge.futuresUsdtChartSymbolsSnapshot().isEmpty());
}

// Interval and key are trimmed before use, so " 1h " and " k2 " arrive as "k2:1h". The single
// entry in changed shows that the blank interval and the unknown key were refused before reaching
// the page.
TEST(HomePresentationBridge, ChangesTheIntervalOfTheChartWithTheKey)
{
    HomePresentationBridgeService bridge;
    HomePage home;
    home.charts = {{"k1", "BTCUSDT", "Spot", ""}, {"k2", "ETHUSDT", "Futures", "USDT"}};
    bridge.registerChartPresentation(home.presentation());
    EXPECT_FALSE(bridge.changeChartIntervalByKey("  ", "k2"));
    EXPECT_FALSE(bridge.changeChartIntervalByKey("1h", "nope"));
    EXPECT_TRUE(bridge.changeChartIntervalByKey(" 1h ", " k2 "));
    EXPECT_EQ(home.changed, QStringList{"k2:1h"});
    auto snapshot = bridge.chartWindowsSnapshot();
    snapshot.clear();
    EXPECT_EQ(bridge.chartWindowsSnapshot().size(), 2u);
    bridge.unregisterChartPresentation();
    EXPECT_FALSE(bridge.changeChartIntervalByKey("1h", "k2"));
}

// The active chart comes first, then the standalone contexts, then the other home charts. So
// SOLUSDT from k2 leads, DOGEUSDT follows, and BTCUSDT appears once although both ownerB and k1
// have it. An empty mode counts as USDT; spot and COIN entries drop out.
TEST(HomePresentationBridge, FuturesUsdtSymbolsComeOnceInOrderOfFirstSight)
{
    HomePresentationBridgeService bridge;
    HomePage home;
    home.charts = {{"k1", "btcusdt", "FUTURES", ""}, {"k2", "SOLUSDT", "futures", "usdt"},
                   {"k3", "ETHUSDT", "Spot", ""}, {"k4", "XRPUSD", "Futures", "COIN"}};
    home.active = "k2";
    bridge.registerChartPresentation(home.presentation());
    // Only the addresses matter, as the identity under which a context is replaced or removed.
    int ownerA = 0, ownerB = 0, ownerC = 0;
    bridge.registerStandaloneChartContext(" futures ", " usdt ", &ownerA, " dogeusdt ");
    bridge.registerStandaloneChartContext("Futures", "", &ownerB, "BTCUSDT");
    bridge.registerStandaloneChartContext("Futures", "COIN", &ownerC, "ADAUSD");
    EXPECT_EQ(bridge.futuresUsdtChartSymbolsSnapshot(), (QStringList{"SOLUSDT", "DOGEUSDT", "BTCUSDT"}));
    bridge.registerStandaloneChartContext("Spot", "", &ownerA, "DOGEUSDT");  // replaces owner A's
    bridge.unregisterStandaloneChartContext(&ownerB);
    // BTCUSDT stays after ownerB has left, because the home chart k1 still supplies it.
    EXPECT_EQ(bridge.futuresUsdtChartSymbolsSnapshot(), (QStringList{"SOLUSDT", "BTCUSDT"}));
}

TEST(HomePresentationBridge, OpenChartWindowAlwaysAsksFor15m)
{
    HomePresentationBridgeService bridge;
    std::optional<OpenChartWindowArgs> got;
    HomeChartPresentation p;
    // Only this callback is set, so the test also shows that a page may register a part of the
    // presentation.
    p.openChartWindow = [&](const OpenChartWindowArgs& a) { got = a; };
    bridge.registerChartPresentation(p);
    bridge.openChartWindow("USDT", "p", "s", "BTCUSDT", "t", "Futures");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->interval, QStringLiteral("15m"));
    EXPECT_EQ(got->type, QStringLiteral("Futures"));
    EXPECT_TRUE(got->extra.isEmpty());
}

TEST(TradingSnapshotBridge, CountersFollowTheirSidesAndAccountsBumpBoth)
{
    // Declared before the bridge, so the lists outlive the object that listens to them.
    RxList<int> accounts, futuresPositions, futuresOrders, spotOrders;
    int compared = 0;
    TradingSnapshotBridgeService bridge([&] {
        TradingSnapshotSources s;
        s.accounts = {accounts.notifier()};
        s.futures = {futuresPositions.notifier(), futuresOrders.notifier()};
        s.spot = {spotOrders.notifier()};
        s.compareCurrentAccountSnapshot = [&]() -> std::optional<TradingSnapshotComparisonResult> {
            ++compared;
            return TradingSnapshotComparisonResult{QVariant(compared), QStringLiteral("cmp#%1").arg(compared)};
        };
        return s;
    });
    bridge.startLifecycle();
    EXPECT_EQ(compared, 1);
    EXPECT_EQ(bridge.comparisonDebugText().value(), QStringLiteral("cmp#1"));

    futuresPositions.add(1);
    EXPECT_EQ(bridge.futuresVersion().value(), 1);
    EXPECT_EQ(bridge.spotVersion().value(), 0);
    spotOrders.add(1);
    EXPECT_EQ(bridge.spotVersion().value(), 1);
    // Both counters go from 1 to 2, since a change of account touches either side.
    accounts.add(1);  // the current account switched
    EXPECT_EQ(bridge.futuresVersion().value(), 2);
    EXPECT_EQ(bridge.spotVersion().value(), 2);
    // Compares with the running count, which leaves open how many comparisons one change causes.
    EXPECT_EQ(bridge.comparisonDebugText().value(), QStringLiteral("cmp#%1").arg(compared));

    // Addresses are compared because both counters hold 2 here, and equal values would not tell
    // them apart. The name is trimmed and case is ignored nowhere in these cases; "SWAP" and an
    // empty type get the spot signal.
    EXPECT_EQ(&bridge.versionSignalForMarketType(" futures "), &bridge.futuresVersion());
    EXPECT_EQ(&bridge.versionSignalForMarketType("SWAP"), &bridge.spotVersion());
    EXPECT_EQ(&bridge.versionSignalForMarketType(""), &bridge.spotVersion());

    bridge.closeLifecycle();
    // The list still changes, but after closeLifecycle the counter has to stay at 2.
    futuresOrders.add(1);
    EXPECT_EQ(bridge.futuresVersion().value(), 2);
}

TEST(TradingSnapshotBridge, WithoutSourcesThereIsNoComparison)
{
    TradingSnapshotBridgeService bridge;
    bridge.startLifecycle();
    EXPECT_FALSE(bridge.currentAccountComparison().value().isValid());
    EXPECT_TRUE(bridge.comparisonDebugText().value().isEmpty());
}
