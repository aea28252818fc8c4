/*
 * Gives the keyboard command handlers what they need to act on a chart, whichever kind of window
 * holds it. For a chart window or a chart on the home board it builds a ChartShortcutTarget: plain
 * values copied when the target is made, plus callbacks that reach the live controller or model
 * later. The callbacks hold a QPointer and do nothing, or return an empty result, once that object
 * is gone. installChartCommandEnvironment puts the two target builders, the dialog openers and the
 * settings access into the environment that ChartCommandHandlers holds.
 */
#include "pages/window/chart_window/chart_command_targets.h"

#include <cmath>

#include <QPointer>

#include "common/components/chart_indicator_options.h"
#include "common/components/chart_menu.h"
#include "common/components/chart_tool_bar_options.h"
#include "common/services/account/permission_service.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/shortcuts/chart_command_handlers.h"
#include "common/trading/chart_window_model.h"
#include "common/widgets/app_alert_dialog.h"
#include "global/service_registry.h"
#include "pages/home/home_controller.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_dialog.h"
#include "pages/window/chart_window/chart_window_controller.h"
#include "pages/window/chart_window/detached_task.h"
#include "pages/window/create_order/create_order_page.h"
#include "pages/window/depth/depth_page.h"
#include "pages/window/indicators_window/indicators_window_page.h"
#include "pages/window/settings/settings_dialog.h"
#include "widget/qix_chart_widget.h"

