/*
 * Runs ConfigService::changeMarketMode() through its six steps and checks how success, a soft
 * failure, a strict failure and a time-out end. The symbol list, the hooks and the clock are under
 * the test's control, while config and database are the real services. Tests change the fake list
 * or a hook, start the switch, and then read the step statuses, progress, mask and recorded
 * alerts.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/market_list_loader.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

using namespace morvi;
using namespace morvi::test;
using Status = MarketSwitchTaskStatus;

namespace {

class FakeMarketList final : public MarketListLoader
{
public:
    QString failWith;
    int reloads = 0;
    QCoro::Task<void> getSymbolListData() override
    {
        ++reloads;
        if (!failWith.isEmpty())
            throw std::runtime_error(failWith.toStdString());
        co_return;
    }
    QCoro::Task<bool> getSymbolList() override { co_return true; }
    QStringList currentSuffixes() const override { return {}; }
};

// Never finishes: the step's time-out decides.
QCoro::Task<void> never()
{
    co_await sleepFor(10'000'000);
}

class SwitchFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        qputenv("APPDATA", appData.path().toUtf8());
        auto& reg = ServiceRegistry::instance();
        config = &reg.put(std::make_unique<ConfigService>());
        db = &reg.put(std::make_unique<DatabaseService>());
        await(db->init());
        // Registered under the interface type, where the code under test looks for it; the cast
        // back gives tests access to failWith and reloads.
        list = static_cast<FakeMarketList*>(&reg.put<MarketListLoader>(std::make_unique<FakeMarketList>()));
        Clock::setInstance(&clock);
        ConfigService::MarketSwitchHooks h;
        h.showWarning = [this](const QString& title, const QString& message) { alerts.append(title + "|" + message); };
        // The fixture keeps its own copy, so a test can add one hook and install the set again
        // without losing showWarning.
        hooks = h;
        ConfigService::setMarketSwitchHooks(hooks);
    }
    void TearDown() override
    {
        Clock::setInstance(nullptr);
        // The hooks are static and showWarning holds this fixture's pointer, so they must be
        // emptied before the fixture goes away.
        ConfigService::setMarketSwitchHooks({});
        ServiceRegistry::instance().reset();
    }
    // Runs a switch to its end, with the mask's 450 ms.
    void runSwitch(const QString& target)
    {
        auto task = ConfigService::changeMarketMode(target);
        ASSERT_TRUE(spinUntil([&] { return !config->marketModeSwitching().value(); }));
        // The clock may move only after the switch has ended, because the mask's 450 ms begin
        // then. When the mode is unchanged, both waits return at once.
        clock.advance(450);
        spinUntil([&] { return !config->fullMaskVisible().value(); });
    }
    std::vector<Status> statuses() const
    {
        std::vector<Status> out;
        for (const auto& t : config->marketModeSwitchTasks())
            out.push_back(t.status);
        return out;
    }

    QTemporaryDir program;
    QTemporaryDir appData;
    ManualClock clock;
    ConfigService* config = nullptr;
    DatabaseService* db = nullptr;
    FakeMarketList* list = nullptr;
    ConfigService::MarketSwitchHooks hooks;
    QStringList alerts;
};

} // namespace

TEST(MarketSwitch, ProgressAndShortErrors)
{
    auto tasks = ConfigService::buildMarketSwitchTasks();
    EXPECT_EQ(ConfigService::recalculateMarketSwitchProgress({}), 0);
    tasks[0].status = Status::success;
    tasks[1].status = Status::running;
    // A finished step counts 1 and the running one 0.45: 1.45 / 6 = 24.1667 percent. The empty
    // list above gives 0 instead of dividing by zero.
    EXPECT_NEAR(ConfigService::recalculateMarketSwitchProgress(tasks), 24.1667, 0.001);
    EXPECT_EQ(ConfigService::shortError(QString(300, u'x')), QString(120, u'x') + "...");
    EXPECT_EQ(ConfigService::shortError(" a\nb "), "a b");
    EXPECT_EQ(ConfigService::shortError("  "), lookUpText("unknown_error"));
}

TEST_F(SwitchFixture, SameModeDoesNothing)
{
    config->marketMode().set("Spot");
    // The target is trimmed before it is compared, so this equals the current mode and no task
    // list is built.
    runSwitch("  Spot ");
    EXPECT_TRUE(config->marketModeSwitchTasks().isEmpty());
    EXPECT_FALSE(config->fullMaskVisible().value());
}

TEST_F(SwitchFixture, EveryStepSucceeding)
{
    bool maskSeen = false;
    QObject ctx;
    // runSwitch() returns after the mask has gone, so only a listener can tell that it was shown.
    config->fullMaskVisible().listen(&ctx, [&](bool v) { maskSeen |= v; });
    runSwitch("Spot");
    EXPECT_TRUE(maskSeen);
    EXPECT_EQ(config->marketMode().value(), "Spot");
    // Only showWarning is set here, so a step whose hook is empty counts as success.
    EXPECT_EQ(statuses(), std::vector<Status>(6, Status::success));
    EXPECT_EQ(config->marketModeSwitchProgress().value(), 100);
    EXPECT_EQ(config->marketModeSwitchCurrentItem().value(), lookUpText("market_switch_complete"));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(config->fullMaskVisible().value());
    EXPECT_EQ(list->reloads, 1);
    const auto rows = await(db->execute("SELECT value FROM configs WHERE key = ?", {"marketMode"}));
    ASSERT_EQ(rows.rows.size(), 1);
    EXPECT_EQ(rows.rows[0].value("value").toString(), "Spot");
}

TEST_F(SwitchFixture, SoftStepFailingEndsPartial)
{
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // error surfaces when the step is awaited and not when the hook is called.
    hooks.reconnectAccountSessions = []() -> QCoro::Task<void> {
        throw std::runtime_error("account socket refused");
        co_return;
    };
    ConfigService::setMarketSwitchHooks(hooks);
    runSwitch("Spot");
    EXPECT_EQ(statuses()[3], Status::failed);
    // A failed step counts as finished, so progress still reaches 100; only the closing text and
    // the single alert tell the difference.
    EXPECT_EQ(config->marketModeSwitchProgress().value(), 100);
    EXPECT_EQ(config->marketModeSwitchCurrentItem().value(), lookUpText("market_switch_complete_partial"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0], "market_switch_exception|" + lookUpText("market_switch_partial_failure"));
}

TEST_F(SwitchFixture, StrictStepFailingStopsTheRest)
{
    list->failWith = QString(300, u'e');
    runSwitch("Spot");
    EXPECT_EQ(statuses(), (std::vector<Status>{Status::success, Status::failed, Status::pending, Status::pending,
                                               Status::pending, Status::pending}));
    // One success and one failure are two finished steps of six, 33.333 percent. The alert carries
    // the step's own error, cut to 120 characters, where a soft failure shows a general text.
    EXPECT_NEAR(config->marketModeSwitchProgress().value(), 33.333, 0.01);
    EXPECT_EQ(config->marketModeSwitchCurrentItem().value(), lookUpText("market_switch_failed"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0], "market_switch_exception|" + QString(120, u'e') + "...");
    EXPECT_EQ(config->marketMode().value(), "Spot");  // set by the first step before the failure
}

TEST_F(SwitchFixture, HungStepTimesOutAndASecondCallIsIgnored)
{
    hooks.switchMarketWs = [] { return never(); };
    ConfigService::setMarketSwitchHooks(hooks);
    auto task = ConfigService::changeMarketMode("Spot");
    // The step must be running before the clock moves, since its time-out counts from its own
    // start. It also means the second call arrives in the middle of a switch.
    ASSERT_TRUE(spinUntil([&] { return statuses().size() == 6 && statuses()[2] == Status::running; }));
    auto ignored = ConfigService::changeMarketMode("Futures");
    EXPECT_EQ(config->marketModeSwitchTarget().value(), "Spot");
    clock.advance(ConfigService::kMarketSwitchTaskTimeoutMs);
    ASSERT_TRUE(spinUntil([&] { return !config->marketModeSwitching().value(); }));
    EXPECT_EQ(statuses()[2], Status::failed);
    // The market socket step is a soft one: its time-out marks it failed, and the steps after it
    // still run.
    EXPECT_EQ(config->marketModeSwitchCurrentItem().value(), lookUpText("market_switch_complete_partial"));
    clock.advance(450);
    EXPECT_TRUE(spinUntil([&] { return !config->fullMaskVisible().value(); }));
}
