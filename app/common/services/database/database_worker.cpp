/*
 * Runs SQL jobs for the application on a single thread and brings each answer back to the thread
 * of the DatabaseWorker. A call to run or post goes through dispatch, which queues the job to the
 * DatabaseConnection living on the worker thread; execute opens the file if needed, runs the
 * statements and fills a DbResult, which is queued back and resumes the waiting coroutine.
 * Statements take one of two paths: the Qt driver, or SQLite's C interface for many bound values
 * and large reads, each with its own cache of prepared statements. Both caches belong to the open
 * connection and must be emptied before it closes. Apart from the path, which has a mutex, the
 * connection's state is touched on the worker thread once that thread runs.
 */
#include "common/services/database/database_worker.h"

#include <atomic>

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlDriver>
#include <QThread>

#include "common/services/database/database_schema.h"
#include "common/services/database/durable_file.h"
#include "common/services/database/sqlite_native.h"
#include "common/services/database/statement_cache.h"
#include "common/services/database/storage_notice.h"

namespace morvi {

// The thread side of the worker: owns the QSqlDatabase connection.
class DatabaseConnection final : public QObject
{
public:
    // Opens nothing: a QSqlDatabase may be used only on the thread that created it, and this
    // constructor runs before the object is moved to the worker thread. The first job opens the
    // file.
    DatabaseConnection(DatabaseWorker::PathResolver resolver, DatabaseWorkerOptions options)
        : m_resolver(std::move(resolver))
        , m_options(options)
    {
        // Qt registers connections by name for the whole process, so two workers with one name
        // would replace each other's connection. The atomic counter gives the first worker
        // morvi_db_1, the next morvi_db_2.
        static std::atomic<int> counter{0};
        m_connectionName = QStringLiteral("morvi_db_%1").arg(++counter);
    }

    ~DatabaseConnection() override { closeDatabase(); }

    DbResult execute(const DbJob& job)
    {
        // The last native code is read after the job and then cleared. Without the clearing, a
        // disk error of this job could mark a later, unrelated failure as a storage failure.
        DbResult result = executeJob(job);
        if (!result.ok() && !result.storageFailed)
            result.storageFailed = isStorageError(m_lastNativeError);
        m_lastNativeError.clear();
        return result;
    }

    DbResult executeJob(const DbJob& job)
    {
        DbResult result;
        // Must be read before ensureOpen, which opens a closed connection and creates a missing
        // file. Only a connection that was already open can have lost its file.
        const bool wasOpen = isOpen();
        if (!ensureOpen(&result)) {
            result.storageFailed = true;
            return result;
        }
        // A file deleted under an open connection takes every later write into nowhere: refuse them.
        if (wasOpen && writes(job) && !QFileInfo::exists(path())) {
            fail(&result, DbErrorKind::Other, QStringLiteral("the database file is gone: %1").arg(path()));
            result.storageFailed = true;
            return result;
        }
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        // Statements of this kind run one by one without a surrounding transaction: when the third
        // of four fails, the first two stay written and the fourth is not run.
        if (job.kind == DbJob::Kind::Statement) {
            for (const SqlStatement& st : job.statements)
                if (!runStatement(db, st, &result))
                    return result;
            return result;
        }
        // The write lock is taken at the start, so a transaction never reads a state that another
        // process changes before it writes.
        if (!runStatement(db, SqlStatement{QStringLiteral("BEGIN IMMEDIATE"), {}}, &result))
            return result;
        for (const SqlStatement& st : job.statements) {
            if (!runStatement(db, st, &result)) {
                // ROLLBACK gets a result of its own, so that its outcome cannot overwrite the
                // error that caused it.
                DbResult ignored;
                runStatement(db, SqlStatement{QStringLiteral("ROLLBACK"), {}}, &ignored);
                return result;
            }
        }
        // COMMIT also writes to a separate result: runStatement clears the rows it is given, which
        // would lose those of the job's last statement. Only a failure is copied over.
        DbResult commit;
        if (!runStatement(db, SqlStatement{QStringLiteral("COMMIT"), {}}, &commit)) {
            // A COMMIT refused as busy leaves the transaction open, and the next BEGIN IMMEDIATE
            // on this connection would then fail.
            DbResult ignored;
            runStatement(db, SqlStatement{QStringLiteral("ROLLBACK"), {}}, &ignored);
            result.errorKind = commit.errorKind;
            result.error = commit.error;
        }
        return result;
    }

