#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/window/backtest/back_test_controller.h"
#include "pages/window/chart_window/detached_task.h"

namespace morvi::test {

// The editor as the window sees it, driven by the case: a stored state per blueprint and the run flags.
class FakeBacktestPort final : public BacktestEditorPort
{
public:
    Rx<bool> running{false};
    Rx<bool> paused{false};
    Rx<bool> debugRunning{false};
    Rx<int> revision{0};
    Rx<BlueprintBacktestSummary> summaryValue;
    RxList<BlueprintOrderRecord> orders;
    RxList<BlueprintLogRecord> logs;
    QHash<QString, JsonObject> states;
    QStringList blueprints{QStringLiteral("bp")};
    int runs = 0;
    int stops = 0;
    int pauses = 0;
    int resumes = 0;
    int resets = 0;
    std::vector<BacktestExecutionParams> applied;
    QStringList appliedTo;
    QStringList ranIds;
    std::vector<std::pair<qint64, qint64>> ranRanges;
    // A stop leaves the flag up for this many stop calls (a replay that winds down slowly).
    int stopsIgnored = 0;
    std::optional<QString> failure;
    std::function<void()> onRun;

    Rx<bool>& backtestRunning() override { return running; }
    Rx<bool>& backtestPaused() override { return paused; }
    Rx<bool>& debugReplayRunning() override { return debugRunning; }
    Rx<int>& runtimeStateRevision() override { return revision; }
    Rx<BlueprintBacktestSummary>& summary() override { return summaryValue; }
    RxList<BlueprintOrderRecord>& orderRecords() override { return orders; }
    RxList<BlueprintLogRecord>& logRecords() override { return logs; }
    const JsonObject& runtimeState(const QString& id) override
    {
        static const JsonObject empty;
        const auto it = states.constFind(id);
        return it == states.constEnd() ? empty : *it;
    }
    bool hasBlueprint(const QString& id) override { return blueprints.contains(id); }
    void openBlueprintTab(const QString&) override {}
    void resetBacktestSession() override { ++resets; }
    void applyExecutionSettings(const QString& id, const BacktestExecutionParams& p) override
    {
        appliedTo << id;
        applied.push_back(p);
    }
    double feePercent(const QString&) override { return 0.04; }
    BlueprintTradeMountOrderDirectionMode orderDirectionMode(const QString&) override
    {
        return BlueprintTradeMountOrderDirectionMode::normal;
    }
    QStringList executionIntervals() override { return {QStringLiteral("15m"), QStringLiteral("1h")}; }
    QCoro::Task<std::optional<QString>> runBacktestReplay(QString id, qint64 start, qint64 end, QString) override
    {
        ranIds << id;
        ranRanges.emplace_back(start, end);
        const int run = ++runs;
        if (onRun)
            onRun();
        // The replay lasts while the case keeps the flag up (and no later run replaced it).
        while (running.value() && runs == run)
            co_await sleepFor(10);
        co_return failure;
    }
    QCoro::Task<void> stopToolbarExecution() override
    {
        ++stops;
        if (stopsIgnored > 0)
            --stopsIgnored;
        else
            running.set(false);
        co_return;
    }
    void pauseReplay() override
    {
        ++pauses;
        paused.set(true);
    }
    void resumeReplay() override
    {
        ++resumes;
        paused.set(false);
    }

    // Moves the run to a bar: the series up to n bars stay, the index moves, the revision bumps.
    void setState(JsonObject state, const QString& id = QStringLiteral("bp"))
    {
        states.insert(id, std::move(state));
        revision.set(revision.value() + 1);
    }
};

// n bars of BTCUSDT one minute apart from t0, closes 100 + i.
inline JsonObject barsState(int n, int index, qint64 t0 = 1'700'000'000'000)
{
    JsonArray t, o, h, l, c;
    for (int i = 0; i < n; ++i) {
        t.emplace_back(t0 + qint64(i) * 60000);
        o.emplace_back(100.0 + i);
        h.emplace_back(101.0 + i);
        l.emplace_back(99.0 + i);
        c.emplace_back(100.5 + i);
    }
    return JsonObject{{"backtest.primarySymbol", "BTCUSDT"}, {"backtest.time.BTCUSDT", t}, {"backtest.open.BTCUSDT", o},
                      {"backtest.high.BTCUSDT", h},          {"backtest.low.BTCUSDT", l},  {"backtest.close.BTCUSDT", c},
                      {"backtest.startIndex", 0},            {"backtest.index", index}};
}

// A controller on a fake editor and a manual clock.
class BacktestWindowCase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::setInstance(&clock);
        BackTestController::Args args;
        args.blueprintId = QStringLiteral("bp");
        args.blueprintName = QStringLiteral("Grid");
        args.symbol = QStringLiteral("btcusdt");
        args.interval = QStringLiteral("15m");
        controller = std::make_unique<BackTestController>(args, &port);
        controller->startLifecycle();
    }
    void TearDown() override
    {
        if (controller)
            controller->closeLifecycle();
        controller.reset();
        clock.runFrame();
        clock.advance(2000);
        Clock::setInstance(nullptr);
    }

    // Starts a run and leaves it running at bar 0.
    void startRun(int bars = 50)
    {
        port.onRun = [this, bars] {
            port.running.set(true);
            port.setState(barsState(bars, 0));
        };
    }

    ManualClock clock;
    FakeBacktestPort port;
    std::unique_ptr<BackTestController> controller;
};

} // namespace morvi::test
