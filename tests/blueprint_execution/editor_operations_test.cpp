// The resource tree's blueprint actions as start-up registers them: each runs on the editor's controller.

#include "execution_fixture.h"

#include "pages/home/resources/resource_blueprint_hooks.h"
#include "pages/main/blueprint_execution_entry_points.h"

using namespace morvi;
using namespace morvi::test;

TEST_F(ExecutionCase, ResourceTreeOperationsRegisteredAtStartUpRunOnTheEditor)
{
    installBlueprintExecutionEntryPoints();
    auto* operations = tryFind<BlueprintEditorOperations>();
    ASSERT_NE(operations, nullptr);

    const BlueprintDocument doc = createFromTemplate(QStringLiteral("tpl_breakout_trading"));
    const QString id = doc.id();
    const QString missing = QStringLiteral("bp_missing");
    struct Case
    {
        const char* name;
        std::function<bool()> same;
    };
    const std::vector<Case> cases = {
        {"found by id", [&] { return operations->blueprintById(id) && operations->blueprintById(id)->id() == id; }},
        {"missing id", [&] { return !operations->blueprintById(missing); }},
        {"export of a local one", [&] { return operations->canExportBlueprint(id) == editor->canExportBlueprint(id); }},
        {"export of a missing one", [&] { return !operations->canExportBlueprint(missing); }},
        {"display name", [&] { return operations->blueprintDisplayName(doc) == editor->blueprintDisplayName(doc); }},
        {"interval", [&] { return operations->executionIntervalForDocument(doc) == editor->executionIntervalForDocument(doc); }},
        {"market type", [&] { return operations->executionMarketTypeForDocument(doc) == editor->executionMarketTypeForDocument(doc); }},
        {"contract mode",
         [&] { return operations->executionContractModeForDocument(doc) == editor->executionContractModeForDocument(doc); }},
        {"initial capital",
         [&] { return operations->executionInitialCapitalForDocument(doc) == editor->executionInitialCapitalForDocument(doc); }},
        {"leverage", [&] { return operations->executionLeverageForDocument(doc) == editor->executionLeverageForDocument(doc); }},
        {"chart symbol", [&] { return operations->backtestChartSymbolFor(id) == editor->backtestChartSymbolFor(id); }},
        {"backtest compile of a missing one", [&] { return !await(operations->validateBacktestLaunchCompileFor(missing)); }},
        {"mount compile of a missing one", [&] { return !await(operations->validateBlueprintTradeMountCompile(missing)); }},
        {"backtest compile", [&] { return await(operations->validateBacktestLaunchCompileFor(id)); }},
        {"mount compile", [&] { return await(operations->validateBlueprintTradeMountCompile(id)); }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.same()) << c.name;

    operations->renameBlueprint(id, QStringLiteral("  Renamed  "));
    EXPECT_EQ(editor->blueprintDisplayName(*editor->blueprintById(id)), QStringLiteral("Renamed"));

    await(editor->fileWriter().flush());
    const QString path = editor->workspace().filePathFor(id).value_or(QString());
    operations->deleteBlueprint(id);
    EXPECT_TRUE(spinUntil([&] { return !editor->blueprintById(id); }));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(spinUntil([&] { return !QFileInfo::exists(path); })) << path.toStdString();
}
