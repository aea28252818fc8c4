/*
 * Holds the handlers a page supplies for its commands and runs them by command id. Installing
 * builds a new immutable map, swaps the shared pointer and bumps the command service's counter.
 */
#include "common/shortcuts/shortcut_bridges.h"

#include "common/shortcuts/command_service.h"
#include "global/service_registry.h"

namespace morvi {

ShortcutBridgeHandler bridgeHandler(std::function<void()> run)
{
    return [run = std::move(run)]() -> QCoro::Task<void> {
        if (run)
            run();
        co_return;
    };
}

namespace detail {

void ShortcutBridgeState::setHandlers(ShortcutBridgeHandlers handlers)
{
    // Empty functions are dropped because canExecute tests only for the key and execute calls what
    // it finds without checking it.
    std::erase_if(handlers, [](const auto& entry) { return !entry.second; });
    m_handlers = std::make_shared<const ShortcutBridgeHandlers>(std::move(handlers));
    // Without a registered command service the handlers are still installed; only the bump is
    // skipped.
    if (auto* commands = ServiceRegistry::instance().tryFind<CommandService>())
        commands->bumpChangeCounter();
}

bool ShortcutBridgeState::canExecute(const QString& commandId) const
{
    return m_handlers->count(commandId) > 0;
}

QCoro::Task<void> ShortcutBridgeState::execute(QString commandId) const
{
    // Hold the current map: a page installing new handlers meanwhile does not disturb this run.
    const std::shared_ptr<const ShortcutBridgeHandlers> handlers = m_handlers;
    auto it = handlers->find(commandId);
    if (it == handlers->end())
        co_return;
    const ShortcutBridgeHandler handler = it->second;
    co_await handler();
}

} // namespace detail

} // namespace morvi
