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

// Looks at the top folder only, so files under market/ and template/ are not counted. Sorted by
// name.
QStringList workspaceFiles(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("*.blueprint")}, QDir::Files, QDir::Name))
        out << f.fileName();
    return out;
}

// Creates missing parent folders and replaces earlier content. The ASSERT leaves only this helper:
// the test is marked as failed, but the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The id fills both the id and the name, so "mine" is named "n_mine" and a document read from disk
// can be told by its name. The extra text lands inside the node object right after its position,
// so it has to begin with a comma.
QByteArray documentJson(const QString& id, const QString& extra = {})
{
    return QStringLiteral(R"({"id":"%1","name":"n_%1","version":"0.1.0","updatedAtMs":1,"nodes":[{"id":"a","schemaId":"event.on_bar","position":{"dx":1,"dy":2}%2}],"connections":[],"metadata":{}})")
        .arg(id, extra)
        .toUtf8();
}

// Covers three outcomes in one load: a file is loaded, passed over and kept, or deleted because it
// parses as an object but has no usable id.
TEST_F(WorkspaceFiles, BadFilesLoadWhatTheyCanSilentlyAndOnlyBlankIdsAreDeleted)
{
    ScriptedEditorUi& ui = installUi();
    struct Row
    {
        const char* file;
        QByteArray bytes;
        bool loads;
        bool staysOnDisk;
    };
    // The cut at 60 bytes falls right after "updatedAtMs":1, so the id is complete in the text and
    // the object is not closed; such a file must be kept, unlike one that parses and has no id.
    // The far row holds 1e300, a finite number far too large for a position. Its file name differs
    // from its id, and the load goes by the id.
    const std::vector<Row> rows{
        {"empty.blueprint", "", false, true},
        {"truncated.blueprint", documentJson(QStringLiteral("cut")).left(60), false, true},
        {"not_json.blueprint", "hello, world", false, true},
        {"list.blueprint", "[1,2,3]", false, true},
        {"string.blueprint", "\"text\"", false, true},
        {"no_id.blueprint", R"({"name":"x","nodes":[]})", false, false},
        {"blank_id.blueprint", R"({"id":"   ","nodes":[]})", false, false},
        {"trailing.blueprint", documentJson(QStringLiteral("trailing")) + "garbage}}", true, true},
        {"wrapped.blueprint", "{\"blueprint\":" + documentJson(QStringLiteral("wrapped")) + "}", true, true},
        {"nan.blueprint", documentJson(QStringLiteral("far"), QString()).replace("\"dx\":1", "\"dx\":1e300"), true, true},
        {"huge.blueprint", documentJson(QStringLiteral("huge")), false, true},
    };
    for (const Row& row : rows)
        writeFile(storage + u'/' + QString::fromLatin1(row.file), row.bytes);
    // 70 MB, sparse: a valid document followed by zeros, refused by its size.
    QFile huge(storage + QStringLiteral("/huge.blueprint"));
    // ReadWrite keeps the document already written at the start. WriteOnly alone would truncate
    // it, and the file would then be refused for its content instead of its size.
    ASSERT_TRUE(huge.open(QIODevice::ReadWrite));
    ASSERT_TRUE(huge.resize(70LL * 1024 * 1024));
    huge.close();
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    QStringList loaded;
    for (const BlueprintDocument& d : editor->blueprints())
        loaded << d.id();
    // Sorted because the order in which files are loaded is not part of this check.
    loaded.sort();
    EXPECT_EQ(loaded, QStringList({QStringLiteral("far"), QStringLiteral("trailing"), QStringLiteral("wrapped")}));
    for (const Row& row : rows)
        EXPECT_EQ(QFileInfo::exists(storage + u'/' + QString::fromLatin1(row.file)), row.staysOnDisk) << row.file;
    // The oversized coordinate does not cost the document: it loads with the value brought within
    // the limit on either side of zero.
    const BlueprintDocument far = *editor->blueprintById(QStringLiteral("far"));
    EXPECT_TRUE(std::isfinite(far.nodes()[0].position().dx));
    EXPECT_LE(std::abs(far.nodes()[0].position().dx), BlueprintController::kCoordinateLimit);
    // Passing over a file has to be quiet in both places, the editor log and the alerts.
    for (const BlueprintLogRecord& r : editor->logRecords)
        EXPECT_NE(r.level, QLatin1String("WARN")) << r.message.toStdString();
    EXPECT_TRUE(ui.alerts.isEmpty()) << "a file that cannot be read is passed over without a message";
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
        // Creates the entry at the given path and tells whether that worked, so a platform that
        // refuses one kind of entry fails the set-up and not the load check.
        std::function<bool(const QString&)> make;
        bool loads;
    };
    // Reading /dev/zero never comes to an end, and opening a pipe with no writer blocks, so a
    // loader that opened first and checked later would hang here. The market and template rows put
    // the same trap in the two subfolders.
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
        // The market and template rows need their folder first, since neither a link nor a pipe
        // creates its parents.
        QDir().mkpath(QFileInfo(at).absolutePath());
        ASSERT_TRUE(row.make(at)) << row.name;
    }
    EXPECT_FALSE(isRegularWorkspaceFile(storage + QStringLiteral("/zero.blueprint")));
    EXPECT_TRUE(isRegularWorkspaceFile(storage + QStringLiteral("/linked.blueprint")));
    EXPECT_FALSE(readRegularWorkspaceFile(storage + QStringLiteral("/fifo.blueprint"), 1024));
    // The document is longer than 10 bytes, and the result is empty rather than the first 10 bytes
    // of it.
    EXPECT_FALSE(readRegularWorkspaceFile(storage + QStringLiteral("/plain.blueprint"), 10)) << "the size bound holds";

    await(editor->ensureBlueprintWorkspaceLoaded(true));
    QStringList loaded;
    for (const BlueprintDocument& d : editor->blueprints())
        loaded << d.id();
    loaded.sort();
    EXPECT_EQ(loaded, QStringList({QStringLiteral("linked"), QStringLiteral("plain")}));
    EXPECT_TRUE(editor->templates.isEmpty());
    EXPECT_TRUE(ui.alerts.isEmpty());
    // QFileInfo::exists follows links and is false for the dangling one, so a link is accepted by
    // isSymLink before its target is asked about.
    for (const Row& row : rows)
        EXPECT_TRUE(QFileInfo(storage + u'/' + QString::fromLatin1(row.name)).isSymLink()
                    || QFileInfo::exists(storage + u'/' + QString::fromLatin1(row.name)))
            << row.name << " stays";
    // The resource tree's loader reads by the same rule.
    BlueprintWorkspaceService tree;
    BlueprintWorkspaceLoader::loadInto(tree, storage);
    QStringList treeIds;
    for (const BlueprintDocument& d : tree.documents)
        treeIds << d.id();
    treeIds.sort();
    EXPECT_EQ(treeIds, loaded);
}

