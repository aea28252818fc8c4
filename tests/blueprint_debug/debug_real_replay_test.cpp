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

// The table nodes of a scene: layer id, node id -> rows.
std::map<std::pair<QString, QString>, Json> tablesOf(const Json& scene)
{
    std::map<std::pair<QString, QString>, Json> out;
    for (const Json& l : JsonRead::array(scene, "layers"))
        for (const Json& n : JsonRead::array(l, "nodes"))
            if (JsonRead::str(n, "kind") == u"table")
                out[{JsonRead::str(l, "id"), JsonRead::str(n, "id")}] = JsonRead::field(n, "rows");
    return out;
}

// With the cursor held on a bar, the Variables tab's snapshot and the chart's tables are those of that bar: its
// index, time and price, and the table rows as they stood then, not those of a later bar of the same message.
TEST_F(DebugRealReplay, TheCursorsBarHasItsOwnSnapshotAndTables)
{
    const BlueprintDocument doc = createFromTemplate(QStringLiteral("tpl_demo_grid_trading"));
    auto c = open(doc, 3);
    auto run = startVoid(c->startDebugReplay());
    ASSERT_TRUE(spinUntil([&] { return run->done; }, 120000)) << logLines().join(u'\n').toStdString();
    ASSERT_FALSE(run->error);
    // Read whole, the state's typed lists are written back in their places.
    const BlueprintRunState held = editor->backtestRuntimeStates()[doc.id()];
    const JsonObject state = replay_progress::stateWithLists(held.json, held.scene.get());
    // The editor holds the run's plots typed: what follows is read from its columns.
    ASSERT_NE(held.columns(), nullptr);
    EXPECT_GT(held.columns()->count(), 0u);
    const JsonArray& closes = state.at("backtest.close.BTCUSDT").as_array();
    const auto finalTables = tablesOf(state.at("chart.visual.scene"));
    ASSERT_FALSE(finalTables.empty());
    int differingFromTheEnd = 0;
    for (const int offset : {20, 141, 270}) {
        SCOPED_TRACE(offset);
        c->seekToPlaybackOffset(offset);
        const qint64 bar = c->playbackDisplayBounds().first + offset;
        const JsonObject& snap = c->frameRuntimeSnapshot();
        ASSERT_FALSE(snap.empty());
        EXPECT_EQ(snap.at("barIndex").as_int64(), bar);
        EXPECT_EQ(snap.at("timeMs").as_int64(), c->playbackTimeline()[offset]);
        EXPECT_EQ(snap.at("currentPrice").to_number<double>(), closes[std::size_t(bar)].to_number<double>());
        const BlueprintBacktestDebugFrame* frame = c->currentPlaybackFrame();
        ASSERT_TRUE(frame);
        ASSERT_FALSE(frame->sceneTables.empty());
        const auto shown = tablesOf(c->appliedScene());
        for (const Json& t : frame->sceneTables) {
            const std::pair<QString, QString> key{JsonRead::str(t, "layer"), JsonRead::str(t, "id")};
            ASSERT_TRUE(shown.count(key)) << key.second.toStdString();
            EXPECT_EQ(shown.at(key), JsonRead::field(t, "rows"));
            differingFromTheEnd += finalTables.count(key) && finalTables.at(key) != JsonRead::field(t, "rows");
        }
    }
    EXPECT_GT(differingFromTheEnd, 0) << "the tables change over the run";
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
