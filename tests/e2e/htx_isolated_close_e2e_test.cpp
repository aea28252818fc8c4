// An HTX isolated-margin position closed by the pointer on its row's "Close all" button, with the close
// answered by an empty 200: the close goes once to the isolated order path, is shown as an order of
// unknown outcome, and its look-up in the isolated order info settles it without a second press.
#include <gtest/gtest.h>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/home_table_probe.h"
#include "e2e/plain_account_setup.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_htx.h"

using namespace morvi;
using namespace morvi::e2e;
using namespace morvi::e2e::home_tables;
using test::FakeBackend;
using test::FakeHtx;

namespace {

const QString kKey = QStringLiteral("e2e-htx-isolated-key-0001");
const QString kSecret = QStringLiteral("E2EHTXISOLATEDSECRET0123456789AB");
const QString kIsolatedOrderPath = QStringLiteral("/linear-swap-api/v1/swap_order");
const QString kIsolatedInfoPath = QStringLiteral("/linear-swap-api/v1/swap_order_info");

using HtxIsolatedCloseOnDisplay = XvfbCase;

} // namespace

TEST_F(HtxIsolatedCloseOnDisplay, AnUnansweredCloseIsLookedUpInTheIsolatedOrdersAndSentOnce)
{
    startDisplay(XvfbDisplay::WindowManager::Openbox);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeHtx htx;
    ASSERT_TRUE(htx.start());
    FakeHtx::Account account;
    account.secret = kSecret;
    htx.addAccount(kKey, account);
    const QString held = kKey + QStringLiteral("|BTC-USDT|buy");
    htx.isolatedPositions[held] = 40;
    htx.referencePrice = [](const QString&) { return 43100.0; };

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(
        startAgainWithPlainAccount(started, backend, htx.endpointsJson(), QStringLiteral("HTX"), kKey, kSecret, &display()));
    AppProcess& app = *started;
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window);
    window->activate();
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));
    ASSERT_TRUE(display().moveTo(window->toScreen({window->geometry().width() * 2 / 5, window->geometry().height() * 3 / 10})));

    // The isolated position's row with its two buttons.
    QImage shot;
    QList<QRect> buttons;
    const bool shown = app.waitUntil(
        [&] {
            shot = window->grabSettled();
            buttons = operateButtons(shot);
            return buttons.size() == 2;
        },
        40000);
    XvfbDisplay::save(shot, QStringLiteral("htx-isolated-1-position"));
    ASSERT_TRUE(shown) << buttons.size() << " buttons\n" << app.output().right(6000).toStdString();

    // The close is placed and answered with an empty 200; the isolated order info fails at first, so the
    // row shows the outcome as unknown before the look-up finds the close.
    htx.garbleNextAnswer(kIsolatedOrderPath, QByteArray());
    for (int i = 0; i < 3; ++i)
        htx.failWithStatus(kIsolatedInfoPath, 502);
    ASSERT_TRUE(display().click(window->toScreen(buttons[1].center())));
    ASSERT_TRUE(app.waitUntil([&] { return !htx.requestsTo(kIsolatedOrderPath).isEmpty(); }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-isolated-close-not-sent")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[OrderService][submit][outcome-pending]"), 30000))
        << "shown as an order of unknown outcome" << app.output().right(6000).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("htx-isolated-2-outcome-unknown"));
    EXPECT_TRUE(app.waitUntil([&] { return unknownOutcomeLookedUpAndSettled(app.output()); }, 60000))
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.waitUntil([&] { return operateButtons(window->grab()).isEmpty(); }, 30000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-isolated-row-stays")).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("htx-isolated-3-settled"));

    ASSERT_EQ(htx.ledger().size(), 1) << "one close for one click";
    const auto& close = htx.ledger().front();
    EXPECT_TRUE(close.isolated);
    EXPECT_EQ(close.offset, QStringLiteral("close"));
    EXPECT_EQ(close.direction, QStringLiteral("sell"));
    EXPECT_EQ(close.volume, 40);
    EXPECT_EQ(htx.requestsTo(kIsolatedOrderPath).size(), 1) << "never sent again";
    EXPECT_TRUE(htx.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_order")).isEmpty());
    EXPECT_GT(htx.requestsTo(kIsolatedInfoPath).size(), 3) << "looked up where isolated orders are listed";
    EXPECT_EQ(htx.isolatedPositions[held], 0);
    EXPECT_FALSE(app.output().contains(QStringLiteral("HTX order request failed")));
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}
