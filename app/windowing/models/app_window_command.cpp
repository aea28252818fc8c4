/*
 * Builds a window command, stamping it with an id and with the time from the shared Clock instead
 * of asking the system directly.
 */
#include "windowing/models/app_window_command.h"

#include "global/clock.h"
#include "windowing/models/app_window_ids.h"

namespace morvi {

AppWindowCommand AppWindowCommand::make(Kind kind, const QString& targetWindowId)
{
    AppWindowCommand c;
    c.id = makeAppWindowId(QStringLiteral("cmd"));
    c.createdAt = QDateTime::fromMSecsSinceEpoch(Clock::instance().epochMs());
    c.kind = kind;
    c.targetWindowId = targetWindowId;
    return c;
}

} // namespace morvi
