/*
 * Connects each kind of secondary window to the page class that fills it, and hooks that mapping
 * into the scene factory's startup. The installing function passes the registering function on as
 * a pointer, so the factory can be given its pages without knowing the page classes itself.
 */
#include "pages/main/window_scene_builders.h"

#include "pages/blueprint/panels/project_parameter_window.h"
#include "pages/window/blueprints_debug/blueprints_debug_page.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_page.h"
#include "pages/window/backtest/back_test_page.h"
#include "pages/window/blueprints_order_record/blueprints_order_record_page.h"
#include "pages/window/chart_window/chart_window_page.h"
#include "pages/window/create_order/create_order_page.h"
#include "pages/window/depth/depth_page.h"
#include "pages/window/indicators_window/indicators_window_page.h"
#include "pages/window/invitation_rewards/invitation_rewards_page.h"
#include "pages/window/market_insights/market_insights_window.h"
#include "pages/window/settings/settings_standalone_page.h"
#include "windowing/widgets/window_chart_style_bar.h"

namespace morvi {

// Works on the factory passed in and keeps no state of its own. A new page needs its header
// included above as well as a line here, because the page class is a template argument. Each scene
// type appears once; keep it that way when adding lines.
void registerWindowSceneBuilders(AppWindowSceneFactory& factory)
{
    // In this order, one line per page as the pages arrive, e.g.
    //   registerScenePage<SettingsStandalonePage>(factory, AppWindowSceneType::settings);
    // settings, depth, createOrder, blueprintTradeMount, blueprintsOrderRecord,
    // blueprintProjectParameter, chart, indicators, marketInsights, backtest,
    // invitationRewards, debug. Scenes without a page keep the placeholder page.
    registerScenePage<SettingsStandalonePage>(factory, AppWindowSceneType::settings);
    registerScenePage<DepthStandalonePage>(factory, AppWindowSceneType::depth);
    registerScenePage<CreateOrderStandalonePage>(factory, AppWindowSceneType::createOrder);
    registerScenePage<BlueprintTradeMountStandalonePage>(factory, AppWindowSceneType::blueprintTradeMount);
    registerScenePage<BluePrintsOrderStandalonePage>(factory, AppWindowSceneType::blueprintsOrderRecord);
    registerScenePage<BlueprintProjectParameterStandalonePage>(factory, AppWindowSceneType::blueprintProjectParameter);
    registerScenePage<ChartWindowStandalonePage>(factory, AppWindowSceneType::chart);
    registerScenePage<IndicatorsStandalonePage>(factory, AppWindowSceneType::indicators);
    registerScenePage<MarketInsightsStandalonePage>(factory, AppWindowSceneType::marketInsights);
    registerScenePage<BackTestStandalonePage>(factory, AppWindowSceneType::backtest);
    registerScenePage<InvitationRewardsStandalonePage>(factory, AppWindowSceneType::invitationRewards);
    registerScenePage<BluePrintsDebugStandalonePage>(factory, AppWindowSceneType::debug);
}

void installWindowSceneBuilders()
{
    WindowChartStyleBar::installAsWindowButtonBar();
    // Passes the function's address, so its signature must continue to match what the factory
    // expects. The factory to fill is chosen by whoever calls it, not here.
    AppWindowSceneFactory::setStartupBuilderRegistrar(&registerWindowSceneBuilders);
}

} // namespace morvi
