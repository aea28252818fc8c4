#include <gtest/gtest.h>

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

// The new-window button of a home chart moves the chart into a window of its own: the board closes the gap (its
// other charts fill it and stay usable), and closing that window brings the chart back onto the board.
TEST_P(BoardPopOut, ClosingThePoppedOutWindowPutsTheChartBack)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto mainWindow = mainWindowPastLogin(app, display());
    ASSERT_TRUE(mainWindow);
    int count = 0;
    ASSERT_TRUE(app.waitUntil([&] { return lastArrangement(app.output(), &count).contains("BTCUSDT") && count == 4; },
                              20000))
        << app.output().right(3000).toStdString();
    const QRect btc = lastArrangement(app.output()).value("BTCUSDT");
    XvfbDisplay::save(mainWindow->grabSettled(), QStringLiteral("1-board"));

    const int mark = app.output().size();
    const auto arrangedSince = [&](int from, int* n) { return lastArrangement(app.output().mid(from), n); };
    const QPoint popOut = mainWindow->toScreen(headerButton(btc, 1));
    ASSERT_TRUE(display().moveTo(popOut - QPoint(6, 0)));
    ASSERT_TRUE(display().moveTo(popOut));
    XvfbDisplay::save(mainWindow->grabSettled(), QStringLiteral("1-hover"));
    ASSERT_TRUE(display().click(popOut));
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("BTCUSDT"));
    ASSERT_TRUE(window) << app.output().right(3000).toStdString();
    // The board closes the gap: three charts fill it.
    const bool gapClosed = app.waitUntil(
        [&] { return !arrangedSince(mark, &count).contains("BTCUSDT") && count == 3; }, 10000);
    const QString shot = XvfbDisplay::save(mainWindow->grabSettled(), QStringLiteral("2-popped-out"));
    ASSERT_TRUE(gapClosed) << shot.toStdString() << "\n" << app.output().right(3000).toStdString();
    const QMap<QString, QRect> three = arrangedSince(mark, nullptr);
    // Another chart now lies where BTCUSDT was.
    QString atSlot;
    for (auto it = three.begin(); it != three.end(); ++it)
        if (it.value().contains(btc.center()))
            atSlot = it.key();
    ASSERT_FALSE(atSlot.isEmpty()) << "the slot is left empty: " << shot.toStdString();

    // Closing the window (its own bar's close button) brings the chart back.
    ASSERT_TRUE(app.waitUntil([&] { return window->isActive() || !display().hasWindowManager(); }, 10000));
    const QRect g = window->geometry();
    const int closing = app.output().size();
    ASSERT_TRUE(display().click(window->toScreen({g.width() - 17, 17})));
    ASSERT_TRUE(app.waitUntil([&] { return !window->exists() || !window->isViewable(); }, 10000));
    EXPECT_TRUE(app.waitUntil([&] { return arrangedSince(closing, &count).contains("BTCUSDT") && count == 4; }, 10000))
        << XvfbDisplay::save(mainWindow->grabSettled(), QStringLiteral("3-not-back")).toStdString() << "\n"
        << app.output().right(3000).toStdString();
    XvfbDisplay::save(mainWindow->grabSettled(), QStringLiteral("3-back"));
    EXPECT_TRUE(app.stop()) << app.output().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BoardPopOut,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
