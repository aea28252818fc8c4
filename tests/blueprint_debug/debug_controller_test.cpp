/*
 * Drives the debug controller against a fake replay host and a clock that moves only when a test
 * moves it. A test puts runtime state and frames into the host, then lets the controller pick them
 * up by a poll, a frame callback or a direct sync, and reads back the cursor, the frame list, the
 * traces or the candles. Replay runs are coroutines that stay pending at the host's gate until the
 * test completes it or stops the run. Because time stands still between steps, the checks can tell
 * what happens at once from what waits for the next frame.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/async_wait.h"
#include "common/i18n/translation.h"
#include "core/qix_chart_controller.h"
#include "debug_test_support.h"

namespace morvi::test {
namespace {

// Member order matters: the clock and the host are declared before the controller, so they are
// built first and destroyed after it. The destructor closes the lifecycle while all of them still
// exist.
struct Fixture
{
    ManualClockScope clockScope;
    FakeDebugReplayHost host;
    std::unique_ptr<BluePrintsDebugController> c;

    explicit Fixture(BluePrintsDebugSeeds seeds = debugSeeds())
    {
        Translation::ensureRegistered();
        c = std::make_unique<BluePrintsDebugController>(std::move(seeds), &host);
        c->startLifecycle();
    }
    ~Fixture()
    {
        if (c)
            c->closeLifecycle();
    }
    // Keeps the started tasks alive for the length of the test, so that their done and error
    // states can be read after they finish.
    std::vector<std::shared_ptr<StartedVoid>> runs;
    void go(QCoro::Task<void> task) { runs.push_back(startVoid(std::move(task))); }
    // Moves the clock by whole poll periods, so poll(3) covers three of them without any real
    // waiting.
    void poll(int times = 1) { clockScope.clock.advance(qint64(BluePrintsDebugController::kPollMs) * times); }
};

// The time follows from the bar number, so bar 5 lies five bar lengths after kDebugT0. Tests rely
// on this to check a frame by its time or by its bar alike.
BlueprintBacktestDebugFrame frameAt(qint64 bar, std::vector<BlueprintRuntimeNodeTrace> traces = {})
{
    BlueprintBacktestDebugFrame f;
    f.barIndex = bar;
    f.timeMs = kDebugT0 + bar * kDebugBarMs;
    f.nodeTraces = std::move(traces);
    return f;
}

// Both ends are included: framesOver(0, 5) gives six frames. A last bar below the first gives an
// empty list.
std::vector<BlueprintBacktestDebugFrame> framesOver(qint64 first, qint64 last)
{
    std::vector<BlueprintBacktestDebugFrame> out;
    for (qint64 b = first; b <= last; ++b)
        out.push_back(frameAt(b));
    return out;
}

TEST(DebugController, SeedsAreNormalised)
{
    struct Case
    {
        const char* market;
        double leverage;
        const char* wantMarket;
        double wantLeverage;
    };
    // Case and outer spaces do not matter. "Contract" and an empty market become futures, while
    // "swap" falls to spot. A leverage of 0 or below is replaced by 10, and 5 and 20 pass
    // unchanged.
    for (const Case& k : {Case{"Contract", 0, "futures", 10}, Case{"swap", -3, "spot", 10}, Case{"", 5, "futures", 5},
                          Case{" SPOT ", 20, "spot", 20}}) {
        BluePrintsDebugSeeds s = debugSeeds();
        s.marketType = QString::fromLatin1(k.market);
        s.leverage = k.leverage;
        Fixture f(s);
        EXPECT_EQ(f.c->marketType.value(), QString::fromLatin1(k.wantMarket)) << k.market;
        EXPECT_EQ(f.c->leverage.value(), k.wantLeverage) << k.market;
        EXPECT_EQ(f.c->symbol.value(), QStringLiteral("BTCUSDT"));
        EXPECT_EQ(f.c->feePercent.value(), 0.05) << "the fee comes from the editor at init";
    }
}

TEST(DebugController, SettersIgnoreBadValuesAndKeepTheRangeOrdered)
{
    Fixture f;
    // The new start lies past the present end at bar 600. Instead of being refused or leaving a
    // reversed range, the two are swapped into order, giving 600 to 1000.
    f.c->setDateRange(kDebugT0 + 1000 * kDebugBarMs, std::nullopt);
    EXPECT_EQ(f.c->startTimeMs.value(), kDebugT0 + 600 * kDebugBarMs) << "the old end becomes the start";
    EXPECT_EQ(f.c->endTimeMs.value(), kDebugT0 + 1000 * kDebugBarMs);
    f.c->setMarketType(QStringLiteral("spot"));
    // A contract mode has meaning only for futures, so spot empties it and the change back sets
    // USDT again.
    EXPECT_EQ(f.c->contractMode.value(), QString());
    f.c->setMarketType(QStringLiteral("futures"));
    EXPECT_EQ(f.c->contractMode.value(), QStringLiteral("USDT"));
    // Five refused inputs in a row: the values read below must still be those from before. Blank
    // text counts as empty for the symbol.
    f.c->setInitialCapital(0);
    f.c->setLeverage(-1);
    f.c->setFeePercent(-0.1);
    f.c->setSymbol(QStringLiteral("  "));
    f.c->setInterval(QString());
    EXPECT_EQ(f.c->initialCapital.value(), 1000);
    EXPECT_EQ(f.c->leverage.value(), 10);
    EXPECT_EQ(f.c->feePercent.value(), 0.05);
    EXPECT_EQ(f.c->symbol.value(), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(f.c->interval.value(), QStringLiteral("15m"));
    // Zero is a valid fee, unlike zero capital, so the lower bounds of the setters differ.
    f.c->setFeePercent(0);
    EXPECT_EQ(f.c->feePercent.value(), 0);
}

TEST(DebugController, StartWritesTheSettingsThenRunsTracedAndClearsStartingAtTheEnd)
{
    Fixture f;
    f.c->setLeverage(3);
    f.c->setSymbol(QStringLiteral("ethusdt"));
    f.go(f.c->startDebugReplay());
    // Nothing has been waited for yet, so these four calls are made within the start itself. The
    // settings come after the reset and before the run, which therefore sees them.
    EXPECT_EQ(f.host.calls, (QStringList{QStringLiteral("open:bp1"), QStringLiteral("reset"), QStringLiteral("settings"),
                                        QStringLiteral("run")}));
    EXPECT_TRUE(f.c->isStarting.value());
    EXPECT_TRUE(f.c->canStopReplay());
    EXPECT_FALSE(f.c->canStartReplay());
    EXPECT_EQ(f.host.written.marketType, QStringLiteral("futures"));
    EXPECT_EQ(f.host.written.contractMode, QStringLiteral("USDT"));
    EXPECT_EQ(f.host.written.leverage, 3);
    EXPECT_EQ(f.host.written.feePercent, 0.05);
    // The symbol was set in lower case and reaches the run in upper case.
    EXPECT_EQ(f.host.runSymbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(f.host.runStart, kDebugT0);
    f.host.runGate->complete();
    // The run's return is what clears the starting flag, so the test has to wait for the coroutine
    // to get past the gate.
    ASSERT_TRUE(spinUntil([&] { return !f.c->isStarting.value(); }));
    EXPECT_TRUE(f.c->canStartReplay());
}

TEST(DebugController, NoHistoricalDataEndsTheStartWithoutASync)
{
    Fixture f;
    f.host.noData = true;
    // The host does hold six frames. An empty local list at the end can therefore only mean that
    // no sync copied them.
    f.host.setFrames(framesOver(0, 5));
    f.go(f.c->startDebugReplay());
    ASSERT_TRUE(spinUntil([&] { return f.runs.back()->done; }));
    EXPECT_FALSE(f.runs.back()->error) << "the failure is the window's to show, not its caller's";
    EXPECT_FALSE(f.c->isStarting.value());
    EXPECT_TRUE(f.c->debugFrames().empty()) << "the final sync is skipped";
    EXPECT_TRUE(f.c->canStartReplay());
}

TEST(DebugController, AutoStartRunsOnceAndNotWhileABacktestRuns)
{
    {
        Fixture f;
        // A request only takes effect at the next frame, so two requests before it must still come
        // to a single run.
        f.c->requestAutoStart();
        f.c->requestAutoStart();
        f.clockScope.clock.runFrame();
        f.clockScope.clock.runFrame();
        EXPECT_EQ(f.host.calls.count(QStringLiteral("run")), 1);
        f.host.runGate->complete();
        ASSERT_TRUE(spinUntil([&] { return !f.c->isStarting.value(); }));
        // The first run has ended by now and a start would be possible again, which leaves the
        // request itself as the thing being refused.
        f.c->requestAutoStart();
        f.clockScope.clock.runFrame();
        EXPECT_EQ(f.host.calls.count(QStringLiteral("run")), 1) << "a controller auto-starts at most once";
    }
    {
        Fixture f;
        // The running backtest belongs to the host and was not started by this controller, yet it
        // holds back the automatic start.
        f.host.backtest.set(true);
        f.c->requestAutoStart();
        f.clockScope.clock.runFrame();
        EXPECT_EQ(f.host.calls.count(QStringLiteral("run")), 0);
    }
}

TEST(DebugController, ToggleWhileRunningPausesAtTheRuntimeBarAndResumesFollowing)
{
    Fixture f;
    f.go(f.c->startDebugReplay());
    JsonObject state = debugSeriesState(50);
    // The runtime's present bar is read from this key, so the poll moves the shown bar to 30, the
    // last of the frames.
    state["backtest.index"] = 30;
    f.host.setState(state);
    f.host.setFrames(framesOver(0, 30));
    f.poll();
    EXPECT_EQ(f.c->currentBarIndex(), 30);
    f.c->toggleReplayPlayback();
    EXPECT_TRUE(f.c->isRunningPaused());
    EXPECT_TRUE(f.host.calls.contains(QStringLiteral("pause")));
    // Pausing fixes the cursor at the bar shown at that moment. From here on the runtime's
    // progress and the shown bar are separate.
    EXPECT_FALSE(f.c->isFollowingRuntime.value());
    EXPECT_EQ(f.c->playbackCursorBar.value(), 30);
    // The runtime goes on a little before the worker holds; the cursor stays.
    state["backtest.index"] = 33;
    f.host.setState(state);
    f.host.setFrames(framesOver(0, 33));
    f.poll();
    EXPECT_EQ(f.c->playbackCursorBar.value(), 30);
    EXPECT_EQ(f.c->currentPlaybackFrame()->barIndex, 30);
    // Resuming gives up the held cursor and jumps to where the runtime is now, from 30 to 33,
    // rather than playing the three bars between.
    f.c->toggleReplayPlayback();
    EXPECT_FALSE(f.c->isRunningPaused());
    EXPECT_TRUE(f.c->isFollowingRuntime.value());
    EXPECT_EQ(f.c->currentBarIndex(), 33);
    f.host.runGate->complete();
}

TEST(DebugController, FrameSyncAppendsReplacesAndRecopiesAsTheSourceChanges)
{
    Fixture f;
    f.host.setFrames(framesOver(0, 9));
    EXPECT_TRUE(f.c->syncDebugFrames());
    // The address stands for the identity of the frame. Later comparisons with it tell a kept
    // frame from an equal copy.
    const auto* firstLast = f.c->debugFrames().back().get();
    // The editor replaces its last frame (same bar and time): nothing changed for an unforced sync.
    auto replaced = framesOver(0, 9);
    replaced.back().orderIntents.push_back(BlueprintRuntimeOrderIntent{});
    f.host.setFrames(replaced);
    EXPECT_FALSE(f.c->syncDebugFrames());
    EXPECT_EQ(f.c->debugFrames().back().get(), firstLast);
    // Appended frames keep the old ones.
    auto longer = framesOver(0, 14);
    f.host.setFrames(longer);
    EXPECT_TRUE(f.c->syncDebugFrames());
    EXPECT_EQ(f.c->debugFrames().size(), 15u);
    // Bar 9 is still the same object, so the longer source was appended to the list and not copied
    // afresh.
    EXPECT_EQ(f.c->debugFrames()[9].get(), firstLast);
    // The source trimmed its oldest: the local list is copied anew.
    f.host.setFrames(framesOver(5, 20));
    // Bars 5 to 20 are 16 frames. The frame times must be trimmed together with the frames, or the
    // two lists would no longer line up by index.
    EXPECT_TRUE(f.c->syncDebugFrames());
    ASSERT_EQ(f.c->debugFrames().size(), 16u);
    EXPECT_EQ(f.c->debugFrames().front()->barIndex, 5);
    EXPECT_EQ(f.c->frameTimes().front(), kDebugT0 + 5 * kDebugBarMs);
    // A source that shares its frames drops its oldest and adds one: the local list keeps the frames it had.
    const BlueprintBacktestDebugFrameList shared = f.host.frames;
    auto next = std::make_shared<BlueprintBacktestDebugFrame>(frameAt(21));
    next->orderIntents.push_back(BlueprintRuntimeOrderIntent{});
    // The 16 shared frames plus bar 21 are cut to the newest 10, which leaves bars 12 to 21. Index
    // 7 of the old list is bar 5 + 7 = 12, the new front.
    f.host.frames = shared.changed(0, {next}, 10);
    EXPECT_TRUE(f.c->syncDebugFrames());
    ASSERT_EQ(f.c->debugFrames().size(), 10u);
    EXPECT_EQ(f.c->debugFrames().front().get(), &shared[7]);
    EXPECT_EQ(f.c->debugFrames().back().get(), next.get());
    std::vector<qint64> times;
    for (qint64 b = 12; b <= 21; ++b)
        times.push_back(kDebugT0 + b * kDebugBarMs);
    EXPECT_EQ(f.c->frameTimes(), times);
}

TEST(DebugController, TheLocalMirrorKeepsTheNewest5000Frames)
{
    Fixture f;
    f.host.setFrames(framesOver(0, 4999));
    f.c->syncDebugFrames();
    // With following on, the sync could move the index by itself; off, any change comes from the
    // trimming alone.
    f.c->isFollowingRuntime.set(false);
    f.c->currentFrameIndex.set(10);
    // 5100 frames are 100 too many, so bars 0 to 99 go. The index 10 would become -90 and is held
    // at 0.
    f.host.setFrames(framesOver(0, 5099));
    f.c->syncDebugFrames();
    ASSERT_EQ(f.c->debugFrames().size(), 5000u);
    EXPECT_EQ(f.c->debugFrames().front()->barIndex, 100);
    EXPECT_EQ(f.c->frameTimes().size(), 5000u);
    EXPECT_EQ(f.c->currentFrameIndex.value(), 0) << "lowered by the surplus";
}

TEST(DebugController, PlaybackRangeAndCursorFollowTheRuntimeSeries)
{
    Fixture f;
    JsonObject state = debugSeriesState(40);
    // The playable range starts at this bar and not at 0: 40 bars from index 10 give bounds 10 to
    // 39 and a length of 30.
    state["backtest.startIndex"] = 10;
    state["backtest.index"] = 25;
    f.host.setState(state);
    f.host.setFrames(framesOver(10, 25));
    f.c->syncDebugFrames(true);
    EXPECT_EQ(f.c->resolvePlaybackBounds(), (std::pair<qint64, qint64>(10, 39)));
    EXPECT_EQ(f.c->playbackTimelineLength(), 30);
    EXPECT_EQ(f.c->playbackDisplayBounds(), (std::pair<qint64, qint64>(10, 39)));
    // Offsets count from the start of the range, so offset 5 is bar 10 + 5 = 15. The ratio divides
    // by the last offset, 29, so that the final bar gives exactly 1.
    f.c->seekToPlaybackOffset(5);
    EXPECT_EQ(f.c->playbackCursorBar.value(), 15);
    EXPECT_EQ(f.c->currentPlaybackFrame()->barIndex, 15);
    EXPECT_EQ(f.c->currentPlaybackDisplayBar(), 5);
    EXPECT_EQ(f.c->currentPlaybackDisplayTimeMs(), kDebugT0 + 15 * kDebugBarMs);
    EXPECT_NEAR(f.c->playbackProgressRatio(), 5.0 / 29.0, 1e-9);
    // Offset 28 is bar 38, inside the range but past bar 25, the last with a frame. The cursor may
    // stand there, with no frame to show.
    f.c->seekToPlaybackOffset(28);
    EXPECT_EQ(f.c->currentPlaybackFrame(), nullptr) << "no frame was recorded for bar 38";
    EXPECT_EQ(f.c->orderDecisionHint(), lookUpText(QStringLiteral("current_bar_no_triggered_nodes")));
    // An offset beyond the end stops at the last bar instead of being refused.
    f.c->seekToPlaybackOffset(999);
    EXPECT_EQ(f.c->playbackCursorBar.value(), 39);
}

TEST(DebugController, WithoutAChartSymbolTheTimelineIsTheFrameTimes)
{
    Fixture f;
    // No series state is set, only frames, so both the timeline and the bounds have to come from
    // the five frames of bars 3 to 7.
    f.host.setFrames(framesOver(3, 7));
    f.c->syncDebugFrames(true);
    const auto timeline = f.c->playbackTimeline();
    ASSERT_EQ(timeline.size(), 5u);
    EXPECT_EQ(timeline[0], kDebugT0 + 3 * kDebugBarMs);
    EXPECT_EQ(f.c->resolvePlaybackBounds(), (std::pair<qint64, qint64>(3, 7)));
}

TEST(DebugController, TabsAndSearchFilterTheTracesOfTheShownBar)
{
    Fixture f;
    auto trace = [](const char* id, const char* schema, const char* category, const char* phase, bool active,
                    std::optional<bool> cond, bool side = false) {
        BlueprintRuntimeNodeTrace t;
        t.nodeId = QString::fromLatin1(id);
        t.nodeName = QStringLiteral("Node ") + QString::fromLatin1(id);
        t.schemaId = QString::fromLatin1(schema);
        t.category = QString::fromLatin1(category);
        t.phase = QString::fromLatin1(phase);
        t.eventActive = active;
        t.conditionMatched = cond;
        t.sideEffectTriggered = side;
        return t;
    };
    // The traces differ by one property or another, so that a filter reading the wrong one changes
    // the lists below: "plot" and "plot2" differ in condition and side effect, "idle" has a
    // matched condition but no active event.
    std::vector<BlueprintRuntimeNodeTrace> traces{
        trace("sel", "market.symbol_selector", "logic", "event_flow", true, true),
        trace("plot", "chart.plot", "chart", "event_flow", true, true, false),
        trace("plot2", "chart.plot", "chart", "event_flow", true, std::nullopt, true),
        trace("rsi", "indicator.rsi", "indicator", "data_prepass", true, std::nullopt),
        trace("gt", "logic.compare", "logic", "event_flow", true, false),
        trace("ev", "event.on_bar", "event", "event_flow", true, std::nullopt),
        trace("idle", "logic.and", "logic", "event_flow", false, true),
    };
    traces[3].nodeName = QStringLiteral("RSI fast");
    f.host.setFrames({frameAt(0, traces)});
    f.c->syncDebugFrames(true);
    auto ids = [&] {
        QStringList out;
        for (const auto* t : f.c->filteredNodeTraces())
            out << t->nodeId;
        return out;
    };
    // Before any tab is chosen, "plot2" stays for its side effect and "gt" for its failed
    // condition. The selector, the plain plot, the prepass node, the event without a condition and
    // the inactive node drop out.
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("plot2"), QStringLiteral("gt")}));
    EXPECT_EQ(f.c->selectedNodeId.value(), std::optional<QString>(QStringLiteral("plot2")));
    // What counts here is that a condition has a value, true or false. Hence "idle" appears though
    // its event is not active, and "plot2" goes.
    f.c->setActiveTab(BluePrintsDebugPanelTab::condition);
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("sel"), QStringLiteral("plot"), QStringLiteral("gt"), QStringLiteral("idle")}));
    f.c->setActiveTab(BluePrintsDebugPanelTab::ui);
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("plot"), QStringLiteral("plot2")}));
    f.c->setActiveTab(BluePrintsDebugPanelTab::order);
    // The spaces around the word are trimmed before matching; no name or id here contains them.
    f.c->setNodeKeyword(QStringLiteral(" RSI "));
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("rsi")}));
    // The selected "plot2" is no longer in the list, so the selection moves to a trace that is
    // shown.
    EXPECT_EQ(f.c->selectedNodeId.value(), std::optional<QString>(QStringLiteral("rsi")));
    EXPECT_EQ(f.c->orderDecisionHint(), lookUpText(QStringLiteral("current_bar_no_open_position_condition_miss")));
}

TEST(DebugController, ClosingWhileTheReplayRunsStopsItAfterTheFrameAndStoresNothingMore)
{
    Fixture f;
    f.go(f.c->startDebugReplay());
    f.host.setState(debugSeriesState(30));
    f.host.setFrames(framesOver(0, 29));
    f.poll();
    ASSERT_EQ(f.c->debugFrames().size(), 30u);
    // Closing empties the list at once but puts off the host's stop to the next frame, which is
    // why the two are checked on either side of runFrame.
    f.c->closeLifecycle();
    EXPECT_TRUE(f.c->debugFrames().empty());
    EXPECT_FALSE(f.host.calls.contains(QStringLiteral("stop"))) << "the stop waits for the frame";
    // New frames are on offer again, so a poll or a forced sync still at work would fill the list.
    f.host.setFrames(framesOver(0, 40));
    f.poll(3);
    EXPECT_TRUE(f.c->debugFrames().empty()) << "a poll after the close stores nothing";
    EXPECT_FALSE(f.c->syncDebugFrames(true));
    f.clockScope.clock.runFrame();
    EXPECT_TRUE(f.host.calls.contains(QStringLiteral("stop")));
    // The replay's wait returns after the close: nothing is touched.
    ASSERT_TRUE(spinUntil([&] { return !f.host.debug.value(); }));
    // The flag stays set on purpose of this check: the coroutine resumes on a closed controller
    // and must not write to it, not even to clear the flag.
    EXPECT_TRUE(f.c->isStarting.value());
    EXPECT_FALSE(f.host.debug.value()) << "the stop leaves no running flag";
    // Without a window manager the replay state is cleared at once.
    EXPECT_EQ(f.host.resets, 2);
}

TEST(DebugController, AStopDuringTheRunEndsItAndLeavesTheWindowIdle)
{
    Fixture f;
    f.go(f.c->startDebugReplay());
    ASSERT_TRUE(f.host.debug.value());
    // The run gate is never completed here; the stop alone has to bring the waiting start to its
    // end.
    f.go(f.c->stopDebugReplay());
    ASSERT_TRUE(spinUntil([&] { return !f.c->isStarting.value(); }));
    EXPECT_FALSE(f.host.debug.value());
    EXPECT_FALSE(f.c->canStopReplay());
    EXPECT_TRUE(f.c->canStartReplay());
}

TEST(DebugChartCache, CandlesFollowTheShownBarWithinTheCap)
{
    Fixture f;
    // The false leaves the series without open values, to reach the fallback checked below.
    f.host.setState(debugSeriesState(30, false));
    f.c->isFollowingRuntime.set(false);
    f.c->playbackCursorBar.set(12);
    f.c->applyChartFrame(true);
    // A cursor at bar 12 shows bars 0 to 12, hence 13 candles. Following is turned off first, so
    // that the cursor and not the runtime decides the end.
    ASSERT_EQ(f.c->chartCandles().size(), 13);
    const auto& c = f.c->chartCandles().last();
    EXPECT_EQ(c.open, c.close) << "no open series";
    EXPECT_EQ(c.high, c.close);
    EXPECT_EQ(c.low, c.close);
    EXPECT_EQ(c.volume, 0);
    EXPECT_EQ(f.c->currentPrice(), c.close);

    f.host.setState(debugSeriesState(8000));
    f.c->playbackCursorBar.set(7999);
    f.c->applyChartFrame(true);
    EXPECT_EQ(f.c->chartCandles().size(), BluePrintsDebugController::kMaxChartCandles);
    // The window ends at the cursor and is cut at its old end: bars 800 to 7999 are 7200 candles.
    EXPECT_EQ(f.c->cacheStart(), 800);
    EXPECT_EQ(f.c->cacheEnd(), 7999);
    EXPECT_EQ(f.c->chartCandles().first().timestamp, kDebugT0 + 800 * kDebugBarMs);
}

// Moving the cursor back within the chart-area throttle still asks the chart to redraw: otherwise it keeps
// the candles after the shown bar.
TEST(DebugChartSync, ASeekBackRedrawsTheChartAtOnce)
{
    Fixture f;
    f.host.setState(debugSeriesState(200));
    f.host.setFrames(framesOver(0, 199));
    f.c->syncDebugFrames(true);
    f.c->applyChartFrame(true);
    ASSERT_EQ(f.c->chartCandles().size(), 200);
    // The signal is compared with its earlier value and not a fixed number, since the applies
    // above may already have raised it.
    const int before = f.c->chartUiSignal.value();
    f.c->seekToPlaybackOffset(13);
    EXPECT_EQ(f.c->chartCandles().size(), 14);
    EXPECT_EQ(f.c->chartCandles().last().timestamp, kDebugT0 + 13 * kDebugBarMs);
    EXPECT_GT(f.c->chartUiSignal.value(), before);
    // On again from the shortened list, then back once more: the same candles a build from nothing gives.
    f.c->seekToPlaybackOffset(40);
    f.c->seekToPlaybackOffset(39);
    // Offset 39 leaves bars 0 to 39. Checking the time of each candle finds a gap or a doubled bar
    // that the count alone would miss.
    ASSERT_EQ(f.c->chartCandles().size(), 40);
    for (qsizetype i = 0; i < 40; ++i)
        ASSERT_EQ(f.c->chartCandles()[i].timestamp, kDebugT0 + i * kDebugBarMs) << i;
}

TEST(DebugChartSync, TimerAppliesAreCoalescedAtLeast50msApart)
{
    Fixture f;
    JsonObject state = debugSeriesState(100);
    state["backtest.index"] = 10;
    f.host.setState(state);
    f.host.debug.set(true);
    f.c->scheduleChartSync();
    // The first apply has no predecessor to keep its distance from, so it is due at once, without
    // 50 ms of waiting.
    f.clockScope.clock.advance(0);
    EXPECT_EQ(f.c->lastAppliedDisplayEndIndex(), 10);
    // Two updates fall within one waiting period. Bar 11 is overwritten before the timer fires,
    // and only the state present at that moment, bar 12, is applied.
    state["backtest.index"] = 11;
    f.host.setState(state);
    state["backtest.index"] = 12;
    f.host.setState(state);
    f.clockScope.clock.advance(49);
    EXPECT_EQ(f.c->lastAppliedDisplayEndIndex(), 10) << "not before 50 ms";
    f.clockScope.clock.advance(1);
    EXPECT_EQ(f.c->lastAppliedDisplayEndIndex(), 12) << "one apply for both updates";
    f.host.debug.set(false);
}

} // namespace
} // namespace morvi::test
