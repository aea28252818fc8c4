#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QJsonDocument>

#include "e2e/account_form_probe.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_okx.h"

using namespace morvi;
using namespace morvi::e2e;
using namespace morvi::e2e::account_form;

namespace {

const QString kKey = QStringLiteral("e2e-okx-add-key-0001");
const QString kSecret = QStringLiteral("E2EOKXADDSECRET0123456789ABCDEFG");
const QString kPassphrase = QStringLiteral("Add pass&1");

} // namespace

using AddOkxAccount = XvfbCase;

// A new user adds an OKX account through the add-account dialog: picks OKX in its platform box, types the key,
// secret and passphrase, verifies (signed requests the fake OKX checks), confirms; the account is stored, and
// its private and trade sockets log in and its balance is read from the fake.
TEST_F(AddOkxAccount, AnOkxAccountTypedIntoTheFormIsVerifiedStoredAndLoggedIn)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    test::FakeBackend backend;
    test::FakeOkx okx;
    ASSERT_TRUE(backend.listen());
    ASSERT_TRUE(okx.start());
    test::FakeOkx::Account account;
    account.secret = kSecret;
    account.passphrase = kPassphrase;
    okx.addAccount(kKey, account);
    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(QJsonDocument::fromJson(okx.endpointsJson()).object());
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
    QImage shown;
    QList<QPoint> fields = fieldsOnceDrawn(*window, 5, shown);
    XvfbDisplay::save(shown, QStringLiteral("okx-1-add-account"));
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(shown, QStringLiteral("okx-no-fields")).toStdString();
    ASSERT_TRUE(window->activate());
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive(); }, 5000));

    // The platform box, second down the form: open it and pick OKX from its list.
    ASSERT_TRUE(display().click(window->toScreen(fields[1])));
    XvfbDisplay::save(display().screenshot(), QStringLiteral("okx-2-platform-list"));
    // The list opens over the box with Binance on it; OKX is two rows (22 px each) further down.
    QImage listShown;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            listShown = display().screenshot();
            return image::differingShare(shown, window->grab(), QRect(fields[1].x() - 150, fields[1].y() + 30, 300, 40), 8) > 0.05;
        },
        5000))
        << XvfbDisplay::save(listShown, QStringLiteral("okx-no-list")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(fields[1] + QPoint(0, 44))));
    // With OKX the form has one field more, the passphrase, last.
    QImage picked;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            picked = window->grabSettled();
            return fieldsDown(picked, g.width() / 2).size() == fields.size() + 1;
        },
        10000))
        << XvfbDisplay::save(picked, QStringLiteral("okx-no-passphrase")).toStdString();
    XvfbDisplay::save(picked, QStringLiteral("okx-3-okx-form"));
    fields = fieldsDown(picked, g.width() / 2);
    const QPoint remark = fields.first(), key = fields[fields.size() - 3], secret = fields[fields.size() - 2],
                 passphrase = fields.last();
    const auto typeInto = [&](QPoint field, const QString& text) {
        if (!display().click(window->toScreen(field)))
            return false;
        const QRect border(field.x() - 260, field.y(), 150, 1);
        if (!app.waitUntil([&] { return boxOf(window->grab(), border, isAccent).isValid(); }, 5000)) {
            ADD_FAILURE() << "no focus ring in " << XvfbDisplay::save(window->grab(), QStringLiteral("okx-no-focus")).toStdString();
            return false;
        }
        return display().type(text);
    };
    ASSERT_TRUE(typeInto(remark, QStringLiteral("okxtrader")));
    ASSERT_TRUE(typeInto(key, kKey));
    ASSERT_TRUE(typeInto(secret, kSecret));
    ASSERT_TRUE(typeInto(passphrase, kPassphrase));
    const QImage typed = window->grabSettled();
    XvfbDisplay::save(typed, QStringLiteral("okx-4-typed"));
    const QRect verify = boxOf(typed, QRect(passphrase.x(), passphrase.y() + 16, 1, 60), isAccent);
    ASSERT_FALSE(verify.isEmpty()) << XvfbDisplay::save(typed, QStringLiteral("okx-no-verify")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(verify.center())));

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
        << XvfbDisplay::save(verified, QStringLiteral("okx-not-verified")).toStdString() << app.output().toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("okx-5-verified"));
    // The key check was signed as OKX checks it.
    EXPECT_FALSE(okx.requestsTo(QStringLiteral("/api/v5/account/balance")).isEmpty());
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
        << XvfbDisplay::save(back, QStringLiteral("okx-no-confirm")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(confirm.center())));
    const QString stored = QStringLiteral(
        "SELECT count(*) FROM api_accounts WHERE platform = 'OKX' AND name = 'okxtrader' AND api_key_cipher <> ''");
    ASSERT_TRUE(app.waitUntil([&] { return app.queryValue(stored).toInt() == 1; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("okx-not-stored")).toStdString() << app.output().toStdString();
    // Its account session logs in on the private socket, and its trade socket logs in and asks for its orders.
    const bool sockets = app.waitUntil(
        [&] {
            int loggedIn = 0;
            for (const auto& c : okx.privateConnections())
                loggedIn += c->path == QLatin1String("/ws/v5/private") && c->apiKey == kKey
                    && c->channels.count(QStringLiteral("orders"));
            return loggedIn >= 2;
        },
        30000);
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("okx-6-stored"));
    EXPECT_TRUE(sockets) << app.output().toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_FALSE(app.output().contains(kPassphrase));
}
