/*
 * Drives chart history loading through the home controller against a scripted exchange and checks
 * what lands in the chart model. A test sets the replies first, then calls the controller or the
 * bridge, lets time pass with settle, and reads candles, loader flags, kept errors, recorded
 * requests and alerts. Queued replies are used in order before the default reply, and their second
 * value delays the answer, which is how answers are made to overlap or arrive out of order. The
 * tests that loop over cases remove the controller after each round, so the next one starts with a
 * new one.
 */
#include "home_controller_fixture.h"

#include "common/trading/trade_line_types.h"

using namespace morvi;
using namespace morvi::test;

namespace {

using Reply = ScriptedKlineExchange::Reply;

class HistoryTest : public HomeControllerFixture
{
protected:
    // One spot BTCUSDT 15m chart, loaded with `initial`.
    ChartWindowModelPtr openLoaded(const qix::KLineList& initial)
    {
        config->marketMode().set("Spot");
        config->chartSymbols().set({});
        makeController();
        exchange.replies.clear();
        // The list is captured by value because the reply function stays in the exchange after
        // this call returns, when the caller's temporary list is gone. As the default reply it
        // also answers later requests, until a test replaces it or queues its own.
        exchange.defaultReply = [initial](const auto&) { return Reply{initial, 0, {}}; };
        controller->openChartWindow(args("BTCUSDT"));
        settle();
        exchange.requests.clear();
        return chart(0);
    }
};

TEST_F(HistoryTest, OnlyTheLatestFullLoadWritesAndClearsTheLoader)
{
    const ChartWindowModelPtr m = openLoaded(bars(0, 5));
    exchange.replies.push_back({bars(1'000'000, 2), 500, {}});
    exchange.replies.push_back({bars(2'000'000, 3), 100, {}});
    controller->refreshChartData(m);
    controller->refreshChartData(m);
    EXPECT_TRUE(m->isLoading());
    settle(200);
    EXPECT_EQ(m->klines().value().size(), 3);
    EXPECT_FALSE(m->isLoading());
    // The first load answers last: dropped, and the loader stays as the second left it.
    m->isLoadingRx().set(true);
    // Takes the clock past 500, when the first load answers, long after the second one that needed
    // only 100. Writing its two candles would put 1'000'000 in front, and treating it as current
    // would switch off the loader that was raised by hand.
    settle(600);
    EXPECT_EQ(m->klines().value().first().timestamp, 2'000'000);
    EXPECT_TRUE(m->isLoading());
    EXPECT_DOUBLE_EQ(m->lastPrice(), m->klines().value().last().close);
}

TEST_F(HistoryTest, AnswerForAClosedChartIsDropped)
{
    config->marketMode().set("Spot");
    config->chartSymbols().set({});
    makeController();
    exchange.replies.push_back({bars(0, 5), 300, {}});
    controller->openChartWindow(args("BTCUSDT"));
    const ChartWindowModelPtr m = chart(0);
    controller->closeChartWindow(args("BTCUSDT"));
    settle();
    EXPECT_TRUE(m->isDisposed());
    EXPECT_TRUE(m->klines().value().isEmpty());
    EXPECT_FALSE(m->historyLoaded());
}

TEST_F(HistoryTest, RepairsRefreshesAndFailures)
{
    // Each row runs one refresh on a fresh chart. The loader shows when it is asked for, or when
    // the chart has no candles to keep on screen, as in the second row, where showLoading is false
    // but startCandles is 0. Only an answer without an error may change the candles, and an empty
    // one does so only without preserve.
    struct Case
    {
        const char* name;
        int startCandles;
        bool showLoading;
        bool preserve;
        Reply reply;  // given for every attempt
        int endCandles;
        bool loaderShown;
        bool errorKept;
        bool told;
    };
    const Case cases[] = {
        {"silent repair answered with nothing keeps the candles", 5, false, true, {{}, 0, {}}, 5, false, false, false},
        {"silent repair of an empty chart shows the loader", 0, false, true, {bars(0, 4), 0, {}}, 4, true, false, false},
        {"refresh answered with nothing empties the chart", 5, true, false, {{}, 0, {}}, 0, true, false, false},
        {"failed refresh keeps the candles and tells", 5, true, false, {{}, 0, "HTTP 502"}, 5, true, true, true},
        {"failed silent repair keeps the candles quietly", 5, false, true, {{}, 0, "timeout"}, 5, false, true, false},
        {"refresh replaces the candles", 5, true, false, {bars(5'000'000, 2), 0, {}}, 2, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        const ChartWindowModelPtr m = openLoaded(c.startCandles ? bars(0, c.startCandles) : qix::KLineList{});
        if (!c.startCandles)
            m->klines().set({});
        bool loaderShown = false;
        QObject watcher;
        // Collects whether the loader was on at any moment, since it is off again by the time
        // settle returns. The flag is declared before watcher, so it outlives the object the
        // listener is tied to.
        m->isLoadingRx().listen(&watcher, [&](bool on) { loaderShown = loaderShown || on; });
        // Set as the default rather than queued, so that every retry gets the same answer. A
        // queued failure would be used up by the first attempt, and the next one would succeed
        // with the opening candles.
        exchange.defaultReply = [&c](const auto&) { return c.reply; };
        bridge->refreshChartData(m.get(), c.showLoading, c.preserve);
        settle();
        EXPECT_EQ(m->klines().value().size(), c.endCandles);
        EXPECT_EQ(loaderShown, c.loaderShown);
        EXPECT_FALSE(m->isLoading());
        EXPECT_EQ(controller->chartHistoryErrors.value().contains(m->id()), c.errorKept);
        // An empty answer to a full load leaves load-more on, unlike an empty older page, which
        // switches it off in LoadMorePagesBackwards.
        EXPECT_TRUE(m->hasMoreHistory().value());
        ASSERT_EQ(alerts.size(), c.told ? 1 : 0);
        if (c.told) {
            // Named in the user's words: the symbol and what to do, never what the exchange said.
            EXPECT_EQ(alerts[0].kind, "notice");  // the app retries: a notice, not a dialog
            EXPECT_TRUE(alerts[0].message.startsWith("The BTCUSDT candles could not be loaded")) << alerts[0].message.toStdString();
            EXPECT_FALSE(alerts[0].message.contains(c.reply.error)) << alerts[0].message.toStdString();
        }
        if (c.errorKept) {
            EXPECT_EQ(exchange.requests.size(), HomeChartData::kAttempts);
            EXPECT_TRUE(controller->chartHistoryErrors.value().value(m->id()).contains(c.reply.error));
        }
        ServiceRegistry::instance().remove<HomeController>();
        exchange.requests.clear();
        exchange.replies.clear();
    }
}

TEST_F(HistoryTest, FailuresAreToldOnceAndASuccessfulLoadClearsTheKeptError)
{
    const ChartWindowModelPtr m = openLoaded(bars(0, 5));
    exchange.defaultReply = [](const auto&) { return Reply{{}, 0, "down"}; };
    controller->refreshChartData(m);
    controller->openChartWindow(args("ETHUSDT"));
    settle();
    EXPECT_EQ(controller->chartHistoryErrors.value().size(), 2);
    EXPECT_EQ(alerts.size(), 1);  // charts failing together are told once
    // Lets 10'000 pass so that the next failure no longer counts as failing together with the
    // earlier ones and raises a second alert.
    settle(10'000);
    controller->refreshChartData(m);
    settle();
    EXPECT_EQ(alerts.size(), 2);

    exchange.defaultReply = [](const auto&) { return Reply{bars(0, 2), 0, {}}; };
    controller->refreshChartData(m);
    settle();
    EXPECT_FALSE(controller->chartHistoryErrors.value().contains(m->id()));
    EXPECT_EQ(m->klines().value().size(), 2);
}

TEST_F(HistoryTest, LoadMorePagesBackwards)
{
    struct Case
    {
        const char* name;
        qint64 firstTime;
        std::optional<Reply> reply;  // none: no request is expected
        int endCandles;
        bool hasMore;
        bool alert;
    };
    const qint64 t = 10'000'000;
    // Older pages are added to the five loaded candles: three bars from t - 180'000 give 8, while
    // two bars from t on lie at or after the first candle and are dropped with load-more left on.
    // Only an empty page, or a first candle at time 0, is taken as the end of the history.
    const Case cases[] = {
        {"older page goes in front", t, Reply{bars(t - 3 * 60'000, 3), 0, {}}, 8, true, false},
        {"page with only newer candles inserts nothing", t, Reply{bars(t, 2), 0, {}}, 5, true, false},
        {"empty page switches load-more off", t, Reply{{}, 0, {}}, 5, false, false},
        {"first candle at time 0 asks nothing", 0, std::nullopt, 5, false, false},
        {"error keeps candles and load-more", t, Reply{{}, 0, "rate limited"}, 5, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        const ChartWindowModelPtr m = openLoaded(bars(c.firstTime, 5));
        if (c.reply)
            exchange.defaultReply = [&c](const auto&) { return *c.reply; };
        controller->loadMoreHistory(m);
        settle();
        EXPECT_EQ(m->klines().value().size(), c.endCandles);
        EXPECT_EQ(m->hasMoreHistory().value(), c.hasMore);
        EXPECT_FALSE(m->isLoadingMore().value());
        if (c.reply) {
            ASSERT_FALSE(exchange.requests.isEmpty());
            // The page must end one below the first candle so that this candle is not asked for
            // again: 10'000'000 gives 9'999'999.
            EXPECT_EQ(exchange.requests[0].endTime, c.firstTime - 1);
            EXPECT_EQ(exchange.requests[0].limit, 500);
        } else {
            EXPECT_TRUE(exchange.requests.isEmpty());
        }
        ASSERT_EQ(alerts.size(), c.alert ? 1 : 0);
        if (c.alert) {
            EXPECT_EQ(alerts[0].kind, "error");
            EXPECT_EQ(alerts[0].title, "Operation failed");
            EXPECT_TRUE(alerts[0].message.startsWith("Failed to load earlier candles: ")) << alerts[0].message.toStdString();
            EXPECT_TRUE(alerts[0].message.contains(c.reply->error)) << alerts[0].message.toStdString();
        }
        if (c.endCandles == 8) {
            const auto& list = m->klines().value();
            EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                                       [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));
        }
        ServiceRegistry::instance().remove<HomeController>();
        exchange.requests.clear();
    }
}

TEST_F(HistoryTest, LoadMoreIsOneRequestPerChartAtATime)
{
    const ChartWindowModelPtr m = openLoaded(bars(10'000'000, 5));
    // Builds the page from the request itself: an end of 9'999'999 gives two bars starting at
    // 9'880'000, in front of the first loaded candle. The delay of 400 keeps the request open
    // while the other calls are made.
    exchange.defaultReply = [](const auto& r) { return Reply{bars(*r.endTime + 1 - 2 * 60'000, 2), 400, {}}; };
    for (int i = 0; i < 5; ++i)
        controller->loadMoreHistory(m);
    EXPECT_TRUE(m->isLoadingMore().value());
    // Nor beside a full load.
    m->isLoadingRx().set(true);
    controller->loadMoreHistory(m);
    m->isLoadingRx().set(false);
    settle(1000);
    EXPECT_EQ(exchange.requests.size(), 1);
    EXPECT_EQ(m->klines().value().size(), 7);
    controller->loadMoreHistory(m);
    settle(1000);
    EXPECT_EQ(exchange.requests.size(), 2);
    EXPECT_EQ(exchange.requests[1].endTime, 10'000'000 - 2 * 60'000 - 1);
}

TEST_F(HistoryTest, LiveCandlesMergeAfterTheLoadWithoutPushingOutLoadedHistory)
{
    config->marketMode().set("Spot");
    config->chartSymbols().set({});
    makeController();
    const qint64 step = 60'000;
    // Covers steps 2000 to 2499. The pending bar at 2499 therefore replaces the last loaded
    // candle, at index 499, and the one at 2500 is appended, which makes 501.
    exchange.replies.push_back({bars(2000 * step, 500, step), 200, {}});
    controller->openChartWindow(args("BTCUSDT"));
    const ChartWindowModelPtr m = chart(0);
    // Live candles during the load are held back, then merged once the history is in.
    m->putPendingRealtimeKline(bar(2499 * step, 1));
    m->putPendingRealtimeKline(bar(2500 * step, 2));
    settle(500);
    ASSERT_EQ(m->klines().value().size(), 501);
    EXPECT_EQ(m->klines().value().last().close, 2);
    EXPECT_EQ(m->klines().value()[499].close, 1);

    // Three pages back: 2001 candles.
    for (int i = 0; i < 3; ++i) {
        // Each page covers the 500 steps before the current first candle, so the start moves from
        // 2000 to 1500, 1000 and 500. The list then holds steps 500 to 2500.
        exchange.replies.push_back({bars(m->klines().value().first().timestamp - 500 * step, 500, step), 0, {}});
        controller->loadMoreHistory(m);
        settle(100);
    }
    ASSERT_EQ(m->klines().value().size(), 2001);
    const qint64 oldest = m->klines().value().first().timestamp;

    // Live bars, one of them out of order: the older one replaces its bar in place.
    m->putPendingRealtimeKline(bar(2501 * step, 3));
    m->putPendingRealtimeKline(bar(2400 * step, 4));
    hub->flushPendingRealtimeKlinesForWindow(m.get());
    const auto& list = m->klines().value();
    // Only the new bar pushed the oldest one out; the loaded pages stay.
    EXPECT_EQ(list.size(), 2001);
    EXPECT_EQ(list.last().close, 3);
    EXPECT_EQ(list.first().timestamp, oldest + step);
    // The index is 2001 - 102 = 1899. With the list now starting at step 501, that is step 501 +
    // 1899 = 2400, the bar that came late.
    EXPECT_EQ(list[list.size() - 102].close, 4);
}

TEST_F(HistoryTest, MountedChartOutputFollowsTheHistory)
{
    QList<int> seen;
    // The hook is set before the chart opens because the opening load is expected to call it too:
    // first with 5 candles, then with 7 once the older page of 2 is in front.
    HomeChartData::setRuntimeHooks({.refreshMountedChartVisualSceneForHistory =
                                        [&](const QString&, const QString&, const qix::KLineList& candles,
                                            const QString& interval, const QString& type,
                                            const QString& symbol) -> QCoro::Task<int> {
                                            EXPECT_EQ(interval, "15m");
                                            EXPECT_EQ(type, "Spot");
                                            EXPECT_EQ(symbol, "BTCUSDT");
                                            seen << int(candles.size());
                                            co_return 0;
                                        }});
    const ChartWindowModelPtr m = openLoaded(bars(10'000'000, 5));
    exchange.replies.push_back({bars(10'000'000 - 2 * 60'000, 2), 0, {}});
    controller->loadMoreHistory(m);
    settle(100);
    EXPECT_EQ(seen, (QList<int>{5, 7}));
}

TEST_F(HistoryTest, PendingTradeLinePricesReachTheOtherChartsOfTheInstrument)
{
    config->marketMode().set("Spot");
    config->chartSymbols().set({});
    makeController();
    // Chart 0 is the source and only chart 1 should follow it, although its interval differs and
    // its mode is in lower case. Chart 2 fails on the market and chart 3 on the mode.
    controller->openChartWindow(args("BTCUSDT", "Futures", "15m", "USDT"));
    controller->openChartWindow(args("BTCUSDT", "Futures", "1h", "usdt"));
    controller->openChartWindow(args("BTCUSDT", "Spot", "15m"));
    controller->openChartWindow(args("BTCUSDT", "Futures", "4h", "COIN"));
    settle();
    const qix::QixTradeLine line{.price = 65000, .kind = qix::QixTradeLineType::limitOrder, .groupKey = "order-1"};
    TradeLinePendingOverride change;
    change.sourceWindowId = chart(0)->id();
    change.query = QVariant::fromValue(TradeLineQuery{"BTC-USDT-SWAP", " futures ", QString("USDT")});
    change.line = QVariant::fromValue(line);
    bridge->syncChartTradeLinePendingOverride(change.line, change.query, change.sourceWindowId);
    EXPECT_TRUE(chart(0)->pendingOverrideStore().isEmpty());
    EXPECT_FALSE(chart(1)->pendingOverrideStore().isEmpty());
    EXPECT_TRUE(chart(2)->pendingOverrideStore().isEmpty());
    EXPECT_TRUE(chart(3)->pendingOverrideStore().isEmpty());
    bridge->syncChartTradeLinePendingOverride(change.line, change.query, change.sourceWindowId, true);
    EXPECT_TRUE(chart(1)->pendingOverrideStore().isEmpty());
}

} // namespace
