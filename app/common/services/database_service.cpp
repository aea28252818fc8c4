#include "common/services/database_service.h"

#include <algorithm>
#include <exception>

#include <QDebug>
#include <QFileInfo>
#include <QFuture>
#include <QSet>
#include <QtConcurrent>

#include "common/services/config_service.h"
#include "common/services/database/bundled_template_sync.h"
#include "common/services/database/data_folder.h"
#include "common/services/database/database_schema.h"
#include "common/utils/app_paths.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace Qt::StringLiterals;

namespace {

// Every statement a plain read.
bool readsOnly(const DbJob& job)
{
    if (job.kind != DbJob::Kind::Statement)
        return false;
    return std::all_of(job.statements.cbegin(), job.statements.cend(), [](const SqlStatement& st) {
        return QStringView(st.sql).trimmed().startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive);
    });
}

SqlStatement tablesStatement()
{
    return {u"SELECT name FROM sqlite_master WHERE type = 'table';"_s, {}};
}

// The favourites and live-order tables, then whether configs holds any row and the names in
// order_config, in one read.
QList<SqlStatement> tablesAndDefaultsStatements()
{
    QList<SqlStatement> statements{{DatabaseSchema::createFavoritesTableSql(), {}},
                                   {DatabaseSchema::createFavoritesModeIndexSql(), {}},
                                   {DatabaseSchema::createBlueprintLiveOrdersTableSql(), {}}};
    for (const QString& sql : DatabaseSchema::createBlueprintLiveOrdersIndexSql())
        statements.append({sql, {}});
    statements.append({u"SELECT 'configs' AS source, key AS name FROM (SELECT key FROM configs LIMIT 1) "
                       "UNION ALL SELECT 'order_config', name FROM order_config"_s,
                       {}});
    return statements;
}

QString databaseFilePath()
{
    return AppPaths::joinPathSegments(
        {DataFolder::resolveDatabaseDirectory(), QString::fromLatin1(DataFolder::kDatabaseFileName)});
}

// Any thread.
void syncTemplatesInto(const QString& folder)
{
    if (const auto error = BundledBlueprintTemplates::syncInto(folder))
        qDebug().noquote() << "sync bundled blueprint templates failed: " + *error;
}

} // namespace

DatabaseService::DatabaseService(DatabaseWorkerOptions options, QObject* parent)
    : Controller(parent)
    , m_worker(std::make_unique<DatabaseWorker>(&databaseFilePath, options))
    , m_busyTimeoutMs(options.busyTimeoutMs)
{
}

DatabaseService::~DatabaseService() = default;

DatabaseService& DatabaseService::to()
{
    return find<DatabaseService>();
}

void DatabaseService::startOpening()
{
    // The first statement opens the file. The tables and defaults read does not depend on the
    // table names' answer when every table exists; otherwise it runs again after they are made.
    DbJob tables;
    tables.statements.append(tablesStatement());
    m_sentTables = m_worker->run(std::move(tables));
    DbJob defaults;
    defaults.statements = tablesAndDefaultsStatements();
    m_sentDefaults = m_worker->run(std::move(defaults));
    for (const char* read : {kOrderConfigsRead, kConfigsRead, kApiAccountsRead}) {
        DbJob job;
        job.statements.append(SqlStatement{QString::fromLatin1(read), {}});
        m_sentReads.push_back({QString::fromLatin1(read), m_worker->run(std::move(job))});
    }
}

QCoro::Task<std::optional<DbResult>> DatabaseService::takeAnswer(std::optional<QCoro::Task<DbResult>>& sent)
{
    if (!sent)
        co_return std::nullopt;
    QCoro::Task<DbResult> task = std::move(*sent);
    sent.reset();
    DbResult r = co_await std::move(task);
    if (!r.ok())
        co_return std::nullopt;
    co_return r;
}

void DatabaseService::onClose()
{
    // No new work from here on; what the worker holds runs to its end (or rolls back) and the
    // thread is joined before the service goes.
    m_worker->shutdown();
}

qint64 DatabaseService::nowSeconds()
{
    return Clock::instance().epochMs() / 1000;
}

QString DatabaseService::databasePath() const
{
    return m_worker->databasePath();
}

