#include <gtest/gtest.h>

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/app_process.h"
#include "e2e/binance_account_setup.h"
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
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));

    AppProcess app(first.folders());
    prepareBinanceAccountApp(app, backend, binance);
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
