#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/plain_account_setup.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_htx.h"
#include "support/refused_port.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHtx;

namespace {

const QString kKey = QStringLiteral("e2e-htx-unknown-key-0001");
const QString kSecret = QStringLiteral("E2EHTXUNKNOWNSECRET0123456789ABCD");
const QString kOrderPath = QStringLiteral("/linear-swap-api/v1/swap_cross_order");

// A user under openbox with a stored HTX account whose trade socket is refused: the order window sends
// a market buy over REST, and the fake places it but answers with an empty 200.
class HtxUnknownOutcomeOnDisplay : public XvfbCase
{
protected:
    bool keys(const QStringList& names)
    {
        return display().run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + names).ok();
    }
};

} // namespace

TEST_F(HtxUnknownOutcomeOnDisplay, AnEmptyAnswerIsShownUnknownAndSettlesWithoutASecondPress)
{
    startDisplay(XvfbDisplay::WindowManager::Openbox);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::RefusedPort refused;
    FakeHtx htx;
    ASSERT_TRUE(htx.start());
    htx.tradeSocketsAt = QStringLiteral("ws://127.0.0.2:%1").arg(refused.port());
    FakeHtx::Account account;
    account.secret = kSecret;
    htx.addAccount(kKey, account);
    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(
        startAgainWithPlainAccount(started, backend, htx.endpointsJson(), QStringLiteral("HTX"), kKey, kSecret, &display()));
    AppProcess& app = *started;
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window);
    window->activate();
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));

    // The order is placed and answered with an empty 200; its first look-ups fail, so the row shows the
    // outcome as unknown for a while before the look-up finds it.
    htx.garbleNextAnswer(kOrderPath, QByteArray());
    for (int i = 0; i < 3; ++i)
        htx.failWithStatus(QStringLiteral("/linear-swap-api/v1/swap_cross_order_info"), 502);
    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
    std::optional<XWindow> order = viewableWindow(display(), app, QStringLiteral("^Order$"), 20000);
    ASSERT_TRUE(order) << app.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return app.output().contains(QStringLiteral("[CreateOrder] content shown")); }, 20000))
        << app.output().toStdString();
    order->activate();
    // Quantity, then its unit: Up picks the base asset, Shift+Tab goes back to the quantity.
    ASSERT_TRUE(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Up"), QStringLiteral("shift+Tab")}));
    ASSERT_TRUE(display().type(QStringLiteral("0.01")));
    order->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("1-typed"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));

    ASSERT_TRUE(waitUntil([&] { return htx.ledger().size() == 1; }, 30000)) << app.output().toStdString();
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[OrderService][submit][outcome-pending]"), 30000))
        << "shown as an order of unknown outcome" << app.output().toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("2-outcome-unknown"));
    // Settled by its look-up, with no second press.
    EXPECT_TRUE(waitUntil([&] { return unknownOutcomeLookedUpAndSettled(app.output()); }, 60000)) << app.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !order->exists() || !order->isViewable(); }, 30000)) << "closed once found placed";
    XvfbDisplay::save(display().screenshot(), QStringLiteral("3-settled"));
    // Counted once the app has ended: nothing it could still send is missed.
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    ASSERT_EQ(htx.ledger().size(), 1) << "one order for one press";
    const auto& placed = htx.ledger().front();
    EXPECT_EQ(placed.via, QStringLiteral("rest"));
    EXPECT_EQ(placed.contractCode, QStringLiteral("BTC-USDT"));
    EXPECT_EQ(htx.submissionsOf(placed.clientOrderId), 1);
    EXPECT_EQ(htx.requestsTo(kOrderPath).size(), 1) << "never sent again";
    EXPECT_FALSE(app.output().contains(QStringLiteral("HTX order request failed")));
    EXPECT_FALSE(app.output().contains(kSecret));
}
