// The window's controller over the real editor and its backtest worker, with the candles of the fake Binance.
#include <gtest/gtest.h>

#include "blueprint_execution/execution_fixture.h"
#include "debug_test_support.h"
#include "support/async_wait.h"

namespace morvi::test {
namespace {

constexpr qint64 k15m = 900'000;

class DebugRealReplay : public ExecutionCase
{
protected:
    std::unique_ptr<BluePrintsDebugController> open(const BlueprintDocument& doc, int days)
    {
        host = std::make_unique<BlueprintControllerDebugReplayHost>(*editor);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        BluePrintsDebugSeeds s = debugSeeds();
        s.blueprintId = doc.id();
        s.endTimeMs = now - now % k15m - 1;
        s.startTimeMs = s.endTimeMs + 1 - days * 86'400'000LL;
        s.leverage = 4;
        auto c = std::make_unique<BluePrintsDebugController>(s, host.get());
        c->startLifecycle();
        return c;
    }
    std::unique_ptr<BlueprintControllerDebugReplayHost> host;
};

// A debug replay of a shipped template records frames the window mirrors, with the run settings written into
// the blueprint's execution settings first.
TEST_F(DebugRealReplay, ATemplateReplayLeavesFramesTheWindowShows)
{
    const BlueprintDocument doc = createFromTemplate(QStringLiteral("tpl_simple_trend_trading"));
    auto c = open(doc, 3);
    auto run = startVoid(c->startDebugReplay());
    ASSERT_TRUE(spinUntil([&] { return run->done; }, 120000)) << logLines().join(u'\n').toStdString();
    ASSERT_FALSE(run->error);
    EXPECT_FALSE(editor->isDebugReplayRunning.value());
    EXPECT_FALSE(c->isStarting.value());
    EXPECT_EQ(editor->activeExecutionLeverage(), 4.0) << "the window's leverage is the run's";
    ASSERT_FALSE(c->debugFrames().empty());
    EXPECT_LE(c->debugFrames().size(), 1200u);
    EXPECT_EQ(c->chartSymbol(), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(c->playbackTimelineLength(), 288);
    EXPECT_FALSE(c->chartCandles().isEmpty());
    c->seekToPlaybackOffset(100);
    EXPECT_EQ(c->chartCandles().last().timestamp, c->playbackTimeline()[100]) << "the chart ends at the shown bar";
    c->closeLifecycle();
}

// The frames of one progress batch share one snapshot, of the state after that batch: a frame keeps its own bar
// index and time, and its snapshot is never of an earlier bar.
TEST_F(DebugRealReplay, FramesOfABatchShareTheSnapshotAfterIt)
{
    const BlueprintDocument doc = createFromTemplate(QStringLiteral("tpl_demo_grid_trading"));
    auto c = open(doc, 3);
    auto run = startVoid(c->startDebugReplay());
    ASSERT_TRUE(spinUntil([&] { return run->done; }, 120000)) << logLines().join(u'\n').toStdString();
    ASSERT_FALSE(run->error);
    int sharedWithALaterBar = 0;
    const JsonObject* previous = nullptr;
    qint64 previousBar = -1;
    for (const int offset : {20, 21, 22, 141, 270}) {
        SCOPED_TRACE(offset);
        c->seekToPlaybackOffset(offset);
        const qint64 bar = c->playbackDisplayBounds().first + offset;
        const BlueprintBacktestDebugFrame* frame = c->currentPlaybackFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->barIndex, bar);
        EXPECT_EQ(frame->timeMs, c->playbackTimeline()[offset]);
        const JsonObject& snap = c->frameRuntimeSnapshot();
        ASSERT_FALSE(snap.empty());
        EXPECT_GE(snap.at("barIndex").as_int64(), bar);
        if (previous && previousBar == bar - 1 && *previous == snap)
            ++sharedWithALaterBar;
        previous = &frame->runtimeSnapshot;
        previousBar = bar;
    }
    EXPECT_GT(sharedWithALaterBar, 0) << "neighbouring bars of one batch show the same snapshot";
    c->closeLifecycle();
}

// A stop while the replay runs ends it: no running flag is left on the editor, and the window can start again.
TEST_F(DebugRealReplay, AStopDuringTheRunLeavesNoRunningFlag)
{
    const BlueprintDocument doc = createFromTemplate(QStringLiteral("tpl_demo_grid_trading"));
    editor->setReplayPaced(true);
    auto c = open(doc, 20);
    auto run = startVoid(c->startDebugReplay());
    ASSERT_TRUE(spinUntil([&] { return editor->isDebugReplayRunning.value() && !c->debugFrames().empty(); }, 120000))
        << logLines().join(u'\n').toStdString();
    auto stop = startVoid(c->stopDebugReplay());
    ASSERT_TRUE(spinUntil([&] { return run->done && stop->done; }, 60000));
    EXPECT_FALSE(editor->isDebugReplayRunning.value());
    EXPECT_FALSE(editor->isBacktestRunning.value());
    EXPECT_FALSE(c->isStarting.value());
    EXPECT_TRUE(c->canStartReplay());
    EXPECT_EQ(logCount(QStringLiteral("Debug Replay completed")), 0) << "stopped before its end\n"
                                                                     << logLines().join(u'\n').toStdString();
    c->closeLifecycle();
}

} // namespace
} // namespace morvi::test
