#include <gtest/gtest.h>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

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

} // namespace

using AddAccount = XvfbWindowManagerCase;

// "Add" under Resource management › Account, pressed by a logged-out user, asks for the login first; once
// logged in through it, the add-account dialog opens.
TEST_P(AddAccount, AddAsksForTheLoginThenOpensTheAddAccountDialog)
{
    test::FakeBackend backend;
    test::FakeBinance binance;
    ASSERT_TRUE(backend.listen());
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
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
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, AddAccount,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
