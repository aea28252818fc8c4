#include <gtest/gtest.h>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/account_form_probe.h"
#include "e2e/app_windows.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using namespace morvi::e2e::account_form;

namespace {

const QString kKey = QStringLiteral("e2eAddKey00000000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eAddSecret0000000000000000000000000000000000000000000000000001");

} // namespace

using AddAccount = XvfbWindowManagerCase;

// "Add" under Resource management › Account, pressed by a logged-out user, asks for the login first; once
// logged in through it, the add-account dialog opens, and a Binance account typed into its form, verified and
// confirmed is stored and listed in the resource tree.
TEST_P(AddAccount, AddAsksForTheLoginThenAddsAnAccountThroughItsForm)
{
    test::FakeBackend backend;
    test::FakeBinance binance;
    ASSERT_TRUE(backend.listen());
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, test::FakeBinance::Account{kSecret});
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    const auto window = startWithFileSecrets(app, display());
    ASSERT_TRUE(window);

    const QImage home = window->grab();
    const auto add = addButtonOf(*window);
    ASSERT_TRUE(add);
    ASSERT_NO_FATAL_FAILURE(signInThroughAdd(app, display(), *window, *add, backend, QStringLiteral("add-1")));
    EXPECT_FALSE(backend.requestsTo(QStringLiteral("/api/auth/login")).isEmpty());
    // Shown over the middle of the window.
    const QRect g = window->geometry();
    const QImage shown = dialogOverTheMiddle(app, *window, home, QStringLiteral("add-2"));

    // The form: remark, platform (Binance), local address, key and secret fields, then "Verify" under them.
    const QList<QPoint> fields = fieldsDown(shown, g.width() / 2);
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(shown, QStringLiteral("no-fields")).toStdString();
    const QPoint remark = fields.first(), key = fields[fields.size() - 2], secret = fields.last();
    // The main window has the keys (after the login prompt a window manager may have moved the focus).
    ASSERT_TRUE(window->activate());
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive(); }, 5000));
    ASSERT_TRUE(typeIntoField(app, display(), *window, remark, QStringLiteral("trader")));
    ASSERT_TRUE(typeIntoField(app, display(), *window, key, kKey));
    ASSERT_TRUE(typeIntoField(app, display(), *window, secret, kSecret));
    // The verification runs against the fake Binance and ends with a green "Finish"; "Confirm" stores the account.
    ASSERT_NO_FATAL_FAILURE(verifyAndConfirmForm(app, display(), *window, secret, QStringLiteral("add-3")));
    ASSERT_NO_FATAL_FAILURE(waitForStoredAccount(app, *window, QStringLiteral("Binance"), QStringLiteral("trader"),
                                                 QStringLiteral("add")));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[AccountAddDialog] closed"), 10000)) << app.output().toStdString();

    // The resource tree lists it where "No accounts" stood.
    ASSERT_NO_FATAL_FAILURE(waitForListedAccount(app, *window, home, *add, QStringLiteral("add-5")));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
}

// A key check the exchange refuses says why in the verify dialog: a secret typed wrong gets Binance's
// signature refusal, its code and message, in the dialog; nothing is stored.
TEST_P(AddAccount, ARefusedKeyCheckShowsTheExchangesCodeAndMessage)
{
    test::FakeBackend backend;
    test::FakeBinance binance;
    ASSERT_TRUE(backend.listen());
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, test::FakeBinance::Account{kSecret});
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    const auto window = startWithFileSecrets(app, display());
    ASSERT_TRUE(window);
    const auto add = addButtonOf(*window);
    ASSERT_TRUE(add);
    ASSERT_NO_FATAL_FAILURE(signInThroughAdd(app, display(), *window, *add, backend, QStringLiteral("refused")));
    const QRect g = window->geometry();
    const QImage shown = window->grabSettled();
    const QList<QPoint> fields = fieldsDown(shown, g.width() / 2);
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(shown, QStringLiteral("no-fields")).toStdString();
    const QPoint remark = fields.first(), key = fields[fields.size() - 2], secret = fields.last();
    ASSERT_TRUE(window->activate());
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive(); }, 5000));
    ASSERT_TRUE(typeIntoField(app, display(), *window, remark, QStringLiteral("trader")));
    ASSERT_TRUE(typeIntoField(app, display(), *window, key, kKey));
    ASSERT_TRUE(typeIntoField(app, display(), *window, secret, QStringLiteral("not-the-secret")));
    const QImage typed = window->grabSettled();
    ASSERT_NO_FATAL_FAILURE(clickVerify(display(), *window, secret, QStringLiteral("refused")));

    const QString failed = QStringLiteral("[AccountApiVerifyDialog] step 1 failed: ");
    ASSERT_TRUE(app.waitForOutput(failed, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("no-reason")).toStdString() << app.output().right(4000).toStdString();
    const QString out = app.output();
    const QString line = out.mid(out.indexOf(failed));
    const QString reason = line.left(line.indexOf(u'\n'));
    EXPECT_TRUE(reason.contains(QStringLiteral("-1022"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("Signature for this request is not valid."))) << reason.toStdString();
    // The key step shows its error mark, and pointing at the mark brings up its tooltip.
    QImage dialog;
    QPoint mark;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            dialog = window->grab();
            int n = 0;
            QPoint sum;
            for (int y = 0; y < dialog.height(); ++y)
                for (int x = dialog.width() / 4; x < dialog.width() * 3 / 4; ++x)
                    // New in that red: the sell buttons share it.
                    if (image::near(dialog.pixel(x, y), 0xFFF6465D, 24)
                        && !image::near(typed.pixel(x, y), 0xFFF6465D, 24)) {
                        ++n;
                        sum += QPoint(x, y);
                    }
            if (n < 20)
                return false;
            mark = sum / n;
            return true;
        },
        10000))
        << XvfbDisplay::save(dialog, QStringLiteral("no-error-mark")).toStdString();
    const QImage before = window->grabSettled();
    // Into the mark from beside it, as a hand does.
    ASSERT_TRUE(display().moveTo(window->toScreen(mark + QPoint(40, 12))));
    ASSERT_TRUE(display().moveTo(window->toScreen(mark + QPoint(4, 2))));
    ASSERT_TRUE(display().moveTo(window->toScreen(mark)));
    const QRect around(mark - QPoint(200, 60), QSize(400, 120));
    QImage hovered;
    EXPECT_TRUE(app.waitUntil(
        [&] {
            hovered = window->grab();
            int changed = 0;
            for (int y = std::max(0, around.top()); y < std::min(hovered.height(), around.bottom()); ++y)
                for (int x = std::max(0, around.left()); x < std::min(hovered.width(), around.right()); ++x)
                    changed += hovered.pixel(x, y) != before.pixel(x, y);
            return changed > 400;
        },
        5000))
        << XvfbDisplay::save(hovered, QStringLiteral("no-tooltip")).toStdString()
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("no-tooltip-screen")).toStdString();
    XvfbDisplay::save(hovered, QStringLiteral("refused-key-tooltip"));
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("refused-key-check"));
    EXPECT_EQ(app.queryValue(QStringLiteral("SELECT count(*) FROM api_accounts")).toInt(), 0) << "nothing stored";
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
}

INSTANTIATE_TEST_SUITE_P(E2E, AddAccount,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
