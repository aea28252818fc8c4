/*
 * Checks how a database file is created, upgraded and completed when the service starts, and what
 * is left of it when a start fails. The usual path is to prepare a file over a raw connection,
 * start and close the service, then open the file raw again and compare its version, tables,
 * columns, indexes and rows. Raw connections used for preparing sit in blocks of their own, so
 * that they are closed before the service opens the file. One builder writes files in the form of
 * a given version, and the upgrade tests base their expected rows on what it inserts.
 */
#include "db_test_support.h"

#include <functional>
#include <string_view>

#include "common/services/database/bundled_template_sync.h"
#include "common/services/database/database_schema.h"

namespace morvi::test {
namespace {

// The tables whose columns are compared between new and upgraded files. The test for a new file
// also starts from this list and adds the two remaining tables by hand.
const QStringList kTypedTables{"key_values", "configs", "symbols", "logs", "api_accounts", "order_config"};

// The tables of a file as older versions left it, from their table definitions.
void buildOldVersion(RawDb& db, int v)
{
    // The steps add up by version: 1 writes no table at all, 6 gives symbols without a mode, logs,
    // and accounts with a status, and 14 runs every step. A test can thus pick the version that
    // lacks just the parts it wants to see added.
    if (v >= 2) {
        if (v < 7) {
            db.exec("CREATE TABLE symbols (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, platform TEXT NOT NULL, "
                    "type TEXT NOT NULL, symbol TEXT NOT NULL, prefix TEXT NULL, suffix TEXT NULL)");
            // The ids are given explicitly and leave gaps, so an upgrade that copied the rows
            // under new ids, 1 and 2, would be noticed.
            db.exec("INSERT INTO symbols (id, platform, type, symbol, prefix, suffix) VALUES "
                    "(7, 'Binance', 'Futures', 'BTCUSDT', 'p', 's'), (9, 'Binance', 'Spot', 'ETHUSDT', NULL, NULL)");
        } else {
            db.exec("CREATE TABLE symbols (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, platform TEXT NOT NULL, "
                    "type TEXT NOT NULL, mode TEXT NOT NULL, symbol TEXT NOT NULL, prefix TEXT NULL, suffix TEXT NULL)");
            db.exec("INSERT INTO symbols (id, platform, type, mode, symbol, prefix, suffix) VALUES "
                    "(7, 'Binance', 'Futures', 'USDT', 'BTCUSDT', 'p', 's'), "
                    "(9, 'Binance', 'Spot', '', 'ETHUSDT', NULL, NULL)");
        }
        // Version 13 implies version 7, so these columns are added to the form of the table that
        // already has a mode.
        if (v >= 13) {
            for (const char* c : {"base_asset TEXT NULL", "quote_asset TEXT NULL", "price_place INTEGER NULL",
                                  "min_trade REAL NULL", "max_trade REAL NULL", "min_lever REAL NULL",
                                  "max_lever REAL NULL", "extra TEXT NULL"})
                db.exec(QStringLiteral("ALTER TABLE symbols ADD COLUMN %1").arg(QLatin1String(c)));
        }
    }
    if (v >= 4) {
        db.exec("CREATE TABLE logs (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, "
                "status_code INTEGER NULL, message TEXT NOT NULL, "
                "create_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)))");
        db.exec("INSERT INTO logs (type, message, create_at) VALUES ('network', 'old line', 1000)");
    }
    if (v >= 5) {
        // The table in its version 5 form; the steps below add the later columns one version at a
        // time.
        db.exec("CREATE TABLE api_accounts (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, platform TEXT NOT NULL, "
                "name TEXT NOT NULL, api_key_cipher TEXT NOT NULL, api_key_nonce TEXT NOT NULL, "
                "api_key_mac TEXT NOT NULL, api_secret_cipher TEXT NOT NULL, api_secret_nonce TEXT NOT NULL, "
                "api_secret_mac TEXT NOT NULL, "
                "created_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
                "updated_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
                "UNIQUE (platform, name))");
        if (v >= 6)
            db.exec("ALTER TABLE api_accounts ADD COLUMN status INTEGER NOT NULL DEFAULT 1");
        if (v >= 9)
            db.exec("ALTER TABLE api_accounts ADD COLUMN is_default INTEGER NOT NULL DEFAULT 0");
        // SQLite adds a NOT NULL column to an existing table only if it has a default other than
        // null, hence the empty text.
        const auto addText = [&](const char* c) {
            db.exec(QStringLiteral("ALTER TABLE api_accounts ADD COLUMN %1 TEXT NOT NULL DEFAULT ''").arg(QLatin1String(c)));
        };
        if (v >= 10) {
            for (const char* c : {"api_passphrase_cipher", "api_passphrase_nonce", "api_passphrase_mac"})
                addText(c);
        }
        if (v >= 11) {
            for (const char* c : {"last_checked_at", "message"})
                addText(c);
        }
        if (v >= 14) {
            for (const char* c : {"api_key", "api_secret", "api_passphrase"})
                addText(c);
        }
        // Names only the columns of version 5, so one insert fits every version from there on, and
        // the later columns take their defaults.
        db.exec("INSERT INTO api_accounts (platform, name, api_key_cipher, api_key_nonce, api_key_mac, "
                "api_secret_cipher, api_secret_nonce, api_secret_mac) VALUES ('OKX', 'main', 'kc', 'kn', 'km', "
                "'sc', 'sn', 'sm')");
    }
    if (v >= 8) {
        db.exec("CREATE TABLE configs (key TEXT NOT NULL, value TEXT NOT NULL, "
                "updated_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
                "PRIMARY KEY (key))");
        // Differs from the default of a new file, which is 'Futures', so a test can tell a kept
        // row from one written again.
        db.exec("INSERT INTO configs (key, value) VALUES ('marketMode', 'Spot')");
    }
    if (v >= 12)
        db.exec("CREATE TABLE order_config (name TEXT NOT NULL, value TEXT NOT NULL, "
                "updated_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
                "PRIMARY KEY (name))");
    db.exec(QStringLiteral("PRAGMA user_version = %1").arg(v));
}

class SchemaTest : public DbTestBase
{
protected:
    // Column sets of a file created new, for comparison with upgraded files.
    QMap<QString, QSet<QString>> freshColumns()
    {
        // A folder of its own keeps this file apart from the one the test is working on.
        QTemporaryDir dir;
        {
            DatabaseWorker worker([&] { return dir.path() + QStringLiteral("/fresh.db"); });
            // The statement itself doesn't matter: running it makes the worker open the file, and
            // the tables have to be there once it is answered. The block then ends the worker
            // before the raw connection reads the file.
            const DbResult r = await(worker.run(SqlStatement{QStringLiteral("SELECT 1"), {}}));
            EXPECT_TRUE(r.ok()) << r.error.toStdString();
        }
        RawDb raw(dir.path() + QStringLiteral("/fresh.db"));
        QMap<QString, QSet<QString>> out;
        for (const QString& t : kTypedTables) {
            const QStringList cols = raw.columns(t);
            // Kept as a set because columns added by an upgrade may stand in a different place
            // than in a new table.
            out[t] = QSet<QString>(cols.begin(), cols.end());
        }
        return out;
    }
};

TEST_F(SchemaTest, NewFileGetsEveryTableIndexAndDefaultRow)
{
    DatabaseService& s = started();
    EXPECT_EQ(s.databasePath(), dbPath());
    closeService();

    RawDb raw(dbPath());
    EXPECT_EQ(raw.userVersion(), DatabaseSchema::kSchemaVersion);
    QSet<QString> expected(kTypedTables.begin(), kTypedTables.end());
    // Tables and indexes are compared as whole sets, so a new one has to be entered here, and a
    // helper table left behind fails the test.
    expected << "favorites" << "blueprint_live_orders";
    EXPECT_EQ(raw.objects("table"), expected);
    EXPECT_EQ(raw.objects("index"),
              (QSet<QString>{"idx_symbols_group", "idx_favorites_mode", "idx_blueprint_live_orders_mount",
                             "idx_blueprint_live_orders_mount_updated", "idx_blueprint_live_orders_account_symbol",
                             "idx_blueprint_live_orders_exchange_order"}));
    // Adds up from the builder's steps: 11 columns in version 5, then 1 for status, 1 for
    // is_default, 3 at version 10, 2 at version 11 and 3 at version 14.
    EXPECT_EQ(raw.columns("api_accounts").size(), 21);
    EXPECT_EQ(raw.columns("symbols"),
              (QStringList{"id", "platform", "type", "mode", "symbol", "prefix", "suffix", "base_asset", "quote_asset",
                           "price_place", "min_trade", "max_trade", "min_lever", "max_lever", "extra"}));

    QMap<QString, QString> configs;
    for (const auto& r : raw.rows("SELECT key, value FROM configs"))
        configs[r[0].toString()] = r[1].toString();
    EXPECT_EQ(configs.size(), 5);
    EXPECT_EQ(configs["marketMode"], "Futures");
    EXPECT_EQ(configs["defaultDataSource"], "Binance");
    EXPECT_EQ(configs["defaultInterval"], "15m");
    EXPECT_EQ(configs["chartSymbols"], "['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT']");
    // The default rows share one time. If each insert took the time for itself, they could fall on
    // both sides of a clock tick.
    EXPECT_EQ(raw.scalar("SELECT COUNT(DISTINCT updated_at) FROM configs").toInt(), 1);
    EXPECT_EQ(raw.rows("SELECT name, value FROM order_config ORDER BY name"),
              (QList<QVariantList>{{"acccount_model", "0"}, {"lever", "10"}}));
}

TEST_F(SchemaTest, ConnectionRunsWithWalForeignKeysBusyTimeoutAndSecureDelete)
{
    DatabaseService& s = started();
    // Read through the service because foreign_keys, busy_timeout and secure_delete belong to a
    // connection and not to the file; a raw connection would report its own settings.
    const struct
    {
        const char* pragma;
        QVariant expected;
    } cases[] = {
        {"PRAGMA journal_mode", "wal"},
        {"PRAGMA foreign_keys", 1},
        {"PRAGMA busy_timeout", 5000},
        {"PRAGMA secure_delete", 1},
    };
    for (const auto& c : cases) {
        const QList<DbRow> rows = await(s.select(QString::fromLatin1(c.pragma)));
        ASSERT_EQ(rows.size(), 1) << c.pragma;
        // Compared as text, so that the word "wal" and the numbers can share one table whatever
        // type the driver returns.
        EXPECT_EQ(rows.first().first().toString(), c.expected.toString()) << c.pragma;
    }
}

TEST_F(SchemaTest, EveryOlderVersionUpgradesToTheCurrentSchema)
{
    const auto fresh = freshColumns();
    for (int v = 1; v < DatabaseSchema::kSchemaVersion; ++v) {
        SCOPED_TRACE(v);
        // Clears what the previous round left, since the builder's CREATE TABLE statements fail on
        // tables that already exist.
        QDir(programDataFolder()).removeRecursively();
        {
            RawDb raw(dbPath());
            buildOldVersion(raw, v);
        }
        started();
        closeService();

        RawDb raw(dbPath());
        EXPECT_EQ(raw.userVersion(), DatabaseSchema::kSchemaVersion);
        EXPECT_TRUE(raw.objects("index").contains("idx_symbols_group"));
        // Covers tables the old file didn't have as well: at version 1 all of them have to be
        // created by the start, and the later the version, the more of them are altered or left
        // alone.
        for (const QString& t : kTypedTables) {
            const QStringList cols = raw.columns(t);
            EXPECT_EQ(QSet<QString>(cols.begin(), cols.end()), fresh[t]) << t.toStdString();
            EXPECT_EQ(cols.size(), fresh[t].size()) << t.toStdString();
        }
        // The symbols rebuild uses this name for the old table while it copies the rows, so the
        // table must be gone once the upgrade is through.
        EXPECT_FALSE(raw.objects("table").contains("symbols_old"));
        if (v >= 2) {
            // Rows and keys survive; the old market column fills the mode before version 7.
            const auto rows = raw.rows("SELECT id, type, mode, symbol, prefix, max_lever, extra FROM symbols ORDER BY id");
            ASSERT_EQ(rows.size(), 2);
            EXPECT_EQ(rows[0][0].toInt(), 7);
            EXPECT_EQ(rows[1][0].toInt(), 9);
            EXPECT_EQ(rows[0][2].toString(), v < 7 ? QString("Futures") : QString("USDT"));
            EXPECT_EQ(rows[0][4].toString(), "p");
            EXPECT_TRUE(rows[0][5].isNull());
            EXPECT_TRUE(rows[0][6].isNull());
        }
        if (v >= 4) {
            EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM logs").toInt(), 1);
        }
        if (v >= 5) {
            const auto acc = raw.rows("SELECT status, is_default, last_checked_at, message, api_key, "
                                      "api_passphrase_cipher, api_key_cipher FROM api_accounts");
            ASSERT_EQ(acc.size(), 1);
            // Only the last value, "kc", was inserted by the builder. The others are column
            // defaults, set by the builder or by the upgrade depending on the version, and must
            // come out the same either way.
            EXPECT_EQ(acc[0], (QVariantList{1, 0, "", "", "", "", "kc"}));
        }
        if (v >= 8) { // an existing configs table is never completed with defaults
            EXPECT_EQ(raw.rows("SELECT key, value FROM configs"), (QList<QVariantList>{{"marketMode", "Spot"}}));
        }
    }
}

TEST_F(SchemaTest, SymbolsIndexUpgradeKeepsDuplicateRowsAndServesTheSyncLookUp)
{
    {
        RawDb raw(dbPath());
        // A version 14 file already has every column, so this run is about the index on symbols.
        buildOldVersion(raw, 14);
        raw.exec("INSERT INTO symbols (platform, type, mode, symbol) VALUES "
                 "('Binance', 'Futures', 'USDT', 'BTCUSDT'), ('Binance', 'Futures', 'USDT', 'BTCUSDT')");
    }
    started();
    closeService();
    RawDb raw(dbPath());
    EXPECT_EQ(raw.userVersion(), DatabaseSchema::kSchemaVersion);
    // Two rows from the builder and two added here. Three of the four agree in platform, type,
    // mode and symbol, so the index can't be unique: building it would fail, or rows would have to
    // go.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM symbols").toInt(), 4);
    // The sync's look-up and its per-row update both search the index, never the whole table.
    for (const char* sql : {"EXPLAIN QUERY PLAN SELECT * FROM symbols WHERE platform = 'a' AND type = 'b' AND mode = 'c'",
                            "EXPLAIN QUERY PLAN UPDATE symbols SET prefix = 'x' WHERE platform = 'a' AND type = 'b' "
                            "AND mode = 'c' AND symbol = 'd'"}) {
        QString plan;
        // The last column of EXPLAIN QUERY PLAN holds the readable description. The rows are
        // joined because a plan can have more than one step.
        for (const auto& r : raw.rows(QString::fromLatin1(sql)))
            plan += r.last().toString() + u'\n';
        EXPECT_TRUE(plan.contains("USING INDEX idx_symbols_group")) << sql << "\n" << plan.toStdString();
    }
}

TEST_F(SchemaTest, FailingUpgradeStepLeavesTheFileAsItWas)
{
    {
        RawDb raw(dbPath());
        // Version 6 is the last one whose symbols table has no mode, so the upgrade has to rebuild
        // that table.
        buildOldVersion(raw, 6);
        raw.exec("CREATE TABLE symbols_old (x TEXT)"); // the rebuild's rename meets this table
    }
    DatabaseService& s = service();
    try {
        await(s.init());
        FAIL() << "init should fail";
    } catch (const DatabaseError& e) {
        // The caller must get SQLite's own error, with the name of the table that was in the way,
        // and not a general message.
        EXPECT_TRUE(e.isSqliteError());
        EXPECT_TRUE(e.message().contains("symbols_old")) << e.what();
    }
    closeService();

    RawDb raw(dbPath());
    // The version and the contents have to stay together: with 6 still recorded, a later start
    // meets a file that really has the form of version 6. Neither columns of later versions nor
    // tables that are otherwise created when missing may appear after the failed start.
    EXPECT_EQ(raw.userVersion(), 6);
    EXPECT_FALSE(raw.columns("api_accounts").contains("is_default"));
    EXPECT_FALSE(raw.columns("symbols").contains("mode"));
    EXPECT_FALSE(raw.objects("table").contains("configs"));
    EXPECT_FALSE(raw.objects("table").contains("order_config"));
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM symbols").toInt(), 2);
}

TEST_F(SchemaTest, StartKeepsExistingRowsAndCompletesOnlyMissingOnes)
{
    started();
    closeService();
    {
        RawDb raw(dbPath());
        // Leaves one of the five default rows, so the next start finds a table that exists but is
        // incomplete.
        raw.exec("DELETE FROM configs WHERE key <> 'marketMode'");
        raw.exec("DELETE FROM order_config");
        // 25 differs from the default of 10, which shows whether an existing row is overwritten.
        raw.exec("INSERT INTO order_config (name, value) VALUES ('lever', '25')");
        raw.exec("DROP TABLE logs");
    }
    started();
    closeService();
    RawDb raw(dbPath());
    // The two settings tables are treated differently. An existing configs table gets none of its
    // four deleted rows back, while order_config regains the missing row and keeps 25 for the
    // lever.
    EXPECT_EQ(raw.rows("SELECT key FROM configs"), (QList<QVariantList>{{"marketMode"}}));
    EXPECT_EQ(raw.rows("SELECT name, value FROM order_config ORDER BY name"),
              (QList<QVariantList>{{"acccount_model", "0"}, {"lever", "25"}}));
    EXPECT_TRUE(raw.objects("table").contains("logs"));
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM logs").toInt(), 0);
}

// The first reads may be sent with the opening: a start that uses their answers ends with the same
// file as one that does not, also where a table is missing or the opening fails.
TEST_F(SchemaTest, StartWithItsFirstReadsSentAheadEndsAsOneWithout)
{
    struct Case
    {
        const char* name;
        // Null means no file at all before the start. An empty function is a different case: the
        // file of a first start, left unchanged.
        std::function<void(RawDb&)> prepare;  // on a file after a first start
    };
    const Case cases[] = {
        {"new file", nullptr},
        {"unchanged file", [](RawDb&) {}},
        {"settings table dropped", [](RawDb& raw) { raw.exec("DROP TABLE configs"); }},
        {"order settings and logs dropped",
         [](RawDb& raw) {
             raw.exec("DROP TABLE order_config");
             raw.exec("DROP TABLE logs");
         }},
        {"favourites dropped, rows deleted",
         [](RawDb& raw) {
             raw.exec("DROP TABLE favorites");
             raw.exec("DELETE FROM configs");
             raw.exec("DELETE FROM order_config WHERE name = 'lever'");
         }},
        {"upgrade that fails",
         [](RawDb& raw) {
             // Sets only the symbols table and the version back to 6; the other tables keep their
             // current form. The symbols_old table then stops the rebuild.
             raw.exec("DROP TABLE symbols");
             raw.exec("CREATE TABLE symbols (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, platform TEXT NOT NULL, "
                      "type TEXT NOT NULL, symbol TEXT NOT NULL, prefix TEXT NULL, suffix TEXT NULL)");
             raw.exec("CREATE TABLE symbols_old (x TEXT)");
             raw.exec("PRAGMA user_version = 6");
         }},
    };
    // Runs one case from an empty place and returns the outcome as a flat list: the error text,
    // the version, the sorted table and index names, then the settings as key=value. Two runs can
    // then be compared with a single ==.
    const auto startOnce = [this](const Case& c, bool sentAhead) {
        // In WAL mode SQLite keeps two side files next to the database. They go together with it,
        // so that no log of an earlier run is left beside a new file.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(dbPath() + QLatin1String(suffix));
        if (c.prepare) {
            started();
            closeService();
            RawDb raw(dbPath());
            c.prepare(raw);
        }
        QString error;
        DatabaseService& s = service();
        // The only difference between the two runs of a case: the opening is already under way
        // when init is called.
        if (sentAhead)
            s.startOpening();
        try {
            await(s.init());
        } catch (const DatabaseError& e) {
            // Kept and not reported, because the failing case has to give the same message in both
            // runs.
            error = e.message();
        }
        closeService();
        RawDb raw(dbPath());
        QStringList state{error, QString::number(raw.userVersion())};
        QStringList objects = (raw.objects("table") + raw.objects("index")).values();
        // values() of a QSet has no fixed order, so unsorted names could differ between two equal
        // files.
        objects.sort();
        state += objects;
        // The table name is cut out of the query as field 4, counted from 0 and split at blanks:
        // SELECT, "key,", value, FROM, configs. The queries must keep this form. A table that
        // doesn't exist is not read, and its absence already shows in the list of names.
        for (const char* read : {"SELECT key, value FROM configs ORDER BY key",
                                 "SELECT name, value FROM order_config ORDER BY name"})
            if (raw.objects("table").contains(QString::fromLatin1(read).section(u' ', 4, 4)))
                for (const QVariantList& row : raw.rows(QLatin1String(read)))
                    state << row[0].toString() + u'=' + row[1].toString();
        return state;
    };
    for (const Case& c : cases) {
        const QStringList without = startOnce(c, false);
        EXPECT_EQ(startOnce(c, true), without) << c.name;
        // Two equal runs prove little if both failed unexpectedly, so the error, first in the
        // list, must be empty except in the one failing case. That case is found by its name, so
        // renaming it means changing this text too.
        EXPECT_EQ(without.first().isEmpty(), std::string_view(c.name) != "upgrade that fails") << c.name;
    }
}

TEST_F(SchemaTest, StartEndsWithEveryShippedTemplateInTheTemplateFolder)
{
    const QStringList assets = BundledBlueprintTemplates::assetPaths();
    // With an empty list the loop below would check nothing and the test would pass.
    ASSERT_FALSE(assets.isEmpty());
    const QString folder = programDataFolder() + QStringLiteral("/blueprint/template");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Puts a file with other contents under the name of a shipped template. As the loop covers
    // this name too, the start has to overwrite the file and not merely add missing ones.
    const QString edited = folder + u'/' + BundledBlueprintTemplates::fileNameFromPath(assets.first());
    {
        QFile f(edited);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("edited");
    }
    started();
    // Read straight after the start, so the copying must be complete when the start returns.
    for (const QString& asset : assets) {
        QFile f(folder + u'/' + BundledBlueprintTemplates::fileNameFromPath(asset));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << asset.toStdString();
        EXPECT_EQ(f.readAll(), BundledBlueprintTemplates::assetBytes(asset)) << asset.toStdString();
    }
}

TEST_F(SchemaTest, SecondStartChangesNoRow)
{
    // The first start creates the tables and default rows, and is closed so that its writes don't
    // count towards the second start.
    started();
    closeService();
    DatabaseService& s = started();
    EXPECT_EQ(totalChanges(), 0);
    (void)s;
}

TEST_F(SchemaTest, NegativeVersionIsRefusedAndTheFileKept)
{
    {
        RawDb raw(dbPath());
        buildOldVersion(raw, 6);
        // The tables are those of version 6, so an upgrade that ran in spite of the number would
        // leave traces: the mode column checked at the end would be there.
        raw.exec("PRAGMA user_version = -3");
    }
    try {
        await(service().init());
        FAIL() << "init should fail";
    } catch (const DatabaseError& e) {
        // The message must contain the refused number itself.
        EXPECT_TRUE(e.message().contains("-3")) << e.what();
    }
    closeService();
    RawDb raw(dbPath());
    EXPECT_EQ(raw.userVersion(), -3);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM symbols").toInt(), 2);
    EXPECT_FALSE(raw.columns("symbols").contains("mode"));
}

// Two processes starting on one new file at the same moment: each its own connection.
TEST_F(SchemaTest, TwoStartsAtOnceInsertTheDefaultRowsOnce)
{
    // How far the two starts overlap depends on timing, so the attempt is repeated, each time with
    // a new file.
    for (int round = 0; round < 8; ++round) {
        QFile::remove(dbPath());
        DatabaseService a;
        DatabaseService b;
        // Both starts are under way before either is waited for, and each service opens the file
        // for itself.
        auto first = startVoid(a.init());
        auto second = startVoid(b.init());
        ASSERT_TRUE(spinUntil([&] { return first->done && second->done; }, 20000));
        for (const auto& started : {first, second}) {
            if (started->error) {
                try {
                    // An exception_ptr gives access to its exception only by throwing it again.
                    // This turns an error from either start into a test failure that names the
                    // round.
                    std::rethrow_exception(started->error);
                } catch (const std::exception& e) {
                    FAIL() << "round " << round << ": " << e.what();
                }
            }
        }
    }
    RawDb raw(dbPath());
    // The same counts as after a single start. They are read from the file of the last round; in
    // the earlier rounds the check is that both starts end without an error.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM configs").toInt(), 5);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM order_config").toInt(), 2);
}

} // namespace
} // namespace morvi::test
