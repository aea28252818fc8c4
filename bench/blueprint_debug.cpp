// The debug replay's hot paths on the UI thread: the editor's handling of one progress message with the frames
// it keeps, one frame poll of the window with the editor's full 1,200 frames followed by the chart apply of the
// next bar (the UI work of every 240 ms while a replay runs), and one step of the cursor up to the painted window.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include <QApplication>

#include "blueprint_app/debug_replay/debug_replay_host.h"
#include "blueprint_app/execution/backtest_debug_frames.h"
#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "common/i18n/translation.h"
#include "global/clock.h"
#include "pages/window/blueprints_debug/blueprints_debug_controller.h"
#include "pages/window/blueprints_debug/blueprints_debug_page.h"

namespace morvi {
namespace {

constexpr qint64 kT0 = 1699999980000;
constexpr qint64 kBarMs = 15 * 60000;
constexpr int kBars = 3000;
constexpr int kFrames = 1200;

class BenchHost final : public DebugReplayHost
{
public:
    Rx<bool> backtest{false};
    Rx<bool> debug{false};
    Rx<int> revision{0};
    Rx<QString> revisionId;
    RxList<BlueprintLogRecord> logs;
    // The editor's state, read in place as the editor's own host does.
    const JsonObject* state = &noState;
    BlueprintBacktestDebugFrameList frames;
    static inline const JsonObject noState;

