// Market intelligence: one full analysis (six engines and the signals) on the coordinator's largest input,
// the UI thread's share of four live dashboards at 10 trades a second each, the worker's memory over
// many analyses, one snapshot applied to a shown dashboard, four shown dashboards at rest, and one shown
// dashboard taking live analyses as a trader has it open.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

#include <boost/json/monotonic_resource.hpp>

#include "common/i18n/translation.h"
#include "common/market_intelligence/engines/market_insight_orchestrator.h"
#include "common/market_intelligence/live/market_insight_live_coordinator.h"
#include "common/market_intelligence/worker/market_insight_isolate_client.h"
#include "common/services/bridges/trading_snapshot_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/web_socket_stream_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/market_intelligence/market_intelligence_controller.h"
#include "pages/market_intelligence/widgets/market_intelligence_chart_panel.h"
#include "pages/market_intelligence/widgets/market_intelligence_dashboard.h"

using namespace morvi;

namespace {

constexpr qint64 kBar = 900000;
constexpr qint64 kStart = 1'700'000'000'000 - 1'700'000'000'000 % kBar;

MarketInsightRequest fullRequest()
{
    MarketInsightRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.timeframe = QStringLiteral("15m");
    r.marketMode = MarketInsightMarketMode::futures;
    for (int i = 0; i < 300; ++i) {
        const double c = 30000 + 400 * std::sin(i / 17.0) + i * 3;
        r.candles.push_back({c - 20, c + 60 + (i % 7) * 5, c - 70 - (i % 5) * 5, c, 100.0 + (i * 37) % 90, kStart + i * kBar});
    }
    const qint64 tradeStart = kStart + 299 * kBar - 6000 * 150;
    for (int i = 0; i < 6000; ++i)
        r.trades.push_back({30800 + 30 * std::sin(i / 90.0), 0.01 + (i % 13) * 0.02, tradeStart + i * 150, (i * 7) % 3 == 0});
    for (int i = 0; i < 100; ++i) {
        r.bids.push_back({30900 - i * 0.5, 1.0 + i % 9});
        r.asks.push_back({30900.5 + i * 0.5, 1.0 + i % 6});
    }
    for (int i = 0; i < 300; ++i)
        r.derivatives.push_back({kStart + i * kBar, 50000 + 200 * std::sin(i / 11.0) + i * 5, 0.0001 * ((i % 9) - 3), true,
                                 kStart + (i - i % 32) * kBar});
    return r;
}

void BM_FullAnalysis(benchmark::State& state)
{
    const MarketInsightOrchestrator orchestrator;
    const MarketInsightRequest request = fullRequest();
    for (auto _ : state) {
        MarketInsightSnapshot s = orchestrator.analyze(request);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FullAnalysis)->Unit(benchmark::kMicrosecond);

// The same analysis as the worker does it: the request read from its map and the snapshot written to one.
void BM_FullAnalysisThroughMaps(benchmark::State& state)
{
    const MarketInsightOrchestrator orchestrator;
    const JsonObject map = fullRequest().toMap();
    for (auto _ : state) {
        JsonObject out = orchestrator.analyze(MarketInsightRequest::fromMap(map)).toMap();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FullAnalysisThroughMaps)->Unit(benchmark::kMicrosecond);

class BenchSource final : public MarketInsightLiveDataSource
{
public:
    QCoro::Task<void> subscribe(QString, QString) override { co_return; }
    QCoro::Task<void> unsubscribe(QString, QString) override { co_return; }
    QCoro::Task<QList<qix::KLineEntity>> fetchHistory(std::optional<QString>, int, MarketInsightMarketMode, QString,
                                                     QString) override
    {
        QList<qix::KLineEntity> out;
        for (const auto& c : fullRequest().candles)
            out.append({c.open, c.high, c.low, c.close, c.volume, c.timestamp});
        co_return out;
    }
    QCoro::Task<std::vector<AggTradePayload>> fetchRecentTrades(std::optional<QString> mode, int, MarketInsightMarketMode,
                                                                QString symbol) override
    {
        std::vector<AggTradePayload> out;
        qint64 id = 0;
        for (const auto& t : fullRequest().trades) {
            AggTradePayload p;
            p.symbol = symbol;
            p.mode = mode;
            p.price = t.price;
            p.quantity = t.quantity;
            p.tradeTime = t.timestamp;
            p.isBuyerMaker = t.isBuyerMaker;
            p.tradeId = ++id;
            out.push_back(p);
        }
        co_return out;
    }
    QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetchDerivatives(std::optional<QString>, int, MarketInsightMarketMode,
                                                                           QString, QString) override
    {
        co_return fullRequest().derivatives;
    }
};

// Four coordinators with full buffers, each getting 10 trades a second; the analyses answer at once, so what is
// timed is the UI thread's own work: filing trades, the timers, building the requests and their maps and reading
// the snapshots. Reported as the share of one core per second of market time.
void BM_CoordinatorUiShare(benchmark::State& state)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    const JsonObject cannedMap = MarketInsightOrchestrator().analyze(fullRequest()).toMap();
    BenchSource source;
    std::vector<std::unique_ptr<MarketInsightLiveCoordinator>> coordinators;
    const char* symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"};
    int analyses = 0;
    for (const char* s : symbols) {
        auto c = std::make_unique<MarketInsightLiveCoordinator>(
            [&cannedMap, &analyses](MarketInsightRequest request) -> QCoro::Task<MarketInsightSnapshot> {
                // What the UI thread does for an analysis on the worker: the request written to its map and
                // the snapshot read back from one.
                ++analyses;
                JsonObject map = request.toMap(boost::json::make_shared_resource<boost::json::monotonic_resource>());
                benchmark::DoNotOptimize(map);
                co_return MarketInsightSnapshot::fromMap(cannedMap);
            },
            &source);
        auto task = c->bind({QString::fromLatin1(s), QStringLiteral("15m"), MarketInsightMarketMode::futures, QStringLiteral("USDT")});
        coordinators.push_back(std::move(c));
    }
    clock.advance(1000);
    qint64 id = 1'000'000;
    qint64 tradeTime = kStart + 300 * kBar;
    QElapsedTimer timer;
    qint64 simulatedMs = 0;
    qint64 spentNs = 0;
    for (auto _ : state) {
        timer.start();
        // One simulated second: ten rounds 100 ms apart, a trade for every symbol in each.
        for (int round = 0; round < 10; ++round) {
            for (const char* s : symbols) {
                AggTradePayload p;
                p.symbol = QString::fromLatin1(s);
                p.mode = QStringLiteral("USDT");
                p.price = 30800;
                p.quantity = 0.1;
                p.tradeTime = ++tradeTime;
                p.tradeId = ++id;
                emit source.aggTrade(p);
            }
            clock.advance(100);
        }
        spentNs += timer.nsecsElapsed();
        simulatedMs += 1000;
    }
    state.counters["core_share_percent"] = double(spentNs) / 1e6 / double(simulatedMs) * 100;
    state.counters["analyses"] = analyses;
    coordinators.clear();
    Clock::setInstance(nullptr);
}
BENCHMARK(BM_CoordinatorUiShare)->Unit(benchmark::kMillisecond);

long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

QCoro::Task<void> analyseMany(MarketInsightIsolateClient& client, MarketInsightRequest request, int count, long* afterWarmKb,
                              bool* done)
{
    for (int i = 0; i < count; ++i) {
        (void)co_await client.analyze(request);
        if (i == 100)
            *afterWarmKb = residentKb();
    }
    *done = true;
}

// The worker's memory stays flat: resident size after 100 analyses against after all of them.
void BM_WorkerMemory(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        MarketInsightIsolateClient client;
        long warm = 0;
        bool done = false;
        auto task = analyseMany(client, fullRequest(), count, &warm, &done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        state.counters["rss_growth_kb"] = double(residentKb() - warm);
        state.counters["rss_kb"] = double(residentKb());
    }
}
BENCHMARK(BM_WorkerMemory)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);


// A snapshot applied to a shown dashboard at the standalone window's preferred size: the presenter, every
// panel, the chart and the sidebar, the layouts and the repaint of what changed. Two analyses alternate so
// each apply changes what is shown.
void BM_DashboardApplySnapshot(benchmark::State& state)
{
    Translation::ensureRegistered();
    // 2: with the services a trading chart needs, so the chart's own chart model takes each analysis too.
    QTemporaryDir programDir;
    RxNotifier futuresRows, spotRows;
    // The services go after the page that uses them.
    struct RegistryReset
    {
        ~RegistryReset() { ServiceRegistry::instance().reset(); }
    } registryReset;
    SymbolModel row;
    row.symbol = QStringLiteral("BTCUSDT");
    row.prefix = QStringLiteral("BTC");
    row.suffix = QStringLiteral("USDT");
    row.mode = QStringLiteral("USDT");
    if (state.range(0) == 2) {
        qputenv("MORVI_PROGRAM_DIR", programDir.path().toUtf8());
        auto& reg = ServiceRegistry::instance();
        reg.put(std::make_unique<ConfigService>());
        reg.put(std::make_unique<WebSocketStreamService>());
        reg.put(std::make_unique<TradingSnapshotBridgeService>([&] {
            TradingSnapshotSources sources;
            sources.futures = {&futuresRows};
            sources.spot = {&spotRows};
            return sources;
        }));
        reg.put(std::make_unique<StreamService>()).setMarketData({row});
    }
    const QString symbol =
        state.range(0) == 2 ? MarketIntelligenceController::buildSymbolLabel(row) : QStringLiteral("BTCUSDT");
    MarketIntelligenceController controller(symbol, QStringLiteral("15m"), true);
    MarketIntelligencePage page(&controller);
    page.resize(1520, 900 - 34);
    page.show();
    // The second analysis differs in every input, so every panel has new data to show.
    MarketInsightRequest second = fullRequest();
    for (auto& c : second.candles)
        c.close += 35;
    for (auto& t : second.trades) {
        t.price += 12;
        t.isBuyerMaker = !t.isBuyerMaker;
    }
    for (auto& l : second.bids)
        l.quantity += 0.5;
    for (auto& d : second.derivatives)
        d.openInterest += 900;
    const MarketInsightSnapshot snapshots[2] = {MarketInsightOrchestrator().analyze(fullRequest()),
                                                MarketInsightOrchestrator().analyze(second)};
    controller.state().isLoading.set(false);
    const bool paint = state.range(0) == 1;
    int k = 0;
    for (auto _ : state) {
        const MarketInsightSnapshot& s = snapshots[k++ % 2];
        controller.state().signals_.set(s.signals_);
        controller.state().snapshot.set(s);
        QCoreApplication::processEvents();
        if (paint)
            page.repaint();
    }
    if (state.range(0) == 2 && !page.dashboard()->chartPanel()->tradingModel())
        state.SkipWithError("no chart model");
}
// 0: the apply as the app does it (the events it posts handled, the changed parts repainted); 1: that and a
// repaint of the whole page, as when the window is uncovered; 2: as 0 with the chart's own chart model.
BENCHMARK(BM_DashboardApplySnapshot)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Four dashboards shown with their analyses, the event loop left to run: the share of one core they take
// at rest (animations and timers included).
void BM_FourDashboardsAtRest(benchmark::State& state)
{
    Translation::ensureRegistered();
    const MarketInsightSnapshot snapshot = MarketInsightOrchestrator().analyze(fullRequest());
    std::vector<std::unique_ptr<MarketIntelligenceController>> controllers;
    std::vector<std::unique_ptr<MarketIntelligencePage>> pages;
    for (const char* s : {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"}) {
        controllers.push_back(std::make_unique<MarketIntelligenceController>(QString::fromLatin1(s), QStringLiteral("15m"), true));
        pages.push_back(std::make_unique<MarketIntelligencePage>(controllers.back().get()));
        pages.back()->resize(1520, 900 - 34);
        pages.back()->show();
        controllers.back()->state().isLoading.set(false);
        controllers.back()->state().signals_.set(snapshot.signals_);
        controllers.back()->state().snapshot.set(snapshot);
    }
    // Entry animations finish before the rest is measured.
    const auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(1500);
    for (auto _ : state) {
        const double cpu0 = processCpuMs();
        QElapsedTimer wall;
        wall.start();
        runFor(3000);
        state.counters["core_share_percent"] = (processCpuMs() - cpu0) / double(wall.elapsed()) * 100;
    }
    pages.clear();
    controllers.clear();
}
BENCHMARK(BM_FourDashboardsAtRest)->Iterations(1)->Unit(benchmark::kSecond);

// Counts the timer events the UI thread handles: its wake-ups for timers.
class TimerCounter final : public QObject
{
public:
    qint64 timers = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            ++timers;
        return false;
    }
};

// One dashboard shown at the standalone window's size, an analysis arriving every 600 ms as the live coordinator
// sends them, the market moving at the fake exchange's pace: four times a second the price takes a step of up to
// 0.1 %, a trade of up to one unit prints at it and the running candle takes it as its close. The share of one
// core the process takes and the UI thread's timer wake-ups per second, animations included.
void BM_OneInsightsWindowLive(benchmark::State& state)
{
    Translation::ensureRegistered();
    // Analyses of the moving market 600 ms apart, prepared before anything is measured.
    std::vector<MarketInsightSnapshot> snapshots;
    MarketInsightRequest request = fullRequest();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    MarketInsightCandle& running = request.candles.back();
    double price = running.close;
    // The trade history as the fake exchange answers it: a slow swing of up to 0.3 % around the market's price,
    // ending at it (the shared fixture's trades and book lie 1 % above its candles, so every live trade would be
    // the volume profile's new low).
    const int history = int(request.trades.size());
    for (int i = 0; i < history; ++i)
        request.trades[std::size_t(i)].price = std::round(price * (1 + 0.003 * std::sin((i - history + 1) / 90.0)) * 10) / 10;
    // The book around it too.
    const double bookShift = std::round((price - request.bids.front().price) * 2) / 2 - 0.5;
    for (auto* side : {&request.bids, &request.asks})
        for (auto& level : *side)
            level.price += bookShift;
    qint64 tradeTime = request.trades.back().timestamp;
    for (int i = 0; i < 24; ++i) {
        // The fake's 250 ms ticks that fall in this 600 ms.
        for (int tick = i * 600 / 250; tick < (i + 1) * 600 / 250; ++tick) {
            price = std::round(price * (1 + (unit(rng) - 0.5) * 0.002) * 10) / 10;
            tradeTime += 250;
            request.trades.erase(request.trades.begin());
            request.trades.push_back({price, unit(rng), tradeTime, unit(rng) < 0.5});
            running.close = price;
            running.high = std::max(running.high, price);
            running.low = std::min(running.low, price);
            running.volume += unit(rng);
        }
        snapshots.push_back(MarketInsightOrchestrator().analyze(request));
    }
    MarketIntelligenceController controller(QStringLiteral("BTCUSDT"), QStringLiteral("15m"), true);
    MarketIntelligencePage page(&controller);
    page.resize(1520, 900 - 34);
    page.show();
    controller.state().isLoading.set(false);
    controller.state().signals_.set(snapshots[0].signals_);
    controller.state().snapshot.set(snapshots[0]);
    const auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(1500);  // the entry animations end
    TimerCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    std::size_t next = 1;
    QTimer live;
    live.setInterval(600);
    QObject::connect(&live, &QTimer::timeout, [&] {
        const MarketInsightSnapshot& s = snapshots[next++ % snapshots.size()];
        controller.state().signals_.set(s.signals_);
        controller.state().snapshot.set(s);
    });
    // MORVI_BENCH_SECONDS runs the live market longer (for a profiler).
    const int runMs =
        qEnvironmentVariableIsSet("MORVI_BENCH_SECONDS") ? std::max(1, qEnvironmentVariableIntValue("MORVI_BENCH_SECONDS")) * 1000 : 6000;
    for (auto _ : state) {
        live.start();
        const qint64 timers0 = counter.timers;
        const double cpu0 = processCpuMs();
        QElapsedTimer wall;
        wall.start();
        runFor(runMs);
        const double seconds = double(wall.elapsed()) / 1000;
        state.counters["core_share_percent"] = (processCpuMs() - cpu0) / double(wall.elapsed()) * 100;
        // Less the bench's own two timers (the live feed and the run's end).
        state.counters["timer_wakeups_per_s"] = (double(counter.timers - timers0) - runMs / 600.0 - 1) / seconds;
        live.stop();
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}
BENCHMARK(BM_OneInsightsWindowLive)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // The dashboards are widgets: without a display they draw offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
