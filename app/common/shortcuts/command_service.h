#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// Where a command was invoked from: the view (or any object) that raised it and the
// arguments of the host it came through. Secondary windows put their entry under "windowEntry".
struct CommandContext
{
    QPointer<QObject> context;
    QVariantMap arguments;
};

using CommandHandler = std::function<QCoro::Task<void>(CommandContext)>;
using CommandCanExecute = std::function<bool(const CommandContext&)>;

struct CommandDefinition
{
    QString id;
    CommandHandler execute;
    // Absent means always executable.
    CommandCanExecute canExecute;

    // A command whose handler finishes synchronously.
    static CommandDefinition sync(QString id, std::function<void(const CommandContext&)> run,
                                  CommandCanExecute canExecute = {});
};

// The named commands of the program, run by id.
class CommandService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandService)
public:
    CommandService() = default;

    // Looks the service up in the registry (throws ServiceNotFound).
    static CommandService& to();

    // Stores each under its id (a later one replaces an earlier one), then bumps the counter once.
    void registerCommands(const std::vector<CommandDefinition>& commands);
    // Gives false for an unknown command, a command that cannot execute now, or a handler
    // that failed (the failure is reported, never propagated).
    QCoro::Task<bool> executeCommand(QString id, QObject* context = nullptr, QVariantMap arguments = {});

    const CommandDefinition* command(const QString& id) const;
    QStringList commandIds() const { return m_order; }
    int commandCount() const { return int(m_commands.size()); }

    // Bumped on every registration and whenever a page installs new bridge handlers.
    const Rx<int>& changeCounter() const { return m_changeCounter; }
    void bumpChangeCounter() { m_changeCounter.set(m_changeCounter.value() + 1); }

private:
    std::map<QString, CommandDefinition> m_commands;
    QStringList m_order;
    Rx<int> m_changeCounter{0};
};

} // namespace morvi
