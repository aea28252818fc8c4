// The backtest window's controller: parameters, runs, the frames it captures from a run and plays back, the
// chart data and the figures at the shown frame.
#include "backtest_window/backtest_window_fixture.h"

#include <QCoreApplication>
#include <QLabel>

#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "pages/window/backtest/back_test_widgets.h"
#include "visuals/qix_visual_controller.h"

namespace morvi::test {
namespace {

// Each row goes through a fresh controller, and the values are read between startLifecycle and
// closeLifecycle. Symbol, market and interval are trimmed and the symbol is put in upper case.
// Blank or unusable arguments get defaults: row 1 gives no market, no interval and leverage 0 and
// ends with futures, 15m and 10, and leverage -3 in row 2 also becomes 10. A blank market means
// futures, while "swap" ends as spot.
TEST(BacktestParameters, WindowArgumentsAreNormalised)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    FakeBacktestPort port;
    struct Case
    {
        const char* symbol;
        const char* market;
        const char* interval;
        double leverage;
        const char* wantSymbol;
        const char* wantMarket;
        const char* wantInterval;
        double wantLeverage;
    } cases[] = {
        {" btcusdt ", "", "", 0, "BTCUSDT", "futures", "15m", 10},
        {"ethusdt", "CONTRACT", " 1h ", -3, "ETHUSDT", "futures", "1h", 10},
        {"ETHUSDT", "swap", "4h", 20, "ETHUSDT", "spot", "4h", 20},
        {"ETHUSDT", " Spot ", "1d", 2, "ETHUSDT", "spot", "1d", 2},
    };
    for (const Case& c : cases) {
        BackTestController::Args a;
        a.blueprintId = QStringLiteral("bp");
        a.symbol = QLatin1String(c.symbol);
        a.marketType = QLatin1String(c.market);
        a.interval = QLatin1String(c.interval);
        a.leverage = c.leverage;
        // The controller is given the port's address, so the port is declared before the loop and
        // outlives every controller made in it.
        BackTestController ctl(a, &port);
        ctl.startLifecycle();
        EXPECT_EQ(ctl.effectiveSymbol(), QLatin1String(c.wantSymbol));
        EXPECT_EQ(ctl.effectiveMarketType(), QLatin1String(c.wantMarket));
        EXPECT_EQ(ctl.effectiveInterval(), QLatin1String(c.wantInterval));
        EXPECT_EQ(ctl.selectedLeverage.value(), c.wantLeverage);
        EXPECT_DOUBLE_EQ(ctl.selectedFeePercent.value(), 0.04) << "the fee comes from the editor once initialised";
        ctl.closeLifecycle();
    }
    // The clock is a local object, so the global pointer to it is cleared before the test returns.
    // The loop uses EXPECT and no ASSERT, so a failed row cannot skip this line.
    Clock::setInstance(nullptr);
}

// All steps act on one controller, so each expectation builds on the value the step before it left
// behind. Moving or removing a step changes what the later ones prove.
TEST_F(BacktestWindowCase, SettersStoreOnlyAcceptableChanges)
{
    BackTestController& c = *controller;
    c.setFeePercent(0);
    EXPECT_EQ(c.selectedFeePercent.value(), 0);
    c.setFeePercent(0.05);
    // The stored fee is 0.05 at this point, so a negative fee that was clamped to 0 instead of
    // ignored would show up in the next check.
    c.setFeePercent(-0.1);
    EXPECT_EQ(c.selectedFeePercent.value(), 0.05) << "a negative fee is ignored";
    c.setInitialCapital(500);
    for (double ignored : {0.0, -5.0})
        c.setInitialCapital(ignored);
    EXPECT_EQ(c.selectedInitialCapital.value(), 500) << "a capital at or below zero is ignored";
    c.setInitialCapital(5);
    EXPECT_EQ(c.selectedInitialCapital.value(), 5) << "a small capital is stored as given";
    c.updateLeverage(200);
    EXPECT_EQ(c.selectedLeverage.value(), 200) << "a large leverage is stored as given";
    c.setFeePercent(10);
    EXPECT_EQ(c.selectedFeePercent.value(), 10) << "a large fee is stored as given";
    c.updateLeverage(7);
    for (double ignored : {0.0, -2.0})
        c.updateLeverage(ignored);
    EXPECT_EQ(c.selectedLeverage.value(), 7) << "a leverage at or below zero is ignored";
    c.setInitialCapital(1000);
    // The difference of 1e-8 is large enough to exist in a double but too small to count as a
    // change. The comparison below is exact, so it fails if the new value is stored.
    c.setInitialCapital(1000 + 1e-8);
    EXPECT_EQ(c.selectedInitialCapital.value(), 1000);
    c.updateLeverage(25);
    EXPECT_EQ(c.selectedLeverage.value(), 25);

    c.setMarketType(QStringLiteral("spot"));
    // The contract mode follows the market type: spot empties it, and a futures market sets it to
    // USDT. The singular "future" is accepted too.
    EXPECT_EQ(c.selectedContractMode.value(), QString());
    c.setMarketType(QStringLiteral("future"));
    EXPECT_EQ(c.selectedContractMode.value(), QStringLiteral("USDT"));

    c.setDateRange(1000, 2000);
    // A bound passed as nullopt is not a request to clear it. The stored range is 1000 to 2000, so
    // a start of 3000 would turn it round, and the end is pulled to 3000. The next call does the
    // reverse: an end of 500 pulls the start down from 3000 to 500.
    c.setDateRange(3000, std::nullopt);
    EXPECT_EQ(c.selectedEndTimeMs.value(), 3000) << "a start after the end moves the end";
    c.setDateRange(std::nullopt, 500);
    EXPECT_EQ(c.selectedStartTimeMs.value(), 500) << "an end before the start moves the start";
    EXPECT_EQ(c.selectedEndTimeMs.value(), 500);

    // The text "opposite" is read as another word for the reverse mode.
    c.setOrderDirectionMode(QStringLiteral("opposite"));
    EXPECT_EQ(c.selectedOrderDirectionMode.value(), BlueprintTradeMountOrderDirectionMode::reverse);
}

// The range a trader chose is the one the run asks for; a window opened again on the same blueprint opens on
// its caller's range. The settings are read and written for the window's own blueprint.
TEST_F(BacktestWindowCase, TheChosenRangeIsRunAndTheNextWindowOpensOnItsRequest)
{
    controller->setDateRange(1'700'000'000'000, 1'700'100'000'000);
    // This prepares the fake port; the run itself is counted once startBacktest asks the port for
    // it.
    startRun();
    runDetached(controller->startBacktest());
    ASSERT_EQ(port.runs, 1);
    EXPECT_EQ(port.ranRanges.back(), (std::pair<qint64, qint64>(1'700'000'000'000, 1'700'100'000'000)));
    EXPECT_EQ(port.ranIds, QStringList{QStringLiteral("bp")});
    EXPECT_EQ(port.appliedTo, QStringList{QStringLiteral("bp")});
    // The run is ended and the clock moved on before the window closes, so this close does not
    // have to stop a running replay. That case has a test of its own further down.
    port.running.set(false);
    clock.advance(20);
    controller->closeLifecycle();
    // The first controller is destroyed here explicitly. Assigning the new one directly would
    // build it while the old one still existed, and the two would overlap on the same port.
    controller.reset();

    BackTestController::Args args;
    args.blueprintId = QStringLiteral("bp");
    args.symbol = QStringLiteral("BTCUSDT");
    args.startTimeMs = 1'600'000'000'000;
    args.endTimeMs = 1'600'100'000'000;
    controller = std::make_unique<BackTestController>(args, &port);
    controller->startLifecycle();
    // The first window used the same blueprint with a range starting at 1'700'000'000'000. Reading
    // 1'600'000'000'000 here shows that the earlier choice did not carry over to a window opened
    // with its own range.
    EXPECT_EQ(controller->selectedStartTimeMs.value(), 1'600'000'000'000);
    EXPECT_EQ(controller->selectedEndTimeMs.value(), 1'600'100'000'000);
}

// The rows stand on both sides of each limit, because the upper limits are inclusive: 2000 still
// gives 60 ms and 2001 gives 90, a span of 240 still steps by 12 and 241 by 48. A size of 0 means
// no minimum interval at all.
TEST(BacktestPlaybackTables, ThrottleAndSeekStepGoByDataSize)
{
    const std::pair<qint64, qint64> throttle[] = {{0, 0}, {1, 60}, {2000, 60}, {2001, 90}, {8000, 90},
                                                 {8001, 130}, {24000, 130}, {24001, 180}};
    for (const auto& [n, ms] : throttle)
        EXPECT_EQ(BackTestController::chartFrameMinIntervalMs(n), ms) << n;
    const std::pair<qint64, qint64> steps[] = {{0, 12}, {240, 12}, {241, 48}, {2400, 48}, {2401, 160}, {24000, 160}, {24001, 400}};
    for (const auto& [span, step] : steps)
        EXPECT_EQ(BackTestController::seekStepForSpan(span), step) << span;
}

TEST_F(BacktestWindowCase, ARunIsCapturedBarByBarAndPlayedBack)
{
    BackTestController& c = *controller;
    startRun(30);
    // Both requests are made before the clock runs a frame, so the check below covers two requests
    // that are pending together.
    c.requestAutoStart();
    c.requestAutoStart();
    clock.runFrame();
    clock.advance(0);
    EXPECT_EQ(port.runs, 1) << "auto-start acts once";
    ASSERT_EQ(port.applied.size(), 1u);
    EXPECT_EQ(port.applied[0].interval, QStringLiteral("15m"));
    EXPECT_FALSE(c.canRestartBacktest()) << "a running, unpaused replay is not restarted";

    // The loop begins at bar 1 because starting the run has already delivered bar 0. The 29 bars
    // sent here make 30 frames, with the last at index 29.
    for (int bar = 1; bar < 30; ++bar) {
        port.setState(barsState(30, bar));
        clock.advance(BackTestController::kTickMs);
    }
    EXPECT_EQ(c.playbackFrameCount(), 30);
    EXPECT_EQ(c.currentPlaybackSourceIndex(), 29) << "the cursor follows the live end";
    EXPECT_TRUE(c.hasChartData.value());
    EXPECT_EQ(c.chartData().size(), 30);

    // The same bar again replaces the newest frame; a smaller bar starts a new run.
    port.setState(barsState(30, 29));
    EXPECT_EQ(c.playbackFrameCount(), 30);

    // The run ends; playing from the end starts again at the first frame and pauses itself at the last.
    port.running.set(false);
    clock.advance(20);
    EXPECT_TRUE(c.hasCompletedRun.value());
    // The cursor stands at the last frame, where there is nothing left to play, so the toggle has
    // to rewind to 0 as well as start.
    c.togglePlayback();
    EXPECT_EQ(c.playbackCursor.value(), 0);
    EXPECT_TRUE(c.isPlaybackRunning());
    // What the figures read at each published change: played to the end, they stand at the last bar.
    qint64 shownTime = -1;
    QObject::connect(c.playbackRevision.notifier(), &RxNotifier::changed, [&] { shownTime = c.runtimeSnapshot().timeMs; });
    // Playback moves one frame per tick here: five ticks from frame 0 reach frame 5, and the chart
    // then holds the six candles of bars 0 to 5.
    clock.advance(BackTestController::kTickMs * 5);
    EXPECT_EQ(c.playbackCursor.value(), 5);
    EXPECT_EQ(c.chartData().size(), 6) << "candles up to the shown bar only";
    // Only 24 ticks are needed to get from frame 5 to frame 29. The 16 extra ones show that the
    // cursor stops at the last frame and does not wrap or run past it.
    clock.advance(BackTestController::kTickMs * 40);
    EXPECT_EQ(c.playbackCursor.value(), 29);
    EXPECT_EQ(shownTime, c.runtimeSnapshot().timeMs) << "the figures are not left a bar behind at the end";
    // The equality above would also hold if both readings had no time, so a real bar time is asked
    // for separately.
    EXPECT_GT(shownTime, 0);
    EXPECT_TRUE(c.playbackPaused.value());
    EXPECT_FALSE(c.isPlaybackRunning());
    EXPECT_TRUE(c.canRestartBacktest());
}

// The editor publishes a progress message's state, then the figures worked out from it: each frame keeps the
// figures of its own bar, so a seek shows them beside that bar's snapshot.
TEST_F(BacktestWindowCase, EachFrameHoldsTheFiguresOfItsOwnBar)
{
    BackTestController& c = *controller;
    startRun(20);
    runDetached(c.startBacktest());
    clock.advance(0);
    // Every bar gets figures of its own, for example 30 profit, 3 trades and 1.5 in fees at bar 3.
    // A frame that took its neighbour's figures would therefore fail the comparison.
    const auto figuresAt = [](int bar) {
        return BlueprintBacktestSummary{.netProfit = 10.0 * bar, .closedTradeCount = bar, .totalFees = 0.5 * bar};
    };
    port.summaryValue.set(figuresAt(0));
    for (int bar = 1; bar < 20; ++bar) {
        // The order of these two calls matters. The state creates the frame for the bar and the
        // summary then belongs to that newest frame; the other way round, the figures of bar 4
        // would arrive while bar 3 was still the newest.
        port.setState(barsState(20, bar));
        port.summaryValue.set(figuresAt(bar));
        clock.advance(BackTestController::kTickMs);
    }
    port.running.set(false);
    clock.advance(20);
    for (const int bar : {3, 11, 19}) {
        // Progress is a fraction of the last bar index, which is 19 for 20 bars, so bar 11 is
        // asked for as 11/19.
        c.seekPlaybackProgress(double(bar) / 19);
        ASSERT_EQ(c.currentPlaybackSourceIndex(), bar);
        EXPECT_EQ(c.playbackSummary(), figuresAt(bar)) << "bar " << bar;
    }
}

// A frame of the live run reads its trades out of the editor's list, as of its bar: a trade closed later shows
// open, one opened later is left out. A frame whose bar has no time shows its own list: the frame captured when
// the run ended keeps a copy, the others read the editor's list as it is.
TEST_F(BacktestWindowCase, AFrameShowsTheTradesAsOfItsBarWithoutACopyOfItsOwn)
{
    BackTestController& c = *controller;
    startRun(10);
    runDetached(c.startBacktest());
    // Trades are placed on a one-minute grid counted from t0, so the trade of bar 2 opens at t0 +
    // 120000 ms. The expectations rely on the bars of the state lying on the same grid.
    const qint64 t0 = 1'700'000'000'000;
    auto trade = [&](int openBar) {
        BlueprintOrderRecord r;
        r.timeMs = t0 + openBar * 60000;
        r.symbol = QStringLiteral("BTCUSDT");
        r.side = QStringLiteral("BUY");
        r.openAmount = 100;
        return r;
    };
    for (int bar = 1; bar <= 6; ++bar) {
        port.orders.update([&](std::vector<BlueprintOrderRecord>& list) {
            if (bar == 2)
                list.push_back(trade(2));
            if (bar == 5) {
                // The first trade is closed before the second is appended, because list.back()
                // would refer to the new trade afterwards.
                list.back().closeTimeMs = t0 + 5 * 60000;
                list.back().realizedPnl = 3;
                list.push_back(trade(5));
            }
        });
        port.setState(barsState(10, bar));
    }
    // Bar 0 came with the start of the run and bars 1 to 6 from the loop, so the frame number
    // equals the bar number in the checks below.
    ASSERT_EQ(c.playbackFrameCount(), 7);
    auto shownAt = [&](int frame) {
        // The cursor is set directly, without a seek, so the frame number picks the frame exactly
        // and no search for the nearest one is involved.
        c.playbackCursor.set(frame);
        return c.orderRecords();
    };
    // Both trades are in the editor's list by now, but they open at bars 2 and 5, so frame 1 must
    // leave out both.
    EXPECT_TRUE(shownAt(1).empty());
    ASSERT_EQ(shownAt(3).size(), 1u);
    EXPECT_EQ(shownAt(3)[0].closeTimeMs, 0) << "closed later, open at bar 3";
    ASSERT_EQ(shownAt(6).size(), 2u);
    EXPECT_EQ(shownAt(6)[0].realizedPnl, 3);

    // The symbol changed after the run: the frames' bars have no time of the shown symbol.
    port.running.set(false);
    const int last = c.playbackFrameCount() - 1;
    c.setSymbol(QStringLiteral("ETHUSDT"));
    // The list now holds three trades, with the new one in front. The state sent next is captured
    // after the run has ended, and that frame is the one expected to keep a copy.
    port.orders.update([&](std::vector<BlueprintOrderRecord>& list) { list.insert(list.begin(), trade(7)); });
    port.setState(barsState(10, 7));
    ASSERT_EQ(c.playbackFrameCount(), last + 2);
    EXPECT_EQ(shownAt(last + 1).size(), 3u) << "the last frame, as the editor's list when it was captured";
    // The editor's list is down to two trades after this. If the frame read it live, the count
    // below would be 2 instead of 3.
    port.orders.update([&](std::vector<BlueprintOrderRecord>& list) { list.erase(list.begin()); });
    EXPECT_EQ(shownAt(last + 1).size(), 3u) << "a frame after the run keeps its own copy";
}

// Frames exist for bars 0, 10 and 20 only, while the run spans bars 0 to 30. Most targets
// therefore fall between frames, and a target past the last captured bar, such as 30, lands on 20.
TEST_F(BacktestWindowCase, SeekingLandsOnTheNearestFrameTheEarlierOnATie)
{
    BackTestController& c = *controller;
    startRun(31);
    runDetached(c.startBacktest());
    port.setState(barsState(31, 10));
    port.setState(barsState(31, 20));
    port.running.set(false);
    clock.advance(20);
    ASSERT_EQ(c.playbackFrameCount(), 3);
    const std::pair<qint64, qint64> seeks[] = {{12, 10}, {15, 10}, {16, 20}, {30, 20}, {0, 0}};
    for (const auto& [target, landed] : seeks) {
        // The divisor is the last bar index. Target 15 becomes exactly 0.5, so rounding cannot
        // blur the tie between bars 10 and 20.
        c.seekPlaybackProgress(double(target) / 30.0);
        EXPECT_EQ(c.currentPlaybackSourceIndex(), landed) << target;
        EXPECT_TRUE(c.playbackPaused.value());
    }
}

TEST_F(BacktestWindowCase, AnOldFrameIsTrimmedWhileTheCursorKeepsItsFrame)
{
    BackTestController& c = *controller;
    // Bars 0 to n - 1 make one frame more than the limit, so exactly one frame has to go.
    const int n = BackTestController::kMaxFrames + 1;
    // The ten spare bars leave room for the three that are added later in the paused part, so
    // their indexes stay inside the data.
    startRun(n + 10);
    runDetached(c.startBacktest());
    // The index is written straight into the stored state, and the revision is then raised so that
    // the controller sees a change.
    auto at = [&](int bar) {
        port.states[QStringLiteral("bp")]["backtest.index"] = bar;
        port.revision.set(port.revision.value() + 1);
    };
    for (int bar = 1; bar < n; ++bar)
        at(bar);
    ASSERT_EQ(c.playbackFrameCount(), BackTestController::kMaxFrames);
    EXPECT_EQ(c.playbackFrames()[0].barIndex, 0) << "the first frame stays";
    EXPECT_EQ(c.playbackFrames()[1].barIndex, 2) << "frame 1 is dropped";
    EXPECT_EQ(c.playbackCursor.value(), BackTestController::kMaxFrames - 1);

    // Paused: a cursor of 5 shows the same frame at 4 after one more frame arrives; 1 and 0 stay.
    c.togglePlayback();
    EXPECT_EQ(port.pauses, 1) << "pausing the window pauses the replay";
    for (const std::pair<int, int>& cursor : {std::pair{5, 4}, std::pair{1, 1}, std::pair{0, 0}}) {
        // While paused, the cursor no longer follows the live end. Each new frame drops the one at
        // index 1 and moves the later ones down by one, so cursor 5 must become 4 to stay on its
        // frame. Cursor 1 keeps its number and shows the next frame, since its own was dropped;
        // cursor 0 is not affected.
        c.playbackCursor.set(cursor.first);
        // The next bar number is taken from the newest frame. Repeating that bar would replace the
        // frame, and a smaller one would begin a new run, so nothing would be trimmed.
        at(int(c.playbackFrames().back().barIndex) + 1);
        EXPECT_EQ(c.playbackCursor.value(), cursor.second) << cursor.first;
    }
    c.togglePlayback();
    EXPECT_EQ(port.resumes, 1);
}

TEST_F(BacktestWindowCase, ARestartStopsAPausedReplayAndGivesUpAfterThreeSeconds)
{
    BackTestController& c = *controller;
    startRun(10);
    runDetached(c.startBacktest());
    port.setState(barsState(10, 3));
    // A replay that runs unpaused refuses a restart, so it has to be paused first.
    c.togglePlayback(); // pause
    ASSERT_TRUE(c.canRestartBacktest());

    // The replay ignores the stop: after 3 s the restart is abandoned.
    port.stopsIgnored = 1000;
    runDetached(c.startBacktest());
    // The two advances stand on either side of the limit: 2900 ms is still within the three
    // seconds and 3100 ms is past them.
    clock.advance(2900);
    EXPECT_EQ(port.runs, 1);
    clock.advance(200);
    EXPECT_EQ(port.runs, 1) << "no second run while the old one still runs";
    EXPECT_TRUE(c.canRestartBacktest()) << "the pending flag is cleared";

    // This time the replay ends on the first stop: a new run starts.
    port.stopsIgnored = 0;
    runDetached(c.startBacktest());
    clock.advance(50);
    EXPECT_EQ(port.runs, 2);
    // Four bars' worth of progress came from the first run; the single frame left is bar 0 of the
    // second, so nothing was carried over.
    EXPECT_EQ(c.playbackFrameCount(), 1) << "the new run starts with fresh frames";
}

TEST_F(BacktestWindowCase, AStopLeavesPlaybackPausedOnTheFirstFrame)
{
    BackTestController& c = *controller;
    startRun(10);
    runDetached(c.startBacktest());
    for (int bar = 1; bar < 6; ++bar)
        port.setState(barsState(10, bar));
    runDetached(c.stopBacktest());
    clock.advance(20);
    EXPECT_FALSE(port.running.value());
    EXPECT_TRUE(c.playbackPaused.value());
    EXPECT_EQ(c.playbackCursor.value(), 0);
    // Six frames were captured, yet the chart holds one candle, because it is cut at the cursor,
    // which the stop put back on frame 0.
    EXPECT_EQ(c.chartData().size(), 1);
}

TEST_F(BacktestWindowCase, AFailedRunSaysWhyAndTheWindowStaysUsable)
{
    BackTestController& c = *controller;
    port.failure = QStringLiteral("Insufficient backtest data");
    runDetached(c.startBacktest());
    clock.advance(20);
    EXPECT_EQ(c.runErrorText.value(), QStringLiteral("Insufficient backtest data"));
    EXPECT_FALSE(c.hasCompletedRun.value());
    EXPECT_TRUE(c.canRestartBacktest());

    port.blueprints.clear();
    // The prepared failure is removed, so the error text expected below can only come from the
    // missing blueprint. The run count stays at 1 because the failed first attempt was counted.
    port.failure.reset();
    runDetached(c.startBacktest());
    clock.advance(20);
    EXPECT_EQ(port.runs, 1) << "a blueprint that is gone is never run";
    EXPECT_FALSE(c.runErrorText.value().isEmpty());
}

TEST_F(BacktestWindowCase, ClosingTheLastWindowDuringARunStopsItAndResetsTheSession)
{
    startRun(10);
    runDetached(controller->startBacktest());
    port.setState(barsState(10, 2));
    controller->closeLifecycle();
    // The controller is gone before the clock moves on. Whatever the close left pending has to
    // finish without it, and the checks below read the port alone.
    controller.reset();
    clock.runFrame();
    clock.advance(20);
    // The number of stop requests is a lower bound, as is the number of resets, so repeating
    // either one is allowed.
    EXPECT_GE(port.stops, 1);
    EXPECT_FALSE(port.running.value());
    EXPECT_GE(port.resets, 1);
}

TEST_F(BacktestWindowCase, HistoryAtAFrameShowsTradesAsTheyStoodThen)
{
    const qint64 t0 = 1'700'000'000'000;
    // This trade opens one minute after t0 and closes at five minutes, at 110 with a profit of 9.
    // Asked for as of minute 3 it must look open again: the price goes back to the opening 101,
    // and the close time and the profit read 0.
    BlueprintOrderRecord closedLater{.timeMs = t0 + 60000, .symbol = QStringLiteral("BTCUSDT"), .side = QStringLiteral("BUY"),
                                     .qty = 1, .price = 110, .openAmount = 100, .openPrice = 101, .closePrice = 110,
                                     .closeTimeMs = t0 + 5 * 60000, .realizedPnl = 9};
    BlueprintOrderRecord openedLater = closedLater;
    // Only the opening time decides whether a trade is left out. This copy opens at minute 8,
    // after the moment asked for, and is dropped.
    openedLater.timeMs = t0 + 8 * 60000;
    const auto asOf = BackTestController::orderRecordsAsOf({openedLater, closedLater}, t0 + 3 * 60000);
    ASSERT_EQ(asOf.size(), 1u);
    EXPECT_EQ(asOf[0].price, 101);
    EXPECT_EQ(asOf[0].closeTimeMs, 0);
    EXPECT_EQ(asOf[0].realizedPnl, 0);
    // At minute 6 the trade has already closed, so its result is kept.
    EXPECT_EQ(BackTestController::orderRecordsAsOf({closedLater}, t0 + 6 * 60000)[0].realizedPnl, 9);
}

// The return beside the net profit is on the run's capital: a small loss on one position's margin reads as
// the small share of the account it is.
TEST(BacktestFigures, CumulativeReturnIsOnTheCapital)
{
    // The return is net / capital * 100, so -16.1 on 10000 gives -0.161. A capital of 0 gives 0
    // rather than a division by zero.
    const struct
    {
        double net;
        double capital;
        double roi;
    } cases[] = {{-16.1, 10000, -0.161}, {250, 10000, 2.5}, {5, 1000, 0.5}, {30, 0, 0}, {0, 10000, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(BackTestController::resolveRoi(c.net, c.capital), c.roi, 1e-9) << c.net << " on " << c.capital;
    // The amount is shown without padding zeros, so 500.5 stays 500.5, while the percentage is
    // rounded to two decimals.
    EXPECT_EQ(BacktestFigureText::netProfitText(500.5, 12.345), QStringLiteral("500.5 (12.35%)"));
    EXPECT_EQ(BacktestFigureText::formatNumber(-0.456, QStringLiteral("%")), QStringLiteral("-0.46%"));
    EXPECT_EQ(BacktestFigureText::formatNumber(1000), QStringLiteral("1,000"));
    // A figure coloured by the sign of its value: only 0 is white, even where it reads 0 with two decimals.
    for (const auto& [value, colour] : {std::pair{0.0, 0xFFFFFFFFu}, std::pair{-3.0, 0xFFED201Du}, std::pair{2.0, 0xFF5ECC89u},
                                        std::pair{0.004, 0xFF5ECC89u}, std::pair{-0.004, 0xFFED201Du},
                                        std::pair{0.006, 0xFF5ECC89u}, std::pair{-0.006, 0xFFED201Du}})
        EXPECT_EQ(BacktestFigureText::signColor(value), colour) << value;
    // The side is trimmed and read without regard to case, and a sale has the same colour as a
    // negative figure.
    EXPECT_EQ(BacktestFigureText::sideColor(QStringLiteral(" sell ")), 0xFFED201Du);
}

TEST(BacktestSnapshot, FiguresOfTheSymbolAtTheBar)
{
    using namespace BacktestRuntimeFigures;
    EXPECT_EQ(buildSnapshot({}, QStringLiteral("BTCUSDT")), BlueprintBacktestRuntimeSnapshot::empty());
    JsonObject s = barsState(5, 0);
    // Without an index the snapshot falls back to the last bar. Bar 4 of five closes at 104.5; bar
    // 2 closes at 102.5, which the profit test below uses.
    s.erase("backtest.index");
    EXPECT_EQ(buildSnapshot(s, QStringLiteral(" btcusdt ")).price, 104.5) << "no index: the last bar";
    EXPECT_EQ(buildSnapshot(s, QString()), BlueprintBacktestRuntimeSnapshot::empty());
    EXPECT_EQ(buildSnapshot(s, QStringLiteral("ETHUSDT")), BlueprintBacktestRuntimeSnapshot::empty());

    s["stats.realizedPnl"] = 50.0;
    const auto base = buildSnapshot(s, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(base.balance, 10050) << "equity base 10000 without a capital";
    EXPECT_EQ(base.netPnl, 50) << "without equity: realised plus unrealised";

    // A quantity of 5e-8 is too small to count as a position, so its profit is 0 even though the
    // price has moved away from 100. The side is still read from the sign.
    s["position.BTCUSDT.qty"] = 5e-8;
    s["position.BTCUSDT.avgPrice"] = 100.0;
    const auto tiny = buildSnapshot(s, QStringLiteral("BTCUSDT"));
    EXPECT_FALSE(tiny.hasPosition());
    EXPECT_EQ(tiny.positionSide, QStringLiteral("LONG"));
    EXPECT_EQ(tiny.positionUnrealizedPnl, 0);

    s["position.BTCUSDT.qty"] = -2.0;
    // The profit is quantity times price change: -2 * (90 - 100) = 20.
    EXPECT_EQ(positionUnrealizedPnl(s, QStringLiteral("BTCUSDT"), 90), 20) << "a futures short gains when the price falls";
    s["context.marketType"] = " Spot ";
    EXPECT_EQ(positionUnrealizedPnl(s, QStringLiteral("BTCUSDT"), 90), 0) << "a spot short has no profit";
    // A capital in the state takes the place of the default base of 10000.
    s["backtest.initialCapital"] = 500;
    EXPECT_EQ(equityBase(s), 500);
}

// The trade tab's total profit is the engine's equity less the equity base (realised plus the engine's unrealised
// profit without one); the toolbar's net profit is the initial capital plus the realised profit plus the open
// positions' profit at the bar's price, less the initial capital.
TEST(BacktestSnapshot, TotalProfitAndNetProfitFollowTheirRules)
{
    // Each case changes a state of its own through set. The field total is the expected profit of
    // the trade tab and net that of the toolbar; the two come from different functions and may
    // differ for the same state.
    struct Case
    {
        const char* name;
        std::function<void(JsonObject&)> set;
        double total;
        double net;
    };
    const Case cases[] = {
        {"the engine's equity", [](JsonObject& s) { s["stats.equity"] = 10'042.5; s["stats.realizedPnl"] = 30.0; }, 42.5, 30},
        {"equity as text", [](JsonObject& s) { s["stats.equity"] = " 9990 "; }, -10, 0},
        {"no equity, an open long", [](JsonObject& s) {
             s["stats.realizedPnl"] = 30.0;
             // The engine's figure of 4 differs from the 2 * (102.5 - 100) = 5 worked out from the
             // bar's price. The expected 34 and 35 therefore show which of the two each total
             // uses.
             s["stats.unrealizedPnl"] = 4.0;
             s["position.BTCUSDT.qty"] = 2.0;
             s["position.BTCUSDT.avgPrice"] = 100.0;
         }, 34, 30 + 2 * (102.5 - 100)},
        {"a capital of its own", [](JsonObject& s) { s["backtest.initialCapital"] = 500; s["stats.equity"] = 520.0; }, 20, 0},
        {"an equity base without a capital", [](JsonObject& s) { s.erase("backtest.initialCapital"); s["stats.equityBase"] = 800; s["stats.equity"] = 850.0; s["stats.realizedPnl"] = 7.0; }, 50, 7},
    };
    for (const Case& c : cases) {
        // The state is built anew for each case, so no key set by one case reaches the next.
        JsonObject s = barsState(5, 2);
        c.set(s);
        EXPECT_DOUBLE_EQ(BacktestRuntimeFigures::buildSnapshot(s, QStringLiteral("BTCUSDT")).netPnl, c.total) << c.name;
        EXPECT_DOUBLE_EQ(backtest_figures::summaryFromRuntimeState(s).netProfit, c.net) << c.name;
    }
}

TEST(BacktestTabs, RowsFormatTheRecordsAndThePosition)
{
    // The record has no close time, no close price and no balance, and each of these must read "-"
    // in its row. Its open amount is 0, so the raw size falls back to quantity times price, 2 * 50
    // = 100.
    BlueprintOrderRecord open{.timeMs = 1000, .symbol = QStringLiteral("BTCUSDT"), .side = QStringLiteral("sell"),
                              .qty = 2, .price = 50, .openAmount = 0, .openPrice = 50};
    const auto rows = BacktestTabContent::historyRows({open});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(JsonRead::str(rows[0], "closePrice"), QStringLiteral("-"));
    EXPECT_EQ(JsonRead::str(rows[0], "closeTime"), QStringLiteral("-"));
    EXPECT_EQ(JsonRead::str(rows[0], "balance"), QStringLiteral("-"));
    EXPECT_EQ(JsonRead::num(rows[0], "openQtyRaw"), 100);

    BlueprintBacktestRuntimeSnapshot snap;
    snap.positionQty = -2;
    snap.avgPrice = 100;
    snap.positionSide = QStringLiteral("SHORT");
    snap.positionUnrealizedPnl = 10;
    const auto pos = BacktestTabContent::positionRows(snap, QStringLiteral("ETHUSDT"), {open}, QStringLiteral("futures"), 0);
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_EQ(JsonRead::str(pos[0], "side"), QStringLiteral("SELL"));
    // The size is shown without its sign: 2 * 100 = 200. The profit rate sets the profit against
    // that size, times the leverage: 10 / 200 * 100 * 1 = 5.
    EXPECT_EQ(JsonRead::num(pos[0], "openQtyRaw"), 200);
    EXPECT_EQ(JsonRead::num(pos[0], "profitRateRaw"), 5) << "leverage 0 counts as 1";
    // The table uses the same idea of a negligible quantity as the snapshot does, and shows no row
    // for it.
    snap.positionQty = 5e-8;
    EXPECT_TRUE(BacktestTabContent::positionRows(snap, QStringLiteral("ETHUSDT"), {}, QStringLiteral("futures"), 1).empty());
}


// The trade tab's seven figure cards are at least 168 px wide: a narrow strip scrolls rather than squeezing them;
// a wide one shares its width among them, (width - 72) / 7 each.
TEST_F(BacktestWindowCase, TradeFigureCardsShareTheStripDownTo168)
{
    BacktestTabContent content(controller.get());
    for (const int width : {700, 1800}) {
        SCOPED_TRACE(width);
        content.resize(width, 300);
        content.show();
        // The widths are settled by the layout, so pending events are handled before any of them
        // is read.
        QCoreApplication::processEvents();
        const QList<QLabel*>& figures = content.tradeFigures();
        ASSERT_EQ(figures.size(), 7);
        // A figure sits in its card and the card in the strip, so two steps up from the label
        // reach the strip and a third reaches the viewport.
        const QWidget* strip = figures.front()->parentWidget()->parentWidget();
        const int inner = strip->parentWidget()->width();  // the scroll area's viewport
        // An inner width of 700 would give (700 - 72) / 7 = 89, which the minimum lifts to 168;
        // 1800 would give 246. The division drops the remainder, so the check below allows a
        // difference of one pixel.
        const int share = std::max(BacktestTabContent::kTradeCardMinWidth, (inner - 72) / 7);
        for (const QLabel* figure : figures)
            EXPECT_NEAR(figure->parentWidget()->width(), share, 1);
    }
}

} // namespace
} // namespace morvi::test
