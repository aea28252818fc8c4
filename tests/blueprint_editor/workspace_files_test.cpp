// Workspace files: what a load makes of bad files, writes that are atomic and in order, refreshes that keep
// unsaved work, templates, import and export.
#include <sys/stat.h>

#include <QDirIterator>
#include <QFileInfo>

#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_editor/editor_fixture.h"
#include "common/services/database/bundled_template_sync.h"
#include "support/full_disk.h"

using namespace morvi;
using namespace morvi::test;

namespace {

using WorkspaceFiles = EditorCase;

QStringList workspaceFiles(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("*.blueprint")}, QDir::Files, QDir::Name))
        out << f.fileName();
    return out;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray documentJson(const QString& id, const QString& extra = {})
{
    return QStringLiteral(R"({"id":"%1","name":"n_%1","version":"0.1.0","updatedAtMs":1,"nodes":[{"id":"a","schemaId":"event.on_bar","position":{"dx":1,"dy":2}%2}],"connections":[],"metadata":{}})")
        .arg(id, extra)
        .toUtf8();
}

TEST_F(WorkspaceFiles, BadFilesLoadWhatTheyCanAndEveryFileStaysOnDisk)
{
    ScriptedEditorUi& ui = installUi();
    struct Row
    {
        const char* file;
        QByteArray bytes;
        bool loads;
    };
    const std::vector<Row> rows{
        {"empty.blueprint", "", false},
        {"truncated.blueprint", documentJson(QStringLiteral("cut")).left(60), false},
        {"not_json.blueprint", "hello, world", false},
        {"list.blueprint", "[1,2,3]", false},
        {"string.blueprint", "\"text\"", false},
        {"no_id.blueprint", R"({"name":"x","nodes":[]})", false},
        {"blank_id.blueprint", R"({"id":"   ","nodes":[]})", false},
        {"trailing.blueprint", documentJson(QStringLiteral("trailing")) + "garbage}}", true},
        {"wrapped.blueprint", "{\"blueprint\":" + documentJson(QStringLiteral("wrapped")) + "}", true},
        {"nan.blueprint", documentJson(QStringLiteral("far"), QString()).replace("\"dx\":1", "\"dx\":1e300"), true},
        {"huge.blueprint", documentJson(QStringLiteral("huge")), false},
    };
    for (const Row& row : rows)
        writeFile(storage + u'/' + QString::fromLatin1(row.file), row.bytes);
    // 70 MB, sparse: a valid document followed by zeros, refused by its size.
    QFile huge(storage + QStringLiteral("/huge.blueprint"));
    ASSERT_TRUE(huge.open(QIODevice::ReadWrite));
    ASSERT_TRUE(huge.resize(70LL * 1024 * 1024));
    huge.close();
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    QStringList loaded;
    for (const BlueprintDocument& d : editor->blueprints())
        loaded << d.id();
    loaded.sort();
    EXPECT_EQ(loaded, QStringList({QStringLiteral("far"), QStringLiteral("trailing"), QStringLiteral("wrapped")}));
    for (const Row& row : rows)
        EXPECT_TRUE(QFileInfo::exists(storage + u'/' + QString::fromLatin1(row.file))) << row.file << " kept";
    const BlueprintDocument far = *editor->blueprintById(QStringLiteral("far"));
    EXPECT_TRUE(std::isfinite(far.nodes()[0].position().dx));
    EXPECT_LE(std::abs(far.nodes()[0].position().dx), BlueprintController::kCoordinateLimit);
    int named = 0;
    for (const BlueprintLogRecord& r : editor->logRecords)
        named += r.level == QLatin1String("WARN") && (r.message.contains(QLatin1String("empty.blueprint")) || r.message.contains(QLatin1String("no_id.blueprint")));
    EXPECT_EQ(named, 2) << "the log says which files failed";
    ASSERT_EQ(ui.alerts.size(), 1);
    for (const char* file : {"empty.blueprint", "truncated.blueprint", "list.blueprint", "huge.blueprint"})
        EXPECT_TRUE(ui.alerts[0].contains(QLatin1String(file))) << file;
}

