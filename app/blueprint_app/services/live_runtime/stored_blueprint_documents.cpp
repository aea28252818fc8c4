#include "blueprint_app/services/live_runtime/stored_blueprint_documents.h"

#include <algorithm>

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "blueprint_core/services/file_codec.h"

namespace morvi {

std::vector<BlueprintDocument> loadStoredBlueprintDocuments(const QString& blueprintFolder)
{
    std::vector<BlueprintDocument> out;
    if (blueprintFolder.isEmpty() || !QDir(blueprintFolder).exists())
        return out;
    QStringList files;
    // ".blueprint": the installed marketplace extensions in "market".
    QDirIterator it(blueprintFolder, {QStringLiteral("*.qsvb"), QStringLiteral("*.json"), QStringLiteral("*.blueprint")}, QDir::Files,
                    QDirIterator::Subdirectories);
    const QString logs = QDir(blueprintFolder).filePath(QStringLiteral("mount_logs"));
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(logs) || QFileInfo(path).fileName() == u"mounts.json")
            continue;
        files << path;
    }
    std::sort(files.begin(), files.end());
    const BlueprintFileCodecService codec;
    for (const QString& path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || f.size() > 64 * 1024 * 1024)
            continue;
        BlueprintDecodeResult r = codec.decodeDocumentBytes(f.readAll());
        if (!r.ok()) {
            qDebug().noquote() << QStringLiteral("[BlueprintLiveRuntime][document-skipped] path=%1 error=%2").arg(path, r.error);
            continue;
        }
        out.push_back(std::move(*r.document));
    }
    return out;
}

} // namespace morvi
