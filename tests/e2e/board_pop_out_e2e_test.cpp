#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/board_probe.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;

using BoardPopOut = XvfbWindowManagerCase;

// The new-window button of a home chart opens the chart in a window of its own and closes the board chart; the
// window is kept over a restart, and closing it does not put the chart back onto the board.
TEST_P(BoardPopOut, APoppedOutChartIsKeptOverARestartAndClosingItsWindowLeavesTheBoard)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    ASSERT_TRUE(binance.start());
    AppProcess app;
    const auto mainWindow = startPastLogin(app, backend, binance, display());
    ASSERT_TRUE(mainWindow);
    int count = 0;
    ASSERT_TRUE(app.waitUntil([&] { return lastArrangement(app.output(), &count).contains("BTCUSDT") && count == 4; },
                              20000))
        << app.output().right(3000).toStdString();
    const QRect btc = lastArrangement(app.output()).value("BTCUSDT");
    XvfbDisplay::save(mainWindow->grabSettled(), QStringLiteral("1-board"));

    const QPoint popOut = mainWindow->toScreen(headerButton(btc, 1));
    ASSERT_TRUE(display().moveTo(popOut - QPoint(6, 0)));
    ASSERT_TRUE(display().moveTo(popOut));
    XvfbDisplay::save(mainWindow->grabSettled(), QStringLiteral("1-hover"));
    ASSERT_TRUE(display().click(popOut));
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("BTCUSDT"));
    ASSERT_TRUE(window) << app.output().right(3000).toStdString();
    XvfbDisplay::save(mainWindow->grabSettled(), QStringLiteral("2-popped-out"));
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive() || !display().hasWindowManager(); }, 10000));
    window->grabSettled();
    // The trader quits with the main window's close button: the chart window closes with the app and is kept.
    ASSERT_TRUE(app.waitUntil([&] { return mainWindow->activate() && (mainWindow->isActive() || !display().hasWindowManager()); },
                              10000));
    ASSERT_TRUE(display().click(mainWindow->toScreen({mainWindow->geometry().width() - 25, 18})));
    ASSERT_TRUE(app.waitForExit(30000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("3-not-closed")).toStdString()
                                        << "\n" << app.output().right(3000).toStdString();
    QFile sessionFile(QDir(app.programDir()).filePath(QStringLiteral("data/windows/open_windows.json")));
    ASSERT_TRUE(sessionFile.open(QIODevice::ReadOnly));
    const QByteArray kept = sessionFile.readAll();
    EXPECT_TRUE(kept.contains("BTCUSDT")) << kept.toStdString();

    // The next start moves the chart out of the board into its window again.
    AppProcess again(app.folders());
    again.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(again, binance));
    again.useDisplay(display());
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForFirstFrame()) << again.output().toStdString();
    const auto mainAgain = XWindow::waitFor(display(), again.pid(), kMainWindowTitle);
    ASSERT_TRUE(mainAgain);
    if (!display().hasWindowManager()) {
        ASSERT_TRUE(again.waitUntil([&] { return mainAgain->activate() && mainAgain->isActive(); }, 10000));
    }
    const auto reopened = XWindow::waitFor(display(), again.pid(), QStringLiteral("BTCUSDT"), 20000);
    ASSERT_TRUE(reopened) << XvfbDisplay::save(display().screenshot(), QStringLiteral("4-not-reopened")).toStdString()
                          << "\n" << again.output().right(3000).toStdString();
    // The login prompt opens in the window that has the focus when it comes; the reopened chart window may have
    // taken the focus and covered it since. Escape closes it where it is: in the chart's window, which takes the
    // focus as it opens, else in the main window.
    ASSERT_TRUE(again.waitForOutput(QStringLiteral("[LoginDialog] shown"), 20000)) << again.output().toStdString();
    bool loginClosed = false;
    for (const XWindow* holder : {&*reopened, &*mainAgain}) {
        ASSERT_TRUE(again.waitUntil(
            [&] { return holder->activate() && (holder->isActive() || !display().hasWindowManager()); }, 10000));
        ASSERT_TRUE(display().key(QStringLiteral("Escape")));
        if ((loginClosed = again.waitForOutput(QStringLiteral("[LoginDialog] closed"), 5000)))
            break;
    }
    ASSERT_TRUE(loginClosed) << XvfbDisplay::save(display().screenshot(), QStringLiteral("4-login-stays")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("4-reopened"));

    // Closing the window (its own bar's close button) does not bring the chart back onto the board.
    ASSERT_TRUE(again.waitUntil(
        [&] { return (reopened->activate() && reopened->isActive()) || !display().hasWindowManager(); }, 10000));
    const QRect g = reopened->geometry();
    const int closing = again.output().size();
    ASSERT_TRUE(display().click(reopened->toScreen({g.width() - 17, 17})));
    ASSERT_TRUE(again.waitUntil([&] { return !reopened->exists() || !reopened->isViewable(); }, 10000));
    EXPECT_FALSE(again.waitUntil([&] { return lastArrangement(again.output().mid(closing)).contains("BTCUSDT"); }, 3000))
        << XvfbDisplay::save(mainAgain->grabSettled(), QStringLiteral("5-back")).toStdString();
    EXPECT_TRUE(again.stop()) << again.output().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BoardPopOut,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
