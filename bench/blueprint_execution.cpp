// The editor's backtest road without pacing: compile, prepare from a warm candle cache, replay on the worker and
// merge its progress, on 100,000 15-minute bars of the trend template; a cold load of 35,040 15-minute candles
// from the loopback fake Binance; merging one progress message into a replay's state.
#include <benchmark/benchmark.h>

#include <cmath>

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/execution/backtest_kline_cache.h"
#include "blueprint_app/execution/backtest_kline_loader.h"
#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/binance_fixture.h"
#include "support/http_client_setup.h"

using namespace morvi;

namespace {

// Milliseconds in one bar, 15 × 60,000, so a step of kMinute is a whole candle.
constexpr qint64 kMinute = 900'000;  // the template's own 15-minute bars
// Rounded down to a bar boundary: the remainder is 720,000, which leaves 1,599,999,300,000. Bar
// opens counted from here are therefore whole multiples of kMinute.
constexpr qint64 kT0 = 1'600'000'020'000 - 1'600'000'020'000 % kMinute;

// Candles of a slow wave with a faster one on it, so that the trend template trades.
QList<qix::KLineEntity> wave(qint64 from, qint64 to, int limit)
{
    QList<qix::KLineEntity> out;
    // The start is clamped to kT0 and rounded up to the next bar open; the outer modulo keeps an
    // aligned start where it is. From kT0 + 1 it adds 899,999 and begins at kT0 + 900,000. The end
    // is inclusive, and limit caps the page.
    for (qint64 t = std::max(from, kT0) + (kMinute - std::max(from, kT0) % kMinute) % kMinute; t <= to && out.size() < limit;
         t += kMinute) {
        // Counted from kT0, not from the page's start, so a bar has the same prices whichever page
        // it arrives in.
        const double i = double((t - kT0) / kMinute);
        // The waves repeat about every 4,398 and 232 bars, and the close stays between 28,200 and
        // 31,800.
        const double c = 30000 + 1500 * std::sin(i / 700) + 300 * std::sin(i / 37);
        out.append({c - 5, c + 20, c - 25, c, 3, t});
    }
    return out;
}

void BM_EditorReplayWholeRoad(benchmark::State& bench)
{
    Translation::ensureRegistered();
    ServiceRegistry::instance().reset();
    QTemporaryDir dir;
    // The registry owns the editor and this is only a reference, so it must not be used after the
    // final reset.
    auto& editor = ServiceRegistry::instance().put(std::make_unique<BlueprintController>(nullptr, nullptr, dir.path()));
    editor.setReplayPaced(false);
    for (const BlueprintTemplate& t : BlueprintTemplateLibrary::builtIns())
        if (t.id == QLatin1String("tpl_simple_trend_trading"))
            (void)test::await(editor.createBlueprint(t.id, t));
    // Pages are made in the process, with no network. A request without an end time stops at kT0
    // and so gets one bar at most.
    editor.setBacktestKlinePageFetcher([](QString, QString, int limit, QString, QString, TradePlatformService::KlineRange r)
                                           -> QCoro::Task<QList<qix::KLineEntity>> {
        co_return wave(r.startTime.value_or(kT0), r.endTime.value_or(kT0), limit);
    });
    const qint64 bars = bench.range(0);
    // The end is itself a bar, hence bars - 1 steps: 100,000 bars end 99,999 steps after kT0.
    const qint64 end = kT0 + (bars - 1) * kMinute;
    // The first run fills the cache.
    test::await(editor.runBacktestReplay(kT0, end, QStringLiteral("BTCUSDT")), 600000);
    for (auto _ : bench) {
        // Clearing the previous session is inside the timed part, so its cost counts towards each
        // replay.
        editor.resetBacktestSession();
        test::await(editor.runBacktestReplay(kT0, end, QStringLiteral("BTCUSDT")), 600000);
    }
    // The library multiplies the count by the iterations before dividing by the time: three runs
    // count as 300,000 bars.
    bench.counters["bars_per_s"] = benchmark::Counter(double(bars), benchmark::Counter::kIsIterationInvariantRate);
    bench.counters["orders"] = double(editor.backtestOrderRecords.size());
    // Pending writes are finished while the editor and its temporary folder still exist; the
    // folder is deleted when dir goes out of scope.
    test::await(editor.fileWriter().flush());
    editor.backtestKlineCache().waitForDisk();
    ServiceRegistry::instance().reset();
}
// Wall time, because the replay runs on a worker and this thread's CPU time would miss it.
BENCHMARK(BM_EditorReplayWholeRoad)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ColdKlineLoadFromTheFake(benchmark::State& bench)
{
    Translation::ensureRegistered();
    ServiceRegistry::instance().reset();
    test::FakeBinance fake;
    QTemporaryDir dir;
    if (!fake.start() || !fake.installEndpoints(dir.filePath(QStringLiteral("endpoints.json")))) {
        bench.SkipWithError("fake Binance did not start");
        return;
    }
    TradePlatform::reload();
    auto& reg = ServiceRegistry::instance();
    reg.put(std::make_unique<ConfigService>());
    reg.put(std::make_unique<WebSocketService>());
    test::putDirectHttpService();
    reg.put(std::make_unique<BinanceService>());
    int round = 0;
    for (auto _ : bench) {
        // A new folder for each round keeps every load cold. The path is built from round when the
        // cache asks for it, not when the cache is made.
        BacktestKlineCache cache([&] { return dir.filePath(QStringLiteral("cache%1").arg(round)); });
        BacktestKlineLoader loader(cache, {}, [] { return QDateTime::currentMSecsSinceEpoch(); }, {});
        // 35,040 bars are 365 days of 96 quarter-hours.
        const auto series = test::await(loader.load({}, QStringLiteral("15m"), QStringLiteral("Futures"), QStringLiteral("USDT"), {},
                                                    QStringLiteral("BTCUSDT"), 35'040),
                                        60000);
        if (!series || series->series.size() != 35'040u)
            bench.SkipWithError("the load did not give 35,040 bars");
        // Waiting for the disk is left out of the load's time.
        bench.PauseTiming();
        cache.waitForDisk();
        // Raised only after the disk wait, so a path asked for by a late write still names this
        // round's folder.
        ++round;
        bench.ResumeTiming();
    }
    ServiceRegistry::instance().reset();
    // The variable is removed before the reload, so that benchmarks run later in this process do
    // not keep the fake's endpoints.
    qunsetenv("MORVI_ENDPOINTS_FILE");
    TradePlatform::reload();
}
BENCHMARK(BM_ColdKlineLoadFromTheFake)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MergeOneProgressMessage(benchmark::State& bench)
{
    // A replay's state: 35,040 bars of series and a scene of 400 order plots.
    JsonObject state;
    for (const char* key : {"backtest.open.BTCUSDT", "backtest.high.BTCUSDT", "backtest.low.BTCUSDT", "backtest.close.BTCUSDT",
                            "backtest.volume.BTCUSDT", "backtest.time.BTCUSDT"}) {
        JsonArray a;
        a.reserve(35'040);
        for (int i = 0; i < 35'040; ++i)
            a.emplace_back(double(i));
        state[key] = std::move(a);
    }
    JsonArray nodes;
    for (int i = 0; i < 400; ++i)
        nodes.push_back(JsonObject{{"id", "plot" + std::to_string(i)}, {"kind", "marker"}, {"points", JsonArray{1, 2, 3}}});
    state["chart.visual.scene"] = JsonObject{{"layers", JsonArray{JsonObject{{"id", "orders"}, {"nodes", std::move(nodes)}}}}};
    // Thirteen scalars and no series or scene, so the time shows what a small message costs
    // against a large state. The equity is the 10,000 margin plus 12.5 realized and 1.5
    // unrealized.
    const JsonObject delta{{"backtest.index", 100},          {"stats.realizedPnl", 12.5}, {"stats.unrealizedPnl", 1.5},
                           {"stats.maxDrawdownPct", 0.4},    {"stats.totalFees", 2.0},    {"stats.winTrades", 3},
                           {"stats.lossTrades", 1},          {"stats.equity", 10014.0},   {"stats.equityPeak", 10020.0},
                           {"stats.marginBalance", 10000.0}, {"stats.liquidated", false}, {"position.BTCUSDT.qty", 0.1},
                           {"position.BTCUSDT.avgPrice", 30000.0}};
    for (auto _ : bench) {
        // The state is kept between iterations, so after the first one the merge meets keys that
        // are already there.
        backtest_figures::mergeRuntimeState(state, delta);
        benchmark::DoNotOptimize(backtest_figures::summaryFromRuntimeState(state));
    }
}
BENCHMARK(BM_MergeOneProgressMessage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
