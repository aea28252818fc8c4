#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "blueprint_app/services/blueprint_workspace_file_writer.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/node_catalog.h"
#include "blueprint_core/services/templates.h"
#include "global/clock.h"
#include "global/rx.h"

namespace morvi {

class BlueprintController;
class BlueprintGraphEditor;
class BlueprintRunSession;

// The editor's documents and their files: the workspace load and refresh, the shipped templates and the trader's
// copies of them, reading, writing, import, export and create, the dirty marks, and the tabs with the active
// document. It reaches the log, the views' state and the other parts through the editor it belongs to.
class BlueprintDocuments final
{
public:
    // Folders default to the data folder's "blueprint", "blueprint/template" and "blueprint/market"; a test
    // passes its own storage folder. The run session keeps a runtime-state slot per document; the graph editor's
    // history is cleared when another document becomes active.
    BlueprintDocuments(BlueprintController& editor, BlueprintRunSession& runSession, BlueprintGraphEditor& graph,
                       QString storageFolderOverride);
    ~BlueprintDocuments();
    BlueprintDocuments(const BlueprintDocuments&) = delete;
    BlueprintDocuments& operator=(const BlueprintDocuments&) = delete;

    RxList<BlueprintTemplate> templates;
    Rx<int> dirtyRevision{0};
    // Moves on every replacement of a document: the canvas caches key on it.
    Rx<quint64> documentRevision{0};

    // ---- lifecycle and workspace ----
    QCoro::Task<void> ensureBlueprintWorkspaceLoaded(bool forceReload = false);
    QCoro::Task<void> refreshBlueprintWorkspaceFromDisk();
    bool isWorkspaceInitialized() const { return m_workspaceInitialized; }
    int workspaceInitRetryCount() const { return m_workspaceInitRetryCount; }
    int workspaceLoadAttempts() const { return m_workspaceLoadAttempts; }
    const RxList<BlueprintDocument>& blueprints() const;
    std::optional<BlueprintDocument> blueprintById(const QString& id) const;
    QString blueprintDisplayName(const BlueprintDocument& document) const;
    std::vector<BlueprintDocument> marketBlueprints() const;
    std::vector<BlueprintDocument> localBlueprints() const;
    bool isMarketBlueprint(const QString& id) const;
    bool isLocalBlueprint(const QString& id) const;
    BlueprintWorkspaceService& workspace() { return *m_workspace; }
    QString storageFolder();
    QString templateFolder();
    QString marketFolder();
    BlueprintWorkspaceFileWriter& fileWriter() { return m_writer; }

    // ---- documents, dirty marks ----
    std::optional<BlueprintDocument> activeBlueprint() const;
    void replaceDocument(const BlueprintDocument& document, bool markDirty = true);
    void setBlueprintDirty(const QString& id, bool dirty);
    bool isBlueprintDirty(const QString& id) const;
    QStringList dirtyBlueprintIds() const { return m_dirtyIds.values(); }
    QCoro::Task<bool> persistBlueprintDocument(BlueprintDocument document, bool forceLocalDirectory = false);
    QCoro::Task<bool> saveBlueprintToDisk(QString id);
    QCoro::Task<bool> saveActiveBlueprintToDisk();
    void deleteBlueprint(const QString& id);
    QCoro::Task<void> deleteBlueprintAndFiles(QString id);
    // Reads the chosen file; false when cancelled or refused (the reason is logged and shown).
    QCoro::Task<bool> importBlueprint();
    QCoro::Task<bool> importBlueprintFromPath(QString path);
    QCoro::Task<void> exportBlueprint(QString id);
    bool canExportBlueprint(const QString& id) const;
    QCoro::Task<std::optional<BlueprintDocument>> createBlueprint(QString name, std::optional<BlueprintTemplate> templ = {});
    // The overlay says `message`, or "Creating blueprint..." when none is given.
    QCoro::Task<void> createBlueprintWithLoading(QString name, std::optional<BlueprintTemplate> templ = {},
                                                 std::optional<QString> message = {});
    void renameBlueprint(const QString& id, const QString& newName);
    QCoro::Task<std::optional<BlueprintDocument>> reloadBlueprintDocumentFromDisk(QString id);
    QString generateBlueprintWorkspaceFileName();
    // An in-memory copy of a marketplace blueprint to backtest without installing it; replaces the earlier
    // preview of the same pid. Written to the market folder only when it is edited.
    QCoro::Task<BlueprintDocument> upsertMarketPreviewBlueprint(QString name, QString pid, QString version,
                                                                BlueprintDocument document);
    static bool isMarketPreviewBlueprint(const BlueprintDocument& document);
    static QString sanitizeMarketPreviewIdPart(const QString& text);
    static QString marketPreviewPidForDocument(const BlueprintDocument& document);