    const Rx<bool>& backtestRunning() const override { return backtest; }
    const Rx<bool>& debugReplayRunning() const override { return debug; }
    const Rx<int>& runtimeStateRevision() const override { return revision; }
    const Rx<QString>& runtimeStateBlueprintId() const override { return revisionId; }
    const RxList<BlueprintLogRecord>& logRecords() const override { return logs; }
    const JsonObject& runtimeState(const QString&) const override { return *state; }
    BlueprintBacktestDebugFrameList debugFrames(const QString&) const override { return frames; }
    double activeExecutionFeePercent() const override { return 0.02; }
    QStringList executionIntervals() const override { return {}; }
    void openBlueprintTab(const QString&) override {}
    void resetBacktestSession() override {}
    void writeExecutionSettings(const DebugReplayRunSettings&) override {}
    QCoro::Task<void> runDebugReplay(qint64, qint64, QString) override { co_return; }
    QCoro::Task<void> stopDebugReplay() override { co_return; }
    void pauseDebugReplay() override {}
    void resumeDebugReplay() override {}
};

BlueprintBacktestDebugFrame makeFrame(qint64 bar)
{
    BlueprintBacktestDebugFrame f;
    f.barIndex = bar;
    f.timeMs = kT0 + bar * kBarMs;
    for (int i = 0; i < 16; ++i) {
        BlueprintRuntimeNodeTrace t;
        t.nodeId = QStringLiteral("n_%1").arg(i);
        t.nodeName = QStringLiteral("Node %1").arg(i);
        t.schemaId = i % 4 == 0 ? QStringLiteral("chart.plot") : QStringLiteral("logic.compare");
        t.category = i % 4 == 0 ? QStringLiteral("chart") : QStringLiteral("logic");
        t.phase = QStringLiteral("event_flow");
        t.eventActive = true;
        t.conditionMatched = i % 3 == 0;
        t.inputs = JsonObject{{"a", double(bar)}, {"b", 100.5}};
        t.outputs = JsonObject{{"result", i % 2 == 0}};
        f.nodeTraces.push_back(std::move(t));
    }
    if (bar % 7 == 0) {
        BlueprintRuntimeOrderIntent o;
        o.sourceNodeId = QStringLiteral("n_entry");
        o.symbol = QStringLiteral("BTCUSDT");
        o.side = QStringLiteral("BUY");
        o.qty = 0.5;
        f.orderIntents.push_back(o);
    }
    f.runtimeSnapshot = JsonObject{{"barIndex", bar}, {"timeMs", f.timeMs}};
    return f;
}

JsonObject makeState(int shownBar)
{
    JsonArray o, h, l, c, t, plot, shapes;
    for (int i = 0; i < kBars; ++i) {
        const double close = 100 + 6 * std::sin(i / 4.0);
        o.emplace_back(close - 0.2);
        h.emplace_back(close + 0.5);
        l.emplace_back(close - 0.5);
        c.emplace_back(close);
        t.emplace_back(kT0 + qint64(i) * kBarMs);
        plot.emplace_back(JsonObject{{"anchor", JsonObject{{"type", "index"}, {"value", i}}}, {"value", close}});
        if (i % 5 == 0)
            shapes.emplace_back(JsonObject{{"anchor", JsonObject{{"type", "time"}, {"value", kT0 + qint64(i) * kBarMs}}},
                                           {"text", "B"}});
    }
    JsonArray nodes;
    for (int k = 0; k < 3; ++k)
        nodes.emplace_back(JsonObject{{"kind", "plot"}, {"id", k}, {"points", plot}});
    nodes.emplace_back(JsonObject{{"kind", "textShape"}, {"items", shapes}});
    return JsonObject{{"backtest.open.BTCUSDT", o},   {"backtest.high.BTCUSDT", h},  {"backtest.low.BTCUSDT", l},
                      {"backtest.close.BTCUSDT", c},  {"backtest.time.BTCUSDT", t},  {"backtest.primarySymbol", "BTCUSDT"},
                      {"backtest.startIndex", 0},     {"backtest.index", shownBar},
                      {"chart.visual.scene", JsonObject{{"layers", JsonArray{JsonObject{{"nodes", nodes}}}}}}};
}

// The system clock with its time moved on by hand: each timed poll happens one poll period after the last, as
// the window's timer spaces them, so the per-poll work that waits on elapsed time runs as it does in the app.
class PollPacedClock final : public Clock
{
public:
    qint64 offsetMs = 0;
    qint64 nowMs() const override { return m_system.nowMs() + offsetMs; }
    qint64 epochMs() const override { return m_system.epochMs() + offsetMs; }
    qint64 epochUs() const override { return m_system.epochUs() + offsetMs * 1000; }
    TimerHandle schedule(qint64 delayMs, qint64 periodMs, QObject* context, std::function<void()> fn) override
    {
        return m_system.schedule(delayMs, periodMs, context, std::move(fn));
    }
    void afterFrame(std::function<void()> fn) override { m_system.afterFrame(std::move(fn)); }
    quint32 randomU32() override { return m_system.randomU32(); }

private:
    SystemClock m_system;
};

BluePrintsDebugSeeds seeds()
{
    BluePrintsDebugSeeds s;
    s.blueprintId = QStringLiteral("bp");
    s.blueprintName = QStringLiteral("Bench");
    s.symbol = QStringLiteral("BTCUSDT");
    return s;
}

// The editor's list while the replay runs: the newest 1,200 frames.
BlueprintBacktestDebugFrameList framesEndingAt(const BlueprintBacktestDebugFrameList& all, int last)
{
    std::vector<BlueprintBacktestDebugFrameList::FramePtr> window;
    for (int b = last - kFrames + 1; b <= last; ++b)
        window.push_back(all.share(std::size_t(b)));
    return BlueprintBacktestDebugFrameList().changed(0, std::move(window), kFrames);
}

BlueprintBacktestDebugFrameList allFrames()
{
    std::vector<BlueprintBacktestDebugFrame> all;
    for (int b = 0; b < kBars; ++b)
        all.push_back(makeFrame(b));
    return BlueprintBacktestDebugFrameList(std::move(all));
}

// Argument 1: the window is shown and does what the poll asks of it (toolbar, tab, chart area) before the next.
void BM_PollWith1200FramesAndChartApply(benchmark::State& state)
{
    Translation::ensureRegistered();
    PollPacedClock clock;
    Clock::setInstance(&clock);
    const BlueprintBacktestDebugFrameList all = allFrames();
    BenchHost host;
    host.debug.set(true);
    BluePrintsDebugController c(seeds(), &host);
    c.startLifecycle();
    std::unique_ptr<BluePrintsDebugPage> page;
    if (state.range(0) == 1) {
        page = std::make_unique<BluePrintsDebugPage>(&c, [] {});
        page->resize(1500, 920);
        page->show();
        QApplication::processEvents();
    }
    int bar = kFrames + 50;
    // Lists and states made outside the timed part: the editor makes them, not the window. Each list is the one
    // before it with the next frame added, as the editor's are.
    std::vector<BlueprintBacktestDebugFrameList> lists{framesEndingAt(all, bar)};
    std::vector<JsonObject> states{makeState(bar)};
    for (int i = 1; i < 64; ++i) {
        lists.push_back(lists.back().changed(0, {all.share(std::size_t(bar + i))}, kFrames));
        states.push_back(makeState(bar + i));
    }
    int i = 0;
    for (auto _ : state) {
        host.frames = lists[std::size_t(i % 64)];
        host.state = &states[std::size_t(i % 64)];
        host.revision.set(host.revision.value() + 1);
        clock.offsetMs += BluePrintsDebugController::kPollMs;
        benchmark::DoNotOptimize(c.syncDebugFrames());
        c.applyChartFrame(true);
        benchmark::DoNotOptimize(c.chartCandles().size());
        if (page)
            QApplication::processEvents();
        ++i;
    }
    state.counters["frames"] = double(c.debugFrames().size());
    state.counters["candles"] = double(c.chartCandles().size());
    page.reset();
    host.debug.set(false);
    c.closeLifecycle();
    Clock::setInstance(nullptr);
}
BENCHMARK(BM_PollWith1200FramesAndChartApply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One progress message of a debug replay as the editor folds it in once it keeps its full 1,200 frames: the state
// delta merged, the message's eight traced passes made frames after those kept, the summary read again.
void BM_DebugReplayProgressMessage(benchmark::State& state)
{
    constexpr int kBarsPerMessage = 8;
    constexpr int kept = kFrames;
    JsonObject runtime = makeState(kept);
    runtime["stats.realizedPnl"] = 12.5;
    runtime["stats.equity"] = 1012.5;
    runtime["position.BTCUSDT.qty"] = 0.5;
    runtime["var.grid.step"] = 3;
    std::vector<BlueprintRuntimeExecuteResult> passes;
    for (int b = 0; b < kBars; ++b) {
        BlueprintBacktestDebugFrame f = makeFrame(b);
        BlueprintRuntimeExecuteResult r;
        r.barIndex = f.barIndex;
        r.timeMs = f.timeMs;
        r.nodeTraces = std::move(f.nodeTraces);
        r.orderIntents = std::move(f.orderIntents);
        passes.push_back(std::move(r));
    }
    BlueprintBacktestDebugFrameList frames;
    for (int b = 0; b < kept; b += kBarsPerMessage)
        frames = backtest_debug_frames::appendFrames(
            frames, std::vector<BlueprintRuntimeExecuteResult>(passes.begin() + b, passes.begin() + b + kBarsPerMessage),
            runtime);
    // The messages cycled through, made outside the timed part: the worker makes them.
    std::vector<std::vector<BlueprintRuntimeExecuteResult>> messages;
    for (int b = kept; b + kBarsPerMessage <= kBars; b += kBarsPerMessage)
        messages.emplace_back(passes.begin() + b, passes.begin() + b + kBarsPerMessage);
    std::size_t i = 0;
    qint64 bar = kept;
    // The window's copy of the list, as an open debug window holds one between its polls.
    BlueprintBacktestDebugFrameList shown = frames;
    for (auto _ : state) {
        // The editor takes the worker's message over: its copy is made outside the timed part.
        state.PauseTiming();
        std::vector<BlueprintRuntimeExecuteResult> results = messages[i++ % messages.size()];
        state.ResumeTiming();
        bar += kBarsPerMessage;
        backtest_figures::mergeRuntimeState(runtime, JsonObject{{"backtest.index", bar},
                                                                {"stats.equity", 1000.0 + double(bar % 97)},
                                                                {"position.BTCUSDT.qty", 0.5}});
        frames = backtest_debug_frames::appendFrames(frames, std::move(results), runtime);
        benchmark::DoNotOptimize(backtest_figures::summaryFromRuntimeState(runtime));
        if (i % 4 == 0)
            shown = frames;
    }
    state.counters["frames"] = double(frames.size());
}
BENCHMARK(BM_DebugReplayProgressMessage)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StepOneBarToThePaintedWindow(benchmark::State& state)
{
    Translation::ensureRegistered();
    BenchHost host;
    host.frames = framesEndingAt(allFrames(), kBars - 1);
    const JsonObject finalState = makeState(kBars - 1);
    host.state = &finalState;
    // A run's log as the logs tab lists it (its newest 120).
    for (int k = 0; k < 150; ++k)
        host.logs.add(BlueprintLogRecord{kT0 + k * 1000, k % 9 == 0 ? QStringLiteral("ERROR") : QStringLiteral("INFO"),
                                         QStringLiteral("Bar %1 evaluated: compare node passed, entry waits").arg(k)});
    BluePrintsDebugController c(seeds(), &host);
    c.startLifecycle();
    c.syncDebugFrames(true);
    c.setActiveTab(BluePrintsDebugPanelTab(state.range(0)));
    BluePrintsDebugPage page(&c, [] {});
    page.resize(1500, 920);
    page.show();
    QApplication::processEvents();
    qint64 offset = kBars - 600;
    c.seekToPlaybackOffset(offset);
    for (auto _ : state) {
        offset += (offset % 2 == 0) ? 1 : -1;
        c.seekToPlaybackOffset(offset);
        QApplication::processEvents();
        page.repaint();
    }
    page.hide();
    c.closeLifecycle();
}
// Argument: the tab shown (0 node flow, 2 orders, 4 logs).
BENCHMARK(BM_StepOneBarToThePaintedWindow)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace morvi

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
