#include <gtest/gtest.h>

#include <QImage>
#include <QJsonDocument>

#include "e2e/account_form_probe.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_bybit.h"

using namespace morvi;
using namespace morvi::e2e;
using namespace morvi::e2e::account_form;

namespace {

const QString kKey = QStringLiteral("E2EBYBITADDKEY0001");
const QString kSecret = QStringLiteral("e2eBybitAddSecret0123456789abcdefg");

} // namespace

using AddBybitAccount = XvfbCase;

// A new user adds a Bybit account through the add-account dialog: picks Bybit in its platform box by keyboard,
// types the key and secret, verifies them (the key check is signed as the fake Bybit checks it), confirms; the
// account is stored, its private socket logs in, its balance reaches the status bar and the charts switch to
// Bybit's candles.
TEST_F(AddBybitAccount, ABybitAccountTypedIntoTheFormIsVerifiedStoredAndShowsItsBalance)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    test::FakeBackend backend;
    test::FakeBybit bybit;
    ASSERT_TRUE(backend.listen());
    ASSERT_TRUE(bybit.start());
    test::FakeBybit::Account account;
    account.secret = kSecret;
    bybit.addAccount(kKey, account);
    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(QJsonDocument::fromJson(bybit.endpointsJson()).object());
    const auto window = startWithFileSecrets(app, display());
    ASSERT_TRUE(window);
    const QRect g = window->geometry();
    // The status bar's account balance, right of the latency at its left end.
    const QRect balance(100, g.height() - 24, 260, 20);
    const QImage home = window->grabSettled();
    // Without a Bybit account the charts read another exchange's candles.
    EXPECT_TRUE(bybit.requestsTo(QStringLiteral("/v5/market/kline")).isEmpty());

    const auto add = addButtonOf(*window);
    ASSERT_TRUE(add);
    ASSERT_NO_FATAL_FAILURE(signInThroughAdd(app, display(), *window, *add, backend, QStringLiteral("bybit-add-1")));
    QImage shown;
    QList<QPoint> fields = fieldsOnceDrawn(*window, 5, shown);
    XvfbDisplay::save(shown, QStringLiteral("bybit-add-1-form"));
    ASSERT_GE(fields.size(), 5) << XvfbDisplay::save(shown, QStringLiteral("bybit-add-no-fields")).toStdString();
    ASSERT_TRUE(window->activate());
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive(); }, 5000));

    ASSERT_TRUE(typeIntoField(app, display(), *window, fields.first(), QStringLiteral("bybittrader")));
    // Bybit is the second platform of the list: Tab to it, one down.
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().key(QStringLiteral("Down")));
    const QRect platformField(fields[1].x() - 200, fields[1].y() - 8, 400, 16);
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(shown, window->grab(), platformField, 8) > 0.01; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bybit-add-not-picked")).toStdString();
    const QImage picked = window->grabSettled();
    XvfbDisplay::save(picked, QStringLiteral("bybit-add-2-picked"));
    fields = fieldsDown(picked, g.width() / 2);
    ASSERT_EQ(fields.size(), 5) << "no passphrase field for Bybit in "
                                << XvfbDisplay::save(picked, QStringLiteral("bybit-add-fields")).toStdString();
    ASSERT_TRUE(typeIntoField(app, display(), *window, fields[3], kKey));
    ASSERT_TRUE(typeIntoField(app, display(), *window, fields[4], kSecret));
    ASSERT_NO_FATAL_FAILURE(verifyAndConfirmForm(app, display(), *window, fields[4], QStringLiteral("bybit-add-3")));
    // The key check was signed as Bybit checks it (the fake refuses any other signature).
    EXPECT_FALSE(bybit.requestsTo(QStringLiteral("/v5/user/query-api")).isEmpty());

    ASSERT_NO_FATAL_FAILURE(waitForStoredAccount(app, *window, QStringLiteral("ByBit"), QStringLiteral("bybittrader"),
                                                 QStringLiteral("bybit-add")));
    // Logged in with it: the private socket signs in and subscribes, the wallet is read and shown.
    EXPECT_TRUE(app.waitUntil(
        [&] {
            for (const auto& c : bybit.privateConnections())
                if (c->path == QLatin1String("/v5/private") && c->apiKey == kKey && c->topics.count(QStringLiteral("wallet")))
                    return true;
            return false;
        },
        30000))
        << app.output().toStdString();
    EXPECT_TRUE(app.waitUntil([&] { return !bybit.requestsTo(QStringLiteral("/v5/account/wallet-balance")).isEmpty(); },
                              20000));
    QImage after;
    const bool balanceShown = app.waitUntil(
        [&] {
            after = window->grab();
            return image::differingShare(home, after, balance, 12) > 0.02;
        },
        20000);
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("bybit-add-4-balance"));
    EXPECT_TRUE(balanceShown) << XvfbDisplay::save(after, QStringLiteral("bybit-add-no-balance")).toStdString();
    // The charts follow the account, as they do when the app starts with it: their candles come from Bybit.
    const auto chartCandlesAsked = [&] {
        for (const auto& r : bybit.requestsTo(QStringLiteral("/v5/market/kline")))
            if (r.query.queryItemValue(QStringLiteral("symbol")) == QLatin1String("BTCUSDT"))
                return true;
        return false;
    };
    EXPECT_TRUE(app.waitUntil(chartCandlesAsked, 30000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bybit-add-no-klines")).toStdString() << app.output().toStdString();
    // And the board draws them: the first chart's plot no longer matches the empty one.
    const QRect firstChart(370, 130, 450, 170);
    EXPECT_TRUE(app.waitUntil([&] { return image::differingShare(home, window->grab(), firstChart, 12) > 0.05; }, 30000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bybit-add-no-candles")).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("bybit-add-5-candles"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
}