QCoro::Task<DbResult> DatabaseService::runChecked(DbJob job)
{
    // A change sent from here on may not be in a read sent ahead.
    if (!m_sentReads.empty() && !readsOnly(job))
        m_sentReads.clear();
    DbResult r = co_await m_worker->run(std::move(job));
    if (!r.ok()) {
        DatabaseError error(r.errorKind, r.error);
        if (r.storageFailed) {
            error.markStorageFailure();
            reportStorageFailure(r.error);
        }
        throw error;
    }
    co_return r;
}

void DatabaseService::reportStorageFailure(const QString& error)
{
    if (!m_storageFailureLogged) {
        m_storageFailureLogged = true;
        qWarning().noquote() << "[DatabaseService] a change could not be stored path=" << databasePath()
                             << "error=" << error;
    }
    emit storageFailed(error);
    // The user hears of it once, with the settings notice.
    if (auto* config = tryFind<ConfigService>())
        config->reportSettingsNotSaved(databasePath());
}

QCoro::Task<QList<DbRow>> DatabaseService::select(QString sql, QVariantList binds)
{
    const auto sent = std::find_if(m_sentReads.begin(), m_sentReads.end(),
                                   [&sql](const SentRead& read) { return read.sql == sql; });
    if (binds.isEmpty() && sent != m_sentReads.end()) {
        std::optional<QCoro::Task<DbResult>> answer = std::move(sent->answer);
        m_sentReads.erase(sent);
        std::optional<DbResult> r = co_await takeAnswer(answer);
        if (r)
            co_return std::move(r->rows);
    }
    DbJob job;
    job.statements.append(SqlStatement{std::move(sql), std::move(binds)});
    DbResult r = co_await runChecked(std::move(job));
    co_return r.rows;
}

QCoro::Task<DbResult> DatabaseService::execute(QString sql, QVariantList binds)
{
    DbJob job;
    job.statements.append(SqlStatement{std::move(sql), std::move(binds)});
    co_return co_await runChecked(std::move(job));
}

QCoro::Task<DbResult> DatabaseService::executeInOrder(QList<SqlStatement> statements)
{
    DbJob job;
    job.statements = std::move(statements);
    co_return co_await runChecked(std::move(job));
}

QCoro::Task<DbResult> DatabaseService::batch(QList<SqlStatement> statements)
{
    DbJob job;
    job.kind = DbJob::Kind::Transaction;
    job.statements = std::move(statements);
    co_return co_await runChecked(std::move(job));
}

// --- data folder --------------------------------------------------------------------

QCoro::Task<QString> DatabaseService::resolveDataDirectory()
{
    co_return DataFolder::resolveDatabaseDirectory();
}

QCoro::Task<QString> DatabaseService::ensureDataSubdirectory(QString relativePath)
{
    co_return DataFolder::ensureDataSubdirectory(relativePath);
}

QCoro::Task<void> DatabaseService::ensureBlueprintWorkspaceDirectories()
{
    co_await ensureDataSubdirectory(u"blueprint"_s);
    co_await ensureDataSubdirectory(u"blueprint/template"_s);
    co_await ensureDataSubdirectory(u"blueprint/market"_s);
}

QCoro::Task<void> DatabaseService::syncBundledBlueprintTemplates()
{
    try {
        const QString folder = co_await ensureDataSubdirectory(u"blueprint/template"_s);
        syncTemplatesInto(folder);
    } catch (const std::exception& e) {
        qDebug().noquote() << "sync bundled blueprint templates failed: " + QString::fromUtf8(e.what());
    }
}

// --- schema and start sequence ------------------------------------------------------

QCoro::Task<void> DatabaseService::ensureCoreTablesExist()
{
    std::optional<DbResult> sent = co_await takeAnswer(m_sentTables);
    QList<DbRow> rows;
    if (sent) {
        rows = std::move(sent->rows);
    } else {
        const SqlStatement st = tablesStatement();
        rows = co_await select(st.sql, st.binds);
    }
    QSet<QString> existing;
    for (const DbRow& row : rows) {
        const QString name = row.value(u"name"_s).toString().trimmed().toLower();
        if (!name.isEmpty())
            existing.insert(name);
    }
    for (const QString& table : DatabaseSchema::typedTableNames()) {
        if (!existing.contains(table.toLower())) {
            // The read sent ahead may have met the missing table.
            m_sentDefaults.reset();
            co_await execute(DatabaseSchema::createTypedTableSql(table));
        }
    }
    // A symbols table made again above needs its index too.
    if (!existing.contains(u"symbols"_s))
        co_await execute(DatabaseSchema::createSymbolsIndexSql());
}

