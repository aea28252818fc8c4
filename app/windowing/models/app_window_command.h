#pragma once

#include <QDateTime>
#include <QString>

namespace morvi {

// A window command on the command bus.
struct AppWindowCommand
{
    enum class Kind
    {
        focus,
    };

    // Id "cmd_" + microseconds, made now.
    static AppWindowCommand make(Kind kind, const QString& targetWindowId);

    QString id;
    QDateTime createdAt;
    Kind kind = Kind::focus;
    QString targetWindowId;
};

} // namespace morvi
