/*
 * Runs the background task schedule on a manual clock, so seconds of delay pass at once and start
 * times can be compared exactly. The task slots and the current clock are global state, which the
 * fixture sets up and clears around each test. A test fills slots or installs login hooks, starts
 * the schedule, advances the clock and then looks at what ran and whether timers are left.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "global/background_tasks.h"
#include "global/clock.h"
#include "pages/main/global.h"

using namespace morvi;

namespace {

class BackgroundTasksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BackgroundTasks::resetForTests();
        Clock::setInstance(&clock);
    }
    void TearDown() override
    {
        BackgroundTasks::resetForTests();
        // The clock is a member of the fixture, so the global pointer to it must be withdrawn
        // before the fixture is destroyed.
        Clock::setInstance(nullptr);
    }

    // Fills every slot with a task that records its name and start time.
    void fillAllSlots()
    {
        for (const BackgroundTaskSlot& s : BackgroundTasks::taskSlots()) {
            const QString name = QString::fromLatin1(s.name);
            // The name is captured by value because the task runs after this loop pass has ended.
            // The time is read when the task starts, giving entries such as
            // "AccountUserWsService.init@120".
            BackgroundTasks::setTask(s.id, [this, name]() -> QCoro::Task<void> {
                started << QStringLiteral("%1@%2").arg(name).arg(clock.nowMs());
                co_return;
            });
        }
    }

    ManualClock clock;
    QStringList started;
};

} // namespace

TEST_F(BackgroundTasksTest, StartsEachTaskAfterItsDelayInScheduleOrder)
{
    fillAllSlots();
    Global::startBackgroundTasks();
    // Tasks without delay start during the call.
    EXPECT_EQ(started, (QStringList{"SystemKeepAliveService.start@0", "AppUpdateService.startWatcher@0"}));
    clock.advance(5000);
    // Two tasks share the 120 ms delay, so the list also fixes that equal delays keep the schedule
    // order.
    EXPECT_EQ(started, (QStringList{
                           "SystemKeepAliveService.start@0",
                           "AppUpdateService.startWatcher@0",
                           "ConfigService.bootstrapSymbolCatalogFromDatabase@80",
                           "AccountUserWsService.init@120",
                           "WebSocketStreamService.initInBackground@120",
                           "AuthService.startUserInfoWatcher@160",
                           "ConfigService.syncSymbolsFromServer@180",
                           "Global.showStartupLoginDialogIfNeeded@240",
                           "ApiKeyVerifyService.startStatusWatcher@2000",
                       }));
}

TEST_F(BackgroundTasksTest, SecondCallSchedulesNothing)
{
    fillAllSlots();
    EXPECT_TRUE(BackgroundTasks::startBackgroundTasks());
    clock.advance(3000);
    const int first = int(started.size());
    EXPECT_FALSE(BackgroundTasks::startBackgroundTasks());
    clock.advance(3000);
    EXPECT_EQ(started.size(), first);
    // Without this count the comparison above would also hold if neither call had run anything (0
    // and 0).
    EXPECT_EQ(first, 9);
}

TEST_F(BackgroundTasksTest, EmptySlotsAreSkippedAndAFailingTaskLeavesTheOthersRunning)
{
    QStringList ran;
    BackgroundTasks::setTask(BackgroundTaskId::apiKeyStatusWatcher, []() -> QCoro::Task<void> {
        throw std::runtime_error("watcher failed");
        co_return;
    });
    BackgroundTasks::setTask(BackgroundTaskId::updateWatcher, [&]() -> QCoro::Task<void> {
        ran << "update";
        co_return;
    });
    BackgroundTasks::setTask(BackgroundTaskId::marketDataHub, [&]() -> QCoro::Task<void> {
        // Suspends first, so this failure arises when the clock resumes the task, not while the
        // schedule is starting it.
        co_await sleepFor(10);
        throw std::runtime_error("late failure");
    });
    BackgroundTasks::setTask(BackgroundTaskId::syncSymbolsFromServer, [&]() -> QCoro::Task<void> {
        ran << "symbols";
        co_return;
    });
    EXPECT_FALSE(BackgroundTasks::hasTask(BackgroundTaskId::systemKeepAlive));
    // The login dialog slot holds a task although this test set none, unlike the keep-alive slot.
    EXPECT_TRUE(BackgroundTasks::hasTask(BackgroundTaskId::startupLoginDialog));
    BackgroundTasks::startBackgroundTasks();
    clock.advance(3000);
    EXPECT_EQ(ran, (QStringList{"update", "symbols"}));
    // Neither the failed tasks nor the login task, which has no hooks here, may leave a sleep
    // behind.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

namespace {

// One timeline for the startup login dialog, in milliseconds on a clock that starts at 0 for each
// scenario.
struct LoginScenario
{
    const char* name;
    bool loggedInAtStart;
    qint64 loginAtMs;    // -1: never
    qint64 contextAtMs;  // -1: never
    qint64 dialogAtMs;   // -1: not shown
};

} // namespace

TEST_F(BackgroundTasksTest, StartupLoginDialogWaitsForAViewUpToFiveSeconds)
{
    // The dialog task starts at 240 ms, so its five-second wait ends at 5240 and a view at 5300
    // comes too late. A view that appears at 1000 is noticed at 1040, at the next check. A login
    // at 600 ends the wait without a dialog, so the login state has to be looked at again during
    // the wait.
    const LoginScenario scenarios[] = {
        {"session restored", true, -1, 0, -1},
        {"view ready at once", false, -1, 0, 240},
        {"view appears later", false, -1, 1000, 1040},
        {"user logs in meanwhile", false, 600, 1000, -1},
        {"no view within the window", false, -1, 5300, -1},
    };
    for (const LoginScenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        BackgroundTasks::resetForTests();
        // A new clock for each scenario keeps the table's absolute times valid; a shared one would
        // carry on from the previous 10000 ms.
        ManualClock local;
        Clock::setInstance(&local);
        QObject view;
        qint64 shownAt = -1;
        StartupLoginHooks hooks;
        hooks.isLoggedIn = [&] {
            return s.loggedInAtStart || (s.loginAtMs >= 0 && local.nowMs() >= s.loginAtMs);
        };
        hooks.resolveStartupDialogContext = [&]() -> QPointer<QObject> {
            if (s.contextAtMs >= 0 && local.nowMs() >= s.contextAtMs)
                return &view;
            return nullptr;
        };
        hooks.showLoginDialog = [&](QPointer<QObject> ctx) -> QCoro::Task<void> {
            EXPECT_EQ(ctx.data(), &view);
            // The flag must already be up when the hook is entered, not only after it suspends.
            EXPECT_TRUE(BackgroundTasks::isStartupLoginDialogShowing());
            shownAt = local.nowMs();
            co_return;
        };
        BackgroundTasks::setStartupLoginHooks(hooks);
        BackgroundTasks::startBackgroundTasks();
        local.advance(10000);
        EXPECT_EQ(shownAt, s.dialogAtMs);
        EXPECT_FALSE(BackgroundTasks::isStartupLoginDialogShowing());
        EXPECT_EQ(local.pendingTimers(), 0u);
        // Puts the fixture's clock back before the local one goes out of scope, so the global
        // pointer never refers to a dead clock.
        Clock::setInstance(&clock);
    }
}

TEST_F(BackgroundTasksTest, LoginDialogFailureClearsTheShowingFlag)
{
    QObject view;
    StartupLoginHooks hooks;
    hooks.isLoggedIn = [] { return false; };
    hooks.resolveStartupDialogContext = [&]() -> QPointer<QObject> { return &view; };
    hooks.showLoginDialog = [](QPointer<QObject>) -> QCoro::Task<void> {
        // The dialog is open from 240 to 290 ms. The check at 260 falls inside that span, the one
        // at 360 after the failure.
        co_await sleepFor(50);
        throw std::runtime_error("dialog failed");
    };
    BackgroundTasks::setStartupLoginHooks(hooks);
    BackgroundTasks::startBackgroundTasks();
    clock.advance(260);
    EXPECT_TRUE(BackgroundTasks::isStartupLoginDialogShowing());
    clock.advance(100);
    EXPECT_FALSE(BackgroundTasks::isStartupLoginDialogShowing());
}
