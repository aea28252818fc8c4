#include "global/global.h"

#include "global/service_registry.h"

namespace morvi {

void Global::registerServices()
{
    // Services are registered here in their fixed start-up order.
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
