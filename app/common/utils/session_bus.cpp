/*
 * Judges from environment variables and one socket path alone, so asking opens no connection.
 */
#include "common/utils/session_bus.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace morvi {

bool sessionBusPossible()
{
#ifdef Q_OS_LINUX
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !qEnvironmentVariableIsEmpty("DISPLAY"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An empty variable is ruled out first, because QDir would take an empty path as the current
    // directory.
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
#else
    return true;
#endif
}

} // namespace morvi
