#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

namespace morvi::e2e {

// The app against the fake backend and the fake Binance, with a file secret store in its runtime folder.
inline void prepareBinanceAccountApp(AppProcess& app, const test::FakeBackend& backend, const test::FakeBinance& binance)
{
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE"), QStringLiteral("file"));
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE_DIR"), QDir(app.folders()->runtimeDir()).filePath(QStringLiteral("secure")));
}

// A logged-in Binance account "main" as an older version wrote it: credentials in the plain columns.
inline bool insertPlainBinanceAccount(const AppProcess& app, const QString& key, const QString& secret)
{
    const QString connection = QStringLiteral("e2e-plain-account");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(app.databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO api_accounts (platform, name, status, is_default, api_key, api_secret, "
                                     "api_passphrase, api_key_cipher, api_key_nonce, api_key_mac, api_secret_cipher, "
                                     "api_secret_nonce, api_secret_mac) "
                                     "VALUES ('Binance', 'main', 1, 1, ?, ?, '', '', '', '', '', '', '')"));
            q.addBindValue(key);
            q.addBindValue(secret);
            ok = q.exec();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// Starts the app once so it makes its folders and database, stops it, and stores the account as an
// older version did; the next start on first.folders() finds it. Call inside ASSERT_NO_FATAL_FAILURE.
inline void startOnceAndStorePlainBinanceAccount(AppProcess& first, const test::FakeBackend& backend,
                                                 const test::FakeBinance& binance, const QString& key,
                                                 const QString& secret)
{
    prepareBinanceAccountApp(first, backend, binance);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();
    ASSERT_TRUE(insertPlainBinanceAccount(first, key, secret));
}

} // namespace morvi::e2e
