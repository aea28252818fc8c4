#include <gtest/gtest.h>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The chart window's first legend row ("MA (7) ... (14) ... (20) ...") lies under its quick-trade pads; hovered,
// it is drawn in a box that ends with the eye, gear and delete buttons, 30 px apart.
constexpr QPoint kLegendLabel{42, 205};
constexpr QRect kLegendBand{0, 190, 700, 30};

// The columns of the band where the picture changed over most of the band's height: a hovered row's box, not
// the crosshair's one-pixel line through it.
QRect changedBox(const QImage& before, const QImage& after, const QRect& band)
{
    int left = -1, right = -1;
    for (int x = band.left(); x <= band.right(); ++x) {
        const double share = image::differingShare(before, after, QRect(x, band.top(), 1, band.height()), 12);
        if (share >= 0.4) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    return left < 0 ? QRect() : QRect(left, band.top(), right - left + 1, band.height());
}

} // namespace

using IndicatorGear = XvfbWindowManagerCase;

// Pressing the gear of a hovered legend row opens the indicator's settings dialog; opening it moves the pointer
// off the row, which rebuilds it, and the app lives on with its windows.
TEST_P(IndicatorGear, LegendGearOpensTheSettingsDialogAndTheAppLives)
{
    RunningChartWindow running;
    AppProcess& app = running.app;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    ASSERT_TRUE(display().moveTo(window->toScreen({600, 17})));
    const QImage before = window->grabSettled();

    // Hovered: the row's box shows (found from the picture).
    ASSERT_TRUE(display().moveTo(window->toScreen(kLegendLabel)));
    QRect row;
    QImage hovered;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            hovered = window->grab();
            row = changedBox(before, hovered, QRect(kLegendBand.left(), 197, kLegendBand.width(), 16));
            return row.width() > 200;
        },
        5000))
        << XvfbDisplay::save(hovered, QStringLiteral("not-hovered")).toStdString();
    XvfbDisplay::save(hovered, QStringLiteral("1-hovered"));
    const QPoint gear(row.right() - 47, row.center().y());

    ASSERT_TRUE(display().click(window->toScreen(gear)));
    // The dialog: a box over the middle of the window, where the chart was.
    QImage opened;
    const QRect middle(window->geometry().width() / 2 - 100, window->geometry().height() / 2 - 80, 200, 160);
    const bool dialog = app.waitUntil(
        [&] {
            opened = window->grab();
            return image::differingShare(hovered, opened, middle, 8) > 0.2;
        },
        10000);
    XvfbDisplay::save(opened, QStringLiteral("2-dialog"));
    EXPECT_TRUE(dialog) << app.output().toStdString();
    EXPECT_TRUE(app.isRunning()) << app.output().toStdString();
    EXPECT_TRUE(window->exists());

    // Escape closes it; the app goes on and ends cleanly.
    ASSERT_TRUE(display().key(QStringLiteral("Escape")));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, IndicatorGear,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
