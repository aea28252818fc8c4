/*
 * Gives account tests a working database and account service on temporary directories, with sample
 * credentials beside them. SetUp points the environment at those directories, registers and
 * initialises the database, and only then creates the account service with a file-based secret
 * store. The registry owns both services, while db and service are plain pointers to them that are
 * valid until TearDown resets it.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/services/account/api_account_service.h"
#include "common/services/account/secret_store.h"
#include "common/services/database_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

namespace morvi::test {


inline const QString kKey = QStringLiteral("AKIA-plain-key-5511");
inline const QString kSecret = QStringLiteral("s3cr3t-value-9f2e");
inline const QString kPass = QStringLiteral("pass-phrase-77");
inline const QString kCipherColumns = QStringLiteral(
    "api_key_cipher, api_key_nonce, api_key_mac, api_secret_cipher, api_secret_nonce, api_secret_mac");
// Six empty values for the six names in kCipherColumns; the two lists have to keep the same
// length.
inline const QString kEmptyCiphers = QStringLiteral("'', '', '', '', '', ''");

// A store that never answers, as on a machine without any keyring.
class DeadStore final : public SecretStore
{
public:
    QCoro::Task<ReadResult> read(QString) override { co_return ReadResult{false, false, {}, QStringLiteral("no backend")}; }
    // A non-empty answer is the error text, so writing and removing fail here as reading does.
    QCoro::Task<QString> write(QString, QString) override { co_return QStringLiteral("no backend"); }
    QCoro::Task<QString> remove(QString) override { co_return QStringLiteral("no backend"); }
    QString describe() const override { return QStringLiteral("dead"); }
};

class AccountStoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the database service is created and initialised, so that its file lands in
        // the temporary directory where databaseBytes() looks for it.
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        qputenv("APPDATA", appData.path().toUtf8());
        auto& reg = ServiceRegistry::instance();
        db = &reg.put(std::make_unique<DatabaseService>());
        await(db->init());
        service = &reg.put(std::make_unique<ApiAccountService>(fileStore()));
    }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    std::unique_ptr<SecretStore> fileStore() { return std::make_unique<FileSecretStore>(secrets.path()); }
    QString masterKeyFile() const
    {
        return QDir(secrets.path()).filePath(QString::fromLatin1(ApiAccountService::kMasterKeyName) + ".secret");
    }
    // A second service on the same database and secret store, as after a restart.
    ApiAccountService& restart()
    {
        auto& reg = ServiceRegistry::instance();
        // References to the old service are invalid after this; the member pointer is set to the
        // new one.
        reg.remove<ApiAccountService>();
        service = &reg.put(std::make_unique<ApiAccountService>(fileStore()));
        return *service;
    }
    // Reads the database on each call, so it shows what was stored and not what the service has
    // cached.
    QList<ApiAccount> rows() { return await(db->getApiAccounts()); }
    void exec(const QString& sql)
    {
        const DbResult r = await(db->execute(sql));
        // A failed assertion leaves only this function: the test is marked as failed but goes on.
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
    }
    QByteArray databaseBytes() const
    {
        QByteArray all;
        // Recent writes can still be in the write-ahead log, so a search of the main file alone
        // could miss them. A file that can't be opened adds nothing.
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            QFile f(QDir(program.path()).filePath(QStringLiteral("data/database.db") + suffix));
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

    // The directories are deleted with the fixture object, which is after TearDown has reset the
    // registry.
    QTemporaryDir program;
    QTemporaryDir appData;
    QTemporaryDir secrets;
    DatabaseService* db = nullptr;
    ApiAccountService* service = nullptr;
};

} // namespace morvi::test
