#pragma once

#include <functional>

#include <deque>
#include <memory>
#include <limits>
#include <optional>
#include <vector>

#include <QList>
#include <QString>
#include <QVariantList>

#ifndef Q_MOC_RUN // moc cannot parse the coroutine headers
#include <coroutine>

#include <QCoro/QCoroTask>
#endif

#include "common/services/database/database_models.h"
#include "common/services/database/database_types.h"
#include "common/services/database/database_worker.h"
#include "global/controller.h"
#include "global/json.h"

namespace morvi {

// The local database: the data folder, the file database.db with its schema, and the
// stores over its tables. Statements run on the database worker, in the order sent.
// Operations fail by throwing DatabaseError (statement errors) or DataFolderError (folders).
class DatabaseService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DatabaseService)

public:
    explicit DatabaseService(DatabaseWorkerOptions options = {}, QObject* parent = nullptr);
    ~DatabaseService() override;

    static DatabaseService& to();

    // Opens the file (first statement), checks the tables, prepares the workspace
    // folders, creates the raw tables and writes the default rows.
    QCoro::Task<void> init();
    // Opens the file on the worker thread at once (folder, pragmas, schema) without waiting,
    // and sends init's first reads behind it, so init finds them answered.
    void startOpening();

    // --- statements ---------------------------------------------------------------
    DatabaseWorker& worker() { return *m_worker; }
    QCoro::Task<QList<DbRow>> select(QString sql, QVariantList binds = {});
    QCoro::Task<DbResult> execute(QString sql, QVariantList binds = {});
    // The statements run one after another in one job, up to the first that fails.
    QCoro::Task<DbResult> executeInOrder(QList<SqlStatement> statements);
    // The statements run as one transaction: all or nothing.
    QCoro::Task<DbResult> batch(QList<SqlStatement> statements);
    // Path of the open file; empty until the first statement opened it.
    QString databasePath() const;

    // --- data folder --------------------------------------------------------------
    QCoro::Task<QString> resolveDataDirectory();
    // Relative to the data folder; ".." parts and absolute paths are refused.
    QCoro::Task<QString> ensureDataSubdirectory(QString relativePath);
    QCoro::Task<void> ensureBlueprintWorkspaceDirectories();
    // Copies the shipped strategy templates into blueprint/template; never fails.
    QCoro::Task<void> syncBundledBlueprintTemplates();

    // --- schema ---------------------------------------------------------------------
    // Creates every missing typed table with its full declaration.
    QCoro::Task<void> ensureCoreTablesExist();

    // --- symbols --------------------------------------------------------------------
    // Makes the stored rows of (platform, type, mode) equal to rows, writing only what changed.
    // Queued behind earlier replacements; never fails for the caller.
    QCoro::Task<void> replaceSymbols(QList<SymbolsCompanion> rows, QString platform, QString type, QString mode);
    static bool isSameSymbolRow(const Symbol& stored, const SymbolsCompanion& incoming);

    // --- API accounts ---------------------------------------------------------------
    void setCredentialEncryptor(CredentialEncryptor encryptor);
    QCoro::Task<QList<ApiAccount>> getApiAccounts();
    QCoro::Task<void> upsertApiAccount(QString platform, QString name, QString apiKey, QString apiSecret,
                                       QString apiPassphrase);
    QCoro::Task<void> updateApiAccountCredentials(qint64 id, QString apiKey, QString apiSecret, QString apiPassphrase);
    QCoro::Task<void> updateApiAccountVerifyInfo(QString platform, QString name, QString lastCheckedAt,
                                                 std::optional<QString> message = std::nullopt,
                                                 std::optional<int> status = std::nullopt);
    QCoro::Task<void> updateApiAccountName(QString platform, QString oldName, QString newName);
    QCoro::Task<void> deleteApiAccount(QString platform, QString name);
    QCoro::Task<void> switchLoggedInApiAccount(QString platform, QString name);

    // --- settings, logs, favourites -------------------------------------------------
    // Stores the market mode (configs row "marketMode").
    QCoro::Task<void> upsertConfig(QString value);
    QCoro::Task<QList<Config>> getConfigs();
    QCoro::Task<QList<OrderConfig>> getOrderConfigs();
    QCoro::Task<void> upsertOrderConfig(QString name, QString value);
    QCoro::Task<void> insertLog(QString message);
    // Retention: rows older than 30 days go, and beyond 50,000 rows the oldest.
    // Returns at once while another clean-up runs.
    QCoro::Task<void> cleanupLogs();
    bool isCleanupRunning() const { return m_cleanupRunning; }
    QCoro::Task<QStringList> getFavoriteSymbols(QString mode);
    QCoro::Task<void> addFavoriteSymbol(QString mode, QString symbol);
    QCoro::Task<void> removeFavoriteSymbol(QString mode, QString symbol);

    // --- strategy live orders -------------------------------------------------------
    QCoro::Task<void> upsertBlueprintLiveOrder(BlueprintLiveOrderRecord record);
    // Rows of one mount, newest first; limit clamped to 1..1000.
    QCoro::Task<std::vector<Json>> getBlueprintLiveOrders(int limit, QString mountId);
    // The same rows with only the columns trades are paired from; with `updatedFromMs`, only the rows last
    // updated at or after it.
    QCoro::Task<std::vector<BlueprintLiveOrderRow>> getBlueprintLiveOrderRows(
        int limit, QString mountId, qint64 updatedFromMs = std::numeric_limits<qint64>::min());
    // The same rows handed to `onRows` on this service's thread in order, a few at a time while the worker still
    // reads the others; the last of them before the task ends.
    QCoro::Task<void> readBlueprintLiveOrderRows(int limit, QString mountId, qint64 updatedFromMs,
                                                 std::function<void(std::vector<BlueprintLiveOrderRow>)> onRows);
    // {clientOrderId, exchangeOrderId, requestId, mountId} of the latest matching row.
    QCoro::Task<std::optional<Json>> findBlueprintLiveOrderIdentity(QString clientOrderId, QString exchangeOrderId,
                                                                     QString requestId);

    // Retention constants.
    static constexpr qint64 kLogRetentionSeconds = 2'592'000;
    static constexpr qint64 kLogRowLimit = 50'000;

