#pragma once

// The strategy files of the app's workspace, as the editor journeys read them.
#include <optional>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "e2e/app_process.h"
#include "global/json.h"

namespace morvi::e2e {

// The paths of the workspace's strategy files.
inline QStringList workspaceFiles(const AppProcess& app)
{
    const QDir dir(QDir(app.programDir()).filePath(QStringLiteral("data/blueprint")));
    QStringList out;
    for (const QString& f : dir.entryList({QStringLiteral("*.blueprint")}, QDir::Files))
        out << dir.filePath(f);
    return out;
}

// A strategy file's document, none when it cannot be read or is no JSON object.
inline std::optional<JsonObject> readDocument(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto parsed = parseJson(f.readAll());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed->get_object();
}

} // namespace morvi::e2e
