/*
 * Keeps a table of commands by id and runs one on request. Registration fills the table and a
 * parallel order list, then moves a change counter that observers can watch. Execution looks the
 * id up, asks the command whether it can run, awaits its handler and turns the outcome into a
 * bool.
 */
#include "common/shortcuts/command_service.h"

#include <QDebug>

#include "global/error_handlers.h"
#include "global/service_registry.h"

namespace morvi {

CommandDefinition CommandDefinition::sync(QString id, std::function<void(const CommandContext&)> run,
                                          CommandCanExecute canExecute)
{
    CommandDefinition def;
    def.id = std::move(id);
    // A coroutine lambda's captures live in the closure, not in the coroutine frame, so the
    // closure must outlive the run; executeCommand awaits it through its local copy.
    def.execute = [run = std::move(run)](CommandContext ctx) -> QCoro::Task<void> {
        if (run)
            run(ctx);
        co_return;
    };
    def.canExecute = std::move(canExecute);
    return def;
}

CommandService& CommandService::to()
{
    return find<CommandService>();
}

void CommandService::registerCommands(const std::vector<CommandDefinition>& commands)
{
    for (const CommandDefinition& def : commands) {
        // Registering a known id again replaces the definition but keeps its first place in the
        // order.
        if (!m_commands.count(def.id))
            m_order.append(def.id);
        m_commands[def.id] = def;
    }
    bumpChangeCounter();
}

const CommandDefinition* CommandService::command(const QString& id) const
{
    auto it = m_commands.find(id);
    return it == m_commands.end() ? nullptr : &it->second;
}

QCoro::Task<bool> CommandService::executeCommand(QString id, QObject* context, QVariantMap arguments)
{
    const CommandDefinition* found = command(id);
    if (!found) {
        qDebug().noquote() << "Ignore unregistered command:" << id;
        co_return false;
    }
    // A copy: the table may be replaced while an asynchronous handler runs.
    const CommandDefinition def = *found;
    CommandContext ctx{context, std::move(arguments)};
    QString failure;
    try {
        // The check runs inside the try, so an exception from it is handled like one from the
        // handler.
        if (def.canExecute && !def.canExecute(ctx))
            co_return false;
        if (def.execute)
            co_await def.execute(ctx);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!failure.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[CommandError] while executing command \"%1\": %2").arg(id, failure);
        co_return false;
    }
    co_return true;
}

} // namespace morvi
