#include <gtest/gtest.h>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The left border of an error notice card at the window's top right: a column with a run of at least 55 red
// pixels (taller than the quick-trade pads and buttons of the charts under it).
bool showsErrorCard(const QImage& picture)
{
    for (int x = std::max(0, picture.width() - 420); x < picture.width(); ++x) {
        int run = 0;
        for (int y = 34; y < std::min(picture.height(), 320); ++y) {
            const QRgb c = picture.pixel(x, y);
            run = qRed(c) > 150 && qGreen(c) < 80 && qBlue(c) < 80 ? run + 1 : 0;
            if (run >= 55)
                return true;
        }
    }
    return false;
}

} // namespace

using StartFailureNotice = XvfbWindowManagerCase;

// With every exchange unreachable the charts' history fails after its retries: the user is told by a notice card
// (the app goes on), and what the network said stays in the log.
TEST_P(StartFailureNotice, UnreachableExchangeIsANoticeAndTheDetailsOnlyInTheLog)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess app;  // the exchanges' endpoints refuse
    app.useBackend(backend);
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[HomeController][history] failed"), 30000)) << app.output().toStdString();
    QImage shown;
    EXPECT_TRUE(app.waitUntil(
        [&] {
            shown = window->grab();
            return showsErrorCard(shown);
        },
        10000))
        << XvfbDisplay::save(shown, QStringLiteral("no-notice")).toStdString();
    XvfbDisplay::save(shown, QStringLiteral("notice"));
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, StartFailureNotice,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
