#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "e2e/account_form_probe.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include <QJsonDocument>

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
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE"), QStringLiteral("file"));
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE_DIR"), QDir(app.folders()->runtimeDir()).filePath(QStringLiteral("secure")));
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);

    const QImage home = window->grab();
    const auto add = addButtonOf(*window);
    ASSERT_TRUE(add);
    ASSERT_TRUE(display().click(window->toScreen(*add)));
    ASSERT_TRUE(app.waitUntil([&] { return app.output().count(QStringLiteral("[LoginDialog] shown")) == 2; }, 10000))
        << app.output().toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("1-login"));
    // The e-mail field has the focus.
    ASSERT_TRUE(display().type(backend.userEmail));
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().type(backend.userPassword));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[AccountAddDialog] shown"), 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("no-add-dialog")).toStdString() << app.output().toStdString();
    EXPECT_FALSE(backend.requestsTo(QStringLiteral("/api/auth/login")).isEmpty());
    // Shown over the middle of the window.
    const QRect g = window->geometry();
    const QRect middle(g.width() / 2 - 150, g.height() / 2 - 100, 300, 200);
    QImage shown;
    EXPECT_TRUE(app.waitUntil(
        [&] {
            shown = window->grab();
            return image::differingShare(home, shown, middle, 8) > 0.3;
        },
        5000));
    XvfbDisplay::save(shown, QStringLiteral("2-add-account"));
    shown = window->grabSettled();

    // The form: remark, platform (Binance), local address, key and secret fields, then "Verify" under them.
    QList<QPoint> fields = fieldsDown(shown, g.width() / 2);
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(shown, QStringLiteral("no-fields")).toStdString();
    // The main window has the keys (after the login prompt a window manager may have moved the focus).
    ASSERT_TRUE(window->activate());
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive(); }, 5000));
    // Typed once the clicked field shows its focus ring (its left border in the accent colour).
    const auto typeInto = [&](QPoint field, const QString& text) {
        if (!display().click(window->toScreen(field)))
            return false;
        const QRect border(field.x() - 260, field.y(), 150, 1);
        if (!app.waitUntil([&] { return boxOf(window->grab(), border, isAccent).isValid(); }, 5000)) {
            ADD_FAILURE() << "no focus ring in " << XvfbDisplay::save(window->grab(), QStringLiteral("no-focus")).toStdString();
            return false;
        }
        return display().type(text);
    };
    ASSERT_TRUE(typeInto(fields.first(), QStringLiteral("trader")));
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
    ASSERT_TRUE(typeInto(key, kKey));
    ASSERT_TRUE(typeInto(secret, kSecret));
    const QImage typed = window->grabSettled();
    XvfbDisplay::save(typed, QStringLiteral("3-typed"));
    const QRect verify = boxOf(typed, QRect(secret.x(), secret.y() + 16, 1, 60), isAccent);
    ASSERT_FALSE(verify.isEmpty()) << XvfbDisplay::save(typed, QStringLiteral("no-verify")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(verify.center())));

    // The verification runs against the fake HTX and ends with a green "Finish".
    QImage verified;
    QRect finish;
    const auto isGreen = [](QRgb c) { return (c & 0xFFFFFF) == 0x5ECC89; };
    ASSERT_TRUE(app.waitUntil(
        [&] {
            verified = window->grab();
            finish = longestRunOf(verified, QRect(0, g.height() / 3, g.width(), g.height() * 2 / 3 - 1), isGreen);
            return finish.width() > 150;
        },
        20000))
        << XvfbDisplay::save(verified, QStringLiteral("not-verified")).toStdString() << app.output().toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("4-verified"));
    const QPoint finishEdge(finish.left() + 6, finish.center().y());
    ASSERT_TRUE(display().click(window->toScreen(finishEdge)));

    // "Confirm", the accent button at the form's lower right, stores the account.
    QImage back;
    QRect confirm;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            back = window->grab();
            // A filled button, not the accent underline of a tab below the dialog: accent also 12 px further down.
            const QRect area(g.width() / 2, secret.y() + 80, g.width() / 4, g.height() - secret.y() - 81 - 12);
            confirm = QRect();
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (isAccent(back.pixel(x, y)) && isAccent(back.pixel(x, y + 12)))
                        confirm |= QRect(x, y, 1, 13);
            return confirm.width() > 40 && !isGreen(back.pixel(finishEdge));
        },
        5000))
        << XvfbDisplay::save(back, QStringLiteral("no-confirm")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(confirm.center())));
    const QString stored = QStringLiteral(
        "SELECT count(*) FROM api_accounts WHERE platform = 'HTX' AND name = 'trader' AND api_key_cipher <> ''");
    ASSERT_TRUE(app.waitUntil([&] { return app.queryValue(stored).toInt() == 1; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("not-stored")).toStdString() << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[AccountAddDialog] closed"), 10000)) << app.output().toStdString();

    // The resource tree lists it where "No accounts" stood.
    QImage listed;
    const QRect tree(60, add->y() + 10, 290, 40);
    ASSERT_TRUE(app.waitUntil(
        [&] {
            listed = window->grab();
            return image::differingShare(home, listed, tree, 12) > 0.03;
        },
        10000))
        << XvfbDisplay::save(listed, QStringLiteral("not-listed")).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("5-listed"));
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
