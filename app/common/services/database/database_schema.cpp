/*
 * Holds the SQL for the tables and indexes and brings a database file up to kSchemaVersion.
 * migrate reads the version SQLite keeps in the file, takes the write lock, reads it again, and
 * then runs either the full set of create statements for version 0 or the list from
 * upgradeStatements. The new version number is written in the same transaction, so tables and
 * version change together or not at all. The favorites and blueprint_live_orders statements are
 * only handed out to callers; migrate does not run them.
 */
#include "common/services/database/database_schema.h"

#include <functional>
#include <vector>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace morvi::DatabaseSchema {

namespace {

// A macro, so that the compiler joins it into the string literals around it. strftime returns
// text, and the cast stores whole epoch seconds as an integer, the form dateTimeFromEpochSeconds
// reads. SQLite needs the outer parentheses around a default that is an expression.
#define MORVI_NOW_DEFAULT "DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))"

const char* const kKeyValues =
    "CREATE TABLE IF NOT EXISTS \"key_values\" ("
    "\"key\" TEXT NOT NULL, "
    "\"value\" TEXT NOT NULL, "
    "\"updated_at\" INTEGER NOT NULL " MORVI_NOW_DEFAULT ", "
    "PRIMARY KEY (\"key\"))";

const char* const kConfigs =
    "CREATE TABLE IF NOT EXISTS \"configs\" ("
    "\"key\" TEXT NOT NULL, "
    "\"value\" TEXT NOT NULL, "
    "\"updated_at\" INTEGER NOT NULL " MORVI_NOW_DEFAULT ", "
    "PRIMARY KEY (\"key\"))";

const char* const kOrderConfig =
    "CREATE TABLE IF NOT EXISTS \"order_config\" ("
    "\"name\" TEXT NOT NULL, "
    "\"value\" TEXT NOT NULL, "
    "\"updated_at\" INTEGER NOT NULL " MORVI_NOW_DEFAULT ", "
    "PRIMARY KEY (\"name\"))";

// Also serves as the target of the rebuild for versions below 7, so a column added here reaches
// those databases without an ALTER; later versions need an upgrade step of their own.
const char* const kSymbols =
    "CREATE TABLE IF NOT EXISTS \"symbols\" ("
    "\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "\"platform\" TEXT NOT NULL, "
    "\"type\" TEXT NOT NULL, "
    "\"mode\" TEXT NOT NULL, "
    "\"symbol\" TEXT NOT NULL, "
    "\"prefix\" TEXT NULL, "
    "\"suffix\" TEXT NULL, "
    "\"base_asset\" TEXT NULL, "
    "\"quote_asset\" TEXT NULL, "
    "\"price_place\" INTEGER NULL, "
    "\"min_trade\" REAL NULL, "
    "\"max_trade\" REAL NULL, "
    "\"min_lever\" REAL NULL, "
    "\"max_lever\" REAL NULL, "
    "\"extra\" TEXT NULL)";

const char* const kLogs =
    "CREATE TABLE IF NOT EXISTS \"logs\" ("
    "\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "\"type\" TEXT NOT NULL, "
    "\"status_code\" INTEGER NULL, "
    "\"message\" TEXT NOT NULL, "
    "\"create_at\" INTEGER NOT NULL " MORVI_NOW_DEFAULT ")";

// The cipher, nonce and mac columns of key and secret have no default, so an insert has to supply
// them, while those of the passphrase may be left out. A platform can hold each account name once.
const char* const kApiAccounts =
    "CREATE TABLE IF NOT EXISTS \"api_accounts\" ("
    "\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "\"platform\" TEXT NOT NULL, "
    "\"name\" TEXT NOT NULL, "
    "\"status\" INTEGER NOT NULL DEFAULT 1, "
    "\"is_default\" INTEGER NOT NULL DEFAULT 0, "
    "\"last_checked_at\" TEXT NOT NULL DEFAULT '', "
    "\"message\" TEXT NOT NULL DEFAULT '', "
    "\"api_key\" TEXT NOT NULL DEFAULT '', "
    "\"api_secret\" TEXT NOT NULL DEFAULT '', "
    "\"api_passphrase\" TEXT NOT NULL DEFAULT '', "
    "\"api_key_cipher\" TEXT NOT NULL, "
    "\"api_key_nonce\" TEXT NOT NULL, "
    "\"api_key_mac\" TEXT NOT NULL, "
    "\"api_secret_cipher\" TEXT NOT NULL, "
    "\"api_secret_nonce\" TEXT NOT NULL, "
    "\"api_secret_mac\" TEXT NOT NULL, "
    "\"api_passphrase_cipher\" TEXT NOT NULL DEFAULT '', "
    "\"api_passphrase_nonce\" TEXT NOT NULL DEFAULT '', "
    "\"api_passphrase_mac\" TEXT NOT NULL DEFAULT '', "
    "\"created_at\" INTEGER NOT NULL " MORVI_NOW_DEFAULT ", "
    "\"updated_at\" INTEGER NOT NULL " MORVI_NOW_DEFAULT ", "
    "UNIQUE (\"platform\", \"name\"))";

// Column declarations added by upgrade steps (appended at the end of the table).
const char* const kApiStatusColumn = "\"status\" INTEGER NOT NULL DEFAULT 1";
// SQLite adds a NOT NULL column to an existing table only with a default that is not NULL, and the
// rows already there take that default.
const char* const kApiIsDefaultColumn = "\"is_default\" INTEGER NOT NULL DEFAULT 0";
const char* const kApiPassphraseCipherColumns[] = {
    "\"api_passphrase_cipher\" TEXT NOT NULL DEFAULT ''",
    "\"api_passphrase_nonce\" TEXT NOT NULL DEFAULT ''",
    "\"api_passphrase_mac\" TEXT NOT NULL DEFAULT ''",
};
const char* const kApiVerifyColumns[] = {
    "\"last_checked_at\" TEXT NOT NULL DEFAULT ''",
    "\"message\" TEXT NOT NULL DEFAULT ''",
};
const char* const kApiPlainColumns[] = {
    "\"api_key\" TEXT NOT NULL DEFAULT ''",
    "\"api_secret\" TEXT NOT NULL DEFAULT ''",
    "\"api_passphrase\" TEXT NOT NULL DEFAULT ''",
};
// Nullable, so no default is needed: symbols stored earlier read NULL here, which becomes
// std::nullopt in Symbol.
const char* const kSymbolDetailColumns[] = {
    "\"base_asset\" TEXT NULL",  "\"quote_asset\" TEXT NULL", "\"price_place\" INTEGER NULL",
    "\"min_trade\" REAL NULL",   "\"max_trade\" REAL NULL",   "\"min_lever\" REAL NULL",
    "\"max_lever\" REAL NULL",   "\"extra\" TEXT NULL",
};

// Table and declaration go into the text as they are, since SQL takes no bound values for them;
// pass constants only. ADD COLUMN fails when the column exists, so the version bounds in
// upgradeStatements must keep a step from meeting a table that already has it.
QString addColumn(const char* table, const char* declaration)
{
    return QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN %2").arg(QLatin1String(table), QLatin1String(declaration));
}

// The statements that bring version v to the current schema, in order.
QStringList upgradeStatements(int v)
{
    // migrate passes a v of at least 1 and below kSchemaVersion. Tables are created from the
    // current declarations, not from those of their time, which is why the column steps have a
    // lower bound as well. Version 3, for example, gets logs, api_accounts, the symbols rebuild,
    // configs, order_config and the index, and no ADD COLUMN at all.
    QStringList out;
    if (v < 2)
        out << QString::fromLatin1(kSymbols);
    if (v < 4)
        out << QString::fromLatin1(kLogs);
    if (v < 5)
        out << QString::fromLatin1(kApiAccounts);
    // Below 5 the step above has just created api_accounts with status in it, and adding it again
    // would fail as a duplicate. The same bound guards the other api_accounts columns.
    if (v >= 5 && v < 6)
        out << addColumn("api_accounts", kApiStatusColumn);
    if (v < 7) {
        // Rebuilds symbols by renaming, creating, copying and dropping. The rename has to come
        // first, or IF NOT EXISTS would find the old table and create nothing. Ids are kept, mode
        // is filled from type, and the detail columns stay NULL.
        out << QStringLiteral("ALTER TABLE symbols RENAME TO symbols_old") << QString::fromLatin1(kSymbols)
            << QStringLiteral("INSERT INTO symbols (id, platform, type, mode, symbol, prefix, suffix) "
                              "SELECT id, platform, type, type, symbol, prefix, suffix FROM symbols_old")
            << QStringLiteral("DROP TABLE symbols_old");
    }
    if (v < 8)
        out << QString::fromLatin1(kConfigs);
    if (v >= 5 && v < 9)
        out << addColumn("api_accounts", kApiIsDefaultColumn);
    if (v >= 5 && v < 10)
        for (const char* c : kApiPassphraseCipherColumns)
            out << addColumn("api_accounts", c);
    if (v >= 5 && v < 11)
        for (const char* c : kApiVerifyColumns)
            out << addColumn("api_accounts", c);
    if (v < 12)
        out << QString::fromLatin1(kOrderConfig);
    // Below 7 the rebuild has already produced these columns. Version 12 gets the eight of them
    // here, then the three plain credential columns and the index.
    if (v >= 7 && v < 13)
        for (const char* c : kSymbolDetailColumns)
            out << addColumn("symbols", c);
    if (v >= 5 && v < 14)
        for (const char* c : kApiPlainColumns)
            out << addColumn("api_accounts", c);
    // Stays behind the rebuild: the index needs the mode column, and an index made on the old
    // table would vanish with symbols_old.
    if (v < 15)
        out << createSymbolsIndexSql();
    return out;
}

// Runs one statement and, if asked, hands back the first column of its first row. error must not
// be null and is written only on failure; firstValue keeps its old content when no row comes back.
bool run(QSqlDatabase& db, const QString& sql, QString* error, QVariant* firstValue = nullptr)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        *error = q.lastError().text().trimmed();
        return false;
    }
    if (firstValue && q.next())
        *firstValue = q.value(0);
    // Ends the statement, as a read left open can hold its lock on the database and get in the way
    // of a later COMMIT or ROLLBACK.
    q.finish();
    return true;
}

} // namespace

