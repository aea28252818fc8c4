#include "home_controller_fixture.h"

#include "indicators/indicator_factory.h"

using namespace morvi;
using namespace morvi::test;

namespace {

using ChartsTest = HomeControllerFixture;

TEST_F(ChartsTest, FuturesModeOpensFourDefaultChartsLoadsAndSubscribesEach)
{
    makeController();
    ASSERT_EQ(controller->chartWindows.size(), 4u);
    const QStringList symbols{"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"};
    const QPointF corners[] = {{40, 40}, {64, 60}, {88, 80}, {112, 100}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(symbols[i].toStdString());
        const ChartWindowModelPtr m = chart(i);
        EXPECT_EQ(m->symbol(), symbols[i]);
        EXPECT_EQ(m->prefix(), symbols[i].left(3));
        EXPECT_EQ(m->suffix(), "USDT");
        EXPECT_EQ(m->marketType(), "Futures");
        EXPECT_EQ(m->mode(), "USDT");
        EXPECT_EQ(m->interval(), "15m");
        EXPECT_EQ(m->tag().toString(), "Perpetual");
        EXPECT_EQ(m->position().value(), corners[i]);
        EXPECT_EQ(m->size().value(), QSizeF(560, 360));
        EXPECT_EQ(m->klines().value().size(), 3);
        EXPECT_FALSE(m->isLoading());
        EXPECT_TRUE(m->historyLoaded());
        EXPECT_EQ(refs(symbols[i], "15m"), 1);
    }
    ASSERT_EQ(exchange.requests.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(exchange.requests[i].symbol, symbols[i]);
        EXPECT_EQ(exchange.requests[i].interval, "15m");
        EXPECT_EQ(exchange.requests[i].limit, 500);
        EXPECT_EQ(exchange.requests[i].contractType, "USDT");
        EXPECT_EQ(exchange.requests[i].marketMode, "Futures");
    }
    EXPECT_EQ(controller->activeChartWindowKey.value(), chart(3)->id());
    EXPECT_EQ(controller->arrangeRequestId.value(), 1);
    EXPECT_EQ(controller->arrangeMode.value(), ChartWindowArrangeMode::grid);
    EXPECT_TRUE(bridge->hasChartPresentation());
    EXPECT_EQ(bridge->chartWindowsSnapshot().size(), 4u);
    EXPECT_EQ(bridge->activeChartWindowKey(), chart(3)->id());
}

TEST_F(ChartsTest, SpotModeAndSkippedEntries)
{
    config->marketMode().set("Spot");
    config->chartSymbols().set({"BTCUSDT", " ", "ETHBTC", "1000SATSFDUSD"});
    config->spotSymbolCatalog().assignAll(
        {*parseJson(R"({"platform":"Binance","symbol":"1000SATSFDUSD","prefix":"1000SATS","suffix":"FDUSD"})")});
    makeController();
    ASSERT_EQ(controller->chartWindows.size(), 3u);
    // Base and quote are the assets, not the last four letters.
    EXPECT_EQ(chart(1)->prefix(), "ETH");
    EXPECT_EQ(chart(1)->suffix(), "BTC");
    EXPECT_EQ(chart(2)->prefix(), "1000SATS");
    EXPECT_EQ(chart(2)->suffix(), "FDUSD");
    EXPECT_EQ(chart(0)->marketType(), "Spot");
    EXPECT_FALSE(chart(0)->modeValue().has_value());
    EXPECT_EQ(exchange.requests[0].marketMode, "Spot");
    EXPECT_EQ(exchange.requests[0].contractType, "");

    // Futures entries without a symbol or a mode are skipped; an empty list still arranges.
    config->marketMode().set("Futures");
    config->futuresChartSymbols().set({{{"symbol", "BTCUSDT"}, {"mode", " "}}, {{"symbol", ""}, {"mode", "USDT"}}});
    const int arranged = controller->arrangeRequestId.value();
    controller->resetChartsForMode();
    settle();
    EXPECT_TRUE(controller->chartWindows.isEmpty());
    EXPECT_EQ(controller->arrangeRequestId.value(), arranged + 1);
    EXPECT_EQ(refs("BTCUSDT", "15m"), 0);
    EXPECT_EQ(refs("ETHBTC", "15m"), 0);
}

TEST_F(ChartsTest, OneChartPerDescriptorKey)
{
    config->chartSymbols().set({});
    config->marketMode().set("Spot");
    makeController();
    controller->openChartWindow(args("BTCUSDT"));
    controller->openChartWindow(args("ETHUSDT"));
    settle();
    const QString btc = chart(0)->id();

    OpenChartWindowArgs again = args("btcusdt");
    again.prefix = " btc ";
    again.suffix = " usdt";
    again.interval = "15M";  // not the month: "15M" is not "1M"
    controller->openChartWindow(again);
    settle();
    ASSERT_EQ(controller->chartWindows.size(), 2u);
    EXPECT_EQ(chart(1)->id(), btc);
    EXPECT_EQ(controller->activeChartWindowKey.value(), btc);
    EXPECT_EQ(refs("BTCUSDT", "15m"), 1);
    EXPECT_EQ(exchange.requests.size(), 2);

    controller->openChartWindow(args("BTCUSDT", "Futures", "15m", "USDT"));
    controller->openChartWindow(args("BTCUSDT", "Spot", "1h"));
    OpenChartWindowArgs withExtra = args("BTCUSDT");
    withExtra.extra = "replay";
    controller->openChartWindow(withExtra);
    OpenChartWindowArgs empty = args("  ");
    controller->openChartWindow(empty);
    settle();
    EXPECT_EQ(controller->chartWindows.size(), 5u);
    // Spot and futures BTCUSDT 15m share one hub stream.
    EXPECT_EQ(refs("BTCUSDT", "15m"), 3);
    EXPECT_EQ(refs("BTCUSDT", "1h"), 1);
}

TEST_F(ChartsTest, NewChartsCascadeAndWrap)
{
    config->chartSymbols().set({});
    config->marketMode().set("Spot");
    makeController();
    const QPointF expected[] = {{40, 40}, {64, 60}, {88, 80}, {112, 100}, {136, 120}, {160, 140}, {184, 160}, {208, 40}, {52, 60}};
    int i = 0;
    for (const QPointF& corner : expected) {
        controller->openChartWindow(args(QStringLiteral("C%1XUSDT").arg(i)));
        EXPECT_EQ(chart(i)->position().value(), corner) << i;
        ++i;
    }
}

TEST_F(ChartsTest, ClosingReleasesTheStreamAndMovesTheActiveChart)
{
    config->chartSymbols().set({"AAAUSDT", "BBBUSDT", "CCCUSDT"});
    config->marketMode().set("Spot");
    makeController();
    const QStringList before = ids();
    controller->setActiveChartWindowKey(before[1]);
    controller->closeChartWindow(args("BBBUSDT"));
    settle();
    EXPECT_EQ(ids(), (QStringList{before[0], before[2]}));
    EXPECT_EQ(controller->activeChartWindowKey.value(), before[2]);
    EXPECT_EQ(refs("BBBUSDT", "15m"), 0);

    // An identity nobody has does nothing.
    controller->closeChartWindow(args("AAAUSDT", "Futures"));
    EXPECT_EQ(controller->chartWindows.size(), 2u);

    // A running trade mount on the same market keeps the reference.
    QStringList asked;
    HomeChartData::setRuntimeHooks({.retainChartKlineSubscriptionIfRunning =
                                        [&](const QString& interval, const QString& type, const QString& symbol) {
                                            asked << symbol + "|" + type + "|" + interval;
                                            return symbol == "AAAUSDT";
                                        }});
    controller->closeChartWindow(args("AAAUSDT"));
    settle();
    EXPECT_EQ(asked, QStringList{"AAAUSDT|Spot|15m"});
    EXPECT_EQ(refs("AAAUSDT", "15m"), 1);
    EXPECT_EQ(controller->activeChartWindowKey.value(), before[2]);

    controller->closeChartWindow(args("CCCUSDT"));
    settle();
    EXPECT_TRUE(controller->chartWindows.isEmpty());
    EXPECT_TRUE(controller->activeChartWindowKey.value().isEmpty());
    EXPECT_EQ(refs("CCCUSDT", "15m"), 0);
}

TEST_F(ChartsTest, MinimiseRestoreMaximiseAndArrangeRequests)
{
    config->chartSymbols().set({"AAAUSDT", "BBBUSDT", "CCCUSDT"});
    config->marketMode().set("Spot");
    makeController();
    const QStringList all = ids();
    controller->isChartMaximized.set(true);
    controller->minimizeChartWindow(chart(1));
    EXPECT_FALSE(controller->isChartMaximized.value());
    EXPECT_EQ(controller->activeChartWindowKey.value(), all[2]);  // B was not active
    controller->minimizeChartWindow(chart(2));
    EXPECT_EQ(controller->activeChartWindowKey.value(), all[0]);
    EXPECT_EQ(controller->minimizeRequestId.value(), 2);
    EXPECT_EQ(controller->minimizedChartWindowKey.value(), all[2]);
    controller->minimizeChartWindow(chart(2));  // already minimised
    EXPECT_EQ(controller->minimizeRequestId.value(), 2);
    controller->minimizeChartWindow(chart(0));
    EXPECT_TRUE(controller->activeChartWindowKey.value().isEmpty());
    EXPECT_EQ(ids(), all);

    controller->restoreChartWindow(chart(1));
    EXPECT_FALSE(chart(1)->isMinimized());
    EXPECT_EQ(controller->restoreRequestId.value(), 1);
    EXPECT_EQ(controller->restoredChartWindowKey.value(), all[1]);
    EXPECT_EQ(controller->activeChartWindowKey.value(), all[1]);
    controller->restoreChartWindow(chart(1));  // a repeated request acts again
    EXPECT_EQ(controller->restoreRequestId.value(), 2);

    controller->toggleChartMaximized();
    EXPECT_TRUE(controller->isChartMaximized.value());
    controller->restoreAllMaximized();
    EXPECT_FALSE(controller->isChartMaximized.value());
    EXPECT_EQ(controller->activeChartWindowKey.value(), all[1]);

    const int arranged = controller->arrangeRequestId.value();
    controller->requestColumnArrangeWindows();
    EXPECT_EQ(controller->arrangeMode.value(), ChartWindowArrangeMode::columnQueue);
    controller->requestColumnArrangeWindows();
    bridge->requestArrangeWindows();
    EXPECT_EQ(controller->arrangeMode.value(), ChartWindowArrangeMode::grid);
    EXPECT_EQ(controller->arrangeRequestId.value(), arranged + 3);

    // Unknown models are left alone.
    ChartWindowModelPtr stranger = std::make_shared<ChartWindowModel>(ChartWindowModelArgs{.symbol = "ZZZUSDT"});
    controller->minimizeChartWindow(stranger);
    controller->restoreChartWindow(stranger);
    EXPECT_FALSE(stranger->isMinimized());
    EXPECT_EQ(controller->restoreRequestId.value(), 2);
}

TEST_F(ChartsTest, ReorderMovesOneChartWithinBounds)
{
    config->chartSymbols().set({"AAAUSDT", "BBBUSDT", "CCCUSDT"});
    config->marketMode().set("Spot");
    makeController();
    const QStringList all = ids();
    struct Case
    {
        int from, to;
        QStringList order;
    };
    const Case cases[] = {
        {2, 2, all}, {0, 3, all}, {-1, 0, all}, {0, 2, {all[1], all[2], all[0]}}, {2, 0, all},
    };
    for (const Case& c : cases) {
        controller->reorderChartWindow(c.from, c.to);
        EXPECT_EQ(ids(), c.order) << c.from << "->" << c.to;
    }
}

TEST_F(ChartsTest, ActivatingAnotherChartEndsAContinuousDrawingTool)
{
    config->chartSymbols().set({"AAAUSDT", "BBBUSDT"});
    config->marketMode().set("Spot");
    makeController();
    const struct
    {
        const char* tool;
        bool cleared;
    } cases[] = {{"Brush", true}, {"Highlighter", true}, {"TrendLine", false}};
    for (const auto& c : cases) {
        controller->setActiveChartWindowKey(chart(0)->id());
        chart(0)->activeToolId().set(c.tool);
        controller->setActiveChartWindowKey(chart(1)->id());
        EXPECT_EQ(chart(0)->activeToolId().value().isEmpty(), c.cleared) << c.tool;
    }
    // The key is not checked against the list.
    controller->setActiveChartWindowKey("nobody");
    EXPECT_EQ(controller->activeChartWindowKey.value(), "nobody");
    EXPECT_FALSE(controller->isChartWindowActive(chart(0)));
}

TEST_F(ChartsTest, IntervalChangeKeepsTheIdAndPresentationAndMovesTheStream)
{
    config->chartSymbols().set({"BTCUSDT"});
    config->marketMode().set("Spot");
    makeController();
    ChartWindowModelPtr old = chart(0);
    const QString id = old->id();
    auto second = qix::createIndicator("MA");
    old->indicators().add(second);
    old->showQuickTrade().set(false);
    old->quickTradeAmount().set(77);
    old->position().set(QPointF(300, 200));
    old->restorePriceAlertLines({qix::QixPriceAlertLine{.id = "a1", .price = 65000},
                                 qix::QixPriceAlertLine{.id = "a2", .price = -1}});
    const auto renderers = old->indicators().items();

    bridge->changeChartIntervalByKey("1H", id);
    settle();
    ASSERT_EQ(controller->chartWindows.size(), 1u);
    ChartWindowModelPtr now = chart(0);
    EXPECT_NE(now, old);
    EXPECT_TRUE(old->isDisposed());
    EXPECT_EQ(now->id(), id);
    EXPECT_EQ(now->interval(), "1h");
    EXPECT_EQ(now->indicators().items(), renderers);
    EXPECT_FALSE(now->showQuickTrade().value());
    EXPECT_EQ(now->quickTradeAmount().value(), 77);
    EXPECT_EQ(now->position().value(), QPointF(300, 200));
    ASSERT_EQ(now->priceAlertLines().value().size(), 1);
    EXPECT_EQ(now->priceAlertLines().value()[0].price, 65000);
    EXPECT_EQ(controller->activeChartWindowKey.value(), id);
    EXPECT_EQ(refs("BTCUSDT", "15m"), 0);
    EXPECT_EQ(refs("BTCUSDT", "1h"), 1);
    EXPECT_EQ(exchange.requests.last().interval, "1h");
    EXPECT_TRUE(controller->isChartWindowIntervalOpen("1h", now));
    EXPECT_FALSE(controller->isChartWindowIntervalOpen("15m", now));

    // The same interval, an empty one, or a model that is not on the board: nothing.
    const int requests = int(exchange.requests.size());
    controller->changeChartInterval(" 1h ", now);
    controller->changeChartInterval("", now);
    controller->changeChartInterval("4h", old);
    EXPECT_EQ(exchange.requests.size(), requests);
}

TEST_F(ChartsTest, IntervalChangeToAnOpenIntervalOnlyActivatesThatChart)
{
    config->chartSymbols().set({});
    config->marketMode().set("Spot");
    makeController();
    controller->openChartWindow(args("BTCUSDT", "Spot", "15m"));
    controller->openChartWindow(args("BTCUSDT", "Spot", "1h"));
    settle();
    ChartWindowModelPtr m15 = chart(0);
    controller->changeChartInterval("1h", m15);
    settle();
    EXPECT_EQ(chart(0), m15);
    EXPECT_EQ(m15->interval(), "15m");
    EXPECT_EQ(controller->activeChartWindowKey.value(), chart(1)->id());
    EXPECT_EQ(refs("BTCUSDT", "15m"), 1);
    EXPECT_EQ(refs("BTCUSDT", "1h"), 1);
}

TEST_F(ChartsTest, RapidIntervalChangesNeverCutASharedStream)
{
    config->chartSymbols().set({});
    config->marketMode().set("Spot");
    makeController();
    // Spot and futures BTCUSDT 15m hold the same hub stream.
    controller->openChartWindow(args("BTCUSDT", "Spot", "15m"));
    controller->openChartWindow(args("BTCUSDT", "Futures", "15m", "USDT"));
    const QString spot = chart(0)->id();
    // Back and forth without letting the hub finish in between.
    controller->changeChartInterval("1h", chart(0));
    controller->changeChartInterval("15m", controller->findChartWindowByKey(spot));
    controller->changeChartInterval("4h", controller->findChartWindowByKey(spot));
    settle();
    EXPECT_EQ(refs("BTCUSDT", "15m"), 1);
    EXPECT_EQ(refs("BTCUSDT", "1h"), 0);
    EXPECT_EQ(refs("BTCUSDT", "4h"), 1);
    EXPECT_EQ(controller->findChartWindowByKey(spot)->interval(), "4h");
}

TEST_F(ChartsTest, OpeningAtAnotherIntervalCopiesPresentationOnlyIntoANewChart)
{
    config->chartSymbols().set({"BTCUSDT"});
    config->marketMode().set("Spot");
    makeController();
    ChartWindowModelPtr source = chart(0);
    source->quickTradeAmount().set(42);
    source->showQuickTrade().set(false);
    source->indicators().add(qix::createIndicator("MA"));
    controller->openChartWindowAtInterval("4H", source);
    settle();
    ASSERT_EQ(controller->chartWindows.size(), 2u);
    ChartWindowModelPtr opened = chart(1);
    EXPECT_EQ(opened->interval(), "4h");
    EXPECT_EQ(opened->quickTradeAmount().value(), 42);
    EXPECT_FALSE(opened->showQuickTrade().value());
    EXPECT_EQ(opened->indicators().size(), 1u);  // its own default, not the source's
    EXPECT_EQ(controller->activeChartWindowKey.value(), opened->id());

    // Asking again brings the existing chart forward and copies nothing.
    opened->quickTradeAmount().set(5);
    controller->openChartWindowAtInterval("4h", source);
    EXPECT_EQ(controller->chartWindows.size(), 2u);
    EXPECT_EQ(opened->quickTradeAmount().value(), 5);
}

TEST_F(ChartsTest, ModeResetReleasesEveryChartWithoutAskingTheRuntime)
{
    makeController();
    bool asked = false;
    HomeChartData::setRuntimeHooks({.retainChartKlineSubscriptionIfRunning = [&](auto&&...) {
        asked = true;
        return true;
    }});
    const QStringList before = ids();
    config->marketMode().set("Spot");
    config->chartSymbols().set({"ETHBTC"});
    bridge->resetChartsForMode();
    settle();
    EXPECT_FALSE(asked);
    ASSERT_EQ(controller->chartWindows.size(), 1u);
    EXPECT_EQ(chart(0)->symbol(), "ETHBTC");
    EXPECT_FALSE(before.contains(chart(0)->id()));
    for (const char* s : {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"})
        EXPECT_EQ(refs(s, "15m"), 0) << s;
    EXPECT_EQ(refs("ETHBTC", "15m"), 1);
}

TEST_F(ChartsTest, ClosingThePageReleasesEveryStreamAndWithdrawsTheCallbacks)
{
    makeController();
    HomeChartData::setRuntimeHooks({.retainChartKlineSubscriptionIfRunning =
                                        [](const QString&, const QString&, const QString& symbol) {
                                            return symbol == "SOLUSDT";
                                        }});
    std::vector<ChartWindowModelPtr> models = controller->chartWindows.items();
    ServiceRegistry::instance().remove<HomeController>();
    controller = nullptr;
    settle();
    EXPECT_FALSE(bridge->hasChartPresentation());
    EXPECT_TRUE(bridge->chartWindowsSnapshot().empty());
    for (const auto& m : models)
        EXPECT_TRUE(m->isDisposed());
    EXPECT_EQ(refs("BTCUSDT", "15m"), 0);
    EXPECT_EQ(refs("SOLUSDT", "15m"), 1);
}

TEST_F(ChartsTest, ChartSettingsReachEveryChart)
{
    makeController();
    AppChartSettings settings = config->chartSettings().value();
    settings.pointerMode = ChartPointerMode::mouse;
    settings.chartStyle = ChartStyle::line;
    settings.showTradeLines = !settings.showTradeLines;
    int notified = 0;
    QObject listening; // the listener ends with the test, before the controller clears its charts
    controller->chartWindows.listen(&listening, [&](const auto&) { ++notified; });
    await(config->updateChartSettings(settings));
    EXPECT_EQ(controller->chartPointerMode.value(), ChartPointerMode::mouse);
    for (const auto& m : controller->chartWindows) {
        EXPECT_EQ(m->pointerMode().value(), ChartPointerMode::mouse);
        EXPECT_EQ(m->klineStyle().value(), ChartStyle::line);
        EXPECT_EQ(m->showTradeLines().value(), settings.showTradeLines);
    }
    EXPECT_GE(notified, 1);
}

TEST_F(ChartsTest, RemovingAnIndicatorRemovesEveryOneOfItsKind)
{
    config->chartSymbols().set({"BTCUSDT"});
    config->marketMode().set("Spot");
    makeController();
    ChartWindowModelPtr m = chart(0);
    m->indicators().removeWhere([](const qix::IndicatorRendererPtr&) { return true; });
    auto ma7 = qix::createIndicator("MA");
    auto ma20 = qix::createIndicator("MA");
    auto rsi = qix::createIndicator("RSI");
    m->indicators().add(ma7);
    m->indicators().add(rsi);
    m->indicators().add(ma20);
    controller->removeChartIndicatorFromWidget(qix::IndicatorInstance::fromRenderer(ma20), m);
    ASSERT_EQ(m->indicators().size(), 1u);
    EXPECT_EQ(m->indicators()[0], rsi);
}

} // namespace

namespace {

TEST_F(ChartsTest, OtherWindowsReachTheChartsThroughTheBridge)
{
    config->chartSymbols().set({});
    config->marketMode().set("Spot");
    makeController();
    bridge->openChartWindow("USDT", "BTC", "USDT", "BTCUSDT", "Perpetual", "Futures");
    settle();
    ASSERT_EQ(controller->chartWindows.size(), 1u);
    const ChartWindowModelPtr m = chart(0);
    EXPECT_EQ(m->interval(), "15m");
    EXPECT_EQ(m->mode(), "USDT");
    EXPECT_EQ(bridge->chartWindowKey(m.get()), m->id());
    EXPECT_TRUE(bridge->isChartWindowActive(m.get()));
    controller->setActiveChartWindowKey({});
    EXPECT_FALSE(bridge->isChartWindowActive(m.get()));
    EXPECT_EQ(bridge->futuresUsdtChartSymbolsSnapshot(), QStringList{"BTCUSDT"});
    bridge->requestColumnArrangeWindows();
    EXPECT_EQ(controller->arrangeMode.value(), ChartWindowArrangeMode::columnQueue);
    EXPECT_FALSE(bridge->changeChartIntervalByKey("1h", "no-such-chart"));
    EXPECT_TRUE(bridge->changeChartIntervalByKey("1h", m->id()));
    EXPECT_EQ(chart(0)->interval(), "1h");
    // A spot TP/SL edit for another market leaves the futures chart alone.
    bridge->syncPendingSpotOpenOrderTradeLineOverrides(QVariant::fromValue(Json(JsonObject{{"symbol", "BTCUSDT"}})), 1, 2);
    EXPECT_TRUE(chart(0)->pendingOverrideStore().isEmpty());
}

} // namespace
