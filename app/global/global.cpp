#include "global/global.h"

#include "common/services/audio_service.h"
#include "common/services/notification/app_notification_service.h"
#include "global/service_registry.h"

namespace morvi {

void Global::registerServices()
{
    // Services are registered here in their fixed start-up order.
    auto& registry = ServiceRegistry::instance();
    registry.put<AppNotificationService>(std::make_unique<AppNotificationService>(), true);
    registry.putIfAbsent<AudioService>([] { return std::make_unique<AudioService>(); });
}

QCoro::Task<void> Global::initServices()
{
    co_await find<AudioService>().init();
    co_await find<AppNotificationService>().init();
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