// The tables created for a version 0 file. A name added here needs a branch in
// createTypedTableSql, or migrate would be given an empty statement.
QStringList typedTableNames()
{
    return {QStringLiteral("key_values"), QStringLiteral("configs"), QStringLiteral("symbols"),
            QStringLiteral("logs"), QStringLiteral("api_accounts"), QStringLiteral("order_config")};
}

QString createTypedTableSql(const QString& table)
{
    if (table == QLatin1String("key_values"))
        return QString::fromLatin1(kKeyValues);
    if (table == QLatin1String("configs"))
        return QString::fromLatin1(kConfigs);
    if (table == QLatin1String("symbols"))
        return QString::fromLatin1(kSymbols);
    if (table == QLatin1String("logs"))
        return QString::fromLatin1(kLogs);
    if (table == QLatin1String("api_accounts"))
        return QString::fromLatin1(kApiAccounts);
    if (table == QLatin1String("order_config"))
        return QString::fromLatin1(kOrderConfig);
    return {};
}

QString createSymbolsIndexSql()
{
    // Column order matters: the index serves lookups by platform, by platform and type, and so on
    // from the left, but not by symbol alone.
    return QStringLiteral("CREATE INDEX IF NOT EXISTS idx_symbols_group ON symbols(platform, type, mode, symbol)");
}

