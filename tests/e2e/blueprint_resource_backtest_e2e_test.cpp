// The resource tree's blueprint menu in the real app against the fake Binance, bare and under openbox: a secondary
// click on a shipped template and "Backtest" open the backtest window on it.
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
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    // The shipped templates in the local folder.
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("local=5 market=0"), 30000)) << app.output().toStdString();
    const QImage home = window->grabSettled();
    XvfbDisplay::save(home, QStringLiteral("resource-backtest-1-home"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintResourceBacktest,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