    // Does nothing harmful when called twice or before any open, as the destructor may do after
    // close(). The next job goes through ensureOpen and asks the resolver for the path again.
    void closeDatabase()
    {
        // Prepared statements go first: SQLite does not close a connection that still has
        // unfinalized ones, and Qt knows nothing of those in the native cache.
        m_cache.clear();
        m_nativeCache.clear();
        if (QSqlDatabase::contains(m_connectionName)) {
            {
                // The inner block ends the life of this handle before removeDatabase, which needs
                // that no QSqlDatabase copy of the connection is left.
                QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
                db.close();
            }
            QSqlDatabase::removeDatabase(m_connectionName);
        }
        QMutexLocker lock(&m_pathMutex);
        m_path.clear();
    }

    QString path() const
    {
        // databasePath() is called from other threads while the worker opens or closes the file,
        // so the string is copied under the mutex.
        QMutexLocker lock(&m_pathMutex);
        return m_path;
    }

private:
    bool isOpen() const
    {
        return QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen();
    }

    static bool writes(const DbJob& job)
    {
        if (job.kind == DbJob::Kind::Transaction)
            return true;
        for (const SqlStatement& st : job.statements) {
            const QStringView sql = QStringView(st.sql).trimmed();
            if (!sql.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive)
                && !sql.startsWith(QLatin1String("PRAGMA"), Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

    // SQLite's primary codes for a storage that refuses: PERM, READONLY, IOERR, CORRUPT, FULL, CANTOPEN.
    static bool isStorageError(const QString& nativeCode)
    {
        bool ok = false;
        // The low byte of an extended code is its primary code: 522 is 2 * 256 + 10, so it counts
        // as 10, an I/O error. Text that is no number leaves ok false and is no storage error.
        const int code = nativeCode.toInt(&ok) & 0xff;
        return ok && (code == 3 || code == 8 || code == 10 || code == 11 || code == 13 || code == 14);
    }

    static void fail(DbResult* result, DbErrorKind kind, const QString& error)
    {
        result->errorKind = kind;
        result->error = error;
    }

    // SQLITE_CORRUPT (11) or SQLITE_NOTADB (26): the file's bytes are no database of ours. A locked or
    // unreadable file is not one of these, and is never moved.
    static bool isUnreadableDatabase(const QString& nativeCode)
    {
        bool ok = false;
        // Reduced to the primary code as in isStorageError: 267 is 256 + 11 and counts as 11.
        const int code = nativeCode.toInt(&ok) & 0xff;
        return ok && (code == 11 || code == 26);
    }

    // Moves a file that is no database aside, with its journal files, and tells the user; a new database is
    // started in its place. False when it cannot be moved: the file is then left as it is.
    static bool setUnreadableDatabaseAside(const QString& path)
    {
        const QString aside = keepUnreadableFileAside(path);
        // keepUnreadableFileAside may also succeed by copying, which leaves the original in place.
        // Only when the path is free can a new database be started there.
        if (aside.isEmpty() || QFileInfo::exists(path))
            return false;
        // SQLite would take a -wal file left beside the new database for that database's own log.
        // Renamed with the same suffix, it stays paired with the file kept aside; if the rename
        // fails it is removed.
        for (const char* suffix : {"-wal", "-shm"}) {
            const QString journal = path + QLatin1String(suffix);
            if (QFileInfo::exists(journal) && !QFile::rename(journal, aside + QLatin1String(suffix)))
                QFile::remove(journal);
        }
        qWarning().noquote() << "[DatabaseService] database file unreadable, kept aside path=" << path
                             << "aside=" << aside;
        FileStorageNotice::instance().setAside(path, aside, QStringLiteral("database_set_aside_message"));
        return true;
    }

    // Opens the file on demand and gives an unreadable one a single second chance: after moving it
    // aside, openFile runs once more on the now free path, and a failure of that attempt is final
    // for this job.
    bool ensureOpen(DbResult* result)
    {
        if (QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen())
            return true;
        const QString path = m_resolver ? m_resolver() : QString();
        if (openFile(path, result))
            return true;
        if (!isUnreadableDatabase(m_lastNativeError) || path.isEmpty() || !setUnreadableDatabaseAside(path))
            return false;
        // The code and error of the first attempt are dropped, otherwise a job that succeeds on
        // the new file would still report the old failure.
        m_lastNativeError.clear();
        *result = DbResult();
        return openFile(path, result);
    }

    bool openFile(const QString& path, DbResult* result)
    {
        if (path.isEmpty()) {
            fail(result, DbErrorKind::Other, QStringLiteral("no database path"));
            return false;
        }
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent)) {
            fail(result, DbErrorKind::Other, QStringLiteral("cannot create folder: %1").arg(parent));
            return false;
        }
        {
            SqliteNative::loadLibrary();
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_options.busyTimeoutMs));
            if (!db.open()) {
                fail(result, DbErrorKind::Sqlite, db.lastError().text().trimmed());
                // The local handle has to let go of the connection before removeDatabase; the two
                // failure exits further down do the same.
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(m_connectionName);
                return false;
            }
            SqliteNative::useLibraryOf(db.driver());
            // Constants of ours; PRAGMA takes no bound values.
            const QStringList pragmas{
                QStringLiteral("PRAGMA foreign_keys = ON;"),
                QStringLiteral("PRAGMA journal_mode = WAL;"),
                QStringLiteral("PRAGMA busy_timeout = %1;").arg(m_options.busyTimeoutMs),
                // Emptied or overwritten credential cells leave no readable bytes behind.
                QStringLiteral("PRAGMA secure_delete = ON;"),
            };
            DbResult pr;
            for (const QString& p : pragmas) {
                // A second process opening a new file while the first switches it to WAL is told
                // "locked" at once, not through the busy handler: wait for the switch and try again.
                const QDeadlineTimer deadline(m_options.busyTimeoutMs);
                // Passing false for cache makes runStatement use a local query that is destroyed
                // on return, so no statement holds the connection if it has to be removed below.
                bool done = runStatement(db, SqlStatement{p, {}}, &pr, false);
                while (!done && lastFailureWasBusy() && !deadline.hasExpired()) {
                    QThread::msleep(5);
                    done = runStatement(db, SqlStatement{p, {}}, &pr, false);
                }
                if (!done) {
                    *result = pr;
                    db.close();
                    db = QSqlDatabase();
                    QSqlDatabase::removeDatabase(m_connectionName);
                    return false;
                }
            }
            const DatabaseSchema::MigrationOutcome outcome = DatabaseSchema::migrate(db);
            if (!outcome.ok) {
                fail(result, DbErrorKind::Sqlite, outcome.error);
                db.close();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(m_connectionName);
                return false;
            }
        }
        // Reached only with the schema up to date, so a non-empty databasePath() means a file that
        // was opened completely.
        QMutexLocker lock(&m_pathMutex);
        m_path = path;
        return true;
    }

