// The documents a start-up restore reads from the strategy folder carry the ids the workspace (and so the editor
// and the mounts it stored) gives them: the shipped templates share one id in their files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_app/services/live_runtime/stored_blueprint_documents.h"
#include "common/services/database/bundled_template_sync.h"
#include "support/qstring_printer.h"

using namespace morvi;

TEST(StoredBlueprintDocuments, EveryWorkspaceDocumentIsFoundByItsOwnId)
{
    QTemporaryDir dir;
    const QString templates = QDir(dir.path()).filePath(QStringLiteral("template"));
    ASSERT_TRUE(QDir().mkpath(templates));
    ASSERT_FALSE(BundledBlueprintTemplates::syncInto(templates).has_value());
    // A backtest's candle cache beside the strategies is no strategy.
    QDir().mkpath(QDir(dir.path()).filePath(QStringLiteral("backtest_cache")));
    QFile cache(QDir(dir.path()).filePath(QStringLiteral("backtest_cache/BTCUSDT_1h.json")));
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.write(R"({"id":"bp_cache","candles":[]})");
    cache.close();

    BlueprintWorkspaceService workspace;
    BlueprintWorkspaceLoader::loadInto(workspace, dir.path());
    QStringList workspaceIds;
    for (const BlueprintDocument& d : workspace.documents)
        workspaceIds << d.id();
    ASSERT_GE(workspaceIds.size(), 2);
    EXPECT_EQ(QSet<QString>(workspaceIds.begin(), workspaceIds.end()).size(), workspaceIds.size());

    QStringList storedIds;
    for (const BlueprintDocument& d : loadStoredBlueprintDocuments(dir.path()))
        storedIds << d.id();
    EXPECT_EQ(storedIds, workspaceIds);
}
