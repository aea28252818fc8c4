#include <gtest/gtest.h>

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
    const auto window = startWithFileSecrets(app, display());
    ASSERT_TRUE(window);

    const auto add = addButtonOf(*window);
    ASSERT_TRUE(add);
    ASSERT_NO_FATAL_FAILURE(signInThroughAdd(app, display(), *window, *add, backend, QStringLiteral("okx-1")));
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
    ASSERT_TRUE(typeIntoField(app, display(), *window, remark, QStringLiteral("okxtrader")));
    ASSERT_TRUE(typeIntoField(app, display(), *window, key, kKey));
    ASSERT_TRUE(typeIntoField(app, display(), *window, secret, kSecret));
    ASSERT_TRUE(typeIntoField(app, display(), *window, passphrase, kPassphrase));
    ASSERT_NO_FATAL_FAILURE(verifyAndConfirmForm(app, display(), *window, passphrase, QStringLiteral("okx-4")));
    // The key check was signed as OKX checks it.
    EXPECT_FALSE(okx.requestsTo(QStringLiteral("/api/v5/account/balance")).isEmpty());
    ASSERT_NO_FATAL_FAILURE(waitForStoredAccount(app, *window, QStringLiteral("OKX"), QStringLiteral("okxtrader"),
                                                 QStringLiteral("okx")));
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
