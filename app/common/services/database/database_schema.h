#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;

namespace morvi::DatabaseSchema {

inline constexpr int kSchemaVersion = 15;

// The typed tables in the order the core-table check walks them.
QStringList typedTableNames();
// Full current CREATE TABLE IF NOT EXISTS statement of a typed table (empty for an unknown name).
QString createTypedTableSql(const QString& table);

// The index the catalogue sync and the symbol look-ups key on (platform, type, mode, symbol). Not
// unique: a file may hold duplicate rows of a symbol, and an upgrade keeps every stored row.
QString createSymbolsIndexSql();

// Raw tables created at every start.
QString createFavoritesTableSql();
QString createFavoritesModeIndexSql();
QString createBlueprintLiveOrdersTableSql();
QStringList createBlueprintLiveOrdersIndexSql(); // mount, mount+update time, account+symbol, exchange order id

struct MigrationOutcome
{
    bool ok = true;
    QString error;
    int fromVersion = 0;
};

// Brings the file's schema to kSchemaVersion: creation for a new file, the upgrade
// steps for an older one. Creation/upgrade and the version bump are one transaction,
// so a failing step leaves the file as it was. Runs on the connection's own thread.
MigrationOutcome migrate(QSqlDatabase& db);

} // namespace morvi::DatabaseSchema
