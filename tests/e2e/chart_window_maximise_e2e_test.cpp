#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "e2e/trade_line_probe.h"
#include "e2e/xvfb_display.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

constexpr int kBar = 34;
QPoint maximizeButton(const QRect& g) { return {g.width() - kBar * 3 / 2, kBar / 2}; }

bool fillsScreen(const XWindow& w, QSize screen)
{
    const QRect g = w.geometry();
    return g.width() >= screen.width() - 4 && g.height() >= screen.height() - 4;
}

// Where the latest candle stands from the window's left edge: the rightmost column of candle colour (the up and
// down colours) in the plot, left of the price axis and below the tool bars.
std::optional<int> latestCandleX(const QImage& image)
{
    const int axis = 100;
    for (int x = image.width() - axis; x > 0; --x) {
        int hits = 0;
        for (int y = 120; y < image.height() - 60; ++y) {
            const QRgb c = image.pixel(x, y);
            hits += nearColour(c, 0xFF34CE81, 24) || nearColour(c, 0xFFF6465D, 24) || nearColour(c, 0xFFE02D2D, 24);
        }
        if (hits >= 3)
            return x;
    }
    return std::nullopt;
}

} // namespace

using ChartWindowMaximise = XvfbWindowManagerCase;

// A chart window maximised and restored by its own bar keeps its scroll offset: the bars stay where they stood from
// the left edge, the latest candle included, and the wider plot shows more room right of it.
TEST_P(ChartWindowMaximise, KeepsTheBarsWhereTheyStoodFromTheLeft)
{
    RunningChartWindow running;
    AppProcess& app = running.app;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    std::optional<int> before;
    QImage shot;
    ASSERT_TRUE(app.waitUntil([&] { return (before = latestCandleX(shot = window->grabSettled(1000))).has_value(); },
                              20000))
        << XvfbDisplay::save(shot, QStringLiteral("no-candles")).toStdString();
    XvfbDisplay::save(shot, QStringLiteral("1-normal"));
    const QRect normal = window->geometry();

    ASSERT_TRUE(display().click(window->toScreen(maximizeButton(normal))));
    ASSERT_TRUE(app.waitUntil([&] { return fillsScreen(*window, display().screenSize()); }, 5000));
    std::optional<int> maximised;
    EXPECT_TRUE(app.waitUntil(
        [&] {
            maximised = latestCandleX(shot = window->grabSettled(1000));
            return maximised && std::abs(*maximised - *before) <= 12;
        },
        10000))
        << "x " << *before << " before, " << maximised.value_or(-1) << " maximised in "
        << XvfbDisplay::save(shot, QStringLiteral("2-maximised")).toStdString();
    XvfbDisplay::save(shot, QStringLiteral("2-maximised"));

    ASSERT_TRUE(display().click(window->toScreen(maximizeButton(window->geometry()))));
    ASSERT_TRUE(app.waitUntil([&] { return window->geometry().size() == normal.size(); }, 5000));
    std::optional<int> restored;
    EXPECT_TRUE(app.waitUntil(
        [&] {
            restored = latestCandleX(shot = window->grabSettled(1000));
            return restored && std::abs(*restored - *before) <= 12;
        },
        10000))
        << "x " << *before << " before, " << restored.value_or(-1) << " restored in "
        << XvfbDisplay::save(shot, QStringLiteral("3-restored")).toStdString();
    XvfbDisplay::save(shot, QStringLiteral("3-restored"));
    EXPECT_TRUE(app.stop()) << app.output().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, ChartWindowMaximise,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
