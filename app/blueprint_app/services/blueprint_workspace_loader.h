#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>

#include "blueprint_core/models/graph.h"

namespace morvi {

class BlueprintWorkspaceService;

// The workspace folders hold files only: a path counts when, its links resolved, it names a regular file.
bool isRegularWorkspaceFile(const QString& path);
// The bytes of such a file, read through one descriptor checked to be a regular file, at most `maxBytes`;
// none (with the reason in `error`) for anything else, a larger file or a failed read.
std::optional<QByteArray> readRegularWorkspaceFile(const QString& path, qint64 maxBytes, QString* error = nullptr);

// Fills the workspace from the blueprint packages on disk, once: every ".qsvb" file below the data folder's
// "blueprint" folder, those below its "market" folder as market blueprints. Until the editor takes over the
// workspace, this is what puts the shipped templates and the user's files in the resource tree.
class BlueprintWorkspaceLoader
{
public:
    // `folder` overrides the data folder's "blueprint" folder (tests).
    explicit BlueprintWorkspaceLoader(QString folder = {});

    void ensureLoaded();
    bool isLoaded() const { return m_loaded; }

    // Files that do not decode are skipped with a debug line; documents come in path order.
    static void loadInto(BlueprintWorkspaceService& workspace, const QString& folder);
    // The documents `loadInto` lists, with their ids and paths as the workspace gets them.
    static std::vector<BlueprintDocument> readDocuments(const QString& folder, QHash<QString, QString>& paths);
    // The packages of `folder`'s "template" folder after the documents already listed, in path order. One whose id
    // is taken (the shipped templates share one) gets an id derived from its path, so that each keeps its own file
    // and node; the editor lists them the same way, so both name a template alike.
    static void appendTemplatePackages(const QString& folder, std::vector<BlueprintDocument>& documents,
                                       QHash<QString, QString>& paths);

    // The id a package gets when its own id is taken: its id and a digest of its path below the folder.
    static QString derivedDocumentId(const QString& id, const QString& relativePath);
    // Whether `candidate` is an id derived from `id` that way.
    static bool isDerivedDocumentId(const QString& candidate, const QString& id);

private:
    QString m_folder;
    bool m_loaded = false;
};

} // namespace morvi
