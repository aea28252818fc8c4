#include <gtest/gtest.h>

#include <QDir>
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

// The new-window button of a home chart opens the chart in a window of its own and closes the board chart; closing
// the window does not put the chart back onto the board, and the window is not opened again at the next start.
TEST_P(BoardPopOut, APoppedOutChartLeavesTheBoardAndIsNotReopenedAtTheNextStart)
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

    // Closing the window (its own bar's close button) does not bring the chart back onto the board.
    ASSERT_TRUE(app.waitUntil(
        [&] { return (window->activate() && window->isActive()) || !display().hasWindowManager(); }, 10000));
    const QRect g = window->geometry();
    const int closing = app.output().size();
    ASSERT_TRUE(display().click(window->toScreen({g.width() - 17, 17})));
    ASSERT_TRUE(app.waitUntil([&] { return !window->exists() || !window->isViewable(); }, 10000));
    EXPECT_FALSE(app.waitUntil([&] { return lastArrangement(app.output().mid(closing)).contains("BTCUSDT"); }, 3000))
        << XvfbDisplay::save(mainWindow->grabSettled(), QStringLiteral("3-back")).toStdString();

    // A second pop-out, left open when the trader quits with the main window's close button: the window closes with
    // the app and the next start opens no chart window.
    ASSERT_TRUE(app.waitUntil([&] { return mainWindow->activate() && (mainWindow->isActive() || !display().hasWindowManager()); },
                              10000));
    ASSERT_TRUE(app.waitUntil([&] { return lastArrangement(app.output(), &count).contains("ETHUSDT"); }, 20000));
    const QRect eth = lastArrangement(app.output()).value("ETHUSDT");
    const QPoint popOutEth = mainWindow->toScreen(headerButton(eth, 1));
    ASSERT_TRUE(display().moveTo(popOutEth - QPoint(6, 0)));
    ASSERT_TRUE(display().moveTo(popOutEth));
    ASSERT_TRUE(display().click(popOutEth));
    const auto ethWindow = XWindow::waitFor(display(), app.pid(), QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(ethWindow) << app.output().right(3000).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return mainWindow->activate() && (mainWindow->isActive() || !display().hasWindowManager()); },
                              10000));
    ASSERT_TRUE(display().click(mainWindow->toScreen({mainWindow->geometry().width() - 25, 18})));
    ASSERT_TRUE(app.waitForExit(30000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("4-not-closed")).toStdString()
                                        << "\n" << app.output().right(3000).toStdString();

    AppProcess again(app.folders());
    again.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(again, binance));
    again.useDisplay(display());
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForFirstFrame()) << again.output().toStdString();
    const auto mainAgain = XWindow::waitFor(display(), again.pid(), kMainWindowTitle);
    ASSERT_TRUE(mainAgain);
    ASSERT_TRUE(again.waitUntil([&] { return !lastArrangement(again.output()).isEmpty(); }, 20000))
        << again.output().right(3000).toStdString();
    EXPECT_FALSE(XWindow::waitFor(display(), again.pid(), QStringLiteral("ETHUSDT"), 3000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("5-reopened")).toStdString();
    EXPECT_TRUE(again.stop()) << again.output().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BoardPopOut,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
