#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QJsonDocument>

#include "e2e/account_form_probe.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_bitget.h"

using namespace morvi;
using namespace morvi::e2e;
using namespace morvi::e2e::account_form;

namespace {

const QString kKey = QStringLiteral("bg_e2e_add_key_0001");
const QString kSecret = QStringLiteral("bgE2EAddSecret0123456789abcdef");
const QString kPassphrase = QStringLiteral("Add pass 1");

} // namespace

// A new user adds a Bitget account: "Add" asks for the login, the form is switched to Bitget (its
// passphrase field appears), key, secret and passphrase are typed, the verification runs against the
// fake Bitget (account mode, rights, a signed-in check socket) and the account is stored; its session
// then signs in on the private socket and takes its balances (the status bar shows them).
class BitgetAddAccount : public XvfbCase
{
};

TEST_F(BitgetAddAccount, ABitgetAccountIsAddedThroughTheFormAndItsSessionSignsIn)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    test::FakeBackend backend;
    test::FakeBitget bitget;
    ASSERT_TRUE(backend.listen());
    ASSERT_TRUE(bitget.start());
    test::FakeBitget::Account account;
    account.secret = kSecret;
    account.passphrase = kPassphrase;
    bitget.addAccount(kKey, account);
    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(QJsonDocument::fromJson(bitget.endpointsJson()).object());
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
    ASSERT_TRUE(app.waitUntil([&] { return app.output().count(QStringLiteral("[LoginDialog] shown")) == 2; }, 10000))
        << app.output().toStdString();
    ASSERT_TRUE(display().type(backend.userEmail));
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().type(backend.userPassword));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[AccountAddDialog] shown"), 15000)) << app.output().toStdString();
    const QRect g = window->geometry();
    ASSERT_TRUE(window->activate());
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive(); }, 5000));
    QImage shown = window->grabSettled();
    QList<QPoint> fields = fieldsDown(shown, g.width() / 2);
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(shown, QStringLiteral("bitget-no-fields")).toStdString();
    const int before = int(fields.size());
    const auto typeInto = [&](QPoint field, const QString& text) {
        if (!display().click(window->toScreen(field)))
            return false;
        const QRect border(field.x() - 260, field.y(), 150, 1);
        if (!app.waitUntil([&] { return boxOf(window->grab(), border, isAccent).isValid(); }, 5000)) {
            ADD_FAILURE() << "no focus ring in " << XvfbDisplay::save(window->grab(), QStringLiteral("bitget-no-focus")).toStdString();
            return false;
        }
        return display().type(text);
    };
    ASSERT_TRUE(typeInto(fields.first(), QStringLiteral("bg")));
    // The platform list follows the remark: chosen with the keys, as a user tabbing through would.
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().type(QStringLiteral("Bitg")));
    // Bitget asks for a passphrase too: one field more.
    ASSERT_TRUE(app.waitUntil(
        [&] {
            shown = window->grabSettled();
            fields = fieldsDown(shown, g.width() / 2);
            return int(fields.size()) == before + 1;
        },
        5000))
        << XvfbDisplay::save(shown, QStringLiteral("bitget-no-passphrase")).toStdString();
    XvfbDisplay::save(shown, QStringLiteral("bitget-add-1-form"));
    const QPoint key = fields[fields.size() - 3], secret = fields[fields.size() - 2], passphrase = fields.last();
    ASSERT_TRUE(typeInto(key, kKey));
    ASSERT_TRUE(typeInto(secret, kSecret));
    ASSERT_TRUE(typeInto(passphrase, kPassphrase));
    const QImage typed = window->grabSettled();
    XvfbDisplay::save(typed, QStringLiteral("bitget-add-2-typed"));
    const QRect verify = boxOf(typed, QRect(passphrase.x(), passphrase.y() + 16, 1, 60), isAccent);
    ASSERT_FALSE(verify.isEmpty()) << XvfbDisplay::save(typed, QStringLiteral("bitget-no-verify")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(verify.center())));

    // The verification: the account mode, its rights, and a green "Finish".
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
        << XvfbDisplay::save(verified, QStringLiteral("bitget-not-verified")).toStdString() << app.output().toStdString();
    EXPECT_FALSE(bitget.requestsTo(QStringLiteral("/api/v3/account/info")).isEmpty());
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("bitget-add-3-verified"));
    const QPoint finishEdge(finish.left() + 6, finish.center().y());
    ASSERT_TRUE(display().click(window->toScreen(finishEdge)));

    QImage back;
    QRect confirm;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            back = window->grab();
            const QRect area(g.width() / 2, passphrase.y() + 80, g.width() / 4, g.height() - passphrase.y() - 81 - 12);
            confirm = QRect();
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (isAccent(back.pixel(x, y)) && isAccent(back.pixel(x, y + 12)))
                        confirm |= QRect(x, y, 1, 13);
            return confirm.width() > 40 && !isGreen(back.pixel(finishEdge));
        },
        5000))
        << XvfbDisplay::save(back, QStringLiteral("bitget-no-confirm")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(confirm.center())));
    const QString stored = QStringLiteral(
        "SELECT count(*) FROM api_accounts WHERE platform = 'Bitget' AND name = 'bg' AND api_key_cipher <> ''");
    ASSERT_TRUE(app.waitUntil([&] { return app.queryValue(stored).toInt() == 1; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bitget-not-stored")).toStdString() << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[AccountAddDialog] closed"), 10000)) << app.output().toStdString();
    // The check signed in on a socket of its own before the account was stored.
    EXPECT_GE(bitget.loginsReceived(), 1);

    // The account's session signs in and takes its balances.
    ASSERT_TRUE(app.waitUntil(
        [&] {
            for (const auto& c : bitget.privateConnections())
                if (c->apiKey == kKey && c->topics.count(QStringLiteral("account")))
                    return true;
            return false;
        },
        30000))
        << app.output().toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("bitget-add-4-stored"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_FALSE(app.output().contains(kPassphrase));
}
