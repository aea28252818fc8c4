#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;

using MainWindowOnDisplay = XvfbWindowManagerCase;

// The real binary comes up on the private display, its main window is found by the app's process id and
// fills its area with its own picture, and it closes cleanly.
TEST_P(MainWindowOnDisplay, ShowsItsWindowAndClosesCleanly)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess app;
    app.useBackend(backend);
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window) << app.output().toStdString();
    const QRect g = window->geometry();
    EXPECT_GT(g.width(), 600);
    EXPECT_GT(g.height(), 400);
    const QImage picture = window->grab();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("main-window"));
    ASSERT_FALSE(picture.isNull());
    // Drawn: not the server's empty black everywhere.
    QImage black(picture.size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_GT(image::differingShare(picture, black, picture.rect(), 8), 0.3);
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, MainWindowOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
