#include <gtest/gtest.h>

#include <QImage>
#include <QJsonDocument>

#include "e2e/account_form_probe.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_htx.h"

using namespace morvi;
using namespace morvi::e2e;
using namespace morvi::e2e::account_form;

namespace {

const QString kKey = QStringLiteral("e2e-htx-add-key-0001");
const QString kSecret = QStringLiteral("E2EHTXADDSECRET0123456789ABCDEF");

} // namespace

using HtxAddAccount = XvfbWindowManagerCase;

// A new user adds an HTX account as a user would: logs in through "Add", picks HTX in the form's
// platform list, types the access key and secret, verifies them against the fake HTX (signature
// version 2, account list, uid and permissions), confirms, and the account is stored.
TEST_P(HtxAddAccount, AnHtxAccountIsVerifiedAndStoredThroughTheForm)
{
    test::FakeBackend backend;
    test::FakeHtx htx;
    ASSERT_TRUE(backend.listen());
    ASSERT_TRUE(htx.start());
    test::FakeHtx::Account account;
    account.secret = kSecret;
    htx.addAccount(kKey, account);
    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(QJsonDocument::fromJson(htx.endpointsJson()).object());
    const auto window = startWithFileSecrets(app, display());
    ASSERT_TRUE(window);

    const QImage home = window->grab();
    const auto add = addButtonOf(*window);
    ASSERT_TRUE(add);
    ASSERT_NO_FATAL_FAILURE(signInThroughAdd(app, display(), *window, *add, backend, QStringLiteral("htx-add-1")));
    EXPECT_FALSE(backend.requestsTo(QStringLiteral("/api/auth/login")).isEmpty());
    // Shown over the middle of the window.
    const QRect g = window->geometry();
    const QImage shown = dialogOverTheMiddle(app, *window, home, QStringLiteral("htx-add-2"));

    // The form: remark, platform (Binance), local address, key and secret fields, then "Verify" under them.
    QList<QPoint> fields = fieldsDown(shown, g.width() / 2);
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(shown, QStringLiteral("no-fields")).toStdString();
    // The main window has the keys (after the login prompt a window manager may have moved the focus).
    ASSERT_TRUE(window->activate());
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive(); }, 5000));
    ASSERT_TRUE(typeIntoField(app, display(), *window, fields.first(), QStringLiteral("trader")));
    // HTX, the last platform of the list: Tab to the list, End.
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().key(QStringLiteral("End")));
    // The list's field shows another name once HTX is picked.
    const QRect platformField(fields[1].x() - 200, fields[1].y() - 8, 400, 16);
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(shown, window->grab(), platformField, 8) > 0.01; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("not-picked")).toStdString();
    const QImage picked = window->grabSettled();
    XvfbDisplay::save(picked, QStringLiteral("2b-htx-picked"));
    fields = fieldsDown(picked, g.width() / 2);
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(picked, QStringLiteral("no-fields-after-pick")).toStdString();
    const QPoint key = fields[fields.size() - 2], secret = fields.last();
    ASSERT_TRUE(typeIntoField(app, display(), *window, key, kKey));
    ASSERT_TRUE(typeIntoField(app, display(), *window, secret, kSecret));
    // The verification runs against the fake HTX and ends with a green "Finish"; "Confirm" stores the account.
    ASSERT_NO_FATAL_FAILURE(verifyAndConfirmForm(app, display(), *window, secret, QStringLiteral("htx-add-3")));
    ASSERT_NO_FATAL_FAILURE(waitForStoredAccount(app, *window, QStringLiteral("HTX"), QStringLiteral("trader"),
                                                 QStringLiteral("htx-add")));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[AccountAddDialog] closed"), 10000)) << app.output().toStdString();

    // The resource tree lists it where "No accounts" stood.
    ASSERT_NO_FATAL_FAILURE(waitForListedAccount(app, *window, home, *add, QStringLiteral("htx-add-5")));
    // Verified with the fake's signature check: the account list, the uid and the key's permissions.
    EXPECT_FALSE(htx.requestsTo(QStringLiteral("/v1/account/accounts")).isEmpty());
    EXPECT_FALSE(htx.requestsTo(QStringLiteral("/v2/user/api-key")).isEmpty());
    // Logged in with it: its swap balance is read (shown in the status bar).
    EXPECT_TRUE(app.waitUntil(
        [&] { return !htx.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_balance_valuation")).isEmpty(); }, 20000));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
}

INSTANTIATE_TEST_SUITE_P(E2E, HtxAddAccount,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
