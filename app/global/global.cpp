/*
 * Sets up the application's services and launches the background work. init registers the command
 * and shortcut services, then the window shortcuts, before it awaits initServices.
 */
#include "global/global.h"

#include "common/shortcuts/command_service.h"
#include "common/shortcuts/shortcut_service.h"
#include "common/shortcuts/window_shortcuts.h"
#include "global/background_tasks.h"
#include "global/service_registry.h"

namespace morvi {

void Global::registerServices()
{
    // Services are registered here in their fixed start-up order.
    auto& registry = ServiceRegistry::instance();
    registry.putIfAbsent<CommandService>([] { return std::make_unique<CommandService>(); }, true);
    registry.putIfAbsent<ShortcutService>([] { return std::make_unique<ShortcutService>(); }, true);
    registerWindowShortcuts();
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

// Completes once the tasks are launched, not when they finish; a repeated call launches nothing
// and gives no sign of it.
QCoro::Task<void> Global::startBackgroundTasks()
{
    BackgroundTasks::startBackgroundTasks();
    co_return;
}

} // namespace morvi
