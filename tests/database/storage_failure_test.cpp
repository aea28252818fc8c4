/*
 * Runs the database service against storage that fails it: a full disk, a removed data folder,
 * files that hold no database, and a close with work still queued. Failing writes go through one
 * shared check, which wants a DatabaseError marked as a storage failure. Tests about what the user
 * is told hook in their listener before the service starts, then count what arrives. What is left
 * on disk is checked through RawDb or as plain bytes.
 */
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include "db_test_support.h"
#include "support/full_disk.h"

#include "common/services/config_service.h"
#include "common/services/database/storage_notice.h"
#include "global/json.h"
#include "global/service_registry.h"

namespace morvi::test {
namespace {

class StorageFailureTest : public DbTestBase
{
protected:
    void TearDown() override
    {
        // The registry is one instance for the whole process, so the ConfigService a test puts
        // there would otherwise still be present in the next test.
        ServiceRegistry::instance().reset();
        DbTestBase::TearDown();
    }
    // A write that must fail because of the storage, not of the statement.
    void expectStorageFailure(QCoro::Task<void> write, const char* what)
    {
        // Only DatabaseError is caught here; an exception of another type leaves the helper and
        // fails the test by itself.
        try {
            await(std::move(write));
            ADD_FAILURE() << what << ": the write reported success";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.isStorageFailure()) << what << ": " << e.what();
        }
    }
};

TEST_F(StorageFailureTest, AFullDiskFailsTheWriteLoudlyAndTheNextOneWorksAgain)
{
    DatabaseService& s = started();
    QSignalSpy failed(&s, &DatabaseService::storageFailed);
    {
        // The disk counts as full only while this object lives, so the closing brace must come
        // before the write that has to succeed.
        FullDisk disk(1);
        expectStorageFailure(s.addFavoriteSymbol("Futures", "BTCUSDT"), "favourite");
    }
    EXPECT_GE(failed.count(), 1);
    await(s.addFavoriteSymbol("Futures", "ETHUSDT"));
    // ETHUSDT alone is listed: the failed BTCUSDT write left no row behind.
    EXPECT_EQ(await(s.getFavoriteSymbols("Futures")), QStringList{"ETHUSDT"});
}

TEST_F(StorageFailureTest, ADeletedDataFolderFailsWritesInsteadOfWritingIntoNowhere)
{
    DatabaseService& s = started();
    await(s.addFavoriteSymbol("Futures", "BTCUSDT"));
    // The service has its file open at this point. On Unix an unlinked file can still be written
    // through an open handle, so a plain write could succeed and its rows be lost.
    ASSERT_TRUE(QDir(programDataFolder()).removeRecursively());
    expectStorageFailure(s.addFavoriteSymbol("Futures", "ETHUSDT"), "favourite");
    // BTCUSDT was stored before the folder went, so this delete has a row to act on.
    expectStorageFailure(s.removeFavoriteSymbol("Futures", "BTCUSDT"), "removal");
}

TEST_F(StorageFailureTest, TheUserIsToldOnceWithTheSettingsNotice)
{
    // Registered and spied on before the first failing write, so that no emission is missed.
    auto& config = ServiceRegistry::instance().put(std::make_unique<ConfigService>());
    QSignalSpy notSaved(&config, &ConfigService::settingsNotSaved);
    DatabaseService& s = started();
    ASSERT_TRUE(QDir(programDataFolder()).removeRecursively());
    expectStorageFailure(s.addFavoriteSymbol("Futures", "ETHUSDT"), "first");
    expectStorageFailure(s.addFavoriteSymbol("Futures", "SOLUSDT"), "second");
    // Two failed writes give one signal, and its first argument is the path of the database.
    EXPECT_EQ(notSaved.count(), 1);
    EXPECT_EQ(notSaved.first().first().toString(), s.databasePath());
}

// Bytes that are no database are kept aside (with their journal) and the user told; the start goes on with a
// new, empty database. A readable database is never moved.
TEST_F(StorageFailureTest, AFileThatIsNoDatabaseIsKeptAsideAndANewOneStarted)
{
    std::vector<AppNotificationRequest> told;
    FileStorageNotice::instance().attach([&](const AppNotificationRequest& r) { told.push_back(r); });
    // The handler refers to the local list, so it is detached on every way out, including an
    // ASSERT that returns early. The guard is declared after the list and therefore runs before
    // the list is destroyed.
    const auto detach = qScopeGuard([] { FileStorageNotice::instance().attach({}); });
    QDir().mkpath(programDataFolder());
    const QByteArray garbage(4096, 'x');
    for (const QString& path : {dbPath(), dbPath() + "-wal"}) {
        // The file object ends with each pass, which flushes and closes it before the service
        // opens the path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    DatabaseService& s = started();
    await(s.addFavoriteSymbol("Futures", "BTCUSDT"));
    EXPECT_EQ(await(s.getFavoriteSymbols("Futures")), QStringList{"BTCUSDT"});
    // No setting was written here, so the five rows come with the new database.
    EXPECT_EQ(await(s.getConfigs()).size(), 5);
    const QStringList asides = QDir(programDataFolder()).entryList({"database.db.unreadable-*"}, QDir::Files);
    // The wildcard can match the journal's copy too; the name ending in a digit is taken as that
    // of the database itself.
    const QStringList kepts = asides.filter(QRegularExpression("\\d$"));
    ASSERT_EQ(kepts.size(), 1) << asides.join(' ').toStdString();
    QFile kept(programDataFolder() + "/" + kepts.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(JsonRead::str(told[0].metadata, "file"), dbPath());

    closeService();
    told.clear();
    // This second start finds a readable database, so the favourite is still there, no notice is
    // sent and the list of kept files stays the same.
    EXPECT_EQ(await(started().getFavoriteSymbols("Futures")), QStringList{"BTCUSDT"});
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(QDir(programDataFolder()).entryList({"database.db.unreadable-*"}, QDir::Files), asides);
}

// A close while a large catalogue write is queued: the write lands whole (it was taken before the
// close), nothing runs after it, and the file is intact.
TEST_F(StorageFailureTest, ShutdownFinishesWhatTheWorkerHoldsAndTakesNoNewWork)
{
    DatabaseService& s = started();
    QList<SymbolsCompanion> rows;
    for (int i = 0; i < 20'000; ++i) {
        SymbolsCompanion c;
        c.platform = QStringLiteral("Binance");
        c.type = QStringLiteral("Futures");
        c.mode = QStringLiteral("USDT");
        c.symbol = QStringLiteral("S%1USDT").arg(i);
        rows << c;
    }
    QList<SqlStatement> inserts;
    for (const SymbolsCompanion& r : rows)
        inserts.append({QStringLiteral("INSERT INTO symbols (platform, type, mode, symbol) VALUES (?, ?, ?, ?)"),
                        {*r.platform, *r.type, *r.mode, *r.symbol}});
    auto pending = s.batch(std::move(inserts));  // sent to the worker, not awaited
    s.closeLifecycle();
    EXPECT_TRUE(s.worker().isShutDown());
    // The late write has to throw, and the count of 0 favourites below shows that it did not land
    // either.
    try {
        await(s.addFavoriteSymbol("Futures", "BTCUSDT"));
        ADD_FAILURE() << "a write after shutdown ran";
    } catch (const DatabaseError&) {
    }
    closeService();
    // Opened only after the service is closed, so the counts come from the file.
    RawDb raw(dbPath());
    EXPECT_EQ(raw.scalar("PRAGMA integrity_check").toString(), "ok");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM symbols").toInt(), 20'000);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM favorites").toInt(), 0);
}

} // namespace
} // namespace morvi::test
