/*
 * Sends key events to nested shortcut hosts and checks which command runs. The fixture registers
 * commands that only log their id and the window entry they were given. buildWindow() shows an
 * outer host with three hosts inside, and press() focuses a widget, sends one key and returns the
 * log. A key is offered to the innermost host first and moves outwards while it is unbound.
 * Commands and shortcuts live in the global service registry, which the fixture resets before and
 * after each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "common/shortcuts/chart_command_handlers.h"
#include "common/shortcuts/command_service.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "common/shortcuts/shortcut_service.h"
#include "pages/main/global.h"
#include "global/service_registry.h"
#include "windowing/widgets/app_shortcut_host.h"
#include "support/test_support.h"

using namespace morvi;

namespace {

// A secondary window: an outer host (global, market_price) carrying the window entry, with
// a chart host and a positions host nested inside.
class ShortcutHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ServiceRegistry::instance().reset();
        Global::registerServices();
        // The bridge handlers are set through a static call and not through the registry, so they
        // are cleared separately.
        FuturesPositionShortcutBridge::setHandlers({});
        std::vector<CommandDefinition> recorders;
        for (const char* id : {"order.create", "chart.depth.open", "futures.position.depth.open",
                               "market_price.favorite.toggle", "market_price.chart.open", "resource.delete"}) {
            const QString cmd = QString::fromLatin1(id);
            // The id is captured by value because the command runs long after the loop variable is
            // gone.
            recorders.push_back(CommandDefinition::sync(cmd, [this, cmd](const CommandContext& ctx) {
                // Without a windowEntry argument this yields a default entry, and the logged text
                // ends in a bare "@".
                const CommandWindowEntry entry = ctx.arguments.value("windowEntry").value<CommandWindowEntry>();
                log << cmd + "@" + entry.id;
            }));
        }
        // The recorders are registered after the services so that key presses reach them.
        CommandService::to().registerCommands(recorders);
    }
    void TearDown() override
    {
        // The hosts follow the shortcut service, so the window goes before the registry is reset.
        window.reset();
        ServiceRegistry::instance().reset();
    }

    void buildWindow()
    {
        window = std::make_unique<QWidget>();
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        chartInput = new QLineEdit;
        chartHost = new AppShortcutHost(chartInput, {ShortcutScopes::global(), ShortcutScopes::chart()});
        positionsButton = new QPushButton(QStringLiteral("positions"));
        positionsButton->setFocusPolicy(Qt::StrongFocus);
        positionsHost = new AppShortcutHost(positionsButton, {ShortcutScopes::global(), ShortcutScopes::page()});
        resourceInput = new QLineEdit;
        resourceHost =
            new AppShortcutHost(resourceInput, {ShortcutScopes::global(), ShortcutScopes::resourceManagement()});
        layout->addWidget(chartHost);
        layout->addWidget(positionsHost);
        layout->addWidget(resourceHost);
        const QVariantMap args{{QStringLiteral("windowEntry"),
                                QVariant::fromValue(CommandWindowEntry{QStringLiteral("chart_1"), QStringLiteral("chart")})}};
        // Only the outer host receives the window entry. Commands found by the nested hosts log
        // chart_1 as well, so the arguments must come down from the enclosing host.
        outerHost = new AppShortcutHost(content, {ShortcutScopes::global(), ShortcutScopes::marketPrice()}, args);
        auto* top = new QVBoxLayout(window.get());
        top->setContentsMargins(0, 0, 0, 0);
        top->addWidget(outerHost);
        window->resize(420, 240);
        window->show();
        window->activateWindow();
        // A widget has keyboard focus only in an active window, and press() depends on that focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    QStringList press(QWidget* focus, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        focus->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(focus->hasFocus());
        // The log is cleared after the focus change and keyClick delivers the event before it
        // returns, so the result belongs to this key alone.
        log.clear();
        QTest::keyClick(focus, key, modifiers);
        return log;
    }

    // Owns all the widgets below through the parent chain; the plain pointers are valid only as
    // long as it exists.
    std::unique_ptr<QWidget> window;
    AppShortcutHost* outerHost = nullptr;
    AppShortcutHost* chartHost = nullptr;
    AppShortcutHost* positionsHost = nullptr;
    AppShortcutHost* resourceHost = nullptr;
    QLineEdit* chartInput = nullptr;
    QPushButton* positionsButton = nullptr;
    QLineEdit* resourceInput = nullptr;
    QStringList log;
};

} // namespace

TEST_F(ShortcutHostTest, KeyPressesRunTheCommandOfTheInnermostHost)
{
    buildWindow();
    struct Case
    {
        const char* name;
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList expected;
    };
    // Ctrl+D is bound in both the chart and the page scope, so the focused host decides which
    // command runs. Ctrl+Shift+F is unknown to the chart host and is found in the outer one.
    // Delete does nothing for the host while the line edit has the focus, but runs resource.delete
    // when the host itself has it.
    const Case cases[] = {
        {"chart scope", chartInput, Qt::Key_D, Qt::ControlModifier, {"chart.depth.open@chart_1"}},
        {"page scope", positionsButton, Qt::Key_D, Qt::ControlModifier, {"futures.position.depth.open@chart_1"}},
        {"global in a nested host", chartInput, Qt::Key_N, Qt::ControlModifier, {"order.create@chart_1"}},
        {"unbound inside passes outwards", chartInput, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier,
         {"market_price.favorite.toggle@chart_1"}},
        {"unbound everywhere", chartHost, Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier, {}},
        {"editing keys stay with the input", resourceInput, Qt::Key_Delete, Qt::NoModifier, {}},
        {"delete on the panel itself", resourceHost, Qt::Key_Delete, Qt::NoModifier, {"resource.delete@chart_1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(press(c.focus, c.key, c.modifiers), c.expected);
    }
}

TEST_F(ShortcutHostTest, BoundCombinationIsConsumedEvenWhenTheCommandCannotRun)
{
    buildWindow();
    // Ctrl+Shift+K is the positions bridge's chart command (no handler installed) and the
    // market price chart command of the outer host: the inner binding swallows it.
    EXPECT_EQ(press(positionsButton, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier), QStringList{});
    // The chart host does not bind these keys, so the same press gets through to the outer host
    // here.
    EXPECT_EQ(press(chartInput, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier),
              QStringList{"market_price.chart.open@chart_1"});

    bool viewed = false;
    // With a handler installed the inner command can run. It calls the bridge and not a recorder,
    // so a flag is checked in place of the log.
    FuturesPositionShortcutBridge::setHandlers(
        {{QStringLiteral("futures.position.chart.view"), bridgeHandler([&] { viewed = true; })}});
    press(positionsButton, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(viewed);
    // The handler refers to the local flag, so it is removed before the flag goes out of scope.
    FuturesPositionShortcutBridge::setHandlers({});
}

TEST_F(ShortcutHostTest, HostsRebuildTheirKeyMapWhenBindingsAreRegistered)
{
    buildWindow();
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    // The combination must be unbound at first, or the press after the registration would prove
    // nothing.
    EXPECT_EQ(press(chartHost, Qt::Key_Y, ctrlAlt), QStringList{});
    // Gives order.create a second binding under its own id, Ctrl+Alt+Y, limited to the chart
    // scope.
    ShortcutService::to().registerShortcuts({ShortcutDefinition::primary(
        QStringLiteral("order.create"), QStringLiteral("order.create.extra"), Qt::Key_Y, false, true,
        ShortcutScopes::chart())});
    EXPECT_EQ(press(chartHost, Qt::Key_Y, ctrlAlt), QStringList{"order.create@chart_1"});
    // Neither the positions host nor the outer host has the chart scope, so the new key stays
    // without effect there.
    EXPECT_EQ(press(positionsButton, Qt::Key_Y, ctrlAlt), QStringList{});
}

TEST_F(ShortcutHostTest, InnermostHostTakesTheFocusWhenShown)
{
    window = std::make_unique<QWidget>();
    // A host may have no content; it can still hold the focus and handle keys.
    auto* inner = new AppShortcutHost(nullptr, {ShortcutScopes::global(), ShortcutScopes::chart()});
    auto* outer = new AppShortcutHost(inner, {ShortcutScopes::global()});
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(outer);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Nothing here calls setFocus, so the hosts must have settled the focus between them when
    // shown.
    EXPECT_EQ(window->focusWidget(), inner);
    // A pass-through: the content fills the host edge to edge.
    EXPECT_EQ(inner->geometry(), outer->rect());
    // Geometry is relative to the parent, so it equals the parent's rect only when there are no
    // margins.
    EXPECT_EQ(outer->child()->geometry(), outer->rect());
    window->grab().save(morvi::test::outputDir(QStringLiteral("shortcuts")) + QStringLiteral("/nested_hosts.png"));
    EXPECT_EQ(inner->objectName(), QStringLiteral("AppShortcutHost"));
    log.clear();
    QTest::keyClick(inner, Qt::Key_D, Qt::ControlModifier);
    // No host was given a window entry, hence nothing follows the "@".
    EXPECT_EQ(log, QStringList{"chart.depth.open@"});
}

TEST(ShortcutHostWithoutServices, IsItsChildAlone)
{
    // With the registry emptied the host finds no services. It must still carry its child, and it
    // must report the key as not handled instead of swallowing it.
    ServiceRegistry::instance().reset();
    auto* child = new QLineEdit;
    AppShortcutHost host(child, {ShortcutScopes::global()});
    EXPECT_FALSE(host.isActive());
    EXPECT_EQ(host.child(), child);
    EXPECT_FALSE(host.handleKeyPress(Qt::Key_N, Qt::ControlModifier));
}
