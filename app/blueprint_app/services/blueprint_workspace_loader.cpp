#include "blueprint_app/services/blueprint_workspace_loader.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_core/services/bundled_template_sync.h"
#include "blueprint_core/services/file_codec.h"
#include "common/services/database/data_folder.h"
#include "global/service_registry.h"

namespace morvi {

BlueprintWorkspaceLoader::BlueprintWorkspaceLoader(QString folder)
    : m_folder(std::move(folder))
{
}

void BlueprintWorkspaceLoader::ensureLoaded()
{
    if (m_loaded)
        return;
    m_loaded = true;
    // Once the editor has taken the workspace over, its documents are the workspace.
    if (ServiceRegistry::instance().isRegistered<BlueprintController>())
        return;
    auto* workspace = tryFind<BlueprintWorkspaceService>();
    if (!workspace)
        return;
    try {
        const QString folder = m_folder.isEmpty() ? DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint")) : m_folder;
        // The tree may ask before the start-up sync has written the shipped templates.
        const QString templates = QDir(folder).filePath(QStringLiteral("template"));
        if (QDir().mkpath(templates))
            if (const auto error = BundledBlueprintTemplates::syncInto(templates))
                qDebug().noquote() << "[BlueprintWorkspace] template sync failed:" << *error;
        loadInto(*workspace, folder);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[BlueprintWorkspace] load failed:" << QString::fromUtf8(e.what());
    }
}

namespace {

void appendPackages(const QString& folder, const QStringList& files, std::vector<BlueprintDocument>& documents,
                    QHash<QString, QString>& paths)
{
    const BlueprintFileCodecService codec;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const BlueprintDecodeResult decoded = codec.decodeDocumentBytes(file.readAll());
        if (!decoded.ok()) {
            qDebug().noquote() << "[BlueprintWorkspace] skipped" << path << decoded.error;
            continue;
        }
        BlueprintDocument document = *decoded.document;
        if (paths.contains(document.id())) {
            BlueprintDocument::Changes changes;
            changes.id = BlueprintWorkspaceLoader::derivedDocumentId(document.id(), QDir(folder).relativeFilePath(path));
            document = document.copyWith(changes);
            if (paths.contains(document.id()))
                continue;
        }
        paths.insert(document.id(), path);
        documents.push_back(std::move(document));
    }
}

QStringList packagesBelow(const QString& folder)
{
    QStringList files;
    // ".blueprint": the installed marketplace extensions in "market".
    QDirIterator it(folder, {QStringLiteral("*.qsvb"), QStringLiteral("*.blueprint")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir::cleanPath(it.next());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

QString BlueprintWorkspaceLoader::derivedDocumentId(const QString& id, const QString& relativePath)
{
    return id + QLatin1Char('_')
        + QString::fromLatin1(QCryptographicHash::hash(relativePath.toUtf8(), QCryptographicHash::Sha1).toHex().left(10));
}

bool BlueprintWorkspaceLoader::isDerivedDocumentId(const QString& candidate, const QString& id)
{
    if (id.isEmpty() || candidate.size() != id.size() + 11 || !candidate.startsWith(id) || candidate[id.size()] != u'_')
        return false;
    for (qsizetype i = id.size() + 1; i < candidate.size(); ++i)
        if (!QStringLiteral("0123456789abcdef").contains(candidate[i]))
            return false;
    return true;
}

void BlueprintWorkspaceLoader::loadInto(BlueprintWorkspaceService& workspace, const QString& folder)
{
    workspace.setMarketDirectory(QDir(folder).filePath(QStringLiteral("market")));
    QHash<QString, QString> paths;
    std::vector<BlueprintDocument> documents = readDocuments(folder, paths);
    workspace.replaceAll(std::move(documents), std::move(paths));
}

std::vector<BlueprintDocument> BlueprintWorkspaceLoader::readDocuments(const QString& folder, QHash<QString, QString>& paths)
{
    // The user's files and extensions first, then the shipped templates.
    const QString templates = QDir::cleanPath(QDir(folder).filePath(QStringLiteral("template"))) + QLatin1Char('/');
    QStringList files = packagesBelow(folder);
    files.removeIf([&](const QString& path) { return path.startsWith(templates); });
    std::vector<BlueprintDocument> documents;
    appendPackages(folder, files, documents, paths);
    appendTemplatePackages(folder, documents, paths);
    return documents;
}

void BlueprintWorkspaceLoader::appendTemplatePackages(const QString& folder, std::vector<BlueprintDocument>& documents,
                                                      QHash<QString, QString>& paths)
{
    const QString templates = QDir(folder).filePath(QStringLiteral("template"));
    if (QDir(templates).exists())
        appendPackages(folder, packagesBelow(templates), documents, paths);
}

} // namespace morvi