QString createFavoritesTableSql()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS favorites ("
                          "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "symbol TEXT NOT NULL, "
                          "mode TEXT NOT NULL, "
                          "UNIQUE(symbol, mode))");
}

QString createFavoritesModeIndexSql()
{
    // The index behind UNIQUE(symbol, mode) starts with symbol and so does not help a search by
    // mode alone.
    return QStringLiteral("CREATE INDEX IF NOT EXISTS idx_favorites_mode ON favorites(mode)");
}

QString createBlueprintLiveOrdersTableSql()
{
    // The client order id identifies an order, so a second plain insert with the same id fails. As
    // that key is text, SQLite keeps a separate row number, the rowId of BlueprintLiveOrderRow.
    // Both times are milliseconds, not the seconds of the other tables, and have no default, so
    // the writer must supply them.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS blueprint_live_orders ("
                          "client_order_id TEXT PRIMARY KEY, "
                          "exchange_order_id TEXT NOT NULL DEFAULT '', "
                          "request_id TEXT NOT NULL DEFAULT '', "
                          "mount_id TEXT NOT NULL, "
                          "account_key TEXT NOT NULL, "
                          "platform TEXT NOT NULL, "
                          "market_type TEXT NOT NULL, "
                          "runtime_mode TEXT NOT NULL DEFAULT '', "
                          "symbol TEXT NOT NULL, "
                          "side TEXT NOT NULL DEFAULT '', "
                          "order_type TEXT NOT NULL DEFAULT '', "
                          "quantity REAL NOT NULL DEFAULT 0, "
                          "price REAL NOT NULL DEFAULT 0, "
                          "intent_id TEXT NOT NULL DEFAULT '', "
                          "source_node_id TEXT NOT NULL DEFAULT '', "
                          "status TEXT NOT NULL DEFAULT '', "
                          "reason TEXT NOT NULL DEFAULT '', "
                          "raw_json TEXT NOT NULL DEFAULT '', "
                          "created_at_ms INTEGER NOT NULL, "
                          "updated_at_ms INTEGER NOT NULL)");
}