// Two pairs share an id: "dup" twice in the storage folder, "both" once in storage and once under
// market/. Two documents remain, and the losing files are removed from the disk.
TEST_F(WorkspaceFiles, DuplicateIdsKeepTheNewerFileAndTheStorageCopyOverTheMarketOne)
{
    writeFile(storage + QStringLiteral("/old.blueprint"), documentJson(QStringLiteral("dup")));
    writeFile(storage + QStringLiteral("/new.blueprint"), documentJson(QStringLiteral("dup")));
    QFile::setPermissions(storage + QStringLiteral("/new.blueprint"), QFile::ReadOwner | QFile::WriteOwner);
    // Both files were written moments apart, so their times could be equal. Setting one back by
    // 3600 seconds makes the order certain; setFileTime needs the file to be open.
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
    // syncInto returns a value on failure, so an empty optional means that the templates were
    // written.
    ASSERT_FALSE(BundledBlueprintTemplates::syncInto(storage + QStringLiteral("/template")).has_value());
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    ASSERT_EQ(editor->templates.size(), 5u);
    QSet<QString> templateIds;
    QSet<QString> documentIds;
    std::vector<std::pair<QString, std::string>> last;
    for (const BlueprintTemplate& t : editor->templates) {
        templateIds.insert(t.id);
        // Calls createBlueprint directly, without the clock step of createBlank, so all the
        // documents are made at the same clock reading.
        const BlueprintDocument d = *await(editor->createBlueprint(t.name, t));
        documentIds.insert(d.id());
        ASSERT_FALSE(active().nodes().empty());
        const QString node = active().nodes()[0].id();
        // The moves take y from 2 and -1 in turn and nothing is flushed between them, so up to 50
        // versions of a document compete to be the one on disk.
        for (int i = 0; i < 50; ++i)
            editor->moveNodes({node}, {1, i % 2 ? -1.0 : 2.0});
        last.emplace_back(d.id(), encoded(active()));
    }
    // A set drops repeats, so one shared id would bring the size down to 4.
    EXPECT_EQ(templateIds.size(), 5) << "each template has its own id";
    EXPECT_EQ(documentIds.size(), 5) << "documents made in one millisecond still get their own ids";
    // The restart flushes the old editor and the new one has only the files to load from, so the
    // comparison below is with the disk and not with memory.
    startEditor();
    await(editor->ensureBlueprintWorkspaceLoaded());
    for (const auto& [id, text] : last) {
        const auto d = editor->blueprintById(id);
        ASSERT_TRUE(d);
        EXPECT_EQ(encoded(*d), text);
    }
    // 250 edits still leave one file for each document.
    EXPECT_EQ(workspaceFiles(storage).size(), 5);
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Template files fill the template list only; the workspace holds the trader's documents alone, and a refresh
// keeps it so.
TEST_F(WorkspaceFiles, TemplateFilesAreTemplatesAndNeverWorkspaceDocuments)
{
    const QString templates = storage + QStringLiteral("/template");
    ASSERT_FALSE(BundledBlueprintTemplates::syncInto(templates).has_value());
    writeFile(storage + QStringLiteral("/mine.blueprint"), documentJson(QStringLiteral("mine")));
    // Listed after the sync and before the first load, so a template file that the load or the
    // refresh adds, removes or renames shows up in the comparison at the end.
    const QStringList shipped = QDir(templates).entryList(QDir::Files, QDir::Name);
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    EXPECT_EQ(editor->templates.size(), 5u);
    // Asks the editor anew at each call, so the same check serves before and after the refresh.
    const auto ids = [&] {
        QStringList out;
        for (const BlueprintDocument& d : editor->blueprints())
            out << d.id();
        return out;
    };
    EXPECT_EQ(ids(), QStringList{QStringLiteral("mine")});
    await(editor->refreshBlueprintWorkspaceFromDisk());
    EXPECT_EQ(ids(), QStringList{QStringLiteral("mine")});
    EXPECT_EQ(QDir(templates).entryList(QDir::Files, QDir::Name), shipped);
}

TEST_F(WorkspaceFiles, WorkspaceFileNamesAndTheirTwoSpaceJson)
{
    const BlueprintDocument d = createBlank();
    flush();
    const QStringList files = workspaceFiles(storage);
    ASSERT_EQ(files.size(), 1);
    // Sixteen digits, an underscore, then a number from 100000 to 999999, which makes every name
    // 23 characters long before the suffix.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{16}_[1-9]\\d{5}\\.blueprint$")).match(files[0]).hasMatch()) << files[0].toStdString();
    const QByteArray bytes = fileOf(d.id());
    // The two spaces show the indent and "id" is the first key.
    EXPECT_TRUE(bytes.startsWith("{\n  \"id\": "));
    EXPECT_FALSE(editor->isBlueprintDirty(d.id()));
    // An edit marks the document dirty and an explicit save clears the mark. Flushing the
    // automatic write is not enough, as the refresh case below relies on.
    editor->moveNodes({d.nodes()[0].id()}, {10, 0});
    EXPECT_TRUE(editor->isBlueprintDirty(d.id()));
    EXPECT_TRUE(await(editor->saveActiveBlueprintToDisk()));
    EXPECT_FALSE(editor->isBlueprintDirty(d.id()));
    EXPECT_EQ(workspaceFiles(storage).size(), 1) << "later writes reuse the file";
}

// A failed write is told by its result and the editor log only; the previous file stays whole.
TEST_F(WorkspaceFiles, AFullDiskFailsTheSaveAndKeepsThePreviousFileWhole)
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
    // Starts as true so that the false expected below can only come from the save, and sits
    // outside the block because it is checked once the disk has room again.
    bool saved = true;
    {
        // The bound is half the size of the present file: with 8000 bytes on disk it would be
        // 4000, while the next write needs the whole document again. It applies until the end of
        // this block.
        FullDisk full(grown.size() / 2);
        editor->moveNodes({d.nodes()[0].id()}, {1, 1});
        // First failure: the automatic write after the move. It leaves a warning as the newest log
        // entry and no alert; the explicit save below is the second failure and reports through
        // its result as well.
        flush();
        ASSERT_FALSE(editor->logRecords.isEmpty());
        EXPECT_EQ(editor->logRecords[0].level, QStringLiteral("WARN"));
        EXPECT_TRUE(ui.alerts.isEmpty());
        saved = await(editor->saveActiveBlueprintToDisk());
    }
    EXPECT_FALSE(saved);
    EXPECT_TRUE(editor->isBlueprintDirty(d.id()));
    // Compared with the full earlier content, so a file cut off or half replaced by either failed
    // write would be noticed.
    EXPECT_EQ(fileOf(d.id()), grown) << "the previous file is whole";
    EXPECT_TRUE(lastLogIs(QStringLiteral("WARN"), QStringLiteral("blueprint_manual_save_failed_log"), {{QStringLiteral("name"), d.name()}}));
    // QDir::Hidden is needed to see names that begin with a dot; without it a hidden temporary
    // file left by a failed write would go unnoticed.
    EXPECT_FALSE(QDir(storage).entryList({QStringLiteral("*.tmp*"), QStringLiteral(".*")}, QDir::Files | QDir::Hidden).size() > 0);
    EXPECT_TRUE(ui.alerts.isEmpty());
    // With room on the disk again the same document is saved without another edit, because the
    // failed attempts left it dirty.
    EXPECT_TRUE(await(editor->saveActiveBlueprintToDisk()));
    EXPECT_FALSE(editor->isBlueprintDirty(d.id()));
}

