/*
 * Checks the link between the keyboard commands and the charts they act on.
 * installChartWindowCommandTargets() fills the handlers' environment with lookups, which find a
 * chart window controller in the service registry and the home board through its presentation
 * bridge. Each lookup returns a target, a set of callbacks bound to one chart, and the tests call
 * these and then read the chart's own state. The registry owns the controllers and the bridge and
 * is shared by the whole process, so each test ends by resetting it.
 */
#include <gtest/gtest.h>

#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/shortcuts/chart_command_handlers.h"
#include "common/trading/chart_window_model.h"
#include "global/service_registry.h"
#include "pages/window/chart_window/chart_window_controller.h"
#include "pages/window/chart_window/chart_window_page.h"

using namespace morvi;

namespace {

// A price command takes the last right-click's price while one is held, else the live price.
TEST(ChartWindowCommands, KeyboardPriceActionsReuseTheLastRightClickElseTheLivePrice)
{
    installChartWindowCommandTargets();
    ChartWindowController::Args args;
    args.symbol = "BTCUSDT";
    args.prefix = "BTC";
    args.suffix = "USDT";
    args.type = "Spot";
    args.interval = "1h";
    // The registry takes ownership and the reference stays good until the reset at the end. The
    // tag is "chart_window_" followed by the window id, which is how the lookup for "k" finds this
    // controller.
    auto& c = ServiceRegistry::instance().put(std::make_unique<ChartWindowController>(args, "k"), false,
                                             "chart_window_k");
    c.lastPrice.set(50);
    const auto target = ChartCommandHandlers::environment().chartWindowTarget(CommandWindowEntry{"k", "chart"});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->symbol, "BTCUSDT");
    EXPECT_EQ(target->interval, "1h");
    const auto live = target->resolveActionDetails(QixCrosshairActionType::limitBuy);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->price, 50);
    // With no right click held, the text is made from the live price, so 50 is written with two
    // decimals.
    EXPECT_EQ(live->priceText, "50.00");

    qix::QixCrosshairActionDetails clicked;
    clicked.price = 101.25;
    clicked.priceText = "101.25";
    c.chartController()->setContextMenuActionDetails(clicked, QPointF(300, 200));
    // A command from the keyboard has no pointer position to pass, so the held click counts
    // wherever it was made; only the action is replaced.
    const auto details = target->resolveActionDetails(QixCrosshairActionType::priceAlert);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->action, QixCrosshairActionType::priceAlert);
    EXPECT_EQ(details->price, 101.25);
    EXPECT_EQ(details->priceText, "101.25");

    target->toggleIndicatorOption("Volume");
    // A new controller already has one indicator, and the volume one makes two.
    EXPECT_EQ(c.indicators.size(), 2u);
    // An id without a registered controller gives no target, so the command has nothing to act on.
    EXPECT_FALSE(ChartCommandHandlers::environment().chartWindowTarget(CommandWindowEntry{"other", "chart"}));
    ServiceRegistry::instance().reset();
}