// Only regular files are read, links resolved: a link to a device, a pipe, a folder or nothing is passed over,
// stays where it is and is named; a link to a document elsewhere loads it.
TEST_F(WorkspaceFiles, OnlyRegularFilesAreReadAfterTheirLinksAreResolved)
{
    ScriptedEditorUi& ui = installUi();
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere.json");
    writeFile(elsewhere, documentJson(QStringLiteral("linked")));
    writeFile(storage + QStringLiteral("/plain.blueprint"), documentJson(QStringLiteral("plain")));
    struct Row
    {
        const char* name;
        std::function<bool(const QString&)> make;
        bool loads;
    };
    const std::vector<Row> rows{
        {"zero.blueprint", [](const QString& at) { return QFile::link(QStringLiteral("/dev/zero"), at); }, false},
        {"fifo.blueprint", [](const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }, false},
        {"folder.blueprint", [](const QString& at) { return QDir().mkpath(at); }, false},
        {"dangling.blueprint", [&](const QString& at) { return QFile::link(dir.path() + QStringLiteral("/none"), at); }, false},
        {"linked.blueprint", [&](const QString& at) { return QFile::link(elsewhere, at); }, true},
        {"market/zero.blueprint", [](const QString& at) { return QFile::link(QStringLiteral("/dev/zero"), at); }, false},
        {"template/zero.qsvb", [](const QString& at) { return QFile::link(QStringLiteral("/dev/zero"), at); }, false},
    };
    for (const Row& row : rows) {
        const QString at = storage + u'/' + QString::fromLatin1(row.name);
        QDir().mkpath(QFileInfo(at).absolutePath());
        ASSERT_TRUE(row.make(at)) << row.name;
    }
    EXPECT_FALSE(isRegularWorkspaceFile(storage + QStringLiteral("/zero.blueprint")));
    EXPECT_TRUE(isRegularWorkspaceFile(storage + QStringLiteral("/linked.blueprint")));
    EXPECT_FALSE(readRegularWorkspaceFile(storage + QStringLiteral("/fifo.blueprint"), 1024));
    EXPECT_FALSE(readRegularWorkspaceFile(storage + QStringLiteral("/plain.blueprint"), 10)) << "the size bound holds";

    await(editor->ensureBlueprintWorkspaceLoaded(true));
    QStringList loaded;
    for (const BlueprintDocument& d : editor->blueprints())
        loaded << d.id();
    loaded.sort();
    EXPECT_EQ(loaded, QStringList({QStringLiteral("linked"), QStringLiteral("plain")}));
    EXPECT_TRUE(editor->templates.isEmpty());
    ASSERT_EQ(ui.alerts.size(), 1);
    for (const Row& row : rows) {
        EXPECT_TRUE(QFileInfo(storage + u'/' + QString::fromLatin1(row.name)).isSymLink()
                    || QFileInfo::exists(storage + u'/' + QString::fromLatin1(row.name)))
            << row.name << " stays";
        const bool named = ui.alerts[0].contains(QString::fromLatin1(row.name).section(u'/', -1));
        if (QByteArray(row.name).endsWith(".blueprint") && !QByteArray(row.name).startsWith("folder")) {
            EXPECT_EQ(named, !row.loads) << row.name;
        }
    }
    // The resource tree's loader reads by the same rule.
    BlueprintWorkspaceService tree;
    BlueprintWorkspaceLoader::loadInto(tree, storage);
    QStringList treeIds;
    for (const BlueprintDocument& d : tree.documents)
        treeIds << d.id();
    treeIds.sort();
    EXPECT_EQ(treeIds, loaded);
}

