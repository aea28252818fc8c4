/*
 * Holds the fixed tables that tie command ids to what they run and to the keys that start them,
 * and hands both tables to their services. The command id is the link: windowCommands() gives it a
 * handler, windowShortcuts() gives it a key in a scope, and registerWindowShortcuts() feeds the
 * first table to CommandService and the second to ShortcutService. Handlers come either from
 * ChartCommandHandlers or from a page's bridge class, and the bindings are built by two helpers
 * that derive the binding id from the command id. No state is kept here; the tables are built
 * afresh on each call.
 */
#include "common/shortcuts/window_shortcuts.h"

#include "common/shortcuts/chart_command_handlers.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Builds a command whose handler is fetched from ChartCommandHandlers by id. The lookup happens
// while the table is being built, not when the command runs, so the handler stored here is the one
// used from then on. This differs from bridgeCommand, which asks its bridge again on each run.
CommandDefinition chartCommand(const QString& id)
{
    // The third member stays at its empty default: a chart command brings no executable check of
    // its own here, so a condition on when it may run has to come from the handler itself.
    return CommandDefinition{id, ChartCommandHandlers::handlerFor(id), {}};
}

// Runs the handler the page installed in the bridge; executable only while one is installed.
template <class Bridge>
CommandDefinition bridgeCommand(const QString& id)
{
    // The bridge is a template parameter because its execute and canExecute are called as static
    // functions: no bridge object is needed, and the command can be registered before the page
    // that serves it exists.
    CommandDefinition def;
    def.id = id;
    // The id is captured by value since the lambda is stored in the command and outlives this
    // call; a reference would dangle. The bridge gets that id, which lets one bridge serve many
    // commands. The context is not used: what the command acts on is up to the handler behind the
    // bridge.
    def.execute = [id](CommandContext) { return Bridge::execute(id); };
    // Asks the bridge at the moment of the question, so the answer follows the page as it comes
    // and goes without the command being registered again.
    def.canExecute = [id](const CommandContext&) { return Bridge::canExecute(id); };
    return def;
}

// Shortens the binding table: it fills in the binding id and passes the rest on to
// ShortcutDefinition::primary. Mind the order of the two flags, shift before alt; they are plain
// bools, so swapping them compiles and silently changes the keys.
ShortcutDefinition primary(const QString& commandId, int key, bool shift, bool alt, const ShortcutScope& scope)
{
    // The binding id is the command id plus a fixed ending: "order.create" gives
    // "order.create.shortcut". ShortcutService stores bindings under this id and looks up enabled
    // overrides by it, so changing the ending would detach overrides set under the old ids. It
    // also means that a second binding made for the same command by these helpers would replace
    // the first.
    return ShortcutDefinition::primary(commandId, commandId + QStringLiteral(".shortcut"), key, shift, alt, scope);
}

// The Delete key without modifiers on every platform.
ShortcutDefinition deleteKey(const QString& commandId, const ShortcutScope& scope)
{
    // Filled in by hand because the definition made by ShortcutDefinition::primary is not wanted
    // here: this binding is one bare key, the same for the three platforms.
    ShortcutDefinition def;
    // Same ending as in primary(), so both kinds of binding follow one id scheme:
    // "resource.delete" becomes "resource.delete.shortcut".
    def.id = commandId + QStringLiteral(".shortcut");
    def.commandId = commandId;
    def.scope = scope;
    // This is the definition's own flag. An override stored in ShortcutService under the binding
    // id can still disable the binding later.
    def.enabled = true;
    // The activators are kept per platform, so each of the three gets its own entry. The Windows
    // entry must not be left out, as the service reads that one whatever the platform.
    for (AppShortcutPlatform p : {AppShortcutPlatform::macos, AppShortcutPlatform::windows, AppShortcutPlatform::linux})
        def.activators[p] = ShortcutActivator::single(Qt::Key_Delete);
    return def;
}

} // namespace

