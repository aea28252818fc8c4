#pragma once

#include <QDir>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/app_process.h"
#include "support/fake_backend.h"
#include "support/fake_bitget.h"

namespace morvi::e2e {

inline constexpr const char* kBitgetE2EKey = "e2e-bitget-key-0001";
inline constexpr const char* kBitgetE2ESecret = "E2EBITGETSECRET0123456789ABCDEFG";
inline constexpr const char* kBitgetE2EPassphrase = "E2e pass&phrase";

inline void prepareBitgetApp(AppProcess& app, const test::FakeBackend& backend, const test::FakeBitget& bitget)
{
    app.useBackend(backend);
    app.setEndpoints(QJsonDocument::fromJson(bitget.endpointsJson()).object());
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE"), QStringLiteral("file"));
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE_DIR"), QDir(app.folders()->runtimeDir()).filePath(QStringLiteral("secure")));
}

// A logged-in Bitget account as an older version stored it (credentials in the plain columns).
inline bool insertPlainBitgetAccount(const AppProcess& app)
{
    const QString connection = QStringLiteral("e2e-bitget-account");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(app.databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO api_accounts (platform, name, status, is_default, api_key, api_secret, "
                                     "api_passphrase, api_key_cipher, api_key_nonce, api_key_mac, api_secret_cipher, "
                                     "api_secret_nonce, api_secret_mac) "
                                     "VALUES ('Bitget', 'main', 1, 1, ?, ?, ?, '', '', '', '', '', '')"));
            q.addBindValue(QString::fromLatin1(kBitgetE2EKey));
            q.addBindValue(QString::fromLatin1(kBitgetE2ESecret));
            q.addBindValue(QString::fromLatin1(kBitgetE2EPassphrase));
            ok = q.exec();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

} // namespace morvi::e2e