TEST_F(WorkspaceFiles, AnUnreadableFileIsPassedOverWithoutAMessage)
{
    ScriptedEditorUi& ui = installUi();
    // The text stops inside the id string, so no id can be read, yet the file must not be deleted
    // as one without an id. Both the first load and the refresh have to leave it alone.
    writeFile(storage + QStringLiteral("/broken.blueprint"), "{\"id\": \"cut");
    writeFile(storage + QStringLiteral("/fine.blueprint"), documentJson(QStringLiteral("fine")));
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    await(editor->refreshBlueprintWorkspaceFromDisk());
    EXPECT_TRUE(ui.alerts.isEmpty());
    EXPECT_EQ(editor->blueprints().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(storage + QStringLiteral("/broken.blueprint")));
}

// A refresh keeps unsaved edits of a file still on disk, takes the disk version of clean documents and drops a
// document whose file has gone, dirty or not, closing its tab.
TEST_F(WorkspaceFiles, ARefreshMergesDirtyDocumentsAndDropsThoseWhoseFileHasGone)
{
    ScriptedEditorUi& ui = installUi();
    const BlueprintDocument gone = createBlank();
    const BlueprintDocument edited = createBlank();
    const BlueprintDocument clean = createBlank();
    flush();
    // moveNodes names no document, so each one is opened before its node is moved.
    editor->openBlueprintTab(gone.id());
    editor->moveNodes({gone.nodes()[0].id()}, {3, 3});
    editor->openBlueprintTab(edited.id());
    editor->moveNodes({edited.nodes()[0].id()}, {5, 5});
    // Puts the edits on disk before the files are changed by hand. A write still waiting could
    // otherwise overwrite the test's content or bring back the removed file. The documents stay
    // dirty after it, which the two assertions below confirm.
    flush();
    const BlueprintDocument unsaved = *editor->blueprintById(edited.id());
    ASSERT_TRUE(editor->isBlueprintDirty(gone.id()));
    ASSERT_TRUE(editor->isBlueprintDirty(edited.id()));
    // Both files now differ from memory. The refresh must ignore the change for the dirty document
    // and take it for the clean one.
    writeFile(*editor->workspace().filePathFor(edited.id()), documentJson(edited.id()));
    writeFile(*editor->workspace().filePathFor(clean.id()), documentJson(clean.id()));
    QFile::remove(*editor->workspace().filePathFor(gone.id()));
    // Makes the document that is about to vanish the active one, so the refresh also has to choose
    // another active tab.
    editor->openBlueprintTab(gone.id());
    // A copy of the open tabs without the vanished one; the refresh must keep the others in the
    // same order.
    std::vector<QString> tabs(editor->state.openedBlueprintIds.items());
    std::erase(tabs, gone.id());
    await(editor->refreshBlueprintWorkspaceFromDisk());
    EXPECT_FALSE(editor->blueprintById(gone.id())) << "dropped even when dirty";
    EXPECT_EQ(encoded(*editor->blueprintById(edited.id())), encoded(unsaved));
    // The name "n_" plus the id comes from documentJson, which shows that the disk version was
    // taken.
    EXPECT_EQ(editor->blueprintById(clean.id())->name(), QStringLiteral("n_") + clean.id());
    EXPECT_EQ(std::vector<QString>(editor->state.openedBlueprintIds.items()), tabs);
    ASSERT_FALSE(tabs.empty());
    EXPECT_EQ(editor->state.activeBlueprintId.value(), tabs.back()) << "the last remaining tab";
    EXPECT_TRUE(ui.alerts.isEmpty());
}