// Every chart a command can act on, a home board chart and a chart window, answers the chart commands: a missing
// operation would make its key do nothing there.
TEST(ChartWindowCommands, HomeBoardAndChartWindowTargetsCarryEveryChartOperation)
{
    installChartWindowCommandTargets();
    auto& registry = ServiceRegistry::instance();
    auto& bridge = registry.put(std::make_unique<HomePresentationBridgeService>());
    ChartWindowModelArgs modelArgs;
    modelArgs.symbol = "ETHUSDT";
    modelArgs.prefix = "ETH";
    modelArgs.suffix = "USDT";
    modelArgs.marketType = "Futures";
    modelArgs.interval = "4h";
    // A fixed id, so that the board's active key can be compared with a known value.
    modelArgs.windowId = "board_1";
    ChartWindowModel model(modelArgs);
    QStringList arranged;
    HomeChartPresentation p;
    // The bridge gets callbacks that refer to locals of this test, among them the model, so they
    // must be unregistered before those go out of scope.
    p.chartWindowsSnapshot = [&] { return std::vector<ChartWindowModelRef>{&model}; };
    p.activeChartWindowKey = [] { return QString("board_1"); };
    p.chartWindowKey = [](ChartWindowModelRef ref) { return dynamic_cast<ChartWindowModel*>(ref)->id(); };
    p.requestArrangeWindows = [&] { arranged << "grid"; };
    p.requestColumnArrangeWindows = [&] { arranged << "column"; };
    bridge.registerChartPresentation(p);

    ChartWindowController::Args args;
    args.symbol = "BTCUSDT";
    args.type = "Spot";
    args.interval = "1h";
    auto& window = registry.put(std::make_unique<ChartWindowController>(args, "w"), false, "chart_window_w");

    const auto& env = ChartCommandHandlers::environment();
    const auto board = env.homeChartBoard();
    ASSERT_TRUE(board);
    ASSERT_EQ(board->windows.size(), 1u);
    EXPECT_EQ(board->activeKey, "board_1");
    board->requestArrangeWindows();
    board->requestColumnArrangeWindows();
    EXPECT_EQ(arranged, (QStringList{"grid", "column"}));

    // Pairs a target with direct access to the state behind it, so the same checks can run on a
    // board chart and on a chart window, whose members differ.
    struct Case
    {
        const char* name;
        ChartShortcutTarget target;
        Rx<ChartPointerMode>* pointerMode;
        Rx<QString>* activeTool;
        qix::QixChartController* chart;
        RxList<qix::IndicatorRendererPtr>* indicators;
        // Functions and not values, since the checks compare the state before and after a toggle
        // and need a fresh read each time.
        std::function<bool()> showGrid;
        std::function<bool()> showQuickTrade;
    };
    const auto windowTarget = env.chartWindowTarget(CommandWindowEntry{"w", "chart"});
    ASSERT_TRUE(windowTarget);
    const Case cases[] = {
        {"home board chart", board->windows.front(), &model.pointerMode(), &model.activeToolId(),
         model.chartController(), &model.indicators(), [&] { return model.chartStyle().showGrid; },
         [&] { return model.showQuickTrade().value(); }},
        {"chart window", *windowTarget, &window.pointerMode, &window.activeToolId, window.chartController(),
         &window.indicators, [&] { return window.chartStyle.value().showGrid; },
         [&] { return window.showQuickTrade.value(); }},
    };
    for (const Case& c : cases) {
        // Names the chart in the failure messages, as both rows run through the same lines.
        SCOPED_TRACE(c.name);
        const ChartShortcutTarget& t = c.target;
        // An empty std::function converts to false. This covers operations that are not called
        // below, such as saveImage and refreshData, by their presence alone.
        for (const bool present :
             {bool(t.setPointerMode), bool(t.activeToolName), bool(t.setActiveToolName), bool(t.selectMeasureTool),
              bool(t.clearTool), bool(t.clearDrawings), bool(t.zoomIn), bool(t.zoomOut), bool(t.refreshData),
              bool(t.moveToLatest), bool(t.toggleQuickTrade), bool(t.toggleGrid), bool(t.toggleTradeLines),
              bool(t.resolveActionDetails), bool(t.registerPriceAlert), bool(t.saveImage)})
            EXPECT_TRUE(present);
        // Compares addresses: the target must work on the chart's own list, as changes to a copy
        // would not reach the chart.
        EXPECT_EQ(t.indicators, c.indicators);

        t.setPointerMode(ChartPointerMode::mouse);
        EXPECT_EQ(c.pointerMode->value(), ChartPointerMode::mouse);
        // Choosing the tool and naming it are two steps: this one sets the drawing tool on the
        // chart, the next line stores the name shown as active.
        t.selectMeasureTool();
        t.setActiveToolName("Measure");
        EXPECT_TRUE(c.chart->tool());
        EXPECT_EQ(t.activeToolName(), "Measure");
        t.clearTool();
        EXPECT_FALSE(c.chart->tool());

        const bool grid = c.showGrid();
        t.toggleGrid();
        EXPECT_NE(c.showGrid(), grid);
        const bool quick = c.showQuickTrade();
        t.toggleQuickTrade();
        EXPECT_NE(c.showQuickTrade(), quick);
        const size_t before = c.indicators->size();
        t.toggleIndicatorOption("MACD");
        // MACD is not among the indicators a chart starts with, so the toggle adds exactly one.
        EXPECT_EQ(c.indicators->size(), before + 1);
    }
    EXPECT_EQ(board->windows.front().windowKey, "board_1");
    // The target carries the bare window id, without the registry tag's prefix.
    EXPECT_EQ(windowTarget->sourceWindowId, "w");
    // Drops the callbacks first, then disposes the model they lead to, and resets the registry
    // last, since that ends the life of both bridge and window.
    bridge.unregisterChartPresentation();
    model.dispose();
    ServiceRegistry::instance().reset();
}

} // namespace