signals:
    // The storage refused a statement (full or read-only disk, I/O error, file or folder gone).
    void storageFailed(const QString& error);

protected:
    void onClose() override;

private:
    struct SymbolQueueTurn;
    void reportStorageFailure(const QString& error);

    QCoro::Task<DbResult> runChecked(DbJob job);
    QCoro::Task<void> replaceSymbolsInternal(QList<SymbolsCompanion> rows, QString platform, QString type,
                                             QString mode);
    QCoro::Task<void> cleanupLogsAttempt();
    // The favourites and live-order tables, then the default settings rows that are missing: read
    // with the opening when none is.
    QCoro::Task<void> initTablesAndDefaults();
    QCoro::Task<void> insertConfigDefaults();
    // The answer sent ahead by startOpening, once; none when it failed or was not sent (the
    // statements then run again, as sent by the caller).
    static QCoro::Task<std::optional<DbResult>> takeAnswer(std::optional<QCoro::Task<DbResult>>& sent);
    // The reads of the start's services (order settings, settings, accounts), sent with the opening
    // and answered to their first select while no change has been sent since.
    static constexpr const char* kOrderConfigsRead = "SELECT * FROM order_config";
    static constexpr const char* kConfigsRead = "SELECT * FROM configs";
    static constexpr const char* kApiAccountsRead = "SELECT * FROM api_accounts";
    struct SentRead
    {
        QString sql;
        std::optional<QCoro::Task<DbResult>> answer;
    };
    EncryptedText encryptCredential(const QString& plain, bool emptyGivesEmpty) const;
    // The cipher, nonce and mac of key, secret and passphrase, in column order.
    QVariantList encryptedCredentialBinds(const QString& apiKey, const QString& apiSecret,
                                          const QString& apiPassphrase) const;
    void releaseSymbolQueue();

    static qint64 nowSeconds();

    std::unique_ptr<DatabaseWorker> m_worker;
    // init's first reads as sent by startOpening: the table names, then the tables and defaults read.
    std::optional<QCoro::Task<DbResult>> m_sentTables;
    std::optional<QCoro::Task<DbResult>> m_sentDefaults;
    std::vector<SentRead> m_sentReads;
    int m_busyTimeoutMs = 5000;
    CredentialEncryptor m_encryptor;
    bool m_cleanupRunning = false;
    bool m_symbolQueueBusy = false;
    bool m_storageFailureLogged = false;
    std::deque<std::coroutine_handle<>> m_symbolWaiters;
};

} // namespace morvi
