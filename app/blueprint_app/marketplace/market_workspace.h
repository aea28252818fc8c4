#pragma once

#include <optional>
#include <vector>

#include <QString>

#include <QCoro/QCoroTask>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_core/models/graph.h"

namespace morvi {

// What the marketplace does to the blueprint workspace and the trade mounts: rescan the installed market files,
// delete an extension's files and mounts, bring stopped mounts onto an upgraded document, and keep a
// backtest-only copy of a preview. Works on the registered workspace, mount store and live runtime; every one of
// them may be missing.
class MarketWorkspace
{
public:
    // `blueprintFolder` overrides the data folder's "blueprint" folder (tests).
    explicit MarketWorkspace(QString blueprintFolder = {});

    QString blueprintFolder() const;
    QString marketFolder() const;

    // Puts the ".blueprint" files of "blueprint/market" into the workspace as market documents (the files of
    // other forms stay as the workspace loader put them). Throws when the folder cannot be made.
    QCoro::Task<void> refreshBlueprintWorkspaceFromDisk();
    std::vector<BlueprintDocument> blueprints() const;
    std::vector<BlueprintDocument> marketBlueprints() const;
    bool isMarketBlueprint(const QString& id) const;
    // Deletes a market document and its file; a document whose file lies outside "blueprint/market" is left.
    QCoro::Task<bool> deleteBlueprintAndFiles(QString id);
    static QString blueprintDisplayName(const BlueprintDocument& document);

    // Mounts.
    QCoro::Task<std::vector<BlueprintTradeMount>> loadMounts();
    bool isMountRunning(const BlueprintTradeMount& mount) const;
    // Stops the mount's runtime and removes it from the store.
    QCoro::Task<void> deleteTradeMount(QString mountId);
    // The stored mount reconciled with its document (name, version, hash, parameters); a missing document
    // marks the mount as failed.
    QCoro::Task<void> upgradeTradeMountBlueprintVersion(QString mountId);

    // A backtest-only copy of a preview, kept in the workspace (not on disk), returned.
    BlueprintDocument upsertMarketPreviewBlueprint(const QString& displayName, const QString& pid,
                                                   const QString& marketVersion, const BlueprintDocument& preview);

private:
    QString m_blueprintFolder;
};

} // namespace morvi
