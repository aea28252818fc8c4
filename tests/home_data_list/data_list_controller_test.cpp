#include <cmath>
#include <limits>

#include <QLocale>
#include <QSignalSpy>

#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/log_service.h"
#include "common/services/order_service.h"
#include "common/trading/home_tables/home_table_edits.h"
#include "home_data_list/data_list_fixture.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

using DL = HomeDataListController;

QString title(const char* key, int count = 0)
{
    const QString t = lookUpText(QString::fromLatin1(key));
    return count > 0 ? t + QStringLiteral("(%1)").arg(count) : t;
}

QStringList symbolsOf(const std::vector<JsonObject>& rows)
{
    QStringList out;
    for (const JsonObject& r : rows)
        out << fromJsonString(r.at("symbol").as_string());
    return out;
}

} // namespace

using DataListRows = DataListFixture;

TEST_F(DataListRows, OnlyTheLoginAccountsRowsShowAndTheKeywordNarrowsTheActiveTabsCount)
{
    // No login: every table is empty and no title has a count.
    gateway.positions = {position(QStringLiteral("BINANCE:id:1"), "BTCUSDT")};
    EXPECT_TRUE(controller->applyFilters(gateway.positions).empty());
    EXPECT_EQ(controller->buildTabsWithCount(),
              (QStringList{title("current_position_tab"), title("current_entrust_tab"), title("history_entrust_tab"),
                           title("history_position_tab"), title("log_tab")}));

    const QString key = logIn();
    JsonObject byName = position(QString(), "ETHUSDT");
    byName.erase("accountKey");
    byName["platform"] = "binance";  // the platform's letter case does not matter
    JsonObject otherAccount = position(QStringLiteral("BINANCE:id:2"), "SOLUSDT");
    otherAccount["account"] = "second";
    JsonObject otherPlatform = byName;
    otherPlatform["platform"] = "OKX";
    otherPlatform["symbol"] = "XRPUSDT";
    gateway.positions = {position(key, "BTCUSDT"), byName, otherAccount, otherPlatform};
    gateway.futuresOrders = {position(key, "BTCUSDT"), position(key, "ETHUSDT")};
    EXPECT_EQ(symbolsOf(controller->applyFilters(gateway.positions)), (QStringList{"BTCUSDT", "ETHUSDT"}));
    EXPECT_EQ(controller->buildTabsWithCount().mid(0, 2),
              (QStringList{title("current_position_tab", 2), title("current_entrust_tab", 2)}));

    // A keyword narrows the active tab only; a tab change clears it, so the count goes back.
    controller->searchKeyword.set(QStringLiteral(" eth "));
    EXPECT_EQ(symbolsOf(controller->applyFilters(gateway.positions)), QStringList{"ETHUSDT"});
    EXPECT_EQ(controller->buildTabsWithCount()[0], title("current_position_tab", 1));
    controller->searchKeyword.set(QStringLiteral("MAI"));  // the account name matches too
    EXPECT_EQ(controller->applyFilters(gateway.positions).size(), 2u);
    controller->searchKeyword.set(QStringLiteral("eth"));
    controller->switchMainTab(1);
    EXPECT_EQ(controller->searchKeyword.value(), QString());
    EXPECT_EQ(controller->buildTabsWithCount()[0], title("current_position_tab", 4));

    // Spot mode counts its open orders on its first tab.
    config->marketMode().set(QStringLiteral("Spot"));
    gateway.spotOrders = {position(key, "BTCUSDT")};
    EXPECT_EQ(controller->buildTabsWithCount(),
              (QStringList{title("current_entrust_tab", 1), title("history_entrust_tab"), title("history_trade_tab"),
                           title("asset_tab"), title("log_tab")}));
}

