#include <gtest/gtest.h>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// Whether a pixel within 6 px above or below (x, y) is of the drawings' orange, half covered or more: a level
// line between two pixel rows lights both at half strength.
// Looked for a few columns either side too: where a 1 px line crosses a candle body its smoothed pixels
// mix with the body's green.
bool drawingOrangeInColumn(const QImage& image, int x, int y)
{
    for (int dx = -3; dx <= 3; ++dx) {
        for (int dy = -6; dy <= 6; ++dy) {
            const QPoint p(x + dx, y + dy);
            if (!image.rect().contains(p))
                continue;
            const QRgb c = image.pixel(p);
            // Orange, not the red of a falling candle: green well above blue.
            if (qRed(c) > 110 && qRed(c) > qGreen(c) + 50 && qRed(c) > qBlue(c) + 70 && qGreen(c) > qBlue(c) + 20)
                return true;
        }
    }
    return false;
}

// The chart window's tool bar lies under its 34 px title bar; its first controls are the pointer, the
// crosshair and the line tool, as the window shows them.
std::optional<QPoint> lineToolOf(const XWindow& window)
{
    const QImage picture = window.grab();
    const QList<QRect> boxes = image::lightBoxesInFirstBand(picture, QRect(0, 36, 360, 80));
    if (boxes.size() < 3) {
        QString found;
        for (const QRect& b : boxes)
            found += QStringLiteral(" %1,%2 %3x%4").arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height());
        ADD_FAILURE() << "tool bar not found: " << boxes.size() << " controls" << found.toStdString() << "; picture at "
                      << XvfbDisplay::save(picture, QStringLiteral("tool-bar-not-found")).toStdString();
        return std::nullopt;
    }
    return boxes[2].center();
}

struct Line
{
    QPoint from;
    QPoint to;
};

// Chooses the line tool on the tool bar and clicks the two ends of each line on the chart, as a user does;
// then moves the pointer off the chart so that no crosshair lies over the lines.
void drawTrendLines(const XvfbDisplay& display, const XWindow& window, const QList<Line>& lines)
{
    for (const Line& line : lines) {
        const auto tool = lineToolOf(window);
        ASSERT_TRUE(tool);
        ASSERT_TRUE(display.click(window.toScreen(*tool)));
        ASSERT_TRUE(display.click(window.toScreen(line.from)));
        ASSERT_TRUE(display.click(window.toScreen(line.to)));
    }
    ASSERT_TRUE(display.moveTo(window.toScreen({window.geometry().width() / 2, 17})));
}

// How many of five points along the line show the drawings' orange in the picture.
int shownAlong(const QImage& picture, const Line& line)
{
    int shown = 0;
    for (double t : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        const QPointF p = QPointF(line.from) + t * QPointF(line.to - line.from);
        shown += drawingOrangeInColumn(picture, int(p.x()), int(p.y()));
    }
    return shown;
}

} // namespace

using DrawingChartE2E = XvfbWindowManagerCase;

// A trend line drawn on a chart window by choosing the line tool and clicking its two ends shows along the
// whole line.
TEST_P(DrawingChartE2E, TrendLineClickedOnAChartWindowShows)
{
    RunningChartWindow running;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    const QRect g = window->geometry();
    const Line line{{int(0.25 * g.width()), int(0.45 * g.height())}, {int(0.6 * g.width()), int(0.7 * g.height())}};
    const QImage before = window->grabSettled();
    EXPECT_LE(shownAlong(before, line), 1);

    ASSERT_NO_FATAL_FAILURE(drawTrendLines(display(), *window, {line}));
    EXPECT_TRUE(running.app.waitUntil([&] { return shownAlong(window->grab(), line) == 5; }, 5000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("after")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("drawn"));
    EXPECT_TRUE(running.app.stop()) << running.app.output().toStdString();
}

// Many drawings on a chart window are painted in row bands on several threads: each of two dozen level trend
// lines, stacked from the top of the chart to the bottom, shows along its whole length. The chart puts a
// clicked price on its tick, so each line is looked for within 6 px above and below its clicks (the lines lie
// 20 px apart).
TEST_P(DrawingChartE2E, ManyTrendLinesShowAcrossTheWholeChart)
{
    RunningChartWindow running;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    const QRect g = window->geometry();
    QList<Line> lines;
    for (int y = 180; y < g.height() - 60; y += 20)
        lines.append(Line{{int(0.3 * g.width()), y}, {int(0.75 * g.width()), y}});
    ASSERT_GE(lines.size(), 20);
    const QImage before = window->grabSettled();

    ASSERT_NO_FATAL_FAILURE(drawTrendLines(display(), *window, lines));
    QImage after;
    const bool allShown = running.app.waitUntil(
        [&] {
            after = window->grab();
            for (const Line& l : lines)
                if (shownAlong(after, l) < 4)
                    return false;
            return true;
        },
        8000);
    const QString saved = XvfbDisplay::save(after, QStringLiteral("after"));
    for (int i = 0; i < lines.size(); ++i) {
        // A price label may lie over one of the five points; a lost band hides all.
        EXPECT_LE(shownAlong(before, lines[i]), 1) << "line " << i;
        EXPECT_GE(shownAlong(after, lines[i]), 4) << "line " << i << " in " << saved.toStdString();
    }
    EXPECT_TRUE(allShown);
    EXPECT_TRUE(running.app.stop()) << running.app.output().toStdString();
}

// A line's end handle is grabbed a bar and a half beside it, off the line's body: dragging from there moves
// that end alone, the other stays.
TEST_P(DrawingChartE2E, AHandleIsGrabbedBesideItsPoint)
{
    RunningChartWindow running;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    const QRect g = window->geometry();
    const Line line{{int(0.35 * g.width()), int(0.5 * g.height())}, {int(0.7 * g.width()), int(0.5 * g.height())}};
    ASSERT_NO_FATAL_FAILURE(drawTrendLines(display(), *window, {line}));
    ASSERT_TRUE(running.app.waitUntil([&] { return shownAlong(window->grab(), line) == 5; }, 5000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("drawn")).toStdString();

    const QPoint probe = line.from - QPoint(12, 0);
    const Line moved{line.from + QPoint(0, 90), line.to};
    ASSERT_TRUE(display().drag(window->toScreen(probe), window->toScreen(moved.from)));
    ASSERT_TRUE(display().moveTo(window->toScreen({g.width() / 2, 17})));
    QImage after;
    EXPECT_TRUE(running.app.waitUntil(
        [&] {
            after = window->grab();
            return shownAlong(after, moved) >= 4 && shownAlong(after, Line{line.from, line.from + QPoint(60, 0)}) <= 1;
        },
        5000))
        << XvfbDisplay::save(after, QStringLiteral("handle-dragged-failed")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("handle-dragged"));
    EXPECT_TRUE(running.app.stop()) << running.app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, DrawingChartE2E,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