TEST_F(WorkspaceFiles, ARefreshWaitsForTheWritesInFlight)
{
    const BlueprintDocument d = createBlank();
    flush();
    ASSERT_FALSE(editor->isBlueprintDirty(d.id()));
    editor->renameBlueprint(d.id(), QStringLiteral("renamed"));
    // Makes sure that a write is really waiting; otherwise the case would pass without testing the
    // order. A refresh that read the folder first would find the old name there.
    ASSERT_GT(editor->fileWriter().pendingCount(), 0);
    await(editor->refreshBlueprintWorkspaceFromDisk());
    EXPECT_EQ(editor->blueprintDisplayName(*editor->blueprintById(d.id())), QStringLiteral("renamed"));
}

// The update time alone cannot tell two replacements within one millisecond apart. The revision
// can: two moves take it from r0 to r0 + 2 while the time stays at t0.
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
    // The codec writes plain JSON or a package from the same document, chosen by the suffix of the
    // path. These two files are the inputs that must be accepted.
    ASSERT_TRUE(codec.exportToPath(d, json).ok());
    ASSERT_TRUE(codec.exportToPath(d, package).ok());
    flush();
    // Counted after the flush, so the blank document's own file is included and cannot appear
    // later as if an import had written it.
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
    // Empty bytes mean that the file is already on disk. The garbage row begins with the four
    // bytes that open a zip entry, so the signature alone must not get a file accepted.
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
        // Writing the huge row would truncate the 1 GB file to a single byte and lose the size
        // check.
        if (!row.bytes.isEmpty() && !row.path.endsWith(QLatin1String("huge.json")))
            writeFile(row.path, row.bytes);
        ui.openAnswer = row.path;
        // Cleared for each row so that the one alert expected below belongs to this import,
        // whether it was accepted or refused.
        ui.alerts.clear();
        const bool ok = await(editor->importBlueprint());
        EXPECT_EQ(ok, row.accepted) << row.path.toStdString();
        EXPECT_EQ(ui.alerts.size(), 1) << "every import is told";
        accepted += ok;
        flush();
        // The count rises by one for each of the first two rows and stays at filesBefore + 2
        // through the refused ones, so a refusal that left a file behind fails at its own row.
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
    // Reads the source file afresh and decodes it with the codec, so the position compared below
    // comes from the disk.
    const auto back = codec.decodeDocumentBytes([&] {
        QFile f(json);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    ASSERT_TRUE(back.ok());
    EXPECT_DOUBLE_EQ(back.document->nodes()[0].position().dx, editor->blueprintById(imported)->nodes()[0].position().dx);
}

// The characters / : * and ? each become one underscore, so "a/b:c*?" gives "a_b_c__", proposed
// without a suffix. On the way out a doubled suffix is reduced to one, and a name without a suffix
// gets .qsvb.
TEST_F(WorkspaceFiles, ExportProposesACleanNameAndNormalisesTheSuffix)
{
    ScriptedEditorUi& ui = installUi();
    createBlank();
    BlueprintDocument::Changes c;
    c.name = QStringLiteral("a/b:c*?");
    // Puts the name in by replacing the whole document, so the export starts from a name that
    // still holds the forbidden characters.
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
    // The spaces around the pid are dropped before it becomes part of the id, so " p-7 " and "p-7"
    // lead to the same preview. The version loses its "v" and its leading zero: "v1.02.0" becomes
    // "1.2.0".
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
    // Nothing usable is left of this input, so a positive number takes its place and the id part
    // is not empty. In the next check the outer underscores go, and the space and the double slash
    // each become a single underscore.
    EXPECT_TRUE(BlueprintController::sanitizeMarketPreviewIdPart(QStringLiteral(" ***  ")).toLongLong() > 0);
    EXPECT_EQ(BlueprintController::sanitizeMarketPreviewIdPart(QStringLiteral("__a b//c__")), QStringLiteral("a_b_c"));
    editor->openBlueprintTab(second.id());
    // The first edit is what gives the preview a file; the path is then looked up again, since
    // there was none before.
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
    // The registry reset has ended the old controller, so the pointer must not be used again
    // before the new one is assigned.
    editor = nullptr;
    const QString blocked = dir.path() + QStringLiteral("/blocked");
    writeFile(blocked, "x");
    // A path below a regular file can never become a folder, so each attempt to load fails in the
    // same way.
    storage = blocked + QStringLiteral("/blueprint");
    editor = &ServiceRegistry::instance().put(std::make_unique<BlueprintController>(nullptr, nullptr, storage));
    // The first attempt is made as the controller is built, before the clock moves.
    EXPECT_EQ(editor->workspaceLoadAttempts(), 1);
    // Time passes only by these steps, and processEvents lets whatever is due run. Four steps
    // follow the first attempt but the total stops at 4, so there are three retries and no fourth.
    for (const qint64 step : {300, 1000, 3000, 10000}) {
        clock.advance(step);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(editor->workspaceLoadAttempts(), 4);
    EXPECT_FALSE(editor->isWorkspaceInitialized());
    // Keeps TearDown from flushing this editor; its registry reset still ends the controller.
    editor = nullptr;
}

} // namespace

TEST(WorkspaceFileWriter, WritesOfOneTurnShareOneWriteAndWaitingBytesOutliveTheWriter)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/a.blueprint");
    // Returns a marker for a file that cannot be opened, so a missing file is not taken for an
    // empty one.
    auto read = [](const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    {
        BlueprintWorkspaceFileWriter writer;
        std::vector<int> made;
        // Each producer notes its number when the writer runs it, so made lists which bytes were
        // really produced and not which were asked for.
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
            // A lambda without captures, called on the spot: the lambda object is gone after this
            // statement while its coroutine may still be waiting, so all it needs comes in as
            // parameters. The path and the producer are held by value; the writer and the result
            // are references and must outlive the write.
            [](BlueprintWorkspaceFileWriter& w, BlueprintWorkspaceFileWriter::Producer produce, QString target,
               std::optional<DurableWriteResult>& r) -> QCoro::Task<void> {
                auto writing = w.write(std::move(target), std::move(produce));
                r = co_await std::move(writing);
            }(writer, std::move(p), path, results[std::size_t(i)]);
        }
        // Has to finish inside this block, because the producers refer to made, which is destroyed
        // before the writer.
        await(writer.flush());
        // Producers 1 and 2 never ran: the third request replaced them before any bytes were made.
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
        // There is no flush here: destroying the writer has to finish the waiting write itself.
        // The result is set by then too, so the waiting coroutine was resumed and not dropped.
        writer.reset();
        EXPECT_EQ(read(path), "v4");
        EXPECT_TRUE(result && result->ok);
    }
    // Five requests over two writers leave one file and no other visible file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.blueprint")});
}
