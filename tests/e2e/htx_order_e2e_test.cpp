/*
 * Drives the real app through one tap on Buy against a fake HTX, once with the order acknowledged
 * and once with the trade socket closed before the acknowledgement. Each case builds its own
 * backend, exchange and app process, while the display is shared. The app is started with a
 * plainly stored account and signed in on screen, and the outcome is then read from two sides: the
 * orders the fake recorded and the app's own output. Both cases must end with a single order, sent
 * over the socket.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/plain_account_setup.h"
#include "e2e/app_process.h"
#include "e2e/home_board_sign_in.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_htx.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHtx;

namespace {

const QString kKey = QStringLiteral("e2e-htx-order-key-0001");
const QString kSecret = QStringLiteral("E2EHTXORDERSECRET0123456789ABCDEF");

void prepareHtxApp(AppProcess& app, const FakeBackend& backend, const FakeHtx& htx)
{
    prepareExchangeApp(app, backend, htx.endpointsJson());
}

// A logged-in HTX account as an older version stored it (credentials in the plain columns).
bool insertPlainHtxAccount(const AppProcess& app)
{
    return insertPlainAccount(app, QStringLiteral("HTX"), kKey, kSecret);
}

// A user on a private display with a stored HTX account: signs in through the start-up dialog, then
// taps Buy on the quick-trade panel of the first home board chart, the fake HTX answering or not.
class HtxOrderOnDisplay : public XvfbCase
{
};

} // namespace

TEST_F(HtxOrderOnDisplay, QuickTradeBuyPlacesOneSwapOrderOnTheTradeSocket)
{
    struct Case
    {
        const char* name;
        // Empty for the case in which the fake answers normally, so nothing is queued for it.
        std::optional<FakeHtx::TradeFault> fault;
    };
    const Case cases[] = {
        {"htx-acknowledged", std::nullopt},
        {"htx-closed-after-placing", FakeHtx::TradeFault::closeBeforeAck},
    };
    startDisplay(XvfbDisplay::WindowManager::None);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        ASSERT_TRUE(backend.listen());
        FakeHtx htx;
        ASSERT_TRUE(htx.start());
        FakeHtx::Account account;
        account.secret = kSecret;
        htx.addAccount(kKey, account);
        // Declared after the backend and the exchange, so it is destroyed before them in each
        // round and the app does not outlive the servers it talks to.
        std::optional<AppProcess> started;
        // A fatal assertion inside a helper only leaves that helper; this wrapper ends the test
        // too, before the empty optional could be dereferenced.
        ASSERT_NO_FATAL_FAILURE(startAgainWithStored([&](AppProcess& a) { prepareHtxApp(a, backend, htx); }, insertPlainHtxAccount,
                                                     &display(), started));
        AppProcess& app = *started;
        const QString name = QString::fromLatin1(c.name);
        std::optional<XWindow> window;
        HomeBoardPoints points;
        ASSERT_NO_FATAL_FAILURE(signInOverHomeBoard(app, display(), backend, name, window, points));
        const QPoint buy = points.buy;
        auto at = [&](QPoint p) { return screenPixel(display(), p); };

        ASSERT_TRUE(isBuyBlue(at(buy))) << "the quick-trade Buy surface is where expected";
        // Queued before the click, so that it is already in place when the order arrives.
        if (c.fault)
            htx.queueTradeFault(*c.fault);
        ASSERT_TRUE(display().click(buy));
        const bool placed = waitUntil([&] { return !htx.ledger().isEmpty(); }, 60000);
        // Saved before the assertion, so the picture exists even when no order came.
        XvfbDisplay::save(display().screenshot(), name + QStringLiteral("-3-after-buy"));
        ASSERT_TRUE(placed) << app.output().toStdString();
        if (c.fault) {
            // Looked up by its client id (or settled by its event, which may come first), never sent again.
            EXPECT_TRUE(waitUntil([&] { return unknownOutcomeLookedUpAndSettled(app.output()); }, 60000))
                << app.output().toStdString();
            EXPECT_TRUE(app.output().contains(QStringLiteral("[OrderService][submit][unknown-outcome]")));
        }
        // Fatal because front() needs an entry. With a fault this runs after the wait for
        // settlement, so an order placed again during the look-up would make the count 2.
        ASSERT_EQ(htx.ledger().size(), 1) << "one order for one tap";
        const auto& order = htx.ledger().front();
        EXPECT_EQ(order.contractCode, QStringLiteral("BTC-USDT"));
        EXPECT_EQ(order.direction, QStringLiteral("buy"));
        EXPECT_EQ(order.via, QStringLiteral("ws"));
        EXPECT_EQ(htx.submissionsOf(order.clientOrderId), 1) << "one submission of its client id";
        EXPECT_TRUE(htx.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_order")).isEmpty())
            << "never placed again over REST";
        EXPECT_TRUE(app.stop()) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(kSecret));
    }
}
