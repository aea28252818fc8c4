#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/plain_account_setup.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_htx.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHtx;

namespace {

const QString kKey = QStringLiteral("e2e-htx-spot-key-0001");
const QString kSecret = QStringLiteral("E2EHTXSPOTSECRET0123456789ABCDEF");

// A user with a stored HTX account in spot mode signs in, opens the order window on the home chart
// with its shortcut and places a limit buy by keyboard.
class HtxSpotOrderOnDisplay : public XvfbCase
{
};

} // namespace

TEST_F(HtxSpotOrderOnDisplay, ASpotLimitBuyTypedInTheWindowIsSentOnceOnTheTradeSocket)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeHtx htx;
    ASSERT_TRUE(htx.start());
    FakeHtx::Account account;
    account.secret = kSecret;
    htx.addAccount(kKey, account);
    AppProcess first;
    ASSERT_TRUE(storeAccountAfterFirstStart(first, backend, htx.endpointsJson(), QStringLiteral("HTX"), kKey, kSecret));
    ASSERT_TRUE(storeMarketMode(first, QStringLiteral("Spot")));
    AppProcess app(first.folders());
    prepareExchangeApp(app, backend, htx.endpointsJson());
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window);
    // The dialog painted over the home board before its e-mail field is clicked.
    auto isLoginOrange = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 180 && qBlue(c) + 80 < qRed(c); };
    const QPoint login = window->toScreen(QPoint(560, 468));
    ASSERT_TRUE(waitUntil([&] { return isLoginOrange(display().screenshot().pixel(login)); }, 60000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("htx-spot-no-dialog")).toStdString();
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));

    // The spot open-orders table under the board, empty before the order.
    const QImage emptyTable = window->grabSettled();
    const QRect tableRows(int(emptyTable.width() * 0.32), int(emptyTable.height() * 0.86), int(emptyTable.width() * 0.6),
                          int(emptyTable.height() * 0.07));

    // Ctrl+N on the spot chart: Down picks "Limit" (the form grows a price field), then price and turnover.
    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
    std::optional<XWindow> order = viewableWindow(display(), app, QStringLiteral("^Order$"), 20000);
    ASSERT_TRUE(order) << app.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return app.output().count(QStringLiteral("[CreateOrder] content shown")) >= 1; }, 20000))
        << app.output().toStdString();
    const QImage market = order->grabSettled();
    ASSERT_TRUE(display().key(QStringLiteral("Down")));
    ASSERT_TRUE(waitUntil([&] { return image::differingShare(market, order->grab(), market.rect()) > 0.002; }, 20000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("htx-spot-no-limit-form")).toStdString();
    order->grabSettled();
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("95.5")));
    order->grabSettled();
    // Sized in the quote asset: 1.91 USDT at 95.5 is 0.02 BTC.
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().type(QStringLiteral("1.91")));
    order->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("htx-spot-1-limit-typed"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return htx.spotLedger().size() == 1; }, 30000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("htx-spot-no-order")).toStdString()
        << app.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !order->exists() || !order->isViewable(); }, 20000)) << "closed after success";
    // The resting order is listed in the open-orders table.
    EXPECT_TRUE(waitUntil([&] { return image::differingShare(emptyTable, window->grab(), tableRows) > 0.01; }, 30000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("htx-spot-not-listed")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("htx-spot-2-after"));

    const FakeHtx::SpotOrder placed = htx.spotLedger().front();
    EXPECT_EQ(placed.via, QStringLiteral("ws")) << "on the spot trade socket";
    EXPECT_EQ(placed.symbol, QStringLiteral("btcusdt"));
    EXPECT_EQ(placed.type, QStringLiteral("buy-limit"));
    // On the symbol's precision, written without trailing zeros.
    EXPECT_EQ(placed.price, QStringLiteral("95.5"));
    EXPECT_EQ(placed.amount, QStringLiteral("0.02"));
    EXPECT_FALSE(placed.clientOrderId.isEmpty());
    EXPECT_EQ(htx.spotSubmissionsOf(placed.clientOrderId), 1) << "sent once";
    EXPECT_EQ(htx.spotSocketCreates(), 1);
    EXPECT_TRUE(htx.requestsTo(QStringLiteral("/v1/order/orders/place")).isEmpty()) << "nothing over REST";
    EXPECT_TRUE(htx.ledger().isEmpty()) << "nothing on the swap side";
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
}
