#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// Fills the screen (what the window manager gives a maximised window here).
bool fillsScreen(const QRect& g, QSize screen)
{
    return g.width() >= screen.width() - 4 && g.height() >= screen.height() - 4;
}

QString text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A free spot of the app bar: right of the market switch, left of the actions.
QPoint barFreeSpot(const QRect& g)
{
    return {g.width() * 2 / 5, 12};
}

// Presses at `from`, moves to `to` in steps and holds the button until `moved()` holds (a window manager takes a
// resize or move over from where the pointer is when its request arrives), then releases.
template <class Moved>
bool holdDrag(AppProcess& app, const XvfbDisplay& display, QPoint from, QPoint to, Moved moved)
{
    if (!display.moveTo(from) || !display.press(1))
        return false;
    for (int i = 1; i <= 12; ++i)
        display.moveTo(from + (to - from) * i / 12);
    int nudge = 0;
    const bool done = app.waitUntil(
        [&] {
            if (moved())
                return true;
            display.moveTo(to + QPoint(nudge % 2, 0));
            ++nudge;
            return false;
        },
        20000);
    return display.release(1) && done;
}

// Waits until the window's geometry has stopped changing: an app behind the pointer still plays the drag's last
// motions after the release, and the next case must start from where they end.
void waitForSteadyGeometry(const XWindow& window)
{
    QRect last = window.geometry();
    QElapsedTimer quiet;
    quiet.start();
    waitUntil(
        [&] {
            if (const QRect g = window.geometry(); g != last) {
                last = g;
                quiet.restart();
            }
            return quiet.elapsed() >= scaledDeadline(150);
        },
        20000);
}

} // namespace

using MainWindowFrame = XvfbWindowManagerCase;

// The frameless main window, restored to its normal size, is resized by the pointer from each of its four edges and
// four corners, bare and under a window manager; the app bar still moves it. At that size nothing is cut.
TEST_P(MainWindowFrame, EdgesAndCornersResizeTheWindowAndTheBarMovesIt)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess app;
    app.useBackend(backend);
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    // Maximised at start where a window manager does it: a double click on the bar restores it.
    if (fillsScreen(window->geometry(), display().screenSize())) {
        ASSERT_TRUE(display().doubleClick(window->toScreen(barFreeSpot(window->geometry()))));
        ASSERT_TRUE(app.waitUntil([&] { return !fillsScreen(window->geometry(), display().screenSize()); }, 5000))
            << text(window->geometry()).toStdString();
    }
    ASSERT_TRUE(app.waitUntil([&] { return window->geometry().size() == QSize(1330, 748); }, 5000))
        << text(window->geometry()).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("1-restored-1330x748"));

    struct Case
    {
        const char* name;
        QPoint at;   // where the press lands, in window coordinates, from the window's size
        QPoint by;   // how far the pointer goes
        int dLeft, dTop, dRight, dBottom;   // which sides follow it (1) and which stay (0)
    };
    const QSize s(1330, 748);
    const Case cases[] = {
        {"right", {s.width() - 2, s.height() / 2}, {40, 0}, 0, 0, 1, 0},
        {"bottom", {s.width() / 3, s.height() - 2}, {0, 36}, 0, 0, 0, 1},
        {"left", {1, s.height() / 2}, {-44, 0}, 1, 0, 0, 0},
        {"top", {s.width() / 3, 1}, {0, -32}, 0, 1, 0, 0},
        {"top-left", {1, 1}, {40, 30}, 1, 1, 0, 0},
        {"top-right", {s.width() - 2, 1}, {-40, 30}, 0, 1, 1, 0},
        {"bottom-right", {s.width() - 2, s.height() - 2}, {36, 28}, 0, 0, 1, 1},
        {"bottom-left", {1, s.height() - 2}, {-36, 28}, 1, 0, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        waitForSteadyGeometry(*window);
        const QRect before = window->geometry();
        // The press point from the current size: the window has changed by the cases before.
        const QPoint at(k.at.x() >= s.width() / 2 && k.at.x() > s.width() / 3 ? before.width() - (s.width() - k.at.x())
                                                                                : k.at.x(),
                        k.at.y() > s.height() / 2 ? before.height() - (s.height() - k.at.y()) : k.at.y());
        const QPoint from = before.topLeft() + at;
        // Each followed side has moved at least half the way (a window manager may lose the first steps), the
        // others stay.
        const auto followed = [&] {
            const QRect g = window->geometry();
            const auto side = [](int moved, int want, int follows) {
                if (!follows)
                    return std::abs(moved) <= 1;
                return want > 0 ? moved >= want / 2 && moved <= want + 2 : moved <= want / 2 && moved >= want - 2;
            };
            return side(g.left() - before.left(), k.by.x(), k.dLeft) && side(g.top() - before.top(), k.by.y(), k.dTop)
                && side(g.right() - before.right(), k.by.x(), k.dRight)
                && side(g.bottom() - before.bottom(), k.by.y(), k.dBottom);
        };
        EXPECT_TRUE(holdDrag(app, display(), from, from + k.by, followed))
            << text(before).toStdString() << " -> " << text(window->geometry()).toStdString() << "\n"
            << app.output().right(3000).toStdString();
        ASSERT_TRUE(window->exists()) << app.output().right(3000).toStdString();
    }
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("2-resized"));

    // The bar moves the window and keeps its size.
    waitForSteadyGeometry(*window);
    const QRect before = window->geometry();
    const QPoint from = window->toScreen(barFreeSpot(before) + QPoint(0, 8));
    const QPoint by(-60, 40);
    EXPECT_TRUE(holdDrag(app, display(), from, from + by, [&] {
        const QRect g = window->geometry();
        const QPoint moved = g.topLeft() - before.topLeft();
        return g.size() == before.size() && moved.x() <= by.x() / 2 && moved.x() >= by.x() - 3
            && moved.y() >= by.y() / 2 && moved.y() <= by.y() + 3;
    })) << text(before).toStdString() << " -> " << text(window->geometry()).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("3-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, MainWindowFrame,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