    // Bulk writes (many bound values) and large reads go to SQLite directly: the driver's per-value binding
    // costs more than the write itself.
    static constexpr qsizetype kNativeBindThreshold = 64;

    // Returns false only when the statement was not touched, because the SQLite handle or library
    // is not available, and the caller may then use the driver. True means it was handled here,
    // even if it failed: the caller must look at result->ok().
    bool runNative(QSqlDatabase& db, const SqlStatement& st, DbResult* result)
    {
        const QVariant handle = db.driver()->handle();
        if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
            return false;
        // The variant holds a sqlite3*, so constData() points to that pointer and one more
        // dereference gives the connection.
        sqlite3* conn = *static_cast<sqlite3* const*>(handle.constData());
        const SqliteNative* api = SqliteNative::get();
        if (!conn || !api)
            return false;
        // The key is the exact SQL text. A statement is reused only if its values are bound and
        // not written into the text.
        sqlite3_stmt* const* held = m_nativeCache.find(st.sql);
        if (!held) {
            sqlite3_stmt* prepared = nullptr;
            const QByteArray sql = st.sql.toUtf8();
            if (api->prepare_v2(conn, sql.constData(), int(sql.size()), &prepared, nullptr) != SQLITE_OK) {
                m_lastNativeError = QString::number(api->extended_errcode(conn));
                fail(result, DbErrorKind::Sqlite, QString::fromUtf8(api->errmsg(conn)));
                api->finalize(prepared);
                return true;
            }
            held = &m_nativeCache.insert(st.sql, prepared);
        }
        sqlite3_stmt* q = *held;
        // A cached statement still carries its last run. SQLite refuses to bind to one that was
        // stepped and not reset, and reset alone keeps the old bindings.
        api->reset(q);
        api->clear_bindings(q);
        for (int i = 0; i < st.binds.size(); ++i) {
            const QVariant& v = st.binds.at(i);
            // SQLite numbers placeholders from 1, the list from 0.
            const int at = i + 1;
            // An invalid or null variant is sent to the UnknownType case and bound as SQL NULL,
            // whatever type it declares.
            switch (v.isValid() && !v.isNull() ? v.metaType().id() : QMetaType::UnknownType) {
            case QMetaType::UnknownType: api->bind_null(q, at); break;
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::ULongLong: api->bind_int64(q, at, v.toLongLong()); break;
            case QMetaType::Double:
            case QMetaType::Float: api->bind_double(q, at, v.toDouble()); break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. The local array is
                // gone at the end of this case, long before step reads the value.
                api->bind_blob(q, at, b.constData(), int(b.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QString text = v.toString();
                // The length is in bytes, not characters: "abc" is 3 UTF-16 units and passes 6.
                api->bind_text16(q, at, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
                break;
            }
            }
        }
        result->rows.clear();
        result->values.clear();
        result->columns.clear();
        const int n = st.compactRows && !st.readRow ? api->column_count(q) : 0;
        for (int i = 0; i < n; ++i)
            result->columns << QString::fromUtf8(api->column_name(q, i));
        int rc;
        while ((rc = api->step(q)) == SQLITE_ROW) {
            if (st.readRow) {
                st.readRow(q);
                continue;
            }
            if (n == 0)
                continue;
            // Integers as qint64, reals as double, text as its UTF-8 bytes (QVariant::toString reads them).
            QVariantList row;
            row.reserve(n);
            for (int i = 0; i < n; ++i) {
                switch (api->column_type(q, i)) {
                case SQLITE_INTEGER: row.append(qint64(api->column_int64(q, i))); break;
                case SQLITE_FLOAT: row.append(api->column_double(q, i)); break;
                case SQLITE_BLOB: {
                    const auto* data = static_cast<const char*>(api->column_blob(q, i));
                    row.append(QByteArray(data, api->column_bytes(q, i)));
                    break;
                }
                case SQLITE_NULL: row.append(QVariant()); break;
                default: {
                    const auto* text = reinterpret_cast<const char*>(api->column_text(q, i));
                    // The length is asked for after column_text, so it is that of the UTF-8 form
                    // just fetched.
                    row.append(QByteArray(text, api->column_bytes(q, i)));
                    break;
                }
                }
            }
            result->values.append(std::move(row));
        }
        // A read that breaks off midway returns no partial values. Rows already handed to readRow
        // cannot be called back, so its receiver has to check the result before using them.
        if (rc != SQLITE_DONE) {
            m_lastNativeError = QString::number(api->extended_errcode(conn));
            fail(result, DbErrorKind::Sqlite, QString::fromUtf8(api->errmsg(conn)));
            result->values.clear();
            api->reset(q);
            return true;
        }
        // SQLite keeps the change count of the last write, so a read asking for it would add rows
        // that an earlier statement changed.
        if (!api->stmt_readonly(q)) {
            result->rowsAffected += api->changes(conn);
            result->lastInsertId = qint64(api->last_insert_rowid(conn));
        }
        // Ends the statement's hold on the database: a cached one left unreset could keep its read
        // snapshot open between jobs.
        api->reset(q);
        return true;
    }

    // Expects a result without an earlier error, since the native path answers with result->ok().
    // Rows and columns are replaced by each successful statement, so a job ends with those of its
    // last.
    bool runStatement(QSqlDatabase& db, const SqlStatement& st, DbResult* result, bool cache = true)
    {
        // Large reads (compact rows) go to SQLite directly too: the driver's per-value reads and text conversion
        // cost more than the query.
        const bool native = cache && (st.binds.size() >= kNativeBindThreshold || st.compactRows || st.readRow);
        if (native && runNative(db, st, result))
            return result->ok();
        if (st.readRow) {
            fail(result, DbErrorKind::Other, QStringLiteral("typed row read needs a SQLite connection"));
            return false;
        }
        QSqlQuery local(db);
        QSqlQuery* q = &local;
        bool prepared = false;
        if (cache) {
            q = m_cache.find(st.sql);
            if (!q) {
                QSqlQuery fresh(db);
                // Rows are read once from first to last, so the driver need not keep those already
                // passed.
                fresh.setForwardOnly(true);
                if (!fresh.prepare(st.sql)) {
                    m_lastNativeError = fresh.lastError().nativeErrorCode();
                    fail(result, DbErrorKind::Sqlite, fresh.lastError().text().trimmed());
                    return false;
                }
                q = &m_cache.insert(st.sql, std::move(fresh));
            }
            prepared = true;
        } else {
            local.setForwardOnly(true);
            prepared = local.prepare(st.sql);
            if (!prepared) {
                m_lastNativeError = local.lastError().nativeErrorCode();
                fail(result, DbErrorKind::Sqlite, local.lastError().text().trimmed());
                return false;
            }
        }
        for (int i = 0; i < st.binds.size(); ++i) {
            const QVariant& v = st.binds.at(i);
            // The driver binds a null QString as SQL NULL; a text value is never NULL here.
            if (v.metaType() == QMetaType::fromType<QString>() && v.toString().isNull())
                q->bindValue(i, QString(QLatin1String("")));
            else
                q->bindValue(i, v);
        }
        if (!q->exec()) {
            m_lastNativeError = q->lastError().nativeErrorCode();
            fail(result, DbErrorKind::Sqlite, q->lastError().text().trimmed());
            // The error text is read first, and finish comes before the removal, because q points
            // into the cache and must not be used after it. The next run of this SQL prepares it
            // afresh.
            q->finish();
            if (cache)
                m_cache.remove(st.sql);
            return false;
        }
        result->rows.clear();
        result->values.clear();
        result->columns.clear();
        // Reached when the native path was not available. The values have the driver's types, so
        // text is a QString here and not UTF-8 bytes; QVariant::toString reads both.
        if (q->isSelect() && st.compactRows) {
            const QSqlRecord rec = q->record();
            const int n = rec.count();
            for (int i = 0; i < n; ++i)
                result->columns << rec.fieldName(i);
            while (q->next()) {
                QVariantList row;
                row.reserve(n);
                for (int i = 0; i < n; ++i)
                    row.append(q->value(i));
                result->values.append(std::move(row));
            }
        } else if (q->isSelect()) {
            const QSqlRecord rec = q->record();
            const int n = rec.count();
            QStringList names;
            names.reserve(n);
            for (int i = 0; i < n; ++i)
                names << rec.fieldName(i);
            while (q->next()) {
                DbRow row;
                for (int i = 0; i < n; ++i)
                    row.insert(names.at(i), q->value(i));
                result->rows.append(row);
            }
        } else {
            const int affected = q->numRowsAffected();
            // The driver answers -1 when it has no count, which must not lower the sum.
            if (affected > 0)
                result->rowsAffected += affected;
            result->lastInsertId = q->lastInsertId();
        }
        q->finish();
        return true;
    }

    DatabaseWorker::PathResolver m_resolver;
    DatabaseWorkerOptions m_options;
    QString m_connectionName;
    // SQLITE_BUSY (5) or SQLITE_LOCKED (6) from the last failed statement.
    bool lastFailureWasBusy() const
    {
        return m_lastNativeError == QLatin1String("5") || m_lastNativeError == QLatin1String("6");
    }

    StatementCache<QSqlQuery> m_cache{64};
    // A raw sqlite3_stmt* has no destructor, so this cache is given a function to finalize its
    // entries; a QSqlQuery releases its own statement.
    StatementCache<sqlite3_stmt*> m_nativeCache{16, [](sqlite3_stmt*& st) { SqliteNative::get()->finalize(st); }};
    QString m_lastNativeError;
    mutable QMutex m_pathMutex;
    QString m_path;
};

// Suspends run() until the answer arrives. It lives in the suspended coroutine's frame, so the
// captured this stays valid, and dispatch only ever answers through a queued call, so resume
// cannot happen inside await_suspend.
struct DatabaseWorker::Awaiter
{
    DatabaseWorker* worker;
    DbJob job;
    DbResult result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        worker->dispatch(std::move(job), [this, h](DbResult r) {
            result = std::move(r);
            h.resume();
        });
    }
    DbResult await_resume() { return std::move(result); }
};

DatabaseWorker::DatabaseWorker(PathResolver resolver, DatabaseWorkerOptions options, QObject* parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("morvi-database"));
    // Created without a parent because Qt does not move an object with a parent to another thread.
    // The finished signal deletes it instead.
    m_connection = new DatabaseConnection(std::move(resolver), options);
    m_connection->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_connection, &QObject::deleteLater);
    m_thread.start();
}

