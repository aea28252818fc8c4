// The backtest window over a 100,000-bar replay of the grid template: one playback tick at the end of the run
// (overlay cut, the changed nodes handed to the chart), a seek from the end to the start, and the window's memory;
// (its frames over a trade list that grows with the run); and over a 600,000-bar run still going on: the UI thread's work for one progress message and one chart frame.
// The scene is the grid template's own, drawn over 1,000 bars and repeated to the run's length.
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"
#include "pages/window/backtest/back_test_controller.h"

using namespace morvi;

namespace {

constexpr qint64 kT0 = 1699999980000;
constexpr qint64 kQuarter = 15 * 60000;
constexpr int kPattern = 1000;
// MORVI_BENCH_BARS sets another length (the default is the one the window is held to).
const int kDefaultBars = qEnvironmentVariableIsSet("MORVI_BENCH_BARS") ? qEnvironmentVariableIntValue("MORVI_BENCH_BARS") : 100000;

class BenchPort final : public BacktestEditorPort
{
public:
    Rx<bool> running{false};
    Rx<bool> paused{false};
    Rx<bool> debug{false};
    Rx<int> revision{0};
    Rx<BlueprintBacktestSummary> summaryValue;
    RxList<BlueprintOrderRecord> orders;
    RxList<BlueprintLogRecord> logs;
    JsonObject state;

    Rx<bool>& backtestRunning() override { return running; }
    Rx<bool>& backtestPaused() override { return paused; }
    Rx<bool>& debugReplayRunning() override { return debug; }
    Rx<int>& runtimeStateRevision() override { return revision; }
    Rx<BlueprintBacktestSummary>& summary() override { return summaryValue; }
    RxList<BlueprintOrderRecord>& orderRecords() override { return orders; }
    RxList<BlueprintLogRecord>& logRecords() override { return logs; }
    const JsonObject& runtimeState(const QString&) override { return state; }
    bool hasBlueprint(const QString&) override { return true; }
    void openBlueprintTab(const QString&) override {}
    void resetBacktestSession() override {}
    void applyExecutionSettings(const QString&, const BacktestExecutionParams&) override {}
    double feePercent(const QString&) override { return 0.02; }
    BlueprintTradeMountOrderDirectionMode orderDirectionMode(const QString&) override
    {
        return BlueprintTradeMountOrderDirectionMode::normal;
    }
    QStringList executionIntervals() override { return {}; }
    QCoro::Task<std::optional<QString>> runBacktestReplay(QString, qint64, qint64, QString) override { co_return std::nullopt; }
    QCoro::Task<void> stopToolbarExecution() override { co_return; }
    void pauseReplay() override {}
    void resumeReplay() override {}
};

qint64 rssBytes()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// Shifts every anchor of an item by `bars` bars.
void shiftAnchors(Json& item, int bars)
{
    if (!item.is_object())
        return;
    for (auto& kv : item.get_object()) {
        if (kv.key() != "anchor" && kv.key() != "start" && kv.key() != "end" && kv.key() != "left" && kv.key() != "right")
            continue;
        if (!kv.value().is_object())
            continue;
        JsonObject& a = kv.value().get_object();
        const bool index = a.contains("type") && a.at("type").is_string() && a.at("type").get_string() == "index";
        if (Json* v = a.if_contains("value"); v && v->is_number())
            *v = v->to_number<std::int64_t>() + (index ? bars : qint64(bars) * kQuarter);
    }
}

qint64 anchorBar(const Json& item)
{
    for (const char* k : {"anchor", "start", "left"})
        if (const Json* a = item.get_object().if_contains(k); a && a->is_object()) {
            const qint64 v = a->get_object().contains("value") ? a->at("value").to_number<std::int64_t>() : 0;
            const bool index = a->get_object().contains("type") && a->at("type").get_string() == "index";
            return index ? v : (v - kT0) / kQuarter;
        }
    return 0;
}

struct Fixture
{
    struct Pending
    {
        std::size_t layer;
        std::size_t liveNode; // position in the live layer (series nodes)
        const JsonObject* node;
        std::vector<std::size_t> cursors;
        bool added = false;
    };

    BenchPort port;
    std::unique_ptr<BackTestController> controller;
    qint64 memory = 0;
    // The whole run's scene and what of it the live scene does not hold yet.
    Json scene;
    std::vector<Pending> pending;

