#pragma once

#include <memory>
#include <vector>

#include <QCoro/QCoroTask>

#include "blueprint_app/debug_replay/debug_replay_host.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"
#include "blueprint_core/services/templates.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "pages/window/blueprints_debug/blueprints_debug_controller.h"

namespace morvi::test {

constexpr qint64 kDebugT0 = 1699999980000;
constexpr qint64 kDebugBarMs = 15 * 60000;

// The editor's replay as a test drives it: flags, state and frames set by hand; a run waits until finished.
class FakeDebugReplayHost final : public DebugReplayHost
{
public:
    Rx<bool> backtest{false};
    Rx<bool> debug{false};
    Rx<int> revision{0};
    Rx<QString> revisionId;
    RxList<BlueprintLogRecord> logs;
    JsonObject state;
    BlueprintBacktestDebugFrameList frames;
    QStringList intervals;
    QStringList calls;
    DebugReplayRunSettings written;
    qint64 runStart = 0, runEnd = 0;
    QString runSymbol;
    std::shared_ptr<AsyncCompleter> runGate;
    int resets = 0;
    // The next run finds no historical data.
    bool noData = false;

    const Rx<bool>& backtestRunning() const override { return backtest; }
    const Rx<bool>& debugReplayRunning() const override { return debug; }
    const Rx<int>& runtimeStateRevision() const override { return revision; }
    const Rx<QString>& runtimeStateBlueprintId() const override { return revisionId; }
    const RxList<BlueprintLogRecord>& logRecords() const override { return logs; }
    const JsonObject& runtimeState(const QString&) const override { return state; }
    BlueprintBacktestDebugFrameList debugFrames(const QString&) const override { return frames; }
    double activeExecutionFeePercent() const override { return 0.05; }
    QStringList executionIntervals() const override { return intervals; }
    void openBlueprintTab(const QString& id) override { calls << QStringLiteral("open:") + id; }
    void resetBacktestSession() override
    {
        calls << QStringLiteral("reset");
        ++resets;
    }
    void writeExecutionSettings(const DebugReplayRunSettings& s) override
    {
        calls << QStringLiteral("settings");
        written = s;
    }
    QCoro::Task<void> runDebugReplay(qint64 start, qint64 end, QString symbol) override
    {
        calls << QStringLiteral("run");
        runStart = start;
        runEnd = end;
        runSymbol = symbol;
        if (noData)
            throw BlueprintReplayDataUnavailableException(QStringLiteral("Insufficient backtest data"));
        debug.set(true);
        runGate = std::make_shared<AsyncCompleter>();
        auto gate = runGate;
        co_await gate->wait();
        debug.set(false);
    }
    QCoro::Task<void> stopDebugReplay() override
    {
        calls << QStringLiteral("stop");
        if (runGate)
            runGate->complete();
        co_return;
    }
    void pauseDebugReplay() override { calls << QStringLiteral("pause"); }
    void resumeDebugReplay() override { calls << QStringLiteral("resume"); }

    void setState(JsonObject next, const QString& id = QStringLiteral("bp1"))
    {
        state = std::move(next);
        revisionId.set(id);
        revision.set(revision.value() + 1);
    }
    void setFrames(std::vector<BlueprintBacktestDebugFrame> next)
    {
        frames = BlueprintBacktestDebugFrameList(std::move(next));
    }
};

// A manual clock installed for one test.
struct ManualClockScope
{
    ManualClock clock;
    ManualClockScope() { Clock::setInstance(&clock); }
    ~ManualClockScope() { Clock::setInstance(nullptr); }
};

inline BluePrintsDebugSeeds debugSeeds()
{
    BluePrintsDebugSeeds s;
    s.blueprintId = QStringLiteral("bp1");
    s.blueprintName = QStringLiteral("Grid");
    s.symbol = QStringLiteral(" btcusdt ");
    s.marketType = QStringLiteral("futures");
    s.contractMode = QStringLiteral("USDT");
    s.interval = QStringLiteral("15m");
    s.startTimeMs = kDebugT0;
    s.endTimeMs = kDebugT0 + 600 * kDebugBarMs;
    s.initialCapital = 1000;
    s.leverage = 10;
    return s;
}

// Runtime state series of n quarter-hour bars for BTCUSDT (closes swinging around 100).
JsonObject debugSeriesState(int n, bool ohlc = true);

// A shipped template replayed with tracing on fixed candles, bar by bar through the engine: the traced results
// of every bar, the state after the last bar, and the frames the editor records of them.
struct TracedReplay
{
    std::vector<BlueprintRuntimeExecuteResult> results;
    JsonObject finalState;
    std::vector<BlueprintBacktestDebugFrame> frames;
    // States after each bar (only kept when asked).
    std::vector<JsonObject> states;
};
TracedReplay runTracedTemplate(const char* templateId, int bars, bool keepStates = false);

} // namespace morvi::test