DatabaseWorker::~DatabaseWorker()
{
    shutdown();
}

// May be called again, as the destructor does. Jobs are drained by close() before the thread is
// told to quit, and the pointer is cleared because the connection is deleted when the thread
// finishes.
void DatabaseWorker::shutdown()
{
    if (m_shutDown)
        return;
    close();
    m_shutDown = true;
    m_thread.quit();
    m_thread.wait();
    m_connection = nullptr;
}

void DatabaseWorker::dispatch(DbJob job, std::function<void(DbResult)> done)
{
    if (m_shutDown) {
        // Nothing runs after shutdown; the caller hears so on its own turn of the event loop.
        if (done)
            QMetaObject::invokeMethod(
                this,
                [done = std::move(done)]() {
                    DbResult r;
                    r.errorKind = DbErrorKind::Other;
                    r.error = QStringLiteral("the database is closed");
                    done(std::move(r));
                },
                Qt::QueuedConnection);
        return;
    }
    // The destructor blocks on close(), which is queued behind every job, so `self`
    // outlives each job; answers are delivered on self's thread, in order.
    DatabaseWorker* self = this;
    DatabaseConnection* conn = m_connection;
    QMetaObject::invokeMethod(
        conn,
        [conn, self, job = std::move(job), done = std::move(done)]() mutable {
            DbResult r = conn->execute(job);
            // A job sent by post has no callback, so its result ends here.
            if (!done)
                return;
            QMetaObject::invokeMethod(
                self, [r = std::move(r), done = std::move(done)]() mutable { done(std::move(r)); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// The job is taken by value because the coroutine outlives the caller's expression. A QCoro task
// starts at once, so the job is queued before run returns and jobs keep the order of the calls.
QCoro::Task<DbResult> DatabaseWorker::run(DbJob job)
{
    Awaiter awaiter{this, std::move(job), {}};
    DbResult result = co_await awaiter;
    co_return result;
}

QCoro::Task<DbResult> DatabaseWorker::run(SqlStatement statement)
{
    Awaiter awaiter{this, DbJob{}, {}};
    awaiter.job.statements.append(std::move(statement));
    DbResult result = co_await awaiter;
    co_return result;
}

void DatabaseWorker::post(DbJob job)
{
    dispatch(std::move(job), {});
}

void DatabaseWorker::close()
{
    if (!m_connection || !m_thread.isRunning())
        return;
    DatabaseConnection* conn = m_connection;
    // Queued behind the jobs already sent, and blocks until it has run. Called from the worker
    // thread itself, for example from a readRow callback, it would wait for itself forever.
    QMetaObject::invokeMethod(conn, [conn]() { conn->closeDatabase(); }, Qt::BlockingQueuedConnection);
}

QString DatabaseWorker::databasePath() const
{
    return m_connection ? m_connection->path() : QString();
}

} // namespace morvi
