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
constexpr QPoint kLegendLabel{42, 175};
constexpr QRect kLegendBand{0, 160, 700, 30};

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

// The lowest row of the area with a few pixels of the light grey a pane header writes its name in, or -1.
int lowestNameRow(const QImage& picture, const QRect& area)
{
    for (int y = area.bottom(); y >= area.top(); --y) {
        int white = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = picture.pixel(x, y);
            white += qRed(c) >= 160 && qRed(c) <= 190 && std::abs(qRed(c) - qGreen(c)) < 8 && std::abs(qGreen(c) - qBlue(c)) < 8;
        }
        if (white >= 3)
            return y;
    }
    return -1;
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
            row = changedBox(before, hovered, QRect(kLegendBand.left(), kLegendBand.top() + 7, kLegendBand.width(), 16));
            return row.width() > 200;
        },
        5000))
        << XvfbDisplay::save(hovered, QStringLiteral("not-hovered")).toStdString();
    // The hover look eases in: the box is taken once it has come.
    hovered = window->grabSettled();
    row = changedBox(before, hovered, QRect(kLegendBand.left(), kLegendBand.top() + 7, kLegendBand.width(), 16));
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

// MACD added through the indicators window (Ctrl+I, the oscillators, its card) by a signed-in user gets a pane; the
// gear on the pane's hovered header opens its settings dialog and the app lives on.
TEST_P(IndicatorGear, PaneHeaderGearOpensTheSettingsDialogAndTheAppLives)
{
    RunningChartWindow running;
    running.signIn = true;
    AppProcess& app = running.app;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    ASSERT_TRUE(display().moveTo(window->toScreen({600, 17})));
    const QImage before = window->grabSettled();

    ASSERT_TRUE(display().key(QStringLiteral("ctrl+i")));
    const auto indicators = XWindow::waitFor(display(), app.pid(), QStringLiteral("^Indicator$"), 10000);
    ASSERT_TRUE(indicators) << XvfbDisplay::save(window->grab(), QStringLiteral("no-indicators")).toStdString();
    const QImage list = indicators->grabSettled();
    XvfbDisplay::save(list, QStringLiteral("1-indicators"));
    // The second category of the left column (rows 44 px high, 30 px below the 34 px title bar).
    ASSERT_TRUE(display().click(indicators->toScreen({80, 34 + 30 + 44 + 22})));
    QImage oscillators;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            oscillators = indicators->grab();
            return image::differingShare(list, oscillators, QRect(170, 80, 380, 300), 8) > 0.05;
        },
        5000))
        << XvfbDisplay::save(oscillators, QStringLiteral("no-oscillators")).toStdString();
    oscillators = indicators->grabSettled();
    XvfbDisplay::save(oscillators, QStringLiteral("2-oscillators"));
    // Its first card, MACD.
    ASSERT_TRUE(display().click(indicators->toScreen({360, 130})));
    QImage withPane;
    const QRect bottom(0, window->geometry().height() * 2 / 3, window->geometry().width() - 100,
                       window->geometry().height() / 3 - 40);
    ASSERT_TRUE(app.waitUntil(
        [&] {
            withPane = window->grab();
            return image::differingShare(before, withPane, bottom, 12) > 0.05;
        },
        10000))
        << XvfbDisplay::save(withPane, QStringLiteral("no-pane")).toStdString();
    XvfbDisplay::save(indicators->grab(), QStringLiteral("3-added"));
    // Closed by its close button, top right.
    ASSERT_TRUE(display().click(indicators->toScreen({indicators->geometry().width() - 17, 17})));
    ASSERT_TRUE(app.waitUntil([&] { return !indicators->isViewable(); }, 5000));
    withPane = window->grabSettled();
    XvfbDisplay::save(withPane, QStringLiteral("4-pane"));

    // The pane's header: its name, the lowest grey text at the chart's left edge above the time axis.
    const int header = lowestNameRow(withPane, QRect(10, withPane.height() / 2, 36, withPane.height() / 2 - 40));
    ASSERT_GT(header, 0);
    const QPoint name(24, header - 4);
    ASSERT_TRUE(display().moveTo(window->toScreen(name)));
    QImage hovered;
    QRect row;
    const QRect band(0, name.y() - 8, 700, 16);
    ASSERT_TRUE(app.waitUntil(
        [&] {
            hovered = window->grab();
            row = changedBox(withPane, hovered, band);
            return row.width() > 100;
        },
        5000))
        << XvfbDisplay::save(hovered, QStringLiteral("not-hovered")).toStdString();
    // The header's buttons fade in as its box widens: the box is taken once it has come.
    hovered = window->grabSettled();
    row = changedBox(withPane, hovered, band);
    XvfbDisplay::save(hovered, QStringLiteral("5-hovered"));
    // The box ends with the gear and the delete button, 28 px apart.
    ASSERT_TRUE(display().click(window->toScreen({row.right() - 42, name.y()})));
    QImage opened;
    const QRect middle(window->geometry().width() / 2 - 100, window->geometry().height() / 2 - 80, 200, 160);
    const bool dialog = app.waitUntil(
        [&] {
            opened = window->grab();
            return image::differingShare(hovered, opened, middle, 8) > 0.2;
        },
        10000);
    XvfbDisplay::save(opened, QStringLiteral("6-dialog"));
    EXPECT_TRUE(dialog) << app.output().toStdString();
    EXPECT_TRUE(app.isRunning()) << app.output().toStdString();
    EXPECT_TRUE(window->exists());
    ASSERT_TRUE(display().key(QStringLiteral("Escape")));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, IndicatorGear,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
