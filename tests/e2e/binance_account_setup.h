#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "e2e/plain_account_setup.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

namespace morvi::e2e {

// The app against the fake backend and the fake Binance, with a file secret store in its runtime folder.
inline void prepareBinanceAccountApp(AppProcess& app, const test::FakeBackend& backend, const test::FakeBinance& binance)
{
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    useFileSecretStore(app);
}

// A Binance account as an older version wrote it (credentials in the plain columns), by default the
// logged-in account "main".
inline bool insertPlainBinanceAccount(const AppProcess& app, const QString& key, const QString& secret,
                                      const QString& name = QStringLiteral("main"), bool loggedIn = true)
{
    return insertPlainAccount(app, QStringLiteral("Binance"), key, secret, {}, name, loggedIn);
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

// The app started again on the folders of a first start that stored the plain Binance account `key` (and wrote
// what `alsoStore` writes), on `display` when one is given. Call inside ASSERT_NO_FATAL_FAILURE.
inline void startAgainWithPlainBinanceAccount(std::optional<AppProcess>& app, const test::FakeBackend& backend,
                                              const test::FakeBinance& binance, const QString& key, const QString& secret,
                                              const XvfbDisplay* display,
                                              const std::function<bool(const AppProcess&)>& alsoStore = {})
{
    startAgainWithStored([&](AppProcess& a) { prepareBinanceAccountApp(a, backend, binance); },
                         [&](const AppProcess& a) { return insertPlainBinanceAccount(a, key, secret) && (!alsoStore || alsoStore(a)); },
                         display, app);
}

// The account key of the stored Binance account `name` ("" when there is none).
inline QString storedBinanceAccountKey(const AppProcess& app, const QString& name = QStringLiteral("main"))
{
    const QVariant id = app.queryValue(QStringLiteral("SELECT id FROM api_accounts WHERE name = '%1'").arg(name));
    return id.isValid() ? QStringLiteral("Binance:id:") + id.toString() : QString();
}

// Stores the market mode the next start of the app reads.
inline bool storeMarketMode(const AppProcess& app, const QString& mode)
{
    const QString name = QStringLiteral("binance-e2e-config");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(app.databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO configs (key, value, updated_at) VALUES ('marketMode', ?, 0) "
                                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
            q.addBindValue(mode);
            ok = q.exec();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// A BTCUSDT long of 0.02 of the account, in one-way mode.
inline test::FakeBinance::Position btcLong(const QString& apiKey, double entryPrice)
{
    test::FakeBinance::Position position;
    position.apiKey = apiKey;
    position.symbol = QStringLiteral("BTCUSDT");
    position.amount = 0.02;
    position.entryPrice = entryPrice;
    return position;
}

// A BTCUSDT futures order of the account in one-way mode: a resting order of 0.01, or an algo order (a TP or SL)
// that closes the position.
inline test::FakeBinance::LedgerOrder btcFuturesOrder(const QString& apiKey, const char* id, const char* side,
                                                      const char* type, double price, double stop, bool algo)
{
    test::FakeBinance::LedgerOrder o;
    o.futures = true;
    o.algo = algo;
    o.apiKey = apiKey;
    o.symbol = QStringLiteral("BTCUSDT");
    o.side = QString::fromLatin1(side);
    o.type = QString::fromLatin1(type);
    o.positionSide = QStringLiteral("BOTH");
    o.clientOrderId = QString::fromLatin1(id);
    o.price = price;
    o.stopPrice = stop;
    o.qty = algo ? 0 : 0.01;
    o.closePosition = algo;
    return o;
}

} // namespace morvi::e2e
