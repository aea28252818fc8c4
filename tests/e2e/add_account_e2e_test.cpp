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
    ASSERT_NO_FATAL_FAILURE(clickVerify(display(), *window, secret, QStringLiteral("refused")));

    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[AccountApiVerifyDialog] reason shown: "), 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("no-reason")).toStdString() << app.output().right(4000).toStdString();
    const QString out = app.output();
    const QString line = out.mid(out.indexOf(QStringLiteral("[AccountApiVerifyDialog] reason shown: ")));
    const QString reason = line.left(line.indexOf(u'\n'));
    EXPECT_TRUE(reason.contains(QStringLiteral("-1022"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("Signature for this request is not valid."))) << reason.toStdString();
    // Drawn in the dialog in the reason's red.
    QImage dialog;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            dialog = window->grab();
            int red = 0;
            for (int y = 0; y < dialog.height(); y += 1)
                for (int x = dialog.width() / 4; x < dialog.width() * 3 / 4; x += 1)
                    red += (dialog.pixel(x, y) & 0xFFFFFF) == 0xF0616D ? 1 : 0;
            return red > 20;
        },
        10000))
        << XvfbDisplay::save(dialog, QStringLiteral("reason-not-drawn")).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("refused-key-check"));
    EXPECT_EQ(app.queryValue(QStringLiteral("SELECT count(*) FROM api_accounts")).toInt(), 0) << "nothing stored";
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
}

INSTANTIATE_TEST_SUITE_P(E2E, AddAccount,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