TEST_F(DataListRows, TabIndexFollowsTheModeAndTheReset)
{
    auto& bridge = ServiceRegistry::instance().put(std::make_unique<HomePresentationBridgeService>());
    controller->startLifecycle();
    ASSERT_TRUE(spinUntil([&] { return controller->isReady(); }));
    controller->switchMainTab(4);
    EXPECT_TRUE(controller->isRuntimeLogTabActive());
    controller->currentMainTab.set(7);
    controller->buildTabsWithCount();
    EXPECT_EQ(controller->currentMainTab.value(), 4);
    controller->futuresOpenOrderTypeTab.set(2);
    controller->futuresRefreshLoading.set(true);
    QSignalSpy rebuilt(controller.get(), &HomeDataListController::updated);
    // The market switch reaches the block through the home bridge.
    bridge.resetDataListForMarketMode(QStringLiteral("Spot"));
    EXPECT_EQ(controller->currentMainTab.value(), 0);
    EXPECT_EQ(controller->futuresOpenOrderTypeTab.value(), 0);
    EXPECT_FALSE(controller->futuresRefreshLoading.value());
    ASSERT_EQ(rebuilt.size(), 1);
    EXPECT_EQ(rebuilt[0][0].toString(), QStringLiteral("data_list"));
    // A closed block leaves the bridge.
    controller->closeLifecycle();
    bridge.resetDataListForMarketMode(QStringLiteral("Futures"));
    EXPECT_EQ(rebuilt.size(), 1);
    // Within the mode's tabs: an index beyond the new list's end goes to its last tab.
    controller = std::make_unique<HomeDataListController>();
    controller->setSnapshotGateway(&gateway);
    controller->startLifecycle();
    ASSERT_TRUE(spinUntil([&] { return controller->isReady(); }));
    controller->currentMainTab.set(6);
    config->marketMode().set(QStringLiteral("Spot"));
    EXPECT_EQ(controller->currentMainTab.value(), 4);
}

TEST(DataListValues, NumbersOfRowsAndOfTheUsersTyping)
{
    for (const auto& [value, want] : std::vector<std::pair<Json, double>>{
             {Json(5), 5}, {Json("5.5"), 5.5}, {Json("abc"), 0}, {Json(nullptr), 0}, {Json(true), 0}, {Json(-2.25), -2.25}}) {
        EXPECT_EQ(DL::asNum(value), want);
    }
    // The user's typing: the whole text must be one number; grouping and junk are refused.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const auto& [text, want] : std::vector<std::pair<QString, std::optional<double>>>{
             {QStringLiteral("  12.5 "), 12.5},
             {QString(), std::nullopt},
             {QStringLiteral("1,234"), std::nullopt},
             {QStringLiteral("12abc"), std::nullopt},
             {QStringLiteral("inf"), std::nullopt},
             {QStringLiteral("nan"), std::nullopt},
             {QStringLiteral("-3"), -3.0}}) {
        EXPECT_EQ(DL::parseInputNumber(text), want) << text.toStdString();
        EXPECT_EQ(DL::parseInputDouble(text), want.value_or(0)) << text.toStdString();
    }
    // Under a locale whose decimal mark is a comma the point form still reads, and a comma is still refused:
    // the tables write "39,337.0000", so "39,337" is never 39.337.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    EXPECT_EQ(DL::parseInputNumber(QStringLiteral("0.15")), 0.15);
    EXPECT_EQ(DL::parseInputNumber(QStringLiteral("39,337")), std::nullopt);
    EXPECT_EQ(home_tables::parseInputDouble(QStringLiteral("39,337")), std::nullopt);
    QLocale::setDefault(QLocale::c());
}

TEST(DataListValues, SymbolsSplitIntoBaseAndQuote)
{
    for (const auto& [symbol, prefix, suffix] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {"ETHBTC", "ETH", "BTC"}, {"USDT", "USDT", ""}, {"ABCDEFG", "ABC", "DEFG"}, {"PEPE", "PEPE", ""},
             {" btcusdt ", "BTC", "USDT"}, {"SOLUSDC", "SOL", "USDC"}, {"ABCDEUR", "ABC", "DEUR"}, {"", "", ""}}) {
        const auto [p, s] = DL::resolveSymbolPrefixSuffix(QString::fromLatin1(symbol));
        EXPECT_EQ(p, QString::fromLatin1(prefix)) << symbol;
        EXPECT_EQ(s, QString::fromLatin1(suffix)) << symbol;
    }
}

using DataListPositions = DataListFixture;

