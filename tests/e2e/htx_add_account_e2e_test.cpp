#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include <QJsonDocument>

#include "support/fake_htx.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The "Add" of the Account row: the one text in the house accent colour in the lower part of the market panel
// (left of the board, which starts 352 px from the window's left edge).
std::optional<QPoint> addButtonOf(const XWindow& window)
{
    const QImage picture = window.grab();
    int left = picture.width(), top = picture.height(), right = -1, bottom = -1;
    for (int y = picture.height() / 3; y < picture.height() - 40; ++y)
        for (int x = 150; x < 352; ++x) {
            const QRgb c = picture.pixel(x, y);
            if (qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 140 && qBlue(c) < 80) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    if (right < 0 || bottom - top > 20) {
        ADD_FAILURE() << "no Add in " << XvfbDisplay::save(picture, QStringLiteral("no-add")).toStdString();
        return std::nullopt;
    }
    return QRect(QPoint(left, top), QPoint(right, bottom)).center();
}

const QString kKey = QStringLiteral("e2e-htx-add-key-0001");
const QString kSecret = QStringLiteral("E2EHTXADDSECRET0123456789ABCDEF");

// The bounding box of the pixels in the area that pass the test (empty when none does).
template <typename Test>
QRect boxOf(const QImage& picture, const QRect& area, Test test)
{
    int left = -1, top = -1, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(picture.pixel(x, y))) {
                left = left < 0 ? x : std::min(left, x);
                right = std::max(right, x);
                top = top < 0 ? y : top;
                bottom = y;
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The longest run along one row of the area of pixels that pass the test: a button's face, not scattered marks.
template <typename Test>
QRect longestRunOf(const QImage& picture, const QRect& area, Test test)
{
    QRect best;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int start = -1;
        for (int x = area.left(); x <= area.right() + 1; ++x) {
            const bool in = x <= area.right() && test(picture.pixel(x, y));
            if (in && start < 0)
                start = x;
            if (!in && start >= 0) {
                if (x - start > best.width())
                    best = QRect(start, y, x - start, 1);
                start = -1;
            }
        }
    }
    return best;
}

bool isAccent(QRgb c)
{
    return qRed(c) > 230 && qGreen(c) > 60 && qGreen(c) < 110 && qBlue(c) < 50;
}

// The text fields of the form down the column x: runs of the fields' dark fill at least 20 px high on the dialog's
// body, top to bottom.
QList<QPoint> fieldsDown(const QImage& picture, int x)
{
    QList<QPoint> out;
    int start = -1;
    for (int y = 0; y <= picture.height(); ++y) {
        const bool field = y < picture.height() && (picture.pixel(x, y) & 0xFFFFFF) == 0x1E1E1E;
        if (field && start < 0)
            start = y;
        if (!field && start >= 0) {
            // Framed by a one-pixel border on the body.
            const auto isBody = [&](int row) {
                return row >= 0 && row < picture.height() && (picture.pixel(x, row) & 0xFFFFFF) == 0x303030;
            };
            const bool onBody = isBody(start - 2) && isBody(y + 1);
            if (y - start >= 20 && onBody)
                out << QPoint(x, (start + y) / 2);
            start = -1;
        }
    }
    return out;
}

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