TEST_F(WorkspaceFiles, DuplicateIdsKeepTheNewerFileAndTheStorageCopyOverTheMarketOne)
{
    writeFile(storage + QStringLiteral("/old.blueprint"), documentJson(QStringLiteral("dup")));
    writeFile(storage + QStringLiteral("/new.blueprint"), documentJson(QStringLiteral("dup")));
    QFile::setPermissions(storage + QStringLiteral("/new.blueprint"), QFile::ReadOwner | QFile::WriteOwner);
    QFile old(storage + QStringLiteral("/old.blueprint"));
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    old.close();
    writeFile(storage + QStringLiteral("/market/m.blueprint"), documentJson(QStringLiteral("both")));
    writeFile(storage + QStringLiteral("/local.blueprint"), documentJson(QStringLiteral("both")));
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    EXPECT_EQ(editor->blueprints().size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(storage + QStringLiteral("/old.blueprint")));
    EXPECT_TRUE(QFileInfo::exists(storage + QStringLiteral("/new.blueprint")));
    EXPECT_FALSE(QFileInfo::exists(storage + QStringLiteral("/market/m.blueprint")));
    EXPECT_TRUE(editor->isLocalBlueprint(QStringLiteral("both")));
}

TEST_F(WorkspaceFiles, QuickEditsOfEveryShippedTemplateEndWithTheLastDocumentOnDisk)
{
    ASSERT_FALSE(BundledBlueprintTemplates::syncInto(storage + QStringLiteral("/template")).has_value());
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    ASSERT_EQ(editor->templates.size(), 5u);
    QSet<QString> templateIds;
    QSet<QString> documentIds;
    std::vector<std::pair<QString, std::string>> last;
    for (const BlueprintTemplate& t : editor->templates) {
        templateIds.insert(t.id);
        const BlueprintDocument d = *await(editor->createBlueprint(t.name, t));
        documentIds.insert(d.id());
        ASSERT_FALSE(active().nodes().empty());
        const QString node = active().nodes()[0].id();
        for (int i = 0; i < 50; ++i)
            editor->moveNodes({node}, {1, i % 2 ? -1.0 : 2.0});
        last.emplace_back(d.id(), encoded(active()));
    }
    EXPECT_EQ(templateIds.size(), 5) << "each template has its own id";
    EXPECT_EQ(documentIds.size(), 5) << "documents made in one millisecond still get their own ids";
    startEditor();
    await(editor->ensureBlueprintWorkspaceLoaded());
    for (const auto& [id, text] : last) {
        const auto d = editor->blueprintById(id);
        ASSERT_TRUE(d);
        EXPECT_EQ(encoded(*d), text);
    }
    EXPECT_EQ(workspaceFiles(storage).size(), 5);
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(WorkspaceFiles, ATemplateIsCopiedAtItsFirstChangeAndItsFileNeverWritten)
{
    ScriptedEditorUi& ui = installUi();
    const QString templates = storage + QStringLiteral("/template");
    ASSERT_FALSE(BundledBlueprintTemplates::syncInto(templates).has_value());
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    std::optional<BlueprintDocument> templ;
    for (const BlueprintDocument& d : editor->blueprints())
        if (editor->isTemplateDocument(d.id()) && !d.nodes().empty())
            templ = d;
    ASSERT_TRUE(templ);
    // Neither the editor's local list nor the one the home tree reads shows a template.
    const auto localIds = [&](const std::vector<BlueprintDocument>& docs) {
        std::vector<QString> ids;
        for (const BlueprintDocument& d : docs)
            ids.push_back(d.id());
        return ids;
    };
    EXPECT_TRUE(editor->localBlueprints().empty());
    EXPECT_TRUE(editor->workspace().localBlueprints().empty());
    const QString templatePath = *editor->workspace().filePathFor(templ->id());
    const QByteArray shipped = bytesOf(templatePath);
    editor->openBlueprintTab(templ->id());
    const QString node = templ->nodes()[0].id();

    clock.advance(5);
    editor->moveNodes({node}, {40, 0});
    const auto copyId = editor->templateCopyId(templ->id());
    ASSERT_TRUE(copyId);
    EXPECT_EQ(editor->state.activeBlueprintId.value(), *copyId) << "the copy takes the template's tab";
    EXPECT_EQ(std::vector<QString>(editor->state.openedBlueprintIds.items()), std::vector<QString>{*copyId});
    EXPECT_EQ(encoded(*editor->blueprintById(templ->id())), encoded(*templ)) << "the template is as shipped";
    ASSERT_EQ(ui.alerts.size(), 1);
    EXPECT_TRUE(ui.alerts[0].contains(editor->blueprintDisplayName(*templ)));
    EXPECT_TRUE(editor->isBlueprintDirty(*copyId));
    EXPECT_EQ(localIds(editor->localBlueprints()), std::vector<QString>{*copyId}) << "the copy is the trader's own";
    EXPECT_EQ(localIds(editor->workspace().localBlueprints()), std::vector<QString>{*copyId});

    // Later edits, an undo back to the template's own state, a rename and a save all stay with the copy.
    editor->moveNodes({node}, {0, 40});
    editor->undoGraphEdit();
    editor->undoGraphEdit();
    EXPECT_EQ(active().id(), *copyId);
    EXPECT_EQ(active().nodes()[0].position(), templ->nodes()[0].position());
    editor->redoGraphEdit();
    editor->renameBlueprint(templ->id(), QStringLiteral("mine"));
    EXPECT_TRUE(await(editor->saveActiveBlueprintToDisk()));
    EXPECT_TRUE(await(editor->saveBlueprintToDisk(templ->id())));
    flush();
    EXPECT_EQ(ui.alerts.size(), 1) << "one notice per copy";
    EXPECT_EQ(bytesOf(templatePath), shipped);
    EXPECT_EQ(workspaceFiles(storage).size(), 1);
    EXPECT_EQ(workspaceFiles(templates).size(), 0);

    // Deleting the template from the list leaves its file to the start-up sync.
    editor->deleteBlueprint(templ->id());
    flush();
    EXPECT_EQ(bytesOf(templatePath), shipped);

    // After a restart, the template is as shipped and the copy holds the edit.
    const std::string edited = encoded(*editor->blueprintById(*copyId));
    startEditor();
    ASSERT_FALSE(BundledBlueprintTemplates::syncInto(templates).has_value());
    await(editor->ensureBlueprintWorkspaceLoaded());
    ASSERT_TRUE(editor->blueprintById(*copyId));
    EXPECT_EQ(encoded(*editor->blueprintById(*copyId)), edited);
    EXPECT_EQ(editor->blueprintDisplayName(*editor->blueprintById(*copyId)), QStringLiteral("mine"));
    EXPECT_EQ(encoded(*editor->blueprintById(templ->id())), encoded(*templ));
}

TEST_F(WorkspaceFiles, TheTreesLoaderAndTheEditorNameEachShippedTemplateAlike)
{
    // The shipped packages share one id; a user's file keeps its own, and a mount stored on the shared id
    // still finds the first template by path.
    ASSERT_FALSE(BundledBlueprintTemplates::syncInto(storage + QStringLiteral("/template")).has_value());
    writeFile(storage + QStringLiteral("/mine.blueprint"), documentJson(QStringLiteral("mine")));
    BlueprintWorkspaceService tree;
    BlueprintWorkspaceLoader::loadInto(tree, storage);
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    QStringList treeIds;
    QStringList editorIds;
    for (const BlueprintDocument& d : tree.documents)
        treeIds << d.id() + u'=' + tree.filePathFor(d.id()).value_or(QString());
    for (const BlueprintDocument& d : editor->blueprints())
        editorIds << d.id() + u'=' + editor->workspace().filePathFor(d.id()).value_or(QString());
    treeIds.sort();
    editorIds.sort();
    EXPECT_EQ(treeIds, editorIds);
    EXPECT_EQ(treeIds.size(), 6);
    EXPECT_EQ(QSet<QString>(treeIds.begin(), treeIds.end()).size(), 6);
    EXPECT_TRUE(editor->blueprintById(QStringLiteral("mine")));
    EXPECT_TRUE(editor->blueprintById(QStringLiteral("bp_1779494400000")));
    // A refresh from disk keeps them, under the same ids.
    await(editor->refreshBlueprintWorkspaceFromDisk());
    QStringList refreshed;
    for (const BlueprintDocument& d : editor->blueprints())
        refreshed << d.id() + u'=' + editor->workspace().filePathFor(d.id()).value_or(QString());
    refreshed.sort();
    EXPECT_EQ(refreshed, editorIds);
}

TEST_F(WorkspaceFiles, WorkspaceFileNamesAndTheirTwoSpaceJson)
{
    const BlueprintDocument d = createBlank();
    flush();
    const QStringList files = workspaceFiles(storage);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{16}_[1-9]\\d{5}\\.blueprint$")).match(files[0]).hasMatch()) << files[0].toStdString();
    const QByteArray bytes = fileOf(d.id());
    EXPECT_TRUE(bytes.startsWith("{\n  \"id\": "));
    EXPECT_FALSE(editor->isBlueprintDirty(d.id()));
    editor->moveNodes({d.nodes()[0].id()}, {10, 0});
    EXPECT_TRUE(editor->isBlueprintDirty(d.id()));
    EXPECT_TRUE(await(editor->saveActiveBlueprintToDisk()));
    EXPECT_FALSE(editor->isBlueprintDirty(d.id()));
    EXPECT_EQ(workspaceFiles(storage).size(), 1) << "later writes reuse the file";
}

TEST_F(WorkspaceFiles, AFullDiskFailsTheSaveVisiblyAndKeepsThePreviousFileWhole)
{
    ScriptedEditorUi& ui = installUi();
    const BlueprintDocument d = createBlank();
    flush();
    const QByteArray before = fileOf(d.id());
    ASSERT_FALSE(before.isEmpty());
    // Many nodes make the next file larger than the disk allows.
    for (int i = 0; i < 40; ++i)
        addNode(QStringLiteral("event.on_bar"), {double(i), 0});
    flush();
    const QByteArray grown = fileOf(d.id());
    bool saved = true;
    {
        FullDisk full(grown.size() / 2);
        editor->moveNodes({d.nodes()[0].id()}, {1, 1});
        saved = await(editor->saveActiveBlueprintToDisk());
    }
    EXPECT_FALSE(saved);
    EXPECT_TRUE(editor->isBlueprintDirty(d.id()));
    EXPECT_EQ(fileOf(d.id()), grown) << "the previous file is whole";
    EXPECT_TRUE(lastLogIs(QStringLiteral("WARN"), QStringLiteral("blueprint_manual_save_failed_log"), {{QStringLiteral("name"), d.name()}}));
    EXPECT_FALSE(QDir(storage).entryList({QStringLiteral("*.tmp*"), QStringLiteral(".*")}, QDir::Files | QDir::Hidden).size() > 0);
    ASSERT_EQ(ui.alerts.size(), 1) << "the failed write is told once, over the canvas";
    EXPECT_TRUE(ui.alerts[0].contains(editor->blueprintDisplayName(d)));
    {
        // Edits made while the disk stays full are not told again; a manual save is.
        FullDisk full(grown.size() / 2);
        editor->moveNodes({d.nodes()[0].id()}, {1, 1});
        flush();
        EXPECT_EQ(ui.alerts.size(), 1);
        EXPECT_FALSE(await(editor->saveActiveBlueprintToDisk()));
        EXPECT_EQ(ui.alerts.size(), 2);
    }
    EXPECT_TRUE(await(editor->saveActiveBlueprintToDisk()));
    EXPECT_FALSE(editor->isBlueprintDirty(d.id()));
    {
        FullDisk full(grown.size() / 2);
        editor->moveNodes({d.nodes()[0].id()}, {1, 1});
        flush();
        EXPECT_EQ(ui.alerts.size(), 3) << "a new failure after a good write is told";
        EXPECT_TRUE(editor->isBlueprintDirty(d.id()));
    }
}

TEST_F(WorkspaceFiles, AnUnreadableFileIsNamedInANoticeOnce)
{
    ScriptedEditorUi& ui = installUi();
    writeFile(storage + QStringLiteral("/broken.blueprint"), "{\"id\": \"cut");
    writeFile(storage + QStringLiteral("/fine.blueprint"), documentJson(QStringLiteral("fine")));
    // Loaded before the editor's window is on screen: the notice waits for it.
    ui.navigation = false;
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    EXPECT_TRUE(ui.alerts.isEmpty());
    EXPECT_EQ(editor->pendingNoticeCount(), 1);
    ui.navigation = true;
    editor->showPendingNotices();
    EXPECT_EQ(editor->pendingNoticeCount(), 0);
    ASSERT_EQ(ui.alerts.size(), 1);
    EXPECT_TRUE(ui.alerts[0].contains(QStringLiteral("broken.blueprint")));
    EXPECT_FALSE(ui.alerts[0].contains(QStringLiteral("fine.blueprint")));
    await(editor->refreshBlueprintWorkspaceFromDisk());
    EXPECT_EQ(ui.alerts.size(), 1) << "named once while the file stays as it was";
    EXPECT_TRUE(QFileInfo::exists(storage + QStringLiteral("/broken.blueprint")));
    writeFile(storage + QStringLiteral("/broken.blueprint"), "[]");
    await(editor->refreshBlueprintWorkspaceFromDisk());
    EXPECT_EQ(ui.alerts.size(), 2) << "named again once it changed";
}

TEST_F(WorkspaceFiles, ARefreshKeepsUnsavedWorkWhoseFileVanished)
{
    ScriptedEditorUi& ui = installUi();
    const BlueprintDocument kept = createBlank();
    const BlueprintDocument clean = createBlank();
    flush();
    editor->openBlueprintTab(kept.id());
    editor->moveNodes({kept.nodes()[0].id()}, {3, 3});
    flush();
    ASSERT_TRUE(editor->isBlueprintDirty(kept.id()));
    QFile::remove(*editor->workspace().filePathFor(kept.id()));
    QFile::remove(*editor->workspace().filePathFor(clean.id()));
    await(editor->refreshBlueprintWorkspaceFromDisk());
    EXPECT_TRUE(editor->blueprintById(kept.id())) << "unsaved work is never dropped";
    EXPECT_FALSE(editor->blueprintById(clean.id()));
    EXPECT_EQ(ui.alerts.size(), 1);
    EXPECT_EQ(editor->state.activeBlueprintId.value(), kept.id());
    editor->moveNodes({kept.nodes()[0].id()}, {1, 1});
    flush();
    EXPECT_EQ(workspaceFiles(storage).size(), 1) << "its next edit writes it again";
}

// A refresh reads the disk once the writes in flight have landed: a rename just made (a clean document, its
// write not yet done) is not undone by the file's older text.
TEST_F(WorkspaceFiles, ARefreshWaitsForTheWritesInFlight)
{
    const BlueprintDocument d = createBlank();
    flush();
    ASSERT_FALSE(editor->isBlueprintDirty(d.id()));
    editor->renameBlueprint(d.id(), QStringLiteral("renamed"));
    ASSERT_GT(editor->fileWriter().pendingCount(), 0);
    await(editor->refreshBlueprintWorkspaceFromDisk());
    EXPECT_EQ(editor->blueprintDisplayName(*editor->blueprintById(d.id())), QStringLiteral("renamed"));
}

TEST_F(WorkspaceFiles, EveryReplacementMovesTheRevisionEvenWithinOneMillisecond)
{
    createBlank();
    const quint64 r0 = editor->documentRevision.value();
    const qint64 t0 = active().updatedAtMs();
    editor->moveNodes({active().nodes()[0].id()}, {1, 0});
    editor->moveNodes({active().nodes()[0].id()}, {1, 0});
    EXPECT_EQ(active().updatedAtMs(), t0) << "the manual clock stands still";
    EXPECT_EQ(editor->documentRevision.value(), r0 + 2);
}

TEST_F(WorkspaceFiles, ImportTakesPackagesAndJsonAndRefusesHostileFilesWritingNothing)
{
    ScriptedEditorUi& ui = installUi();
    const BlueprintDocument d = createBlank();
    BlueprintFileCodecService codec;
    const QString json = dir.path() + QStringLiteral("/in/strategy.json");
    const QString package = dir.path() + QStringLiteral("/in/strategy.qsvb");
    QDir().mkpath(dir.path() + QStringLiteral("/in"));
    ASSERT_TRUE(codec.exportToPath(d, json).ok());
    ASSERT_TRUE(codec.exportToPath(d, package).ok());
    flush();
    const int filesBefore = workspaceFiles(storage).size();
    struct Row
    {
        QString path;
        QByteArray bytes;
        bool accepted;
    };
    QByteArray zipSlip;
    {
        // A zip whose entry leaves its folder.
        const QString slip = dir.path() + QStringLiteral("/in/slip.qsvb");
        QFile src(package);
        ASSERT_TRUE(src.open(QIODevice::ReadOnly));
        zipSlip = src.readAll().replace("blueprint.json", "../../etc/pwd");
    }
    const std::vector<Row> rows{
        {json, {}, true},
        {package, {}, true},
        {dir.path() + QStringLiteral("/in/garbage.qsvb"), "PK\x03\x04 not really a zip", false},
        {dir.path() + QStringLiteral("/in/list.json"), "[1,2]", false},
        {dir.path() + QStringLiteral("/in/noblueprint.json"), R"({"manifest":{}})", false},
        {dir.path() + QStringLiteral("/in/slip.qsvb"), zipSlip, false},
        {dir.path() + QStringLiteral("/in/huge.json"), "{", false},
    };
    {
        // A 1 GB file (sparse, nothing is written to the disk): refused before it is read.
        QFile huge(dir.path() + QStringLiteral("/in/huge.json"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(qint64(1) << 30));
    }
    int accepted = 0;
    for (const Row& row : rows) {
        if (!row.bytes.isEmpty() && !row.path.endsWith(QLatin1String("huge.json")))
            writeFile(row.path, row.bytes);
        ui.openAnswer = row.path;
        ui.alerts.clear();
        const bool ok = await(editor->importBlueprint());
        EXPECT_EQ(ok, row.accepted) << row.path.toStdString();
        EXPECT_EQ(ui.alerts.size(), 1) << "every import is told";
        accepted += ok;
        flush();
        EXPECT_EQ(workspaceFiles(storage).size(), filesBefore + accepted) << row.path.toStdString();
    }
    ui.openAnswer.reset();
    EXPECT_FALSE(await(editor->importBlueprint())) << "a cancelled dialog";

    // An explicit save writes the imported document back to its source file, in the source's own form.
    ui.openAnswer = json;
    ASSERT_TRUE(await(editor->importBlueprint()));
    const QString imported = active().id();
    editor->moveNodes({active().nodes()[0].id()}, {33, 0});
    ASSERT_TRUE(await(editor->saveActiveBlueprintToDisk()));
    const auto back = codec.decodeDocumentBytes([&] {
        QFile f(json);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    ASSERT_TRUE(back.ok());
    EXPECT_DOUBLE_EQ(back.document->nodes()[0].position().dx, editor->blueprintById(imported)->nodes()[0].position().dx);
}

TEST_F(WorkspaceFiles, ExportProposesACleanNameAndNormalisesTheSuffix)
{
    ScriptedEditorUi& ui = installUi();
    createBlank();
    BlueprintDocument::Changes c;
    c.name = QStringLiteral("a/b:c*?");
    editor->replaceDocument(active().copyWith(std::move(c)));
    const std::vector<std::pair<QString, QString>> rows{
        {QStringLiteral("x.json.json"), QStringLiteral("x.json")},
        {QStringLiteral("plain"), QStringLiteral("plain.qsvb")},
        {QStringLiteral("y.qsvb.qsvb"), QStringLiteral("y.qsvb")},
    };
    for (const auto& [chosen, written] : rows) {
        ui.saveAnswer = dir.path() + u'/' + chosen;
        await(editor->exportBlueprint(active().id()));
        EXPECT_EQ(ui.proposedName, QStringLiteral("a_b_c__"));
        EXPECT_TRUE(QFileInfo::exists(dir.path() + u'/' + written)) << written.toStdString();
    }
}

TEST_F(WorkspaceFiles, AMarketPreviewReplacesTheEarlierOneOfItsPidAndGoesToTheMarketFolderOnlyWhenEdited)
{
    const BlueprintDocument source = createBlank();
    const BlueprintDocument first = await(editor->upsertMarketPreviewBlueprint(QStringLiteral("Grid"), QStringLiteral(" p-7 "), QStringLiteral("v1.02.0"), source));
    EXPECT_EQ(first.id(), QStringLiteral("market_preview_p-7"));
    EXPECT_EQ(first.version(), QStringLiteral("1.2.0"));
    const BlueprintDocument second = await(editor->upsertMarketPreviewBlueprint(QStringLiteral("Grid"), QStringLiteral("p-7"), QString(), source));
    EXPECT_EQ(second.id(), first.id());
    int previews = 0;
    for (const BlueprintDocument& d : editor->blueprints())
        previews += BlueprintController::isMarketPreviewBlueprint(d);
    EXPECT_EQ(previews, 1);
    EXPECT_FALSE(editor->workspace().filePathFor(second.id())) << "not written until edited";
    EXPECT_TRUE(BlueprintController::sanitizeMarketPreviewIdPart(QStringLiteral(" ***  ")).toLongLong() > 0);
    EXPECT_EQ(BlueprintController::sanitizeMarketPreviewIdPart(QStringLiteral("__a b//c__")), QStringLiteral("a_b_c"));
    editor->openBlueprintTab(second.id());
    editor->moveNodes({second.nodes()[0].id()}, {1, 1});
    flush();
    const auto path = editor->workspace().filePathFor(second.id());
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith(storage + QStringLiteral("/market/"))) << path->toStdString();
}

TEST_F(WorkspaceFiles, ALoadThatAlwaysFailsIsTriedFourTimes)
{
    // The storage folder's place is taken by a file.
    ServiceRegistry::instance().reset();
    editor = nullptr;
    const QString blocked = dir.path() + QStringLiteral("/blocked");
    writeFile(blocked, "x");
    storage = blocked + QStringLiteral("/blueprint");
    editor = &ServiceRegistry::instance().put(std::make_unique<BlueprintController>(nullptr, nullptr, storage));
    EXPECT_EQ(editor->workspaceLoadAttempts(), 1);
    for (const qint64 step : {300, 1000, 3000, 10000}) {
        clock.advance(step);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(editor->workspaceLoadAttempts(), 4);
    EXPECT_FALSE(editor->isWorkspaceInitialized());
    editor = nullptr;
}

} // namespace

TEST(WorkspaceFileWriter, WritesOfOneTurnShareOneWriteAndWaitingBytesOutliveTheWriter)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/a.blueprint");
    auto read = [](const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    {
        BlueprintWorkspaceFileWriter writer;
        std::vector<int> made;
        auto producer = [&made](int n) {
            return BlueprintWorkspaceFileWriter::Producer([&made, n](std::string& out) {
                made.push_back(n);
                out += "v" + std::to_string(n);
            });
        };
        // Three writes asked for in one turn: only the newest bytes are made and written, and all three callers
        // hear that write's result.
        std::vector<std::optional<DurableWriteResult>> results(3);
        for (int i = 0; i < 3; ++i) {
            BlueprintWorkspaceFileWriter::Producer p = producer(i + 1);
            [](BlueprintWorkspaceFileWriter& w, BlueprintWorkspaceFileWriter::Producer produce, QString target,
               std::optional<DurableWriteResult>& r) -> QCoro::Task<void> {
                auto writing = w.write(std::move(target), std::move(produce));
                r = co_await std::move(writing);
            }(writer, std::move(p), path, results[std::size_t(i)]);
        }
        await(writer.flush());
        EXPECT_EQ(made, std::vector<int>{3});
        for (const auto& r : results)
            EXPECT_TRUE(r && r->ok);
        EXPECT_EQ(read(path), "v3");
    }
    {
        // A write asked for just before the writer goes still reaches the disk, after the running one.
        auto writer = std::make_unique<BlueprintWorkspaceFileWriter>();
        std::optional<DurableWriteResult> result;
        [](BlueprintWorkspaceFileWriter& w, QString target, std::optional<DurableWriteResult>& r) -> QCoro::Task<void> {
            auto writing = w.write(std::move(target), QByteArray("v4"));
            r = co_await std::move(writing);
        }(*writer, path, result);
        writer.reset();
        EXPECT_EQ(read(path), "v4");
        EXPECT_TRUE(result && result->ok);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.blueprint")});
}
