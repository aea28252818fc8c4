#include "global/global.h"

#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/db_config_service.h"
#include "common/services/order_config_service.h"
#include "global/service_registry.h"

namespace morvi {

void Global::registerServices()
{
    // Services are registered here in their fixed start-up order.
    auto& registry = ServiceRegistry::instance();
    registry.put<ConfigService>(std::make_unique<ConfigService>());
    registry.put<DatabaseService>(std::make_unique<DatabaseService>());
    registry.put<DbConfigService>(std::make_unique<DbConfigService>());
    registry.put<OrderConfigService>(std::make_unique<OrderConfigService>());
}

QCoro::Task<void> Global::initServices()
{
    co_await find<ConfigService>().init();
    co_await find<DatabaseService>().init();
    co_await find<OrderConfigService>().init();
    co_await find<DbConfigService>().init();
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
