#include "db_test_support.h"

#include "common/services/database/data_folder.h"
#include "common/utils/app_paths.h"

namespace morvi::test {
namespace {

class DataFolderTest : public DbTestBase
{
protected:
    QString userData() const { return m_appData.path() + QStringLiteral("/morvi-crypto/data"); }
    QString legacyData() const { return m_appData.path() + QStringLiteral("/qixview/data"); }

    // A plain file where a folder would go makes that base folder unwritable, also for root.
    static void blockFolder(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST_F(DataFolderTest, WritableProgramFolderWinsAndLegacyIsUntouched)
{
    writeFile(legacyData() + QStringLiteral("/database.db"), "legacy");
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), AppPaths::joinPathSegments({m_program.path(), "data"}));
    EXPECT_TRUE(QFileInfo::exists(legacyData() + QStringLiteral("/database.db")));
    EXPECT_FALSE(QFileInfo::exists(userData()));
    EXPECT_FALSE(QFileInfo::exists(programDataFolder() + QStringLiteral("/.morvi_direzi_db_write_probe")));
}

TEST_F(DataFolderTest, UnwritableProgramFolderTakesOverLegacyFolder)
{
    blockFolder(programDataFolder());
    writeFile(legacyData() + QStringLiteral("/database.db"), "legacy");
    writeFile(legacyData() + QStringLiteral("/blueprint/a.qsvb"), "bp");

    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), AppPaths::joinPathSegments({userData()}));
    QFile moved(userData() + QStringLiteral("/database.db"));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), QByteArray("legacy"));
    EXPECT_TRUE(QFileInfo::exists(userData() + QStringLiteral("/blueprint/a.qsvb")));
}

TEST_F(DataFolderTest, ExistingUserDatabaseIgnoresLegacyFolder)
{
    blockFolder(programDataFolder());
    writeFile(userData() + QStringLiteral("/database.db"), "current");
    writeFile(legacyData() + QStringLiteral("/database.db"), "legacy");

    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), userData());
    QFile kept(userData() + QStringLiteral("/database.db"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("current"));
    EXPECT_TRUE(QFileInfo::exists(legacyData() + QStringLiteral("/database.db")));
}

TEST_F(DataFolderTest, NoWritableFolderFallsBackToTempWithoutProbe)
{
    blockFolder(programDataFolder());
    blockFolder(m_appData.path() + QStringLiteral("/morvi-crypto"));
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(),
              AppPaths::joinPathSegments({QDir::tempPath(), "morvi-crypto", "data"}));
}

// A folder that passed its probe and then stops taking files moves the next request on.
TEST_F(DataFolderTest, ProgramFolderThatStopsTakingFilesIsLeftAtTheNextRequest)
{
    const QString program = AppPaths::joinPathSegments({m_program.path(), "data"});
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), program);
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), program);
    std::vector<QString> told;
    DataFolder::setDataFolderMoveListener([&](const DataFolder::StorageFallback& f) { told.push_back(f.usedData); });
    ASSERT_TRUE(QDir(programDataFolder()).removeRecursively());
    blockFolder(programDataFolder());
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), userData());
    EXPECT_EQ(told, std::vector<QString>{userData()}) << "the move is told at once";
    EXPECT_EQ(DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint")),
              AppPaths::joinPathSegments({userData(), "blueprint"}));
    EXPECT_EQ(told.size(), 1u);
    // Writable again (in this run or at the next start): the data stays where the changes went, and the notice says so.
    ASSERT_TRUE(QFile::remove(programDataFolder()));
    ASSERT_TRUE(QDir().mkpath(programDataFolder()));
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), userData());
    const auto fallback = DataFolder::storageFallback();
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->keptAfterMove);
    EXPECT_EQ(fallback->programData, program);
    EXPECT_EQ(told.size(), 1u);
    DataFolder::setDataFolderMoveListener({});
}

