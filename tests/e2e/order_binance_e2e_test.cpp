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
                                  + QString::number(order->orderId) + QStringLiteral(" rows=1"), 20000))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][binance-order][cancelled] success=true via=service gone=true"), 20000))
        << app.output().toStdString();
    EXPECT_EQ(binance.orderByClientId(kClientId)->status, QStringLiteral("CANCELED"));
    EXPECT_EQ(binance.submissionsOf(kClientId), 1);
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_FALSE(app.output().contains(kKey));
}

// A stored account other than the logged-in one places and cancels with its own keys.
TEST(OrderBinanceE2E, ASecondStoredAccountTradesWithItsOwnKeys)
{
    const QString secondKey = QStringLiteral("e2eSecondKey000000000000000000000000000000000000000000000000002");
    const QString secondSecret = QStringLiteral("e2eSecondSecret00000000000000000000000000000000000000000000000002");
    const QString clientId = QStringLiteral("e2e_order_2");
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    binance.addAccount(secondKey, FakeBinance::Account{secondSecret});

    AppProcess first;
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
    ASSERT_TRUE(insertPlainBinanceAccount(first, secondKey, secondSecret, QStringLiteral("second"), false));

    AppProcess app(first.folders());
    prepareBinanceAccountApp(app, backend, binance);
    app.setEnv(QStringLiteral("MORVI_E2E_BINANCE_ORDER"), QStringLiteral("BTCUSDT:101:0.2:") + clientId + QStringLiteral(":second"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][binance-order][placed] success=true"), 40000))
        << app.output().toStdString();
    const auto* order = binance.orderByClientId(clientId);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->apiKey, secondKey);
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][binance-order][cancelled] success=true via=service gone=true"), 20000))
        << app.output().toStdString();
    EXPECT_EQ(binance.orderByClientId(clientId)->status, QStringLiteral("CANCELED"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    for (const QString& secret : {kSecret, kKey, secondKey, secondSecret})
        EXPECT_FALSE(app.output().contains(secret));
}

// Under the faults that leave an order's outcome unknown (an answer after 10 s with the order placed
// late; a 503 with -1007 while the order is live) the app looks the order up instead of placing it
// again: the exchange's ledger holds one order for the client id and the app shows it once.
TEST(OrderBinanceE2E, UnknownOutcomesAreLookedUpNotPlacedAgain)
{
    struct Case
    {
        const char* name;
        FakeBinance::WsOrderFault fault;
        const char* clientId;
    };
    const Case cases[] = {
        {"answer after 10 s, placed late", FakeBinance::WsOrderFault::lateAnswerPlacedLate, "e2e_late_1"},
        {"503 with -1007, order live", FakeBinance::WsOrderFault::serverErrorLive, "e2e_busy_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clientId = QString::fromLatin1(c.clientId);
        FakeBackend backend;
        ASSERT_TRUE(backend.listen());
        FakeBinance binance;
        ASSERT_TRUE(binance.start());
        binance.addAccount(kKey, FakeBinance::Account{kSecret});

        AppProcess first;
        ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));

        AppProcess app(first.folders());
        prepareBinanceAccountApp(app, backend, binance);
        app.setEnv(QStringLiteral("MORVI_E2E_BINANCE_ORDER"), QStringLiteral("BTCUSDT:100:0.5:") + clientId);
        binance.enqueueWsFault(c.fault);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][binance-order][placed] success=true"), 90000))
            << app.output().toStdString();
        const auto* order = binance.orderByClientId(clientId);
        ASSERT_TRUE(order);
        EXPECT_EQ(binance.submissionsOf(clientId), 1);
        int held = 0;
        for (const auto& o : binance.ledger())
            held += o.clientOrderId == clientId;
        EXPECT_EQ(held, 1) << "one order per client id";
        EXPECT_TRUE(binance.requestsTo(QStringLiteral("/fapi/v1/order")).size() >= 1) << "looked up by client id";
        for (const auto& r : binance.requestsTo(QStringLiteral("/fapi/v1/order")))
            EXPECT_NE(r.method, QByteArray("POST")) << "never placed again over REST";
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][binance-order][open] found=true orderId=")
                                      + QString::number(order->orderId) + QStringLiteral(" rows=1"), 30000))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][binance-order][cancelled] success=true"), 30000))
            << app.output().toStdString();
        EXPECT_EQ(binance.orderByClientId(clientId)->status, QStringLiteral("CANCELED"));
        EXPECT_TRUE(app.stop()) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(kSecret));
    }
}
