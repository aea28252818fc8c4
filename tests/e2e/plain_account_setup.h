#pragma once

#include <functional>
#include <optional>

#include <QDir>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "support/fake_backend.h"

namespace morvi::e2e {

// A file secret store in the app's runtime folder.
inline void useFileSecretStore(AppProcess& app)
{
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE"), QStringLiteral("file"));
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE_DIR"), QDir(app.folders()->runtimeDir()).filePath(QStringLiteral("secure")));
}

// The app against the fake backend and an exchange fake's endpoints, with a file secret store.
inline void prepareExchangeApp(AppProcess& app, const test::FakeBackend& backend, const QByteArray& endpointsJson)
{
    app.useBackend(backend);
    app.setEndpoints(QJsonDocument::fromJson(endpointsJson).object());
    useFileSecretStore(app);
}

// An exchange account as an older version stored it (credentials in the plain columns), by default the
// logged-in account "main".
inline bool insertPlainAccount(const AppProcess& app, const QString& platform, const QString& key, const QString& secret,
                               const QString& passphrase = {}, const QString& name = QStringLiteral("main"),
                               bool loggedIn = true)
{
    const QString connection = QStringLiteral("e2e-plain-account-") + platform;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(app.databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO api_accounts (platform, name, status, is_default, api_key, api_secret, "
                                     "api_passphrase, api_key_cipher, api_key_nonce, api_key_mac, api_secret_cipher, "
                                     "api_secret_nonce, api_secret_mac) "
                                     "VALUES (?, ?, 1, ?, ?, ?, ?, '', '', '', '', '', '')"));
            q.addBindValue(platform);
            q.addBindValue(name);
            q.addBindValue(loggedIn ? 1 : 0);
            q.addBindValue(key);
            q.addBindValue(secret);
            // An empty text, not NULL, as older versions wrote it.
            q.addBindValue(passphrase.isNull() ? QStringLiteral("") : passphrase);
            ok = q.exec();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// A first start makes the app's folders; once it has stopped, the account is stored there for the run that
// uses those folders.
inline ::testing::AssertionResult storeAccountAfterFirstStart(AppProcess& first, const test::FakeBackend& backend,
                                                               const QByteArray& endpointsJson, const QString& platform,
                                                               const QString& key, const QString& secret)
{
    prepareExchangeApp(first, backend, endpointsJson);
    if (!first.start())
        return ::testing::AssertionFailure() << "the first start failed";
    if (!first.waitForFirstFrame())
        return ::testing::AssertionFailure() << "no first frame: " << first.output().toStdString();
    if (!first.stop())
        return ::testing::AssertionFailure() << "the first run did not stop: " << first.output().toStdString();
    if (!insertPlainAccount(first, platform, key, secret))
        return ::testing::AssertionFailure() << "the account could not be stored";
    return ::testing::AssertionSuccess();
}

// Starts the app once in empty folders and lets `store` write into them (an account), then starts `app` on those
// folders, on `display` when one is given; `prepare` points each start at the fakes and `between` runs once the
// first start has stopped. Call inside ASSERT_NO_FATAL_FAILURE.
inline void startAgainWithStored(const std::function<void(AppProcess&)>& prepare,
                                 const std::function<bool(const AppProcess&)>& store, const XvfbDisplay* display,
                                 std::optional<AppProcess>& app, const std::function<void()>& between = {})
{
    AppProcess first;
    prepare(first);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();
    ASSERT_TRUE(store(first));
    if (between) {
        between();
        if (::testing::Test::HasFatalFailure())
            return;
    }
    app.emplace(first.folders());
    prepare(*app);
    if (display)
        app->useDisplay(*display);
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(app->waitForFirstFrame()) << app->output().toStdString();
}

// The app started again, on `display` when one is given, on the folders of a first start that stored the plain
// account; both starts point at the exchange fake's endpoints. Call inside ASSERT_NO_FATAL_FAILURE.
inline void startAgainWithPlainAccount(std::optional<AppProcess>& app, const test::FakeBackend& backend,
                                       const QByteArray& endpointsJson, const QString& platform, const QString& key,
                                       const QString& secret, const XvfbDisplay* display)
{
    startAgainWithStored([&](AppProcess& a) { prepareExchangeApp(a, backend, endpointsJson); },
                         [&](const AppProcess& a) { return insertPlainAccount(a, platform, key, secret); }, display, app);
}

} // namespace morvi::e2e
