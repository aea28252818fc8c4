#include <gtest/gtest.h>

#include <cstdlib>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

bool orangeNear(const QImage& image, QPoint at)
{
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            if (!image.rect().contains(p))
                continue;
            const QRgb c = image.pixel(p);
            if (qRed(c) > 150 && qRed(c) > qGreen(c) + 60 && qRed(c) > qBlue(c) + 90)
                return true;
        }
    return false;
}

bool orangeAround(const QImage& image, const QRect& box)
{
    const QRect area = box.adjusted(-6, -6, 6, 6).intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) > 150 && qRed(c) > qGreen(c) + 60 && qRed(c) > qBlue(c) + 90)
                return true;
        }
    return false;
}

// Green candle pixels in an area: the chart has drawn its candles there.
int greenIn(const QImage& image, const QRect& area)
{
    int green = 0;
    const QRect a = area.intersected(image.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            green += qGreen(c) > 150 && qGreen(c) > qRed(c) + 60;
        }
    return green;
}

// Pixels of the drawing toolbar's panel (0x1E222D, nearly opaque) in an area.
int toolbarPanelIn(const QImage& image, const QRect& area)
{
    int n = 0;
    const QRect a = area.intersected(image.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            n += std::abs(qRed(c) - 0x1E) <= 4 && std::abs(qGreen(c) - 0x22) <= 4 && std::abs(qBlue(c) - 0x2D) <= 4;
        }
    return n;
}

int shownAlong(const QImage& picture, QPoint from, QPoint to)
{
    int shown = 0;
    for (double t : {0.1, 0.3, 0.5, 0.7, 0.9})
        shown += orangeNear(picture, (QPointF(from) + t * QPointF(to - from)).toPoint());
    return shown;
}

} // namespace

using BoardDrawing = XvfbWindowManagerCase;

// At first start, the trend line chosen on the board's tool bar before any chart was clicked draws on the board
// chart then clicked: its two clicks make the line, and no press-drag pans instead.
TEST_P(BoardDrawing, ToolChosenFirstDrawsOnTheChartClicked)
{
    test::FakeBackend backend;
    test::FakeBinance binance;
    ASSERT_TRUE(backend.listen());
    ASSERT_TRUE(binance.start());
    AppProcess app;
    const auto window = startPastLogin(app, backend, binance, display());
    ASSERT_TRUE(window);
    ASSERT_TRUE(app.waitUntil([&] { return binance.requestsTo(QStringLiteral("/fapi/v1/klines")).size() >= 4; }, 20000));
    const QRect g = window->geometry();

    // A line across the top-left chart (BTCUSDT), right of its quick-trade pads. The chart's candles are drawn
    // there first: a click before them has no prices to anchor to.
    const int boardWidth = g.width() - 352;
    const QPoint from(352 + int(0.18 * boardWidth), 232);
    const QPoint to(352 + int(0.3 * boardWidth), 272);
    QImage start;
    EXPECT_TRUE(app.waitUntil(
        [&] {
            start = window->grab();
            return greenIn(start, QRect(QPoint(from.x() - 40, 130), QPoint(to.x() + 40, 300))) >= 40;
        },
        20000))
        << XvfbDisplay::save(start, QStringLiteral("no-candles")).toStdString();

    // The board's tool bar starts right of the side bar and the market list (48 + 300 px); its third control is
    // the line tool, outlined in the accent colour once chosen.
    const QList<QRect> controls = image::lightBoxesInFirstBand(start, QRect(352, 40, 420, 60));
    ASSERT_GE(controls.size(), 3) << XvfbDisplay::save(start, QStringLiteral("no-tool-bar")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(controls[2].center())));
    QImage chosen;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            chosen = window->grab();
            return orangeAround(chosen, controls[2]);
        },
        5000))
        << XvfbDisplay::save(chosen, QStringLiteral("tool-not-chosen")).toStdString();

    const QImage before = window->grab();
    EXPECT_LE(shownAlong(before, from, to), 1);
    ASSERT_TRUE(display().click(window->toScreen(from)));
    ASSERT_TRUE(display().click(window->toScreen(to)));
    ASSERT_TRUE(display().moveTo(window->toScreen({g.width() / 2, 12})));
    QImage after;
    EXPECT_TRUE(app.waitUntil(
        [&] {
            after = window->grab();
            return shownAlong(after, from, to) >= 4;
        },
        5000))
        << XvfbDisplay::save(after, QStringLiteral("after")).toStdString() << app.output().toStdString();
    XvfbDisplay::save(after, QStringLiteral("drawn"));

    // The new line is selected: the board chart shows its own drawing toolbar at the top right of its plot.
    const QRect chartTop(352, 100, boardWidth / 2, 120);
    EXPECT_LT(toolbarPanelIn(before, chartTop), 100);
    QImage withBar;
    EXPECT_TRUE(app.waitUntil(
        [&] {
            withBar = window->grab();
            return toolbarPanelIn(withBar, chartTop) >= 600;
        },
        5000))
        << toolbarPanelIn(withBar, chartTop) << " "
        << XvfbDisplay::save(withBar, QStringLiteral("no-drawing-toolbar")).toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BoardDrawing,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
