/*
 * Builds SQL statements with their binds, sends them as jobs to a DatabaseWorker and awaits the
 * answers; a failed job becomes a thrown DatabaseError in runChecked. startOpening sends the reads
 * of the start ahead, and init and the first matching selects take those answers or read again
 * when there is none. Symbol replacements take turns through a queue of waiting coroutines,
 * compare the stored group with the incoming rows and write the difference as one transaction. API
 * credentials pass through an installed encryptor before they are stored. Live orders are merged
 * by client order id and read back as JSON or as typed rows, also in blocks while the read still
 * runs.
 */
#include "common/services/database_service.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include <boost/json/monotonic_resource.hpp>

#include <QDebug>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QtConcurrent>

#include "common/services/config_service.h"
#include "common/services/database/bundled_template_sync.h"
#include "common/services/database/data_folder.h"
#include "common/services/database/database_schema.h"
#include "common/services/database/sqlite_native.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/app_paths.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace Qt::StringLiterals;

namespace {

// Every statement a plain read.
bool readsOnly(const DbJob& job)
{
    // Judged by the text alone, on the careful side: a transaction, or a query that begins with
    // WITH, counts as a change. Such a wrong guess costs no more than the answers sent ahead,
    // which are then read again. A job without statements counts as a read.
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
    // The tables stand before their indexes, as an index cannot be made on a table that is not
    // there.
    QList<SqlStatement> statements{{DatabaseSchema::createFavoritesTableSql(), {}},
                                   {DatabaseSchema::createFavoritesModeIndexSql(), {}},
                                   {DatabaseSchema::createBlueprintLiveOrdersTableSql(), {}}};
    for (const QString& sql : DatabaseSchema::createBlueprintLiveOrdersIndexSql())
        statements.append({sql, {}});
    // The first column tells the two sources apart. With configs filled and order_config holding
    // only lever, the rows are ('configs', some key) and ('order_config', 'lever'). One key of
    // configs is enough, since only the presence of a row counts.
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
    // An error that syncInto returns is only logged, so templates that could not be written do not
    // stop the caller.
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

// Sends five jobs without awaiting them and keeps their tasks in members: the table names, the
// tables with the defaults, and three plain reads. ensureCoreTablesExist, initTablesAndDefaults
// and select pick them up later. Without this call those methods find nothing sent and read in the
// ordinary way, so it gains time but is not a precondition.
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
        // The SQL text is kept beside the task because select finds the answer by comparing whole
        // texts. A getter must therefore pass the same constant as the loop does.
        m_sentReads.push_back({QString::fromLatin1(read), m_worker->run(std::move(job))});
    }
}

