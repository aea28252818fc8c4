#include "global/global.h"

#include "common/services/config_service.h"
#include "global/service_registry.h"

namespace morvi {

void Global::registerServices()
{
    // Services are registered here in their fixed start-up order.
    auto& registry = ServiceRegistry::instance();
    registry.put<ConfigService>(std::make_unique<ConfigService>());
}

QCoro::Task<void> Global::initServices()
{
    co_await find<ConfigService>().init();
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
