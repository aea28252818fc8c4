#pragma once

#include <functional>
#include <stdexcept>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

struct sqlite3_stmt;

namespace morvi {

// One SQL statement with its bound values ("?" placeholders, in order).
// Table and column names are our own constants; outside values are always bound.
struct SqlStatement
{
    QString sql;
    QVariantList binds;
    // Rows come back as value lists in column order (DbResult::values) instead of maps: for large
    // reads, where a map per row costs more than the query. Text comes as its UTF-8 bytes.
    bool compactRows = false;
    // Called on the worker thread with each result row, read straight from SQLite (sqlite3_column_*): for a large
    // read of one statement into typed rows, with no values kept in the result. A statement with one fails when
    // the connection has no SQLite handle.
    std::function<void(sqlite3_stmt*)> readRow;
};

// One result row: column name -> value (SQL NULL is a null QVariant).
using DbRow = QVariantMap;

enum class DbErrorKind
{
    None,
    Sqlite, // SQLite (or its driver) rejected the statement
    Other,  // opening, folder or worker failures that are not SQLite's
};

// What the worker answers for one job.
struct DbResult
{
    DbErrorKind errorKind = DbErrorKind::None;
    QString error;
    QList<DbRow> rows;         // rows of the (last) statement
    QList<QVariantList> values; // the same, for a statement with compactRows
    QStringList columns;        // column names of `values`
    qint64 rowsAffected = 0;   // summed over the statements of the job
    QVariant lastInsertId;     // of the last statement
    // The storage itself refused: full or read-only disk, I/O error, the file or its folder gone.
    bool storageFailed = false;

    bool ok() const { return errorKind == DbErrorKind::None; }
};

// A failed database operation; the message is SQLite's text where it has one.
class DatabaseError : public std::runtime_error
{
public:
    DatabaseError(DbErrorKind kind, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
        , m_message(message)
    {
    }

    DbErrorKind kind() const { return m_kind; }
    bool isSqliteError() const { return m_kind == DbErrorKind::Sqlite; }
    bool isLocked() const { return m_message.contains(QLatin1String("database is locked")); }
    bool isStorageFailure() const { return m_storageFailed; }
    DatabaseError& markStorageFailure()
    {
        m_storageFailed = true;
        return *this;
    }
    const QString& message() const { return m_message; }

private:
    DbErrorKind m_kind;
    QString m_message;
    bool m_storageFailed = false;
};

// A data-folder request that was refused or could not be created.
class DataFolderError : public std::runtime_error
{
public:
    explicit DataFolderError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

} // namespace morvi
