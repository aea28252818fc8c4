/*
 * Runs the market-intelligence page's chart panel with real services around it, to check how it
 * works as a trading chart. The fixture registers the services, builds controller and page, and
 * replaces dialogs and order submission by hooks that record what they get. A test sets a snapshot
 * or a selection on the controller's state, lets the event loop run, and then inspects the panel's
 * trading model, the chart's parameters and the bridge's list of open charts. No worker or
 * exchange is involved: analyses are computed directly from made-up candles.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/market_intelligence/engines/market_insight_orchestrator.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/bridges/trading_snapshot_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/trading/chart_trade_line_source.h"
#include "common/trading/chart_window_model.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "market_intelligence/insight_fixtures.h"
#include "pages/home/home_controller.h"
#include "pages/market_intelligence/market_intelligence_controller.h"
#include "pages/market_intelligence/widgets/market_intelligence_chart_panel.h"
#include "pages/market_intelligence/widgets/market_intelligence_dashboard.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"
#include "widget/qix_chart_widget.h"

namespace morvi::test {
namespace {

// The account's lines for a symbol: one limit order at 3,000 on ETHUSDT futures.
class OneLimitLineSource final : public ChartTradeLineSource
{
public:
    QList<qix::QixTradeLine> buildLines(const TradeLineQuery& query) override
    {
        queries.append(query.symbol + u'|' + query.marketType);
        // Other symbols get nothing, so a line on the chart shows that the panel asked for
        // ETHUSDT.
        if (query.symbol != u"ETHUSDT")
            return {};
        qix::QixTradeLine l;
        l.kind = qix::QixTradeLineType::limitOrder;
        l.price = 3000;
        l.label = QStringLiteral("Limit");
        l.groupKey = QStringLiteral("ord-1");
        return {l};
    }
    QCoro::Task<void> commitTradeLine(TradeLineInteractionContext, QList<qix::QixTradeLine>, qix::QixTradeLineChangeDetails,
                                      std::optional<qix::QixTradeLine>, TradeLineInteractionCallbacks) override
    {
        co_return;
    }
    QCoro::Task<void> removeTradeLine(TradeLineInteractionContext, QList<qix::QixTradeLine>, qix::QixTradeLineRemoveDetails,
                                      TradeLineInteractionCallbacks) override
    {
        co_return;
    }
    QStringList queries;
};

// An analysis of `symbol` at `timeframe` whose last candle closes at `lastClose`.
MarketInsightSnapshot snapshotClosingAt(double lastClose, const char* symbol = "ETHUSDT", const char* timeframe = "1h")
{
    std::vector<MarketInsightCandle> candles = waveCandles(120, 3200, 40);
    candles.back().close = lastClose;
    // Widening the range keeps the candle valid, with its high and low still enclosing the new
    // close.
    candles.back().high = std::max(candles.back().high, lastClose);
    candles.back().low = std::min(candles.back().low, lastClose);
    MarketInsightRequest r = request(candles, MarketInsightMarketMode::futures);
    r.symbol = QString::fromLatin1(symbol);
    r.timeframe = QString::fromLatin1(timeframe);
    // Symbol and timeframe are carried into the snapshot, and the panel compares them with the
    // selection before it uses the prices.
    return MarketInsightOrchestrator().analyze(r);
}

SymbolModel row(const char* symbol, const char* prefix, const char* suffix)
{
    SymbolModel r;
    r.symbol = QString::fromLatin1(symbol);
    r.prefix = QString::fromLatin1(prefix);
    r.suffix = QString::fromLatin1(suffix);
    r.mode = QStringLiteral("USDT");
    return r;
}

// The dashboard with the services a trading chart needs: settings, the market hub, the trading snapshot, the
// window bridge and the account's lines; alert dialogs are recorded.
class ChartPanelTradingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Both variables point into the temporary directory before any service is built, so
        // settings are neither read from nor written to the user's own folders.
        qputenv("MORVI_PROGRAM_DIR", m_dir.filePath("program").toUtf8());
        qputenv("APPDATA", m_dir.filePath("appdata").toUtf8());
        Translation::ensureRegistered();
        // Fixed to English because a test compares the text of a warning.
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        auto& reg = ServiceRegistry::instance();
        reg.reset();
        reg.put(std::make_unique<ConfigService>());
        reg.put(std::make_unique<WebSocketStreamService>());
        bridge = &reg.put(std::make_unique<HomePresentationBridgeService>());
        // The service gets pointers to notifiers that belong to the fixture, so the registry has
        // to be emptied while the fixture still exists; TearDown does that.
        reg.put(std::make_unique<TradingSnapshotBridgeService>([this] {
            TradingSnapshotSources sources;
            sources.futures = {&futuresRows};
            sources.spot = {&spotRows};
            return sources;
        }));
        auto lines = std::make_unique<OneLimitLineSource>();
        // Taken before the move, since the registry owns the object afterwards. The pointer is
        // good until the registry is reset.
        source = lines.get();
        // Registered under the interface type, so that code asking for a ChartTradeLineSource
        // finds this one.
        reg.put<ChartTradeLineSource>(std::move(lines));
        reg.put(std::make_unique<StreamService>())
            .setMarketData({row("ETHUSDT", "ETH", "USDT"), row("BTCUSDT", "BTC", "USDT"), row("XYZUSDT", "", "USDT")});
        savedHooks = ChartWindowModel::hooks();
        // Starts from the current hooks and replaces only the alert, so the others keep working as
        // before.
        ChartWindowModelHooks hooks = savedHooks;
        hooks.showAlert = [this](QObject*, ChartAlertKind, QString title, QString message) -> QCoro::Task<void> {
            alerts.append(title + u'|' + message);
            co_return;
        };
        ChartWindowModel::setHooks(hooks);
        // The page keeps a pointer to the controller, so the controller is made first and, in
        // TearDown, destroyed last. The market data is already in place by then.
        controller.emplace(MarketIntelligenceController::buildSymbolLabel(row("ETHUSDT", "ETH", "USDT")),
                           QStringLiteral("1h"), true);
        page.emplace(&*controller);
        page->resize(1100, 700);
        panel = page->dashboard()->chartPanel();
    }
    void TearDown() override
    {
        // The page goes before the controller it points to, and both go before the services they
        // use. Pending events then run while the recording hooks are still set, and only after
        // that are the global hooks restored for the next test.
        page.reset();
        controller.reset();
        ServiceRegistry::instance().reset();
        QCoreApplication::processEvents();
        ChartWindowModel::setHooks(savedHooks);
        HomeController::setHooks(savedHomeHooks);
        qunsetenv("MORVI_PROGRAM_DIR");
        qunsetenv("APPDATA");
    }
    void apply(const MarketInsightSnapshot& snapshot)
    {
        // Puts the analysis straight into the state, as if it had just arrived.
        controller->state().snapshot.set(snapshot);
        settle();
    }
    static void settle()
    {
        // Several rounds, because work queued in one round may queue more: a state change can lead
        // to a rebuild, which in turn updates the chart.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    QString selectSymbolOf(const SymbolModel& r)
    {
        const QString label = MarketIntelligenceController::buildSymbolLabel(r);
        controller->state().selectedSymbol.set(label);
        settle();
        return label;
    }

    QTemporaryDir m_dir;
    RxNotifier futuresRows;
    RxNotifier spotRows;
    HomePresentationBridgeService* bridge = nullptr;
    OneLimitLineSource* source = nullptr;
    ChartWindowModelHooks savedHooks;
    // Read when the fixture is constructed, before a test can install hooks of its own.
    HomeControllerHooks savedHomeHooks = HomeController::hooks();
    QStringList alerts;
    std::optional<MarketIntelligenceController> controller;
    std::optional<MarketIntelligencePage> page;
    // Owned by the page, so it must not be used after page.reset().
    MarketIntelligenceChartPanel* panel = nullptr;
};

TEST_F(ChartPanelTradingTest, TheModelFollowsSymbolAndTimeframeAndIsAStandaloneChartWhileItLives)
{
    apply(snapshotClosingAt(3210));
    // Holding a shared pointer keeps the old model alive after the panel lets go of it, so that
    // isDisposed() can still be asked later.
    const std::shared_ptr<ChartWindowModel> first = panel->tradingModel();
    ASSERT_TRUE(first);
    EXPECT_EQ(panel->tradingModelKey(), QStringLiteral("ETHUSDT:Futures:USDT:1h"));
    EXPECT_EQ(first->interval(), QStringLiteral("1h"));
    EXPECT_FALSE(first->showQuickTrade().value()) << "the quick-trade panel starts hidden";
    EXPECT_EQ(first->lastPrice(), 3210);
    EXPECT_EQ(first->klines().value().size(), 120);
    // Comparing the whole list shows that the chart is registered exactly once.
    EXPECT_EQ(bridge->futuresUsdtChartSymbolsSnapshot(), QStringList{QStringLiteral("ETHUSDT")});
    // The account's limit order on the chart, from the model.
    ASSERT_EQ(panel->chart()->params().tradeLines.size(), 1);
    EXPECT_EQ(panel->chart()->params().tradeLines[0].price, 3000);
    EXPECT_EQ(panel->chart()->params().visualController, first->visualController());
    EXPECT_EQ(panel->chart()->params().style.priceAxisWidth, 80);

    // The same candles again leave the model's candles alone; a new last close is pushed once.
    int candlePushes = 0;
    // Counts notifications and not values, so a needless push of equal candles would be noticed as
    // well.
    QObject::connect(first->klines().notifier(), &RxNotifier::changed, [&] { ++candlePushes; });
    apply(snapshotClosingAt(3210));
    EXPECT_EQ(candlePushes, 0);
    apply(snapshotClosingAt(3222));
    EXPECT_EQ(candlePushes, 1);
    EXPECT_EQ(first->lastPrice(), 3222);
    EXPECT_EQ(panel->tradingModel(), first) << "one model across analyses";

    // Another timeframe: a new model; the old one is disposed and no longer a standalone chart. The 1h analysis
    // still shown gives it neither candles nor a price until the 15m one arrives.
    controller->state().selectedTimeframe.set(QStringLiteral("15m"));
    settle();
    ASSERT_TRUE(panel->tradingModel());
    EXPECT_NE(panel->tradingModel(), first);
    EXPECT_TRUE(first->isDisposed());
    EXPECT_EQ(panel->tradingModelKey(), QStringLiteral("ETHUSDT:Futures:USDT:15m"));
    // Still a single entry: the old model's registration has been released and the new model's
    // added.
    EXPECT_EQ(bridge->futuresUsdtChartSymbolsSnapshot(), QStringList{QStringLiteral("ETHUSDT")});
    EXPECT_TRUE(panel->tradingModel()->klines().value().isEmpty());
    // 0 means no price is known yet. Keeping 3210 from the 1h analysis would let quick trade work
    // with a price from another chart.
    EXPECT_EQ(panel->tradingModel()->lastPrice(), 0);
    apply(snapshotClosingAt(3240, "ETHUSDT", "15m"));
    EXPECT_EQ(panel->tradingModel()->lastPrice(), 3240);

    // A symbol whose row lacks its prefix: no context, no model, nothing registered, no lines.
    const std::shared_ptr<ChartWindowModel> second = panel->tradingModel();
    // The row is known to the market data, so it is the empty prefix that prevents a model and not
    // a failed lookup.
    selectSymbolOf(row("XYZUSDT", "", "USDT"));
    EXPECT_FALSE(panel->tradingModel());
    EXPECT_TRUE(second->isDisposed());
    EXPECT_TRUE(bridge->futuresUsdtChartSymbolsSnapshot().isEmpty());
    EXPECT_TRUE(panel->chart()->params().tradeLines.isEmpty());
    EXPECT_EQ(panel->chart()->params().visualController, nullptr);

    // Another symbol while ETHUSDT's analysis is still shown: no ETHUSDT price for BTCUSDT's quick trade.
    selectSymbolOf(row("BTCUSDT", "BTC", "USDT"));
    ASSERT_TRUE(panel->tradingModel());
    EXPECT_EQ(bridge->futuresUsdtChartSymbolsSnapshot(), QStringList{QStringLiteral("BTCUSDT")});
    EXPECT_EQ(panel->tradingModel()->lastPrice(), 0);
    EXPECT_TRUE(panel->tradingModel()->klines().value().isEmpty());

    // Closing the page releases the model of the last symbol.
    page.reset();
    EXPECT_TRUE(bridge->futuresUsdtChartSymbolsSnapshot().isEmpty());
}

TEST_F(ChartPanelTradingTest, WithoutTheTradingServicesThereIsNoModelAndAPriceAlertDoesNothing)
{
    // Removed before the first analysis is shown, so the panel never had the chance to build a
    // model.
    ServiceRegistry::instance().remove<TradingSnapshotBridgeService>();
    apply(snapshotClosingAt(3210));
    // The chart itself does not depend on the trading services and must still appear.
    ASSERT_TRUE(panel->isChartShown());
    EXPECT_FALSE(panel->tradingModel());
    EXPECT_TRUE(bridge->futuresUsdtChartSymbolsSnapshot().isEmpty());
    qix::QixCrosshairActionDetails d;
    d.action = qix::QixCrosshairActionType::priceAlert;
    d.price = 3300;
    panel->handleCrosshairAction(d);
    settle();
    EXPECT_TRUE(panel->chart()->params().priceAlertLines.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
}

// The chart's price precision starts from the chart settings' and grows with what the candles' prices need.
TEST_F(ChartPanelTradingTest, TheChartTakesThePrecisionItsCandlesNeed)
{
    apply(snapshotClosingAt(3210));
    ASSERT_TRUE(panel->isChartShown());
    EXPECT_EQ(panel->chart()->params().style.pricePrecision, 2);

    std::vector<MarketInsightCandle> small = waveCandles(120, 3200, 40);
    // All four prices are scaled by the same factor, so each candle keeps its shape.
    for (MarketInsightCandle& c : small)
        for (double* v : {&c.open, &c.high, &c.low, &c.close})
            *v *= 0.00001;  // near 0.032
    MarketInsightRequest r = request(small, MarketInsightMarketMode::futures);
    r.symbol = QStringLiteral("ETHUSDT");
    r.timeframe = QStringLiteral("1h");
    apply(MarketInsightOrchestrator().analyze(r));
    ASSERT_TRUE(panel->isChartShown());
    // A price near 0.032 has one zero after the point and needs four more digits, hence 5 in place
    // of the configured 2.
    EXPECT_EQ(panel->chart()->params().style.pricePrecision, 5);
}

TEST_F(ChartPanelTradingTest, ACrosshairPriceAlertIsHeldByTheModelAndDrawnUntilRemoved)
{
    apply(snapshotClosingAt(3210));
    ASSERT_TRUE(panel->tradingModel());
    qix::QixCrosshairActionDetails d;
    d.action = qix::QixCrosshairActionType::priceAlert;
    d.price = 3300.5;
    d.priceDecimals = 1;
    // The dialog has to show this text as it was given, with its thousands separator.
    d.priceText = QStringLiteral("3,300.5");
    panel->handleCrosshairAction(d);
    settle();
    // Checked in both places: the model holds the alert, and the chart draws what the model holds.
    ASSERT_EQ(panel->tradingModel()->priceAlertLines().value().size(), 1);
    ASSERT_EQ(panel->chart()->params().priceAlertLines.size(), 1);
    EXPECT_EQ(panel->chart()->params().priceAlertLines[0].price, 3300.5);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("3,300.5"))) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("ETHUSDT"))) << alerts[0].toStdString();

    // A new analysis keeps it; the chart's remove button takes it off.
    apply(snapshotClosingAt(3215));
    ASSERT_EQ(panel->chart()->params().priceAlertLines.size(), 1);
    ASSERT_TRUE(panel->chart()->params().onPriceAlertLineRemoveRequested);
    // Calls the same callback that the chart's remove button uses, with the line that is currently
    // drawn.
    panel->chart()->params().onPriceAlertLineRemoveRequested({panel->chart()->params().priceAlertLines[0]});
    settle();
    EXPECT_TRUE(panel->chart()->params().priceAlertLines.isEmpty());
}

// The chart's Buy goes the home board's one-click way: one submission in flight per chart, and an analysis
// arriving meanwhile does not make it another chart.
TEST_F(ChartPanelTradingTest, QuickTradeSendsOneOrderWhileOneIsInFlightAcrossAnalyses)
{
    QStringList submitted;
    QStringList warnings;
    // Keeps the first order open until the test sets it; submitOrder looks at it every 5 ms.
    bool answer = false;
    HomeControllerHooks h;
    h.showAlert = [&](const QString& kind, const QString&, const QString& message) { warnings << kind + u'|' + message; };
    h.ensureCreateOrderPermission = [](QObject*) -> QCoro::Task<bool> { co_return true; };
    h.submitOrder = [&](QString key, OrderRequest request) -> QCoro::Task<OrderResult> {
        // Recorded before waiting, so an order counts as sent as soon as it is in flight.
        submitted << key + u'|' + request.symbol + u'|' + (request.side == OrderSide::buy ? QStringLiteral("buy") : QStringLiteral("sell"));
        while (!answer)
            co_await sleepFor(5);
        co_return OrderResult::ok("Binance", std::nullopt, QStringLiteral("42"));
    };
    h.quickTradeEnvironment = [](const QuickTradeChart&) {
        QuickTradeEnvironment env;
        // The id and platform of this account make up the key "Binance:id:5" expected at the end.
        env.accounts = {JsonObject{{"id", "5"}, {"platform", "Binance"}, {"name", "main"}, {"isDefault", 1}, {"status", 1}}};
        env.defaultAmount = 50;
        env.dataSource = "Binance";
        env.findSymbol = [](bool, const QString&, const QString&, const QString&) -> Json {
            return JsonObject{{"symbol", "ETHUSDT"}};
        };
        return env;
    };
    HomeController::setHooks(h);
    // Created only on first use, by which time the hooks above are in place.
    ServiceRegistry::instance().lazyPut<HomeController>([] { return std::make_unique<HomeController>(); });

    apply(snapshotClosingAt(3210));
    ASSERT_TRUE(panel->tradingModel());
    // The lock against double orders goes by this id, so it must stay the same when a new analysis
    // arrives.
    const QString chartId = panel->tradingModel()->id();
    panel->quickTrade(true);
    ASSERT_TRUE(spinUntil([&] { return submitted.size() == 1; }));
    apply(snapshotClosingAt(3230));
    // The first order is still open here, so this click must be turned away with a warning and not
    // queued; the later count of two orders would also expose a queued one.
    panel->quickTrade(true);
    settle();
    EXPECT_EQ(submitted.size(), 1) << "never a second order while the first awaits its answer";
    EXPECT_EQ(warnings, QStringList{QStringLiteral("warning|Order is being submitted, please wait")});
    EXPECT_EQ(panel->tradingModel()->id(), chartId);

    answer = true;
    // The id is released only after the answer has been handled. Selling before that would be
    // refused like the second click.
    ASSERT_TRUE(spinUntil([&] {
        return !find<HomeController>().quickTradeSubmittingChartIds.value().contains(chartId);
    }));
    panel->quickTrade(false);
    ASSERT_TRUE(spinUntil([&] { return submitted.size() == 2; }));
    EXPECT_EQ(submitted, (QStringList{QStringLiteral("Binance:id:5|ETHUSDT|buy"), QStringLiteral("Binance:id:5|ETHUSDT|sell")}));
    // The order code refers to local variables of this test, so the test must not end before the
    // second submission has finished.
    ASSERT_TRUE(spinUntil([&] {
        return !find<HomeController>().quickTradeSubmittingChartIds.value().contains(chartId);
    }));
}

} // namespace
} // namespace morvi::test
