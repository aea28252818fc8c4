#include "global/global.h"

#include "global/service_registry.h"
#include "windowing/services/app_window_command_bus.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/services/home_presentation_bridge_service.h"
#include "windowing/services/system_keep_alive_service.h"
#include "windowing/services/trading_snapshot_bridge_service.h"

namespace morvi {

void Global::registerServices()
{
    // Services are registered here in their fixed start-up order.
    auto& registry = ServiceRegistry::instance();

    // 4-7: the window layer, then the scene builders of the window pages.
    registry.putIfAbsent<AppWindowCommandBus>([] { return std::make_unique<AppWindowCommandBus>(); }, true);
    registry.putIfAbsent<AppWindowSceneFactory>([] { return std::make_unique<AppWindowSceneFactory>(); }, true);
    registry.putIfAbsent<AppWindowManagerService>(
        [&registry] {
            return std::make_unique<AppWindowManagerService>(registry.find<AppWindowCommandBus>(),
                                                             registry.find<AppWindowSceneFactory>());
        },
        true);
    registry.find<AppWindowSceneFactory>().registerStartupBuilders();

    // 26
    registry.put(std::make_unique<HomePresentationBridgeService>());
    // 27
    registry.put(std::make_unique<SystemKeepAliveService>(), true);

    // 38
    registry.put(std::make_unique<TradingSnapshotBridgeService>());
}

QCoro::Task<void> Global::initServices()
{
    co_return;
}

QCoro::Task<void> Global::init()
{
    registerServices();
    co_await initServices();
}

QCoro::Task<void> Global::startBackgroundTasks()
{
    co_return;
}

} // namespace morvi
