#include <gtest/gtest.h>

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
    const auto window = startWithFileSecrets(app, display());
    ASSERT_TRUE(window);

    const auto add = addButtonOf(*window);
    ASSERT_TRUE(add);
    ASSERT_NO_FATAL_FAILURE(signInThroughAdd(app, display(), *window, *add, backend, QStringLiteral("bitget-add-1")));
    const QRect g = window->geometry();
    ASSERT_TRUE(window->activate());
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive(); }, 5000));
    QImage shown = window->grabSettled();
    QList<QPoint> fields = fieldsDown(shown, g.width() / 2);
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(shown, QStringLiteral("bitget-no-fields")).toStdString();
    const int before = int(fields.size());
    ASSERT_TRUE(typeIntoField(app, display(), *window, fields.first(), QStringLiteral("bg")));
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
    ASSERT_TRUE(typeIntoField(app, display(), *window, key, kKey));
    ASSERT_TRUE(typeIntoField(app, display(), *window, secret, kSecret));
    ASSERT_TRUE(typeIntoField(app, display(), *window, passphrase, kPassphrase));
    // The verification: the account mode, its rights, and a green "Finish".
    ASSERT_NO_FATAL_FAILURE(verifyAndConfirmForm(app, display(), *window, passphrase, QStringLiteral("bitget-add-2")));
    EXPECT_FALSE(bitget.requestsTo(QStringLiteral("/api/v3/account/info")).isEmpty());
    ASSERT_NO_FATAL_FAILURE(waitForStoredAccount(app, *window, QStringLiteral("Bitget"), QStringLiteral("bg"),
                                                 QStringLiteral("bitget")));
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