    // ---- tabs ----
    std::vector<BlueprintDocument> openedBlueprints() const;
    void openBlueprintTab(const QString& id);
    QCoro::Task<void> openBlueprintTabWithLoading(QString id, std::optional<QString> message = {});
    QCoro::Task<void> selectBlueprintWithLoading(QString id);
    QCoro::Task<void> closeBlueprintTab(QString id);
    QCoro::Task<void> closeAllBlueprintTabs();
    QCoro::Task<void> closeRightBlueprintTabs(QString id);
    QCoro::Task<void> closeOtherBlueprintTabs(QString id);
    BlueprintDocument sanitizeDocument(BlueprintDocument document) const;

    // Stops the pending retry of a failed workspace load when the editor closes.
    void cancelWorkspaceInitRetry() { m_workspaceInitRetryTimer.cancel(); }

private:
    struct WriteTarget
    {
        QString path;
        QStringList duplicatePaths;
    };
    struct DiskDocument
    {
        BlueprintDocument document;
        QString path;
    };

    // workspace
    QCoro::Task<void> initializeBlueprintWorkspace();
    void scheduleBlueprintWorkspaceInitRetry();
    std::vector<QString> listBlueprintWorkspaceFiles();
    std::optional<BlueprintDocument> loadBlueprintDocument(const QString& path) const;
    std::vector<DiskDocument> readDiskDocuments(const std::vector<QString>& files);
    bool shouldPreferDuplicate(const BlueprintDocument& candidate, const QString& candidatePath,
                               const BlueprintDocument& kept, const QString& keptPath) const;
    static bool hasMarketExtensionMetadata(const BlueprintDocument& document);
    bool isPathInsideMarketDirectory(const QString& path) const;
    static bool isPathInside(const QString& path, const QString& folder);
    void deleteWorkspaceFile(const QString& path);
    void loadBlueprintTemplatesFromDisk();
    // The shipped template packages after the user's documents, named as the resource tree's loader names them.
    void settleTabsAfterLoad(const QSet<QString>& present);
    QStringList findBlueprintWorkspaceFilesById(const QString& id);
    WriteTarget resolveWriteTarget(const BlueprintDocument& document, bool forceLocalDirectory);
    QString resolveBlueprintWorkspaceFilePath(const QString& id, const QString& folder);
    QCoro::Task<bool> syncImportedBlueprintSourceFile(BlueprintDocument document);
    BlueprintDocument ensureUniqueBlueprintId(BlueprintDocument document) const;
    QCoro::Task<void> runWithBlueprintLoading(QString message, std::function<QCoro::Task<void>()> action);
    QCoro::Task<bool> handleBlueprintCloseBeforeRemove(QString id);

    // tabs
    void activateBlueprint(const std::optional<QString>& id);

    BlueprintController& m_editor;
    BlueprintRunSession& m_run;
    BlueprintGraphEditor& m_graph;
    QString m_storageOverride;
    std::optional<QString> m_storageFolder;
    BlueprintNodeCatalog& m_catalog;
    BlueprintFileCodecService m_fileCodec;
    BlueprintWorkspaceService* m_workspace = nullptr;
    std::unique_ptr<BlueprintWorkspaceService> m_ownWorkspace;
    BlueprintWorkspaceFileWriter m_writer;
    std::shared_ptr<AsyncCompleter> m_workspaceInit;
    ScopedTimer m_workspaceInitRetryTimer;
    bool m_workspaceInitialized = false;
    int m_workspaceInitRetryCount = 0;
    int m_workspaceLoadAttempts = 0;
    bool m_isRefreshingWorkspace = false;
    bool m_isCreatingBlueprint = false;
    QHash<QString, QString> m_importedSourcePaths;
    // Per document, the texts of its items as its last write encoded them.
    QHash<QString, std::shared_ptr<BlueprintEncodingMemo>> m_encodingMemos;
    QSet<QString> m_dirtyIds;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace morvi