TEST_F(DataListPositions, SortNewestFirstWithSecondsReadAsMilliseconds)
{
    const QString key = logIn();
    // 1,700,000,000 s is later than 1,600,000,000,000 ms; equal times order by symbol, then sides.
    JsonObject shortSide = position(key, "ETHUSDT", -1, Json(1'600'000'000'000LL));
    shortSide["positionSide"] = "SHORT";
    JsonObject longSide = position(key, "ETHUSDT", 1, Json("1600000000000"));
    longSide["positionSide"] = "LONG";
    const std::vector<JsonObject> rows{position(key, "OLD", 1, Json(5)), shortSide,
                                       position(key, "SECONDS", 1, Json(1'700'000'000)), longSide,
                                       position(key, "ADAUSDT", 1, Json(1.6e12)),
                                       position(key, "NOTIME", 1, Json("not a time"))};
    EXPECT_EQ(symbolsOf(controller->applyFuturesPositionFilters(rows)),
              (QStringList{"SECONDS", "ADAUSDT", "ETHUSDT", "ETHUSDT", "OLD", "NOTIME"}));
    const auto sorted = controller->applyFuturesPositionFilters(rows);
    EXPECT_EQ(fromJsonString(sorted[2].at("positionSide").as_string()), QStringLiteral("LONG"));
    EXPECT_EQ(DL::resolvePositionOrderTime(rows[2]), 1'700'000'000'000LL);
    JsonObject later = position(key, "X");
    later["time"] = 0;
    later["updateTime"] = "2024-01-02T03:04:05.000Z";
    EXPECT_EQ(DL::resolvePositionOrderTime(later), 1704164645000LL);
}

TEST_F(DataListPositions, PricesAndProfitsTheExchangeDidNotGiveStayEmpty)
{
    const QString key = logIn();
    JsonObject row = position(key, "BTCUSDT");
    row["openAvgPrice"] = "abc";
    row["closePrice"] = nullptr;
    row["unrealizedPnl"] = "12.5";
    row["currentPrice"] = 0;
    row.erase("notional");
    const JsonObject shown = controller->buildPositionDisplayRow(row);
    for (const char* k : {"openAvgPrice", "closePrice", "notional"})
        EXPECT_TRUE(shown.at(k).is_null()) << k;
    EXPECT_EQ(DL::asNum(shown, "unrealizedPnl"), 12.5);
    // A 0 the exchange gave is a 0.
    EXPECT_TRUE(shown.at("currentPrice").is_number());
}

TEST_F(DataListPositions, ClosingRecordHoldsOneKindPerPosition)
{
    const QString key = logIn();
    const JsonObject row = position(key, "btcusdt ");
    EXPECT_EQ(DL::buildFuturesCloseKey(row), key + QStringLiteral("|BTCUSDT|BOTH|BUY"));
    controller->setFuturesPositionClosing(row, true, true);
    EXPECT_TRUE(controller->isFuturesPositionPartialClosing(row));
    EXPECT_FALSE(controller->isFuturesPositionAllClosing(row));
    controller->setFuturesPositionClosing(row, true, false);
    EXPECT_TRUE(controller->isFuturesPositionAllClosing(row));
    EXPECT_FALSE(controller->isFuturesPositionPartialClosing(row));
    controller->setFuturesPositionClosing(row, false);
    EXPECT_FALSE(controller->isFuturesPositionClosing(row));
}

TEST_F(DataListPositions, KeyboardCommandsFindThePositionAsItIsNow)
{
    const QString key = logIn();
    JsonObject row = position(key, "BTCUSDT", 0.3);
    row["takeProfitPrice"] = 101.5;
    gateway.positions = {row};
    const QString closeKey = DL::buildFuturesCloseKey(row);
    ASSERT_TRUE(controller->findCurrentPositionByCloseKey(closeKey));
    EXPECT_EQ(controller->findCurrentPositionByCloseKey(closeKey)->at("tp").as_double(), 101.5);
    // Partly closed since: the quantity of now.
    gateway.positions[0]["qty"] = 0.1;
    EXPECT_EQ(controller->findCurrentPositionByCloseKey(closeKey)->at("qty").as_double(), 0.1);
    gateway.positions.clear();
    EXPECT_FALSE(controller->findCurrentPositionByCloseKey(closeKey));
}

// Pending TP/SL values on the manual clock: confirmed values go once 4000 ms old, values of a position
// that left the list after 1500 ms, everything after 15000 ms, and an expired value never shows.
TEST_F(DataListPositions, PendingTpSlLeaveByTheirRules)
{
    const QString key = logIn();
    JsonObject live = position(key, "BTCUSDT");
    live["takeProfitPrice"] = 100;
    live["stopLossPrice"] = 90;
    const auto shownTp = [&] { return controller->resolveDisplayTpForFuturesPosition(live, 100); };

    controller->setPendingFuturesTpSl(live, 105.0, std::nullopt);
    EXPECT_EQ(shownTp(), 105);
    controller->reconcilePendingFuturesTpSl({live});
    EXPECT_EQ(shownTp(), 105);  // not yet confirmed
    live["takeProfitPrice"] = 105;
    clock.advance(3999);
    controller->reconcilePendingFuturesTpSl({live});
    EXPECT_TRUE(controller->pendingFuturesTp.value().contains(DL::buildFuturesCloseKey(live)));
    clock.advance(1);
    controller->reconcilePendingFuturesTpSl({live});
    EXPECT_TRUE(controller->pendingFuturesTp.value().isEmpty());

    // Cleared (0) while the exchange still reports the old value: held until 15000 ms.
    controller->setPendingFuturesTpSl(live, 0.0, std::nullopt);
    EXPECT_EQ(shownTp(), 0);
    clock.advance(15000);
    controller->reconcilePendingFuturesTpSl({live});
    EXPECT_EQ(shownTp(), 0);
    clock.advance(1);
    // Expired values do not show even before a build drops them.
    EXPECT_EQ(shownTp(), 100);
    controller->reconcilePendingFuturesTpSl({live});
    EXPECT_TRUE(controller->pendingFuturesTp.value().isEmpty());

    // A position that left the list loses its values 1500 ms after they were set.
    controller->setPendingFuturesTpSl(live, std::nullopt, 80.0);
    clock.advance(1500);
    controller->reconcilePendingFuturesTpSl({});
    EXPECT_FALSE(controller->pendingFuturesSl.value().isEmpty());
    clock.advance(1);
    controller->reconcilePendingFuturesTpSl({});
    EXPECT_TRUE(controller->pendingFuturesSl.value().isEmpty());

    // A failure clears only the legs named.
    controller->setPendingFuturesTpSl(live, 110.0, 85.0);
    controller->clearPendingFuturesTpSl(live, false, true);
    EXPECT_EQ(shownTp(), 110);
    EXPECT_EQ(controller->resolveDisplaySlForFuturesPosition(live, 90), 90);

    // The reconcile after a build runs once, after the frame.
    controller->scheduleReconcilePendingFuturesTpSl({live});
    controller->scheduleReconcilePendingFuturesTpSl({live});
    EXPECT_TRUE(controller->futuresTpSlReconcileScheduled());
    clock.runFrame();
    EXPECT_FALSE(controller->futuresTpSlReconcileScheduled());
}

using DataListRefresh = DataListFixture;

// One refresh at a time; however many requests come during a pass, exactly one more pass follows.
TEST_F(DataListRefresh, SingleFlightWithOneMergedFollowUp)
{
    const QString key = logIn();
    controller->scheduleRefreshFuturesForCurrentAccount(false);
    EXPECT_TRUE(controller->futuresRefreshInFlight());
    EXPECT_EQ(refreshed, QStringList{key});
    for (int i = 0; i < 3; ++i)
        controller->scheduleRefreshFuturesForCurrentAccount(true);
    // The loading bar belongs to the request that started the run only.
    EXPECT_FALSE(controller->futuresRefreshLoading.value());
    clock.advance(1000);
    EXPECT_EQ(refreshed.size(), 2);
    clock.advance(1000);
    EXPECT_FALSE(controller->futuresRefreshInFlight());
    EXPECT_EQ(refreshed.size(), 2);

    // A history tab (selected or selected again) refreshes with the loading bar until the run ends.
    controller->switchMainTab(3);
    EXPECT_TRUE(controller->futuresRefreshLoading.value());
    clock.advance(1000);
    EXPECT_FALSE(controller->futuresRefreshLoading.value());
    controller->switchMainTab(3);
    EXPECT_EQ(refreshed.size(), 4);

    // An account that is not usable is not refreshed.
    clock.advance(1000);
    (*login).as_object()["status"] = 0;
    controller->scheduleRefreshFuturesForCurrentAccount(false);
    (*login).as_object()["status"] = "1";
    (*login).as_object()["message"] = "expired";
    controller->scheduleRefreshFuturesForCurrentAccount(false);
    login.reset();
    controller->scheduleRefreshFuturesForCurrentAccount(false);
    EXPECT_EQ(refreshed.size(), 4);
}

TEST_F(DataListRefresh, TimerRefreshesEveryTenSecondsInFuturesModeAndSurvivesAFailure)
{
    logIn();
    controller->startLifecycle();
    ASSERT_TRUE(spinUntil([&] { return controller->isReady(); }));
    clock.advance(1000);  // the ready pass
    refreshed.clear();
    clock.advance(10000);
    EXPECT_EQ(refreshed.size(), 1);
    // A pass that throws is caught; its flags go and the next tick starts afresh.
    refreshThrows = true;
    clock.advance(10000);
    EXPECT_EQ(refreshed.size(), 2);
    EXPECT_FALSE(controller->futuresRefreshInFlight());
    refreshThrows = false;
    clock.advance(10000);
    EXPECT_EQ(refreshed.size(), 3);
    // Spot mode: the ticks do nothing; back in futures mode a refresh runs at once.
    config->marketMode().set(QStringLiteral("Spot"));
    clock.advance(30000);
    EXPECT_EQ(refreshed.size(), 3);
    config->marketMode().set(QStringLiteral("Futures"));
    EXPECT_EQ(refreshed.size(), 4);
}

TEST_F(DataListRefresh, RemovedFuturesOrdersReachTheOpenOrderEdits)
{
    auto& orders = ServiceRegistry::instance().put(std::make_unique<OrderService>());
    controller->startLifecycle();
    ASSERT_TRUE(spinUntil([&] { return controller->isReady(); }));
    std::vector<JsonObject> removed;
    QObject::connect(controller.get(), &DL::futuresOpenOrderRemoved, controller.get(),
                     [&](const JsonObject& r) { removed.push_back(r); });
    const JsonObject row{{"orderId", "7"}, {"symbol", "BTCUSDT"}};
    orders.emitRuntimeEvent(QStringLiteral("k"), OrderServiceRuntimeEventKind::orderUpdate, OrderMarketType::futures,
                            row, QStringLiteral("Binance"));
    orders.emitRuntimeEvent(QStringLiteral("k"), OrderServiceRuntimeEventKind::orderRemoved, OrderMarketType::spot,
                            row, QStringLiteral("Binance"));
    orders.emitRuntimeEvent(QStringLiteral("k"), OrderServiceRuntimeEventKind::orderRemoved, OrderMarketType::futures,
                            row, QStringLiteral("Binance"));
    ASSERT_TRUE(spinUntil([&] { return removed.size() >= 1; }));
    pumpFor(20);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0].at("orderId"), Json("7"));
}

