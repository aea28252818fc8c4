#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The chart window's own bar: 34 px high, minimise, maximise/restore and close as 34 px squares at its right.
constexpr int kBar = 34;
QPoint barFreeSpot(const QRect& g) { return {g.width() / 2, kBar / 2}; }
QPoint minimizeButton(const QRect& g) { return {g.width() - kBar * 5 / 2, kBar / 2}; }
QPoint maximizeButton(const QRect& g) { return {g.width() - kBar * 3 / 2, kBar / 2}; }

bool near(const QRect& a, const QRect& b, int slack = 3)
{
    return std::abs(a.left() - b.left()) <= slack && std::abs(a.top() - b.top()) <= slack
        && std::abs(a.width() - b.width()) <= slack && std::abs(a.height() - b.height()) <= slack;
}

// Fills the screen (what the window manager or the app gives a maximised window here).
bool fillsScreen(const XWindow& w, QSize screen)
{
    const QRect g = w.geometry();
    return g.width() >= screen.width() - 4 && g.height() >= screen.height() - 4;
}

} // namespace

using ChartWindowTitleBar = XvfbWindowManagerCase;

// The chart window has no frame of the window manager above its own bar; dragging the bar moves it, a double
// click maximises and restores it, its maximise button does the same and its minimise button minimises it.
TEST_P(ChartWindowTitleBar, MovesMaximisesRestoresAndMinimisesTheWindow)
{
    RunningChartWindow running;
    AppProcess& app = running.app;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    XvfbDisplay::save(display().screenshot(), QStringLiteral("1-opened"));

    // One title bar: the window's own.
    EXPECT_EQ(window->frameGeometry(), window->geometry());

    // Drag, in twelve steps. The app follows the pointer itself on a bare server; a window manager takes the
    // move over from where the pointer is when it gets the request, so there the window may lag by the steps
    // made before (more of them on a busy machine), but it moves with the pointer from then on.
    const QRect before = window->geometry();
    const QPoint from = window->toScreen(barFreeSpot(before));
    const QPoint by(-96, 72);
    ASSERT_TRUE(display().drag(from, from + by, 12));
    auto followed = [&] {
        const QPoint moved = window->geometry().topLeft() - before.topLeft();
        if (!display().hasWindowManager())
            return std::abs(moved.x() - by.x()) <= 3 && std::abs(moved.y() - by.y()) <= 3;
        return moved.x() <= by.x() / 2 && moved.x() >= by.x() - 3 && moved.y() >= by.y() / 2 && moved.y() <= by.y() + 3;
    };
    EXPECT_TRUE(app.waitUntil(followed, 5000))
        << "at " << window->geometry().x() << "," << window->geometry().y() << " from " << before.x() << ","
        << before.y() << app.output().toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("2-dragged"));
    const QRect normal = window->geometry();

    // Double click: maximised, then restored.
    ASSERT_TRUE(display().doubleClick(window->toScreen(barFreeSpot(normal))));
    EXPECT_TRUE(app.waitUntil([&] { return fillsScreen(*window, display().screenSize()); }, 5000))
        << window->geometry().width() << "x" << window->geometry().height();
    if (display().hasWindowManager()) {
        EXPECT_TRUE(window->isMaximized()) << window->netWmState().join(' ').toStdString();
    }
    XvfbDisplay::save(display().screenshot(), QStringLiteral("3-maximised"));
    ASSERT_TRUE(display().doubleClick(window->toScreen(barFreeSpot(window->geometry()))));
    EXPECT_TRUE(app.waitUntil([&] { return near(window->geometry(), normal); }, 5000))
        << window->geometry().x() << "," << window->geometry().y() << " " << window->geometry().width() << "x"
        << window->geometry().height();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("4-restored"));

    // The maximise button, twice.
    ASSERT_TRUE(display().click(window->toScreen(maximizeButton(window->geometry()))));
    EXPECT_TRUE(app.waitUntil([&] { return fillsScreen(*window, display().screenSize()); }, 5000));
    ASSERT_TRUE(display().click(window->toScreen(maximizeButton(window->geometry()))));
    EXPECT_TRUE(app.waitUntil([&] { return near(window->geometry(), normal); }, 5000));

    // Minimise.
    ASSERT_TRUE(display().click(window->toScreen(minimizeButton(window->geometry()))));
    EXPECT_TRUE(app.waitUntil([&] { return !window->isViewable(); }, 5000));
    XvfbDisplay::save(display().screenshot(), QStringLiteral("5-minimised"));

    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, ChartWindowTitleBar,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