    // Moves the live scene on to a bar, as the editor's merge of a progress message leaves it (no message).
    void growTo(int bar)
    {
        JsonArray& layers = port.state["chart.visual.scene"].get_object()["layers"].get_array();
        for (Pending& p : pending) {
            JsonArray& nodes = layers[p.layer].get_object()["nodes"].get_array();
            if (!p.added) {
                if (anchorBar(p.node->at("items").get_array().front()) <= bar) {
                    nodes.push_back(*p.node);
                    p.added = true;
                }
                continue;
            }
            int k = 0;
            for (const char* key : {"points", "spans", "bars"}) {
                const Json* full = p.node->if_contains(key);
                if (full && full->is_array()) {
                    JsonArray& to = nodes[p.liveNode].get_object()[key].get_array();
                    const JsonArray& from = full->get_array();
                    while (p.cursors[std::size_t(k)] < from.size() && anchorBar(from[p.cursors[std::size_t(k)]]) <= bar)
                        to.push_back(from[p.cursors[std::size_t(k)]++]);
                }
                ++k;
            }
        }
        port.state["backtest.index"] = bar;
    }
    // The grid's trades: one position every 10 bars, closed at the next; the list grows with the run.
    int tradedTo = 0;
    void tradeTo(int bar)
    {
        for (; tradedTo + 10 <= bar; tradedTo += 10) {
            const qint64 at = kT0 + qint64(tradedTo + 10) * kQuarter;
            port.orders.update([&](std::vector<BlueprintOrderRecord>& list) {
                if (!list.empty()) {
                    list.back().closeTimeMs = at;
                    list.back().closePrice = 101;
                    list.back().realizedPnl = 1;
                }
                BlueprintOrderRecord r;
                r.timeMs = at;
                r.cycleOpenTimeMs = at;
                r.symbol = QStringLiteral("BTCUSDT");
                r.side = QStringLiteral("BUY");
                r.status = QStringLiteral("FILLED");
                r.marketType = QStringLiteral("futures");
                r.qty = 1;
                r.price = r.openPrice = 100;
                r.openAmount = 100;
                r.leverage = 1;
                list.push_back(std::move(r));
            });
        }
    }
    // A progress message: the scene moved on, the trades came and the editor's revision bumped.
    void message(int bar)
    {
        growTo(bar);
        tradeTo(bar);
        port.revision.set(port.revision.value() + 1);
    }
};

// A run of `kBars` bars with a progress message every `messageBars` bars. Without `runningAt` it is played to
// the end, finished and shown at its last frame; with it, it is left running at that bar.
Fixture* makeFixture(int kBars, int messageBars, int runningAt = -1)
{
    {
        Translation::ensureRegistered();
        // The grid template over 1,000 bars, repeated to the run's length.
        JsonArray o, h, l, c, t;
        double prev = 100;
        for (int i = 0; i < kBars; ++i) {
            const double close = std::round((100 + 6 * std::sin(i / 4.0) + 1.5 * std::sin(i * 1.7)) * 100) / 100;
            o.emplace_back(prev);
            h.emplace_back(std::max(prev, close) + 0.4);
            l.emplace_back(std::min(prev, close) - 0.4);
            c.emplace_back(close);
            t.emplace_back(kT0 + qint64(i) * kQuarter);
            prev = close;
        }
        JsonObject seed{{"backtest.primarySymbol", "BTCUSDT"}, {"backtest.interval", "15m"},
                        {"backtest.initialCapital", 10000.0}, {"backtest.leverage", 1.0}, {"backtest.enabled", true}};
        JsonArray pc, po, ph, pl, pt;
        for (int i = 0; i < kPattern; ++i) {
            po.push_back(o[std::size_t(i)]);
            ph.push_back(h[std::size_t(i)]);
            pl.push_back(l[std::size_t(i)]);
            pc.push_back(c[std::size_t(i)]);
            pt.push_back(t[std::size_t(i)]);
        }
        JsonObject patternSeed = seed;
        patternSeed["backtest.open.BTCUSDT"] = po;
        patternSeed["backtest.high.BTCUSDT"] = ph;
        patternSeed["backtest.low.BTCUSDT"] = pl;
        patternSeed["backtest.close.BTCUSDT"] = pc;
        patternSeed["backtest.series.BTCUSDT"] = pc;
        patternSeed["backtest.time.BTCUSDT"] = pt;
        const auto doc = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_demo_grid_trading"), kT0);
        const auto compiled = std::make_shared<const CompiledBlueprint>(*BlueprintCompilerService().compile(*doc).compiled);
        BlueprintRuntimeService::Options options;
        options.indicators = std::make_shared<BlueprintIndicatorRegistry>();
        options.chart = std::make_shared<BlueprintChartOutputs>();
        BlueprintRuntimeService engine(options);
        BlueprintRuntimeState state = BlueprintRuntimeState::fromJson(patternSeed);
        for (int i = 0; i < kPattern; ++i) {
            state.set(QStringLiteral("backtest.index"), std::int64_t(i));
            auto pass = engine.executeBacktestPass(compiled, false, std::move(state), kT0 + qint64(i) * kQuarter);
            state = std::move(pass.nextRuntimeState);
        }
        auto* out = new Fixture;
        out->scene = state.toJson().at("chart.visual.scene");
        Json& scene = out->scene;
        // Repeated: the growing lists of the series nodes, and the marker nodes (the template
        // draws one per order) with their anchors moved on.
        for (Json& layer : scene.at("layers").get_array()) {
            JsonArray& nodes = layer.at("nodes").get_array();
            const JsonArray base = nodes;
            for (Json& node : nodes)
                if (node.at("kind").get_string() != "textShape")
                    for (const char* key : {"points", "spans", "bars"})
                        if (Json* list = node.get_object().if_contains(key); list && list->is_array()) {
                            const JsonArray items = list->get_array();
                            for (int rep = 1; rep < kBars / kPattern; ++rep)
                                for (Json item : items) {
                                    shiftAnchors(item, rep * kPattern);
                                    list->get_array().push_back(std::move(item));
                                }
                        }
            for (int rep = 1; rep < kBars / kPattern; ++rep)
                for (const Json& node : base) {
                    if (node.at("kind").get_string() != "textShape")
                        continue;
                    Json copy = node;
                    copy.at("id") = std::string(node.at("id").get_string()) + "_" + std::to_string(rep);
                    for (Json& item : copy.at("items").get_array())
                        shiftAnchors(item, rep * kPattern);
                    nodes.push_back(std::move(copy));
                }
        }
        out->port.state = seed;
        out->port.state["backtest.open.BTCUSDT"] = o;
        out->port.state["backtest.high.BTCUSDT"] = h;
        out->port.state["backtest.low.BTCUSDT"] = l;
        out->port.state["backtest.close.BTCUSDT"] = c;
        out->port.state["backtest.time.BTCUSDT"] = t;
        // The live scene starts with the series nodes empty and no markers; the run appends to it bar by bar.
        JsonObject live{{"layers", JsonArray{}}};
        using Pending = Fixture::Pending;
        std::vector<Pending>& pending = out->pending;
        const JsonArray& finalLayers = scene.at("layers").get_array();
        for (std::size_t li = 0; li < finalLayers.size(); ++li) {
            JsonObject layer = finalLayers[li].get_object();
            JsonArray nodes;
            for (const Json& n : finalLayers[li].at("nodes").get_array()) {
                Pending p{li, nodes.size(), &n.get_object(), {0, 0, 0}, false};
                if (n.at("kind").get_string() != "textShape") {
                    JsonObject empty = n.get_object();
                    for (const char* key : {"points", "spans", "bars"})
                        if (empty.contains(key))
                            empty[key] = JsonArray{};
                    nodes.push_back(std::move(empty));
                    p.added = true;
                }
                pending.push_back(p);
            }
            layer["nodes"] = std::move(nodes);
            live["layers"].get_array().push_back(std::move(layer));
        }
        out->port.state["chart.visual.scene"] = std::move(live);
        out->port.state["backtest.index"] = 0;
        // The window's own memory: from here on (the run's state is the editor's).
        const qint64 before = rssBytes();
        BackTestController::Args args;
        args.blueprintId = QStringLiteral("bp");
        args.symbol = QStringLiteral("BTCUSDT");
        out->controller = std::make_unique<BackTestController>(args, &out->port);
        out->controller->startLifecycle();
        // The run: the scene grows and frames are captured as the replay's progress arrives (2,400 at most).
        out->port.running.set(true);
        const int last = runningAt >= 0 ? runningAt : kBars - 1;
        for (int bar = 0; bar < last; bar += messageBars)
            out->message(bar);
        out->message(last);
        if (runningAt < 0) {
            out->port.running.set(false);
            out->controller->jumpToEnd();
        }
        out->memory = rssBytes() - before;
        return out;
    }
}

Fixture& fixture()
{
    static Fixture* f = makeFixture(kDefaultBars, 25);
    return *f;
}

void BM_PlaybackTickAtTheEnd(benchmark::State& st)
{
    Fixture& f = fixture();
    BackTestController& c = *f.controller;
    const int last = c.playbackFrameCount() - 1;
    for (auto _ : st) {
        st.PauseTiming();
        c.playbackCursor.set(last - 3);
        c.applyChartFrame(true);
        c.playbackCursor.set(last - 1);
        st.ResumeTiming();
        benchmark::DoNotOptimize(c.applyChartFrame(false));
    }
    st.counters["frames"] = double(c.playbackFrameCount());
    st.counters["bar"] = double(c.currentPlaybackSourceIndex());
    st.counters["visual_builds"] = double(c.visualBuildCount());
    double nodes = 0;
    for (const Json& l : f.port.state.at("chart.visual.scene").at("layers").get_array())
        nodes += double(l.at("nodes").get_array().size());
    st.counters["scene_nodes"] = nodes;
}
BENCHMARK(BM_PlaybackTickAtTheEnd)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SeekFromTheEndToTheStart(benchmark::State& st)
{
    Fixture& f = fixture();
    BackTestController& c = *f.controller;
    for (auto _ : st) {
        st.PauseTiming();
        c.jumpToEnd();
        st.ResumeTiming();
        c.seekPlaybackProgress(0);
    }
    st.counters["bar"] = double(c.currentPlaybackSourceIndex());
}
BENCHMARK(BM_SeekFromTheEndToTheStart)->Unit(benchmark::kMillisecond)->Iterations(30);

// A 600,000-bar run going on: what the window does on the UI thread for one progress message of the editor's
// pacing at that length (20 bars), and for the chart frame the tick applies after one.
constexpr int kRunBars = 600000;
constexpr int kRunMessageBars = 20;

Fixture& runningFixture()
{
    static Fixture* f = makeFixture(kRunBars, 500, kRunBars - 10000);
    return *f;
}

int g_runBar = kRunBars - 10000;

void BM_RunMessageAt600000Bars(benchmark::State& st)
{
    Fixture& f = runningFixture();
    for (auto _ : st) {
        st.PauseTiming();
        g_runBar += kRunMessageBars;
        f.growTo(g_runBar);
        st.ResumeTiming();
        f.port.revision.set(f.port.revision.value() + 1);
    }
    double nodes = 0;
    for (const Json& l : f.port.state.at("chart.visual.scene").at("layers").get_array())
        nodes += double(l.at("nodes").get_array().size());
    st.counters["scene_nodes"] = nodes;
    st.counters["frames"] = double(f.controller->playbackFrameCount());
    st.counters["window_mb"] = double(f.memory) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RunMessageAt600000Bars)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_RunChartFrameAt600000Bars(benchmark::State& st)
{
    Fixture& f = runningFixture();
    BackTestController& c = *f.controller;
    // The chart at the live end first (one whole build), as it is when it has followed the run.
    c.playbackCursor.set(c.playbackFrameCount() - 1);
    c.applyChartFrame(true);
    for (auto _ : st) {
        st.PauseTiming();
        g_runBar += kRunMessageBars;
        f.message(g_runBar);
        // The shown frame follows the live end, as it does while the run is not paused.
        c.playbackCursor.set(c.playbackFrameCount() - 1);
        st.ResumeTiming();
        benchmark::DoNotOptimize(c.applyChartFrame(false));
    }
    st.counters["bar"] = double(c.currentPlaybackSourceIndex());
}
BENCHMARK(BM_RunChartFrameAt600000Bars)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_WindowMemory(benchmark::State& st)
{
    Fixture& f = fixture();
    for (auto _ : st)
        benchmark::DoNotOptimize(f.controller->playbackFrameCount());
    st.counters["window_mb"] = double(f.memory) / (1024.0 * 1024.0);
}
BENCHMARK(BM_WindowMemory)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
