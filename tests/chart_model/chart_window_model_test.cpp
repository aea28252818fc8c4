/*
 * Checks how a chart window model gets its identity, buffers live candles while history loads,
 * turns trades into throttled quick buy and sell prices, and lets everything go on disposal. The
 * ChartModelTest cases build a model with makeModel(), emit trades on the stream's aggTrade signal
 * and move time by hand through clock, so timer results are exact to the millisecond. A trade runs
 * from the signal through a symbol and mode filter to the throttle, and from there to the
 * observable prices that QSignalSpy counts. Settings are compared with config, the store the model
 * reads its defaults from and writes the trade lines switch back to.
 */
#include <QRegularExpression>
#include <QSignalSpy>

#include "chart_model_fixture.h"
#include "common/models/chart_window_identity.h"
#include "drawing/drawing_tools.h"

namespace morvi::test {
namespace {

TEST(ChartWindowIdentityTest, IdsCarryMicrosecondsAndASequence)
{
    ManualClock clock;
    // The clock is a local installed as the process-wide one, so it is taken out again once both
    // ids exist. Left in place, it would be a dangling pointer after this test.
    Clock::setInstance(&clock);
    const QString a = ChartWindowIdentity::createId();
    const QString b = ChartWindowIdentity::createId();
    Clock::setInstance(nullptr);
    // The anchors leave room for nothing but the two numbers: group 1 holds the microseconds,
    // group 2 the sequence. For example, chart_5_7 gives 5 and 7.
    static const QRegularExpression shape(QStringLiteral("^chart_(\\d+)_(\\d+)$"));
    const auto ma = shape.match(a);
    const auto mb = shape.match(b);
    ASSERT_TRUE(ma.hasMatch()) << a.toStdString();
    ASSERT_TRUE(mb.hasMatch()) << b.toStdString();
    EXPECT_EQ(ma.captured(1).toLongLong(), clock.epochUs());
    // Same microsecond: only the sequence tells them apart.
    EXPECT_EQ(ma.captured(1), mb.captured(1));
    // Compared with its neighbour and not with a fixed number, so the check holds wherever the
    // sequence stood before this test.
    EXPECT_EQ(mb.captured(2).toLongLong(), ma.captured(2).toLongLong() + 1);
}

TEST(ChartWindowIdentityTest, DescriptorKeys)
{
    struct Case
    {
        QString symbol, prefix, suffix, market;
        std::optional<QString> mode;
        QString interval;
        std::optional<QString> extra;
        QString expected;
    };
    // A key is seven fields joined by "|", and an absent optional leaves its field empty, so the
    // number of bars stays the same. Outer spaces go. Symbol, assets, market and mode are put in
    // upper case, while the extra part keeps its own. An interval of " 1H " becomes 1h, but "1M"
    // must stay as it is, since 1M is a month and 1m a minute and both would otherwise share one
    // key.
    const std::vector<Case> cases = {
        {" btcusdt", "btc", "usdt", "Spot", std::nullopt, " 1H ", std::nullopt, "BTCUSDT|BTC|USDT|SPOT||1h|"},
        {"ETHUSDT", "ETH", "USDT", "Futures", " usdt", "1M", std::nullopt, "ETHUSDT|ETH|USDT|FUTURES|USDT|1M|"},
        {"ETHUSDT", "ETH", "USDT", "Futures", "USDT", "1m", " Perp ", "ETHUSDT|ETH|USDT|FUTURES|USDT|1m|Perp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChartWindowIdentity::descriptorKey(c.symbol, c.prefix, c.suffix, c.market, c.mode, c.interval,
                                                     c.extra),
                  c.expected);
}

TEST_F(ChartModelTest, ConstructionTakesIdentityAndSettings)
{
    struct Case
    {
        std::optional<QString> windowId;
        QString expected;  // empty: a new id
    };
    // A window id of blanks counts as none and gets a new one; a real id is kept without its outer
    // spaces.
    const std::vector<Case> cases = {{std::nullopt, {}}, {QStringLiteral("   "), {}}, {QStringLiteral(" abc "), "abc"}};
    for (const auto& c : cases) {
        auto args = btcFutures();
        args.windowId = c.windowId;
        args.interval = QStringLiteral(" 1H ");
        ChartWindowModel m(args);
        if (c.expected.isEmpty())
            EXPECT_TRUE(m.id().startsWith(QStringLiteral("chart_"))) << m.id().toStdString();
        else
            EXPECT_EQ(m.id(), c.expected);
        EXPECT_EQ(m.interval(), QStringLiteral("1h"));
        // The key is built from the normalised interval, so " 1H " and "1h" describe the same
        // chart.
        EXPECT_EQ(m.descriptorKey(), QStringLiteral("BTCUSDT|BTC|USDT|FUTURES|USDT|1h|"));
    }

    auto m = makeModel();
    // The default amount is looked up by market type, hence the "Futures" argument; the trade
    // lines switch and candle style come from the shared chart settings.
    EXPECT_EQ(m->quickTradeAmount().value(), config->resolveQuickTradeDefaultAmount(QStringLiteral("Futures")));
    EXPECT_EQ(m->showTradeLines().value(), config->chartSettings().value().showTradeLines);
    EXPECT_EQ(m->klineStyle().value(), config->chartSettings().value().chartStyle);
    // A new model starts with exactly one indicator, a moving average. This must stop the test on
    // failure because the next check reads element 0.
    ASSERT_EQ(m->indicators().size(), 1u);
    EXPECT_EQ(m->indicators()[0]->type(), qix::IndicatorRendererType::ma);
    EXPECT_TRUE(m->chartController());
    EXPECT_TRUE(m->drawingController());
    EXPECT_TRUE(m->visualController());
    EXPECT_TRUE(m->hasAggTradeSubscription());
}

TEST_F(ChartModelTest, HistoryGenerationsRefuseStaleLoads)
{
    auto m = makeModel();
    // Each load gets a generation number that its result must hand back. Starting a second load
    // makes the first number stale, so a slow answer to the earlier request cannot mark the
    // history as loaded.
    const qint64 first = m->beginKlineHistoryLoad();
    m->putPendingRealtimeKline({.close = 1, .timestamp = 100});
    const qint64 second = m->beginKlineHistoryLoad();
    EXPECT_EQ(m->pendingRealtimeKlineCount(), 0) << "a new generation empties the buffer";
    EXPECT_FALSE(m->markKlineHistoryLoaded(first));
    // The refused call must also leave the loaded flag alone, not just return false.
    EXPECT_FALSE(m->historyLoaded());
    EXPECT_TRUE(m->markKlineHistoryLoaded(second));
    EXPECT_TRUE(m->historyLoaded());
}

TEST_F(ChartModelTest, PendingRealtimeKlinesComeBackInTimeOrder)
{
    auto m = makeModel();
    m->beginKlineHistoryLoad();
    // Put in as 300, 100, 200 on purpose, so that insertion order and time order differ.
    for (qint64 ts : {300, 100, 200})
        m->putPendingRealtimeKline({.close = double(ts), .timestamp = ts});
    m->putPendingRealtimeKline({.close = 101, .timestamp = 100});  // a later update of the same bar
    const auto taken = m->takePendingRealtimeKlines();
    // Four puts give three candles: the buffer holds one per timestamp, and the later close of 101
    // replaces the 100 stored first for that bar.
    ASSERT_EQ(taken.size(), 3);
    EXPECT_EQ(taken[0].timestamp, 100);
    EXPECT_EQ(taken[0].close, 101);
    EXPECT_EQ(taken[1].timestamp, 200);
    EXPECT_EQ(taken[2].timestamp, 300);
    // Taking also empties the buffer, so the same candles cannot be applied twice.
    EXPECT_TRUE(m->takePendingRealtimeKlines().isEmpty());
}

TEST_F(ChartModelTest, QuickPricesFlushAtMostEvery120Ms)
{
    auto m = makeModel();
    QSignalSpy buys(m->liveQuickBuyPrice().notifier(), &RxNotifier::changed);
    QSignalSpy sells(m->liveQuickSellPrice().notifier(), &RxNotifier::changed);

    // The second argument of trade() is the buyer-maker flag: false feeds the quick buy price,
    // true the quick sell price.
    emit stream->aggTrade(trade(100, false));
    EXPECT_EQ(m->liveQuickBuyPrice().value(), 100.0) << "the first tick flushes at once";
    EXPECT_EQ(buys.count(), 1);

    clock.advance(10);
    emit stream->aggTrade(trade(101, false));
    clock.advance(10);
    emit stream->aggTrade(trade(99, true));
    clock.advance(10);
    emit stream->aggTrade(trade(102, false));
    // The trades at 10, 20 and 30 ms all fall in the window opened by the flush at 0, so they are
    // held and share one timer.
    EXPECT_EQ(m->liveQuickBuyPrice().value(), 100.0);
    EXPECT_EQ(clock.pendingTimers(), 1u);

    // 30 ms have passed, so 89 more reach 119 ms, one short of the flush; the next single step
    // reaches 120.
    clock.advance(89);
    EXPECT_EQ(buys.count(), 1) << "the timer runs 120 ms after the last flush";
    clock.advance(1);
    EXPECT_EQ(m->liveQuickBuyPrice().value(), 102.0);
    EXPECT_EQ(m->liveQuickSellPrice().value(), 99.0);
    // Two changes for three buy trades: 102 overwrote the waiting 101, which was not shown at all.
    EXPECT_EQ(buys.count(), 2);
    EXPECT_EQ(sells.count(), 1);

    // A buyer-maker tick moves only the sell price; an unchanged price does not notify.
    clock.advance(200);
    emit stream->aggTrade(trade(98, true));
    EXPECT_EQ(m->liveQuickSellPrice().value(), 98.0);
    EXPECT_EQ(m->liveQuickBuyPrice().value(), 102.0);
    clock.advance(200);
    emit stream->aggTrade(trade(98, true));
    // The window had passed, so this trade was free to flush, but 98 was already shown and the
    // count stays at 2, from 99 and 98.
    EXPECT_EQ(sells.count(), 2);
}

// A trade within the throttle's window that brings only prices already shown waits on no timer, yet the next
// window starts where that flush would have run.
TEST_F(ChartModelTest, QuickPricesAlreadyShownKeepTheThrottlesTimes)
{
    auto m = makeModel();
    QSignalSpy buys(m->liveQuickBuyPrice().notifier(), &RxNotifier::changed);
    emit stream->aggTrade(trade(100, false));
    ASSERT_EQ(buys.count(), 1);

    clock.advance(10);
    emit stream->aggTrade(trade(100, false));
    // The trade at 10 ms repeats the shown 100, so there is nothing to flush and no timer is
    // started.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // Now at 130 ms. The quiet trade stands for a flush at 120, so the next one is due at 240,
    // which is 110 ms away: 109 steps show nothing and one more shows 105.
    clock.advance(120);
    emit stream->aggTrade(trade(105, false));
    EXPECT_EQ(m->liveQuickBuyPrice().value(), 100.0) << "120 ms after the flush the quiet trade stood for";
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(109);
    EXPECT_EQ(buys.count(), 1);
    clock.advance(1);
    EXPECT_EQ(m->liveQuickBuyPrice().value(), 105.0);

    // A new price after a quiet trade of the same window takes the window's timer.
    clock.advance(10);
    emit stream->aggTrade(trade(105, false));
    clock.advance(10);
    emit stream->aggTrade(trade(106, false));
    EXPECT_EQ(clock.pendingTimers(), 1u);
    // The last flush was at 240 ms and the clock stands at 260, so the window ends at 360, 100 ms
    // on. The quiet trade at 250 does not push that back.
    clock.advance(99);
    EXPECT_EQ(m->liveQuickBuyPrice().value(), 105.0);
    clock.advance(1);
    EXPECT_EQ(m->liveQuickBuyPrice().value(), 106.0);
    EXPECT_EQ(buys.count(), 3);
}

TEST_F(ChartModelTest, QuickPricesFollowOnlyTheChartsSymbolAndMarket)
{
    // A trade of another contract mode is left out; a missing mode on either side takes it.
    struct Case
    {
        const char* marketType;
        std::optional<QString> chartMode;
        ContractMode tradeMode;
        QString symbol;
        bool accepted;
    };
    // An empty mode differs from a missing one: a USDT chart takes a trade without a mode but
    // refuses one whose mode is an empty string. Modes compare without regard to case, and the
    // symbol is compared in a common form, so BTC-USDT-SWAP is taken by a BTCUSDT chart.
    const std::vector<Case> cases = {
        {"Futures", QStringLiteral("USDT"), QStringLiteral("COIN"), QStringLiteral("BTCUSDT"), false},
        {"Futures", QStringLiteral("USDT"), std::nullopt, QStringLiteral("BTCUSDT"), true},
        {"Futures", QStringLiteral("USDT"), QString(), QStringLiteral("BTCUSDT"), false},
        {"Futures", QStringLiteral("USDT"), QStringLiteral("usdt"), QStringLiteral("BTC-USDT-SWAP"), true},
        {"Futures", std::nullopt, QStringLiteral("COIN"), QStringLiteral("BTCUSDT"), true},
        {"Futures", std::nullopt, std::nullopt, QStringLiteral("BTCUSDT"), true},
        {"Futures", QStringLiteral("USDT"), QStringLiteral("USDT"), QStringLiteral("ETHUSDT"), false},
        {"Spot", std::nullopt, std::nullopt, QStringLiteral("BTCUSDT"), true},
        {"Spot", std::nullopt, QString(), QStringLiteral("BTCUSDT"), true},
        {"Spot", QString(), QStringLiteral("USDT"), QStringLiteral("BTCUSDT"), false},
    };
    for (const auto& c : cases) {
        auto args = btcFutures(c.chartMode);
        args.marketType = QString::fromLatin1(c.marketType);
        auto m = makeModel(args);
        emit stream->aggTrade(trade(100, false, c.tradeMode, c.symbol));
        // Each row has a new model with no quick price yet, so having a value is enough to show
        // that the trade was taken.
        EXPECT_EQ(m->liveQuickBuyPrice().value().has_value(), c.accepted)
            << c.marketType << " " << c.symbol.toStdString() << " " << c.tradeMode.value_or("-").toStdString();
    }
}

TEST_F(ChartModelTest, TradesOfSymbolsSeenBeforeAreJudgedAsAtFirst)
{
    // The stream names a few symbols in turn: each one the chart met before is taken or left as it was the first time.
    struct Step
    {
        QString symbol;
        double price;
        std::optional<double> buy;  // the quick buy price after the trade
    };
    // ETHUSDT is refused each time and leaves the last price standing, while both spellings of the
    // chart's own symbol are taken again on their second visit.
    const std::vector<Step> steps = {
        {QStringLiteral("ETHUSDT"), 50, std::nullopt},
        {QStringLiteral("BTC-USDT-SWAP"), 100, 100},
        {QStringLiteral("ETHUSDT"), 51, 100},
        {QStringLiteral("BTC-USDT-SWAP"), 101, 101},
        {QStringLiteral("btcusdt"), 102, 102},
        {QStringLiteral("ETHUSDT"), 52, 102},
        {QStringLiteral("btcusdt"), 103, 103},
    };
    auto m = makeModel();
    for (const Step& s : steps) {
        // 200 ms is longer than the 120 ms window, so a taken trade shows at once and the throttle
        // cannot be mistaken for a refusal.
        clock.advance(200);
        emit stream->aggTrade(trade(s.price, false, QStringLiteral("USDT"), s.symbol));
        EXPECT_EQ(m->liveQuickBuyPrice().value(), s.buy) << s.symbol.toStdString() << " " << s.price;
    }
}

TEST_F(ChartModelTest, EmptySymbolMakesNoTradeSubscription)
{
    auto args = btcFutures();
    // A symbol of blanks counts as empty.
    args.symbol = QStringLiteral("  ");
    auto m = makeModel(args);
    EXPECT_FALSE(m->hasAggTradeSubscription());
}

TEST_F(ChartModelTest, EndingTheDrawingToolClearsTheActiveToolId)
{
    auto m = makeModel();
    m->activeToolId().set(QStringLiteral("Line"));
    m->chartController()->setTool(std::make_shared<qix::LineTool>());
    EXPECT_EQ(m->activeToolId().value(), QStringLiteral("Line"));
    // Setting a null tool is how the controller ends drawing. The model must notice that and clear
    // its own tool id, or the toolbar state would name a tool that is no longer active.
    m->chartController()->setTool(nullptr);
    EXPECT_EQ(m->activeToolId().value(), QString());
}

TEST_F(ChartModelTest, ToggleTradeLinesStoresTheSharedSetting)
{
    auto m = makeModel();
    const bool initial = m->showTradeLines().value();
    auto toggle = m->toggleTradeLinesCallback();
    toggle();
    EXPECT_EQ(m->showTradeLines().value(), !initial);
    EXPECT_EQ(config->chartSettings().value().showTradeLines, !initial);
    // The same callback must flip back, so it has to read the value when called and not the one it
    // was made with.
    toggle();
    EXPECT_EQ(m->showTradeLines().value(), initial);
    EXPECT_EQ(config->chartSettings().value().showTradeLines, initial);
}

TEST_F(ChartModelTest, DisposeReleasesControllersWorkersAndBuffers)
{
    auto m = makeModel();
    // QPointer turns null when its object is deleted, which lets the test look at the controllers
    // after the model has let them go.
    QPointer<qix::QixChartController> chart = m->chartController();
    QPointer<qix::DrawingController> drawings = m->drawingController();
    QPointer<qix::QixVisualController> visual = m->visualController();
    m->registerPriceAlert(nullptr, std::nullopt, 100);
    m->registerPriceAlert(nullptr, std::nullopt, 200);
    // One worker already gone (its line removed by the user).
    m->removePriceAlertLine({m->priceAlertLines().value().first()});
    m->beginKlineHistoryLoad();
    // Put in after a load has begun, because beginning one empties the buffer.
    m->putPendingRealtimeKline({.timestamp = 1});
    m->klines().set({qix::KLineEntity{.close = 5, .timestamp = 1}});

    m->dispose();
    // Disposal marks the controller at once but leaves the object alive; its deletion waits for
    // the event loop.
    EXPECT_TRUE(chart->isDisposed());
    EXPECT_EQ(m->priceAlertWorkerCount(), 0);
    EXPECT_TRUE(m->priceAlertLines().value().isEmpty());
    EXPECT_EQ(m->pendingRealtimeKlineCount(), 0);
    EXPECT_FALSE(m->hasAggTradeSubscription());
    EXPECT_EQ(m->klines().value().size(), 1) << "candles stay as they are";

    // No alert fires after disposal, and the trade stream no longer reaches the model.
    m->setLastPrice(500);
    // 500 lies past both alert levels, 100 and 200, so a worker still listening would have had a
    // price to act on.
    EXPECT_TRUE(priceAlertRecords().isEmpty());
    emit stream->aggTrade(trade(100, false));
    EXPECT_FALSE(m->liveQuickBuyPrice().value().has_value());

    // No event loop runs here, so the deferred deletions are delivered by hand before the pointers
    // are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(chart);
    EXPECT_FALSE(drawings);
    EXPECT_FALSE(visual);
}

} // namespace
} // namespace morvi::test
