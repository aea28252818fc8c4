/*
 * Broadcasts commands by signal until closed.
 */
#include "windowing/services/app_window_command_bus.h"

namespace morvi {

AppWindowCommandBus::AppWindowCommandBus(QObject* parent)
    : Controller(parent)
{
}

void AppWindowCommandBus::dispatch(const AppWindowCommand& command)
{
    // After onClose sets the flag, a late dispatch returns before any listener runs.
    if (m_closed)
        return;
    emit commandDispatched(command);
}

void AppWindowCommandBus::onClose()
{
    m_closed = true;
}

} // namespace morvi
