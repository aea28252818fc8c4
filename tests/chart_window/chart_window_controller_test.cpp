/*
 * Runs a chart window's controller against a fake exchange, from argument clean-up and the first
 * history load to paging back, live candles, interval changes and closing. The fixture registers
 * the shared services; scenarios then open controllers, swap the exchange's klines callback to
 * shape the next page, and push candles straight into the controller. Time comes from a manual
 * clock, so delays measured on it pass when a test advances it. Who holds a live stream is read
 * from the hub's reference counts, keyed by lower-case symbol and interval.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/market_data/market_payloads.h"
#include "common/services/notification/in_app_notification_presenter.h"
#include "common/trading/chart_window_model.h"
#include "common/widgets/notification/app_notification_toast.h"
#include "common/widgets/notification/window_notice.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "indicators/moving_average_renderer.h"
#include "pages/home/home_chart_data.h"
#include "pages/window/chart_window/chart_window_controller.h"
#include "support/async_wait.h"
#include "support/fake_exchange_service.h"
#include "support/test_candles.h"

using namespace morvi;
using namespace morvi::test;
using qix::KLineEntity;

namespace {

// clock and exchange are plain members, so they outlive TearDown(), which resets the registry
// holding the services and controllers that use them. config and hub are borrowed pointers into
// that registry and must not be used once it is reset.
class ControllerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::setInstance(&clock);
        auto& reg = ServiceRegistry::instance();
        config = &reg.put(std::make_unique<ConfigService>());
        config->marketMode().set("Spot");
        config->defaultDataSource().set("Binance");
        reg.put(std::make_unique<StreamService>());
        TradePlatformRouter::bindService("Binance", [this] { return &exchange; });
        hub = &reg.put(std::make_unique<WebSocketStreamService>());
    }
    void TearDown() override
    {
        // The registry goes first, while the fake exchange is still bound and the manual clock
        // still installed, because controllers being destroyed may yet release streams or read the
        // time.
        ServiceRegistry::instance().reset();
        TradePlatformRouter::unbindService("Binance");
        Clock::setInstance(nullptr);
    }
    // The registry owns the controller under tag; the returned reference is borrowed and must not
    // be used after that tag is removed. Two windows in one test need different tags. prefix and
    // suffix stay BTC and USDT whatever symbol is passed.
    ChartWindowController& open(const QString& symbol = "BTCUSDT", const QString& interval = "1h",
                                const QString& type = "Spot", const QString& tag = "chart_window_a")
    {
        ChartWindowController::Args args;
        args.symbol = symbol;
        args.prefix = "BTC";
        args.suffix = "USDT";
        args.type = type;
        args.interval = interval;
        auto& c = ServiceRegistry::instance().put(std::make_unique<ChartWindowController>(std::move(args)), false, tag);
        return c;
    }
    // Runs the event loop while moving the manual clock, so retries and timers come due.
    void settle(qint64 ms = 2000)
    {
        // No real time is slept: the default 2000 ms is 40 steps of 50 ms, with pending events
        // handled after each step. The step is fixed, so settle(20) still moves the clock by 50
        // ms.
        const qint64 end = clock.nowMs() + ms;
        while (clock.nowMs() < end) {
            clock.advance(50);
            QCoreApplication::processEvents();
        }
    }
    void push(ChartWindowController& c, const QString& symbol, const QString& interval, KLineEntity k)
    {
        c.handleKlinePayload(KlinePayload(symbol, interval, k));
    }

    ManualClock clock;
    ConfigService* config = nullptr;
    WebSocketStreamService* hub = nullptr;
    FakeExchangeService exchange{"Binance"};
};

TEST(ChartWindowControllerArgs, NormalisesItsArguments)
{
    struct Case
    {
        QString type, mode, interval;
        QString wantType, wantInterval;
        bool wantMode;
    };
    // An empty type becomes Spot and an empty interval 15m, and a mode of blanks counts as no
    // mode. 1H may be lowered to 1h, but 1M has to keep its capital, since 1M is a month and 1m a
    // minute.
    const Case cases[] = {
        {"", "", "", "Spot", "15m", false},
        {" Futures ", "   ", "1H", "Futures", "1h", false},
        {"Spot", "SWAP", "1M", "Spot", "1M", true},
        {"Spot", "", " 1m ", "Spot", "1m", false},
    };
    for (const Case& c : cases) {
        ChartWindowController::Args args;
        args.symbol = " btcusdt ";
        args.prefix = "btc";
        args.suffix = "usdt";
        args.type = c.type;
        args.mode = c.mode;
        args.interval = c.interval;
        ChartWindowController controller(std::move(args));
        EXPECT_EQ(controller.symbol, "BTCUSDT");
        EXPECT_EQ(controller.symbolName(), "BTCUSDT");
        EXPECT_EQ(controller.marketType, c.wantType);
        EXPECT_EQ(controller.interval(), c.wantInterval) << c.interval.toStdString();
        EXPECT_EQ(controller.mode.has_value(), c.wantMode);
    }
}

TEST(ChartWindowControllerArgs, StartsWithOneMovingAverageUnlessIndicatorsAreGiven)
{
    ChartWindowController::Args none;
    none.symbol = "BTCUSDT";
    ChartWindowController withDefault(none);
    ASSERT_EQ(withDefault.indicators.size(), 1u);
    EXPECT_NE(dynamic_cast<qix::MARenderer*>(withDefault.indicators[0].get()), nullptr);

    ChartWindowController::Args empty = none;
    // A list that is given but empty has to stay empty; treating it like a missing list would
    // bring the default moving average back.
    empty.initialIndicators = QList<qix::IndicatorRendererPtr>{};
    ChartWindowController withNone(empty);
    EXPECT_TRUE(withNone.indicators.isEmpty());
}

TEST_F(ControllerFixture, LoadsHistoryThenMergesBufferedAndLiveCandles)
{
    exchange.klines = [] { return bars(0, 3); };
    auto& c = open();
    ASSERT_TRUE(spinUntil([&] { return c.historyLoaded(); }));
    ASSERT_EQ(c.klines.value().size(), 3);
    EXPECT_EQ(c.lastPrice.value(), 102);
    EXPECT_FALSE(c.isLoading.value());
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1h"), 1);

    struct Case
    {
        QString symbol, interval;
        KLineEntity candle;
        int wantSize;
        double wantLastClose;
    };
    // The rows run in order on one controller, so each expected size and close includes the effect
    // of the rows before it. The 60'000 candle leaves the last close at 602 because it changes the
    // second bar, which is checked after the loop.
    const Case cases[] = {
        {"BTCUSDT", "1h", bar(120'000, 600), 3, 600},       // same time: replaced
        {"BTCUSDT", "1h", bar(180'000, 601), 4, 601},       // newer: appended
        {"BTC-USDT-SWAP", "1h", bar(180'000, 602), 4, 602}, // another exchange's name for the pair
        {"BTCUSDT", "4h", bar(240'000, 700), 4, 602},       // another interval: ignored
        {"ETHUSDT", "1h", bar(240'000, 700), 4, 602},       // another symbol: ignored
        {"BTCUSDT", "1h", bar(60'000, 333), 4, 602},        // older: merged into its bar, never appended
        {"BTCUSDT", "1H", bar(240'000, 603), 5, 603},       // interval text in another case
    };
    for (const Case& k : cases) {
        push(c, k.symbol, k.interval, k.candle);
        EXPECT_EQ(c.klines.value().size(), k.wantSize) << k.symbol.toStdString() << " " << k.interval.toStdString();
        EXPECT_EQ(c.klines.value().constLast().close, k.wantLastClose);
    }
    EXPECT_EQ(c.klines.value()[1].close, 333);
    for (int i = 1; i < c.klines.value().size(); ++i)
        EXPECT_LT(c.klines.value()[i - 1].timestamp, c.klines.value()[i].timestamp);
}

TEST_F(ControllerFixture, CandlesOfAnotherMarketTypeNeverReachTheWindow)
{
    exchange.klines = [] { return bars(0, 2); };
    auto& c = open("BTCUSDT", "1h", "Futures");
    config->marketMode().set("Futures");
    ASSERT_TRUE(spinUntil([&] { return c.historyLoaded(); }));
    // The payload is built without a market type, so the configured mode decides whether it
    // belongs to this Futures window. In Spot mode the candle is dropped and the list stays at 2;
    // back in Futures mode a candle of the same time makes it 3.
    config->marketMode().set("Spot");
    push(c, "BTCUSDT", "1h", bar(120'000, 900));
    EXPECT_EQ(c.klines.value().size(), 2);
    config->marketMode().set("Futures");
    push(c, "BTC-USDT-SWAP", "1h", bar(120'000, 901));
    EXPECT_EQ(c.klines.value().size(), 3);
}

// Load-more may make the list longer than 1500; the next realtime merge keeps only the newest 1500.
TEST_F(ControllerFixture, RealtimeMergeTrimsToTheNewest1500AfterLoadMore)
{
    int calls = 0;
    exchange.klines = [&] {
        ++calls;
        // The first page is the newest 1500; the next is 500 older bars.
        return calls == 1 ? bars(1'000 * 60'000, 1500) : bars(500 * 60'000, 500);
    };
    auto& c = open();
    ASSERT_TRUE(spinUntil([&] { return c.historyLoaded(); }));
    await(c.loadMoreHistory());
    ASSERT_EQ(c.klines.value().size(), 2000);
    // The list holds minutes 500 to 2499. Minute 2500 makes it 2001 bars, so the oldest 501 are
    // cut and 500 + 501 = 1001 is the first minute left.
    push(c, "BTCUSDT", "1h", bar(2'500 * 60'000, 1));
    EXPECT_EQ(c.klines.value().size(), 1500);
    EXPECT_EQ(c.klines.value().constFirst().timestamp, 1'001 * 60'000);
    EXPECT_EQ(c.klines.value().constLast().timestamp, 2'500 * 60'000);
}

TEST_F(ControllerFixture, LoadMoreStopsAtTheFirstBarOrAnEmptyPage)
{
    struct Case
    {
        QList<KLineEntity> first, older;
        bool wantMore;
        int wantSize;
    };
    // hasMoreHistory drops when nothing older can be expected: a first bar at time 0, or an empty
    // page. A page that merely repeats known bars adds nothing but leaves the flag up. In the last
    // row the five older bars run from 300'000 to 540'000, so 5 + 2 gives 7.
    const Case cases[] = {
        {bars(0, 2), bars(0, 2), false, 2},                 // first bar at time 0: nothing older can exist
        {bars(600'000, 2), {}, false, 2},                    // empty older page
        {bars(600'000, 2), bars(600'000, 2), true, 2},       // no bar older than the first
        {bars(600'000, 2), bars(300'000, 5), true, 7},       // some older: inserted before
    };
    int index = 0;
    for (const Case& k : cases) {
        int calls = 0;
        exchange.klines = [&] { return ++calls == 1 ? k.first : k.older; };
        auto& c = open("BTCUSDT", "1h", "Spot", QStringLiteral("chart_window_%1").arg(index++));
        ASSERT_TRUE(spinUntil([&] { return c.historyLoaded(); }));
        // Started and then driven by settle() rather than awaited, so that the manual clock moves
        // while the load is pending.
        auto started = startVoid(c.loadMoreHistory());
        settle();
        ASSERT_TRUE(started->done);
        EXPECT_EQ(c.hasMoreHistory.value(), k.wantMore);
        EXPECT_EQ(c.klines.value().size(), k.wantSize);
        EXPECT_FALSE(c.isLoadingMore.value());
    }
}

// A failed load of older candles is an error dialog with the error's text; the chart stays busy until it closes,
// and the next load-more asks again.
TEST_F(ControllerFixture, FailedLoadMoreShowsTheErrorUntilItsDialogCloses)
{
    const ChartWindowModelHooks saved = ChartWindowModel::hooks();
    QStringList alerts;
    bool closed = false;
    ChartWindowModelHooks hooks = saved;
    // Takes the place of the dialog: it records kind, title and message as one string, then stays
    // suspended until the test sets closed.
    hooks.showAlert = [&](QObject*, ChartAlertKind kind, QString title, QString message) -> QCoro::Task<void> {
        alerts << QString::number(int(kind)) + u'|' + title + u'|' + message;
        while (!closed)
            co_await sleepFor(5);
    };
    ChartWindowModel::setHooks(hooks);
    QWidget window;
    bool refuse = false;
    exchange.klines = [&]() -> QList<KLineEntity> {
        if (refuse)
            throw std::runtime_error("HttpRequestError(type=connectionFail)");
        return bars(600'000, 5);
    };
    auto& c = open();
    c.context = &window;
    ASSERT_TRUE(spinUntil([&] { return c.historyLoaded() && !c.isLoading.value(); }));
    refuse = true;
    auto failed = startVoid(c.loadMoreHistory());
    // The predicate itself moves the clock by 100 ms per check, so a fetch that is tried again
    // after a pause can reach its final failure and then the alert.
    ASSERT_TRUE(spinUntil([&] {
        settle(100);
        return !alerts.isEmpty();
    }));
    // The load waits for the alert, so while it is open the task is unfinished and the busy flag
    // stays up. Clearing the flag earlier could let a second load start behind the dialog.
    EXPECT_TRUE(c.isLoadingMore.value());
    EXPECT_FALSE(failed->done);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0], QString::number(int(ChartAlertKind::error)) + u'|' + lookUpText("operation_failed") + u'|'
                  + lookUpText("chart_load_more_failed") + QStringLiteral("HttpRequestError(type=connectionFail)"));
    closed = true;
    ASSERT_TRUE(spinUntil([&] {
        settle(20);
        return failed->done;
    }));
    EXPECT_FALSE(c.isLoadingMore.value());
    EXPECT_TRUE(c.hasMoreHistory.value());

    exchange.klines = [] { return bars(300'000, 5); };
    auto again = startVoid(c.loadMoreHistory());
    ASSERT_TRUE(spinUntil([&] {
        settle(100);
        return again->done;
    }));
    EXPECT_EQ(c.klines.value().size(), 10);
    ChartWindowModel::setHooks(saved);
}

TEST_F(ControllerFixture, EmptyFirstLoadRecoversAtMostEveryThreeSecondsWhileCandlesArrive)
{
    exchange.klines = [] { return QList<KLineEntity>{}; };
    auto& c = open();
    settle(1500);  // the first load and its retries come back empty
    ASSERT_FALSE(c.isLoading.value());
    const int afterFirst = exchange.fetchKlineCalls;
    // With no history loaded there is nothing to merge this candle into; it is kept aside, and its
    // arrival starts a recovery load.
    push(c, "BTCUSDT", "1h", bar(0, 1));
    settle(1500);
    const int afterRecovery = exchange.fetchKlineCalls;
    EXPECT_GT(afterRecovery, afterFirst);
    push(c, "BTCUSDT", "1h", bar(0, 2));  // within 3 s: no new load
    settle(200);
    EXPECT_EQ(exchange.fetchKlineCalls, afterRecovery);
    settle(2000);
    exchange.klines = [] { return bars(0, 2); };
    // This candle comes 3700 ms (1500 + 200 + 2000) after the one that started the recovery, so it
    // is past the 3 s limit, though just 2200 ms after the one that was held back.
    push(c, "BTCUSDT", "1h", bar(60'000, 3));
    ASSERT_TRUE(spinUntil([&] {
        settle(100);
        return c.historyLoaded();
    }));
    // The candles that arrived meanwhile were kept and replaced the history bars of their times.
    ASSERT_EQ(c.klines.value().size(), 2);
    EXPECT_EQ(c.klines.value()[0].close, 2);
    EXPECT_EQ(c.klines.value()[1].close, 3);
}

// A reload takes the page as it comes: an empty one empties the chart and leaves history not loaded, so live
// candles wait for the next load.
TEST_F(ControllerFixture, EmptyRefreshEmptiesTheChart)
{
    exchange.klines = [] { return bars(0, 5); };
    auto& c = open();
    ASSERT_TRUE(spinUntil([&] { return c.historyLoaded(); }));
    exchange.klines = [] { return QList<KLineEntity>{}; };
    auto started = startVoid(c.refreshChartData());
    settle();
    ASSERT_TRUE(started->done);
    EXPECT_TRUE(c.klines.value().isEmpty());
    EXPECT_FALSE(c.historyLoaded());
    EXPECT_FALSE(c.isLoading.value());
    exchange.klines = [] { return bars(0, 5); };
    // One minute past the last bar at 240'000. It starts a new load, is kept while the five bars
    // arrive, and is then appended as the sixth.
    push(c, "BTCUSDT", "1h", bar(300'000, 9));
    ASSERT_TRUE(spinUntil([&] {
        settle(100);
        return c.historyLoaded();
    }));
    ASSERT_EQ(c.klines.value().size(), 6);
    EXPECT_EQ(c.klines.value().constLast().close, 9);
}

TEST_F(ControllerFixture, IntervalChangesHoldOneReferenceAndNeverReleaseAnotherChartsStream)
{
    exchange.klines = [] { return bars(0, 3); };
    auto& other = open("BTCUSDT", "4h", "Spot", "chart_window_other");
    auto& c = open("BTCUSDT", "1h", "Spot", "chart_window_a");
    ASSERT_TRUE(spinUntil([&] { return c.historyLoaded() && other.historyLoaded(); }));
    ASSERT_EQ(hub->klineRefCount("btcusdt@kline_4h"), 1);
    // Three changes in a row, without waiting between them.
    auto a = startVoid(c.changeInterval("4h"));
    auto b = startVoid(c.changeInterval("1d"));
    auto d = startVoid(c.changeInterval("1M"));
    // The condition includes heldSubscription() because the interval can change before the
    // subscription has caught up. The 500 ms that follow let leftovers of the two overtaken
    // changes finish, so a late subscribe or release would show in the counts.
    ASSERT_TRUE(spinUntil([&] {
        settle(50);
        return a->done && b->done && d->done && c.heldSubscription() == QString("1M");
    }));
    settle(500);
    EXPECT_EQ(c.interval(), "1M");
    // The window passed through 4h on its way, yet the count has to be 1: a 2 would be a leaked
    // reference, and a 0 would cut off the other window.
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_4h"), 1);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1h"), 0);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1d"), 0);
    // The month keeps its capital M in the stream name. Lowering it would put the reference on the
    // one-minute stream, which the next line shows to be unused.
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1M"), 1);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1m"), 0);

    ServiceRegistry::instance().remove<ChartWindowController>("chart_window_a", true);
    settle(200);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1M"), 0);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_4h"), 1);
}

TEST_F(ControllerFixture, AFailedSubscribeIsHeldAndGivenBackSoOtherChartsKeepTheirStreams)
{
    exchange.klines = [] { return bars(0, 3); };
    auto& c = open("BTCUSDT", "1h", "Spot", "chart_window_a");
    ASSERT_TRUE(spinUntil([&] { return c.historyLoaded(); }));
    ASSERT_EQ(c.heldSubscription(), QString("1h"));

    // The first subscription of a stream is sent, and the send fails: the error is ignored and the
    // reference the hub counted is this window's.
    exchange.failSends = true;
    auto change = startVoid(c.changeInterval("1d"));
    ASSERT_TRUE(spinUntil([&] {
        settle(50);
        return change->done;
    }));
    EXPECT_EQ(c.interval(), "1d");
    // The hub has counted the reference although the send failed. If the window forgot it, that
    // count would never be given back.
    EXPECT_EQ(c.heldSubscription(), QString("1d"));
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1d"), 1);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1h"), 0);

    // Another chart then takes the stream; this window's next change gives back only its own reference.
    exchange.failSends = false;
    auto& other = open("BTCUSDT", "1d", "Spot", "chart_window_other");
    ASSERT_TRUE(spinUntil([&] { return other.historyLoaded() && other.heldSubscription() == QString("1d"); }));
    ASSERT_EQ(hub->klineRefCount("btcusdt@kline_1d"), 2);
    // The 1d count has to fall from 2 to 1. Staying at 2 would mean that the failed subscription
    // was not given back, and 0 that it was given back twice, taking the stream from the other
    // chart.
    auto next = startVoid(c.changeInterval("4h"));
    ASSERT_TRUE(spinUntil([&] {
        settle(50);
        return next->done && c.heldSubscription() == QString("4h");
    }));
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_4h"), 1);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1d"), 1);

    ServiceRegistry::instance().remove<ChartWindowController>("chart_window_a", true);
    settle(200);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_4h"), 0);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1d"), 1);
}

TEST_F(ControllerFixture, ClosingDuringTheFirstLoadDropsItsResult)
{
    exchange.klines = [] { return bars(0, 3); };
    auto& c = open();
    QPointer<ChartWindowController> alive(&c);
    // Removed before the test runs the event loop, with the load still under way; settle() then
    // gives its result time to arrive. The zero count shows that no subscription was left behind
    // for the closed window.
    ServiceRegistry::instance().remove<ChartWindowController>("chart_window_a", true);
    settle(1000);
    EXPECT_FALSE(alive);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1h"), 0);
}

TEST_F(ControllerFixture, QuickPricesFallBackToLastPriceThenLastClose)
{
    auto& c = open();
    // Each later source overrides the one before: 0 without data, 101 from the last close, 150
    // from lastPrice, 149.5 from the live price. The live buy price affects the buy side alone, so
    // the sell price stays at 150.
    EXPECT_EQ(c.quickBuyPrice(), 0);
    c.klines.set(bars(0, 2));
    EXPECT_EQ(c.quickBuyPrice(), 101);
    c.lastPrice.set(150);
    EXPECT_EQ(c.quickSellPrice(), 150);
    c.model().liveQuickBuyPrice().set(149.5);
    EXPECT_EQ(c.quickBuyPrice(), 149.5);
    EXPECT_EQ(c.quickSellPrice(), 150);
}

} // namespace

namespace {

// One running mount of BTCUSDT at 1h; records the candles each scene was built over.
class OneMountSceneSource final : public MountedBlueprintSceneSource
{
public:
    mutable RxNotifier notifier;
    std::vector<int> builtOver;
    QString mountInterval = QStringLiteral("1h");

    QList<ChartMountRecord> mounts() const override
    {
        return {{"m", QString(), "BINANCE", "BTCUSDT", ChartMountMarketType::spot, ChartMountStatus::running, 1}};
    }
    std::optional<ChartMountRuntimeSnapshot> runtimeSnapshot(const QString&) const override
    {
        return ChartMountRuntimeSnapshot{ChartMountStatus::running, 1, mountInterval,
                                         Json(JsonObject{{"layers", JsonArray{}}})};
    }
    RxNotifier* changes() const override { return &notifier; }
    QString currentAccountKey() const override { return {}; }
    qix::QixVisualScene buildScene(const Json&, const qix::KLineList& candles, ChartVisualSceneBuildCache&,
                                   bool) override
    {
        // The recorded size tells whether the scene was built over the window's loaded history.
        // The single blank layer is enough to tell a shown scene from a cleared one, which has no
        // layers.
        builtOver.push_back(int(candles.size()));
        qix::QixVisualScene scene;
        scene.layers.resize(1);
        return scene;
    }
};

} // namespace

TEST_F(ControllerFixture, ShowsTheRunningMountsSceneOverItsCandlesAndLeavesItTheStream)
{
    auto owned = std::make_unique<OneMountSceneSource>();
    OneMountSceneSource* source = owned.get();
    ServiceRegistry::instance().put<MountedBlueprintSceneSource>(std::move(owned));
    QStringList retained;
    QStringList reran;
    HomeChartData::setRuntimeHooks({
        .retainChartKlineSubscriptionIfRunning =
            [&](const QString& interval, const QString&, const QString&) {
                retained << interval;
                // True means the mount keeps the stream, so the window gives up its claim without
                // lowering the hub's count. For 4h the answer is false, and the window releases
                // that stream itself.
                return interval == QLatin1String("1h");
            },
        .refreshMountedChartVisualSceneForHistory =
            [&](const QString&, const QString&, const qix::KLineList& candles, const QString& interval,
                const QString&, const QString&) -> QCoro::Task<int> {
                reran << QStringLiteral("%1@%2").arg(candles.size()).arg(interval);
                co_return 0;
            },
    });
    exchange.klines = [] { return bars(0, 3); };
    auto& c = open();
    ASSERT_TRUE(spinUntil([&] { return c.historyLoaded() && c.heldSubscription() == QString("1h"); }));
    ASSERT_FALSE(source->builtOver.empty());
    EXPECT_EQ(source->builtOver.back(), 3) << "built over the window's candles";
    EXPECT_EQ(reran, QStringList{"3@1h"});
    EXPECT_FALSE(c.visualController()->scene().layers.empty());

    // A 4h window no longer matches the 1h mount; the 1h stream stays with the mount.
    auto change = startVoid(c.changeInterval("4h"));
    ASSERT_TRUE(spinUntil([&] {
        settle(50);
        return change->done && c.heldSubscription() == QString("4h");
    }));
    EXPECT_TRUE(c.visualController()->scene().layers.empty());
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1h"), 1) << "handed to the running mount";
    EXPECT_EQ(retained, QStringList{"1h"});

    ServiceRegistry::instance().remove<ChartWindowController>("chart_window_a", true);
    settle(200);
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_4h"), 0);
    // The hooks outlive the test body and capture its lists by reference, so they are cleared
    // before those lists go out of scope.
    HomeChartData::setRuntimeHooks({});
}
