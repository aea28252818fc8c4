// The backtest's pace by its length: each shipped template replayed unpaced on the worker with its chart scene
// and its progress merged into the run's state as the editor merges it, over 100,000 and 1,000,000 quarter-hour
// bars swinging around 100 (a capital large enough that no template's losses on them end the run), the scene's
// long lists merged as JSON or held typed. Counters: the time per bar; the peak memory of the case alone (the process's peak is reset as the case starts, with what the
// cases before it freed given back first); the list entries the receiver's scene holds at the end (and of them those
// held typed, with the memory of their columns) and the bytes of that peak above the memory held as the replay
// starts, per entry.
// And the paced replay's frames at 1,000,000 bars: the worker sends every 20 bars as the editor paces a long run
// (its pause between messages left out), each message crossing as text and read and merged as the editor does;
// counters: the worker's and the receiver's time per message over the run's last 20,000 bars, mean and most.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <utility>

#include <malloc.h>

#include <QCoreApplication>
#include <QFile>

#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "blueprint_app/execution/blueprint_order_record_reducer.h"
#include "blueprint_app/services/backtest_isolate/blueprint_backtest_isolate_service.h"
#include "blueprint_app/services/backtest_isolate/blueprint_backtest_replay_models.h"
#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"

using namespace morvi;

