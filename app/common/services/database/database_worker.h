#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#ifndef Q_MOC_RUN // moc cannot parse the coroutine headers
#include <coroutine>

#include <QCoro/QCoroTask>
#endif

#include "common/services/database/database_types.h"

namespace morvi {

class DatabaseConnection;

// Settings of the worker's SQLite connection.
struct DatabaseWorkerOptions
{
    int busyTimeoutMs = 5000;
};

// A job for the worker: one statement, or several run as one transaction.
struct DbJob
{
    enum class Kind
    {
        Statement,
        Transaction,
    };
    Kind kind = Kind::Statement;
    QList<SqlStatement> statements;
};

// The database worker: one thread owning the SQLite connection. Jobs run one at a time,
// in the order they were sent; answers come back on the thread that sent them.
// The file is opened by the first job (path from the resolver, called on the worker thread):
// pragmas, then schema creation or upgrade.
class DatabaseWorker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DatabaseWorker)

public:
    using PathResolver = std::function<QString()>;

    explicit DatabaseWorker(PathResolver resolver, DatabaseWorkerOptions options = {}, QObject* parent = nullptr);
    ~DatabaseWorker() override;

    QCoro::Task<DbResult> run(DbJob job);
    QCoro::Task<DbResult> run(SqlStatement statement);

    // Sends the job without waiting for its answer (it still runs in order).
    void post(DbJob job);

    // Runs every job sent so far, then closes the connection and the file. Blocks.
    // A later job opens the file again.
    void close();
    // Runs every job sent so far (a transaction in progress commits or rolls back as a whole),
    // closes the file and joins the thread. Blocks. Later jobs are answered with an error at once.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

    // Path of the open file (empty until opened). Thread-safe snapshot.
    QString databasePath() const;

private:
    struct Awaiter;
    void dispatch(DbJob job, std::function<void(DbResult)> done);

    QThread m_thread;
    DatabaseConnection* m_connection = nullptr; // lives on m_thread
    bool m_shutDown = false;
};

} // namespace morvi
