/*
 * Checks the built-in shortcuts against a fixed table and the rules by which a key combination
 * finds its command. The fixture registers the real services, and its tests compare them with the
 * table row by row, register them a second time and resolve combinations for given sets of scopes.
 * The priority tests build their own ShortcutService with a few bindings, so they do not depend on
 * the table. The format tests need no service object: they turn activators into text and key
 * presses into activators. That text is also the key by which an intent map is searched, so
 * formatting and lookup have to agree.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "common/shortcuts/command_service.h"
#include "common/shortcuts/shortcut_service.h"
#include "common/shortcuts/window_shortcuts.h"
#include "pages/main/global.h"
#include "global/service_registry.h"

using namespace morvi;

namespace {

class ShortcutRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes first so that the counts of 64 and the change counters belong to
        // services made for this test.
        ServiceRegistry::instance().reset();
        Global::registerServices();
    }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    // Both accessors ask the registry on each call and keep no pointer, so a test that compares
    // addresses sees which object the registry holds at that moment.
    ShortcutService& shortcuts() { return ShortcutService::to(); }
    CommandService& commands() { return CommandService::to(); }
};

// One expected shortcut. The order of the rows in the table matters, because the registry test
// compares row i with the i-th registered command and the i-th shortcut. A new command therefore
// needs its row at the place where it is registered, and the counts of 64 have to follow.
struct BindingRow
{
    const char* commandId;
    const char* scope;
    const char* combination;
};

// The fixed table: command id, scope, Windows binding.
const BindingRow kBindings[] = {
    {"order.create", "global", "Ctrl+N"},
    {"chart.depth.open", "chart", "Ctrl+D"},
    {"chart.market_insights.open", "chart", "Ctrl+Shift+I"},
    {"chart.blueprint.mount", "chart", "Ctrl+Shift+B"},
    {"chart.quick_trade.toggle", "chart", "Ctrl+Shift+T"},
    {"chart.price_alert", "chart", "Ctrl+Shift+P"},
    {"chart.limit_buy", "chart", "Ctrl+Alt+B"},
    {"chart.limit_sell", "chart", "Ctrl+Alt+S"},
    {"chart.pointer.mouse", "chart", "Ctrl+1"},
    {"chart.pointer.crosshair", "chart", "Ctrl+2"},
    {"chart.tool.measure", "chart", "Ctrl+Shift+M"},
    {"chart.drawings.clear", "chart", "Ctrl+Shift+X"},
    {"chart.zoom_in", "chart", "Ctrl+="},
    {"chart.zoom_out", "chart", "Ctrl+-"},
    {"chart.grid.toggle", "chart", "Ctrl+G"},
    {"chart.volume.toggle", "chart", "Ctrl+Shift+V"},
    {"chart.order_lines.toggle", "chart", "Ctrl+Shift+O"},
    {"chart.arrange.grid", "chart", "Ctrl+Alt+G"},
    {"chart.arrange.column", "chart", "Ctrl+Alt+C"},
    {"chart.move_to_latest", "chart", "Ctrl+Shift+L"},
    {"chart.auto_trading.toggle", "chart", "Ctrl+Shift+A"},
    {"chart.indicators", "chart", "Ctrl+I"},
    {"chart.refresh", "chart", "Ctrl+R"},
    {"chart.image.save", "chart", "Ctrl+S"},
    {"chart.settings", "chart", "Ctrl+,"},
    {"resource.blueprint.import", "resource_management", "Ctrl+Shift+I"},
    {"resource.blueprint.backtest", "resource_management", "Ctrl+Alt+B"},
    {"resource.blueprint.mount", "resource_management", "Ctrl+Shift+B"},
    {"resource.blueprint.rename", "resource_management", "Ctrl+Shift+R"},
    {"resource.blueprint.export", "resource_management", "Ctrl+Shift+E"},
    {"resource.delete", "resource_management", "Delete"},
    {"resource.blueprint_mount.toggle", "resource_management", "Ctrl+Enter"},
    {"resource.blueprint_mount.reload", "resource_management", "Ctrl+Alt+R"},
    {"resource.blueprint_mount.edit", "resource_management", "Ctrl+Alt+E"},
    {"futures.position.close_all", "page", "Ctrl+Shift+C"},
    {"futures.position.partial_close", "page", "Ctrl+Shift+P"},
    {"futures.position.tp_sl", "page", "Ctrl+Shift+S"},
    {"futures.position.depth.open", "page", "Ctrl+D"},
    {"futures.position.chart.view", "page", "Ctrl+Shift+K"},
    {"my_blueprint.create", "my_blueprint", "Ctrl+Shift+N"},
    {"my_blueprint.import", "my_blueprint", "Ctrl+Shift+I"},
    {"my_blueprint.export", "my_blueprint", "Ctrl+Shift+E"},
    {"my_blueprint.backtest", "my_blueprint", "Ctrl+Alt+B"},
    {"my_blueprint.debug", "my_blueprint", "Ctrl+Alt+D"},
    {"my_blueprint.mount", "my_blueprint", "Ctrl+Shift+B"},
    {"my_blueprint.rename", "my_blueprint", "Ctrl+Shift+R"},
    {"my_blueprint.delete", "my_blueprint", "Delete"},
    {"market_price.chart.open", "market_price", "Ctrl+Shift+K"},
    {"market_price.depth.open", "market_price", "Ctrl+D"},
    {"market_price.market_insights.open", "market_price", "Ctrl+Shift+I"},
    {"market_price.favorite.toggle", "market_price", "Ctrl+Shift+F"},
    {"market_price.sort.price", "market_price", "Ctrl+Alt+P"},
    {"market_price.sort.change", "market_price", "Ctrl+Alt+R"},
    {"market_price.sort.volume", "market_price", "Ctrl+Alt+V"},
    {"blueprint.toolbar.new", "blueprint_toolbar", "Ctrl+Alt+N"},
    {"blueprint.toolbar.open", "blueprint_toolbar", "Ctrl+Alt+O"},
    {"blueprint.toolbar.save", "blueprint_toolbar", "Ctrl+S"},
    {"blueprint.toolbar.background_board.toggle", "blueprint_toolbar", "Ctrl+Alt+B"},
    {"blueprint.toolbar.zoom_in", "blueprint_toolbar", "Ctrl+Alt+="},
    {"blueprint.toolbar.zoom_reset", "blueprint_toolbar", "Ctrl+Alt+0"},
    {"blueprint.toolbar.zoom_out", "blueprint_toolbar", "Ctrl+Alt+-"},
    {"blueprint.toolbar.backtest.toggle", "blueprint_toolbar", "Ctrl+Alt+Enter"},
    {"blueprint.toolbar.debug.open", "blueprint_toolbar", "Ctrl+Alt+J"},
    {"blueprint.toolbar.group.exit", "blueprint_toolbar", "Ctrl+Alt+U"},
};

// Derives the expected macOS text from the Windows one, so the table needs one column.
// "Ctrl+Shift+B" splits into Ctrl, Shift and B; B is taken off, Ctrl removed and Meta put before
// the key, which gives "Shift+Meta+B". Delete has no modifier and is returned early, as it would
// otherwise become "Meta+Delete". The split relies on no key in the table being the plus sign
// itself; zooming in is written with "=".
QString macCombination(const QString& windows)
{
    if (windows == QLatin1String("Delete"))
        return windows;
    // Same keys with Meta in place of Ctrl, in the display order Alt, Shift, Meta.
    QStringList parts = windows.split(u'+');
    // Taking the key off the list first leaves nothing but modifiers, so Meta can be appended
    // after them and still stand before the key.
    const QString key = parts.takeLast();
    parts.removeAll(QStringLiteral("Ctrl"));
    parts << QStringLiteral("Meta") << key;
    return parts.join(u'+');
}

} // namespace

TEST_F(ShortcutRegistryTest, RegistersTheSixtyFourCommandsAndBindingsInTableOrder)
{
    // The three sizes are asserted before the loop, which indexes the table and both id lists up
    // to 63.
    ASSERT_EQ(std::size(kBindings), 64u);
    ASSERT_EQ(commands().commandCount(), 64);
    ASSERT_EQ(shortcuts().shortcutCount(), 64);
    const QStringList commandIds = commands().commandIds();
    const QStringList shortcutIds = shortcuts().shortcutIds();
    for (int i = 0; i < 64; ++i) {
        const BindingRow& row = kBindings[i];
        SCOPED_TRACE(row.commandId);
        const QString id = QString::fromLatin1(row.commandId);
        EXPECT_EQ(commandIds[i], id);
        // A shortcut's id is its command's id with ".shortcut" appended: "order.create" becomes
        // "order.create.shortcut". The intent map test relies on the same rule.
        EXPECT_EQ(shortcutIds[i], id + ".shortcut");
        const ShortcutDefinition* def = shortcuts().shortcut(id + ".shortcut");
        // A missing definition ends the test here, since the lines below read through the pointer.
        // The three activators are guarded in the same way before they are dereferenced.
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->commandId, id);
        EXPECT_EQ(def->scope.id, QString::fromLatin1(row.scope));
        EXPECT_TRUE(def->enabled);
        const QString windows = QString::fromUtf8(row.combination);
        ASSERT_NE(def->activatorFor(AppShortcutPlatform::windows), nullptr);
        ASSERT_NE(def->activatorFor(AppShortcutPlatform::linux), nullptr);
        ASSERT_NE(def->activatorFor(AppShortcutPlatform::macos), nullptr);
        // Comparing the formatted text checks key and modifiers in one step. Linux shares the
        // Windows combination, while macOS gets the one derived by macCombination.
        EXPECT_EQ(ShortcutService::formatActivator(*def->activatorFor(AppShortcutPlatform::windows)), windows);
        EXPECT_EQ(ShortcutService::formatActivator(*def->activatorFor(AppShortcutPlatform::linux)), windows);
        EXPECT_EQ(ShortcutService::formatActivator(*def->activatorFor(AppShortcutPlatform::macos)),
                  macCombination(windows));
    }
}

// This reads the table alone; it speaks for the registered shortcuts because the test above ties
// the two together. Across scopes a combination may repeat: Ctrl+D stands under chart, page and
// market_price. Within one scope a second use would make the winner depend on registration order.
TEST_F(ShortcutRegistryTest, NoScopeBindsOneCombinationTwiceAndOnlyGlobalUsesCtrlN)
{
    QSet<QString> seen;
    for (const BindingRow& row : kBindings) {
        // The bar occurs in neither part, so two different pairs cannot join into the same key.
        // Ctrl+D in the chart scope becomes "chart|Ctrl+D".
        const QString key = QString::fromLatin1(row.scope) + u'|' + QString::fromUtf8(row.combination);
        EXPECT_FALSE(seen.contains(key)) << key.toStdString();
        seen.insert(key);
        if (QString::fromUtf8(row.combination) == QLatin1String("Ctrl+N")) {
            EXPECT_STREQ(row.scope, "global");
        }
    }
}

TEST_F(ShortcutRegistryTest, RegisteringAgainReplacesEveryEntryAndKeepsTheExistingServices)
{
    // The addresses are kept to show that a second registration fills the existing services
    // instead of putting new ones in the registry, so references held elsewhere stay valid.
    CommandService* commandsBefore = &commands();
    ShortcutService* shortcutsBefore = &shortcuts();
    const int commandCounter = commands().changeCounter().value();
    const int shortcutCounter = shortcuts().changeCounter().value();

    Global::registerServices();

    EXPECT_EQ(&commands(), commandsBefore);
    EXPECT_EQ(&shortcuts(), shortcutsBefore);
    EXPECT_EQ(commands().commandCount(), 64);
    EXPECT_EQ(shortcuts().shortcutCount(), 64);
    // The 64 replacements count as one change. One step per entry would send whoever watches the
    // counter through 64 updates.
    EXPECT_EQ(commands().changeCounter().value(), commandCounter + 1);
    EXPECT_EQ(shortcuts().changeCounter().value(), shortcutCounter + 1);
}

// Runs without the fixture because it needs a registry that lacks the shortcut service. The count
// of 0 shows that registerWindowShortcuts adds no commands when it could not add their shortcuts
// as well. The registry is emptied again at the end, as no TearDown does it here.
TEST(WindowShortcutsRegistration, DoesNothingWithoutBothServices)
{
    ServiceRegistry::instance().reset();
    ServiceRegistry::instance().put<CommandService>(std::make_unique<CommandService>(), true);
    registerWindowShortcuts();
    EXPECT_EQ(CommandService::to().commandCount(), 0);
    ServiceRegistry::instance().reset();
}

// The same combination leads to different commands depending on the scopes a host passes. Ctrl+D
// opens the chart's depth with global and chart, the futures position's depth with global and
// page, and is unbound with global alone. The global scope is not implied: with chart alone,
// Ctrl+N finds nothing.
TEST_F(ShortcutRegistryTest, IntentMapPicksTheBindingOfTheHostsScopes)
{
    struct Case
    {
        QList<ShortcutScope> scopes;
        const char* combination;
        const char* commandId;  // nullptr: unbound
    };
    const Case cases[] = {
        {{ShortcutScopes::global(), ShortcutScopes::chart()}, "Ctrl+D", "chart.depth.open"},
        {{ShortcutScopes::global(), ShortcutScopes::page()}, "Ctrl+D", "futures.position.depth.open"},
        {{ShortcutScopes::global(), ShortcutScopes::marketPrice()}, "Ctrl+D", "market_price.depth.open"},
        {{ShortcutScopes::global()}, "Ctrl+D", nullptr},
        {{ShortcutScopes::global()}, "Ctrl+N", "order.create"},
        {{ShortcutScopes::global(), ShortcutScopes::chart()}, "Ctrl+N", "order.create"},
        {{ShortcutScopes::global(), ShortcutScopes::chart()}, "Ctrl+S", "chart.image.save"},
        {{ShortcutScopes::global(), ShortcutScopes::blueprintToolbar()}, "Ctrl+S", "blueprint.toolbar.save"},
        {{ShortcutScopes::global(), ShortcutScopes::resourceManagement()}, "Delete", "resource.delete"},
        {{ShortcutScopes::global(), ShortcutScopes::myBlueprint()}, "Delete", "my_blueprint.delete"},
        {{ShortcutScopes::global(), ShortcutScopes::myBlueprint()}, "Ctrl+Alt+B", "my_blueprint.backtest"},
        {{ShortcutScopes::global(), ShortcutScopes::chart()}, "Ctrl+Shift+B", "chart.blueprint.mount"},
        {{ShortcutScopes::chart()}, "Ctrl+N", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combination);
        const ShortcutIntentMap map = shortcuts().buildIntentMap(c.scopes);
        const ShortcutIntent* intent = map.find(QString::fromUtf8(c.combination));
        // An unbound case has no intent to read, so it leaves the loop body before the pointer is
        // used.
        if (!c.commandId) {
            EXPECT_EQ(intent, nullptr);
            continue;
        }
        ASSERT_NE(intent, nullptr);
        EXPECT_EQ(intent->commandId, QString::fromLatin1(c.commandId));
        EXPECT_EQ(intent->shortcutId, QString::fromLatin1(c.commandId) + ".shortcut");
    }
    const ShortcutIntentMap globalChart = shortcuts().buildIntentMap({ShortcutScopes::global(), ShortcutScopes::chart()});
    // One global row and 24 chart rows. None of them share a combination, so no binding displaces
    // another and the map holds 25.
    EXPECT_EQ(globalChart.size(), 25);
}

// Each case binds the same key, so the map can hold one entry and the test asks which binding got
// it. A scope with priority 20 beats one with 0 in either order of registration. In the two cases
// of equal priority the scope list stays the same while the bindings change places, and the winner
// changes with them: registration order decides, not the order of the scopes.
TEST(ShortcutPriority, HigherPriorityWinsAndEqualPriorityTakesTheLaterBinding)
{
    const ShortcutScope low{QStringLiteral("low"), QStringLiteral("low"), 0};
    const ShortcutScope highA{QStringLiteral("a"), QStringLiteral("a"), 20};
    const ShortcutScope highB{QStringLiteral("b"), QStringLiteral("b"), 20};
    struct Case
    {
        const char* name;
        std::vector<ShortcutDefinition> bindings;
        QList<ShortcutScope> scopes;
        const char* winner;
    };
    // Builds a binding of K with the primary modifier and without further ones, which is why the
    // cases look it up as "Ctrl+K".
    const auto bind = [](const char* cmd, const ShortcutScope& scope) {
        return ShortcutDefinition::primary(QString::fromLatin1(cmd), QString::fromLatin1(cmd) + ".shortcut", Qt::Key_K,
                                           false, false, scope);
    };
    const Case cases[] = {
        {"low first", {bind("low.cmd", low), bind("high.cmd", highA)}, {low, highA}, "high.cmd"},
        {"high first", {bind("high.cmd", highA), bind("low.cmd", low)}, {low, highA}, "high.cmd"},
        {"equal priority", {bind("a.cmd", highA), bind("b.cmd", highB)}, {highA, highB}, "b.cmd"},
        {"equal priority reversed", {bind("b.cmd", highB), bind("a.cmd", highA)}, {highA, highB}, "a.cmd"},
        {"higher scope not active", {bind("low.cmd", low), bind("high.cmd", highA)}, {low}, "low.cmd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case, so bindings of an earlier case cannot take part in the
        // next.
        ShortcutService service;
        service.registerShortcuts(c.bindings);
        const ShortcutIntentMap map = service.buildIntentMap(c.scopes);
        // The size is asserted first: a map without an entry would make the lookup below read
        // through a null pointer.
        ASSERT_EQ(map.size(), 1);
        EXPECT_EQ(map.find(QStringLiteral("Ctrl+K"))->commandId, QString::fromLatin1(c.winner));
    }
}

// Two ways for a binding to drop out: it has no activator for the current platform, or it is
// switched off by an override. Both must be missing from the intent map and from the labels, so a
// control does not advertise a key that does nothing.
TEST(ShortcutPriority, DisabledOverrideAndMissingWindowsActivatorSkipTheBinding)
{
    ShortcutService service;
    ShortcutDefinition macOnly;
    macOnly.id = QStringLiteral("mac.only.shortcut");
    macOnly.commandId = QStringLiteral("mac.only");
    macOnly.scope = ShortcutScopes::global();
    // The flags after the key stand for Ctrl, Shift, Alt and Meta in this order, so this is
    // Meta+Q. It is filed under macOS alone and does not serve as a substitute on another
    // platform.
    macOnly.activators[AppShortcutPlatform::macos] = ShortcutActivator::single(Qt::Key_Q, false, false, false, true);
    service.registerShortcuts({macOnly, ShortcutDefinition::primary(QStringLiteral("off"), QStringLiteral("off.shortcut"),
                                                                     Qt::Key_W)});
    // The override goes by the shortcut's id, "off.shortcut", while the label is asked for by the
    // command's id, "off".
    service.setEnabledOverride(QStringLiteral("off.shortcut"), false);
    EXPECT_TRUE(service.buildIntentMap({ShortcutScopes::global()}).isEmpty());
    EXPECT_EQ(service.shortcutLabelForCommand(QStringLiteral("mac.only")), std::nullopt);
    EXPECT_EQ(service.shortcutLabelForCommand(QStringLiteral("off")), std::nullopt);
    // Switching it on again brings the label back, so the binding was passed over and not removed.
    service.setEnabledOverride(QStringLiteral("off.shortcut"), true);
    EXPECT_EQ(service.shortcutLabelForCommand(QStringLiteral("off")), QStringLiteral("Ctrl+W"));
}

// Modifiers are written in the fixed order Ctrl, Alt, Shift, Meta, whatever order they were given
// in: the key set Shift, A, Control reads "Ctrl+Shift+A". Some keys have display names, such as
// Esc and the arrows. A code without any name falls back to its hexadecimal digits, as 0x01ffffff
// shows.
TEST(ShortcutFormat, FormatsActivatorsAndKeyLabels)
{
    struct Case
    {
        ShortcutActivator activator;
        const char* text;
    };
    const Case cases[] = {
        {ShortcutActivator::single(Qt::Key_B, true, true), "Ctrl+Shift+B"},
        {ShortcutActivator::single(Qt::Key_B, true, true, true, true), "Ctrl+Alt+Shift+Meta+B"},
        {ShortcutActivator::single(Qt::Key_Escape), "Esc"},
        {ShortcutActivator::single(Qt::Key_Return, true), "Ctrl+Enter"},
        {ShortcutActivator::single(Qt::Key_Tab), "Tab"},
        {ShortcutActivator::single(Qt::Key_Space), "Space"},
        {ShortcutActivator::single(Qt::Key_Backspace), "Backspace"},
        {ShortcutActivator::single(Qt::Key_Delete), "Delete"},
        {ShortcutActivator::single(Qt::Key_Up, false, false, true), "Alt+↑"},
        {ShortcutActivator::single(Qt::Key_Down), "↓"},
        {ShortcutActivator::single(Qt::Key_Left), "←"},
        {ShortcutActivator::single(Qt::Key_Right), "→"},
        {ShortcutActivator::single(Qt::Key_Comma, true), "Ctrl+,"},
        {ShortcutActivator::single(Qt::Key_1, true), "Ctrl+1"},
        {ShortcutActivator::single(Qt::Key_F5), "F5"},
        {ShortcutActivator::single(0x01ffffff), "1ffffff"},
        {ShortcutActivator::keySet({Qt::Key_Shift, Qt::Key_A, Qt::Key_Control}), "Ctrl+Shift+A"},
        {ShortcutActivator::keySet({Qt::Key_Meta, Qt::Key_Alt, Qt::Key_X, Qt::Key_Y}), "Alt+Meta+X+Y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortcutService::formatActivator(c.activator), QString::fromUtf8(c.text)) << c.text;
}

TEST(ShortcutFormat, KeyPressesMatchTheirBinding)
{
    // Enter on the keypad is a key of its own in Qt and brings the keypad modifier along. Both
    // differences have to vanish, or a binding made with Return would not react to the keypad.
    EXPECT_EQ(ShortcutActivator::fromKeyPress(Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier),
              ShortcutActivator::single(Qt::Key_Return, true));
    EXPECT_EQ(ShortcutService::formatActivator(
                  ShortcutActivator::fromKeyPress(Qt::Key_B, Qt::ControlModifier | Qt::AltModifier)),
              QStringLiteral("Ctrl+Alt+B"));
    EXPECT_EQ(toString(AppShortcutPlatform::windows), QStringLiteral("AppShortcutPlatform.windows"));
}

// With scopes given, a command gets a label if it is bound in one of them: chart.zoom_in has one
// for chart and none for page. Without scopes the binding is found wherever it lies, as with
// resource.delete. An unknown command has no label, which is not an error.
TEST_F(ShortcutRegistryTest, LabelForCommandHonoursTheScopes)
{
    EXPECT_EQ(shortcuts().shortcutLabelForCommand(QStringLiteral("chart.zoom_in"), QList{ShortcutScopes::chart()}),
              QStringLiteral("Ctrl+="));
    EXPECT_EQ(shortcuts().shortcutLabelForCommand(QStringLiteral("resource.delete")), QStringLiteral("Delete"));
    EXPECT_EQ(shortcuts().shortcutLabelForCommand(QStringLiteral("chart.zoom_in"), QList{ShortcutScopes::page()}),
              std::nullopt);
    EXPECT_EQ(shortcuts().shortcutLabelForCommand(QStringLiteral("no.such.command")), std::nullopt);
}