// An answer can be used once. A failed one gives nothing instead of throwing: the caller then
// repeats the work through runChecked, which raises the error if it is still there.
QCoro::Task<std::optional<DbResult>> DatabaseService::takeAnswer(std::optional<QCoro::Task<DbResult>>& sent)
{
    if (!sent)
        co_return std::nullopt;
    // Moved out and the member emptied before the await, so that another caller who comes in while
    // this one is suspended finds nothing to take, and `sent` is not touched after the suspension.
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

// Whole seconds, as used for the updated_at values and the log cutoff. Live orders take their
// times from the clock directly, in milliseconds, so the two must not be mixed.
qint64 DatabaseService::nowSeconds()
{
    return Clock::instance().epochMs() / 1000;
}

QString DatabaseService::databasePath() const
{
    return m_worker->databasePath();
}

// execute, executeInOrder, batch and the ordinary path of select end here, so their callers see a
// failed job as a DatabaseError that carries the worker's kind and text. A storage failure is
// reported before the throw, and so is heard of even when the caller catches the error.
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
    // The flag limits the log to the first failure; the signal below goes out for each one. The
    // settings notice is left out when no ConfigService is registered.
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
    // Only a read without binds can match, as those sent ahead had none. The answer is used up by
    // the first matching call; later calls of the same text read the database.
    const auto sent = std::find_if(m_sentReads.begin(), m_sentReads.end(),
                                   [&sql](const SentRead& read) { return read.sql == sql; });
    if (binds.isEmpty() && sent != m_sentReads.end()) {
        // Taken out and erased before the await: other calls may change m_sentReads while this one
        // is suspended, and the iterator would no longer be valid.
        std::optional<QCoro::Task<DbResult>> answer = std::move(sent->answer);
        m_sentReads.erase(sent);
        std::optional<DbResult> r = co_await takeAnswer(answer);
        // An answer that failed falls through to an ordinary read, which throws if it fails too.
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

// Marks the job as a transaction, for changes that must show together, such as the two updates of
// switchLoggedInApiAccount. execute and executeInOrder leave the job at its default kind.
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

// Does on the calling thread what init gives to a pool thread. A folder that cannot be made is
// logged here and not passed on.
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
        // Lower-cased on both sides of the comparison, because SQLite treats table names as equal
        // whatever their case.
        const QString name = row.value(u"name"_s).toString().trimmed().toLower();
        if (!name.isEmpty())
            existing.insert(name);
    }
    // `existing` is not added to when a table is made, so the check after the loop still sees that
    // symbols was missing and makes its index. When every table is there, nothing is executed and
    // the answer in m_sentDefaults stays usable.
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
    // Sorts the rows by their source column: a single configs row shows that table to be filled,
    // and the other rows name the order settings that are present.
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
    // Only missing names give a statement. If order_config holds lever alone, one insert is sent;
    // if both names are there, the list stays empty and no transaction is begun.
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
    // Placeholders and binds grow together, in the order key, value, time. The five defaults give
    // five groups of "(?, ?, ?)" and fifteen binds. SQLite names the columns of a VALUES list
    // column1, column2 and column3, which is what the SELECT below relies on.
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
    // A default-made future counts as finished, so the wait at the end returns at once when no
    // template task was started.
    QFuture<void> templates;
    try {
        co_await ensureBlueprintWorkspaceDirectories();
        // Two levels of failure: an error in this inner part only costs the templates and is
        // logged, while one from making the workspace folders reaches the outer handler and is
        // rethrown after the tables check.
        try {
            const QString folder = co_await ensureDataSubdirectory(u"blueprint/template"_s);
            // The closure holds its own copy of the folder name, so the task does not depend on
            // the variables of this coroutine.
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
    // Blocks until the template task has ended, so that code running after init finds its work
    // done.
    templates.waitForFinished();
}

namespace {

// Nullable stored value vs. present incoming value.
template <class T>
bool sameNullable(const std::optional<T>& stored, const std::optional<std::optional<T>>& incoming)
{
    // The outer optional says whether the field was given, the inner one whether it is null. With
    // 5 stored, an absent field counts as the same, a given null as different, and a given 5 as
    // the same.
    if (!incoming)
        return true; // absent: not compared
    return stored == *incoming;
}

// Runs `fn` on every way out of a scope: a return, an exception, or the destruction of a suspended
// coroutine that holds it.
struct ScopeExit
{
    std::function<void()> fn;
    ~ScopeExit()
    {
        if (fn)
            fn();
    }
};

QString normalisedSymbol(const QString& s)
{
    return s.trimmed().toUpper();
}

template <class Model>
QList<Model> fromRows(const QList<DbRow>& rows)
{
    QList<Model> out;
    out.reserve(rows.size());
    for (const DbRow& row : rows)
        out.append(Model::fromRow(row));
    return out;
}

// Symbol and mode of a favourite as stored; nothing when either is blank.
std::optional<QVariantList> favoriteBinds(const QString& mode, const QString& symbol)
{
    // Adding and removing share this form, so a favourite is found again however it was typed: "
    // btcusdt " with "USDT " gives BTCUSDT and USDT. The symbol comes first, as in both statements
    // that use these binds, and the mode keeps its case.
    const QString s = normalisedSymbol(symbol);
    const QString m = mode.trimmed();
    if (s.isEmpty() || m.isEmpty())
        return std::nullopt;
    return QVariantList{s, m};
}

} // namespace

// --- symbols -----------------------------------------------------------------------------

struct DatabaseService::SymbolQueueTurn
{
    DatabaseService* service;
    bool await_ready() noexcept
    {
        // A free queue is taken without suspending. Otherwise await_suspend parks the coroutine,
        // and releaseSymbolQueue later resumes it with the flag still set, so it owns the turn by
        // then. No lock guards the flag or the waiters: all users must run on one thread.
        if (service->m_symbolQueueBusy)
            return false;
        service->m_symbolQueueBusy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> h) { service->m_symbolWaiters.push_back(h); }
    void await_resume() noexcept {}
};

void DatabaseService::releaseSymbolQueue()
{
    // The flag falls only when nobody waits. With a waiter it stays set, so a caller that arrives
    // between this release and the queued resume goes to the back of the line instead of running
    // beside the waiter.
    if (m_symbolWaiters.empty()) {
        m_symbolQueueBusy = false;
        return;
    }
    // The turn passes straight to the next waiter; it resumes on a fresh turn of the loop.
    const std::coroutine_handle<> next = m_symbolWaiters.front();
    m_symbolWaiters.pop_front();
    QMetaObject::invokeMethod(this, [next]() { next.resume(); }, Qt::QueuedConnection);
}

bool DatabaseService::isSameSymbolRow(const Symbol& stored, const SymbolsCompanion& incoming)
{
    // Absent fields are treated in two ways: one of these four that is missing counts as an empty
    // text and must equal the stored one, while a missing field below is not compared, as an
    // update would not touch it either.
    if (stored.platform != incoming.platform.value_or(QString()) || stored.type != incoming.type.value_or(QString())
        || stored.mode != incoming.mode.value_or(QString()) || stored.symbol != incoming.symbol.value_or(QString()))
        return false;
    return sameNullable(stored.prefix, incoming.prefix) && sameNullable(stored.suffix, incoming.suffix)
           && sameNullable(stored.baseAsset, incoming.baseAsset) && sameNullable(stored.quoteAsset, incoming.quoteAsset)
           && sameNullable(stored.pricePlace, incoming.pricePlace) && sameNullable(stored.minTrade, incoming.minTrade)
           && sameNullable(stored.maxTrade, incoming.maxTrade) && sameNullable(stored.minLever, incoming.minLever)
           && sameNullable(stored.maxLever, incoming.maxLever) && sameNullable(stored.extra, incoming.extra);
}

QCoro::Task<void> DatabaseService::replaceSymbols(QList<SymbolsCompanion> rows, QString platform, QString type,
                                                  QString mode)
{
    // Suspends until the earlier replacements are through, so two syncs of one group cannot
    // compare against the same stored rows and then write over each other. Each turn taken must be
    // given back once, or all later calls wait for good.
    co_await SymbolQueueTurn{this};
    try {
        co_await replaceSymbolsInternal(std::move(rows), platform, type, mode);
    } catch (const std::exception& e) {
        // The failure ends here: callers are not told, and since each replacement is one
        // transaction the group is left as it was.
        qDebug().noquote() << "[DatabaseService] replaceSymbols failed platform=" << platform << "type=" << type
                           << "mode=" << mode << "error=" << e.what();
    }
    // Placed after the handler so that it is reached on success and after a caught failure alike.
    releaseSymbolQueue();
}

namespace {

// The statements that make the stored group equal to the incoming rows: one delete of the
// stale symbols, the inserts, then the updates. Unchanged rows give no statement.
QList<SqlStatement> symbolReplacementStatements(const QList<QVariantList>& storedRows, const QList<SymbolsCompanion>& rows,
                                                const QString& platform, const QString& type, const QString& mode)
{
    // The symbol alone is enough as key, because the stored rows were read for one platform, type
    // and mode.
    QHash<QString, Symbol> stored;
    stored.reserve(storedRows.size());
    for (const QVariantList& row : storedRows) {
        Symbol s = Symbol::fromValues(row);
        stored.insert(s.symbol, std::move(s)); // a later duplicate wins
    }
    QSet<QString> incomingSymbols;
    // Collected before the stale check. An empty incoming list therefore makes every stored symbol
    // stale and empties the group.
    for (const SymbolsCompanion& r : rows)
        incomingSymbols.insert(r.symbol.value_or(QString()));
    QJsonArray stale;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        if (!incomingSymbols.contains(it.key()))
            stale.append(it.key());

    QList<SqlStatement> statements;
    // The stale symbols travel as one JSON array in a single bound value, so their number does not
    // count against the limit of binds. With BTCUSDT and OLDUSDT stored and only BTCUSDT incoming,
    // the value is ["OLDUSDT"], which json_each turns back into rows.
    if (!stale.isEmpty()) {
        statements.append({u"DELETE FROM symbols WHERE platform = ? AND type = ? AND mode = ? "
                                          "AND symbol IN (SELECT value FROM json_each(?))"_s,
                           {platform, type, mode, QString::fromUtf8(QJsonDocument(stale).toJson(QJsonDocument::Compact))}});
    }
    // Rows of a catalogue mostly carry the same columns: the statement texts are made once per column
    // set (and so are prepared once by the worker).
    QHash<QString, QString> insertSql, updateSql;
    auto isKey = [](const QString& column) {
        return column == QLatin1String("platform") || column == QLatin1String("type") || column == QLatin1String("mode")
            || column == QLatin1String("symbol");
    };
    QList<SqlStatement> updates;
    // New rows by column set, in order: written many rows per statement.
    QStringList newRowOrder;
    std::map<QString, QList<QVariantList>> newRows;
    struct ChangedGroup
    {
        QList<QVariantList> rows;
        // The position in `rows` of each symbol. If one UPDATE ... FROM offered two value rows for
        // the same stored row, SQLite would pick either, so a group must hold a symbol once.
        QHash<QString, qsizetype> bySymbol;
    };
    QStringList changedRowOrder;
    std::map<QString, ChangedGroup> changedRows;
    for (const SymbolsCompanion& r : rows) {
        const QString symbol = r.symbol.value_or(QString());
        const auto found = stored.constFind(symbol);
        // An unchanged row (the usual case of a repeated sync) costs one look-up and one comparison.
        if (found != stored.cend() && DatabaseService::isSameSymbolRow(*found, r))
            continue;
        QList<QPair<QString, QVariant>> columns = r.columnMap();
        // Without the id, a stored row keeps its own and a new one is left to the table.
        columns.removeIf([](const QPair<QString, QVariant>& c) { return c.first == QLatin1String("id"); });
        // Names and binds are built in step, so the n-th name belongs to the n-th value. The list
        // ends in a comma, as in "prefix,suffix,", which the later chopped(1) takes off; the whole
        // text also serves as the key of the column set.
        QString names;
        QVariantList binds;
        binds.reserve(columns.size() + 4);
        if (found == stored.cend()) {
            for (const QPair<QString, QVariant>& c : columns) {
                names += c.first + u',';
                binds << c.second;
            }
            auto [it, added] = newRows.try_emplace(names);
            if (added)
                newRowOrder << names;
            it->second.append(std::move(binds));
        } else {
            // The key columns are what the row is found by: setting them again would only churn the index.
            for (const QPair<QString, QVariant>& c : columns) {
                if (isKey(c.first))
                    continue;
                names += c.first + u',';
                binds << c.second;
            }
            // Nothing but key columns was given, so there is nothing to set.
            if (binds.isEmpty())
                continue;
            // The symbol is the last value of each changed row, after the columns to set. The
            // UPDATE built below counts on that place when it joins on the symbol.
            binds << symbol;
            auto [it, added] = changedRows.try_emplace(names);
            if (added)
                changedRowOrder << names;
            // Of two incoming rows of one symbol the later one wins, as it would written one by one.
            if (const auto at = it->second.bySymbol.constFind(symbol); at != it->second.bySymbol.cend()) {
                it->second.rows[*at] = std::move(binds);
            } else {
                it->second.bySymbol.insert(symbol, it->second.rows.size());
                it->second.rows.append(std::move(binds));
            }
        }
    }
    // Changed rows by column set, many per statement: the stored row is found through the index by
    // the group and the symbol, the last value of each incoming row.
    for (const QString& names : changedRowOrder) {
        const QList<QVariantList>& group = changedRows[names].rows;
        const QStringList columns = names.chopped(1).split(u',');
        const qsizetype width = columns.size() + 1;
        // Limits both the rows and the bound values of one statement. Ten columns to set make a
        // width of 11, and 30,000 / 11 = 2,727 is cut to 500 rows, or 5,500 values; a width of 100
        // allows 300 rows.
        const qsizetype perStatement = std::max<qsizetype>(1, std::min<qsizetype>(500, 30'000 / width));
        const QString row = u'(' + QStringList(width, u"?"_s).join(u", "_s) + u')';
        QStringList sets;
        // For two columns a and b this gives "a = v.column1" and "b = v.column2", and the width of
        // 3 makes v.column3 the symbol.
        for (qsizetype i = 0; i < columns.size(); ++i)
            sets << u"%1 = v.column%2"_s.arg(columns[i]).arg(i + 1);
        for (qsizetype from = 0; from < group.size(); from += perStatement) {
            // The last block may be smaller: 1,200 rows go out as 500, 500 and 200.
            const qsizetype count = std::min(perStatement, group.size() - from);
            // The row count is part of the key because it sets the number of placeholders. Full
            // blocks of one column set thus share a text, and a shorter last block gets its own.
            QString& sql = updateSql[names + QString::number(count)];
            if (sql.isEmpty())
                sql = u"UPDATE symbols SET %1 FROM (VALUES %2) AS v WHERE symbols.platform = ? AND symbols.type = ? "
                      "AND symbols.mode = ? AND symbols.symbol = v.column%3"_s.arg(sets.join(u", "_s),
                                                                                   QStringList(count, row).join(u", "_s))
                          .arg(width);
            QVariantList binds;
            binds.reserve(count * width + 3);
            for (qsizetype i = from; i < from + count; ++i)
                binds += group[i];
            // Bound after all the rows, since the WHERE clause with these three marks follows the
            // VALUES list.
            binds << platform << type << mode;
            updates.append({sql, std::move(binds)});
        }
    }
    for (const QString& names : newRowOrder) {
        const QList<QVariantList>& group = newRows[names];
        // The first row speaks for the group: rows are grouped by their list of names, so they all
        // have the same width.
        const qsizetype width = group.first().size();
        if (width == 0)
            continue;
        // Well inside SQLite's limit of bound values per statement.
        const qsizetype perStatement = std::max<qsizetype>(1, std::min<qsizetype>(500, 30'000 / width));
        const QString row = u'(' + QStringList(width, u"?"_s).join(u", "_s) + u')';
        for (qsizetype from = 0; from < group.size(); from += perStatement) {
            const qsizetype count = std::min(perStatement, group.size() - from);
            QString& sql = insertSql[names + QString::number(count)];
            if (sql.isEmpty())
                sql = u"INSERT INTO symbols (%1) VALUES %2"_s.arg(names.chopped(1),
                                                                 QStringList(count, row).join(u", "_s));
            QVariantList binds;
            binds.reserve(count * width);
            for (qsizetype i = from; i < from + count; ++i)
                binds += group[i];
            statements.append({sql, std::move(binds)});
        }
    }
    // The three kinds of statement touch different symbols: the delete those that are only stored,
    // the inserts those that are only incoming, the updates those found on both sides. None undoes
    // another.
    statements += updates;
    return statements;
}

} // namespace

QCoro::Task<void> DatabaseService::replaceSymbolsInternal(QList<SymbolsCompanion> rows, QString platform,
                                                          QString type, QString mode)
{
    qDebug().noquote() << u"[DatabaseService][symbols] sync platform=%1 type=%2 mode=%3 rows=%4"_s.arg(platform, type, mode)
                              .arg(rows.size());
    // Each round reads the stored group again before it compares, because whoever held the lock
    // may have changed it. The incoming rows are passed by reference and not moved away, so that a
    // further round still has them.
    for (int retry = 0;; ++retry) {
        try {
            DbJob read;
            read.statements.append(
                SqlStatement{u"SELECT %1 FROM symbols WHERE platform = ? AND type = ? AND mode = ?"_s.arg(
                                 QLatin1String(Symbol::kSelectColumns)),
                             {platform, type, mode}, true});
            const DbResult storedRows = co_await runChecked(std::move(read));
            QList<SqlStatement> statements = symbolReplacementStatements(storedRows.values, rows, platform, type, mode);
            const qsizetype changes = statements.size();
            // Begin and commit even when nothing changed: readers see before or after, never between.
            co_await batch(std::move(statements));
            qDebug().noquote() << u"[DatabaseService][symbols] synced platform=%1 type=%2 mode=%3 statements=%4"_s
                                      .arg(platform, type, mode)
                                      .arg(changes);
            co_return;
        } catch (const DatabaseError& e) {
            // Only a locked database is worth another try. After the first attempt and three
            // repeats the error goes on to replaceSymbols, which logs it.
            if (!e.isLocked() || retry >= 3)
                throw;
        }
        // Waits 300, 600 and then 900 ms. It stands after the handler because C++ does not allow
        // co_await inside a catch block.
        co_await sleepFor(300 * (retry + 1));
    }
}

// --- API accounts ----------------------------------------------------------------------------

void DatabaseService::setCredentialEncryptor(CredentialEncryptor encryptor)
{
    // Until an encryptor is installed, storing a key or a secret throws, as encryptCredential has
    // nothing to work with.
    m_encryptor = std::move(encryptor);
}

EncryptedText DatabaseService::encryptCredential(const QString& plain, bool emptyGivesEmpty) const
{
    // An empty text that may stay empty needs no encryptor. In the other cases a missing encryptor
    // or a failed encryption throws, so no caller goes on to store a credential without its cipher
    // text.
    if (emptyGivesEmpty && plain.isEmpty())
        return {};
    if (!m_encryptor)
        throw DatabaseError(DbErrorKind::Other, u"no credential cipher installed"_s);
    const std::optional<EncryptedText> e = m_encryptor(plain);
    if (!e)
        throw DatabaseError(DbErrorKind::Other, u"credential encryption failed"_s);
    return *e;
}

QVariantList DatabaseService::encryptedCredentialBinds(const QString& apiKey, const QString& apiSecret,
                                                       const QString& apiPassphrase) const
{
    // An empty passphrase is stored empty; key and secret are always encrypted.
    const EncryptedText key = encryptCredential(apiKey, false);
    const EncryptedText secret = encryptCredential(apiSecret, false);
    const EncryptedText passphrase = encryptCredential(apiPassphrase, true);
    // Nine values, in the order cipher, nonce, mac for each credential. Both statements that store
    // them list their columns in this order; a change in one place alone would put values in the
    // wrong columns without an error.
    return {key.cipher, key.nonce, key.mac, secret.cipher, secret.nonce, secret.mac,
            passphrase.cipher, passphrase.nonce, passphrase.mac};
}

QCoro::Task<QList<ApiAccount>> DatabaseService::getApiAccounts()
{
    // Passes the constant that startOpening also sent, so the first call may get the answer
    // already read. getConfigs and getOrderConfigs work the same way.
    const QList<DbRow> rows = co_await select(QString::fromLatin1(kApiAccountsRead));
    co_return fromRows<ApiAccount>(rows);
}

QCoro::Task<void> DatabaseService::upsertApiAccount(QString platform, QString name, QString apiKey, QString apiSecret,
                                                    QString apiPassphrase)
{
    // Encrypt first: a cipher failure writes nothing.
    const QVariantList credentials = encryptedCredentialBinds(apiKey, apiSecret, apiPassphrase);
    QVariantList binds{platform, name};
    // The nine credential values are appended one by one, not as a nested list, which with
    // platform, name and the time makes twelve binds for twelve marks. On a conflict the account
    // gets the new credentials, its last check and message are emptied, and the plain-text columns
    // are written empty in both cases.
    binds << credentials << nowSeconds();
    co_await execute(u"INSERT INTO api_accounts (platform, name, status, is_default, last_checked_at, message, "
                       "api_key, api_secret, api_passphrase, api_key_cipher, api_key_nonce, api_key_mac, "
                       "api_secret_cipher, api_secret_nonce, api_secret_mac, api_passphrase_cipher, "
                       "api_passphrase_nonce, api_passphrase_mac, updated_at) "
                       "VALUES (?, ?, 1, 1, '', '', '', '', '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT (platform, name) DO UPDATE SET status = 1, is_default = 1, last_checked_at = '', "
                       "message = '', api_key = '', api_secret = '', api_passphrase = '', "
                       "api_key_cipher = excluded.api_key_cipher, api_key_nonce = excluded.api_key_nonce, "
                       "api_key_mac = excluded.api_key_mac, api_secret_cipher = excluded.api_secret_cipher, "
                       "api_secret_nonce = excluded.api_secret_nonce, api_secret_mac = excluded.api_secret_mac, "
                       "api_passphrase_cipher = excluded.api_passphrase_cipher, "
                       "api_passphrase_nonce = excluded.api_passphrase_nonce, "
                       "api_passphrase_mac = excluded.api_passphrase_mac, updated_at = excluded.updated_at"_s,
                     binds);
}

QCoro::Task<void> DatabaseService::updateApiAccountCredentials(qint64 id, QString apiKey, QString apiSecret,
                                                               QString apiPassphrase)
{
    QVariantList binds = encryptedCredentialBinds(apiKey, apiSecret, apiPassphrase);
    // The time and the id follow the nine credential values, as their marks do. Status, name and
    // the result of the last check are left alone, and an unknown id changes no row.
    binds << nowSeconds() << id;
    co_await execute(u"UPDATE api_accounts SET api_key_cipher = ?, api_key_nonce = ?, api_key_mac = ?, "
                                    "api_secret_cipher = ?, api_secret_nonce = ?, api_secret_mac = ?, "
                                    "api_passphrase_cipher = ?, api_passphrase_nonce = ?, api_passphrase_mac = ?, "
                                    "api_key = '', api_secret = '', api_passphrase = '', updated_at = ? WHERE id = ?"_s, binds);
}

QCoro::Task<void> DatabaseService::updateApiAccountVerifyInfo(QString platform, QString name, QString lastCheckedAt,
                                                              std::optional<QString> message,
                                                              std::optional<int> status)
{
    // Each clause is added together with its bind, so the two lists stay aligned. With a message
    // and no status there are five binds: the check time, the message, the current time, the
    // platform and the name. A message that is given but empty clears the stored one, while an
    // absent one keeps it.
    QStringList sets{u"last_checked_at = ?"_s};
    QVariantList binds{lastCheckedAt};
    if (message) {
        sets << u"message = ?"_s;
        binds << *message;
    }
    if (status) {
        sets << u"status = ?"_s;
        binds << *status;
    }
    sets << u"updated_at = ?"_s;
    binds << nowSeconds() << platform << name;
    co_await execute(u"UPDATE api_accounts SET %1 WHERE platform = ? AND name = ?"_s
                         .arg(sets.join(u", "_s)),
                     binds);
}

QCoro::Task<void> DatabaseService::updateApiAccountName(QString platform, QString oldName, QString newName)
{
    const QVariantList binds{newName, nowSeconds(), platform, oldName};
    // The upsert's ON CONFLICT needs platform and name to be unique together, so a new name
    // already used on that platform makes this fail and throw. An old name that is not found
    // changes nothing and gives no error.
    co_await execute(u"UPDATE api_accounts SET name = ?, updated_at = ? WHERE platform = ? AND name = ?"_s, binds);
}

QCoro::Task<void> DatabaseService::deleteApiAccount(QString platform, QString name)
{
    const QVariantList binds{platform, name};
    co_await execute(u"DELETE FROM api_accounts WHERE platform = ? AND name = ?"_s, binds);
}

QCoro::Task<void> DatabaseService::switchLoggedInApiAccount(QString platform, QString name)
{
    // The first statement clears the marks of the accounts of all platforms, the second sets them
    // on one. As one transaction, no reader sees the state in between. A name that matches no row
    // leaves no account marked.
    QList<SqlStatement> statements;
    statements.append(SqlStatement{u"UPDATE api_accounts SET status = 0, is_default = 0"_s, QVariantList()});
    QVariantList binds;
    binds << nowSeconds() << platform << name;
    statements.append(SqlStatement{
        u"UPDATE api_accounts SET status = 1, is_default = 1, updated_at = ? WHERE platform = ? AND name = ?"_s, binds});
    co_await batch(std::move(statements));
}

// --- settings, logs, favourites -------------------------------------------------------------

QCoro::Task<void> DatabaseService::upsertConfig(QString value)
{
    // The key is fixed: this writes marketMode and no other setting.
    const QVariantList binds{u"marketMode"_s, value, nowSeconds()};
    co_await execute(u"INSERT INTO configs (key, value, updated_at) VALUES (?, ?, ?) "
                                    "ON CONFLICT(key) DO UPDATE SET key = excluded.key, value = excluded.value, "
                                    "updated_at = excluded.updated_at"_s, binds);
}

QCoro::Task<QList<Config>> DatabaseService::getConfigs()
{
    const QList<DbRow> rows = co_await select(QString::fromLatin1(kConfigsRead));
    co_return fromRows<Config>(rows);
}

QCoro::Task<QList<OrderConfig>> DatabaseService::getOrderConfigs()
{
    const QList<DbRow> rows = co_await select(QString::fromLatin1(kOrderConfigsRead));
    co_return fromRows<OrderConfig>(rows);
}

QCoro::Task<void> DatabaseService::upsertOrderConfig(QString name, QString value)
{
    const QVariantList binds{name, value, nowSeconds()};
    co_await execute(u"INSERT INTO order_config (name, value, updated_at) VALUES (?, ?, ?) "
                                    "ON CONFLICT(name) DO UPDATE SET value = excluded.value, "
                                    "updated_at = excluded.updated_at"_s, binds);
}

QCoro::Task<void> DatabaseService::insertLog(QString message)
{
    const QVariantList binds{message};
    co_await execute(u"INSERT INTO logs (type, status_code, message) VALUES ('network', 0, ?)"_s, binds);
}

QCoro::Task<void> DatabaseService::cleanupLogsAttempt()
{
    // Old rows go first and the count is taken afterwards, so the row limit applies to what is
    // left. The steps are separate jobs; a repeat after a failure is harmless, since each works
    // from the rows it then finds.
    const qint64 cutoff = nowSeconds() - kLogRetentionSeconds;
    const QVariantList binds{cutoff};
    co_await execute(u"DELETE FROM logs WHERE create_at < ?"_s, binds);
    const QList<DbRow> counted = co_await select(u"SELECT COUNT(*) AS c FROM logs"_s);
    const qint64 count = counted.isEmpty() ? 0 : counted.first().value(u"c"_s).toLongLong();
    if (count > kLogRowLimit) {
        // The surplus is the number of rows to delete, oldest first. With 40 rows above
        // kLogRowLimit the inner select names the 40 earliest.
        const QVariantList binds{count - kLogRowLimit};
        co_await execute(u"DELETE FROM logs WHERE id IN (SELECT id FROM logs ORDER BY create_at ASC LIMIT ?)"_s, binds);
    }
}

QCoro::Task<void> DatabaseService::cleanupLogs()
{
    // A call that comes while another cleanup is running or waiting for a retry returns at once,
    // without an error.
    if (m_cleanupRunning)
        co_return;
    m_cleanupRunning = true;
    // Clears the flag on the normal return and when the last error is thrown; a flag left set
    // would turn later calls into no-ops.
    ScopeExit clearFlag{[this] { m_cleanupRunning = false; }};
    // One wait for each of the three retries. At the fourth failure `retry` is 3 and the error is
    // thrown, so the index stays within 0 to 2.
    static const qint64 waits[] = {100, 300, 800};
    for (int retry = 0;; ++retry) {
        try {
            co_await cleanupLogsAttempt();
            co_return;
        } catch (const DatabaseError& e) {
            if (!e.isSqliteError() || retry >= 3)
                throw;
        }
        co_await sleepFor(waits[retry]);
    }
}

QCoro::Task<QStringList> DatabaseService::getFavoriteSymbols(QString mode)
{
    const QString m = mode.trimmed();
    if (m.isEmpty())
        co_return QStringList{};
    const QVariantList binds{m};
    const QList<DbRow> rows = co_await select(u"SELECT symbol FROM favorites WHERE mode = ? ORDER BY id DESC;"_s, binds);
    QStringList out;
    for (const DbRow& row : rows) {
        // Normalised on reading too, so a row stored in another form comes out as favoriteBinds
        // would write it. Blank ones are left out.
        const QString s = normalisedSymbol(row.value(u"symbol"_s).toString());
        if (!s.isEmpty())
            out << s;
    }
    co_return out;
}

QCoro::Task<void> DatabaseService::addFavoriteSymbol(QString mode, QString symbol)
{
    const std::optional<QVariantList> binds = favoriteBinds(mode, symbol);
    if (!binds)
        co_return;
    co_await execute(u"INSERT OR IGNORE INTO favorites(symbol, mode) VALUES(?, ?);"_s, *binds);
}

QCoro::Task<void> DatabaseService::removeFavoriteSymbol(QString mode, QString symbol)
{
    const std::optional<QVariantList> binds = favoriteBinds(mode, symbol);
    if (!binds)
        co_return;
    co_await execute(u"DELETE FROM favorites WHERE symbol = ? AND mode = ?;"_s, *binds);
}

// --- strategy live orders ------------------------------------------------------------------

namespace {

// The order is a contract: kLiveOrderKeys has the JSON name at the same place,
// upsertBlueprintLiveOrder binds its twenty values in this order, and liveOrderRowToJson takes the
// account key and platform from places 4 and 5. A column added or moved here must be changed there
// too.
const char* const kLiveOrderColumns[] = {
    "client_order_id", "exchange_order_id", "request_id", "mount_id",     "account_key",    "platform", "market_type",
    "runtime_mode",    "symbol",            "side",       "order_type",   "quantity",       "price",    "intent_id",
    "source_node_id",  "status",            "reason",     "raw_json",     "created_at_ms", "updated_at_ms",
};
const char* const kLiveOrderKeys[] = {
    "clientOrderId", "exchangeOrderId", "requestId", "mountId",   "accountKey",  "platform",    "marketType",
    "runtimeMode",   "symbol",          "side",      "orderType", "quantity",    "price",       "intentId",
    "sourceNodeId",  "status",          "reason",    "rawJson",   "createdAtMs", "updatedAtMs",
};

// Statuses after which an order never changes again.
const char* const kFinalStatuses = "('filled', 'cancelled', 'canceled', 'rejected')";

// One statement: insert, or merge into the stored row. A non-empty text and a positive
// quantity or price take over; a close keeps its type against a plain market or limit,
// and a final status is never replaced by a non-final one.
QString liveOrderUpsertSql()
{
    // Built by the first call and kept, as the text does not depend on the order being stored.
    static const QString sql = [] {
        QStringList columns, marks, sets;
        for (const char* c : kLiveOrderColumns) {
            columns << QLatin1String(c);
            marks << u"?"_s;
        }
        const auto textRule = [](const QString& c) {
            return u"%1 = CASE WHEN excluded.%1 = '' THEN blueprint_live_orders.%1 ELSE excluded.%1 END"_s.arg(c);
        };
        for (const char* c : {"exchange_order_id", "request_id", "mount_id", "account_key", "platform", "market_type",
                              "runtime_mode", "symbol", "side", "intent_id", "source_node_id", "reason", "raw_json"})
            sets << textRule(QLatin1String(c));
        // With close_position stored, an incoming "MARKET" leaves it as it is, while another
        // non-empty type replaces it. The comparison ignores the case of the incoming type.
        sets << u"order_type = CASE WHEN blueprint_live_orders.order_type = 'close_position' "
                "AND lower(excluded.order_type) IN ('market', 'limit') "
                "THEN blueprint_live_orders.order_type "
                "WHEN excluded.order_type = '' THEN blueprint_live_orders.order_type "
                "ELSE excluded.order_type END"_s;
        // Zero or less counts as not given: a report without a price keeps the stored one.
        for (const char* c : {"quantity", "price"})
            sets << u"%1 = CASE WHEN excluded.%1 > 0 THEN excluded.%1 ELSE blueprint_live_orders.%1 END"_s.arg(
                QLatin1String(c));
        // A stored "filled" outlasts a late "new", but one final status may replace another, such
        // as "canceled" after "filled". An empty status changes nothing.
        sets << u"status = CASE WHEN excluded.status = '' THEN blueprint_live_orders.status "
                "WHEN lower(blueprint_live_orders.status) IN %1 "
                "AND lower(excluded.status) NOT IN %1 THEN blueprint_live_orders.status "
                "ELSE excluded.status END"_s.arg(QLatin1String(kFinalStatuses));
        // created_at_ms is in none of these rules, so a merged order keeps the time of its first
        // insert, while the update time is taken over each time.
        sets << u"updated_at_ms = excluded.updated_at_ms"_s;
        return u"INSERT INTO blueprint_live_orders (%1) VALUES (%2) "
               "ON CONFLICT(client_order_id) DO UPDATE SET %3"_s.arg(columns.join(u", "_s), marks.join(u", "_s),
                                                                     sets.join(u", "_s));
    }();
    return sql;
}

// One row read with the columns of kLiveOrderColumns, in their order, into `storage`.
Json liveOrderRowToJson(const QVariantList& row, const boost::json::storage_ptr& storage)
{
    JsonObject out(std::size(kLiveOrderColumns), storage);
    // Stops at the shorter of the two, so a row with fewer values gives an object with fewer keys
    // and nothing is read past its end.
    for (std::size_t i = 0; i < std::size(kLiveOrderColumns) && i < std::size_t(row.size()); ++i) {
        const QVariant& v = row.at(qsizetype(i));
        const std::string_view key = kLiveOrderKeys[i];
        if (key == "quantity" || key == "price") {
            out[key] = v.toDouble();
        } else if (key == "createdAtMs" || key == "updatedAtMs") {
            out[key] = v.toLongLong();
        } else if (v.metaType() == QMetaType::fromType<QByteArray>()) {
            // Text that arrives as bytes is copied into the JSON string directly, without the way
            // through QString and back that the other branch takes.
            const QByteArray& text = *static_cast<const QByteArray*>(v.constData());
            out[key] = std::string_view(text.constData(), std::size_t(text.size()));
        } else {
            const QByteArray text = v.toString().toUtf8();
            out[key] = std::string_view(text.constData(), std::size_t(text.size()));
        }
    }
    // Rows written under the older "id:<id>" key are read in the one key form.
    out["accountKey"] = AccountKeyUtils::canonical(row.value(4).toString(), row.value(5).toString()).toStdString();
    return out;
}

} // namespace

QCoro::Task<void> DatabaseService::upsertBlueprintLiveOrder(BlueprintLiveOrderRecord r)
{
    // Both ids are needed: the first is what the upsert merges on, the second what the reads
    // select by. If either is blank after trimming, nothing is stored and no error is given.
    const QString clientOrderId = r.clientOrderId.trimmed();
    const QString mountId = r.mountId.trimmed();
    if (clientOrderId.isEmpty() || mountId.isEmpty())
        co_return;
    // Bound to both time columns. An insert uses both; a merge takes just the update time.
    const qint64 time = r.timeMs.value_or(Clock::instance().epochMs());
    // Trimming matters for the merge: a text of spaces becomes empty and so counts as not given,
    // instead of replacing a stored value.
    const QVariantList binds{
        clientOrderId,
        r.exchangeOrderId.trimmed(),
        r.requestId.trimmed(),
        mountId,
        r.accountKey.trimmed(),
        r.platform.trimmed(),
        r.marketType.trimmed(),
        r.runtimeMode.trimmed(),
        r.symbol.trimmed().toUpper(),
        r.side.trimmed().toUpper(),
        r.orderType.trimmed(),
        r.quantity,
        r.price,
        r.intentId.trimmed(),
        r.sourceNodeId.trimmed(),
        r.status.trimmed(),
        r.reason.trimmed(),
        r.rawJson.trimmed(),
        time,
        time,
    };
    co_await execute(liveOrderUpsertSql(), binds);
}

QCoro::Task<std::vector<Json>> DatabaseService::getBlueprintLiveOrders(int limit, QString mountId)
{
    const QString m = mountId.trimmed();
    if (m.isEmpty())
        co_return std::vector<Json>{};
    // A limit of 0 or below becomes 1, and 5,000 becomes 1,000. Without the lower bound a negative
    // number would reach SQLite, where it means no limit.
    const int clamped = std::clamp(limit, 1, 1000);
    static const QString sql = [] {
        QStringList columns;
        for (const char* c : kLiveOrderColumns)
            columns << QLatin1String(c);
        return u"SELECT %1 FROM blueprint_live_orders WHERE mount_id = ? ORDER BY updated_at_ms DESC LIMIT ?"_s.arg(
            columns.join(u", "_s));
    }();
    // Value lists, not a map per row: the window reads up to 1,000 rows every few seconds.
    QList<SqlStatement> statements{SqlStatement{sql, QVariantList{m, clamped}, true}};
    const DbResult result = co_await executeInOrder(std::move(statements));
    // The rows of one read live and go together: one arena for all of them.
    const boost::json::storage_ptr arena = boost::json::make_shared_resource<boost::json::monotonic_resource>();
    // Each value shares ownership of the arena, so keeping a single row keeps the memory of the
    // whole read. The arena has no locking of its own: rows of one read must not be changed on two
    // threads at once.
    std::vector<Json> out;
    out.reserve(std::size_t(result.values.size()));
    for (const QVariantList& row : result.values)
        out.push_back(liveOrderRowToJson(row, arena));
    co_return out;
}

namespace {

// One statement for the whole read and the read of recent rows, kept prepared by the worker; the index on
// (mount_id, updated_at_ms) gives the order without a sort.
const QString& liveOrderRowsSql()
{
    // readLiveOrderRow fetches these columns by number, 0 to 11, so the list and that function
    // must change together. The rowid settles the order of rows with the same update time. A low
    // enough lower bound on the time gives the whole read.
    static const QString sql =
        u"SELECT rowid, exchange_order_id, runtime_mode, symbol, side, order_type, status, raw_json, quantity, price, "
        "created_at_ms, updated_at_ms FROM blueprint_live_orders WHERE mount_id = ? AND updated_at_ms >= ? "
        "ORDER BY updated_at_ms DESC, rowid DESC LIMIT ?"_s;
    return sql;
}

// The current row of that statement, straight from SQLite. The short texts repeat from row to row (a mount trades
// a few symbols, sides and statuses): equal to those of `last`, they share its bytes.
BlueprintLiveOrderRow readLiveOrderRow(sqlite3_stmt* q, const BlueprintLiveOrderRow* last)
{
    // Called only for rows of a statement the worker ran through these functions.
    const SqliteNative& sql = *SqliteNative::get();
    const auto text = [q, &sql](int column, const QByteArray* previous) {
        // Asked for the text first and the size second, as SQLite wants it: the size then belongs
        // to the UTF-8 form just made. The pointer holds only until the statement moves on, so the
        // bytes are copied below.
        const char* data = reinterpret_cast<const char*>(sql.column_text(q, column));
        const qsizetype size = sql.column_bytes(q, column);
        // For an empty text `data` may be null, so the size is tested before memcmp is reached.
        // Returning the previous array shares its bytes and allocates nothing.
        if (previous && previous->size() == size
            && (size == 0 || std::memcmp(previous->constData(), data, std::size_t(size)) == 0))
            return *previous;
        return QByteArray(data, size);
    };
    BlueprintLiveOrderRow r;
    r.rowId = sql.column_int64(q, 0);
    // Not compared with the row before, nor is the raw JSON: a match is not to be expected there,
    // and the comparison would be wasted.
    r.exchangeOrderId = text(1, nullptr);
    r.runtimeMode = text(2, last ? &last->runtimeMode : nullptr);
    r.symbol = text(3, last ? &last->symbol : nullptr);
    r.side = text(4, last ? &last->side : nullptr);
    r.orderType = text(5, last ? &last->orderType : nullptr);
    r.status = text(6, last ? &last->status : nullptr);
    r.rawJson = text(7, nullptr);
    r.quantity = sql.column_double(q, 8);
    r.price = sql.column_double(q, 9);
    r.createdAtMs = sql.column_int64(q, 10);
    r.updatedAtMs = sql.column_int64(q, 11);
    return r;
}

} // namespace

QCoro::Task<std::vector<BlueprintLiveOrderRow>> DatabaseService::getBlueprintLiveOrderRows(int limit, QString mountId,
                                                                                         qint64 updatedFromMs)
{
    const QString m = mountId.trimmed();
    if (m.isEmpty())
        co_return std::vector<BlueprintLiveOrderRow>{};
    const int clamped = std::clamp(limit, 1, 1000);
    // Grown as the rows come: a reload of the recent rows reads few.
    auto out = std::make_shared<std::vector<BlueprintLiveOrderRow>>();
    SqlStatement statement{liveOrderRowsSql(), QVariantList{m, updatedFromMs, clamped}, true};
    statement.readRow = [out](sqlite3_stmt* q) {
        // The new row is complete before push_back starts, so the pointer to the last row is no
        // longer in use when the vector grows and moves its rows.
        out->push_back(readLiveOrderRow(q, out->empty() ? nullptr : &out->back()));
    };
    QList<SqlStatement> statements{std::move(statement)};
    co_await executeInOrder(std::move(statements));
    // The await has ended by now and the callback no longer adds rows, so the vector can be moved
    // out.
    co_return std::move(*out);
}

QCoro::Task<void> DatabaseService::readBlueprintLiveOrderRows(
    int limit, QString mountId, qint64 updatedFromMs, std::function<void(std::vector<BlueprintLiveOrderRow>)> onRows)
{
    const QString m = mountId.trimmed();
    if (m.isEmpty() || !onRows)
        co_return;
    const int clamped = std::clamp(limit, 1, 1000);
    // Small enough that the caller starts on the first rows soon, large enough that few hand-overs are queued.
    constexpr std::size_t kRowsPerHandOver = 64;
    // The state that passes from one row to the next. It is shared by pointer because both the row
    // callback and this coroutine use it, the latter for the rows left at the end.
    struct Pending
    {
        std::vector<BlueprintLiveOrderRow> rows;
        BlueprintLiveOrderRow last;
        bool any = false;
    };
    auto pending = std::make_shared<Pending>();
    pending->rows.reserve(kRowsPerHandOver);
    auto take = std::make_shared<std::function<void(std::vector<BlueprintLiveOrderRow>)>>(std::move(onRows));
    SqlStatement statement{liveOrderRowsSql(), QVariantList{m, updatedFromMs, clamped}, true};
    // Handed over on this thread, queued ahead of the read's own end; the service outlives its worker's jobs.
    statement.readRow = [pending, take, self = this](sqlite3_stmt* q) {
        // The row before is the last one pending or, just after a hand-over, the copy kept in
        // `last`. For the very first row there is none, and each text is copied.
        const BlueprintLiveOrderRow* last =
            !pending->rows.empty() ? &pending->rows.back() : pending->any ? &pending->last : nullptr;
        pending->rows.push_back(readLiveOrderRow(q, last));
        if (pending->rows.size() < kRowsPerHandOver)
            return;
        // The next rows share the texts of the last one handed over.
        pending->last = pending->rows.back();
        pending->any = true;
        QMetaObject::invokeMethod(
            self, [take, rows = std::move(pending->rows)]() mutable { (*take)(std::move(rows)); },
            Qt::QueuedConnection);
        // The old vector went into the queued call, so the next block starts with an empty one of
        // its own.
        pending->rows = {};
        pending->rows.reserve(kRowsPerHandOver);
    };
    QList<SqlStatement> statements{std::move(statement)};
    // Of 150 rows, two blocks of 64 are queued during the read and the last 22 are passed on
    // below; of 128 rows nothing is left over. A read without rows does not call onRows at all. If
    // the read fails, this throws and the rows still pending are not handed over.
    co_await executeInOrder(std::move(statements));
    if (!pending->rows.empty())
        (*take)(std::move(pending->rows));
}

QCoro::Task<std::optional<Json>> DatabaseService::findBlueprintLiveOrderIdentity(QString clientOrderId,
                                                                                 QString exchangeOrderId,
                                                                                 QString requestId)
{
    const QString c = clientOrderId.trimmed();
    const QString e = exchangeOrderId.trimmed();
    const QString q = requestId.trimmed();
    if (c.isEmpty() && e.isEmpty() && q.isEmpty())
        co_return std::nullopt;
    // Each id is bound twice, once for the test that it is not empty. Without that test a blank id
    // would match all orders stored without one: a search by request id alone would find any order
    // whose exchange_order_id is ''. Of several matches the one updated last is returned.
    const QVariantList binds{c, c, e, e, q, q};
    const QList<DbRow> rows = co_await select(u"SELECT client_order_id, exchange_order_id, request_id, mount_id FROM blueprint_live_orders "
                       "WHERE (? <> '' AND client_order_id = ?) OR (? <> '' AND exchange_order_id = ?) "
                       "OR (? <> '' AND request_id = ?) ORDER BY updated_at_ms DESC LIMIT 1"_s, binds);
    if (rows.isEmpty())
        co_return std::nullopt;
    const DbRow& row = rows.first();
    JsonObject id;
    id["clientOrderId"] = row.value(u"client_order_id"_s).toString().toStdString();
    id["exchangeOrderId"] = row.value(u"exchange_order_id"_s).toString().toStdString();
    id["requestId"] = row.value(u"request_id"_s).toString().toStdString();
    id["mountId"] = row.value(u"mount_id"_s).toString().toStdString();
    co_return id;
}

} // namespace morvi