namespace morvi {

namespace {

// A command's context may be null or a QObject that is not a widget; qobject_cast gives null for
// both, and AppAlertDialog then picks the parent for the dialog.
QWidget* commandWidget(const CommandContext& ctx)
{
    QWidget* w = qobject_cast<QWidget*>(ctx.context.data());
    return w ? w : AppAlertDialog::resolveDialogContext(nullptr);
}

qix::QixCrosshairActionType chartAction(QixCrosshairActionType action)
{
    // The app and the chart library each have an enum of this name, so the values are mapped by
    // name and never cast. With no default label, a compiler can warn when an enumerator is added;
    // until it is mapped, a new value would come out as priceAlert.
    switch (action) {
    case QixCrosshairActionType::limitBuy: return qix::QixCrosshairActionType::limitBuy;
    case QixCrosshairActionType::limitSell: return qix::QixCrosshairActionType::limitSell;
    case QixCrosshairActionType::priceAlert: break;
    }
    return qix::QixCrosshairActionType::priceAlert;
}

// The details of the last right-click on the chart when they hold a price, else the live price.
CrosshairActionDetails actionDetails(const qix::QixChartController* controller, const qix::QixChartStyle& style,
                                     QixCrosshairActionType action, double lastPrice)
{
    // Stands in for a chart that has no controller, since the resolver takes a reference. It has
    // seen no right-click, so the price can only come from lastPrice.
    const qix::QixChartController none;
    const qix::QixCrosshairActionDetails d = ChartContextMenuService::resolveActionDetailsForController(
        controller ? *controller : none, style, chartAction(action), lastPrice);
    return CrosshairActionDetails{action, d.price, d.priceDecimals, d.priceText};
}

// The measure tool as the tool bars make it.
void selectMeasureTool(qix::QixChartController* chart, qix::DrawingController* drawings)
{
    // Built on the first call and kept for the life of the program, so repeated key presses only
    // look the tool up.
    static const ChartDrawingToolTable table = ChartToolsBarRules::buildDrawingToolMetas();
    if (const ChartDrawingToolMeta* measure = table.find(kMeasureToolId); measure && chart)
        chart->setTool(measure->createTool(drawings));
}

// The chart's indicator list, and its toggle, which does nothing once the list is gone.
void setIndicatorList(ChartShortcutTarget& t, RxList<qix::IndicatorRendererPtr>& list)
{
    // A raw pointer to a list owned by the chart. Whoever uses it must test indicatorsAlive first,
    // because the pointer itself does not change when the list is destroyed.
    t.indicators = &list;
    t.indicatorsAlive = list.notifier();
    // The callback holds the list's address, not a copy, so a toggle changes the chart's own
    // indicators. The notifier belongs to the list and is tested before each use of that address.
    // An option id that is not known changes nothing.
    t.toggleIndicatorOption = [items = &list, alive = t.indicatorsAlive](const QString& optionId) {
        if (!alive)
            return;
        if (const ChartIndicatorOption* option = findChartIndicatorOption(optionId))
            toggleChartIndicatorByList(*items, *option);
    };
}

std::optional<ChartShortcutTarget> chartWindowTarget(const CommandWindowEntry& entry)
{
    // Controllers are registered under a tag made from the window id. A window whose controller is
    // not registered gives no target at all, not an empty one.
    ChartWindowController* c = tryFind<ChartWindowController>(ChartWindowController::controllerTag(entry.id));
    if (!c)
        return std::nullopt;
    // Every callback below captures this pointer and not c: a command can run after the window has
    // closed, and a raw pointer would then dangle.
    QPointer<ChartWindowController> ctl(c);
    ChartShortcutTarget t;
    t.symbol = c->symbol;
    t.marketType = c->marketType;
    t.mode = c->mode.value_or(QString());
    t.prefix = c->prefix;
    t.suffix = c->suffix;
    t.interval = c->interval();
    t.sourceWindowId = entry.id;
    // The prices here are a snapshot for this one command. Callbacks that need the price at the
    // time they run, such as resolveActionDetails, read it from the controller again.
    t.lastPrice = c->lastPrice.value();
    t.quickTradeBuyPrice = c->quickBuyPrice();
    // With no candles loaded lastCandleClose keeps its default; constLast on an empty list would
    // be undefined behaviour.
    if (!c->klines.value().isEmpty())
        t.lastCandleClose = c->klines.value().constLast().close;
    t.setPointerMode = [ctl](ChartPointerMode mode) {
        if (ctl)
            ctl->pointerMode.set(mode);
    };
    t.activeToolName = [ctl] { return ctl ? ctl->activeToolId.value() : QString(); };
    t.setActiveToolName = [ctl](const QString& name) {
        if (ctl)
            ctl->activeToolId.set(name);
    };
    t.selectMeasureTool = [ctl] {
        if (ctl)
            selectMeasureTool(ctl->chartController(), ctl->drawingController());
    };
    t.clearTool = [ctl] {
        if (ctl)
            ctl->chartController()->setTool(nullptr);
    };
    t.clearDrawings = [ctl] {
        if (ctl)
            ctl->drawingController()->clear();
    };
    t.zoomIn = [ctl](double f) {
        if (ctl)
            ctl->chartController()->zoomIn(f);
    };
    t.zoomOut = [ctl](double f) {
        if (ctl)
            ctl->chartController()->zoomOut(f);
    };
    setIndicatorList(t, c->indicators);
    t.refreshData = [ctl]() -> QCoro::Task<void> {
        if (ctl)
            co_await ctl->refreshChartData();
    };
    t.moveToLatest = [ctl] {
        if (ctl)
            ctl->moveToLatestKline();
    };
    t.toggleQuickTrade = [ctl] {
        if (ctl)
            ctl->toggleQuickTrade();
    };
    t.toggleGrid = [ctl] {
        if (ctl)
            ctl->toggleGrid();
    };
    // The controller passes this on to its model, and its own showTradeLines follows through the
    // model's notifier, so the flag must not be set here as well.
    t.toggleTradeLines = [ctl] {
        if (ctl)
            ctl->toggleTradeLines();
    };
    t.resolveActionDetails = [ctl](QixCrosshairActionType action) -> std::optional<CrosshairActionDetails> {
        if (!ctl)
            return std::nullopt;
        return actionDetails(ctl->chartController(), ctl->chartStyle.value(), action, ctl->lastPrice.value());
    };
    // The price and its text change places here: the callback takes the number first, the
    // controller takes the text first. The window's current page, read at call time, is the
    // context for dialogs.
    t.registerPriceAlert = [ctl](double price, const QString& priceText) {
        if (ctl)
            ctl->registerPriceAlert(ctl->context.data(), priceText, price);
    };
    t.saveImage = [ctl](const CommandContext&) -> QCoro::Task<void> {
        if (!ctl)
            co_return;
        // The colour, widget and symbol are all read from the controller before the coroutine
        // first suspends, so ctl is not needed again after the wait.
        co_await ChartContextMenuService::saveChartAsImageByContext(
            QColor::fromRgba(ctl->chartStyle.value().backgroundColor), ctl->chartWidget, ctl->symbol);
    };
    return t;
}

// Does for a board chart what chartWindowTarget does for a window, with the model in the
// controller's place. The target is identified by windowKey instead of sourceWindowId. The model
// must not be null: it is read directly below, and only the callbacks test it.
ChartShortcutTarget homeChartTarget(ChartWindowModel* m, const QString& key)
{
    QPointer<ChartWindowModel> model(m);
    ChartShortcutTarget t;
    t.symbol = m->symbol();
    t.marketType = m->marketType();
    t.mode = m->modeValue().value_or(QString());
    t.prefix = m->prefix();
    t.suffix = m->suffix();
    t.interval = m->interval();
    t.windowKey = key;
    t.lastPrice = m->lastPrice();
    // The board draws every chart with the home page's one pointer mode (its tool bar's).
    t.setPointerMode = [model](ChartPointerMode mode) {
        if (!model)
            return;
        model->pointerMode().set(mode);
        // The tryFind result is used without a null test, so the isRegistered check in front of it
        // has to stay. Without a home page only the model's own mode changes.
        if (ServiceRegistry::instance().isRegistered<HomeController>())
            tryFind<HomeController>()->chartPointerMode.set(mode);
    };
    t.activeToolName = [model] { return model ? model->activeToolId().value() : QString(); };
    t.setActiveToolName = [model](const QString& name) {
        if (model)
            model->activeToolId().set(name);
    };
    t.selectMeasureTool = [model] {
        if (model)
            selectMeasureTool(model->chartController(), model->drawingController());
    };
    t.clearTool = [model] {
        // Here the chart controller is tested as well as the model, so a board chart without one
        // ignores the command.
        if (model && model->chartController())
            model->chartController()->setTool(nullptr);
    };
    t.clearDrawings = [model] {
        if (model && model->drawingController())
            model->drawingController()->clear();
    };
    t.zoomIn = [model](double f) {
        if (model && model->chartController())
            model->chartController()->zoomIn(f);
    };
    t.zoomOut = [model](double f) {
        if (model && model->chartController())
            model->chartController()->zoomOut(f);
    };
    setIndicatorList(t, m->indicators());
    t.refreshData = [model]() -> QCoro::Task<void> {
        // A board chart reloads through the bridge, which is looked up when the command runs. With
        // the bridge or the model gone the task finishes at once.
        auto* bridge = tryFind<HomePresentationBridgeService>();
        if (model && bridge)
            co_await bridge->refreshChartData(model.data());
    };
    t.moveToLatest = [model] {
        if (!model || !model->chartController())
            return;
        // The view moves first and the mounted scene is refreshed after it, the same order as
        // moveToLatestKline in the chart window's controller.
        model->chartController()->resetToEnd();
        model->refreshMountedBlueprintVisualScene();
    };
    t.toggleQuickTrade = [model] {
        if (model)
            model->showQuickTrade().set(!model->showQuickTrade().value());
    };
    t.toggleGrid = [model] {
        if (!model)
            return;
        // The model's style is changed by copying it, flipping the flag and setting the whole
        // style back. The candle list is then refreshed although no candle changed, as the chart
        // window's toggleGrid does.
        qix::QixChartStyle style = model->chartStyle();
        style.showGrid = !style.showGrid;
        model->setChartStyle(std::move(style));
        model->klines().refresh();
    };
    t.toggleTradeLines = [model] {
        if (model)
            model->toggleTradeLines();
    };
    t.resolveActionDetails = [model](QixCrosshairActionType action) -> std::optional<CrosshairActionDetails> {
        if (!model)
            return std::nullopt;
        return actionDetails(model->chartController(), model->chartStyle(), action, model->lastPrice());
    };
    t.registerPriceAlert = [model](double price, const QString& priceText) {
        if (!model)
            return;
        // The dialog context comes from a hook that may not be set; the alert is then registered
        // with a null context.
        const auto& hooks = ChartWindowModel::hooks();
        model->registerPriceAlert(hooks.currentDialogContext ? hooks.currentDialogContext() : nullptr, priceText,
                                  price);
    };
    t.saveImage = [model](const CommandContext&) -> QCoro::Task<void> {
        if (!model)
            co_return;
        co_await ChartContextMenuService::saveChartAsImageByContext(
            QColor::fromRgba(model->chartStyle().backgroundColor), qobject_cast<QWidget*>(model->chartKey().data()),
            model->symbol());
    };
    return t;
}

// Without the bridge there is no board, which differs from a board with no charts: the first gives
// nullopt, the second an empty windows list. The bridge's own order of windows is kept.
std::optional<HomeChartBoard> homeChartBoard()
{
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (!bridge)
        return std::nullopt;
    HomeChartBoard board;
    board.activeKey = bridge->activeChartWindowKey();
    for (ChartWindowModelRef ref : bridge->chartWindowsSnapshot()) {
        // The bridge hands out base references. One that is not a ChartWindowModel is left out, so
        // windows can be shorter than the snapshot.
        if (auto* model = dynamic_cast<ChartWindowModel*>(ref))
            board.windows.push_back(homeChartTarget(model, bridge->chartWindowKey(ref)));
    }
    // Looks the bridge up again on each call instead of keeping the pointer from above, so a board
    // kept longer than the bridge does nothing.
    board.requestArrangeWindows = [] {
        if (auto* b = tryFind<HomePresentationBridgeService>())
            b->requestArrangeWindows();
    };
    board.requestColumnArrangeWindows = [] {
        if (auto* b = tryFind<HomePresentationBridgeService>())
            b->requestColumnArrangeWindows();
    };
    return board;
}

// Both parameters are taken by value because the coroutine outlives the call that started it; a
// reference could dangle while the page is open.
QCoro::Task<void> showCreateOrder(CommandContext ctx, CreateOrderRequest r)
{
    CreateOrderOpenArgs args;
    args.symbol = r.symbol;
    args.type = r.marketType;
    args.prefix = r.prefix;
    args.suffix = r.suffix;
    // Empty texts leave the matching argument as CreateOrderOpenArgs sets it, so the page can tell
    // "not given" from "given". A mode of two blanks counts as not given, while a mode with blanks
    // around it is passed on untrimmed.
    if (!r.mode.trimmed().isEmpty())
        args.mode = r.mode;
    args.currentPrice = r.referencePrice;
    args.livePrice = r.livePrice;
    if (!r.initialSide.isEmpty())
        args.initialOrderSide = r.initialSide;
    if (!r.initialType.isEmpty())
        args.initialOrderType = r.initialType;
    args.initialOrderPrice = r.initialPrice;
    args.initialOrderPricePrecision = r.initialPricePrecision;
    if (!r.initialPriceText.isEmpty())
        args.initialOrderPriceText = r.initialPriceText;
    co_await CreateOrderPage::show(commandWidget(ctx), args);
}

QCoro::Task<void> showIndicatorsWindow(CommandContext ctx, ChartShortcutTarget target, IndicatorToggle toggle)
{
    // The list may have been destroyed since the target was built, so its notifier is tested
    // before the raw pointer is followed.
    if (!target.indicators || !target.indicatorsAlive)
        co_return;
    // The page expects a plain callback while the toggle is a task, so it is run detached and the
    // page does not wait for it. An empty toggle makes the callback do nothing.
    IndicatorToggleCallback onToggle = [toggle](const ChartIndicatorOption& option) {
        if (toggle)
            runDetached(toggle(option.id));
    };
    co_await IndicatorsWindowPage::show(qobject_cast<QWidget*>(ctx.context.data()),
                                        IndicatorListRef::of(*target.indicators), onToggle);
}

} // namespace

void installChartCommandEnvironment()
{
    // Starts from the environment already in place, so fields that are not assigned below keep
    // what they had. Calling this again simply assigns the same fields once more.
    ChartCommandEnvironment e = ChartCommandHandlers::environment();
    e.chartWindowTarget = chartWindowTarget;
    e.homeChartBoard = homeChartBoard;
    e.showCreateOrder = showCreateOrder;
    e.showDepth = [](const CommandContext& ctx, const QString& mode, const QString& symbol, const QString& type) {
        // A blank mode becomes nullopt; any other is passed as it is.
        DepthOpenArgs args{symbol, type, mode.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(mode)};
        runDetached(DepthPage::show(commandWidget(ctx), args));
    };
    e.showTradeMountDialog = [](const CommandContext& ctx, const TradeMountRequest& r) {
        BlueprintTradeMountDialog::ShowArgs args;
        args.symbol = r.symbol;
        args.marketType = r.marketType;
        args.sourceChartWindowKey = r.sourceChartWindowKey;
        args.sourceChartInterval = r.sourceChartInterval;
        args.sourceWindowId = r.sourceWindowId;
        runDetached(BlueprintTradeMountDialog::show(commandWidget(ctx), std::move(args)));
    };
    e.showIndicatorsWindow = showIndicatorsWindow;
    e.ensureIndicatorPermission = [](CommandContext ctx) -> QCoro::Task<bool> {
        auto* permissions = tryFind<PermissionService>();
        // Without the permission service the answer is no, so the command is refused rather than
        // let through.
        if (!permissions)
            co_return false;
        co_return co_await permissions->ensure(ctx.context, PermissionFeature::indicator);
    };
    e.openSettingsWindow = [](QString title, int tab) -> QCoro::Task<void> {
        co_await SettingsDialog::openWindow(std::move(title), tab);
    };
    // The auto-trading switch: the setting as it stands when the key is pressed, saved like the tool bar's button.
    e.autoTradingEnabled = [] {
        auto* config = tryFind<ConfigService>();
        // Without a config service the switch reads as off, and the update below does nothing.
        return config && config->autoTradingEnabled().value();
    };
    e.updateAutoTradingEnabled = [](bool enabled) {
        if (auto* config = tryFind<ConfigService>())
            runDetached(config->updateAutoTradingEnabled(enabled));
    };
    // The environment is replaced in one step after every field is filled, so the handlers are not
    // given a half-filled one.
    ChartCommandHandlers::setEnvironment(std::move(e));
}

} // namespace morvi