TEST_F(DataFolderTest, CopyDirectoryCopiesNestedFilesAndReplacesExisting)
{
    const QString src = m_appData.path() + QStringLiteral("/src");
    const QString dst = m_appData.path() + QStringLiteral("/dst");
    writeFile(src + QStringLiteral("/a.txt"), "new");
    writeFile(src + QStringLiteral("/sub/deep/b.txt"), "b");
    writeFile(dst + QStringLiteral("/a.txt"), "old");
    ASSERT_TRUE(DataFolder::copyDirectory(src, dst));
    QFile a(dst + QStringLiteral("/a.txt"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("new"));
    EXPECT_TRUE(QFileInfo::exists(dst + QStringLiteral("/sub/deep/b.txt")));
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/a.txt")));
}

TEST_F(DataFolderTest, SubdirectoryPathsAreNormalised)
{
    DatabaseService& s = service();
    const QString data = await(s.resolveDataDirectory());
    const struct
    {
        const char* relative;
        QStringList expectedParts;
    } cases[] = {
        {"blueprint//template\\", {"blueprint", "template"}},
        {"blueprint\\template", {"blueprint", "template"}},
        {" blueprint / market ", {"blueprint", "market"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const QString got = await(s.ensureDataSubdirectory(QString::fromUtf8(c.relative)));
        QStringList segments{data};
        segments += c.expectedParts;
        EXPECT_EQ(got, AppPaths::joinPathSegments(segments)) << c.relative;
        EXPECT_TRUE(QFileInfo(got).isDir()) << c.relative;
    }
}

TEST_F(DataFolderTest, SubdirectoryCannotLeaveTheDataFolder)
{
    DatabaseService& s = service();
    for (const char* bad : {"..", "///", "../outside", "blueprint/../../outside", "a\\..\\..\\b", "/etc/morvi", "\\\\server\\share",
                            "C:\\Windows", "c:relative"}) {
        EXPECT_THROW(await(s.ensureDataSubdirectory(QString::fromUtf8(bad))), DataFolderError) << bad;
    }
    EXPECT_FALSE(QFileInfo::exists(m_program.path() + QStringLiteral("/outside")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/morvi")));
}

TEST_F(DataFolderTest, WorkspaceFoldersAreCreated)
{
    DatabaseService& s = service();
    await(s.ensureBlueprintWorkspaceDirectories());
    for (const char* sub : {"blueprint", "blueprint/template", "blueprint/market"})
        EXPECT_TRUE(QFileInfo(programDataFolder() + QLatin1Char('/') + QLatin1String(sub)).isDir()) << sub;
}

} // namespace
} // namespace morvi::test

namespace morvi::test {
namespace {

// A program folder that holds the user's data but takes no writes (an install folder): the data
// goes along to the user folder whole, and the app can say where it now lives.
TEST_F(DataFolderTest, ReadOnlyProgramFolderWithDataIsCopiedNotLeftBehind)
{
    writeFile(programDataFolder() + QStringLiteral("/database.db"), "accounts and favourites");
    writeFile(programDataFolder() + QStringLiteral("/blueprint/a.qsvb"), "bp");
    // The probe cannot be written (a folder stands in its place): the folder counts as read-only, also for root.
    ASSERT_TRUE(QDir().mkpath(programDataFolder() + QStringLiteral("/.morvi_direzi_db_write_probe/x")));

    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), userData());
    QFile copied(userData() + QStringLiteral("/database.db"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("accounts and favourites"));
    EXPECT_TRUE(QFileInfo::exists(userData() + QStringLiteral("/blueprint/a.qsvb")));
    EXPECT_FALSE(QFileInfo::exists(userData() + QStringLiteral("/.morvi_direzi_db_write_probe")));
    EXPECT_FALSE(QFileInfo::exists(userData() + QStringLiteral(".copying")));
    const auto fallback = DataFolder::storageFallback();
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->copiedExisting);
    EXPECT_FALSE(fallback->copyFailed);
    EXPECT_EQ(fallback->usedData, userData());
    // The program folder's data is left as it was; a second resolution copies nothing again.
    EXPECT_TRUE(QFileInfo::exists(programDataFolder() + QStringLiteral("/database.db")));
    writeFile(userData() + QStringLiteral("/database.db"), "changed since");
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), userData());
    QFile kept(userData() + QStringLiteral("/database.db"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("changed since"));
}

} // namespace
} // namespace morvi::test
