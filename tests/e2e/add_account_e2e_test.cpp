#include <gtest/gtest.h>

#include <QDir>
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
    const QList<QPoint> fields = fieldsDown(shown, g.width() / 2);
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(shown, QStringLiteral("no-fields")).toStdString();
    const QPoint remark = fields.first(), key = fields[fields.size() - 2], secret = fields.last();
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
    ASSERT_TRUE(typeInto(remark, QStringLiteral("trader")));
    ASSERT_TRUE(typeInto(key, kKey));
    ASSERT_TRUE(typeInto(secret, kSecret));
    const QImage typed = window->grabSettled();
    XvfbDisplay::save(typed, QStringLiteral("3-typed"));
    const QRect verify = boxOf(typed, QRect(secret.x(), secret.y() + 16, 1, 60), isAccent);
    ASSERT_FALSE(verify.isEmpty()) << XvfbDisplay::save(typed, QStringLiteral("no-verify")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(verify.center())));

    // The verification runs against the fake Binance and ends with a green "Finish".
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
        "SELECT count(*) FROM api_accounts WHERE platform = 'Binance' AND name = 'trader' AND api_key_cipher <> ''");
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
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE"), QStringLiteral("file"));
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE_DIR"), QDir(app.folders()->runtimeDir()).filePath(QStringLiteral("secure")));
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    const auto add = addButtonOf(*window);
    ASSERT_TRUE(add);
    ASSERT_TRUE(display().click(window->toScreen(*add)));
    ASSERT_TRUE(app.waitUntil([&] { return app.output().count(QStringLiteral("[LoginDialog] shown")) == 2; }, 10000));
    ASSERT_TRUE(display().type(backend.userEmail));
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().type(backend.userPassword));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[AccountAddDialog] shown"), 15000)) << app.output().toStdString();
    const QRect g = window->geometry();
    const QImage shown = window->grabSettled();
    const QList<QPoint> fields = fieldsDown(shown, g.width() / 2);
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(shown, QStringLiteral("no-fields")).toStdString();
    const QPoint remark = fields.first(), key = fields[fields.size() - 2], secret = fields.last();
    ASSERT_TRUE(window->activate());
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive(); }, 5000));
    const auto typeInto = [&](QPoint field, const QString& text) {
        if (!display().click(window->toScreen(field)))
            return false;
        const QRect border(field.x() - 260, field.y(), 150, 1);
        if (!app.waitUntil([&] { return boxOf(window->grab(), border, isAccent).isValid(); }, 5000))
            return false;
        return display().type(text);
    };
    ASSERT_TRUE(typeInto(remark, QStringLiteral("trader")));
    ASSERT_TRUE(typeInto(key, kKey));
    ASSERT_TRUE(typeInto(secret, QStringLiteral("not-the-secret")));
    const QImage typed = window->grabSettled();
    const QRect verify = boxOf(typed, QRect(secret.x(), secret.y() + 16, 1, 60), isAccent);
    ASSERT_FALSE(verify.isEmpty()) << XvfbDisplay::save(typed, QStringLiteral("no-verify")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(verify.center())));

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