// Builds the command table. The handler source is chosen line by line: chartCommand for those
// served by ChartCommandHandlers, bridgeCommand with the bridge class of the page for the others.
// The prefix of an id does not decide this by itself: "order.create" is served by the chart
// handlers although it does not start with "chart.".
std::vector<CommandDefinition> windowCommands()
{
    // The ids are bare strings that must match those in windowShortcuts() letter for letter. The
    // compiler can't check this: a mistyped id would leave a command without a key and a key
    // without a command. To add a command, add a line here and one in the other table.
    return {
        chartCommand(QStringLiteral("order.create")),
        chartCommand(QStringLiteral("chart.depth.open")),
        chartCommand(QStringLiteral("chart.market_insights.open")),
        chartCommand(QStringLiteral("chart.blueprint.mount")),
        chartCommand(QStringLiteral("chart.quick_trade.toggle")),
        chartCommand(QStringLiteral("chart.price_alert")),
        chartCommand(QStringLiteral("chart.limit_buy")),
        chartCommand(QStringLiteral("chart.limit_sell")),
        chartCommand(QStringLiteral("chart.pointer.mouse")),
        chartCommand(QStringLiteral("chart.pointer.crosshair")),
        chartCommand(QStringLiteral("chart.tool.measure")),
        chartCommand(QStringLiteral("chart.drawings.clear")),
        chartCommand(QStringLiteral("chart.zoom_in")),
        chartCommand(QStringLiteral("chart.zoom_out")),
        chartCommand(QStringLiteral("chart.grid.toggle")),
        chartCommand(QStringLiteral("chart.volume.toggle")),
        chartCommand(QStringLiteral("chart.order_lines.toggle")),
        chartCommand(QStringLiteral("chart.arrange.grid")),
        chartCommand(QStringLiteral("chart.arrange.column")),
        chartCommand(QStringLiteral("chart.move_to_latest")),
        chartCommand(QStringLiteral("chart.auto_trading.toggle")),
        chartCommand(QStringLiteral("chart.indicators")),
        chartCommand(QStringLiteral("chart.refresh")),
        chartCommand(QStringLiteral("chart.image.save")),
        chartCommand(QStringLiteral("chart.settings")),
        bridgeCommand<ResourceManagementShortcutBridge>(QStringLiteral("resource.blueprint.import")),
        bridgeCommand<ResourceManagementShortcutBridge>(QStringLiteral("resource.blueprint.backtest")),
        bridgeCommand<ResourceManagementShortcutBridge>(QStringLiteral("resource.blueprint.mount")),
        bridgeCommand<ResourceManagementShortcutBridge>(QStringLiteral("resource.blueprint.rename")),
        bridgeCommand<ResourceManagementShortcutBridge>(QStringLiteral("resource.blueprint.export")),
        bridgeCommand<ResourceManagementShortcutBridge>(QStringLiteral("resource.delete")),
        bridgeCommand<ResourceManagementShortcutBridge>(QStringLiteral("resource.blueprint_mount.toggle")),
        bridgeCommand<ResourceManagementShortcutBridge>(QStringLiteral("resource.blueprint_mount.reload")),
        bridgeCommand<ResourceManagementShortcutBridge>(QStringLiteral("resource.blueprint_mount.edit")),
        bridgeCommand<FuturesPositionShortcutBridge>(QStringLiteral("futures.position.close_all")),
        bridgeCommand<FuturesPositionShortcutBridge>(QStringLiteral("futures.position.partial_close")),
        bridgeCommand<FuturesPositionShortcutBridge>(QStringLiteral("futures.position.tp_sl")),
        bridgeCommand<FuturesPositionShortcutBridge>(QStringLiteral("futures.position.depth.open")),
        bridgeCommand<FuturesPositionShortcutBridge>(QStringLiteral("futures.position.chart.view")),
        bridgeCommand<MyBlueprintShortcutBridge>(QStringLiteral("my_blueprint.create")),
        bridgeCommand<MyBlueprintShortcutBridge>(QStringLiteral("my_blueprint.import")),
        bridgeCommand<MyBlueprintShortcutBridge>(QStringLiteral("my_blueprint.export")),
        bridgeCommand<MyBlueprintShortcutBridge>(QStringLiteral("my_blueprint.backtest")),
        bridgeCommand<MyBlueprintShortcutBridge>(QStringLiteral("my_blueprint.debug")),
        bridgeCommand<MyBlueprintShortcutBridge>(QStringLiteral("my_blueprint.mount")),
        bridgeCommand<MyBlueprintShortcutBridge>(QStringLiteral("my_blueprint.rename")),
        bridgeCommand<MyBlueprintShortcutBridge>(QStringLiteral("my_blueprint.delete")),
        bridgeCommand<MarketPriceShortcutBridge>(QStringLiteral("market_price.chart.open")),
        bridgeCommand<MarketPriceShortcutBridge>(QStringLiteral("market_price.depth.open")),
        bridgeCommand<MarketPriceShortcutBridge>(QStringLiteral("market_price.market_insights.open")),
        bridgeCommand<MarketPriceShortcutBridge>(QStringLiteral("market_price.favorite.toggle")),
        bridgeCommand<MarketPriceShortcutBridge>(QStringLiteral("market_price.sort.price")),
        bridgeCommand<MarketPriceShortcutBridge>(QStringLiteral("market_price.sort.change")),
        bridgeCommand<MarketPriceShortcutBridge>(QStringLiteral("market_price.sort.volume")),
        bridgeCommand<BlueprintToolbarShortcutBridge>(QStringLiteral("blueprint.toolbar.new")),
        bridgeCommand<BlueprintToolbarShortcutBridge>(QStringLiteral("blueprint.toolbar.open")),
        bridgeCommand<BlueprintToolbarShortcutBridge>(QStringLiteral("blueprint.toolbar.save")),
        bridgeCommand<BlueprintToolbarShortcutBridge>(QStringLiteral("blueprint.toolbar.background_board.toggle")),
        bridgeCommand<BlueprintToolbarShortcutBridge>(QStringLiteral("blueprint.toolbar.zoom_in")),
        bridgeCommand<BlueprintToolbarShortcutBridge>(QStringLiteral("blueprint.toolbar.zoom_reset")),
        bridgeCommand<BlueprintToolbarShortcutBridge>(QStringLiteral("blueprint.toolbar.zoom_out")),
        bridgeCommand<BlueprintToolbarShortcutBridge>(QStringLiteral("blueprint.toolbar.backtest.toggle")),
        bridgeCommand<BlueprintToolbarShortcutBridge>(QStringLiteral("blueprint.toolbar.debug.open")),
        bridgeCommand<BlueprintToolbarShortcutBridge>(QStringLiteral("blueprint.toolbar.group.exit")),
    };
}

