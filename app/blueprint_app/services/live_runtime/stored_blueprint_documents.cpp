#include "blueprint_app/services/live_runtime/stored_blueprint_documents.h"

#include <QDir>
#include <QHash>

#include "blueprint_app/services/blueprint_workspace_loader.h"

namespace morvi {

std::vector<BlueprintDocument> loadStoredBlueprintDocuments(const QString& blueprintFolder)
{
    if (blueprintFolder.isEmpty() || !QDir(blueprintFolder).exists())
        return {};
    // The workspace's own reading, so that a document carries here the id the editor gave it (and a mount stored).
    QHash<QString, QString> paths;
    return BlueprintWorkspaceLoader::readDocuments(blueprintFolder, paths);
}

} // namespace morvi
