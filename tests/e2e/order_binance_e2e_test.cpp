#include <gtest/gtest.h>

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/app_process.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2eOrderKey00000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eOrderSecret000000000000000000000000000000000000000000000000001");
const QString kClientId = QStringLiteral("e2e_order_1");

void prepare(AppProcess& app, const FakeBackend& backend, const FakeBinance& binance)
{
    app.useBackend(backend);
    const QString endpoints = QDir(app.folders()->appDataDir()).filePath(QStringLiteral("binance-endpoints.json"));
    ASSERT_TRUE(binance.installEndpoints(endpoints));
    app.setEnv(QStringLiteral("MORVI_ENDPOINTS_FILE"), endpoints);
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE"), QStringLiteral("file"));
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE_DIR"), QDir(app.folders()->runtimeDir()).filePath(QStringLiteral("secure")));
}

bool insertAccount(const AppProcess& app)
{
    const QString name = QStringLiteral("order-e2e-account");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(app.databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO api_accounts (platform, name, status, is_default, api_key, api_secret, "
                                     "api_passphrase, api_key_cipher, api_key_nonce, api_key_mac, api_secret_cipher, "
                                     "api_secret_nonce, api_secret_mac) "
                                     "VALUES ('Binance', 'main', 1, 1, ?, ?, '', '', '', '', '', '', '')"));
            q.addBindValue(kKey);
            q.addBindValue(kSecret);
            ok = q.exec();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

// The app places a futures limit order for its account through the order service, finds it in the
// open-order list and cancels it; the exchange's ledger agrees at each step.
TEST(OrderBinanceE2E, ALimitOrderIsPlacedListedAndCancelled)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});

    AppProcess first;
    prepare(first, backend, binance);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();
    ASSERT_TRUE(insertAccount(first));

    AppProcess app(first.folders());
    prepare(app, backend, binance);
    app.setEnv(QStringLiteral("MORVI_E2E_BINANCE_ORDER"), QStringLiteral("BTCUSDT:100:0.5:") + kClientId);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][binance-order][placed] success=true"), 40000))
        << app.output().toStdString();
    const auto* order = binance.orderByClientId(kClientId);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->symbol, QStringLiteral("BTCUSDT"));
    EXPECT_DOUBLE_EQ(order->price, 100);
    EXPECT_DOUBLE_EQ(order->qty, 0.5);
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][binance-order][open] found=true orderId=")
                                  + QString::number(order->orderId), 20000))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][binance-order][cancelled] success=true"), 20000))
        << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("gone=true"))) << app.output().toStdString();
    EXPECT_EQ(binance.orderByClientId(kClientId)->status, QStringLiteral("CANCELED"));
    EXPECT_EQ(binance.submissionsOf(kClientId), 1);
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_FALSE(app.output().contains(kKey));
}