QStringList createBlueprintLiveOrdersIndexSql()
{
    return {
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_blueprint_live_orders_mount ON blueprint_live_orders(mount_id)"),
        // The order record's read of a mount's newest rows, without a sort.
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_blueprint_live_orders_mount_updated "
                       "ON blueprint_live_orders(mount_id, updated_at_ms)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_blueprint_live_orders_account_symbol "
                       "ON blueprint_live_orders(account_key, symbol)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_blueprint_live_orders_exchange_order "
                       "ON blueprint_live_orders(exchange_order_id)"),
    };
}

MigrationOutcome migrate(QSqlDatabase& db)
{
    // The code below sets ok only to false; success rests on the default of the struct.
    MigrationOutcome outcome;
    QString error;
    QVariant version;
    if (!run(db, QStringLiteral("PRAGMA user_version"), &error, &version)) {
        outcome.ok = false;
        outcome.error = error;
        return outcome;
    }
    bool numeric = false;
    int v = version.toInt(&numeric);
    outcome.fromVersion = v;
    if (!numeric || v < 0) {
        // Not a version of ours: upgrading would rebuild tables that may hold data.
        outcome.ok = false;
        outcome.error = QStringLiteral("database schema version %1 is not valid").arg(version.toString());
        return outcome;
    }
    // A file at the current version, or at a newer one, is left as it is and no write lock is
    // taken.
    if (v >= kSchemaVersion)
        return outcome;

    // IMMEDIATE takes the write lock at once instead of at the first write, so the version read
    // next cannot be changed by another process before the commit.
    if (!run(db, QStringLiteral("BEGIN IMMEDIATE"), &error)) {
        outcome.ok = false;
        outcome.error = error;
        return outcome;
    }
    // Another process may have upgraded the file while this one waited for the write lock.
    if (!run(db, QStringLiteral("PRAGMA user_version"), &error, &version)) {
        // The rollback gets its own error string, so the message of the statement that failed
        // first is the one reported.
        QString ignored;
        run(db, QStringLiteral("ROLLBACK"), &ignored);
        outcome.ok = false;
        outcome.error = error;
        return outcome;
    }
    // The steps would no longer fit the file, so nothing is run. This is not an error: fromVersion
    // then tells the version found on the second read.
    if (version.toInt() != v) {
        QString ignored;
        run(db, QStringLiteral("ROLLBACK"), &ignored);
        outcome.fromVersion = version.toInt();
        return outcome;
    }

    QStringList steps;
    // SQLite gives a new file version 0. Should tables exist in it already, IF NOT EXISTS leaves
    // them and their rows alone.
    if (v == 0) {
        for (const QString& table : typedTableNames())
            steps << createTypedTableSql(table);
        steps << createSymbolsIndexSql();
    } else {
        steps = upgradeStatements(v);
    }
    // The version is a constant of ours; PRAGMA takes no bound values.
    steps << QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion);

    // Table changes are transactional in SQLite, so a failure at any step takes back the earlier
    // ones and the old version number stays for the next attempt.
    for (const QString& sql : steps) {
        if (!run(db, sql, &error)) {
            QString ignored;
            run(db, QStringLiteral("ROLLBACK"), &ignored);
            outcome.ok = false;
            outcome.error = error;
            return outcome;
        }
    }
    // A failed COMMIT, for instance on a busy database, can leave the transaction open; the
    // rollback closes it so that the connection can be used again.
    if (!run(db, QStringLiteral("COMMIT"), &error)) {
        QString ignored;
        run(db, QStringLiteral("ROLLBACK"), &ignored);
        outcome.ok = false;
        outcome.error = error;
    }
    return outcome;
}

} // namespace morvi::DatabaseSchema
