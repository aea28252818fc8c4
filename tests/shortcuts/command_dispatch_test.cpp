/*
 * Runs commands through the command service and checks the boolean each run comes back with, plus
 * the shortcut texts shown beside controls. The fixture rebuilds the service registry and empties
 * the five shortcut bridges around each test, since both outlive a single test. Commands are
 * either registered by a test itself or built in, with their work done by handlers installed on a
 * bridge. Tests about timing install a manual clock and start the coroutine themselves, so that
 * they can look between two clock steps.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/i18n/translation.h"
#include "common/shortcuts/command_service.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "common/shortcuts/shortcut_hint_service.h"
#include "common/shortcuts/shortcut_service.h"
#include "global/clock.h"
#include "pages/main/global.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

using namespace morvi;
using morvi::test::await;

namespace {

class CommandDispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registration follows the reset, so a test starts from the built-in commands without
        // those an earlier test added.
        ServiceRegistry::instance().reset();
        Global::registerServices();
        clearBridges();
    }
    void TearDown() override
    {
        // Handlers installed by the tests capture locals of the test body by reference. Those
        // locals are gone by now, so the handlers are dropped before a later command can reach
        // them.
        clearBridges();
        ServiceRegistry::instance().reset();
    }
    static void clearBridges()
    {
        MarketPriceShortcutBridge::setHandlers({});
        ResourceManagementShortcutBridge::setHandlers({});
        FuturesPositionShortcutBridge::setHandlers({});
        BlueprintToolbarShortcutBridge::setHandlers({});
        MyBlueprintShortcutBridge::setHandlers({});
    }
    bool execute(const QString& id, QVariantMap args = {})
    {
        return await(CommandService::to().executeCommand(id, nullptr, std::move(args)));
    }
};

} // namespace

TEST_F(CommandDispatchTest, ExecuteGivesFalseForUnknownBlockedAndFailingCommands)
{
    // Counted by both the blocked and the successful handler: the zero below shows that a false
    // predicate keeps the handler from starting, and the final 1 comes from test.ok.
    int runs = 0;
    QVariantMap seenArgs;
    CommandService::to().registerCommands({
        CommandDefinition::sync(QStringLiteral("test.ok"), [&](const CommandContext& ctx) {
            ++runs;
            seenArgs = ctx.arguments;
        }),
        CommandDefinition::sync(QStringLiteral("test.blocked"), [&](const CommandContext&) { ++runs; },
                                [](const CommandContext&) { return false; }),
        CommandDefinition::sync(QStringLiteral("test.throws"),
                                [&](const CommandContext&) { throw std::runtime_error("boom"); }),
        CommandDefinition{QStringLiteral("test.async_throws"),
                          [](CommandContext) -> QCoro::Task<void> {
                              // The sleep suspends the handler first, so the exception arises
                              // while executeCommand is already waiting. It must still come out as
                              // false.
                              co_await sleepFor(1);
                              throw std::runtime_error("late boom");
                          },
                          {}},
    });
    EXPECT_FALSE(execute(QStringLiteral("test.unknown")));
    EXPECT_FALSE(execute(QStringLiteral("test.blocked")));
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(execute(QStringLiteral("test.throws")));
    EXPECT_FALSE(execute(QStringLiteral("test.async_throws")));
    EXPECT_TRUE(execute(QStringLiteral("test.ok"), {{QStringLiteral("k"), 7}}));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seenArgs.value(QStringLiteral("k")).toInt(), 7);
}

TEST_F(CommandDispatchTest, AsynchronousHandlerIsAwaitedBeforeTheResult)
{
    ManualClock clock;
    // sleepFor counts by this clock, so time stands still between calls of advance(): 499 leaves
    // the 500 ms sleep one short, and the next 1 completes it.
    Clock::setInstance(&clock);
    bool finished = false;
    CommandService::to().registerCommands({CommandDefinition{QStringLiteral("test.slow"),
                                                             [&](CommandContext) -> QCoro::Task<void> {
                                                                 co_await sleepFor(500);
                                                                 finished = true;
                                                             },
                                                             {}}});
    std::optional<bool> result;
    // A lambda coroutine reads its captures through the closure object, so the closure is a named
    // variable that outlives the run. A temporary called in place would leave the captures
    // dangling after the first suspension.
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await CommandService::to().executeCommand(QStringLiteral("test.slow"));
    };
    auto driver = run();
    EXPECT_FALSE(result.has_value());
    clock.advance(499);
    EXPECT_FALSE(result.has_value());
    clock.advance(1);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_TRUE(finished);
    Clock::setInstance(nullptr);
}

TEST_F(CommandDispatchTest, BridgeCommandsRunOnlyTheHandlersOfTheCurrentTarget)
{
    QStringList ran;
    EXPECT_FALSE(execute(QStringLiteral("market_price.depth.open")));

    // The counter must rise by one for an installed map, not by one for each of its two handlers.
    const int before = CommandService::to().changeCounter().value();
    MarketPriceShortcutBridge::setHandlers({
        {QStringLiteral("market_price.depth.open"), bridgeHandler([&] { ran << "depth"; })},
        {QStringLiteral("market_price.favorite.toggle"), bridgeHandler([&] { ran << "favorite"; })},
    });
    EXPECT_EQ(CommandService::to().changeCounter().value(), before + 1);
    EXPECT_TRUE(execute(QStringLiteral("market_price.depth.open")));
    EXPECT_TRUE(execute(QStringLiteral("market_price.favorite.toggle")));

    // The list view installs its map without the favourite command.
    MarketPriceShortcutBridge::setHandlers({
        {QStringLiteral("market_price.depth.open"), bridgeHandler([&] { ran << "list depth"; })},
    });
    // Installing a map replaces the former one as a whole, so the toggle that ran a moment ago has
    // no handler left.
    EXPECT_FALSE(execute(QStringLiteral("market_price.favorite.toggle")));
    EXPECT_TRUE(execute(QStringLiteral("market_price.depth.open")));
    EXPECT_EQ(ran, (QStringList{"depth", "favorite", "list depth"}));

    // Bridges are separate: the position bridge knows nothing of the market price handlers.
    EXPECT_FALSE(execute(QStringLiteral("futures.position.depth.open")));
}

TEST_F(CommandDispatchTest, BridgeHandlerFailureIsContainedAndRunningCommandKeepsItsHandler)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    QStringList ran;
    FuturesPositionShortcutBridge::setHandlers({
        {QStringLiteral("futures.position.close_all"),
         [&]() -> QCoro::Task<void> {
             co_await sleepFor(10);
             ran << "old close";
         }},
        {QStringLiteral("futures.position.tp_sl"),
         []() -> QCoro::Task<void> {
             throw std::runtime_error("table gone");
             // Not reached, but it makes the lambda a coroutine. Without it the exception would
             // leave the call itself instead of being held in the returned task.
             co_return;
         }},
    });
    EXPECT_FALSE(execute(QStringLiteral("futures.position.tp_sl")));

    std::optional<bool> result;
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await CommandService::to().executeCommand(QStringLiteral("futures.position.close_all"));
    };
    auto driver = run();
    // The map is swapped while the old handler sleeps. That handler still reads ran through its
    // closure after waking, so the running command has to keep the closure alive although the
    // bridge no longer holds it.
    FuturesPositionShortcutBridge::setHandlers(
        {{QStringLiteral("futures.position.close_all"), bridgeHandler([&] { ran << "new close"; })}});
    clock.advance(10);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(ran, QStringList{"old close"});
    Clock::setInstance(nullptr);
}

TEST_F(CommandDispatchTest, HintsShowTheBindingOfTheScope)
{
    Translation::ensureRegistered();
    EXPECT_EQ(marketPriceShortcutLabel(QStringLiteral("market_price.depth.open")), QStringLiteral("Ctrl+D"));
    EXPECT_EQ(futuresPositionShortcutLabel(QStringLiteral("futures.position.depth.open")), QStringLiteral("Ctrl+D"));
    EXPECT_EQ(resourceManagementShortcutLabel(QStringLiteral("resource.delete")), QStringLiteral("Delete"));
    EXPECT_EQ(myBlueprintShortcutLabel(QStringLiteral("my_blueprint.debug")), QStringLiteral("Ctrl+Alt+D"));
    // The command exists, but its binding lies in the page scope. A lookup in the market price
    // scope finds nothing, even though that scope has a Ctrl+D of its own.
    EXPECT_EQ(marketPriceShortcutLabel(QStringLiteral("futures.position.depth.open")), std::nullopt);

    EXPECT_EQ(ShortcutHintService::commandTooltip(QStringLiteral("settings"), QStringLiteral("chart.settings"),
                                                  QList{ShortcutScopes::chart()}),
              QStringLiteral("Settings (Ctrl+,)"));
    // No binding in the scopes: the key itself, for the control to translate.
    EXPECT_EQ(ShortcutHintService::commandTooltip(QStringLiteral("settings"), QStringLiteral("chart.settings"),
                                                  QList{ShortcutScopes::page()}),
              QStringLiteral("settings"));

    // With the registry empty there is no shortcut service to ask, and the label is then absent
    // instead of the call failing.
    ServiceRegistry::instance().reset();
    EXPECT_EQ(ShortcutHintService::commandLabel(QStringLiteral("chart.zoom_in")), std::nullopt);
}
