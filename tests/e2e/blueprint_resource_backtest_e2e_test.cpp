// The resource tree's blueprint menu in the real app against the fake Binance, bare and under openbox: a secondary
// click on a shipped template kept among the trader's blueprints and "Backtest" open the backtest window on it.
#include <gtest/gtest.h>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/backtest_tree.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

using image::near;

} // namespace

using BlueprintResourceBacktest = XvfbWindowManagerCase;

TEST_P(BlueprintResourceBacktest, TheTemplateMenusBacktestOpensTheBacktestWindow)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    app.useDisplay(display());
    ASSERT_EQ(writeShippedTemplatesAsOwn(app).size(), 5);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    // The copies in the local folder (the templates themselves are not listed there).
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("local=5 market=0"), 30000)) << app.output().toStdString();
    const QImage home = window->grabSettled();
    XvfbDisplay::save(home, QStringLiteral("resource-backtest-1-home"));
    // The blueprint root's orange "Create", the lowest orange text of the resource panel; the local folder and
    // then the first copy follow it.
    std::optional<int> createBottom;
    for (int y = home.height() / 2; y < home.height() - 40; ++y)
        for (int x = 60; x < 340; ++x)
            if (near(home.pixel(x, y), 0xFFFF5714, 40))
                createBottom = y;
    ASSERT_TRUE(createBottom) << "no blueprint root";
    const QPoint templateRow = window->toScreen(QPoint(180, *createBottom + 56));
    // The menu opens beside the pointer; found by what changed left of the charts: its top edge, and its left
    // edge just below (above the clicked row's frame).
    const QImage beforeMenu = display().screenshot();
    const QRect panel(window->toScreen(QPoint(50, home.height() / 3)), window->toScreen(QPoint(350, home.height() - 30)));
    ASSERT_TRUE(display().click(templateRow, 3));
    QImage menu;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            menu = display().screenshot();
            return image::differingShare(beforeMenu, menu, panel, 12) > 0.05;
        },
        10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("resource-backtest-no-menu")).toStdString();
    menu = display().screenshot();
    XvfbDisplay::save(menu, QStringLiteral("resource-backtest-2-menu"));
    const auto changed = [&](int x, int y) { return !near(beforeMenu.pixel(x, y), menu.pixel(x, y), 12); };
    std::optional<int> top;
    for (int y = panel.top(); y <= panel.bottom() && !top; ++y)
        for (int x = panel.left(); x <= panel.right() && !top; ++x)
            if (changed(x, y))
                top = y;
    ASSERT_TRUE(top);
    std::optional<int> left;
    for (int x = panel.left(); x <= panel.right() && !left; ++x)
        for (int y = *top + 1; y <= *top + 4 && !left; ++y)
            if (changed(x, y))
                left = x;
    ASSERT_TRUE(left);

    // "Backtest", the menu's first item: the backtest window opens on the template.
    ASSERT_TRUE(display().click(QPoint(*left + 60, *top + 21)));
    const auto backtest = XWindow::waitFor(display(), app.pid(), QStringLiteral("Backtest result"), 30000);
    ASSERT_TRUE(backtest) << XvfbDisplay::save(display().screenshot(), QStringLiteral("resource-backtest-no-window")).toStdString()
                          << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("Backtest cannot be started")));
    XvfbDisplay::save(display().screenshot(), QStringLiteral("resource-backtest-3-window"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintResourceBacktest,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