namespace {

constexpr qint64 kT0 = 1699999980000;
constexpr qint64 kQuarterMs = 15 * 60000;

double statusMegabytes(const QByteArray& key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

double peakMegabytes() { return statusMegabytes("VmHWM:"); }
double residentMegabytes() { return statusMegabytes("VmRSS:"); }

// The process's peak brought down to what it holds now, after the heap gave back what earlier cases freed.
void resetPeak()
{
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The entries of every list of every node of the state's scene (those held typed by the index too).
qint64 sceneListEntries(const JsonObject& state, const replay_progress::SceneMergeIndex& index)
{
    const replay_progress::SceneListColumns* columns = index.columns();
    const Json* scene = state.if_contains("chart.visual.scene");
    const Json* layers = scene && scene->is_object() ? scene->get_object().if_contains("layers") : nullptr;
    if (!layers || !layers->is_array())
        return 0;
    qint64 n = 0;
    Json scratch;
    for (const Json& l : layers->get_array()) {
        const replay_progress::SceneListView nodes = replay_progress::SceneListView::of(l, "nodes", columns);
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (const Json& node = nodes.at(i, scratch); node.is_object())
                for (const auto& kv : node.get_object())
                    n += qint64(replay_progress::SceneListView(&kv.value(), columns).size());
    }
    return n;
}

using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

JsonObject seed(qint64 n)
{
    JsonArray o, h, l, c, v, t;
    for (auto* a : {&o, &h, &l, &c, &v, &t})
        a->reserve(std::size_t(n));
    double prev = 100;
    for (qint64 i = 0; i < n; ++i) {
        const double x = double(i);
        const double close = std::round((100 + 6 * std::sin(x / 4.0) + 1.5 * std::sin(x * 1.7) + 8 * std::sin(x / 900)) * 100) / 100;
        o.emplace_back(prev);
        h.emplace_back(std::max(prev, close) + 0.4);
        l.emplace_back(std::min(prev, close) - 0.4);
        c.emplace_back(close);
        v.emplace_back(10.0);
        t.emplace_back(kT0 + i * kQuarterMs);
        prev = close;
    }
    return JsonObject{{"backtest.open.BTCUSDT", o},    {"backtest.high.BTCUSDT", h},  {"backtest.low.BTCUSDT", l},
                      {"backtest.close.BTCUSDT", c},   {"backtest.series.BTCUSDT", c}, {"backtest.volume.BTCUSDT", v},
                      {"backtest.time.BTCUSDT", t},    {"backtest.interval", "15m"},  {"backtest.primarySymbol", "BTCUSDT"},
                      {"context.symbol", "BTCUSDT"},   {"context.interval", "15m"},   {"context.marketType", "futures"},
                      {"backtest.initialCapital", 1.0e8}, {"backtest.leverage", 1.0}, {"backtest.enabled", true},
                      {"backtest.index", 0},           {"backtest.startIndex", 0}};
}

// The worker's request with the seed moved in, not copied, as the replay service hands it over.
JsonObject workerRequest(BlueprintBacktestReplayRequest& request)
{
    JsonObject seedValues = std::exchange(request.runtimeSeed, {});
    JsonObject payload = request.toJson();
    payload["runtimeSeed"] = std::move(seedValues);
    return payload;
}

void BM_TemplateReplayPace(benchmark::State& st, const char* templateId)
{
    Translation::ensureRegistered();
    const qint64 bars = st.range(0);
    const bool typed = st.range(1) != 0;
    const auto doc = BlueprintTemplateLibrary::buildTemplate(QString::fromLatin1(templateId), kT0);
    const auto compiled = BlueprintCompilerService().compile(*doc);
    if (!compiled.compiled) {
        st.SkipWithError("the template does not compile");
        return;
    }
    double seconds = 0;
    qint64 orders = 0;
    qint64 done = 0;
    qint64 entries = 0, typedEntries = 0;
    double startMB = 0, typedMB = 0;
    resetPeak();
    for (auto _ : st) {
        BlueprintBacktestReplayRequest request;
        request.compiled = *compiled.compiled;
        request.runtimeSeed = seed(bars);
        for (qint64 i = 0; i < bars; ++i)
            request.timeline.push_back(kT0 + i * kQuarterMs);
        request.replayBars = bars;
        request.emitProgress = true;
        // Unpaced, as the editor runs it: about a hundred messages.
        request.progressChunkBars = std::max<qint64>(20, bars / 100);
        JsonObject state = request.runtimeSeed;
        replay_progress::SceneMergeIndex index;
        if (typed)
            index.holdListsTyped();
        BlueprintReplayControl control;
        const auto engine = [] {
            BlueprintRuntimeService::Options o;
            o.indicators = std::make_shared<BlueprintIndicatorRegistry>();
            o.chart = std::make_shared<BlueprintChartOutputs>();
            return o;
        };
        startMB = residentMegabytes();
        const auto began = std::chrono::steady_clock::now();
        const auto answer = runBacktestReplayWorker(
            workerRequest(request), control,
            [&](JsonObject message) {
                JsonObject* payload = message.if_contains("payload") ? &message["payload"].get_object() : nullptr;
                if (!payload)
                    return;
                BlueprintBacktestReplayProgress p = BlueprintBacktestReplayProgress::fromJson(std::move(*payload));
                orders += qint64(p.results.size());
                done = p.processedBars;
                backtest_figures::mergeRuntimeState(state, std::move(p.runtimeStateDelta), &index);
            },
            engine);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        benchmark::DoNotOptimize(answer);
        entries = sceneListEntries(state, index);
        if (const replay_progress::SceneListColumns* columns = index.columns()) {
            typedEntries = qint64(columns->entries());
            typedMB = double(columns->bytes()) / (1024 * 1024);
        }
    }
    // Per bar replayed: a run the engine ends early (a liquidation) is measured over the bars it ran.
    st.counters["us_per_bar"] = seconds * 1e6 / double(std::max<qint64>(done, 1)) / double(st.iterations());
    st.counters["bars_replayed"] = double(done);
    const double peak = peakMegabytes();
    st.counters["peak_MB"] = peak;
    st.counters["results"] = double(orders);
    st.counters["scene_entries"] = double(entries);
    st.counters["typed_entries"] = double(typedEntries);
    st.counters["typed_MB"] = typedMB;
    st.counters["bytes_per_entry"] = entries > 0 ? (peak - startMB) * 1024 * 1024 / double(entries) : 0;
}

// One paced run: bars sent 20 at a time without the pause between messages, the frames of its last 20,000 bars
// timed on either side of the line.
void BM_PacedFrameAtTheEnd(benchmark::State& st, const char* templateId)
{
    Translation::ensureRegistered();
    const qint64 bars = st.range(0);
    const bool typed = st.range(1) != 0;
    constexpr qint64 kChunk = 20;  // the editor's chunk for a replay this long
    const auto doc = BlueprintTemplateLibrary::buildTemplate(QString::fromLatin1(templateId), kT0);
    const auto compiled = BlueprintCompilerService().compile(*doc);
    if (!compiled.compiled) {
        st.SkipWithError("the template does not compile");
        return;
    }
    // The frames of the last 20,000 bars the run replayed (a run the engine ends early ends there).
    constexpr std::size_t kTimed = 20'000 / kChunk;
    std::vector<std::pair<double, double>> frames;  // worker, receiver
    resetPeak();
    for (auto _ : st) {
        BlueprintBacktestReplayRequest request;
        request.compiled = *compiled.compiled;
        request.runtimeSeed = seed(bars);
        for (qint64 i = 0; i < bars; ++i)
            request.timeline.push_back(kT0 + i * kQuarterMs);
        request.replayBars = bars;
        request.emitProgress = true;
        request.progressChunkBars = kChunk;
        JsonObject state = request.runtimeSeed;
        replay_progress::SceneMergeIndex index;
        if (typed)
            index.holdListsTyped();
        std::vector<BlueprintOrderRecord> records;
        BlueprintReplayControl control;
        const auto engine = [] {
            BlueprintRuntimeService::Options o;
            o.indicators = std::make_shared<BlueprintIndicatorRegistry>();
            o.chart = std::make_shared<BlueprintChartOutputs>();
            return o;
        };
        frames.clear();
        frames.reserve(std::size_t(bars / kChunk) + 1);
        Clock::time_point sent = Clock::now();
        const auto answer = runBacktestReplayWorkerAsText(
            workerRequest(request), control,
            [&](std::string text) {
                const double worker = microsSince(sent);
                const auto began = Clock::now();
                std::optional<Json> parsed = parseJson(text);
                if (!parsed || !parsed->is_object())
                    return;
                Json* payload = parsed->get_object().if_contains("payload");
                if (!payload || !payload->is_object())
                    return;
                BlueprintBacktestReplayProgress p = BlueprintBacktestReplayProgress::fromJson(std::move(payload->get_object()));
                backtest_figures::mergeRuntimeState(state, std::move(p.runtimeStateDelta), &index);
                for (const BlueprintRuntimeExecuteResult& r : p.results)
                    for (const BlueprintRuntimeOrderIntent& intent : r.orderIntents)
                        BlueprintOrderRecordReducer::appendOrderRecord(intent, r.timeMs, records);
                benchmark::DoNotOptimize(backtest_figures::summaryFromRuntimeState(state));
                const double receiver = microsSince(began);
                frames.emplace_back(worker, receiver);
                sent = Clock::now();
            },
            engine);
        benchmark::DoNotOptimize(answer);
    }
    double workerSum = 0, workerMost = 0, receiverSum = 0, receiverMost = 0;
    const std::size_t from = frames.size() - std::min(frames.size(), kTimed);
    for (std::size_t k = from; k < frames.size(); ++k) {
        workerSum += frames[k].first;
        workerMost = std::max(workerMost, frames[k].first);
        receiverSum += frames[k].second;
        receiverMost = std::max(receiverMost, frames[k].second);
    }
    const double n = double(std::max<std::size_t>(frames.size() - from, 1));
    st.counters["worker_us"] = workerSum / n;
    st.counters["worker_most_us"] = workerMost;
    st.counters["receiver_us"] = receiverSum / n;
    st.counters["receiver_most_us"] = receiverMost;
    st.counters["frames"] = double(frames.size());
    st.counters["peak_MB"] = peakMegabytes();
}

} // namespace

// Each case with the scene merged as JSON (typed 0) and with its long lists held typed (typed 1).
#define PACE(id)                                                                                                    \
    BENCHMARK_CAPTURE(BM_TemplateReplayPace, id, #id)->ArgNames({"bars", "typed"})                                  \
        ->ArgsProduct({{100'000, 1'000'000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()
PACE(tpl_demo_grid_trading);
PACE(tpl_simple_trend_trading);
PACE(tpl_breakout_trading);
PACE(tpl_demo_martingale);
PACE(tpl_range_oscillation_trading);

#define PACED_FRAME(id)                                                                                             \
    BENCHMARK_CAPTURE(BM_PacedFrameAtTheEnd, id, #id)->ArgNames({"bars", "typed"})->ArgsProduct({{1'000'000}, {0, 1}}) \
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()
PACED_FRAME(tpl_demo_grid_trading);
PACED_FRAME(tpl_simple_trend_trading);
PACED_FRAME(tpl_breakout_trading);
PACED_FRAME(tpl_demo_martingale);
PACED_FRAME(tpl_range_oscillation_trading);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Translation::ensureRegistered();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
