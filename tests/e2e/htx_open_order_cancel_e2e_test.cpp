// An HTX swap order resting at the exchange, cancelled by the pointer on its row's cancel button in the
// home tables: the fake receives exactly one cancel of that order, the row leaves, the position stays.
#include <gtest/gtest.h>

#include <QElapsedTimer>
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

const QString kKey = QStringLiteral("e2e-htx-cancel-key-0001");
const QString kSecret = QStringLiteral("E2EHTXCANCELSECRET0123456789ABCD");

class HtxOpenOrderCancelOnDisplay : public XvfbCase
{
};

// Cancels the fake was asked for, on either path.
int cancelsSent(const FakeHtx& htx)
{
    int n = int(htx.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_cancel")).size());
    for (const auto& c : htx.privateConnections())
        for (const QByteArray& frame : c->received)
            if (frame.contains("\"cancel_cross_order\""))
                ++n;
    return n;
}

} // namespace

TEST_F(HtxOpenOrderCancelOnDisplay, TheCancelButtonOfARestingSwapOrderCancelsItAtTheExchange)
{
    startDisplay(XvfbDisplay::WindowManager::Openbox);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeHtx htx;
    ASSERT_TRUE(htx.start());
    FakeHtx::Account account;
    account.secret = kSecret;
    htx.addAccount(kKey, account);
    htx.positions[kKey + QStringLiteral("|BTC-USDT|buy")] = 50;
    htx.crossOpenPrices[QStringLiteral("BTC-USDT")] = 43000;
    htx.referencePrice = [](const QString&) { return 43100.0; };
    const QString resting =
        htx.addLimitOrder(kKey, QStringLiteral("BTC-USDT"), QStringLiteral("buy"), QStringLiteral("open"), 42000, 50);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(
        startAgainWithPlainAccount(started, backend, htx.endpointsJson(), QStringLiteral("HTX"), kKey, kSecret, &display()));
    AppProcess& app = *started;
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window);
    window->activate();
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));
    ASSERT_TRUE(display().moveTo(window->toScreen({window->geometry().width() * 2 / 5, window->geometry().height() * 3 / 10})));

    // The position's row with its two buttons: the tabs above it.
    QImage shot;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            shot = window->grabSettled();
            const bool both = operateButtons(shot).size() == 2;
            // At the restored size the action column comes into view with the sideways wheel.
            if (!both)
                display().click(window->toScreen({window->geometry().width() * 3 / 5, window->geometry().height() - 88}), 7);
            return both;
        },
        40000))
        << XvfbDisplay::save(shot, QStringLiteral("htx-cancel-no-position")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const QRect firstButton = operateButtons(shot).front();
    QList<QRect> tabs;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            tabs = tabTitles(window->grabSettled(), firstButton);
            return tabs.size() >= 4;
        },
        20000))
        << tabs.size() << " tabs";

    // The open orders: the tab is clicked again until its row's cancel button shows (a count may widen
    // the titles late).
    QList<QRect> cancels;
    QElapsedTimer sinceClick;
    const bool listed = app.waitUntil(
        [&] {
            shot = window->grab();
            cancels = cancelButtons(shot);
            // The cancel column comes into view with the sideways wheel.
            if (cancels.isEmpty() && sinceClick.isValid())
                display().click(window->toScreen({firstButton.left() - 300, firstButton.center().y()}), 7);
            if (cancels.isEmpty() && (!sinceClick.isValid() || sinceClick.elapsed() > 1500)) {
                if (const QList<QRect> now = tabTitles(shot, firstButton); now.size() >= 4)
                    tabs = now;
                display().click(window->toScreen(tabs[1].center()));
                sinceClick.start();
            }
            return cancels.size() == 1;
        },
        20000);
    XvfbDisplay::save(shot, QStringLiteral("htx-cancel-1-listed"));
    ASSERT_TRUE(listed) << cancels.size() << " cancel buttons\n" << app.output().right(6000).toStdString();

    const int before = cancelsSent(htx);
    ASSERT_TRUE(display().click(window->toScreen(cancels[0].center())));
    EXPECT_TRUE(app.waitUntil([&] { return htx.order(resting)->status == 7; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-cancel-not-sent")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.waitUntil([&] { return cancelButtons(window->grab()).isEmpty(); }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-cancel-row-stays")).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("htx-cancel-2-gone"));
    EXPECT_EQ(cancelsSent(htx) - before, 1) << "one cancel for one click";
    EXPECT_EQ(htx.positions[kKey + QStringLiteral("|BTC-USDT|buy")], 50) << "the position is left as it was";
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}