using DataListLog = DataListFixture;

// The runtime log shows newest first; new lines while the user reads older ones only mark unseen lines,
// which come once the view is back within 24 px of the top.
TEST_F(DataListLog, NewLinesWaitWhileTheUserReadsOlderOnes)
{
    auto& logs = ServiceRegistry::instance().put(std::make_unique<LogService>());
    const auto add = [&](const char* level, const char* message) {
        logs.runtimeLogs.update([&](auto& list) {
            list.push_back(RuntimeLogEntry::fromLevel(QString::fromLatin1(level), QString::fromLatin1(message),
                                                      QDateTime::fromMSecsSinceEpoch(clock.epochMs())));
        });
    };
    add("INFO", "first");
    double offset = 0;
    int jumps = 0;
    controller->setLogScroll({.offset = [&]() -> std::optional<double> { return offset; },
                              .jumpToLatest = [&] { ++jumps, offset = 0; }});
    controller->startLifecycle();
    ASSERT_TRUE(spinUntil([&] { return controller->isReady(); }));
    const auto shown = [&] {
        QStringList out;
        for (const RuntimeLogEntry& e : controller->runtimeLogEntries)
            out << e.message;
        return out;
    };
    add("INFO", "hidden tab");
    EXPECT_TRUE(controller->runtimeLogHasUnseenUpdates());
    controller->switchMainTab(4);
    EXPECT_EQ(shown(), (QStringList{"hidden tab", "first"}));

    offset = 24;
    add("ERROR", "at the top");
    EXPECT_EQ(shown().first(), QStringLiteral("at the top"));
    offset = 25;
    add("WARNING", "while reading");
    EXPECT_EQ(shown().first(), QStringLiteral("at the top"));
    EXPECT_TRUE(controller->runtimeLogHasUnseenUpdates());
    offset = 10;
    controller->handleRuntimeLogScroll();
    EXPECT_EQ(shown().first(), QStringLiteral("while reading"));
    clock.runFrame();
    EXPECT_EQ(jumps, 1);
    EXPECT_EQ(offset, 0);

    // The keyword filters at once (level, time and message) and scrolls to the newest match.
    offset = 300;
    controller->searchKeyword.set(QStringLiteral("  WARN "));
    EXPECT_EQ(shown(), QStringList{"while reading"});
    clock.runFrame();
    EXPECT_EQ(jumps, 2);
    controller->searchKeyword.set(QStringLiteral("nothing matches"));
    EXPECT_TRUE(shown().isEmpty());
}