// Builds the binding table, one binding for each id in windowCommands() and in the same order. A
// line gives the key, then the shift and alt flags, then the scope in which the key counts.
std::vector<ShortcutDefinition> windowShortcuts()
{
    // Within one scope no key with the same flags appears twice, and a new line should keep to
    // that. Across scopes the same keys are reused freely: Qt::Key_B with alt stands for
    // "chart.limit_buy" in the chart scope, "resource.blueprint.backtest" in resource management
    // and "blueprint.toolbar.background_board.toggle" in the toolbar scope. Which of them runs
    // therefore depends on the scopes that are active, so moving a line to another scope means
    // checking its keys against the lines already there. "order.create" is the one binding in the
    // global scope, so its key deserves a check against the other scopes too.
    return {
        primary(QStringLiteral("order.create"), Qt::Key_N, false, false, ShortcutScopes::global()),
        primary(QStringLiteral("chart.depth.open"), Qt::Key_D, false, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.market_insights.open"), Qt::Key_I, true, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.blueprint.mount"), Qt::Key_B, true, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.quick_trade.toggle"), Qt::Key_T, true, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.price_alert"), Qt::Key_P, true, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.limit_buy"), Qt::Key_B, false, true, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.limit_sell"), Qt::Key_S, false, true, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.pointer.mouse"), Qt::Key_1, false, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.pointer.crosshair"), Qt::Key_2, false, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.tool.measure"), Qt::Key_M, true, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.drawings.clear"), Qt::Key_X, true, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.zoom_in"), Qt::Key_Equal, false, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.zoom_out"), Qt::Key_Minus, false, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.grid.toggle"), Qt::Key_G, false, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.volume.toggle"), Qt::Key_V, true, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.order_lines.toggle"), Qt::Key_O, true, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.arrange.grid"), Qt::Key_G, false, true, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.arrange.column"), Qt::Key_C, false, true, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.move_to_latest"), Qt::Key_L, true, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.auto_trading.toggle"), Qt::Key_A, true, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.indicators"), Qt::Key_I, false, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.refresh"), Qt::Key_R, false, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.image.save"), Qt::Key_S, false, false, ShortcutScopes::chart()),
        primary(QStringLiteral("chart.settings"), Qt::Key_Comma, false, false, ShortcutScopes::chart()),
        primary(QStringLiteral("resource.blueprint.import"), Qt::Key_I, true, false, ShortcutScopes::resourceManagement()),
        primary(QStringLiteral("resource.blueprint.backtest"), Qt::Key_B, false, true, ShortcutScopes::resourceManagement()),
        primary(QStringLiteral("resource.blueprint.mount"), Qt::Key_B, true, false, ShortcutScopes::resourceManagement()),
        primary(QStringLiteral("resource.blueprint.rename"), Qt::Key_R, true, false, ShortcutScopes::resourceManagement()),
        primary(QStringLiteral("resource.blueprint.export"), Qt::Key_E, true, false, ShortcutScopes::resourceManagement()),
        deleteKey(QStringLiteral("resource.delete"), ShortcutScopes::resourceManagement()),
        primary(QStringLiteral("resource.blueprint_mount.toggle"), Qt::Key_Return, false, false, ShortcutScopes::resourceManagement()),
        primary(QStringLiteral("resource.blueprint_mount.reload"), Qt::Key_R, false, true, ShortcutScopes::resourceManagement()),
        primary(QStringLiteral("resource.blueprint_mount.edit"), Qt::Key_E, false, true, ShortcutScopes::resourceManagement()),
        primary(QStringLiteral("futures.position.close_all"), Qt::Key_C, true, false, ShortcutScopes::page()),
        primary(QStringLiteral("futures.position.partial_close"), Qt::Key_P, true, false, ShortcutScopes::page()),
        primary(QStringLiteral("futures.position.tp_sl"), Qt::Key_S, true, false, ShortcutScopes::page()),
        primary(QStringLiteral("futures.position.depth.open"), Qt::Key_D, false, false, ShortcutScopes::page()),
        primary(QStringLiteral("futures.position.chart.view"), Qt::Key_K, true, false, ShortcutScopes::page()),
        primary(QStringLiteral("my_blueprint.create"), Qt::Key_N, true, false, ShortcutScopes::myBlueprint()),
        primary(QStringLiteral("my_blueprint.import"), Qt::Key_I, true, false, ShortcutScopes::myBlueprint()),
        primary(QStringLiteral("my_blueprint.export"), Qt::Key_E, true, false, ShortcutScopes::myBlueprint()),
        primary(QStringLiteral("my_blueprint.backtest"), Qt::Key_B, false, true, ShortcutScopes::myBlueprint()),
        primary(QStringLiteral("my_blueprint.debug"), Qt::Key_D, false, true, ShortcutScopes::myBlueprint()),
        primary(QStringLiteral("my_blueprint.mount"), Qt::Key_B, true, false, ShortcutScopes::myBlueprint()),
        primary(QStringLiteral("my_blueprint.rename"), Qt::Key_R, true, false, ShortcutScopes::myBlueprint()),
        deleteKey(QStringLiteral("my_blueprint.delete"), ShortcutScopes::myBlueprint()),
        primary(QStringLiteral("market_price.chart.open"), Qt::Key_K, true, false, ShortcutScopes::marketPrice()),
        primary(QStringLiteral("market_price.depth.open"), Qt::Key_D, false, false, ShortcutScopes::marketPrice()),
        primary(QStringLiteral("market_price.market_insights.open"), Qt::Key_I, true, false, ShortcutScopes::marketPrice()),
        primary(QStringLiteral("market_price.favorite.toggle"), Qt::Key_F, true, false, ShortcutScopes::marketPrice()),
        primary(QStringLiteral("market_price.sort.price"), Qt::Key_P, false, true, ShortcutScopes::marketPrice()),
        primary(QStringLiteral("market_price.sort.change"), Qt::Key_R, false, true, ShortcutScopes::marketPrice()),
        primary(QStringLiteral("market_price.sort.volume"), Qt::Key_V, false, true, ShortcutScopes::marketPrice()),
        primary(QStringLiteral("blueprint.toolbar.new"), Qt::Key_N, false, true, ShortcutScopes::blueprintToolbar()),
        primary(QStringLiteral("blueprint.toolbar.open"), Qt::Key_O, false, true, ShortcutScopes::blueprintToolbar()),
        primary(QStringLiteral("blueprint.toolbar.save"), Qt::Key_S, false, false, ShortcutScopes::blueprintToolbar()),
        primary(QStringLiteral("blueprint.toolbar.background_board.toggle"), Qt::Key_B, false, true, ShortcutScopes::blueprintToolbar()),
        primary(QStringLiteral("blueprint.toolbar.zoom_in"), Qt::Key_Equal, false, true, ShortcutScopes::blueprintToolbar()),
        primary(QStringLiteral("blueprint.toolbar.zoom_reset"), Qt::Key_0, false, true, ShortcutScopes::blueprintToolbar()),
        primary(QStringLiteral("blueprint.toolbar.zoom_out"), Qt::Key_Minus, false, true, ShortcutScopes::blueprintToolbar()),
        primary(QStringLiteral("blueprint.toolbar.backtest.toggle"), Qt::Key_Return, false, true, ShortcutScopes::blueprintToolbar()),
        primary(QStringLiteral("blueprint.toolbar.debug.open"), Qt::Key_J, false, true, ShortcutScopes::blueprintToolbar()),
        primary(QStringLiteral("blueprint.toolbar.group.exit"), Qt::Key_U, false, true, ShortcutScopes::blueprintToolbar()),
    };
}

// Call this once both services have been put in the registry. An earlier call leaves no trace and
// is not repeated later by itself, so the tables would stay unregistered until someone calls it
// again.
void registerWindowShortcuts()
{
    auto& registry = ServiceRegistry::instance();
    auto* commands = registry.tryFind<CommandService>();
    auto* shortcuts = registry.tryFind<ShortcutService>();
    // Both are checked before either is used, so the tables go in together or not at all: there
    // are never keys whose commands were left out for want of a service, nor the reverse.
    if (!commands || !shortcuts)
        return;
    // Commands go in first. Registering the bindings bumps the change counter of ShortcutService,
    // and whoever reacts to that finds the commands behind the new keys already registered.
    commands->registerCommands(windowCommands());
    shortcuts->registerShortcuts(windowShortcuts());
}

} // namespace morvi