QCoro::Task<void> DatabaseService::initTablesAndDefaults()
{
    std::optional<DbResult> sent = co_await takeAnswer(m_sentDefaults);
    DbResult read;
    if (sent)
        read = std::move(*sent);
    else
        read = co_await executeInOrder(tablesAndDefaultsStatements());
    bool anyConfig = false;
    QSet<QString> orderNames;
    for (const DbRow& row : read.rows) {
        if (row.value(u"source"_s).toString() == u"configs"_s)
            anyConfig = true;
        else
            orderNames.insert(row.value(u"name"_s).toString());
    }
    // A start on filled tables writes nothing (and so never waits for another process's write lock).
    if (!anyConfig)
        co_await insertConfigDefaults();
    const qint64 now = nowSeconds();
    static const QList<QPair<QString, QString>> orderDefaults{
        {u"acccount_model"_s, u"0"_s},
        {u"lever"_s, u"10"_s},
    };
    // A name that another process inserted meanwhile keeps its value.
    QList<SqlStatement> inserts;
    for (const QPair<QString, QString>& d : orderDefaults) {
        if (!orderNames.contains(d.first))
            inserts.append({u"INSERT OR IGNORE INTO order_config (name, value, updated_at) VALUES (?, ?, ?)"_s,
                            {d.first, d.second, now}});
    }
    if (!inserts.isEmpty())
        co_await batch(std::move(inserts));
}

QCoro::Task<void> DatabaseService::insertConfigDefaults()
{
    const qint64 now = nowSeconds();
    static const QList<QPair<QString, QString>> defaults{
        {u"marketMode"_s, u"Futures"_s},
        {u"defaultDataSource"_s, u"Binance"_s},
        {u"defaultInterval"_s, u"15m"_s},
        {u"chartSymbols"_s, u"['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT']"_s},
        {u"futuresChartSymbols"_s,
         u"[{'symbol':'BTCUSDT','mode':'USDT'},{'symbol':'ETHUSDT','mode':'USDT'},"
                        "{'symbol':'SOLUSDT','mode':'USDT'},{'symbol':'XRPUSDT','mode':'USDT'}]"_s},
    };
    // Only into an empty table, checked and written in one statement of one write transaction,
    // so two processes starting on the same file cannot both insert.
    QStringList rows;
    QVariantList binds;
    for (const QPair<QString, QString>& d : defaults) {
        rows << u"(?, ?, ?)"_s;
        binds << d.first << d.second << now;
    }
    QList<SqlStatement> insert;
    insert.append(SqlStatement{u"INSERT OR IGNORE INTO configs (key, value, updated_at) "
                               "SELECT column1, column2, column3 FROM (VALUES %1) "
                               "WHERE NOT EXISTS (SELECT 1 FROM configs)"_s.arg(rows.join(u", "_s)),
                               binds});
    co_await batch(std::move(insert));
}

QCoro::Task<void> DatabaseService::init()
{
    // The workspace folders are made, and the shipped templates compared and written on a worker
    // thread, while the database worker still opens the file. A folder that cannot be made fails
    // the start after the tables check, as the tables' own errors come first.
    std::exception_ptr folderError;
    QFuture<void> templates;
    try {
        co_await ensureBlueprintWorkspaceDirectories();
        try {
            const QString folder = co_await ensureDataSubdirectory(u"blueprint/template"_s);
            templates = QtConcurrent::run([folder] { syncTemplatesInto(folder); });
        } catch (const std::exception& e) {
            qDebug().noquote() << "sync bundled blueprint templates failed: " + QString::fromUtf8(e.what());
        }
    } catch (...) {
        folderError = std::current_exception();
    }
    // The opening (the first statement) set the connection's pragmas and brought the schema up to date.
    co_await ensureCoreTablesExist();
    if (folderError)
        std::rethrow_exception(folderError);
    co_await initTablesAndDefaults();
    templates.waitForFinished();
}

} // namespace morvi
