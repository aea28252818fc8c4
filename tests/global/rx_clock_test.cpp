/*
 * Exercises observable values, timers and the controller life cycle by recording which callbacks
 * run, how often and in what order. The fixture installs a manual clock as the process-wide
 * instance, so the static Clock calls and sleepFor land on it and time moves only through advance.
 * The system clock and controller tests depend on the real event loop instead and have to turn it
 * themselves before queued work shows.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "global/clock.h"
#include "global/controller.h"
#include "global/rx.h"
#include "support/async_wait.h"

using namespace morvi;

TEST(Rx, NotifiesOnlyOnChange)
{
    Rx<int> value(1);
    QObject ctx;
    std::vector<int> seen;
    value.listen(&ctx, [&](int v) { seen.push_back(v); });
    EXPECT_FALSE(value.set(1));
    EXPECT_TRUE(value.set(2));
    value.update([](int& v) { v += 1; });
    // The value 1 is missing because listening does not report the current value and setting the
    // same value again is no change.
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
    EXPECT_EQ(value.value(), 3);
}

TEST(Rx, ListenerStopsWithItsContext)
{
    Rx<QString> value;
    int calls = 0;
    {
        QObject ctx;
        value.listen(&ctx, [&](const QString&) { ++calls; });
        value.set(QStringLiteral("a"));
    }
    // The value does change here, but the listener went with its context at the end of the block.
    value.set(QStringLiteral("b"));
    EXPECT_EQ(calls, 1);
}

TEST(RxList, MutationsNotifyOnce)
{
    RxList<int> list;
    QObject ctx;
    int calls = 0;
    list.listen(&ctx, [&](const std::vector<int>&) { ++calls; });
    list.add(1);
    list.assignAll({3, 4, 5});
    EXPECT_EQ(list.removeWhere([](int v) { return v % 2 == 1; }), 2u);
    EXPECT_EQ(list.removeWhere([](int v) { return v > 100; }), 0u);  // no change, no notice
    // Only the 4 is left, so index 10 is out of range: the call is ignored and sends no notice.
    // The three notices come from add, assignAll and the first removeWhere.
    list.removeAt(10);
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], 4);
}

class ManualClockTest : public ::testing::Test
{
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    // The instance is taken back before the clock member is destroyed, so no static call can reach
    // a dead clock.
    void TearDown() override { Clock::setInstance(nullptr); }
    ManualClock clock{1'000'000};
};

TEST_F(ManualClockTest, FiresDueTimersInOrderAndRepeats)
{
    std::vector<std::string> log;
    Clock::singleShot(30, nullptr, [&] { log.push_back("once@" + std::to_string(clock.nowMs())); });
    Clock::periodic(20, nullptr, [&] { log.push_back("tick@" + std::to_string(clock.nowMs())); });
    Clock::singleShot(20, nullptr, [&] { log.push_back("tie@" + std::to_string(clock.nowMs())); });
    // Each callback sees the time it was due, not the 65 the clock ends at. At 20 the tick runs
    // before the tie because it was scheduled first, and the next tick, due at 80, stays pending.
    clock.advance(65);
    EXPECT_EQ(log, (std::vector<std::string>{"tick@20", "tie@20", "once@30", "tick@40", "tick@60"}));
    EXPECT_EQ(clock.nowMs(), 65);
    EXPECT_EQ(clock.epochMs(), 1'000'065);
}

TEST_F(ManualClockTest, CancelAndDeadContextSkipTheCallback)
{
    int fired = 0;
    TimerHandle h = Clock::singleShot(10, nullptr, [&] { ++fired; });
    auto* ctx = new QObject;
    Clock::singleShot(10, ctx, [&] { ++fired; });
    delete ctx;
    EXPECT_TRUE(h.isActive());
    h.cancel();
    EXPECT_FALSE(h.isActive());
    clock.advance(100);
    EXPECT_EQ(fired, 0);
    // Neither the cancelled timer nor the one whose context died may linger in the queue.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ManualClockTest, ScopedTimerCancelsOnDestruction)
{
    int fired = 0;
    {
        // The block sees the ticks at 5 and 10; leaving it destroys the holder, so the next 100 ms
        // add none.
        ScopedTimer t = Clock::periodic(5, nullptr, [&] { ++fired; });
        clock.advance(10);
    }
    clock.advance(100);
    EXPECT_EQ(fired, 2);
}

TEST_F(ManualClockTest, ThirtyMinuteTimerIsTestedWithoutWaiting)
{
    int fired = 0;
    Clock::periodic(1'800'000, nullptr, [&] { ++fired; });
    clock.advance(1'800'000 * 3);
    EXPECT_EQ(fired, 3);
}

TEST_F(ManualClockTest, CoroutineSleepResumesOnAdvance)
{
    bool done = false;
    // A named lambda: the coroutine frame refers to its captures after the call returns.
    auto body = [&]() -> QCoro::Task<void> {
        co_await sleepFor(500);
        done = true;
    };
    // The coroutine runs at once up to its co_await, so the sleep counts from 0 and ends at
    // exactly 500.
    auto task = body();
    clock.advance(499);
    EXPECT_FALSE(done);
    clock.advance(1);
    EXPECT_TRUE(done);
}

TEST_F(ManualClockTest, FrameCallbacksRunWhenTheFrameIsDriven)
{
    int runs = 0;
    clock.afterFrame([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    clock.runFrame();
    clock.runFrame();
    // A frame callback is used up by the first frame; the second finds nothing to run.
    EXPECT_EQ(runs, 1);
}

TEST_F(ManualClockTest, SeededRandomIsRepeatable)
{
    // The start times differ and the draws still agree, so the sequence hangs on the seed alone.
    // The fixture's clock names no seed, so its default has to be 42 as well.
    ManualClock other{0, 42};
    EXPECT_EQ(clock.randomU32(), other.randomU32());
    const double u = clock.randomUnit();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

namespace {
class Probe : public Controller
{
public:
    std::vector<std::string> steps;
protected:
    void onInit() override { steps.push_back("init"); }
    void onReady() override { steps.push_back("ready"); }
    void onClose() override { steps.push_back("close"); }
};
} // namespace

// Callbacks asked for after the first frame (a notice raised by a background task) still run:
// at the next turn of the event loop, not never.
TEST(SystemClockFrames, CallbacksWaitForTheFirstFrameAndLaterOnesRunNextTurn)
{
    SystemClock clock;
    QStringList ran;
    clock.afterFrame([&] { ran << "before"; });
    // Turning the event loop does not stand in for a frame; frameDrawn below runs the waiting
    // callback within the call.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran.isEmpty());
    clock.frameDrawn();
    EXPECT_EQ(ran, QStringList{"before"});
    clock.afterFrame([&] { ran << "after"; });
    EXPECT_EQ(ran, QStringList{"before"});
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (QStringList{"before", "after"}));
}

// The system clock's timers: a one-shot runs once, a periodic one until it is cancelled (here from its own
// callback), and none runs once cancelled or once its context is gone; a context's end lets go of the callback too.
TEST(SystemClockTimers, RunUntilCancelledOrTheirContextEnds)
{
    SystemClock clock;
    QStringList ran;
    // Its use count shows whether the callback that copied it still exists.
    auto held = std::make_shared<int>(0);
    auto* context = new QObject;
    auto* endsItself = new QObject;
    TimerHandle once = clock.schedule(0, 0, nullptr, [&] { ran << "once"; });
    TimerHandle cancelled = clock.schedule(0, 0, nullptr, [&] { ran << "cancelled"; });
    TimerHandle orphaned = clock.schedule(0, 0, context, [&ran, held] { ran << "orphaned"; });
    // The context is deleted while its own callback is running, which the timer has to survive.
    TimerHandle ending = clock.schedule(0, 0, endsItself, [&] {
        ran << "ending";
        delete endsItself;
    });
    int ticks = 0;
    TimerHandle periodic;
    // The callback captures the handle by reference, so the handle is declared first and filled in
    // here.
    periodic = clock.schedule(1, 1, nullptr, [&] {
        if (++ticks == 3)
            periodic.cancel();
    });
    // No event loop turn has happened yet, so neither this timer nor the one bound to context has
    // had a chance to run.
    cancelled.cancel();
    delete context;
    EXPECT_EQ(held.use_count(), 1) << "the callback goes with its context";
    EXPECT_TRUE(once.isActive());
    EXPECT_FALSE(cancelled.isActive());
    ASSERT_TRUE(test::spinUntil([&] { return ticks == 3 && ran.size() >= 2; }));
    // Timers due in turn run in turn: a later one tells that the cancelled ones had their chance.
    TimerHandle marker = clock.schedule(5, 0, nullptr, [&] { ran << "marker"; });
    ASSERT_TRUE(test::spinUntil([&] { return !marker.isActive(); }));
    EXPECT_EQ(ran, (QStringList{"once", "ending", "marker"}));
    EXPECT_FALSE(once.isActive());
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(periodic.isActive());
}

TEST(ControllerLifecycle, InitNowReadyNextTurnCloseOnce)
{
    Probe p;
    p.startLifecycle();
    // A repeated start does nothing: init is logged once, and ready waits for the event loop.
    p.startLifecycle();
    EXPECT_EQ(p.steps, (std::vector<std::string>{"init"}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(p.isReady());
    p.closeLifecycle();
    p.closeLifecycle();
    EXPECT_EQ(p.steps, (std::vector<std::string>{"init", "ready", "close"}));
}

TEST(ControllerLifecycle, ClosedBeforeReadyNeverBecomesReady)
{
    Probe p;
    p.startLifecycle();
    p.closeLifecycle();
    // The ready step queued by the start comes due here and must be dropped, since the controller
    // is already closed.
    QCoreApplication::processEvents();
    EXPECT_EQ(p.steps, (std::vector<std::string>{"init", "close"}));
}
