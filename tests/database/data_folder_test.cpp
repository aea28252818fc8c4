/*
 * Checks which directory DataFolder picks for the database and what it does to the disk on the
 * way. The order that shows is the data folder beside the program, then the user folder under
 * APPDATA, then the system's temporary folder. Tests first lay out files or block folders, then
 * ask for a path, then look at what was created, moved or left alone. Most call DataFolder's
 * static functions directly; the subdirectory and workspace tests go through a DatabaseService and
 * wait for its answer with await.
 */
#include "db_test_support.h"

#include "common/services/database/data_folder.h"
#include "common/utils/app_paths.h"

namespace morvi::test {
namespace {

// Adds the two application-data candidates to the temporary folders of DbTestBase. Both lie under
// the folder that APPDATA names during a test, so the real user profile is not touched.
class DataFolderTest : public DbTestBase
{
protected:
    QString userData() const { return m_appData.path() + QStringLiteral("/morvi-crypto/data"); }
    QString legacyData() const { return m_appData.path() + QStringLiteral("/qixview/data"); }

    // A plain file where a folder would go makes that base folder unwritable, also for root.
    static void blockFolder(const QString& path)
    {
        // QFile::open creates a file but not its parents, so the folder above has to exist first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // A failed ASSERT_TRUE leaves this helper, not the test that called it; the failure is
        // still recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes reach the disk when f is destroyed at the end of the helper, before the test
        // goes on.
        f.write(bytes);
    }
};

TEST_F(DataFolderTest, WritableProgramFolderWinsAndLegacyIsUntouched)
{
    writeFile(legacyData() + QStringLiteral("/database.db"), "legacy");
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), AppPaths::joinPathSegments({m_program.path(), "data"}));
    EXPECT_TRUE(QFileInfo::exists(legacyData() + QStringLiteral("/database.db")));
    EXPECT_FALSE(QFileInfo::exists(userData()));
    // The probe that tests whether the folder takes files has to be removed again. The same name
    // is used further down to make that probe fail.
    EXPECT_FALSE(QFileInfo::exists(programDataFolder() + QStringLiteral("/.morvi_direzi_db_write_probe")));
}

// With the program folder blocked and no database in the user folder yet, the legacy content moves
// in, nested files included. Only its arrival is checked here, not what remains in the legacy
// folder.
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

// A database already in the user folder rules out the takeover: its bytes stay "current" and the
// legacy file stays where it was.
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
    // Blocks the parent of the user data folder, so the data folder below it cannot be created
    // either.
    blockFolder(m_appData.path() + QStringLiteral("/morvi-crypto"));
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(),
              AppPaths::joinPathSegments({QDir::tempPath(), "morvi-crypto", "data"}));
}

// Nothing is kept between requests: a folder that stops taking files moves the next request on, and one that
// takes files again is used again.
TEST_F(DataFolderTest, EveryRequestResolvesTheFolderAfresh)
{
    const QString program = AppPaths::joinPathSegments({m_program.path(), "data"});
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), program);
    // The first request created the program data folder. It has to go before blockFolder can put a
    // plain file under the same name.
    ASSERT_TRUE(QDir(programDataFolder()).removeRecursively());
    blockFolder(programDataFolder());
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), userData());
    EXPECT_EQ(DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint")),
              AppPaths::joinPathSegments({userData(), "blueprint"}));
    // Removing the blocking file lets the folder be created again, and the program folder wins
    // although the user folder now exists and holds a blueprint folder.
    ASSERT_TRUE(QFile::remove(programDataFolder()));
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), program);
}

// a.txt exists on both sides with different bytes, so reading "new" proves the replacement. The
// missing folders sub/deep are created on the way, and the source stays, as this is a copy and not
// a move.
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

// Both slash kinds separate parts, empty parts are dropped and blanks around a part are trimmed: "
// blueprint / market " becomes blueprint, market. An empty path means the data folder itself.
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

// Parent steps, absolute paths, network shares and drive prefixes are refused on every platform,
// and so is a path of separators alone, unlike the empty path above. The error has to come out of
// await as a DataFolderError.
TEST_F(DataFolderTest, SubdirectoryCannotLeaveTheDataFolder)
{
    DatabaseService& s = service();
    for (const char* bad : {"..", "///", "../outside", "blueprint/../../outside", "a\\..\\..\\b", "/etc/morvi", "\\\\server\\share",
                            "C:\\Windows", "c:relative"}) {
        EXPECT_THROW(await(s.ensureDataSubdirectory(QString::fromUtf8(bad))), DataFolderError) << bad;
    }
    // From the data folder, both "../outside" and "blueprint/../../outside" would end here, beside
    // it in the program folder. Nothing may have been created before the refusal.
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

// A read-only program folder that holds a database: the user folder is used, and nothing is copied into it.
TEST_F(DataFolderTest, ReadOnlyProgramFolderWithDataLeavesTheUserFolderEmpty)
{
    writeFile(programDataFolder() + QStringLiteral("/database.db"), "accounts and favourites");
    // The probe cannot be written (a folder stands in its place): the folder counts as read-only, also for root.
    ASSERT_TRUE(QDir().mkpath(programDataFolder() + QStringLiteral("/.morvi_direzi_db_write_probe/x")));

    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), userData());
    // The takeover reads the legacy folder, not the program folder, so the user folder starts
    // without a database while the old one stays in place.
    EXPECT_FALSE(QFileInfo::exists(userData() + QStringLiteral("/database.db")));
    EXPECT_TRUE(QFileInfo::exists(programDataFolder() + QStringLiteral("/database.db")));
}

// Data in the temporary folder can be lost: the first resolution that lands there is told, once.
TEST_F(DataFolderTest, TheTemporaryFolderIsToldOnce)
{
    // Told once per process: an earlier case may already have landed there, and is then told at once.
    std::vector<QString> told;
    // The listener writes into the local vector, so the last line of the test takes it off before
    // the vector goes.
    DataFolder::setTemporaryDataFolderListener([&](const DataFolder::StorageFallback& f) { told.push_back(f.usedData); });
    // Either 0 or 1, depending on whether an earlier case in this process already landed in the
    // temporary folder.
    const std::size_t before = told.size();
    blockFolder(programDataFolder());
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), userData());
    EXPECT_EQ(told.size(), before) << "the user folder is no cause for a notice";
    // The resolution above created the user folder; it must be gone before a plain file can block
    // its name.
    ASSERT_TRUE(QDir(userData()).removeRecursively());
    blockFolder(userData());
    const QString temp = AppPaths::joinPathSegments({QDir::tempPath(), "morvi-crypto", "data"});
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), temp);
    EXPECT_EQ(DataFolder::resolveDatabaseDirectory(), temp);
    // One entry in both cases: with before at 1 the two resolutions add nothing, with before at 0
    // the first adds the path and the second stays silent.
    EXPECT_EQ(told, std::vector<QString>{temp});
    DataFolder::setTemporaryDataFolderListener({});
}

} // namespace
} // namespace morvi::test
