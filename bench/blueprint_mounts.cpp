// Running strategies: what a trade mount and a backtest replay cost while they run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>

#include "blueprint_app/services/backtest_isolate/blueprint_backtest_isolate_service.h"
#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"

using namespace morvi;

namespace {

// --- backtest replay --------------------------------------------------------------------------------------------

constexpr qint64 kReplayT0 = 1699999980000;
constexpr qint64 kReplayQuarter = 15 * 60000;
constexpr double kReplayMessageLimitBytes = 64 * 1024;
constexpr double kReplayMergeLimitMs = 1.0;

// Bollinger bands of the last 20 closes: the one indicator the grid template reads.
class ReplayBands final : public BlueprintRuntimeIndicatorRegistry
{
public:
    std::optional<JsonObject> evaluateNode(const JsonObject& inputs, const QString&, const JsonObject&,
                                           BlueprintRuntimeState&, const QString& schemaId) override
    {
        if (schemaId != u"indicator.bb")
            return std::nullopt;
        const Json* s = inputs.if_contains("series");
        if (!s || !s->is_array() || s->get_array().empty())
            return JsonObject{{"upper", 0.0}, {"middle", 0.0}, {"lower", 0.0}};
        const JsonArray& a = s->get_array();
        const std::size_t n = std::min<std::size_t>(20, a.size());
        double mean = 0, var = 0;
        for (std::size_t i = a.size() - n; i < a.size(); ++i)
            mean += a[i].to_number<double>() / double(n);
        for (std::size_t i = a.size() - n; i < a.size(); ++i)
            var += std::pow(a[i].to_number<double>() - mean, 2) / double(n);
        const double sd = std::sqrt(var);
        return JsonObject{{"upper", mean + 2 * sd}, {"middle", mean}, {"lower", mean - 2 * sd}};
    }
};

BlueprintBacktestReplayRequest gridReplayRequest(int bars, int chunk)
{
    JsonArray o, h, l, c, v, t;
    BlueprintBacktestReplayRequest r;
    double prev = 100;
    for (int i = 0; i < bars; ++i) {
        const double close = std::round((100 + 6 * std::sin(i / 4.0) + 1.5 * std::sin(i * 1.7)) * 100) / 100;
        o.emplace_back(prev);
        h.emplace_back(std::max(prev, close) + 0.4);
        l.emplace_back(std::min(prev, close) - 0.4);
        c.emplace_back(close);
        v.emplace_back(10.0);
        t.emplace_back(kReplayT0 + qint64(i) * kReplayQuarter);
        r.timeline.push_back(kReplayT0 + qint64(i) * kReplayQuarter);
        prev = close;
    }
    r.runtimeSeed = JsonObject{{"backtest.open.BTCUSDT", o},      {"backtest.high.BTCUSDT", h},
                               {"backtest.low.BTCUSDT", l},       {"backtest.close.BTCUSDT", c},
                               {"backtest.series.BTCUSDT", c},    {"backtest.volume.BTCUSDT", v},
                               {"backtest.time.BTCUSDT", t},      {"backtest.interval", "15m"},
                               {"backtest.primarySymbol", "BTCUSDT"}, {"backtest.initialCapital", 10000.0},
                               {"backtest.leverage", 1.0},        {"backtest.enabled", true}};
    const auto doc = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_demo_grid_trading"), kReplayT0);
    const auto compiled = BlueprintCompilerService().compile(*doc);
    if (!compiled.compiled)
        qFatal("grid template does not compile");
    r.compiled = *compiled.compiled;
    r.replayBars = bars;
    r.emitProgress = true;
    r.progressChunkBars = chunk;
    return r;
}

std::unique_ptr<BlueprintBacktestIsolateService> gridReplayService()
{
    return std::make_unique<BlueprintBacktestIsolateService>([] {
        BlueprintRuntimeService::Options o;
        o.indicators = std::make_shared<ReplayBands>();
        o.chart = std::make_shared<BlueprintChartOutputs>();
        return o;
    });
}

// Runs the replay to its end on this thread's event loop, handing each progress to `onProgress`.
QString runGridReplay(BlueprintBacktestIsolateService& service, BlueprintBacktestReplayRequest request,
                      BlueprintBacktestIsolateService::ProgressCallback onProgress)
{
    QEventLoop loop;
    QString error;
    bool finished = false;
    [](BlueprintBacktestIsolateService& s, BlueprintBacktestReplayRequest r, BlueprintBacktestIsolateService::ProgressCallback cb,
       QEventLoop& l, bool& done, QString& failure) -> QCoro::Task<void> {
        try {
            BlueprintBacktestReplayResponse response = co_await s.runReplay(std::move(r), cb);
            (void)response;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        done = true;
        l.quit();
    }(service, std::move(request), std::move(onProgress), loop, finished, error);
    if (!finished)
        loop.exec();
    return error;
}

// The grid template replayed in the worker with progress on: the size of every progress message after the first
// full scene, and the time the UI side takes to merge one into its copy of the state while the worker runs on.
void BM_ReplayProgressMessages(benchmark::State& st)
{
    Translation::ensureRegistered();
    const int bars = int(st.range(0));
    const int chunk = int(st.range(1));
    double maxBytes = 0, firstBytes = 0, lastBytes = 0, maxMergeMs = 0, mergeMsSum = 0, messages = 0, seconds = 0;
    for (auto _ : st) {
        const auto service = gridReplayService();
        BlueprintBacktestReplayRequest request = gridReplayRequest(bars, chunk);
        replay_progress::ReplayProgressReceiver receiver(request.runtimeSeed);
        QElapsedTimer wall;
        wall.start();
        BlueprintBacktestIsolateService::ProgressCallback onProgress = [&](BlueprintBacktestReplayProgress p) {
            const double bytes = double(writeJson(p.toJson()).size());
            if (messages == 0)
                firstBytes = bytes;
            else
                maxBytes = std::max(maxBytes, bytes);
            lastBytes = bytes;
            ++messages;
            const auto t0 = std::chrono::steady_clock::now();
            receiver.apply(std::move(p.runtimeStateDelta));
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            maxMergeMs = std::max(maxMergeMs, ms);
            mergeMsSum += ms;
        };
        const QString error = runGridReplay(*service, std::move(request), onProgress);
        seconds = double(wall.elapsed()) / 1000;
        if (!error.isEmpty())
            st.SkipWithError(error.toStdString().c_str());
    }
    st.counters["messages"] = messages;
    st.counters["first_message_bytes"] = firstBytes;
    st.counters["max_later_message_bytes"] = maxBytes;
    st.counters["last_message_bytes"] = lastBytes;
    st.counters["max_merge_ms"] = maxMergeMs;
    st.counters["mean_merge_ms"] = messages > 0 ? mergeMsSum / messages : 0;
    st.counters["bars_per_s"] = seconds > 0 ? double(bars) / seconds : 0;
    st.counters["within_limits"] = maxBytes < kReplayMessageLimitBytes && maxMergeMs < kReplayMergeLimitMs ? 1 : 0;
}
// One progress message merged on the UI side with no worker running beside it: the messages of a replay are
// recorded, then merged in order into a copy of the seed state, each timed.
void BM_ReplayProgressMerge(benchmark::State& st)
{
    Translation::ensureRegistered();
    const int bars = int(st.range(0));
    const auto service = gridReplayService();
    BlueprintBacktestReplayRequest request = gridReplayRequest(bars, 50);
    const JsonObject seed = request.runtimeSeed;
    std::vector<JsonObject> deltas;
    const QString error = runGridReplay(*service, std::move(request), [&](BlueprintBacktestReplayProgress p) {
        deltas.push_back(std::move(p.runtimeStateDelta));
    });
    if (!error.isEmpty() || deltas.size() < 2) {
        st.SkipWithError("the replay failed");
        return;
    }
    double maxMs = 0, sumMs = 0, merged = 0;
    for (auto _ : st) {
        st.PauseTiming();
        replay_progress::ReplayProgressReceiver receiver(seed);
        std::vector<JsonObject> copies = deltas;
        st.ResumeTiming();
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            receiver.apply(std::move(copies[i]));
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (i > 0) {
                maxMs = std::max(maxMs, ms);
                sumMs += ms;
                ++merged;
            }
        }
        benchmark::DoNotOptimize(receiver.state());
    }
    st.counters["messages"] = double(deltas.size());
    st.counters["mean_merge_ms"] = merged > 0 ? sumMs / merged : 0;
    st.counters["max_merge_ms"] = maxMs;
}
BENCHMARK(BM_ReplayProgressMerge)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK(BM_ReplayProgressMessages)->Args({10000, 50})->Args({100000, 50})->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
